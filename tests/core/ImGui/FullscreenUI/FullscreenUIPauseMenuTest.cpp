// The pause menu over a paused machine: which main rows are enabled and carry a chevron, the
// sub-menus and their rows, the back input, the header's height and the footer hints.
#include "FullscreenUITestFixture.h"

#include "core/Achievements/Achievements.h"
#include "core/Config/OlvixConfig.h"
#include "core/GameList/GameList.h"
#include "core/GameList/GameListState.h"
#include "core/GS/Capture/GSCapture.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/ImGuiCompat.h"

#include <imgui_internal.h>

#include <algorithm>
#include <fmt/format.h>

using namespace kvex::test;
using ImGuiFullscreen::FontSlot;
using ImGuiFullscreen::LayoutScaled;
using ImGuiFullscreen::WidgetKind;

namespace
{
	class FullscreenUIPauseMenuTest : public FullscreenUITest
	{
	protected:
		FullscreenUIPauseMenuTest()
		{
			Start();
			SetVM(VMState::Paused);
			S().pausedOnMenuOpen = true;
			S().pauseMenuWasOpen = true;
		}
		~FullscreenUIPauseMenuTest() override
		{
			Achievements::SetHardcoreActiveForTest(false);
			S().pauseSubMenu = 0;
			S().mainWindow = Win::None;
			FullscreenUI::SetCurrentGameInfo({}, {}, {}, 0, 0);
		}

		void Open(std::uint32_t subMenu)
		{
			S().pauseSubMenu = subMenu;
			FullscreenUI::SwitchToMainWindow(Win::PauseMenu);
			h.Frame();
			h.Frame();
		}

		// The rows of the menu panel in order: label, enabled, right-hand text.
		std::vector<WidgetRecord> Rows() const
		{
			std::vector<WidgetRecord> rows;
			for (const WidgetRecord& w : h.Widgets())
			{
				if (w.kind == WidgetKind::RowButton && w.window.find("pause_menu") != std::string::npos)
					rows.push_back(w);
			}
			return rows;
		}

		std::vector<std::string> Labels() const
		{
			std::vector<std::string> labels;
			for (const WidgetRecord& w : Rows())
				labels.push_back(w.label);
			return labels;
		}

		static float LargeWidth(const char* text)
		{
			return ImGuiFullscreen::SlotFont(FontSlot::Large)
				->CalcTextSizeA(ImGuiFullscreen::SlotSize(FontSlot::Large), FLT_MAX, 0.0f, text)
				.x;
		}

		void PressEscape()
		{
			h.Key(ImGuiCompat::Key::Escape, true);
			h.Frame();
			h.Key(ImGuiCompat::Key::Escape, false);
			h.Frame();
		}
	};
} // namespace

TEST_F(FullscreenUIPauseMenuTest, MainRowsFollowCrcAndHardcoreMode)
{
	const struct
	{
		std::uint32_t crc;
		bool hardcore;
		bool load;
		bool save;
	} cases[] = {
		{0x1234u, false, true, true},
		{0x1234u, true, false, true},
		{0u, false, false, false},
	};
	for (const auto& test : cases)
	{
		SCOPED_TRACE(test.crc + test.hardcore);
		FullscreenUI::SetCurrentGameInfo("/games/Pause Game.iso", test.crc ? "SLUS-20104" : "", "Pause Game", test.crc,
			test.crc);
		Achievements::SetHardcoreActiveForTest(test.hardcore);
		Open(0);
		const std::vector<WidgetRecord> rows = Rows();
		ASSERT_EQ(rows.size(), 8u) << ::testing::PrintToString(Labels());
		EXPECT_EQ(Labels(), (std::vector<std::string>{"\uF04B Resume Game", "\uF0E2 Load State", "\uF019 Save State",
								"\uF091 Achievements", "\uF87C Capture", "\uF2DB Emulation", "\uF1DE Settings",
								"\uF011 Close Game"}));
		EXPECT_TRUE(rows[0].enabled);
		EXPECT_EQ(rows[1].enabled, test.load);
		EXPECT_EQ(rows[2].enabled, test.save);
		EXPECT_FALSE(rows[3].enabled) << "no achievements or leaderboards";
		for (std::size_t i = 4; i < 8; i++)
			EXPECT_TRUE(rows[i].enabled) << i;
		EXPECT_EQ(rows[4].value, "\uF054");
		EXPECT_EQ(rows[7].value, test.crc ? "\uF054" : "") << "the chevron only where a sub-menu follows";
		EXPECT_EQ(rows[0].value, "");
	}
}

