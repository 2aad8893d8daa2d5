// Draw buffering: with "UserHacks_DrawBuffering" the queue keeps draws made under a few
// alternating register states apart and draws them in slot order, as the recording renderer sees.

#include "GSKickTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kvex::test;
using Addr = GIFRegAddress;

namespace
{
	using Indices = std::vector<uint16_t>;

	// (Cs - Cd) x As + Cd, and (Cs - Cd) x FIX + Cd with FIX 64.
	constexpr uint64_t kAlphaA = 0x44;
	// FIX starts at bit 32 and 128 counts as 1, so 64 weighs source and destination by half.
	constexpr uint64_t kAlphaB = 0x64 | (64ull << 32);
	// Depth test on, greater or equal.
	constexpr uint64_t kDepthGequal = (1u << 16) | (2u << 17);

	GSStateOptions Buffering()
	{
		GSStateOptions o;
		o.UserHacks_DrawBuffering = true;
		return o;
	}

	// Returns the raw register value, so the result can be written to PRIM as it is or handed to
	// PrepareToDraw. Blending is on by default because the states that open a slot below all use
	// it.
	uint64_t BufferingPrim(uint32_t type, bool abe = true, bool tme = false)
	{
		GIFRegPRIM p{};
		p.PRIM = type;
		p.ABE = abe;
		p.TME = tme;
		return p.U64;
	}

	// A state whose blended, depth-tested triangles may be buffered.
	void PrepareBufferable(GSState& gs, uint64_t prim = BufferingPrim(GSPrimType::Triangle))
	{
		// The general setup goes first, so the writes below override whatever it left in the same
		// registers.
		PrepareToDraw(gs, prim);
		// The vertex alpha 0x40 is 64, under the 120 that the source-alpha cases further down
		// still expect to open a slot. Raising it past 120 would change what tests blending by As
		// expect.
		WriteAll(gs, {{Addr::ZBUF_1, 0x80}, {Addr::TEST_1, kDepthGequal}, {Addr::ALPHA_1, kAlphaA}, {Addr::RGBAQ, GifReg::Rgbaq(1, 2, 3, 0x40, 1.0f)}});
	}

	// A right triangle with legs of 10 pixels. Callers step x by about 100, so the triangles of
	// one test never overlap and the area check of a resumed slot has nothing to find.
	void KickTriangle(GSState& gs, uint32_t x, uint32_t y)
	{
		KickPixel(gs, x, y);
		KickPixel(gs, x + 10, y);
		KickPixel(gs, x, y + 10);
	}

	TEST(GSDrawBuffering, WithTheOptionOffEveryChangeThatMattersDrawsTheQueue)
	{
		RecordingRenderer gs;
		PrepareBufferable(gs);
		KickTriangle(gs, 10, 10);
		WriteRegister(gs, Addr::ALPHA_1, kAlphaB);
		// The write alone asks for no flush; the queue is drawn on account of the changed state
		// only once vertices follow.
		EXPECT_FALSE(gs.CheckFlushOnRegisterWrite());
		KickTriangle(gs, 100, 10);
		WriteRegister(gs, Addr::ALPHA_1, kAlphaA);
		KickTriangle(gs, 200, 10);
		// Three triangles with two changes between them: the first and second are drawn, the third
		// is still queued.
		EXPECT_EQ(gs.draws().size(), 2u);
		EXPECT_EQ(gs.SlotCount(), 1);
		EXPECT_EQ(gs.SlotState(0).env.PRIM.U64, 0u) << "no slot state is kept without the option";
	}

