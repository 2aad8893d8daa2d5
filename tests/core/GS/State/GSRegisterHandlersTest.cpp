// The GIF register handlers, driven through GIF packets.

#include "GifStreamBuilder.h"
#include "RecordingRenderer.h"

#include <gtest/gtest.h>

#include <string>

using namespace kvex::test;
using Reg = GIFPackedRegister;
using Addr = GIFRegAddress;

namespace
{
	// Takes the raw bytes the builder holds and pushes them through GIF path 2 in one call. The
	// state in gs carries over from one call to the next, so a test can build up registers over
	// several packets.
	void Send(GSState& gs, const GifStreamBuilder& s)
	{
		SendGif(gs, GifPath::Path2, s.data(), s.size());
	}

	// Wraps one address and value in a packet of its own, so the register is reached through the
	// GIF decoder and its handler table, not by calling a handler directly.
	void Write(GSState& gs, Addr address, uint64_t value)
	{
		GifStreamBuilder s;
		s.WriteRegisters({{address, value}});
		Send(gs, s);
	}

	// These are bit patterns of floats: 1.0, 2^-126 and the largest finite value. The Q tests
	// compare bits because a NaN equals nothing, and because -0.0 == 0.0 would hide a lost sign.
	constexpr uint32_t kOne = 0x3F800000;
	constexpr uint32_t kSmallestNormal = 0x00800000;
	constexpr uint32_t kLargestFinite = 0x7F7FFFFF;

	// Packed STQ replaces two kinds of Q: zero becomes the smallest normal number and a NaN the
	// largest finite one, with the NaN's sign dropped (0xFFC00001 gives 0x7F7FFFFF). Negative
	// zero, infinity and the denormal with bits 1 pass unchanged, so a handler must not simply
	// flush denormals or clamp infinities.
	TEST(GSVertexAttributes, QOfPackedSTQReachesTheNextPackedRGBAWithoutZeroOrNaN)
	{
		struct Case
		{
			uint32_t q;
			uint32_t expected;
		};
		RecordingRenderer gs;
		for (const Case& c : {Case{0, kSmallestNormal}, Case{0x7FC00000, kLargestFinite}, Case{0xFFC00001, kLargestFinite},
				 Case{0x80000000, 0x80000000}, Case{0x7F800000, 0x7F800000}, Case{GifReg::FloatBits(2.5f), GifReg::FloatBits(2.5f)}, Case{1, 1}})
		{
			GifStreamBuilder s;
			s.Tag(1, GIFDataFormat::Packed, {Reg::STQ, Reg::RGBA});
			// STQ has to come before RGBA in the tag. Packed RGBA carries no Q of its own and
			// copies the pending one that STQ left behind.
			s.PackedSTQBits(GifReg::FloatBits(0.25f), GifReg::FloatBits(0.75f), c.q).PackedRGBA(10, 20, 30, 40);
			Send(gs, s);
			const GSGuestVertex& v = gs.CurrentVertex();
			EXPECT_EQ(GifReg::FloatBits(v.Q), c.expected) << std::hex << c.q;
			// The pending Q must already hold the replaced value; RGBA only passes it on.
			EXPECT_EQ(GifReg::FloatBits(gs.PendingQ()), c.expected) << std::hex << c.q;
			EXPECT_EQ(v.S, 0.25f);
			EXPECT_EQ(v.T, 0.75f);
		}
	}

	// The RGBAQ register carries its own Q and treats zero differently from packed STQ: 0 becomes
	// 1.0, not the smallest normal number. NaNs still become the positive largest finite value, as
	// 0xFF800001 shows, and negative zero is kept.
	TEST(GSVertexAttributes, QOfRGBAQRegisterIsOneForZeroAndFiniteForNaN)
	{
		struct Case
		{
			uint32_t q;
			uint32_t expected;
		};
		RecordingRenderer gs;
		for (const Case& c : {Case{0, kOne}, Case{0x7FC00000, kLargestFinite}, Case{0xFF800001, kLargestFinite},
				 Case{0x80000000, 0x80000000}, Case{GifReg::FloatBits(-3.0f), GifReg::FloatBits(-3.0f)}})
		{
			Write(gs, Addr::RGBAQ, GifReg::RgbaqBits(1, 2, 3, 4, c.q));
			EXPECT_EQ(GifReg::FloatBits(gs.CurrentVertex().Q), c.expected) << std::hex << c.q;
		}
	}

	// Three packets separate the two kinds of tag. The first two end with a tag that has one loop
	// and expect Q to be 1; the third stops after the tag without loops and expects the 4.0 from
	// STQ to be still pending.
	TEST(GSVertexAttributes, EveryTagWithLoopsStartsWithAQOfOne)
	{
		RecordingRenderer gs;
		GifStreamBuilder s;
		s.Tag(1, GIFDataFormat::Packed, {Reg::STQ}).PackedSTQ(0, 0, 4.0f);
		// A tag without loops leaves the pending Q alone...
		s.Tag(0, GIFDataFormat::Packed, {Reg::NOP});
		// The loop carries nothing but a NOP, so the return of Q from 4.0 to 1.0 can only come
		// from the tag itself. It also shows that the reset applies in Reglist format as well as
		// in Packed.
		s.Tag(1, GIFDataFormat::Reglist, {Reg::NOP}).Word(0).End();
		Send(gs, s);
		EXPECT_EQ(gs.PendingQ(), 1.0f);

		GifStreamBuilder t;
		t.Tag(1, GIFDataFormat::Packed, {Reg::STQ}).PackedSTQ(0, 0, 4.0f);
		t.Tag(0, GIFDataFormat::Packed, {Reg::NOP});
		t.Tag(1, GIFDataFormat::Packed, {Reg::RGBA}).PackedRGBA(0, 0, 0, 0);
		Send(gs, t);
		// ...while the RGBA tag, with one loop, set it back to 1.
		EXPECT_EQ(gs.CurrentVertex().Q, 1.0f);

		// Without this packet, the two checks above would also pass if a tag with zero loops reset
		// Q.
		GifStreamBuilder u;
		u.Tag(1, GIFDataFormat::Packed, {Reg::STQ}).PackedSTQ(0, 0, 4.0f);
		u.Tag(0, GIFDataFormat::Packed, {Reg::NOP});
		Send(gs, u);
		EXPECT_EQ(gs.PendingQ(), 4.0f);
	}

