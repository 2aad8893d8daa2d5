// The vertex trace: attribute ranges by primitive class and shading, texture lanes, NaN and
// equality masks, the AA1 alpha, the exact depth check, the overflow warning, the filter flags and
// level-of-detail range, and the per-ISA finders against the scalar walk.

#include "GSDrawTestUtil.h"
#include "GSIsaSets.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace kvex::test;
using Addr = GIFRegAddress;

namespace
{
	// x and y are in sixteenths of a pixel, so 16 is one pixel.
	GSGuestVertex Coloured(uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 0x80)
	{
		GSGuestVertex v = VertexAt(x, y);
		v.R = r;
		v.G = g;
		v.B = b;
		v.A = a;
		return v;
	}

	// The test framework builds a new fixture for each test, so registers, ranges and the overflow
	// warning start afresh there. Within one test they carry over from one Trace call to the next.
	struct GSVertexTrace : testing::Test
	{
		RecordingRenderer gs;

		// Sends the registers, then PRIM, and runs Update over all the vertices. The result is a
		// reference to the renderer's own trace, so the next call changes what an earlier result
		// shows: check it first, or copy it.
		const GSVertexTraceState& Trace(uint64_t prim, const std::vector<GSGuestVertex>& v, std::initializer_list<std::pair<Addr, uint64_t>> regs = {})
		{
			// Registers that are not in the list keep the values an earlier call gave them.
			if (regs.size() != 0)
				SendRegisters(gs, regs);
			SendRegisters(gs, {{Addr::PRIM, prim}});
			const std::vector<uint16_t> idx = Sequence(v.size());
			GSVertexTraceState& t = gs.MutableVertexTrace();
			// Only the low three bits of PRIM, the primitive type, select the class; flags such as
			// kIIP must not reach the array index.
			t.Update(v.data(), idx.data(), static_cast<uint32_t>(v.size()), static_cast<uint32_t>(idx.size()),
				GSPrimitiveClassOf[prim & 7]);
			return t;
		}
	};

	TEST_F(GSVertexTrace, SpritesTakeDepthFromTheirSecondVertex)
	{
		// Both first vertices have depth 9 and the second ones 5 and 7. A trace that also read the
		// first vertices would report 9 as the maximum.
		std::vector<GSGuestVertex> v = {VertexAt(0, 0, 9), VertexAt(16, 16, 5), VertexAt(32, 0, 9), VertexAt(48, 16, 7)};
		const GSVertexTraceState& t = Trace(GifReg::Prim(6), v);
		EXPECT_EQ(t.primclass, 3u);
		EXPECT_EQ(t.minPosition[2], 5.0f);
		EXPECT_EQ(t.maxPosition[2], 7.0f);
		// Positions still take in every vertex: x runs from 0 to 48 / 16 = 3.
		EXPECT_EQ(t.minPosition[0], 0.0f);
		EXPECT_EQ(t.maxPosition[0], 3.0f);
	}

	// A flat triangle or line has the colour of its last vertex, and a shaded one ranges over all
	// its vertices. Each point has its own colour, and a sprite uses its second vertex even with
	// kIIP set. Limits are taken per channel, so red and blue together give a minimum of 0, 0, 0,
	// which is neither vertex's colour.
	TEST_F(GSVertexTrace, ColourComesFromTheVerticesThatShadeTheDraw)
	{
		const GSGuestVertex red = Coloured(0, 0, 255, 0, 0);
		const GSGuestVertex blue = Coloured(16, 0, 0, 0, 255);
		struct Case
		{
			const char* name;
			uint64_t prim;
			std::vector<GSGuestVertex> vertices;
			std::array<int32_t, 3> min;
			std::array<int32_t, 3> max;
		};
		// The table's cases leave texturing off, so this value must not affect them; it counts
		// only in the textured draw after the loop.
		const uint64_t decal = (1ull << 34) | (1ull << 35); // TEX0: TCC 1, TFX 1
		for (const Case& c : {
				 Case{"flat triangle", GifReg::Prim(3), {red, red, blue}, {0, 0, 255}, {0, 0, 255}},
				 Case{"shaded triangle", GifReg::Prim(3) | kIIP, {red, red, blue}, {0, 0, 0}, {255, 0, 255}},
				 Case{"flat line", GifReg::Prim(1), {red, blue}, {0, 0, 255}, {0, 0, 255}},
				 Case{"flat points", GifReg::Prim(0), {red, blue}, {0, 0, 0}, {255, 0, 255}},
				 Case{"sprite", GifReg::Prim(6) | kIIP, {red, blue}, {0, 0, 255}, {0, 0, 255}},
			 })
		{
			SCOPED_TRACE(c.name);
			const GSVertexTraceState& t = Trace(c.prim, c.vertices, {{Addr::TEX0_1, decal}});
			for (int i = 0; i < 3; i++)
			{
				EXPECT_EQ(t.minColour[i], c.min[i]) << i;
				EXPECT_EQ(t.maxColour[i], c.max[i]) << i;
			}
		}

		// A decal texture with its own alpha leaves the vertex colours unused.
		const GSVertexTraceState& t = Trace(GifReg::Prim(3, 0, true) | kIIP, {red, red, blue}, {{Addr::TEX0_1, decal}});
		// Alpha is checked here as well, since this texture replaces it too.
		for (int i = 0; i < 4; i++)
		{
			EXPECT_EQ(t.minColour[i], 0) << i;
			EXPECT_EQ(t.maxColour[i], 0) << i;
		}
	}

