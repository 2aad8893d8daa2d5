/*
 * Turns held keys and controller inputs into the game's pad state, and converts actions, keys and
 * bindings to and from their names. Constant tables serve naming both ways: a value leads to its
 * row, and a lookup by name scans the same rows. evaluate first collects one held flag per action,
 * then packs the button flags into bits, turns opposing stick flags into axis values and finally
 * merges in the physical sticks. The functions keep no state between calls, so results depend on
 * the arguments alone.
 */
#include "PadBindings.h"

#include "AsciiText.h"

#include <algorithm>
#include <cmath>

namespace kvex::input
{
	namespace
	{
		using ascii::equalsIgnoringCase;
		using ascii::toUpper;
		using ascii::trim;

		struct Named
		{
			std::string_view id;
			std::string_view label;
		};

		// A row's position is its Action value, so the order must follow the enum. Too few rows
		// would still compile and leave empty names at the end.
		constexpr std::array<Named, kActionCount> kActionNames = {{
			{"up", "Up"},
			{"down", "Down"},
			{"left", "Left"},
			{"right", "Right"},
			{"cross", "Cross"},
			{"circle", "Circle"},
			{"square", "Square"},
			{"triangle", "Triangle"},
			{"l1", "L1"},
			{"r1", "R1"},
			{"l2", "L2"},
			{"r2", "R2"},
			{"l3", "L3"},
			{"r3", "R3"},
			{"start", "Start"},
			{"select", "Select"},
			{"left_stick_up", "Left stick up"},
			{"left_stick_down", "Left stick down"},
			{"left_stick_left", "Left stick left"},
			{"left_stick_right", "Left stick right"},
			{"right_stick_up", "Right stick up"},
			{"right_stick_down", "Right stick down"},
			{"right_stick_left", "Right stick left"},
			{"right_stick_right", "Right stick right"},
		}};

		// Indexed by GamepadButton value. An id here must not equal an axis or key id, because
		// bindingFromId searches the three sets in turn and the button would hide the other.
		constexpr std::array<Named, kGamepadButtonCount> kButtonNames = {{
			{"South", "South (A / Cross)"},
			{"East", "East (B / Circle)"},
			{"West", "West (X / Square)"},
			{"North", "North (Y / Triangle)"},
			{"LeftShoulder", "Left shoulder (LB / L1)"},
			{"RightShoulder", "Right shoulder (RB / R1)"},
			{"Back", "Back (View / Share)"},
			{"Start", "Start (Menu / Options)"},
			{"Guide", "Guide (Xbox / PS)"},
			{"LeftStickPress", "Left stick press (LS / L3)"},
			{"RightStickPress", "Right stick press (RS / R3)"},
			{"DpadUp", "D-pad up"},
			{"DpadRight", "D-pad right"},
			{"DpadDown", "D-pad down"},
			{"DpadLeft", "D-pad left"},
		}};

		struct AxisName
		{
			std::string_view id;
			std::int32_t axis;
			std::int32_t direction;
			std::string_view label;
		};

		// A stick axis has a row per direction, a trigger only the +1 row. A binding of axis 4
		// with direction -1 therefore finds no row and has no name.
		constexpr std::array<AxisName, 10> kAxisNames = {{
			{"LeftX-", 0, -1, "Left stick left"},
			{"LeftX+", 0, +1, "Left stick right"},
			{"LeftY-", 1, -1, "Left stick up"},
			{"LeftY+", 1, +1, "Left stick down"},
			{"RightX-", 2, -1, "Right stick left"},
			{"RightX+", 2, +1, "Right stick right"},
			{"RightY-", 3, -1, "Right stick up"},
			{"RightY+", 3, +1, "Right stick down"},
			{"LeftTrigger", 4, +1, "Left trigger (LT / L2)"},
			{"RightTrigger", 5, +1, "Right trigger (RT / R2)"},
		}};

		struct KeyName
		{
			std::string_view id;
			std::int32_t code;
		};

