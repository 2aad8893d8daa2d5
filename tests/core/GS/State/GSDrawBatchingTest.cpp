// Primitive overlap and batching: a draw split into batches in which no two primitives share a
// pixel, the batch rectangles, and the run finders that group strips and fans into one unit.

#include "../GSDrawAnalysisTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace kvex::test;
using Addr = GIFRegAddress;

namespace
{
	// What one overlap scan gave back: primitives per batch in drawing order, and one box per
	// batch. Grouped quads and strips still count as single triangles. These are copies, because
	// the next scan clears the renderer's lists.
	struct Batches
	{
		GSPrimOverlap result = GSPrimOverlap::Undecided;
		std::vector<uint64_t> counts;
		std::vector<GSRect> boxes;
	};

	// Asks for the batches of the draw current in gs, saving counts and boxes.
	Batches Scan(RecordingRenderer& gs, float scale = 1.0f)
	{
		gs.DrawListCounts().clear();
		gs.DrawListBoxes().clear();
		Batches b;
		// The first two arguments save counts and boxes; the null limit lets the scan run through
		// the whole draw.
		b.result = gs.CheckPrimitiveOverlap(true, true, scale, nullptr);
		b.counts = gs.DrawListCounts();
		b.boxes = gs.DrawListBoxes();
		return b;
	}

	// Sends the vertices as XYZ2 writes under PRIM and scans every draw the GS hands off.
	std::vector<Batches> DrawThroughGif(RecordingRenderer& gs, PrimBits prim, const std::vector<std::pair<uint32_t, uint32_t>>& points)
	{
		std::vector<Batches> seen;
		// The scan has to run inside the callback, while the draw being handed off is the current
		// one. The callback refers to the local seen, so it must be taken off again before this
		// function returns.
		gs.OnDraw([&seen](RecordingRenderer& r) { seen.push_back(Scan(r)); });
		GifStreamBuilder s;
		// Scissor and PRIM go in ahead of the vertices, because a vertex is assembled under the
		// PRIM in force when its XYZ2 arrives.
		s.WriteRegisters({{Addr::SCISSOR_1, ScissorValue(0, 639, 0, 447)}, {Addr::PRIM, prim.Value()}});
		for (const auto& [x, y] : points)
			s.WriteRegisters({{Addr::XYZ2, GifReg::Xyz(x, y, 0)}});
		SendGif(gs, GifPath::Path3, s.data(), s.size());
		// The last vertices stay queued until something ends the draw; this flush hands them off
		// while the callback is still set.
		gs.FlushWithReason(GSFlushContextChange);
		gs.OnDraw(nullptr);
		return seen;
	}

