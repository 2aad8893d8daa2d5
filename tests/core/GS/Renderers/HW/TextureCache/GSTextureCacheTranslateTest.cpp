// Translation between buffer layouts: rectangles placed in another base, width or format, the
// translation test, the block searches and their memo, the block-range tests of targets, channel
// validity, and marking a target for a write made in another layout, judged against GS memory
// itself.

#include "GSTextureCacheFixture.h"
#include "LogCapture.h"

#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	class GSTextureCacheTranslate : public GSTextureCacheTest
	{
	protected:
		// A target record without a texture, valid over (0, 0, size).
		static std::unique_ptr<Target> BareTarget(int32_t kind, uint32_t bp, uint32_t bw, uint32_t psm, GSSize size)
		{
			auto t = std::make_unique<Target>(MakeBufferTEX0(bp, bw, psm), kind);
			t->gs_size = size;
			t->ExtendValidArea({0, 0, size.width, size.height}, false);
			return t;
		}
	};

	struct TranslateCase
	{
		const char* name;
		uint32_t dstBase, dstTbw, dstPsm;
		GSRect dstValid;
		uint32_t srcBase, srcPsm, srcTbw;
		GSRect rect;
		GSRect expected;
	};
} // namespace

TEST_F(GSTextureCacheTranslate, PlacesRectanglesByWholePagesOfTheBaseDistance)
{
	const TranslateCase cases[] = {
		{"one page in, one page per row", 0x0, 1, GSPsm::C_32, {0, 0, 64, 256}, 32, GSPsm::C_32, 1, {0, 0, 64, 32}, {0, 32, 64, 64}},
		{"one page in, two pages per row", 0x0, 2, GSPsm::C_32, {0, 0, 128, 256}, 32, GSPsm::C_32, 2, {0, 0, 64, 32}, {64, 0, 128, 32}},
		{"four pages in, three pages per row", 0x100, 3, GSPsm::C_32, {0, 0, 192, 256}, 0x100 + 4 * 32, GSPsm::C_32, 3,
			{0, 0, 64, 32}, {64, 32, 128, 64}},
		{"same base, same format", 0x200, 4, GSPsm::C_16, {0, 0, 256, 256}, 0x200, GSPsm::C_16, 4, {16, 8, 48, 40}, {16, 8, 48, 40}},
		// The destination runs from two pages below the top of memory into its bottom; a source
		// at block 0 is its third page.
		{"source in the wrapped part", 0x3FC0, 1, GSPsm::C_32, {0, 0, 64, 128}, 0x0, GSPsm::C_32, 1, {0, 0, 64, 32},
			{0, 64, 64, 96}},
	};
	for (const TranslateCase& c : cases)
	{
		const uint32_t last = GSLocalMemory::LastBlockOfRect(c.dstBase, c.dstTbw, c.dstPsm, c.dstValid);
		EXPECT_EQ(cache->TranslateRectBetweenFormats(c.dstBase, last, c.dstTbw, c.dstPsm, c.dstValid, c.srcBase, c.srcPsm, c.srcTbw,
					  c.rect, false),
			c.expected)
			<< c.name;
	}

	// The target form reads the same five values off the target.
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x100, 3, GSPsm::C_32, {192, 256});
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(cache->TranslateTargetRect(*t, 0x100 + 4 * 32, GSPsm::C_32, 3, {0, 0, 64, 32}, false), (GSRect{64, 32, 128, 64}));
}

