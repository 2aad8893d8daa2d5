/*
 * Keeps settings as text in nested hash maps: section, then key, then a list of values. The
 * single-value setters turn their argument into text and end in StoreValue; the matching getters
 * fetch the first value through FindFirstValue and parse it again on each call. A key is erased
 * when its list would become empty, but a section stays until it is removed explicitly. No method
 * takes a lock, so threads sharing a store must synchronise outside it.
 */
#include "common/MemorySettingsInterface.h"

#include "common/Error.h"
#include "common/SmallString.h"
#include "common/TextUtil.h"

#include <algorithm>
#include <fmt/format.h>

namespace
{
	// Shared end of the numeric and boolean getters. Returns false for a missing key as well as
	// for text that does not parse, and writes *value only on success, so a caller can preload its
	// default.
	template <typename T, typename Parser>
	bool LookupParsed(const std::string* text, T* value, Parser parse)
	{
		if (!text)
			return false;
		const auto parsed = parse(*text);
		if (!parsed)
			return false;
		*value = *parsed;
		return true;
	}
} // namespace

MemorySettingsInterface::MemorySettingsInterface() = default;

MemorySettingsInterface::~MemorySettingsInterface() = default;

bool MemorySettingsInterface::Save(Error* error)
{
	Error::StoreText(error, "Memory settings cannot be saved.");
	return false;
}

void MemorySettingsInterface::Clear()
{
	m_sections.clear();
}

bool MemorySettingsInterface::HasNoValues() const
{
	// A section without entries still counts: only a store without sections is empty.
	return m_sections.empty();
}

// The pointer refers to the string inside the map, so use it before the key is changed or erased.
// A key with several values yields the first in its list. The lookups use find, which unlike
// indexing creates no entries.
const std::string* MemorySettingsInterface::FindFirstValue(const char* section, const char* key) const
{
	const auto sit = m_sections.find(section);
	if (sit == m_sections.end())
		return nullptr;
	const auto kit = sit->second.find(key);
	if (kit == sit->second.end() || kit->second.empty())
		return nullptr;
	return &kit->second.front();
}

bool MemorySettingsInterface::LookupIntValue(const char* section, const char* key, std::int32_t* value) const
{
	return LookupParsed(FindFirstValue(section, key), value, TextUtil::ParseInt32);
}

bool MemorySettingsInterface::LookupUIntValue(const char* section, const char* key, std::uint32_t* value) const
{
	return LookupParsed(FindFirstValue(section, key), value, TextUtil::ParseUInt32);
}

bool MemorySettingsInterface::LookupFloatValue(const char* section, const char* key, float* value) const
{
	return LookupParsed(FindFirstValue(section, key), value, TextUtil::ParseFloat);
}

bool MemorySettingsInterface::LookupDoubleValue(const char* section, const char* key, double* value) const
{
	return LookupParsed(FindFirstValue(section, key), value, TextUtil::ParseDouble);
}

bool MemorySettingsInterface::LookupBoolValue(const char* section, const char* key, bool* value) const
{
	return LookupParsed(FindFirstValue(section, key), value, TextUtil::ParseBoolText);
}

// Copies the text without parsing, so it fails only when the key is missing, and then leaves
// *value alone.
bool MemorySettingsInterface::LookupSmallStringValue(const char* section, const char* key, SmallStringBase* value) const
{
	const std::string* text = FindFirstValue(section, key);
	if (!text)
		return false;
	value->set_std_string(*text);
	return true;
}

bool MemorySettingsInterface::LookupStringValue(const char* section, const char* key, std::string* value) const
{
	const std::string* text = FindFirstValue(section, key);
	if (!text)
		return false;
	*value = *text;
	return true;
}

void MemorySettingsInterface::StoreValue(const char* section, const char* key, std::string value)
{
	// Indexing creates the section and the key when they are missing. Clearing first means a
	// former list such as {a, b} shrinks to the one new value.
	std::vector<std::string>& values = m_sections[section][key];
	values.clear();
	values.push_back(std::move(value));
}

void MemorySettingsInterface::SetIntValue(const char* section, const char* key, std::int32_t value)
{
	StoreValue(section, key, fmt::format("{}", value));
}

