#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <pthread.h>
#include <string_view>
#include <sys/types.h>

namespace Threading
{
	// A thread that runs one callable. The owner joins it; destroying a started thread without
	// joining is a programming error (reported, then the thread is detached).
	class Thread
	{
	public:
		Thread();
		~Thread();

		Thread(const Thread&) = delete;
		Thread& operator=(const Thread&) = delete;

		// Starts the callable on a new thread; false when the system could not create it.
		bool Start(std::function<void()> func);

		// For the threads started from now on; 0 is the system default.
		void SetStackSize(std::uint32_t bytes) { m_stack_size = bytes; }

		// Waits until the thread has ended. The object may be started again afterwards.
		void Join();

	private:
		static void* EntryTrampoline(void* arg);

		pthread_t m_thread{};
		bool m_started = false;
		std::uint32_t m_stack_size = 0; // 0: the system default
	};

	// A reference to a running thread, for reading its CPU time and pinning it to processors.
	// It stays safe to use after the thread has ended: the queries then fail (0 or false).
	class ThreadRef
	{
	public:
		ThreadRef() = default;
		ThreadRef(const ThreadRef& other) = default;
		ThreadRef(ThreadRef&& other) noexcept;
		ThreadRef& operator=(const ThreadRef& other) = default;
		ThreadRef& operator=(ThreadRef&& other) noexcept;

		// Empty when the calling thread's CPU clock cannot be obtained.
		static ThreadRef ForCallingThread();

		// Moves the reference out of `other`, leaving it empty.
		static ThreadRef TakeFrom(ThreadRef& other);
		ThreadRef& Reset(ThreadRef&& other);

		bool IsEmpty() const { return m_tid == 0; }

		// CPU time the thread has used, in ticks of CycleCounterFrequency(); 0 when empty or
		// when the thread has ended.
		std::uint64_t CpuTimeTicks() const;

		// Restricts the thread to the processors whose bits are set; 0 allows every processor the
		// process was started on.
		bool SetAffinity(std::uint64_t processor_mask) const;
		// Restricts the thread to one processor by its system number, with no 64-processor limit.
		bool PinToProcessor(std::uint32_t processor) const;

	private:
		pid_t m_tid = 0;
		clockid_t m_cpu_clock = 0;
	};

	// Names the calling thread for debuggers and tools. Names longer than the system's 15 bytes
	// are cut (at a character boundary), not refused.
	void NameCurrentThread(std::string_view name);

	// One spin-wait hint.
	inline void PauseOnce()
	{
		__builtin_ia32_pause();
	}

	// Ticks per second of ThreadRef::CpuTimeTicks (thread CPU clocks count nanoseconds).
	std::uint64_t CycleCounterFrequency();
} // namespace Threading
