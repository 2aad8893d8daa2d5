// The block compiler: one block of host code for the micro code at a start address and one
// pipeline state at entry. The analysis pass runs every generator in pass 0 and carries the VU
// pipeline as a compile-time model; then the flag instances are assigned, the exit state tidied,
// the cycle check emitted and free host registers preloaded; the code pass emits every pair and
// the block's exit. Also the block prologue and bookkeeping: the cycle check, the T-bit stop and
// the record of which micro-memory bytes the program was compiled from.

#include "common/Logging.h"
#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/Jumps.h"
#include "common/emitter/Output.h"
#include "core/Config/OlvixConfig.h"
#include "core/VU/VU.h"
#include "core/VU/VUThread.h"
#include "core/VU/VUmicroInterp.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/microVU/microVU_Branch.h"
#include "core/x86/microVU/microVU_Compile.h"
#include "core/x86/microVU/microVU_ProgramCache.h"
#include "core/x86/microVU/microVU_RegAlloc.h"
#include "core/x86/microVU/microVU_Xgkick.h"

#include <algorithm>
#include <cstring>

using namespace x86Emitter;

namespace
{
	// Host bytes one pair may take at most, and the fixed part of a block (prologue and exits):
	// a block is compiled only when its worst case fits before the end of the area.
	constexpr std::size_t WORST_BYTES_PER_PAIR = 1024;
	constexpr std::size_t WORST_BLOCK_OVERHEAD = 64 * 1024;

	// Subtracts but stops at zero, because these cycle counters are unsigned: Sat(7, 3) is 4,
	// while Sat(2, 3) is 0 instead of wrapping to a huge stall.
	std::uint32_t Sat(std::uint32_t value, std::uint32_t n)
	{
		return value > n ? value - n : 0;
	}

	bool IbitHackLowerWord(std::uint32_t lower)
	{
		// The top seven bits select the lower instruction, so 0x10000000 gives op 0x08. Group 0x40
		// is shared by many instructions, which is why its low six bits must also match.
		const std::uint32_t op = lower >> 25;
		constexpr std::uint32_t IADDI_MAIN = 0x40;
		constexpr std::uint32_t IADDI_SPECIAL = 0x32;
		return op == 0x00 || op == 0x01 || op == 0x04 || op == 0x05 || op == 0x08 || op == 0x09 ||
			   (op == IADDI_MAIN && (lower & 63) == IADDI_SPECIAL);
	}

	void MoveXgkickCycles(VUPipelineState& state, VUPairInfo& pair)
	{
		// The zero test matters: a pair that writes memory has already taken the count and left
		// zero in the state, and an unconditional move would overwrite the pair's count with that
		// zero.
		if (state.xgkickCycles)
		{
			pair.lower.xgkickCyclesHere = state.xgkickCycles;
			state.xgkickCycles = 0;
		}
	}

	// The block is the last before the end of the code area: it leaves at once with the state it
	// was entered with, and the instance is reset once the run has returned.
	std::uint8_t* EmitAreaFullExit(MicroVUState& mVU)
	{
		VUFlagCycles none = {};
		mVU.resetPending = 1;
		EmitLoadHostAddress(rax, reinterpret_cast<std::uint64_t>(mVU.compile.currentBlock));
		EmitRelativeCallOrJump(CALL, mVU.copyStateRoutine);
		mVUemitProgramEnd(mVU, none, 0);
		return mVU.compile.currentBlock->entry;
	}

	// The compile's block goes into the table of its start pair before any code is emitted, so
	// that a jump back to the start finds it.
	BlockVariantTable& TableOf(MicroVUState& mVU, std::uint32_t start)
	{
		// A reference to the pointer, so the table created on first use is kept in the program.
		// Micro code comes in 8-byte pairs, so start 0x40 uses entry 8.
		BlockVariantTable*& table = mVU.currentProgram->blockTables[start / 8];
		if (!table)
			table = new BlockVariantTable();
		return *table;
	}

	VUBlock* StoreBlock(MicroVUState& mVU, std::uint32_t start)
	{
		mVU.compile.currentBlock = mVUaddBlock(mVU, TableOf(mVU, start), mVU.compile.block);
		return mVU.compile.currentBlock;
	}

