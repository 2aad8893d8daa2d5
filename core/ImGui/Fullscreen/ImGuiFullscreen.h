#pragma once

#include "common/SmallString.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

struct ImFont;
class GSTexture;
class RGBA8Image;

// The base of the full-screen front end's widget library: the layout that maps a 1280 x 720
// reference canvas onto the display, the font slots, the colour theme and per-frame style, focus
// and "back" handling, the controller prompt glyphs, the footer with its button hints, panels and
// column windows, and the texture cache with its loader thread. One instance for the program;
// everything runs on the GS thread (which owns ImGui) except where said.
namespace ImGuiFullscreen
{
	// The reference canvas everything is laid out on.
	inline constexpr float LayoutWidth = 1280.0f;
	inline constexpr float LayoutHeight = 720.0f;
	// Sizes in layout units.
	inline constexpr float MediumFontSize = 14.0f;
	inline constexpr float LargeFontSize = 22.0f;
	inline constexpr float FooterHeight = 34.0f;

	// ---- Layout ----
	float LayoutScale();
	float InverseLayoutScale();
	ImVec2 LayoutOrigin();
	// ceil(v x scale): layout units to pixels, rounding up.
	float LayoutScaled(float v);
	ImVec2 LayoutScaled(const ImVec2& v);

	// Recomputes scale, inverse and origin from ImGui's display size (each side at least one
	// pixel); true when the scale changed.
	bool RecomputeLayoutScale();
	// Recomputes the three font-slot sizes.
	void RecomputeLayoutMetrics();

	// ---- Fonts ----
	// The handle is the on-screen display's standard font baked at the large slot size; null while
	// no context exists. The same handle fills all three slots.
	void AssignFonts(ImFont* font);
	ImFont* StandardFont();
	enum class FontSlot : std::uint8_t
	{
		Standard,
		Medium,
		Large,
	};
	float FontSlotSize(FontSlot slot);
	// Pushes the slot's font scaled to the slot's size (ImFont::Scale = size / baked size) and
	// restores the scale on the pop. Nothing is pushed without a font; the pop matches.
	void PushFontSlot(FontSlot slot);
	void PopFontSlot();

	// ---- Theme and style ----
	struct ThemeColours
	{
		ImVec4 UIBackgroundColor;
		ImVec4 UIBackgroundTextColor;
		ImVec4 UIBackgroundLineColor;
		ImVec4 UIBackgroundHighlightColor;
		ImVec4 UIPopupBackgroundColor;
		ImVec4 UIDisabledColor;
		ImVec4 UIPrimaryColor;
		ImVec4 UIPrimaryLightColor;
		ImVec4 UIPrimaryDarkColor;
		ImVec4 UIPrimaryTextColor;
		ImVec4 UIShadowColor;
		ImVec4 UISecondaryColor;
		ImVec4 UIAccentColor;
		ImVec4 UISecondaryTextColor;
	};
	// The colours of the theme last applied (all zero before the first).
	const ThemeColours& Theme();
	// The same colours for a front end that changes one for the rest of a frame (a custom
	// background clears the window background's alpha) and restores it afterwards.
	ThemeColours& MutableTheme();
	// The theme names as the settings store them.
	std::span<const char* const> ThemeNames();
	// Loads a theme by its exact name; any other name changes nothing.
	void ApplyTheme(std::string_view name);

	// Twelve style variables at ceil(v x scale) and eleven theme colours; the pop matches.
	void PushLayoutStyle();
	void PopLayoutStyle();
	// Five colours for primary-coloured buttons.
	void PushPrimaryColors();
	void PopPrimaryColors();
	inline constexpr int LayoutStyleVarCount = 12;
	inline constexpr int LayoutStyleColourCount = 11;

	// ---- Start and frame ----
	// Renders the placeholder (SVG, contain) and starts the loader; false, with no thread, when the
	// placeholder cannot be made.
	bool Startup(const char* placeholderImagePath);
	// Stops the loader and drops textures and fonts; clearState also empties the footer and
	// closes the dialogs.
	void Shutdown(bool clearState);
	// Trims the texture cache and pushes the layout style.
	void BeginLayout();

	// ---- Focus and back ----
	// Kinds: 1 a dialog opened, 2 a dialog closed, 3 a window opened, 4 the file selector moved.
	void RequestFocusReset(std::uint8_t kind);
	// Right after a window begins: applies a queued reset unless a modal blocks the window; true
	// when navigation comes from the keyboard or the gamepad.
	bool TakeQueuedFocus();
	bool HasQueuedFocusReset();
	std::uint8_t QueuedFocusResetKind();
	void ShowNavigationCursor();
	// True on the frame on which the user asks to go back: Escape on its release, the gamepad's
	// cancel button on its press.
	bool IsBackRequested();
	// End of frame: a fired back request returns to idle.
	void ResetBackState();
	// The back-button state: 0 idle, 1 Escape held, 2 cancel pressed, 3 fired.
	std::uint32_t BackState();
	bool IsGamepadNavigation();

