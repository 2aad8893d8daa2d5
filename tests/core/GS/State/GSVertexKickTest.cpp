// The vertex kick per primitive type: stored vertices, emitted indices, the counters of the slot,
// rejection and the draw rectangle, driven through GIF register writes.

#include "AssertionCapture.h"
#include "GSKickTestUtil.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

using namespace kvex::test;
using Reg = GIFPackedRegister;
using Addr = GIFRegAddress;

namespace
{
	using Indices = std::vector<uint16_t>;

	// Pixels to 12.4 fixed point.

	GSStateOptions Upscaled()
	{
		// NativeResolution() reports false at this multiplier, which puts the kick on its upscaled
		// rejection rules. The default options are the native counterpart in the tests that
		// compare both.
		GSStateOptions o;
		o.upscale_multiplier = 2.0f;
		return o;
	}

	// A renderer that supports coverage alpha, so that AA1 widens primitives.
	class CoverageRenderer : public RecordingRenderer
	{
	public:
		// AA1 by itself changes nothing in the kick: the widening needs both the PRIM bit and this
		// answer, as the three runs of the AA1 triangle test show.
		bool IsCoverageAlphaSupported() override { return true; }
	};

	// The position as the register delivered it, in 12.4 with the window offset still in it.
	// Comparing it tells which vertex occupies a slot after the kick has moved vertices down.
	uint32_t StoredXY(const RecordingRenderer& gs, uint32_t i)
	{
		return gs.CurrentVertexBuffer().vertices[i].XY;
	}

	// Same layout as the XY word of a stored vertex: X in the low half, Y in the high half. Both
	// arguments must fit 16 bits, since a larger X would run into Y.
	constexpr uint32_t XY(uint32_t x, uint32_t y) { return x | (y << 16); }

	// ---- Triangles -------------------------------------------------------------------------------

	TEST(GSKickTriangle, EachTripleIsOneTriangleAndTheDrawRectCoversThem)
	{
		RecordingRenderer gs;
		PrepareToDraw(gs, GifReg::Prim(GSPrimType::Triangle));
		KickPixel(gs, 10, 10);
		KickPixel(gs, 20, 10);
		EXPECT_TRUE(IndicesOf(gs).empty());
		// Read the three counters as the start of the open primitive, the number of stored
		// vertices, and the end of the vertices that drawn primitives use. Here two vertices wait
		// and nothing is drawn, hence 0, 2, 0.
		EXPECT_EQ(Counters(gs), (SlotCounters{0, 2, 0}));
		KickPixel(gs, 10, 20);
		EXPECT_EQ(IndicesOf(gs), (Indices{0, 1, 2}));
		EXPECT_EQ(Counters(gs), (SlotCounters{3, 3, 3}));
		// The far edges of a triangle are exclusive as they stand: corners at 10 and 20 give 10 to
		// 20. Lines and points add one pixel to reach their last one.
		EXPECT_EQ(gs.DrawRect(), (GSRect{10, 10, 20, 20}));
		KickPixel(gs, 100, 50);
		KickPixel(gs, 110, 50);
		KickPixel(gs, 100, 60);
		EXPECT_EQ(IndicesOf(gs), (Indices{0, 1, 2, 3, 4, 5}));
		EXPECT_EQ(Counters(gs), (SlotCounters{6, 6, 6}));
		EXPECT_EQ(gs.DrawRect(), (GSRect{10, 10, 110, 60}));
		// The first primitive started the draw under the live state.
		EXPECT_EQ(gs.PendingContext(), 0);
		// The draw's state is captured when its first primitive passes, so the queued environment
		// must already carry the triangle type although no flush has happened.
		EXPECT_EQ(gs.QueuedEnv().PRIM.PRIM, GSPrimType::Triangle);
	}

	TEST(GSKickTriangle, RejectionAndTheDrawRectAtNativeAndUpscaledResolution)
	{
		struct Case
		{
			const char* name;
			uint32_t v[3][2]; // 12.4 fixed point
			bool upscaled;
			bool drawn;
			GSRect rect;
		};
		// At native resolution the expected results fit edges rounded up to whole pixels: 1 and 5
		// both become pixel 1, which leaves no width, while 0 and 0x40 become 0 and 4. Upscaled,
		// the same small triangle covers part of a pixel and stays, with the rectangle 0 to 1.
		// Equal positions and zero height are rejected in both modes.
		const Case cases[] = {
			{"two equal positions", {{0, 0}, {0, 0}, {px(10), px(10)}}, false, false, {}},
			{"two equal positions upscaled", {{0, 0}, {0, 0}, {px(10), px(10)}}, true, false, {}},
			{"inside one pixel, no pixel boundary", {{1, 1}, {5, 1}, {1, 5}}, false, false, {}},
			{"inside one pixel upscaled", {{1, 1}, {5, 1}, {1, 5}}, true, true, {0, 0, 1, 1}},
			{"ends on a pixel boundary", {{0, 0}, {0x40, 0}, {0, 0x40}}, false, true, {0, 0, 4, 4}},
			{"ends on a pixel boundary upscaled", {{0, 0}, {0x40, 0}, {0, 0x40}}, true, true, {0, 0, 4, 4}},
			{"no height", {{0, px(3)}, {px(2), px(3)}, {px(4), px(3)}}, false, false, {}},
			{"no height upscaled", {{0, px(3)}, {px(2), px(3)}, {px(4), px(3)}}, true, false, {}},
			{"one pixel high upscaled", {{0, px(3)}, {px(2), px(3)}, {px(4), px(4)}}, true, true, {0, 3, 4, 4}},
		};
		for (const Case& c : cases)
		{
			RecordingRenderer gs(c.upscaled ? Upscaled() : GSStateOptions{});
			// The expected values hold for one mode only, so the test stops here if the options
			// did not select the intended one.
			ASSERT_EQ(gs.NativeResolution(), !c.upscaled);
			PrepareToDraw(gs, GifReg::Prim(GSPrimType::Triangle));
			for (const auto& v : c.v)
				Kick(gs, v[0], v[1]);
			EXPECT_EQ(IndicesOf(gs).size(), c.drawn ? 3u : 0u) << c.name;
			// A rejected triangle gives its vertices back; the next vertex starts a new one.
			EXPECT_EQ(Counters(gs), c.drawn ? (SlotCounters{3, 3, 3}) : (SlotCounters{0, 0, 0})) << c.name;
			if (c.drawn)
			{
				EXPECT_EQ(gs.DrawRect(), c.rect) << c.name;
			}
			// A rejected primitive must not open a draw: the pending context stays at -1 until a
			// primitive passes, and then names context 0.
			EXPECT_EQ(gs.PendingContext(), c.drawn ? 0 : -1) << c.name;
		}
	}

	// Rejection must also hand the vertices back. Twelve vertices go in, and the counters end at
	// zero because each closed triple is dropped before the next one starts.
	TEST(GSKickTriangle, AnEmptyScissorDiscardsEveryTriangle)
	{
		RecordingRenderer gs;
		PrepareToDraw(gs, GifReg::Prim(GSPrimType::Triangle));
		WriteRegister(gs, Addr::SCISSOR_1, ScissorValue(100, 50, 0, 447));
		// The left edge 100 lies beyond the right edge 50, so no pixel can pass. Checking the flag
		// first separates a wrong scissor decode from a wrong kick.
		ASSERT_TRUE(gs.ScissorEmpty());
		for (int i = 0; i < 4; i++)
		{
			KickPixel(gs, 10, 10);
			KickPixel(gs, 20, 10);
			KickPixel(gs, 10, 20);
		}
		EXPECT_TRUE(IndicesOf(gs).empty());
		EXPECT_EQ(Counters(gs), (SlotCounters{0, 0, 0}));
	}

