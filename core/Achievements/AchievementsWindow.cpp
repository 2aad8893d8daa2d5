// The achievements window of the full-screen front end: the loaded game's achievements in
// buckets with the user's progress, and the subsets sidebar it shares with the leaderboards
// window. GS thread, under the achievements lock for the whole frame.

#include "core/Achievements/AchievementsState.h"
#include "core/Achievements/AchievementsWindowParts.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

using namespace Achievements::Internal;
using namespace Achievements::WindowParts;
using ImGuiFullscreen::FontSlot;
using ImGuiFullscreen::LayoutScaled;
using Client = AchievementsClient;

namespace
{
	// Bucket types in the order the window draws them (unknown and anything newer are left out).
	struct BucketHeading
	{
		std::uint8_t type;
		// Untranslated message; it goes through Tr when the heading is drawn.
		const char* heading;
	};
	// Adding a bucket type here is enough to have it drawn, and its place in the table is its
	// place in the window.
	constexpr BucketHeading BUCKET_ORDER[] = {
		{Client::ACHIEVEMENT_BUCKET_ACTIVE_CHALLENGE, "Active Challenges"},
		{Client::ACHIEVEMENT_BUCKET_RECENTLY_UNLOCKED, "Recently Unlocked"},
		{Client::ACHIEVEMENT_BUCKET_UNLOCKED, "Unlocked"},
		{Client::ACHIEVEMENT_BUCKET_ALMOST_THERE, "Almost There"},
		{Client::ACHIEVEMENT_BUCKET_LOCKED, "Locked"},
		{Client::ACHIEVEMENT_BUCKET_UNOFFICIAL, "Unofficial"},
		{Client::ACHIEVEMENT_BUCKET_UNSUPPORTED, "Unsupported"},
	};

	// The glyph and the translated text form one label, drawn on a box filled with the colour.
	struct TypeTag
	{
		const char* text;
		const char* glyph;
		ImVec4 colour;
	};
	const TypeTag* TagOf(std::uint8_t type)
	{
		static const TypeTag tags[] = {
			{"Missable", "\xE2\x8E\xB3", ImVec4(0.78f, 0.55f, 0.30f, 1.0f)}, // U+23B3
			{"Progression", "\xE2\x8E\xB2", ImVec4(0.62f, 0.48f, 0.80f, 1.0f)}, // U+23B2
			{"Win Condition", "\xE2\x8E\xB4", ImVec4(0.36f, 0.62f, 0.36f, 1.0f)}, // U+23B4
		};
		// Types outside the range have no tag, and the row then gives the title the full width.
		// Inside it, the type's distance from the first one is the index, so the table must keep
		// the order of the type constants: the type after missable takes entry 1, "Progression".
		if (type < Client::ACHIEVEMENT_TYPE_MISSABLE || type > Client::ACHIEVEMENT_TYPE_WIN)
			return nullptr;
		return &tags[type - Client::ACHIEVEMENT_TYPE_MISSABLE];
	}

	constexpr const char* ICON_UNLOCKED = "\xEF\x8F\x81"; // U+F3C1
	constexpr const char* ICON_LOCKED = "\xEF\x80\xA3"; // U+F023
	// These sizes are in layout units and must go through LayoutScaled before they are mixed with
	// pixel positions.
	constexpr float BADGE = 50.0f;
	constexpr float SPACING = 15.0f;
	constexpr float SIDEBAR_ROW = 28.0f;
	constexpr float SIDEBAR_BADGE = 28.0f;
	constexpr float SIDEBAR_INSET = 10.0f;
	constexpr float SIDEBAR_TEXT_GAP = 8.0f;
	constexpr ImU32 OPEN_SUBSET_BAR = IM_COL32(52, 152, 219, 255);

	std::string PointsText(std::uint32_t points)
	{
		// The format text is known only after translation, hence fmt::runtime; a translation has
		// to keep the {} placeholder. 1 gives "1 point", while 0 and 2 take the plural.
		return fmt::format(fmt::runtime(Tr(points == 1 ? "{} point" : "{} points")), points);
	}

