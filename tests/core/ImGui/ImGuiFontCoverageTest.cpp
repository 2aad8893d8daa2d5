// Every icon and prompt the sources draw has a glyph of its own in the built atlas. The code points
// are read from the sources themselves (every string literal of the core, and the glyph tables of
// the input sources, which keep code points as numbers), so a glyph added to a window, a settings
// page, a notification or an achievements list is checked without being listed here. Each is asked
// of the standard, OSD and large fonts without fallback, at the large size of both layout scales
// the full-screen UI is seen at.
#include "ImGuiTestSupport.h"
#include "TempDir.h"

#include "common/FileSystem.h"
#include "common/TextUtil.h"
#include "core/ImGui/ImGuiFonts.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace kvex::test;

namespace
{
	// The private-use area the icon font fills.
	constexpr char32_t kIconFirst = 0xE000;
	constexpr char32_t kIconLast = 0xF8FF;
	// From here on the display leaves code points to colour fonts of the font list; the library
	// hands it none.
	constexpr char32_t kSupplementaryPlanes = 0x10000;
	// Below this the characters are text of the standard font, checked by the text's own tests.
	constexpr char32_t kFirstSymbol = 0x2000;

	bool IsPromptCodepoint(char32_t codepoint)
	{
		for (const ImGuiCompat::CodepointRange& range : ImGuiFonts::PromptFontCodepoints())
		{
			if (codepoint >= range.first && codepoint <= range.last)
				return true;
		}
		return false;
	}

	// Reads up to maxDigits hex digits at text[at]; the number of digits read in digits.
	char32_t ScanHex(std::string_view text, std::size_t at, std::size_t maxDigits, std::size_t* digits)
	{
		char32_t value = 0;
		std::size_t n = 0;
		while (n < maxDigits && at + n < text.size() && TextUtil::HexDigitValue(text[at + n]) >= 0)
			value = value * 16 + static_cast<char32_t>(TextUtil::HexDigitValue(text[at + n++]));
		*digits = n;
		return value;
	}

	// The bytes a literal's body stands for: \u, \U and \x escapes resolved, the rest as written.
	std::string LiteralBytes(std::string_view body)
	{
		std::string out;
		for (std::size_t i = 0; i < body.size(); i++)
		{
			if (body[i] != '\\' || i + 1 >= body.size())
			{
				out += body[i];
				continue;
			}
			const char kind = body[++i];
			std::size_t digits = 0;
			if (kind == 'u' || kind == 'U')
			{
				TextUtil::AppendCodePoint(out, ScanHex(body, i + 1, kind == 'u' ? 4 : 8, &digits));
				i += digits;
			}
			else if (kind == 'x')
			{
				out += static_cast<char>(ScanHex(body, i + 1, 2, &digits) & 0xFF);
				i += digits;
			}
			else
			{
				out += kind;
			}
		}
		return out;
	}

	// The code points of UTF-8 text; a malformed sequence is skipped byte by byte.
	std::vector<char32_t> DecodeUtf8Codepoints(std::string_view text)
	{
		std::vector<char32_t> out;
		for (std::size_t i = 0; i < text.size();)
		{
			std::uint32_t codepoint = 0;
			i += TextUtil::DecodeCodePointAt(text, i, &codepoint);
			if (codepoint != 0xFFFFFFFF)
				out.push_back(codepoint);
		}
		return out;
	}

