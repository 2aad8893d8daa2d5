#pragma once

#include "core/Input/InputTypes.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

class SettingsInterface;
struct ControllerTypeInfo;

// A macro button of a controller: bound to host keys like any input ("Macro{n}" in the
// controller's section), it drives a set of the controller's own inputs at once with one pressure,
// while held or as a toggle, optionally pulsing them every few frames.
struct MacroButton
{
	// Positions in the controller type's binding list (equal to their input numbers).
	std::vector<std::uint32_t> inputs;
	// The last state reported for every trigger key seen since the last load.
	std::unordered_map<InputBindingKey, bool, InputBindingKeyHash> triggerKeys;
	float pressure = 0.0f;
	// Frames between automatic flips of the output; 0 never flips.
	std::uint16_t toggleFrequency = 0;
	std::uint16_t toggleCounter = 0;
	// The output is on.
	bool active = false;
	// The trigger is on: held, or latched in toggle mode.
	bool triggerState = false;
	// Each press flips triggerState.
	bool toggle = false;
};

inline constexpr std::uint32_t PadMacroControllerCount = 8;
inline constexpr std::uint32_t PadMacroButtonCount = 16;

// The macro buttons of controller index (0-7) and macro (0-15); null out of range.
MacroButton* PadMacroButtonAt(std::uint32_t unified_index, std::uint32_t macro);

// Empties every macro button of every controller. Part of applying the controller settings, which
// does it before loading each controller's macros.
void PadResetMacroButtons();
// Loads the 16 macro buttons of one controller from its section ("Macro{n}Binds", "...Frequency",
// "...Pressure", "...Toggle"); names that match no input of the type are logged and skipped.
void PadLoadMacroButtonConfig(const SettingsInterface& si, std::uint32_t unified_index, const ControllerTypeInfo& type);

// A trigger key of a macro changed. All keys of all the macro's trigger bindings act as one chord:
// nothing happens until each was reported once.
void PadSetMacroButtonState(InputBindingKey& key, std::uint32_t unified_index, std::uint32_t macro, bool pressed);
// Drives the macro's inputs with its pressure when it is on, 0 when off.
void PadApplyMacroOutput(std::uint32_t unified_index, const MacroButton& macro);
// Once per frame: flips the output of triggered macros that pulse.
void PadUpdateMacroButtons();
