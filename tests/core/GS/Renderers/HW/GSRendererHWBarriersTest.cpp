// Sampling the draw's own targets: when the shader may read the frame where it writes, the texture
// hazard and barrier of sampling a bound target, the barrier requests against the device's
// features, and the context's layouts after the draw.

#include "GSRendererHWDrawStream.h"

#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace kvex::test;

namespace
{
	// Starts from the recording device's null features and runs edit last, so edit can override
	// the barrier flag as well. The default edit is empty and has to be tested first, because
	// calling an empty std::function throws.
	GSDeviceFeatures BarrierFeatures(bool textureBarrier, std::function<void(GSDeviceFeatures&)> edit = nullptr)
	{
		GSDeviceFeatures f = RecordingDevice::NullFeatures();
		f.texture_barrier = textureBarrier;
		if (edit)
			edit(f);
		return f;
	}

	// Builds a source by hand instead of looking one up in the cache, so a test can pick its
	// address and format apart from the draw's TEX0. TW and TH are exponents: 6 gives 64 x 64
	// texels. The caller owns the result.
	std::unique_ptr<GSTextureCache::Source> MakeSourceAt(uint32_t tbp, uint32_t psm)
	{
		GIFRegTEX0 tex0{};
		tex0.TBP0 = tbp;
		tex0.TBW = 10;
		tex0.PSM = psm;
		tex0.TW = 6;
		tex0.TH = 6;
		return std::make_unique<GSTextureCache::Source>(tex0, GIFRegTEXA{});
	}

	// A textured sprite over (0, 0, 32, 32) reading texels shifted by offset.
	HwDraw ShiftedTexturedSprite(int32_t offset)
	{
		HwDraw d;
		d.tme = true;
		d.tex0 = Tex0Value(0, 10, GSPsm::C_32, 6, 6);
		// The first rectangle is the position, the second the texels. With offset 8, pixels 0 to
		// 32 read texels 8 to 40: still one texel per pixel, but no longer the texel under the
		// pixel being written.
		d.quads = {{{0, 0, 32, 32}, {offset, 0, 32 + offset, 32}}};
		return d;
	}
} // namespace