	// Only the write that closes the triple decides whether it is drawn. ADC or XYZ3 on the first
	// two vertices stores them as usual; on the third it discards all three. In "ksskkk" the first
	// three letters are therefore lost, and the last three form triangle 0, 1, 2.
	TEST(GSKickTriangle, AdcAndXyz3StoreWithoutClosing)
	{
		struct Case
		{
			const char* name;
			const char* writes; // k kick, s XYZ3, a packed XYZ2 with ADC
			Indices indices;
			SlotCounters after;
		};
		const Case cases[] = {
			{"ADC on the third vertex", "kka", {}, {0, 0, 0}},
			{"ADC on the first and second vertex", "aak", {0, 1, 2}, {3, 3, 3}},
			{"three XYZ3 writes", "sss", {}, {0, 0, 0}},
			{"two XYZ3 writes then XYZ2", "ssk", {0, 1, 2}, {3, 3, 3}},
			{"XYZ3 closing, then a fresh triangle", "ksskkk", {0, 1, 2}, {3, 3, 3}},
		};
		for (const Case& c : cases)
		{
			RecordingRenderer gs;
			PrepareToDraw(gs, GifReg::Prim(GSPrimType::Triangle));
			const uint32_t pos[3][2] = {{px(10), px(10)}, {px(20), px(10)}, {px(10), px(20)}};
			int i = 0;
			for (const char* w = c.writes; *w; w++, i++)
			{
				// Positions repeat every three writes, in step with the triples, so the triple
				// after a discarded one again has three distinct corners and can pass.
				const uint32_t x = pos[i % 3][0], y = pos[i % 3][1];
				if (*w == 'k')
					Kick(gs, x, y);
				else if (*w == 's')
					Store(gs, x, y);
				else
					KickWithAdc(gs, x, y);
			}
			EXPECT_EQ(IndicesOf(gs), c.indices) << c.name;
			EXPECT_EQ(Counters(gs), c.after) << c.name;
		}
	}

	// For 0x44332211, level 1 keeps the upper 16 bits and the lowest 8: 0x4433 moves down by 8
	// bits and 0x11 stays, giving 0x00443311. Level 2 keeps the low 24 bits, 0x00332211. The
	// 16-bit formats and the software renderer keep Z whole.
	TEST(GSKickTriangle, Limit24BitDepthKeepsThePreferredBitsOfA32BitDepthBuffer)
	{
		struct Case
		{
			uint8_t level;
			bool software;
			uint32_t zbufPsm; // as written; the GS adds the depth-format bits
			uint32_t expected;
		};
		const uint32_t z = 0x44332211;
		const Case cases[] = {
			{0, false, 0x0, z},
			{1, false, 0x0, 0x00443311},
			{2, false, 0x0, 0x00332211},
			{1, false, 0x1, 0x00443311}, // Z_24 is stored in 32 bits
			{1, false, 0x2, z}, // Z_16
			{2, false, 0xA, z}, // Z_16S
			{1, true, 0x0, z},
			{2, true, 0x0, z},
		};
		for (const Case& c : cases)
		{
			GSStateOptions o;
			o.UserHacks_Limit24BitDepth = c.level;
			o.softwareRenderer = c.software;
			RecordingRenderer gs(o);
			PrepareToDraw(gs, GifReg::Prim(GSPrimType::Triangle));
			// The depth format sits at bit 24 of ZBUF. It has to be set before the kick, because
			// the test looks at the Z that the kick stored under this format.
			WriteRegister(gs, Addr::ZBUF_1, static_cast<uint64_t>(c.zbufPsm) << 24);
			// One vertex is enough. The conversion shows in the stored vertex, so no triangle has
			// to close.
			Kick(gs, px(1), px(1), z);
			EXPECT_EQ(gs.CurrentVertexBuffer().vertices[0].Z, c.expected)
				<< "level " << int(c.level) << " software " << c.software << " psm " << c.zbufPsm;
		}
	}

	TEST(GSKickTriangle, Aa1WidensByAPixelOnlyWhereCoverageAlphaIsSupported)
	{
		// A triangle just left of a scissor that starts at pixel 10.
		auto run = [](RecordingRenderer& gs, bool aa1) {
			GIFRegPRIM prim{};
			prim.PRIM = GSPrimType::Triangle;
			prim.AA1 = aa1;
			PrepareToDraw(gs, prim.U64);
			WriteRegister(gs, Addr::SCISSOR_1, ScissorValue(10, 20, 10, 20));
			// X 130 to 150 rounds up to pixels 9 and 10, which ends just where the scissor begins.
			// Widened by a pixel on each side it spans 8 to 11, and the scissor leaves 10 to 11. Y
			// 12 to 14 widens to 11 to 15 and lies inside the scissor.
			Kick(gs, 130, px(12));
			Kick(gs, 150, px(12));
			Kick(gs, 130, px(14));
		};
		{
			CoverageRenderer gs;
			run(gs, true);
			EXPECT_EQ(IndicesOf(gs), (Indices{0, 1, 2}));
			// One pixel more on each side, then the pixel scissor.
			EXPECT_EQ(gs.DrawRect(), (GSRect{10, 11, 11, 15}));
		}
		{
			CoverageRenderer gs;
			run(gs, false);
			EXPECT_TRUE(IndicesOf(gs).empty());
		}
		{
			RecordingRenderer gs;
			run(gs, true);
			EXPECT_TRUE(IndicesOf(gs).empty());
		}
	}

	// With an offset of 0x8000, positions on both sides of it differ in their top bit. Read as
	// signed 16-bit numbers they would land far apart; taken as unsigned, 0x8000 - 80 minus the
	// offset is -80, five pixels left of the window.
	TEST(GSKickTriangle, PositionsAreUnsignedMinusTheOffsetOfTheContext)
	{
		RecordingRenderer gs;
		PrepareToDraw(gs, GifReg::Prim(GSPrimType::Triangle));
		// Window position 0 lies at X 0x8000; X below it is left of the window.
		WriteRegister(gs, Addr::XYOFFSET_1, OffsetValue(0x8000, 0x8000));
		Kick(gs, 0x8000 - px(5), 0x8000 + px(1));
		Kick(gs, 0x8000 + px(5), 0x8000 + px(1));
		Kick(gs, 0x8000 + px(5), 0x8000 + px(6));
		EXPECT_EQ(IndicesOf(gs), (Indices{0, 1, 2}));
		// The left corner at -5 is clamped by the scissor to 0, while the other edges keep their
		// values.
		EXPECT_EQ(gs.DrawRect(), (GSRect{0, 1, 5, 6}));
		// The ring holds positions relative to the window, already minus the offset and signed.
		// Entry 0 still belongs to the first of the three vertices, and its third lane repeats X.
		const int32_t* ring = gs.CurrentVertexBuffer().xyRing[0];
		EXPECT_EQ(ring[0], -static_cast<int32_t>(px(5)));
		EXPECT_EQ(ring[1], static_cast<int32_t>(px(1)));
		EXPECT_EQ(ring[2], ring[0]);
		// The stored vertex keeps the register's XY.
		EXPECT_EQ(StoredXY(gs, 0), XY(0x8000 - px(5), 0x8000 + px(1)));
	}

	// ---- Lines -----------------------------------------------------------------------------------

	TEST(GSKickLine, EveryTwoVerticesAreOneLine)
	{
		RecordingRenderer gs;
		PrepareToDraw(gs, GifReg::Prim(GSPrimType::Line));
		KickPixel(gs, 1, 1);
		EXPECT_EQ(Counters(gs), (SlotCounters{0, 1, 0}));
		KickPixel(gs, 5, 1);
		KickPixel(gs, 2, 2);
		KickPixel(gs, 2, 9);
		EXPECT_EQ(IndicesOf(gs), (Indices{0, 1, 2, 3}));
		EXPECT_EQ(Counters(gs), (SlotCounters{4, 4, 4}));
		// Both ends of a line belong to it, so each far edge is one past the last pixel: X 1 to 5
		// gives 6 and Y 1 to 9 gives 10.
		EXPECT_EQ(gs.DrawRect(), (GSRect{1, 1, 6, 10}));
	}

