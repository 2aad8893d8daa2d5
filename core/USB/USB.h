#pragma once

#include "core/SIO/Pad.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct OlvixConfig;

// The settings changed: a port whose device changed would be reopened. No device is opened from
// the settings yet, so there is nothing to reopen.
void UsbApplySettingsChange(const OlvixConfig& old);

// The settings section of a USB port: "USB1" for port 0, "USB2" for port 1.
std::string UsbPortSectionName(std::uint32_t port);

// Setting names of the registered USB device types. No device type is registered in this
// library, so every port holds no device: -1, named "None".
const char* UsbDeviceTypeKey(std::int32_t type);
// The registered type with that name, or -1.
std::int32_t UsbDeviceTypeFromName(std::string_view name);

// The device in a port (0 or 1) as the input overlay reads it: its glyph (null when none), its
// bindings for the configured subtype and the current value of one binding by its bind index.
// With no device type registered, a port answers null, no bindings and 0.
const char* UsbPortDeviceIconName(std::uint32_t port);
std::span<const InputBindingInfo> UsbPortDeviceBindings(std::uint32_t port);
float UsbPortBindingValue(std::uint32_t port, std::uint32_t bind_index);

// Tests: what a port answers, as if a device were in it; null empties it. The description must
// outlive its use.
struct UsbPortDeviceForTest
{
	const char* icon_name = nullptr;
	std::span<const InputBindingInfo> bindings;
	// By bind index; 0 past the end.
	std::vector<float> values;
};
void UsbSetPortDeviceForTest(std::uint32_t port, const UsbPortDeviceForTest* device);