	// The same vertex attributes arrive in two layouts: packed quadwords spread the components
	// over 32-bit words, while the 64-bit registers hold them close together. Both must end up in
	// the same fields of the current vertex.
	TEST(GSVertexAttributes, PackedAndRegisterFormsFillTheCurrentVertex)
	{
		RecordingRenderer gs;
		GifStreamBuilder s;
		s.Tag(1, GIFDataFormat::Packed, {Reg::RGBA, Reg::UV, Reg::FOG});
		// Only the low byte of each RGBA word counts.
		s.Qword(0x0000AB1100000012ull, 0x0000FF3400000056ull);
		// U and V each take the low 14 bits of their word: 0xFFFFC456 gives 0x0456 and 0xFFFFC123
		// gives 0x0123. The vertex then holds V from bit 16 upwards.
		s.Qword(0xFFFFC123FFFFC456ull, 0);
		s.PackedFOG(0x9A);
		Send(gs, s);
		// This is a copy, so it has to be fetched again after the second packet.
		GSGuestVertex v = gs.CurrentVertex();
		EXPECT_EQ(v.R, 0x12);
		EXPECT_EQ(v.G, 0x11);
		EXPECT_EQ(v.B, 0x56);
		EXPECT_EQ(v.A, 0x34);
		EXPECT_EQ(v.UV, 0x0456u | (0x0123u << 16));
		EXPECT_EQ(v.FOG, 0x9Au);

		GifStreamBuilder t;
		// The UV register filled with ones must store only two 14-bit fields, 0x3FFF3FFF. FOG sits
		// in the top byte of its register, and RGBAQ_2 is a second address that writes the same
		// vertex colour and Q as RGBAQ.
		t.WriteRegisters({{Addr::ST, GifReg::St(1.5f, -2.0f)}, {Addr::UV, 0xFFFFFFFFFFFFFFFFull}, {Addr::FOG, 0x77ull << 56},
			{Addr::RGBAQ_2, GifReg::Rgbaq(5, 6, 7, 8, 0.5f)}});
		Send(gs, t);
		v = gs.CurrentVertex();
		EXPECT_EQ(v.S, 1.5f);
		EXPECT_EQ(v.T, -2.0f);
		EXPECT_EQ(v.UV, 0x3FFF3FFFu);
		EXPECT_EQ(v.FOG, 0x77u);
		EXPECT_EQ(v.R, 5);
		EXPECT_EQ(v.A, 8);
		EXPECT_EQ(v.Q, 0.5f);
	}

	// A fresh renderer already takes its attributes from PRIM, so no write to PRMODECONT is needed
	// first. The write must also move the current context pointer, or later drawing would use the
	// registers of the wrong context.
	TEST(GSPrimRegister, WithPrimSupplyingAttributesTheWholeWordIsTakenAndTheContextFollows)
	{
		RecordingRenderer gs;
		Write(gs, Addr::PRIM, GifReg::Prim(6, 1, true));
		EXPECT_EQ(gs.Env().PRIM.PRIM, 6u);
		EXPECT_EQ(gs.Env().PRIM.TME, 1u);
		EXPECT_EQ(gs.CurrentContext(), &gs.Env().CTXT[1]);
		// PRMODE is ignored while PRIM supplies the attributes.
		Write(gs, Addr::PRMODE, 0);
		EXPECT_EQ(gs.Env().PRIM.CTXT, 1u);
		EXPECT_EQ(gs.Env().PRIM.TME, 1u);
	}

	TEST(GSPrimRegister, WithPrmodeSupplyingAttributesPrimSetsOnlyTheType)
	{
		RecordingRenderer gs;
		Write(gs, Addr::PRIM, GifReg::Prim(3, 1, true));
		Write(gs, Addr::PRMODECONT, 0);
		// The extra 0x7F8 sets each attribute bit, 3 to 10. Only type 5 may be taken; context 1
		// and texturing stay from the first PRIM write. Comparing the whole word in the next check
		// catches any attribute bit that gets through.
		Write(gs, Addr::PRIM, GifReg::Prim(5, 0, false) | 0x7F8);
		EXPECT_EQ(gs.Env().PRIM.U64, GifReg::Prim(5, 1, true));

		// PRMODE sets the attributes and keeps the type; it selects the context again.
		Write(gs, Addr::PRMODE, GifReg::Prim(2, 0, false) | (1u << 6));
		// The type 2 inside the PRMODE value is ignored and 5 remains. Bit 6 is ABE, and the clear
		// context bit moves drawing from context 2 back to context 1.
		EXPECT_EQ(gs.Env().PRIM.PRIM, 5u);
		EXPECT_EQ(gs.Env().PRIM.ABE, 1u);
		EXPECT_EQ(gs.Env().PRIM.CTXT, 0u);
		EXPECT_EQ(gs.CurrentContext(), &gs.Env().CTXT[0]);
		// The attributes are merged into Env().PRIM, which is where the drawing state is read
		// from; the separate PRMODE field is left at zero.
		EXPECT_EQ(gs.Env().PRMODE.U64, 0u);
	}

