/*
 * Reads the display's font files and assembles them into one ImGui atlas that FreeType rasterises.
 * LoadFiles fills the FontFiles that Build later reads, so it has to run first. Build checks its
 * inputs, then queues sources through AtlasBuilder; a merged source joins the font created last,
 * so each font's icons and colour glyphs must be added before the next font is begun. The face
 * lookups use a FreeType instance of their own, just to inspect a file before the atlas takes it.
 */
#include "core/ImGui/ImGuiFonts.h"

#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/TextUtil.h"
#include "core/Config/DataFolders.h"

#include <imgui_freetype.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>

namespace
{
	using ImGuiCompat::CodepointRange;

	constexpr float kFontSize = 15.0f;
	constexpr float kPromptFontSize = 18.0f;
	constexpr float kIconFontSize = 13.5f;
	constexpr float kIconAdvance = 18.0f;

	// The text faces leave these out so that the prompt font, merged after them, supplies them: in
	// a merge, the glyph added first for a code point stays.
	constexpr std::array<CodepointRange, 27> kPromptFontCodepoints = {{
		{0x2198, 0x21A7}, {0x21B0, 0x21B3}, {0x21BA, 0x21C3}, {0x21CE, 0x21D4}, {0x21DC, 0x21E8},
		{0x21F3, 0x21F3}, {0x21F7, 0x2202}, {0x2206, 0x2208}, {0x221A, 0x221A}, {0x227A, 0x227F},
		{0x2284, 0x2284}, {0x22BF, 0x22C8}, {0x2349, 0x2349}, {0x235A, 0x2367}, {0x237A, 0x237F},
		{0x23B2, 0x23B5}, {0x23CC, 0x23CC}, {0x23F4, 0x23F7}, {0x2427, 0x2452}, {0x2460, 0x246B},
		{0x248F, 0x248F}, {0x24F5, 0x24FF}, {0x2605, 0x2605}, {0x2699, 0x2699}, {0x278A, 0x278E},
		{0x27F6, 0x27F6}, {0xFF21, 0xFF3A},
	}};

	// The private-use area the icon font's glyphs live in.
	constexpr CodepointRange kIconCodepoints = {0xE000, 0xF8FF};
	// The prompt font gives nothing from the supplementary planes to the merged fonts.
	constexpr CodepointRange kPromptExcluded = {0x10000, 0x1FFFF};
	// Variation selectors: text and emoji presentation. They select, they are not drawn.
	constexpr std::array<ImWchar, 2> kVariationSelectors = {0xFE0E, 0xFE0F};

	// Owns one FreeType instance. Faces opened from it must be closed before it goes, because
	// FT_Done_FreeType destroys the faces that remain and a later FT_Done_Face would touch freed
	// memory; callers declare the library before their handles.
	class FreeTypeLibrary
	{
	public:
		FreeTypeLibrary()
		{
			if (FT_Init_FreeType(&m_library) != 0)
				m_library = nullptr;
		}
		~FreeTypeLibrary()
		{
			if (m_library)
				FT_Done_FreeType(m_library);
		}
		FreeTypeLibrary(const FreeTypeLibrary&) = delete;
		FreeTypeLibrary& operator=(const FreeTypeLibrary&) = delete;

		// An open face or null; the caller closes it with FT_Done_Face.
		FT_Face Open(std::span<const std::uint8_t> data, FT_Long faceNumber) const
		{
			if (!m_library || data.empty())
				return nullptr;
			FT_Face face = nullptr;
			// FreeType reads from this memory without copying it, so the bytes must outlive the
			// face.
			if (FT_New_Memory_Face(m_library, data.data(), static_cast<FT_Long>(data.size()), faceNumber, &face) != 0)
				return nullptr;
			return face;
		}

	private:
		FT_Library m_library = nullptr;
	};

	struct FaceCloser
	{
		void operator()(FT_Face face) const { FT_Done_Face(face); }
	};
	using FaceHandle = std::unique_ptr<FT_FaceRec_, FaceCloser>;

	bool ReadResourceFont(std::vector<std::uint8_t>& bytes, std::string_view name)
	{
		// Bytes already loaded are kept. After a failed read they stay empty, so the next
		// LoadFiles tries again.
		if (!bytes.empty())
			return true;
		std::optional<std::vector<std::uint8_t>> data = FileSystem::ReadWholeFileBytes(DataFolders::ResolveResource(name));
		if (!data || data->empty() || data->size() > INT_MAX)
			return false;
		bytes = std::move(*data);
		return true;
	}

	// Adds fonts to one atlas; the atlas copies the bytes it is given.
	class AtlasBuilder
	{
	public:
		explicit AtlasBuilder(ImGuiFonts::BuiltAtlas& out)
			: m_out(out)
		{
		}

