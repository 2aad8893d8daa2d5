/*
 * Drives the process-wide Logging functions and checks what reaches stdout, stderr and a log file.
 * A test sets the level of one or more sinks, writes messages through the different fronts, then
 * compares the captured output or the file's contents with the text expected. A sink takes
 * messages up to its own level, so one at Info takes errors, warnings and infos but no verbose
 * text. Sink settings outlive a test, so the fixture resets them before and after.
 */
#include "common/Logging.h"

#include "FdCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using kvex::test::FdCapture;
using kvex::test::ReadFile;
using kvex::test::TempDir;
using kvex::test::WriteFile;

namespace
{
	constexpr std::string_view kReset = "\033[0m";

	// Logging is process-wide; every test starts and ends with all sinks off.
	class LoggingTest : public testing::Test
	{
	protected:
		void SetUp() override { ResetSinks(); }
		// Runs before m_dir is destroyed, so the log file is closed while the folder object still
		// exists.
		void TearDown() override { ResetSinks(); }

		static void ResetSinks()
		{
			Logging::SetConsoleSinkLevel(LogLevel::None);
			Logging::SetDebuggerSinkLevel(LogLevel::None);
			Logging::SetFileSinkLevel(LogLevel::None, {});
			// Tests that compare exact text switch the prefix off; the tests of the prefix itself
			// rely on its being on here.
			Logging::SetTimestampPrefix(true);
		}

		TempDir m_dir;
	};

	// The reset comes before the line feed: a green x is expected as ESC[32m, x, ESC[0m and then
	// the line feed.
	std::string ConsoleLine(std::string_view colour, std::string_view text)
	{
		return std::string(colour) + std::string(text) + std::string(kReset) + "\n";
	}

	// Counts how often it is formatted, to prove that filtered messages are never formatted.
	struct CountedArgument
	{
		// A pointer, because format gets a const argument and the count has to reach the test's
		// own variable.
		int* formatted;
	};
} // namespace

template <>
struct fmt::formatter<CountedArgument>
{
	// Consumes no format options, so the argument works with a bare {} only.
	constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
	auto format(const CountedArgument& arg, fmt::format_context& ctx) const
	{
		++*arg.formatted;
		return fmt::format_to(ctx.out(), "counted");
	}
};

TEST_F(LoggingTest, ConsoleLevelRoutesAndFilters)
{
	struct Case
	{
		LogLevel sink;
		LogLevel message;
		bool toOut;
		bool toErr;
	};
	// Errors and warnings go to stderr, the rest to stdout. The last row shows that a sink at None
	// holds back even an error.
	const Case cases[] = {
		{LogLevel::Info, LogLevel::Error, false, true},
		{LogLevel::Info, LogLevel::Warning, false, true},
		{LogLevel::Info, LogLevel::Info, true, false},
		{LogLevel::Info, LogLevel::Verbose, false, false},
		{LogLevel::Trace, LogLevel::Trace, true, false},
		{LogLevel::Warning, LogLevel::Info, false, false},
		{LogLevel::None, LogLevel::Error, false, false},
	};
	Logging::SetTimestampPrefix(false);
	for (const Case& c : cases)
	{
		Logging::SetConsoleSinkLevel(c.sink);
		// Both streams are captured, so text on the wrong one is noticed. Both are finished before
		// the checks, because gtest reports failures on stdout.
		FdCapture out(STDOUT_FILENO);
		FdCapture err(STDERR_FILENO);
		Logging::WriteView(c.message, ConsoleColour::Default, "text");
		const std::string errText = err.finish();
		const std::string outText = out.finish();
		const std::string expected = ConsoleLine(kReset, "text");
		SCOPED_TRACE(testing::Message() << "sink " << int(c.sink) << " message " << int(c.message));
		EXPECT_EQ(outText, c.toOut ? expected : "");
		EXPECT_EQ(errText, c.toErr ? expected : "");
	}
}

