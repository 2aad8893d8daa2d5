#pragma once

#include "core/Input/InputTypes.h"

#include "common/SmallString.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SettingsInterface;

// One family of host game controllers (SDL, DirectInput, XInput) as the input manager reaches it:
// it starts and stops its back end from the settings, turns device state into events on input
// keys, parses and prints the device part of binding texts, lists devices and motors, drives
// motors, proposes automatic mappings and tells a controller's face-button layout.
class InputSource
{
public:
	// The text of one binding part as a source writes it: 64 characters without allocating.
	using KeyString = SmallString<64>;
	using DeviceList = std::vector<std::pair<std::string, std::string>>;
	using GenericMapping = std::vector<std::pair<GenericInputBinding, std::string>>;

	InputSource() = default;
	virtual ~InputSource() = default;
	InputSource(const InputSource&) = delete;
	InputSource& operator=(const InputSource&) = delete;

	// Starts the back end and reads its settings; false when it could not start. The settings lock
	// is held on entry and on return; the source may release it while its back end starts.
	virtual bool Initialize(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock) = 0;
	// Re-reads the settings of a started source, under the same lock rule.
	virtual void UpdateSettings(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock) = 0;
	// Looks for added and removed devices; true when the set changed.
	virtual bool ReloadDevices() = 0;
	virtual void Shutdown() = 0;
	virtual bool IsInitialized() const = 0;
	// Delivers pending device and input changes to the input manager.
	virtual void PollEvents() = 0;

	// The key a binding part names (device text and input text), or none when it names nothing of
	// this source.
	virtual std::optional<InputBindingKey> ParseKeyString(std::string_view device, std::string_view binding) = 0;
	// display false: the binding text ParseKeyString reads back; true: a text for people. With
	// migration set an inverted axis keeps its mark whatever "IgnoreInversion" says. Empty for a
	// key of another source or an unknown subtype.
	virtual KeyString KeyToString(InputBindingKey key, bool display, bool migration) = 0;
	// The device prefix and an icon glyph of the input; empty without a glyph.
	virtual KeyString KeyToIcon(InputBindingKey key) = 0;

	// (identifier, display name) of every open device; the identifier is its bindings' device text.
	virtual DeviceList EnumerateDevices() = 0;
	// The motor and haptic keys of every open device.
	virtual std::vector<InputBindingKey> EnumerateMotors() = 0;
	// Appends the automatic mapping of one device; false when it is not open or cannot be mapped.
	virtual bool GetGenericMapping(std::string_view device, GenericMapping& mapping) = 0;
	virtual InputLayout GetControllerLayout(std::uint32_t index) = 0;

	// Drives both motors of one pad; a key of all zero bits is no motor. The base sets each
	// motor on its own.
	virtual void SetMotorPair(InputBindingKey large_key, InputBindingKey small_key, float large_intensity,
		float small_intensity);
	// Sets one motor or haptic device, 0 off to 1 full.
	virtual void SetMotor(InputBindingKey key, float intensity) = 0;

	// Keys with the type and index cut to their fields' widths, modifier, invert and migration clear.
	static InputBindingKey MakeButtonKey(InputSourceType type, std::uint32_t index, std::uint32_t button);
	static InputBindingKey MakeAxisKey(InputSourceType type, std::uint32_t index, std::uint32_t axis);
	// data = hat × directions per hat + direction.
	static InputBindingKey MakeHatKey(InputSourceType type, std::uint32_t index, std::uint32_t hat,
		std::uint8_t direction, std::uint32_t directions_per_hat);
	static InputBindingKey MakeMotorKey(InputSourceType type, std::uint32_t index, std::uint32_t motor);

	// An optional "-", then decimal digits up to the first other character (the rest is ignored),
	// within the signed 32-bit range; none without a digit.
	static std::optional<std::int32_t> ReadLeadingInt32(std::string_view text);
	// The device index of a device text "{prefix}{number}": an optional "-", then decimal digits
	// up to the first other character (the rest is ignored), within the signed 32-bit range and
	// not negative; the low 8 bits. None without the prefix or a digit.
	static std::optional<std::uint32_t> ParseDeviceIndex(std::string_view device, std::string_view prefix);

	// "InputSources"/"IgnoreInversion" of the base settings, false when absent: whether sources
	// write inverted joystick axes without their mark.
	static bool IgnoreInversionEnabled();
};
