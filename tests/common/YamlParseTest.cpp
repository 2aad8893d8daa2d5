/*
 * Runs the YAML parser and the YamlRead accessors over small literal documents and compares the
 * results with hand-written expectations. Text goes through ParseYAMLFromString into a node tree,
 * Child steps down to a value, and Text, Integer or ForEachChild read it. Absence is a result in
 * itself: an empty optional stands for a failed parse, a missing key, a nested value or a refused
 * number, so the tests tell it apart from empty text. The tests share helpers but no state.
 */
#include "common/Error.h"
#include "common/YamlParse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
	// Uses EXPECT because the ASSERT macros return without a value and so need a void function. A
	// failed parse is recorded and an empty node handed back, so the calling test goes on without
	// dereferencing an empty optional.
	YAML::Node MustParse(std::string_view text)
	{
		Error error;
		std::optional<YAML::Node> tree = ParseYAMLFromString(text, "test.yaml", &error);
		EXPECT_TRUE(tree.has_value()) << error.GetDescription();
		return tree.value_or(YAML::Node());
	}

	// Gives nullopt both for a missing key and for a child that has no text, so comparing the
	// result with a string fails in either case.
	std::optional<std::string> ChildText(const YAML::Node& node, std::string_view key)
	{
		const std::optional<YAML::Node> child = YamlRead::Child(node, key);
		return child.has_value() ? YamlRead::Text(*child) : std::nullopt;
	}
} // namespace

TEST(YamlParse, MalformedTextGivesNoTreeAndAMessageWithItsPlace)
{
	struct Case
	{
		const char* text;
		const char* expected;
	};
	// Lines and columns count from 1. The text "k: 'open" has 8 characters, so column 9 is just
	// past its end; in "a: b: c" column 5 is the second colon, and in "a: *nowhere" column 4 is
	// the asterisk.
	const Case cases[] = {
		// The flow sequence is still open when the text ends, on line 3.
		{"a: 1\nb: [1, 2\n", "GameIndex.yaml:3:1: "},
		{"k: 'open", "GameIndex.yaml:1:9: "},
		{"a: b: c\n", "GameIndex.yaml:1:5: "},
		{"a: *nowhere\n", "GameIndex.yaml:1:4: "},
	};
	for (const Case& c : cases)
	{
		Error error;
		EXPECT_FALSE(ParseYAMLFromString(c.text, "GameIndex.yaml", &error).has_value()) << c.text;
		EXPECT_EQ(error.GetKind(), Error::Kind::Message) << c.text;
		const std::string& message = error.GetDescription();
		// With a start position of 0, rfind can match only at the front, so this is a prefix test
		// that yields 0 on a match and npos otherwise.
		EXPECT_EQ(message.rfind(c.expected, 0), 0u) << c.text << " gave " << message;
		// The library's own explanation follows the place.
		EXPECT_GT(message.size(), std::string_view(c.expected).size()) << c.text;
	}
}

TEST(YamlParse, NullErrorIsSafe)
{
	// The failing parse comes first because it is the one that has a message to deliver and
	// nowhere to put it.
	EXPECT_FALSE(ParseYAMLFromString("x: [1, 2", "x.yaml", nullptr).has_value());
	EXPECT_TRUE(ParseYAMLFromString("x: [1, 2]", "x.yaml", nullptr).has_value());
}

TEST(YamlParse, SuccessLeavesErrorUntouched)
{
	Error error;
	EXPECT_TRUE(ParseYAMLFromString("a: 1", "a.yaml", &error).has_value());
	EXPECT_FALSE(error.IsValid());
}

