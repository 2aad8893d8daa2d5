// The input manager's side that faces the devices and the clock: the controller sources made,
// started and stopped from the settings, the poll once per frame, and host pointer movement turned
// into axis events.

#include "core/Input/DInputSource.h"
#include "core/Input/InputManagerPrivate.h"
#include "core/Input/InputSource.h"
#include "core/Input/XInputSource.h"

#include "common/Logging.h"
#include "common/SettingsInterface.h"
#include "core/ImGui/ImGuiManager.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace
{
	constexpr std::array<InputSourceType, 3> kSourceTypes = {InputSourceType::SDL, InputSourceType::DInput,
		InputSourceType::XInput};
	constexpr float kFixedPointOne = 65536.0f;

	template <typename Source>
	std::unique_ptr<InputSource> MakeSource()
	{
		return std::make_unique<Source>();
	}

	// The sources this manager made, by slot. They live until the program ends and go without a
	// further Shutdown, XInput first and SDL last.
	struct OwnedSources
	{
		std::array<std::unique_ptr<InputSource>, static_cast<std::size_t>(InputSourceType::Count)> slots;
		using Factories = std::array<InputManager::Internal::SourceFactory, static_cast<std::size_t>(InputSourceType::Count)>;
		Factories factories = DefaultFactories();

		~OwnedSources() { DestroyAll(); }

		// The sources this platform's back ends stand behind.
		static Factories DefaultFactories()
		{
			Factories factories = {};
			factories[static_cast<std::size_t>(InputSourceType::DInput)] = &MakeSource<DInputSource>;
			factories[static_cast<std::size_t>(InputSourceType::XInput)] = &MakeSource<XInputSource>;
			return factories;
		}

		void DestroyAll()
		{
			for (auto it = kSourceTypes.rbegin(); it != kSourceTypes.rend(); ++it)
			{
				auto& slot = slots[static_cast<std::size_t>(*it)];
				if (slot && InputManager::GetInputSource(*it) == slot.get())
					InputManager::Private::SetSourceSlot(*it, nullptr);
				slot.reset();
			}
		}
	};
	OwnedSources s_owned;

	// Movement of pointer 0 since the last poll, 16.16 fixed point; any thread adds to it.
	struct RelativePointerAxis
	{
		std::atomic<std::int32_t> delta{0};
		// The value last dispatched; NaN at start, so the first poll dispatches.
		float last_value = std::nanf("");
	};
	std::array<RelativePointerAxis, static_cast<std::size_t>(PointerAxis::Count)> s_pointer_axes;
	std::array<InputManager::Private::PointerAxisSettings, 2> s_pointer_settings = {};
	std::array<float, 2> s_pointer_remainders = {};
	float s_pointer_inertia = 0.1f;

	// Set when pointer 0's software cursor comes or goes: the next poll tells the host.
	std::atomic<bool> s_mouse_mode_update_queued{false};

	void LogInitializeFailure(InputSourceType type)
	{
		Logging::InfoErrorPrintf("(InputManager) Source '%s' failed to initialize.", InputManager::SourceTypeKey(type));
	}

	// The value a pointer axis dispatches for the movement of this poll.
	float PointerAxisValue(std::size_t axis, float delta)
	{
		const InputManager::Private::PointerAxisSettings& settings = s_pointer_settings[axis];
		const float d = settings.speed * delta + s_pointer_remainders[axis];
		float c = std::clamp(d, -1.0f, 1.0f);
		s_pointer_remainders[axis] = (d - c) * s_pointer_inertia;
		c *= settings.dead_zone_complement;
		if (c > 0.0f)
			return c + settings.dead_zone;
		if (c < 0.0f)
			return c - settings.dead_zone;
		return 0.0f;
	}

	void PollPointer()
	{
		for (std::size_t axis = 0; axis < s_pointer_axes.size(); axis++)
		{
			InputBindingKey key = {};
			key.source_type = static_cast<std::uint32_t>(InputSourceType::Pointer);
			key.source_subtype = static_cast<std::uint32_t>(InputSubclass::Axis);
			key.data = static_cast<std::uint32_t>(axis);

			RelativePointerAxis& state = s_pointer_axes[axis];
			const float delta = static_cast<float>(state.delta.exchange(0, std::memory_order_acq_rel)) / kFixedPointOne;
			float value;
			if (axis <= static_cast<std::size_t>(PointerAxis::Y))
				value = PointerAxisValue(axis, delta);
			else if (delta != 0.0f && ImGuiManager::ProcessPointerAxisEvent(key, delta))
				continue;
			else
				value = std::clamp(delta, -1.0f, 1.0f);

			if (!(value == state.last_value))
			{
				state.last_value = value;
				InputManager::ProcessEvent(key, value, false);
			}
			if (delta != 0.0f)
				InputManager::Private::NotifyPointerListeners(0, key, delta);
		}
	}
} // namespace

