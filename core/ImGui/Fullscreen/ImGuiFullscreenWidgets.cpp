// The row widgets of the full-screen layer: full-width rows that keyboard, gamepad and mouse all
// reach through ImGui's button behaviour, with one highlight frame a frame that glides from row
// to row under keyboard or gamepad navigation. Texts are measured and drawn from the callers'
// strings at the font slot's size; nothing is allocated per frame.

#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"

#include "core/ImGui/Fullscreen/ImGuiFullscreenInternal.h"

#include "core/GS/Renderers/Common/GSTexture.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

namespace
{
	// The highlight's glide: a new target restarts it over this duration.
	constexpr float kGlideSeconds = 0.5f;
	// The glide follows 1 - 2^(-8 * elapsed / duration) plus the head start. After 0.0625 of its
	// 0.5 seconds it has come 0.5 + 0.05 = 0.55 of the way. The head start also lifts the curve to
	// 1 at about 0.27 seconds, so the corner lands exactly on its target instead of creeping
	// towards it.
	constexpr float kGlideSharpness = 8.0f;
	constexpr float kGlideHeadStart = 0.05f;
	constexpr float kRowRounding = 6.0f;
	constexpr float kTitleGap = 4.0f;
	constexpr float kSummaryAlpha = 0.6f;
	constexpr float kHeadingLineGap = 5.0f;
	constexpr float kPictureTextGap = 15.0f;
	constexpr float kSwitchWidth = 50.0f;
	constexpr float kSwitchHeight = 25.0f;
	constexpr float kSwitchGap = 8.0f;
	// In pixels: it is subtracted without scaling, unlike the switch's width and height.
	constexpr float kSwitchKnobInset = 1.5f;
	constexpr int kSwitchKnobSegments = 32;
	// The knob crosses the track in this time after a press.
	constexpr float kSwitchSlideSeconds = 0.08f;
	const ImVec4 kSwitchOffTrack(0.54901963f, 0.54901963f, 0.54901963f, 1.0f);
	constexpr ImU32 kDisabledKnob = IM_COL32(200, 200, 200, 200);
	constexpr ImU32 kDisabledThreeWayTrack = IM_COL32(117, 117, 117, 255);
	// Base track colours of the three-way switch: set or not, hovered or not.
	const ImVec4 kSetHoveredTrack(0.9411765f, 0.31764707f, 0.0f, 1.0f);
	const ImVec4 kSetTrack(0.76862746f, 0.31764707f, 0.0f, 1.0f);
	const ImVec4 kUnsetHoveredTrack(0.61960787f, 0.61960787f, 0.61960787f, 1.0f);
	const ImVec4 kUnsetTrack(0.45882353f, 0.45882353f, 0.45882353f, 1.0f);

	// One corner of the highlight on its way from start to target; current is what is drawn. The
	// two corners move separately, so the frame can change its size as it travels.
	struct Corner
	{
		ImVec2 current{};
		ImVec2 start{};
		ImVec2 target{};
		float elapsed = 0.0f;
		float duration = 1.0f;
	};

	// Where the highlight is and what has been done with it this frame. RollOverRowHighlight
	// resets the per-frame flags, and activeLastFrame decides between gliding from the old place
	// and starting at the new one.
	struct RowHighlight
	{
		Corner min;
		Corner max;
		bool drawnThisFrame = false;
		// The pending frame beneath a list and the hovered row both move the highlight on; it
		// moves once a frame, so that the glide takes its time whatever draws it.
		bool advancedThisFrame = false;
		bool activeThisFrame = false;
		bool activeLastFrame = false;
	};
	RowHighlight s_highlight;

	ImGuiFullscreen::WidgetObserver s_observer = nullptr;
	void* s_observerUser = nullptr;

	bool operator!=(const ImVec2& a, const ImVec2& b)
	{
		return a.x != b.x || a.y != b.y;
	}

	// Starts from where the corner is now, so a new target in mid-glide causes no jump. An
	// unchanged target leaves the clock alone; otherwise a call in each frame would keep
	// restarting the glide.
	void Retarget(Corner& corner, const ImVec2& target)
	{
		if (target != corner.target)
		{
			corner.start = corner.current;
			corner.target = target;
			corner.elapsed = 0.0f;
			corner.duration = kGlideSeconds;
		}
	}

	void Snap(Corner& corner, const ImVec2& to)
	{
		corner.current = corner.start = corner.target = to;
	}

	void Advance(Corner& corner)
	{
		if (!(corner.current != corner.target))
			return;
		corner.elapsed += ImGui::GetIO().DeltaTime;
		const float p = std::min(1.0f, 1.0f - std::exp2(-kGlideSharpness * corner.elapsed / corner.duration) + kGlideHeadStart);
		auto step = [p](float start, float target) {
			return std::clamp(start + (target - start) * p, std::min(start, target), std::max(start, target));
		};
		corner.current = ImVec2(step(corner.start.x, corner.target.x), step(corner.start.y, corner.target.y));
	}

	using ImGuiFullscreen::Internal::DrawHoverFrame;
	using ImGuiFullscreen::Internal::PulsingBorder;

	const char* TextEnd(const char* text)
	{
		return ImGui::FindRenderedTextEnd(text);
	}

	bool HasText(const char* text)
	{
		return text && *text;
	}

	// What RowFrame hands to the widgets: whole is the full frame, content the part inside the
	// padding. content stays empty when the row isn't visible, so test visible before drawing.
	struct RowFrameResult
	{
		bool pressed = false;
		bool visible = false;
		bool hovered = false;
		ImRect content;
		ImRect whole;
		ImGuiID id = 0;
	};