TEST_F(LoggingTest, FrontsUseTheirLevelAndColour)
{
	struct Case
	{
		// The lambdas in the table capture nothing, so they convert to plain function pointers.
		void (*write)();
		LogLevel sinkThatTakesIt;
		std::string expected;
	};
	// The warning and error fronts here log at Info or Verbose and borrow just the colour, bold
	// magenta or bold red. Black is expected bold too, while Green and Cyan are not.
	const Case cases[] = {
		{[] { Logging::InfoPrintf("n=%d", 1); }, LogLevel::Info, ConsoleLine("\033[0m", "n=1")},
		{[] { Logging::InfoWarningPrintf("n=%d", 2); }, LogLevel::Info, ConsoleLine("\033[35m\033[1m", "n=2")},
		{[] { Logging::InfoErrorPrintf("n=%d", 3); }, LogLevel::Info, ConsoleLine("\033[31m\033[1m", "n=3")},
		{[] { Logging::InfoColourPrintf(ConsoleColour::Green, "n=%s", "4"); }, LogLevel::Info, ConsoleLine("\033[32m", "n=4")},
		{[] { Logging::VerbosePrintf("n=%d", 5); }, LogLevel::Verbose, ConsoleLine("\033[0m", "n=5")},
		{[] { Logging::VerboseWarningPrintf("n=%d", 6); }, LogLevel::Verbose, ConsoleLine("\033[35m\033[1m", "n=6")},
		{[] { Logging::VerboseErrorPrintf("n=%d", 7); }, LogLevel::Verbose, ConsoleLine("\033[31m\033[1m", "n=7")},
		{[] { Logging::VerboseColourPrintf(ConsoleColour::StrongWhite, "n=%d", 8); }, LogLevel::Verbose,
			ConsoleLine("\033[37m\033[1m", "n=8")},
		{[] { Logging::WriteFormatted(LogLevel::Debug, ConsoleColour::Black, "n={}", 9); }, LogLevel::Debug,
			ConsoleLine("\033[30m\033[1m", "n=9")},
		{[] { Logging::WriteFormatted(LogLevel::Trace, ConsoleColour::Cyan, "{}={:x}", "n", 10); }, LogLevel::Trace,
			ConsoleLine("\033[36m", "n=a")},
	};
	Logging::SetTimestampPrefix(false);
	for (size_t i = 0; i < std::size(cases); i++)
	{
		const Case& c = cases[i];
		SCOPED_TRACE(testing::Message() << "case " << i);

		// One level below the message's: nothing. At its level: the line.
		Logging::SetConsoleSinkLevel(static_cast<LogLevel>(static_cast<int>(c.sinkThatTakesIt) - 1));
		// Capturing stdout is enough even for the warning and error fronts, since their messages
		// carry the level Info or Verbose.
		FdCapture below(STDOUT_FILENO);
		c.write();
		EXPECT_EQ(below.finish(), "");

		Logging::SetConsoleSinkLevel(c.sinkThatTakesIt);
		FdCapture at(STDOUT_FILENO);
		c.write();
		EXPECT_EQ(at.finish(), c.expected);
	}
}

TEST_F(LoggingTest, ConsoleLineCarriesTimePrefix)
{
	Logging::SetConsoleSinkLevel(LogLevel::Info);
	// An error goes to stderr. The time prefix follows the colour codes, as in [    0.0123] bad.
	FdCapture err(STDERR_FILENO);
	Logging::WriteView(LogLevel::Error, ConsoleColour::StrongRed, "bad");
	const std::string text = err.finish();
	// Ten characters of seconds with four decimals.
	EXPECT_TRUE(std::regex_match(text, std::regex("\033\\[31m\033\\[1m\\[[ 0-9]{5}\\.[0-9]{4}\\] bad\033\\[0m\n")))
		<< text;
}

