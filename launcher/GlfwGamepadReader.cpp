/*
 * Polls GLFW for the connected gamepads and converts their names and state to the launcher's own
 * types. A process-wide count and ready flag tie the readers together, and while the flag is off
 * both queries return empty lists.
 */
#include "GlfwGamepadReader.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace
{
	constexpr int kJoystickSlots = GLFW_JOYSTICK_LAST + 1;
	// read() copies buttons and axes by index, so both counts must match GLFW's.
	static_assert(GLFW_GAMEPAD_BUTTON_LAST + 1 == kvex::input::kGamepadButtonCount);
	static_assert(GLFW_GAMEPAD_AXIS_LAST + 1 == kvex::input::kGamepadAxisCount);

	// GLFW's set-up is process-wide; only the GUI thread touches it.
	int readers = 0;
	bool glfwReady = false;
} // namespace

GlfwGamepadReader::GlfwGamepadReader()
{
	readers++;
	// After a failed set-up, the next reader built tries again.
	if (!glfwReady)
		glfwReady = glfwInit() == GLFW_TRUE;
}

GlfwGamepadReader::~GlfwGamepadReader()
{
	readers--;
	if (readers == 0 && glfwReady)
	{
		glfwTerminate();
		glfwReady = false;
	}
}

bool GlfwGamepadReader::initialized() const
{
	return glfwReady;
}

void GlfwGamepadReader::rescan()
{
	if (glfwReady)
		glfwTerminate();
	// A failure here leaves every reader without results until a later set-up succeeds; the reader
	// count is unaffected.
	glfwReady = glfwInit() == GLFW_TRUE;
}

QStringList GlfwGamepadReader::names() const
{
	QStringList found;
	if (!glfwReady)
		return found;
	for (int slot = 0; slot < kJoystickSlots; slot++)
	{
		if (glfwJoystickIsGamepad(slot) != GLFW_TRUE)
			continue;
		const char* name = glfwGetGamepadName(slot);
		found.append(name ? QString::fromUtf8(name) : QStringLiteral("Controller"));
	}
	return found;
}

std::vector<kvex::input::GamepadState> GlfwGamepadReader::read() const
{
	std::vector<kvex::input::GamepadState> states;
	if (!glfwReady)
		return states;
	for (int slot = 0; slot < kJoystickSlots; slot++)
	{
		GLFWgamepadstate glfwState;
		// Skipped slots leave no gap: pads in slots 0 and 2 become entries 0 and 1.
		if (glfwJoystickIsGamepad(slot) != GLFW_TRUE || glfwGetGamepadState(slot, &glfwState) != GLFW_TRUE)
			continue;
		kvex::input::GamepadState& state = states.emplace_back();
		for (int button = 0; button < kvex::input::kGamepadButtonCount; button++)
			state.buttons[button] = glfwState.buttons[button] == GLFW_PRESS;
		for (int axis = 0; axis < kvex::input::kGamepadAxisCount; axis++)
			state.axes[axis] = glfwState.axes[axis];
	}
	return states;
}