TEST_F(GSTextureCacheTranslate, APlacedRectangleHoldsEveryBlockOfTheSourceRectangle)
{
	// Judged against the layouts themselves: each block the source rectangle reaches must be
	// reached by some pixel of the answer in the destination's layout.
	struct Case
	{
		const char* name;
		uint32_t dstBase, dstTbw;
		uint32_t srcBase, srcTbw;
		GSRect rect;
	};
	const Case cases[] = {
		{"the second page row of a one-page-wide buffer in a two-page-wide one", 0x0, 2, 0x0, 1, {0, 32, 64, 64}},
		{"the third page row of a one-page-wide buffer in a two-page-wide one", 0x0, 2, 0x0, 1, {0, 64, 64, 96}},
		{"a whole row one page in", 0x0, 2, 0x20, 2, {0, 0, 128, 32}},
		{"two whole rows one page in", 0x0, 2, 0x20, 2, {0, 0, 128, 64}},
		{"one page in, one page per row", 0x0, 1, 0x20, 1, {0, 0, 64, 32}},
		{"three pages in, three pages per row", 0x100, 3, 0x160, 3, {0, 0, 64, 32}},
	};
	const GSPsmInfo& info = GSPsmInfoFor(GSPsm::C_32);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const GSRect valid = {0, 0, static_cast<int32_t>(c.dstTbw) * 64, 256};
		const uint32_t last = GSLocalMemory::LastBlockOfRect(c.dstBase, c.dstTbw, GSPsm::C_32, valid);
		const GSRect placed = cache->TranslateRectBetweenFormats(c.dstBase, last, c.dstTbw, GSPsm::C_32, valid, c.srcBase,
			GSPsm::C_32, c.srcTbw, c.rect, true);
		std::vector<uint32_t> reached;
		for (int32_t y = placed.top; y < placed.bottom; y += info.blockSize.height)
			for (int32_t x = placed.left; x < placed.right; x += info.blockSize.width)
				reached.push_back(info.BlockAt(x, y, c.dstBase, c.dstTbw));
		const auto missing = [&]() -> std::string {
			for (int32_t y = c.rect.top; y < c.rect.bottom; y += info.blockSize.height)
				for (int32_t x = c.rect.left; x < c.rect.right; x += info.blockSize.width)
					if (const uint32_t block = info.BlockAt(x, y, c.srcBase, c.srcTbw);
						std::find(reached.begin(), reached.end(), block) == reached.end())
						return "block " + std::to_string(block) + " of source pixel " + std::to_string(x) + "," +
							   std::to_string(y);
			return {};
		}();
		EXPECT_EQ(missing, "") << "answer " << placed.left << "," << placed.top << "," << placed.right << "," << placed.bottom;
	}
}

TEST_F(GSTextureCacheTranslate, AConversionThatTurnsEmptyFailsWithAWarning)
{
	LogCapture log(LogLevel::Verbose);
	// A 16-bit rectangle into a 32-bit destination: converted, and empty.
	EXPECT_EQ(cache->TranslateRectBetweenFormats(0x0, 0x3F, 1, GSPsm::C_32, {0, 0, 64, 64}, 0x0, GSPsm::C_16, 1, {0, 8, 0, 40}, false),
		(GSRect{0, 0, 0, 0}));
	EXPECT_TRUE(log.contains("Error translating rect"));
}

TEST_F(GSTextureCacheTranslate, WholeSourceRowsOfAnotherLengthAreRefusedUnlessQuietOrAllowed)
{
	// Rows of four source pages into rows of two destination pages.
	const GSRect rect = {0, 0, 256, 64};
	const GSRect placed = {0, 0, 128, 128};
	{
		LogCapture log(LogLevel::Verbose);
		EXPECT_EQ(cache->TranslateRectBetweenFormats(0x0, 0x7F, 2, GSPsm::C_32, {0, 0, 128, 128}, 0x0, GSPsm::C_32, 4, rect, false),
			(GSRect{0, 0, 0, 0}));
		EXPECT_TRUE(log.contains("Uneven pages mess up sbp 0 dbp 0 spgw 4 dpgw 2 src fmt 0 dst fmt 0 src_rect 0, 0, 256, 64 draw"));
	}
	{
		LogCapture log(LogLevel::Verbose);
		EXPECT_EQ(cache->TranslateRectBetweenFormats(0x0, 0x7F, 2, GSPsm::C_32, {0, 0, 128, 128}, 0x0, GSPsm::C_32, 4, rect, true),
			placed);
		host.options.UserHacks_TextureInsideRt = 2;
		EXPECT_EQ(cache->TranslateRectBetweenFormats(0x0, 0x7F, 2, GSPsm::C_32, {0, 0, 128, 128}, 0x0, GSPsm::C_32, 4, rect, false),
			placed);
		EXPECT_FALSE(log.contains("Uneven pages"));
	}
}

