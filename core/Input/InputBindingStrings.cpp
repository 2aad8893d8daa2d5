// Binding texts: parsing a part into a key, writing keys back in canonical form, and rewriting a
// binding for display. Keyboard and pointer parts are handled here, every other device by the
// source that owns it.

#include "core/Input/InputManager.h"
#include "core/Input/InputSource.h"

#include "common/Logging.h"
#include "common/TextUtil.h"
#include "core/Host.h"

#include <fmt/format.h>

#include <array>
#include <climits>

namespace
{
	constexpr std::string_view kKeyboardDevice = "Keyboard";
	constexpr std::string_view kPointerDevice = "Pointer";
	// "Pointer-": the index starts after it.
	constexpr std::size_t kPointerIndexStart = 8;

	// The order is a priority: ParseWithSources stops at the first source that accepts a part, so
	// moving an entry can change which source a text binds to.
	constexpr std::array<InputSourceType, 3> kSourceTypes = {InputSourceType::SDL, InputSourceType::DInput,
		InputSourceType::XInput};

	struct PointerAxisName
	{
		const char* setting;
		const char* display;
	};
	// Indexed by the PointerAxis value, so the rows must follow the enum; an axis added there
	// without a row here would get null names. ParsePointerKey spells the setting names out
	// itself, so a renamed setting must change in both places.
	constexpr std::array<PointerAxisName, static_cast<std::size_t>(PointerAxis::Count)> kPointerAxisNames = {{
		{"X", "X"},
		{"Y", "Y"},
		{"WheelX", "Wheel X"},
		{"WheelY", "Wheel Y"},
	}};

	struct PointerButtonName
	{
		const char* setting;
		const char* display;
	};
	// The position is the button number kept in the key's data. Changing a setting text stops
	// bindings already saved with it from parsing.
	constexpr std::array<PointerButtonName, 3> kPointerButtonNames = {{
		{"LeftButton", "Left Button"},
		{"RightButton", "Right Button"},
		{"MiddleButton", "Middle Button"},
	}};

	// The circled digits one to five, for buttons 0 to 4.
	constexpr std::array<const char*, 5> kPointerButtonGlyphs = {"\xe2\x9e\x8a", "\xe2\x9e\x8b", "\xe2\x9e\x8c",
		"\xe2\x9e\x8d", "\xe2\x9e\x8e"};

	// The display form of a whole binding: 256 characters without allocating.
	using DisplayString = SmallString<256>;

	bool IsSourceType(InputBindingKey key, InputSourceType type)
	{
		return key.source_type == static_cast<std::uint32_t>(type);
	}

	// Relies on the enum order: controller sources run from SDL up to Count, with Keyboard and
	// Pointer below them.
	bool IsControllerSource(InputBindingKey key)
	{
		return key.source_type >= static_cast<std::uint32_t>(InputSourceType::SDL) &&
		       key.source_type < static_cast<std::uint32_t>(InputSourceType::Count);
	}

	// Splits a part at its first "/"; logs a part without one.
	bool SplitPart(std::string_view part, std::string_view* device, std::string_view* binding)
	{
		// Only the first slash separates: "Keyboard//" gives the device "Keyboard" and the name
		// "/". Both results are views into the part and last no longer than its text.
		const std::size_t slash = part.find('/');
		if (part.empty() || slash == std::string_view::npos)
		{
			Logging::InfoWarningPrintf("Malformed binding: '%.*s'", static_cast<int>(part.size()), part.data());
			return false;
		}
		*device = part.substr(0, slash);
		*binding = part.substr(slash + 1);
		return true;
	}

	// A prefix test, so "Keyboard2" counts as a keyboard device too. The callers then refuse it by
	// exact comparison instead of offering it to the controller sources.
	bool IsKeyboardDevice(std::string_view device)
	{
		return device.size() >= kKeyboardDevice.size() && device.starts_with(kKeyboardDevice);
	}

	bool IsPointerDevice(std::string_view device)
	{
		return device.size() >= kPointerDevice.size() && device.starts_with(kPointerDevice);
	}

	std::optional<InputBindingKey> KeyboardKeyOf(std::string_view name)
	{
		const std::optional<std::uint32_t> code = Host::KeyboardCodeFromName(name);
		if (!code)
			return std::nullopt;
		InputBindingKey key = {};
		key.source_type = static_cast<std::uint32_t>(InputSourceType::Keyboard);
		key.source_subtype = static_cast<std::uint32_t>(InputSubclass::Button);
		key.data = *code;
		return key;
	}