TEST(YamlParse, AliasReadsAsTheAnchoredValue)
{
	// Covers an alias to a map and one to a scalar. The anchor n is set inside the nested game map
	// yet used at the top level, since anchors hold for the whole document.
	const YAML::Node root = MustParse("base: &fixes\n  mipmap: 1\n  autoFlush: 2\ngame:\n  gsHWFixes: *fixes\n  name: &n Title\ncopy: *n\n");
	const std::optional<YAML::Node> game = YamlRead::Child(root, "game");
	ASSERT_TRUE(game.has_value());
	const std::optional<YAML::Node> fixes = YamlRead::Child(*game, "gsHWFixes");
	ASSERT_TRUE(fixes.has_value());
	EXPECT_EQ(ChildText(*fixes, "mipmap"), "1");
	EXPECT_EQ(ChildText(*fixes, "autoFlush"), "2");
	EXPECT_EQ(ChildText(root, "copy"), "Title");
}

TEST(YamlRead, TextOfEachKindOfValue)
{
	const YAML::Node root = MustParse("empty:\ntilde: ~\nnullword: null\nquoted: 'null'\nplain: abc\nnumber: 010\nseq: [1]\nmap: {a: 1}\n");
	// Null in its three spellings reads as empty text, while the quoted word stays a string and
	// 010 keeps its leading zero. Sequences and maps have no text, a difference that TextOrEmpty
	// drops by giving an empty string for them too.
	const std::pair<const char*, std::optional<std::string>> cases[] = {
		{"empty", ""},
		{"tilde", ""},
		{"nullword", ""},
		{"quoted", "null"},
		{"plain", "abc"},
		{"number", "010"},
		{"seq", std::nullopt},
		{"map", std::nullopt},
	};
	for (const auto& [key, expected] : cases)
	{
		const std::optional<YAML::Node> child = YamlRead::Child(root, key);
		ASSERT_TRUE(child.has_value()) << key;
		EXPECT_EQ(YamlRead::Text(*child), expected) << key;
		EXPECT_EQ(YamlRead::TextOrEmpty(*child), expected.value_or("")) << key;
	}
}

TEST(YamlRead, ChildNeverInsertsAndNeverThrows)
{
	const YAML::Node root = MustParse("a: 1\nb: [x, y]\nc: {d: 2}\na: 3\n");
	EXPECT_FALSE(YamlRead::Child(root, "missing").has_value());
	EXPECT_FALSE(YamlRead::Child(root, "missing").has_value());
	// The four entries are a, b, c and the repeated a. Had a lookup of the missing key inserted
	// it, the size would be 5.
	EXPECT_EQ(root.size(), 4u);

	// Children of a scalar or a sequence, and of a node that does not exist.
	const std::optional<YAML::Node> a = YamlRead::Child(root, "a");
	ASSERT_TRUE(a.has_value());
	EXPECT_FALSE(YamlRead::Child(*a, "x").has_value());
	const std::optional<YAML::Node> b = YamlRead::Child(root, "b");
	ASSERT_TRUE(b.has_value());
	// A sequence is not indexed by number text: the key "0" does not find the first item.
	EXPECT_FALSE(YamlRead::Child(*b, "0").has_value());
	EXPECT_FALSE(YamlRead::Text(YAML::Node(YAML::NodeType::Undefined)).has_value());

	// The first of two equal keys counts.
	EXPECT_EQ(YamlRead::TextOrEmpty(*a), "1");
	EXPECT_EQ(ChildText(*YamlRead::Child(root, "c"), "d"), "2");
}

TEST(YamlRead, ChildrenInFileOrderWithRepeatedKeys)
{
	const YAML::Node root = MustParse("z: 1\na: {x: 2}\nz: 3\nlist: [p, q]\nscalar: s\nempty: {}\n");
	std::vector<std::pair<std::string, std::string>> seen;
	YamlRead::ForEachChild(root, [&](const std::string& key, const YAML::Node& value) {
		seen.emplace_back(key, YamlRead::Text(value).value_or("<nested>"));
	});
	const std::vector<std::pair<std::string, std::string>> expected = {
		{"z", "1"}, {"a", "<nested>"}, {"z", "3"}, {"list", "<nested>"}, {"scalar", "s"}, {"empty", "<nested>"}};
	EXPECT_EQ(seen, expected);

	seen.clear();
	YamlRead::ForEachChild(*YamlRead::Child(root, "list"), [&](const std::string& key, const YAML::Node& value) {
		seen.emplace_back(key, YamlRead::TextOrEmpty(value));
	});
	// Sequence items have no key, so the callback gets an empty string for each.
	EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"", "p"}, {"", "q"}}));

	int visits = 0;
	YamlRead::ForEachChild(*YamlRead::Child(root, "scalar"), [&](const std::string&, const YAML::Node&) { visits++; });
	EXPECT_EQ(visits, 0);

	EXPECT_TRUE(YamlRead::HasChildren(root));
	EXPECT_TRUE(YamlRead::HasChildren(*YamlRead::Child(root, "list")));
	EXPECT_FALSE(YamlRead::HasChildren(*YamlRead::Child(root, "empty")));
	EXPECT_FALSE(YamlRead::HasChildren(*YamlRead::Child(root, "scalar")));
}

