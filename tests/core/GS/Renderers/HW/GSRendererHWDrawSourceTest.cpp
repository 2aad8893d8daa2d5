// The texture side of a draw through the pipeline: the mip levels it reads, its texel rectangle
// and region estimate, 16-bit texture shuffles, which texture channels matter, the source lookup
// and the alpha test once the source's alpha is known.

#include "GSRendererHWDrawStream.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

using namespace kvex::test;

namespace
{
	uint64_t Tex1Value(bool lcm, uint32_t mxl, uint32_t mmag, uint32_t mmin, int32_t k)
	{
		// Starting from zero keeps the TEX1 fields that have no parameter at 0.
		GIFRegTEX1 t{};
		t.LCM = lcm;
		t.MXL = mxl;
		t.MMAG = mmag;
		t.MMIN = mmin;
		t.K = k;
		return t.U64;
	}
} // namespace

// The level range is forced into the trace, then compared at three places: the renderer's own
// range, the range in the draw record and the range of the source found.
TEST(GSRendererHWDrawSource, MipLevelsOfTheDraw)
{
	// Non-finite levels must still end up inside 0 to MXL, as converting them to an integer
	// directly is undefined.
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	constexpr uint32_t Nearest = GSMinFilter::NearestMipmapNearest; // MMIN bit 0 clear
	constexpr uint32_t Floored = GSMinFilter::NearestMipmapLinear; // MMIN bit 0 set
	struct Row
	{
		const char* what;
		uint64_t tex1;
		// The LCM rows take their level from K, yet carry a maximum of 0.5 because a range not
		// above 0 would skip mipmapping altogether.
		float lodMin, lodMax; // the trace's level-of-detail range
		int32_t first, last;
	};
	// K counts sixteenths of a level: 40 is 2.5 and gives 3, 24 is 1.5 and gives 2, 7 is 0.44 and
	// gives 0, and 200 is 12.5, cut to MXL 2. With MMIN bit 0 set, 1.7 goes down to 1 and 2.2 up
	// to 3; with it clear, 1.7 starts at 2 and 1.3 at 1.
	const std::vector<Row> rows = {
		{"LCM, K 40, MXL 3", Tex1Value(true, 3, 0, Nearest, 40), 0.0f, 0.5f, 3, 3},
		{"LCM, K 24, MXL 3", Tex1Value(true, 3, 0, Nearest, 24), 0.0f, 0.5f, 2, 2},
		{"LCM, K 7", Tex1Value(true, 3, 0, Nearest, 7), 0.0f, 0.5f, 0, 0},
		{"LCM, K negative", Tex1Value(true, 3, 0, Nearest, -40), 0.0f, 0.5f, 0, 0},
		{"LCM, K beyond MXL", Tex1Value(true, 2, 0, Nearest, 200), 0.0f, 0.5f, 2, 2},
		{"MXL 7 with lod 9", Tex1Value(false, 7, 0, Nearest, 0), 9.0f, 9.5f, 6, 6},
		{"MMIN bit 0 floors", Tex1Value(false, 5, 0, Floored, 0), 1.7f, 2.2f, 1, 3},
		{"rounded with a span bias", Tex1Value(false, 5, 0, Nearest, 0), 1.7f, 2.2f, 2, 3},
		{"rounded below a half", Tex1Value(false, 5, 0, Nearest, 0), 1.3f, 1.9f, 1, 2},
		{"negative lod", Tex1Value(false, 5, 0, Nearest, 0), -3.0f, -1.0f, 0, 0},
		{"lod not a number", Tex1Value(false, 5, 0, Floored, 0), nan, nan, 0, 0},
		{"lod infinite", Tex1Value(false, 5, 0, Floored, 0), inf, inf, 5, 5},
		{"lod minus infinity", Tex1Value(false, 5, 0, Floored, 0), -inf, -inf, 0, 0},
	};
	for (const bool hwMipmap : {true, false})
	{
		for (const Row& row : rows)
		{
			OlvixConfig::GraphicsOptions options;
			options.hw_mipmap = hwMipmap;
			HwPipeline p(options);
			HwDraw d = TexturedHwDraw();
			d.fst = false;
			d.tex1 = row.tex1;
			// The hook overwrites the level range of the trace, so the row's numbers decide and
			// not the vertices. It has to be set before the draw is run.
			p.h.renderer->BeforeDraw([&](GSRendererHWTestAccess& r) {
				r.Trace().lodRange[0] = row.lodMin;
				r.Trace().lodRange[1] = row.lodMax;
			});
			// The frame stays clear of the levels (MIPTBP 0 puts them at block 0): the draw
			// would otherwise drop the source it read before the test looks at it.
			d.frame = FrameValue(0x180, 10, GSPsm::C_32);
			// No level is -1, so a callback that never ran cannot pass for a result.
			std::array<int32_t, 2> levels{-1, -1};
			const GSHwDrawRecord record = p.Draw(d, [&](GSRendererHWTestAccess& r) { levels = r.mip_level_range; });
			// Without the option, or for a draw whose largest level of detail is not above 0,
			// no level but 0 is read.
			if (!hwMipmap || !(row.lodMax > 0.0f))
			{
				// The negated comparison also brings the not-a-number row here, because NaN > 0 is
				// false.
				EXPECT_EQ(levels, (std::array<int32_t, 2>{0, 0})) << row.what;
				EXPECT_EQ(record.mipRange, (GSTextureCache::LodRange{0, 0})) << row.what;
				continue;
			}
			EXPECT_EQ(levels, (std::array<int32_t, 2>{row.first, row.last})) << row.what;
			// The lookup gets the range down to MXL, not just to the last level read: levels 1 to
			// 3 with MXL 5 give {1, 5}. An MXL of 7 counts as 6.
			const int32_t mxl = GIFRegTEX1{.U64 = row.tex1}.MXL == 7 ? 6 : static_cast<int32_t>(GIFRegTEX1{.U64 = row.tex1}.MXL);
			EXPECT_EQ(record.mipRange, (GSTextureCache::LodRange{row.first, mxl})) << row.what;
			// A first level above 0 reads a smaller texture.
			EXPECT_EQ(record.levelTex0.TW, 6u - static_cast<uint32_t>(row.first)) << row.what;
			ASSERT_NE(record.source, nullptr) << row.what;
			EXPECT_EQ(record.source->lod_range, record.mipRange) << row.what;
		}
	}
}