TEST_F(LoggingTest, TextIsSplitAtEveryLineFeed)
{
	struct Case
	{
		std::string text;
		std::string fileContents;
	};
	// A text with n line feeds makes n + 1 lines, so a trailing feed adds an empty line: abc with
	// a feed is logged as abc and then an empty line.
	const Case cases[] = {
		{"a\n\nb", "a\n\nb\n"},
		{"abc\n", "abc\n\n"},
		{"abc", "abc\n"},
		{"", "\n"},
		{"\n", "\n\n"},
	};
	Logging::SetTimestampPrefix(false);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		const std::string path = m_dir.file("split.log");
		ASSERT_TRUE(Logging::SetFileSinkLevel(LogLevel::Info, path));
		Logging::SetConsoleSinkLevel(LogLevel::Info);
		FdCapture out(STDOUT_FILENO);
		Logging::WriteView(LogLevel::Info, ConsoleColour::Default, c.text);
		const std::string console = out.finish();
		// Closes the file, so that the next case opens the same path afresh instead of adding to
		// it.
		Logging::SetFileSinkLevel(LogLevel::None, {});
		EXPECT_EQ(ReadFile(path), c.fileContents);

		// The console gets the same lines, each wrapped in colour and reset.
		std::string expectedConsole;
		// Cuts the expected file text at its line feeds; the first case gives a, an empty line and
		// b.
		size_t start = 0;
		for (size_t end; (end = c.fileContents.find('\n', start)) != std::string::npos; start = end + 1)
			expectedConsole += ConsoleLine(kReset, c.fileContents.substr(start, end - start));
		EXPECT_EQ(console, expectedConsole);
	}
}

TEST_F(LoggingTest, FileLinesCarryTimePrefix)
{
	const std::string path = m_dir.file("time.log");
	ASSERT_TRUE(Logging::SetFileSinkLevel(LogLevel::Debug, path));
	Logging::WriteView(LogLevel::Info, ConsoleColour::StrongRed, "first\n");
	Logging::SetFileSinkLevel(LogLevel::None, {});
	const std::string text = ReadFile(path);
	// No colour in the file; an empty line keeps its prefix and the blank.
	EXPECT_TRUE(std::regex_match(text, std::regex("\\[[ 0-9]{5}\\.[0-9]{4}\\] first\n\\[[ 0-9]{5}\\.[0-9]{4}\\] \n")))
		<< text;
}

TEST_F(LoggingTest, SinksFilterIndependently)
{
	const std::string path = m_dir.file("levels.log");
	Logging::SetTimestampPrefix(false);
	Logging::SetConsoleSinkLevel(LogLevel::Info);
	ASSERT_TRUE(Logging::SetFileSinkLevel(LogLevel::Debug, path));
	EXPECT_EQ(Logging::HighestActiveLevel(), LogLevel::Debug);

	FdCapture out(STDOUT_FILENO);
	// The file at Debug takes the verbose line and the info line, the console at Info just the
	// latter. Trace lies above both levels and reaches neither.
	Logging::VerbosePrintf("detail");
	Logging::InfoPrintf("info");
	Logging::WriteView(LogLevel::Trace, ConsoleColour::Default, "trace");
	const std::string console = out.finish();
	Logging::SetFileSinkLevel(LogLevel::None, {});

	EXPECT_EQ(console, ConsoleLine(kReset, "info"));
	EXPECT_EQ(ReadFile(path), "detail\ninfo\n");
}

TEST_F(LoggingTest, HighestLevelIsTheMaximumOfTheSinks)
{
	const std::string path = m_dir.file("highest.log");
	EXPECT_EQ(Logging::HighestActiveLevel(), LogLevel::None);
	Logging::SetDebuggerSinkLevel(LogLevel::Verbose);
	EXPECT_EQ(Logging::HighestActiveLevel(), LogLevel::Verbose);
	// A lower level on a second sink does not pull the maximum down.
	Logging::SetConsoleSinkLevel(LogLevel::Warning);
	EXPECT_EQ(Logging::HighestActiveLevel(), LogLevel::Verbose);
	ASSERT_TRUE(Logging::SetFileSinkLevel(LogLevel::Trace, path));
	EXPECT_EQ(Logging::HighestActiveLevel(), LogLevel::Trace);
	Logging::SetDebuggerSinkLevel(LogLevel::None);
	// None switches the sink off even when a path is given, which leaves the console's Warning as
	// the maximum.
	Logging::SetFileSinkLevel(LogLevel::None, path);
	EXPECT_EQ(Logging::HighestActiveLevel(), LogLevel::Warning);
	EXPECT_TRUE(Logging::ConsoleSinkEnabled());
	EXPECT_FALSE(Logging::FileSinkEnabled());
}

