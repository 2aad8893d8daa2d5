/*
 * Drives child processes through GameSession and checks the text, status and end signals it emits,
 * along with the bytes it leaves in the console log. A test that runs something builds a
 * LauncherFixture, connects a GameSessionRecorder before the start so no early report is missed,
 * and then waits in waitFor on what the recorder has collected. The runner's behaviour is shell
 * text, which prints a marker such as ready or polls for a file named go, so that the test acts
 * once a known point is reached. Environment filtering and end texts are checked without a
 * process.
 */
#include "GameSession.h"
#include "LauncherFixture.h"
#include "SetupFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

using kvex::test::LauncherFixture;
using kvex::test::processEnded;
using kvex::test::waitFor;

namespace
{
	// Keeps what a session reports, in order.
	struct GameSessionRecorder
	{
		explicit GameSessionRecorder(GameSession& session)
		{
			QObject::connect(&session, &GameSession::textReady, [this](const QString& text) { texts.append(text); });
			QObject::connect(&session, &GameSession::statusChanged, [this](const QString& s) { statuses.append(s); });
			QObject::connect(&session, &GameSession::runEnded, [this]() { ended++; });
		}
		// The console view's text: one paragraph per report.
		QString view() const { return texts.join(QLatin1Char('\n')); }

		QStringList texts;
		QStringList statuses;
		// A count rather than a flag, so that a second end for the same run would show as 2.
		int ended = 0;
	};

	void startRunner(GameSession& session, const LauncherFixture& fixture, const QString& consoleLog)
	{
		session.start(fixture.runnerPath(), fixture.elfPath(), fixture.gameFolder(), GameSession::buildEnvironment(),
			consoleLog);
	}

	QString startLine(const LauncherFixture& fixture)
	{
		return QStringLiteral("[launcher] ") + fixture.runnerPath() + QLatin1Char(' ') + fixture.elfPath();
	}

	// What the stand-in runner prints before its steps.
	QByteArray reportBytes(const LauncherFixture& fixture)
	{
		return "argc=1\narg=" + fixture.elfPath().toUtf8() + "\ncwd=" + fixture.gameFolder().toUtf8() + '\n';
	}

	TEST(GameSession, EnvironmentLosesEveryKvexVariableInAnyCase)
	{
		QProcessEnvironment base;
		// The prefix is KVEX_ with its underscore, at the start of the name and in any letter
		// case; a name that is nothing but the prefix goes too. KVEX, KVEXA and MY_KVEX_X each
		// miss part of that and stay.
		const QStringList removed = {QStringLiteral("KVEX_ASPECT"), QStringLiteral("kvex_aspect"),
			QStringLiteral("Kvex_Olvix_Log"), QStringLiteral("KVEX_")};
		const QStringList kept = {QStringLiteral("PATH"), QStringLiteral("KVEX"), QStringLiteral("MY_KVEX_X"),
			QStringLiteral("KVEXA"), QStringLiteral("XKVEX_A")};
		for (const QString& name : removed + kept)
			base.insert(name, QStringLiteral("v"));
		const QProcessEnvironment env = GameSession::buildEnvironment(base);
		QStringList names = env.keys();
		names.sort();
		QStringList expected = kept;
		expected.sort();
		EXPECT_EQ(names, expected);
	}

	TEST(GameSession, EndTexts)
	{
		struct Case
		{
			bool stopRequested;
			int code;
			QProcess::ExitStatus status;
			const char* text;
		};
		// A requested stop wins over code and status, so 15 with CrashExit still reads Stopped.
		// Otherwise a crash code is shown as an unsigned 32-bit value in eight hex digits:
		// -1073741819 + 4294967296 = 3221225477, which is 0xc0000005, and 11 is padded to
		// 0x0000000b.
		const Case cases[] = {
			{false, 3, QProcess::NormalExit, "Exited with code 3"},
			{false, -2, QProcess::NormalExit, "Exited with code -2"},
			{false, 0, QProcess::NormalExit, "Exited with code 0"},
			{false, -1073741819, QProcess::CrashExit, "Crashed (0xc0000005)"},
			{false, 11, QProcess::CrashExit, "Crashed (0x0000000b)"},
			{true, 15, QProcess::CrashExit, "Stopped"},
			{true, 0, QProcess::NormalExit, "Stopped"},
		};
		for (const Case& c : cases)
			EXPECT_EQ(GameSession::endText(c.stopRequested, c.code, c.status), QString::fromUtf8(c.text));
	}