// Forces overlap and channel shuffle inside the draw callback, then asks CanSampleTargetInShader
// about a 64 x 64 colour target and a hand-made source at the same address. The rows mostly come
// in pairs that differ in one condition, so a changed answer points at that condition.
TEST(GSRendererHWBarriers, CanSampleTargetInShader)
{
	struct Case
	{
		const char* what;
		HwDraw draw;
		GSDeviceFeatures features;
		uint8_t accuracy;
		GSPrimOverlap overlap;
		uint32_t sourcePsm;
		bool channelShuffle;
		bool sourceRegion;
		bool expected;
	};
	// Takes the draw by value and returns the changed copy, so the shared triangles draw stays as
	// it is for the later row that uses it unedited.
	auto edit = [](HwDraw d, std::function<void(HwDraw&)> f) {
		f(d);
		return d;
	};
	GIFRegTEX1 linear{};
	linear.MMAG = GSMagFilter::Linear;
	linear.MMIN = GSMinFilter::Linear;
	HwDraw triangles = ShiftedTexturedSprite(0);
	// The texture mapping is the same as the sprite's; just the primitive type differs, which is
	// enough to turn the readable, overlapping case from true to false unless colour writes are
	// masked.
	triangles.prim = GSPrimType::Triangle;
	const GSPrimOverlap no = GSPrimOverlap::No;
	const GSPrimOverlap yes = GSPrimOverlap::Yes;
	// The draw reads texels 0 to 31. Region repeat with mask 0x3F keeps all their bits, while 0x0F
	// drops bit 4, so texel 16 would become 0. Region clamp to 0..31 changes nothing, while 0..15
	// would pull texels 16 to 31 back to 15. A frame mask of 0x00FFFFFF protects colour and leaves
	// the alpha byte writable.
	const Case cases[] = {
		{"one texel per pixel", ShiftedTexturedSprite(0), BarrierFeatures(false), 1, no, GSPsm::C_32, false, false, true},
		{"at accuracy Minimum", ShiftedTexturedSprite(0), BarrierFeatures(false), 0, no, GSPsm::C_32, false, false, false},
		{"texels shifted by 8", ShiftedTexturedSprite(8), BarrierFeatures(false), 1, no, GSPsm::C_32, false, false, false},
		{"linear sampling", edit(ShiftedTexturedSprite(0), [&](HwDraw& d) { d.tex1 = linear.U64; }), BarrierFeatures(false), 1, no, GSPsm::C_32, false,
			false, false},
		{"a palette texture narrower than the frame", ShiftedTexturedSprite(8), BarrierFeatures(false), 1, no, GSPsm::P_8, false, false, true},
		{"a channel shuffle", ShiftedTexturedSprite(8), BarrierFeatures(false), 1, no, GSPsm::C_32, true, false, true},
		{"overlap without a readable destination", ShiftedTexturedSprite(0), BarrierFeatures(false), 1, yes, GSPsm::C_32, false, false, false},
		{"overlapping sprites on a readable destination", ShiftedTexturedSprite(0), BarrierFeatures(true), 1, yes, GSPsm::C_32, false, false, true},
		{"overlapping triangles writing alpha only", edit(triangles, [](HwDraw& d) { d.frame = FrameValue(0, 10, GSPsm::C_32, 0x00FFFFFF); }),
			BarrierFeatures(true), 1, yes, GSPsm::C_32, false, false, true},
		{"overlapping triangles writing colour", triangles, BarrierFeatures(true), 1, yes, GSPsm::C_32, false, false, false},
		{"region repeat keeping the draw's bits", edit(ShiftedTexturedSprite(0), [](HwDraw& d) { d.clamp = ClampValue(3, 0, 0x3F, 0); }),
			BarrierFeatures(false), 1, no, GSPsm::C_32, false, false, true},
		{"region repeat cutting the draw's bits", edit(ShiftedTexturedSprite(0), [](HwDraw& d) { d.clamp = ClampValue(3, 0, 0x0F, 0); }),
			BarrierFeatures(false), 1, no, GSPsm::C_32, false, false, false},
		{"region clamp around the draw", edit(ShiftedTexturedSprite(0), [](HwDraw& d) { d.clamp = ClampValue(0, 2, 0, 0, 0, 31); }),
			BarrierFeatures(false), 1, no, GSPsm::C_32, false, false, true},
		{"region clamp inside the draw", edit(ShiftedTexturedSprite(0), [](HwDraw& d) { d.clamp = ClampValue(0, 2, 0, 0, 0, 15); }),
			BarrierFeatures(false), 1, no, GSPsm::C_32, false, false, false},
		{"a source region of another buffer", edit(ShiftedTexturedSprite(0), [](HwDraw& d) { d.tex0 = Tex0Value(0x2000, 10, GSPsm::C_32, 6, 6); }),
			BarrierFeatures(false), 1, no, GSPsm::C_32, false, true, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		OlvixConfig::GraphicsOptions options;
		options.accurate_blending_unit = c.accuracy;
		// A fresh harness for every row keeps targets and renderer state from leaking into the
		// next. The options go in through the constructor, so accuracy must be set before this.
		GSRendererHWHarness h(options, c.features);
		GSTextureCache::Target* target = MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {64, 64});
		ASSERT_NE(target, nullptr);
		// The format goes to the source alone; the draw's TEX0 keeps its own. That is how the
		// palette row differs from the shifted C_32 row, which gets the opposite answer.
		auto source = MakeSourceAt(0, c.sourcePsm);
		// In the region row the draw's TEX0 points at 0x2000 while the source and target stay at
		// 0, so the matching addresses of source and target must not be enough for a yes.
		if (c.sourceRegion)
			source->tex_region.SetX(0, 32);
		RunHwDraw(h, c.draw, [&](GSRendererHWTestAccess& r) {
			// Set by hand, since a draw of one quad would not overlap itself.
			r.SetPrimOverlap(c.overlap);
			r.channel_shuffle_active = c.channelShuffle;
			EXPECT_EQ(r.CanSampleTargetInShader(*target, *source, {0, 0, 32, 32}), c.expected);
			// Cleared before the callback returns so that the forced shuffle does not outlast the
			// check.
			r.channel_shuffle_active = 0;
		});
	}
}