TEST_F(LoggingTest, FilteredMessagesAreNeverFormatted)
{
	int formatted = 0;
	// With the sinks off, even an error is dropped before its argument is formatted.
	Logging::WriteFormatted(LogLevel::Error, ConsoleColour::Default, "{}", CountedArgument{&formatted});
	EXPECT_EQ(formatted, 0);

	Logging::SetConsoleSinkLevel(LogLevel::Info);
	FdCapture out(STDOUT_FILENO);
	Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::Default, "{}", CountedArgument{&formatted});
	EXPECT_EQ(formatted, 0);
	Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "{}", CountedArgument{&formatted});
	EXPECT_EQ(formatted, 1);
	EXPECT_NE(out.finish().find("counted"), std::string::npos);
}

TEST_F(LoggingTest, LongTextsArriveWhole)
{
	Logging::SetTimestampPrefix(false);
	const std::string path = m_dir.file("long.log");
	ASSERT_TRUE(Logging::SetFileSinkLevel(LogLevel::Info, path));
	std::string expected;
	// Around the printf stack buffer (512) and the fmt inline buffer (500), and far beyond.
	for (size_t length : {499, 500, 501, 511, 512, 513, 5000})
	{
		// The letter depends on the length: 499 % 26 is 5 and gives f, 500 gives g. Lines of
		// neighbouring lengths therefore differ in more than their size.
		const std::string text(length, static_cast<char>('a' + length % 26));
		Logging::InfoPrintf("%s", text.c_str());
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "{}", text);
		// The text is expected twice, once from the printf front and once from the fmt front.
		expected += text + "\n" + text + "\n";
	}
	Logging::SetFileSinkLevel(LogLevel::None, {});
	EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(LoggingTest, SamePathKeepsTheFileAndNewPathReplacesIt)
{
	Logging::SetTimestampPrefix(false);
	const std::string first = m_dir.file("first.log");
	const std::string second = m_dir.file("second.log");
	// This text has to be gone later, which shows that opening a log file discards what it held.
	WriteFile(second, "old contents\n");

	ASSERT_TRUE(Logging::SetFileSinkLevel(LogLevel::Info, first));
	Logging::InfoPrintf("one");
	// The same path with a new level changes the level alone; opening the file again would have
	// lost the first line.
	ASSERT_TRUE(Logging::SetFileSinkLevel(LogLevel::Verbose, first));
	Logging::VerbosePrintf("two");
	// Read while the sink is still on, so lines must reach the file without waiting for it to be
	// closed.
	EXPECT_EQ(ReadFile(first), "one\ntwo\n");

	ASSERT_TRUE(Logging::SetFileSinkLevel(LogLevel::Info, second));
	Logging::InfoPrintf("three");
	EXPECT_EQ(ReadFile(first), "one\ntwo\n");
	EXPECT_EQ(ReadFile(second), "three\n");

	// An empty path or level 0 closes the file and switches the sink off.
	EXPECT_FALSE(Logging::SetFileSinkLevel(LogLevel::Info, {}));
	EXPECT_FALSE(Logging::FileSinkEnabled());
	Logging::InfoPrintf("four");
	EXPECT_EQ(ReadFile(second), "three\n");
	ASSERT_TRUE(Logging::SetFileSinkLevel(LogLevel::Info, second));
	// The result tells whether the file sink is on afterwards, so switching it off returns false
	// just as a failed open does.
	EXPECT_FALSE(Logging::SetFileSinkLevel(LogLevel::None, second));
	EXPECT_EQ(Logging::HighestActiveLevel(), LogLevel::None);
}