// Checks two results of one draw: the clamp, which the estimate may narrow to the texels used, and
// the rectangle of texels read.
TEST(GSRendererHWDrawSource, TexelRectangleAndRegionEstimate)
{
	struct Row
	{
		const char* what;
		bool estimate;
		uint64_t clamp;
		uint32_t tw;
		GSRect uv;
		uint32_t wms;
		uint32_t maxu, maxv;
	};
	const uint64_t clamped = ClampValue(GSWrapMode::Clamp, GSWrapMode::Clamp);
	// The first row meets all the conditions, and MAXU and MAXV become the far edge of the read,
	// 300 and 200. The others each break one: the option, a texture size of 256, a read that
	// reaches 600, or a region clamp given by the draw, whose 400 must survive.
	const std::vector<Row> rows = {
		{"1024 texels read to (300, 200)", true, clamped, 10, {0, 0, 300, 200}, GSWrapMode::RegionClamp, 300, 200},
		{"option off", false, clamped, 10, {0, 0, 300, 200}, GSWrapMode::Clamp, 0, 0},
		{"256 texels", true, clamped, 8, {0, 0, 200, 200}, GSWrapMode::Clamp, 0, 0},
		{"read beyond 512", true, clamped, 10, {0, 0, 600, 200}, GSWrapMode::Clamp, 0, 0},
		{"region modes are left alone", true, ClampValue(GSWrapMode::RegionClamp, GSWrapMode::RegionClamp, 0, 400, 0, 400), 10,
			{0, 0, 300, 200}, GSWrapMode::RegionClamp, 400, 400},
	};
	for (const Row& row : rows)
	{
		OlvixConfig::GraphicsOptions options;
		options.UserHacks_EstimateTextureRegion = row.estimate;
		HwPipeline p(options);
		HwDraw d = TexturedHwDraw();
		// A buffer width of 16 is 1024 texels, enough for the largest texture in the table. Height
		// uses the same exponent as width.
		d.tex0 = Tex0Value(0x2000, 16, GSPsm::C_32, row.tw, row.tw, 1, GSTextureFunction::Decal);
		// Linear filtering can touch neighbouring texels, so the rectangle is checked below by
		// bounds and not by exact edges.
		d.tex1 = Tex1Value(false, 0, GSMagFilter::Linear, GSMinFilter::Linear, 0);
		d.clamp = row.clamp;
		// Position and texture rectangles are equal, one texel per pixel, so row.uv is also the
		// area read.
		d.quads = {{row.uv, row.uv}};
		const GSHwDrawRecord record = p.Draw(d);
		EXPECT_EQ(record.levelClamp.WMS, row.wms) << row.what;
		EXPECT_EQ(record.levelClamp.WMT, row.wms) << row.what;
		if (row.wms == GSWrapMode::RegionClamp)
		{
			EXPECT_EQ(record.levelClamp.MAXU, row.maxu) << row.what;
			EXPECT_EQ(record.levelClamp.MAXV, row.maxv) << row.what;
			EXPECT_EQ(record.levelClamp.MINU, 0u) << row.what;
		}
		// The texels read, from the clamp the draw gave: the whole read rectangle.
		EXPECT_LE(record.textureRect.left, 0) << row.what;
		EXPECT_GE(record.textureRect.right, std::min(row.uv.right, 1 << row.tw)) << row.what;
		EXPECT_GE(record.textureRect.bottom, row.uv.bottom) << row.what;
		ASSERT_NE(record.source, nullptr) << row.what;
	}
}

