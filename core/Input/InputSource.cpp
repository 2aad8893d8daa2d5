/*
 * Packs input keys, reads the numbers in device texts and gives sources a default way to drive two
 * motors. The public key builders differ only in subclass and data and share MakeKey, while
 * ParseDeviceIndex leaves its digits to ReadLeadingInt32. Both paths keep the low 8 bits of an
 * index, so a parsed index matches the one in a built key. No state is kept here between calls.
 */
#include "core/Input/InputSource.h"

#include "core/Config/HostSettings.h"

#include <limits>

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
	// Each key is tested by itself, so a pad with a single motor still gets its level.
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
	// With 4 directions per hat, hat 1 and direction 2 give 6. The direction must stay below
	// directions_per_hat, or the key equals one of the next hat.
	return MakeKey(type, index, InputSubclass::Hat, hat * directions_per_hat + direction);
}

InputBindingKey InputSource::MakeMotorKey(InputSourceType type, std::uint32_t index, std::uint32_t motor)
{
	return MakeKey(type, index, InputSubclass::Motor, motor);
}

std::optional<std::int32_t> InputSource::ReadLeadingInt32(std::string_view text)
{
	const bool negative = !text.empty() && text.front() == '-';
	if (negative)
		text.remove_prefix(1);
	std::int64_t value = 0;
	std::size_t digits = 0;
	// The negative limit is one larger, so "-2147483648" is read while "2147483648" gives none.
	const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
										: std::numeric_limits<std::int32_t>::max();
	while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
	{
		value = value * 10 + (text[digits] - '0');
		// Checking after each digit keeps the 64-bit value from overflowing, however long the text
		// is.
		if (value > limit)
			return std::nullopt;
		digits++;
	}
	if (digits == 0)
		return std::nullopt;
	return static_cast<std::int32_t>(negative ? -value : value);
}

std::optional<std::uint32_t> InputSource::ParseDeviceIndex(std::string_view device, std::string_view prefix)
{
	if (!device.starts_with(prefix))
		return std::nullopt;
	const std::optional<std::int32_t> value = ReadLeadingInt32(device.substr(prefix.size()));
	// "-1" parses as a number and is refused here; "-0" passes as 0.
	if (!value || *value < 0)
		return std::nullopt;
	return static_cast<std::uint32_t>(*value) & 0xFF;
}

bool InputSource::IgnoreInversionEnabled()
{
	return Host::ReadBaseBool("InputSources", "IgnoreInversion", false);
}