	struct OutputCase
	{
		const char* name;
		const char* steps;
		QStringList shown;   // runner paragraphs after the report lines
		QByteArray written;  // console log bytes after the report lines, before the end line
	};

	TEST(GameSession, OutputReachesTheViewAsLinesAndTheFileAsBytes)
	{
		// The view gets decoded text without carriage returns, the file the runner's raw bytes.
		// Octal 351 is the byte 0xe9, which starts a UTF-8 sequence that the line feed cuts short,
		// so the view shows U+FFFD. After printf abc the file gains a line feed, which gives the
		// end line a line of its own.
		const OutputCase cases[] = {
			{"a partial last line is shown at the end and ended in the file", "printf abc",
				{QStringLiteral("abc")}, "abc\n"},
			{"CR LF lines show as plain lines", "printf 'one\\r\\ntwo\\r\\n'", {QStringLiteral("one\ntwo")},
				"one\r\ntwo\r\n"},
			{"a lone CR is removed from the view only", "printf 'a\\rb\\n'", {QStringLiteral("ab")}, "a\rb\n"},
			{"bytes that are not UTF-8", "printf 'caf\\351\\n'", {QStringLiteral("caf\ufffd")}, "caf\xe9\n"},
		};
		for (const OutputCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			LauncherFixture fixture;
			// The steps run once the runner's report has been shown, so their output is its own
			// paragraph however the flushes fall.
			fixture.setRunnerSteps(QStringLiteral("while [ ! -f go ]; do sleep 0.02; done\n") + QString::fromUtf8(c.steps));
			GameSession session;
			GameSessionRecorder recorder(session);
			startRunner(session, fixture, fixture.consoleLogPath());
			ASSERT_TRUE(waitFor([&]() { return recorder.view().contains(QStringLiteral("cwd=")); }));
			// The runner polls for go by relative name, which works because its working directory
			// is the game folder.
			LauncherFixture::writeBytes(fixture.gameFolder() + QStringLiteral("/go"), {});
			ASSERT_TRUE(waitFor([&]() { return recorder.ended > 0; }));

			const QString end = QStringLiteral("[launcher] Exited with code 0");
			ASSERT_GE(recorder.texts.size(), 3);
			EXPECT_EQ(recorder.texts.first(), startLine(fixture));
			EXPECT_EQ(recorder.texts.last(), end);
			// Counted back from the end, since the report may arrive in one paragraph or several:
			// with 4 texts and 1 shown, mid(4 - 1 - 1, 1) takes index 2, the one just before the
			// end line.
			EXPECT_EQ(recorder.texts.mid(recorder.texts.size() - 1 - c.shown.size(), c.shown.size()), c.shown);
			EXPECT_EQ(recorder.statuses.last(), QStringLiteral("Exited with code 0"));
			EXPECT_FALSE(session.isConsoleLogOpen());
			EXPECT_EQ(LauncherFixture::readBytes(fixture.consoleLogPath()),
				startLine(fixture).toUtf8() + '\n' + reportBytes(fixture) + c.written + end.toUtf8() + '\n');
		}
	}

	TEST(GameSession, ExitCodesAndSignals)
	{
		// A runner ended by a signal is a crash whose code is the signal number.
		struct Case
		{
			const char* steps;
			const char* status;
		};
		// $$ is the shell itself, so the signal ends the runner and not a child of it. ulimit -c 0
		// keeps the SEGV and ABRT cases from leaving core files; KILL does not write one. Exit
		// code 255 must stay a normal exit and not be read as a signal.
		const Case cases[] = {
			{"exit 3", "Exited with code 3"},
			{"exit 255", "Exited with code 255"},
			{"ulimit -c 0; kill -SEGV $$", "Crashed (0x0000000b)"},
			{"ulimit -c 0; kill -ABRT $$", "Crashed (0x00000006)"},
			{"kill -KILL $$", "Crashed (0x00000009)"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.steps);
			LauncherFixture fixture;
			fixture.setRunnerSteps(QString::fromUtf8(c.steps));
			GameSession session;
			GameSessionRecorder recorder(session);
			startRunner(session, fixture, QString());
			ASSERT_TRUE(waitFor([&]() { return recorder.ended > 0; }));
			EXPECT_EQ(recorder.ended, 1);
			ASSERT_GE(recorder.statuses.size(), 2);
			EXPECT_TRUE(recorder.statuses.first().startsWith(QStringLiteral("Running (PID ")));
			EXPECT_EQ(recorder.statuses.last(), QString::fromUtf8(c.status));
			EXPECT_EQ(recorder.texts.last(), QStringLiteral("[launcher] ") + QString::fromUtf8(c.status));
			EXPECT_EQ(session.state(), QProcess::NotRunning);
		}
	}

