// Depth, AA1 coverage and dither setup on draws from GIF streams: the depth test and write,
// clamping and flooring against the depth format, coverage in the shader and when it is drawn at
// all, and the dither mode and matrix.

#include "GSRendererHWDrawStream.h"

#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace kvex::test;

namespace
{
	// The alpha test fields stay zero, so the draw is governed by the depth test alone.
	uint64_t DepthTest(uint32_t ztst, bool zte = true)
	{
		GIFRegTEST t{};
		t.ZTE = zte;
		t.ZTST = ztst;
		return t.U64;
	}

	// Three triangles (a fan-less list) at depths z0, z1, z2 each.
	HwDraw DepthTriangle(uint32_t z0, uint32_t z1, uint32_t z2)
	{
		// A right triangle with legs of 32 pixels. Equal depths make it flat and different ones
		// make depth vary across it, which decides where clamping happens and whether flooring is
		// needed.
		HwDraw d;
		d.prim = GSPrimType::Triangle;
		d.vertices = {{.x = 0, .y = 0, .z = z0}, {.x = 32 * Px, .y = 0, .z = z1}, {.x = 0, .y = 32 * Px, .z = z2}};
		return d;
	}

	// Horizontal, 32 pixels long and of one depth, so no row built on it needs flooring.
	HwDraw Line(uint32_t z)
	{
		HwDraw d;
		d.prim = GSPrimType::Line;
		d.vertices = {{.x = 0, .y = 4 * Px, .z = z}, {.x = 32 * Px, .y = 4 * Px, .z = z}};
		return d;
	}

	HwDraw DepthSprite(uint32_t z)
	{
		HwDraw d;
		d.quads = {{{0, 0, 32, 32}, {}, 0x10, 0x20, 0x30, 0x40, z}};
		return d;
	}

	// Starts from the null device's features. barrier says whether a shader may read the
	// destination during a draw, which decides if barriers can be requested.
	GSDeviceFeatures WithAA1(bool barrier)
	{
		GSDeviceFeatures f = RecordingDevice::NullFeatures();
		f.aa1_emulation = true;
		f.texture_barrier = barrier;
		return f;
	}
} // namespace

