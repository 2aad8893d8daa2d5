#pragma once

// A started SDL source over real SDL2 with virtual joysticks: devices are attached with
// SDL_JoystickAttachVirtualEx, their inputs set through SDL's virtual setters, and the source's
// events, rumble calls and light-bar colours recorded.

#include "HostServiceRecorder.h"
#include "LogCapture.h"

#include "common/MemorySettingsInterface.h"
#include "core/Config/HostSettings.h"
#include "core/Input/SDLInputSource.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kvex::test
{
	// What a virtual device heard from SDL.
	struct VirtualDeviceLog
	{
		std::vector<std::pair<std::uint16_t, std::uint16_t>> rumbles;
		std::vector<std::uint32_t> leds;
	};

	struct VirtualPadSpec
	{
		bool gamepad = true;
		int axes = 6;
		int buttons = 21;
		int hats = 0;
		std::uint32_t button_mask = 0x1FFFFF;
		std::uint32_t axis_mask = 0x3F;
		bool rumble = true;
		bool led = true;
		const char* name = "Virtual Pad";
	};

	struct SourceEvent
	{
		InputBindingKey key;
		float value;
		GenericInputBinding generic;
		GenericInputBinding negative;
		GenericInputBinding positive;
	};

	class SDLSourceTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// Before SDL starts: no window system, no real HID devices in the way.
			setenv("SDL_VIDEODRIVER", "dummy", 1);
			m_saved_base = Host::Internal::BaseSettingsLayer();
			Host::Internal::SetBaseSettingsLayer(&m_base);
			SDLInputSource::ResetMigrationNoticeForTest();
			m_settings.SetStringValue("SDLHints", "SDL_JOYSTICK_HIDAPI", "0");
		}

		void TearDown() override
		{
			for (SDL_Joystick* handle : m_handles)
				SDL_JoystickClose(handle);
			m_handles.clear();
			if (m_source)
				m_source->Shutdown();
			m_source.reset();
			if (m_holds_joysticks)
				SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
			m_holds_joysticks = false;
			Host::Internal::SetBaseSettingsLayer(m_saved_base);
		}

		// Makes and starts the source; false when SDL did not start.
		bool Start(SdlApi api = SdlApi::FromSDL2())
		{
			m_source = std::make_unique<SDLInputSource>(std::move(api));
			m_source->SetEventSinkForTest([this](InputBindingKey key, float value, GenericInputBinding generic,
											  GenericInputBinding negative, GenericInputBinding positive) {
				m_events.push_back({key, value, generic, negative, positive});
			});
			std::mutex mutex;
			std::unique_lock lock(mutex);
			const bool started = m_source->Initialize(m_settings, lock);
			// The test's own hold on the joysticks keeps the virtual devices (and its handles of
			// them) alive while the source restarts SDL.
			if (started && !m_holds_joysticks)
				m_holds_joysticks = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
			return started;
		}

		// Everything removed and set up again, for a test that runs cases in turn.
		void Restart()
		{
			TearDown();
			SetUp();
		}

		void ApplySettings()
		{
			std::mutex mutex;
			std::unique_lock lock(mutex);
			m_source->UpdateSettings(m_settings, lock);
		}

		// Attaches a virtual device and returns SDL's handle of it (the test's own reference).
		SDL_Joystick* Attach(const VirtualPadSpec& shape, VirtualDeviceLog* log = nullptr)
		{
			SDL_VirtualJoystickDesc desc = {};
			desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
			desc.type =
				static_cast<Uint16>(shape.gamepad ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_FLIGHT_STICK);
			desc.naxes = static_cast<Uint16>(shape.axes);
			desc.nbuttons = static_cast<Uint16>(shape.buttons);
			desc.nhats = static_cast<Uint16>(shape.hats);
			desc.button_mask = shape.button_mask;
			desc.axis_mask = shape.axis_mask;
			desc.name = shape.name;
			desc.userdata = log;
			if (shape.rumble)
				desc.Rumble = [](void* userdata, Uint16 low, Uint16 high) {
					if (userdata)
						static_cast<VirtualDeviceLog*>(userdata)->rumbles.emplace_back(low, high);
					return 0;
				};
			if (shape.led)
				desc.SetLED = [](void* userdata, Uint8 r, Uint8 g, Uint8 b) {
					if (userdata)
						static_cast<VirtualDeviceLog*>(userdata)->leds.push_back(
							(static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) | b);
					return 0;
				};
			const int index = SDL_JoystickAttachVirtualEx(&desc);
			EXPECT_GE(index, 0) << SDL_GetError();
			SDL_Joystick* handle = SDL_JoystickOpen(index);
			EXPECT_NE(handle, nullptr) << SDL_GetError();
			if (handle)
				m_handles.push_back(handle);
			return handle;
		}

		// Removes a virtual device; its added events must have been polled.
		void Detach(SDL_Joystick* handle)
		{
			const SDL_JoystickID id = SDL_JoystickInstanceID(handle);
			for (int i = 0; i < SDL_NumJoysticks(); i++)
			{
				if (SDL_JoystickGetDeviceInstanceID(i) == id)
				{
					SDL_JoystickDetachVirtual(i);
					break;
				}
			}
			std::erase(m_handles, handle);
			SDL_JoystickClose(handle);
		}

		void Poll() { m_source->PollEvents(); }

		// Polls until the condition holds, at most two seconds: for what SDL itself delays.
		template <typename Condition>
		bool PollUntil(Condition condition)
		{
			const Uint64 deadline = SDL_GetTicks64() + 2000;
			for (;;)
			{
				Poll();
				if (condition())
					return true;
				if (SDL_GetTicks64() > deadline)
					return false;
				SDL_Delay(1);
			}
		}

		std::vector<SourceEvent> TakeEvents() { return std::exchange(m_events, {}); }

		MemorySettingsInterface m_settings;
		MemorySettingsInterface m_base;
		SettingsInterface* m_saved_base = nullptr;
		std::unique_ptr<SDLInputSource> m_source;
		std::vector<SourceEvent> m_events;
		std::vector<SDL_Joystick*> m_handles;
		bool m_holds_joysticks = false;
	};

	inline InputBindingKey SdlKey(std::uint32_t player, InputSubclass subclass, std::uint32_t data)
	{
		InputBindingKey key = {};
		key.source_type = static_cast<std::uint32_t>(InputSourceType::SDL);
		key.source_index = player;
		key.source_subtype = static_cast<std::uint32_t>(subclass);
		key.data = data;
		return key;
	}
} // namespace kvex::test
