// Target lookup: which target serves a draw's frame or Z buffer, how a found target is brought in
// line with the request, targets made from one of the other kind, and what a failed texture
// fetch leaves behind.

#include "GSTextureCacheFixture.h"
#include "LogCapture.h"

#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	class GSTextureCacheLookup : public GSTextureCacheTest
	{
	protected:
		using Lookup = GSTextureCache::TargetLookup;

		static Lookup Request(uint32_t bp, uint32_t bw, uint32_t psm, GSSize size, int32_t kind = GSTextureCache::ColorTarget)
		{
			Lookup l;
			l.tex0 = MakeBufferTEX0(bp, bw, psm);
			l.size = size;
			l.kind = kind;
			l.draw_rect = {0, 0, size.width, size.height};
			return l;
		}

		// A registered source that samples the target's own texture.
		Source* SamplingSource(Target* t, const GIFRegTEX0& TEX0)
		{
			auto* s = new Source(TEX0, {});
			s->host_texture = t->host_texture;
			s->borrowed_texture = 1;
			s->uses_target_texture = 1;
			s->made_from_target = 1;
			s->source_target = t;
			s->origin_tex0 = t->tex0_value;
			s->gs_size = t->gs_size;
			s->ComputePageSpan(host.memory, 0);
			if (!inspector->RegisterSource(s))
			{
				delete s;
				return nullptr;
			}
			return s;
		}

		size_t TargetsAt(int32_t kind, uint32_t bp) const
		{
			size_t n = 0;
			for (const Target* t : inspector->Targets(kind))
				n += t->Tbp0() == bp ? 1 : 0;
			return n;
		}
	};
} // namespace

TEST_F(GSTextureCacheLookup, ASameBaseTargetMatchesByWidthOrIsDeleted)
{
	struct Row
	{
		const char* what;
		uint32_t targetWidth;
		uint32_t requestWidth;
		int32_t drawBottom;
		int32_t idle;
		bool dirtyWhole;
		bool found;
	};
	const Row rows[] = {
		{"same width", 5, 5, 200, 1, false, true},
		{"wider request used this vsync, within a page", 5, 10, 32, 0, false, true},
		{"wider request of a target idle since", 5, 10, 32, 1, false, false},
		{"narrower request beyond a page", 10, 5, 200, 0, false, false},
		{"narrower request within a page", 10, 5, 32, 0, false, true},
		{"memory newer over everything asked for", 10, 5, 32, 0, true, false},
	};
	host.drawCounter = 100;
	for (const Row& r : rows)
	{
		SCOPED_TRACE(r.what);
		Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, r.targetWidth, GSPsm::C_32, {640, 256});
		// Another target heads the list, so a found one must be moved.
		ASSERT_NE(MakeTarget(GSTextureCache::ColorTarget, 0x2000, 1, GSPsm::C_32, {64, 32}), nullptr);
		t->idle_vsyncs = r.idle;
		if (r.dirtyWhole)
			t->AddDirtyArea({0, 0, 640, 256}, GSPsm::C_32, r.targetWidth, 15, false);
		Lookup l = Request(0x0, r.requestWidth, GSPsm::C_32, {320, 200});
		l.draw_rect = {0, 0, 64, r.drawBottom};
		l.used = true;
		Target* got = cache->FindOrCreateTarget(l);
		if (r.found)
		{
			EXPECT_EQ(got, t);
			EXPECT_EQ(inspector->Targets(GSTextureCache::ColorTarget).front(), t);
			EXPECT_EQ(t->draw_use_count, 0);
			EXPECT_EQ(t->used_by_draws, 1);
		}
		else
		{
			EXPECT_EQ(got, nullptr);
			EXPECT_EQ(TargetsAt(GSTextureCache::ColorTarget, 0x0), 0u) << "a same-base target that does not fit goes";
		}
		EXPECT_TRUE(CountersExact());
		cache->Purge(true, true, true);
	}
}

