// VU1's elementary-function unit: each instruction computes one value into the P instance its
// pair writes (lanes 2 and 3 of xmm15), with scalar SSE and unrolled series for the
// transcendental functions. The analysis records the unit's latency so that readers of P wait.
// VU0 has no EFU: there every one compiles to nothing.

#include "core/x86/microVU/microVU_Efu.h"

#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/Simd.h"
#include "common/emitter/SimdInstructions.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/microVU/microVU_Compile.h"
#include "core/x86/microVU/microVU_Lower.h"
#include "core/x86/microVU/microVU_RegAlloc.h"
#include "core/x86/microVU/microVU_Sse.h"

#include <algorithm>

using namespace x86Emitter;
using namespace mVUfield;
using namespace mVUlowerField;

namespace
{
	// Turns each elementary-function instruction into a short scalar body run by one shared
	// driver. In the analysis pass the driver only records the operand reads, the stall and the
	// latency; in the emit pass it allocates the operand and up to two temporaries, runs the body
	// and releases them. Each body brackets its arithmetic with two lane swaps on xmm15, so the
	// result is built in lane 0 while the value that lived there waits in the P lane. Between the
	// swaps only lane 0 of xmm15 may change, or the other Q and P values are lost.
	constexpr RegisterOperand VU_QP_REG = xmm15;
	// DPPS: x, y and z multiplied, the sum into lane 0.
	constexpr std::uint8_t DOT_XYZ_TO_X = 0x71;

	// Every constant is repeated over four lanes and aligned to 16 bytes, so the same entry serves
	// scalar instructions, which read lane 0, and packed ones such as ANDPS, whose legacy form
	// faults on a misaligned operand.
	struct alignas(16) EfuConstants
	{
		std::uint32_t one[4];
		std::uint32_t absMask[4];
		std::uint32_t quarterPi[4];
		std::uint32_t atan[8][4];
		std::uint32_t sin[4][4];
		std::uint32_t exp[6][4];
	};

#define KVEX_MVU_SPLAT(v) {v, v, v, v}
	// The initialisers follow the field order of the struct; series entries are indexed from 0,
	// lowest power first.
	constexpr EfuConstants EFU = {
		KVEX_MVU_SPLAT(0x3f800000u),
		KVEX_MVU_SPLAT(0x7fffffffu),
		KVEX_MVU_SPLAT(0x3f490fdbu),
		{KVEX_MVU_SPLAT(0x3f7ffff5u), KVEX_MVU_SPLAT(0xbeaaa61cu), KVEX_MVU_SPLAT(0x3e4c40a6u), KVEX_MVU_SPLAT(0xbe0e6c63u),
			KVEX_MVU_SPLAT(0x3dc577dfu), KVEX_MVU_SPLAT(0xbd6501c4u), KVEX_MVU_SPLAT(0x3cb31652u), KVEX_MVU_SPLAT(0xbb84d7e7u)},
		{KVEX_MVU_SPLAT(0xbe2aaaa4u), KVEX_MVU_SPLAT(0x3c08873eu), KVEX_MVU_SPLAT(0xb94fb21fu), KVEX_MVU_SPLAT(0x362e9c14u)},
		{KVEX_MVU_SPLAT(0x3e7fffa8u), KVEX_MVU_SPLAT(0x3d0007f4u), KVEX_MVU_SPLAT(0x3b29d3ffu), KVEX_MVU_SPLAT(0x3933e553u),
			KVEX_MVU_SPLAT(0x36b63510u), KVEX_MVU_SPLAT(0x353961acu)},
	};
#undef KVEX_MVU_SPLAT

	// The emitted code refers to the table by address, which works because the table has static
	// storage and outlives every compiled block.
	MemoryOperand Constant(const std::uint32_t* vector)
	{
		return RecHomes::At(vector, 16);
	}

	// Chooses the lanes an instruction asks the allocator for and the fields its analysis checks.
	// Whole differs from Mask only in the allocation: the analysis takes the destination-mask
	// fields for both.
	enum class Operand
	{
		// The destination-mask fields of Fs.
		Mask,
		// The one field fsf, in lane 0.
		Field,
		// The whole register.
		Whole,
	};

