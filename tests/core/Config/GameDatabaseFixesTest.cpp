// Carrying a game record's overrides into the configuration: processor modes, speed hacks and
// game fixes, and the GS hardware fixes with their on-screen warnings.
#include "core/Config/GameDatabase.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/GameFixReporter.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

using GameDatabase::GSHWFixId;
using Options = OlvixConfig::GraphicsOptions;
using kvex::test::LogCapture;

namespace
{
	// Opens the text of the HWFixesWarning notice. It is kept apart from the wording so that the
	// tests can compare the whole notice text.
	constexpr const char* kFixesIcon = "\xee\x8b\x8a";
	// Opens the blending, alpha test and AA1 recommendation notices in the same way.
	constexpr const char* kRecommendationIcon = "\xef\x87\xbc";

	// Keeps just the database's own lines, in order, so a test can compare the full list exactly
	// and still ignore whatever else was logged while it ran.
	std::vector<std::string> GameDBLines(const LogCapture& log)
	{
		std::vector<std::string> lines;
		for (const std::string& line : log.lines())
		{
			// Searching backwards from position 0 can only match at the start, so this is a prefix
			// test that never scans the rest of the line.
			if (line.rfind("GameDB: ", 0) == 0)
				lines.push_back(line);
		}
		return lines;
	}

	// The renderer setting and the queue of on-screen messages are shared by the whole program.
	// The fixture fixes the first and empties the second around each test, so the order of the
	// tests does not matter.
	class GameDatabaseFixes : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// Taking the messages empties the queue. Left-over entries would break the helpers
			// below, which expect exactly one message per key.
			ImGuiManager::TakePendingOSDMessages();
			m_savedRenderer = CurrentConfig.GS.Renderer;
			// A hardware renderer is needed for notices to appear at all: under the software
			// renderer they turn into removals, as SoftwareRendererShowsNoWarnings checks.
			CurrentConfig.GS.Renderer = GSRendererType::VK;
		}

		void TearDown() override
		{
			CurrentConfig.GS.Renderer = m_savedRenderer;
			ImGuiManager::TakePendingOSDMessages();
		}

		// Builds a record holding nothing but the given fixes. Their order matters, because log
		// lines and the list of skipped fixes come out in the same order.
		static GameDatabase::GameRecord WithFixes(std::vector<std::pair<GSHWFixId, std::int32_t>> fixes)
		{
			GameDatabase::GameRecord record;
			record.GSHWFixes = std::move(fixes);
			return record;
		}

		// The queued entries under the key, oldest first.
		static std::vector<OSDMessage> Queued(const std::deque<OSDMessage>& pending, const std::string& key)
		{
			std::vector<OSDMessage> found;
			for (const OSDMessage& message : pending)
			{
				if (message.key == key)
					found.push_back(message);
			}
			return found;
		}

		// Hiding a notice is itself a queued message, with empty text and zero duration. Finding
		// nothing under the key is therefore a failure too, not a sign that the notice is hidden.
		static void ExpectRemoval(const std::deque<OSDMessage>& pending, const std::string& key)
		{
			const std::vector<OSDMessage> found = Queued(pending, key);
			// The assertion guards found[0] below. It leaves only this helper, so the calling test
			// goes on with its other checks.
			ASSERT_EQ(found.size(), 1u) << key;
			EXPECT_EQ(found[0].text, "") << key;
			EXPECT_EQ(found[0].duration, 0.0f) << key;
		}

		static void ExpectShown(const std::deque<OSDMessage>& pending, const std::string& key, const std::string& text, float seconds)
		{
			const std::vector<OSDMessage> found = Queued(pending, key);
			// Exactly one entry is demanded, so a notice queued twice, or shown and then hidden
			// under the same key, fails as well.
			ASSERT_EQ(found.size(), 1u) << key;
			EXPECT_EQ(found[0].text, text) << key;
			EXPECT_EQ(found[0].duration, seconds) << key;
		}

		// Holds the program's own renderer choice between SetUp and TearDown.
		GSRendererType m_savedRenderer = GSRendererType::Auto;
		// The core's reporter: notices go to the on-screen queue the tests read.
		CoreGameFixReporter reporter;
	};

	// Records what the fixes report instead of carrying it out.
	struct RecordingFixReporter final : GameDatabase::FixReporter
	{
		// All three methods append to the same list, so a test can check the order between notices
		// and the table request, not just that each happened.
		std::vector<std::string> calls;

		void ShowNotice(std::string key, std::string text, float seconds) override
		{
			// Keeps only what follows the first line break, dropping the icon and heading. A text
			// without a line break is kept whole, since npos + 1 wraps to 0. The cast cuts the
			// seconds to a whole number, 15.0f becoming 15.
			calls.push_back("show " + key + " for " + std::to_string(static_cast<int>(seconds)) + ": " + text.substr(text.find('\n') + 1));
		}
		void HideNotice(std::string key) override { calls.push_back("hide " + key); }
		// Only notes the request, so no table is built through this reporter.
		void RequireVirtToPhysMap() override { calls.push_back("virtual-to-physical table"); }
	};

	// A record touching each kind of core override. The four rounding modes all differ, as do the
	// three clamp modes, so a value applied to the wrong unit shows up in the checks.
	GameDatabase::GameRecord CoreRecord()
	{
		GameDatabase::GameRecord record;
		record.EERoundMode = 0;
		record.EEDivRoundMode = 3;
		record.VU0RoundMode = 1;
		record.VU1RoundMode = 2;
		record.EEClampMode = 3;
		record.VU0ClampMode = 0;
		record.VU1ClampMode = 2;
		// The logs below name these two as mtvu, set to 1, and eeCycleRate, set to -2. The
		// negative value checks that the sign survives.
		record.SpeedHacks = {{2, 1}, {3, -2}};
		// These numbers select FpuMul, GoemonTlb and VuAddSub, as the logs below show.
		record.GameFixes = {0, 1, 11};
		return record;
	}
} // namespace