	TEST(GSDrawBuffering, DrawsUnderAlternatingStatesAreCollectedPerSlotAndDrawnInSlotOrder)
	{
		RecordingRenderer gs(Buffering());
		PrepareBufferable(gs);
		KickTriangle(gs, 10, 10);
		// Slot 0 has its state recorded as soon as a triangle is queued, before any second state
		// exists to compare it with.
		EXPECT_EQ(gs.SlotState(0).env.CTXT[0].ALPHA.U64, kAlphaA);
		WriteRegister(gs, Addr::ALPHA_1, kAlphaB);
		KickTriangle(gs, 100, 10);
		EXPECT_EQ(gs.SlotCount(), 2);
		EXPECT_EQ(gs.CurrentSlot(), 1);
		WriteRegister(gs, Addr::ALPHA_1, kAlphaA);
		KickTriangle(gs, 200, 10);
		// Returning to kAlphaA selects the slot that already holds that state instead of opening a
		// third.
		EXPECT_EQ(gs.CurrentSlot(), 0);
		WriteRegister(gs, Addr::ALPHA_1, kAlphaB);
		KickTriangle(gs, 300, 10);
		EXPECT_EQ(gs.CurrentSlot(), 1);
		EXPECT_TRUE(gs.draws().empty());
		// Two triangles of three indices per slot, although they arrived alternately.
		EXPECT_EQ(gs.SlotIndexBuffer(0).count, 6u);
		EXPECT_EQ(gs.SlotIndexBuffer(1).count, 6u);

		gs.FlushWithReason(GSFlushContextChange);
		ASSERT_EQ(gs.draws().size(), 2u);
		EXPECT_EQ(gs.draws()[0].context.ALPHA.U64, kAlphaA);
		// Indices count within the slot's own vertex buffer. The triangle at x 200 was kicked
		// third overall but holds vertices 3 to 5 here, since the one at x 100 went to slot 1.
		EXPECT_EQ(gs.draws()[0].indices, (Indices{0, 1, 2, 3, 4, 5}));
		// XY packs x in the low 16 bits and y above them. Vertex 3 is the first corner of the
		// slot's second triangle.
		EXPECT_EQ(gs.draws()[0].vertices[3].XY, px(200) | (px(10) << 16));
		EXPECT_EQ(gs.draws()[1].context.ALPHA.U64, kAlphaB);
		EXPECT_EQ(gs.draws()[1].vertices[3].XY, px(300) | (px(10) << 16));
		EXPECT_EQ(gs.SlotCount(), 1);
	}

	TEST(GSDrawBuffering, AChangeBackToTheCurrentSlotsStateKeepsTheDrawQueued)
	{
		RecordingRenderer gs(Buffering());
		PrepareBufferable(gs, BufferingPrim(GSPrimType::Triangle, true, true));
		WriteRegister(gs, Addr::TEX0_1, 1ull << 34); // texture alpha used
		KickTriangle(gs, 10, 10);
		// MINU matters to the draw but not to a clamp that is no region mode, which the slot
		// comparison leaves out.
		WriteRegister(gs, Addr::CLAMP_1, 0x30);
		// Makes sure the CLAMP write was noticed as a change; otherwise the zero expected after
		// the next triangle would prove nothing.
		ASSERT_NE(gs.DirtyRegisters(), 0u);
		KickTriangle(gs, 100, 10);
		EXPECT_TRUE(gs.draws().empty());
		EXPECT_EQ(gs.SlotCount(), 1);
		// The comparison clears the dirty bits once the states are found equal, without a draw.
		EXPECT_EQ(gs.DirtyRegisters(), 0u);
		EXPECT_EQ(IndicesOf(gs).size(), 6u);
	}