	// Lines have no test for zero size, unlike triangles and sprites. A line with both ends on one
	// position is drawn and covers one pixel, and only a line wholly outside the scissor is
	// dropped.
	TEST(GSKickLine, OnlyTheSubpixelScissorRejectsALine)
	{
		struct Case
		{
			const char* name;
			uint32_t v[2][2];
			bool drawn;
			GSRect rect;
		};
		// Scissor from pixel 10: the sub-pixel scissor starts at 10 x 16 - 8 = 152.
		const Case cases[] = {
			{"zero length", {{px(30), px(30)}, {px(30), px(30)}}, true, {30, 30, 31, 31}},
			{"horizontal", {{px(12), px(30)}, {px(40), px(30)}}, true, {12, 30, 41, 31}},
			{"vertical", {{px(40), px(12)}, {px(40), px(30)}}, true, {40, 12, 41, 31}},
			{"ends where the scissor begins", {{140, px(30)}, {151, px(30)}}, false, {}},
			{"a sixteenth further right", {{141, px(30)}, {152, px(30)}}, true, {10, 30, 10, 31}},
			{"wholly outside", {{px(100), px(100)}, {px(120), px(130)}}, false, {}},
		};
		for (const Case& c : cases)
		{
			RecordingRenderer gs;
			PrepareToDraw(gs, GifReg::Prim(GSPrimType::Line));
			WriteRegister(gs, Addr::SCISSOR_1, ScissorValue(10, 60, 10, 60));
			Kick(gs, c.v[0][0], c.v[0][1]);
			Kick(gs, c.v[1][0], c.v[1][1]);
			EXPECT_EQ(IndicesOf(gs).size(), c.drawn ? 2u : 0u) << c.name;
			EXPECT_EQ(Counters(gs), c.drawn ? (SlotCounters{2, 2, 2}) : (SlotCounters{0, 0, 0})) << c.name;
			if (c.drawn)
			{
				// An accepted line can still have an empty rectangle. With its end at 152, in
				// pixel 9, the exclusive right edge is 10, and the scissor raises the left edge to
				// 10 as well. The indices are emitted all the same.
				EXPECT_EQ(gs.DrawRect(), c.rect) << c.name;
			}
		}
	}

	// As with triangles, the closing write alone decides. Under the empty scissor five kicks close
	// two pairs, both discarded, and the fifth vertex is left waiting, which gives 0, 1, 0.
	TEST(GSKickLine, AdcXyz3AndAnEmptyScissor)
	{
		struct Case
		{
			const char* name;
			const char* writes;
			bool emptyScissor;
			Indices indices;
			SlotCounters after;
		};
		const Case cases[] = {
			{"ADC on the second vertex", "ka", false, {}, {0, 0, 0}},
			{"ADC on the first vertex", "ak", false, {0, 1}, {2, 2, 2}},
			{"XYZ3 as the second vertex", "ks", false, {}, {0, 0, 0}},
			{"XYZ3 as the first vertex", "sk", false, {0, 1}, {2, 2, 2}},
			{"empty scissor: at most one vertex pending", "kkkkk", true, {}, {0, 1, 0}},
		};
		for (const Case& c : cases)
		{
			RecordingRenderer gs;
			PrepareToDraw(gs, GifReg::Prim(GSPrimType::Line));
			if (c.emptyScissor)
				WriteRegister(gs, Addr::SCISSOR_1, ScissorValue(1, 0, 0, 447));
			uint32_t x = 10;
			for (const char* w = c.writes; *w; w++, x += 10)
			{
				if (*w == 'k')
					KickPixel(gs, x, 20);
				else if (*w == 's')
					Store(gs, px(x), px(20));
				else
					KickWithAdc(gs, px(x), px(20));
			}
			EXPECT_EQ(IndicesOf(gs), c.indices) << c.name;
			EXPECT_EQ(Counters(gs), c.after) << c.name;
		}
	}

	// ---- Line strips -----------------------------------------------------------------------------

	struct StripCase
	{
		const char* name;
		std::vector<std::pair<uint32_t, uint32_t>> pixels; // x 700 and above lies outside the scissor
		const char* writes; // one letter per vertex: k kick, s XYZ3, a ADC
		Indices indices;
		// Counters after the last write, in the order open start, stored vertices, end of the
		// vertices in use.
		SlotCounters after;
		std::vector<uint32_t> stored; // expected XY of the first stored vertices, in pixels' 12.4
	};

	// Plays one case on a fresh renderer for any connected type; strips and fans share it. The
	// stored positions are compared only as far as the case lists them, so an empty list checks
	// indices and counters alone.
	void RunStrip(uint32_t prim, const StripCase& c)
	{
		RecordingRenderer gs;
		PrepareToDraw(gs, GifReg::Prim(prim));
		// The loop runs over the pixels and reads the letter at the same place, so each case needs
		// one letter per pixel. Letters other than s and a count as kicks.
		for (size_t i = 0; i < c.pixels.size(); i++)
		{
			const uint32_t x = px(c.pixels[i].first), y = px(c.pixels[i].second);
			switch (c.writes[i])
			{
				case 's': Store(gs, x, y); break;
				case 'a': KickWithAdc(gs, x, y); break;
				default: Kick(gs, x, y); break;
			}
		}
		EXPECT_EQ(IndicesOf(gs), c.indices) << c.name;
		EXPECT_EQ(Counters(gs), c.after) << c.name;
		for (size_t i = 0; i < c.stored.size(); i++)
			EXPECT_EQ(StoredXY(gs, static_cast<uint32_t>(i)), c.stored[i]) << c.name << " vertex " << i;
	}

	TEST(GSKickLineStrip, SegmentsShareVerticesAndUndrawnOnesAreClosedUp)
	{
		// A vertex that no drawn segment uses leaves a gap, and the next drawn segment moves down
		// over it. With B, C and D all at x 700, segments B-C and C-D are skipped; D-E starts at 3
		// while the used vertices end at 2, so D and E move down by one and C is overwritten. With
		// only B-C skipped, C is still used by C-D and nothing moves.
		const StripCase cases[] = {
			{"five vertices", {{10, 10}, {20, 20}, {30, 10}, {40, 20}, {50, 10}}, "kkkkk", {0, 1, 1, 2, 2, 3, 3, 4}, {4, 5, 5}, {}},
			{"segment B-C outside", {{10, 10}, {700, 10}, {700, 20}, {10, 20}}, "kkkk", {0, 1, 2, 3}, {3, 4, 4}, {}},
			{"two segments outside, then compaction", {{10, 10}, {700, 10}, {700, 20}, {700, 30}, {50, 20}}, "kkkkk", {0, 1, 2, 3}, {3, 4, 4},
				{XY(px(10), px(10)), XY(px(700), px(10)), XY(px(700), px(30)), XY(px(50), px(20))}},
			{"first segment dropped by ADC", {{10, 10}, {20, 20}, {30, 10}}, "kak", {0, 1}, {1, 2, 2}, {XY(px(20), px(20)), XY(px(30), px(10))}},
			{"XYZ3 in the middle", {{10, 10}, {20, 20}, {30, 10}, {40, 20}}, "kksk", {0, 1, 2, 3}, {3, 4, 4}, {}},
			{"a repeated position is a zero-length segment", {{10, 10}, {10, 10}}, "kk", {0, 1}, {1, 2, 2}, {}},
		};
		for (const StripCase& c : cases)
			RunStrip(GSPrimType::LineStrip, c);
	}

