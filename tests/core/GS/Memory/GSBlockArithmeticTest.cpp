#include "../GSTestMemory.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSOffset.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace GSReference = kvex::test::GSReference;

namespace
{
	GSRect R(int left, int top, int right, int bottom) { return GSRect{left, top, right, bottom}; }

	// The memory page of pixel (x, y), from the block the reference puts it in.
	uint32_t PageOfPixel(uint32_t psm, int x, int y, uint32_t bp, uint32_t bw)
	{
		const GSReference::Pixel p = GSReference::Locate(psm, x, y, bp, bw);
		return (p.byteOffset / 8192) & 511;
	}
} // namespace

TEST(GSBlockArithmetic, WorkedResults)
{
	using M = GSLocalMemory;
	// A page-aligned corner starts at the page's first block; the depth formats' XOR would
	// otherwise give block 24.
	EXPECT_EQ(M::BlockNumberAt(0, 1, GSPsm::Z_32, R(0, 0, 64, 32)), 0u);
	EXPECT_EQ(M::BlockNumberAt(0, 1, GSPsm::Z_32, R(1, 1, 64, 32)), 24u);
	EXPECT_EQ(M::BlockNumberAt(0, 1, GSPsm::C_32, R(8, 8, 64, 32)), 3u);
	EXPECT_EQ(M::BlockNumberAt(100, 1, GSPsm::C_32, R(64, 32, 128, 64)), (100u + 32 + 32) & 0x3FE0);

	EXPECT_EQ(M::LastBlockOfRect(0, 1, GSPsm::C_32, R(0, 0, 64, 32)), 31u);
	EXPECT_EQ(M::LastBlockOfRect(0, 1, GSPsm::C_32, R(0, 0, 63, 31)), 31u);
	EXPECT_EQ(M::LastBlockOfRect(0, 1, GSPsm::Z_32, R(0, 0, 64, 32)), 31u);
	EXPECT_EQ(M::LastBlockOfRect(0, 1, GSPsm::Z_32, R(0, 0, 63, 31)), 7u);
	EXPECT_EQ(M::LastBlockOfRect(0, 1, GSPsm::C_16, R(0, 0, 16, 8)), 0u);

	EXPECT_EQ(M::EndBlockOfRect(16352, 2, GSPsm::C_32, R(0, 0, 128, 32)), 16415u);
	EXPECT_EQ(M::EndBlockOfRect(0, 2, GSPsm::C_32, R(0, 0, 128, 32)), 63u);

	EXPECT_TRUE(M::PageRangesOverlap(16352, 2, GSPsm::C_32, R(0, 0, 128, 32), 0, 1, GSPsm::C_32, R(0, 0, 64, 32)));
	EXPECT_TRUE(M::PageRangesOverlap(0, 1, GSPsm::C_32, R(0, 0, 64, 32), 16352, 2, GSPsm::C_32, R(0, 0, 128, 32)));
	EXPECT_FALSE(M::PageRangesOverlap(0, 1, GSPsm::C_32, R(0, 0, 64, 32), 32, 1, GSPsm::C_32, R(0, 0, 64, 32)));
	EXPECT_TRUE(M::PageRangesOverlap(0, 1, GSPsm::C_32, R(0, 0, 64, 64), 32, 1, GSPsm::Z_32, R(0, 0, 8, 8)));
	EXPECT_FALSE(M::PageRangesOverlap(16352, 1, GSPsm::C_32, R(0, 0, 64, 32), 32, 1, GSPsm::C_32, R(0, 0, 64, 32)));

	EXPECT_EQ(M::RectForBlockSpan(0, 96, 0, GSPsm::C_32), R(0, 96, 64, 128));
	EXPECT_EQ(M::RectForBlockSpan(0, 96, 2, GSPsm::C_32), R(64, 32, 128, 64));
	EXPECT_EQ(M::RectForBlockSpan(64, 96, 1, GSPsm::P_4), R(0, 128, 128, 256));
	EXPECT_EQ(M::RectForBlockSpan(0, 160, 2, GSPsm::P_8), R(128, 128, 256, 192));
}

