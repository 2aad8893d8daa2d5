#include "core/SIO/Pad.h"

#include "common/SettingsInterface.h"
#include "core/SIO/Memcard.h"

#include <array>
#include <fmt/format.h>

namespace
{
	constexpr std::array<ControllerTypeInfo, static_cast<std::size_t>(ControllerType::Count)> ControllerTypes = {{
		{ControllerType::NotConnected, "None", "Not Connected", nullptr, nullptr, 0},
		{ControllerType::DualShock2, "DualShock2", "DualShock 2", nullptr, nullptr, 0},
		{ControllerType::Guitar, "Guitar", "Guitar", nullptr, nullptr, 0},
		{ControllerType::Jogcon, "Jogcon", "Jogcon", nullptr, nullptr, 0},
		{ControllerType::Negcon, "NeGcon", "NeGcon", nullptr, nullptr, 0},
		{ControllerType::Popn, "Popn", "Pop'n Music", nullptr, nullptr, 0},
	}};

	// The controller of a place that holds none.
	class EmptyPlace final : public PadBase
	{
	public:
		ControllerType GetType() const override { return ControllerType::NotConnected; }
		const ControllerTypeInfo& GetInfo() const override { return ControllerTypes[0]; }
		float GetEffectiveInput(std::uint32_t) const override { return 0.0f; }
	};

	constexpr std::uint32_t kPadPlaces = 8;
	EmptyPlace s_emptyPlace;
	std::array<PadBase*, kPadPlaces> s_pads = {&s_emptyPlace, &s_emptyPlace, &s_emptyPlace, &s_emptyPlace,
		&s_emptyPlace, &s_emptyPlace, &s_emptyPlace, &s_emptyPlace};
} // namespace

PadBase* PadAtIndex(std::uint32_t unified_index)
{
	return unified_index < kPadPlaces ? s_pads[unified_index] : nullptr;
}

PadBase* PadAt(std::uint32_t port, std::uint32_t slot)
{
	return PadAtIndex(PortAndSlotToPadIndex(port, slot));
}

bool PadIsConnectedAt(std::uint32_t unified_index)
{
	const PadBase* pad = PadAtIndex(unified_index);
	return pad && pad->GetType() != ControllerType::NotConnected;
}

void PadInsertForTest(std::uint32_t unified_index, PadBase* pad)
{
	if (unified_index < kPadPlaces)
		s_pads[unified_index] = pad ? pad : &s_emptyPlace;
}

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
	const std::string section = PadSectionName(pad);
	const ControllerType defaultType = PadDefaultConnected(pad) ? ControllerType::DualShock2 : ControllerType::NotConnected;
	std::string typeName = ControllerTypeInfoByType(static_cast<std::uint8_t>(defaultType))->name;
	si.LookupStringValue(section.c_str(), "Type", &typeName);
	if (const ControllerTypeInfo* type = ControllerTypeInfoByName(typeName))
		PadClearBindingsOfType(si, section.c_str(), *type);
}

void PadClearBindingsOfType(SettingsInterface& si, const char* section, const ControllerTypeInfo& type)
{
	for (std::uint32_t i = 0; i < type.num_bindings; i++)
		si.DeleteValue(section, type.bindings[i].name);
}
