/*
 * Checks the two kinds of address table that GSLocalMemory builds on demand and shares: pixel
 * offsets for a frame and depth buffer pair, and lists of the blocks a texture covers in each page
 * of memory. Small helpers build register values, which go through PixelOffsetCacheFor or
 * PageTileMapFor. Identity tests compare the returned pointers, so equality means a cached record
 * was reused. Content tests compare the tables with addresses that GSReference::Locate works out
 * independently. The last test calls GSPageTileMap::Build directly and so bypasses the cache.
 */
#include "../GSTestMemory.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSOffsetCaches.h"
#include "core/GS/Memory/GSPsmRelations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace GSReference = kvex::test::GSReference;
using kvex::test::GSTestMemory;

namespace
{
	// fbp counts pages of 32 blocks, while GSReference::Locate takes blocks, hence the fbp * 32
	// further down.
	GIFRegFRAME MakeFRAME(uint32_t fbp, uint32_t fbw, uint32_t psm)
	{
		GIFRegFRAME frame;
		// Clearing the whole register first gives the fields not set here, such as FBMSK, a known
		// zero.
		frame.U64 = 0;
		frame.FBP = fbp;
		frame.FBW = fbw;
		frame.PSM = psm;
		return frame;
	}

	// There is no width parameter: the depth buffer is addressed with the frame's FBW.
	GIFRegZBUF MakeZBUF(uint32_t zbp, uint32_t psm)
	{
		GIFRegZBUF zbuf;
		zbuf.U64 = 0;
		zbuf.ZBP = zbp;
		zbuf.PSM = psm;
		return zbuf;
	}

	// tw and th are base-2 logarithms, so 7 and 6 mean 128 x 64 texels; tbp counts blocks, not
	// pages.
	GIFRegTEX0 MakeTexture(uint32_t psm, uint32_t tbp, uint32_t tbw, uint32_t tw, uint32_t th)
	{
		GIFRegTEX0 tex0;
		tex0.U64 = 0;
		tex0.PSM = psm;
		tex0.TBP0 = tbp;
		tex0.TBW = tbw;
		tex0.TW = tw;
		tex0.TH = th;
		return tex0;
	}

	// Elements of a format in one block, in the unit GSReference::Locate counts.
	uint32_t ElementsPerBlock(uint32_t psm)
	{
		switch (psm)
		{
			case GSPsm::C_16:
			case GSPsm::C_16S:
			case GSPsm::Z_16:
			case GSPsm::Z_16S:
				return 128;
			case GSPsm::P_8:
				return 256;
			case GSPsm::P_4:
				return 512;
			// P_8H, P_4HL and P_4HH belong here too: their texels sit in the upper bits of 32-bit
			// words, so a block holds 64 of them.
			default:
				return 64;
		}
	}
} // namespace

TEST(GSOffsetCaches, OnePixelOffsetRecordPerFrameAndDepthKey)
{
	GSTestMemory mem;
	const GIFRegFRAME frame = MakeFRAME(10, 4, GSPsm::C_32);
	const GIFRegZBUF zbuf = MakeZBUF(100, GSPsm::Z_24);

	const auto a = mem.local.PixelOffsetCacheFor(frame, zbuf);
	EXPECT_EQ(mem.local.PixelOffsetCacheFor(frame, zbuf), a);
	// The tables need 32-byte alignment, which an ordinary heap allocation need not give.
	EXPECT_EQ(reinterpret_cast<uintptr_t>(a.get()) % 32, 0u);

	// Outside the key: the depth mask and the frame mask.
	GIFRegZBUF masked = zbuf;
	masked.ZMSK = 1;
	GIFRegFRAME fbmsk = frame;
	fbmsk.FBMSK = 0xFF00FF00;
	EXPECT_EQ(mem.local.PixelOffsetCacheFor(fbmsk, masked), a);

	// Each request changes one key field. The first record is still held by a, so a new record
	// cannot reuse its address and compare equal by chance.
	EXPECT_NE(mem.local.PixelOffsetCacheFor(MakeFRAME(11, 4, GSPsm::C_32), zbuf), a);
	EXPECT_NE(mem.local.PixelOffsetCacheFor(MakeFRAME(10, 5, GSPsm::C_32), zbuf), a);
	EXPECT_NE(mem.local.PixelOffsetCacheFor(frame, MakeZBUF(100, GSPsm::Z_16)), a);

	EXPECT_EQ(a->key, GSFrameDepthOffsets::KeyFor(frame, zbuf));
	// Block numbers are page numbers times 32: 10 * 32 = 320 and 100 * 32 = 3200.
	EXPECT_EQ(a->frameBlock, 320u);
	EXPECT_EQ(a->depthBlock, 3200u);
	EXPECT_EQ(a->framePsm, GSPsm::C_32);
	EXPECT_EQ(a->depthPsm, GSPsm::Z_24);
	EXPECT_EQ(a->width, 4u);
}

