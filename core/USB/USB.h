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

class SettingsInterface;

// The device type name a port's section configures ("Type"), "None" when absent; and the subtype
// stored for that type name ("{type}_subtype"), 0 when absent.
std::string UsbConfiguredDeviceType(const SettingsInterface& si, std::uint32_t port);
std::uint32_t UsbConfiguredSubtype(const SettingsInterface& si, std::uint32_t port, std::string_view type_name);
// The bindings of a device type by name and subtype; empty when no type has the name. With no
// type registered, only a test device (below) answers, by its type_name.
std::span<const InputBindingInfo> UsbDeviceBindings(std::string_view type_name, std::uint32_t subtype);
// The settings key of a device binding: "{type}_{binding}".
std::string UsbBindingKey(std::string_view type_name, std::string_view binding_name);
// Hands a binding's value to the port's device; nothing when the port is empty.
void UsbSetPortBindingValue(std::uint32_t port, std::uint32_t bind_index, float value);
// A host input device arrived or left: each port's device hears it, port 0 first.
void UsbNotifyInputDeviceConnected(std::string_view identifier);
void UsbNotifyInputDeviceDisconnected(std::string_view identifier);

// Tests: what a port answers, as if a device were in it; null empties it. The description must
// outlive its use; binding values and device notifications are written into it.
struct UsbPortDeviceForTest
{
	const char* icon_name = nullptr;
	// The type name UsbDeviceBindings answers to (any subtype), or null.
	const char* type_name = nullptr;
	std::span<const InputBindingInfo> bindings;
	// By bind index; 0 past the end. UsbSetPortBindingValue grows it as needed.
	std::vector<float> values;
	// "Connected {identifier}" and "Disconnected {identifier}", in order.
	std::vector<std::string> notifications;
};
void UsbSetPortDeviceForTest(std::uint32_t port, UsbPortDeviceForTest* device);