void InputManager::ApplySourceSettings(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock)
{
	for (const InputSourceType type : kSourceTypes)
	{
		const std::size_t slot = static_cast<std::size_t>(type);
		InputSource* source = GetInputSource(type);
		if (!source)
		{
			if (!s_owned.factories[slot])
				continue;
			s_owned.slots[slot] = s_owned.factories[slot]();
			source = s_owned.slots[slot].get();
			Private::SetSourceSlot(type, source);
			if (!source->Initialize(si, settings_lock))
				LogInitializeFailure(type);
		}

		bool enabled = false;
		if (!si.LookupBoolValue("InputSources", SourceTypeKey(type), &enabled))
			enabled = SourceEnabledByDefault(type);

		if (enabled)
		{
			if (source->IsInitialized())
				source->UpdateSettings(si, settings_lock);
			else if (!source->Initialize(si, settings_lock))
				LogInitializeFailure(type);
		}
		else if (source->IsInitialized())
		{
			// A source may take the settings lock itself while it stops its back end.
			settings_lock.unlock();
			source->Shutdown();
			settings_lock.lock();
		}
	}
}

void InputManager::PollAllSources()
{
	if (s_mouse_mode_update_queued.exchange(false, std::memory_order_acq_rel))
		UpdateHostMouseMode();

	for (const InputSourceType type : kSourceTypes)
	{
		InputSource* source = GetInputSource(type);
		if (source && source->IsInitialized())
			source->PollEvents();
	}
	PollPointer();
	Private::RefreshMotors();
}

void InputManager::AddPointerRelativeDelta(std::uint32_t pointer, PointerAxis axis, float delta)
{
	const std::size_t index = static_cast<std::size_t>(axis);
	if (pointer != 0 || index >= s_pointer_axes.size() || !std::isfinite(delta))
		return;
	const float fixed = std::clamp(delta * kFixedPointOne, -2147483648.0f, 2147483520.0f);
	s_pointer_axes[index].delta.fetch_add(static_cast<std::int32_t>(fixed), std::memory_order_acq_rel);
}

void InputManager::QueueHostMouseModeUpdate()
{
	s_mouse_mode_update_queued.store(true, std::memory_order_release);
}

void InputManager::Internal::SetSourceFactory(InputSourceType type, SourceFactory factory)
{
	const std::size_t slot = static_cast<std::size_t>(type);
	if (slot >= static_cast<std::size_t>(InputSourceType::SDL) && slot < s_owned.factories.size())
		s_owned.factories[slot] = factory;
}

void InputManager::Internal::DestroyOwnedSources()
{
	s_owned.DestroyAll();
}

void InputManager::Private::SetPointerSettings(const PointerAxisSettings& x, const PointerAxisSettings& y, float inertia)
{
	s_pointer_settings = {x, y};
	s_pointer_inertia = inertia;
	s_pointer_remainders = {};
}
