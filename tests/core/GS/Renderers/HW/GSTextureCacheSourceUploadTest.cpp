// A source filled from GS memory as draws read it: only the blocks read, each once; whole levels
// of small preloaded textures checked by hash; queued rectangles outside the texture dropped.

#include "GSTextureCacheFixture.h"

#include "core/GS/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	class GSTextureCacheSourceUpload : public GSTextureCacheTest
	{
	protected:
		// Whether the texture holds the texture's texels (as the GS core reads them) over rect.
		testing::AssertionResult ShowsTexels(const Source& s, const GSRect& rect)
		{
			// The comparison stops at the first texel that differs and reports its place and both
			// values. The right and bottom edges of rect are exclusive, so an empty rectangle
			// succeeds without comparing anything.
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

		// Texels can reach a texture by a direct upload or by mapping it, so both calls count; a
		// test for "nothing uploaded" that looked at one of them would miss the other path.
		size_t Uploads() const { return device.CountCalls("Upload") + device.CountCalls("Map"); }
	};
} // namespace

TEST_F(GSTextureCacheSourceUpload, OnlyTheBlocksReadAreUploadedAndOnlyOnce)
{
	host.options.texture_preloading = 0;
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 2, GSPsm::C_32, 7, 7);
	FillBufferPattern(host.memory, {0x0, 2, GSPsm::C_32}, {0, 0, 128, 128}, 41);
	Source* s = MakeSource(TEX0);
	ASSERT_NE(s, nullptr);
	// With a clear to 0 as its starting contents, a texel outside the blocks read can be told from
	// an uploaded one below.
	GSDevice::MarkColorClear(s->host_texture, 0);
	TexelWordAt(s->host_texture, 0, 0);

	device.ClearCalls();
	s->UploadRect({32, 32, 48, 48}, 0);
	EXPECT_GT(Uploads(), 0u);
	EXPECT_TRUE(ShowsTexels(*s, {32, 32, 48, 48}));
	for (int32_t y = 0; y < 128; y++)
	{
		for (int32_t x = 0; x < 128; x++)
		{
			// Blocks of C_32 are 8 x 8 pixels, so the rectangle from 32 to 48 is exactly 2 x 2
			// blocks and nothing beyond its edges may have been touched.
			if (x < 32 || x >= 48 || y < 32 || y >= 48)
			{
				ASSERT_EQ(TexelWordAt(s->host_texture, x, y), 0u) << "a block not read stays as it was: " << x << "," << y;
			}
		}
	}
	EXPECT_EQ(s->full_levels, 0);

	device.ClearCalls();
	// This rectangle cuts through the same four blocks without being aligned to them, so they are
	// already present and no upload follows.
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
	// A row of blocks here is 256 texels wide and 8 rows high at 4 bytes each once expanded: 256 x
	// 8 x 4 is 8192 bytes.
	RecreateCache(8192); // one row of blocks at a time
	host.options.texture_preloading = 0;
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 4, GSPsm::C_16, 8, 6);
	FillBufferPattern(host.memory, {0x0, 4, GSPsm::C_16}, {0, 0, 256, 64}, 42);
	GIFRegTEXA TEXA{};
	// The format has one alpha bit, which TEXA expands: 0 becomes TA0 and 1 becomes TA1. Two
	// different values make a mix-up of the bands show in alpha as well.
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
	// The request is 8 x 8, but with preloading on the whole 64 x 64 level is filled and hashed.
	// The refreshes below compare against that hash.
	s->UploadRect({0, 0, 8, 8}, 0);
	EXPECT_TRUE(ShowsTexels(*s, {0, 0, 64, 64})) << "the whole level";
	EXPECT_EQ(s->full_levels, 1);

	// Unchanged memory: nothing uploaded, still full.
	s->full_levels = 0;
	// Taking the full mark away makes the source look unchecked. The refresh must then set it
	// again from the hash alone, without touching the texture.
	device.ClearCalls();
	s->RefreshLayerIfChanged(0);
	EXPECT_EQ(Uploads(), 0u);
	EXPECT_EQ(s->full_levels, 1);

	// A change in one corner is enough to change the hash of the level; the whole level is
	// compared afterwards, not just the corner.
	FillBufferPattern(host.memory, {0x0, 1, GSPsm::C_32}, {0, 0, 8, 8}, 44);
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
	s->layer_tex0[1] = level1.U64;
	s->RefreshMipLayer(level1, {0, 0, 8, 8}, 1);
	EXPECT_EQ(Uploads(), 0u) << "level 1 is already from that TEX0";
	s->layer_tex0[1] = 0;
	s->RefreshMipLayer(level1, {0, 0, 8, 8}, 1);
	EXPECT_GT(Uploads(), 0u);
	EXPECT_EQ(s->tex0_value.U64, TEX0.U64) << "the source's own TEX0 comes back";
}

TEST_F(GSTextureCacheSourceUpload, AQueuedRectangleOutsideTheTextureIsDroppedWithoutAnUpload)
{
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 1, GSPsm::C_32, 5, 5); // 32 x 32
	Source* s = MakeSource(TEX0);
	ASSERT_NE(s, nullptr);
	// The queue is filled by hand: the first and third rectangles lie outside the 32 x 32 texture
	// and the middle one inside. Taking one entry drops the first and moves two forward; taking
	// those two then uploads the middle one and drops the last.
	s->pending_rects = std::make_unique<std::array<GSRect, Source::MaxPendingRects>>();
	(*s->pending_rects)[0] = {64, 64, 72, 72};
	(*s->pending_rects)[1] = {0, 0, 8, 8};
	(*s->pending_rects)[2] = {80, 0, 88, 8};
	s->pending_count = 3;
	device.ClearCalls();
	s->UploadPendingWrites(1, 0);
	EXPECT_EQ(Uploads(), 0u);
	ASSERT_EQ(s->pending_count, 2u);
	EXPECT_EQ((*s->pending_rects)[0], (GSRect{0, 0, 8, 8})) << "the rest moves to the front";
	s->UploadPendingWrites(2, 0);
	EXPECT_EQ(s->pending_count, 0u);
	EXPECT_GT(Uploads(), 0u);
}
