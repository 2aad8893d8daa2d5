#pragma once

#include "common/ContextJump.h"
#include "core/EE/R5900.h"

#include <cstdint>

// The EE interpreter's loop, as its instruction routines use it: the taken-branch routine that
// runs the delay slot, the event test with its deferred exit, and the conversion of charged
// instruction costs into EE cycles.
//
// Leaving the loop from inside an instruction (ExitExecution, CancelInstruction) is a jump to a
// saved context that skips every frame in between without running destructors: no routine that
// reads or writes guest memory through the faulting accesses, or runs the event test, may hold
// an object with a destructor.

// Costs charged since the last conversion, in eighths of a cycle.
extern std::uint32_t EEBlockCycles;
// Set when ExitExecution arrives while the event test runs; acted on when it ends.
extern std::uint8_t EEExitRequested;
// The resume point that Execute saves when it starts.
extern JumpContext EEResumeContext;
// Target of the last taken branch, for the wait-loop detection.
extern std::uint32_t EELastBranchTarget;

// Runs the delay slot, then, unless it raised an exception, moves pc to the target; then converts
// the block's cycles and runs the event test with deferred exit.
void intBranchTo(std::uint32_t target);
// The same for the coprocessor condition branches, which skip the conversion and the event test
// while the interpreter is not the active engine.
void intCopBranchTo(std::uint32_t target);
// A coprocessor condition branch (BC1x, BC2x): taken, it branches as intCopBranchTo does to the
// instruction's target; not taken, it runs no event test, and its likely form skips the delay slot.
void intCopConditionBranch(bool taken, bool likely);

// The event test, then, when ExitExecution was asked for meanwhile, the exit.
void intEventTest();

// Converts the charged costs into EE cycles by the EECycleRate speed option, keeping the remainder.
void AdvanceEECyclesFromBlock();

// Fields of the instruction word in cpuRegs.code.
inline std::uint32_t InstrRs()
{
	return (cpuRegs.code >> 21) & 31;
}

inline std::uint32_t InstrRt()
{
	return (cpuRegs.code >> 16) & 31;
}

inline std::uint32_t InstrRd()
{
	return (cpuRegs.code >> 11) & 31;
}

inline std::uint32_t InstrSa()
{
	return (cpuRegs.code >> 6) & 31;
}

inline std::int32_t InstrSimm()
{
	return static_cast<std::int16_t>(cpuRegs.code & 0xffff);
}

inline std::uint32_t InstrUimm()
{
	return cpuRegs.code & 0xffff;
}

inline std::uint32_t InstrTarget()
{
	return cpuRegs.code & 0x03ffffff;
}

// The target of a branch: the delay slot (pc) plus the signed offset in words.
inline std::uint32_t BranchTarget()
{
	return cpuRegs.pc + static_cast<std::uint32_t>(InstrSimm()) * 4;
}
