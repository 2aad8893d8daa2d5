#include "core/IOP/R3000A.h"

#include <cstring>

IopRegisters iopRegs = {};
std::uint32_t IopClockHz = IOP_CLOCK_HZ;
bool IopEventRequested = false;

namespace
{
	constexpr std::uint32_t COP0_STATUS = 12;
	constexpr std::uint32_t COP0_PRID = 15;
	// The longest stretch of IOP cycles between two IOP event tests.
	constexpr std::uint32_t EVENT_TEST_INTERVAL = 384;
	constexpr std::int32_t EE_CYCLES_PER_IOP_CYCLE = 8;

	void Nothing() {}
	void ClearNothing(std::uint32_t, std::uint32_t) {}
} // namespace

const IopCpuProvider IopInterpreterProvider = {
	&Nothing,
	&Nothing,
	&IopInterpExecuteBlock,
	&ClearNothing,
	&Nothing,
};
const IopCpuProvider* ActiveIopCpu = &IopInterpreterProvider;

std::int32_t IopInterpExecuteBlock(std::int32_t eeCycles)
{
	iopRegs.breakCycles = 0;
	iopRegs.eeCycleBudget = eeCycles;
	if (eeCycles <= 0)
		return eeCycles;
	// Whole IOP cycles, so the slice may end a few EE cycles ahead, as running instructions does.
	const std::int32_t iop_cycles = (eeCycles + EE_CYCLES_PER_IOP_CYCLE - 1) / EE_CYCLES_PER_IOP_CYCLE;
	iopRegs.cycle += static_cast<std::uint32_t>(iop_cycles);
	iopRegs.eeCycleBudget -= iop_cycles * EE_CYCLES_PER_IOP_CYCLE;
	return iopRegs.breakCycles + iopRegs.eeCycleBudget;
}

void ResetIopCpu()
{
	std::memset(&iopRegs, 0, sizeof(iopRegs));
	iopRegs.pc = 0xbfc00000;
	iopRegs.cp0[COP0_STATUS] = 0x00400000;
	iopRegs.cp0[COP0_PRID] = 0x1f;
	iopRegs.eeCycleBudget = -1;
	iopRegs.nextEventCycle = 4;
	IopClockHz = IOP_CLOCK_HZ;
}

void RunIopEventTest()
{
	iopRegs.nextEventCycle = iopRegs.cycle + EVENT_TEST_INTERVAL;
}
