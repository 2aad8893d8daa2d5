// The five opcode tables of the microVU generators and the per-instruction entry points: every
// upper and lower word reaches its generator through them, once per compiler pass, with the word
// in the unit's codeWord. Slots that name no instruction hold mVU_Unknown.

#include "common/Logging.h"
#include "core/VU/VU.h"
#include "core/x86/microVU/microVU_Branch.h"
#include "core/x86/microVU/microVU_Compile.h"
#include "core/x86/microVU/microVU_Efu.h"
#include "core/x86/microVU/microVU_Lower.h"
#include "core/x86/microVU/microVU_Xgkick.h"
#include "core/x86/microVU/microVU_RegAlloc.h"
#include "core/x86/microVU/microVU_Sse.h"
#include "core/x86/microVU/microVU_Upper.h"

#include <algorithm>
#include <array>

using namespace mVUfield;

namespace
{
	constexpr std::uint32_t ALL_FIELDS = 15;

	// Clamp selectors that depend on the word: S for SUB, M for MUL.
	int ClampS(const MicroVUState& mVU)
	{
		// A full write (x, y, z and w) selects 3, a partial one 0. The instruction must already be
		// in codeWord.
		return Dest(mVU.codeWord) == ALL_FIELDS ? 3 : 0;
	}

	int ClampM(const MicroVUState& mVU)
	{
		// Differs from ClampS in the partial case, which selects 2 rather than 0.
		return Dest(mVU.codeWord) == ALL_FIELDS ? 3 : 2;
	}
} // namespace

// Emits no code for an unknown word: the analysis pass marks the pair and the emission pass logs
// the word with its address. The one accepted word is neither marked nor logged.
void mVU_Unknown(MicroVUState& mVU, int pass)
{
	if (mVU.codeWord == VU_ACCEPTED_UNKNOWN_WORD)
		return;
	if (pass == MICRO_PASS_ANALYSE)
		mVUcurrentPair(mVU).badOpcode = true;
	else if (pass == MICRO_PASS_EMIT)
		Logging::InfoErrorPrintf("microVU%d: Unknown Micro VU opcode called (%x) [%04x]\n", mVU.vuIndex ? 1 : 0, mVU.codeWord,
			mVUpairAddress(mVU));
}

// Has its own entry so that the word is not marked as a bad opcode, as mVU_Unknown would do.
void mVU_NOP(MicroVUState&, int)
{
}

