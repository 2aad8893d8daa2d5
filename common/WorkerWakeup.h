#pragma once

#include "common/Semaphore.h"

#include <atomic>
#include <cstdint>

namespace Threading
{
	// Wake-up protocol between one worker thread, the threads that hand it work, and one thread at
	// a time that waits for it to become idle. It only records that work is pending; the work
	// itself lives in the owner's queue. Signalling a running or spinning worker costs one atomic
	// add; the kernel is entered only around real sleeps.
	//
	// State word: 0 or more while the worker runs (bits 0-29 non-zero: work pending; bit 30: a
	// thread waits for idle), -1 worker asleep, -2 worker spinning before it sleeps, anything
	// below -2 worker shut down.
	class WorkerWakeup
	{
	public:
		// Producer: marks work pending and wakes the worker when it sleeps.
		void SignalWork();

		// Worker: takes pending work without blocking; true when there was some. Finding none
		// wakes a thread waiting for idle.
		bool TryTakeWork();

		// Worker: returns when work is pending, sleeping until it is.
		void AwaitWork();
		// Worker: as AwaitWork, spinning up to the spin budget before it sleeps.
		void AwaitWorkSpinning();

		// Waiter: returns once the worker is idle; true when it is idle and alive, false when it
		// has shut down.
		bool AwaitIdle();
		// Waiter: as AwaitIdle, spinning up to the spin budget before it sleeps.
		bool AwaitIdleSpinning();

		// Worker, when it leaves its loop: marks it shut down and releases a waiting thread.
		void Shutdown();

		// Owner, before a new worker starts.
		void Clear();

	private:
		friend struct ::SemaphoreTestAccess;

		static constexpr std::int32_t STATE_SLEEPING = -1;
		static constexpr std::int32_t STATE_SPINNING = -2;
		static constexpr std::int32_t STATE_DEAD = INT32_MIN;
		static constexpr std::int32_t WAITER_BIT = 0x40000000;
		static constexpr std::int32_t WORK_MASK = 0x3FFFFFFF;

		static bool IsIdleAndAlive(std::int32_t state) { return state == STATE_SLEEPING || state == STATE_SPINNING; }

		bool SleepUntilIdle();

		OsSemaphore m_worker_sem;
		OsSemaphore m_idle_sem;
		std::atomic<std::int32_t> m_state{0};
	};

	// Spins for about 500 ns and returns the calibrated nanoseconds spent. The first call in the
	// process calibrates the pause instruction, which busy-waits for about 10 ms.
	std::uint32_t SpinBriefly();

	// Measures the time of one spin block (eight pause instructions).
	void CalibratePause();

	// Reads the spin budget of the spinning waits from WAIT_SPIN_MICROSECONDS; runs at start-up.
	void InitSpinBudget();

	// The budget in nanoseconds for a value of WAIT_SPIN_MICROSECONDS (null: unset). Numbers are
	// read like atoi; negative ones give 0 and ones too large for 32-bit nanoseconds the largest.
	std::uint32_t SpinBudgetFromText(const char* text);

	// The process's spin budget in nanoseconds.
	std::uint32_t GetSpinBudget();
} // namespace Threading
