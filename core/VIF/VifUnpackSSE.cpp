/*
 * Emits the machine code that expands one vector of packed VIF data into four 32-bit fields and
 * stores it. The derived walker sets the iteration, start position, sign and operands, then calls
 * emitUnpack, whose format emitter builds destRegister, and emitWriteVector to store the result.
 * The S and V2 formats load at iteration 0 and later vectors pick their lanes out of workRegister,
 * so iterations must come in order and that register must survive between them.
 */
#include "core/VIF/VifUnpackSSE.h"

#include "common/Logging.h"
#include "common/emitter/x86Emitter.h"
#include "core/x86/microVU/microVU_Sse.h"

using namespace x86Emitter;

namespace
{
	constexpr std::uint32_t VECTOR_BYTES = 16;
	// Field sets: x 8, y 4, z 2, w 1.
	constexpr std::int32_t FIELD_Y = 4;
	constexpr std::int32_t FIELD_Z = 2;
	constexpr std::int32_t FIELD_W = 1;
	// BLENDPS lane bits: w is lane 3.
	constexpr std::uint8_t BLEND_W = 8;
	// PSHUFD orders: lane i of every field, e0 e1 e0 e1 and e2 e3 e2 e3.
	constexpr std::uint8_t SPREAD_LANE_STEP = 0x55;
	constexpr std::uint8_t SPREAD_LOW_PAIR = 0x44;
	constexpr std::uint8_t SPREAD_HIGH_PAIR = 0xee;
	// The V4-5 colour: 5-bit channels that end up shifted left by 3, alpha at bit 7.
	constexpr std::uint8_t COLOUR_SHIFT = 3;
	// A channel is 5 bits wide and sits 3 bits up, so a right shift by 8 drops it and brings the
	// next one down to bit 0.
	constexpr std::uint8_t CHANNEL_STEP = 8;
	constexpr std::uint8_t ALPHA_SHIFT = 7;
	constexpr std::uint8_t LOW_BYTE_SHIFT = 24;

	// The operand is taken by value, so a narrower access size here leaves the member it was
	// copied from at 16 bytes.
	MemoryOperand Sized(MemoryOperand mem, std::uint32_t size)
	{
		mem.operandSize = size;
		return mem;
	}
} // namespace

// rcx and rdx carry the first two integer arguments in the Microsoft x64 convention, which are the
// routine's destination and data.
VifUnpackSSE_Base::VifUnpackSSE_Base()
	: destOperand(Sized(MakeIndirectFromParts(noReg, rcx, 0, 0), VECTOR_BYTES))
	, sourceOperand(Sized(MakeIndirectFromParts(noReg, rdx, 0, 0), VECTOR_BYTES))
{
}

void VifUnpackSSE_Base::emitUnpack(int format)
{
	switch (format)
	{
		case 0: emitUnpackS32(); break;
		case 1: emitUnpackS16(); break;
		case 2: emitUnpackS8(); break;
		case 4: emitUnpackV2_32(); break;
		case 5: emitUnpackV2_16(); break;
		case 6: emitUnpackV2_8(); break;
		case 8: emitUnpackV3_32(); break;
		case 9: emitUnpackV3_16(); break;
		case 10: emitUnpackV3_8(); break;
		case 12: emitUnpackV4_32(); break;
		case 13: emitUnpackV4_16(); break;
		case 14: emitUnpackV4_8(); break;
		case 15: emitUnpackV4_5(); break;
		default: Logging::InfoWarningPrintf("Vpu/Vif: Invalid Unpack %d", format); break;
	}
}

void VifUnpackSSE_Base::emitWriteVector()
{
	// A fully protected row gets no store at all. The plain store is MOVAPS, which faults unless
	// the destination is 16-byte aligned.
	if (rowFullyProtected())
		return;
	if (isPlainWrite())
		EmitMovXmmStore(MOVAPS, destOperand, destRegister);
	else
		emitMaskedWrite(destRegister);
}

void VifUnpackSSE_Base::emitShiftRightDwords(RegisterOperand reg, int count) const
{
	(unsignedElements ? PSRL : PSRA).D.EmitRegImm(reg, reg, static_cast<std::uint8_t>(count));
}

void VifUnpackSSE_Base::emitLoadExtend8(RegisterOperand reg) const
{
	(unsignedElements ? PMOVZX : PMOVSX).EmitBDLoad(reg, Sized(sourceOperand, 4));
}

void VifUnpackSSE_Base::emitLoadExtend16(RegisterOperand reg) const
{
	(unsignedElements ? PMOVZX : PMOVSX).EmitWDLoad(reg, Sized(sourceOperand, 8));
}

void VifUnpackSSE_Base::emitSpread(std::uint8_t order)
{
	// Only the pick is skipped for a row without data. The shared load is emitted regardless,
	// because a later vector may need its lanes.
	if (!rowTakesNoData())
		PSHUFD.EmitRegRegImm(destRegister, workRegister, order);
}

void VifUnpackSSE_Base::emitClearW()
{
	// Lane 3 is taken from zeroRegister, so the routine must have cleared that register
	// beforehand.
	BLENDPS.EmitRegRegImm(destRegister, zeroRegister, BLEND_W);
}

// One 16-byte load serves four S-32 vectors.
void VifUnpackSSE_Base::emitUnpackS32()
{
	if (unpackIteration == 0)
		EmitMovXmmLoad(MOVUPS, workRegister, sourceOperand);
	// The multiplication repeats the lane number in all four selectors: iteration 2 gives 0xaa and
	// iteration 3 gives 0xff, the largest value a byte holds, so the iteration must stay within 0
	// to 3.
	emitSpread(static_cast<std::uint8_t>(SPREAD_LANE_STEP * unpackIteration));
}

