// Invalidation of written areas: host uploads sent as GIF IMAGE transfers through a GS state that
// tells the cache, draw writes, clears in memory, the channel checks and the removal of sources
// and targets that goes with them.

#include "GSTextureCacheUploads.h"

#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace kvex::test;

namespace
{
	// Sources and targets are built at chosen block addresses, a write or a clear reaches some of
	// them, and the inspector then shows who is left and what the survivors hold. Addresses count
	// 256-byte blocks, 32 to a page, so base 0x40 is page 2. A page is 64 x 32 pixels in the
	// 32-bit formats and 64 x 64 in the 16-bit ones.
	class GSTextureCacheInvalidate : public GSTextureCacheUploadTest
	{
	protected:
		static std::vector<GSRect> Rects(const Target& t)
		{
			std::vector<GSRect> rects;
			for (const GSDirtyArea& area : t.dirty_areas)
				rects.push_back(area.rect);
			return rects;
		}

		// Every page list, in order.
		std::vector<std::vector<Source*>> PageLists() const
		{
			std::vector<std::vector<Source*>> lists;
			for (uint32_t page = 0; page < GSTextureCache::PageCount; page++)
				lists.push_back(inspector->SourcesOnPage(page));
			return lists;
		}

		// A source that shares a hash-cache item's texture.
		Source* MakeHashedSource(const GIFRegTEX0& TEX0, GSTextureCache::HashCacheItem& item)
		{
			auto* source = new Source(TEX0, {});
			source->hash_entry = &item;
			source->host_texture = item.texture;
			source->gs_size = {1 << TEX0.TW, 1 << TEX0.TH};
			// The page span must be known before the source is registered on its pages. The
			// preloading option is read here, so a test has to set it before it makes the source.
			source->ComputePageSpan(Memory(), host.options.texture_preloading);
			// Counted before registration, as RemoveSource takes one user off again. If
			// registration fails, the count is undone and the source deleted here, because the
			// cache did not take it.
			item.user_count++;
			if (!inspector->RegisterSource(source))
			{
				item.user_count--;
				delete source;
				return nullptr;
			}
			return source;
		}

		GSTextureCache::HashCacheItem& MakeHashItem(uint64_t hash)
		{
			GSTexture* texture = device.FetchPooledTexture(0, 64, 64, 1, GSTextureFormat::RGBA8, false, true);
			return inspector->AddHashItem({hash, 0, 0, 0, 0, 0}, texture, false);
		}

		static void GiveUploadBits(Source* source)
		{
			// 512 words of 32 bits, all ones, so a zero found later was put there by the write
			// under test. For an untiled source the tests read word n as page n, for a tiled one
			// as a row of the tile map.
			source->uploaded_blocks = std::make_unique<std::array<uint32_t, 512>>();
			source->uploaded_blocks->fill(0xFFFFFFFFu);
			source->full_levels = 0x7F;
		}

		static GSBufferLayout Layout(uint32_t bp, uint32_t bw, uint32_t psm) { return GSBufferLayout(bp, bw, psm); }
	};

	uint32_t Opaque(int32_t x, int32_t y)
	{
		// Differs at every position of an upload up to 256 on a side and is never zero: Opaque(0,
		// 0) is 0xFF400000, Opaque(3, 2) is 0xFF400203.
		return 0xFF000000u | static_cast<uint32_t>(y) << 8 | static_cast<uint32_t>(x) | 0x00400000u;
	}

	uint32_t AllOnes(int32_t, int32_t)
	{
		return 0xFFFFFFFFu;
	}
} // namespace

