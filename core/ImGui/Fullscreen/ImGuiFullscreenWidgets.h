#pragma once

// The row widgets, the gliding row highlight, the top bar and the
// horizontal tile menu of the full-screen layer, and the observer through which tests see every
// row, top-bar item, tile and dialog row each frame. Lengths are layout units unless said; GS
// thread only.

#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"

#include <cstdint>
#include <optional>
#include <string_view>

class GSTexture;

namespace ImGuiFullscreen
{
	// The menus' row padding and height; dialog rows use the same padding and a height of 26.
	inline constexpr float MenuItemPaddingX = 15.0f;
	inline constexpr float MenuItemPaddingY = 10.0f;
	inline constexpr float MenuItemHeight = 50.0f;
	inline constexpr float DialogItemHeight = 26.0f;
	// The hovered row's fill alpha.
	inline constexpr float RowHoverAlpha = 0.7f;

	// ---- Row frame and highlight ----
	// One full-width item under the ID of the whole label, 2 x FramePadding.y + ceil(height x s)
	// high. The rectangle is the row shrunk by FramePadding (the content area). A disabled row is
	// laid out but never pressed; a clipped row is not visible and draws nothing.
	bool ButtonRowFrame(const char* label, bool enabled, float height, bool* visible, bool* hovered, ImRect* rect,
		ImGuiButtonFlags flags = 0, float hoverAlpha = RowHoverAlpha);
	bool ButtonRowFrameAt(const char* label, bool enabled, float height, bool* visible, bool* hovered, ImVec2* min,
		ImVec2* max, ImGuiButtonFlags flags = 0, float hoverAlpha = RowHoverAlpha);
	// Pushes the list's padding and spacing, places the list by the vertical alignment (0 leaves
	// the cursor) and draws last frame's highlight beneath the rows.
	void BeginButtonList(std::uint32_t count, float verticalAlign = 0.0f, float paddingX = MenuItemPaddingX,
		float paddingY = MenuItemPaddingY, float itemHeight = MenuItemHeight);
	void EndButtonList();
	// The highlight: drawn once a frame; it glides to a new row under keyboard or gamepad
	// navigation and snaps to it under the mouse.
	void DrawRowFrame(const ImVec2& min, const ImVec2& max, ImU32 fill, bool border, float rounding);
	void DrawPendingRowFrame();
	// Where the highlight is now (pixels) and whether it was active last frame.
	ImRect RowHighlightRect();
	bool RowHighlightActiveLastFrame();
	// The frame end's roll-over of the highlight's flags.
	void RollOverRowHighlight();

	// ---- Text ----
	// In the current font: the shadow at +ceil(s), then the text in the Text colour, clipped to the
	// rectangle (or the given clip) and ending before "##".
	void DrawShadowedTextInRect(const ImVec2& min, const ImVec2& max, const char* text, const char* textEnd = nullptr,
		const ImVec2* textSize = nullptr, const ImVec2& align = ImVec2(0.0f, 0.0f), const ImRect* clip = nullptr);
	void DrawTextWithShadow(ImDrawList* list, FontSlot slot, const ImVec2& position, ImU32 colour, const char* text,
		const char* textEnd, float wrapWidth, const ImVec4* clip, ImU32 shadowColour, bool stopAtHashes);
	// The font and the pixel size of a slot (the current font while no font is assigned).
	ImFont* SlotFont(FontSlot slot);
	float SlotSize(FontSlot slot);
	// ceil(size): one line of a slot in pixels, as ImGui lays text out.
	float SlotLineHeight(FontSlot slot);

