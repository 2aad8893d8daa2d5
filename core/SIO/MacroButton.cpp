/*
 * Turns host key events into macro output on the emulated controllers. A fixed table of
 * controllers by macros holds both the loaded settings and the running state. A key event updates
 * a macro's trigger, which sets its output; the per-frame update then flips that output for as
 * long as a pulsing macro stays triggered. The table has to be reset before settings are loaded,
 * because loading overwrites only the configured fields of the macros it finds.
 */
#include "core/SIO/MacroButton.h"

#include "common/Logging.h"
#include "common/SettingsInterface.h"
#include "common/TextUtil.h"
#include "core/Config/HostSettings.h"
#include "core/Config/LayeredSettingsInterface.h"
#include "core/Input/InputManager.h"
#include "core/SIO/Pad.h"

#include <fmt/format.h>

#include <array>
#include <limits>

namespace
{
	std::array<std::array<MacroButton, PadMacroButtonCount>, PadMacroControllerCount> g_MacroButtons;

	// The number of chord parts of all trigger bindings of a macro, from the settings in effect.
	std::size_t TriggerKeyCount(std::uint32_t unified_index, std::uint32_t macro)
	{
		const std::string section = PadSectionName(unified_index);
		const std::string key = fmt::format("Macro{}", macro + 1);
		// The settings pages write the stores from their own thread.
		const std::unique_lock lock = Host::LockSettings();
		std::size_t count = 0;
		for (const std::string& binding : Host::LayeredSettings().LookupStringList(section.c_str(), key.c_str()))
			count += InputManager::SplitChordParts(binding).size();
		return count;
	}
} // namespace

MacroButton* PadMacroButtonAt(std::uint32_t unified_index, std::uint32_t macro)
{
	if (unified_index >= PadMacroControllerCount || macro >= PadMacroButtonCount)
		return nullptr;
	return &g_MacroButtons[unified_index][macro];
}

void PadResetMacroButtons()
{
	for (auto& controller : g_MacroButtons)
	{
		for (MacroButton& macro : controller)
			macro = MacroButton();
	}
}

void PadLoadMacroButtonConfig(const SettingsInterface& si, std::uint32_t unified_index, const ControllerTypeInfo& type)
{
	if (unified_index >= PadMacroControllerCount)
		return;
	const std::string section = PadSectionName(unified_index);
	for (std::uint32_t m = 0; m < PadMacroButtonCount; m++)
	{
		std::string binds;
		// A macro without this key keeps what its entry already held, so old macros vanish only
		// through the earlier reset.
		if (!si.LookupStringValue(section.c_str(), fmt::format("Macro{}Binds", m + 1).c_str(), &binds))
			continue;

		std::uint32_t frequency = 0;
		si.LookupUIntValue(section.c_str(), fmt::format("Macro{}Frequency", m + 1).c_str(), &frequency);
		float pressure = 1.0f;
		si.LookupFloatValue(section.c_str(), fmt::format("Macro{}Pressure", m + 1).c_str(), &pressure);
		bool toggle = false;
		si.LookupBoolValue(section.c_str(), fmt::format("Macro{}Toggle", m + 1).c_str(), &toggle);

		std::vector<std::uint32_t> inputs;
		for (const std::string_view name : TextUtil::SplitOn(binds, '&', true))
		{
			bool found = false;
			for (std::uint32_t i = 0; i < type.num_bindings; i++)
			{
				if (type.bindings[i].name && name == type.bindings[i].name)
				{
					inputs.push_back(i);
					found = true;
					break;
				}
			}
			if (!found)
			{
				Logging::WriteView(LogLevel::Info, ConsoleColour::StrongRed,
					fmt::format("Invalid bind '{}' in macro button {} for pad {}", name, m, unified_index));
			}
		}
		if (inputs.empty())
			continue;

		MacroButton& macro = g_MacroButtons[unified_index][m];
		macro.inputs = std::move(inputs);
		// Clamping keeps a large value long instead of letting it wrap: 70000 becomes 65535, where
		// a plain cast would give 4464.
		macro.toggleFrequency = static_cast<std::uint16_t>(std::min<std::uint32_t>(frequency, std::numeric_limits<std::uint16_t>::max()));
		macro.pressure = pressure;
		macro.toggle = toggle;
	}
}

void PadSetMacroButtonState(InputBindingKey& key, std::uint32_t unified_index, std::uint32_t macro_index, bool pressed)
{
	if (key.bits == 0 || unified_index >= PadMacroControllerCount || macro_index >= PadMacroButtonCount)
		return;
	MacroButton& macro = g_MacroButtons[unified_index][macro_index];
	if (macro.inputs.empty())
		return;

	const std::size_t parts = TriggerKeyCount(unified_index, macro_index);
	macro.triggerKeys[key] = pressed;
	// With keys A and B bound, A alone leaves one entry against two parts and stops here; once B
	// is reported too, the chord can be judged. A release is recorded as well, so it counts as a
	// report.
	if (macro.triggerKeys.size() != parts)
		return;
	// A release skips this check, since one lifted key is enough to end a held chord.
	if (parts >= 2 && pressed)
	{
		for (const auto& [trigger, held] : macro.triggerKeys)
		{
			if (!held)
				return;
		}
	}

	bool state;
	if (macro.toggle)
	{
		if (!pressed)
			return;
		state = !macro.triggerState;
	}
	else
	{
		state = pressed;
		if (state == macro.triggerState)
			return;
	}

	// A full period is loaded on each trigger change, so the first pulse is as long as the later
	// ones.
	macro.toggleCounter = macro.toggleFrequency;
	macro.triggerState = state;
	// A pulsing macro may be in its off phase when the trigger ends; the output then already
	// matches and nothing is sent.
	if (macro.active != state)
	{
		macro.active = state;
		PadApplyMacroOutput(unified_index, macro);
	}
}

void PadApplyMacroOutput(std::uint32_t unified_index, const MacroButton& macro)
{
	PadBase* pad = PadAtIndex(unified_index);
	if (!pad)
		return;
	const float value = macro.active ? macro.pressure : 0.0f;
	for (const std::uint32_t input : macro.inputs)
		pad->Set(input, value);
}

void PadUpdateMacroButtons()
{
	for (std::uint32_t index = 0; index < PadMacroControllerCount; index++)
	{
		for (MacroButton& macro : g_MacroButtons[index])
		{
			if (!macro.triggerState || macro.toggleFrequency == 0)
				continue;
			// The counter was loaded when the trigger turned on, so it is at least 1 here. With a
			// frequency of 3 the output flips on the third update after that, giving three frames
			// on and three off.
			if (--macro.toggleCounter > 0)
				continue;
			macro.toggleCounter = macro.toggleFrequency;
			macro.active = !macro.active;
			PadApplyMacroOutput(index, macro);
		}
	}
}