	// Analysis shared by every EFU instruction; false on VU0 (a lower no-op).
	bool Analyse(MicroVUState& mVU, Operand operand, std::uint32_t latency)
	{
		VUPairInfo& pair = mVUcurrentPair(mVU);
		if (mVU.vuIndex == 0)
		{
			pair.lower.lowerNop = true;
			return false;
		}
		const std::uint32_t word = mVU.codeWord;
		const std::uint32_t fs = Fs(word);
		// Field turns the field number into a mask bit: fsf 2 gives 8 >> 2 = 2, which is z.
		const std::uint32_t mask = operand == Operand::Field ? (8u >> Fsf(word)) : Dest(word);
		const VUPipelineState& state = mVU.compile.block.state;
		// VF00 is constant, so a read of it has no earlier write to wait for and is not recorded.
		if (fs != 0)
		{
			VUVecOperand& read = pair.lower.vfRead[0];
			read.reg = static_cast<std::uint8_t>(fs);
			std::uint8_t* fields[4] = {&read.x, &read.y, &read.z, &read.w};
			for (std::uint32_t f = 0; f < 4; f++)
			{
				if (!(mask & (8u >> f)))
					continue;
				// The pair waits for its slowest field: counters of 1 for x and 3 for y raise the
				// stall to 3, and a longer stall already recorded stays.
				pair.stallCycles = static_cast<std::uint8_t>(std::max<std::uint32_t>(pair.stallCycles, mVUvfCounter(state.vfCycles, fs, f)));
				*fields[f] = 1;
			}
		}
		// A P result still in progress holds this one back: 5 cycles left ask for a stall of 4.
		// The test for zero matters, as 0 - 1 would be cast to a stall of 255.
		if (state.pCycles)
			pair.stallCycles = std::max<std::uint8_t>(pair.stallCycles, static_cast<std::uint8_t>(state.pCycles - 1));
		// Goes into the temporary state, not into the block state whose counter was read just
		// above.
		mVU.compile.temp.pCycles = static_cast<std::uint8_t>(latency);
		return true;
	}

	// Exchanges lane 0 of xmm15 with the P lane the pair writes (its own inverse).
	void SwapPLane(MicroVUState& mVU)
	{
		// 0x27 exchanges lanes 0 and 3, 0xC6 lanes 0 and 2; lane 1 stays in place in both.
		PSHUFD.EmitRegRegImm(VU_QP_REG, VU_QP_REG, mVUcurrentPair(mVU).pWriteInstance ? 0x27 : 0xC6);
	}

	// The bodies overwrite the register they get here, so it must not be taken for the current
	// value of Fs afterwards.
	RegisterOperand AllocOperand(MicroVUState& mVU, Operand operand)
	{
		const std::uint32_t word = mVU.codeWord;
		std::int32_t mask = 15;
		if (operand == Operand::Mask)
			mask = static_cast<std::int32_t>(Dest(word));
		else if (operand == Operand::Field)
			mask = static_cast<std::int32_t>(8u >> Fsf(word));
		return mVU.regAlloc->AllocVfReg(static_cast<std::int32_t>(Fs(word)), 0, mask, true);
	}

	void Add(MicroVUState& mVU, RegisterOperand to, RegisterOperand from)
	{
		mVUemitAddScalar(mVU, to, from, noReg, noReg);
	}

	void Mul(MicroVUState& mVU, RegisterOperand to, RegisterOperand from)
	{
		mVUemitMulScalar(mVU, to, from, noReg, noReg);
	}

	// xmm15 lane 0 = 1 / xmm15 lane 0, through f.
	void Reciprocal(MicroVUState& mVU, RegisterOperand f)
	{
		// Overwrites f, so a caller must be done with its operand. The quotient is formed in f
		// because xmm15 is the divisor, then only lane 0 is copied back.
		EmitMovssLoad(f, Constant(EFU.one));
		mVUemitDivScalar(mVU, f, VU_QP_REG, noReg, noReg);
		EmitMovssRegReg(VU_QP_REG, VU_QP_REG, f);
	}