TEST_F(GSTextureCacheTranslate, ABlockOffsetIsSearchedOnceAndThenAnsweredFromTheMemo)
{
	// The source starts at block 1 of the destination's first page: pixel (8, 0).
	const GSRect valid = {0, 0, 64, 64};
	const uint64_t before = cache->BlockSearchCount();
	const GSRect first = cache->TranslateRectBetweenFormats(0x0, 0x3F, 1, GSPsm::C_32, valid, 0x1, GSPsm::C_32, 1, {0, 0, 8, 8}, false);
	EXPECT_EQ(first, (GSRect{8, 0, 16, 8}));
	EXPECT_EQ(cache->BlockSearchCount(), before + 1);
	EXPECT_EQ(cache->OffsetQueries().Size(), 1u);

	EXPECT_EQ(cache->TranslateRectBetweenFormats(0x0, 0x3F, 1, GSPsm::C_32, valid, 0x1, GSPsm::C_32, 1, {0, 0, 8, 8}, false), first);
	EXPECT_EQ(cache->BlockSearchCount(), before + 1);
}

TEST_F(GSTextureCacheTranslate, ANarrowEightBitSourceSearchesFromTheTopRow)
{
	// A 64 pixel wide P_8 buffer holds no whole page per row; its search must not divide by it.
	// Block 97 lies nowhere in that layout, so the rectangle stays where the conversion put it.
	const uint64_t before = cache->BlockSearchCount();
	EXPECT_EQ(cache->TranslateRectBetweenFormats(0x0, 0x3F, 1, GSPsm::P_8, {0, 0, 64, 64}, 97, GSPsm::P_8, 1, {0, 0, 16, 16}, false),
		(GSRect{0, 0, 16, 16}));
	EXPECT_EQ(cache->BlockSearchCount(), before + 1);
	EXPECT_EQ(cache->OffsetQueries().Size(), 0u) << "a failed translation search stores nothing";
}

TEST_F(GSTextureCacheTranslate, CanTranslateRectFollowsItsTerms)
{
	// Each row picks inputs for the terms: S (layouts agree), A (page-aligned corner), F (fits one
	// row of pages), T (some way to place it), and whether the two formats' bits agree.
	struct Row
	{
		const char* terms;
		uint32_t srcBase, srcTbw, srcPsm;
		GSRect rect;
		uint32_t dstBase, dstPsm, dstTbw;
		bool expected;
	};
	const Row rows[] = {
		{"same bpp, S A F", 0x20, 1, GSPsm::C_32, {0, 0, 64, 32}, 0x0, GSPsm::C_32, 1, true},
		{"same bpp, S F, not A", 0x20, 1, GSPsm::C_32, {8, 8, 64, 32}, 0x0, GSPsm::C_32, 1, true},
		{"same bpp, S by base, not page aligned base", 0x21, 2, GSPsm::C_32, {0, 0, 8, 8}, 0x21, GSPsm::C_32, 4, true},
		{"same bpp, S by equal widths", 0x21, 2, GSPsm::C_32, {0, 0, 8, 8}, 0x0, GSPsm::C_32, 2, true},
		{"same bpp, not S", 0x21, 2, GSPsm::C_32, {0, 0, 8, 8}, 0x0, GSPsm::C_32, 4, false},
		{"same bpp, S, not T (tall, narrow destination)", 0x0, 4, GSPsm::C_32, {8, 8, 200, 100}, 0x0, GSPsm::C_32, 2, false},
		{"same bpp, S, T by one page at the corner", 0x0, 4, GSPsm::C_32, {0, 0, 64, 32}, 0x0, GSPsm::C_32, 2, true},
		{"same bpp, S, T by whole rows", 0x0, 4, GSPsm::C_32, {0, 32, 256, 128}, 0x0, GSPsm::C_32, 2, true},
		{"same bpp, S, T by equal row pages", 0x0, 2, GSPsm::C_32, {8, 8, 100, 300}, 0x0, GSPsm::C_32, 2, true},
		{"other bpp, S A T", 0x0, 2, GSPsm::C_16, {0, 0, 64, 64}, 0x0, GSPsm::C_32, 2, true},
		{"other bpp, S T, not A", 0x0, 2, GSPsm::C_16, {16, 8, 64, 64}, 0x0, GSPsm::C_32, 2, false},
		{"other bpp, A T, not S", 0x21, 2, GSPsm::C_16, {0, 0, 64, 64}, 0x0, GSPsm::C_32, 2, false},
		{"other bpp, S A, not T", 0x0, 4, GSPsm::C_16, {64, 64, 256, 256}, 0x0, GSPsm::C_32, 2, false},
	};
	for (const Row& r : rows)
		EXPECT_EQ(GSTextureCache::CanTranslateRect(r.srcBase, r.srcTbw, r.srcPsm, r.rect, r.dstBase, r.dstPsm, r.dstTbw), r.expected)
			<< r.terms;
}

