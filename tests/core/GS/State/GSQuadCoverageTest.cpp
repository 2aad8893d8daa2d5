// Rectangles in disguise: triangle pairs as quads, their rectangles snapped to pixels, sprites
// that tile their area, and the coverage class of a draw.

#include "../GSDrawAnalysisTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

using namespace kvex::test;
using Addr = GIFRegAddress;

namespace
{
	using Rect4 = std::array<float, 4>;

	// XY packs X in the low half and Y in the high half, in 1/16 pixel: 0x0028012C is X 300, Y 40.
	std::pair<uint32_t, uint32_t> PositionOf(const GSGuestVertex& v)
	{
		return {v.XY & 0xFFFF, v.XY >> 16};
	}

	// Whether the pair at indices 0-5 is a quad, and its corners, under PRIM.
	bool AskQuad(RecordingRenderer& gs, PrimBits prim, const std::vector<GSGuestVertex>& vertices, GSGuestVertex& c0, GSGuestVertex& c1)
	{
		// The registers go first, then the draw is placed, and the question is put to the buffers
		// of the current slot. A pair that is a quad leaves its corners in c0 and c1.
		SendRegisters(gs, {{Addr::PRIM, prim.Value()}, {Addr::TEX0_1, Tex0Value(0, 4, GSPsm::C_32, 8, 8)}});
		const std::vector<uint16_t> indices = Sequence(vertices.size());
		PlaceDraw(gs, vertices, indices);
		return gs.TrianglePairAsQuad(gs.CurrentVertexBuffer().vertices, gs.CurrentIndexBuffer().indices, c0, c1);
	}

	// Every order of the vertices of both triangles of the quad (0,0)-(16,16) in pixels, split by
	// either diagonal, gives the right-angle corners.
	TEST(GSQuadCoverage, AnyVertexOrderOfATrianglePairGivesItsCorners)
	{
		const uint32_t p = 16 * 16;
		// The diagonal is the edge both triangles share; corners holds the right-angle corner of
		// the first triangle, then that of the second.
		struct Split
		{
			std::array<uint32_t, 2> diagonal[2];
			std::array<uint32_t, 2> corners[2];
		};
		const Split splits[] = {
			{{{p, 0}, {0, p}}, {{0, 0}, {p, p}}},
			{{{0, 0}, {p, p}}, {{p, 0}, {0, p}}},
		};
		RecordingRenderer gs;
		for (const Split& split : splits)
		{
			std::array<std::array<uint32_t, 2>, 3> a = {split.corners[0], split.diagonal[0], split.diagonal[1]};
			std::array<std::array<uint32_t, 2>, 3> b = {split.corners[1], split.diagonal[0], split.diagonal[1]};
			// next_permutation reaches all 6 orders only when it starts from the sorted one. The
			// two loops together try 36 vertex orders for each split.
			std::sort(a.begin(), a.end());
			do
			{
				std::sort(b.begin(), b.end());
				do
				{
					std::vector<GSGuestVertex> vertices;
					for (const auto& q : a)
						vertices.push_back(VertexAt(q[0], q[1]));
					for (const auto& q : b)
						vertices.push_back(VertexAt(q[0], q[1]));
					GSGuestVertex c0{};
					GSGuestVertex c1{};
					ASSERT_TRUE(AskQuad(gs, {.type = 3}, vertices, c0, c1));
					// c0 belongs to the first triangle and c1 to the second, so in the second
					// split they are the top right and the bottom left, not a sorted pair.
					EXPECT_EQ(PositionOf(c0), std::make_pair(split.corners[0][0], split.corners[0][1]));
					EXPECT_EQ(PositionOf(c1), std::make_pair(split.corners[1][0], split.corners[1][1]));
				} while (std::next_permutation(b.begin(), b.end()));
			} while (std::next_permutation(a.begin(), a.end()));
		}
	}