// With the second argument false, the record must leave the configuration untouched and log each
// override it passed over.
TEST_F(GameDatabaseFixes, CoreOverridesSwitchedOffOnlyLog)
{
	OlvixConfig config;
	// Copied before the call, so the checks hold whatever the default values are.
	const OlvixConfig before = config;
	LogCapture log;
	CoreRecord().ApplyCoreOverrides(config, false, reporter);

	EXPECT_EQ(config.Cpu.FpuControlWord, before.Cpu.FpuControlWord);
	EXPECT_EQ(config.Cpu.FpuDivControlWord, before.Cpu.FpuDivControlWord);
	EXPECT_EQ(config.Cpu.Vu0ControlWord, before.Cpu.Vu0ControlWord);
	EXPECT_EQ(config.Cpu.Vu1ControlWord, before.Cpu.Vu1ControlWord);
	// Bits takes in the whole set of flags at once, so a change to any recompiler flag is caught,
	// not just to the clamp flags.
	EXPECT_EQ(config.Cpu.Recompiler.Bits, before.Cpu.Recompiler.Bits);
	EXPECT_EQ(config.Speedhacks.Bits, before.Speedhacks.Bits);
	EXPECT_EQ(config.Speedhacks.EECycleRate, before.Speedhacks.EECycleRate);
	EXPECT_EQ(config.Gamefixes.Bits, before.Gamefixes.Bits);

	// Two lines speak of the EE/FPU roundmode: the one with 0 comes from EERoundMode, the one with
	// 3 from EEDivRoundMode.
	EXPECT_EQ(GameDBLines(log), (std::vector<std::string>{
									"GameDB: Game Fixes are disabled",
									"GameDB: Skipping changing EE/FPU roundmode to 0 [Nearest]",
									"GameDB: Skipping changing EE/FPU roundmode to 3 [Chop]",
									"GameDB: Skipping changing VU0 roundmode to 1 [NegativeInfinity]",
									"GameDB: Skipping changing VU1 roundmode to 2 [PositiveInfinity]",
									"GameDB: Skipping changing EE/FPU clamp mode [mode=3]",
									"GameDB: Skipping changing VU0 clamp mode [mode=0]",
									"GameDB: Skipping changing VU1 clamp mode [mode=2]",
									"GameDB: Skipping setting Speedhack 'mtvu' to [mode=1]",
									"GameDB: Skipping setting Speedhack 'eeCycleRate' to [mode=-2]",
									"GameDB: Skipping Gamefix: FpuMul",
									"GameDB: Skipping Gamefix: GoemonTlb",
									"GameDB: Skipping Gamefix: VuAddSub",
								}));
}

// The line about disabled fixes appears even when there is nothing to skip. The second call, with
// fixes enabled, adds no line, so the list holds just the one from the first call.
TEST_F(GameDatabaseFixes, CoreOverridesOfAnEmptyRecord)
{
	OlvixConfig config;
	LogCapture log;
	const GameDatabase::GameRecord empty;
	empty.ApplyCoreOverrides(config, false, reporter);
	empty.ApplyCoreOverrides(config, true, reporter);
	EXPECT_EQ(GameDBLines(log), (std::vector<std::string>{"GameDB: Game Fixes are disabled"}));
}

