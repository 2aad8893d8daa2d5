#include "ControlsTab.h"
#include "GlfwGamepadReader.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <QLabel>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace
{
	// Whether GLFW is up: a call that needs it fails with GLFW_NOT_INITIALIZED otherwise.
	bool glfwRunning()
	{
		glfwGetError(nullptr);
		glfwJoystickPresent(GLFW_JOYSTICK_1);
		return glfwGetError(nullptr) != GLFW_NOT_INITIALIZED;
	}

	// Takes DISPLAY away for its lifetime; Qt keeps the connection it has.
	class NoDisplay
	{
	public:
		NoDisplay()
		{
			if (const char* display = std::getenv("DISPLAY"))
				saved = display;
			unsetenv("DISPLAY");
		}
		~NoDisplay()
		{
			if (saved)
				setenv("DISPLAY", saved->c_str(), 1);
		}

	private:
		std::optional<std::string> saved;
	};

	TEST(GlfwGamepadReader, OverlappingReadersShareOneSetUp)
	{
		ASSERT_FALSE(glfwRunning());
		auto older = std::make_unique<GlfwGamepadReader>();
		ASSERT_TRUE(older->initialized());
		auto newer = std::make_unique<GlfwGamepadReader>();
		// The main window builds a new Controls tab before the old one goes.
		older.reset();
		EXPECT_TRUE(newer->initialized());
		EXPECT_TRUE(glfwRunning());
		// A rescan restarts GLFW for every reader, and GLFW stays up.
		auto third = std::make_unique<GlfwGamepadReader>();
		third->rescan();
		EXPECT_TRUE(newer->initialized());
		third.reset();
		EXPECT_TRUE(glfwRunning());
		// Xvfb has no controllers.
		EXPECT_TRUE(newer->names().isEmpty());
		EXPECT_TRUE(newer->read().empty());
		newer.reset();
		EXPECT_FALSE(glfwRunning());
	}

	TEST(GlfwGamepadReader, WithoutADisplayControllersCannotBeRead)
	{
		{
			NoDisplay noDisplay;
			ControlsTab tab{QString()};
			EXPECT_EQ(tab.findChild<QLabel*>(QStringLiteral("gamepadLabel"))->text(),
				QStringLiteral("Controllers can't be read on this system."));
			EXPECT_FALSE(glfwRunning());
		}
		// Under Xvfb GLFW starts and finds no controller.
		ControlsTab tab{QString()};
		EXPECT_EQ(tab.findChild<QLabel*>(QStringLiteral("gamepadLabel"))->text(), QStringLiteral("No controller connected."));
		EXPECT_TRUE(glfwRunning());
	}
} // namespace