		// Queues one font source; nothing is rasterised until the atlas's Build. With merge set,
		// the glyphs go into the font created last and that font is returned, so one must already
		// exist.
		ImFont* Add(std::span<const std::uint8_t> data, std::string_view name, float size, bool merge,
			std::vector<ImWchar> ranges, long faceNumber = 0, float fixedAdvance = 0.0f, unsigned builderFlags = 0)
		{
			ImFontConfig config;
			// Non-const only in the type: with FontDataOwnedByAtlas false the atlas copies it.
			config.FontData = const_cast<std::uint8_t*>(data.data());
			config.FontDataSize = static_cast<int>(data.size());
			config.FontDataOwnedByAtlas = false;
			config.FontNo = static_cast<int>(faceNumber);
			config.SizePixels = size;
			config.MergeMode = merge;
			config.FontBuilderFlags = builderFlags;
			if (fixedAdvance > 0.0f)
			{
				// Equal limits force a single advance, and ImGui centres the image in it: a glyph
				// whose own advance is 14 moves right by 2 when fixed to 18. PixelSnapH keeps the
				// shift to whole pixels.
				config.GlyphMinAdvanceX = fixedAdvance;
				config.GlyphMaxAdvanceX = fixedAdvance;
				config.PixelSnapH = true;
			}
			// The atlas stores a pointer to the ranges, not the list, and reads through it in
			// Build, so the list moves into BuiltAtlas before its address is taken.
			m_out.ranges.push_back(std::move(ranges));
			config.GlyphRanges = m_out.ranges.back().data();
			std::snprintf(config.Name, sizeof(config.Name), "%.*s, %gpx", static_cast<int>(name.size()), name.data(),
				static_cast<double>(size));
			return m_out.atlas->AddFont(&config);
		}

		// The icon glyphs the standard and OSD fonts carry; scale sizes them against 15 pixels.
		void MergeIcons(const ImGuiFonts::FontFiles& files, float scale = 1.0f)
		{
			// Prompt glyphs go first and therefore win any code point the icon font also has.
			Add(files.prompt, ImGuiFonts::PromptFontName, kPromptFontSize * scale, true,
				ImGuiCompat::IncludedRanges(std::span(&kPromptExcluded, 1)), 0, kIconAdvance * scale);
			Add(files.icons, ImGuiFonts::IconFontName, kIconFontSize * scale, true,
				ImGuiCompat::IncludedRanges({}, kIconCodepoints.first, kIconCodepoints.last), 0, kIconAdvance * scale);
		}

		// The colour fonts of the list, merged last.
		void MergeColourFonts(std::span<const ImGuiManager::FontInfo> fonts, float scale = 1.0f)
		{
			for (const ImGuiManager::FontInfo& font : fonts)
			{
				if (font.is_colour)
					Add(std::span(font.data, font.size), "colour font", kFontSize * scale, true, ImGuiCompat::IncludedRanges({}),
						0, kIconAdvance * scale, ImGuiFreeTypeBuilderFlags_LoadColor);
			}
		}

		// The text faces of the list, the first creating the font; null without one.
		ImFont* AddTextFaces(std::span<const ImGuiManager::FontInfo> fonts, float size)
		{
			ImFont* first = nullptr;
			for (const ImGuiManager::FontInfo& font : fonts)
			{
				if (font.is_colour)
					continue;
				std::vector<CodepointRange> excluded(font.exclude_ranges, font.exclude_ranges + font.exclude_range_count);
				const std::span<const CodepointRange> prompt = ImGuiFonts::PromptFontCodepoints();
				excluded.insert(excluded.end(), prompt.begin(), prompt.end());
				const std::span<const std::uint8_t> data(font.data, font.size);
				// The first text face passes merge as false and creates the font; later ones merge
				// into it, filling only code points that earlier faces lack.
				ImFont* added = Add(data, font.face_name ? font.face_name : "font", size, first != nullptr,
					ImGuiCompat::IncludedRanges(excluded), ImGuiFonts::FaceNumberFor(data, font.face_name));
				if (!first)
					first = added;
			}
			return first;
		}

	private:
		ImGuiFonts::BuiltAtlas& m_out;
	};

	bool Usable(const ImGuiManager::FontInfo& font)
	{
		// Add narrows the size to an int, hence the upper limit.
		return font.data && font.size > 0 && font.size <= INT_MAX;
	}
} // namespace

std::span<const CodepointRange> ImGuiFonts::PromptFontCodepoints()
{
	return kPromptFontCodepoints;
}

bool ImGuiFonts::LoadFiles(FontFiles& files, std::string_view osdFontPath)
{
	const std::string_view path = TextUtil::TrimmedView(osdFontPath);
	if (path.empty())
	{
		files.customOsd.clear();
		files.customOsdPath.clear();
	}
	else if (std::optional<std::vector<std::uint8_t>> data = FileSystem::ReadWholeFileBytes(path);
			 data && !data->empty() && data->size() <= INT_MAX)
	{
		files.customOsd = std::move(*data);
		files.customOsdPath = path;
		Logging::InfoPrintf("Using custom OSD font '%.*s'.", static_cast<int>(path.size()), path.data());
	}
	else
	{
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed, "Failed to load custom OSD font '{}'", path);
		files.customOsd.clear();
		files.customOsdPath.clear();
	}

	// A custom font that fails to load does not affect the result. The reads stop at the first
	// failure, leaving the later fonts for another call.
	return ReadResourceFont(files.prompt, PromptFontName) && ReadResourceFont(files.fixed, FixedFontName) &&
		   ReadResourceFont(files.icons, IconFontName);
}