	// Takes the full available width, moves the layout on, handles input and draws the hover
	// frame. height is in layout units and excludes the padding: 50 with padding of 10 gives a row
	// of 70 at scale 1. As the hover frame is drawn in here, the texts that a widget draws after
	// the return lie on top of it.
	RowFrameResult RowFrame(const char* label, bool enabled, float height, ImGuiButtonFlags flags, float hoverAlpha)
	{
		RowFrameResult result;
		ImGuiWindow* window = ImGui::GetCurrentWindow();
		if (window->SkipItems)
			return result;
		const ImGuiStyle& style = ImGui::GetStyle();
		const ImVec2 position = window->DC.CursorPos;
		const ImVec2 size(ImGui::GetContentRegionAvail().x, 2.0f * style.FramePadding.y + ImGuiFullscreen::LayoutScaled(height));
		const ImRect bb(position, ImVec2(position.x + size.x, position.y + size.y));
		result.id = window->GetID(label);
		result.whole = bb;
		// The space is taken before any visibility test, so clipped rows still count towards the
		// scroll height.
		ImGui::ItemSize(size);
		if (enabled)
		{
			if (!ImGui::ItemAdd(bb, result.id))
				return result;
			bool held = false;
			result.pressed = ImGui::ButtonBehavior(bb, result.id, &result.hovered, &held, flags);
			if (result.hovered)
				DrawHoverFrame(bb, held, hoverAlpha);
		}
		else if (ImGui::IsClippedEx(bb, result.id))
		{
			// Disabled rows are never added as items, so navigation passes over them and they
			// can't be pressed; only the clip test is left to do.
			return result;
		}
		result.visible = true;
		result.content = ImRect(ImVec2(bb.Min.x + style.FramePadding.x, bb.Min.y + style.FramePadding.y),
			ImVec2(bb.Max.x - style.FramePadding.x, bb.Max.y - style.FramePadding.y));
		return result;
	}

	void Report(ImGuiFullscreen::WidgetKind kind, const char* label, const RowFrameResult& row, bool enabled,
		std::string_view value = {}, const char* summary = nullptr, float amount = 0.0f)
	{
		if (!s_observer)
			return;
		ImGuiWindow* window = ImGui::GetCurrentWindow();
		ImGuiFullscreen::ReportWidget({kind, std::string_view(label, TextEnd(label)), row.id, row.whole, enabled,
			row.visible, row.hovered, row.pressed, value, summary ? std::string_view(summary) : std::string_view(),
			window ? std::string_view(window->Name) : std::string_view(), amount});
	}

	// The font slot pushed for the widget's texts, and the Text colour of a disabled row.
	class TextScope
	{
	public:
		TextScope(ImGuiFullscreen::FontSlot slot, bool enabled) : m_disabled(!enabled)
		{
			ImGuiFullscreen::PushFontSlot(slot);
			if (m_disabled)
				ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
		}
		// Undoes the constructor's pushes; m_disabled remembers whether a colour was pushed, so
		// that pushes and pops match.
		~TextScope()
		{
			if (m_disabled)
				ImGui::PopStyleColor();
			ImGuiFullscreen::PopFontSlot();
		}
		TextScope(const TextScope&) = delete;
		TextScope& operator=(const TextScope&) = delete;

	private:
		bool m_disabled;
	};

	// Turns measured pixels back into layout units, which RowFrame scales again. Rounding up keeps
	// the row from ending short of its text: 25 pixels at a scale of 1.5 are 16.7 units, made 17,
	// which scale to 25.5.
	float TextHeightInUnits(float pixels)
	{
		return std::ceil(pixels * ImGuiFullscreen::InverseLayoutScale());
	}

	// The row height of a titled row with an optional summary wrapped at the width.
	float TitledRowHeight(float minimum, ImGuiFullscreen::FontSlot titleSlot, ImGuiFullscreen::FontSlot summarySlot,
		const char* summary, float wrapWidth, float* summaryHeight)
	{
		// Title line, gap and wrapped summary add up: at scale 1 a title 36 high and a summary 20
		// high need 4 + 36 + 20 = 60, which beats a minimum of 50. Without a summary, or with no
		// width left for one, only the title line counts.
		const float d = ImGuiFullscreen::SlotLineHeight(titleSlot);
		float height = std::max(minimum, TextHeightInUnits(d));
		*summaryHeight = 0.0f;
		if (HasText(summary) && wrapWidth > 0.0f)
		{
			*summaryHeight = ImGuiFullscreen::SlotFont(summarySlot)
								 ->CalcTextSizeA(ImGuiFullscreen::SlotSize(summarySlot), FLT_MAX, wrapWidth, summary)
								 .y;
			height = std::max(height, TextHeightInUnits(ImGuiFullscreen::LayoutScaled(kTitleGap) + d + *summaryHeight));
		}
		return height;
	}

	// Includes the title gap, so its lower edge is where the summary starts; TitledRowHeight
	// reckons with the same sum.
	ImRect TitleArea(const ImRect& content, float right, ImGuiFullscreen::FontSlot titleSlot)
	{
		return ImRect(content.Min, ImVec2(right,
										content.Min.y + ImGuiFullscreen::LayoutScaled(kTitleGap) + ImGuiFullscreen::SlotLineHeight(titleSlot)));
	}

