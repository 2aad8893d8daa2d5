#pragma once

#include <cstdint>

// The engines that run VU micro programs, one selected per unit. So far what the EE's event test
// asks of them: the catch-up of each selected engine, and the handler of the EE event that ends a
// VU-thread program. The interpreters, the recompiler and the run state are not built yet: the
// catch-up and the handler record their calls.
class BaseVUmicroCPU
{
public:
	BaseVUmicroCPU(std::int32_t unit, bool is_interpreter) : unit(unit), isInterpreter(is_interpreter) {}
	virtual ~BaseVUmicroCPU() = default;

	// Runs the unit for the EE cycles that have passed since it last ran; with force, a short
	// run right after a start.
	void ExecuteBlock(bool force);

	std::int32_t unit;
	bool isInterpreter;

	std::uint32_t executeBlockCalls = 0;
	bool lastExecuteBlockForce = false;
};

// The selected engines; null until a virtual machine selects them.
extern BaseVUmicroCPU* CpuVU0;
extern BaseVUmicroCPU* CpuVU1;

// The handler of EE event 20: a VU1 program on the VU thread has used up its time.
void ClearVu1RunningByte();
