#pragma once

#include "core/GS/GSPsmTable.h"
#include "core/GS/GSTypes.h"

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
