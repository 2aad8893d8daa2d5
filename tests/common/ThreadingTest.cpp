#include "common/Threading.h"

#include "AssertionCapture.h"
#include "FreshProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace
{
	// Blocks threads until opened; lets a test decide when a thread it started may finish.
	class Gate
	{
	public:
		void Open() { m_open.store(true); }
		void Wait() const
		{
			while (!m_open.load())
				sched_yield();
		}

	private:
		std::atomic<bool> m_open{false};
	};

	void WaitFor(const std::atomic<int>& value, int expected)
	{
		while (value.load() != expected)
			sched_yield();
	}

	// Runs f on a thread of its own, so that naming or pinning never touches the test's thread.
	template <typename F>
	void RunOnOwnThread(F&& f)
	{
		Threading::Thread t;
		ASSERT_TRUE(t.Start(std::forward<F>(f)));
		t.Join();
	}

	bool SameCpuSet(const cpu_set_t& a, const cpu_set_t& b)
	{
		return CPU_EQUAL(&a, &b);
	}
} // namespace

TEST(Thread, StartRunsOnNewThreadAndJoinWaits)
{
	std::atomic<pid_t> ran_on{0};
	Threading::Thread t;
	ASSERT_TRUE(t.Start([&] { ran_on.store(gettid()); }));
	t.Join();
	EXPECT_NE(ran_on.load(), 0);
	EXPECT_NE(ran_on.load(), gettid());
}

TEST(Thread, CanStartAgainAfterJoin)
{
	kvex::test::AssertionCapture capture;
	std::atomic<int> runs{0};
	Threading::Thread t;
	for (int i = 0; i < 3; i++)
	{
		ASSERT_TRUE(t.Start([&] { runs.fetch_add(1); }));
		t.Join();
		EXPECT_EQ(runs.load(), i + 1);
	}
	EXPECT_EQ(capture.count(), 0u);
}

TEST(Thread, NeverStartedOrJoinedThreadDestroysSilently)
{
	kvex::test::AssertionCapture capture;
	{
		Threading::Thread never_started;
	}
	{
		Threading::Thread joined;
		ASSERT_TRUE(joined.Start([] {}));
		joined.Join();
	}
	EXPECT_EQ(capture.count(), 0u);
}

TEST(Thread, DestroyingUnjoinedThreadReportsAndLetsItFinish)
{
	// Shared with the thread, which outlives the object and this scope's locals.
	auto gate = std::make_shared<Gate>();
	auto finished = std::make_shared<std::atomic<int>>(0);
	kvex::test::AssertionCapture capture;
	{
		Threading::Thread t;
		ASSERT_TRUE(t.Start([gate, finished] {
			gate->Wait();
			finished->store(1);
		}));
	}
	ASSERT_EQ(capture.messages(), std::vector<std::string>{"Thread should be detached or joined at destruction"});

	gate->Open();
	WaitFor(*finished, 1);
}

TEST(Thread, SecondStartReportsAndRunsBoth)
{
	auto gate = std::make_shared<Gate>();
	auto finished = std::make_shared<std::atomic<int>>(0);
	kvex::test::AssertionCapture capture;
	Threading::Thread t;
	ASSERT_TRUE(t.Start([gate, finished] {
		gate->Wait();
		finished->fetch_add(1);
	}));
	ASSERT_TRUE(t.Start([finished] { finished->fetch_add(1); }));
	EXPECT_EQ(capture.messages(), std::vector<std::string>{"Can't start an already-started thread"});

	// The object now holds the second thread; the first one finishes on its own.
	t.Join();
	gate->Open();
	WaitFor(*finished, 2);
	EXPECT_EQ(capture.count(), 1u);
}

TEST(Thread, JoinWithoutThreadReports)
{
	kvex::test::AssertionCapture capture;
	Threading::Thread t;
	t.Join();
	EXPECT_EQ(capture.messages(), std::vector<std::string>{"Can't join without a thread"});
}

TEST(ThreadDeathTest, FailedStartDestroysCallableOnce)
{
#if defined(KVEX_SANITIZE)
	GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#else
	// Every copy or move of the callable counts itself in and out; after a failed start none
	// may be left, and none may have been destroyed twice.
	struct Tracker
	{
		int* live;
		explicit Tracker(int* l) : live(l) { ++*live; }
		Tracker(const Tracker& o) : live(o.live) { ++*live; }
		Tracker(Tracker&& o) noexcept : live(o.live) { ++*live; }
		~Tracker() { --*live; }
	};

	EXPECT_EXIT(
		{
			// Leave too little address space for a thread stack.
			rlimit limit;
			getrlimit(RLIMIT_AS, &limit);
			long pages = 0;
			if (FILE* f = std::fopen("/proc/self/statm", "r"))
			{
				if (std::fscanf(f, "%ld", &pages) != 1)
					pages = 0;
				std::fclose(f);
			}
			limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1 << 20);
			setrlimit(RLIMIT_AS, &limit);

			int live = 0;
			bool started;
			{
				Tracker tracker(&live);
				Threading::Thread t;
				started = t.Start([tracker] { (void)tracker; });
				if (started)
					t.Join();
			}
			std::_Exit(started ? 2 : (live == 0 ? 0 : 3));
		},
		testing::ExitedWithCode(0), "");
#endif
}

