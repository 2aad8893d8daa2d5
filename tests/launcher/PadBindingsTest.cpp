/*
 * Pins down how pad bindings are named, stored and evaluated. Actions, keys and bindings are first
 * turned into text and read back, so that a saved identifier finds the same input again. The
 * default table and the activation rule for single bindings follow. The last tests send whole
 * Bindings, a key callback and controller states through evaluate and check the resulting button
 * bits and stick values. Controller tests start from resting() and change just the inputs they are
 * about.
 */
#include "PadBindings.h"
#include "RestingGamepad.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace kvex::input;
using kvex::test::resting;

namespace
{
	// The cast to unsigned char matters because std::toupper is undefined for negative values,
	// which a plain char can hold.
	std::string upper(std::string text)
	{
		for (char& c : text)
			c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
		return text;
	}

	std::string lower(std::string text)
	{
		for (char& c : text)
			c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
		return text;
	}

	// The set is captured by value, so the callback stays valid after the argument is gone.
	// holding({}) is a working callback that reports no key held, which differs from passing {} as
	// the KeyState, where there is no callback at all.
	KeyState holding(std::set<std::int32_t> held)
	{
		return [held](std::int32_t code) { return held.count(code) != 0; };
	}

	TEST(PadBindings, ActionsHaveTheirIdentifiersAndLabelsInOrder)
	{
		// A row's position is the numeric value of its Action, so a new action needs its row at
		// the same index. Missing rows would compile and leave null pointers in the table. The
		// position is also the bit evaluate sets: cross is row 4, hence 1u << 4 = 16.
		const std::pair<const char*, const char*> table[kActionCount] = {{"up", "Up"}, {"down", "Down"},
			{"left", "Left"}, {"right", "Right"}, {"cross", "Cross"}, {"circle", "Circle"}, {"square", "Square"},
			{"triangle", "Triangle"}, {"l1", "L1"}, {"r1", "R1"}, {"l2", "L2"}, {"r2", "R2"}, {"l3", "L3"},
			{"r3", "R3"}, {"start", "Start"}, {"select", "Select"}, {"left_stick_up", "Left stick up"},
			{"left_stick_down", "Left stick down"}, {"left_stick_left", "Left stick left"},
			{"left_stick_right", "Left stick right"}, {"right_stick_up", "Right stick up"},
			{"right_stick_down", "Right stick down"}, {"right_stick_left", "Right stick left"},
			{"right_stick_right", "Right stick right"}};
		for (int n = 0; n < kActionCount; n++)
		{
			SCOPED_TRACE(n);
			const auto action = static_cast<Action>(n);
			EXPECT_EQ(actionId(action), table[n].first);
			EXPECT_EQ(actionLabel(action), table[n].second);
			// Looking up the upper case spelling shows that letter case is ignored when
			// identifiers are read.
			EXPECT_EQ(actionFromId(upper(table[n].first)), action);
		}
		// Values just below and just above the valid range, and one far outside, must give empty
		// text instead of an index past the table.
		for (const int outside : {-1, kActionCount, 1000})
		{
			EXPECT_EQ(actionId(static_cast<Action>(outside)), "");
			EXPECT_EQ(actionLabel(static_cast<Action>(outside)), "");
		}
		// The whole identifier must match, and blanks are not trimmed here, unlike in
		// bindingFromId.
		EXPECT_EQ(actionFromId("crosss"), std::nullopt);
		EXPECT_EQ(actionFromId(" cross"), std::nullopt);
		EXPECT_EQ(actionFromId(""), std::nullopt);
	}

	TEST(PadBindings, KeyFromIdReadsEveryForm)
	{
		// Function keys are 289 + n for n from 1 to 25, so F12 is 301 and leading zeros change
		// nothing. Keypad digits are 320 + digit, so keypad7 is 327. A lone F is the letter, code
		// 70. F4294967297 is 2^32 + 1 and would turn into F1 if the number were cut to 32 bits.
		const struct
		{
			const char* text;
			std::optional<std::int32_t> code;
		} cases[] = {
			{"F12", 301},
			{"f12", 301},
			{"F012", 301},
			{"F1", 290},
			{"F25", 314},
			{"F0", std::nullopt},
			{"F26", std::nullopt},
			// Far past 32 bits: must not wrap round into a valid number.
			{"F99999999999", std::nullopt},
			{"F4294967297", std::nullopt},
			{"F00000000000000000000000000000005", 294},
			{"keypad7", 327},
			{"KEYPADADD", 334},
			{"Keypad", std::nullopt},
			{"Keypad10", std::nullopt},
			{",", std::nullopt},
			{"QZ", std::nullopt},
			{"a", 65},
			{"7", 55},
			{"F", 70},
			{"", std::nullopt},
			{" Space", std::nullopt},
			{"space", 32},
			{"menu", 348},
		};
		for (const auto& c : cases)
			EXPECT_EQ(keyFromId(c.text), c.code) << c.text;
	}

