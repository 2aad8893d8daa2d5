#pragma once

#include "core/ImGui/ImGuiCompat.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ImFont;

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

	// The text without the icon code points U+E000-U+F8FF and U+33000 and up.
	std::string StripIconCodepoints(std::string_view text);
} // namespace ImGuiManager
