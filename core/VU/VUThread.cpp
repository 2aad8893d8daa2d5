#include "core/VU/VUThread.h"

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
