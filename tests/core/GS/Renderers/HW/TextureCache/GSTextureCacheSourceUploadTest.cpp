// A source filled from GS memory as draws read it: only the blocks read, each once; whole levels
// of small preloaded textures checked by hash; queued rectangles outside the texture dropped.

#include "GSTextureCacheFixture.h"

#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	// Tests fill GS memory with a seeded pattern, ask a source to upload part of itself, and
	// compare the host texture with what the GS core's own reader returns for the same texels. The
	// device records its calls, so each check on the amount of work clears that record before the
	// step it measures. Upload state kept on the source, such as full_levels, layer_tex0 and the
	// pending rectangles, is read and sometimes set directly to steer a case. The last test
	// follows palettes instead, from the CLUT to the sources that share them.
	class GSTextureCacheSourceUpload : public GSTextureCacheTest
	{
	protected:
		// Whether the texture holds the texture's texels (as the GS core reads them) over rect.
		testing::AssertionResult ShowsTexels(const Source& s, const GSRect& rect)
		{
			const GSPsmInfo& info = GSPsmInfoFor(s.Psm());
			for (int32_t y = rect.top; y < rect.bottom; y++)
				for (int32_t x = rect.left; x < rect.right; x++)
					if (const uint32_t texel = TexelWordAt(s.host_texture, x, y),
						expected = info.readTexelXY(host.memory, x, y, s.tex0_value, s.texa_value);
						texel != expected)
						return testing::AssertionFailure()
							   << "texel " << x << "," << y << ": " << std::hex << texel << " against memory " << expected;
			return testing::AssertionSuccess();
		}

		// Texels can reach a texture by a direct upload or through a mapping, so zero here means
		// that neither path was taken.
		size_t Uploads() const { return device.CountCalls("Upload") + device.CountCalls("Map"); }
	};
} // namespace

TEST_F(GSTextureCacheSourceUpload, OnlyTheBlocksReadAreUploadedAndOnlyOnce)
{
	// With preloading at 1 a small texture is filled whole, as the hash test expects, and the
	// texels outside the rectangle would not stay zero.
	host.options.texture_preloading = 0;
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 2, GSPsm::C_32, 7, 7);
	FillBufferPattern(host.memory, {0x0, 2, GSPsm::C_32}, {0, 0, 128, 128}, 41);
	Source* s = MakeSource(TEX0);
	ASSERT_NE(s, nullptr);
	GSDevice::MarkColorClear(s->host_texture, 0);
	// The value is not used. The read stands before ClearCalls so that any device work it causes
	// is not counted as an upload.
	TexelWordAt(s->host_texture, 0, 0);

	device.ClearCalls();
	// C_32 blocks are 8 x 8 texels, so this rectangle is exactly four of the level's 256 blocks,
	// too few to make the level full.
	s->UploadRect({32, 32, 48, 48}, 0);
	EXPECT_GT(Uploads(), 0u);
	EXPECT_TRUE(ShowsTexels(*s, {32, 32, 48, 48}));
	for (int32_t y = 0; y < 128; y++)
	{
		for (int32_t x = 0; x < 128; x++)
		{
			if (x < 32 || x >= 48 || y < 32 || y >= 48)
			{
				ASSERT_EQ(TexelWordAt(s->host_texture, x, y), 0u) << "a block not read stays as it was: " << x << "," << y;
			}
		}
	}
	EXPECT_EQ(s->full_levels, 0);

	device.ClearCalls();
	// Rounded out to whole blocks, 33..47 becomes 32..48: the same four blocks as before.
	s->UploadRect({33, 33, 47, 47}, 0);
	EXPECT_EQ(Uploads(), 0u) << "nothing new";

	s->UploadRect({0, 0, 128, 128}, 0);
	EXPECT_TRUE(ShowsTexels(*s, {0, 0, 128, 128}));
	EXPECT_EQ(s->full_levels, 1) << "the whole region was read";
	device.ClearCalls();
	s->UploadRect({0, 0, 8, 8}, 0);
	EXPECT_EQ(Uploads(), 0u);
}

