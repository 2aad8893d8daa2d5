/*
 * Reaches either VIF unit by number, where 0 picks VIF0 and any other value VIF1.
 */
#include "VifTestAccess.h"

namespace kvex::test
{
	std::uint32_t VifPageOf(int unit)
	{
		return unit == 0 ? VIF0_PAGE : VIF1_PAGE;
	}

	VifState& VifStateOfUnit(int unit)
	{
		return unit == 0 ? vif0State : vif1State;
	}

	void VifEeWrite(int unit, std::uint32_t reg, std::uint32_t value)
	{
		const std::uint32_t address = VifPageOf(unit) + reg;
		// True means the VIF leaves the value to the page, so it is stored below; false ends the
		// write here.
		const bool store = unit == 0 ? Vif0WriteRegister(address, value) : Vif1WriteRegister(address, value);
		if (store)
			EEHwWrite32(address, value);
	}

	std::uint32_t VifEeRead(int unit, std::uint32_t reg)
	{
		const std::uint32_t address = VifPageOf(unit) + reg;
		return unit == 0 ? Vif0ReadRegister(address) : Vif1ReadRegister(address);
	}
} // namespace kvex::test
