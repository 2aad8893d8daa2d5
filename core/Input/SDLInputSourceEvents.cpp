// The SDL source's controllers: SDL's events turned into input events, and the opening and
// closing of controllers (player ids, the joystick inputs a gamepad mapping covers, the rumble
// path, the light bar, the bindings waiting for a gamepad's labels, the device notices).

#include "core/Input/InputManager.h"
#include "core/Input/SDLInputNames.h"
#include "core/Input/SDLInputSource.h"

#include "common/Logging.h"
#include "core/VMManager/VMManager.h"

#include <SDL.h>

#include <algorithm>
#include <fmt/format.h>

namespace
{
	constexpr std::uint32_t kHapticEffectMs = 1000;
	constexpr std::uint32_t kHatDirections = 4;

	// Each sign has its own divisor because a 16-bit sample reaches -32768 but only 32767. Raw
	// 32767 gives exactly 1.0 and raw -32768 exactly -1.0; a single divisor would leave one end
	// short of full scale or push it past.
	float AxisValue(std::int16_t raw)
	{
		return raw >= 0 ? static_cast<float>(raw) / 32767.0f : static_cast<float>(raw) / 32768.0f;
	}

	// An index past the end counts as unmapped. That also covers a gamepad whose mapping could not
	// be read: its sets stay empty, so its raw joystick inputs are delivered instead of being
	// dropped.
	bool InMappedSet(const std::vector<bool>& set, std::uint32_t index)
	{
		return index < set.size() && set[index];
	}
} // namespace

// An empty sink brings back delivery through InputManager, since Deliver tests the function object
// on every call.
void SDLInputSource::SetEventSinkForTest(EventSink sink)
{
	m_event_sink = std::move(sink);
}

void SDLInputSource::Deliver(InputBindingKey key, float value, GenericInputBinding generic,
	GenericInputBinding negative, GenericInputBinding positive)
{
	if (m_event_sink)
		m_event_sink(key, value, generic, negative, positive);
	else
		InputManager::InvokeEvents(key, value, generic, negative, positive);
}