	TEST(GSDrawBatching, SpritesSentThroughGif)
	{
		struct Case
		{
			std::string name;
			std::vector<std::pair<uint32_t, uint32_t>> corners;
			bool coverageAlpha;
			GSPrimOverlap result;
			std::vector<uint64_t> counts;
			std::vector<GSRect> boxes;
		};
		const std::vector<std::pair<uint32_t, uint32_t>> sideBySide = {{0, 0}, {px(16), px(16)}, {px(16), 0}, {px(32), px(16)}};
		const std::vector<std::pair<uint32_t, uint32_t>> samePlace = {{0, 0}, {px(16), px(16)}, {0, 0}, {px(16), px(16)}};
		// A box is the covered area rounded outwards to pixels and then grown by one: 0 to 32 by 0
		// to 16 gives -1, -1, 33, 17. With coverage alpha the first sprite ends at 16 + 1/16,
		// which rounds up to 17 and grows to 18.
		const Case cases[] = {
			{"side by side", sideBySide, false, GSPrimOverlap::No, {2}, {{-1, -1, 33, 17}}},
			{"at the same place", samePlace, false, GSPrimOverlap::Yes, {1, 1}, {{-1, -1, 17, 17}, {-1, -1, 17, 17}}},
			// Grown by 1/16 pixel on every side, the boxes overlap by 2/16.
			{"side by side with coverage alpha", sideBySide, true, GSPrimOverlap::Yes, {1, 1}, {{-2, -2, 18, 18}, {14, -2, 34, 18}}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			RecordingRenderer gs;
			gs.SetCoverageAlphaSupported(c.coverageAlpha);
			const std::vector<Batches> seen = DrawThroughGif(gs, {.type = 6}, c.corners);
			ASSERT_EQ(seen.size(), 1u);
			EXPECT_EQ(seen[0].result, c.result);
			EXPECT_EQ(seen[0].counts, c.counts);
			EXPECT_EQ(seen[0].boxes, c.boxes);
		}
	}

	TEST(GSDrawBatching, UnitsOfPointsLinesAndSprites)
	{
		struct Case
		{
			std::string name;
			uint32_t type;
			std::vector<GSGuestVertex> vertices;
			GSPrimOverlap result;
			std::vector<uint64_t> counts;
		};
		// Touching is not overlapping, so sprites sharing a corner stay in one batch. Lines are
		// also compared by a second, diagonal box. The parallel ones overlap in x from 4 to 8, but
		// x - y is 0 along the first and 4 along the second, so they stay together; the crossing
		// ones overlap in both boxes.
		const Case cases[] = {
			{"points on one position", 0, {VertexAt(px(1), px(1)), VertexAt(px(1), px(1))}, GSPrimOverlap::Yes, {1, 1}},
			{"points on different pixels", 0, {VertexAt(px(1), px(1)), VertexAt(px(2), px(1)), VertexAt(px(1), px(2))}, GSPrimOverlap::No,
				{3}},
			{"crossing lines", 1, {VertexAt(0, 0), VertexAt(px(8), px(8)), VertexAt(px(8), 0), VertexAt(0, px(8))}, GSPrimOverlap::Yes,
				{1, 1}},
			{"parallel diagonal lines", 1, {VertexAt(0, 0), VertexAt(px(8), px(8)), VertexAt(px(4), 0), VertexAt(px(12), px(8))},
				GSPrimOverlap::No, {2}},
			{"a zero-width sprite has a width", 6, {VertexAt(px(1), px(1)), VertexAt(px(1), px(3)), VertexAt(px(1), px(1)), VertexAt(px(2), px(3))},
				GSPrimOverlap::Yes, {1, 1}},
			{"diagonal neighbours whose boxes touch", 6,
				{VertexAt(0, 0), VertexAt(px(4), px(4)), VertexAt(px(4), px(4)), VertexAt(px(8), px(8))}, GSPrimOverlap::No, {2}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			RecordingRenderer gs;
			SendRegisters(gs, {{Addr::PRIM, PrimBits{.type = c.type}.Value()}});
			PlaceDraw(gs, c.vertices, Sequence(c.vertices.size()));
			const Batches b = Scan(gs);
			EXPECT_EQ(b.result, c.result);
			EXPECT_EQ(b.counts, c.counts);
		}
	}

	TEST(GSDrawBatching, BoxesArePixelsAtTheRenderersScale)
	{
		struct Case
		{
			float scale;
			uint64_t offset;
			GSRect box;
		};
		// Before scaling the sprite runs from 1 to 3 pixels. At scale 1.5 that is 1.5 to 4.5,
		// rounded outwards to 1 and 5, then grown by one to 0 and 6. At scale 2 it is 2 to 6,
		// grown to 1 and 7.
		const Case cases[] = {
			{1.0f, 0, {0, 0, 4, 4}},
			{2.0f, 0, {1, 1, 7, 7}},
			{1.0f, OffsetValue(px(100), px(50)), {0, 0, 4, 4}},
			{2.0f, OffsetValue(px(100), px(50)), {1, 1, 7, 7}},
			{1.5f, 0, {0, 0, 6, 6}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "scale " << c.scale << " offset " << c.offset);
			RecordingRenderer gs;
			SendRegisters(gs, {{Addr::PRIM, PrimBits{.type = 6}.Value()}, {Addr::XYOFFSET_1, c.offset}});
			// XYOFFSET keeps x in the low 16 bits and y from bit 32. Adding both to the vertices
			// cancels the offset, so rows that differ just in offset must give the same box.
			const uint32_t ofx = static_cast<uint32_t>(c.offset & 0xFFFF);
			const uint32_t ofy = static_cast<uint32_t>(c.offset >> 32);
			// The axis box (16, 16, 48, 48) after the offset.
			PlaceDraw(gs, {VertexAt(ofx + 16, ofy + 16), VertexAt(ofx + 48, ofy + 48)}, {0, 1});
			const Batches b = Scan(gs, c.scale);
			EXPECT_EQ(b.boxes, std::vector<GSRect>{c.box});
		}
	}

	TEST(GSDrawBatching, ALimitCountsBatchesWithoutSaving)
	{
		// Three sprites at one place, then one beside them.
		const std::vector<GSGuestVertex> stacked = {VertexAt(0, 0), VertexAt(px(8), px(8)), VertexAt(0, 0), VertexAt(px(8), px(8)),
			VertexAt(0, 0), VertexAt(px(8), px(8)), VertexAt(px(8), 0), VertexAt(px(16), px(8))};
		const std::vector<GSGuestVertex> apart = {VertexAt(0, 0), VertexAt(px(8), px(8)), VertexAt(px(8), 0), VertexAt(px(16), px(8))};
		struct Case
		{
			std::string name;
			std::vector<GSGuestVertex> vertices;
			bool saveCounts;
			uint32_t limit;
			GSPrimOverlap result;
			uint32_t limitAfter;
			std::vector<uint64_t> counts;
		};
		// The stacked sprites split into 1, 1, 2, since the fourth only touches the third and
		// joins its batch. Without saving, the scan ends with Yes once the limit is reached, even
		// for a single batch, so Yes under a limit of one says nothing about overlap. Saving
		// counts overrides the limit and scans to the end.
		const Case cases[] = {
			{"a limit of one stops at the first batch", stacked, false, 1, GSPrimOverlap::Yes, 1, {}},
			{"a limit above the batches gets their number", stacked, false, 5, GSPrimOverlap::Yes, 3, {}},
			{"a limit with one batch", apart, false, 5, GSPrimOverlap::No, 1, {}},
			{"a limit of one with one batch", apart, false, 1, GSPrimOverlap::Yes, 1, {}},
			{"saving with a limit counts every batch", stacked, true, 1, GSPrimOverlap::Yes, 3, {1, 1, 2}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			RecordingRenderer gs;
			SendRegisters(gs, {{Addr::PRIM, PrimBits{.type = 6}.Value()}});
			PlaceDraw(gs, c.vertices, Sequence(c.vertices.size()));
			gs.DrawListCounts().clear();
			uint32_t limit = c.limit;
			EXPECT_EQ(gs.CheckPrimitiveOverlap(c.saveCounts, false, 1.0f, &limit), c.result);
			EXPECT_EQ(limit, c.limitAfter);
			EXPECT_EQ(gs.DrawListCounts(), c.counts);
			EXPECT_TRUE(gs.DrawListBoxes().empty());
		}

		// Neither saving nor a limit: the first overlap answers.
		RecordingRenderer gs;
		SendRegisters(gs, {{Addr::PRIM, PrimBits{.type = 6}.Value()}});
		PlaceDraw(gs, stacked, Sequence(stacked.size()));
		EXPECT_EQ(gs.CheckPrimitiveOverlap(false, false, 1.0f, nullptr), GSPrimOverlap::Yes);
		EXPECT_TRUE(gs.DrawListCounts().empty());
		PlaceDraw(gs, apart, Sequence(apart.size()));
		EXPECT_EQ(gs.CheckPrimitiveOverlap(false, false, 1.0f, nullptr), GSPrimOverlap::No);
	}

	// No two sprites of one batch share a pixel, and the batches hold every sprite in order.
	TEST(GSDrawBatching, RandomSpritesNeverShareAPixelWithinABatch)
	{
		const uint32_t seed = 0xBA7C4E5;
		std::mt19937 rng(seed);
		RecordingRenderer gs;
		SendRegisters(gs, {{Addr::PRIM, PrimBits{.type = 6}.Value()}});
		for (int round = 0; round < 200; round++)
		{
			const uint32_t sprites = 1 + rng() % 40;
			std::vector<GSGuestVertex> vertices;
			for (uint32_t i = 0; i < 2 * sprites; i++)
				vertices.push_back(VertexAt(rng() % px(64), rng() % px(64)));
			PlaceDraw(gs, vertices, Sequence(vertices.size()));
			const Batches b = Scan(gs);
			// The loops below index vertices by these counts, so a wrong total has to stop the
			// test here, before they read past the end.
			ASSERT_EQ(std::accumulate(b.counts.begin(), b.counts.end(), uint64_t{0}), sprites) << "seed " << seed << " round " << round;
			ASSERT_EQ(b.result, b.counts.size() > 1 ? GSPrimOverlap::Yes : GSPrimOverlap::No);
			uint32_t first = 0;
			for (uint64_t count : b.counts)
			{
				for (uint32_t i = first; i < first + count; i++)
				{
					for (uint32_t j = i + 1; j < first + count; j++)
					{
						// Gives a sprite's extent on one axis: 0 is x, in the low half of XY, and
						// 1 is y, in the high half. Random corners come in any order, hence min
						// and max.
						auto range = [&](uint32_t s, int axis) {
							const uint32_t a = axis ? vertices[2 * s].XY >> 16 : vertices[2 * s].XY & 0xFFFF;
							const uint32_t c = axis ? vertices[2 * s + 1].XY >> 16 : vertices[2 * s + 1].XY & 0xFFFF;
							return std::make_pair(std::min(a, c), std::max(a, c));
						};
						// Two sprites share a pixel only if their extents overlap on both axes;
						// the strict comparison lets edges touch. The check works one way: it
						// catches a batch that holds too much, not a draw split into more batches
						// than it needs.
						bool shared = true;
						for (int axis = 0; axis < 2; axis++)
						{
							const auto [a0, a1] = range(i, axis);
							const auto [b0, b1] = range(j, axis);
							shared = shared && std::max(a0, b0) < std::min(a1, b1);
						}
						ASSERT_FALSE(shared) << "seed " << seed << " round " << round << " sprites " << i << " and " << j;
					}
				}
				first += static_cast<uint32_t>(count);
			}
		}
	}

	// A zigzag ribbon of vertices, top and bottom alternating, slanted so no two triangles form an
	// axis-aligned quad.
	std::vector<std::pair<uint32_t, uint32_t>> Ribbon(uint32_t triangles)
	{
		// A strip needs two more vertices than it has triangles. The top ones lie at x = 100, 116,
		// 132 and so on, each bottom one 4 pixels right of the top one before it. The second
		// branch sees odd i alone, so i - 1 does not wrap.
		std::vector<std::pair<uint32_t, uint32_t>> points;
		for (uint32_t i = 0; i < triangles + 2; i++)
			points.push_back(i % 2 == 0 ? std::make_pair(px(100 + 8 * i), px(100)) : std::make_pair(px(104 + 8 * (i - 1)), px(116)));
		return points;
	}

	TEST(GSDrawBatching, StripsAndFansAreOneUnitUnlessDebugBlending)
	{
		// A fan of six triangles turning around (200, 200).
		std::vector<std::pair<uint32_t, uint32_t>> fan = {{px(200), px(200)}, {px(230), px(200)}, {px(220), px(220)},
			{px(200), px(230)}, {px(180), px(220)}, {px(170), px(200)}, {px(180), px(180)}, {px(200), px(170)}};
		struct Case
		{
			std::string name;
			uint32_t type;
			std::vector<std::pair<uint32_t, uint32_t>> points;
			bool debugBlend;
			uint64_t triangles;
		};
		const Case cases[] = {
			{"a ribbon strip", 4, Ribbon(10), false, 10},
			{"a ribbon strip, debug blending", 4, Ribbon(10), true, 10},
			{"a fan", 5, fan, false, 6},
			{"a fan, debug blending", 5, fan, true, 6},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			GSStateOptions o;
			// Debug blending turns the grouping off, so the triangles of one strip or fan are
			// compared with each other.
			o.UseDebugBlend = c.debugBlend;
			RecordingRenderer gs(o);
			const std::vector<Batches> seen = DrawThroughGif(gs, {.type = c.type}, c.points);
			ASSERT_EQ(seen.size(), 1u);
			const std::vector<uint64_t>& counts = seen[0].counts;
			// Holds with and without grouping, because a strip taken as one unit still adds all
			// its triangles to the count.
			EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), uint64_t{0}), c.triangles);
			if (!c.debugBlend)
				EXPECT_EQ(counts, std::vector<uint64_t>{c.triangles});
			else
				EXPECT_GT(counts.size(), 1u);
			EXPECT_EQ(seen[0].result, counts.size() > 1 ? GSPrimOverlap::Yes : GSPrimOverlap::No);
		}

		// Neighbouring triangles of the ribbon overlap in both boxes, so one by one each is a batch.
		GSStateOptions o;
		o.UseDebugBlend = true;
		RecordingRenderer gs(o);
		EXPECT_EQ(DrawThroughGif(gs, {.type = 4}, Ribbon(10))[0].counts, std::vector<uint64_t>(10, 1));
	}

