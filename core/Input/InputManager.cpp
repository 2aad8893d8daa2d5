// The binding map and event dispatch: bindings built from binding texts (with the rewriting of
// older text forms), the entry every source event goes through, chord matching, and the hook
// through which the user interface captures a new binding; the pointer mode the bindings need.

#include "core/Input/InputManager.h"
#include "core/Input/InputManagerPrivate.h"
#include "core/Input/InputSource.h"

#include "common/Logging.h"
#include "common/SettingsInterface.h"
#include "core/Config/HostSettings.h"
#include "core/Config/LayeredSettingsInterface.h"
#include "core/Host.h"
#include "core/ImGui/ImGuiManager.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <memory>
#include <unordered_map>
#include <utility>

namespace
{
	// One binding text: the chord's keys as parsed and which of them are held.
	struct InputBinding
	{
		std::array<InputBindingKey, InputManager::MaxChordParts> keys = {};
		InputManager::InputEventHandler handler;
		std::uint8_t num_keys = 0;
		// Bit k stands for keys[k], so a chord of three has a full mask of 7. A button binding is
		// held while current_mask equals full_mask. Eight bits allow at most eight parts, which
		// bounds MaxChordParts.
		std::uint8_t full_mask = 0;
		std::uint8_t current_mask = 0;
	};

	using BindingMap = std::unordered_multimap<InputBindingKey, std::shared_ptr<InputBinding>, InputBindingKeyHash>;

	// Filled by the binding rebuild under the write lock; read by dispatch on the CPU thread
	// without one.
	BindingMap s_binding_map;
	std::vector<InputManager::KeyboardListener> s_keyboard_listeners;
	struct PointerListenerEntry
	{
		std::uint32_t pointer;
		InputManager::PointerListener listener;
	};
	std::vector<PointerListenerEntry> s_pointer_listeners;
	std::unordered_map<InputBindingKey, GenericInputBinding, InputBindingKeyHash> s_button_generic_map;
	std::unordered_map<InputBindingKey, std::pair<GenericInputBinding, GenericInputBinding>, InputBindingKeyHash>
		s_axis_generic_map;
	std::mutex s_binding_map_write_lock;

	// Separate from the write lock: the user interface installs and removes the hook from its own
	// thread while events flow.
	std::mutex s_hook_mutex;
	InputInterceptHook::Callback s_hook;

	// Not owned here, and indexed by InputSourceType. The keyboard and pointer slots stay null
	// because SetSourceSlot refuses them.
	std::array<InputSource*, static_cast<std::size_t>(InputSourceType::Count)> s_input_sources = {};

	// X and Y of each pointer packed in one word: the host writes them while the GS thread draws
	// the software cursors, and a reader must never see X of one position with Y of another.
	std::array<std::atomic<std::uint64_t>, InputManager::PointerCount> s_pointer_positions = {};

	struct SourceTypeInfo
	{
		const char* key;
		bool enabled_by_default;
	};
	constexpr std::array<SourceTypeInfo, static_cast<std::size_t>(InputSourceType::Count)> kSourceTypeInfo = {{
		{"Keyboard", true},
		{"Mouse", true},
		{"SDL", true},
		{"DInput", false},
		{"XInput", false},
	}};

	bool IsSubclass(InputBindingKey key, InputSubclass subclass)
	{
		return key.source_subtype == static_cast<std::uint32_t>(subclass);
	}

	// How a source event names its device to the user interface: type × 256 + index.
	std::uint32_t DeviceId(InputBindingKey key)
	{
		// Type 2 with index 3 gives 515. The 8-bit index cannot reach the type bits, so two
		// devices never share a number.
		return (static_cast<std::uint32_t>(key.source_type) << 8) | key.source_index;
	}

	std::uint8_t LayoutOf(InputBindingKey key)
	{
		InputSource* source = key.source_type < s_input_sources.size() ? s_input_sources[key.source_type] : nullptr;
		return static_cast<std::uint8_t>(source ? source->GetControllerLayout(key.source_index) : InputLayout::Unknown);
	}

