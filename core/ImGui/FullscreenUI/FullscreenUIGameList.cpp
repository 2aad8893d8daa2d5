// The game list window (main window 4): the title bar and its keys, the grid of covers, the list
// of rows with the information panel, and the launch options of an entry.

#include "core/ImGui/FullscreenUI/FullscreenUIGameList.h"

#include "common/Path.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/GameList/GameList.h"
#include "core/Host.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenInternal.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/FullscreenUI/FullscreenUISaveStates.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

using ImGuiFullscreen::FontSlot;
using ImGuiFullscreen::LayoutScaled;

namespace
{
	constexpr float kTopBarItemHeight = 26.0f;
	constexpr float kTopBarViewButtonWidth = 25.0f;
	constexpr float kRefreshToastSeconds = 4.0f;
	constexpr float kRowHoverAlpha = 0.7f;
	// Passed as a negative offset, which counts from the right edge: the list ends where the
	// information column begins, so both must use the same value.
	constexpr float kRightColumnWidth = 530.0f;
	constexpr float kListCoverWidth = 34.0f;
	constexpr float kListTextIndent = 15.0f;
	constexpr float kInfoWrapWidth = 490.0f;
	constexpr float kInfoCoverWidth = 275.0f;
	constexpr float kInfoCoverMaxHeight = 400.0f;
	constexpr ImU32 kBadgeShadow = IM_COL32(0, 0, 0, 200);
	constexpr ImU32 kStarColour = IM_COL32(255, 196, 0, 255);
	constexpr ImU32 kCogColour = IM_COL32(87, 181, 255, 255);
	constexpr const char* kStar = "\u2605";
	constexpr const char* kCog = "\uF013";
	constexpr const char* kEllipsis = "\u2026";

	// Slots of ImGuiFullscreen::ButtonGlyphs.
	enum GlyphSlot : std::size_t
	{
		South = 0,
		East = 1,
		West = 2,
		North = 3,
		Navigate = 4,
		LeftCentre = 7,
		RightCentre = 8,
	};

	std::string_view Tr(std::string_view message)
	{
		return Host::TranslatedView("FullscreenUI", message);
	}

	// Translates the text itself, so callers pass the English message and not one that has already
	// been through Tr.
	std::string IconText(const char* icon, std::string_view text)
	{
		return fmt::format("{} {}", icon, Tr(text));
	}

	// Any state other than Shutdown counts, so the window keeps its see-through look and its
	// covering layer for a machine that exists without running.
	bool VMExists()
	{
		return VMManager::CurrentState() != VMState::Shutdown;
	}

	// The state keeps the view as an integer. The window compares it with List alone, so any other
	// value is drawn as the grid.
	FullscreenUI::GameListView CurrentView()
	{
		return static_cast<FullscreenUI::GameListView>(FullscreenUI::State().gameListView);
	}

	void SetView(FullscreenUI::GameListView view)
	{
		FullscreenUI::State().gameListView = static_cast<std::int32_t>(view);
	}

	// The back request goes to the landing window only while nothing else takes it.
	void HandleBackRequest()
	{
		const FullscreenUI::FrontEndState& state = FullscreenUI::State();
		// Each of these layers lies over the list and has its own use for Back; the cover
		// downloader, for one, reads the same request to close itself. Without this test one press
		// would close the layer and leave the game list as well.
		if (state.selectorOpen || state.aboutOpen || state.coverDownloaderOpen || state.achievementsLoginOpen ||
			state.bindingCaptureKind != 0 || ImGuiFullscreen::IsChoiceDialogOpen() ||
			ImGuiFullscreen::IsFileSelectorOpen())
			return;
		if (ImGuiFullscreen::IsBackRequested())
			FullscreenUI::SwitchToMainWindow(FullscreenUI::MainWindowType::Landing);
	}

	// A press offers the resume prompt first, else boots the game.
	void StartEntry(const GameListEntry* entry)
	{
		if (!FullscreenUI::OpenResumePromptForGame(entry))
			FullscreenUI::DoStartPath(entry->path);
	}

	// Says only that the input was given, not for which game, so callers combine it with the hover
	// state of an entry. Key repeat is off, so holding the key does not open the dialog again and
	// again.
	bool OptionsRequested()
	{
		return ImGui::IsMouseClicked(ImGuiMouseButton_Right) ||
			   ImGuiCompat::IsKeyPressed(ImGuiCompat::GamepadKey::FaceLeft, false) ||
			   ImGuiCompat::IsKeyPressed(ImGuiCompat::Key::F3, false);
	}

	// A badge glyph with its shadow one unit right and down.
	void DrawBadge(ImDrawList* list, const ImVec2& position, float size, ImU32 colour, const char* glyph)
	{
		ImFont* font = ImGuiFullscreen::SlotFont(FontSlot::Medium);
		const float shadow = LayoutScaled(1.0f);
		// The shadow goes first because later draw commands cover earlier ones.
		list->AddText(font, size, ImVec2(position.x + shadow, position.y + shadow), kBadgeShadow, glyph);
		list->AddText(font, size, position, colour, glyph);
	}

