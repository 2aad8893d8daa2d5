#include "core/Host.h"

#include "AssertionCapture.h"
#include "LogCapture.h"

#include "common/ProgressCallback.h"
#include "core/GS/Renderers/Common/GSDeviceTypes.h"
#include "core/VMManager/VMManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

TEST(Host, ReportErrorAsyncOnlyLogs)
{
	kvex::test::LogCapture log;
	Host::ReportErrorAsync("Title", "Message");
	Host::ReportErrorAsync("", "Untitled");
	Host::ReportErrorAsync("Title", "");
	EXPECT_EQ(log.text(), "ReportErrorAsync: Title: Message\nReportErrorAsync: Untitled\n");
}

TEST(Host, TranslationIsTheMessageWhenItFits)
{
	char buffer[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
	EXPECT_EQ(Host::CopyTranslationKey("Ctx", "Hello", buffer, 5), 5);
	EXPECT_EQ(std::string(buffer, 6), "Hello#");
	EXPECT_EQ(Host::CopyTranslationKey("Ctx", "Hello!", buffer, 5), -1);
	EXPECT_EQ(Host::CopyTranslationKey("Ctx", "", buffer, 0), 0);
	EXPECT_EQ(Host::CopyTranslationKey("Ctx", "a", buffer, -1), -1);
}

TEST(Host, TranslationCopiesExactlyTheMessageWithoutATerminator)
{
	char buffer[12];
	std::memset(buffer, '#', sizeof(buffer));
	EXPECT_EQ(Host::CopyTranslationKey("Ctx", "0123456789", buffer, 9), -1);
	EXPECT_EQ(buffer[0], '#') << "nothing is copied into a buffer that is too small";
	EXPECT_EQ(Host::CopyTranslationKey("Ctx", "0123456789", buffer, 10), 10);
	EXPECT_EQ(std::string(buffer, 11), "0123456789#");
}

TEST(Host, ReportInfoAsyncLogsAtInfoLevel)
{
	{
		kvex::test::LogCapture log(LogLevel::Info);
		Host::ReportInfoAsync("Title", "Message");
		Host::ReportInfoAsync("", "Untitled");
		Host::ReportInfoAsync("Title", "");
		EXPECT_EQ(log.text(), "ReportInfoAsync: Title: Message\nReportInfoAsync: Untitled\n");
	}
	kvex::test::LogCapture warnings(LogLevel::Warning);
	Host::ReportInfoAsync("Title", "Message");
	EXPECT_EQ(warnings.text(), "");
}

TEST(Host, FormatPluralCountReplacesEveryPercentN)
{
	struct Row
	{
		const char* message;
		std::int32_t count;
		const char* expected;
	};
	const Row rows[] = {
		{"%n of %n frames", 3, "3 of 3 frames"},
		{"no count here", 7, "no count here"},
		{"%n", -12, "-12"},
		{"100%", 1, "100%"},
		{"%%n", 2, "%2"},
	};
	for (const Row& row : rows)
		EXPECT_EQ(Host::FormatPluralCount("Ctx", row.message, "", row.count), row.expected) << row.message;
}

TEST(Host, FileSelectionEndsAtOnceWithNothingSelected)
{
	int calls = 0;
	std::string selected = "unchanged";
	Host::DeclineFileSelection("Pick", false, [&](const std::string& path) {
		calls++;
		selected = path;
	}, {"*.png"});
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(selected, "");
	Host::DeclineFileSelection("Pick", true, nullptr, {});
}

TEST(Host, ServicesOfAFullFrontEndAreRefusedInOrder)
{
	kvex::test::AssertionCapture assertions;
	bool ran = false;
	Host::RunOnCPUThread([&] { ran = true; }, true);
	EXPECT_FALSE(ran);
	EXPECT_EQ(assertions.messages(), std::vector<std::string>{"Not implemented"});

	std::unique_ptr<ProgressCallback> progress = Host::MakeProgressReporter();
	ASSERT_NE(progress, nullptr);
	EXPECT_NE(dynamic_cast<NullProgressCallbacks*>(progress.get()), nullptr);
	EXPECT_FALSE(Host::KeyboardCodeFromName("Escape").has_value());
	EXPECT_FALSE(Host::SetClipboardText("text"));
	Host::PumpMessagesOnCPUThread();
}

TEST(Host, WithoutAWindowTheDeviceIsToldOfNone)
{
	GSWindowInfo info;
	info.windowId = 42;
	EXPECT_TRUE(Host::DescribeGsWindow(info));
	EXPECT_EQ(info.kind, GSWindowInfo::Kind::Surfaceless);
	EXPECT_EQ(info.windowId, 0u);
	EXPECT_EQ(info.surfaceWidth, 0u);
	EXPECT_EQ(info.surfaceHeight, 0u);
	EXPECT_EQ(info.surfaceScale, 1.0f);
}
TEST(Host, AskingTheMachineToStopStopsIt)
{
	VMManager::RunStateForTest().state = VMState::Running;
	Host::AskVMToStop(true, true, true);
	EXPECT_EQ(VMManager::CurrentState(), VMState::Stopping);
	VMManager::RunStateForTest().state = VMState::Shutdown;
}