	// P = pi/4 + sum of A[k] t^(2k-1), with t in lane 0 of t and scratch as a temporary.
	void ArctanSeries(MicroVUState& mVU, RegisterOperand t, RegisterOperand scratch, RegisterOperand power)
	{
		// atan[0] belongs to t itself; the sum grows in lane 0 of xmm15, and t is never written.
		EmitMovssRegReg(VU_QP_REG, VU_QP_REG, t);
		MULSS.EmitRegMem(VU_QP_REG, Constant(EFU.atan[0]));
		EmitMovXmmXmm(MOVAPS, power, t);
		for (int k = 1; k < 8; k++)
		{
			// Two multiplications step to the next odd power: t^3 for k = 1, up to t^15 for k = 7.
			// The coefficient is applied to a copy so that power stays clean for the next round.
			Mul(mVU, power, t);
			Mul(mVU, power, t);
			EmitMovXmmXmm(MOVAPS, scratch, power);
			MULSS.EmitRegMem(scratch, Constant(EFU.atan[k]));
			Add(mVU, VU_QP_REG, scratch);
		}
		ADDSS.EmitRegMem(VU_QP_REG, Constant(EFU.quarterPi));
	}

	// The body receives the operand and the temporaries, with noReg for those it did not ask for.
	// The registers stay reserved until it returns, so it can't be handed the same one twice.
	template <typename Body>
	void Emit(MicroVUState& mVU, int pass, Operand operand, std::uint32_t latency, int temporaries, Body body)
	{
		if (pass == MICRO_PASS_ANALYSE)
		{
			Analyse(mVU, operand, latency);
			return;
		}
		// The flag scan, like any pass but analysis, stops here unless it emits, and VU0 stops
		// before a register is allocated.
		if (pass != MICRO_PASS_EMIT || mVU.vuIndex == 0)
			return;
		MicroRegAllocator& ra = *mVU.regAlloc;
		const RegisterOperand f = AllocOperand(mVU, operand);
		const RegisterOperand t1 = temporaries > 0 ? ra.AllocVfReg() : noReg;
		const RegisterOperand t2 = temporaries > 1 ? ra.AllocVfReg() : noReg;
		body(f, t1, t2);
		ra.clearNeeded(f);
		if (!t1.IsEmpty())
			ra.clearNeeded(t1);
		if (!t2.IsEmpty())
			ra.clearNeeded(t2);
	}
} // namespace

void mVU_ESADD(MicroVUState& mVU, int pass)
{
	Emit(mVU, pass, Operand::Mask, 11, 0, [&](RegisterOperand f, RegisterOperand, RegisterOperand) {
		SwapPLane(mVU);
		// The register is multiplied by itself, giving x*x + y*y + z*z in lane 0; (1, 2, 3) gives
		// 14. w takes no part.
		DPPS.EmitRegRegRegImm(f, f, f, DOT_XYZ_TO_X);
		EmitMovssRegReg(VU_QP_REG, VU_QP_REG, f);
		SwapPLane(mVU);
	});
}

void mVU_ERSADD(MicroVUState& mVU, int pass)
{
	Emit(mVU, pass, Operand::Mask, 18, 0, [&](RegisterOperand f, RegisterOperand, RegisterOperand) {
		SwapPLane(mVU);
		DPPS.EmitRegRegRegImm(f, f, f, DOT_XYZ_TO_X);
		EmitMovssRegReg(VU_QP_REG, VU_QP_REG, f);
		Reciprocal(mVU, f);
		SwapPLane(mVU);
	});
}

void mVU_ELENG(MicroVUState& mVU, int pass)
{
	Emit(mVU, pass, Operand::Mask, 18, 0, [&](RegisterOperand f, RegisterOperand, RegisterOperand) {
		SwapPLane(mVU);
		DPPS.EmitRegRegRegImm(f, f, f, DOT_XYZ_TO_X);
		EmitMovssRegReg(VU_QP_REG, VU_QP_REG, f);
		// A sum of squares has no negative value to guard against, so the root is taken directly:
		// (3, 4, 0) gives 25, then 5.
		SQRTSS.EmitRegRegReg(VU_QP_REG, VU_QP_REG, VU_QP_REG);
		SwapPLane(mVU);
	});
}

void mVU_ERLENG(MicroVUState& mVU, int pass)
{
	Emit(mVU, pass, Operand::Mask, 24, 0, [&](RegisterOperand f, RegisterOperand, RegisterOperand) {
		SwapPLane(mVU);
		DPPS.EmitRegRegRegImm(f, f, f, DOT_XYZ_TO_X);
		EmitMovssRegReg(VU_QP_REG, VU_QP_REG, f);
		SQRTSS.EmitRegRegReg(VU_QP_REG, VU_QP_REG, VU_QP_REG);
		// The length is already in lane 0 of xmm15 and f is free again, as the reciprocal helper
		// requires.
		Reciprocal(mVU, f);
		SwapPLane(mVU);
	});
}

