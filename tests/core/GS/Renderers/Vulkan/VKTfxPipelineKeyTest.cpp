// The hardware-draw pipeline key: its layout, equality over all 32 bytes, and its hash against an
// implementation written from the definition (seven FNV-1a runs folded by hash-combine).

#include "core/GS/Renderers/Vulkan/VKTfxPipelineKey.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <unordered_set>
#include <vector>

namespace
{
	// The hash as defined, over the fields' bytes taken from a plain byte image of the key.
	uint64_t ReferenceHash(const std::vector<uint8_t>& bytes)
	{
		const auto fnv = [&](size_t offset, size_t size) {
			uint64_t h = 0xCBF29CE484222325ull;
			for (size_t i = 0; i < size; i++)
			{
				h ^= bytes[offset + i];
				h *= 0x100000001B3ull;
			}
			return h;
		};
		const auto combine = [](uint64_t s, uint64_t v) { return s ^ (v + 0x9E3779B9ull + (s << 6) + (s >> 2)); };
		// Offsets: ps low 0, ps high 8, attachment word 16, blend 20, vs 24, dss 25, colour mask 26.
		uint64_t s = 0;
		s = combine(s, fnv(24, 1));
		s = combine(s, fnv(8, 8));
		s = combine(s, fnv(0, 8));
		s = combine(s, fnv(25, 1));
		s = combine(s, fnv(26, 1));
		s = combine(s, fnv(20, 4));
		s = combine(s, fnv(16, 4));
		return s;
	}

	std::vector<uint8_t> BytesOf(const TfxPipelineKey& key)
	{
		std::vector<uint8_t> bytes(sizeof(key));
		std::memcpy(bytes.data(), &key, sizeof(key));
		return bytes;
	}
} // namespace

TEST(TfxPipelineKey, TheAllZeroKeyHashesToItsWorkedValue)
{
	EXPECT_EQ(TfxPipelineKeyHash()(TfxPipelineKey{}), 0x395A09FADFFD9521ull);
	EXPECT_EQ(ReferenceHash(std::vector<uint8_t>(32, 0)), 0x395A09FADFFD9521ull);
}

TEST(TfxPipelineKey, TheHashOfRandomKeysMatchesTheDefinitionAndSeparatesThem)
{
	std::mt19937_64 random(65);
	std::unordered_set<uint64_t> seen;
	for (int i = 0; i < 2000; i++)
	{
		TfxPipelineKey key;
		GSPixelShaderKey ps;
		for (uint32_t& word : ps.words)
			word = static_cast<uint32_t>(random());
		key.SetPixelSelector(ps);
		key.attachments = static_cast<uint32_t>(random()) & 0x7F;
		key.blend = static_cast<uint32_t>(random()) & 0x00FFFFFFu;
		key.vs = static_cast<uint8_t>(random() & 0x7F);
		key.dss = static_cast<uint8_t>(random() & 0x1F);
		key.colormask = static_cast<uint8_t>(random() & 0xF);
		const std::vector<uint8_t> bytes = BytesOf(key);
		ASSERT_EQ(TfxPipelineKeyHash()(key), ReferenceHash(bytes)) << i;
		// Field placement: the selector words sit low word first, the small fields after.
		uint32_t word0;
		std::memcpy(&word0, bytes.data(), 4);
		EXPECT_EQ(word0, ps.words[0]);
		EXPECT_EQ(bytes[24], key.vs);
		EXPECT_EQ(bytes[26], key.colormask);
		for (size_t pad = 27; pad < 32; pad++)
			ASSERT_EQ(bytes[pad], 0) << "padding byte " << pad;
		seen.insert(TfxPipelineKeyHash()(key));
		EXPECT_EQ(key.PixelSelector(), ps);
	}
	EXPECT_GT(seen.size(), 1990u);
}

TEST(TfxPipelineKey, KeysAreEqualExactlyWhenEveryFieldIs)
{
	TfxPipelineKey a;
	a.vs = 3;
	a.blend = 0x00E41F01u;
	TfxPipelineKey b = a;
	EXPECT_EQ(a, b);
	EXPECT_EQ(TfxPipelineKeyHash()(a), TfxPipelineKeyHash()(b));
	for (size_t byte = 0; byte < 27; byte++)
	{
		TfxPipelineKey c = a;
		reinterpret_cast<uint8_t*>(&c)[byte] ^= 0x10;
		EXPECT_FALSE(c == a) << byte;
		EXPECT_NE(TfxPipelineKeyHash()(c), TfxPipelineKeyHash()(a)) << byte;
	}
}