	// A decimal number of one or more digits that fits a signed 32-bit integer. With whole set,
	// nothing may follow the digits; otherwise they end at the first non-digit.
	std::optional<std::uint32_t> ParseDecimal(std::string_view text, bool whole)
	{
		std::size_t i = 0;
		std::uint64_t value = 0;
		while (i < text.size() && text[i] >= '0' && text[i] <= '9')
		{
			value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
			// Checked after each digit, which also keeps the 64-bit sum from overflowing on long
			// input: "2147483647" passes and "2147483648" is refused at its last digit.
			if (value > static_cast<std::uint64_t>(INT_MAX))
				return std::nullopt;
			i++;
		}
		// No digit at all fails here instead of reading as 0. "12a" gives 12 when whole is clear
		// and nothing when it is set.
		if (i == 0 || (whole && i != text.size()))
			return std::nullopt;
		return static_cast<std::uint32_t>(value);
	}

	std::optional<InputModifier> AxisSign(char c)
	{
		if (c == '+')
			return InputModifier::None;
		if (c == '-')
			return InputModifier::Negate;
		return std::nullopt;
	}

	// The first source (SDL, DInput, XInput) that parses the part; only started ones when
	// started_only is set.
	struct SourceKey
	{
		InputSource* source;
		InputBindingKey key;
	};
	std::optional<SourceKey> ParseWithSources(std::string_view device, std::string_view binding, bool started_only)
	{
		for (const InputSourceType type : kSourceTypes)
		{
			InputSource* source = InputManager::GetInputSource(type);
			if (!source || (started_only && !source->IsInitialized()))
				continue;
			if (const std::optional<InputBindingKey> key = source->ParseKeyString(device, binding))
				return SourceKey{source, *key};
		}
		return std::nullopt;
	}
} // namespace

// The parts are trimmed views, so the caller must keep the binding's text alive while using them.
// Empty parts are dropped: "A && B" gives "A" and "B", and an empty text gives no parts. Their
// order is kept, because AddBinding gives each key its mask bit by position.
std::vector<std::string_view> InputManager::SplitChordParts(std::string_view binding)
{
	std::vector<std::string_view> parts;
	std::size_t start = 0;
	// start may equal the size after a trailing "&": substr accepts that position and returns an
	// empty view, and the failed search then ends the loop.
	while (start <= binding.size())
	{
		const std::size_t amp = binding.find('&', start);
		const std::size_t end = amp == std::string_view::npos ? binding.size() : amp;
		const std::string_view part = TextUtil::TrimmedView(binding.substr(start, end - start));
		if (!part.empty())
			parts.push_back(part);
		if (amp == std::string_view::npos)
			break;
		start = amp + 1;
	}
	return parts;
}

// The device text decides who parses the part. Only started sources are asked, so a controller
// binding whose source is not running gives no key here, although FormatBindingPartForDisplay can
// still show it.
std::optional<InputBindingKey> InputManager::ParseBindingKey(std::string_view part)
{
	std::string_view device, binding;
	if (!SplitPart(part, &device, &binding))
		return std::nullopt;

	// "Keyboard" must be the whole device text; a longer one is no source's either.
	if (IsKeyboardDevice(device))
		return device == kKeyboardDevice ? KeyboardKeyOf(binding) : std::nullopt;
	if (IsPointerDevice(device))
		return ParsePointerKey(device, binding);

	if (const std::optional<SourceKey> parsed = ParseWithSources(device, binding, true))
		return parsed->key;
	return std::nullopt;
}

