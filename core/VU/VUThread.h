#pragma once

#include "core/Config/OlvixConfig.h"
#include "core/VIF/Vif.h"

#include <cstdint>

// The VU1 thread ("MTVU"), which runs VU1 programs beside the EE while both EnableVU1 and
// vuThread are on. So far the EE side's calls: the thread itself is not built, so it is never
// busy and holds no pending GS events; a program handed to it is recorded, with the VIF1 TOP and
// ITOP it was started with, and VIF1's ROW, COL and unpacks take effect on its copies at once.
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
	// Hand VIF1's ROW or COL values over, in EE order with the thread's other commands.
	void WriteRow(const VifState& state);
	void WriteCol(const VifState& state);
	// Writes words into VU1's micro memory, in EE order with the thread's other commands.
	void WriteMicroMem(std::uint32_t address, const void* data, std::uint32_t size);
	// Writes bytes into VU1's data memory, in EE order with the thread's other commands.
	void WriteDataMem(std::uint32_t address, const void* data, std::uint32_t size);
	// Hands a complete VIF1 UNPACK over with VIF1's state (its ROW and COL aside, which the
	// thread keeps), register page and data; the thread unpacks on its copies.
	void ExecuteVifUnpack(const VifState& state, const std::uint8_t* registers, const std::uint8_t* data, std::uint32_t size);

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
	// The thread's copy of VIF1's state, which the unpacks it runs use.
	VifState vif1 = {};
	std::uint32_t vif1Registers[VIF_PAGE_SIZE / sizeof(std::uint32_t)] = {};
};

extern VU_Thread vu1Thread;

// Whether VU1 programs run on the VU thread.
inline bool IsVu1ThreadOn()
{
	return CurrentConfig.Cpu.Recompiler.EnableVU1 && CurrentConfig.Speedhacks.vuThread;
}
