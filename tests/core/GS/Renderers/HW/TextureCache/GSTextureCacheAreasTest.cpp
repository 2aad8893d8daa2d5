// A target's areas: dirty areas and their merging, the valid area, resizing the texture, growing
// for a read, and taking over a target of the other kind.

#include "GSTextureCacheFixture.h"
#include "LogCapture.h"

#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Null/GSNullTexels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	class GSTextureCacheAreas : public GSTextureCacheTest
	{
	protected:
		static std::vector<GSRect> Rects(const Target& target)
		{
			std::vector<GSRect> rects;
			for (const GSDirtyArea& area : target.dirty_areas)
				rects.push_back(area.rect);
			return rects;
		}

		// Fills a colour texture's texels with word(x, y) (red in the low byte).
		static void FillColour(GSTexture* texture, uint32_t (*word)(int32_t, int32_t))
		{
			std::vector<uint32_t> texels(static_cast<size_t>(texture->Width()) * static_cast<size_t>(texture->Height()));
			for (int32_t y = 0; y < texture->Height(); y++)
				for (int32_t x = 0; x < texture->Width(); x++)
					texels[static_cast<size_t>(y) * texture->Width() + x] = word(x, y);
			ASSERT_TRUE(texture->Upload({0, 0, texture->Width(), texture->Height()}, texels.data(), texture->Width() * 4u, 0));
		}

		// Fills a depth texture with the GS Z value z(x, y).
		static void FillDepth(GSTexture* texture, uint32_t (*z)(int32_t, int32_t))
		{
			std::vector<float> texels(static_cast<size_t>(texture->Width()) * static_cast<size_t>(texture->Height()));
			for (int32_t y = 0; y < texture->Height(); y++)
				for (int32_t x = 0; x < texture->Width(); x++)
					texels[static_cast<size_t>(y) * texture->Width() + x] = GSNullTexels::ZToDepth(z(x, y));
			ASSERT_TRUE(texture->Upload({0, 0, texture->Width(), texture->Height()}, texels.data(), texture->Width() * 4u, 0));
		}
	};

	uint32_t Gradient(int32_t x, int32_t y)
	{
		return 0x80000000u | static_cast<uint32_t>(y) << 8 | static_cast<uint32_t>(x);
	}
} // namespace

