/*
 * Carries settings between a program's fields and a SettingsInterface in three directions behind
 * one set of Sync calls: loading fills the fields from the store, saving writes them to it, and
 * clearing deletes their keys. The same sequence of calls, naming section, key, field and default,
 * can therefore serve all three, and LoadsValues and SavesValues tell the caller which kind it was
 * handed. The wrappers keep a reference to the store, not a copy, so the store must outlive them.
 * Enumerations travel as names, through two helpers that measure the name list and keep the
 * default index inside it.
 */
#include "common/SettingsWrapper.h"

#include "common/Logging.h"
#include "common/SettingsInterface.h"
#include "common/SmallString.h"

#include <algorithm>

namespace
{
	// The list must end with a null pointer, as that alone stops the count; a list holding nothing
	// else gives 0.
	std::int32_t CountNames(const char* const* names)
	{
		std::int32_t count = 0;
		while (names[count])
			count++;
		return count;
	}

	// The index used when the stored name is missing or unknown. Callers pass a valid default,
	// but one outside the list is pulled inside it rather than read past the end.
	std::int32_t FallbackIndex(std::int32_t default_value, std::int32_t count)
	{
		// With three names, a default of 7 becomes 2 and -1 becomes 0. The test for an empty list
		// comes first because std::clamp needs an upper bound no lower than 0, and count - 1 would
		// be -1.
		return (count > 0) ? std::clamp<std::int32_t>(default_value, 0, count - 1) : 0;
	}
} // namespace

SettingsLoadWrapper::SettingsLoadWrapper(SettingsInterface& si)
	: m_si(si)
{
}

bool SettingsLoadWrapper::LoadsValues() const
{
	return true;
}

bool SettingsLoadWrapper::SavesValues() const
{
	return false;
}

void SettingsLoadWrapper::SyncSmallString(const char* section, const char* key, SmallStringBase& value, std::string_view default_value)
{
	// A field passed as its own default keeps its text (assigning it to itself would empty it
	// before copying).
	if (!m_si.LookupSmallStringValue(section, key, &value) && value.c_str() != default_value.data())
		value.set_view(default_value);
}

void SettingsLoadWrapper::SyncString(const char* section, const char* key, std::string& value, const std::string& default_value)
{
	// A failed lookup leaves the field as it was, so one that serves as its own default already
	// holds the right text.
	if (!m_si.LookupStringValue(section, key, &value) && &value != &default_value)
		value = default_value;
}

void SettingsLoadWrapper::SyncFloat(const char* section, const char* key, float& value, float default_value)
{
	if (!m_si.LookupFloatValue(section, key, &value))
		value = default_value;
}

void SettingsLoadWrapper::SyncBool(const char* section, const char* key, bool& value, bool default_value)
{
	if (!m_si.LookupBoolValue(section, key, &value))
		value = default_value;
}

void SettingsLoadWrapper::SyncUInt(const char* section, const char* key, std::uint32_t& value, std::uint32_t default_value)
{
	if (!m_si.LookupUIntValue(section, key, &value))
		value = default_value;
}

void SettingsLoadWrapper::SyncInt(const char* section, const char* key, std::int32_t& value, std::int32_t default_value)
{
	// Text that merely begins with a number counts as found: "12abc" loads 12, while "abc" or a
	// missing key gives the default.
	if (!m_si.LookupIntValue(section, key, &value))
		value = default_value;
}

// Hands the result back instead of writing through a reference, because a non-const reference
// cannot bind to a bit-field. The caller has to assign what is returned.
bool SettingsLoadWrapper::SyncBitFlag(const char* section, const char* key, bool, bool default_value)
{
	// Preset because the lookup writes only on success, which is why its answer can be ignored
	// below.
	bool result = default_value;
	m_si.LookupBoolValue(section, key, &result);
	return result;
}

std::int32_t SettingsLoadWrapper::SyncBitField(const char* section, const char* key, std::int32_t, std::int32_t default_value)
{
	std::int32_t result = default_value;
	m_si.LookupIntValue(section, key, &result);
	return result;
}

// The stored text is a name, not a number, so reordering the list keeps old settings valid, while
// renaming an entry makes them unrecognised.
void SettingsLoadWrapper::SyncEnumByName(const char* section, const char* key, std::int32_t& value, const char* const* names, std::int32_t default_value)
{
	const std::int32_t count = CountNames(names);
	const std::int32_t fallback = FallbackIndex(default_value, count);
	// In an empty list, names[0] is the terminating null pointer, which must not reach the string
	// assignment or the log.
	const char* fallback_name = (count > 0) ? names[fallback] : "";

	std::string text;
	// A missing key takes the default's name, so the search below finds it and no warning appears
	// unless the list is empty.
	if (!m_si.LookupStringValue(section, key, &text))
		text = fallback_name;

	for (std::int32_t i = 0; i < count; i++)
	{
		// The comparison is exact, including case, and the first of equal names wins: with "Off"
		// and "On", "On" gives 1 but "on" ends in the warning.
		if (text == names[i])
		{
			value = i;
			return;
		}
	}

	Logging::InfoWarningPrintf("(LoadSettings) Warning: Unrecognized value '%s' on key '%s'\n\tUsing the default setting of '%s'.",
		text.c_str(), key, fallback_name);
	value = fallback;
}

