// The texture cache's life: construction, purges of every part, teardown.

#include "GSTextureCacheFixture.h"
#include "LogCapture.h"

#include "common/Error.h"
#include "core/GS/Renderers/Common/GSDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace kvex::test;

namespace
{
	// Populate fills the cache with contents of many kinds, a test takes part or all of them away,
	// and HoldsEveryLiveTexture sets the device's count against the cache's to find a texture
	// leaked or released too early.
	class GSTextureCacheLife : public GSTextureCacheTest
	{
	protected:
		// The items belong to the hash cache, so the pointers are good until that part is purged;
		// a test may not read through them afterwards.
		struct Contents
		{
			GSTextureCache::HashCacheItem* usedItem;
			GSTextureCache::HashCacheItem* replacement;
		};

		// A cache with something of every kind: targets of both kinds, remembered sizes, sources
		// (plain, made from a target, using a hash-cache item, one for the draw only), palettes in
		// the store and on a source, hash-cache items of both counters, a temporary texture and a
		// memo of a block search.
		Contents Populate()
		{
			Target* colour = MakeTarget(GSTextureCache::ColorTarget, 0x0, 10, GSPsm::C_32, {640, 448});
			// 640 x 448 at 32 bits is 10 x 14 pages, or 140 x 32 = 0x1180 blocks, so this target
			// starts where the first ends. Its scale of 2 gives the byte counters an upscaled
			// texture to follow.
			MakeTarget(GSTextureCache::ColorTarget, 0x1180, 10, GSPsm::C_32, {640, 448}, 2.0f);
			MakeTarget(GSTextureCache::DepthTarget, 0x2300, 10, GSPsm::Z_24, {640, 448});
			cache->RememberTargetHeight(0x0, 10, GSPsm::C_32, 640, 448, false);

			Source* plain = MakeSource(MakeBufferTEX0(0x3000, 4, GSPsm::C_32, 8, 8));
			MakeSource(MakeBufferTEX0(0x0, 10, GSPsm::C_32, 8, 8), {}, colour);

			const uint32_t clut[256] = {0x80FFFFFF, 0x00000000, 0x40102030};
			auto shared = std::make_shared<GSTextureCache::Palette>(clut, uint16_t{256});
			EXPECT_NE(shared->Texture(), nullptr);
			// This palette has two holders, the source and the store, while the small one below is
			// in the store alone.
			plain->shared_palette = shared;
			inspector->AddPalette(shared);
			auto small = std::make_shared<GSTextureCache::Palette>(clut, uint16_t{16});
			EXPECT_NE(small->Texture(), nullptr);
			inspector->AddPalette(small);

			GSTexture* hashed = device.FetchPooledTexture(0, 64, 64, 1, GSTextureFormat::RGBA8, false, true);
			GSTextureCache::HashCacheItem& item = inspector->AddHashItem({1, 0, 0, 0, 0, 0}, hashed, false);
			// Not 0 although the item gets a user, so that a purge of that user can be seen to
			// restart the count.
			item.orphan_vsyncs = 9;
			auto* user = new Source(MakeBufferTEX0(0x3800, 1, GSPsm::C_32, 6, 6), {});
			user->host_texture = hashed;
			user->hash_entry = &item;
			// The link to the item is made by hand, so the user is counted by hand too; removing
			// the source takes it off again.
			item.user_count++;
			user->ComputePageSpan(host.memory, 0);
			EXPECT_TRUE(inspector->RegisterSource(user));
			GSTexture* replaced = device.FetchPooledTexture(0, 32, 32, 1, GSTextureFormat::RGBA8, false, true);
			GSTextureCache::HashCacheItem& replacement = inspector->AddHashItem({2, 0, 0, 0, 0, 0}, replaced, true);

			// Put in its own slot and not registered, so the source count stays at three. The
			// texture belongs to the colour target; the source is marked as borrowing it.
			auto* drawOnly = new Source(MakeBufferTEX0(0x0, 10, GSPsm::C_32, 8, 8), {});
			drawOnly->host_texture = colour->host_texture;
			drawOnly->borrowed_texture = 1;
			inspector->DrawOnlySource() = drawOnly;

			inspector->TemporaryTexture() = device.FetchRenderTarget(64, 64, GSTextureFormat::RGBA8, false, true);
			cache->OffsetQueries().Insert({0, 0x40, 1, {0, 0, 8, 8}, 0, 0, 10, {0, 0, 640, 448}}, {1, {64, 0, 0, 0}});
			return {&item, &replacement};
		}

