// What the renderers ask about a draw: its alpha range, whether the alpha test resolves for the
// whole draw, flat shading, blends that leave the source alone, mipmaps, AA1 and coverage alpha.

#include "../GSDrawAnalysisTestUtil.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kvex::test;
using Addr = GIFRegAddress;

namespace
{
	// A triangle draw whose vertices carry the given alphas (the last repeated to fill a triangle),
	// traced under PRIM and the registers written before.
	void DrawWithAlphas(RecordingRenderer& gs, PrimBits prim, std::vector<uint8_t> alphas)
	{
		// {0x20, 0x60} becomes 0x20, 0x60, 0x60. Repeating the last value completes the triangle
		// without changing the smallest or largest alpha.
		while (alphas.size() % 3 != 0)
			alphas.push_back(alphas.back());
		std::vector<GSGuestVertex> vertices;
		for (size_t i = 0; i < alphas.size(); i++)
		{
			// The position in the triangle picks the corner: (0, 0), (16, 0) or (0, 16) in pixels,
			// since 16 * 16 is in 1/16 pixel. The triangles lie on top of each other, which is
			// harmless because only their alphas matter here.
			GSGuestVertex v = VertexAt(static_cast<uint32_t>(i % 3 == 1 ? 16 * 16 : 0), static_cast<uint32_t>(i % 3 == 2 ? 16 * 16 : 0));
			v.A = alphas[i];
			vertices.push_back(v);
		}
		// PRIM must be in place before PlaceDraw, because the trace depends on it. Callers write
		// the texture, test and blend registers before calling this function.
		SendRegisters(gs, {{Addr::PRIM, prim.Value()}});
		PlaceDraw(gs, vertices, Sequence(vertices.size()));
	}

	// Keeps both ends together so that one check compares them and a failure shows the pair.
	struct Range
	{
		int32_t min;
		int32_t max;

		friend bool operator==(const Range&, const Range&) = default;
	};

	// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
	// Range. The values are printed in decimal.
	void PrintTo(const Range& r, std::ostream* os)
	{
		*os << "(" << r.min << ", " << r.max << ")";
	}

	Range FrameRange(RecordingRenderer& gs)
	{
		const auto& r = gs.VertexTrace().alphaRange;
		return {r.min, r.max};
	}

	// The depth side has its own range because coverage alpha can lower the alpha seen by the
	// frame test while the depth test still sees the uncovered value. Otherwise the two agree in
	// the cases below.
	Range DepthRange(RecordingRenderer& gs)
	{
		const auto& r = gs.VertexTrace().alphaRange;
		return {r.depthMin, r.depthMax};
	}

	uint64_t TexaValue(uint32_t ta0, bool aem, uint32_t ta1)
	{
		// The braces clear the bits between the fields, so the value can be sent as a register
		// without stray bits.
		GIFRegTEXA t{};
		t.TA0 = ta0;
		t.AEM = aem;
		t.TA1 = ta1;
		return t.U64;
	}