TEST(GSRendererHWDepthCoverage, DepthTestWriteClampAndFloor)
{
	struct Case
	{
		const char* what;
		HwDraw draw;
		bool depthTarget;
		uint32_t ztst;
		// zwe is the hardware depth write, while zclamp and zfloor are switches of the pixel
		// shader.
		bool zwe;
		bool zclamp;
		bool zfloor;
		// The limit for the vertex shader, where 0xFFFFFFFF means no clamp. The field after it is
		// the pixel shader's limit, 0 when unused; no row sets both.
		uint32_t maxDepth;
		float shaderMaxDepth;
	};
	auto with = [](HwDraw d, uint64_t zbuf, uint64_t test, bool aa1 = false) {
		d.zbuf = zbuf;
		d.test = test;
		d.aa1 = aa1;
		return d;
	};
	const uint64_t z24 = ZbufValue(0x100, GSPsm::Z_24, false);
	const uint64_t z16 = ZbufValue(0x100, GSPsm::Z_16, false);
	const uint64_t z32 = ZbufValue(0x100, GSPsm::Z_32, false);
	const uint64_t z24Masked = ZbufValue(0x100, GSPsm::Z_24, true);
	// The shader sees depth as a fraction of 2^32, so the largest Z16 value, 65535, becomes about
	// 0.0000153.
	const float z16Max = 65535.0f / 4294967296.0f;
	// A flat primitive can be clamped at its vertices: 0x01000000 is one past the Z24 maximum and
	// is held to 0x00FFFFFF. With varying depth that would tilt the whole surface, so the clamp
	// moves to each pixel. Masked depth needs no clamp, as nothing is stored, but GREATER still
	// floors, because a fraction above the stored integer would wrongly pass.
	const Case cases[] = {
		{"a sprite past Z24 clamps in the vertex shader", with(DepthSprite(0x01000000), z24, DepthTest(GSDepthTestMethod::Always)), true,
			GSDepthTestMethod::Always, true, false, false, 0x00FFFFFF, 0.0f},
		{"varying triangles past Z16 clamp in the pixel shader", with(DepthTriangle(0x10, 0x20000, 0x30), z16, DepthTest(GSDepthTestMethod::GreaterEqual)),
			true, GSDepthTestMethod::GreaterEqual, true, true, true, 0xFFFFFFFF, z16Max},
		{"constant triangles past Z16 clamp in the vertex shader",
			with(DepthTriangle(0x20000, 0x20000, 0x20000), z16, DepthTest(GSDepthTestMethod::GreaterEqual)), true, GSDepthTestMethod::GreaterEqual,
			true, false, false, 0xFFFF, 0.0f},
		{"Z32 never clamps", with(DepthTriangle(0x10, 0xFFFFFF00, 0x30), z32, DepthTest(GSDepthTestMethod::Always)), true,
			GSDepthTestMethod::Always, true, false, true, 0xFFFFFFFF, 0.0f},
		{"masked depth neither clamps nor floors at GEQUAL", with(DepthTriangle(0x10, 0x2000000, 0x30), z24Masked, DepthTest(GSDepthTestMethod::GreaterEqual)),
			true, GSDepthTestMethod::GreaterEqual, false, false, false, 0xFFFFFFFF, 0.0f},
		{"masked depth floors at GREATER", with(DepthTriangle(0x10, 0x20, 0x30), z24Masked, DepthTest(GSDepthTestMethod::Greater)), true,
			GSDepthTestMethod::Greater, false, false, true, 0xFFFFFFFF, 0.0f},
		{"depth test off: ALWAYS, no floor", with(DepthTriangle(0x10, 0x20, 0x30), z24, DepthTest(GSDepthTestMethod::Greater, false)), true,
			GSDepthTestMethod::Always, false, false, false, 0xFFFFFFFF, 0.0f},
		{"no depth target: ALWAYS", with(DepthTriangle(0x10, 0x20, 0x30), z24, DepthTest(GSDepthTestMethod::GreaterEqual)), false,
			GSDepthTestMethod::Always, false, false, true, 0xFFFFFFFF, 0.0f},
		{"an AA1 line never writes depth", with(Line(0x10), z24, DepthTest(GSDepthTestMethod::GreaterEqual), true), true,
			GSDepthTestMethod::GreaterEqual, false, false, false, 0xFFFFFFFF, 0.0f},
		{"a plain line writes depth", with(Line(0x10), z24, DepthTest(GSDepthTestMethod::GreaterEqual)), true,
			GSDepthTestMethod::GreaterEqual, true, false, false, 0xFFFFFFFF, 0.0f},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		GSRendererHWHarness h;
		// The page of ZBUF times 32 gives the base in blocks. The target is Z24 in each row that
		// has one, even where ZBUF says Z16 or Z32: the expected limits follow the register, not
		// the target.
		GSTextureCache::Target* depth =
			c.depthTarget ? MakeHwTarget(h, GSTextureCache::DepthTarget, 0x100 * 32, 10, GSPsm::Z_24, {64, 64}) : nullptr;
		// SetupDepthTest accepts a null target. The test then becomes ALWAYS and the write is off,
		// although ZBUF is not masked in that row.
		RunHwDraw(h, c.draw, [&](GSRendererHWTestAccess& r) {
			r.SetupDepthTest(depth);
			EXPECT_EQ(r.draw_config.depth.ztst, c.ztst);
			EXPECT_EQ(r.draw_config.depth.zwe, c.zwe);
			EXPECT_EQ(r.draw_config.ps.zclamp, c.zclamp);
			EXPECT_EQ(r.draw_config.ps.zfloor, c.zfloor);
			EXPECT_EQ(r.draw_config.cb_vs.max_depth, c.maxDepth);
			// The third component carries the pixel shader's depth limit.
			EXPECT_FLOAT_EQ(r.draw_config.cb_ps.TA_MaxDepth_Af[2], c.shaderMaxDepth);
		});
	}
}

