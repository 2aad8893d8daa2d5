// The menus for the time when no game runs: the landing, start and exit windows with the heading
// they share, and the about window that opens over them.
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"

#include "common/TextUtil.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/TranslationCache.h"
#include "core/Config/VersionText.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/Host.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/ImGuiManager.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cwchar>
#include <optional>

namespace
{
	using FullscreenUI::MainWindowType;
	using FullscreenUI::Internal::Tr;
	using ImGuiCompat::GamepadKey;
	using ImGuiCompat::Key;
	using ImGuiFullscreen::FontSlot;
	using ImGuiFullscreen::LayoutScaled;

	constexpr const char* kProductName = "OLVIX";
	constexpr const char* kAppIcon = "icons/AppIconLarge.png";
	// The three heading sizes are in layout units. LayoutScaled must turn them into pixels before
	// they are added to display coordinates.
	constexpr float kHeadingMarginX = 15.0f;
	constexpr float kHeadingMarginY = 10.0f;
	constexpr float kHeadingIconSize = 26.0f;
	constexpr std::uint8_t kSvgFill = 0;

	// The project has no web site, forums or hosted repository of its own: the links open the
	// sections of its README that stand for them (the one for problems is where reports go, as
	// KVEX_REPORT_PROBLEMS_TO says). No licence text ships with the project, so "License" opens
	// the README's heading.
	constexpr const char* kUrlWebsite = "README.md";
	constexpr const char* kUrlForums = "README.md#reporting-problems";
	constexpr const char* kUrlRepository = "README.md#layout";
	constexpr const char* kUrlLicence = "README.md#kvex-gs";

	// Keyboard glyphs of the prompt font.
	constexpr const char* kKeyF1 = "\u2460";
	constexpr const char* kKeyF11 = "\u246A";
	constexpr const char* kKeyLeftRight = "\u23F4\u23F6";
	constexpr const char* kKeySpace = "\u243A";
	constexpr const char* kKeyEnter = "\u242E";
	constexpr const char* kKeyEscape = "\u242F";
	// Slots of ImGuiFullscreen::ButtonGlyphs.
	enum GlyphSlot : std::size_t
	{
		// Unscoped on purpose of use: the names convert to the index that ButtonGlyphs takes.
		// Slots 4 and 6 have no name because no hint here shows them.
		South = 0,
		East = 1,
		West = 2,
		North = 3,
		Navigate = 5,
		LeftCentre = 7,
	};

	// Empty means the real clock. Once set it stays for each later frame until
	// SetHeadingClockForTest is given an empty value.
	std::optional<std::time_t> s_headingClock;

	std::time_t HeadingTime()
	{
		return s_headingClock ? *s_headingClock : std::time(nullptr);
	}

	// Style 1 makes the West and North glyphs trade places. Only the printed hint changes: the
	// shortcuts still test FaceLeft and FaceUp through Pressed.
	bool NintendoLayout()
	{
		return ImGuiManager::ButtonGlyphStyle() == 1;
	}

	// The glyph for whatever a window binds to FaceLeft: the fullscreen toggle on the landing, the
	// state selector on the start window. A change to those bindings has to change the hints with
	// it.
	const char* WestGlyph(const ImGuiFullscreen::ButtonGlyphs& glyphs)
	{
		return NintendoLayout() ? glyphs[North] : glyphs[West];
	}

	const char* NorthGlyph(const ImGuiFullscreen::ButtonGlyphs& glyphs)
	{
		return NintendoLayout() ? glyphs[West] : glyphs[North];
	}

	// Reads the same swap setting as CancelGlyph, so the two hints show opposite buttons: South
	// and East normally, East and South when swapped.
	const char* AcceptGlyph(const ImGuiFullscreen::ButtonGlyphs& glyphs)
	{
		return ImGuiCompat::SwapGamepadAcceptCancel() ? glyphs[East] : glyphs[South];
	}

