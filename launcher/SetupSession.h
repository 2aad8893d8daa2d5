#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// The setup script's processes and what they report, without any widget: the machine check
// ("doctor"), the disc check ("check-disc") and the setup run ("run"). The setup page shows what
// the signals carry; tests drive the same object directly.
//
// Every script process runs in the project root with its output channels merged, in a process
// group of its own: stopping a run kills the whole group, so nothing the script started (a
// download, a compiler) outlives it.
class SetupSession : public QObject
{
	Q_OBJECT

public:
	enum class RunEnd
	{
		Finished,
		Stopped,
		Failed,
	};
	Q_ENUM(RunEnd)

	using HelperResult = std::function<void(int exitCode, const QString& output)>;

	// Time given to a killed script to be reaped when the session goes away.
	static constexpr int KillWaitMs = 3000;

	explicit SetupSession(const QString& root, QObject* parent = nullptr);
	// Ends every script process still running, with everything it started.
	~SetupSession() override;

	const QString& root() const { return m_root; }
	// python/python.exe under the root when that file exists, else the first of python3 and
	// python found on the program search path; the bare name python3 when none is.
	QString pythonPath() const;
	// "-u", the setup script under the root, then the subcommand's own arguments.
	QStringList scriptArguments(const QStringList& arguments) const;
	// Runs the script once in a process of its own and hands its exit code and its whole output,
	// decoded and trimmed, to result. An interpreter that cannot start gives exit code 1 and a
	// text that begins "@error ". Several helper runs may be under way at once.
	void runHelper(const QStringList& arguments, HelperResult result);

	// Starts "doctor"; its answer arrives through machineStatusChanged.
	void checkMachine();
	// Takes a new disc path and starts "check-disc" for it unless it is empty. Any answer still
	// under way for an earlier path is set aside, also when the new path is empty.
	void setDisc(const QString& path);

	// Starts "run --iso disc". Does nothing while a run is under way.
	void start(const QString& disc);
	// Kills the run's process group; the run then ends as stopped. Nothing happens without a run.
	void cancel();
	bool isRunning() const { return m_process->state() != QProcess::NotRunning; }
	// Not running, the disc recognized and no problem with the machine.
	bool canStart() const { return !isRunning() && m_discOk && m_folderProblem.isEmpty(); }

	// One trimmed line of the run's output.
	void handleLine(const QString& line);

	// The last disc path taken, with native separators.
	const QString& discPath() const { return m_discPath; }
	bool discOk() const { return m_discOk; }
	const QString& toolsText() const { return m_toolsText; }
	const QString& folderProblem() const { return m_folderProblem; }
	const QString& lastError() const { return m_lastError; }
	qint64 processId() const { return m_process->processId(); }

Q_SIGNALS:
	void machineStatusChanged(const QString& text);
	void discStatusChanged(const QString& text);
	// The run's status line.
	void statusChanged(const QString& text);
	void progressChanged(int percent);
	// A line the run printed for the player (protocol lines never come here).
	void logLine(const QString& line);
	// A run begins: its log starts empty and its bar at 0.
	void runStarted();
	// A run ended, or could not start (Failed).
	void runEnded(SetupSession::RunEnd end);
	// A run ended well (exit code 0, a normal exit and no stop request); follows runEnded.
	void setupFinished();
	// Something the page's buttons depend on changed (running, disc or machine state).
	void controlsChanged();

private:
	void prepare(QProcess* process) const;
	void launch(QProcess* process, const QStringList& arguments);
	void readOutput();
	void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
	void onError(QProcess::ProcessError error);
	void showError(const QString& message);
	// Why a script process could not start: a sentence naming where the interpreter was looked
	// for when none was found, else prefix and the system's reason.
	static QString startFailure(const QProcess* process, const QString& prefix);

	QString m_root;
	// Runs "run"; made once and reused for every run.
	QProcess* m_process;
	QString m_discPath;
	QString m_toolsText;
	// While not empty, setup cannot start.
	QString m_folderProblem;
	// Message of the run's last "@error " line.
	QString m_lastError;
	bool m_discOk = false;
	bool m_stopRequested = false;
	// Counts disc path changes; an answer of "check-disc" counts only for the newest path.
	quint32 m_checkGeneration = 0;
};