void mVU_ESUM(MicroVUState& mVU, int pass)
{
	Emit(mVU, pass, Operand::Mask, 12, 1, [&](RegisterOperand f, RegisterOperand t1, RegisterOperand) {
		SwapPLane(mVU);
		// 0x1B reverses the lanes, so the packed add leaves x+w in lane 0 and y+z in lane 1.
		PSHUFD.EmitRegRegImm(t1, f, 0x1B);
		mVUemitAddPacked(mVU, f, t1, noReg, noReg);
		// Brings y+z down to lane 0 for the last add: (1, 2, 3, 4) becomes 5 + 5 = 10.
		PSHUFD.EmitRegRegImm(t1, f, 0x01);
		Add(mVU, f, t1);
		EmitMovssRegReg(VU_QP_REG, VU_QP_REG, f);
		SwapPLane(mVU);
	});
}

void mVU_ESQRT(MicroVUState& mVU, int pass)
{
	Emit(mVU, pass, Operand::Field, 12, 0, [&](RegisterOperand f, RegisterOperand, RegisterOperand) {
		SwapPLane(mVU);
		// Clearing the sign gives the root of the magnitude where SQRTSS would give a NaN: -4
		// gives 2.
		ANDPS.EmitRegRegMem(f, f, Constant(EFU.absMask));
		SQRTSS.EmitRegRegReg(VU_QP_REG, VU_QP_REG, f);
		SwapPLane(mVU);
	});
}

void mVU_ERSQRT(MicroVUState& mVU, int pass)
{
	Emit(mVU, pass, Operand::Field, 18, 0, [&](RegisterOperand f, RegisterOperand, RegisterOperand) {
		SwapPLane(mVU);
		ANDPS.EmitRegRegMem(f, f, Constant(EFU.absMask));
		SQRTSS.EmitRegRegReg(VU_QP_REG, VU_QP_REG, f);
		Reciprocal(mVU, f);
		SwapPLane(mVU);
	});
}

void mVU_ERCPR(MicroVUState& mVU, int pass)
{
	Emit(mVU, pass, Operand::Field, 12, 0, [&](RegisterOperand f, RegisterOperand, RegisterOperand) {
		SwapPLane(mVU);
		EmitMovssRegReg(VU_QP_REG, VU_QP_REG, f);
		Reciprocal(mVU, f);
		SwapPLane(mVU);
	});
}

namespace
{
	// EATANxy and EATANxz: t = (y - x) / (y + x) (z for xz), then the series.
	void EatanOfTwo(MicroVUState& mVU, int pass, std::uint8_t pick)
	{
		Emit(mVU, pass, Operand::Whole, 54, 2, [&](RegisterOperand f, RegisterOperand t1, RegisterOperand t2) {
			PSHUFD.EmitRegRegImm(t1, f, pick);
			SwapPLane(mVU);
			// y (or z) is kept in xmm15 because the subtraction turns t1 into y - x before the sum
			// y + x is formed.
			EmitMovssRegReg(VU_QP_REG, VU_QP_REG, t1);
			mVUemitSubScalar(mVU, t1, f, noReg, noReg);
			Add(mVU, f, VU_QP_REG);
			// Equal inputs give t = 0, so the series leaves just pi/4, the arctangent of 1.
			mVUemitDivScalar(mVU, t1, f, noReg, noReg);
			ArctanSeries(mVU, t1, f, t2);
			SwapPLane(mVU);
		});
	}
} // namespace

void mVU_EATANxy(MicroVUState& mVU, int pass)
{
	// The shuffle immediate selects the source of lane 0: 1 is y, and 2 in the xz variant is z.
	EatanOfTwo(mVU, pass, 0x01);
}

void mVU_EATANxz(MicroVUState& mVU, int pass)
{
	EatanOfTwo(mVU, pass, 0x02);
}