	void DrawTitle(const ImRect& area, const char* title, ImGuiFullscreen::FontSlot slot, bool enabled,
		const ImVec2& align = ImVec2(0.0f, 0.0f))
	{
		TextScope scope(slot, enabled);
		ImGuiFullscreen::DrawShadowedTextInRect(area.Min, area.Max, title, nullptr, nullptr, align, &area);
	}

	void DrawSummary(const ImRect& content, float top, float right, const char* summary, float wrapWidth,
		ImGuiFullscreen::FontSlot slot, bool enabled)
	{
		// The same test as in TitledRowHeight, which gives the summary no height in these cases.
		// To ImGui a wrap width of zero means no wrapping at all.
		if (!HasText(summary) || wrapWidth <= 0.0f)
			return;
		const ImGuiStyle& style = ImGui::GetStyle();
		ImVec4 colour = style.Colors[enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled];
		colour.w *= kSummaryAlpha;
		const ImVec4 clip(content.Min.x, top, right, content.Max.y);
		// The last argument lets ## show as plain text, in line with the measuring, which runs to
		// the end of the string.
		ImGuiFullscreen::DrawTextWithShadow(ImGui::GetWindowDrawList(), slot, ImVec2(content.Min.x, top),
			ImGui::GetColorU32(colour), summary, nullptr, wrapWidth, &clip,
			ImGui::GetColorU32(ImGuiFullscreen::Theme().UIShadowColor), false);
	}

	ImVec4 Mix(const ImVec4& a, const ImVec4& b, float t)
	{
		return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
	}

	// How far the last press of this row has run, 0 to 1; none when another row was pressed last.
	std::optional<float> PressProgress(ImGuiID id)
	{
		// ImGui keeps the id that was last active and the time since it became so. 0.04 seconds
		// after a press the result is 0.04 / 0.08 = 0.5; from 0.08 on it stays at 1.
		const ImGuiContext& g = *GImGui;
		if (g.LastActiveId != id)
			return std::nullopt;
		return std::clamp(g.LastActiveIdTimer / kSwitchSlideSeconds, 0.0f, 1.0f);
	}

	ImRect SwitchRect(const ImRect& content)
	{
		const float width = ImGuiFullscreen::LayoutScaled(kSwitchWidth);
		const float height = ImGuiFullscreen::LayoutScaled(kSwitchHeight);
		const float top = content.Min.y + (content.GetHeight() - height) * 0.5f;
		return ImRect(ImVec2(content.Max.x - width, top), ImVec2(content.Max.x, top + height));
	}

	void DrawSwitch(const ImRect& track, float t, ImU32 trackColour, ImU32 knobColour)
	{
		ImDrawList* list = ImGui::GetWindowDrawList();
		const float height = track.GetHeight();
		list->AddRectFilled(track.Min, track.Max, trackColour, height * 0.5f);
		// The knob's centre runs between the centres of the two rounded ends: in a 50 by 25 track
		// it is 12.5 from the left at t 0, 25 at 0.5 and 37.5 at 1.
		const ImVec2 centre(track.Min.x + height * 0.5f + t * (track.GetWidth() - height), track.Min.y + height * 0.5f);
		list->AddCircleFilled(centre, height * 0.5f - kSwitchKnobInset, knobColour, kSwitchKnobSegments);
	}

	// A titled row whose summary and title end before a right-hand part of that width.
	struct TitledRow
	{
		RowFrameResult row;
		float summaryWrap = 0.0f;
		float summaryHeight = 0.0f;
	};

	// Lays out a titled row and handles its input, but draws no texts. rightWidth is in pixels and
	// rightHeightUnits in layout units. The caller passes the same rightWidth on to
	// DrawTitledRowTexts, or the drawn summary would not match its measured wrap.
	TitledRow TitledRowFrame(const char* title, const char* summary, bool enabled, float minimum, float rightWidth,
		float rightHeightUnits, ImGuiFullscreen::FontSlot titleSlot, ImGuiFullscreen::FontSlot summarySlot,
		ImGuiButtonFlags flags = 0)
	{
		TitledRow row;
		const ImGuiStyle& style = ImGui::GetStyle();
		// Has to come first, since the row's height depends on the wrap; it equals the width of
		// the content that RowFrame returns, less the right-hand part.
		row.summaryWrap = ImGui::GetContentRegionAvail().x - 2.0f * style.FramePadding.x - rightWidth;
		float height = TitledRowHeight(minimum, titleSlot, summarySlot, summary, row.summaryWrap, &row.summaryHeight);
		height = std::max(height, rightHeightUnits);
		row.row = RowFrame(title, enabled, height, flags, ImGuiFullscreen::RowHoverAlpha);
		return row;
	}

	void DrawTitledRowTexts(const TitledRow& row, const char* title, const char* summary, float rightWidth, bool enabled,
		ImGuiFullscreen::FontSlot titleSlot, ImGuiFullscreen::FontSlot summarySlot)
	{
		const ImRect& content = row.row.content;
		const float right = content.Max.x - rightWidth;
		const ImRect titleArea = TitleArea(content, right, titleSlot);
		DrawTitle(titleArea, title, titleSlot, enabled);
		DrawSummary(content, titleArea.Max.y, right, summary, row.summaryWrap, summarySlot, enabled);
	}
} // namespace

ImVec4 ImGuiFullscreen::Internal::PulsingBorder()
{
	ImVec4 border = ImGui::GetStyle().Colors[ImGuiCol_Border];
	// The factor 1.1 with the cap holds the border at full strength for a moment at each peak. One
	// pulse lasts pi / 0.75, about 4.2 seconds.
	border.w *= std::min(1.0f, std::abs(std::sin(static_cast<float>(ImGui::GetTime()) * 0.75f) * 1.1f));
	return border;
}

