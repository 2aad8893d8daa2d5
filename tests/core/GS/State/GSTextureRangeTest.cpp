// Texture coordinates of a draw: the texel range it can read, the region-repeat range, the TEX0
// of a guest mip level, and the rewrite of coordinates too large for limited precision.

#include "AssertionCapture.h"
#include "../GSDrawAnalysisTestUtil.h"
#include "LogCapture.h"
#include "TempDir.h"

#include "common/ProjectInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace kvex::test;
using Addr = GIFRegAddress;

namespace
{
	constexpr uint8_t kLeft = GSTextureRange::Left;
	constexpr uint8_t kTop = GSTextureRange::Top;
	constexpr uint8_t kRight = GSTextureRange::Right;
	constexpr uint8_t kBottom = GSTextureRange::Bottom;

	// A draw whose vertex trace says it covers the positions and reads the texels given.
	struct TracedDraw
	{
		// Class 2 is triangles and class 3 sprites. Positions are in pixels and texture
		// coordinates in texels.
		uint32_t primClass;
		float minPos[2];
		float maxPos[2];
		float minTex[2];
		float maxTex[2];
	};

	void SetTrace(RecordingRenderer& gs, const TracedDraw& d)
	{
		// The trace is written directly, with no vertices queued, so each case controls the exact
		// floats the range is computed from.
		GSVertexTraceState& vt = gs.MutableVertexTrace();
		vt.primclass = d.primClass;
		for (int i = 0; i < 2; i++)
		{
			vt.minPosition[i] = d.minPos[i];
			vt.maxPosition[i] = d.maxPos[i];
			vt.minTexture[i] = d.minTex[i];
			vt.maxTexture[i] = d.maxTex[i];
		}
	}

	GIFRegTEX0 Tex0(uint32_t tw, uint32_t th)
	{
		GIFRegTEX0 t{};
		t.U64 = Tex0Value(0, 4, GSPsm::C_32, tw, th);
		return t;
	}

	GIFRegCLAMP Clamp(uint64_t value)
	{
		GIFRegCLAMP c{};
		c.U64 = value;
		return c;
	}