	// The code points a source file draws, with the file, into uses: those of its string literals
	// (comments and character literals skipped), and with numbers, those written as hex numbers in
	// the icon or prompt ranges.
	void CollectDrawnCodepoints(const std::filesystem::path& file, const std::string& name, bool numbers,
		std::map<char32_t, std::string>& uses)
	{
		const std::optional<std::string> data = FileSystem::ReadWholeFileText(file.string());
		ASSERT_TRUE(data.has_value()) << file;
		const std::string_view text = *data;
		const auto use = [&](char32_t codepoint) { uses.emplace(codepoint, name); };
		for (std::size_t i = 0; i < text.size(); i++)
		{
			const char c = text[i];
			if (c == '/' && i + 1 < text.size() && text[i + 1] == '/')
			{
				i = text.find('\n', i);
				if (i == std::string_view::npos)
					break;
			}
			else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*')
			{
				i = text.find("*/", i + 2);
				if (i == std::string_view::npos)
					break;
				i++;
			}
			else if (c == '\'')
			{
				// A character literal, or a digit separator, which the next quote ends either way.
				while (++i < text.size() && text[i] != '\'' && text[i] != '\n')
					i += text[i] == '\\' ? 1 : 0;
			}
			else if (c == '"' && i > 0 && text[i - 1] == 'R')
			{
				const std::size_t open = text.find('(', i);
				ASSERT_NE(open, std::string_view::npos) << file;
				const std::string close = ")" + std::string(text.substr(i + 1, open - i - 1)) + "\"";
				const std::size_t end = text.find(close, open);
				ASSERT_NE(end, std::string_view::npos) << file;
				for (const char32_t codepoint : DecodeUtf8Codepoints(text.substr(open + 1, end - open - 1)))
					use(codepoint);
				i = end + close.size() - 1;
			}
			else if (c == '"')
			{
				std::size_t end = i + 1;
				while (end < text.size() && text[end] != '"')
					end += text[end] == '\\' ? 2 : 1;
				for (const char32_t codepoint : DecodeUtf8Codepoints(LiteralBytes(text.substr(i + 1, end - i - 1))))
					use(codepoint);
				i = end;
			}
			else if (numbers && c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
					 (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]))))
			{
				std::size_t digits = 0;
				const char32_t value = ScanHex(text, i + 2, 8, &digits);
				if (IsPromptCodepoint(value) || (value >= kIconFirst && value <= kIconLast))
					use(value);
				i += 1 + digits;
			}
		}
	}

	// Every code point from U+2000 up that the core's sources draw, with the first file using it.
	std::map<char32_t, std::string> DrawnCodepoints(const std::filesystem::path& root)
	{
		std::map<char32_t, std::string> uses;
		const std::filesystem::path core = root / "core";
		for (const auto& entry : std::filesystem::recursive_directory_iterator(core))
		{
			const std::filesystem::path& file = entry.path();
			if (!entry.is_regular_file() || (file.extension() != ".cpp" && file.extension() != ".h"))
				continue;
			const std::string name = std::filesystem::relative(file, root).string();
			// The font code's own tables are ranges, not glyphs that are drawn.
			if (file.filename() == "ImGuiFonts.cpp")
				continue;
			CollectDrawnCodepoints(file, name, name.starts_with("core/Input/"), uses);
		}
		std::erase_if(uses, [](const auto& use) { return use.first < kFirstSymbol; });
		return uses;
	}

	std::string CodepointName(char32_t codepoint)
	{
		char text[16];
		std::snprintf(text, sizeof(text), "U+%04X", static_cast<unsigned>(codepoint));
		return text;
	}
} // namespace

TEST(ImGuiFontCoverage, TheSourceScanFindsLiteralsInEveryForm)
{
	// Escapes of each kind, UTF-8 as written, a raw string, a hex number of an input table, and
	// what must not count: comments and code points outside the ranges the scan keeps.
	TempDir dir;
	const std::string source = "// \u2460 in a comment\n"
							   "/* \\u2461 in a block */\n"
							   "const char* a = \"\\u21D3 \\U0001F525\";\n"
							   "const char* b = \"\\xE2\\x8E\\xB3 \\xef\\x80\\xa3\";\n"
							   "const char* c = \"\u23CC\";\n"
							   "const char* d = R\"x(\u2605 \" )x\";\n"
							   "const char e = '\"'; const char* f = \"\\\"\\u2699\";\n"
							   "constexpr char32_t g[] = {0x21E3, 0xE001, 0x1234, 0x1'000};\n";
	WriteFile(dir.file("Glyphs.cpp"), source);
	const std::map<std::string_view, std::set<char32_t>> expected = {
		{"no numbers", {0x21D3, 0x1F525, 0x23B3, 0xF023, 0x23CC, 0x2605, 0x2699}},
		{"numbers", {0x21D3, 0x1F525, 0x23B3, 0xF023, 0x23CC, 0x2605, 0x2699, 0x21E3, 0xE001}},
	};
	for (const auto& [mode, codepoints] : expected)
	{
		std::map<char32_t, std::string> uses;
		CollectDrawnCodepoints(dir.file("Glyphs.cpp"), "Glyphs.cpp", mode == "numbers", uses);
		std::set<char32_t> found;
		for (const auto& [codepoint, file] : uses)
		{
			if (codepoint >= kFirstSymbol)
				found.insert(codepoint);
		}
		EXPECT_EQ(found, codepoints) << mode;
	}
}

