/*
 * Pins down the text helpers for formatting, wildcard matching, bounded copies, parsing, trimming,
 * splitting, replacing and shortening. The tests are mainly tables walked by one loop that prints
 * the failing input, so a new edge case is one more row. The number parsers answer with an empty
 * optional when they fail, whereas SplitOn and TrimmedView return views into the caller's text,
 * which must therefore outlive the result. Letters and white space are recognised in ASCII only.
 */
#include "common/TextUtil.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>

namespace
{
	std::string FormatThroughList(const char* format, ...) __attribute__((format(printf, 1, 2)));
	std::string FormatThroughList(const char* format, ...)
	{
		va_list args;
		va_start(args, format);
		std::string ret = TextUtil::FormatVPrintf(format, args);
		va_end(args);
		return ret;
	}
} // namespace

TEST(TextUtil, FormatPrintfUsesEveryArgument)
{
	// The list is walked twice; without a fresh copy for the second walk the arguments come out
	// as garbage.
	EXPECT_EQ(TextUtil::FormatPrintf("%s-%d-%.2f-%c", "abc", 42, 1.5, 'z'), "abc-42-1.50-z");
	EXPECT_EQ(FormatThroughList("%s/%s/%u", "first", "second", 7u), "first/second/7");

	const std::string big(5000, 'q');
	EXPECT_EQ(TextUtil::FormatPrintf("<%s>", big.c_str()), "<" + big + ">");
	EXPECT_EQ(TextUtil::FormatPrintf("%s", ""), "");
}

TEST(TextUtil, WildcardMatch)
{
	struct Case
	{
		const char* subject;
		const char* pattern;
		bool caseInsensitive;
		bool expected;
	};
	// For "a*bcd" against "abcbcd", letting the star match nothing fails at the second b, so it
	// has to be widened to "bc". Each question mark needs one character, so "*?*?*?" wants at
	// least three. A backslash does not escape the star.
	const Case cases[] = {
		{"abc", "a*", false, true},
		{"abc", "*c", false, true},
		{"abc", "a?c", false, true},
		{"abc", "*", false, true},
		{"abc", "a*d", false, false},
		{"ABC", "a*", false, false},
		{"ABC", "a*", true, true},
		{"", "", false, true},
		{"", "*", false, true},
		{"", "**", false, true},
		{"", "?", false, false},
		{"a", "", false, false},
		{"abc", "abc", false, true},
		{"abc", "ab", false, false},
		{"ab", "abc", false, false},
		// Backtracking: the first candidate for the star is wrong.
		{"abcbcd", "a*bcd", false, true},
		{"mississippi", "m*iss*ppi", false, true},
		{"mississippi", "m*iss*pi*x", false, false},
		{"abc", "*?*?*?", false, true},
		{"ab", "*?*?*?", false, false},
		{"game.iso", "*.ISO", true, true},
		{"game.iso", "*.ISO", false, false},
		{"a*c", "a\\*c", false, false},
		// Case folding is ASCII only: bytes above 0x7F compare exactly.
		{"\xC3\xA9", "\xC3\x89", true, false},
		{"\xC3\xA9x", "\xC3\xA9X", true, true},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(TextUtil::WildcardMatch(c.subject, c.pattern, c.caseInsensitive), c.expected)
			<< "subject '" << c.subject << "' pattern '" << c.pattern << "' ci " << c.caseInsensitive;
	}
}

TEST(TextUtil, CopyBounded)
{
	struct Case
	{
		std::size_t size;
		const char* expected;
	};
	// The size includes the terminator, so 4 leaves room for "hel". The result is the full source
	// length of 5 whatever was copied; a caller sees truncation when it is not below the size.
	const Case cases[] = {{4, "hel"}, {5, "hell"}, {6, "hello"}, {9, "hello"}, {1, ""}};
	for (const Case& c : cases)
	{
		char buf[16];
		std::memset(buf, 'x', sizeof(buf));
		EXPECT_EQ(TextUtil::CopyBounded(buf, "hello", c.size), 5u) << c.size;
		EXPECT_STREQ(buf, c.expected) << c.size;
		// Nothing beyond the given size is touched.
		for (std::size_t i = c.size; i < sizeof(buf); i++)
			EXPECT_EQ(buf[i], 'x') << "size " << c.size << " index " << i;

		std::memset(buf, 'x', sizeof(buf));
		// No NUL follows the text, and the X bytes would show up at size 9 if the view's length
		// were ignored.
		const char unterminated[] = {'h', 'e', 'l', 'l', 'o', 'X', 'X'};
		EXPECT_EQ(TextUtil::CopyBoundedView(buf, std::string_view(unterminated, 5), c.size), 5u);
		EXPECT_STREQ(buf, c.expected) << c.size;
	}

	// With size 0 there is no room even for a terminator, so nothing is written, but the length is
	// still returned.
	char untouched = 'x';
	EXPECT_EQ(TextUtil::CopyBounded(&untouched, "hello", 0), 5u);
	EXPECT_EQ(TextUtil::CopyBoundedView(&untouched, "hello", 0), 5u);
	EXPECT_EQ(untouched, 'x');
}