	TEST(GSDrawBatching, QuadsLinedUpAreOneBatchAndTheirAnswerSkipsTheScan)
	{
		const QuadList quads = QuadList().Quad(0, 0, 16, 16).Quad(16, 0, 32, 16).Quad(32, 0, 48, 16);
		for (const bool asked : {false, true})
		{
			SCOPED_TRACE(asked ? "quad answer known" : "scanned");
			RecordingRenderer gs;
			SendRegisters(gs, {{Addr::PRIM, PrimBits{.type = 3}.Value()}});
			PlaceDraw(gs, quads.vertices, quads.indices);
			if (asked)
			{
				// Asking makes the renderer remember that the draw is made of quads. The scan then
				// takes a shortcut, which must give the same batches, box and limit as the full
				// way.
				ASSERT_TRUE(gs.TrianglesFormQuads());
			}
			const Batches b = Scan(gs, 2.0f);
			EXPECT_EQ(b.result, GSPrimOverlap::No);
			EXPECT_EQ(b.counts, std::vector<uint64_t>{6});
			// 48 by 16 pixels at scale 2 is 96 by 32, grown by one on every side.
			EXPECT_EQ(b.boxes, (std::vector<GSRect>{{-1, -1, 97, 33}}));
			uint32_t limit = 7;
			gs.DrawListCounts().clear();
			EXPECT_EQ(gs.CheckPrimitiveOverlap(false, false, 1.0f, &limit), GSPrimOverlap::No);
			EXPECT_EQ(limit, 1u);
		}

		// The known answer is trusted as it stands: quads the trace places over each other still
		// come out as one batch.
		RecordingRenderer gs;
		SendRegisters(gs, {{Addr::PRIM, PrimBits{.type = 3}.Value()}});
		PlaceDraw(gs, quads.vertices, quads.indices);
		ASSERT_TRUE(gs.TrianglesFormQuads());
		GSVertexBuffer& vb = gs.CurrentVertexBuffer();
		// Keeps y and, of x, just the bit worth 16 pixels. Columns 0, 16, 32 and 48 become 0, 16,
		// 0 and 16, so all three quads land on the same square, where a full scan would have to
		// split them.
		for (uint32_t i = 0; i < vb.tail; i++)
			vb.vertices[i].XY &= 0xFFFF0000 | px(16);
		EXPECT_EQ(Scan(gs).counts, std::vector<uint64_t>{6});
	}

