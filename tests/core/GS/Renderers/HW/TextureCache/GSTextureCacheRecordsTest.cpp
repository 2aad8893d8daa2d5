// The texture cache's records: dirty-area geometry between formats, remembered target sizes, the
// region of a CLAMP, a source's page span and its registration in the page index.

#include "AssertionCapture.h"
#include "GSTextureCacheFixture.h"
#include "RecordingDevice.h"

#include "core/GS/Memory/GSOffset.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Renderers/Common/GSDirtyArea.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	std::string Text(const GSRect& r)
	{
		return RectText(r);
	}

	GSDirtyArea Area(GSRect rect, uint32_t psm, uint32_t channels = 15)
	{
		return {rect, psm, 1, channels, 0};
	}
} // namespace

TEST(GSDirtyAreas, TranslateBetweenFormatsOfOtherBlockSizes)
{
	struct Case
	{
		const char* what;
		GSRect rect;
		uint32_t written;
		uint32_t read;
		bool align;
		GSRect expected;
	};
	const Case cases[] = {
		// C_16 blocks are 16 x 8, C_32 blocks 8 x 8: x halves, y stays.
		{"C_16 as C_32", {32, 8, 64, 16}, GSPsm::C_16, GSPsm::C_32, false, {16, 8, 32, 16}},
		{"C_32 as C_16", {16, 8, 32, 16}, GSPsm::C_32, GSPsm::C_16, false, {32, 8, 64, 16}},
		// P_8 blocks are 16 x 16: both axes double, or halve the other way.
		{"C_32 as P_8", {8, 8, 24, 40}, GSPsm::C_32, GSPsm::P_8, false, {16, 16, 48, 80}},
		{"P_8 as C_32", {16, 16, 48, 80}, GSPsm::P_8, GSPsm::C_32, false, {8, 8, 24, 40}},
		// Aligned to the written format's own blocks (16 x 16), not to C_32's.
		{"P_8 as C_32, aligned", {8, 8, 24, 24}, GSPsm::P_8, GSPsm::C_32, true, {0, 0, 16, 16}},
		{"same format, aligned", {3, 5, 9, 9}, GSPsm::C_32, GSPsm::C_32, true, {0, 0, 16, 16}},
		{"same format", {3, 5, 9, 9}, GSPsm::C_32, GSPsm::C_32, false, {3, 5, 9, 9}},
		// Formats of one block size translate unchanged.
		{"C_24 as Z_32", {3, 5, 9, 9}, GSPsm::C_24, GSPsm::Z_32, false, {3, 5, 9, 9}},
	};
	for (const Case& c : cases)
	{
		const GSRect r = Area(c.rect, c.written).RectIn(MakeBufferTEX0(0, 1, c.read), c.align);
		EXPECT_EQ(r, c.expected) << c.what << ": " << Text(r);
	}
}

TEST(GSDirtyAreas, UnionRectAtAndChannels)
{
	GSDirtyAreaList list;
	const GIFRegTEX0 c32 = MakeBufferTEX0(0, 1, GSPsm::C_32);
	EXPECT_EQ(list.UnionIn(c32, {64, 64}), (GSRect{0, 0, 0, 0}));
	EXPECT_EQ(list.ChannelsUnion(), 0u);

	// One area in the target's own format: aligned to its blocks and clamped to the size.
	list.Add(Area({3, 5, 61, 70}, GSPsm::C_32, 7));
	EXPECT_EQ(list.UnionIn(c32, {60, 64}), (GSRect{0, 0, 60, 64}));
	EXPECT_EQ(list.UnionIn(c32, {100, 100}), (GSRect{0, 0, 64, 72}));

	// A P_8 area joins in C_32 pixels, widened first to its own 16 x 16 blocks.
	list.Add(Area({136, 8, 150, 20}, GSPsm::P_8, 8));
	EXPECT_EQ(list.UnionIn(c32, {200, 200}), (GSRect{0, 0, 80, 72}));
	EXPECT_EQ(list.ChannelsUnion(), 15u);

	// RectAt: unaligned it is the translation clamped into the clip; aligned, widened to the
	// area's blocks and then to the target's.
	EXPECT_EQ(list.RectAt(1, c32, {0, 0, 200, 200}, false), (GSRect{68, 4, 75, 10}));
	EXPECT_EQ(list.RectAt(1, c32, {0, 0, 200, 200}, true), (GSRect{64, 0, 80, 16}));
	EXPECT_EQ(list.RectAt(1, c32, {70, 2, 72, 100}, true), (GSRect{70, 2, 72, 16}));
	// Into C_16 (16 x 8 blocks): x doubles, and the result widens to whole C_16 blocks.
	EXPECT_EQ(list.RectAt(0, MakeBufferTEX0(0, 1, GSPsm::C_16), {0, 0, 1000, 1000}, true), (GSRect{0, 0, 128, 72}));

	// An area entirely outside the size leaves an empty union.
	GSDirtyAreaList outside;
	outside.Add(Area({128, 0, 192, 32}, GSPsm::C_32));
	const GSRect u = outside.UnionIn(c32, {64, 64});
	EXPECT_TRUE(GSRectOps::IsEmpty(u)) << Text(u);
}

