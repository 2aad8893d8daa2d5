// The SDL input source's calls, answered by SDL2.

#include "core/Input/SDLApi.h"

#include <SDL.h>

#include <atomic>

namespace
{
	// SDL may log from any of its threads.
	std::atomic<SdlApi::LogSink> s_log_sink{nullptr};

	// SDL's callback signature also carries a user pointer and a log category; both are dropped,
	// since the sink takes only the priority and the text.
	void ForwardLog(void*, int, SDL_LogPriority priority, const char* message)
	{
		// The pointer is loaded once into a local, so the null test and the call see the same sink
		// even if route_log stores another one in between. The acquire pairs with the release
		// store there.
		if (const SdlApi::LogSink sink = s_log_sink.load(std::memory_order_acquire))
			sink(static_cast<int>(priority), message);
	}
} // namespace

// The two numberings differ, so the values are matched by name and never cast: SDL2's PS5 is 7 and
// becomes 6 here. An unknown or newer type becomes TypeStandard, so a gamepad is never reported as
// TypeJoystick.
std::int32_t SdlApi::RealTypeFromSDL2(std::int32_t sdl2_type)
{
	switch (sdl2_type)
	{
		case SDL_CONTROLLER_TYPE_XBOX360:
			return TypeXbox360;
		case SDL_CONTROLLER_TYPE_XBOXONE:
			return TypeXboxOne;
		case SDL_CONTROLLER_TYPE_PS3:
			return TypePS3;
		case SDL_CONTROLLER_TYPE_PS4:
			return TypePS4;
		case SDL_CONTROLLER_TYPE_PS5:
			return TypePS5;
		case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
			return TypeSwitchPro;
		case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
			return TypeJoyConLeft;
		case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
			return TypeJoyConRight;
		case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR:
			return TypeJoyConPair;
		default:
			return TypeStandard;
	}
}

// Picks a row by controller family, then the label by position. Button 1, the east one, gives
// LabelCircle for TypePS5, LabelA for TypeSwitchPro and LabelB for TypeXboxOne.
std::int32_t SdlApi::LabelForType(std::int32_t real_type, std::int32_t button)
{
	// The button indexes four-entry arrays below, so both ends have to be checked first.
	if (button < 0 || button > 3)
		return LabelNone;
	static constexpr std::int32_t kPlayStation[4] = {LabelCross, LabelCircle, LabelSquare, LabelTriangle};
	// Nintendo pads print B at the bottom and A on the right.
	static constexpr std::int32_t kNintendo[4] = {LabelB, LabelA, LabelY, LabelX};
	static constexpr std::int32_t kXbox[4] = {LabelA, LabelB, LabelX, LabelY};
	switch (real_type)
	{
		case TypeJoystick:
			return LabelNone;
		case TypePS3:
		case TypePS4:
		case TypePS5:
			return kPlayStation[button];
		case TypeSwitchPro:
		case TypeJoyConLeft:
		case TypeJoyConRight:
		case TypeJoyConPair:
			return kNintendo[button];
		// TypeStandard, both Xbox kinds and any number not listed above share the Xbox labels.
		default:
			return kXbox[button];
	}
}