	void DrawTitleBar(const ImVec2& size)
	{
		const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
		ImVec4 background = theme.UIPrimaryColor;
		// Scales the theme's own alpha instead of replacing it: a fully opaque colour becomes 0.9
		// while a machine exists, and a translucent one stays proportionally so.
		background.w *= VMExists() ? 0.9f : 1.0f;
		if (ImGuiFullscreen::BeginPanel(ImVec2(0.0f, 0.0f), size, "gamelist_view", background, 0.0f, ImVec2(0.0f, 0.0f)))
		{
			ImGuiFullscreen::BeginTopBar(ImGuiFullscreen::MenuItemPaddingX, ImGuiFullscreen::MenuItemPaddingY);
			if (ImGuiFullscreen::TopBarButton("\u23CC", true, true, -1.0f, kTopBarItemHeight, FontSlot::Large))
				FullscreenUI::SwitchToMainWindow(FullscreenUI::MainWindowType::Landing);

			// Read once, so the title and both view buttons show the same view during this frame
			// even if one of the buttons changes it.
			const bool grid = CurrentView() == FullscreenUI::GameListView::Grid;
			ImGuiFullscreen::TopBarTitle(std::string(Tr(grid ? "Game Grid" : "Game List")).c_str(), kTopBarItemHeight,
				FontSlot::Large);

			// The count and the width must match the two buttons that follow, as the space is set
			// aside before they are drawn.
			ImGuiFullscreen::RightAlignTopBarItems(2, kTopBarViewButtonWidth);
			if (ImGuiFullscreen::TopBarButton("\uF84C", grid, true, kTopBarViewButtonWidth, kTopBarItemHeight, FontSlot::Large))
				SetView(FullscreenUI::GameListView::Grid);
			if (ImGuiFullscreen::TopBarButton("\uF03A", !grid, true, kTopBarViewButtonWidth, kTopBarItemHeight, FontSlot::Large))
				SetView(FullscreenUI::GameListView::List);
			ImGuiFullscreen::EndTopBar();
		}
		// Called whether or not the panel began, as in the other drawing functions here.
		ImGuiFullscreen::EndPanel();
	}

	// Runs between the title bar and the view, so a change of view is drawn in the same frame. The
	// chain of else branches lets one frame carry out one action, with the view toggle first. The
	// launch options key is missing here because it needs an entry and is tested by the views
	// themselves.
	void HandleKeys()
	{
		using ImGuiCompat::GamepadKey;
		using ImGuiCompat::Key;
		using ImGuiCompat::IsKeyPressed;
		if (IsKeyPressed(GamepadKey::FaceUp, false) || IsKeyPressed(Key::F1, false))
		{
			SetView(CurrentView() == FullscreenUI::GameListView::Grid ? FullscreenUI::GameListView::List :
																		 FullscreenUI::GameListView::Grid);
		}
		else if (IsKeyPressed(GamepadKey::Start, false) || IsKeyPressed(Key::F2, true))
		{
			FullscreenUI::SwitchToMainWindow(FullscreenUI::MainWindowType::GameListSettings);
		}
		else if (IsKeyPressed(GamepadKey::Back, false) || IsKeyPressed(Key::F4, false))
		{
			FullscreenUI::OpenCoverDownloader();
		}
		else if (IsKeyPressed(GamepadKey::L2, false) || IsKeyPressed(Key::F5, false))
		{
			ImGuiFullscreen::ShowBriefMessage({}, std::string(Tr("Scanning for new games...")), kRefreshToastSeconds);
			Host::RequestGameListRefresh(false);
		}
	}

	// Lies over the view while a machine exists and takes the pointer.
	void DrawCoveringWindow()
	{
		const ImVec2 display = ImGui::GetIO().DisplaySize;
		ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
		ImGui::SetNextWindowSize(display);
		// Replaces the alpha of the white background pushed below, so the view behind it shows
		// through, lightened by a quarter.
		ImGui::SetNextWindowBgAlpha(0.25f);
		ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
		ImGui::Begin("##dummy", nullptr,
			ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
				ImGuiWindowFlags_NoCollapse);
		// ImGui wants End after each Begin, whatever Begin returned, so the result is not tested.
		ImGui::End();
		ImGui::PopStyleColor(1);
	}

