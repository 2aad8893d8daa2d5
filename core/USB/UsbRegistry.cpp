/*
 * Looks up USB device types by number or by key name, and answers their labels, subtypes and
 * setting lists. The map from number to proxy behind the lookups is ordered, so name searches and
 * listings run by ascending number. Proxies are kept as plain pointers and are not owned here. A
 * type that is not registered gives a fallback answer instead of an error.
 */
#include "core/USB/UsbDeviceProxy.h"

#include "core/Config/SettingSpec.h"
#include "core/USB/USB.h"

#include <map>

namespace
{
	constexpr const char* NO_DEVICE_NAME = "None";
	constexpr const char* NO_DEVICE_LABEL = "Not Connected";

	// Made, empty, by the first lookup.
	std::map<std::int32_t, const UsbDeviceProxy*>& Registry()
	{
		static std::map<std::int32_t, const UsbDeviceProxy*> registry;
		return registry;
	}
} // namespace

const UsbDeviceProxy* UsbFindDeviceType(std::int32_t type)
{
	const auto& registry = Registry();
	const auto it = registry.find(type);
	return it != registry.end() ? it->second : nullptr;
}

const UsbDeviceProxy* UsbFindDeviceTypeByName(std::string_view name, std::int32_t* type)
{
	// The comparison is exact, case included. Should two types share a key name, the lower number
	// wins.
	for (const auto& [number, proxy] : Registry())
	{
		if (name == proxy->KeyName())
		{
			if (type)
				*type = number;
			return proxy;
		}
	}
	// UsbDeviceTypeFromName passes an uninitialised variable and relies on this -1 for a miss.
	if (type)
		*type = -1;
	return nullptr;
}

void UsbRegisterDeviceTypeForTest(std::int32_t type, const UsbDeviceProxy* proxy)
{
	// The map stores the bare pointer, so the proxy must outlive its entry; a null proxy takes the
	// type out.
	if (proxy)
		Registry()[type] = proxy;
	else
		Registry().erase(type);
}

const char* UsbDeviceTypeKey(std::int32_t type)
{
	const UsbDeviceProxy* proxy = UsbFindDeviceType(type);
	return proxy ? proxy->KeyName() : NO_DEVICE_NAME;
}

std::int32_t UsbDeviceTypeFromName(std::string_view name)
{
	std::int32_t type;
	UsbFindDeviceTypeByName(name, &type);
	return type;
}

std::vector<std::pair<const char*, const char*>> UsbListDeviceTypes()
{
	// The empty choice is no map entry, so it is put in by hand, ahead of the types.
	std::vector<std::pair<const char*, const char*>> types = {{NO_DEVICE_NAME, NO_DEVICE_LABEL}};
	for (const auto& [number, proxy] : Registry())
		types.emplace_back(proxy->KeyName(), proxy->DisplayName());
	return types;
}

const char* UsbDeviceTypeLabelByName(std::string_view name)
{
	const UsbDeviceProxy* proxy = UsbFindDeviceTypeByName(name);
	return proxy ? proxy->DisplayName() : NO_DEVICE_LABEL;
}

const char* UsbDeviceSubtypeLabel(std::string_view name, std::uint32_t index)
{
	const UsbDeviceProxy* proxy = UsbFindDeviceTypeByName(name);
	// An unregistered name gives "Unknown", while an index past a registered type's subtypes gives
	// an empty string.
	if (!proxy)
		return "Unknown";
	const std::span<const char* const> names = proxy->SubtypeNames();
	return index < names.size() ? names[index] : "";
}

std::span<const char* const> UsbDeviceSubtypes(std::string_view name)
{
	const UsbDeviceProxy* proxy = UsbFindDeviceTypeByName(name);
	return proxy ? proxy->SubtypeNames() : std::span<const char* const>();
}

std::span<const SettingSpec> UsbDeviceSettings(std::string_view type_name, std::uint32_t subtype)
{
	const UsbDeviceProxy* proxy = UsbFindDeviceTypeByName(type_name);
	return proxy ? proxy->SettingList(subtype) : std::span<const SettingSpec>();
}
