/*
 * Tests SetupSession without widgets: how it finds the interpreter, builds the argument list,
 * reads the answers of its checks and follows a run to its end. A recorder collects the session's
 * signals in order, so tests can compare whole lists and notice a report too many as well as one
 * missing. Checks and runs are real processes that answer from the fixture's canned folder, and
 * tests wait for them before comparing. Two guard classes change the search path and put it back.
 */
#include "LauncherFixture.h"
#include "SetupFixture.h"
#include "SetupSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <memory>

using kvex::test::processEnded;
using kvex::test::SetupFixture;
using kvex::test::TempDir;
using kvex::test::waitFor;

namespace
{
	// Keeps everything a session reports, in order.
	struct SetupSessionRecorder
	{
		// The lambdas hold this, so a recorder must stay where it was built: a copy would receive
		// nothing.
		explicit SetupSessionRecorder(SetupSession& session)
		{
			QObject::connect(
				&session, &SetupSession::machineStatusChanged, [this](const QString& text) { machine.append(text); });
			QObject::connect(
				&session, &SetupSession::discStatusChanged, [this](const QString& text) { disc.append(text); });
			QObject::connect(
				&session, &SetupSession::statusChanged, [this](const QString& text) { status.append(text); });
			QObject::connect(
				&session, &SetupSession::progressChanged, [this](int percent) { progress.append(percent); });
			QObject::connect(&session, &SetupSession::logLine, [this](const QString& line) { log.append(line); });
			QObject::connect(&session, &SetupSession::runStarted, [this]() { started++; });
			QObject::connect(&session, &SetupSession::runEnded, [this](SetupSession::RunEnd end) { ends.append(end); });
			QObject::connect(&session, &SetupSession::setupFinished, [this]() { finished++; });
		}

		QStringList machine;
		QStringList disc;
		QStringList status;
		QList<int> progress;
		QStringList log;
		int started = 0;
		QList<SetupSession::RunEnd> ends;
		int finished = 0;
	};

	// The helper processes still under way.
	int helpersRunning(const SetupSession& session)
	{
		int count = 0;
		// Every command's arguments begin with "-u" and the script path, so value(2) is the
		// subcommand. The run is left out because isRunning() covers it; value() gives an empty
		// text for a shorter list.
		for (QProcess* process : session.findChildren<QProcess*>())
		{
			if (process->state() != QProcess::NotRunning && process->arguments().value(2) != QStringLiteral("run"))
				count++;
		}
		return count;
	}

	bool settled(const SetupSession& session)
	{
		// Also true before anything was started, so it only means something after a check or a run
		// has begun.
		return !session.isRunning() && helpersRunning(session) == 0;
	}

	// Points the program search path at an empty folder while it lives, so that "python" is
	// found nowhere.
	class NoPythonOnPath
	{
	public:
		NoPythonOnPath()
			: m_saved(qgetenv("PATH"))
		{
			qputenv("PATH", QByteArray::fromStdString(m_empty.path()));
		}
		~NoPythonOnPath() { qputenv("PATH", m_saved); }

	private:
		TempDir m_empty;
		QByteArray m_saved;
	};

	// Points the program search path at a folder holding executable files of the given names
	// while it lives.
	class ProgramsOnPath
	{
	public:
		explicit ProgramsOnPath(const QStringList& names)
			: m_saved(qgetenv("PATH"))
		{
			for (const QString& name : names)
			{
				const QString file = folder().filePath(name);
				kvex::test::WriteFile(file.toStdString(), "#!/bin/sh\n");
				QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
			}
			// The folder replaces the old path instead of joining it, so a Python installed on the
			// machine is not found.
			qputenv("PATH", QByteArray::fromStdString(m_dir.path()));
		}
		~ProgramsOnPath() { qputenv("PATH", m_saved); }

		QDir folder() const { return QDir(QString::fromStdString(m_dir.path())); }

	private:
		TempDir m_dir;
		QByteArray m_saved;
	};