	const char* CancelGlyph(const ImGuiFullscreen::ButtonGlyphs& glyphs)
	{
		return ImGuiCompat::SwapGamepadAcceptCancel() ? glyphs[South] : glyphs[East];
	}

	// The landing and start windows leave the back request to any window or dialog over them.
	bool BackRequestAllowed()
	{
		// Callers test this before IsBackRequested. With the about window open over the landing,
		// for example, a back press closes that window and does not also lead to the exit window.
		// The choice dialog and the file selector have no flag in FrontEndState, so they are asked
		// directly.
		const FullscreenUI::FrontEndState& s = FullscreenUI::State();
		return !s.selectorOpen && !s.aboutOpen && !s.coverDownloaderOpen && !s.achievementsLoginOpen &&
			   s.bindingCaptureKind == 0 && !ImGuiFullscreen::IsChoiceDialogOpen() &&
			   !ImGuiFullscreen::IsFileSelectorOpen();
	}

	bool Pressed(GamepadKey pad, Key key)
	{
		// Either device triggers the action, whichever one the footer currently shows hints for.
		return ImGuiCompat::IsKeyPressed(pad, false) || ImGuiCompat::IsKeyPressed(key, false);
	}

	void DrawHeadingText(ImDrawList* list, const ImVec2& position, const char* text)
	{
		const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
		// Goes straight into the draw list at a screen position, so it does not move the ImGui
		// cursor. The caller works out all the spacing.
		ImGuiFullscreen::DrawTextWithShadow(list, FontSlot::Large, position, ImGui::GetColorU32(theme.UIPrimaryTextColor),
			text, nullptr, 0.0f, nullptr, ImGui::GetColorU32(theme.UIShadowColor), false);
	}

	float TextWidth(const char* text)
	{
		// Must measure with the same font slot that DrawHeadingText draws with, or the
		// right-aligned clock and user name would miss their margins. FLT_MAX and a wrap width of
		// 0 measure the text as one unbroken line.
		ImFont* font = ImGuiFullscreen::SlotFont(FontSlot::Large);
		return font->CalcTextSizeA(ImGuiFullscreen::SlotSize(FontSlot::Large), FLT_MAX, 0.0f, text).x;
	}

	// Translates both texts here, so callers pass the plain English strings. True in the frame the
	// tile is chosen.
	bool Tile(const char* svg, const char* title, const char* description)
	{
		return ImGuiFullscreen::HorizontalMenuItem(svg, Tr(title), Tr(description), kSvgFill);
	}

	// Opens the menu of one of the three windows below the heading; the colour is pushed.
	bool BeginMenu(const char* name, std::uint32_t count)
	{
		ImVec2 position;
		ImVec2 size;
		// The heading comes first because it supplies the position and size the menu is opened
		// with.
		FullscreenUI::DrawLandingHeading(&position, &size);
		// Pushed whether or not the menu turns out visible, so each caller pops one colour and
		// ends the menu even when this returns false.
		ImGui::PushStyleColor(ImGuiCol_Text, ImGuiFullscreen::Theme().UIBackgroundTextColor);
		const bool visible = ImGuiFullscreen::BeginHorizontalMenu(name, position, size, count);
		if (visible)
			ImGuiFullscreen::TakeQueuedFocus();
		return visible;
	}

	void SetHints(std::initializer_list<ImGuiFullscreen::FooterHint> hints)
	{
		// The span only views the caller's braced list, which lives until the statement that calls
		// SetHints ends.
		ImGuiFullscreen::SetFooterHints(std::span(hints.begin(), hints.size()));
	}
} // namespace

void FullscreenUI::Internal::SetHeadingClockForTest(std::optional<std::time_t> time)
{
	s_headingClock = time;
}