TEST_F(LoggingTest, UnopenableFileIsReportedAndLeavesTheSinkOff)
{
	// The folder is never created, so opening the file fails.
	const std::string path = m_dir.file("missing-folder/kvex.log");

	// Without a console nothing is printed.
	FdCapture quiet(STDERR_FILENO);
	EXPECT_FALSE(Logging::SetFileSinkLevel(LogLevel::Debug, path));
	EXPECT_EQ(quiet.finish(), "");

	Logging::SetTimestampPrefix(false);
	Logging::SetConsoleSinkLevel(LogLevel::Info);
	FdCapture err(STDERR_FILENO);
	EXPECT_FALSE(Logging::SetFileSinkLevel(LogLevel::Debug, path));
	// The failure is reported like an error message, in bold red on stderr.
	EXPECT_EQ(err.finish(), ConsoleLine("\033[31m\033[1m", "Failed to open log file '" + path + "'"));
	EXPECT_FALSE(Logging::FileSinkEnabled());
	EXPECT_EQ(Logging::HighestActiveLevel(), LogLevel::Info);

	// A working file that is then replaced by an unopenable one is closed, not kept.
	const std::string good = m_dir.file("good.log");
	ASSERT_TRUE(Logging::SetFileSinkLevel(LogLevel::Debug, good));
	// Keeps the expected failure report out of the test program's own output.
	FdCapture err2(STDERR_FILENO);
	EXPECT_FALSE(Logging::SetFileSinkLevel(LogLevel::Debug, path));
	err2.finish();
	// Keeps the next line off the console; a file sink still open at Debug would take it all the
	// same.
	Logging::SetConsoleSinkLevel(LogLevel::None);
	Logging::InfoPrintf("after");
	EXPECT_EQ(ReadFile(good), "");
}

TEST_F(LoggingTest, LinesFromManyThreadsStayWhole)
{
	Logging::SetTimestampPrefix(false);
	const std::string path = m_dir.file("threads.log");
	ASSERT_TRUE(Logging::SetFileSinkLevel(LogLevel::Info, path));
	constexpr int kThreads = 4;
	constexpr int kLines = 300;
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
	{
		// t is captured by value, as the loop changes it while earlier threads are already
		// running.
		threads.emplace_back([t] {
			for (int i = 0; i < kLines; i++)
				Logging::InfoPrintf("thread %d line %03d %s", t, i, std::string(40, static_cast<char>('a' + t)).c_str());
		});
	}
	// The threads are joined before the sink is switched off, or their late lines would be lost.
	for (std::thread& thread : threads)
		thread.join();
	Logging::SetFileSinkLevel(LogLevel::None, {});

	const std::string text = ReadFile(path);
	// regex_match has to cover the whole line, so a line with a piece of another thread's text in
	// it fails.
	const std::regex line("thread ([0-9]) line ([0-9]{3}) ([a-z]{40})");
	// Holds the line number expected next from each thread, starting at 0.
	int next[kThreads] = {};
	size_t start = 0;
	for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
	{
		const std::string one = text.substr(start, end - start);
		std::smatch m;
		ASSERT_TRUE(std::regex_match(one, m, line)) << one;
		const int t = std::stoi(m[1]);
		// Guards the index into next: the pattern admits digits up to 9, but only 0 to 3 are valid
		// here.
		ASSERT_LT(t, kThreads);
		// Each thread's lines arrive whole and in its own order.
		EXPECT_EQ(std::stoi(m[2]), next[t]++);
		EXPECT_EQ(m[3].str(), std::string(40, static_cast<char>('a' + t)));
	}
	// start stands just after the last line feed, so this fails if an unfinished line is left at
	// the end.
	EXPECT_EQ(start, text.size());
	// The order check alone would not notice lines missing from the end of a thread's run, so the
	// totals are compared too.
	for (int t = 0; t < kThreads; t++)
		EXPECT_EQ(next[t], kLines);
}
