// The exits of blocks that end in a branch or jump: the stops the branch pair asks for (T, M and E
// bits), then the successors, linked by a direct jump to a block already compiled for the same
// pipeline state, compiled in place right behind the exit, or reached through the run-time jump
// resolver and the block's jump cache.

#include "core/x86/microVU/microVU_Branch.h"

#include "common/Logging.h"
#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/HostCalls.h"
#include "common/emitter/Jumps.h"
#include "common/emitter/Output.h"
#include "common/emitter/Simd.h"
#include "common/emitter/SimdInstructions.h"
#include "core/VU/VU.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/microVU/microVU_Compile.h"
#include "core/x86/microVU/microVU_ProgramCache.h"
#include "core/x86/microVU/microVU_RegAlloc.h"

#include <cstring>

using namespace x86Emitter;

namespace
{
	constexpr RegisterOperand VU_QP_REG = xmm15;
	constexpr int QP_SAVE_SLOT = 15;

	std::uint32_t s_nestedCompiles[2] = {};

	MemoryOperand Word(const std::uint32_t& field)
	{
		return RecHomes::At(&field, 4);
	}

	MemoryOperand QpSaveSlot(MicroVUState& mVU)
	{
		return RecHomes::At(mVU.xmmSaveArea[QP_SAVE_SLOT], 16);
	}

	// TPC = an address, then the notification and the exit dispatcher.
	void EmitExitTo(MicroVUState& mVU, std::uint32_t address, bool tBit)
	{
		EmitMovStoreImm(Word(mVUrecord(mVU).VI[VI_TPC].UL), static_cast<std::int32_t>(address));
		mVUemitExitJump(mVU, tBit);
	}

	// TPC = the word (a jump destination), then the exit.
	void EmitExitToWord(MicroVUState& mVU, const std::uint32_t& word, bool tBit)
	{
		EmitMovLoad(eax, Word(word));
		EmitMovStore(Word(mVUrecord(mVU).VI[VI_TPC].UL), eax);
		mVUemitExitJump(mVU, tBit);
	}

	void EmitCompareBranchValue(MicroVUState& mVU)
	{
		EmitAluMemImm(CMP, RecHomes::At(&mVU.branchValue, 2), 0);
	}

	// Two exits by the branch condition: the target when taken, else the pair after the slot.
	void EmitConditionalExits(MicroVUState& mVU, Condition taken, std::uint32_t target, std::uint32_t notTaken, bool tBit)
	{
		EmitCompareBranchValue(mVU);
		std::uint8_t* const takenField = EmitJump32Field(taken, 0);
		EmitExitTo(mVU, notTaken, tBit);
		SetJump32Target(takenField);
		EmitExitTo(mVU, target, tBit);
	}

	// A stop inside the run: the state at the exit becomes the unit's last pipeline state.
	void EmitStateSave(MicroVUState& mVU)
	{
		VUBlock& block = *mVU.compile.currentBlock;
		block.endState = mVU.compile.block.state;
		EmitLoadHostAddress(rax, reinterpret_cast<std::uint64_t>(&block.endState));
		EmitRelativeCallOrJump(CALL, mVU.copyStateRoutine);
	}

	// Emits the T-bit stop with its stop code, skipped when the enable bit is clear.
	template <typename Stop>
	void EmitTBitStopWith(MicroVUState& mVU, Stop&& stop)
	{
		std::uint8_t* const runOn = mVUemitTBitTest(mVU);
		stop();
		SetJump32Target(runOn);
	}

	BlockVariantTable& TableAt(MicroVUState& mVU, std::uint32_t address)
	{
		BlockVariantTable*& table = mVU.currentProgram->blockTables[(address & (mVU.microMemSize - 8)) / 8];
		if (!table)
			table = new BlockVariantTable();
		return *table;
	}

	// ecx holds the destination: the resolver finds (or compiles) its block for the calling
	// block's end state, and the code goes there.
	void EmitResolverJump(MicroVUState& mVU, VUBlock* block)
	{
		EmitLoadHostAddress(rdx, reinterpret_cast<std::uint64_t>(block));
		if (mVU.vuIndex == 0)
			EmitHostCall(&HostThunk<&mVUresolveJumpVU0>::Call);
		else
			EmitHostCall(&HostThunk<&mVUresolveJumpVU1>::Call);
		EmitMovXmmLoad(MOVAPS, VU_QP_REG, QpSaveSlot(mVU));
		JMP.EmitThroughRegister(rax);
	}

