/*
 * Decodes the macroblock-level codes of an MPEG stream into result words. The usual path peeks 32
 * bits, looks them up in a table from IpuVlc, advances by the code's length and packs the value
 * with that length from bit 16 up. Fields that follow a code, such as signs, motion type and
 * dct_type, are then read in stream order. Which table and which extra fields apply depends on the
 * picture settings in IpuDecoderState, so these must be set first.
 */
#include "common/Logging.h"
#include "core/IPU/IpuFifo.h"
#include "core/IPU/IpuMpeg.h"
#include "core/IPU/IpuState.h"
#include "core/IPU/IpuVlcTables.h"

namespace
{
	constexpr std::uint32_t LENGTH_SHIFT = 16;
	constexpr std::int32_t PICTURE_I = 1;
	constexpr std::int32_t PICTURE_P = 2;
	constexpr std::int32_t PICTURE_B = 3;
	constexpr std::int32_t PICTURE_D = 4;
	constexpr std::int32_t MOTION_TYPE_FRAME = 2 << MOTION_TYPE_SHIFT;

	// ISO/IEC 13818-2 Table 7-6.
	constexpr std::uint8_t NON_LINEAR_SCALE[32] = {
		0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 18, 20, 22,
		24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

	bool FrameOnly()
	{
		// In such pictures the stream carries neither a motion type nor a dct_type, so callers
		// must not read bits for them.
		return IpuDecoderState.frameOnlyDct != 0 && IpuDecoderState.pictureStructure == PICTURE_STRUCTURE_FRAME;
	}

	std::uint32_t DctTypeBit() { return IpuBits::GetBits(1) ? DCT_TYPE_INTERLACED : 0; }
} // namespace

std::int32_t IpuCodes::QuantiserScale(std::uint32_t code, bool nonLinear)
{
	// Only five bits index the table. Code 31 gives 62 on the linear scale and 112 on the
	// non-linear one.
	code &= 31;
	return nonLinear ? NON_LINEAR_SCALE[code] : static_cast<std::int32_t>(code * 2);
}

IpuCodes::AddressIncrement IpuCodes::PeekMacroblockAddressIncrement()
{
	const IpuVlcEntry& entry = IpuVlc::AddressIncrement().Lookup(IpuBits::Peek32());
	return {static_cast<std::uint32_t>(entry.value), entry.length};
}

std::uint32_t IpuCodes::DecodeMacroblockAddressIncrement()
{
	const AddressIncrement code = PeekMacroblockAddressIncrement();
	if (code.length == 0 || (code.value == ADDRESS_STUFFING && !IpuDecoderState.mpeg1))
		return 0;
	IpuBits::Advance(code.length);
	return code.value | (code.length << LENGTH_SHIFT);
}

std::uint32_t IpuCodes::DecodeMacroblockType()
{
	const std::int32_t type = IpuDecoderState.pictureCodingType;
	if (type == PICTURE_D)
	{
		const std::uint32_t bit = IpuBits::GetBits(1);
		Logging::VerboseWarningPrintf(" Rare MPEG command! ");
		return bit | (bit << LENGTH_SHIFT);
	}
	const IpuVlcTable* table = type == PICTURE_I ? &IpuVlc::MacroblockTypeI()
							 : type == PICTURE_P ? &IpuVlc::MacroblockTypeP()
							 : type == PICTURE_B ? &IpuVlc::MacroblockTypeB()
												 : nullptr;
	// A picture type outside 1-4 has no table and leaves the stream untouched.
	if (!table)
		return 0;
	const IpuVlcEntry& entry = table->Lookup(IpuBits::Peek32());
	if (entry.length == 0)
		return 0;
	IpuBits::Advance(entry.length);
	std::uint32_t flags = static_cast<std::uint32_t>(entry.value);

	switch (type)
	{
		case PICTURE_I:
			if (IpuDecoderState.frameOnlyDct == 0 && IpuDecoderState.pictureStructure == PICTURE_STRUCTURE_FRAME)
				flags |= DctTypeBit();
			return flags;
		case PICTURE_P:
			// The shift turns the forward flag 8 into 128, the same value as MOTION_TYPE_FRAME, so
			// only macroblocks with a vector get a motion type.
			if (FrameOnly())
				return flags | ((flags & MACROBLOCK_MOTION_FORWARD) << 4);
			if (flags & MACROBLOCK_MOTION_FORWARD)
				flags |= IpuBits::GetBits(2) << MOTION_TYPE_SHIFT;
			if (flags & (MACROBLOCK_INTRA | MACROBLOCK_PATTERN))
				flags |= DctTypeBit();
			return flags;
		default:
			if (FrameOnly())
				return flags | MOTION_TYPE_FRAME | (entry.length << LENGTH_SHIFT);
			// Every non-intra code of the B table has a motion direction, so not being intra is
			// enough to expect a motion type.
			if (!(flags & MACROBLOCK_INTRA))
				flags |= IpuBits::GetBits(2) << MOTION_TYPE_SHIFT;
			if (flags & (MACROBLOCK_INTRA | MACROBLOCK_PATTERN))
				flags |= DctTypeBit();
			return flags | (entry.length << LENGTH_SHIFT);
	}
}

std::uint32_t IpuCodes::DecodeCodedBlockPattern()
{
	const IpuVlcEntry& entry = IpuVlc::CodedBlockPattern().Lookup(IpuBits::Peek32());
	// Zero is also the pattern of the code 0000 0000 1, which does consume its nine bits.
	if (entry.length == 0)
		return 0;
	IpuBits::Advance(entry.length);
	return static_cast<std::uint32_t>(entry.value);
}

std::uint32_t IpuCodes::DecodeMotionCode()
{
	const IpuVlcEntry& entry = IpuVlc::MotionCode().Lookup(IpuBits::Peek32());
	IpuBits::Advance(entry.length);
	const std::uint32_t length = entry.length;
	// Motion code 0 has no sign bit, so reading one here would take a bit from the next field.
	if (entry.value == 0)
		return length << LENGTH_SHIFT;
	const std::int32_t magnitude = entry.value;
	const bool negative = IpuBits::GetBits(1) != 0;
	const std::int32_t value = negative ? -magnitude : magnitude;
	// For +3, code 0001, this is 0x00040003. A negative value already has ones in bits 16-31.
	return static_cast<std::uint32_t>(value) | (length << LENGTH_SHIFT);
}

std::uint32_t IpuCodes::DecodeDmVector()
{
	if (IpuBits::GetBits(1) == 0)
		return 1u << LENGTH_SHIFT;
	const std::int32_t value = IpuBits::GetBits(1) ? -1 : 1;
	return static_cast<std::uint32_t>(value) | (2u << LENGTH_SHIFT);
}