void MemorySettingsInterface::SetUIntValue(const char* section, const char* key, std::uint32_t value)
{
	StoreValue(section, key, fmt::format("{}", value));
}

void MemorySettingsInterface::SetFloatValue(const char* section, const char* key, float value)
{
	// The INI store's text: a value read back through either store is the same text (the choices
	// of a settings page are compared as text).
	StoreValue(section, key, TextUtil::FloatText(value));
}

void MemorySettingsInterface::SetDoubleValue(const char* section, const char* key, double value)
{
	StoreValue(section, key, TextUtil::FloatText(value));
}

void MemorySettingsInterface::SetBoolValue(const char* section, const char* key, bool value)
{
	StoreValue(section, key, value ? "1" : "0");
}

// value must not be null, because a std::string is built from it.
void MemorySettingsInterface::SetStringValue(const char* section, const char* key, const char* value)
{
	StoreValue(section, key, value);
}

std::vector<std::string> MemorySettingsInterface::LookupStringList(const char* section, const char* key) const
{
	const auto sit = m_sections.find(section);
	if (sit == m_sections.end())
		return {};
	const auto kit = sit->second.find(key);
	if (kit == sit->second.end())
		return {};
	return kit->second;
}

void MemorySettingsInterface::SetStringList(const char* section, const char* key, const std::vector<std::string>& items)
{
	KeyMap& keys = m_sections[section];
	// An empty list erases the key, because a key in the map must have at least one value. The
	// section exists afterwards either way.
	if (items.empty())
		keys.erase(key);
	else
		keys[key] = items;
}

bool MemorySettingsInterface::RemoveFromStringList(const char* section, const char* key, const char* item)
{
	KeyMap& keys = m_sections[section];
	const auto kit = keys.find(key);
	if (kit == keys.end())
		return false;
	std::vector<std::string>& values = kit->second;
	// Takes out all equal entries, not just the first: removing a from {a, b, a} leaves {b}. If
	// nothing is left, the key goes too.
	const auto removed = std::erase(values, std::string_view(item));
	if (values.empty())
		keys.erase(kit);
	return removed > 0;
}

// Refuses an item already in the list, compared as exact text. A new one goes to the end, and the
// first item creates the key.
bool MemorySettingsInterface::AddToStringList(const char* section, const char* key, const char* item)
{
	KeyMap& keys = m_sections[section];
	const auto kit = keys.find(key);
	if (kit != keys.end() && std::find(kit->second.begin(), kit->second.end(), item) != kit->second.end())
		return false;
	keys[key].emplace_back(item);
	return true;
}

// Flattens the lists: a key holding {1, 2} comes out as two neighbouring pairs, which
// SetKeyValueList gathers into one list again.
SettingsInterface::KeyValueList MemorySettingsInterface::LookupKeyValueList(const char* section) const
{
	KeyValueList result;
	const auto sit = m_sections.find(section);
	if (sit == m_sections.end())
		return result;
	for (const auto& [key, values] : sit->second)
	{
		for (const std::string& value : values)
			result.emplace_back(key, value);
	}
	return result;
}

void MemorySettingsInterface::SetKeyValueList(const char* section, const KeyValueList& items)
{
	KeyMap& keys = m_sections[section];
	// Replaces the whole section: keys that items does not name are gone afterwards.
	keys.clear();
	for (const auto& [key, value] : items)
		keys[key].push_back(value);
}

bool MemorySettingsInterface::HasValue(const char* section, const char* key) const
{
	return FindFirstValue(section, key) != nullptr;
}

void MemorySettingsInterface::DeleteValue(const char* section, const char* key)
{
	// The section stays, even when this empties it.
	const auto sit = m_sections.find(section);
	if (sit != m_sections.end())
		sit->second.erase(key);
}

void MemorySettingsInterface::ClearSection(const char* section)
{
	m_sections.erase(section);
}

void MemorySettingsInterface::RemoveSection(const char* section)
{
	m_sections.erase(section);
}

// Sweeps up sections left without keys, for instance by DeleteValue. Checking the key map is
// enough, as no key has an empty list.
void MemorySettingsInterface::RemoveEmptySections()
{
	std::erase_if(m_sections, [](const auto& entry) { return entry.second.empty(); });
}
