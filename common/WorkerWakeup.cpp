/*
 * Lets a worker thread sleep until work is signalled, and lets another thread wait until the
 * worker has run out of it. Both sides meet in the atomic m_state: non-negative values hold the
 * work bits and the waiter bit of a running worker, negative ones mean idle or shut down. Signals
 * only add to the state, while the worker takes all pending work bits at once, so work must be
 * queued before SignalWork and the worker must drain its queue after each wakeup. The semaphores
 * are for blocking once spinning, where used, has not been enough.
 */
#include "common/WorkerWakeup.h"

#include "common/Logging.h"
#include "common/Threading.h"
#include "common/Timer.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace
{
	// Nanoseconds of one spin block; 0 until calibrated. Two threads calibrating at once both
	// store a valid value.
	std::atomic<std::uint32_t> s_spin_block_ns{0};
	// Not atomic: set during static initialization, and a later InitSpinBudget must not run while
	// other threads wait.
	std::uint32_t s_spin_budget_ns = 0;

	struct SpinBudgetInitializer
	{
		SpinBudgetInitializer() { Threading::InitSpinBudget(); }
	} s_spin_budget_initializer;

	void SpinBlock()
	{
		for (int i = 0; i < 8; i++)
			Threading::PauseOnce();
	}
} // namespace

// Null gives the default, while text without a leading number reads as 0. "50" gives 50000 ns;
// "4294967" is the last value multiplied, and "4294968" already saturates.
std::uint32_t Threading::SpinBudgetFromText(const char* text)
{
	constexpr std::uint32_t DEFAULT_BUDGET_NS = 50000;
	if (!text)
		return DEFAULT_BUDGET_NS;

	// atoi's reading without its undefined overflow; the product must fit 32 bits, so the
	// microseconds saturate instead of wrapping to a short or enormous budget.
	const long long microseconds = std::strtoll(text, nullptr, 10);
	constexpr long long MAX_MICROSECONDS = std::numeric_limits<std::uint32_t>::max() / 1000;
	if (microseconds <= 0)
		return 0;
	if (microseconds > MAX_MICROSECONDS)
		return std::numeric_limits<std::uint32_t>::max();
	return static_cast<std::uint32_t>(microseconds * 1000);
}

void Threading::InitSpinBudget()
{
	s_spin_budget_ns = SpinBudgetFromText(std::getenv("WAIT_SPIN_MICROSECONDS"));
}

std::uint32_t Threading::GetSpinBudget()
{
	return s_spin_budget_ns;
}

void Threading::CalibratePause()
{
	const std::uint64_t frequency = SystemInfo::CounterFrequency();

	// Busy for 10 ms first, so that the processor has left its idle clock.
	const std::uint64_t warm_start = SystemInfo::CounterNow();
	while (SystemInfo::CounterNow() - warm_start < frequency / 100)
	{
	}

	// The lowest of five runs is kept, as preemption or interrupts can only make a run longer.
	std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
	for (int run = 0; run < 5; run++)
	{
		std::uint64_t blocks = 64;
		std::uint64_t elapsed;
		for (;;)
		{
			const std::uint64_t start = SystemInfo::CounterNow();
			for (std::uint64_t i = 0; i < blocks; i++)
				SpinBlock();
			elapsed = SystemInfo::CounterNow() - start;
			// Doubling the blocks until the run exceeds 100 ticks keeps the cost and granularity
			// of the clock reading small against what is measured.
			if (elapsed > 100)
				break;
			blocks *= 2;
		}

		// The added 1 makes up for the division rounding down and keeps the result from being 0,
		// which would mean uncalibrated: 6400 ns over 64 blocks gives 101.
		const std::uint64_t ns = elapsed * 1000000000ull / frequency / blocks + 1;
		best = std::min<std::uint64_t>(best, ns);
	}

	s_spin_block_ns.store(best);
	Logging::VerbosePrintf("MultiPause time: %uns", best);
}

std::uint32_t Threading::SpinBriefly()
{
	std::uint32_t block_ns = s_spin_block_ns.load(std::memory_order_relaxed);
	// The first call pays for the calibration, more than 10 ms; calling CalibratePause beforehand
	// avoids that delay in a wait.
	if (block_ns == 0)
	{
		CalibratePause();
		block_ns = s_spin_block_ns.load(std::memory_order_relaxed);
	}

	// The sum is the calibrated estimate, not a clock reading: no time query per block.
	std::uint32_t spent = 0;
	do
	{
		SpinBlock();
		spent += block_ns;
	} while (spent < 500);
	return spent;
}

void Threading::WorkerWakeup::SignalWork()
{
	// From -2 the add gives 0, which the spinning worker notices without a release.
	if (m_state.fetch_add(2) == STATE_SLEEPING)
		m_worker_sem.Release();
}

