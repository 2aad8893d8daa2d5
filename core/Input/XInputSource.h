#pragma once

#include "core/Input/InputSource.h"
#include "core/Input/XInputBackend.h"

#include <array>
#include <memory>

// Up to four Xbox-class controllers through the XInput library: every change of a button, stick
// or trigger becomes an input event, controllers are announced as they come and go, bindings read
// "XInput-{index}/{input}", and each controller's two motors can be driven. Off by default
// ("InputSources"/"XInput"); it reads no settings of its own and takes no lock: the input manager
// calls it.
class XInputSource final : public InputSource
{
public:
	static constexpr std::uint32_t MaxControllers = 4;

	explicit XInputSource(std::unique_ptr<XInputBackend> backend = MakeHostXInputBackend());
	~XInputSource() override;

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

	void SetMotorPair(InputBindingKey large_key, InputBindingKey small_key, float large_intensity,
		float small_intensity) override;
	void SetMotor(InputBindingKey key, float intensity) override;

private:
	struct Controller
	{
		// The last state read, standard or extended, whichever form the last read produced.
		alignas(4) std::array<std::uint8_t, sizeof(XInputExtendedState)> state{};
		XInputVibration vibration{};
		bool connected = false;
		bool has_large_motor = false;
		bool has_small_motor = false;
	};

	// The extended query where the library has it and it answers, else the state query; the
	// state query's code (Success after an extended read).
	std::uint32_t ReadController(std::uint32_t index, XInputState& standard, XInputExtendedState& extended, bool& got_extended);
	void CompareStandard(std::uint32_t index, const XInputState& now);
	void CompareExtended(std::uint32_t index, const XInputExtendedState& now);
	void Connect(std::uint32_t index);
	void Disconnect(std::uint32_t index);
	void SendVibration(std::uint32_t index);

	std::unique_ptr<XInputBackend> m_backend;
	bool m_loaded = false;
	bool m_state_by_ordinal = false;
	bool m_has_extended = false;
	std::array<Controller, MaxControllers> m_controllers;
};
