#pragma once

#include <cstdint>

// The variable-length code tables of ISO/IEC 13818-2 Annex B as direct lookups: index the table
// with the next `bits` bits of the stream; length 0 marks a prefix that is no code.

struct IpuVlcEntry
{
	std::int16_t value;
	std::uint8_t length;
};

struct IpuVlcTable
{
	const IpuVlcEntry* entries;
	std::uint32_t bits;

	const IpuVlcEntry& Lookup(std::uint32_t next32) const { return entries[next32 >> (32 - bits)]; }
};

// DCT coefficient entries: run in bits 0-5, level in bits 6-13; special values below.
inline constexpr std::int16_t IPU_DCT_END_OF_BLOCK = -1;
inline constexpr std::int16_t IPU_DCT_ESCAPE = -2;
inline constexpr std::uint32_t IPU_DCT_RUN_MASK = 0x3f;
inline constexpr std::uint32_t IPU_DCT_LEVEL_SHIFT = 6;

namespace IpuVlc
{
	const IpuVlcTable& AddressIncrement(); // B-1: 1-33, 34 stuffing, 35 escape
	const IpuVlcTable& MacroblockTypeI(); // B-2, flags
	const IpuVlcTable& MacroblockTypeP(); // B-3, flags
	const IpuVlcTable& MacroblockTypeB(); // B-4, flags
	const IpuVlcTable& CodedBlockPattern(); // B-9
	const IpuVlcTable& MotionCode(); // B-10: |motion_code|, sign not included
	const IpuVlcTable& DcSizeLuminance(); // B-12
	const IpuVlcTable& DcSizeChrominance(); // B-13
	// B-14 as for every coefficient after the first; B-15. The sign bit is not included.
	const IpuVlcTable& DctCoefficients0();
	const IpuVlcTable& DctCoefficients1();
} // namespace IpuVlc

// Scan position to raster index (row * 8 + column).
extern const std::uint8_t IpuZigzagScan[64];
extern const std::uint8_t IpuAlternateScan[64];
