// The alpha range each target can hold, kept draw by draw, and whether a draw may keep a target's
// alpha in the corrected form, undoing it on the device where it may not.

#include "GSRendererHWDrawStream.h"

#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	// One write bit per channel with alpha as bit 3, so the tests that use 0b0111 instead leave
	// alpha unwritten.
	constexpr uint8_t AllChannels = 0xF;

	// Builds a single flat sprite whose colour stays fixed, leaving alpha as the value that
	// matters. Base 0 and width 10 repeat what the tests give MakeHwTarget for their colour
	// targets, so the draw lands on the target being tracked.
	HwDraw AlphaSprite(GSRect rect, uint8_t alpha, uint32_t psm = GSPsm::C_32)
	{
		HwDraw d;
		d.frame = FrameValue(0, 10, psm);
		d.quads = {{rect, {}, 0x10, 0x20, 0x30, alpha}};
		return d;
	}

	// Holds the returned range beside the three fields read back from the target, so a test can
	// tell a wrong result from one that was computed but not stored.
	struct Outcome
	{
		GSRendererHW::AlphaRange range;
		int32_t lowest = 0;
		int32_t highest = 0;
		bool varies = false;
	};

	// A colour target of psm over size holding [lowest, highest], drawn by d.
	Outcome Update(const HwDraw& d, uint32_t psm, GSSize size, int32_t lowest, int32_t highest, bool varies)
	{
		GSRendererHWHarness h;
		GSTextureCache::Target* t = MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 10, psm, size);
		// ASSERT_NE needs a function returning void, so a null target is reported here and the
		// caller then compares against a default Outcome.
		EXPECT_NE(t, nullptr);
		Outcome out;
		if (!t)
			return out;
		// The draw is merged into whatever range the target already holds, so the starting values
		// must be in place before the call.
		t->lowest_alpha = lowest;
		t->highest_alpha = highest;
		t->alpha_varies = varies;
		GIFRegTEX0 tex0{};
		tex0.TBP0 = 0x2000;
		GSTextureCache::Source source(tex0, GIFRegTEXA{});
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			// The colour write mask and shader masking FBMSK asks for.
			r.SetupShuffleAndFrameMask(*t, source);
			// Without overlap the draw's own alpha stays out of the before range;
			// OverlappingPrimitivesReadWhatTheyWrite covers the other setting.
			r.SetPrimOverlap(GSPrimOverlap::No);
			out.range = r.UpdateTargetAlphaRange(t, nullptr);
		});
		out.lowest = t->lowest_alpha;
		out.highest = t->highest_alpha;
		out.varies = t->alpha_varies;
		return out;
	}
} // namespace