	// Chooses the hints by the input device last used for navigation. They are only text: a key
	// changed in HandleKeys or OptionsRequested has to be changed here too.
	void SetFooter()
	{
		if (!ImGuiFullscreen::IsGamepadNavigation())
		{
			// The five hints from Change View to Refresh List stand in the order of the keys F1 to
			// F5.
			const std::array hints = {
				ImGuiFullscreen::FooterHint{"\u23F5\u23F7\u23F4\u23F6", Tr("Select Game")},
				ImGuiFullscreen::FooterHint{"\u2460", Tr("Change View")},
				ImGuiFullscreen::FooterHint{"\u2461", Tr("Settings")},
				ImGuiFullscreen::FooterHint{"\u2462", Tr("Launch Options")},
				ImGuiFullscreen::FooterHint{"\u2463", Tr("Cover Downloader")},
				ImGuiFullscreen::FooterHint{"\u2464", Tr("Refresh List")},
				ImGuiFullscreen::FooterHint{"\u242E", Tr("Start Game")},
				ImGuiFullscreen::FooterHint{"\u242F", Tr("Back")},
			};
			ImGuiFullscreen::SetFooterHints(hints);
			return;
		}
		const ImGuiFullscreen::ButtonGlyphs& glyphs = ImGuiFullscreen::ButtonGlyphsForLayout();
		// The display's layer may trade the north and west face buttons, ImGui the accept and cancel ones.
		const bool swapNorthWest = ImGuiManager::ButtonGlyphStyle() == 1;
		// When accept and cancel trade places, Start Game takes the east glyph and Back the south
		// one, so the footer shows the buttons that ImGui really reacts to.
		const bool swapAccept = ImGuiCompat::SwapGamepadAcceptCancel();
		const std::array hints = {
			ImGuiFullscreen::FooterHint{glyphs[Navigate], Tr("Select Game")},
			ImGuiFullscreen::FooterHint{glyphs[LeftCentre], Tr("Cover Downloader")},
			ImGuiFullscreen::FooterHint{glyphs[RightCentre], Tr("Settings")},
			ImGuiFullscreen::FooterHint{"\u21B2", Tr("Refresh List")},
			ImGuiFullscreen::FooterHint{glyphs[swapNorthWest ? West : North], Tr("Change View")},
			ImGuiFullscreen::FooterHint{glyphs[swapNorthWest ? North : West], Tr("Launch Options")},
			ImGuiFullscreen::FooterHint{glyphs[swapAccept ? East : South], Tr("Start Game")},
			ImGuiFullscreen::FooterHint{glyphs[swapAccept ? South : East], Tr("Back")},
		};
		ImGuiFullscreen::SetFooterHints(hints);
	}

	// The reset confirmation of the launch options, from the copies the dialog kept.
	void ConfirmPlayTimeReset(const std::string& title, const std::string& serial, std::uint64_t seconds)
	{
		ImGuiFullscreen::ShowConfirmDialog(IconText("\uF2F2", "Confirm Reset"),
			FullscreenUI::PlayTimeResetMessage(title, serial, seconds),
			[serial](bool confirmed) {
				if (confirmed)
					GameList::ForgetPlayedTime(serial);
			},
			false, "\uF00C Yes", "\uF00D No");
	}

	// The information panel's lines for the selected entry.
	void DrawEntryDetails(const GameListEntry* entry, float width, const std::string& fileLine)
	{
		ImGuiFullscreen::PushFontSlot(FontSlot::Medium);
		const float serialWidth = ImGui::CalcTextSize(entry->serial.c_str()).x;
		// Centres the serial by its measured width: 100 wide in a column of 530, it starts at 215.
		ImGui::SetCursorPosX((width - serialWidth) * 0.5f);
		ImGui::TextUnformatted(entry->serial.c_str());
		ImGui::Dummy(ImVec2(0.0f, LayoutScaled(12.0f)));

		ImGui::TextWrapped("%s", fileLine.c_str());
		// Padded to eight upper case digits, so 0x1234AB is shown as 001234AB.
		ImGui::TextUnformatted(fmt::format(fmt::runtime(Tr("CRC: {:08X}")), entry->crc).c_str());

		ImGui::TextUnformatted(std::string(Tr("Region: ")).c_str());
		ImGui::SameLine();
		const std::string flag = fmt::format("icons/flags/{}.svg", GameList::RegionFlagCode(entry->region));
		const ImVec2 flagSize = LayoutScaled(ImVec2(23.0f, 16.0f));
		// The icon is requested at its scaled size, so the SVG is rendered for the pixels it will
		// fill.
		FullscreenUI::DrawImage(ImGuiFullscreen::SvgTextureForSize(flag, flagSize, 0), flagSize);
		ImGui::SameLine();
		ImGui::Text(" (%s)", GameList::RegionDisplayName(entry->region, true));

		ImGui::TextUnformatted(std::string(Tr("Compatibility: ")).c_str());
		ImGui::SameLine();
		const auto rating = static_cast<std::uint32_t>(entry->compatibility_rating);
		// A rating of zero has no star image and shows only its name.
		if (rating != 0)
		{
			const auto& stars = FullscreenUI::State().starTextures;
			// The images start at rating 1, so rating 1 uses index 0. The bound keeps a rating
			// beyond the loaded images from reading past the end.
			if (rating - 1 < stars.size())
				FullscreenUI::DrawImage(stars[rating - 1].get(), LayoutScaled(ImVec2(64.0f, 16.0f)));
			ImGui::SameLine();
		}
		ImGui::Text(" (%s)", GameList::CompatibilityName(entry->compatibility_rating, true));

		ImGui::TextUnformatted(fmt::format(fmt::runtime(Tr("Time Played: {}")),
			GameList::PlayedTimeText(entry->total_played_time, false)).c_str());
		ImGui::TextUnformatted(
			fmt::format(fmt::runtime(Tr("Last Played: {}")), GameList::LastPlayedText(entry->last_played_time)).c_str());
		// The divisor is 1024 times 1024, so 734003200 bytes are shown as 700.00 MB.
		ImGui::TextUnformatted(fmt::format(fmt::runtime(Tr("Size: {:.2f} MB")),
			static_cast<float>(entry->total_size) / 1048576.0f).c_str());
		ImGuiFullscreen::PopFontSlot();
	}