TEST_F(GSTextureCacheSourceUpload, AScratchBufferOfAFewRowsGivesTheSameTexels)
{
	// A row of C_16 blocks here is 256 x 8 texels, which at 4 bytes each in RGBA8 is 8192 bytes;
	// the 64 rows need eight such passes.
	RecreateCache(8192); // one row of blocks at a time
	host.options.texture_preloading = 0;
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 4, GSPsm::C_16, 8, 6);
	FillBufferPattern(host.memory, {0x0, 4, GSPsm::C_16}, {0, 0, 256, 64}, 42);
	GIFRegTEXA TEXA{};
	// C_16 has one alpha bit, which TEXA expands to TA0 or TA1. Two different nonzero values make
	// a swapped or ignored TEXA show up as a mismatch.
	TEXA.TA0 = 0x20;
	TEXA.TA1 = 0x90;
	auto* s = new Source(TEX0, TEXA);
	s->host_texture = device.AllocateTexture(256, 64, 1, GSTextureFormat::RGBA8, false);
	s->gs_size = {256, 64};
	s->ComputePageSpan(host.memory, 0);
	ASSERT_TRUE(inspector->RegisterSource(s));
	// A texture that cannot be mapped goes through the scratch buffer.
	device.FailTextureMap(1, 100);
	s->UploadRect({0, 0, 256, 64}, 0);
	EXPECT_TRUE(ShowsTexels(*s, {0, 0, 256, 64}));
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheSourceUpload, ASmallPreloadedTextureIsCheckedByTheHashOfItsLevel)
{
	host.options.texture_preloading = 1;
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 1, GSPsm::C_32, 6, 6);
	FillBufferPattern(host.memory, {0x0, 1, GSPsm::C_32}, {0, 0, 64, 64}, 43);
	Source* s = MakeSource(TEX0);
	ASSERT_NE(s, nullptr);
	device.ClearCalls();
	s->UploadRect({0, 0, 8, 8}, 0);
	EXPECT_TRUE(ShowsTexels(*s, {0, 0, 64, 64})) << "the whole level";
	EXPECT_EQ(s->full_levels, 1);

	// Unchanged memory: nothing uploaded, still full.
	s->full_levels = 0;
	device.ClearCalls();
	// full_levels was put back to 0, so the 1 expected below must come from this call, although it
	// uploads nothing.
	s->RefreshLayerIfChanged(0);
	EXPECT_EQ(Uploads(), 0u);
	EXPECT_EQ(s->full_levels, 1);

	// One changed block out of 64 must be enough to change the hash of the level.
	FillBufferPattern(host.memory, {0x0, 1, GSPsm::C_32}, {0, 0, 8, 8}, 44);
	// The call record was last seen empty, so the uploads counted next belong to this refresh.
	s->RefreshLayerIfChanged(0);
	EXPECT_GT(Uploads(), 0u);
	EXPECT_TRUE(ShowsTexels(*s, {0, 0, 64, 64}));
}

TEST_F(GSTextureCacheSourceUpload, MipLevelsRefreshOnlyWhenTheirTex0Changes)
{
	host.options.texture_preloading = 0;
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 2, GSPsm::C_32, 7, 7);
	Source* s = MakeSource(TEX0);
	ASSERT_NE(s, nullptr);
	const GIFRegTEX0 level1 = MakeBufferTEX0(0x200, 1, GSPsm::C_32, 6, 6);
	device.ClearCalls();
	s->RefreshMipLayer(level1, {0, 0, 8, 8}, 7);
	EXPECT_EQ(Uploads(), 0u) << "there is no level 7";
	// layer_tex0 holds the raw TEX0 a level was filled from; an equal value makes the refresh skip
	// that level.
	s->layer_tex0[1] = level1.U64;
	s->RefreshMipLayer(level1, {0, 0, 8, 8}, 1);
	EXPECT_EQ(Uploads(), 0u) << "level 1 is already from that TEX0";
	s->layer_tex0[1] = 0;
	s->RefreshMipLayer(level1, {0, 0, 8, 8}, 1);
	EXPECT_GT(Uploads(), 0u);
	// If level 1's TEX0 stayed in place, later reads of level 0 would use block 0x200 and 64 x 64
	// instead of block 0 and 128 x 128.
	EXPECT_EQ(s->tex0_value.U64, TEX0.U64) << "the source's own TEX0 comes back";
}

