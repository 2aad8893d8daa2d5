/*
 * Emits the SSE sequences that VU instruction generators share: field loads, stores and merges,
 * range clamps, MIN/MAX and arithmetic. The arithmetic entry points have one signature, so that
 * mVUsseOpTable can pick them by row and operation; they end in EmitArithmetic, a MIN/MAX routine
 * or the exponent rule. Whether a clamp is emitted depends on the unit's options in CurrentConfig
 * and on the allocator's slot records. Both are read while emitting, so a later option change does
 * not alter code already emitted, and the allocator must describe a register before a clamp is
 * asked for.
 */
#include "core/x86/microVU/microVU_Sse.h"

#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/Jumps.h"
#include "common/emitter/Simd.h"
#include "common/emitter/SimdInstructions.h"
#include "core/Config/OlvixConfig.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/microVU/microVU.h"
#include "core/x86/microVU/microVU_RegAlloc.h"

using namespace x86Emitter;

// clang-format off
const MicroVUConstants mVUconstants = {
	{0x7f7fffff, 0x7f7fffff, 0x7f7fffff, 0x7f7fffff},
	{0xff7fffff, 0xff7fffff, 0xff7fffff, 0xff7fffff},
	{0x7f7fffff, 0x7fffffff, 0x7fffffff, 0x7fffffff},
	{0x7f7fffff, 0x7f7fffff, 0x7f7fffff, 0x7f7fffff},
	{0xff7fffff, 0xffffffff, 0xffffffff, 0xffffffff},
	{0xff7fffff, 0xff7fffff, 0xff7fffff, 0xff7fffff},
	{0xffffffff, 0x80000000, 0xffffffff, 0x80000000},
	{0x00000000, 0x40000000, 0x00000000, 0x40000000},
	{0x80000000, 0xffffffff, 0xffffffff, 0xffffffff},
};
// clang-format on

namespace
{
	constexpr std::int32_t FIELD_X = 8;
	constexpr std::int32_t FIELD_Y = 4;
	constexpr std::int32_t FIELD_Z = 2;
	constexpr std::int32_t FIELD_W = 1;
	constexpr std::int32_t ALL_FIELDS = 15;
	// The exponent difference from which the smaller ADD operand counts only by its sign.
	constexpr std::int32_t ADD_EXPONENT_LIMIT = 25;

	// Works on a copy, so one address can serve several partial stores: bytes = 8 with size = 4
	// names the z field.
	MemoryOperand Offset(const MemoryOperand& address, std::int32_t bytes, std::uint32_t size)
	{
		MemoryOperand mem = address;
		mem.displacement += bytes;
		mem.operandSize = size;
		return mem;
	}

	MemoryOperand Constant(const std::uint32_t (&vector)[4], std::uint32_t size)
	{
		return RecHomes::At(vector, size);
	}

	bool IsSingleField(std::int32_t mask)
	{
		return mask == FIELD_X || mask == FIELD_Y || mask == FIELD_Z || mask == FIELD_W;
	}

	struct ClampOptions
	{
		bool overflow;
		bool extraOverflow;
		bool signOverflow;
	};

	ClampOptions OptionsOf(const MicroVUState& mVU)
	{
		const OlvixConfig::DynarecOptions& r = CurrentConfig.Cpu.Recompiler;
		if (mVU.vuIndex)
			return {r.vu1Overflow, r.vu1ExtraOverflow, r.vu1SignOverflow};
		return {r.vu0Overflow, r.vu0ExtraOverflow, r.vu0SignOverflow};
	}

	// A temporary of the allocator for a routine that was given none.
	RegisterOperand TemporaryOr(MicroVUState& mVU, RegisterOperand given, bool& allocated)
	{
		allocated = given.IsEmpty();
		return allocated ? mVU.regAlloc->AllocVfReg() : given;
	}

	// Negative values get their magnitude bits inverted, so that signed integer order is the
	// VU's order of the patterns.
	void EmitOrderKey(RegisterOperand key, RegisterOperand value)
	{
		// The shifts give 0x7fffffff for a negative value and 0 otherwise, and the XOR applies
		// that to the value. -1.0 (0xbf800000) becomes 0xc07fffff and -2.0 (0xc0000000) becomes
		// 0xbfffffff, the smaller signed integer; -0 becomes -1, just below +0.
		EmitMovXmmXmm(MOVAPS, key, value);
		PSRA.D.EmitRegImm(key, key, 31);
		PSRL.D.EmitRegImm(key, key, 1);
		PXOR.EmitRegReg(key, value);
	}

