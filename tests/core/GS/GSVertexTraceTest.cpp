// The vertex trace: attribute ranges by primitive class and shading, texture lanes, NaN and
// equality masks, the AA1 alpha, the exact depth check and the overflow warning.

#include "GSDrawTestUtil.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

using namespace kvex::test;
using Addr = GIFRegAddress;

namespace
{
	GSGuestVertex Coloured(uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 0x80)
	{
		GSGuestVertex v = VertexAt(x, y);
		v.R = r;
		v.G = g;
		v.B = b;
		v.A = a;
		return v;
	}

	std::vector<uint16_t> Sequence(size_t n)
	{
		std::vector<uint16_t> idx(n);
		for (size_t i = 0; i < n; i++)
			idx[i] = static_cast<uint16_t>(i);
		return idx;
	}

	struct GSVertexTrace : testing::Test
	{
		RecordingRenderer gs;

		const GSVertexTraceState& Trace(uint64_t prim, const std::vector<GSGuestVertex>& v, std::initializer_list<std::pair<Addr, uint64_t>> regs = {})
		{
			if (regs.size() != 0)
				SendRegisters(gs, regs);
			SendRegisters(gs, {{Addr::PRIM, prim}});
			const std::vector<uint16_t> idx = Sequence(v.size());
			GSVertexTraceState& t = gs.MutableVertexTrace();
			t.Update(v.data(), idx.data(), static_cast<uint32_t>(v.size()), static_cast<uint32_t>(idx.size()),
				GSPrimitiveClassOf[prim & 7]);
			return t;
		}
	};

	constexpr uint64_t kIIP = 1u << 3;
	constexpr uint64_t kFGE = 1u << 5;
	constexpr uint64_t kABE = 1u << 6;
	constexpr uint64_t kAA1 = 1u << 7;
	constexpr uint64_t kFST = 1u << 8;

	TEST_F(GSVertexTrace, SpritesTakeDepthFromTheirSecondVertex)
	{
		std::vector<GSGuestVertex> v = {VertexAt(0, 0, 9), VertexAt(16, 16, 5), VertexAt(32, 0, 9), VertexAt(48, 16, 7)};
		const GSVertexTraceState& t = Trace(GifReg::Prim(6), v);
		EXPECT_EQ(t.primclass, 3u);
		EXPECT_EQ(t.minPosition[2], 5.0f);
		EXPECT_EQ(t.maxPosition[2], 7.0f);
		EXPECT_EQ(t.minPosition[0], 0.0f);
		EXPECT_EQ(t.maxPosition[0], 3.0f);
	}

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
		for (int i = 0; i < 4; i++)
		{
			EXPECT_EQ(t.minColour[i], 0) << i;
			EXPECT_EQ(t.maxColour[i], 0) << i;
		}
	}

	TEST_F(GSVertexTrace, PositionsLoseTheOffsetAndTextureLanesFollowTheCoordinateForm)
	{
		std::vector<GSGuestVertex> v = {VertexAt(0x120, 0x240, 3), VertexAt(0x1A0, 0x200, 1u << 31)};
		v[0].FOG = 200;
		v[1].FOG = 4;
		v[0].S = 0.5f;
		v[0].T = 1.0f;
		v[0].Q = 2.0f;
		v[1].S = 0.75f;
		v[1].T = 0.5f;
		v[1].Q = 1.0f;
		v[0].UV = 0x20 | (0x100 << 16);
		v[1].UV = 0x48 | (0x10 << 16);
		const uint64_t tex0 = (4ull << 26) | (5ull << 30); // 16 x 32 texels

		const GSVertexTraceState& stq = Trace(GifReg::Prim(1, 0, true) | kFGE, v, {{Addr::XYOFFSET_1, 0x100 | (0x200ull << 32)}, {Addr::TEX0_1, tex0}});
		EXPECT_EQ((std::array{stq.minPosition[0], stq.minPosition[1], stq.minPosition[2], stq.minPosition[3]}),
			(std::array{2.0f, 0.0f, 3.0f, 4.0f}));
		EXPECT_EQ((std::array{stq.maxPosition[0], stq.maxPosition[1], stq.maxPosition[2], stq.maxPosition[3]}),
			(std::array{10.0f, 4.0f, 2147483648.0f, 200.0f}));
		EXPECT_EQ((std::array{stq.minTexture[0], stq.minTexture[1], stq.minTexture[2], stq.minTexture[3]}),
			(std::array{4.0f, 16.0f, 1.0f, 1.0f}));
		EXPECT_EQ((std::array{stq.maxTexture[0], stq.maxTexture[1], stq.maxTexture[2], stq.maxTexture[3]}),
			(std::array{12.0f, 16.0f, 2.0f, 2.0f}));
		EXPECT_EQ(stq.equalMask & 0xF00000, (1u << 21));

		const GSVertexTraceState& uv = Trace(GifReg::Prim(1, 0, true) | kFST, v);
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
		EXPECT_EQ(none.equalMask & 0xF00000, 0xF00000u);
	}

	TEST_F(GSVertexTrace, NaNCoordinatesAreMarkedButNeverBecomeLimits)
	{
		std::vector<GSGuestVertex> v = {VertexAt(0, 0), VertexAt(16, 0), VertexAt(0, 16)};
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
		EXPECT_EQ(t.minTexture[1], 0.5f);
		EXPECT_EQ(t.maxTexture[1], 0.5f);
		EXPECT_EQ(t.minTexture[2], 0.0f);

		const GSVertexTraceState& clean = Trace(GifReg::Prim(3, 0, true), {VertexAt(0, 0), VertexAt(16, 0), VertexAt(0, 16)});
		EXPECT_EQ(clean.nanMask, 0u);
	}

	TEST_F(GSVertexTrace, EqualityMarksEachChannelAndLane)
	{
		std::vector<GSGuestVertex> v = {Coloured(0, 0, 1, 2, 3, 4), Coloured(16, 0, 1, 9, 3, 4), Coloured(0, 0, 1, 2, 3, 4)};
		const GSVertexTraceState& t = Trace(GifReg::Prim(3) | kIIP, v);
		// R, B, A equal; G not; Y, Z, F equal, X not; untextured lanes all equal.
		EXPECT_EQ(t.equalMask, 0xFF0Fu | (0xEu << 16) | 0xF00000u);
	}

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
		const GSVertexTraceState before = t;
		const GSGuestVertex other = VertexAt(100, 100, 100);
		const uint16_t idx = 0;
		gs.MutableVertexTrace().Update(&other, &idx, 1, 0, 2);
		EXPECT_EQ(t.primclass, before.primclass);
		EXPECT_EQ(t.minPosition[2], before.minPosition[2]);
		EXPECT_EQ(t.maxPosition[0], before.maxPosition[0]);
		EXPECT_EQ(t.equalMask, before.equalMask);
	}
} // namespace
