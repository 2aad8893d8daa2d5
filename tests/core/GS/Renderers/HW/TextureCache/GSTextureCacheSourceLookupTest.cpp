// The source a draw samples: built from GS memory written by real GIF uploads (only the blocks
// read, expanded through TEXA or the CLUT, or as indices with a palette texture), found again
// unchanged, shared through the hash cache, or made from targets (sampled directly, at an offset
// inside them, or converted on the GPU), and for depth formats from depth targets.

#include "GSTextureCacheUploads.h"
#include "LogCapture.h"

#include "core/GS/Memory/GSClut.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/Null/GSTextureNull.h"

#include <xxhash.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace kvex::test;

namespace
{
	constexpr uint32_t ClutBase = 0x3000;
	constexpr uint32_t FarFrame = 0x1F0; // a frame page no test texture touches

	GIFRegCLAMP Clamp()
	{
		GIFRegCLAMP c{};
		c.WMS = 1;
		c.WMT = 1;
		return c;
	}

	GIFRegCLAMP RegionClamp(uint32_t minU, uint32_t maxU, uint32_t minV, uint32_t maxV)
	{
		GIFRegCLAMP c{};
		c.WMS = 2;
		c.WMT = 2;
		c.MINU = minU;
		c.MAXU = maxU;
		c.MINV = minV;
		c.MAXV = maxV;
		return c;
	}

	GIFRegTEXA Texa(uint32_t ta0, uint32_t ta1, bool aem)
	{
		GIFRegTEXA t{};
		t.TA0 = ta0;
		t.TA1 = ta1;
		t.AEM = aem ? 1 : 0;
		return t;
	}

	uint32_t Pattern32(int32_t x, int32_t y)
	{
		return (static_cast<uint32_t>(x) * 0x01030507u + static_cast<uint32_t>(y) * 0x0B0D1113u) ^ 0x5A000000u;
	}

	uint32_t Pattern16(int32_t x, int32_t y)
	{
		// Both values of the alpha bit occur.
		return static_cast<uint32_t>((x * 37 + y * 101) & 0xFFFF) ^ ((x & 1) << 15);
	}

	uint32_t Indices(int32_t x, int32_t y)
	{
		return static_cast<uint32_t>(x * 7 + y * 13) & 0xFF;
	}

	// A texel of a level of an RGBA8 null-device texture as a word, red in the low byte.
	uint32_t LevelWordAt(const GSTextureNull& texture, int32_t level, int32_t x, int32_t y)
	{
		const GSTextureNull::Texel t = texture.ReadTexel(level, x, y);
		uint32_t word = 0;
		for (size_t c = 0; c < 4; c++)
			word |= static_cast<uint32_t>(t[c] * 255.0f + 0.5f) << (8 * c);
		return word;
	}

	class GSTextureCacheSourceLookup : public GSTextureCacheUploadTest
	{
	protected:
		void SetUp() override
		{
			GSTextureCacheUploadTest::SetUp();
			host.options.texture_preloading = 0;
			host.frame.FBP = FarFrame;
			host.zbuf.ZBP = FarFrame + 1;
		}

		Source* Lookup(const GIFRegTEX0& TEX0, const GSRect& rect, const GIFRegTEXA& TEXA = {},
			const GIFRegCLAMP& CLAMP = Clamp(), bool possibleShuffle = false)
		{
			return cache->FindOrCreateSource(true, TEX0, TEXA, CLAMP, rect, nullptr, possibleShuffle, false, host.frame,
				true, true);
		}

		// Loads 256 (or 16) colours of the seed into the CLUT, as a TEX0 with CLD 1 does, and
		// expands them.
		void LoadClut(uint32_t psm, uint32_t seed)
		{
			FillBufferPattern(host.memory, {ClutBase, 1, GSPsm::C_32}, {0, 0, 16, 16}, seed);
			GIFRegTEX0 TEX0 = MakeBufferTEX0(0, 1, psm);
			TEX0.CBP = ClutBase;
			TEX0.CPSM = GSPsm::C_32;
			TEX0.CLD = 1;
			host.memory.Clut().Write(TEX0, GIFRegTEXCLUT{});
			host.memory.Clut().ExpandPalette32(TEX0, {});
		}

		// Whether the texture holds what the GS core reads over rect: expanded texels, or for an
		// index texture the index.
		testing::AssertionResult ShowsTexels(const Source& s, const GSRect& rect, bool indices = false)
		{
			const GSPsmInfo& info = GSPsmInfoFor(s.Psm());
			const GSOffset layout(s.Tbp0(), s.Tbw(), s.Psm());
			for (int32_t y = rect.top; y < rect.bottom; y++)
			{
				for (int32_t x = rect.left; x < rect.right; x++)
				{
					uint32_t texel = TexelWordAt(s.host_texture, x, y);
					uint32_t expected = info.readTexelXY(host.memory, x, y, s.tex0_value, s.texa_value);
					if (indices)
					{
						texel &= 0xFF; // A8 holds the index in its one channel
						expected = info.readPixelXY(host.memory, x, y, s.Tbp0(), s.Tbw()) & 0xFF;
						if (s.Psm() == GSPsm::P_8H)
							expected = info.readPixelXY(host.memory, x, y, s.Tbp0(), s.Tbw()) >> 24;
					}
					if (texel != expected)
						return testing::AssertionFailure() << "texel " << x << "," << y << ": " << std::hex << texel
														   << " against memory " << expected;
				}
			}
			return testing::AssertionSuccess();
		}

		size_t Uploads() const { return device.CountCalls("Upload") + device.CountCalls("Map"); }

