// The pause menu over a paused machine: which main rows are enabled and carry a chevron, the
// sub-menus and their rows, the back input, the header's height and the footer hints.
#include "FullscreenUITestFixture.h"

#include "core/Achievements/Achievements.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/ImGuiCompat.h"

#include <imgui_internal.h>

using namespace kvex::test;
using ImGuiFullscreen::FontSlot;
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
