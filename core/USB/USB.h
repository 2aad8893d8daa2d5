#pragma once

#include "core/SIO/Pad.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SettingsInterface;
class StateWrapper;
struct OlvixConfig;
struct SettingSpec;

// The USB front: the console's two USB ports with the device plugged into each, the registry of
// device types that build them (UsbDeviceProxy.h), the ports' settings sections and the save-state
// block "USB". Front port n is wired to root-hub port n XOR 1 of the OHCI controller (UsbOhci.h).
// Messages number ports from 1.
//
// No device type is registered in this library: the only type offered is "None" ("Not
// Connected"), every configured type reads back as none and no device is ever created. The
// device paths run all the same, and tests register a type of their own.

// VM boot: a new controller, the clocks zeroed and each port's configured device created. False
// when the controller cannot be made.
bool UsbInitializeForVm();
// Both devices destroyed (no disconnect is signalled) and the controller freed.
void UsbShutdownDevices();
// The settings changed: a port whose type and subtype stayed re-reads its settings; any other is
// emptied and gets its newly configured device.
void UsbApplySettingsChange(const OlvixConfig& old);
// Saves or loads the block "USB". Saving answers false when it fails; loading always succeeds,
// ending in a reset of the clocks and the controller when the block cannot be used.
bool UsbSaveLoadState(StateWrapper& sw);

namespace USB
{
	// Creates and connects a port's configured device; nothing when no registered type is
	// configured or the type cannot build it.
	void CreateDevice(std::uint32_t port);
} // namespace USB

// The settings section of a USB port: "USB1" for port 0, "USB2" for port 1.
std::string UsbPortSectionName(std::uint32_t port);

// Setting names of the registered device types: -1 and every unregistered number are "None".
const char* UsbDeviceTypeKey(std::int32_t type);
// The registered type with that name, or -1.
std::int32_t UsbDeviceTypeFromName(std::string_view name);
// ("None", "Not Connected"), then (KeyName, DisplayName) of every registered type by number.
std::vector<std::pair<const char*, const char*>> UsbListDeviceTypes();
// The DisplayName of the type with that name; "Not Connected" when none.
const char* UsbDeviceTypeLabelByName(std::string_view name);
// A subtype's display name; "" past the type's subtypes, "Unknown" when no type has the name.
const char* UsbDeviceSubtypeLabel(std::string_view name, std::uint32_t index);
// The lists of the type with that name; empty when no type has the name.
std::span<const char* const> UsbDeviceSubtypes(std::string_view name);
std::span<const InputBindingInfo> UsbDeviceBindings(std::string_view type_name, std::uint32_t subtype);
std::span<const SettingSpec> UsbDeviceSettings(std::string_view type_name, std::uint32_t subtype);

// The port's configured type as the input overlay reads it: its glyph (null without a type), its
// bindings for the configured subtype, and the current value of one binding of the port's device
// by its bind index (0 when the port is empty).
const char* UsbPortDeviceIconName(std::uint32_t port);
std::span<const InputBindingInfo> UsbPortDeviceBindings(std::uint32_t port);
float UsbPortBindingValue(std::uint32_t port, std::uint32_t bind_index);
// Hands a binding's value to the port's device; nothing when the port is empty.
void UsbSetPortBindingValue(std::uint32_t port, std::uint32_t bind_index, float value);
// A host input device arrived or left: each port's device hears it, port 0 first.
void UsbNotifyInputDeviceConnected(std::string_view identifier);
void UsbNotifyInputDeviceDisconnected(std::string_view identifier);

// Settings of the ports in a store (any store: the settings pages and input profiles use them
// outside a VM). The type name is "Type" of the port's section, "None" when absent; a type's
// subtype is "{type}_subtype", 0 when absent; its bindings and settings are "{type}_{name}".
std::string UsbConfiguredDeviceType(const SettingsInterface& si, std::uint32_t port);
void UsbSetConfiguredDeviceType(SettingsInterface& si, std::uint32_t port, const char* name);
std::uint32_t UsbConfiguredSubtype(const SettingsInterface& si, std::uint32_t port, std::string_view type_name);
void UsbSetConfiguredSubtype(SettingsInterface& si, std::uint32_t port, std::string_view type_name, std::uint32_t subtype);
std::string UsbBindingKey(std::string_view type_name, std::string_view binding_name);
// Deletes the binding keys of the port's configured type and subtype.
void UsbClearPortBindings(SettingsInterface& si, std::uint32_t port);
// Copies both ports' type and subtype and the type's settings (copy_configuration) and its
// bindings (copy_bindings) from src to dest; a value src lacks is deleted in dest.
void UsbCopyPortSettings(SettingsInterface& dest, const SettingsInterface& src, bool copy_configuration, bool copy_bindings);
// Both sections emptied and set to "None".
void UsbWriteDefaultSettings(SettingsInterface& si);

// Tests: what a port answers, as if a device were in it; null empties it. It answers before the
// port's own device and type. The description must outlive its use; binding values and device
// notifications are written into it.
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