	// Looks the path up by the achievement's address and works it out on the first request, using
	// the state it has then. Entries must be dropped along with the list that owns the
	// achievements, as an address may be used again. The returned reference survives later
	// insertions, because std::map does not move its elements.
	const std::string& BadgePathOf(const Client::Achievement* achievement)
	{
		WindowData& w = S().windows;
		const auto it = w.achievement_rows.find(achievement);
		if (it != w.achievement_rows.end())
			return it->second;
		return w.achievement_rows.emplace(achievement, Achievements::AchievementBadgePath(achievement, achievement->state)).first->second;
	}

	// Works in two passes: it first adds up the row's height from the texts it will show, then
	// submits the row and draws into the rectangle it gets back. The offsets in the drawing half
	// repeat the terms of the height, so a change to one needs the same change in the other.
	void DrawAchievementRow(const Client::Achievement* achievement)
	{
		const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
		const float badge = LayoutScaled(BADGE);
		const float spacing = LayoutScaled(SPACING);
		const float large = ImGuiFullscreen::SlotLineHeight(FontSlot::Large);
		const float medium = ImGuiFullscreen::SlotLineHeight(FontSlot::Medium);
		const bool unlocked = achievement->state == Client::ACHIEVEMENT_STATE_UNLOCKED;
		// Progress is shown for locked achievements with a progress text; an unlocked one shows
		// its unlock time in that place instead.
		const bool has_progress = !unlocked && achievement->measured_progress[0] != '\0';
		const std::string points = PointsText(achievement->points);
		// Measured on a sample text rather than the real points, so the right column has the same
		// width in all rows.
		const float right_width = TextSize(FontSlot::Medium, Tr("XXX points")).x;
		const ImGuiStyle& style = ImGui::GetStyle();
		// What remains for text after the badge, the right column and the gaps. With 1000
		// available, item spacing 8, badge 50, gaps of 15 and a right column of 90, it is 1000 -
		// 16 - 50 - 30 - 90 = 814. The floor of 1 keeps a narrow window from giving a zero or
		// negative width.
		const float wrap = std::max(ImGui::GetContentRegionAvail().x - 2.0f * style.ItemSpacing.x - badge - 2.0f * spacing - right_width, 1.0f);
		const char* description = achievement->description ? achievement->description : "";
		const float description_height = TextSize(FontSlot::Medium, description, wrap).y;
		const float progress_height = std::max(medium, LayoutScaled(20.0f));
		// At scale 1 with line heights of 24 and 16, a one-line description gives 4 + 24 + 16 =
		// 44. An unlock line adds 20 to make 64, a progress bar adds 5 + 20 to make 69, and a
		// plain locked row is raised to the badge's 50.
		float height = LayoutScaled(4.0f) + large + std::max(medium, description_height);
		if (unlocked)
			height += medium + LayoutScaled(4.0f);
		else if (has_progress)
			height += LayoutScaled(5.0f) + progress_height;
		height = std::max(height, badge);

		bool visible = false;
		bool hovered = false;
		ImVec2 min, max;
		const std::string id = fmt::format("chv_{}", achievement->id);
		// The row function takes layout units, so the pixel height is converted back. The id comes
		// from the achievement's number, not its title, which may repeat or be missing.
		ImGuiFullscreen::ButtonRowFrameAt(id.c_str(), true, height * ImGuiFullscreen::InverseLayoutScale(), &visible, &hovered, &min, &max);
		// The badge path is looked up after this point, so rows outside the view do not ask for
		// theirs.
		if (!visible)
			return;

		ImDrawList* list = ImGui::GetWindowDrawList();
		const ImU32 text = ImGui::GetColorU32(theme.UIBackgroundTextColor);
		const std::string& badge_path = BadgePathOf(achievement);
		DrawTexture(list, badge_path, min, ImVec2(min.x + badge, min.y + badge));

		// Right column: the lock state and the points.
		const float right_min = max.x - right_width;
		const char* lock = unlocked ? ICON_UNLOCKED : ICON_LOCKED;
		const ImVec2 lock_size = TextSize(FontSlot::Large, lock);
		DrawText(list, FontSlot::Large, ImVec2(right_min + (right_width - lock_size.x) / 2.0f, min.y), text, lock);
		const ImVec2 points_size = TextSize(FontSlot::Medium, points);
		DrawText(list, FontSlot::Medium, ImVec2(right_min + (right_width - points_size.x) / 2.0f, min.y + lock_size.y + LayoutScaled(4.0f)),
			text, points);

		// Title, with the type's tag after it; the title gives way to the tag.
		const float text_left = min.x + badge + spacing;
		const float text_right = right_min - spacing;
		const char* title = achievement->title ? achievement->title : "";
		float title_right = text_right;
		const TypeTag* tag = TagOf(achievement->type);
		ImVec2 tag_size(0.0f, 0.0f);
		std::string tag_text;
		const float pad = LayoutScaled(6.0f);
		if (tag)
		{
			tag_text = fmt::format("{} {}", tag->glyph, Tr(tag->text));
			tag_size = TextSize(FontSlot::Medium, tag_text);
			tag_size.x += 2.0f * pad;
			const float title_width = TextSize(FontSlot::Large, title).x;
			// Takes the tag's right end, limited to the text area, and steps back over tag and gap
			// to find where the title must stop. With text from 80 to 500, a tag of 60 and a gap
			// of 15, a title of 100 ends at 180 uncut; one of 400 is cut at 425, and its tag fills
			// 440 to 500.
			title_right = std::min(text_right, text_left + title_width + spacing + tag_size.x) - spacing - tag_size.x;
		}
		// The maximum keeps the clip rectangle from turning inside out when the tag leaves no
		// space for the title.
		const ImVec4 title_clip(text_left, min.y, std::max(title_right, text_left), min.y + large);
		DrawText(list, FontSlot::Large, ImVec2(text_left, min.y), text, title, &title_clip);
		if (tag)
		{
			// The tag follows the visible part of the title: its full width, or the clipped width
			// if it was cut.
			const float title_width = std::min(TextSize(FontSlot::Large, title).x, title_clip.z - text_left);
			const ImVec2 tag_min(text_left + title_width + spacing, min.y + (large - tag_size.y) / 2.0f);
			const ImVec2 tag_max(tag_min.x + tag_size.x, tag_min.y + tag_size.y);
			list->AddRectFilled(tag_min, tag_max, ImGui::GetColorU32(tag->colour), LayoutScaled(3.0f));
			DrawText(list, FontSlot::Medium, ImVec2(tag_min.x + pad, tag_min.y), ImGui::GetColorU32(theme.UIPrimaryTextColor), tag_text);
		}

		const float description_top = min.y + large + LayoutScaled(4.0f);
		DrawText(list, FontSlot::Medium, ImVec2(text_left, description_top), text, description, nullptr, wrap);
		// An empty description still takes one line, as it does in the height above, so the last
		// line or bar stays inside the row.
		const float below = description_top + std::max(medium, description_height);
		if (unlocked)
		{
			const std::string when = fmt::format(fmt::runtime(Tr("Unlocked: {}")), FullscreenUI::FormatLocalTime(achievement->unlock_time).c_str());
			const ImVec4 clip(text_left, below, text_left + wrap, below + medium + LayoutScaled(4.0f));
			DrawText(list, FontSlot::Medium, ImVec2(text_left, below + LayoutScaled(4.0f)), text, when, &clip);
		}
		else if (has_progress)
		{
			// The bar runs to the row's right edge, under the lock and points, while the texts
			// above it stop before that column.
			const ImVec2 bar_min(text_left, below + LayoutScaled(5.0f));
			DrawProgressBar(list, bar_min, ImVec2(max.x, bar_min.y + progress_height), achievement->measured_percent / 100.0f,
				achievement->measured_progress);
		}
	}

