#pragma once

#include <map>
#include <string>
#include <sys/types.h>

// What the kernel says about this process's threads, for tests that must know a thread has
// reached a blocking wait before they release it (no fixed sleeps).
namespace ThreadProbe
{
	// The calling thread's kernel id.
	pid_t CurrentThreadId();
	// The scheduler state letter of a thread of this process ('R' running, 'S' sleeping, ...);
	// '?' when it cannot be read.
	char State(pid_t tid);
	// Returns once the thread sleeps ('S').
	void WaitUntilSleeping(pid_t tid);
	// Thread name -> kernel id of this process's threads.
	std::map<std::string, pid_t> ThreadsByName();
} // namespace ThreadProbe
