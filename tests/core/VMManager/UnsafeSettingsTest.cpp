// The notices that list settings away from their safe values: one line per setting, in table
// order, shown under two keys and logged without the icon font's glyphs.

#include "core/VMManager/VMSettings.h"

#include "core/Config/OlvixConfig.h"
#include "core/ImGui/OnScreenMessages.h"

#include "FreshProcess.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace
{
	// Calls VMManager::WarnUnsafeSettings on configurations that differ from a quiet baseline and
	// checks the on-screen messages and the log that result. SafeConfig supplies the baseline,
	// each entry of Rows spoils one setting, and TakeNotices empties the message queue and sorts
	// what it finds by these two keys. The configuration and the queue are global, so the fixture
	// saves the first and drains the second around each of its tests. Two further tests stand
	// outside the fixture: one passes text straight to the logging function, the other needs its
	// own process for a line that is given once.
	constexpr const char* CompatKey = "unsafe_settings_warning";
	constexpr const char* PerfKey = "performance_settings_warning";

	// Every setting at the value no row complains about.
	OlvixConfig SafeConfig()
	{
		// Settings not assigned below keep their defaults. Among them are fpuFullMode,
		// vu0SignOverflow and EnableEECache, which have rows of their own, so a default of true
		// for one of these would add a line to every test that starts from here.
		OlvixConfig c;
		// With this off WarnUnsafeSettings queues nothing at all, and the tests that expect a
		// message would fail.
		c.WarnAboutUnsafeSettings = true;
		c.EnableGameFixes = true;
		c.EnablePatches = true;
		c.Speedhacks.fastCDVD = false;
		c.Speedhacks.EECycleRate = 0;
		c.Speedhacks.EECycleSkip = 0;
		c.Speedhacks.WaitLoop = true;
		c.Speedhacks.IntcStat = true;
		c.Speedhacks.vu1Instant = true;
		c.Speedhacks.vuFlagHack = true;
		OlvixConfig::GraphicsOptions& gs = c.GS;
		// Automatic also keeps the graphics API line away, which is given once per process and
		// would otherwise turn up in whichever test ran first.
		gs.Renderer = GSRendererType::Auto;
		gs.upscale_multiplier = 1.0f;
		gs.TriFilter = -1;
		// The lowest value without a complaint: 0 already counts as below Basic.
		gs.accurate_blending_unit = 1;
		gs.HWDownloadMode = 0;
		gs.paltex = false;
		gs.texture_preloading = 2;
		gs.UserHacks_EstimateTextureRegion = false;
		gs.UserHacks_DrawBuffering = false;
		gs.UserHacks_RewriteLargeSTCoords = false;
		gs.DumpReplaceableTextures = false;
		gs.hw_mipmap = true;
		gs.HWAccurateAlphaTest = false;
		gs.HWAA1 = false;
		gs.DepthFeedbackMode = 1;
		gs.UseDebugDevice = false;
		// The quiet value lies between two that warn, each with its own text: 0 for disabled and 3
		// for Force 32 bit.
		gs.dithering_ps2 = 2;
		gs.IntegerScaling = false;
		gs.DumpGSData = false;
		gs.filter = 2;
		gs.FramerateNTSC = 59.94f;
		// The comparison is a tight one: the table expects the PAL line at 50.01 already.
		gs.FrameratePAL = 50.0f;
		OlvixConfig::ProcessorOptions& cpu = c.Cpu;
		cpu.ExtraMemory = false;
		// The rows replace these words with 0xBFC0, 0xDFC0 and 0x9FC0, which differ from 0xFFC0
		// only in bits 14 and 13: one row clears the first, one the second and one both.
		cpu.FpuControlWord = 0xFFC0;
		cpu.Vu0ControlWord = 0xFFC0;
		cpu.Vu1ControlWord = 0xFFC0;
		OlvixConfig::DynarecOptions& rec = cpu.Recompiler;
		rec.Bits = 0;
		rec.EnableEE = rec.EnableIOP = rec.EnableVU0 = rec.EnableVU1 = true;
		rec.EnableFastmem = true;
		rec.fpuOverflow = true;
		rec.vu0Overflow = true;
		rec.vu1Overflow = true;
		return c;
	}

	struct Notices
	{
		// nullopt: the key was dropped; otherwise the shown text.
		std::optional<std::string> compat;
		std::optional<std::string> perf;
		// The counters tell a dropped notice from silence: both leave the text at nullopt, but a
		// drop is a message in the queue and counts as one entry.
		int compatEntries = 0;
		int perfEntries = 0;
	};

	// Taking the messages empties the queue, so a second call sees only what was queued in
	// between. If a key occurs twice the later message wins and the counter shows it. Messages
	// under other keys are thrown away.
	Notices TakeNotices()
	{
		Notices n;
		for (const OSDMessage& m : ImGuiManager::TakePendingOSDMessages())
		{
			// Both conditions are needed: an empty text with a duration other than zero would be
			// reported as a shown, empty notice.
			const bool dropped = m.text.empty() && m.duration == 0.0f;
			std::optional<std::string> text = dropped ? std::nullopt : std::optional<std::string>(m.text);
			if (m.key == CompatKey)
			{
				n.compat = text;
				n.compatEntries++;
				if (!dropped)
				{
					// Only the compatibility notice has its duration checked; the performance
					// notice may use another one without failing here.
					EXPECT_EQ(m.duration, 10.0f);
				}
			}
			else if (m.key == PerfKey)
			{
				n.perf = text;
				n.perfEntries++;
			}
		}
		return n;
	}

	// Builds one line as the notice shows it, without a line feed, so tests that expect several
	// lines add the separators themselves.
	std::string Line(const char* icon, const std::string& text)
	{
		return std::string(icon) + " " + text;
	}

	class UnsafeSettings : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved = CurrentConfig;
			CurrentConfig = SafeConfig();
			// Messages queued before this test, under the same keys, would be counted as its own.
			ImGuiManager::TakePendingOSDMessages();
		}
		void TearDown() override
		{
			CurrentConfig = m_saved;
			ImGuiManager::TakePendingOSDMessages();
		}

	private:
		OlvixConfig m_saved;
	};

	// Each name is the code point in hexadecimal and each string its UTF-8 form of three bytes.
	// The names that start with F lie in the private use range U+E000 to U+F8FF, which the log
	// replaces with its marker.
	constexpr const char* F51F = "\xef\x94\x9f";
	constexpr const char* F62A = "\xef\x98\xaa";
	constexpr const char* F26C = "\xef\x89\xac";
	constexpr const char* F815 = "\xef\xa0\x95";
	constexpr const char* F1FC = "\xef\x87\xbc";
	constexpr const char* F019 = "\xef\x80\x99";
	constexpr const char* F06A = "\xef\x81\xaa";
	constexpr const char* F302 = "\xef\x8c\x82";
	constexpr const char* F188 = "\xef\x86\x88";
	constexpr const char* F5FD = "\xef\x97\xbd";
	constexpr const char* F0B0 = "\xef\x82\xb0";
	// This one is an ordinary Unicode character outside the private use range, so it is shown in
	// the notice and also stays in the log.
	constexpr const char* U235E = "\xe2\x8d\x9e";
	constexpr const char* F11B = "\xef\x84\x9b";

	struct Row
	{
		// Used for the failure text and to recognise row 22. It is no unique key: rows that reach
		// the same line through different settings share a number, as with 2, 25 and 28, and the
		// performance rows start again at 1.
		int number;
		bool performance;
		// Applied to a safe configuration, and meant to change no more than the row's line needs,
		// as a second line in the notice would break the comparison.
		std::function<void(OlvixConfig&)> set;
		const char* icon;
		const char* text;
		// Still given with the software renderer.
		bool software = true;
	};

	// Number 21 does not occur here. The graphics API line has a test of its own, because a line
	// given once per process could not be expected again in each round of the loop that runs these
	// rows.
	std::vector<Row> Rows()
	{
		return {
			{1, false, [](OlvixConfig& c) { c.Speedhacks.fastCDVD = true; }, F51F, "Fast CDVD is enabled, this may break games."},
			{2, false, [](OlvixConfig& c) { c.Speedhacks.EECycleSkip = 1; }, F62A,
				"Cycle rate/skip is not at default, this may crash or make games run too slow."},
			{2, false, [](OlvixConfig& c) { c.Speedhacks.EECycleRate = -1; }, F62A,
				"Cycle rate/skip is not at default, this may crash or make games run too slow."},
			{3, false, [](OlvixConfig& c) { c.GS.upscale_multiplier = 0.5f; }, F26C,
				"Upscale multiplier is below native, this will break rendering.", false},
			{4, false, [](OlvixConfig& c) { c.GS.TriFilter = 0; }, F815,
				"Trilinear filtering is not set to automatic. This may break rendering in some games.", false},
			{5, false, [](OlvixConfig& c) { c.GS.accurate_blending_unit = 0; }, F1FC,
				"Blending Accuracy is below Basic, this may break effects in some games.", false},
			{6, false, [](OlvixConfig& c) { c.GS.HWDownloadMode = 2; }, F019,
				"Hardware Download Mode is not set to Accurate, this may break rendering in some games.", false},
			{7, false, [](OlvixConfig& c) { c.GS.paltex = true; }, F06A,
				"GPU Palette Conversion is enabled, this may reduce performance.", false},
			{8, false, [](OlvixConfig& c) { c.GS.texture_preloading = 1; }, F06A,
				"Texture Preloading is not Full, this may reduce performance.", false},
			{9, false, [](OlvixConfig& c) { c.GS.UserHacks_EstimateTextureRegion = true; }, F06A,
				"Estimate texture region is enabled, this may reduce performance.", false},
			{10, false, [](OlvixConfig& c) { c.GS.UserHacks_DrawBuffering = true; }, F06A,
				"Draw Buffering is enabled, this may result in graphical errors.", false},
			{11, false, [](OlvixConfig& c) { c.GS.UserHacks_RewriteLargeSTCoords = true; }, F06A,
				"Rewrite large ST is enabled, this may reduce performance.", false},
			{12, false, [](OlvixConfig& c) { c.GS.DumpReplaceableTextures = true; }, F06A,
				"Texture dumping is enabled, this will continually dump textures to disk.", false},
			{13, false, [](OlvixConfig& c) { c.GS.hw_mipmap = false; }, F302,
				"Mipmapping is disabled. This may break rendering in some games.", false},
			{14, false, [](OlvixConfig& c) { c.GS.HWAccurateAlphaTest = true; }, F302,
				"Accurate Alpha Test is enabled, this may reduce performance.", false},
			{15, false, [](OlvixConfig& c) { c.GS.HWAA1 = true; }, F06A,
				"AA1 is enabled, this may severely degrade performance.", false},
			{16, false, [](OlvixConfig& c) { c.GS.DepthFeedbackMode = 0; }, F302,
				"Overriding default depth feedback mode, this may break rendering in some games.", false},
			{17, false, [](OlvixConfig& c) { c.GS.UseDebugDevice = true; }, F188,
				"Debug device is enabled. This will massively reduce performance.", false},
			{18, false, [](OlvixConfig& c) { c.GS.dithering_ps2 = 3; }, F26C,
				"Dithering is set to Force 32 bit. This will break rendering in some games.", false},
			{19, false, [](OlvixConfig& c) { c.GS.dithering_ps2 = 0; }, F26C,
				"Dithering is disabled. This will cause color banding in some games.", false},
			{20, false, [](OlvixConfig& c) { c.GS.IntegerScaling = true; }, F26C,
				"Integer scaling is enabled. This may shrink the image.", false},
			{22, false,
				[](OlvixConfig& c) {
					// Two different folders, so that the text shows which one was picked: the
					// hardware folder here, the software folder when the loop selects the software
					// renderer.
					c.GS.DumpGSData = true;
					c.GS.HWDumpDirectory = "/dumps/hw";
					c.GS.SWDumpDirectory = "/dumps/sw";
				},
				F5FD, "Dumping draw data to /dumps/hw."},
			{23, false, [](OlvixConfig& c) { c.GS.filter = 1; }, F0B0,
				"Texture filtering is not set to Bilinear (PS2). This will break rendering in some games."},
			{24, false, [](OlvixConfig& c) { c.Cpu.FpuControlWord = 0xBFC0; }, U235E,
				"EE FPU Round Mode is not set to default, this may break some games."},
			{25, false, [](OlvixConfig& c) { c.Cpu.Recompiler.fpuFullMode = true; }, U235E,
				"EE FPU Clamp Mode is not set to default, this may break some games."},
			{25, false, [](OlvixConfig& c) { c.Cpu.Recompiler.fpuOverflow = false; }, U235E,
				"EE FPU Clamp Mode is not set to default, this may break some games."},
			{26, false, [](OlvixConfig& c) { c.Cpu.Vu0ControlWord = 0xDFC0; }, U235E,
				"VU0 Round Mode is not set to default, this may break some games."},
			{27, false, [](OlvixConfig& c) { c.Cpu.Vu1ControlWord = 0x9FC0; }, U235E,
				"VU1 Round Mode is not set to default, this may break some games."},
			{28, false, [](OlvixConfig& c) { c.Cpu.Recompiler.vu0SignOverflow = true; }, U235E,
				"VU Clamp Mode is not set to default, this may break some games."},
			{28, false, [](OlvixConfig& c) { c.Cpu.Recompiler.vu1Overflow = false; }, U235E,
				"VU Clamp Mode is not set to default, this may break some games."},
			{29, false, [](OlvixConfig& c) { c.Cpu.ExtraMemory = true; }, U235E,
				"Extended RAM is enabled. Compatibility with some games may be affected."},
			{30, false, [](OlvixConfig& c) { c.EnableGameFixes = false; }, F11B,
				"Game Fixes are not enabled. Compatibility with some games may be affected."},
			{31, false, [](OlvixConfig& c) { c.EnablePatches = false; }, F11B,
				"Compatibility Patches are not enabled. Compatibility with some games may be affected."},
			{32, false, [](OlvixConfig& c) { c.GS.FramerateNTSC = 60.0f; }, F26C,
				"Frame rate for NTSC is not default. This may break some games."},
			{33, false, [](OlvixConfig& c) { c.GS.FrameratePAL = 50.01f; }, F26C,
				"Frame rate for PAL is not default. This may break some games."},
			{1, true, [](OlvixConfig& c) { c.Cpu.Recompiler.EnableEE = false; }, F06A,
				"EE Recompiler is not enabled, this will significantly reduce performance."},
			{2, true, [](OlvixConfig& c) { c.Cpu.Recompiler.EnableVU0 = false; }, F06A,
				"VU0 Recompiler is not enabled, this will significantly reduce performance."},
			{3, true, [](OlvixConfig& c) { c.Cpu.Recompiler.EnableVU1 = false; }, F06A,
				"VU1 Recompiler is not enabled, this will significantly reduce performance."},
			{4, true, [](OlvixConfig& c) { c.Cpu.Recompiler.EnableIOP = false; }, F06A,
				"IOP Recompiler is not enabled, this will significantly reduce performance."},
			{5, true, [](OlvixConfig& c) { c.Cpu.Recompiler.EnableEECache = true; }, F06A,
				"EE Cache is enabled, this will significantly reduce performance."},
			{6, true, [](OlvixConfig& c) { c.Speedhacks.WaitLoop = false; }, F06A,
				"EE Wait Loop Detection is not enabled, this may reduce performance."},
			{7, true, [](OlvixConfig& c) { c.Speedhacks.IntcStat = false; }, F06A,
				"INTC Spin Detection is not enabled, this may reduce performance."},
			{8, true, [](OlvixConfig& c) { c.Cpu.Recompiler.EnableFastmem = false; }, F06A,
				"Fastmem is not enabled, this will reduce performance."},
			{9, true, [](OlvixConfig& c) { c.Speedhacks.vu1Instant = false; }, F06A,
				"Instant VU1 is disabled, this may reduce performance."},
			{10, true, [](OlvixConfig& c) { c.Speedhacks.vuFlagHack = false; }, F06A,
				"mVU Flag Hack is not enabled, this may reduce performance."},
		};
	}

	TEST_F(UnsafeSettings, NothingToWarnAboutDropsBothNoticesAndLogsNothing)
	{
		kvex::test::LogCapture log;
		VMManager::WarnUnsafeSettings();
		const Notices n = TakeNotices();
		// A run without complaints still queues one empty message per key. That message is what
		// takes down a notice left on screen by an earlier, unsafe configuration.
		EXPECT_EQ(n.compatEntries, 1);
		EXPECT_EQ(n.perfEntries, 1);
		EXPECT_FALSE(n.compat.has_value());
		EXPECT_FALSE(n.perf.has_value());
		EXPECT_FALSE(log.contains("[Unsafe Settings]")) << log.text();
	}

	TEST_F(UnsafeSettings, EachRowAloneGivesExactlyItsLine)
	{
		// Each row runs twice, because many graphics settings are of no concern to the software
		// renderer and must then stay silent.
		for (const bool software : {false, true})
		{
			for (const Row& row : Rows())
			{
				SCOPED_TRACE(testing::Message() << (row.performance ? "performance row " : "compatibility row ") << row.number
												<< (software ? " (software renderer)" : ""));
				// Starts over for each row; otherwise the settings of earlier rows would pile up
				// and the notice would grow by their lines.
				CurrentConfig = SafeConfig();
				if (software)
					CurrentConfig.GS.Renderer = GSRendererType::SW;
				row.set(CurrentConfig);
				VMManager::WarnUnsafeSettings();
				const Notices n = TakeNotices();
				const std::optional<std::string>& given = row.performance ? n.perf : n.compat;
				const std::optional<std::string>& other = row.performance ? n.compat : n.perf;
				// The dereference is only evaluated when the check fails, which is just when there
				// is a value to print.
				EXPECT_FALSE(other.has_value()) << *other;
				std::string text = row.text;
				// The icon stays the same and only the folder changes. The test for the
				// performance list is there because both lists use the same numbers.
				if (row.number == 22 && !row.performance && software)
					text = "Dumping draw data to /dumps/sw.";
				// In the other branch an optional is compared with a string: a missing notice is
				// simply unequal, so the check fails without touching an empty optional.
				if (software && !row.software)
					EXPECT_FALSE(given.has_value()) << *given;
				else
					EXPECT_EQ(given, Line(row.icon, text));
			}
		}
	}

	TEST_F(UnsafeSettings, LinesFollowTableOrderWithoutTheLastLineFeed)
	{
		// Two settings from each list, taken from near its start and at its end, so that both
		// notices have an order to get wrong: compatibility rows 1 and 33, performance rows 1 and
		// 10.
		CurrentConfig.Speedhacks.fastCDVD = true;
		CurrentConfig.GS.FrameratePAL = 25.0f;
		CurrentConfig.Cpu.Recompiler.EnableEE = false;
		CurrentConfig.Speedhacks.vuFlagHack = false;
		kvex::test::LogCapture log;
		VMManager::WarnUnsafeSettings();
		const Notices n = TakeNotices();
		// Compared as a whole text: one line feed stands between the two lines and none follows
		// the second.
		EXPECT_EQ(n.compat, Line(F51F, "Fast CDVD is enabled, this may break games.") + "\n" +
								Line(F26C, "Frame rate for PAL is not default. This may break some games."));
		EXPECT_EQ(n.perf, Line(F06A, "EE Recompiler is not enabled, this will significantly reduce performance.") + "\n" +
							  Line(F06A, "mVU Flag Hack is not enabled, this may reduce performance."));
		// In the log the marker stands where the icon was, and the space after the icon remains.
		EXPECT_TRUE(log.contains("[Unsafe Settings] Fast CDVD is enabled, this may break games.")) << log.text();
		EXPECT_TRUE(log.contains("[Unsafe Settings] Frame rate for PAL is not default. This may break some games."));
		EXPECT_TRUE(log.contains("[Unsafe Settings] mVU Flag Hack is not enabled, this may reduce performance."));
	}

	TEST_F(UnsafeSettings, SwitchedOffLeavesTheShownNoticesAlone)
	{
		CurrentConfig.Speedhacks.fastCDVD = true;
		CurrentConfig.WarnAboutUnsafeSettings = false;
		VMManager::WarnUnsafeSettings();
		// SetUp has drained the queue, so an empty result means that not even the two dropping
		// messages were sent. This differs from the case where the check runs and finds nothing.
		EXPECT_TRUE(ImGuiManager::TakePendingOSDMessages().empty());
	}

	TEST(UnsafeSettingsLog, OnlyPrivateUseGlyphsBecomeTheMarker)
	{
		struct Case
		{
			std::string text;
			std::string logged;
		};
		// In the first case the three bytes of the icon become the marker while U+235E passes
		// through with all its bytes. The second shows that two neighbouring icons give two
		// markers, not one.
		const Case cases[] = {
			{std::string(F51F) + " A\n" + U235E + " B", "[Unsafe Settings] A\n" + std::string(U235E) + " B"},
			{std::string(F06A) + F06A, "[Unsafe Settings][Unsafe Settings]"},
			// A lead byte at the very end takes what is left.
			{"tail \xef\x81", "tail [Unsafe Settings]"},
			{"plain", "plain"},
		};
		for (const Case& c : cases)
		{
			kvex::test::LogCapture log;
			VMManager::LogUnsafeSettings(c.text);
			// The whole text is compared: line feeds inside it are kept, and logging adds a single
			// one at the end.
			EXPECT_EQ(log.text(), c.logged + "\n");
		}
	}

	TEST(UnsafeSettingsOnce, GraphicsApiLineIsGivenOncePerProcess)
	{
		// Whether the line has been given is remembered for the whole process, so a test that ran
		// before this one could have used it up.
		KVEX_TEST_IN_FRESH_PROCESS({});
		const OlvixConfig saved = CurrentConfig;
		const std::string line =
			Line(F06A, "Graphics API is not set to Automatic. This may cause performance problems and graphical issues.");
		// Starts each call from the safe configuration and an empty queue, so the renderer alone
		// decides the result and no notice from the previous call is read again.
		const auto compat = [](GSRendererType renderer) {
			CurrentConfig = SafeConfig();
			CurrentConfig.GS.Renderer = renderer;
			ImGuiManager::TakePendingOSDMessages();
			VMManager::WarnUnsafeSettings();
			return TakeNotices().compat;
		};
		// Neither automatic nor the software renderer gives the line, or uses it up.
		EXPECT_FALSE(compat(GSRendererType::Auto).has_value());
		EXPECT_FALSE(compat(GSRendererType::SW).has_value());
		EXPECT_EQ(compat(GSRendererType::VK), line);
		// The memory is one for all graphics APIs: after Vulkan has given the line, a switch to
		// OpenGL stays silent too.
		EXPECT_FALSE(compat(GSRendererType::OpenGL).has_value());
		EXPECT_FALSE(compat(GSRendererType::VK).has_value());
		CurrentConfig = saved;
	}
} // namespace