TEST(GSBlockArithmetic, PageAlignment)
{
	using M = GSLocalMemory;
	struct Case
	{
		uint32_t psm;
		GSRect rect;
		uint32_t mask;
	};
	const Case cases[] = {
		{GSPsm::C_32, R(0, 0, 64, 32), 0xFFFF},
		{GSPsm::C_32, R(0, 0, 64, 64), 0xFFFF},
		{GSPsm::C_32, R(1, 0, 64, 32), 0xFFF0},
		{GSPsm::C_32, R(0, 16, 64, 32), 0xFF0F},
		{GSPsm::C_32, R(0, 0, 63, 32), 0xF0FF},
		{GSPsm::C_32, R(0, 0, 64, 31), 0x0FFF},
		{GSPsm::C_16, R(0, 32, 64, 64), 0xFF0F}, // 16-bit pages are 64 high
		{GSPsm::P_8, R(64, 0, 128, 64), 0xFFF0}, // 8-bit pages are 128 wide
		{GSPsm::P_4, R(128, 128, 256, 256), 0xFFFF},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(M::PageAlignmentMask(c.psm, c.rect), c.mask) << GSPsmName(c.psm);
		EXPECT_EQ(M::IsPageAlignedRect(c.psm, c.rect), c.mask == 0xFFFF) << GSPsmName(c.psm);
	}
}

// The last block of a page-aligned rectangle is always a block number, even when the block of
// its last pixel is block 0 of a page.
TEST(GSBlockArithmetic, LastBlockStaysABlockNumber)
{
	// Base block 16353: pixel (63, 31) is block 16353 + 31 = 16384, that is block 0.
	const uint32_t last = GSLocalMemory::LastBlockOfRect(16353, 1, GSPsm::C_32, R(0, 0, 64, 32));
	EXPECT_LT(last, 16384u);
	EXPECT_EQ(last, 16383u);
}

TEST(GSBlockArithmetic, PageSpanWorkedResults)
{
	struct Case
	{
		uint32_t bp;
		uint32_t bw;
		GSRect rect;
		int rows;
		int firstStart;
		int firstEnd;
	};
	const Case cases[] = {
		{0, 1, R(0, 0, 64, 32), 1, 0, 1},
		// Not page-aligned: a whole page's blocks spill into the next memory page.
		{1, 1, R(0, 0, 64, 32), 1, 0, 2},
		// Block 0 (the only one covered) stays in the first memory page.
		{1, 1, R(0, 0, 8, 8), 1, 0, 1},
		// Block 31 (bottom right) spills with any offset.
		{1, 1, R(56, 24, 64, 32), 1, 1, 2},
	};
	for (const Case& c : cases)
	{
		const GSPageSpan span = GSOffset(c.bp, c.bw, GSPsm::C_32).PageSpanForRect(c.rect);
		EXPECT_EQ(span.rowCount, c.rows) << "bp " << c.bp;
		EXPECT_EQ(span.firstRowStart, c.firstStart) << "bp " << c.bp;
		EXPECT_EQ(span.firstRowEnd, c.firstEnd) << "bp " << c.bp;
		EXPECT_EQ(span.basePage, static_cast<int>(c.bp >> 5));
		EXPECT_FALSE(span.slowPath);
	}

	const GSPageSpan wide = GSOffset(0, 63, GSPsm::C_32).PageSpanForRect(R(0, 0, 4032, 320));
	EXPECT_EQ(wide.rowCount, 10);
	EXPECT_TRUE(wide.slowPath); // more pages than memory has
}