TEST_F(GSTextureCacheInvalidate, RemoveSourceRestoresEveryPageListAndReleasesTheHashItem)
{
	// A 128 x 64 texture in a one-page-wide buffer reaches its pages over two rows.
	Source* a = MakeSource(MakeBufferTEX0(0x0, 1, GSPsm::C_32, 6, 6));
	ASSERT_NE(a, nullptr);
	const auto before = PageLists();

	GSTextureCache::HashCacheItem& item = MakeHashItem(1);
	// Base 0x20 is page 1. The upper 32 rows lie in pages 1 and 2, the lower 32 in pages 2 and 3,
	// since one page of buffer width moves each row of pages on by a single page.
	Source* b = MakeHashedSource(MakeBufferTEX0(0x20, 1, GSPsm::C_32, 7, 6), item);
	Source* c = MakeHashedSource(MakeBufferTEX0(0x20, 1, GSPsm::C_32, 7, 6), item);
	ASSERT_TRUE(b && c);
	ASSERT_EQ(item.user_count, 2u);
	// Page 2 is reached twice, yet the source must stand on its list once, or a removal could
	// leave an entry for a deleted source behind.
	for (const auto& [page, count] : inspector->PagesOf(b))
		EXPECT_EQ(count, 1u) << "page " << page;

	// A value other than 0 shows which removal resets the count: b's leaves 7 because c still uses
	// the item, c's sets 0.
	item.orphan_vsyncs = 7;
	cache->SourceIndex().RemoveSource(b);
	EXPECT_EQ(item.user_count, 1u);
	EXPECT_EQ(item.orphan_vsyncs, 7u);
	cache->SourceIndex().RemoveSource(c);
	EXPECT_EQ(item.user_count, 0u);
	EXPECT_EQ(item.orphan_vsyncs, 0u) << "the last user's removal restarts the orphan count";

	EXPECT_EQ(PageLists(), before);
	EXPECT_EQ(inspector->SourceCount(), 1u);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheInvalidate, AnUploadMarksATargetOfTheSameBufferDirtyAndReadBackKeepsIt)
{
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 2, GSPsm::C_32, {128, 64});
	ASSERT_NE(t, nullptr);
	// Memory the target does not hold yet, written behind the cache's back.
	const uint32_t sentinelAt = GSLocalMemory::PixelAddress32(100, 50, 0x0, 2);
	// Written straight into memory, so no dirty area tells of it. Pixel (100, 50) also lies
	// outside the upload that follows, which makes it a probe for a read-back that copies too
	// much.
	Memory().vm32()[sentinelAt] = 0x11223344u;

	Upload(0x0, 2, GSPsm::C_32, 8, 8, 32, 16, Opaque);
	EXPECT_EQ(Rects(*t), (std::vector<GSRect>{{8, 8, 40, 24}}));
	EXPECT_EQ(t->dirty_areas[0].channel_mask, 15u);

	// Memory is newer: nothing of the target goes back over it.
	cache->ReadbackTarget(*t, t->valid_area);
	EXPECT_EQ(Memory().vm32()[sentinelAt], 0x11223344u);
	EXPECT_EQ(Memory().vm32()[GSLocalMemory::PixelAddress32(8, 8, 0x0, 2)], Opaque(0, 0));

	t->RefreshFromMemory(false);
	EXPECT_TRUE(t->dirty_areas.Empty());
	for (int32_t y = 8; y < 24; y++)
		for (int32_t x = 8; x < 40; x++)
			ASSERT_EQ(TexelWordAt(t->host_texture, x, y), Opaque(x - 8, y - 8)) << x << "," << y;
	EXPECT_EQ(TexelWordAt(t->host_texture, 7, 8), 0u);
}

TEST_F(GSTextureCacheInvalidate, AnUploadInAnotherLayoutDirtiesTheTargetPixelsItChanged)
{
	// Two pages wide and two high. The upload's base 0x40 is page 2, the left page of the second
	// row, so the changed pixels lie from row 32 down although the upload starts at its own row 0.
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 2, GSPsm::C_32, {128, 64});
	ASSERT_NE(t, nullptr);
	// A 16-bit upload two pages in: other bytes of the same pages.
	Upload(0x40, 2, GSPsm::C_16, 16, 0, 32, 16, AllOnes);
	ASSERT_FALSE(t->dirty_areas.Empty());

	const GSPsmInfo& c32 = GSPsmInfoFor(GSPsm::C_32);
	for (int32_t y = 0; y < 64; y++)
	{
		for (int32_t x = 0; x < 128; x++)
		{
			// A word other than 0 is taken as a pixel the upload changed, and must lie in a dirty
			// rectangle. The rectangles may be larger than the change, but not smaller.
			if (c32.readPixelXY(Memory(), x, y, 0x0, 2) == 0)
				continue;
			bool covered = false;
			for (const GSRect& r : Rects(*t))
				covered |= x >= r.left && x < r.right && y >= r.top && y < r.bottom;
			ASSERT_TRUE(covered) << x << "," << y;
		}
	}

	t->RefreshFromMemory(false);
	for (int32_t y = 0; y < 64; y++)
		for (int32_t x = 0; x < 128; x++)
			ASSERT_EQ(TexelWordAt(t->host_texture, x, y), c32.readPixelXY(Memory(), x, y, 0x0, 2)) << x << "," << y;
}