TEST_F(GameDatabaseFixes, CoreOverridesChangeModesHacksAndFixes)
{
	OlvixConfig config;
	// VU0ClampMode is 0 and has to clear these three flags. Setting them first proves that the
	// override did it, rather than the defaults.
	config.Cpu.Recompiler.vu0Overflow = true;
	config.Cpu.Recompiler.vu0ExtraOverflow = true;
	config.Cpu.Recompiler.vu0SignOverflow = true;
	LogCapture log;
	CoreRecord().ApplyCoreOverrides(config, true, reporter);

	// Only the rounding field, bits 13 and 14, changes.
	EXPECT_EQ(config.Cpu.FpuControlWord, 0x9FC0u);
	// The mode is shifted left by 13 into the field. Mode 0 leaves 0x9FC0; mode 3 adds 0x6000,
	// giving 0xFFC0; mode 1 adds 0x2000, giving 0xBFC0; mode 2 adds 0x4000, giving 0xDFC0.
	EXPECT_EQ(config.Cpu.FpuDivControlWord, 0xFFC0u);
	EXPECT_EQ(config.Cpu.Vu0ControlWord, 0xBFC0u);
	EXPECT_EQ(config.Cpu.Vu1ControlWord, 0xDFC0u);

	const OlvixConfig::DynarecOptions& rec = config.Cpu.Recompiler;
	// Clamp modes build on each other. Mode 3 on the EE/FPU sets all three flags, mode 0 on VU0
	// sets none, and mode 2 on VU1 sets the first two but not the sign flag.
	EXPECT_TRUE(rec.fpuOverflow && rec.fpuExtraOverflow && rec.fpuFullMode);
	EXPECT_FALSE(rec.vu0Overflow || rec.vu0ExtraOverflow || rec.vu0SignOverflow);
	EXPECT_TRUE(rec.vu1Overflow && rec.vu1ExtraOverflow);
	EXPECT_FALSE(rec.vu1SignOverflow);

	EXPECT_TRUE(config.Speedhacks.vuThread);
	EXPECT_EQ(config.Speedhacks.EECycleRate, -2);

	// The expected set is built from named flags, so it does not repeat the record's numbers.
	// Comparing Bits also proves that no other game fix was switched on.
	OlvixConfig::CompatFixOptions fixes;
	fixes.FpuMulHack = true;
	fixes.GoemonTlbHack = true;
	fixes.VuAddSubHack = true;
	EXPECT_EQ(config.Gamefixes.Bits, fixes.Bits);

	// The TLB fix needs the virtual-to-physical table, filled as identity.
	ASSERT_TRUE(vtlb_HasVirtToPhysMap());
	// Identity means that page and offset both come back unchanged. One address is low and the
	// other close to the top of the 32-bit range, so a table covering only part of the range would
	// fail.
	EXPECT_EQ(vtlb_VirtToPhys(0x00345ABCu), 0x00345ABCu);
	EXPECT_EQ(vtlb_VirtToPhys(0xFFFFF123u), 0xFFFFF123u);

	// The texts as they stand, misspelling included.
	EXPECT_EQ(GameDBLines(log), (std::vector<std::string>{
									"GameDB: Changing EE/FPU roundmode to 0 [Nearest]",
									"GameDB: Changing EE/FPU divison roundmode to 3 [Chop]",
									"GameDB: Changing VU0 roundmode to 1 [NegativeInfinity]",
									"GameDB: Changing VU1 roundmode to 2 [PositiveInfinity]",
									"GameDB: Changing EE/FPU clamp mode [mode=3]",
									"GameDB: Changing VU0 clamp mode [mode=0]",
									"GameDB: Changing VU1 clamp mode [mode=2]",
									"GameDB: Setting Speedhack 'mtvu' to [mode=1]",
									"GameDB: Setting Speedhack 'eeCycleRate' to [mode=-2]",
									"GameDB: Enabled Gamefix: FpuMul",
									"GameDB: Enabled Gamefix: GoemonTlb",
									"GameDB: Enabled Gamefix: VuAddSub",
								}));
}

