/*
 * Exercises Threading::CountingSemaphore and Threading::WorkerWakeup through their public calls
 * and through the state word and semaphore counts behind them. Non-blocking steps run on one
 * thread from a state written in directly. Blocking steps use real threads, and the test polls the
 * state word until the other side has reached a known point before it makes the next move. Cases
 * that need a particular spin budget run in a child process, because the budget is fixed at
 * start-up.
 */
#include "common/Semaphore.h"
#include "common/Threading.h"
#include "common/WorkerWakeup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <sched.h>
#include <vector>

// Reaches the state word and the semaphores' counts, so that each step of the wake-up protocol
// can be checked exactly.
struct SemaphoreTestAccess
{
	static int Count(Threading::OsSemaphore& s)
	{
		// Starts at -1 so that a failed sem_getvalue can't pass for a count of 0.
		int value = -1;
		sem_getvalue(&s.m_sem, &value);
		return value;
	}
	static std::atomic<std::int32_t>& State(Threading::WorkerWakeup& w) { return w.m_state; }
	static int WorkerReleases(Threading::WorkerWakeup& w) { return Count(w.m_worker_sem); }
	static int IdleReleases(Threading::WorkerWakeup& w) { return Count(w.m_idle_sem); }
	// The count kept outside the kernel: 1 after a Post nobody has taken, -1 while one thread is
	// blocked in Wait.
	static std::int32_t Count(Threading::CountingSemaphore& s) { return s.m_count.load(); }
	static int KernelCount(Threading::CountingSemaphore& s) { return Count(s.m_sem); }
};

namespace
{
	using Access = SemaphoreTestAccess;
	using Threading::WorkerWakeup;

	// A signal adds 2 to the state word, so work pending for a running worker is an even number
	// and 0 means none. SLEEPING + 2 gives 1 and needs a release of the worker's semaphore;
	// SPINNING + 2 gives 0, which the spinning worker sees by itself.
	constexpr std::int32_t SLEEPING = -1;
	constexpr std::int32_t SPINNING = -2;
	// Stays far below zero after a signal (DEAD + 2), so it can't be mistaken for pending work.
	constexpr std::int32_t DEAD = INT32_MIN;
	// A bit above the pending count: WAITER + 2 is one signal outstanding with a thread blocked in
	// an idle wait.
	constexpr std::int32_t WAITER = 0x40000000;

	// Needs a state that holds until the caller acts; one that is only passed through may be
	// missed, and the loop would then not end.
	void WaitForState(WorkerWakeup& w, std::int32_t state)
	{
		while (Access::State(w).load() != state)
			sched_yield();
	}

	// Runs a scenario in a child process whose environment sets WAIT_SPIN_MICROSECONDS, which
	// the spin budget reads once at start-up. The scenario returns 0 on success.
	void RunWithSpinBudget(const char* microseconds, const std::function<int()>& scenario)
	{
		// Set in the parent so that the child inherits it, and removed afterwards so that later
		// tests don't see it.
		setenv("WAIT_SPIN_MICROSECONDS", microseconds, 1);
		// A failed gtest expectation in the child would not reach the parent, so the scenario's
		// return value carries the outcome as the exit code.
		EXPECT_EXIT(std::_Exit(scenario()), testing::ExitedWithCode(0), "");
		unsetenv("WAIT_SPIN_MICROSECONDS");
	}

	// Returns 0 or 1 so that a scenario can add up its failures and return the sum.
	int Check(bool ok, const char* what)
	{
		if (!ok)
			std::fprintf(stderr, "failed: %s\n", what);
		return ok ? 0 : 1;
	}
} // namespace

TEST(CountingSemaphore, PostBeforeWaitSkipsTheKernel)
{
	Threading::CountingSemaphore s;
	s.Post();
	EXPECT_EQ(Access::Count(s), 1);
	EXPECT_EQ(Access::KernelCount(s), 0);
	// Takes the count from 1 to 0 without blocking, as the kernel semaphore was never posted.
	s.Wait();
	EXPECT_EQ(Access::Count(s), 0);
	EXPECT_EQ(Access::KernelCount(s), 0);
}