	// Loads the registers the block reads into free host registers before its first pair. Only
	// the pairs this compile analysed are examined.
	void PreloadRegisters(MicroVUState& mVU, std::uint32_t endCount)
	{
		VUCompileState& cs = mVU.compile;
		MicroRegAllocator& ra = *mVU.regAlloc;
		cs.pc = cs.startPc;
		mVUloadCodeWord(mVU);
		cs.pendingBranch = 0;

		int freeXmm = 0;
		int freeGpr = 0;
		bool heldVf[34] = {};
		bool heldVi[16] = {};
		for (const MicroXmmSlot& slot : ra.xmmSlots)
		{
			if (slot.vfReg < 0 && !slot.needed)
				freeXmm++;
			else if (slot.vfReg >= 0 && slot.vfReg < 34)
				heldVf[slot.vfReg] = true;
		}
		for (const MicroGprSlot& slot : ra.gprSlots)
		{
			if (slot.viReg < 0 && !slot.usable)
				freeGpr++;
			else if (slot.viReg >= 0 && slot.viReg < 16)
				heldVi[slot.viReg] = true;
		}

		// Register 0 is constant and a register already held needs no second load. The limit of
		// four means a load happens only if at least three XMM registers stay free for the pairs'
		// own work.
		const auto vf = [&](std::uint32_t reg) {
			if (reg == 0 || heldVf[reg] || freeXmm < 4)
				return;
			const RegisterOperand r = ra.AllocVfReg(static_cast<std::int32_t>(reg), -1, 0, true);
			ra.clearNeeded(r);
			heldVf[reg] = true;
			freeXmm--;
		};
		const auto vi = [&](const VUIntOperand& operand) {
			if (!operand.used || operand.reg == 0 || heldVi[operand.reg & 15] || freeGpr < 2)
				return;
			const RegisterOperand r = ra.AllocViReg(operand.reg, -1, false, true);
			ra.clearNeeded(r);
			heldVi[operand.reg & 15] = true;
			freeGpr--;
		};
		// A write to fewer than four fields must keep the others, so the old value is needed and
		// worth loading. A full xyzw write replaces everything and needs no load.
		const auto partialWrite = [](const VUVecOperand& write) { return !(write.x && write.y && write.z && write.w); };

		for (std::uint32_t step = 1; step <= endCount; step++)
		{
			if (freeXmm <= 2 && freeGpr <= 0)
				break;
			mVUstepPc(mVU, 1);
			// Distance in pairs from the block's start. The mask is applied before halving so that
			// a block running past the end of micro memory still counts on: with mask 0x3FF, start
			// 0x3FE and pc 1, the difference is 3 words, which is pair 1.
			const std::uint32_t distance = ((cs.pc - cs.startPc) & mVU.programWordMask) / 2;
			if (distance >= cs.count)
				break;
			const VUPairInfo& pair = mVUcurrentPair(mVU);
			if (pair.xgkickNow)
				break;
			vf(pair.upper.vfRead[0].reg);
			vf(pair.lower.vfRead[0].reg);
			vi(pair.lower.viRead[0]);
			vf(pair.upper.vfRead[1].reg);
			vf(pair.lower.vfRead[1].reg);
			vi(pair.lower.viRead[1]);
			if (partialWrite(pair.upper.vfWrite))
				vf(pair.upper.vfWrite.reg);
			if (partialWrite(pair.lower.vfWrite))
				vf(pair.lower.vfWrite.reg);
			if (pair.lower.branchKind)
				break;
		}
		cs.pc = cs.startPc;
		mVUloadCodeWord(mVU);
	}

	// The record of the pair `back` pairs before the word index pc.
	VUPairInfo& PairAt(MicroVUState& mVU, std::uint32_t pc, std::uint32_t back)
	{
		// A pair is two words, and the mask carries the step back over address 0: with mask 0x3FF,
		// pc 1 and back 1, the word index becomes 0x3FF and the record is number 511.
		return mVU.compile.pairs[(((pc - 2 * back) & mVU.programWordMask) / 2) % MICRO_MAX_PAIRS];
	}

	// The first pass met a branch (pc at its upper word): its delay slot ends the block, and the
	// successors' flag reads decide how exactly the exit state must match.
	void EndBlockAtBranch(MicroVUState& mVU, std::uint32_t address)
	{
		VUCompileState& cs = mVU.compile;
		const int unit = static_cast<int>(mVU.vuIndex);
		mVUflagLookAheadAtBlockEnd(mVU);
		if (cs.currentBlock->state.blockKind == 1)
			Logging::InfoErrorPrintf("microVU%d Warning: Branch, E-bit, Branch! [%04x]", unit, address);
		else if (cs.currentBlock->state.blockKind == 2)
			Logging::VerboseWarningPrintf("microVU%d Warning: Branch, Branch, Branch! [%04x]", unit, address);
		const std::uint32_t* micro = reinterpret_cast<const std::uint32_t*>(mVUrecord(mVU).microMem);
		// pc is at the branch's upper word, so two words on is the upper word of the delay slot.
		// An E bit there sets kind 1 in the exit state, and the successor compiled from that state
		// is limited to one pair, after which the program ends.
		if (micro[(cs.pc + 2) & mVU.programWordMask] & VU_UPPER_E_BIT)
		{
			Logging::VerboseWarningPrintf("microVU%d: E-bit in Branch delay slot! [%04x]", unit, (address + 8) & (mVU.microMemSize - 8));
			cs.block.state.blockKind = 1;
		}
		cs.pendingBranch = 0;
	}