// Rows, tiles and top-bar items share this frame. The border colour is pushed because the
// RenderFrame call in DrawRowFrame takes it from the style.
void ImGuiFullscreen::Internal::DrawHoverFrame(const ImRect& bb, bool held, float alpha)
{
	const ImU32 fill = ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered, alpha);
	ImGui::PushStyleColor(ImGuiCol_Border, PulsingBorder());
	DrawRowFrame(bb.Min, bb.Max, fill, true, LayoutScaled(RowRounding));
	ImGui::PopStyleColor();
}

// ---- Text ----

ImFont* ImGuiFullscreen::SlotFont(FontSlot slot)
{
	(void)slot; // every slot holds the same font
	// SlotSize makes the same test, so without a standard font both fall back together to ImGui's
	// current font and its size.
	ImFont* font = StandardFont();
	return font ? font : ImGui::GetFont();
}

float ImGuiFullscreen::SlotSize(FontSlot slot)
{
	const float size = StandardFont() ? FontSlotSize(slot) : 0.0f;
	return size > 0.0f ? size : ImGui::GetFontSize();
}

float ImGuiFullscreen::SlotLineHeight(FontSlot slot)
{
	return std::ceil(SlotSize(slot));
}

// Draws with the font that is pushed at the time, so callers push the slot first;
// DrawTextWithShadow takes the slot itself. A null textEnd stops at ##, and a size passed in saves
// a second measuring.
void ImGuiFullscreen::DrawShadowedTextInRect(const ImVec2& min, const ImVec2& max, const char* text, const char* textEnd,
	const ImVec2* textSize, const ImVec2& align, const ImRect* clip)
{
	if (!text)
		return;
	const char* end = textEnd ? textEnd : TextEnd(text);
	ImFont* font = ImGui::GetFont();
	const float size = ImGui::GetFontSize();
	const ImVec2 measured = textSize ? *textSize : font->CalcTextSizeA(size, FLT_MAX, 0.0f, text, end);
	ImVec2 position = min;
	// A text wider than the area would get a negative offset; the max keeps its beginning in view.
	// In a width of 100, right-aligned text of 40 starts at 60 and text of 120 at 0.
	if (align.x > 0.0f)
		position.x = std::max(min.x, min.x + (max.x - min.x - measured.x) * align.x);
	if (align.y > 0.0f)
		position.y = std::max(min.y, min.y + (max.y - min.y - measured.y) * align.y);
	ImDrawList* list = ImGui::GetWindowDrawList();
	const ImRect area = clip ? *clip : ImRect(min, max);
	list->PushClipRect(area.Min, area.Max, true);
	const float offset = LayoutScaled(1.0f);
	list->AddText(font, size, ImVec2(position.x + offset, position.y + offset), ImGui::GetColorU32(Theme().UIShadowColor),
		text, end);
	list->AddText(font, size, position, ImGui::GetColorU32(ImGuiCol_Text), text, end);
	list->PopClipRect();
}

void ImGuiFullscreen::DrawTextWithShadow(ImDrawList* list, FontSlot slot, const ImVec2& position, ImU32 colour,
	const char* text, const char* textEnd, float wrapWidth, const ImVec4* clip, ImU32 shadowColour, bool stopAtHashes)
{
	if (!text)
		return;
	// The end is worked out here so that both passes draw the same characters; strlen takes in the
	// whole string when ## is to be shown.
	const char* end = textEnd ? textEnd : (stopAtHashes ? TextEnd(text) : text + std::strlen(text));
	ImFont* font = SlotFont(slot);
	const float size = SlotSize(slot);
	const float offset = LayoutScaled(1.0f);
	list->AddText(font, size, ImVec2(position.x + offset, position.y + offset), shadowColour, text, end, wrapWidth, clip);
	list->AddText(font, size, position, colour, text, end, wrapWidth, clip);
}

// ---- Row frame and highlight ----

bool ImGuiFullscreen::ButtonRowFrame(const char* label, bool enabled, float height, bool* visible, bool* hovered,
	ImRect* rect, ImGuiButtonFlags flags, float hoverAlpha)
{
	const RowFrameResult row = RowFrame(label, enabled, height, flags, hoverAlpha);
	*visible = row.visible;
	*hovered = row.hovered;
	*rect = row.content;
	Report(WidgetKind::RowFrame, label, row, enabled);
	return row.pressed;
}

bool ImGuiFullscreen::ButtonRowFrameAt(const char* label, bool enabled, float height, bool* visible, bool* hovered,
	ImVec2* min, ImVec2* max, ImGuiButtonFlags flags, float hoverAlpha)
{
	ImRect rect;
	const bool pressed = ButtonRowFrame(label, enabled, height, visible, hovered, &rect, flags, hoverAlpha);
	*min = rect.Min;
	*max = rect.Max;
	return pressed;
}

