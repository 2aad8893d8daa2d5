// The USB ports' settings in a store: type, subtype, bindings and the type's own settings.
#include "core/USB/USB.h"

#include "core/Config/SettingSpec.h"
#include "core/USB/UsbDeviceProxy.h"
#include "core/USB/UsbFront.h"

#include "common/SettingsInterface.h"

#include <fmt/format.h>

namespace
{
	constexpr const char* TYPE_KEY = "Type";

	// The type name is part of the key, so one port section can hold a subtype for several device
	// types side by side: type "abc" uses "abc_subtype".
	std::string SubtypeKey(std::string_view type_name)
	{
		return fmt::format("{}_subtype", type_name);
	}

	// Placeholder rows of a type's tables may have no name.
	const char* NameOf(const char* name)
	{
		// A string_view must not be built from a null pointer. A nameless row gets an empty name
		// instead, and its key ends in the underscore, as in "abc_".
		return name ? name : "";
	}

	// A key missing from the source is deleted from the destination, so an old value there does
	// not survive the copy.
	void CopyString(SettingsInterface& dest, const SettingsInterface& src, const char* section, const char* key)
	{
		std::string value;
		if (src.LookupStringValue(section, key, &value))
			dest.SetStringValue(section, key, value.c_str());
		else
			dest.DeleteValue(section, key);
	}

	void CopyUInt(SettingsInterface& dest, const SettingsInterface& src, const char* section, const char* key)
	{
		std::uint32_t value;
		if (src.LookupUIntValue(section, key, &value))
			dest.SetUIntValue(section, key, value);
		else
			dest.DeleteValue(section, key);
	}
} // namespace

// Ports count from 0 in code and from 1 in the store: port 0 is "USB1".
std::string UsbPortSectionName(std::uint32_t port)
{
	return fmt::format("USB{}", port + 1);
}

std::string UsbConfiguredDeviceType(const SettingsInterface& si, std::uint32_t port)
{
	// The lookup's result is not checked: this preset is the answer for a port without a stored
	// type.
	std::string type = "None";
	si.LookupStringValue(UsbPortSectionName(port).c_str(), TYPE_KEY, &type);
	return type;
}

void UsbSetConfiguredDeviceType(SettingsInterface& si, std::uint32_t port, const char* name)
{
	si.SetStringValue(UsbPortSectionName(port).c_str(), TYPE_KEY, name);
}

std::uint32_t UsbConfiguredSubtype(const SettingsInterface& si, std::uint32_t port, std::string_view type_name)
{
	std::uint32_t subtype = 0;
	si.LookupUIntValue(UsbPortSectionName(port).c_str(), SubtypeKey(type_name).c_str(), &subtype);
	return subtype;
}

void UsbSetConfiguredSubtype(SettingsInterface& si, std::uint32_t port, std::string_view type_name, std::uint32_t subtype)
{
	si.SetUIntValue(UsbPortSectionName(port).c_str(), SubtypeKey(type_name).c_str(), subtype);
}

std::string UsbBindingKey(std::string_view type_name, std::string_view binding_name)
{
	return fmt::format("{}_{}", type_name, binding_name);
}

void UsbClearPortBindings(SettingsInterface& si, std::uint32_t port)
{
	// The configured type and subtype decide which keys are deleted. Bindings stored in the
	// section under other type names stay, as do the type and subtype themselves.
	const std::string type_name = UsbConfiguredDeviceType(si, port);
	const std::uint32_t subtype = UsbConfiguredSubtype(si, port, type_name);
	const UsbDeviceProxy* proxy = UsbFindDeviceTypeByName(type_name);
	if (!proxy)
		return;
	const std::string section = UsbPortSectionName(port);
	for (const InputBindingInfo& binding : proxy->BindingList(subtype))
		si.DeleteValue(section.c_str(), UsbBindingKey(type_name, NameOf(binding.name)).c_str());
}

void UsbCopyPortSettings(SettingsInterface& dest, const SettingsInterface& src, bool copy_configuration, bool copy_bindings)
{
	for (std::uint32_t port = 0; port < USB_FRONT_PORTS; port++)
	{
		// The source's type and subtype choose the keys to copy. Keys the destination holds for
		// another type are left alone.
		const std::string section = UsbPortSectionName(port);
		const std::string type_name = UsbConfiguredDeviceType(src, port);
		const std::uint32_t subtype = UsbConfiguredSubtype(src, port, type_name);
		const UsbDeviceProxy* proxy = UsbFindDeviceTypeByName(type_name);

		if (copy_configuration)
		{
			// Copied before the proxy is needed, so the name of an unregistered type still reaches
			// the destination.
			CopyString(dest, src, section.c_str(), TYPE_KEY);
			if (proxy)
			{
				CopyUInt(dest, src, section.c_str(), SubtypeKey(type_name).c_str());
				for (const SettingSpec& setting : proxy->SettingList(subtype))
				{
					// Settings and bindings share one key form, so a type must not use the same
					// name for both.
					const std::string key = UsbBindingKey(type_name, NameOf(setting.name));
					setting.TransferValue(&dest, &src, section.c_str(), key.c_str());
				}
			}
		}
		if (copy_bindings && proxy)
		{
			for (const InputBindingInfo& binding : proxy->BindingList(subtype))
				CopyString(dest, src, section.c_str(), UsbBindingKey(type_name, NameOf(binding.name)).c_str());
		}
	}
}

void UsbWriteDefaultSettings(SettingsInterface& si)
{
	for (std::uint32_t port = 0; port < USB_FRONT_PORTS; port++)
	{
		const std::string section = UsbPortSectionName(port);
		// Clearing the section first also drops the subtypes, bindings and settings left there by
		// other types.
		si.ClearSection(section.c_str());
		si.SetStringValue(section.c_str(), TYPE_KEY, "None");
	}
}