TEST(GSOffsetCaches, KeyPacksTheFieldsWithFoldedFormats)
{
	struct Case
	{
		uint32_t fbp, zbp, fbw, framePsm, depthPsm;
		uint32_t key;
	};
	// Bits 0-8 hold FBP, 9-17 ZBP, 18-23 FBW, 24-27 the frame format and 28-31 the depth format.
	// The first case gives 0x6A0C0401. The second fills the three number fields completely, giving
	// 0xC0FFFFFF, so a field spilling into its neighbour would show.
	const Case cases[] = {
		{1, 2, 3, GSPsm::C_16S, GSPsm::Z_16S, 1u | (2u << 9) | (3u << 18) | (0xAu << 24) | (0x6u << 28)},
		{511, 511, 63, GSPsm::C_32, GSPsm::Z_32, 511u | (511u << 9) | (63u << 18) | (0x0u << 24) | (0xCu << 28)},
		{0, 0, 0, GSPsm::C_24, GSPsm::Z_24, (0x1u << 24) | (0xDu << 28)},
		{0, 0, 0, GSPsm::C_16, GSPsm::Z_16, (0x2u << 24) | (0xEu << 28)},
	};
	for (const Case& c : cases)
		EXPECT_EQ(GSFrameDepthOffsets::KeyFor(MakeFRAME(c.fbp, c.fbw, c.framePsm), MakeZBUF(c.zbp, c.depthPsm)), c.key)
			<< GSPsmName(c.framePsm) << "/" << GSPsmName(c.depthPsm);
}

TEST(GSOffsetCaches, PixelOffsetsAddressTheFramesAndDepthBuffersPixels)
{
	GSTestMemory mem;
	std::mt19937 rng(777);
	const uint32_t framePsms[] = {GSPsm::C_32, GSPsm::C_24, GSPsm::C_16, GSPsm::C_16S};
	const uint32_t depthPsms[] = {GSPsm::Z_32, GSPsm::Z_24, GSPsm::Z_16, GSPsm::Z_16S};

	// sum is a row entry plus a column entry, counted in 16-bit units, so a 32-bit format halves
	// it. The sum may run past the end of memory, and the mask wraps it: 0x200002 halves to
	// 0x100001 and becomes word 1.
	auto check = [](uint32_t psm, uint32_t sum, int x, int y, uint32_t bp, uint32_t bw) {
		const bool is32 = GSPsmInfoFor(psm).storageBits == 32;
		const uint32_t elements = is32 ? (1u << 20) : (1u << 21);
		const uint32_t element = (is32 ? sum >> 1 : sum) & (elements - 1);
		return element == GSReference::Locate(psm, x, y, bp, bw).element;
	};

	for (uint32_t framePsm : framePsms)
	{
		for (uint32_t depthPsm : depthPsms)
		{
			const uint32_t fbp = rng() % 512, zbp = rng() % 512, fbw = rng() % 64;
			SCOPED_TRACE(std::string(GSPsmName(framePsm)) + "/" + GSPsmName(depthPsm) + " FBP " + std::to_string(fbp) + " ZBP " +
						 std::to_string(zbp) + " FBW " + std::to_string(fbw));
			const auto offsets = mem.local.PixelOffsetCacheFor(MakeFRAME(fbp, fbw, framePsm), MakeZBUF(zbp, depthPsm));
			for (int i = 0; i < 400; i++)
			{
				// A column entry serves four pixels, so only multiples of 4 can be checked
				// directly; x reaches 2044, which uses entry 511.
				const int x = static_cast<int>(rng() % 512) * 4;
				const int y = static_cast<int>(rng() % 2048);
				const GSFrameDepthOffsets::Pair& row = offsets->rows[y];
				const GSFrameDepthOffsets::Pair& column = offsets->columns[x / 4];
				ASSERT_TRUE(check(framePsm, row.frame + column.frame, x, y, fbp * 32, fbw)) << "frame pixel " << x << "," << y;
				ASSERT_TRUE(check(depthPsm, row.depth + column.depth, x, y, zbp * 32, fbw)) << "depth pixel " << x << "," << y;
			}
		}
	}
}

