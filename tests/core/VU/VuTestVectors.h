#pragma once

#include "VuTestRig.h"

#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <string>

namespace kvex::test::vuvectors
{
	// 1.0f as the units hold it.
	inline constexpr std::uint32_t ONE = 0x3f800000;

	// Runs one lower instruction on a unit of the rig.
	inline constexpr auto Exec = &VuTestRig::ExecLower;

	inline void SetVector(VuVector& v, std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w)
	{
		v.UL[0] = x;
		v.UL[1] = y;
		v.UL[2] = z;
		v.UL[3] = w;
	}

	// Bit for bit, so that NaN payloads and signed zeros count.
	inline bool SameVector(const VuVector& a, const VuVector& b)
	{
		return std::memcmp(&a, &b, sizeof(a)) == 0;
	}

	inline std::string ShowVector(const VuVector& v)
	{
		return fmt::format("{:08x} {:08x} {:08x} {:08x}", v.UL[0], v.UL[1], v.UL[2], v.UL[3]);
	}
} // namespace kvex::test::vuvectors