// Applies one fix at a time and compares the complete options with a copy that received only the
// expected change, so side effects on other options are caught too.
TEST_F(GameDatabaseFixes, EachFixChangesItsOption)
{
	struct Case
	{
		GSHWFixId id;
		std::int32_t value;
		// Sets up the user's choice. Several fixes depend on it: trilinear filtering and
		// deinterlacing give way to a value the user picked, minimum blending only raises the
		// level and maximum blending only lowers it.
		std::function<void(Options&)> before;
		// What the fix changes; nothing when it leaves the options alone.
		std::function<void(Options&)> change;
	};
	// Serves in both columns: as the starting point it means default options, as the change it
	// means the fix has no effect.
	const auto none = [](Options&) {};
	// Out-of-range values, such as AutoFlush 3 or HalfPixelOffset 6, leave the options alone. Some
	// fixes keep only the low byte: RoundSprite 0x1FF leaves 0xFF, which is -1 as a signed byte,
	// NativeScaling 0x102 gives 2 and CPUSpriteRenderBW 0x104 gives 4. TexturePreloading 1 lowers
	// a level of 2 but does not raise 0. GPUPaletteConversion 2 switches paltex on when
	// texture_preloading is 2 and not when it is 1.
	const Case cases[] = {
		{GSHWFixId::AutoFlush, 2, none, [](Options& o) { o.UserHacks_AutoFlushLevel = 2; }},
		{GSHWFixId::AutoFlush, 3, none, none},
		{GSHWFixId::CPUFramebufferConversion, 2, none, [](Options& o) { o.UserHacks_CPU_FB_Conversion = true; }},
		{GSHWFixId::CPUFramebufferConversion, -1, [](Options& o) { o.UserHacks_CPU_FB_Conversion = true; },
			[](Options& o) { o.UserHacks_CPU_FB_Conversion = false; }},
		{GSHWFixId::PreloadFrameData, 1, none, [](Options& o) { o.preload_frame_with_gs_data = true; }},
		{GSHWFixId::TextureInsideRT, 2, none, [](Options& o) { o.UserHacks_TextureInsideRt = 2; }},
		{GSHWFixId::Limit24BitDepth, -1, none, none},
		{GSHWFixId::AlignSprite, 1, none, [](Options& o) { o.UserHacks_align_sprite_X = true; }},
		{GSHWFixId::Mipmap, 1, [](Options& o) { o.hw_mipmap = false; }, [](Options& o) { o.hw_mipmap = true; }},
		{GSHWFixId::Mipmap, 0, none, [](Options& o) { o.hw_mipmap = false; }},
		{GSHWFixId::BilinearUpscale, 1, none, [](Options& o) { o.UserHacks_BilinearHack = 1; }},
		{GSHWFixId::PCRTCOverscan, 1, none, [](Options& o) { o.pcrtc_overscan = true; }},
		{GSHWFixId::TrilinearFiltering, 2, none, [](Options& o) { o.TriFilter = 2; }},
		{GSHWFixId::TrilinearFiltering, 2, [](Options& o) { o.TriFilter = 1; }, none},
		{GSHWFixId::TrilinearFiltering, 2, [](Options& o) { o.TriFilter = 0; }, none},
		{GSHWFixId::TrilinearFiltering, 3, none, none},
		// A start past the end pulls the end along.
		{GSHWFixId::SkipDrawStart, 5, none, [](Options& o) { o.UserHacks_SkipDraw_Start = 5; o.UserHacks_SkipDraw_End = 5; }},
		{GSHWFixId::SkipDrawEnd, 3, none, [](Options& o) { o.UserHacks_SkipDraw_End = 3; }},
		{GSHWFixId::HalfPixelOffset, 5, none, [](Options& o) { o.UserHacks_HalfPixelOffset = 5; }},
		{GSHWFixId::HalfPixelOffset, 6, none, none},
		{GSHWFixId::RoundSprite, 0x1FF, none, [](Options& o) { o.UserHacks_round_sprite_offset = -1; }},
		{GSHWFixId::NativeScaling, 0x102, none, [](Options& o) { o.UserHacks_native_scaling = 2; }},
		{GSHWFixId::TexturePreloading, 1, [](Options& o) { o.texture_preloading = 2; }, [](Options& o) { o.texture_preloading = 1; }},
		{GSHWFixId::TexturePreloading, 1, [](Options& o) { o.texture_preloading = 0; }, none},
		{GSHWFixId::TexturePreloading, 3, [](Options& o) { o.texture_preloading = 2; }, none},
		{GSHWFixId::Deinterlace, 3, none, [](Options& o) { o.deinterlace_mode = 3; }},
		{GSHWFixId::Deinterlace, 3, [](Options& o) { o.deinterlace_mode = 2; }, none},
		{GSHWFixId::Deinterlace, 10, none, none},
		{GSHWFixId::CPUSpriteRenderBW, 0x104, none, [](Options& o) { o.UserHacks_CPUSpriteRenderBW = 4; }},
		{GSHWFixId::CPUCLUTRender, 1, none, [](Options& o) { o.UserHacks_CPUCLUTRender = 1; }},
		{GSHWFixId::GPUTargetCLUT, 2, none, [](Options& o) { o.UserHacks_GPUTargetCLUTMode = 2; }},
		{GSHWFixId::GPUTargetCLUT, 3, none, none},
		{GSHWFixId::GPUPaletteConversion, -1, none, [](Options& o) { o.paltex = true; }},
		{GSHWFixId::GPUPaletteConversion, 0, [](Options& o) { o.paltex = true; }, [](Options& o) { o.paltex = false; }},
		{GSHWFixId::GPUPaletteConversion, 2, [](Options& o) { o.texture_preloading = 2; }, [](Options& o) { o.paltex = true; }},
		{GSHWFixId::GPUPaletteConversion, 2, [](Options& o) { o.texture_preloading = 1; }, none},
		{GSHWFixId::MinimumBlendingLevel, 3, [](Options& o) { o.accurate_blending_unit = 1; }, [](Options& o) { o.accurate_blending_unit = 3; }},
		{GSHWFixId::MinimumBlendingLevel, 3, [](Options& o) { o.accurate_blending_unit = 4; }, none},
		{GSHWFixId::MaximumBlendingLevel, 2, [](Options& o) { o.accurate_blending_unit = 4; }, [](Options& o) { o.accurate_blending_unit = 2; }},
		{GSHWFixId::MaximumBlendingLevel, 6, [](Options& o) { o.accurate_blending_unit = 4; }, none},
		{GSHWFixId::RecommendedBlendingLevel, 5, none, none},
		{GSHWFixId::GetSkipCount, 17, none, [](Options& o) { o.SkipCountHook = 17; }},
		{GSHWFixId::BeforeDraw, 5, none, [](Options& o) { o.BeforeDrawHook = 5; }},
		{GSHWFixId::MoveHandler, 1, none, [](Options& o) { o.MoveHandlerHook = 1; }},
	};

	for (const Case& c : cases)
	{
		// Labels a failing case and also supplies the name for the log check, which cuts the text
		// at the first space: "autoFlush 2" gives autoFlush. This relies on fix names having no
		// spaces.
		const std::string what = std::string(GameDatabase::GSHWFixName(c.id)) + " " + std::to_string(c.value);
		Options options;
		c.before(options);
		// Copied after the user's choice is in place, so the two sets of options differ only by
		// what the fix is expected to do.
		Options expected = options;
		c.change(expected);

		LogCapture log;
		WithFixes({{c.id, c.value}}).ApplyHardwareRendererFixes(options, reporter);
		EXPECT_TRUE(options == expected) << what;
		// Logged also when the value was out of range.
		EXPECT_TRUE(log.contains("GameDB: Enabled GS Hardware Fix: " + what.substr(0, what.find(' ')) + " to [mode=" +
								 std::to_string(c.value) + "]"))
			<< what;
	}
}

