// The draw pipeline's entry stages on whole draws: the zero-size point, the draw-wide
// simplifications (24-bit DATE, draws that write nothing, the depth test that always passes, the
// coverage fold of the alpha test), the draw rectangle and the scissor, the texture-use decision
// and the CPU shortcut, and how each early way out ends.

#include "GSRendererHWDrawStream.h"
#include "LogCapture.h"

#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace kvex::test;
using Addr = GIFRegAddress;

namespace
{
	// A textured sprite whose texture colour reaches the frame (DECAL): a draw that goes on looks
	// a source up.
	HwDraw TexturedSprite()
	{
		return TexturedHwDraw(5);
	}

	// The renderer double of the CPU path: records its arguments and answers as told.
	struct CpuDouble
	{
		// Render is static and has no object to write to, so its record lives in statics. They
		// outlast a pipeline, and Reset has to run before each use.
		static inline int calls = 0;
		static inline bool invalidate = false;
		static inline bool record = false;
		static inline bool answer = false;

		static bool Render(GSRendererHW&, bool inv, bool rec)
		{
			calls++;
			invalidate = inv;
			record = rec;
			// True tells the renderer that the CPU has done the draw; false sends it on to the GPU
			// path.
			return answer;
		}
		static void Reset(bool result)
		{
			calls = 0;
			invalidate = false;
			record = false;
			answer = result;
		}
	};
} // namespace

TEST(GSRendererHWDrawEntry, ZeroSizePointIsSkippedOnlyOnceThePrimitiveChanged)
{
	struct Row
	{
		const char* what;
		uint8_t colour;
		// 6/16 is 0.375, which rounds to pixel 0; 22/16 is 1.375, which lies in pixel 1. The y
		// coordinate is 6 for all rows.
		uint32_t x; // 1/16 pixel
		bool primChanges;
		bool skipped;
	};
	const std::vector<Row> rows = {
		{"black point at (0.4, 0.4), PRIM moved on to triangles", 0, 6, true, true},
		{"the same point, PRIM still POINT", 0, 6, false, false},
		{"a coloured point", 0x20, 6, true, false},
		{"a black point at (1.4, 0.4)", 0, 22, true, false},
	};
	for (const Row& row : rows)
	{
		HwPipeline p;
		HwDraw d;
		d.prim = GSPrimType::Point;
		d.vertices = {{row.x, 6, 0, row.colour, row.colour, row.colour, row.colour, 0, 0}};
		// Sent after the point, this PRIM write is what the renderer can see of the state that
		// follows. The second row writes POINT again, so the register is written but the primitive
		// type does not change.
		GifStreamBuilder next;
		GIFRegPRIM prim{};
		prim.PRIM = row.primChanges ? GSPrimType::Triangle : GSPrimType::Point;
		next.WriteRegisters({{Addr::PRIM, prim.U64}});
		// Read from the draw record after the draw; a draw that got past the point check has left
		// a value other than 0 here.
		uint32_t formatBits = 0;
		p.Draw(d, [&](GSRendererHWTestAccess& r) { formatBits = r.draw_record.formatBits; }, &next);
		// A skipped draw returned before it decided anything.
		EXPECT_EQ(formatBits == 0, row.skipped) << row.what;
		if (row.skipped)
		{
			EXPECT_TRUE(p.Untouched()) << row.what;
		}
	}
}

