#pragma once

#include <cstdint>
#include <span>

// The CRC-16 of hunks and of the compressed map: polynomial 0x1021, not reflected, no final XOR.
namespace ChdCrc16
{
	constexpr std::uint16_t Initial = 0xFFFF;

	// Continues crc over data; start with Initial.
	std::uint16_t Update(std::uint16_t crc, std::span<const std::uint8_t> data);

	inline std::uint16_t Compute(std::span<const std::uint8_t> data) { return Update(Initial, data); }
} // namespace ChdCrc16