TEST_F(GSTextureCacheAreas, DirtyAreasMergeWithMatchingNeighbours)
{
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 4, GSPsm::C_32, {256, 256});
	ASSERT_NE(t, nullptr);

	// Rows 16-24 then 24-40 of the same columns: one area.
	t->AddDirtyArea({0, 16, 64, 24}, GSPsm::C_32, 4, 15, false);
	t->AddDirtyArea({0, 24, 64, 40}, GSPsm::C_32, 4, 15, false);
	EXPECT_EQ(Rects(*t), (std::vector<GSRect>{{0, 16, 64, 40}}));

	// Another mask, format or width stays apart, even when adjacent.
	t->AddDirtyArea({0, 40, 64, 48}, GSPsm::C_32, 4, 8, false);
	t->AddDirtyArea({0, 40, 64, 48}, GSPsm::C_24, 4, 15, false);
	t->AddDirtyArea({0, 40, 64, 48}, GSPsm::C_32, 8, 15, false);
	EXPECT_EQ(t->dirty_areas.Size(), 4u);

	// Inside a matching area: nothing is added.
	t->AddDirtyArea({8, 20, 16, 30}, GSPsm::C_32, 4, 15, false);
	EXPECT_EQ(t->dirty_areas.Size(), 4u);
	EXPECT_EQ(t->dirty_areas[0].rect, (GSRect{0, 16, 64, 40}));

	// Side by side with the same rows, and an area that takes another in, merge as well.
	t->AddDirtyArea({64, 16, 128, 40}, GSPsm::C_32, 4, 15, false);
	EXPECT_EQ(t->dirty_areas.Size(), 4u);
	EXPECT_EQ(t->dirty_areas[t->dirty_areas.Size() - 1].rect, (GSRect{0, 16, 128, 40}));
	t->AddDirtyArea({0, 0, 200, 100}, GSPsm::C_32, 4, 15, true);
	EXPECT_EQ(t->dirty_areas[t->dirty_areas.Size() - 1].rect, (GSRect{0, 0, 200, 100}));
	EXPECT_EQ(t->dirty_areas[t->dirty_areas.Size() - 1].linear_upload, 1u);
	EXPECT_EQ(t->dirty_areas.Size(), 4u);

	// A piece that joins two areas: the scan starts again after each merge.
	Target* u = MakeTarget(GSTextureCache::ColorTarget, 0x1000, 4, GSPsm::C_32, {256, 256});
	u->AddDirtyArea({0, 0, 64, 8}, GSPsm::C_32, 4, 15, false);
	u->AddDirtyArea({0, 16, 64, 24}, GSPsm::C_32, 4, 15, false);
	u->AddDirtyArea({0, 8, 64, 16}, GSPsm::C_32, 4, 15, false);
	EXPECT_EQ(Rects(*u), (std::vector<GSRect>{{0, 0, 64, 24}}));

	// Empty rectangles are ignored.
	u->AddDirtyArea({10, 10, 10, 20}, GSPsm::C_32, 4, 15, false);
	EXPECT_EQ(u->dirty_areas.Size(), 1u);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheAreas, DirtyAreasThatSupersedeTheDrawnAreaClearIt)
{
	struct Case
	{
		const char* what;
		uint32_t channels;
		bool secondArea;
		int32_t idle;
		GSRect area;
		bool cleared;
	};
	const Case cases[] = {
		{"one area over it, every channel", 15, false, 0, {0, 0, 64, 64}, true},
		{"colour only", 7, false, 0, {0, 0, 64, 64}, false},
		{"part of it", 15, false, 0, {0, 0, 64, 16}, false},
		{"two areas, just drawn", 15, true, 0, {0, 0, 64, 64}, false},
		{"two areas, idle", 15, true, 1, {0, 0, 64, 64}, true},
	};
	for (const Case& c : cases)
	{
		Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 64});
		t->drawn_area = {0, 0, 64, 32};
		t->idle_vsyncs = c.idle;
		if (c.secondArea)
			t->AddDirtyArea({0, 0, 8, 8}, GSPsm::C_32, 2, 15, false); // another width: kept apart
		t->AddDirtyArea(c.area, GSPsm::C_32, 1, c.channels, false);
		EXPECT_EQ(t->drawn_area == GSRect{}, c.cleared) << c.what;
		cache->Purge(false, true, false);
	}
}

TEST_F(GSTextureCacheAreas, TheValidAreaIsSetOrGrownAndItsLastBlockFollows)
{
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x200, 2, GSPsm::C_32, {128, 64});
	t->valid_area = {};
	t->ExtendValidArea({0, 0, 64, 32}, false);
	EXPECT_EQ(t->valid_area, (GSRect{0, 0, 64, 32}));
	EXPECT_EQ(t->last_block, 0x21Fu);

	t->ExtendValidArea({0, 0, 128, 64}, false);
	EXPECT_EQ(t->valid_area, (GSRect{0, 0, 64, 32})) << "without grow a set area stays";
	t->ExtendValidArea({64, 32, 128, 64}, true);
	EXPECT_EQ(t->valid_area, (GSRect{0, 0, 128, 64}));
	EXPECT_EQ(t->last_block, 0x200u + 4 * 32 - 1);
}