// Analysis records the fields read and written and how long the pair must stall; emission leaves
// the copy to the allocator. Other passes do nothing.
void mVU_MOVE(MicroVUState& mVU, int pass)
{
	const std::uint32_t word = mVU.codeWord;
	const std::uint32_t ft = Ft(word);
	const std::uint32_t fs = Fs(word);
	const std::uint32_t xyzw = Dest(word);
	if (pass == MICRO_PASS_ANALYSE)
	{
		// A register moved to itself is flagged as a no-op but still goes on to record its read,
		// stall and write, so its timing counts although emission produces no code.
		VUPairInfo& pair = mVUcurrentPair(mVU);
		if (ft == 0 || ft == fs)
			pair.lower.lowerNop = true;
		// A move to VF0 goes nowhere: it neither waits for its source nor occupies the pipeline.
		if (ft == 0)
			return;
		if (fs != 0)
		{
			pair.lower.vfRead[0].reg = static_cast<std::uint8_t>(fs);
			std::uint8_t* fields[4] = {&pair.lower.vfRead[0].x, &pair.lower.vfRead[0].y, &pair.lower.vfRead[0].z, &pair.lower.vfRead[0].w};
			// 8 >> f runs through x, y, z, w in the order of the pointer array: f = 2 tests the
			// mask value 2, which is z.
			for (std::uint32_t f = 0; f < 4; f++)
			{
				if (!(xyzw & (8u >> f)))
					continue;
				// The maximum makes the pair wait for the slowest field it reads and keeps a
				// longer stall already recorded: counters of 1 for x and 3 for z over a stall of 2
				// give 3.
				pair.stallCycles = static_cast<std::uint8_t>(
					std::max<std::uint32_t>(pair.stallCycles, mVUvfCounter(mVU.compile.block.state.vfCycles, fs, f)));
				*fields[f] = 1;
			}
		}
		if (ft != 0)
		{
			VUTempPipeInfo& temp = mVU.compile.temp;
			temp.vfReg[1] = static_cast<std::uint8_t>(ft);
			pair.lower.vfWrite.reg = static_cast<std::uint8_t>(ft);
			std::uint8_t* fields[4] = {&pair.lower.vfWrite.x, &pair.lower.vfWrite.y, &pair.lower.vfWrite.z, &pair.lower.vfWrite.w};
			for (std::uint32_t f = 0; f < 4; f++)
			{
				if (!(xyzw & (8u >> f)))
					continue;
				// Each byte holds two fields, x or z in the low nibble and y or w in the high one.
				// Writing y (f = 1) ORs 4 << 4 = 0x40 into byte 0; a full write over zeros leaves
				// 0x44 in both bytes.
				temp.vfCycles[1][f / 2] = static_cast<std::uint8_t>(temp.vfCycles[1][f / 2] | (4u << (4 * (f & 1))));
				*fields[f] = 4;
			}
		}
		return;
	}
	// The no-op cases are tested again because lowerNop is not consulted here; without the test a
	// self-move would ask the allocator for a copy.
	if (pass != MICRO_PASS_EMIT || ft == 0 || ft == fs)
		return;
	// The allocator makes the copy.
	const auto reg = mVU.regAlloc->AllocVfReg(static_cast<std::int32_t>(fs), static_cast<std::int32_t>(ft), static_cast<std::int32_t>(xyzw), true);
	// For a partial mask this release completes the move: the allocator merges the written fields
	// into another copy of ft or stores them.
	mVU.regAlloc->clearNeeded(reg);
}