// Item of the property: a write in any layout marks every target pixel whose memory it changed.
TEST_F(GSTextureCacheTranslate, DirtyTargetForWriteNeverMissesAChangedPixel)
{
	const uint32_t targetPsms[] = {GSPsm::C_32, GSPsm::C_24, GSPsm::C_16, GSPsm::C_16S, GSPsm::Z_32, GSPsm::Z_24, GSPsm::Z_16,
		GSPsm::Z_16S};
	const uint32_t writePsms[] = {GSPsm::C_32, GSPsm::C_24, GSPsm::C_16, GSPsm::C_16S, GSPsm::P_8, GSPsm::P_4, GSPsm::P_8H,
		GSPsm::P_4HL, GSPsm::P_4HH, GSPsm::Z_32, GSPsm::Z_24, GSPsm::Z_16, GSPsm::Z_16S};
	std::mt19937 rng(0x56);
	auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
	GSLocalMemory& mem = host.memory;

	int32_t checkedCases = 0;
	for (int32_t i = 0; i < 160; i++)
	{
		const uint32_t tpsm = targetPsms[pick(0, 7)];
		const uint32_t wpsm = writePsms[pick(0, 12)];
		const uint32_t tbw = static_cast<uint32_t>(pick(1, 8));
		const uint32_t tbase = static_cast<uint32_t>(pick(0, 0x3FFF));
		// Writes start near the target, a page-aligned or arbitrary block away.
		const int32_t distance = pick(-64, 256) & (pick(0, 1) ? ~31 : ~0);
		const uint32_t wbase = static_cast<uint32_t>(static_cast<int32_t>(tbase) + distance) & 0x3FFF;
		const uint32_t wbw = static_cast<uint32_t>(pick(0, 1) ? tbw : pick(1, 8));
		const GSPsmInfo& wi = GSPsmInfoFor(wpsm);
		const GSPsmInfo& ti = GSPsmInfoFor(tpsm);
		const int32_t wx = pick(0, static_cast<int32_t>(wbw) * 64 - 1);
		const int32_t wy = pick(0, 96);
		const GSRect write = {wx, wy, std::min(wx + pick(1, 160), static_cast<int32_t>(std::max(wbw, 1u)) * 64), wy + pick(1, 96)};
		const GSSize tsize = {static_cast<int32_t>(tbw) * 64, pick(1, 4) * ti.pageSize.height};

		std::memset(mem.vm8(), 0, GSLocalMemory::MemorySize);
		for (int32_t y = write.top; y < write.bottom; y++)
			for (int32_t x = write.left; x < write.right; x++)
				wi.writePixelXY(mem, x, y, 0xFFFFFFFFu, wbase, wbw);

		auto t = BareTarget(GSTextureCache::ColorTarget, tbase, tbw, tpsm, tsize);
		cache->DirtyTargetForWrite(wbase, wbw, wpsm, *t, write);

		for (int32_t y = 0; y < tsize.height; y++)
		{
			for (int32_t x = 0; x < tsize.width; x++)
			{
				if (ti.readPixelXY(mem, x, y, tbase, tbw) == 0)
					continue;
				bool covered = false;
				for (const GSDirtyArea& area : t->dirty_areas)
				{
					const GSRect r = area.RectIn(t->tex0_value, false);
					covered |= x >= r.left && x < r.right && y >= r.top && y < r.bottom;
				}
				ASSERT_TRUE(covered) << "case " << i << ": " << GSPsmName(wpsm) << " at " << wbase << " bw " << wbw << " rect "
									 << write.left << "," << write.top << "," << write.right << "," << write.bottom << " over "
									 << GSPsmName(tpsm) << " at " << tbase << " bw " << tbw << ": pixel " << x << "," << y;
			}
		}
		checkedCases += t->dirty_areas.Empty() ? 0 : 1;
	}
	// Most writes land near their target; the property must have been put to work.
	EXPECT_GT(checkedCases, 40);
}

