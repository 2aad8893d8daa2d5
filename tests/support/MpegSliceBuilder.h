#pragma once

#include <cstdint>
#include <vector>

// Writes MPEG video bit streams for the IPU's tests, most significant bit first: the
// macroblock-level codes (address increments with escapes and stuffing, macroblock types, motion
// codes, coded block patterns), intra DC sizes and differentials, DCT coefficients with their
// escapes and end of block, and start codes.
// Its code tables are its own, as (code, length) numbers from ITU-T H.262 Annex B, kept apart
// from the decoder's.
namespace kvex::test
{
	class MpegSliceBuilder
	{
	public:
		// The low `count` bits of value; a count past 32 puts zeros before them.
		MpegSliceBuilder& Bits(std::uint32_t value, std::uint32_t count);
		// macroblock_address_increment 1-33, preceded by `escapes` escapes and `stuffing` stuffings.
		MpegSliceBuilder& AddressIncrement(std::uint32_t increment, std::uint32_t escapes = 0, std::uint32_t stuffing = 0);
		// motion_code -16 ... 16 with its sign bit.
		MpegSliceBuilder& MotionCode(std::int32_t code);
		// macroblock_type of Table B-2 (picture coding type 1), B-3 (2) or B-4 (3) for the flags
		// (the decoder's MACROBLOCK_INTRA, _PATTERN, _MOTION_BACKWARD, _MOTION_FORWARD, _QUANT);
		// throws for a combination the table does not have.
		MpegSliceBuilder& MacroblockType(std::uint32_t pictureCodingType, std::uint32_t flags);
		MpegSliceBuilder& CodedBlockPattern(std::uint32_t pattern);
		// dct_dc_size for luminance or chrominance, then the differential's bits.
		MpegSliceBuilder& DcDifferential(bool luminance, std::int32_t differential);
		// A DCT coefficient (level not 0) by Table B-14, or B-15 with `table1`, with its sign bit;
		// (run, level) pairs the table lacks are written as an escape. `first` is the first
		// coefficient of a non-intra block, where run 0 level +-1 is '1' and its sign.
		MpegSliceBuilder& Coefficient(std::uint32_t run, std::int32_t level, bool table1 = false, bool mpeg1 = false, bool first = false);
		// The escape: a 6-bit run, then MPEG-2's 12-bit signed level, or MPEG-1's 8-bit level
		// (-127 ... 127) with the long forms 0 + 8 bits (128 ... 255) and 0x80 + 8 bits (-255 ... -128).
		MpegSliceBuilder& Escape(std::uint32_t run, std::int32_t level, bool mpeg1 = false);
		MpegSliceBuilder& EndOfBlock(bool table1 = false);
		// Whether (run, level) has a code of its own in the table.
		static bool HasCoefficientCode(std::uint32_t run, std::int32_t level, bool table1);
		// Every (run, |level|) of the table, for tests that walk it.
		struct RunLevel
		{
			std::uint32_t run;
			std::uint32_t level;
			std::uint32_t length; // without the sign bit
		};
		static std::vector<RunLevel> CoefficientCodes(bool table1);

		MpegSliceBuilder& StartCode(std::uint8_t code);
		MpegSliceBuilder& AlignToByte();

		// The bytes, padded with `zeros` zero bytes.
		std::vector<std::uint8_t> Bytes(std::uint32_t zeros = 16) const;
		std::uint32_t BitCount() const { return m_bits; }

	private:
		std::vector<std::uint8_t> m_bytes;
		std::uint32_t m_bits = 0;
	};
} // namespace kvex::test
