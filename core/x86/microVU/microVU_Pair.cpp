// One instruction pair: both instructions read their operands before either writes. The analysis
// pass folds the pair's stall and writes into the compile-time pipeline and decides the emission
// order; the code pass emits upper then lower, lower first (saving the lower result when the
// upper instruction reads the register it writes), or the upper alone and the I-register load.

#include "common/Logging.h"
#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/Simd.h"
#include "common/emitter/SimdInstructions.h"
#include "core/Config/OlvixConfig.h"
#include "core/VU/VU.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/microVU/microVU_Compile.h"
#include "core/x86/microVU/microVU_RegAlloc.h"

#include <algorithm>

using namespace x86Emitter;

namespace
{
	// Status-flag instances 0 to 3 live in these host registers; users mask the instance number
	// with 3 to index the table.
	constexpr RegisterOperand STATUS_FLAG_REGS[4] = {r12d, r13d, r14d, r15d};
	constexpr std::uint32_t FLOAT_EXPONENT = 0x7f800000;
	constexpr std::uint32_t FLOAT_SIGN = 0x80000000;
	constexpr std::uint32_t FLOAT_MAX_MAGNITUDE = 0x7f7fffff;

	bool FieldsOverlap(const VUVecOperand& a, const VUVecOperand& b)
	{
		return (a.x && b.x) || (a.y && b.y) || (a.z && b.z) || (a.w && b.w);
	}

	// When the pair itself does not update the status flag, its write instance holds an outdated
	// value, so the last written instance is copied in first. With lastWriteInstance 1 and
	// writeInstance 2, r13d goes to r14d, then r14d has its division bits replaced from
	// divFlagWord.
	void EmitDivisionFlagMerge(MicroVUState& mVU)
	{
		const VUPairInfo& pair = mVUcurrentPair(mVU);
		if (!pair.divFlagNow)
			return;
		const RegisterOperand write = STATUS_FLAG_REGS[pair.sFlag.writeInstance & 3];
		if (!pair.sFlag.update)
			EmitMovRegReg(write, STATUS_FLAG_REGS[pair.sFlag.lastWriteInstance & 3]);
		EmitAluRegImm(AND, write, static_cast<std::int32_t>(MICRO_STATUS_DIV_BITS_CLEAR));
		EmitAluRegMem(OR, write, RecHomes::At(&mVU.divFlagWord, 4));
	}

	void EmitUpper(MicroVUState& mVU)
	{
		mVUcallUpper(mVU, MICRO_PASS_EMIT);
		EmitDivisionFlagMerge(mVU);
	}

	void EmitIRegisterLoad(MicroVUState& mVU)
	{
		const VUPairInfo& pair = mVUcurrentPair(mVU);
		if (!pair.upper.iBit)
			return;
		mVUstepPc(mVU, -1);
		// Any cached copy of I is stale from here on.
		for (MicroXmmSlot& slot : mVU.regAlloc->xmmSlots)
		{
			if (slot.vfReg == MICRO_REG_I)
				slot = {-1, 0, 0, 0, 0};
		}
		VURegisters& vu = mVUrecord(mVU);
		if (CurrentConfig.Gamefixes.IbitHack)
		{
			// Reading the word when the block runs picks up a literal changed in micro memory
			// after compilation; the other branch bakes in the value seen now.
			const auto* micro = reinterpret_cast<const std::uint32_t*>(vu.microMem);
			EmitMovLoad(eax, RecHomes::At(&micro[mVU.compile.pc], 4));
			EmitMovStore(RecHomes::At(&vu.VI[VI_I], 4), eax);
		}
		else
		{
			std::uint32_t value = mVU.codeWord;
			const bool overflow = mVU.vuIndex ? CurrentConfig.Cpu.Recompiler.vu1Overflow : CurrentConfig.Cpu.Recompiler.vu0Overflow;
			// An all-ones exponent means infinity or NaN. The sign is kept and the magnitude
			// becomes the largest finite float: 0xff800000 turns into 0xff7fffff.
			if (overflow && (value & FLOAT_EXPONENT) == FLOAT_EXPONENT)
			{
				Logging::VerboseColourPrintf(ConsoleColour::Green, "microVU%d: Clamping I Reg", static_cast<int>(mVU.vuIndex));
				value = (value & FLOAT_SIGN) | FLOAT_MAX_MAGNITUDE;
			}
			EmitMovStoreImm(RecHomes::At(&vu.VI[VI_I], 4), static_cast<std::int32_t>(value));
		}
		mVUstepPc(mVU, 1);
	}