// Reads the settings form that PointerKeyToString writes: "Pointer-0/WheelY-" gives index 0, the
// WheelY axis and the Negate modifier. The length is tested before the dash, so a bare "Pointer"
// is refused without indexing past its end.
std::optional<InputBindingKey> InputManager::ParsePointerKey(std::string_view device, std::string_view binding)
{
	// Writers always put "-" between the device and the index; nothing else is read as one.
	if (device.size() <= kPointerIndexStart || device[kPointerIndexStart - 1] != '-')
		return std::nullopt;
	const std::optional<std::uint32_t> index = ParseDecimal(device.substr(kPointerIndexStart), false);
	if (!index)
		return std::nullopt;

	InputBindingKey key = {};
	key.source_type = static_cast<std::uint32_t>(InputSourceType::Pointer);
	// The index field is 8 bits wide.
	key.source_index = *index & 0xFF;

	const auto axis = [&key](PointerAxis which, char sign) -> std::optional<InputBindingKey> {
		const std::optional<InputModifier> modifier = AxisSign(sign);
		if (!modifier)
			return std::nullopt;
		key.source_subtype = static_cast<std::uint32_t>(InputSubclass::Axis);
		key.data = static_cast<std::uint32_t>(which);
		key.modifier = static_cast<std::uint32_t>(*modifier);
		return key;
	};
	if (binding.size() == 2 && (binding[0] == 'X' || binding[0] == 'Y'))
		return axis(binding[0] == 'X' ? PointerAxis::X : PointerAxis::Y, binding[1]);
	if (binding.size() == 7 && (binding.starts_with("WheelX") || binding.starts_with("WheelY")))
		return axis(binding[5] == 'X' ? PointerAxis::WheelX : PointerAxis::WheelY, binding[6]);

	key.source_subtype = static_cast<std::uint32_t>(InputSubclass::Button);
	for (std::uint32_t button = 0; button < kPointerButtonNames.size(); button++)
	{
		if (binding == kPointerButtonNames[button].setting)
		{
			key.data = button;
			return key;
		}
	}
	// Named buttons can be given by number too: "Button2" parses to the same key as "MiddleButton"
	// and is written back under that name. "Button4x" is refused, because the digits must reach
	// the end.
	if (binding.starts_with("Button"))
	{
		const std::optional<std::uint32_t> number = ParseDecimal(binding.substr(6), true);
		if (!number)
			return std::nullopt;
		key.data = *number;
		return key;
	}
	return std::nullopt;
}

SmallString<64> InputManager::KeyboardKeyToString(InputBindingKey key, bool display)
{
	SmallString<64> text;
	if (!IsSourceType(key, InputSourceType::Keyboard))
		return text;
	const std::optional<std::string> name = Host::KeyCodeToName(key.data);
	if (name && !name->empty())
		text.AppendFormatted("Keyboard{}{}", display ? ' ' : '/', *name);
	return text;
}

// Empty text comes back for a key of another source, an axis outside the table or an unknown
// subtype. WheelY with Negate on pointer 0 becomes "Pointer-0/WheelY-" in settings and "Pointer-0
// Wheel Y-" on display.
SmallString<64> InputManager::PointerKeyToString(InputBindingKey key, bool display)
{
	SmallString<64> text;
	if (!IsSourceType(key, InputSourceType::Pointer))
		return text;
	const std::uint32_t index = key.source_index;
	const char separator = display ? ' ' : '/';
	if (key.source_subtype == static_cast<std::uint32_t>(InputSubclass::Axis))
	{
		if (key.data >= kPointerAxisNames.size())
			return text;
		// Pointer axes are written with their half only: full-axis and inversion have no mark.
		const char sign = key.modifier == static_cast<std::uint32_t>(InputModifier::Negate) ? '-' : '+';
		const PointerAxisName& name = kPointerAxisNames[key.data];
		text.AppendFormatted("Pointer-{}{}{}{}", index, separator, display ? name.display : name.setting, sign);
	}
	else if (key.source_subtype == static_cast<std::uint32_t>(InputSubclass::Button))
	{
		if (key.data < kPointerButtonNames.size())
		{
			const PointerButtonName& name = kPointerButtonNames[key.data];
			text.AppendFormatted("Pointer-{}{}{}", index, separator, display ? name.display : name.setting);
		}
		else
		{
			// People count buttons from 1; the settings count from 0.
			const std::uint64_t number = static_cast<std::uint64_t>(key.data) + (display ? 1 : 0);
			// Data 3 gives "Button3" in settings and "Button4" on display. The 64-bit sum keeps
			// the largest 32-bit number from wrapping to 0.
			text.AppendFormatted("Pointer-{}{}Button{}", index, separator, number);
		}
	}
	return text;
}