	// Operands are clamped in place, so with ExtraOverflow `from` may change as well as `to`.
	// Without that option the bare operation is emitted.
	void EmitArithmetic(MicroVUState& mVU, const SimdOp& op, RegisterOperand to, RegisterOperand from, std::int32_t mask)
	{
		const ClampOptions options = OptionsOf(mVU);
		if (options.extraOverflow)
		{
			mVUemitClampSignPreserving(mVU, to, noReg, mask, true);
			mVUemitClampSignPreserving(mVU, from, noReg, mask, true);
		}
		op.EmitRegReg(to, from);
		if (options.extraOverflow && !options.signOverflow)
			mVUemitClampOverflow(mVU, to, noReg, mask, true);
	}
} // namespace

// Any mask but a single field loads the whole vector with MOVAPS, which faults unless the address
// is 16-byte aligned.
void mVUemitLoadFields(RegisterOperand reg, const MemoryOperand& address, std::int32_t fieldMask)
{
	switch (fieldMask)
	{
		case FIELD_X: EmitMovssLoad(reg, Offset(address, 0, 4)); break;
		case FIELD_Y: EmitMovssLoad(reg, Offset(address, 4, 4)); break;
		case FIELD_Z: EmitMovssLoad(reg, Offset(address, 8, 4)); break;
		case FIELD_W: EmitMovssLoad(reg, Offset(address, 12, 4)); break;
		default: EmitMovXmmLoad(MOVAPS, reg, Offset(address, 0, 16)); break;
	}
}

// MOVL and MOVH write the pairs xy and zw, MOVSS and EXTRACTPS one field. Masks 15 and 0 both
// reach the default, which writes all 16 bytes and needs an aligned address.
void mVUemitStoreMasked(RegisterOperand reg, const MemoryOperand& address, std::int32_t fieldMask, bool modXYZW)
{
	switch (fieldMask & ALL_FIELDS)
	{
		// MOVSS stores lane 0, so w is copied there first; afterwards all four lanes of the
		// register hold w.
		case 1:
			if (!modXYZW)
				PSHUFD.EmitRegRegImm(reg, reg, 0xFF);
			EmitMovssStore(Offset(address, 12, 4), reg);
			break;
		case 2:
			if (!modXYZW)
				PSHUFD.EmitRegRegImm(reg, reg, 0xAA);
			EmitMovssStore(Offset(address, 8, 4), reg);
			break;
		case 3: MOVH.EmitStoreNoSource(Offset(address, 8, 8), reg); break;
		case 4:
			if (!modXYZW)
				PSHUFD.EmitRegRegImm(reg, reg, 0x55);
			EmitMovssStore(Offset(address, 4, 4), reg);
			break;
		case 5:
			EmitExtractpsStore(Offset(address, 4, 4), reg, 1);
			EmitExtractpsStore(Offset(address, 12, 4), reg, 3);
			break;
		// 0xC9 turns (x, y, z, w) into (y, z, x, w), so that y and z are adjacent and one 8-byte
		// store at offset 4 writes both.
		case 6:
			PSHUFD.EmitRegRegImm(reg, reg, 0xC9);
			MOVL.EmitStoreNoSource(Offset(address, 4, 8), reg);
			break;
		case 7:
			MOVH.EmitStoreNoSource(Offset(address, 8, 8), reg);
			EmitExtractpsStore(Offset(address, 4, 4), reg, 1);
			break;
		case 8: EmitMovssStore(Offset(address, 0, 4), reg); break;
		case 9:
			EmitMovssStore(Offset(address, 0, 4), reg);
			EmitExtractpsStore(Offset(address, 12, 4), reg, 3);
			break;
		case 10:
			EmitMovssStore(Offset(address, 0, 4), reg);
			EmitExtractpsStore(Offset(address, 8, 4), reg, 2);
			break;
		case 11:
			EmitMovssStore(Offset(address, 0, 4), reg);
			MOVH.EmitStoreNoSource(Offset(address, 8, 8), reg);
			break;
		case 12: MOVL.EmitStoreNoSource(Offset(address, 0, 8), reg); break;
		case 13:
			MOVL.EmitStoreNoSource(Offset(address, 0, 8), reg);
			EmitExtractpsStore(Offset(address, 12, 4), reg, 3);
			break;
		case 14:
			MOVL.EmitStoreNoSource(Offset(address, 0, 8), reg);
			EmitExtractpsStore(Offset(address, 8, 4), reg, 2);
			break;
		default: EmitMovXmmStore(MOVAPS, Offset(address, 0, 16), reg); break;
	}
}

