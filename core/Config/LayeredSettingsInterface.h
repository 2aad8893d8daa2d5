#pragma once

#include "common/SettingsInterface.h"

#include <array>
#include <cstddef>

// Numbered layers of the layered view, asked in this order.
enum class SettingsLayer : std::size_t
{
	Top,
	Game,
	InputProfile,
	Credentials,
	Base,
	Count
};

// A read-only view over up to five stores: every lookup is answered by the first filled layer
// that has the answer, so a per-game file overrides an input profile, which overrides the base
// settings. A value that does not parse in one layer falls through to the next for typed
// lookups. Every write is a programming error: it goes to the assertion handler and changes
// nothing. Writers use a layer's own store.
//
// The view does not own its layers: whoever installs a store keeps it alive and removes it
// before deleting it.
class LayeredSettingsInterface final : public SettingsInterface
{
public:
	LayeredSettingsInterface();
	~LayeredSettingsInterface() override;

	SettingsInterface* GetLayer(SettingsLayer layer) const;
	// Null empties the layer.
	void SetLayer(SettingsLayer layer, SettingsInterface* si);

	bool Save(Error* error) override;
	void Clear() override;
	// Always false: the view cannot tell, and has no values of its own to clear.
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

	// The first layer with a non-empty list gives the whole list.
	std::vector<std::string> LookupStringList(const char* section, const char* key) const override;
	void SetStringList(const char* section, const char* key, const std::vector<std::string>& items) override;
	bool RemoveFromStringList(const char* section, const char* key, const char* item) override;
	bool AddToStringList(const char* section, const char* key, const char* item) override;

	// Every key of the section with the values of the first layer that has it.
	KeyValueList LookupKeyValueList(const char* section) const override;
	void SetKeyValueList(const char* section, const KeyValueList& items) override;

	bool HasValue(const char* section, const char* key) const override;
	void DeleteValue(const char* section, const char* key) override;
	void ClearSection(const char* section) override;
	void RemoveSection(const char* section) override;
	void RemoveEmptySections() override;

private:
	template <typename Lookup>
	bool FirstLayerThat(Lookup lookup) const;

	std::array<SettingsInterface*, static_cast<std::size_t>(SettingsLayer::Count)> m_layers{};
};
