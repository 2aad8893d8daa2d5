// A new target's contents from older targets over its blocks: copied in where they hold the same
// buffer, and the older targets cut, moved out of the way or deleted. Pixels are judged against GS
// memory, which the older targets were filled from.

#include "GSTextureCacheFixture.h"

#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kvex::test;

namespace
{
	class GSTextureCacheFill : public GSTextureCacheTest
	{
	protected:
		using Request = GSTextureCache::NewTargetRequest;

		static Request NewTarget(uint32_t bp, uint32_t bw, uint32_t psm, GSSize size, int32_t kind = GSTextureCache::ColorTarget)
		{
			Request r;
			r.tex0 = MakeBufferTEX0(bp, bw, psm);
			r.size = size;
			r.valid_size = size;
			r.kind = kind;
			r.draw_rect = {0, 0, 8, 8};
			return r;
		}
	};
} // namespace

TEST_F(GSTextureCacheFill, TheLowerHalfOfAStackedBufferMovesIntoTheNewTarget)
{
	// 64 x 128 at block 0: its middle block, 0x40, is the new target's base.
	Target* o = PatternTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 128}, 11);
	o->drawn_area = {0, 0, 64, 128};
	Request r = NewTarget(0x40, 1, GSPsm::C_32, {64, 64});
	r.keep_contents = true;
	Target* t = cache->CreateAndPreloadTarget(r);
	ASSERT_NE(t, nullptr);
	EXPECT_TRUE(t->dirty_areas.Empty());
	EXPECT_TRUE(TextureShowsMemory(t->host_texture, 0x40, 1, GSPsm::C_32, {0, 0, 64, 64}));
	EXPECT_EQ(o->valid_area, (GSRect{0, 0, 64, 64}));
	EXPECT_EQ(o->drawn_area, (GSRect{0, 0, 64, 64}));
	EXPECT_EQ(o->last_block, 0x3Fu);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheFill, ATargetWholePageRowsInsideIsCopiedInAndItsSourceFollows)
{
	Target* o = PatternTarget(GSTextureCache::ColorTarget, 0x40, 1, GSPsm::C_32, {64, 64}, 12);
	Source* s = MakeSource(MakeBufferTEX0(0x40, 1, GSPsm::C_32, 6, 6), {}, o);
	ASSERT_NE(s, nullptr);
	Request r = NewTarget(0x0, 1, GSPsm::C_32, {64, 64});
	r.valid_size = {64, 128}; // reaches o: the texture must grow to hold it
	r.source = s;
	Target* t = cache->CreateAndPreloadTarget(r);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(inspector->Targets(GSTextureCache::ColorTarget), std::vector<Target*>{t}) << "o is absorbed";
	EXPECT_GE(t->host_texture->Height(), 128);
	EXPECT_TRUE(TextureShowsMemory(t->host_texture, 0x0, 1, GSPsm::C_32, {0, 64, 64, 128}));
	EXPECT_EQ(s->source_target, t);
	EXPECT_EQ(s->host_texture, t->host_texture);
	EXPECT_EQ(s->tex_region.MinY(), 64);
	EXPECT_EQ(s->tex_region.MaxY(), 128);
	EXPECT_FALSE(s->tex_region.HasX());
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheFill, TargetsOfOtherFormatsAreCutMovedOrLeftByWholePageRows)
{
	// Before the new target, one page row of C_16 away: cut where the new target begins.
	{
		Target* o = PatternTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_16, {64, 128}, 13);
		ASSERT_NE(cache->CreateAndPreloadTarget(NewTarget(0x20, 1, GSPsm::C_32, {64, 32})), nullptr);
		EXPECT_EQ(o->valid_area, (GSRect{0, 0, 64, 64}));
		EXPECT_EQ(o->Tbp0(), 0x0u);
		cache->Purge(true, true, true);
	}
	// Beginning inside it: moved past its end, keeping the rows below.
	{
		Target* o = PatternTarget(GSTextureCache::ColorTarget, 0x20, 1, GSPsm::C_16, {64, 128}, 14);
		ASSERT_NE(cache->CreateAndPreloadTarget(NewTarget(0x0, 1, GSPsm::C_32, {64, 64})), nullptr);
		EXPECT_EQ(o->Tbp0(), 0x40u);
		EXPECT_EQ(o->valid_area, (GSRect{0, 0, 64, 64}));
		EXPECT_EQ(o->last_block, 0x5Fu);
		EXPECT_TRUE(TextureShowsMemory(o->host_texture, 0x40, 1, GSPsm::C_16, {0, 0, 64, 64}));
		EXPECT_TRUE(CountersExact());
		cache->Purge(true, true, true);
	}
	// Two pages per row: the new target's end is no whole row of it away, so it stays.
	{
		Target* o = PatternTarget(GSTextureCache::ColorTarget, 0x20, 2, GSPsm::C_16, {128, 128}, 15);
		ASSERT_NE(cache->CreateAndPreloadTarget(NewTarget(0x0, 1, GSPsm::C_32, {64, 64})), nullptr);
		EXPECT_EQ(o->Tbp0(), 0x20u);
		EXPECT_EQ(o->valid_area, (GSRect{0, 0, 128, 128}));
		cache->Purge(true, true, true);
	}
}

