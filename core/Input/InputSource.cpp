#include "core/Input/InputSource.h"

#include "core/Config/HostSettings.h"

namespace
{
	InputBindingKey MakeKey(InputSourceType type, std::uint32_t index, InputSubclass subclass, std::uint32_t data)
	{
		InputBindingKey key = {};
		key.source_type = static_cast<std::uint32_t>(type) & 0xF;
		key.source_index = index & 0xFF;
		key.source_subtype = static_cast<std::uint32_t>(subclass);
		key.data = data;
		return key;
	}
} // namespace

void InputSource::SetMotorPair(InputBindingKey large_key, InputBindingKey small_key, float large_intensity,
	float small_intensity)
{
	if (large_key.bits != 0)
		SetMotor(large_key, large_intensity);
	if (small_key.bits != 0)
		SetMotor(small_key, small_intensity);
}

InputBindingKey InputSource::MakeButtonKey(InputSourceType type, std::uint32_t index, std::uint32_t button)
{
	return MakeKey(type, index, InputSubclass::Button, button);
}

InputBindingKey InputSource::MakeAxisKey(InputSourceType type, std::uint32_t index, std::uint32_t axis)
{
	return MakeKey(type, index, InputSubclass::Axis, axis);
}

InputBindingKey InputSource::MakeHatKey(InputSourceType type, std::uint32_t index, std::uint32_t hat,
	std::uint8_t direction, std::uint32_t directions_per_hat)
{
	return MakeKey(type, index, InputSubclass::Hat, hat * directions_per_hat + direction);
}

InputBindingKey InputSource::MakeMotorKey(InputSourceType type, std::uint32_t index, std::uint32_t motor)
{
	return MakeKey(type, index, InputSubclass::Motor, motor);
}

bool InputSource::IgnoreInversionEnabled()
{
	return Host::ReadBaseBool("InputSources", "IgnoreInversion", false);
}
