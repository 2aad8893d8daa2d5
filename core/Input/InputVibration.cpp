// Vibration: the levels the emulated controllers ask their motors for, sent to the host motors
// bound to them, with a refresh that keeps long rumbles going on devices that stop by themselves.

#include "core/Input/InputManagerPrivate.h"
#include "core/Input/InputSource.h"

#include "common/Timer.h"
#include "core/VMManager/VMManager.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
	using InputManager::Private::MotorBinding;
	using InputManager::Private::MotorBindingEntry;

	constexpr double kMotorRefreshSeconds = 0.5;

	std::array<InputManager::MotorIntensity, InputManager::MotorPadCount> s_pad_motors = {};
	std::vector<MotorBindingEntry> s_motor_bindings;
	std::uint64_t (*s_tick_source)() = nullptr;

	std::uint64_t NowTicks()
	{
		return s_tick_source ? s_tick_source() : Stopwatch::NowTicks();
	}

	bool DueForRefresh(const MotorBinding& motor, std::uint64_t now)
	{
		return now - motor.last_update >= Stopwatch::SecondsToTicks(kMotorRefreshSeconds);
	}

	void Send(MotorBinding& motor, float intensity, std::uint64_t now)
	{
		motor.last_update = now;
		motor.source->SetMotor(motor.key, intensity);
	}

	// Sends 0 to a running motor; its last level stays so that a refresh can restart it.
	void Silence(MotorBinding& motor)
	{
		if (!motor.source || motor.last_intensity == 0.0f)
			return;
		motor.last_update = 0;
		motor.source->SetMotor(motor.key, 0.0f);
	}

	// Pads scale their levels by settings that can pass 1 or be NaN; a source turns a level into a
	// 16-bit word, where anything past 1 would wrap to a weak rumble.
	float ClampLevel(float level)
	{
		return std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
	}
} // namespace

InputManager::MotorIntensity InputManager::GetPadMotorIntensity(std::uint32_t pad)
{
	return pad < MotorPadCount ? s_pad_motors[pad] : MotorIntensity();
}

void InputManager::SetPadMotorIntensity(std::uint32_t pad, float large, float small)
{
	if (pad >= MotorPadCount)
		return;
	large = ClampLevel(large);
	small = ClampLevel(small);
	s_pad_motors[pad] = {large, small};

	for (MotorBindingEntry& entry : s_motor_bindings)
	{
		if (entry.pad_index != pad || (entry.large.last_intensity == large && entry.small.last_intensity == small))
			continue;

		const std::uint64_t now = NowTicks();
		if (entry.large.key == entry.small.key)
		{
			if (entry.large.source)
				Send(entry.large, std::max(large, small), now);
		}
		else if (entry.large.source && entry.large.source == entry.small.source)
		{
			entry.large.last_update = now;
			entry.large.source->SetMotorPair(entry.large.key, entry.small.key, large, small);
		}
		else
		{
			if (entry.large.source && entry.large.last_intensity != large)
				Send(entry.large, large, now);
			if (entry.small.source && entry.small.last_intensity != small)
				Send(entry.small, small, now);
		}
		entry.large.last_intensity = large;
		entry.small.last_intensity = small;
	}
}

void InputManager::StopAllMotors()
{
	for (MotorBindingEntry& entry : s_motor_bindings)
	{
		Silence(entry.large);
		Silence(entry.small);
	}
}

void InputManager::Internal::SetTickSourceForTest(std::uint64_t (*ticks)())
{
	s_tick_source = ticks;
}

void InputManager::Private::SilenceAndClearMotorBindings()
{
	StopAllMotors();
	s_motor_bindings.clear();
}

void InputManager::Private::AddMotorBinding(const MotorBindingEntry& entry)
{
	s_motor_bindings.push_back(entry);
}

void InputManager::Private::RefreshMotors()
{
	if (s_motor_bindings.empty() || VMManager::CurrentState() != VMState::Running)
		return;

	const std::uint64_t now = NowTicks();
	for (MotorBindingEntry& entry : s_motor_bindings)
	{
		if (entry.large.key != entry.small.key)
		{
			for (MotorBinding* motor : {&entry.large, &entry.small})
			{
				if (motor->source && motor->last_intensity != 0.0f && DueForRefresh(*motor, now))
					Send(*motor, motor->last_intensity, now);
			}
			continue;
		}
		if (!entry.large.source || !DueForRefresh(entry.large, now))
			continue;
		const float level = std::max(entry.large.last_intensity, entry.small.last_intensity);
		if (level != 0.0f)
			Send(entry.large, level, now);
	}
}