std::string FullscreenUI::Internal::FormatHeadingTime(std::time_t time)
{
	std::string utf8;
	std::tm local{};
	// A time that cannot be converted gives an empty string; the heading then simply shows no
	// clock.
	if (!localtime_r(&time, &local))
		return utf8;
	std::array<wchar_t, 256> buffer{};
	// The wide version lets each character of the locale's format be appended as one code point:
	// "13:05:09" becomes eight of them. A result that does not fit the buffer gives length 0 and
	// so an empty string.
	const std::size_t length = std::wcsftime(buffer.data(), buffer.size(), L"%X", &local);
	for (std::size_t i = 0; i < length; i++)
		TextUtil::AppendCodePoint(utf8, static_cast<std::uint32_t>(buffer[i]));
	return utf8;
}

float FullscreenUI::Internal::LandingHeadingHeight()
{
	// The scaled parts are rounded up one by one. If they scale to 3 and 15 pixels, the height is
	// 3 + 2 * 15 = 33 plus the line height of the large font.
	return std::ceil(LayoutScaled(2.0f)) + 2.0f * std::ceil(LayoutScaled(kHeadingMarginY)) +
		   ImGuiFullscreen::SlotLineHeight(FontSlot::Large);
}

void FullscreenUI::DrawLandingHeading(ImVec2* menuPosition, ImVec2* menuSize)
{
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	// The menu gets what lies between heading and footer. On a 1280x720 display with a 60 pixel
	// heading and a 40 pixel footer it starts at (0, 60) and measures 1280x620. Both outputs are
	// set before the panel begins, so they are valid even if the panel is not drawn.
	const float height = Internal::LandingHeadingHeight();
	*menuPosition = ImVec2(0.0f, height);
	*menuSize = ImVec2(display.x, display.y - height - LayoutScaled(ImGuiFullscreen::FooterHeight));

	const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
	if (ImGuiFullscreen::BeginPanel(ImVec2(0.0f, 0.0f), ImVec2(display.x, height), "landing_heading",
			theme.UIPrimaryColor, 0.0f, ImVec2(0.0f, 0.0f)))
	{
		ImGuiFullscreen::PushFontSlot(FontSlot::Large);
		ImGui::PushStyleColor(ImGuiCol_Text, theme.UIPrimaryTextColor);
		ImDrawList* list = ImGui::GetWindowDrawList();

		const float marginX = LayoutScaled(kHeadingMarginX);
		const float marginY = LayoutScaled(kHeadingMarginY);
		const float icon = LayoutScaled(kHeadingIconSize);
		// Without the texture only the icon is left out; the product name keeps its place at 15 +
		// 26 + 15 = 56 layout units.
		if (GSTexture* texture = ImGuiFullscreen::LoadCachedTexture(kAppIcon))
		{
			const ImVec2 min(marginX, marginY);
			const ImVec2 max(LayoutScaled(kHeadingMarginX + kHeadingIconSize), LayoutScaled(kHeadingMarginY + kHeadingIconSize));
			list->AddImage(texture->HostHandle(), min, max);
		}
		DrawHeadingText(list, ImVec2(marginX + icon + marginX, marginY), kProductName);

		const std::string time = Internal::FormatHeadingTime(HeadingTime());
		// The right side is laid out from the edge inwards. With a width of 1280, a margin of 15
		// and a clock 100 wide, the clock starts at 1165; a user name 80 wide then starts at 1070,
		// and a 26 wide avatar at 1029, which leaves one margin between neighbours.
		const float timeX = display.x - marginX - TextWidth(time.c_str());
		DrawHeadingText(list, ImVec2(timeX, marginY), time.c_str());

		if (Achievements::HasClient())
		{
			// Held to the end of the block, because the name is a raw pointer that is measured and
			// drawn below and the avatar path must belong to the same user.
			const auto lock = Achievements::AcquireLock();
			if (const char* user = Achievements::LoggedInUserName())
			{
				const float nameX = timeX - marginX - TextWidth(user);
				DrawHeadingText(list, ImVec2(nameX, marginY), user);
				const std::string avatar = Achievements::UserAvatarPath();
				// The avatar is optional: with no path or no texture the name is drawn alone, in
				// the same position.
				if (!avatar.empty())
				{
					if (GSTexture* texture = ImGuiFullscreen::TextureForPath(avatar))
					{
						const ImVec2 min(nameX - icon - marginX, marginY);
						list->AddImage(texture->HostHandle(), min,
							ImVec2(min.x + icon, min.y + icon));
					}
				}
			}
		}

		ImGui::PopStyleColor();
		ImGuiFullscreen::PopFontSlot();
	}
	ImGuiFullscreen::EndPanel();
}

