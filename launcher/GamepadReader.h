#pragma once

#include "PadBindings.h"

#include <QStringList>

#include <vector>

// Where the Controls tab gets controller state from: GLFW in the launcher, a script in tests.
class GamepadReader
{
public:
	virtual ~GamepadReader() = default;

	// Whether controllers can be read at all on this system.
	virtual bool initialized() const = 0;
	// Looks for controllers afresh, finding ones connected since the last look.
	virtual void rescan() = 0;
	// The connected controllers' names, in slot order.
	virtual QStringList names() const = 0;
	// The connected controllers' state now, in slot order.
	virtual std::vector<kvex::input::GamepadState> read() const = 0;
};
