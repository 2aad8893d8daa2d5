// The leaderboards window of the full-screen front end: the list of leaderboards (filtered by
// the subsets sidebar) and the entries of one open leaderboard, around the user or the best ones
// page by page. GS thread, under the achievements lock for the whole frame.

#include "common/FileSystem.h"
#include "core/Achievements/AchievementsState.h"
#include "core/Achievements/AchievementsWindowParts.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"

#include <fmt/format.h>

#include <algorithm>

using namespace Achievements::Internal;
using namespace Achievements::WindowParts;
using ImGuiFullscreen::FontSlot;
using ImGuiFullscreen::LayoutScaled;
using Client = AchievementsClient;

namespace
{
	// These lengths are in layout units, before scaling. Most uses pass them through LayoutScaled,
	// but TAB_HEIGHT also goes to TopBarTab as it stands.
	constexpr float COLUMN_SPACING = 20.0f;
	constexpr float ROW_INSET = 15.0f;
	constexpr float TAB_HEIGHT = 50.0f;
	constexpr float LEGEND_GAP = 5.0f;
	constexpr std::size_t AVATAR_URL_SIZE = 256;
	constexpr ImU32 USER_ENTRY_COLOUR = IM_COL32(255, 255, 0, 255);

	// Gives the English key, which the caller passes through Tr, so the strings here have to match
	// the translation catalogue. An unlisted type still gets a heading.
	const char* BucketHeading(std::uint8_t type)
	{
		switch (type)
		{
			case Client::LEADERBOARD_BUCKET_INACTIVE: return "Inactive";
			case Client::LEADERBOARD_BUCKET_ACTIVE: return "Active";
			case Client::LEADERBOARD_BUCKET_UNSUPPORTED: return "Unsupported";
			case Client::LEADERBOARD_BUCKET_ALL: return "All";
			default: return "Unknown";
		}
	}

	// Picks the heading of the value column from the leaderboard's format. It returns an
	// untranslated key like BucketHeading, and other formats fall back to the neutral "Value".
	const char* ValueHeading(std::uint8_t format)
	{
		switch (format)
		{
			case Client::LEADERBOARD_FORMAT_TIME: return "Time";
			case Client::LEADERBOARD_FORMAT_SCORE: return "Score";
			default: return "Value";
		}
	}

	// Column widths in pixels, already scaled. The legend and the entry rows both step through the
	// same set, which is what keeps the headings above their columns.
	struct Columns
	{
		float rank;
		float name;
		float value;
		float spacing;
	};

	// Widths come from wide sample strings and not from the entries, so the columns stay put while
	// further pages arrive. The rank column takes the wider of its translated heading and five
	// digits, because a translation can be longer than the number.
	Columns MeasureColumns()
	{
		Columns c;
		c.rank = std::max(TextSize(FontSlot::Large, Tr("Rank")).x, TextSize(FontSlot::Large, "99999").x);
		c.name = TextSize(FontSlot::Large, "WWWWWWWWWWWWWWWWWWWWWW").x;
		c.value = TextSize(FontSlot::Large, "WWWWWWWWWWW").x;
		c.spacing = LayoutScaled(COLUMN_SPACING);
		return c;
	}

	// With RAIntegration in use its own hardcore state decides and the local flag is ignored;
	// otherwise the atomic flag does. The result only selects the read-only notice in the heading.
	bool ReadOnlyScores()
	{
		State& s = S();
		return s.raintegration_in_use ? !Achievements::RAIntegration::HardcoreIsActive() : !s.hardcore_active.load();
	}

	// Counts the subsets worth a sidebar entry. The null test sits in the loop condition, so a
	// missing subset list gives 0, which callers treat like a single subset: no sidebar.
	std::uint32_t SubsetsWithLeaderboards()
	{
		const WindowData& w = S().windows;
		std::uint32_t count = 0;
		for (std::uint32_t i = 0; w.subset_list && i < w.subset_list->num_subsets; i++)
			count += w.subset_list->subsets[i]->num_leaderboards > 0 ? 1 : 0;
		return count;
	}

