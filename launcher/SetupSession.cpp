#include "SetupSession.h"

#include "ProcessGroup.h"
#include "ProjectPaths.h"
#include "SetupProtocol.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

SetupSession::SetupSession(const QString& root, QObject* parent)
	: QObject(parent)
	, m_root(root)
	, m_process(new QProcess(this))
{
	prepare(m_process);
	connect(m_process, &QProcess::readyReadStandardOutput, this, &SetupSession::readOutput);
	connect(m_process, &QProcess::finished, this, &SetupSession::onFinished);
	connect(m_process, &QProcess::errorOccurred, this, &SetupSession::onError);
}

SetupSession::~SetupSession()
{
	// No answer may reach us from a process being torn down, and nothing the script started may
	// be left running without the launcher.
	const QList<QProcess*> processes = findChildren<QProcess*>(Qt::FindDirectChildrenOnly);
	for (QProcess* process : processes)
	{
		process->disconnect(this);
		if (process->state() == QProcess::NotRunning)
			continue;
		ProcessGroup::killGroup(process);
		process->waitForFinished(KillWaitMs);
	}
}

QString SetupSession::pythonPath() const
{
	const QString bundled = QDir(m_root).filePath(QStringLiteral("python/python.exe"));
	if (LauncherPaths::isRegularFile(bundled))
		return bundled;
	// Debian and most Linux systems name the interpreter python3 and have no bare python unless
	// a package adds it.
	for (const QString& name : {QStringLiteral("python3"), QStringLiteral("python")})
	{
		const QString found = QStandardPaths::findExecutable(name);
		if (!found.isEmpty())
			return found;
	}
	return QStringLiteral("python3");
}

QString SetupSession::startFailure(const QProcess* process, const QString& prefix)
{
	// The search found nothing and a bare name was tried: say where setup looked, rather than
	// what the system answered for that name.
	if (QFileInfo(process->program()).isRelative())
	{
		return QStringLiteral("No Python 3 was found: there is no python/python.exe in the project folder, and neither "
							  "python3 nor python is on the PATH. Install Python 3 (on Debian: apt install python3), "
							  "then start the launcher again.");
	}
	return prefix + process->errorString();
}

QStringList SetupSession::scriptArguments(const QStringList& arguments) const
{
	return QStringList{QStringLiteral("-u"), QDir(m_root).filePath(QLatin1String(LauncherPaths::kSetupScript))} +
		   arguments;
}

void SetupSession::prepare(QProcess* process) const
{
	process->setProcessChannelMode(QProcess::MergedChannels);
	process->setWorkingDirectory(m_root);
	ProcessGroup::leadOwnGroup(process);
}

void SetupSession::launch(QProcess* process, const QStringList& arguments)
{
	// An argument list, never a command line: a disc path reaches the script as it is written.
	process->start(pythonPath(), scriptArguments(arguments), QIODevice::ReadWrite);
	ProcessGroup::confirmGroup(process);
}

void SetupSession::runHelper(const QStringList& arguments, HelperResult result)
{
	auto* helper = new QProcess(this);
	prepare(helper);
	connect(helper, &QProcess::finished, this, [helper, result](int exitCode, QProcess::ExitStatus) {
		const QString output = QString::fromUtf8(helper->readAll()).trimmed();
		helper->deleteLater();
		result(exitCode, output);
	});
	connect(helper, &QProcess::errorOccurred, this, [helper, result](QProcess::ProcessError error) {
		// Other errors are followed by the finished signal.
		if (error != QProcess::FailedToStart)
			return;
		helper->deleteLater();
		result(1, QStringLiteral("@error ") + startFailure(helper, QStringLiteral("Setup's Python wasn't found: ")));
	});
	launch(helper, arguments);
}

void SetupSession::checkMachine()
{
	Q_EMIT machineStatusChanged(QStringLiteral("Checking..."));
	runHelper({QStringLiteral("doctor")}, [this](int, const QString& output) {
		const SetupProtocol::MachineCheck check = SetupProtocol::readMachineCheck(output);
		m_toolsText = check.tools;
		m_folderProblem = check.folderProblem;
		Q_EMIT machineStatusChanged(check.shown());
		Q_EMIT controlsChanged();
	});
}