	// The value a key's binding receives for a raw event value.
	float ValueToPass(InputBindingKey key, float value)
	{
		float pass;
		// A raw -0.5 gives 0 for None, 0.5 for Negate and 0.25 for FullAxis.
		switch (static_cast<InputModifier>(key.modifier))
		{
			case InputModifier::None: pass = value > 0.0f ? value : 0.0f; break;
			case InputModifier::Negate: pass = value < 0.0f ? -value : 0.0f; break;
			case InputModifier::FullAxis: pass = value * 0.5f + 0.5f; break;
			default: pass = 0.0f; break;
		}
		// Inversion comes after the modifier, so an idle half axis reads 1. A raw 5 with None
		// turns into -4 here, and ProcessEvent drops such negatives for axis handlers.
		return key.invert ? 1.0f - pass : pass;
	}

	// A shorter binding that shares a key with a chord that has just completed stops being held,
	// and is cancelled when it was.
	void CancelShorterBindings(const InputBinding& chord)
	{
		// Every key of the chord is looked up, not just the one that completed it: finishing Shift
		// + F1 also cancels a binding on Shift alone.
		for (std::uint32_t k = 0; k < chord.num_keys; k++)
		{
			const auto range = s_binding_map.equal_range(chord.keys[k].MaskDirection());
			for (auto it = range.first; it != range.second; ++it)
			{
				InputBinding& other = *it->second;
				if (&other == &chord || other.num_keys >= chord.num_keys ||
					!std::holds_alternative<InputManager::InputButtonHandler>(other.handler))
					continue;
				// Button handlers get 1 for a press, 0 for a release and -1 for a cancel.
				if (other.current_mask == other.full_mask)
					std::get<InputManager::InputButtonHandler>(other.handler)(-1);
				// Without this, letting go of the shared key would take the binding from full to
				// not full and send a release after the cancel.
				other.current_mask = 0;
			}
		}
	}

	// Writes the canonical texts of a list that had older forms: the list read, with each string
	// that bound replaced by its binding's text.
	void MigrateBindings(const std::vector<std::string>& bindings,
		const std::vector<std::shared_ptr<InputBinding>>& built, InputBindingInfo::Type type, SettingsInterface& si,
		const char* section, const char* key, bool plain_settings)
	{
		std::vector<std::string> migrated;
		migrated.reserve(bindings.size());
		// The two lists pair up by position, which is why AddBinding leaves a null for each text
		// that did not bind. Such a text is copied unchanged, so a migration does not lose it.
		for (std::size_t i = 0; i < bindings.size(); i++)
		{
			if (built[i])
				migrated.push_back(InputManager::KeysToBindingString(type, built[i]->keys.data(), built[i]->num_keys, true));
			else
				migrated.push_back(bindings[i]);
		}

		if (plain_settings)
		{
			si.SetStringList(section, key, migrated);
			si.Save(nullptr);
			return;
		}

		// Only the layers the list came from: one whose own list differs holds something else.
		const LayeredSettingsInterface& layered = Host::LayeredSettings();
		for (std::size_t layer = 0; layer < static_cast<std::size_t>(SettingsLayer::Count); layer++)
		{
			SettingsInterface* store = layered.GetLayer(static_cast<SettingsLayer>(layer));
			if (!store || store->LookupStringList(section, key) != bindings)
				continue;
			store->SetStringList(section, key, migrated);
			store->Save(nullptr);
		}
	}
} // namespace

const char* InputManager::SourceTypeKey(InputSourceType type)
{
	const std::size_t index = static_cast<std::size_t>(type);
	return index < kSourceTypeInfo.size() ? kSourceTypeInfo[index].key : nullptr;
}

bool InputManager::SourceEnabledByDefault(InputSourceType type)
{
	const std::size_t index = static_cast<std::size_t>(type);
	return index < kSourceTypeInfo.size() && kSourceTypeInfo[index].enabled_by_default;
}

InputSource* InputManager::GetInputSource(InputSourceType type)
{
	const std::size_t index = static_cast<std::size_t>(type);
	return index < s_input_sources.size() ? s_input_sources[index] : nullptr;
}