namespace
{
	// Upper entries.
	void mVU_ADDbc(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_BROADCAST, MICRO_SSE_ADD, false, 0); }
	void mVU_SUBbc(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_BROADCAST, MICRO_SSE_SUB, false, ClampS(mVU)); }
	void mVU_MADDbc(MicroVUState& mVU, int pass) { mVUemitFmacMulAdd(mVU, pass, MICRO_FMAC_BROADCAST, 2); }
	// Separate from mVU_MADDbc because it passes 7 in macro mode; outside that mode the two make
	// the same call.
	void mVU_MADDw(MicroVUState& mVU, int pass) { mVUemitFmacMulAdd(mVU, pass, MICRO_FMAC_BROADCAST, mVU.macroMode ? 7 : 2); }
	void mVU_MSUBbc(MicroVUState& mVU, int pass) { mVUemitFmacMulSub(mVU, pass, MICRO_FMAC_BROADCAST, 0); }
	void mVU_MAXbc(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_BROADCAST, MICRO_SSE_MAX, false, 0); }
	void mVU_MINIbc(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_BROADCAST, MICRO_SSE_MIN, false, 0); }
	void mVU_MULbc(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_BROADCAST, MICRO_SSE_MUL, false, ClampM(mVU)); }
	void mVU_MULq(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_Q, MICRO_SSE_MUL, false, ClampM(mVU)); }
	void mVU_MAXi(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_I, MICRO_SSE_MAX, false, 0); }
	void mVU_MULi(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_I, MICRO_SSE_MUL, false, ClampM(mVU)); }
	void mVU_MINIi(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_I, MICRO_SSE_MIN, false, 0); }
	void mVU_ADDq(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_Q, MICRO_SSE_ADD, false, 0); }
	void mVU_MADDq(MicroVUState& mVU, int pass) { mVUemitFmacMulAdd(mVU, pass, MICRO_FMAC_Q, 0); }
	// The one entry here that asks for ADD2, whose scalar form can apply the exponent-difference
	// rule; the other ADD entries pass MICRO_SSE_ADD.
	void mVU_ADDi(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_I, MICRO_SSE_ADD2, false, 0); }
	void mVU_MADDi(MicroVUState& mVU, int pass) { mVUemitFmacMulAdd(mVU, pass, MICRO_FMAC_I, 0); }
	void mVU_SUBq(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_Q, MICRO_SSE_SUB, false, ClampS(mVU)); }
	void mVU_MSUBq(MicroVUState& mVU, int pass) { mVUemitFmacMulSub(mVU, pass, MICRO_FMAC_Q, 0); }
	void mVU_SUBi(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_I, MICRO_SSE_SUB, false, ClampS(mVU)); }
	void mVU_MSUBi(MicroVUState& mVU, int pass) { mVUemitFmacMulSub(mVU, pass, MICRO_FMAC_I, 0); }
	void mVU_ADD(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_FT, MICRO_SSE_ADD, false, 0); }
	void mVU_MADD(MicroVUState& mVU, int pass) { mVUemitFmacMulAdd(mVU, pass, MICRO_FMAC_FT, 0); }
	void mVU_MUL(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_FT, MICRO_SSE_MUL, false, ClampM(mVU)); }
	void mVU_MAX(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_FT, MICRO_SSE_MAX, false, 0); }
	void mVU_SUB(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_FT, MICRO_SSE_SUB, false, ClampS(mVU)); }
	// Macro mode raises the selector from 0 to 2; the other MSUB entries pass 0 in both modes.
	void mVU_MSUB(MicroVUState& mVU, int pass) { mVUemitFmacMulSub(mVU, pass, MICRO_FMAC_FT, mVU.macroMode ? 2 : 0); }
	void mVU_MINI(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_FT, MICRO_SSE_MIN, false, 0); }

	// Upper special-table entries.
	void mVU_ADDAbc(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_BROADCAST, MICRO_SSE_ADD, true, 0); }
	// The special-table SUB entries pass a fixed 0 where the SUB entries above use ClampS, so here
	// a full write selects nothing different.
	void mVU_SUBAbc(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_BROADCAST, MICRO_SSE_SUB, true, 0); }
	void mVU_MADDAbc(MicroVUState& mVU, int pass) { mVUemitFmacMulAcc(mVU, pass, MICRO_FMAC_BROADCAST, false, 2); }
	void mVU_MSUBAbc(MicroVUState& mVU, int pass) { mVUemitFmacMulAcc(mVU, pass, MICRO_FMAC_BROADCAST, true, 0); }
	// The ITOF0 and FTOI0 entries pass null in place of a constant vector, so both conversion
	// generators have to accept null.
	void mVU_ITOF0(MicroVUState& mVU, int pass) { mVU_ITOF(mVU, pass, nullptr); }
	void mVU_ITOF4(MicroVUState& mVU, int pass) { mVU_ITOF(mVU, pass, mVUfmacConstants.itof4); }
	void mVU_ITOF12(MicroVUState& mVU, int pass) { mVU_ITOF(mVU, pass, mVUfmacConstants.itof12); }
	void mVU_ITOF15(MicroVUState& mVU, int pass) { mVU_ITOF(mVU, pass, mVUfmacConstants.itof15); }
	void mVU_FTOI0(MicroVUState& mVU, int pass) { mVU_FTOI(mVU, pass, nullptr); }
	void mVU_FTOI4(MicroVUState& mVU, int pass) { mVU_FTOI(mVU, pass, mVUfmacConstants.ftoi4); }
	void mVU_FTOI12(MicroVUState& mVU, int pass) { mVU_FTOI(mVU, pass, mVUfmacConstants.ftoi12); }
	void mVU_FTOI15(MicroVUState& mVU, int pass) { mVU_FTOI(mVU, pass, mVUfmacConstants.ftoi15); }
	void mVU_MULAbc(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_BROADCAST, MICRO_SSE_MUL, true, 2); }
	// Selects 3 for a full write, where mVU_MULAbc stays at 2, so the w row of the special tables
	// needs this entry.
	void mVU_MULAw(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_BROADCAST, MICRO_SSE_MUL, true, ClampM(mVU)); }
	void mVU_MULAq(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_Q, MICRO_SSE_MUL, true, 0); }
	void mVU_MULAi(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_I, MICRO_SSE_MUL, true, 0); }
	void mVU_ADDAq(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_Q, MICRO_SSE_ADD, true, 0); }
	void mVU_MADDAq(MicroVUState& mVU, int pass) { mVUemitFmacMulAcc(mVU, pass, MICRO_FMAC_Q, false, 0); }
	void mVU_ADDAi(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_I, MICRO_SSE_ADD, true, 0); }
	void mVU_MADDAi(MicroVUState& mVU, int pass) { mVUemitFmacMulAcc(mVU, pass, MICRO_FMAC_I, false, 0); }
	void mVU_SUBAq(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_Q, MICRO_SSE_SUB, true, 0); }
	void mVU_MSUBAq(MicroVUState& mVU, int pass) { mVUemitFmacMulAcc(mVU, pass, MICRO_FMAC_Q, true, 0); }
	void mVU_SUBAi(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_I, MICRO_SSE_SUB, true, 0); }
	void mVU_MSUBAi(MicroVUState& mVU, int pass) { mVUemitFmacMulAcc(mVU, pass, MICRO_FMAC_I, true, 0); }
	void mVU_ADDA(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_FT, MICRO_SSE_ADD, true, 0); }
	void mVU_MADDA(MicroVUState& mVU, int pass) { mVUemitFmacMulAcc(mVU, pass, MICRO_FMAC_FT, false, 0); }
	void mVU_MULA(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_FT, MICRO_SSE_MUL, true, 0); }
	void mVU_SUBA(MicroVUState& mVU, int pass) { mVUemitFmacBinary(mVU, pass, MICRO_FMAC_FT, MICRO_SSE_SUB, true, 0); }
	void mVU_MSUBA(MicroVUState& mVU, int pass) { mVUemitFmacMulAcc(mVU, pass, MICRO_FMAC_FT, true, 0); }

	// Dispatchers into the special tables.
	void mVUdispatchUpperFD(MicroVUState& mVU, int pass)
	{
		// The two low bits pick the table and bits 6-10 the slot: a word ending in 0x1ff gives
		// table 3, slot 7, CLIP, and one ending in 0x2ff gives table 3, slot 11, NOP. The masks
		// keep both indices within the 4 by 32 entries.
		mVUupperSpecialTables[mVU.codeWord & 3][(mVU.codeWord >> 6) & 31](mVU, pass);
	}

	void mVUdispatchLowerSpecial(MicroVUState& mVU, int pass)
	{
		// Reached through slot 64 of the lower table. The entry found may be mVUdispatchLowerSub,
		// so a word can go through three lookups before its generator runs.
		mVUlowerSpecialTable[mVU.codeWord & 63](mVU, pass);
	}

	void mVUdispatchLowerSub(MicroVUState& mVU, int pass)
	{
		// Splits the word as the upper dispatcher does: one ending in 0x33c gives table 0, slot
		// 12, MOVE.
		mVUlowerSpecialSubTables[mVU.codeWord & 3][(mVU.codeWord >> 6) & 31](mVU, pass);
	}

	constexpr mVUopEntry U = mVU_Unknown;

	constexpr std::array<mVUopEntry, 64> MakeUpperTable()
	{
		// Value-initialised entries are null, so the table is filled with mVU_Unknown before the
		// real entries go in. Slots 48-59 get nothing below and would otherwise be calls through
		// null.
		std::array<mVUopEntry, 64> t{};
		for (auto& e : t)
			e = U;
		// Within a broadcast group the four slots differ in the low two bits of the word, the
		// broadcast field. The slots share one generator, which therefore has to take the field
		// from codeWord. Slots 60-63 all lead to the special tables.
		for (int i = 0; i < 4; i++)
		{
			t[0 + i] = mVU_ADDbc;
			t[4 + i] = mVU_SUBbc;
			t[12 + i] = mVU_MSUBbc;
			t[16 + i] = mVU_MAXbc;
			t[20 + i] = mVU_MINIbc;
			t[24 + i] = mVU_MULbc;
			t[60 + i] = mVUdispatchUpperFD;
		}
		t[8] = t[9] = t[10] = mVU_MADDbc;
		t[11] = mVU_MADDw;
		t[28] = mVU_MULq;
		t[29] = mVU_MAXi;
		t[30] = mVU_MULi;
		t[31] = mVU_MINIi;
		t[32] = mVU_ADDq;
		t[33] = mVU_MADDq;
		t[34] = mVU_ADDi;
		t[35] = mVU_MADDi;
		t[36] = mVU_SUBq;
		t[37] = mVU_MSUBq;
		t[38] = mVU_SUBi;
		t[39] = mVU_MSUBi;
		t[40] = mVU_ADD;
		t[41] = mVU_MADD;
		t[42] = mVU_MUL;
		t[43] = mVU_MAX;
		t[44] = mVU_SUB;
		t[45] = mVU_MSUB;
		t[46] = mVU_OPMSUB;
		t[47] = mVU_MINI;
		return t;
	}
} // namespace