	// Shows the open subset when there is one and the whole game otherwise, for the picture, the
	// title and the summary alike. It also handles leaving the window, and goes on drawing after
	// that for the rest of the frame.
	void DrawHeading(State& s)
	{
		WindowData& w = s.windows;
		const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
		bool visible = false;
		bool hovered = false;
		ImVec2 min, max;
		// Frame padding is in pixels and HEADING_HEIGHT in layout units, so the padding is
		// converted before it is taken off at top and bottom.
		const float row_height = HEADING_HEIGHT - 2.0f * ImGui::GetStyle().FramePadding.y * ImGuiFullscreen::InverseLayoutScale();
		ImGuiFullscreen::ButtonRowFrameAt("achievements_heading", false, row_height, &visible, &hovered, &min, &max);
		if (!visible)
			return;
		ImDrawList* list = ImGui::GetWindowDrawList();
		const float inset = LayoutScaled(10.0f);
		const float icon = LayoutScaled(HEADING_ICON);
		const std::string icon_path = w.open_subset ? Achievements::SubsetBadgePath(w.open_subset) : s.game_icon_path;
		DrawTexture(list, icon_path, ImVec2(min.x + inset, min.y + inset), ImVec2(min.x + inset + icon, min.y + inset + icon));

		// A back request is tested first; when there is one, the close button is not submitted in
		// that frame.
		if (ImGuiFullscreen::IsBackRequested() ||
			ImGuiFullscreen::CornerIconButton(ICON_CLOSE, 10.0f, 10.0f, -1.0f, -1.0f, 1.0f, 0.0f))
		{
			// Cleared on leaving, so that the window does not come back with the sidebar marked as
			// focused.
			w.achievements_sidebar_focused = false;
			FullscreenUI::BackToPreviousScreen();
		}

		const ImU32 text = ImGui::GetColorU32(theme.UIBackgroundTextColor);
		const float left = min.x + inset + icon + inset;
		const float right = max.x - inset;
		std::string title = w.open_subset && w.open_subset->title ? w.open_subset->title : s.game_title;
		if (Achievements::HardcoreActive())
			title += Tr(" (Hardcore Mode)");
		float top = min.y + inset;
		const ImVec4 title_clip(left, top, right, top + ImGuiFullscreen::SlotLineHeight(FontSlot::Large));
		DrawText(list, FontSlot::Large, ImVec2(left, top), text, title, &title_clip);
		top += ImGuiFullscreen::SlotLineHeight(FontSlot::Large) + inset;

		Client::UserGameSummary summary;
		// A subset's figures come straight from the client into the local copy. The game's go
		// through RefreshSummary, which brings the shared summary up to date before it is copied.
		if (w.open_subset && s.client)
		{
			s.client->GetUserSubsetSummary(w.open_subset->id, &summary);
		}
		else
		{
			RefreshSummary();
			summary = s.summary;
		}
		std::string line;
		// The empty case must come first: 0 unlocked of 0 would otherwise match the next test and
		// claim that everything is unlocked.
		if (summary.num_core_achievements == 0)
			line = Tr("This game has no achievements.");
		else if (summary.num_unlocked_achievements == summary.num_core_achievements)
			line = fmt::format(fmt::runtime(Tr("You have unlocked all achievements and earned {} points!")), summary.points_unlocked);
		else
			line = fmt::format(fmt::runtime(Tr("You have unlocked {0} of {1} achievements, earning {2} of {3} possible points.")),
				summary.num_unlocked_achievements, summary.num_core_achievements, summary.points_unlocked, summary.points_core);
		const ImVec4 summary_clip(left, top, right, top + ImGuiFullscreen::SlotLineHeight(FontSlot::Medium));
		DrawText(list, FontSlot::Medium, ImVec2(left, top), text, line, &summary_clip);
		top += ImGuiFullscreen::SlotLineHeight(FontSlot::Medium) + inset;

		// Guards the division. 7 of 30 gives a fraction of 0.233 and the label "23%".
		if (summary.num_core_achievements > 0)
		{
			const float fraction = static_cast<float>(summary.num_unlocked_achievements) / static_cast<float>(summary.num_core_achievements);
			DrawProgressBar(list, ImVec2(left, top), ImVec2(right, top + LayoutScaled(20.0f)), fraction,
				fmt::format("{}%", static_cast<int>(std::lround(fraction * 100.0f))));
		}
	}
} // namespace

