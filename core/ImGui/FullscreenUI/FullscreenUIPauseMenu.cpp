// The pause menu over a running game: a header with the game's cover, names and rich presence
// on the left and the clock and played times on the right, a bottom-aligned list of rows with a
// main list and five sub-menus, and the footer hints.

#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/FullscreenUI/FullscreenUIGameList.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"

#include "common/Path.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"
#include "core/GS/Capture/GSCapture.h"
#include "core/GS/GS.h"
#include "core/GameList/GameList.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <string>

using ImGuiFullscreen::FontSlot;
using ImGuiFullscreen::LayoutScaled;

namespace
{
	// The lists the pause menu can show. FrontEndState::pauseSubMenu holds one of these values:
	// SwitchSubMenu writes it, DrawRows picks its rows by it, and DrawPauseMenu uses it for the
	// panel width, the footer and as an index into kRowCounts, so the numbers must stay dense from
	// zero and in the order of that table.
	enum SubMenu : std::uint32_t
	{
		Main = 0,
		Exit = 1,
		AchievementsMenu = 2,
		Capture = 3,
		Emulation = 4,
		Settings = 5,
	};

	constexpr float kPadding = 8.0f;
	constexpr float kCoverWidth = 48.0f;
	constexpr float kCoverHeight = 72.0f;
	constexpr float kTextColumnGap = 12.0f;
	constexpr float kLineGap = 2.0f;
	constexpr float kRichPresenceWrap = 350.0f;
	constexpr float kMainPanelWidth = 350.0f;
	constexpr float kSubPanelWidth = 500.0f;
	constexpr float kFooterRoom = 34.0f;
	constexpr float kRowHeight = 26.0f;
	constexpr float kRecordingGap = 10.0f;
	constexpr float kRecordingTextGap = 6.0f;
	constexpr std::uint8_t kFocusWindowChanged = 3;
	// Rows per SubMenu value, back row included: eight for Main, four for Exit. DrawPauseMenu
	// hands the count to BeginButtonList before a row is drawn, so a row added to or removed from
	// DrawRows needs its entry here changed too.
	constexpr std::uint32_t kRowCounts[] = {8, 4, 3, 3, 4, 3};
	constexpr const char* kChevron = "\uF054";
	constexpr const char* kBackIcon = "\u23CC";

	// Button-prompt slots of ImGuiFullscreen::ButtonGlyphs.
	enum Glyph : std::size_t
	{
		South = 0,
		East = 1,
		ChangeSelection = 6,
	};

	const char* Tr(std::string_view text)
	{
		return FullscreenUI::Internal::Tr(text);
	}

	std::string Title(const char* icon, std::string_view text)
	{
		return FullscreenUI::Internal::IconTitle(icon, text);
	}

	// Goes to a sub-menu (0: the main list) with the focus on its default row.
	void SwitchSubMenu(std::uint32_t menu)
	{
		FullscreenUI::State().pauseSubMenu = menu;
		FullscreenUI::SwitchToMainWindow(FullscreenUI::MainWindowType::PauseMenu);
		// DrawPauseMenu takes the queued focus before it draws the rows, so a request made by a
		// pressed row takes effect on a later frame, when the new list is drawn.
		ImGuiFullscreen::RequestFocusReset(kFocusWindowChanged);
	}

	// Measured at the size the Medium slot is drawn with, so the result can be subtracted from the
	// right edge to right-align text. A wrap of 0 means no wrapping.
	float MediumWidth(const char* text, float wrap = 0.0f)
	{
		ImFont* font = ImGuiFullscreen::SlotFont(FontSlot::Medium);
		return font->CalcTextSizeA(ImGuiFullscreen::SlotSize(FontSlot::Medium), FLT_MAX, wrap, text).x;
	}