	// The interpreter is looked up anew on every pythonPath() call: one session gives each answer
	// in turn as the files and the search path change.
	TEST(SetupSession, InvokesTheScriptThroughTheBundledOrTheSearchedInterpreter)
	{
		SetupFixture fixture;
		SetupSession session(fixture.root());
		EXPECT_EQ(session.pythonPath(), fixture.interpreterPath());
		// Arguments stay a list; "a b" is one entry and is not split at its blank.
		EXPECT_EQ(session.scriptArguments({QStringLiteral("check-disc"), QStringLiteral("a b")}),
			(QStringList{
				QStringLiteral("-u"), fixture.scriptPath(), QStringLiteral("check-disc"), QStringLiteral("a b")}));

		// Without the bundled one, python3 and then python on the search path.
		fixture.removeInterpreter();
		{
			ProgramsOnPath both({QStringLiteral("python3"), QStringLiteral("python")});
			EXPECT_EQ(session.pythonPath(), both.folder().filePath(QStringLiteral("python3")));
			// A folder of that name is no interpreter.
			ASSERT_TRUE(QDir(fixture.root()).mkpath(QStringLiteral("python/python.exe")));
			EXPECT_EQ(session.pythonPath(), both.folder().filePath(QStringLiteral("python3")));
		}
		{
			ProgramsOnPath pythonOnly({QStringLiteral("python")});
			EXPECT_EQ(session.pythonPath(), pythonOnly.folder().filePath(QStringLiteral("python")));
		}
		{
			// With nothing to be found, the plain name python3 comes back instead of an empty
			// path.
			ProgramsOnPath none({});
			EXPECT_EQ(session.pythonPath(), QStringLiteral("python3"));
		}
	}

	TEST(SetupSession, MachineCheckShowsTheAnswerAndBlocksSetupOnAFailedCheck)
	{
		struct Case
		{
			const char* output;
			const char* shown;
			bool startable;
		};
		// Blanks and line feeds around an answer are dropped, for a good answer and for a failed
		// one.
		const Case cases[] = {
			{"  {\"toolsDownloadMb\": 900, \"freeGb\": 50, \"needGb\": 10}\n\n",
				"Setup downloads its build tools first (about 900 MB, internet needed). 50 GB free here, about 10 GB "
				"needed.",
				true},
			{"\nNo module named json\n", "Setup's own check failed:\nNo module named json", false},
			{R"({"folderProblem": "Move the project out of OneDrive.", "freeGb": 50})",
				"Move the project out of OneDrive.", false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.output);
			SetupFixture fixture;
			// The exit code is 3 even for the good answer: the machine check goes by the text, not
			// by the code.
			fixture.setAnswer(QStringLiteral("doctor"), c.output, 3);
			// The disc is accepted in every case, so only the machine check can keep canStart()
			// false.
			fixture.setAnswer(QStringLiteral("check-disc"), "");
			SetupSession session(fixture.root());
			SetupSessionRecorder recorder(session);
			session.checkMachine();
			session.setDisc(QStringLiteral("/discs/ostravelle.iso"));
			ASSERT_TRUE(waitFor([&]() { return settled(session); }));
			EXPECT_EQ(recorder.machine, (QStringList{QStringLiteral("Checking..."), QString::fromUtf8(c.shown)}));
			EXPECT_EQ(fixture.lastArguments(QStringLiteral("doctor")),
				(QStringList{QStringLiteral("-u"), fixture.scriptPath(), QStringLiteral("doctor")}));
			EXPECT_TRUE(session.discOk());
			EXPECT_EQ(session.canStart(), c.startable);
		}
	}