TEST_F(FullscreenUIPauseMenuTest, SubMenusListTheirRowsAndBackReturns)
{
	FullscreenUI::SetCurrentGameInfo("/games/Pause Game.iso", "SLUS-20104", "Pause Game", 0x1234u, 0x1234u);
	const std::string back = "\u23CC Back To Pause Menu";
	const struct
	{
		std::uint32_t menu;
		std::vector<std::string> rows;
	} cases[] = {
		{1, {back, "\uE4BB Reset System", "\uF0C7 Exit And Save State", "\uF011 Exit Without Saving"}},
		{2, {back, "\uF091 Achievements", "\uF2F2 Leaderboards"}},
		{3, {back, "\uF030 Save Screenshot", "\uF03D Start Recording"}},
		{4, {back, "\uF050 Toggle Frame Limit", "\uF1FC Switch To Software Renderer", "\uF51F Change Disc"}},
		{5, {back, "\uF0AD Game Properties (New)", "\uF1DE Global Settings"}},
	};
	for (const auto& test : cases)
	{
		SCOPED_TRACE(test.menu);
		Open(test.menu);
		std::vector<std::string> labels = Labels();
		// The renderer row names whichever renderer it switches to.
		if (test.menu == 4 && labels.size() > 2 && labels[2] == "\uF1FC Switch To Hardware Renderer")
			labels[2] = test.rows[2];
		EXPECT_EQ(labels, test.rows);
		// Back: the main list again, the pause menu still the window.
		PressEscape();
		EXPECT_EQ(S().pauseSubMenu, 0u);
		EXPECT_EQ(Window(), Win::PauseMenu);
	}

	// In the main list back resumes the game: the menu closes.
	Open(0);
	PressEscape();
	EXPECT_EQ(Window(), Win::None);
	EXPECT_FALSE(S().pauseMenuWasOpen);
}

TEST_F(FullscreenUIPauseMenuTest, ChevronRowsOpenTheirSubMenus)
{
	FullscreenUI::SetCurrentGameInfo("/games/Pause Game.iso", "SLUS-20104", "Pause Game", 0x1234u, 0x1234u);
	Open(0);
	ASSERT_TRUE(h.Click("\uF2DB Emulation", {}));
	EXPECT_EQ(S().pauseSubMenu, 4u);
	h.Frame();
	ASSERT_TRUE(h.Click("\u23CC Back To Pause Menu", {}));
	EXPECT_EQ(S().pauseSubMenu, 0u);
	h.Frame();
	ASSERT_TRUE(h.Click("\uF011 Close Game", {}));
	EXPECT_EQ(S().pauseSubMenu, 1u);
}

TEST_F(FullscreenUIPauseMenuTest, HeaderKeepsItsMinimumHeightAndFooterHints)
{
	FullscreenUI::SetCurrentGameInfo("/games/Pause Game.iso", "SLUS-20104", "Pause Game", 0x1234u, 0x1234u);
	std::string footer;
	h.SetFooterProbe([&] { footer = std::string(ImGuiFullscreen::CurrentFooterText().as_view()); });
	Open(0);
	const ImGuiWindow* panel = ImGui::FindWindowByName("pause_menu");
	ASSERT_NE(panel, nullptr);
	// Two line heights of the medium font and one of the large stay under the cover's 72 units.
	const float content = std::max(ImGuiFullscreen::SlotLineHeight(FontSlot::Large) +
									   2.0f * ImGuiFullscreen::SlotLineHeight(FontSlot::Medium) +
									   2.0f * ImGuiFullscreen::LayoutScaled(2.0f),
		ImGuiFullscreen::LayoutScaled(72.0f));
	EXPECT_EQ(panel->Pos.y, 2.0f * ImGuiFullscreen::LayoutScaled(8.0f) + content);
	EXPECT_EQ(panel->Size.x, ImGuiFullscreen::LayoutScaled(350.0f));
	EXPECT_NE(footer.find("\u242F Return To Game"), std::string::npos) << footer;
	EXPECT_NE(footer.find("\u242E Select"), std::string::npos) << footer;
	EXPECT_NE(footer.find("\u23F5\u23F7 Change Selection"), std::string::npos) << footer;

	Open(3);
	panel = ImGui::FindWindowByName("pause_menu");
	EXPECT_EQ(panel->Size.x, ImGuiFullscreen::LayoutScaled(500.0f));
	EXPECT_NE(footer.find("\u242F Back"), std::string::npos) << footer;
	h.SetFooterProbe({});
}

