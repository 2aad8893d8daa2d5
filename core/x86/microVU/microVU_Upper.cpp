/*
 * Generates host SSE code for the VU's upper instructions: FMAC arithmetic, conversions, absolute
 * value, outer product and clip judgement. The generators take a pass number: the analysis pass
 * records reads, writes, stalls and flag updates in the current pair, the flag scan marks the
 * arithmetic that writes flags, and the emit pass takes registers from the allocator, emits the
 * arithmetic and then the flag update. Analysis has to run first, because emission reads the
 * update bits it left in the pair. A single destination field is computed in lane 0 with scalar
 * routines, other masks in their natural lanes with packed ones. Emitted flag code overwrites eax
 * and ecx.
 */
#include "core/x86/microVU/microVU_Upper.h"

#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/Jumps.h"
#include "common/emitter/Simd.h"
#include "common/emitter/SimdInstructions.h"
#include "core/Config/OlvixConfig.h"
#include "core/VU/VU.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/microVU/microVU_Compile.h"
#include "core/x86/microVU/microVU_RegAlloc.h"
#include "core/x86/microVU/microVU_Sse.h"

#include <algorithm>

using namespace x86Emitter;
using namespace mVUfield;

// Every value is repeated in four lanes because the packed instructions read a whole 16-byte
// memory operand. The entries are positional, so their order has to follow the struct's fields.
const MicroFmacConstants mVUfmacConstants = {
	{0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff},
	{0x80000000, 0x80000000, 0x80000000, 0x80000000},
	{0x7f7fffff, 0x7f7fffff, 0x7f7fffff, 0x7f7fffff},
	{0x7f800000, 0x7f800000, 0x7f800000, 0x7f800000},
	{0x3d800000, 0x3d800000, 0x3d800000, 0x3d800000},
	{0x39800000, 0x39800000, 0x39800000, 0x39800000},
	{0x38000000, 0x38000000, 0x38000000, 0x38000000},
	{0x41800000, 0x41800000, 0x41800000, 0x41800000},
	{0x45800000, 0x45800000, 0x45800000, 0x45800000},
	{0x47000000, 0x47000000, 0x47000000, 0x47000000},
	{0x4effffff, 0x4effffff, 0x4effffff, 0x4effffff},
};

namespace
{
	// The four status flag instances stay in host registers, while the MAC and clip instances are
	// in memory. Emitted code between two flag updates must leave these registers intact.
	constexpr RegisterOperand STATUS_FLAG_REGS[4] = {r12d, r13d, r14d, r15d};
	// The Q/P register: lanes 0-1 the Q instances, 2-3 the P instances.
	constexpr RegisterOperand VU_QP_REG = xmm15;
	// Clears bits 8 to 17 and keeps the low byte and everything from bit 18 up, so results
	// accumulated there survive a full update.
	constexpr std::uint32_t STATUS_CLEAR_FULL = 0xfffc00ff;
	// Bits 17 and 23. Bit 17 falls inside the range STATUS_CLEAR_FULL clears, so a full update
	// renews it; bit 23 lies outside and stays set.
	constexpr std::uint32_t STATUS_O_AND_OS = 0x820000;

	MemoryOperand Constant(const std::uint32_t* vector)
	{
		return RecHomes::At(vector, 16);
	}

	// PSHUFD immediates that swap lane 0 with a single field's lane; each undoes itself.
	std::uint8_t LaneSwap(std::uint32_t mask)
	{
		switch (mask)
		{
			// Mask 1 is w in lane 3, 2 is z, 4 is y. 0x27 selects lanes 3, 1, 2, 0, so x and w
			// trade places. Mask 8 is x, already in lane 0, and falls to the default, where 0
			// means that no shuffle is emitted.
			case 1: return 0x27;
			case 2: return 0xC6;
			case 4: return 0xE1;
			default: return 0;
		}
	}

	void SwapFieldToLaneZero(RegisterOperand reg, std::uint32_t mask)
	{
		if (const std::uint8_t imm = LaneSwap(mask))
			PSHUFD.EmitRegRegImm(reg, reg, imm);
	}

	// x -> bit 0 ... w -> bit 3.
	std::uint32_t ReverseMask(std::uint32_t mask)
	{
		// Instruction masks have x in bit 3, but MOVMSKPS and BLENDPS number lanes from bit 0. The
		// mask for x and y, 12, becomes 3.
		return ((mask & 8) >> 3) | ((mask & 4) >> 1) | ((mask & 2) << 1) | ((mask & 1) << 3);
	}

	struct ClampOptions
	{
		bool overflow;
		bool extraOverflow;
		bool signOverflow;
	};

	// The clamp settings are separate for the two units; a nonzero vuIndex selects those of VU1.
	ClampOptions OptionsOf(const MicroVUState& mVU)
	{
		const auto& rec = CurrentConfig.Cpu.Recompiler;
		if (mVU.vuIndex)
			return {rec.vu1Overflow, rec.vu1ExtraOverflow, rec.vu1SignOverflow};
		return {rec.vu0Overflow, rec.vu0ExtraOverflow, rec.vu0SignOverflow};
	}