	TEST(GSDrawBatching, QuickClassification)
	{
		const QuadList oneQuad = QuadList().Quad(0, 0, 16, 16);
		const QuadList twoQuads = QuadList().Quad(0, 0, 16, 16).Quad(16, 0, 32, 16);
		QuadList notQuad = QuadList().Quad(0, 0, 16, 16);
		notQuad.vertices[3] = VertexAt(px(4), px(4));
		const std::vector<GSGuestVertex> spritesApart = {VertexAt(0, 0), VertexAt(px(8), px(8)), VertexAt(px(8), 0), VertexAt(px(16), px(8))};
		const std::vector<GSGuestVertex> spritesOver = {VertexAt(0, 0), VertexAt(px(8), px(8)), VertexAt(0, 0), VertexAt(px(8), px(8))};
		struct Case
		{
			std::string name;
			uint32_t type;
			std::vector<GSGuestVertex> vertices;
			std::vector<uint16_t> indices;
			bool coverageAlpha;
			GSPrimOverlap result;
			std::vector<uint64_t> counts;
		};
		// Undecided means the quick look has no answer and saved nothing, so a caller still needs
		// the full scan. Among triangles, a lone one or a single quad gets No; two quads are left
		// to the scan, and so is one quad under coverage alpha. Two sprites are settled here, with
		// their counts saved.
		const Case cases[] = {
			{"three vertices", 3, {VertexAt(0, 0), VertexAt(px(8), 0), VertexAt(0, px(8))}, {0, 1, 2}, false, GSPrimOverlap::No, {}},
			{"one sprite", 6, {VertexAt(0, 0), VertexAt(px(8), px(8))}, {0, 1}, false, GSPrimOverlap::No, {}},
			{"a quad", 3, oneQuad.vertices, oneQuad.indices, false, GSPrimOverlap::No, {}},
			{"a pair that is no quad", 3, notQuad.vertices, notQuad.indices, false, GSPrimOverlap::Undecided, {}},
			{"two quads", 3, twoQuads.vertices, twoQuads.indices, false, GSPrimOverlap::Undecided, {}},
			{"a quad with coverage alpha", 3, oneQuad.vertices, oneQuad.indices, true, GSPrimOverlap::Undecided, {}},
			{"sprites apart", 6, spritesApart, Sequence(4), false, GSPrimOverlap::No, {2}},
			{"sprites over each other", 6, spritesOver, Sequence(4), false, GSPrimOverlap::Yes, {1, 1}},
			{"points", 0, spritesApart, Sequence(4), false, GSPrimOverlap::Undecided, {}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			RecordingRenderer gs;
			gs.SetCoverageAlphaSupported(c.coverageAlpha);
			SendRegisters(gs, {{Addr::PRIM, PrimBits{.type = c.type}.Value()}});
			PlaceDraw(gs, c.vertices, c.indices);
			gs.DrawListCounts().clear();
			EXPECT_EQ(gs.ClassifyTriangleOverlap(true), c.result);
			EXPECT_EQ(gs.DrawListCounts(), c.counts);
			EXPECT_TRUE(gs.DrawListBoxes().empty());
		}
	}

	// A grid strip along one row of cells: columns 0 to n, top and bottom vertex of each column in
	// turn, left to right or right to left.
	void AddRow(std::vector<GSGuestVertex>& vertices, std::vector<uint16_t>& indices, uint32_t row, uint32_t n, bool leftwards,
		uint32_t x0 = 0)
	{
		// Taken before the pushes, so the row's indices refer to its own vertices. Neighbouring
		// rows repeat the positions between them but share no vertex.
		const uint16_t base = static_cast<uint16_t>(vertices.size());
		for (uint32_t i = 0; i <= n; i++)
		{
			const uint32_t x = x0 + (leftwards ? n - i : i);
			vertices.push_back(VertexAt(px(16 * x), px(16 * row)));
			vertices.push_back(VertexAt(px(16 * x), px(16 * (row + 1))));
		}
		// Triangle k uses vertices k, k + 1 and k + 2 of the row. Four cells make 10 vertices, 8
		// triangles and 24 indices.
		for (uint32_t k = 0; k < 2 * n; k++)
		{
			for (uint32_t j = 0; j < 3; j++)
				indices.push_back(static_cast<uint16_t>(base + k + j));
		}
	}

	TEST(GSDrawBatching, RunFinders)
	{
		struct Case
		{
			std::string name;
			std::vector<GSGuestVertex> vertices;
			std::vector<uint16_t> indices;
			// A position in indices, not a vertex number.
			uint32_t start;
			int run; // indices of the strip run, -1 none
			int fan;
			int chain;
		};
		// A run is a single strip; a chain goes on through strips on the following rows, in either
		// direction, so three rows give 3 * 24 = 72. A row that starts two columns further on does
		// not join, and the chain ends after the first 24 indices.
		std::vector<Case> cases;
		{
			Case c{"one row", {}, {}, 0, 24, -1, 24};
			AddRow(c.vertices, c.indices, 0, 4, false);
			cases.push_back(c);
		}
		{
			Case c{"two rows the same way", {}, {}, 0, 24, -1, 48};
			AddRow(c.vertices, c.indices, 0, 4, false);
			AddRow(c.vertices, c.indices, 1, 4, false);
			cases.push_back(c);
		}
		{
			Case c{"three rows back and forth", {}, {}, 0, 24, -1, 72};
			AddRow(c.vertices, c.indices, 0, 4, false);
			AddRow(c.vertices, c.indices, 1, 4, true);
			AddRow(c.vertices, c.indices, 2, 4, false);
			cases.push_back(c);
		}
		{
			Case c{"a row and a row elsewhere", {}, {}, 0, 24, -1, 24};
			AddRow(c.vertices, c.indices, 0, 4, false);
			AddRow(c.vertices, c.indices, 1, 4, false, 2);
			cases.push_back(c);
		}
		{
			Case c{"the second of two rows", {}, {}, 24, 24, -1, 24};
			AddRow(c.vertices, c.indices, 0, 4, false);
			AddRow(c.vertices, c.indices, 1, 4, false);
			cases.push_back(c);
		}
		{
			// The fourth vertex lands on the same side of the shared edge as the first: the run
			// stops after one triangle, which is no run.
			Case c{"a strip folding back", {VertexAt(0, 0), VertexAt(0, px(16)), VertexAt(px(16), 0), VertexAt(px(4), px(4))},
				{0, 1, 2, 1, 2, 3}, 0, -1, -1, -1};
			cases.push_back(c);
		}
		{
			// Across most of the coordinate range the side test's products pass 2^31.
			Case c{"a strip spanning the coordinate range", {VertexAt(0, 0), VertexAt(0, px(500)), VertexAt(px(3000), 0), VertexAt(0, px(4000))},
				{0, 1, 2, 1, 2, 3}, 0, 6, -1, 6};
			// The shared edge spans 3,000 pixels in x and the fourth vertex lies 3,500 below its
			// start: 48,000 * 56,000 = 2,688,000,000 in 1/16-pixel units. A 32-bit signed product
			// would change sign there and end the run early.
			cases.push_back(c);
		}
		{
			Case c{"a fan", {VertexAt(px(20), px(20)), VertexAt(px(40), px(20)), VertexAt(px(40), px(40)), VertexAt(px(20), px(40)),
								VertexAt(px(0), px(40))},
				{0, 1, 2, 0, 2, 3, 0, 3, 4}, 0, -1, 9, -1};
			cases.push_back(c);
		}
		{
			Case c{"a fan folding back", {VertexAt(px(20), px(20)), VertexAt(px(40), px(20)), VertexAt(px(40), px(40)), VertexAt(px(39), px(21))},
				{0, 1, 2, 0, 2, 3}, 0, -1, -1, -1};
			// Both (40, 20) and (39, 21) lie on the same side of the spoke from (20, 20) to (40,
			// 40), so the fan stops after one triangle.
			cases.push_back(c);
		}
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			RecordingRenderer gs;
			SendRegisters(gs, {{Addr::PRIM, PrimBits{.type = 3}.Value()}});
			PlaceDraw(gs, c.vertices, c.indices);
			// The three finders share count and boxes, so count is read only after a finder
			// returned true.
			uint32_t count = 0;
			GSPrimitiveBoxes boxes{};
			const bool run = gs.FindStripRun(c.start, count, boxes);
			EXPECT_EQ(run ? static_cast<int>(count) : -1, c.run);
			const bool fan = gs.FindFanRun(c.start, count, boxes);
			EXPECT_EQ(fan ? static_cast<int>(count) : -1, c.fan);
			const bool chain = gs.FindStripChain(c.start, count, boxes);
			EXPECT_EQ(chain ? static_cast<int>(count) : -1, c.chain);
		}
	}

