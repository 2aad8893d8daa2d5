/*
 * Turns a settings walk into a list of entries, one per Sync call, in the order the walk makes
 * them. Each operation formats its default as text and passes it to Record with a word for its
 * kind; the current values are neither read into the list nor changed.
 */
#include "RecordingSettingsWrapper.h"

#include <fmt/format.h>

namespace kvex::test
{
	bool RecordingSettingsWrapper::LoadsValues() const
	{
		return false;
	}

	bool RecordingSettingsWrapper::SavesValues() const
	{
		return true;
	}

	void RecordingSettingsWrapper::Record(const char* section, const char* key, const char* kind, std::string default_text)
	{
		// The section, key and kind become std::string copies, so an entry does not depend on the
		// caller's pointers. None of them may be null.
		m_entries.push_back(SettingsWalkEntry{section, key, kind, std::move(default_text)});
	}

	void RecordingSettingsWrapper::SyncSmallString(const char* section, const char* key, SmallStringBase&, std::string_view default_value)
	{
		Record(section, key, "text", std::string(default_value));
	}

	void RecordingSettingsWrapper::SyncString(const char* section, const char* key, std::string&, const std::string& default_value)
	{
		Record(section, key, "text", default_value);
	}

	void RecordingSettingsWrapper::SyncFloat(const char* section, const char* key, float&, float default_value)
	{
		// "{}" gives the shortest text that reads back as the same float, so 0.1f is recorded as
		// 0.1.
		Record(section, key, "float", fmt::format("{}", default_value));
	}

	void RecordingSettingsWrapper::SyncBool(const char* section, const char* key, bool&, bool default_value)
	{
		Record(section, key, "bool", default_value ? "true" : "false");
	}

	void RecordingSettingsWrapper::SyncUInt(const char* section, const char* key, std::uint32_t&, std::uint32_t default_value)
	{
		Record(section, key, "uint", fmt::format("{}", default_value));
	}

	void RecordingSettingsWrapper::SyncInt(const char* section, const char* key, std::int32_t&, std::int32_t default_value)
	{
		Record(section, key, "int", fmt::format("{}", default_value));
	}

	bool RecordingSettingsWrapper::SyncBitFlag(const char* section, const char* key, bool value, bool default_value)
	{
		Record(section, key, "flag", default_value ? "true" : "false");
		// Flags and bit fields come by value and the result is handed back, so returning the input
		// leaves the caller's setting as it was.
		return value;
	}

	std::int32_t RecordingSettingsWrapper::SyncBitField(const char* section, const char* key, std::int32_t value, std::int32_t default_value)
	{
		Record(section, key, "narrow", fmt::format("{}", default_value));
		return value;
	}

	void RecordingSettingsWrapper::SyncEnumByName(const char* section, const char* key, std::int32_t&, const char* const* names, std::int32_t default_value)
	{
		// The default is an index into names: 2 records the text of names[2]. It is not range
		// checked, so it must lie within the table.
		Record(section, key, "name", names[default_value]);
	}
} // namespace kvex::test
