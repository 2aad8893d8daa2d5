#include "common/Assertions.h"

#include "common/CrashReport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace
{
	constexpr int kAbortExitCode = static_cast<int>(0xBAADC0DE);

	std::atomic<Assertions::Policy> s_policy{Assertions::Policy::Abort};
	std::atomic<Assertions::Observer> s_observer{nullptr};

	// Failures on several threads are handled one after the other.
	std::mutex s_handlerMutex;

	// Set while this thread runs the handler. The mutex is not recursive, so a failure inside
	// the handler itself (in the crash report, say) must not take it again.
	thread_local bool t_inHandler = false;

	void WriteToStandardError(const char* text, size_t length)
	{
		while (length > 0)
		{
			const ssize_t written = ::write(STDERR_FILENO, text, length);
			if (written < 0)
			{
				if (errno == EINTR)
					continue;
				return;
			}
			text += written;
			length -= static_cast<size_t>(written);
		}
	}

	void PrintFailure(const char* file, int line, const char* function, const char* message)
	{
		// Cut at 511 bytes rather than allocate: the heap may be what is broken.
		char text[512];
		const int length = std::snprintf(text, sizeof(text), "%s:%d: assertion failed in function %s: %s\n",
			file ? file : "", line, function ? function : "", message ? message : "");
		if (length > 0)
			WriteToStandardError(text, std::min(static_cast<size_t>(length), sizeof(text) - 1));
	}
} // namespace

void ReportAssertionFailure(const char* file, int line, const char* function, const char* message)
{
	if (t_inHandler)
	{
		// Report it and return to the outer failure, which decides what happens next.
		PrintFailure(file, line, function, message);
		return;
	}

	// Other threads keep running: there is no safe way to stop every thread of a process from
	// inside it on this platform (signals would interrupt them anywhere, holding any lock the
	// report then needs). The lock still serialises failures.
	std::lock_guard lock(s_handlerMutex);
	struct InHandler
	{
		InHandler() { t_inHandler = true; }
		~InHandler() { t_inHandler = false; }
	} inHandler;

	PrintFailure(file, line, function, message);

	if (const Assertions::Observer observer = s_observer.load())
		observer(file, line, function, message);

	switch (s_policy.load())
	{
		case Assertions::Policy::Ignore:
			break;

		case Assertions::Policy::Trap:
			std::raise(SIGTRAP);
			break;

		case Assertions::Policy::Abort:
		default:
			CrashReport::WriteReportNow();
			// No exit handlers or destructors: other threads may be in the middle of anything.
			_exit(kAbortExitCode);
	}
}

void Assertions::SetPolicy(Policy policy)
{
	s_policy.store(policy);
}

Assertions::Policy Assertions::GetPolicy()
{
	return s_policy.load();
}

void Assertions::SetObserver(Observer observer)
{
	s_observer.store(observer);
}
