// The texts of SDL keys: binding texts read and written (the current forms and the SDL2-era ones,
// whose face buttons are letters and whose joystick inputs are numbered differently), display
// names by controller kind, prompt glyphs, and the follow-up of a face-button conversion.

#include "core/Input/InputManager.h"
#include "core/Input/SDLInputNames.h"
#include "core/Input/SDLInputSource.h"

#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/Host.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"

#include <algorithm>
#include <limits>
#include <span>

namespace
{
	using Names = std::span<const char* const>;
	using Glyphs = std::span<const char32_t>;

	// Indexed by button data, as are the tables by controller kind below. The order must stay that
	// of SDLInputNames::Buttons, or a key would be shown under another button's name. This is the
	// last fallback in KeyToString.
	constexpr std::array<const char*, SDLInputNames::GamepadButtonCount> kButtonDisplayNames = {"Face South",
		"Face East", "Face West", "Face North", "Back", "Guide", "Start", "Left Stick", "Right Stick", "Left Shoulder",
		"Right Shoulder", "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right", "Misc 1", "Paddle 1", "Paddle 2",
		"Paddle 3", "Paddle 4", "Touchpad", "Misc 2", "Misc 3", "Misc 4", "Misc 5", "Misc 6"};
	constexpr std::array<const char*, SDLInputNames::GamepadAxisCount> kAxisDisplayNames = {
		"Left X", "Left Y", "Right X", "Right Y", "Left Trigger", "Right Trigger"};
	// The order matches the bits that ProcessHatEvent walks through, bit 0 being North. It is also
	// the low part of hat key data and part of the stored binding texts, so it cannot be
	// rearranged.
	constexpr std::array<const char*, 4> kHatDirections = {"North", "East", "South", "West"};
	// Indexed by the label value the gamepad reports. Entry 0 stands for an unknown label and is
	// null, so callers check for 1 to 8 before they look here.
	constexpr std::array<const char*, 9> kLabelNames = {
		nullptr, "A", "B", "X", "Y", "Cross", "Circle", "Square", "Triangle"};
	// Indexed by axis data minus kFirstPressureAxis; kPressureGlyphs below must keep the same
	// order.
	constexpr std::array<const char*, 10> kPressureNames = {"Cross (Pressure)", "Circle (Pressure)",
		"Square (Pressure)", "Triangle (Pressure)", "L1 (Pressure)", "R1 (Pressure)", "D-Pad Up (Pressure)",
		"D-Pad Down (Pressure)", "D-Pad Left (Pressure)", "D-Pad Right (Pressure)"};
	// Axis data of the pressure axes (joystick axes 6-15).
	constexpr std::uint32_t kFirstPressureAxis = 12;
	constexpr std::uint32_t kLastPressureAxis = 21;

	// Button display names by controller kind 1-7; null where the kind has no own name.
	constexpr const char* kStandardNames[] = {"A", "B", "X", "Y"};
	// A null entry, like an index past the end of a table, sends KeyToString on to the next source
	// of a name. Here only the shoulders differ from the general names, and the face buttons go by
	// their labels.
	constexpr const char* kXbox360Names[] = {
		nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "LB", "RB"};
	constexpr const char* kXboxOneNames[] = {
		nullptr, nullptr, nullptr, nullptr, "View", "Xbox", "Menu", nullptr, nullptr, "LB", "RB"};
	constexpr const char* kPS3Names[] = {
		"Cross", "Circle", "Square", "Triangle", "Select", "PS", "Start", "Left Stick", "Right Stick", "L1", "R1"};
	constexpr const char* kPS4Names[] = {
		"Cross", "Circle", "Square", "Triangle", "Share", "PS", "Options", "Left Stick", "Right Stick", "L1", "R1"};
	constexpr const char* kPS5Names[] = {"Cross", "Circle", "Square", "Triangle", "Create", "PS", "Options",
		"Left Stick", "Right Stick", "L1", "R1", nullptr, nullptr, nullptr, nullptr, "Mute"};
	// Tables go by position, so the south button comes first. On this pad that one is marked B,
	// which is why the letters are in another order than in kStandardNames.
	constexpr const char* kSwitchProNames[] = {
		"B", "A", "Y", "X", "Minus", "Home", "Plus", "Left Stick", "Right Stick", "L", "R"};
	// The controller kind is the index, so the order has to follow the SdlApi type values. Slot 0
	// is empty, and callers treat kinds outside 1 to 7 as having no table.
	constexpr std::array<Names, 8> kTypeNames = {
		Names(), kStandardNames, kXbox360Names, kXboxOneNames, kPS3Names, kPS4Names, kPS5Names, kSwitchProNames};