	TEST_F(GSVertexTrace, PositionsLoseTheOffsetAndTextureLanesFollowTheCoordinateForm)
	{
		// With the offset of 0x100 and 0x200 taken off, x is 0x20 / 16 = 2 and 0xA0 / 16 = 10, and
		// y is 0x40 / 16 = 4 and 0. Depth and fog fill position lanes 2 and 3 without scaling.
		std::vector<GSGuestVertex> v = {VertexAt(0x120, 0x240, 3), VertexAt(0x1A0, 0x200, 1u << 31)};
		v[0].FOG = 200;
		v[1].FOG = 4;
		v[0].S = 0.5f;
		v[0].T = 1.0f;
		v[0].Q = 2.0f;
		v[1].S = 0.75f;
		v[1].T = 0.5f;
		v[1].Q = 1.0f;
		// U is in the low half and V in the high half, both in sixteenths of a texel.
		v[0].UV = 0x20 | (0x100 << 16);
		v[1].UV = 0x48 | (0x10 << 16);
		const uint64_t tex0 = (4ull << 26) | (5ull << 30); // 16 x 32 texels

		const GSVertexTraceState& stq = Trace(GifReg::Prim(1, 0, true) | kFGE, v, {{Addr::XYOFFSET_1, 0x100 | (0x200ull << 32)}, {Addr::TEX0_1, tex0}});
		EXPECT_EQ((std::array{stq.minPosition[0], stq.minPosition[1], stq.minPosition[2], stq.minPosition[3]}),
			(std::array{2.0f, 0.0f, 3.0f, 4.0f}));
		EXPECT_EQ((std::array{stq.maxPosition[0], stq.maxPosition[1], stq.maxPosition[2], stq.maxPosition[3]}),
			(std::array{10.0f, 4.0f, 2147483648.0f, 200.0f}));
		// S / Q times the width gives 0.25 * 16 = 4 and 0.75 * 16 = 12; T / Q times the height
		// gives 0.5 * 32 = 16 for both vertices. Lanes 2 and 3 both hold the range of Q.
		EXPECT_EQ((std::array{stq.minTexture[0], stq.minTexture[1], stq.minTexture[2], stq.minTexture[3]}),
			(std::array{4.0f, 16.0f, 1.0f, 1.0f}));
		EXPECT_EQ((std::array{stq.maxTexture[0], stq.maxTexture[1], stq.maxTexture[2], stq.maxTexture[3]}),
			(std::array{12.0f, 16.0f, 2.0f, 2.0f}));
		// Bits 20 to 23 mark the four texture lanes as equal. Only T / Q is the same in both
		// vertices, so only bit 21 is set.
		EXPECT_EQ(stq.equalMask & 0xF00000, (1u << 21));

		const GSVertexTraceState& uv = Trace(GifReg::Prim(1, 0, true) | kFST, v);
		// With UV coordinates, lanes 0 and 1 are in texels and lanes 2 and 3 keep the raw values:
		// U of 0x48 is 72 raw and 72 / 16 = 4.5 texels.
		EXPECT_EQ((std::array{uv.minTexture[0], uv.minTexture[1], uv.minTexture[2], uv.minTexture[3]}),
			(std::array{2.0f, 1.0f, 32.0f, 16.0f}));
		EXPECT_EQ((std::array{uv.maxTexture[0], uv.maxTexture[1], uv.maxTexture[2], uv.maxTexture[3]}),
			(std::array{4.5f, 16.0f, 72.0f, 256.0f}));

		const GSVertexTraceState& none = Trace(GifReg::Prim(1), v);
		for (int i = 0; i < 4; i++)
		{
			EXPECT_EQ(none.minTexture[i], 0.0f);
			EXPECT_EQ(none.maxTexture[i], 0.0f);
		}
		// Without a texture the lanes are zeroed rather than left over from the previous draw, and
		// so they count as equal.
		EXPECT_EQ(none.equalMask & 0xF00000, 0xF00000u);
	}