// When the user has already chosen differently, a fix logs the conflict first and its usual
// Enabled line second. The Enabled line is therefore no proof that the option changed; the table
// above has deinterlace 3 leaving a chosen 2 in place.
TEST_F(GameDatabaseFixes, OverriddenUserChoicesAreReported)
{
	Options options;
	options.TriFilter = 1;
	options.deinterlace_mode = 2;
	LogCapture log;
	WithFixes({{GSHWFixId::TrilinearFiltering, 0}, {GSHWFixId::Deinterlace, 3}}).ApplyHardwareRendererFixes(options, reporter);
	EXPECT_EQ(GameDBLines(log), (std::vector<std::string>{
									"GameDB: Game requires trilinear filtering to be disabled.",
									"GameDB: Enabled GS Hardware Fix: trilinearFiltering to [mode=0]",
									"GameDB: Game requires different deinterlace mode but it has been overridden by user setting.",
									"GameDB: Enabled GS Hardware Fix: deinterlace to [mode=3]",
								}));
}

// UserHacks puts the user in charge of the hardware fixes. AutoFlush is then skipped, while
// Deinterlace is one of the fixes that apply regardless, so one call shows both paths.
TEST_F(GameDatabaseFixes, ManualFixesSkipAndListWhatWouldChange)
{
	Options options;
	options.UserHacks = true;
	LogCapture log;
	WithFixes({{GSHWFixId::AutoFlush, 1}, {GSHWFixId::Deinterlace, 3}}).ApplyHardwareRendererFixes(options, reporter);

	// AutoFlush keeps its default of 0, and only this skipped fix is named in the notice; the
	// deinterlace fix was applied and so is left out.
	EXPECT_EQ(options.UserHacks_AutoFlushLevel, 0);
	EXPECT_EQ(options.deinterlace_mode, 3);
	EXPECT_EQ(GameDBLines(log), (std::vector<std::string>{
									"GameDB: Manual GS hardware renderer fixes are enabled, not using automatic hardware renderer fixes from GameDB.",
									"GameDB: Skipping GS Hardware Fix: autoFlush to [mode=1]",
									"GameDB: Enabled GS Hardware Fix: deinterlace to [mode=3]",
								}));
	ExpectShown(ImGuiManager::TakePendingOSDMessages(), "HWFixesWarning",
		std::string(kFixesIcon) + " Manual GS hardware renderer fixes are enabled, automatic fixes were not applied:\n   autoFlush = 1", 15.0f);
}

TEST_F(GameDatabaseFixes, ManualFixesThatChangeNothingAreNotListed)
{
	Options options;
	options.UserHacks = true;
	// The user's own setting already matches the record. Nothing is lost by skipping the fix, so
	// it is neither logged nor listed.
	options.UserHacks_AutoFlushLevel = 1;
	LogCapture log;
	WithFixes({{GSHWFixId::AutoFlush, 1}}).ApplyHardwareRendererFixes(options, reporter);

	EXPECT_EQ(GameDBLines(log), (std::vector<std::string>{
									"GameDB: Manual GS hardware renderer fixes are enabled, not using automatic hardware renderer fixes from GameDB.",
								}));
	// An empty list hides the notice instead of leaving it out silently, so one shown for earlier
	// options does not linger.
	ExpectRemoval(ImGuiManager::TakePendingOSDMessages(), "HWFixesWarning");
}