// Draws the frame at the given place for mouse hover, or at the gliding highlight under keyboard
// and gamepad navigation. At most one frame is drawn between two roll-overs. If
// DrawPendingRowFrame has drawn already, this call only sets the new target, and the highlight
// heads there from the next frame on.
void ImGuiFullscreen::DrawRowFrame(const ImVec2& min, const ImVec2& max, ImU32 fill, bool border, float rounding)
{
	ImVec2 frameMin = min;
	ImVec2 frameMax = max;
	const ImGuiContext& g = *GImGui;
	const ImGuiID hoveredId = g.HoveredId ? g.HoveredId : g.HoveredIdPreviousFrame;
	if (!g.NavDisableHighlight && hoveredId != g.NavId)
	{
		RowHighlight& h = s_highlight;
		// A highlight that was active last frame glides to the row; one that has just appeared
		// starts on it.
		if (h.activeLastFrame)
		{
			Retarget(h.min, min);
			Retarget(h.max, max);
		}
		else
		{
			Snap(h.min, min);
			Snap(h.max, max);
		}
		// exchange returns the old flag, so only the first caller in a frame adds DeltaTime to the
		// clock.
		if (!std::exchange(h.advancedThisFrame, true))
		{
			Advance(h.min);
			Advance(h.max);
		}
		h.activeThisFrame = true;
		frameMin = h.min.current;
		frameMax = h.max.current;
	}
	// The target is updated above, before this return, so a call that draws nothing still steers
	// the highlight.
	if (s_highlight.drawnThisFrame)
		return;
	s_highlight.drawnThisFrame = true;
	ImGui::RenderFrame(frameMin, frameMax, fill, border, rounding);
}

// Draws the highlight before the rows, so that it lies beneath their texts as it passes over them.
// It moves towards the target set last frame, and does nothing when no highlight was active then.
void ImGuiFullscreen::DrawPendingRowFrame()
{
	RowHighlight& h = s_highlight;
	if (!h.activeLastFrame)
		return;
	if (!std::exchange(h.advancedThisFrame, true))
	{
		Advance(h.min);
		Advance(h.max);
	}
	ImGui::PushStyleColor(ImGuiCol_Border, PulsingBorder());
	ImGui::RenderFrame(h.min.current, h.max.current, ImGui::GetColorU32(ImGuiCol_ButtonHovered, RowHoverAlpha), true,
		LayoutScaled(kRowRounding));
	ImGui::PopStyleColor();
	// Keeps DrawRowFrame from drawing a second frame over the rows.
	h.drawnThisFrame = true;
}

ImRect ImGuiFullscreen::RowHighlightRect()
{
	return ImRect(s_highlight.min.current, s_highlight.max.current);
}

bool ImGuiFullscreen::RowHighlightActiveLastFrame()
{
	return s_highlight.activeLastFrame;
}

// Call once a frame. activeThisFrame is saved before it is cleared: if no row claims the highlight
// in a frame, the next row to do so gets it in place instead of a glide from a stale position.
void ImGuiFullscreen::RollOverRowHighlight()
{
	s_highlight.drawnThisFrame = false;
	s_highlight.advancedThisFrame = false;
	s_highlight.activeLastFrame = s_highlight.activeThisFrame;
	s_highlight.activeThisFrame = false;
}

void ImGuiFullscreen::Internal::ResetRowHighlight()
{
	s_highlight = RowHighlight{};
}

// Pushes four style variables that EndButtonList pops by count. With no item spacing the rows
// touch one another.
void ImGuiFullscreen::BeginButtonList(std::uint32_t count, float verticalAlign, float paddingX, float paddingY, float itemHeight)
{
	ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScaled(ImVec2(paddingX, paddingY)));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, LayoutScaled(kRowRounding));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, LayoutScaled(1.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
	if (verticalAlign != 0.0f)
	{
		const float lineUnits = TextHeightInUnits(SlotLineHeight(FontSlot::Large));
		const float row = LayoutScaled(std::max(lineUnits, itemHeight));
		const float padding = LayoutScaled(paddingY);
		// At scale 1, five rows of 50 with padding of 10 come to 5 * 70 + 20 = 370; an align of
		// 0.5 in a window 720 high starts them at 175. A list taller than the window is left where
		// the cursor stands.
		const float total = static_cast<float>(count) * (row + 2.0f * padding) + 2.0f * padding;
		const float windowHeight = ImGui::GetWindowHeight();
		if (windowHeight > total)
			ImGui::SetCursorPosY(verticalAlign * (windowHeight - total));
	}
	DrawPendingRowFrame();
}

void ImGuiFullscreen::EndButtonList()
{
	ImGui::PopStyleVar(4);
}

// ---- Row widgets ----

void ImGuiFullscreen::SectionHeading(const char* title, bool drawLine)
{
	const float line = SlotLineHeight(FontSlot::Large);
	const float extra = drawLine ? LayoutScaled(kHeadingLineGap) + LayoutScaled(1.0f) : 0.0f;
	// Passed as disabled, so navigation skips the heading. With a line, the height also holds the
	// gap and the line's own thickness: 36 + 5 + 1 = 42 at scale 1.
	const RowFrameResult row = RowFrame(title, false, TextHeightInUnits(line + extra), 0, RowHoverAlpha);
	Report(WidgetKind::SectionHeading, title, row, false);
	if (!row.visible)
		return;
	DrawTitle(row.content, title, FontSlot::Large, false);
	if (drawLine)
	{
		const float y = row.content.Min.y + line + LayoutScaled(kHeadingLineGap);
		ImGui::GetWindowDrawList()->AddLine(ImVec2(row.content.Min.x, y), ImVec2(row.content.Max.x, y),
			ImGui::GetColorU32(ImGuiCol_TextDisabled), LayoutScaled(1.0f));
	}
}