	// The part of a resolver exit before the destination is loaded: the end state, the Q/P
	// register saved, the jump cache.
	void PrepareResolverExit(MicroVUState& mVU, VUBlock* block, const VUPipelineState& state)
	{
		block->endState = state;
		mVUflushAllRegs(*mVU.regAlloc, true);
		EmitMovXmmStore(MOVAPS, QpSaveSlot(mVU), VU_QP_REG);
		if (!block->jumpCache)
			block->jumpCache = mVUnewJumpCache();
	}
} // namespace

MicroNestedCompile::MicroNestedCompile(const MicroVUState& mVU)
	: m_unit(mVU.vuIndex & 1)
{
	s_nestedCompiles[m_unit]++;
}

MicroNestedCompile::~MicroNestedCompile()
{
	s_nestedCompiles[m_unit]--;
}

bool mVUcanNestCompile(const MicroVUState& mVU)
{
	return s_nestedCompiles[mVU.vuIndex & 1] < MICRO_MAX_NESTED_COMPILES;
}

void mVUemitResolverLink(MicroVUState& mVU, VUBlock* block, const VUPipelineState& state, std::uint32_t address)
{
	PrepareResolverExit(mVU, block, state);
	EmitMovRegImm(ecx, static_cast<std::int32_t>(address & (mVU.microMemSize - 8)));
	EmitResolverJump(mVU, block);
}

void mVUendUnconditionalBranch(MicroVUState& mVU, const VUFlagCycles& fc)
{
	const VUPairInfo pair = mVUcurrentPair(mVU);
	const std::uint32_t branchPc = mVU.compile.pc;
	const std::uint32_t targetWord = mVUbranchTargetWord(mVU, branchPc, mVU.codeWord);
	const std::uint32_t target = targetWord * 4;
	const auto atTarget = [&](auto&& emit) {
		mVU.compile.pc = targetWord;
		mVUloadCodeWord(mVU);
		emit();
		mVU.compile.pc = branchPc;
		mVUloadCodeWord(mVU);
	};
	if (pair.upper.tBit)
	{
		mVUflushAllRegs(*mVU.regAlloc, false);
		EmitTBitStopWith(mVU, [&] { atTarget([&] { mVUemitTBitProgramEnd(mVU, fc, 1); }); });
	}
	if (pair.upper.mBit)
	{
		Logging::VerboseWarningPrintf("M-Bit on normal branch, report if broken");
		EmitStateSave(mVU);
		mVUemitBlockLinkSetup(mVU, fc);
		mVUemitProgramEnd(mVU, fc, 3);
		EmitExitTo(mVU, target, false);
	}
	if (pair.upper.eBit)
	{
		if (pair.lower.delaySlotBranch)
			Logging::VerboseWarningPrintf("End on evil Unconditional branch! - Not implemented! - If game broken report to OLVIX Team");
		atTarget([&] { mVUemitProgramEnd(mVU, fc, 1); });
		return;
	}
	mVUemitBlockLinkSetup(mVU, fc);
	mVUcompileBranchTarget(mVU, target);
}