// Twelve named slots and these twenty fill a row of 32. A shorter row would still compile, but its
// tail would be null pointers instead of mVU_Unknown.
#define KVEX_MVU_UNKNOWN4 U, U, U, U
#define KVEX_MVU_UNKNOWN20 KVEX_MVU_UNKNOWN4, KVEX_MVU_UNKNOWN4, KVEX_MVU_UNKNOWN4, KVEX_MVU_UNKNOWN4, KVEX_MVU_UNKNOWN4

// The row is the low two bits of the word, so the broadcast instructions in columns 0-3 repeat in
// every row, and column 6 differs in row 3 alone. In the columns after it the row distinguishes
// separate instructions: column 7 is MULAq, ABS, MULAi and CLIP.
const mVUopEntry mVUupperSpecialTables[4][32] = {
	{mVU_ADDAbc, mVU_SUBAbc, mVU_MADDAbc, mVU_MSUBAbc, mVU_ITOF0, mVU_FTOI0, mVU_MULAbc, mVU_MULAq, mVU_ADDAq, mVU_SUBAq, mVU_ADDA, mVU_SUBA,
		KVEX_MVU_UNKNOWN20},
	{mVU_ADDAbc, mVU_SUBAbc, mVU_MADDAbc, mVU_MSUBAbc, mVU_ITOF4, mVU_FTOI4, mVU_MULAbc, mVU_ABS, mVU_MADDAq, mVU_MSUBAq, mVU_MADDA, mVU_MSUBA,
		KVEX_MVU_UNKNOWN20},
	{mVU_ADDAbc, mVU_SUBAbc, mVU_MADDAbc, mVU_MSUBAbc, mVU_ITOF12, mVU_FTOI12, mVU_MULAbc, mVU_MULAi, mVU_ADDAi, mVU_SUBAi, mVU_MULA,
		mVU_OPMULA, KVEX_MVU_UNKNOWN20},
	{mVU_ADDAbc, mVU_SUBAbc, mVU_MADDAbc, mVU_MSUBAbc, mVU_ITOF15, mVU_FTOI15, mVU_MULAw, mVU_CLIP, mVU_MADDAi, mVU_MSUBAi, U, mVU_NOP,
		KVEX_MVU_UNKNOWN20},
};