TEST(YamlRead, IntegerBases)
{
	// A leading zero does not mean octal: 010 is 10, and other bases need a 0x, 0b or 0o prefix.
	// The whole text must be used up, so spaces, a plus sign or trailing letters refuse it. Both
	// ends of the 64-bit signed range are accepted and one step beyond either is refused, not
	// wrapped or clamped.
	const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
		{"0", 0},
		{"010", 10},
		{"42", 42},
		{"-7", -7},
		{"0x10", 16},
		{"0X1f", 31},
		{"-0x10", -16},
		{"0b101", 5},
		{"0B11", 3},
		{"0o17", 15},
		{"0O7", 7},
		{"9223372036854775807", INT64_MAX},
		{"-9223372036854775808", INT64_MIN},
		{"0x7FFFFFFFFFFFFFFF", INT64_MAX},
		{"9223372036854775808", std::nullopt},
		{"-9223372036854775809", std::nullopt},
		{"0x10000000000000000", std::nullopt},
		{"", std::nullopt},
		{"-", std::nullopt},
		{"0x", std::nullopt},
		{"0b2", std::nullopt},
		{"0o8", std::nullopt},
		{"12a", std::nullopt},
		{"1.5", std::nullopt},
		{" 1", std::nullopt},
		{"+1", std::nullopt},
		{"--1", std::nullopt},
		{"ff", std::nullopt},
	};
	for (const auto& [text, expected] : cases)
		EXPECT_EQ(YamlRead::ParseInteger(text), expected) << "'" << text << "'";
}

TEST(YamlRead, IntegerKeptWithinItsType)
{
	const YAML::Node root = MustParse("byte: 255\nover: 256\nneg: -1\nbig: 0xFFFFFFFF\nlow: -2147483649\nmin: -2147483648\nnested: [1]\nnone:\n");
	// Dereferences without a check, so it may be asked only for keys that the document above
	// contains.
	const auto node = [&](const char* key) { return *YamlRead::Child(root, key); };
	EXPECT_EQ(YamlRead::Integer<std::uint8_t>(node("byte")), 255);
	EXPECT_EQ(YamlRead::Integer<std::uint8_t>(node("over")), std::nullopt);
	// A negative number is refused for an unsigned type; a plain cast would turn -1 into
	// 4294967295.
	EXPECT_EQ(YamlRead::Integer<std::uint32_t>(node("neg")), std::nullopt);
	EXPECT_EQ(YamlRead::Integer<std::int32_t>(node("neg")), -1);
	EXPECT_EQ(YamlRead::Integer<std::uint32_t>(node("big")), 0xFFFFFFFFu);
	EXPECT_EQ(YamlRead::Integer<std::int32_t>(node("big")), std::nullopt);
	EXPECT_EQ(YamlRead::Integer<std::int32_t>(node("low")), std::nullopt);
	EXPECT_EQ(YamlRead::Integer<std::int32_t>(node("min")), INT32_MIN);
	EXPECT_EQ(YamlRead::Integer<std::int32_t>(node("nested")), std::nullopt);
	// The key exists but its text is empty, which is not a number, so the result is nullopt and
	// not 0.
	EXPECT_EQ(YamlRead::Integer<std::int32_t>(node("none")), std::nullopt);
}