	// Fills the right column for the hovered entry, or with a disc image and a "No Game Selected"
	// heading when there is none. The heading and the file line are measured before anything is
	// drawn, because the cover stands above them and may only take the height that they leave.
	void DrawInformationPanel(const GameListEntry* selected)
	{
		const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
		if (!ImGuiFullscreen::BeginColumn(-kRightColumnWidth, 0.0f, "game_list_info", theme.UIPrimaryDarkColor))
		{
			ImGuiFullscreen::EndColumn();
			return;
		}
		const float width = ImGui::GetContentRegionAvail().x;
		ImFont* large = ImGuiFullscreen::SlotFont(FontSlot::Large);
		const float largeSize = ImGuiFullscreen::SlotSize(FontSlot::Large);
		ImFont* medium = ImGuiFullscreen::SlotFont(FontSlot::Medium);
		const float mediumSize = ImGuiFullscreen::SlotSize(FontSlot::Medium);

		const std::string_view title = selected ? std::string_view(FullscreenUI::DisplayTitle(*selected)) :
												  Tr("No Game Selected");
		const std::string_view fitted = FullscreenUI::FitTextToWidth(large, largeSize, title, width);
		std::string heading(fitted);
		// A result shorter than the title means that it was cut, which the ellipsis shows.
		if (fitted.size() < title.size())
			heading += kEllipsis;
		const float headingWidth = large->CalcTextSizeA(largeSize, FLT_MAX, 0.0f, heading.c_str()).x;
		// Measures the heading as it will be wrapped below, from its centred start to the wrap
		// position. At scale 1 in a width of 530, a heading 430 wide starts at 50 and has 440
		// left, so it stays on one line; one 520 wide starts at 5, has 485 left and wraps. The
		// lower limit of 1 matters because ImGui takes a wrap width of zero as no wrapping.
		const float headingHeight = large->CalcTextSizeA(largeSize, FLT_MAX,
			std::max(1.0f, LayoutScaled(kInfoWrapWidth) - (width - headingWidth) * 0.5f), heading.c_str()).y;
		const std::string fileLine = fmt::format(fmt::runtime(Tr("File: {}")),
			selected ? Path::FileNameOf(selected->path) : std::string_view());
		// The file line starts at the indent of 50 units and wraps at 490, which leaves 440 for
		// it.
		const float fileHeight = medium->CalcTextSizeA(mediumSize, FLT_MAX,
			std::max(1.0f, LayoutScaled(kInfoWrapWidth) - LayoutScaled(50.0f)), fileLine.c_str()).y;

		const ImGuiStyle& style = ImGui::GetStyle();
		const float mediumLine = ImGuiFullscreen::SlotLineHeight(FontSlot::Medium);
		const float innerHeight = std::floor(ImGui::GetWindowHeight() - 2.0f * style.WindowPadding.y);
		// The cover gets what remains after the texts, the gaps and the margins. At scale 1, with
		// an inner height of 600, a heading of 30, a file line of 40 and medium lines of 20, that
		// is 600 - 30 - 40 - 140 - 24 - 72 - 40 = 254. An inner height of 900 would give 554 and
		// is held to 400. In a very low window the result is zero, not negative, and the text
		// keeps its place.
		const float coverHeight = std::clamp(innerHeight - headingHeight - fileHeight - 7.0f * mediumLine -
												 2.0f * LayoutScaled(12.0f) - 9.0f * LayoutScaled(8.0f) -
												 2.0f * LayoutScaled(20.0f),
			0.0f, LayoutScaled(kInfoCoverMaxHeight));

		const ImVec2 coverBox(LayoutScaled(kInfoCoverWidth), coverHeight);
		// The left offset nearly centres the cover box: 530 less 275 leaves 255, about 128 on each
		// side.
		ImGui::SetCursorPos(LayoutScaled(ImVec2(128.0f, 20.0f)));
		if (selected)
		{
			FullscreenUI::DrawCoverItem(selected, coverBox);
		}
		else
		{
			const ImVec2 start = ImGui::GetCursorPos();
			const float side = std::min(coverBox.x, coverBox.y);
			// With no height left for a cover there is nothing to render, and no texture of size
			// zero is requested.
			if (side > 0.0f)
			{
				// The icon is square, so it is centred in the taller box: in one of 275 by 400 it
				// is 275 on each side and sits 62.5 down.
				ImGui::SetCursorPos(ImVec2(start.x + (coverBox.x - side) * 0.5f, start.y + (coverBox.y - side) * 0.5f));
				FullscreenUI::DrawImage(ImGuiFullscreen::SvgTextureForSize("fullscreenui/media-cdrom.svg",
											ImVec2(side, side), 1),
					ImVec2(side, side), theme.UIBackgroundTextColor);
			}
			ImGui::SetCursorPos(start);
			// Claims the whole cover box in the layout instead of just the square that was drawn.
			ImGui::ItemSize(coverBox);
		}

		ImGuiFullscreen::PushPrimaryColors();
		// Twenty units above the cover and twenty below it, the two margins taken off in the
		// height calculation.
		ImGui::SetCursorPos(ImVec2(LayoutScaled(50.0f), 2.0f * LayoutScaled(20.0f) + coverHeight));
		// Every line starts at the text's left edge, 50 units in.
		ImGui::Indent(LayoutScaled(50.0f));
		// The vertical gap of 8 units is the one that the cover's height calculation multiplies by
		// nine; change both together.
		ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, LayoutScaled(8.0f)));
		ImGui::PushTextWrapPos(LayoutScaled(kInfoWrapWidth));
		ImGuiFullscreen::PushFontSlot(FontSlot::Large);
		// Overrides the indent for this line alone, so the heading is centred in the column.
		ImGui::SetCursorPosX((width - headingWidth) * 0.5f);
		ImGui::TextWrapped("%s", heading.c_str());
		ImGuiFullscreen::PopFontSlot();
		if (selected)
			DrawEntryDetails(selected, width, fileLine);
		ImGui::PopTextWrapPos();
		ImGui::PopStyleVar(1);
		ImGui::Unindent(LayoutScaled(50.0f));
		ImGuiFullscreen::PopPrimaryColors();
		ImGuiFullscreen::EndColumn();
	}
} // namespace