bool ImGuiFullscreen::SectionHeadingButton(const char* title, const char* rightText, bool enabled, bool drawLine)
{
	const float line = SlotLineHeight(FontSlot::Large);
	const float extra = drawLine ? LayoutScaled(kHeadingLineGap) + LayoutScaled(1.0f) : 0.0f;
	const RowFrameResult row = RowFrame(title, enabled, TextHeightInUnits(line + extra), 0, RowHoverAlpha);
	Report(WidgetKind::SectionHeadingButton, title, row, enabled, rightText ? rightText : "");
	if (!row.visible)
		return false;
	{
		// The heading reads as a heading: disabled text unless it can be pressed.
		TextScope scope(FontSlot::Large, enabled);
		DrawShadowedTextInRect(row.content.Min, row.content.Max, title, nullptr, nullptr, ImVec2(0.0f, 0.0f), &row.content);
		if (HasText(rightText))
		{
			const ImVec2 size = ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0.0f, rightText);
			DrawShadowedTextInRect(row.content.Min, row.content.Max, rightText, nullptr, &size, ImVec2(1.0f, 0.0f),
				&row.content);
		}
	}
	if (drawLine)
	{
		const float y = row.content.Min.y + line + LayoutScaled(kHeadingLineGap);
		ImGui::GetWindowDrawList()->AddLine(ImVec2(row.content.Min.x, y), ImVec2(row.content.Max.x, y),
			ImGui::GetColorU32(ImGuiCol_TextDisabled), LayoutScaled(1.0f));
	}
	return row.pressed;
}

bool ImGuiFullscreen::RowButton(const char* title, const char* rightText, bool selected, bool enabled, float minHeight,
	FontSlot slot)
{
	const float height = std::max(minHeight, TextHeightInUnits(SlotLineHeight(slot)));
	ImGuiWindow* window = ImGui::GetCurrentWindow();
	if (selected && !window->SkipItems)
	{
		const ImGuiStyle& style = ImGui::GetStyle();
		const ImVec2 cursor = window->DC.CursorPos;
		const float border = style.FrameBorderSize;
		// Drawn before RowFrame, while the cursor is still at the row's corner, so the hover frame
		// and the texts cover the fill. The rectangle repeats RowFrame's size less the border, and
		// has to follow it if that changes.
		ImGui::RenderFrame(ImVec2(cursor.x + border, cursor.y + border),
			ImVec2(cursor.x + ImGui::GetContentRegionAvail().x - border,
				cursor.y + 2.0f * style.FramePadding.y + LayoutScaled(height) - border),
			ImGui::GetColorU32(Theme().UIPrimaryColor), false, LayoutScaled(kRowRounding));
	}
	const RowFrameResult row = RowFrame(title, enabled, height, 0, RowHoverAlpha);
	Report(WidgetKind::RowButton, title, row, enabled, rightText ? rightText : "", nullptr, selected ? 1.0f : 0.0f);
	if (!row.visible)
		return false;
	TextScope scope(slot, enabled);
	DrawShadowedTextInRect(row.content.Min, row.content.Max, title, nullptr, nullptr, ImVec2(0.0f, 0.5f), &row.content);
	if (HasText(rightText))
	{
		const ImVec2 size = ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0.0f, rightText);
		DrawShadowedTextInRect(row.content.Min, row.content.Max, rightText, nullptr, &size, ImVec2(1.0f, 0.5f),
			&row.content);
	}
	return row.pressed;
}

bool ImGuiFullscreen::RowButtonTitleOnly(const char* title, bool selected, bool enabled, float minHeight, FontSlot slot)
{
	return RowButton(title, nullptr, selected, enabled, minHeight, slot);
}

bool ImGuiFullscreen::DetailButton(const char* title, const char* summary, bool enabled, float minHeight, FontSlot titleSlot,
	FontSlot summarySlot)
{
	const TitledRow row = TitledRowFrame(title, summary, enabled, minHeight, 0.0f, 0.0f, titleSlot, summarySlot);
	Report(WidgetKind::DetailButton, title, row.row, enabled, {}, summary);
	if (!row.row.visible)
		return false;
	DrawTitledRowTexts(row, title, summary, 0.0f, enabled, titleSlot, summarySlot);
	return row.row.pressed;
}

bool ImGuiFullscreen::AlignedRowButton(const char* title, bool enabled, float minHeight, FontSlot slot, const ImVec2& align)
{
	const float height = std::max(minHeight, TextHeightInUnits(SlotLineHeight(slot)));
	const RowFrameResult row = RowFrame(title, enabled, height, 0, RowHoverAlpha);
	Report(WidgetKind::AlignedRowButton, title, row, enabled);
	if (!row.visible)
		return false;
	DrawTitle(row.content, title, slot, enabled, align);
	return row.pressed;
}

