#include "core/SIO/Pad.h"

#include "core/SIO/Pad/PadNotConnected.h"

#include "common/SettingsInterface.h"

#include <array>
#include <fmt/format.h>

namespace
{
	constexpr std::uint32_t kPadPlaces = 8;
	// What a place holds when nothing was put there.
	PadNotConnected s_emptyPlaces[kPadPlaces] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}};
	std::array<PadBase*, kPadPlaces> s_pads = {&s_emptyPlaces[0], &s_emptyPlaces[1], &s_emptyPlaces[2],
		&s_emptyPlaces[3], &s_emptyPlaces[4], &s_emptyPlaces[5], &s_emptyPlaces[6], &s_emptyPlaces[7]};
} // namespace

PadBase* PadAtIndex(std::uint32_t unified_index)
{
	return unified_index < kPadPlaces ? s_pads[unified_index] : nullptr;
}

bool PadIsConnectedAt(std::uint32_t unified_index)
{
	const PadBase* pad = PadAtIndex(unified_index);
	return pad && pad->GetType() != ControllerType::NotConnected;
}

void PadInsertForTest(std::uint32_t unified_index, PadBase* pad)
{
	if (unified_index < kPadPlaces)
		s_pads[unified_index] = pad ? pad : &s_emptyPlaces[unified_index];
}

void PadDispatchInput(std::uint32_t unified_index, std::uint32_t input, float value)
{
	if (PadBase* pad = PadAtIndex(unified_index))
		pad->Set(input, value);
}

std::string PadSectionName(std::uint32_t unified_index)
{
	return fmt::format("Pad{}", unified_index + 1);
}

bool PadDefaultConnected(std::uint32_t unified_index)
{
	return unified_index == 0;
}

void PadClearBindings(SettingsInterface& si, std::uint32_t pad)
{
	const std::string section = PadSectionName(pad);
	if (const ControllerTypeInfo* type = PadConfiguredTypeInfo(si, section.c_str(), pad))
		PadClearBindingsOfType(si, section.c_str(), *type);
}

void PadClearBindingsOfType(SettingsInterface& si, const char* section, const ControllerTypeInfo& type)
{
	for (std::uint64_t i = 0; i < type.num_bindings; i++)
	{
		// Placeholder rows have no key.
		if (type.bindings[i].name)
			si.DeleteValue(section, type.bindings[i].name);
	}
}