	// The wrap modes in numbers: repeating, 300 to 310 lies in the second copy of a 256 texel
	// texture and becomes 44 to 54, with exclusive end 55. From 250 to 260 two copies are touched,
	// so the whole width is needed. Region repeat keeps the low four bits and sets 0x30, giving
	// 0x30 to 0x3F. Region clamp narrows 0 to 100 to 20 to 60.
	TEST(GSTextureRange, WorkedExamples)
	{
		struct Case
		{
			std::string name;
			TracedDraw draw;
			uint32_t tw;
			uint32_t th;
			uint64_t clamp;
			bool linear;
			bool clampToSize;
			bool software;
			GSRect rect;
			uint8_t edges;
		};
		// Triangles of more than one texel per pixel: no scissor trimming and, in hardware, no
		// extra texel.
		const TracedDraw tri = {2, {0, 0}, {4, 4}, {10.2f, 0}, {20.7f, 255.9f}};
		// Point sampling floors 10.2 and 20.7 to 10 and 20, and software ends one past that, at
		// 21. Linear filtering widens by half a texel each way: 10.2 becomes 9.7 and starts at 9,
		// 20.7 becomes 21.2 and ends at 22, and 0.3 would become -0.2 but stops at 0. In the last
		// case the region starts at 100, beyond a 64 texel texture, so the final texel, 63, is
		// kept rather than an empty rectangle.
		const Case cases[] = {
			{"clamp, point sampling", tri, 8, 8, ClampValue(GSWrapMode::Clamp, GSWrapMode::Clamp), false, false, true, {10, 0, 21, 256}, 0},
			{"clamp in hardware, more than a texel per pixel", tri, 8, 8, ClampValue(GSWrapMode::Clamp, GSWrapMode::Clamp), false, false, false,
				{10, 0, 20, 256}, 0},
			{"repeat within the second repetition", {2, {0, 0}, {4, 4}, {300, 0}, {310, 255.9f}}, 8, 8, ClampValue(GSWrapMode::Repeat, GSWrapMode::Clamp), false,
				false, true, {44, 0, 55, 256}, kRight},
			{"repeat across repetitions", {2, {0, 0}, {4, 4}, {250, 0}, {260, 255.9f}}, 8, 8, ClampValue(GSWrapMode::Repeat, GSWrapMode::Clamp), false, false,
				true, {0, 0, 256, 256}, kRight},
			{"region repeat", {2, {0, 0}, {4, 4}, {0, 0}, {100, 255.9f}}, 8, 8, ClampValue(GSWrapMode::RegionRepeat, GSWrapMode::Clamp, 0x0F, 0x30), false,
				false, true, {0x30, 0, 0x40, 256}, kLeft | kRight},
			{"region clamp", {2, {0, 0}, {4, 4}, {0, 40}, {100, 50}}, 8, 8, ClampValue(GSWrapMode::RegionClamp, GSWrapMode::RegionClamp, 20, 60, 10, 200),
				false, false, true, {20, 40, 61, 51}, kLeft | kRight},
			{"linear, a minimum at texel 0 stays there", {2, {0, 0}, {4, 4}, {0.3f, 10.2f}, {20.7f, 30.0f}}, 8, 8, ClampValue(GSWrapMode::Clamp, GSWrapMode::Clamp),
				true, false, true, {0, 9, 22, 31}, 0},
			{"linear clamped to the texture size reaches the left edge", {2, {0, 0}, {4, 4}, {0.3f, 10.2f}, {20.7f, 30.0f}}, 8, 8,
				ClampValue(GSWrapMode::Clamp, GSWrapMode::Clamp), true, true, true, {0, 9, 22, 31}, kLeft},
			{"unusable coordinates give the whole region", {2, {0, 0}, {4, 4}, {0, 0}, {FLT_MAX, 10}}, 8, 8, ClampValue(GSWrapMode::Clamp, GSWrapMode::Clamp),
				false, false, true, {0, 0, 256, 256}, 0x0F},
			{"an empty range keeps one texel", {2, {0, 0}, {4, 4}, {10, 0}, {20, 63.5f}}, 6, 6,
				ClampValue(GSWrapMode::RegionClamp, GSWrapMode::Clamp, 100, 120), false, true, true, {63, 0, 64, 64}, kLeft},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			GSStateOptions o;
			o.softwareRenderer = c.software;
			RecordingRenderer gs(o);
			SetTrace(gs, c.draw);
			GSTextureRange out{};
			gs.ComputeTextureRange(out, Tex0(c.tw, c.th), Clamp(c.clamp), c.linear, c.clampToSize);
			EXPECT_EQ(out.rect, c.rect);
			EXPECT_EQ(out.edges, c.edges);
		}
	}

	// At one texel per pixel a hardware draw reads the texel past its last one only when it ends
	// between pixel centres; a software draw and a draw of fewer texels per pixel always may.
	TEST(GSTextureRange, TheTexelPastTheEndIsReadOnlyWhenReached)
	{
		struct Case
		{
			std::string name;
			bool software;
			float end; // last position and texel
			float texelsPerPixel;
			int32_t right;
		};
		// At half a texel per pixel the draw ends at texel 8, and the range ends at 9 because
		// several pixels share a texel and can reach it. At two texels per pixel the end stays at
		// 16 * 2 = 32.
		const Case cases[] = {
			{"hardware, ending on a pixel", false, 16.0f, 1.0f, 16},
			{"hardware, ending between pixels", false, 16.5f, 1.0f, 17},
			{"software, ending on a pixel", true, 16.0f, 1.0f, 17},
			{"hardware, half a texel per pixel", false, 16.0f, 0.5f, 9},
			{"hardware, two texels per pixel", false, 16.0f, 2.0f, 32},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			GSStateOptions o;
			o.softwareRenderer = c.software;
			RecordingRenderer gs(o);
			// A scissor that cuts nothing, so that the sprite is not trimmed.
			SendRegisters(gs, {{Addr::SCISSOR_1, ScissorValue(0, 639, 0, 447)}});
			const float texEnd = c.end * c.texelsPerPixel;
			SetTrace(gs, {3, {0, 0}, {c.end, c.end}, {0, 0}, {texEnd, texEnd}});
			GSTextureRange out{};
			gs.ComputeTextureRange(out, Tex0(8, 8), Clamp(ClampValue(GSWrapMode::Clamp, GSWrapMode::Clamp)), false, false);
			EXPECT_EQ(out.rect, (GSRect{0, 0, c.right, c.right}));
		}
	}

