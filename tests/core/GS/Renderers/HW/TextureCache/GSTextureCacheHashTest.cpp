// Hash-cache keys, bit for bit: replacement file names are made from them.

#include "GSTextureCacheFixture.h"

#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <gtest/gtest.h>

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <vector>

using namespace kvex::test;

namespace
{
	// Expected hashes and texels are rebuilt in the tests from host.memory through the GSPsmInfo
	// readers, so each comparison checks the cache against GS memory and not against its own
	// output.
	class GSTextureCacheHash : public GSTextureCacheTest
	{
	protected:
		using Key = GSTextureCache::HashCacheKey;
	};
} // namespace

TEST_F(GSTextureCacheHash, ADirectTextureHashesItsRawBlocksRowByRow)
{
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x100, 1, GSPsm::C_32, 6, 5); // 64 x 32
	FillBufferPattern(host.memory, {0x100, 1, GSPsm::C_32}, {0, 0, 64, 32}, 31);
	const GSPsmInfo& info = GSPsmInfoFor(GSPsm::C_32);
	std::vector<uint8_t> blocks;
	// The hash depends on byte order, so blocks are gathered by their place in the image, left to
	// right and then down, and not by address. With 8 x 8 blocks that is 4 rows of 8, or 8192
	// bytes.
	for (int32_t y = 0; y < 32; y += info.blockSize.height)
		for (int32_t x = 0; x < 64; x += info.blockSize.width)
		{
			// BlockAt gives a block number; a block is 256 bytes, hence the scaling to a byte
			// offset.
			const uint8_t* at = host.memory.vm8() + info.BlockAt(x, y, 0x100, 1) * 256u;
			blocks.insert(blocks.end(), at, at + 256);
		}

	GIFRegTEXA TEXA{};
	// Nonzero on purpose: a zero texa_bits below then shows that the key drops the register, not
	// that the input was zero.
	TEXA.TA0 = 0x12;
	const Key key = Key::Compute(*cache, TEX0, TEXA, nullptr, {});
	EXPECT_EQ(key.texel_hash, XXH3_64bits(blocks.data(), blocks.size()));
	EXPECT_EQ(key.clut_hash, 0u);
	// These 14 bits are PSM, TW and TH. The base address and buffer width sit below bit 20 and
	// stay out of this field.
	EXPECT_EQ(key.format_bits, (TEX0.U64 >> 20) & 0x3FFF);
	EXPECT_EQ(key.texa_bits, 0u) << "C_32 does not read TEXA";
	EXPECT_EQ(key.extent_x, 0);

	// One texel changes the key; the same memory again gives it back.
	const uint32_t old = info.readPixelXY(host.memory, 5, 5, 0x100, 1);
	info.writePixelXY(host.memory, 5, 5, old ^ 1, 0x100, 1);
	EXPECT_NE(Key::Compute(*cache, TEX0, TEXA, nullptr, {}), key);
	info.writePixelXY(host.memory, 5, 5, old, 0x100, 1);
	EXPECT_EQ(Key::Compute(*cache, TEX0, TEXA, nullptr, {}), key);
}

TEST_F(GSTextureCacheHash, AnIndexedTextureHashesItsIndicesAndItsClut)
{
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x200, 2, GSPsm::P_8, 7, 6); // 128 x 64
	FillBufferPattern(host.memory, {0x200, 2, GSPsm::P_8}, {0, 0, 128, 64}, 32);
	const GSPsmInfo& info = GSPsmInfoFor(GSPsm::P_8);
	std::vector<uint8_t> indices;
	// Indices are hashed one byte per texel in linear row order, unlike the raw blocks of a direct
	// texture: 128 x 64 gives 8192 bytes.
	for (int32_t y = 0; y < 64; y++)
		for (int32_t x = 0; x < 128; x++)
			indices.push_back(static_cast<uint8_t>(info.readPixelXY(host.memory, x, y, 0x200, 2)));
	std::array<uint32_t, 256> clut{};
	for (uint32_t i = 0; i < 256; i++)
		clut[i] = PatternValue(33, static_cast<int32_t>(i), 0);

	const Key key = Key::Compute(*cache, TEX0, {}, clut.data(), {});
	EXPECT_EQ(key.texel_hash, XXH3_64bits(indices.data(), indices.size()));
	EXPECT_EQ(key.clut_hash, XXH3_64bits(clut.data(), sizeof(clut)));
	EXPECT_EQ(key.WithoutClutHash().clut_hash, 0u);
	EXPECT_EQ(key.WithoutClutHash().texel_hash, key.texel_hash);

	// A scratch buffer of a few rows reads in bands and must give the same key.
	RecreateCache(4096);
	// The key on the right was computed before the cache was recreated, so equality also shows
	// that the hash carries no state from the cache object.
	EXPECT_EQ(Key::Compute(*cache, TEX0, {}, clut.data(), {}), key);
}