		// Every texture outside the pool is one the cache holds: nothing leaked, nothing lost.
		testing::AssertionResult HoldsEveryLiveTexture() const
		{
			// Compares counts, not the textures themselves: more live than held means a leak,
			// fewer means the cache holds one that is gone. Released textures may wait in the
			// pool, so pooled ones are left out.
			const size_t held = inspector->LiveTextures().size();
			const size_t live = device.LiveTexturesOutsidePool();
			if (held == live)
				return testing::AssertionSuccess();
			return testing::AssertionFailure() << live << " textures live outside the pool, the cache holds " << held;
		}
	};
} // namespace

TEST_F(GSTextureCacheLife, ANewCacheIsEmptyAndActive)
{
	EXPECT_EQ(GSActiveTextureCache, cache.get());
	EXPECT_TRUE(inspector->Targets(GSTextureCache::ColorTarget).empty());
	EXPECT_TRUE(inspector->Targets(GSTextureCache::DepthTarget).empty());
	EXPECT_EQ(inspector->RememberedSizes().Size(), 0u);
	EXPECT_EQ(inspector->SourceCount(), 0u);
	EXPECT_EQ(inspector->PaletteCount(), 0u);
	EXPECT_EQ(inspector->HashCacheSize(), 0u);
	EXPECT_EQ(inspector->MoveRedirect(), (std::array<int32_t, 4>{-1, -1, -1, -1}));
	EXPECT_EQ(cache->OffsetQueries().Size(), 0u);
	EXPECT_EQ(inspector->TemporaryTexture(), nullptr);
	EXPECT_EQ(inspector->DrawOnlySource(), nullptr);
	EXPECT_EQ(inspector->DownloadTextures(), (std::array<const GSDownloadTexture*, 3>{nullptr, nullptr, nullptr}));
	EXPECT_EQ(cache->TexelScratchSize(), 0x900000u);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(cache->TexelScratch()) % 32, 0u);
	EXPECT_EQ(cache->SourceBytes() + cache->TargetBytes() + cache->HashCacheBytes() + cache->ReplacementBytes(), 0u);
	EXPECT_EQ(device.LiveTextureCount(), 0u);
}

TEST_F(GSTextureCacheLife, AScratchBufferThatCannotBeHadFailsTheConstruction)
{
	LogCapture log;
	Error error;
	// 2^62 bytes are more than can be allocated. The failure must come back as a null pointer with
	// an error, and the attempt must not replace the active cache.
	const std::unique_ptr<GSTextureCache> failed = GSTextureCache::Create(host, &error, size_t{1} << 62);
	EXPECT_EQ(failed, nullptr);
	EXPECT_TRUE(error.IsValid());
	EXPECT_NE(error.GetDescription().find("Failed to allocate unswizzle buffer"), std::string::npos) << error.GetDescription();
	EXPECT_TRUE(log.contains("Failed to allocate unswizzle buffer"));
	EXPECT_EQ(GSActiveTextureCache, cache.get()) << "the working cache stays the active one";
}

