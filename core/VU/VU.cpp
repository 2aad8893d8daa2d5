#include "core/VU/VU.h"

#include "core/VMManager/SaveState.h"
#include "core/VU/VUThread.h"

#include <cstring>

VURegisters vu0Regs = {};
VURegisters vu1Regs = {};

namespace
{
	constexpr float VF0_W = 1.0f;

	void ResetRegisters(VURegisters& vu)
	{
		std::memset(vu.VF, 0, sizeof(vu.VF));
		std::memset(vu.VI, 0, sizeof(vu.VI));
		std::memset(&vu.ACC, 0, sizeof(vu.ACC));
		vu.VF[0].F[VU_LANE_W] = VF0_W;
	}

	template <typename T>
	void FreezeField(SaveStateBase& state, T& field)
	{
		state.FreezeMem(&field, static_cast<std::int32_t>(sizeof(T)));
	}

	// One unit's part of the section, in stream order. VU0 carries no pendingP and no XGKICK
	// group; neither carries its memory pointers.
	void FreezeUnit(SaveStateBase& state, VURegisters& vu, bool is_vu1)
	{
		FreezeField(state, vu.ACC);
		FreezeField(state, vu.VF);
		FreezeField(state, vu.VI);
		FreezeField(state, vu.pendingQ);
		if (is_vu1)
			FreezeField(state, vu.pendingP);
		FreezeField(state, vu.cycle);
		FreezeField(state, vu.runFlags);
		FreezeField(state, vu.code);
		FreezeField(state, vu.startPc);
		FreezeField(state, vu.branchCountdown);
		FreezeField(state, vu.branchTarget);
		FreezeField(state, vu.delayedBranchTarget);
		FreezeField(state, vu.takeDelayedBranch);
		FreezeField(state, vu.endCountdown);
		FreezeField(state, vu.blockSyncCycles);
		FreezeField(state, vu.microMacCopies);
		FreezeField(state, vu.microClipCopies);
		FreezeField(state, vu.microStatusCopies);
		FreezeField(state, vu.macFlag);
		FreezeField(state, vu.statusFlag);
		FreezeField(state, vu.clipFlag);
		FreezeField(state, vu.cyclesAhead);
		if (is_vu1)
		{
			FreezeField(state, vu.xgkickAddr);
			FreezeField(state, vu.xgkickBytesToEnd);
			FreezeField(state, vu.xgkickSizeLeft);
			FreezeField(state, vu.xgkickLastCycle);
			FreezeField(state, vu.xgkickCycles);
			FreezeField(state, vu.xgkickActive);
			FreezeField(state, vu.xgkickLastPacket);
		}
		FreezeField(state, vu.viBackupCycles);
		FreezeField(state, vu.viBackupValue);
		FreezeField(state, vu.viBackupReg);
		FreezeField(state, vu.fmacRing);
		FreezeField(state, vu.fmacRead);
		FreezeField(state, vu.fmacWrite);
		FreezeField(state, vu.fmacCount);
		FreezeField(state, vu.fdivPending);
		FreezeField(state, vu.efuPending);
		FreezeField(state, vu.ialuRing);
		FreezeField(state, vu.ialuRead);
		FreezeField(state, vu.ialuWrite);
		FreezeField(state, vu.ialuCount);
	}

	bool IsRingIndex(std::int32_t index)
	{
		return index >= 0 && index < static_cast<std::int32_t>(VU_PIPELINE_RING_SIZE);
	}

	bool IsRingCount(std::int32_t count)
	{
		return count >= 0 && count <= static_cast<std::int32_t>(VU_PIPELINE_RING_SIZE);
	}

	// The pipeline and the branch backup index fixed arrays with these fields, the step counts the
	// branch and end countdowns down from at most 2, and the delayed-branch byte is a bool: a
	// loaded record must keep them all in range.
	bool IsUsable(const VURegisters& vu)
	{
		constexpr std::uint32_t INTEGER_REGISTERS = 16;
		constexpr std::int32_t LONGEST_COUNTDOWN = 2;
		std::uint8_t delayed_branch;
		std::memcpy(&delayed_branch, &vu.takeDelayedBranch, sizeof(delayed_branch));
		return IsRingIndex(vu.fmacRead) && IsRingIndex(vu.fmacWrite) && IsRingCount(vu.fmacCount) &&
			   IsRingIndex(vu.ialuRead) && IsRingIndex(vu.ialuWrite) && IsRingCount(vu.ialuCount) &&
			   vu.viBackupReg < INTEGER_REGISTERS && vu.branchCountdown >= 0 && vu.branchCountdown <= LONGEST_COUNTDOWN &&
			   vu.endCountdown >= 0 && vu.endCountdown <= LONGEST_COUNTDOWN && delayed_branch <= 1;
	}

	// VU1's kick sends whole quadwords of xgkickSizeLeft from data memory at xgkickAddr, at most
	// xgkickBytesToEnd at a time: a loaded kick in progress must address a quadword of the 16 KB,
	// leave whole quadwords to send and, while a packet is under way, agree with its distance to
	// the end; otherwise it would read outside the memory or never finish.
	bool IsUsableKick(const VURegisters& vu)
	{
		constexpr std::uint32_t QUADWORD = 16;
		if (vu.xgkickActive == 0)
			return true;
		const bool in_memory = vu.xgkickAddr < VU1_MEMORY_SIZE && vu.xgkickAddr % QUADWORD == 0;
		const bool whole = vu.xgkickSizeLeft % QUADWORD == 0 && vu.xgkickSizeLeft <= VU1_MEMORY_SIZE;
		const bool distance = vu.xgkickSizeLeft == 0 || vu.xgkickBytesToEnd == VU1_MEMORY_SIZE - vu.xgkickAddr;
		return in_memory && whole && distance;
	}
} // namespace

void ResetVURegisters()
{
	ResetRegisters(vu0Regs);
	ResetRegisters(vu1Regs);
}

bool FreezeVuMicroRegs(SaveStateBase& state)
{
	if (state.IsSaving())
		vu1Thread.WaitUntilIdle();

	if (!state.MatchSectionTag("vuMicroRegs"))
		return false;

	if (state.IsSaving())
	{
		FreezeUnit(state, vu0Regs, false);
		FreezeUnit(state, vu1Regs, true);
		return !state.HasError();
	}

	// Loaded into copies, so that a short or doctored stream leaves both records as they were;
	// the fields the stream does not carry keep their current values.
	VURegisters vu0 = vu0Regs;
	VURegisters vu1 = vu1Regs;
	FreezeUnit(state, vu0, false);
	FreezeUnit(state, vu1, true);
	if (state.HasError() || !IsUsable(vu0) || !IsUsable(vu1) || !IsUsableKick(vu1))
		return false;

	vu0Regs = vu0;
	vu1Regs = vu1;
	return true;
}