	// Prompt glyphs (code points of the icon font); 0 where a table has no entry.
	constexpr char32_t kGenericGlyphs[] = {0x21A7, 0x21A6, 0x21A4, 0x21A5, 0x21FA, 0x21F9, 0x21FB, 0x21BA, 0x21BB,
		0x2198, 0x2199, 0x219F, 0x21A1, 0x219E, 0x21A0};
	constexpr char32_t kStandardGlyphs[] = {0x21D3, 0x21D2, 0x21D0, 0x21D1};
	constexpr char32_t kXbox360Glyphs[] = {
		0x21D3, 0x21D2, 0x21D0, 0x21D1, 0x21FF, 0xE001, 0x2201, 0, 0, 0, 0, 0x227B, 0x227D, 0x227A, 0x227C};
	constexpr char32_t kXboxOneGlyphs[] = {
		0x21D3, 0x21D2, 0x21D0, 0x21D1, 0, 0xE001, 0, 0, 0, 0, 0, 0x227B, 0x227D, 0x227A, 0x227C};
	constexpr char32_t kPS3Glyphs[] = {0x21E3, 0x21E2, 0x21E0, 0x21E1, 0x21F7, 0xE000, 0x21F8, 0x21BA, 0x21BB, 0x21B0,
		0x21B1, 0x219F, 0x21A1, 0x219E, 0x21A0};
	constexpr char32_t kPS4Glyphs[] = {0x21E3, 0x21E2, 0x21E0, 0x21E1, 0x21E6, 0xE000, 0x21E8, 0x21BA, 0x21BB, 0x21B0,
		0x21B1, 0x219F, 0x21A1, 0x219E, 0x21A0, 0, 0, 0, 0, 0, 0x21E7};
	constexpr char32_t kPS5Glyphs[] = {0x21E3, 0x21E2, 0x21E0, 0x21E1, 0x2206, 0xE000, 0x2208, 0x21BA, 0x21BB, 0x21B0,
		0x21B1, 0x219F, 0x21A1, 0x219E, 0x21A0, 0, 0, 0, 0, 0, 0x2207};
	constexpr char32_t kSwitchProGlyphs[] = {0x21D2, 0x21D3, 0x21D1, 0x21D0, 0x21FD, 0x21F9, 0x21FE, 0x21BA, 0x21BB,
		0x219C, 0x219D, 0x2200, 0x2202, 0x21FF, 0x2201};
	// Same indexing by kind as kTypeNames; a new kind needs an entry in both and a wider range
	// check in KeyToString and KeyToIcon.
	constexpr std::array<Glyphs, 8> kTypeGlyphs = {Glyphs(), kStandardGlyphs, kXbox360Glyphs, kXboxOneGlyphs,
		kPS3Glyphs, kPS4Glyphs, kPS5Glyphs, kSwitchProGlyphs};
	// Parallel to kLabelNames, with 0 for the unknown label.
	constexpr std::array<char32_t, 9> kLabelGlyphs = {
		0, 0x21D3, 0x21D2, 0x21D0, 0x21D1, 0x21E3, 0x21E2, 0x21E0, 0x21E1};
	// (negative, positive) of the four stick axes.
	constexpr std::array<std::pair<char32_t, char32_t>, 4> kStickGlyphs = {{
		{0x21BC, 0x21C0},
		{0x21BE, 0x21C2},
		{0x21BD, 0x21C1},
		{0x21BF, 0x21C3},
	}};
	constexpr std::array<char32_t, 10> kPressureGlyphs = {
		0x21E3, 0x21E2, 0x21E0, 0x21E1, 0x21B0, 0x21B1, 0x219F, 0x21A1, 0x219E, 0x21A0};

