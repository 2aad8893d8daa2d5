/*
 * Fills, maps and copies the controller part of the settings: input sources, pad sections and
 * hotkeys. Writing the defaults clears the old sections, gives every pad a type with that type's
 * settings, and then maps the keyboard to pad 0 through MapController. Mapping and copying share
 * one rule: a key with no counterpart in the source is deleted from the target, so no stale value
 * survives. Which keys a pad has comes from its controller type's tables, so the type has to be
 * known before bindings or settings are handled.
 */
#include "core/SIO/ControllerConfig.h"

#include "core/SIO/Pad.h"
#include "core/SIO/Pad/PadTypes.h"

#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "core/Config/DataFolders.h"
#include "core/Config/SettingSpec.h"
#include "core/Input/InputManager.h"
#include "core/Input/SDLInputSource.h"
#include "core/VMManager/HotkeyEntry.h"

#include <fmt/format.h>

#include <algorithm>

namespace
{
	using Mapping = std::vector<std::pair<GenericInputBinding, std::string>>;

	constexpr std::uint32_t kPadCount = 8;
	constexpr std::uint32_t kMacroButtons = 16;
	// Used for both the defaults and the copy, so a source type missing here is skipped by both.
	constexpr std::array<InputSourceType, 5> kSourceTypes = {InputSourceType::Keyboard, InputSourceType::Pointer,
		InputSourceType::SDL, InputSourceType::DInput, InputSourceType::XInput};

	const std::string* FindMapping(const Mapping& mapping, GenericInputBinding generic)
	{
		// With several entries for the same generic input the first one wins.
		const auto it = std::find_if(
			mapping.begin(), mapping.end(), [generic](const auto& entry) { return entry.first == generic; });
		// Points into the mapping, so it is valid only while the mapping lives unchanged.
		return it == mapping.end() ? nullptr : &it->second;
	}

	// Writes the key from the entry, or deletes it without one; true when written.
	bool WriteMapped(SettingsInterface& si, const char* section, const char* key, const std::string* binding)
	{
		if (!binding)
		{
			// Removes what an earlier mapping left, so that an input the new device lacks does not
			// stay bound to the old one.
			si.DeleteValue(section, key);
			return false;
		}
		Logging::InfoPrintf("(MapController) Map %s/%s to '%s'", section, key, binding->c_str());
		si.SetStringValue(section, key, binding->c_str());
		return true;
	}

	void WriteSettingDefault(SettingsInterface& si, const char* section, const SettingSpec& setting)
	{
		// The types are grouped by how they are stored: an integer list uses an integer key, and
		// string lists and paths use a string key. CopySetting must group them in the same way.
		switch (setting.type)
		{
			case SettingSpec::Type::Boolean:
				si.SetBoolValue(section, setting.name, setting.DefaultBool());
				break;
			case SettingSpec::Type::Integer:
			case SettingSpec::Type::IntegerList:
				si.SetIntValue(section, setting.name, setting.DefaultInt());
				break;
			case SettingSpec::Type::Float:
				si.SetFloatValue(section, setting.name, setting.DefaultFloat());
				break;
			case SettingSpec::Type::String:
			case SettingSpec::Type::StringList:
			case SettingSpec::Type::Path:
				si.SetStringValue(section, setting.name, setting.DefaultText());
				break;
		}
	}