	TEST(GSDrawBuffering, ANewSlotOpensOnlyForStatesWhoseOrderCannotShow)
	{
		// Each case queues one primitive under the first state, switches to the second and kicks a
		// single vertex. If a slot opens, there are two slots and no draw; if not, the first queue
		// is drawn and one slot remains.
		struct Case
		{
			const char* name;
			Writes first; // added to the first state
			uint64_t firstPrim;
			// Being written after ALPHA B, an ALPHA_1 entry in this list replaces it.
			Writes second; // the second state, after ALPHA B
			bool opens;
		};
		// Several blend rows come down to the plain source color: 0x05 is (Cd - Cd) x As + Cs,
		// 0x24 with FIX 0 is (Cs - Cd) x 0 + Cs, and FIX 128 is a full weight of 1. Such a draw
		// hides what lies beneath, so its order would show. Of the textured rows, the one that
		// opens a slot uses texture alpha and moves the base from 0 to 0x40; keeping the base at 0
		// does not open one.
		const Case cases[] = {
			{"blended depth-tested triangles", {}, BufferingPrim(GSPrimType::Triangle), {}, true},
			{"triangle strips", {}, BufferingPrim(GSPrimType::TriStrip), {}, true},
			{"first slot masks depth", {{Addr::ZBUF_1, 0x80 | (1ull << 32)}}, BufferingPrim(GSPrimType::Triangle), {}, false},
			{"another frame", {}, BufferingPrim(GSPrimType::Triangle), {{Addr::FRAME_1, 0x40}}, false},
			{"another depth buffer", {}, BufferingPrim(GSPrimType::Triangle), {{Addr::ZBUF_1, 0x90}}, false},
			{"highlight texture function", {{Addr::TEX0_1, (2ull << 35) | (1ull << 34)}}, BufferingPrim(GSPrimType::Triangle, true, true),
				{{Addr::TEX0_1, (2ull << 35) | (1ull << 34) | 0x40}}, false},
			{"texture alpha unused while blending", {{Addr::TEX0_1, 0}}, BufferingPrim(GSPrimType::Triangle, true, true), {{Addr::TEX0_1, 0x40}}, false},
			{"texture alpha used", {{Addr::TEX0_1, 1ull << 34}}, BufferingPrim(GSPrimType::Triangle, true, true), {{Addr::TEX0_1, (1ull << 34) | 0x40}}, true},
			{"same texture base", {{Addr::TEX0_1, 1ull << 34}}, BufferingPrim(GSPrimType::Triangle, true, true), {}, false},
			{"alpha test that can fail keeping", {{Addr::TEST_1, kDepthGequal | 1 | (6 << 1) | (0x10 << 4)}}, BufferingPrim(GSPrimType::Triangle), {}, false},
			{"blending by destination alpha", {{Addr::ALPHA_1, 0x54}}, BufferingPrim(GSPrimType::Triangle), {}, false},
			{"points", {}, BufferingPrim(GSPrimType::Point), {}, false},
			{"lines", {}, BufferingPrim(GSPrimType::Line), {}, false},
			{"sprites", {}, BufferingPrim(GSPrimType::Sprite), {}, false},
			{"no blending in the new state", {}, BufferingPrim(GSPrimType::Triangle), {{Addr::PRIM, BufferingPrim(GSPrimType::Triangle, false)}}, false},
			{"depth test less than", {}, BufferingPrim(GSPrimType::Triangle), {{Addr::TEST_1, (1u << 16) | (3u << 17)}}, false},
			// The first state's blending, told apart by FBA.
			{"source alpha above 120", {}, BufferingPrim(GSPrimType::Triangle), {{Addr::ALPHA_1, kAlphaA}, {Addr::FBA_1, 1}, {Addr::RGBAQ, GifReg::Rgbaq(1, 2, 3, 121, 1.0f)}}, false},
			{"source alpha 120", {}, BufferingPrim(GSPrimType::Triangle), {{Addr::ALPHA_1, kAlphaA}, {Addr::FBA_1, 1}, {Addr::RGBAQ, GifReg::Rgbaq(1, 2, 3, 120, 1.0f)}}, true},
			{"source alpha with a texture function", {}, BufferingPrim(GSPrimType::Triangle), {{Addr::ALPHA_1, kAlphaA}, {Addr::FBA_1, 1}, {Addr::TEX0_1, 1ull << 35}}, false},
			{"A equals B with D 0", {}, BufferingPrim(GSPrimType::Triangle), {{Addr::ALPHA_1, 0x05}}, false},
			{"FIX 0 with D 0", {}, BufferingPrim(GSPrimType::Triangle), {{Addr::ALPHA_1, 0x24}}, false},
			{"FIX 128", {}, BufferingPrim(GSPrimType::Triangle), {{Addr::ALPHA_1, 0x64 | (128ull << 32)}}, false},
			{"FIX 120", {}, BufferingPrim(GSPrimType::Triangle), {{Addr::ALPHA_1, 0x64 | (120ull << 32)}}, true},
		};
		for (const Case& c : cases)
		{
			RecordingRenderer gs(Buffering());
			PrepareBufferable(gs, c.firstPrim);
			WriteAll(gs, c.first);
			// The first two vertices differ in both x and y, so they also span a real sprite.
			// KickTriangle's first two share y and would give a sprite no height.
			KickPixel(gs, 10, 10);
			KickPixel(gs, 20, 20);
			KickPixel(gs, 10, 20);
			// Without a queued primitive there would be nothing to keep apart, and the counts
			// below would not test the decision.
			ASSERT_FALSE(IndicesOf(gs).empty()) << c.name;
			WriteRegister(gs, Addr::ALPHA_1, kAlphaB);
			WriteAll(gs, c.second);
			// Writing back the current PRIM drops vertices left over from the first primitive,
			// such as the third one of a line or sprite, while keeping a PRIM change made by the
			// second state.
			WriteRegister(gs, Addr::PRIM, gs.Env().PRIM.U64); // a fresh primitive
			// One vertex is enough: the choice between a new slot and a flush is made before any
			// primitive completes.
			KickPixel(gs, 100, 100);
			EXPECT_EQ(gs.SlotCount(), c.opens ? 2 : 1) << c.name;
			EXPECT_EQ(gs.draws().size(), c.opens ? 0u : 1u) << c.name;
		}
	}