TEST_F(GSTextureCacheInvalidate, AnUploadCoveringATargetDeletesItAndEverySourceMadeFromIt)
{
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x40, 1, GSPsm::C_32, {64, 32});
	ASSERT_NE(t, nullptr);
	// One source over the target's own blocks, one elsewhere that still samples it.
	ASSERT_NE(MakeSource(MakeBufferTEX0(0x40, 1, GSPsm::C_32, 6, 5), {}, t), nullptr);
	// Its own blocks are far from the upload. It still has to go, because it samples the texture
	// of a target that the upload deletes.
	ASSERT_NE(MakeSource(MakeBufferTEX0(0x1000, 1, GSPsm::C_32, 6, 5), {}, t), nullptr);
	Target* other = MakeTarget(GSTextureCache::ColorTarget, 0x800, 1, GSPsm::C_32, {64, 32});
	ASSERT_NE(other, nullptr);

	Upload(0x40, 1, GSPsm::C_32, 0, 0, 64, 32, Opaque);
	EXPECT_EQ(inspector->Targets(GSTextureCache::ColorTarget), (std::vector<Target*>{other}));
	EXPECT_EQ(inspector->SourceCount(), 0u);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheInvalidate, HashedSourcesGoAndADrawWriteLeavesTargetsAlone)
{
	host.options.texture_preloading = 0;
	GSTextureCache::HashCacheItem& item = MakeHashItem(2);
	// The hashed source covers page 0, the plain one pages 0 to 3. A host write into page 0
	// removes the first and keeps the second.
	Source* hashed = MakeHashedSource(MakeBufferTEX0(0x0, 1, GSPsm::C_32, 6, 5), item);
	Source* plain = MakeSource(MakeBufferTEX0(0x0, 2, GSPsm::C_32, 7, 6));
	ASSERT_TRUE(hashed && plain);
	GiveUploadBits(plain);

	// A host write into the first page.
	Upload(0x0, 2, GSPsm::C_32, 0, 0, 8, 8, Opaque);
	EXPECT_EQ(inspector->SourcesOnPage(0), (std::vector<Source*>{plain}));
	EXPECT_EQ(item.user_count, 0u);
	EXPECT_EQ(item.orphan_vsyncs, 0u);

	// A draw's write over a target: the target is the draw's own business; the source whose
	// blocks it reaches goes.
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 2, GSPsm::C_32, {128, 64});
	ASSERT_NE(t, nullptr);
	// The last argument is false for a write by a draw. Unlike the upload above, it removes the
	// plain source outright instead of clearing upload bits, and adds no dirty area to the target.
	cache->InvalidateWrittenArea(Layout(0x0, 2, GSPsm::C_32), {0, 0, 64, 32}, false);
	EXPECT_EQ(inspector->SourceCount(), 0u);
	EXPECT_TRUE(t->dirty_areas.Empty());
	EXPECT_EQ(inspector->Targets(GSTextureCache::ColorTarget), (std::vector<Target*>{t}));
	EXPECT_TRUE(t->color_channels_ok && t->alpha_lo_nibble_ok && t->alpha_hi_nibble_ok);
}

