#include "common/Timer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <unistd.h>
#include <vector>

// No test here depends on how fast the machine is: instants are bracketed by counter reads
// taken before and after, and only orderings between them are asserted.

TEST(Timer, ConversionsFollowTheCounterFrequency)
{
	const std::uint64_t frequency = SystemInfo::CounterFrequency();
	ASSERT_GT(frequency, 0u);
	EXPECT_DOUBLE_EQ(Stopwatch::TicksToSeconds(frequency), 1.0);
	EXPECT_DOUBLE_EQ(Stopwatch::TicksToSeconds(frequency / 4), 0.25);
	EXPECT_EQ(Stopwatch::SecondsToTicks(1.0), frequency);
	EXPECT_EQ(Stopwatch::SecondsToTicks(2.5), frequency * 5 / 2);
	EXPECT_EQ(Stopwatch::SecondsToTicks(0.0), 0u);
	EXPECT_EQ(Stopwatch::NanosecondsToTicks(1e9), frequency);

	// Both directions truncate.
	const double ticksPerNanosecond = static_cast<double>(frequency) / 1e9;
	for (double ns : {0.0, 0.4, 1.0, 2.9, 1234.5678, 1.5e9})
		EXPECT_EQ(Stopwatch::NanosecondsToTicks(ns), static_cast<std::uint64_t>(std::trunc(ns * ticksPerNanosecond))) << ns;
}

TEST(Timer, CounterNeverGoesBack)
{
	std::uint64_t previous = SystemInfo::CounterNow();
	for (int i = 0; i < 1000; i++)
	{
		const std::uint64_t now = Stopwatch::NowTicks();
		ASSERT_GE(now, previous);
		previous = now;
	}
}

TEST(Timer, ElapsedTimeLiesBetweenBracketingReads)
{
	const std::uint64_t beforeStart = Stopwatch::NowTicks();
	Stopwatch watch;
	const std::uint64_t afterStart = Stopwatch::NowTicks();

	const std::uint64_t beforeRead = Stopwatch::NowTicks();
	const double ns = watch.ElapsedNanoseconds();
	const double ms = watch.ElapsedMilliseconds();
	const double s = watch.ElapsedSeconds();
	const std::uint64_t afterRead = Stopwatch::NowTicks();

	const double shortest = Stopwatch::TicksToSeconds(beforeRead - afterStart);
	const double longest = Stopwatch::TicksToSeconds(afterRead - beforeStart);
	EXPECT_GE(ns / 1e9, shortest);
	EXPECT_LE(ns / 1e9, longest);
	EXPECT_GE(ms / 1e3, shortest);
	EXPECT_LE(ms / 1e3, longest);
	EXPECT_GE(s, shortest);
	EXPECT_LE(s, longest);
	// Later reads never give less.
	EXPECT_LE(ns / 1e6, ms);
	EXPECT_LE(ms / 1e3, s);
}

TEST(Timer, LapReturnsElapsedAndRestartsAtThatInstant)
{
	for (const bool milliseconds : {false, true})
	{
		SCOPED_TRACE(milliseconds ? "LapMilliseconds" : "LapSeconds");
		const double scale = milliseconds ? 1e3 : 1.0;

		const std::uint64_t beforeStart = Stopwatch::NowTicks();
		Stopwatch watch;
		const std::uint64_t afterStart = Stopwatch::NowTicks();
		Threading::SleepUntilTick(afterStart + Stopwatch::SecondsToTicks(0.002));

		const std::uint64_t beforeLap = Stopwatch::NowTicks();
		const double lap = milliseconds ? watch.LapMilliseconds() : watch.LapSeconds();
		const std::uint64_t afterLap = Stopwatch::NowTicks();
		EXPECT_GE(lap, Stopwatch::TicksToSeconds(beforeLap - afterStart) * scale);
		EXPECT_LE(lap, Stopwatch::TicksToSeconds(afterLap - beforeStart) * scale);
		EXPECT_GE(lap, 0.002 * scale);

		// The new start lies within the lap call.
		const std::uint64_t beforeRead = Stopwatch::NowTicks();
		const double since = watch.ElapsedSeconds();
		const std::uint64_t afterRead = Stopwatch::NowTicks();
		EXPECT_GE(since, Stopwatch::TicksToSeconds(beforeRead - afterLap));
		EXPECT_LE(since, Stopwatch::TicksToSeconds(afterRead - beforeLap));
	}
}