// With coverage the shader may have to test and write depth itself. The hardware test is then set
// to ALWAYS, so that it cannot reject pixels before the shader has decided, and the draw's own
// test moves into the shader key.
TEST(GSRendererHWDepthCoverage, CoverageAntialiasMovesDepthIntoTheShader)
{
	struct Case
	{
		const char* what;
		HwDraw draw;
		GSDeviceFeatures features;
		uint32_t aa1;
		// The test made by the shader, 0 when it makes none; the next field is the test left to
		// the hardware.
		uint32_t keyZtst;
		uint32_t depthZtst;
		// One barrier serves triangles that do not overlap. Overlapping ones need the full
		// barrier, since a later triangle has to see the depth an earlier one wrote.
		bool one;
		bool full;
	};
	auto aa1 = [](HwDraw d, uint64_t zbuf, uint64_t test) {
		d.aa1 = true;
		d.zbuf = zbuf;
		d.test = test;
		return d;
	};
	const uint64_t z24 = ZbufValue(0x100, GSPsm::Z_24, false);
	const uint64_t masked = ZbufValue(0x100, GSPsm::Z_24, true);
	// Two triangles over the same pixels overlap.
	HwDraw overlapping = DepthTriangle(0x10, 0x20, 0x30);
	overlapping.vertices.insert(overlapping.vertices.end(), overlapping.vertices.begin(), overlapping.vertices.end());
	// Software depth is chosen when depth is written, even under ALWAYS, where the shader has
	// nothing to compare and its key stays 0. Masked depth and lines keep the hardware test and
	// need no barrier. Without a readable destination the same shader is chosen, but no barrier is
	// requested.
	const Case cases[] = {
		{"depth tested and written: software depth, one barrier", aa1(DepthTriangle(1, 2, 3), z24, DepthTest(GSDepthTestMethod::GreaterEqual)),
			WithAA1(true), GSPsAA1::TRIANGLE_SW_Z, GSDepthTestMethod::GreaterEqual, GSDepthTestMethod::Always, true, false},
		{"overlapping: a full barrier", aa1(overlapping, z24, DepthTest(GSDepthTestMethod::Greater)), WithAA1(true), GSPsAA1::TRIANGLE_SW_Z,
			GSDepthTestMethod::Greater, GSDepthTestMethod::Always, false, true},
		{"without a readable destination no barrier", aa1(DepthTriangle(1, 2, 3), z24, DepthTest(GSDepthTestMethod::GreaterEqual)),
			WithAA1(false), GSPsAA1::TRIANGLE_SW_Z, GSDepthTestMethod::GreaterEqual, GSDepthTestMethod::Always, false, false},
		{"ALWAYS stays with the hardware test", aa1(DepthTriangle(1, 2, 3), z24, DepthTest(GSDepthTestMethod::Always)), WithAA1(true),
			GSPsAA1::TRIANGLE_SW_Z, 0, GSDepthTestMethod::Always, true, false},
		{"masked depth: plain coverage", aa1(DepthTriangle(1, 2, 3), masked, DepthTest(GSDepthTestMethod::GreaterEqual)), WithAA1(true),
			GSPsAA1::TRIANGLE, 0, GSDepthTestMethod::GreaterEqual, false, false},
		{"a line", aa1(Line(1), z24, DepthTest(GSDepthTestMethod::GreaterEqual)), WithAA1(true), GSPsAA1::LINE, 0,
			GSDepthTestMethod::GreaterEqual, false, false},
		{"a device without AA1 emulation", aa1(DepthTriangle(1, 2, 3), z24, DepthTest(GSDepthTestMethod::GreaterEqual)),
			RecordingDevice::NullFeatures(), GSPsAA1::NONE, 0, GSDepthTestMethod::GreaterEqual, false, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		GSRendererHWHarness h({}, c.features);
		GSTextureCache::Target* depth = MakeHwTarget(h, GSTextureCache::DepthTarget, 0x100 * 32, 10, GSPsm::Z_24, {64, 64});
		RunHwDraw(h, c.draw, [&](GSRendererHWTestAccess& r) {
			// The order matters. The overlap verdict picks the kind of barrier, and SetupDepthTest
			// fills in the hardware test that SetupCoverageAntialias then takes over; run last, it
			// would put that test back.
			r.SetPrimOverlap(r.ClassifyTriangleOverlap(false));
			r.SetupDepthTest(depth);
			r.SetupCoverageAntialias();
			EXPECT_EQ(r.draw_config.ps.aa1, c.aa1);
			EXPECT_EQ(r.draw_config.ps.ztst, c.keyZtst);
			EXPECT_EQ(r.draw_config.depth.ztst, c.depthZtst);
			EXPECT_EQ(r.draw_config.require_one_barrier, c.one);
			EXPECT_EQ(r.draw_config.require_full_barrier, c.full);
			if (c.aa1 == GSPsAA1::LINE)
			{
				// The register leaves depth writes on, so both values come from the setup: the
				// write is off in the draw's configuration and masked in the working copy of ZBUF.
				EXPECT_FALSE(r.draw_config.depth.zwe);
				EXPECT_TRUE(r.working.ZBUF.ZMSK);
			}
		});
	}
}

TEST(GSRendererHWDepthCoverage, WhenCoverageAlphaIsDrawn)
{
	struct Case
	{
		const char* what;
		bool aa1;
		uint32_t prim;
		uint64_t frame;
		uint64_t test;
		bool abe;
		uint64_t alpha;
		// Applied to each vertex of a triangle, so it is the As that a blend with C = As
		// multiplies by.
		uint8_t vertexAlpha;
		bool emulation;
		bool supported;
	};
	const uint64_t c32 = FrameValue(0, 10, GSPsm::C_32);
	// Set bits of the frame mask are protected: the top byte is alpha, so colour is still written
	// here, while the next mask protects the whole pixel.
	const uint64_t alphaMasked = FrameValue(0, 10, GSPsm::C_32, 0xFF000000);
	const uint64_t allMasked = FrameValue(0, 10, GSPsm::C_32, 0xFFFFFFFF);
	namespace BC = GSBlendColor;
	namespace BA = GSBlendAlpha;
	// With alpha masked, coverage matters only if colour can change. The blend is (A - B) * C + D:
	// with D = Cd, either A = B or C = 0 gives back Cd and the draw is pointless. FIX 0x80 stands
	// for 1.0 and yields Cs. With A = B but D zero the result is black, which does change the
	// frame.
	const Case cases[] = {
		{"AA1 triangles", true, GSPrimType::Triangle, c32, 0, false, 0, 0x40, true, true},
		{"without the device's emulation", true, GSPrimType::Triangle, c32, 0, false, 0, 0x40, false, false},
		{"without AA1", false, GSPrimType::Triangle, c32, 0, false, 0, 0x40, true, false},
		{"sprites have no coverage", true, GSPrimType::Sprite, c32, 0, false, 0, 0x40, true, false},
		{"an alpha test that only writes depth", true, GSPrimType::Triangle, c32, TestValue(true, GSAlphaTestMethod::Never, 0, GSAlphaFailMode::DepthOnly),
			false, 0, 0x40, true, false},
		{"nothing written", true, GSPrimType::Triangle, allMasked, 0, false, 0, 0x40, true, false},
		{"alpha masked without blending", true, GSPrimType::Triangle, alphaMasked, 0, false, 0, 0x40, true, true},
		{"alpha masked, A = B", true, GSPrimType::Triangle, alphaMasked, 0, true, AlphaValue(BC::Source, BC::Source, BA::Source, BC::Destination),
			0x40, true, false},
		{"alpha masked, C = FIX 0", true, GSPrimType::Triangle, alphaMasked, 0, true,
			AlphaValue(BC::Source, BC::Destination, BA::Fixed, BC::Destination, 0), 0x40, true, false},
		{"alpha masked, C = FIX 0x80", true, GSPrimType::Triangle, alphaMasked, 0, true,
			AlphaValue(BC::Source, BC::Destination, BA::Fixed, BC::Destination, 0x80), 0x40, true, true},
		{"alpha masked, C = As of zero", true, GSPrimType::Triangle, alphaMasked, 0, true,
			AlphaValue(BC::Source, BC::Destination, BA::Source, BC::Destination), 0, true, false},
		{"alpha masked, C = As not zero", true, GSPrimType::Triangle, alphaMasked, 0, true,
			AlphaValue(BC::Source, BC::Destination, BA::Source, BC::Destination), 0x40, true, true},
		{"alpha masked, D not Cd", true, GSPrimType::Triangle, alphaMasked, 0, true, AlphaValue(BC::Source, BC::Source, BA::Source, BC::Zero),
			0x40, true, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		GSDeviceFeatures f = RecordingDevice::NullFeatures();
		f.aa1_emulation = c.emulation;
		GSRendererHWHarness h({}, f);
		// The sprite brings its own alpha of 0x40 in its quad, the same value its row asks for, so
		// the loop below matters for the triangles.
		HwDraw d = c.prim == GSPrimType::Sprite ? DepthSprite(0) : DepthTriangle(1, 2, 3);
		for (HwVertex& v : d.vertices)
			v.a = c.vertexAlpha;
		d.aa1 = c.aa1;
		d.frame = c.frame;
		d.test = c.test;
		d.abe = c.abe;
		d.alpha = c.alpha;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) { EXPECT_EQ(r.IsCoverageAlphaSupported(), c.supported); });
	}
}