TEST_F(GSTextureCacheLookup, TheTargetADrawSamplesIsSkippedNotDeleted)
{
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 10, GSPsm::C_32, {640, 256});
	t->AddDirtyArea({0, 0, 640, 256}, GSPsm::C_32, 10, 15, false);
	Source* s = MakeSource(MakeBufferTEX0(0x0, 10, GSPsm::C_32, 6, 6), {}, t);
	ASSERT_NE(s, nullptr);
	Lookup l = Request(0x0, 5, GSPsm::C_32, {320, 200});
	l.draw_rect = {0, 0, 64, 32};
	l.source = s;
	EXPECT_EQ(cache->FindOrCreateTarget(l), nullptr);
	EXPECT_EQ(inspector->Targets(GSTextureCache::ColorTarget), std::vector<Target*>{t});
	EXPECT_EQ(inspector->SourceCount(), 1u);

	// Without the source it goes, with the sources made from it.
	l.source = nullptr;
	EXPECT_EQ(cache->FindOrCreateTarget(l), nullptr);
	EXPECT_TRUE(inspector->Targets(GSTextureCache::ColorTarget).empty());
	EXPECT_EQ(inspector->SourceCount(), 0u);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheLookup, DirtyBlocksUnderTheDrawRefuseATargetOfAnotherWidth)
{
	// The draw's blocks all lie in memory newer than the target; at another width and past one
	// page the target cannot be trusted.
	for (const bool overrideHint : {false, true})
	{
		SCOPED_TRACE(overrideHint ? "with the override hint" : "without the hint");
		Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 256});
		t->AddDirtyArea({0, 0, 64, 256}, GSPsm::C_32, 1, 15, false);
		Lookup l = Request(0x0, 2, GSPsm::C_32, {128, 64});
		l.keep_alpha = true; // matches whatever the widths
		l.draw_rect = {0, 0, 64, 64};
		l.override_hint = overrideHint;
		Target* got = cache->FindOrCreateTarget(l);
		EXPECT_EQ(got != nullptr, overrideHint);
		EXPECT_EQ(TargetsAt(GSTextureCache::ColorTarget, 0x0), overrideHint ? 1u : 0u);
		cache->Purge(true, true, true);
	}
}

TEST_F(GSTextureCacheLookup, ATargetContainingTheBaseServesOnlyWithTheOption)
{
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 128});
	t->last_draw_number = 7;
	host.drawCounter = 8;
	Lookup l = Request(0x40, 1, GSPsm::C_32, {64, 32}); // two page rows in
	l.draw_rect = {0, 0, 64, 32};
	l.used = true;
	EXPECT_EQ(cache->FindOrCreateTarget(l), nullptr);
	EXPECT_EQ(inspector->Targets(GSTextureCache::ColorTarget), std::vector<Target*>{t}) << "left alone";

	host.options.UserHacks_TextureInsideRt = 1;
	EXPECT_EQ(cache->FindOrCreateTarget(l), t);
	EXPECT_EQ(t->Tbp0(), 0x0u) << "the target keeps its own base";
}

TEST_F(GSTextureCacheLookup, AStackedBufferSplitsItsLowerHalfIntoANewTarget)
{
	host.options.UserHacks_TextureInsideRt = 1;
	// 640 x 1024 at base 0: 32 rows of 10 pages; the middle block is 160 pages in (row 512).
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 10, GSPsm::C_32, {640, 1024});
	Target* depth = MakeTarget(GSTextureCache::DepthTarget, 0x0, 10, GSPsm::Z_32, {640, 1024});
	depth->has_kind_twin = 1;
	Lookup l = Request(160 * 32, 10, GSPsm::C_32, {640, 448});
	l.used = true;
	l.depth_target = depth;
	l.depth_offset = 0;
	l.keep_alpha = true;
	Target* got = cache->FindOrCreateTarget(l);
	ASSERT_NE(got, nullptr);
	EXPECT_NE(got, t);
	EXPECT_EQ(got->Tbp0(), 160u * 32);
	EXPECT_EQ(got->gs_size, (GSSize{640, 512}));
	EXPECT_EQ(t->valid_area, (GSRect{0, 0, 640, 512})) << "the old target keeps its upper half";
	EXPECT_EQ(depth->has_kind_twin, 0);
	EXPECT_EQ(depth->valid_area, (GSRect{0, 0, 640, 512}));
	EXPECT_EQ(inspector->Targets(GSTextureCache::ColorTarget).front(), got);
	EXPECT_TRUE(CountersExact());
}