	void ClampOperand(MicroVUState& mVU, RegisterOperand reg, std::uint32_t mask)
	{
		mVUemitClampSignPreserving(mVU, reg, noReg, static_cast<std::int32_t>(mask), false);
	}

	// Stall on the fields of a VF register that are read, and record the read.
	void AnalyseVfRead(MicroVUState& mVU, VUVecOperand& operand, std::uint32_t reg, std::uint32_t mask)
	{
		// VF0 is neither stalled on nor recorded, so the pair shows no dependency on it.
		if (reg == 0)
			return;
		VUPairInfo& pair = mVUcurrentPair(mVU);
		const std::uint8_t* cycles = mVU.compile.block.state.vfCycles;
		operand.reg = static_cast<std::uint8_t>(reg);
		std::uint8_t* fields[4] = {&operand.x, &operand.y, &operand.z, &operand.w};
		for (std::uint32_t f = 0; f < 4; f++)
		{
			if (!(mask & (8u >> f)))
				continue;
			// The pair waits for its slowest operand, so the stall is the maximum over the fields
			// read and not their sum. A later call for the second operand can only raise it.
			pair.stallCycles = static_cast<std::uint8_t>(std::max<std::uint32_t>(pair.stallCycles, mVUvfCounter(cycles, reg, f)));
			*fields[f] = 1;
		}
	}

	// The upper instruction writes a VF register with the FMAC latency.
	void AnalyseVfWrite(MicroVUState& mVU, std::uint32_t reg, std::uint32_t mask)
	{
		if (reg == 0)
			return;
		VUPairInfo& pair = mVUcurrentPair(mVU);
		VUTempPipeInfo& temp = mVU.compile.temp;
		constexpr std::uint32_t LATENCY = 4;
		temp.vfReg[0] = static_cast<std::uint8_t>(reg);
		pair.upper.vfWrite.reg = static_cast<std::uint8_t>(reg);
		std::uint8_t* fields[4] = {&pair.upper.vfWrite.x, &pair.upper.vfWrite.y, &pair.upper.vfWrite.z, &pair.upper.vfWrite.w};
		for (std::uint32_t f = 0; f < 4; f++)
		{
			if (!(mask & (8u >> f)))
				continue;
			// Two fields share a byte: x and z use the low nibble, y and w the high one. A write
			// of x and y leaves 0x44 in byte 0 if it was clear. The value is ORed in, so the
			// temporary has to be clear before the instruction is analysed.
			temp.vfCycles[0][f / 2] = static_cast<std::uint8_t>(temp.vfCycles[0][f / 2] | (LATENCY << (4 * (f & 1))));
			*fields[f] = LATENCY;
		}
	}

	// ITOF, FTOI and ABS: Fs read over the destination fields, Ft written; no flags.
	void AnalyseConversion(MicroVUState& mVU)
	{
		const std::uint32_t word = mVU.codeWord;
		VUPairInfo& pair = mVUcurrentPair(mVU);
		AnalyseVfRead(mVU, pair.upper.vfRead[0], Fs(word), Dest(word));
		AnalyseVfWrite(mVU, Ft(word), Dest(word));
	}

	void MarkFlagWriter(MicroVUState& mVU)
	{
		mVU.compile.block.state.exactMatch |= 8;
	}

	// The second factor of an FMAC operation as SetupFt hands it out. When scratch is set it is
	// the same register as ft, so flag code may destroy it only once the arithmetic has read ft.
	// ReleaseFt must follow on each path that called SetupFt.
	struct SecondOperand
	{
		RegisterOperand ft;
		// A register the generator may overwrite (noReg: none).
		RegisterOperand scratch;
		bool allocated;
	};

