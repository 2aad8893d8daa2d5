/*
 * Imitates the XInput library for tests, from finding the module to reading pads. Load applies the
 * search rules and remembers the library's name; the ordinal and export queries succeed only while
 * a name is held. Pad calls answer from the pads array whether or not a library is loaded, and
 * counters and lists record what was asked.
 */
#include "ScriptedXInput.h"

namespace kvex::test
{
	void ScriptedXInput::Plug(std::uint32_t index, std::uint32_t packet)
	{
		// An index outside the array throws std::out_of_range, unlike the query calls, which
		// answer DeviceNotConnected.
		Pad& pad = pads.at(index);
		pad.state_result = Success;
		pad.state = {};
		pad.state.packet_number = packet;
		pad.capabilities_result = Success;
		pad.capabilities = {};
		pad.capabilities.vibration = {65535, 65535};
	}

	void ScriptedXInput::Unplug(std::uint32_t index)
	{
		pads.at(index) = Pad{};
	}

	bool ScriptedXInput::Load(std::string_view name, bool application_folder_only)
	{
		// Recorded before the outcome is known, so failed attempts are kept in order.
		load_attempts.emplace_back(std::string(name), application_folder_only);
		const bool present = loadable.contains(std::string(name));
		// The system's search finds no "xinput1_3" of its own: it is shipped beside the program.
		const bool found = name == "xinput1_3" ? present && application_folder_has_1_3 && application_folder_only : present;
		// A failed attempt leaves the previously loaded name in place.
		if (found)
			loaded_library = name;
		return found;
	}

	void ScriptedXInput::Unload()
	{
		unloads++;
		loaded_library.clear();
	}

	bool ScriptedXInput::HasStateOrdinal() const
	{
		return !loaded_library.empty() && state_ordinal;
	}

	bool ScriptedXInput::HasExport(std::string_view name) const
	{
		return !loaded_library.empty() && exports.contains(std::string(name));
	}

	std::uint32_t ScriptedXInput::GetState(bool by_ordinal, std::uint32_t index, XInputState& state)
	{
		(by_ordinal ? ordinal_reads : named_reads)++;
		if (index >= pads.size())
			return DeviceNotConnected;
		const Pad& pad = pads[index];
		// The script's pad is copied and only the copy is masked: buttons 0x0410 read by name give
		// 0x0010, by ordinal 0x0410.
		if (pad.state_result == Success)
		{
			state = pad.state;
			// Only the ordinal query reports the guide button.
			if (!by_ordinal)
				state.gamepad.buttons &= static_cast<std::uint16_t>(~0x0400u);
		}
		return pad.state_result;
	}

	std::uint32_t ScriptedXInput::GetExtended(std::uint32_t index, XInputExtendedState& state)
	{
		// Plugging a pad in does not provide extended state; the test has to set it separately.
		if (index >= pads.size() || !pads[index].extended)
			return DeviceNotConnected;
		state = *pads[index].extended;
		return Success;
	}

	std::uint32_t ScriptedXInput::SetState(std::uint32_t index, const XInputVibration& vibration)
	{
		// Succeeds for any index, plugged in or not, so tests judge the recorded list rather than
		// the result.
		vibrations.emplace_back(index, vibration);
		return Success;
	}

	std::uint32_t ScriptedXInput::GetCapabilities(std::uint32_t index, std::uint32_t, XInputCapabilities& capabilities)
	{
		if (index >= pads.size())
			return DeviceNotConnected;
		if (pads[index].capabilities_result == Success)
			capabilities = pads[index].capabilities;
		return pads[index].capabilities_result;
	}

	std::uint32_t ScriptedXInput::LastError() const
	{
		return last_error;
	}
} // namespace kvex::test
