#pragma once

#include "core/Input/InputSource.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kvex::test
{
	// An input source for any slot, with a device prefix of its own: device texts are
	// "{prefix}-{index}", inputs "Button{n}", "+Axis{n}", "-Axis{n}", "FullAxis{n}",
	// "Hat{n}{Up|Right|Down|Left}", "LargeMotor" and "SmallMotor", each with an optional "~" at the
	// end that inverts it. "*Axis{n}" carries the modifier value no source makes (3) and is never
	// written back. "B{n}" is an older spelling of "Button{n}": it parses with the
	// migration flag set. Parsing needs no open device; the test scripts the devices, layouts and
	// icons. Every Initialize, Shutdown, parse, SetMotor and SetMotorPair is recorded.
	//
	// Place() puts the source into its type's slot of the input manager until it is destroyed.
	class FakeInputSource final : public InputSource
	{
	public:
		FakeInputSource(InputSourceType type, std::string prefix);
		~FakeInputSource() override;

		void Place();

		void AddDevice(std::uint32_t index, std::string display_name, InputLayout layout = InputLayout::Unknown);
		// The glyph KeyToIcon gives for an input text ("Button0") of a device.
		void SetIcon(std::uint32_t index, std::string input, std::string glyph);
		// Initialize answers false (and the source stays stopped) while set.
		void FailInitialize(bool fail) { m_fail_initialize = fail; }
		// Starts or stops the source without a recorded call.
		void SetStarted(bool started) { m_started = started; }
		// Drives both motors in one call (recorded as SetMotorPair) instead of the base's two
		// SetMotor calls.
		void UseOwnMotorPair(bool own) { m_own_motor_pair = own; }
		// Runs inside Shutdown, after it is recorded.
		void OnShutdown(std::function<void()> action) { m_on_shutdown = std::move(action); }
		// Runs in the destructor.
		void OnDestroy(std::function<void()> action) { m_on_destroy = std::move(action); }
		// Runs inside PollEvents, after it is recorded: where a test raises the source's events.
		void OnPoll(std::function<void()> action) { m_on_poll = std::move(action); }

		// "Initialize", "UpdateSettings", "Shutdown", "PollEvents", "Parse {device}/{input}", "SetMotor {key text} {intensity}",
		// "SetMotorPair {large} {small} {large intensity} {small intensity}", in order.
		std::vector<std::string> Calls() const;
		void ClearCalls();

		const std::string& Prefix() const { return m_prefix; }
		InputSourceType Type() const { return m_type; }

		bool Initialize(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock) override;
		void UpdateSettings(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock) override;
		bool ReloadDevices() override;
		void Shutdown() override;
		bool IsInitialized() const override { return m_started; }
		void PollEvents() override;

		std::optional<InputBindingKey> ParseKeyString(std::string_view device, std::string_view binding) override;
		KeyString KeyToString(InputBindingKey key, bool display, bool migration) override;
		KeyString KeyToIcon(InputBindingKey key) override;

		DeviceList EnumerateDevices() override;
		std::vector<InputBindingKey> EnumerateMotors() override;
		bool GetGenericMapping(std::string_view device, GenericMapping& mapping) override;
		InputLayout GetControllerLayout(std::uint32_t index) override;

		void SetMotorPair(InputBindingKey large_key, InputBindingKey small_key, float large_intensity,
			float small_intensity) override;
		void SetMotor(InputBindingKey key, float intensity) override;

	private:
		struct Device
		{
			std::string display_name;
			InputLayout layout = InputLayout::Unknown;
			std::map<std::string, std::string> icons;
		};

		void Record(std::string call);
		// The input text of a key of this source ("+Axis1~"), empty for another source's key.
		std::string InputText(InputBindingKey key) const;

		InputSourceType m_type;
		std::string m_prefix;
		bool m_placed = false;
		bool m_started = false;
		bool m_fail_initialize = false;
		bool m_own_motor_pair = false;
		std::function<void()> m_on_shutdown;
		std::function<void()> m_on_poll;
		std::function<void()> m_on_destroy;
		std::map<std::uint32_t, Device> m_devices;
		mutable std::mutex m_calls_mutex;
		std::vector<std::string> m_calls;
	};
} // namespace kvex::test
