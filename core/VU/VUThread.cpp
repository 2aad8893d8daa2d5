#include "core/VU/VUThread.h"

#include "core/VIF/VifUnpack.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"

#include <cstring>

VU_Thread vu1Thread;

void VU_Thread::RunProgram(std::int32_t address, std::uint32_t top, std::uint32_t itop, std::uint32_t fbrst)
{
	runProgramCalls++;
	lastRunProgram = {address, top, itop, fbrst};
	vif1Top = top;
	vif1Itop = itop;
}

void VU_Thread::WaitUntilIdle() {}

void VU_Thread::ApplyPendingGsEvents() {}

void VU_Thread::WriteRow(const VifState& state)
{
	std::memcpy(vif1.row, state.row, sizeof(vif1.row));
}

void VU_Thread::WriteCol(const VifState& state)
{
	std::memcpy(vif1.col, state.col, sizeof(vif1.col));
}

void VU_Thread::ExecuteVifUnpack(const VifState& state, const std::uint8_t* registers, const std::uint8_t* data, std::uint32_t)
{
	const VifState kept = vif1;
	vif1 = state;
	std::memcpy(vif1.row, kept.row, sizeof(vif1.row));
	std::memcpy(vif1.col, kept.col, sizeof(vif1.col));
	std::memcpy(vif1Registers, registers, sizeof(vif1Registers));
	const std::uint32_t cycle = vif1Registers[VIF_REG_CYCLE / sizeof(std::uint32_t)];
	const std::uint32_t cl = cycle & 0xff;
	const std::uint32_t wl = (cycle >> 8) & 0xff;
	RecompiledVifUnpack(1, data, ((wl - 1) & 0xff) >= cl);
}

void VU_Thread::WriteDataMem(std::uint32_t address, const void* data, std::uint32_t size)
{
	std::memcpy(vu1Regs.dataMem + address, data, size);
}

void VU_Thread::WriteMicroMem(std::uint32_t address, const void* data, std::uint32_t size)
{
	if (CpuVU1)
		CpuVU1->Clear(address, size);
	std::memcpy(vu1Regs.microMem + address, data, size);
}