bool Threading::WorkerWakeup::TryTakeWork()
{
	std::int32_t old_state = m_state.load();
	bool had_work;
	for (;;)
	{
		had_work = (old_state & WORK_MASK) != 0;
		// With work pending the waiter bit stays, since the worker is not idle yet. Without work
		// the bit is cleared here and answered by the release below.
		const std::int32_t new_state = had_work ? (old_state & WAITER_BIT) : 0;
		if (m_state.compare_exchange_weak(old_state, new_state))
			break;
	}

	if (!had_work && (old_state & INT32_MAX) == WAITER_BIT)
		m_idle_sem.Release();

	return had_work;
}

void Threading::WorkerWakeup::AwaitWork()
{
	std::int32_t old_state = m_state.load();
	bool had_work;
	for (;;)
	{
		had_work = (old_state & WORK_MASK) != 0;
		const std::int32_t new_state = had_work ? (old_state & WAITER_BIT) : STATE_SLEEPING;
		if (m_state.compare_exchange_weak(old_state, new_state))
			break;
	}
	if (had_work)
		return;

	// Must come before blocking, or the idle waiter would sleep on while the worker does.
	if (old_state & WAITER_BIT)
		m_idle_sem.Release();

	m_worker_sem.Acquire();
	// Signals that arrived since the wakeup are folded into this one. The waiter bit is kept
	// because AwaitIdle may have set it meanwhile.
	m_state.fetch_and(WAITER_BIT);
}

void Threading::WorkerWakeup::AwaitWorkSpinning()
{
	std::int32_t old_state = m_state.load();
	for (;;)
	{
		if (old_state >= 0 && (old_state & WORK_MASK) != 0)
		{
			m_state.fetch_and(WAITER_BIT);
			return;
		}
		if (m_state.compare_exchange_weak(old_state, STATE_SPINNING))
			break;
	}
	if (old_state & WAITER_BIT)
		m_idle_sem.Release();

	// Summed in 64 bits: the largest budget must still end the spin.
	const std::uint64_t budget = s_spin_budget_ns;
	std::uint64_t spent = 0;
	do
	{
		const std::uint32_t t = SpinBriefly();
		// A signal during the spin lifts the state to 0 or more without a semaphore release, so
		// returning without Acquire keeps the semaphore balanced.
		if (m_state.load() >= 0)
		{
			m_state.fetch_and(WAITER_BIT);
			return;
		}
		spent += t;
	} while (spent <= budget);

	std::int32_t state = m_state.load();
	for (;;)
	{
		if (state >= 0)
		{
			m_state.fetch_and(WAITER_BIT);
			return;
		}
		// A plain store could erase a signal that came after the last check; the exchange then
		// fails, reloads the state and the worker returns to handle it.
		if (m_state.compare_exchange_weak(state, STATE_SLEEPING))
			break;
	}

	m_worker_sem.Acquire();
	m_state.fetch_and(WAITER_BIT);
}

bool Threading::WorkerWakeup::SleepUntilIdle()
{
	m_idle_sem.Acquire();
	// True says that the worker went idle, not that it still is: new work may have been signalled
	// before this load. Only a shut-down state lies below STATE_SPINNING.
	return m_state.load() >= STATE_SPINNING;
}

bool Threading::WorkerWakeup::AwaitIdle()
{
	std::int32_t state = m_state.load();
	while (state >= 0)
	{
		// The bit can only be set while the state is still non-negative; if the worker goes idle
		// first, the exchange fails and the loop ends without sleeping.
		if (m_state.compare_exchange_weak(state, state | WAITER_BIT))
			return SleepUntilIdle();
	}
	return IsIdleAndAlive(state);
}

bool Threading::WorkerWakeup::AwaitIdleSpinning()
{
	std::int32_t state = m_state.load();
	if (state < 0)
		return IsIdleAndAlive(state);

	const std::uint64_t budget = s_spin_budget_ns;
	std::uint64_t spent = 0;
	while (spent <= budget)
	{
		spent += SpinBriefly();
		state = m_state.load();
		if (state < 0)
			return IsIdleAndAlive(state);
	}

	for (;;)
	{
		if (state < 0)
			return IsIdleAndAlive(state);
		if (m_state.compare_exchange_weak(state, state | WAITER_BIT))
			return SleepUntilIdle();
		SpinBriefly();
	}
}

void Threading::WorkerWakeup::Shutdown()
{
	// The dead state is stored before the release, so the woken waiter reads it in SleepUntilIdle
	// and returns false.
	if (m_state.exchange(STATE_DEAD) & WAITER_BIT)
		m_idle_sem.Release();
}

void Threading::WorkerWakeup::Clear()
{
	// Resets the state alone; the semaphores keep their counts, so no thread should be blocked on
	// them at this point.
	m_state.exchange(0);
}