void Achievements::RenderAchievementsWindow()
{
	State& s = S();
	std::unique_lock lock(Lock());
	WindowData& w = s.windows;
	if (!w.achievement_list)
		return;
	// May run completions that change the state under this same lock, so the list is tested again
	// afterwards. The reference w stays good, since it names a member of the state and not the
	// lists themselves.
	ServiceWhileIdle();
	if (!w.achievement_list)
		return; // a completion dropped the lists

	const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
	// A sidebar makes sense from two subsets up. With fewer, its focus flag is cleared so that the
	// footer does not describe a sidebar that is not there.
	const bool subsets = w.subset_list && w.subset_list->num_subsets >= 2;
	if (!subsets)
		w.achievements_sidebar_focused = false;
	// With several subsets one is always open from here on, starting with the first, and the
	// heading and the bucket filter below follow it.
	if (subsets && !w.open_subset)
		OpenSubset(w.subset_list->subsets[0]);

	// Popped after the last panel; a return added in between would leave the colour on ImGui's
	// stack.
	ImGui::PushStyleColor(ImGuiCol_Text, theme.UIBackgroundTextColor);
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const float heading_height = LayoutScaled(HEADING_HEIGHT);
	if (ImGuiFullscreen::BeginPanel(ImVec2(0.0f, 0.0f), ImVec2(display.x, heading_height), "achievements_heading",
			WithAlpha(theme.UIBackgroundColor, 0.95f), 0.0f, ImVec2(0.0f, 0.0f)))
		DrawHeading(s);
	// The end call is outside the if: it has to match the begin call even when that returns false.
	// The content panel and the sidebar list below follow the same pattern.
	ImGuiFullscreen::EndPanel();

	// The heading may have left the window (back) and dropped nothing; the lists are still valid.
	const float content_height = display.y - heading_height - LayoutScaled(ImGuiFullscreen::FooterHeight);
	if (ImGuiFullscreen::BeginPanel(ImVec2(0.0f, heading_height), ImVec2(display.x, content_height), "achievements",
			WithAlpha(theme.UIBackgroundColor, 0.8f), 0.0f, ImVec2(0.0f, 0.0f)))
	{
		// The focus flags are passed by pointer, so the sidebar's focus is updated before the
		// footer reads it at the end.
		if (BeginSidebarList("achievements_content", display.x, 0.0f, subsets, &w.achievements_sidebar_focused,
				&w.achievements_focus_request, false))
		{
			// Read after the heading and the sidebar had their turn, and tested in the loop, so
			// that a list dropped by then draws no rows.
			const Client::AchievementList* achievements = w.achievement_list;
			ImGuiFullscreen::BeginButtonList(0);
			for (const BucketHeading& order : BUCKET_ORDER)
			{
				// Goes through the client's buckets once per heading type, which sorts them into
				// the table's order whatever order the client gave. Buckets of one type keep their
				// order among themselves.
				for (std::uint32_t b = 0; achievements && b < achievements->num_buckets; b++)
				{
					const Client::AchievementBucketList& bucket = achievements->buckets[b];
					if (bucket.bucket_type != order.type)
						continue;
					// Buckets with subset id 0 belong to no single subset and are shown whichever
					// is open. With subset 5 open, ids 0 and 5 are drawn and 7 is skipped.
					if (w.open_subset && bucket.subset_id != 0 && bucket.subset_id != w.open_subset->id)
						continue;
					// Keyed by subset and type, so collapsing "Locked" in one subset leaves it
					// open in another.
					const ListGroup group(bucket.subset_id, bucket.bucket_type);
					// Taken before the click is handled: a click changes the set, but the rows and
					// the arrow follow in the next frame.
					const bool collapsed = w.collapsed_achievement_groups.contains(group);
					const std::string heading = SubsetBucketHeading(bucket.subset_id, Tr(order.heading));
					if (ImGuiFullscreen::SectionHeadingButton(heading.c_str(), collapsed ? ICON_COLLAPSED : ICON_EXPANDED))
					{
						if (collapsed)
							w.collapsed_achievement_groups.erase(group);
						else
							w.collapsed_achievement_groups.insert(group);
					}
					if (collapsed)
						continue;
					for (std::uint32_t i = 0; i < bucket.num_achievements; i++)
						DrawAchievementRow(bucket.achievements[i]);
				}
			}
			ImGuiFullscreen::EndButtonList();
		}
		EndSidebarList();
	}
	ImGuiFullscreen::EndPanel();
	ImGui::PopStyleColor();

	// Comes last, so that the hints match the focus as this frame's sidebar left it.
	DrawListFooter(subsets, w.achievements_sidebar_focused);
}