		uint32_t UploadedBlockCount(const Source& s) const
		{
			uint32_t n = 0;
			if (s.uploaded_blocks)
				for (const uint32_t word : *s.uploaded_blocks)
					n += static_cast<uint32_t>(__builtin_popcount(word));
			return n;
		}

		// A colour target whose texture holds what GS memory holds over its size.
		Target* TargetFromMemory(uint32_t bp, uint32_t bw, uint32_t psm, GSSize size, float scale = 1.0f)
		{
			Target* t = MakeTarget(GSTextureCache::ColorTarget, bp, bw, psm, size, scale);
			if (!t)
				return nullptr;
			t->AddDirtyArea({0, 0, size.width, size.height}, psm, bw, 15, false);
			t->RefreshFromMemory(true);
			t->last_draw_number = 1;
			return t;
		}
	};
} // namespace

TEST_F(GSTextureCacheSourceLookup, ATextureFromMemoryUploadsOnlyTheBlocksReadAndOnlyOnce)
{
	Upload(0x0, 2, GSPsm::C_32, 0, 0, 128, 128, Pattern32);
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 2, GSPsm::C_32, 7, 7);

	device.ClearCalls();
	Source* s = Lookup(TEX0, {32, 32, 48, 48});
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->host_texture->Format(), GSTextureFormat::RGBA8);
	EXPECT_EQ(s->host_texture->Width(), 128);
	EXPECT_FALSE(s->made_from_target);
	EXPECT_EQ(UploadedBlockCount(*s), 4u) << "a 16 x 16 read covers four 8 x 8 blocks";
	EXPECT_GT(Uploads(), 0u);
	EXPECT_TRUE(ShowsTexels(*s, {32, 32, 48, 48}));
	EXPECT_EQ(s->full_levels, 0);
	EXPECT_EQ(inspector->SourceCount(), 1u);

	device.ClearCalls();
	EXPECT_EQ(Lookup(TEX0, {32, 32, 48, 48}), s) << "the same texture is found again";
	EXPECT_EQ(Uploads(), 0u) << "and nothing is uploaded for it";

	EXPECT_EQ(Lookup(TEX0, {0, 0, 128, 128}), s);
	EXPECT_TRUE(ShowsTexels(*s, {0, 0, 128, 128}));
	EXPECT_EQ(s->full_levels, 1) << "reading the whole region marks the level full";
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheSourceLookup, DirectFormatsExpandThroughTexaIntoOneSourcePerTexa)
{
	for (const uint32_t psm : {GSPsm::C_24, GSPsm::C_16})
	{
		SCOPED_TRACE(std::string(psm == GSPsm::C_24 ? "C_24" : "C_16"));
		cache->Purge(true, true, true);
		Upload(0x0, 1, psm, 0, 0, 64, 64, psm == GSPsm::C_24 ? Pattern32 : Pattern16);
		const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 1, psm, 6, 6);
		Source* first = Lookup(TEX0, {0, 0, 64, 64}, Texa(0x20, 0x90, false));
		Source* second = Lookup(TEX0, {0, 0, 64, 64}, Texa(0x70, 0x10, true));
		ASSERT_NE(first, nullptr);
		ASSERT_NE(second, nullptr);
		EXPECT_NE(first, second) << "another TEXA is another texture";
		EXPECT_TRUE(ShowsTexels(*first, {0, 0, 64, 64}));
		EXPECT_TRUE(ShowsTexels(*second, {0, 0, 64, 64}));
		EXPECT_NE(TexelWordAt(first->host_texture, 1, 0) >> 24, TexelWordAt(second->host_texture, 1, 0) >> 24)
			<< "the alpha each expanded to";
		EXPECT_EQ(Lookup(TEX0, {0, 0, 8, 8}, Texa(0x20, 0x90, false)), first);
	}
}

TEST_F(GSTextureCacheSourceLookup, IndexedFormatsGiveIndicesWithAPaletteTextureOrExpandedColours)
{
	for (const uint32_t psm : {GSPsm::P_8, GSPsm::P_4})
	{
		for (const bool paltex : {true, false})
		{
			SCOPED_TRACE(std::string(psm == GSPsm::P_8 ? "P_8" : "P_4") + (paltex ? " with paltex" : " without"));
			cache->Purge(true, true, true);
			host.options.paltex = paltex;
			Upload(0x0, 2, psm, 0, 0, 128, 128, Indices);
			LoadClut(psm, 7);
			const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 2, psm, 7, 7);
			Source* s = Lookup(TEX0, {0, 0, 128, 128});
			ASSERT_NE(s, nullptr);
			const uint16_t count = GSPsmInfoFor(psm).paletteSize;
			ASSERT_TRUE(s->shared_palette);
			EXPECT_EQ(s->shared_palette->entry_count, count);
			EXPECT_EQ(std::memcmp(s->shared_palette->clut_copy.data(), host.memory.Clut().ExpandedPalette(), count * 4u), 0);
			if (paltex)
			{
				EXPECT_EQ(s->host_texture->Format(), GSTextureFormat::A8);
				ASSERT_NE(s->clut_texture, nullptr);
				EXPECT_EQ(s->clut_texture, s->shared_palette->palette_texture);
				EXPECT_EQ(s->clut_texture->Width(), count);
				for (int32_t i = 0; i < count; i++)
					ASSERT_EQ(TexelWordAt(s->clut_texture, i, 0), host.memory.Clut().ExpandedPalette()[i]) << "entry " << i;
				EXPECT_TRUE(ShowsTexels(*s, {0, 0, 128, 128}, true));
			}
			else
			{
				EXPECT_EQ(s->host_texture->Format(), GSTextureFormat::RGBA8);
				EXPECT_EQ(s->clut_texture, nullptr);
				EXPECT_EQ(s->shared_palette->palette_texture, nullptr) << "made only when a user needs it";
				EXPECT_TRUE(ShowsTexels(*s, {0, 0, 128, 128}));
			}
		}
	}
}