void FullscreenUI::DrawLandingScreen()
{
	// The count has to match the number of tiles drawn below.
	if (BeginMenu("landing_window", 4))
	{
		if (Tile("fullscreenui/media-cdrom.svg", "Game List",
				"Launch a game from images scanned from your game directories."))
			SwitchToGameList();
		if (Tile("fullscreenui/start-game.svg", "Start Game",
				"Launch a game from a file, disc, or starts the console without any disc inserted."))
			SwitchToMainWindow(MainWindowType::StartGame);
		if (Tile("fullscreenui/applications-system.svg", "Settings", "Changes settings for the application."))
			OpenGlobalSettings();
		// A back request does the same as the Exit tile: it opens the exit window and does not
		// quit by itself.
		if (Tile("fullscreenui/exit.svg", "Exit", "Return to desktop mode, or exit the application.") ||
			(BackRequestAllowed() && ImGuiFullscreen::IsBackRequested()))
			SwitchToMainWindow(MainWindowType::Exit);
	}
	// Outside the condition, since BeginMenu pushes the colour even for a menu that is not
	// visible.
	ImGui::PopStyleColor();

	// At most one shortcut acts per frame, with About tested first. They sit outside the visible
	// branch, so they do not depend on the menu being drawn.
	if (Pressed(GamepadKey::Back, Key::F1))
		State().aboutOpen = true;
	else if (Pressed(GamepadKey::FaceUp, Key::Space))
		SwitchToGameList();
	else if (Pressed(GamepadKey::FaceLeft, Key::F11))
		DoToggleFullscreen();
	ImGuiFullscreen::EndHorizontalMenu();

	// Chosen anew on each draw, so the footer follows the user from gamepad to keyboard and back.
	// Each hint must name the input handled above.
	if (ImGuiFullscreen::IsGamepadNavigation())
	{
		const ImGuiFullscreen::ButtonGlyphs& glyphs = ImGuiFullscreen::ButtonGlyphsForLayout();
		SetHints({{glyphs[LeftCentre], Tr("About")}, {glyphs[Navigate], Tr("Navigate")}, {NorthGlyph(glyphs), Tr("Game List")},
			{WestGlyph(glyphs), Tr("Toggle Fullscreen")}, {AcceptGlyph(glyphs), Tr("Select")},
			{CancelGlyph(glyphs), Tr("Exit")}});
	}
	else
	{
		SetHints({{kKeyF1, Tr("About")}, {kKeyF11, Tr("Toggle Fullscreen")}, {kKeyLeftRight, Tr("Navigate")},
			{kKeySpace, Tr("Game List")}, {kKeyEnter, Tr("Select")}, {kKeyEscape, Tr("Exit")}});
	}
}