// Builds the question from plain values instead of an entry, so it can be asked after the list's
// lock is gone. An empty title or serial is replaced by a translated placeholder, which keeps the
// sentence readable.
std::string FullscreenUI::PlayTimeResetMessage(const std::string& title, const std::string& serial, std::uint64_t seconds)
{
	return fmt::format(fmt::runtime(Tr("Are you sure you want to reset the play time for '{}' ({})?\n\n"
									   "Your current play time is {}.\n\nThis action cannot be undone.")),
		title.empty() ? Tr("empty title") : std::string_view(title), serial.empty() ? Tr("no serial") : std::string_view(serial),
		GameList::PlayedTimeText(seconds, true));
}

// Joins serial, region and file name, leaving out the serial with its dash when it is empty. With
// serial S, region R and the path /games/a.iso the result is "S - R - a.iso", or "R - a.iso"
// without a serial.
std::string FullscreenUI::GameListRowSummary(const GameListEntry& entry)
{
	const std::string_view region = GameList::RegionDisplayName(entry.region, true);
	std::string summary = entry.serial.empty() ? fmt::format("{} - ", region) : fmt::format("{} - {} - ", entry.serial, region);
	summary += Path::FileNameOf(entry.path);
	return summary;
}

void FullscreenUI::DrawGameListWindow()
{
	// Held for the whole frame, because the views work with raw pointers to entries, which must
	// stay valid until the last row and the information panel are drawn.
	auto lock = GameList::AcquireLock();
	// Comes before the views, which walk the sorted list and expect its pointers to belong to the
	// current entries.
	UpdateSortedGameList();

	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const ImVec2 titleBarSize(display.x, ImGuiFullscreen::SlotLineHeight(FontSlot::Large) + LayoutScaled(20.0f) +
											  LayoutScaled(2.0f));
	DrawTitleBar(titleBarSize);
	HandleKeys();

	if (CurrentView() == GameListView::List)
		DrawGameListView(titleBarSize);
	else
		DrawGameGridView(titleBarSize);

	// Begun after the view, so that it can lie above it.
	if (VMExists())
		DrawCoveringWindow();

	SetFooter();
}

