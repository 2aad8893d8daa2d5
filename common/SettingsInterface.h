#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class Error;
class SmallStringBase;

// A store of settings: named sections of keys, each key holding one text value or, used as a
// string list, several. Numbers and switches are kept as text, so the same key can be read back
// as any type. The storing implementations parse it alike, with TextUtil's setting-value
// parsers: from the first character, no blanks skipped, trailing text ignored ("12abc" is the
// integer 12, "1,5" the float 1.0), and the switch words of TextUtil::ParseBoolText.
//
// Every lookup fills its output only when it answers true; on a missing section or key, or text
// that does not parse, the output keeps what the caller put there. Callers preset their defaults
// and rely on this.
//
// The order of the operations is the order of the virtual table and must not change. No store
// locks its own data: callers serialise access to one store.
class SettingsInterface
{
public:
	using KeyValueList = std::vector<std::pair<std::string, std::string>>;

	virtual ~SettingsInterface() = default;

	// Writes the store to its backing file; the only operation that reports a failure.
	virtual bool Save(Error* error) = 0;
	virtual void Clear() = 0;
	virtual bool HasNoValues() const = 0;

	virtual bool LookupIntValue(const char* section, const char* key, std::int32_t* value) const = 0;
	virtual bool LookupUIntValue(const char* section, const char* key, std::uint32_t* value) const = 0;
	virtual bool LookupFloatValue(const char* section, const char* key, float* value) const = 0;
	virtual bool LookupDoubleValue(const char* section, const char* key, double* value) const = 0;
	virtual bool LookupBoolValue(const char* section, const char* key, bool* value) const = 0;
	// The string lookups copy the key's first value verbatim.
	virtual bool LookupSmallStringValue(const char* section, const char* key, SmallStringBase* value) const = 0;
	virtual bool LookupStringValue(const char* section, const char* key, std::string* value) const = 0;

	// Setters leave the key with exactly one value and create the section when missing.
	virtual void SetIntValue(const char* section, const char* key, std::int32_t value) = 0;
	virtual void SetUIntValue(const char* section, const char* key, std::uint32_t value) = 0;
	virtual void SetFloatValue(const char* section, const char* key, float value) = 0;
	virtual void SetDoubleValue(const char* section, const char* key, double value) = 0;
	virtual void SetBoolValue(const char* section, const char* key, bool value) = 0;
	virtual void SetStringValue(const char* section, const char* key, const char* value) = 0;

	virtual std::vector<std::string> LookupStringList(const char* section, const char* key) const = 0;
	virtual void SetStringList(const char* section, const char* key, const std::vector<std::string>& items) = 0;
	// True when at least one value was removed.
	virtual bool RemoveFromStringList(const char* section, const char* key, const char* item) = 0;
	// False, with no change, when the item is already one of the key's values.
	virtual bool AddToStringList(const char* section, const char* key, const char* item) = 0;

	virtual KeyValueList LookupKeyValueList(const char* section) const = 0;
	virtual void SetKeyValueList(const char* section, const KeyValueList& items) = 0;

	virtual bool HasValue(const char* section, const char* key) const = 0;
	virtual void DeleteValue(const char* section, const char* key) = 0;
	virtual void ClearSection(const char* section) = 0;
	virtual void RemoveSection(const char* section) = 0;
	virtual void RemoveEmptySections() = 0;
};
