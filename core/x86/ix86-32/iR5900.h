#pragma once

#include <cstdint>

// Compile-time state of the EE block compiler that the allocators and templates read. Valid
// while one block is compiled, on the thread that runs the EE.

// Guest address of the next instruction to compile (for a branch: its delay slot).
extern std::uint32_t eeRecPc;
// A delay-slot instruction is being compiled.
extern bool recInDelaySlot;
// How the block ends after the current instruction: 0 not yet, 1 a handler ended it, 2 with an
// event test through the dispatcher.
extern std::int32_t recBranchKind;
// The compile pc, respectively the instruction word, has been stored to cpuRegs for the current
// instruction.
extern bool recPcStored;
extern bool recCodeStored;