	TEST(PadBindings, KeyIdAndKeyFromIdAreInverse)
	{
		// Counting the named codes keeps the loop honest: if keyId returned empty text for every
		// code, each pass would be skipped and nothing else would fail.
		int named = 0;
		for (std::int32_t code = -10; code < 400; code++)
		{
			const std::string id = keyId(code);
			if (id.empty())
				continue;
			named++;
			EXPECT_EQ(keyFromId(id), code) << id;
			EXPECT_EQ(keyFromId(lower(id)), code) << id;
			EXPECT_EQ(keyFromId(upper(id)), code) << id;
		}
		// Digits, letters, F1 to F25, the keypad digits and the 47 named keys.
		EXPECT_EQ(named, 10 + 26 + 25 + 10 + 47);
		// Letters are named by their upper case codes, 65 to 90, so 97, the code of a lower case
		// a, has no name.
		EXPECT_EQ(keyId(161), "");
		EXPECT_EQ(keyId(97), "");
	}

	TEST(PadBindings, BindingFromIdTriesButtonsThenAxesThenKeys)
	{
		// Two results must stay apart: blank text or "none" gives an empty Binding, meaning
		// nothing is bound, while unknown text gives nullopt. Surrounding blanks are trimmed. A
		// stick axis needs its sign, so "LeftX" is refused, while a trigger is written without
		// one.
		const struct
		{
			const char* text;
			std::optional<Binding> binding;
		} cases[] = {
			{" none ", Binding{}},
			{"NONE", Binding{}},
			{"", Binding{}},
			{" \t", Binding{}},
			{"leftx-", Binding::axis(GamepadAxis::LeftX, -1)},
			{"RightY+", Binding::axis(GamepadAxis::RightY, +1)},
			{"lefttrigger", Binding::axis(GamepadAxis::LeftTrigger, +1)},
			{"Back", Binding::button(GamepadButton::Back)},
			{"south", Binding::button(GamepadButton::South)},
			{"DPADLEFT", Binding::button(GamepadButton::DpadLeft)},
			{"Backspace", Binding::key(259)},
			{" x ", Binding::key('X')},
			{"Keypad0", Binding::key(320)},
			{"LeftX", std::nullopt},
			{"Foo", std::nullopt},
		};
		for (const auto& c : cases)
			EXPECT_EQ(bindingFromId(c.text), c.binding) << '"' << c.text << '"';
	}