TEST(TextUtil, HexToBytes)
{
	using Bytes = std::vector<std::uint8_t>;
	struct Case
	{
		const char* text;
		std::optional<Bytes> expected;
	};
	// Digits are taken in pairs and a leftover is dropped: "abc" gives AB, and "7" gives an empty
	// vector, which is a success and not the same as std::nullopt. One pair that starts with a
	// non-digit fails the whole text, as "12g3" does after a good first pair.
	const Case cases[] = {
		{"0aFF", Bytes{0x0A, 0xFF}},
		{"zz", std::nullopt},
		{"abc", Bytes{0xAB}},
		{"", Bytes{}},
		{"7", Bytes{}},
		{"a", Bytes{}},
		{"0123456789abcdefABCDEF", Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF}},
		// A pair whose second character is no digit gives its first digit alone.
		{"1g2h", Bytes{0x01, 0x02}},
		{"12g3", std::nullopt},
		{"-1", std::nullopt},
		{" 1", std::nullopt},
	};
	for (const Case& c : cases)
		EXPECT_EQ(TextUtil::HexToBytes(c.text), c.expected) << c.text;
}

TEST(TextUtil, CaseConversionAndComparison)
{
	// The characters @, [, ` and { border the letter ranges, so a range check that is off by one
	// would change them.
	EXPECT_EQ(TextUtil::LowerCased("AbC-Z@[\xC4\xD6"), "abc-z@[\xC4\xD6");
	EXPECT_EQ(TextUtil::UpperCased("aBc-z`{\xE4\xF6"), "ABC-Z`{\xE4\xF6");

	struct Case
	{
		std::string_view a;
		std::string_view b;
		bool expected;
	};
	const Case cases[] = {
		{"EmuCore/GS", "emucore/gs", true},
		{"abc", "abd", false},
		{"abc", "abcd", false},
		{"", "", true},
		{"@", "`", false}, // differ by 0x20 but are not letters
		{"\xC4", "\xE4", false},
	};
	for (const Case& c : cases)
		EXPECT_EQ(TextUtil::EqualsIgnoringCase(c.a, c.b), c.expected) << c.a << " / " << c.b;

	EXPECT_TRUE(TextUtil::StartsWith("SLUS-21964", "SLUS"));
	EXPECT_TRUE(TextUtil::StartsWith("SLUS", "SLUS"));
	EXPECT_TRUE(TextUtil::StartsWith("abc", ""));
	EXPECT_FALSE(TextUtil::StartsWith("SLU", "SLUS"));
	EXPECT_FALSE(TextUtil::StartsWith("slus-1", "SLUS"));
}

TEST(TextUtil, Trimming)
{
	struct Case
	{
		std::string_view text;
		std::string_view expected;
	};
	const Case cases[] = {
		{"  a b \t\r\n", "a b"},
		{"\v\fx", "x"},
		{"x", "x"},
		{"", ""},
		{" \t \n ", ""},
		{"\xA0x\xA0", "\xA0x\xA0"}, // only ASCII white space is trimmed
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(TextUtil::TrimmedView(c.text), c.expected);
		std::string s(c.text);
		TextUtil::TrimInPlace(s);
		EXPECT_EQ(s, c.expected);
	}

	const std::string_view text = "  inner  ";
	const std::string_view trimmed = TextUtil::TrimmedView(text);
	EXPECT_EQ(trimmed.data(), text.data() + 2);

	// When nothing is left the view has a null pointer, so code must not compute an offset into
	// the text from its data.
	const std::string_view blanks = TextUtil::TrimmedView("    ");
	EXPECT_TRUE(blanks.empty());
	EXPECT_EQ(blanks.data(), nullptr);
}

