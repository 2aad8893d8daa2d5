/*
 * Checks the conversions between UTF-8, UTF-16, single code points and Shift-JIS, with
 * well-formed, cut-off and malformed input. AppendCodePoint is compared with literal bytes, and
 * the Utf8 helper built on it then supplies expected text for other conversions. Decoder input is
 * often placed in heap blocks of its exact size, so that a read past the end is noticed. Decoding
 * one code point is lenient, while ToWide and FromWide turn bad input into U+FFFD, so the tables
 * expect different results for the same bytes.
 */
#include "common/TextUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
	// Takes unsigned values so that bytes above 0x7F can be listed without narrowing, and avoids
	// hex escapes, which would swallow a following letter such as b.
	std::string Bytes(std::initializer_list<unsigned> bytes)
	{
		std::string s;
		for (unsigned b : bytes)
			s.push_back(static_cast<char>(b));
		return s;
	}

	std::string Utf8(std::uint32_t cp)
	{
		std::string s;
		TextUtil::AppendCodePoint(s, cp);
		return s;
	}

	// A heap copy with no room after the last byte, so that ASan catches any read past it.
	std::unique_ptr<char[]> ExactCopy(const std::string& bytes, bool terminate)
	{
		auto copy = std::make_unique<char[]>(bytes.size() + (terminate ? 1 : 0));
		std::memcpy(copy.get(), bytes.data(), bytes.size());
		if (terminate)
			copy[bytes.size()] = '\0';
		return copy;
	}
} // namespace

TEST(TextEncoding, AppendCodePoint)
{
	struct Case
	{
		std::uint32_t cp;
		std::string expected;
	};
	// The rows sit on both sides of each change in length: 0x7F/0x80, 0x7FF/0x800 and
	// 0xFFFF/0x10000. For example 0x20AC splits into 2, 0x02 and 0x2C, giving E2 82 AC. The values
	// above 0x10FFFF are written as U+FFFD.
	const Case cases[] = {
		{0x00, Bytes({0x00})},
		{0x41, "A"},
		{0x7F, Bytes({0x7F})},
		{0x80, Bytes({0xC2, 0x80})},
		{0xE9, Bytes({0xC3, 0xA9})},
		{0x7FF, Bytes({0xDF, 0xBF})},
		{0x800, Bytes({0xE0, 0xA0, 0x80})},
		{0x20AC, Bytes({0xE2, 0x82, 0xAC})},
		{0xD800, Bytes({0xED, 0xA0, 0x80})}, // surrogates are encoded like any other value
		{0xFFFF, Bytes({0xEF, 0xBF, 0xBF})},
		{0x10000, Bytes({0xF0, 0x90, 0x80, 0x80})},
		{0x1F600, Bytes({0xF0, 0x9F, 0x98, 0x80})},
		{0x10FFFF, Bytes({0xF4, 0x8F, 0xBF, 0xBF})},
		{0x110000, Bytes({0xEF, 0xBF, 0xBD})},
		{0xFFFFFFFF, Bytes({0xEF, 0xBF, 0xBD})},
	};
	for (const Case& c : cases)
	{
		std::string out = "x";
		TextUtil::AppendCodePoint(out, c.cp);
		EXPECT_EQ(out, "x" + c.expected) << std::hex << c.cp;
		if (c.cp <= 0xFFFF)
		{
			std::string bmp = "x";
			TextUtil::AppendCodePointBMP(bmp, static_cast<std::uint16_t>(c.cp));
			EXPECT_EQ(bmp, "x" + c.expected) << std::hex << c.cp;
		}
	}
}