	// The prompt glyph styles of the input manager.
	constexpr std::uint8_t kStyleXbox = 1;
	constexpr std::uint8_t kStylePlayStation = 2;
	constexpr std::uint8_t kStyleNintendo = 3;
	constexpr std::uint8_t kStyleGeneric = 4;

	// Shared by all instances of the source, so the notice appears once per run of the process and
	// not once per controller or binding.
	std::atomic<bool> s_migration_notice_given{false};

	// Encodes one code point as UTF-8 in one to three bytes: 0x21D3 becomes E2 87 93. The
	// four-byte form is not covered, so the glyph tables must stay below 0x10000; their highest
	// entry is 0xE001.
	void AppendUtf8(InputSource::KeyString& out, char32_t code)
	{
		char bytes[4];
		std::uint32_t length;
		if (code < 0x80)
		{
			bytes[0] = static_cast<char>(code);
			length = 1;
		}
		else if (code < 0x800)
		{
			bytes[0] = static_cast<char>(0xC0 | (code >> 6));
			bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
			length = 2;
		}
		else
		{
			bytes[0] = static_cast<char>(0xE0 | (code >> 12));
			bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
			bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
			length = 3;
		}
		out.add_chars(bytes, length);
	}

	// Decimal digits at the start, at least one, fitting 32 bits; the text after them.
	std::optional<std::pair<std::uint32_t, std::string_view>> ReadUnsigned(std::string_view text)
	{
		// The 64-bit accumulator is checked after every digit, so it cannot overflow itself: it
		// holds at most 32 bits before the next multiplication. "4294967295" reads, "4294967296"
		// does not. Signs and spaces are not digits, so "-1" does not read either.
		std::uint64_t value = 0;
		std::size_t digits = 0;
		while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
		{
			value = value * 10 + static_cast<std::uint32_t>(text[digits] - '0');
			if (value > std::numeric_limits<std::uint32_t>::max())
				return std::nullopt;
			digits++;
		}
		if (digits == 0)
			return std::nullopt;
		return std::pair(static_cast<std::uint32_t>(value), text.substr(digits));
	}

	// A number that becomes key data with an offset: numbers whose data would wrap past 32 bits
	// do not read, so a key always writes back to the number it was read from.
	std::optional<std::pair<std::uint32_t, std::string_view>> ReadOffsetNumber(
		std::string_view text, std::uint32_t offset, std::uint32_t scale = 1)
	{
		const auto number = ReadUnsigned(text);
		if (!number)
			return std::nullopt;
		// Only the check uses scale and offset; the caller gets the plain number and applies them
		// itself, so both places must agree. For hats, with scale 4 and offset 3, the largest
		// number accepted is 1073741823, whose last direction gives exactly 4294967295.
		const std::uint64_t data = static_cast<std::uint64_t>(number->first) * scale + offset;
		if (data > std::numeric_limits<std::uint32_t>::max())
			return std::nullopt;
		return number;
	}

	// The key starts zeroed, so modifier, invert and needs_migration are off unless the caller
	// sets them. The index is masked as in CloseDevice, which lets a disconnect key match the
	// bindings of that player.
	InputBindingKey SdlKey(std::uint32_t player, InputSubclass subclass, std::uint32_t data)
	{
		InputBindingKey key = {};
		key.source_type = static_cast<std::uint32_t>(InputSourceType::SDL);
		key.source_index = player & 0xFF;
		key.source_subtype = static_cast<std::uint32_t>(subclass);
		key.data = data;
		return key;
	}

	// The text that is stored in settings. It has to mirror what ParseAxisForm accepts; any other
	// modifier value is written as "+".
	const char* BindingPrefix(std::uint32_t modifier)
	{
		if (modifier == static_cast<std::uint32_t>(InputModifier::Negate))
			return "-";
		if (modifier == static_cast<std::uint32_t>(InputModifier::FullAxis))
			return "Full";
		return "+";
	}

	// For display only: "Full " has a space here, which the parser would not accept.
	const char* DisplayPrefix(std::uint32_t modifier)
	{
		if (modifier == static_cast<std::uint32_t>(InputModifier::Negate))
			return "-";
		if (modifier == static_cast<std::uint32_t>(InputModifier::FullAxis))
			return "Full ";
		return "+";
	}