TEST(GSSourceRegion, FromClampFollowsTheRegionModes)
{
	struct Case
	{
		const char* what;
		uint32_t wm; // WMS and WMT alike
		uint32_t minimum;
		uint32_t maximum;
		uint32_t size; // log2, TW and TH alike
		bool present;
		uint16_t from;
		uint16_t to;
	};
	const Case cases[] = {
		{"repeat 0x3F | 0x40 of 128", 3, 0x3F, 0x40, 7, true, 64, 128},
		{"clamp 10-20", 2, 10, 20, 7, true, 10, 21},
		{"clamp over the whole width", 2, 0, 127, 7, false, 0, 0},
		{"clamp to one short of it", 2, 0, 126, 7, true, 0, 127},
		{"clamp past the texture", 2, 100, 200, 7, true, 100, 201},
		{"clamp with max below min", 2, 20, 10, 7, false, 0, 0},
		{"repeat without a mask", 3, 0, 0x40, 7, false, 0, 0},
		{"repeat over all of it", 3, 0x7F, 0, 7, false, 0, 0},
		{"repeat of n = w with a fixed part", 3, 0x3F, 0x40, 6, true, 64, 128},
		{"plain repeat", 0, 10, 20, 7, false, 0, 0},
		{"plain clamp", 1, 10, 20, 7, false, 0, 0},
	};
	for (const Case& c : cases)
	{
		GIFRegCLAMP clamp{};
		clamp.WMS = c.wm;
		clamp.WMT = c.wm;
		clamp.MINU = c.minimum;
		clamp.MAXU = c.maximum;
		clamp.MINV = c.minimum;
		clamp.MAXV = c.maximum;
		const GSTextureCache::SourceRegion region = GSTextureCache::SourceRegion::FromClamp(MakeBufferTEX0(0, 2, GSPsm::C_32, c.size, c.size), clamp);
		EXPECT_EQ(region.HasX(), c.present) << c.what;
		EXPECT_EQ(region.HasY(), c.present) << c.what;
		EXPECT_EQ(region.MinX(), c.from) << c.what;
		EXPECT_EQ(region.MaxX(), c.to) << c.what;
		EXPECT_EQ(region.MinY(), c.from) << c.what;
		EXPECT_EQ(region.MaxY(), c.to) << c.what;
	}

	// The axes are independent, and a missing axis reads as the whole texture.
	GIFRegCLAMP clamp{};
	clamp.WMS = 2;
	clamp.MINU = 10;
	clamp.MAXU = 20;
	const GSTextureCache::SourceRegion region = GSTextureCache::SourceRegion::FromClamp(MakeBufferTEX0(0, 2, GSPsm::C_32, 7, 6), clamp);
	EXPECT_EQ(region.bits, 10u | (21u << 16));
	EXPECT_EQ(GSTextureCache::RegionRect(region, 128, 64), (GSRect{10, 0, 21, 64}));
	EXPECT_EQ(GSTextureCache::RegionRect({}, 128, 64), (GSRect{0, 0, 128, 64}));
}

class GSTextureCacheRecords : public GSTextureCacheTest
{
};