TEST(CountingSemaphore, WaitOnZeroBlocksUntilPost)
{
	Threading::CountingSemaphore s;
	std::atomic<bool> woke{false};
	Threading::Thread waiter;
	ASSERT_TRUE(waiter.Start([&] {
		s.Wait();
		woke.store(true);
	}));

	// The waiter lowers the count to -1 before it blocks, so from here only the Post below can let
	// it through.
	while (Access::Count(s) != -1)
		sched_yield();
	EXPECT_FALSE(woke.load());
	s.Post();
	waiter.Join();
	EXPECT_TRUE(woke.load());
	// Post raised -1 to 0 and released the kernel semaphore once; the waiter used up that release.
	EXPECT_EQ(Access::Count(s), 0);
	EXPECT_EQ(Access::KernelCount(s), 0);
}

TEST(CountingSemaphore, ManyPostersAndWaitersBalance)
{
	constexpr int POSTERS = 4;
	constexpr int WAITERS = 2;
	// The total must divide evenly among the waiters: 4 * 20000 = 80000 posts, 40000 waits each.
	// With a remainder, posts would be left over and the final count would not be 0.
	constexpr int POSTS = 20000;
	Threading::CountingSemaphore s;
	std::vector<Threading::Thread> threads(POSTERS + WAITERS);
	for (int i = 0; i < POSTERS; i++)
	{
		ASSERT_TRUE(threads[i].Start([&] {
			for (int n = 0; n < POSTS; n++)
				s.Post();
		}));
	}
	for (int i = 0; i < WAITERS; i++)
	{
		ASSERT_TRUE(threads[POSTERS + i].Start([&] {
			for (int n = 0; n < POSTS * POSTERS / WAITERS; n++)
				s.Wait();
		}));
	}
	// A lost post would leave a waiter blocked and this join would not return; a surplus one shows
	// in the counts below.
	for (Threading::Thread& t : threads)
		t.Join();
	EXPECT_EQ(Access::Count(s), 0);
	EXPECT_EQ(Access::KernelCount(s), 0);
}