TEST_F(GSTextureCacheTranslate, DirtyTargetForWriteOfTheSameLayoutAddsTheClippedRectangle)
{
	auto t = BareTarget(GSTextureCache::ColorTarget, 0x100, 4, GSPsm::C_32, {256, 128});
	cache->DirtyTargetForWrite(0x100, 4, GSPsm::P_8H, *t, {32, 16, 200, 64});
	ASSERT_EQ(t->dirty_areas.Size(), 1u);
	EXPECT_EQ(t->dirty_areas[0].rect, (GSRect{32, 16, 200, 64}));
	EXPECT_EQ(t->dirty_areas[0].channel_mask, GSChannel::Alpha);

	// A write over the target's whole block range dirties the whole valid area.
	auto u = BareTarget(GSTextureCache::ColorTarget, 0x100, 1, GSPsm::C_32, {64, 64});
	cache->DirtyTargetForWrite(0xE0, 1, GSPsm::C_16, *u, {0, 0, 64, 192});
	ASSERT_EQ(u->dirty_areas.Size(), 1u);
	EXPECT_EQ(u->dirty_areas[0].rect, (GSRect{0, 0, 64, 64}));
	EXPECT_EQ(u->dirty_areas[0].psm, GSPsm::C_32);
}

TEST_F(GSTextureCacheTranslate, SurfaceOffsetStoresAnswersOnlyForRangesThatMeet)
{
	using Key = GSTextureCache::OffsetQueryKey;
	// One block of the source: the block at (64, 32) of a 4-page-wide destination.
	const uint32_t block = GSPsmInfoFor(GSPsm::C_32).BlockAt(64, 32, 0x0, 4);
	const Key oneBlock = {GSPsm::C_32, block, 1, {0, 0, 8, 8}, GSPsm::C_32, 0x0, 4, {0, 0, 256, 128}};
	GSTextureCache::OffsetQueryResult a = cache->SurfaceOffsetBetween(oneBlock);
	EXPECT_EQ(a.found, 1);
	EXPECT_EQ(a.rect, (GSRect{64, 32, 72, 40}));
	EXPECT_EQ(cache->OffsetQueries().Size(), 1u);

	// Source before the destination base: the answer starts at its aligned corner and, with the
	// source ending past the destination, runs to its aligned end.
	a = cache->SurfaceOffsetBetween({GSPsm::C_32, 0x0, 4, {0, 0, 256, 256}, GSPsm::C_32, 0x40, 4, {3, 5, 250, 60}});
	EXPECT_EQ(a.found, 1);
	EXPECT_EQ(a.rect, (GSRect{0, 0, 256, 64}));

	// Ranges that do not meet: not found, nothing stored, and asked again the scan runs again
	// (which here means: still nothing stored).
	const size_t stored = cache->OffsetQueries().Size();
	const Key apart = {GSPsm::C_32, 0x1000, 1, {0, 0, 64, 32}, GSPsm::C_32, 0x0, 1, {0, 0, 64, 64}};
	EXPECT_EQ(cache->SurfaceOffsetBetween(apart).found, 0);
	EXPECT_EQ(cache->SurfaceOffsetBetween(apart).found, 0);
	EXPECT_EQ(cache->OffsetQueries().Size(), stored);

	// A start block that lies nowhere in the destination rectangle: the miss is stored and
	// answered from the memo the second time.
	// (Block 16 is the right half of the first page, outside the 32 pixel wide rectangle.)
	const Key nowhereNarrow = {GSPsm::C_32, 0x10, 1, {0, 0, 8, 8}, GSPsm::C_32, 0x0, 1, {0, 0, 32, 64}};
	const uint64_t searches = cache->BlockSearchCount();
	EXPECT_EQ(cache->SurfaceOffsetBetween(nowhereNarrow).found, 0);
	EXPECT_EQ(cache->BlockSearchCount(), searches + 1);
	EXPECT_EQ(cache->SurfaceOffsetBetween(nowhereNarrow).found, 0);
	EXPECT_EQ(cache->BlockSearchCount(), searches + 1);

	// Unaligned keys stay apart: the same blocks asked with another rectangle are another query.
	const Key unaligned = {GSPsm::C_32, block, 1, {1, 1, 7, 7}, GSPsm::C_32, 0x0, 4, {0, 0, 256, 128}};
	EXPECT_EQ(cache->SurfaceOffsetBetween(unaligned).rect, (GSRect{64, 32, 72, 40}));
	EXPECT_EQ(cache->BlockSearchCount(), searches + 2);
}

