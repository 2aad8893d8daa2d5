/*
 * Starts, catches up and stops micro programs on the engines in CpuVU0 and CpuVU1. A start
 * finishes the previous program, sets the unit's run bit in VPU-STAT and its cycle count to the
 * EE's, then runs a first stretch. Later catch-ups compare the two cycle counts to find how long
 * to run. While the VU thread is on, starts, finishes and catch-ups of VU1 go to vu1Thread and
 * leave CpuVU1 alone.
 */
#include "core/VU/VUmicro.h"

#include "common/Logging.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Cop2.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/VU/VU.h"
#include "core/VU/VUThread.h"

#include <algorithm>

BaseVUmicroCPU* CpuVU0 = nullptr;
BaseVUmicroCPU* CpuVU1 = nullptr;

namespace
{
	constexpr std::uint32_t BLOCK_MINIMUM_CYCLES = 16;
	constexpr std::uint32_t VU0_PROGRAM_MASK = 0x1ff;
	constexpr std::uint32_t VU1_PROGRAM_MASK = 0x7ff;
	constexpr std::uint32_t VU1_STAT_STARTED = VPU_STAT_VU1_RUNNING;

	VURegisters& RecordOf(std::int32_t unit)
	{
		return unit == 0 ? vu0Regs : vu1Regs;
	}

	std::uint32_t RunningBit(std::int32_t unit)
	{
		return unit == 0 ? VPU_STAT_VU0_RUNNING : VPU_STAT_VU1_RUNNING;
	}

	void ClearVifWaitingForVu(std::uint32_t stat_address)
	{
		EEHwWrite32(stat_address, EEHwRead32(stat_address) & ~VIF_STAT_VEW);
	}

	// A VU1 program still running gets one long run; one that does not end in it is stopped.
	void ForceFinishVu1()
	{
		if (!(VpuStat() & VPU_STAT_VU1_RUNNING))
			return;
		CpuVU1->Execute(VU_FORCE_STOP_CYCLES);
		if (VpuStat() & VPU_STAT_VU1_RUNNING)
		{
			Logging::VerboseWarningPrintf("Force Stopping VU1, ran for too long");
			VpuStat() &= ~VPU_STAT_VU1_RUNNING;
			VuDropPendingBranchOfStoppedProgram(1);
		}
	}
} // namespace

void VuDropPendingBranchOfStoppedProgram(std::int32_t unit)
{
	VURegisters& vu = RecordOf(unit);
	if (vu.branchCountdown == 0 && !vu.takeDelayedBranch)
		return;
	Logging::InfoWarningPrintf("VU%d: the branch pending when the program was stopped is dropped", static_cast<int>(unit));
	vu.branchCountdown = 0;
	vu.takeDelayedBranch = false;
}

void BaseVUmicroCPU::SetStartPC(std::uint32_t pc)
{
	RecordOf(unit).startPc = pc;
}

void BaseVUmicroCPU::Clear(std::uint32_t, std::uint32_t) {}

void BaseVUmicroCPU::ExecuteBlock(bool force)
{
	if (unit == 1 && IsVu1ThreadOn())
	{
		vu1Thread.ApplyPendingGsEvents();
		return;
	}
	if (!(VpuStat() & RunningBit(unit)))
		return;
	// A start has just made the two cycle counts equal, so the distance below would be 0 and
	// nothing would run.
	if (force)
	{
		Execute(BLOCK_MINIMUM_CYCLES);
		return;
	}
	const std::int32_t behind = static_cast<std::int32_t>(static_cast<std::uint32_t>(cpuRegs.cycle - RecordOf(unit).cycle));
	if (behind <= 0)
		return;
	// The minimum can carry the unit past the EE, which the signed distance allows for: 10 cycles
	// behind runs 16, leaving it about 6 ahead, and calls do nothing until the EE has passed it.
	Execute(std::max(static_cast<std::uint32_t>(behind), BLOCK_MINIMUM_CYCLES));
}

void ExecuteVU0Block(BaseVUmicroCPU& engine, bool exact)
{
	if (!(VpuStat() & VPU_STAT_VU0_RUNNING))
		return;
	const std::int64_t behind = static_cast<std::int64_t>(cpuRegs.cycle - vu0Regs.cycle);
	if (behind <= 0)
		return;
	const std::uint32_t cycles = static_cast<std::uint32_t>(behind);
	engine.Execute(exact ? cycles : std::max(cycles, BLOCK_MINIMUM_CYCLES));
}

