// The software texture cache: lookups, storage widths, lazy block loads against GS memory,
// invalidation by page (by block address, and by block position for repeating textures),
// ageing, and a full page list making room for a new texture.
#include "GSTestRegisters.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSOffsetCaches.h"
#include "core/GS/GSPerfCounters.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/SW/GSTextureCacheSW.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace kvex::test;

namespace
{
	class TextureCacheSW : public testing::Test
	{
	protected:
		GSLocalMemory memory;
		GSTextureCacheSW cache{memory};

		void SetUp() override
		{
			ASSERT_TRUE(memory.IsValid());
			GSLivePerfCounters.Reset();
		}
		void TearDown() override { cache.FailBufferAllocationsForTest(0); }

		static GIFRegTEX0 Tex0(uint32_t tbp, uint32_t tbw, uint32_t psm, uint32_t tw, uint32_t th, bool tcc = false)
		{
			GIFRegTEX0 TEX0 = MakeTEX0(tbp, tbw, psm);
			TEX0.TW = tw;
			TEX0.TH = th;
			TEX0.TCC = tcc;
			return TEX0;
		}

		// Writes a value derived from each pixel's position into a buffer.
		void Fill(uint32_t bp, uint32_t bw, uint32_t psm, int w, int h, uint32_t seed)
		{
			const GSPsmInfo& info = GSPsmInfoFor(psm);
			for (int y = 0; y < h; y++)
				for (int x = 0; x < w; x++)
					info.writePixelXY(memory, x, y, (x * 7 + y * 131 + seed) * 2654435761u, bp, bw);
		}

		double Unswizzled() const { return GSLivePerfCounters[GSPerfCounters::Unswizzle]; }
	};
} // namespace

TEST_F(TextureCacheSW, LookupsMatchOnLayoutAndOnTexaOnlyWhereTexelsUseIt)
{
	const GIFRegTEXA a = MakeTEXA(0x10, false, 0x20);
	const GIFRegTEXA b = MakeTEXA(0x30, false, 0x40);

	GSTextureCacheSW::Texture* c32 = cache.FindOrCreate(Tex0(0, 1, GSPsm::C_32, 6, 6, true), a);
	EXPECT_EQ(cache.FindOrCreate(Tex0(0, 1, GSPsm::C_32, 6, 6, true), b), c32);
	// TFX and the CLUT fields are no part of the key.
	GIFRegTEX0 other = Tex0(0, 1, GSPsm::C_32, 6, 6, true);
	other.TFX = 1;
	other.CBP = 0x300;
	EXPECT_EQ(cache.FindOrCreate(other, b), c32);
	EXPECT_NE(cache.FindOrCreate(Tex0(0, 1, GSPsm::C_32, 6, 5, true), a), c32);

	GSTextureCacheSW::Texture* c16 = cache.FindOrCreate(Tex0(0x100, 1, GSPsm::C_16, 6, 6, true), a);
	EXPECT_NE(cache.FindOrCreate(Tex0(0x100, 1, GSPsm::C_16, 6, 6, true), b), c16);
	// Without TCC the texture's alpha is not read, so TEXA does not matter.
	GSTextureCacheSW::Texture* noTcc = cache.FindOrCreate(Tex0(0x200, 1, GSPsm::C_24, 6, 6, false), a);
	EXPECT_EQ(cache.FindOrCreate(Tex0(0x200, 1, GSPsm::C_24, 6, 6, false), b), noTcc);

	// A mip level asking for level 0's row pitch gets a texture of its own.
	GSTextureCacheSW::Texture* level0 = cache.FindOrCreate(Tex0(0x400, 1, GSPsm::C_32, 4, 4), a);
	EXPECT_EQ(level0->StorageExponent(), 4u);
	GSTextureCacheSW::Texture* wide = cache.FindOrCreate(Tex0(0x400, 1, GSPsm::C_32, 4, 4), a, 7);
	EXPECT_NE(wide, level0);
	EXPECT_EQ(wide->StorageExponent(), 7u);
	EXPECT_EQ(cache.FindOrCreate(Tex0(0x400, 1, GSPsm::C_32, 4, 4), a, 7), wide);
}