// Each dropped row has a neighbour that differs in one respect and goes on, so a check that drops
// too much fails as surely as one that drops too little.
TEST(GSRendererHWDrawEntry, DrawsThatCannotWriteEndBeforeAnyCacheWork)
{
	struct Row
	{
		const char* what;
		uint64_t frame;
		uint64_t zbuf;
		uint64_t test;
		bool outsideScissor;
		bool dropped;
	};
	// With Z writes masked, the frame is the one place these draws could still write to.
	const uint64_t zmasked = ZbufValue(0x100, GSPsm::Z_32, true);
	constexpr bool wide = false;
	// A C_24 frame has no alpha bits, so masking its low 24 bits masks all of it. In the
	// alpha-test row Never fails every pixel and DepthOnly then leaves just the depth write, which
	// ZMSK blocks. DATE with everything masked is expected to go on all the same.
	const std::vector<Row> rows = {
		{"DATE on C_24", FrameValue(0, 10, GSPsm::C_24), zmasked, TestValue(false, 0, 0, 0, true, false, 0), wide, true},
		{"DATE on Z_24 as frame", FrameValue(0, 10, GSPsm::Z_24), zmasked, TestValue(false, 0, 0, 0, true, false, 0), wide, true},
		{"DATE on C_32", FrameValue(0, 10, GSPsm::C_32), zmasked, TestValue(false, 0, 0, 0, true, false, 0), wide, false},
		{"every frame bit masked, ZMSK, no DATE", FrameValue(0, 10, GSPsm::C_32, 0xFFFFFFFFu), zmasked, 0, wide, true},
		{"every frame bit masked, ZMSK, DATE", FrameValue(0, 10, GSPsm::C_32, 0xFFFFFFFFu), zmasked,
			TestValue(false, 0, 0, 0, true, false, 0), wide, false},
		{"every frame bit masked, Z written", FrameValue(0, 10, GSPsm::C_32, 0xFFFFFFFFu), ZbufValue(0x100, GSPsm::Z_32, false),
			TestValue(false, 0, 0, 0, false, true, GSDepthTestMethod::GreaterEqual), wide, false},
		{"24-bit frame masking its colour", FrameValue(0, 10, GSPsm::C_24, 0x00FFFFFFu), zmasked, 0, wide, true},
		{"alpha test failing into Z only with Z masked", FrameValue(0, 10, GSPsm::C_32), zmasked,
			TestValue(true, GSAlphaTestMethod::Never, 0, GSAlphaFailMode::DepthOnly, false, false, 0), wide, true},
		{"outside the scissor", FrameValue(0, 10, GSPsm::C_32), zmasked, 0, true, true},
	};
	for (const Row& row : rows)
	{
		HwPipeline p;
		HwDraw d = TexturedSprite();
		d.frame = row.frame;
		d.zbuf = row.zbuf;
		d.test = row.test;
		d.scissor = HwReg::Scissor(0, 0, 639, 447);
		// The draw rectangle of a draw that gets past the draw-wide decisions replaces this.
		const GSRect unset{-1, -1, -1, -1};
		p.h.renderer->BeforeDraw([&](GSRendererHWTestAccess& r) {
			if (row.outsideScissor)
			{
				// The kick drops primitives wholly outside the scissor; this one reaches the
				// renderer and is dropped there.
				r.Trace().minPosition[0] = 1000.0f;
				r.Trace().maxPosition[0] = 1064.0f;
			}
		});
		GSRect rect = unset;
		p.Draw(d, [&](GSRendererHWTestAccess& r) { rect = r.UnclippedDrawRect(); });
		// A draw dropped by the draw-wide decisions leaves an empty rectangle. The one outside the
		// scissor gets as far as having its rectangle computed, so it is dropped with a rectangle
		// that is not empty.
		EXPECT_EQ(rect == GSRect{}, row.dropped && !row.outsideScissor) << row.what;
		if (row.dropped)
		{
			EXPECT_TRUE(p.Untouched()) << row.what;
		}
	}
}

TEST(GSRendererHWDrawEntry, OnlyColourWritesTheBlendKeepsAreUnneeded)
{
	// Only colour bits written (alpha masked) under a blend that ends at Cd.
	struct Row
	{
		const char* what;
		uint64_t alpha;
		uint8_t vertexAlpha;
		bool colorUnneeded;
	};
	// The blend is (A - B) * C + D, where selector 1 is Cd. With D = Cd the frame keeps its colour
	// when A equals B or when the factor is 0. FIX 1 may still change it, Ad is not known
	// beforehand, and with D = Cs the source colour is written even at factor 0.
	const std::vector<Row> rows = {
		{"A = B", AlphaValue(0, 0, 0, 1), 0x80, true},
		{"C = FIX with FIX 0", AlphaValue(0, 1, 2, 1, 0), 0x80, true},
		{"C = FIX with FIX 1", AlphaValue(0, 1, 2, 1, 1), 0x80, false},
		{"C = 3", AlphaValue(0, 1, 3, 1), 0x80, true},
		{"C = As with every alpha 0", AlphaValue(0, 1, 0, 1), 0, true},
		{"C = As with alpha 0x80", AlphaValue(0, 1, 0, 1), 0x80, false},
		{"C = Ad", AlphaValue(0, 1, 1, 1), 0x80, false},
		{"D = Cs", AlphaValue(0, 1, 2, 0, 0), 0x80, false},
	};
	for (const Row& row : rows)
	{
		HwPipeline p;
		HwDraw d;
		d.abe = true;
		d.alpha = row.alpha;
		d.frame = FrameValue(0, 10, GSPsm::C_32, 0xFF000000u);
		// Depth is written so that a draw whose colour turns out to be unneeded still has
		// something to do.
		d.zbuf = ZbufValue(0x100, GSPsm::Z_32, false);
		d.test = TestValue(false, 0, 0, 0, false, true, GSDepthTestMethod::GreaterEqual);
		// Both quads carry the same alpha, so the range of As is a single value; at 0 the factor
		// is known to be 0 for the whole draw. The depths differ, 5 and 7.
		d.quads = {{{0, 0, 64, 32}, {}, 0x10, 0x20, 0x30, row.vertexAlpha, 5}, {{0, 32, 64, 64}, {}, 0x10, 0x20, 0x30, row.vertexAlpha, 7}};
		// Starts as the opposite of what is expected, so the row fails if the inspection after the
		// draw does not happen.
		bool colorUnneeded = !row.colorUnneeded;
		p.Draw(d, [&](GSRendererHWTestAccess& r) { colorUnneeded = r.draw_record.colorUnneeded; });
		EXPECT_EQ(colorUnneeded, row.colorUnneeded) << row.what;
	}
}