	// A sprite 32 pixels wide reading 64 texels (two per pixel), its left 8 pixels cut by the
	// scissor; flipped, it reads its texels right to left.
	TEST(GSTextureRange, ScissorTrimsASpriteByTheTexelsOfTheCutPixels)
	{
		struct Case
		{
			bool flipped;
			GSRect rect;
		};
		// Eight cut pixels at two texels each are 16 of the 64 texels. Forward they come off the
		// low end, leaving 16 to 64; flipped, the left pixels read the high end, leaving 0 to 48.
		for (const Case& c : {Case{false, {16, 0, 64, 16}}, Case{true, {0, 0, 48, 16}}})
		{
			SCOPED_TRACE(c.flipped ? "flipped" : "forward");
			RecordingRenderer gs;
			SendRegisters(gs, {{Addr::SCISSOR_1, ScissorValue(8, 639, 0, 447)},
								  {Addr::PRIM, PrimBits{.type = 6, .tme = true}.Value()},
								  {Addr::TEX0_1, Tex0Value(0, 4, GSPsm::C_32, 6, 4)}});
			const float s0 = c.flipped ? 1.0f : 0.0f;
			// Positions are in sixteenths of a pixel, so 32 * 16 is 32 pixels. S and T run from 0
			// to 1 over a texture of 64 by 16 texels.
			PlaceDraw(gs, {TexturedVertex(0, 0, s0, 0), TexturedVertex(32 * 16, 16 * 16, 1.0f - s0, 1.0f)}, {0, 1});
			GSTextureRange out{};
			gs.ComputeTextureRange(out, gs.Env().CTXT[0].TEX0, Clamp(ClampValue(GSWrapMode::Clamp, GSWrapMode::Clamp)), false, false);
			EXPECT_EQ(out.rect, c.rect);
		}

		// A draw found to have gaps is not trimmed.
		RecordingRenderer gs;
		SendRegisters(gs, {{Addr::SCISSOR_1, ScissorValue(8, 639, 0, 447)},
							  {Addr::PRIM, PrimBits{.type = 6, .tme = true}.Value()},
							  {Addr::TEX0_1, Tex0Value(0, 4, GSPsm::C_32, 6, 4)}});
		PlaceDraw(gs, {TexturedVertex(0, 0, 0, 0), TexturedVertex(32 * 16, 16 * 16, 1.0f, 1.0f)}, {0, 1});
		gs.SetDrawAreas({8, 0, 32, 16}, {0, 0, 32, 16});
		gs.ClassifyGapFreeCoverage();
		// The single sprite is first classified as free of gaps, so the class seen after the
		// second draw is known to come from classifying again.
		ASSERT_EQ(gs.CoverageClass(), GSCoverageClass::SpriteNoGaps);
		gs.QueueDraw(std::vector<GSGuestVertex>{TexturedVertex(0, 0, 0, 0), TexturedVertex(32 * 16, 16 * 16, 1.0f, 1.0f),
						 TexturedVertex(32 * 16, 0, 0, 0), TexturedVertex(48 * 16, 16 * 16, 1.0f, 1.0f)},
			std::vector<uint16_t>{0, 1, 2, 3});
		gs.TraceQueuedDraw();
		gs.ClassifyGapFreeCoverage();
		// The check on the left edge means something only while the draw is in this class, which
		// is why the test stops here otherwise.
		ASSERT_EQ(gs.CoverageClass(), GSCoverageClass::GapsFound);
		GSTextureRange out{};
		gs.ComputeTextureRange(out, gs.Env().CTXT[0].TEX0, Clamp(ClampValue(GSWrapMode::Clamp, GSWrapMode::Clamp)), false, false);
		// The scissor still cuts the first eight pixels, yet the range keeps its start at texel 0.
		EXPECT_EQ(out.rect.left, 0);
	}

	TEST(GSTextureRange, RegionRepeatRangeWorkedExample)
	{
		int32_t low = 0;
		int32_t high = 0;
		// The arguments are the fixed bits, the mask and the first and last coordinate, and the
		// high result is exclusive: u = 15 gives 0x3F, so high is 0x40.
		EXPECT_TRUE(GSState::RegionRepeatRange(0x30, 0x0F, 0, 100, low, high));
		EXPECT_EQ(low, 0x30);
		EXPECT_EQ(high, 0x40);
		// Ends of different sign: everything the mask lets through.
		EXPECT_TRUE(GSState::RegionRepeatRange(0x30, 0x0F, -5, 100, low, high));
		EXPECT_EQ(low, 0x30);
		EXPECT_EQ(high, 0x40);
	}

