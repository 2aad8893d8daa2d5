#include "core/Achievements/AchievementsWindowParts.h"

#include "core/Achievements/AchievementsState.h"
#include "core/GS/Renderers/Common/GSTexture.h"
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
		OverlayDrawing::FilledBox(list, min, ImVec2(min.x + (max.x - min.x) * fraction, max.y), ImGui::GetColorU32(theme.UISecondaryColor), 0.0f);
		const ImVec2 size = TextSize(FontSlot::Medium, label);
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
} // namespace Achievements::WindowParts
