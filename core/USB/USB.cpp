#include "core/USB/USB.h"

#include "common/SettingsInterface.h"

#include <array>
#include <fmt/format.h>

namespace
{
	constexpr std::uint32_t kPorts = 2;
	std::array<UsbPortDeviceForTest*, kPorts> s_testDevices = {};

	UsbPortDeviceForTest* DeviceIn(std::uint32_t port)
	{
		return port < kPorts ? s_testDevices[port] : nullptr;
	}
} // namespace

std::string UsbPortSectionName(std::uint32_t port)
{
	return fmt::format("USB{}", port + 1);
}

const char* UsbDeviceTypeKey(std::int32_t)
{
	return "None";
}

std::int32_t UsbDeviceTypeFromName(std::string_view)
{
	return -1;
}

const char* UsbPortDeviceIconName(std::uint32_t port)
{
	const UsbPortDeviceForTest* device = DeviceIn(port);
	return device ? device->icon_name : nullptr;
}

std::span<const InputBindingInfo> UsbPortDeviceBindings(std::uint32_t port)
{
	const UsbPortDeviceForTest* device = DeviceIn(port);
	return device ? device->bindings : std::span<const InputBindingInfo>();
}

float UsbPortBindingValue(std::uint32_t port, std::uint32_t bind_index)
{
	const UsbPortDeviceForTest* device = DeviceIn(port);
	return device && bind_index < device->values.size() ? device->values[bind_index] : 0.0f;
}

std::string UsbConfiguredDeviceType(const SettingsInterface& si, std::uint32_t port)
{
	std::string type = "None";
	si.LookupStringValue(UsbPortSectionName(port).c_str(), "Type", &type);
	return type;
}

std::uint32_t UsbConfiguredSubtype(const SettingsInterface& si, std::uint32_t port, std::string_view type_name)
{
	std::uint32_t subtype = 0;
	si.LookupUIntValue(UsbPortSectionName(port).c_str(), fmt::format("{}_subtype", type_name).c_str(), &subtype);
	return subtype;
}

std::span<const InputBindingInfo> UsbDeviceBindings(std::string_view type_name, std::uint32_t)
{
	for (const UsbPortDeviceForTest* device : s_testDevices)
	{
		if (device && device->type_name && type_name == device->type_name)
			return device->bindings;
	}
	return {};
}

std::string UsbBindingKey(std::string_view type_name, std::string_view binding_name)
{
	return fmt::format("{}_{}", type_name, binding_name);
}

void UsbSetPortBindingValue(std::uint32_t port, std::uint32_t bind_index, float value)
{
	// Keyboard forwarders add host key codes to their base index: keep a stray code from growing
	// the table without bound.
	constexpr std::uint32_t kMaxBindIndex = 1u << 17;
	UsbPortDeviceForTest* device = DeviceIn(port);
	if (!device || bind_index >= kMaxBindIndex)
		return;
	if (bind_index >= device->values.size())
		device->values.resize(bind_index + 1, 0.0f);
	device->values[bind_index] = value;
}

void UsbNotifyInputDeviceConnected(std::string_view identifier)
{
	for (UsbPortDeviceForTest* device : s_testDevices)
	{
		if (device)
			device->notifications.push_back(fmt::format("Connected {}", identifier));
	}
}

void UsbNotifyInputDeviceDisconnected(std::string_view identifier)
{
	for (UsbPortDeviceForTest* device : s_testDevices)
	{
		if (device)
			device->notifications.push_back(fmt::format("Disconnected {}", identifier));
	}
}

void UsbSetPortDeviceForTest(std::uint32_t port, UsbPortDeviceForTest* device)
{
	if (port < kPorts)
		s_testDevices[port] = device;
}

void UsbApplySettingsChange(const OlvixConfig&)
{
}
