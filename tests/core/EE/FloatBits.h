#pragma once

#include <cstdint>

namespace kvex::test
{
	// Single-precision values as register bits.
	inline constexpr std::uint32_t ONE = 0x3f800000;
	inline constexpr std::uint32_t TWO = 0x40000000;
	inline constexpr std::uint32_t FOUR = 0x40800000;
} // namespace kvex::test
