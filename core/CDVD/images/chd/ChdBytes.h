/*
 * Converts between big-endian byte arrays and integers; the fixed-width loaders all go through the
 * one loop in LoadBE.
 */
#pragma once

#include <cstdint>

// Big-endian fields of the CHD container.
namespace ChdBytes
{
	inline std::uint64_t LoadBE(const std::uint8_t* p, unsigned bytes)
	{
		// Each step moves the earlier bytes up by eight bits, so the bytes 12 34 give 0x1234.
		std::uint64_t value = 0;
		for (unsigned i = 0; i < bytes; i++)
			value = (value << 8) | p[i];
		return value;
	}

	inline std::uint16_t LoadBE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(LoadBE(p, 2)); }
	inline std::uint32_t LoadBE24(const std::uint8_t* p) { return static_cast<std::uint32_t>(LoadBE(p, 3)); }
	inline std::uint32_t LoadBE32(const std::uint8_t* p) { return static_cast<std::uint32_t>(LoadBE(p, 4)); }
	inline std::uint64_t LoadBE48(const std::uint8_t* p) { return LoadBE(p, 6); }
	inline std::uint64_t LoadBE64(const std::uint8_t* p) { return LoadBE(p, 8); }

	// Writes the low bytes of value only: 0x123456 stored in two bytes becomes 34 56.
	inline void StoreBE(std::uint8_t* p, std::uint64_t value, unsigned bytes)
	{
		for (unsigned i = 0; i < bytes; i++)
			p[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
	}
} // namespace ChdBytes