// Rule A looks at a draw reading its own frame 8 texels off, rule B at one reading elsewhere. Each
// row changes the common draw so that one condition decides the result.
TEST(GSRendererHWDrawSource, SixteenBitTextureShuffles)
{
	// Sprites 16 pixels wide whose texture starts 8 texels right of their position, on a 16-bit
	// frame and texture.
	struct Row
	{
		const char* what;
		std::function<void(HwDraw&, HwPipeline&)> edit;
		bool shuffle;
	};
	const auto texture = [](uint32_t tbp, uint32_t tbw) { return Tex0Value(tbp, tbw, GSPsm::C_16, 7, 7, 1, GSTextureFunction::Decal); };
	const std::vector<Row> rows = {
		{"rule A: reading the frame 8 texels off", [](HwDraw&, HwPipeline&) {}, true},
		{"Z written", [](HwDraw& d, HwPipeline&) {
			 // Only the depth output differs from the first row, so writing depth is enough to
			 // rule out a shuffle.
			 d.zbuf = ZbufValue(0x1F0, GSPsm::Z_16, false);
			 GIFRegTEST t{};
			 t.ZTE = 1;
			 t.ZTST = GSDepthTestMethod::Always;
			 d.test = t.U64;
		 }, false},
		{"32-bit frame", [](HwDraw& d, HwPipeline&) { d.frame = FrameValue(0x40, 2, GSPsm::C_32); }, false},
		{"rule A: not 8 texels off, rule B then", [&](HwDraw& d, HwPipeline&) {
			 // Texels and pixels now line up with an offset of 0 where rule A wants 8, and rule B
			 // does not accept the draw either.
			 d.quads = {{{0, 0, 16, 64}, {0, 0, 16, 64}}, {{16, 0, 32, 64}, {16, 0, 32, 64}}};
		 }, false},
		{"rule B: no target, nothing masked", [&](HwDraw& d, HwPipeline&) { d.tex0 = texture(0x3000, 4); }, true},
		{"rule B: texel span differs", [&](HwDraw& d, HwPipeline&) {
			 d.tex0 = texture(0x3000, 4);
			 // Each sprite is 16 pixels wide but reads only 8 texels, so the spans no longer
			 // match.
			 d.quads = {{{0, 0, 16, 64}, {8, 0, 16, 64}}, {{16, 0, 32, 64}, {24, 0, 32, 64}}};
		 }, false},
		{"rule B: masked, no target", [&](HwDraw& d, HwPipeline&) {
			 d.tex0 = texture(0x3000, 4);
			 // Same draw as the accepted rule B row except for the mask. With no target at the
			 // frame's address to settle the matter, the mask turns the answer to no.
			 d.frame = FrameValue(0x40, 2, GSPsm::C_16, 0x3FFF);
		 }, false},
		{"rule B: a 32-bit target holds the frame", [&](HwDraw& d, HwPipeline& p) {
			 d.tex0 = texture(0x3000, 4);
			 // The target must sit at the frame's own address for rule B to find it: page 0x40 is
			 // block 0x800. A failed ASSERT leaves only this lambda, and the draw below still
			 // runs.
			 ASSERT_NE(MakeHwTarget(p.h, GSTextureCache::ColorTarget, 0x40 * 32, 2, GSPsm::C_32, {128, 64}), nullptr);
		 }, true},
		{"rule B: a 16-bit target holds the frame", [&](HwDraw& d, HwPipeline& p) {
			 d.tex0 = texture(0x3000, 4);
			 // Differs from the row above in the target's format alone: 16-bit contents make this
			 // an ordinary 16-bit draw.
			 ASSERT_NE(MakeHwTarget(p.h, GSTextureCache::ColorTarget, 0x40 * 32, 2, GSPsm::C_16, {128, 64}), nullptr);
		 }, false},
	};
	for (const Row& row : rows)
	{
		// A new pipeline for each row keeps a target made by one edit from deciding the next row.
		HwPipeline p;
		HwDraw d;
		d.tme = true;
		d.frame = FrameValue(0x40, 2, GSPsm::C_16);
		d.zbuf = ZbufValue(0x1F0, GSPsm::Z_16, true);
		// The texture starts at the frame's own base. TBP counts blocks and FBP counts pages,
		// hence the factor of 32.
		d.tex0 = texture(0x40 * 32, 2);
		// Pixels 0 to 16 read texels 8 to 24 and pixels 16 to 32 read 24 to 40, a constant shift
		// of 8.
		d.quads = {{{0, 0, 16, 64}, {8, 0, 24, 64}}, {{16, 0, 32, 64}, {24, 0, 40, 64}}};
		row.edit(d, p);
		const GSHwDrawRecord record = p.Draw(d);
		EXPECT_EQ(record.textureShuffle, row.shuffle) << row.what;
		EXPECT_EQ(record.possibleShuffle, row.shuffle) << row.what;
	}
}