	SecondOperand SetupFt(MicroVUState& mVU, int operand, int clamp)
	{
		MicroRegAllocator& ra = *mVU.regAlloc;
		const std::uint32_t word = mVU.codeWord;
		const std::int32_t xyzw = static_cast<std::int32_t>(Dest(word));
		const ClampOptions options = OptionsOf(mVU);
		switch (operand)
		{
			case MICRO_FMAC_FT:
			{
				// Clamping rewrites its register, so a clamped operand needs a private copy;
				// otherwise the clamped value would replace the cached VF register.
				const bool willClamp = options.extraOverflow || ((clamp & MICRO_CLAMP_FT) && (options.overflow || options.signOverflow));
				const auto ft = static_cast<std::int32_t>(Ft(word));
				// Scalar routines read lane 0. Field x is there already and can use the whole
				// register, while y, z and w need a copy loaded for that one field.
				if (IsSingleField(static_cast<std::uint32_t>(xyzw)) && xyzw != 8)
				{
					const RegisterOperand reg = ra.AllocVfReg(ft, 0, xyzw, true);
					return {reg, reg, true};
				}
				if (willClamp)
				{
					const RegisterOperand reg = ra.AllocVfReg(ft, 0, 15, true);
					return {reg, reg, true};
				}
				// This is the shared, read-only register of Ft, so no scratch is offered:
				// overwriting it would corrupt the guest value.
				return {ra.AllocVfReg(ft, -1, 0, true), noReg, true};
			}
			case MICRO_FMAC_BROADCAST:
			{
				const RegisterOperand whole = ra.AllocVfReg(static_cast<std::int32_t>(Ft(word)), -1, 0, true);
				const RegisterOperand reg = ra.AllocVfReg();
				// Multiplying by 0x55 repeats the two-bit lane number in all four selectors. Bc =
				// 2 gives 0xAA, which fills each lane with z.
				PSHUFD.EmitRegRegImm(reg, whole, static_cast<std::uint8_t>(Bc(word) * 0x55));
				ra.clearNeeded(whole);
				return {reg, reg, true};
			}
			case MICRO_FMAC_I:
			{
				const RegisterOperand reg = ra.AllocVfReg(MICRO_REG_I, 0, xyzw, true);
				return {reg, reg, true};
			}
			default:
			{
				const VUPairInfo& pair = mVUcurrentPair(mVU);
				// Q instance 0 already sits in lane 0, so a scalar operation can read xmm15
				// directly. It is not the allocator's register, hence allocated is false and
				// ReleaseFt leaves it alone. Instance 1, or a packed operation, needs the value
				// spread into a fresh register first.
				if (!options.extraOverflow && IsSingleField(static_cast<std::uint32_t>(xyzw)) && pair.qReadInstance == 0)
					return {VU_QP_REG, noReg, false};
				const RegisterOperand reg = ra.AllocVfReg();
				PSHUFD.EmitRegRegImm(reg, VU_QP_REG, static_cast<std::uint8_t>(pair.qReadInstance * 0x55));
				return {reg, reg, true};
			}
		}
	}

	void ReleaseFt(MicroVUState& mVU, const SecondOperand& ft)
	{
		if (ft.allocated)
			mVU.regAlloc->clearNeeded(ft.ft);
	}

	// ACC takes the fields of a result by the destination mask.
	void MergeByMask(RegisterOperand acc, RegisterOperand value, std::uint32_t mask)
	{
		// The value may already be in the accumulator's register, in which case there is nothing
		// to merge.
		if (mask == 0 || acc.id == value.id)
			return;
		if (mask == 15)
			EmitMovXmmXmm(MOVAPS, acc, value);
		else
			BLENDPS.EmitRegRegImm(acc, value, static_cast<std::uint8_t>(ReverseMask(mask)));
	}

	// Row 0 of the table holds the scalar routines, row 1 the packed ones.
	MicroSseOp Routine(bool single, int operation)
	{
		return mVUsseOpTable[single ? 0 : 1][operation];
	}

	// Passes 0 and 3 of the multiply-add family; true when the code pass is to be emitted.
	bool FmacPass(MicroVUState& mVU, int pass, int operand, bool toAcc)
	{
		if (pass == MICRO_PASS_ANALYSE)
			mVUanalyzeFmac(mVU, operand, toAcc, false);
		else if (pass == MICRO_PASS_FLAG_SCAN)
			MarkFlagWriter(mVU);
		return pass == MICRO_PASS_EMIT;
	}

	void ClampOperands(MicroVUState& mVU, int clamp, RegisterOperand ft, RegisterOperand fs, std::uint32_t xyzw)
	{
		if (clamp & MICRO_CLAMP_FT)
			ClampOperand(mVU, ft, xyzw);
		if (clamp & MICRO_CLAMP_FS)
			ClampOperand(mVU, fs, xyzw);
	}

	// ITOF, FTOI and ABS: the analysis in pass 0; in pass 1 the register that becomes Ft, loaded
	// from Fs. noReg when nothing is to be emitted (other passes, Ft = VF0).
	RegisterOperand ConversionTarget(MicroVUState& mVU, int pass)
	{
		if (pass == MICRO_PASS_ANALYSE)
			AnalyseConversion(mVU);
		const std::uint32_t word = mVU.codeWord;
		if (pass != MICRO_PASS_EMIT || Ft(word) == 0)
			return noReg;
		const std::uint32_t xyzw = Dest(word);
		// The last argument is false only when Fs and Ft are the same register and all four fields
		// are written, since then no old value has to survive and the conversion can work in
		// place.
		return mVU.regAlloc->AllocVfReg(static_cast<std::int32_t>(Fs(word)), static_cast<std::int32_t>(Ft(word)),
			static_cast<std::int32_t>(xyzw), !(Fs(word) == Ft(word) && xyzw == 15));
	}
} // namespace