	// An exact quad is spoiled in one place at a time, so each refusal has a single cause.
	TEST(GSQuadCoverage, TrianglePairsThatAreNoQuad)
	{
		const uint32_t p = 16 * 16;
		const std::vector<GSGuestVertex> quad = {VertexAt(0, 0), VertexAt(p, 0), VertexAt(0, p), VertexAt(p, 0), VertexAt(p, p), VertexAt(0, p)};
		struct Case
		{
			std::string name;
			PrimBits prim;
			std::vector<GSGuestVertex> vertices;
			bool quad;
		};
		std::vector<Case> cases = {{"the quad", {.type = 3}, quad, true}};
		for (size_t i = 0; i < quad.size(); i++)
		{
			// Adding 1 to XY moves X by 1/16 pixel, adding 1 << 16 moves Y by as much. Even this
			// smallest step has to be refused, so the comparison can have no tolerance. Six
			// vertices and two directions make 12 cases.
			for (const uint32_t nudge : {1u, 1u << 16})
			{
				Case c{"vertex " + std::to_string(i) + (nudge == 1 ? " moved right" : " moved down"), {.type = 3}, quad, false};
				c.vertices[i].XY += nudge;
				cases.push_back(c);
			}
		}
		// UV texturing also compares U with X and V with Y.
		std::vector<GSGuestVertex> uv = {UvVertex(0, 0, 0, 0), UvVertex(p, 0, 64, 0), UvVertex(0, p, 0, 64), UvVertex(p, 0, 64, 0),
			UvVertex(p, p, 64, 64), UvVertex(0, p, 0, 64)};
		cases.push_back({"UV quad", {.type = 3, .tme = true, .fst = true}, uv, true});
		// This vertex and uv[1] are the same corner, (p, 0), but U is now 65 here and 64 there.
		// The positions still form a quad, which is why the same vertices pass once texturing is
		// off.
		uv[3].UV = 65;
		cases.push_back({"UV differing on the shared diagonal", {.type = 3, .tme = true, .fst = true}, uv, false});
		cases.push_back({"UV ignored without texturing", {.type = 3}, uv, true});
		// STQ texturing compares S with X and T with Y.
		std::vector<GSGuestVertex> stq = {TexturedVertex(0, 0, 0, 0), TexturedVertex(p, 0, 1, 0), TexturedVertex(0, p, 0, 1),
			TexturedVertex(p, 0, 1, 0), TexturedVertex(p, p, 1, 1), TexturedVertex(0, p, 0, 1)};
		cases.push_back({"STQ quad", {.type = 3, .tme = true}, stq, true});
		// stq[4] is the corner (p, p); the other vertices at X = p keep S = 1.
		stq[4].S = 0.5f;
		cases.push_back({"STQ with an S off its column", {.type = 3, .tme = true}, stq, false});
		cases.push_back({"lines are no quad", {.type = 1}, quad, false});

		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			RecordingRenderer gs;
			GSGuestVertex c0{};
			GSGuestVertex c1{};
			EXPECT_EQ(AskQuad(gs, c.prim, c.vertices, c0, c1), c.quad);
		}
	}

	// The two vertices come back in stored order, unsorted: c0 has the larger X, 300 against 20.
	TEST(GSQuadCoverage, ASpritePairIsItsTwoVertices)
	{
		RecordingRenderer gs;
		GSGuestVertex c0{};
		GSGuestVertex c1{};
		ASSERT_TRUE(AskQuad(gs, {.type = 6}, {VertexAt(300, 40), VertexAt(20, 500)}, c0, c1));
		EXPECT_EQ(PositionOf(c0), std::make_pair(300u, 40u));
		EXPECT_EQ(PositionOf(c1), std::make_pair(20u, 500u));
	}

	// The position rectangle comes out as left, top, right, bottom whichever corner is first. With
	// paired set, the texture coordinates stay with their corners and may run backwards, 128 to
	// 64; without it the texture rectangle is sorted by itself, 64 to 128.
	TEST(GSQuadCoverage, RectanglesOfTwoCorners)
	{
		struct Case
		{
			std::string name;
			PrimBits prim;
			GSGuestVertex c0;
			GSGuestVertex c1;
			bool paired;
			Rect4 pos;
			Rect4 tex;
		};
		// Both arrays are preloaded with -1, so a rectangle that must not be written can be told
		// from one that was.
		const Rect4 untouched = {-1, -1, -1, -1};
		// A sprite drawn from its bottom right (texture origin) to its top left.
		// With a 128 x 64 texture the bottom right reads (1/2, 1/2) by the sprite's Q (that of its
		// second corner), (1/4, 1/4) by its own; the top left reads (1, 1).
		const GSGuestVertex bottomRight = TexturedVertex(32 * 16 + 100 * 16, 16 * 16 + 50 * 16, 1, 1, 4);
		const GSGuestVertex topLeft = TexturedVertex(100 * 16, 50 * 16, 2, 2, 2);
		// Positions have the offset of (100, 50) pixels taken off, so (132, 66) becomes (32, 16).
		// UV counts in 1/16 texel: 8 gives 0.5 and 168 gives 10.5.
		const Case cases[] = {
			{"paired sprite, backwards texture", {.type = 6, .tme = true}, bottomRight, topLeft, true, {0, 0, 32, 16}, {128, 64, 64, 32}},
			{"sprite, rectangles apart", {.type = 6, .tme = true}, bottomRight, topLeft, false, {0, 0, 32, 16}, {64, 32, 128, 64}},
			{"triangle corners divide by their own Q", {.type = 3, .tme = true}, bottomRight, topLeft, true, {0, 0, 32, 16},
				{128, 64, 32, 16}},
			{"UV", {.type = 6, .tme = true, .fst = true}, UvVertex(100 * 16, 50 * 16, 8, 24), UvVertex(110 * 16, 60 * 16, 168, 184), true,
				{0, 0, 10, 10}, {0.5f, 1.5f, 10.5f, 11.5f}},
			{"untextured", {.type = 6}, bottomRight, topLeft, true, {0, 0, 32, 16}, untouched},
			{"points are left alone", {.type = 0, .tme = true}, bottomRight, topLeft, true, untouched, untouched},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			RecordingRenderer gs;
			SendRegisters(gs, {{Addr::PRIM, c.prim.Value()}, {Addr::TEX0_1, Tex0Value(0, 4, GSPsm::C_32, 7, 6)},
								  {Addr::XYOFFSET_1, OffsetValue(100 * 16, 50 * 16)}});
			// A point draw gets a single index, though both corners are still passed to the call
			// below.
			PlaceDraw(gs, {c.c0, c.c1}, c.prim.type == 0 ? std::vector<uint16_t>{0} : std::vector<uint16_t>{0, 1});
			float pos[4] = {-1, -1, -1, -1};
			float tex[4] = {-1, -1, -1, -1};
			gs.QuadRectAndCoords(c.c0, c.c1, pos, tex, c.paired);
			EXPECT_EQ((Rect4{pos[0], pos[1], pos[2], pos[3]}), c.pos);
			EXPECT_EQ((Rect4{tex[0], tex[1], tex[2], tex[3]}), c.tex);
		}
	}

	// The left edge becomes ceil(left) and the right edge ceil(right) - 1, so a right edge on a
	// whole pixel leaves that pixel out: 4.0 gives 3. In the last case 2.25-6.75 becomes 3-6, and
	// the texture follows along its slope of 9 / 4.5 = 2 per pixel: 0 + 0.75 * 2 = 1.5 and 9 -
	// 0.75 * 2 = 7.5.
	TEST(GSQuadCoverage, NormalizingSnapsToThePixelCentresCovered)
	{
		struct Case
		{
			Rect4 pos;
			Rect4 tex;
			bool restore;
			Rect4 wantPos;
			Rect4 wantTex;
		};
		// The second and third cases share one input, stored right to left. It is sorted and
		// snapped to 0-3; with restore the ends are swapped back to 3-0 and the texture ends go
		// with them, without it the sorted order stays.
		const Case cases[] = {
			{{0.5f, 0.5f, 4.0f, 4.0f}, {0, 0, 7, 7}, false, {1, 1, 3, 3}, {1, 1, 5, 5}},
			{{4.0f, 0.0f, 0.0f, 2.0f}, {8, 0, 0, 4}, true, {3, 0, 0, 1}, {6, 0, 0, 2}},
			{{4.0f, 0.0f, 0.0f, 2.0f}, {8, 0, 0, 4}, false, {0, 0, 3, 1}, {0, 0, 6, 2}},
			{{2.25f, 1.0f, 6.75f, 3.5f}, {0, 0, 9, 5}, false, {3, 1, 6, 3}, {1.5f, 0, 7.5f, 4}},
		};
		for (const Case& c : cases)
		{
			// NormalizeQuadRect changes both arrays in place, so it gets copies of the case's
			// values.
			float pos[4] = {c.pos[0], c.pos[1], c.pos[2], c.pos[3]};
			float tex[4] = {c.tex[0], c.tex[1], c.tex[2], c.tex[3]};
			GSState::NormalizeQuadRect(pos, tex, c.restore);
			EXPECT_EQ((Rect4{pos[0], pos[1], pos[2], pos[3]}), c.wantPos);
			EXPECT_EQ((Rect4{tex[0], tex[1], tex[2], tex[3]}), c.wantTex);
		}
	}

	// Sprites as (x0, y0, x1, y1) in 1/16 pixel, each stored as its two corners.
	std::vector<GSGuestVertex> Sprites(std::initializer_list<std::array<uint32_t, 4>> sprites)
	{
		std::vector<GSGuestVertex> out;
		for (const auto& s : sprites)
		{
			out.push_back(VertexAt(s[0], s[1]));
			out.push_back(VertexAt(s[2], s[3]));
		}
		return out;
	}

	TEST(GSQuadCoverage, SpritesTileTheirAreaInRowsColumnsOrPages)
	{
		struct Case
		{
			std::string name;
			std::vector<GSGuestVertex> sprites;
			GSRect unscissored;
			bool gapFree;
			int32_t pageLayout;
		};
		const GSRect screen = {0, 0, 640, 448};
		// Rows as wide as the area need one height and a gap below one pixel: 15/16 passes, 16/16
		// does not. Columns as high as the area must touch, and a shorter one fails unless it is
		// the last. After a column at X 64 the next may go back to X 0, but not to X 2. Sprites
		// that span the area neither way pass here only as 64 x 32 blocks, the page size of C_32,
		// and only that case reports a page layout.
		const Case cases[] = {
			{"full-width rows stacked", Sprites({{0, 0, px(640), px(32)}, {0, px(32), px(640), px(64)}}), screen, true, 0},
			{"full-width rows 15/16 pixel apart", Sprites({{0, 0, px(640), px(32)}, {0, px(32) + 15, px(640), px(64) + 15}}), screen,
				true, 0},
			{"full-width rows a pixel apart", Sprites({{0, 0, px(640), px(32)}, {0, px(33), px(640), px(65)}}), screen, false, 0},
			{"full-width rows of another height", Sprites({{0, 0, px(640), px(32)}, {0, px(32), px(640), px(70)}}), screen, false, 0},
			{"full-height columns side by side", Sprites({{0, 0, px(64), px(448)}, {px(64), 0, px(128), px(448)}, {px(128), 0, px(150), px(448)}}),
				screen, true, 0},
			{"full-height columns, one of another height", Sprites({{0, 0, px(64), px(448)}, {px(64), 0, px(128), px(400)}, {px(128), 0, px(150), px(448)}}),
				screen, false, 0},
			{"full-height columns, the last of another height", Sprites({{0, 0, px(64), px(448)}, {px(64), 0, px(128), px(448)}, {px(128), 0, px(150), px(100)}}),
				screen, true, 0},
			{"full-height columns a pixel apart", Sprites({{0, 0, px(64), px(448)}, {px(65), 0, px(128), px(448)}}), screen, false, 0},
			{"a column back at the left edge", Sprites({{px(64), 0, px(128), px(448)}, {0, 0, px(64), px(448)}}), screen, true, 0},
			{"a column back, off the left edge", Sprites({{px(64), 0, px(128), px(448)}, {px(2), 0, px(66), px(448)}}), screen, false, 0},
			{"pages down a column, then the next", Sprites({{0, 0, px(64), px(32)}, {0, px(32), px(64), px(64)}, {px(64), 0, px(128), px(32)}}),
				{0, 0, 128, 64}, true, GSPageLayoutColumns},
			{"pages with a gap between columns", Sprites({{0, 0, px(64), px(32)}, {0, px(32), px(64), px(64)}, {px(65), 0, px(129), px(32)}}),
				{0, 0, 129, 64}, false, 0},
			{"sprites of no page height", Sprites({{0, 0, px(64), px(20)}, {0, px(20), px(64), px(40)}}), {0, 0, 128, 64}, false, 0},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			RecordingRenderer gs;
			SendRegisters(gs, {{Addr::PRIM, PrimBits{.type = 6}.Value()}, {Addr::FRAME_1, FrameValue(0, 10, GSPsm::C_32)}});
			PlaceDraw(gs, c.sprites, Sequence(c.sprites.size()));
			// Both areas are the same, so no case here turns on scissoring.
			gs.SetDrawAreas(c.unscissored, c.unscissored);
			EXPECT_EQ(gs.SpritesCoverWithoutGaps(), c.gapFree);
			EXPECT_EQ(gs.PageLayout(), c.pageLayout);
		}
	}

	// FullCover takes a draw area that starts at the origin. With the inset area, sprites that
	// tile fall back to SpriteNoGaps, but a lone sprite and triangle quads, even two that touch,
	// fall to GapsFound.
	TEST(GSQuadCoverage, CoverageClassOfADraw)
	{
		struct Case
		{
			std::string name;
			uint32_t type;
			std::vector<GSGuestVertex> vertices;
			std::vector<uint16_t> indices;
			GSRect area;
			GSCoverageClass want;
		};
		const GSRect origin = {0, 0, 640, 448};
		// Only the left edge differs from the area above, 8 instead of 0, and that is enough to
		// lose FullCover.
		const GSRect inset = {8, 0, 640, 448};
		const std::vector<GSGuestVertex> rows = Sprites({{0, 0, px(640), px(32)}, {0, px(32), px(640), px(64)}});
		// The second row starts at 40, 8 pixels below the end of the first.
		const std::vector<GSGuestVertex> gappy = Sprites({{0, 0, px(640), px(32)}, {0, px(40), px(640), px(72)}});
		// A lone sprite that fails every tiling test.
		const std::vector<GSGuestVertex> lone = Sprites({{0, 0, px(20), px(20)}});
		const QuadList oneQuad = QuadList().Quad(0, 0, 16, 16);
		const QuadList twoQuads = QuadList().Quad(0, 0, 16, 16).Quad(16, 0, 32, 16);
		QuadList oneSide = QuadList().Quad(0, 0, 16, 16);
		// The corner opposite (0, 0) moves to (4, 4), on the same side of the diagonal as (0, 0).
		// The triangles then overlap and leave half of the square empty.
		oneSide.vertices[3] = VertexAt(px(4), px(4));
		const std::vector<GSGuestVertex> points = {VertexAt(0, 0), VertexAt(16, 16)};
		// The three triangles fail even at the origin, since the third has no partner to make a
		// quad with.
		const Case cases[] = {
			{"one sprite at the origin", 6, lone, {0, 1}, origin, GSCoverageClass::FullCover},
			{"one sprite elsewhere", 6, lone, {0, 1}, inset, GSCoverageClass::GapsFound},
			{"tiling sprites at the origin", 6, rows, Sequence(4), origin, GSCoverageClass::FullCover},
			{"tiling sprites elsewhere", 6, rows, Sequence(4), inset, GSCoverageClass::SpriteNoGaps},
			{"sprites with gaps", 6, gappy, Sequence(4), origin, GSCoverageClass::GapsFound},
			{"a quad at the origin", 3, oneQuad.vertices, oneQuad.indices, origin, GSCoverageClass::FullCover},
			{"a quad elsewhere", 3, oneQuad.vertices, oneQuad.indices, inset, GSCoverageClass::GapsFound},
			{"two quads at the origin", 3, twoQuads.vertices, twoQuads.indices, origin, GSCoverageClass::FullCover},
			{"two quads elsewhere", 3, twoQuads.vertices, twoQuads.indices, inset, GSCoverageClass::GapsFound},
			{"triangles on one side of their shared edge", 3, oneSide.vertices, oneSide.indices, origin, GSCoverageClass::GapsFound},
			{"three triangles", 3, twoQuads.vertices, {0, 1, 2, 1, 3, 2, 4, 5, 6}, origin, GSCoverageClass::GapsFound},
			{"one point", 0, {VertexAt(0, 0)}, {0}, origin, GSCoverageClass::FullCover},
			{"two points", 0, points, {0, 1}, origin, GSCoverageClass::GapsFound},
			{"a line", 1, points, {0, 1}, origin, GSCoverageClass::GapsFound},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			RecordingRenderer gs;
			SendRegisters(gs, {{Addr::PRIM, PrimBits{.type = c.type}.Value()}, {Addr::FRAME_1, FrameValue(0, 10, GSPsm::C_32)}});
			PlaceDraw(gs, c.vertices, c.indices);
			gs.SetDrawAreas(c.area, origin);
			// The class is worked out here from the placed draw and its areas, so both have to be
			// set before, and it is read back only afterwards.
			gs.ClassifyGapFreeCoverage();
			EXPECT_EQ(gs.CoverageClass(), c.want);
		}
	}
} // namespace