// Draws one button per subset, reports through focused whether the sidebar has the focus, and
// returns true if a subset was opened in this frame. The lock is recursive, so windows that
// already hold it can call this. Without a subset list it returns false and leaves both flags as
// they were.
bool Achievements::DrawSubsetsSidebar(float width, bool* focused, bool* focus_request, bool only_with_leaderboards)
{
	State& s = S();
	std::unique_lock lock(Lock());
	WindowData& w = s.windows;
	if (!w.subset_list)
		return false;
	const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
	bool opened = false;
	// Paired with the pop after EndChild, which ImGui requires whether or not BeginChild returned
	// true.
	ImGui::PushStyleColor(ImGuiCol_ChildBg, WithAlpha(theme.UIBackgroundColor, 0.8f));
	if (ImGui::BeginChild("subset_sidebar", ImVec2(LayoutScaled(width), 0.0f), false, ImGuiWindowFlags_NavFlattened))
	{
		*focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows);
		const ImGuiStyle& style = ImGui::GetStyle();
		// Item spacing and inset on both sides, the badge and the gap come off the width. At scale
		// 1 with a width of 300 and item spacing 8, it is 300 - 36 - 28 - 8 = 228.
		const float wrap = LayoutScaled(width) - 2.0f * (style.ItemSpacing.x + LayoutScaled(SIDEBAR_INSET)) - LayoutScaled(SIDEBAR_BADGE) -
						   LayoutScaled(SIDEBAR_TEXT_GAP);
		ImGuiFullscreen::BeginButtonList(0);
		bool focus_done = false;
		// The loop ends once a subset was opened, so no further rows are handled with a choice
		// that has just changed.
		for (std::uint32_t i = 0; i < w.subset_list->num_subsets && !opened; i++)
		{
			const Client::Subset* subset = w.subset_list->subsets[i];
			if (only_with_leaderboards && subset->num_leaderboards == 0)
				continue;
			const char* title = subset->title ? subset->title : "";
			// Long titles wrap, and the row grows with them from a minimum of SIDEBAR_ROW. The
			// same floored width is used for drawing, so measured and drawn lines agree.
			const float title_height = TextSize(FontSlot::Medium, title, std::max(wrap, 1.0f)).y;
			const float height = std::max(LayoutScaled(SIDEBAR_ROW), title_height);
			const std::string id = fmt::format("sidebar_subset_{}", subset->id);
			bool visible = false;
			bool hovered = false;
			ImVec2 min, max;
			const bool pressed =
				ImGuiFullscreen::ButtonRowFrameAt(id.c_str(), true, height * ImGuiFullscreen::InverseLayoutScale(), &visible, &hovered, &min, &max);
			// Focus goes to the open subset's row, or to the first row shown when none is open. It
			// must directly follow the row, because the calls below act on ImGui's last item.
			if (*focus_request && !focus_done && (w.open_subset == subset || !w.open_subset))
			{
				ImGui::SetItemDefaultFocus();
				ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
				focus_done = true;
			}
			if (visible)
			{
				ImDrawList* list = ImGui::GetWindowDrawList();
				// A narrow bar at the left edge marks the open subset.
				if (w.open_subset == subset)
					list->AddRectFilled(min, ImVec2(min.x + LayoutScaled(4.0f), max.y), OPEN_SUBSET_BAR);
				const float badge = LayoutScaled(SIDEBAR_BADGE);
				const float badge_x = min.x + LayoutScaled(SIDEBAR_INSET);
				const float badge_y = min.y + (max.y - min.y - badge) / 2.0f;
				DrawTexture(list, SubsetBadgePath(subset), ImVec2(badge_x, badge_y), ImVec2(badge_x + badge, badge_y + badge));
				const float text_x = badge_x + badge + LayoutScaled(SIDEBAR_TEXT_GAP);
				ImGuiFullscreen::DrawTextWithShadow(list, FontSlot::Medium, ImVec2(text_x, min.y + (max.y - min.y - title_height) / 2.0f),
					ImGui::GetColorU32(theme.UIBackgroundTextColor), title, nullptr, std::max(wrap, 1.0f), nullptr,
					ImGui::GetColorU32(theme.UIShadowColor), false);
			}
			// Handled outside the visibility test, so a press counts whether or not the row was
			// drawn.
			if (pressed)
			{
				OpenSubset(subset);
				opened = true;
			}
		}
		ImGuiFullscreen::EndButtonList();
	}
	ImGui::EndChild();
	ImGui::PopStyleColor();
	*focus_request = false;
	// The request has been cleared by now even if no row matched, so it cannot pull the focus back
	// in a later frame.
	return opened;
}