// Lays out the covers by hand instead of through a row widget: each cell gets its own id, box and
// button behaviour. The number of columns follows from the width, and what is left over is split
// between both sides. A press starts the game, and the options input opens the launch options of
// the hovered cell.
void FullscreenUI::DrawGameGridView(const ImVec2& titleBarSize)
{
	const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	if (!ImGuiFullscreen::BeginPanel(ImVec2(0.0f, titleBarSize.y),
			ImVec2(display.x, display.y - titleBarSize.y - LayoutScaled(ImGuiFullscreen::FooterHeight)), "game_grid",
			theme.UIBackgroundColor, 0.0f, ImVec2(0.0f, 0.0f)))
	{
		ImGuiFullscreen::EndPanel();
		return;
	}

	HandleBackRequest();
	ImGuiFullscreen::TakeQueuedFocus();
	ImGuiFullscreen::BeginButtonList(0, 0.0f, ImGuiFullscreen::MenuItemPaddingX, ImGuiFullscreen::MenuItemPaddingY,
		ImGuiFullscreen::MenuItemHeight);

	const ImGuiStyle& style = ImGui::GetStyle();
	const float titleSpacing = LayoutScaled(10.0f);
	const float itemSpacing = LayoutScaled(20.0f);
	// A cell includes the gap to its neighbour, so of 256 units the item takes 236 and the cover
	// that much less the frame's padding.
	const float cellWidth = LayoutScaled(256.0f);
	const float itemWidth = cellWidth - itemSpacing;
	const float imageWidth = itemWidth - 2.0f * style.FramePadding.x;
	const float imageHeight = imageWidth * 1.33f;
	// The title's line is counted even when titles are hidden, so the switch does not change the
	// height of the rows.
	const ImVec2 itemSize(itemWidth, 2.0f * style.FramePadding.y + imageHeight + titleSpacing +
										 ImGuiFullscreen::SlotLineHeight(FontSlot::Medium));
	const float available = ImGui::GetContentRegionAvail().x;
	// At scale 1 a width of 1920 holds 7.5 cells, thus 7 columns, and the remaining 128 give a
	// start offset of 64. At least one column is kept, since with zero the test for a full row
	// would not hold again and the covers would run on in a single line.
	const std::uint32_t columns = std::max(1u, static_cast<std::uint32_t>(std::floor(available / cellWidth)));
	const float startOffset = (available - static_cast<float>(columns) * cellWidth) * 0.5f;
	// Twelve percent of the cover's width within limits: a cover 216 wide gets a badge of about 26
	// at scale 1.
	const float badgeSize = std::clamp(0.12f * imageWidth, LayoutScaled(18.0f), LayoutScaled(42.0f));
	const float badgeInset = LayoutScaled(6.0f);
	const bool showTitles = Host::ReadBaseBool("UI", "FullscreenUIShowGameGridTitles", true);
	ImFont* medium = ImGuiFullscreen::SlotFont(FontSlot::Medium);
	const float mediumSize = ImGuiFullscreen::SlotSize(FontSlot::Medium);

	ImGuiWindow* window = ImGui::GetCurrentWindow();
	ImDrawList* list = ImGui::GetWindowDrawList();
	// Starts as a full row, so the first entry opens a new one without a special case.
	std::uint32_t column = columns;
	for (const GameListEntry* entry : SortedGameList())
	{
		if (window->SkipItems)
			break;
		if (column == columns)
		{
			ImGui::SetCursorPosX(startOffset);
			ImGui::SetCursorPosY(ImGui::GetCursorPosY() + itemSpacing);
			column = 1;
		}
		else
		{
			// The column counter is the number of cells already in this row. With a start offset
			// of 64 at scale 1, the second cell is placed at 1 * 256 + 64 = 320.
			ImGui::SameLine(static_cast<float>(column) * (itemWidth + itemSpacing) + startOffset);
			column++;
		}

		// The id comes from the path and not from the position, so a game keeps its focus when the
		// order of the list changes.
		const ImGuiID id = window->GetID(entry->path.c_str(), entry->path.c_str() + entry->path.size());
		const ImVec2 position = window->DC.CursorPos;
		const ImRect bb(position, ImVec2(position.x + itemSize.x, position.y + itemSize.y));
		// The space is claimed before the visibility test, so cells scrolled out of sight still
		// count towards the rows and the scroll height; only their drawing and input are skipped.
		ImGui::ItemSize(itemSize);
		if (!ImGui::ItemAdd(bb, id))
			continue;

		bool hovered = false;
		bool held = false;
		const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, 0);
		if (hovered)
			ImGuiFullscreen::Internal::DrawHoverFrame(bb, held, kRowHoverAlpha);

		const ImRect inner(ImVec2(bb.Min.x + style.FramePadding.x, bb.Min.y + style.FramePadding.y),
			ImVec2(bb.Max.x - style.FramePadding.x, bb.Max.y - style.FramePadding.y));
		// Drawn after the hover frame, so the highlight stays behind the cover, and before the
		// badges, which lie on top of it.
		DrawCoverInRect(entry, list, inner.Min, ImVec2(inner.Min.x + imageWidth, inner.Min.y + imageHeight));
		if (entry->is_favourite)
		{
			DrawBadge(list, ImVec2(inner.Min.x + imageWidth - badgeSize - badgeInset, inner.Min.y + badgeInset), badgeSize,
				kStarColour, kStar);
		}
		// The cog takes the left corner and the star the right one, so an entry can show both.
		if (entry->has_game_settings)
			DrawBadge(list, ImVec2(inner.Min.x + badgeInset, inner.Min.y + badgeInset), badgeSize, kCogColour, kCog);

		// Stays empty when titles are off, and the widget observer then gets an empty text.
		std::string text;
		if (showTitles)
		{
			const std::string& title = DisplayTitle(*entry);
			const std::string_view fitted = FitTextToWidth(medium, mediumSize, title, inner.GetWidth());
			text = fitted;
			if (fitted.size() < title.size())
				text += kEllipsis;
			ImGuiFullscreen::PushFontSlot(FontSlot::Medium);
			const ImVec2 textSize = ImGui::CalcTextSize(text.c_str(), nullptr, true);
			ImGuiFullscreen::DrawShadowedTextInRect(ImVec2(inner.Min.x, inner.Min.y + imageHeight + titleSpacing), inner.Max,
				text.c_str(), text.c_str() + text.size(), &textSize, ImVec2(0.5f, 0.0f), &inner);
			ImGuiFullscreen::PopFontSlot();
		}
		if (ImGuiFullscreen::HasWidgetObserver())
		{
			ImGuiFullscreen::ReportWidget({ImGuiFullscreen::WidgetKind::RowFrame, entry->path, id, bb, true, true, hovered,
				pressed, {}, text, window->Name, 0.0f});
		}

		if (pressed)
			StartEntry(entry);
		else if (hovered && OptionsRequested())
			HandleGameListOptions(entry);
	}

	ImGuiFullscreen::EndButtonList();
	ImGuiFullscreen::EndPanel();
}