	TEST(GSDrawBuffering, ANewSlotCarriesTheOpenVerticesOfAStripOrFan)
	{
		struct Case
		{
			uint32_t prim;
			uint32_t carried;
			Indices indices; // in the new slot after one more vertex
		};
		// Of four kicked vertices the strip needs its last two, so the next vertex gets index 2.
		// The fan takes all four along, and its new triangle joins the center 0, the last vertex 3
		// and the new vertex 4.
		for (const Case& c : {Case{GSPrimType::TriStrip, 2, {0, 1, 2}}, Case{GSPrimType::TriFan, 4, {0, 3, 4}}})
		{
			RecordingRenderer gs(Buffering());
			PrepareBufferable(gs, BufferingPrim(c.prim));
			const uint32_t pos[4][2] = {{50, 50}, {100, 50}, {100, 100}, {50, 100}};
			for (const auto& p : pos)
				KickPixel(gs, p[0], p[1]);
			// PRIM is deliberately not rewritten here, since that would end the strip or fan and
			// leave nothing to carry.
			WriteRegister(gs, Addr::ALPHA_1, kAlphaB);
			KickPixel(gs, 0, 150);
			ASSERT_EQ(gs.SlotCount(), 2) << c.prim;
			const GSVertexBuffer& vb = gs.SlotVertexBuffer(1);
			EXPECT_EQ(gs.SlotIndexBuffer(1).count, 3u) << c.prim;
			EXPECT_EQ(Indices(gs.SlotIndexBuffer(1).indices, gs.SlotIndexBuffer(1).indices + 3), c.indices) << c.prim;
			EXPECT_EQ(vb.tail, c.carried + 1) << c.prim;
			// The carried vertices are the open ones, oldest first, and the ring follows them.
			const uint32_t first = 4 - c.carried;
			for (uint32_t i = 0; i < c.carried; i++)
				EXPECT_EQ(vb.vertices[i].XY, px(pos[first + i][0]) | (px(pos[first + i][1]) << 16)) << c.prim;
			// The ring has four entries, hence the mask. Just before the newest entry comes the
			// last carried vertex, (50, 100), then the vertex at x 0.
			EXPECT_EQ(vb.xyRing[(vb.xyTail - 2) & 3][0], static_cast<int32_t>(px(50))) << c.prim;
			EXPECT_EQ(vb.xyRing[(vb.xyTail - 1) & 3][0], 0) << c.prim;
			if (c.prim == GSPrimType::TriFan)
			{
				// A fan also needs its center, the first vertex at (50, 50), kept as the head in
				// the new slot.
				EXPECT_EQ(vb.xyHead[1], static_cast<int32_t>(px(50)));
			}
			EXPECT_TRUE(gs.draws().empty());
		}
	}

