#pragma once

#include "common/SettingsInterface.h"

#include <memory>
#include <string>

// The INI document lives behind the implementation so that users of the store do not pull in
// the parser's header.
class INIDocument;

// A settings store over one INI file, kept whole in memory and written back atomically through
// a temporary file and a rename. Section and key names are compared without regard to case;
// a key may occur several times in a section, each occurrence one value of a string list.
//
// The file is line-based, so text that would change its structure is refused with a logged
// warning, and whatever the key held before stays: values with a line break (LF, CR LF or a lone
// CR), and section names or keys holding '[', ']', '=' or a line break. Everything else is
// written exactly as given.
//
// Loads and saves of every INI store are serialised by one process-wide lock; everything else
// is unlocked. A store with unsaved changes saves itself when destroyed. Clear and
// SetKeyValueList do not count as changes: only an explicit Save writes their effect.
class INISettingsInterface final : public SettingsInterface
{
public:
	explicit INISettingsInterface(std::string filename);
	~INISettingsInterface() override;

	INISettingsInterface(const INISettingsInterface&) = delete;
	INISettingsInterface& operator=(const INISettingsInterface&) = delete;

	const std::string& GetFileName() const { return m_filename; }
	bool IsDirty() const { return m_dirty; }

	// Adds the file's contents to the document (nothing is emptied first). False when the file
	// name is empty or the file cannot be read or parsed (a folder of that name included).
	bool LoadFromFile();

	bool Save(Error* error) override;
	void Clear() override;
	// True when no section holds a key; empty sections do not count.
	bool HasNoValues() const override;

	bool LookupIntValue(const char* section, const char* key, std::int32_t* value) const override;
	bool LookupUIntValue(const char* section, const char* key, std::uint32_t* value) const override;
	bool LookupFloatValue(const char* section, const char* key, float* value) const override;
	bool LookupDoubleValue(const char* section, const char* key, double* value) const override;
	bool LookupBoolValue(const char* section, const char* key, bool* value) const override;
	bool LookupSmallStringValue(const char* section, const char* key, SmallStringBase* value) const override;
	bool LookupStringValue(const char* section, const char* key, std::string* value) const override;

	// The new value takes the place of the key's first old one in the file.
	void SetIntValue(const char* section, const char* key, std::int32_t value) override;
	void SetUIntValue(const char* section, const char* key, std::uint32_t value) override;
	// Shortest text that reads back as the same number.
	void SetFloatValue(const char* section, const char* key, float value) override;
	void SetDoubleValue(const char* section, const char* key, double value) override;
	// "true" or "false".
	void SetBoolValue(const char* section, const char* key, bool value) override;
	void SetStringValue(const char* section, const char* key, const char* value) override;

	std::vector<std::string> LookupStringList(const char* section, const char* key) const override;
	void SetStringList(const char* section, const char* key, const std::vector<std::string>& items) override;
	// Removes values equal to the item without regard to case, and the section when that
	// empties it.
	bool RemoveFromStringList(const char* section, const char* key, const char* item) override;
	// An item already present with exactly this case is not added again.
	bool AddToStringList(const char* section, const char* key, const char* item) override;

	// Entries in the order they entered the document: the file's order, then later additions.
	KeyValueList LookupKeyValueList(const char* section) const override;
	void SetKeyValueList(const char* section, const KeyValueList& items) override;

	bool HasValue(const char* section, const char* key) const override;
	void DeleteValue(const char* section, const char* key) override;
	// Leaves the section in place without keys (adding it when it was missing).
	void ClearSection(const char* section) override;
	void RemoveSection(const char* section) override;
	void RemoveEmptySections() override;

private:
	const char* FindFirstValue(const char* section, const char* key) const;
	void ReplaceValue(const char* section, const char* key, const char* value);

	std::string m_filename;
	std::unique_ptr<INIDocument> m_document;
	bool m_dirty = false;
};
