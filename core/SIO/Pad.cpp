#include "core/SIO/Pad.h"

#include <array>
#include <fmt/format.h>

namespace
{
	constexpr std::array<ControllerTypeInfo, static_cast<std::size_t>(ControllerType::Count)> ControllerTypes = {{
		{ControllerType::NotConnected, "None", "Not Connected"},
		{ControllerType::DualShock2, "DualShock2", "DualShock 2"},
		{ControllerType::Guitar, "Guitar", "Guitar"},
		{ControllerType::Jogcon, "Jogcon", "Jogcon"},
		{ControllerType::Negcon, "NeGcon", "NeGcon"},
		{ControllerType::Popn, "Popn", "Pop'n Music"},
	}};
} // namespace

std::string PadSectionName(std::uint32_t unified_index)
{
	return fmt::format("Pad{}", unified_index + 1);
}

const ControllerTypeInfo* ControllerTypeInfoByType(std::uint8_t type)
{
	return (type < ControllerTypes.size()) ? &ControllerTypes[type] : nullptr;
}

const ControllerTypeInfo* ControllerTypeInfoByName(std::string_view name)
{
	for (const ControllerTypeInfo& info : ControllerTypes)
	{
		if (name == info.name)
			return &info;
	}
	return nullptr;
}

bool PadDefaultConnected(std::uint32_t unified_index)
{
	return unified_index == 0;
}

void PadClearBindings(SettingsInterface& si, std::uint32_t pad)
{
	(void)si;
	(void)pad;
}
