#pragma once

// What the input manager's files share among themselves: the binding rebuild fills the tables
// that dispatch (InputManager.cpp), the pointer (InputPolling.cpp) and the motors
// (InputVibration.cpp) keep.

#include "core/Input/InputManager.h"

#include <array>
#include <cstdint>

namespace InputManager::Private
{
	// Puts a source into the slot of its type; null empties it.
	void SetSourceSlot(InputSourceType type, InputSource* source);

	// One half of a source axis's generic meaning: the other half stays (Unknown when new).
	void SetAxisGenericHalf(InputBindingKey key, bool negative, GenericInputBinding generic);
	// Calls every listener of the pointer with the raw movement of one of its axes.
	void NotifyPointerListeners(std::uint32_t pointer, InputBindingKey key, float value);

	// The pointer's X and Y settings as the rebuild reads them.
	struct PointerAxisSettings
	{
		float speed = 0.02f;
		float dead_zone = 0.2f;
		float dead_zone_complement = 0.8f;
	};
	// Takes effect at the next poll; the carried remainders start again at 0.
	void SetPointerSettings(const PointerAxisSettings& x, const PointerAxisSettings& y, float inertia);

	// One motor of a vibration entry; no source means it is never driven.
	struct MotorBinding
	{
		InputBindingKey key = {};
		// Timer ticks of the last level sent; 0 makes the next refresh send at once.
		std::uint64_t last_update = 0;
		InputSource* source = nullptr;
		float last_intensity = 0.0f;
	};
	// The motors bound to one pad (0-7 the controllers, 8 and 9 the USB ports).
	struct MotorBindingEntry
	{
		std::uint32_t pad_index = 0;
		MotorBinding large;
		MotorBinding small;
	};
	// Sends 0 to every motor that is running, then forgets every entry.
	void SilenceAndClearMotorBindings();
	void AddMotorBinding(const MotorBindingEntry& entry);
	// Sends running motors their level again when it was last sent 0.5 s ago or more, so that
	// devices that stop a motor by themselves keep rumbling. Only while the VM runs.
	void RefreshMotors();
} // namespace InputManager::Private
