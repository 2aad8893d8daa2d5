#include "core/GS/Memory/GSOffset.h"

namespace
{
	constexpr int32_t RoundDown(int32_t v, int32_t n) { return v & ~(n - 1); }
	constexpr int32_t RoundUp(int32_t v, int32_t n) { return (v + n - 1) & ~(n - 1); }

	struct ColumnRange
	{
		int32_t begin;
		int32_t end;
	};
} // namespace

GSPageSpan GSOffset::PageSpanForRect(const GSRect& rect) const
{
	const int32_t pageShiftX = swizzle.pageShiftX;
	const int32_t pageShiftY = swizzle.pageShiftY;
	const int32_t pageWidth = 1 << pageShiftX;
	const int32_t pageHeight = 1 << pageShiftY;
	const int32_t widthPages = static_cast<int32_t>(bwPages);
	const uint32_t blockOffset = bp & 31;

	GSPageSpan span;
	span.rowCount = ((rect.bottom + pageHeight - 1) >> pageShiftY) - (rect.top >> pageShiftY);
	span.basePage = static_cast<int32_t>(bp >> 5) + (rect.top >> pageShiftY) * widthPages;
	span.rowStep = widthPages;

	const int32_t start = rect.left >> pageShiftX;
	const int32_t end = ((rect.right + pageWidth - 1) >> pageShiftX) + (blockOffset ? 1 : 0);
	span.firstRowStart = span.middleRowStart = span.lastRowStart = start;
	span.firstRowEnd = span.middleRowEnd = span.lastRowEnd = end;

	// More pages than memory has, or a negative count, means: treat all of memory.
	const int64_t pages = static_cast<int64_t>(span.rowCount) * widthPages - start + end;
	span.slowPath = static_cast<uint32_t>(pages) >= 513;

	if (blockOffset == 0)
		return span;

	// The buffer's pages straddle memory pages: a block whose number within its buffer page is
	// below the threshold still lies in the memory page where that buffer page starts, the others
	// spill into the next one. Drop the first or last page of a row when the rectangle covers no
	// block that lands there.
	const uint32_t threshold = 32 - blockOffset;
	const int32_t blockShiftX = swizzle.blockShiftX;
	const int32_t blockShiftY = swizzle.blockShiftY;
	const int32_t blocksPerPageRow = 1 << (pageShiftX - blockShiftX);
	const int32_t blocksPerPageColumn = 1 << (pageShiftY - blockShiftY);

	// In block units: the rectangle grown to whole blocks (left J, right K, top j, bottom end2) and
	// the largest page-aligned rectangle inside that (left I, right H, top end, bottom i).
	const int32_t J = rect.left >> blockShiftX;
	const int32_t K = (rect.right + (1 << blockShiftX) - 1) >> blockShiftX;
	const int32_t j = rect.top >> blockShiftY;
	const int32_t end2 = (rect.bottom + (1 << blockShiftY) - 1) >> blockShiftY;
	const int32_t I = RoundUp(J, blocksPerPageRow);
	const int32_t H = RoundDown(K, blocksPerPageRow);
	const int32_t topEnd = RoundUp(j, blocksPerPageColumn);
	const int32_t i = RoundDown(end2, blocksPerPageColumn);

	// The block columns the rectangle covers in its leftmost and rightmost page columns; a page
	// column covered in full is all of its blocks.
	ColumnRange left = (J == I) ? ColumnRange{0, blocksPerPageRow} : ColumnRange{J, I};
	ColumnRange right = (K == H) ? ColumnRange{0, blocksPerPageRow} : ColumnRange{H, K};
	if (H < I || (I == H && (J == I || K == I)))
		left = right = ColumnRange{J, K};

	auto anyBlock = [&](int32_t rowBegin, int32_t rowEnd, const ColumnRange& columns, bool belowThreshold) {
		for (int32_t row = rowBegin; row < rowEnd; row++)
		{
			for (int32_t column = columns.begin; column < columns.end; column++)
			{
				const uint32_t block = swizzle.blockTable[row & 7][column & 7];
				if ((block < threshold) == belowThreshold)
					return true;
			}
		}
		return false;
	};

	// Alignment in whole blocks: a top edge inside the first block row of a page still covers
	// that row's blocks in full.
	const bool topAligned = (j == topEnd);
	const bool bottomAligned = (i == end2);

	if (i < topEnd || (i == topEnd && (topAligned || bottomAligned)))
	{
		// One page row.
		if (!anyBlock(j, end2, left, true))
			span.firstRowStart = start + 1;
		if (!anyBlock(j, end2, right, false))
			span.firstRowEnd = end - 1;
		return span;
	}

	// Middle rows cover every block row of a page; the first and last rows only their own.
	if (!anyBlock(0, blocksPerPageColumn, left, true))
		span.middleRowStart = start + 1;
	if (!anyBlock(0, blocksPerPageColumn, right, false))
		span.middleRowEnd = end - 1;

	if (topAligned)
	{
		span.firstRowStart = span.middleRowStart;
		span.firstRowEnd = span.middleRowEnd;
	}
	else
	{
		span.firstRowStart = anyBlock(j, topEnd, left, true) ? start : start + 1;
		span.firstRowEnd = anyBlock(j, topEnd, right, false) ? end : end - 1;
	}

	if (bottomAligned)
	{
		span.lastRowStart = span.middleRowStart;
		span.lastRowEnd = span.middleRowEnd;
	}
	else
	{
		span.lastRowStart = anyBlock(i, end2, left, true) ? start : start + 1;
		span.lastRowEnd = anyBlock(i, end2, right, false) ? end : end - 1;
	}

	return span;
}