void FullscreenUI::DrawStartScreen()
{
	if (BeginMenu("start_game_window", 4))
	{
		if (Tile("fullscreenui/start-file.svg", "Start File", "Launch a game by selecting a file/disc image."))
			DoStartFile();
		if (Tile("fullscreenui/drive-cdrom.svg", "Start Disc", "Start a game from a disc in your PC's DVD drive."))
			DoStartDisc();
		if (Tile("fullscreenui/start-bios.svg", "Start BIOS", "Start the console without any disc inserted."))
		{
			// The only tile here that clears the main window itself once its start function has
			// been called.
			DoStartBIOS();
			SetMainWindow(MainWindowType::None);
		}
		if (Tile("fullscreenui/back-icon.svg", "Back", "Return to the previous menu.") ||
			(BackRequestAllowed() && ImGuiFullscreen::IsBackRequested()))
			SwitchToMainWindow(MainWindowType::Landing);
	}
	ImGui::PopStyleColor();

	// F1 means something else here than on the landing, where it opens the about window.
	if (Pressed(GamepadKey::FaceLeft, Key::F1))
		OpenStateSelector(true);
	ImGuiFullscreen::EndHorizontalMenu();

	if (ImGuiFullscreen::IsGamepadNavigation())
	{
		const ImGuiFullscreen::ButtonGlyphs& glyphs = ImGuiFullscreen::ButtonGlyphsForLayout();
		SetHints({{glyphs[Navigate], Tr("Navigate")}, {WestGlyph(glyphs), Tr("Load Global State")},
			{AcceptGlyph(glyphs), Tr("Select")}, {CancelGlyph(glyphs), Tr("Back")}});
	}
	else
	{
		SetHints({{kKeyLeftRight, Tr("Navigate")}, {kKeyF1, Tr("Load Global State")}, {kKeyEnter, Tr("Select")},
			{kKeyEscape, Tr("Back")}});
	}
}

void FullscreenUI::DrawExitScreen()
{
	// Used for both the tile count and the third tile, so the two agree: three tiles normally, two
	// when there is no desktop to return to.
	const bool desktop = !Host::IsBigPictureOnly();
	if (BeginMenu("exit_window", desktop ? 3 : 2))
	{
		if (Tile("fullscreenui/back-icon.svg", "Back", "Return to the previous menu.") || ImGuiFullscreen::IsBackRequested())
			SwitchToMainWindow(MainWindowType::Landing);
		if (Tile("fullscreenui/exit.svg", "Exit OLVIX", "Completely exits the application, returning you to your desktop."))
			DoRequestExit();
		if (desktop &&
			Tile("fullscreenui/desktop-mode.svg", "Desktop Mode", "Exits Big Picture mode, returning to the desktop interface."))
			DoDesktopMode();
	}
	ImGuiFullscreen::EndHorizontalMenu();
	ImGui::PopStyleColor();

	if (ImGuiFullscreen::IsGamepadNavigation())
	{
		const ImGuiFullscreen::ButtonGlyphs& glyphs = ImGuiFullscreen::ButtonGlyphsForLayout();
		SetHints({{glyphs[Navigate], Tr("Navigate")}, {AcceptGlyph(glyphs), Tr("Select")}, {CancelGlyph(glyphs), Tr("Back")}});
	}
	else
	{
		SetHints({{kKeyLeftRight, Tr("Navigate")}, {kKeyEnter, Tr("Select")}, {kKeyEscape, Tr("Back")}});
	}
}

void FullscreenUI::OpenAboutWindow()
{
	State().aboutOpen = true;
}

