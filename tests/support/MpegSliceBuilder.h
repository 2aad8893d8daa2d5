#pragma once

#include <cstdint>
#include <vector>

// Writes MPEG video bit streams for the IPU's tests, most significant bit first: the
// macroblock-level codes (address increments with escapes and stuffing, macroblock types, motion
// codes, dmvectors, coded block patterns), intra DC sizes and differentials, and start codes.
// Its code tables are its own, as (code, length) numbers from ITU-T H.262 Annex B, kept apart
// from the decoder's.
namespace kvex::test
{
	class MpegSliceBuilder
	{
	public:
		MpegSliceBuilder& Bits(std::uint32_t value, std::uint32_t count);
		// macroblock_address_increment 1-33, preceded by `escapes` escapes and `stuffing` stuffings.
		MpegSliceBuilder& AddressIncrement(std::uint32_t increment, std::uint32_t escapes = 0, std::uint32_t stuffing = 0);
		// motion_code -16 ... 16 with its sign bit.
		MpegSliceBuilder& MotionCode(std::int32_t code);
		MpegSliceBuilder& CodedBlockPattern(std::uint32_t pattern);
		// dct_dc_size for luminance or chrominance, then the differential's bits.
		MpegSliceBuilder& DcDifferential(bool luminance, std::int32_t differential);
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
