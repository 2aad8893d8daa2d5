// Hash-cache keys, bit for bit: replacement file names are made from them.

#include "GSTextureCacheFixture.h"

#include "core/GS/GSPsmTable.h"

#include <gtest/gtest.h>

#include <xxhash.h>

#include <array>
#include <vector>

using namespace kvex::test;

namespace
{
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
	for (int32_t y = 0; y < 32; y += info.blockSize.height)
		for (int32_t x = 0; x < 64; x += info.blockSize.width)
		{
			const uint8_t* at = host.memory.vm8() + info.BlockAt(x, y, 0x100, 1) * 256u;
			blocks.insert(blocks.end(), at, at + 256);
		}

	GIFRegTEXA TEXA{};
	TEXA.TA0 = 0x12;
	const Key key = Key::Compute(*cache, TEX0, TEXA, nullptr, {});
	EXPECT_EQ(key.texel_hash, XXH3_64bits(blocks.data(), blocks.size()));
	EXPECT_EQ(key.clut_hash, 0u);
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
	EXPECT_EQ(Key::Compute(*cache, TEX0, {}, clut.data(), {}), key);
}

TEST_F(GSTextureCacheHash, ARegionHashesItsTexelsAndNamesItsExtents)
{
	// A region across a 32-bit texture: the texel form of its rows, not whole blocks.
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 1, GSPsm::C_32, 6, 6);
	FillBufferPattern(host.memory, {0x0, 1, GSPsm::C_32}, {0, 0, 64, 64}, 34);
	GSTextureCache::SourceRegion region;
	region.SetX(4, 20);
	region.SetY(2, 9);
	std::vector<uint32_t> texels;
	for (int32_t y = 2; y < 9; y++)
		for (int32_t x = 4; x < 20; x++)
			texels.push_back(GSPsmInfoFor(GSPsm::C_32).readPixelXY(host.memory, x, y, 0x0, 1));
	const Key key = Key::Compute(*cache, TEX0, {}, nullptr, region);
	EXPECT_EQ(key.texel_hash, XXH3_64bits(texels.data(), texels.size() * 4));
	EXPECT_EQ(key.extent_x, 16);
	EXPECT_EQ(key.extent_y, 7);

	// A format that expands through TEXA keeps its three fields in the key.
	GIFRegTEXA TEXA{};
	TEXA.U64 = ~uint64_t{0};
	EXPECT_EQ(Key::Compute(*cache, MakeBufferTEX0(0x0, 1, GSPsm::C_16, 6, 6), TEXA, nullptr, {}).texa_bits, 0xFF000080FFull);
	EXPECT_EQ(Key::Compute(*cache, MakeBufferTEX0(0x0, 1, GSPsm::C_24, 6, 6), TEXA, nullptr, {}).texa_bits, 0xFF000080FFull);
	EXPECT_EQ(Key::Compute(*cache, MakeBufferTEX0(0x0, 1, GSPsm::P_8, 6, 6), TEXA, nullptr, {}).texa_bits, 0u);
}