	// Returns true when the entry view was left this frame.
	bool DrawHeading(State& s, const Columns& columns)
	{
		WindowData& w = s.windows;
		const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
		const bool entry_view = w.open_leaderboard != nullptr;
		// Leaving is only reported to the caller. The legend further down and DrawEntryView still
		// read open_leaderboard during this frame, so dropping the entries here would leave them
		// with a null pointer.
		bool leave_entries = false;
		bool visible = false;
		bool hovered = false;
		ImVec2 min, max;
		// Frame padding is in pixels while the row height is expected in layout units, hence the
		// inverse scale. At a scale of 2, a padding of 10 pixels takes 2 * 10 * 0.5 = 10 units off
		// the heading.
		const float row_height = HEADING_HEIGHT - 2.0f * ImGui::GetStyle().FramePadding.y * ImGuiFullscreen::InverseLayoutScale();
		ImGuiFullscreen::ButtonRowFrameAt("leaderboards_heading", false, row_height, &visible, &hovered, &min, &max);
		if (visible)
		{
			ImDrawList* list = ImGui::GetWindowDrawList();
			const float inset = LayoutScaled(10.0f);
			const float icon = LayoutScaled(HEADING_ICON);
			// The open subset's badge takes precedence over the game icon. SubsetBadgePath may
			// start a download and returns the path before the file exists.
			const std::string icon_path = w.open_subset ? Achievements::SubsetBadgePath(w.open_subset) : s.game_icon_path;
			DrawTexture(list, icon_path, ImVec2(min.x + inset, min.y + inset), ImVec2(min.x + inset + icon, min.y + inset + icon));

			if (entry_view)
			{
				// The button is evaluated first, so it is submitted even on a frame where a back
				// request arrives as well.
				if (ImGuiFullscreen::CornerIconButton(ICON_BACK, 10.0f, 10.0f, -1.0f, -1.0f, 1.0f, 0.0f) ||
					ImGuiFullscreen::IsBackRequested())
				{
					// These two flags are consumed by DrawListView when the list is drawn again:
					// it scrolls back and puts the focus on the leaderboard that was open.
					if (w.came_from_list)
					{
						w.restore_focus = true;
						w.restore_scroll = true;
					}
					leave_entries = true;
				}
			}
			else if (ImGuiFullscreen::IsBackRequested() ||
					 ImGuiFullscreen::CornerIconButton(ICON_CLOSE, 10.0f, 10.0f, -1.0f, -1.0f, 1.0f, 0.0f))
			{
				w.leaderboards_sidebar_focused = false;
				FullscreenUI::BackToPreviousScreen();
			}

			const ImU32 text = ImGui::GetColorU32(theme.UIBackgroundTextColor);
			const float left = min.x + inset + icon + inset;
			const float right = max.x - inset;
			float top = min.y + inset;
			const float large = ImGuiFullscreen::SlotLineHeight(FontSlot::Large);
			const float medium = ImGuiFullscreen::SlotLineHeight(FontSlot::Medium);
			const ImVec4 clip(left, min.y, right, max.y);
			DrawText(list, FontSlot::Large, ImVec2(left, top), text, s.game_title, &clip);
			top += large;
			if (entry_view)
			{
				const Client::Leaderboard* board = w.open_leaderboard;
				DrawText(list, FontSlot::Large, ImVec2(left, top), text, board->title ? board->title : "", &clip);
				top += large;
				if (board->description && board->description[0])
					DrawText(list, FontSlot::Medium, ImVec2(left, top), text, board->description, &clip);
			}
			else
			{
				// The total runs over every bucket of every subset, so it can be larger than the
				// number of rows listed for the subset chosen in the sidebar. A missing list
				// counts as 0.
				std::uint32_t count = 0;
				for (std::uint32_t b = 0; w.leaderboard_list && b < w.leaderboard_list->num_buckets; b++)
					count += w.leaderboard_list->buckets[b].num_leaderboards;
				DrawText(list, FontSlot::Medium, ImVec2(left, top), text, fmt::format(fmt::runtime(Tr("This game has {} leaderboards.")), count), &clip);
				top += medium;
				if (ReadOnlyScores())
					DrawText(list, FontSlot::Medium, ImVec2(left, top), text,
						Tr("Submitting scores is disabled because hardcore mode is off. Leaderboards are read-only."), &clip);
			}
		}

		// The list view has neither tabs nor legend. The result is still false here, since only
		// the entry branch sets it.
		if (!entry_view)
			return leave_entries;

		// With just two modes, left and right both mean "the other one", so a single toggle serves
		// all four inputs. It stands outside the visibility test and works even if the heading row
		// is not drawn.
		if (ImGuiCompat::IsKeyPressed(ImGuiCompat::GamepadKey::L1, false) || ImGuiCompat::IsKeyPressed(ImGuiCompat::GamepadKey::R1, false) ||
			LeftPressed() || RightPressed())
			w.show_best = !w.show_best;

		// The two mode tabs.
		const float half = ImGui::GetContentRegionAvail().x * 0.5f * ImGuiFullscreen::InverseLayoutScale();
		ImGuiFullscreen::BeginTopBar();
		ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme.UIBackgroundColor);
		ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme.UIBackgroundHighlightColor);
		ImGui::PushStyleColor(ImGuiCol_Border, theme.UIBackgroundLineColor);
		// The tab that is not selected is dimmed to 0.7. Each tab needs its own text colour, so
		// this one is popped before the second is pushed.
		ImGui::PushStyleColor(ImGuiCol_Text, WithAlpha(theme.UIBackgroundTextColor, w.show_best ? 0.7f : 1.0f));
		if (ImGuiFullscreen::TopBarTab(Tr("Show Nearby").c_str(), !w.show_best, true, half, TAB_HEIGHT, theme.UIBackgroundColor))
			w.show_best = false;
		ImGui::PopStyleColor();
		ImGui::PushStyleColor(ImGuiCol_Text, WithAlpha(theme.UIBackgroundTextColor, w.show_best ? 1.0f : 0.7f));
		if (ImGuiFullscreen::TopBarTab(Tr("Show Best").c_str(), w.show_best, true, half, TAB_HEIGHT, theme.UIBackgroundColor))
			w.show_best = true;
		// Four colours are left at this point: the three shared by both tabs and the second tab's
		// text colour.
		ImGui::PopStyleColor(4);
		ImGuiFullscreen::EndTopBar();
		// Top-bar items leave the cursor on their line.
		ImGui::NewLine();

		// The column legend.
		bool legend_visible = false;
		ImVec2 lmin, lmax;
		ImGuiFullscreen::ButtonRowFrameAt("legend", false, ImGuiFullscreen::SlotLineHeight(FontSlot::Large) * ImGuiFullscreen::InverseLayoutScale(),
			&legend_visible, &hovered, &lmin, &lmax);
		if (legend_visible)
		{
			ImDrawList* list = ImGui::GetWindowDrawList();
			const ImU32 text = ImGui::GetColorU32(theme.UIBackgroundTextColor);
			const float avatar = ImGuiFullscreen::SlotLineHeight(FontSlot::Large);
			float x = lmin.x + LayoutScaled(ROW_INSET);
			DrawText(list, FontSlot::Large, ImVec2(x, lmin.y), text, Tr("Rank"));
			// This one step covers two steps of an entry row: rank plus spacing to reach the
			// avatar, then avatar plus spacing to reach the name. With a rank of 80, an avatar of
			// 30 and a spacing of 20 the name starts 150 further right. Changing the order or
			// spacing in DrawLeaderboardEntryRow means changing it here too.
			x += columns.rank + avatar + 2.0f * columns.spacing;
			DrawText(list, FontSlot::Large, ImVec2(x, lmin.y), text, Tr("Name"));
			x += columns.name + columns.spacing;
			// open_leaderboard is still set here, even if back was pressed above, because the
			// entries are dropped only at the end of the frame.
			DrawText(list, FontSlot::Large, ImVec2(x, lmin.y), text, Tr(ValueHeading(w.open_leaderboard->format)));
			x += columns.value + columns.spacing;
			DrawText(list, FontSlot::Large, ImVec2(x, lmin.y), text, Tr("Date Submitted"));
			const float y = lmax.y + LayoutScaled(LEGEND_GAP);
			list->AddLine(ImVec2(lmin.x, y), ImVec2(lmax.x, y), ImGui::GetColorU32(WithAlpha(theme.UIBackgroundTextColor, 0.7f)), LayoutScaled(1.0f));
		}
		// Records in pixels how far the tabs, the legend and its line reached.
		// RenderLeaderboardsWindow uses it as the heading panel's height on the next frame.
		w.entry_heading_extent = ImGui::GetCursorPosY() + LayoutScaled(LEGEND_GAP) + LayoutScaled(1.0f);
		return leave_entries;
	}

	// Submits the buckets as groups of rows beside the optional sidebar, restores scroll and focus
	// after a return from the entries, and opens a pressed row once the button list has ended. The
	// caller has checked that leaderboard_list is not null.
	void DrawListView(State& s, float width, float height)
	{
		WindowData& w = s.windows;
		const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
		const bool sidebar = SubsetsWithLeaderboards() >= 2;
		if (BeginSidebarList("leaderboards_content", width, height, sidebar, &w.leaderboards_sidebar_focused,
				&w.leaderboards_focus_request, true))
		{
			// Done once per return. If the remembered row is submitted below, its SetScrollHereY
			// comes later and replaces this target, so the saved position matters mainly when that
			// row is filtered out or collapsed.
			if (w.restore_scroll)
			{
				ImGui::SetScrollY(w.remembered_scroll);
				w.restore_scroll = false;
			}
			const Client::LeaderboardList* boards = w.leaderboard_list;
			// A single bucket gets no heading, and therefore no way to expand it. That is why the
			// collapsed state below is honoured only when headings are shown.
			const bool headings = boards->num_buckets > 1;
			// Room for a large title, a medium description and a gap of 4 units, but at least 50
			// units. The value is in pixels and is converted back when the row is submitted.
			const float row_height = std::max(LayoutScaled(50.0f), ImGuiFullscreen::SlotLineHeight(FontSlot::Medium) + LayoutScaled(4.0f) +
																	   ImGuiFullscreen::SlotLineHeight(FontSlot::Large));
			ImGuiFullscreen::BeginButtonList(0);
			// Holds the pressed row until all rows are submitted, so the change to the entry view
			// does not happen in the middle of the loop.
			const Client::Leaderboard* chosen = nullptr;
			for (std::uint32_t b = 0; b < boards->num_buckets; b++)
			{
				const Client::LeaderboardBucketList& bucket = boards->buckets[b];
				// Subset id 0 marks a bucket that belongs to no single subset and passes the
				// filter. With subset 5 open, buckets of subsets 0 and 5 are listed and one of
				// subset 7 is skipped. With no open subset nothing is filtered.
				if (w.open_subset && bucket.subset_id != 0 && bucket.subset_id != w.open_subset->id)
					continue;
				// The key needs both parts: buckets of the same type can occur in several subsets,
				// and each is to collapse on its own.
				const ListGroup group(bucket.subset_id, bucket.bucket_type);
				// Read before the heading is submitted, so a click on the heading changes the rows
				// from the next frame on.
				const bool collapsed = headings && w.collapsed_leaderboard_groups.contains(group);
				if (headings)
				{
					const std::string heading = SubsetBucketHeading(bucket.subset_id, Tr(BucketHeading(bucket.bucket_type)));
					if (ImGuiFullscreen::SectionHeadingButton(heading.c_str(), collapsed ? ICON_COLLAPSED : ICON_EXPANDED))
					{
						if (collapsed)
							w.collapsed_leaderboard_groups.erase(group);
						else
							w.collapsed_leaderboard_groups.insert(group);
					}
				}
				if (collapsed)
					continue;
				for (std::uint32_t i = 0; i < bucket.num_leaderboards; i++)
				{
					const Client::Leaderboard* board = bucket.leaderboards[i];
					// The numeric id serves as the widget id, because a title may be null or
					// shared by two leaderboards.
					const std::string id = fmt::format("{}", board->id);
					bool visible = false;
					bool hovered = false;
					ImVec2 min, max;
					const bool pressed = ImGuiFullscreen::ButtonRowFrameAt(id.c_str(), true, row_height * ImGuiFullscreen::InverseLayoutScale(),
						&visible, &hovered, &min, &max);
					if (w.restore_focus && w.came_from_list && board->id == w.remembered_leaderboard)
					{
						// The list reappears this frame and its navigation starts anew: the row is
						// its default, and takes the focus again once the list is back.
						ImGui::SetItemDefaultFocus();
						ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
						ImGui::SetScrollHereY(0.5f);
						// While the window is appearing the flag stays set and the requests are
						// repeated next frame. If the row is not submitted at all, the flag waits
						// until OpenLeaderboard or BuildLeaderboardList clears it.
						if (!ImGui::IsWindowAppearing())
							w.restore_focus = false;
					}
					if (visible)
					{
						ImDrawList* list = ImGui::GetWindowDrawList();
						const ImU32 text = ImGui::GetColorU32(theme.UIBackgroundTextColor);
						const float left = min.x + LayoutScaled(ROW_INSET);
						const ImVec4 clip(min.x, min.y, max.x, max.y);
						DrawText(list, FontSlot::Large, ImVec2(left, min.y), text, board->title ? board->title : "", &clip);
						if (board->description && board->description[0])
							DrawText(list, FontSlot::Medium, ImVec2(left, min.y + ImGuiFullscreen::SlotLineHeight(FontSlot::Large)), text,
								board->description, &clip);
					}
					if (pressed)
						chosen = board;
				}
			}
			ImGuiFullscreen::EndButtonList();
			if (chosen)
			{
				// GetScrollY reports the current window, so it has to be read before
				// EndSidebarList. OpenLeaderboard leaves the saved value alone.
				w.remembered_scroll = ImGui::GetScrollY();
				Achievements::OpenLeaderboard(chosen);
			}
		}
		// Called whether or not BeginSidebarList returned true, in the manner of ImGui's own Begin
		// and End pairs.
		EndSidebarList();
		DrawListFooter(sidebar, w.leaderboards_sidebar_focused);
	}

	// Draws one list of entries. A null list draws nothing, which matters because a fetched page
	// can be stored as null. The index is compared as signed, so a negative user_index highlights
	// no row.
	void DrawEntries(const Client::LeaderboardEntryList* entries, const Columns& columns)
	{
		if (!entries)
			return;
		for (std::uint32_t i = 0; i < entries->num_entries; i++)
			Achievements::DrawLeaderboardEntryRow(entries->entries[i], static_cast<std::int32_t>(i) == entries->user_index, columns.rank,
				columns.name, columns.value, columns.spacing);
	}

	// Shows either the pages fetched so far or the entries around the user, then sets the footer
	// hints for the input device in use. In the best-entries mode the paging is driven by drawing:
	// the row after the last page asks for the next one.
	void DrawEntryView(State& s, const Columns& columns)
	{
		WindowData& w = s.windows;
		const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
		ImGuiFullscreen::BeginButtonList(0);
		if (w.show_best)
		{
			for (const Client::LeaderboardEntryList* page : w.entry_pages)
				DrawEntries(page, columns);
			// Once a page came back short the leaderboard has no more entries to ask for.
			if (!w.entries_exhausted)
			{
				bool visible = false;
				bool hovered = false;
				ImVec2 min, max;
				const std::string loading = Tr("Loading...");
				ImGuiFullscreen::ButtonRowFrameAt(loading.c_str(), false,
					ImGuiFullscreen::SlotLineHeight(FontSlot::Large) * ImGuiFullscreen::InverseLayoutScale(), &visible, &hovered, &min, &max);
				// Only a loading row that has been scrolled into view triggers a fetch, so pages
				// the user does not reach are not downloaded.
				if (visible)
				{
					DrawText(ImGui::GetWindowDrawList(), FontSlot::Large, min, ImGui::GetColorU32(theme.UIBackgroundTextColor), loading);
					// One request runs at a time, and the fetch around the user occupies the same
					// slot, so the first page waits for that one to finish. Once the callback
					// clears the slot, a loading row still in view asks again on the next frame.
					if (!w.fetch_request)
						Achievements::FetchNextLeaderboardPage();
				}
			}
		}
		else if (w.around_user_entries)
		{
			DrawEntries(w.around_user_entries, columns);
		}
		else
		{
			// Centred by halving the space left over: in a window 1000 wide, a text of 400 starts
			// 300 from its left edge.
			const std::string waiting = Tr("Downloading leaderboard data, please wait...");
			const ImVec2 size = TextSize(FontSlot::Large, waiting);
			const ImVec2 window_min = ImGui::GetWindowPos();
			const ImVec2 window_size = ImGui::GetWindowSize();
			DrawText(ImGui::GetWindowDrawList(), FontSlot::Large,
				ImVec2(window_min.x + (window_size.x - size.x) / 2.0f, window_min.y + (window_size.y - size.y) / 2.0f),
				ImGui::GetColorU32(theme.UIBackgroundTextColor), waiting);
		}
		ImGuiFullscreen::EndButtonList();

		static constexpr const char* KEY_LEFT_UP = "\xE2\x8F\xB4\xE2\x8F\xB6"; // U+23F4 U+23F6
		static constexpr const char* KEY_RIGHT_DOWN = "\xE2\x8F\xB5\xE2\x8F\xB7"; // U+23F5 U+23F7
		static constexpr const char* KEY_ESCAPE = "\xE2\x90\xAF"; // U+242F
		const std::string rankings = Tr("Switch Rankings");
		const std::string change = Tr("Change Selection");
		const std::string back = Tr("Back");
		if (ImGuiFullscreen::IsGamepadNavigation())
		{
			const ImGuiFullscreen::ButtonGlyphs& glyphs = ImGuiFullscreen::ButtonGlyphsForLayout();
			static constexpr std::size_t SOUTH = 0, EAST = 1, DPAD_LEFT_RIGHT = 5, DPAD_UP_DOWN = 6;
			// When accept and cancel are swapped the south button goes back, so the hint has to
			// show that glyph to match what the button does.
			const char* cancel = ImGuiCompat::SwapGamepadAcceptCancel() ? glyphs[SOUTH] : glyphs[EAST];
			const ImGuiFullscreen::FooterHint hints[] = {{glyphs[DPAD_LEFT_RIGHT], rankings}, {glyphs[DPAD_UP_DOWN], change}, {cancel, back}};
			ImGuiFullscreen::SetFooterHints(hints);
		}
		else
		{
			const ImGuiFullscreen::FooterHint hints[] = {{KEY_LEFT_UP, rankings}, {KEY_RIGHT_DOWN, change}, {KEY_ESCAPE, back}};
			ImGuiFullscreen::SetFooterHints(hints);
		}
	}
} // namespace

