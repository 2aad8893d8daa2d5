// Surfaces assembled from several: a texture built page by page from the targets (and GS memory)
// holding its pages, and targets folded into a newer one containing them. Pixels are judged
// against GS memory, which the targets were filled from.

#include "GSTextureCacheFixture.h"
#include "LogCapture.h"

#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	class GSTextureCacheMerge : public GSTextureCacheTest
	{
	protected:
		// Whether the texture holds the C_32 buffer's pixels of memory over rect.
		testing::AssertionResult ShowsMemory(GSTexture* texture, uint32_t bp, uint32_t bw, const GSRect& rect)
		{
			const GSPsmInfo& info = GSPsmInfoFor(GSPsm::C_32);
			for (int32_t y = rect.top; y < rect.bottom; y++)
				for (int32_t x = rect.left; x < rect.right; x++)
					if (const uint32_t texel = TexelWordAt(texture, x, y), expected = info.readPixelXY(host.memory, x, y, bp, bw);
						texel != expected)
						return testing::AssertionFailure()
							   << "pixel " << x << "," << y << ": " << std::hex << texel << " against memory " << expected;
			return testing::AssertionSuccess();
		}

		testing::AssertionResult AllZero(GSTexture* texture, const GSRect& rect)
		{
			for (int32_t y = rect.top; y < rect.bottom; y++)
				for (int32_t x = rect.left; x < rect.right; x++)
					if (TexelWordAt(texture, x, y) != 0)
						return testing::AssertionFailure() << "pixel " << x << "," << y << " is not 0";
			return testing::AssertionSuccess();
		}

		// A 128 x 32 C_32 texture over two pages at block 0, two pages wide.
		static GIFRegTEX0 TwoPageTexture() { return MakeBufferTEX0(0x0, 2, GSPsm::C_32, 7, 5); }
	};
} // namespace

TEST_F(GSTextureCacheMerge, PagesInTwoTargetsAreCopiedInOneBatch)
{
	PatternTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 32}, 21);
	PatternTarget(GSTextureCache::ColorTarget, 0x20, 1, GSPsm::C_32, {64, 32}, 22);
	device.ClearCalls();
	Source* s = cache->PreloadPages(TwoPageTexture(), {}, {}, 1.0f);
	ASSERT_NE(s, nullptr);
	const std::vector<std::string> batches = device.CallTexts("StretchRectBatch");
	ASSERT_EQ(batches.size(), 1u);
	EXPECT_NE(batches[0].find("2 entries"), std::string::npos) << batches[0];
	EXPECT_NE(batches[0].find("COPY[RGBA]"), std::string::npos) << batches[0];
	EXPECT_EQ(s->gs_size, (GSSize{128, 32}));
	EXPECT_EQ(s->made_from_target, 1);
	EXPECT_EQ(inspector->SourceCount(), 1u);
	EXPECT_FALSE(inspector->PagesOf(s).empty());
	EXPECT_TRUE(ShowsMemory(s->host_texture, 0x0, 2, {0, 0, 128, 32}));
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheMerge, PagesInNoTargetComeFromMemoryOnlyWithTheOption)
{
	PatternTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 32}, 23);
	FillBufferPattern(host.memory, {0x20, 1, GSPsm::C_32}, {0, 0, 64, 32}, 24);
	for (const bool fromMemory : {false, true})
	{
		SCOPED_TRACE(fromMemory ? "with the option" : "without");
		host.options.preload_frame_with_gs_data = fromMemory;
		// A pooled texture full of old pixels must not show through an undefined page.
		GSTexture* stale = device.FetchRenderTargetWithFeedback(128, 32, GSTextureFormat::RGBA8, false, true);
		GSDevice::MarkColorClear(stale, 0xDEADBEEFu);
		TexelWordAt(stale, 0, 0);
		device.ReturnTextureToPool(stale);

		Source* s = cache->PreloadPages(TwoPageTexture(), {}, {}, 1.0f);
		ASSERT_NE(s, nullptr);
		EXPECT_TRUE(ShowsMemory(s->host_texture, 0x0, 2, {0, 0, 64, 32}));
		if (fromMemory)
			EXPECT_TRUE(ShowsMemory(s->host_texture, 0x0, 2, {64, 0, 128, 32}));
		else
			EXPECT_TRUE(AllZero(s->host_texture, {64, 0, 128, 32}));
		cache->Purge(true, false, false);
	}
}

TEST_F(GSTextureCacheMerge, APageItsTargetCannotPlaceIsNeitherCopiedNorLoaded)
{
	// Two pages per row, valid over its left column only: block 0x20 (the texture's second page)
	// lies in its range but outside what it holds.
	Target* t = PatternTarget(GSTextureCache::ColorTarget, 0x0, 2, GSPsm::C_32, {64, 64}, 25);
	ASSERT_EQ(t->last_block, 0x5Fu);
	host.options.preload_frame_with_gs_data = true;
	device.ClearCalls();
	Source* s = cache->PreloadPages(TwoPageTexture(), {}, {}, 1.0f);
	ASSERT_NE(s, nullptr);
	const std::vector<std::string> batches = device.CallTexts("StretchRectBatch");
	ASSERT_EQ(batches.size(), 1u);
	EXPECT_NE(batches[0].find("1 entries"), std::string::npos) << batches[0];
	EXPECT_TRUE(device.CallTexts("Upload").empty()) << "nothing loaded from memory";
	EXPECT_TRUE(AllZero(s->host_texture, {64, 0, 128, 32}));
}