		// Keys whose identifier is not their character, an F number or a keypad digit.
		constexpr std::array<KeyName, 47> kKeyNames = {{
			{"Space", 32},
			{"Apostrophe", 39},
			{"Comma", 44},
			{"Minus", 45},
			{"Period", 46},
			{"Slash", 47},
			{"Semicolon", 59},
			{"Equal", 61},
			{"LeftBracket", 91},
			{"Backslash", 92},
			{"RightBracket", 93},
			{"GraveAccent", 96},
			{"Escape", 256},
			{"Enter", 257},
			{"Tab", 258},
			{"Backspace", 259},
			{"Insert", 260},
			{"Delete", 261},
			{"Right", 262},
			{"Left", 263},
			{"Down", 264},
			{"Up", 265},
			{"PageUp", 266},
			{"PageDown", 267},
			{"Home", 268},
			{"End", 269},
			{"CapsLock", 280},
			{"ScrollLock", 281},
			{"NumLock", 282},
			{"PrintScreen", 283},
			{"Pause", 284},
			{"KeypadDecimal", 330},
			{"KeypadDivide", 331},
			{"KeypadMultiply", 332},
			{"KeypadSubtract", 333},
			{"KeypadAdd", 334},
			{"KeypadEnter", 335},
			{"KeypadEqual", 336},
			{"LeftShift", 340},
			{"LeftControl", 341},
			{"LeftAlt", 342},
			{"LeftSuper", 343},
			{"RightShift", 344},
			{"RightControl", 345},
			{"RightAlt", 346},
			{"RightSuper", 347},
			{"Menu", 348},
		}};

		// GLFW key codes the defaults and the reserved set use.
		constexpr std::int32_t kKeyF1 = 290;
		// The F keys are consecutive: F25 is 290 + 24 = 314.
		constexpr std::int32_t kKeyF25 = 314;
		// The keypad digits follow on from here, so digit 9 is 329.
		constexpr std::int32_t kKeyKeypad0 = 320;
		constexpr std::int32_t kKeyF5 = 294;
		constexpr std::int32_t kKeyF12 = 301;

		constexpr float kStickThreshold = 0.5f;
		// A trigger rests at -1, so 0.1 is a little past half its travel: (0.1 + 1) / 2 = 55
		// percent.
		constexpr float kTriggerThreshold = 0.1f;

		// Unlike std::isdigit, this takes negative char values without undefined behaviour and
		// ignores the locale.
		constexpr bool isDigit(char c)
		{
			return c >= '0' && c <= '9';
		}

		constexpr bool isUpper(char c)
		{
			return c >= 'A' && c <= 'Z';
		}

		constexpr bool isLower(char c)
		{
			return c >= 'a' && c <= 'z';
		}

		const AxisName* findAxis(std::int32_t axis, std::int32_t direction)
		{
			for (const AxisName& row : kAxisNames)
			{
				if (row.axis == axis && row.direction == direction)
					return &row;
			}
			return nullptr;
		}

		// Accepts 0 to count - 1. Codes come from casts and plain integers, so they are checked
		// here before they index an array.
		bool inRange(std::int32_t value, int count)
		{
			return value >= 0 && value < count;
		}

		// Button and axis tests shared by isActive and evaluate; the index is checked before use.
		bool gamepadPressed(const Binding& binding, const GamepadState& gamepad)
		{
			switch (binding.kind)
			{
				case BindingKind::Button:
					return inRange(binding.code, kGamepadButtonCount) && gamepad.buttons[binding.code];
				case BindingKind::Axis:
					// Multiplying by the direction lets one comparison serve both halves of an
					// axis. For LeftY- a reading of -0.8 becomes 0.8 and passes 0.5, while +0.8
					// becomes -0.8 and fails.
					return inRange(binding.code, kGamepadAxisCount) &&
						   static_cast<float>(binding.direction) * gamepad.axes[binding.code] >
							   axisThreshold(static_cast<GamepadAxis>(binding.code));
				// Key and None bindings end here, which is how evaluate skips a key placed in a
				// controller pair.
				default:
					return false;
			}
		}

		// A held pad direction (value +-1) is never replaced; among controllers the stick pushed
		// furthest wins, ties keeping the earlier value.
		void applyStick(const StickSettings& settings, std::span<const GamepadState> gamepads, float& x, float& y)
		{
			int axisX;
			if (settings.source == StickSource::Left)
				axisX = static_cast<int>(GamepadAxis::LeftX);
			else if (settings.source == StickSource::Right)
				axisX = static_cast<int>(GamepadAxis::RightX);
			else
				return;
			for (const GamepadState& gamepad : gamepads)
			{
				const float valueX = gamepad.axes[axisX];
				// Relies on Y directly following X in GamepadAxis for both sticks: 0 and 1, 2 and
				// 3.
				const float valueY = gamepad.axes[axisX + 1];
				// x holds the best value so far, from held directions or an earlier controller.
				// With x at 0.3, a reading of -0.6 replaces it; a later 0.6 is only a tie and does
				// not. X and Y are decided separately, so the result can mix one controller's X
				// with another's Y.
				if (std::fabs(valueX) > std::fabs(x))
					x = settings.invertX ? -valueX : valueX;
				if (std::fabs(valueY) > std::fabs(y))
					y = settings.invertY ? -valueY : valueY;
			}
		}
	} // namespace