TEST_F(GSTextureCacheLife, EveryPurgeLeavesWhatItShould)
{
	for (uint32_t flags = 0; flags < 8; flags++)
	{
		const bool sources = flags & 1;
		const bool targets = flags & 2;
		const bool hash = flags & 4;
		SCOPED_TRACE("sources " + std::to_string(sources) + ", targets " + std::to_string(targets) + ", hash cache " +
					 std::to_string(hash));
		// A fresh cache for each of the eight combinations, as what one purge keeps would spoil
		// the next round's counts.
		RecreateCache();
		const Contents contents = Populate();
		ASSERT_TRUE(CountersExact());
		ASSERT_TRUE(HoldsEveryLiveTexture());

		cache->Purge(sources, targets, hash);
		EXPECT_TRUE(CountersExact());
		EXPECT_TRUE(HoldsEveryLiveTexture());
		// The temporary texture goes even with all three flags off.
		EXPECT_EQ(inspector->TemporaryTexture(), nullptr);

		// Sources go with any part: with targets they may sample, with the hash cache whose
		// textures they may use.
		const bool sourcesGone = sources || targets || hash;
		// The plain source, the one made from a target and the hash-cache user make three; the
		// draw-only source is checked by itself. With no flag set, they stay.
		EXPECT_EQ(inspector->SourceCount(), sourcesGone ? 0u : 3u);
		EXPECT_EQ(inspector->DrawOnlySource() == nullptr, sourcesGone);
		EXPECT_EQ(inspector->PaletteCount(), sourcesGone ? 0u : 2u);
		for (uint32_t page = 0; page < GSTextureCache::PageCount && sourcesGone; page++)
			ASSERT_TRUE(inspector->SourcesOnPage(page).empty()) << page;
		if (sourcesGone)
		{
			EXPECT_EQ(cache->SourceBytes(), 0u);
		}

		EXPECT_EQ(inspector->Targets(GSTextureCache::ColorTarget).size(), targets ? 0u : 2u);
		EXPECT_EQ(inspector->Targets(GSTextureCache::DepthTarget).size(), targets ? 0u : 1u);
		EXPECT_EQ(inspector->RememberedSizes().Size(), targets ? 0u : 1u);
		EXPECT_EQ(cache->OffsetQueries().Size(), targets ? 0u : 1u);
		if (targets)
		{
			EXPECT_EQ(cache->TargetBytes(), 0u);
		}

		EXPECT_EQ(inspector->HashCacheSize(), hash ? 0u : 2u);
		if (hash)
		{
			EXPECT_EQ(cache->HashCacheBytes() + cache->ReplacementBytes(), 0u);
		}
		else if (sourcesGone)
		{
			// The item lost its last user: its orphan age starts again.
			EXPECT_EQ(contents.usedItem->user_count, 0u);
			EXPECT_EQ(contents.usedItem->orphan_vsyncs, 0);
			EXPECT_EQ(contents.replacement->user_count, 0u);
		}
	}
}

TEST_F(GSTextureCacheLife, TeardownGivesEveryTextureBack)
{
	Populate();
	// A read-back leaves its staging texture in the cache too.
	Target* target = inspector->Targets(GSTextureCache::ColorTarget).back();
	// Targets are listed newest first, so back() is the first colour target made. A drawn area
	// gives the read-back something to copy, and so a staging texture to make.
	target->drawn_area = {0, 0, 64, 32};
	cache->ReadbackAllTargets();
	ASSERT_NE(inspector->DownloadTextures()[0], nullptr);
	const size_t downloadsBefore = device.CountCalls("DestroyDownloadTexture");

	// The inspector looks into the cache, so it goes first.
	inspector.reset();
	cache.reset();
	EXPECT_EQ(GSActiveTextureCache, nullptr);
	EXPECT_EQ(device.LiveTexturesOutsidePool(), 0u);
	// The read-back left one staging texture, so teardown adds exactly one call to the count taken
	// before it.
	EXPECT_EQ(device.CountCalls("DestroyDownloadTexture"), downloadsBefore + 1);

	// A new cache starts from nothing again.
	RecreateCache();
	EXPECT_EQ(GSActiveTextureCache, cache.get());
	EXPECT_TRUE(CountersExact());
}
