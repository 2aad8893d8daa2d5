/*
 * Checks error records, the Outcome type that carries them, and the helpers for strings and paths.
 * The error tests follow a record from CCC_FAILURE through emit_error to standard error or to a
 * callback, or upwards through nested Outcome results. The callback is shared by the whole
 * process, so CallbackScope installs it and takes it away again. The text tests run tables of
 * inputs and expected results.
 */
#include "ccc/util.h"

#include "FdCapture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace
{
	// Keeps its own copy of the record, as the callback only receives a reference.
	struct Emitted
	{
		ccc::ErrorRecord record;
		ccc::ErrorLevel level;
	};
	// Global because the callback is a plain function without a context argument.
	std::vector<Emitted> g_emitted;

	void RecordEmitted(const ccc::ErrorRecord& error, ccc::ErrorLevel level) { g_emitted.push_back({error, level}); }

	// Installs the recording callback for one test.
	class CallbackScope
	{
	public:
		CallbackScope()
		{
			// Cleared on entry and not on exit, so a test can still read the entries after the
			// scope has closed.
			g_emitted.clear();
			ccc::install_error_callback(&RecordEmitted);
		}
		// With the callback gone, messages go to standard error again, even if a failed assertion
		// leaves the test early.
		~CallbackScope() { ccc::install_error_callback(nullptr); }
	};

	ccc::Outcome<int> Innermost() { return CCC_FAILURE("innermost %d", 7); }
	// Must stay directly below Innermost, whose line number it computes.
	constexpr int INNERMOST_LINE = __LINE__ - 1;

	ccc::Outcome<std::string> Middle()
	{
		ccc::Outcome<int> value = Innermost();
		// Returns from Middle when value holds an error, turning an Outcome of int into one of
		// std::string with the same record. The dereference below is therefore reached only on
		// success.
		CCC_RETURN_IF_ERROR(value);
		return std::to_string(*value);
	}

	ccc::Outcome<void> Outer()
	{
		ccc::Outcome<std::string> text = Middle();
		CCC_RETURN_IF_ERROR(text);
		return {};
	}

	ccc::Outcome<double> Top()
	{
		ccc::Outcome<void> done = Outer();
		CCC_RETURN_IF_ERROR(done);
		return 1.0;
	}
} // namespace

TEST(CccErrors, WithoutCallbackOneLineGoesToStandardError)
{
	const ccc::ErrorRecord record = CCC_FAILURE("Section '%s' out of range.", ".symtab");
	EXPECT_EQ(record.message, "Section '.symtab' out of range.");
	EXPECT_STREQ(record.source_file, __FILE__);
	// The offset 3 is the distance to the CCC_FAILURE line, so lines added in between must be
	// counted in.
	EXPECT_EQ(record.source_line, __LINE__ - 3);

	kvex::test::FdCapture error(STDERR_FILENO);
	ccc::emit_error(record);
	ccc::emit_warning(record);
	const std::string printed = error.finish();
	const std::string place = std::string("[") + __FILE__ + ":" + std::to_string(record.source_line) + "] ";
	EXPECT_EQ(printed, place + "error: Section '.symtab' out of range.\n" + place +
						   "warning: Section '.symtab' out of range.\n");
}

TEST(CccErrors, CallbackReceivesTheRecordAndLevelAndNothingIsPrinted)
{
	kvex::test::FdCapture error(STDERR_FILENO);
	{
		CallbackScope scope;
		ccc::emit_error(CCC_FAILURE("first"));
		// CCC_WARN formats and emits in one step, whereas CCC_FAILURE only makes a record that
		// must be handed to emit_error.
		CCC_WARN("second %s", "warning");
	}
	EXPECT_EQ(error.finish(), "");
	ASSERT_EQ(g_emitted.size(), 2u);
	EXPECT_EQ(g_emitted[0].record.message, "first");
	EXPECT_EQ(g_emitted[0].level, ccc::ERROR_LEVEL_ERROR);
	EXPECT_EQ(g_emitted[1].record.message, "second warning");
	EXPECT_EQ(g_emitted[1].level, ccc::ERROR_LEVEL_WARNING);
	// Pins the numeric value as well as the name.
	EXPECT_EQ(g_emitted[1].level, 1);
}

TEST(CccErrors, LongMessagesKeepTheirFirst4095Characters)
{
	// Passed as an argument to "%s", so the limit applies to the formatted message: of 5000
	// characters, 905 are dropped.
	const std::string text(5000, 'x');
	const ccc::ErrorRecord record = CCC_FAILURE("%s", text.c_str());
	EXPECT_EQ(record.message, std::string(4095, 'x'));
}

