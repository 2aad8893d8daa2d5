#include "KeyCodes.h"

#include <array>
#include <utility>

namespace kvex::input
{
	namespace
	{
		// (X11 key code, GLFW key) for the keys of a PC keyboard; X11 key codes are the Linux
		// input codes plus 8.
		constexpr std::pair<std::uint32_t, std::int32_t> kScancodeKeys[] = {
			{9, 256},   // Escape
			{10, '1'}, {11, '2'}, {12, '3'}, {13, '4'}, {14, '5'}, {15, '6'}, {16, '7'}, {17, '8'}, {18, '9'}, {19, '0'},
			{20, 45},   // Minus
			{21, 61},   // Equal
			{22, 259},  // Backspace
			{23, 258},  // Tab
			{24, 'Q'}, {25, 'W'}, {26, 'E'}, {27, 'R'}, {28, 'T'}, {29, 'Y'}, {30, 'U'}, {31, 'I'}, {32, 'O'}, {33, 'P'},
			{34, 91},   // LeftBracket
			{35, 93},   // RightBracket
			{36, 257},  // Enter
			{37, 341},  // LeftControl
			{38, 'A'}, {39, 'S'}, {40, 'D'}, {41, 'F'}, {42, 'G'}, {43, 'H'}, {44, 'J'}, {45, 'K'}, {46, 'L'},
			{47, 59},   // Semicolon
			{48, 39},   // Apostrophe
			{49, 96},   // GraveAccent
			{50, 340},  // LeftShift
			{51, 92},   // Backslash
			{52, 'Z'}, {53, 'X'}, {54, 'C'}, {55, 'V'}, {56, 'B'}, {57, 'N'}, {58, 'M'},
			{59, 44},   // Comma
			{60, 46},   // Period
			{61, 47},   // Slash
			{62, 344},  // RightShift
			{63, 332},  // KeypadMultiply
			{64, 342},  // LeftAlt
			{65, 32},   // Space
			{66, 280},  // CapsLock
			{67, 290}, {68, 291}, {69, 292}, {70, 293}, {71, 294}, {72, 295}, {73, 296}, {74, 297}, {75, 298}, {76, 299}, // F1 to F10
			{77, 282},  // NumLock
			{78, 281},  // ScrollLock
			{79, 327}, {80, 328}, {81, 329}, // Keypad7 to Keypad9
			{82, 333},  // KeypadSubtract
			{83, 324}, {84, 325}, {85, 326}, // Keypad4 to Keypad6
			{86, 334},  // KeypadAdd
			{87, 321}, {88, 322}, {89, 323}, // Keypad1 to Keypad3
			{90, 320},  // Keypad0
			{91, 330},  // KeypadDecimal
			{95, 300},  // F11
			{96, 301},  // F12
			{104, 335}, // KeypadEnter
			{105, 345}, // RightControl
			{106, 331}, // KeypadDivide
			{107, 283}, // PrintScreen
			{108, 346}, // RightAlt
			{110, 268}, // Home
			{111, 265}, // Up
			{112, 266}, // PageUp
			{113, 263}, // Left
			{114, 262}, // Right
			{115, 269}, // End
			{116, 264}, // Down
			{117, 267}, // PageDown
			{118, 260}, // Insert
			{119, 261}, // Delete
			{125, 336}, // KeypadEqual
			{127, 284}, // Pause
			{133, 343}, // LeftSuper
			{134, 347}, // RightSuper
			{135, 348}, // Menu
		};

		constexpr std::array<std::int32_t, 256> makeScancodeTable()
		{
			std::array<std::int32_t, 256> table{};
			for (const auto& [scancode, key] : kScancodeKeys)
				table[scancode] = key;
			return table;
		}

		constexpr std::array<std::int32_t, 256> kScancodeTable = makeScancodeTable();

		// Qt::Key values of the keys whose code is not their character.
		constexpr int kQtSpecial = 0x01000000;
		constexpr std::pair<int, std::int32_t> kQtKeys[] = {
			{kQtSpecial + 0x01, 258}, // Tab
			{kQtSpecial + 0x03, 259}, // Backspace
			{kQtSpecial + 0x04, 257}, // Return: Enter
			{kQtSpecial + 0x05, 335}, // Enter: KeypadEnter
			{kQtSpecial + 0x12, 263}, // Left
			{kQtSpecial + 0x13, 265}, // Up
			{kQtSpecial + 0x14, 262}, // Right
			{kQtSpecial + 0x15, 264}, // Down
			{kQtSpecial + 0x20, 340}, // Shift: LeftShift
			{kQtSpecial + 0x21, 341}, // Control: LeftControl
			{kQtSpecial + 0x23, 342}, // Alt: LeftAlt
		};
		constexpr int kQtF1 = kQtSpecial + 0x30;
		constexpr int kQtF25 = kQtSpecial + 0x48;
		constexpr std::int32_t kGlfwF1 = 290;
	} // namespace

	std::int32_t glfwKeyFromScancode(std::uint32_t scancode)
	{
		return scancode < kScancodeTable.size() ? kScancodeTable[scancode] : 0;
	}

	std::int32_t glfwKeyFromQt(int qtKey)
	{
		if ((qtKey >= '0' && qtKey <= '9') || (qtKey >= 'A' && qtKey <= 'Z') || qtKey == ' ')
			return qtKey;
		if (qtKey >= kQtF1 && qtKey <= kQtF25)
			return kGlfwF1 + (qtKey - kQtF1);
		for (const auto& [qt, key] : kQtKeys)
		{
			if (qt == qtKey)
				return key;
		}
		return 0;
	}
} // namespace kvex::input