TEST_F(GSTextureCacheHash, ARegionHashesItsTexelsAndNamesItsExtents)
{
	// A region across a 32-bit texture: the texel form of its rows, not whole blocks.
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 1, GSPsm::C_32, 6, 6);
	FillBufferPattern(host.memory, {0x0, 1, GSPsm::C_32}, {0, 0, 64, 64}, 34);
	GSTextureCache::SourceRegion region;
	// Ends are exclusive, and neither start lies on an 8 x 8 block edge. X 4 to 20 and Y 2 to 9
	// give 16 x 7 = 112 texels, or 448 bytes to hash.
	region.SetX(4, 20);
	region.SetY(2, 9);
	std::vector<uint32_t> texels;
	for (int32_t y = 2; y < 9; y++)
		for (int32_t x = 4; x < 20; x++)
			texels.push_back(GSPsmInfoFor(GSPsm::C_32).readPixelXY(host.memory, x, y, 0x0, 1));
	const Key key = Key::Compute(*cache, TEX0, {}, nullptr, region);
	EXPECT_EQ(key.texel_hash, XXH3_64bits(texels.data(), texels.size() * 4));
	// The extents are sizes, 20 - 4 and 9 - 2, and not positions.
	EXPECT_EQ(key.extent_x, 16);
	EXPECT_EQ(key.extent_y, 7);

	// A format that expands through TEXA keeps its three fields in the key.
	GIFRegTEXA TEXA{};
	// With every bit set, the result shows the mask itself: TA0 in bits 0-7, AEM in bit 15 and TA1
	// in bits 32-39 survive, and the unused bits between them are cleared.
	TEXA.U64 = ~uint64_t{0};
	EXPECT_EQ(Key::Compute(*cache, MakeBufferTEX0(0x0, 1, GSPsm::C_16, 6, 6), TEXA, nullptr, {}).texa_bits, 0xFF000080FFull);
	EXPECT_EQ(Key::Compute(*cache, MakeBufferTEX0(0x0, 1, GSPsm::C_24, 6, 6), TEXA, nullptr, {}).texa_bits, 0xFF000080FFull);
	EXPECT_EQ(Key::Compute(*cache, MakeBufferTEX0(0x0, 1, GSPsm::P_8, 6, 6), TEXA, nullptr, {}).texa_bits, 0u);
}