// The return value says whether the event was consumed, not whether the work succeeded: an added
// device that fails to open still yields true. Input from an instance id that has no entry yields
// false. Each input case copies the player id inside a small lock scope and calls Deliver after
// it, so a handler that comes back into the source does not meet a held mutex.
bool SDLInputSource::ProcessEvent(const SDL_Event& event)
{
	switch (event.type)
	{
		case SDL_JOYDEVICEADDED:
		{
			// For an added event "which" is SDL's device index, valid for opening; the removed and
			// input events carry the instance id instead. The two numberings must not be mixed.
			const std::int32_t device_index = event.jdevice.which;
			// The gamepad-added event of the same device follows.
			if (m_api.is_gamepad(device_index))
				return false;
			Logging::InfoPrintf("SDLInputSource: Joystick %d inserted", device_index);
			OpenDevice(device_index, false);
			return true;
		}
		case SDL_JOYDEVICEREMOVED:
		{
			const std::int32_t instance_id = event.jdevice.which;
			{
				// The scope ends before CloseDevice is called, because CloseDevice locks the same
				// non-recursive mutex.
				std::lock_guard lock(m_controllers_mutex);
				const ControllerEntry* entry = FindByInstance(instance_id);
				// The gamepad-removed event closes it.
				if (entry && entry->gamepad)
					return false;
			}
			Logging::InfoPrintf("SDLInputSource: Joystick %d removed", instance_id);
			CloseDevice(instance_id);
			return true;
		}
		case SDL_CONTROLLERDEVICEADDED:
			Logging::InfoPrintf("SDLInputSource: Gamepad %d inserted", event.cdevice.which);
			OpenDevice(event.cdevice.which, true);
			return true;
		case SDL_CONTROLLERDEVICEREMOVED:
			Logging::InfoPrintf("SDLInputSource: Gamepad %d removed", event.cdevice.which);
			CloseDevice(event.cdevice.which);
			return true;
		case SDL_CONTROLLERAXISMOTION:
		{
			std::int32_t player_id;
			{
				std::lock_guard lock(m_controllers_mutex);
				const ControllerEntry* entry = FindByInstance(event.caxis.which);
				if (!entry)
					return false;
				player_id = entry->player_id;
			}
			// The button or axis number goes into the key unchanged, so gamepad data occupies the
			// low range and matches the index into the name tables. An axis number beyond the
			// generics table is still delivered, only without generic bindings.
			const std::uint32_t axis = event.caxis.axis;
			const auto generics = axis < SDLInputNames::AxisGenerics.size()
				? SDLInputNames::AxisGenerics[axis]
				: std::pair(GenericInputBinding::Unknown, GenericInputBinding::Unknown);
			Deliver(MakeAxisKey(InputSourceType::SDL, static_cast<std::uint32_t>(player_id), axis),
				AxisValue(event.caxis.value), GenericInputBinding::Unknown, generics.first, generics.second);
			return true;
		}
		case SDL_CONTROLLERBUTTONDOWN:
		case SDL_CONTROLLERBUTTONUP:
		{
			std::int32_t player_id;
			{
				std::lock_guard lock(m_controllers_mutex);
				const ControllerEntry* entry = FindByInstance(event.cbutton.which);
				if (!entry)
					return false;
				player_id = entry->player_id;
			}
			const std::uint32_t button = event.cbutton.button;
			const GenericInputBinding generic = button < SDLInputNames::ButtonGenerics.size()
				? SDLInputNames::ButtonGenerics[button]
				: GenericInputBinding::Unknown;
			Deliver(MakeButtonKey(InputSourceType::SDL, static_cast<std::uint32_t>(player_id), button),
				event.type == SDL_CONTROLLERBUTTONDOWN ? 1.0f : 0.0f, generic);
			return true;
		}
		case SDL_JOYAXISMOTION:
		{
			std::int32_t player_id;
			{
				std::lock_guard lock(m_controllers_mutex);
				const ControllerEntry* entry = FindByInstance(event.jaxis.which);
				// A mapped axis arrives as a gamepad event too.
				if (!entry || InMappedSet(entry->mapped_axes, event.jaxis.axis))
					return false;
				player_id = entry->player_id;
			}
			// The offset keeps raw joystick axes apart from gamepad axes in the same key field.
			// KeyToString subtracts it again when it writes "JoyAxis" texts, so both sides must
			// use the same base.
			Deliver(MakeAxisKey(InputSourceType::SDL, static_cast<std::uint32_t>(player_id),
						event.jaxis.axis + SDLInputNames::JoyAxisBase),
				AxisValue(event.jaxis.value));
			return true;
		}
		case SDL_JOYBUTTONDOWN:
		case SDL_JOYBUTTONUP:
		{
			std::int32_t player_id;
			{
				std::lock_guard lock(m_controllers_mutex);
				const ControllerEntry* entry = FindByInstance(event.jbutton.which);
				if (!entry || InMappedSet(entry->mapped_buttons, event.jbutton.button))
					return false;
				player_id = entry->player_id;
			}
			// Raw buttons are shifted past the gamepad buttons in the same way, and they carry no
			// generic binding because their place on the device is unknown.
			Deliver(MakeButtonKey(InputSourceType::SDL, static_cast<std::uint32_t>(player_id),
						event.jbutton.button + SDLInputNames::JoyButtonBase),
				event.type == SDL_JOYBUTTONDOWN ? 1.0f : 0.0f);
			return true;
		}
		case SDL_JOYHATMOTION:
			return ProcessHatEvent(event.jhat.which, event.jhat.hat, event.jhat.value);
		default:
			return false;
	}
}

