#pragma once

#include "core/SIO/Pad/PadBase.h"

#include <cstdint>
#include <string>
#include <string_view>

// The controller of unified index 0 to 7 (an empty place answers NotConnected); null past 7.
PadBase* PadAtIndex(std::uint32_t unified_index);
// The controller behind a console port (0-1) and multitap slot (0-3).
PadBase* PadAt(std::uint32_t port, std::uint32_t slot);
// Whether the index is at most 7 and holds a controller.
bool PadIsConnectedAt(std::uint32_t unified_index);
// Tests: puts a controller into a place; null empties it again. The controller must outlive its
// place.
void PadInsertForTest(std::uint32_t unified_index, PadBase* pad);

// Passes a host input value to the controller of a unified index (its Set); an index of 8 or more
// is ignored.
void PadDispatchInput(std::uint32_t unified_index, std::uint32_t input, float value);

// The settings section of a controller: "Pad1" for unified index 0, up to "Pad8".
std::string PadSectionName(std::uint32_t unified_index);

// Only the first port has a controller out of the box.
bool PadDefaultConnected(std::uint32_t unified_index);

class SettingsInterface;
// Removes every binding key of the pad's configured controller type (its "Type" key, or the
// default type of the place) from its section ("Pad1" for pad 0); the type and the other keys
// stay.
void PadClearBindings(SettingsInterface& si, std::uint32_t pad);
// Writes the default hotkey bindings into section "Hotkeys" (nothing there is cleared first).
void PadWriteDefaultHotkeys(SettingsInterface& si);
// Takes the controller settings of a store. The controller models read their settings when they
// are built, and no port builds one from the settings yet: nothing is kept.
void PadApplySettings(SettingsInterface& si);
// The same for a given type's bindings in a given section.
void PadClearBindingsOfType(SettingsInterface& si, const char* section, const ControllerTypeInfo& type);
