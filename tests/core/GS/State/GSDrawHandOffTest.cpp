// The draw hand-off: what it keeps of an open primitive, the texture-coordinate rounding, the
// depth-never skip and the counters.

#include "../GSDrawTestUtil.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <vector>

using namespace kvex::test;
using Addr = GIFRegAddress;

namespace
{
	TEST(GSDrawHandOff, KeepsThePrimitiveTheLivePrimStillBuilds)
	{
		// queuedPrim is the type of the draw being flushed, livePrim the type in PRIM at the
		// flush, which decides what is kept. tail, head and next are the buffer positions before
		// the flush.
		struct Case
		{
			const char* name;
			uint32_t queuedPrim;
			uint32_t livePrim;
			uint32_t tail;
			uint32_t head;
			uint32_t next;
			std::vector<uint32_t> kept; // Z values, which are the old vertex positions
			uint32_t newNext;
		};
		// Where vertices are kept, next becomes its distance from head: the triangle strip has 5 -
		// 2 = 3, and a next behind head gives 0. POINT and the reserved type reset it to 0. Strips
		// keep up to two vertices; a fan needs its first, which later triangles share, and its
		// last.
		for (const Case& c : {
				 Case{"point keeps nothing", 0, 0, 3, 2, 3, {}, 0},
				 Case{"line keeps its last vertex", 1, 1, 5, 4, 5, {4}, 1},
				 Case{"line strip keeps its last vertex", 2, 2, 5, 3, 5, {4}, 2},
				 Case{"triangle keeps its open vertex", 3, 3, 4, 3, 4, {3}, 1},
				 Case{"triangle strip of 5 keeps 3 and 4", 4, 4, 5, 2, 5, {3, 4}, 3},
				 Case{"fan keeps its first and its last", 5, 5, 5, 0, 5, {0, 4}, 5},
				 Case{"fan with only its first", 5, 5, 1, 0, 1, {0}, 1},
				 Case{"sprite keeps its last vertex", 6, 6, 3, 2, 3, {2}, 1},
				 Case{"the reserved type keeps nothing", 7, 7, 3, 1, 3, {}, 0},
				 Case{"nothing open, nothing kept", 3, 3, 3, 3, 3, {}, 0},
				 Case{"next behind head counts as 0", 1, 1, 5, 4, 2, {4}, 0},
				 Case{"a live POINT over a queued TRIANGLE keeps nothing", 3, 0, 4, 3, 4, {}, 0},
				 Case{"a live TRISTRIP over queued POINTs keeps two", 0, 4, 5, 2, 5, {3, 4}, 3},
			 })
		{
			SCOPED_TRACE(c.name);
			RecordingRenderer gs;
			SendRegisters(gs, {{Addr::XYOFFSET_1, 0x100 | (0x200ull << 32)}, {Addr::PRIM, GifReg::Prim(c.queuedPrim)}});
			std::vector<GSGuestVertex> v;
			// Z holds the original index, so after the flush it tells which vertex was moved to
			// which place.
			for (uint32_t i = 0; i < c.tail; i++)
				v.push_back(VertexAt(0x300 + i * 16, 0x500 + i * 16, i));
			// Three indices are enough to make a draw. They need not reach the tail, because what
			// is kept follows from the buffer positions and not from the indices.
			const uint16_t idx[3] = {0, 0, 0};
			gs.QueueDraw(v, idx, kSmallRect);
			SendRegisters(gs, {{Addr::PRIM, GifReg::Prim(c.livePrim)}});
			// A reference, so the checks after the flush look at the same buffer the hand-off has
			// rearranged. The positions are set last, after queuing and the PRIM write, so that
			// the flush sees exactly the values of the case.
			GSVertexBuffer& vb = gs.CurrentVertexBuffer();
			vb.tail = c.tail;
			vb.head = c.head;
			vb.next = c.next;
			// A recognisable value: types other than the fan must leave it at 3, while the fan
			// replaces it with the number of vertices it keeps.
			vb.xyTail = 3;

			gs.FlushWithReason(GSFlushTransfer);

			ASSERT_EQ(gs.draws().size(), 1u);
			// The draw still gets the full vertex list, including the vertices kept for the next
			// one.
			EXPECT_EQ(gs.draws()[0].vertices.size(), c.tail);
			EXPECT_EQ(vb.tail, c.kept.size());
			EXPECT_EQ(vb.head, 0u);
			EXPECT_EQ(vb.next, c.newNext);
			EXPECT_EQ(gs.CurrentIndexBuffer().count, 0u);
			for (uint32_t i = 0; i < c.kept.size(); i++)
				EXPECT_EQ(vb.vertices[i].Z, c.kept[i]) << i;
			if (c.livePrim != 5)
			{
				EXPECT_EQ(vb.xyTail, 3u);
				continue;
			}
			// The fan's ring restarts with its kept vertices, less the offsets of the draw's context.
			EXPECT_EQ(vb.xyTail, c.kept.size());
			for (uint32_t i = 0; i < c.kept.size(); i++)
			{
				// For kept vertex 4, x is 0x300 + 0x40 - 0x100 = 0x240 and y is 0x500 + 0x40 -
				// 0x200 = 0x340. The two offsets differ, so swapped axes would show. A ring entry
				// holds the pair twice.
				const int32_t x = static_cast<int32_t>(0x300 + c.kept[i] * 16) - 0x100;
				const int32_t y = static_cast<int32_t>(0x500 + c.kept[i] * 16) - 0x200;
				EXPECT_EQ(std::vector<int32_t>(vb.xyRing[i], vb.xyRing[i] + 4), (std::vector<int32_t>{x, y, x, y})) << i;
			}
		}
	}