TEST_F(GSTextureCacheTranslate, TheMemoIsEmptiedWhenFull)
{
	GSTextureCache::OffsetQueryCache& memo = cache->OffsetQueries();
	for (uint32_t i = 0; i < GSTextureCache::OffsetQueryCache::Capacity; i++)
		memo.Insert({GSPsm::C_32, i, 1, {0, 0, 8, 8}, GSPsm::C_16, 0, 1, {0, 0, 8, 8}}, {0, {}});
	ASSERT_EQ(memo.Size(), GSTextureCache::OffsetQueryCache::Capacity);
	cache->SurfaceOffsetBetween({GSPsm::C_32, 0x20, 1, {0, 0, 8, 8}, GSPsm::C_32, 0x0, 1, {0, 0, 64, 64}});
	EXPECT_EQ(memo.Size(), 1u);
}

TEST_F(GSTextureCacheTranslate, OffsetIntoCleanTargetRefusesBlocksADirtyAreaTouches)
{
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 2, GSPsm::C_32, {128, 64});
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(cache->OffsetIntoCleanTarget(0x0, 2, GSPsm::C_32, {0, 0, 8, 8}, nullptr).found, 0);

	const uint32_t block = GSPsmInfoFor(GSPsm::C_32).BlockAt(64, 32, 0x0, 2);
	t->AddDirtyArea({0, 0, 64, 32}, GSPsm::C_32, 2, 15, false);
	const GSTextureCache::OffsetQueryResult clean = cache->OffsetIntoCleanTarget(block, 1, GSPsm::C_32, {0, 0, 8, 8}, t);
	EXPECT_EQ(clean.found, 1);
	EXPECT_EQ(clean.rect, (GSRect{64, 32, 72, 40}));

	t->AddDirtyArea({64, 32, 72, 40}, GSPsm::C_32, 2, 8, false);
	EXPECT_EQ(cache->SurfaceOffsetBetween({GSPsm::C_32, block, 1, {0, 0, 8, 8}, GSPsm::C_32, 0x0, 2, t->valid_area}).found, 1);
	EXPECT_EQ(cache->OffsetIntoCleanTarget(block, 1, GSPsm::C_32, {0, 0, 8, 8}, t).found, 0);
}

TEST_F(GSTextureCacheTranslate, BlockRangeTestsHoldAcrossTheTopOfMemory)
{
	// Two pages from 0x3FE0: the second is blocks 0x0000-0x001F.
	auto t = BareTarget(GSTextureCache::ColorTarget, 0x3FE0, 1, GSPsm::C_32, {64, 64});
	ASSERT_EQ(t->last_block, 0x1Fu);

	EXPECT_TRUE(t->OverlapsBlockRange(0x0, 1, GSPsm::C_32, {0, 0, 8, 8}));
	EXPECT_TRUE(t->OverlapsBlockRange(0x3FE0, 1, GSPsm::C_32, {0, 0, 8, 8}));
	EXPECT_FALSE(t->OverlapsBlockRange(0x40, 1, GSPsm::C_32, {0, 0, 8, 8}));
	EXPECT_FALSE(t->OverlapsBlockRange(0x3FC0, 1, GSPsm::C_32, {0, 0, 64, 32}));

	// The valid-range test starts at the valid area's first block.
	auto v = BareTarget(GSTextureCache::ColorTarget, 0x100, 1, GSPsm::C_32, {64, 64});
	v->valid_area = {0, 32, 64, 64};
	EXPECT_TRUE(v->OverlapsBlockRange(0x100, 1, GSPsm::C_32, {0, 0, 8, 8}));
	EXPECT_FALSE(v->ValidBlocksOverlapRange(0x100, 1, GSPsm::C_32, {0, 0, 8, 8}));
	EXPECT_TRUE(v->ValidBlocksOverlapRange(0x120, 1, GSPsm::C_32, {0, 0, 8, 8}));

	// Unwrapped block numbers: the second page of a rectangle at 0x3FE0 is 0x4000 and up.
	EXPECT_TRUE(t->ContainsBlockRect(0x3FE0, 1, GSPsm::C_32, {0, 0, 64, 64}));
	EXPECT_FALSE(t->ContainsBlockRect(0x3FE0, 1, GSPsm::C_32, {0, 0, 64, 96}));
	EXPECT_FALSE(t->ContainsBlockRect(0x3FC0, 1, GSPsm::C_32, {0, 0, 8, 8}));
}