TEST_F(GSTextureCacheInvalidate, AnUnhashedSourceKeepsAllButTheWrittenPageOfUploads)
{
	host.options.texture_preloading = 0;
	Source* plain = MakeSource(MakeBufferTEX0(0x0, 2, GSPsm::C_32, 7, 6));
	ASSERT_NE(plain, nullptr);
	GiveUploadBits(plain);

	// A host write into the second page of the texture.
	Upload(0x0, 2, GSPsm::C_32, 64, 0, 8, 8, Opaque);
	ASSERT_EQ(inspector->SourceCount(), 1u);
	// x = 64 is the first column of page 1. All 32 bits of its word go although the 8 x 8 upload
	// fills a single block, and the words on both sides stay.
	EXPECT_EQ((*plain->uploaded_blocks)[1], 0u);
	EXPECT_EQ((*plain->uploaded_blocks)[0], 0xFFFFFFFFu);
	EXPECT_EQ((*plain->uploaded_blocks)[2], 0xFFFFFFFFu);
	EXPECT_EQ(plain->full_levels, 0u);
}

TEST_F(GSTextureCacheInvalidate, TiledSourcesFollowTheirTileMapOrGoWithPartialInvalidationOff)
{
	host.options.texture_preloading = 0;
	// 256 pixels of texture in a 64 pixel wide buffer: updates walk the tile map.
	Source* tiled = MakeSource(MakeBufferTEX0(0x0, 1, GSPsm::C_32, 8, 5));
	ASSERT_NE(tiled, nullptr);
	// The texture is four pages across and the buffer one, so its pieces lie in pages 0 to 3. The
	// map leads from a page to the rows of upload bits that depend on it.
	ASSERT_TRUE(tiled->uses_page_tiles && tiled->page_tiles);
	GiveUploadBits(tiled);

	Upload(0x0, 1, GSPsm::C_32, 0, 32, 8, 8, Opaque); // page 1
	ASSERT_EQ(inspector->SourceCount(), 1u);
	std::array<uint32_t, 512> expected;
	expected.fill(0xFFFFFFFFu);
	// Entries may name the same row, hence the AND: each takes its own bits away and keeps what
	// earlier ones left.
	for (const GSTileRowMask& tile : tiled->page_tiles->Page(1))
		expected[static_cast<uint32_t>(tile.row)] &= static_cast<uint32_t>(tile.keepMask);
	EXPECT_EQ(*tiled->uploaded_blocks, expected);
	std::array<uint32_t, 512> untouched;
	untouched.fill(0xFFFFFFFFu);
	EXPECT_NE(expected, untouched) << "the tile map names blocks of page 1";

	host.options.UserHacks_DisablePartialInvalidation = true;
	Upload(0x0, 1, GSPsm::C_32, 0, 32, 8, 8, Opaque);
	EXPECT_EQ(inspector->SourceCount(), 0u);
}

TEST_F(GSTextureCacheInvalidate, PreloadedSmallTexturesKeepTheirUploadBits)
{
	host.options.texture_preloading = 2;
	// 512 x 512 against 2048 x 2048, both starting in the written page 0. With preloading at 2 the
	// write clears that page's bits for the large source alone, while full_levels drops to 0 for
	// both.
	Source* small = MakeSource(MakeBufferTEX0(0x0, 8, GSPsm::C_32, 9, 9));
	Source* large = MakeSource(MakeBufferTEX0(0x0, 32, GSPsm::C_32, 11, 11));
	ASSERT_TRUE(small && large);
	GiveUploadBits(small);
	GiveUploadBits(large);

	Upload(0x0, 8, GSPsm::C_32, 0, 0, 8, 8, Opaque);
	ASSERT_EQ(inspector->SourceCount(), 2u);
	EXPECT_EQ((*small->uploaded_blocks)[0], 0xFFFFFFFFu);
	EXPECT_EQ((*large->uploaded_blocks)[0], 0u);
	EXPECT_EQ(small->full_levels, 0u) << "re-checked through its levels";
	EXPECT_EQ(large->full_levels, 0u);
}

TEST_F(GSTextureCacheInvalidate, ADepthWriteCountsItsPageWhateverItsBlockOrder)
{
	// In Z_32 the rectangle's first block (26) lies above its last (16) in the same page.
	Source* plain = MakeSource(MakeBufferTEX0(0x0, 1, GSPsm::C_32, 3, 3));
	ASSERT_NE(plain, nullptr);
	// Widens the source from block 0 to the whole page, as the write touches blocks 26 and 16 but
	// not block 0. A range taken as 26 to 16 would be empty and miss the source.
	plain->last_block = 31;
	cache->InvalidateWrittenArea(Layout(0x0, 1, GSPsm::Z_32), {0, 8, 8, 24}, false);
	EXPECT_EQ(inspector->SourceCount(), 0u);
}

