/*
 * Applies the vector units' float rules to raw bit patterns: operands are conditioned before
 * arithmetic, and each result updates its lane's four bits in macFlag and comes back as the bits
 * to store. The lane-named functions forward to the numbered ones with a fixed lane.
 * VU_StatusFromMac summarises macFlag as it stands, so it belongs after an instruction's lane
 * updates and clears.
 */
#include "core/VU/VUflags.h"

#include "core/Config/OlvixConfig.h"

#include <bit>

namespace
{
	// One bit in each of the four flag groups; shifted by lane 3 (x) it becomes 0x8888.
	constexpr std::uint32_t MAC_LANE_BITS = 0x1111;

	bool ClampsResults(const VURegisters& vu)
	{
		const OlvixConfig::DynarecOptions& options = CurrentConfig.Cpu.Recompiler;
		// The record's address tells the units apart, so a copy of VU1's record would get VU0's
		// option.
		return &vu == &vu1Regs ? options.vu1Overflow : options.vu0Overflow;
	}
} // namespace

std::uint32_t VuConditionOperand(std::uint32_t value)
{
	switch (value & VU_FLOAT_EXPONENT)
	{
		case VU_FLOAT_EXPONENT:
			return CurrentConfig.Cpu.Recompiler.vu0Overflow ? (value & VU_FLOAT_SIGN) | VU_FLOAT_MAX : value;
		case 0:
			return value & VU_FLOAT_SIGN;
		default:
			return value;
	}
}

float VuConditionedFloat(std::uint32_t value)
{
	return std::bit_cast<float>(VuConditionOperand(value));
}

std::uint32_t VU_UpdateMac(VURegisters& vu, std::uint32_t mac_lane, float result)
{
	const std::uint32_t v = std::bit_cast<std::uint32_t>(result);
	const std::uint32_t zero = 1u << (mac_lane + VU_MAC_ZERO_SHIFT);
	const std::uint32_t sign = 1u << (mac_lane + VU_MAC_SIGN_SHIFT);
	const std::uint32_t underflow = 1u << (mac_lane + VU_MAC_UNDERFLOW_SHIFT);
	const std::uint32_t overflow = 1u << (mac_lane + VU_MAC_OVERFLOW_SHIFT);

	// Other lanes keep their bits, so lanes can be updated one at a time in any order.
	std::uint32_t mac = vu.macFlag & ~(zero | sign | underflow | overflow);
	if (v & VU_FLOAT_SIGN)
		mac |= sign;

	std::uint32_t stored = v;
	// A NaN fails this compare and is taken as an overflow below.
	if (result == 0.0f)
	{
		mac |= zero;
	}
	else if ((v & VU_FLOAT_EXPONENT) == VU_FLOAT_EXPONENT)
	{
		mac |= overflow;
		if (ClampsResults(vu))
			stored = (v & VU_FLOAT_SIGN) | VU_FLOAT_MAX;
	}
	else if ((v & VU_FLOAT_EXPONENT) == 0)
	{
		// Reached only when the host compare sees a denormal as non-zero. 0x80000001 in lane x
		// sets sign, zero and underflow (0x0888) and stores 0x80000000.
		mac |= underflow | zero;
		stored = v & VU_FLOAT_SIGN;
	}
	vu.macFlag = mac;
	return stored;
}

std::uint32_t VU_UpdateMacX(VURegisters& vu, float result)
{
	return VU_UpdateMac(vu, VU_MAC_LANE_X, result);
}

std::uint32_t VU_UpdateMacY(VURegisters& vu, float result)
{
	return VU_UpdateMac(vu, VU_MAC_LANE_Y, result);
}

std::uint32_t VU_UpdateMacZ(VURegisters& vu, float result)
{
	return VU_UpdateMac(vu, VU_MAC_LANE_Z, result);
}

std::uint32_t VU_UpdateMacW(VURegisters& vu, float result)
{
	return VU_UpdateMac(vu, VU_MAC_LANE_W, result);
}

void VU_ClearMac(VURegisters& vu, std::uint32_t mac_lane)
{
	vu.macFlag &= ~(MAC_LANE_BITS << mac_lane);
}

void VU_ClearMacX(VURegisters& vu)
{
	VU_ClearMac(vu, VU_MAC_LANE_X);
}

void VU_ClearMacY(VURegisters& vu)
{
	VU_ClearMac(vu, VU_MAC_LANE_Y);
}

void VU_ClearMacZ(VURegisters& vu)
{
	VU_ClearMac(vu, VU_MAC_LANE_Z);
}

void VU_ClearMacW(VURegisters& vu)
{
	VU_ClearMac(vu, VU_MAC_LANE_W);
}

void VU_StatusFromMac(VURegisters& vu)
{
	const std::uint32_t mac = vu.macFlag;
	std::uint32_t status = 0;
	// One lane is enough to set a summary bit: macFlag 0x8080 gives S and O, 0x0a.
	if (mac & 0x000f)
		status |= VU_STATUS_Z;
	if (mac & 0x00f0)
		status |= VU_STATUS_S;
	if (mac & 0x0f00)
		status |= VU_STATUS_U;
	if (mac & 0xf000)
		status |= VU_STATUS_O;
	vu.statusFlag = status;
}