TEST_F(TextureCacheSW, StorageWidthsAndHugeExponents)
{
	const GIFRegTEXA texa = MakeTEXA(0, false, 0);
	struct Case
	{
		uint32_t psm, tw;
		uint32_t storage;
	};
	const Case cases[] = {
		{GSPsm::C_32, 0, 3}, {GSPsm::C_32, 9, 9}, {GSPsm::C_16, 2, 4}, // a 16-texel block fits a row
		{GSPsm::P_8, 2, 5}, {GSPsm::P_4, 6, 6}, {GSPsm::C_32, 15, 3}, // an exponent of 11 or more is size 1
	};
	for (const Case& c : cases)
	{
		GSTextureCacheSW::Texture* t = cache.FindOrCreate(Tex0(0x800, 4, c.psm, c.tw, c.tw), texa);
		EXPECT_EQ(t->StorageExponent(), c.storage) << c.psm << " " << c.tw;
		EXPECT_EQ(t->TexelBytes(), GSPsmInfoFor(c.psm).paletteSize ? 1u : 4u);
	}

	// TW = TH = 15: a block's worth of storage, not gigabytes.
	GSTextureCacheSW::Texture* huge = cache.FindOrCreate(Tex0(0x1000, 1, GSPsm::C_32, 15, 15), texa);
	ASSERT_TRUE(huge->LoadRect({0, 0, 1, 1}));
	EXPECT_TRUE(huge->Complete());
	EXPECT_LE(huge->BufferBytes(), 8u * 8u * 4u);
}

TEST_F(TextureCacheSW, LoadedTexelsAreWhatMemoryHolds)
{
	const GIFRegTEXA texa = MakeTEXA(0x12, true, 0x34);
	for (uint32_t psm : {GSPsm::C_32, GSPsm::C_24, GSPsm::C_16, GSPsm::C_16S, GSPsm::P_8, GSPsm::P_4, GSPsm::P_8H, GSPsm::Z_32, GSPsm::Z_16})
	{
		cache.Clear();
		const uint32_t bp = 0x1200;
		Fill(bp, 2, psm, 128, 64, psm);
		GSTextureCacheSW::Texture* t = cache.FindOrCreate(Tex0(bp, 2, psm, 7, 6, true), texa);
		ASSERT_TRUE(t->LoadRect({0, 0, 128, 64}));
		EXPECT_TRUE(t->Complete());
		const GSPsmInfo& info = GSPsmInfoFor(psm);
		const GIFRegTEX0 TEX0 = t->TEX0();
		for (int y = 0; y < 64; y += 3)
		{
			for (int x = 0; x < 128; x += 5)
			{
				const uint8_t* texel = t->Buffer() + static_cast<size_t>(y) * t->PitchBytes() + static_cast<size_t>(x) * t->TexelBytes();
				if (t->TexelBytes() == 1)
				{
					EXPECT_EQ(*texel, info.readPixelXY(memory, x, y, bp, 2)) << psm << " " << x << "," << y;
				}
				else
				{
					uint32_t value;
					std::memcpy(&value, texel, 4);
					ASSERT_EQ(value, info.readTexelXY(memory, x, y, TEX0, texa)) << psm << " " << x << "," << y;
				}
			}
		}
	}
}

// A private texture re-initialised draw after draw: the buffer stays while the size does, grows
// with a wider storage row (a mip level following a larger level 0), and every reuse reloads.
TEST_F(TextureCacheSW, ReinitialisedTexturesKeepOrGrowTheirBufferAndReload)
{
	const GIFRegTEXA texa = MakeTEXA(0, false, 0x80);
	const uint32_t bp = 0x800;
	Fill(bp, 4, GSPsm::C_32, 256, 32, 1);
	GSTextureCacheSW::Texture texture(memory, Tex0(bp, 4, GSPsm::C_32, 5, 5), texa, 0);
	ASSERT_TRUE(texture.LoadRect({0, 0, 32, 32}));
	const uint8_t* first = texture.Buffer();

	texture.Reinitialise(Tex0(bp, 4, GSPsm::C_32, 5, 5), texa, 0);
	EXPECT_FALSE(texture.Complete());
	EXPECT_EQ(texture.Buffer(), first) << "same size, same buffer";
	Fill(bp, 4, GSPsm::C_32, 256, 32, 2);
	ASSERT_TRUE(texture.LoadRect({0, 0, 32, 32}));
	GIFRegTEX0 TEX0 = Tex0(bp, 4, GSPsm::C_32, 5, 5);
	uint32_t value;
	std::memcpy(&value, texture.Buffer() + 31 * texture.PitchBytes() + 31 * 4, 4);
	EXPECT_EQ(value, GSPsmInfoFor(GSPsm::C_32).readTexelXY(memory, 31, 31, TEX0, texa)) << "reloaded after the write";

	// Same size, rows of 256 texels: the whole buffer must hold 32 of them.
	texture.Reinitialise(Tex0(bp, 4, GSPsm::C_32, 5, 5), texa, 8);
	ASSERT_TRUE(texture.LoadRect({0, 0, 32, 32}));
	EXPECT_GE(texture.BufferBytes(), size_t{32} * texture.PitchBytes());
	std::memcpy(&value, texture.Buffer() + 31 * texture.PitchBytes() + 31 * 4, 4);
	EXPECT_EQ(value, GSPsmInfoFor(GSPsm::C_32).readTexelXY(memory, 31, 31, TEX0, texa));
}

