#pragma once

#include "common/emitter/Operands.h"
#include "core/x86/microVU/microVU.h"

#include <cstdint>

// The lower instruction generators that compute and move: VU data memory with an immediate or a
// register address, VI arithmetic, the flag tests and sets, VF/VI moves, the random-number
// register, the division unit and the VIF TOP reads. Each is called as (unit, pass) through the
// opcode tables (microVU_Tables.cpp).

namespace mVUlowerField
{
	inline std::uint32_t It(std::uint32_t word) { return (word >> 16) & 15; }
	inline std::uint32_t Is(std::uint32_t word) { return (word >> 11) & 15; }
	inline std::uint32_t Id(std::uint32_t word) { return (word >> 6) & 15; }
	// Field numbers 0 x ... 3 w.
	inline std::uint32_t Fsf(std::uint32_t word) { return (word >> 21) & 3; }
	inline std::uint32_t Ftf(std::uint32_t word) { return (word >> 23) & 3; }
	inline std::int32_t Imm11(std::uint32_t word) { return static_cast<std::int32_t>(word << 21) >> 21; }
	inline std::int32_t Imm5(std::uint32_t word) { return static_cast<std::int32_t>(word << 21) >> 27; }
	inline std::uint32_t Imm12(std::uint32_t word) { return (word & 0x7ff) | ((word >> 10) & 0x800); }
	inline std::uint32_t Imm15(std::uint32_t word) { return (word & 0x7ff) | ((word >> 10) & 0x7800); }
	inline std::uint32_t Imm24(std::uint32_t word) { return word & 0xffffff; }
} // namespace mVUlowerField

// The status-flag immediate of FSSET and FSEQ (VU bit order) in the internal layout; the sticky
// part alone.
std::uint32_t mVUstatusToInternal(std::uint32_t imm12);
std::uint32_t mVUstickyToInternal(std::uint32_t imm12);

// The host operand of a data-memory quadword addressed by VI[baseVi] + imm (plus a byte offset
// within it): folded to an absolute address for VI0 without IbitHack where the unit allows,
// else computed into rax (rcx may be used as scratch). runtimeImmediate takes the immediate from
// micro memory at run time (IbitHack).
x86Emitter::MemoryOperand mVUemitDataAddress(MicroVUState& mVU, std::int32_t baseVi, std::int32_t imm, std::uint32_t byteOffset,
	std::uint32_t operandSize, bool runtimeImmediate);
// The masking half of the address fix: eax holds a quadword index; leaves the byte offset (VU1)
// or the offset from VU0 data memory (VU0, possibly into VU1's register record) in rax.
void mVUemitDataAddressMask(MicroVUState& mVU);
// The distance (in quadwords) from VU0 data memory to VU1's register record.
std::int64_t mVUvu1WindowDistance();

// Analysis of a VI operand: a read stalls until the register's pending write retires; a write
// forgets a known constant and enters the pipeline with its latency.
void mVUanalyseViRead(MicroVUState& mVU, int slot, std::uint32_t reg);
void mVUanalyseViWrite(MicroVUState& mVU, std::uint32_t reg, std::uint32_t latency);

void mVU_LQ(MicroVUState& mVU, int pass);
void mVU_SQ(MicroVUState& mVU, int pass);
void mVU_ILW(MicroVUState& mVU, int pass);
void mVU_ISW(MicroVUState& mVU, int pass);
void mVU_LQI(MicroVUState& mVU, int pass);
void mVU_LQD(MicroVUState& mVU, int pass);
void mVU_SQI(MicroVUState& mVU, int pass);
void mVU_SQD(MicroVUState& mVU, int pass);
void mVU_ILWR(MicroVUState& mVU, int pass);
void mVU_ISWR(MicroVUState& mVU, int pass);

void mVU_IADD(MicroVUState& mVU, int pass);
void mVU_ISUB(MicroVUState& mVU, int pass);
void mVU_IAND(MicroVUState& mVU, int pass);
void mVU_IOR(MicroVUState& mVU, int pass);
void mVU_IADDI(MicroVUState& mVU, int pass);
void mVU_IADDIU(MicroVUState& mVU, int pass);
void mVU_ISUBIU(MicroVUState& mVU, int pass);

void mVU_MFIR(MicroVUState& mVU, int pass);
void mVU_MTIR(MicroVUState& mVU, int pass);
void mVU_MR32(MicroVUState& mVU, int pass);
void mVU_MFP(MicroVUState& mVU, int pass);

void mVU_RINIT(MicroVUState& mVU, int pass);
void mVU_RXOR(MicroVUState& mVU, int pass);
void mVU_RGET(MicroVUState& mVU, int pass);
void mVU_RNEXT(MicroVUState& mVU, int pass);

void mVU_FSAND(MicroVUState& mVU, int pass);
void mVU_FSEQ(MicroVUState& mVU, int pass);
void mVU_FSOR(MicroVUState& mVU, int pass);
void mVU_FSSET(MicroVUState& mVU, int pass);
void mVU_FMAND(MicroVUState& mVU, int pass);
void mVU_FMEQ(MicroVUState& mVU, int pass);
void mVU_FMOR(MicroVUState& mVU, int pass);
void mVU_FCAND(MicroVUState& mVU, int pass);
void mVU_FCEQ(MicroVUState& mVU, int pass);
void mVU_FCOR(MicroVUState& mVU, int pass);
void mVU_FCGET(MicroVUState& mVU, int pass);
void mVU_FCSET(MicroVUState& mVU, int pass);

void mVU_DIV(MicroVUState& mVU, int pass);
void mVU_SQRT(MicroVUState& mVU, int pass);
void mVU_RSQRT(MicroVUState& mVU, int pass);
void mVU_WAITQ(MicroVUState& mVU, int pass);
void mVU_WAITP(MicroVUState& mVU, int pass);

void mVU_XTOP(MicroVUState& mVU, int pass);
void mVU_XITOP(MicroVUState& mVU, int pass);
