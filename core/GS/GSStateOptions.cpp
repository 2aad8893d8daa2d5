#include "core/GS/GSStateOptions.h"

namespace
{
	// Whether value is a multiple of step; 0 is the only multiple of a step of 0.
	bool IsMultipleOf(int64_t value, int64_t step)
	{
		return (step == 0) ? (value == 0) : (value % step == 0);
	}
} // namespace

bool GSStateOptions::InDumpRange(int64_t draw, int64_t frame) const
{
	if (!DumpGSData)
		return false;

	const int64_t dd = draw - SaveDrawStart;
	if (dd < 0 || (SaveDrawCount >= 0 && dd >= SaveDrawCount) || !IsMultipleOf(dd, SaveDrawBy))
		return false;

	const int64_t ff = frame - SaveFrameStart;
	if (ff < 0 || (SaveFrameCount >= 0 && ff >= SaveFrameCount))
		return false;

	return IsMultipleOf(ff, SaveFrameBy);
}
