// The draw-queue tests of the vertex kick: whether pending register changes force the queued
// primitives out, and the sprite shape test.

#include "GSKickTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace kvex::test;
using Reg = GIFPackedRegister;
using Addr = GIFRegAddress;

namespace
{

	// Fields that are not named stay zero, among them the context bit, so such a primitive draws
	// with the registers of context 1.
	uint64_t Prim(uint32_t type, bool tme = false, bool abe = false, bool fge = false)
	{
		GIFRegPRIM p{};
		p.PRIM = type;
		p.TME = tme;
		p.ABE = abe;
		p.FGE = fge;
		return p.U64;
	}

	// ATST 0 lets no pixel pass. AFAIL then decides what a failed pixel still writes: 0 nothing, 1
	// the frame only, 2 the depth only.
	uint64_t AlphaTestValue(uint32_t ate, uint32_t atst, uint32_t afail, uint32_t date = 0)
	{
		GIFRegTEST t{};
		t.ATE = ate;
		t.ATST = atst;
		t.AFAIL = afail;
		t.DATE = date;
		return t.U64;
	}

	// Three kicks close exactly one triangle. The callers rely on it being queued but not yet
	// drawn.
	void DrawTriangle(GSState& gs)
	{
		KickPixel(gs, 10, 10);
		KickPixel(gs, 20, 10);
		KickPixel(gs, 10, 20);
	}

	struct ChangeCase
	{
		const char* name;
		Writes before; // the state the first triangle is drawn under (after PRIM)
		uint64_t prim;
		// Written after the triangle is queued, so these changes are pending when the check is
		// made.
		Writes change;
		bool flush;
		uint32_t dirtyAfter; // the dirty-register word after the answer; a false one forgets it
	};