	// Both tags carry the same PRIM value and a NOP as their only register, so the tag's PRE bit
	// is the one possible source of a change to PRIM.
	TEST(GSPrimRegister, ATagWithPreWritesPrimOnlyInPackedMode)
	{
		RecordingRenderer gs;
		GifStreamBuilder s;
		s.TagWithPrim(1, GIFDataFormat::Reglist, {Reg::NOP}, GifReg::Prim(4) | (1u << 9)).Word(0).End();
		Send(gs, s);
		EXPECT_EQ(gs.Env().PRIM.U64, 0u);

		GifStreamBuilder t;
		t.TagWithPrim(1, GIFDataFormat::Packed, {Reg::NOP}, GifReg::Prim(4) | (1u << 9)).Qword(0);
		// A PRIM taken from the tag must have the same side effects as a write to the register: it
		// selects context 2 through bit 9 and installs the vertex handlers of type 4. If the
		// handlers stayed behind, vertices would still be assembled as the old primitive type.
		Send(gs, t);
		EXPECT_EQ(gs.Env().PRIM.PRIM, 4u);
		EXPECT_EQ(gs.Env().PRIM.CTXT, 1u);
		EXPECT_EQ(gs.CurrentContext(), &gs.Env().CTXT[1]);
		// The vertex handlers of the new type are the active ones.
		EXPECT_EQ(gs.PackedHandler(4), gs.PackedVertexHandler(4, 0));
		EXPECT_EQ(gs.AdHandler(0x0D), gs.AdVertexHandler(4, 3));
	}

	TEST(GSPrimRegister, DropsTheVerticesOfAnUnfinishedPrimitive)
	{
		RecordingRenderer gs;
		const GSGuestVertex v[5] = {};
		const uint16_t idx[3] = {0, 1, 2};
		// Five vertices without an index belong to no primitive, so the PRIM write must empty the
		// buffer completely.
		gs.QueueDraw(std::span(v, 5), std::span(idx, 0));
		Write(gs, Addr::PRIM, GifReg::Prim(3));
		EXPECT_EQ(gs.CurrentVertexBuffer().tail, 0u);
		EXPECT_EQ(gs.CurrentVertexBuffer().head, 0u);

		gs.QueueDraw(std::span(v, 5), std::span(idx, 3));
		// This repeats the PRIM value already in place, so the unfinished vertices are dropped
		// even when the type does not change. Indices 0 to 2 still need their vertices; only the
		// two behind them may go.
		Write(gs, Addr::PRIM, GifReg::Prim(3));
		// With primitives queued, what follows the last used vertex goes.
		EXPECT_EQ(gs.CurrentVertexBuffer().tail, gs.CurrentVertexBuffer().next);
		EXPECT_EQ(gs.CurrentVertexBuffer().head, gs.CurrentVertexBuffer().next);
	}

	// One row per register with a dirty bit: a value that differs from the queued draw's in a
	// field a draw depends on, and one that differs only elsewhere.
	struct DirtyCase
	{
		const char* name;
		Addr context1;
		Addr context2; // the same register of context 2; equal to context1 for environment registers
		// The exact value DirtyRegisters() must return after the inside write, so a second bit set
		// by accident fails too.
		uint32_t bit;
		// Both values are written over a register that reads as zero, so each one stands for the
		// difference itself.
		uint64_t inside;
		uint64_t outside;
	};

	// Many rows test the edge of a mask with the highest bit that counts and the one just above
	// it, as CLAMP does with bits 43 and 44. TEX0 is a special row: bit 37 belongs to CBP, a
	// palette field, which is not compared for the format used here. XYOFFSET uses bit 16, in the
	// gap between its two 16-bit offsets.
	const DirtyCase kDirtyCases[] = {
		{"ALPHA", Addr::ALPHA_1, Addr::ALPHA_2, GSDirtyALPHA, 1ull << 39, 0xFF00},
		{"CLAMP", Addr::CLAMP_1, Addr::CLAMP_2, GSDirtyCLAMP, 1ull << 43, 1ull << 44},
		{"COLCLAMP", Addr::COLCLAMP, Addr::COLCLAMP, GSDirtyCOLCLAMP, 1, 2},
		{"DIMX", Addr::DIMX, Addr::DIMX, GSDirtyDIMX, 1ull << 62, 1ull << 63},
		{"DTHE", Addr::DTHE, Addr::DTHE, GSDirtyDTHE, 1, 2},
		{"FBA", Addr::FBA_1, Addr::FBA_2, GSDirtyFBA, 1, 2},
		{"FOGCOL", Addr::FOGCOL, Addr::FOGCOL, GSDirtyFOGCOL, 0x800000, 0x1000000},
		{"FRAME", Addr::FRAME_1, Addr::FRAME_2, GSDirtyFRAME, 1ull << 63, 1ull << 9},
		{"MIPTBP1", Addr::MIPTBP1_1, Addr::MIPTBP1_2, GSDirtyMIPTBP1, 1ull << 59, 1ull << 60},
		{"MIPTBP2", Addr::MIPTBP2_1, Addr::MIPTBP2_2, GSDirtyMIPTBP2, 1ull << 59, 1ull << 61},
		{"PABE", Addr::PABE, Addr::PABE, GSDirtyPABE, 1, 2},
		{"PRIM", Addr::PRIM, Addr::PRIM, GSDirtyPRIM, 1ull << 10, 1ull << 11},
		{"SCANMSK", Addr::SCANMSK, Addr::SCANMSK, GSDirtySCANMSK, 1, 4},
		{"SCISSOR", Addr::SCISSOR_1, Addr::SCISSOR_2, GSDirtySCISSOR, 1ull << 58, 1ull << 59},
		{"TEST", Addr::TEST_1, Addr::TEST_2, GSDirtyTEST, 1ull << 18, 1ull << 19},
		{"TEX0", Addr::TEX0_1, Addr::TEX0_2, GSDirtyTEX0, 1ull << 36, 1ull << 37},
		{"TEX1", Addr::TEX1_1, Addr::TEX1_2, GSDirtyTEX1, 1ull << 43, 1ull << 44},
		{"TEXA", Addr::TEXA, Addr::TEXA, GSDirtyTEXA, 1ull << 39, 1ull << 40},
		{"XYOFFSET", Addr::XYOFFSET_1, Addr::XYOFFSET_2, GSDirtyXYOFFSET, 1ull << 47, 1ull << 16},
		{"ZBUF", Addr::ZBUF_1, Addr::ZBUF_2, GSDirtyZBUF, 1ull << 32, 1ull << 33},
	};