// For random buffers and rectangles, the span names every memory page a pixel of the rectangle
// lies in, and each row range starts and ends on a page that is really touched.
TEST(GSBlockArithmetic, PageSpanCoversEveryTouchedPage)
{
	const uint32_t seed = 4242;
	SCOPED_TRACE(testing::Message() << "seed " << seed);
	std::mt19937 rng(seed);
	const uint32_t psms[] = {GSPsm::C_32, GSPsm::C_16, GSPsm::C_16S, GSPsm::P_8, GSPsm::P_4, GSPsm::Z_32, GSPsm::Z_16};

	for (int iteration = 0; iteration < 600; iteration++)
	{
		const uint32_t psm = psms[rng() % std::size(psms)];
		const GSPsmInfo& info = GSPsmTable[psm];
		const int pw = info.pageSize.width, ph = info.pageSize.height;
		const uint32_t bp = rng() % 16384;
		const uint32_t bw = (1 + rng() % 4) * ((pw == 128) ? 2 : 1);
		const int bufferWidth = static_cast<int>(bw) * 64;
		const int left = static_cast<int>(rng() % static_cast<uint32_t>(bufferWidth));
		const int right = left + 1 + static_cast<int>(rng() % static_cast<uint32_t>(bufferWidth - left));
		const int top = static_cast<int>(rng() % static_cast<uint32_t>(3 * ph));
		const int bottom = top + 1 + static_cast<int>(rng() % static_cast<uint32_t>(2 * ph));
		SCOPED_TRACE(testing::Message() << GSPsmName(psm) << " bp " << bp << " bw " << bw << " rect " << left << "," << top << ","
										<< right << "," << bottom);

		const GSOffset offset(bp, bw, psm);
		const GSPageSpan span = offset.PageSpanForRect(R(left, top, right, bottom));
		ASSERT_FALSE(span.slowPath);
		ASSERT_EQ(span.rowCount, (bottom + ph - 1) / ph - top / ph);

		for (int row = 0; row < span.rowCount; row++)
		{
			int start = span.middleRowStart, end = span.middleRowEnd;
			if (row == 0)
				start = span.firstRowStart, end = span.firstRowEnd;
			else if (row == span.rowCount - 1)
				start = span.lastRowStart, end = span.lastRowEnd;

			// The pages the pixels of this buffer page row lie in.
			std::set<uint32_t> touched;
			const int rowTop = std::max(top, (top / ph + row) * ph);
			const int rowBottom = std::min(bottom, (top / ph + row + 1) * ph);
			for (int y = rowTop; y < rowBottom; y++)
			{
				for (int x = left; x < right; x++)
					touched.insert(PageOfPixel(psm, x, y, bp, bw));
			}

			std::set<uint32_t> named;
			for (int column = start; column < end; column++)
				named.insert(static_cast<uint32_t>(span.basePage + row * span.rowStep + column) & 511);

			for (uint32_t page : touched)
				ASSERT_TRUE(named.count(page)) << "row " << row << " misses page " << page;
			ASSERT_TRUE(touched.count(static_cast<uint32_t>(span.basePage + row * span.rowStep + start) & 511)) << "row " << row;
			ASSERT_TRUE(touched.count(static_cast<uint32_t>(span.basePage + row * span.rowStep + end - 1) & 511)) << "row " << row;
		}
	}
}

// The per-format block lookup agrees with the memory's block numbering and with the reference
// layout for random formats, positions, bases and widths.
TEST(GSBlockArithmetic, PsmBlockAtMatchesMemoryNumbering)
{
	static constexpr uint32_t psms[] = {GSPsm::C_32, GSPsm::C_24, GSPsm::C_16, GSPsm::C_16S, GSPsm::P_8, GSPsm::P_4,
		GSPsm::P_8H, GSPsm::P_4HL, GSPsm::P_4HH, GSPsm::Z_32, GSPsm::Z_24, GSPsm::Z_16, GSPsm::Z_16S};
	std::mt19937 rng(5603);
	for (int i = 0; i < 20000; i++)
	{
		const uint32_t psm = psms[rng() % std::size(psms)];
		const uint32_t bp = rng() & 0x3FFF;
		const uint32_t bw = 1 + rng() % 32;
		const int x = static_cast<int>(rng() % (bw * 64));
		const int y = static_cast<int>(rng() % 2048);
		const GSPsmInfo& info = GSPsmInfoFor(psm);
		const uint32_t block = info.BlockAt(x, y, bp, bw);
		SCOPED_TRACE(testing::Message() << "psm " << psm << " bp " << bp << " bw " << bw << " at " << x << "," << y);
		ASSERT_LE(block, 0x3FFFu);
		EXPECT_EQ(block, (GSReference::Locate(psm, x, y, bp, bw).byteOffset / 256) & 0x3FFF);
		// On the page grid the memory's numbering names the page's first block.
		const bool onPageGrid = (x % info.pageSize.width) == 0 && (y % info.pageSize.height) == 0;
		EXPECT_EQ(GSLocalMemory::BlockNumberAt(bp, bw, psm, R(x, y, x + 1, y + 1)), onPageGrid ? (block & 0x3FE0) : block);
	}
}
