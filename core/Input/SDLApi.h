#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The SDL library handles the SDL source keeps; the source never looks inside them.
struct _SDL_GameController;
struct _SDL_Joystick;
struct _SDL_Haptic;
union SDL_Event;
union SDL_HapticEffect;

// Every SDL call of the SDL input source goes through this table. SdlApi::FromSDL2 fills it from
// the installed SDL2 library; tests replace single entries to reach paths a virtual device cannot
// show (a failing start, a haptic device, a controller type).
struct SdlApi
{
	using Gamepad = _SDL_GameController;
	using Joystick = _SDL_Joystick;
	using Haptic = _SDL_Haptic;

	// Controller kinds as the source numbers them: 0 a plain joystick, 1 any other gamepad, then
	// Xbox 360, Xbox One, PS3, PS4, PS5, Switch Pro, and the left, right and paired Joy-Cons.
	enum RealType : std::int32_t
	{
		TypeJoystick = 0,
		TypeStandard = 1,
		TypeXbox360 = 2,
		TypeXboxOne = 3,
		TypePS3 = 4,
		TypePS4 = 5,
		TypePS5 = 6,
		TypeSwitchPro = 7,
		TypeJoyConLeft = 8,
		TypeJoyConRight = 9,
		TypeJoyConPair = 10,
	};

	// The printed label of a face button: 0 none, 1 A, 2 B, 3 X, 4 Y, 5 Cross, 6 Circle, 7 Square,
	// 8 Triangle.
	enum Label : std::int32_t
	{
		LabelNone = 0,
		LabelA = 1,
		LabelB = 2,
		LabelX = 3,
		LabelY = 4,
		LabelCross = 5,
		LabelCircle = 6,
		LabelSquare = 7,
		LabelTriangle = 8,
	};

	// One input of the joystick that the gamepad mapping reads.
	struct MappedInput
	{
		// 1 a joystick button, 2 a joystick axis; other kinds (hats) are left out of the sets.
		std::int32_t kind;
		std::int32_t index;
	};

	// Start and stop.
	std::function<bool(std::uint32_t flags)> init_subsystem;
	std::function<void(std::uint32_t flags)> quit_subsystem;
	std::function<bool(const char* name, const char* value)> set_hint;
	// Routes SDL's log to the sink (SDL's priority and the message) and sets every category to
	// the priority.
	using LogSink = void (*)(int priority, const char* message);
	std::function<void(LogSink sink, int priority)> route_log;
	// The number of loaded gamepad mappings, none when SDL cannot tell.
	std::function<std::optional<int>()> gamepad_mapping_count;
	std::function<const char*()> get_error;
	std::function<bool(SDL_Event* event)> poll_event;

	// Devices, by the device index of an added event.
	std::function<bool(std::int32_t device_index)> is_gamepad;
	std::function<Gamepad*(std::int32_t device_index)> open_gamepad;
	std::function<Joystick*(std::int32_t device_index)> open_joystick;
	std::function<void(Gamepad*)> close_gamepad;
	std::function<void(Joystick*)> close_joystick;

	// Open devices.
	std::function<Joystick*(Gamepad*)> gamepad_joystick;
	std::function<std::int32_t(Joystick*)> joystick_id;
	std::function<std::int32_t(Gamepad*)> gamepad_player_index;
	std::function<std::int32_t(Joystick*)> joystick_player_index;
	std::function<const char*(Gamepad*)> gamepad_name;
	std::function<const char*(Joystick*)> joystick_name;
	std::function<std::int32_t(Joystick*)> num_axes;
	std::function<std::int32_t(Joystick*)> num_buttons;
	std::function<std::int32_t(Joystick*)> num_hats;
	// The joystick inputs the gamepad mapping reads; none when SDL cannot tell.
	std::function<std::optional<std::vector<MappedInput>>(Gamepad*)> gamepad_bindings;
	std::function<std::int32_t(Gamepad*)> real_type;
	std::function<std::int32_t(Gamepad*, std::int32_t button)> button_label;
	// Whether the gamepad has a light bar; none when its properties cannot be read.
	std::function<std::optional<bool>(Gamepad*)> has_rgb_led;
	std::function<bool(Gamepad*, std::uint8_t red, std::uint8_t green, std::uint8_t blue)> set_led;
	std::function<bool(Gamepad*, std::uint16_t low, std::uint16_t high, std::uint32_t ms)> rumble_gamepad;

	// Haptic devices.
	std::function<Haptic*(Joystick*)> open_haptic;
	std::function<void(Haptic*)> close_haptic;
	// The effect id, or -1.
	std::function<std::int32_t(Haptic*, SDL_HapticEffect*)> create_effect;
	std::function<bool(Haptic*, std::int32_t effect, SDL_HapticEffect*)> update_effect;
	std::function<bool(Haptic*, std::int32_t effect, std::uint32_t iterations)> run_effect;
	std::function<bool(Haptic*, std::int32_t effect)> stop_effect;
	std::function<bool(Haptic*)> rumble_supported;
	std::function<bool(Haptic*)> init_rumble;
	std::function<bool(Haptic*, float strength, std::uint32_t ms)> play_rumble;
	std::function<bool(Haptic*)> stop_rumble;

	static SdlApi FromSDL2();
	// The source's kind of a gamepad from SDL2's controller type.
	static std::int32_t RealTypeFromSDL2(std::int32_t sdl2_type);
	// The label of face button 0-3 (south, east, west, north) on a kind of controller, with
	// positional buttons.
	static std::int32_t LabelForType(std::int32_t real_type, std::int32_t button);
};