	TEST_F(GSVertexTrace, NaNCoordinatesAreMarkedButNeverBecomeLimits)
	{
		std::vector<GSGuestVertex> v = {VertexAt(0, 0), VertexAt(16, 0), VertexAt(0, 16)};
		// 0 / 0 makes both S / Q and T / Q of this vertex NaN. The third vertex has a NaN only in
		// T, so its S still counts.
		v[0].S = 0.0f;
		v[0].T = 0.0f;
		v[0].Q = 0.0f;
		v[1].S = 0.25f;
		v[1].T = 0.5f;
		v[2].S = 0.5f;
		v[2].T = std::numeric_limits<float>::quiet_NaN();
		const GSVertexTraceState& t = Trace(GifReg::Prim(3, 0, true), v);
		EXPECT_EQ(t.nanMask, 0x0000FFFFu);
		EXPECT_EQ(t.minTexture[0], 0.25f);
		EXPECT_EQ(t.maxTexture[0], 0.5f);
		// Only the second vertex has a usable T, so its 0.5 becomes both the minimum and the
		// maximum.
		EXPECT_EQ(t.minTexture[1], 0.5f);
		EXPECT_EQ(t.maxTexture[1], 0.5f);
		// Q itself is a plain 0 in the first vertex, so it still sets the minimum although the
		// quotients made from it are dropped.
		EXPECT_EQ(t.minTexture[2], 0.0f);

		// The same trace is used again, so this also shows that each update rebuilds the mask and
		// does not add to the old one.
		const GSVertexTraceState& clean = Trace(GifReg::Prim(3, 0, true), {VertexAt(0, 0), VertexAt(16, 0), VertexAt(0, 16)});
		EXPECT_EQ(clean.nanMask, 0u);
	}

	// Each colour channel takes four bits of the mask, from bit 0 up. Each position lane takes one
	// bit from bit 16, and each texture lane one bit from bit 20.
	TEST_F(GSVertexTrace, EqualityMarksEachChannelAndLane)
	{
		// The first and last vertices are identical and only the middle one differs, in G and X.
		// Shading is on so that all three colours count; a flat triangle would read the last one
		// alone and find G equal.
		std::vector<GSGuestVertex> v = {Coloured(0, 0, 1, 2, 3, 4), Coloured(16, 0, 1, 9, 3, 4), Coloured(0, 0, 1, 2, 3, 4)};
		const GSVertexTraceState& t = Trace(GifReg::Prim(3) | kIIP, v);
		// R, B, A equal; G not; Y, Z, F equal, X not; untextured lanes all equal.
		EXPECT_EQ(t.equalMask, 0xFF0Fu | (0xEu << 16) | 0xF00000u);
	}

	// With kAA1 and no blending, the alpha of triangles and lines is taken as 128 whatever the
	// vertices hold. With kABE the vertex alphas 10 to 30 stay, and points keep theirs even
	// without it.
	TEST_F(GSVertexTrace, AntialiasedEdgesWithoutBlendingHaveCoverageAlpha)
	{
		const std::vector<GSGuestVertex> v = {Coloured(0, 0, 1, 2, 3, 10), Coloured(16, 0, 1, 2, 3, 20), Coloured(0, 16, 1, 2, 3, 30)};
		struct Case
		{
			uint64_t prim;
			int32_t minA;
			int32_t maxA;
		};
		for (const Case& c : {Case{GifReg::Prim(3) | kIIP | kAA1, 128, 128}, Case{GifReg::Prim(1) | kIIP | kAA1, 128, 128},
				 Case{GifReg::Prim(3) | kIIP | kAA1 | kABE, 10, 30}, Case{GifReg::Prim(0) | kAA1, 10, 30}})
		{
			const GSVertexTraceState& t = Trace(c.prim, v);
			EXPECT_EQ(t.minColour[3], c.minA) << c.prim;
			EXPECT_EQ(t.maxColour[3], c.maxA) << c.prim;
		}
	}