TEST_F(GSTextureCacheRecords, RememberedSizesGrowOnlyWhenAskedAndMoveToTheFront)
{
	EXPECT_EQ(cache->RememberTargetHeight(0x100, 10, GSPsm::C_32, 640, 448, false), (GSSize{640, 448}));
	EXPECT_EQ(cache->RememberTargetHeight(0x200, 10, GSPsm::C_32, 320, 240, false), (GSSize{320, 240}));

	// Without grow the remembered size stands, however large the new one.
	EXPECT_EQ(cache->RememberTargetHeight(0x100, 10, GSPsm::C_32, 1024, 512, false), (GSSize{640, 448}));
	EXPECT_EQ(inspector->RememberedSizes().Front().key_bits, 0x100u | (10u << 14) | (GSPsm::C_32 << 20));

	// With grow each axis takes the larger; the element moves to the front and is fresh again.
	inspector->RememberedSizes().Back().stale_vsyncs = 7;
	EXPECT_EQ(cache->RememberTargetHeight(0x200, 10, GSPsm::C_32, 300, 512, true), (GSSize{320, 512}));
	EXPECT_EQ(inspector->RememberedSizes().Front().key_bits & 0x3FFF, 0x200u);
	EXPECT_EQ(inspector->RememberedSizes().Front().stale_vsyncs, 0);

	// Width and format are part of the key.
	EXPECT_EQ(cache->RememberTargetHeight(0x200, 11, GSPsm::C_32, 64, 64, true), (GSSize{64, 64}));
	EXPECT_EQ(cache->RememberTargetHeight(0x200, 10, GSPsm::C_16, 32, 32, true), (GSSize{32, 32}));
	EXPECT_EQ(inspector->RememberedSizes().Size(), 4u);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheRecords, PageTilesAreUsedForLayoutsThatRepeatPages)
{
	struct Case
	{
		const char* what;
		uint32_t psm;
		uint32_t tbw;
		uint32_t tw;
		uint32_t th;
		uint32_t regionMaxX; // 0: no region
		uint8_t preloading;
		bool tiles;
		bool map;
	};
	const Case cases[] = {
		{"buffer as wide as the texture", GSPsm::C_32, 2, 7, 7, 0, 0, false, false},
		{"buffer narrower than the texture", GSPsm::C_32, 2, 8, 7, 0, 0, true, true},
		{"small, with preloading", GSPsm::C_32, 2, 8, 7, 0, 1, true, false},
		{"large, with preloading", GSPsm::C_32, 4, 10, 10, 0, 1, true, true},
		{"region past the texture", GSPsm::C_32, 2, 8, 7, 300, 0, false, false},
		{"P_4, narrow buffer, tall", GSPsm::P_4, 1, 6, 8, 0, 0, true, true},
		{"P_4, narrow buffer, small", GSPsm::P_4, 1, 7, 7, 0, 0, false, false},
		{"P_8, narrow buffer, 128 rows", GSPsm::P_8, 0, 6, 7, 0, 0, true, true},
		{"P_8, narrow buffer, 64 rows", GSPsm::P_8, 0, 6, 6, 0, 0, false, false},
	};
	for (const Case& c : cases)
	{
		Source source(MakeBufferTEX0(0x400, c.tbw, c.psm, c.tw, c.th), {});
		if (c.regionMaxX)
			source.tex_region.SetX(0, static_cast<uint16_t>(c.regionMaxX));
		source.ComputePageSpan(host.memory, c.preloading);
		EXPECT_EQ(source.uses_page_tiles != 0, c.tiles) << c.what;
		EXPECT_EQ(source.page_tiles != nullptr, c.map) << c.what;
	}

	// A hash-cache texture never walks tiles; a source made from a target with a region takes its
	// pages from the target's layout.
	GSTextureCache::HashCacheItem item;
	Source hashed(MakeBufferTEX0(0x400, 2, GSPsm::C_32, 8, 7), {});
	hashed.hash_entry = &item;
	hashed.ComputePageSpan(host.memory, 0);
	EXPECT_EQ(hashed.uses_page_tiles, 0);

	Source fromTarget(MakeBufferTEX0(0x400, 1, GSPsm::C_32, 6, 5), {});
	fromTarget.made_from_target = 1;
	fromTarget.origin_tex0 = MakeBufferTEX0(0x400, 4, GSPsm::C_32);
	fromTarget.tex_region.SetY(32, 64);
	fromTarget.ComputePageSpan(host.memory, 0);
	EXPECT_EQ(fromTarget.page_span.basePage, 0x400 / 32 + 4); // a page row of the 4-page-wide target down
	EXPECT_EQ(fromTarget.page_span.rowCount, 1);
}