TEST_F(GSTextureCacheInvalidate, AWideDrawWriteAlsoReachesThePageAtTheEndOfItsFirstRows)
{
	// Block 256 starts page 8 and block 240 lies in page 7, while the written pixels are in page
	// 0. At a width of 16 the write counts for page 8 too, and the neighbour in page 7 stays.
	Source* at256 = MakeSource(MakeBufferTEX0(256, 1, GSPsm::C_32, 3, 3));
	Source* at240 = MakeSource(MakeBufferTEX0(240, 1, GSPsm::C_32, 3, 3));
	ASSERT_TRUE(at256 && at240);
	cache->InvalidateWrittenArea(Layout(0x0, 15, GSPsm::C_32), {0, 0, 8, 8}, false);
	EXPECT_EQ(inspector->SourceCount(), 2u) << "15 wide: no extra page";
	cache->InvalidateWrittenArea(Layout(0x0, 16, GSPsm::C_32), {0, 0, 8, 8}, false);
	EXPECT_EQ(inspector->SourcesOnPage(8), std::vector<Source*>{});
	EXPECT_EQ(inspector->SourceCount(), 1u);
}

TEST_F(GSTextureCacheInvalidate, AlphaOnlyUploadsClearTheAlphaFlagsTheyReach)
{
	struct Row
	{
		uint32_t psm;
		uint8_t lo, hi;
	};
	// The numbers are the flags expected afterwards. P_8H writes the whole top byte and clears
	// both; P_4HL writes bits 24 to 27 and clears the low one, P_4HH bits 28 to 31 and clears the
	// high one.
	const Row rows[] = {{GSPsm::P_8H, 0, 0}, {GSPsm::P_4HL, 0, 1}, {GSPsm::P_4HH, 1, 0}};
	for (const Row& r : rows)
	{
		Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_24, {64, 32});
		ASSERT_NE(t, nullptr);
		Upload(0x0, 1, r.psm, 0, 0, 8, 8, AllOnes);
		EXPECT_EQ(inspector->Targets(GSTextureCache::ColorTarget).size(), 1u) << GSPsmName(r.psm);
		EXPECT_EQ(t->alpha_lo_nibble_ok, r.lo) << GSPsmName(r.psm);
		EXPECT_EQ(t->alpha_hi_nibble_ok, r.hi) << GSPsmName(r.psm);
		EXPECT_EQ(t->color_channels_ok, 1) << GSPsmName(r.psm);
		EXPECT_TRUE(t->dirty_areas.Empty());
		cache->Purge(true, true, false);
	}

	// An alpha write over all of a 32-bit target: the target stays for its colour.
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 32});
	ASSERT_NE(t, nullptr);
	// Covers the target completely, but reaches its alpha byte alone. The colour is still good, so
	// the target stays, with one dirty area for alpha.
	Upload(0x0, 1, GSPsm::P_8H, 0, 0, 64, 32, AllOnes);
	ASSERT_EQ(inspector->Targets(GSTextureCache::ColorTarget), (std::vector<Target*>{t}));
	EXPECT_EQ(t->alpha_lo_nibble_ok, 0);
	EXPECT_EQ(t->alpha_hi_nibble_ok, 0);
	EXPECT_EQ(t->color_channels_ok, 1);
	ASSERT_EQ(t->dirty_areas.Size(), 1u);
	EXPECT_EQ(t->dirty_areas[0].channel_mask, GSChannel::Alpha);
}