// Draws the rows on the left and the details of the hovered row on the right. The rows come first,
// because it is their loop that finds the entry for the information panel. Both ways out close the
// columns window and take back the pushed colour.
void FullscreenUI::DrawGameListView(const ImVec2& titleBarSize)
{
	const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
	ImGui::PushStyleColor(ImGuiCol_WindowBg, theme.UIBackgroundColor);
	if (!ImGuiFullscreen::BeginColumnsWindow(nullptr, titleBarSize.y, true, true))
	{
		ImGuiFullscreen::EndColumnsWindow();
		ImGui::PopStyleColor(1);
		return;
	}
	HandleBackRequest();

	// Found anew in each frame, so the panel falls back to its empty form when no visible row is
	// hovered.
	const GameListEntry* selected = nullptr;
	if (ImGuiFullscreen::BeginColumn(0.0f, -kRightColumnWidth, "game_list_entries", theme.UIBackgroundColor))
	{
		const float scale = ImGuiFullscreen::LayoutScale();
		const float largeLine = ImGuiFullscreen::SlotLineHeight(FontSlot::Large);
		const float mediumLine = ImGuiFullscreen::SlotLineHeight(FontSlot::Medium);
		// Text heights are in pixels, while the row height is in layout units, hence the division.
		// At scale 1.5, lines of 37.5 and 24 with a gap of 6 make 67.5 pixels, or 45 units.
		// Rounding up keeps both lines inside the row, and the menu's height is the minimum.
		const float rowHeight = std::max(std::ceil((largeLine + LayoutScaled(4.0f) + mediumLine) / scale),
			ImGuiFullscreen::MenuItemHeight);
		const float iconSize = 0.75f * largeLine;
		const float iconSpacing = LayoutScaled(8.0f);
		ImFont* large = ImGuiFullscreen::SlotFont(FontSlot::Large);

		ImGuiFullscreen::TakeQueuedFocus();
		ImGuiFullscreen::BeginButtonList(0, 0.0f, ImGuiFullscreen::MenuItemPaddingX, ImGuiFullscreen::MenuItemPaddingY,
			ImGuiFullscreen::MenuItemHeight);
		ImDrawList* list = ImGui::GetWindowDrawList();
		for (const GameListEntry* entry : SortedGameList())
		{
			bool visible = false;
			bool hovered = false;
			ImVec2 min, max;
			const bool pressed = ImGuiFullscreen::ButtonRowFrameAt(entry->path.c_str(), true, rowHeight, &visible, &hovered,
				&min, &max, 0, kRowHoverAlpha);
			// The row has already taken its place in the list, so leaving here only saves the
			// drawing of what cannot be seen.
			if (!visible)
				continue;

			const std::string summary = GameListRowSummary(*entry);

			DrawCoverInRect(entry, list, min, ImVec2(min.x + LayoutScaled(kListCoverWidth), min.y + LayoutScaled(50.0f)));

			const float textX = min.x + LayoutScaled(kListCoverWidth) + LayoutScaled(kListTextIndent);
			ImRect titleRect(ImVec2(textX, min.y), ImVec2(max.x, min.y + largeLine + LayoutScaled(4.0f)));
			const ImRect summaryRect(ImVec2(textX, titleRect.Max.y), max);
			if (entry->is_favourite || entry->has_game_settings)
				titleRect.Max.x -= 2.0f * iconSize + 3.0f * iconSpacing;

			const std::string& title = DisplayTitle(*entry);
			ImGuiFullscreen::PushFontSlot(FontSlot::Large);
			// Clips a long title at the edge of its rectangle, without the ellipsis that the grid
			// adds.
			ImGui::RenderTextClipped(titleRect.Min, titleRect.Max, title.c_str(), title.c_str() + title.size(), nullptr,
				ImVec2(0.0f, 0.0f), &titleRect);
			ImGuiFullscreen::PopFontSlot();

			const float iconY = min.y + (largeLine - iconSize) * 0.5f;
			if (entry->is_favourite)
			{
				ImVec2 at(max.x - iconSize - iconSpacing, iconY);
				list->AddText(large, iconSize, ImVec2(at.x + LayoutScaled(1.0f), at.y + LayoutScaled(1.0f)), kBadgeShadow, kStar);
				list->AddText(large, iconSize, at, kStarColour, kStar);
			}
			if (entry->has_game_settings)
			{
				// One icon and one gap further left than the star. At scale 1 with icons of 24 it
				// starts 64 from the right edge, which leaves a gap of 8 to the title's limit.
				ImVec2 at(max.x - 2.0f * iconSize - 2.0f * iconSpacing, iconY);
				list->AddText(large, iconSize, ImVec2(at.x + LayoutScaled(1.0f), at.y + LayoutScaled(1.0f)), kBadgeShadow, kCog);
				list->AddText(large, iconSize, at, kCogColour, kCog);
			}

			ImGuiFullscreen::PushFontSlot(FontSlot::Medium);
			ImGui::RenderTextClipped(summaryRect.Min, summaryRect.Max, summary.c_str(), summary.c_str() + summary.size(),
				nullptr, ImVec2(0.0f, 0.0f), &summaryRect);
			ImGuiFullscreen::PopFontSlot();

			if (pressed)
				StartEntry(entry);
			if (hovered)
			{
				selected = entry;
				if (OptionsRequested())
					HandleGameListOptions(selected);
			}
		}
		ImGuiFullscreen::EndButtonList();
	}
	ImGuiFullscreen::EndColumn();

	DrawInformationPanel(selected);

	ImGuiFullscreen::EndColumnsWindow();
	ImGui::PopStyleColor(1);
}

