// Ageing once per vsync (sources, hash-cache items, targets, remembered sizes), the hash cache's
// budget, shared palettes, a source's texture exchange and the texture a draw keeps.

#include "GSTextureCacheFixture.h"

#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

using namespace kvex::test;

namespace
{
	// Plants hash-cache items with a chosen user count and age, so a test can start from a given
	// state instead of running the vsyncs that lead to it.
	class GSTextureCacheAgeing : public GSTextureCacheTest
	{
	protected:
		GSTextureCache::HashCacheItem& AddItem(uint64_t hash, uint32_t users, uint16_t orphanVsyncs)
		{
			// The keys differ in texel_hash alone, so each item in a test needs a hash of its own.
			GSTextureCache::HashCacheKey key{};
			key.texel_hash = hash;
			GSTextureCache::HashCacheItem& item =
				inspector->AddHashItem(key, device.AllocateTexture(1, 1, 1, GSTextureFormat::RGBA8, true), false);
			// No source stands behind a count set here, so ageing alone never brings it down.
			item.user_count = users;
			item.orphan_vsyncs = orphanVsyncs;
			return item;
		}
	};
} // namespace

TEST_F(GSTextureCacheAgeing, SourcesGoAfterTheirIdleLimit)
{
	struct Row
	{
		const char* what;
		uint8_t preloading;
		uint32_t tw;
		// Calls of AgeEntries the source survives; the next one removes it. With 3, it is still
		// there after the third call and gone after the fourth.
		int vsyncsKept;
	};
	const Row rows[] = {
		{"a source", 0, 6, 3},
		{"a small preloaded source", 1, 6, 30},
		{"a large preloaded source", 1, 10, 3},
	};
	// Each row ends with no sources left, so the next can use the same address and again expect a
	// count of exactly one.
	for (const Row& r : rows)
	{
		SCOPED_TRACE(r.what);
		host.options.texture_preloading = r.preloading;
		// tw serves as both size exponents: 6 gives 64x64 texels, 10 gives 1024x1024.
		ASSERT_NE(MakeSource(MakeBufferTEX0(0x0, 1, GSPsm::C_32, r.tw, r.tw)), nullptr);
		for (int i = 0; i < r.vsyncsKept; i++)
			cache->AgeEntries();
		EXPECT_EQ(inspector->SourceCount(), 1u);
		cache->AgeEntries();
		EXPECT_EQ(inspector->SourceCount(), 0u);
		EXPECT_TRUE(CountersExact());
	}
}

TEST_F(GSTextureCacheAgeing, AnItemWithoutUsersGoesOnItsThirtyFirstVsync)
{
	AddItem(1, 0, 0);
	AddItem(2, 1, 0);
	for (int i = 0; i < 30; i++)
		cache->AgeEntries();
	EXPECT_EQ(inspector->HashCacheSize(), 2u);
	cache->AgeEntries();
	EXPECT_EQ(inspector->HashCacheSize(), 1u);
	EXPECT_EQ(cache->HashCache().begin()->first.texel_hash, 2u) << "an item in use stays";
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheAgeing, OverTheBudgetTheOldestItemsWithoutUsersGoFirst)
{
	// 1000 items: 700 in use, and 100 each of orphans aged 20, 10 and 0.
	for (uint64_t i = 0; i < 700; i++)
		AddItem(i, 1, 0);
	// The hash tells the age: 1000-1099 are aged 20, 1100-1199 aged 10 and 1200-1299 aged 0.
	// Trimming 1000 items to 800 takes the first two groups, so every orphan left has a hash of at
	// least 1200.
	for (uint64_t i = 0; i < 300; i++)
		AddItem(1000 + i, 0, static_cast<uint16_t>(i < 100 ? 20 : i < 200 ? 10 : 0));
	cache->TrimHashCache();
	EXPECT_EQ(inspector->HashCacheSize(), 800u);
	size_t youngOrphans = 0;
	for (const auto& [key, item] : cache->HashCache())
		if (item.user_count == 0)
		{
			EXPECT_GE(key.texel_hash, 1200u) << "an older orphan stayed";
			youngOrphans++;
		}
	EXPECT_EQ(youngOrphans, 100u);
	EXPECT_TRUE(CountersExact());

	// Within the budget nothing but the thirty-first vsync removes an orphan.
	cache->TrimHashCache();
	EXPECT_EQ(inspector->HashCacheSize(), 800u);
}