bool ImGuiFullscreen::PictureButton(const char* title, const char* summary, GSTexture* texture, const ImVec2& imageSize,
	bool enabled, float minHeight, const ImVec2& uv0, const ImVec2& uv1, FontSlot titleSlot, FontSlot summarySlot)
{
	const float titleLine = SlotLineHeight(titleSlot);
	// imageSize is in pixels and minHeight in layout units. At scale 1, a title of 36, a summary
	// of 20 and the gap of 4 make 60; a picture 80 high then decides the height.
	const float summaryLine = HasText(summary) ? SlotLineHeight(summarySlot) + LayoutScaled(kTitleGap) : 0.0f;
	const float height = std::max(minHeight, TextHeightInUnits(std::max(titleLine + summaryLine, imageSize.y)));
	const RowFrameResult row = RowFrame(title, enabled, height, 0, RowHoverAlpha);
	Report(WidgetKind::PictureButton, title, row, enabled, {}, summary);
	if (!row.visible)
		return false;
	const ImRect& content = row.content;
	if (texture)
	{
		ImGui::GetWindowDrawList()->AddImage(texture->HostHandle(), content.Min,
			ImVec2(content.Min.x + imageSize.x, content.Min.y + imageSize.y), uv0, uv1,
			enabled ? IM_COL32_WHITE : ImGui::GetColorU32(ImGuiCol_TextDisabled));
	}
	const float left = content.Min.x + imageSize.x + LayoutScaled(kPictureTextGap);
	const ImRect titleArea(ImVec2(left, content.Min.y), ImVec2(content.Max.x, content.Min.y + titleLine + LayoutScaled(kTitleGap)));
	DrawTitle(titleArea, title, titleSlot, enabled);
	if (HasText(summary))
	{
		// Drawn as a single line cut at the edge, unlike the wrapped summaries of the titled rows;
		// the height above allows for one line.
		const ImRect summaryArea(ImVec2(left, titleArea.Max.y), content.Max);
		DrawTitle(summaryArea, summary, summarySlot, enabled);
	}
	return row.pressed;
}

bool ImGuiFullscreen::SwitchButton(const char* title, const char* summary, bool* value, bool enabled, float minHeight,
	FontSlot titleSlot, FontSlot summarySlot)
{
	const float switchWidth = LayoutScaled(kSwitchWidth);
	const float rightWidth = switchWidth + LayoutScaled(kSwitchGap);
	// PressedOnClick flips the switch as the button goes down, the moment at which PressProgress
	// starts its clock, so the slide begins at once.
	const TitledRow row = TitledRowFrame(title, summary, enabled, minHeight, rightWidth,
		TextHeightInUnits(LayoutScaled(kSwitchHeight)), titleSlot, summarySlot, ImGuiButtonFlags_PressedOnClick);
	// Flipped before the slide is worked out, so t runs towards the new value: at progress 0.25 it
	// is 0.25 after switching on and 0.75 after switching off.
	if (row.row.pressed)
		*value = !*value;
	float t = *value ? 1.0f : 0.0f;
	if (const std::optional<float> g = PressProgress(row.row.id))
		t = *value ? *g : 1.0f - *g;
	Report(WidgetKind::SwitchButton, title, row.row, enabled, *value ? "on" : "off", summary, t);
	if (!row.row.visible)
		return false;
	DrawTitledRowTexts(row, title, summary, rightWidth, enabled, titleSlot, summarySlot);
	const ImU32 track =
		enabled ? ImGui::GetColorU32(Mix(kSwitchOffTrack, Theme().UIAccentColor, t)) : ImGui::GetColorU32(Theme().UIDisabledColor);
	DrawSwitch(SwitchRect(row.row.content), t, track, enabled ? IM_COL32_WHITE : kDisabledKnob);
	return row.row.pressed;
}

bool ImGuiFullscreen::ThreeWaySwitchButton(const char* title, const char* summary, std::optional<bool>* value, bool enabled,
	float minHeight, FontSlot titleSlot, FontSlot summarySlot)
{
	const float switchWidth = LayoutScaled(kSwitchWidth);
	const float rightWidth = switchWidth + LayoutScaled(kSwitchGap);
	const TitledRow row = TitledRowFrame(title, summary, enabled, minHeight, rightWidth,
		TextHeightInUnits(LayoutScaled(kSwitchHeight)), titleSlot, summarySlot, ImGuiButtonFlags_PressedOnClick);
	// The cycle is unset, on, off and back to unset.
	if (row.row.pressed)
	{
		if (!value->has_value())
			*value = true;
		else if (**value)
			*value = false;
		else
			value->reset();
	}
	float t = value->has_value() ? (**value ? 1.0f : 0.0f) : 0.5f;
	// Each state slides in from the one before it in the cycle: on starts at the middle and stands
	// at 0.75 at progress 0.25, off runs from 1 to 0, and unset from 0 to 0.5. The min caps on,
	// which arrives after half the slide time.
	if (const std::optional<float> g = PressProgress(row.row.id))
	{
		if (!value->has_value())
			t = *g * 0.5f;
		else if (**value)
			t = std::min(1.0f, *g + 0.5f);
		else
			t = 1.0f - *g;
	}
	Report(WidgetKind::ThreeWaySwitchButton, title, row.row, enabled,
		value->has_value() ? (**value ? "on" : "off") : "unset", summary, t);
	if (!row.row.visible)
		return false;
	DrawTitledRowTexts(row, title, summary, rightWidth, enabled, titleSlot, summarySlot);
	ImU32 track = kDisabledThreeWayTrack;
	if (enabled)
	{
		const bool set = value->has_value();
		const ImVec4& base = set ? (row.row.hovered ? kSetHoveredTrack : kSetTrack) : (row.row.hovered ? kUnsetHoveredTrack : kUnsetTrack);
		track = ImGui::GetColorU32(Mix(base, Theme().UIAccentColor, set ? t : 0.0f));
	}
	DrawSwitch(SwitchRect(row.row.content), t, track, IM_COL32_WHITE);
	return row.row.pressed;
}

