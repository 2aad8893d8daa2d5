#include "core/USB/USB.h"

#include <fmt/format.h>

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