TEST_F(GSTextureCacheSourceUpload, AQueuedRectangleOutsideTheTextureIsDroppedWithoutAnUpload)
{
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 1, GSPsm::C_32, 5, 5); // 32 x 32
	Source* s = MakeSource(TEX0);
	ASSERT_NE(s, nullptr);
	s->pending_rects = std::make_unique<std::array<GSRect, Source::MaxPendingRects>>();
	(*s->pending_rects)[0] = {64, 64, 72, 72};
	(*s->pending_rects)[1] = {0, 0, 8, 8};
	(*s->pending_rects)[2] = {80, 0, 88, 8};
	s->pending_count = 3;
	device.ClearCalls();
	// The first argument is how many entries to take from the front of the queue. Taking one
	// leaves two, which must move down a place to keep the queue contiguous.
	s->UploadPendingWrites(1, 0);
	EXPECT_EQ(Uploads(), 0u);
	ASSERT_EQ(s->pending_count, 2u);
	EXPECT_EQ((*s->pending_rects)[0], (GSRect{0, 0, 8, 8})) << "the rest moves to the front";
	s->UploadPendingWrites(2, 0);
	EXPECT_EQ(s->pending_count, 0u);
	EXPECT_GT(Uploads(), 0u);
}

TEST_F(GSTextureCacheSourceUpload, SourcesBindTheSharedPaletteOfTheCurrentClut)
{
	// A 256-colour C_32 CLUT loaded from memory at block 0x3000.
	FillBufferPattern(host.memory, {0x3000, 1, GSPsm::C_32}, {0, 0, 16, 16}, 45);
	GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 2, GSPsm::P_8, 7, 7);
	TEX0.CBP = 0x3000;
	TEX0.CLD = 1;
	// Write loads the CLUT from memory and ExpandPalette32 expands what was loaded, so the pattern
	// has to be in memory first and the two calls must keep this order.
	host.memory.Clut().Write(TEX0, {});
	host.memory.Clut().ExpandPalette32(TEX0, {});
	const uint32_t* colours = host.memory.Clut().ExpandedPalette();
	ASSERT_NE(colours[200], colours[201]) << "the CLUT holds the pattern";

	Source* a = MakeSource(TEX0);
	Source* b = MakeSource(TEX0);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	// The second argument asks for a host CLUT texture and the third for the alpha range; a and b
	// take opposite choices, so each effect is seen both on and off.
	a->BindPalette(256, false, true);
	b->BindPalette(256, true, false);
	ASSERT_NE(a->shared_palette, nullptr);
	EXPECT_EQ(a->shared_palette, b->shared_palette) << "one palette for one CLUT";
	EXPECT_EQ(a->clut_texture, nullptr);
	ASSERT_NE(b->clut_texture, nullptr);
	uint32_t low = 255, high = 0;
	for (uint32_t i = 0; i < 256; i++)
	{
		ASSERT_EQ(a->shared_palette->clut_copy[i], colours[i]) << i;
		low = std::min(low, colours[i] >> 24);
		high = std::max(high, colours[i] >> 24);
	}
	EXPECT_EQ(TexelWordAt(b->clut_texture, 200, 0), colours[200]);
	EXPECT_EQ(a->alpha_known, 1);
	EXPECT_EQ(a->texel_alpha_low, low);
	EXPECT_EQ(a->texel_alpha_high, high);
	EXPECT_EQ(b->alpha_known, 0);

	// High-byte indices of a target read only the entries the target's alpha reaches.
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 2, GSPsm::C_32, {128, 128});
	// A P_8H index is the top byte of a 32-bit pixel, which is the target's alpha. With alpha from
	// 10 to 12, both ends included, just entries 10, 11 and 12 can be read, and the range must
	// come from them and not from all 256.
	t->lowest_alpha = 10;
	t->highest_alpha = 12;
	TEX0.PSM = GSPsm::P_8H;
	Source* c = MakeSource(TEX0, {}, t);
	ASSERT_NE(c, nullptr);
	c->BindPalette(256, false, true);
	const uint32_t inRange[] = {colours[10] >> 24, colours[11] >> 24, colours[12] >> 24};
	EXPECT_EQ(c->texel_alpha_low, *std::min_element(std::begin(inRange), std::end(inRange)));
	EXPECT_EQ(c->texel_alpha_high, *std::max_element(std::begin(inRange), std::end(inRange)));
	EXPECT_TRUE(CountersExact());
}