TEST_F(GSTextureCacheRecords, RegistrationPutsASourceOnEachPageOfItsSpanOnce)
{
	struct Case
	{
		const char* what;
		GIFRegTEX0 TEX0;
	};
	const Case cases[] = {
		{"one page row", MakeBufferTEX0(0x200, 4, GSPsm::C_32, 8, 5)},
		{"rows of a buffer wider than the texture", MakeBufferTEX0(0x200, 8, GSPsm::C_32, 7, 7)},
		// A one-page-wide buffer under a four-page-wide texture: the rows reach the same pages.
		{"rows that overlap", MakeBufferTEX0(0x200, 1, GSPsm::C_32, 8, 7)},
		{"a block offset", MakeBufferTEX0(0x208, 2, GSPsm::C_32, 7, 6)},
		{"across the end of memory", MakeBufferTEX0(0x3FC0, 4, GSPsm::C_32, 8, 6)},
		// More pages than memory has: every page, once.
		{"all of memory", MakeBufferTEX0(0, 32, GSPsm::C_32, 11, 10)},
	};
	for (const Case& c : cases)
	{
		Source* source = MakeSource(c.TEX0);
		ASSERT_NE(source, nullptr) << c.what;

		// The pages the texture's blocks lie in, the long way.
		std::set<uint32_t> expected;
		const int32_t width = 1 << c.TEX0.TW;
		const int32_t height = 1 << c.TEX0.TH;
		for (int32_t y = 0; y < height; y += 8)
		{
			for (int32_t x = 0; x < width; x += 8)
				expected.insert(GSLocalMemory::BlockNumberAt(static_cast<uint32_t>(c.TEX0.TBP0), static_cast<uint32_t>(c.TEX0.TBW),
									static_cast<uint32_t>(c.TEX0.PSM), {x, y, x + 8, y + 8}) >> 5);
		}

		std::set<uint32_t> pages;
		for (const auto& [page, count] : inspector->PagesOf(source))
		{
			EXPECT_EQ(count, 1u) << c.what << ": page " << page;
			EXPECT_EQ(source->page_node[page] != 0, true) << c.what;
			EXPECT_EQ(inspector->SourcesOnPage(page).front(), source) << c.what;
			pages.insert(page);
		}
		EXPECT_TRUE(std::includes(pages.begin(), pages.end(), expected.begin(), expected.end())) << c.what;
		EXPECT_EQ(pages.size(), expected.size()) << c.what;
		EXPECT_EQ(inspector->SourceCount(), 1u);
		cache->Purge(true, false, false);
		EXPECT_TRUE(CountersExact()) << c.what;
	}
}

TEST_F(GSTextureCacheRecords, ASourceThatCannotGoOnEveryPageIsNotRegistered)
{
	// Page 0x11's list full: 65,534 entries is all a list holds.
	FastList<Source*>& full = cache->SourceIndex().PageList(0x11);
	for (uintptr_t i = 1; i <= FastList<Source*>::MaxSize; i++)
		ASSERT_NE(full.InsertFront(reinterpret_cast<Source*>(i * 32)), 0);

	// The span covers pages 0x10 to 0x13: registration stops at 0x11 and leaves 0x10 as it was.
	AssertionCapture assertions;
	Source* source = MakeSource(MakeBufferTEX0(0x200, 4, GSPsm::C_32, 8, 5));
	EXPECT_EQ(source, nullptr);
	EXPECT_EQ(assertions.messages(),
		std::vector<std::string>{"FastList size maxed out at USHRT_MAX (65535) elements, cannot grow futhermore."});
	EXPECT_EQ(inspector->SourceCount(), 0u);
	for (uint32_t page : {0x10u, 0x12u, 0x13u})
		EXPECT_TRUE(inspector->SourcesOnPage(page).empty()) << page;
	EXPECT_EQ(full.Size(), FastList<Source*>::MaxSize);

	// Purging resets every list; a source registers again.
	cache->Purge(true, false, false);
	EXPECT_NE(MakeSource(MakeBufferTEX0(0x200, 4, GSPsm::C_32, 8, 5)), nullptr);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheRecords, TargetsStartAsTheirFormatSays)
{
	const Target colour(MakeBufferTEX0(0x300, 10, GSPsm::C_24, 9, 9), GSTextureCache::ColorTarget);
	EXPECT_EQ(colour.tex0_value.U64, MakeBufferTEX0(0x300, 10, GSPsm::C_24).U64); // the buffer, nothing else
	EXPECT_EQ(colour.highest_alpha, 128);
	EXPECT_EQ(colour.lowest_alpha, 128);
	EXPECT_EQ(colour.used_by_draws, 1);
	EXPECT_EQ(colour.wide_format, 1);
	EXPECT_EQ(colour.last_block, 0x300u);

	const Target depth(MakeBufferTEX0(0x300, 10, GSPsm::Z_16), GSTextureCache::DepthTarget);
	EXPECT_EQ(depth.highest_alpha, 0);
	EXPECT_EQ(depth.used_by_draws, 0);
	EXPECT_EQ(depth.wide_format, 0);
}
