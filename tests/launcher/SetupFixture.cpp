#include "SetupFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace kvex::test
{
	namespace
	{
		// The steps are sourced, not started as a program, so they share the arguments, the canned
		// variable and waitfor, and an exit in them sets the interpreter's own exit code. The
		// arguments are saved before "shift 3" drops "-u", the script path and the subcommand.
		const char kInterpreter[] = "#!/bin/sh\n"
									"# Stand-in interpreter for the setup tests.\n"
									"canned=\"$(dirname \"$0\")/../canned\"\n"
									"printf '%s\\0' \"$@\" > \"$canned/$3.args\"\n"
									"sub=\"$3\"\n"
									"shift 3\n"
									"waitfor() { while [ ! -e \"$canned/$1\" ]; do sleep 0.02; done; }\n"
									"if [ -f \"$canned/$sub.sh\" ]; then . \"$canned/$sub.sh\"; fi\n"
									"exit 0\n";
	} // namespace

	SetupFixture::SetupFixture(bool withGame)
		: m_project(withGame, withGame)
	{
		QDir root(m_project.root());
		EXPECT_TRUE(root.mkpath(QStringLiteral("tools")));
		EXPECT_TRUE(root.mkpath(QStringLiteral("python")));
		EXPECT_TRUE(root.mkpath(QStringLiteral("canned")));
		LauncherFixture::writeBytes(scriptPath(), "# never run: the stand-in interpreter answers instead\n");
		LauncherFixture::writeBytes(interpreterPath(), kInterpreter);
		QFile::setPermissions(interpreterPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
	}

	QString SetupFixture::interpreterPath() const
	{
		return m_project.path(QStringLiteral("python/python.exe"));
	}

	QString SetupFixture::scriptPath() const
	{
		return m_project.path(QStringLiteral("tools/setup_game.py"));
	}

	QString SetupFixture::cannedPath(const QString& name) const
	{
		return m_project.path(QStringLiteral("canned/") + name);
	}

	void SetupFixture::setSteps(const QString& subcommand, const QString& shell)
	{
		LauncherFixture::writeBytes(cannedPath(subcommand + QStringLiteral(".sh")), shell.toUtf8() + '\n');
	}

	void SetupFixture::setAnswer(const QString& subcommand, const QByteArray& output, int exitCode)
	{
		LauncherFixture::writeBytes(cannedPath(subcommand + QStringLiteral(".out")), output);
		// The output goes through a file, so the shell never interprets its bytes.
		setSteps(subcommand, QStringLiteral("cat \"$canned/%1.out\"\nexit %2").arg(subcommand).arg(exitCode));
	}

	QStringList SetupFixture::lastArguments(const QString& subcommand) const
	{
		const QString file = cannedPath(subcommand + QStringLiteral(".args"));
		if (!QFileInfo::exists(file))
			return {};
		QByteArray bytes = LauncherFixture::readBytes(file);
		// Every argument is saved with a NUL after it; without the chop, split() would add an
		// empty argument at the end.
		bytes.chop(1);
		QStringList arguments;
		for (const QByteArray& argument : bytes.split('\0'))
			arguments.append(QString::fromUtf8(argument));
		return arguments;
	}

	void SetupFixture::release(const QString& name) const
	{
		LauncherFixture::writeBytes(cannedPath(name), {});
	}

	void SetupFixture::removeInterpreter() const
	{
		EXPECT_TRUE(QFile::remove(interpreterPath()));
	}

	bool processEnded(qint64 pid)
	{
		QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
		if (!stat.open(QIODevice::ReadOnly))
			return true;
		// "pid (name) state ...": the name may hold spaces and parentheses, the state follows the last ')'.
		const QByteArray line = stat.readAll();
		const qsizetype close = line.lastIndexOf(')');
		// A negative close means nothing usable was read, as when the process went away after the
		// open; otherwise close + 2 skips ") " to the state letter.
		return close < 0 || line.mid(close + 2, 1) == "Z";
	}
} // namespace kvex::test