TEST_F(GSTextureCacheInvalidate, ClearPagesOfWriteCoversTrimsAndSettlesTwins)
{
	// Covered colour target: with nothing masked every flag goes and so does the target, its
	// sources and its older depth twin of the same channels.
	Target* twin = MakeTarget(GSTextureCache::DepthTarget, 0x100, 1, GSPsm::Z_32, {64, 32});
	Target* c = MakeTarget(GSTextureCache::ColorTarget, 0x100, 1, GSPsm::C_32, {64, 32});
	ASSERT_TRUE(twin && c);
	twin->last_draw_number = 1;
	c->last_draw_number = 2;
	ASSERT_NE(MakeSource(MakeBufferTEX0(0x2000, 1, GSPsm::C_32, 6, 5), {}, c), nullptr);
	// Blocks 0x100 to 0x11F are one page, exactly the 64 x 32 target. The fifth argument protects
	// the bits set in it: 0 protects nothing, 0xFF000000 protects alpha.
	cache->ClearPagesOfWrite(0x100, 0x11F, GSPsm::C_32, 1, 0, true);
	EXPECT_EQ(inspector->Targets(GSTextureCache::ColorTarget).size(), 1u) << "colour_only leaves the target at the first block";

	cache->ClearPagesOfWrite(0x100, 0x11F, GSPsm::C_32, 1, 0, false);
	EXPECT_TRUE(inspector->Targets(GSTextureCache::ColorTarget).empty());
	EXPECT_TRUE(inspector->Targets(GSTextureCache::DepthTarget).empty());
	EXPECT_EQ(inspector->SourceCount(), 0u);

	// A depth target goes; its older 24-bit colour twin only loses its colour flag.
	Target* c24 = MakeTarget(GSTextureCache::ColorTarget, 0x100, 1, GSPsm::C_24, {64, 32});
	Target* z24 = MakeTarget(GSTextureCache::DepthTarget, 0x100, 1, GSPsm::Z_24, {64, 32});
	ASSERT_TRUE(c24 && z24);
	c24->last_draw_number = 1;
	z24->last_draw_number = 2;
	cache->ClearPagesOfWrite(0x100, 0x11F, GSPsm::Z_24, 1, 0xFF000000u, false);
	EXPECT_TRUE(inspector->Targets(GSTextureCache::DepthTarget).empty());
	ASSERT_EQ(inspector->Targets(GSTextureCache::ColorTarget), (std::vector<Target*>{c24}));
	EXPECT_EQ(c24->color_channels_ok, 0);
	EXPECT_EQ(c24->has_kind_twin, 0);
	cache->Purge(true, true, false);

	// Alpha masked: a covered 32-bit target keeps its alpha, loses its colour, and stays.
	c = MakeTarget(GSTextureCache::ColorTarget, 0x200, 1, GSPsm::C_32, {64, 32});
	// Three pages with the target in the middle one, so it is covered without starting at the
	// clear's first block.
	cache->ClearPagesOfWrite(0x1E0, 0x23F, GSPsm::C_32, 1, 0xFF000000u, false);
	ASSERT_EQ(inspector->Targets(GSTextureCache::ColorTarget), (std::vector<Target*>{c}));
	EXPECT_TRUE(c->alpha_lo_nibble_ok && c->alpha_hi_nibble_ok);
	EXPECT_EQ(c->color_channels_ok, 0);

	// colour_only never touches depth targets, and refills a kept target of the same storage
	// from memory.
	Target* z = MakeTarget(GSTextureCache::DepthTarget, 0x200, 1, GSPsm::Z_32, {64, 32});
	// The same covered target, now with colour_only: its colour flag returns to 1, and a dirty
	// area with mask 7, the three colour channels, has memory fill it again. Alpha was masked and
	// is not part of it.
	cache->ClearPagesOfWrite(0x1E0, 0x23F, GSPsm::C_32, 1, 0xFF000000u, true);
	EXPECT_EQ(inspector->Targets(GSTextureCache::DepthTarget), (std::vector<Target*>{z}));
	ASSERT_EQ(c->dirty_areas.Size(), 1u);
	EXPECT_EQ(c->dirty_areas[0].rect, c->valid_area);
	EXPECT_EQ(c->dirty_areas[0].channel_mask, 7u);
	EXPECT_EQ(c->color_channels_ok, 1);
	cache->Purge(true, true, false);

	// A depth target the clear starts inside, after its even-rounded valid rectangle: trimmed.
	Target* d = MakeTarget(GSTextureCache::DepthTarget, 0x0, 1, GSPsm::Z_32, {64, 33});
	ASSERT_NE(d, nullptr);
	d->drawn_area = {0, 0, 64, 33};
	// 33 rows reach one row into the second page, which starts at block 0x20. Rounded down to the
	// even 32 they end at block 0x1F, just before the clear, so trimming is enough.
	ASSERT_GT(d->last_block, 0x20u);
	cache->ClearPagesOfWrite(0x20, 0x3F, GSPsm::Z_32, 1, 0, false);
	ASSERT_EQ(inspector->Targets(GSTextureCache::DepthTarget), (std::vector<Target*>{d}));
	EXPECT_EQ(d->valid_area, (GSRect{0, 0, 64, 32}));
	EXPECT_EQ(d->drawn_area, (GSRect{0, 0, 64, 32}));
	EXPECT_EQ(d->last_block, 0x1Fu);

	// One whose valid rectangle runs on past the clear's start: deleted.
	d = MakeTarget(GSTextureCache::DepthTarget, 0x0, 1, GSPsm::Z_32, {64, 64});
	cache->ClearPagesOfWrite(0x20, 0x3F, GSPsm::Z_32, 1, 0, false);
	EXPECT_EQ(inspector->Targets(GSTextureCache::DepthTarget).size(), 1u);
	// The target left over is the trimmed one from above. d now points at a deleted target: its
	// address may be compared, but not read through.
	EXPECT_NE(inspector->Targets(GSTextureCache::DepthTarget)[0], d);
}