TEST(CccErrors, AFailurePassedUpThreeLevelsKeepsTheInnermostRecord)
{
	const ccc::Outcome<double> top = Top();
	ASSERT_FALSE(top.success());
	EXPECT_EQ(top.error().message, "innermost 7");
	EXPECT_STREQ(top.error().source_file, __FILE__);
	EXPECT_EQ(top.error().source_line, INNERMOST_LINE);

	ccc::Outcome<int> fine = 5;
	EXPECT_TRUE(fine.success());
	EXPECT_EQ(*fine, 5);
}

// Each statement runs in a child process, and the text is a regular expression matched against its
// standard error. GoogleTest runs suites whose names end in DeathTest before the others.
TEST(CccErrorsDeathTest, BrokenOutcomeContractsEndTheProcessWithTheirCondition)
{
	EXPECT_DEATH(
		{
			ccc::Outcome<int> failed = CCC_FAILURE("no value");
			(void)*failed;
		},
		"error: m_error == nullptr");
	EXPECT_DEATH(
		{
			ccc::Outcome<int> fine = 3;
			ccc::Outcome<std::string> passed_on = std::move(fine);
		},
		"error: rhs.m_error != nullptr");
	// Brackets and plus signs of the message are escaped, as they have a meaning in the pattern.
	EXPECT_DEATH(CCC_CHECK_FATAL(1 + 1 == 3), "\\[.*CccUtilTest.cpp:[0-9]+\\] error: 1 \\+ 1 == 3");
}

TEST(CccText, GetStringReadsOnlyTerminatedTextInsideTheSpan)
{
	const std::uint8_t bytes[] = {'a', 'b', 0, 'c', 'd'};
	struct Case
	{
		std::uint64_t offset;
		std::optional<std::string> expected;
	};
	// Offset 2 is the terminator itself and gives an empty string, which differs from no string.
	// "cd" at 3 runs to the end without a terminator. The largest offset would wrap round if
	// anything were added to it.
	const Case cases[] = {{0, "ab"}, {1, "b"}, {2, ""}, {3, std::nullopt}, {5, std::nullopt}, {6, std::nullopt},
		{0xFFFFFFFFFFFFFFFF, std::nullopt}};
	for (const Case& c : cases)
	{
		const std::optional<std::string_view> text = ccc::get_string(bytes, c.offset);
		EXPECT_EQ(text.has_value(), c.expected.has_value()) << c.offset;
		if (text && c.expected)
		{
			EXPECT_EQ(*text, *c.expected) << c.offset;
		}
	}
	EXPECT_FALSE(ccc::get_string({}, 0).has_value());
}

TEST(CccText, NormalisePath)
{
	struct Case
	{
		const char* path;
		bool backslashes;
		const char* expected;
	};
	// The flag picks the separator of the result; both kinds are accepted as input. In "a/../../b"
	// the first ".." removes "a" and the second has nothing left to remove, so it stays. A drive
	// letter is raised to upper case when a separator follows the colon.
	const Case cases[] = {
		{"a/./b/../c", false, "a/c"},
		{"../../a", false, "../../a"},
		{"a/../../b", false, "../b"},
		{"//a//b/", false, "/a/b/"},
		{"/", false, "/"},
		{"", false, ""},
		{"c:\\y\\..\\x", true, "C:\\x"},
		{"c:/y/../x", false, "C:/x"},
		{"D:x\\y", true, "D:x\\y"},
		{"/../a", false, "/../a"},
		{"a\\b/c", false, "a/b/c"},
		{"a/b", true, "a\\b"},
		{"./a/..", false, ""},
		{"x\\\\/y", false, "x/y"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(ccc::normalise_path(c.path, c.backslashes), c.expected) << c.path;
}

TEST(CccText, MergePaths)
{
	struct Case
	{
		const char* base;
		const char* path;
		const char* expected;
	};
	// A base that is not empty sets the separator, even when an absolute path replaces it:
	// "C:\src" with "/abs/f.c" gives "\abs\f.c". With an empty base the path's own style is kept.
	// "x:f.c" has no separator after the colon, so it counts as relative and is appended.
	const Case cases[] = {
		{"C:\\src", "lib\\f.c", "C:\\src\\lib\\f.c"},
		{"/home/u", "../v/f.c", "/home/v/f.c"},
		{"/home/u", "/abs/f.c", "/abs/f.c"},
		{"C:\\src", "/abs/f.c", "\\abs\\f.c"},
		{"", "x//y", "x/y"},
		{"/home/u/", "f.c", "/home/u/f.c"},
		{"/home/u", "d:\\w\\f.c", "D:/w/f.c"},
		{"", "c:\\w\\f.c", "C:\\w\\f.c"},
		{"build", "f.c", "build/f.c"},
		{"C:\\src", "x:f.c", "C:\\src\\x:f.c"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(ccc::merge_paths(c.base, c.path), c.expected) << c.base << " + " << c.path;
}
