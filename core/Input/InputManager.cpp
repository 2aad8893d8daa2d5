#include "core/Input/InputManager.h"

#include "common/TextUtil.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace
{
	std::array<InputManager::MotorIntensity, InputManager::MotorPadCount> s_motors = {};
	std::array<InputManager::PointerPositionXY, InputManager::PointerCount> s_pointers = {};

	// The display name of one binding part: the name after the device of a keyboard key or a
	// pointer button; nothing for parts of other sources, which no source here can parse.
	std::optional<std::string_view> PartName(std::string_view part)
	{
		const std::size_t slash = part.find('/');
		if (slash == std::string_view::npos || slash + 1 == part.size())
			return std::nullopt;
		const std::string_view device = part.substr(0, slash);
		if (device == "Keyboard" || device.starts_with("Pointer-"))
			return part.substr(slash + 1);
		return std::nullopt;
	}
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

void InputManager::StopAllMotors()
{
	for (std::uint32_t pad = 0; pad < MotorPadCount; pad++)
		SetPadVibrationIntensity(pad, 0.0f, 0.0f);
}

InputManager::PointerPositionXY InputManager::PointerPosition(std::uint32_t index)
{
	return index < PointerCount ? s_pointers[index] : PointerPositionXY();
}

void InputManager::SetPointerPosition(std::uint32_t index, float x, float y)
{
	if (index < PointerCount)
		s_pointers[index] = {x, y};
}

bool InputManager::FormatBindingForDisplay(std::string& binding, bool)
{
	std::string formatted;
	bool converted = false;
	for (const std::string_view part : TextUtil::SplitOn(binding, '&', true))
	{
		const std::optional<std::string_view> name = PartName(part);
		converted |= name.has_value();
		if (!formatted.empty())
			formatted += " + ";
		formatted += name.value_or(part);
	}
	if (converted)
		binding = std::move(formatted);
	return converted;
}