	void EmitLowerFirst(MicroVUState& mVU)
	{
		const VUPairInfo& pair = mVUcurrentPair(mVU);
		if (!pair.backupVfWrite || pair.lower.dropVfWrite)
		{
			mVUcallLower(mVU, MICRO_PASS_EMIT);
			mVUstepPc(mVU, 1);
			EmitUpper(mVU);
			return;
		}
		MicroRegAllocator& ra = *mVU.regAlloc;
		const std::int32_t reg = pair.lower.vfWrite.reg;
		Logging::VerboseColourPrintf(ConsoleColour::Green, "microVU%d: Backing Up VF Reg [%04x]", static_cast<int>(mVU.vuIndex),
			mVUpairAddress(mVU));
		// t1 holds the register's value from before the pair and t2 takes a copy, which must
		// survive the lower instruction's emission.
		const RegisterOperand t1 = ra.AllocVfReg(reg, -1, 0, true);
		const RegisterOperand t2 = ra.AllocVfReg(-1, -1, 0, true);
		EmitMovXmmXmm(MOVAPS, t2, t1);
		ra.clearNeeded(t1);
		mVUcallLower(mVU, MICRO_PASS_EMIT);
		// Exchange: the cached copy gets the old value back, t2 keeps the new one.
		const RegisterOperand t3 = ra.AllocVfReg(reg, reg, 15, false);
		// With t2 = old and t3 = new, the three XORs give t2 = old^new, t3 = old, t2 = new, with
		// no third register needed.
		XORPS.EmitRegRegReg(t2, t2, t3);
		XORPS.EmitRegRegReg(t3, t3, t2);
		XORPS.EmitRegRegReg(t2, t2, t3);
		ra.clearNeeded(t3);
		mVUstepPc(mVU, 1);
		EmitUpper(mVU);
		// Writing all four fields cannot destroy an upper result: a pair whose halves write the
		// same VF register is marked dropVfWrite or lowerNop and does not reach this point.
		const RegisterOperand t4 = ra.AllocVfReg(-1, reg, 15, true);
		EmitMovXmmXmm(MOVAPS, t4, t2);
		ra.clearNeeded(t4);
		ra.clearNeeded(t2);
	}
} // namespace

// Expects the pc on the pair's lower word and leaves it on the upper word in all three paths.
void mVUemitInstructionPair(MicroVUState& mVU)
{
	const VUPairInfo& pair = mVUcurrentPair(mVU);
	if (pair.lower.lowerNop)
	{
		mVUstepPc(mVU, 1);
		EmitUpper(mVU);
		EmitIRegisterLoad(mVU);
	}
	else if (pair.swapOrder)
	{
		EmitLowerFirst(mVU);
	}
	else
	{
		mVUstepPc(mVU, 1);
		EmitUpper(mVU);
		mVUstepPc(mVU, -1);
		mVUcallLower(mVU, MICRO_PASS_EMIT);
		mVUstepPc(mVU, 1);
	}
}

void mVUmergePairStalls(MicroVUState& mVU)
{
	VUPairInfo& pair = mVUcurrentPair(mVU);
	VUTempPipeInfo& temp = mVU.compile.temp;
	VUPipelineState& state = mVU.compile.block.state;
	// Time moves on before the pair's own latencies are merged below, otherwise its stall would
	// shorten them.
	mVUadvanceCycles(mVU, pair.stallCycles);

	// The upper result wins when both halves write one VF register. The lower half can vanish
	// entirely unless it also has a VI or R result to deliver.
	if (temp.vfReg[0] != 0 && temp.vfReg[0] == temp.vfReg[1])
	{
		if (temp.viCycles || temp.rCycles)
			pair.lower.dropVfWrite = true;
		else
			pair.lower.lowerNop = true;
	}
	// The lower instruction must see the value from before the upper write. An upper write to
	// VF5.xy with a lower read of VF5.y forces the swap; a read of VF5.z alone does not.
	if ((pair.lower.vfRead[0].reg || pair.lower.vfRead[1].reg) && pair.upper.vfWrite.reg)
	{
		for (const VUVecOperand& read : pair.lower.vfRead)
		{
			if (read.reg == pair.upper.vfWrite.reg && FieldsOverlap(pair.upper.vfWrite, read))
				pair.swapOrder = true;
		}
	}
	if (pair.swapOrder && pair.lower.vfWrite.reg)
	{
		for (const VUVecOperand& read : pair.upper.vfRead)
		{
			if (read.reg && read.reg == pair.lower.vfWrite.reg && FieldsOverlap(pair.lower.vfWrite, read))
				pair.backupVfWrite = true;
		}
	}

	for (int k = 0; k < 2; k++)
	{
		const std::uint32_t reg = temp.vfReg[k];
		for (std::uint32_t f = 0; f < 4; f++)
		{
			// Two fields share a byte: x and y are the low and high nibbles of byte 0, z and w
			// those of byte 1.
			const std::uint32_t pending = (temp.vfCycles[k][f / 2] >> (4 * (f & 1))) & 15;
			// Taking the maximum keeps a longer wait already pending: 5 against a new 4 stays 5.
			mVUsetVfCounter(state.vfCycles, reg, f, std::max(mVUvfCounter(state.vfCycles, reg, f), pending));
		}
	}
	state.viCycles[temp.viReg & 15] = std::max(state.viCycles[temp.viReg & 15], temp.viCycles);
	state.qCycles = std::max(state.qCycles, temp.qCycles);
	state.pCycles = std::max(state.pCycles, temp.pCycles);
	state.rCycles = std::max(state.rCycles, temp.rCycles);
	state.xgkickDelay = std::max(state.xgkickDelay, temp.xgkickDelay);
}