TEST(ImGuiFontCoverage, EveryIconAndPromptTheSourcesDrawHasItsOwnGlyph)
{
	const char* root = std::getenv("KVEX_TEST_SOURCE_DIR");
	ASSERT_NE(root, nullptr) << "ctest sets KVEX_TEST_SOURCE_DIR";
	const std::map<char32_t, std::string> drawn = DrawnCodepoints(root);
	// The scan sees the windows' prompts, the settings pages' icons and the achievements lists'
	// kinds, each written in another form.
	for (const char32_t known : {char32_t{0x21D3}, char32_t{0x242E}, char32_t{0xF013}, char32_t{0x23B3}, char32_t{0x278A}})
		EXPECT_TRUE(drawn.contains(known)) << CodepointName(known);

	StagedResources resources;
	ImGuiFonts::FontFiles files;
	ASSERT_TRUE(ImGuiFonts::LoadFiles(files, ""));
	const ImGuiManager::FontList fonts = StagedResources::StandardFontList();
	// The large font at the full-screen UI's large size at layout scales 1 and 1.5.
	for (const float largeSize : {22.0f, 33.0f})
	{
		SCOPED_TRACE(largeSize);
		const ImGuiFonts::BuiltAtlas atlas = ImGuiFonts::Build(fonts, files, largeSize);
		ASSERT_NE(atlas.atlas, nullptr);
		std::vector<std::string> missing;
		for (const auto& [codepoint, file] : drawn)
		{
			if (codepoint >= kSupplementaryPlanes)
				continue;
			for (const auto& [font, which] : {std::pair(atlas.standard, "standard"), std::pair(atlas.osd, "OSD"), std::pair(atlas.large, "large")})
			{
				const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(codepoint));
				if (!glyph || !glyph->Visible)
					missing.push_back(CodepointName(codepoint) + " (" + file + ") in the " + which + " font");
			}
		}
		EXPECT_TRUE(missing.empty()) << testing::PrintToString(missing);
	}
}

TEST(ImGuiFontCoverage, PromptGlyphsAreRasterisedAtEachSizeAndSitOnTheTextLine)
{
	StagedResources resources;
	ImGuiFonts::FontFiles files;
	ASSERT_TRUE(ImGuiFonts::LoadFiles(files, ""));
	// The south face button of the Xbox style is a disc 0.9 of the prompt font's em across; the
	// prompt font is merged at 18 pixels for every 15 of the text.
	constexpr ImWchar kDisc = 0x21D3;
	for (const float largeSize : {22.0f, 33.0f})
	{
		SCOPED_TRACE(largeSize);
		const ImGuiFonts::BuiltAtlas atlas = ImGuiFonts::Build(StagedResources::StandardFontList(), files, largeSize);
		ASSERT_NE(atlas.atlas, nullptr);
		for (const ImFont* font : {atlas.standard, atlas.large})
		{
			const ImFontGlyph* disc = font->FindGlyphNoFallback(kDisc);
			const ImFontGlyph* capital = font->FindGlyphNoFallback('H');
			ASSERT_NE(disc, nullptr);
			ASSERT_NE(capital, nullptr);
			const float em = 18.0f * font->FontSize / 15.0f;
			// Baked at the font's own size, not scaled from another: its size in texels follows.
			EXPECT_NEAR(disc->Y1 - disc->Y0, 0.9f * em, 2.0f) << font->FontSize;
			EXPECT_NEAR(disc->X1 - disc->X0, 0.9f * em, 2.0f) << font->FontSize;
			EXPECT_NEAR((disc->V1 - disc->V0) * static_cast<float>(atlas.atlas->TexHeight), disc->Y1 - disc->Y0, 0.01f);
			// The icon advances by the icon width and is centred on the capitals of the text.
			EXPECT_EQ(disc->AdvanceX, std::round(em));
			EXPECT_NEAR((disc->Y0 + disc->Y1) / 2, (capital->Y0 + capital->Y1) / 2, 0.12f * font->FontSize) << font->FontSize;
		}
	}
}