	// First pass: every pair analysed until the block ends. Returns with pc at the block's last
	// pair (upper word) when it ended there, or at the pair after the last one.
	void AnalysePairs(MicroVUState& mVU, std::uint32_t endCount)
	{
		VUCompileState& cs = mVU.compile;
		VUPipelineState& state = cs.block.state;
		const bool ibitHack = CurrentConfig.Gamefixes.IbitHack;
		const auto* micro = reinterpret_cast<const std::uint32_t*>(mVUrecord(mVU).microMem);
		// Tracks how the block ends: 0 is an ordinary pair, 1 a pair with the E bit, 2 the pair
		// after an E bit, 3 the pair after a branch. From 2 upwards the current pair is the last.
		// An E bit on pair 5 sets 1, becomes 2 at the bottom of the loop, and pair 6 ends the
		// block.
		int b = 0;
		while (cs.count < endCount)
		{
			mVUstepPc(mVU, 1);
			const std::uint32_t address = mVUpairAddress(mVU);
			const std::uint32_t upper = mVU.codeWord;
			if (mVU.vuIndex == 0 && (upper & VU_UPPER_M_BIT))
				Logging::VerboseColourPrintf(ConsoleColour::Green, "microVU%d: M-bit set! PC = %x", 0, address);
			if (upper & VU_UPPER_D_BIT)
				Logging::VerboseColourPrintf(ConsoleColour::Green, "microVU%d: D-bit set! PC = %x", static_cast<int>(mVU.vuIndex), address);
			if (upper & VU_UPPER_T_BIT)
				Logging::VerboseColourPrintf(ConsoleColour::Green, "microVU%d: T-bit set! PC = %x", static_cast<int>(mVU.vuIndex), address);

			VUPairInfo& pair = mVUcurrentPair(mVU);
			// The record must be cleared before the cycle advance, which may set the divide flag
			// and transfer marks in this same record; clearing it later would lose them.
			pair = {};
			cs.temp = {};
			mVUadvanceCycles(mVU, 1);
			mVUcallUpper(mVU, MICRO_PASS_ANALYSE);
			if (pair.badOpcode && mVU.codeWord != VU_ACCEPTED_UNKNOWN_WORD)
			{
				pair.endOfBlock = true;
				Logging::VerboseWarningPrintf("microVU Warning: Block contains an illegal opcode...");
			}
			// When the branch handling has already found an E bit in its delay slot, the kind is 1
			// here. The count must then stay at 3, since dropping to 1 would carry the block on
			// past the delay slot.
			if ((upper & VU_UPPER_E_BIT) && state.blockKind != 1)
			{
				pair.upper.eBit = true;
				b = 1;
			}
			// The program ends: its last flag writes must leave complete values behind, on
			// either unit (VU1's final STATUS would otherwise keep stale Z and S bits).
			if (upper & VU_UPPER_E_BIT)
				state.exactMatch |= 7;
			if (mVU.vuIndex == 0 && (upper & VU_UPPER_M_BIT))
			{
				// Only the first of several consecutive M-bit pairs stops the run. address / 4 is
				// this pair's lower word, so one less is the previous pair's upper word: address 8
				// looks at word 1. A pair at address 0 counts as first.
				const std::uint32_t previousUpper = micro[((address / 4) - 1) & mVU.programWordMask];
				pair.upper.mBit = address == 0 || !(previousUpper & VU_UPPER_M_BIT);
			}
			if (upper & VU_UPPER_I_BIT)
			{
				pair.lower.lowerNop = true;
				pair.upper.iBit = true;
				if (ibitHack)
				{
					// Closing the range at this pair and reopening it 4 bytes on leaves the
					// constant out of the recorded bytes. In a delay slot the block is about to
					// end, so no new range is opened.
					mVUtrackProgramRange(mVU, static_cast<std::int32_t>(address), false);
					if (b < 2)
						mVUtrackProgramRange(mVU, static_cast<std::int32_t>(address + 4), true);
				}
			}
			else
			{
				// The upper half was analysed first with pc on the odd word. The lower word is one
				// before it, and pc has to return to the upper word because the rest of the loop
				// steps from there.
				mVUstepPc(mVU, -1);
				if (ibitHack && IbitHackLowerWord(mVU.codeWord))
				{
					mVUtrackProgramRange(mVU, static_cast<std::int32_t>(address), false);
					if (b < 2)
						mVUtrackProgramRange(mVU, static_cast<std::int32_t>(address + 2), true);
				}
				mVUcallLower(mVU, MICRO_PASS_ANALYSE);
				mVUstepPc(mVU, 1);
			}
			if (upper & VU_UPPER_D_BIT)
				pair.upper.dBit = true;
			if (upper & VU_UPPER_T_BIT)
				pair.upper.tBit = true;

			mVUmergePairStalls(mVU);

			if (pair.lower.isXgkick)
			{
				state.xgkickCycles = 1;
				pair.lower.xgkickCyclesHere = 0;
			}
			else
			{
				// Counts cycles since the last transfer start or memory write, stalls included.
				// After a kick sets 1, a pair without stall makes it 2 and a pair with three stall
				// cycles makes it 6. A pair that writes memory takes the total, so the transfer
				// can catch up before the write.
				state.xgkickCycles += pair.stallCycles + 1u;
				if (pair.lower.writesMemory)
				{
					pair.lower.xgkickCyclesHere = state.xgkickCycles;
					state.xgkickCycles = 0;
				}
			}
			// Q has two instances: instructions read the current one while a running divide writes
			// the other, so the old value stays readable until the result is due. P works the same
			// way and is handled for VU1 only.
			pair.qReadInstance = static_cast<std::int32_t>(mVU.qInstance);
			pair.qWriteInstance = 1 - static_cast<std::int32_t>(mVU.qInstance);
			if (mVU.vuIndex == 1)
			{
				pair.pReadInstance = static_cast<std::int32_t>(mVU.pInstance);
				pair.pWriteInstance = 1 - static_cast<std::int32_t>(mVU.pInstance);
			}
			cs.count++;

			if (b >= 2)
			{
				pair.endOfBlock = true;
				pair.inBranchDelay = b == 3;
				if (cs.pendingBranch && PairAt(mVU, cs.pc, 1).upper.eBit)
				{
					Logging::VerboseWarningPrintf("microVU%d Warning: Branch in E-bit delay slot! [%04x]", static_cast<int>(mVU.vuIndex), address);
					pair.lower.lowerNop = true;
				}
				// The register written in the delay slot is noted in the exit state as well as in
				// the pair, and the successor is looked up or compiled with that state. The
				// block's start clears the field again, so the note reaches the direct successor
				// only.
				if (pair.inBranchDelay && !pair.lower.evilBranch && pair.lower.viWrite.reg && pair.lower.viWrite.used &&
					!pair.lower.readsFlags)
				{
					pair.lower.backupVi = true;
					state.viBackupReg = pair.lower.viWrite.reg;
				}
				MoveXgkickCycles(state, pair);
				break;
			}
			if (cs.pendingBranch)
			{
				EndBlockAtBranch(mVU, address);
				b = 3;
				mVUstepPc(mVU, 1);
				continue;
			}
			if (b == 1)
				b = 2;
			if (pair.upper.mBit && b == 0 && !pair.upper.eBit)
			{
				state.exactMatch |= 7;
				MoveXgkickCycles(state, pair);
				break;
			}
			if (pair.endOfBlock)
			{
				MoveXgkickCycles(state, pair);
				break;
			}
			mVUstepPc(mVU, 1);
		}
		// The value known at entry was already copied into the constant table for VI15. It must
		// not stay in the exit state, because the block may have changed the register.
		state.vi15Value = 0;
		state.vi15Known = 0;
	}

