#pragma once

#include "common/emitter/Simd.h"

#include <cstdint>

// Shared pieces of the MMI handlers.

// d = s op t for an operation whose sources may not be exchanged: when d is t but not s, t is
// first copied aside (the two-operand form would overwrite it with s).
void mmiEmitNonCommutativeOp(const x86Emitter::SimdOp& op, int d, int s, int t);

// QFSRV's two sources side by side, rt first; written and read by generated code only.
extern std::uint8_t qfsrvWindow[32];
// Four words 0x0000FFFF.
extern const std::uint32_t mmiLowHalfwordMask[4];