TEST(GSRendererHWDrawSource, ShuffleColumnsFromAZeroQStayDefined)
{
	// Rule A on STQ sprites divides S by the second vertex's Q: with Q 0 that is infinite or not
	// a number, which must come out as a column like any other.
	struct Row
	{
		const char* what;
		float q0, q1;
		bool zeroS;
	};
	// A nonzero S over Q 0 is infinite and 0 / 0 is not a number. Dividing by 1e-30 stays finite
	// but can pass the range of an integer.
	const std::vector<Row> rows = {
		{"Q 0 on the second vertex", 1.0f, 0.0f, false},
		{"Q 0 and S 0", 1.0f, 0.0f, true},
		{"Q tiny", 1.0f, 1e-30f, false},
	};
	for (const Row& row : rows)
	{
		HwPipeline p;
		HwDraw d;
		d.tme = true;
		d.fst = false;
		d.frame = FrameValue(0x40, 2, GSPsm::C_16);
		d.zbuf = ZbufValue(0x1F0, GSPsm::Z_16, true);
		d.tex0 = Tex0Value(0x40 * 32, 2, GSPsm::C_16, 7, 7, 1, GSTextureFunction::Decal);
		d.prim = GSPrimType::Sprite;
		const uint32_t u0 = row.zeroS ? 0 : 8 * 16;
		// Positions and texel coordinates are in sixteenths, so 16 * 16 is pixel 16 and 24 * 16 is
		// texel 24. Apart from Q and the zero S, this is the 8-texel shift of a rule A sprite.
		d.vertices = {{0, 0, 0, 0x10, 0x20, 0x30, 0x40, u0, 0, row.q0}, {16 * 16, 64 * 16, 0, 0x10, 0x20, 0x30, 0x40, 24 * 16, 64 * 16, row.q1}};
		const GSHwDrawRecord record = p.Draw(d);
		// The draw went through to its source whatever the columns came out as.
		EXPECT_NE(record.source, nullptr) << row.what;
	}
}