	// Dirty bits compare the registers with those of the queued draw, so a test needs something
	// queued. One zeroed vertex and one index are enough, and the register values at the time of
	// this call become the reference.
	void QueueEmptyDraw(RecordingRenderer& gs)
	{
		const GSGuestVertex v[1] = {};
		const uint16_t idx[1] = {0};
		gs.QueueDraw(v, idx);
	}

	TEST(GSDirtyRegisters, EachRegisterIsDirtyExactlyWhenAFieldThatMattersDiffers)
	{
		for (const DirtyCase& c : kDirtyCases)
		{
			// A new renderer for each row keeps a bit left by one register from hiding or faking
			// the result of the next.
			RecordingRenderer gs;
			QueueEmptyDraw(gs);
			ASSERT_EQ(gs.DirtyRegisters(), 0u) << c.name;

			Write(gs, c.context1, c.inside);
			EXPECT_EQ(gs.DirtyRegisters(), c.bit) << c.name;
			// A dirty bit is the result of a comparison, not a latch: writing the queued value
			// back must clear it again, so that the draw need not be split.
			Write(gs, c.context1, 0);
			EXPECT_EQ(gs.DirtyRegisters(), 0u) << c.name << " written back";
			Write(gs, c.context1, c.outside);
			EXPECT_EQ(gs.DirtyRegisters(), 0u) << c.name << " outside the mask";
		}
	}

	// Each register that exists once per context is tried with the draw queued in either context.
	// Registers with equal addresses belong to the environment and are skipped.
	TEST(GSDirtyRegisters, ContextRegistersCountOnlyForTheQueuedDrawsContext)
	{
		for (const DirtyCase& c : kDirtyCases)
		{
			if (c.context1 == c.context2)
				continue;
			for (uint32_t queued : {0u, 1u})
			{
				RecordingRenderer gs;
				// The context must be chosen before the draw is queued, because it is the draw's
				// context that decides which register counts.
				Write(gs, Addr::PRIM, GifReg::Prim(0, queued));
				QueueEmptyDraw(gs);
				// With queued = 1 the draw uses context 2, so context2 holds the address that
				// counts and context1 the one that must be ignored.
				const Addr same = queued ? c.context2 : c.context1;
				const Addr other = queued ? c.context1 : c.context2;

				// The other context's register leaves the bit as it is, set or clear.
				Write(gs, other, c.inside);
				EXPECT_EQ(gs.DirtyRegisters(), 0u) << c.name << " queued " << queued;
				Write(gs, same, c.inside);
				// At this point the bit is set by the draw's own register. A zero written to the
				// other context's copy equals the queued value and would clear the bit if the
				// contexts were mixed up.
				Write(gs, other, 0);
				EXPECT_EQ(gs.DirtyRegisters(), c.bit) << c.name << " queued " << queued;
				Write(gs, same, 0);
				EXPECT_EQ(gs.DirtyRegisters(), 0u) << c.name << " queued " << queued;
			}
		}
	}

	// With P_8 queued, CPSM (bit 52) and CSA (bit 56) count as changes to TEX0, while CBP (bit 37)
	// and CSM (bit 55) do not. Bit 52 is CPSM value 2, which survives the clearing of CPSM bits 0
	// and 2 when TEX0 is stored.
	TEST(GSDirtyRegisters, PaletteFormatsAlsoCompareThePaletteFormatAndOffset)
	{
		struct Case
		{
			uint64_t changed;
			bool dirty;
		};
		const uint64_t p8 = uint64_t{GSPsm::P_8} << 20;
		for (const Case& c : {Case{1ull << 52, true}, Case{1ull << 56, true}, Case{1ull << 37, false}, Case{1ull << 55, false}})
		{
			RecordingRenderer gs;
			// The palette format goes in before the draw is queued, so that both sides of the
			// comparison have P_8 and only the changed bit differs.
			Write(gs, Addr::TEX0_1, p8);
			QueueEmptyDraw(gs);
			Write(gs, Addr::TEX0_1, p8 | c.changed);
			EXPECT_EQ(gs.DirtyRegisters() == GSDirtyTEX0, c.dirty) << std::hex << c.changed;
		}
	}

	TEST(GSTextureRegisters, TexflushCountsOnlyWhileTheTextureIsUnchanged)
	{
		RecordingRenderer gs;
		QueueEmptyDraw(gs);
		// TEX0 now differs from the queued draw's, so the flush that follows is not about the
		// texture the draw uses and must not be recorded. Once TEX0 is written back to 0, the same
		// flush counts.
		Write(gs, Addr::TEX0_1, 0x1000);
		Write(gs, Addr::TEXFLUSH, 0);
		EXPECT_FALSE(gs.TextureFlush());
		Write(gs, Addr::TEX0_1, 0);
		Write(gs, Addr::TEXFLUSH, 0);
		EXPECT_TRUE(gs.TextureFlush());
		// A new base pointer for the queued draw's context cancels it.
		Write(gs, Addr::TEX0_1, 0x20);
		EXPECT_FALSE(gs.TextureFlush());
	}