	// The pair had the M bit: the state is kept for the continuation, which is compiled at once.
	void EmitMBitExit(MicroVUState& mVU, const VUFlagCycles& fc)
	{
		mVUemitBlockLinkSetup(mVU, fc);
		std::uint32_t words[24];
		static_assert(sizeof(words) == sizeof(VUPipelineState));
		std::memcpy(words, &mVU.compile.block.state, sizeof(words));
		// The state is written by emitted code, not by the compiler, because it has to be in place
		// each time this exit runs, long after other blocks have been compiled. It goes out as 24
		// words of 4 bytes, so word 5 lands at offset 20.
		for (std::uint32_t i = 0; i < 24; i++)
			EmitMovStoreImm(RecHomes::At(reinterpret_cast<const std::uint8_t*>(&mVU.lastPipelineState) + 4 * i, 4),
				static_cast<std::int32_t>(words[i]));
		mVUstepPc(mVU, 2);
		const std::uint32_t next = mVUpairAddress(mVU);
		mVUtrackProgramRange(mVU, static_cast<std::int32_t>(next), false);
		if (CurrentConfig.Gamefixes.VUSyncHack || CurrentConfig.Gamefixes.FullVU0SyncHack)
			EmitMovStoreImm(RecHomes::At(&mVUrecord(mVU).blockSyncCycles, 4), 0);
		mVUemitProgramEnd(mVU, fc, 0);
		mVUcompileBranchTarget(mVU, next);
		mVUstepPc(mVU, -2);
	}

	// After the delay slot, pc at the branch pair's lower word.
	void EmitBranchExit(MicroVUState& mVU, const VUFlagCycles& fc)
	{
		// This depends on the numbering of the kinds: B and BAL are picked out by value, those
		// from JR upwards jump through a register, and whatever remains is conditional.
		const std::uint32_t kind = mVUcurrentPair(mVU).lower.branchKind;
		if (kind == VU_BRANCH_B || kind == VU_BRANCH_BAL)
			mVUendUnconditionalBranch(mVU, fc);
		else if (kind >= VU_BRANCH_JR)
			mVUendRegisterJump(mVU, fc);
		else
			mVUendConditionalBranch(mVU, fc, mVUbranchCondition(kind));
	}
} // namespace

VURegisters& mVUrecord(const MicroVUState& mVU)
{
	return mVU.vuIndex ? vu1Regs : vu0Regs;
}

void mVUloadCodeWord(MicroVUState& mVU)
{
	mVU.codeWord = reinterpret_cast<const std::uint32_t*>(mVUrecord(mVU).microMem)[mVU.compile.pc & mVU.programWordMask];
}

// pc counts 32-bit words, even for the lower and odd for the upper half of a pair. The mask wraps
// it both ways, so one step back from 0 gives the last word. The code word is reloaded at once so
// that it always matches pc after a step.
void mVUstepPc(MicroVUState& mVU, std::int32_t delta)
{
	mVU.compile.pc = (mVU.compile.pc + static_cast<std::uint32_t>(delta)) & mVU.programWordMask;
	mVUloadCodeWord(mVU);
}

