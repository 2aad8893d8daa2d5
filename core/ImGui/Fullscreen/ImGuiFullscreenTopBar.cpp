// The top bar (a back button, a title and view or page buttons along the top of a window, which
// only the mouse reaches) and the horizontal menu of large image tiles (which keyboard and
// gamepad navigation reach like rows).

#include "core/ImGui/Fullscreen/ImGuiFullscreenInternal.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"

#include "core/GS/Renderers/Common/GSTexture.h"

#include <algorithm>
#include <cfloat>

namespace
{
	// The tile sizes are in layout units and scaled at use. In a 250-unit tile, 30 units of
	// padding a side leave 190 for content, so the 150-unit picture sits 20 in from each edge of
	// it.
	constexpr float kTileWidth = 250.0f;
	constexpr float kTileHeight = 320.0f;
	constexpr float kTileSpacing = 30.0f;
	constexpr float kTilePadding = 30.0f;
	constexpr float kTileImageSize = 150.0f;
	constexpr float kTileTextGap = 10.0f;
	constexpr float kInactiveTabAlpha = 0.5f;

	using ImGuiFullscreen::LayoutScaled;
	using ImGuiFullscreen::WidgetKind;

	// Tells the observer about a widget whether or not it is visible. The label is cut where ImGui
	// stops showing it, at ##, while the id is made from the whole string.
	void Report(WidgetKind kind, const char* label, ImGuiID id, const ImRect& rect, bool enabled, bool visible, bool hovered,
		bool pressed, float amount = 0.0f)
	{
		if (!ImGuiFullscreen::HasWidgetObserver())
			return;
		ImGuiWindow* window = ImGui::GetCurrentWindow();
		ImGuiFullscreen::ReportWidget({kind, std::string_view(label, ImGui::FindRenderedTextEnd(label)), id, rect, enabled,
			visible, hovered, pressed, {}, {}, window->Name, amount});
	}

	ImVec2 TextSize(ImGuiFullscreen::FontSlot slot, const char* text)
	{
		return ImGuiFullscreen::SlotFont(slot)->CalcTextSizeA(ImGuiFullscreen::SlotSize(slot), FLT_MAX, 0.0f, text,
			ImGui::FindRenderedTextEnd(text));
	}

	// Lays out an item of this frame size and keeps the line open for the next one.
	ImRect PlaceOnLine(const ImVec2& frame, const ImVec2& spacing)
	{
		ImGuiWindow* window = ImGui::GetCurrentWindow();
		const float border = ImGui::GetStyle().FrameBorderSize;
		const ImVec2 position = window->DC.CursorPos;
		// Border and spacing go into the advance, not into the returned frame: a frame 100 wide
		// with a border of 1 and a spacing of 1 puts the next item 102 further right.
		ImGui::ItemSize(ImVec2(frame.x + border + spacing.x, frame.y + border + spacing.y));
		// The advance already holds the spacing.
		ImGui::SameLine(0.0f, 0.0f);
		return ImRect(position, ImVec2(position.x + frame.x, position.y + frame.y));
	}

	// A top-bar press item: mouse only. Answers pressed; fills hovered and held.
	bool TopBarBehaviour(const ImRect& bb, ImGuiID id, bool enabled, bool* visible, bool* hovered, bool* held)
	{
		*hovered = *held = false;
		// A disabled item is only tested for clipping and never added, so ImGui gives it no hover
		// or click.
		if (!enabled)
		{
			*visible = !ImGui::IsClippedEx(bb, id);
			return false;
		}
		*visible = ImGui::ItemAdd(bb, id, nullptr, ImGuiItemFlags_NoNav | ImGuiItemFlags_NoNavDefaultFocus);
		if (!*visible)
			return false;
		// NoNavFocus keeps a click from moving navigation focus here, as the flags above keep the
		// keys and the gamepad from reaching the item.
		return ImGui::ButtonBehavior(bb, id, hovered, held, ImGuiButtonFlags_NoNavFocus);
	}

	// Disabled is tested first, so an active item that is disabled still looks disabled.
	// ButtonHovered holds the theme's light primary colour between BeginTopBar and EndTopBar.
	ImU32 TopBarTextColour(bool active, bool enabled)
	{
		if (!enabled)
			return ImGui::GetColorU32(ImGuiCol_ButtonHovered);
		return ImGui::GetColorU32(active ? ImGuiCol_Text : ImGuiCol_TextDisabled);
	}
} // namespace

