#pragma once

#include <cstdint>

// Turning a pressed key into a GLFW key code for capture. The native scan code is preferred, as it
// names the physical key whatever the keyboard layout; the Qt key is the fallback for keys the
// scan-code table does not know.
namespace kvex::input
{
	// The GLFW key of an X11 key code (the evdev code plus 8, as the X server and Qt report it);
	// 0 for codes outside the table.
	std::int32_t glfwKeyFromScancode(std::uint32_t scancode);
	// The GLFW key of a Qt key code (Qt::Key values): digits, letters, space, the editing and
	// arrow keys, the modifiers and F1 to F25; 0 for any other key.
	std::int32_t glfwKeyFromQt(int qtKey);
} // namespace kvex::input