std::uint32_t mVUpairAddress(const MicroVUState& mVU)
{
	// Both halves of a pair give the same byte address: words 4 and 5 are bytes 16 and 20, and
	// clearing the low three bits makes both 16.
	return (mVU.compile.pc * 4) & ~7u;
}

VUPairInfo& mVUcurrentPair(MicroVUState& mVU)
{
	return mVU.compile.pairs[(mVU.compile.pc / 2) % MICRO_MAX_PAIRS];
}

std::uint32_t mVUvfCounter(const std::uint8_t* cycles, std::uint32_t reg, std::uint32_t field)
{
	// Each register has four 4-bit counters packed in two bytes, even fields in the low half.
	// Register 3, field 2 is the low half of byte 7, and field 3 is its high half.
	const std::uint8_t byte = cycles[(reg & 31) * 2 + field / 2];
	return (field & 1) ? byte >> 4 : byte & 15;
}

void mVUsetVfCounter(std::uint8_t* cycles, std::uint32_t reg, std::uint32_t field, std::uint32_t value)
{
	std::uint8_t& byte = cycles[(reg & 31) * 2 + field / 2];
	if (field & 1)
		byte = static_cast<std::uint8_t>((byte & 0x0F) | ((value & 15) << 4));
	else
		byte = static_cast<std::uint8_t>((byte & 0xF0) | (value & 15));
}

// Moves the compile-time pipeline on by n cycles and marks the current pair with whatever falls
// due. pc must therefore already be at the pair that will run after those cycles. Register 0 is
// skipped in both files because it never has a pending write.
void mVUadvanceCycles(MicroVUState& mVU, std::uint32_t n)
{
	VUCompileState& cs = mVU.compile;
	VUPipelineState& state = cs.block.state;
	VUPairInfo& pair = mVUcurrentPair(mVU);
	cs.cycles += n;
	for (std::uint32_t reg = 1; reg < 32; reg++)
	{
		for (std::uint32_t f = 0; f < 4; f++)
			mVUsetVfCounter(state.vfCycles, reg, f, Sat(mVUvfCounter(state.vfCycles, reg, f), n));
	}
	for (std::uint32_t reg = 1; reg < 16; reg++)
		state.viCycles[reg] = static_cast<std::uint8_t>(Sat(state.viCycles[reg], n));
	if (state.qCycles)
	{
		const std::uint32_t q = state.qCycles;
		const std::uint32_t next = Sat(q, n);
		// Fires once per divide, when the remaining count crosses from 5 or more to 4 or less. A
		// count of 7 advanced by 3 sets it; the next step from 4 to 3 does not.
		if (q >= 5 && next <= 4)
			pair.divFlagNow = true;
		if (next == 0)
			mVU.qInstance ^= 1;
		state.qCycles = static_cast<std::uint8_t>(next);
	}
	if (state.pCycles)
	{
		const std::uint32_t next = Sat(state.pCycles, n);
		// The finished result becomes the readable one by switching instance. The switch is also
		// made when the pair itself starts a new P operation, which needs the other instance to
		// write to.
		if (next == 0 || cs.temp.pCycles)
			mVU.pInstance ^= 1;
		state.pCycles = static_cast<std::uint8_t>(next);
	}
	if (state.xgkickDelay)
	{
		const std::uint32_t next = Sat(state.xgkickDelay, n);
		if (next == 0)
		{
			pair.xgkickNow = true;
			pair.xgkickPc = mVUpairAddress(mVU);
		}
		state.xgkickDelay = static_cast<std::uint8_t>(next);
	}
	state.rCycles = static_cast<std::uint8_t>(Sat(state.rCycles, n));
}

// A counter of 1 would expire in the first cycle of the next block, before any of its pairs could
// wait on it, so it is stored as 0. Fewer distinct exit states means more existing blocks can be
// reused. Q and P must also switch instance here, as the skipped expiry would have done.
void mVUtrimEndState(MicroVUState& mVU)
{
	VUPipelineState& state = mVU.compile.block.state;
	for (std::uint32_t reg = 0; reg < 32; reg++)
	{
		for (std::uint32_t f = 0; f < 4; f++)
		{
			if (mVUvfCounter(state.vfCycles, reg, f) == 1)
				mVUsetVfCounter(state.vfCycles, reg, f, 0);
		}
	}
	for (std::uint8_t& c : state.viCycles)
	{
		if (c == 1)
			c = 0;
	}
	if (state.qCycles == 1)
	{
		state.qCycles = 0;
		mVU.qInstance ^= 1;
	}
	if (state.pCycles == 1)
	{
		state.pCycles = 0;
		mVU.pInstance ^= 1;
	}
	state.rCycles = 0;
}