	// With MTBA set, writing TEX0 derives MIPTBP1. The first row traces as 0x100 + 0x400 blocks =
	// 0x500 for level 1, then 0x100 blocks more for 0x600 and 0x40 more for 0x640. Widths are in
	// units of 64 texels and at least 1: 128 gives 2, while 64 and 32 give 1. The last three rows
	// are a size too large for 32 bits, a size too small and a depth format; they must leave the
	// register alone.
	TEST(GSTextureRegisters, MtbaPlacesTheFirstMipLevelsAfterTheBaseLevel)
	{
		struct Case
		{
			uint32_t psm;
			uint32_t tw;
			uint32_t tbp0;
			bool computed;
			uint32_t tbp1, tbw1, tbp2, tbw2, tbp3, tbw3;
		};
		// 256 x 256 texels of 32 bits take 1,024 blocks; 1,024 x 1,024 of 4 bits take 2,048 and wrap
		// past block 16,383; 32 x 32 of 16 bits take 8.
		const Case cases[] = {
			{GSPsm::C_32, 8, 0x100, true, 0x500, 2, 0x600, 1, 0x640, 1},
			{GSPsm::P_4, 10, 0x3F00, true, 0x0700, 8, 0x0900, 4, 0x0980, 2},
			{GSPsm::C_16, 5, 0, true, 0x8, 1, 0xA, 1, 0xB, 1},
			{GSPsm::C_32, 10, 0x100, false, 0, 0, 0, 0, 0, 0},
			{GSPsm::C_32, 4, 0x100, false, 0, 0, 0, 0, 0, 0},
			{GSPsm::Z_32, 8, 0x100, false, 0, 0, 0, 0, 0, 0},
		};
		for (const Case& c : cases)
		{
			RecordingRenderer gs;
			// Bits 60 to 63 lie above the last field, TBW3, and must survive when the six fields
			// are replaced.
			const uint64_t keep = 0xAull << 60;
			Write(gs, Addr::MIPTBP1_1, keep | 0x123);
			// Bit 9 is MTBA. It has to be set before TEX0 is written, because that write computes
			// the addresses.
			Write(gs, Addr::TEX1_1, 1u << 9);
			// TH stays 0 in each case, so the sizes expected above come from TW alone, as for a
			// square texture.
			GIFRegTEX0 tex0{};
			tex0.TBP0 = c.tbp0;
			tex0.PSM = c.psm;
			tex0.TW = c.tw;
			Write(gs, Addr::TEX0_1, tex0.U64);
			const GIFRegMIPTBP1& mip = gs.Env().CTXT[0].MIPTBP1;
			if (!c.computed)
			{
				EXPECT_EQ(mip.U64, keep | 0x123) << c.psm << ' ' << c.tw;
				continue;
			}
			EXPECT_EQ(mip.U64 >> 60, 0xAu);
			EXPECT_EQ(mip.TBP1, c.tbp1) << c.psm << ' ' << c.tw;
			EXPECT_EQ(mip.TBW1, c.tbw1) << c.psm << ' ' << c.tw;
			EXPECT_EQ(mip.TBP2, c.tbp2) << c.psm << ' ' << c.tw;
			EXPECT_EQ(mip.TBW2, c.tbw2) << c.psm << ' ' << c.tw;
			EXPECT_EQ(mip.TBP3, c.tbp3) << c.psm << ' ' << c.tw;
			EXPECT_EQ(mip.TBW3, c.tbw3) << c.psm << ' ' << c.tw;
		}
	}

	// The same kind of TEX0 write in context 2, where MTBA was not set, must not touch the
	// addresses the program supplied itself.
	TEST(GSTextureRegisters, WithoutMtbaTex0LeavesMiptbp1Alone)
	{
		RecordingRenderer gs;
		Write(gs, Addr::MIPTBP1_2, 0x555);
		GIFRegTEX0 tex0{};
		tex0.TW = 8;
		Write(gs, Addr::TEX0_2, tex0.U64);
		EXPECT_EQ(gs.Env().CTXT[1].MIPTBP1.U64, 0x555u);
	}

	TEST(GSTextureRegisters, Tex2ReplacesOnlyTheFormatAndPaletteFields)
	{
		RecordingRenderer gs;
		GIFRegTEX0 tex0{};
		tex0.TBP0 = 0x2345;
		tex0.TBW = 9;
		tex0.PSM = GSPsm::C_32;
		tex0.TW = 7;
		tex0.TH = 6;
		tex0.TCC = 1;
		tex0.TFX = 2;
		tex0.CBP = 0x111;
		Write(gs, Addr::TEX0_2, tex0.U64);

		GIFRegTEX2 tex2{};
		tex2.PSM = GSPsm::P_8;
		tex2.CBP = 0x3FFF;
		tex2.CPSM = 2;
		tex2.CSM = 1;
		tex2.CSA = 17;
		// The added bits 0 to 19 and 26 to 36 cover TBP0, TBW, TW, TH, TCC and TFX. TEX2 has no
		// such fields, so a handler that copied the whole word would overwrite them with ones.
		Write(gs, Addr::TEX2_2, tex2.U64 | 0xFFFFF | (0x7FFull << 26));

		const GIFRegTEX0& t = gs.Env().CTXT[1].TEX0;
		EXPECT_EQ(t.TBP0, 0x2345u);
		EXPECT_EQ(t.TBW, 9u);
		EXPECT_EQ(t.TW, 7u);
		EXPECT_EQ(t.TH, 6u);
		EXPECT_EQ(t.TCC, 1u);
		EXPECT_EQ(t.TFX, 2u);
		EXPECT_EQ(t.PSM, GSPsm::P_8);
		EXPECT_EQ(t.CBP, 0x3FFFu);
		EXPECT_EQ(t.CPSM, 2u);
		EXPECT_EQ(t.CSM, 1u);
		EXPECT_EQ(t.CSA, 17u);
	}

	// Each 4-bit CPSM is stored as cpsm & 0xA: 5 becomes 0, 15 becomes 10, and 2 stays 2.
	TEST(GSTextureRegisters, StoredTex0HasCpsmBitsZeroAndTwoCleared)
	{
		RecordingRenderer gs;
		for (uint32_t cpsm = 0; cpsm < 16; cpsm++)
		{
			GIFRegTEX0 tex0{};
			tex0.CPSM = cpsm;
			Write(gs, Addr::TEX0_1, tex0.U64);
			EXPECT_EQ(gs.Env().CTXT[0].TEX0.CPSM, cpsm & 0xA) << cpsm;
		}
	}