TEST(TextEncoding, DecodeCodePoint)
{
	struct Case
	{
		std::string bytes;
		std::uint32_t cp;
		std::size_t used;
	};
	// A failure reports 0xFFFFFFFF and one byte used, so a caller's loop still moves forward. In
	// the last row the low six bits of 0x29 are used as they are: (3 << 6) | 0x29 = 0xE9.
	const Case cases[] = {
		{"A", 0x41, 1},
		{Bytes({0xC3, 0xA9}), 0xE9, 2},
		{Bytes({0xC3}), 0xFFFFFFFF, 1},
		{Bytes({0x80}), 0xFFFFFFFF, 1},
		{Bytes({0xBF, 0x80}), 0xFFFFFFFF, 1},
		{Bytes({0xF5, 0x80, 0x80, 0x80}), 0xFFFFFFFF, 1},
		{Bytes({0xFF}), 0xFFFFFFFF, 1},
		{Bytes({0xE2, 0x82, 0xAC}), 0x20AC, 3},
		{Bytes({0xE2, 0x82}), 0xFFFFFFFF, 1},
		{Bytes({0xF0, 0x9F, 0x98, 0x80}), 0x1F600, 4},
		{Bytes({0xF0, 0x9F, 0x98}), 0xFFFFFFFF, 1},
		// Lenient by design: overlong forms and surrogates decode, trail bytes are not checked.
		{Bytes({0xC0, 0x80}), 0x00, 2},
		{Bytes({0xED, 0xA0, 0x80}), 0xD800, 3},
		{Bytes({0xC3, 0x29}), 0xE9, 2},
	};
	for (const Case& c : cases)
	{
		const auto copy = ExactCopy(c.bytes, false);
		std::uint32_t cp = 0;
		EXPECT_EQ(TextUtil::DecodeCodePoint(copy.get(), c.bytes.size(), &cp), c.used);
		EXPECT_EQ(cp, c.cp);

		const std::string prefixed = "ab" + c.bytes;
		cp = 0;
		EXPECT_EQ(TextUtil::DecodeCodePointAt(prefixed, 2, &cp), c.used);
		EXPECT_EQ(cp, c.cp);
	}
}

TEST(TextEncoding, EncodeDecodeRoundTripOverAllCodePoints)
{
	for (std::uint32_t cp = 0; cp <= 0x10FFFF; cp++)
	{
		const std::string s = Utf8(cp);
		std::uint32_t decoded = 0;
		const std::size_t used = TextUtil::DecodeCodePoint(s.data(), s.size(), &decoded);
		if (used != s.size() || decoded != cp)
		{
			ADD_FAILURE() << "code point " << std::hex << cp;
			// One failure is enough; a broken decoder could otherwise report over a million.
			break;
		}
	}
}

