#pragma once

#include <cstdint>

namespace kvex::test
{
	// Virtual pages the EE test rig leaves unmapped, the RAM a test's TLB entry puts behind them,
	// and the size of one page.
	inline constexpr std::uint32_t VIRTUAL = 0x30000000;
	inline constexpr std::uint32_t PHYSICAL = 0x00100000;
	inline constexpr std::uint32_t PAGE = 0x1000;
} // namespace kvex::test
