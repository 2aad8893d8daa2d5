#pragma once

// Key presses made by the X server itself (XTest), as a real keyboard's arrive: the toolkit sees
// them with every event it makes of them on its own, such as the context-menu request of the
// Menu key. Kept apart from the tests because Xlib's macros clash with Qt's names.
namespace kvex::test
{
	// X key symbols the tests press.
	inline constexpr unsigned long kKeysymMenu = 0xFF67;

	// Presses and releases the key of that symbol on the display named by DISPLAY, to whichever
	// window has the X input focus. False when the server lacks XTest or has no such key.
	bool pressRealKey(unsigned long keysym);
} // namespace kvex::test