	float SlotTextWidth(FontSlot slot, const char* text)
	{
		ImFont* font = ImGuiFullscreen::SlotFont(slot);
		return font->CalcTextSizeA(ImGuiFullscreen::SlotSize(slot), FLT_MAX, 0.0f, text).x;
	}

	void HeaderText(ImDrawList* list, FontSlot slot, const ImVec2& position, const char* text, float wrap = 0.0f)
	{
		const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
		ImGuiFullscreen::DrawTextWithShadow(list, slot, position, ImGui::GetColorU32(theme.UIBackgroundTextColor), text,
			nullptr, wrap, nullptr, ImGui::GetColorU32(theme.UIShadowColor), false);
	}

	std::string RichPresence()
	{
		// With no client the empty string makes DrawHeader leave out the rich presence line.
		if (!Achievements::HasClient())
			return {};
		// The returned string is built before the lock is released at the end of the scope, so the
		// text is read entirely under the lock.
		const auto lock = Achievements::AcquireLock();
		return Achievements::RichPresenceText();
	}

	// The header band; answers its height in pixels.
	float DrawHeader()
	{
		const FullscreenUI::FrontEndState& s = FullscreenUI::State();
		const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
		const ImVec2 display = ImGui::GetIO().DisplaySize;
		// The background list is painted behind the ImGui windows, so neither the band nor the
		// dimming below it covers the row panel.
		ImDrawList* list = ImGui::GetBackgroundDrawList();

		const float p = LayoutScaled(kPadding);
		const float gap = LayoutScaled(kLineGap);
		const float large = ImGuiFullscreen::SlotLineHeight(FontSlot::Large);
		const float medium = ImGuiFullscreen::SlotLineHeight(FontSlot::Medium);
		// The band fits three text lines or the cover, whichever is taller. At scale 1 with line
		// heights of 24 and 16, the text needs 24 + 32 + 4 = 60, the cover's 72 wins, and the
		// height with padding is 88.
		const float content = std::max(large + 2.0f * medium + 2.0f * gap, LayoutScaled(kCoverHeight));
		float height = 2.0f * p + content;

		const std::string fileName(Path::FileNameOf(s.currentGamePath));
		// Without a file name the subtitle moves up into its place. With the same line heights it
		// sits at 8 + 24 + 2 = 34 instead of 52, and the rich presence follows it.
		const float subtitleY = p + large + gap + (fileName.empty() ? 0.0f : medium + gap);
		const float presenceY = subtitleY + medium + gap;
		const std::string presence = RichPresence();
		const float wrap = LayoutScaled(kRichPresenceWrap);
		// The wrapped text can reach below the cover, so it is measured before the backgrounds are
		// drawn. One 16-pixel line at y 70 ends at 86, and with the padding the band grows from 88
		// to 94.
		if (!presence.empty())
		{
			ImFont* font = ImGuiFullscreen::SlotFont(FontSlot::Medium);
			const ImVec2 size = font->CalcTextSizeA(ImGuiFullscreen::SlotSize(FontSlot::Medium), FLT_MAX, wrap, presence.c_str());
			height = std::max(height, presenceY + size.y + p);
		}

		ImVec4 below = theme.UIBackgroundColor;
		below.w = 0.5f;
		ImVec4 band = theme.UIBackgroundColor;
		band.w = 0.9f;
		// A draw list paints in the order of its calls, so both backgrounds go in ahead of the
		// texts and the cover. They meet at the band's lower edge and don't overlap, which would
		// darken the strip they shared.
		list->AddRectFilled(ImVec2(0.0f, height), display, ImGui::GetColorU32(below));
		list->AddRectFilled(ImVec2(0.0f, 0.0f), ImVec2(display.x, height), ImGui::GetColorU32(band));

		const float x = p + LayoutScaled(kCoverWidth) + LayoutScaled(kTextColumnGap);
		HeaderText(list, FontSlot::Large, ImVec2(x, p), s.currentGameTitle.c_str());
		if (!fileName.empty())
			HeaderText(list, FontSlot::Medium, ImVec2(x, p + large + gap), fileName.c_str());
		HeaderText(list, FontSlot::Medium, ImVec2(x, subtitleY), s.currentGameSubtitle.c_str());
		if (!presence.empty())
			HeaderText(list, FontSlot::Medium, ImVec2(x, presenceY), presence.c_str(), wrap);

		const ImVec2 coverMin(p, p);
		{
			// The lock is held until the cover is drawn, because the entry pointer refers into the
			// game list.
			auto lock = GameList::AcquireLock();
			if (const GameListEntry* entry = GameList::FindByPath(s.currentGamePath))
			{
				FullscreenUI::DrawCoverInRect(entry, list, coverMin,
					ImVec2(p + LayoutScaled(kCoverWidth), p + LayoutScaled(kCoverHeight)));
			}
			else
			{
				// A game that is not in the list gets a square disc icon, its side the smaller
				// cover dimension, 48 before scaling. While no texture is returned the space stays
				// empty.
				const float side = LayoutScaled(std::min(kCoverHeight, kCoverWidth));
				const ImVec2 size(side, side);
				if (GSTexture* icon = ImGuiFullscreen::SvgTextureForSizeAsync("fullscreenui/media-cdrom.svg", size, 1))
					FullscreenUI::AddImageToDrawList(list, icon, coverMin, ImVec2(p + side, p + side));
			}
		}

		// The texts on this side are right-aligned by starting each one its own measured width to
		// the left of this edge.
		const float right = display.x - p;
		const std::string clock = FullscreenUI::Internal::FormatHeadingTime(std::time(nullptr));
		HeaderText(list, FontSlot::Large, ImVec2(right - SlotTextWidth(FontSlot::Large, clock.c_str()), p), clock.c_str());
		if (!s.currentGameSerial.empty())
		{
			const std::uint64_t session = VMManager::SessionPlayedSeconds();
			// The running session is added on top of the cached total, so the figure grows during
			// play: 3600 cached seconds and a session of 600 show as 4200 seconds' worth of time.
			const std::uint64_t total = GameList::CachedPlayedSeconds(s.currentGameSerial) + session;
			// The format string is a translation looked up at run time, so fmt::runtime is needed
			// to pass it without the compile-time check.
			const std::string sessionText =
				fmt::format(fmt::runtime(Tr("This Session: {}")), GameList::PlayedTimeText(session, true));
			const std::string totalText = fmt::format(fmt::runtime(Tr("All Time: {}")), GameList::PlayedTimeText(total, true));
			float y = p + large + gap;
			HeaderText(list, FontSlot::Medium, ImVec2(right - MediumWidth(sessionText.c_str()), y), sessionText.c_str());
			y += medium + gap;
			HeaderText(list, FontSlot::Medium, ImVec2(right - MediumWidth(totalText.c_str()), y), totalText.c_str());
		}
		return height;
	}

