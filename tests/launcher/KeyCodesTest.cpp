/*
 * Checks two lookups that give a GLFW key code: by native scan code and by Qt key. Each scan code
 * is followed to its GLFW key, then to its keyId() and the name expected for that id, which must
 * be the running X server's own name for the code. The table is thus tested against the keyboard
 * map and not against a copy of itself. The Qt lookup is compared with fixed pairs. In both, 0
 * means that there is no key.
 */
#include "KeyCodes.h"
#include "PadBindings.h"

#include <QString>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

// Last: Xlib defines macros (None, Bool, Success) that other headers use as names.
#include <X11/XKBlib.h>

using namespace kvex::input;

namespace
{
	// The X server's name of each physical key of a PC keyboard (its position, whatever the
	// layout prints on it), by the key's identifier.
	std::map<std::string, std::string> physicalKeyNames()
	{
		// The digit 0 is listed here because it sits after 9, at AE10, while the loop below can
		// place 1 to 9 by number.
		std::map<std::string, std::string> names = {{"0", "AE10"}, {"Minus", "AE11"}, {"Equal", "AE12"},
			{"Backspace", "BKSP"}, {"Tab", "TAB"}, {"LeftBracket", "AD11"}, {"RightBracket", "AD12"}, {"Enter", "RTRN"},
			{"LeftControl", "LCTL"}, {"Semicolon", "AC10"}, {"Apostrophe", "AC11"}, {"GraveAccent", "TLDE"},
			{"LeftShift", "LFSH"}, {"Backslash", "BKSL"}, {"Comma", "AB08"}, {"Period", "AB09"}, {"Slash", "AB10"},
			{"RightShift", "RTSH"}, {"KeypadMultiply", "KPMU"}, {"LeftAlt", "LALT"}, {"Space", "SPCE"},
			{"CapsLock", "CAPS"}, {"NumLock", "NMLK"}, {"ScrollLock", "SCLK"}, {"KeypadSubtract", "KPSU"},
			{"KeypadAdd", "KPAD"}, {"KeypadDecimal", "KPDL"}, {"KeypadEnter", "KPEN"}, {"RightControl", "RCTL"},
			{"KeypadDivide", "KPDV"}, {"PrintScreen", "PRSC"}, {"RightAlt", "RALT"}, {"Home", "HOME"}, {"Up", "UP"},
			{"PageUp", "PGUP"}, {"Left", "LEFT"}, {"Right", "RGHT"}, {"End", "END"}, {"Down", "DOWN"},
			{"PageDown", "PGDN"}, {"Insert", "INS"}, {"Delete", "DELE"}, {"KeypadEqual", "KPEQ"}, {"Pause", "PAUS"},
			{"LeftSuper", "LWIN"}, {"RightSuper", "RWIN"}, {"Menu", "COMP"}, {"Escape", "ESC"}};
		char name[16];
		for (int digit = 1; digit <= 9; digit++)
		{
			std::snprintf(name, sizeof(name), "AE%02d", digit);
			names[std::to_string(digit)] = name;
		}
		// A letter's place in the string is its column, counted from 1: Q is AD01, P is AD10 and M
		// is AB07.
		for (const auto& [row, letters] : {std::pair{"AD", "QWERTYUIOP"}, {"AC", "ASDFGHJKL"}, {"AB", "ZXCVBNM"}})
		{
			for (int i = 0; letters[i] != '\0'; i++)
			{
				std::snprintf(name, sizeof(name), "%s%02d", row, i + 1);
				names[std::string(1, letters[i])] = name;
			}
		}
		for (int f = 1; f <= 12; f++)
		{
			std::snprintf(name, sizeof(name), "FK%02d", f);
			names["F" + std::to_string(f)] = name;
		}
		for (int digit = 0; digit <= 9; digit++)
			names["Keypad" + std::to_string(digit)] = "KP" + std::to_string(digit);
		return names;
	}

	// The key codes come from the test's own X server, which Qt also reports as native scan codes.
	TEST(KeyCodes, ScancodeTableFollowsTheXServersKeyNames)
	{
		const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
		ASSERT_NE(display, nullptr);
		XkbDescPtr keyboard = XkbGetMap(display.get(), 0, XkbUseCoreKbd);
		ASSERT_NE(keyboard, nullptr);
		ASSERT_EQ(XkbGetNames(display.get(), XkbKeyNamesMask, keyboard), Success);
		// The range check keeps the lookup inside the server's names array; other codes give an
		// empty name. A name that fills all XkbKeyNameLength bytes has no terminator, hence
		// strnlen.
		const auto serverName = [keyboard](std::uint32_t code) {
			if (code < keyboard->min_key_code || code > keyboard->max_key_code)
				return std::string();
			return std::string(keyboard->names->keys[code].name, strnlen(keyboard->names->keys[code].name, XkbKeyNameLength));
		};

		const std::map<std::string, std::string> expected = physicalKeyNames();
		// With known ids, no id twice and equal sizes at the end, the match is one to one.
		std::map<std::string, std::uint32_t> found;
		// Runs past 255, the highest key code of the X protocol, so that stray table entries up to
		// 299 are caught too.
		for (std::uint32_t scancode = 0; scancode < 300; scancode++)
		{
			const std::int32_t key = glfwKeyFromScancode(scancode);
			if (key == 0)
				continue;
			const std::string id = keyId(key);
			ASSERT_EQ(expected.count(id), 1u) << "no physical key for " << id;
			EXPECT_EQ(serverName(scancode), expected.at(id)) << id << " at " << scancode;
			EXPECT_TRUE(found.emplace(id, scancode).second) << "two codes for " << id;
		}
		// Every key of a PC keyboard is there.
		EXPECT_EQ(found.size(), expected.size());
		XkbFreeKeyboard(keyboard, 0, True);

		EXPECT_EQ(glfwKeyFromScancode(0), 0);
		EXPECT_EQ(glfwKeyFromScancode(94), 0);
		EXPECT_EQ(glfwKeyFromScancode(0xffffffffu), 0);
	}

	TEST(KeyCodes, QtKeysFallBackToTheirGlfwCodes)
	{
		// Return and the keypad's Enter differ, 257 and 335. Function keys count up from 290, so
		// F25 is 290 + 24 = 314, while F26 has no code. Qt numbers letter keys by their upper-case
		// value, so 'a' is not a key.
		const struct
		{
			int qt;
			std::int32_t glfw;
		} cases[] = {
			{Qt::Key_0, 48},
			{Qt::Key_9, 57},
			{Qt::Key_A, 65},
			{Qt::Key_Z, 90},
			{Qt::Key_Space, 32},
			{Qt::Key_Tab, 258},
			{Qt::Key_Backspace, 259},
			{Qt::Key_Return, 257},
			{Qt::Key_Enter, 335},
			{Qt::Key_Left, 263},
			{Qt::Key_Up, 265},
			{Qt::Key_Right, 262},
			{Qt::Key_Down, 264},
			{Qt::Key_Shift, 340},
			{Qt::Key_Control, 341},
			{Qt::Key_Alt, 342},
			{Qt::Key_F1, 290},
			{Qt::Key_F12, 301},
			{Qt::Key_F25, 314},
			{Qt::Key_F26, 0},
			{Qt::Key_Meta, 0},
			{Qt::Key_Escape, 0},
			{Qt::Key_Comma, 0},
			{Qt::Key_unknown, 0},
			{Qt::Key_Backtab, 0},
			{'a', 0},
		};
		for (const auto& c : cases)
			EXPECT_EQ(glfwKeyFromQt(c.qt), c.glfw) << QString::number(c.qt, 16).toStdString();
	}
} // namespace