TEST_F(GSTextureCacheAgeing, AnIdleTargetGoesWhenOverlappedOrWhollyDirtyElseWaitsAgain)
{
	Target* alone = MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 32});
	Target* dirty = MakeTarget(GSTextureCache::ColorTarget, 0x1000, 1, GSPsm::C_32, {64, 32});
	// Covers the whole 64x32 target in all four channels, so nothing in its texture is still
	// current.
	dirty->AddDirtyArea({0, 0, 64, 32}, GSPsm::C_32, 1, 15, false);
	Target* overlapped = MakeTarget(GSTextureCache::DepthTarget, 0x2000, 1, GSPsm::Z_32, {64, 64});
	// The 64x64 depth target spans two pages, blocks 0x2000 to 0x203F; this one lies over the
	// second, 0x2020 to 0x203F.
	Target* over = MakeTarget(GSTextureCache::ColorTarget, 0x2020, 1, GSPsm::C_32, {64, 32});
	over->idle_vsyncs = -1000; // stays in use throughout
	for (Target* t : {alone, dirty, overlapped})
		t->idle_vsyncs = 59;

	// Goes from 59 to 60, which is still within the limit; the second call passes it and decides
	// each target's fate.
	cache->AgeEntries();
	EXPECT_EQ(alone->idle_vsyncs, 60);
	EXPECT_EQ(inspector->Targets(GSTextureCache::DepthTarget).size(), 1u);
	cache->AgeEntries();
	// The comparison is ordered: the target made last comes first.
	EXPECT_EQ(inspector->Targets(GSTextureCache::ColorTarget), (std::vector<Target*>{over, alone}));
	EXPECT_TRUE(inspector->Targets(GSTextureCache::DepthTarget).empty());
	EXPECT_EQ(alone->idle_vsyncs, 10) << "checked again 50 vsyncs later";
	for (int i = 0; i < 50; i++)
		cache->AgeEntries();
	EXPECT_EQ(alone->idle_vsyncs, 60);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheAgeing, RememberedSizesAreForgottenAfter120Vsyncs)
{
	cache->RememberTargetHeight(0x0, 10, GSPsm::C_32, 640, 448, false);
	// Starting at 119, the first call reaches 120 and keeps the entry, and the second drops it.
	inspector->RememberedSizes().Front().stale_vsyncs = 119;
	cache->AgeEntries();
	EXPECT_EQ(cache->RememberedSizes().Size(), 1u);
	cache->AgeEntries();
	EXPECT_EQ(cache->RememberedSizes().Size(), 0u);
}