// Checks the return value together with the hazard and the barrier requests left in draw_config.
// Overlap on a readable destination asks for a full barrier; relaxed mode or a channel shuffle
// brings it down to one. A refused row returns false and must leave no hazard and no barrier
// behind.
TEST(GSRendererHWBarriers, MarkSamplerHazard)
{
	struct Case
	{
		const char* what;
		bool sampleDepth; // else the colour target
		GSDeviceFeatures features;
		GSPrimOverlap overlap;
		bool relaxed;
		bool channelShuffle;
		bool depthWritten;
		bool result;
		GSTextureHazard hazard;
		bool one;
		bool full;
	};
	const GSDeviceFeatures plain = BarrierFeatures(false);
	const GSDeviceFeatures readable = BarrierFeatures(true);
	// Adds test_and_sample_depth to the readable profile. With it, overlapping depth reads need
	// neither hazard nor barrier, but reading depth while the draw writes it is still refused.
	const GSDeviceFeatures sampleWhileTesting = BarrierFeatures(true, [](GSDeviceFeatures& f) { f.test_and_sample_depth = true; });
	const GSPrimOverlap no = GSPrimOverlap::No;
	const GSPrimOverlap yes = GSPrimOverlap::Yes;
	using TH = GSTextureHazard;
	const Case cases[] = {
		{"the frame, no overlap", false, readable, no, false, false, false, true, TH::RT, true, false},
		{"the frame, overlapping", false, readable, yes, false, false, false, true, TH::RT, false, true},
		{"the frame, overlapping, relaxed", false, readable, yes, true, false, false, true, TH::RT, true, false},
		{"the frame, overlapping, channel shuffle", false, readable, yes, false, true, false, true, TH::RT, true, false},
		{"the frame, overlapping, unreadable", false, plain, yes, false, false, false, true, TH::RT, true, false},
		{"depth while writing depth", true, readable, no, false, false, true, false, TH::NONE, false, false},
		{"depth while writing depth, device samples while testing", true, sampleWhileTesting, no, false, false, true, false, TH::NONE,
			false, false},
		{"depth, no overlap", true, readable, no, false, false, false, true, TH::DEPTH, true, false},
		{"depth, overlapping", true, readable, yes, false, false, false, true, TH::DEPTH, false, true},
		{"depth, overlapping, relaxed", true, readable, yes, true, false, false, true, TH::DEPTH, true, false},
		{"depth, overlapping, channel shuffle", true, readable, yes, false, true, false, true, TH::DEPTH, true, false},
		{"depth, unreadable", true, plain, no, false, false, false, false, TH::NONE, false, false},
		{"depth the device samples while testing", true, sampleWhileTesting, yes, false, false, false, true, TH::NONE, false, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		GSRendererHWHarness h({}, c.features);
		GSTextureCache::Target* color = MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {64, 64});
		// 0x100 pages of 32 blocks put the depth target at block 0x2000, away from the colour
		// target at 0.
		GSTextureCache::Target* depth = MakeHwTarget(h, GSTextureCache::DepthTarget, 0x100 * 32, 10, GSPsm::Z_32, {64, 64});
		ASSERT_TRUE(color && depth);
		auto source = MakeSourceAt(0, GSPsm::C_32);
		// The source's TBP0 stays 0 in the depth rows too, so the shared host texture is what ties
		// the source to the depth target.
		source->host_texture = c.sampleDepth ? depth->host_texture : color->host_texture;
		source->borrowed_texture = 1;
		RunHwDraw(h, ShiftedTexturedSprite(0), [&](GSRendererHWTestAccess& r) {
			r.texture_in_use = 1;
			r.SetPrimOverlap(c.overlap);
			r.channel_shuffle_active = c.channelShuffle;
			r.draw_config.depth.zwe = c.depthWritten;
			EXPECT_EQ(r.MarkSamplerHazard(*source, color, depth, c.relaxed, true), c.result);
			EXPECT_EQ(r.draw_config.tex_hazard, c.hazard);
			EXPECT_EQ(r.draw_config.require_one_barrier, c.one);
			EXPECT_EQ(r.draw_config.require_full_barrier, c.full);

			// Without a used texture nothing is sampled.
			r.draw_config = {};
			r.texture_in_use = 0;
			// Holds for the rows refused above as well. The config was reset first, so a hazard
			// seen here could come from this second call alone.
			EXPECT_TRUE(r.MarkSamplerHazard(*source, color, depth, c.relaxed, true));
			EXPECT_EQ(r.draw_config.tex_hazard, TH::NONE);
			r.channel_shuffle_active = 0;
		});
		// The texture belongs to the target. It is taken out before the source is destroyed at the
		// end of the iteration.
		source->host_texture = nullptr;
	}
}