	// The range is exactly that of (u AND mask) OR fix over every u of the interval.
	TEST(GSTextureRange, RegionRepeatRangeIsTheRangeOfEveryCoordinate)
	{
		// A fixed seed makes the sequence repeatable, and the failure messages print it with the
		// failing values.
		const uint32_t seed = 0x5EED2051;
		std::mt19937 rng(seed);
		for (int i = 0; i < 3000; i++)
		{
			// Fix and mask are drawn independently and may share bits. That matters because a
			// fixed bit hides the same bit of u and so narrows the range.
			const int32_t fix = static_cast<int32_t>(rng() % 1024);
			const int32_t mask = static_cast<int32_t>(rng() % 1024);
			const int32_t lo = static_cast<int32_t>(rng() % 2048);
			const int32_t hi = lo + static_cast<int32_t>(rng() % 600);
			int32_t wantLow = INT32_MAX;
			int32_t wantHigh = INT32_MIN;
			// The expected range is found by trying each coordinate of the interval, ends
			// included. One is added to the maximum to match the exclusive high end.
			for (int32_t u = lo; u <= hi; u++)
			{
				wantLow = std::min(wantLow, (u & mask) | fix);
				wantHigh = std::max(wantHigh, ((u & mask) | fix) + 1);
			}
			int32_t low = 0;
			int32_t high = 0;
			GSState::RegionRepeatRange(fix, mask, lo, hi, low, high);
			ASSERT_EQ(low, wantLow) << "seed " << seed << " fix " << fix << " mask " << mask << " range " << lo << "-" << hi;
			ASSERT_EQ(high, wantHigh) << "seed " << seed << " fix " << fix << " mask " << mask << " range " << lo << "-" << hi;
		}
	}