TEST(ThreadName, LongNamesAreTruncatedNotRefused)
{
	struct Case
	{
		std::string name;
		std::string expected;
	};
	const Case cases[] = {
		{"MTVU", "MTVU"},
		{"exactly15bytes!", "exactly15bytes!"},
		{"GS Capture Encoding", "GS Capture Enco"},
		// Two bytes per character: byte 15 would split one, so the cut is at 14.
		{"\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84", "\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84"},
	};
	for (const Case& c : cases)
	{
		std::string got;
		RunOnOwnThread([&] {
			Threading::NameCurrentThread(c.name);
			char buf[64] = {};
			pthread_getname_np(pthread_self(), buf, sizeof(buf));
			got = buf;
		});
		EXPECT_EQ(got, c.expected) << c.name;
	}
}

TEST(ThreadRef, EmptyReferenceReadsNothing)
{
	const Threading::ThreadRef empty;
	EXPECT_TRUE(empty.IsEmpty());
	EXPECT_EQ(empty.CpuTimeTicks(), 0u);
	EXPECT_FALSE(empty.SetAffinity(0));

	const Threading::ThreadRef copy(empty);
	EXPECT_TRUE(copy.IsEmpty());
	EXPECT_EQ(copy.CpuTimeTicks(), 0u);
}

TEST(ThreadRef, CpuTimeIsTheReferencedThreadsInNanoseconds)
{
	EXPECT_EQ(Threading::CycleCounterFrequency(), 1000000000u);
	RunOnOwnThread([] {
		const Threading::ThreadRef self = Threading::ThreadRef::ForCallingThread();
		ASSERT_FALSE(self.IsEmpty());
		timespec before, after;
		clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
		const std::uint64_t ticks = self.CpuTimeTicks();
		clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
		const auto ns = [](const timespec& ts) { return std::uint64_t(ts.tv_sec) * 1000000000u + std::uint64_t(ts.tv_nsec); };
		EXPECT_GT(ticks, 0u);
		EXPECT_LE(ns(before), ticks);
		EXPECT_LE(ticks, ns(after));
	});
}

TEST(ThreadRef, CopyMoveAndReset)
{
	Threading::ThreadRef source;
	RunOnOwnThread([&] { source = Threading::ThreadRef::ForCallingThread(); });
	Threading::ThreadRef live = Threading::ThreadRef::ForCallingThread();
	ASSERT_FALSE(live.IsEmpty());

	Threading::ThreadRef copy(live);
	EXPECT_FALSE(copy.IsEmpty());
	EXPECT_FALSE(live.IsEmpty());
	EXPECT_GT(copy.CpuTimeTicks(), 0u);

	Threading::ThreadRef taken = Threading::ThreadRef::TakeFrom(copy);
	EXPECT_TRUE(copy.IsEmpty());
	EXPECT_GT(taken.CpuTimeTicks(), 0u);

	// Reset replaces what was held and empties the other.
	taken.Reset(std::move(source));
	EXPECT_TRUE(source.IsEmpty());
	EXPECT_FALSE(taken.IsEmpty());
}

TEST(ThreadRef, ReferenceToEndedThreadFailsSafely)
{
	Threading::ThreadRef ended;
	pid_t tid = 0;
	RunOnOwnThread([&] {
		ended = Threading::ThreadRef::ForCallingThread();
		tid = gettid();
	});
	ASSERT_FALSE(ended.IsEmpty());
	// pthread_join returns when the kernel clears the thread id, which can be before the task is
	// released; until then its CPU clock still answers. Wait for the task to go away.
	const std::string task = "/proc/self/task/" + std::to_string(tid);
	for (int i = 0; i < 5000 && access(task.c_str(), F_OK) == 0; i++)
		usleep(1000);
	ASSERT_NE(access(task.c_str(), F_OK), 0) << "thread " << tid << " was never released";
	EXPECT_EQ(ended.CpuTimeTicks(), 0u);
	EXPECT_FALSE(ended.SetAffinity(1));
}

// A process may be launched on part of the machine (taskset, a cgroup): mask 0 gives a thread the
// processors the process started on, not every processor. The case runs in a fresh process started
// on one processor fewer than the calling thread has (a new process takes the affinity of the
// thread that starts it), where a release that widens to the whole machine shows.
TEST(ThreadRef, AffinityMaskZeroAllowsTheProcessorsTheProcessStartedOn)
{
	cpu_set_t process_set;
	ASSERT_EQ(sched_getaffinity(0, sizeof(process_set), &process_set), 0);
	struct AffinityRestore
	{
		cpu_set_t set;
		~AffinityRestore() { sched_setaffinity(0, sizeof(set), &set); }
	} restore{process_set};
	if (CPU_COUNT(&process_set) >= 2)
	{
		cpu_set_t fewer = process_set;
		int last = CPU_SETSIZE - 1;
		while (!CPU_ISSET(last, &fewer))
			last--;
		CPU_CLR(last, &fewer);
		ASSERT_EQ(sched_setaffinity(0, sizeof(fewer), &fewer), 0);
	}
	KVEX_TEST_IN_FRESH_PROCESS({});

	int first_cpu = 0;
	while (first_cpu < 64 && !CPU_ISSET(first_cpu, &process_set))
		first_cpu++;
	ASSERT_LT(first_cpu, 64);

	RunOnOwnThread([&] {
		const Threading::ThreadRef self = Threading::ThreadRef::ForCallingThread();
		cpu_set_t set;

		ASSERT_TRUE(self.SetAffinity(std::uint64_t{1} << first_cpu));
		ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
		EXPECT_EQ(CPU_COUNT(&set), 1);
		EXPECT_TRUE(CPU_ISSET(first_cpu, &set));

		ASSERT_TRUE(self.SetAffinity(0));
		ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
		EXPECT_TRUE(SameCpuSet(set, process_set));

		// A mask naming no processor that exists is refused.
		if (get_nprocs_conf() < 64)
		{
			EXPECT_FALSE(self.SetAffinity(std::uint64_t{1} << 63));
		}
	});
}