// The draw's depth target, which the caller holds on to, outlives the split of a stacked buffer
// whatever the new lower target finds over its blocks: one of the whole buffer, and one that
// starts where the lower part does (the frame drawn over its own Z buffer), which the new
// target's fill would otherwise drop as another format at its base.
TEST_F(GSTextureCacheLookup, TheDrawsDepthTargetSurvivesTheSplitOfAStackedBuffer)
{
	host.options.UserHacks_TextureInsideRt = 1;
	struct Case
	{
		const char* what;
		uint32_t depthBase;
		GSSize depthSize;
		bool twin;
	};
	const Case cases[] = {
		{"a depth buffer of the whole buffer", 0x0, {640, 1024}, false},
		{"a depth buffer of the whole buffer with a colour twin", 0x0, {640, 1024}, true},
		{"a depth buffer at the lower part's base", 160 * 32, {640, 448}, false},
		{"a depth buffer at a lower part past the middle", 170 * 32, {640, 448}, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 10, GSPsm::C_32, {640, 1024});
		Target* depth = MakeTarget(GSTextureCache::DepthTarget, c.depthBase, 10, GSPsm::Z_32, c.depthSize);
		depth->has_kind_twin = c.twin ? 1 : 0;
		// The buffer was drawn into by the draw before: a part past its middle splits off too.
		host.drawCounter = 10;
		t->last_draw_number = 9;
		const uint32_t base = c.depthBase != 0 ? c.depthBase : 160 * 32;
		Lookup l = Request(base, 10, GSPsm::C_32, {640, 448});
		l.used = true;
		l.depth_target = depth;
		l.depth_offset = 0;
		l.keep_alpha = true;
		Target* got = cache->FindOrCreateTarget(l);
		ASSERT_NE(got, nullptr);
		EXPECT_NE(got, t);
		// Counted, not looked up by address: a dropped target's address may be had again.
		ASSERT_EQ(TargetsAt(GSTextureCache::DepthTarget, c.depthBase), 1u) << "the caller's depth target was dropped";
		EXPECT_EQ(depth->Tbp0(), c.depthBase);
		EXPECT_NE(depth->host_texture, nullptr);
		EXPECT_TRUE(CountersExact());
		cache->Purge(true, true, true);
	}
}

TEST_F(GSTextureCacheLookup, ADepthRequestServedByAColourTargetIsConvertedOnTheGpu)
{
	Target* colour = PatternTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 32}, 3);
	colour->idle_vsyncs = 0;
	Lookup l = Request(0x0, 1, GSPsm::Z_32, {64, 32}, GSTextureCache::DepthTarget);
	l.preload = true;
	{
		host.options.UserHacks_DisableDepthSupport = true;
		EXPECT_EQ(cache->FindOrCreateTarget(l), nullptr);
		host.options.UserHacks_DisableDepthSupport = false;
	}
	device.ClearCalls();
	Target* depth = cache->FindOrCreateTarget(l);
	ASSERT_NE(depth, nullptr);
	EXPECT_TRUE(depth->IsDepth());
	EXPECT_EQ(inspector->Targets(GSTextureCache::DepthTarget).front(), depth);
	// The page in its four pieces, each where the other kind keeps its bytes.
	const std::vector<std::string> stretches = device.CallTexts("ConvertStretch");
	ASSERT_EQ(stretches.size(), 4u);
	for (const std::string& stretch : stretches)
		EXPECT_NE(stretch.find("RGBA8_TO_DEPTH32"), std::string::npos) << stretch;
	// The depth target holds the memory's bytes as a depth buffer orders them.
	EXPECT_TRUE(TextureShowsMemory(depth->host_texture, 0x0, 1, GSPsm::Z_32, {0, 0, 64, 32}));
	EXPECT_EQ(depth->has_kind_twin, 1);
	EXPECT_EQ(colour->color_channels_ok, 1) << "preload keeps the colour target's colour";
	EXPECT_TRUE(CountersExact());
}

