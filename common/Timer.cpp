/*
 * Reads and converts time on the monotonic clock, sleeps, and answers questions about the host.
 * Stopwatch::NowTicks is the one place that reads the clock: elapsed times, the remaining time of
 * a tick sleep and SystemInfo::CounterNow come from it, so their ticks can be compared. A
 * Stopwatch holds nothing but its start tick and has no locking, so an instance shared between
 * threads needs outside synchronization once one of them restarts it. The processor description is
 * queried through cpuinfo, split into fast and other cores, then cached, unless a test has pinned
 * its own.
 */
#include "common/Timer.h"

#include <atomic>
#include <cerrno>
#include <cpuinfo.h>
#include <ctime>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <vector>

namespace
{
	// CLOCK_MONOTONIC counts nanoseconds, so the counter runs at 1 GHz and a tick is a
	// nanosecond. The conversions still divide by the factor so that the arithmetic keeps
	// its order if the clock source ever changes.
	constexpr std::uint64_t kCounterFrequency = 1'000'000'000;
	constexpr double kTicksPerNanosecond = static_cast<double>(kCounterFrequency) / 1e9;

	// Waits shorter than this are not worth a system call.
	constexpr std::int64_t kMinimumSleepTicks = 100;

	// The remainder keeps tv_nsec below one second, as the kernel requires: 2'500'000'000 ticks
	// become 2 s and 500'000'000 ns.
	timespec TicksToTimespec(std::uint64_t ticks)
	{
		timespec ts;
		ts.tv_sec = static_cast<time_t>(ticks / kCounterFrequency);
		ts.tv_nsec = static_cast<long>(ticks % kCounterFrequency);
		return ts;
	}

	// Not owned. The release store and acquire load make the description's fields visible to a
	// thread that sees the pointer.
	std::atomic<const SystemInfo::CpuSummary*> s_pinnedCpuDescription{nullptr};

	SystemInfo::CpuSummary BuildCpuDescription()
	{
		SystemInfo::CpuSummary summary;
		// On failure the summary keeps its empty name and zero counts, and CpuDescription caches
		// that result without trying again.
		if (!cpuinfo_initialize())
			return summary;

		if (const cpuinfo_package* package = cpuinfo_get_package(0))
			summary.name = package->name;
		summary.logicalProcessors = cpuinfo_get_processors_count();
		summary.clusters = cpuinfo_get_clusters_count();

		std::vector<SystemInfo::CpuCluster> clusters;
		clusters.reserve(summary.clusters);
		for (std::uint32_t i = 0; i < summary.clusters; i++)
		{
			const cpuinfo_cluster* cluster = cpuinfo_get_cluster(i);
			clusters.push_back({cluster->core_count, cluster->frequency});
		}
		SystemInfo::CountFastCores(summary, clusters);
		return summary;
	}
} // namespace

Stopwatch::Stopwatch()
	: m_start(NowTicks())
{
}

std::uint64_t Stopwatch::NowTicks()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<std::uint64_t>(ts.tv_sec) * kCounterFrequency + static_cast<std::uint64_t>(ts.tv_nsec);
}

double Stopwatch::TicksToSeconds(std::uint64_t ticks)
{
	return static_cast<double>(ticks) / kTicksPerNanosecond / 1e9;
}

// The fraction of a tick is dropped. The argument must be non-negative and fit 64 bits, because
// converting any other double to an unsigned integer is undefined.
std::uint64_t Stopwatch::SecondsToTicks(double seconds)
{
	return static_cast<std::uint64_t>(seconds * 1e9 * kTicksPerNanosecond);
}

std::uint64_t Stopwatch::NanosecondsToTicks(double nanoseconds)
{
	return static_cast<std::uint64_t>(nanoseconds * kTicksPerNanosecond);
}

void Stopwatch::Restart()
{
	m_start = NowTicks();
}

double Stopwatch::ElapsedSeconds() const
{
	return ElapsedNanoseconds() / 1e9;
}

double Stopwatch::ElapsedMilliseconds() const
{
	return ElapsedNanoseconds() / 1e6;
}

double Stopwatch::ElapsedNanoseconds() const
{
	return static_cast<double>(NowTicks() - m_start) / kTicksPerNanosecond;
}

double Stopwatch::LapSeconds()
{
	// One reading serves as both the end of this lap and the start of the next, so no time is lost
	// between laps.
	const std::uint64_t now = NowTicks();
	const double elapsed = static_cast<double>(now - m_start) / kTicksPerNanosecond / 1e9;
	m_start = now;
	return elapsed;
}