	TEST_F(GSVertexTrace, GreaterDepthTestsCheckTheRawDepthValues)
	{
		// Bit 16 of test turns the depth test on and bits 17 and 18 choose it: 1 is the ALWAYS
		// test, while 2 and 3 are the ones that compare the raw values. 0x40000 is 0x50000 with
		// the test switched off.
		struct Case
		{
			const char* name;
			uint64_t test;
			uint32_t z0;
			uint32_t z1;
			bool equal;
		};
		// 0x1000000 and 0x1000001 are the same float.
		for (const Case& c : {Case{"same raw value", 0x50000, 0x1000001, 0x1000001, true},
				 Case{"odd first value", 0x50000, 0x1000001, 0x1000000, false},
				 Case{"even first value", 0x70000, 0x1000000, 0x1000001, false},
				 Case{"an ALWAYS test does not look", 0x30000, 0x1000000, 0x1000001, true},
				 Case{"depth test off", 0x40000, 0x1000000, 0x1000001, true}})
		{
			SCOPED_TRACE(c.name);
			// z1 is in the middle vertex only, so comparing just the first and last vertices would
			// miss the difference. As floats the depths agree in every case, so a cleared bit can
			// come only from the integer values.
			const std::vector<GSGuestVertex> v = {VertexAt(0, 0, c.z0), VertexAt(16, 0, c.z1), VertexAt(0, 16, c.z0)};
			const GSVertexTraceState& t = Trace(GifReg::Prim(3), v, {{Addr::TEST_1, c.test}});
			EXPECT_EQ((t.equalMask & GSVertexTraceState::EqualZ) != 0, c.equal);
		}
	}

	TEST_F(GSVertexTrace, HugeQIsReportedOnce)
	{
		std::vector<GSGuestVertex> v = {VertexAt(0, 0), VertexAt(16, 0), VertexAt(0, 16)};
		for (GSGuestVertex& x : v)
			x.Q = 1e31f;
		// The capture must begin before the first draw, because only that draw logs the warning.
		LogCapture log;
		Trace(GifReg::Prim(3, 0, true), v);
		Trace(GifReg::Prim(3, 0, true), v);
		const std::vector<std::string> lines = log.lines();
		ASSERT_EQ(lines.size(), 1u) << log.text();
		EXPECT_NE(lines[0].find("Vertex Trace: float overflow detected ! min 1.000000e+31 max 1.000000e+31"), std::string::npos);
	}

	TEST_F(GSVertexTrace, ADrawWithoutIndicesChangesNothing)
	{
		const GSVertexTraceState& t = Trace(GifReg::Prim(6), {VertexAt(0, 0, 5), VertexAt(16, 16, 7)});
		// t refers to the trace that the next Update works on, so the old values have to be copied
		// to have something to compare with.
		const GSVertexTraceState before = t;
		const GSGuestVertex other = VertexAt(100, 100, 100);
		const uint16_t idx = 0;
		// One vertex, no indices, class 2. Had the draw been traced, the class would be 2 and the
		// depth 100.
		gs.MutableVertexTrace().Update(&other, &idx, 1, 0, 2);
		EXPECT_EQ(t.primclass, before.primclass);
		EXPECT_EQ(t.minPosition[2], before.minPosition[2]);
		EXPECT_EQ(t.maxPosition[0], before.maxPosition[0]);
		EXPECT_EQ(t.equalMask, before.equalMask);
	}

	TEST_F(GSVertexTrace, AClassPastSpritesTracesNothing)
	{
		const GSVertexTraceState& t = Trace(GifReg::Prim(6), {VertexAt(0, 0, 5), VertexAt(16, 16, 7)});
		const GSVertexTraceState before = t;
		const std::vector<GSGuestVertex> v = {VertexAt(100, 100, 100), VertexAt(200, 200, 200)};
		const uint16_t idx[] = {0, 1};
		// The class Init leaves behind, and every other value past sprites.
		for (uint32_t primClass : {4u, 7u, 0xFFFFFFFFu})
		{
			// The vertices and indices are valid here, so the class alone must stop the trace. It
			// is not stored either: primclass stays 3 from the sprite draw.
			gs.MutableVertexTrace().Update(v.data(), idx, 2, 2, primClass);
			EXPECT_EQ(t.primclass, before.primclass) << primClass;
			EXPECT_EQ(t.minPosition[2], before.minPosition[2]) << primClass;
			EXPECT_EQ(t.maxPosition[0], before.maxPosition[0]) << primClass;
			EXPECT_EQ(t.equalMask, before.equalMask) << primClass;
		}
	}