TEST_F(GSTextureCacheSourceLookup, TwoClutsMakeTwoSourcesOnTheCpuAndOneOnTheGpu)
{
	Upload(0x0, 1, GSPsm::P_8, 0, 0, 64, 64, Indices);
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 1, GSPsm::P_8, 6, 6);

	host.options.paltex = false;
	LoadClut(GSPsm::P_8, 1);
	Source* a = Lookup(TEX0, {0, 0, 64, 64});
	LoadClut(GSPsm::P_8, 2);
	Source* b = Lookup(TEX0, {0, 0, 64, 64});
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_NE(a, b);
	EXPECT_TRUE(ShowsTexels(*b, {0, 0, 64, 64}));
	LoadClut(GSPsm::P_8, 1);
	EXPECT_EQ(Lookup(TEX0, {0, 0, 64, 64}), a) << "the first CLUT again finds the first source";

	// Another texture with the same CLUT shares the palette object.
	Upload(0x400, 1, GSPsm::P_8, 0, 0, 64, 64, Indices);
	Source* other = Lookup(MakeBufferTEX0(0x400, 1, GSPsm::P_8, 6, 6), {0, 0, 64, 64});
	ASSERT_NE(other, nullptr);
	EXPECT_EQ(other->shared_palette, a->shared_palette);
	EXPECT_EQ(a->shared_palette->palette_texture, nullptr);

	cache->Purge(true, true, true);
	host.options.paltex = true;
	LoadClut(GSPsm::P_8, 1);
	Source* gpu = Lookup(TEX0, {0, 0, 64, 64});
	LoadClut(GSPsm::P_8, 2);
	EXPECT_EQ(Lookup(TEX0, {0, 0, 64, 64}), gpu) << "indices do not depend on the CLUT";
	ASSERT_NE(gpu, nullptr);
	EXPECT_EQ(std::memcmp(gpu->shared_palette->clut_copy.data(), host.memory.Clut().ExpandedPalette(), 1024), 0)
		<< "the current palette is attached";
	ASSERT_NE(gpu->clut_texture, nullptr);
	EXPECT_EQ(TexelWordAt(gpu->clut_texture, 5, 0), host.memory.Clut().ExpandedPalette()[5]);
}

TEST_F(GSTextureCacheSourceLookup, EqualContentsShareOneHashCacheItem)
{
	host.options.texture_preloading = 2;
	Upload(0x0, 1, GSPsm::C_32, 0, 0, 64, 64, Pattern32);
	Upload(0x800, 1, GSPsm::C_32, 0, 0, 64, 64, Pattern32);
	Source* a = Lookup(MakeBufferTEX0(0x0, 1, GSPsm::C_32, 6, 6), {0, 0, 64, 64});
	Source* b = Lookup(MakeBufferTEX0(0x800, 1, GSPsm::C_32, 6, 6), {0, 0, 64, 64});
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_NE(a, b);
	ASSERT_NE(a->hash_entry, nullptr);
	EXPECT_EQ(a->hash_entry, b->hash_entry);
	EXPECT_EQ(a->host_texture, b->host_texture);
	EXPECT_EQ(a->hash_entry->user_count, 2u);
	EXPECT_EQ(inspector->HashCacheSize(), 1u);
	EXPECT_TRUE(ShowsTexels(*a, {0, 0, 64, 64}));

	// An indexed texture converted on the GPU keeps indices under a key without its CLUT.
	host.options.paltex = true;
	Upload(0x1000, 1, GSPsm::P_8, 0, 0, 64, 64, Indices);
	LoadClut(GSPsm::P_8, 3);
	Source* p = Lookup(MakeBufferTEX0(0x1000, 1, GSPsm::P_8, 6, 6), {0, 0, 64, 64});
	ASSERT_NE(p, nullptr);
	ASSERT_NE(p->hash_entry, nullptr);
	EXPECT_EQ(p->host_texture->Format(), GSTextureFormat::A8);
	const auto entry = std::find_if(cache->HashCache().begin(), cache->HashCache().end(),
		[&](const auto& pair) { return &pair.second == p->hash_entry; });
	ASSERT_NE(entry, cache->HashCache().end());
	EXPECT_EQ(entry->first.clut_hash, 0u);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheSourceLookup, ATextureAtATargetsBaseSamplesTheTargetsOwnTexture)
{
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 2, GSPsm::C_32, {128, 128}, 2.0f);
	ASSERT_NE(t, nullptr);
	t->last_draw_number = 1;
	GSDevice::MarkColorClear(t->host_texture, 0x80402010);

	device.ClearCalls();
	Source* s = Lookup(MakeBufferTEX0(0x0, 2, GSPsm::C_32, 7, 7), {0, 0, 64, 64});
	ASSERT_NE(s, nullptr);
	EXPECT_TRUE(s->made_from_target);
	EXPECT_TRUE(s->uses_target_texture);
	EXPECT_TRUE(s->borrowed_texture);
	EXPECT_EQ(s->host_texture, t->host_texture);
	EXPECT_EQ(s->source_target, t);
	EXPECT_EQ(s->upscale, 2.0f);
	EXPECT_EQ(Uploads(), 0u);
	EXPECT_EQ(TexelWordAt(s->host_texture, 10, 10), 0x80402010u);

	t->upscale = 3.0f;
	EXPECT_EQ(Lookup(MakeBufferTEX0(0x0, 2, GSPsm::C_32, 7, 7), {0, 0, 8, 8}), s);
	EXPECT_EQ(s->upscale, 3.0f) << "a borrowed texture follows its target's scale";
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheSourceLookup, ADirtyTargetIsRefreshedBeforeItIsSampled)
{
	Upload(0x0, 2, GSPsm::C_32, 0, 0, 128, 64, Pattern32);
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 2, GSPsm::C_32, {128, 64});
	ASSERT_NE(t, nullptr);
	t->last_draw_number = 1;
	Source* s = Lookup(MakeBufferTEX0(0x0, 2, GSPsm::C_32, 7, 6), {0, 0, 128, 64});
	ASSERT_NE(s, nullptr);
	ASSERT_EQ(s->source_target, t);

	// A transfer into the target's memory marks it dirty; the next read brings it in.
	Upload(0x0, 2, GSPsm::C_32, 0, 0, 64, 32, Pattern16);
	ASSERT_FALSE(t->dirty_areas.Empty());
	Source* again = Lookup(MakeBufferTEX0(0x0, 2, GSPsm::C_32, 7, 6), {0, 0, 32, 32});
	ASSERT_NE(again, nullptr);
	EXPECT_TRUE(t->dirty_areas.Empty());
	EXPECT_EQ(TexelWordAt(t->host_texture, 5, 7), Pattern16(5, 7));
}