// SDL reports a hat as one bit mask, while bindings need a press and a release per direction. The
// new mask is compared with the stored one and only directions that changed are sent. Gamepads
// never get hat states in OpenDevice, so their raw hat events are refused here.
bool SDLInputSource::ProcessHatEvent(std::int32_t instance_id, std::uint32_t hat, std::uint8_t bits)
{
	std::int32_t player_id;
	std::uint8_t changed;
	{
		std::lock_guard lock(m_controllers_mutex);
		ControllerEntry* entry = FindByInstance(instance_id);
		if (!entry || hat >= entry->hat_states.size())
			return false;
		// From 0x01 (up) to 0x03 (up and right) the XOR is 0x02, so only direction 1 is sent, as
		// 1.0. From 0x01 to 0x02 it is 0x03: direction 0 is released with 0.0, then direction 1 is
		// pressed.
		changed = static_cast<std::uint8_t>(entry->hat_states[hat] ^ bits);
		entry->hat_states[hat] = bits;
		player_id = entry->player_id;
	}
	for (std::uint8_t direction = 0; direction < kHatDirections; direction++)
	{
		const std::uint8_t bit = static_cast<std::uint8_t>(1u << direction);
		if (changed & bit)
		{
			Deliver(
				MakeHatKey(InputSourceType::SDL, static_cast<std::uint32_t>(player_id), hat, direction, kHatDirections),
				(bits & bit) ? 1.0f : 0.0f);
		}
	}
	return true;
}