namespace
{
	constexpr std::array<mVUopEntry, 128> MakeLowerTable()
	{
		// Indexed by the top seven bits of the word, unlike the other tables, which use its low
		// bits.
		std::array<mVUopEntry, 128> t{};
		for (auto& e : t)
			e = U;
		t[0x00] = mVU_LQ;
		t[0x01] = mVU_SQ;
		t[0x04] = mVU_ILW;
		t[0x05] = mVU_ISW;
		t[0x08] = mVU_IADDIU;
		t[0x09] = mVU_ISUBIU;
		t[0x10] = mVU_FCEQ;
		t[0x11] = mVU_FCSET;
		t[0x12] = mVU_FCAND;
		t[0x13] = mVU_FCOR;
		t[0x14] = mVU_FSEQ;
		t[0x15] = mVU_FSSET;
		t[0x16] = mVU_FSAND;
		t[0x17] = mVU_FSOR;
		t[0x18] = mVU_FMEQ;
		t[0x1a] = mVU_FMAND;
		t[0x1b] = mVU_FMOR;
		t[0x1c] = mVU_FCGET;
		t[0x20] = mVU_B;
		t[0x21] = mVU_BAL;
		t[0x24] = mVU_JR;
		t[0x25] = mVU_JALR;
		t[0x28] = mVU_IBEQ;
		t[0x29] = mVU_IBNE;
		t[0x2c] = mVU_IBLTZ;
		t[0x2d] = mVU_IBGTZ;
		t[0x2e] = mVU_IBLEZ;
		t[0x2f] = mVU_IBGEZ;
		// Slot 64 means bit 31 set and bits 25-30 clear. It is the one slot of the upper half in
		// use; 65-127 stay mVU_Unknown.
		t[64] = mVUdispatchLowerSpecial;
		return t;
	}