void mVU_EATAN(MicroVUState& mVU, int pass)
{
	Emit(mVU, pass, Operand::Field, 54, 2, [&](RegisterOperand f, RegisterOperand t1, RegisterOperand t2) {
		SwapPLane(mVU);
		EmitMovssRegReg(VU_QP_REG, VU_QP_REG, f);
		// Uses atan(x) = pi/4 + atan((x - 1) / (x + 1)), which turns x = 1 into t = 0. The operand
		// is copied to xmm15 first, since both x - 1 and x + 1 are needed.
		SUBSS.EmitRegMem(f, Constant(EFU.one));
		ADDSS.EmitRegMem(VU_QP_REG, Constant(EFU.one));
		mVUemitDivScalar(mVU, f, VU_QP_REG, noReg, noReg);
		ArctanSeries(mVU, f, t1, t2);
		SwapPLane(mVU);
	});
}

void mVU_ESIN(MicroVUState& mVU, int pass)
{
	Emit(mVU, pass, Operand::Field, 29, 2, [&](RegisterOperand f, RegisterOperand t1, RegisterOperand t2) {
		SwapPLane(mVU);
		EmitMovssRegReg(VU_QP_REG, VU_QP_REG, f);
		// After these steps t1 holds x^2 for the whole series, f and t2 hold x^3, and xmm15 starts
		// the sum with x, whose coefficient is 1.
		Mul(mVU, f, f);
		EmitMovXmmXmm(MOVAPS, t1, f);
		Mul(mVU, f, VU_QP_REG);
		EmitMovXmmXmm(MOVAPS, t2, f);
		for (int k = 0; k < 3; k++)
		{
			// For k = 0 f already equals t2. Later rounds rebuild f from t2, which the last line
			// of the loop raises by x^2: x^5 for k = 1, x^7 for k = 2.
			MULSS.EmitRegRegMem(f, k == 0 ? f : t2, Constant(EFU.sin[k]));
			Add(mVU, VU_QP_REG, f);
			Mul(mVU, t2, t1);
		}
		// t2 holds x^9 here and isn't needed again, so the last term is formed in place.
		MULSS.EmitRegMem(t2, Constant(EFU.sin[3]));
		Add(mVU, VU_QP_REG, t2);
		SwapPLane(mVU);
	});
}

void mVU_EEXP(MicroVUState& mVU, int pass)
{
	Emit(mVU, pass, Operand::Field, 44, 2, [&](RegisterOperand f, RegisterOperand t1, RegisterOperand t2) {
		SwapPLane(mVU);
		EmitMovssRegReg(VU_QP_REG, VU_QP_REG, f);
		// The polynomial starts as 1 + exp[0]*x; exp[k] goes with x^(k+1).
		MULSS.EmitRegMem(VU_QP_REG, Constant(EFU.exp[0]));
		ADDSS.EmitRegMem(VU_QP_REG, Constant(EFU.one));
		EmitMovXmmXmm(MOVAPS, t1, f);
		Mul(mVU, t1, f);
		EmitMovXmmXmm(MOVAPS, t2, t1);
		// t2 carries the bare power and t1 the copy that is scaled, from x^2 for k = 1 to x^4 for
		// k = 3; both leave the loop as x^5.
		for (int k = 1; k < 4; k++)
		{
			MULSS.EmitRegMem(t1, Constant(EFU.exp[k]));
			Add(mVU, VU_QP_REG, t1);
			Mul(mVU, t2, f);
			EmitMovXmmXmm(MOVAPS, t1, t2);
		}
		MULSS.EmitRegMem(t1, Constant(EFU.exp[4]));
		Add(mVU, VU_QP_REG, t1);
		Mul(mVU, t2, f);
		MULSS.EmitRegMem(t2, Constant(EFU.exp[5]));
		Add(mVU, VU_QP_REG, t2);
		// Squaring twice raises the polynomial to its fourth power, and the division below makes P
		// its reciprocal. For x = 0 the polynomial is 1 and so is P.
		Mul(mVU, VU_QP_REG, VU_QP_REG);
		Mul(mVU, VU_QP_REG, VU_QP_REG);
		EmitMovssLoad(t2, Constant(EFU.one));
		mVUemitDivScalar(mVU, t2, VU_QP_REG, noReg, noReg);
		EmitMovssRegReg(VU_QP_REG, VU_QP_REG, t2);
		SwapPLane(mVU);
	});
}