	TEST(GSDrawBuffering, AResumedSlotDropsItsUnfinishedVerticesAndTakesTheOpenOnesOfTheStrip)
	{
		RecordingRenderer gs(Buffering());
		PrepareBufferable(gs, BufferingPrim(GSPrimType::TriStrip));
		KickPixel(gs, 50, 50);
		KickPixel(gs, 100, 50);
		KickPixel(gs, 100, 100); // (0, 1, 2) in slot 0
		WriteRegister(gs, Addr::ALPHA_1, kAlphaB);
		KickPixel(gs, 50, 100); // slot 1 with the strip's last two: (0, 1, 2)
		WriteRegister(gs, Addr::ALPHA_1, kAlphaA);
		// The open vertices are now (100, 100) and (50, 100). The second was kicked while slot 1
		// was current, so slot 0 has to receive it from there.
		KickPixel(gs, 0, 150);
		ASSERT_EQ(gs.CurrentSlot(), 0);
		EXPECT_FALSE(gs.FreshSlot());
		// Slot 0 starts again after its last index; the strip's open vertices follow.
		const GSVertexBuffer& vb = gs.SlotVertexBuffer(0);
		EXPECT_EQ(Indices(gs.SlotIndexBuffer(0).indices, gs.SlotIndexBuffer(0).indices + gs.SlotIndexBuffer(0).count), (Indices{0, 1, 2, 3, 4, 5}));
		// The same position as vertex 2, stored again: the carried pair is appended rather than
		// shared with the earlier triangle.
		EXPECT_EQ(vb.vertices[3].XY, px(100) | (px(100) << 16));
		EXPECT_EQ(vb.vertices[4].XY, px(50) | (px(100) << 16));
		EXPECT_EQ(vb.vertices[5].XY, 0 | (px(150) << 16));
		EXPECT_EQ(gs.QueuedEnv().CTXT[0].ALPHA.U64, kAlphaA);
		EXPECT_EQ(gs.DirtyRegisters(), 0u);
		EXPECT_TRUE(gs.draws().empty());
	}

	TEST(GSDrawBuffering, ThreeSlotsAtMostAndANewOneOnlyFromTheSecond)
	{
		// FIX 32 and FIX 16 both stay below the opaque range, so only the slot rules can cause a
		// flush here.
		constexpr uint64_t kAlphaC = 0x64 | (32ull << 32);
		constexpr uint64_t kAlphaD = 0x64 | (16ull << 32);
		{
			RecordingRenderer gs(Buffering());
			PrepareBufferable(gs);
			uint32_t x = 10;
			for (const uint64_t alpha : {kAlphaA, kAlphaB, kAlphaC})
			{
				WriteRegister(gs, Addr::ALPHA_1, alpha);
				KickTriangle(gs, x, 10);
				x += 100;
			}
			EXPECT_EQ(gs.SlotCount(), 3);
			EXPECT_TRUE(gs.draws().empty());
			WriteRegister(gs, Addr::ALPHA_1, kAlphaD);
			KickTriangle(gs, 10, 10);
			// One draw for each of A, B and C; the triangle under D then begins a new queue in
			// slot 0.
			EXPECT_EQ(gs.draws().size(), 3u) << "a fourth state draws every slot";
			EXPECT_EQ(gs.SlotCount(), 1);
		}
		{
			RecordingRenderer gs(Buffering());
			PrepareBufferable(gs);
			uint32_t x = 10;
			// The second A makes slot 0 current again. C then arrives with only two slots in use,
			// yet opens no third, because the current slot is not the last one.
			for (const uint64_t alpha : {kAlphaA, kAlphaB, kAlphaA, kAlphaC})
			{
				WriteRegister(gs, Addr::ALPHA_1, alpha);
				KickTriangle(gs, x, 10);
				x += 100;
			}
			EXPECT_EQ(gs.draws().size(), 2u) << "a third state while slot 0 is current draws both";
			EXPECT_EQ(gs.SlotCount(), 1);
		}
	}

