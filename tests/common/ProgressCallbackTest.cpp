#include "common/Logging.h"
#include "common/ProgressCallback.h"

#include "TempDir.h"

#include <gtest/gtest.h>

using kvex::test::ReadFile;
using kvex::test::TempDir;

namespace
{
	// Sends every message of the given level or below to a fresh log file without time prefixes,
	// and turns all sinks off again afterwards.
	class LogFile
	{
	public:
		explicit LogFile(LogLevel level)
		{
			Logging::SetConsoleSinkLevel(LogLevel::None);
			Logging::SetTimestampPrefix(false);
			EXPECT_TRUE(Logging::SetFileSinkLevel(level, m_dir.file("log.txt")));
		}
		~LogFile()
		{
			Logging::SetFileSinkLevel(LogLevel::None, {});
			Logging::SetTimestampPrefix(true);
		}

		// Closes the file and returns what was logged.
		std::string finish()
		{
			Logging::SetFileSinkLevel(LogLevel::None, {});
			return ReadFile(m_dir.file("log.txt"));
		}

	private:
		TempDir m_dir;
	};
} // namespace

TEST(NullProgressCallbacks, NeverCancelsAndLogsNothingForProgress)
{
	LogFile log(LogLevel::Trace);
	const std::unique_ptr<ProgressCallback> progress = NullProgressCallbacks::MakeInstance();
	ASSERT_NE(progress, nullptr);

	// What a cancellable batch does with its reporter.
	progress->SetCancelAllowed(true);
	progress->SetRange(3);
	int done = 0;
	for (std::uint32_t i = 0; i < 3; i++)
	{
		if (progress->WasCancelled())
			break;
		progress->SetStatus("Working on item %d");
		progress->SetPosition(i);
		progress->Advance();
		done++;
	}
	EXPECT_EQ(done, 3);
	EXPECT_FALSE(progress->CanBeCancelled());
	EXPECT_FALSE(progress->WasCancelled());
	EXPECT_EQ(log.finish(), "");
}

TEST(NullProgressCallbacks, MessagesAreLoggedVerbatimAtTheirLevels)
{
	// Per-cent signs and conversions in a text must come out as written, never be formatted.
	const char* text = "50% of %s done, %d left %n %%";
	struct Case
	{
		const char* what;
		void (*show)(ProgressCallback&, const char*);
		LogLevel level; // the lowest sink level that takes it
	};
	const Case cases[] = {
		{"ShowError", [](ProgressCallback& p, const char* t) { p.ShowError(t); }, LogLevel::Info},
		{"ShowWarning", [](ProgressCallback& p, const char* t) { p.ShowWarning(t); }, LogLevel::Info},
		{"ShowInfo", [](ProgressCallback& p, const char* t) { p.ShowInfo(t); }, LogLevel::Info},
		{"ShowDebugInfo", [](ProgressCallback& p, const char* t) { p.ShowDebugInfo(t); }, LogLevel::Verbose},
		{"ShowModalError", [](ProgressCallback& p, const char* t) { p.ShowModalError(t); }, LogLevel::Info},
		{"ShowModalInfo", [](ProgressCallback& p, const char* t) { p.ShowModalInfo(t); }, LogLevel::Info},
	};
	NullProgressCallbacks progress;
	for (const Case& c : cases)
	{
		{
			LogFile log(c.level);
			c.show(progress, text);
			EXPECT_EQ(log.finish(), std::string(text) + "\n") << c.what;
		}
		{
			LogFile log(static_cast<LogLevel>(static_cast<int>(c.level) - 1));
			c.show(progress, text);
			EXPECT_EQ(log.finish(), "") << c.what << " below its level";
		}
	}
}

TEST(NullProgressCallbacks, ConfirmationIsLoggedAndAnsweredNo)
{
	LogFile log(LogLevel::Info);
	NullProgressCallbacks progress;
	EXPECT_FALSE(progress.AskConfirmation("Overwrite 100% of %s?"));
	EXPECT_EQ(log.finish(), "Overwrite 100% of %s?\n");
}
