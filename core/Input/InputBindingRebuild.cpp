// The binding rebuild: every binding, listener, generic mapping and motor binding thrown away and
// built again from the settings (hotkeys, the connected controllers, the pointer settings and the
// devices of the two USB ports).

#include "core/Input/InputManagerPrivate.h"
#include "core/Input/InputSource.h"

#include "common/Logging.h"
#include "common/SettingsInterface.h"
#include "core/Config/HostSettings.h"
#include "core/Config/LayeredSettingsInterface.h"
#include "core/Config/OlvixConfig.h"
#include "core/GS/GSHotkeys.h"
#include "core/SIO/MacroButton.h"
#include "core/SIO/Pad.h"
#include "core/USB/USB.h"
#include "core/VMManager/Hotkeys.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace
{
	using InputManager::Private::MotorBindingEntry;

	// ParseSourceKey asks in this order, so an earlier source wins if two can read the same text.
	constexpr std::array<InputSourceType, 3> kSourceTypes = {InputSourceType::SDL, InputSourceType::DInput,
		InputSourceType::XInput};
	constexpr std::uint32_t kPadCount = 8;
	constexpr std::uint32_t kMacroCount = 16;
	constexpr std::uint32_t kUsbPortCount = 2;
	// Motor levels of the USB ports' devices follow the eight controllers.
	constexpr std::uint32_t kUsbMotorPadBase = 8;
	constexpr float kPointerSpeedUnit = 0.05f;
	// Inertia 1 or more would keep the carried remainder from ever decaying: the pointer would
	// go on moving after the mouse stopped.
	constexpr float kMaxPointerInertia = 0.99f;

	// The library's host binds no hotkeys of its own.
	constexpr HotkeyEntry kHostHotkeys[] = {
		{nullptr, nullptr, nullptr, nullptr},
	};
	// Must point to a table that ends with a null name, since CollectHotkeyList stops only there.
	const HotkeyEntry* s_host_hotkeys = kHostHotkeys;

	// Value handlers scale and cut the value into 0..1 and drop what stays below the dead zone.
	float ScaledValue(float value, float scale, float deadzone)
	{
		// The dead zone is compared after scaling, and what passes is not stretched again: with
		// scale 2 and dead zone 0.3, 0.1 becomes 0.2 and is dropped to 0, while 0.2 becomes 0.4
		// and stays 0.4. A dead zone of 0 or less drops nothing.
		const float v = std::clamp(value * scale, 0.0f, 1.0f);
		return (deadzone > 0.0f && v < deadzone) ? 0.0f : v;
	}

	float ReadFloat(const SettingsInterface& si, const char* section, const std::string& key, float default_value)
	{
		// The lookup's result is not checked, so this relies on value staying as it is when the
		// key is missing.
		float value = default_value;
		si.LookupFloatValue(section, key.c_str(), &value);
		return value;
	}

	// The key a device part names, from the first started controller source that reads it.
	std::optional<InputBindingKey> ParseSourceKey(std::string_view binding)
	{
		// The first slash divides the text: "DInput-0/+Axis1" gives the device "DInput-0" and the
		// input "+Axis1".
		const std::size_t slash = binding.find('/');
		if (slash == std::string_view::npos)
		{
			Logging::InfoWarningPrintf("Malformed binding: '%.*s'", static_cast<int>(binding.size()), binding.data());
			return std::nullopt;
		}
		for (const InputSourceType type : kSourceTypes)
		{
			// A source that is missing or not started is passed over, so its bindings give no key
			// until a rebuild after it starts.
			InputSource* source = InputManager::GetInputSource(type);
			if (!source || !source->IsInitialized())
				continue;
			if (auto key = source->ParseKeyString(binding.substr(0, slash), binding.substr(slash + 1)))
				return key;
		}
		return std::nullopt;
	}

	// Generic meanings of the source inputs the base settings bind to one pad input, so that the
	// user interface can be driven from them.
	void AddGenericMappings(const SettingsInterface& base, const char* section, const InputBindingInfo& info)
	{
		for (const std::string& binding : base.LookupStringList(section, info.name))
		{
			const std::optional<InputBindingKey> key = ParseSourceKey(binding);
			if (!key)
				continue;
			if (key->source_subtype == static_cast<std::uint32_t>(InputSubclass::Axis))
			{
				// The two halves of an axis can carry different meanings. Negate picks the
				// negative half; a plain or full axis is entered under the positive one.
				const bool negative = key->modifier == static_cast<std::uint32_t>(InputModifier::Negate);
				InputManager::Private::SetAxisGenericHalf(*key, negative, info.generic_mapping);
			}
			else if (key->source_subtype == static_cast<std::uint32_t>(InputSubclass::Button))
			{
				InputManager::Internal::AddButtonGenericMapping(*key, info.generic_mapping);
			}
		}
	}

	// Fills in one controller: first its buttons and axes, then its macros, then its motors. The
	// caller holds the binding map's write lock. A null base leaves out the generic mappings and
	// nothing else.
	void AddPadBindings(SettingsInterface& si, std::uint32_t pad, const ControllerTypeInfo& type, bool plain,
		const SettingsInterface* base)
	{
		const std::string section_name = PadSectionName(pad);
		const char* section = section_name.c_str();

		for (std::uint32_t i = 0; i < type.num_bindings; i++)
		{
			const InputBindingInfo& info = type.bindings[i];
			// Other kinds in the table are skipped here; macros and motors are read further down
			// under fixed key names.
			if (info.bind_type != InputBindingInfo::Type::Button && info.bind_type != InputBindingInfo::Type::Axis &&
				info.bind_type != InputBindingInfo::Type::HalfAxis)
				continue;

			const std::vector<std::string> bindings = si.LookupStringList(section, info.name);
			// An input without a binding gets no handler, but its generic mapping is still looked
			// up below, because the base layer can hold a binding that si doesn't.
			if (!bindings.empty())
			{
				// Scale and dead zone are read once and copied into the handler, so a changed
				// setting takes effect only with the next rebuild.
				const float scale = ReadFloat(si, section, fmt::format("{}Scale", info.name), 1.0f);
				const float deadzone = ReadFloat(si, section, fmt::format("{}Deadzone", info.name), 0.0f);
				const std::uint32_t bind_index = info.bind_index;
				InputManager::AddBinding(bindings,
					InputManager::InputAxisHandler([pad, bind_index, scale, deadzone](InputBindingKey, float value) {
						PadDispatchInput(pad, bind_index, ScaledValue(value, scale, deadzone));
					}),
					info.bind_type, si, section, info.name, plain);
			}

			if (base && info.generic_mapping != GenericInputBinding::Unknown)
				AddGenericMappings(*base, section, info);
		}

		for (std::uint32_t macro = 0; macro < kMacroCount; macro++)
		{
			// Settings count macros from 1 and the handler from 0, so "Macro1" drives macro 0.
			const std::string key = fmt::format("Macro{}", macro + 1);
			const std::vector<std::string> bindings = si.LookupStringList(section, key.c_str());
			if (bindings.empty())
				continue;
			const float deadzone = ReadFloat(si, section, fmt::format("Macro{}Deadzone", macro + 1), 0.0f);
			InputManager::AddBinding(bindings,
				InputManager::InputAxisHandler([pad, macro, deadzone](InputBindingKey key, float value) {
					// The test is strict: with a dead zone of 0 any positive value presses the
					// macro and 0 releases it.
					PadSetMacroButtonState(key, pad, macro, value > deadzone);
				}),
				InputBindingInfo::Type::Macro, si, section, key.c_str(), plain);
		}

		// False covers a missing key, an empty text and a text that ParseMotorBinding can't read,
		// so the callers can treat all three as "no motor".
		const auto parse_motor = [&si, section](const char* key, InputManager::Private::MotorBinding& motor) {
			std::string binding;
			if (!si.LookupStringValue(section, key, &binding) || binding.empty())
				return false;
			return InputManager::ParseMotorBinding(binding, &motor.key, &motor.source);
		};
		MotorBindingEntry entry;
		entry.pad_index = pad;
		if (type.vibration_caps == ControllerTypeInfo::SingleMotor)
		{
			if (parse_motor("Motor", entry.large))
				InputManager::Private::AddMotorBinding(entry);
		}
		else if (type.vibration_caps == ControllerTypeInfo::LargeSmallMotors)
		{
			// Both calls are made before the test on purpose. Put straight into the "or", the
			// second would be skipped whenever the first succeeds, and the small motor would stay
			// unbound.
			const bool large = parse_motor("LargeMotor", entry.large);
			const bool small = parse_motor("SmallMotor", entry.small);
			// One working motor is enough for an entry, and both share it, so a pad has at most
			// one.
			if (large || small)
				InputManager::Private::AddMotorBinding(entry);
		}
	}

	// "Pointer-{index}": the pointer a USB pointer binding names.
	std::optional<std::uint32_t> PointerIndexOf(std::string_view binding)
	{
		constexpr std::string_view prefix = "Pointer-";
		if (!binding.starts_with(prefix) || binding.size() == prefix.size() || binding[prefix.size()] < '0' ||
			binding[prefix.size()] > '9')
			return std::nullopt;
		std::uint32_t index = 0;
		const char* first = binding.data() + prefix.size();
		const char* last = binding.data() + binding.size();
		// The whole rest must be a number: "Pointer-1" gives 1, while "Pointer-1x" leaves end
		// short of last and a number too large for 32 bits sets error. Both are refused.
		const auto [end, error] = std::from_chars(first, last, index);
		if (error != std::errc() || end != last)
			return std::nullopt;
		return index;
	}

	void AddUSBBindings(SettingsInterface& si, std::uint32_t port, bool plain)
	{
		const std::string type = UsbConfiguredDeviceType(si, port);
		// A port with nothing attached adds no bindings, listeners or motors.
		if (type.empty() || type == "None")
			return;
		const std::string section_name = UsbPortSectionName(port);
		const char* section = section_name.c_str();
		const std::uint32_t subtype = UsbConfiguredSubtype(si, port, type);

		// The list depends on type and subtype together, so a change of either needs a rebuild.
		for (const InputBindingInfo& info : UsbDeviceBindings(type, subtype))
		{
			const std::string key = UsbBindingKey(type, info.name ? info.name : "");
			const std::uint32_t bind_index = info.bind_index;
			switch (info.bind_type)
			{
				case InputBindingInfo::Type::Button:
				case InputBindingInfo::Type::Axis:
				case InputBindingInfo::Type::HalfAxis:
				{
					const std::vector<std::string> bindings = si.LookupStringList(section, key.c_str());
					if (bindings.empty())
						break;
					const float scale = ReadFloat(si, section, fmt::format("{}Scale", info.name), 1.0f);
					const float deadzone = ReadFloat(si, section, fmt::format("{}Deadzone", info.name), 0.0f);
					InputManager::AddBinding(bindings,
						InputManager::InputAxisHandler([port, bind_index, scale, deadzone](InputBindingKey, float value) {
							UsbSetPortBindingValue(port, bind_index, ScaledValue(value, scale, deadzone));
						}),
						info.bind_type, si, section, key.c_str(), plain);
					break;
				}

				case InputBindingInfo::Type::Motor:
					// Each binding in the list gets an entry of its own with only the large motor
					// used, unlike a controller, whose two motors share one entry.
					for (const std::string& binding : si.LookupStringList(section, key.c_str()))
					{
						// One that no source reads still takes its place, undriven.
						MotorBindingEntry entry;
						entry.pad_index = kUsbMotorPadBase + port;
						if (!InputManager::ParseMotorBinding(binding, &entry.large.key, &entry.large.source))
							entry.large = {};
						InputManager::Private::AddMotorBinding(entry);
					}
					break;

				case InputBindingInfo::Type::Pointer:
					for (const std::string& binding : si.LookupStringList(section, key.c_str()))
					{
						const std::optional<std::uint32_t> pointer = PointerIndexOf(binding);
						if (!pointer)
							continue;
						// The key's data is added to the binding's index: with bind_index 4, data
						// 1 goes to value 5. The device therefore needs consecutive indexes from
						// bind_index on.
						InputManager::Internal::AddPointerListener(*pointer, [port, bind_index](InputBindingKey key, float value) {
							UsbSetPortBindingValue(port, bind_index + key.data, value);
						});
					}
					break;

				case InputBindingInfo::Type::Keyboard:
					// No setting is read here: the device listens to the keyboard whenever it is
					// configured, and the key's data picks the value to set.
					InputManager::Internal::AddKeyboardListener([port, bind_index](InputBindingKey key, float value) {
						UsbSetPortBindingValue(port, bind_index + key.data, value);
					});
					break;

				default:
					break;
			}
		}
	}

	InputManager::Private::PointerAxisSettings ReadPointerAxis(const SettingsInterface& si, char axis)
	{
		InputManager::Private::PointerAxisSettings settings;
		// Has no starting value, so it may be read only after a lookup that returned true.
		float value;
		if (si.LookupFloatValue("Pad", fmt::format("Pointer{}Speed", axis).c_str(), &value))
			settings.speed = value / 100.0f * kPointerSpeedUnit;
		// The setting is a percentage, so 25 becomes 0.25. NaN needs its own test because
		// std::clamp would let it through.
		if (si.LookupFloatValue("Pad", fmt::format("Pointer{}DeadZone", axis).c_str(), &value))
			settings.dead_zone = std::isnan(value) ? 0.0f : std::clamp(value / 100.0f, 0.0f, 1.0f);
		// Worked out after the clamp, and also when the setting is missing, so the pair always
		// adds up to 1: 0.25 goes with 0.75.
		settings.dead_zone_complement = 1.0f - settings.dead_zone;
		return settings;
	}

	bool PadPlaceInUse(std::uint32_t pad)
	{
		// Places 2-4 are port 0's multitap slots, 5-7 port 1's.
		if (pad < 2)
			return true;
		// Pads 0 and 1 are the ports themselves and are in use with or without a multitap.
		return pad < 5 ? CurrentConfig.Pad.MultitapPort1 : CurrentConfig.Pad.MultitapPort2;
	}
} // namespace