	// Widths above 32 are cut to 32, and 31 passes unchanged. The partial formats are stored as
	// C_32 with a mask that leaves only their own bits writable: bits 24 to 31 for P_8H, 24 to 27
	// for P_4HL and 28 to 31 for P_4HH.
	TEST(GSDrawingRegisters, FrameKeepsWidthsAndFormatsTheGSCanWrite)
	{
		struct Case
		{
			uint32_t fbw;
			uint32_t psm;
			uint32_t fbmsk;
			uint32_t storedFbw;
			uint32_t storedPsm;
			uint32_t storedFbmsk;
		};
		RecordingRenderer gs;
		for (const Case& c : {Case{10, GSPsm::C_16, 0x1234, 10, GSPsm::C_16, 0x1234}, Case{40, GSPsm::C_32, 0, 32, GSPsm::C_32, 0},
				 Case{63, GSPsm::C_32, 0, 32, GSPsm::C_32, 0}, Case{31, GSPsm::C_32, 0, 31, GSPsm::C_32, 0},
				 Case{10, GSPsm::P_8H, 0xFF, 10, GSPsm::C_32, 0x00FFFFFF}, Case{10, GSPsm::P_4HL, 0, 10, GSPsm::C_32, 0xF0FFFFFF},
				 Case{10, GSPsm::P_4HH, 0, 10, GSPsm::C_32, 0x0FFFFFFF}})
		{
			GIFRegFRAME frame{};
			frame.FBP = 7;
			frame.FBW = c.fbw;
			frame.PSM = c.psm;
			frame.FBMSK = c.fbmsk;
			Write(gs, Addr::FRAME_2, frame.U64);
			const GIFRegFRAME& f = gs.Env().CTXT[1].FRAME;
			EXPECT_EQ(f.FBP, 7u);
			EXPECT_EQ(f.FBW, c.storedFbw) << c.fbw << ' ' << c.psm;
			EXPECT_EQ(f.PSM, c.storedPsm) << c.fbw << ' ' << c.psm;
			EXPECT_EQ(f.FBMSK, c.storedFbmsk) << c.fbw << ' ' << c.psm;
		}
	}

	// The low four bits of the Z format come from ZBUF, while FRAME decides whether it is kept as
	// a depth or a colour layout. Either register may be written last, so both handlers have to
	// apply the rule.
	TEST(GSDrawingRegisters, DepthAndColourFormatsOfFrameAndZbufFollowEachOther)
	{
		RecordingRenderer gs;
		Write(gs, Addr::ZBUF_1, uint64_t{GSPsm::Z_16} << 24);
		EXPECT_EQ(gs.Env().CTXT[0].ZBUF.PSM, GSPsm::Z_16);

		// A depth-format frame buffer puts the Z buffer into the colour layout.
		GIFRegFRAME frame{};
		frame.FBP = 3;
		frame.FBW = 4;
		frame.PSM = GSPsm::Z_32;
		Write(gs, Addr::FRAME_1, frame.U64);
		EXPECT_EQ(gs.Env().CTXT[0].ZBUF.PSM, GSPsm::Z_16 & 0x0F);
		Write(gs, Addr::ZBUF_1, uint64_t{GSPsm::Z_24} << 24);
		EXPECT_EQ(gs.Env().CTXT[0].ZBUF.PSM, GSPsm::Z_24 & 0x0F);

		frame.PSM = GSPsm::C_32;
		// Only FRAME is written here, yet the stored Z format must return from its colour form to
		// Z_24.
		Write(gs, Addr::FRAME_1, frame.U64);
		EXPECT_EQ(gs.Env().CTXT[0].ZBUF.PSM, GSPsm::Z_24);
		// The value 2 has only the low bits of Z_16; with a colour frame buffer the stored format
		// is completed to the depth format.
		Write(gs, Addr::ZBUF_1, 2ull << 24);
		EXPECT_EQ(gs.Env().CTXT[0].ZBUF.PSM, GSPsm::Z_16);
	}

	TEST(GSDrawingRegisters, FrameAndZbufRebuildTheBufferOffsets)
	{
		RecordingRenderer gs;
		GIFRegFRAME frame{};
		frame.FBP = 5;
		frame.FBW = 10;
		frame.PSM = GSPsm::C_16;
		Write(gs, Addr::FRAME_1, frame.U64);
		GIFRegZBUF zbuf{};
		zbuf.ZBP = 9;
		zbuf.PSM = GSPsm::Z_24;
		// FRAME was written first, so its width of 10 is there for the Z offset, as ZBUF has no
		// width field of its own.
		Write(gs, Addr::ZBUF_1, zbuf.U64);

		const GSContextRegisters& ctx = gs.Env().CTXT[0];
		// FBP and ZBP count units of 32 blocks, while the offsets hold plain block numbers: 5
		// becomes 160 and 9 becomes 288.
		EXPECT_EQ(ctx.frameOffset.bp, 5u * 32);
		EXPECT_EQ(ctx.frameOffset.psm, GSPsm::C_16);
		EXPECT_EQ(ctx.frameOffset.bwPages, 10u);
		EXPECT_EQ(ctx.zbufOffset.bp, 9u * 32);
		EXPECT_EQ(ctx.zbufOffset.psm, GSPsm::Z_24);
		// The depth buffer is as wide as the frame buffer.
		EXPECT_EQ(ctx.zbufOffset.bwPages, 10u);

		// A frame of a partial format is laid out as the format it was written with.
		frame.PSM = GSPsm::P_8H;
		frame.FBP = 6;
		Write(gs, Addr::FRAME_1, frame.U64);
		EXPECT_EQ(ctx.frameOffset.bp, 6u * 32);
		// The stored FRAME.PSM turns into C_32 for this format, so the offset has to be built from
		// the format as written, not from the stored one.
		EXPECT_EQ(ctx.frameOffset.psm, GSPsm::P_8H);
	}