TEST_F(GSTextureCacheMerge, NoDestinationTextureGivesNoSource)
{
	PatternTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 32}, 26);
	device.EmptyPool();
	LogCapture log;
	device.FailMakeSurface(1, 2);
	EXPECT_EQ(cache->PreloadPages(TwoPageTexture(), {}, {}, 1.0f), nullptr);
	EXPECT_TRUE(log.contains("TC: Failed to allocate 128x32 merged dest texture")) << log.text();
	EXPECT_EQ(inspector->SourceCount(), 0u);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheMerge, TargetsInsideANewOneAreFoldedInOnlyWithTheOption)
{
	for (const uint8_t insideRt : {uint8_t{0}, uint8_t{1}})
	{
		SCOPED_TRACE(static_cast<int>(insideRt));
		host.options.UserHacks_TextureInsideRt = insideRt;
		Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 128});
		t->last_draw_number = 10;
		// Drawn after t, one page row in: copied in at row 32.
		Target* later = PatternTarget(GSTextureCache::ColorTarget, 0x20, 1, GSPsm::C_32, {64, 32}, 27);
		later->last_draw_number = 11;
		later->drawn_area = {0, 0, 64, 32};
		// Drawn before t and overlapping it: deleted without a copy.
		Target* older = PatternTarget(GSTextureCache::ColorTarget, 0x60, 1, GSPsm::C_32, {64, 32}, 28);
		older->last_draw_number = 9;
		older->drawn_area = {0, 0, 64, 32};
		Source* s = MakeSource(MakeBufferTEX0(0x20, 1, GSPsm::C_32, 6, 5), {}, later);
		ASSERT_NE(s, nullptr);
		GSTexture* laterTexture = later->host_texture;

		cache->MergeOverlappingTargets(*t, s);
		if (!insideRt)
		{
			EXPECT_EQ(inspector->Targets(GSTextureCache::ColorTarget).size(), 3u);
		}
		else
		{
			EXPECT_EQ(inspector->Targets(GSTextureCache::ColorTarget), std::vector<Target*>{t});
			EXPECT_TRUE(ShowsMemory(t->host_texture, 0x0, 1, {0, 32, 64, 64}));
			EXPECT_TRUE(AllZero(t->host_texture, {0, 96, 64, 128})) << "the older one was not copied";
			EXPECT_EQ(t->drawn_area, (GSRect{0, 32, 64, 64}));
			EXPECT_EQ(s->source_target, t);
			EXPECT_EQ(s->host_texture, laterTexture) << "the source keeps what it sampled";
			EXPECT_EQ(inspector->SourceCount(), 1u);
		}
		EXPECT_TRUE(CountersExact());
		cache->Purge(true, true, true);
	}
}

// A newer target inside t but laid out another way cannot be placed by its pixel rectangle: one
// page wide with its pixels running into a second page (which t's width puts beside the first,
// not below it), or of another swizzle. It keeps its place and its pixels; t is left as it was.
TEST_F(GSTextureCacheMerge, ATargetLaidOutAnotherWayIsNeitherFoldedInNorDeleted)
{
	host.options.UserHacks_TextureInsideRt = 1;
	struct Case
	{
		const char* what;
		uint32_t bw;
		uint32_t psm;
		GSSize size;
	};
	const Case cases[] = {
		{"one page wide, two pages high", 1, GSPsm::C_32, {64, 64}},
		{"the other 16-bit swizzle", 2, GSPsm::C_16S, {128, 64}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		const uint32_t tpsm = c.psm == GSPsm::C_16S ? GSPsm::C_16 : GSPsm::C_32;
		Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 2, tpsm, {128, 128});
		t->last_draw_number = 10;
		Target* o = PatternTarget(GSTextureCache::ColorTarget, 0x40, c.bw, c.psm, c.size, 31);
		o->last_draw_number = 11;
		o->drawn_area = {0, 0, c.size.width, c.size.height};
		GSTexture* oTexture = o->host_texture;
		cache->MergeOverlappingTargets(*t, nullptr);
		const std::vector<Target*> targets = inspector->Targets(GSTextureCache::ColorTarget);
		ASSERT_EQ(targets.size(), 2u);
		EXPECT_EQ(o->host_texture, oTexture);
		EXPECT_TRUE(AllZero(t->host_texture, {0, 0, 128, 128})) << "nothing was placed in t";
		EXPECT_TRUE(CountersExact());
		cache->Purge(true, true, true);
	}
}

TEST_F(GSTextureCacheMerge, RectangleOperationsOfATarget)
{
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 128});
	t->UnionDrawnArea({-8, 8, 16, 200}, true);
	EXPECT_EQ(t->drawn_area, (GSRect{0, 8, 16, 128})) << "an empty drawn area takes the rectangle within the valid area";
	t->UnionDrawnArea({32, 0, 48, 8}, false);
	EXPECT_EQ(t->drawn_area, (GSRect{0, 8, 16, 128})) << "without grow it stays";
	t->UnionDrawnArea({32, 0, 48, 8}, true);
	EXPECT_EQ(t->drawn_area, (GSRect{0, 0, 48, 128}));
	EXPECT_EQ(t->ClipDrawnArea({0, 0, 64, 64}), (GSRect{0, 0, 48, 64}));
	t->ClipValidArea({0, 0, 64, 32});
	EXPECT_EQ(t->valid_area, (GSRect{0, 0, 64, 32}));
	EXPECT_EQ(t->drawn_area, (GSRect{0, 0, 48, 32}));
	EXPECT_EQ(t->last_block, 0x1Fu);

	Target* inside = MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_24, {64, 32});
	MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_16, {64, 32});
	EXPECT_EQ(cache->FindOverlappingTarget(*t, GSTextureCache::ColorTarget, GSPsm::C_32), inside);
	EXPECT_EQ(cache->FindOverlappingTarget(*t, GSTextureCache::ColorTarget, GSPsm::P_8), nullptr);
}
