/*
 * Tests what a failed assertion leaves behind: the text on stderr, the records in a capture, and
 * the way the process ends under the Abort and Trap policies. Most tests hold an AssertionCapture
 * for the records, an FdCapture for the printed text, or both. Policy and observer outlive a
 * single test, so the fixture reinstalls the test policy after each one, and the death tests
 * change them inside the child process.
 */
#include "common/Assertions.h"
#include "common/CrashReport.h"

#include "AssertionCapture.h"
#include "FdCapture.h"
#include "TempDir.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using kvex::test::AssertionCapture;
using kvex::test::FdCapture;
using kvex::test::TempDir;

namespace
{
	// The text of this call is the message that the first macro test expects, so a new name has to
	// be changed there too.
	bool AlwaysFalse()
	{
		return false;
	}

	// Restores the test programs' policy after a test that changes it.
	class AssertionsTest : public testing::Test
	{
	protected:
		void TearDown() override { kvex::test::InstallTestAssertionPolicy(); }
	};
} // namespace

TEST_F(AssertionsTest, MacrosReportFileLineFunctionAndMessage)
{
	AssertionCapture capture;
	FdCapture err(STDERR_FILENO);
	// The three failing macros must stay on consecutive lines right below, because record i is
	// expected at firstLine + i.
	const int firstLine = __LINE__ + 1;
	KVEX_ASSERT(AlwaysFalse());
	KVEX_ASSERT_MSG(AlwaysFalse(), "with a message");
	KVEX_FAIL_MSG("plain failure");
	// Assertions that hold leave no trace: the record count stays 3 and the printed text has three
	// lines.
	KVEX_ASSERT(!AlwaysFalse());
	KVEX_ASSERT_MSG(true, "never reported");
	const std::string printed = err.finish();

	const std::vector<kvex::test::AssertionRecord> records = capture.records();
	ASSERT_EQ(records.size(), 3u);
	const char* messages[] = {"AlwaysFalse()", "with a message", "plain failure"};
	std::string expectedText;
	for (int i = 0; i < 3; i++)
	{
		EXPECT_EQ(records[i].file, __FILE__);
		EXPECT_EQ(records[i].line, firstLine + i);
		EXPECT_EQ(records[i].function, "TestBody");
		EXPECT_EQ(records[i].message, messages[i]);
		expectedText += std::string(__FILE__) + ":" + std::to_string(firstLine + i) +
						": assertion failed in function TestBody: " + messages[i] + "\n";
	}
	EXPECT_EQ(printed, expectedText);
}

TEST_F(AssertionsTest, PrintedTextIsCutAt511Bytes)
{
	AssertionCapture capture;
	const std::string message(1000, 'm');
	FdCapture err(STDERR_FILENO);
	ReportAssertionFailure("f.cpp", 7, "g", message.c_str());
	const std::string printed = err.finish();

	// The head is 41 bytes long, so 511 - 41 = 470 letters follow it. The cut also takes the final
	// newline.
	const std::string head = "f.cpp:7: assertion failed in function g: ";
	EXPECT_EQ(printed, head + std::string(511 - head.size(), 'm'));
	// The record keeps the whole message.
	ASSERT_EQ(capture.count(), 1u);
	EXPECT_EQ(capture.records()[0].message, message);
}

TEST_F(AssertionsTest, WithoutCaptureTheTestFails)
{
	// With no capture alive, the failure must reach GoogleTest as exactly one nonfatal failure
	// containing this text.
	EXPECT_NONFATAL_FAILURE(KVEX_FAIL_MSG("uncaught in a test"), "uncaught in a test");
}

TEST_F(AssertionsTest, NewestCaptureTakesTheRecords)
{
	AssertionCapture outer;
	KVEX_FAIL_MSG("one");
	{
		AssertionCapture inner;
		KVEX_FAIL_MSG("two");
		EXPECT_EQ(inner.messages(), std::vector<std::string>{"two"});
	}
	// The inner capture is gone by now, so the outer one is the newest again.
	KVEX_FAIL_MSG("three");
	// The extra parentheses keep the preprocessor from splitting the macro argument at the comma
	// inside the braces.
	EXPECT_EQ(outer.messages(), (std::vector<std::string>{"one", "three"}));
}

