// FBMSK and detected texture shuffles as the device sees them: the colour write mask, shader-side
// masking with its barrier, the shuffle fields of the pixel-shader key from the channel bits, the
// 16-bit view of the frame mask, and the channel-shuffle answer that stays once given.

#include "GSRendererHWDrawStream.h"

#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kvex::test;

namespace
{
	// Builds the source by hand instead of looking it up in the cache. The caller owns it and
	// hands the renderer a plain reference, so it must stay alive until RunHwDraw has returned.
	std::unique_ptr<GSTextureCache::Source> MakeWideSource(uint64_t tex0Value)
	{
		GIFRegTEX0 tex0;
		tex0.U64 = tex0Value;
		auto source = std::make_unique<GSTextureCache::Source>(tex0, GIFRegTEXA{});
		source->wide_format = true;
		source->gs_size = {640, 512};
		return source;
	}

	// Four 8 x 32 columns of a 16-bit view of the buffer at page 0, read in its own memory 8
	// pixels across: a shuffle of kind 2.
	HwDraw ShuffleDraw()
	{
		HwDraw d;
		d.frame = FrameValue(0, 10, GSPsm::C_16);
		d.zbuf = ZbufValue(0x1F0, GSPsm::Z_16, true);
		d.tme = true;
		d.tex0 = Tex0Value(0, 10, GSPsm::C_16, 10, 9);
		// A new HwDraw already holds a sprite, which would otherwise be drawn along with the
		// columns.
		d.quads.clear();
		// Each quad reads the 8 pixels to the right of the ones it writes: for i = 1 it writes x
		// 16 to 24 and reads x 24 to 32. The last one writes 48 to 56 and reads 56 to 64, so reads
		// and writes together span 64 pixels.
		for (int32_t i = 0; i < 4; i++)
			d.quads.push_back({{i * 16, 0, i * 16 + 8, 32}, {i * 16 + 8, 0, i * 16 + 16, 32}});
		return d;
	}
} // namespace