// GEQUAL cannot fail when each incoming depth is the largest the Z format holds, since no stored
// value exceeds it. That limit depends on the format: 0xFFFF is enough for Z_16 but would be a
// small value in Z_32.
TEST(GSRendererHWDrawEntry, DepthTestThatAlwaysPassesBecomesAlways)
{
	struct Row
	{
		const char* what;
		uint32_t zpsm;
		uint32_t z0;
		uint32_t z1;
		uint32_t ztst;
	};
	// One vertex below the limit is enough to keep the test: in the second row the second quad's
	// 0x1234 could lose against a larger stored depth.
	const std::vector<Row> rows = {
		{"Z_32 at its largest", GSPsm::Z_32, 0xFFFFFFFFu, 0xFFFFFFFFu, GSDepthTestMethod::Always},
		{"Z_32 with one z below", GSPsm::Z_32, 0xFFFFFFFFu, 0x1234u, GSDepthTestMethod::GreaterEqual},
		{"Z_32 one below the largest", GSPsm::Z_32, 0xFFFFFFFEu, 0xFFFFFFFEu, GSDepthTestMethod::GreaterEqual},
		{"Z_24 at its largest", GSPsm::Z_24, 0x00FFFFFFu, 0x00FFFFFFu, GSDepthTestMethod::Always},
		{"Z_16 at its largest", GSPsm::Z_16, 0xFFFFu, 0xFFFFu, GSDepthTestMethod::Always},
		{"Z_16 below its largest", GSPsm::Z_16, 0xFFFEu, 0xFFFEu, GSDepthTestMethod::GreaterEqual},
	};
	for (const Row& row : rows)
	{
		HwPipeline p;
		HwDraw d = TexturedSprite();
		d.zbuf = ZbufValue(0x100, row.zpsm, false);
		d.test = TestValue(false, 0, 0, 0, false, true, GSDepthTestMethod::GreaterEqual);
		d.quads = {{{0, 0, 64, 16}, {0, 0, 64, 16}, 0x10, 0x20, 0x30, 0x40, row.z0}, {{0, 16, 64, 32}, {0, 16, 64, 32}, 0x10, 0x20, 0x30, 0x40, row.z1}};
		// ZTST is a two-bit field, so 99 can never be read back from it.
		uint32_t ztst = 99;
		bool always = false;
		p.Draw(d, [&](GSRendererHWTestAccess& r) {
			// Read from the working copy of the registers, which is where the simplification is
			// made.
			ztst = static_cast<uint32_t>(r.working.TEST.ZTST);
			always = r.draw_record.zTestAlwaysPasses;
		});
		EXPECT_EQ(ztst, row.ztst) << row.what;
		EXPECT_EQ(always, row.ztst == GSDepthTestMethod::Always) << row.what;
	}
}