	// Form 7: "+", "-" or "Full", then a joystick axis or a gamepad axis name.
	std::optional<InputBindingKey> ParseAxisForm(std::uint32_t player, std::string_view input)
	{
		InputModifier modifier;
		std::size_t prefix;
		// The caller has already checked that the text starts with "+", "-" or "Full", so a
		// leading F is enough to know that four characters can be skipped.
		if (input.front() == 'F')
		{
			modifier = InputModifier::FullAxis;
			prefix = 4;
		}
		else
		{
			modifier = input.front() == '-' ? InputModifier::Negate : InputModifier::None;
			prefix = 1;
		}
		const std::string_view rest = input.substr(prefix);

		InputBindingKey key;
		if (rest.starts_with("JoyAxis"))
		{
			// "-JoyAxis2~" yields data 2 + JoyAxisBase, modifier Negate and invert 1. Modifier and
			// inversion are independent: the first picks the half of the axis, the second is a
			// flag of its own.
			const auto number = ReadOffsetNumber(rest.substr(7), SDLInputNames::JoyAxisBase);
			if (!number)
				return std::nullopt;
			key = SdlKey(player, InputSubclass::Axis, number->first + SDLInputNames::JoyAxisBase);
			key.invert = number->second == "~" ? 1 : 0;
		}
		else
		{
			// A gamepad axis takes the same trailing "~" for inversion as a joystick axis: an older
			// "+Axis3~" names gamepad axis 3 inverted and is written back in this form.
			const bool inverted = rest.ends_with('~');
			const std::string_view name = inverted ? rest.substr(0, rest.size() - 1) : rest;
			// The whole remaining name must match. The position in the list becomes the axis data,
			// the same number that gamepad axis events carry.
			const auto it = std::find(SDLInputNames::Axes.begin(), SDLInputNames::Axes.end(), name);
			if (it == SDLInputNames::Axes.end())
				return std::nullopt;
			key = SdlKey(player, InputSubclass::Axis, static_cast<std::uint32_t>(it - SDLInputNames::Axes.begin()));
			key.invert = inverted ? 1 : 0;
		}
		key.modifier = static_cast<std::uint32_t>(modifier);
		return key;
	}
} // namespace

std::vector<std::int32_t> SDLInputSource::PendingMigrationIds()
{
	std::lock_guard lock(m_controllers_mutex);
	return m_pending_migration;
}

void SDLInputSource::ResetMigrationNoticeForTest()
{
	s_migration_notice_given.store(false);
}

// This writes settings and touches the full-screen UI, so ConvertFaceButton does not call it but
// sets m_migration_follow_up while it holds the controller mutex.
void SDLInputSource::MigrationFollowUp()
{
	if (!Host::BaseHasValue("UI", "SDL2NintendoLayout"))
		Host::WriteBaseString("UI", "SDL2NintendoLayout", "auto");
	if (FullscreenUI::IsRunning())
		FullscreenUI::RefreshGlyphStyle();
}

// "letter" is the index into "ABXY". The conversion needs the labels of the real pad, so without
// an open gamepad the binding stays unread and the player id is noted once. OpenDevice finds that
// id when the gamepad arrives and has the bindings read again.
std::optional<InputBindingKey> SDLInputSource::ConvertFaceButton(std::int32_t player_id, std::uint32_t letter)
{
	std::lock_guard lock(m_controllers_mutex);
	const ControllerEntry* entry = FindByPlayer(player_id);
	if (!entry || !entry->gamepad)
	{
		if (std::find(m_pending_migration.begin(), m_pending_migration.end(), player_id) == m_pending_migration.end())
			m_pending_migration.push_back(player_id);
		return std::nullopt;
	}

	// The letter named the Xbox-style position; find where that label sits on this pad.
	const std::int32_t wanted = static_cast<std::int32_t>(letter) + SdlApi::LabelA;
	std::uint32_t button = letter;
	for (std::int32_t b = 0; b < 4; b++)
	{
		if (m_api.button_label(entry->gamepad, b) == wanted)
		{
			button = static_cast<std::uint32_t>(b);
			break;
		}
	}
	// The order of the two conditions matters: the notice flag is only used up by a conversion
	// that really moved a button, so earlier unchanged ones do not suppress the message.
	if (button != letter && !s_migration_notice_given.exchange(true))
	{
		const std::string message = fmt::format("{}\n{}\n{}",
			Host::TranslatedCText("SDLInputSource", "As part of our upgrade to SDL3, we've had to migrate your binds."),
			Host::TranslatedCText(
				"SDLInputSource", "Your controller did not match the Xbox layout and may need rebinding."),
			Host::TranslatedCText("SDLInputSource", "Please verify your controller settings and amend if required."));
		Host::ReportInfoAsync(Host::TranslatedCText("SDLInputSource", "SDL3 Migration"), message);
		m_migration_follow_up.store(true);
	}
	InputBindingKey key = SdlKey(static_cast<std::uint32_t>(player_id), InputSubclass::Button, button);
	// Set even when the position did not change, because the stored letter is an old form and has
	// to be rewritten either way.
	key.needs_migration = 1;
	return key;
}