// Puts barrier requests into draw_config and checks what FinalizeBarriers leaves of them: dropped,
// reduced from full to one, or kept.
TEST(GSRendererHWBarriers, FinalizeBarriers)
{
	struct Case
	{
		const char* what;
		GSDeviceFeatures features;
		bool softwareDepth;
		GSPrimOverlap overlap;
		int32_t shuffle;
		bool oneBefore;
		bool fullBefore;
		bool one;
		bool full;
	};
	const GSDeviceFeatures fetch = BarrierFeatures(true, [](GSDeviceFeatures& f) { f.framebuffer_fetch = true; });
	// Both fetch profiles also have texture barriers, so the dropped requests come from
	// framebuffer fetch. Depth feedback makes a difference when depth is tested in the shader: one
	// barrier then survives.
	const GSDeviceFeatures fetchWithDepth = BarrierFeatures(true, [](GSDeviceFeatures& f) {
		f.framebuffer_fetch = true;
		f.depth_feedback = true;
	});
	const GSDeviceFeatures readable = BarrierFeatures(true);
	const GSDeviceFeatures plain = BarrierFeatures(false);
	const GSPrimOverlap no = GSPrimOverlap::No;
	const GSPrimOverlap yes = GSPrimOverlap::Yes;
	const Case cases[] = {
		{"framebuffer fetch needs no barrier", fetch, false, yes, 0, true, true, false, false},
		{"framebuffer fetch with software depth on depth feedback", fetchWithDepth, true, no, 0, true, false, true, false},
		{"framebuffer fetch with software depth without depth feedback", fetch, true, no, 0, true, false, false, false},
		{"an unreadable destination has no full barrier", plain, false, yes, 0, true, true, true, false},
		{"a full barrier without overlap is one barrier", readable, false, no, 0, false, true, true, false},
		{"a full barrier during a texture shuffle is one barrier", readable, false, yes, 1, false, true, true, false},
		{"a full barrier with overlap stays", readable, false, yes, 0, false, true, false, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		GSRendererHWHarness h({}, c.features);
		HwDraw d;
		// The first two quads coincide, so a full barrier has something to split. The same quads
		// serve the rows without overlap, where the value forced below decides and not the
		// geometry.
		d.quads = {{{0, 0, 32, 32}}, {{0, 0, 32, 32}}, {{40, 0, 48, 8}}};
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			r.SetPrimOverlap(c.overlap);
			r.texture_shuffle_kind = c.shuffle;
			// A nonzero ztst stands for a depth test done in the shader, 0 for none.
			r.draw_config.ps.ztst = c.softwareDepth ? GSDepthTestMethod::GreaterEqual : 0;
			r.draw_config.require_one_barrier = c.oneBefore;
			r.draw_config.require_full_barrier = c.fullBefore;
			r.FinalizeBarriers(nullptr);
			EXPECT_EQ(r.draw_config.require_one_barrier, c.one);
			EXPECT_EQ(r.draw_config.require_full_barrier, c.full);
			// Batches exist exactly when the full barrier survives; a reduced request must leave
			// the pointer null.
			EXPECT_EQ(r.draw_config.barrier_batches != nullptr, c.full);
			r.texture_shuffle_kind = 0;
		});
	}
}