	TEST(GSKickPendingChanges, ChangesForceAFlushExactlyWhenTheQueuedDrawDependsOnThem)
	{
		// With the alpha test never passing, the AFAIL value alone settles which buffers the
		// queued triangle writes, and so whether a new FRAME or ZBUF value matters to it.
		const uint64_t neverKeep = AlphaTestValue(1, 0, 0);
		const uint64_t neverFrameOnly = AlphaTestValue(1, 0, 1);
		const uint64_t neverDepthOnly = AlphaTestValue(1, 0, 2);
		// Most registers come in pairs of cases: one where the queued draw uses the value and must
		// go out first, and one where it does not. In the case with a change left over, the strip
		// is of the same class as the triangle, so the PRIM bit is dropped and only the scissor
		// bit stays. The TEX1 value 1 << 2 sets one mip level.
		const ChangeCase cases[] = {
			{"same class, same bits 3-10", {}, Prim(GSPrimType::Triangle), {{Addr::PRIM, Prim(GSPrimType::TriStrip)}}, false, 0},
			{"another class", {}, Prim(GSPrimType::Triangle), {{Addr::PRIM, Prim(GSPrimType::Sprite)}}, true, GSDirtyPRIM},
			{"another blending bit", {}, Prim(GSPrimType::Triangle), {{Addr::PRIM, Prim(GSPrimType::Triangle, false, true)}}, true, GSDirtyPRIM},
			{"same class with a change left over", {}, Prim(GSPrimType::Triangle), {{Addr::PRIM, Prim(GSPrimType::TriStrip)}, {Addr::SCISSOR_1, ScissorValue(0, 100, 0, 100)}},
				true, GSDirtySCISSOR},
			{"scissor", {}, Prim(GSPrimType::Triangle), {{Addr::SCISSOR_1, ScissorValue(0, 100, 0, 100)}}, true, GSDirtySCISSOR},
			{"offset", {}, Prim(GSPrimType::Triangle), {{Addr::XYOFFSET_1, OffsetValue(16, 0)}}, true, GSDirtyXYOFFSET},
			{"alpha test", {}, Prim(GSPrimType::Triangle), {{Addr::TEST_1, AlphaTestValue(1, 2, 0)}}, true, GSDirtyTEST},
			{"scan mask", {}, Prim(GSPrimType::Triangle), {{Addr::SCANMSK, 2}}, true, GSDirtySCANMSK},
			{"dithering switched", {}, Prim(GSPrimType::Triangle), {{Addr::DTHE, 1}}, true, GSDirtyDTHE},
			{"dither matrix without dithering", {}, Prim(GSPrimType::Triangle), {{Addr::DIMX, 0x1234}}, false, 0},
			{"dither matrix with dithering", {{Addr::DTHE, 1}}, Prim(GSPrimType::Triangle), {{Addr::DIMX, 0x1234}}, true, GSDirtyDIMX},
			{"alpha without blending", {}, Prim(GSPrimType::Triangle), {{Addr::ALPHA_1, 0x44}}, false, 0},
			{"alpha with blending", {}, Prim(GSPrimType::Triangle, false, true), {{Addr::ALPHA_1, 0x44}}, true, GSDirtyALPHA},
			{"PABE with blending", {}, Prim(GSPrimType::Triangle, false, true), {{Addr::PABE, 1}}, true, GSDirtyPABE},
			{"fog colour without fog", {}, Prim(GSPrimType::Triangle), {{Addr::FOGCOL, 0x123456}}, false, 0},
			{"fog colour with fog", {}, Prim(GSPrimType::Triangle, false, false, true), {{Addr::FOGCOL, 0x123456}}, true, GSDirtyFOGCOL},
			{"frame", {}, Prim(GSPrimType::Triangle), {{Addr::FRAME_1, 0x10}}, true, GSDirtyFRAME},
			{"frame never written (alpha never, keep)", {{Addr::TEST_1, neverKeep}}, Prim(GSPrimType::Triangle), {{Addr::FRAME_1, 0x10}}, false, 0},
			{"frame never written (alpha never, depth only)", {{Addr::TEST_1, neverDepthOnly}}, Prim(GSPrimType::Triangle), {{Addr::FRAME_1, 0x10}}, false, 0},
			{"frame written by destination alpha test", {{Addr::TEST_1, AlphaTestValue(1, 0, 0, 1)}}, Prim(GSPrimType::Triangle), {{Addr::FRAME_1, 0x10}}, true,
				GSDirtyFRAME},
			{"colour clamp, frame never written", {{Addr::TEST_1, neverKeep}}, Prim(GSPrimType::Triangle), {{Addr::COLCLAMP, 1}}, false, 0},
			{"depth buffer", {}, Prim(GSPrimType::Triangle), {{Addr::ZBUF_1, 0x10}}, true, GSDirtyZBUF},
			{"depth never written (alpha never, frame only)", {{Addr::TEST_1, neverFrameOnly}}, Prim(GSPrimType::Triangle), {{Addr::ZBUF_1, 0x10}}, false, 0},
			{"depth written (alpha never, depth only)", {{Addr::TEST_1, neverDepthOnly}}, Prim(GSPrimType::Triangle), {{Addr::ZBUF_1, 0x10}}, true, GSDirtyZBUF},
			{"texture of an untextured draw", {}, Prim(GSPrimType::Triangle), {{Addr::TEX0_1, 0x40}}, false, 0},
			{"texture of a textured draw", {}, Prim(GSPrimType::Triangle, true), {{Addr::TEX0_1, 0x40}}, true, GSDirtyTEX0},
			{"clamp of a textured draw", {}, Prim(GSPrimType::Triangle, true), {{Addr::CLAMP_1, 1}}, true, GSDirtyCLAMP},
			{"texture alpha of a textured draw", {}, Prim(GSPrimType::Triangle, true), {{Addr::TEXA, 0x80}}, true, GSDirtyTEXA},
			{"mip pointers without mip levels", {}, Prim(GSPrimType::Triangle, true), {{Addr::MIPTBP1_1, 0x40}}, false, 0},
			{"mip pointers with mip levels", {{Addr::TEX1_1, 1 << 2}}, Prim(GSPrimType::Triangle, true), {{Addr::MIPTBP2_1, 0x40}}, true, GSDirtyMIPTBP2},
			{"context 2 of a context-1 draw", {}, Prim(GSPrimType::Triangle), {{Addr::SCISSOR_2, ScissorValue(0, 100, 0, 100)}}, false, 0},
		};
		for (const ChangeCase& c : cases)
		{
			// Both blocks below need the same starting point. The order matters: PRIM and the
			// earlier state, then the triangle, then the change under test.
			auto prepare = [&c](RecordingRenderer& gs) {
				PrepareToDraw(gs, c.prim);
				WriteAll(gs, c.before);
				DrawTriangle(gs);
				// A case means nothing unless the triangle is really waiting in the queue. The
				// assertion leaves only this lambda, not the test.
				ASSERT_EQ(gs.CurrentIndexBuffer().count, 3u);
				WriteAll(gs, c.change);
			};
			{
				// A renderer of its own, because asking the question can clear dirty bits and
				// would alter what the kick in the second block sees.
				RecordingRenderer gs;
				prepare(gs);
				EXPECT_EQ(gs.PendingChangesNeedFlush(), c.flush) << c.name;
				EXPECT_EQ(gs.DirtyRegisters(), c.dirtyAfter) << c.name;
			}
			{
				// The kick draws the queued triangle first exactly then.
				RecordingRenderer gs;
				prepare(gs);
				// One more vertex is enough to trigger the check, although it closes no triangle
				// by itself.
				KickPixel(gs, 100, 100);
				ASSERT_EQ(gs.draws().size(), c.flush ? 1u : 0u) << c.name;
				if (c.flush)
				{
					EXPECT_EQ(gs.draws()[0].flushReason, GSFlushContextChange) << c.name;
					EXPECT_EQ(gs.draws()[0].indices.size(), 3u) << c.name;
					// After the flush the new draw holds just this one vertex, so there are no
					// indices yet. Without a flush the three of the queued triangle are still
					// there.
					EXPECT_TRUE(IndicesOf(gs).empty()) << c.name;
				}
				else
				{
					EXPECT_EQ(IndicesOf(gs).size(), 3u) << c.name;
				}
			}
		}
	}