// Each text becomes a separate binding, all with the same handler, and a text that fails does not
// stop the ones after it. The map is changed without locking, so the caller must hold the lock
// from LockBindingMapForWrite.
void InputManager::AddBinding(const std::vector<std::string>& bindings, const InputEventHandler& handler,
	InputBindingInfo::Type type, SettingsInterface& si, const char* section, const char* key, bool plain_settings)
{
	std::vector<std::shared_ptr<InputBinding>> built(bindings.size());
	bool needs_migration = false;

	for (std::size_t i = 0; i < bindings.size(); i++)
	{
		const std::string& text = bindings[i];
		std::shared_ptr<InputBinding> binding;
		bool valid = true;
		for (const std::string_view part : SplitChordParts(text))
		{
			const std::optional<InputBindingKey> parsed = ParseBindingKey(part);
			if (!parsed)
			{
				Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "Invalid binding: '{}'", text);
				valid = false;
				break;
			}
			if (!binding)
			{
				binding = std::make_shared<InputBinding>();
				binding->handler = handler;
			}
			if (binding->num_keys == MaxChordParts)
			{
				Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "Too many chord parts, max is {} ({})",
					MaxChordParts, text);
				valid = false;
				break;
			}
			binding->keys[binding->num_keys] = *parsed;
			binding->full_mask |= static_cast<std::uint8_t>(1u << binding->num_keys);
			binding->num_keys++;
		}
		if (!valid || !binding)
			continue;

		// Entered only after the whole text has parsed, so a failed chord leaves nothing behind.
		// Each key maps to the same object, which lets an event on one key see the state of the
		// others.
		for (std::uint32_t k = 0; k < binding->num_keys; k++)
		{
			s_binding_map.emplace(binding->keys[k].MaskDirection(), binding);
			needs_migration |= binding->keys[k].needs_migration != 0;
		}
		built[i] = std::move(binding);
	}

	if (needs_migration)
		MigrateBindings(bindings, built, type, si, section, key, plain_settings);
}

// An event goes to the hook first, then, for inputs it can use, to ImGui, then to the bindings.
// True means that the hook stopped it or that some binding uses this input, not that a handler
// ran.
bool InputManager::InvokeEvents(InputBindingKey key, float value, GenericInputBinding generic,
	GenericInputBinding negative, GenericInputBinding positive)
{
	{
		std::unique_lock lock(s_hook_mutex);
		if (s_hook)
		{
			using Result = InputInterceptHook::CallbackResult;
			// The callback runs with the mutex held, so it must ask for its removal through the
			// result. Calling InstallBindingHook or RemoveBindingHook from inside it would lock
			// the same mutex twice.
			const Result result = s_hook(key, value);
			if (result == Result::RemoveHookAndStop || result == Result::RemoveHookAndContinue)
				s_hook = nullptr;
			if (result == Result::StopProcessing || result == Result::RemoveHookAndStop)
				return true;
		}
	}

	const InputSourceType type = static_cast<InputSourceType>(key.source_type);
	if (type == InputSourceType::Keyboard)
	{
		if (ImGuiManager::ProcessHostKeyEvent(key, value))
			return ProcessEvent(key, value, true);
		for (const KeyboardListener& listener : s_keyboard_listeners)
			listener(key, value);
		return ProcessEvent(key, value, false);
	}

	if (type == InputSourceType::Pointer && IsSubclass(key, InputSubclass::Button))
		return ProcessEvent(key, value, ImGuiManager::ProcessPointerButtonEvent(key, value));

	if (IsSubclass(key, InputSubclass::Button))
	{
		if (generic == GenericInputBinding::Unknown)
		{
			const auto it = s_button_generic_map.find(key.MaskDirection());
			if (it != s_button_generic_map.end())
				generic = it->second;
		}
		if (generic == GenericInputBinding::Unknown)
			return ProcessEvent(key, value, false);
		const bool taken = ImGuiManager::ProcessGenericInputEvent(generic, LayoutOf(key), value, DeviceId(key));
		// A release always reaches the bindings, so nothing stays held.
		return ProcessEvent(key, value, value != 0.0f && taken);
	}

	if (IsSubclass(key, InputSubclass::Axis))
	{
		// The halves are filled separately, so a source that names one direction keeps it and
		// takes the other from the map.
		if (negative == GenericInputBinding::Unknown || positive == GenericInputBinding::Unknown)
		{
			const auto it = s_axis_generic_map.find(key.MaskDirection());
			if (it != s_axis_generic_map.end())
			{
				if (negative == GenericInputBinding::Unknown)
					negative = it->second.first;
				if (positive == GenericInputBinding::Unknown)
					positive = it->second.second;
			}
		}
		if (negative != GenericInputBinding::Unknown || positive != GenericInputBinding::Unknown)
			ImGuiManager::TranslateAxisToNav(negative, positive, LayoutOf(key), value, DeviceId(key));
		return ProcessEvent(key, value, false);
	}

	return ProcessEvent(key, value, false);
}