TEST_F(FullscreenUIPauseMenuTest, GamepadFooterHintsTradeAcceptAndCancel)
{
	FullscreenUI::SetCurrentGameInfo("/games/Pause Game.iso", "SLUS-20104", "Pause Game", 0x1234u, 0x1234u);
	const bool savedSwap = ImGuiCompat::SwapGamepadAcceptCancel();
	Open(0);
	h.Gamepad(ImGuiCompat::GamepadKey::DpadDown, true);
	h.Frame();
	h.Gamepad(ImGuiCompat::GamepadKey::DpadDown, false);
	h.Frame();
	ASSERT_TRUE(ImGuiFullscreen::IsGamepadNavigation());
	const ImGuiFullscreen::ButtonGlyphs& g = ImGuiFullscreen::ButtonGlyphsForLayout();
	for (const bool swap : {false, true})
	{
		ImGuiCompat::SetSwapGamepadAcceptCancel(swap);
		for (const std::uint32_t menu : {0u, 3u})
		{
			SCOPED_TRACE(menu + (swap ? 10u : 0u));
			Open(menu);
			ASSERT_TRUE(ImGuiFullscreen::IsGamepadNavigation());
			EXPECT_EQ(h.FooterText(), FullscreenHarness::FooterHintsText({{g[6], "Change Selection"},
										  {swap ? g[1] : g[0], "Select"},
										  {swap ? g[0] : g[1], menu == 0 ? "Return To Game" : "Back"}}));
		}
	}
	ImGuiCompat::SetSwapGamepadAcceptCancel(savedSwap);
}

TEST_F(FullscreenUIPauseMenuTest, RightColumnShowsThePlayedTimesRightAligned)
{
	{
		auto lock = GameList::AcquireLock();
		GameListEntry entry;
		entry.path = "/games/Pause Game.iso";
		entry.serial = "SLUS-20104";
		entry.total_played_time = 3723;
		GameList::Internal::ListEntries() = {entry};
	}
	FullscreenUI::SetCurrentGameInfo("/games/Pause Game.iso", "SLUS-20104", "Pause Game", 0x1234u, 0x1234u);
	Open(0);
	const std::uint64_t session = VMManager::SessionPlayedSeconds();
	const std::string sessionText = fmt::format("This Session: {}", GameList::PlayedTimeText(session, true));
	const std::string totalText = fmt::format("All Time: {}", GameList::PlayedTimeText(3723 + session, true));
	const ImDrawList& list = *ImGui::GetBackgroundDrawList();
	const std::vector<DrawnText> sessionRuns = FullscreenHarness::TextsReading(list, sessionText);
	const std::vector<DrawnText> totalRuns = FullscreenHarness::TextsReading(list, totalText);
	// Each text and its shadow one unit right and down.
	ASSERT_EQ(sessionRuns.size(), 2u) << sessionText;
	ASSERT_EQ(totalRuns.size(), 2u) << totalText;
	const float right = ImGui::GetIO().DisplaySize.x - LayoutScaled(8.0f);
	const float large = ImGuiFullscreen::SlotLineHeight(FontSlot::Large);
	const float medium = ImGuiFullscreen::SlotLineHeight(FontSlot::Medium);
	const float gap = LayoutScaled(2.0f);
	// The text itself (not the shadow) ends at the right edge less the padding; a glyph's ink may
	// stop short of its advance by a pixel or two.
	const DrawnText& session0 = sessionRuns[0].rect.Min.x < sessionRuns[1].rect.Min.x ? sessionRuns[0] : sessionRuns[1];
	const DrawnText& total0 = totalRuns[0].rect.Min.x < totalRuns[1].rect.Min.x ? totalRuns[0] : totalRuns[1];
	EXPECT_NEAR(session0.rect.Max.x, right, 3.0f);
	EXPECT_LE(session0.rect.Max.x, right + 0.5f);
	EXPECT_NEAR(total0.rect.Max.x, right, 3.0f);
	EXPECT_LE(total0.rect.Max.x, right + 0.5f);
	// Lines: the session's under the clock, the total's under the session's.
	const float sessionTop = LayoutScaled(8.0f) + large + gap;
	EXPECT_GE(session0.rect.Min.y, sessionTop);
	EXPECT_LT(session0.rect.Max.y, sessionTop + medium);
	EXPECT_GE(total0.rect.Min.y, sessionTop + medium + gap);
	EXPECT_LT(total0.rect.Max.y, sessionTop + 2.0f * medium + gap);

	// No serial: only the clock.
	FullscreenUI::SetCurrentGameInfo("/games/Pause Game.iso", "", "Pause Game", 0x1234u, 0x1234u);
	Open(0);
	EXPECT_TRUE(FullscreenHarness::TextsReading(*ImGui::GetBackgroundDrawList(), sessionText).empty());
	EXPECT_TRUE(FullscreenHarness::TextsReading(*ImGui::GetBackgroundDrawList(), totalText).empty());
	GameList::Internal::ClearListForTest();
}