	// Builds a float from its bits, so that the tests can set exact exponents and low mantissa
	// bits that a decimal literal would hide.
	float Float(uint32_t bits)
	{
		return std::bit_cast<float>(bits);
	}

	TEST(GSDrawHandOff, SpritesTakeTheSecondQAndCoordinatesLoseTheBitsQLeavesThem)
	{
		RecordingRenderer gs;
		// TW = TH = 3.
		SendRegisters(gs, {{Addr::TEX0_1, (3ull << 26) | (3ull << 30)}, {Addr::PRIM, GifReg::Prim(6, 0, true)}});
		// S's exponent is 3 below Q's: its low 9 + 3 bits go. Q's low 8 bits go on the second
		// vertex, and the first takes the rounded second Q without further rounding.
		const uint32_t s = (125u << 23) | 0x7FFFFF;
		GSGuestVertex v[2] = {VertexAt(0, 0, 1), VertexAt(16, 16, 2)};
		v[0].S = v[1].S = Float(s);
		// 0.5 has an empty mantissa, so clearing low bits must not change it. T checks that the
		// rounding does no more than clear bits.
		v[0].T = v[1].T = 0.5f;
		// The two Q values differ on purpose. The first, 1.0, must be replaced by the second,
		// 0x400000FF, which loses its low 8 bits and becomes exactly 2.0.
		v[0].Q = 1.0f;
		v[1].Q = Float(0x400000FF);
		const uint16_t idx[2] = {0, 1};
		gs.QueueDraw(v, idx, kSmallRect);

		gs.FlushWithReason(GSFlushTransfer);

		ASSERT_EQ(gs.draws().size(), 1u);
		const std::vector<GSGuestVertex>& out = gs.draws()[0].vertices;
		for (int i = 0; i < 2; i++)
		{
			EXPECT_EQ(GifReg::FloatBits(out[i].Q), 0x40000000u) << i;
			// Q has exponent 128 and S has 125, so 9 + 3 = 12 mantissa bits are cleared and
			// 0x7FFFFF becomes 0x7FF000.
			EXPECT_EQ(GifReg::FloatBits(out[i].S), (125u << 23) | 0x7FF000) << i;
			EXPECT_EQ(GifReg::FloatBits(out[i].T), GifReg::FloatBits(0.5f)) << i;
		}
		// The trace's smallest texel U follows the rounded coordinates.
		EXPECT_EQ(gs.VertexTrace().minTexture[0], 8.0f * Float((125u << 23) | 0x7FF000) / 2.0f);
	}

