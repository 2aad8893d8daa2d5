// The "Logging" section applied to the log sinks and the console and trace channels.

#include "core/VMManager/VMManager.h"

#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/MemorySettingsInterface.h"
#include "common/Path.h"
#include "core/Config/DataFolders.h"
#include "core/Config/OlvixConfig.h"
#include "core/VMManager/TraceLog.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace
{
	// Runs VMManager::ApplyLogSettings on in-memory settings and compares the sink levels and
	// channel flags it leaves behind with expected ones. Those levels, ConsoleLogging,
	// TraceLogging, CurrentConfig.Trace and the logs folder are process-wide state, so the fixture
	// saves what it can before each test and puts it back afterwards. Tests that apply settings
	// repeatedly depend on their order, because a console or file sink that is already on does not
	// react to a new verbosity.
	class LogSettings : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_savedLogs = DataFolders::Logs;
			m_savedConsole = Logging::ConsoleSinkLevel();
			m_savedTrace = CurrentConfig.Trace;
			DataFolders::Logs = m_dir.path();
			Logging::SetConsoleSinkLevel(LogLevel::None);
			// Both sinks must start off: one left on by earlier code would keep its old level and
			// the expected one would not appear.
			Logging::SetFileSinkLevel(LogLevel::None, {});
		}
		void TearDown() override
		{
			// Turning the file sink off comes before m_dir is destroyed, which happens only after
			// TearDown, so no log stays open in a folder being removed.
			Logging::SetFileSinkLevel(LogLevel::None, {});
			Logging::SetDebuggerSinkLevel(LogLevel::None);
			Logging::SetConsoleSinkLevel(m_savedConsole);
			Logging::SetTimestampPrefix(true);
			CurrentConfig.Trace = m_savedTrace;
			// Assigning the options alone does not reach the trace sources; this call passes the
			// restored values on to them.
			CurrentConfig.Trace.ApplyToTraceSources();
			DataFolders::Logs = m_savedLogs;
		}
		// Keys not listed stay absent, so the defaults of ApplyLogSettings decide them.
		static MemorySettingsInterface With(std::initializer_list<std::pair<const char*, bool>> keys)
		{
			MemorySettingsInterface si;
			for (const auto& [key, value] : keys)
				si.SetBoolValue("Logging", key, value);
			return si;
		}

		kvex::test::TempDir m_dir;

	private:
		std::string m_savedLogs;
		LogLevel m_savedConsole = LogLevel::None;
		OlvixConfig::TraceOptions m_savedTrace;
	};

	TEST_F(LogSettings, SinksAndChannelsFollowTheSection)
	{
		struct Case
		{
			const char* name;
			// The braces in the table extend each list's backing array to the lifetime of cases; a
			// Case copied out of it would dangle.
			std::initializer_list<std::pair<const char*, bool>> keys;
			bool debugger;
			LogLevel console, file, debug;
			bool ee, iop, recording, controller;
		};
		// Channel keys take effect only with some sink present. With file logging off, the EE key
		// gives false on its own, but true with the log window, although all three levels stay
		// None. The debug console counts only when debugger is true.
		const Case cases[] = {
			{"no keys", {}, false, LogLevel::None, LogLevel::Info, LogLevel::None, false, false, true, false},
			{"verbose console", {{"EnableSystemConsole", true}, {"EnableVerbose", true}}, false, LogLevel::Verbose,
				LogLevel::Verbose, LogLevel::None, false, false, true, false},
			{"no sink at all", {{"EnableFileLogging", false}, {"EnableEEConsole", true}, {"EnableIOPConsole", true},
				{"EnableControllerLogs", true}}, false, LogLevel::None, LogLevel::None, LogLevel::None, false, false, false, false},
			{"the log window counts as a sink", {{"EnableFileLogging", false}, {"EnableLogWindow", true},
				{"EnableEEConsole", true}, {"EnableIOPConsole", true}, {"EnableInputRecordingLogs", false},
				{"EnableControllerLogs", true}}, false, LogLevel::None, LogLevel::None, LogLevel::None, true, true, false, true},
			{"debug console without a debugger", {{"EnableFileLogging", false}, {"EnableDebugConsole", true},
				{"EnableEEConsole", true}}, false, LogLevel::None, LogLevel::None, LogLevel::None, false, false, false, false},
			{"debug console under a debugger", {{"EnableFileLogging", false}, {"EnableDebugConsole", true},
				{"EnableEEConsole", true}}, true, LogLevel::None, LogLevel::None, LogLevel::Info, true, false, true, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Without this reset the first case would leave the file at Info, and the second could
			// not reach Verbose.
			Logging::SetConsoleSinkLevel(LogLevel::None);
			Logging::SetFileSinkLevel(LogLevel::None, {});
			MemorySettingsInterface si = With(c.keys);
			VMManager::ApplyLogSettings(si, c.debugger);
			EXPECT_EQ(Logging::ConsoleSinkLevel(), c.console);
			EXPECT_EQ(Logging::FileSinkLevel(), c.file);
			EXPECT_EQ(Logging::DebuggerSinkLevel(), c.debug);
			EXPECT_EQ(ConsoleLogging.EEConsole.Enabled, c.ee);
			EXPECT_EQ(ConsoleLogging.IOPConsole.Enabled, c.iop);
			EXPECT_EQ(ConsoleLogging.RecordingConsole.Enabled, c.recording);
			EXPECT_EQ(ConsoleLogging.ControlInfo.Enabled, c.controller);
		}
		// The last four cases switch file logging off, so this also shows that closing the log
		// leaves it on disk.
		EXPECT_TRUE(FileSystem::IsFile(Path::JoinPath(m_dir.path(), "emulog.txt")));
	}

	TEST_F(LogSettings, SinksThatStayOnKeepTheirLevel)
	{
		MemorySettingsInterface si = With({{"EnableSystemConsole", true}, {"EnableDebugConsole", true}});
		VMManager::ApplyLogSettings(si, true);
		EXPECT_EQ(Logging::ConsoleSinkLevel(), LogLevel::Info);
		EXPECT_EQ(Logging::FileSinkLevel(), LogLevel::Info);

		si.SetBoolValue("Logging", "EnableVerbose", true);
		VMManager::ApplyLogSettings(si, true);
		// Both sinks were already on, so they stay at Info although verbose is now set.
		EXPECT_EQ(Logging::ConsoleSinkLevel(), LogLevel::Info);
		EXPECT_EQ(Logging::FileSinkLevel(), LogLevel::Info);
		EXPECT_EQ(Logging::DebuggerSinkLevel(), LogLevel::Verbose) << "the debugger sink follows at once";

		// Off and on again takes the new level.
		si.SetBoolValue("Logging", "EnableSystemConsole", false);
		// This apply is needed: the console must really pass through None, since flipping the key
		// twice between applies would change nothing.
		VMManager::ApplyLogSettings(si, true);
		EXPECT_EQ(Logging::ConsoleSinkLevel(), LogLevel::None);
		si.SetBoolValue("Logging", "EnableSystemConsole", true);
		VMManager::ApplyLogSettings(si, true);
		EXPECT_EQ(Logging::ConsoleSinkLevel(), LogLevel::Verbose);
	}

	TEST_F(LogSettings, TraceLoggingRaisesTheFileToTraceLevel)
	{
		MemorySettingsInterface si;
		VMManager::ApplyLogSettings(si, false);
		EXPECT_EQ(Logging::FileSinkLevel(), LogLevel::Info);

		// Clearing first keeps options from outside the test from switching on channels checked
		// below.
		CurrentConfig.Trace = {};
		CurrentConfig.Trace.Enabled = true;
		CurrentConfig.Trace.EE.cache = true;
		CurrentConfig.Trace.IOP.cdvd = true;
		VMManager::ApplyLogSettings(si, false);
		// Unlike verbose, trace logging does raise a file sink that is already on, here from Info
		// to Trace.
		EXPECT_EQ(Logging::FileSinkLevel(), LogLevel::Trace);
		EXPECT_TRUE(TraceLogging.IOP.CDVD.Enabled);
		EXPECT_FALSE(TraceLogging.EE.Cache.Enabled) << "\"EE.cache\" is never copied";
		// The trace options decide the four channels the section switches on first.
		EXPECT_FALSE(TraceLogging.SIF.Enabled);
		EXPECT_FALSE(TraceLogging.IOP.R3000A.Enabled);

		// File logging off closes the file even with trace logging.
		si.SetBoolValue("Logging", "EnableFileLogging", false);
		VMManager::ApplyLogSettings(si, false);
		// Trace.Enabled is still true here, so the None comes from the key alone.
		EXPECT_EQ(Logging::FileSinkLevel(), LogLevel::None);
	}
} // namespace