	TEST_F(GSVertexTrace, OverflowIsReportedOncePerState)
	{
		std::vector<GSGuestVertex> v = {VertexAt(0, 0), VertexAt(16, 0), VertexAt(0, 16)};
		for (GSGuestVertex& x : v)
			x.Q = 2e30f;
		LogCapture log;
		Trace(GifReg::Prim(3, 0, true), v);
		// A UV draw has no Q to overflow; a second STQ draw of the same state stays quiet.
		Trace(GifReg::Prim(3, 0, true) | kFST, v);
		Trace(GifReg::Prim(3, 0, true), v);
		// Another trace (as the next GS state has) warns again.
		GSVertexTraceState other;
		// Uses the same renderer, and with it the registers of the last textured STQ draw, but
		// keeps its own record of having warned.
		other.Init(&gs);
		const uint16_t idx[] = {0, 1, 2};
		other.Update(v.data(), idx, 3, 3, 2);
		other.Update(v.data(), idx, 3, 3, 2);
		size_t warnings = 0;
		for (const std::string& line : log.lines())
			warnings += line.find("Vertex Trace: float overflow detected ! min 2.000000e+30 max 2.000000e+30") != std::string::npos;
		// Five updates give two warnings, one for each trace object. Only matching lines are
		// counted, so other log output does not matter here.
		EXPECT_EQ(warnings, 2u) << log.text();
	}

	// TEX1 with K in 1/16 units.
	uint64_t Tex1(uint32_t lcm, uint32_t mxl, uint32_t mmag, uint32_t mmin, uint32_t l, int32_t k16)
	{
		// K is stored as 12-bit two's complement: -24 becomes 0xFE8 and means -24 / 16 = -1.5. The
		// other arguments are shifted in without a mask, so an mxl above 7 would spill into mmag
		// at bit 5.
		return lcm | (uint64_t{mxl} << 2) | (uint64_t{mmag} << 5) | (uint64_t{mmin} << 6) | (uint64_t{l} << 19) |
			   (static_cast<uint64_t>(k16 & 0xFFF) << 32);
	}

