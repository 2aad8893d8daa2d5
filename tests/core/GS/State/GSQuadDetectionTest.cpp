// Quad detection: whether a triangle list is made of axis-aligned quads, touching or 8 pixels
// apart, and the once-per-draw answer.

#include "../GSDrawTestUtil.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace kvex::test;
using Addr = GIFRegAddress;

namespace
{
	// Gives every point a vertex of its own, so triangles that touch share positions but no
	// indices, and a shared edge can be found only by comparing coordinates.
	struct TriangleList
	{
		std::vector<GSGuestVertex> vertices;
		std::vector<uint16_t> indices;

		// A triangle of three points in pixels.
		TriangleList& Triangle(std::initializer_list<std::pair<uint32_t, uint32_t>> points)
		{
			for (const auto& [x, y] : points)
			{
				// Pushed before the vertex, while size() is still the index that vertex will get.
				indices.push_back(static_cast<uint16_t>(vertices.size()));
				vertices.push_back(VertexAt(x * 16, y * 16));
			}
			return *this;
		}
	};

	struct Answers
	{
		bool adjacent;
		bool stepped;
	};

	Answers Ask(const std::vector<GSGuestVertex>& vertices, const std::vector<uint16_t>& indices)
	{
		// Each list gets a new renderer, because answers are kept for the draw they were given
		// for. False asks for touching quads, true for quads 8 pixels apart.
		RecordingRenderer gs;
		SendRegisters(gs, {{Addr::PRIM, GifReg::Prim(3)}});
		gs.QueueDraw(vertices, indices);
		return {gs.IsQuadList(false), gs.IsQuadList(true)};
	}

	TEST(GSQuadDetection, AnswersTheWorkedExamples)
	{
		struct Case
		{
			std::string name;
			std::vector<GSGuestVertex> vertices;
			std::vector<uint16_t> indices;
			Answers expected;
		};
		auto quads = [](std::initializer_list<std::array<uint32_t, 4>> boxes) {
			QuadList q;
			for (const auto& b : boxes)
				q.Quad(b[0], b[1], b[2], b[3]);
			return q;
		};
		const TriangleList pair = TriangleList().Triangle({{0, 0}, {16, 0}, {0, 16}}).Triangle({{16, 0}, {16, 16}, {0, 16}});
		// (4, 4) lies on the same side of the edge (16, 0)-(0, 16) as (0, 0): x + y is 8 and 0,
		// both below 16. The triangles overlap instead of making a rectangle.
		const TriangleList sameSide = TriangleList().Triangle({{0, 0}, {16, 0}, {0, 16}}).Triangle({{16, 0}, {0, 16}, {4, 4}});
		const TriangleList noSharedEdge = TriangleList().Triangle({{0, 0}, {16, 0}, {0, 16}}).Triangle({{20, 0}, {36, 0}, {20, 16}});
		const TriangleList three = TriangleList().Triangle({{0, 0}, {16, 0}, {0, 16}});
		const QuadList touching = quads({{0, 0, 8, 16}, {8, 0, 16, 16}, {16, 0, 24, 16}, {24, 0, 32, 16}});
		const QuadList gaps = quads({{0, 0, 8, 16}, {16, 0, 24, 16}, {32, 0, 40, 16}, {48, 0, 56, 16}});
		const QuadList identical = quads({{0, 0, 16, 16}, {0, 0, 16, 16}});
		const QuadList stacked = quads({{0, 0, 16, 8}, {0, 8, 16, 16}, {0, 16, 16, 24}});
		const QuadList stackedUpwards = quads({{0, 16, 16, 24}, {0, 8, 16, 16}});
		const QuadList leftwards = quads({{16, 0, 24, 16}, {8, 0, 16, 16}});
		const QuadList offRow = quads({{0, 0, 8, 16}, {8, 4, 16, 20}});
		QuadList slanted = quads({{0, 0, 8, 8}, {8, 0, 16, 8}});
		// Moves the bottom-left corner of the second quad from (8, 8) to (9, 8), so the angle at
		// (8, 0) is no longer a right one.
		slanted.vertices[6] = VertexAt(9 * 16, 8 * 16);

		// An empty draw and a single pair pass both questions, as there is no step between quads
		// to judge. After that the step decides: 8-pixel quads at 0, 8, 16 are adjacent, at 0, 16,
		// 32 stepped. Identical quads, or one 4 pixels off the row, are neither. Two triangles
		// make a quad, so 3 and 9 indices fail.
		std::vector<Case> cases = {
			{"an empty draw", {}, {}, {true, true}},
			{"three indices", three.vertices, three.indices, {false, false}},
			{"nine indices", pair.vertices, {0, 1, 2, 3, 4, 5, 0, 1, 2}, {false, false}},
			{"one pair sharing the diagonal", pair.vertices, pair.indices, {true, true}},
			{"one pair on the same side of the shared edge", sameSide.vertices, sameSide.indices, {false, false}},
			{"one pair without a shared edge", noSharedEdge.vertices, noSharedEdge.indices, {false, false}},
			{"four touching 8-pixel quads", touching.vertices, touching.indices, {true, false}},
			{"four 8-pixel quads 8 pixels apart", gaps.vertices, gaps.indices, {false, true}},
			{"two identical quads", identical.vertices, identical.indices, {false, false}},
			{"quads stacked downwards", stacked.vertices, stacked.indices, {true, false}},
			{"quads stacked upwards", stackedUpwards.vertices, stackedUpwards.indices, {true, false}},
			{"quads laid leftwards", leftwards.vertices, leftwards.indices, {true, false}},
			{"a quad off the row", offRow.vertices, offRow.indices, {false, false}},
			{"a triangle without a right angle", slanted.vertices, slanted.indices, {false, false}},
		};
		for (const Case& c : cases)
		{
			const Answers a = Ask(c.vertices, c.indices);
			EXPECT_EQ(a.adjacent, c.expected.adjacent) << c.name;
			EXPECT_EQ(a.stepped, c.expected.stepped) << c.name;
		}
	}