// Draws one frame: the heading panel first, because its height places the content panel below it,
// then the list or the entries. The entry view is left only after both panels are finished.
void Achievements::RenderLeaderboardsWindow()
{
	State& s = S();
	std::unique_lock lock(Lock());
	// Runs before any window state is read, so whatever it changes is settled for the rest of the
	// frame.
	ServiceWhileIdle();
	WindowData& w = s.windows;
	if (!w.leaderboard_list)
		return;
	// No sidebar is drawn in these cases, and focus left on it would point at something that is
	// not there.
	if (w.open_leaderboard || SubsetsWithLeaderboards() < 2)
		w.leaderboards_sidebar_focused = false;

	const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
	const Columns columns = MeasureColumns();
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	ImGui::PushStyleColor(ImGuiCol_Text, theme.UIBackgroundTextColor);

	// The entry view's heading also holds the tabs and the legend: as tall as they were last frame
	// (a first guess before that).
	float heading_height = LayoutScaled(HEADING_HEIGHT);
	if (w.open_leaderboard)
	{
		// Used until the extent has been measured, which 0 stands for. With a heading of 100, tabs
		// of 50 and a line height of 20 the guess is 100 + 50 + 2 * 20 = 190; if the frame then
		// measures 205, the next one uses 205.
		const float guess = heading_height + LayoutScaled(TAB_HEIGHT) + 2.0f * ImGuiFullscreen::SlotLineHeight(FontSlot::Large);
		heading_height = std::max(heading_height, w.entry_heading_extent > 0.0f ? w.entry_heading_extent : guess);
	}
	bool leave_entries = false;
	if (ImGuiFullscreen::BeginPanel(ImVec2(0.0f, 0.0f), ImVec2(display.x, heading_height), "leaderboards_heading",
			WithAlpha(theme.UIBackgroundColor, 0.95f), 0.0f, ImVec2(0.0f, 0.0f)))
		leave_entries = DrawHeading(s, columns);
	ImGuiFullscreen::EndPanel();

	const float content_height = display.y - heading_height - LayoutScaled(ImGuiFullscreen::FooterHeight);
	const bool entry_view = w.open_leaderboard != nullptr;
	// The two views use different panel names, so ImGui keeps separate scroll and navigation state
	// for them.
	if (ImGuiFullscreen::BeginPanel(ImVec2(0.0f, heading_height), ImVec2(display.x, content_height),
			entry_view ? "leaderboard" : "leaderboards", WithAlpha(theme.UIBackgroundColor, 0.8f), 0.0f, ImVec2(0.0f, 0.0f)))
	{
		// The list pointer is tested again because DrawHeading, which can leave the screen, has
		// run since the first test.
		if (entry_view)
			DrawEntryView(s, columns);
		else if (w.leaderboard_list)
			DrawListView(s, display.x, content_height);
	}
	ImGuiFullscreen::EndPanel();
	ImGui::PopStyleColor();

	// Safe only here, after the last use of open_leaderboard and the entry lists in this frame.
	// The next frame then finds no open leaderboard and draws the list.
	if (leave_entries)
		DropLeaderboardEntries();
}