	// The view points at a string literal, so it stays valid for as long as the program runs.
	std::string_view actionId(Action action)
	{
		const auto index = static_cast<std::int32_t>(action);
		return inRange(index, kActionCount) ? kActionNames[index].id : std::string_view();
	}

	std::string_view actionLabel(Action action)
	{
		const auto index = static_cast<std::int32_t>(action);
		return inRange(index, kActionCount) ? kActionNames[index].label : std::string_view();
	}

	std::optional<Action> actionFromId(std::string_view text)
	{
		for (int i = 0; i < kActionCount; i++)
		{
			if (equalsIgnoringCase(text, kActionNames[i].id))
				return static_cast<Action>(i);
		}
		return std::nullopt;
	}

	// Letters and digits have their upper-case ASCII value as key code, so 65 gives "A". The other
	// ranges are computed: 301 gives 301 - 290 + 1, "F12", and 323 gives "Keypad3". What remains
	// is looked up in kKeyNames.
	std::string keyId(std::int32_t code)
	{
		if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z'))
			return std::string(1, static_cast<char>(code));
		if (code >= kKeyF1 && code <= kKeyF25)
			return "F" + std::to_string(code - kKeyF1 + 1);
		if (code >= kKeyKeypad0 && code <= kKeyKeypad0 + 9)
			return "Keypad" + std::to_string(code - kKeyKeypad0);
		for (const KeyName& key : kKeyNames)
		{
			if (key.code == code)
				return std::string(key.id);
		}
		return {};
	}

	std::optional<std::int32_t> keyFromId(std::string_view text)
	{
		if (text.empty())
			return std::nullopt;
		// A single character is decided here alone: "a" gives 65, while "," gives nothing because
		// that key goes by the name "Comma".
		if (text.size() == 1)
		{
			const char c = toUpper(text[0]);
			if (isDigit(c) || isUpper(c))
				return static_cast<std::int32_t>(c);
			return std::nullopt;
		}
		// The one-character case has already returned, so something follows the F. On an empty
		// rest all_of would be true and a bare "F" would count as a number.
		if (toUpper(text[0]) == 'F' && std::all_of(text.begin() + 1, text.end(), isDigit))
		{
			// Only 1 to 25 name a key: stop counting once the number is past that, so that any
			// number of digits is read without overflow.
			std::int32_t number = 0;
			for (const char c : text.substr(1))
			{
				number = number * 10 + (c - '0');
				if (number > 25)
					break;
			}
			// F0 and F26 fall through to the name table and match nothing there. Leading zeros are
			// accepted: "F05" reads as 5 and gives 294.
			if (number >= 1 && number <= 25)
				return kKeyF1 + number - 1;
		}
		// The length test leaves longer names such as "KeypadEnter" to the table below. "Keypad3"
		// gives 320 + 3 = 323.
		if (text.size() == 7 && equalsIgnoringCase(text.substr(0, 6), "keypad") && isDigit(text[6]))
			return kKeyKeypad0 + (text[6] - '0');
		for (const KeyName& key : kKeyNames)
		{
			if (equalsIgnoringCase(text, key.id))
				return key.code;
		}
		return std::nullopt;
	}

	std::string_view gamepadButtonId(GamepadButton button)
	{
		const auto index = static_cast<std::int32_t>(button);
		return inRange(index, kGamepadButtonCount) ? kButtonNames[index].id : std::string_view();
	}

	std::string_view gamepadButtonLabel(GamepadButton button)
	{
		const auto index = static_cast<std::int32_t>(button);
		return inRange(index, kGamepadButtonCount) ? kButtonNames[index].label : std::string_view();
	}