	// The PRIM write moves the open start from 1 to the end of the stored vertices, 2. Without
	// that, the next kick would join vertex 1 to the new vertex and add the indices 1, 2.
	TEST(GSKickLineStrip, APrimWriteEndsTheStrip)
	{
		RecordingRenderer gs;
		PrepareToDraw(gs, GifReg::Prim(GSPrimType::LineStrip));
		KickPixel(gs, 10, 10);
		KickPixel(gs, 20, 20);
		WriteRegister(gs, Addr::PRIM, GifReg::Prim(GSPrimType::LineStrip));
		EXPECT_EQ(Counters(gs), (SlotCounters{2, 2, 2}));
		KickPixel(gs, 30, 10);
		EXPECT_EQ(IndicesOf(gs), (Indices{0, 1}));
		EXPECT_EQ(Counters(gs), (SlotCounters{2, 3, 2}));
	}

	// With nothing drawn, the open start still advances with each vertex, to 4 of 5, and the used
	// end stays at 0. Once the scissor opens, the segment from 4 to 5 is the first to pass and
	// moves to 0 and 1, so the draw carries none of the four skipped vertices.
	TEST(GSKickLineStrip, UnderAnEmptyScissorTheStripAdvancesThenItsFirstDrawnSegmentMovesDown)
	{
		RecordingRenderer gs;
		PrepareToDraw(gs, GifReg::Prim(GSPrimType::LineStrip));
		WriteRegister(gs, Addr::SCISSOR_1, ScissorValue(1, 0, 0, 447));
		for (uint32_t i = 0; i < 5; i++)
			KickPixel(gs, 10 + i, 10);
		EXPECT_EQ(Counters(gs), (SlotCounters{4, 5, 0}));
		WriteRegister(gs, Addr::SCISSOR_1, ScissorValue(0, 639, 0, 447));
		KickPixel(gs, 30, 30);
		EXPECT_EQ(IndicesOf(gs), (Indices{0, 1}));
		EXPECT_EQ(Counters(gs), (SlotCounters{1, 2, 2}));
		EXPECT_EQ(StoredXY(gs, 0), XY(px(14), px(10)));
		EXPECT_EQ(StoredXY(gs, 1), XY(px(30), px(30)));
	}

	// ---- Triangle strips -------------------------------------------------------------------------

	TEST(GSKickTriStrip, TheWorkedStripOfSevenVerticesAndTheCompactionAfterIt)
	{
		struct Step
		{
			uint32_t x, y;
			char write;
			SlotCounters after;
			size_t indexCount;
		};
		// D is written to XYZ3; E and F repeat D's position; G's triangle still has E = F.
		const Step steps[] = {
			{0, 0, 'k', {0, 1, 0}, 0},
			{100, 0, 'k', {0, 2, 0}, 0},
			{0, 100, 'k', {1, 3, 3}, 3},
			{100, 100, 's', {2, 4, 3}, 3},
			{100, 100, 'k', {3, 5, 3}, 3},
			{100, 100, 'k', {4, 6, 3}, 3},
			{200, 50, 'k', {5, 7, 3}, 3},
			{50, 200, 'k', {4, 6, 6}, 6},
		};
		RecordingRenderer gs;
		PrepareToDraw(gs, GifReg::Prim(GSPrimType::TriStrip));
		int n = 0;
		for (const Step& s : steps)
		{
			if (s.write == 's')
				Store(gs, px(s.x), px(s.y));
			else
				Kick(gs, px(s.x), px(s.y));
			// Checking after each vertex shows when the move happens. Before H the open start is 5
			// and the used vertices end at 3. H closes F-G-H, which passes and moves down by two,
			// so the stored count goes from 8 to 6 and the open start becomes 4.
			EXPECT_EQ(Counters(gs), s.after) << "vertex " << n;
			EXPECT_EQ(IndicesOf(gs).size(), s.indexCount) << "vertex " << n;
			n++;
		}
		EXPECT_EQ(IndicesOf(gs), (Indices{0, 1, 2, 3, 4, 5}));
		// F, G and H moved down to 3, 4 and 5.
		EXPECT_EQ(StoredXY(gs, 3), XY(px(100), px(100)));
		EXPECT_EQ(StoredXY(gs, 4), XY(px(200), px(50)));
		EXPECT_EQ(StoredXY(gs, 5), XY(px(50), px(200)));
	}

	TEST(GSKickTriStrip, StripsThatPassThatRepeatAVertexOrStartUndrawn)
	{
		// The move down is the distance between the first vertex of a passing triangle and the end
		// of the used vertices. In "A, B, B, C, D" the first pass starts at vertex 2 with nothing
		// used, so it moves by two. After two undrawn triangles in a row, D-E-F starts at 3 and
		// the used end is 3, so there is nothing to move.
		const StripCase cases[] = {
			{"five vertices", {{0, 0}, {10, 0}, {0, 10}, {10, 10}, {0, 20}}, "kkkkk", {0, 1, 2, 1, 2, 3, 2, 3, 4}, {3, 5, 5}, {}},
			{"A, B, B, C, D", {{0, 0}, {10, 0}, {10, 0}, {0, 10}, {10, 10}}, "kkkkk", {0, 1, 2}, {1, 3, 3},
				{XY(px(10), 0), XY(0, px(10)), XY(px(10), px(10))}},
			{"first triangle closed with ADC", {{0, 0}, {10, 0}, {0, 10}, {10, 10}}, "kkak", {0, 1, 2}, {1, 3, 3},
				{XY(px(10), 0), XY(0, px(10)), XY(px(10), px(10))}},
			{"XYZ3 as the fourth vertex", {{0, 0}, {10, 0}, {0, 10}, {10, 10}, {0, 20}}, "kkksk", {0, 1, 2, 2, 3, 4}, {3, 5, 5}, {}},
			{"two undrawn in a row need no compaction", {{0, 0}, {10, 0}, {0, 10}, {10, 10}, {0, 20}, {10, 20}}, "kkkaak", {0, 1, 2, 3, 4, 5},
				{4, 6, 6}, {}},
		};
		for (const StripCase& c : cases)
			RunStrip(GSPrimType::TriStrip, c);
	}

	// Undrawn strip vertices are not dropped as they arrive, so the storage has to grow to take
	// them. The first triangle that passes then brings the counters back to 1, 3, 3, however long
	// the undrawn run was.
	TEST(GSKickTriStrip, UnderAnEmptyScissorStorageGrowsAndTheFirstDrawnTriangleMovesDown)
	{
		RecordingRenderer gs;
		PrepareToDraw(gs, GifReg::Prim(GSPrimType::TriStrip));
		WriteRegister(gs, Addr::SCISSOR_1, ScissorValue(1, 0, 0, 447));
		// Going 100 past the current capacity makes at least one growth certain, whatever the
		// initial size is.
		const uint32_t count = gs.VertexCapacity() + 100;
		for (uint32_t i = 0; i < count; i++)
			Kick(gs, px(i % 512), px((i & 1) * 10));
		EXPECT_EQ(Counters(gs), (SlotCounters{count - 2, count, 0}));
		EXPECT_GT(gs.VertexCapacity(), count);
		WriteRegister(gs, Addr::SCISSOR_1, ScissorValue(0, 639, 0, 447));
		Kick(gs, px(300), px(300));
		EXPECT_EQ(IndicesOf(gs), (Indices{0, 1, 2}));
		EXPECT_EQ(Counters(gs), (SlotCounters{1, 3, 3}));
		// The last two vertices sent under the empty scissor, count - 2 and count - 1, open the
		// new triangle, so the first of them must now be in slot 0.
		EXPECT_EQ(StoredXY(gs, 0), XY(px((count - 2) % 512), px(((count - 2) & 1) * 10)));
		EXPECT_EQ(StoredXY(gs, 2), XY(px(300), px(300)));
	}