// Draws one row by advancing x through the columns. The avatar path is cached under the entry's
// address, so leaderboard_rows has to forget an entry before the list that owns it is destroyed.
void Achievements::DrawLeaderboardEntryRow(const AchievementsClient::LeaderboardEntry& entry, bool is_user, float rank_width,
	float name_width, float value_width, float spacing)
{
	State& s = S();
	WindowData& w = s.windows;
	const float height = ImGuiFullscreen::SlotLineHeight(FontSlot::Large);
	bool visible = false;
	bool hovered = false;
	ImVec2 min, max;
	const char* user = entry.user ? entry.user : "";
	ImGuiFullscreen::ButtonRowFrameAt(user, true, height * ImGuiFullscreen::InverseLayoutScale(), &visible, &hovered, &min, &max);
	// Rows out of view stop here, so avatars are requested only for entries that have been on
	// screen.
	if (!visible)
		return;

	ImDrawList* list = ImGui::GetWindowDrawList();
	const ImU32 colour = is_user ? USER_ENTRY_COLOUR : ImGui::GetColorU32(ImGuiFullscreen::Theme().UIBackgroundTextColor);
	const float row_height = max.y - min.y;
	// Centres the text line in the row: a row of 40 with a line of 30 starts the text 5 lower.
	const float top = min.y + (row_height - height) / 2.0f;
	float x = min.x + LayoutScaled(ROW_INSET);
	DrawText(list, FontSlot::Large, ImVec2(x, top), colour, fmt::format("{}", entry.rank));
	x += rank_width + spacing;

	// The avatar: asked for once per entry, drawn once the texture cache has it.
	const std::string* path = nullptr;
	if (const auto it = w.leaderboard_rows.find(&entry); it != w.leaderboard_rows.end())
		path = &it->second;
	else
	{
		// Reached once per entry. The path is cached even when it is empty or the URL lookup
		// fails, so an error notice is not posted again on every frame.
		std::string avatar = AvatarFilePath(user);
		if (!avatar.empty() && !FileSystem::IsFile(avatar) && s.client)
		{
			char url[AVATAR_URL_SIZE];
			const int result = s.client->LeaderboardEntryGetUserImageUrl(&entry, url, sizeof(url));
			if (result != Client::RESULT_OK)
				PostErrorNotice(fmt::format("{}{} ({})", fmt::format("rc_client_leaderboard_entry_get_user_image_url() for {} failed", user),
					Client::ErrorString(result), result));
			else
				DownloadImage(url, avatar);
		}
		path = &w.leaderboard_rows.emplace(&entry, std::move(avatar)).first->second;
	}
	// The file is tested on each drawn frame, so a finished download shows up without any further
	// request.
	if (!path->empty() && FileSystem::IsFile(*path))
		DrawTexture(list, *path, ImVec2(x, min.y), ImVec2(x + row_height, min.y + row_height));
	// The avatar's width is skipped even when there is no picture yet, which keeps the names
	// aligned.
	x += row_height + spacing;

	// Name and value are each clipped to their own column, so a long name is cut off and does not
	// run into the value. The date may use the rest of the row.
	const ImVec4 name_clip(x, min.y, x + name_width, max.y);
	DrawText(list, FontSlot::Large, ImVec2(x, top), colour, user, &name_clip);
	x += name_width + spacing;
	const ImVec4 value_clip(x, min.y, x + value_width, max.y);
	DrawText(list, FontSlot::Large, ImVec2(x, top), colour, entry.display, &value_clip);
	x += value_width + spacing;
	const ImVec4 date_clip(x, min.y, max.x, max.y);
	DrawText(list, FontSlot::Large, ImVec2(x, top), colour, FullscreenUI::FormatLocalTime(entry.submitted).c_str(), &date_clip);
}