TEST(GSRendererHWAlphaRange, RangesBeforeAndAfterTheDraw)
{
	// The before values bound what reading the target's alpha can give during the draw, the after
	// values what the target holds next. They are listed apart because they can disagree: the
	// 24-bit row reads as 128 while the stored 10 to 20 stays untouched.
	struct Case
	{
		const char* what;
		HwDraw draw;
		uint32_t psm;
		GSSize size;
		int32_t lowest, highest;
		bool varies;
		int32_t beforeMin, beforeMax, afterMin, afterMax;
		bool variesAfter;
	};
	HwDraw fba = AlphaSprite({0, 0, 32, 32}, 0x10);
	// FBA sets bit 7 of the alpha written, so 0x10 is stored as 0x90. Over the whole target that
	// is the only value left; over a 16x16 part the old zeros remain and the range becomes 0 to
	// 0x90.
	fba.fba = 1;
	HwDraw fbaPart = AlphaSprite({0, 0, 16, 16}, 0x10);
	fbaPart.fba = 1;
	HwDraw maskedBit = AlphaSprite({0, 0, 32, 32}, 0x10, GSPsm::C_32);
	// Bit 31 of a 32-bit pixel is bit 7 of its alpha, so this mask protects that single bit and
	// lets the lower seven be written.
	maskedBit.frame = FrameValue(0, 10, GSPsm::C_32, 0x80000000);
	// A draw covering the 32x32 target replaces its range, and one covering a 16x16 part is joined
	// to it, so 64 drawn over part of 0 to 255 leaves 0 to 255. In 16-bit rows 0x40 loses its low
	// bits and becomes 0, while 0xC0 becomes 128. The varies flag does not follow from the two
	// ends: partial FBA ends at 0 to 0x90 with the flag still false.
	const Case cases[] = {
		{"a 24-bit target reads as 128", AlphaSprite({0, 0, 16, 16}, 0x40, GSPsm::C_24), GSPsm::C_24, {32, 32}, 10, 20, false, 128, 128, 10,
			20, false},
		{"constant alpha over the whole target", AlphaSprite({0, 0, 32, 32}, 64), GSPsm::C_32, {32, 32}, 0, 255, true, 0, 255, 64, 64,
			false},
		{"constant alpha over part of the target", AlphaSprite({0, 0, 16, 16}, 64), GSPsm::C_32, {32, 32}, 0, 255, true, 0, 255, 0, 255,
			true},
		{"FBA over the whole target", fba, GSPsm::C_32, {32, 32}, 0, 0, false, 0, 0, 0x90, 0x90, false},
		{"FBA over part of the target", fbaPart, GSPsm::C_32, {32, 32}, 0, 0, false, 0, 0, 0, 0x90, false},
		{"a 16-bit target keeps bit 7: low alpha", AlphaSprite({0, 0, 32, 32}, 0x40, GSPsm::C_16), GSPsm::C_16, {32, 32}, 0, 128, true,
			0, 128, 0, 0, false},
		{"a 16-bit target keeps bit 7: high alpha", AlphaSprite({0, 0, 32, 32}, 0xC0, GSPsm::C_16), GSPsm::C_16, {32, 32}, 0, 0, false, 0,
			0, 128, 128, false},
		// Bit 7 masked: it keeps what the target had (0x80) and the draw's 0x10 fills the rest.
		{"the top alpha bit masked", maskedBit, GSPsm::C_32, {32, 32}, 0x80, 0x80, false, 0x80, 0x80, 0x10, 0x90, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		const Outcome o = Update(c.draw, c.psm, c.size, c.lowest, c.highest, c.varies);
		EXPECT_EQ(o.range.beforeMin, c.beforeMin);
		EXPECT_EQ(o.range.beforeMax, c.beforeMax);
		EXPECT_EQ(o.range.afterMin, c.afterMin);
		EXPECT_EQ(o.range.afterMax, c.afterMax);
		// The target must store the same after range that the call returned, including in the rows
		// where nothing changes.
		EXPECT_EQ(o.lowest, c.afterMin);
		EXPECT_EQ(o.highest, c.afterMax);
		EXPECT_EQ(o.varies, c.variesAfter);
	}
}

TEST(GSRendererHWAlphaRange, OverlappingPrimitivesReadWhatTheyWrite)
{
	GSRendererHWHarness h;
	GSTextureCache::Target* t = MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {32, 32});
	ASSERT_NE(t, nullptr);
	// A single starting value makes the source of any widening plain: only the draw's 0xF0 can
	// raise the upper end of the before range.
	t->lowest_alpha = 0x20;
	t->highest_alpha = 0x20;
	RunHwDraw(h, AlphaSprite({0, 0, 16, 16}, 0xF0), [&](GSRendererHWTestAccess& r) {
		r.draw_config.colormask = AllChannels;
		// The draw has just one sprite, so overlap is forced by hand. A later primitive could then
		// read alpha an earlier one wrote, which is why the before range becomes 0x20 to 0xF0.
		r.SetPrimOverlap(GSPrimOverlap::Yes);
		const GSRendererHW::AlphaRange range = r.UpdateTargetAlphaRange(t, nullptr);
		EXPECT_EQ(range.beforeMin, 0x20);
		EXPECT_EQ(range.beforeMax, 0xF0);
	});
}

TEST(GSRendererHWAlphaRange, TextureShuffleWritingAlpha)
{
	GSRendererHWHarness h;
	GSTextureCache::Target* t = MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {32, 32});
	ASSERT_NE(t, nullptr);
	t->lowest_alpha = 0x40;
	t->highest_alpha = 0x40;
	// The sprite's own alpha is 0, and its 32x32 area covers the target, so the old 0x40 must drop
	// out of the first result.
	RunHwDraw(h, AlphaSprite({0, 0, 32, 32}, 0), [&](GSRendererHWTestAccess& r) {
		r.draw_config.colormask = AllChannels;
		r.SetPrimOverlap(GSPrimOverlap::No);
		r.texture_shuffle_kind = 2;
		r.working.TEXA.TA0 = 0x00;
		r.working.TEXA.TA1 = 0x80;
		// The shuffle covers the target: its alpha comes from TA0 and TA1 alone.
		GSRendererHW::AlphaRange range = r.UpdateTargetAlphaRange(t, nullptr);
		// The upper end is 0xFF and not TA1's 0x80: TA0 and TA1 settle bit 7, and the bits below
		// it may hold anything.
		EXPECT_EQ(range.afterMin, 0x00);
		EXPECT_EQ(range.afterMax, 0xFF);
		EXPECT_TRUE(t->alpha_varies);

		// With the alpha half masked it can only widen the range.
		t->lowest_alpha = 0x40;
		// The first call stored 0 to 0xFF in the target, so the range is set back before the
		// second call. TA0 and TA1 are now both 0x80, which means a lower end of 0x40 can only
		// come from what the target held before.
		t->highest_alpha = 0x40;
		r.working.TEXA.TA0 = 0x80;
		r.working.FRAME.FBMSK = 0x00FC0000;
		range = r.UpdateTargetAlphaRange(t, nullptr);
		EXPECT_EQ(range.afterMin, 0x40);
		EXPECT_EQ(range.afterMax, 0xFF);
		// The shuffle kind was set by hand, so it is cleared before control returns to the
		// harness.
		r.texture_shuffle_kind = 0;
	});
}

