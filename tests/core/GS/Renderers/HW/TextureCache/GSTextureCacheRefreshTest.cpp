// Refreshing targets from GS memory: alpha range and corrected alpha, failures, the two ways the
// staging texture is filled, and what only some channels or a depth copy ask for.

#include "GSTextureCacheFixture.h"
#include "LogCapture.h"

#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Null/GSNullTexels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	constexpr GSRect kTargetRect = {0, 0, 128, 64};

	class GSTextureCacheRefresh : public GSTextureCacheTest
	{
	protected:
		// Whether every texel of the target's texture over rect (GS pixels, scale 1) holds what a
		// 32-bit colour read of memory gives there.
		testing::AssertionResult TextureHoldsMemory(Target* t, const GSRect& rect)
		{
			for (int32_t y = rect.top; y < rect.bottom; y++)
			{
				for (int32_t x = rect.left; x < rect.right; x++)
				{
					const uint32_t expected = GSPsmInfoFor(GSPsm::C_32).readPixelXY(host.memory, x, y, t->Tbp0(), t->Tbw());
					const uint32_t actual = TexelWordAt(t->host_texture, x, y);
					if (actual != expected)
						return testing::AssertionFailure() << "(" << x << ", " << y << ") holds " << std::hex << actual << ", memory "
														   << expected;
				}
			}
			return testing::AssertionSuccess();
		}

		// Writes alpha values only, from low to high, over rect of a C_32 buffer at 0x100.
		void FillAlpha(const GSRect& rect, uint32_t low, uint32_t high)
		{
			const GSPsmInfo& info = GSPsmInfoFor(GSPsm::C_32);
			for (int32_t y = rect.top; y < rect.bottom; y++)
			{
				for (int32_t x = rect.left; x < rect.right; x++)
				{
					const uint32_t alpha = low + static_cast<uint32_t>(x + y) % (high - low + 1);
					info.writePixelXY(host.memory, x, y, alpha << 24 | 0x00405060, 0x100, 2);
				}
			}
		}
	};
} // namespace

TEST_F(GSTextureCacheRefresh, AlphaRangeAndCorrectedFormFollowWhatWasRead)
{
	struct Case
	{
		const char* what;
		GSRect area;
		uint32_t low;
		uint32_t high;
		bool noCorrection;
		bool corrected;
		int32_t lowest;
		int32_t highest;
		const char* word;
	};
	const Case cases[] = {
		{"all of it, alpha up to 128", kTargetRect, 16, 128, false, true, 16, 128, "RTA_CORRECTION[RGBA]"},
		{"without correction", kTargetRect, 16, 128, true, false, 16, 128, "COPY[RGBA]"},
		{"part of it", {0, 0, 64, 32}, 16, 128, false, false, 0, 110, "COPY[RGBA]"}, // x + y reaches 94 there
		{"alpha past 128", kTargetRect, 100, 200, false, false, 100, 200, "COPY[RGBA]"},
		{"one value", kTargetRect, 60, 60, false, true, 60, 60, "RTA_CORRECTION[RGBA]"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		cache->Purge(true, true, true);
		FillAlpha(c.area, c.low, c.high);
		Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x100, 2, GSPsm::C_32, {128, 64});
		t->AddDirtyArea(c.area, GSPsm::C_32, 2, 15, false);
		device.ClearCalls();
		t->RefreshFromMemory(c.noCorrection);
		EXPECT_EQ(t->alpha_corrected, c.corrected ? 1 : 0);
		EXPECT_EQ(t->lowest_alpha, c.lowest);
		EXPECT_EQ(t->highest_alpha, c.highest);
		EXPECT_EQ(t->alpha_varies, c.low != c.high ? 1 : 0);
		ASSERT_EQ(device.CallTexts("StretchRectBatch").size(), 1u);
		EXPECT_NE(device.CallTexts("StretchRectBatch")[0].find(c.word), std::string::npos) << device.CallTexts("StretchRectBatch")[0];
		if (c.corrected)
		{
			EXPECT_EQ(TexelWordAt(t->host_texture, 0, 0) >> 24, static_cast<uint32_t>(std::lround(c.low * 255.0 / 128.0)));
		}
		else
		{
			EXPECT_TRUE(TextureHoldsMemory(t, c.area));
		}
		EXPECT_TRUE(CountersExact());
	}
}