	// For a binding made by key, button or axis, a non-empty result reads back as the same binding
	// through bindingFromId. Empty text reads back as None, so a key without a name does not
	// survive that round trip.
	std::string bindingId(const Binding& binding)
	{
		switch (binding.kind)
		{
			case BindingKind::Key:
				return keyId(binding.code);
			case BindingKind::Button:
				return std::string(gamepadButtonId(static_cast<GamepadButton>(binding.code)));
			case BindingKind::Axis:
				if (const AxisName* row = findAxis(binding.code, binding.direction))
					return std::string(row->id);
				return {};
			default:
				return {};
		}
	}

	std::string bindingLabel(const Binding& binding)
	{
		switch (binding.kind)
		{
			case BindingKind::Key:
			{
				const std::string id = keyId(binding.code);
				if (id.empty())
					return "Key " + std::to_string(binding.code);
				std::string label;
				for (std::size_t i = 0; i < id.size(); i++)
				{
					// Starts a new word where a capital or digit follows a small letter:
					// "LeftBracket" becomes "Left Bracket" and "Keypad3" becomes "Keypad 3". "F12"
					// stays whole because its F is a capital.
					if (i > 0 && isLower(id[i - 1]) && (isUpper(id[i]) || isDigit(id[i])))
						label += ' ';
					label += id[i];
				}
				return label;
			}
			case BindingKind::Button:
				return std::string(gamepadButtonLabel(static_cast<GamepadButton>(binding.code)));
			case BindingKind::Axis:
				if (const AxisName* row = findAxis(binding.code, binding.direction))
					return std::string(row->label);
				return {};
			default:
				return {};
		}
	}

	// A None binding and no result mean different things: the first says the text asks for no
	// input, the second that the text was not recognised.
	std::optional<Binding> bindingFromId(std::string_view text)
	{
		// Needed before the lookups, since keyFromId takes its text as it is.
		text = trim(text);
		if (text.empty() || equalsIgnoringCase(text, "none"))
			return Binding{};
		for (int i = 0; i < kGamepadButtonCount; i++)
		{
			if (equalsIgnoringCase(text, kButtonNames[i].id))
				return Binding::button(static_cast<GamepadButton>(i));
		}
		for (const AxisName& row : kAxisNames)
		{
			if (equalsIgnoringCase(text, row.id))
				return Binding::axis(static_cast<GamepadAxis>(row.axis), row.direction);
		}
		if (const std::optional<std::int32_t> code = keyFromId(text))
			return Binding::key(*code);
		return std::nullopt;
	}

	// Only answers the question. bindingFromId and evaluate do not consult it, so a caller that
	// wants these keys kept free has to ask.
	bool isReservedKey(std::int32_t code)
	{
		return code == kKeyF1 || code == kKeyF5 || code == kKeyF12;
	}

	float axisThreshold(GamepadAxis axis)
	{
		return axis == GamepadAxis::LeftTrigger || axis == GamepadAxis::RightTrigger ? kTriggerThreshold :
																						 kStickThreshold;
	}

	bool isActive(const Binding& binding, const KeyState& keys, const GamepadState* gamepad)
	{
		switch (binding.kind)
		{
			case BindingKind::Key:
				// Calling an empty std::function throws, so it is tested first; without a key
				// source a key counts as not held.
				return keys && keys(binding.code);
			case BindingKind::Button:
			case BindingKind::Axis:
				return gamepad && gamepadPressed(binding, *gamepad);
			default:
				return false;
		}
	}

