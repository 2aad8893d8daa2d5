#pragma once

#include "core/Config/OlvixConfig.h"

#include <cstdint>

// The VU1 thread ("MTVU"), which runs VU1 programs beside the EE while both EnableVU1 and
// vuThread are on. So far the EE side's calls: the thread itself is not built, so it is never
// busy and holds no pending GS events; a program handed to it is recorded, with the VIF1 TOP and
// ITOP it was started with.
class VU_Thread
{
public:
	// Hands a program start to the thread: start address (-1: continue), VIF1 TOP and ITOP,
	// FBRST.
	void RunProgram(std::int32_t address, std::uint32_t top, std::uint32_t itop, std::uint32_t fbrst);
	// Blocks until the thread has run every queued command.
	void WaitUntilIdle();
	// Applies the GS and interrupt events the thread raised, on the EE thread.
	void ApplyPendingGsEvents();

	struct RunProgramCall
	{
		std::int32_t address;
		std::uint32_t top;
		std::uint32_t itop;
		std::uint32_t fbrst;
	};
	std::uint32_t runProgramCalls = 0;
	RunProgramCall lastRunProgram = {};

	// The thread's copies of VIF1's TOP and ITOP, taken when a program is handed over; VU1's XTOP
	// and XITOP read these while the thread is in use.
	std::uint32_t vif1Top = 0;
	std::uint32_t vif1Itop = 0;
};

extern VU_Thread vu1Thread;

// Whether VU1 programs run on the VU thread.
inline bool IsVu1ThreadOn()
{
	return CurrentConfig.Cpu.Recompiler.EnableVU1 && CurrentConfig.Speedhacks.vuThread;
}
