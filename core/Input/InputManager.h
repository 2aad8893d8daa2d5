#pragma once

#include <cstdint>

// Host input: binds host keys, buttons and axes to controllers and hotkeys. So far only the motor
// levels the controllers ask for, which the input overlay shows.
namespace InputManager
{
	// Pads 0 to 7 are the controller places, 8 and 9 the two USB ports.
	inline constexpr std::uint32_t MotorPadCount = 10;

	struct MotorIntensity
	{
		float large = 0.0f;
		float small = 0.0f;
	};

	// The levels last asked for a pad; 0 and 0 past the last pad.
	MotorIntensity GetPadMotorIntensity(std::uint32_t pad);
	// Stores the levels a controller asks its motors for; ignored past the last pad.
	void SetPadVibrationIntensity(std::uint32_t pad, float large, float small);
} // namespace InputManager
