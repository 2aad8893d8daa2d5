#pragma once

#include "common/SettingsWrapper.h"

#include <string>
#include <vector>

namespace kvex::test
{
	// One entry of a settings walk: where it went, through which operation, and the default it
	// was given, as text (switches "true"/"false", numbers in decimal, floats in their shortest
	// form, names by their text).
	struct SettingsWalkEntry
	{
		std::string section;
		std::string key;
		std::string kind;
		std::string default_text;

		bool operator==(const SettingsWalkEntry& other) const = default;
	};

	// A wrapper that touches no store: it records every entry of a walk and hands each value
	// back unchanged. It counts as a saving wrapper, so walks take their save paths.
	class RecordingSettingsWrapper final : public SettingsWrapper
	{
	public:
		bool LoadsValues() const override;
		bool SavesValues() const override;

		void SyncSmallString(const char* section, const char* key, SmallStringBase& value, std::string_view default_value) override;
		void SyncString(const char* section, const char* key, std::string& value, const std::string& default_value) override;
		void SyncFloat(const char* section, const char* key, float& value, float default_value) override;
		void SyncBool(const char* section, const char* key, bool& value, bool default_value) override;
		void SyncUInt(const char* section, const char* key, std::uint32_t& value, std::uint32_t default_value) override;
		void SyncInt(const char* section, const char* key, std::int32_t& value, std::int32_t default_value) override;
		bool SyncBitFlag(const char* section, const char* key, bool value, bool default_value) override;
		std::int32_t SyncBitField(const char* section, const char* key, std::int32_t value, std::int32_t default_value) override;
		void SyncEnumByName(const char* section, const char* key, std::int32_t& value, const char* const* names, std::int32_t default_value) override;

		const std::vector<SettingsWalkEntry>& entries() const { return m_entries; }

	private:
		void Record(const char* section, const char* key, const char* kind, std::string default_text);

		std::vector<SettingsWalkEntry> m_entries;
	};
} // namespace kvex::test
