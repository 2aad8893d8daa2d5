#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The settings section of a USB port: "USB1" for port 0, "USB2" for port 1.
std::string UsbPortSectionName(std::uint32_t port);

// Setting names of the registered USB device types. No device type is registered in this
// library, so every port holds no device: -1, named "None".
const char* UsbDeviceTypeKey(std::int32_t type);
// The registered type with that name, or -1.
std::int32_t UsbDeviceTypeFromName(std::string_view name);