void mVUanalyzeFmac(MicroVUState& mVU, int operand, bool toAcc, bool noStatusFlag)
{
	const std::uint32_t word = mVU.codeWord;
	const std::uint32_t xyzw = Dest(word);
	VUPairInfo& pair = mVUcurrentPair(mVU);
	pair.sFlag.update = 1;
	AnalyseVfRead(mVU, pair.upper.vfRead[0], Fs(word), xyzw);
	// A broadcast reads one field of Ft whatever the destination mask is: Bc = 1 gives mask 4, y.
	// Using the destination mask here would stall on fields that are not used.
	if (operand == MICRO_FMAC_FT)
		AnalyseVfRead(mVU, pair.upper.vfRead[1], Ft(word), xyzw);
	else if (operand == MICRO_FMAC_BROADCAST)
		AnalyseVfRead(mVU, pair.upper.vfRead[1], Ft(word), 8u >> Bc(word));
	if (!toAcc)
		AnalyseVfWrite(mVU, Fd(word), xyzw);
	if (noStatusFlag)
		pair.sFlag.update = 0;
}

// Emits the status and MAC flag update for a result. A single-field result must be in lane 0, any
// other in natural lane order. Temporaries passed in are overwritten but not released; those given
// as noReg are allocated and released here.
void mVUemitFmacFlags(MicroVUState& mVU, RegisterOperand result, RegisterOperand temp1, RegisterOperand temp2)
{
	MicroRegAllocator& ra = *mVU.regAlloc;
	const VUPairInfo& pair = mVUcurrentPair(mVU);
	if (!pair.sFlag.update && !pair.mFlag.update)
		return;
	const std::uint32_t xyzw = Dest(mVU.codeWord);
	const bool single = IsSingleField(xyzw);
	const RegisterOperand s = STATUS_FLAG_REGS[pair.sFlag.writeInstance & 3];

	const bool ownT1 = temp1.IsEmpty();
	const RegisterOperand t1 = ownT1 ? ra.AllocVfReg() : temp1;
	bool ownT2 = false;
	RegisterOperand t2 = result;
	if (pair.mFlag.update && !single)
	{
		ownT2 = temp2.IsEmpty();
		t2 = ownT2 ? ra.AllocVfReg() : temp2;
		// Lane i holds the field whose mask bit is i.
		PSHUFD.EmitRegRegImm(t2, result, 0x1B);
	}
	// Selects the lanes that count. After the reversing shuffle the destination mask fits as it
	// is; without a MAC update the shuffle is saved and the mask is reversed instead.
	const std::uint32_t m = single ? 1 : (pair.mFlag.update ? xyzw : ReverseMask(xyzw));

	if (pair.sFlag.update)
	{
		// The new instance starts as a copy of the last written one, which carries the accumulated
		// bits forward.
		EmitMovRegReg(s, STATUS_FLAG_REGS[pair.sFlag.lastWriteInstance & 3]);
		if (pair.sFlag.fullUpdate)
			EmitAluRegImm(AND, s, static_cast<std::int32_t>(STATUS_CLEAR_FULL));
		// A macro instruction publishes its flags at once and clears the divider's I and D; in
		// micro mode they stay until the next division.
		if (mVU.macroMode)
			EmitAluRegImm(AND, s, static_cast<std::int32_t>(MICRO_STATUS_DIV_BITS_CLEAR));
	}

	// Signs go to bits 4 to 7 and zeros to bits 0 to 3. For a full-mask result of (-1, 0, 2, 3)
	// with a MAC update, x is in lane 3 and y in lane 2, so eax becomes 0x80 | 0x04 = 0x84. A
	// negative zero sets both its bits.
	EmitMovmskps(eax, t2);
	XORPS.EmitRegRegReg(t1, t1, t1);
	EmitCmpps(CmpPredicate::EQ, t1, t1, t2);
	EmitMovmskps(ecx, t1);
	EmitAluRegImm(AND, eax, static_cast<std::int32_t>(m));
	EmitShiftRegImm(SHL, eax, 4);
	EmitAluRegImm(AND, ecx, static_cast<std::int32_t>(m));
	EmitAluRegReg(OR, eax, ecx);

	if (pair.sFlag.update && CurrentConfig.Gamefixes.VUOverflowHack)
	{
		ANDPS.EmitRegRegMem(t1, t2, Constant(mVUfmacConstants.absMask));
		// "Not less than" is also true for unordered lanes, so a NaN counts as overflow just like
		// a magnitude at the maximum.
		EmitCmppsMem(CmpPredicate::NLT, t1, t1, Constant(mVUfmacConstants.maxFloat));
		EmitMovmskps(ecx, t1);
		EmitAluRegImm(AND, ecx, static_cast<std::int32_t>(m));
		// The jump tests the zero flag of the AND just above, so no flag-changing instruction may
		// come between them.
		std::uint8_t* const none = EmitJzRel32();
		EmitAluRegImm(OR, s, static_cast<std::int32_t>(STATUS_O_AND_OS));
		if (pair.mFlag.update)
		{
			EmitShiftRegImm(SHL, ecx, 12);
			EmitAluRegReg(OR, eax, ecx);
		}
		SetJump32Target(none);
	}

	if (pair.mFlag.update)
	{
		// A scalar result has its bits at the bottom of each group of four; the shift moves them
		// to the field's own position. A negative y gives 0x10, shifted by 2 to 0x40. Field w is
		// already in place.
		if (single && xyzw != 1)
			EmitShiftRegImm(SHL, eax, static_cast<std::uint8_t>(xyzw == 8 ? 3 : xyzw == 4 ? 2 : 1));
		EmitMovStore(mVUmacInstance(mVU, pair.mFlag.writeInstance), eax);
	}
	if (pair.sFlag.update)
	{
		// Drops the overflow bits 12 to 15, which belong to the MAC value only. The low byte of
		// the status gathers results by OR; a full update also puts the current ones in bits 8 to
		// 15, cleared beforehand. For 0x84 that adds 0x8484.
		EmitAluRegImm(AND, eax, 0xff);
		EmitAluRegReg(OR, s, eax);
		if (pair.sFlag.fullUpdate)
		{
			EmitShiftRegImm(SHL, eax, 8);
			EmitAluRegReg(OR, s, eax);
		}
	}
	if (ownT1)
		ra.clearNeeded(t1);
	if (ownT2)
		ra.clearNeeded(t2);
}