TEST_F(GSTextureCacheSourceLookup, ATextureInsideATargetGetsItsOffsetAsItsRegion)
{
	host.options.UserHacks_TextureInsideRt = 1;
	Upload(0x0, 2, GSPsm::C_32, 0, 0, 128, 64, Pattern32);
	Target* t = TargetFromMemory(0x0, 2, GSPsm::C_32, {128, 64});
	ASSERT_NE(t, nullptr);

	// The second page of the target's first row: 64 pixels to the right.
	device.ClearCalls();
	Source* s = Lookup(MakeBufferTEX0(0x20, 2, GSPsm::C_32, 6, 5), {0, 0, 64, 32});
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->source_target, t);
	EXPECT_EQ(s->host_texture, t->host_texture);
	EXPECT_EQ(s->tex_region.MinX(), 64);
	EXPECT_EQ(s->tex_region.MaxX(), 128);
	EXPECT_EQ(s->tex_region.MinY(), 0);
	EXPECT_EQ(Uploads(), 0u);

	// Without the option the texture comes from memory.
	cache->Purge(true, false, false);
	host.options.UserHacks_TextureInsideRt = 0;
	Source* plain = Lookup(MakeBufferTEX0(0x20, 2, GSPsm::C_32, 6, 5), {0, 0, 64, 32});
	ASSERT_NE(plain, nullptr);
	EXPECT_FALSE(plain->made_from_target);
	EXPECT_TRUE(ShowsTexels(*plain, {0, 0, 64, 32}));
}

TEST_F(GSTextureCacheSourceLookup, TheMostRecentlyDrawnTargetHoldingTheTextureWins)
{
	host.options.UserHacks_TextureInsideRt = 1;
	// Two targets over the same memory, both holding the texture at base 0x20 inside them; the
	// one at the front of the list was drawn into earlier, so list order must not decide.
	Target* back = TargetFromMemory(0x0, 2, GSPsm::C_32, {128, 64});
	Target* front = TargetFromMemory(0x0, 2, GSPsm::C_32, {128, 64});
	ASSERT_NE(back, nullptr);
	ASSERT_NE(front, nullptr);
	ASSERT_EQ(inspector->Targets(GSTextureCache::ColorTarget).front(), front);
	front->last_draw_number = 5;
	back->last_draw_number = 9;
	Source* s = Lookup(MakeBufferTEX0(0x20, 2, GSPsm::C_32, 6, 5), {0, 0, 64, 32});
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->source_target, back) << "drawn at 9, after the other's 5";

	// On equal draw numbers the first one found stays.
	cache->Purge(true, false, false);
	back->last_draw_number = 5;
	s = Lookup(MakeBufferTEX0(0x20, 2, GSPsm::C_32, 6, 5), {0, 0, 64, 32});
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->source_target, front);
}