	// Each of the four 2-bit selectors is corrected on its own, and FIX in bits 32 to 39 is left
	// alone. 0x1B holds the selectors 3, 2, 1, 0 from the low end and becomes 0x1A, since only the
	// lowest one is 3.
	TEST(GSDrawingRegisters, AlphaSelectorThreeReadsBackAsTwo)
	{
		RecordingRenderer gs;
		for (uint32_t shift : {0u, 2u, 4u, 6u})
		{
			Write(gs, Addr::ALPHA_1, (3ull << shift) | (0x80ull << 32));
			EXPECT_EQ(gs.Env().CTXT[0].ALPHA.U64, (2ull << shift) | (0x80ull << 32)) << shift;
		}
		Write(gs, Addr::ALPHA_2, 0xFF);
		EXPECT_EQ(gs.Env().CTXT[1].ALPHA.U64, 0xAAu);
		Write(gs, Addr::ALPHA_2, 0x1B);
		EXPECT_EQ(gs.Env().CTXT[1].ALPHA.U64, 0x1Au);
	}

	TEST(GSDrawingRegisters, ScissorAndOffsetKeepTheDerivedRectanglesAndTheCurrentContextCache)
	{
		RecordingRenderer gs;
		GIFRegSCISSOR scissor{};
		scissor.SCAX1 = 639;
		scissor.SCAY1 = 447;
		Write(gs, Addr::SCISSOR_1, scissor.U64);
		// The top 16 bits belong to no field and are dropped, leaving OFX = 0xABCD and OFY =
		// 0x1234. The cache repeats this value in its elements 0 and 1.
		Write(gs, Addr::XYOFFSET_1, 0xFFFF12340000ABCDull);

		const GSContextRegisters& ctx = gs.Env().CTXT[0];
		EXPECT_EQ(ctx.XYOFFSET.U64, 0x12340000ABCDull);
		EXPECT_EQ(ctx.xyOffset[0], 0x12340000ABCDull);
		EXPECT_EQ(gs.XyOffsetCache()[1], 0x12340000ABCDull);
		EXPECT_FALSE(gs.ScissorEmpty());

		// Context 2 is not the current one: its changes do not reach the cache.
		scissor.SCAX0 = 5;
		scissor.SCAX1 = 4;
		Write(gs, Addr::SCISSOR_2, scissor.U64);
		Write(gs, Addr::XYOFFSET_2, 0x100);
		EXPECT_FALSE(gs.ScissorEmpty());
		EXPECT_EQ(gs.XyOffsetCache()[0], 0x12340000ABCDull);
		EXPECT_EQ(gs.Env().CTXT[1].scissor[0], 5);
		// The derived right edge is exclusive, SCAX1 + 1 = 5. With the left edge also at 5 the
		// rectangle has no width, which is what makes it empty.
		EXPECT_EQ(gs.Env().CTXT[1].scissor[2], 5);

		// Selecting context 2 must reload the cached scissor and offset, although neither register
		// is written again.
		Write(gs, Addr::PRIM, GifReg::Prim(0, 1));
		EXPECT_TRUE(gs.ScissorEmpty());
		EXPECT_EQ(gs.XyOffsetCache()[0], 0x100u);
	}

	// The value is stored for each mode, but only 2 and 3 make the scan mask active.
	TEST(GSEnvironmentRegisters, ScanMaskStartsTheCounterOnlyForTheMaskingModes)
	{
		struct Case
		{
			uint64_t msk;
			bool active;
		};
		for (const Case& c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{3, true}})
		{
			RecordingRenderer gs;
			Write(gs, Addr::SCANMSK, c.msk);
			EXPECT_EQ(gs.ScanMaskActive(), c.active) << c.msk;
			EXPECT_EQ(gs.Env().SCANMSK.U64, c.msk);
		}
	}

	TEST(GSEnvironmentRegisters, PrmodecontKeepsOnlyItsBitAndTexclutIsStoredWhole)
	{
		RecordingRenderer gs;
		// Every bit but bit 0 is set, so storing the word unmasked would fail.
		Write(gs, Addr::PRMODECONT, 0xFFFFFFFE);
		EXPECT_EQ(gs.Env().PRMODECONT.U64, 0u);
		Write(gs, Addr::TEXCLUT, 0x3FFFFF);
		EXPECT_EQ(gs.Env().TEXCLUT.U64, 0x3FFFFFu);
		EXPECT_EQ(gs.DirtyRegisters(), 0u);
	}

	// TRXDIR decides which corner of TRXPOS is used: 0 is an upload and starts at the destination
	// (30, 40), 1 reads back from the source (10, 20). The rectangle's right and bottom edges are
	// exclusive, so the upload covers x from 30 up to 94.
	TEST(GSTransferRegisters, TrxdirStartsTheTransferFromTheRightCorner)
	{
		struct Case
		{
			uint32_t xdir;
			int32_t x;
			int32_t y;
			bool write;
		};
		for (const Case& c : {Case{0, 30, 40, true}, Case{1, 10, 20, false}})
		{
			RecordingRenderer gs;
			GIFRegTRXPOS pos{};
			pos.SSAX = 10;
			pos.SSAY = 20;
			pos.DSAX = 30;
			pos.DSAY = 40;
			GIFRegTRXREG size{};
			size.RRW = 64;
			size.RRH = 32;
			GIFRegBITBLTBUF buf{};
			buf.DBP = 0x100;
			buf.DBW = 1;
			GifStreamBuilder s;
			// TRXDIR comes last because it starts the transfer with the other three registers as
			// they stand at that moment.
			s.WriteRegisters({{Addr::BITBLTBUF, buf.U64}, {Addr::TRXPOS, pos.U64}, {Addr::TRXREG, size.U64}, {Addr::TRXDIR, c.xdir}});
			Send(gs, s);

			const GSTransferState& t = gs.Transfer();
			EXPECT_EQ(t.x, c.x);
			EXPECT_EQ(t.y, c.y);
			EXPECT_EQ(t.w, 64);
			EXPECT_EQ(t.h, 32);
			EXPECT_EQ(t.rect[0], c.x);
			EXPECT_EQ(t.rect[1], c.y);
			EXPECT_EQ(t.rect[2], c.x + 64);
			EXPECT_EQ(t.rect[3], c.y + 32);
			EXPECT_EQ(t.start, 0);
			EXPECT_EQ(t.end, 0);
			// The total is still 0 here, although the size is known; the next test sees it filled
			// in once image data has arrived.
			EXPECT_EQ(t.total, 0);
			EXPECT_EQ(t.writeActive, c.write);
			EXPECT_EQ(t.BITBLTBUF.U64, buf.U64);
			EXPECT_EQ(t.TRXPOS.U64, pos.U64);
			EXPECT_EQ(t.TRXREG.U64, size.U64);
		}
	}

	TEST(GSTransferRegisters, HwregCarriesImageDataOnlyDuringAnUpload)
	{
		RecordingRenderer gs;
		GIFRegTRXREG size{};
		size.RRW = 16;
		size.RRH = 16;
		GifStreamBuilder s;
		// Direction 1 is not an upload, so this HWREG word must be dropped without advancing the
		// buffer.
		s.WriteRegisters({{Addr::TRXREG, size.U64}, {Addr::TRXDIR, 1}, {Addr::HWREG, 0x1111}});
		Send(gs, s);
		EXPECT_EQ(gs.Transfer().end, 0);

		GifStreamBuilder t;
		// TRXREG is not written again; the 16 x 16 size of the first packet still applies. The low
		// byte of each word comes first in the buffer, so the two words give the bytes 1 to 16 in
		// order.
		t.WriteRegisters({{Addr::TRXDIR, 0}, {Addr::HWREG, 0x0807060504030201ull}, {Addr::HWREG, 0x100F0E0D0C0B0A09ull}});
		Send(gs, t);
		ASSERT_EQ(gs.Transfer().end, 16);
		EXPECT_EQ(gs.Transfer().total, 16 * 16 * 4);
		for (int i = 0; i < 16; i++)
			EXPECT_EQ(gs.Transfer().buffer[i], i + 1);
	}
} // namespace

