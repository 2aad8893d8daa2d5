#include "core/Host.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string>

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
