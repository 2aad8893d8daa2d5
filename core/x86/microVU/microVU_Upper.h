#pragma once

#include "common/emitter/Operands.h"
#include "common/emitter/Registers.h"
#include "core/x86/microVU/microVU.h"

#include <cstdint>

// The upper (FMAC) instruction generators: the shared two-operand, multiply-add, multiply-subtract
// and multiply-accumulate generators with their analysis and flag update, and the instructions
// with generators of their own. The opcode tables (microVU_Tables.cpp) reach them through the
// per-instruction entries, which only pass constant parameters.

// Second-operand cases.
enum MicroFmacOperand : int
{
	MICRO_FMAC_FT = 1,
	MICRO_FMAC_BROADCAST = 2,
	MICRO_FMAC_I = 3,
	MICRO_FMAC_Q = 4,
};

// Clamp selector bits.
inline constexpr int MICRO_CLAMP_FT = 1;
inline constexpr int MICRO_CLAMP_FS = 2;
inline constexpr int MICRO_CLAMP_ACC = 4;

void mVUanalyzeFmac(MicroVUState& mVU, int operand, bool toAcc, bool noStatusFlag);
// operation: MicroSseOperation (ADD, SUB, MUL, MAX, MIN, ADD2).
void mVUemitFmacBinary(MicroVUState& mVU, int pass, int operand, int operation, bool toAcc, int clamp);
void mVUemitFmacMulAdd(MicroVUState& mVU, int pass, int operand, int clamp);
void mVUemitFmacMulSub(MicroVUState& mVU, int pass, int operand, int clamp);
void mVUemitFmacMulAcc(MicroVUState& mVU, int pass, int operand, bool subtract, int clamp);
// The status and MAC update of the current pair for a result; temporaries may be noReg.
void mVUemitFmacFlags(MicroVUState& mVU, x86Emitter::RegisterOperand result, x86Emitter::RegisterOperand temp1,
	x86Emitter::RegisterOperand temp2);

// Where a MAC or clip flag instance lives: instances 0-3 in the pipeline's slots, a higher one in
// the unit's VI register.
x86Emitter::MemoryOperand mVUmacInstance(const MicroVUState& mVU, std::uint32_t instance);
x86Emitter::MemoryOperand mVUclipInstance(const MicroVUState& mVU, std::uint32_t instance);

// scale: four equal floats, or null.
void mVU_ITOF(MicroVUState& mVU, int pass, const std::uint32_t* scale);
void mVU_FTOI(MicroVUState& mVU, int pass, const std::uint32_t* scale);
void mVU_ABS(MicroVUState& mVU, int pass);
void mVU_CLIP(MicroVUState& mVU, int pass);
void mVU_OPMULA(MicroVUState& mVU, int pass);
void mVU_OPMSUB(MicroVUState& mVU, int pass);

// The conversion scales, 16-byte aligned.
struct alignas(16) MicroFmacConstants
{
	std::uint32_t absMask[4];
	std::uint32_t signMask[4];
	std::uint32_t maxFloat[4];
	std::uint32_t exponentMask[4];
	std::uint32_t itof4[4];
	std::uint32_t itof12[4];
	std::uint32_t itof15[4];
	std::uint32_t ftoi4[4];
	std::uint32_t ftoi12[4];
	std::uint32_t ftoi15[4];
	std::uint32_t ftoiBound[4];
};
extern const MicroFmacConstants mVUfmacConstants;