	TEST(GSQuadDetection, AnswersOncePerDrawAndForgetsAtTheHandOff)
	{
		RecordingRenderer gs;
		SendRegisters(gs, {{Addr::PRIM, GifReg::Prim(3)}});
		QuadList touching;
		touching.Quad(0, 0, 8, 16).Quad(8, 0, 16, 16);
		gs.QueueDraw(touching.vertices, touching.indices);
		// Both questions are asked before the vertices change, so both answers are already held
		// for this draw.
		ASSERT_TRUE(gs.IsAdjacentQuadList());
		ASSERT_FALSE(gs.IsSteppedQuadList());

		// Within the draw the answers stand, whatever the vertices do.
		GSVertexBuffer& vb = gs.CurrentVertexBuffer();
		// This vertex leaves its quad, and the loop then shifts the whole second quad by 8 pixels,
		// so a new look at the vertices would no longer find adjacent quads.
		vb.vertices[5] = VertexAt(100 * 16, 3 * 16);
		for (int i = 0; i < 4; i++)
			vb.vertices[4 + i].XY += 8 * 16;
		EXPECT_TRUE(gs.IsAdjacentQuadList());
		EXPECT_FALSE(gs.IsSteppedQuadList());

		// The next draw gets answers of its own.
		gs.FlushWithReason(GSFlushTransfer);
		QuadList gaps;
		gaps.Quad(0, 0, 8, 16).Quad(16, 0, 24, 16);
		gs.QueueDraw(gaps.vertices, gaps.indices);
		// This layout wants the opposite of both earlier answers, so one left over from the first
		// draw would show.
		EXPECT_FALSE(gs.IsAdjacentQuadList());
		EXPECT_TRUE(gs.IsSteppedQuadList());
	}

	TEST(GSQuadDetection, AnswersBelongToTheSlotTheyWereAskedFor)
	{
		GSStateOptions o;
		// Draw buffering is on because the test keeps two draws at once, in slots 0 and 1.
		o.UserHacks_DrawBuffering = true;
		RecordingRenderer gs(o);
		SendRegisters(gs, {{Addr::PRIM, GifReg::Prim(3)}});
		QuadList quad;
		quad.Quad(0, 0, 8, 8);
		gs.QueueDrawInSlot(0, quad.vertices, quad.indices);
		ASSERT_TRUE(gs.IsAdjacentQuadList());

		const TriangleList sameSide = TriangleList().Triangle({{0, 0}, {16, 0}, {0, 16}}).Triangle({{16, 0}, {0, 16}, {4, 4}});
		gs.QueueDrawInSlot(1, sameSide.vertices, sameSide.indices);
		EXPECT_FALSE(gs.IsAdjacentQuadList());
		// Back in slot 0 the answer must still be yes although slot 1 has just said no; a single
		// answer shared by the slots would give the wrong one.
		gs.MakeSlotCurrent(0);
		EXPECT_TRUE(gs.IsAdjacentQuadList());
	}
} // namespace