void mVUemitMergeMasked(RegisterOperand dest, RegisterOperand src, std::int32_t fieldMask, bool modXYZW)
{
	const std::int32_t mask = fieldMask & ALL_FIELDS;
	if (mask == 0 || dest.Is(src))
		return;
	if (mask == ALL_FIELDS)
	{
		EmitMovXmmXmm(MOVAPS, dest, src);
		return;
	}
	if (mask == FIELD_X)
	{
		EmitMovssRegReg(dest, dest, src);
		return;
	}
	if (modXYZW && (mask == FIELD_W || mask == FIELD_Z || mask == FIELD_Y))
	{
		// Lane 0 of src into the field's lane.
		const std::uint8_t lane = mask == FIELD_W ? 3 : mask == FIELD_Z ? 2 : 1;
		// Bits 4-5 of the immediate name the destination lane and bits 6-7 the source lane, here
		// 0: w gives 3 << 4 = 0x30. The low four bits would zero lanes, so they stay clear.
		EmitInsertps(dest, dest, src, static_cast<std::uint8_t>(lane << 4));
		return;
	}
	// BLENDPS numbers lanes from x up; the field mask from w up.
	const auto blend = static_cast<std::uint8_t>(((mask & FIELD_X) ? 1 : 0) | ((mask & FIELD_Y) ? 2 : 0) | ((mask & FIELD_Z) ? 4 : 0) |
												 ((mask & FIELD_W) ? 8 : 0));
	// Mask 10 (x and z) gives 1 + 4 = 5, which takes lanes 0 and 2 from src.
	BLENDPS.EmitRegRegImm(dest, src, blend);
}

bool mVUmayClamp(const MicroVUState& mVU, RegisterOperand reg)
{
	// xmm15 has no allocator slot, so it is answered before the slot array is indexed.
	if (reg.id == 15)
		return true;
	if (reg.id < 0 || reg.id >= MicroRegAllocator::XMM_SLOTS)
		return false;
	const MicroXmmSlot& slot = mVU.regAlloc->xmmSlots[reg.id];
	if (slot.vfReg == 33 && !CurrentConfig.Gamefixes.IbitHack)
		return false;
	return !slot.fromVf0;
}

void mVUemitClampOverflow(MicroVUState& mVU, RegisterOperand reg, RegisterOperand, std::int32_t fieldMask, bool extraClamp)
{
	const ClampOptions options = OptionsOf(mVU);
	// With ExtraOverflow the arithmetic clamps its own operands and passes extraClamp; a request
	// without it then emits nothing, whatever the Overflow option says.
	if (options.extraOverflow ? !extraClamp : !options.overflow)
		return;
	if (!mVUmayClamp(mVU, reg))
		return;
	// MINPS answers its second operand when either is a NaN: every NaN becomes +FLT_MAX.
	if (IsSingleField(fieldMask))
	{
		// MIN has to come first: MAX also answers its second operand for a NaN, so in the other
		// order NaNs would end as -FLT_MAX. The scalar forms leave lanes 1-3 alone.
		MINSS.EmitRegMem(reg, Constant(mVUconstants.maxFloat, 4));
		MAXSS.EmitRegMem(reg, Constant(mVUconstants.minFloat, 4));
	}
	else
	{
		MINPS.EmitRegMem(reg, Constant(mVUconstants.maxFloat, 16));
		MAXPS.EmitRegMem(reg, Constant(mVUconstants.minFloat, 16));
	}
}

void mVUemitClampSignPreserving(MicroVUState& mVU, RegisterOperand reg, RegisterOperand temp, std::int32_t fieldMask, bool extraClamp)
{
	const ClampOptions options = OptionsOf(mVU);
	if ((options.extraOverflow && !extraClamp) || !options.signOverflow)
	{
		mVUemitClampOverflow(mVU, reg, temp, fieldMask, extraClamp);
		return;
	}
	if (!mVUmayClamp(mVU, reg))
		return;
	// Signed min takes positive infinities and NaNs down to +FLT_MAX, unsigned min negative
	// ones to -FLT_MAX; the "One" vectors leave lanes 1-3 as they are.
	const bool single = IsSingleField(fieldMask);
	// As integers, 0x7fc00000 drops to 0x7f7fffff in the signed minimum, which leaves negative
	// patterns alone. The unsigned minimum then takes 0xffc00000 to 0xff7fffff, a bound that
	// positive patterns lie below. Both instructions work on four lanes, hence the 16-byte operand
	// even for a single field.
	PMINSD.EmitRegMem(reg, Constant(single ? mVUconstants.signClampMaxOne : mVUconstants.signClampMaxAll, 16));
	PMINUD.EmitRegMem(reg, Constant(single ? mVUconstants.signClampMinOne : mVUconstants.signClampMinAll, 16));
}