// Builds the launch options and acts on the chosen index. The order of the list and the case
// numbers below belong together: the first seven options are always present, and any new one has
// to go behind them or shift the cases.
void FullscreenUI::HandleGameListOptions(const GameListEntry* entry)
{
	const bool hasSettings = VMManager::HasGameSettingsFile(entry->serial, entry->crc);
	const std::uint64_t playedSeconds = GameList::CachedPlayedSeconds(entry->serial);

	ImGuiFullscreen::ChoiceDialogOptions options = {
		{IconText("\uF0AD", hasSettings ? "Game Properties (Edit)" : "Game Properties (New)"), false},
		{IconText("\u2605", entry->is_favourite ? "Remove from Favorites" : "Add to Favorites"), false},
		{IconText("\uF04B", "Resume Game"), false},
		{IconText("\uF0E2", "Load State"), false},
		{IconText("\u21F8", hasSettings ? "Default Boot (Custom settings)" : "Default Boot (Global settings)"), false},
		{IconText("\uF050", "Fast Boot"), false},
		{IconText("\uF51F", "Full Boot"), false},
	};
	// Takes index 7 only for a game with recorded play time, which makes Close Menu index 8.
	// Without play time Close Menu itself is index 7.
	if (playedSeconds != 0)
		options.emplace_back(IconText("\uF2F2", "Reset Play Time"), false);
	options.emplace_back(IconText("\uF2D3", "Close Menu"), false);

	// The dialog outlives this frame's lock on the list: it keeps copies, never the entry.
	const bool hadResumeState = VMManager::SlotHasState(entry->serial, entry->crc, -1);
	ImGuiFullscreen::ShowChoiceDialog(DisplayTitle(*entry), false, std::move(options),
		[path = entry->path, serial = entry->serial, title = entry->title, favourite = entry->is_favourite, playedSeconds,
			hadResumeState](std::int32_t index, const std::string&, bool) {
			switch (index)
			{
				case 0:
					OpenGameSettingsForPath(path);
					break;
				case 1:
					// Inverts the state copied when the dialog was opened, which is the one that
					// its label was made from.
					GameList::SaveFavoriteForPath(path, !favourite);
					// Asks for a new sorted list, since the one in use was built before the
					// favourite changed.
					State().gameListRebuildRequested = true;
					break;
				case 2:
					// Slot -1 is passed only if its state was there when the dialog opened;
					// otherwise the game starts without one.
					DoStartPath(path, hadResumeState ? std::optional<int>(-1) : std::nullopt);
					break;
				case 3:
					OpenStateSelectorForGame(path);
					break;
				case 4:
					// Leaves the boot mode unset, so neither fast nor full boot is forced, whereas
					// the next two cases pass true and false for it.
					DoStartPath(path);
					break;
				case 5:
					DoStartPath(path, std::nullopt, true);
					break;
				case 6:
					DoStartPath(path, std::nullopt, false);
					break;
				case 7:
					// Tested again because index 7 is Close Menu when there is no play time to
					// reset.
					if (playedSeconds != 0)
						ConfirmPlayTimeReset(title, serial, playedSeconds);
					break;
				default:
					break;
			}
			// Reached for each index, since the cases only break. Close Menu needs no action of
			// its own beyond this.
			ImGuiFullscreen::CloseChoiceDialog();
		});
}

// The cover downloader is closed before the caches are dropped: closing joins its thread, so no
// download is still running when the cover paths and the sorted list go. The call may therefore
// wait for a download to stop.
void FullscreenUI::ClearGameListWindowState()
{
	CloseStateSelector();
	CloseCoverDownloader();
	ClearCoverCache();
	ClearSortedGameList();
}