TEST(GSRendererHWDrawEntry, CoverageAlphaSettlesTheAlphaTest)
{
	// An AA1 triangle without blending on a device without coverage emulation: its alpha is 128.
	// The alpha-range service knows that and folds the test into the masks first; the rows give
	// the draw a mixed alpha range so that the test reaches the coverage fold.
	struct Row
	{
		const char* what;
		uint32_t atst;
		uint32_t aref;
		bool abe;
		bool ate;
		uint32_t atstAfter;
	};
	// The fixed alpha of 128 is put through each comparison: 128 >= 100 holds, 128 >= 200 does
	// not, 128 < 128 does not, 128 < 129 does. A pass switches ATE off; a failure keeps ATE on
	// with Never, so that AFAIL applies to all pixels. ATST ends as Never in both cases, but with
	// ATE off it has no effect.
	const std::vector<Row> rows = {
		{"GEQUAL 100 passes", GSAlphaTestMethod::GreaterEqual, 100, false, false, GSAlphaTestMethod::Never},
		{"GEQUAL 200 fails", GSAlphaTestMethod::GreaterEqual, 200, false, true, GSAlphaTestMethod::Never},
		{"LESS 128 fails", GSAlphaTestMethod::Less, 128, false, true, GSAlphaTestMethod::Never},
		{"LESS 129 passes", GSAlphaTestMethod::Less, 129, false, false, GSAlphaTestMethod::Never},
		{"EQUAL 128 passes", GSAlphaTestMethod::Equal, 128, false, false, GSAlphaTestMethod::Never},
		{"NOTEQUAL 128 fails", GSAlphaTestMethod::NotEqual, 128, false, true, GSAlphaTestMethod::Never},
		{"blending keeps the test", GSAlphaTestMethod::GreaterEqual, 100, true, true, GSAlphaTestMethod::GreaterEqual},
	};
	for (const Row& row : rows)
	{
		HwPipeline p;
		HwDraw d;
		d.prim = GSPrimType::Triangle;
		d.aa1 = true;
		// Gouraud shading makes all three vertex alphas count, not just the last one.
		d.iip = true;
		d.abe = row.abe;
		d.alpha = AlphaValue(0, 1, 0, 1);
		d.test = TestValue(true, row.atst, row.aref, GSAlphaFailMode::Keep, false, false, 0);
		// Vertex alphas straddle every reference: the test alone cannot be folded into the masks.
		d.vertices = {{0, 0, 0, 0x10, 0x20, 0x30, 0}, {64 * 16, 0, 0, 0x40, 0x50, 0x60, 0x80}, {0, 32 * 16, 0, 0x70, 0x80, 0x90, 0xFF}};
		// Replaces the range before the draw's decisions are made; without this the test would be
		// settled earlier and the coverage fold would not be reached.
		p.h.renderer->BeforeDraw([](GSRendererHWTestAccess& r) { r.Trace().alphaRange = {0, 255, 0, 255, true}; });
		bool ate = !row.ate;
		uint32_t atst = 99;
		p.Draw(d, [&](GSRendererHWTestAccess& r) {
			ate = r.working.TEST.ATE != 0;
			atst = static_cast<uint32_t>(r.working.TEST.ATST);
		});
		EXPECT_EQ(ate, row.ate) << row.what;
		EXPECT_EQ(atst, row.atstAfter) << row.what;
	}
}

TEST(GSRendererHWDrawEntry, CoverageAlphaThatFailsEveryPixelEndsTheDraw)
{
	// Left to the alpha-range service, the constant coverage alpha fails GEQUAL 200 everywhere:
	// nothing is written and the draw ends before its rectangle; GEQUAL 100 passes everywhere.
	for (const uint32_t aref : {200u, 100u})
	{
		HwPipeline p;
		HwDraw d;
		d.prim = GSPrimType::Triangle;
		d.aa1 = true;
		// AFAIL Keep writes neither colour nor depth for a failing pixel, so a test that fails
		// everywhere leaves both unneeded.
		d.test = TestValue(true, GSAlphaTestMethod::GreaterEqual, aref, GSAlphaFailMode::Keep, false, false, 0);
		d.vertices = {{0, 0, 0}, {64 * 16, 0, 0}, {0, 32 * 16, 0}};
		// Both flags start at the value that the aref 200 run must change, so a missing inspection
		// shows up as a failure.
		bool bothUnneeded = false;
		bool ate = true;
		p.Draw(d, [&](GSRendererHWTestAccess& r) {
			bothUnneeded = r.draw_record.colorUnneeded && r.draw_record.depthUnneeded;
			ate = r.working.TEST.ATE != 0;
		});
		EXPECT_EQ(bothUnneeded, aref == 200) << aref;
		// The test is gone in both runs: at 100 because it passes everywhere, at 200 because the
		// unneeded colour and depth already carry its result.
		EXPECT_FALSE(ate) << aref;
		// The draw that writes nothing never reaches its targets; the other one does.
		EXPECT_EQ(p.h.DeviceLog().empty(), aref == 200) << aref;
	}
}