// `to` and `from` must be different registers: equal keys give a mask of 0, so the PAND would
// clear the value before it is read as `from`.
void mVUemitMinMaxPacked(MicroVUState& mVU, RegisterOperand to, RegisterOperand from, RegisterOperand t1, RegisterOperand t2, bool min)
{
	bool ownT1 = false;
	bool ownT2 = false;
	t1 = TemporaryOr(mVU, t1, ownT1);
	t2 = TemporaryOr(mVU, t2, ownT2);
	EmitOrderKey(t1, to);
	EmitOrderKey(t2, from);
	// Swapping the keys lets one greater-than serve both operations: MAX asks key(to) > key(from),
	// MIN asks key(from) > key(to). Equal keys mean equal bits, so taking `from` on a tie changes
	// nothing.
	const RegisterOperand c1 = min ? t2 : t1;
	const RegisterOperand c2 = min ? t1 : t2;
	// c1 = lanes where `to` wins.
	PCMPGTD.EmitRegReg(c1, c2);
	// Computes (to & c1) | (from & ~c1). PANDN overwrites the mask, so `to` has to be masked
	// before it.
	PAND.EmitRegReg(to, c1);
	PANDN.EmitRegReg(c1, from);
	POR.EmitRegReg(to, c1);
	if (ownT1)
		mVU.regAlloc->clearNeeded(t1);
	if (ownT2)
		mVU.regAlloc->clearNeeded(t2);
}

void mVUemitMinMaxScalar(MicroVUState& mVU, RegisterOperand to, RegisterOperand from, RegisterOperand t1, bool min)
{
	bool ownT1 = false;
	t1 = TemporaryOr(mVU, t1, ownT1);
	// Each 64-bit half becomes a double whose low word is the float's bits and whose high word
	// its sign plus a fixed exponent: double order is then the VU's order of the patterns.
	EmitShufps(to, to, from, 0x00);
	// After the shuffle the low half holds lane 0 of `to` twice and the high half lane 0 of `from`
	// twice. 1.0 becomes the double 0x400000003f800000, just above 2, and -1.0 becomes
	// 0xc0000000bf800000, just below -2. With the exponent fixed, no float pattern can turn into a
	// NaN double.
	PAND.EmitRegMem(to, Constant(mVUconstants.minMaxMask1, 16));
	POR.EmitRegMem(to, Constant(mVUconstants.minMaxMask2, 16));
	// Brings the double made from `from` into the low half of t1. The winner's low word is the
	// original float pattern, and it ends in lane 0 of `to`.
	PSHUFD.EmitRegRegImm(t1, to, 0xEE);
	if (min)
		MINPD.EmitRegReg(to, t1);
	else
		MAXPD.EmitRegReg(to, t1);
	if (ownT1)
		mVU.regAlloc->clearNeeded(t1);
}

// Takes eax and ecx without asking the allocator, so the caller must have nothing live in them.
void mVUemitAddExponentHack(RegisterOperand to, RegisterOperand from)
{
	EmitMovdFromXmm(eax, to);
	EmitMovdFromXmm(ecx, from);
	EmitShiftRegImm(SHR, eax, 23);
	EmitShiftRegImm(SHR, ecx, 23);
	EmitAluRegImm(AND, eax, 0xFF);
	EmitAluRegImm(AND, ecx, 0xFF);
	// ecx becomes the exponent of `from` minus that of `to`. With `to` = 2^30 (157) and `from` =
	// 1.0 (127) it is -30, so `from` is reduced to +0 and the sum is `to`. Differences from -24 to
	// 24 reach ADDSS with both operands whole.
	EmitAluRegReg(SUB, ecx, eax);
	EmitAluRegImm(CMP, ecx, -ADD_EXPONENT_LIMIT);
	std::uint8_t* const fromIsSmall = EmitJleRel8();
	EmitAluRegImm(CMP, ecx, ADD_EXPONENT_LIMIT);
	std::uint8_t* const close = EmitJlRel8();
	// Keeps the sign alone in lane 0 and all of lanes 1-3, so a signed zero is added.
	PAND.EmitRegMem(to, Constant(mVUconstants.addHackMask, 16));
	std::uint8_t* const done = EmitJmpRel8();
	SetJump8Target(fromIsSmall);
	PAND.EmitRegMem(from, Constant(mVUconstants.addHackMask, 16));
	SetJump8Target(close);
	SetJump8Target(done);
	ADDSS.EmitRegReg(to, from);
}