	TEST(GSKickPendingChanges, AVertexThatClosesNothingChecksOnlyForAnotherClassOrOffset)
	{
		struct Case
		{
			const char* name;
			Writes change;
			std::function<void(GSState&)> vertex;
			bool flush;
		};
		// Three ways to send one vertex: a packed XYZ2 with the ADC bit, a write of XYZ3, and a
		// plain packed XYZ2. The first two store the vertex without a drawing kick.
		auto adc = [](GSState& gs) { KickWithAdc(gs, px(100), px(100)); };
		auto xyz3 = [](GSState& gs) { Store(gs, px(100), px(100)); };
		auto packedKick = [](GSState& gs) {
			GifStreamBuilder s;
			s.Tag(1, GIFDataFormat::Packed, {Reg::XYZ2}).PackedXYZ(px(100), px(100), 0);
			SendStream(gs, s);
		};
		// A scissor change can wait while vertices are only stored, but a new offset or class
		// cannot. The last case is the counterpart: the same scissor change with a real kick does
		// flush.
		const Case cases[] = {
			{"ADC after a scissor change", {{Addr::SCISSOR_1, ScissorValue(0, 100, 0, 100)}}, adc, false},
			{"XYZ3 after a scissor change", {{Addr::SCISSOR_1, ScissorValue(0, 100, 0, 100)}}, xyz3, false},
			{"ADC after an offset change", {{Addr::XYOFFSET_1, OffsetValue(16, 16)}}, adc, true},
			{"XYZ3 after an offset change", {{Addr::XYOFFSET_1, OffsetValue(16, 16)}}, xyz3, true},
			{"ADC after a change of class", {{Addr::PRIM, Prim(GSPrimType::Sprite)}}, adc, true},
			{"XYZ3 after a change of class", {{Addr::PRIM, Prim(GSPrimType::Sprite)}}, xyz3, true},
			{"packed kick without ADC after a scissor change", {{Addr::SCISSOR_1, ScissorValue(0, 100, 0, 100)}}, packedKick, true},
		};
		for (const Case& c : cases)
		{
			RecordingRenderer gs;
			PrepareToDraw(gs, Prim(GSPrimType::Triangle));
			DrawTriangle(gs);
			WriteAll(gs, c.change);
			c.vertex(gs);
			EXPECT_EQ(gs.draws().size(), c.flush ? 1u : 0u) << c.name;
		}
	}