// A depth target's alpha is the top byte of its depth, so 0x7F123456 counts as 0x7F. The sprite
// covers 16x16 of 64x64, and the result is therefore joined to the old 0x50. For 16-bit depth both
// sides keep only bit 7: 0x50 becomes 0 and 0xC0 becomes 0x80.
TEST(GSRendererHWAlphaRange, DepthTargetsTrackTheTopDepthByte)
{
	struct Case
	{
		const char* what;
		uint32_t psm;
		uint32_t z;
		int32_t lowest, highest;
	};
	const Case cases[] = {
		{"32-bit depth", GSPsm::Z_32, 0x7F123456, 0x50, 0x7F},
		{"32-bit depth below the range", GSPsm::Z_32, 0x10000000, 0x10, 0x50},
		{"16-bit depth keeps bit 7", GSPsm::Z_16, 0xC0000000, 0x00, 0x80},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		GSRendererHWHarness h;
		GSTextureCache::Target* depth = MakeHwTarget(h, GSTextureCache::DepthTarget, 0x100 * 32, 10, c.psm, {64, 64});
		ASSERT_NE(depth, nullptr);
		depth->lowest_alpha = 0x50;
		depth->highest_alpha = 0x50;
		HwDraw d;
		d.quads = {{{0, 0, 16, 16}, {}, 0, 0, 0, 0, c.z}};
		// Either target may be null: here only depth is tracked, while the colour tests pass no
		// depth target.
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) { r.UpdateTargetAlphaRange(nullptr, depth); });
		EXPECT_EQ(depth->lowest_alpha, c.lowest);
		EXPECT_EQ(depth->highest_alpha, c.highest);
	}
}

TEST(GSRendererHWAlphaRange, AlphaScalingAllowed)
{
	struct Case
	{
		const char* what;
		uint64_t frame;
		uint64_t alpha;
		int32_t lowest, highest;
		int32_t afterMax;
		bool allowed;
	};
	const uint64_t c32 = FrameValue(0, 10, GSPsm::C_32);
	// Selects (Cs - Cd) * Ad + Cd, a blend whose factor is the target's own alpha.
	const uint64_t readsAd = AlphaValue(GSBlendColor::Source, GSBlendColor::Destination, GSBlendAlpha::Destination, GSBlendColor::Destination);
	// An alpha of 128 stands for one, so an after maximum of 129 already rules scaling out. When
	// the blend reads Ad, a range of 0 to 255 is refused, but a constant 200 is accepted although
	// it lies beyond one.
	const Case cases[] = {
		{"alpha up to one", c32, 0, 0, 128, 128, true},
		{"alpha beyond one", c32, 0, 0, 128, 129, false},
		{"blending by a varying Ad beyond one", c32, readsAd, 0, 255, 100, false},
		{"blending by a constant Ad", c32, readsAd, 200, 200, 100, true},
		{"blending by Ad up to one", c32, readsAd, 0, 128, 100, true},
		{"a frame without alpha", FrameValue(0, 10, GSPsm::C_24), 0, 0, 128, 100, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		GSRendererHWHarness h;
		GSTextureCache::Target* t = MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {32, 32});
		ASSERT_NE(t, nullptr);
		t->lowest_alpha = c.lowest;
		t->highest_alpha = c.highest;
		HwDraw d = AlphaSprite({0, 0, 16, 16}, 0x40);
		// The target stays 32-bit in each row, so the refusal in the last row comes from the
		// draw's 24-bit frame alone.
		d.frame = c.frame;
		d.alpha = c.alpha;
		// A zero ALPHA value in the table doubles as "no blending", so those rows test the after
		// maximum or the frame format without a blend.
		d.abe = c.alpha != 0;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			r.draw_config.colormask = 0b0111; // alpha not written: nothing to restore
			EXPECT_EQ(r.DecideTargetAlphaScaling(t, nullptr, false, c.afterMax).allowed, c.allowed);
		});
	}
}