	// The red recording glyph and "Recording" between the "Capture" row's title and its chevron.
	void DrawRecordingIndicator(const char* title)
	{
		// The rectangle is that of the last submitted item, so this must be called straight after
		// the "Capture" row, before another item is added.
		const ImRect row(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
		const ImGuiStyle& style = ImGui::GetStyle();
		const float start = row.Min.x + style.FramePadding.x + SlotTextWidth(FontSlot::Large, title) + LayoutScaled(kRecordingGap);
		const float end = row.Max.x - style.FramePadding.x - SlotTextWidth(FontSlot::Large, kChevron) - LayoutScaled(kRecordingGap);
		const char* glyph = "\u2349";
		const char* text = Tr("Recording");
		const float glyphWidth = SlotTextWidth(FontSlot::Large, glyph);
		const float textWidth = SlotTextWidth(FontSlot::Large, text);
		const float gap = LayoutScaled(kRecordingTextGap);
		// Right-aligned before the chevron, but not further left than the end of the title. With
		// start 150, end 300, glyph 20, gap 6 and text 90, x is 300 - 116 = 184. With end 220 it
		// would be 104, so start wins and x is 150.
		const float x = std::max(start, end - textWidth - gap - glyphWidth);
		if (x + glyphWidth > end)
			return;
		ImFont* font = ImGuiFullscreen::SlotFont(FontSlot::Large);
		const float size = ImGuiFullscreen::SlotSize(FontSlot::Large);
		const float y = row.Min.y + style.FramePadding.y;
		ImDrawList* list = ImGui::GetWindowDrawList();
		list->AddText(font, size, ImVec2(x, y), IM_COL32(0xFF, 0x00, 0x00, 0xFF), glyph);
		const float textX = x + glyphWidth + gap;
		// In a narrow row the glyph stays and the word is cut at the chevron's gap: with x 150 and
		// end 220 the text starts at 176 and shows 44 pixels. If it would start at or past the
		// end, it is left out.
		if (textX < end)
		{
			ImVec4 colour = ImGui::GetStyleColorVec4(ImGuiCol_Text);
			colour.w = style.Alpha * 0.6f;
			const ImVec4 clip(textX, row.Min.y, end, row.Max.y);
			list->AddText(font, size, ImVec2(textX, y), ImGui::GetColorU32(colour), text, nullptr, 0.0f, &clip);
		}
	}

	bool Row(const char* icon, std::string_view text, bool enabled = true)
	{
		return ImGuiFullscreen::RowButtonTitleOnly(Title(icon, text).c_str(), false, enabled, kRowHeight);
	}

	// A chevron marks a row that leads to a sub-menu; without one the row is a plain action. Both
	// forms use kRowHeight, the height DrawPauseMenu also gives BeginButtonList.
	bool ChevronRow(const char* icon, std::string_view text, bool chevron, bool enabled = true)
	{
		const std::string title = Title(icon, text);
		if (!chevron)
			return ImGuiFullscreen::RowButtonTitleOnly(title.c_str(), false, enabled, kRowHeight);
		return ImGuiFullscreen::RowButton(title.c_str(), kChevron, false, enabled, kRowHeight);
	}

	// The back row of every sub-menu; true when it (or the back input) took the user back, after
	// which the rest of the list is not drawn.
	bool BackRow()
	{
		// The row comes first in the condition so that it is submitted even on the frame where the
		// back input arrives.
		if (Row(kBackIcon, Tr("Back To Pause Menu")) || ImGuiFullscreen::IsBackRequested())
		{
			SwitchSubMenu(Main);
			return true;
		}
		return false;
	}

	void DrawRows(bool focus)
	{
		FullscreenUI::FrontEndState& s = FullscreenUI::State();
		const bool hasCrc = s.currentDiscCrc != 0;
		// SetKeyboardFocusHere(-1) means the item just submitted, so setFocus must directly follow
		// the row that is to be the default. It does nothing on frames without a queued focus.
		auto setFocus = [focus](bool isDefault) {
			if (focus && isDefault)
				ImGui::SetKeyboardFocusHere(-1);
		};
		switch (s.pauseSubMenu)
		{
			case Main:
			{
				if (Row("\uF04B", Tr("Resume Game")) || ImGuiFullscreen::IsBackRequested())
				{
					FullscreenUI::ClosePauseMenu();
					return;
				}
				setFocus(true);
				// OpenStateSelector answers false when no state was found, and the menu then stays
				// up under its message. On success the main window is set to None, which leaves
				// the screen to the selector. Loading is disabled in hardcore mode, saving is not.
				if (Row("\uF0E2", Tr("Load State"), hasCrc && !Achievements::HardcoreActive()) &&
					FullscreenUI::OpenStateSelector(true))
					FullscreenUI::SetMainWindow(FullscreenUI::MainWindowType::None);
				if (Row("\uF019", Tr("Save State"), hasCrc) && FullscreenUI::OpenStateSelector(false))
					FullscreenUI::SetMainWindow(FullscreenUI::MainWindowType::None);
				const bool leaderboards = Achievements::GameHasLeaderboards();
				// With leaderboards the row leads to a sub-menu offering both windows; without
				// them it opens the achievements window directly.
				if (ChevronRow("\uF091", Tr("Achievements"), leaderboards, Achievements::GameHasContent()))
				{
					if (leaderboards)
						SwitchSubMenu(AchievementsMenu);
					else
						FullscreenUI::OpenAchievementsWindow();
				}
				// Built the same way as the title inside ChevronRow, so that
				// DrawRecordingIndicator measures the text the row really shows.
				const std::string captureTitle = Title("\uF87C", Tr("Capture"));
				if (ChevronRow("\uF87C", Tr("Capture"), true))
					SwitchSubMenu(Capture);
				if (GSCapture::IsRecording() && ImGui::IsItemVisible())
					DrawRecordingIndicator(captureTitle.c_str());
				if (ChevronRow("\uF2DB", Tr("Emulation"), true))
					SwitchSubMenu(Emulation);
				if (ChevronRow("\uF1DE", Tr("Settings"), true))
					SwitchSubMenu(Settings);
				// Without a disc CRC no state can be saved from this menu, so the exit choices are
				// skipped and the row shuts down at once, the same call as "Exit Without Saving".
				if (ChevronRow("\uF011", Tr("Close Game"), hasCrc))
				{
					if (hasCrc)
						SwitchSubMenu(Exit);
					else
						FullscreenUI::RequestShutdown(false);
				}
				break;
			}
			case Exit:
				if (BackRow())
					return;
				if (Row("\uE4BB", Tr("Reset System")))
					FullscreenUI::RequestReset();
				if (Row("\uF0C7", Tr("Exit And Save State")))
					FullscreenUI::RequestShutdown(true);
				if (Row("\uF011", Tr("Exit Without Saving")))
					FullscreenUI::RequestShutdown(false);
				// Placed after the last row, which makes "Exit Without Saving" the default here
				// rather than the first entry.
				setFocus(true);
				break;
			case AchievementsMenu:
				if (BackRow())
					return;
				if (Row("\uF091", Tr("Achievements")))
					FullscreenUI::OpenAchievementsWindow();
				setFocus(true);
				if (Row("\uF2F2", Tr("Leaderboards")))
					FullscreenUI::OpenLeaderboardsWindow();
				break;
			case Capture:
			{
				if (BackRow())
					return;
				if (Row("\uF030", Tr("Save Screenshot")))
				{
					GSRequestSnapshot(std::string(), 0);
					FullscreenUI::ClosePauseMenu();
				}
				setFocus(true);
				const bool recording = GSCapture::IsRecording();
				// Starting needs video or audio capture enabled, but a running recording can be
				// stopped even if both were switched off in the meantime.
				const bool canRecord = recording || CurrentConfig.GS.EnableVideoCapture || CurrentConfig.GS.EnableAudioCapture;
				if (Row(recording ? "\uF4E2" : "\uF03D", Tr(recording ? "Stop Recording" : "Start Recording"), canRecord))
				{
					GSToggleCapture();
					FullscreenUI::ClosePauseMenu();
				}
				break;
			}
			case Emulation:
				if (BackRow())
					return;
				if (Row("\uF050", Tr("Toggle Frame Limit")))
				{
					FullscreenUI::ClosePauseMenu();
					FullscreenUI::DoToggleFrameLimit();
				}
				setFocus(true);
				// The label names the renderer to switch to, not the one in use.
				if (Row("\uF1FC", Tr(GSUsingNonSoftwareRenderer() ? "Switch To Software Renderer" : "Switch To Hardware Renderer")))
				{
					FullscreenUI::ClosePauseMenu();
					FullscreenUI::DoToggleSoftwareRenderer();
				}
				if (Row("\uF51F", Tr("Change Disc")))
					FullscreenUI::RequestChangeDisc();
				break;
			case Settings:
			{
				if (BackRow())
					return;
				const bool hasFile = hasCrc && VMManager::HasGameSettingsFile(s.currentGameSerial, s.currentDiscCrc);
				if (Row("\uF0AD", Tr(hasFile ? "Game Properties (Edit)" : "Game Properties (New)"), hasCrc))
					FullscreenUI::OpenGameSettingsForRunningGame();
				// The game's row is disabled without a CRC, so the default focus falls to "Global
				// Settings" in that case. One of the two setFocus calls applies, not both.
				setFocus(hasCrc);
				if (Row("\uF1DE", Tr("Global Settings")))
					FullscreenUI::OpenGlobalSettings();
				setFocus(!hasCrc);
				break;
			}
			// An unknown value draws no rows, matching the count of 0 that DrawPauseMenu uses for
			// it.
			default:
				break;
		}
	}

	void SetPauseFooter(bool mainList)
	{
		const char* back = Tr(mainList ? "Return To Game" : "Back");
		if (ImGuiFullscreen::IsGamepadNavigation())
		{
			const ImGuiFullscreen::ButtonGlyphs& glyphs = ImGuiFullscreen::ButtonGlyphsForLayout();
			// When accept and cancel are swapped, the two glyphs change places so that the hints
			// match the buttons that act.
			const bool swap = ImGuiCompat::SwapGamepadAcceptCancel();
			const ImGuiFullscreen::FooterHint hints[] = {{glyphs[ChangeSelection], Tr("Change Selection")},
				{glyphs[swap ? East : South], Tr("Select")}, {glyphs[swap ? South : East], back}};
			ImGuiFullscreen::SetFooterHints(hints);
		}
		else
		{
			const ImGuiFullscreen::FooterHint hints[] = {
				{"\u23F5\u23F7", Tr("Change Selection")}, {"\u242E", Tr("Select")}, {"\u242F", back}};
			ImGuiFullscreen::SetFooterHints(hints);
		}
	}
} // namespace

void FullscreenUI::DrawPauseMenu()
{
	FrontEndState& s = State();
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const float top = DrawHeader();
	// Read once before the rows are drawn: a pressed row may change pauseSubMenu, and the width,
	// row count and footer of this frame must still belong to the list that was drawn.
	const std::uint32_t menu = s.pauseSubMenu;
	const float width = LayoutScaled(menu == Main ? kMainPanelWidth : kSubPanelWidth);
	// The panel fills the space between header and footer. A 720-pixel display at scale 1 with a
	// header of 88 leaves 720 - 88 - 34 = 598, and a very low display still gets 1 pixel.
	const float height = std::max(1.0f, display.y - top - LayoutScaled(kFooterRoom));
	if (ImGuiFullscreen::BeginPanel(ImVec2(0.0f, top), ImVec2(width, height), "pause_menu", ImVec4(0.0f, 0.0f, 0.0f, 0.0f),
			0.0f, LayoutScaled(ImVec2(10.0f, 10.0f))))
	{
		const bool focus = ImGuiFullscreen::TakeQueuedFocus();
		const std::uint32_t rows = menu < std::size(kRowCounts) ? kRowCounts[menu] : 0;
		ImGuiFullscreen::BeginButtonList(rows, 1.0f, 15.0f, 10.0f, kRowHeight);
		DrawRows(focus);
		ImGuiFullscreen::EndButtonList();
		// A dialog over the menu keeps the focus.
		if (!ImGui::IsWindowFocused() && !ImGui::GetTopMostPopupModal())
			ImGui::SetWindowFocus();
		if (Achievements::GameHasContent())
			Achievements::RenderPauseMenuInfo();
	}
	ImGuiFullscreen::EndPanel();
	SetPauseFooter(menu == Main);
}
