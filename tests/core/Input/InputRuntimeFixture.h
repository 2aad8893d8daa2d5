#pragma once

// The input manager's fixture with what the binding rebuild reads: the controller places hold
// recording DualShock 2s, the pad configuration is the test's own (restored after), the host has
// key names, and the rebuild runs under the settings lock as the VM manager runs it.

#include "HostKeyNames.h"
#include "InputTestFixture.h"
#include "RecordingPad.h"

#include "core/Config/LayeredSettingsInterface.h"
#include "core/Config/OlvixConfig.h"
#include "core/SIO/MacroButton.h"

#include <array>

namespace kvex::test
{
	class InputRuntimeTest : public InputManagerTest
	{
	protected:
		void SetUp() override
		{
			InputManagerTest::SetUp();
			m_saved_pads = CurrentConfig.Pad;
			CurrentConfig.Pad.ControllerTypes.fill(0);
			CurrentConfig.Pad.MultitapPort1 = false;
			CurrentConfig.Pad.MultitapPort2 = false;
			for (std::uint32_t i = 0; i < m_pads.size(); i++)
				PadInsertForTest(i, &m_pads[i]);
			PadResetMacroButtons();
		}

		void TearDown() override
		{
			// An empty rebuild also forgets the motor bindings.
			CurrentConfig.Pad.ControllerTypes.fill(0);
			MemorySettingsInterface empty;
			Rebuild(empty, empty, true, true);
			InputManager::Internal::SetTickSourceForTest(nullptr);
			InputManager::Internal::SetHostHotkeysForTest(nullptr);
			PadResetMacroButtons();
			for (std::uint32_t i = 0; i < m_pads.size(); i++)
				PadInsertForTest(i, nullptr);
			CurrentConfig.Pad = m_saved_pads;
			InputManagerTest::TearDown();
		}

		void Connect(std::uint32_t pad) { CurrentConfig.Pad.ControllerTypes[pad] = static_cast<std::uint8_t>(ControllerType::DualShock2); }

		static void Rebuild(SettingsInterface& binding_si, SettingsInterface& hotkey_si, bool binding_plain, bool hotkey_plain)
		{
			const auto lock = Host::LockSettings();
			InputManager::RebuildAllBindings(Host::LayeredSettings(), binding_si, hotkey_si, binding_plain, hotkey_plain);
		}
		// Without an input profile: everything from the layered settings.
		static void Rebuild() { Rebuild(Host::LayeredSettings(), Host::LayeredSettings(), false, false); }

		static InputBindingKey Key(std::string_view part)
		{
			const std::optional<InputBindingKey> key = InputManager::ParseBindingKey(part);
			EXPECT_TRUE(key.has_value()) << part;
			return key.value_or(InputBindingKey{});
		}

		// What a pad's inputs were handed since the last call.
		std::vector<RecordingPad::SetCall> TakeSets(std::uint32_t pad)
		{
			std::vector<RecordingPad::SetCall> sets = m_pads[pad].RecordedSets();
			m_pads[pad].ClearRecordedSets();
			return sets;
		}

		HostKeyNames m_keys;
		std::array<RecordingPad, 8> m_pads;
		OlvixConfig::PadOptions m_saved_pads;
	};
} // namespace kvex::test
