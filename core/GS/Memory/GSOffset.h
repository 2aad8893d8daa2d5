#pragma once

#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Memory/GSTypes.h"

#include <cstdint>

// The memory pages a rectangle of a buffer touches, row by row of buffer pages. Column ranges are
// relative to the row's base page and exclusive at the end. Row 0 uses the first-row range, rows
// 1 to rowCount - 2 the middle range and the last row (when there are two or more) the last-row
// range; page numbers are (basePage + row * rowStep + column) mod 512. With slowPath set the
// rectangle covers more than all of memory (or its size is nonsense) and callers treat every
// page as touched.
struct GSPageSpan
{
	int32_t firstRowStart;
	int32_t firstRowEnd;
	int32_t middleRowStart;
	int32_t middleRowEnd;
	int32_t lastRowStart;
	int32_t lastRowEnd;
	int32_t basePage;
	int32_t rowStep;
	int32_t rowCount;
	bool slowPath;
};

// A pixel storage mode bound to one buffer (base block and width), for block, page and texture
// arithmetic. Built on the spot from a register; it owns nothing.
class GSOffset
{
public:
	GSSwizzleInfo swizzle{};
	uint32_t bp = 0; // base block
	uint32_t bwPages = 0; // width in pages
	uint32_t psm = 0;

	GSOffset() = default;
	// bw in 64-pixel units, as the registers hold it.
	GSOffset(const GSSwizzleInfo& swz, uint32_t bp_, uint32_t bw, uint32_t psm_)
		: swizzle(swz)
		, bp(bp_)
		, bwPages(bw >> (swz.pageShiftX - 6))
		, psm(psm_)
	{
	}
	GSOffset(uint32_t bp_, uint32_t bw, uint32_t psm_)
		: GSOffset(GSPsmInfoFor(psm_).swizzle, bp_, bw, psm_)
	{
	}

	GSPageSpan PageSpanForRect(const GSRect& rect) const;
};

// The texture readers know the same record by this name, the texture cache's invalidation by the
// other.
using GSBufferOffset = GSOffset;
using GSBufferLayout = GSOffset;

// Visits each page of a span once, taken modulo 512: rows as the span describes them, each row
// starting no earlier than the previous one ended; where rows may reach a page twice (slowPath)
// a visited set keeps repeats out.
template <typename Visit>
void GSForEachPageOfSpan(const GSPageSpan& span, Visit&& visit)
{
	uint64_t done[512 / 64] = {};
	uint32_t doneCount = 0;
	int32_t rowBase = span.basePage;
	int32_t previousEnd = INT32_MIN;
	for (int32_t row = 0; row < span.rowCount; row++, rowBase += span.rowStep)
	{
		int32_t start = span.middleRowStart;
		int32_t end = span.middleRowEnd;
		if (row == 0)
			start = span.firstRowStart, end = span.firstRowEnd;
		else if (row == span.rowCount - 1)
			start = span.lastRowStart, end = span.lastRowEnd;

		int32_t first = rowBase + start;
		const int32_t last = rowBase + end;
		if (!span.slowPath)
		{
			first = first > previousEnd ? first : previousEnd;
			previousEnd = last;
		}
		for (int32_t page = first; page < last; page++)
		{
			const uint32_t index = static_cast<uint32_t>(page) & 511;
			if (span.slowPath)
			{
				const uint64_t bit = uint64_t{1} << (index & 63);
				if (done[index >> 6] & bit)
					continue;
				done[index >> 6] |= bit;
				doneCount++;
			}
			visit(index);
		}
		if (span.slowPath && doneCount == 512)
			break;
	}
}
