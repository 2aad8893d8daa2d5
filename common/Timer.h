#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Elapsed-time measurement on the monotonic clock. A tick is one nanosecond here, but callers
// convert through these functions rather than assume it, so that the unit stays a detail.
class Stopwatch
{
public:
	Stopwatch();

	static std::uint64_t NowTicks();
	static double TicksToSeconds(std::uint64_t ticks);
	static std::uint64_t SecondsToTicks(double seconds);
	static std::uint64_t NanosecondsToTicks(double nanoseconds);

	void Restart();

	double ElapsedSeconds() const;
	double ElapsedMilliseconds() const;
	double ElapsedNanoseconds() const;

	// The elapsed time, then restart at the same instant that was measured.
	double LapSeconds();
	double LapMilliseconds();

	// Restarts and returns true once at least the given time has passed; otherwise keeps the
	// start and returns false.
	bool RestartAfterSeconds(double seconds);

private:
	std::uint64_t m_start;
};

namespace Threading
{
	void SleepMilliseconds(std::uint32_t milliseconds);

	// Sleeps until the tick counter reaches the target. A target in the past, or less than
	// 100 ns away, returns at once.
	void SleepUntilTick(std::uint64_t target);
} // namespace Threading

namespace SystemInfo
{
	struct CpuSummary
	{
		std::string name;
		std::uint32_t fastCores = 0;
		std::uint32_t otherCores = 0;
		std::uint32_t logicalProcessors = 0;
		std::uint32_t clusters = 0;
	};

	// One core cluster as the processor query reports it.
	struct CpuCluster
	{
		std::uint32_t cores;
		std::uint64_t frequency;
	};

	std::uint64_t CounterFrequency();
	std::uint64_t CounterNow();

	std::uint64_t FreePhysicalMemory();
	std::string OsDescription();

	// Built once, on first use, from the cpuinfo library.
	const CpuSummary& CpuDescription();
	// Tests: CpuDescription answers this description instead while it is set; null restores the
	// machine's. The description must outlive its use.
	void SetCpuDescriptionForTest(const CpuSummary* summary);

	// Splits clusters into the fastest ones and the rest, in the order given (name, processor
	// and cluster counts are left to the caller).
	void CountFastCores(CpuSummary& summary, std::span<const CpuCluster> clusters);

	// There is no screen-saver inhibition or sound output here; the answers are fixed.
	bool KeepDisplayAwake(bool keepAwake);
	// Tests: what KeepDisplayAwake answers (true, the host's answer, after a reset to true).
	void SetKeepDisplayAwakeAnswerForTest(bool answer);
	bool PlayWaveAsync(std::string_view path);
} // namespace SystemInfo
