#pragma once

#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/ImGuiManager.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The fonts of the on-screen display's atlas: reading the font files and assembling the standard,
// fixed-width and OSD fonts from them (ImGuiManager builds through here). Glyphs come from
// FreeType. Every font is added at 15 pixels unless said otherwise; the icon glyphs get a fixed
// advance of 18 pixels so that icons line up.
namespace ImGuiFonts
{
	// Resource names of the files the atlas needs besides the font list.
	inline constexpr std::string_view PromptFontName = "fonts/promptfont.otf";
	inline constexpr std::string_view FixedFontName = "fonts/RobotoMono-Medium.ttf";
	inline constexpr std::string_view IconFontName = "fonts/fa-solid-900.ttf";

	// The font files, kept between atlas builds. Empty bytes: not loaded.
	struct FontFiles
	{
		std::string customOsdPath;
		std::vector<std::uint8_t> customOsd;
		std::vector<std::uint8_t> prompt;
		std::vector<std::uint8_t> fixed;
		std::vector<std::uint8_t> icons;
	};

	// Rereads the custom OSD font of osdFontPath (trimmed; blank clears it, an unreadable file is
	// logged and clears it) and reads each resource font not loaded yet. False when a resource
	// font cannot be read.
	bool LoadFiles(FontFiles& files, std::string_view osdFontPath);

	// A built atlas with its three fonts and the glyph-range lists its fonts point into.
	struct BuiltAtlas
	{
		std::unique_ptr<ImFontAtlas> atlas;
		ImFont* standard = nullptr;
		ImFont* fixed = nullptr;
		ImFont* osd = nullptr;
		// The standard font at the large size asked for; null when none was.
		ImFont* large = nullptr;
		std::deque<std::vector<ImWchar>> ranges;
	};
	// Null atlas when it cannot be built: no font in the list but colour fonts, a font list entry
	// without bytes, or a font FreeType cannot read. Files must be loaded. A positive largeSize
	// adds the standard font (text faces, icons and colour fonts) baked again at that size.
	BuiltAtlas Build(std::span<const ImGuiManager::FontInfo> fonts, const FontFiles& files, float largeSize = 0.0f);

	// The code points the prompt font supplies; the standard font leaves them to it.
	std::span<const ImGuiCompat::CodepointRange> PromptFontCodepoints();

	// FreeType's face number for a family of a font file: the first face whose family name is
	// family, plus 65536 x the number of its first named style "Regular" when it has one; 0 when
	// no face matches or family is null.
	long FaceNumberFor(std::span<const std::uint8_t> data, const char* family);
	// Whether FreeType can open the face.
	bool CanOpenFace(std::span<const std::uint8_t> data, long faceNumber = 0);
} // namespace ImGuiFonts