void mVUendConditionalBranch(MicroVUState& mVU, const VUFlagCycles& fc, Condition taken)
{
	const VUPairInfo pair = mVUcurrentPair(mVU);
	const std::uint32_t target = mVUbranchTargetAddress(mVU);
	const std::uint32_t notTaken = mVUnotTakenAddress(mVU);
	mVUemitBlockLinkSetup(mVU, fc);
	if (pair.upper.tBit)
	{
		Logging::VerboseWarningPrintf("T-Bit on branch, please report if broken");
		EmitTBitStopWith(mVU, [&] {
			mVUemitTBitProgramEnd(mVU, fc, 2);
			EmitConditionalExits(mVU, taken, target, notTaken, true);
		});
	}
	if (pair.upper.mBit)
	{
		EmitStateSave(mVU);
		mVUemitProgramEnd(mVU, fc, 3);
		EmitConditionalExits(mVU, taken, target, notTaken, false);
	}
	if (pair.upper.eBit)
	{
		if (pair.lower.evilBranch)
			Logging::VerboseWarningPrintf("End on evil branch! - Not implemented! - If game broken report to OLVIX Team");
		mVUemitProgramEnd(mVU, fc, 2);
		EmitConditionalExits(mVU, taken, target, notTaken, false);
		return;
	}

	EmitCompareBranchValue(mVU);
	VUCompileState& cs = mVU.compile;
	if (VUBlock* const existing = mVUsearchBlock(mVU, TableAt(mVU, notTaken), cs.block.state))
	{
		EmitJumpToAddress(InvertCondition(taken), existing->entry, false);
		mVUcompileBranchTarget(mVU, target);
		return;
	}

	// The non-taken side is compiled right behind the jump; the nested compile overwrites the
	// working state, the pc and the current block, so the taken side works from copies.
	std::uint8_t* const takenField = EmitJump32Field(taken, 0);
	alignas(16) const VUPipelineState kept = cs.block.state;
	VUBlock* const block = cs.currentBlock;
	if (mVUcanNestCompile(mVU))
		mVUcompileBlock(mVU, notTaken, kept);
	else
		mVUemitResolverLink(mVU, block, kept, notTaken);

	const std::uint32_t start = target & (mVU.microMemSize - 8);
	std::uint8_t* entry;
	if (VUBlock* const found = mVUsearchBlock(mVU, TableAt(mVU, start), kept))
	{
		entry = found->entry;
	}
	else if (mVUcanNestCompile(mVU))
	{
		entry = mVUcompileBlock(mVU, start, kept);
	}
	else
	{
		entry = GetOutputPointer();
		mVUemitResolverLink(mVU, block, kept, start);
	}
	const auto distance = static_cast<std::int32_t>(entry - (takenField + 4));
	std::memcpy(takenField, &distance, sizeof(distance));
}

void mVUendRegisterJump(MicroVUState& mVU, const VUFlagCycles& fc)
{
	const VUPairInfo pair = mVUcurrentPair(mVU);
	if (pair.upper.mBit)
		Logging::VerboseWarningPrintf("M-Bit on Jump! Please report if broken");
	if (pair.upper.tBit)
	{
		mVUflushAllRegs(*mVU.regAlloc, false);
		EmitTBitStopWith(mVU, [&] {
			mVUemitTBitProgramEnd(mVU, fc, 2);
			EmitExitToWord(mVU, mVU.branchValue, true);
		});
	}
	if (pair.upper.eBit)
	{
		mVUemitProgramEnd(mVU, fc, 2);
		EmitExitToWord(mVU, mVU.branchValue, false);
		return;
	}
	mVUemitDynamicJumpExit(mVU, fc, false);
}

void mVUemitDynamicJumpExit(MicroVUState& mVU, const VUFlagCycles& fc, bool evil)
{
	VUCompileState& cs = mVU.compile;
	VUBlock* const block = cs.currentBlock;
	const bool endsProgram = evil && mVUcurrentPair(mVU).upper.eBit;
	mVUemitBlockLinkSetup(mVU, fc);
	PrepareResolverExit(mVU, block, cs.block.state);
	if (evil)
	{
		EmitMovLoad(ecx, Word(mVU.evilBranchTarget));
		EmitMovLoad(eax, Word(mVU.evilChainTarget));
		EmitMovStore(Word(mVU.evilBranchTarget), eax);
	}
	else
	{
		EmitMovLoad(ecx, Word(mVU.branchValue));
	}
	if (endsProgram)
	{
		// The end sequence uses eax and ecx and calls host functions: the destination waits in
		// the instance until TPC is stored.
		EmitMovStore(Word(mVU.evilJumpDestination), ecx);
		mVUemitProgramEnd(mVU, fc, 2);
		EmitExitToWord(mVU, mVU.evilJumpDestination, false);
		return;
	}
	EmitResolverJump(mVU, block);
}