TEST_F(GSTextureCacheAgeing, PalettesAreSharedByContentsAndTrimmedAbove4096)
{
	std::array<uint32_t, 256> clut{};
	for (uint32_t i = 0; i < 256; i++)
		clut[i] = i * 0x01010101u;
	std::shared_ptr<GSTextureCache::Palette> a = cache->LookupPalette(clut.data(), 256, false);
	EXPECT_EQ(a->palette_texture, nullptr) << "made on demand";
	// A copy at another address, so a match can only come from the contents. It also preserves the
	// original colours for the last lookup, since clut is changed below.
	std::array<uint32_t, 256> same = clut;
	// Asking for the texture here makes it on the shared palette, so it shows up through the
	// earlier pointer too.
	std::shared_ptr<GSTextureCache::Palette> b = cache->LookupPalette(same.data(), 256, true);
	EXPECT_EQ(a, b);
	ASSERT_NE(a->palette_texture, nullptr);
	EXPECT_EQ(TexelWordAt(a->palette_texture, 7, 0), clut[7]);
	EXPECT_EQ(cache->LookupPalette(clut.data(), 16, false)->entry_count, 16) << "16 colours live apart";
	EXPECT_TRUE(CountersExact());

	// Fill the 256-colour map past 4096 with palettes only the store holds; the next new one
	// drops them all, keeping the one still in use.
	for (uint32_t n = 1; n <= 4096; n++)
	{
		// Entry 0 was 0 in the first palette, so values from 1 up make each of these 4096 palettes
		// new.
		clut[0] = n;
		cache->LookupPalette(clut.data(), 256, false);
	}
	EXPECT_EQ(inspector->PaletteCount(), 4096u + 2u);
	// Differs from 0 and from 1 to 4096, so this lookup must add a palette, and adding is what
	// sets off the trim.
	clut[0] = 0xFFFFFFFFu;
	cache->LookupPalette(clut.data(), 256, false);
	// The 16-colour palette survives although only the store holds it, because the trim is
	// confined to the 256-colour map.
	EXPECT_EQ(inspector->PaletteCount(), 3u) << "the one in use, the 16-colour one, the new one";
	EXPECT_EQ(cache->LookupPalette(same.data(), 256, false), a);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheAgeing, ASourceTakingAHashCacheTextureGivesBackItsOwn)
{
	Source* s = MakeSource(MakeBufferTEX0(0x0, 1, GSPsm::C_32, 6, 6));
	ASSERT_NE(s, nullptr);
	GSTexture* own = s->host_texture;
	const uint32_t pooled = device.PooledTextureCount();
	// The age of 5 makes the later reset to 0 visible.
	GSTextureCache::HashCacheItem& item = AddItem(9, 0, 5);
	s->SetTexture(item.texture, 1.0f, {64, 64}, &item, false);
	EXPECT_EQ(item.user_count, 1u);
	EXPECT_EQ(device.PooledTextureCount(), pooled + 1) << "its own texture went back to the pool";
	EXPECT_NE(s->host_texture, own);
	// The texture now belongs to the hash cache, so its memory no longer counts towards the
	// sources.
	EXPECT_EQ(cache->SourceBytes(), 0u);
	EXPECT_TRUE(CountersExact());

	// The draw-only source is its last user: the item starts ageing from 0.
	cache->SourceIndex().RemoveSource(s);
	EXPECT_EQ(item.user_count, 0u);
	EXPECT_EQ(item.orphan_vsyncs, 0u);
	// Never registered in the source index; the cache gets it through its draw-only slot below,
	// and ReleaseLastSource lets it go.
	auto* drawOnly = new Source(MakeBufferTEX0(0x0, 1, GSPsm::C_32, 6, 6), {});
	drawOnly->SetTexture(item.texture, 1.0f, {64, 64}, &item, false);
	inspector->DrawOnlySource() = drawOnly;
	// Set after the texture was taken, so only the release can account for the 0 expected below.
	item.orphan_vsyncs = 7;
	cache->ReleaseLastSource();
	EXPECT_EQ(inspector->DrawOnlySource(), nullptr);
	EXPECT_EQ(item.user_count, 0u);
	EXPECT_EQ(item.orphan_vsyncs, 0u);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheAgeing, TheTemporaryTextureRecord)
{
	GSTextureCache::TemporaryTextureDesc desc{0x100, 4, 5, 6, {1, 2, 3, 4}};
	cache->SetTemporaryTextureRects(desc);
	// Overwrites the first three values and empties the rectangle, but leaves the fourth value
	// from the call before.
	cache->SetTemporaryTextureInfo(0x200, 8, 9);
	const GSTextureCache::TemporaryTextureDesc info = cache->TemporaryTextureInfo();
	EXPECT_EQ(info.base_block, 0x200);
	EXPECT_EQ(info.y_offset, 8);
	EXPECT_EQ(info.third_word, 9);
	EXPECT_EQ(info.fourth_word, 6) << "left as it was";
	EXPECT_EQ(info.rect, (GSRect{0, 0, 0, 0}));

	GSTexture* first = device.FetchDepthStencil(64, 64, false, true);
	GSTexture* second = device.FetchDepthStencil(32, 32, false, true);
	// Counted while both textures are out of the pool, so replacing the first must lower it by
	// exactly one.
	const size_t outside = device.LiveTexturesOutsidePool();
	cache->SetTemporaryTexture(first);
	cache->SetTemporaryTexture(second);
	EXPECT_EQ(cache->TemporaryTexture(), second);
	EXPECT_EQ(device.LiveTexturesOutsidePool(), outside - 1) << "the first went back to the pool";
}
