#pragma once

class QProcess;

// A child process that leads a process group of its own, so that stopping it can end everything
// it started as well (a download, a compiler, a runner's helpers).
namespace ProcessGroup
{
	// Call before start: the child makes its group before it runs the program, so that every
	// process it starts lands in it.
	void leadOwnGroup(QProcess* process);
	// Call right after start: the group is made from this side too, so that a kill that comes
	// before the child got that far still finds it. The later of the two calls fails harmlessly.
	void confirmGroup(QProcess* process);
	// SIGKILL to the whole group. Only while Qt has not reaped the child can its identifier, and
	// so its group's, not have been reused: a child that has ended is left alone.
	void killGroup(QProcess* process);
} // namespace ProcessGroup
