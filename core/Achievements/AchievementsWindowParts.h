#pragma once

#include "core/Achievements/AchievementsClient.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"

#include <string>
#include <string_view>

// Drawing pieces the achievements and leaderboards windows share, through the overlay drawing
// layer (which tests watch). GS thread, under the lock.
namespace Achievements::WindowParts
{
	// Icon-font glyphs of the windows.
	inline constexpr const char* ICON_CLOSE = "\xEF\x8B\x93"; // U+F2D3
	inline constexpr const char* ICON_BACK = "\xEF\x86\x91"; // U+F191
	inline constexpr const char* ICON_EXPANDED = "\xEF\x81\xB7"; // U+F077
	inline constexpr const char* ICON_COLLAPSED = "\xEF\x81\xB8"; // U+F078

	inline constexpr float HEADING_HEIGHT = 110.0f;
	inline constexpr float HEADING_ICON = 85.0f;
	inline constexpr float SIDEBAR_WIDTH = 220.0f;

	// The colour with another alpha.
	ImVec4 WithAlpha(const ImVec4& colour, float alpha);
	ImVec2 TextSize(ImGuiFullscreen::FontSlot slot, std::string_view text, float wrap_width = 0.0f);
	// Text of a slot at a position, clipped to clip when given.
	void DrawText(ImDrawList* list, ImGuiFullscreen::FontSlot slot, const ImVec2& position, ImU32 colour, std::string_view text,
		const ImVec4* clip = nullptr, float wrap_width = 0.0f);
	// A texture stretched over a box (nothing without one).
	void DrawTexture(ImDrawList* list, const std::string& path, const ImVec2& min, const ImVec2& max);
	// A bar filled to fraction with a centred label in the medium font.
	void DrawProgressBar(ImDrawList* list, const ImVec2& min, const ImVec2& max, float fraction, std::string_view label);
	// Whether the user asked to move left (d-pad left or the Left arrow) this frame.
	bool LeftPressed();
	bool RightPressed();
	// The translated heading of a subset's bucket when subsets are listed and none is open.
	std::string SubsetBucketHeading(std::uint32_t subset_id, std::string_view heading);

	// A window's list: the subsets sidebar when shown, and beside it the list's child window (the
	// rest of width) with the list style pushed; Left in the list moves the focus to the sidebar.
	// True when the child's contents are to be drawn; EndSidebarList closes it whatever this returned.
	bool BeginSidebarList(const char* id, float width, float height, bool sidebar, bool* sidebar_focused,
		bool* focus_request, bool only_with_leaderboards);
	void EndSidebarList();
	// The subsets footer while the sidebar is shown, else the plain navigation footer.
	void DrawListFooter(bool sidebar, bool sidebar_focused);
} // namespace Achievements::WindowParts