// Runs the setup without any shuffle detection before it, so FBMSK alone decides between dropping
// a channel from the colour mask and masking bits in the shader.
TEST(GSRendererHWFrameMask, ColourWriteMaskAndShaderMasking)
{
	struct Case
	{
		const char* what;
		uint32_t psm;
		uint32_t fbmsk;
		uint8_t accuracy;
		bool abe;
		bool textureBarrier;
		uint32_t dstFmt;
		// Bit 0 is red, then green, blue and alpha; a set bit means the channel is written.
		uint8_t colormask;
		bool fbmask;
		// One value per channel in the order red, green, blue, alpha, with set bits kept from
		// being written. It is compared only in rows where fbmask is true.
		std::array<int32_t, 4> fbMask;
		// Partial masking needs the old pixel. The expected barrier is a single one, except when a
		// blended draw masks part of a colour channel and the device has texture barriers; then it
		// is the full one instead.
		bool one;
		bool full;
	};
	namespace F = GSPsColorFormat;
	// A byte masked whole clears its colormask bit: 0xFF00FF00 drops green and alpha, leaving
	// 0b0101. A byte masked in part keeps its bit and goes to the shader: 0x0000F000 gives 240 for
	// green. In a 16-bit frame only the top five bits of each colour count, so 0x07 masks nothing,
	// 0xF8 masks all of red, and 0x18 is a part of green.
	const Case cases[] = {
		{"whole bytes: red and blue written", GSPsm::C_32, 0xFF00FF00, 1, false, false, F::Bits32, 0b0101, false, {}, false, false},
		{"blue masked", GSPsm::C_32, 0x00FF0000, 1, false, false, F::Bits32, 0b1011, false, {}, false, false},
		{"the top of red masked", GSPsm::C_32, 0x000000F0, 1, false, false, F::Bits32, 0b1111, true, {240, 0, 0, 0}, true, false},
		{"the bottom of red masked", GSPsm::C_32, 0x0000000F, 1, false, false, F::Bits32, 0b1111, true, {15, 0, 0, 0}, true, false},
		{"at accuracy Minimum", GSPsm::C_32, 0x0000000F, 0, false, false, F::Bits32, 0b1111, false, {}, false, false},
		{"blended, readable", GSPsm::C_32, 0x0000F000, 1, true, true, F::Bits32, 0b1111, true, {0, 240, 0, 0}, false, true},
		{"blended, unreadable", GSPsm::C_32, 0x0000F000, 1, true, false, F::Bits32, 0b1111, true, {0, 240, 0, 0}, true, false},
		{"blended, only alpha partly masked", GSPsm::C_32, 0x7F000000, 1, true, true, F::Bits32, 0b1111, true, {0, 0, 0, 127}, true,
			false},
		{"24-bit frame stores no alpha", GSPsm::C_24, 0x0F000000, 1, false, false, F::Bits24, 0b0111, false, {}, false, false},
		{"16-bit frame: unstored bits", GSPsm::C_16, 0x00070707, 1, false, false, F::Bits16, 0b1111, false, {}, false, false},
		{"16-bit frame: red masked", GSPsm::C_16, 0x000000F8, 1, false, false, F::Bits16, 0b1110, false, {}, false, false},
		{"16-bit frame: part of green", GSPsm::C_16, 0x00001800, 1, false, false, F::Bits16, 0b1111, true, {0, 0x18, 0, 0}, true, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		OlvixConfig::GraphicsOptions options;
		options.accurate_blending_unit = c.accuracy;
		GSDeviceFeatures f = RecordingDevice::NullFeatures();
		f.texture_barrier = c.textureBarrier;
		// Options and features go in through the constructor, so each row needs a harness of its
		// own.
		GSRendererHWHarness h(options, f);
		GSTextureCache::Target* target = MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 10, c.psm, {64, 64});
		ASSERT_NE(target, nullptr);
		auto source = MakeWideSource(Tex0Value(0x2000, 10, GSPsm::C_32, 6, 6));
		HwDraw d;
		d.frame = FrameValue(0, 10, c.psm, c.fbmsk);
		d.abe = c.abe;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			r.SetupShuffleAndFrameMask(*target, *source);
			EXPECT_EQ(r.draw_config.ps.dst_fmt, c.dstFmt);
			EXPECT_EQ(r.draw_config.colormask, c.colormask);
			EXPECT_EQ(r.draw_config.ps.fbmask, c.fbmask);
			if (c.fbmask)
			{
				EXPECT_EQ(r.draw_config.cb_ps.FbMask, c.fbMask);
			}
			EXPECT_EQ(r.draw_config.require_one_barrier, c.one);
			EXPECT_EQ(r.draw_config.require_full_barrier, c.full);
			EXPECT_EQ(r.draw_config.ps.shuffle, 0u);
		});
	}
}