ImGuiFonts::BuiltAtlas ImGuiFonts::Build(std::span<const ImGuiManager::FontInfo> fonts, const FontFiles& files,
	float largeSize)
{
	BuiltAtlas out;
	// The first font that is no colour font creates the standard font; without one there is
	// nothing to merge the rest into.
	bool hasStandard = false;
	for (const ImGuiManager::FontInfo& font : fonts)
	{
		// One unusable entry rejects the whole list, before an atlas is allocated.
		if (!Usable(font))
			return {};
		hasStandard |= !font.is_colour;
	}
	if (!hasStandard || files.prompt.empty() || files.fixed.empty() || files.icons.empty())
		return {};

	// On the heap, so the ImFont pointers in out stay valid when the BuiltAtlas is moved.
	out.atlas = std::make_unique<ImFontAtlas>();
	out.atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
	AtlasBuilder builder(out);

	// Standard font.
	out.standard = builder.AddTextFaces(fonts, kFontSize);
	builder.MergeIcons(files);
	builder.MergeColourFonts(fonts);

	// The standard font once more at the full-screen UI's large size, so that its text is sharp.
	if (largeSize > 0.0f)
	{
		// For a largeSize of 30 the scale is 2: text at 30 pixels, prompt glyphs at 36, icons at
		// 27 and an icon advance of 36.
		const float scale = largeSize / kFontSize;
		out.large = builder.AddTextFaces(fonts, largeSize);
		builder.MergeIcons(files, scale);
		builder.MergeColourFonts(fonts, scale);
	}

	// Fixed-width font.
	out.fixed = builder.Add(files.fixed, FixedFontName, kFontSize, false, ImGuiCompat::IncludedRanges({}));
	builder.MergeColourFonts(fonts);

	// OSD font: the custom one when the atlas can take it.
	bool customAdded = false;
	if (!files.customOsd.empty())
	{
		// Tested beforehand because a face FreeType cannot open would make the whole Build fail;
		// this way the fixed-width font takes over.
		if (CanOpenFace(files.customOsd))
		{
			out.osd = builder.Add(files.customOsd, Path::FileNameOf(files.customOsdPath), kFontSize, false,
				ImGuiCompat::IncludedRanges({}));
			customAdded = true;
		}
		else
		{
			Logging::InfoErrorPrintf("Failed to add custom OSD font to ImGui atlas");
		}
	}
	// A second font from the same bytes, not out.fixed itself, so that the icons merged next stay
	// out of the fixed-width font.
	if (!customAdded)
		out.osd = builder.Add(files.fixed, FixedFontName, kFontSize, false, ImGuiCompat::IncludedRanges({}));
	builder.MergeIcons(files);
	builder.MergeColourFonts(fonts);

	if (!out.atlas->Build())
		return {};

	for (ImFont* font : {out.standard, out.fixed, out.osd, out.large})
	{
		if (font)
			ImGuiCompat::AddZeroAdvanceGlyphs(*font, kVariationSelectors);
	}
	return out;
}

long ImGuiFonts::FaceNumberFor(std::span<const std::uint8_t> data, const char* family)
{
	if (!family)
		return 0;
	const FreeTypeLibrary library;
	const FaceHandle first(library.Open(data, 0));
	if (!first)
		return 0;
	const FT_Long faces = first->num_faces;
	for (FT_Long index = 0; index < faces; index++)
	{
		const FaceHandle face(library.Open(data, index));
		// Family names are compared exactly, case included; a face without a name is passed over.
		if (!face || !face->family_name || std::strcmp(face->family_name, family) != 0)
			continue;

		// Named styles of a variable font are numbered from 1 in bits 16 and up.
		const FT_Long styles = face->style_flags >> 16;
		for (FT_Long style = 1; style <= styles; style++)
		{
			// Style 3 of face 1, for example, is opened and returned as 3 x 65536 + 1 = 196609.
			const FaceHandle instance(library.Open(data, (style << 16) | index));
			if (instance && instance->style_name && std::strcmp(instance->style_name, "Regular") == 0)
				return (style << 16) + index;
		}
		// The first matching face ends the search, even without a Regular style.
		return index;
	}
	return 0;
}

bool ImGuiFonts::CanOpenFace(std::span<const std::uint8_t> data, long faceNumber)
{
	const FreeTypeLibrary library;
	// The temporary handle closes the face at the end of this statement, while library is still
	// alive.
	return FaceHandle(library.Open(data, faceNumber)) != nullptr;
}