// Depth and colour formats at one base order a page's blocks differently: a target made from
// one of the other kind holds the memory's bytes as its own format lays them out, on every
// swizzle, over several pages and at a scale.
TEST_F(GSTextureCacheLookup, ATargetMadeFromTheOtherKindHoldsTheBytesWhereItsFormatHasThem)
{
	struct Row
	{
		const char* what;
		int32_t fromKind;
		uint32_t fromPsm;
		uint32_t toPsm;
		GSSize size;
		float scale;
	};
	const Row rows[] = {
		{"32-bit depth to colour", GSTextureCache::DepthTarget, GSPsm::Z_32, GSPsm::C_32, {128, 64}, 1.0f},
		{"32-bit colour to depth", GSTextureCache::ColorTarget, GSPsm::C_32, GSPsm::Z_32, {128, 64}, 1.0f},
		{"24-bit depth to 32-bit colour", GSTextureCache::DepthTarget, GSPsm::Z_24, GSPsm::C_32, {128, 96}, 1.0f},
		{"16-bit depth to colour", GSTextureCache::DepthTarget, GSPsm::Z_16, GSPsm::C_16, {128, 128}, 1.0f},
		{"16-bit S depth to colour", GSTextureCache::DepthTarget, GSPsm::Z_16S, GSPsm::C_16S, {128, 128}, 1.0f},
		{"32-bit depth to colour at scale 2", GSTextureCache::DepthTarget, GSPsm::Z_32, GSPsm::C_32, {128, 64}, 2.0f},
	};
	for (const Row& r : rows)
	{
		SCOPED_TRACE(r.what);
		Target* from = PatternTarget(r.fromKind, 0x0, 2, r.fromPsm, r.size, 17, r.scale);
		ASSERT_NE(from, nullptr);
		from->idle_vsyncs = 0;
		Lookup l = Request(0x0, 2, r.toPsm, r.size, r.fromKind ^ 1);
		l.preload = true;
		l.scale = r.scale;
		Target* t = cache->FindOrCreateTarget(l);
		ASSERT_NE(t, nullptr);
		ASSERT_EQ(t->kind, r.fromKind ^ 1);
		if (r.scale == 1.0f)
		{
			EXPECT_TRUE(TextureShowsMemory(t->host_texture, 0x0, 2, r.toPsm, {0, 0, r.size.width, r.size.height}));
		}
		else
		{
			// Each GS pixel is a square of texels: every square moves whole with its piece.
			for (int32_t y = 0; y < r.size.height; y += 3)
			{
				for (int32_t x = 0; x < r.size.width; x += 5)
				{
					const int32_t fromX = (x & ~63) | ((x & 63) ^ 32);
					const int32_t fromY = (y & ~31) | ((y & 31) ^ 16);
					ASSERT_EQ(TexelWordAt(t->host_texture, 2 * x + 1, 2 * y + 1),
						TexelWordAt(from->host_texture, 2 * fromX + 1, 2 * fromY + 1))
						<< x << "," << y;
				}
			}
		}
		cache->Purge(true, true, true);
	}
}