TEST_F(GSTextureCacheRefresh, AlphaPastTheCorrectedRangeConvertsTheTextureBack)
{
	FillAlpha(kTargetRect, 0, 128);
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x100, 2, GSPsm::C_32, {128, 64});
	t->AddDirtyArea(kTargetRect, GSPsm::C_32, 2, 15, false);
	t->RefreshFromMemory(false);
	ASSERT_EQ(t->alpha_corrected, 1);
	GSTexture* corrected = t->host_texture;

	// New memory with alpha 200 over a part: the rest is converted back first, then uploaded.
	FillAlpha({0, 0, 64, 32}, 200, 200);
	t->AddDirtyArea({0, 0, 64, 32}, GSPsm::C_32, 2, 15, false);
	device.ClearCalls();
	t->RefreshFromMemory(false);
	EXPECT_EQ(t->alpha_corrected, 0);
	EXPECT_NE(t->host_texture, corrected);
	EXPECT_EQ(device.CountCalls("StretchRectBatch"), 1u);
	bool decorrected = false;
	for (const std::string& call : device.CallTexts("ConvertStretch"))
		decorrected |= call.find("RTA_DECORRECTION[RGBA]") != std::string::npos;
	EXPECT_TRUE(decorrected);
	EXPECT_TRUE(TextureHoldsMemory(t, kTargetRect));
	EXPECT_EQ(t->highest_alpha, 200);
	EXPECT_EQ(t->lowest_alpha, 0);
	EXPECT_TRUE(CountersExact());

	// A 24-bit target never takes the corrected form; it is read in the 32-bit layout, so that
	// memory's top bytes arrive as alpha rather than a TEXA expansion.
	cache->Purge(true, true, true);
	FillAlpha(kTargetRect, 0, 100);
	Target* c24 = MakeTarget(GSTextureCache::ColorTarget, 0x100, 2, GSPsm::C_24, {128, 64});
	c24->AddDirtyArea(kTargetRect, GSPsm::C_32, 2, 15, false);
	c24->RefreshFromMemory(false);
	EXPECT_EQ(c24->alpha_corrected, 0);
	EXPECT_TRUE(TextureHoldsMemory(c24, kTargetRect));
	EXPECT_EQ(c24->lowest_alpha, 0);
	EXPECT_EQ(c24->highest_alpha, 100);
}

TEST_F(GSTextureCacheRefresh, AStagingTextureThatCannotBeHadKeepsTheDirtyAreas)
{
	FillBufferPattern(host.memory, {0x100, 2, GSPsm::C_32}, kTargetRect, 4);
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x100, 2, GSPsm::C_32, {128, 64});
	t->AddDirtyArea(kTargetRect, GSPsm::C_32, 2, 15, false);
	t->idle_vsyncs = 3;

	LogCapture log;
	device.FailMakeSurface(1, 2);
	t->RefreshFromMemory(false);
	EXPECT_TRUE(log.contains("Failed to allocate 128x64 for update source")) << log.text();
	EXPECT_EQ(t->dirty_areas.Size(), 1u);
	EXPECT_EQ(t->idle_vsyncs, 0);
	EXPECT_TRUE(CountersExact());

	t->RefreshFromMemory(false);
	EXPECT_TRUE(t->dirty_areas.Empty());
	EXPECT_TRUE(TextureHoldsMemory(t, kTargetRect));
}