// The two 0x008 rows differ only in DATE, and write_rg follows it. The 0x001 row also has DATE on
// but expects write_rg clear, so the channel bits matter as well.
TEST(GSRendererHWShuffleSetup, KeyFieldsFromTheChannelBits)
{
	struct Case
	{
		int32_t bits;
		bool date;
		bool same, across, writeRg;
		uint32_t processRg, processBa;
	};
	const Case cases[] = {
		{0x00F, false, false, true, false, 3, 3},
		{0x008, false, false, true, false, 2, 1},
		{0x008, true, false, true, true, 2, 1},
		{0x040, false, false, false, false, 0, 3},
		{0x001, true, false, true, false, 1, 2},
		{0x110, false, true, true, false, 3, 3},
		{0x080, false, false, false, false, 0, 3},
		{0x020, false, false, false, false, 3, 0},
		{0x002, false, false, true, false, 2, 1},
	};
	for (const Case& c : cases)
	{
		// The trace prints the bits in decimal, so 0x110 shows up as 272, and both 0x008 rows read
		// 8.
		SCOPED_TRACE(c.bits);
		GSRendererHWHarness h;
		GSTextureCache::Target* target = MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {640, 512});
		ASSERT_NE(target, nullptr);
		const HwDraw d = ShuffleDraw();
		auto source = MakeWideSource(d.tex0);
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			// Detection has to come first: it gives the setup a real shuffle to work on, and only
			// then is the channel mask replaced by the row's own bits.
			r.DetectQuadTextureShuffle();
			// Inside the lambda a failed ASSERT leaves only the lambda; RunHwDraw and the loop
			// still go on.
			ASSERT_NE(r.texture_shuffle_kind, 0);
			r.shuffle_channel_mask = c.bits;
			r.working.TEST.DATE = c.date;
			r.draw_config.ps.fbmask = 1; // cleared with the other shuffle bits
			r.draw_config.ps.ltf = 1; // kept
			// Seeded with the wrong format, so that Bits32 below can only come from the setup.
			r.draw_config.ps.dst_fmt = GSPsColorFormat::Bits16;
			r.SetupShuffleAndFrameMask(*target, *source);
			const GSPixelShaderKey& ps = r.draw_config.ps;
			EXPECT_EQ(ps.dst_fmt, GSPsColorFormat::Bits32);
			EXPECT_EQ(ps.shuffle, 1u);
			EXPECT_EQ(ps.shuffle_same, c.same);
			EXPECT_EQ(ps.shuffle_across, c.across);
			EXPECT_EQ(ps.write_rg, c.writeRg);
			EXPECT_EQ(ps.process_rg, c.processRg);
			EXPECT_EQ(ps.process_ba, c.processBa);
			EXPECT_EQ(ps.fbmask, 0u);
			EXPECT_EQ(ps.ltf, 1u);
			// The quads became one sprite.
			EXPECT_EQ(r.Vertices().tail, 2u);
		});
	}
}

TEST(GSRendererHWShuffleSetup, FrameMaskThroughTheSixteenBitView)
{
	struct Case
	{
		const char* what;
		int32_t bits;
		uint32_t fbmsk;
		uint8_t colormask;
		bool fbmask;
		// The low byte of the 16-bit mask serves red and blue, the high byte green and alpha, and
		// a channel that is not written expects 255. In the last row 0x000038F8 gives 0x1F from
		// red and 0xE0 from green: together 0xFF, the whole low byte, so nothing is left to write.
		std::array<int32_t, 4> masks;
		// Expected only with all the channel bits set, even when part of alpha is masked; without
		// them the flags stay clear although FBMSK is 0.
		bool loNibble, hiNibble;
	};
	// FBMSK 0x0000FF00: the 16-bit view masks 0x03E0, low byte 0xE0, high byte 0x03.
	const Case cases[] = {
		{"every channel, unmasked", 0x1FF, 0, 0b1111, false, {}, true, true},
		{"every channel, partly masked", 0x1FF, 0x0000FF00, 0b1111, true, {0xE0, 0x03, 0xE0, 0x03}, true, true},
		{"red and blue only", 0x053, 0x0000FF00, 0b0101, true, {0xE0, 255, 0xE0, 255}, false, false},
		{"no alpha channel", 0x06B, 0, 0b0111, false, {}, false, false},
		{"the whole low byte masked", 0x012, 0x000038F8, 0b0000, false, {}, false, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		GSRendererHWHarness h;
		GSTextureCache::Target* target = MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {640, 512});
		ASSERT_NE(target, nullptr);
		// Cleared beforehand so that a set flag afterwards is the setup's doing.
		target->alpha_lo_nibble_ok = 0;
		target->alpha_hi_nibble_ok = 0;
		const HwDraw d = ShuffleDraw();
		auto source = MakeWideSource(d.tex0);
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			r.DetectQuadTextureShuffle();
			ASSERT_NE(r.texture_shuffle_kind, 0);
			r.shuffle_channel_mask = c.bits;
			// Changed after detection, so that detection sees the same draw in every row.
			r.working.FRAME.FBMSK = c.fbmsk;
			r.SetupShuffleAndFrameMask(*target, *source);
			EXPECT_EQ(r.draw_config.colormask, c.colormask);
			EXPECT_EQ(r.draw_config.ps.fbmask, c.fbmask);
			if (c.fbmask)
			{
				EXPECT_EQ(r.draw_config.cb_ps.FbMask, c.masks);
				EXPECT_TRUE(r.draw_config.require_one_barrier);
			}
			EXPECT_EQ(target->alpha_lo_nibble_ok, c.loNibble);
			EXPECT_EQ(target->alpha_hi_nibble_ok, c.hiNibble);
		});
	}
}

