#include "core/EE/R5900Cop2.h"

#include "common/Logging.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900Instructions.h"
#include "core/EE/R5900Interpreter.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"

#include <algorithm>
#include <cstdint>

// The COP2 transfers, branches and macro instructions of VU0 are not built yet: the routines change nothing.
#define R5900_LEAST_ROUTINE(name) \
	void R5900Interp_##name() {}
R5900_COP2_INSTRUCTIONS(R5900_LEAST_ROUTINE)
#undef R5900_LEAST_ROUTINE

void Vu0FinishMicroProgram()
{
	if (!(VpuStat() & VPU_STAT_VU0_RUNNING) || !CpuVU0)
		return;
	if (!CurrentConfig.Cpu.Recompiler.EnableEE)
		AdvanceEECyclesFromBlock();

	// A run returns early at an M bit, so the budget is spent over several runs; each counts at
	// least one cycle, so that the bound holds however the cycles are scaled.
	std::uint64_t budget = VU_FORCE_STOP_CYCLES;
	while ((VpuStat() & VPU_STAT_VU0_RUNNING) && budget != 0)
	{
		const std::uint64_t before = vu0Regs.cycle;
		CpuVU0->Execute(static_cast<std::uint32_t>(budget));
		budget -= std::min(budget, std::max<std::uint64_t>(vu0Regs.cycle - before, 1));
	}
	if (VpuStat() & VPU_STAT_VU0_RUNNING)
	{
		Logging::VerboseWarningPrintf("Force Stopping VU0, ran for too long");
		VpuStat() &= ~VPU_STAT_VU0_RUNNING;
	}
}