TEST_F(GSTextureCacheSourceLookup, An8BitReadOfA32BitTargetIsAnIndexCopyAtScaleOne)
{
	Upload(0x0, 2, GSPsm::C_32, 0, 0, 128, 64, Pattern32);
	Target* t = TargetFromMemory(0x0, 2, GSPsm::C_32, {128, 64}, 2.0f);
	ASSERT_NE(t, nullptr);
	Upload(0x0, 2, GSPsm::C_32, 0, 0, 0, 0, Pattern32); // the records only
	LoadClut(GSPsm::P_8, 4);

	device.ClearCalls();
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 2, GSPsm::P_8, 7, 6);
	Source* s = Lookup(TEX0, {0, 0, 128, 64});
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(device.CountCalls("IndexConvert"), 1u);
	EXPECT_EQ(s->source_target, t);
	EXPECT_FALSE(s->borrowed_texture);
	EXPECT_EQ(s->upscale, 1.0f);
	EXPECT_EQ(s->host_texture->Format(), GSTextureFormat::A8);
	EXPECT_EQ(s->host_texture->Width(), 128);
	EXPECT_EQ(s->host_texture->Height(), 64);
	ASSERT_NE(s->clut_texture, nullptr) << "indices are looked up in a palette texture";
	EXPECT_TRUE(ShowsTexels(*s, {0, 0, 128, 64}, true)) << "the GS core's P_8 reads of the same memory";
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheSourceLookup, ADepthTargetIsCopiedThroughTheDepthConversion)
{
	Target* d = MakeTarget(GSTextureCache::DepthTarget, 0x0, 1, GSPsm::Z_32, {64, 64});
	ASSERT_NE(d, nullptr);
	GSDevice::MarkDepthClear(d->host_texture, static_cast<float>(0x00C0FFEEu) / 4294967296.0f);
	device.ClearCalls();
	Source* s = cache->BuildSource(MakeBufferTEX0(0x0, 1, GSPsm::C_32, 6, 6), {}, Clamp(), d, 0, 0, nullptr,
		{0, 0, 64, 64}, nullptr, {}, false);
	ASSERT_NE(s, nullptr);
	EXPECT_FALSE(s->borrowed_texture);
	EXPECT_EQ(s->host_texture->Format(), GSTextureFormat::RGBA8);
	bool converted = false;
	for (const auto& call : device.Calls())
		for (const std::string& arg : call.args)
			converted = converted || arg.find("DEPTH32_TO_RGBA8") != std::string::npos;
	EXPECT_TRUE(converted);
	EXPECT_EQ(TexelWordAt(s->host_texture, 3, 3), 0x00C0FFEEu);
	EXPECT_TRUE(CountersExact());
}

// A texture that begins before the target holding it (a negative offset into the target) keeps
// its texels where they are: texel (u, v) is the target's pixel (u + x offset, v + y offset),
// and what lies before the target is left clear. A positive offset samples the target in place.
TEST_F(GSTextureCacheSourceLookup, ASourceFromATargetAtANegativeOffsetKeepsItsOffset)
{
	struct Case
	{
		int32_t x;
		int32_t y;
	};
	for (const Case c : {Case{-16, -8}, Case{0, -24}, Case{-40, 0}, Case{8, 16}})
	{
		SCOPED_TRACE(testing::Message() << "offset " << c.x << "," << c.y);
		Target* t = PatternTarget(GSTextureCache::ColorTarget, 0x0, 2, GSPsm::C_32, {128, 64}, 41);
		ASSERT_NE(t, nullptr);
		Source* s = cache->BuildSource(MakeBufferTEX0(0x0, 2, GSPsm::C_32, 6, 6), {}, Clamp(), t, c.x, c.y, nullptr,
			{0, 0, 64, 64}, nullptr, {}, false);
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(s->source_target, t);
		// Where the draw reads texel (u, v): at the region's place in a borrowed texture.
		const auto read = [&](int32_t u, int32_t v) {
			const int32_t x = s->borrowed_texture && s->tex_region.HasX() ? s->tex_region.MinX() + u : u;
			const int32_t y = s->borrowed_texture && s->tex_region.HasY() ? s->tex_region.MinY() + v : v;
			return TexelWordAt(s->host_texture, x, y);
		};
		for (int32_t v = 0; v < 64; v += 5)
		{
			for (int32_t u = 0; u < 64; u += 3)
			{
				const int32_t x = u + c.x;
				const int32_t y = v + c.y;
				if (x < 0 || y < 0)
				{
					EXPECT_EQ(read(u, v), 0u) << u << "," << v << " lies before the target";
				}
				else if (x < 128 && y < 64)
				{
					ASSERT_EQ(read(u, v), TexelWordAt(t->host_texture, x, y)) << u << "," << v;
				}
			}
		}
		EXPECT_TRUE(CountersExact());
		cache->Purge(true, true, true);
	}
}

TEST_F(GSTextureCacheSourceLookup, DepthLookupsTakeDepthTargetsThenColourTwinsThenMemory)
{
	const GIFRegTEX0 Z = MakeBufferTEX0(0x0, 1, GSPsm::Z_32, 6, 6);
	const GSRect all = {0, 0, 64, 64};
	auto depthLookup = [&](bool forDraw) {
		return cache->LookupSourceFromDepth(forDraw, Z, {}, Clamp(), all, false, false, host.frame, true, true, false);
	};

	Target* d = MakeTarget(GSTextureCache::DepthTarget, 0x0, 1, GSPsm::Z_32, {64, 64});
	ASSERT_NE(d, nullptr);
	d->alpha_lo_nibble_ok = d->alpha_hi_nibble_ok = 0;
	d->used_by_draws = 1;

	host.options.UserHacks_DisableDepthSupport = true;
	EXPECT_EQ(depthLookup(true), nullptr);
	host.options.UserHacks_DisableDepthSupport = false;

	Source* s = depthLookup(true);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->source_target, d) << "a conflicting depth target used this vsync is taken";
	EXPECT_EQ(s->host_texture, d->host_texture);

	// A colour target at the same base with alpha takes its place.
	cache->Purge(true, false, false);
	Target* c = MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 64});
	ASSERT_NE(c, nullptr);
	c->color_channels_ok = 1;
	Source* fromColour = depthLookup(true);
	ASSERT_NE(fromColour, nullptr);
	EXPECT_EQ(fromColour->source_target, c);

	// Without targets the general lookup reads memory.
	cache->Purge(true, true, false);
	Upload(0x0, 1, GSPsm::Z_32, 0, 0, 64, 64, Pattern32);
	Source* fromMemory = depthLookup(true);
	ASSERT_NE(fromMemory, nullptr);
	EXPECT_FALSE(fromMemory->made_from_target);
	EXPECT_TRUE(ShowsTexels(*fromMemory, all));
	EXPECT_EQ(depthLookup(false), fromMemory) << "found on its page again";
	cache->Purge(true, true, false);
	EXPECT_EQ(depthLookup(false), nullptr) << "a lookup on a draw's behalf does not fall back";
}

