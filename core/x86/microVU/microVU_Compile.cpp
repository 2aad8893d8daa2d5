#include "core/x86/microVU/microVU_ProgramCache.h"

#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/Jumps.h"
#include "common/emitter/Output.h"
#include "core/Config/OlvixConfig.h"
#include "core/VU/VU.h"
#include "core/x86/RecRegisterHomes.h"

using namespace x86Emitter;

void mVUemitEndOfRun(MicroVUState& mVU, std::uint32_t pc)
{
	VURegisters& vu = mVU.vuIndex ? vu1Regs : vu0Regs;
	EmitMovStoreImm(RecHomes::At(&vu.VI[VI_TPC], 4), static_cast<std::int32_t>(pc));
	if (!(mVU.vuIndex == 1 && mVUvu1OnThread()))
	{
		const std::uint32_t busy = mVU.vuIndex ? VPU_STAT_VU1_RUNNING : VPU_STAT_VU0_RUNNING;
		EmitAluMemImm(AND, RecHomes::At(&VpuStat(), 4), static_cast<std::int32_t>(~busy));
	}
	EmitJumpToCodePointer(Condition::Always, mVU.exitDispatcher);
}

std::uint8_t* mVUcompileBlock(MicroVUState& mVU, std::uint32_t pc, const VUPipelineState& state)
{
	const std::uint32_t start = pc & (mVU.microMemSize - 8);
	mVU.compile.statusFlagHack = CurrentConfig.Speedhacks.vuFlagHack;
	mVU.compile.startPc = (start / 4) & mVU.programWordMask;
	mVU.compile.pc = mVU.compile.startPc;
	mVU.compile.cycles = 0;
	mVU.compile.count = 0;
	mVU.compile.block = {};
	mVU.compile.block.state = state;
	mVU.compile.block.entry = GetOutputPointer();

	// Stored before any code is emitted, so that a branch back to the start finds it.
	BlockVariantTable*& table = mVU.currentProgram->blockTables[start / 8];
	if (!table)
		table = new BlockVariantTable();
	VUBlock* const stored = mVUaddBlock(mVU, *table, mVU.compile.block);
	mVU.compile.currentBlock = stored;

	if (mVUcompileBlockHook)
		mVUcompileBlockHook(mVU, start, state);
	else
		mVUemitEndOfRun(mVU, start);
	return stored->entry;
}
