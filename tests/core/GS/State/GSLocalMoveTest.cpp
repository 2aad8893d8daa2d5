// Local-to-local moves, started by TRXDIR and checked pixel by pixel against a move through the
// reference address oracle in a given order.

#include "../Memory/GSTransferTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace kvex::test;
using Addr = GIFRegAddress;

namespace
{
	// One move: blit holds the base, width and format of both buffers, and the rest is in pixels.
	// The direction bits come last with defaults, so a case that leaves them clear can stop after
	// the size.
	struct Move
	{
		GIFRegBITBLTBUF blit;
		int sx, sy, dx, dy, w, h;
		bool dirx = false;
		bool diry = false;
	};

	// The move done pixel by pixel in the given order on a copy of memory: raw values, the
	// destination keeping what lies outside its own bits.
	std::vector<uint8_t> ReferenceMove(const GSState& gs, const Move& m, bool rowsUpward, bool rightToLeft)
	{
		// Pixels are loaded from the same copy that is being written, so an overlapping move picks
		// up pixels it has already replaced and the result depends on the order. The GS itself
		// stays untouched, so this has to run before the move under test.
		std::vector<uint8_t> mem(gs.LocalMemory().vm8(), gs.LocalMemory().vm8() + GSLocalMemory::MemorySize);
		const GIFRegBITBLTBUF& b = m.blit;
		for (int r = 0; r < m.h; r++)
		{
			// Reversal counts from the far edge: with h = 8, r = 0 gives row 7 and r = 7 gives row
			// 0. The columns below work alike.
			const int row = rowsUpward ? m.h - 1 - r : r;
			for (int c = 0; c < m.w; c++)
			{
				const int col = rightToLeft ? m.w - 1 - c : c;
				const GSReference::Pixel from = GSReference::Locate(static_cast<uint32_t>(b.SPSM), m.sx + col, m.sy + row,
					static_cast<uint32_t>(b.SBP), static_cast<uint32_t>(b.SBW));
				const GSReference::Pixel to = GSReference::Locate(static_cast<uint32_t>(b.DPSM), m.dx + col, m.dy + row,
					static_cast<uint32_t>(b.DBP), static_cast<uint32_t>(b.DBW));
				GSReference::Store(mem.data(), to, GSReference::Load(mem.data(), from));
			}
		}
		return mem;
	}

	void RunMove(GSState& gs, const Move& m)
	{
		// The final 2 is the TRXDIR direction for local to local; 0, used by the upload further
		// down, is host to local.
		StartTransfer(gs, m.blit, TrxPos(m.sx, m.sy, m.dx, m.dy, m.dirx, m.diry), TrxReg(m.w, m.h), 2);
	}

	bool MemoryEquals(const GSState& gs, const std::vector<uint8_t>& expected)
	{
		// All of local memory is compared, so a stray write outside the destination fails as well
		// as a wrong pixel inside it.
		return std::memcmp(gs.LocalMemory().vm8(), expected.data(), GSLocalMemory::MemorySize) == 0;
	}