TEST(Timer, RestartAfterSeconds)
{
	Stopwatch watch;
	const std::uint64_t afterStart = Stopwatch::NowTicks();

	// Not yet: the start is kept, so the elapsed time covers the whole wait.
	EXPECT_FALSE(watch.RestartAfterSeconds(1e9));
	Threading::SleepUntilTick(afterStart + Stopwatch::SecondsToTicks(0.002));
	EXPECT_FALSE(watch.RestartAfterSeconds(1e9));
	EXPECT_GE(watch.ElapsedSeconds(), 0.002);

	// At least that much time has passed (exactly enough counts), and zero, negative and NaN
	// always restart. A restart moves the start to the call.
	for (double seconds : {0.002, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
	{
		SCOPED_TRACE(seconds);
		Threading::SleepUntilTick(Stopwatch::NowTicks() + Stopwatch::SecondsToTicks(0.002));
		const std::uint64_t before = Stopwatch::NowTicks();
		EXPECT_TRUE(watch.RestartAfterSeconds(seconds));
		const double elapsed = watch.ElapsedSeconds();
		const std::uint64_t after = Stopwatch::NowTicks();
		EXPECT_LE(elapsed, Stopwatch::TicksToSeconds(after - before));
	}
}

TEST(Timer, SleepUntilPastTargetReturns)
{
	// A wrap to a huge unsigned wait would never return; a target in the past returns at once
	// (a second here is only a deadline generous enough for any machine).
	const std::uint64_t limit = Stopwatch::SecondsToTicks(1.0);
	const std::uint64_t now = Stopwatch::NowTicks();
	for (std::uint64_t target : {std::uint64_t{0}, now - 1, now - Stopwatch::SecondsToTicks(1000.0), now})
	{
		const std::uint64_t before = Stopwatch::NowTicks();
		Threading::SleepUntilTick(target);
		EXPECT_LT(Stopwatch::NowTicks() - before, limit) << target;
	}
	// Less than 100 ns away is not worth sleeping for; it returns too.
	const std::uint64_t before = Stopwatch::NowTicks();
	Threading::SleepUntilTick(before + 50);
	EXPECT_LT(Stopwatch::NowTicks() - before, limit);
}

TEST(Timer, SleepsLastAtLeastTheirTime)
{
	for (double seconds : {0.0005, 0.002})
	{
		const std::uint64_t target = Stopwatch::NowTicks() + Stopwatch::SecondsToTicks(seconds);
		Threading::SleepUntilTick(target);
		EXPECT_GE(Stopwatch::NowTicks(), target) << seconds;
	}

	const std::uint64_t before = Stopwatch::NowTicks();
	Threading::SleepMilliseconds(3);
	EXPECT_GE(Stopwatch::NowTicks() - before, Stopwatch::SecondsToTicks(0.003));
}

TEST(Timer, SleepsOfSeveralThreadsAreIndependent)
{
	std::vector<std::thread> threads;
	std::vector<int> woke(4, 0);
	for (int t = 0; t < 4; t++)
	{
		threads.emplace_back([t, &woke] {
			const std::uint64_t target = Stopwatch::NowTicks() + Stopwatch::SecondsToTicks(0.001 * (t + 1));
			Threading::SleepUntilTick(target);
			woke[t] = Stopwatch::NowTicks() >= target;
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(woke, std::vector<int>(4, 1));
}

TEST(SystemInfo, FastCoresAreTheFastestClusters)
{
	using Clusters = std::vector<SystemInfo::CpuCluster>;
	struct Case
	{
		const char* name;
		Clusters clusters;
		std::uint32_t fast;
		std::uint32_t other;
	};
	const Case cases[] = {
		{"none", {}, 0, 0},
		{"one cluster", {{8, 3'000'000'000}}, 8, 0},
		{"frequency unknown", {{4, 0}, {4, 0}}, 8, 0},
		{"all equal", {{4, 2'000'000'000}, {2, 2'000'000'000}, {2, 2'000'000'000}}, 8, 0},
		{"fast last", {{4, 1'800'000'000}, {4, 2'800'000'000}}, 4, 4},
		{"fast first, equal later", {{4, 2'800'000'000}, {4, 1'800'000'000}, {2, 2'800'000'000}}, 6, 4},
		{"rising", {{2, 1}, {4, 2}, {2, 3}}, 2, 6},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		SystemInfo::CpuSummary summary;
		summary.fastCores = 99;
		summary.otherCores = 99;
		SystemInfo::CountFastCores(summary, c.clusters);
		EXPECT_EQ(summary.fastCores, c.fast);
		EXPECT_EQ(summary.otherCores, c.other);
	}
}

TEST(SystemInfo, CpuDescriptionIsBuiltOnce)
{
	const SystemInfo::CpuSummary* seen[4] = {};
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back([t, &seen] { seen[t] = &SystemInfo::CpuDescription(); });
	for (std::thread& thread : threads)
		thread.join();
	for (const SystemInfo::CpuSummary* summary : seen)
		EXPECT_EQ(summary, &SystemInfo::CpuDescription());

	const SystemInfo::CpuSummary& cpu = SystemInfo::CpuDescription();
	EXPECT_GE(cpu.logicalProcessors, 1u);
	EXPECT_GE(cpu.clusters, 1u);
	EXPECT_GE(cpu.fastCores, 1u);
	EXPECT_LE(cpu.fastCores + cpu.otherCores, cpu.logicalProcessors);
}

TEST(SystemInfo, MemoryAndOperatingSystem)
{
	const std::uint64_t installed =
		static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
	const std::uint64_t free = SystemInfo::FreePhysicalMemory();
	EXPECT_GT(free, 0u);
	EXPECT_LE(free, installed);

	const std::string os = SystemInfo::OsDescription();
	EXPECT_EQ(os.rfind("Linux ", 0), 0u) << os;
	EXPECT_GT(os.size(), std::string("Linux ").size());
}

TEST(SystemInfo, NoDisplayInhibitionOrSoundHere)
{
	// The callers treat false from KeepDisplayAwake as a failure worth a warning, so it must
	// answer true; a sound that was not played must say so.
	EXPECT_TRUE(SystemInfo::KeepDisplayAwake(true));
	EXPECT_TRUE(SystemInfo::KeepDisplayAwake(false));
	EXPECT_FALSE(SystemInfo::PlayWaveAsync("/nonexistent/sound.wav"));
}
