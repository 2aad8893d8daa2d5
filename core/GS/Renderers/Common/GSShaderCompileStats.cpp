#include "core/GS/Renderers/Common/GSShaderCompileStats.h"

#include "common/Timer.h"

#include <atomic>

namespace
{
	std::atomic<uint32_t> s_batchCount{0};
	std::atomic<uint64_t> s_batchNanoseconds{0};
	// Counter ticks at the end of the last compile, 0 before the first. Compiles on several
	// threads may race on it; that only moves the batch boundary.
	std::atomic<uint64_t> s_lastEnd{0};
} // namespace

void RecordShaderCompileTime(const Stopwatch& stopwatch)
{
	const double elapsed = stopwatch.ElapsedNanoseconds();
	GSShaderCompileStats::Record(static_cast<uint64_t>(elapsed), Stopwatch::NowTicks());
}

uint64_t GSShaderCompileStats::BatchGapTicks()
{
	// Initialised once, also when the first two compiles finish on two threads at once.
	static const uint64_t gap = Stopwatch::NanosecondsToTicks(1.5e9);
	return gap;
}

uint32_t GSShaderCompileStats::BatchCount()
{
	return s_batchCount.load(std::memory_order_relaxed);
}

uint64_t GSShaderCompileStats::BatchNanoseconds()
{
	return s_batchNanoseconds.load(std::memory_order_relaxed);
}

uint64_t GSShaderCompileStats::LastCompileEndTicks()
{
	return s_lastEnd.load(std::memory_order_relaxed);
}

void GSShaderCompileStats::Record(uint64_t elapsedNanoseconds, uint64_t endTicks)
{
	const uint64_t elapsedTicks = Stopwatch::NanosecondsToTicks(static_cast<double>(elapsedNanoseconds));
	const uint64_t start = endTicks >= elapsedTicks ? endTicks - elapsedTicks : 0;
	const uint64_t lastEnd = s_lastEnd.load(std::memory_order_relaxed);
	if (lastEnd != 0 && start > lastEnd && start - lastEnd >= BatchGapTicks())
	{
		s_batchCount.store(0, std::memory_order_relaxed);
		s_batchNanoseconds.store(0, std::memory_order_relaxed);
	}
	s_batchCount.fetch_add(1, std::memory_order_relaxed);
	s_batchNanoseconds.fetch_add(elapsedNanoseconds, std::memory_order_relaxed);
	s_lastEnd.store(endTicks, std::memory_order_relaxed);
}

void GSShaderCompileStats::Reset()
{
	s_batchCount.store(0, std::memory_order_relaxed);
	s_batchNanoseconds.store(0, std::memory_order_relaxed);
	s_lastEnd.store(0, std::memory_order_relaxed);
}
