#pragma once

#include "core/VIF/Vif.h"

#include <cstdint>

// The VIF units as the tests reach them: by unit number, with the EE's register accesses done as
// the hardware-register layer does them (a write the VIF leaves to the page is stored there).
namespace kvex::test
{
	std::uint32_t VifPageOf(int unit);
	VifState& VifStateOfUnit(int unit);
	void VifEeWrite(int unit, std::uint32_t reg, std::uint32_t value);
	std::uint32_t VifEeRead(int unit, std::uint32_t reg);
} // namespace kvex::test
