#include "MpegSliceBuilder.h"

#include <cstdlib>
#include <stdexcept>

namespace kvex::test
{
	namespace
	{
		struct Vlc
		{
			std::uint16_t code;
			std::uint8_t length;
		};

		// H.262 Table B-1, increments 1-33.
		constexpr Vlc ADDRESS_INCREMENT[33] = {
			{0x1, 1}, {0x3, 3}, {0x2, 3}, {0x3, 4}, {0x2, 4}, {0x3, 5}, {0x2, 5}, {0x7, 7}, {0x6, 7}, {0xb, 8}, {0xa, 8},
			{0x9, 8}, {0x8, 8}, {0x7, 8}, {0x6, 8}, {0x17, 10}, {0x16, 10}, {0x15, 10}, {0x14, 10}, {0x13, 10}, {0x12, 10},
			{0x23, 11}, {0x22, 11}, {0x21, 11}, {0x20, 11}, {0x1f, 11}, {0x1e, 11}, {0x1d, 11}, {0x1c, 11}, {0x1b, 11},
			{0x1a, 11}, {0x19, 11}, {0x18, 11}};
		constexpr Vlc ADDRESS_ESCAPE = {0x8, 11};
		constexpr Vlc ADDRESS_STUFFING = {0xf, 11};

		// H.262 Table B-10 for |motion_code| 0-16, without the sign bit.
		constexpr Vlc MOTION_CODE[17] = {
			{0x1, 1}, {0x1, 2}, {0x1, 3}, {0x1, 4}, {0x3, 6}, {0x5, 7}, {0x4, 7}, {0x3, 7}, {0xb, 9}, {0xa, 9}, {0x9, 9},
			{0x11, 10}, {0x10, 10}, {0xf, 10}, {0xe, 10}, {0xd, 10}, {0xc, 10}};

		// H.262 Tables B-12 and B-13 by size 0-11.
		constexpr Vlc DC_SIZE_LUMINANCE[12] = {
			{0x4, 3}, {0x0, 2}, {0x1, 2}, {0x5, 3}, {0x6, 3}, {0xe, 4}, {0x1e, 5}, {0x3e, 6}, {0x7e, 7}, {0xfe, 8}, {0x1fe, 9}, {0x1ff, 9}};
		constexpr Vlc DC_SIZE_CHROMINANCE[12] = {
			{0x0, 2}, {0x1, 2}, {0x2, 2}, {0x6, 3}, {0xe, 4}, {0x1e, 5}, {0x3e, 6}, {0x7e, 7}, {0xfe, 8}, {0x1fe, 9}, {0x3fe, 10},
			{0x3ff, 10}};

		// H.262 Table B-9, indexed by the pattern 0-63.
		constexpr Vlc CODED_BLOCK_PATTERN[64] = {
			{0x1, 9}, {0xb, 5}, {0x9, 5}, {0xd, 6}, {0xd, 4}, {0x17, 7}, {0x13, 7}, {0x1f, 8}, {0xc, 4}, {0x16, 7}, {0x12, 7},
			{0x1e, 8}, {0x13, 5}, {0x1b, 8}, {0x17, 8}, {0x13, 8}, {0xb, 4}, {0x15, 7}, {0x11, 7}, {0x1d, 8}, {0x11, 5},
			{0x19, 8}, {0x15, 8}, {0x11, 8}, {0xf, 6}, {0xf, 8}, {0xd, 8}, {0x3, 9}, {0xf, 5}, {0xb, 8}, {0x7, 8}, {0x7, 9},
			{0xa, 4}, {0x14, 7}, {0x10, 7}, {0x1c, 8}, {0xe, 6}, {0xe, 8}, {0xc, 8}, {0x2, 9}, {0x10, 5}, {0x18, 8}, {0x14, 8},
			{0x10, 8}, {0xe, 5}, {0xa, 8}, {0x6, 8}, {0x6, 9}, {0x12, 5}, {0x1a, 8}, {0x16, 8}, {0x12, 8}, {0xd, 5}, {0x9, 8},
			{0x5, 8}, {0x5, 9}, {0xc, 5}, {0x8, 8}, {0x4, 8}, {0x4, 9}, {0x7, 3}, {0xa, 5}, {0x8, 5}, {0xc, 6}};
	} // namespace

	MpegSliceBuilder& MpegSliceBuilder::Bits(std::uint32_t value, std::uint32_t count)
	{
		for (std::uint32_t i = count; i-- > 0;)
		{
			if (m_bits % 8 == 0)
				m_bytes.push_back(0);
			if ((value >> i) & 1)
				m_bytes.back() |= static_cast<std::uint8_t>(0x80 >> (m_bits % 8));
			m_bits++;
		}
		return *this;
	}

	MpegSliceBuilder& MpegSliceBuilder::AddressIncrement(std::uint32_t increment, std::uint32_t escapes, std::uint32_t stuffing)
	{
		if (increment < 1 || increment > 33)
			throw std::invalid_argument("address increment");
		for (std::uint32_t i = 0; i < stuffing; i++)
			Bits(ADDRESS_STUFFING.code, ADDRESS_STUFFING.length);
		for (std::uint32_t i = 0; i < escapes; i++)
			Bits(ADDRESS_ESCAPE.code, ADDRESS_ESCAPE.length);
		const Vlc& vlc = ADDRESS_INCREMENT[increment - 1];
		return Bits(vlc.code, vlc.length);
	}

	MpegSliceBuilder& MpegSliceBuilder::MotionCode(std::int32_t code)
	{
		const Vlc& vlc = MOTION_CODE[std::abs(code)];
		Bits(vlc.code, vlc.length);
		if (code != 0)
			Bits(code < 0 ? 1 : 0, 1);
		return *this;
	}

	MpegSliceBuilder& MpegSliceBuilder::CodedBlockPattern(std::uint32_t pattern)
	{
		const Vlc& vlc = CODED_BLOCK_PATTERN[pattern & 63];
		return Bits(vlc.code, vlc.length);
	}

	MpegSliceBuilder& MpegSliceBuilder::DcDifferential(bool luminance, std::int32_t differential)
	{
		std::uint32_t size = 0;
		while ((1 << size) <= std::abs(differential))
			size++;
		const Vlc& vlc = (luminance ? DC_SIZE_LUMINANCE : DC_SIZE_CHROMINANCE)[size];
		Bits(vlc.code, vlc.length);
		if (size != 0)
			Bits(static_cast<std::uint32_t>(differential < 0 ? differential + (1 << size) - 1 : differential), size);
		return *this;
	}

	MpegSliceBuilder& MpegSliceBuilder::StartCode(std::uint8_t code)
	{
		AlignToByte();
		return Bits(0x000001, 24).Bits(code, 8);
	}

	MpegSliceBuilder& MpegSliceBuilder::AlignToByte()
	{
		if (m_bits % 8)
			Bits(0, 8 - m_bits % 8);
		return *this;
	}

	std::vector<std::uint8_t> MpegSliceBuilder::Bytes(std::uint32_t zeros) const
	{
		std::vector<std::uint8_t> bytes = m_bytes;
		bytes.resize(bytes.size() + zeros, 0);
		return bytes;
	}
} // namespace kvex::test