TEST(GSRendererHWAlphaRange, CorrectedAlphaIsRestoredWhereTheDrawNeedsIt)
{
	// The last three flags separate three endings: the correction is kept and used (corrected and
	// scaled), it is undone by a device copy (restored), or it is dropped without a copy (all
	// three false).
	struct Case
	{
		const char* what;
		int32_t shuffle;
		bool channelShuffle;
		uint32_t processBa;
		uint32_t fbmsk;
		bool drawnThisDraw;
		int32_t afterMax;
		bool alphaWritten;
		bool restored; // on the device, through RTA_DECORRECTION
		bool corrected; // still, afterwards
		bool scaled;
	};
	const Case cases[] = {
		{"alpha beyond one written", 0, false, 0, 0, false, 255, true, true, false, false},
		{"alpha beyond one written by the target's own last draw", 0, false, 0, 0, true, 255, true, false, false, false},
		{"alpha beyond one not written", 0, false, 0, 0, false, 255, false, false, true, true},
		{"alpha up to one", 0, false, 0, 0, false, 128, true, false, true, true},
		{"a shuffle reading blue and alpha", 2, false, 1, 0, false, 128, true, true, false, false},
		{"a shuffle writing all alpha", 2, false, 0, 0x3FFFF, false, 128, true, false, false, false},
		{"a shuffle writing part of alpha", 2, false, 0, 0x00FC0000, false, 128, true, true, false, false},
		{"a shuffle not writing alpha", 2, false, 0, 0, false, 128, false, false, true, true},
		{"a channel shuffle with alpha beyond one", 0, true, 0, 0, false, 255, true, true, false, false},
		{"a channel shuffle within one", 0, true, 0, 0, false, 128, true, false, true, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		GSRendererHWHarness h;
		GSTextureCache::Target* t = MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {32, 32});
		ASSERT_NE(t, nullptr);
		t->lowest_alpha = 0;
		t->highest_alpha = 128;
		t->alpha_corrected = 1;
		GSTexture* before = t->host_texture;
		GIFRegTEX0 tex0{};
		tex0.PSM = GSPsm::C_32;
		auto source = std::make_unique<GSTextureCache::Source>(tex0, GIFRegTEXA{});
		// The source borrows the target's texture, as when a draw samples the target it writes. A
		// restore that replaces the texture must then redirect the source too.
		source->host_texture = before;
		source->borrowed_texture = 1;
		RunHwDraw(h, AlphaSprite({0, 0, 16, 16}, 0x40), [&](GSRendererHWTestAccess& r) {
			// The counter is read inside the callback so that it belongs to the running draw. A
			// match marks the target as last drawn by this draw, and the correction is then
			// dropped without a copy; 0 marks an older target.
			t->last_draw_number = c.drawnThisDraw ? static_cast<uint64_t>(GSState::s_drawCounter.load()) : 0;
			r.texture_shuffle_kind = c.shuffle;
			r.channel_shuffle_active = c.channelShuffle;
			r.draw_config.ps.process_ba = c.processBa;
			r.working.FRAME.FBMSK = c.fbmsk;
			r.draw_config.colormask = c.alphaWritten ? AllChannels : 0b0111;
			r.draw_config.color_target = before;
			// Earlier calls are cleared so that a recorded ConvertStretch can only come from the
			// decision below.
			h.device.ClearCalls();
			const GSRendererHW::AlphaScaling s = r.DecideTargetAlphaScaling(t, source.get(), true, c.afterMax);
			EXPECT_EQ(s.scaled, c.scaled);
			EXPECT_EQ(t->alpha_corrected, c.corrected);
			bool decorrected = false;
			for (const std::string& call : h.device.CallTexts("ConvertStretch"))
				decorrected |= call.find("RTA_DECORRECTION[RGBA]") != std::string::npos;
			EXPECT_EQ(decorrected, c.restored);
			if (c.restored)
			{
				// Restoring gives the target a new texture, and the draw's colour target and the
				// borrowing source have to follow it, or they would still point at the corrected
				// one.
				EXPECT_FALSE(s.allowed);
				EXPECT_NE(t->host_texture, before);
				EXPECT_EQ(r.draw_config.color_target, t->host_texture);
				EXPECT_EQ(source->host_texture, t->host_texture);
			}
			else
			{
				EXPECT_EQ(t->host_texture, before);
				EXPECT_EQ(source->host_texture, before);
			}
			r.texture_shuffle_kind = 0;
			r.channel_shuffle_active = 0;
		});
		// The texture is not the source's own, so the pointer is dropped before the source is
		// destroyed.
		source->host_texture = nullptr;
	}
}