	// In the cases with one shared base the order follows the overlap, not the direction bits: a
	// shift right runs right to left even with DIRX clear. If the destination starts on another
	// page column or row band the plain order stays and pixels repeat: moving x 60-67 to 64-71
	// fills 64-67 first, then reads them back for 68-71. In the cases with different bases DIRX
	// and DIRY decide.
	TEST(GSLocalMove, OverlappingMovesCopyInTheOrderTheDirectionAndPageRulesGive)
	{
		struct Case
		{
			const char* name;
			Move move;
			bool rowsUpward;
			bool rightToLeft;
		};
		const GIFRegBITBLTBUF same = Blit(0x100, 2, GSPsm::C_32, 0x100, 2, GSPsm::C_32);
		// Buffers whose pages alias: block 32 is page 1 of the buffer at block 0. One page wide,
		// pixel (x, y) at 32 is (x, y + 32) at 0; two pages wide, it is (x + 64, y).
		const GIFRegBITBLTBUF below = Blit(32, 1, GSPsm::C_32, 0, 1, GSPsm::C_32);
		// Blit takes the destination first, so this writes at block 32 and reads at block 0.
		// Moving from x = 63 to x = 0 is then a shift right by one, 63 to 64, in the buffer at
		// block 0.
		const GIFRegBITBLTBUF beside = Blit(32, 2, GSPsm::C_32, 0, 2, GSPsm::C_32);
		const Case cases[] = {
			{"shift right by one: each row right to left", {same, 0, 0, 1, 0, 8, 8}, false, true},
			{"shift left by one with DIRX: left to right", {same, 1, 0, 0, 0, 8, 8, true}, false, false},
			{"shift down by one: rows bottom to top", {same, 0, 0, 0, 1, 8, 8}, true, false},
			{"shift down by one with DIRY", {same, 0, 0, 0, 1, 8, 8, false, true}, true, false},
			{"shift down and right: both reversed", {same, 0, 0, 1, 1, 8, 8}, true, true},
			{"shift up with DIRY: top to bottom", {same, 0, 1, 0, 0, 8, 8, false, true}, false, false},
			{"destination on the next page column: plain order", {same, 60, 0, 64, 0, 8, 2}, false, false},
			{"destination below the page row band: plain order", {same, 0, 4, 0, 32, 8, 40}, false, false},
			{"aliased rows with DIRY: bottom to top", {below, 0, 31, 0, 0, 8, 8, false, true}, true, false},
			{"aliased rows without DIRY", {below, 0, 31, 0, 0, 8, 8}, false, false},
			{"aliased columns with DIRX: right to left", {beside, 63, 0, 0, 0, 8, 1, true}, false, true},
			{"aliased columns without DIRX", {beside, 63, 0, 0, 0, 8, 1}, false, false},
			{"aliased block with DIRX and DIRY: from the bottom-right corner", {beside, 63, 1, 0, 0, 8, 8, true, true}, true, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			RecordingRenderer gs;
			FillMemoryRandom(gs, 11);
			const std::vector<uint8_t> expected = ReferenceMove(gs, c.move, c.rowsUpward, c.rightToLeft);
			// The case tells orders apart: some other order leaves different memory.
			int sameResult = 0;
			// Bit 0 of order reverses the rows, bit 1 the columns. The expected order matches
			// itself, so the count is at least 1; a shift right by one gives 2, as the row order
			// makes no difference there. A count of 4 would mean that the case proves nothing.
			for (int order = 0; order < 4; order++)
				sameResult += ReferenceMove(gs, c.move, order & 1, order & 2) == expected;
			ASSERT_LT(sameResult, 4);

			RunMove(gs, c.move);
			EXPECT_TRUE(MemoryEquals(gs, expected));
			// The move is over when RunMove returns: XDIR has gone from 2 to 3, which means no
			// transfer.
			EXPECT_EQ(gs.Env().TRXDIR.XDIR, 3u);
		}
	}

	TEST(GSLocalMove, AnyFormatPairMatchesThePixelByPixelReference)
	{
		const uint32_t formats[] = {GSPsm::C_32, GSPsm::C_24, GSPsm::C_16, GSPsm::C_16S, GSPsm::P_8, GSPsm::P_4, GSPsm::P_8H,
			GSPsm::P_4HL, GSPsm::P_4HH, GSPsm::Z_32, GSPsm::Z_24, GSPsm::Z_16, GSPsm::Z_16S};
		const uint32_t seed = 20240611;
		std::mt19937 rng(seed);
		RecordingRenderer gs;
		for (int i = 0; i < 150; i++)
		{
			// Source below block 0x1000, destination from block 0x2000: the areas never share memory.
			Move m{};
			m.blit = Blit(0x2000 + rng() % 0x800, 1 + rng() % 8, formats[rng() % std::size(formats)], rng() % 0x800, 1 + rng() % 8,
				formats[rng() % std::size(formats)]);
			m.sx = static_cast<int>(rng() % 200);
			m.sy = static_cast<int>(rng() % 200);
			m.dx = static_cast<int>(rng() % 200);
			m.dy = static_cast<int>(rng() % 200);
			m.w = 1 + static_cast<int>(rng() % 40);
			m.h = 1 + static_cast<int>(rng() % 40);
			m.dirx = rng() & 1;
			m.diry = rng() & 1;
			FillMemoryRandom(gs, static_cast<uint32_t>(rng()));
			// With source and destination apart no order can change the result, so the plain one
			// serves as reference whatever DIRX and DIRY were drawn.
			const std::vector<uint8_t> expected = ReferenceMove(gs, m, false, false);
			RunMove(gs, m);
			ASSERT_TRUE(MemoryEquals(gs, expected)) << "seed " << seed << " move " << i << ": " << m.blit.SPSM << " -> " << m.blit.DPSM;
		}
	}

	TEST(GSLocalMove, FormatPairsKeepTheBitsTheyShould)
	{
		// One pixel moved; the values are the storage units that hold it (for P_4 the pixel's
		// nibble, its neighbour in the same byte being 0xA before and after).
		struct Case
		{
			const char* name;
			uint32_t spsm;
			uint32_t dpsm;
			uint32_t source;
			uint32_t destBefore;
			uint32_t destAfter;
		};
		// Values pass as raw bits, without colour conversion: C_32 to C_16 takes the low halfword
		// 0xCCDD of 0xAABBCCDD. A destination format that owns only part of a word leaves the
		// rest, so P_8H puts 0xEF in the top byte and 0x223344 stays.
		const Case cases[] = {
			{"C_24 to Z_24 keeps the top byte", GSPsm::C_24, GSPsm::Z_24, 0xAABBCCDD, 0x11223344, 0x11BBCCDD},
			{"C_32 to C_16 keeps the low half", GSPsm::C_32, GSPsm::C_16, 0xAABBCCDD, 0x1234, 0xCCDD},
			{"C_32 to Z_32 copies the word", GSPsm::C_32, GSPsm::Z_32, 0xAABBCCDD, 0x11223344, 0xAABBCCDD},
			{"C_16 to P_8H stores the low byte on top", GSPsm::C_16, GSPsm::P_8H, 0xBEEF, 0x11223344, 0xEF223344},
			{"P_8H to C_32 stores the byte alone", GSPsm::P_8H, GSPsm::C_32, 0xAB123456, 0x11223344, 0x000000AB},
			{"P_4HH to P_4 stores the nibble", GSPsm::P_4HH, GSPsm::P_4, 0xC0000000, 0x0, 0xC},
			{"P_4 to P_4 copies the nibble", GSPsm::P_4, GSPsm::P_4, 0x77, 0x0, 0x7},
			{"P_8 to P_8 copies the byte", GSPsm::P_8, GSPsm::P_8, 0x5A, 0x00, 0x5A},
			{"C_16S to C_16 copies the halfword", GSPsm::C_16S, GSPsm::C_16, 0x8421, 0x0000, 0x8421},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			RecordingRenderer gs;
			// These positions and bases have to agree with the move started below, or the values
			// would be planted and read back in the wrong place.
			const GSReference::Pixel from = GSReference::Locate(c.spsm, 5, 3, 0x100, 2);
			const GSReference::Pixel to = GSReference::Locate(c.dpsm, 9, 6, 0x300, 2);
			uint8_t* const memory = gs.LocalMemory().vm8();
			std::memcpy(memory + from.byteOffset, &c.source, from.unitBytes);
			// For P_4 destBefore is not used. The pixel's own nibble starts as 0 and its neighbour
			// as 0xA: shift 0 gives 0xA0, shift 4 gives 0x0A.
			if (c.dpsm == GSPsm::P_4)
				memory[to.byteOffset] = static_cast<uint8_t>(0xA << (4 - to.shift));
			else
				std::memcpy(memory + to.byteOffset, &c.destBefore, to.unitBytes);

			RunMove(gs, {Blit(0x300, 2, c.dpsm, 0x100, 2, c.spsm), 5, 3, 9, 6, 1, 1});
			// Cleared first because a unit of one or two bytes fills only part of it, while the
			// whole word is compared.
			uint32_t after = 0;
			std::memcpy(&after, memory + to.byteOffset, to.unitBytes);
			if (c.dpsm == GSPsm::P_4)
			{
				EXPECT_EQ((after >> to.shift) & 0xF, c.destAfter);
				EXPECT_EQ((after >> (4 - to.shift)) & 0xF, 0xAu);
			}
			else
			{
				EXPECT_EQ(after, c.destAfter);
			}
		}
	}

	// The copy is called directly while TRXDIR holds 3, no transfer. The upload counter still goes
	// up by one, but memory, events and records stay as they were.
	TEST(GSLocalMove, AMoveWithNoTransferRunningOnlyCounts)
	{
		RecordingRenderer gs;
		FillMemoryRandom(gs, 12);
		const std::vector<uint8_t> before(gs.LocalMemory().vm8(), gs.LocalMemory().vm8() + GSLocalMemory::MemorySize);
		WriteRegs(gs, {{Addr::BITBLTBUF, Blit(0x300, 1, GSPsm::C_32, 0x100, 1, GSPsm::C_32).U64}, {Addr::TRXREG, TrxReg(8, 8).U64},
						  {Addr::TRXDIR, 3}});
		gs.ClearRecords();
		// The counter is static and carries over between tests, so it is compared with its value
		// from just before the call.
		const uint64_t uploads = GSState::s_uploadCounter;
		gs.CopyLocalToLocal();
		EXPECT_EQ(GSState::s_uploadCounter, uploads + 1);
		EXPECT_TRUE(MemoryEquals(gs, before));
		EXPECT_TRUE(gs.memoryEvents().empty());
		EXPECT_TRUE(gs.TransferRecords().empty());
	}

	TEST(GSLocalMove, TheRendererHearsOfTheSourceReadThenTheDestinationWrite)
	{
		RecordingRenderer gs;
		const uint64_t uploads = GSState::s_uploadCounter;
		RunMove(gs, {Blit(0x300, 2, GSPsm::C_16, 0x100, 1, GSPsm::C_32), 4, 6, 10, 12, 8, 3});
		EXPECT_EQ(GSState::s_uploadCounter, uploads + 1);
		ASSERT_EQ(gs.memoryEvents().size(), 2u);
		EXPECT_FALSE(gs.memoryEvents()[0].write);
		EXPECT_FALSE(gs.memoryEvents()[0].clut);
		// Right and bottom are exclusive: 8 x 3 pixels at (4, 6) end at (12, 9).
		EXPECT_EQ(gs.memoryEvents()[0].rect, (GSRect{4, 6, 12, 9}));
		EXPECT_TRUE(gs.memoryEvents()[1].write);
		EXPECT_EQ(gs.memoryEvents()[1].rect, (GSRect{10, 12, 18, 15}));
	}

	TEST(GSLocalMove, MovesToOneBaseShareARecordThatAnUploadInterrupts)
	{
		RecordingRenderer gs;
		const GIFRegBITBLTBUF blit = Blit(0x300, 1, GSPsm::C_32, 0x100, 1, GSPsm::C_32);
		GSState::s_drawCounter = 3;
		RunMove(gs, {blit, 0, 0, 0, 0, 8, 8});
		GSState::s_drawCounter = 6;
		RunMove(gs, {blit, 0, 0, 16, 4, 8, 8});
		ASSERT_EQ(gs.TransferRecords().size(), 1u);
		EXPECT_EQ(gs.TransferRecords()[0].kind, GSTransferRecord::LocalToLocal);
		// The shared record holds the bounding rectangle: (0, 0)-(8, 8) with (16, 4)-(24, 12)
		// gives (0, 0)-(24, 12), including pixels that neither move wrote. Its draw number is that
		// of the later move.
		EXPECT_EQ(gs.TransferRecords()[0].rect, (GSRect{0, 0, 24, 12}));
		EXPECT_EQ(gs.TransferRecords()[0].drawNumber, 6);
		EXPECT_EQ(GSState::s_lastTransferDraw, 6u);

		StartTransfer(gs, blit, TrxPos(0, 0, 0, 0), TrxReg(8, 8), 0);
		SendHwreg(gs, RandomBytes(8, 13).data(), 8);
		RunMove(gs, {blit, 0, 0, 32, 0, 8, 8});
		// The last move has the same base and formats as the first two, but the upload's record
		// now stands between, so it opens a third record with only its own rectangle.
		ASSERT_EQ(gs.TransferRecords().size(), 3u);
		EXPECT_EQ(gs.TransferRecords()[1].kind, GSTransferRecord::HostToLocal);
		EXPECT_EQ(gs.TransferRecords()[2].kind, GSTransferRecord::LocalToLocal);
		EXPECT_EQ(gs.TransferRecords()[2].rect, (GSRect{32, 0, 40, 8}));
	}
} // namespace
