/*
 * Asks DumpRange whether a draw and frame lie in the dump range.
 */
#include "core/GS/GSStateOptions.h"

#include "core/Config/DumpRange.h"

bool GSStateOptions::InDumpRange(int64_t draw, int64_t frame) const
{
	return DumpRange::Contains(*this, draw, frame);
}