	TEST(GameSession, StopEndsAnObedientRunnerAndKillsOneThatIgnoresTheRequest)
	{
		struct Case
		{
			const char* name;
			const char* steps;
			bool ignoresTerminate;
		};
		// The trap comes before echo ready, so once ready is seen a terminate request cannot reach
		// a shell that would still obey it.
		const Case cases[] = {
			{"obeys", "echo ready; while :; do sleep 0.05; done", false},
			{"ignores SIGTERM", "trap '' TERM; echo ready; while :; do sleep 0.05; done", true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			LauncherFixture fixture;
			fixture.setRunnerSteps(QString::fromUtf8(c.steps));
			GameSession session;
			GameSessionRecorder recorder(session);
			startRunner(session, fixture, fixture.consoleLogPath());
			ASSERT_TRUE(waitFor([&]() { return recorder.view().contains(QStringLiteral("ready")); }));

			// Started before stop(), so the measured time can only come out longer than the real
			// wait, never shorter.
			QElapsedTimer sinceStop;
			sinceStop.start();
			ASSERT_TRUE(session.stop());
			EXPECT_EQ(recorder.statuses.last(), QStringLiteral("Stopping..."));
			ASSERT_TRUE(waitFor([&]() { return recorder.ended > 0; }));
			// A runner that ignores the request is killed no earlier than the grace time allows
			// (a coarse timer may fire up to 5% early, never a third).
			if (c.ignoresTerminate)
			{
				EXPECT_GE(sinceStop.elapsed(), GameSession::StopGraceMs * 2 / 3);
			}
			EXPECT_EQ(recorder.statuses.last(), QStringLiteral("Stopped"));
			EXPECT_TRUE(LauncherFixture::readBytes(fixture.consoleLogPath()).endsWith("ready\n[launcher] Stopped\n"));
			EXPECT_FALSE(session.stop()) << "nothing left to stop";
		}
	}

	TEST(GameSession, StopEndsTheChildrenOfARunnerThatIgnoresTheRequest)
	{
		LauncherFixture fixture;
		// The child inherits the ignored signal, so only a kill of the whole group ends it.
		fixture.setRunnerSteps(
			QStringLiteral("trap '' TERM; sleep 120 & echo child=$!; while :; do sleep 0.05; done"));
		GameSession session;
		GameSessionRecorder recorder(session);
		startRunner(session, fixture, QString());
		ASSERT_TRUE(waitFor([&]() { return !LauncherFixture::reportLines(recorder.view(), QStringLiteral("child=")).isEmpty(); }));
		const qint64 child = LauncherFixture::reportLines(recorder.view(), QStringLiteral("child=")).first().toLongLong();
		// Guards the kill() below: toLongLong() gives 0 for text that is no number, and a PID of 0
		// would signal the test's own process group.
		ASSERT_GT(child, 0);
		ASSERT_FALSE(processEnded(child));

		ASSERT_TRUE(session.stop());
		ASSERT_TRUE(waitFor([&]() { return recorder.ended > 0; }));
		EXPECT_EQ(recorder.statuses.last(), QStringLiteral("Stopped"));
		// The end of the runner does not prove the end of its child, so the child gets up to 5
		// seconds of its own to disappear.
		EXPECT_TRUE(waitFor([&]() { return processEnded(child); }, 5000)) << "the runner's child outlived it";
		// Keeps a failed check from leaving the sleep behind for the rest of its 120 seconds.
		if (!processEnded(child))
			kill(static_cast<pid_t>(child), SIGKILL);
	}

	TEST(GameSession, WaitForEndReturnsOnceAStoppedRunnerHasEnded)
	{
		LauncherFixture fixture;
		fixture.setRunnerSteps(QStringLiteral("trap '' TERM; echo ready; while :; do sleep 0.05; done"));
		GameSession session;
		GameSessionRecorder recorder(session);
		startRunner(session, fixture, QString());
		ASSERT_TRUE(waitFor([&]() { return recorder.view().contains(QStringLiteral("ready")); }));
		ASSERT_TRUE(session.stop());
		// No waitFor comes between this call and the checks: with SIGTERM ignored, waitForEnd()
		// itself has to last through the grace time and the kill, and runEnded must have been
		// emitted by the time it returns.
		session.waitForEnd();
		EXPECT_EQ(session.state(), QProcess::NotRunning);
		EXPECT_EQ(recorder.ended, 1);
		EXPECT_EQ(recorder.statuses.last(), QStringLiteral("Stopped"));
	}

	TEST(GameSession, FloodKeepsEveryParagraphWithinTheCapAndEveryByteInTheFile)
	{
		LauncherFixture fixture;
		// About 680 KB at once, far more than the view's buffer holds between two flushes. The last
		// line comes once the flood has been shown, so it is a paragraph of its own.
		fixture.setRunnerSteps(
			QStringLiteral("yes 0123456789abcdef | head -n 40000; echo flooded; while [ ! -f go ]; do sleep 0.02; done; echo last"));
		GameSession session;
		GameSessionRecorder recorder(session);
		startRunner(session, fixture, fixture.consoleLogPath());
		ASSERT_TRUE(waitFor([&]() { return recorder.view().endsWith(QStringLiteral("flooded")); }, 60000));
		LauncherFixture::writeBytes(fixture.gameFolder() + QStringLiteral("/go"), {});
		ASSERT_TRUE(waitFor([&]() { return recorder.ended > 0; }, 60000));
		// The cap applies to each paragraph in the view; the file below has no such limit.
		for (const QString& text : recorder.texts)
			ASSERT_LE(text.size(), PendingOutput::Capacity);
		EXPECT_EQ(recorder.texts.at(recorder.texts.size() - 2), QStringLiteral("last"));
		const QByteArray file = LauncherFixture::readBytes(fixture.consoleLogPath());
		// Each line is 17 bytes, 680,000 in all; a chunk lost or written twice on its way to the
		// file would change the count.
		EXPECT_EQ(file.count("0123456789abcdef\n"), 40000);
		EXPECT_TRUE(file.endsWith("last\n[launcher] Exited with code 0\n"));
	}

	TEST(GameSession, FailedStartIsReportedWithoutAnEnd)
	{
		LauncherFixture fixture;
		// Present but not executable.
		ASSERT_TRUE(QFile::setPermissions(fixture.runnerPath(), QFile::ReadOwner | QFile::WriteOwner));
		GameSession session;
		GameSessionRecorder recorder(session);
		QSignalSpy finished(&session, &GameSession::runEnded);
		startRunner(session, fixture, fixture.consoleLogPath());
		ASSERT_TRUE(waitFor([&]() { return recorder.ended > 0; }));
		// The whole list is compared, so a Running status before the failure would fail the test.
		EXPECT_EQ(recorder.statuses, QStringList{QStringLiteral("Failed to start")});
		ASSERT_EQ(recorder.texts.size(), 2);
		EXPECT_TRUE(recorder.texts[1].startsWith(QStringLiteral("[launcher] Failed to start: ")));
		EXPECT_FALSE(session.isConsoleLogOpen());
		// The reason after the prefix depends on the system, so the file is checked against the
		// paragraphs that were shown.
		EXPECT_EQ(LauncherFixture::readBytes(fixture.consoleLogPath()),
			(recorder.texts[0] + QLatin1Char('\n') + recorder.texts[1] + QLatin1Char('\n')).toUtf8());
		// Nothing of the failed start is left to report a second end.
		EXPECT_EQ(session.state(), QProcess::NotRunning);
		// Delivers queued events first, so that a late second runEnded would be counted before the
		// check.
		kvex::test::deliverPostedEvents();
		EXPECT_EQ(recorder.ended, 1);
	}

	TEST(GameSession, ConsoleLogThatCannotBeWrittenOrIsNotWantedLeavesTheRunAlone)
	{
		struct Case
		{
			const char* name;
			QString path;
			bool warned;
		};
		LauncherFixture fixture;
		const Case cases[] = {
			{"folder does not exist", fixture.path(QStringLiteral("no/such/folder/log.txt")), true},
			{"no file wanted", QString(), false},
		};
		fixture.setRunnerSteps(QStringLiteral("exit 4"));
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			GameSession session;
			GameSessionRecorder recorder(session);
			startRunner(session, fixture, c.path);
			ASSERT_TRUE(waitFor([&]() { return recorder.ended > 0; }));
			// The warning has to come ahead of everything else, the start line included, and a
			// null path must give none.
			EXPECT_EQ(recorder.texts.first().startsWith(QStringLiteral("[launcher] Cannot write console log: ")),
				c.warned);
			EXPECT_EQ(recorder.statuses.last(), QStringLiteral("Exited with code 4"));
			// The session must not create missing folders to make room for its log.
			EXPECT_FALSE(QFileInfo::exists(fixture.path(QStringLiteral("no/such"))));
		}
	}
} // namespace