TEST_F(GSTextureCacheAreas, ResizeKeepsTheTextureWhenNothingChanges)
{
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 32}, 2.0f);
	GSTexture* before = t->host_texture;
	device.ClearCalls();
	EXPECT_TRUE(t->ResizeTexture(64, 32, true, false, nullptr, false));
	EXPECT_EQ(t->host_texture, before);
	EXPECT_EQ(device.CountCalls("MakeSurface"), 0u);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheAreas, ResizeCarriesAPendingClearAnInvalidatedStateOrTheContents)
{
	// A pending clear, colour and depth.
	Target* colour = MakeTarget(GSTextureCache::ColorTarget, 0x0, 2, GSPsm::C_32, {64, 32});
	GSDevice::MarkColorClear(colour->host_texture, 0x11223344);
	ASSERT_TRUE(colour->ResizeTexture(128, 64, true, false, nullptr, false));
	EXPECT_EQ(colour->host_texture->State(), GSTextureState::ClearPending);
	EXPECT_EQ(colour->host_texture->ClearColor(), 0x11223344u);
	EXPECT_EQ(colour->gs_size, (GSSize{128, 64}));
	EXPECT_EQ(colour->host_texture->Size(), (GSSize{128, 64}));
	EXPECT_TRUE(CountersExact());

	Target* depth = MakeTarget(GSTextureCache::DepthTarget, 0x800, 2, GSPsm::Z_32, {64, 32});
	GSDevice::MarkDepthClear(depth->host_texture, 0.25f);
	ASSERT_TRUE(depth->ResizeTexture(64, 64, false, false, nullptr, false));
	EXPECT_EQ(depth->host_texture->State(), GSTextureState::ClearPending);
	EXPECT_EQ(depth->host_texture->ClearDepth(), 0.25f);

	// Invalidated.
	GSDevice::MarkInvalidated(colour->host_texture);
	ASSERT_TRUE(colour->ResizeTexture(64, 64, true, false, nullptr, false));
	EXPECT_EQ(colour->host_texture->State(), GSTextureState::Undefined);

	// Contents: a growing copy keeps every texel in place; a shrinking one crops.
	FillColour(colour->host_texture, &Gradient);
	ASSERT_TRUE(colour->ResizeTexture(96, 80, true, false, nullptr, false));
	EXPECT_EQ(TexelWordAt(colour->host_texture, 63, 63), Gradient(63, 63));
	EXPECT_EQ(TexelWordAt(colour->host_texture, 70, 70), 0u) << "the grown part starts cleared";
	ASSERT_TRUE(colour->ResizeTexture(32, 16, true, false, nullptr, false));
	EXPECT_EQ(TexelWordAt(colour->host_texture, 31, 15), Gradient(31, 15));

	// Depth shrinks by cropping too, not by squeezing the old texture into the new one.
	FillDepth(depth->host_texture, [](int32_t x, int32_t y) { return static_cast<uint32_t>(y * 1000 + x); });
	ASSERT_TRUE(depth->ResizeTexture(32, 32, true, false, nullptr, false));
	EXPECT_EQ(TexelWordAt(depth->host_texture, 31, 31), 31u * 1000 + 31);
	EXPECT_EQ(TexelWordAt(depth->host_texture, 5, 7), 7u * 1000 + 5);

	// With force, the whole old texture is stretched into the caller's rectangle: a rescale.
	FillColour(colour->host_texture, &Gradient);
	colour->upscale = 2.0f;
	const GSRect into = {0, 0, 64, 32};
	ASSERT_TRUE(colour->ResizeTexture(32, 16, true, true, &into, false));
	EXPECT_EQ(colour->host_texture->Size(), (GSSize{64, 32}));
	EXPECT_EQ(TexelWordAt(colour->host_texture, 63, 31), Gradient(31, 15));
	EXPECT_EQ(TexelWordAt(colour->host_texture, 10, 4), Gradient(5, 2));
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheAreas, ResizeKeepsTheCountersExactWithAndWithoutKeepingTheOldTexture)
{
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 32});
	ASSERT_TRUE(t->ResizeTexture(64, 64, false, false, nullptr, false)); // deleted
	EXPECT_TRUE(CountersExact());
	ASSERT_TRUE(t->ResizeTexture(64, 128, true, false, nullptr, false)); // to the pool
	EXPECT_TRUE(CountersExact());
	EXPECT_EQ(device.PooledTextureCount(), 1u);

	// Keeping the old texture: it went to a source made from the target, which keeps it counted
	// with the targets until it goes.
	GSTexture* old = t->host_texture;
	ASSERT_TRUE(t->ResizeTexture(128, 128, true, false, nullptr, true));
	auto* source = new Source(MakeBufferTEX0(0x0, 1, GSPsm::C_32, 6, 7), {});
	source->host_texture = old;
	source->source_target = t;
	source->ComputePageSpan(host.memory, 0);
	ASSERT_TRUE(cache->SourceIndex().Register(source));
	EXPECT_TRUE(CountersExact());
	cache->Purge(true, false, false);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheAreas, AResizeWhoseFetchFailsChangesNothing)
{
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 32});
	GSTexture* before = t->host_texture;
	LogCapture log;
	device.FailMakeSurface(1, 2); // the pool retries once after emptying itself
	EXPECT_FALSE(t->ResizeTexture(64, 64, true, false, nullptr, false));
	EXPECT_TRUE(log.contains("(ResizeTexture) Failed to allocate 64x32 texture from 64x64 texture"));
	EXPECT_EQ(t->host_texture, before);
	EXPECT_EQ(t->gs_size, (GSSize{64, 32}));
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheAreas, TheGSSizeNeverExceedsTheTextureTheDeviceGave)
{
	device.SetMaxTextureSize(256);
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 4, GSPsm::C_32, {128, 128}, 2.0f);
	ASSERT_TRUE(t->ResizeTexture(200, 100, true, false, nullptr, false));
	EXPECT_EQ(t->host_texture->Size(), (GSSize{256, 200}));
	EXPECT_EQ(t->gs_size, (GSSize{128, 100}));
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheAreas, AReadReachingPastAFullyValidTargetGrowsIt)
{
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x400, 2, GSPsm::C_32, {128, 64});

	// Two pixels further: the strips are marked, the valid area stays.
	cache->ExtendTargetForRead(*t, {0, 0, 130, 66}, 0x400, GSPsm::C_32, 2);
	EXPECT_EQ(Rects(*t), (std::vector<GSRect>{{0, 64, 130, 66}, {128, 0, 130, 64}}));
	EXPECT_EQ(t->valid_area, (GSRect{0, 0, 128, 64}));
	EXPECT_EQ(t->gs_size, (GSSize{130, 66}));
	EXPECT_EQ(t->dirty_areas[0].channel_mask, GSPsmChannelMask(GSPsm::C_32));
	EXPECT_TRUE(CountersExact());

	// Three pixels further: the valid area grows with it, and the size is remembered.
	Target* u = MakeTarget(GSTextureCache::ColorTarget, 0x800, 2, GSPsm::C_32, {128, 64});
	cache->ExtendTargetForRead(*u, {0, 0, 100, 67}, 0x800, GSPsm::C_32, 2);
	EXPECT_EQ(u->valid_area, (GSRect{0, 0, 128, 67}));
	EXPECT_EQ(u->last_block, GSLocalMemory::LastBlockOfRect(0x800, 2, GSPsm::C_32, {0, 0, 128, 67}));
	EXPECT_EQ(u->host_texture->Size(), (GSSize{128, 67}));
	EXPECT_EQ(cache->RememberTargetHeight(0x800, 2, GSPsm::C_32, 1, 1, false), (GSSize{128, 67}));

	// A target not valid to its size, or a read that reaches less than two further: nothing.
	Target* partial = MakeTarget(GSTextureCache::ColorTarget, 0xC00, 2, GSPsm::C_32, {128, 64});
	partial->valid_area = {0, 0, 128, 32};
	cache->ExtendTargetForRead(*partial, {0, 0, 200, 200}, 0xC00, GSPsm::C_32, 2);
	cache->ExtendTargetForRead(*u, {0, 0, 129, 68}, 0x800, GSPsm::C_32, 2);
	EXPECT_TRUE(partial->dirty_areas.Empty());
	EXPECT_EQ(partial->gs_size, (GSSize{128, 64}));
	EXPECT_EQ(u->dirty_areas.Size(), 1u);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheAreas, ACopyFromADepthTargetBringsItsValuesAsColour)
{
	Target* depth = MakeTarget(GSTextureCache::DepthTarget, 0x0, 2, GSPsm::Z_24, {128, 96});
	depth->valid_area = {0, 0, 128, 96};
	FillDepth(depth->host_texture, [](int32_t x, int32_t y) { return static_cast<uint32_t>(y) << 12 | static_cast<uint32_t>(x); });
	Target* colour = MakeTarget(GSTextureCache::ColorTarget, 0x0, 2, GSPsm::C_32, {128, 64});
	FillColour(colour->host_texture, [](int32_t, int32_t) { return 0x5A000000u; });
	colour->color_channels_ok = 0;
	// A dirty area over the copied part loses its colour bits; an alpha-only remainder stays.
	colour->AddDirtyArea({0, 0, 64, 32}, GSPsm::C_32, 2, 15, false);
	colour->AddDirtyArea({0, 40, 64, 48}, GSPsm::C_24, 2, 7, false);

	ASSERT_TRUE(cache->CopyTargetContents(*colour, *depth));
	EXPECT_EQ(colour->gs_size, (GSSize{128, 96}));
	EXPECT_EQ(colour->host_texture->Size(), (GSSize{128, 96}));
	EXPECT_EQ(colour->color_channels_ok, 1);
	EXPECT_EQ(colour->wide_format, 1);
	ASSERT_EQ(colour->dirty_areas.Size(), 1u);
	EXPECT_EQ(colour->dirty_areas[0].channel_mask, 8u);
	EXPECT_EQ(cache->RememberTargetHeight(0x0, 2, GSPsm::C_32, 1, 1, false), (GSSize{128, 96}));
	// The low 24 bits of Z as RGB, taken from where the depth page keeps the colour pixel's bytes
	// (its quarters swapped crosswise: (5, 40) is depth (37, 56)); the alpha the target had,
	// which its alpha flags keep.
	EXPECT_EQ(TexelWordAt(colour->host_texture, 5, 40), 0x5A000000u | (56u << 12) | 37u);
	EXPECT_EQ(TexelWordAt(colour->host_texture, 127, 95), 0x00000000u | (79u << 12) | 95u) << "alpha beyond the old texture";
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheAreas, ACopyOfAPendingDepthClearBecomesAColourClear)
{
	struct Case
	{
		float depth;
		uint32_t colour;
	};
	// 0xFFFFFFFF as a float rounds to 1.0, which must saturate rather than wrap to 0.
	const Case cases[] = {{1.0f, 0xFFFFFFFFu}, {0.5f, 0x80000000u}, {0.0f, 0u}, {GSNullTexels::ZToDepth(0xFFFFFFFFu), 0xFFFFFFFFu}};
	for (const Case& c : cases)
	{
		Target* depth = MakeTarget(GSTextureCache::DepthTarget, 0x0, 1, GSPsm::Z_32, {64, 32});
		Target* colour = MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 32});
		GSDevice::MarkDepthClear(depth->host_texture, c.depth);
		ASSERT_TRUE(cache->CopyTargetContents(*colour, *depth));
		EXPECT_EQ(colour->host_texture->State(), GSTextureState::ClearPending) << c.depth;
		EXPECT_EQ(colour->host_texture->ClearColor(), c.colour) << c.depth;
		cache->Purge(false, true, false);
	}
}

TEST_F(GSTextureCacheAreas, ACopyWhoseFetchFailsChangesNothing)
{
	Target* depth = MakeTarget(GSTextureCache::DepthTarget, 0x0, 2, GSPsm::Z_32, {128, 128});
	Target* colour = MakeTarget(GSTextureCache::ColorTarget, 0x0, 2, GSPsm::C_32, {128, 64});
	colour->AddDirtyArea({0, 0, 64, 32}, GSPsm::C_32, 2, 15, false);
	GSTexture* before = colour->host_texture;
	device.FailMakeSurface(1, 2);
	EXPECT_FALSE(cache->CopyTargetContents(*colour, *depth));
	EXPECT_EQ(colour->host_texture, before);
	EXPECT_EQ(colour->gs_size, (GSSize{128, 64}));
	EXPECT_EQ(colour->dirty_areas[0].channel_mask, 15u);
	EXPECT_TRUE(CountersExact());
}
