#pragma once

#include <cstdint>

// The engines that run VU micro programs, one selected per unit (the interpreters of
// VUmicroInterp.h or the recompiler), and the entry points that start and finish programs and
// keep the units in step with the EE: every EE event test, COP2 instruction and VIF event runs
// each unit for the EE cycles that passed since it last ran.
class BaseVUmicroCPU
{
public:
	BaseVUmicroCPU(std::int32_t unit, bool is_interpreter) : unit(unit), isInterpreter(is_interpreter) {}
	virtual ~BaseVUmicroCPU() = default;
	BaseVUmicroCPU(const BaseVUmicroCPU&) = delete;
	BaseVUmicroCPU& operator=(const BaseVUmicroCPU&) = delete;

	virtual const char* GetShortName() const = 0;
	virtual const char* GetLongName() const = 0;
	// Answers 0 in every engine.
	virtual std::uint32_t QueryHook() const { return 0; }
	virtual void Shutdown() {}
	virtual void Reset() = 0;
	// Records the byte address a program starts at (the engines take it from the program
	// counter).
	virtual void SetStartPC(std::uint32_t pc);
	// Runs the unit's program for a budget of cycles: to its end, to the budget, or (VU0) to an
	// M bit; the program counter, pipeline and branch state carry over to the next call.
	virtual void Execute(std::uint32_t cycles) = 0;
	// One instruction pair.
	virtual void Step() = 0;
	// Drops compiled code of a micro-memory range.
	virtual void Clear(std::uint32_t address, std::uint32_t size);
	// VU1: resumes a pending XGKICK.
	virtual void ResumeXgkick() {}

	// Catch-up: runs the unit, when it runs, for the EE cycles it is behind (at least 16); with
	// force, 16 cycles right after a start.
	void ExecuteBlock(bool force);

	std::int32_t unit;
	bool isInterpreter;
};

// The selected engines; null until a virtual machine selects them.
extern BaseVUmicroCPU* CpuVU0;
extern BaseVUmicroCPU* CpuVU1;

// Cycles a unit still running at a new start or a finish gets before it is stopped.
inline constexpr std::uint32_t VU_FORCE_STOP_CYCLES = 3000000;

// A program stopped from outside (the force stop; the end of a run on the VU thread): a branch
// it still had pending is dropped with a log line, or the next program would take it after its
// first pair.
void VuDropPendingBranchOfStoppedProgram(std::int32_t unit);

// Starts VU0 at a program address in pairs (-1: the stored program counter), first finishing a
// program still running.
void vu0ExecMicro(std::int32_t address);
// Starts VU1 (-1: the stored program counter); with the VU thread on, the thread starts it.
void vu1StartMicroProgram(std::int32_t address);
// Waits for the running VU1 program; with addCycles the EE is charged the cycles it took.
void vu1FinishMicroProgram(bool add_cycles);
// VU0 catch-up for recompiled EE code: with exact, exactly the cycles VU0 is behind.
void ExecuteVU0Block(BaseVUmicroCPU& engine, bool exact);

// The reset actions of FBRST: the unit's VPU-STAT byte and FBRST byte cleared, its VIF no
// longer waiting for it.
void ClearVu0RunState();
void ClearVu1RunState();
// The handler of EE event 20: a VU1 program on the VU thread has used up its time.
void ClearVu1RunningByte();