TEST_F(GameDatabaseFixes, ListOfSkippedFixesOneLineEach)
{
	Options options;
	options.UserHacks = true;
	// AlignSprite counts as equal at native scale, whatever the option says. Without upscaling it
	// would drop out of the expected list.
	options.upscale_multiplier = 2.0f;
	WithFixes({{GSHWFixId::AutoFlush, 1}, {GSHWFixId::Mipmap, 0}, {GSHWFixId::AlignSprite, 1}, {GSHWFixId::RecommendedHWAA1, 1}})
		.ApplyHardwareRendererFixes(options, reporter);

	// Mipmapping always follows the database.
	EXPECT_FALSE(options.hw_mipmap);
	// Listed in the notice and therefore not applied. RecommendedHWAA1 is listed in the same way,
	// although it only ever recommends.
	EXPECT_FALSE(options.UserHacks_align_sprite_X);
	ExpectShown(ImGuiManager::TakePendingOSDMessages(), "HWFixesWarning",
		std::string(kFixesIcon) +
			" Manual GS hardware renderer fixes are enabled, automatic fixes were not applied:\n"
			"   autoFlush = 1\n"
			"   alignSprite = 1\n"
			"   recommendedHWAA1 = 1",
		15.0f);
}

TEST_F(GameDatabaseFixes, SoftwareRendererShowsNoWarnings)
{
	// The same AutoFlush fix under UserHacks raises a notice with the hardware renderer, so the
	// removal below is due to this line. TearDown puts the renderer back.
	CurrentConfig.GS.Renderer = GSRendererType::SW;
	Options options;
	options.UserHacks = true;
	WithFixes({{GSHWFixId::AutoFlush, 1}, {GSHWFixId::RecommendedBlendingLevel, 5}}).ApplyHardwareRendererFixes(options, reporter);

	// Taken once and kept, because a second call would find the queue already empty.
	const std::deque<OSDMessage> pending = ImGuiManager::TakePendingOSDMessages();
	ExpectRemoval(pending, "HWFixesWarning");
	ExpectRemoval(pending, "HWBlendingWarning");
}

// Runs three rounds: options below the recommendation show the notices, options that meet it hide
// them, and values that recommend nothing hide them as well.
TEST_F(GameDatabaseFixes, Recommendations)
{
	// The wording follows from the numbers used below: the current level 1 reads as Basic and the
	// recommended level 3 as High.
	const std::string blending = std::string(kRecommendationIcon) +
		" Current Blending Accuracy is Basic.\n"
		"Recommended Blending Accuracy for this game is High.\n"
		"You can adjust the blending level in Game Properties to improve\n"
		"graphical quality, but this will increase system requirements.";
	const std::string alphaTest = std::string(kRecommendationIcon) +
		" Accurate Alpha Test is currently disabled.\n"
		"This game recommends enabling Accurate Alpha Test.\n"
		"You can enable it in Game Properties to improve graphical\n"
		"accuracy, but this may increase system requirements.";
	const std::string aa1 = std::string(kRecommendationIcon) +
		" AA1 is currently disabled.\n"
		"This game recommends enabling AA1.\n"
		"You can enable it in Game Properties to improve graphical\n"
		"accuracy, but this may increase system requirements.";

	const GameDatabase::GameRecord record = WithFixes(
		{{GSHWFixId::RecommendedBlendingLevel, 3}, {GSHWFixId::RecommendedAccurateAlphaTest, 1}, {GSHWFixId::RecommendedHWAA1, 1}});

	Options options;
	options.accurate_blending_unit = 1;
	const Options before = options;
	record.ApplyHardwareRendererFixes(options, reporter);
	// Recommendations only inform the user; the options must come out exactly as they went in.
	EXPECT_TRUE(options == before);
	std::deque<OSDMessage> pending = ImGuiManager::TakePendingOSDMessages();
	ExpectShown(pending, "HWBlendingWarning", blending, 10.0f);
	ExpectShown(pending, "HWAlphaTestWarning", alphaTest, 10.0f);
	ExpectShown(pending, "HWAA1Warning", aa1, 10.0f);
	// UserHacks is off, so no fix was skipped and this notice is hidden in the same call that
	// shows the other three.
	ExpectRemoval(pending, "HWFixesWarning");

	// Already as recommended: a warning left from before goes away.
	options.accurate_blending_unit = 3;
	// Each option now meets its recommendation: blending at 3, the other two switched on. The same
	// record has to queue removals this time.
	options.HWAccurateAlphaTest = true;
	options.HWAA1 = true;
	record.ApplyHardwareRendererFixes(options, reporter);
	pending = ImGuiManager::TakePendingOSDMessages();
	ExpectRemoval(pending, "HWBlendingWarning");
	ExpectRemoval(pending, "HWAlphaTestWarning");
	ExpectRemoval(pending, "HWAA1Warning");

	// Values that recommend nothing.
	options = before;
	// The options are back at the values that raised all three notices in the first round, so the
	// removals can only come from the record's values.
	WithFixes({{GSHWFixId::RecommendedBlendingLevel, 6}, {GSHWFixId::RecommendedAccurateAlphaTest, 2}, {GSHWFixId::RecommendedHWAA1, 0}})
		.ApplyHardwareRendererFixes(options, reporter);
	pending = ImGuiManager::TakePendingOSDMessages();
	ExpectRemoval(pending, "HWBlendingWarning");
	ExpectRemoval(pending, "HWAlphaTestWarning");
	ExpectRemoval(pending, "HWAA1Warning");
}

