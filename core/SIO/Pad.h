#pragma once

#include "core/SIO/Pad/PadBase.h"

#include <cstdint>
#include <string>
#include <string_view>

class SettingsInterface;
class StateWrapper;

// The controller set: one model per unified index (0 and 1 the ports' direct slots, 2-4 and 5-7
// the multitap slots of port 0 and port 1). Empty until the settings are first applied and after
// PadShutdownAll. CPU thread only.
//
// (Re)creates the controllers to match the configuration (a port's multitap slots hold
// not-connected models while its multitap is off; changing a port's multitap setting replugs all
// four of its controllers) and loads every controller's settings and macro buttons from si. A
// controller made while the virtual machine is not shut down is first seen as unplugged.
void PadApplySettings(SettingsInterface& si);
// Replaces the controller at the index by a new model of the type (an unknown type: not
// connected); the new controller, null past index 7.
PadBase* PadCreate(std::uint32_t unified_index, std::uint8_t type, std::uint64_t eject_ticks);
void PadShutdownAll();
// Sets every button and axis input of every connected controller to 0 (sticks recentre).
void PadReleaseAllInputs();
// The controllers' save-state section. A stored controller of another type than the configured
// one is loaded and then replaced by the configured one, replugged, with a notice.
bool PadFreezeAll(StateWrapper& sw);

// The controller of unified index 0 to 7; null past 7 and for an empty place.
PadBase* PadAtIndex(std::uint32_t unified_index);
// The controller behind a console port (0-1) and multitap slot (0-3).
PadBase* PadAt(std::uint32_t port, std::uint32_t slot);
// What a transfer on a port and slot talks to: its controller, or a not-connected stand-in while
// the place is empty.
PadBase& PadForTransfer(std::uint32_t port, std::uint32_t slot);
// Whether the index is at most 7 and holds a connected controller.
bool PadIsConnectedAt(std::uint32_t unified_index);
// Tests: puts a controller of the test's over a place; null removes it again. The controller must
// outlive its place.
void PadInsertForTest(std::uint32_t unified_index, PadBase* pad);

// Passes a host input value to the controller of a unified index (its Set); an index of 8 or more
// and an empty place are ignored.
void PadDispatchInput(std::uint32_t unified_index, std::uint32_t input, float value);

// The settings section of a controller: "Pad1" for unified index 0, up to "Pad8".
std::string PadSectionName(std::uint32_t unified_index);

// Only the first port has a controller out of the box.
bool PadDefaultConnected(std::uint32_t unified_index);

// Removes every binding key of the pad's configured controller type (its "Type" key, or the
// default type of the place) from its section ("Pad1" for pad 0); the type and the other keys
// stay.
void PadClearBindings(SettingsInterface& si, std::uint32_t pad);
// Writes the default hotkey bindings into section "Hotkeys" (nothing there is cleared first).
void PadWriteDefaultHotkeys(SettingsInterface& si);
// The same for a given type's bindings in a given section.
void PadClearBindingsOfType(SettingsInterface& si, const char* section, const ControllerTypeInfo& type);