// The entry is built completely in a local variable and joins the list only at the end, so readers
// on other threads never see a half-prepared controller. The list lookups on the way take no lock
// because only this thread changes the list.
bool SDLInputSource::OpenDevice(std::int32_t device_index, bool as_gamepad)
{
	SdlApi::Gamepad* gamepad = nullptr;
	SdlApi::Joystick* joystick = nullptr;
	std::int32_t sdl_player_index = -1;
	if (as_gamepad)
	{
		gamepad = m_api.open_gamepad(device_index);
		if (gamepad)
		{
			// This joystick belongs to the gamepad. Whoever gives up the device closes the gamepad
			// when there is one and the joystick only otherwise, never both.
			joystick = m_api.gamepad_joystick(gamepad);
			sdl_player_index = m_api.gamepad_player_index(gamepad);
		}
	}
	else
	{
		joystick = m_api.open_joystick(device_index);
		if (joystick)
			sdl_player_index = m_api.joystick_player_index(joystick);
	}
	if (!joystick)
	{
		if (gamepad)
			m_api.close_gamepad(gamepad);
		Logging::WriteFormatted(
			LogLevel::Error, ConsoleColour::StrongRed, "SDLInputSource: Failed to open controller {}", device_index);
		return false;
	}
	const std::int32_t instance_id = m_api.joystick_id(joystick);

	// One instance id must have one entry, since events are routed by it. The handle opened just
	// now is given back and the existing entry stays as it is.
	if (FindByInstance(instance_id))
	{
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed,
			"SDLInputSource: Controller {}, instance {}, player {} already connected, ignoring.", device_index,
			instance_id, sdl_player_index);
		if (gamepad)
			m_api.close_gamepad(gamepad);
		else
			m_api.close_joystick(joystick);
		return false;
	}

	// Player ids name the devices in bindings, so they must be unique. SDL's index is kept when it
	// is non-negative and free; otherwise the lowest free id is taken. With 0 and 2 in use and SDL
	// reporting 2, the device becomes "SDL-1".
	std::int32_t player_id = sdl_player_index;
	if (player_id < 0 || FindByPlayer(player_id))
	{
		player_id = 0;
		while (FindByPlayer(player_id))
			player_id++;
		Logging::WriteFormatted(LogLevel::Warning, ConsoleColour::StrongOrange,
			"SDLInputSource: Controller {} (joystick {}) returned player ID {}, which is invalid or in use. "
			"Using ID {} instead.",
			device_index, instance_id, sdl_player_index, player_id);
	}

	const char* sdl_name = gamepad ? m_api.gamepad_name(gamepad) : m_api.joystick_name(joystick);
	const std::string name = sdl_name ? sdl_name : "Unknown Device";
	Logging::WriteFormatted(LogLevel::Info, ConsoleColour::White,
		"SDLInputSource: Opened {} {} (instance id {}, player id {}): {}", gamepad ? "gamepad" : "joystick",
		device_index, instance_id, player_id, name);

	ControllerEntry entry;
	entry.gamepad = gamepad;
	entry.joystick = joystick;
	entry.instance_id = instance_id;
	entry.player_id = player_id;

	// A negative count, SDL's sign of an error, becomes 0 so that the vectors below can be sized
	// with it.
	const std::int32_t axis_count = std::max(m_api.num_axes(joystick), 0);
	const std::int32_t button_count = std::max(m_api.num_buttons(joystick), 0);
	if (gamepad)
	{
		if (const std::optional<std::vector<SdlApi::MappedInput>> bindings = m_api.gamepad_bindings(gamepad))
		{
			entry.mapped_axes.assign(static_cast<std::size_t>(axis_count), false);
			entry.mapped_buttons.assign(static_cast<std::size_t>(button_count), false);
			for (const SdlApi::MappedInput& input : *bindings)
			{
				// Kind 2 marks an axis and kind 1 a button; other kinds are passed over. The range
				// test protects the vectors from a mapping that names inputs the device does not
				// have.
				if (input.kind == 2 && input.index >= 0 && input.index < axis_count)
					entry.mapped_axes[static_cast<std::size_t>(input.index)] = true;
				else if (input.kind == 1 && input.index >= 0 && input.index < button_count)
					entry.mapped_buttons[static_cast<std::size_t>(input.index)] = true;
			}
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::White,
				"SDLInputSource: Gamepad {} has {} axes and {} buttons", player_id, axis_count, button_count);
		}
		else
		{
			Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed,
				"SDLInputSource: Failed to get gamepad bindings {}", m_api.get_error());
		}

		// A request of zero strength and zero duration moves nothing; its result only tells
		// whether the gamepad rumble path works. When it does, the haptic device is not opened at
		// all.
		if (m_api.rumble_gamepad(gamepad, 0, 0, 0))
		{
			entry.gamepad_rumble = true;
			Logging::WriteFormatted(
				LogLevel::Info, ConsoleColour::White, "SDLInputSource: Rumble is supported on '{}' via gamepad", name);
		}
	}
	else
	{
		// Hat states exist for plain joysticks only, and their number is the bound that
		// ProcessHatEvent checks.
		const std::int32_t hat_count = m_api.num_hats(joystick);
		if (hat_count > 0)
			entry.hat_states.assign(static_cast<std::size_t>(hat_count), 0);
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::White,
			"SDLInputSource: Joystick {} has {} axes, {} buttons and {} hats", player_id, axis_count, button_count,
			std::max(hat_count, 0));
	}

	// The haptic fallback has two levels: a left/right effect, which addresses both motors, then
	// SDL's simple rumble. An entry with a haptic handle but haptic_effect still -1 is on the
	// simple path. If neither works the handle is closed here, because the entry does not take it
	// over.
	if (!entry.gamepad_rumble)
	{
		if (SdlApi::Haptic* haptic = m_api.open_haptic(joystick))
		{
			SDL_HapticEffect effect = {};
			effect.type = SDL_HAPTIC_LEFTRIGHT;
			effect.leftright.length = kHapticEffectMs;
			const std::int32_t effect_id = m_api.create_effect(haptic, &effect);
			if (effect_id >= 0)
			{
				entry.haptic = haptic;
				entry.haptic_effect = effect_id;
			}
			else
			{
				Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed,
					"SDLInputSource: Failed to create haptic left/right effect: {}", m_api.get_error());
				if (m_api.rumble_supported(haptic) && m_api.init_rumble(haptic))
				{
					entry.haptic = haptic;
				}
				else
				{
					Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed,
						"SDLInputSource: No haptic rumble supported: {}", m_api.get_error());
					m_api.close_haptic(haptic);
				}
			}
			if (entry.haptic)
				Logging::WriteFormatted(LogLevel::Info, ConsoleColour::White,
					"SDLInputSource: Rumble is supported on '{}' via haptic", name);
		}
	}

	if (!entry.gamepad_rumble && !entry.haptic)
		Logging::WriteFormatted(
			LogLevel::Warning, ConsoleColour::StrongOrange, "SDLInputSource: Rumble is not supported on '{}'", name);

	if (gamepad)
	{
		// An empty result means the query failed, which is logged; false just means there is no
		// light bar. Only the first four player ids have a configured colour, so a higher id
		// leaves the light bar alone.
		const std::optional<bool> has_led = m_api.has_rgb_led(gamepad);
		if (!has_led)
			Logging::WriteView(
				LogLevel::Error, ConsoleColour::StrongRed, "SDLInputSource: SDL_GetGamepadProperties() failed");
		else if (*has_led && player_id >= 0 && player_id < static_cast<std::int32_t>(m_led_colours.size()))
		{
			const std::uint32_t colour = m_led_colours[static_cast<std::size_t>(player_id)];
			// The casts keep the low byte after each shift: 0x123456 is sent as red 0x12, green
			// 0x34, blue 0x56.
			m_api.set_led(gamepad, static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
				static_cast<std::uint8_t>(colour));
		}
	}

	bool reload_bindings = false;
	{
		// The reload must wait until this scope has ended: reading a face-button letter goes
		// through ConvertFaceButton, which takes the same mutex. The id is erased first, so one
		// waiting request leads to one reload.
		std::lock_guard lock(m_controllers_mutex);
		m_controllers.push_back(std::move(entry));
		if (gamepad)
		{
			const auto pending = std::find(m_pending_migration.begin(), m_pending_migration.end(), player_id);
			if (pending != m_pending_migration.end())
			{
				m_pending_migration.erase(pending);
				reload_bindings = true;
			}
		}
	}
	// The older face-button bindings of this player can now be read by the gamepad's labels.
	if (reload_bindings)
		VMManager::ReloadInputBindingsLocked(true);

	// Listeners hear of the device only once it is in the list and the mutex is free, so they can
	// query it at once.
	InputManager::NotifyDeviceConnected(fmt::format("SDL-{}", player_id), name);
	return true;
}