	TEST(GSDrawBatching, AChainsBoxesSpanItsRuns)
	{
		RecordingRenderer gs;
		SendRegisters(gs, {{Addr::PRIM, PrimBits{.type = 3}.Value()}});
		std::vector<GSGuestVertex> vertices;
		std::vector<uint16_t> indices;
		AddRow(vertices, indices, 0, 4, false);
		AddRow(vertices, indices, 1, 4, true);
		PlaceDraw(gs, vertices, indices);
		uint32_t count = 0;
		GSPrimitiveBoxes boxes{};
		ASSERT_TRUE(gs.FindStripChain(0, count, boxes));
		// Four cells of 16 pixels across and two rows of 16 down, in the boxes' 1/16-pixel units.
		const int32_t w = px(64);
		const int32_t h = px(32);
		EXPECT_EQ(std::vector<int32_t>(boxes.axis, boxes.axis + 4), (std::vector<int32_t>{0, 0, w, h}));
		// The order is lowest x + y, lowest x - y, highest x + y, highest x - y. The bottom left
		// corner (0, h) gives -h, the bottom right w + h, and the top right (w, 0) gives w.
		EXPECT_EQ(std::vector<int32_t>(boxes.diagonal, boxes.diagonal + 4), (std::vector<int32_t>{0, -h, w + h, w}));
		// The mesh is one unit: one batch.
		EXPECT_EQ(Scan(gs).counts, std::vector<uint64_t>{16});
	}
} // namespace
