#include "core/USB/USB.h"

#include <array>
#include <fmt/format.h>

namespace
{
	constexpr std::uint32_t kPorts = 2;
	std::array<const UsbPortDeviceForTest*, kPorts> s_testDevices = {};

	const UsbPortDeviceForTest* DeviceIn(std::uint32_t port)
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

void UsbSetPortDeviceForTest(std::uint32_t port, const UsbPortDeviceForTest* device)
{
	if (port < kPorts)
		s_testDevices[port] = device;
}

void UsbApplySettingsChange(const OlvixConfig&)
{
}
