#include "common/HostMemory.h"

#include "common/Assertions.h"
#include "common/Error.h"
#include "common/Threading.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

// Everything here may run inside the signal handler: no allocation, no library locks, no
// thread-local storage (which a shared library may allocate lazily).
namespace
{
	std::atomic<PageFaultHandler::Hook> s_hook{nullptr};

	// Recursive spin lock keyed by kernel thread id: a second faulting thread waits for the
	// first fault to be handled, while a fault inside the hook on the same thread gets through
	// to find the in-handler flag set.
	std::atomic<pid_t> s_lock_owner{0};
	int s_lock_depth = 0;

	// Guarded by the lock.
	bool s_installed = false;
	bool s_in_handler = false;
	struct sigaction s_previous_segv;
	struct sigaction s_previous_bus;

	void Lock()
	{
		const pid_t self = gettid();
		if (s_lock_owner.load(std::memory_order_acquire) == self)
		{
			s_lock_depth++;
			return;
		}

		pid_t expected = 0;
		while (!s_lock_owner.compare_exchange_weak(expected, self, std::memory_order_acquire))
		{
			expected = 0;
			Threading::PauseOnce();
		}
		s_lock_depth = 1;
	}

	void Unlock()
	{
		if (--s_lock_depth == 0)
			s_lock_owner.store(0, std::memory_order_release);
	}

	// Hands an unhandled fault to whoever had the signal before us. With nobody there, the
	// default action is restored and the fault, which happens again as soon as we return, ends
	// the process with the signal; ignoring a fault would retry it forever, so that counts as
	// the default too.
	void PassOn(int sig, siginfo_t* info, void* context)
	{
		const bool is_fault = info->si_code > 0;
		const struct sigaction& previous = (sig == SIGBUS) ? s_previous_bus : s_previous_segv;
		if (previous.sa_flags & SA_SIGINFO)
		{
			if (previous.sa_sigaction)
			{
				previous.sa_sigaction(sig, info, context);
				return;
			}
		}
		else if (previous.sa_handler == SIG_IGN)
		{
			if (!is_fault)
				return;
		}
		else if (previous.sa_handler != SIG_DFL)
		{
			previous.sa_handler(sig);
			return;
		}

		struct sigaction default_action = {};
		default_action.sa_handler = SIG_DFL;
		sigemptyset(&default_action.sa_mask);
		sigaction(sig, &default_action, nullptr);

		// A signal sent by someone rather than raised by an instruction does not come back.
		if (!is_fault)
			raise(sig);
	}

	void HandleSignal(int sig, siginfo_t* info, void* context)
	{
		int result = 1;

		// Only faults of an instruction; the same signal sent with kill() is passed on.
		if (info->si_code > 0)
		{
			Lock();
			const PageFaultHandler::Hook hook = s_hook.load();
			if (!s_in_handler && hook)
			{
				const mcontext_t& mc = static_cast<ucontext_t*>(context)->uc_mcontext;
				void* const pc = reinterpret_cast<void*>(mc.gregs[REG_RIP]);
				// Bit 1 of the page-fault error code is set for writes.
				const bool is_write = (mc.gregs[REG_ERR] & 2) != 0;

				s_in_handler = true;
				result = hook(pc, info->si_addr, is_write);
				s_in_handler = false;
			}
			Unlock();
		}

		if (result != 0)
			PassOn(sig, info, context);
	}
} // namespace

void PageFaultHandler::SetHook(Hook hook)
{
	s_hook.store(hook);
}

bool PageFaultHandler::Install(Error* error)
{
	Lock();
	if (s_installed)
	{
		Unlock();
		// Installing again would make the handler its own predecessor and pass faults on to
		// itself forever: the one installed stays.
		KVEX_FAIL_MSG("Page fault handler has already been installed.");
		return true;
	}

	// Give this thread an alternate signal stack unless it has one, so that a fault from an
	// overflowing stack can still be reported. It lives as long as the handler: for good.
	stack_t current;
	if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE))
	{
		constexpr std::size_t ALT_STACK_SIZE = 64 * 1024;
		void* stack = mmap(nullptr, ALT_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (stack != MAP_FAILED)
		{
			stack_t alt = {};
			alt.ss_sp = stack;
			alt.ss_size = ALT_STACK_SIZE;
			if (sigaltstack(&alt, nullptr) != 0)
				munmap(stack, ALT_STACK_SIZE);
		}
	}

	// SA_NODEFER: a fault inside the hook must reach the handler again (and be passed on);
	// with the signal blocked the kernel would kill the process without asking anyone.
	struct sigaction action = {};
	action.sa_sigaction = &HandleSignal;
	action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
	sigemptyset(&action.sa_mask);

	if (sigaction(SIGSEGV, &action, &s_previous_segv) != 0)
	{
		Error::StoreErrnoWithPrefix(error, "sigaction() failed: ", errno);
		Unlock();
		return false;
	}
	if (sigaction(SIGBUS, &action, &s_previous_bus) != 0)
	{
		Error::StoreErrnoWithPrefix(error, "sigaction() failed: ", errno);
		sigaction(SIGSEGV, &s_previous_segv, nullptr);
		Unlock();
		return false;
	}

	s_installed = true;
	Unlock();
	return true;
}