TEST_F(GSTextureCacheInvalidate, ClearPagesOfWriteDropsADepthTargetWhoseDirtyRowsItMisses)
{
	// Two pages per row; the clear is the second page of the first row, the target's only
	// dirty area lies in its last row.
	Target* d = MakeTarget(GSTextureCache::DepthTarget, 0x0, 2, GSPsm::Z_16, {128, 128});
	ASSERT_NE(d, nullptr);
	// The buffer has pages 0 and 1 above pages 2 and 3. Blocks 0x20 to 0x3F are page 1, columns 64
	// to 127 of rows 0 to 63, while this dirty area lies in page 2.
	d->AddDirtyArea({0, 96, 64, 128}, GSPsm::Z_16, 2, 15, false);
	cache->ClearPagesOfWrite(0x20, 0x3F, GSPsm::C_32, 1, 0, false);
	EXPECT_TRUE(inspector->Targets(GSTextureCache::DepthTarget).empty());

	// With the dirty area in the cleared page it stays.
	d = MakeTarget(GSTextureCache::DepthTarget, 0x0, 2, GSPsm::Z_16, {128, 128});
	d->AddDirtyArea({64, 0, 128, 32}, GSPsm::Z_16, 2, 15, false);
	cache->ClearPagesOfWrite(0x20, 0x3F, GSPsm::C_32, 1, 0, false);
	EXPECT_EQ(inspector->Targets(GSTextureCache::DepthTarget), (std::vector<Target*>{d}));
}

TEST_F(GSTextureCacheInvalidate, CheckTargetChannelsKeepsOnlyWhatTheMaskLeaves)
{
	Target* twin = MakeTarget(GSTextureCache::DepthTarget, 0x0, 1, GSPsm::Z_32, {64, 32});
	Target* c = MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 32});
	ASSERT_TRUE(twin && c);
	twin->has_kind_twin = 1;
	c->color_channels_ok = 0;
	// The mask leaves alpha to be judged, and both alpha flags are set, so the target has
	// something to keep although its colour is invalid. With those flags cleared below, the same
	// call deletes it.
	cache->CheckTargetChannels(GSTextureCache::ColorTarget, 0x0, GSPsm::C_32, 0xFF000000u, false);
	ASSERT_EQ(inspector->Targets(GSTextureCache::ColorTarget), (std::vector<Target*>{c}));
	EXPECT_TRUE(c->alpha_lo_nibble_ok && c->alpha_hi_nibble_ok);

	c->alpha_lo_nibble_ok = 0;
	c->alpha_hi_nibble_ok = 0;
	cache->CheckTargetChannels(GSTextureCache::ColorTarget, 0x0, GSPsm::C_32, 0xFF000000u, false);
	EXPECT_TRUE(inspector->Targets(GSTextureCache::ColorTarget).empty());
	EXPECT_EQ(twin->has_kind_twin, 0);

	// needs_dirty passes over a target without dirty areas.
	Target* clean = MakeTarget(GSTextureCache::ColorTarget, 0x40, 1, GSPsm::C_32, {64, 32});
	// Both calls differ in the last argument alone. Once it is false the target goes, since a mask
	// of 0 leaves nothing to keep.
	cache->CheckTargetChannels(GSTextureCache::ColorTarget, 0x40, GSPsm::C_32, 0, true);
	EXPECT_EQ(inspector->Targets(GSTextureCache::ColorTarget), (std::vector<Target*>{clean}));
	cache->CheckTargetChannels(GSTextureCache::ColorTarget, 0x40, GSPsm::C_32, 0, false);
	EXPECT_TRUE(inspector->Targets(GSTextureCache::ColorTarget).empty());
}