SettingsSaveWrapper::SettingsSaveWrapper(SettingsInterface& si)
	: m_si(si)
{
}

bool SettingsSaveWrapper::LoadsValues() const
{
	return false;
}

bool SettingsSaveWrapper::SavesValues() const
{
	return true;
}

// Saving ignores the default, so a field that equals it is still written out.
void SettingsSaveWrapper::SyncSmallString(const char* section, const char* key, SmallStringBase& value, std::string_view)
{
	m_si.SetStringValue(section, key, value.c_str());
}

void SettingsSaveWrapper::SyncString(const char* section, const char* key, std::string& value, const std::string&)
{
	// Passed as a C string, so text after an embedded zero byte is not stored.
	m_si.SetStringValue(section, key, value.c_str());
}

void SettingsSaveWrapper::SyncFloat(const char* section, const char* key, float& value, float)
{
	m_si.SetFloatValue(section, key, value);
}

void SettingsSaveWrapper::SyncBool(const char* section, const char* key, bool& value, bool)
{
	m_si.SetBoolValue(section, key, value);
}

void SettingsSaveWrapper::SyncUInt(const char* section, const char* key, std::uint32_t& value, std::uint32_t)
{
	m_si.SetUIntValue(section, key, value);
}

void SettingsSaveWrapper::SyncInt(const char* section, const char* key, std::int32_t& value, std::int32_t)
{
	m_si.SetIntValue(section, key, value);
}

bool SettingsSaveWrapper::SyncBitFlag(const char* section, const char* key, bool value, bool)
{
	m_si.SetBoolValue(section, key, value);
	// Returned unchanged, so a caller that assigns the result back keeps its field as it was.
	return value;
}

std::int32_t SettingsSaveWrapper::SyncBitField(const char* section, const char* key, std::int32_t value, std::int32_t)
{
	m_si.SetIntValue(section, key, value);
	return value;
}

void SettingsSaveWrapper::SyncEnumByName(const char* section, const char* key, std::int32_t& value, const char* const* names, std::int32_t default_value)
{
	const std::int32_t count = CountNames(names);
	// Without names there is nothing to write, and a value already stored stays.
	if (count == 0)
		return;
	// An index outside the list is saved as the default's name: 5 among three names with default 1
	// writes names[1]. The field itself is not corrected.
	const std::int32_t index = (value >= 0 && value < count) ? value : FallbackIndex(default_value, count);
	m_si.SetStringValue(section, key, names[index]);
}

SettingsClearWrapper::SettingsClearWrapper(SettingsInterface& si)
	: m_si(si)
{
}

bool SettingsClearWrapper::LoadsValues() const
{
	return false;
}

// Clearing counts as saving because it changes the store and reads nothing from it.
bool SettingsClearWrapper::SavesValues() const
{
	return true;
}

// Deletes the key but leaves the field alone; a later load finds no value and applies the default.
void SettingsClearWrapper::SyncSmallString(const char* section, const char* key, SmallStringBase&, std::string_view)
{
	m_si.DeleteValue(section, key);
}

void SettingsClearWrapper::SyncString(const char* section, const char* key, std::string&, const std::string&)
{
	m_si.DeleteValue(section, key);
}

void SettingsClearWrapper::SyncFloat(const char* section, const char* key, float&, float)
{
	m_si.DeleteValue(section, key);
}

void SettingsClearWrapper::SyncBool(const char* section, const char* key, bool&, bool)
{
	m_si.DeleteValue(section, key);
}

void SettingsClearWrapper::SyncUInt(const char* section, const char* key, std::uint32_t&, std::uint32_t)
{
	m_si.DeleteValue(section, key);
}

void SettingsClearWrapper::SyncInt(const char* section, const char* key, std::int32_t&, std::int32_t)
{
	m_si.DeleteValue(section, key);
}

bool SettingsClearWrapper::SyncBitFlag(const char* section, const char* key, bool, bool default_value)
{
	m_si.DeleteValue(section, key);
	// Unlike the calls that take a reference, this one affects the field: a caller that assigns
	// the result back resets it to the default.
	return default_value;
}

std::int32_t SettingsClearWrapper::SyncBitField(const char* section, const char* key, std::int32_t, std::int32_t default_value)
{
	m_si.DeleteValue(section, key);
	return default_value;
}

// Needs no name list, so a stored name that loading would not recognise is removed as well.
void SettingsClearWrapper::SyncEnumByName(const char* section, const char* key, std::int32_t&, const char* const*, std::int32_t)
{
	m_si.DeleteValue(section, key);
}