TEST(WorkerWakeup, SingleStepsFollowTheStateWord)
{
	enum class Op
	{
		SignalWork,
		TryTakeWork,
		AwaitWork,
		AwaitWorkSpinning,
		AwaitIdle,
		AwaitIdleSpinning,
		Shutdown,
		Clear,
	};
	struct Case
	{
		const char* what;
		std::int32_t before;
		Op op;
		std::int32_t after;
		// Releases left on each semaphore after the step. No other thread runs to take them, so
		// they can be counted exactly.
		int worker_releases;
		int idle_releases;
		bool result; // of the operations that return one
	};
	// None of these blocks or spins: every wait finds its answer in the state word.
	const Case cases[] = {
		{"signal running worker", 0, Op::SignalWork, 2, 0, 0, false},
		{"signal keeps waiter mark", WAITER, Op::SignalWork, WAITER + 2, 0, 0, false},
		{"signal sleeping worker", SLEEPING, Op::SignalWork, 1, 1, 0, false},
		{"signal spinning worker", SPINNING, Op::SignalWork, 0, 0, 0, false},
		{"signal dead worker", DEAD, Op::SignalWork, DEAD + 2, 0, 0, false},
		{"take pending work", 4, Op::TryTakeWork, 0, 0, 0, true},
		{"take work keeps waiter", WAITER + 4, Op::TryTakeWork, WAITER, 0, 0, true},
		{"nothing to take, waiter released", WAITER, Op::TryTakeWork, 0, 0, 1, false},
		{"nothing to take", 0, Op::TryTakeWork, 0, 0, 0, false},
		{"await with work pending", 6, Op::AwaitWork, 0, 0, 0, false},
		{"await with work keeps waiter", WAITER + 2, Op::AwaitWork, WAITER, 0, 0, false},
		{"spinning await with work pending", 2, Op::AwaitWorkSpinning, 0, 0, 0, false},
		{"idle: worker asleep", SLEEPING, Op::AwaitIdle, SLEEPING, 0, 0, true},
		{"idle: worker spinning", SPINNING, Op::AwaitIdle, SPINNING, 0, 0, true},
		{"idle: worker dead", DEAD, Op::AwaitIdle, DEAD, 0, 0, false},
		{"idle spinning: worker asleep", SLEEPING, Op::AwaitIdleSpinning, SLEEPING, 0, 0, true},
		{"idle spinning: worker spinning", SPINNING, Op::AwaitIdleSpinning, SPINNING, 0, 0, true},
		{"idle spinning: worker dead", DEAD, Op::AwaitIdleSpinning, DEAD, 0, 0, false},
		{"shutdown releases waiter", WAITER, Op::Shutdown, DEAD, 0, 1, false},
		{"shutdown without waiter", 0, Op::Shutdown, DEAD, 0, 0, false},
		{"clear", DEAD, Op::Clear, 0, 0, 0, false},
	};
	for (const Case& c : cases)
	{
		// A new object for each case, so releases left by one case can't be counted in the next.
		WorkerWakeup w;
		Access::State(w).store(c.before);
		// Stays false for operations that return nothing, which is why their rows expect false.
		bool result = false;
		switch (c.op)
		{
			case Op::SignalWork: w.SignalWork(); break;
			case Op::TryTakeWork: result = w.TryTakeWork(); break;
			case Op::AwaitWork: w.AwaitWork(); break;
			case Op::AwaitWorkSpinning: w.AwaitWorkSpinning(); break;
			case Op::AwaitIdle: result = w.AwaitIdle(); break;
			case Op::AwaitIdleSpinning: result = w.AwaitIdleSpinning(); break;
			case Op::Shutdown: w.Shutdown(); break;
			case Op::Clear: w.Clear(); break;
		}
		EXPECT_EQ(Access::State(w).load(), c.after) << c.what;
		EXPECT_EQ(Access::WorkerReleases(w), c.worker_releases) << c.what;
		EXPECT_EQ(Access::IdleReleases(w), c.idle_releases) << c.what;
		EXPECT_EQ(result, c.result) << c.what;
	}
}

TEST(WorkerWakeup, SleepingWorkerIsReleasedOnceForTwoSignals)
{
	WorkerWakeup w;
	std::atomic<int> wakes{0};
	Threading::Thread worker;
	ASSERT_TRUE(worker.Start([&] {
		w.AwaitWork();
		wakes.fetch_add(1);
	}));

	WaitForState(w, SLEEPING);
	// The first signal turns -1 into 1 and releases the worker. The second finds a state that is
	// no longer negative and only adds 2.
	w.SignalWork();
	w.SignalWork();
	worker.Join();
	EXPECT_EQ(wakes.load(), 1);
	// One release, taken by the worker. The second signal came before or after its wake-up
	// cleared the mark; after, it waits for the next AwaitWork.
	EXPECT_EQ(Access::WorkerReleases(w), 0);
	// If both signals came before the worker cleared the word, it went 1, 3, 0. If the worker
	// cleared it in between, the second signal left 2.
	const std::int32_t state = Access::State(w).load();
	EXPECT_TRUE(state == 0 || state == 2) << state;
}

TEST(WorkerWakeup, WorkerGoingToSleepReleasesTheWaiter)
{
	WorkerWakeup w;
	// Leaves 2 pending before any worker exists, so AwaitIdle below has to mark itself and block.
	w.SignalWork();
	std::atomic<int> result{-1};
	Threading::Thread waiter;
	ASSERT_TRUE(waiter.Start([&] { result.store(w.AwaitIdle() ? 1 : 0); }));
	WaitForState(w, WAITER + 2);

	// The worker takes the work, then finds none and sleeps, waking the waiter on its way.
	Threading::Thread worker;
	ASSERT_TRUE(worker.Start([&] {
		// Takes the pending signal and leaves WAITER; the second call finds nothing, releases the
		// waiter and sleeps.
		w.AwaitWork();
		w.AwaitWork();
	}));
	waiter.Join();
	EXPECT_EQ(result.load(), 1);
	WaitForState(w, SLEEPING);
	w.SignalWork();
	worker.Join();
	// The waiter used its only release. One left over would let a later idle wait return while the
	// worker was still busy.
	EXPECT_EQ(Access::IdleReleases(w), 0);
}