TEST_F(GSTextureCacheSourceLookup, WideTexturesNeedARegionAndUndefinedFormatsReadSafely)
{
	const GIFRegTEX0 wide = MakeBufferTEX0(0x0, 32, GSPsm::C_32, 11, 6);
	EXPECT_EQ(Lookup(wide, {0, 0, 64, 64}), nullptr) << "2048 wide without a region";
	Source* clamped = Lookup(wide, {0, 0, 64, 64}, {}, RegionClamp(0, 511, 0, 63));
	ASSERT_NE(clamped, nullptr);
	EXPECT_EQ(clamped->tex_region.MaxX(), 512);
	EXPECT_EQ(clamped->host_texture->Width(), 512);

	// An undefined format with a wide buffer reaching the top of memory: a draw-only source read
	// as 32-bit words.
	Upload(0x3F00, 1, GSPsm::C_32, 0, 0, 64, 32, Pattern32);
	const GIFRegTEX0 odd = MakeBufferTEX0(0x3F00, 63, 0x3F, 10, 10);
	Source* s = Lookup(odd, {0, 0, 1024, 1024});
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s, cache->DrawOnlySource());
	EXPECT_EQ(TexelWordAt(s->host_texture, 3, 2), Pattern32(3, 2));
	cache->ReleaseLastSource();
	EXPECT_EQ(cache->DrawOnlySource(), nullptr);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheSourceLookup, AStaleSourceOfATargetIsDroppedAndRebuilt)
{
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 2, GSPsm::C_32, 7, 6);
	// A mark the found source carries; a rebuilt one (even at the same address) starts without.
	constexpr uint64_t Mark = 0x5EED;
	for (const uint8_t inside : {uint8_t{1}, uint8_t{2}})
	{
		SCOPED_TRACE(inside);
		cache->Purge(true, true, true);
		host.options.UserHacks_TextureInsideRt = inside;
		Target* t = TargetFromMemory(0x0, 2, GSPsm::C_32, {128, 64});
		ASSERT_NE(t, nullptr);
		Source* s = Lookup(TEX0, {0, 0, 128, 64});
		ASSERT_NE(s, nullptr);
		ASSERT_EQ(s->source_target, t);
		s->layer_hash[6] = Mark;

		// The target shrinks below the texture's end: what it holds is no longer all of it.
		t->ClipValidArea({0, 0, 128, 32});
		Source* again = Lookup(TEX0, {0, 0, 128, 64});
		ASSERT_NE(again, nullptr);
		EXPECT_EQ(inspector->SourceCount(), 1u);
		if (inside == 2)
			EXPECT_NE(again->layer_hash[6], Mark) << "dropped and rebuilt";
		else
			EXPECT_EQ(again->layer_hash[6], Mark) << "kept below level 2";
		EXPECT_TRUE(CountersExact());
	}
}