// Wraps each SDL2 call in a lambda without captures, so the table holds no state of its own; the
// log sink is the one thing shared by all tables. SDL2 mostly reports success as 0, which the
// wrappers turn into true.
SdlApi SdlApi::FromSDL2()
{
	SdlApi api;
	api.init_subsystem = [](std::uint32_t flags) { return SDL_InitSubSystem(flags) == 0; };
	api.quit_subsystem = [](std::uint32_t flags) { SDL_QuitSubSystem(flags); };
	api.set_hint = [](const char* name, const char* value) { return SDL_SetHint(name, value) == SDL_TRUE; };
	api.route_log = [](LogSink sink, int priority) {
		// The sink is stored before SDL gets the callback, so the first forwarded message already
		// finds it.
		s_log_sink.store(sink, std::memory_order_release);
		SDL_LogSetOutputFunction(&ForwardLog, nullptr);
		SDL_LogSetAllPriority(static_cast<SDL_LogPriority>(priority));
	};
	// A negative count becomes no value, which InitializeSubsystem logs as a failure; 0 is still a
	// valid count.
	api.gamepad_mapping_count = []() -> std::optional<int> {
		const int count = SDL_GameControllerNumMappings();
		if (count < 0)
			return std::nullopt;
		return count;
	};
	api.get_error = [] { return SDL_GetError(); };
	// False means the queue is empty, which is what ends the loop in PumpEvents.
	api.poll_event = [](SDL_Event* event) { return SDL_PollEvent(event) != 0; };

	// These take a device index, which shifts as devices come and go. Once a device is open it is
	// known by the instance id from joystick_id, which does not change while it is connected.
	api.is_gamepad = [](std::int32_t index) { return SDL_IsGameController(index) == SDL_TRUE; };
	api.open_gamepad = [](std::int32_t index) { return SDL_GameControllerOpen(index); };
	api.open_joystick = [](std::int32_t index) { return SDL_JoystickOpen(index); };
	api.close_gamepad = [](Gamepad* gamepad) { SDL_GameControllerClose(gamepad); };
	api.close_joystick = [](Joystick* joystick) { SDL_JoystickClose(joystick); };

	// The joystick handle belongs to the gamepad and goes away with it, so it must not be passed
	// to close_joystick as well.
	api.gamepad_joystick = [](Gamepad* gamepad) { return SDL_GameControllerGetJoystick(gamepad); };
	api.joystick_id = [](Joystick* joystick) { return static_cast<std::int32_t>(SDL_JoystickInstanceID(joystick)); };
	api.gamepad_player_index = [](Gamepad* gamepad) { return SDL_GameControllerGetPlayerIndex(gamepad); };
	api.joystick_player_index = [](Joystick* joystick) { return SDL_JoystickGetPlayerIndex(joystick); };
	api.gamepad_name = [](Gamepad* gamepad) { return SDL_GameControllerName(gamepad); };
	api.joystick_name = [](Joystick* joystick) { return SDL_JoystickName(joystick); };
	api.num_axes = [](Joystick* joystick) { return SDL_JoystickNumAxes(joystick); };
	api.num_buttons = [](Joystick* joystick) { return SDL_JoystickNumButtons(joystick); };
	api.num_hats = [](Joystick* joystick) { return SDL_JoystickNumHats(joystick); };
	api.gamepad_bindings = [](Gamepad* gamepad) -> std::optional<std::vector<MappedInput>> {
		// No value means there was nothing to ask; an empty list means that the mapping reads no
		// joystick button or axis.
		if (!gamepad)
			return std::nullopt;
		// SDL2 has no list of a mapping's bindings: ask every gamepad axis and button for its own.
		std::vector<MappedInput> inputs;
		// bindType says which member of the value union holds data, so it is tested before either
		// is read. Hat bindings and unbound inputs add nothing. A gamepad button read from
		// joystick button 3 adds {1, 3}, a trigger read from joystick axis 2 adds {2, 2}.
		const auto add = [&inputs](const SDL_GameControllerButtonBind& bind) {
			if (bind.bindType == SDL_CONTROLLER_BINDTYPE_BUTTON)
				inputs.push_back({1, bind.value.button});
			else if (bind.bindType == SDL_CONTROLLER_BINDTYPE_AXIS)
				inputs.push_back({2, bind.value.axis});
		};
		for (int axis = 0; axis < SDL_CONTROLLER_AXIS_MAX; axis++)
			add(SDL_GameControllerGetBindForAxis(gamepad, static_cast<SDL_GameControllerAxis>(axis)));
		for (int button = 0; button < SDL_CONTROLLER_BUTTON_MAX; button++)
			add(SDL_GameControllerGetBindForButton(gamepad, static_cast<SDL_GameControllerButton>(button)));
		return inputs;
	};
	api.real_type = [](Gamepad* gamepad) { return RealTypeFromSDL2(SDL_GameControllerGetType(gamepad)); };
	// The label is worked out from the controller type alone, so it takes the same type conversion
	// as real_type.
	api.button_label = [](Gamepad* gamepad, std::int32_t button) {
		return LabelForType(RealTypeFromSDL2(SDL_GameControllerGetType(gamepad)), button);
	};
	api.has_rgb_led = [](Gamepad* gamepad) -> std::optional<bool> {
		if (!gamepad)
			return std::nullopt;
		return SDL_GameControllerHasLED(gamepad) == SDL_TRUE;
	};
	api.set_led = [](Gamepad* gamepad, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
		return SDL_GameControllerSetLED(gamepad, red, green, blue) == 0;
	};
	// A stop from SendRumble is not taken for the probe below, because it passes zeros with a
	// nonzero duration and so goes straight to SDL.
	api.rumble_gamepad = [](Gamepad* gamepad, std::uint16_t low, std::uint16_t high, std::uint32_t ms) {
		// SDL2 answers a repeated level without asking the device, so a probe of zeros on a fresh
		// pad would always succeed: the probe asks whether the pad can rumble at all.
		if (low == 0 && high == 0 && ms == 0 && SDL_GameControllerHasRumble(gamepad) != SDL_TRUE)
			return false;
		return SDL_GameControllerRumble(gamepad, low, high, ms) == 0;
	};

	api.open_haptic = [](Joystick* joystick) { return SDL_HapticOpenFromJoystick(joystick); };
	api.close_haptic = [](Haptic* haptic) { SDL_HapticClose(haptic); };
	// Ids start at 0, so callers test for >= 0 and not for nonzero.
	api.create_effect = [](Haptic* haptic, SDL_HapticEffect* effect) { return SDL_HapticNewEffect(haptic, effect); };
	api.update_effect = [](Haptic* haptic, std::int32_t id, SDL_HapticEffect* effect) {
		return SDL_HapticUpdateEffect(haptic, id, effect) == 0;
	};
	api.run_effect = [](Haptic* haptic, std::int32_t id, std::uint32_t iterations) {
		return SDL_HapticRunEffect(haptic, id, iterations) == 0;
	};
	api.stop_effect = [](Haptic* haptic, std::int32_t id) { return SDL_HapticStopEffect(haptic, id) == 0; };
	// SDL2 answers 1, 0 or a negative error; comparing with SDL_TRUE makes an error count as
	// unsupported.
	api.rumble_supported = [](Haptic* haptic) { return SDL_HapticRumbleSupported(haptic) == SDL_TRUE; };
	// SDL needs this to succeed on a haptic device before play_rumble can work on it.
	api.init_rumble = [](Haptic* haptic) { return SDL_HapticRumbleInit(haptic) == 0; };
	api.play_rumble = [](Haptic* haptic, float strength, std::uint32_t ms) {
		return SDL_HapticRumblePlay(haptic, strength, ms) == 0;
	};
	api.stop_rumble = [](Haptic* haptic) { return SDL_HapticRumbleStop(haptic) == 0; };
	return api;
}