	// ---- Triangle fans ---------------------------------------------------------------------------

	TEST(GSKickFan, EveryTriangleSharesTheFirstVertex)
	{
		// A fan is not closed up: the open start stays on the first vertex and undrawn vertices
		// keep their slots. In the first case E closes no drawn triangle, yet A-E-F names it as
		// index 4. In the case with a vertex on the first one, two triangles in a row are
		// degenerate, so five vertices are stored and the used end stays at 3.
		const StripCase cases[] = {
			{"A to F with E written to XYZ3", {{50, 50}, {100, 50}, {100, 100}, {50, 100}, {0, 100}, {0, 50}}, "kkkksk",
				{0, 1, 2, 0, 2, 3, 0, 4, 5}, {0, 6, 6}, {}},
			{"a vertex on the one before it", {{50, 50}, {100, 50}, {100, 100}, {100, 100}, {50, 100}}, "kkkkk", {0, 1, 2, 0, 3, 4}, {0, 5, 5}, {}},
			// The vertex after it meets the first position again in its own triangle.
			{"a vertex on the first one", {{50, 50}, {100, 50}, {100, 100}, {50, 50}, {50, 100}}, "kkkkk", {0, 1, 2}, {0, 5, 3}, {}},
			{"ADC keeps the vertex in the fan", {{50, 50}, {100, 50}, {100, 100}, {50, 100}}, "kkak", {0, 2, 3}, {0, 4, 4}, {}},
		};
		for (const StripCase& c : cases)
			RunStrip(GSPrimType::TriFan, c);
	}

	TEST(GSKickFan, AFanOfNVerticesEmitsNMinusTwoTriangles)
	{
		RecordingRenderer gs;
		PrepareToDraw(gs, GifReg::Prim(GSPrimType::TriFan));
		KickPixel(gs, 300, 200);
		// The outer vertices alternate between two heights and move right by 5 pixels each, far
		// from the centre at 300, 200. No two corners of a triangle coincide, so all 38 triangles
		// pass.
		const uint32_t n = 40;
		for (uint32_t i = 1; i < n; i++)
			KickPixel(gs, 10 + 5 * i, 10 + (i & 1) * 7);
		Indices expected;
		for (uint32_t i = 1; i + 1 < n; i++)
			expected.insert(expected.end(), {0, static_cast<uint16_t>(i), static_cast<uint16_t>(i + 1)});
		EXPECT_EQ(IndicesOf(gs), expected);
		EXPECT_EQ(Counters(gs), (SlotCounters{0, n, n}));
	}

	// A PRIM write restarts the fan even if the value does not change. The open start moves to 3,
	// and the next triangle hangs on vertex 3 and not on vertex 0.
	TEST(GSKickFan, APrimWriteStartsANewFanEvenWithTheSameValue)
	{
		RecordingRenderer gs;
		PrepareToDraw(gs, GifReg::Prim(GSPrimType::TriFan));
		KickPixel(gs, 50, 50);
		KickPixel(gs, 100, 50);
		KickPixel(gs, 100, 100);
		WriteRegister(gs, Addr::PRIM, GifReg::Prim(GSPrimType::TriFan));
		EXPECT_EQ(Counters(gs), (SlotCounters{3, 3, 3}));
		KickPixel(gs, 10, 10);
		KickPixel(gs, 20, 10);
		KickPixel(gs, 20, 20);
		EXPECT_EQ(IndicesOf(gs), (Indices{0, 1, 2, 3, 4, 5}));
		// The position of the fan's first vertex is kept apart from the ring, and the new fan must
		// replace it; otherwise later triangles would be tested against the old centre at 50.
		EXPECT_EQ(gs.CurrentVertexBuffer().xyHead[0], static_cast<int32_t>(px(10)));
	}

	// A fan that stores more vertices than 16-bit indices reach without drawing any must still
	// name the right vertices once it draws again.
	TEST(GSKickFan, AFanLongerThanSixteenBitIndicesDrawsTheRightTriangleOnceItDrawsAgain)
	{
		struct Case
		{
			const char* name;
			bool emptyScissor; // else every stored triangle is degenerate
			bool drewBefore;
		};
		for (const Case& c : {Case{"empty scissor", true, false}, Case{"degenerate triangles after drawn ones", false, true}})
		{
			RecordingRenderer gs;
			PrepareToDraw(gs, GifReg::Prim(GSPrimType::TriFan));
			KickPixel(gs, 320, 300);
			KickPixel(gs, 10, 10);
			// This third vertex closes a real triangle. The many vertices that follow repeat its
			// position, so each later triangle has two equal corners and is rejected without an
			// empty scissor.
			if (c.drewBefore)
				KickPixel(gs, 20, 10);
			const size_t before = IndicesOf(gs).size();
			ASSERT_EQ(before, c.drewBefore ? 3u : 0u);
			if (c.emptyScissor)
				WriteRegister(gs, Addr::SCISSOR_1, ScissorValue(1, 0, 0, 447));
			std::vector<TestVertex> many;
			for (uint32_t i = 0; i < 70000; i++)
			{
				if (c.emptyScissor)
					many.push_back({px(10 + i % 512), px(10 + (i & 1) * 5)});
				else
					many.push_back({px(20), px(10)}); // the last vertex again
			}
			SendStream(gs, KickStream(KickForm::LoopXYZ2, many));
			EXPECT_EQ(IndicesOf(gs).size(), before) << c.name;
			EXPECT_TRUE(gs.draws().empty()) << c.name;
			// Had all 70002 vertices of the empty-scissor case stayed in storage, the next one
			// would get index 70002, which wraps to 4466 in 16 bits and names another vertex. The
			// kick has to drop undrawn fan vertices before that point.
			EXPECT_LT(gs.CurrentVertexBuffer().tail, 65536u) << c.name;

			if (c.emptyScissor)
				WriteRegister(gs, Addr::SCISSOR_1, ScissorValue(0, 639, 0, 447));
			KickPixel(gs, 600, 400);
			const Indices indices = IndicesOf(gs);
			ASSERT_EQ(indices.size(), before + 3) << c.name;
			const GSGuestVertex* v = gs.CurrentVertexBuffer().vertices;
			EXPECT_EQ(v[indices[before]].XY, XY(px(320), px(300))) << c.name;
			// The middle corner has to be the last vertex sent before drawing resumed. Fan
			// vertices may be dropped, but the first and the latest have to survive.
			EXPECT_EQ(v[indices[before + 1]].XY, XY(many.back().x, many.back().y)) << c.name;
			EXPECT_EQ(v[indices[before + 2]].XY, XY(px(600), px(400))) << c.name;
			// The triangle drawn before still names its own vertices.
			if (c.drewBefore)
			{
				EXPECT_EQ(v[indices[1]].XY, XY(px(10), px(10)));
				EXPECT_EQ(v[indices[2]].XY, XY(px(20), px(10)));
			}
		}
	}

	// ---- Points ----------------------------------------------------------------------------------