TEST(WorkerWakeup, WaiterBlocksUntilWorkerFindsNoWork)
{
	WorkerWakeup w;
	w.SignalWork();
	std::atomic<int> result{-1};
	Threading::Thread waiter;
	ASSERT_TRUE(waiter.Start([&] { result.store(w.AwaitIdle() ? 1 : 0); }));

	WaitForState(w, WAITER + 2);
	// This thread plays the worker: it takes the work (still busy), then finds none.
	EXPECT_TRUE(w.TryTakeWork());
	// Taking work leaves the state at WAITER: the worker is now busy, not idle, so the waiter must
	// stay blocked.
	EXPECT_EQ(result.load(), -1);
	EXPECT_FALSE(w.TryTakeWork());
	waiter.Join();
	EXPECT_EQ(result.load(), 1);
	EXPECT_EQ(Access::State(w).load(), 0);
}

TEST(WorkerWakeup, WaiterWakesWithFalseWhenWorkerShutsDown)
{
	WorkerWakeup w;
	std::atomic<int> result{-1};
	Threading::Thread waiter;
	ASSERT_TRUE(waiter.Start([&] { result.store(w.AwaitIdle() ? 1 : 0); }));
	// A new object counts as a running worker (state 0), so AwaitIdle blocks even though nothing
	// is pending.
	WaitForState(w, WAITER);
	w.Shutdown();
	waiter.Join();
	EXPECT_EQ(result.load(), 0);
	// The state stays DEAD, so later idle waits return false at once instead of blocking.
	EXPECT_FALSE(w.AwaitIdle());
	EXPECT_FALSE(w.AwaitIdleSpinning());
}

// Producers hand a worker single items; a lost wake-up leaves items unconsumed for good, which
// the idle wait below would never see finish.
TEST(WorkerWakeup, StressLosesNoWakeUp)
{
	enum class WorkerWait
	{
		Sleep,
		Spin,
		PollThenSleep,
	};
	struct Case
	{
		WorkerWait worker_wait;
		bool waiter_spins;
	};
	const Case cases[] = {
		{WorkerWait::Sleep, false},
		{WorkerWait::Sleep, true},
		{WorkerWait::Spin, false},
		{WorkerWait::Spin, true},
		{WorkerWait::PollThenSleep, false},
		{WorkerWait::PollThenSleep, true},
	};
	constexpr int PRODUCERS = 4;
	constexpr std::uint64_t ITEMS = 50000;

	for (const Case& c : cases)
	{
		// Identifies the case in failure output: PollThenSleep with a spinning waiter is 2 * 2 + 1
		// = 5.
		SCOPED_TRACE(static_cast<int>(c.worker_wait) * 2 + c.waiter_spins);
		WorkerWakeup w;
		std::atomic<std::uint64_t> produced{0};
		std::atomic<std::uint64_t> consumed{0};
		std::atomic<bool> stop{false};

		Threading::Thread worker;
		ASSERT_TRUE(worker.Start([&] {
			for (;;)
			{
				switch (c.worker_wait)
				{
					case WorkerWait::Sleep: w.AwaitWork(); break;
					case WorkerWait::Spin: w.AwaitWorkSpinning(); break;
					case WorkerWait::PollThenSleep:
						// A signal may arrive between the failed poll and AwaitWork, which must
						// then return without sleeping.
						if (!w.TryTakeWork())
							w.AwaitWork();
						break;
				}
				if (stop.load())
					break;
				// Copies the whole total instead of counting one item, because one wake-up may
				// stand for several signals.
				consumed.store(produced.load());
			}
			w.Shutdown();
		}));

		std::vector<Threading::Thread> producers(PRODUCERS);
		for (Threading::Thread& p : producers)
		{
			ASSERT_TRUE(p.Start([&] {
				for (std::uint64_t i = 0; i < ITEMS; i++)
				{
					// Counted before the signal, so a worker woken by that signal finds the item
					// in the total.
					produced.fetch_add(1);
					w.SignalWork();
					// Pauses let the worker run dry and go to sleep between bursts.
					if (i % 64 == 0)
						sched_yield();
				}
			}));
		}

		// Idle waits while producers run: the worker is alive throughout.
		for (int i = 0; i < 200; i++)
			EXPECT_TRUE(c.waiter_spins ? w.AwaitIdleSpinning() : w.AwaitIdle());

		for (Threading::Thread& p : producers)
			p.Join();
		// With the producers joined no signal can follow, so idle now means that all 4 * 50000 =
		// 200000 items were seen.
		EXPECT_TRUE(c.waiter_spins ? w.AwaitIdleSpinning() : w.AwaitIdle());
		EXPECT_EQ(consumed.load(), PRODUCERS * ITEMS);

		// Set before the signal, so the worker finds it on the wake-up that signal causes.
		stop.store(true);
		w.SignalWork();
		worker.Join();
		EXPECT_FALSE(c.waiter_spins ? w.AwaitIdleSpinning() : w.AwaitIdle());
	}
}