// A texture none of whose channels reach an output or a test must not be looked up at all.
TEST(GSRendererHWDrawSource, ChannelsThatMatterDecideTheLookup)
{
	struct Row
	{
		const char* what;
		uint32_t tcc, tfx;
		uint32_t fbmsk;
		uint64_t test;
		bool colour, alpha, looked;
	};
	const uint64_t alphaTest = TestValue(true, GSAlphaTestMethod::GreaterEqual, 0x80, GSAlphaFailMode::Keep);
	// FBMSK 0x00FFFFFF leaves only alpha written and 0xFF000000 only colour. With TCC clear the
	// alpha comes from the vertex, so the first row needs nothing from the texture. In the last
	// row alpha is not written, yet the alpha test still reads it.
	const std::vector<Row> rows = {
		{"TCC clear, MODULATE, no colour written, no alpha test", 0, GSTextureFunction::Modulate, 0x00FFFFFFu, 0, false, false, false},
		{"TCC set, alpha written", 1, GSTextureFunction::Modulate, 0x00FFFFFFu, 0, false, true, true},
		{"TCC clear, colour written", 0, GSTextureFunction::Modulate, 0xFF000000u, 0, true, false, true},
		{"DECAL, everything written", 1, GSTextureFunction::Decal, 0, 0, true, true, true},
		{"TCC set, no alpha written, alpha tested", 1, GSTextureFunction::Modulate, 0xFF000000u, alphaTest, true, true, true},
	};
	for (const Row& row : rows)
	{
		HwPipeline p;
		HwDraw d = TexturedHwDraw();
		d.tex0 = Tex0Value(0x2000, 1, GSPsm::C_32, 6, 6, row.tcc, row.tfx);
		d.frame = FrameValue(0, 10, GSPsm::C_32, row.fbmsk);
		d.test = row.test;
		// Vertex alpha 1.0: the modulated alpha spans every texture alpha, so the test stays.
		d.quads[0].a = 0x80;
		bool used = false;
		const GSHwDrawRecord record = p.Draw(d, [&](GSRendererHWTestAccess& r) { used = r.texture_in_use != 0; });
		EXPECT_EQ(used, row.looked) << row.what;
		// An empty cache shows that the lookup was skipped, not just that its result went unused.
		EXPECT_EQ(p.h.Cache().SourceCount(), row.looked ? 1u : 0u) << row.what;
		// Without a lookup only the skip itself is checked, not the two flags.
		if (row.looked)
		{
			EXPECT_EQ(record.colorMatters, row.colour) << row.what;
			EXPECT_EQ(record.alphaMatters, row.alpha) << row.what;
		}
	}
}

