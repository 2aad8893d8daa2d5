/*
 * Draws the pieces the achievements windows are put together from, as free functions that keep no
 * state of their own. The text helpers look up their font and size by slot, and the progress bar
 * builds on them with the theme's colours. BeginSidebarList and EndSidebarList frame a window's
 * list: the first pushes a style and opens a child window, the second undoes both, so the two
 * calls have to come in pairs. Focus passes between sidebar and list through two flags the caller
 * owns.
 */
#include "core/Achievements/AchievementsWindowParts.h"

#include "core/Achievements/Achievements.h"
#include "core/Achievements/AchievementsState.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/OverlayDrawing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

using namespace Achievements::Internal;
using ImGuiFullscreen::FontSlot;

namespace Achievements::WindowParts
{
	ImVec4 WithAlpha(const ImVec4& colour, float alpha)
	{
		return ImVec4(colour.x, colour.y, colour.z, alpha);
	}

	ImVec2 TextSize(FontSlot slot, std::string_view text, float wrap_width)
	{
		ImFont* font = ImGuiFullscreen::SlotFont(slot);
		// A slot without a font measures as zero, so a caller that centres by this size still gets
		// a usable position.
		if (!font)
			return ImVec2(0.0f, 0.0f);
		return OverlayDrawing::MeasureText(font, ImGuiFullscreen::SlotSize(slot), text, wrap_width);
	}

	void DrawText(ImDrawList* list, FontSlot slot, const ImVec2& position, ImU32 colour, std::string_view text, const ImVec4* clip,
		float wrap_width)
	{
		ImFont* font = ImGuiFullscreen::SlotFont(slot);
		if (!font || text.empty())
			return;
		OverlayDrawing::Text(list, font, ImGuiFullscreen::SlotSize(slot), position, colour, text, wrap_width, clip);
	}

	void DrawTexture(ImDrawList* list, const std::string& path, const ImVec2& min, const ImVec2& max)
	{
		if (path.empty())
			return;
		if (GSTexture* texture = ImGuiFullscreen::TextureForPath(path))
			list->AddImage(texture->HostHandle(), min, max);
	}

	void DrawProgressBar(ImDrawList* list, const ImVec2& min, const ImVec2& max, float fraction, std::string_view label)
	{
		const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
		fraction = std::clamp(fraction, 0.0f, 1.0f);
		OverlayDrawing::FilledBox(list, min, max, ImGui::GetColorU32(theme.UIPrimaryDarkColor), 0.0f);
		// The fill lies over the full-width dark box. With min.x 100, max.x 300 and a fraction of
		// 0.25 it ends at x 150; a fraction of 1.7 was clamped to 1 and ends at 300.
		OverlayDrawing::FilledBox(list, min, ImVec2(min.x + (max.x - min.x) * fraction, max.y), ImGui::GetColorU32(theme.UISecondaryColor), 0.0f);
		const ImVec2 size = TextSize(FontSlot::Medium, label);
		// A label wider than the bar gets a negative offset and sticks out equally on both sides,
		// since no clip is passed.
		const ImVec2 position(min.x + (max.x - min.x - size.x) / 2.0f, min.y + (max.y - min.y - size.y) / 2.0f);
		DrawText(list, FontSlot::Medium, position, ImGui::GetColorU32(theme.UIPrimaryTextColor), label);
	}

	bool LeftPressed()
	{
		return ImGuiCompat::IsKeyPressed(ImGuiCompat::GamepadKey::DpadLeft, false) ||
			   ImGuiCompat::IsKeyPressed(ImGuiCompat::Key::LeftArrow, false);
	}

	bool RightPressed()
	{
		return ImGuiCompat::IsKeyPressed(ImGuiCompat::GamepadKey::DpadRight, false) ||
			   ImGuiCompat::IsKeyPressed(ImGuiCompat::Key::RightArrow, false);
	}

	std::string SubsetBucketHeading(std::uint32_t subset_id, std::string_view heading)
	{
		const WindowData& w = S().windows;
		// Subset id 0 gets no prefix, and neither does a game with a single subset, where the
		// title would tell nothing apart.
		if (!w.open_subset && w.subset_list && w.subset_list->num_subsets >= 2 && subset_id != 0)
		{
			for (std::uint32_t i = 0; i < w.subset_list->num_subsets; i++)
			{
				const AchievementsClient::Subset* subset = w.subset_list->subsets[i];
				if (subset->id == subset_id)
					return fmt::format("{} - {}", subset->title ? subset->title : "", heading);
			}
		}
		return std::string(heading);
	}

	bool BeginSidebarList(const char* id, float width, float height, bool sidebar, bool* sidebar_focused,
		bool* focus_request, bool only_with_leaderboards)
	{
		const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
		float list_width = width;
		bool focus_list = false;
		if (sidebar)
		{
			focus_list = DrawSubsetsSidebar(SIDEBAR_WIDTH, sidebar_focused, focus_request, only_with_leaderboards);
			list_width -= ImGuiFullscreen::LayoutScaled(SIDEBAR_WIDTH);
			ImGui::SameLine(0.0f, 0.0f);
		}
		ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(ImGuiFullscreen::LayoutScaled(12.0f), 0.0f));
		ImGui::PushStyleColor(ImGuiCol_Header, theme.UIPrimaryDarkColor);
		ImGui::PushStyleColor(ImGuiCol_HeaderHovered, theme.UIPrimaryColor);
		ImGui::PushStyleColor(ImGuiCol_HeaderActive, theme.UISecondaryColor);
		// The list lies on the panel's own background.
		ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
		if (focus_list)
			ImGui::SetNextWindowFocus();
		if (!ImGui::BeginChild(id, ImVec2(list_width, height), false, ImGuiWindowFlags_NavFlattened))
			return false;
		// The sidebar of this frame is already drawn, so the request waits in the caller's flag
		// for the next DrawSubsetsSidebar call.
		if (sidebar && !*sidebar_focused && LeftPressed())
		{
			*sidebar_focused = true;
			*focus_request = true;
		}
		return true;
	}

	void EndSidebarList()
	{
		ImGui::EndChild();
		// Four colours and one variable match the pushes in BeginSidebarList; a push added there
		// needs its pop here.
		ImGui::PopStyleColor(4);
		ImGui::PopStyleVar();
	}

	void DrawListFooter(bool sidebar, bool sidebar_focused)
	{
		if (sidebar)
			DrawSubsetFooter(sidebar_focused);
		else
			FullscreenUI::ShowNavigationFooter(true);
	}
} // namespace Achievements::WindowParts