	TEST(GSDrawBuffering, TheFirstPrimitiveOfAResumedSlotIsCheckedForOrder)
	{
		struct Case
		{
			const char* name;
			uint64_t secondTest; // TEST of the second state
			uint32_t prim;
			uint32_t v[3][2]; // pixels of the resumed slot's first primitive
			bool flush;
		};
		// The first slot drew a triangle over 50-100 x 50-100, the second one at 150-200, each
		// as the primitive type of the case.
		const uint64_t alphaTested = kDepthGequal | 1 | (6 << 1) | (0x10 << 4) | (1 << 12);
		// The boxes decide: (60, 60) lies within 50-100, slot 0's own area, and (160, 160) within
		// 150-200, the later slot's area, which matters only if that slot is alpha-tested. The
		// continuing strip begins with (100, 50) and (100, 100), the last two vertices of slot 0,
		// so it counts as the same strip and stays queued.
		const Case cases[] = {
			{"inside the slot's own area", kDepthGequal, GSPrimType::Triangle, {{60, 60}, {70, 60}, {60, 70}}, true},
			{"outside it", kDepthGequal, GSPrimType::Triangle, {{300, 300}, {310, 300}, {300, 310}}, false},
			{"over an alpha-tested slot queued after it", alphaTested, GSPrimType::Triangle, {{160, 160}, {170, 160}, {160, 170}}, true},
			{"over a slot queued after it without an alpha test", kDepthGequal, GSPrimType::Triangle, {{160, 160}, {170, 160}, {160, 170}}, false},
			{"a strip going on where it stopped", kDepthGequal, GSPrimType::TriStrip, {{100, 50}, {100, 100}, {50, 100}}, false},
			{"a strip starting anew inside its area", kDepthGequal, GSPrimType::TriStrip, {{60, 60}, {70, 60}, {60, 70}}, true},
			{"a fan whose first vertex lies below the area", kDepthGequal, GSPrimType::TriFan, {{60, 300}, {70, 60}, {60, 70}}, false},
		};
		for (const Case& c : cases)
		{
			RecordingRenderer gs(Buffering());
			PrepareBufferable(gs, BufferingPrim(c.prim));
			KickPixel(gs, 50, 50);
			KickPixel(gs, 100, 50);
			KickPixel(gs, 100, 100);
			// Rewriting PRIM starts a new primitive, so slot 1 holds only the three vertices
			// kicked next and its area is exactly 150-200.
			WriteAll(gs, {{Addr::ALPHA_1, kAlphaB}, {Addr::TEST_1, c.secondTest}, {Addr::PRIM, BufferingPrim(c.prim)}});
			KickPixel(gs, 150, 150);
			KickPixel(gs, 200, 150);
			KickPixel(gs, 200, 200);
			ASSERT_EQ(gs.SlotCount(), 2) << c.name;
			// Back to the first state with a fresh primitive: the slot is resumed with nothing carried.
			WriteAll(gs, {{Addr::ALPHA_1, kAlphaA}, {Addr::TEST_1, kDepthGequal}, {Addr::PRIM, BufferingPrim(c.prim)}});
			KickPixel(gs, c.v[0][0], c.v[0][1]);
			KickPixel(gs, c.v[1][0], c.v[1][1]);
			ASSERT_EQ(gs.CurrentSlot(), 0) << c.name;
			// The slot stays fresh until its first primitive is complete, as the order check needs
			// all three vertices.
			EXPECT_TRUE(gs.FreshSlot()) << c.name;
			KickPixel(gs, c.v[2][0], c.v[2][1]);
			EXPECT_FALSE(gs.FreshSlot()) << c.name;
			// A flush draws both slots; the primitive then starts a draw of its own.
			EXPECT_EQ(gs.draws().size(), c.flush ? 2u : 0u) << c.name;
			// Without a flush the new triangle joins the three indices already in slot 0, making
			// 6; after one, only its own 3 are queued.
			EXPECT_EQ(IndicesOf(gs).size(), c.flush ? 3u : 6u) << c.name;
		}
	}
} // namespace
