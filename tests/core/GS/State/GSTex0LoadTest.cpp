// TEX0 application: the CLUT loads it orders, what the renderer is told, and the flushes.

#include "GifStreamBuilder.h"
#include "RecordingRenderer.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kvex::test;
using Addr = GIFRegAddress;

namespace
{
	void WritePath3(GSState& gs, Addr address, uint64_t value)
	{
		// Each call is a transfer of its own, so loads and flushes triggered by one register write
		// are finished business before the next write is sent.
		GifStreamBuilder s;
		s.WriteRegisters({{address, value}});
		SendGif(gs, GifPath::Path3, s.data(), s.size());
	}

	GIFRegTEX0 PaletteTex0(uint32_t psm, uint32_t cpsm, uint32_t cbp, uint32_t csm, uint32_t cld)
	{
		GIFRegTEX0 t{};
		t.TBP0 = 0x1000;
		t.TBW = 4;
		t.PSM = psm;
		// TW and TH are powers of two, so 8 and 8 mean 256 by 256 texels. CLD 1 asks for a palette
		// load and CLD 0 for none.
		t.TW = 8;
		t.TH = 8;
		t.CBP = cbp;
		t.CPSM = cpsm;
		t.CSM = csm;
		t.CLD = cld;
		return t;
	}

	std::vector<RecordedMemoryEvent> ClutReads(const RecordingRenderer& gs)
	{
		std::vector<RecordedMemoryEvent> reads;
		for (const RecordedMemoryEvent& e : gs.memoryEvents())
		{
			// The checks sit in the loop so that a stray write or a read for another purpose fails
			// the calling test, not only a wrong number of events.
			EXPECT_FALSE(e.write);
			EXPECT_TRUE(e.clut);
			reads.push_back(e);
		}
		return reads;
	}

	TEST(GSTex0Load, AColourFormatLoadsNothing)
	{
		RecordingRenderer gs;
		WritePath3(gs, Addr::TEX0_1, PaletteTex0(GSPsm::C_32, 0xF, 0x200, 0, 1).U64);
		EXPECT_TRUE(gs.memoryEvents().empty());
		// CPSM is stored masked with 0xA, so the 0xF written becomes 0xA. The register takes
		// effect even though no palette is loaded.
		EXPECT_EQ(gs.Env().CTXT[0].TEX0.CPSM, 0xAu);
		EXPECT_EQ(gs.Env().CTXT[0].TEX0.CBP, 0x200u);
		EXPECT_FALSE(gs.ClutChanged());
	}

	TEST(GSTex0Load, BlockLoadsReportEveryBlockTheyRead)
	{
		struct Case
		{
			uint32_t psm;
			uint32_t cpsm;
			uint32_t cbp;
			std::vector<uint32_t> blocks;
			GSRect rect;
		};
		// A block holds 256 bytes. 256 colours of 32 bits take 1024 bytes, hence four blocks; at
		// 16 bits they take two. A block measures 8 by 8 pixels in 32 bits and 16 by 8 in 16 bits.
		// Block addresses have 14 bits, so the last case runs from 0x3FFF on to 0, 1 and 2.
		const Case cases[] = {
			{GSPsm::P_8, GSPsm::C_32, 0x200, {0x200, 0x201, 0x202, 0x203}, {0, 0, 8, 8}},
			{GSPsm::P_4, GSPsm::C_32, 0x200, {0x200, 0x201}, {0, 0, 8, 8}},
			{GSPsm::P_8H, GSPsm::C_16, 0x200, {0x200, 0x201}, {0, 0, 16, 8}},
			{GSPsm::P_4, GSPsm::C_16, 0x200, {0x200}, {0, 0, 16, 8}},
			{GSPsm::P_4HH, GSPsm::C_16S, 0x200, {0x200}, {0, 0, 16, 8}},
			{GSPsm::P_8, GSPsm::C_32, 0x3FFF, {0x3FFF, 0, 1, 2}, {0, 0, 8, 8}},
		};
		for (const Case& c : cases)
		{
			// A fresh renderer for each case keeps a palette loaded earlier from making the load
			// unnecessary.
			RecordingRenderer gs;
			WritePath3(gs, Addr::TEX0_1, PaletteTex0(c.psm, c.cpsm, c.cbp, 0, 1).U64);
			const std::vector<RecordedMemoryEvent> reads = ClutReads(gs);
			ASSERT_EQ(reads.size(), c.blocks.size()) << c.psm << ' ' << c.cpsm;
			for (size_t i = 0; i < reads.size(); i++)
			{
				EXPECT_EQ(reads[i].BITBLTBUF.SBP, c.blocks[i]) << c.psm << ' ' << c.cpsm;
				EXPECT_EQ(reads[i].BITBLTBUF.SBW, 1u);
				EXPECT_EQ(reads[i].BITBLTBUF.SPSM, c.cpsm & 0xA);
				EXPECT_EQ(reads[i].rect, c.rect);
			}
			EXPECT_TRUE(gs.ClutChanged());
		}
	}

