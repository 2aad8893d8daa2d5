#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The Hamming code that the console's NAND parts (the expansion bay's flash chip and the memory
// cards) keep in the spare area of every 512-byte page: three bytes per 128-byte quarter, which
// locate any single flipped bit of that quarter.
namespace NandPageEcc
{
	inline constexpr std::size_t PAGE_DATA_BYTES = 512;
	inline constexpr std::size_t QUARTER_BYTES = 128;
	inline constexpr std::size_t ECC_BYTES = 12;

	// Per byte value v: bit b is the parity (1 for an odd count of set bits) of v AND mask[b], with
	// the masks 0x55, 0x33, 0x0F, none (bit 3 stays 0), 0xAA, 0xCC, 0xF0, 0xFF.
	const std::array<std::uint8_t, 256>& ParityTable();

	// The three bytes of one 128-byte quarter: the column parity (NOT c) AND 0x77, then the line
	// parities (NOT p0) AND 0x7F and (NOT p1) AND 0x7F.
	std::array<std::uint8_t, 3> QuarterEcc(std::span<const std::uint8_t, QUARTER_BYTES> quarter);

	// The twelve bytes of a page: quarter q at bytes 3q to 3q + 2.
	std::array<std::uint8_t, ECC_BYTES> PageEcc(std::span<const std::uint8_t, PAGE_DATA_BYTES> page);
} // namespace NandPageEcc