bool SDLInputSource::CloseDevice(std::int32_t instance_id)
{
	// The player id is copied because the pointer must not be used after the notification: the
	// lock is not held there, and any change to the vector can move its entries.
	const ControllerEntry* found = FindByInstance(instance_id);
	if (!found)
		return false;
	const std::int32_t player_id = found->player_id;

	// Listeners may ask the source about its devices: no lock is held while they hear it.
	InputBindingKey key = {};
	key.source_type = static_cast<std::uint32_t>(InputSourceType::SDL);
	key.source_index = static_cast<std::uint32_t>(player_id) & 0xFF;
	InputManager::NotifyDeviceDisconnected(key, fmt::format("SDL-{}", player_id));

	// The entry is looked up again under the lock instead of reusing the earlier pointer. If it
	// vanished while the listeners ran, nothing is left to close and the result is false.
	std::lock_guard lock(m_controllers_mutex);
	const auto it = std::find_if(m_controllers.begin(), m_controllers.end(),
		[instance_id](const ControllerEntry& entry) { return entry.instance_id == instance_id; });
	if (it == m_controllers.end())
		return false;
	// The haptic handle was opened from the joystick, so it is closed before the device it came
	// from.
	if (it->haptic)
		m_api.close_haptic(it->haptic);
	if (it->gamepad)
		m_api.close_gamepad(it->gamepad);
	else
		m_api.close_joystick(it->joystick);
	// Erasing shifts the later entries, which is why other threads may use entry pointers only
	// while they hold the mutex.
	m_controllers.erase(it);
	return true;
}