	TEST_F(GSVertexTrace, FilterFlagsAndLodRangeFollowTex1)
	{
		// log2 by the polynomial: 3 = 1.5 x 2^1.
		const float log2Of3 = 1.0f + 0.5f * ((0.204446f * 1.5f - 1.0491306f) * 1.5f + 2.2833028f);
		struct Case
		{
			const char* name;
			uint64_t tex1;
			bool fst;
			std::array<float, 2> q; // Q of the first vertex, of the other two
			uint32_t flags;
			std::array<float, 2> lod; // NaN: left as it was
		};
		// NaN serves as a marker because no case expects it as a level; it must be tested with
		// isnan, since NaN does not compare equal to itself.
		const float keep = std::numeric_limits<float>::quiet_NaN();
		// With lcm 1 or UV coordinates the level is K alone. Otherwise it is K - log2(Q) * 2^L:
		// for K -8, L 2 and Q 4 that is -8 - 2 * 4 = -16, and Q 0.5 gives -8 + 4 = -4. Flag bit 0
		// follows the magnification filter and bit 1 the minification filter. Bits 2 and 3 are set
		// in these cases when a filter that the level range reaches is linear; levels up to 0
		// magnify and levels above 0 minify.
		const Case cases[] = {
			{"no mipmaps, linear magnification", Tex1(0, 0, 1, 0, 0, 0), false, {1, 1}, 0xD, {keep, keep}},
			{"no mipmaps, linear minification only", Tex1(0, 0, 0, 1, 0, 0), false, {1, 1}, 0x2, {keep, keep}},
			{"fixed negative K magnifies", Tex1(1, 2, 1, 0, 0, -24), false, {4, 0.5f}, 0xD, {-1.5f, -1.5f}},
			{"fixed positive K minifies linearly", Tex1(1, 2, 1, 4, 0, 33), false, {4, 0.5f}, 0xF, {2.0625f, 2.0625f}},
			{"fixed positive K minifies nearest", Tex1(1, 2, 1, 2, 0, 32), false, {1, 1}, 0x1, {2.0f, 2.0f}},
			{"UV coordinates fix the level at K", Tex1(0, 1, 0, 5, 0, -1), true, {4, 0.5f}, 0x2, {-0.0625f, -0.0625f}},
			{"Q range across level 0", Tex1(0, 3, 0, 1, 0, 0), false, {4, 0.5f}, 0xE, {-2.0f, 1.0f}},
			{"Q range across level 0, both nearest", Tex1(0, 3, 0, 3, 0, 0), false, {4, 0.5f}, 0x0, {-2.0f, 1.0f}},
			{"negative K and L scale every level", Tex1(0, 3, 1, 0, 2, -128), false, {4, 0.5f}, 0xD, {-16.0f, -4.0f}},
			{"all levels above 0 minify", Tex1(0, 6, 0, 4, 1, 48), false, {0.5f, 1}, 0xE, {3.0f, 5.0f}},
			{"the polynomial, not log2", Tex1(0, 6, 1, 0, 0, 16), false, {3, 3}, 0xD, {1.0f - log2Of3, 1.0f - log2Of3}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			std::vector<GSGuestVertex> v = {VertexAt(0, 0), VertexAt(16, 0), VertexAt(0, 16)};
			v[0].Q = c.q[0];
			v[1].Q = v[2].Q = c.q[1];
			GSVertexTraceState& mutableTrace = gs.MutableVertexTrace();
			// Levels that no case produces, so a range that was left alone can be told from one
			// that was computed.
			mutableTrace.lodRange[0] = 100.0f;
			mutableTrace.lodRange[1] = 200.0f;
			const GSVertexTraceState& t = Trace(GifReg::Prim(3, 0, true) | (c.fst ? kFST : 0), v, {{Addr::TEX1_1, c.tex1}});
			EXPECT_EQ(t.filterFlags, c.flags);
			if (std::isnan(c.lod[0]))
			{
				EXPECT_EQ(t.lodRange[0], 100.0f);
				EXPECT_EQ(t.lodRange[1], 200.0f);
			}
			else
			{
				EXPECT_FLOAT_EQ(t.lodRange[0], c.lod[0]);
				EXPECT_FLOAT_EQ(t.lodRange[1], c.lod[1]);
			}
		}
		// The polynomial is close to log2 but not equal to it.
		EXPECT_GT(std::abs(log2Of3 - std::log2(3.0f)), 1e-4f);

		// Untextured draws leave the flags and the range alone.
		const GSVertexTraceState& t = Trace(GifReg::Prim(3), {VertexAt(0, 0), VertexAt(16, 0), VertexAt(0, 16)}, {{Addr::TEX1_1, 0}});
		// These are the values of the table's last case, although TEX1 has since been set to 0.
		// The range is about -0.58481 by the polynomial, where an exact log2 would give about
		// -0.58496.
		EXPECT_EQ(t.filterFlags, 0xDu);
		EXPECT_FLOAT_EQ(t.lodRange[0], 1.0f - log2Of3);
	}

	// Filter option 0 keeps bit 3 clear even for a linear TEX1, and 1 sets it even for a nearest
	// one. Option 2 follows TEX1, and option 3 sets the bit except for sprites with a nearest
	// TEX1.
	TEST_F(GSVertexTrace, TheFilterOptionDecidesBit3ByClass)
	{
		struct Case
		{
			uint8_t filter;
			uint64_t tex1;
			bool sprite;
			bool bit3;
		};
		const uint64_t nearest = Tex1(0, 0, 0, 0, 0, 0);
		const uint64_t linear = Tex1(0, 0, 1, 1, 0, 0);
		const Case cases[] = {
			{0, linear, false, false},
			{1, nearest, true, true},
			{2, nearest, false, false},
			{2, linear, true, true},
			// The Part's example: nearest sprites stay nearest, a triangle is filtered.
			{3, nearest, true, false},
			{3, nearest, false, true},
			{3, linear, true, true},
		};
		for (const Case& c : cases)
		{
			// Starts from the current options so that only the filter changes. The change stays in
			// the renderer, which is why each case sets its own filter.
			GSStateOptions options = gs.Options();
			options.filter = c.filter;
			gs.ApplyOptions(options);
			const std::vector<GSGuestVertex> v = {VertexAt(0, 0), VertexAt(16, 16), VertexAt(0, 16), VertexAt(32, 32)};
			const GSVertexTraceState& t = Trace(GifReg::Prim(c.sprite ? 6 : 3, 0, true), v, {{Addr::TEX1_1, c.tex1}});
			EXPECT_EQ((t.filterFlags & GSVertexTraceState::FilterOptionLinear) != 0, c.bit3)
				<< "filter " << int{c.filter} << (c.sprite ? " sprite" : " triangle") << " TEX1 " << c.tex1;
		}
	}

	// ----------------------------------------------------------------------------------------
	// The per-ISA finders against the scalar walk.

	// A float that is often one of the awkward values.
	float AwkwardFloat(std::mt19937& rng)
	{
		// Picked for the places where minimum and maximum code tends to differ: signed zeros, NaNs
		// of both signs, infinities, and 1e-40, which is too small for a normal float. 1e30 and
		// 1e31 are in the range of the overflow tests.
		static const float kSpecial[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 3.0f, std::numeric_limits<float>::quiet_NaN(),
			-std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
			1e-40f, -1e-40f, std::numeric_limits<float>::max(), 1e30f, 1e31f};
		// One value in four is from the list, one in four is any 32-bit pattern, which may be a
		// NaN or an infinity too, and the rest are ordinary numbers.
		switch (rng() % 4)
		{
			case 0:
				return kSpecial[rng() % std::size(kSpecial)];
			case 1:
				return std::bit_cast<float>(static_cast<uint32_t>(rng()));
			default:
				return std::uniform_real_distribution<float>(-1024.0f, 1024.0f)(rng);
		}
	}

	GSGuestVertex RandomVertex(std::mt19937& rng)
	{
		GSGuestVertex v;
		// The order of these draws decides which vertices a seed gives, so reordering them makes a
		// seed from an earlier failure useless.
		v.S = AwkwardFloat(rng);
		v.T = AwkwardFloat(rng);
		v.Q = AwkwardFloat(rng);
		v.R = static_cast<uint8_t>(rng());
		v.G = static_cast<uint8_t>(rng());
		v.B = static_cast<uint8_t>(rng());
		v.A = static_cast<uint8_t>(rng());
		v.XY = static_cast<uint32_t>(rng());
		v.Z = static_cast<uint32_t>(rng());
		v.UV = static_cast<uint32_t>(rng());
		v.FOG = static_cast<uint32_t>(rng());
		return v;
	}

	std::string ExtremesText(const GSVertexTraceExtremes& e)
	{
		std::string text;
		// Prints each lane as its 32-bit pattern, so 1.0f appears as 1065353216. Decimal text
		// would hide a difference between two NaNs or in the last bits of a float. The lanes must
		// be 32 bits wide for the cast to compile.
		const auto lanes = [&](const char* name, const auto& values) {
			text += name;
			for (const auto value : values)
				text += " " + std::to_string(std::bit_cast<uint32_t>(value));
			text += "\n";
		};
		lanes("minColour", e.minColour);
		lanes("maxColour", e.maxColour);
		lanes("minPosition", e.minPosition);
		lanes("maxPosition", e.maxPosition);
		lanes("minTexture", e.minTexture);
		lanes("maxTexture", e.maxTexture);
		text += "nanMask " + std::to_string(e.nanMask) + "\n";
		return text;
	}

	TEST(GSVertexTraceFinders, EveryIsaLevelMatchesTheScalarWalkBitForBit)
	{
		// Init is not called because the finders get vertices, indices and count as arguments and
		// write only to the result passed in.
		GSVertexTraceState scalar{};
		scalar.InstallScalarFinders();
		// The fixed seed repeats the same data on every run and the second adds new data. A
		// failure prints its seed, so it can be reproduced.
		const uint32_t seeds[] = {0x7ACE5EEDu, std::random_device{}()};
		for (const GSIsaSet& set : kGSIsaSets)
		{
			if (!GSIsaSetRuns(set))
			{
				// Says so in the output, so that a pass on this processor is not taken as proof
				// for a level that was skipped.
				std::printf("%s finders not checked: this processor does not run them\n", set.name);
				continue;
			}
			GSVertexTraceState isa{};
			isa.InstallFinders(set.level);
			for (const uint32_t seed : seeds)
			{
				// Seeding again for each level gives all of them the same vertices and index
				// lists.
				std::mt19937 rng(seed);
				for (int round = 0; round < 60; round++)
				{
					const uint32_t vertexCount = 1 + rng() % 40;
					std::vector<GSGuestVertex> vertices(vertexCount);
					for (GSGuestVertex& v : vertices)
						v = RandomVertex(rng);
					// Short lists of every length, whole primitives of each class, and long ones.
					const uint32_t indexCount = round < 14 ? static_cast<uint32_t>(round) : (rng() % 2 ? 6 * (1 + rng() % 30) : rng() % 300);
					// Exactly as long as the count: a read past the end shows under the sanitizer.
					std::vector<uint16_t> indices(indexCount);
					// The remainder keeps each index inside the vertex array; vertices may repeat
					// or go unused.
					for (uint16_t& i : indices)
						i = static_cast<uint16_t>(rng() % vertexCount);

					for (uint32_t index = 0; index < GSVertexTraceState::FinderCount; index++)
					{
						GSVertexTraceExtremes expected, actual;
						// The two results are filled with different bytes, so a field that a
						// finder forgets to write shows up as a mismatch.
						std::memset(&expected, 0xCD, sizeof(expected));
						std::memset(&actual, 0xEF, sizeof(actual));
						scalar.finders[index](expected, vertices.data(), indices.data(), indexCount);
						isa.finders[index](actual, vertices.data(), indices.data(), indexCount);
						// Compares bytes because == would accept 0.0 for -0.0 and reject two
						// identical NaNs.
						if (std::memcmp(&expected, &actual, sizeof(expected)) != 0)
						{
							ADD_FAILURE() << set.name << " seed " << seed << " round " << round << " finder " << index << " indices "
										  << indexCount << "\nscalar:\n"
										  << ExtremesText(expected) << set.name << ":\n"
										  << ExtremesText(actual);
							// Stops at the first mismatch, since one wrong finder would probably
							// fail in many rounds and flood the output.
							return;
						}
					}
				}
			}
		}
	}

	TEST(GSVertexTraceFinders, UpdateGivesTheSameTraceWithEveryLevelsFinders)
	{
		// TCC 1 and TFX 1 as in the colour test, with a texture of 2^3 x 2^2 = 8 x 4 texels.
		const uint64_t decal = (1ull << 34) | (1ull << 35) | (3ull << 26) | (2ull << 30);
		// With lcm 0 the level depends on Q, so differences in the Q range reach the filter flags
		// and lodRange. K is -20 / 16 = -1.25.
		const uint64_t tex1 = Tex1(0, 3, 1, 4, 1, -20);
		const uint32_t seed = 0x51DE;
		// Two traces of one GS state: the scalar walk and a level's finders.
		RecordingRenderer gs;
		// Both traces read the same registers and get the same updates in the same order. That
		// matters because an untextured draw leaves the filter flags and lodRange as they were, so
		// a different history would look like a mismatch.
		GSVertexTraceState x, y;
		x.Init(&gs);
		y.Init(&gs);
		x.InstallScalarFinders();
		for (const GSIsaSet& set : kGSIsaSets)
		{
			if (!GSIsaSetRuns(set))
				continue;
			y.InstallFinders(set.level);
			for (uint32_t type = 0; type < 7; type++)
			{
				for (uint64_t flags : {uint64_t{0}, kIIP, kIIP | kFST, kFST, kAA1, kIIP | kABE | kAA1})
				{
					for (bool tme : {false, true})
					{
						for (uint64_t tex0 : {uint64_t{0}, decal})
						{
							// The seed depends only on the type, so every level and flag
							// combination of one type works on the same vertices.
							std::mt19937 rng(seed + type);
							std::vector<GSGuestVertex> v(24);
							// This x is a vertex and hides the trace x inside the loop only.
							for (GSGuestVertex& x : v)
								x = RandomVertex(rng);
							// 18 indices make whole primitives for one, two or three vertices
							// each.
							std::vector<uint16_t> idx(18);
							for (uint16_t& i : idx)
								i = static_cast<uint16_t>(rng() % v.size());
							const uint64_t prim = GifReg::Prim(type, 0, tme) | flags;
							SendRegisters(gs, {{Addr::TEX0_1, tex0}, {Addr::TEX1_1, tex1}, {Addr::TEST_1, 0x50000}, {Addr::PRIM, prim}});
							x.Update(v.data(), idx.data(), 24, 18, GSPrimitiveClassOf[type]);
							y.Update(v.data(), idx.data(), 24, 18, GSPrimitiveClassOf[type]);
							SCOPED_TRACE(testing::Message() << set.name << " PRIM " << std::hex << prim << " TEX0 " << tex0);
							// Compares field by field because the two objects hold different
							// finder pointers, and by bytes so that identical NaNs match.
							EXPECT_EQ(std::memcmp(x.minColour, y.minColour, sizeof(x.minColour)), 0);
							EXPECT_EQ(std::memcmp(x.maxColour, y.maxColour, sizeof(x.maxColour)), 0);
							EXPECT_EQ(std::memcmp(x.minPosition, y.minPosition, sizeof(x.minPosition)), 0);
							EXPECT_EQ(std::memcmp(x.maxPosition, y.maxPosition, sizeof(x.maxPosition)), 0);
							EXPECT_EQ(std::memcmp(x.minTexture, y.minTexture, sizeof(x.minTexture)), 0);
							EXPECT_EQ(std::memcmp(x.maxTexture, y.maxTexture, sizeof(x.maxTexture)), 0);
							EXPECT_EQ(x.equalMask, y.equalMask);
							EXPECT_EQ(x.nanMask, y.nanMask);
							EXPECT_EQ(x.filterFlags, y.filterFlags);
							EXPECT_EQ(std::memcmp(x.lodRange, y.lodRange, sizeof(x.lodRange)), 0);
						}
					}
				}
			}
		}
	}
} // namespace