	TEST(GSKickPoint, APointPassesExactlyInsideTheSubpixelScissor)
	{
		struct Case
		{
			int32_t x, y; // window position, 12.4
			bool drawn;
		};
		const Case cases[] = {
			{-8, 0, true},
			{-9, 0, false},
			{10231, 0, true},
			{10232, 0, false},
			{0, -8, true},
			{0, -9, false},
			{0, 7159, true}, // 447 x 16 + 7
			{0, 7160, false},
		};
		// Some cases lie left of or above the window. The offset lets the unsigned register
		// express them: -9 is written as 0x1000 - 9. The limits are half a pixel out, from -8 to
		// 639 x 16 + 7 = 10231.
		constexpr int32_t kOffset = 0x1000;
		for (const Case& c : cases)
		{
			RecordingRenderer gs;
			PrepareToDraw(gs, GifReg::Prim(GSPrimType::Point));
			WriteRegister(gs, Addr::XYOFFSET_1, OffsetValue(kOffset, kOffset));
			Kick(gs, static_cast<uint32_t>(kOffset + c.x), static_cast<uint32_t>(kOffset + c.y));
			EXPECT_EQ(IndicesOf(gs).size(), c.drawn ? 1u : 0u) << c.x << ", " << c.y;
			EXPECT_EQ(Counters(gs), c.drawn ? (SlotCounters{1, 1, 1}) : (SlotCounters{0, 0, 0})) << c.x << ", " << c.y;
		}
	}

	TEST(GSKickPoint, EveryPointIsItsOwnVertexAndOnlyKickingWritesDraw)
	{
		RecordingRenderer gs;
		PrepareToDraw(gs, GifReg::Prim(GSPrimType::Point));
		KickPixel(gs, 7, 9);
		EXPECT_EQ(gs.DrawRect(), (GSRect{7, 9, 8, 10}));
		KickPixel(gs, 7, 9);
		EXPECT_EQ(IndicesOf(gs), (Indices{0, 1}));
		EXPECT_EQ(gs.DrawRect(), (GSRect{7, 9, 8, 10}));
		KickWithAdc(gs, px(50), px(50));
		Store(gs, px(60), px(60));
		// A point closes with its own write, so a write that does not kick has nothing to leave
		// pending, and the counters stay where the two drawn points put them.
		EXPECT_EQ(Counters(gs), (SlotCounters{2, 2, 2}));
		EXPECT_EQ(gs.DrawRect(), (GSRect{7, 9, 8, 10}));
		// The discarded writes left their vertex where the next one goes.
		EXPECT_EQ(StoredXY(gs, 2), XY(px(60), px(60)));
		KickPixel(gs, 20, 3);
		EXPECT_EQ(IndicesOf(gs), (Indices{0, 1, 2}));
		EXPECT_EQ(StoredXY(gs, 2), XY(px(20), px(3)));
		EXPECT_EQ(gs.DrawRect(), (GSRect{7, 3, 21, 10}));

		// An empty scissor is a change that matters: the queued points are drawn first, and no
		// point is drawn under it.
		WriteRegister(gs, Addr::SCISSOR_1, ScissorValue(5, 4, 0, 447));
		// The queued points have to go out under the old scissor, so the draw recorded below holds
		// exactly the three from before the change.
		KickPixel(gs, 30, 30);
		KickPixel(gs, 31, 30);
		ASSERT_EQ(gs.draws().size(), 1u);
		EXPECT_EQ(gs.draws()[0].indices, (Indices{0, 1, 2}));
		EXPECT_EQ(gs.draws()[0].flushReason, GSFlushContextChange);
		EXPECT_EQ(Counters(gs), (SlotCounters{0, 0, 0}));
		EXPECT_TRUE(IndicesOf(gs).empty());
	}

	// ---- Sprites ---------------------------------------------------------------------------------

	TEST(GSKickSprite, CornersInEitherOrderMakeTheSameSprite)
	{
		for (const bool reversed : {false, true})
		{
			RecordingRenderer gs;
			PrepareToDraw(gs, GifReg::Prim(GSPrimType::Sprite));
			if (reversed)
			{
				KickPixel(gs, 40, 30);
				KickPixel(gs, 10, 20);
			}
			else
			{
				KickPixel(gs, 10, 20);
				KickPixel(gs, 40, 30);
			}
			EXPECT_EQ(IndicesOf(gs), (Indices{0, 1})) << reversed;
			// The rectangle sorts the corners, but the stored vertices keep the order in which
			// they were written, as the next check shows.
			EXPECT_EQ(gs.DrawRect(), (GSRect{10, 20, 40, 30})) << reversed;
			EXPECT_EQ(StoredXY(gs, 0), reversed ? XY(px(40), px(30)) : XY(px(10), px(20)));
		}
	}

	TEST(GSKickSprite, RejectionThresholdsAtNativeAndUpscaledResolution)
	{
		struct Case
		{
			uint32_t x0, x1; // 12.4; y spans pixels 2 to 6
			bool upscaled;
			bool drawn;
			int32_t left, right;
		};
		// Upscaled, a width of one sixteenth is judged by where it lies: 15 to 16 is rejected,
		// while 16 to 17 stays and covers pixel 1. At native resolution the results fit edges
		// rounded up to whole pixels: 1 and 15 both become 1 and leave nothing, while 8 and 24
		// become 1 and 2.
		const Case cases[] = {
			{0, 16, true, true, 0, 1},
			{15, 16, true, false, 0, 0},
			{16, 17, true, true, 1, 2},
			{1, 15, false, false, 0, 0},
			{8, 24, false, true, 1, 2},
			{16, 16, true, false, 0, 0}, // corners at one position
			{16, 16, false, false, 0, 0},
		};
		for (const Case& c : cases)
		{
			RecordingRenderer gs(c.upscaled ? Upscaled() : GSStateOptions{});
			PrepareToDraw(gs, GifReg::Prim(GSPrimType::Sprite));
			Kick(gs, c.x0, px(2));
			// With equal X the second Y is made equal too, so those cases test two corners on one
			// position and not merely a sprite without width.
			Kick(gs, c.x1, c.x0 == c.x1 ? px(2) : px(6));
			EXPECT_EQ(IndicesOf(gs).size(), c.drawn ? 2u : 0u) << c.x0 << "-" << c.x1 << " upscaled " << c.upscaled;
			EXPECT_EQ(Counters(gs), c.drawn ? (SlotCounters{2, 2, 2}) : (SlotCounters{0, 0, 0}));
			if (c.drawn)
			{
				EXPECT_EQ(gs.DrawRect().left, c.left) << c.x0 << "-" << c.x1;
				EXPECT_EQ(gs.DrawRect().right, c.right) << c.x0 << "-" << c.x1;
			}
		}
	}

	TEST(GSKickSprite, Aa1WidensTheSpriteBeforeTheScissorTest)
	{
		CoverageRenderer gs;
		GIFRegPRIM prim{};
		prim.PRIM = GSPrimType::Sprite;
		prim.AA1 = 1;
		PrepareToDraw(gs, prim.U64);
		WriteRegister(gs, Addr::SCISSOR_1, ScissorValue(10, 20, 10, 20));
		// The sprite covers x 144 to 145 after snapping, left of the sub-pixel scissor's start at
		// 152; a pixel wider it reaches into it.
		Kick(gs, 136, px(12));
		Kick(gs, 152, px(14));
		EXPECT_EQ(IndicesOf(gs), (Indices{0, 1}));
		// X 136 and 152 snap to pixels 9 and 10. The extra pixel on each side makes that 8 to 11,
		// and the scissor cuts it to 10 to 11. Y grows from 12 to 14 into 11 to 15 with nothing
		// cut.
		EXPECT_EQ(gs.DrawRect(), (GSRect{10, 11, 11, 15}));
	}

	// The kick overwrites Q of the first corner, already stored as 2, with the 4 of the second
	// when the sprite closes. With FST set the texture coordinates do not use Q, and both corners
	// keep their own.
	TEST(GSKickSprite, WithoutFstTheFirstCornerTakesTheSecondCornersQ)
	{
		for (const bool fst : {false, true})
		{
			RecordingRenderer gs;
			GIFRegPRIM prim{};
			prim.PRIM = GSPrimType::Sprite;
			prim.FST = fst;
			PrepareToDraw(gs, prim.U64);
			WriteRegister(gs, Addr::RGBAQ, GifReg::Rgbaq(1, 2, 3, 4, 2.0f));
			KickPixel(gs, 10, 10);
			WriteRegister(gs, Addr::RGBAQ, GifReg::Rgbaq(1, 2, 3, 4, 4.0f));
			KickPixel(gs, 20, 20);
			ASSERT_EQ(IndicesOf(gs), (Indices{0, 1}));
			const GSGuestVertex* v = gs.CurrentVertexBuffer().vertices;
			EXPECT_EQ(v[0].Q, fst ? 2.0f : 4.0f);
			EXPECT_EQ(v[1].Q, 4.0f);
		}
	}