TEST_F(GSTextureCacheSourceLookup, AnOutdatedTargetIsDeletedAndTheWalkGoesOn)
{
	// A target at the texture's base with another width, wholly rewritten by the frame's last
	// transfer in the texture's layout.
	Target* stale = MakeTarget(GSTextureCache::ColorTarget, 0x0, 4, GSPsm::C_32, {256, 32});
	Target* other = MakeTarget(GSTextureCache::ColorTarget, 0x1000, 1, GSPsm::C_32, {64, 32});
	ASSERT_NE(stale, nullptr);
	ASSERT_NE(other, nullptr);
	stale->AddDirtyArea({0, 0, 64, 32}, GSPsm::C_32, 4, 15, false);
	Upload(0x0, 1, GSPsm::C_32, 0, 0, 64, 64, Pattern32);
	const size_t before = inspector->Targets(GSTextureCache::ColorTarget).size();

	Source* s = Lookup(MakeBufferTEX0(0x0, 1, GSPsm::C_32, 6, 6), {0, 0, 64, 64});
	ASSERT_NE(s, nullptr);
	const std::vector<Target*> after = inspector->Targets(GSTextureCache::ColorTarget);
	EXPECT_EQ(after.size(), before - 1);
	EXPECT_EQ(std::find(after.begin(), after.end(), stale), after.end());
	EXPECT_NE(std::find(after.begin(), after.end(), other), after.end());
	EXPECT_FALSE(s->made_from_target);
	EXPECT_TRUE(ShowsTexels(*s, {0, 0, 64, 64}));
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheSourceLookup, ATextureWithoutABufferWidthPassesATargetOver)
{
	host.options.UserHacks_TextureInsideRt = 1;
	Target* t = TargetFromMemory(0x20, 2, GSPsm::C_32, {128, 64});
	ASSERT_NE(t, nullptr);
	// TBW 0 with a region starting on a page corner, at the target's base: no page rows to count.
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 0, GSPsm::C_32, 7, 6);
	Source* s = Lookup(TEX0, {64, 0, 128, 32}, {}, RegionClamp(64, 127, 0, 31));
	ASSERT_NE(s, nullptr);
	EXPECT_FALSE(s->made_from_target);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheSourceLookup, FailedAllocationsLeaveNothingBehind)
{
	Upload(0x0, 1, GSPsm::P_8, 0, 0, 64, 64, Indices);
	LoadClut(GSPsm::P_8, 9);
	struct Case
	{
		const char* message;
		bool paltex;
		uint32_t psm;
	};
	for (const Case& c : {Case{"Failed to allocate 64x64 paltex texture", true, GSPsm::P_8},
			 Case{"Failed to allocate 64x64 source texture", false, GSPsm::C_32}})
	{
		SCOPED_TRACE(c.message);
		host.options.paltex = c.paltex;
		LogCapture log;
		device.FailMakeSurface(1, 2);
		EXPECT_EQ(Lookup(MakeBufferTEX0(0x0, 1, c.psm, 6, 6), {0, 0, 64, 64}), nullptr);
		EXPECT_TRUE(log.contains(c.message));
		EXPECT_EQ(inspector->SourceCount(), 0u);
		EXPECT_EQ(cache->DrawOnlySource(), nullptr);
		EXPECT_TRUE(CountersExact());
	}

	Target* d = MakeTarget(GSTextureCache::DepthTarget, 0x800, 1, GSPsm::Z_32, {64, 64});
	ASSERT_NE(d, nullptr);
	LogCapture log;
	device.FailMakeSurface(1, 2);
	EXPECT_EQ(cache->BuildSource(MakeBufferTEX0(0x800, 1, GSPsm::C_32, 6, 6), {}, Clamp(), d, 0, 0, nullptr, {0, 0, 64, 64},
				  nullptr, {}, false),
		nullptr);
	EXPECT_TRUE(log.contains("Failed to allocate 64x64 texture for target copy to source"));
	EXPECT_EQ(inspector->SourceCount(), 0u);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheSourceLookup, MipLevelsAreHashedAndUploadedFromTheirOwnBuffers)
{
	host.options.texture_preloading = 2;
	host.options.hw_mipmap = true;
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 1, GSPsm::C_32, 6, 6);
	host.mipLevels = {TEX0, MakeBufferTEX0(0x800, 1, GSPsm::C_32, 5, 5), MakeBufferTEX0(0xC00, 1, GSPsm::C_32, 4, 4)};
	Upload(0x0, 1, GSPsm::C_32, 0, 0, 64, 64, Pattern32);
	Upload(0x800, 1, GSPsm::C_32, 0, 0, 32, 32, Pattern16);
	Upload(0xC00, 1, GSPsm::C_32, 0, 0, 16, 16, Indices);

	// The key: the raw blocks of each level in turn, block rows left to right.
	const GSPsmInfo& info = GSPsmInfoFor(GSPsm::C_32);
	std::vector<uint8_t> blocks;
	for (const GIFRegTEX0& level : host.mipLevels)
	{
		for (int32_t y = 0; y < (1 << level.TH); y += info.blockSize.height)
			for (int32_t x = 0; x < (1 << level.TW); x += info.blockSize.width)
			{
				const uint8_t* at = host.memory.vm8() + info.BlockAt(x, y, static_cast<uint32_t>(level.TBP0), 1) * 256u;
				blocks.insert(blocks.end(), at, at + 256);
			}
	}
	const GSTextureCache::LodRange lod = {0, 2};
	const GSTextureCache::HashCacheKey key = GSTextureCache::HashCacheKey::Compute(*cache, TEX0, {}, nullptr, {}, &lod);
	EXPECT_EQ(key.texel_hash, XXH3_64bits(blocks.data(), blocks.size()));
	EXPECT_NE(key, GSTextureCache::HashCacheKey::Compute(*cache, TEX0, {}, nullptr, {})) << "levels count only with a range";

	Source* s = cache->FindOrCreateSource(true, TEX0, {}, Clamp(), {0, 0, 64, 64}, &lod, false, false, host.frame, true, true);
	ASSERT_NE(s, nullptr);
	ASSERT_NE(s->hash_entry, nullptr);
	EXPECT_EQ(s->lod_range, lod);
	auto* texture = dynamic_cast<GSTextureNull*>(s->host_texture);
	ASSERT_NE(texture, nullptr);
	ASSERT_EQ(texture->Levels(), 3);
	for (int32_t level = 0; level < 3; level++)
	{
		const GIFRegTEX0& own = host.mipLevels[static_cast<size_t>(level)];
		const int32_t size = 1 << own.TW;
		for (int32_t y = 0; y < size; y += 3)
			for (int32_t x = 0; x < size; x += 5)
			{
				ASSERT_EQ(LevelWordAt(*texture, level, x, y), info.readTexelXY(host.memory, x, y, own, {}))
					<< "level " << level << " at " << x << "," << y;
			}
	}

	// Without levels the same texture is another source.
	Source* flat = Lookup(TEX0, {0, 0, 64, 64});
	ASSERT_NE(flat, nullptr);
	EXPECT_NE(flat, s);
	EXPECT_EQ(cache->FindOrCreateSource(true, TEX0, {}, Clamp(), {0, 0, 8, 8}, &lod, false, false, host.frame, true, true), s);
}