	TEST(SetupSession, DiscCheckAcceptsOrExplainsAndPassesThePathAsOneArgument)
	{
		struct Case
		{
			QByteArray output;
			int exitCode;
			const char* shown;
		};
		// When the disc is accepted, the script's own words are not shown; a fixed sentence takes
		// their place.
		const Case cases[] = {
			{"Disc SLUS-21964 found.\n", 0, "Ostravelle (USA) recognized."},
			{"@error This is not the Ostravelle disc.\\nIt is SLES-12345.\n", 2,
				"This is not the Ostravelle disc.\nIt is SLES-12345."},
		};
		// Blanks, quotes and shell characters: a command line built by joining would break it.
		const QString disc = QStringLiteral("/discs/my \"disc\" $(touch pwned); 'x'.iso");
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.shown);
			SetupFixture fixture;
			fixture.setAnswer(QStringLiteral("check-disc"), c.output, c.exitCode);
			SetupSession session(fixture.root());
			SetupSessionRecorder recorder(session);
			session.setDisc(disc);
			EXPECT_EQ(session.discPath(), disc);
			ASSERT_TRUE(waitFor([&]() { return settled(session); }));
			EXPECT_EQ(recorder.disc, (QStringList{QStringLiteral("Checking the disc..."), QString::fromUtf8(c.shown)}));
			EXPECT_EQ(session.discOk(), c.exitCode == 0);
			EXPECT_EQ(fixture.lastArguments(QStringLiteral("check-disc")),
				(QStringList{QStringLiteral("-u"), fixture.scriptPath(), QStringLiteral("check-disc"), disc}));
			// A shell that expanded the path would have run touch and left this file behind.
			EXPECT_FALSE(QFileInfo::exists(QDir(fixture.root()).filePath(QStringLiteral("pwned"))));
		}
	}

	// In the first case the answers arrive in the opposite order of the requests: the second check
	// ends while the first still waits for its release. In the other, the first answer arrives
	// when no disc is set any more.
	TEST(SetupSession, AnAnswerForAnEarlierDiscIsDropped)
	{
		SetupFixture fixture;
		// The answer names the disc it was for; the first disc's answer waits until released.
		fixture.setSteps(QStringLiteral("check-disc"),
			QStringLiteral("case \"$1\" in *first*) waitfor first-done;; esac\nprintf 'answer for %s' \"$1\"\nexit 0"));
		struct Case
		{
			const char* second;
			const char* shown;
			bool ok;
		};
		// A second disc, or no disc at all: the first answer must change nothing either way.
		const Case cases[] = {
			{"/discs/second.iso", "Ostravelle (USA) recognized.", true},
			{"", "", false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.second);
			// The fixture is shared by the cases; a file left from the one before would let the
			// first check answer at once.
			QFile::remove(fixture.cannedPath(QStringLiteral("first-done")));
			SetupSession session(fixture.root());
			SetupSessionRecorder recorder(session);
			session.setDisc(QStringLiteral("/discs/first.iso"));
			session.setDisc(QString::fromUtf8(c.second));
			// Leaves at most the first check under way. With no second disc there is no second
			// check, so this holds at once.
			ASSERT_TRUE(waitFor([&]() { return helpersRunning(session) <= 1; }));
			fixture.release(QStringLiteral("first-done"));
			ASSERT_TRUE(waitFor([&]() { return settled(session); }));
			EXPECT_EQ(recorder.disc.last(), QString::fromUtf8(c.shown));
			// The first check exits with 0, so a late answer that was let through would make this
			// true even without a disc.
			EXPECT_EQ(session.discOk(), c.ok);
			EXPECT_EQ(session.discPath(), QString::fromUtf8(c.second));
		}
	}

	TEST(SetupSession, MissingInterpreterIsReportedByEveryCommand)
	{
		SetupFixture fixture;
		fixture.removeInterpreter();
		// Both ways to an interpreter have to go: the one in the project and those on the search
		// path.
		NoPythonOnPath noPython;
		SetupSession session(fixture.root());
		SetupSessionRecorder recorder(session);
		session.checkMachine();
		session.setDisc(QStringLiteral("/discs/ostravelle.iso"));
		session.start(QStringLiteral("/discs/ostravelle.iso"));
		// A command that can't start may never be seen running, so settled() alone could be true
		// before the failures are reported; the counts make sure they are in.
		ASSERT_TRUE(waitFor([&]() {
			return settled(session) && !recorder.ends.isEmpty() && recorder.machine.size() == 2 &&
				   recorder.disc.size() == 2;
		}));

		// A sentence that says where setup looked, with no protocol marker.
		const QString notFound = QStringLiteral(
			"No Python 3 was found: there is no python/python.exe in the project folder, and neither python3 nor python "
			"is on the PATH. Install Python 3 (on Debian: apt install python3), then start the launcher again.");
		EXPECT_EQ(recorder.machine[1], QStringLiteral("Setup's own check failed:\n") + notFound);
		EXPECT_EQ(recorder.disc[1], notFound);
		EXPECT_FALSE(session.discOk());
		EXPECT_FALSE(session.canStart());
		EXPECT_EQ(recorder.ends, QList<SetupSession::RunEnd>{SetupSession::RunEnd::Failed});
		EXPECT_EQ(recorder.status.last(), QStringLiteral("Setup didn't finish:\nSetup couldn't start: ") + notFound);
		EXPECT_EQ(recorder.finished, 0);
	}

	TEST(SetupSession, RunFollowsTheLineProtocol)
	{
		SetupFixture fixture;
		// Mixes both line endings, a blank line, padding, an out-of-range number, a step without a
		// title and an error line, and still ends with code 0.
		fixture.setAnswer(QStringLiteral("run"), "Setup 1.4\r\n"
												 "@step 2 7 Extract files\r\n"
												 "@progress 42\n"
												 "   \n"
												 "  copying SLUS_219.64  \n"
												 "@progress 150\n"
												 "@step 2 7\n"
												 "@error not this one\n"
												 "@step 3 7 Build  the runner\n"
												 "@progress abc\n"
												 "@step\n"
												 "done\n");
		const QString disc = QStringLiteral("/discs/my disc.iso");
		SetupSession session(fixture.root());
		SetupSessionRecorder recorder(session);
		session.start(disc);
		EXPECT_TRUE(session.isRunning());
		ASSERT_TRUE(waitFor([&]() { return !recorder.ends.isEmpty(); }));

		EXPECT_EQ(
			fixture.lastArguments(QStringLiteral("run")), (QStringList{QStringLiteral("-u"), fixture.scriptPath(),
															  QStringLiteral("run"), QStringLiteral("--iso"), disc}));
		EXPECT_EQ(recorder.started, 1);
		// "@step 2 7" has no title and changes no status. The two blanks inside a title are kept.
		EXPECT_EQ(
			recorder.status, (QStringList{QStringLiteral("Starting..."), QStringLiteral("Step 2 of 7: Extract files"),
								 QStringLiteral("Step 3 of 7: Build  the runner"), QStringLiteral("Setup finished.")}));
		// Start, step, 42, step, and 0 for the letters; 150 leaves the bar alone.
		EXPECT_EQ(recorder.progress, (QList<int>{0, 0, 42, 0, 0}));
		// Lines are trimmed and blank ones dropped. "@step" has no blank after it and is logged as
		// plain text, while step, progress and error lines stay out of the log.
		EXPECT_EQ(recorder.log, (QStringList{QStringLiteral("Setup 1.4"), QStringLiteral("copying SLUS_219.64"),
									QStringLiteral("@step"), QStringLiteral("done")}));
		// Error lines do not matter when the run ends well.
		EXPECT_EQ(session.lastError(), QStringLiteral("not this one"));
		EXPECT_EQ(recorder.ends, QList<SetupSession::RunEnd>{SetupSession::RunEnd::Finished});
		EXPECT_EQ(recorder.finished, 1);
	}

	TEST(SetupSession, EndOfARun)
	{
		struct Case
		{
			const char* steps;
			SetupSession::RunEnd end;
			const char* status;
		};
		// Of several error lines the last one is shown; without one, the exit code is. The first
		// case prints its text with printf because echo in some shells would itself turn the
		// backslash and n into a line feed.
		const Case cases[] = {
			{"echo '@error A'\nprintf '%s\\n' '@error Disk full.\\nFree 3 GB and try again.'\nexit 1",
				SetupSession::RunEnd::Failed, "Setup didn't finish:\nDisk full.\nFree 3 GB and try again."},
			{"echo working\nexit 3", SetupSession::RunEnd::Failed,
				"Setup didn't finish:\nSetup stopped unexpectedly (code 3)."},
			// Killed by a signal: a crash, whatever the code.
			{"kill -SEGV $$", SetupSession::RunEnd::Failed,
				"Setup didn't finish:\nSetup stopped unexpectedly (code 11)."},
			// The last line counts without its line feed.
			{"printf '@error The build failed.'\nexit 1", SetupSession::RunEnd::Failed,
				"Setup didn't finish:\nThe build failed."},
			{"printf 'all done'\nexit 0", SetupSession::RunEnd::Finished, "Setup finished."},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.steps);
			SetupFixture fixture;
			fixture.setSteps(QStringLiteral("run"), QString::fromUtf8(c.steps));
			SetupSession session(fixture.root());
			SetupSessionRecorder recorder(session);
			session.start(QStringLiteral("/discs/ostravelle.iso"));
			ASSERT_TRUE(waitFor([&]() { return !recorder.ends.isEmpty(); }));
			EXPECT_EQ(recorder.ends, QList<SetupSession::RunEnd>{c.end});
			EXPECT_EQ(recorder.status.last(), QString::fromUtf8(c.status));
			// setupFinished belongs to a good end alone; runEnded comes either way.
			EXPECT_EQ(recorder.finished, c.end == SetupSession::RunEnd::Finished ? 1 : 0);
			EXPECT_FALSE(session.isRunning());
		}
	}

	TEST(SetupSession, AFinishedRunIsNotCarriedIntoTheNext)
	{
		SetupFixture fixture;
		// Only the first run prints an error line, so the second has to fall back on its exit
		// code.
		fixture.setSteps(QStringLiteral("run"), QStringLiteral("[ -e \"$canned/second\" ] || echo '@error first run'\n"
															   "echo line\nexit 1"));
		SetupSession session(fixture.root());
		SetupSessionRecorder recorder(session);
		session.start(QStringLiteral("/d.iso"));
		ASSERT_TRUE(waitFor([&]() { return recorder.ends.size() == 1; }));
		EXPECT_EQ(recorder.status.last(), QStringLiteral("Setup didn't finish:\nfirst run"));

		fixture.release(QStringLiteral("second"));
		session.start(QStringLiteral("/d.iso"));
		ASSERT_TRUE(waitFor([&]() { return recorder.ends.size() == 2; }));
		EXPECT_EQ(recorder.status.last(), QStringLiteral("Setup didn't finish:\nSetup stopped unexpectedly (code 1)."));
		EXPECT_EQ(recorder.started, 2);
	}

	TEST(SetupSession, StopEndsTheWholeProcessGroupAndWinsOverItsError)
	{
		SetupFixture fixture;
		// The error comes before the step, so the session has read it by the time of the stop; the
		// end must still be Stopped, without that message. The child's process id is saved earlier
		// still, so it can be read once the step shows.
		fixture.setSteps(QStringLiteral("run"), QStringLiteral("sleep 300 &\n"
															   "echo $! > \"$canned/child.pid\"\n"
															   "echo '@error The download broke off.'\n"
															   "echo '@step 1 7 Download tools'\n"
															   "wait\nexit 1"));
		SetupSession session(fixture.root());
		SetupSessionRecorder recorder(session);
		// Without a run, cancel() reports nothing.
		session.cancel();
		EXPECT_TRUE(recorder.status.isEmpty());

		session.start(QStringLiteral("/discs/ostravelle.iso"));
		ASSERT_TRUE(waitFor([&]() { return recorder.status.last() == QStringLiteral("Step 1 of 7: Download tools"); }));
		const qint64 child = kvex::test::LauncherFixture::readBytes(fixture.cannedPath(QStringLiteral("child.pid")))
								 .trimmed()
								 .toLongLong();
		ASSERT_GT(child, 0);
		// If the child were already gone, the check at the end would prove nothing.
		ASSERT_FALSE(processEnded(child));

		session.cancel();
		EXPECT_EQ(recorder.status.last(), QStringLiteral("Stopping..."));
		ASSERT_TRUE(waitFor([&]() { return !recorder.ends.isEmpty(); }));
		EXPECT_EQ(recorder.ends, QList<SetupSession::RunEnd>{SetupSession::RunEnd::Stopped});
		EXPECT_EQ(
			recorder.status.last(), QStringLiteral("Setup stopped. Press the button to continue where it left off."));
		EXPECT_EQ(recorder.finished, 0);
		EXPECT_TRUE(waitFor([&]() { return processEnded(child); })) << "the script's child outlived the stop";
	}

	TEST(SetupSession, GoingAwayMidRunLeavesNothingRunning)
	{
		SetupFixture fixture;
		fixture.setSteps(QStringLiteral("run"), QStringLiteral("sleep 300 &\necho $! > \"$canned/child.pid\"\nwait"));
		fixture.setSteps(QStringLiteral("doctor"), QStringLiteral("sleep 300"));
		// Held by pointer so that it can be destroyed in the middle of the run, while the recorder
		// lives on and could still note a signal.
		auto session = std::make_unique<SetupSession>(fixture.root());
		SetupSessionRecorder recorder(*session);
		session->checkMachine();
		session->start(QStringLiteral("/discs/ostravelle.iso"));
		const QString pidFile = fixture.cannedPath(QStringLiteral("child.pid"));
		// The shell creates the file before echo fills it, so existence is not enough. A new
		// QFileInfo each time avoids a remembered size.
		ASSERT_TRUE(waitFor([&]() { return QFileInfo(pidFile).size() > 0; }));
		const qint64 child = kvex::test::LauncherFixture::readBytes(pidFile).trimmed().toLongLong();
		// The process id has to be read now: the QProcess objects go away with the session.
		qint64 helper = 0;
		for (QProcess* process : session->findChildren<QProcess*>())
		{
			if (process->arguments().value(2) == QStringLiteral("doctor"))
				helper = process->processId();
		}
		ASSERT_GT(helper, 0);

		// Destroying the session has to end the helper and the script's child, without reporting
		// an end for the run.
		session.reset();
		EXPECT_TRUE(waitFor([&]() { return processEnded(child) && processEnded(helper); }));
		// Nothing more is reported once the session is gone.
		EXPECT_TRUE(recorder.ends.isEmpty());
	}
} // namespace
