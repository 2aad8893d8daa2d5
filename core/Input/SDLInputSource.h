#pragma once

#include "core/Input/InputSource.h"
#include "core/Input/SDLApi.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Game controllers through SDL: the devices "SDL-0", "SDL-1", ... by player id. Opens every
// controller SDL announces (as a gamepad when SDL has a mapping for it, else as a plain
// joystick), turns its axes, buttons and hats into input events, drives its motors and light bar,
// lists devices and motors, proposes automatic mappings, and reads and writes the input texts of
// its bindings, older SDL2-era forms included.
//
// The controller list changes only on the thread that polls and applies settings. Readers on
// other threads (listings, layout, motors, display texts) take the list's mutex; event handling
// copies what it needs under it and calls out with no lock held.
class SDLInputSource final : public InputSource
{
public:
	explicit SDLInputSource(SdlApi api = SdlApi::FromSDL2());
	~SDLInputSource() override;
	// The input manager's factory of the SDL slot.
	static std::unique_ptr<InputSource> Create();

	bool Initialize(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock) override;
	void UpdateSettings(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock) override;
	bool ReloadDevices() override;
	void Shutdown() override;
	bool IsInitialized() const override;
	void PollEvents() override;

	std::optional<InputBindingKey> ParseKeyString(std::string_view device, std::string_view binding) override;
	KeyString KeyToString(InputBindingKey key, bool display, bool migration) override;
	KeyString KeyToIcon(InputBindingKey key) override;

	DeviceList EnumerateDevices() override;
	std::vector<InputBindingKey> EnumerateMotors() override;
	bool GetGenericMapping(std::string_view device, GenericMapping& mapping) override;
	InputLayout GetControllerLayout(std::uint32_t index) override;

	void SetMotorPair(
		InputBindingKey large_key, InputBindingKey small_key, float large_intensity, float small_intensity) override;
	void SetMotor(InputBindingKey key, float intensity) override;

	// One SDL event; true when it was taken.
	bool ProcessEvent(const SDL_Event& event);
	// Opens the device of an added event (SDL's device index); false when nothing was added.
	bool OpenDevice(std::int32_t device_index, bool as_gamepad);
	// Closes the controller of an SDL instance id; false when none has it.
	bool CloseDevice(std::int32_t instance_id);

	// "SDLExtra"/"Player{n}LED" as 0xRRGGBB, the player's default when absent or unreadable.
	static std::uint32_t ReadLedColour(const SettingsInterface& si, std::uint32_t player);
	// Deletes the four players' LED keys so that the default colours apply.
	static void WriteDefaultLedColors(SettingsInterface& si);
	// After a binding of an older face-button form was turned into a position: base settings
	// "UI"/"SDL2NintendoLayout" becomes "auto" unless set, and the full-screen UI's glyphs follow.
	static void MigrationFollowUp();

	// Where input events go: InputManager::InvokeEvents unless a test watches them.
	using EventSink = std::function<void(InputBindingKey key, float value, GenericInputBinding generic,
		GenericInputBinding negative, GenericInputBinding positive)>;
	void SetEventSinkForTest(EventSink sink);

	// Tests: the player ids waiting for a gamepad to resolve an older face-button binding, and
	// whether the one-time notice of that conversion is still to be given.
	std::vector<std::int32_t> PendingMigrationIds();
	static void ResetMigrationNoticeForTest();

private:
	struct ControllerEntry
	{
		SdlApi::Haptic* haptic = nullptr;
		SdlApi::Gamepad* gamepad = nullptr;
		SdlApi::Joystick* joystick = nullptr;
		std::array<std::uint16_t, 2> intensities = {};
		std::int32_t haptic_effect = -1;
		std::int32_t instance_id = -1;
		std::int32_t player_id = -1;
		bool gamepad_rumble = false;
		std::vector<bool> mapped_buttons;
		std::vector<bool> mapped_axes;
		std::vector<std::uint8_t> hat_states;
	};

	// What a text or icon needs to know of a controller.
	struct ControllerFacts
	{
		bool open = false;
		bool is_gamepad = false;
		std::int32_t real_type = SdlApi::TypeJoystick;
		bool pressure_ps3 = false;
		std::array<std::int32_t, 4> labels = {};
	};

	void LoadSettings(SettingsInterface& si);
	void SetHints();
	bool InitializeSubsystem();
	void CloseAllDevices();
	void QuitSubsystem();
	void PumpEvents();
	bool ProcessHatEvent(std::int32_t instance_id, std::uint32_t hat, std::uint8_t bits);
	void SendRumble(ControllerEntry& entry);
	void ApplyLed(const ControllerEntry& entry, std::uint32_t colour);
	bool IsPressureSensitivePS3Pad(const ControllerEntry& entry) const;
	std::optional<InputBindingKey> ConvertFaceButton(std::int32_t player_id, std::uint32_t letter);

	ControllerEntry* FindByInstance(std::int32_t instance_id);
	ControllerEntry* FindByPlayer(std::int32_t player_id);
	ControllerFacts FactsOf(std::int32_t player_id);

	static void SdlLogSink(int priority, const char* message);

	void Deliver(InputBindingKey key, float value, GenericInputBinding generic = GenericInputBinding::Unknown,
		GenericInputBinding negative = GenericInputBinding::Unknown,
		GenericInputBinding positive = GenericInputBinding::Unknown);

	SdlApi m_api;
	EventSink m_event_sink;
	std::vector<ControllerEntry> m_controllers;
	std::mutex m_controllers_mutex;
	std::vector<std::int32_t> m_pending_migration;
	std::array<std::uint32_t, 4> m_led_colours = {};
	std::vector<std::pair<std::string, std::string>> m_sdl_hints;
	bool m_started = false;
	bool m_enhanced_mode = false;
	bool m_raw_input = false;
	bool m_ps5_player_led = false;
	// A face-button conversion asked for MigrationFollowUp: run at the next poll on this thread.
	std::atomic<bool> m_migration_follow_up{false};
};