TEST_F(GSTextureCacheLookup, PendingClearsAreConvertedInsteadOfCopied)
{
	struct Row
	{
		const char* what;
		int32_t fromKind;
		uint32_t fromPsm;
		uint32_t toPsm;
		uint32_t clear; // colour word, or the Z the depth clear holds
		uint32_t expected;
	};
	const Row rows[] = {
		{"colour to 32-bit depth", GSTextureCache::ColorTarget, GSPsm::C_32, GSPsm::Z_32, 0x12345600u, 0x12345600u},
		{"colour to 24-bit depth keeps the low 24 bits", GSTextureCache::ColorTarget, GSPsm::C_32, GSPsm::Z_24, 0xAB345600u,
			0x00345600u},
		{"16-bit colour to 16-bit depth repacks 1:5:5:5", GSTextureCache::ColorTarget, GSPsm::C_16, GSPsm::Z_16, 0x80F8F8F8u,
			0x0000FFFFu},
		{"depth to colour", GSTextureCache::DepthTarget, GSPsm::Z_32, GSPsm::C_32, 0x00ABCD00u, 0x00ABCD00u},
		// The largest depth is 1.0 as a float: it saturates instead of wrapping to 0.
		{"the largest depth to colour", GSTextureCache::DepthTarget, GSPsm::Z_32, GSPsm::C_32, 0xFFFFFFFFu, 0xFFFFFFFFu},
		{"16-bit depth to 16-bit colour expands", GSTextureCache::DepthTarget, GSPsm::Z_16, GSPsm::C_16, 0x0000FFFFu, 0x80F8F8F8u},
	};
	for (const Row& r : rows)
	{
		SCOPED_TRACE(r.what);
		Target* from = MakeTarget(r.fromKind, 0x0, 1, r.fromPsm, {64, 64});
		if (r.fromKind == GSTextureCache::ColorTarget)
			GSDevice::MarkColorClear(from->host_texture, r.clear);
		else
			GSDevice::MarkDepthClear(from->host_texture, GSTexture::ZToDepth(r.clear));
		Lookup l = Request(0x0, 1, r.toPsm, {64, 64}, r.fromKind ^ 1);
		l.preload = true;
		device.ClearCalls();
		Target* t = cache->FindOrCreateTarget(l);
		ASSERT_NE(t, nullptr);
		EXPECT_TRUE(device.CallTexts("ConvertStretch").empty()) << "no GPU copy";
		ASSERT_EQ(t->host_texture->State(), GSTextureState::ClearPending);
		if (t->IsDepth())
			EXPECT_EQ(GSTexture::DepthToZ(t->host_texture->ClearDepth()), r.expected);
		else
			EXPECT_EQ(t->host_texture->ClearColor(), r.expected);
		cache->Purge(true, true, true);
	}
}

TEST_F(GSTextureCacheLookup, AnUpscaledTargetIsRescaledUnlessItKeepsItsScale)
{
	struct Row
	{
		const char* what;
		uint8_t halfPixel;
		bool keepScale;
		std::string downsample; // empty: no downsample
	};
	const Row rows[] = {
		{"to native", 0, false, "factor 2, clamp (0,0), (0,0,64,32)"},
		{"to native with the half-pixel offset", 4, false, "factor 2, clamp (2,2), (0,0,64,32)"},
		{"keeping its scale", 0, true, ""},
	};
	for (const Row& r : rows)
	{
		SCOPED_TRACE(r.what);
		RecreateCache();
		device.EmptyPool();
		host.options.UserHacks_HalfPixelOffset = r.halfPixel;
		host.upscale = 2.0f;
		Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 32}, 2.0f);
		t->rescale_pending = 1;
		GSTexture* before = t->host_texture;
		const uint32_t pooled = device.PooledTextureCount();
		device.ClearCalls();
		Lookup l = Request(0x0, 1, GSPsm::C_32, {64, 32});
		l.scale = 1.0f;
		l.keep_scale = r.keepScale;
		l.draw_rect = {0, 0, 8, 8};
		ASSERT_EQ(cache->FindOrCreateTarget(l), t);
		const std::vector<std::string> downsamples = device.CallTexts("DownsampleFiltered");
		if (r.downsample.empty())
		{
			EXPECT_TRUE(downsamples.empty());
			EXPECT_EQ(t->host_texture, before);
			EXPECT_EQ(t->upscale, 2.0f);
		}
		else
		{
			ASSERT_EQ(downsamples.size(), 1u);
			EXPECT_NE(downsamples[0].find(r.downsample), std::string::npos) << downsamples[0];
			EXPECT_EQ(t->upscale, 1.0f);
			EXPECT_EQ(t->host_texture->Size(), (GSSize{64, 32}));
			EXPECT_EQ(t->rescale_pending, 1) << "made at 1 while the renderer upscales";
			EXPECT_EQ(device.PooledTextureCount(), pooled + 1) << "the old texture goes back to the pool";
		}
		EXPECT_TRUE(CountersExact());
	}

	// Going up from native without a pending rescale destroys the old texture outright.
	RecreateCache();
	device.EmptyPool();
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 32}, 1.0f);
	const size_t live = device.LiveTextureCount();
	Lookup l = Request(0x0, 1, GSPsm::C_32, {64, 32});
	l.scale = 2.0f;
	l.draw_rect = {0, 0, 8, 8};
	ASSERT_EQ(cache->FindOrCreateTarget(l), t);
	EXPECT_EQ(t->host_texture->Size(), (GSSize{128, 64}));
	EXPECT_EQ(device.LiveTextureCount(), live) << "one made, one destroyed";
	EXPECT_EQ(device.PooledTextureCount(), 0u);
}

