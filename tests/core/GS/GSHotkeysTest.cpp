// The GS's hotkeys, on the core's GS thread with the real GS front (null renderer, null device).

#include "GSThreadFixture.h"
#include "core/Config/OlvixConfig.h"
#include "core/GS/GS.h"
#include "core/GS/GSHotkeys.h"
#include "core/GS/Renderers/Common/GSRenderer.h"
#include "core/HW/GSPrivRegs.h"
#include "core/HW/MTGS.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/OnScreenMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

using namespace kvex::test;

namespace
{
	// Calls hotkey handlers directly, with 1 for a press and 0 for a release. The tests then look
	// at CurrentConfig and the queued messages from their own thread, and at the renderer and
	// GSActiveOptions through OnGSThread.
	class GSHotkeysTest : public GSThreadTest
	{
	protected:
		void TearDown() override
		{
			// Drops the answers a test may have installed, so that they do not carry over into the
			// next one.
			GSSetAnswersForTest(nullptr);
			GSThreadTest::TearDown();
		}

		static const HotkeyEntry& Hotkey(const char* name)
		{
			// The table has no count; an entry with a null name ends it.
			for (const HotkeyEntry* e = GSHotkeys; e->name; e++)
			{
				if (std::strcmp(e->name, name) == 0)
					return *e;
			}
			// ADD_FAILURE records the failure but does not leave the function, so some entry must
			// still be returned. The caller then runs the first entry's handler in a test that has
			// already failed.
			ADD_FAILURE() << "no hotkey " << name;
			return GSHotkeys[0];
		}

		static void Press(const char* name) { Hotkey(name).handler(1); }
		static void Release(const char* name) { Hotkey(name).handler(0); }

		// The one message queued since the last call: key and text.
		static std::pair<std::string, std::string> OnlyMessage()
		{
			auto messages = ImGuiManager::TakePendingOSDMessages();
			EXPECT_EQ(messages.size(), 1u);
			// No message gives a pair of empty strings, which keeps front() off an empty list.
			// With several, the first is returned after the failure is recorded.
			if (messages.empty())
				return {};
			return {messages.front().key, messages.front().text};
		}
	};
} // namespace

TEST_F(GSHotkeysTest, TheTableNamesEighteenGraphicsHotkeys)
{
	// Order counts as well as content: entry i of the table is compared with row i here.
	const char* const expected[][2] = {{"Screenshot", "Save Screenshot"}, {"ToggleVideoCapture", "Toggle Video Capture"},
		{"GSDumpSingleFrame", "Save Single Frame GS Dump"}, {"GSDumpMultiFrame", "Save Multi Frame GS Dump"},
		{"GSStartSavingMetricsVariableFrames", "Start Saving Performance Metrics (Press & Hold)"},
		{"GSStartSavingMetricsFixedFrames", "Start Saving Performance Metrics (Capture Timer)"},
		{"ToggleSoftwareRendering", "Toggle Software Rendering"}, {"IncreaseUpscaleMultiplier", "Increase Upscale Multiplier"},
		{"DecreaseUpscaleMultiplier", "Decrease Upscale Multiplier"}, {"ToggleOSD", "Toggle On-Screen Display"},
		{"CycleAspectRatio", "Cycle Aspect Ratio"}, {"ToggleMipmapMode", "Toggle Hardware Mipmapping"},
		{"CycleInterlaceMode", "Cycle Deinterlace Mode"}, {"CycleTVShader", "Cycle TV Shader"},
		{"CycleBlendingAccuracy", "Cycle Blending Accuracy"}, {"ToggleTextureDumping", "Toggle Texture Dumping"},
		{"ToggleTextureReplacements", "Toggle Texture Replacements"}, {"ReloadTextureReplacements", "Reload Texture Replacements"}};
	std::size_t i = 0;
	for (; GSHotkeys[i].name; i++)
	{
		// Stops the test before expected is read past its end when the table has grown. A table
		// that is too short is caught by the count after the loop.
		ASSERT_LT(i, std::size(expected));
		EXPECT_STREQ(GSHotkeys[i].name, expected[i][0]);
		EXPECT_STREQ(GSHotkeys[i].display_name, expected[i][1]);
		EXPECT_STREQ(GSHotkeys[i].category, "Graphics");
		EXPECT_NE(GSHotkeys[i].handler, nullptr);
	}
	EXPECT_EQ(i, std::size(expected));
	EXPECT_EQ(GSHotkeys[i].category, nullptr);
	EXPECT_EQ(GSHotkeys[i].display_name, nullptr);
	EXPECT_EQ(GSHotkeys[i].handler, nullptr);
}

