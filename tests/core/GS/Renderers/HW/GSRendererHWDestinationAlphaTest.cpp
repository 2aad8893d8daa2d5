// The destination-alpha test of hardware draws from GIF streams: when it is dropped or the draw
// skipped, which mechanism each device profile gets, and the stencil texture with its fallbacks.

#include "GSRendererHWDrawStream.h"

#include "LogCapture.h"

#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kvex::test;

namespace
{
	// Only DATE and DATM are set. The alpha test and the depth test stay off, so nothing but the
	// stored alpha decides which pixels pass.
	uint64_t DateTest(bool datm)
	{
		return TestValue(false, 0, 0, 0, true, false, 0, datm);
	}

	// Two quads side by side with source alpha lo and hi.
	HwDraw DateDraw(bool datm, uint8_t lo = 0x20, uint8_t hi = 0x40)
	{
		HwDraw d;
		d.test = DateTest(datm);
		// The quads meet at x = 16 without sharing a pixel, so any overlap in a run comes from
		// DateRun::overlap and not from this geometry. What the pair supplies is the source alpha
		// range, lo to hi.
		d.quads = {{{0, 0, 16, 16}, {}, 0x10, 0x20, 0x30, lo}, {{16, 0, 32, 16}, {}, 0x10, 0x20, 0x30, hi}};
		return d;
	}

	// Edits a copy of the null profile, so a case names just the features it turns on and leaves
	// the others as RecordingDevice::NullFeatures gives them.
	GSDeviceFeatures Features(std::function<void(GSDeviceFeatures&)> edit)
	{
		GSDeviceFeatures f = RecordingDevice::NullFeatures();
		edit(f);
		return f;
	}

	// The defaults leave the outcome open: primitives overlap, the stored alpha may be anything
	// from 0 to 255, and all four channels are written. A case changes what it needs to settle the
	// question.
	struct DateRun
	{
		GSDeviceFeatures features = RecordingDevice::NullFeatures();
		GSPrimOverlap overlap = GSPrimOverlap::Yes;
		int32_t lowest = 0;
		int32_t highest = 255;
		uint8_t colormask = 0xF;
		std::function<void(GSRendererHWTestAccess&, GSHardwareDrawConfig&)> before; // after the reset of the configuration
		// Runs once the colour target exists. A surface failure armed here therefore strikes what
		// the draw creates and not the target itself.
		std::function<void(GSRendererHWHarness&)> prepare; // on the harness before the draw
	};

	// For a draw that is skipped or whose test is dropped, just skipped and date carry a result;
	// the other members keep these defaults.
	struct DateResult
	{
		bool skipped = false;
		GSRendererHW::GSDestAlphaDecision date;
		// Passed by reference to ChooseDestinationAlphaMode, which narrows the range to the stored
		// alphas that can pass.
		int32_t rtMin = 0, rtMax = 255;
		GSHardwareDrawConfig config;
		bool stencilFetched = false;
	};

	// enabled in, then ResolveDestinationAlphaTest, ChooseDestinationAlphaMode and
	// SetupDestinationAlphaTest as the draw pipeline calls them.
	DateResult RunDate(const HwDraw& draw, const DateRun& run)
	{
		GSRendererHWHarness h({}, run.features);
		GSTextureCache::Target* target = MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {64, 64});
		// Replaces the alpha range the new target came with, since this range is what
		// ResolveDestinationAlphaTest is given to judge the stored alpha by.
		target->lowest_alpha = run.lowest;
		target->highest_alpha = run.highest;
		if (run.prepare)
			run.prepare(h);
		DateResult out;
		RunHwDraw(h, draw, [&](GSRendererHWTestAccess& r) {
			// The reset must come before the colour mask, the target and the before hook, or it
			// would wipe out what they set.
			r.draw_config = GSHardwareDrawConfig{};
			r.draw_config.colormask = run.colormask;
			r.draw_config.color_target = target->host_texture;
			r.SetPrimOverlap(run.overlap);
			if (run.before)
				run.before(r, r.draw_config);
			out.date.enabled = true;
			out.skipped = r.ResolveDestinationAlphaTest(out.date, *target);
			// The later two stages expect a test that is still wanted. Leaving here keeps
			// out.config in its default state, which the callers do not inspect for such draws.
			if (out.skipped || !out.date.enabled)
				return;
			r.ChooseDestinationAlphaMode(out.date, *target, out.rtMin, out.rtMax);
			GSTexture* stencil = nullptr;
			r.SetupDestinationAlphaTest(out.date, false, stencil);
			// Copied before the stencil goes back to the pool. The copy is good for comparing
			// modes and flags, but its depth_target must not be used once RunDate has returned.
			out.config = r.draw_config;
			out.stencilFetched = stencil != nullptr;
			// SetupDestinationAlphaTest hands the texture over through the reference. It must also
			// be bound as the depth target, and it is returned here because no later stage of the
			// pipeline runs to do so.
			if (stencil)
			{
				EXPECT_EQ(r.draw_config.depth_target, stencil);
				GSActiveDevice->ReturnTextureToPool(stencil);
			}
		});
		return out;
	}
} // namespace

