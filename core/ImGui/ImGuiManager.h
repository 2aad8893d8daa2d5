#pragma once

#include "core/ImGui/ImGuiCompat.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ImFont;
union InputBindingKey;
enum class GenericInputBinding : std::uint8_t;

// The one Dear ImGui context of the graphics library, with its fonts, style and frames. The GS
// device creates it when it opens (Initialize) and destroys it when it closes (TearDown), so it
// lives on the thread that owns the GS; every function here runs there. Between the two a frame is
// always open: the renderer draws it after each presentation and begins the next one
// (StartImGuiFrame), and the overlays draw into it in between.
//
// The atlas holds three fonts, all 15 pixels: the standard font (the font list, with the prompt
// and icon glyphs merged in), the fixed-width font and the OSD font (the custom font of
// "OsdFontPath", or the fixed-width one). Font files are read from the resources
// ("fonts/promptfont.otf", "fonts/RobotoMono-Medium.ttf", "fonts/fa-solid-900.ttf") and kept
// between atlas builds; a rebuilt atlas replaces the old one only once it is complete.
namespace ImGuiManager
{
	// One font of the standard font's list. The bytes belong to the caller and must stay while
	// the list is in use.
	struct FontInfo
	{
		const std::uint8_t* data = nullptr;
		std::size_t size = 0;
		// Code points this font must not supply, besides the ones the prompt font has.
		const ImGuiCompat::CodepointRange* exclude_ranges = nullptr;
		std::size_t exclude_range_count = 0;
		// The family to take from a font collection (its "Regular" style when it has named
		// styles); null takes the first face.
		const char* face_name = nullptr;
		// A colour glyph font, merged after the others.
		bool is_colour = false;
	};
	using FontList = std::vector<FontInfo>;

	// Replaces the font list. With a context, the atlas is rebuilt from it at once (see
	// ReloadFonts); without one the list waits for Initialize.
	void SetFonts(FontList fonts);

	// Creates the context for the device being opened (GSActiveDevice) and begins a frame. False,
	// with no context left, when a resource font cannot be read ("Failed to load font data"
	// through the assertion handler) or the atlas cannot be built ("Failed to create ImGui font
	// text" reported under "ImGuiManager").
	bool Initialize();
	// Destroys the context and the device's ImGui textures. clearState also forgets the font
	// files and the full-screen UI's state.
	void TearDown(bool clearState);
	bool HasContext();

	// Begins a frame: the frame time, a pending scale refresh, then ImGui's new frame.
	void StartImGuiFrame();
	// Ends the frame without drawing it and begins the next (a skipped presentation).
	void SkipImGuiFrame();
	// Takes the device's window size; a positive size asks for a scale refresh.
	void OnDisplayResized();
	// Asks for a scale refresh at the next frame when the display has a size.
	void FlagScaleRefresh();
	// Rereads the font files and rebuilds the atlas between two frames. A failure is reported
	// through the assertion handler and leaves the previous atlas and frame in use.
	void ReloadFonts();

	// Starts the full-screen UI with a context and keeps the answer; without one only remembers
	// that it is wanted.
	bool BringUpFullscreenUI();

	// max(0.5, OsdScale / 100 x the device's window scale).
	float ScaleFactor();
	float DisplayWidth();
	float DisplayHeight();
	// ceil(12 x ScaleFactor()): the OSD font size.
	float ScaledBaseUnit();
	// The atlas's fonts; null without a context.
	ImFont* StandardFont();
	ImFont* OverlayFont();
	ImFont* OsdFont();

	// ImGui's answers at the last frame start.
	bool WantsKeyboardInput();
	bool WantsMouseInput();

	// Set by the full-screen UI; 1 swaps two face buttons.
	void SetButtonGlyphStyle(std::uint8_t style);
	std::uint8_t ButtonGlyphStyle();

	// The ImGui key of a host key code, from the key map built at Initialize.
	std::optional<ImGuiCompat::Key> KeyForHostCode(std::uint32_t code);

	// Input forwarding. The input thread offers ImGui each event first; the event is queued to the
	// GS thread (which owns ImGui) and the answer is ImGui's capture state at the last frame start:
	// true when ImGui wants that kind of device, so the event should go no further. Every one
	// answers false while no context exists. The controller state of these functions belongs to
	// the input thread.
	//
	// Buttons 0 to 4; value non-zero is pressed.
	bool ProcessPointerButtonEvent(InputBindingKey key, float value);
	// Axis 2 scrolls sideways, 3 and up vertically; 0 and 1 are pointer movement and a value of 0
	// is no step: both answer false.
	bool ProcessPointerAxisEvent(InputBindingKey key, float value);
	// False for a key outside the key map.
	bool ProcessHostKeyEvent(InputBindingKey key, float value);
	// A controller input as navigation. Unknown, system and out-of-range bindings answer false; a
	// D-pad press while a direction of the other axis is held is not passed on (no diagonals).
	bool ProcessGenericInputEvent(GenericInputBinding binding, std::uint8_t promptStyle, float value,
		std::uint32_t pad);
	// Turns one axis into presses of its two halves: stick axes by the dominant axis of their
	// stick with hysteresis, other axes by a plain threshold.
	void TranslateAxisToNav(GenericInputBinding negative, GenericInputBinding positive, std::uint8_t promptStyle,
		float value, std::uint32_t pad);
	// Typed UTF-8 text for ImGui's text fields.
	void ProcessTextInput(std::string_view utf8);
	// Whether a context exists, as the input thread may ask.
	bool AcceptsInputEvents();

	// Software cursors: up to five images centred on pointers, drawn over everything else. Cursor
	// 0 follows pointer 0; cursors 1 to 4 sit at positions of their own.
	inline constexpr std::uint32_t SoftwareCursorCount = 5;
	// Sets a cursor's image (empty: none), scale and colour (alpha is always opaque); applied on
	// the GS thread.
	void SetSoftwareCursor(std::uint32_t index, std::string imagePath, float scale, std::uint32_t colour);
	void SetSoftwareCursorPosition(std::uint32_t index, float x, float y);
	bool HasSoftwareCursor(std::uint32_t index);
	// GS thread: the last step of the on-screen display.
	void DrawSoftwareCursors();
	// GS thread: after Initialize, each cursor with an image gets its texture again; at TearDown
	// every cursor texture goes back before its device does.
	void CreateSoftwareCursorTextures();
	void DestroySoftwareCursorTextures();

	// The text without the icon code points U+E000-U+F8FF and U+33000 and up.
	std::string StripIconCodepoints(std::string_view text);
} // namespace ImGuiManager