	constexpr std::array<mVUopEntry, 64> MakeLowerSpecialTable()
	{
		// Slots below 0x30, slot 0x33 and slots 0x36-0x3b keep mVU_Unknown; the last four lead on
		// to the sub tables.
		std::array<mVUopEntry, 64> t{};
		for (auto& e : t)
			e = U;
		t[0x30] = mVU_IADD;
		t[0x31] = mVU_ISUB;
		t[0x32] = mVU_IADDI;
		t[0x34] = mVU_IAND;
		t[0x35] = mVU_IOR;
		for (int i = 60; i < 64; i++)
			t[i] = mVUdispatchLowerSub;
		return t;
	}

	constexpr std::array<std::array<mVUopEntry, 32>, 4> MakeLowerSubTables()
	{
		std::array<std::array<mVUopEntry, 32>, 4> t{};
		for (auto& table : t)
			for (auto& e : table)
				e = U;
		// The first index is the low two bits of the word and the second is bits 6-10, so related
		// instructions can share a column: 0x0d is LQI, SQI, LQD and SQD in tables 0 to 3.
		t[0][0x0c] = mVU_MOVE;
		t[0][0x0d] = mVU_LQI;
		t[0][0x0e] = mVU_DIV;
		t[0][0x0f] = mVU_MTIR;
		t[0][0x10] = mVU_RNEXT;
		t[0][0x19] = mVU_MFP;
		t[0][0x1a] = mVU_XTOP;
		t[0][0x1b] = mVU_XGKICK;
		t[0][0x1c] = mVU_ESADD;
		t[0][0x1d] = mVU_EATANxy;
		t[0][0x1e] = mVU_ESQRT;
		t[0][0x1f] = mVU_ESIN;

		t[1][0x0c] = mVU_MR32;
		t[1][0x0d] = mVU_SQI;
		t[1][0x0e] = mVU_SQRT;
		t[1][0x0f] = mVU_MFIR;
		t[1][0x10] = mVU_RGET;
		t[1][0x1a] = mVU_XITOP;
		t[1][0x1c] = mVU_ERSADD;
		t[1][0x1d] = mVU_EATANxz;
		t[1][0x1e] = mVU_ERSQRT;
		t[1][0x1f] = mVU_EATAN;

		t[2][0x0d] = mVU_LQD;
		t[2][0x0e] = mVU_RSQRT;
		t[2][0x0f] = mVU_ILWR;
		t[2][0x10] = mVU_RINIT;
		t[2][0x1c] = mVU_ELENG;
		t[2][0x1d] = mVU_ESUM;
		t[2][0x1e] = mVU_ERCPR;
		t[2][0x1f] = mVU_EEXP;

		t[3][0x0d] = mVU_SQD;
		t[3][0x0e] = mVU_WAITQ;
		t[3][0x0f] = mVU_ISWR;
		t[3][0x10] = mVU_RXOR;
		t[3][0x1c] = mVU_ERLENG;
		t[3][0x1e] = mVU_WAITP;
		return t;
	}

