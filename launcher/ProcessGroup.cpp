/*
 * Puts a child process at the head of its own POSIX process group and kills that group as a whole.
 */
#include "ProcessGroup.h"

#include <QProcess>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace ProcessGroup
{
	void leadOwnGroup(QProcess* process)
	{
		process->setChildProcessModifier([]() { setpgid(0, 0); });
	}

	void confirmGroup(QProcess* process)
	{
		const qint64 pid = process->processId();
		if (pid > 0)
			setpgid(static_cast<pid_t>(pid), static_cast<pid_t>(pid));
	}

	void killGroup(QProcess* process)
	{
		const qint64 pid = process->processId();
		// A negative number addresses the group; 0 would mean the launcher's own.
		if (process->state() != QProcess::NotRunning && pid > 0)
			kill(-static_cast<pid_t>(pid), SIGKILL);
	}
} // namespace ProcessGroup