TEST_F(TextureCacheSW, OnlyBlocksOfTheRectangleAndOnlyClearedOnesAreLoaded)
{
	const GIFRegTEXA texa = MakeTEXA(0, false, 0);
	// 64 x 64 C_32 at TBW 1: two pages of 32 blocks each.
	GSTextureCacheSW::Texture* t = cache.FindOrCreate(Tex0(0x40, 1, GSPsm::C_32, 6, 6), texa);
	ASSERT_TRUE(t->LoadRect({0, 0, 9, 1}));
	EXPECT_EQ(Unswizzled(), 2 * 256.0); // two 8 x 8 blocks of 4-byte texels
	EXPECT_FALSE(t->Complete());
	ASSERT_TRUE(t->LoadRect({0, 0, 64, 64}));
	EXPECT_EQ(Unswizzled(), 64 * 256.0);
	EXPECT_TRUE(t->Complete());

	// A write to the second page clears its 32 blocks only, and the next load reads just those.
	Fill(0x60, 1, GSPsm::C_32, 64, 32, 99);
	GSPageSpan written = GSOffset(0x60, 1, GSPsm::C_32).PageSpanForRect({0, 0, 64, 32});
	cache.InvalidatePageSpan(written, GSPsm::C_32);
	EXPECT_FALSE(t->Complete());
	EXPECT_TRUE(t->BlockValid(0x40));
	EXPECT_FALSE(t->BlockValid(0x60));
	ASSERT_TRUE(t->LoadRect({0, 0, 64, 64}));
	EXPECT_EQ(Unswizzled(), 96 * 256.0);
	uint32_t value;
	std::memcpy(&value, t->Buffer() + 40 * t->PitchBytes() + 4, 4);
	EXPECT_EQ(value, GSPsmInfoFor(GSPsm::C_32).readPixelXY(memory, 1, 40, 0x40, 1));
}

TEST_F(TextureCacheSW, WritesInDisjointFormatsLeaveTexturesValid)
{
	const GIFRegTEXA texa = MakeTEXA(0, false, 0);
	GSTextureCacheSW::Texture* c24 = cache.FindOrCreate(Tex0(0x80, 1, GSPsm::C_24, 6, 5), texa);
	ASSERT_TRUE(c24->LoadRect({0, 0, 64, 32}));
	const GSPageSpan page = GSOffset(0x80, 1, GSPsm::C_32).PageSpanForRect({0, 0, 64, 32});

	// The high byte of each word is no part of a 24-bit texel.
	cache.InvalidatePageSpan(page, GSPsm::P_8H);
	cache.InvalidatePageSpan(page, GSPsm::P_4HH);
	EXPECT_TRUE(c24->Complete());
	// The 8-bit indexed format writes whole bytes everywhere.
	cache.InvalidatePageSpan(page, GSPsm::P_8);
	EXPECT_FALSE(c24->Complete());
	EXPECT_FALSE(c24->BlockValid(0x80));
}

TEST_F(TextureCacheSW, RepeatingTexturesFollowThePageTileMap)
{
	const GIFRegTEXA texa = MakeTEXA(0, false, 0);
	// 128 texels wide in a 64-wide buffer: rows of the texture come back to the same pages.
	const GIFRegTEX0 TEX0 = Tex0(0x100, 1, GSPsm::C_32, 7, 6);
	GSTextureCacheSW::Texture* t = cache.FindOrCreate(TEX0, texa);
	ASSERT_TRUE(t->Repeating());
	ASSERT_TRUE(t->LoadRect({0, 0, 128, 64}));

	const uint32_t page = (0x100 >> 5) + 1;
	cache.InvalidatePageSpan(GSPageSpan{0, 1, 0, 1, 0, 1, static_cast<int32_t>(page), 0, 1, false}, GSPsm::C_32);
	const std::shared_ptr<const GSPageTileMap> map = memory.PageTileMapFor(TEX0);
	std::vector<bool> cleared(16384, false);
	for (const GSTileRowMask& entry : map->Page(page))
		for (int bit = 0; bit < 32; bit++)
			if (!((static_cast<uint32_t>(entry.keepMask) >> bit) & 1))
				cleared[static_cast<size_t>(entry.row) * 32 + bit] = true;
	ASSERT_FALSE(map->Page(page).empty());
	for (uint32_t by = 0; by < 8; by++)
	{
		for (uint32_t bx = 0; bx < 16; bx++)
		{
			const uint32_t tile = by * 128 + bx;
			EXPECT_EQ(t->BlockValid(tile), !cleared[tile]) << bx << "," << by;
		}
	}
	const double before = Unswizzled();
	ASSERT_TRUE(t->LoadRect({0, 0, 128, 64}));
	size_t reloaded = 0;
	for (bool c : cleared)
		reloaded += c;
	EXPECT_EQ(Unswizzled() - before, static_cast<double>(reloaded) * 256.0);
}