	PadState evaluate(const Bindings& bindings, const KeyState& keys, std::span<const GamepadState> gamepads)
	{
		// One flag per action, filled from the keyboard and then from the controllers, and read by
		// the button and stick steps below.
		std::array<bool, kActionCount> active{};
		for (int n = 0; n < kActionCount; n++)
		{
			if (keys)
			{
				for (const Binding& binding : bindings.keyboard[n])
				{
					// The kind is tested before the code, or the number of a button or axis would
					// be asked about as if it were a key code.
					if (binding.kind == BindingKind::Key && keys(binding.code))
					{
						active[n] = true;
						break;
					}
				}
			}
			for (const GamepadState& gamepad : gamepads)
			{
				// An action already held by a key or an earlier controller needs no further tests.
				if (active[n])
					break;
				for (const Binding& binding : bindings.controller[n])
				{
					if (gamepadPressed(binding, gamepad))
					{
						active[n] = true;
						break;
					}
				}
			}
		}

		PadState pad;
		// The first 16 actions are the buttons, and their index is also their bit: Cross, action
		// 4, sets 1u << 4 = 16. The stick directions from 16 on are left out.
		for (int n = 0; n < kPadButtonCount; n++)
		{
			if (active[n])
				pad.buttons |= 1u << n;
		}
		// Opposite directions held together cancel to 0; one alone gives +1 or -1. Down is the
		// plus side of Y because negative Y is up.
		const auto direction = [&active](Action plus, Action minus) {
			return static_cast<float>(active[static_cast<int>(plus)]) - static_cast<float>(active[static_cast<int>(minus)]);
		};
		pad.leftX = direction(Action::LeftStickRight, Action::LeftStickLeft);
		pad.leftY = direction(Action::LeftStickDown, Action::LeftStickUp);
		pad.rightX = direction(Action::RightStickRight, Action::RightStickLeft);
		pad.rightY = direction(Action::RightStickDown, Action::RightStickUp);

		// Must follow the directions above, whose values are what a physical stick has to exceed.
		// Where opposite directions cancelled to 0, a stick moved off centre takes over.
		applyStick(bindings.leftStick, gamepads, pad.leftX, pad.leftY);
		applyStick(bindings.rightStick, gamepads, pad.rightX, pad.rightY);

		// Readings are not range-checked on the way in, so a value past full deflection is cut
		// back to 1 here.
		pad.leftX = std::clamp(pad.leftX, -1.0f, 1.0f);
		pad.leftY = std::clamp(pad.leftY, -1.0f, 1.0f);
		pad.rightX = std::clamp(pad.rightX, -1.0f, 1.0f);
		pad.rightY = std::clamp(pad.rightY, -1.0f, 1.0f);
		return pad;
	}

	Bindings Bindings::defaults()
	{
		constexpr std::int32_t kKeypad1 = kKeyKeypad0 + 1;
		struct Row
		{
			std::int32_t key1;
			std::int32_t key2;
			Binding pad;
		};
		// One row per action, in action order; 0 where no key or no controller input is bound.
		constexpr std::array<Row, kActionCount> kRows = {{
			{265, 0, Binding::button(GamepadButton::DpadUp)},
			{264, 0, Binding::button(GamepadButton::DpadDown)},
			{263, 0, Binding::button(GamepadButton::DpadLeft)},
			{262, 0, Binding::button(GamepadButton::DpadRight)},
			{'X', 32, Binding::button(GamepadButton::South)},
			{'C', 0, Binding::button(GamepadButton::East)},
			{'Z', kKeyKeypad0, Binding::button(GamepadButton::West)},
			{'V', kKeypad1, Binding::button(GamepadButton::North)},
			{'Q', 0, Binding::button(GamepadButton::LeftShoulder)},
			{'E', 0, Binding::button(GamepadButton::RightShoulder)},
			{340, 0, Binding::axis(GamepadAxis::LeftTrigger, +1)},
			{344, 0, Binding::axis(GamepadAxis::RightTrigger, +1)},
			{341, 0, Binding::button(GamepadButton::LeftStickPress)},
			{345, 0, Binding::button(GamepadButton::RightStickPress)},
			{257, 0, Binding::button(GamepadButton::Start)},
			{258, 0, Binding::button(GamepadButton::Back)},
			{'W', 0, {}},
			{'S', 0, {}},
			{'A', 0, {}},
			{'D', 0, {}},
			{'I', 0, {}},
			{'K', 0, {}},
			{'J', 0, {}},
			{'L', 0, {}},
		}};

		Bindings bindings;
		for (int n = 0; n < kActionCount; n++)
		{
			const Row& row = kRows[n];
			// Assumes every row has a first key, which holds for the table above; only the second
			// may be 0, and its slot then stays None.
			bindings.keyboard[n][0] = Binding::key(row.key1);
			if (row.key2 != 0)
				bindings.keyboard[n][1] = Binding::key(row.key2);
			// The stick rows carry an empty binding: with a controller the pad sticks are driven
			// by the sources set below.
			bindings.controller[n][0] = row.pad;
		}
		bindings.leftStick.source = StickSource::Left;
		// StickSettings starts out as Left, so without this line the left stick would drive both
		// pad sticks.
		bindings.rightStick.source = StickSource::Right;
		return bindings;
	}
} // namespace kvex::input