TEST_F(GSHotkeysTest, SnapshotsDumpsAndMetricsReachTheRendererOnItsThread)
{
	// The lambda fills a local by reference, so this relies on OnGSThread returning only once the
	// lambda has run.
	const auto state = [] {
		std::pair<bool, bool> pendingAndLogging;
		OnGSThread([&] { pendingAndLogging = {GSActiveRenderer->SnapshotPending(), GSActiveRenderer->IsLoggingMetrics()}; });
		return pendingAndLogging;
	};
	Press("Screenshot");
	EXPECT_FALSE(state().first) << "a screenshot is taken on release";
	Release("Screenshot");
	EXPECT_TRUE(state().first);
	// Without this the screenshot's snapshot would still be pending, and the check after the next
	// press would prove nothing.
	OnGSThread([] { GSActiveRenderer->ClearQueuedSnapshot(); });

	// The reverse of the screenshot key: the press queues the snapshot and the release leaves none
	// pending.
	Press("GSDumpMultiFrame");
	EXPECT_TRUE(state().first);
	Release("GSDumpMultiFrame");
	EXPECT_FALSE(state().first);

	Press("GSStartSavingMetricsVariableFrames");
	EXPECT_TRUE(state().second);
	Release("GSStartSavingMetricsVariableFrames");
	EXPECT_FALSE(state().second);

	Press("GSStartSavingMetricsFixedFrames");
	EXPECT_TRUE(state().second);
	Release("GSStartSavingMetricsFixedFrames");
	EXPECT_TRUE(state().second) << "the timer ends it, not the release";
	// Logging is still on at this point, so the test has to end it itself.
	OnGSThread([] { GSActiveRenderer->StopMetricsLogging(); });
}

TEST_F(GSHotkeysTest, UpscalingNeedsTheHardwareRenderer)
{
	// No answers are installed here, so the hotkey does not see a hardware renderer: it posts the
	// refusal and leaves 2.0 as it was.
	CurrentConfig.GS.upscale_multiplier = 2.0f;
	Release("IncreaseUpscaleMultiplier");
	const auto [key, text] = OnlyMessage();
	EXPECT_EQ(key, "UpscaleMultiplierChanged");
	EXPECT_NE(text.find("Upscaling can only be changed while using the Hardware Renderer."), std::string::npos);
	EXPECT_EQ(CurrentConfig.GS.upscale_multiplier, 2.0f);
}