TEST(GSOffsetCaches, CachesKeepTheMostRecentRecordsAndHoldersKeepTheirs)
{
	GSTestMemory mem;
	const GIFRegZBUF zbuf = MakeZBUF(0, GSPsm::Z_32);
	const size_t capacity = GSLocalMemory::PixelOffsetCacheCapacity;

	// Frames 0 and 1 are the two oldest records. Only frame 1 is asked for again before the cache
	// overflows, so the two differ only in how recently they were used.
	const auto held = mem.local.PixelOffsetCacheFor(MakeFRAME(0, 1, GSPsm::C_32), zbuf);
	const auto refreshed = mem.local.PixelOffsetCacheFor(MakeFRAME(1, 1, GSPsm::C_32), zbuf);
	for (uint32_t fbp = 2; fbp < capacity; fbp++)
		mem.local.PixelOffsetCacheFor(MakeFRAME(fbp, 1, GSPsm::C_32), zbuf);
	// Asking again makes a record recent.
	EXPECT_EQ(mem.local.PixelOffsetCacheFor(MakeFRAME(1, 1, GSPsm::C_32), zbuf), refreshed);
	// Two new keys push out two records. With frame 1 refreshed these are frames 0 and 2; if order
	// of insertion alone counted, frame 1 would go as well.
	for (uint32_t fbp = capacity; fbp < capacity + 2; fbp++)
		mem.local.PixelOffsetCacheFor(MakeFRAME(fbp, 1, GSPsm::C_32), zbuf);

	EXPECT_EQ(mem.local.PixelOffsetCacheFor(MakeFRAME(1, 1, GSPsm::C_32), zbuf), refreshed);
	// The oldest went out of the cache; its holder still has it, and asking builds it anew.
	const auto rebuilt = mem.local.PixelOffsetCacheFor(MakeFRAME(0, 1, GSPsm::C_32), zbuf);
	// held keeps the old record alive, so the rebuilt one must have a different address even
	// though its contents are equal.
	EXPECT_NE(rebuilt, held);
	EXPECT_EQ(rebuilt->key, held->key);
	EXPECT_EQ(std::memcmp(rebuilt->rows, held->rows, sizeof(held->rows)), 0);
	EXPECT_EQ(std::memcmp(rebuilt->columns, held->columns, sizeof(held->columns)), 0);

	// The page-tile cache is bounded the same way.
	const auto heldMap = mem.local.PageTileMapFor(MakeTexture(GSPsm::C_32, 0, 1, 3, 3));
	// Key 0 is followed by as many new keys as the cache holds, just enough to push it out.
	for (uint32_t tbp = 1; tbp <= GSLocalMemory::PageTileCacheCapacity; tbp++)
		mem.local.PageTileMapFor(MakeTexture(GSPsm::C_32, tbp, 1, 3, 3));
	const auto rebuiltMap = mem.local.PageTileMapFor(MakeTexture(GSPsm::C_32, 0, 1, 3, 3));
	EXPECT_NE(rebuiltMap, heldMap);
	// The evicted map stays readable through its holder. An 8 x 8 C_32 texture at block 0 is a
	// single block, hence one entry in page 0.
	EXPECT_EQ(heldMap->Page(0).size(), 1u);
}

TEST(GSOffsetCaches, OnePageTileMapPerTextureKey)
{
	GSTestMemory mem;
	const GIFRegTEX0 tex0 = MakeTexture(GSPsm::P_8, 64, 2, 7, 6);
	const auto map = mem.local.PageTileMapFor(tex0);
	EXPECT_EQ(mem.local.PageTileMapFor(tex0), map);

	// Only the low 34 bits count: TCC and the CLUT fields do not.
	GIFRegTEX0 clutFields = tex0;
	clutFields.TCC = 1;
	clutFields.CBP = 999;
	clutFields.CLD = 1;
	EXPECT_EQ(mem.local.PageTileMapFor(clutFields), map);

	// TH is the last field inside the key: TBP0, TBW, PSM, TW and TH take 14 + 6 + 6 + 4 + 4 = 34
	// bits.
	GIFRegTEX0 taller = tex0;
	taller.TH = 7;
	EXPECT_NE(mem.local.PageTileMapFor(taller), map);
}

