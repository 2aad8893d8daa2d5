/*
 * Provokes real page faults on mapped pages and checks how PageFaultHandler treats them. A hook
 * that returns 0 has the access run again, and one that returns 1 passes the fault on to whatever
 * handled SIGSEGV before the install. Hooks record what they were given in shared statics, which
 * the tests compare with the address and instruction they used. Cases that should end the process
 * run in a death-test child, where the exit status or signal is the result.
 */
#include "common/HostMemory.h"

#include "AssertionCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
	// Must match the host page size, because mprotect works on whole pages from an aligned start.
	constexpr std::size_t GUARDED_PAGE = 4096;

	// What the hook saw last; written inside the signal handler.
	std::atomic<int> s_calls{0};
	std::atomic<void*> s_pc{nullptr};
	std::atomic<void*> s_address{nullptr};
	std::atomic<bool> s_is_write{false};
	// Must be set before the fault happens, since FixingHook compares the fault address with it.
	std::uint8_t* s_page = nullptr;       // the page the fixing hook may open up
	std::uint8_t* s_other_page = nullptr; // touched by the hook that faults itself

	void Record(void* pc, void* address, bool is_write)
	{
		s_calls.fetch_add(1);
		s_pc.store(pc);
		s_address.store(address);
		s_is_write.store(is_write);
	}

	// Opens the faulting page up when the fault is on it.
	int FixingHook(void* pc, void* address, bool is_write)
	{
		Record(pc, address, is_write);
		std::uint8_t* a = static_cast<std::uint8_t*>(address);
		if (a < s_page || a >= s_page + GUARDED_PAGE)
			return 1;
		// Access has to be opened before returning 0, or the repeated instruction would fault
		// again.
		mprotect(s_page, GUARDED_PAGE, PROT_READ | PROT_WRITE);
		return 0;
	}

	int RefusingHook(void* pc, void* address, bool is_write)
	{
		Record(pc, address, is_write);
		return 1;
	}

	int FaultingHook(void* pc, void* address, bool is_write)
	{
		Record(pc, address, is_write);
		*static_cast<volatile std::uint8_t*>(s_other_page) = 1;
		return 0;
	}

	// A store or load whose instruction address is known: the address of the access
	// instruction is returned through `pc`.
	void StoreByte(std::uint8_t* p, std::uint8_t value, void** pc)
	{
		void* label;
		// The leaq takes the address of the movb at label 1, which is the instruction that faults.
		// The early clobber on the output matters: it is written before the pointer and value are
		// read, so it must not share a register with them.
		asm volatile("leaq 1f(%%rip), %0\n\t"
					 "1: movb %2, (%1)"
					 : "=&r"(label)
					 : "r"(p), "r"(value)
					 : "memory");
		*pc = label;
	}

	std::uint8_t LoadByte(const std::uint8_t* p, void** pc)
	{
		void* label;
		std::uint8_t value;
		asm volatile("leaq 1f(%%rip), %0\n\t"
					 "1: movb (%2), %1"
					 : "=&r"(label), "=&r"(value)
					 : "r"(p)
					 : "memory");
		*pc = label;
		return value;
	}

	std::uint8_t* NewPage(int prot)
	{
		void* p = mmap(nullptr, GUARDED_PAGE, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		return (p == MAP_FAILED) ? nullptr : static_cast<std::uint8_t*>(p);
	}

	// The handler stays for the life of the process; tests in this process share one install.
	void EnsureInstalled()
	{
		static const bool installed = PageFaultHandler::Install();
		ASSERT_TRUE(installed);
	}

	struct HookScope
	{
		explicit HookScope(PageFaultHandler::Hook hook)
		{
			// The count is reset before the hook is set, so it covers only faults within this
			// scope.
			s_calls.store(0);
			PageFaultHandler::SetHook(hook);
		}
		~HookScope() { PageFaultHandler::SetHook(nullptr); }
	};

	// Makes a child process die from a fault the hook refuses, with the default action for
	// SIGSEGV in place of whatever the test program had.
	void InstallWithDefaultAction(PageFaultHandler::Hook hook)
	{
		// Has to come before Install, because the action in place at that moment is the one that
		// refused faults go to.
		signal(SIGSEGV, SIG_DFL);
		if (!PageFaultHandler::Install())
			std::_Exit(3);
		PageFaultHandler::SetHook(hook);
	}
} // namespace

TEST(PageFaultHandler, HookFixesFaultAndAccessCompletes)
{
	EnsureInstalled();
	struct Case
	{
		const char* what;
		int prot;
		bool write;
	};
	const Case cases[] = {
		{"write to read-only page", PROT_READ, true},
		{"write to inaccessible page", PROT_NONE, true},
		{"read of inaccessible page", PROT_NONE, false},
	};
	for (const Case& c : cases)
	{
		s_page = NewPage(PROT_READ | PROT_WRITE);
		ASSERT_TRUE(s_page);
		// Written while the page is still writable, so the read case can prove that the repeated
		// load returns the real byte. Offset 77 shows that the hook gets the exact address, not
		// the start of the page.
		s_page[77] = 9;
		mprotect(s_page, GUARDED_PAGE, c.prot);

		HookScope scope(&FixingHook);
		void* pc = nullptr;
		if (c.write)
		{
			StoreByte(s_page + 77, 0xA5, &pc);
			EXPECT_EQ(s_page[77], 0xA5) << c.what;
		}
		else
		{
			EXPECT_EQ(LoadByte(s_page + 77, &pc), 9) << c.what;
		}
		// One call means one fault: after the hook opened the page, the access completed without
		// another.
		EXPECT_EQ(s_calls.load(), 1) << c.what;
		EXPECT_EQ(s_pc.load(), pc) << c.what;
		EXPECT_EQ(s_address.load(), s_page + 77) << c.what;
		EXPECT_EQ(s_is_write.load(), c.write) << c.what;
		munmap(s_page, GUARDED_PAGE);
	}
}