TEST(GSRendererHWDither, MatrixRowsAreSignedThreeBitEntries)
{
	// Nibbles per 16-bit row, lowest first: row 0 0 2 4 6, row 1 1 3 5 7, row 2 F D B 9 (bit 3
	// is not part of an entry), row 3 6 4 2 0.
	const uint64_t dimx = 0x0246'9BDF'7531'6420ull;
	// Three bits in two's complement: 0 to 3 stay, 4 becomes -4 and 6 becomes -2. In the third row
	// F loses its top bit and turns from 7 into -1, D from 5 into -3, B into 3 and 9 into 1.
	const std::array<float, 4> rows[4] = {{0, 2, -4, -2}, {1, 3, -3, -1}, {-1, -3, 3, 1}, {-2, -4, 2, 0}};
	OlvixConfig::GraphicsOptions options;
	options.dithering_ps2 = 2;
	GSRendererHWHarness h(options);
	HwDraw d = DepthSprite(0);
	d.dimx = dimx;
	d.dthe = 1;
	RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
		// SetupDither takes the request from the key, so the key must be set before the call. It
		// then replaces the request with the option's value, here 2.
		r.draw_config.ps.dither = GSDitherMode::Standard;
		r.SetupDither();
		EXPECT_EQ(r.draw_config.ps.dither, 2u);
		// Small integers are exact as floats, so plain equality is enough.
		EXPECT_EQ(r.draw_config.cb_ps.DitherMatrix_0, rows[0]);
		EXPECT_EQ(r.draw_config.cb_ps.DitherMatrix_1, rows[1]);
		EXPECT_EQ(r.draw_config.cb_ps.DitherMatrix_2, rows[2]);
		EXPECT_EQ(r.draw_config.cb_ps.DitherMatrix_3, rows[3]);
	});
}