void VifUnpackSSE_Base::emitUnpackS16()
{
	if (unpackIteration == 0)
		emitLoadExtend16(workRegister);
	emitSpread(static_cast<std::uint8_t>(SPREAD_LANE_STEP * unpackIteration));
}

void VifUnpackSSE_Base::emitUnpackS8()
{
	if (unpackIteration == 0)
		emitLoadExtend8(workRegister);
	emitSpread(static_cast<std::uint8_t>(SPREAD_LANE_STEP * unpackIteration));
}

// One load serves two V2-32 vectors; data that starts at an odd word gets w = 0.
void VifUnpackSSE_Base::emitUnpackV2_32()
{
	if (unpackIteration == 0)
	{
		EmitMovXmmLoad(MOVUPS, workRegister, sourceOperand);
		emitSpread(SPREAD_LOW_PAIR);
	}
	else
	{
		emitSpread(SPREAD_HIGH_PAIR);
	}
	if (!rowTakesNoData() && alignedStart != 0)
		emitClearW();
}

void VifUnpackSSE_Base::emitUnpackV2_16()
{
	if (unpackIteration == 0)
	{
		emitLoadExtend16(workRegister);
		// x and z receive the same element, as do y and w; the load's upper two elements wait in
		// workRegister for the next vector.
		emitSpread(SPREAD_LOW_PAIR);
	}
	else
	{
		emitSpread(SPREAD_HIGH_PAIR);
	}
}

void VifUnpackSSE_Base::emitUnpackV2_8()
{
	if (unpackIteration == 0)
	{
		emitLoadExtend8(workRegister);
		emitSpread(SPREAD_LOW_PAIR);
	}
	else
	{
		emitSpread(SPREAD_HIGH_PAIR);
	}
}

// V3 loads four elements; w keeps the fourth only on the vectors the start position selects.
void VifUnpackSSE_Base::emitUnpackV3_32()
{
	if (!rowTakesNoData())
		EmitMovXmmLoad(MOVUPS, destRegister, sourceOperand);
	if (unpackIteration != alignedStart)
		emitClearW();
}

void VifUnpackSSE_Base::emitUnpackV3_16()
{
	if (!rowTakesNoData())
		emitLoadExtend16(destRegister);
	// With alignedStart 1, iterations 0 and 2 give (0 - 1) & 3 = 3 and lose w, while 4 and 6 give
	// 0 and keep it. With alignedStart 0 the first to lose it are 12 and 14.
	if ((unpackIteration & 1) == 0 && ((unpackIteration / 4 - alignedStart) & 3) == 3)
		emitClearW();
}

void VifUnpackSSE_Base::emitUnpackV3_8()
{
	if (!rowTakesNoData())
		emitLoadExtend8(destRegister);
	if (unpackIteration != alignedStart)
		emitClearW();
}

void VifUnpackSSE_Base::emitUnpackV4_32()
{
	if (!rowTakesNoData())
		EmitMovXmmLoad(MOVUPS, destRegister, sourceOperand);
}

void VifUnpackSSE_Base::emitUnpackV4_16()
{
	if (!rowTakesNoData())
		emitLoadExtend16(destRegister);
}

void VifUnpackSSE_Base::emitUnpackV4_8()
{
	if (!rowTakesNoData())
		emitLoadExtend8(destRegister);
}

// 16-bit colour: each 5-bit channel shifted up by 3 into its field's low byte, bit 15 as 0x80.
void VifUnpackSSE_Base::emitUnpackV4_5()
{
	if (rowTakesNoData())
		return;
	// The colour goes into all four lanes, then each merge replaces one field with the channel
	// currently at the bottom. For 0x801f, x becomes 0x1f << 3 = 0xf8, y and z become 0, and w
	// becomes 0x80.
	EmitMovssLoad(workRegister, Sized(sourceOperand, 4));
	PSHUFD.EmitRegRegImm(workRegister, workRegister, 0);
	PSLL.D.EmitRegImm(workRegister, workRegister, COLOUR_SHIFT);
	EmitMovXmmXmm(MOVAPS, destRegister, workRegister);
	PSRL.D.EmitRegImm(workRegister, workRegister, CHANNEL_STEP);
	PSLL.D.EmitRegImm(workRegister, workRegister, COLOUR_SHIFT);
	mVUemitMergeMasked(destRegister, workRegister, FIELD_Y, false);
	PSRL.D.EmitRegImm(workRegister, workRegister, CHANNEL_STEP);
	PSLL.D.EmitRegImm(workRegister, workRegister, COLOUR_SHIFT);
	mVUemitMergeMasked(destRegister, workRegister, FIELD_Z, false);
	PSRL.D.EmitRegImm(workRegister, workRegister, CHANNEL_STEP);
	PSLL.D.EmitRegImm(workRegister, workRegister, ALPHA_SHIFT);
	mVUemitMergeMasked(destRegister, workRegister, FIELD_W, false);
	// Until here the fields still carry higher channels, and the load's upper halfword, above bit
	// 7. Shifting left and back by 24 leaves the low byte alone.
	PSLL.D.EmitRegImm(destRegister, destRegister, LOW_BYTE_SHIFT);
	PSRL.D.EmitRegImm(destRegister, destRegister, LOW_BYTE_SHIFT);
}