void mVUemitCycleCheck(MicroVUState& mVU, const VUFlagCycles& fc)
{
	VUCompileState& cs = mVU.compile;
	cs.pc = cs.startPc;
	mVUloadCodeWord(mVU);
	const auto& fixes = CurrentConfig.Gamefixes;
	const std::int32_t rate = CurrentConfig.Speedhacks.EECycleRate;
	if (mVU.vuIndex == 0 && rate != 0 && (!fixes.VUSyncHack || rate < 0))
	{
		const std::int32_t k = std::min(static_cast<std::int32_t>(cs.cycles), rate);
		cs.cycles = static_cast<std::uint32_t>(VuScaleCyclesByRate(cs.cycles, k));
	}
	EmitMovLoad(eax, RecHomes::At(&mVU.cyclesLeft, 4));
	// The trial subtraction leaves memory unchanged. With 5 cycles left and a block of 12, the
	// normal check computes 4 and runs, leaving -7, so the next block exits. With VUSyncHack it
	// computes -7 and exits, since the whole block must fit.
	EmitAluRegImm(SUB, eax, fixes.VUSyncHack ? static_cast<std::int32_t>(cs.cycles) : 1);
	std::uint8_t* const run = EmitJump32Field(Condition::NS, 0);
	// On the way out the block's entry state is saved, because none of its pairs has run and the
	// next run has to start again from this block.
	EmitLoadHostAddress(rax, reinterpret_cast<std::uint64_t>(cs.currentBlock));
	EmitRelativeCallOrJump(CALL, mVU.copyStateRoutine);
	if (fixes.VUSyncHack || fixes.FullVU0SyncHack)
		EmitMovStoreImm(RecHomes::At(&mVUrecord(mVU).blockSyncCycles, 4), static_cast<std::int32_t>(cs.cycles));
	mVUemitProgramEnd(mVU, fc, 0);
	SetJump32Target(run);
	EmitAluMemImm(SUB, RecHomes::At(&mVU.cyclesLeft, 4), static_cast<std::int32_t>(cs.cycles));
}

// Emits the test of the T-bit enable and returns the jump taken when it is off; the caller must
// patch that jump to where normal execution continues. On the VU thread the test uses the FBRST
// copy taken at the start and the shared status words are left alone.
std::uint8_t* mVUemitTBitTest(MicroVUState& mVU)
{
	const bool onThread = mVU.vuIndex == 1 && mVUvu1OnThread();
	const std::uint32_t enable = mVU.vuIndex ? FBRST_VU1_T_ENABLE : FBRST_VU0_T_ENABLE;
	if (onThread)
		EmitTestMemImm(RecHomes::At(&vu1Thread.fbrstAtStart, 4), static_cast<std::int32_t>(enable));
	else
		EmitTestMemImm(RecHomes::At(&vu0Regs.VI[VI_FBRST], 4), static_cast<std::int32_t>(enable));
	std::uint8_t* const runOn = EmitJzRel32();
	if (!onThread)
	{
		EmitAluMemImm(OR, RecHomes::At(&VpuStat(), 4),
			static_cast<std::int32_t>(mVU.vuIndex ? VPU_STAT_VU1_T_STOP : VPU_STAT_VU0_T_STOP));
		EmitAluMemImm(OR, RecHomes::At(&mVUrecord(mVU).runFlags, 4), static_cast<std::int32_t>(VU_RUN_INTERRUPT));
	}
	return runOn;
}

void mVUemitTBitStop(MicroVUState& mVU, const VUFlagCycles& fc)
{
	std::uint8_t* const runOn = mVUemitTBitTest(mVU);
	// The block's table would name instances that later pairs write; the stop sees only the
	// writes up to its own pair.
	VUFlagCycles upToHere;
	mVUflagCyclesUpTo(mVU, mVU.compile.pc / 2, upToHere);
	// The block's start charged all its cycles; the pairs after the stop do not run.
	if (fc.cycles > upToHere.cycles)
		EmitAluMemImm(ADD, RecHomes::At(&mVU.cyclesLeft, 4), fc.cycles - upToHere.cycles);
	mVUstepPc(mVU, 1);
	mVUemitTBitProgramEnd(mVU, upToHere, 1);
	mVUstepPc(mVU, -1);
	SetJump32Target(runOn);
}

void mVUtrackProgramRange(MicroVUState& mVU, std::int32_t pc, bool isStart)
{
	std::vector<CoveredRange>& ranges = *mVU.currentProgram->ranges;
	const auto size = static_cast<std::int32_t>(mVU.microMemSize);
	if (static_cast<std::int64_t>(pc) > size)
	{
		Logging::InfoErrorPrintf("microVU%d: PC outside of VU memory PC=0x%04x", static_cast<int>(mVU.vuIndex), pc);
		// Never record (or copy) bytes beyond micro memory.
		pc = size;
	}
	if (isStart)
	{
		for (auto it = ranges.begin(); it != ranges.end(); ++it)
		{
			// Reopening inside a known range moves that range to the front instead of adding a
			// duplicate, since the front entry is the one a later close extends. Empty ranges are
			// not reused. The entry is copied first because erasing invalidates the iterator.
			if (it->start <= pc && pc <= it->end && it->start != it->end)
			{
				const CoveredRange hit = *it;
				ranges.erase(it);
				ranges.insert(ranges.begin(), hit);
				return;
			}
		}
		ranges.insert(ranges.begin(), CoveredRange{pc, -1});
		return;
	}
	if (ranges.empty())
		return;
	CoveredRange& f = ranges.front();
	// A close at 0 for a range that started higher means pc wrapped right after the last pair, so
	// the end is the top of micro memory, not its bottom.
	const std::int32_t cur = (pc == 0 && f.start > 0) ? size : pc;
	if (f.end >= cur)
		return;
	if (cur < f.start)
	{
		f.end = size;
		Logging::VerboseColourPrintf(ConsoleColour::Green, "microVU%d: Prog Range Wrap [%04x] [%04x] PC %x", static_cast<int>(mVU.vuIndex),
			f.start, f.end, cur);
		ranges.insert(ranges.begin(), CoveredRange{0, cur});
	}
	else
	{
		f.end = cur;
		for (std::size_t i = 1; i < ranges.size();)
		{
			CoveredRange& front = ranges.front();
			const CoveredRange r = ranges[i];
			// The comparisons are inclusive, so ranges that merely touch are joined: 0x40 to 0x80
			// and 0x80 to 0xC0 become 0x40 to 0xC0. After an erase the index stays put, because
			// the next range has moved into that place.
			const bool overlaps = (r.start >= front.start && r.start <= front.end) || (r.end >= front.start && r.end <= front.end);
			if (overlaps)
			{
				front.start = std::min(front.start, r.start);
				front.end = std::max(front.end, r.end);
				ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(i));
			}
			else
			{
				i++;
			}
		}
	}
	const CoveredRange& front = ranges.front();
	// A range still open has the end -1 and an empty one has equal ends, so neither is copied.
	if (front.end > front.start)
	{
		std::memcpy(reinterpret_cast<std::uint8_t*>(mVU.currentProgram->data) + front.start, mVUrecord(mVU).microMem + front.start,
			static_cast<std::size_t>(front.end - front.start));
	}
}