void FullscreenUI::DrawAboutScreen()
{
	// Formatted once, with the translation active the first time the window shows.
	static const std::string version = fmt::format(fmt::runtime(Tr("Version: {}")), VersionText);

	FrontEndState& s = State();
	// The translated title is also the popup's ImGui id, so OpenPopup and BeginPopupModal must be
	// given the same string.
	const char* title = Tr("About OLVIX");
	ImGui::SetNextWindowSize(LayoutScaled(ImVec2(1000.0f, 600.0f)));
	// The pivot of (0.5, 0.5) puts the window's centre, not its corner, on the centre of the
	// display.
	ImGui::SetNextWindowPos(ImVec2(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
	// Requested on each draw, so setting aboutOpen is enough to bring the window up; whoever sets
	// it needs no ImGui popup call of its own.
	ImGui::OpenPopup(title);

	ImGuiFullscreen::PushFontSlot(FontSlot::Large);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScaled(8.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScaled(ImVec2(30.0f, 30.0f)));

	// EndPopup may be called only when this returns true, so it stays inside the block. The font
	// and style pushes above happen either way and are undone after it.
	if (ImGui::BeginPopupModal(title, &s.aboutOpen, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize))
	{
		const ImVec2 cursor = ImGui::GetCursorScreenPos();
		const float bannerHeight = LayoutScaled(76.0f);
		if (GSTexture* banner = s.bannerTexture.get())
		{
			const ImRect strip(cursor, ImVec2(cursor.x + ImGui::GetContentRegionAvail().x, cursor.y + bannerHeight));
			const ImRect fitted = ImGuiFullscreen::FitImageInRect(strip,
				ImVec2(static_cast<float>(banner->Width()), static_cast<float>(banner->Height())), false);
			AddImageToDrawList(ImGui::GetWindowDrawList(), banner, fitted.Min, fitted.Max);
		}
		// Drawing the banner into the draw list does not advance the layout, so the cursor is
		// moved past the strip by hand. The space is kept even without a banner.
		ImGui::SetCursorScreenPos(ImVec2(cursor.x, cursor.y + bannerHeight + LayoutScaled(2.0f)));

		const float versionWidth = ImGui::CalcTextSize(version.c_str()).x;
		// Centres the line by moving half the unused width: with 940 available and a text 300
		// wide, it shifts by 320.
		ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - versionWidth) * 0.5f);
		ImGui::TextUnformatted(version.c_str());
		ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScaled(12.0f));

		// The translation is passed as an argument, not as the format, so a percent sign in it is
		// printed as it is.
		ImGui::TextWrapped("%s",
			Tr("OLVIX is a free and open-source PlayStation 2 (PS2) emulator. Its purpose is to emulate the PS2's hardware, "
			   "using a combination of MIPS CPU Interpreters, Recompilers and a Virtual Machine which manages hardware "
			   "states and PS2 system memory. This allows you to play PS2 games on your PC, with many additional features "
			   "and benefits."));
		ImGui::NewLine();
		ImGui::TextWrapped("%s",
			Tr("PlayStation 2 and PS2 are registered trademarks of Sony Interactive Entertainment. This application is not "
			   "affiliated in any way with Sony Interactive Entertainment."));

		ImGuiFullscreen::BeginButtonList(0, 0.0f, 15.0f, 10.0f, 50.0f);
		const auto row = [](const char* icon, const char* label) {
			// The temporary string from IconTitle lives until the whole return expression is done,
			// so its c_str() stays valid during the call.
			return ImGuiFullscreen::RowButtonTitleOnly(Internal::IconTitle(icon, label).c_str(), false, true, 26.0f,
				FontSlot::Large);
		};
		if (row("\uF0AC", "Website"))
			ExitFullscreenAndOpenURL(kUrlWebsite);
		if (row("\uF756", "Support Forums"))
			ExitFullscreenAndOpenURL(kUrlForums);
		if (row("\uF188", "GitHub Repository"))
			ExitFullscreenAndOpenURL(kUrlRepository);
		if (row("\uF1EA", "License"))
			ExitFullscreenAndOpenURL(kUrlLicence);
		// Back is read without BackRequestAllowed, which refuses while this window is open.
		if (row("\uF2D3", "Close") || ImGuiFullscreen::IsBackRequested())
		{
			// Both steps are needed: the first closes ImGui's popup, the second clears the front
			// end's flag. With the flag left set, the next draw would open the popup again.
			ImGui::CloseCurrentPopup();
			s.aboutOpen = false;
		}
		else
		{
			ShowNavigationFooter(true);
		}
		ImGuiFullscreen::EndButtonList();
		ImGui::EndPopup();
	}

	ImGui::PopStyleVar(2);
	ImGuiFullscreen::PopFontSlot();
}