TEST(GSOffsetCaches, PageTileMapsListTheTexturesBlocksPerPage)
{
	struct Case
	{
		uint32_t psm, tbp, tbw, tw, th;
	};
	const Case cases[] = {
		{GSPsm::P_8, 0, 2, 7, 7},
		{GSPsm::P_4, 100, 1, 8, 8},
		{GSPsm::C_32, 16000, 4, 9, 6}, // runs past the top of memory
		{GSPsm::C_16, 37, 3, 6, 9},
		{GSPsm::C_16S, 5, 2, 7, 5},
		{GSPsm::Z_32, 64, 2, 5, 5},
		{GSPsm::P_4HH, 300, 1, 8, 4},
		{GSPsm::P_8, 0, 0, 8, 8}, // no width: every row repeats the first page row
		{GSPsm::C_32, 5, 1, 0, 0}, // one texel still covers one block
		{GSPsm::C_32, 0, 1, 10, 10},
	};
	GSTestMemory mem;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(GSPsmName(c.psm)) + " TBP " + std::to_string(c.tbp) + " TBW " + std::to_string(c.tbw) + " TW " +
					 std::to_string(c.tw) + " TH " + std::to_string(c.th));
		const GSPsmInfo& info = GSPsmInfoFor(c.psm);
		// A texture smaller than a block is rounded up to one; otherwise the divisions below would
		// give zero blocks and the loops would expect nothing.
		const uint32_t tw = std::max<uint32_t>(1u << c.tw, static_cast<uint32_t>(info.blockSize.width));
		const uint32_t th = std::max<uint32_t>(1u << c.th, static_cast<uint32_t>(info.blockSize.height));

		std::map<uint32_t, std::map<int32_t, uint32_t>> masks; // page -> row -> tile bits
		for (uint32_t by = 0; by < th / info.blockSize.height; by++)
		{
			for (uint32_t bx = 0; bx < tw / info.blockSize.width; bx++)
			{
				const GSReference::Pixel p = GSReference::Locate(c.psm, static_cast<int>(bx * info.blockSize.width),
					static_cast<int>(by * info.blockSize.height), c.tbp, c.tbw);
				// Element to block to page, at 32 blocks a page. The one-texel case at TBP 5 has
				// element 320, so block 5 and page 0.
				const uint32_t page = (p.element / ElementsPerBlock(c.psm)) >> 5;
				// Tiles are numbered 128 to a block row whatever the texture's width, so each row
				// takes four 32-bit words. Block column 35 of row 2 is tile 291: word 9, bit 3.
				const uint32_t tile = by * 128 + bx;
				masks[page][static_cast<int32_t>(tile / 32)] |= 1u << (tile % 32);
			}
		}

		const auto map = mem.local.PageTileMapFor(MakeTexture(c.psm, c.tbp, c.tbw, c.tw, c.th));
		size_t entries = 0;
		for (uint32_t page = 0; page < GSPageTileMap::PageCount; page++)
		{
			// Indexing masks creates an empty entry for a page the texture does not touch, so such
			// pages must have empty lists. The inner map is sorted, so the order of rows is
			// checked too.
			std::vector<GSTileRowMask> expected;
			// The stored masks are inverted: a clear bit marks a tile the page supplies.
			for (const auto& [row, bits] : masks[page])
				expected.push_back(GSTileRowMask{row, static_cast<int32_t>(~bits)});
			const auto list = map->Page(page);
			ASSERT_EQ(std::vector<GSTileRowMask>(list.begin(), list.end()), expected) << "page " << page;
			entries += list.size();
		}
		if (c.tw == 0 && c.th == 0)
		{
			EXPECT_EQ(entries, 1u);
			EXPECT_EQ(map->Page(0).front(), (GSTileRowMask{0, ~1}));
		}
	}
}

TEST(GSOffsetCaches, TexturesBeyondAllOfMemoryAreTakenAs2048Square)
{
	// Copies the lists out, because the object Build returns is a temporary that does not outlive
	// the statement.
	auto lists = [](const GSPageTileMap& map) {
		std::vector<std::vector<GSTileRowMask>> pages;
		for (uint32_t page = 0; page < GSPageTileMap::PageCount; page++)
			pages.emplace_back(map.Page(page).begin(), map.Page(page).end());
		return pages;
	};
	const auto square = lists(*GSPageTileMap::Build(MakeTexture(GSPsm::C_32, 0, 8, 11, 11)));
	// 4096 x 2048 is 2^23 texels, twice the 2^22 of the square, so the size is replaced.
	EXPECT_EQ(lists(*GSPageTileMap::Build(MakeTexture(GSPsm::C_32, 0, 8, 12, 11))), square);
	EXPECT_EQ(lists(*GSPageTileMap::Build(MakeTexture(GSPsm::C_32, 0, 8, 15, 15))), square);
	// 4096 x 1024 texels are exactly as many as 2048 x 2048, not more: that texture stays as it is.
	EXPECT_NE(lists(*GSPageTileMap::Build(MakeTexture(GSPsm::C_32, 0, 8, 12, 10))), square);
}
