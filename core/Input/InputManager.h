#pragma once

#include <cstdint>
#include <string>

// Host input: binds host keys, buttons and axes to controllers and hotkeys. So far the motor
// levels the controllers ask for (the input overlay shows them), the pointer positions the
// software cursors follow, and binding texts for display. The library polls no input source.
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
	// Stops every motor: each pad's levels go back to 0 (the machine paused).
	void StopAllMotors();

	// Pointers 0 to 7; a position is in display pixels.
	inline constexpr std::uint32_t PointerCount = 8;
	struct PointerPositionXY
	{
		float x = 0.0f;
		float y = 0.0f;
	};
	// The last absolute position of a pointer; (0, 0) past the last pointer.
	PointerPositionXY PointerPosition(std::uint32_t index);
	// Where a pointer source puts a pointer; ignored past the last pointer.
	void SetPointerPosition(std::uint32_t index, float x, float y);

	// Rewrites a binding text ("Keyboard/F1 & Pointer-0/LeftButton") for display: the parts
	// between '&', trimmed, empty ones skipped, each as its key or button name, joined with " + ".
	// The text is replaced only when at least one part was converted; returns whether it was.
	// No key has an icon glyph here, so icons only say that one would be welcome.
	bool FormatBindingForDisplay(std::string& binding, bool allowIcons);
} // namespace InputManager