void SetupSession::setDisc(const QString& path)
{
	m_discPath = QDir::toNativeSeparators(path);
	m_discOk = false;
	// A cleared path starts no check, but an answer still under way for the old path must not
	// accept a disc that is no longer chosen.
	const quint32 generation = ++m_checkGeneration;
	Q_EMIT discStatusChanged(path.isEmpty() ? QString() : QStringLiteral("Checking the disc..."));
	Q_EMIT controlsChanged();
	if (path.isEmpty())
		return;

	runHelper({QStringLiteral("check-disc"), path}, [this, generation](int exitCode, const QString& output) {
		if (generation != m_checkGeneration)
			return;
		m_discOk = exitCode == 0;
		Q_EMIT discStatusChanged(
			m_discOk ? QStringLiteral("Ostravelle (USA) recognized.") : SetupProtocol::discMessage(output));
		Q_EMIT controlsChanged();
	});
}

void SetupSession::start(const QString& disc)
{
	if (isRunning())
		return;
	m_stopRequested = false;
	m_lastError.clear();
	Q_EMIT runStarted();
	Q_EMIT statusChanged(QStringLiteral("Starting..."));
	Q_EMIT progressChanged(0);
	launch(m_process, {QStringLiteral("run"), QStringLiteral("--iso"), disc});
	Q_EMIT controlsChanged();
}

void SetupSession::cancel()
{
	if (!isRunning())
		return;
	m_stopRequested = true;
	Q_EMIT statusChanged(QStringLiteral("Stopping..."));
	ProcessGroup::killGroup(m_process);
}

void SetupSession::handleLine(const QString& line)
{
	using Kind = SetupProtocol::RunLine::Kind;
	const SetupProtocol::RunLine read = SetupProtocol::readRunLine(line);
	switch (read.kind)
	{
		case Kind::Step:
			Q_EMIT statusChanged(read.text);
			Q_EMIT progressChanged(0);
			break;
		case Kind::Progress:
			Q_EMIT progressChanged(read.value);
			break;
		case Kind::Error:
			m_lastError = read.text;
			break;
		case Kind::Log:
			Q_EMIT logLine(read.text);
			break;
		case Kind::Ignored:
			break;
	}
}

void SetupSession::readOutput()
{
	while (m_process->canReadLine())
		handleLine(QString::fromUtf8(m_process->readLine()).trimmed());
}

void SetupSession::onFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
	readOutput();
	// The last line counts even without its line feed: it may be the error that explains the end.
	const QByteArray rest = m_process->readAll();
	if (!rest.isEmpty())
		handleLine(QString::fromUtf8(rest).trimmed());

	// A stop wins over whatever the killed script reported.
	if (m_stopRequested)
	{
		Q_EMIT statusChanged(QStringLiteral("Setup stopped. Press the button to continue where it left off."));
		Q_EMIT runEnded(RunEnd::Stopped);
	}
	else if (exitStatus == QProcess::CrashExit || exitCode != 0)
	{
		showError(m_lastError.isEmpty() ? QStringLiteral("Setup stopped unexpectedly (code %1).").arg(exitCode)
										: m_lastError);
	}
	else
	{
		Q_EMIT statusChanged(QStringLiteral("Setup finished."));
		Q_EMIT runEnded(RunEnd::Finished);
		Q_EMIT setupFinished();
	}
	Q_EMIT controlsChanged();
}

void SetupSession::onError(QProcess::ProcessError error)
{
	// A crash or a failed write ends through the finished signal.
	if (error != QProcess::FailedToStart)
		return;
	showError(QStringLiteral("Setup couldn't start: ") + startFailure(m_process, QString()));
	Q_EMIT controlsChanged();
}

void SetupSession::showError(const QString& message)
{
	Q_EMIT statusChanged(QStringLiteral("Setup didn't finish:\n") + message);
	Q_EMIT runEnded(RunEnd::Failed);
}