// DATM 1 passes stored alphas of 128 and above, DATM 0 those below. The test can go when all
// stored alphas pass and the draw cannot change that for its own later primitives; the whole draw
// can go when none pass.
TEST(GSRendererHWDestinationAlpha, DroppedOrSkippedWhereTheOutcomeIsKnown)
{
	struct Case
	{
		const char* what;
		bool datm;
		int32_t lowest, highest;
		// Without overlap no pixel is tested after the draw has written it, so the alpha the draw
		// writes cannot matter. With overlap, lo and hi come into play.
		GSPrimOverlap overlap;
		uint8_t lo, hi;
		bool skipped;
		bool enabled;
	};
	const GSPrimOverlap no = GSPrimOverlap::No, yes = GSPrimOverlap::Yes;
	// Two rows with overlap show the difference. Under DATM 1, writing 0x80 to 0x90 keeps each
	// pixel at 128 or more, so the test still passes and is dropped. Under DATM 0, writing 0x90
	// (144) over a stored 100 would make a later primitive fail there, so the test stays.
	const Case cases[] = {
		{"DATM 1, no stored alpha reaches 128: skipped", true, 0, 100, yes, 0x20, 0x40, true, true},
		{"DATM 1, every stored alpha passes, stable: dropped", true, 130, 255, no, 0x20, 0x40, false, false},
		{"DATM 1, every pixel passes, the draw writes alpha 128 and up: dropped", true, 130, 255, yes, 0x80, 0x90, false, false},
		{"DATM 1, mixed stored alpha: kept", true, 0, 255, yes, 0x20, 0x40, false, true},
		{"DATM 0, every stored alpha at 128 or above: skipped", false, 130, 255, yes, 0x20, 0x40, true, true},
		{"DATM 0, no stored alpha reaches 128, stable: dropped", false, 0, 100, no, 0x20, 0x40, false, false},
		{"DATM 0, the draw may push alpha past 127: kept", false, 0, 100, yes, 0x20, 0x90, false, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		DateRun run;
		run.lowest = c.lowest;
		run.highest = c.highest;
		run.overlap = c.overlap;
		const DateResult r = RunDate(DateDraw(c.datm, c.lo, c.hi), run);
		// A skipped draw leaves enabled as it came in, which is why the skipped rows expect true
		// in both columns.
		EXPECT_EQ(r.skipped, c.skipped);
		EXPECT_EQ(r.date.enabled, c.enabled);
	}
}

TEST(GSRendererHWDestinationAlpha, MechanismByProfile)
{
	struct Case
	{
		const char* what;
		GSDeviceFeatures features;
		GSPrimOverlap overlap;
		GSDestAlphaMode mode;
		uint32_t psDate;
		bool fullBarrier;
	};
	const GSPrimOverlap no = GSPrimOverlap::No, yes = GSPrimOverlap::Yes;
	// The rows also fix the order of preference: primitive id wins over the stencil when both are
	// there, and over the texture barrier once primitives overlap. StencilOne is what remains for
	// a device with nothing but a stencil.
	const Case cases[] = {
		{"framebuffer fetch: the shader tests", Features([](GSDeviceFeatures& f) { f.framebuffer_fetch = true; }), yes,
			GSDestAlphaMode::Full, GSPsDate::BarrierDatm1, true},
		{"texture barrier without overlap: the shader tests", Features([](GSDeviceFeatures& f) { f.texture_barrier = true; }), no,
			GSDestAlphaMode::Full, GSPsDate::BarrierDatm1, true},
		{"primitive id without a readable destination", Features([](GSDeviceFeatures& f) {
			 f.primitive_id = true;
			 f.stencil_buffer = true;
		 }),
			yes, GSDestAlphaMode::PrimIDTracking, GSPsDate::PrimIDInitDatm1, false},
		{"stencil only: each pixel once", Features([](GSDeviceFeatures& f) { f.stencil_buffer = true; }), yes, GSDestAlphaMode::StencilOne,
			GSPsDate::Off, false},
		{"texture barrier and primitive id with overlap: primitive id", Features([](GSDeviceFeatures& f) {
			 f.texture_barrier = true;
			 f.primitive_id = true;
		 }),
			yes, GSDestAlphaMode::PrimIDTracking, GSPsDate::PrimIDInitDatm1, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		DateRun run;
		run.features = c.features;
		run.overlap = c.overlap;
		// Triangles, so that the sprite-list batch count does not decide.
		HwDraw d = DateDraw(true, 0x20, 0x90);
		d.prim = GSPrimType::Triangle;
		// Four more copies of the second quad make six and leave the alpha range at 0x20 to 0x90,
		// on both sides of 128, so the source alpha does not settle the outcome.
		d.quads.resize(6, d.quads[1]);
		const DateResult r = RunDate(d, run);
		ASSERT_TRUE(r.date.enabled);
		EXPECT_EQ(r.config.destination_alpha, c.mode);
		EXPECT_EQ(r.config.ps.date, c.psDate);
		EXPECT_EQ(r.config.require_full_barrier, c.fullBarrier);
		// DATM 1 lets through stored alphas of 128 and up, so the lower bound of what the draw can
		// meet rises from 0 to 128.
		EXPECT_EQ(r.rtMin, 128);
		EXPECT_EQ(r.config.datm, GSDatmShader::DATM1);
		if (c.mode == GSDestAlphaMode::StencilOne)
		{
			EXPECT_TRUE(r.stencilFetched);
			EXPECT_TRUE(r.config.depth.date);
			EXPECT_TRUE(r.config.depth.date_one);
		}
	}
}

TEST(GSRendererHWDestinationAlpha, StencilTextureFailureFallbacks)
{
	struct Case
	{
		const char* what;
		GSDeviceFeatures features;
		bool oneBarrier;
		GSDestAlphaMode mode;
		bool enabled;
		const char* warning;
	};
	const Case cases[] = {
		{"a one-time barrier: the shader tests", Features([](GSDeviceFeatures& f) { f.stencil_buffer = true; }), true, GSDestAlphaMode::Full,
			true, "HW: Depth buffer creation failed for Stencil Date. Fallback to Full."},
		{"primitive id available", Features([](GSDeviceFeatures& f) {
			 f.stencil_buffer = true;
			 f.primitive_id = true;
		 }),
			false, GSDestAlphaMode::PrimIDTracking, true, "HW: Depth buffer creation failed for Stencil Date. Fallback to PrimIDTracking."},
		{"nothing left: the test is off", Features([](GSDeviceFeatures& f) { f.stencil_buffer = true; }), false, GSDestAlphaMode::Off, false,
			"HW: Depth buffer creation failed for Stencil Date."},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		LogCapture log;
		DateRun run;
		run.features = c.features;
		// No source alpha passes DATM 1: the stencil lets each pixel be written once.
		run.before = [&](GSRendererHWTestAccess&, GSHardwareDrawConfig& config) { config.require_one_barrier = c.oneBarrier; };
		run.prepare = [](GSRendererHWHarness& h) { h.device.FailMakeSurface(1, 4); };
		const DateResult r = RunDate(DateDraw(true, 0x20, 0x40), run);
		EXPECT_FALSE(r.stencilFetched);
		EXPECT_EQ(r.config.destination_alpha, c.mode);
		// With neither a barrier nor primitive ids left, the test is switched off and the draw
		// itself is not skipped.
		EXPECT_EQ(r.date.enabled, c.enabled);
		// The last row's text is also the beginning of the other two messages, so it is the mode
		// checked above that tells the fallbacks apart.
		EXPECT_TRUE(log.contains(c.warning));
		if (c.enabled)
		{
			EXPECT_NE(r.config.destination_alpha, GSDestAlphaMode::Off);
		}
	}
	{
		SCOPED_TRACE("alpha not written, with a stencil texture: plain stencil and nothing logged");
		LogCapture log;
		DateRun run;
		run.features = Features([](GSDeviceFeatures& f) { f.stencil_buffer = true; });
		// Leaves out the alpha bit. The stored alpha then cannot change while the draw runs, so a
		// stencil made once stays right even though the primitives overlap, and no pixel has to be
		// limited to one write.
		run.colormask = 0x7;
		const DateResult r = RunDate(DateDraw(true, 0x20, 0x90), run);
		EXPECT_TRUE(r.stencilFetched);
		EXPECT_EQ(r.config.destination_alpha, GSDestAlphaMode::Stencil);
		EXPECT_TRUE(r.config.depth.date);
		EXPECT_FALSE(log.contains("Depth buffer creation failed"));
	}
}