TEST_F(AssertionsTest, FailuresOnManyThreadsAreAllHandled)
{
	AssertionCapture capture;
	constexpr int kThreads = 4;
	// Being constexpr, this can be used in the thread's lambda without a capture.
	constexpr int kFailures = 50;
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
	{
		threads.emplace_back([] {
			for (int i = 0; i < kFailures; i++)
				KVEX_FAIL_MSG("from a thread");
		});
	}
	FdCapture err(STDERR_FILENO);
	// Joining first means that every failure has been handled before the count is read.
	for (std::thread& thread : threads)
		thread.join();
	err.finish();
	EXPECT_EQ(capture.count(), static_cast<size_t>(kThreads * kFailures));
}

namespace
{
	// Stays at 1 only if the nested failure is not passed to the observer again.
	int s_outerCalls = 0;

	void FailAgainInsideHandler(const char*, int, const char*, const char*)
	{
		s_outerCalls++;
		KVEX_FAIL_MSG("inner");
	}
} // namespace

TEST_F(AssertionsTest, FailureInsideTheHandlerDoesNotDeadlock)
{
	// The handler's lock is not recursive; a second failure on the same thread while the
	// handler runs is printed and returns to the first.
	s_outerCalls = 0;
	Assertions::SetObserver(&FailAgainInsideHandler);
	FdCapture err(STDERR_FILENO);
	ReportAssertionFailure("outer.cpp", 1, "outerFunction", "outer");
	const std::string printed = err.finish();
	EXPECT_EQ(s_outerCalls, 1);
	EXPECT_NE(printed.find("outer.cpp:1: assertion failed in function outerFunction: outer\n"), std::string::npos);
	EXPECT_NE(printed.find("assertion failed in function FailAgainInsideHandler: inner\n"), std::string::npos);

	// The handler is usable again afterwards.
	kvex::test::InstallTestAssertionPolicy();
	AssertionCapture capture;
	KVEX_FAIL_MSG("later");
	EXPECT_EQ(capture.messages(), std::vector<std::string>{"later"});
}

namespace
{
	// The trap would otherwise leave a core file behind.
	void DisableCoreFiles()
	{
		// The zeroed struct sets both the soft and the hard limit to 0. An unprivileged process
		// can't raise a hard limit again, so this is called in the child of the death test.
		rlimit noCore = {};
		setrlimit(RLIMIT_CORE, &noCore);
	}
} // namespace

// Death tests here fork without re-executing, so the child writes into the parent's folder.
class AssertionsDeathTest : public AssertionsTest
{
protected:
	void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

TEST_F(AssertionsDeathTest, AbortLeavesReportsAndExitsWithBaadC0de)
{
	// Created before the fork, so that the parent can look through the folder after the child has
	// ended.
	TempDir dir;
	// An exit status keeps only the low 8 bits, so 0xBAADC0DE arrives as 0xDE, which is 222.
	EXPECT_EXIT(
		{
			CrashReport::SetReportFolder(dir.path());
			Assertions::SetObserver(nullptr);
			Assertions::SetPolicy(Assertions::Policy::Abort);
			KVEX_FAIL_MSG("fatal");
		},
		testing::ExitedWithCode(0xBAADC0DE & 0xFF), "assertion failed in function .*: fatal");

	int reports = 0;
	int dumps = 0;
	// The whole name has to match, so an unrelated file in the folder fails the test as well.
	const std::regex name("crash-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{3}\\.(txt|dmp)");
	for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
	{
		const std::string file = entry.path().filename().string();
		EXPECT_TRUE(std::regex_match(file, name)) << file;
		if (entry.path().extension() == ".dmp")
		{
			dumps++;
			EXPECT_EQ(entry.file_size(), 0u);
		}
		else
		{
			reports++;
			// A search with rfind from position 0 can match only at the start, so 0 means the
			// report begins with this line.
			EXPECT_EQ(kvex::test::ReadFile(entry.path().string()).rfind("Failed to write minidump file.\n", 0), 0u);
		}
	}
	EXPECT_EQ(reports, 1);
	EXPECT_EQ(dumps, 1);
}

TEST_F(AssertionsDeathTest, TrapRaisesSigtrap)
{
	// The trap ends the child by a signal, not by an exit code. The core limit has to be lowered
	// before the failure, since nothing after it runs.
	EXPECT_EXIT(
		{
			DisableCoreFiles();
			Assertions::SetObserver(nullptr);
			Assertions::SetPolicy(Assertions::Policy::Trap);
			KVEX_FAIL_MSG("trapped");
		},
		testing::KilledBySignal(SIGTRAP), "assertion failed in function .*: trapped");
}