	TEST(PadBindings, BindingsShowAsLabelsAndWriteAsIdentifiers)
	{
		// An empty id means the binding has no written form. The label can still exist, as for key
		// 161, which shows as its number. Button 15, axis 6, a trigger pulled in the negative
		// direction and stick directions other than -1 and +1 have neither.
		const struct
		{
			Binding binding;
			const char* id;
			const char* label;
		} cases[] = {
			{Binding{}, "", ""},
			{Binding::key(161), "", "Key 161"},
			{Binding::key(91), "LeftBracket", "Left Bracket"},
			{Binding::key(320), "Keypad0", "Keypad 0"},
			{Binding::key(266), "PageUp", "Page Up"},
			{Binding::key(301), "F12", "F12"},
			{Binding::key(330), "KeypadDecimal", "Keypad Decimal"},
			{Binding::key('Q'), "Q", "Q"},
			{Binding::button(GamepadButton::DpadUp), "DpadUp", "D-pad up"},
			{Binding::button(GamepadButton::Guide), "Guide", "Guide (Xbox / PS)"},
			{Binding{BindingKind::Button, 15, 0}, "", ""},
			{Binding{BindingKind::Button, -1, 0}, "", ""},
			{Binding::axis(GamepadAxis::LeftX, -1), "LeftX-", "Left stick left"},
			{Binding::axis(GamepadAxis::RightY, +1), "RightY+", "Right stick down"},
			{Binding::axis(GamepadAxis::RightTrigger, +1), "RightTrigger", "Right trigger (RT / R2)"},
			{Binding::axis(GamepadAxis::LeftTrigger, -1), "", ""},
			{Binding::axis(GamepadAxis::LeftX, 2), "", ""},
			{Binding::axis(GamepadAxis::LeftX, 0), "", ""},
			{Binding{BindingKind::Axis, 6, 1}, "", ""},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.label);
			EXPECT_EQ(bindingId(c.binding), c.id);
			EXPECT_EQ(bindingLabel(c.binding), c.label);
			// Bindings without an identifier cannot make the round trip: empty text reads back as
			// the empty Binding, so key 161 would return as nothing bound.
			if (*c.id != '\0')
			{
				EXPECT_EQ(bindingFromId(c.id), c.binding);
			}
		}
	}

	TEST(PadBindings, EveryButtonAndAxisDirectionReadsBackFromItsIdentifier)
	{
		for (int button = 0; button < kGamepadButtonCount; button++)
		{
			const Binding binding = Binding::button(static_cast<GamepadButton>(button));
			// This also proves that each button has an identifier, since empty text would read
			// back as Binding{} and not as the button.
			EXPECT_EQ(bindingFromId(lower(bindingId(binding))), binding);
			EXPECT_FALSE(bindingLabel(binding).empty());
		}
		int directions = 0;
		for (int axis = 0; axis < kGamepadAxisCount; axis++)
		{
			for (const int direction : {-1, +1})
			{
				const Binding binding = Binding::axis(static_cast<GamepadAxis>(axis), direction);
				// A trigger has no negative direction and is skipped there. The total below
				// catches a direction that loses its identifier: 4 stick axes * 2 + 2 triggers =
				// 10.
				if (bindingId(binding).empty())
					continue;
				directions++;
				EXPECT_EQ(bindingFromId(bindingId(binding)), binding);
			}
		}
		// Two per stick axis, one per trigger.
		EXPECT_EQ(directions, 10);
	}

	TEST(PadBindings, OnlyF1F5AndF12AreReserved)
	{
		// Collecting over the whole range makes an extra reserved key fail as well as a missing
		// one.
		std::vector<std::int32_t> reserved;
		for (std::int32_t code = 0; code < 400; code++)
		{
			if (isReservedKey(code))
				reserved.push_back(code);
		}
		EXPECT_EQ(reserved, (std::vector<std::int32_t>{290, 294, 301}));
	}

	TEST(PadBindings, DefaultsFollowTheActionTable)
	{
		const Bindings defaults = Bindings::defaults();
		EXPECT_EQ(defaults.keyboard[static_cast<int>(Action::Cross)], (BindingPair{Binding::key('X'), Binding::key(32)}));
		EXPECT_EQ(defaults.keyboard[static_cast<int>(Action::Square)], (BindingPair{Binding::key('Z'), Binding::key(320)}));
		EXPECT_EQ(defaults.keyboard[static_cast<int>(Action::Triangle)], (BindingPair{Binding::key('V'), Binding::key(321)}));
		EXPECT_EQ(defaults.keyboard[static_cast<int>(Action::Up)], (BindingPair{Binding::key(265), Binding{}}));
		EXPECT_EQ(defaults.keyboard[static_cast<int>(Action::RightStickRight)], (BindingPair{Binding::key('L'), Binding{}}));
		EXPECT_EQ(defaults.controller[static_cast<int>(Action::L2)],
			(BindingPair{Binding::axis(GamepadAxis::LeftTrigger, +1), Binding{}}));
		EXPECT_EQ(defaults.controller[static_cast<int>(Action::Select)],
			(BindingPair{Binding::button(GamepadButton::Back), Binding{}}));
		// Whatever the action, the first keyboard slot holds a key and the second controller slot
		// is free. From kPadButtonCount on, the controller slots are empty because the sticks
		// reach the pad through leftStick and rightStick.
		for (int n = 0; n < kActionCount; n++)
		{
			SCOPED_TRACE(n);
			EXPECT_EQ(defaults.keyboard[n][0].kind, BindingKind::Key);
			EXPECT_EQ(defaults.controller[n][1], Binding{});
			EXPECT_EQ(defaults.controller[n][0].kind == BindingKind::None, n >= kPadButtonCount);
		}
		EXPECT_EQ(defaults.leftStick, (StickSettings{StickSource::Left, false, false}));
		EXPECT_EQ(defaults.rightStick, (StickSettings{StickSource::Right, false, false}));
	}

	TEST(PadBindings, AxesMustPassTheirThresholdStrictly)
	{
		// The value counts in the direction of the binding. LeftX- at -0.51 is 0.51 towards the
		// left and passes 0.5, while 0.9 points the other way. Exactly 0.5 on a stick or 0.1 on a
		// trigger is still inactive.
		const struct
		{
			Binding binding;
			// Written out as a number, not taken from the binding, so a change in the order of
			// GamepadAxis fails here.
			int axis;
			float value;
			bool active;
		} cases[] = {
			{Binding::axis(GamepadAxis::LeftTrigger, +1), 4, 0.1f, false},
			{Binding::axis(GamepadAxis::LeftTrigger, +1), 4, 0.11f, true},
			{Binding::axis(GamepadAxis::LeftTrigger, +1), 4, -1.0f, false},
			{Binding::axis(GamepadAxis::LeftX, -1), 0, -0.5f, false},
			{Binding::axis(GamepadAxis::LeftX, -1), 0, -0.51f, true},
			{Binding::axis(GamepadAxis::LeftX, -1), 0, 0.9f, false},
			{Binding::axis(GamepadAxis::RightY, +1), 3, 0.5f, false},
			{Binding::axis(GamepadAxis::RightY, +1), 3, 0.51f, true},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(::testing::Message() << bindingId(c.binding) << " at " << c.value);
			GamepadState state = resting();
			state.axes[c.axis] = c.value;
			EXPECT_EQ(isActive(c.binding, {}, &state), c.active);
			EXPECT_FALSE(isActive(c.binding, {}, nullptr));

			// The same rule through evaluate: the binding presses cross.
			Bindings bindings;
			// The second slot is used while the first stays empty, so evaluate must look at both.
			bindings.controller[static_cast<int>(Action::Cross)][1] = c.binding;
			const std::vector<GamepadState> pads = {state};
			EXPECT_EQ(evaluate(bindings, {}, pads).buttons, c.active ? 1u << static_cast<int>(Action::Cross) : 0u);
		}
		EXPECT_FLOAT_EQ(axisThreshold(GamepadAxis::RightTrigger), 0.1f);
		EXPECT_FLOAT_EQ(axisThreshold(GamepadAxis::RightX), 0.5f);
	}

	TEST(PadBindings, IsActiveNeedsTheRightInputAndIgnoresCodesOutOfRange)
	{
		GamepadState state = resting();
		// With everything pressed, a false result can come only from the binding itself or from a
		// missing device.
		state.buttons.fill(true);
		state.axes.fill(1.0f);
		const KeyState allKeys = [](std::int32_t) { return true; };
		EXPECT_TRUE(isActive(Binding::key(32), holding({32}), nullptr));
		EXPECT_FALSE(isActive(Binding::key(32), holding({33}), &state));
		EXPECT_FALSE(isActive(Binding::key(32), {}, &state));
		EXPECT_TRUE(isActive(Binding::button(GamepadButton::DpadLeft), {}, &state));
		EXPECT_FALSE(isActive(Binding::button(GamepadButton::DpadLeft), allKeys, nullptr));
		// Codes outside the arrays, negative ones included, have to be refused before they are
		// used as an index.
		EXPECT_FALSE(isActive(Binding{BindingKind::Button, 15, 0}, {}, &state));
		EXPECT_FALSE(isActive(Binding{BindingKind::Button, -1, 0}, {}, &state));
		EXPECT_FALSE(isActive(Binding{BindingKind::Axis, 6, 1}, {}, &state));
		EXPECT_FALSE(isActive(Binding{BindingKind::Axis, -1, 1}, {}, &state));
		EXPECT_FALSE(isActive(Binding{}, allKeys, &state));
	}

	TEST(PadBindings, EvaluateCombinesKeysAndControllers)
	{
		const Bindings defaults = Bindings::defaults();
		GamepadState pushed = resting();
		// Positive Y is down, so W, which pushes up, gives -1 and not the stick's 0.9.
		pushed.axes[static_cast<int>(GamepadAxis::LeftY)] = 0.9f;
		const std::vector<GamepadState> one = {pushed};

		// A held direction pushes the pad stick fully and is never replaced by the stick.
		EXPECT_FLOAT_EQ(evaluate(defaults, holding({'W'}), one).leftY, -1.0f);
		EXPECT_FLOAT_EQ(evaluate(defaults, holding({}), one).leftY, 0.9f);
		Bindings inverted = defaults;
		inverted.leftStick.invertY = true;
		EXPECT_FLOAT_EQ(evaluate(inverted, holding({}), one).leftY, -0.9f);
		Bindings unplugged = defaults;
		unplugged.leftStick.source = StickSource::None;
		EXPECT_FLOAT_EQ(evaluate(unplugged, holding({}), one).leftY, 0.0f);
		Bindings swapped = defaults;
		// One controller stick may feed both pad sticks; the left one keeps its own source.
		swapped.rightStick.source = StickSource::Left;
		const PadState both = evaluate(swapped, holding({}), one);
		EXPECT_FLOAT_EQ(both.rightY, 0.9f);
		EXPECT_FLOAT_EQ(both.leftY, 0.9f);

		// Opposite directions cancel; buttons set their bits; keys and controller buttons both count.
		GamepadState buttons = resting();
		buttons.buttons[static_cast<int>(GamepadButton::East)] = true;
		buttons.axes[static_cast<int>(GamepadAxis::RightTrigger)] = 0.2f;
		const std::vector<GamepadState> pads = {buttons};
		const PadState pad = evaluate(defaults, holding({'A', 'D', 'X', 'I'}), pads);
		EXPECT_FLOAT_EQ(pad.leftX, 0.0f);
		EXPECT_FLOAT_EQ(pad.rightY, -1.0f);
		EXPECT_EQ(pad.buttons, (1u << static_cast<int>(Action::Cross)) | (1u << static_cast<int>(Action::Circle)) |
								   (1u << static_cast<int>(Action::R2)));
	}

	TEST(PadBindings, EvaluateSkipsBindingsOfTheWrongKindForTheirPair)
	{
		// Both inputs are held down, so a result of 0 shows that the keyboard pair ignores buttons
		// and the controller pair ignores keys.
		Bindings bindings;
		bindings.keyboard[static_cast<int>(Action::Cross)][0] = Binding::button(GamepadButton::South);
		bindings.controller[static_cast<int>(Action::Circle)][0] = Binding::key('C');
		GamepadState state = resting();
		state.buttons[static_cast<int>(GamepadButton::South)] = true;
		const std::vector<GamepadState> pads = {state};
		EXPECT_EQ(evaluate(bindings, holding({'C'}), pads).buttons, 0u);
		// Without a key callback only controllers count.
		const Bindings defaults = Bindings::defaults();
		EXPECT_EQ(evaluate(defaults, {}, pads).buttons, 1u << static_cast<int>(Action::Cross));
	}

	TEST(PadBindings, ThePadStickFollowsTheControllerPushedFurthest)
	{
		// Distance from the centre decides and the sign is kept: of 0.3 and -0.6 the second wins,
		// in either order.
		const struct
		{
			float first;
			float second;
			float expected;
		} cases[] = {
			{0.3f, -0.6f, -0.6f},
			{-0.6f, 0.3f, -0.6f},
			// A tie keeps the earlier controller.
			{0.4f, -0.4f, 0.4f},
			// Values past the end are held to the range.
			{1.5f, 0.0f, 1.0f},
			{0.0f, -3.0f, -1.0f},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(::testing::Message() << c.first << " and " << c.second);
			std::vector<GamepadState> pads = {resting(), resting()};
			pads[0].axes[static_cast<int>(GamepadAxis::RightX)] = c.first;
			pads[1].axes[static_cast<int>(GamepadAxis::RightX)] = c.second;
			EXPECT_FLOAT_EQ(evaluate(Bindings::defaults(), {}, pads).rightX, c.expected);
		}
	}
} // namespace