TEST_F(TextureCacheSW, TexturesUnusedForElevenVSyncsGo)
{
	const GIFRegTEXA texa = MakeTEXA(0, false, 0);
	GSTextureCacheSW::Texture* kept = cache.FindOrCreate(Tex0(0x0, 1, GSPsm::C_32, 5, 5), texa);
	GSTextureCacheSW::Texture* dropped = cache.FindOrCreate(Tex0(0x20, 1, GSPsm::C_32, 5, 5), texa);
	for (int vsync = 1; vsync <= 30; vsync++)
	{
		if (vsync % 10 == 0)
		{
			EXPECT_EQ(cache.FindOrCreate(Tex0(0x0, 1, GSPsm::C_32, 5, 5), texa), kept);
		}
		cache.AgeAndEvict();
		if (vsync == 10)
		{
			EXPECT_TRUE(cache.Contains(dropped));
		}
		if (vsync == 11)
		{
			EXPECT_FALSE(cache.Contains(dropped));
			EXPECT_TRUE(cache.PageList(1).Empty());
		}
	}
	EXPECT_TRUE(cache.Contains(kept));
	EXPECT_EQ(cache.TextureCount(), 1u);
}

TEST_F(TextureCacheSW, AFullPageListEvictsItsLeastRecentlyUsedTexture)
{
	const GIFRegTEXA texa = MakeTEXA(0, false, 0);
	int waits = 0;
	cache.SetEvictionWait([](void* count) { ++*static_cast<int*>(count); }, &waits);
	cache.SetPageListLimitForTest(3);
	// Four textures starting in page 0, each one block further on.
	GSTextureCacheSW::Texture* t[4];
	for (uint32_t i = 0; i < 3; i++)
		t[i] = cache.FindOrCreate(Tex0(i, 1, GSPsm::C_32, 3, 3), texa);
	// Using the first makes the second the least recently used.
	EXPECT_EQ(cache.FindOrCreate(Tex0(0, 1, GSPsm::C_32, 3, 3), texa), t[0]);
	t[3] = cache.FindOrCreate(Tex0(3, 1, GSPsm::C_32, 3, 3), texa);
	EXPECT_EQ(waits, 1);
	EXPECT_FALSE(cache.Contains(t[1]));
	EXPECT_EQ(cache.TextureCount(), 3u);
	EXPECT_EQ(cache.PageList(0).Size(), 3u);
	// Every texture left is still reached by a write to its page.
	cache.InvalidatePageSpan(GSOffset(0, 1, GSPsm::C_32).PageSpanForRect({0, 0, 8, 8}), GSPsm::C_32);
	for (GSTextureCacheSW::Texture* texture : cache.PageList(0))
		EXPECT_FALSE(texture->Complete());
}

TEST_F(TextureCacheSW, AFailedAllocationLoadsNothingAndTheNextTryWorks)
{
	const GIFRegTEXA texa = MakeTEXA(0, false, 0);
	GSTextureCacheSW::Texture* t = cache.FindOrCreate(Tex0(0x0, 1, GSPsm::C_32, 5, 5), texa);
	cache.FailBufferAllocationsForTest(1);
	EXPECT_FALSE(t->LoadRect({0, 0, 32, 32}));
	EXPECT_FALSE(t->Complete());
	EXPECT_EQ(Unswizzled(), 0.0);
	EXPECT_TRUE(t->LoadRect({0, 0, 32, 32}));
	EXPECT_TRUE(t->Complete());
}

TEST_F(TextureCacheSW, SpansOverAllOfMemoryVisitEachPageOnce)
{
	// A buffer 63 pages wide and 2048 rows tall covers memory several times.
	const GSPageSpan span = GSOffset(0, 63, GSPsm::C_32).PageSpanForRect({0, 0, 4032, 2048});
	ASSERT_TRUE(span.slowPath);
	std::vector<int> visits(512, 0);
	GSForEachPageOfSpan(span, [&](uint32_t page) { visits[page]++; });
	for (int v : visits)
		EXPECT_EQ(v, 1);
}