// Chooses three hints by input device and by focus: in the sidebar they explain moving, selecting
// and going back, in the list how to move and how to reach the subsets.
void Achievements::DrawSubsetFooter(bool sidebar_focused)
{
	// Keyboard glyphs of the prompt font.
	static constexpr const char* KEY_UP_DOWN = "\xE2\x8F\xB5\xE2\x8F\xB7"; // U+23F5 U+23F7
	static constexpr const char* KEY_LEFT = "\xE2\x8F\xB4"; // U+23F4
	static constexpr const char* KEY_ENTER = "\xE2\x90\xAE"; // U+242E
	static constexpr const char* KEY_ESCAPE = "\xE2\x90\xAF"; // U+242F
	const std::string navigate = Tr("Navigate Subsets");
	const std::string select = Tr("Select");
	const std::string back = Tr("Back");
	const std::string change = Tr("Change Selection");
	const std::string subsets = Tr("Subsets");
	if (ImGuiFullscreen::IsGamepadNavigation())
	{
		const ImGuiFullscreen::ButtonGlyphs& glyphs = ImGuiFullscreen::ButtonGlyphsForLayout();
		// Indices into the glyph table, whose order they must match.
		static constexpr std::size_t SOUTH = 0, EAST = 1, DPAD_LEFT_RIGHT = 5, DPAD_UP_DOWN = 6;
		// When accept and cancel are swapped, the two face buttons trade places in the hints, so
		// the footer shows the button that really acts.
		const bool swapped = ImGuiCompat::SwapGamepadAcceptCancel();
		const char* accept = swapped ? glyphs[EAST] : glyphs[SOUTH];
		const char* cancel = swapped ? glyphs[SOUTH] : glyphs[EAST];
		if (sidebar_focused)
		{
			const ImGuiFullscreen::FooterHint hints[] = {{glyphs[DPAD_UP_DOWN], navigate}, {accept, select}, {cancel, back}};
			ImGuiFullscreen::SetFooterHints(hints);
		}
		else
		{
			const ImGuiFullscreen::FooterHint hints[] = {{glyphs[DPAD_UP_DOWN], change}, {glyphs[DPAD_LEFT_RIGHT], subsets}, {cancel, back}};
			ImGuiFullscreen::SetFooterHints(hints);
		}
		return;
	}
	if (sidebar_focused)
	{
		const ImGuiFullscreen::FooterHint hints[] = {{KEY_UP_DOWN, navigate}, {KEY_ENTER, select}, {KEY_ESCAPE, back}};
		ImGuiFullscreen::SetFooterHints(hints);
	}
	else
	{
		const ImGuiFullscreen::FooterHint hints[] = {{KEY_UP_DOWN, change}, {KEY_LEFT, subsets}, {KEY_ESCAPE, back}};
		ImGuiFullscreen::SetFooterHints(hints);
	}
}
