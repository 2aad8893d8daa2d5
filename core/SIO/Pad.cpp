/*
 * Names the settings sections of the controllers, removes controller bindings and writes the
 * default hotkeys. Clearing by pad index looks up the configured type first and then uses the
 * routine that takes a type, so the keys deleted are those this type defines. No state is kept
 * here; the changes go into the SettingsInterface passed in.
 */
#include "core/SIO/Pad.h"

#include "common/SettingsInterface.h"
#include "core/SIO/Memcard.h"

#include <array>
#include <utility>
#include <fmt/format.h>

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
	// When the lookup yields no type there is no list of keys to go by, and the section stays
	// untouched.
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

void PadWriteDefaultHotkeys(SettingsInterface& si)
{
	// Entries on the same base key differ in their modifiers, as F8 alone, with Shift, and with
	// Control and Shift; a new entry has to stay distinct in the same way.
	static constexpr std::pair<const char*, const char*> kDefaults[] = {
		{"ToggleFullscreen", "Keyboard/Alt & Keyboard/Return"},
		{"CycleAspectRatio", "Keyboard/F6"},
		{"CycleInterlaceMode", "Keyboard/F5"},
		{"ToggleMipmapMode", "Keyboard/Insert"},
		{"GSDumpMultiFrame", "Keyboard/Control & Keyboard/Shift & Keyboard/F8"},
		{"Screenshot", "Keyboard/F8"},
		{"GSDumpSingleFrame", "Keyboard/Shift & Keyboard/F8"},
		{"GSStartSavingMetricsVariableFrames", "Keyboard/F10"},
		{"GSStartSavingMetricsFixedFrames", "Keyboard/Control & Keyboard/F10"},
		{"ToggleSoftwareRendering", "Keyboard/F9"},
		{"ZoomIn", "Keyboard/Control & Keyboard/Plus"},
		{"ZoomOut", "Keyboard/Control & Keyboard/Minus"},
		{"Mute", "Keyboard/Control & Keyboard/M"},
		{"InputRecToggleMode", "Keyboard/Shift & Keyboard/R"},
		{"LoadStateFromSlot", "Keyboard/F3"},
		{"SaveStateToSlot", "Keyboard/F1"},
		{"NextSaveStateSlot", "Keyboard/F2"},
		{"PreviousSaveStateSlot", "Keyboard/Shift & Keyboard/F2"},
		{"OpenPauseMenu", "Keyboard/Escape"},
		{"ToggleFrameLimit", "Keyboard/F4"},
		{"TogglePause", "Keyboard/Space"},
		{"ToggleSlowMotion", "Keyboard/Shift & Keyboard/Backtab"},
		{"ToggleTurbo", "Keyboard/Tab"},
		{"HoldTurbo", "Keyboard/Period"},
	};
	// Writes each listed hotkey without looking at its present value.
	for (const auto& [hotkey, binding] : kDefaults)
		si.SetStringValue("Hotkeys", hotkey, binding);
}