TEST(GSRendererHWDrawEntry, DrawRectangleRoundsTiesToEvenAndWidensEmptyAxes)
{
	struct Row
	{
		const char* what;
		float minX, maxX, minY, maxY;
		GSRect unclipped;
		GSRect clipped;
	};
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// The left and top edges are the minimum plus 0.4, rounded to the nearest integer with ties to
	// even: 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2. An axis that comes out empty is widened to
	// one pixel, so a point at 1.1 covers 2 to 3.
	const std::vector<Row> rows = {
		{"0.1 + 0.4 rounds to 0, then widens", 0.1f, 0.1f, 0.1f, 0.1f, {0, 0, 1, 1}, {0, 0, 1, 1}},
		{"1.1 + 0.4 rounds to 2", 1.1f, 1.1f, 2.1f, 2.1f, {2, 2, 3, 3}, {2, 2, 3, 3}},
		{"2.1 + 0.4 rounds to 2", 2.1f, 10.0f, 0.0f, 4.0f, {2, 0, 10, 4}, {2, 0, 10, 4}},
		{"0.2 + 0.4 rounds to 1", 0.2f, 5.7f, 0.0f, 4.0f, {1, 0, 6, 4}, {1, 0, 6, 4}},
		{"clipped to the scissor", -20.0f, 300.0f, 0.0f, 300.0f, {-20, 0, 300, 300}, {0, 0, 256, 200}},
		{"not a number counts as 0", nan, 8.0f, 0.0f, 8.0f, {0, 0, 8, 8}, {0, 0, 8, 8}},
	};
	for (const Row& row : rows)
	{
		HwPipeline p;
		HwDraw d = TexturedSprite();
		// SCISSOR bounds are inclusive, so 255 and 199 become a right edge of 256 and a bottom
		// edge of 200.
		d.scissor = HwReg::Scissor(0, 0, 255, 199);
		// The rectangle is computed from the traced bounds, so overwriting them gives exact
		// fractions, and a NaN, without having to build vertices for them.
		p.h.renderer->BeforeDraw([&](GSRendererHWTestAccess& r) {
			r.Trace().minPosition[0] = row.minX;
			r.Trace().maxPosition[0] = row.maxX;
			r.Trace().minPosition[1] = row.minY;
			r.Trace().maxPosition[1] = row.maxY;
		});
		GSRect unclipped{};
		GSRect clipped{};
		p.Draw(d, [&](GSRendererHWTestAccess& r) {
			unclipped = r.UnclippedDrawRect();
			clipped = r.DrawRect();
		});
		EXPECT_EQ(unclipped, row.unclipped) << row.what;
		EXPECT_EQ(clipped, row.clipped) << row.what;
	}
}