TEST(GSRendererHWDither, ModeFollowsTheOption)
{
	struct Case
	{
		const char* what;
		uint8_t option;
		uint32_t keyBefore;
		uint8_t extraBefore;
		uint32_t key;
		uint8_t extra;
		bool matrix;
	};
	// An option of 0 clears the key, yet the matrix is still loaded. Option 3 dithers the main
	// pass even without a request, and the extra pass too if it asked for nothing. A request of
	// the extra pass is kept as it is, and under option 2 it does not switch on the main pass.
	const Case cases[] = {
		{"DTHE under option 1", 1, GSDitherMode::Standard, 0, 1, 0, true},
		{"DTHE with dithering off", 0, GSDitherMode::Standard, 0, 0, 0, true},
		{"DTHE under option 3", 3, GSDitherMode::Standard, 0, 3, 0, true},
		{"no DTHE under option 2", 2, 0, 0, 0, 0, false},
		{"no DTHE under option 3: forced in both passes", 3, 0, 0, 3, 3, false},
		{"the extra pass dithers under option 3", 3, 0, GSDitherMode::Standard, 3, GSDitherMode::Standard, true},
		{"the extra pass dithers under option 2", 2, 0, GSDitherMode::Standard, 0, GSDitherMode::Standard, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		OlvixConfig::GraphicsOptions options;
		options.dithering_ps2 = c.option;
		GSRendererHWHarness h(options);
		HwDraw d = DepthSprite(0);
		// Each entry decodes to 1, so a single one tells a loaded matrix from one left at zero.
		d.dimx = 0x1111'1111'1111'1111ull;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			// The rows differ in these presets and the option, not in the draw, which shows that
			// SetupDither goes by the configuration it finds.
			r.draw_config.ps.dither = c.keyBefore;
			r.draw_config.blend_multi_pass.dither = c.extraBefore;
			r.SetupDither();
			EXPECT_EQ(r.draw_config.ps.dither, c.key);
			EXPECT_EQ(r.draw_config.blend_multi_pass.dither, c.extra);
			EXPECT_EQ(r.draw_config.cb_ps.DitherMatrix_3[0], c.matrix ? 1.0f : 0.0f);
		});
	}
}