	TEST(GSKickPendingChanges, ALoopTagChecksOnceBeforeItsFirstGroup)
	{
		RecordingRenderer gs;
		PrepareToDraw(gs, Prim(GSPrimType::Triangle));
		DrawTriangle(gs);
		WriteRegister(gs, Addr::SCISSOR_1, ScissorValue(0, 300, 0, 300));
		// Two triangles in six vertices, sent below as one tag so that they go through the loop
		// handler.
		const std::vector<TestVertex> v = {{px(50), px(50)}, {px(60), px(50)}, {px(50), px(60)}, {px(70), px(70)}, {px(80), px(70)}, {px(70), px(80)}};
		SendStream(gs, KickStream(KickForm::LoopXYZF2, v));
		// A single draw, holding the old triangle, means the check flushed before the first group
		// and not again between the two new triangles.
		ASSERT_EQ(gs.draws().size(), 1u);
		EXPECT_EQ(gs.draws()[0].indices.size(), 3u);
		// Both triangles of the loop went into the new draw under the new scissor.
		EXPECT_EQ(IndicesOf(gs), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
		EXPECT_EQ(gs.QueuedEnv().CTXT[0].SCISSOR.U64, ScissorValue(0, 300, 0, 300));
		EXPECT_EQ(gs.DirtyRegisters(), 0u);
	}

	TEST(GSKickPendingChanges, ChangesBeforeTheFirstPrimitiveOfADrawNeedNoFlush)
	{
		RecordingRenderer gs;
		PrepareToDraw(gs, Prim(GSPrimType::Triangle));
		KickPixel(gs, 10, 10);
		KickPixel(gs, 20, 10);
		// Two vertices are stored but no primitive is queued, so there is nothing that depends on
		// the old frame.
		WriteRegister(gs, Addr::FRAME_1, 0x20);
		KickPixel(gs, 10, 20);
		EXPECT_TRUE(gs.draws().empty());
		// The draw starts with its first primitive, under the state of that moment.
		EXPECT_EQ(gs.QueuedEnv().CTXT[0].FRAME.FBP, 0x20u);
		EXPECT_EQ(IndicesOf(gs).size(), 3u);
	}

	TEST(GSKickSpriteCheck, EightPixelsWideTwoHighOrARegionWrapMode)
	{
		struct Case
		{
			// The low four bits are the fraction: px(18) + 8 is 18.5 pixels and px(12) + 15 is
			// just below 13.
			uint32_t x0, y0, x1, y1; // 12.4
			// The horizontal mode is in bits 0-1 and the vertical one in bits 2-3. Thus 2 is
			// region clamp across, 3 << 2 region repeat down, and 1 | (1 << 2) plain clamp both
			// ways.
			uint64_t clamp;
			bool expected;
		};
		// From 10 to 18 is 8 pixels wide and passes at any height; 7 and 9 do not. From 10 to 12
		// is 2 high and passes at a width of 30, while 3 high fails. A region mode in one
		// direction is enough whatever the size.
		const Case cases[] = {
			{px(10), px(10), px(18), px(30), 0, true},
			{px(18), px(30), px(10), px(10), 0, true}, // the other way round
			{px(10), px(10), px(18) + 8, px(30), 0, true}, // the fraction does not count
			{px(10), px(10), px(19), px(30), 0, false},
			{px(10), px(10), px(17), px(30), 0, false},
			{px(10), px(10), px(40), px(12), 0, true},
			{px(10), px(10), px(40), px(12) + 15, 0, true},
			{px(10), px(10), px(40), px(13), 0, false},
			{px(10), px(10), px(40), px(30), 2, true}, // WMS region clamp
			{px(10), px(10), px(40), px(30), 3 << 2, true}, // WMT region repeat
			{px(10), px(10), px(40), px(30), 1 | (1 << 2), false}, // plain clamp
		};
		for (const Case& c : cases)
		{
			RecordingRenderer gs;
			PrepareToDraw(gs, Prim(GSPrimType::Sprite));
			WriteRegister(gs, Addr::CLAMP_1, c.clamp);
			// Two kicks close one sprite, and the check is then asked about that sprite while it
			// is still queued.
			Kick(gs, c.x0, c.y0);
			Kick(gs, c.x1, c.y1);
			EXPECT_EQ(gs.SpriteKickCheck(), c.expected) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1 << " clamp " << c.clamp;
		}
	}
} // namespace
