#pragma once

#include <array>
#include <cstddef>

// The EE recompiler's COP2 handlers (iR5900Cop2.cpp). Each compiles cpuRegs.code into the block
// being compiled.

// 0-31 by bits 21-25, 32-63 the BC2 branches by bits 16-20, 64-127 SPECIAL1 by bits 0-5,
// 128-255 SPECIAL2 by bits 6-10 times 4 plus bits 0-1.
inline constexpr std::size_t RECOP2_TABLE_SIZE = 256;
extern const std::array<void (*)(), RECOP2_TABLE_SIZE> recCop2MacroTable;

// The recompile slots of the COP2, LQC2 and SQC2 records.
void recCop2_Dispatch();
void recCop2_LQC2();
void recCop2_SQC2();

void recCop2_DispatchBC2();
// Emits the VU0 finish check when the analysis asks for a synchronisation first.
void recCop2_DispatchSpecial1();
// Reached only through SPECIAL1 slots 60-63, after the finish check.
void recCop2_DispatchSpecial2();
// Logs "Cop2 bad opcode: %x" and emits nothing.
void recCop2_BadOpcode();

// A new block starts: no interlocked move seen yet.
void recCop2ResetBlockState();