TEST_F(GSTextureCacheLookup, A32BitDepthReadAs24BitLosesItsTopByte)
{
	Target* t = MakeTarget(GSTextureCache::DepthTarget, 0x0, 1, GSPsm::Z_32, {64, 32});
	t->highest_alpha = 0x12;
	device.ClearCalls();
	Lookup l = Request(0x0, 1, GSPsm::Z_24, {64, 32}, GSTextureCache::DepthTarget);
	l.draw_rect = {0, 0, 8, 8};
	ASSERT_EQ(cache->FindOrCreateTarget(l), t);
	const std::vector<std::string> stretches = device.CallTexts("ConvertStretch");
	ASSERT_EQ(stretches.size(), 1u);
	EXPECT_NE(stretches[0].find("DEPTH32_TO_DEPTH24"), std::string::npos) << stretches[0];
	EXPECT_EQ(t->highest_alpha, 0);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheLookup, A16BitTargetReadAs32BitHalvesItsHeightAndDoublesBack)
{
	Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_16, {64, 128});
	Lookup l = Request(0x0, 1, GSPsm::C_32, {64, 64});
	l.used = true;
	l.draw_rect = {0, 0, 8, 8};
	ASSERT_EQ(cache->FindOrCreateTarget(l), t);
	EXPECT_EQ(t->Psm(), GSPsm::C_32);
	EXPECT_EQ(t->valid_area, (GSRect{0, 0, 64, 64}));
	EXPECT_EQ(t->last_block, 0x3Fu) << "the same blocks as before";

	l.tex0 = MakeBufferTEX0(0x0, 1, GSPsm::C_16);
	ASSERT_EQ(cache->FindOrCreateTarget(l), t);
	EXPECT_EQ(t->Psm(), GSPsm::C_16);
	EXPECT_EQ(t->valid_area, (GSRect{0, 0, 64, 128}));
	EXPECT_GE(t->host_texture->Height(), 128);
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheLookup, AnotherWidthSeesTheSameMemoryBits)
{
	// The target's pixels are newer than memory; seen as 16 bits, each 32-bit pixel is two 16-bit
	// ones as memory lays them out, not one colour converted; back at 32 bits the words are whole.
	Target* t = PatternTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 32}, 3);
	ASSERT_NE(t, nullptr);
	std::vector<uint32_t> drawn;
	const GSPsmInfo& c32 = GSPsmInfoFor(GSPsm::C_32);
	for (int32_t y = 0; y < 32; y++)
		for (int32_t x = 0; x < 64; x++)
			drawn.push_back(c32.readPixelXY(host.memory, x, y, 0x0, 1));
	FillBufferPattern(host.memory, {0x0, 1, GSPsm::C_32}, {0, 0, 64, 32}, 11, 0xFFFFFFFFu);
	t->drawn_area = {0, 0, 64, 32};

	Lookup l = Request(0x0, 1, GSPsm::C_16, {64, 64});
	l.used = true;
	l.draw_rect = {0, 0, 8, 8};
	ASSERT_EQ(cache->FindOrCreateTarget(l), t);
	EXPECT_EQ(t->Psm(), GSPsm::C_16);
	EXPECT_EQ(t->valid_area, (GSRect{0, 0, 64, 64}));
	for (int32_t y = 0; y < 32; y++)
		for (int32_t x = 0; x < 64; x++)
			ASSERT_EQ(c32.readPixelXY(host.memory, x, y, 0x0, 1), drawn[static_cast<size_t>(y * 64 + x)]) << x << "," << y;
	EXPECT_TRUE(TextureShowsMemory(t->host_texture, 0x0, 1, GSPsm::C_16, {0, 0, 64, 64}));

	l.tex0 = MakeBufferTEX0(0x0, 1, GSPsm::C_32);
	ASSERT_EQ(cache->FindOrCreateTarget(l), t);
	EXPECT_EQ(t->Psm(), GSPsm::C_32);
	EXPECT_TRUE(TextureShowsMemory(t->host_texture, 0x0, 1, GSPsm::C_32, {0, 0, 64, 32}));
	EXPECT_TRUE(CountersExact());
}

