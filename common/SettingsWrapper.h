#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class SettingsInterface;
class SmallStringBase;

// A configuration section names its keys once, as one walk over its fields that calls a
// wrapper per key. The wrapper decides whether the walk loads the fields, saves them or deletes
// the keys, so the three can never disagree about names, sections or types.
//
// The field passed as the default is usually the member's current value: a load leaves a field
// untouched when its key is absent, and a clear walk leaves the object as it was. Reference
// fields are only ever written by the load wrapper.
//
// Wrappers live on the stack for one walk and are never deleted through this base.
class SettingsWrapper
{
public:
	virtual bool LoadsValues() const = 0;
	// True for the save wrapper and for the clear wrapper.
	virtual bool SavesValues() const = 0;

	virtual void SyncSmallString(const char* section, const char* key, SmallStringBase& value, std::string_view default_value) = 0;
	virtual void SyncString(const char* section, const char* key, std::string& value, const std::string& default_value) = 0;
	virtual void SyncFloat(const char* section, const char* key, float& value, float default_value) = 0;
	virtual void SyncBool(const char* section, const char* key, bool& value, bool default_value) = 0;
	virtual void SyncUInt(const char* section, const char* key, std::uint32_t& value, std::uint32_t default_value) = 0;
	virtual void SyncInt(const char* section, const char* key, std::int32_t& value, std::int32_t default_value) = 0;

	// For one-bit members of packed flag words: returns the value the caller stores.
	virtual bool SyncBitFlag(const char* section, const char* key, bool value, bool default_value) = 0;
	// For narrow integer members: returns the value the caller stores, truncating it to the
	// member's width.
	virtual std::int32_t SyncBitField(const char* section, const char* key, std::int32_t value, std::int32_t default_value) = 0;

	// An enumeration stored by name. names ends with a null entry; value and default_value are
	// indices into it.
	virtual void SyncEnumByName(const char* section, const char* key, std::int32_t& value, const char* const* names, std::int32_t default_value) = 0;

protected:
	SettingsWrapper() = default;
	~SettingsWrapper() = default;
};

// Reads each field from the store; a missing or unreadable key gives the default.
class SettingsLoadWrapper final : public SettingsWrapper
{
public:
	explicit SettingsLoadWrapper(SettingsInterface& si);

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
	// A name that matches no entry (exactly, case included) logs a warning and gives the
	// default index.
	void SyncEnumByName(const char* section, const char* key, std::int32_t& value, const char* const* names, std::int32_t default_value) override;

private:
	SettingsInterface& m_si;
};

// Writes each field into the store.
class SettingsSaveWrapper final : public SettingsWrapper
{
public:
	explicit SettingsSaveWrapper(SettingsInterface& si);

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
	// An index outside the names writes the default's name.
	void SyncEnumByName(const char* section, const char* key, std::int32_t& value, const char* const* names, std::int32_t default_value) override;

private:
	SettingsInterface& m_si;
};

// Deletes every key the walk names; fields are left alone and the bit operations return the
// default.
class SettingsClearWrapper final : public SettingsWrapper
{
public:
	explicit SettingsClearWrapper(SettingsInterface& si);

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

private:
	SettingsInterface& m_si;
};