TEST(PageFaultHandler, SecondInstallReports)
{
	EnsureInstalled();
	// Created after EnsureInstalled, so it records only the message of the repeated install, which
	// still returns true.
	kvex::test::AssertionCapture capture;
	EXPECT_TRUE(PageFaultHandler::Install());
	EXPECT_EQ(capture.messages(), std::vector<std::string>{"Page fault handler has already been installed."});

	// Still one handler, still working.
	s_page = NewPage(PROT_READ);
	ASSERT_TRUE(s_page);
	HookScope scope(&FixingHook);
	void* pc;
	StoreByte(s_page, 1, &pc);
	EXPECT_EQ(s_calls.load(), 1);
	munmap(s_page, GUARDED_PAGE);
}

TEST(PageFaultHandlerDeathTest, RefusedFaultEndsProcessWithSignal)
{
	// The child reaches _Exit(4) only if the store completes, and a normal exit does not satisfy
	// KilledBySignal.
	EXPECT_EXIT(
		{
			InstallWithDefaultAction(&RefusingHook);
			std::uint8_t* page = NewPage(PROT_READ);
			void* pc;
			StoreByte(page, 1, &pc);
			std::_Exit(4);
		},
		testing::KilledBySignal(SIGSEGV), "");
}

TEST(PageFaultHandlerDeathTest, FaultWithoutHookEndsProcessWithSignal)
{
	// A null hook must act like a refusal.
	EXPECT_EXIT(
		{
			InstallWithDefaultAction(nullptr);
			std::uint8_t* page = NewPage(PROT_NONE);
			void* pc;
			LoadByte(page, &pc);
			std::_Exit(4);
		},
		testing::KilledBySignal(SIGSEGV), "");
}

TEST(PageFaultHandlerDeathTest, FaultInsideHookIsPassedOnNotRetried)
{
	// The hook's own store hits an inaccessible page, so a second fault arises while the first is
	// being handled. The child must die from it instead of looping.
	EXPECT_EXIT(
		{
			s_other_page = NewPage(PROT_NONE);
			InstallWithDefaultAction(&FaultingHook);
			std::uint8_t* page = NewPage(PROT_READ);
			void* pc;
			StoreByte(page, 1, &pc);
			std::_Exit(4);
		},
		testing::KilledBySignal(SIGSEGV), "");
}

TEST(PageFaultHandlerDeathTest, IgnoredSignalStillEndsAFault)
{
	// Does its own setup because InstallWithDefaultAction would replace SIG_IGN. Simply returning
	// for an ignored signal would repeat the faulting store forever.
	EXPECT_EXIT(
		{
			signal(SIGSEGV, SIG_IGN);
			PageFaultHandler::Install();
			PageFaultHandler::SetHook(&RefusingHook);
			std::uint8_t* page = NewPage(PROT_READ);
			void* pc;
			StoreByte(page, 1, &pc);
			std::_Exit(4);
		},
		testing::KilledBySignal(SIGSEGV), "");
}

namespace
{
	// Uses only write and _exit, which may be called inside a signal handler. Code 42 requires the
	// original fault address to have been passed along; anything else gives 5.
	void PreviousHandler(int sig, siginfo_t* info, void*)
	{
		static const char text[] = "previous handler saw the fault\n";
		if (sig == SIGSEGV && info->si_addr == s_page)
		{
			ssize_t written = write(STDERR_FILENO, text, sizeof(text) - 1);
			(void)written;
			_exit(42);
		}
		_exit(5);
	}
} // namespace

TEST(PageFaultHandlerDeathTest, RefusedFaultGoesToPreviousHandler)
{
	EXPECT_EXIT(
		{
			struct sigaction previous = {};
			previous.sa_sigaction = &PreviousHandler;
			previous.sa_flags = SA_SIGINFO;
			sigemptyset(&previous.sa_mask);
			sigaction(SIGSEGV, &previous, nullptr);

			PageFaultHandler::Install();
			PageFaultHandler::SetHook(&RefusingHook);
			s_page = NewPage(PROT_READ);
			void* pc;
			StoreByte(s_page, 1, &pc);
			std::_Exit(4);
		},
		testing::ExitedWithCode(42), "previous handler saw the fault");
}

TEST(PageFaultHandlerDeathTest, SentSignalIsNotGivenToHook)
{
	// A signal sent with kill comes from no memory access, so the hook must not see it and the
	// default action must end the child. Should the child survive, its exit code tells whether the
	// hook ran (5) or not (4).
	EXPECT_EXIT(
		{
			InstallWithDefaultAction(&FixingHook);
			kill(getpid(), SIGSEGV);
			std::_Exit(s_calls.load() == 0 ? 4 : 5);
		},
		testing::KilledBySignal(SIGSEGV), "");
}
