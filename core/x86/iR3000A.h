#pragma once

#include <cstdint>

// The IOP recompiler's compile-time constant state: what the shared allocators read and clear
// of it. Valid while one IOP block is compiled.

// Known value of register r while its bit is set in iopConstRegMask.
extern std::uint32_t iopConstRegValues[32];
// Bit r: register r holds its known constant (bit 0 always).
extern std::uint32_t iopConstRegMask;
// Bit r: that constant is already in iopRegs, or a dirty host copy will store it.
extern std::uint32_t iopConstFlushedMask;