TEST(TextUtil, SplitOn)
{
	using Items = std::vector<std::string_view>;
	struct Case
	{
		std::string_view text;
		char delimiter;
		bool skipEmpty;
		Items expected;
	};
	// Items are trimmed before being tested for emptiness, so a lone space between delimiters
	// counts as empty. The piece after the last delimiter is dropped when empty even if skipEmpty
	// is false: "a,," gives "a" and "", and "" gives no items at all.
	const Case cases[] = {
		{" a , , b ,", ',', false, Items{"a", "", "b"}},
		{" a , , b ,", ',', true, Items{"a", "b"}},
		{"", ',', false, Items{}},
		{"a", ',', false, Items{"a"}},
		{",a", ',', false, Items{"", "a"}},
		{",a", ',', true, Items{"a"}},
		{",", ',', false, Items{""}},
		{"a,,", ',', false, Items{"a", ""}},
		{"x y;z", ';', false, Items{"x y", "z"}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(TextUtil::SplitOn(c.text, c.delimiter, c.skipEmpty), c.expected) << c.text;

	// Items are views into the input.
	const std::string_view text = "key, value";
	const Items items = TextUtil::SplitOn(text, ',', false);
	ASSERT_EQ(items.size(), 2u);
	EXPECT_EQ(items[1].data(), text.data() + 5);
}

TEST(TextUtil, ReplaceEvery)
{
	struct Case
	{
		std::string text;
		std::string_view search;
		std::string_view replacement;
		std::string expected;
	};
	// The search goes on after the inserted text. For "aa" with a turned into ba the result is
	// "baba"; looking at the insertion again would find another a each time and never end.
	const Case cases[] = {
		{"aaa", "a", "aa", "aaaaaa"},
		{"aa", "a", "ba", "baba"},
		{"abcabc", "bc", "X", "aXaX"},
		{"abcabc", "abc", "", ""},
		{"abc", "abcd", "x", "abc"},
		{"", "a", "b", ""},
		{"abc", "", "x", "abc"}, // an empty search text must end and change nothing
		{"%20%20", "%20", " ", "  "},
		{"xyz", "q", "r", "xyz"},
	};
	for (Case c : cases)
	{
		const std::string original = c.text;
		TextUtil::ReplaceEvery(c.text, c.search, c.replacement);
		EXPECT_EQ(c.text, c.expected) << original << " s/" << c.search << "/" << c.replacement;
	}
}

TEST(TextUtil, SplitKeyValue)
{
	struct Case
	{
		std::string_view line;
		bool ok;
		std::string_view key;
		std::string_view value;
	};
	// The first equals sign splits the line, so "a=b=c" gives "b=c" as the value. An empty key or
	// value is still a success; a caller that needs a name must test for it.
	const Case cases[] = {
		{"  Key = some value  ", true, "Key", "some value"},
		{"a=b=c", true, "a", "b=c"},
		{"name=", true, "name", ""},
		{"=value", true, "", "value"},
		{"no equals here", false, "", ""},
		{"", false, "", ""},
	};
	for (const Case& c : cases)
	{
		// Filled beforehand to show that a failed split clears both outputs to null views.
		std::string_view key = "untouched";
		std::string_view value = "untouched";
		EXPECT_EQ(TextUtil::SplitKeyValue(c.line, &key, &value), c.ok) << c.line;
		EXPECT_EQ(key, c.key) << c.line;
		EXPECT_EQ(value, c.value) << c.line;
		if (!c.ok)
		{
			EXPECT_EQ(key.data(), nullptr);
			EXPECT_EQ(value.data(), nullptr);
		}
	}
}

TEST(TextUtil, ShortenWithSuffix)
{
	struct Case
	{
		std::string_view text;
		std::uint32_t max;
		const char* suffix;
		std::string expected;
	};
	// The maximum includes the suffix: 11 characters cut to 10 keep 7 and add the three dots. Text
	// that fits exactly is left alone.
	const Case cases[] = {
		{"short", 10, "...", "short"},
		{"exactly10!", 10, "...", "exactly10!"},
		{"abcdefghijk", 10, "...", "abcdefg..."},
		{"abcdefghijk", 3, "...", "..."},
		// A maximum below the suffix length gives the suffix cut to the maximum.
		{"abcdefghijk", 2, "...", ".."},
		{"abcdefghijk", 0, "...", ""},
		{"abcdef", 4, "", "abcd"},
	};
	for (const Case& c : cases)
	{
		const std::string result = TextUtil::ShortenWithSuffix(c.text, c.max, c.suffix);
		EXPECT_EQ(result, c.expected) << c.text << " max " << c.max;
		EXPECT_EQ(result.size(), std::min<std::size_t>(c.text.size(), c.max));
	}

	const std::string longText(300, 'r');
	EXPECT_EQ(TextUtil::ShortenWithSuffix(longText, 128, "...").size(), 128u);
}

TEST(TextUtil, Format128Bits)
{
	// Words are printed in index order, the first one leftmost, each as eight digits with leading
	// zeros.
	const std::array<std::uint32_t, 4> words = {1, 2, 3, 4};
	EXPECT_EQ(TextUtil::Format128Bits(words), "0x00000001.00000002.00000003.00000004");
	const std::uint32_t raw[4] = {0xDEADBEEF, 0, 0xFFFFFFFF, 0x0000ABCD};
	EXPECT_EQ(TextUtil::Format128Bits(raw), "0xDEADBEEF.00000000.FFFFFFFF.0000ABCD");
}

TEST(TextUtil, ParseInt32)
{
	constexpr auto lowest = std::numeric_limits<std::int32_t>::min();
	constexpr auto highest = std::numeric_limits<std::int32_t>::max();
	struct Case
	{
		std::string_view text;
		std::optional<std::int32_t> expected;
	};
	// Digits are read up to the first other character and the rest is ignored. Values out of range
	// fail instead of being clamped, and the lowest value needs care because its magnitude,
	// 2147483648, does not fit the positive range.
	const Case cases[] = {
		{"-0", 0},
		{"0", 0},
		{"12abc", 12},
		{"-45", -45},
		{"-2147483648", lowest},
		{"2147483647", highest},
		{"2147483648", std::nullopt},
		{"-2147483649", std::nullopt},
		{"99999999999999999999999", std::nullopt},
		{"-", std::nullopt},
		{"", std::nullopt},
		{"+1", std::nullopt},
		{" 1", std::nullopt},
		{"abc", std::nullopt},
		{"--1", std::nullopt},
	};
	for (const Case& c : cases)
		EXPECT_EQ(TextUtil::ParseInt32(c.text), c.expected) << c.text;
}

TEST(TextUtil, ParseUInt32)
{
	struct Case
	{
		std::string_view text;
		std::optional<std::uint32_t> expected;
	};
	// A minus sign is refused, so "-1" cannot wrap to 4294967295. The last row is ten times 2^64,
	// which a 64-bit accumulator without an overflow check would reduce to 0.
	const Case cases[] = {
		{"4294967295", 4294967295u},
		{"4294967296", std::nullopt},
		{"-1", std::nullopt},
		{"+1", std::nullopt},
		{"", std::nullopt},
		{"7x", 7u},
		{"007", 7u},
		{"184467440737095516160", std::nullopt},
	};
	for (const Case& c : cases)
		EXPECT_EQ(TextUtil::ParseUInt32(c.text), c.expected) << c.text;
}

TEST(TextUtil, ParseFloatingPoint)
{
	struct Case
	{
		std::string_view text;
		std::optional<double> expected;
	};
	// A comma ends the number, so "1,5" gives 1.0, and an exponent without digits is left unread,
	// so "1e" gives 1.0 too.
	const Case cases[] = {
		{"1.5e3", 1500.0},
		{"1,5", 1.0},
		{"-2.25", -2.25},
		{".5", 0.5},
		{"3x", 3.0},
		{"1e", 1.0},
		{"abc", std::nullopt},
		{"", std::nullopt},
		{" 1", std::nullopt},
		{"+1", std::nullopt},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(TextUtil::ParseDouble(c.text), c.expected) << c.text;
		const std::optional<float> f = TextUtil::ParseFloat(c.text);
		ASSERT_EQ(f.has_value(), c.expected.has_value()) << c.text;
		if (f)
		{
			EXPECT_EQ(*f, static_cast<float>(*c.expected)) << c.text;
		}
	}
	// 0.1 has no exact binary form, so this checks that parsing rounds to the same value as the
	// compiler does.
	EXPECT_EQ(TextUtil::ParseFloat("0.1"), 0.1f);
	EXPECT_EQ(TextUtil::ParseDouble("0.1"), 0.1);
}

TEST(TextUtil, ParseBoolText)
{
	struct Case
	{
		std::string_view text;
		std::optional<bool> expected;
	};
	// The true words come ahead of the false ones, so "o", which starts both on and off, gives
	// true. The empty text starts every word and is true as well; a caller that wants a blank
	// setting to mean off must test for it first. Text longer than the word, such as "truex",
	// matches nothing.
	const Case cases[] = {
		{"TRUE", true},
		{"Yes", true},
		{"ON", true},
		{"1", true},
		{"Enabled", true},
		{"False", false},
		{"OFF", false},
		{"no", false},
		{"0", false},
		{"Disabled", false},
		// Leading parts of a word match; the earlier word wins.
		{"t", true},
		{"y", true},
		{"tr", true},
		{"e", true},
		{"f", false},
		{"n", false},
		{"d", false},
		{"o", true},
		{"", true},
		{"truex", std::nullopt},
		{"2", std::nullopt},
		{"maybe", std::nullopt},
		{"10", std::nullopt},
	};
	for (const Case& c : cases)
		EXPECT_EQ(TextUtil::ParseBoolText(c.text), c.expected) << "'" << c.text << "'";
}