	// ---- Row widgets (pressed on the frame of the press) ----
	void SectionHeading(const char* title, bool drawLine = true);
	bool SectionHeadingButton(const char* title, const char* rightText, bool enabled = true, bool drawLine = true);
	bool RowButton(const char* title, const char* rightText, bool selected = false, bool enabled = true,
		float minHeight = MenuItemHeight, FontSlot slot = FontSlot::Large);
	bool RowButtonTitleOnly(const char* title, bool selected = false, bool enabled = true, float minHeight = MenuItemHeight,
		FontSlot slot = FontSlot::Large);
	bool DetailButton(const char* title, const char* summary, bool enabled = true, float minHeight = MenuItemHeight,
		FontSlot titleSlot = FontSlot::Large, FontSlot summarySlot = FontSlot::Medium);
	bool AlignedRowButton(const char* title, bool enabled = true, float minHeight = MenuItemHeight,
		FontSlot slot = FontSlot::Large, const ImVec2& align = ImVec2(0.5f, 0.5f));
	bool PictureButton(const char* title, const char* summary, GSTexture* texture, const ImVec2& imageSize,
		bool enabled = true, float minHeight = MenuItemHeight, const ImVec2& uv0 = ImVec2(0.0f, 0.0f),
		const ImVec2& uv1 = ImVec2(1.0f, 1.0f), FontSlot titleSlot = FontSlot::Large, FontSlot summarySlot = FontSlot::Medium);
	// The bool is already toggled when it answers true.
	bool SwitchButton(const char* title, const char* summary, bool* value, bool enabled = true,
		float minHeight = MenuItemHeight, FontSlot titleSlot = FontSlot::Large, FontSlot summarySlot = FontSlot::Medium);
	// The per-game form of a boolean: empty means the global value applies. A press moves
	// not set -> on -> off -> not set; the state has already advanced when it answers true.
	bool ThreeWaySwitchButton(const char* title, const char* summary, std::optional<bool>* value, bool enabled = true,
		float minHeight = MenuItemHeight, FontSlot titleSlot = FontSlot::Large, FontSlot summarySlot = FontSlot::Medium);
	bool ValueButton(const char* title, const char* summary, const char* value, bool enabled = true,
		float minHeight = MenuItemHeight, FontSlot titleSlot = FontSlot::Large, FontSlot summarySlot = FontSlot::Medium);
	// A free-standing button placed in the current window, per axis by the anchor: -1 the offset
	// is the far edge, -0.5 centred on it, 0.5 centred in the window less it, 1 that far from the
	// window's far edge, else the offset itself. A size below 0 fits the text (pixels).
	bool CornerIconButton(const char* text, float x, float y, float width, float height, float anchorX, float anchorY,
		bool enabled = true, FontSlot slot = FontSlot::Large, ImVec2* position = nullptr, bool repeat = false);

	// ---- Top bar ----
	void BeginTopBar(float paddingX = MenuItemPaddingX, float paddingY = MenuItemPaddingY);
	void EndTopBar();
	void TopBarTitle(const char* title, float minHeight, FontSlot slot = FontSlot::Large);
	// Moves the cursor so that n items of that width end at the right edge.
	void RightAlignTopBarItems(std::uint32_t count, float itemWidth);
	// Mouse only: never reached by keyboard or gamepad navigation. A width of -1 fits the text.
	bool TopBarButton(const char* title, bool active, bool enabled, float width, float height, FontSlot slot = FontSlot::Large);
	bool TopBarTab(const char* title, bool active, bool enabled, float width, float height, const ImVec4& background,
		FontSlot slot = FontSlot::Large);

	// ---- Horizontal tile menu ----
	// Call EndHorizontalMenu whatever this answers; items only when it answered true.
	bool BeginHorizontalMenu(const char* name, const ImVec2& position, const ImVec2& size, std::uint32_t count);
	void EndHorizontalMenu();
	bool HorizontalMenuItem(const char* svgPath, const char* title, const char* description, std::uint8_t svgMode = 1);
	bool HorizontalMenuTextureItem(GSTexture* texture, const ImVec2& uv0, const ImVec2& uv1, const char* title,
		const char* description);

	// ---- What tests see ----
	enum class WidgetKind : std::uint8_t
	{
		RowFrame,
		SectionHeading,
		SectionHeadingButton,
		RowButton,
		DetailButton,
		AlignedRowButton,
		PictureButton,
		SwitchButton,
		ThreeWaySwitchButton,
		ValueButton,
		CornerIconButton,
		TopBarTitle,
		TopBarButton,
		TopBarTab,
		Tile,
		InputField,
		Notification,
		BriefMessage,
		ProgressDialog,
		// The footer as the frame end drew it: its text and its bar.
		Footer,
	};
	std::string_view WidgetKindName(WidgetKind kind);

	// One widget as it was laid out this frame. Views last only for the call.
	struct WidgetReport
	{
		WidgetKind kind;
		// The text shown (before any "##").
		std::string_view label;
		ImGuiID id;
		// The whole item in pixels (the row frame, not its content area).
		ImRect rect;
		bool enabled;
		bool visible;
		bool hovered;
		bool pressed;
		// Value text, "on"/"off"/"unset" for switches, empty when none.
		std::string_view value;
		std::string_view summary;
		// The window the widget sits in.
		std::string_view window;
		// Knob position, progress fraction or opacity (0 to 1); 0 when the kind has none.
		float amount;
	};
	// Sees every report while installed (null removes it); costs one test when none is.
	using WidgetObserver = void (*)(const WidgetReport& report, void* user);
	void SetWidgetObserver(WidgetObserver observer, void* user);
	bool HasWidgetObserver();
	void ReportWidget(const WidgetReport& report);
} // namespace ImGuiFullscreen