	// Built at compile time, so the public arrays copied from these are constant-initialised and
	// already filled when static initialisers elsewhere run.
	constexpr auto UPPER = MakeUpperTable();
	constexpr auto LOWER = MakeLowerTable();
	constexpr auto LOWER_SPECIAL = MakeLowerSpecialTable();
	constexpr auto LOWER_SUB = MakeLowerSubTables();
} // namespace

// Spells out the elements because a plain array cannot be initialised from a std::array. The index
// is pasted without parentheses: i + 8 becomes t[i + 8 + 7], which works for sums but not for
// every operator.
#define KVEX_MVU_ROW8(t, i) t[i], t[i + 1], t[i + 2], t[i + 3], t[i + 4], t[i + 5], t[i + 6], t[i + 7]
#define KVEX_MVU_ROW32(t, i) KVEX_MVU_ROW8(t, i), KVEX_MVU_ROW8(t, i + 8), KVEX_MVU_ROW8(t, i + 16), KVEX_MVU_ROW8(t, i + 24)

// The rows have to add up to the declared size, two of 32 for 64 slots and four for 128; a missing
// row would leave null pointers.
const mVUopEntry mVUupperTable[64] = {KVEX_MVU_ROW32(UPPER, 0), KVEX_MVU_ROW32(UPPER, 32)};
const mVUopEntry mVUlowerTable[128] = {KVEX_MVU_ROW32(LOWER, 0), KVEX_MVU_ROW32(LOWER, 32), KVEX_MVU_ROW32(LOWER, 64), KVEX_MVU_ROW32(LOWER, 96)};
const mVUopEntry mVUlowerSpecialTable[64] = {KVEX_MVU_ROW32(LOWER_SPECIAL, 0), KVEX_MVU_ROW32(LOWER_SPECIAL, 32)};
const mVUopEntry mVUlowerSpecialSubTables[4][32] = {
	{KVEX_MVU_ROW32(LOWER_SUB[0], 0)},
	{KVEX_MVU_ROW32(LOWER_SUB[1], 0)},
	{KVEX_MVU_ROW32(LOWER_SUB[2], 0)},
	{KVEX_MVU_ROW32(LOWER_SUB[3], 0)},
};

// The word has to be in codeWord beforehand, because the entry and a dispatcher behind it read it
// from the unit rather than from an argument.
void mVUcallUpper(MicroVUState& mVU, int pass)
{
	mVUupperTable[mVU.codeWord & 63](mVU, pass);
}

void mVUcallLower(MicroVUState& mVU, int pass)
{
	mVUlowerTable[mVU.codeWord >> 25](mVU, pass);
}

// Follows the dispatcher without running a generator, so no unit is needed. A word ending in 0x1ff
// resolves to mVU_CLIP, and one that names no instruction to mVU_Unknown. Broadcast variants that
// share an entry cannot be told apart by the result.
mVUopEntry mVUresolveUpperEntry(std::uint32_t word)
{
	const mVUopEntry entry = mVUupperTable[word & 63];
	if (entry == mVUdispatchUpperFD)
		return mVUupperSpecialTables[word & 3][(word >> 6) & 31];
	return entry;
}

// The shift leaves 0-127, so the index needs no range check. The order of the two tests matters,
// because the special table can itself answer mVUdispatchLowerSub: 0x8000033c goes through slot
// 64, then slot 60, then table 0, slot 12, giving mVU_MOVE. An entry such as mVU_LQ passes both
// tests unchanged.
mVUopEntry mVUresolveLowerEntry(std::uint32_t word)
{
	mVUopEntry entry = mVUlowerTable[word >> 25];
	if (entry == mVUdispatchLowerSpecial)
		entry = mVUlowerSpecialTable[word & 63];
	if (entry == mVUdispatchLowerSub)
		entry = mVUlowerSpecialSubTables[word & 3][(word >> 6) & 31];
	return entry;
}