// The fixes reach the on-screen display and the virtual TLB only through the reporter they are
// given.
TEST_F(GameDatabaseFixes, EverythingBeyondTheConfigurationGoesThroughTheReporter)
{
	// Used in place of the fixture's reporter, so the on-screen queue should stay empty
	// throughout.
	RecordingFixReporter recorder;
	OlvixConfig config;
	// The GoemonTlb fix in this record is what asks for the virtual-to-physical table.
	CoreRecord().ApplyCoreOverrides(config, true, recorder);
	Options options;
	options.UserHacks = true;
	// With manual fixes on, the AA1 recommendation goes into the list of skipped fixes and gets no
	// notice of its own.
	WithFixes({{GSHWFixId::AutoFlush, 1}, {GSHWFixId::RecommendedHWAA1, 1}}).ApplyHardwareRendererFixes(options, recorder);
	options.UserHacks = false;
	// With manual fixes off and a value of 0, the recommendation hides its own notice, and the
	// list of skipped fixes, now empty, hides the other.
	WithFixes({{GSHWFixId::RecommendedHWAA1, 0}}).ApplyHardwareRendererFixes(options, recorder);

	// Nothing is recorded for the blending or alpha test notices: these records carry no such
	// recommendation, so those keys are not touched.
	EXPECT_EQ(recorder.calls, (std::vector<std::string>{
								  "virtual-to-physical table",
								  "show HWFixesWarning for 15:    autoFlush = 1\n   recommendedHWAA1 = 1",
								  "hide HWAA1Warning",
								  "hide HWFixesWarning",
							  }));
	// Any message here would mean that a fix reached the display without going through the
	// reporter.
	EXPECT_TRUE(ImGuiManager::TakePendingOSDMessages().empty());
}

