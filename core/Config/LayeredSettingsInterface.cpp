/*
 * Joins several settings stores into one read-only view. The stores sit in an array indexed by
 * SettingsLayer, null where none is installed, and array order is precedence. Single-value lookups
 * go through FirstLayerThat, which stops at the first layer that reports success; string lists
 * come whole from one layer, while key-value lists are merged. Write methods reach no layer and
 * report an assertion through RefuseWrite, so a change has to be made on a store taken from
 * GetLayer. Nothing here locks: callers must keep SetLayer from running alongside a lookup.
 */
#include "core/Config/LayeredSettingsInterface.h"

#include "common/Assertions.h"

#include <string_view>
#include <unordered_set>

namespace
{
	// The view is read-only by design; a write through it is a caller's mistake.
	void RefuseWrite(int line, const char* function, const char* message)
	{
		// The line is a parameter because __LINE__ written here would be the same for every
		// refusal. __FILE__ can stay, as the callers are in this source file.
		ReportAssertionFailure(__FILE__, line, function, message);
	}
} // namespace

LayeredSettingsInterface::LayeredSettingsInterface() = default;

// The layers are plain pointers, so destroying the view deletes no store.
LayeredSettingsInterface::~LayeredSettingsInterface() = default;

// Hands out a writable store even from a const view; the base writers in Host depend on that. Null
// means the layer is not installed.
SettingsInterface* LayeredSettingsInterface::GetLayer(SettingsLayer layer) const
{
	return m_layers[static_cast<std::size_t>(layer)];
}

// Overwrites the old pointer without a check or a report; Host::Internal::SetBaseSettingsLayer
// makes its own check before it calls this.
void LayeredSettingsInterface::SetLayer(SettingsLayer layer, SettingsInterface* si)
{
	m_layers[static_cast<std::size_t>(layer)] = si;
}

// The lookup returns true to end the walk. With layers null, A without the key, and B and C with
// it, the null slot is skipped, A misses, B answers and C is not asked.
template <typename Lookup>
bool LayeredSettingsInterface::FirstLayerThat(Lookup lookup) const
{
	for (const SettingsInterface* layer : m_layers)
	{
		// The null test must come first, since the lookup takes its layer by reference.
		if (layer && lookup(*layer))
			return true;
	}
	return false;
}

// The Error object is left unfilled, so false is the caller's only sign that nothing was saved.
bool LayeredSettingsInterface::Save(Error*)
{
	RefuseWrite(__LINE__, "virtual LayeredSettingsInterface::Save", "Attempting to save layered settings interface");
	return false;
}

void LayeredSettingsInterface::Clear()
{
	RefuseWrite(__LINE__, "virtual LayeredSettingsInterface::Clear", "Attempting to clear layered settings interface");
}

// A fixed answer that asks no layer: it is false even when none is installed, so it cannot serve
// as a test for emptiness.
bool LayeredSettingsInterface::HasNoValues() const
{
	return false;
}

// The layer writes straight into the caller's variable. INISettingsInterface does so only after a
// successful parse, so a default placed there beforehand survives a miss in its layers;
// Host::ReadEffectiveInt relies on this.
bool LayeredSettingsInterface::LookupIntValue(const char* section, const char* key, std::int32_t* value) const
{
	return FirstLayerThat([&](const SettingsInterface& si) { return si.LookupIntValue(section, key, value); });
}

bool LayeredSettingsInterface::LookupUIntValue(const char* section, const char* key, std::uint32_t* value) const
{
	return FirstLayerThat([&](const SettingsInterface& si) { return si.LookupUIntValue(section, key, value); });
}

bool LayeredSettingsInterface::LookupFloatValue(const char* section, const char* key, float* value) const
{
	return FirstLayerThat([&](const SettingsInterface& si) { return si.LookupFloatValue(section, key, value); });
}

bool LayeredSettingsInterface::LookupDoubleValue(const char* section, const char* key, double* value) const
{
	return FirstLayerThat([&](const SettingsInterface& si) { return si.LookupDoubleValue(section, key, value); });
}

bool LayeredSettingsInterface::LookupBoolValue(const char* section, const char* key, bool* value) const
{
	return FirstLayerThat([&](const SettingsInterface& si) { return si.LookupBoolValue(section, key, value); });
}

bool LayeredSettingsInterface::LookupSmallStringValue(const char* section, const char* key, SmallStringBase* value) const
{
	return FirstLayerThat([&](const SettingsInterface& si) { return si.LookupSmallStringValue(section, key, value); });
}

// There is no parse step for strings: an INI layer that holds the key with empty text answers with
// that empty text and hides the layers after it.
bool LayeredSettingsInterface::LookupStringValue(const char* section, const char* key, std::string* value) const
{
	return FirstLayerThat([&](const SettingsInterface& si) { return si.LookupStringValue(section, key, value); });
}

void LayeredSettingsInterface::SetIntValue(const char*, const char*, std::int32_t)
{
	RefuseWrite(__LINE__, "virtual LayeredSettingsInterface::SetIntValue", "Attempt to call SetIntValue() on layered settings interface");
}

void LayeredSettingsInterface::SetUIntValue(const char*, const char*, std::uint32_t)
{
	RefuseWrite(__LINE__, "virtual LayeredSettingsInterface::SetUIntValue", "Attempt to call SetUIntValue() on layered settings interface");
}