namespace
{
	// An upload of 8 x 8 pixels of C_32 to block 0x100, with two HWREG words (four pixels) arrived.
	GIFRegTRXPOS StartSmallUpload(RecordingRenderer& gs)
	{
		GIFRegBITBLTBUF buf{};
		buf.DBP = 0x100;
		buf.DBW = 1;
		GIFRegTRXPOS pos{};
		pos.DSAX = 8;
		pos.DSAY = 16;
		GIFRegTRXREG size{};
		size.RRW = 8;
		size.RRH = 8;
		GifStreamBuilder s;
		s.WriteRegisters({{Addr::BITBLTBUF, buf.U64}, {Addr::TRXPOS, pos.U64}, {Addr::TRXREG, size.U64}, {Addr::TRXDIR, 0},
			{Addr::HWREG, 0x2222222211111111ull}, {Addr::HWREG, 0x4444444433333333ull}});
		Send(gs, s);
		// Forgets what the setup recorded, so that the memory events a test counts come from its
		// own register writes.
		gs.ClearRecords();
		return pos;
	}

	// Changing a transfer register in mid-upload must first write out the pixels received so far,
	// using the old values. Writing the same value again must do nothing. The BITBLTBUF row
	// changes only SBP, a source field, and still counts as a change.
	TEST(GSTransferRegisters, OnlyAChangedValueWritesOutWhatHasArrived)
	{
		struct Case
		{
			Addr address;
			uint64_t same;
			uint64_t changed;
		};
		GIFRegBITBLTBUF buf{};
		buf.DBP = 0x100;
		buf.DBW = 1;
		for (const Case& c : {Case{Addr::BITBLTBUF, buf.U64, buf.U64 | 1}, Case{Addr::TRXPOS, 0x0010000800000000ull, 0},
				 Case{Addr::TRXREG, 0x800000008ull, 0x800000009ull}})
		{
			RecordingRenderer gs;
			StartSmallUpload(gs);
			Write(gs, c.address, c.same);
			EXPECT_TRUE(gs.memoryEvents().empty()) << static_cast<int>(c.address);
			EXPECT_EQ(gs.Transfer().start, 0);

			Write(gs, c.address, c.changed);
			ASSERT_EQ(gs.memoryEvents().size(), 1u) << static_cast<int>(c.address);
			EXPECT_TRUE(gs.memoryEvents()[0].write);
			EXPECT_EQ(gs.memoryEvents()[0].BITBLTBUF.DBP, 0x100u);
			// The start has caught up with the 16 bytes received, so they will not be written a
			// second time.
			EXPECT_EQ(gs.Transfer().start, 16);
			const GSLocalMemory& mem = gs.LocalMemory();
			const GSPsmInfo& c32 = GSPsmInfoFor(GSPsm::C_32);
			// The four pixels lie at x = 8 to 11 in row 16, the position set before the change.
			// For the TRXPOS row, which moves the corner to (0, 0), this shows that the old
			// position was used. Pixel 12 never arrived and stays 0.
			EXPECT_EQ(c32.readPixelXY(mem, 8, 16, 0x100, 1), 0x11111111u);
			EXPECT_EQ(c32.readPixelXY(mem, 11, 16, 0x100, 1), 0x44444444u);
			EXPECT_EQ(c32.readPixelXY(mem, 12, 16, 0x100, 1), 0u);
		}
	}

	// A TRXDIR write ends the upload in progress, so the 16 bytes received must reach memory
	// first. With direction 3 the start still reads 16 afterwards.
	TEST(GSTransferRegisters, TrxdirAlwaysWritesOutWhatHasArrived)
	{
		RecordingRenderer gs;
		StartSmallUpload(gs);
		Write(gs, Addr::TRXDIR, 3);
		EXPECT_EQ(gs.memoryEvents().size(), 1u);
		EXPECT_EQ(gs.Transfer().start, 16);
		EXPECT_EQ(gs.Env().TRXDIR.XDIR, 3u);
	}
} // namespace