TEST(TextEncoding, ToWideAndBack)
{
	struct Case
	{
		std::string utf8;
		std::u16string utf16;
	};
	// Code points above 0xFFFF become two units: 0x1F600 less 0x10000 is 0xF600, whose upper and
	// lower ten bits give D83D DE00. The last row passes explicit lengths because a plain literal
	// would end at its NUL.
	const Case cases[] = {
		{"", u""},
		{"plain", u"plain"},
		{Utf8(0xE9) + Utf8(0x20AC) + Utf8(0x3042), u"\u00E9\u20AC\u3042"},
		{Utf8(0x1F600), u"\U0001F600"},
		{Utf8(0x10000) + Utf8(0x10FFFF), u"\U00010000\U0010FFFF"},
		{std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(TextUtil::ToWide(c.utf8), c.utf16);
		EXPECT_EQ(TextUtil::FromWide(c.utf16), c.utf8);

		std::u16string wide = u"old contents";
		EXPECT_TRUE(TextUtil::ToWideInto(wide, c.utf8));
		EXPECT_EQ(wide, c.utf16);
		std::string narrow = "old contents";
		EXPECT_TRUE(TextUtil::FromWideInto(narrow, c.utf16));
		EXPECT_EQ(narrow, c.utf8);
	}
}

TEST(TextEncoding, MalformedUtf8BecomesReplacementCharacters)
{
	// One U+FFFD for each maximal ill-formed subpart.
	struct Case
	{
		std::string utf8;
		std::u16string utf16;
	};
	// E2 82 is a valid start, so the pair gives one replacement. C0 can start nothing and E0
	// cannot be followed by 80, so there each byte is replaced on its own.
	const Case cases[] = {
		{Bytes({'a', 0xFF, 'b'}), u"a\uFFFDb"},
		{Bytes({0xE2, 0x82}), u"\uFFFD"},
		{Bytes({0xE2, 0x82, 'x'}), u"\uFFFDx"},
		{Bytes({0xF0, 0x9F, 0x98}), u"\uFFFD"},
		{Bytes({0x80, 0xBF}), u"\uFFFD\uFFFD"},
		{Bytes({0xC0, 0x80}), u"\uFFFD\uFFFD"},             // overlong
		{Bytes({0xE0, 0x80, 0x80}), u"\uFFFD\uFFFD\uFFFD"}, // overlong
		{Bytes({0xED, 0xA0, 0x80}), u"\uFFFD\uFFFD\uFFFD"}, // surrogate
		{Bytes({0xF4, 0x90, 0x80, 0x80}), u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
		{Bytes({0xC3}), u"\uFFFD"},
	};
	for (const Case& c : cases)
	{
		const auto copy = ExactCopy(c.utf8, false);
		EXPECT_EQ(TextUtil::ToWide(std::string_view(copy.get(), c.utf8.size())), c.utf16);
	}
}

TEST(TextEncoding, UnpairedSurrogatesBecomeReplacementCharacters)
{
	const std::string fffd = Utf8(0xFFFD);
	struct Case
	{
		std::u16string utf16;
		std::string utf8;
	};
	// In the last row the second high surrogate must be looked at again as the start of a pair;
	// skipping it with the first would lose U+1F600.
	const Case cases[] = {
		{std::u16string{0xD83D}, fffd},
		{std::u16string{0xDE00}, fffd},
		{std::u16string{0xDE00, 0xD83D}, fffd + fffd},
		{std::u16string{u'a', 0xD83D, u'b'}, "a" + fffd + "b"},
		{std::u16string{0xD83D, 0xD83D, 0xDE00}, fffd + Utf8(0x1F600)},
	};
	for (const Case& c : cases)
		EXPECT_EQ(TextUtil::FromWide(c.utf16), c.utf8);
}

TEST(TextEncoding, RandomTextRoundTrips)
{
	const unsigned seed = std::random_device{}();
	// The seed can differ from run to run and is printed on failure, so that a failing text can be
	// made again.
	SCOPED_TRACE(testing::Message() << "seed " << seed);
	std::mt19937 rng(seed);
	std::uniform_int_distribution<std::uint32_t> any(0, 0x10FFFF);
	for (int round = 0; round < 200; round++)
	{
		std::string utf8;
		for (int i = 0; i < 50; i++)
		{
			std::uint32_t cp = any(rng);
			// Surrogates would come back as U+FFFD, so they are shifted down to valid values:
			// 0xD800 becomes 0xD000 and 0xDFFF becomes 0xD7FF.
			if (cp >= 0xD800 && cp <= 0xDFFF)
				cp -= 0x800;
			TextUtil::AppendCodePoint(utf8, cp);
		}
		ASSERT_EQ(TextUtil::FromWide(TextUtil::ToWide(utf8)), utf8);
	}
}

TEST(TextEncoding, ShiftJis)
{
	struct Case
	{
		std::string sjis;
		std::string utf8;
	};
	// Single bytes A1 to DF map in order to FF61 to FF9F, as 0xB1 - 0xA1 + 0xFF61 = 0xFF71. Bytes
	// 5C and 7E are the yen sign and overline, while a backslash comes from 81 5F.
	const Case cases[] = {
		{Bytes({0x82, 0xA0}), Utf8(0x3042)},
		{Bytes({0x5C}), Utf8(0x00A5)},
		{Bytes({0x7E}), Utf8(0x203E)},
		{Bytes({0xB1}), Utf8(0xFF71)},
		{Bytes({0xA1}), Utf8(0xFF61)},
		{Bytes({0xDF}), Utf8(0xFF9F)},
		{Bytes({0x83, 0x5B}), Utf8(0x30BC)},
		{"Hi!", "Hi!"},
		// The cells that differ from the plain standard mapping.
		{Bytes({0x81, 0x5C}), Utf8(0x2014)},
		{Bytes({0x81, 0x5F}), Utf8(0x005C)},
		{Bytes({0x81, 0x60}), Utf8(0x301C)},
		{Bytes({0x81, 0x61}), Utf8(0x2016)},
		{Bytes({0x81, 0x7C}), Utf8(0x2212)},
		{Bytes({0x81, 0x50}), Utf8(0xFFE3)},
		{Bytes({0x81, 0x8F}), Utf8(0xFFE5)},
		{Bytes({0x81, 0xAD}), Utf8(0xFF07)},
		// First and last cells of the table, and one in the middle of each lead range.
		{Bytes({0x81, 0x40}), Utf8(0x3000)},
		{Bytes({0x88, 0x9F}), Utf8(0x4E9C)},
		{Bytes({0xEA, 0xA4}), Utf8(0x7199)},
		{Bytes({0x84, 0x40}), Utf8(0x0410)},
		{Bytes({0xE0, 0x40}), Utf8(0x6F3E)},
		// Unassigned cells and trail bytes outside the range take both bytes and give U+FFFD.
		{Bytes({0x81, 0xAE}), Utf8(0xFFFD)},
		{Bytes({0xEA, 0xA5}), Utf8(0xFFFD)},
		{Bytes({0x82, 0x7F}), Utf8(0xFFFD)},
		{Bytes({0x82, 0x20, 'x'}), Utf8(0xFFFD) + "x"},
		// Bytes that are neither lead bytes nor single-byte characters stand for themselves.
		{Bytes({0x80}), Utf8(0x80)},
		{Bytes({0x85, 0x40}), Utf8(0x85) + "@"},
		{Bytes({0xA0}), Utf8(0xA0)},
		{Bytes({0xEB, 0xFF}), Utf8(0xEB) + Utf8(0xFF)},
		// A lead byte with nothing after it is dropped.
		{Bytes({'a', 0x82}), "a"},
		{Bytes({0x82}), ""},
	};
	for (const Case& c : cases)
	{
		// The first function finds the end by the NUL and the second by the length, so each gets a
		// block that ends exactly where it must stop.
		const auto terminated = ExactCopy(c.sjis, true);
		EXPECT_EQ(ShiftJisToUtf8(terminated.get()), c.utf8);
		const auto exact = ExactCopy(c.sjis, false);
		EXPECT_EQ(ShiftJisToUtf8Span(exact.get(), static_cast<std::int32_t>(c.sjis.size())), c.utf8);
	}
}

TEST(TextEncoding, ShiftJisSpanBounds)
{
	const std::string text = Bytes({0x82, 0xA0, 'b', 0x00, 'c'});
	const auto exact = ExactCopy(text, false);
	EXPECT_EQ(ShiftJisToUtf8Span(exact.get(), 0), "");
	EXPECT_EQ(ShiftJisToUtf8Span(exact.get(), -5), "");
	// The length cuts between lead and trail byte: the lead byte is dropped, the trail never read.
	EXPECT_EQ(ShiftJisToUtf8Span(exact.get(), 1), "");
	EXPECT_EQ(ShiftJisToUtf8Span(exact.get(), 3), Utf8(0x3042) + "b");
	// A NUL ends the text before the length does.
	EXPECT_EQ(ShiftJisToUtf8Span(exact.get(), 5), Utf8(0x3042) + "b");
	EXPECT_EQ(ShiftJisToUtf8(exact.get()), Utf8(0x3042) + "b");
}

TEST(TextEncoding, ShiftJisTableCoversJisX0208)
{
	// Every two-byte cell through the converter: the assigned ones are the 6,879 characters of
	// JIS X 0208 plus the one extra cell; none decodes to the filler of an unassigned cell.
	int assigned = 0;
	const std::string replacement = Utf8(0xFFFD);
	for (unsigned lead = 0x81; lead <= 0xEF; lead++)
	{
		// These values are not lead bytes. The remaining 39, with 189 trail values each, make
		// 7,371 cells.
		if ((lead >= 0x85 && lead <= 0x87) || (lead >= 0xA0 && lead <= 0xDF) || lead >= 0xEB)
			continue;
		for (unsigned trail = 0x40; trail <= 0xFC; trail++)
		{
			const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
			const std::string out = ShiftJisToUtf8Span(pair, 2);
			std::uint32_t cp = 0;
			ASSERT_FALSE(out.empty());
			// The whole output must be one code point, so a cell that fell back to two separate
			// characters fails here.
			ASSERT_EQ(TextUtil::DecodeCodePoint(out.data(), out.size(), &cp), out.size());
			// The filler would decode cleanly and be counted as assigned, so it has to be ruled
			// out separately.
			ASSERT_NE(cp, 0xCDCDu);
			if (out != replacement)
				assigned++;
		}
	}
	EXPECT_EQ(assigned, 6880);
}