// Tries the text forms from the oldest to the current ones and returns the first that fits. The
// order is part of the format: the older axis texts begin with the same prefixes as the current
// ones, so they must be tested first. Keys read from an old form carry needs_migration, which
// current forms leave at 0. The device need not be connected, except for the face-button letters.
std::optional<InputBindingKey> SDLInputSource::ParseKeyString(std::string_view device, std::string_view input)
{
	if (device.size() < 4 || !device.starts_with("SDL-") || input.empty())
		return std::nullopt;
	const std::optional<std::int32_t> player_id = ReadLeadingInt32(device.substr(4));
	if (!player_id || *player_id < 0)
		return std::nullopt;
	const std::uint32_t player = static_cast<std::uint32_t>(*player_id);

	// Form 1: the SDL2 face-button letters.
	if (input.size() == 1)
	{
		static constexpr std::string_view kLetters = "ABXY";
		// A single character other than these four is not refused here but goes on to the later
		// forms.
		const std::size_t letter = kLetters.find(input.front());
		if (letter != std::string_view::npos)
			return ConvertFaceButton(*player_id, static_cast<std::uint32_t>(letter));
	}

	// Forms 2-4: SDL2's joystick axes and buttons; a number that does not read goes on at form 5.
	if (input.size() > 5 && (input.starts_with("+Axis") || input.starts_with("-Axis")))
	{
		// The SDL2 number is taken as key data without an offset, unlike "JoyAxis" numbers.
		// "-Axis3~" gives data 3, modifier Negate, invert 1.
		if (const auto number = ReadUnsigned(input.substr(5)))
		{
			InputBindingKey key = SdlKey(player, InputSubclass::Axis, number->first);
			key.modifier =
				static_cast<std::uint32_t>(input.front() == '-' ? InputModifier::Negate : InputModifier::None);
			key.invert = number->second == "~" ? 1 : 0;
			key.needs_migration = 1;
			return key;
		}
	}
	else if (input.starts_with("FullAxis"))
	{
		// "FullAxis2" is read here as data 2, while "Full" followed by an axis name or "JoyAxis"
		// fails this prefix and reaches ParseAxisForm.
		if (const auto number = ReadUnsigned(input.substr(8)))
		{
			InputBindingKey key = SdlKey(player, InputSubclass::Axis, number->first);
			key.modifier = static_cast<std::uint32_t>(InputModifier::FullAxis);
			key.invert = number->second == "~" ? 1 : 0;
			key.needs_migration = 1;
			return key;
		}
	}
	else if (input.starts_with("Button"))
	{
		// SDL2 numbered joystick buttons 5 below the current button data.
		constexpr std::uint32_t kSdl2ButtonOffset = 5;
		// "Button3" becomes data 8 and "Button21" data 26.
		if (const auto number = ReadOffsetNumber(input.substr(6), kSdl2ButtonOffset))
		{
			InputBindingKey key = SdlKey(player, InputSubclass::Button, number->first + kSdl2ButtonOffset);
			key.needs_migration = 1;
			return key;
		}
	}

	// Data 0 is the large motor and 1 the small one, as KeyToString writes them. Other texts with
	// this ending are refused outright.
	if (input.ends_with("Motor"))
	{
		if (input == "LargeMotor")
			return SdlKey(player, InputSubclass::Motor, 0);
		if (input == "SmallMotor")
			return SdlKey(player, InputSubclass::Motor, 1);
		return std::nullopt;
	}
	// Only the ending is examined, and the key always has data 0; KeyToString writes it back as
	// plain "Haptic".
	if (input.ends_with("Haptic"))
		return SdlKey(player, InputSubclass::Haptic, 0);
	if (input.starts_with('+') || input.starts_with('-') || input.starts_with("Full"))
		return ParseAxisForm(player, input);
	if (input.starts_with("Hat"))
	{
		// Hat number and direction share one value. "Hat1South" gives 1 * 4 + 2 = 6, which
		// KeyToString splits again with 6 / 4 and 6 % 4. The arguments 3 and 4 make sure that even
		// the last direction of the hat fits.
		const auto number = ReadOffsetNumber(input.substr(3), 3, 4);
		if (!number)
			return std::nullopt;
		const auto direction = std::find(kHatDirections.begin(), kHatDirections.end(), number->second);
		if (direction == kHatDirections.end())
			return std::nullopt;
		return SdlKey(player, InputSubclass::Hat,
			number->first * 4 + static_cast<std::uint32_t>(direction - kHatDirections.begin()));
	}
	if (input.starts_with("JoyButton"))
	{
		if (const auto number = ReadOffsetNumber(input.substr(9), SDLInputNames::JoyButtonBase))
			return SdlKey(player, InputSubclass::Button, number->first + SDLInputNames::JoyButtonBase);
	}
	// An exact match against the current names. The position found is the button data, equal to
	// SDL's gamepad button number in ProcessEvent.
	const auto name = std::find(SDLInputNames::Buttons.begin(), SDLInputNames::Buttons.end(), input);
	if (name != SDLInputNames::Buttons.end())
		return SdlKey(player, InputSubclass::Button, static_cast<std::uint32_t>(name - SDLInputNames::Buttons.begin()));
	return std::nullopt;
}

