#pragma once

#include "PendingOutput.h"

#include <QFile>
#include <QObject>
#include <QProcess>
#include <QTimer>

// One run of the runner program: start, stop, its merged output and its end. Owns no widget;
// the main window shows what it reports (textReady, statusChanged) and applies its button rule
// when a run ends or fails to start (runEnded).
//
// Output gathers in a bounded buffer and only whole lines go out, at most every 100 ms, in one
// append. Every raw byte also goes to the console log file when one is set.
//
// Exit texts: "Stopped" for any end after a stop request, "Exited with code N" for a normal exit
// and "Crashed (0xXXXXXXXX)" for a crash exit. On Linux a crash exit is a runner ended by a
// signal, and its code is the signal number: SIGSEGV shows "Crashed (0x0000000b)", SIGABRT
// "Crashed (0x00000006)", SIGKILL from outside "Crashed (0x00000009)". A runner that catches a
// fault and exits with a code of its own is a normal exit.
class GameSession : public QObject
{
	Q_OBJECT

public:
	static constexpr int StartWaitMs = 5000;
	// Time a runner gets to end after the terminate request before it is killed.
	static constexpr int StopGraceMs = 3000;
	static constexpr int FlushIntervalMs = 100;

	explicit GameSession(QObject* parent = nullptr);
	~GameSession() override;

	// The launcher's environment without any variable whose name starts with "KVEX_" in any
	// letter case: options reach the runner only through the options file.
	static QProcessEnvironment buildEnvironment(const QProcessEnvironment& base);
	static QProcessEnvironment buildEnvironment();
	static QString endText(bool stopRequested, int exitCode, QProcess::ExitStatus status);

	// Starts program with the single argument in workingFolder, waiting up to StartWaitMs for it
	// to start. consoleLogPath names the file that receives a copy of the run (rewritten); empty
	// for none. A console log that cannot be opened is reported and the run goes on.
	void start(const QString& program, const QString& argument, const QString& workingFolder,
		const QProcessEnvironment& environment, const QString& consoleLogPath);
	// Asks a starting or running runner to end (SIGTERM) and kills it StopGraceMs later if it
	// has not, together with every process of its group (the runner leads a group of its own,
	// which its children join). False when nothing runs.
	bool stop();
	// Blocks until a stopping runner has ended: StopGraceMs for it to obey, then a kill and
	// StopGraceMs more. For closing the launcher, where the event loop cannot wait.
	void waitForEnd();

	// One line of the launcher's own, "[launcher] " + message, to the view and the console log.
	void launcherLog(const QString& message);

	QProcess::ProcessState state() const { return gameProcess->state(); }
	qint64 processId() const { return gameProcess->processId(); }
	bool isConsoleLogOpen() const { return consoleLog.isOpen(); }

Q_SIGNALS:
	// Text for the console view, appended as one paragraph (it may hold several lines).
	void textReady(const QString& text);
	void statusChanged(const QString& status);
	// The run ended or failed to start.
	void runEnded();

private:
	void readProcessOutput();
	void flushLog();
	void onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
	void onProcessError(QProcess::ProcessError error);
	// SIGKILL to the runner's process group and to the runner.
	void killRunner();

	QProcess* gameProcess;
	QTimer killTimer;
	QTimer flushTimer;
	PendingOutput pendingOutput;
	QFile consoleLog;
	bool gameStopRequested = false;
};