// Emits Fd or ACC = Fs op Ft for add, subtract, multiply, maximum and minimum. The result is
// formed in the copy of Fs. Maximum and minimum touch no flags in any pass.
void mVUemitFmacBinary(MicroVUState& mVU, int pass, int operand, int operation, bool toAcc, int clamp)
{
	const bool minMax = operation == MICRO_SSE_MAX || operation == MICRO_SSE_MIN;
	if (pass == MICRO_PASS_ANALYSE)
	{
		mVUanalyzeFmac(mVU, operand, toAcc, minMax);
		return;
	}
	if (pass == MICRO_PASS_FLAG_SCAN)
	{
		if (!minMax)
			MarkFlagWriter(mVU);
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;

	MicroRegAllocator& ra = *mVU.regAlloc;
	const std::uint32_t word = mVU.codeWord;
	const std::uint32_t xyzw = Dest(word);
	const bool single = IsSingleField(xyzw);

	// Subtracting would give NaN for an infinite or NaN input, so the result is zeroed directly.
	// Flags are still emitted, as the zero has to be reported.
	if (operand == MICRO_FMAC_FT && operation == MICRO_SSE_SUB && Fs(word) == Ft(word))
	{
		// x - x is +0 in every field, whatever x holds.
		const RegisterOperand d = ra.AllocVfReg(-1, toAcc ? MICRO_REG_ACC : static_cast<std::int32_t>(Fd(word)), static_cast<std::int32_t>(xyzw), true);
		PXOR.EmitRegRegReg(d, d, d);
		mVUemitFmacFlags(mVU, d, noReg, noReg);
		ra.clearNeeded(d);
		return;
	}

	const SecondOperand ft = SetupFt(mVU, operand, clamp);
	RegisterOperand fs;
	RegisterOperand acc = noReg;
	if (toAcc)
	{
		fs = ra.AllocVfReg(static_cast<std::int32_t>(Fs(word)), 0, static_cast<std::int32_t>(xyzw), true);
		// A full write does not need the old accumulator, so nothing is loaded (-1). A partial one
		// loads it, because the fields outside the mask must be kept.
		acc = ra.AllocVfReg(xyzw == 15 ? -1 : MICRO_REG_ACC, MICRO_REG_ACC, 15, false);
		if (single)
			SwapFieldToLaneZero(acc, xyzw);
	}
	else
	{
		fs = ra.AllocVfReg(static_cast<std::int32_t>(Fs(word)), static_cast<std::int32_t>(Fd(word)), static_cast<std::int32_t>(xyzw), true);
	}
	ClampOperands(mVU, clamp, ft.ft, fs, xyzw);

	Routine(single, operation)(mVU, fs, ft.ft, noReg, noReg);

	if (toAcc)
	{
		if (single)
		{
			// MOVSS replaces lane 0 only. The flags are taken while the result is still in lane 0,
			// and the second swap then returns the field to its place.
			EmitMovssRegReg(acc, acc, fs);
			mVUemitFmacFlags(mVU, acc, fs, ft.scratch);
			SwapFieldToLaneZero(acc, xyzw);
		}
		else
		{
			MergeByMask(acc, fs, xyzw);
			mVUemitFmacFlags(mVU, acc, fs, ft.scratch);
		}
		ra.clearNeeded(acc);
	}
	else if (!minMax)
	{
		mVUemitFmacFlags(mVU, fs, ft.scratch, noReg);
	}
	ra.clearNeeded(fs);
	ReleaseFt(mVU, ft);
}

// Emits Fd = ACC + Fs * Ft as a multiply followed by an add, not as a fused operation. The sum is
// built in the copy of Fs, and ACC is only an input.
void mVUemitFmacMulAdd(MicroVUState& mVU, int pass, int operand, int clamp)
{
	if (!FmacPass(mVU, pass, operand, false))
		return;

	MicroRegAllocator& ra = *mVU.regAlloc;
	const std::uint32_t word = mVU.codeWord;
	const std::uint32_t xyzw = Dest(word);
	const bool single = IsSingleField(xyzw);
	const SecondOperand ft = SetupFt(mVU, operand, clamp);
	const RegisterOperand acc = ra.AllocVfReg(MICRO_REG_ACC, -1, 0, true);
	const RegisterOperand fs = ra.AllocVfReg(static_cast<std::int32_t>(Fs(word)), static_cast<std::int32_t>(Fd(word)), static_cast<std::int32_t>(xyzw), true);
	// ACC is borrowed whole, so its field is brought to lane 0 to meet the scalar product and
	// swapped back after the add. Leaving out the second swap would leave ACC with two fields
	// exchanged.
	if (single)
		SwapFieldToLaneZero(acc, xyzw);
	ClampOperands(mVU, clamp, ft.ft, fs, xyzw);
	if (clamp & MICRO_CLAMP_ACC)
		ClampOperand(mVU, acc, xyzw);
	Routine(single, MICRO_SSE_MUL)(mVU, fs, ft.ft, noReg, noReg);
	Routine(single, MICRO_SSE_ADD)(mVU, fs, acc, noReg, noReg);
	if (single)
		SwapFieldToLaneZero(acc, xyzw);
	mVUemitFmacFlags(mVU, fs, ft.scratch, noReg);
	ra.clearNeeded(fs);
	ReleaseFt(mVU, ft);
	ra.clearNeeded(acc);
}

// Emits Fd = ACC - Fs * Ft. Subtraction leaves its result in the minuend, so here a copy of ACC
// becomes Fd and the register with the product is free as a flag temporary afterwards.
void mVUemitFmacMulSub(MicroVUState& mVU, int pass, int operand, int clamp)
{
	if (!FmacPass(mVU, pass, operand, false))
		return;

	MicroRegAllocator& ra = *mVU.regAlloc;
	const std::uint32_t word = mVU.codeWord;
	const std::uint32_t xyzw = Dest(word);
	const bool single = IsSingleField(xyzw);
	const SecondOperand ft = SetupFt(mVU, operand, clamp);
	const RegisterOperand fs = ra.AllocVfReg(static_cast<std::int32_t>(Fs(word)), 0, static_cast<std::int32_t>(xyzw), true);
	const RegisterOperand acc = ra.AllocVfReg(MICRO_REG_ACC, static_cast<std::int32_t>(Fd(word)), static_cast<std::int32_t>(xyzw), true);
	ClampOperands(mVU, clamp, ft.ft, fs, xyzw);
	Routine(single, MICRO_SSE_MUL)(mVU, fs, ft.ft, noReg, noReg);
	Routine(single, MICRO_SSE_SUB)(mVU, acc, fs, noReg, noReg);
	mVUemitFmacFlags(mVU, acc, fs, ft.scratch);
	ra.clearNeeded(acc);
	ReleaseFt(mVU, ft);
	ra.clearNeeded(fs);
}

// Emits ACC = ACC + Fs * Ft, or minus when subtract is set. ACC is both source and destination, so
// it is held whole for writing.
void mVUemitFmacMulAcc(MicroVUState& mVU, int pass, int operand, bool subtract, int clamp)
{
	if (!FmacPass(mVU, pass, operand, true))
		return;

	MicroRegAllocator& ra = *mVU.regAlloc;
	const std::uint32_t word = mVU.codeWord;
	const std::uint32_t xyzw = Dest(word);
	const bool single = IsSingleField(xyzw);
	const int accumulate = subtract ? MICRO_SSE_SUB : MICRO_SSE_ADD;
	const SecondOperand ft = SetupFt(mVU, operand, clamp);
	const RegisterOperand fs = ra.AllocVfReg(static_cast<std::int32_t>(Fs(word)), 0, static_cast<std::int32_t>(xyzw), true);
	const RegisterOperand acc = ra.AllocVfReg(MICRO_REG_ACC, MICRO_REG_ACC, 15, false);
	if (single)
		SwapFieldToLaneZero(acc, xyzw);
	ClampOperands(mVU, clamp, ft.ft, fs, xyzw);
	Routine(single, MICRO_SSE_MUL)(mVU, fs, ft.ft, noReg, noReg);
	// With two or three fields the packed routine would change the others too, so it works on a
	// copy and only the masked lanes are merged back. Single and full masks can accumulate in ACC
	// itself.
	if (!single && xyzw != 15)
	{
		const RegisterOperand t = ra.AllocVfReg();
		EmitMovXmmXmm(MOVAPS, t, acc);
		Routine(false, accumulate)(mVU, t, fs, ft.scratch, noReg);
		MergeByMask(acc, t, xyzw);
		mVUemitFmacFlags(mVU, acc, fs, ft.scratch);
		ra.clearNeeded(t);
	}
	else
	{
		Routine(single, accumulate)(mVU, acc, fs, noReg, noReg);
		mVUemitFmacFlags(mVU, acc, fs, ft.scratch);
		if (single)
			SwapFieldToLaneZero(acc, xyzw);
	}
	ra.clearNeeded(acc);
	ra.clearNeeded(fs);
	ReleaseFt(mVU, ft);
}

// A null scale leaves the converted integer as it is; otherwise the multiplication comes after the
// conversion and places the binary point.
void mVU_ITOF(MicroVUState& mVU, int pass, const std::uint32_t* scale)
{
	const RegisterOperand r = ConversionTarget(mVU, pass);
	if (r.IsEmpty())
		return;
	EmitCvtdq2ps(r, r);
	if (scale)
		MULPS.EmitRegRegMem(r, r, Constant(scale));
	mVU.regAlloc->clearNeeded(r);
}

void mVU_FTOI(MicroVUState& mVU, int pass, const std::uint32_t* scale)
{
	const RegisterOperand r = ConversionTarget(mVU, pass);
	if (r.IsEmpty())
		return;
	MicroRegAllocator& ra = *mVU.regAlloc;
	const RegisterOperand t = ra.AllocVfReg();
	// Scaling comes before the truncation so that fraction bits are kept: 1.75 scaled by 16 gives
	// 28, while truncating first would give 16.
	if (scale)
		MULPS.EmitRegRegMem(r, r, Constant(scale));
	// Lanes at or above 2^31 (and positive NaNs) convert to 0x80000000; the mask turns them into
	// 0x7fffffff.
	PCMPGTD.EmitRegRegMem(t, r, Constant(mVUfmacConstants.ftoiBound));
	// The comparison above needs the float bits, so it precedes this in-place conversion. Negative
	// floats are negative as integers and never pass it, so large negative lanes keep 0x80000000.
	EmitCvttps2dq(r, r);
	PXOR.EmitRegRegReg(r, r, t);
	ra.clearNeeded(r);
	ra.clearNeeded(t);
}

void mVU_ABS(MicroVUState& mVU, int pass)
{
	const RegisterOperand r = ConversionTarget(mVU, pass);
	if (r.IsEmpty())
		return;
	ANDPS.EmitRegRegMem(r, r, Constant(mVUfmacConstants.absMask));
	mVU.regAlloc->clearNeeded(r);
}

// First half of a cross product: ACC.x = Fs.y * Ft.z, ACC.y = Fs.z * Ft.x, ACC.z = Fs.x * Ft.y.
void mVU_OPMULA(MicroVUState& mVU, int pass)
{
	const std::uint32_t word = mVU.codeWord;
	const std::uint32_t xyzw = Dest(word);
	if (pass == MICRO_PASS_ANALYSE)
	{
		VUPairInfo& pair = mVUcurrentPair(mVU);
		pair.sFlag.update = 1;
		AnalyseVfRead(mVU, pair.upper.vfRead[0], Fs(word), xyzw);
		AnalyseVfRead(mVU, pair.upper.vfRead[1], Ft(word), xyzw);
		return;
	}
	if (pass == MICRO_PASS_FLAG_SCAN)
		return MarkFlagWriter(mVU);
	if (pass != MICRO_PASS_EMIT)
		return;
	MicroRegAllocator& ra = *mVU.regAlloc;
	const RegisterOperand t = ra.AllocVfReg(static_cast<std::int32_t>(Ft(word)), 0, static_cast<std::int32_t>(xyzw), true);
	const RegisterOperand s = ra.AllocVfReg(static_cast<std::int32_t>(Fs(word)), MICRO_REG_ACC, static_cast<std::int32_t>(xyzw), true);
	// 0xC9 orders the lanes y, z, x, w and 0xD2 orders them z, x, y, w, which lines up the factors
	// for one packed multiply.
	PSHUFD.EmitRegRegImm(s, s, 0xC9);
	PSHUFD.EmitRegRegImm(t, t, 0xD2);
	mVUemitMulPacked(mVU, s, t, noReg, noReg);
	ra.clearNeeded(t);
	mVUemitFmacFlags(mVU, s, noReg, noReg);
	ra.clearNeeded(s);
}

// Second half of a cross product: subtracts the same rotated product from ACC into Fd. After
// OPMULA on A and B, running it with the operands exchanged gives x = A.y * B.z - B.y * A.z.
void mVU_OPMSUB(MicroVUState& mVU, int pass)
{
	const std::uint32_t word = mVU.codeWord;
	const std::uint32_t xyzw = Dest(word);
	if (pass == MICRO_PASS_ANALYSE)
	{
		VUPairInfo& pair = mVUcurrentPair(mVU);
		pair.sFlag.update = 1;
		AnalyseVfRead(mVU, pair.upper.vfRead[0], Fs(word), xyzw);
		AnalyseVfRead(mVU, pair.upper.vfRead[1], Ft(word), xyzw);
		AnalyseVfWrite(mVU, Fd(word), xyzw);
		return;
	}
	if (pass == MICRO_PASS_FLAG_SCAN)
		return MarkFlagWriter(mVU);
	if (pass != MICRO_PASS_EMIT)
		return;
	MicroRegAllocator& ra = *mVU.regAlloc;
	// Both sources are taken as private full copies, since the shuffles and the multiply overwrite
	// them.
	const RegisterOperand t = ra.AllocVfReg(static_cast<std::int32_t>(Ft(word)), 0, 15, true);
	const RegisterOperand s = ra.AllocVfReg(static_cast<std::int32_t>(Fs(word)), 0, 15, true);
	const RegisterOperand a = ra.AllocVfReg(MICRO_REG_ACC, static_cast<std::int32_t>(Fd(word)), static_cast<std::int32_t>(xyzw), true);
	PSHUFD.EmitRegRegImm(s, s, 0xC9);
	PSHUFD.EmitRegRegImm(t, t, 0xD2);
	mVUemitMulPacked(mVU, s, t, noReg, noReg);
	mVUemitSubPacked(mVU, a, s, noReg, noReg);
	ra.clearNeeded(s);
	ra.clearNeeded(t);
	mVUemitFmacFlags(mVU, a, noReg, noReg);
	ra.clearNeeded(a);
}

// Compares x, y and z of Fs with plus and minus |Ft.w| and shifts the six judgements into the clip
// history. The status and MAC flags are not involved.
void mVU_CLIP(MicroVUState& mVU, int pass)
{
	const std::uint32_t word = mVU.codeWord;
	if (pass == MICRO_PASS_ANALYSE)
	{
		VUPairInfo& pair = mVUcurrentPair(mVU);
		pair.cFlag.update = 1;
		AnalyseVfRead(mVU, pair.upper.vfRead[0], Fs(word), Dest(word));
		AnalyseVfRead(mVU, pair.upper.vfRead[1], Ft(word), 1);
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	MicroRegAllocator& ra = *mVU.regAlloc;
	const VUPairInfo& pair = mVUcurrentPair(mVU);
	const RegisterOperand s = ra.AllocVfReg(static_cast<std::int32_t>(Fs(word)), 0, 15, true);
	const RegisterOperand w = ra.AllocVfReg(static_cast<std::int32_t>(Ft(word)), 0, 1, true);
	const RegisterOperand t1 = ra.AllocVfReg();
	const RegisterOperand t2 = ra.AllocVfReg();

	PSHUFD.EmitRegRegImm(w, w, 0);
	EmitMovLoad(eax, mVUclipInstance(mVU, pair.cFlag.lastWriteInstance));
	// Makes room for the new judgement; the later AND with 0xffffff drops the oldest, leaving four
	// groups of six bits.
	EmitShiftRegImm(SHL, eax, 6);
	// Zeros and denormals count as +0.
	PAND.EmitRegRegMem(t1, s, Constant(mVUfmacConstants.exponentMask));
	PXOR.EmitRegRegReg(t2, t2, t2);
	PCMPEQD.EmitRegRegReg(t1, t1, t2);
	PANDN.EmitRegRegReg(t1, t1, s);
	PAND.EmitRegRegMem(w, w, Constant(mVUfmacConstants.absMask));
	PXOR.EmitRegRegMem(s, t1, Constant(mVUfmacConstants.signMask));
	// Integer comparison works on these float bits because |w| is not negative and negative floats
	// are negative integers. The first compare tests x > |w|, the second -x > |w|. Flushed zeros
	// become 0 or 0x80000000 and pass neither.
	PCMPGTD.EmitRegRegReg(t1, t1, w);
	PCMPGTD.EmitRegRegReg(s, s, w);
	// Each dword: low word the + judgement, high word the - judgement.
	PBLENDW.EmitRegRegRegImm(s, s, t1, 0x55);
	// Packing turns each word into a byte, so the mask reads x+, x-, y+, y-, z+, z- from bit 0;
	// the AND with 0x3f removes w and the repeated half. For (3, -3, 1) against w = 2 the result
	// is 0x09, and a previous value of 1 makes the stored flag 0x49.
	PACKSSWB.EmitRegRegReg(s, s, s);
	EmitPmovmskb(ecx, s);
	EmitAluRegImm(AND, ecx, 0x3f);
	EmitAluRegImm(AND, eax, 0xffffff);
	EmitAluRegReg(OR, eax, ecx);
	EmitMovStore(mVUclipInstance(mVU, pair.cFlag.writeInstance), eax);

	ra.clearNeeded(s);
	ra.clearNeeded(w);
	ra.clearNeeded(t1);
	ra.clearNeeded(t2);
}

x86Emitter::MemoryOperand mVUmacInstance(const MicroVUState& mVU, std::uint32_t instance)
{
	// Instances 0 to 3 are the copies in the micro state; a higher number addresses the VU's own
	// MAC register.
	if (instance > 3)
		return RecHomes::At(&mVUrecord(mVU).VI[VI_MAC], 4);
	return RecHomes::At(&mVU.macFlagInstances[instance], 4);
}

x86Emitter::MemoryOperand mVUclipInstance(const MicroVUState& mVU, std::uint32_t instance)
{
	// The same rule as for the MAC flag: above 3 the VU's clip register is addressed directly.
	if (instance > 3)
		return RecHomes::At(&mVUrecord(mVU).VI[VI_CLIP], 4);
	return RecHomes::At(&mVU.clipFlagInstances[instance], 4);
}
