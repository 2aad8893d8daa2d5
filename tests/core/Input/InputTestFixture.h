#pragma once

// A clean input manager for each test: empty binding tables and no hook, a base settings layer
// of its own, and fake sources in the three controller slots with the device texts of the real
// sources ("SDL-0", "DInput-0", "XInput-0"), started.

#include "FakeInputSource.h"

#include "common/MemorySettingsInterface.h"
#include "core/Config/HostSettings.h"
#include "core/Input/InputManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvex::test
{
	class InputManagerTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			Host::Internal::SetBaseSettingsLayer(&m_base);
			ClearBindings();
			for (FakeInputSource* source : Sources())
			{
				source->Place();
				source->SetStarted(true);
			}
		}

		void TearDown() override
		{
			InputManager::RemoveBindingHook();
			ClearBindings();
			Host::Internal::SetBaseSettingsLayer(nullptr);
		}

		static void ClearBindings()
		{
			const auto lock = InputManager::Internal::LockBindingMapForWrite();
			InputManager::Internal::ClearBindingTables();
		}

		// Binds a list as the binding rebuild does, in a profile-like plain store of the test's own.
		void Bind(const std::vector<std::string>& list, const InputManager::InputEventHandler& handler,
			InputBindingInfo::Type type = InputBindingInfo::Type::Button)
		{
			InputManager::AddBinding(list, handler, type, m_profile, "Pad1", "Cross", true);
		}

		std::vector<FakeInputSource*> Sources() { return {&m_sdl, &m_dinput, &m_xinput}; }

		MemorySettingsInterface m_base;
		MemorySettingsInterface m_profile;
		FakeInputSource m_sdl{InputSourceType::SDL, "SDL"};
		FakeInputSource m_dinput{InputSourceType::DInput, "DInput"};
		FakeInputSource m_xinput{InputSourceType::XInput, "XInput"};
	};
} // namespace kvex::test