// With skip_button_handlers set the masks still move, but a change is reported as -1 in place of 1
// or 0. Handlers run while the loop holds iterators into the map, so they must not add or clear
// bindings.
bool InputManager::ProcessEvent(InputBindingKey key, float value, bool skip_button_handlers)
{
	const InputBindingKey masked = key.MaskDirection();
	const auto range = s_binding_map.equal_range(masked);
	if (range.first == range.second)
		return false;

	// Once a chord completes, shorter bindings this event reaches later are passed over.
	std::uint32_t min_num_keys = 0;
	for (auto it = range.first; it != range.second; ++it)
	{
		InputBinding& binding = *it->second;

		// Only the first key of the binding that is this input is handled.
		std::uint32_t index = 0;
		while (index < binding.num_keys && binding.keys[index].MaskDirection() != masked)
			index++;
		if (index == binding.num_keys)
			continue;

		const InputBindingKey bound = binding.keys[index];
		// Both halves of an axis arrive under the same masked key, so the bound modifier decides:
		// a raw -0.6 presses a Negate binding and releases a None one. There is no threshold, and
		// any value past 0 counts.
		const bool pressed =
			bound.modifier == static_cast<std::uint32_t>(InputModifier::Negate) ? value < 0.0f : value > 0.0f;
		const float value_to_pass = ValueToPass(bound, value);

		// Negative results are dropped. When the interface took the input only 0 goes through, so
		// a value that was applied earlier can still return to rest.
		if (const InputAxisHandler* axis = std::get_if<InputAxisHandler>(&binding.handler))
		{
			// Chords constrain buttons only: every key of the binding drives the value.
			if (value_to_pass >= 0.0f && (!skip_button_handlers || value_to_pass == 0.0f))
				(*axis)(key, value_to_pass);
			continue;
		}

		// The map does not order equal keys by length. This test covers shorter bindings that come
		// after the chord, and CancelShorterBindings covers those already handled.
		if (binding.num_keys < min_num_keys)
			continue;
		const std::uint8_t bit = static_cast<std::uint8_t>(1u << index);
		// For Shift + F1 with Shift held, the mask is 1. Pressing F1 makes it 1 | 2 = 3, which is
		// full, and releasing either key takes it below full again.
		const std::uint8_t new_mask =
			pressed ? static_cast<std::uint8_t>(binding.current_mask | bit) : static_cast<std::uint8_t>(binding.current_mask & ~bit);
		const bool was_full = binding.current_mask == binding.full_mask;
		const bool now_full = new_mask == binding.full_mask;
		binding.current_mask = new_mask;

		if (binding.num_keys > 1 && now_full && !was_full)
		{
			min_num_keys = binding.num_keys;
			CancelShorterBindings(binding);
		}

		// Only a change of the held state calls the handler: an axis going from 0.4 to 0.6 stays
		// pressed and sends nothing new.
		if (now_full != was_full)
		{
			const InputButtonHandler& button = std::get<InputButtonHandler>(binding.handler);
			button(skip_button_handlers ? -1 : (value_to_pass > 0.0f ? 1 : 0));
		}
	}
	return true;
}

bool InputManager::HasBindingsForDevice(InputBindingKey key)
{
	return std::any_of(s_binding_map.begin(), s_binding_map.end(), [key](const BindingMap::value_type& entry) {
		return entry.first.source_type == key.source_type && entry.first.source_index == key.source_index;
	});
}

void InputManager::UpdateHostMouseMode()
{
	// Pointer movement reaches bindings and listeners only as relative motion.
	bool relative = !s_pointer_listeners.empty();
	for (auto it = s_binding_map.begin(); !relative && it != s_binding_map.end(); ++it)
	{
		const InputBindingKey key = it->first;
		relative = key.source_type == static_cast<std::uint32_t>(InputSourceType::Pointer) &&
		           IsSubclass(key, InputSubclass::Axis) && key.data <= static_cast<std::uint32_t>(PointerAxis::Y);
	}
	const bool hide_cursor = relative || ImGuiManager::HasSoftwareCursor(0);
	Host::ApplyMouseMode(relative, hide_cursor);
}

// Replaces a hook that is already installed. While a callback runs this waits, since dispatch
// holds the mutex during the call.
void InputManager::InstallBindingHook(InputInterceptHook::Callback callback)
{
	std::unique_lock lock(s_hook_mutex);
	s_hook = std::move(callback);
}

// Once this returns, the removed callback is not running and will not be called again, so its
// owner may release what it uses.
void InputManager::RemoveBindingHook()
{
	std::unique_lock lock(s_hook_mutex);
	s_hook = nullptr;
}