TEST_F(GSHotkeysTest, TheUpscaleMultiplierStepsWithinTheDeviceLimit)
{
	// The running renderer answers as a hardware one; the null device allows 8192 texels, six
	// multipliers, so the hotkey's top is 10, and the GS front keeps what it applies within the
	// device's six.
	GSFrontAnswers answers;
	answers.type = GSRendererType::VK;
	GSSetAnswersForTest(&answers);
	GSSize output = {0, 0};
	// Output size before scaling; the expected message shows it times the multiplier.
	OnGSThread([&] { output = GSActiveRenderer->PCRTC().OutputResolution(GSActiveRenderer->Options()); });
	const auto size = [&](float v) {
		// Half steps can give half pixels, which lround takes away from zero: an output 641 wide
		// at 3.5 is 2243.5 and shows as 2244.
		return " (" + std::to_string(std::lround(v * output.width)) + " x " + std::to_string(std::lround(v * output.height)) + ")";
	};

	struct Case
	{
		const char* hotkey;
		float from;
		bool extended;
		float to;
		std::string text;
	};
	// A step is 1 and keeps the fraction, as in 4.5 to 3.5. Arriving at 1 is reported as native
	// resolution. Going from 9 to 10 and pressing again at 10 both report the maximum, the latter
	// with the extended multipliers on.
	const Case cases[] = {
		{"DecreaseUpscaleMultiplier", 2.0f, false, 1.0f, "Upscale multiplier set to native resolution."},
		{"IncreaseUpscaleMultiplier", 2.0f, false, 3.0f, "Upscale multiplier increased to 3x."},
		{"DecreaseUpscaleMultiplier", 4.5f, false, 3.5f, "Upscale multiplier decreased to 3.5x."},
		{"IncreaseUpscaleMultiplier", 9.0f, false, 10.0f, "Upscale multiplier maximized to 10x."},
		{"IncreaseUpscaleMultiplier", 10.0f, true, 10.0f, "Upscale multiplier maximized to 10x."},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		// The start value goes into CurrentConfig only. The hotkey steps from there and applies
		// the result itself, which the check on the GS thread confirms.
		CurrentConfig.GS.upscale_multiplier = c.from;
		CurrentConfig.GS.ExtendedUpscalingMultipliers = c.extended;
		Release(c.hotkey);
		// Picked by key, since OnlyMessage would fail if another message were queued beside this
		// one.
		const std::string text = MessageWithKey("UpscaleMultiplierChanged");
		EXPECT_NE(text.find(c.text + size(c.to)), std::string::npos) << text;
		float applied = 0.0f;
		OnGSThread([&] { applied = GSActiveOptions.upscale_multiplier; });
		// A configured 10 arrives as 6, while 3.5 arrives unchanged.
		EXPECT_EQ(applied, std::min(c.to, 6.0f)) << "the settings reach the GS";
	}
}

TEST_F(GSHotkeysTest, CyclesWrapAndReachTheOptionsInForce)
{
	struct Case
	{
		const char* hotkey;
		// A pointer to member, so that one row can name the same option in both CurrentConfig.GS
		// and GSActiveOptions.
		std::uint8_t OlvixConfig::GraphicsOptions::*option;
		std::uint8_t from;
		std::uint8_t to;
		const char* key;
		const char* text;
	};
	// The wrap points are 7 for the TV shader, 9 for the deinterlace mode and 5 for blending
	// accuracy; the other rows take a plain step. Adding a value at the end of one of these cycles
	// moves its wrap point, and the row must follow.
	const Case cases[] = {
		{"CycleTVShader", &OlvixConfig::GraphicsOptions::TVShader, 7, 0, "CycleTVShader", "TV shader set to 'None (Default)'."},
		{"CycleTVShader", &OlvixConfig::GraphicsOptions::TVShader, 4, 5, "CycleTVShader", "TV shader set to 'Lottes CRT'."},
		{"CycleInterlaceMode", &OlvixConfig::GraphicsOptions::deinterlace_mode, 9, 0, "CycleInterlaceMode",
			"Deinterlace mode set to 'Automatic'."},
		{"CycleInterlaceMode", &OlvixConfig::GraphicsOptions::deinterlace_mode, 2, 3, "CycleInterlaceMode",
			"Deinterlace mode set to 'Weave (Bottom Field First)'."},
		{"CycleBlendingAccuracy", &OlvixConfig::GraphicsOptions::accurate_blending_unit, 5, 0, "CycleBlendingAccuracy",
			"Blending Accuracy set to Minimum."},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		CurrentConfig.GS.*c.option = c.from;
		Release(c.hotkey);
		EXPECT_EQ(OnlyMessage(), std::make_pair(std::string(c.key), std::string(c.text)));
		EXPECT_EQ(CurrentConfig.GS.*c.option, c.to);
		// No row expects 0xFF, so a value that was never read back cannot pass as a match.
		std::uint8_t active = 0xFF;
		OnGSThread([&] { active = GSActiveOptions.*c.option; });
		EXPECT_EQ(active, c.to);
	}

	// The active aspect ratio is not one of the GS options, so it does not fit the table above and
	// is checked in CurrentConfig alone. It wraps from 4 to 0.
	CurrentConfig.ActiveAspectRatio = 4;
	Release("CycleAspectRatio");
	EXPECT_EQ(OnlyMessage(), std::make_pair(std::string("CycleAspectRatio"), std::string("Aspect ratio set to 'Stretch'.")));
	EXPECT_EQ(CurrentConfig.ActiveAspectRatio, 0);
}

