#pragma once

#include <cstdint>
#include <span>
#include <string_view>

class SettingsInterface;
class StateWrapper;
struct InputBindingInfo;
struct SettingSpec;
struct USBDevice;

// One USB device type: what the user and the settings see of it, and how its devices are built,
// fed and saved. Each type is one static instance in the registry; the front calls it for the
// device it built in a port. The device record belongs to the type, which frees it through the
// device's destroy callback.
class UsbDeviceProxy
{
public:
	virtual ~UsbDeviceProxy() = default;

	// Shown to the user.
	virtual const char* DisplayName() const = 0;
	// The value stored under "Type" and the prefix of the type's keys.
	virtual const char* KeyName() const = 0;
	// The input overlay's glyph of the type.
	virtual const char* Icon() const = 0;
	// Display names of the subtypes; the index is the subtype number.
	virtual std::span<const char* const> SubtypeNames() const = 0;
	virtual std::span<const InputBindingInfo> BindingList(std::uint32_t subtype) const = 0;
	virtual std::span<const SettingSpec> SettingList(std::uint32_t subtype) const = 0;

	// Builds a device for a front port from the settings (the caller holds the settings lock);
	// null on failure.
	virtual USBDevice* Create(SettingsInterface& si, std::uint32_t port, std::uint32_t subtype) const = 0;
	virtual float ReadBindingValue(USBDevice* device, std::uint32_t bind_index) const = 0;
	virtual void WriteBindingValue(USBDevice* device, std::uint32_t bind_index, float value) const = 0;
	// The type's own part of the device's saved state; false when it cannot be saved or loaded.
	virtual bool TransferState(USBDevice* device, StateWrapper& sw) const = 0;
	// Re-reads the settings without rebuilding the device (the caller holds the settings lock).
	virtual void ApplySettings(USBDevice* device, SettingsInterface& si) const = 0;
	virtual void HostDeviceConnected(USBDevice* device, std::string_view identifier) const = 0;
	virtual void HostDeviceDisconnected(USBDevice* device, std::string_view identifier) const = 0;
};

// The registered device types by type number. Nothing registers a type in this library, so the
// registry stays empty and no port ever holds a device. Lookups take no lock: the registry does
// not change while the machine runs.
const UsbDeviceProxy* UsbFindDeviceType(std::int32_t type);
// The type whose KeyName is the name, with its number in *type; null (and -1) when none.
const UsbDeviceProxy* UsbFindDeviceTypeByName(std::string_view name, std::int32_t* type = nullptr);

// Tests: registers a type under a number (null removes it). The proxy must outlive its entry;
// no device of it may be alive when it is removed.
void UsbRegisterDeviceTypeForTest(std::int32_t type, const UsbDeviceProxy* proxy);