	TEST(GSTex0Load, ARowLoadReportsTheRowItReads)
	{
		struct Case
		{
			uint32_t psm;
			int32_t entries;
		};
		for (const Case& c : {Case{GSPsm::P_8, 256}, Case{GSPsm::P_4, 16}})
		{
			RecordingRenderer gs;
			GIFRegTEXCLUT texclut{};
			texclut.CBW = 4;
			// COU counts in steps of 16 pixels and COV in single rows, so the row starts at x = 2
			// * 16 = 32, y = 10. It ends at 288 for 256 entries and at 48 for 16.
			texclut.COU = 2;
			texclut.COV = 10;
			// TEXCLUT has to be in place first, because the write to TEX0 starts the load that
			// reads it.
			WritePath3(gs, Addr::TEXCLUT, texclut.U64);
			WritePath3(gs, Addr::TEX0_2, PaletteTex0(c.psm, GSPsm::C_16, 0x300, 1, 1).U64);
			const std::vector<RecordedMemoryEvent> reads = ClutReads(gs);
			ASSERT_EQ(reads.size(), 1u);
			EXPECT_EQ(reads[0].BITBLTBUF.SBP, 0x300u);
			EXPECT_EQ(reads[0].BITBLTBUF.SBW, 4u);
			EXPECT_EQ(reads[0].BITBLTBUF.SPSM, GSPsm::C_16);
			EXPECT_EQ(reads[0].rect, (GSRect{32, 10, 32 + c.entries, 11}));
		}
	}

	TEST(GSTex0Load, ThePaletteIsLoadedFromLocalMemory)
	{
		RecordingRenderer gs;
		// A block is 64 words of 32 bits, so this points at the first word of block 0x200.
		uint32_t* words = gs.LocalMemory().vm32() + 0x200 * 64;
		words[0] = 0xAABBCCDD;
		words[1] = 0x11223344;
		WritePath3(gs, Addr::TEX0_1, PaletteTex0(GSPsm::P_4, GSPsm::C_32, 0x200, 0, 1).U64);
		const uint16_t* clut = gs.LocalMemory().Clut().ClutWords();
		// A 32-bit colour is split in the CLUT: the low half goes to its entry and the high half
		// 256 words further on. 0xAABBCCDD at entry 0 gives 0xCCDD in word 0 and 0xAABB in word
		// 256.
		EXPECT_EQ(clut[0], 0xCCDD);
		EXPECT_EQ(clut[256], 0xAABB);
		EXPECT_EQ(clut[1], 0x3344);
		EXPECT_EQ(clut[257], 0x1122);

		// The same palette again: no load, nothing to report.
		gs.ClearRecords();
		WritePath3(gs, Addr::TEX0_1, PaletteTex0(GSPsm::P_4, GSPsm::C_32, 0x200, 0, 1).U64);
		EXPECT_TRUE(gs.memoryEvents().empty());
	}

	// A draw queued under context 1 that samples a palette texture (or not) into frame page 0x40.
	void QueueDrawWithTexture(RecordingRenderer& gs, uint32_t psm, uint32_t fbp)
	{
		WritePath3(gs, Addr::PRIM, GifReg::Prim(3, 0, true));
		WritePath3(gs, Addr::FRAME_1, (uint64_t{10} << 16) | fbp);
		// CLD 0 sets the texture without loading its palette, and all registers are written before
		// the draw is queued, since it is drawn under the state it was queued with.
		WritePath3(gs, Addr::TEX0_1, PaletteTex0(psm, GSPsm::C_32, 0x100, 0, 0).U64);
		const GSGuestVertex v[3] = {};
		const uint16_t idx[3] = {0, 1, 2};
		gs.QueueDraw(v, idx, GSRect{0, 0, 64, 64});
		gs.ClearRecords();
	}

	TEST(GSTex0Load, APaletteLoadDrawsTheQueuedPaletteDrawFirst)
	{
		RecordingRenderer gs;
		QueueDrawWithTexture(gs, GSPsm::P_8, 0x40);
		// The write goes to the other context's TEX0 and still forces the draw out, because both
		// contexts sample through the one CLUT.
		WritePath3(gs, Addr::TEX0_2, PaletteTex0(GSPsm::P_8, GSPsm::C_32, 0x180, 0, 1).U64);

		ASSERT_EQ(gs.draws().size(), 1u);
		EXPECT_EQ(gs.draws()[0].flushReason, GSFlushClutChange);
		// Drawn under the palette it was queued with.
		EXPECT_EQ(gs.draws()[0].context.TEX0.CBP, 0x100u);
		EXPECT_EQ(gs.CurrentIndexBuffer().count, 0u);
		EXPECT_EQ(gs.Env().CTXT[1].TEX0.CBP, 0x180u);
	}

	TEST(GSTex0Load, ADrawWithoutPalettesStaysQueuedUnlessItWroteThePalette)
	{
		struct Case
		{
			uint32_t fbp;
			uint32_t cbp;
			bool drawn;
		};
		// The draw covers blocks 0x800 to 0x95F: page 0x40 and, a buffer width further on, page 0x4A.
		for (const Case& c : {Case{0x40, 0x180, false}, Case{0x40, 0x802, true}, Case{0x40, 0x7FD, true}, Case{0x40, 0x7FC, false}})
		{
			RecordingRenderer gs;
			// The queued draw samples a colour format, so the new palette cannot change what it
			// reads. What counts is whether it renders into the blocks the load will read.
			QueueDrawWithTexture(gs, GSPsm::C_32, c.fbp);
			WritePath3(gs, Addr::TEX0_1, PaletteTex0(GSPsm::P_8, GSPsm::C_32, c.cbp, 0, 1).U64);
			ASSERT_EQ(gs.draws().size(), c.drawn ? 1u : 0u) << std::hex << c.cbp;
			if (c.drawn)
				EXPECT_EQ(gs.draws()[0].flushReason, GSFlushClutChange);
			else
				EXPECT_EQ(gs.CurrentIndexBuffer().count, 3u);
		}
	}
} // namespace
