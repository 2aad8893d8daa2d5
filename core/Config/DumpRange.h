#pragma once

#include <cstdint>

namespace DumpRange
{
	// Whether value is a multiple of step; 0 is the only multiple of a step of 0, so a step
	// of 0 read from a settings file selects the start alone instead of dividing by zero.
	inline bool IsMultipleOf(std::int64_t value, std::int64_t step)
	{
		return (step == 0) ? (value == 0) : (value % step == 0);
	}

	// Whether a draw and a frame fall inside the debug-dump range of a set of GS options: the
	// emulator configuration's and the GS thread's own copy share the member names. Both counters
	// must be at or after their start, below their count (a negative count has no end) and on a
	// multiple of their step. The differences are 64-bit so that 32-bit starts cannot overflow.
	template <typename Options>
	bool Contains(const Options& options, std::int64_t draw, std::int64_t frame)
	{
		if (!options.DumpGSData)
			return false;

		const std::int64_t dd = draw - options.SaveDrawStart;
		if (dd < 0 || (options.SaveDrawCount >= 0 && dd >= options.SaveDrawCount) ||
			!IsMultipleOf(dd, options.SaveDrawBy))
			return false;

		const std::int64_t ff = frame - options.SaveFrameStart;
		if (ff < 0 || (options.SaveFrameCount >= 0 && ff >= options.SaveFrameCount))
			return false;

		return IsMultipleOf(ff, options.SaveFrameBy);
	}
} // namespace DumpRange