void LayeredSettingsInterface::SetFloatValue(const char*, const char*, float)
{
	RefuseWrite(__LINE__, "virtual LayeredSettingsInterface::SetFloatValue", "Attempt to call SetFloatValue() on layered settings interface");
}

void LayeredSettingsInterface::SetDoubleValue(const char*, const char*, double)
{
	RefuseWrite(__LINE__, "virtual LayeredSettingsInterface::SetDoubleValue", "Attempt to call SetDoubleValue() on layered settings interface");
}

void LayeredSettingsInterface::SetBoolValue(const char*, const char*, bool)
{
	RefuseWrite(__LINE__, "virtual LayeredSettingsInterface::SetBoolValue", "Attempt to call SetBoolValue() on layered settings interface");
}

void LayeredSettingsInterface::SetStringValue(const char*, const char*, const char*)
{
	RefuseWrite(__LINE__, "virtual LayeredSettingsInterface::SetStringValue", "Attempt to call SetStringValue() on layered settings interface");
}

std::vector<std::string> LayeredSettingsInterface::LookupStringList(const char* section, const char* key) const
{
	std::vector<std::string> list;
	FirstLayerThat([&](const SettingsInterface& si) {
		// Each layer asked overwrites the list, so lists are never joined: with "a" in the first
		// layer and "b", "c" in the second, the result is just "a". If no layer has items, the
		// last answer is empty and is returned.
		list = si.LookupStringList(section, key);
		return !list.empty();
	});
	return list;
}

void LayeredSettingsInterface::SetStringList(const char*, const char*, const std::vector<std::string>&)
{
	RefuseWrite(__LINE__, "virtual LayeredSettingsInterface::SetStringList", "Attempt to call SetStringList() on layered settings interface");
}

// False tells the caller that nothing was removed.
bool LayeredSettingsInterface::RemoveFromStringList(const char*, const char*, const char*)
{
	RefuseWrite(__LINE__, "virtual LayeredSettingsInterface::RemoveFromStringList", "Attempt to call RemoveFromStringList() on layered settings interface");
	return false;
}

bool LayeredSettingsInterface::AddToStringList(const char*, const char*, const char*)
{
	RefuseWrite(__LINE__, "virtual LayeredSettingsInterface::AddToStringList", "Attempt to call AddToStringList() on layered settings interface");
	return true;
}

// Merges by key, earlier layers first. If the first layer gives A=1, A=2, B=3 and the second A=9,
// C=4, C=5, the result is A=1, A=2, B=3, C=4, C=5: A=9 is dropped because the first layer already
// answered A.
SettingsInterface::KeyValueList LayeredSettingsInterface::LookupKeyValueList(const char* section) const
{
	KeyValueList result;
	// Keys already answered by a higher layer; own copies, so growing the result cannot leave
	// them dangling.
	std::unordered_set<std::string> taken;
	for (const SettingsInterface* layer : m_layers)
	{
		if (!layer)
			continue;
		// Where this layer's entries start in the result; in the example above it is 3 for the
		// second layer.
		const std::size_t first_new = result.size();
		// The returned list lives until the loop ends, so its entries can be moved out. The key is
		// tested before the move, which may leave it empty.
		for (auto& entry : layer->LookupKeyValueList(section))
		{
			// One layer's repeated key keeps all its entries: keys are marked taken only once
			// the layer is done.
			if (!taken.contains(entry.first))
				result.push_back(std::move(entry));
		}
		// Keys are read back from the result because the layer's own entries have been moved from.
		// Inserting a repeated key again changes nothing.
		for (std::size_t i = first_new; i < result.size(); i++)
			taken.insert(result[i].first);
	}
	return result;
}

void LayeredSettingsInterface::SetKeyValueList(const char*, const KeyValueList&)
{
	RefuseWrite(__LINE__, "virtual LayeredSettingsInterface::SetKeyValueList", "Attempt to call SetKeyValueList() on layered settings interface");
}

// Tests presence, not type: an INI key whose text is no number gives true here, although
// LookupIntValue gets no answer from that layer.
bool LayeredSettingsInterface::HasValue(const char* section, const char* key) const
{
	return FirstLayerThat([&](const SettingsInterface& si) { return si.HasValue(section, key); });
}

// Host::EraseBaseValue removes a base value by calling the base store itself, not this view.
void LayeredSettingsInterface::DeleteValue(const char*, const char*)
{
	RefuseWrite(__LINE__, "virtual LayeredSettingsInterface::DeleteValue", "Attempt to call DeleteValue() on layered settings interface");
}

void LayeredSettingsInterface::ClearSection(const char*)
{
	RefuseWrite(__LINE__, "virtual LayeredSettingsInterface::ClearSection", "Attempt to call ClearSection() on layered settings interface");
}

void LayeredSettingsInterface::RemoveSection(const char*)
{
	RefuseWrite(__LINE__, "virtual LayeredSettingsInterface::RemoveSection", "Attempt to call RemoveSection() on layered settings interface");
}

// As with the other section methods, the sections of each layer stay as they are.
void LayeredSettingsInterface::RemoveEmptySections()
{
	RefuseWrite(__LINE__, "virtual LayeredSettingsInterface::RemoveEmptySections", "Attempt to call RemoveEmptySections() on layered settings interface");
}