	TEST(GSDrawHandOff, RoundsCoordinatesOnlyForSpritesAndDrawsOfOneDepth)
	{
		struct Case
		{
			const char* name;
			uint32_t prim;
			bool tme;
			bool fst;
			bool oneDepth;
			bool rounded;
		};
		// Sprites are rounded whatever their depths, triangles only when the whole draw has one
		// depth. UV coordinates and untextured draws are left alone even at one depth.
		for (const Case& c : {
				 Case{"sprites of several depths", 6, true, false, false, true},
				 Case{"triangles of one depth", 3, true, false, true, true},
				 Case{"triangles of several depths", 3, true, false, false, false},
				 Case{"UV coordinates", 3, true, true, true, false},
				 Case{"no texture", 3, false, false, true, false},
			 })
		{
			SCOPED_TRACE(c.name);
			RecordingRenderer gs;
			uint64_t prim = GifReg::Prim(c.prim, 0, c.tme);
			// Bit 8 of PRIM is FST, which selects UV in place of STQ.
			if (c.fst)
				prim |= 1u << 8;
			SendRegisters(gs, {{Addr::PRIM, prim}});
			// The exponent is 120 against 127 for Q, so 9 + 7 = 16 bits go and 0x7FFFFF becomes
			// 0x7F0000.
			const uint32_t s = (120u << 23) | 0x7FFFFF;
			std::vector<GSGuestVertex> v;
			for (uint32_t i = 0; i < 4; i++)
			{
				v.push_back(VertexAt(i * 16, i * 16, c.oneDepth ? 5 : i));
				v.back().S = v.back().T = Float(s);
				v.back().Q = Float(0x3F8000FF);
			}
			const uint16_t idx[3] = {0, 1, 2};
			// A sprite takes two indices and a triangle three, so each case is exactly one
			// primitive. The fourth vertex is queued but not indexed.
			gs.QueueDraw(v, std::span(idx, c.prim == 6 ? 2 : 3), kSmallRect);

			gs.FlushWithReason(GSFlushTransfer);

			ASSERT_EQ(gs.draws().size(), 1u);
			// Vertex 1 is used by both primitive types, and it is the sprite's second vertex,
			// whose own Q is the one that counts.
			const GSGuestVertex& out = gs.draws()[0].vertices[1];
			EXPECT_EQ(GifReg::FloatBits(out.S), c.rounded ? (120u << 23) | 0x7F0000 : s);
			EXPECT_EQ(GifReg::FloatBits(out.Q), c.rounded ? 0x3F800000u : 0x3F8000FFu);
		}
	}