// The caller must hold m_controllers_mutex, as the entry and its gamepad handle are used here. The
// result is a plain copy that stays usable after the lock is gone. For an absent controller or a
// plain joystick the type stays TypeJoystick and the labels stay 0, so the text falls back to
// general names.
SDLInputSource::ControllerFacts SDLInputSource::FactsOf(std::int32_t player_id)
{
	ControllerFacts facts;
	const ControllerEntry* entry = FindByPlayer(player_id);
	if (!entry)
		return facts;
	facts.open = true;
	if (!entry->gamepad)
		return facts;
	facts.is_gamepad = true;
	facts.real_type = m_api.real_type(entry->gamepad);
	facts.pressure_ps3 = IsPressureSensitivePS3Pad(*entry);
	for (std::int32_t b = 0; b < 4; b++)
		facts.labels[static_cast<std::size_t>(b)] = m_api.button_label(entry->gamepad, b);
	return facts;
}

// Without display it writes the binding text that ParseKeyString reads back; this depends on the
// key alone, so no lock is taken and a disconnected device gives the same text. With display the
// wording follows the connected controller. A key of another source, or of an unhandled subtype,
// gives an empty string.
InputSource::KeyString SDLInputSource::KeyToString(InputBindingKey key, bool display, bool migration)
{
	KeyString out;
	if (key.source_type != static_cast<std::uint32_t>(InputSourceType::SDL))
		return out;
	const std::uint32_t p = key.source_index;
	const std::uint32_t data = key.data;
	const auto subtype = static_cast<InputSubclass>(key.source_subtype);

	if (!display)
	{
		switch (subtype)
		{
			case InputSubclass::Button:
				if (data < SDLInputNames::GamepadButtonCount)
					out.AppendFormatted("SDL-{}/{}", p, SDLInputNames::Buttons[data]);
				else
					out.AppendFormatted("SDL-{}/JoyButton{}", p, data - SDLInputNames::JoyButtonBase);
				break;
			case InputSubclass::Axis:
			{
				// Inversion can be left out while IgnoreInversionEnabled() holds, but not in a
				// migration: that text replaces the stored one, and dropping "~" would lose the
				// user's setting. Display texts show the mark regardless.
				const char* suffix = key.invert && (migration || !IgnoreInversionEnabled()) ? "~" : "";
				if (data < SDLInputNames::GamepadAxisCount)
					out.AppendFormatted("SDL-{}/{}{}{}", p, BindingPrefix(key.modifier), SDLInputNames::Axes[data], suffix);
				else
					out.AppendFormatted("SDL-{}/{}JoyAxis{}{}", p, BindingPrefix(key.modifier),
						data - SDLInputNames::JoyAxisBase, suffix);
				break;
			}
			case InputSubclass::Hat:
				out.AppendFormatted("SDL-{}/Hat{}{}", p, data / 4, kHatDirections[data % 4]);
				break;
			case InputSubclass::Motor:
				out.AppendFormatted("SDL-{}/{}Motor", p, data == 0 ? "Large" : "Small");
				break;
			case InputSubclass::Haptic:
				out.AppendFormatted("SDL-{}/Haptic", p);
				break;
			default:
				break;
		}
		return out;
	}

	std::lock_guard lock(m_controllers_mutex);
	// An absent player yields the default facts, so the key still gets a name.
	const ControllerFacts facts = FactsOf(static_cast<std::int32_t>(p));
	const std::int32_t type = facts.real_type;
	switch (subtype)
	{
		case InputSubclass::Button:
		{
			// Names are sought in order of precision: the kind's own table, then the number of a
			// raw joystick button, then the label printed on a face button, then the general name
			// by position. On kind 6 data 15 reads "Mute"; on kind 2 data 4 is null in the table
			// and ends as "Back". Raw buttons are counted from 1 for the user, so "JoyButton0" is
			// shown as "Button 1".
			const Names names = type >= 1 && type <= 7 ? kTypeNames[static_cast<std::size_t>(type)] : Names();
			if (data < names.size() && names[data])
				out.AppendFormatted("SDL-{} {}", p, names[data]);
			else if (data >= SDLInputNames::JoyButtonBase)
				out.AppendFormatted("SDL-{} Button {}", p, data - SDLInputNames::JoyButtonBase + 1);
			else if (data < 4 && facts.is_gamepad && facts.labels[data] >= 1 && facts.labels[data] <= 8)
				out.AppendFormatted("SDL-{} {}", p, kLabelNames[static_cast<std::size_t>(facts.labels[data])]);
			else
				out.AppendFormatted("SDL-{} {}", p, kButtonDisplayNames[data]);
			break;
		}
		case InputSubclass::Axis:
			if (data < 4)
			{
				out.AppendFormatted("SDL-{} {}{}{}", p, DisplayPrefix(key.modifier), kAxisDisplayNames[data], key.invert ? "~" : "");
			}
			else if (data < SDLInputNames::GamepadAxisCount)
			{
				// Relies on the three PlayStation kinds having consecutive type values.
				const bool playstation = type >= SdlApi::TypePS3 && type <= SdlApi::TypePS5;
				out.AppendFormatted("SDL-{} {}{}", p, playstation ? (data == 4 ? "L2" : "R2") : kAxisDisplayNames[data],
					key.invert ? "~" : "");
			}
			else if (data >= kFirstPressureAxis && data <= kLastPressureAxis &&
				key.modifier == static_cast<std::uint32_t>(InputModifier::FullAxis) && !key.invert &&
				facts.pressure_ps3)
			{
				// Data 12 is shown as "Cross (Pressure)" only for a full, uninverted axis on a pad
				// with pressure buttons. With another modifier, inverted, or on another device the
				// same data falls to the general form below, which reads "Axis 7".
				out.AppendFormatted("SDL-{} {}", p, kPressureNames[data - kFirstPressureAxis]);
			}
			else
			{
				out.AppendFormatted("SDL-{} {}Axis {}{}", p, DisplayPrefix(key.modifier),
					data - SDLInputNames::JoyAxisBase + 1, key.invert ? "~" : "");
			}
			break;
		case InputSubclass::Hat:
			out.AppendFormatted("SDL-{} Hat {} {}", p, data / 4 + 1, kHatDirections[data % 4]);
			break;
		case InputSubclass::Motor:
			out.AppendFormatted("SDL-{} {} Motor", p, data == 0 ? "Large" : "Small");
			break;
		case InputSubclass::Haptic:
			out.AppendFormatted("SDL-{} Haptic", p);
			break;
		default:
			break;
	}
	return out;
}