TEST_F(GSTextureCacheLookup, InvalidColourComesFromTheOtherKindOrIsRebuiltKeepingAlpha)
{
	// A depth target at the same base holds valid colour: it is copied in.
	{
		Target* colour = MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 32});
		colour->color_channels_ok = 0;
		Target* depth = PatternTarget(GSTextureCache::DepthTarget, 0x0, 1, GSPsm::Z_32, {64, 32}, 5);
		Lookup l = Request(0x0, 1, GSPsm::C_32, {64, 32});
		l.preload = true;
		ASSERT_EQ(cache->FindOrCreateTarget(l), colour);
		EXPECT_EQ(colour->color_channels_ok, 1);
		EXPECT_EQ(colour->has_kind_twin, 1);
		// Pixel (9, 9) of the colour page is the word the depth page keeps at (41, 25).
		EXPECT_EQ(TexelWordAt(colour->host_texture, 9, 9) & 0xFFFFFFu, TexelWordAt(depth->host_texture, 41, 25) & 0xFFFFFFu);
		cache->Purge(true, true, true);
	}
	// None: the colour is rebuilt from memory, the alpha of the old texture kept; over all the
	// target holds, below the rows of a draw of a smaller size too.
	{
		Target* colour = MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 64});
		colour->color_channels_ok = 0;
		GSDevice::MarkColorClear(colour->host_texture, 0x7F000000u);
		GSTexture* old = colour->host_texture;
		FillBufferPattern(host.memory, {0x0, 1, GSPsm::C_32}, {0, 0, 64, 64}, 8, 0x00FFFFFFu);
		Lookup l = Request(0x0, 1, GSPsm::C_32, {64, 32});
		l.is_frame = true; // contents from memory
		l.keep_alpha = true;
		ASSERT_EQ(cache->FindOrCreateTarget(l), colour);
		EXPECT_NE(colour->host_texture, old);
		EXPECT_EQ(colour->color_channels_ok, 1);
		ASSERT_FALSE(colour->dirty_areas.Empty());
		colour->RefreshFromMemory(true);
		for (const int32_t y : {3, 40, 63})
		{
			const uint32_t texel = TexelWordAt(colour->host_texture, 10, y);
			EXPECT_EQ(texel & 0xFFFFFFu, GSPsmInfoFor(GSPsm::C_32).readPixelXY(host.memory, 10, y, 0x0, 1) & 0xFFFFFFu) << "row " << y;
		}
	}
}