	TEST(GSDrawHandOff, ADepthTestThatNeverPassesIsCountedAndDumpedButNotDrawn)
	{
		// Bit 16 enables the depth test and the two bits above it choose the method. 0x10000 is
		// enabled with method 0, NEVER; 0x50000 is enabled with method 2, GEQUAL; 0 has the test
		// off, so the method does not matter and the draw happens.
		for (const auto& [test, drawn] : {std::pair{0x10000ull, false}, std::pair{0x50000ull, true}, std::pair{0x0ull, true}})
		{
			SCOPED_TRACE(test);
			TempDir dir;
			GSStateOptions o;
			o.DumpGSData = true;
			o.SaveInfo = true;
			o.HWDumpDirectory = dir.path();
			RecordingRenderer gs(o);
			SendRegisters(gs, {{Addr::TEST_1, test}, {Addr::PRIM, GifReg::Prim(3)}});
			const GSGuestVertex v[3] = {VertexAt(0, 0), VertexAt(16, 0), VertexAt(0, 16)};
			const uint16_t idx[3] = {0, 1, 2};
			gs.QueueDraw(v, idx, kSmallRect);
			// Marked with the current counter, so it belongs to the draw about to be flushed. Its
			// file must appear even when the draw is skipped, since the transfer did happen.
			gs.Transfers().push_back({GIFRegBITBLTBUF{}, GSState::s_drawCounter, {0, 0, 8, 8}, GSTransferRecord::HostToLocal, false});

			gs.FlushWithReason(GSFlushTransfer);

			EXPECT_EQ(gs.draws().size(), drawn ? 1u : 0u);
			// The counters move for the skipped draw too. The exact values rely on a new renderer
			// starting them from zero.
			EXPECT_EQ(GSState::s_drawCounter, 1);
			EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::Draw], 1.0);
			EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::Prim], 1.0);
			EXPECT_EQ(gs.CurrentIndexBuffer().count, 0u);
			EXPECT_TRUE(std::filesystem::exists(dir.file("00001_transfers.txt")));
			EXPECT_EQ(std::filesystem::exists(dir.file("00001_context.txt")), drawn);
			EXPECT_EQ(std::filesystem::exists(dir.file("00001_vertex.txt")), drawn);
		}
	}

	TEST(GSDrawHandOff, CountsPrimitivesByTheIndicesEachTakes)
	{
		struct Case
		{
			uint32_t prim;
			uint32_t indices;
			double primitives;
		};
		// Strips and fans are counted like lists, because their indices are already written out
		// per primitive: nine fan indices are three triangles. An incomplete primitive is dropped,
		// as in 7 / 2 = 3, and the reserved type counts none.
		for (const Case& c : {Case{0, 5, 5}, Case{1, 6, 3}, Case{2, 7, 3}, Case{3, 7, 2}, Case{5, 9, 3}, Case{6, 4, 2}, Case{7, 8, 0}})
		{
			SCOPED_TRACE(c.prim);
			RecordingRenderer gs;
			SendRegisters(gs, {{Addr::PRIM, GifReg::Prim(c.prim)}});
			const GSGuestVertex v[1] = {VertexAt(0, 0)};
			// The indices all name the same vertex; the count depends on how many there are, not
			// on what they form.
			const std::vector<uint16_t> idx(c.indices, 0);
			gs.QueueDraw(v, idx, kSmallRect);
			gs.FlushWithReason(GSFlushTransfer);
			// The same draw again shows that the counters add up over draws and are not
			// overwritten.
			gs.QueueDraw(v, idx, kSmallRect);
			gs.FlushWithReason(GSFlushTransfer);
			EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::Prim], 2 * c.primitives);
			EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::Draw], 2.0);
		}
	}

	TEST(GSDrawHandOff, CountsDrawsIntoADisplayedFramebuffer)
	{
		struct Case
		{
			const char* name;
			bool circuit1;
			bool circuit2;
			uint64_t drawPage;
			uint32_t counted;
		};
		// A match needs both the right page and a circuit that is switched on: page 5 fails with
		// both circuits on, and page 0 fails when circuit 1 is off. Circuit 2 shows page 0x100.
		for (const Case& c : {Case{"circuit 1's framebuffer", true, false, 0, 1}, Case{"another page", true, true, 5, 0},
				 Case{"circuit 1 switched off", false, false, 0, 0}, Case{"circuit 2's framebuffer", false, true, 0x100, 1}})
		{
			SCOPED_TRACE(c.name);
			// Declared before the renderer, so the registers it is attached to outlive it.
			DisplayRegisters display;
			display.Show(1, c.circuit1, 0);
			display.Show(2, c.circuit2, 0x100);
			RecordingRenderer gs;
			display.AttachTo(gs);
			SendRegisters(gs, {{Addr::FRAME_1, FrameAt(c.drawPage)}, {Addr::PRIM, GifReg::Prim(3)}});
			const GSGuestVertex v[3] = {VertexAt(0, 0), VertexAt(16, 0), VertexAt(0, 16)};
			const uint16_t idx[3] = {0, 1, 2};
			gs.QueueDraw(v, idx, kSmallRect);
			gs.FlushWithReason(GSFlushTransfer);
			EXPECT_EQ(gs.DisplayedFrameDraws(), c.counted);
		}
	}

	TEST(GSDrawHandOff, ATexturedDrawEndsTheTextureFlush)
	{
		for (bool textured : {false, true})
		{
			RecordingRenderer gs;
			SendRegisters(gs, {{Addr::PRIM, GifReg::Prim(3, 0, textured)}, {Addr::TEXFLUSH, 0}});
			// The write itself sets the flag, although its value is 0. Without this check the
			// textured case could pass on a flag that was never set.
			ASSERT_TRUE(gs.TextureFlush());
			const GSGuestVertex v[3] = {VertexAt(0, 0), VertexAt(16, 0), VertexAt(0, 16)};
			const uint16_t idx[3] = {0, 1, 2};
			gs.QueueDraw(v, idx, kSmallRect);
			gs.FlushWithReason(GSFlushTransfer);
			EXPECT_EQ(gs.TextureFlush(), !textured);
		}
	}

	TEST(GSDrawHandOff, DrawsAndComposedFramesShareOneNumbering)
	{
		RecordingRenderer gs;
		SendRegisters(gs, {{Addr::PRIM, GifReg::Prim(3)}});
		const GSGuestVertex v[3] = {VertexAt(0, 0), VertexAt(16, 0), VertexAt(0, 16)};
		const uint16_t idx[3] = {0, 1, 2};
		gs.QueueDraw(v, idx, kSmallRect);
		gs.FlushWithReason(GSFlushTransfer);
		// Takes a number of its own between the two draws, so the total is 1 + 1 + 1 = 3. Code
		// that derives a draw count from this counter would count frames too.
		GSIncrementFrameCounter();
		gs.QueueDraw(v, idx, kSmallRect);
		gs.FlushWithReason(GSFlushTransfer);
		EXPECT_EQ(GSState::s_drawCounter, 3);
	}
} // namespace
