#pragma once

#include "GamepadReader.h"

// Reads controllers through GLFW's gamepad interface (joystick slots 0 to 15). GLFW is set up once
// for the whole process: readers share it, and it ends when the last reader goes, so that a reader
// built while an older one still lives keeps working after the older one is deleted.
class GlfwGamepadReader final : public GamepadReader
{
public:
	GlfwGamepadReader();
	~GlfwGamepadReader() override;
	GlfwGamepadReader(const GlfwGamepadReader&) = delete;
	GlfwGamepadReader& operator=(const GlfwGamepadReader&) = delete;

	bool initialized() const override;
	// Restarts GLFW (for every reader), since it lists controllers only when it starts.
	void rescan() override;
	QStringList names() const override;
	std::vector<kvex::input::GamepadState> read() const override;
};