	TEST(GSKickSprite, Xyz3AsFirstOrSecondCorner)
	{
		RecordingRenderer gs;
		PrepareToDraw(gs, GifReg::Prim(GSPrimType::Sprite));
		Store(gs, px(10), px(10));
		KickPixel(gs, 20, 20);
		EXPECT_EQ(IndicesOf(gs), (Indices{0, 1}));
		KickPixel(gs, 30, 30);
		// XYZ3 as the second corner discards the pair, including the corner kicked before it, so
		// the counters fall back to the end of the first sprite.
		Store(gs, px(40), px(40));
		EXPECT_EQ(IndicesOf(gs), (Indices{0, 1}));
		EXPECT_EQ(Counters(gs), (SlotCounters{2, 2, 2}));
	}

	// ---- Type 7 ----------------------------------------------------------------------------------

	TEST(GSKickType7, VertexWritesKeepThePositionButStoreNothing)
	{
		RecordingRenderer gs;
		PrepareToDraw(gs, GifReg::Prim(GSPrimType::Triangle));
		KickPixel(gs, 10, 10);
		KickPixel(gs, 20, 10);
		WriteRegister(gs, Addr::PRIM, GifReg::Prim(7));
		KickPixel(gs, 33, 44);
		Store(gs, px(5), px(6));
		// The switch to type 7 dropped the two waiting triangle vertices, and the writes after it
		// added none.
		EXPECT_EQ(Counters(gs), (SlotCounters{0, 0, 0}));
		EXPECT_EQ(gs.CurrentVertex().XY, XY(px(5), px(6)));

		GifStreamBuilder s;
		s.Tag(3, GIFDataFormat::Packed, {Reg::STQ, Reg::RGBA, Reg::XYZF2});
		for (uint32_t i = 0; i < 3; i++)
			s.PackedSTQ(1.0f + i, 2.0f, 3.0f).PackedRGBA(9, 8, 7, static_cast<uint8_t>(i)).PackedXYZF(px(i), px(2 * i), 5, 6);
		SendStream(gs, s);
		EXPECT_EQ(Counters(gs), (SlotCounters{0, 0, 0}));
		EXPECT_TRUE(IndicesOf(gs).empty());
		// The packed loop has to update the current vertex as single register writes do. Its last
		// group, i = 2, leaves position 2, 4, S = 1 + 2 = 3, alpha 2 and fog 6.
		EXPECT_EQ(gs.CurrentVertex().XY, XY(px(2), px(4)));
		EXPECT_EQ(gs.CurrentVertex().S, 3.0f);
		EXPECT_EQ(gs.CurrentVertex().A, 2);
		EXPECT_EQ(gs.CurrentVertex().FOG, 6u);

		// Back to triangles, the next three vertices form the first triangle.
		WriteRegister(gs, Addr::PRIM, GifReg::Prim(GSPrimType::Triangle));
		KickPixel(gs, 10, 10);
		KickPixel(gs, 20, 10);
		KickPixel(gs, 10, 20);
		EXPECT_EQ(IndicesOf(gs), (Indices{0, 1, 2}));
	}

	// ---- Loops -----------------------------------------------------------------------------------

	TEST(GSKickLoop, LoopGroupsAreVerticesWithTheirOwnAttributes)
	{
		RecordingRenderer gs;
		// Recording is switched on before the stream is sent, since the test needs to see that the
		// loop path took the groups and not one write per register.
		gs.RecordLoopCalls();
		PrepareToDraw(gs, GifReg::Prim(GSPrimType::Triangle));
		GifStreamBuilder s;
		s.Tag(4, GIFDataFormat::Packed, {Reg::STQ, Reg::RGBA, Reg::XYZF2});
		const uint32_t pos[4][2] = {{10, 10}, {20, 10}, {10, 20}, {30, 30}};
		for (uint32_t i = 0; i < 4; i++)
		{
			// A Q of 0 on the last group: the vertex gets the smallest normal float, the pending Q 0.
			s.PackedSTQBits(GifReg::FloatBits(0.5f * i), 0, i == 3 ? 0 : GifReg::FloatBits(1.0f + i));
			s.PackedRGBA(static_cast<uint8_t>(i), 0, 0, 0).PackedXYZF(px(pos[i][0]), px(pos[i][1]), 7, 9);
		}
		SendStream(gs, s);
		ASSERT_EQ(gs.loopCalls().size(), 1u);
		EXPECT_EQ(gs.loopCalls()[0].qwords, 12u);
		EXPECT_EQ(IndicesOf(gs), (Indices{0, 1, 2}));
		// Four groups make one triangle and one waiting vertex, so the open start and the used end
		// are 3 while 4 vertices are stored.
		EXPECT_EQ(Counters(gs), (SlotCounters{3, 4, 3}));
		const GSGuestVertex* v = gs.CurrentVertexBuffer().vertices;
		for (uint32_t i = 0; i < 4; i++)
		{
			EXPECT_EQ(v[i].S, 0.5f * i);
			EXPECT_EQ(v[i].R, i);
			EXPECT_EQ(v[i].Z, 7u);
			EXPECT_EQ(v[i].FOG, 9u);
		}
		EXPECT_EQ(v[2].Q, 3.0f);
		// The raw bits are compared because the exact replacement value matters. The pending Q
		// keeps the zero from the stream, so the replacement affects the stored vertex alone.
		EXPECT_EQ(std::bit_cast<uint32_t>(v[3].Q), 0x00800000u);
		EXPECT_EQ(std::bit_cast<uint32_t>(gs.PendingQ()), 0u);
	}

	// A list that repeats the same three registers is still one run of vertex groups: 9 registers
	// x 2 loops = 18 quadwords, handed over in a single call.
	TEST(GSKickLoop, AdcInAGroupAndRepeatedRegisterLists)
	{
		RecordingRenderer gs;
		gs.RecordLoopCalls();
		PrepareToDraw(gs, GifReg::Prim(GSPrimType::Triangle));
		// Nine registers repeating STQ, RGBA, XYZF2 with NLOOP 2: six groups in one call.
		GifStreamBuilder s;
		s.Tag(2, GIFDataFormat::Packed, {Reg::STQ, Reg::RGBA, Reg::XYZF2, Reg::STQ, Reg::RGBA, Reg::XYZF2, Reg::STQ, Reg::RGBA, Reg::XYZF2});
		const uint32_t pos[6][2] = {{10, 10}, {20, 10}, {10, 20}, {40, 40}, {50, 40}, {40, 50}};
		for (uint32_t i = 0; i < 6; i++)
			s.PackedSTQ(0, 0, 1).PackedRGBA(1, 1, 1, 1).PackedXYZF(px(pos[i][0]), px(pos[i][1]), 0, 0, i == 2);
		SendStream(gs, s);
		ASSERT_EQ(gs.loopCalls().size(), 1u);
		EXPECT_EQ(gs.loopCalls()[0].qwords, 18u);
		// The first triangle closed with ADC is gone; the second group of three starts afresh.
		EXPECT_EQ(IndicesOf(gs), (Indices{0, 1, 2}));
		EXPECT_EQ(StoredXY(gs, 0), XY(px(40), px(40)));
	}