double Stopwatch::LapMilliseconds()
{
	const std::uint64_t now = NowTicks();
	const double elapsed = static_cast<double>(now - m_start) / kTicksPerNanosecond / 1e6;
	m_start = now;
	return elapsed;
}

bool Stopwatch::RestartAfterSeconds(double seconds)
{
	const std::uint64_t now = NowTicks();
	const double elapsed = static_cast<double>(now - m_start) / kTicksPerNanosecond / 1e9;
	// Written as "not yet" so that a NaN argument restarts.
	if (seconds > elapsed)
		return false;
	// The new start is now, not the old start plus the interval, so lateness is not made up: with
	// 1 s asked and a call at 1.25 s, the next restart is due at 2.25 s.
	m_start = now;
	return true;
}

void Threading::SleepMilliseconds(std::uint32_t milliseconds)
{
	timespec ts;
	ts.tv_sec = static_cast<time_t>(milliseconds / 1000);
	ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1'000'000;
	// A signal cuts the sleep short; carry on with what is left.
	while (nanosleep(&ts, &ts) == -1 && errno == EINTR)
	{
	}
}

void Threading::SleepUntilTick(std::uint64_t target)
{
	// The unsigned difference read as signed turns a past target negative: target 1000 at tick
	// 1500 gives -500, which returns at once.
	const std::int64_t remaining = static_cast<std::int64_t>(target - Stopwatch::NowTicks());
	if (remaining < kMinimumSleepTicks)
		return;

	// An absolute deadline: no drift from the time spent getting here, no overflow for long
	// waits, and an interrupted sleep resumes towards the same instant.
	const timespec deadline = TicksToTimespec(target);
	// Unlike nanosleep, this call returns the error number itself and leaves errno alone. The
	// clock must be the one NowTicks reads, since the target is used as a deadline on it.
	while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR)
	{
	}
}

std::uint64_t SystemInfo::CounterFrequency()
{
	return kCounterFrequency;
}

std::uint64_t SystemInfo::CounterNow()
{
	return Stopwatch::NowTicks();
}

std::uint64_t SystemInfo::FreePhysicalMemory()
{
	struct sysinfo info;
	if (sysinfo(&info) != 0)
		return 0;
	// freeram counts units of mem_unit bytes, and is widened before the product. Memory the kernel
	// could reclaim from its page cache is not included.
	return static_cast<std::uint64_t>(info.freeram) * info.mem_unit;
}

std::string SystemInfo::OsDescription()
{
	utsname name;
	if (uname(&name) != 0)
		return "Unknown Operating System";
	std::string text = name.sysname;
	text += ' ';
	text += name.release;
	text += ' ';
	text += name.machine;
	return text;
}

const SystemInfo::CpuSummary& SystemInfo::CpuDescription()
{
	if (const CpuSummary* pinned = s_pinnedCpuDescription.load(std::memory_order_acquire))
		return *pinned;
	// The language runs this initializer once even when several threads arrive together. A pinned
	// description returns earlier, so it does not trigger the query.
	static const CpuSummary summary = BuildCpuDescription();
	return summary;
}

void SystemInfo::SetCpuDescriptionForTest(const CpuSummary* summary)
{
	s_pinnedCpuDescription.store(summary, std::memory_order_release);
}

// Works in one pass: a faster cluster moves the cores counted as fast so far to the others. For 4
// cores at 2 GHz, then 2 and 2 at 3 GHz, fast goes 4, 2, 4 and other ends at 4. Clusters that all
// report frequency 0 equal the starting maximum and count as fast.
void SystemInfo::CountFastCores(CpuSummary& summary, std::span<const CpuCluster> clusters)
{
	std::uint64_t highest = 0;
	summary.fastCores = 0;
	summary.otherCores = 0;
	for (const CpuCluster& cluster : clusters)
	{
		if (cluster.frequency > highest)
		{
			summary.otherCores += summary.fastCores;
			summary.fastCores = cluster.cores;
			highest = cluster.frequency;
		}
		else if (cluster.frequency == highest)
		{
			summary.fastCores += cluster.cores;
		}
		else
		{
			summary.otherCores += cluster.cores;
		}
	}
}

namespace
{
	std::atomic<bool> s_keepDisplayAwakeAnswer{true};
} // namespace

bool SystemInfo::KeepDisplayAwake(bool)
{
	return s_keepDisplayAwakeAnswer.load();
}

void SystemInfo::SetKeepDisplayAwakeAnswerForTest(bool answer)
{
	s_keepDisplayAwakeAnswer.store(answer);
}

bool SystemInfo::PlayWaveAsync(std::string_view)
{
	return false;
}
