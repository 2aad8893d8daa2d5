#pragma once

#include "core/Input/InputTypes.h"

#include <array>
#include <cstdint>
#include <utility>

// The input names of SDL bindings, shared by the key texts and the automatic mapping. Gamepad
// buttons 0-25 and axes 0-5 by their number; joystick buttons and axes come after them.
namespace SDLInputNames
{
	inline constexpr std::uint32_t GamepadButtonCount = 26;
	inline constexpr std::uint32_t GamepadAxisCount = 6;
	// Joystick button n is button data n + JoyButtonBase, joystick axis n axis data n + JoyAxisBase.
	inline constexpr std::uint32_t JoyButtonBase = 26;
	inline constexpr std::uint32_t JoyAxisBase = 6;

	inline constexpr std::array<const char*, GamepadButtonCount> Buttons = {"FaceSouth", "FaceEast", "FaceWest",
		"FaceNorth", "Back", "Guide", "Start", "LeftStick", "RightStick", "LeftShoulder", "RightShoulder", "DPadUp",
		"DPadDown", "DPadLeft", "DPadRight", "Misc1", "Paddle1", "Paddle2", "Paddle3", "Paddle4", "Touchpad", "Misc2",
		"Misc3", "Misc4", "Misc5", "Misc6"};
	inline constexpr std::array<const char*, GamepadAxisCount> Axes = {
		"LeftX", "LeftY", "RightX", "RightY", "LeftTrigger", "RightTrigger"};

	// The generic halves (negative, positive) of gamepad axes 0-5.
	inline constexpr std::array<std::pair<GenericInputBinding, GenericInputBinding>, GamepadAxisCount> AxisGenerics = {{
		{GenericInputBinding::LeftStickLeft, GenericInputBinding::LeftStickRight},
		{GenericInputBinding::LeftStickUp, GenericInputBinding::LeftStickDown},
		{GenericInputBinding::RightStickLeft, GenericInputBinding::RightStickRight},
		{GenericInputBinding::RightStickUp, GenericInputBinding::RightStickDown},
		{GenericInputBinding::Unknown, GenericInputBinding::L2},
		{GenericInputBinding::Unknown, GenericInputBinding::R2},
	}};
	// The generics of gamepad buttons 0-14; the later buttons have none.
	inline constexpr std::array<GenericInputBinding, 15> ButtonGenerics = {GenericInputBinding::Cross,
		GenericInputBinding::Circle, GenericInputBinding::Square, GenericInputBinding::Triangle,
		GenericInputBinding::Select, GenericInputBinding::System, GenericInputBinding::Start, GenericInputBinding::L3,
		GenericInputBinding::R3, GenericInputBinding::L1, GenericInputBinding::R1, GenericInputBinding::DPadUp,
		GenericInputBinding::DPadDown, GenericInputBinding::DPadLeft, GenericInputBinding::DPadRight};
} // namespace SDLInputNames