bool ImGuiFullscreen::ValueButton(const char* title, const char* summary, const char* value, bool enabled, float minHeight,
	FontSlot titleSlot, FontSlot summarySlot)
{
	const char* shown = value ? value : "";
	// Measured first, since its width is taken from the title and summary and its height can raise
	// the row.
	const ImVec2 valueSize = SlotFont(titleSlot)->CalcTextSizeA(SlotSize(titleSlot), FLT_MAX, 0.0f, shown);
	const TitledRow row = TitledRowFrame(title, summary, enabled, minHeight, valueSize.x, TextHeightInUnits(valueSize.y),
		titleSlot, summarySlot);
	Report(WidgetKind::ValueButton, title, row.row, enabled, shown, summary);
	if (!row.row.visible)
		return false;
	DrawTitledRowTexts(row, title, summary, valueSize.x, enabled, titleSlot, summarySlot);
	TextScope scope(titleSlot, enabled);
	DrawShadowedTextInRect(row.row.content.Min, row.row.content.Max, shown, nullptr, &valueSize, ImVec2(1.0f, 0.5f),
		&row.row.content);
	return row.row.pressed;
}

// Places a button by window coordinates outside the layout: ItemSize isn't called, so the cursor
// stays where it was. Sizes and offsets are pixels, and a negative width or height fits the text
// plus padding.
bool ImGuiFullscreen::CornerIconButton(const char* text, float x, float y, float width, float height, float anchorX,
	float anchorY, bool enabled, FontSlot slot, ImVec2* position, bool repeat)
{
	ImGuiWindow* window = ImGui::GetCurrentWindow();
	const ImGuiStyle& style = ImGui::GetStyle();
	const char* end = TextEnd(text);
	const ImVec2 textSize = SlotFont(slot)->CalcTextSizeA(SlotSize(slot), FLT_MAX, 0.0f, text, end);
	const ImVec2 size(width < 0.0f ? 2.0f * style.FramePadding.x + textSize.x : width,
		height < 0.0f ? 2.0f * style.FramePadding.y + textSize.y : height);
	// The anchors are compared exactly; other values count as an offset from the left or top. For
	// an extent of 50 in a window of 1280, anchor 1 with offset 20 gives 1210, 0.5 with offset 0
	// gives 615, -1 with offset 100 gives 50 and -0.5 with offset 100 gives 75.
	auto place = [](float anchor, float offset, float extent, float windowExtent) {
		if (anchor == -1.0f)
			return offset - extent;
		if (anchor == -0.5f)
			return offset - extent * 0.5f;
		if (anchor == 0.5f)
			return windowExtent * 0.5f - extent * 0.5f - offset;
		if (anchor == 1.0f)
			return windowExtent - extent - offset;
		return offset;
	};
	const ImVec2 local(place(anchorX, x, size.x, window->Size.x), place(anchorY, y, size.y, window->Size.y));
	if (position)
		*position = local;
	RowFrameResult row;
	row.id = window->GetID(text);
	row.whole = ImRect(ImVec2(window->Pos.x + local.x, window->Pos.y + local.y),
		ImVec2(window->Pos.x + local.x + size.x, window->Pos.y + local.y + size.y));
	if (window->SkipItems)
	{
		Report(WidgetKind::CornerIconButton, text, row, enabled);
		return false;
	}
	if (enabled)
	{
		if (ImGui::ItemAdd(row.whole, row.id))
		{
			row.visible = true;
			bool held = false;
			// The item flag would come too late here: ItemAdd has already taken the item's flags.
			row.pressed = ImGui::ButtonBehavior(row.whole, row.id, &row.hovered, &held, repeat ? ImGuiButtonFlags_Repeat : 0);
			if (row.hovered)
				DrawHoverFrame(row.whole, held, RowHoverAlpha);
		}
	}
	else
	{
		row.visible = !ImGui::IsClippedEx(row.whole, row.id);
	}
	Report(WidgetKind::CornerIconButton, text, row, enabled);
	if (!row.visible)
		return false;
	TextScope scope(slot, enabled);
	const ImRect inner(ImVec2(row.whole.Min.x + style.FramePadding.x, row.whole.Min.y + style.FramePadding.y),
		ImVec2(row.whole.Max.x - style.FramePadding.x, row.whole.Max.y - style.FramePadding.y));
	DrawShadowedTextInRect(inner.Min, inner.Max, text, end, &textSize);
	return row.pressed;
}

// ---- What tests see ----

std::string_view ImGuiFullscreen::WidgetKindName(WidgetKind kind)
{
	// The kind's number is the index, so a new kind needs its name at the same place in this list;
	// a number past the end yields a question mark.
	static constexpr std::string_view names[] = {"RowFrame", "SectionHeading", "SectionHeadingButton", "RowButton",
		"DetailButton", "AlignedRowButton", "PictureButton", "SwitchButton", "ThreeWaySwitchButton", "ValueButton",
		"CornerIconButton", "TopBarTitle", "TopBarButton", "TopBarTab", "Tile", "InputField", "Notification",
		"BriefMessage", "ProgressDialog", "Footer"};
	const auto index = static_cast<std::size_t>(kind);
	return index < std::size(names) ? names[index] : std::string_view("?");
}

void ImGuiFullscreen::SetWidgetObserver(WidgetObserver observer, void* user)
{
	// user is handed back with each report and isn't owned here; what it points to has to outlive
	// the registration.
	s_observer = observer;
	s_observerUser = user;
}

bool ImGuiFullscreen::HasWidgetObserver()
{
	return s_observer != nullptr;
}

void ImGuiFullscreen::ReportWidget(const WidgetReport& report)
{
	// The report holds views into the caller's strings, so an observer that keeps one past the
	// call must copy the texts.
	if (s_observer)
		s_observer(report, s_observerUser);
}