TEST_F(GSTextureCacheInvalidate, MarkWrittenChannelsFollowsTheMask)
{
	struct Row
	{
		uint32_t psm, fbmsk;
		uint8_t lo, hi, colour;
	};
	// Bits set in fbmsk are protected. 0xF0FFFFFF lets bits 24 to 27 through and marks the low
	// alpha nibble alone, 0x0FFFFFFF does the same for the high one. C_24 has no alpha to mark,
	// and C_16 expects all three flags even with every bit masked.
	const Row rows[] = {
		{GSPsm::C_32, 0, 1, 1, 1},
		{GSPsm::C_32, 0xFF000000u, 0, 0, 1},
		{GSPsm::C_32, 0xF0FFFFFFu, 1, 0, 0},
		{GSPsm::C_32, 0x0FFFFFFFu, 0, 1, 0},
		{GSPsm::C_24, 0, 0, 0, 1},
		{GSPsm::C_16, 0xFFFFFFFFu, 1, 1, 1},
	};
	for (const Row& r : rows)
	{
		Target t(MakeBufferTEX0(0, 1, GSPsm::C_32), GSTextureCache::ColorTarget);
		t.MarkWrittenChannels(r.psm, r.fbmsk);
		EXPECT_EQ(t.alpha_lo_nibble_ok, r.lo) << GSPsmName(r.psm) << " " << std::hex << r.fbmsk;
		EXPECT_EQ(t.alpha_hi_nibble_ok, r.hi) << GSPsmName(r.psm) << " " << std::hex << r.fbmsk;
		EXPECT_EQ(t.color_channels_ok, r.colour) << GSPsmName(r.psm) << " " << std::hex << r.fbmsk;
	}
}

TEST_F(GSTextureCacheInvalidate, RemoveTargetsInsideDeletesOnlySmallerTargetsOfTheSameWidth)
{
	// big fills blocks 0x0 to 0xFF, inside 0x40 to 0x7F. otherWidth lies within big's blocks but
	// is one page wide, and beyond runs from 0x80 to 0x17F, past the end of big, so both stay.
	Target* big = MakeTarget(GSTextureCache::ColorTarget, 0x0, 2, GSPsm::C_32, {128, 128});
	Target* inside = MakeTarget(GSTextureCache::ColorTarget, 0x40, 2, GSPsm::C_32, {128, 32});
	Target* otherWidth = MakeTarget(GSTextureCache::ColorTarget, 0x40, 1, GSPsm::C_32, {64, 32});
	Target* beyond = MakeTarget(GSTextureCache::ColorTarget, 0x80, 2, GSPsm::C_32, {128, 128});
	ASSERT_TRUE(big && inside && otherWidth && beyond);
	ASSERT_NE(MakeSource(MakeBufferTEX0(0x40, 2, GSPsm::C_32, 6, 5), {}, inside), nullptr);

	cache->RemoveTargetsInside(nullptr);
	cache->RemoveTargetsInside(big);
	EXPECT_EQ(inspector->Targets(GSTextureCache::ColorTarget), (std::vector<Target*>{beyond, otherWidth, big}));
	EXPECT_EQ(inspector->SourceCount(), 0u);
}