TEST(GSRendererHWDrawSource, DepthTexturesAreLookedUpInDepthTargets)
{
	for (const bool depthSupport : {true, false})
	{
		OlvixConfig::GraphicsOptions options;
		options.UserHacks_DisableDepthSupport = !depthSupport;
		HwPipeline p(options);
		GSTextureCache::Target* depth = MakeHwTarget(p.h, GSTextureCache::DepthTarget, 0x2000, 1, GSPsm::Z_32, {64, 64});
		ASSERT_NE(depth, nullptr);
		// No draw has filled this target, so its use count is set by hand.
		depth->used_by_draws = 1;
		HwDraw d = TexturedHwDraw();
		d.tex0 = Tex0Value(0x2000, 1, GSPsm::Z_32, 6, 6, 1, GSTextureFunction::Decal);
		bool used = false;
		const GSHwDrawRecord record = p.Draw(d, [&](GSRendererHWTestAccess& r) { used = r.texture_in_use != 0; });
		// The draw wants its texture in both cases; only what the lookup returns depends on the
		// option.
		EXPECT_TRUE(used) << depthSupport;
		if (depthSupport)
		{
			ASSERT_NE(record.source, nullptr);
			// Comparing pointers shows that the source refers to this very depth target.
			EXPECT_EQ(record.source->source_target, depth);
		}
		else
		{
			// No source: the draw ends.
			EXPECT_EQ(record.source, nullptr);
			EXPECT_EQ(p.h.Cache().SourceCount(), 0u);
		}
	}
}

// Either setting is enough by itself to pass the range on, and TriFilter 1 is not.
TEST(GSRendererHWDrawSource, LevelRangeGoesToTheLookupWithHardwareMipmapsOrFullTrilinear)
{
	struct Row
	{
		const char* what;
		bool hwMipmap;
		int8_t triFilter;
		bool passed;
	};
	const std::vector<Row> rows = {
		{"hw_mipmap", true, -1, true},
		{"TriFilter 2", false, 2, true},
		{"TriFilter 1", false, 1, false},
		{"neither", false, 0, false},
	};
	for (const Row& row : rows)
	{
		OlvixConfig::GraphicsOptions options;
		options.hw_mipmap = row.hwMipmap;
		options.TriFilter = row.triFilter;
		HwPipeline p(options);
		HwDraw d = TexturedHwDraw();
		const GSHwDrawRecord record = p.Draw(d);
		EXPECT_EQ(record.passMipRange, row.passed) << row.what;
		// A source is found in each row: the settings change whether the range is passed, not
		// whether the lookup succeeds.
		ASSERT_NE(record.source, nullptr) << row.what;
	}
}

TEST(GSRendererHWDrawSource, SourceAlphaCanEndTheDraw)
{
	// The texture's alpha is known once it is uploaded: all 0 fails GEQUAL 0x80 everywhere, and
	// a draw that then writes nothing ends; all 0xFF passes and the test goes.
	for (const uint32_t texel : {0x00102030u, 0xFF102030u})
	{
		HwPipeline p;
		GSLocalMemory& memory = p.h.renderer->LocalMemory();
		const GSPsmInfo& info = GSPsmInfoFor(GSPsm::C_32);
		for (int32_t y = 0; y < 64; y++)
		{
			// The texels go straight into GS memory, before the draw uploads them, at the address
			// the draw's texture must use.
			for (int32_t x = 0; x < 64; x++)
				info.writePixelXY(memory, x, y, texel, 0x2000, 1);
		}
		HwDraw d = TexturedHwDraw();
		d.test = TestValue(true, GSAlphaTestMethod::GreaterEqual, 0x80, GSAlphaFailMode::Keep);
		GIFRegTEST test{};
		// The test is read from the working registers, where the renderer may change it, and not
		// from the value the draw sent.
		const GSHwDrawRecord record = p.Draw(d, [&](GSRendererHWTestAccess& r) { test = r.working.TEST; });
		// A source exists even for the draw that ends, since its alpha has to be known before the
		// test can be settled.
		ASSERT_NE(record.source, nullptr);
		const bool fails = (texel >> 24) < 0x80;
		// The test goes both ways: its answer is the same for all pixels, so there is nothing left
		// to compare.
		EXPECT_FALSE(test.ATE) << std::hex << texel;
		EXPECT_EQ(record.colorUnneeded && record.depthUnneeded, fails) << std::hex << texel;
		// When all pixels fail under KEEP, the mask protects all 32 bits; when all pass, it
		// protects none.
		EXPECT_EQ(record.frameMask, fails ? 0xFFFFFFFFu : 0u) << std::hex << texel;
	}
}