TEST_F(FullscreenUIPauseMenuTest, RecordingIndicatorSitsBeforeTheChevron)
{
#if defined(__SANITIZE_ADDRESS__)
	// Stopping the capture unloads FFmpeg, whose libraries leave a few bytes of their own that the
	// sanitizer reports against a module it can no longer name (no suppression can match them).
	GTEST_SKIP() << "FFmpeg's own allocations outlive its unloading under the address sanitizer";
#endif
	// A real capture of sound alone: nothing of the GPU is needed.
	OlvixConfig::GraphicsOptions options;
	options.EnableVideoCapture = false;
	options.EnableAudioCapture = true;
	GSCapture::UpdateOptions(options);
	if (!GSCapture::BeginRecording(60.0f, 64, 48, 4.0f / 3.0f, (h.TemporaryFolder() / "capture.mp4").string()))
	{
		GSCapture::UpdateOptions(OlvixConfig::GraphicsOptions());
		GTEST_SKIP() << "no capture here: FFmpeg 5.1 libraries missing (package ffmpeg)";
	}
	struct StopScope
	{
		~StopScope()
		{
			GSCapture::StopRecording();
			GSCapture::UpdateOptions(OlvixConfig::GraphicsOptions());
		}
	} stop;
	FullscreenUI::SetCurrentGameInfo("/games/Pause Game.iso", "SLUS-20104", "Pause Game", 0x1234u, 0x1234u);
	Open(0);
	const WidgetRecord* found = h.Find(WidgetKind::RowButton, "\uF87C Capture");
	ASSERT_NE(found, nullptr);
	const WidgetRecord row = *found;
	const ImGuiWindow* window = ImGui::FindWindowByName(row.window.c_str());
	ASSERT_NE(window, nullptr);
	const std::vector<DrawnGlyph> glyphs = FullscreenHarness::Glyphs(*window->DrawList);
	// The one opaque red glyph of the row (the font may draw U+2349 with its fallback glyph).
	const auto glyph = std::find_if(glyphs.begin(), glyphs.end(), [&](const DrawnGlyph& g) {
		return g.colour == IM_COL32(0xFF, 0x00, 0x00, 0xFF) && row.rect.Contains(g.rect.GetCenter());
	});
	ASSERT_NE(glyph, glyphs.end());
	const std::vector<DrawnText> texts = FullscreenHarness::TextsReading(*window->DrawList, "Recording");
	ASSERT_EQ(texts.size(), 1u);

	// Right-aligned in the space from 10 units after the title to 10 before the chevron (the
	// row's padding of 15 excluded), the text 6 units after the glyph.
	const float padding = LayoutScaled(15.0f);
	const float start = row.rect.Min.x + padding + LargeWidth("\uF87C Capture") + LayoutScaled(10.0f);
	const float end = row.rect.Max.x - padding - LargeWidth("\uF054") - LayoutScaled(10.0f);
	const float glyphX = end - LargeWidth("Recording") - LayoutScaled(6.0f) - LargeWidth("\u2349");
	ASSERT_GT(glyphX, start) << "room for both at this size";
	EXPECT_NEAR(glyph->rect.Min.x, glyphX, 3.0f);
	EXPECT_NEAR(texts[0].rect.Min.x, glyphX + LargeWidth("\u2349") + LayoutScaled(6.0f), 3.0f);
	EXPECT_LE(texts[0].rect.Max.x, end + 0.5f);
	EXPECT_GE(glyph->rect.Min.y, row.rect.Min.y);
	EXPECT_LE(glyph->rect.Max.y, row.rect.Max.y);
	// The text at 60 % of the style's alpha.
	EXPECT_NEAR(static_cast<float>(texts[0].colour >> IM_COL32_A_SHIFT), 0.6f * 255.0f, 1.0f);

	// Not recording: neither.
	GSCapture::StopRecording();
	Open(0);
	const ImGuiWindow* after = ImGui::FindWindowByName(row.window.c_str());
	ASSERT_NE(after, nullptr);
	for (const DrawnGlyph& g : FullscreenHarness::Glyphs(*after->DrawList))
		EXPECT_NE(g.colour, IM_COL32(0xFF, 0x00, 0x00, 0xFF));
}
