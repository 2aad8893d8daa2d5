#pragma once

#include "core/Input/DInputBackend.h"
#include "core/Input/InputSource.h"

#include <memory>
#include <vector>

// Game controllers through DirectInput 8: every attached controller is set up in the extended
// joystick format, polled, and every change of an axis, button or hat direction becomes an input
// event. Bindings read "DInput-{index}/{input}", where the index is the device's place in the
// list (a removal renumbers the later devices). No motors, generic mapping, icons or layout. Off
// by default ("InputSources"/"DInput"); it takes no lock of its own.
class DInputSource final : public InputSource
{
public:
	static constexpr std::uint32_t MaxButtons = 128;
	static constexpr std::uint32_t MaxHats = 4;
	// Hat directions are button data from here on: FirstHatButton + 4 × hat + direction.
	static constexpr std::uint32_t FirstHatButton = 128;

	explicit DInputSource(std::unique_ptr<DInputBackend> backend = MakeHostDInputBackend());
	~DInputSource() override;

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
	struct Device
	{
		std::unique_ptr<DInputDevice> device;
		DInputJoyState2 last_state{};
		DInputGuid instance;
		// State offsets of the axes the device has, in candidate order.
		std::vector<std::uint32_t> axis_offsets;
		std::uint32_t buttons = 0;
		std::uint32_t hats = 0;
		bool needs_polling = true;
	};

	bool SetUpDevice(Device& device, const std::string& name);
	void CompareState(std::uint32_t index, Device& device, const DInputJoyState2& now);
	void ReleaseAll();

	std::unique_ptr<DInputBackend> m_backend;
	bool m_module_loaded = false;
	bool m_interface_created = false;
	// Set while the source is started; the native window the cooperative level is set on (0 where
	// the back end needs none).
	std::optional<std::uint64_t> m_window;
	std::vector<Device> m_devices;
};
