#pragma once

#include "common/emitter/Operands.h"
#include "common/emitter/Registers.h"

#include <cstdint>

// Code generators that every VU instruction generator uses: partial moves of the x, y, z, w
// fields (x = 8, y = 4, z = 2, w = 1; x is lane 0), the two clamps that keep results in VU range
// (VU registers hold no infinities or NaNs), MIN and MAX over raw bit patterns, the ADD with the
// exponent-difference rule, and the scalar and packed arithmetic with their optional clamping.
// All emit at the output pointer.
//
// modXYZW: the register's single field sits in lane 0 (where scalar arithmetic leaves it)
// rather than in the field's own lane.

struct MicroVUState;

// Read-only vectors the generated code addresses, 16-byte aligned.
struct alignas(16) MicroVUConstants
{
	std::uint32_t maxFloat[4];
	std::uint32_t minFloat[4];
	std::uint32_t signClampMaxOne[4];
	std::uint32_t signClampMaxAll[4];
	std::uint32_t signClampMinOne[4];
	std::uint32_t signClampMinAll[4];
	std::uint32_t minMaxMask1[4];
	std::uint32_t minMaxMask2[4];
	std::uint32_t addHackMask[4];
};
extern const MicroVUConstants mVUconstants;

// Fields from a 16-byte vector: a single field into lane 0 (the others zeroed), else all four.
void mVUemitLoadFields(x86Emitter::RegisterOperand reg, const x86Emitter::MemoryOperand& address, std::int32_t fieldMask);
// Stores exactly the selected fields, never reading the vector. Masks 1, 2, 4 without modXYZW
// and mask 6 rotate the register.
void mVUemitStoreMasked(x86Emitter::RegisterOperand reg, const x86Emitter::MemoryOperand& address, std::int32_t fieldMask,
	bool modXYZW = false);
// The masked store under the name the VIF unpack recompiler uses.
inline void mVUemitLoadMasked(x86Emitter::RegisterOperand reg, const x86Emitter::MemoryOperand& address, std::int32_t fieldMask,
	bool modXYZW = false)
{
	mVUemitStoreMasked(reg, address, fieldMask, modXYZW);
}
// Copies the selected fields of src into dest; nothing for mask 0 or dest = src.
void mVUemitMergeMasked(x86Emitter::RegisterOperand dest, x86Emitter::RegisterOperand src, std::int32_t fieldMask, bool modXYZW = false);

// Whether a register may be clamped: xmm15, or one whose slot neither came from VF0 nor holds
// the I register (unless the IbitHack game fix is on).
bool mVUmayClamp(const MicroVUState& mVU, x86Emitter::RegisterOperand reg);
// Infinities and NaNs to +FLT_MAX / -FLT_MAX (NaNs to +FLT_MAX), by the unit's Overflow option
// (or, with ExtraOverflow, only when extraClamp). The temporary is not used.
void mVUemitClampOverflow(MicroVUState& mVU, x86Emitter::RegisterOperand reg, x86Emitter::RegisterOperand temp, std::int32_t fieldMask,
	bool extraClamp);
// The same, keeping the sign of NaNs, with SignOverflow; otherwise the overflow clamp.
void mVUemitClampSignPreserving(MicroVUState& mVU, x86Emitter::RegisterOperand reg, x86Emitter::RegisterOperand temp,
	std::int32_t fieldMask, bool extraClamp);

// MIN / MAX in the VU's order of bit patterns (-0 below +0). Empty temporaries are allocated.
void mVUemitMinMaxPacked(MicroVUState& mVU, x86Emitter::RegisterOperand to, x86Emitter::RegisterOperand from,
	x86Emitter::RegisterOperand t1, x86Emitter::RegisterOperand t2, bool min);
// Lane 0 only; lanes 1-3 of `to` are changed.
void mVUemitMinMaxScalar(MicroVUState& mVU, x86Emitter::RegisterOperand to, x86Emitter::RegisterOperand from,
	x86Emitter::RegisterOperand t1, bool min);
// ADDSS where an operand whose exponent is 25 or more below the other's counts only by its sign.
// Changes eax, ecx and possibly either operand.
void mVUemitAddExponentHack(x86Emitter::RegisterOperand to, x86Emitter::RegisterOperand from);

using MicroSseOp = void (*)(MicroVUState& mVU, x86Emitter::RegisterOperand to, x86Emitter::RegisterOperand from,
	x86Emitter::RegisterOperand t1, x86Emitter::RegisterOperand t2);

void mVUemitAddScalar(MicroVUState&, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand);
void mVUemitSubScalar(MicroVUState&, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand);
void mVUemitMulScalar(MicroVUState&, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand);
void mVUemitDivScalar(MicroVUState&, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand);
void mVUemitMaxScalar(MicroVUState&, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand);
void mVUemitMinScalar(MicroVUState&, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand);
void mVUemitAdd2Scalar(MicroVUState&, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand);
void mVUemitAddPacked(MicroVUState&, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand);
void mVUemitSubPacked(MicroVUState&, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand);
void mVUemitMulPacked(MicroVUState&, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand);
void mVUemitMaxPacked(MicroVUState&, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand);
void mVUemitMinPacked(MicroVUState&, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand, x86Emitter::RegisterOperand);

// [packed][operation]: row 0 scalar, row 1 packed; ADD, SUB, MUL, MAX, MIN, ADD2.
enum MicroSseOperation
{
	MICRO_SSE_ADD,
	MICRO_SSE_SUB,
	MICRO_SSE_MUL,
	MICRO_SSE_MAX,
	MICRO_SSE_MIN,
	MICRO_SSE_ADD2,
	MICRO_SSE_OPERATION_COUNT
};
extern const MicroSseOp mVUsseOpTable[2][MICRO_SSE_OPERATION_COUNT];