// A texture is needed when something it supplies can reach the frame or decide a test. Its colour
// can be cancelled by the blend, but its alpha still counts when TCC passes it on.
TEST(GSRendererHWDrawEntry, TextureUseFollowsTheBlendAndTheColourNeed)
{
	struct Row
	{
		const char* what;
		bool tme;
		bool abe;
		uint64_t alpha;
		// With TCC clear the alpha comes from the vertices, and with TCC set from the texture.
		uint32_t tcc;
		uint64_t frame;
		uint64_t test;
		bool used;
	};
	const uint64_t plain = FrameValue(0, 10, GSPsm::C_32);
	const uint64_t noColour = FrameValue(0, 10, GSPsm::C_32, 0xFFFFFFFFu);
	const uint64_t depthTest = TestValue(false, 0, 0, 0, false, true, GSDepthTestMethod::GreaterEqual);
	// Here the sampled alpha decides which pixels write depth, so the texture matters although the
	// frame is fully masked.
	const uint64_t alphaTested = TestValue(true, GSAlphaTestMethod::GreaterEqual, 0x40, GSAlphaFailMode::Keep, false, true,
		GSDepthTestMethod::GreaterEqual);
	// Selector 2 is 0 for A, B and D, so A = B = D = 0 blends to black whatever is sampled; (Cs -
	// Cd) * FIX + 0 with FIX 0 does the same. TCC then decides between the two otherwise equal
	// rows, as the texture's alpha would still be written.
	const std::vector<Row> rows = {
		{"no TME", false, false, 0, 1, plain, 0, false},
		{"TME without blending", true, false, 0, 1, plain, 0, true},
		{"A = B = D = 0 with TCC clear", true, true, AlphaValue(2, 2, 0, 2), 0, plain, 0, false},
		{"A = B = D = 0 with TCC set", true, true, AlphaValue(2, 2, 0, 2), 1, plain, 0, true},
		{"FIX 0 into 0 with TCC clear", true, true, AlphaValue(0, 1, 2, 2, 0), 0, plain, 0, false},
		{"a blend reading the source", true, true, AlphaValue(0, 1, 0, 1), 0, plain, 0, true},
		{"no colour written, no alpha test", true, false, 0, 1, noColour, depthTest, false},
		{"no colour written, the alpha test samples", true, false, 0, 1, noColour, alphaTested, true},
	};
	for (const Row& row : rows)
	{
		HwPipeline p;
		HwDraw d = TexturedSprite();
		d.tme = row.tme;
		d.abe = row.abe;
		d.alpha = row.alpha;
		d.tex0 = Tex0Value(0x2000, 1, GSPsm::C_32, 6, 5, row.tcc, GSTextureFunction::Decal);
		d.frame = row.frame;
		// Depth is masked for the rows without a test and written for those with one. The rows
		// with a masked frame thus still write depth and do not end early as draws that write
		// nothing.
		d.zbuf = ZbufValue(0x100, GSPsm::Z_32, row.test == 0);
		d.test = row.test;
		d.quads = {{{0, 0, 64, 16}, {0, 0, 64, 16}, 0x10, 0x20, 0x30, 0x40, 3}, {{0, 16, 64, 32}, {0, 16, 64, 32}, 0x10, 0x20, 0x30, 0x40, 9}};
		bool used = !row.used;
		p.Draw(d, [&](GSRendererHWTestAccess& r) { used = r.texture_in_use != 0; });
		EXPECT_EQ(used, row.used) << row.what;
		// The decision must also show in the cache: a texture found to be unused is not looked up,
		// so no source is created.
		EXPECT_EQ(p.h.Cache().SourceCount(), row.used ? 1u : 0u) << row.what;
	}
}

TEST(GSRendererHWDrawEntry, CpuShortcutEndsTheDrawWhenItDrew)
{
	OlvixConfig::GraphicsOptions options;
	options.UserHacks_CPUSpriteRenderBW = 10;
	for (const bool drew : {true, false})
	{
		HwPipeline p(options);
		// Clears the count left by the previous pass and sets this pass's answer before the
		// pipeline can call the double.
		CpuDouble::Reset(drew);
		p.h.renderer->cpu_primitive_renderer = &CpuDouble::Render;
		p.Draw(TexturedSprite());
		// The double is asked once whatever it answers; a refusal is not followed by a second
		// attempt.
		EXPECT_EQ(CpuDouble::calls, 1) << drew;
		EXPECT_TRUE(CpuDouble::invalidate);
		EXPECT_TRUE(CpuDouble::record);
		// Drawn on the CPU: no texture is looked up for the GPU.
		EXPECT_EQ(p.h.Cache().SourceCount(), drew ? 0u : 1u) << drew;
	}
}

TEST(GSRendererHWDrawEntry, UserSkipRangeSkipsDrawsThatReadTheirFrame)
{
	OlvixConfig::GraphicsOptions options;
	// The range counts draws within a run from 1 and includes both ends.
	options.UserHacks_SkipDraw_Start = 2;
	options.UserHacks_SkipDraw_End = 3;
	HwPipeline p(options);
	HwDraw d = TexturedSprite();
	// The texture is the frame: the first draw starts a run that skips draws 2 and 3 of it.
	d.tex0 = Tex0Value(0, 10, GSPsm::C_32, 10, 9, 1, GSTextureFunction::Decal);
	std::vector<bool> reached;
	for (int i = 0; i < 4; i++)
	{
		uint32_t bits = 0;
		// Format bits of 0 mark a draw that left before its decisions, as with the zero-size point
		// above.
		p.Draw(d, [&](GSRendererHWTestAccess& r) { bits = r.draw_record.formatBits; });
		reached.push_back(bits != 0);
	}
	// Draw 1 starts the run and lies before the range, 2 and 3 fall within it, and draw 4 is past
	// its end and drawn again.
	EXPECT_EQ(reached, (std::vector<bool>{true, false, false, true}));
}