void InputManager::RebuildAllBindings(SettingsInterface& si, SettingsInterface& binding_si,
	SettingsInterface& hotkey_si, bool binding_si_is_plain, bool hotkey_si_is_plain)
{
	// No device may keep rumbling for a binding that is about to go.
	Private::SilenceAndClearMotorBindings();

	// Held to the end of the function, so whoever takes this lock sees either the old tables or
	// the finished new ones, not the emptied ones in between.
	const std::unique_lock lock = Internal::LockBindingMapForWrite();
	Internal::ClearBindingTables();

	for (const HotkeyEntry* hotkey : CollectHotkeyList())
	{
		const std::vector<std::string> bindings = hotkey_si.LookupStringList("Hotkeys", hotkey->name);
		// Hotkeys without a binding or without a handler add nothing.
		if (bindings.empty() || !hotkey->handler)
			continue;
		AddBinding(bindings, InputButtonHandler([handler = hotkey->handler](std::int32_t state) { handler(state); }),
			InputBindingInfo::Type::Button, hotkey_si, "Hotkeys", hotkey->name, hotkey_si_is_plain);
	}

	// Generic mappings come from the base layer, whatever binding_si is, so other bindings in use
	// for the pads don't change how the user interface is driven.
	const SettingsInterface* base = Host::LayeredSettings().GetLayer(SettingsLayer::Base);
	for (std::uint32_t pad = 0; pad < kPadCount; pad++)
	{
		const std::uint8_t type_number = CurrentConfig.Pad.ControllerTypes[pad];
		const ControllerTypeInfo* type = ControllerTypeInfoByType(type_number);
		// Skips a type number without a table entry, an empty place, and a multitap slot whose
		// multitap is off, even if bindings for it are stored.
		if (!type || type->type == ControllerType::NotConnected || !PadPlaceInUse(pad))
			continue;
		AddPadBindings(binding_si, pad, *type, binding_si_is_plain, base);
	}

	// The default is already a fraction while the setting is a percentage: 50 becomes 0.5, and 100
	// is cut to 0.99. NaN becomes 0, which carries nothing over.
	float inertia = 0.1f;
	if (si.LookupFloatValue("Pad", "PointerInertia", &inertia))
		inertia = std::isnan(inertia) ? 0.0f : std::clamp(inertia / 100.0f, 0.0f, kMaxPointerInertia);
	Private::SetPointerSettings(ReadPointerAxis(si, 'X'), ReadPointerAxis(si, 'Y'), inertia);

	for (std::uint32_t port = 0; port < kUsbPortCount; port++)
		AddUSBBindings(binding_si, port, binding_si_is_plain);

	// Comes last, when the tables and pointer settings already hold their new contents.
	UpdateHostMouseMode();
}

std::vector<const HotkeyEntry*> InputManager::CollectHotkeyList()
{
	std::vector<const HotkeyEntry*> list;
	// The list follows the order of the tables and points into them without copying, so the tables
	// must outlive it.
	for (const HotkeyEntry* table : {g_common_hotkeys, GSHotkeys, s_host_hotkeys})
	{
		for (const HotkeyEntry* row = table; row->name; row++)
			list.push_back(row);
	}
	return list;
}

void InputManager::Internal::SetHostHotkeysForTest(const HotkeyEntry* table)
{
	// Null brings back the empty default. The table is not copied, so it must stay alive while in
	// use, and bindings follow it only after the next rebuild.
	s_host_hotkeys = table ? table : kHostHotkeys;
}