	// ---- Vertex limits ---------------------------------------------------------------------------

	// Vertices that close a passing primitive whenever they close one.
	std::vector<TestVertex> PassingVertices(uint32_t prim, uint32_t count)
	{
		std::vector<TestVertex> v;
		for (uint32_t i = 0; i < count; i++)
		{
			switch (prim)
			{
				// Corners at 10, 10, at 20, 10 and at 10, 20, so any three vertices counted from a
				// multiple of 3 form a triangle that passes.
				case GSPrimType::Triangle:
				{
					const uint32_t corner = i % 3;
					v.push_back({px(10 + 10 * (corner == 1)), px(10 + 10 * (corner == 2))});
					break;
				}
				case GSPrimType::Sprite:
					v.push_back({px(10 + 8 * (i & 1)), px(10 + 8 * (i & 1))});
					break;
				case GSPrimType::TriFan:
					// The centre lies well below the band of outer vertices, so no triangle has
					// its centre on another corner. The outer vertices share the default zigzag.
					if (i == 0)
					{
						v.push_back({px(320), px(300)});
						break;
					}
					[[fallthrough]];
				default:
					// X wraps after 512 pixels, which keeps a list of any length inside a
					// 640-pixel scissor, and Y alternates so that neighbours differ.
					v.push_back({px(10 + i % 512), px(10 + 10 * (i & 1))});
					break;
			}
		}
		return v;
	}

	TEST(GSKickLimits, EachTypeIssuesItsDrawAtItsVertexLimitAndKeepsWhatItsOpenPrimitiveNeeds)
	{
		struct Case
		{
			uint32_t prim;
			uint32_t vertices; // sent before the limit draw
			size_t indices; // in that draw
			SlotCounters kept;
			Indices afterNext; // indices after two more vertices
		};
		// The limits fall on whole primitives for the separate types, such as 65532 = 3 x 21844.
		// Strips keep the vertices the next primitive shares: one for lines, two for triangles. A
		// fan keeps its first and latest vertex. Two more vertices then make two triangles in a
		// strip, 0, 1, 2 and 1, 2, 3, but close nothing for separate triangles.
		const Case cases[] = {
			{GSPrimType::Point, 16379, 16379, {0, 0, 0}, {0, 1}},
			{GSPrimType::Line, 16380, 16380, {0, 0, 0}, {0, 1}},
			{GSPrimType::LineStrip, 16379, 2 * 16378, {0, 1, 1}, {0, 1, 1, 2}},
			{GSPrimType::Triangle, 65532, 65532, {0, 0, 0}, {}},
			{GSPrimType::TriStrip, 65532, 3 * 65530, {0, 2, 2}, {0, 1, 2, 1, 2, 3}},
			{GSPrimType::TriFan, 65532, 3 * 65530, {0, 2, 65532}, {0, 1, 2, 0, 2, 3}},
			{GSPrimType::Sprite, 32766, 32766, {0, 0, 0}, {0, 1}},
		};
		for (const Case& c : cases)
		{
			RecordingRenderer gs;
			PrepareToDraw(gs, GifReg::Prim(c.prim));
			const std::vector<TestVertex> all = PassingVertices(c.prim, c.vertices + 2);
			// All but the last vertex go first and the last one on its own, which pins the draw to
			// exactly that vertex.
			SendStream(gs, KickStream(KickForm::LoopXYZ2, std::span(all).first(c.vertices - 1)));
			EXPECT_TRUE(gs.draws().empty()) << c.prim << ": a draw before the limit";
			SendStream(gs, KickStream(KickForm::LoopXYZ2, std::span(all).subspan(c.vertices - 1, 1)));
			ASSERT_EQ(gs.draws().size(), 1u) << c.prim;
			const RecordedDraw& d = gs.draws()[0];
			EXPECT_EQ(d.flushReason, GSFlushVertexCount) << c.prim;
			EXPECT_EQ(d.vertices.size(), c.vertices) << c.prim;
			EXPECT_EQ(d.indices.size(), c.indices) << c.prim;
			// Sixteen bits suffice: the largest case has 65532 vertices, so its highest index is
			// 65531.
			uint16_t highest = 0;
			for (uint16_t i : d.indices)
				highest = std::max(highest, i);
			EXPECT_LT(highest, d.vertices.size()) << c.prim;
			EXPECT_EQ(Counters(gs), c.kept) << c.prim;
			EXPECT_TRUE(IndicesOf(gs).empty()) << c.prim;
			SendStream(gs, KickStream(KickForm::LoopXYZ2, std::span(all).last(2)));
			EXPECT_EQ(IndicesOf(gs), c.afterNext) << c.prim;
		}
	}

	// When the storage cannot grow, the kick gives up the open primitive instead of storing past
	// the arrays, and goes on once memory is there again.
	TEST(GSKickLimits, AFailedGrowthGivesUpTheOpenPrimitiveAndStoresNothingPastTheStorage)
	{
		struct Case
		{
			uint32_t prim;
			bool emptyScissor;
		};
		for (const Case& c : {Case{GSPrimType::Triangle, false}, Case{GSPrimType::TriStrip, false}, Case{GSPrimType::TriStrip, true}, Case{GSPrimType::TriFan, true}, Case{GSPrimType::LineStrip, true},
				 Case{GSPrimType::Point, false}, Case{GSPrimType::Sprite, false}})
		{
			RecordingRenderer gs;
			PrepareToDraw(gs, GifReg::Prim(c.prim));
			if (c.emptyScissor)
				WriteRegister(gs, Addr::SCISSOR_1, ScissorValue(1, 0, 0, 447));
			// Sixty vertices beyond the capacity make the kick ask for more storage while
			// allocations fail, for every type in the list.
			const uint32_t capacity = gs.VertexCapacity();
			const std::vector<TestVertex> v = PassingVertices(c.prim, capacity + 60);
			{
				// Both captures live only in this block, so they cover just the run in which
				// allocations fail.
				LogCapture log;
				AssertionCapture assertions;
				gs.FailAllocationsAfter(0);
				SendStream(gs, KickStream(KickForm::LoopXYZ2, v));
				// A negative count lifts the failure. It has to come before the second run, which
				// needs the storage to grow.
				gs.FailAllocationsAfter(-1);
				EXPECT_GT(assertions.count(), 0u) << c.prim;
				for (const std::string& m : assertions.messages())
					EXPECT_EQ(m, "Memory allocation failed");
			}
			EXPECT_EQ(gs.VertexCapacity(), capacity) << c.prim;
			// At most the vertices of one open primitive beyond the capacity, as the storage allows.
			EXPECT_LE(gs.CurrentVertexBuffer().tail, capacity + 2) << c.prim;
			for (uint16_t i : IndicesOf(gs))
				ASSERT_LT(i, gs.CurrentVertexBuffer().tail) << c.prim;

			// With memory back, the same vertices are stored and drawn as ever.
			if (c.emptyScissor)
				WriteRegister(gs, Addr::SCISSOR_1, ScissorValue(0, 639, 0, 447));
			// Ends whatever primitive the failed run left open, so the second run starts a strip
			// or fan of its own.
			WriteRegister(gs, Addr::PRIM, GifReg::Prim(c.prim));
			const size_t before = IndicesOf(gs).size();
			SendStream(gs, KickStream(KickForm::LoopXYZ2, v));
			EXPECT_GT(gs.VertexCapacity(), capacity) << c.prim;
			size_t total = IndicesOf(gs).size();
			// Part of the indices may already have left the queue in issued draws, so both places
			// are added up. Half the capacity is a loose lower bound, as the types listed here
			// emit at least about one index per vertex.
			for (const RecordedDraw& d : gs.draws())
				total += d.indices.size();
			EXPECT_GT(total, before + capacity / 2) << c.prim;
		}
	}
} // namespace