// Pushes four style variables and five colours that EndTopBar pops by count, so a push added here
// needs its pop there. Call it before the items, which take their padding, border and spacing from
// these.
void ImGuiFullscreen::BeginTopBar(float paddingX, float paddingY)
{
	ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScaled(ImVec2(paddingX, paddingY)));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, LayoutScaled(Internal::RowRounding));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, LayoutScaled(1.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(LayoutScaled(1.0f), 0.0f));
	ImGui::PushStyleColor(ImGuiCol_Text, Theme().UIPrimaryTextColor);
	ImGui::PushStyleColor(ImGuiCol_Button, Theme().UIPrimaryDarkColor);
	ImGui::PushStyleColor(ImGuiCol_ButtonActive, Theme().UIPrimaryColor);
	ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Theme().UIPrimaryLightColor);
	ImGui::PushStyleColor(ImGuiCol_Border, Theme().UIPrimaryLightColor);
}

void ImGuiFullscreen::EndTopBar()
{
	ImGui::PopStyleColor(5);
	ImGui::PopStyleVar(4);
}

void ImGuiFullscreen::TopBarTitle(const char* title, float minHeight, FontSlot slot)
{
	ImGuiWindow* window = ImGui::GetCurrentWindow();
	if (window->SkipItems)
		return;
	const ImGuiStyle& style = ImGui::GetStyle();
	const ImVec2 text = TextSize(slot, title);
	// Only the vertical padding is added, so the title's frame is just as wide as its text. With a
	// minimum of 60, a text 40 high and padding of 10, the frame is 80 high.
	const ImVec2 size(text.x, std::max(text.y, LayoutScaled(minHeight)) + 2.0f * style.FramePadding.y);
	const ImRect bb = PlaceOnLine(size, style.ItemSpacing);
	const bool visible = window->ClipRect.Overlaps(bb);
	Report(WidgetKind::TopBarTitle, title, window->GetID(title), bb, true, visible, false, false);
	if (!visible)
		return;
	PushFontSlot(slot);
	const ImRect inner(ImVec2(bb.Min.x, bb.Min.y + style.FramePadding.y), ImVec2(bb.Max.x, bb.Max.y - style.FramePadding.y));
	DrawShadowedTextInRect(inner.Min, inner.Max, title, nullptr, &text);
	PopFontSlot();
}

// Moves the cursor so that count buttons end at the right edge, less one padding. The sum repeats
// the advance that PlaceOnLine makes for a TopBarButton, so the two must change together, and it
// holds while no title is wider than itemWidth. With a right edge of 1000, three items of 100,
// padding 10, border 1 and spacing 1, each takes 122 and the cursor goes to 624.
void ImGuiFullscreen::RightAlignTopBarItems(std::uint32_t count, float itemWidth)
{
	const ImGuiStyle& style = ImGui::GetStyle();
	const float right = ImGui::GetWindowContentRegionMax().x;
	const float each = LayoutScaled(itemWidth) + 2.0f * style.FramePadding.x + style.FrameBorderSize + style.ItemSpacing.x;
	ImGui::SetCursorPosX(right - static_cast<float>(count) * each - style.FramePadding.x);
}

bool ImGuiFullscreen::TopBarButton(const char* title, bool active, bool enabled, float width, float height, FontSlot slot)
{
	ImGuiWindow* window = ImGui::GetCurrentWindow();
	if (window->SkipItems)
		return false;
	const ImGuiStyle& style = ImGui::GetStyle();
	const ImVec2 text = TextSize(slot, title);
	const ImVec2 content(std::max(LayoutScaled(width), text.x), std::max(LayoutScaled(height), text.y));
	const ImVec2 frame(content.x + 2.0f * style.FramePadding.x, content.y + 2.0f * style.FramePadding.y);
	const ImRect bb = PlaceOnLine(frame, style.ItemSpacing);
	const ImGuiID id = window->GetID(title);
	bool visible = false, hovered = false, held = false;
	const bool pressed = TopBarBehaviour(bb, id, enabled, &visible, &hovered, &held);
	Report(WidgetKind::TopBarButton, title, id, bb, enabled, visible, hovered, pressed, active ? 1.0f : 0.0f);
	if (!visible)
		return false;
	if (hovered)
		Internal::DrawHoverFrame(bb, held, RowHoverAlpha);
	const ImRect inner(ImVec2(bb.Min.x + style.FramePadding.x, bb.Min.y + style.FramePadding.y),
		ImVec2(bb.Max.x - style.FramePadding.x, bb.Max.y - style.FramePadding.y));
	PushFontSlot(slot);
	ImGui::PushStyleColor(ImGuiCol_Text, TopBarTextColour(active, enabled));
	DrawShadowedTextInRect(inner.Min, inner.Max, title, nullptr, &text);
	ImGui::PopStyleColor();
	PopFontSlot();
	return pressed;
}

