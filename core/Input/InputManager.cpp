#include "core/Input/InputManager.h"

#include <array>

namespace
{
	std::array<InputManager::MotorIntensity, InputManager::MotorPadCount> s_motors = {};
} // namespace

InputManager::MotorIntensity InputManager::GetPadMotorIntensity(std::uint32_t pad)
{
	return pad < MotorPadCount ? s_motors[pad] : MotorIntensity();
}

void InputManager::SetPadVibrationIntensity(std::uint32_t pad, float large, float small)
{
	if (pad < MotorPadCount)
		s_motors[pad] = {large, small};
}