TEST_F(GSTextureCacheTranslate, HasValidChannelsForFollowsItsTable)
{
	struct Row
	{
		uint8_t colour, lo, hi;
		uint32_t psm;
		bool readsColour, readsAlpha, expected;
	};
	const Row rows[] = {
		{1, 1, 1, GSPsm::P_4, true, true, true},
		{1, 0, 1, GSPsm::P_4, true, true, false},
		{0, 0, 1, GSPsm::P_8H, false, true, true},
		{0, 1, 0, GSPsm::P_8H, false, true, true},
		{1, 0, 0, GSPsm::P_8H, false, true, false},
		{0, 1, 0, GSPsm::P_4HL, false, true, true},
		{0, 0, 1, GSPsm::P_4HL, false, true, false},
		{0, 0, 1, GSPsm::P_4HH, false, true, true},
		{0, 1, 0, GSPsm::P_4HH, false, true, false},
		{0, 1, 1, GSPsm::C_32, true, false, false},
		{0, 1, 1, GSPsm::C_32, false, true, true},
		{1, 0, 0, GSPsm::C_32, true, false, true},
		{1, 0, 1, GSPsm::C_16, true, true, true},
	};
	for (const Row& r : rows)
	{
		auto t = BareTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 64});
		t->color_channels_ok = r.colour;
		t->alpha_lo_nibble_ok = r.lo;
		t->alpha_hi_nibble_ok = r.hi;
		EXPECT_EQ(t->HasValidChannelsFor(r.psm, r.readsColour, r.readsAlpha), r.expected)
			<< GSPsmName(r.psm) << " colour " << int{r.colour} << " lo " << int{r.lo} << " hi " << int{r.hi};
		EXPECT_EQ(t->Psm(), GSPsm::C_32);
	}

	// A 24-bit target with colour alone read as 32-bit: it becomes 32-bit and takes its alpha
	// from memory over its valid area.
	auto t24 = BareTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_24, {64, 64});
	t24->color_channels_ok = 1;
	EXPECT_TRUE(t24->HasValidChannelsFor(GSPsm::C_32, true, true));
	EXPECT_EQ(t24->Psm(), GSPsm::C_32);
	ASSERT_EQ(t24->dirty_areas.Size(), 1u);
	EXPECT_EQ(t24->dirty_areas[0].rect, (GSRect{0, 0, 64, 64}));
	EXPECT_EQ(t24->dirty_areas[0].channel_mask, GSChannel::Alpha);

	// Dirty areas that already bring alpha need no second one.
	auto z24 = BareTarget(GSTextureCache::DepthTarget, 0x0, 1, GSPsm::Z_24, {64, 64});
	z24->color_channels_ok = 1;
	z24->AddDirtyArea({0, 0, 8, 8}, GSPsm::Z_24, 1, 15, false);
	EXPECT_TRUE(z24->HasValidChannelsFor(GSPsm::Z_32, true, true));
	EXPECT_EQ(z24->Psm(), GSPsm::Z_32);
	EXPECT_EQ(z24->dirty_areas.Size(), 1u);

	// A 16-bit target cannot become anything.
	auto t16 = BareTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_16, {64, 64});
	t16->color_channels_ok = 1;
	EXPECT_FALSE(t16->HasValidChannelsFor(GSPsm::C_32, true, true));
	EXPECT_EQ(t16->Psm(), GSPsm::C_16);
}
