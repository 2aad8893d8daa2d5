#pragma once

#include "PadBindings.h"

namespace kvex::test
{
	// A controller at rest: sticks centred, triggers released.
	inline kvex::input::GamepadState resting()
	{
		kvex::input::GamepadState state;
		state.axes[static_cast<int>(kvex::input::GamepadAxis::LeftTrigger)] = -1.0f;
		state.axes[static_cast<int>(kvex::input::GamepadAxis::RightTrigger)] = -1.0f;
		return state;
	}
} // namespace kvex::test