TEST_F(GSHotkeysTest, ToggleOSDTwiceRestoresTheOptionsInForce)
{
	// One switch on and one off, one position set and one already 0, so that both shown and hidden
	// items go through the toggle. ApplySettings must come before the first copy, or that copy
	// would hold the earlier options.
	CurrentConfig.GS.OsdShowSettings = true;
	CurrentConfig.GS.OsdShowInputs = false;
	CurrentConfig.GS.OsdMessagesPos = 2;
	CurrentConfig.GS.OsdPerformancePos = 0;
	MTGS::ApplySettings();
	OlvixConfig::GraphicsOptions before, after;
	OnGSThread([&] { before = GSActiveOptions; });

	Release("ToggleOSD");
	OnGSThread([&] { after = GSActiveOptions; });
	EXPECT_FALSE(after.OsdShowSettings);
	EXPECT_FALSE(after.OsdShowInputs) << "off in the configuration: left alone";
	EXPECT_EQ(after.OsdMessagesPos, 0);
	EXPECT_EQ(after.OsdPerformancePos, 0);

	// If the press acted as well as the release, the display would be shown and hidden again, and
	// the checks below would fail.
	Press("ToggleOSD");
	Release("ToggleOSD");
	OnGSThread([&] { after = GSActiveOptions; });
	EXPECT_EQ(after.OsdShowSettings, before.OsdShowSettings);
	EXPECT_EQ(after.OsdShowInputs, before.OsdShowInputs);
	EXPECT_EQ(after.OsdMessagesPos, 2);
	EXPECT_EQ(after.OsdPerformancePos, 0);
}

TEST_F(GSHotkeysTest, SwitchesSayWhatTheyDid)
{
	struct Case
	{
		const char* hotkey;
		const char* key;
		const char* text;
	};
	CurrentConfig.GS.hw_mipmap = true;
	CurrentConfig.GS.DumpReplaceableTextures = false;
	CurrentConfig.GS.LoadTextureReplacements = false;
	// The rows build on each other and must keep this order: mipmapping goes off and on again, and
	// a reload is refused until the row before the last turns replacements on. Texture dumping
	// posts under the key of the replacements switch.
	const Case cases[] = {
		{"ToggleMipmapMode", "ToggleMipmapMode", "Hardware mipmapping is now disabled."},
		{"ToggleMipmapMode", "ToggleMipmapMode", "Hardware mipmapping is now enabled."},
		{"ToggleTextureDumping", "ToggleTextureReplacements", "Texture dumping is now enabled."},
		{"ReloadTextureReplacements", "ReloadTextureReplacements", "Texture replacements are not enabled."},
		{"ToggleTextureReplacements", "ToggleTextureReplacements", "Texture replacements are now enabled."},
		{"ReloadTextureReplacements", "ReloadTextureReplacements", "Reloading texture replacements..."},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		Release(c.hotkey);
		EXPECT_EQ(OnlyMessage(), std::make_pair(std::string(c.key), std::string(c.text)));
	}
	bool mipmap = false, dumping = false, replacing = false;
	MTGS::WaitGS();
	OnGSThread([&] {
		mipmap = GSActiveOptions.hw_mipmap;
		dumping = GSActiveOptions.DumpReplaceableTextures;
		replacing = GSActiveOptions.LoadTextureReplacements;
	});
	// Two toggles bring mipmapping back to true; dumping and replacements were each switched once
	// from false.
	EXPECT_TRUE(mipmap);
	EXPECT_TRUE(dumping);
	EXPECT_TRUE(replacing);
}

TEST_F(GSHotkeysTest, TheSoftwareSwitchGoesThroughTheGSThread)
{
	Release("ToggleSoftwareRendering");
	// The hotkey's request is carried out on the GS thread, so the wait comes before asking which
	// renderer runs.
	MTGS::WaitGS();
	// Starts as a type other than the expected one, so that only the answer can make the check
	// pass.
	GSRendererType type = GSRendererType::Auto;
	OnGSThread([&] { type = GSRunningRendererType(); });
	EXPECT_EQ(type, GSRendererType::SW);
	EXPECT_EQ(OnlyMessage().first, "SwitchRenderer");
}