TEST(GSRendererHWDrawEntry, EarlyWaysOutEndAsTheirStageSays)
{
	// A plain return leaves the context as the draw found it; an end of draw rebuilds its scissor
	// and buffer layouts from its registers. The test disturbs the derived subpixel scissor
	// before each draw and looks whether it came back.
	constexpr int32_t Disturbed = 12345;
	struct Row
	{
		const char* what;
		std::function<void(HwDraw&)> edit;
		// True when the way out goes through the end of draw, which rebuilds the derived state;
		// false for a plain return.
		bool ended;
	};
	// The quad of the scissor row lies at 8 to 16, inside the 20-pixel scissor, so the kick lets
	// it through; the traced bounds are moved out before the draw. The last row is a black,
	// untextured quad over 640 x 448, which is finished as a memory clear and still has to go
	// through the end of draw.
	const std::vector<Row> rows = {
		{"24-bit DATE", [](HwDraw& d) { d.frame = FrameValue(0, 10, GSPsm::C_24); d.test = TestValue(false, 0, 0, 0, true, false, 0); }, false},
		{"nothing written", [](HwDraw& d) { d.frame = FrameValue(0, 10, GSPsm::C_32, 0xFFFFFFFFu); }, false},
		{"outside the scissor", [](HwDraw& d) { d.scissor = HwReg::Scissor(0, 0, 20, 20); d.quads = {{{8, 8, 16, 16}, {0, 0, 8, 8}}}; }, false},
		{"a textured draw that goes on", [](HwDraw&) {}, true},
		{"a clear written into memory", [](HwDraw& d) {
			 d.tme = false;
			 d.frame = FrameValue(0, 10, GSPsm::C_32);
			 d.quads = {{{0, 0, 640, 448}, {}, 0, 0, 0, 0, 0}};
		 }, true},
	};
	for (const Row& row : rows)
	{
		HwPipeline p;
		HwDraw d = TexturedSprite();
		row.edit(d);
		// The row is recognised by its text, so the string here and the one in the table have to
		// change together.
		const bool outside = std::string(row.what) == "outside the scissor";
		p.h.renderer->BeforeDraw([&](GSRendererHWTestAccess& r) {
			r.DrawContextRegisters().subpixelScissor[0] = Disturbed;
			if (outside)
			{
				// Places the draw at x 100 to 108, beyond the scissor's last column at 20.
				r.Trace().minPosition[0] = 100.0f;
				r.Trace().maxPosition[0] = 108.0f;
			}
		});
		int32_t subpixel = 0;
		bool addressingMatches = false;
		p.Draw(d, [&](GSRendererHWTestAccess& r) {
			GSContextRegisters& c = r.DrawContextRegisters();
			subpixel = c.subpixelScissor[0];
			const GSOffset frame(r.working.FRAME.Block(), static_cast<uint32_t>(r.working.FRAME.FBW), static_cast<uint32_t>(r.working.FRAME.PSM));
			// The Z buffer has no width of its own and shares FBW with the frame, so its layout is
			// built from the frame's width.
			const GSOffset depth(r.working.ZBUF.Block(), static_cast<uint32_t>(r.working.FRAME.FBW), static_cast<uint32_t>(r.working.ZBUF.PSM));
			addressingMatches = c.frameOffset.bp == frame.bp && c.frameOffset.bwPages == frame.bwPages && c.frameOffset.psm == frame.psm &&
								c.zbufOffset.bp == depth.bp && c.zbufOffset.bwPages == depth.bwPages && c.zbufOffset.psm == depth.psm;
		});
		EXPECT_EQ(subpixel != Disturbed, row.ended) << row.what;
		// Holds for both ways out: a plain return has not altered the layouts, and an end of draw
		// rebuilds them from the same registers.
		EXPECT_TRUE(addressingMatches) << row.what;
	}
}

