#include "GameSession.h"

#include "ProcessGroup.h"

#include <QDir>

GameSession::GameSession(QObject* parent)
	: QObject(parent)
	, gameProcess(new QProcess(this))
{
	gameProcess->setProcessChannelMode(QProcess::MergedChannels);
	connect(gameProcess, &QProcess::readyReadStandardOutput, this, &GameSession::readProcessOutput);
	connect(gameProcess, &QProcess::finished, this, &GameSession::onProcessFinished);
	connect(gameProcess, &QProcess::errorOccurred, this, &GameSession::onProcessError);

	// The runner leads a process group of its own, so that a kill ends whatever it started too
	// (a runner that ignored the terminate request may have children that ignore it as well).
	ProcessGroup::leadOwnGroup(gameProcess);

	killTimer.setSingleShot(true);
	connect(&killTimer, &QTimer::timeout, this, &GameSession::killRunner);
	flushTimer.setInterval(FlushIntervalMs);
	connect(&flushTimer, &QTimer::timeout, this, &GameSession::flushLog);
}

GameSession::~GameSession()
{
	// Our slots must not run from QProcess's own teardown, which kills and reaps a runner that
	// is still going.
	gameProcess->disconnect(this);
	if (gameProcess->state() != QProcess::NotRunning)
	{
		killRunner();
		gameProcess->waitForFinished(StopGraceMs);
	}
}

void GameSession::killRunner()
{
	ProcessGroup::killGroup(gameProcess);
	gameProcess->kill();
}

QProcessEnvironment GameSession::buildEnvironment(const QProcessEnvironment& base)
{
	QProcessEnvironment env = base;
	const QStringList names = env.keys();
	for (const QString& name : names)
	{
		if (name.startsWith(QLatin1String("KVEX_"), Qt::CaseInsensitive))
			env.remove(name);
	}
	return env;
}

QProcessEnvironment GameSession::buildEnvironment()
{
	return buildEnvironment(QProcessEnvironment::systemEnvironment());
}

QString GameSession::endText(bool stopRequested, int exitCode, QProcess::ExitStatus status)
{
	if (stopRequested)
		return QStringLiteral("Stopped");
	if (status == QProcess::CrashExit)
		return QStringLiteral("Crashed (0x%1)").arg(static_cast<quint32>(exitCode), 8, 16, QLatin1Char('0'));
	return QStringLiteral("Exited with code %1").arg(exitCode);
}

void GameSession::start(const QString& program, const QString& argument, const QString& workingFolder,
	const QProcessEnvironment& environment, const QString& consoleLogPath)
{
	pendingOutput.clear();
	consoleLog.close();

	if (!consoleLogPath.isEmpty())
	{
		consoleLog.setFileName(consoleLogPath);
		if (!consoleLog.open(QIODevice::WriteOnly | QIODevice::Truncate))
			launcherLog(QStringLiteral("Cannot write console log: ") + consoleLog.errorString());
	}

	launcherLog(QDir::toNativeSeparators(program) + QLatin1Char(' ') + QDir::toNativeSeparators(argument));

	gameStopRequested = false;
	gameProcess->setProgram(program);
	gameProcess->setArguments({QDir::toNativeSeparators(argument)});
	gameProcess->setWorkingDirectory(workingFolder);
	gameProcess->setProcessEnvironment(environment);
	gameProcess->start(QIODevice::ReadWrite);
	ProcessGroup::confirmGroup(gameProcess);

	if (gameProcess->waitForStarted(StartWaitMs))
	{
		Q_EMIT statusChanged(QStringLiteral("Running (PID %1)").arg(gameProcess->processId()));
		flushTimer.start();
	}
}

bool GameSession::stop()
{
	if (gameProcess->state() == QProcess::NotRunning)
		return false;
	gameStopRequested = true;
	Q_EMIT statusChanged(QStringLiteral("Stopping..."));
	gameProcess->terminate();
	killTimer.start(StopGraceMs);
	return true;
}

void GameSession::waitForEnd()
{
	if (gameProcess->state() == QProcess::NotRunning)
		return;
	if (!gameProcess->waitForFinished(StopGraceMs))
	{
		killRunner();
		gameProcess->waitForFinished(StopGraceMs);
	}
}

void GameSession::launcherLog(const QString& message)
{
	const QString line = QStringLiteral("[launcher] ") + message;
	Q_EMIT textReady(line);
	if (consoleLog.isOpen())
		consoleLog.write(line.toUtf8() + '\n');
}

void GameSession::readProcessOutput()
{
	const QByteArray bytes = gameProcess->readAll();
	if (bytes.isEmpty())
		return;
	if (consoleLog.isOpen())
		consoleLog.write(bytes);
	pendingOutput.append(bytes);
}

void GameSession::flushLog()
{
	if (std::optional<QString> text = pendingOutput.takeLines())
		Q_EMIT textReady(*text);
}

void GameSession::onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
	killTimer.stop();
	flushTimer.stop();

	readProcessOutput();
	// A last partial line is shown too, and the file gets the line end it lacked.
	if (!pendingOutput.isEmpty() && !pendingOutput.endsWithLineFeed())
	{
		pendingOutput.append(QByteArrayLiteral("\n"));
		if (consoleLog.isOpen())
			consoleLog.write("\n", 1);
	}
	flushLog();

	const QString text = endText(gameStopRequested, exitCode, exitStatus);
	Q_EMIT statusChanged(text);
	launcherLog(text);
	consoleLog.close();
	Q_EMIT runEnded();
}

void GameSession::onProcessError(QProcess::ProcessError error)
{
	// Other errors (a crash, a failed write to the runner's input) end in the finished signal
	// or need nothing; only a failed start ends the run here.
	if (error != QProcess::FailedToStart)
		return;
	launcherLog(QStringLiteral("Failed to start: ") + gameProcess->errorString());
	Q_EMIT statusChanged(QStringLiteral("Failed to start"));
	consoleLog.close();
	Q_EMIT runEnded();
}