	// ---- Prompt glyphs ----
	// The controller family of the device behind the last input (0 automatic, 1 Xbox,
	// 2 PlayStation, 3 Nintendo, 4 generic). A change refreshes the front end's glyph style.
	void SetPromptStyle(std::uint8_t style);
	std::uint8_t PromptStyle();
	// South, east, west, north, a fifth, navigate, change selection, left and right centre
	// buttons: NUL-terminated UTF-8 texts.
	using ButtonGlyphs = std::array<const char*, 9>;
	// For the style chosen in the settings, or the last controller's when that is automatic.
	const ButtonGlyphs& ButtonGlyphsForLayout();

	// ---- Footer ----
	struct FooterHint
	{
		const char* glyph;
		std::string_view label;
	};
	using FooterText = SmallString<256>;
	// Hints joined by four blanks: glyph, blank, label.
	void FormatFooterHints(SmallStringBase& target, std::span<const FooterHint> hints);
	void SetFooterHints(std::span<const FooterHint> hints);
	void SetFooterText(std::string_view text);
	// Hints a widget adds during the frame; the footer appends them when it draws.
	void QueueFooterHints(std::span<const FooterHint> hints);
	void AppendQueuedFooterHints(std::span<const FooterHint> hints);
	const FooterText& CurrentFooterText();
	const FooterText& PreviousFooterText();
	// Draws the bar and its cross-faded texts on the foreground draw list.
	void DrawFooter();
	// The frame end's last step for the footer: every window sets its hints anew each frame.
	void ClearFooterText();

	// ---- Panels and columns ----
	bool BeginPanel(const ImVec2& position, const ImVec2& size, const char* name, const ImVec4& background,
		float rounding, const ImVec2& padding, ImGuiWindowFlags flags = 0);
	void EndPanel();
	bool BeginColumnsWindow(const char* title, float top, bool fullWidth, bool leaveFooterRoom);
	void EndColumnsWindow();
	// Starts and ends in layout units; a negative start, or an end of 0 or less, counts from the
	// right edge.
	bool BeginColumn(float start, float end, const char* name, const ImVec4& background);
	void EndColumn();

	// ---- Textures ----
	// Cached textures stay valid for the frame that asked for them. Getters return the
	// placeholder (null before Startup) until the real image is there.
	GSTexture* TextureForPath(std::string_view path);
	GSTexture* LoadCachedTexture(std::string_view path);
	// fitMode: 0 stretch, 1 contain, 2 cover, 3 and up the document's own size at the top-left.
	GSTexture* SvgTextureForSize(std::string_view path, const ImVec2& size, std::uint8_t fitMode);
	GSTexture* SvgTextureForSizeAsync(std::string_view path, const ImVec2& size, std::uint8_t fitMode);
	// The on-screen display's form: whole pixels, stretched.
	GSTexture* SvgTextureForSize(std::string_view path, std::uint32_t width, std::uint32_t height);
	bool DropCachedTexture(std::string_view key);
	std::shared_ptr<GSTexture>& PlaceholderTexture();
	std::shared_ptr<GSTexture> LoadTexture(std::string_view path);
	std::shared_ptr<GSTexture> LoadSvgTexture(std::string_view path, const ImVec2& size, std::uint8_t fitMode);
	// Null when the device gives no texture or refuses the pixels.
	std::shared_ptr<GSTexture> UploadTexture(std::string_view name, const RGBA8Image& image);
	// Any thread.
	std::optional<RGBA8Image> LoadTextureImage(std::string_view path);
	std::optional<RGBA8Image> RenderSvgImage(std::string_view path, const ImVec2& size, std::uint8_t fitMode);
	// The same from the document's bytes (no file, no cache).
	std::optional<RGBA8Image> RenderSvgDocument(std::span<const std::uint8_t> document, std::string_view name,
		const ImVec2& size, std::uint8_t fitMode);
	// The cache key of an SVG rendering.
	std::string SvgTextureKey(std::string_view path, const ImVec2& size, std::uint8_t fitMode);
	// Once per frame, before BeginLayout: uploads what the loader finished.
	void UploadLoadedTextures();
	// Once per frame: returns last frame's evicted textures and trims to the capacity.
	void TrimTextureCache();
	// Every cached texture back to the device; before the device goes.
	void ClearTextureCache();
	inline constexpr std::size_t TextureCacheCapacity = 128;
	inline constexpr std::size_t SvgDataCacheCapacity = 64;
	std::size_t TextureCacheSize();
	bool IsTextureLoaderRunning();

	// Where an image goes in a box: letterboxed, or filling it (cover). Relative to the box.
	ImRect FitImageSize(const ImVec2& box, const ImVec2& image, bool cover);
	ImRect FitImageInRect(const ImRect& rect, const ImVec2& image, bool cover);
} // namespace ImGuiFullscreen
