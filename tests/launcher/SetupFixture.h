#pragma once

#include "LauncherFixture.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kvex::test
{
	// A project root for the setup page: the root marker, tools/setup_game.py, and a stand-in
	// interpreter at python/python.exe. The stand-in records its whole argument list, skips "-u"
	// and the script path, and runs the shell steps the test set for the subcommand (by default
	// none: it exits with code 0 and prints nothing). Steps see the subcommand's own arguments
	// in "$@", the canned folder in $canned, and can call `waitfor NAME`, which returns once
	// release(NAME) was called.
	class SetupFixture
	{
	public:
		// withGame also puts the runner and the game's executable in place.
		explicit SetupFixture(bool withGame = false);

		QString root() const { return m_project.root(); }
		const LauncherFixture& project() const { return m_project; }
		QString interpreterPath() const;
		QString scriptPath() const;
		// A file in the folder where steps keep their files.
		QString cannedPath(const QString& name) const;

		void setSteps(const QString& subcommand, const QString& shell);
		// The subcommand prints output exactly and exits with exitCode.
		void setAnswer(const QString& subcommand, const QByteArray& output, int exitCode = 0);
		// The whole argument list of the subcommand's last run; empty when it never ran.
		QStringList lastArguments(const QString& subcommand) const;
		void release(const QString& name) const;
		// The interpreter vanishes: the root then has no python/python.exe.
		void removeInterpreter() const;

	private:
		LauncherFixture m_project;
	};

	// Whether a process has ended: it is gone, or it is a zombie that nothing needs to wait for
	// any more.
	bool processEnded(qint64 pid);
} // namespace kvex::test