std::size_t mVUblockWorstCase(const MicroVUState& mVU, const VUPipelineState& entry)
{
	// A block entered with a nonzero kind holds one pair; others could cover all of micro memory.
	// For 0x4000 bytes that is 2048 pairs, so 2 MiB plus the fixed 64 KiB must be free.
	const std::size_t pairs = entry.blockKind ? 1 : mVU.microMemSize / 8;
	return WORST_BYTES_PER_PAIR * pairs + WORST_BLOCK_OVERHEAD;
}

void mVUcompileBranchTarget(MicroVUState& mVU, std::uint32_t targetPc)
{
	// One mask both wraps the target and aligns it to a pair: with 0x1000 bytes of micro memory,
	// 0x1010 becomes 0x010.
	const std::uint32_t start = targetPc & (mVU.microMemSize - 8);
	if (VUBlock* const block = mVUsearchBlock(mVU, TableOf(mVU, start), mVU.compile.block.state))
	{
		EmitJumpToAddress(Condition::Always, block->entry, false);
		return;
	}
	if (mVUcanNestCompile(mVU))
		mVUcompileBlock(mVU, start, mVU.compile.block.state);
	else
		mVUemitResolverLink(mVU, mVU.compile.currentBlock, mVU.compile.block.state, start);
}

std::uint8_t* mVUcompileBlock(MicroVUState& mVU, std::uint32_t pc, const VUPipelineState& entryState)
{
	// The entry state may be the working state itself, which the compile overwrites.
	const VUPipelineState entry = entryState;
	const MicroNestedCompile nested(mVU);
	VUCompileState& cs = mVU.compile;
	const std::uint32_t start = pc & (mVU.microMemSize - 8);

	if (mVUcompileBlockHook)
	{
		cs.statusFlagHack = CurrentConfig.Speedhacks.vuFlagHack;
		cs.startPc = (start / 4) & mVU.programWordMask;
		cs.pc = cs.startPc;
		cs.cycles = 0;
		cs.count = 0;
		cs.block = {};
		cs.block.state = entry;
		cs.block.entry = GetOutputPointer();
		VUBlock* const stored = StoreBlock(mVU, start);
		mVUcompileBlockHook(mVU, start, entry);
		return stored->entry;
	}

	const std::uint32_t endCount = entry.blockKind ? 1 : mVU.microMemSize / 8;
	cs.pc = start / 4;
	mVUtrackProgramRange(mVU, static_cast<std::int32_t>(start), true);
	mVU.regAlloc->Reset();
	cs.startPc = cs.pc;
	cs.pendingBranch = 0;
	cs.cycles = 0;
	cs.count = 0;
	mVU.qInstance = 0;
	mVU.pInstance = 0;
	cs.block.state = entry;
	cs.block.endState = {};
	cs.block.jumpCache = nullptr;
	if (&entryState != &mVU.lastPipelineState)
		mVU.lastPipelineState = entry;
	cs.block.entry = GetOutputPointer();
	VUBlock* const stored = StoreBlock(mVU, start);

	// The block was stored with its entry state, which lookups compare against. From here the
	// working state is turned step by step into the exit state, so later questions about how the
	// block was entered go to the stored block.
	VUPipelineState& state = cs.block.state;
	state.exactMatch = stored->state.blockKind ? 7 : 0;
	state.viBackupReg = 0;
	state.blockKind = 0;
	state.flagInstanceInfo = 0;
	cs.statusFlagHack = CurrentConfig.Speedhacks.vuFlagHack;
	for (VUConstInfo& c : cs.viConst)
		c = {0, 0};
	cs.viConst[15] = {entry.vi15Known, entry.vi15Known ? entry.vi15Value : 0u};

	if (static_cast<std::size_t>(GetOutputEndPointer() - GetOutputPointer()) < mVUblockWorstCase(mVU, entry))
	{
		cs.pc = cs.startPc;
		mVUloadCodeWord(mVU);
		// Nothing of micro memory was compiled: the range opened above stays empty.
		mVUtrackProgramRange(mVU, static_cast<std::int32_t>(start), false);
		return EmitAreaFullExit(mVU);
	}

	cs.pc = cs.startPc;
	mVUloadCodeWord(mVU);
	AnalysePairs(mVU, endCount);

	// The order is fixed: flag instances need the finished analysis, and the cycle check needs the
	// block's total cycles and the flag table for its exit. Preloads come after the check, so a
	// run that leaves there does not load registers for nothing.
	VUFlagCycles fc;
	mVUsetupFlagInstances(mVU, fc);
	mVUtrimEndState(mVU);
	mVUemitCycleCheck(mVU, fc);
	PreloadRegisters(mVU, endCount);

	std::uint32_t x = 0;
	// Larger than any pair count, so after the loop it tells a block that reached its end from one
	// that merely ran out of pairs.
	constexpr std::uint32_t PAST_END = 0x10000;
	while (x < endCount)
	{
		const VUPairInfo& pair = mVUcurrentPair(mVU);
		const bool eob = pair.endOfBlock;
		if (pair.upper.mBit)
			EmitAluMemImm(OR, RecHomes::At(&mVUrecord(mVU).runFlags, 4), static_cast<std::int32_t>(VU_RUN_M_BIT));
		// A timed transfer in progress moves on before the pair writes VU memory.
		if (mVU.vuIndex == 1 && pair.lower.xgkickCyclesHere && CurrentConfig.Gamefixes.XgKickHack)
			mVUemitXgkickSync(mVU, false);
		mVUemitInstructionPair(mVU);
		VUPairInfo& done = mVUcurrentPair(mVU);
		// Neither exit is made at a branch or in its delay slot, because resuming at the following
		// address would lose the pending jump.
		if (!done.inBranchDelay && done.lower.branchKind == 0)
		{
			if (done.upper.tBit)
			{
				mVUemitTBitStop(mVU, fc);
			}
			else if (done.upper.mBit && !done.upper.eBit && !done.endOfBlock)
			{
				EmitMBitExit(mVU, fc);
				return stored->entry;
			}
		}
		if (done.xgkickNow)
		{
			mVUemitDelayedXgkick(mVU);
			done.xgkickNow = false;
		}
		// A block of kind 2 is the single pair that follows a branch in another branch's delay
		// slot. It leaves through the dynamic jump exit, and the kind is read from the stored
		// block because the working copy was cleared.
		if (stored->state.blockKind == 2)
		{
			mVUtrackProgramRange(mVU, static_cast<std::int32_t>(mVUpairAddress(mVU) + 8), false);
			mVUemitDynamicJumpExit(mVU, fc, true);
			return stored->entry;
		}
		if (done.inBranchDelay)
		{
			// From the delay slot's upper word, one step gives the address where the range ends,
			// and four back gives the branch's lower word. With the delay slot at word 11, the
			// range closes at byte 48 and pc ends at word 8.
			mVUstepPc(mVU, 1);
			mVUtrackProgramRange(mVU, static_cast<std::int32_t>(mVUpairAddress(mVU)), false);
			mVUstepPc(mVU, -4);
			EmitBranchExit(mVU, fc);
			return stored->entry;
		}
		// The next step wraps pc to 0, so the range is closed at the top of micro memory and a new
		// one opened at the bottom.
		if (mVUpairAddress(mVU) + 8 == mVU.microMemSize)
		{
			mVUtrackProgramRange(mVU, static_cast<std::int32_t>(mVU.microMemSize), false);
			mVUtrackProgramRange(mVU, 0, true);
		}
		mVUstepPc(mVU, 1);
		x = eob ? PAST_END : x + 1;
	}
	if (x == endCount && endCount != 1)
		Logging::InfoErrorPrintf("microVU%d: Possible infinite compiling loop!", static_cast<int>(mVU.vuIndex));
	mVUtrackProgramRange(mVU, static_cast<std::int32_t>(mVUpairAddress(mVU)), false);
	mVUemitProgramEnd(mVU, fc, 1);
	return stored->entry;
}

void mVUemitEndOfRun(MicroVUState& mVU, std::uint32_t pc)
{
	VURegisters& vu = mVUrecord(mVU);
	EmitMovStoreImm(RecHomes::At(&vu.VI[VI_TPC], 4), static_cast<std::int32_t>(pc));
	// On the VU thread the running bit is not cleared by the emitted code; in every other case the
	// run must clear it before returning to the dispatcher.
	if (!(mVU.vuIndex == 1 && mVUvu1OnThread()))
	{
		const std::uint32_t busy = mVU.vuIndex ? VPU_STAT_VU1_RUNNING : VPU_STAT_VU0_RUNNING;
		EmitAluMemImm(AND, RecHomes::At(&VpuStat(), 4), static_cast<std::int32_t>(~busy));
	}
	EmitJumpToCodePointer(Condition::Always, mVU.exitDispatcher);
}