TEST(GSRendererHWShuffleSetup, RegionModesProgressAndOverlapState)
{
	// A sprite of 64 x 16 fills the small target exactly and leaves gaps in the 640 x 512 one. It
	// is 16 tall because 32 rows of the 16-bit view take up 16 rows of 32-bit pixels.
	for (const bool covers : {false, true})
	{
		SCOPED_TRACE(covers ? "covering the target" : "inside a larger target");
		GSRendererHWHarness h;
		// The four columns become one sprite over (0, 0, 64, 16).
		GSTextureCache::Target* target =
			MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, covers ? GSSize{64, 16} : GSSize{640, 512});
		ASSERT_NE(target, nullptr);
		const HwDraw d = ShuffleDraw();
		auto source = MakeWideSource(d.tex0);
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			r.DetectQuadTextureShuffle();
			ASSERT_NE(r.texture_shuffle_kind, 0);
			r.shuffle_channel_mask = 0x1FF;
			// Nonzero leftovers of a split shuffle, which the setup must reset.
			r.split_shuffle_pages = 3;
			r.split_shuffle_rows = 2;
			// The two axes get different region modes, so a mix-up between them would show: each
			// must fall back to its own plain mode.
			r.working.CLAMP.WMS = GSWrapMode::RegionClamp;
			r.working.CLAMP.WMT = GSWrapMode::RegionRepeat;
			r.SetupShuffleAndFrameMask(*target, *source);
			EXPECT_EQ(r.working.CLAMP.WMS, GSWrapMode::Clamp);
			EXPECT_EQ(r.working.CLAMP.WMT, GSWrapMode::Repeat);
			EXPECT_EQ(r.split_shuffle_pages, 0);
			EXPECT_EQ(r.split_shuffle_rows, 0);
			EXPECT_EQ(r.CoverageClass(), covers ? GSCoverageClass::FullCover : GSCoverageClass::GapsFound);
		});
	}
}

TEST(GSRendererHWShuffleSetup, ChannelShuffleAnswerStaysOnceGiven)
{
	GSRendererHWHarness h;
	HwDraw d; // an untextured sprite: no 8-bit read of a target
	auto source = MakeWideSource(Tex0Value(0x2000, 10, GSPsm::C_32, 6, 6));
	RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
		r.channel_shuffle_active = 0;
		EXPECT_FALSE(r.ShuffleSource(*source));
		EXPECT_FALSE(r.channel_shuffle_active);
		// Set by hand in place of an earlier positive answer. The source that was just refused is
		// now accepted, so the answer comes from the flag and not from a new look at the draw.
		r.channel_shuffle_active = 1;
		EXPECT_TRUE(r.ShuffleSource(*source));
		// Whatever the source, its format or wrap mode.
		auto other = MakeWideSource(Tex0Value(0x3000, 4, GSPsm::C_16, 5, 5));
		r.working.CLAMP.WMS = GSWrapMode::RegionRepeat;
		EXPECT_TRUE(r.ShuffleSource(*other));
		// The callback works on the renderer's live state, so the forced flag is taken back before
		// it returns.
		r.channel_shuffle_active = 0;
	});
}