std::string InputManager::KeyToString(InputBindingInfo::Type type, InputBindingKey key, bool migration)
{
	if (type == InputBindingInfo::Type::Pointer || type == InputBindingInfo::Type::Device)
	{
		// The binding names a device only.
		if (IsSourceType(key, InputSourceType::Keyboard))
			return std::string(kKeyboardDevice);
		if (IsSourceType(key, InputSourceType::Pointer))
			return fmt::format("Pointer-{}", static_cast<std::uint32_t>(key.source_index));
		if (IsControllerSource(key))
		{
			if (InputSource* source = GetInputSource(static_cast<InputSourceType>(key.source_type)))
			{
				const InputSource::KeyString text = source->KeyToString(key, false, false);
				const std::string_view view = text.as_view();
				return std::string(view.substr(0, view.find('/')));
			}
		}
		return {};
	}

	if (IsSourceType(key, InputSourceType::Keyboard))
		return std::string(KeyboardKeyToString(key, false).as_view());
	if (IsSourceType(key, InputSourceType::Pointer))
		return std::string(PointerKeyToString(key, false).as_view());
	if (IsControllerSource(key))
	{
		if (InputSource* source = GetInputSource(static_cast<InputSourceType>(key.source_type)))
			return std::string(source->KeyToString(key, false, migration).as_view());
	}
	return {};
}

// Joins keys in the form SplitChordParts reads back, such as "Pointer-0/LeftButton &
// Pointer-0/RightButton". For pointer and device types the first key alone counts.
std::string InputManager::KeysToBindingString(InputBindingInfo::Type type, const InputBindingKey* keys,
	std::size_t count, bool migration)
{
	if (count == 0)
		return {};
	if (type == InputBindingInfo::Type::Pointer || type == InputBindingInfo::Type::Device)
		return KeyToString(type, keys[0], migration);

	std::string binding;
	for (std::size_t i = 0; i < count; i++)
	{
		const std::string part = KeyToString(type, keys[i], migration);
		// A binding is written whole or not at all.
		if (part.empty())
			return {};
		if (i > 0)
			binding += " & ";
		binding += part;
	}
	return binding;
}

// Without icons, "Pointer-0/LeftButton & Pointer-0/WheelY-" becomes "Pointer-0 Left Button +
// Pointer-0 Wheel Y-". The binding is overwritten only when at least one part was turned into a
// readable form.
bool InputManager::FormatBindingForDisplay(SmallStringBase& binding, bool use_icons)
{
	if (binding.empty())
		return false;

	// Built apart because the parts are views into the binding's own buffer, which must not change
	// while they are being read.
	DisplayString formatted;
	bool changed = false;
	for (const std::string_view part : SplitChordParts(binding.as_view()))
	{
		if (!formatted.empty())
			formatted.add_view(" + ");
		FormatBindingPartForDisplay(part, formatted, changed, use_icons);
	}
	if (changed)
		binding.set_copy(formatted);
	return changed;
}

// Appends to out and can only set changed, not clear it, so one formatted part marks the whole
// binding. A key that does not parse is shown as its own text.
void InputManager::FormatBindingPartForDisplay(std::string_view part, SmallStringBase& out, bool& changed,
	bool use_icons)
{
	std::string_view device, binding;
	if (!SplitPart(part, &device, &binding))
		return;

	if (IsKeyboardDevice(device))
	{
		const std::optional<InputBindingKey> key = device == kKeyboardDevice ? KeyboardKeyOf(binding) : std::nullopt;
		if (!key)
		{
			out.add_view(part);
			return;
		}
		const char* glyph = use_icons ? Host::KeyCodeToIcon(key->data) : nullptr;
		if (glyph)
			out.add_cstr(glyph);
		else
			out.add_small_string(KeyboardKeyToString(*key, true));
		changed = true;
		return;
	}

	if (IsPointerDevice(device))
	{
		const std::optional<InputBindingKey> key = ParsePointerKey(device, binding);
		if (!key)
		{
			out.add_view(part);
			return;
		}
		// The glyphs reach two buttons further than the names, so buttons 3 and 4 have an icon but
		// read "Button4" and "Button5" as text. Axes have no glyph and use text even with icons
		// on.
		if (use_icons && key->source_subtype == static_cast<std::uint32_t>(InputSubclass::Button) &&
			key->data < kPointerButtonGlyphs.size())
			out.add_cstr(kPointerButtonGlyphs[key->data]);
		else
			out.add_small_string(PointerKeyToString(*key, true));
		changed = true;
		return;
	}

	// Display asks stopped sources too: they answer from the key alone.
	const std::optional<SourceKey> parsed = ParseWithSources(device, binding, false);
	if (!parsed)
	{
		out.add_view(part);
		return;
	}
	if (use_icons)
	{
		const InputSource::KeyString icon = parsed->source->KeyToIcon(parsed->key);
		if (!icon.empty())
		{
			out.add_small_string(icon);
			changed = true;
			return;
		}
	}
	out.add_small_string(parsed->source->KeyToString(parsed->key, true, false));
	changed = true;
}