	TEST(GSTextureRange, GuestMipLevels)
	{
		struct Case
		{
			int32_t level;
			uint32_t tbp;
			uint32_t tbw;
			uint32_t tw;
			uint32_t th;
			bool logged;
		};
		// Level n's base is 0x100 x n and its width n + 1; TEX0 has base 0x3000, width 9.
		const Case cases[] = {
			{0, 0x3000, 9, 8, 7, false},
			{1, 0x100, 2, 7, 6, false},
			{2, 0x200, 3, 6, 5, false},
			{3, 0x300, 4, 5, 4, false},
			{4, 0x400, 5, 4, 3, false},
			{6, 0x600, 7, 2, 1, false},
			{7, 0x3000, 9, 1, 0, true},
			{9, 0x3000, 9, 0, 0, true},
			{-1, 0x3000, 9, 0, 0, true},
		};
		RecordingRenderer gs;
		uint64_t mip1 = 0;
		uint64_t mip2 = 0;
		// Each MIPTBP register packs three levels of 20 bits, a 14-bit base followed by a 6-bit
		// width. Level 2 is base 0x200 and width 3, shifted up by 20. The second register holds
		// levels 4 to 6 in the same way.
		for (uint64_t n = 1; n <= 3; n++)
		{
			mip1 |= ((0x100 * n) | ((n + 1) << 14)) << (20 * (n - 1));
			mip2 |= ((0x100 * (n + 3)) | ((n + 4) << 14)) << (20 * (n - 1));
		}
		GIFRegTEX0 written{};
		written.U64 = Tex0Value(0x3000, 9, GSPsm::C_32, 8, 7);
		// A palette address above the size fields gives the later comparison something to lose if
		// the upper part of TEX0 were not carried over.
		written.CBP = 0x123;
		SendRegisters(gs, {{Addr::TEX0_1, written.U64}, {Addr::MIPTBP1_1, mip1}, {Addr::MIPTBP2_1, mip2}});
		// The comparison uses the register as the context stores it, since applying a TEX0 write
		// can change fields of the value sent.
		const GIFRegTEX0 tex0 = gs.Env().CTXT[0].TEX0;
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "level " << c.level);
			// One capture per case ties the logged lines to this level alone.
			LogCapture log;
			GIFRegTEX0 out{};
			gs.Tex0ForMipLevel(out, c.level);
			EXPECT_EQ(out.TBP0, c.tbp);
			EXPECT_EQ(out.TBW, c.tbw);
			EXPECT_EQ(out.TW, c.tw);
			EXPECT_EQ(out.TH, c.th);
			// The rest of TEX0 is the context's.
			EXPECT_EQ(out.U64 & ~0x3FFFFFFFFull, tex0.U64 & ~0x3FFFFFFFFull);
			// The mask above drops the low 34 bits, from TBP0 up to TH. PSM lies among them and
			// should not change with the level, so it needs its own check.
			EXPECT_EQ(out.PSM, tex0.PSM);
			if (c.logged)
				EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("GS: Invalid guest lod setting. Please report: ") + KVEX_REPORT_PROBLEMS_TO});
			else
				EXPECT_TRUE(log.lines().empty()) << log.text();
		}
	}

	// STQ triangles or other primitives traced under a texture of 1 x 1 texels, so that S/Q is in
	// texture sizes.
	RecordingRenderer& StqDraw(RecordingRenderer& gs, uint32_t type, uint64_t clamp, const std::vector<GSGuestVertex>& vertices,
		const std::vector<uint16_t>& indices)
	{
		// Sizes of zero are powers of two, 2^0 = 1 texel, so a traced coordinate equals S/Q
		// without scaling. FST is left off, which selects STQ rather than UV coordinates.
		SendRegisters(gs, {{Addr::PRIM, PrimBits{.type = type, .tme = true}.Value()},
							  {Addr::TEX0_1, Tex0Value(0, 4, GSPsm::C_32, 0, 0)},
							  {Addr::CLAMP_1, clamp}});
		PlaceDraw(gs, vertices, indices);
		return gs;
	}

	float SOverQ(const GSGuestVertex& v)
	{
		return v.S / v.Q;
	}

	TEST(GSLargeSTRewrite, APrimitiveRunningPastBothEndsGoesToZero)
	{
		RecordingRenderer gs;
		// S/Q -20, 10 and 40 with Q 2; T/Q within the limit.
		StqDraw(gs, 3, ClampValue(GSWrapMode::Repeat, GSWrapMode::Repeat),
			{TexturedVertex(0, 0, -40, 1, 2), TexturedVertex(160, 0, 20, 2, 2), TexturedVertex(0, 160, 80, 3, 2)}, {0, 1, 2});
		// S/Q goes below -16 at one vertex and above 16 at another, so no single limit suits the
		// primitive and the axis is set to 0 on all three vertices. T/Q runs from 0.5 to 1.5 and
		// is left alone.
		gs.RewriteLargeST(16.0f, 16.0f, false);
		const GSGuestVertex* v = gs.CurrentVertexBuffer().vertices;
		for (int i = 0; i < 3; i++)
		{
			EXPECT_EQ(v[i].S, 0.0f);
			EXPECT_EQ(v[i].T, static_cast<float>(i + 1));
			// With one axis replaced Q has to stay, because the other axis is still divided by it.
			EXPECT_EQ(v[i].Q, 2.0f);
		}
		// The trace is brought in line with the new vertices, since later steps take their ranges
		// from it.
		EXPECT_EQ(gs.VertexTrace().minTexture[0], 0.0f);
		EXPECT_EQ(gs.VertexTrace().maxTexture[0], 0.0f);
		// Bit 20 stands for S, now equal on all vertices, and bit 21 for T, which still differs.
		EXPECT_NE(gs.VertexTrace().equalMask & (1u << 20), 0u);
		EXPECT_EQ(gs.VertexTrace().equalMask & (1u << 21), 0u);
	}

	TEST(GSLargeSTRewrite, PerPrimitiveReplacements)
	{
		// A coordinate that is not a number is replaced by 0 even where only clamped axes are to
		// be rewritten and this one repeats.
		const float nan = std::numeric_limits<float>::quiet_NaN();
		struct Case
		{
			std::string name;
			uint32_t type;
			uint64_t clamp;
			bool onlyClamped;
			std::vector<GSGuestVertex> vertices;
			// The expected values are quotients, so what is stored is the limit times Q: a sprite
			// with Q 2 gets S = 32 to read back as 16.
			std::vector<float> s; // S/Q afterwards, per vertex
			std::vector<float> t; // T/Q afterwards
			std::vector<float> q;
		};
		// One vertex over the limit moves the whole primitive: in the line, S/Q of 30 and 3 both
		// become 16. On T, -40 / 2 = -20 gives -16. In the last sprite T/Q is 100 / 2 = 50, so
		// both corners store 16 * 2 = 32. That reads back as 32 by the first corner's own Q of 1
		// and as 16 by the second's.
		const Case cases[] = {
			{"a point whose T is not a number, clamped axes only, T repeating", 0, ClampValue(GSWrapMode::Repeat, GSWrapMode::Repeat), true,
				{TexturedVertex(0, 0, 0.5f, nan, 1)}, {0.5f}, {0.0f}, {1}},
			{"a line above the limit on S", 1, ClampValue(GSWrapMode::Repeat, GSWrapMode::Repeat), false,
				{TexturedVertex(0, 0, 30, 1, 1), TexturedVertex(16, 0, 3, 1, 1)}, {16, 16}, {1, 1}, {1, 1}},
			{"a line below the limit on T", 1, ClampValue(GSWrapMode::Repeat, GSWrapMode::Repeat), false,
				{TexturedVertex(0, 0, 1, -40, 2), TexturedVertex(16, 0, 1, 2, 2)}, {0.5f, 0.5f}, {-16, -16}, {2, 2}},
			{"both axes replaced: Q becomes 1", 3, ClampValue(GSWrapMode::Repeat, GSWrapMode::Repeat), false,
				{TexturedVertex(0, 0, 100, 100, 4), TexturedVertex(160, 0, 100, 100, 4), TexturedVertex(0, 160, 100, 100, 4)},
				{16, 16, 16}, {16, 16, 16}, {1, 1, 1}},
			{"clamped axes only: S clamps, T repeats", 3, ClampValue(GSWrapMode::Clamp, GSWrapMode::Repeat), true,
				{TexturedVertex(0, 0, 100, 100, 1), TexturedVertex(160, 0, 100, 100, 1), TexturedVertex(0, 160, 100, 100, 1)},
				{16, 16, 16}, {100, 100, 100}, {1, 1, 1}},
			{"a sprite is divided by its second Q", 6, ClampValue(GSWrapMode::Repeat, GSWrapMode::Repeat), false,
				{TexturedVertex(0, 0, 60, 1, 2), TexturedVertex(160, 160, 8, 1, 2)}, {16, 16}, {0.5f, 0.5f}, {2, 2}},
			// S/Q of the first corner is 20 by its own Q but 10 by the second's, within the limit.
			{"a sprite's replaced axis takes the second Q on both corners", 6, ClampValue(GSWrapMode::Repeat, GSWrapMode::Repeat), false,
				{TexturedVertex(0, 0, 20, 100, 1), TexturedVertex(160, 160, 8, 100, 2)}, {20, 4}, {32, 16}, {1, 2}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			RecordingRenderer gs;
			// The indices follow vertex order, so after de-indexing vertex i is still the one
			// described at position i of the case.
			StqDraw(gs, c.type, c.clamp, c.vertices, Sequence(c.vertices.size()));
			gs.RewriteLargeST(16.0f, 16.0f, c.onlyClamped);
			const GSGuestVertex* v = gs.CurrentVertexBuffer().vertices;
			for (size_t i = 0; i < c.vertices.size(); i++)
			{
				EXPECT_EQ(SOverQ(v[i]), c.s[i]) << "vertex " << i;
				EXPECT_EQ(v[i].T / v[i].Q, c.t[i]) << "vertex " << i;
				EXPECT_EQ(v[i].Q, c.q[i]) << "vertex " << i;
			}
		}
	}

	TEST(GSLargeSTRewrite, LeavesAloneWhatItDoesNotConcern)
	{
		struct Case
		{
			std::string name;
			PrimBits prim;
			uint64_t clamp;
			bool onlyClamped;
			float s;
		};
		// In the last case S runs from 0 to 100 on a clamped axis. Restricted to clamped axes, the
		// rewrite is decided by the minimum, here 0, so the maximum of 100 does not start it.
		const Case cases[] = {
			{"within the limit", {.type = 3, .tme = true}, ClampValue(GSWrapMode::Repeat, GSWrapMode::Repeat), false, 15.5f},
			{"UV texturing", {.type = 3, .tme = true, .fst = true}, ClampValue(GSWrapMode::Repeat, GSWrapMode::Repeat), false, 100},
			{"untextured", {.type = 3}, ClampValue(GSWrapMode::Repeat, GSWrapMode::Repeat), false, 100},
			{"clamped axes only, repeating", {.type = 3, .tme = true}, ClampValue(GSWrapMode::Repeat, GSWrapMode::Repeat), true, 100},
			{"clamped axes only look at the minimum", {.type = 3, .tme = true}, ClampValue(GSWrapMode::Clamp, GSWrapMode::Clamp), true, 100},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			RecordingRenderer gs;
			SendRegisters(gs, {{Addr::PRIM, c.prim.Value()}, {Addr::TEX0_1, Tex0Value(0, 4, GSPsm::C_32, 0, 0)}, {Addr::CLAMP_1, c.clamp}});
			// No index refers to vertex 0, whose S of 50 is over the limit. It must not start a
			// rewrite, because only vertices the draw uses count.
			const std::vector<GSGuestVertex> vertices = {TexturedVertex(0, 0, 50, 0), TexturedVertex(160, 0, c.s, 0),
				TexturedVertex(0, 160, 0, 0), TexturedVertex(0, 160, 1, 0)};
			// Four vertices with three indices out of order make de-indexing visible: it would
			// renumber the indices 0, 1, 2 and leave a tail of 3.
			const std::vector<uint16_t> indices = {3, 1, 2};
			PlaceDraw(gs, vertices, indices);
			gs.RewriteLargeST(16.0f, 16.0f, c.onlyClamped);
			// Not even de-indexed.
			EXPECT_EQ(IndicesOf(gs), indices);
			EXPECT_EQ(gs.CurrentVertexBuffer().vertices[1].S, c.s);
			EXPECT_EQ(gs.CurrentVertexBuffer().tail, 4u);
		}
	}

	// De-indexing writes one vertex per index: the storage grows first when there are more
	// indices than it holds vertices.
	TEST(GSLargeSTRewrite, DeIndexingGrowsTheStorageFirst)
	{
		RecordingRenderer gs;
		const uint32_t capacity = gs.VertexCapacity();
		// The count is rounded down to whole triangles: with a capacity of 9997 it is 10997 / 3 *
		// 3 = 10995, more vertices than fit before growing.
		const uint32_t count = (capacity + 1000) / 3 * 3;
		std::vector<GSGuestVertex> vertices;
		// S takes multiples of 10 from 0 to 60, so some triangles stay under the limit of 16 and
		// others go over it. T is 0.25 throughout and never needs replacing.
		for (uint32_t i = 0; i < 300; i++)
			vertices.push_back(TexturedVertex((i % 20) * 160, (i / 20) * 160, static_cast<float>(i % 7) * 10.0f, 0.25f, 1));
		std::vector<uint16_t> indices(count);
		for (uint32_t k = 0; k < count; k++)
			indices[k] = static_cast<uint16_t>((k * 7) % 300);
		StqDraw(gs, 3, ClampValue(GSWrapMode::Repeat, GSWrapMode::Repeat), vertices, indices);

		gs.RewriteLargeST(16.0f, 16.0f, false);
		ASSERT_GE(gs.VertexCapacity(), count);
		const GSVertexBuffer& vb = gs.CurrentVertexBuffer();
		// After de-indexing, head, next and tail all stand at the end of the new vertices, so
		// anything added later goes after them.
		EXPECT_EQ(vb.tail, count);
		EXPECT_EQ(vb.head, count);
		EXPECT_EQ(vb.next, count);
		const std::vector<uint16_t> after = IndicesOf(gs);
		ASSERT_EQ(after.size(), count);
		for (uint32_t k = 0; k < count; k++)
		{
			ASSERT_EQ(after[k], k);
			const GSGuestVertex& was = vertices[indices[k]];
			ASSERT_EQ(vb.vertices[k].XY, was.XY) << k;
			ASSERT_EQ(vb.vertices[k].T, was.T) << k;
		}
		// Each triangle with an S of 16 or more is pinned to the limit (or to 0 below it too).
		for (uint32_t k = 0; k < count; k += 3)
		{
			float hi = -INFINITY;
			for (uint32_t i = 0; i < 3; i++)
				hi = std::max(hi, vertices[indices[k + i]].S);
			// The largest S of the triangle decides for all three corners: a maximum of 10 keeps
			// them as they were, and a maximum of 20 sets each to 16.
			for (uint32_t i = 0; i < 3; i++)
				ASSERT_EQ(vb.vertices[k + i].S, hi >= 16.0f ? 16.0f : vertices[indices[k + i]].S) << k;
		}
	}

	TEST(GSLargeSTRewrite, WithoutMemoryToGrowTheDrawKeepsItsCoordinates)
	{
		RecordingRenderer gs;
		const uint32_t count = (gs.VertexCapacity() + 1000) / 3 * 3;
		std::vector<GSGuestVertex> vertices(3, TexturedVertex(0, 0, 100, 0));
		// X is the low half of XY and Y the high half, so these two lines place the second and
		// third corners along the two axes.
		vertices[1].XY = 160;
		vertices[2].XY = 160 << 16;
		std::vector<uint16_t> indices(count);
		for (uint32_t k = 0; k < count; k++)
			indices[k] = static_cast<uint16_t>(k % 3);
		StqDraw(gs, 3, ClampValue(GSWrapMode::Repeat, GSWrapMode::Repeat), vertices, indices);
		// Allocation is made to fail only now, because queuing the draw above may itself need
		// memory. The next request is then the one for larger vertex storage.
		gs.FailAllocationsAfter(0);

		AssertionCapture capture;
		gs.RewriteLargeST(16.0f, 16.0f, false);
		EXPECT_EQ(capture.messages(), std::vector<std::string>{"Memory allocation failed"});
		// A failed growth has to leave indices and vertices as they were, so the draw can still be
		// made with its large coordinates.
		EXPECT_EQ(IndicesOf(gs), indices);
		EXPECT_EQ(gs.CurrentVertexBuffer().vertices[0].S, 100.0f);
	}

	TEST(GSLargeSTRewrite, DrawsOf65536IndicesOrMoreAreRefused)
	{
		// De-indexing gives each index a vertex of its own, numbered by a 16-bit index. The two
		// counts sit on either side of the limit: 65535 is rewritten and ends at index 65534,
		// while 65536 is refused.
		for (const uint32_t count : {65535u, 65536u})
		{
			SCOPED_TRACE(count);
			RecordingRenderer gs;
			std::vector<GSGuestVertex> vertices = {TexturedVertex(0, 0, 100, 0), TexturedVertex(160, 0, 100, 0), TexturedVertex(0, 160, 100, 0)};
			std::vector<uint16_t> indices(count);
			for (uint32_t k = 0; k < count; k++)
				indices[k] = static_cast<uint16_t>(k % 3);
			// Points need one index each, so neither count has to be a multiple of three.
			StqDraw(gs, 0, ClampValue(GSWrapMode::Repeat, GSWrapMode::Repeat), vertices, indices);
			LogCapture log;
			gs.RewriteLargeST(16.0f, 16.0f, false);
			const bool refused = count >= 65536;
			EXPECT_EQ(log.contains("Large ST detected but too many vertices to rewrite safely."), refused);
			if (refused)
			{
				EXPECT_EQ(IndicesOf(gs), indices);
				EXPECT_EQ(gs.CurrentVertexBuffer().vertices[0].S, 100.0f);
			}
			else
			{
				EXPECT_EQ(IndicesOf(gs)[count - 1], count - 1);
				EXPECT_EQ(gs.CurrentVertexBuffer().vertices[count - 1].S, 16.0f);
			}
		}
	}

	TEST(GSLargeSTRewrite, TheRewrittenVerticesAreDumpedWhenDrawInformationIs)
	{
		// The folder is declared before the renderer and so is destroyed after it, which keeps it
		// in place for as long as the renderer might write there.
		TempDir dir;
		GSStateOptions o;
		o.DumpGSData = true;
		// The draw information setting is switched on together with dumping, since the file of
		// rewritten vertices belongs to that part of the dump.
		o.SaveInfo = true;
		o.HWDumpDirectory = dir.path();
		RecordingRenderer gs(o);
		StqDraw(gs, 3, ClampValue(GSWrapMode::Repeat, GSWrapMode::Repeat),
			{TexturedVertex(0, 0, 100, 0), TexturedVertex(160, 0, 100, 0), TexturedVertex(0, 160, 100, 0)}, {0, 1, 2});
		gs.RewriteLargeST(16.0f, 16.0f, false);
		// The leading number is zero because construction resets the draw counter and no draw has
		// been flushed yet.
		EXPECT_TRUE(std::filesystem::exists(dir.file("00000_vertices_st_rewrite.txt")));
	}
} // namespace
