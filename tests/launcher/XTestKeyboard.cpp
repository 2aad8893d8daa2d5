/*
 * Opens an X connection for each call, turns the symbol into a key code and sends a press, then a
 * release.
 */
#include "XTestKeyboard.h"

#include <memory>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace kvex::test
{
	bool pressRealKey(unsigned long keysym)
	{
		// Closes the connection on every return; a null display skips the deleter.
		const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
		if (!display)
			return false;
		int event, error, major, minor;
		if (!XTestQueryExtension(display.get(), &event, &error, &major, &minor))
			return false;
		// The code names a key without its modifiers, and none are pressed here: the symbol for
		// "A" presses plain "a".
		const KeyCode code = XKeysymToKeycode(display.get(), static_cast<KeySym>(keysym));
		if (code == 0)
			return false;
		XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
		XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
		// Both events have reached the server once it answered a round trip.
		XSync(display.get(), False);
		return true;
	}
} // namespace kvex::test