InputManager::PointerPositionXY InputManager::PointerPosition(std::uint32_t index)
{
	if (index >= PointerCount)
		return {};
	const std::uint64_t packed = s_pointer_positions[index].load(std::memory_order_relaxed);
	return {std::bit_cast<float>(static_cast<std::uint32_t>(packed)),
		std::bit_cast<float>(static_cast<std::uint32_t>(packed >> 32))};
}

void InputManager::SetPointerPosition(std::uint32_t index, float x, float y)
{
	if (index < PointerCount)
	{
		// X sits in the low half and Y in the high half. Going through an unsigned 32-bit value
		// keeps the sign bit of X out of Y: x = -1 and y = 1 give 0x3F800000BF800000.
		// PointerPosition must unpack it the same way.
		const std::uint64_t packed =
			std::bit_cast<std::uint32_t>(x) | (static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(y)) << 32);
		s_pointer_positions[index].store(packed, std::memory_order_relaxed);
	}
}

// The caller must keep the returned lock for the whole rebuild, since the functions that clear and
// fill the tables do not lock by themselves.
std::unique_lock<std::mutex> InputManager::Internal::LockBindingMapForWrite()
{
	return std::unique_lock(s_binding_map_write_lock);
}

// Held masks vanish with their bindings and no handler is told. The sources, the hook and the
// pointer positions are kept.
void InputManager::Internal::ClearBindingTables()
{
	s_binding_map.clear();
	s_keyboard_listeners.clear();
	s_pointer_listeners.clear();
	s_button_generic_map.clear();
	s_axis_generic_map.clear();
}

void InputManager::Internal::AddKeyboardListener(KeyboardListener listener)
{
	s_keyboard_listeners.push_back(std::move(listener));
}

void InputManager::Internal::AddPointerListener(std::uint32_t pointer, PointerListener listener)
{
	s_pointer_listeners.push_back({pointer, std::move(listener)});
}

void InputManager::Internal::AddButtonGenericMapping(InputBindingKey key, GenericInputBinding generic)
{
	s_button_generic_map.emplace(key.MaskDirection(), generic);
}

void InputManager::Internal::SetAxisGenericMapping(InputBindingKey key, GenericInputBinding negative,
	GenericInputBinding positive)
{
	// Assignment replaces both halves, unlike the button map, where the first entry for a key
	// stays.
	s_axis_generic_map[key.MaskDirection()] = {negative, positive};
}

void InputManager::Internal::PlaceSourceForTest(InputSourceType type, InputSource* source)
{
	Private::SetSourceSlot(type, source);
}

// A type below SDL is ignored without notice; a null source empties the slot.
void InputManager::Private::SetSourceSlot(InputSourceType type, InputSource* source)
{
	const std::size_t index = static_cast<std::size_t>(type);
	if (index >= static_cast<std::size_t>(InputSourceType::SDL) && index < s_input_sources.size())
		s_input_sources[index] = source;
}

GenericInputBinding InputManager::Internal::ButtonGenericMappingOf(InputBindingKey key)
{
	const auto it = s_button_generic_map.find(key.MaskDirection());
	return it != s_button_generic_map.end() ? it->second : GenericInputBinding::Unknown;
}

std::pair<GenericInputBinding, GenericInputBinding> InputManager::Internal::AxisGenericMappingOf(InputBindingKey key)
{
	const auto it = s_axis_generic_map.find(key.MaskDirection());
	return it != s_axis_generic_map.end() ? it->second :
	                                        std::pair(GenericInputBinding::Unknown, GenericInputBinding::Unknown);
}

void InputManager::Private::SetAxisGenericHalf(InputBindingKey key, bool negative, GenericInputBinding generic)
{
	// try_emplace starts a missing entry with both halves Unknown and leaves an existing one
	// alone, so setting one half keeps the other.
	auto& halves = s_axis_generic_map.try_emplace(key.MaskDirection(), GenericInputBinding::Unknown,
		GenericInputBinding::Unknown).first->second;
	(negative ? halves.first : halves.second) = generic;
}

void InputManager::Private::NotifyPointerListeners(std::uint32_t pointer, InputBindingKey key, float value)
{
	// A listener must not add or clear pointer listeners, since that could invalidate this loop
	// over the vector.
	for (const PointerListenerEntry& entry : s_pointer_listeners)
	{
		if (entry.pointer == pointer)
			entry.listener(key, value);
	}
}