TEST_F(GSTextureCacheHash, EqualContentsShareOneUploadedItem)
{
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 1, GSPsm::C_32, 6, 6);
	FillBufferPattern(host.memory, {0x0, 1, GSPsm::C_32}, {0, 0, 64, 64}, 35);
	// Direct formats are cached at level 2 but not at level 1, so the lookups below depend on this
	// setting.
	host.options.texture_preloading = 2;
	// Taken as a baseline, so that textures made earlier don't count against the one expected
	// here.
	const size_t made = device.CountCalls("MakeSurface");
	bool gpuPalette = false;
	GSTextureCache::HashCacheItem* first = cache->FindOrCreateHashCacheEntry(TEX0, {}, gpuPalette, nullptr, {});
	ASSERT_NE(first, nullptr);
	GSTextureCache::HashCacheItem* second = cache->FindOrCreateHashCacheEntry(TEX0, {}, gpuPalette, nullptr, {});
	EXPECT_EQ(second, first);
	// Each lookup adds a user, the creating one included, so two calls leave 2.
	EXPECT_EQ(first->user_count, 2u);
	EXPECT_EQ(device.CountCalls("MakeSurface"), made + 1) << "one texture";
	EXPECT_EQ(inspector->HashCacheSize(), 1u);

	// The texels are GS memory's, and the alpha range is what they hold.
	const GSPsmInfo& info = GSPsmInfoFor(GSPsm::C_32);
	// Starting at the opposite ends of the range makes the first texel replace both values.
	uint32_t low = 255, high = 0;
	for (int32_t y = 0; y < 64; y++)
		for (int32_t x = 0; x < 64; x++)
		{
			const uint32_t texel = info.readTexelXY(host.memory, x, y, TEX0, {});
			ASSERT_EQ(TexelWordAt(first->texture, x, y), texel) << x << "," << y;
			low = std::min(low, texel >> 24);
			high = std::max(high, texel >> 24);
		}
	EXPECT_EQ(first->alpha_known, 1);
	EXPECT_EQ(first->texel_alpha_low, low);
	EXPECT_EQ(first->texel_alpha_high, high);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheHash, WhatIsCachedFollowsThePreloadingOptionAndTheFormat)
{
	struct Row
	{
		const char* what;
		uint8_t preloading;
		GIFRegTEX0 TEX0;
		bool cached;
	};
	const Row rows[] = {
		{"direct, full preloading", 2, MakeBufferTEX0(0x0, 4, GSPsm::C_32, 8, 8), true},
		{"direct, partial preloading", 1, MakeBufferTEX0(0x0, 4, GSPsm::C_32, 8, 8), false},
		{"direct, 2048 wide", 2, MakeBufferTEX0(0x0, 4, GSPsm::C_32, 11, 4), false},
		{"high-byte indices, partial preloading", 1, MakeBufferTEX0(0x0, 4, GSPsm::P_8H, 8, 8), true},
		{"high-byte indices, no preloading", 0, MakeBufferTEX0(0x0, 4, GSPsm::P_8H, 8, 8), false},
		{"high-byte indices, 1024 x 512", 1, MakeBufferTEX0(0x0, 16, GSPsm::P_8H, 10, 9), false},
	};
	std::array<uint32_t, 256> clut{};
	for (const Row& r : rows)
	{
		SCOPED_TRACE(r.what);
		host.options.texture_preloading = r.preloading;
		bool gpuPalette = false;
		// Only indexed formats get a palette; direct ones are looked up with null.
		const uint32_t* palette = GSPsmInfoFor(static_cast<uint32_t>(r.TEX0.PSM)).paletteSize ? clut.data() : nullptr;
		EXPECT_EQ(cache->FindOrCreateHashCacheEntry(r.TEX0, {}, gpuPalette, palette, {}) != nullptr, r.cached);
		// The first two rows share the same TEX0 and memory, so an item left behind could answer
		// the next row's lookup and hide the effect of the option.
		cache->Purge(true, true, true);
	}
}

