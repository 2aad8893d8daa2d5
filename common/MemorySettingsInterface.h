#pragma once

#include "common/SettingsInterface.h"

#include <string>
#include <unordered_map>
#include <vector>

// A settings store kept only in memory, such as the library's default settings that sit under
// every other layer. It cannot be saved. Section and key names are compared byte for byte.
// Sections and keys come out in hash order; the values of one key keep the order they were
// added in.
class MemorySettingsInterface final : public SettingsInterface
{
public:
	MemorySettingsInterface();
	~MemorySettingsInterface() override;

	bool Save(Error* error) override;
	void Clear() override;
	bool HasNoValues() const override;

	bool LookupIntValue(const char* section, const char* key, std::int32_t* value) const override;
	bool LookupUIntValue(const char* section, const char* key, std::uint32_t* value) const override;
	bool LookupFloatValue(const char* section, const char* key, float* value) const override;
	bool LookupDoubleValue(const char* section, const char* key, double* value) const override;
	bool LookupBoolValue(const char* section, const char* key, bool* value) const override;
	bool LookupSmallStringValue(const char* section, const char* key, SmallStringBase* value) const override;
	bool LookupStringValue(const char* section, const char* key, std::string* value) const override;

	void SetIntValue(const char* section, const char* key, std::int32_t value) override;
	void SetUIntValue(const char* section, const char* key, std::uint32_t value) override;
	void SetFloatValue(const char* section, const char* key, float value) override;
	void SetDoubleValue(const char* section, const char* key, double value) override;
	void SetBoolValue(const char* section, const char* key, bool value) override;
	void SetStringValue(const char* section, const char* key, const char* value) override;

	std::vector<std::string> LookupStringList(const char* section, const char* key) const override;
	void SetStringList(const char* section, const char* key, const std::vector<std::string>& items) override;
	bool RemoveFromStringList(const char* section, const char* key, const char* item) override;
	bool AddToStringList(const char* section, const char* key, const char* item) override;

	KeyValueList LookupKeyValueList(const char* section) const override;
	void SetKeyValueList(const char* section, const KeyValueList& items) override;

	bool HasValue(const char* section, const char* key) const override;
	void DeleteValue(const char* section, const char* key) override;
	void ClearSection(const char* section) override;
	void RemoveSection(const char* section) override;
	void RemoveEmptySections() override;

private:
	// A key present in the map always has at least one value.
	using KeyMap = std::unordered_map<std::string, std::vector<std::string>>;
	using SectionMap = std::unordered_map<std::string, KeyMap>;

	// First value of the key, or null when the section or key is missing.
	const std::string* FindFirstValue(const char* section, const char* key) const;
	// The common end of every setter: the key keeps exactly this one value.
	void StoreValue(const char* section, const char* key, std::string value);

	SectionMap m_sections;
};