TEST_F(GSTextureCacheLookup, ADrawOverTheWholeValidAreaWithNothingToKeepDropsTheContents)
{
	struct Row
	{
		float scale;
		GSTextureState state;
	};
	for (const Row r : {Row{2.0f, GSTextureState::ClearPending}, Row{1.0f, GSTextureState::Undefined}})
	{
		SCOPED_TRACE(r.scale);
		Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 32}, r.scale);
		t->alpha_lo_nibble_ok = t->alpha_hi_nibble_ok = 0;
		t->AddDirtyArea({0, 0, 64, 16}, GSPsm::C_32, 1, 15, false);
		TexelWordAt(t->host_texture, 0, 0); // the fetch's clear carried out
		Lookup l = Request(0x0, 1, GSPsm::C_32, {64, 32});
		l.scale = r.scale;
		ASSERT_EQ(cache->FindOrCreateTarget(l), t);
		EXPECT_TRUE(t->dirty_areas.Empty());
		EXPECT_EQ(t->host_texture->State(), r.state);
		cache->Purge(true, true, true);
	}
}

TEST_F(GSTextureCacheLookup, AFailedFetchLeavesOneTargetForTheBuffer)
{
	// Each case makes a lookup that needs a new texture; the fetch fails, and the caller then makes
	// the target itself. Afterwards exactly one target stands for the buffer, and a source the draw
	// samples still has its texture.
	struct Case
	{
		const char* what;
		std::function<Target*()> make;
		std::function<void(Lookup&)> ask;
	};
	const Case cases[] = {
		{"rescale",
			[this] { return MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 32}, 2.0f); },
			[](Lookup& l) { l.scale = 1.0f; }},
		{"depth 32 to 24",
			[this] {
				Target* t = MakeTarget(GSTextureCache::DepthTarget, 0x0, 1, GSPsm::Z_32, {64, 32});
				t->highest_alpha = 1;
				return t;
			},
			[](Lookup& l) {
				l.tex0 = MakeBufferTEX0(0x0, 1, GSPsm::Z_24);
				l.kind = GSTextureCache::DepthTarget;
			}},
		{"16 to 32 bits",
			[this] { return MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_16, {64, 64}); },
			[](Lookup& l) { l.used = true; }},
		{"colour rebuilt from memory",
			[this] {
				Target* t = MakeTarget(GSTextureCache::ColorTarget, 0x0, 1, GSPsm::C_32, {64, 32});
				t->color_channels_ok = 0;
				return t;
			},
			[](Lookup& l) { l.keep_alpha = true; }},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		RecreateCache();
		device.EmptyPool();
		Target* t = c.make();
		t->drawn_area = {0, 0, 8, 8};
		Source* s = SamplingSource(t, MakeBufferTEX0(0x0, 1, GSPsm::C_32, 6, 5));
		ASSERT_NE(s, nullptr);

		Lookup l = Request(0x0, 1, GSPsm::C_32, {64, 32});
		l.draw_rect = {0, 0, 8, 8};
		l.source = s;
		c.ask(l);
		device.FailMakeSurface(1, 2);
		EXPECT_EQ(cache->FindOrCreateTarget(l), nullptr);

		GSTextureCache::NewTargetRequest create;
		create.tex0 = l.tex0;
		create.size = l.size;
		create.valid_size = l.size;
		create.kind = l.kind;
		create.draw_rect = l.draw_rect;
		ASSERT_NE(cache->CreateAndPreloadTarget(create), nullptr);
		EXPECT_EQ(TargetsAt(l.kind, 0x0) + TargetsAt(l.kind ^ 1, 0x0), 1u);
		ASSERT_NE(s->host_texture, nullptr);
		EXPECT_EQ(s->source_target, nullptr);
		EXPECT_EQ(s->borrowed_texture, 0);
		EXPECT_EQ(inspector->SourceCount(), 1u);
		EXPECT_TRUE(CountersExact());
	}
}