void vu0ExecMicro(std::int32_t address)
{
	VURegisters& vu = vu0Regs;
	if (VpuStat() & VPU_STAT_VU0_RUNNING)
	{
		Logging::VerboseWarningPrintf("vu0ExecMicro > Stalling for previous microprogram to finish");
		Vu0FinishMicroProgram();
	}

	// Micro mode starts from the visible flags; the recompiler takes its copies, STATUS in its own
	// layout.
	const std::uint32_t clip = vu.VI[VI_CLIP].UL;
	const std::uint32_t mac = vu.VI[VI_MAC].UL;
	const std::uint32_t status = vu.VI[VI_STATUS].UL;
	// The pipeline copies these working flags into its FMAC entries and later retires them to the
	// VI registers, so values left from an older program would resurface there.
	vu.clipFlag = clip;
	vu.macFlag = mac;
	vu.statusFlag = status;
	// Bits 6-7 move to 3-4, bits 0-1 to 11-12, and bits 2-5 and 8-11 go up by 14. STATUS 0x41, for
	// example, becomes 0x808.
	const std::uint32_t converted = ((status >> 3) & 0x18) | ((status << 11) & 0x1800) | ((status << 14) & 0x3cf0000);
	std::fill(std::begin(vu.microClipCopies), std::end(vu.microClipCopies), clip);
	std::fill(std::begin(vu.microMacCopies), std::end(vu.microMacCopies), mac);
	std::fill(std::begin(vu.microStatusCopies), std::end(vu.microStatusCopies), converted);

	VpuStat() = (VpuStat() & ~VPU_STAT_VU0_BYTE) | VPU_STAT_VU0_RUNNING;
	// Time spent idle must not count as cycles behind.
	vu.cycle = cpuRegs.cycle;

	// The mask wraps the address into 512 pairs: 0x201 starts at pair 1, which is byte 8 for
	// SetStartPC.
	if (address != -1)
		vu.VI[VI_TPC].UL = static_cast<std::uint32_t>(address) & VU0_PROGRAM_MASK;
	if (!CpuVU0)
		return;
	CpuVU0->SetStartPC(vu.VI[VI_TPC].UL * 8);
	CpuVU0->ExecuteBlock(true);
}

void vu1StartMicroProgram(std::int32_t address)
{
	VURegisters& vu = vu1Regs;
	if (IsVu1ThreadOn())
	{
		VpuStat() &= ~VPU_STAT_VU1_BYTE;
		vu1Thread.RunProgram(address, EEHwRead32(VIF1_TOP), EEHwRead32(VIF1_ITOP), vu0Regs.VI[VI_FBRST].UL);
		return;
	}
	if (!CpuVU1)
		return;

	// Must precede the writes below: once the new run bit is set, this would run the new program
	// instead of the old one.
	ForceFinishVu1();

	vu.cycle = cpuRegs.cycle;
	VpuStat() = (VpuStat() & ~VPU_STAT_VU1_BYTE) | VU1_STAT_STARTED;

	if (address != -1)
		vu.VI[VI_TPC].UL = static_cast<std::uint32_t>(address) & VU1_PROGRAM_MASK;
	CpuVU1->SetStartPC(vu.VI[VI_TPC].UL * 8);

	if (CurrentConfig.Speedhacks.vu1Instant)
		CpuVU1->Execute(VU_FORCE_STOP_CYCLES);
	else
		CpuVU1->ExecuteBlock(true);
}

void vu1FinishMicroProgram(bool add_cycles)
{
	if (IsVu1ThreadOn())
	{
		if (add_cycles || CurrentConfig.Speedhacks.vu1Instant)
			vu1Thread.WaitUntilIdle();
		vu1Thread.ApplyPendingGsEvents();
		return;
	}
	if (!CpuVU1)
		return;

	// If the count goes from 500 to 740, the EE is charged 240; with no program running the
	// difference is 0.
	const std::uint64_t start = vu1Regs.cycle;
	ForceFinishVu1();
	if (add_cycles)
		cpuRegs.cycle += vu1Regs.cycle - start;
}

void ClearVu0RunState()
{
	VpuStat() &= ~VPU_STAT_VU0_BYTE;
	vu0Regs.VI[VI_FBRST].UL &= ~0xffu;
	ClearVifWaitingForVu(VIF0_STAT);
}

void ClearVu1RunState()
{
	VpuStat() &= ~VPU_STAT_VU1_BYTE;
	// FBRST is kept in VU0's record for both units, with VU1's bits in the second byte.
	vu0Regs.VI[VI_FBRST].UL &= ~0xff00u;
	ClearVifWaitingForVu(VIF1_STAT);
}

void ClearVu1RunningByte()
{
	VpuStat() &= ~VPU_STAT_VU1_BYTE;
}