TEST(GSRendererHWBarriers, FullBarrierBatchesAtTheTargetsScale)
{
	GSRendererHWHarness h({}, BarrierFeatures(true));
	GSTextureCache::Target* target = MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {64, 64});
	ASSERT_NE(target, nullptr);
	// FinalizeBarriers takes the scale from the target it is given, so this must be set before the
	// draw runs.
	target->upscale = 2.0f;
	HwDraw d;
	// The second sprite overlaps the first; the third overlaps neither.
	d.quads = {{{0, 0, 16, 16}}, {{8, 8, 24, 24}}, {{40, 0, 48, 8}}};
	RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
		r.SetPrimOverlap(GSPrimOverlap::Yes);
		r.draw_config.require_full_barrier = true;
		r.FinalizeBarriers(target);
		// The device's lists come last and must still hold every batch.
		r.SetupPrimitiveAssembly(2.0f, 1.0f, 1.0f, false, false);
		ASSERT_TRUE(r.draw_config.require_full_barrier);
		ASSERT_NE(r.draw_config.barrier_batches, nullptr);
		ASSERT_NE(r.draw_config.barrier_batch_rects, nullptr);
		EXPECT_TRUE(r.draw_config.BarrierBatchesFit());
		const std::vector<uint64_t>& batches = *r.draw_config.barrier_batches;
		const std::vector<GSRect>& rects = *r.draw_config.barrier_batch_rects;
		ASSERT_EQ(batches.size(), 2u);
		// Batches count sprites. The second sprite (8 to 24) meets the first (0 to 16) and so
		// starts a new batch; the third touches neither and joins it, giving 1 and 2.
		EXPECT_EQ(batches[0], 1u);
		EXPECT_EQ(batches[1], 2u);
		// The first batch's rectangle is the first sprite at twice its size (and a margin).
		EXPECT_LE(rects[0].left, 0);
		EXPECT_GE(rects[0].right, 32);
		// The sprite ends at 16 * 2 = 32, so this limits the margin to less than 8 pixels.
		EXPECT_LT(rects[0].right, 40);
		// The third sprite ends at 48, or 96 when doubled, so the second rectangle has to cover
		// both sprites of its batch.
		EXPECT_GE(rects[1].right, 96);
	});
}

// Moves the context's frame, depth and scissor away from the draw's registers, as a retargeted
// draw would, and expects FinishDraw to derive them again from the registers.
TEST(GSRendererHWBarriers, FinishDrawRestoresTheContextsLayouts)
{
	GSRendererHWHarness h;
	HwDraw d;
	d.frame = FrameValue(0x40, 10, GSPsm::C_32);
	d.zbuf = ZbufValue(0x80, GSPsm::Z_24, false);
	d.scissor = HwReg::Scissor(0, 0, 99, 49);
	RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
		GSContextRegisters& context = r.DrawContextRegisters();
		r.RetargetFrame(0x3000, 4, GSPsm::C_16);
		r.RetargetDepth(0x3800, GSPsm::Z_16);
		context.scissor[2] = 7;
		// Proves that the retarget took effect; otherwise the checks after FinishDraw could pass
		// without anything being restored.
		ASSERT_EQ(context.frameOffset.bp, 0x3000u);
		r.FinishDraw(false);
		// FRAME and ZBUF count pages while the offsets count blocks, 32 to a page: 0x40 becomes
		// 0x800.
		EXPECT_EQ(context.frameOffset.bp, 0x40u * 32);
		EXPECT_EQ(context.frameOffset.psm, GSPsm::C_32);
		EXPECT_EQ(context.zbufOffset.bp, 0x80u * 32);
		EXPECT_EQ(context.zbufOffset.psm, GSPsm::Z_24);
		// The register holds inclusive edges and the context exclusive ones, so 99 and 49 come
		// back as 100 and 50.
		EXPECT_EQ(context.scissor[2], 100);
		EXPECT_EQ(context.scissor[3], 50);

		// Layouts that still match the working registers stay as they are.
		const GSOffset frame = context.frameOffset;
		// Makes the working registers equal to the context's, so the second FinishDraw finds no
		// difference to restore.
		r.working.FRAME = context.FRAME;
		r.working.ZBUF = context.ZBUF;
		r.FinishDraw(false);
		EXPECT_EQ(context.frameOffset.bp, frame.bp);
	});
}