void mVUemitAddScalar(MicroVUState& mVU, RegisterOperand to, RegisterOperand from, RegisterOperand, RegisterOperand)
{
	EmitArithmetic(mVU, ADDSS, to, from, FIELD_X);
}

void mVUemitSubScalar(MicroVUState& mVU, RegisterOperand to, RegisterOperand from, RegisterOperand, RegisterOperand)
{
	EmitArithmetic(mVU, SUBSS, to, from, FIELD_X);
}

void mVUemitMulScalar(MicroVUState& mVU, RegisterOperand to, RegisterOperand from, RegisterOperand, RegisterOperand)
{
	EmitArithmetic(mVU, MULSS, to, from, FIELD_X);
}

void mVUemitDivScalar(MicroVUState& mVU, RegisterOperand to, RegisterOperand from, RegisterOperand, RegisterOperand)
{
	EmitArithmetic(mVU, DIVSS, to, from, FIELD_X);
}

void mVUemitMaxScalar(MicroVUState& mVU, RegisterOperand to, RegisterOperand from, RegisterOperand t1, RegisterOperand)
{
	mVUemitMinMaxScalar(mVU, to, from, t1, false);
}

void mVUemitMinScalar(MicroVUState& mVU, RegisterOperand to, RegisterOperand from, RegisterOperand t1, RegisterOperand)
{
	mVUemitMinMaxScalar(mVU, to, from, t1, true);
}

// With VuAddSubHack the exponent rule replaces the ADD entirely: neither operands nor result are
// clamped here, whatever the overflow options say.
void mVUemitAdd2Scalar(MicroVUState& mVU, RegisterOperand to, RegisterOperand from, RegisterOperand t1, RegisterOperand t2)
{
	if (CurrentConfig.Gamefixes.VuAddSubHack)
		mVUemitAddExponentHack(to, from);
	else
		mVUemitAddScalar(mVU, to, from, t1, t2);
}

void mVUemitAddPacked(MicroVUState& mVU, RegisterOperand to, RegisterOperand from, RegisterOperand, RegisterOperand)
{
	EmitArithmetic(mVU, ADDPS, to, from, ALL_FIELDS);
}

void mVUemitSubPacked(MicroVUState& mVU, RegisterOperand to, RegisterOperand from, RegisterOperand, RegisterOperand)
{
	EmitArithmetic(mVU, SUBPS, to, from, ALL_FIELDS);
}

void mVUemitMulPacked(MicroVUState& mVU, RegisterOperand to, RegisterOperand from, RegisterOperand, RegisterOperand)
{
	EmitArithmetic(mVU, MULPS, to, from, ALL_FIELDS);
}

void mVUemitMaxPacked(MicroVUState& mVU, RegisterOperand to, RegisterOperand from, RegisterOperand t1, RegisterOperand t2)
{
	mVUemitMinMaxPacked(mVU, to, from, t1, t2, false);
}

void mVUemitMinPacked(MicroVUState& mVU, RegisterOperand to, RegisterOperand from, RegisterOperand t1, RegisterOperand t2)
{
	mVUemitMinMaxPacked(mVU, to, from, t1, t2, true);
}

// Columns follow MicroSseOperation, so a new operation needs an entry at its enum position in both
// rows. The exponent rule exists in the scalar row; packed ADD2 is the plain ADD.
const MicroSseOp mVUsseOpTable[2][MICRO_SSE_OPERATION_COUNT] = {
	{mVUemitAddScalar, mVUemitSubScalar, mVUemitMulScalar, mVUemitMaxScalar, mVUemitMinScalar, mVUemitAdd2Scalar},
	{mVUemitAddPacked, mVUemitSubPacked, mVUemitMulPacked, mVUemitMaxPacked, mVUemitMinPacked, mVUemitAddPacked},
};