TEST_F(GSTextureCacheRefresh, StagingThroughTheScratchBufferInBandsMatchesAMappedStaging)
{
	// A scratch buffer of 16 rows of 256 texels: a 256 x 128 area goes up in eight bands.
	RecreateCache(16 * 1024);
	const GSBufferRef buffer = {0x200, 4, GSPsm::C_32};
	const GSRect area = {0, 0, 256, 128};
	FillBufferPattern(host.memory, buffer, area, 6);

	Target* mapped = MakeTarget(GSTextureCache::ColorTarget, buffer.bp, buffer.bw, buffer.psm, {256, 128});
	mapped->AddDirtyArea(area, buffer.psm, buffer.bw, 15, false);
	device.ClearCalls();
	mapped->RefreshFromMemory(true);
	EXPECT_EQ(device.CountCalls("Upload"), 0u);
	EXPECT_TRUE(TextureHoldsMemory(mapped, area));

	Target* banded = MakeTarget(GSTextureCache::ColorTarget, buffer.bp, buffer.bw, buffer.psm, {256, 128});
	banded->AddDirtyArea(area, buffer.psm, buffer.bw, 15, false);
	device.ClearCalls();
	device.FailTextureMap(1);
	banded->RefreshFromMemory(true);
	const std::vector<std::string> uploads = device.CallTexts("Upload");
	ASSERT_EQ(uploads.size(), 8u);
	EXPECT_NE(uploads[0].find("(0,0,256,16), pitch 1024"), std::string::npos) << uploads[0];
	EXPECT_NE(uploads[7].find("(0,112,256,128)"), std::string::npos) << uploads[7];
	for (int32_t y = 0; y < 128; y++)
		for (int32_t x = 0; x < 256; x++)
			ASSERT_EQ(TexelWordAt(banded->host_texture, x, y), TexelWordAt(mapped->host_texture, x, y)) << x << "," << y;
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheRefresh, AreasThatNeedNoUploadAreOnlyDropped)
{
	// Outside the target's size.
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x100, 4, GSPsm::C_32, {128, 64});
	t->AddDirtyArea({192, 0, 256, 32}, GSPsm::C_32, 4, 15, false);
	// A depth target while depth support is off.
	Target* z = MakeTarget(GSTextureCache::DepthTarget, 0x800, 2, GSPsm::Z_32, {128, 64});
	z->AddDirtyArea(kTargetRect, GSPsm::Z_32, 2, 15, false);
	host.options.UserHacks_DisableDepthSupport = true;
	device.ClearCalls();
	t->RefreshFromMemory(false);
	z->RefreshFromMemory(false);
	EXPECT_TRUE(t->dirty_areas.Empty());
	EXPECT_TRUE(z->dirty_areas.Empty());
	EXPECT_EQ(device.CountCalls("MakeSurface") + device.CountCalls("StretchRectBatch") + device.CountCalls("Map"), 0u);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheRefresh, AreasOfSomeChannelsWriteOnlyThose)
{
	const GSBufferRef buffer = {0x100, 2, GSPsm::C_32};
	FillBufferPattern(host.memory, buffer, kTargetRect, 8);
	Target* t = MakeTarget(GSTextureCache::ColorTarget, buffer.bp, buffer.bw, buffer.psm, {128, 64});
	GSDevice::MarkColorClear(t->host_texture, 0x11223344);
	// Memory has new pixels on the left and new alpha only (a P_8H write) on the right.
	t->AddDirtyArea({0, 0, 64, 64}, GSPsm::C_32, 2, 15, false);
	t->AddDirtyArea({64, 0, 128, 64}, GSPsm::P_8H, 2, GSPsmChannelMask(GSPsm::P_8H), false);
	device.ClearCalls();
	t->RefreshFromMemory(true);
	EXPECT_EQ(device.CountCalls("StretchRectBatch"), 2u);
	for (int32_t y = 0; y < 64; y += 5)
	{
		for (int32_t x = 0; x < 128; x += 3)
		{
			const uint32_t memory = PatternValue(8, x, y);
			const uint32_t expected = x < 64 ? memory : ((memory & 0xFF000000u) | 0x00223344u);
			ASSERT_EQ(TexelWordAt(t->host_texture, x, y), expected) << x << "," << y;
		}
	}
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheRefresh, UpscaledAreasAreFilteredAsTheOptionAndTheAreaSay)
{
	struct Case
	{
		uint8_t hack;
		bool linearArea;
		int32_t kind;
		const char* filter;
	};
	const Case cases[] = {
		{0, false, GSTextureCache::ColorTarget, "nearest"},
		{0, true, GSTextureCache::ColorTarget, "linear"},
		{1, false, GSTextureCache::ColorTarget, "linear"},
		{2, true, GSTextureCache::ColorTarget, "nearest"},
		{2, false, GSTextureCache::DepthTarget, "RGBA8_TO_DEPTH32[RGBA]+ds+bilinear"},
	};
	for (const Case& c : cases)
	{
		cache->Purge(true, true, true);
		host.options.UserHacks_BilinearHack = c.hack;
		const uint32_t psm = c.kind == GSTextureCache::DepthTarget ? GSPsm::Z_32 : GSPsm::C_32;
		Target* t = MakeTarget(c.kind, 0x100, 2, psm, {128, 64}, 2.0f);
		t->AddDirtyArea(kTargetRect, psm, 2, 15, c.linearArea);
		device.ClearCalls();
		t->RefreshFromMemory(true);
		const std::vector<std::string> stretches = device.CallTexts("ConvertStretch");
		ASSERT_EQ(stretches.size(), 1u);
		EXPECT_NE(stretches[0].find(c.filter), std::string::npos) << stretches[0];
		EXPECT_TRUE(CountersExact());
	}
}

TEST_F(GSTextureCacheRefresh, ADepthTargetPassesItsRefreshToTheDrawsCopy)
{
	const GSBufferRef buffer = {0x100, 2, GSPsm::Z_32};
	FillBufferPattern(host.memory, buffer, kTargetRect, 9, 0x00FFFFFF);
	Target* z = MakeTarget(GSTextureCache::DepthTarget, buffer.bp, buffer.bw, buffer.psm, {128, 64});
	inspector->TemporaryTexture() = device.FetchDepthStencil(128, 96, true, true);
	inspector->TemporaryDesc() = {0x100, 32, 0, 0, {}};
	z->AddDirtyArea({0, 0, 64, 32}, buffer.psm, buffer.bw, 15, false);
	z->RefreshFromMemory(false);

	GSTexture* copy = inspector->TemporaryTexture();
	for (int32_t y = 0; y < 32; y += 3)
		for (int32_t x = 0; x < 64; x += 3)
			ASSERT_EQ(TexelWordAt(copy, x, y + 32), PatternValue(9, x, y, 0x00FFFFFF)) << x << "," << y;
	EXPECT_EQ(TexelWordAt(copy, 70, 40), 0u);

	// Another base: the copy is left alone.
	Target* other = MakeTarget(GSTextureCache::DepthTarget, 0x800, 2, GSPsm::Z_32, {128, 64});
	other->AddDirtyArea(kTargetRect, GSPsm::Z_32, 2, 15, false);
	device.ClearCalls();
	other->RefreshFromMemory(false);
	for (const DeviceCall& call : device.Calls())
		EXPECT_FALSE(call.name == "ConvertStretch" && call.args[2] == TextureName(copy)) << call.Text();
	EXPECT_TRUE(CountersExact());
}