// Unlike TopBarButton it adds no padding and no spacing, so neighbouring tabs are only a border's
// width apart. The background gives way to the hover frame under the mouse.
bool ImGuiFullscreen::TopBarTab(const char* title, bool active, bool enabled, float width, float height,
	const ImVec4& background, FontSlot slot)
{
	ImGuiWindow* window = ImGui::GetCurrentWindow();
	if (window->SkipItems)
		return false;
	const ImVec2 text = TextSize(slot, title);
	const ImVec2 frame(std::max(LayoutScaled(width), text.x), std::max(LayoutScaled(height), text.y));
	const ImRect bb = PlaceOnLine(frame, ImVec2(0.0f, 0.0f));
	const ImGuiID id = window->GetID(title);
	bool visible = false, hovered = false, held = false;
	const bool pressed = TopBarBehaviour(bb, id, enabled, &visible, &hovered, &held);
	Report(WidgetKind::TopBarTab, title, id, bb, enabled, visible, hovered, pressed, active ? 1.0f : 0.0f);
	if (!visible)
		return false;
	if (hovered)
	{
		Internal::DrawHoverFrame(bb, held, RowHoverAlpha);
	}
	else
	{
		// An inactive tab keeps half its background's opacity: an alpha of 0.8 becomes 0.4.
		ImVec4 fill = background;
		if (!active)
			fill.w *= kInactiveTabAlpha;
		ImGui::RenderFrame(bb.Min, bb.Max, ImGui::GetColorU32(fill), false, LayoutScaled(Internal::RowRounding));
	}
	PushFontSlot(slot);
	ImGui::PushStyleColor(ImGuiCol_Text, TopBarTextColour(active, enabled));
	DrawShadowedTextInRect(bb.Min, bb.Max, title, nullptr, &text, ImVec2(0.5f, 0.5f));
	ImGui::PopStyleColor();
	PopFontSlot();
	return pressed;
}

// EndHorizontalMenu must follow even when this returns false: the styles are pushed by then, and
// ImGui wants an End for each Begin.
bool ImGuiFullscreen::BeginHorizontalMenu(const char* name, const ImVec2& position, const ImVec2& size, std::uint32_t count)
{
	ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScaled(ImVec2(kTilePadding, kTilePadding)));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, LayoutScaled(Internal::RowRounding));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, LayoutScaled(1.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(LayoutScaled(kTileSpacing), 0.0f));
	ImGui::SetNextWindowPos(position, ImGuiCond_Always, ImVec2(0.0f, 0.0f));
	ImGui::SetNextWindowSize(size, ImGuiCond_Always);
	ImGui::PushStyleColor(ImGuiCol_WindowBg, Theme().UIBackgroundColor);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
	if (!ImGui::Begin(name, nullptr,
			ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
				ImGuiWindowFlags_NoBringToFrontOnFocus))
	{
		return false;
	}
	// The gap after the last tile is taken off: three tiles come to 280 * 3 - 30 = 810 units, so
	// at scale 1 in a 1280 by 720 window the row starts at 235, 200.
	const float rowWidth = (LayoutScaled(kTileWidth) + LayoutScaled(kTileSpacing)) * static_cast<float>(count) -
						   LayoutScaled(kTileSpacing);
	const ImVec2 windowSize = ImGui::GetWindowSize();
	ImGui::SetCursorPos(ImVec2((windowSize.x - rowWidth) * 0.5f, (windowSize.y - LayoutScaled(kTileHeight)) * 0.5f));
	// Drawn before the tiles so that a gliding highlight lies beneath their pictures and texts.
	DrawPendingRowFrame();
	return true;
}

void ImGuiFullscreen::EndHorizontalMenu()
{
	// The pops go by count from the top of the stack, four inside the window and three after it,
	// and together match the seven pushes in BeginHorizontalMenu.
	ImGui::PopStyleVar(4);
	ImGui::End();
	ImGui::PopStyleVar(3);
	ImGui::PopStyleColor(1);
}