	// Copy of one key: src's value into dest, or dest's key deleted when src lacks it.
	void CopyBool(SettingsInterface& dest, const SettingsInterface& src, const char* section, const char* key)
	{
		// Left unset until the lookup succeeds, and read only in that case. The other scalar
		// copies work alike.
		bool value;
		if (src.LookupBoolValue(section, key, &value))
			dest.SetBoolValue(section, key, value);
		else
			dest.DeleteValue(section, key);
	}
	void CopyInt(SettingsInterface& dest, const SettingsInterface& src, const char* section, const char* key)
	{
		std::int32_t value;
		if (src.LookupIntValue(section, key, &value))
			dest.SetIntValue(section, key, value);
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
	void CopyFloat(SettingsInterface& dest, const SettingsInterface& src, const char* section, const char* key)
	{
		float value;
		if (src.LookupFloatValue(section, key, &value))
			dest.SetFloatValue(section, key, value);
		else
			dest.DeleteValue(section, key);
	}
	void CopyString(SettingsInterface& dest, const SettingsInterface& src, const char* section, const char* key)
	{
		std::string value;
		if (src.LookupStringValue(section, key, &value))
			dest.SetStringValue(section, key, value.c_str());
		else
			dest.DeleteValue(section, key);
	}
	void CopyStringList(SettingsInterface& dest, const SettingsInterface& src, const char* section, const char* key)
	{
		// A missing key and an empty list look the same here, and both end as a deleted key in
		// dest.
		const std::vector<std::string> list = src.LookupStringList(section, key);
		if (list.empty())
			dest.DeleteValue(section, key);
		else
			dest.SetStringList(section, key, list);
	}
	void CopySetting(
		SettingsInterface& dest, const SettingsInterface& src, const char* section, const SettingSpec& setting)
	{
		// Same grouping as in WriteSettingDefault, so that a setting is copied in the form in
		// which its default was written.
		switch (setting.type)
		{
			case SettingSpec::Type::Boolean:
				CopyBool(dest, src, section, setting.name);
				break;
			case SettingSpec::Type::Integer:
			case SettingSpec::Type::IntegerList:
				CopyInt(dest, src, section, setting.name);
				break;
			case SettingSpec::Type::Float:
				CopyFloat(dest, src, section, setting.name);
				break;
			case SettingSpec::Type::String:
			case SettingSpec::Type::StringList:
			case SettingSpec::Type::Path:
				CopyString(dest, src, section, setting.name);
				break;
		}
	}
} // namespace

void PadWriteDefaultControllerSettings(SettingsInterface& si)
{
	// Clearing first also removes keys that are not written again below. No hotkey defaults are
	// written here, so old hotkey bindings are dropped without a replacement.
	si.ClearSection("InputSources");
	si.ClearSection("Hotkeys");
	si.ClearSection("Pad");

	for (const InputSourceType type : kSourceTypes)
		si.SetBoolValue("InputSources", InputManager::SourceTypeKey(type), InputManager::SourceEnabledByDefault(type));
	si.SetBoolValue("InputSources", "SDLControllerEnhancedMode", true);
	si.SetBoolValue("InputSources", "SDLPS5PlayerLED", true);

	si.SetBoolValue("Pad", "MultitapPort1", false);
	si.SetBoolValue("Pad", "MultitapPort2", false);
	si.SetFloatValue("Pad", "PointerXScale", 8.0f);
	si.SetFloatValue("Pad", "PointerYScale", 8.0f);

	SDLInputSource::WriteDefaultLedColors(si);

	for (std::uint32_t i = 0; i < kPadCount; i++)
	{
		const std::string section = PadSectionName(i);
		si.ClearSection(section.c_str());
		// Pad 0 starts as a DualShock 2 and pads 1 to 7 as not connected. The result is used
		// without a null check, so both types must be in the type table.
		const ControllerTypeInfo* type = ControllerTypeInfoByType(
			static_cast<std::uint8_t>(i == 0 ? ControllerType::DualShock2 : ControllerType::NotConnected));
		si.SetStringValue(section.c_str(), "Type", type->name);
		for (std::uint64_t s = 0; s < type->num_settings; s++)
			WriteSettingDefault(si, section.c_str(), type->settings[s]);
	}

	// Comes last because MapController finds the controller type through si, and because the loop
	// clears the pad's section. The other pads get no bindings.
	MapController(si, 0, InputManager::GenericMappingForDevice("Keyboard"));
}

bool MapControllerOfType(
	SettingsInterface& si, const char* section, const ControllerTypeInfo& type, const Mapping& mapping)
{
	// Becomes true once at least one binding is written. Deleted keys do not count, so the result
	// can be false although the section has changed.
	bool written = false;
	for (std::uint64_t i = 0; i < type.num_bindings; i++)
	{
		const InputBindingInfo& row = type.bindings[i];
		// Placeholders and rows without a generic meaning ("Pressure") are left alone.
		if (!row.name || row.generic_mapping == GenericInputBinding::Unknown)
			continue;
		// The |= operator does not short-circuit, so WriteMapped still runs for each remaining row
		// after the first success; a logical or with the flag in front would skip them.
		written |= WriteMapped(si, section, row.name, FindMapping(mapping, row.generic_mapping));
	}

	if (type.vibration_caps == ControllerTypeInfo::LargeSmallMotors)
	{
		written |= WriteMapped(si, section, "SmallMotor", FindMapping(mapping, GenericInputBinding::SmallMotor));
		written |= WriteMapped(si, section, "LargeMotor", FindMapping(mapping, GenericInputBinding::LargeMotor));
	}
	else if (type.vibration_caps == ControllerTypeInfo::SingleMotor)
	{
		// One motor stands for both, with the large one preferred. A mapping that has only
		// SmallMotor still gives "Motor" a binding, and one with neither deletes the key.
		const std::string* binding = FindMapping(mapping, GenericInputBinding::LargeMotor);
		if (!binding)
			binding = FindMapping(mapping, GenericInputBinding::SmallMotor);
		written |= WriteMapped(si, section, "Motor", binding);
	}
	return written;
}

bool MapController(SettingsInterface& si, std::uint32_t index, const Mapping& mapping)
{
	const std::string section = PadSectionName(index);
	const ControllerTypeInfo* type = PadConfiguredTypeInfo(si, section.c_str(), index);
	// Without a known type there is no list of bindings to go by, so the section is left
	// untouched.
	if (!type)
		return false;
	return MapControllerOfType(si, section.c_str(), *type, mapping);
}

void PadCopyConfiguration(SettingsInterface& dest, const SettingsInterface& src, bool copy_configuration,
	bool copy_bindings, bool copy_hotkeys)
{
	// The three flags are independent, and groups that are not chosen keep dest's values. Within a
	// chosen group, a key that src lacks is deleted from dest.
	if (copy_configuration)
	{
		CopyBool(dest, src, "Pad", "MultitapPort1");
		CopyBool(dest, src, "Pad", "MultitapPort2");
		CopyFloat(dest, src, "Pad", "PointerXScale");
		CopyFloat(dest, src, "Pad", "PointerYScale");
		for (const InputSourceType type : kSourceTypes)
			CopyBool(dest, src, "InputSources", InputManager::SourceTypeKey(type));
		CopyBool(dest, src, "InputSources", "SDLControllerEnhancedMode");
		CopyBool(dest, src, "InputSources", "SDLPS5PlayerLED");
	}

	for (std::uint32_t i = 0; i < kPadCount; i++)
	{
		const std::string section_text = PadSectionName(i);
		// Points into section_text, which therefore has to live for the whole pass of the loop.
		const char* section = section_text.c_str();
		// Done before the type lookup, so dest receives the type text, or loses it, even when the
		// lookup finds nothing and the rest of the pad is skipped.
		if (copy_configuration)
			CopyString(dest, src, section, "Type");

		// Looked up in src, so the keys copied are those of the source's controller. Keys in dest
		// that belong only to another controller type are not removed.
		const ControllerTypeInfo* type = PadConfiguredTypeInfo(src, section, i);
		if (!type)
			continue;

		if (copy_bindings)
		{
			for (std::uint64_t b = 0; b < type->num_bindings; b++)
			{
				// Unlike MapControllerOfType, this also copies rows without a generic meaning,
				// because a user may have bound them by hand; only rows without a name are passed
				// over.
				if (type->bindings[b].name)
					CopyStringList(dest, src, section, type->bindings[b].name);
			}
			// The key names count from 1, Macro1 to Macro16, hence the inclusive bound.
			for (std::uint32_t m = 1; m <= kMacroButtons; m++)
			{
				// The macro's own trigger is a list of bindings, while the buttons it presses are
				// kept in "Binds" as one string. The formatted name is a temporary that lives
				// until the call returns.
				CopyStringList(dest, src, section, fmt::format("Macro{}", m).c_str());
				CopyFloat(dest, src, section, fmt::format("Macro{}Pressure", m).c_str());
				CopyFloat(dest, src, section, fmt::format("Macro{}Deadzone", m).c_str());
				CopyString(dest, src, section, fmt::format("Macro{}Binds", m).c_str());
				CopyUInt(dest, src, section, fmt::format("Macro{}Frequency", m).c_str());
				CopyBool(dest, src, section, fmt::format("Macro{}Toggle", m).c_str());
			}
		}

		if (copy_configuration)
		{
			// These scales are copied by name, apart from the type's settings table handled below.
			// The motor scales are left alone for a type without vibration.
			CopyFloat(dest, src, section, "AxisScale");
			if (type->vibration_caps != ControllerTypeInfo::NoVibration)
			{
				CopyFloat(dest, src, section, "LargeMotorScale");
				CopyFloat(dest, src, section, "SmallMotorScale");
			}
			for (std::uint64_t s = 0; s < type->num_settings; s++)
				CopySetting(dest, src, section, type->settings[s]);
		}
	}

	if (copy_hotkeys)
	{
		// Goes by the hotkeys InputManager lists, so an entry in src's section under any other
		// name is not copied.
		for (const HotkeyEntry* hotkey : InputManager::CollectHotkeyList())
			CopyStringList(dest, src, "Hotkeys", hotkey->name);
	}
}

std::vector<std::string> PadEnumerateInputProfiles()
{
	std::vector<std::string> names;
	// An unset folder gives an empty list without a search.
	if (DataFolders::InputProfiles.empty())
		return names;
	std::vector<FoundFileInfo> files;
	// Hidden files are included, and the names come sorted, an order the loop below keeps.
	FileSystem::FindMatchingFiles(DataFolders::InputProfiles, "*.ini",
		FileSystem::FindFiles | FileSystem::FindRelativePaths | FileSystem::FindHiddenFiles |
			FileSystem::FindSortByName,
		&files);
	for (const FoundFileInfo& file : files)
		names.emplace_back(Path::FileTitleOf(file.FileName));
	return names;
}