TEST_F(GSTextureCacheSourceLookup, ALevelRefreshedFromItsOwnBufferCoversTheWholeLevel)
{
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 1, GSPsm::C_32, 6, 6);
	const GIFRegTEX0 level1 = MakeBufferTEX0(0x800, 1, GSPsm::C_32, 5, 5);
	Upload(0x0, 1, GSPsm::C_32, 0, 0, 64, 64, Pattern32);
	Upload(0x800, 1, GSPsm::C_32, 0, 0, 32, 32, Pattern16);
	const GSTextureCache::LodRange lod = {0, 1};
	const GSPsmInfo& info = GSPsmInfoFor(GSPsm::C_32);
	// Whole levels by hash (preloading a small texture) first, then block by block (no preloading).
	for (const uint8_t preloading : {uint8_t{1}, uint8_t{0}})
	{
		SCOPED_TRACE(preloading);
		cache->Purge(true, true, true);
		host.options.texture_preloading = preloading;
		Source* s = cache->FindOrCreateSource(true, TEX0, {}, Clamp(), {0, 0, 64, 64}, &lod, false, false, host.frame, true, true);
		ASSERT_NE(s, nullptr);
		ASSERT_EQ(s->hash_entry, nullptr);
		s->RefreshMipLayer(level1, {0, 0, 32, 32}, 1);
		auto* texture = dynamic_cast<GSTextureNull*>(s->host_texture);
		ASSERT_NE(texture, nullptr);
		ASSERT_GE(texture->Levels(), 2);
		for (int32_t y = 0; y < 32; y += 3)
			for (int32_t x = 0; x < 32; x += 3)
			{
				ASSERT_EQ(LevelWordAt(*texture, 1, x, y), info.readTexelXY(host.memory, x, y, level1, {})) << x << "," << y;
			}
	}
}

TEST_F(GSTextureCacheSourceLookup, ACleanTargetTheReadReachesBeyondGrowsAndTakesTheRestFromMemory)
{
	Upload(0x0, 2, GSPsm::C_32, 0, 0, 128, 64, Pattern32);
	Target* t = TargetFromMemory(0x0, 2, GSPsm::C_32, {128, 32});
	ASSERT_NE(t, nullptr);
	// Below the target, written where no transfer tells the cache.
	FillBufferPattern(host.memory, {0x0, 2, GSPsm::C_32}, {0, 32, 128, 64}, 77);
	ASSERT_TRUE(t->dirty_areas.Empty());

	Source* s = Lookup(MakeBufferTEX0(0x0, 2, GSPsm::C_32, 7, 6), {0, 0, 128, 64});
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->source_target, t);
	EXPECT_EQ(t->valid_area, (GSRect{0, 0, 128, 64}));
	EXPECT_GE(t->gs_size.height, 64);
	EXPECT_TRUE(t->dirty_areas.Empty()) << "the strip below was brought in before sampling";
	EXPECT_EQ(TexelWordAt(t->host_texture, 5, 40), GSPsmInfoFor(GSPsm::C_32).readPixelXY(host.memory, 5, 40, 0x0, 2));
	EXPECT_EQ(TexelWordAt(t->host_texture, 5, 10), Pattern32(5, 10));
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheSourceLookup, AShuffleOfTheFramesOwnMemoryGetsATargetForIt)
{
	host.frame.FBP = 0x10;
	host.frame.FBW = 2;
	host.frame.PSM = GSPsm::C_16;
	Upload(0x200, 2, GSPsm::C_16, 0, 0, 128, 128, Pattern16);
	ASSERT_TRUE(inspector->Targets(GSTextureCache::ColorTarget).empty());

	Source* s = Lookup(MakeBufferTEX0(0x200, 2, GSPsm::C_16, 7, 7), {0, 0, 128, 128}, {}, Clamp(), true);
	ASSERT_NE(s, nullptr);
	const std::vector<Target*> targets = inspector->Targets(GSTextureCache::ColorTarget);
	ASSERT_EQ(targets.size(), 1u);
	EXPECT_EQ(targets[0]->Tbp0(), 0x200u);
	EXPECT_EQ(s->source_target, targets[0]);
	EXPECT_TRUE(s->made_from_target);

	// Not the frame's memory: no target, the texture comes from memory.
	cache->Purge(true, true, true);
	Upload(0x800, 2, GSPsm::C_16, 0, 0, 128, 128, Pattern16);
	Source* other = Lookup(MakeBufferTEX0(0x800, 2, GSPsm::C_16, 7, 7), {0, 0, 128, 128}, {}, Clamp(), true);
	ASSERT_NE(other, nullptr);
	EXPECT_TRUE(inspector->Targets(GSTextureCache::ColorTarget).empty());
	EXPECT_FALSE(other->made_from_target);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheSourceLookup, ARegionStartingOnATargetsFirstPageMovesTheDrawIntoIt)
{
	host.options.UserHacks_TextureInsideRt = 1;
	// The target starts two pages (one page row of a 128 wide buffer) above the texture's base.
	Target* t = TargetFromMemory(0x40, 2, GSPsm::C_32, {128, 64});
	ASSERT_NE(t, nullptr);
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 2, GSPsm::C_32, 7, 7);
	const GIFRegCLAMP region = RegionClamp(0, 63, 32, 95);

	Source* s = Lookup(TEX0, {0, 32, 64, 96}, {}, region);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->source_target, t);
	EXPECT_EQ(s->host_texture, t->host_texture);
	EXPECT_TRUE(host.drawMoves.empty()) << "the draw renders elsewhere";

	// The same read by a draw into the texture's own memory: the draw follows into the target.
	cache->Purge(true, false, false);
	host.frame.FBP = 0;
	Source* own = cache->FindOrCreateSource(true, TEX0, {}, region, {0, 32, 64, 96}, nullptr, false, false, host.frame, true, true);
	ASSERT_NE(own, nullptr);
	EXPECT_EQ(own->source_target, t);
	ASSERT_EQ(host.drawMoves.size(), 1u);
	EXPECT_EQ(host.drawMoves[0], (std::array<int32_t, 4>{2, 2, 0, -32}));
}