// Builds the player prefix and one glyph. An empty result means that no glyph fits the key, as for
// motors, hats and raw joystick inputs beyond the tables.
InputSource::KeyString SDLInputSource::KeyToIcon(InputBindingKey key)
{
	KeyString out;
	if (key.source_type != static_cast<std::uint32_t>(InputSourceType::SDL))
		return out;
	const std::uint32_t p = key.source_index;
	const std::uint32_t data = key.data;

	ControllerFacts facts;
	{
		std::lock_guard lock(m_controllers_mutex);
		// The facts are copied so that the glyph style is asked for and the text is built with the
		// mutex free.
		facts = FactsOf(static_cast<std::int32_t>(p));
	}
	const std::uint8_t style = InputManager::PromptGlyphStyle();
	// A chosen style replaces only the kind; labels and pressure support still come from the real
	// controller. Any style value not listed keeps the detected kind.
	std::int32_t type = facts.real_type;
	if (style == kStyleXbox)
		type = SdlApi::TypeXboxOne;
	else if (style == kStylePlayStation)
		type = SdlApi::TypePS5;
	else if (style == kStyleNintendo)
		type = SdlApi::TypeSwitchPro;
	else if (style == kStyleGeneric)
		type = SdlApi::TypeJoystick;

	char32_t glyph = 0;
	switch (static_cast<InputSubclass>(key.source_subtype))
	{
		case InputSubclass::Axis:
			// A full axis has no single direction to draw, so it gets no glyph, except for a
			// pressure axis, which stands for one button. The "P" in front tells it apart from the
			// digital press of that button.
			if (key.modifier == static_cast<std::uint32_t>(InputModifier::FullAxis))
			{
				if (facts.pressure_ps3 && data >= kFirstPressureAxis && data <= kLastPressureAxis && !key.invert)
				{
					out.AppendFormatted("SDL-{} P", p);
					AppendUtf8(out, kPressureGlyphs[data - kFirstPressureAxis]);
				}
				return out;
			}
			if (data < 4)
			{
				// Each stick axis has a glyph per half; for data 0, Negate picks 0x21BC and any
				// other half modifier 0x21C0.
				const auto [negative, positive] = kStickGlyphs[data];
				glyph = key.modifier == static_cast<std::uint32_t>(InputModifier::Negate) ? negative : positive;
			}
			else if (data < SDLInputNames::GamepadAxisCount)
			{
				// Data 4 is the left trigger and 5 the right one. Higher axes never get here, so
				// their glyph stays 0 and the result empty.
				const bool left = data == 4;
				if (type >= SdlApi::TypePS3 && type <= SdlApi::TypePS5)
					glyph = left ? 0x21B2 : 0x21B3;
				else if (type == SdlApi::TypeSwitchPro)
					glyph = left ? 0x219A : 0x219B;
				else
					glyph = left ? 0x21DC : 0x21DD;
			}
			break;
		case InputSubclass::Button:
		{
			// A 0 in the kind's table falls through just like a missing entry: kind 3 has 0 at
			// data 4 and takes kGenericGlyphs[4]. Data 20 on kind 6 has its own entry, while on
			// kind 1 it lies beyond both tables and gives no glyph.
			const Glyphs glyphs = type >= 1 && type <= 7 ? kTypeGlyphs[static_cast<std::size_t>(type)] : Glyphs();
			if (data < glyphs.size() && glyphs[data] != 0)
				glyph = glyphs[data];
			else if (data >= 4)
				glyph = data < std::size(kGenericGlyphs) ? kGenericGlyphs[data] : 0;
			else if (style == kStyleGeneric || !facts.is_gamepad)
				glyph = kGenericGlyphs[data];
			else
			{
				// Reached for a face button of a gamepad whose kind has no table. The label
				// decides the glyph, and an unknown label falls back to the glyph for the
				// position.
				const std::int32_t label = facts.labels[data];
				glyph = label >= 1 && label <= 8 ? kLabelGlyphs[static_cast<std::size_t>(label)] : kGenericGlyphs[data];
			}
			break;
		}
		default:
			break;
	}
	if (glyph != 0)
	{
		out.AppendFormatted("SDL-{}  ", p);
		AppendUtf8(out, glyph);
	}
	return out;
}