// This comparison decides which skipped fixes are worth telling the user about, so each row states
// whether the options already satisfy the fix.
TEST(GameDatabaseOptionEquals, ByTheRuleOfEachFix)
{
	struct Case
	{
		GSHWFixId id;
		std::int32_t value;
		std::function<void(Options&)> setup;
		bool equal;
	};
	// Raises the scale above native. Without it, the fixes meant only for upscaling count as equal
	// and their options are not compared at all.
	const auto upscaled = [](Options& o) { o.upscale_multiplier = 2.0f; };
	// Equal means satisfied, not identical. TrilinearFiltering and Deinterlace are satisfied by an
	// option left at its default. Minimum blending 3 accepts level 4, maximum blending 3 accepts
	// level 2, and TexturePreloading 2 accepts 1. HalfPixelOffset compares the low byte, so 0x102
	// matches 2, but an upscaled NativeScaling and CPUSpriteRenderLevel compare the full value and
	// do not match. The id 42 in the last row compares as unequal.
	const Case cases[] = {
		{GSHWFixId::AutoFlush, 1, [](Options& o) { o.UserHacks_AutoFlushLevel = 1; }, true},
		{GSHWFixId::AutoFlush, 1, [](Options&) {}, false},
		// A switch compares as 0 or 1.
		{GSHWFixId::Mipmap, 1, [](Options& o) { o.hw_mipmap = true; }, true},
		{GSHWFixId::Mipmap, 2, [](Options& o) { o.hw_mipmap = true; }, false},
		{GSHWFixId::Mipmap, 0, [](Options& o) { o.hw_mipmap = false; }, true},
		// Upscaling-only fixes are equal at native scale.
		{GSHWFixId::AlignSprite, 1, [](Options&) {}, true},
		{GSHWFixId::AlignSprite, 1, upscaled, false},
		{GSHWFixId::AlignSprite, 1, [&](Options& o) { upscaled(o); o.UserHacks_align_sprite_X = true; }, true},
		{GSHWFixId::BilinearUpscale, 2, upscaled, false},
		{GSHWFixId::AccurateAlphaTest, 1, [](Options&) {}, false},
		{GSHWFixId::TrilinearFiltering, 2, [](Options&) {}, true},
		{GSHWFixId::TrilinearFiltering, 2, [](Options& o) { o.TriFilter = 1; }, false},
		{GSHWFixId::TrilinearFiltering, 2, [](Options& o) { o.TriFilter = 2; }, true},
		{GSHWFixId::SkipDrawEnd, 4, [](Options& o) { o.UserHacks_SkipDraw_End = 4; }, true},
		{GSHWFixId::HalfPixelOffset, 0x102, [&](Options& o) { upscaled(o); o.UserHacks_HalfPixelOffset = 2; }, true},
		{GSHWFixId::RoundSprite, -1, [&](Options& o) { upscaled(o); o.UserHacks_round_sprite_offset = -1; }, true},
		{GSHWFixId::RoundSprite, 255, [&](Options& o) { upscaled(o); o.UserHacks_round_sprite_offset = -1; }, false},
		{GSHWFixId::NativeScaling, 0x102, [&](Options& o) { upscaled(o); o.UserHacks_native_scaling = 2; }, false},
		{GSHWFixId::NativeScaling, 0x102, [](Options& o) { o.UserHacks_native_scaling = 2; }, true},
		{GSHWFixId::TexturePreloading, 2, [](Options& o) { o.texture_preloading = 2; }, true},
		{GSHWFixId::TexturePreloading, 1, [](Options& o) { o.texture_preloading = 2; }, false},
		{GSHWFixId::TexturePreloading, 2, [](Options& o) { o.texture_preloading = 1; }, true},
		{GSHWFixId::Deinterlace, 5, [](Options&) {}, true},
		{GSHWFixId::Deinterlace, 5, [](Options& o) { o.deinterlace_mode = 3; }, false},
		{GSHWFixId::CPUSpriteRenderLevel, 0x101, [](Options& o) { o.UserHacks_CPUSpriteRenderLevel = 1; }, false},
		{GSHWFixId::GPUPaletteConversion, 1, [](Options& o) { o.paltex = true; }, true},
		{GSHWFixId::GPUPaletteConversion, 0, [](Options& o) { o.paltex = true; }, false},
		{GSHWFixId::GPUPaletteConversion, 2, [](Options& o) { o.paltex = true; o.texture_preloading = 2; }, true},
		{GSHWFixId::GPUPaletteConversion, 2, [](Options& o) { o.paltex = true; o.texture_preloading = 1; }, false},
		{GSHWFixId::MinimumBlendingLevel, 3, [](Options& o) { o.accurate_blending_unit = 4; }, true},
		{GSHWFixId::MinimumBlendingLevel, 5, [](Options& o) { o.accurate_blending_unit = 4; }, false},
		{GSHWFixId::MaximumBlendingLevel, 3, [](Options& o) { o.accurate_blending_unit = 2; }, true},
		{GSHWFixId::MaximumBlendingLevel, 1, [](Options& o) { o.accurate_blending_unit = 2; }, false},
		{GSHWFixId::RecommendedBlendingLevel, 9, [](Options&) {}, true},
		{GSHWFixId::RecommendedAccurateAlphaTest, 0, [](Options&) {}, false},
		{GSHWFixId::RecommendedHWAA1, 0, [](Options&) {}, false},
		{GSHWFixId::GetSkipCount, 17, [](Options& o) { o.SkipCountHook = 17; }, true},
		{GSHWFixId::GetSkipCount, 17, [](Options&) {}, false},
		{GSHWFixId::MoveHandler, -1, [](Options&) {}, true},
		{static_cast<GSHWFixId>(42), 0, [](Options&) {}, false},
	};
	for (const Case& c : cases)
	{
		Options options;
		// Each row starts from new default options, so no setting carries over from the row
		// before.
		c.setup(options);
		EXPECT_EQ(GameDatabase::GraphicsOptionEquals(options, c.id, c.value), c.equal)
			<< static_cast<std::uint32_t>(c.id) << " = " << c.value;
	}
}

// These fixes are applied even when the user has switched to manual fixes, as mipmap and
// deinterlace are in the tests above.
TEST(GameDatabaseOptionEquals, FixesThatAlwaysApply)
{
	std::vector<std::uint32_t> always;
	// Walks the ids in ascending order, so the result needs no sorting.
	for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(GSHWFixId::Count); i++)
	{
		if (GameDatabase::GSHWFixAlwaysApplies(static_cast<GSHWFixId>(i)))
			always.push_back(i);
	}
	// The ids are plain enumerator positions. Adding an enumerator before the end shifts the later
	// ones, and this list has to move with them.
	EXPECT_EQ(always, (std::vector<std::uint32_t>{10, 19, 20, 21, 27, 28, 34, 35, 36, 39, 40, 41}));
}