TEST_F(GSTextureCacheFill, AMovedTargetWhoseTextureCannotBeHadStaysAsItWas)
{
	device.EmptyPool();
	Target* o = PatternTarget(GSTextureCache::ColorTarget, 0x20, 1, GSPsm::C_16, {64, 128}, 14);
	GSTexture* texture = o->host_texture;
	device.EmptyPool();
	// The new target's own texture is the first fetch; the one to move o into is the second (and
	// the pool's retry the third).
	device.FailMakeSurface(2, 2);
	ASSERT_NE(cache->CreateAndPreloadTarget(NewTarget(0x0, 1, GSPsm::C_32, {64, 64})), nullptr);
	EXPECT_EQ(o->Tbp0(), 0x20u);
	EXPECT_EQ(o->valid_area, (GSRect{0, 0, 64, 128}));
	EXPECT_EQ(o->host_texture, texture);
	EXPECT_TRUE(TextureShowsMemory(o->host_texture, 0x20, 1, GSPsm::C_16, {0, 0, 64, 128}));
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheFill, ADepthTargetOneRowIntoAnOlderOneTakesItOverWithTheOption)
{
	for (const uint8_t insideRt : {uint8_t{0}, uint8_t{1}})
	{
		SCOPED_TRACE(static_cast<int>(insideRt));
		host.options.UserHacks_TextureInsideRt = insideRt;
		Target* o = PatternTarget(GSTextureCache::DepthTarget, 0x0, 1, GSPsm::Z_32, {64, 128}, 16);
		Target* t = cache->CreateAndPreloadTarget(NewTarget(0x20, 1, GSPsm::Z_32, {64, 32}, GSTextureCache::DepthTarget));
		ASSERT_NE(t, nullptr);
		if (insideRt)
		{
			EXPECT_EQ(t->Tbp0(), 0x0u);
			EXPECT_EQ(t->valid_area, (GSRect{0, 0, 64, 128}));
			EXPECT_EQ(t->color_channels_ok, 1);
			EXPECT_TRUE(TextureShowsMemory(t->host_texture, 0x0, 1, GSPsm::Z_32, {0, 0, 64, 128}));
			// Older and inside the new one, o is merged away.
			EXPECT_EQ(inspector->Targets(GSTextureCache::DepthTarget), std::vector<Target*>{t});
		}
		else
		{
			EXPECT_EQ(t->Tbp0(), 0x20u);
			EXPECT_EQ(o->valid_area, (GSRect{0, 0, 64, 32})) << "cut where the new target begins";
		}
		EXPECT_TRUE(CountersExact());
		cache->Purge(true, true, true);
	}
}