TEST(SpinBudget, ReadLikeAtoiAndClampedTo32BitNanoseconds)
{
	struct Case
	{
		const char* text;
		std::uint32_t nanoseconds;
	};
	// The text is in microseconds. 4294967 * 1000 still fits in 32 bits, while 4294968 * 1000
	// exceeds 4294967295 and is clamped; an unset variable gives 50 microseconds.
	const Case cases[] = {
		{nullptr, 50000},
		{"0", 0},
		{"75", 75000},
		{" 7", 7000},
		{"12abc", 12000},
		{"abc", 0},
		{"", 0},
		{"-5", 0},
		{"4294967", 4294967000u},
		{"4294968", 0xFFFFFFFFu},
		{"99999999999999999999999", 0xFFFFFFFFu},
	};
	for (const Case& c : cases)
		EXPECT_EQ(Threading::SpinBudgetFromText(c.text), c.nanoseconds) << (c.text ? c.text : "(unset)");
}

TEST(SpinBudgetDeathTest, SignalToSpinningWorkerReleasesNothing)
{
	// A budget long enough to catch the worker spinning, short of the clamp.
	RunWithSpinBudget("4000000", [] {
		WorkerWakeup w;
		int failures = Check(Threading::GetSpinBudget() == 4000000000u, "budget read at start-up");
		Threading::Thread worker;
		worker.Start([&] { w.AwaitWorkSpinning(); });
		// The budget of 4000000 microseconds gives this loop about four seconds to see the worker
		// spinning.
		WaitForState(w, SPINNING);
		w.SignalWork();
		worker.Join();
		failures += Check(Access::WorkerReleases(w) == 0, "no release for a spinning worker");
		failures += Check(Access::State(w).load() == 0, "state back to 0");
		return failures;
	});
}

TEST(SpinBudgetDeathTest, ZeroBudgetSpinsOnceThenSleeps)
{
	RunWithSpinBudget("0", [] {
		int failures = Check(Threading::GetSpinBudget() == 0, "budget 0");

		WorkerWakeup w;
		Threading::Thread worker;
		worker.Start([&] { w.AwaitWorkSpinning(); });
		// With no time to spin, the worker must go on to SLEEPING, so this signal has to release
		// it.
		WaitForState(w, SLEEPING);
		w.SignalWork();
		worker.Join();
		failures += Check(Access::State(w).load() == 0, "worker woke");

		// The waiter too: after one spin it marks itself and sleeps until the worker is idle.
		std::atomic<int> result{-1};
		Threading::Thread waiter;
		waiter.Start([&] { result.store(w.AwaitIdleSpinning() ? 1 : 0); });
		// The first worker has exited without Shutdown, so the state is 0 and the waiter takes the
		// worker to be running. This thread then plays that worker.
		WaitForState(w, WAITER);
		failures += Check(!w.TryTakeWork(), "no work");
		waiter.Join();
		failures += Check(result.load() == 1, "waiter saw the worker idle");
		return failures;
	});
}