bool ImGuiFullscreen::HorizontalMenuItem(const char* svgPath, const char* title, const char* description, std::uint8_t svgMode)
{
	const float image = LayoutScaled(kTileImageSize);
	GSTexture* texture = SvgTextureForSize(svgPath ? svgPath : "", ImVec2(image, image), svgMode);
	ImVec2 uv1(1.0f, 1.0f);
	// The texture can be a little larger than the image, as the SVG render rounds its sides up: an
	// image of 187.5 in a 188-pixel texture gets a uv1 of about 0.997, so the picture isn't
	// squeezed.
	if (texture && texture->Width() > 0 && texture->Height() > 0)
		uv1 = ImVec2(image / static_cast<float>(texture->Width()), image / static_cast<float>(texture->Height()));
	return HorizontalMenuTextureItem(texture, ImVec2(0.0f, 0.0f), uv1, title, description);
}

bool ImGuiFullscreen::HorizontalMenuTextureItem(GSTexture* texture, const ImVec2& uv0, const ImVec2& uv1, const char* title,
	const char* description)
{
	ImGuiWindow* window = ImGui::GetCurrentWindow();
	if (window->SkipItems)
		return false;
	const ImGuiStyle& style = ImGui::GetStyle();
	const ImVec2 position = window->DC.CursorPos;
	const ImVec2 size = LayoutScaled(ImVec2(kTileWidth, kTileHeight));
	const ImRect bb(position, ImVec2(position.x + size.x, position.y + size.y));
	const ImGuiID id = window->GetID(title);
	// The full tile is laid out, and SameLine called at the end, whether or not it is visible, so
	// tiles out of view keep their place in the row.
	ImGui::ItemSize(size);
	const bool visible = ImGui::ItemAdd(bb, id);
	bool hovered = false, held = false, pressed = false;
	if (visible)
		pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, 0);
	Report(WidgetKind::Tile, title, id, bb, true, visible, hovered, pressed);
	if (visible)
	{
		if (hovered)
			Internal::DrawHoverFrame(bb, held, RowHoverAlpha);
		const ImRect inner(ImVec2(bb.Min.x + style.FramePadding.x, bb.Min.y + style.FramePadding.y),
			ImVec2(bb.Max.x - style.FramePadding.x, bb.Max.y - style.FramePadding.y));
		const float w = inner.GetWidth();
		const float image = LayoutScaled(kTileImageSize);
		const ImVec2 imageMin(inner.Min.x + (w - image) * 0.5f, inner.Min.y);
		ImDrawList* list = window->DrawList;
		if (texture)
		{
			list->AddImage(texture->HostHandle(), imageMin, ImVec2(imageMin.x + image, imageMin.y + image), uv0, uv1,
				ImGui::GetColorU32(ImGuiCol_Text));
		}
		const float gap = LayoutScaled(kTileTextGap);
		const ImU32 shadow = ImGui::GetColorU32(Theme().UIShadowColor);
		const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
		const float offset = LayoutScaled(1.0f);

		ImFont* large = SlotFont(FontSlot::Large);
		const float largeSize = SlotSize(FontSlot::Large);
		const char* titleEnd = ImGui::FindRenderedTextEnd(title);
		// The measuring stops at the tile's width, not at the padded width. A title 240 wide over
		// the 190 of content starts 25 left of it and still lies within the tile.
		const ImVec2 titleSize = large->CalcTextSizeA(largeSize, LayoutScaled(kTileWidth), 0.0f, title, titleEnd);
		const ImVec2 titlePos(inner.Min.x + (w - titleSize.x) * 0.5f, imageMin.y + image + gap);
		list->AddText(large, largeSize, ImVec2(titlePos.x + offset, titlePos.y + offset), shadow, title, titleEnd);
		list->AddText(large, largeSize, titlePos, colour, title, titleEnd);

		if (description && *description)
		{
			ImFont* medium = SlotFont(FontSlot::Medium);
			const float mediumSize = SlotSize(FontSlot::Medium);
			// Wrapped at the padded width and measured to the end of the string, so ## has no
			// special meaning in a description.
			const ImVec2 textSize = medium->CalcTextSizeA(mediumSize, FLT_MAX, w, description);
			const ImVec2 textPos(inner.Min.x + (w - textSize.x) * 0.5f, titlePos.y + titleSize.y + gap);
			// The clip is the description's own box; the part of the shadow that its offset pushes
			// past the right or bottom edge is cut.
			const ImVec4 clip(textPos.x, textPos.y, textPos.x + textSize.x, textPos.y + textSize.y);
			list->AddText(medium, mediumSize, ImVec2(textPos.x + offset, textPos.y + offset), shadow, description, nullptr, w,
				&clip);
			list->AddText(medium, mediumSize, textPos, colour, description, nullptr, w, &clip);
		}
	}
	// Uses ItemSpacing, which BeginHorizontalMenu sets to the gap between tiles.
	ImGui::SameLine();
	return pressed;
}
