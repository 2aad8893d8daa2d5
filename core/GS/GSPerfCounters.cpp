/*
 * Collects work counts and turns them into per-frame averages. Counts add up in m_counters until
 * ComputeAverages divides them by the frames counted since its last call and clears them: 30 draws
 * over 3 frames average 10. DumpToFile prints the raw counts, not the averages.
 */
#include "core/GS/GSPerfCounters.h"

#include "core/GS/State/GSFieldNames.h"

#include <cstdio>

GSPerfCounters GSLivePerfCounters;

namespace
{
	// A difference of snapshots goes negative when the live counters were cleared in between; the
	// conversion to an unsigned integer is only defined from 0 up to below 2^64.
	unsigned long long WholeCount(double value)
	{
		// Written as a negated test so that NaN also gives 0 instead of reaching the cast.
		if (!(value >= 0.0))
			return 0;
		if (value >= 18446744073709551616.0)
			return ~0ull;
		return static_cast<unsigned long long>(value);
	}
} // namespace

const char* GSPerfCounters::CounterName(uint32_t index, bool hardware)
{
	return GSPerfCounterName(index, hardware);
}

void GSPerfCounters::Reset()
{
	*this = GSPerfCounters();
}

void GSPerfCounters::CountFrame(bool skipped)
{
	m_frames++;
	if (!skipped)
		m_windowFrames++;
}

void GSPerfCounters::ComputeAverages()
{
	if (m_windowFrames > 0)
	{
		for (uint32_t i = 0; i < CounterCount; i++)
			m_averages[i] = m_counters[i] / m_windowFrames;
		m_windowFrames = 0;
	}
	// Cleared even when no frame was counted, so work done during skipped frames alone enters no
	// average.
	for (double& counter : m_counters)
		counter = 0.0;
}

GSPerfCounters GSPerfCounters::Difference(const GSPerfCounters& other) const
{
	GSPerfCounters result;
	for (uint32_t i = 0; i < CounterCount; i++)
		result.m_counters[i] = m_counters[i] - other.m_counters[i];
	return result;
}

bool GSPerfCounters::DumpToFile(const char* path, bool hardware) const
{
	FILE* fp = std::fopen(path, "w");
	if (!fp)
		return false;

	const uint32_t count = hardware ? static_cast<uint32_t>(CounterCount) : 8u;
	bool written = true;
	for (uint32_t i = 0; i < count; i++)
		written &= std::fprintf(fp, "%s: %llu\n", CounterName(i, hardware), WholeCount(m_counters[i])) > 0;
	// fclose comes first in the condition so that the file is closed even after a failed line.
	return (std::fclose(fp) == 0) && written;
}
