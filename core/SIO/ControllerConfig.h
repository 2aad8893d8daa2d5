#pragma once

#include "core/Input/InputTypes.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class SettingsInterface;
struct ControllerTypeInfo;

// Services on the input configuration of a settings store (not on live controllers): the default
// controller settings, automatic mapping of a host device onto a controller, copying the input
// configuration between stores for input profiles, and the list of input profiles. The default
// hotkeys and the clearing of a controller's bindings are in Pad.h.

// Clears "InputSources", "Hotkeys" and "Pad", writes the source switches, the multitap and
// pointer defaults, the default LED colours, the eight controllers' types and settings, and maps
// the keyboard onto the first controller.
void PadWriteDefaultControllerSettings(SettingsInterface& si);

// Writes or deletes every generic binding and the motor keys of controller index (0-7) from the
// mapping; true when at least one key was written. False when the controller's type is unknown.
bool MapController(SettingsInterface& si, std::uint32_t index,
	const std::vector<std::pair<GenericInputBinding, std::string>>& mapping);
// The same for a given type record in a given section.
bool MapControllerOfType(SettingsInterface& si, const char* section, const ControllerTypeInfo& type,
	const std::vector<std::pair<GenericInputBinding, std::string>>& mapping);

// Copies the chosen parts of the input configuration from src to dest; a key src lacks is deleted
// from dest.
void PadCopyConfiguration(SettingsInterface& dest, const SettingsInterface& src, bool copy_configuration,
	bool copy_bindings, bool copy_hotkeys);

// The input profiles (the "*.ini" files of the input profiles folder) by name, sorted without
// regard to case; empty without the folder.
std::vector<std::string> PadEnumerateInputProfiles();