// The clip texture holds colours not yet in the frame's target. They must be written back before
// another frame takes over or before the frame is sampled, and may wait while draws keep going to
// the same frame.
TEST(GSRendererHWDrawEntry, PendingColourClipIsResolvedWhenTheFrameChangesOrIsRead)
{
	// Earlier draws into FBP 0 left a colour-clip texture over (0, 0, 64, 32) of it.
	struct Row
	{
		const char* what;
		uint32_t fbp;
		uint64_t tex0;
		bool tme;
		uint32_t fbmsk;
		bool target;
		bool resolved;
	};
	const uint64_t other = Tex0Value(0x2000, 1, GSPsm::C_32, 6, 5, 1, GSTextureFunction::Decal);
	const uint64_t own = Tex0Value(0, 10, GSPsm::C_32, 10, 9, 1, GSTextureFunction::Decal);
	// Changing the frame counts only if the new draw writes colour: with FBMSK covering all bits
	// the texture stays pending. In the last row there is no target at FBP 0 to resolve into, so
	// the texture is kept and a warning is logged.
	const std::vector<Row> rows = {
		{"another frame", 0x80, other, true, 0, true, true},
		{"the same frame, untextured", 0, other, false, 0, true, false},
		{"the same frame reading another texture", 0, other, true, 0, true, false},
		{"the same frame reading itself", 0, own, true, 0, true, true},
		{"another frame, no colour written", 0x80, other, true, 0xFFFFFFFFu, true, false},
		{"another frame, no target for the texture", 0x80, other, true, 0, false, false},
	};
	for (const Row& row : rows)
	{
		HwPipeline p;
		GSTextureCache::Target* target = nullptr;
		if (row.target)
		{
			target = MakeHwTarget(p.h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {640, 448});
			ASSERT_NE(target, nullptr);
		}
		GSTexture* clip = p.h.device.FetchRenderTarget(640, 448, GSTextureFormat::RGBA16F, false, true);
		ASSERT_NE(clip, nullptr);
		// The device now holds the texture, and whoever clears this pointer has to return the
		// texture to the pool, as the clean-up at the end of the loop does.
		p.h.device.ColorClipTarget() = clip;
		GIFRegFRAME clipFrame{};
		clipFrame.FBP = 0;
		clipFrame.FBW = 10;
		clipFrame.PSM = GSPsm::C_32;
		// Records which frame the pending colours belong to; the draw's own FRAME is compared with
		// it, and it also leads to the target to resolve into.
		p.h.renderer->draw_config.colclip_frame = clipFrame;
		p.h.renderer->draw_config.colclip_update_area = {0, 0, 64, 32};
		// Names are taken now, because a resolve gives up the clip texture during the draw and the
		// pointer must not be used after that.
		const std::string clipName = TextureName(clip);
		const std::string targetName = target ? TextureName(target->host_texture) : std::string();
		// Drops the calls made while setting up, so the calls read below come from the draw alone.
		p.h.device.ClearCalls();

		HwDraw d = TexturedSprite();
		d.tme = row.tme;
		d.tex0 = row.tex0;
		d.frame = FrameValue(row.fbp, 10, GSPsm::C_32, row.fbmsk);
		// The row that masks its colour writes and tests depth instead. Otherwise it would end as
		// a draw that writes nothing and would not show that the resolve was passed over on
		// purpose.
		d.zbuf = ZbufValue(0x100, GSPsm::Z_32, row.fbmsk == 0);
		d.test = row.fbmsk == 0 ? 0 : TestValue(false, 0, 0, 0, false, true, GSDepthTestMethod::GreaterEqual);
		LogCapture log(LogLevel::Warning);
		p.Draw(d);

		std::vector<std::string> resolves;
		for (const std::string& call : p.h.device.CallTexts("ConvertStretch"))
		{
			// Other conversions go through ConvertStretch too, so just those using the resolve
			// shader are counted.
			if (call.find("COLCLIP_RESOLVE") != std::string::npos)
				resolves.push_back(call);
		}
		// Resolving also empties the device's slot, so a pointer left there means the colours are
		// still pending.
		EXPECT_EQ(p.h.device.ColourClipTarget() == nullptr, row.resolved) << row.what;
		ASSERT_EQ(resolves.size(), row.resolved ? 1u : 0u) << row.what;
		if (row.resolved)
		{
			// The area over the colour-clip texture's size, into the frame's target at the area.
			EXPECT_EQ(resolves[0], "ConvertStretch(" + clipName + ", (0,0,0.1,0.071428575), " + targetName +
									   ", (0,0,64,32), COLCLIP_RESOLVE[RGBA], nearest)");
		}
		const bool warned = log.contains("HW: Error resolving colclip texture for pre-draw resolve");
		EXPECT_EQ(warned, !row.target) << row.what;
		// What is still pending goes back with the device.
		if (p.h.device.ColourClipTarget())
		{
			p.h.device.ReturnTextureToPool(p.h.device.ColourClipTarget());
			// Cleared after the return so that the device does not keep a pointer to a texture the
			// pool may hand out again.
			p.h.device.ColorClipTarget() = nullptr;
		}
	}
}