	TEST(GSDrawProperties, AlphaRangeFollowsVertexTextureAndCoverage)
	{
		// texture is the range passed to ComputeDrawAlphaRange; frame and depth are the expected
		// results. An upper end of 500, above any 8-bit alpha, makes the call work out the
		// texture's range from its format, TEXA or palette.
		struct Case
		{
			std::string name;
			PrimBits prim;
			std::vector<uint8_t> alphas;
			uint32_t psm;
			uint32_t tcc;
			uint32_t tfx;
			uint64_t texa;
			Range texture;
			bool coverage;
			Range frame;
			Range depth;
		};
		const PrimBits textured{.type = 3, .iip = true, .tme = true};
		const PrimBits plain{.type = 3, .iip = true};
		const PrimBits aa1{.type = 3, .iip = true, .aa1 = true};
		const PrimBits aa1Blended{.type = 3, .iip = true, .abe = true, .aa1 = true};
		// 128 stands for 1.0. Modulate multiplies and shifts right by 7: 0x40 x 0xFE >> 7 = 0x7F.
		// Highlight adds and stops at 255: 0x80 + 0xC0 gives 255. With coverage alpha and no
		// blending the frame range reaches down to 0 while depth stays at 128. With blending the
		// minimum drops to 0 only where the range reaches 0x80, so 0x40 to 0x70 is unchanged.
		const Case cases[] = {
			{"modulate, full texture range", textured, {0x80}, GSPsm::C_32, 1, 0, 0, {0, 255}, false, {0, 255}, {0, 255}},
			{"modulate, texture alpha 64", textured, {0x80}, GSPsm::C_32, 1, 0, 0, {64, 64}, false, {64, 64}, {64, 64}},
			{"modulate halves with vertex alpha 0x40", textured, {0x40}, GSPsm::C_32, 1, 0, 0, {0x80, 0xFE}, false, {0x40, 0x7F},
				{0x40, 0x7F}},
			{"16-bit texture takes TA0 and TA1", textured, {0x80}, GSPsm::C_16, 1, 0, TexaValue(0x10, false, 0x80), {0, 500}, false,
				{0x10, 0x80}, {0x10, 0x80}},
			{"16-bit texture with AEM starts at 0", textured, {0x80}, GSPsm::C_16, 1, 1, TexaValue(0x90, true, 0x20), {0, 500}, false,
				{0, 0x90}, {0, 0x90}},
			{"24-bit texture takes TA0", textured, {0x80}, GSPsm::C_24, 1, 1, TexaValue(0x30, false, 0x80), {0, 500}, false, {0x30, 0x30},
				{0x30, 0x30}},
			{"24-bit texture with AEM", textured, {0x80}, GSPsm::C_24, 1, 1, TexaValue(0x30, true, 0x80), {0, 500}, false, {0, 0x30},
				{0, 0x30}},
			{"32-bit texture of unknown alpha", textured, {0x80}, GSPsm::C_32, 1, 1, 0, {0, 500}, false, {0, 255}, {0, 255}},
			{"highlight adds and saturates", textured, {0x80}, GSPsm::C_32, 1, 2, 0, {0x40, 0xC0}, false, {0xC0, 255}, {0xC0, 255}},
			{"highlight 2 takes the texture's", textured, {0x10, 0x20}, GSPsm::C_32, 1, 3, 0, {0x40, 0xC0}, false, {0x40, 0xC0},
				{0x40, 0xC0}},
			{"TCC clear keeps the vertex range", textured, {0x20, 0x60}, GSPsm::C_32, 0, 0, 0, {0, 0}, false, {0x20, 0x60}, {0x20, 0x60}},
			{"untextured keeps the vertex range", plain, {0x20, 0x60}, GSPsm::C_32, 1, 0, 0, {0, 0}, false, {0x20, 0x60}, {0x20, 0x60}},
			{"AA1 without coverage alpha", aa1, {0x20}, GSPsm::C_32, 1, 0, 0, {0, 500}, false, {128, 128}, {128, 128}},
			{"AA1 with coverage alpha, no blending", aa1, {0x20}, GSPsm::C_32, 1, 0, 0, {0, 500}, true, {0, 128}, {128, 128}},
			{"coverage alpha with blending across 1.0", aa1Blended, {0x40, 0xA0}, GSPsm::C_32, 1, 0, 0, {0, 500}, true, {0, 0xA0},
				{0x40, 0xA0}},
			{"coverage alpha with blending below 1.0", aa1Blended, {0x40, 0x70}, GSPsm::C_32, 1, 0, 0, {0, 500}, true, {0x40, 0x70},
				{0x40, 0x70}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			RecordingRenderer gs;
			gs.SetCoverageAlphaSupported(c.coverage);
			SendRegisters(gs, {{Addr::TEX0_1, Tex0Value(0x1000, 4, c.psm, 8, 8, c.tcc, c.tfx)}, {Addr::TEXA, c.texa}});
			DrawWithAlphas(gs, c.prim, c.alphas);
			// Comes after the trace, which discards any alpha range computed before it.
			gs.ComputeDrawAlphaRange(c.texture.min, c.texture.max);
			EXPECT_TRUE(gs.VertexTrace().alphaRange.valid);
			EXPECT_EQ(FrameRange(gs), c.frame);
			EXPECT_EQ(DepthRange(gs), c.depth);
		}
	}

	TEST(GSDrawProperties, PaletteTextureAlphaComesFromTheClut)
	{
		RecordingRenderer gs;
		// A 256-colour palette at block 0x200 whose alphas run from 0x10 to 0x70.
		const GSPsmInfo& c32 = GSPsmInfoFor(GSPsm::C_32);
		// The smallest and largest alphas sit inside the palette and the other entries are 0x40,
		// so the result is right only if the search covers more than the first few entries.
		for (int y = 0; y < 16; y++)
		{
			for (int x = 0; x < 16; x++)
			{
				const uint32_t alpha = (x == 3 && y == 5) ? 0x10 : (x == 9 && y == 12) ? 0x70 : 0x40;
				c32.writePixelXY(gs.LocalMemory(), x, y, (alpha << 24) | 0x123456, 0x200, 1);
			}
		}
		GIFRegTEX0 tex0{};
		// TFX 1 takes the texture's alpha as it is, so the range found in the palette reaches the
		// result unscaled and the vertex alpha plays no part.
		tex0.U64 = Tex0Value(0x1000, 4, GSPsm::P_8, 8, 8, 1, 1);
		tex0.CBP = 0x200;
		tex0.CPSM = GSPsm::C_32;
		// Asks for the palette to be loaded when TEX0 is written. The entries must therefore be in
		// local memory before SendRegisters; written afterwards, they would not be the ones
		// loaded.
		tex0.CLD = 1;
		SendRegisters(gs, {{Addr::TEX0_1, tex0.U64}});
		DrawWithAlphas(gs, {.type = 3, .iip = true, .tme = true}, {0x80});
		gs.ComputeDrawAlphaRange(0, 500);
		EXPECT_EQ(FrameRange(gs), (Range{0x10, 0x70}));
	}

	// Passing 0 to 255 says nothing new about the texture, so it does not replace a narrower
	// result. Passing 500 forces a new calculation, which for this 32-bit texture gives 0 to 255.
	// Tracing again marks the range as not valid, since the vertices may have changed.
	TEST(GSDrawProperties, AFullTextureRangeKeepsARangeAlreadyKnownAndATraceForgetsIt)
	{
		RecordingRenderer gs;
		SendRegisters(gs, {{Addr::TEX0_1, Tex0Value(0x1000, 4, GSPsm::C_32, 8, 8, 1, 0)}});
		DrawWithAlphas(gs, {.type = 3, .iip = true, .tme = true}, {0x80});
		// Modulating 64 by the vertex alpha 0x80 leaves 64, the narrow range that the next call
		// has to keep.
		gs.ComputeDrawAlphaRange(64, 64);
		gs.ComputeDrawAlphaRange(0, 255);
		EXPECT_EQ(FrameRange(gs), (Range{64, 64}));
		gs.ComputeDrawAlphaRange(0, 500);
		EXPECT_EQ(FrameRange(gs), (Range{0, 255}));
		gs.TraceQueuedDraw();
		EXPECT_FALSE(gs.VertexTrace().alphaRange.valid);
	}

	TEST(GSDrawProperties, AlphaTestNarrowsTheRangeToWhatPasses)
	{
		struct Case
		{
			uint32_t atst;
			uint32_t aref;
			Range before;
			Range after;
		};
		// Less than 0x80 cuts 0x90 down to 0x7F. When nothing passes, the range shrinks to its end
		// nearest the reference, not to an empty or reversed one: 0x90 to 0xA0 becomes 0x90 alone.
		// NotEqual would leave a hole that two ends cannot express, so it changes nothing, and
		// neither do methods 0 and 1, NEVER and ALWAYS.
		const Case cases[] = {
			{GSAlphaTestMethod::Less, 0x80, {0x20, 0x40}, {0x20, 0x40}},
			{GSAlphaTestMethod::Less, 0x80, {0x20, 0x90}, {0x20, 0x7F}},
			{GSAlphaTestMethod::Less, 0x80, {0x90, 0xA0}, {0x90, 0x90}},
			{GSAlphaTestMethod::LessEqual, 0x30, {0x20, 0x40}, {0x20, 0x30}},
			{GSAlphaTestMethod::LessEqual, 0x10, {0x20, 0x40}, {0x20, 0x20}},
			{GSAlphaTestMethod::Equal, 0x33, {0x20, 0x40}, {0x33, 0x33}},
			{GSAlphaTestMethod::GreaterEqual, 0x30, {0x20, 0x40}, {0x30, 0x40}},
			{GSAlphaTestMethod::GreaterEqual, 0x50, {0x20, 0x40}, {0x40, 0x40}},
			{GSAlphaTestMethod::Greater, 0x30, {0x20, 0x40}, {0x31, 0x40}},
			{GSAlphaTestMethod::Greater, 0x40, {0x20, 0x40}, {0x40, 0x40}},
			{GSAlphaTestMethod::NotEqual, 0x30, {0x20, 0x40}, {0x20, 0x40}},
			{0, 0x30, {0x20, 0x40}, {0x20, 0x40}},
			{1, 0x30, {0x20, 0x40}, {0x20, 0x40}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "ATST " << c.atst << " AREF " << c.aref);
			RecordingRenderer gs;
			// The draw has no texture and no AA1, so its computed range is exactly these two
			// vertex alphas.
			DrawWithAlphas(gs, {.type = 3, .iip = true}, {static_cast<uint8_t>(c.before.min), static_cast<uint8_t>(c.before.max)});
			// Not computed yet: the test computes it first.
			gs.AlphaRangeForTest(static_cast<int32_t>(c.atst), static_cast<int32_t>(c.aref));
			EXPECT_EQ(FrameRange(gs), c.after);
		}
	}

	TEST(GSDrawProperties, AlphaTestResolvedForTheWholeDrawFoldsIntoTheMasks)
	{
		// fm and zm are the frame and depth masks on entry, where a set bit means the bit is not
		// written. resolved is true when the masks alone give the right result and no test per
		// pixel is needed.
		struct Case
		{
			std::string name;
			uint64_t test;
			uint32_t framePsm;
			std::vector<uint8_t> alphas;
			bool coverage;
			uint32_t fm;
			uint32_t zm;
			bool resolved;
			uint32_t fmAfter;
			uint32_t zmAfter;
		};
		const uint32_t all = 0xFFFFFFFF;
		// When the whole draw fails, the fail mode decides the masks: keep blocks both, frame only
		// blocks depth, depth only blocks the frame, and RGB only blocks depth and the top 8 frame
		// bits. A 24-bit frame has no alpha to protect, so its mask stays 0. A mixed result is
		// still resolved if the masks already block what the failing pixels may not write. With
		// coverage alpha, depth can be settled while the frame is not.
		const Case cases[] = {
			{"ALWAYS", TestValue(true, 1, 0, 0), GSPsm::C_32, {0x20}, false, 0, 0, true, 0, 0},
			{"LESS 0x80 passing everywhere", TestValue(true, GSAlphaTestMethod::Less, 0x80, 0), GSPsm::C_32, {0x20, 0x40}, false, 0, 0, true, 0, 0},
			{"LESS 0x80 with a mixed outcome", TestValue(true, GSAlphaTestMethod::Less, 0x80, 0), GSPsm::C_32, {0x20, 0x90}, false, 0, 0, false, 0, 0},
			{"LESS 0x10 failing everywhere", TestValue(true, GSAlphaTestMethod::Less, 0x10, 0), GSPsm::C_32, {0x20, 0x40}, false, 0, 0, true, all, all},
			{"NOTEQUAL on the only value", TestValue(true, GSAlphaTestMethod::NotEqual, 0x20, 0), GSPsm::C_32, {0x20}, false, 0, 0, true, all, all},
			{"NEVER, keep", TestValue(true, 0, 0, 0), GSPsm::C_32, {0x20}, false, 0, 0, true, all, all},
			{"NEVER, frame only", TestValue(true, 0, 0, 1), GSPsm::C_32, {0x20}, false, 0, 0, true, 0, all},
			{"NEVER, depth only", TestValue(true, 0, 0, 2), GSPsm::C_32, {0x20}, false, 0, 0, true, all, 0},
			{"NEVER, RGB only", TestValue(true, 0, 0, 3), GSPsm::C_32, {0x20}, false, 0, 0, true, 0xFF000000, all},
			{"NEVER, RGB only on a 24-bit frame acts as frame only", TestValue(true, 0, 0, 3), GSPsm::C_24, {0x20}, false, 0, 0, true, 0,
				all},
			{"frame only with depth masked already", TestValue(true, GSAlphaTestMethod::Less, 0x30, 1), GSPsm::C_32, {0x20, 0x40}, false, 0, all, true, 0,
				all},
			{"depth only with the frame masked already", TestValue(true, GSAlphaTestMethod::Less, 0x30, 2), GSPsm::C_32, {0x20, 0x40}, false, all, 0, true,
				all, 0},
			{"RGB only with alpha and depth masked already", TestValue(true, GSAlphaTestMethod::Less, 0x30, 3), GSPsm::C_32, {0x20, 0x40}, false,
				0xFF000000, all, true, 0xFF000000, all},
			{"coverage alpha: the depth range fails where the frame range is mixed", TestValue(true, GSAlphaTestMethod::Less, 0x80, 0), GSPsm::C_32,
				{0x20}, true, 0, 0, false, 0, all},
			{"coverage alpha: the depth range passes", TestValue(true, GSAlphaTestMethod::GreaterEqual, 0x80, 0), GSPsm::C_32, {0x20}, true, 0, 0, false, 0, 0},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			RecordingRenderer gs;
			gs.SetCoverageAlphaSupported(c.coverage);
			SendRegisters(gs, {{Addr::TEST_1, c.test}, {Addr::FRAME_1, FrameValue(0, 10, c.framePsm)}});
			// AA1 follows the coverage flag, because the frame and depth ranges separate only when
			// both are on.
			DrawWithAlphas(gs, {.type = 3, .iip = true, .aa1 = c.coverage}, c.alphas);
			// Copies, because the call takes the masks as input and changes them in place.
			uint32_t fm = c.fm;
			uint32_t zm = c.zm;
			EXPECT_EQ(gs.ResolveAlphaTestMasks(fm, zm), c.resolved);
			EXPECT_EQ(fm, c.fmAfter);
			EXPECT_EQ(zm, c.zmAfter);
		}
	}

	TEST(GSDrawProperties, BlendsThatLeaveTheSourceReplaceTheDestination)
	{
		// replaces is expected when the result equals the source colour, so that a renderer may
		// write it without reading the destination.
		struct Case
		{
			std::string name;
			PrimBits prim;
			uint64_t alpha;
			uint32_t framePsm;
			uint32_t fbmsk;
			uint8_t vertexAlpha;
			bool replaces;
		};
		const PrimBits blended{.type = 3, .iip = true, .abe = true};
		// The blend is (A - B) x C + D, with 128 as 1.0. With B and D both Cd and a factor of 1.0
		// the destination cancels out: (Cs - Cd) + Cd = Cs. If A equals B or the factor is 0, D
		// alone remains and must be Cs. A 24-bit frame has no stored alpha, so its Ad counts as
		// 1.0. AA1 prevents the replacement even where the formula gives Cs.
		const Case cases[] = {
			{"(Cs - Cd) x FIX 128 + Cd", blended, AlphaValue(0, 1, 2, 1, 128), GSPsm::C_32, 0, 0x80, true},
			{"(Cs - Cd) x FIX 127 + Cd", blended, AlphaValue(0, 1, 2, 1, 127), GSPsm::C_32, 0, 0x80, false},
			{"only alpha written", blended, AlphaValue(0, 1, 2, 1, 10), GSPsm::C_32, 0x00FFFFFF, 0x80, true},
			{"no blending", {.type = 3, .iip = true}, AlphaValue(0, 1, 2, 1, 10), GSPsm::C_32, 0, 0x80, true},
			{"AA1", {.type = 3, .iip = true, .abe = true, .aa1 = true}, AlphaValue(0, 0, 0, 0), GSPsm::C_32, 0, 0x80, false},
			{"A equals B, plus Cs", blended, AlphaValue(1, 1, 0, 0), GSPsm::C_32, 0, 0x30, true},
			{"factor FIX 0, plus Cs", blended, AlphaValue(1, 2, 2, 0, 0), GSPsm::C_32, 0, 0x30, true},
			{"factor As that is always 0, plus Cs", blended, AlphaValue(1, 2, 0, 0), GSPsm::C_32, 0, 0, true},
			{"factor As up to 1, plus Cs", blended, AlphaValue(1, 2, 0, 0), GSPsm::C_32, 0, 1, false},
			{"factor As of 1.0", blended, AlphaValue(0, 1, 0, 1), GSPsm::C_32, 0, 0x80, true},
			{"factor Ad of a 24-bit frame is 1.0", blended, AlphaValue(0, 1, 1, 1), GSPsm::C_24, 0, 0x30, true},
			{"factor Ad of a 24-bit depth frame is 1.0", blended, AlphaValue(0, 1, 1, 1), GSPsm::Z_24, 0, 0x30, true},
			{"factor Ad of a 32-bit frame is unknown", blended, AlphaValue(0, 1, 1, 1), GSPsm::C_32, 0, 0x30, false},
			{"plus Cd with D other than B", blended, AlphaValue(0, 2, 2, 1, 128), GSPsm::C_32, 0, 0x80, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			RecordingRenderer gs;
			// The mask 0x00FFFFFF blocks the colour bits. Blending affects only colour, so with
			// just alpha written its formula no longer matters.
			SendRegisters(gs, {{Addr::ALPHA_1, c.alpha}, {Addr::FRAME_1, FrameValue(0, 10, c.framePsm, c.fbmsk)}});
			// All three vertices get the same alpha, so the source factor is one known value: 0
			// and 0x80 decide the answer, while 1 does not.
			DrawWithAlphas(gs, c.prim, {c.vertexAlpha});
			EXPECT_EQ(gs.DrawReplacesDestination(), c.replaces);
		}
	}

	TEST(GSDrawProperties, ShadingMipmapsAndAA1)
	{
		struct Case
		{
			std::string name;
			PrimBits prim;
			bool sameColour;
			bool flat;
			bool aa1;
			bool coverageUnsupported;
		};
		// Points and sprites count as flat even with gouraud shading and several colours. Lines
		// and triangles do so when shading is flat or the vertices share one colour. The AA1 bit
		// has an effect only on lines and triangles. Coverage counts as unsupported for the
		// unblended AA1 lines, but not for the blended triangles.
		const Case cases[] = {
			{"gouraud triangles of two colours", {.type = 3, .iip = true}, false, false, false, false},
			{"gouraud triangles of one colour", {.type = 3, .iip = true}, true, true, false, false},
			{"flat triangles", {.type = 3}, false, true, false, false},
			{"gouraud lines of two colours", {.type = 1, .iip = true}, false, false, false, false},
			{"gouraud sprites", {.type = 6, .iip = true}, false, true, false, false},
			{"gouraud points", {.type = 0, .iip = true}, false, true, false, false},
			{"AA1 lines", {.type = 1, .aa1 = true}, true, true, true, true},
			{"AA1 blended triangles", {.type = 3, .abe = true, .aa1 = true}, true, true, true, false},
			{"AA1 sprites", {.type = 6, .aa1 = true}, true, true, false, false},
			{"AA1 points", {.type = 0, .aa1 = true}, true, true, false, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			RecordingRenderer gs;
			SendRegisters(gs, {{Addr::PRIM, c.prim.Value()}});
			std::vector<GSGuestVertex> vertices;
			for (uint32_t i = 0; i < 6; i++)
			{
				GSGuestVertex v = VertexAt(i * 16, (i % 3) * 16);
				// Red runs from 0 to 0x50 over the six vertices. The other channels stay equal, so
				// one varying channel has to be enough to make the draw not flat.
				v.R = c.sameColour ? 0x40 : static_cast<uint8_t>(0x10 * i);
				vertices.push_back(v);
			}
			PlaceDraw(gs, vertices, Sequence(6));
			EXPECT_EQ(gs.IsFlatShaded(), c.flat);
			EXPECT_EQ(gs.DrawUsesAA1(), c.aa1);
			EXPECT_EQ(gs.CoverageAlphaUnsupported(), c.coverageUnsupported);
		}

		RecordingRenderer gs;
		// The loop above runs without this support. With it, an unblended AA1 triangle is no
		// longer reported as unsupported.
		gs.SetCoverageAlphaSupported(true);
		SendRegisters(gs, {{Addr::PRIM, PrimBits{.type = 3, .aa1 = true}.Value()}});
		PlaceDraw(gs, {VertexAt(0, 0), VertexAt(160, 0), VertexAt(0, 160)}, {0, 1, 2});
		EXPECT_FALSE(gs.CoverageAlphaUnsupported());
	}

	TEST(GSDrawProperties, MipmapsNeedAMipmapFilterLevelsAndALevelOfDetailAboveZero)
	{
		// uses is what the registers and the level of detail ask for; enabled also needs the
		// renderer's mipmap option.
		struct Case
		{
			uint32_t mxl;
			uint32_t mmin;
			float lod;
			bool option;
			bool uses;
			bool enabled;
		};
		// MMIN 2 to 5 are the filters that use mipmaps; 1 is plain linear and 6 is not a defined
		// filter. MXL 0 leaves no smaller level, and a level of detail of exactly 0 stays on the
		// base texture. The last row wants mipmaps but has the option off, so uses and enabled
		// differ.
		const Case cases[] = {
			{1, 1, 0.5f, true, false, false}, // linear, no mipmap filter
			{0, 3, 0.5f, true, false, false},
			{1, 2, 0.5f, true, true, true},
			{2, 5, 1.5f, true, true, true},
			{1, 6, 0.5f, true, false, false},
			{1, 3, 0.0f, true, false, false},
			{1, 3, 0.5f, false, true, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "MXL " << c.mxl << " MMIN " << c.mmin << " lod " << c.lod << " option " << c.option);
			GSStateOptions o;
			o.mipmap = c.option;
			RecordingRenderer gs(o);
			GIFRegTEX1 tex1{};
			tex1.MXL = c.mxl;
			tex1.MMIN = c.mmin;
			SendRegisters(gs, {{Addr::TEX1_1, tex1.U64}, {Addr::PRIM, PrimBits{.type = 3, .tme = true}.Value()}});
			PlaceDraw(gs, {VertexAt(0, 0), VertexAt(160, 0), VertexAt(0, 160)}, {0, 1, 2});
			// Set after PlaceDraw, because the draw is traced there and a value written earlier
			// could be replaced. This fixes the level of detail without working out texture
			// coordinates that would produce it.
			gs.MutableVertexTrace().lodRange[1] = c.lod;
			EXPECT_EQ(gs.DrawUsesMipmaps(), c.uses);
			EXPECT_EQ(gs.MipmapEnabledForDraw(), c.enabled);
		}
	}

	// A renderer that leaves coverage alpha to the base, as the null renderer does.
	struct BareRenderer : GSState
	{
		BareRenderer()
			: GSState(GSStateOptions{})
		{
		}
		// Only counts, and is the one virtual function this type overrides. The coverage question
		// therefore reaches the base class.
		void RenderDraw() override { draws++; }
		int draws = 0;
	};

	TEST(GSDrawProperties, TheBaseCoverageAnswerIsNotedOnceAndTheGSGoesOn)
	{
		// No assertion capture: an assertion report here would fail the test.
		LogCapture log;
		// Built after the log capture, so that a note written at any point of the renderer's life
		// is counted.
		BareRenderer gs;
		// The first question, which writes the note. The kicks below and the last check ask again
		// and must add nothing to the log.
		EXPECT_FALSE(gs.IsCoverageAlphaSupported());

		// AA1 triangles ask it at every kick.
		GifStreamBuilder s;
		// The scissor spans x 0 to 639 and y 0 to 447, so the triangles lie inside it and none is
		// dropped for being outside.
		s.WriteRegisters({{Addr::SCISSOR_1, 639ull << 16 | 447ull << 48}, {Addr::PRIM, PrimBits{.type = 3, .aa1 = true}.Value()}});
		for (int t = 0; t < 4; t++)
		{
			// Triangles start 320 / 16 = 20 pixels apart and are 10 pixels wide, so they do not
			// overlap.
			const uint32_t x = static_cast<uint32_t>(t) * 320;
			s.WriteRegisters({{Addr::XYZ2, GifReg::Xyz(x, 0, 0)}, {Addr::XYZ2, GifReg::Xyz(x + 160, 0, 0)},
				{Addr::XYZ2, GifReg::Xyz(x, 160, 0)}});
		}
		// Sends the vertices as GIF data so that they pass through the real vertex kick, which
		// PlaceDraw would skip.
		SendGif(gs, GifPath::Path3, s.data(), s.size());
		gs.FlushWithReason(GSFlushContextChange);
		// The four triangles share one context and are collected into a single draw. It arriving
		// shows that the unimplemented answer did not stop the GS.
		EXPECT_EQ(gs.draws, 1);
		EXPECT_FALSE(gs.IsCoverageAlphaSupported());

		int notes = 0;
		// Adds 1 for each line holding the note, since the comparison converts to 0 or 1.
		for (const std::string& line : log.lines())
			notes += line.find("virtual GSState::IsCoverageAlphaSupported: Not implemented") != std::string::npos;
		EXPECT_EQ(notes, 1) << log.text();
	}
} // namespace