TEST_F(GSTextureCacheHash, AGpuPaletteItemHoldsIndicesUnderAKeyWithoutItsClut)
{
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x200, 2, GSPsm::P_8, 7, 6);
	FillBufferPattern(host.memory, {0x200, 2, GSPsm::P_8}, {0, 0, 128, 64}, 36);
	std::array<uint32_t, 256> clut{};
	clut[3] = 0x12345678u;
	bool gpuPalette = true;
	GSTextureCache::HashCacheItem* item = cache->FindOrCreateHashCacheEntry(TEX0, {}, gpuPalette, clut.data(), {});
	ASSERT_NE(item, nullptr);
	EXPECT_TRUE(gpuPalette);
	EXPECT_EQ(item->texture->Format(), GSTextureFormat::A8);
	// Alpha comes from the CLUT, which the item does not hold, so no range can be stated for it.
	EXPECT_EQ(item->alpha_known, 0);
	const GSTextureCache::HashCacheKey& key = cache->HashCache().begin()->first;
	EXPECT_EQ(key.clut_hash, 0u);
	EXPECT_EQ(key, GSTextureCache::HashCacheKey::Compute(*cache, TEX0, {}, nullptr, {}));
	const GSPsmInfo& info = GSPsmInfoFor(GSPsm::P_8);
	EXPECT_EQ(TexelWordAt(item->texture, 17, 9) & 0xFFu, info.readPixelXY(host.memory, 17, 9, 0x200, 2)) << "the index in the one channel";

	// Another CLUT over the same indices shares the item.
	clut[3] = 0;
	// Entry 3 went from 0x12345678 to 0, which would change a CLUT hash; finding the same item
	// shows the CLUT takes no part in the lookup.
	EXPECT_EQ(cache->FindOrCreateHashCacheEntry(TEX0, {}, gpuPalette, clut.data(), {}), item);
	EXPECT_EQ(item->user_count, 2u);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheHash, AReplacementTakesTheItemsPlaceAndItsSourcesFollow)
{
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 1, GSPsm::C_32, 6, 6);
	bool gpuPalette = false;
	GSTextureCache::HashCacheItem* item = cache->FindOrCreateHashCacheEntry(TEX0, {}, gpuPalette, nullptr, {});
	ASSERT_NE(item, nullptr);
	Source* s = MakeSource(TEX0);
	ASSERT_NE(s, nullptr);
	s->SetTexture(item->texture, 1.0f, {64, 64}, item, false);
	item->user_count--; // the lookup's reference went to the source
	GSTexture* replacement = device.AllocateTexture(128, 128, 1, GSTextureFormat::RGBA8, false);
	// A copy, since it is altered further down to make a second key.
	const GSTextureCache::HashCacheKey key = cache->HashCache().begin()->first;
	cache->AddReplacementToHashCache(key, replacement, {0x10, 0x80});
	// The existing item is updated in place, so pointers to it stay valid and only its texture
	// changes.
	EXPECT_EQ(item->texture, replacement);
	EXPECT_EQ(item->from_replacement_file, 1);
	EXPECT_EQ(item->texel_alpha_high, 0x80);
	EXPECT_EQ(s->host_texture, replacement);
	// The two byte totals are separate: the sole item leaves the hash cache's total, which falls
	// to 0, and its new texture is counted under replacements.
	EXPECT_EQ(cache->HashCacheBytes(), 0u);
	EXPECT_EQ(cache->ReplacementBytes(), GSDevice::PoolMemoryOf(replacement));

	// A key not cached yet becomes an item of its own.
	GSTextureCache::HashCacheKey other = key;
	// One flipped bit is enough to make the keys unequal, so the next call inserts and does not
	// replace.
	other.texel_hash ^= 1;
	cache->AddReplacementToHashCache(other, device.AllocateTexture(8, 8, 1, GSTextureFormat::RGBA8, false), {0, 255});
	EXPECT_EQ(inspector->HashCacheSize(), 2u);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheHash, AReplacementNobodyUsesAgesOutLikeAnyUnusedItem)
{
	GSTextureCache::HashCacheKey key{};
	key.texel_hash = 0x1234;
	GSTexture* replacement = device.AllocateTexture(32, 32, 1, GSTextureFormat::RGBA8, false);
	cache->AddReplacementToHashCache(key, replacement, {0, 255});
	ASSERT_EQ(inspector->HashCacheSize(), 1u);
	// Unlike a lookup, adding a replacement takes no reference, so the item starts ageing at once.
	EXPECT_EQ(cache->HashCache().begin()->second.user_count, 0u);
	// Each TrimHashCache call stands for one vsync. The item survives an age of 30 and goes when
	// it passes that.
	for (int vsync = 1; vsync <= 30; vsync++)
		cache->TrimHashCache();
	EXPECT_EQ(inspector->HashCacheSize(), 1u) << "30 vsyncs without users";
	cache->TrimHashCache();
	EXPECT_EQ(inspector->HashCacheSize(), 0u) << "removed on the 31st";
	EXPECT_EQ(cache->ReplacementBytes(), 0u);
	EXPECT_TRUE(CountersExact());
}
