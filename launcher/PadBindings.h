#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The game's pad controls: which keys and controller inputs press each pad button or push each pad
// stick, and how they are named in the controls file and on screen. Keys, controller buttons and
// axes are numbered as GLFW numbers them, so that key codes and GLFW's gamepad state apply
// directly. Plain data and free functions; identifiers are ASCII and compared without regard to
// case.
namespace kvex::input
{
	// The pad's 16 buttons, then the 8 stick directions.
	enum class Action : std::int32_t
	{
		Up,
		Down,
		Left,
		Right,
		Cross,
		Circle,
		Square,
		Triangle,
		L1,
		R1,
		L2,
		R2,
		L3,
		R3,
		Start,
		Select,
		LeftStickUp,
		LeftStickDown,
		LeftStickLeft,
		LeftStickRight,
		RightStickUp,
		RightStickDown,
		RightStickLeft,
		RightStickRight,
	};
	inline constexpr int kActionCount = 24;
	inline constexpr int kPadButtonCount = 16;

	enum class GamepadButton : std::int32_t
	{
		South,
		East,
		West,
		North,
		LeftShoulder,
		RightShoulder,
		Back,
		Start,
		Guide,
		LeftStickPress,
		RightStickPress,
		DpadUp,
		DpadRight,
		DpadDown,
		DpadLeft,
	};
	inline constexpr int kGamepadButtonCount = 15;

	// Sticks run from -1 to +1 (negative X is left, negative Y is up); triggers from -1 (released)
	// to +1 (fully pressed).
	enum class GamepadAxis : std::int32_t
	{
		LeftX,
		LeftY,
		RightX,
		RightY,
		LeftTrigger,
		RightTrigger,
	};
	inline constexpr int kGamepadAxisCount = 6;

	enum class BindingKind : std::uint8_t
	{
		None,
		Key,
		Button,
		Axis,
	};

	// One input bound to an action: a GLFW key code, a GamepadButton, or one direction (-1 or +1)
	// of a GamepadAxis. A cleared binding is all zero.
	struct Binding
	{
		BindingKind kind = BindingKind::None;
		std::int32_t code = 0;
		std::int32_t direction = 0;

		static constexpr Binding key(std::int32_t code) { return {BindingKind::Key, code, 0}; }
		static constexpr Binding button(GamepadButton button)
		{
			return {BindingKind::Button, static_cast<std::int32_t>(button), 0};
		}
		static constexpr Binding axis(GamepadAxis axis, std::int32_t direction)
		{
			return {BindingKind::Axis, static_cast<std::int32_t>(axis), direction};
		}

		bool operator==(const Binding&) const = default;
	};

	using BindingPair = std::array<Binding, 2>;

	enum class StickSource : std::uint8_t
	{
		Left,
		Right,
		None,
	};

	// Which controller stick drives one of the pad's sticks.
	struct StickSettings
	{
		StickSource source = StickSource::Left;
		bool invertX = false;
		bool invertY = false;

		bool operator==(const StickSettings&) const = default;
	};

	// The whole controls set: two keys and two controller inputs per action, in action order.
	// Keyboard pairs are meant to hold keys and controller pairs buttons or axes; evaluation skips
	// a binding of the wrong kind for its pair.
	struct Bindings
	{
		std::array<BindingPair, kActionCount> keyboard{};
		std::array<BindingPair, kActionCount> controller{};
		StickSettings leftStick;
		StickSettings rightStick;

		static Bindings defaults();

		bool operator==(const Bindings&) const = default;
	};

	struct GamepadState
	{
		std::array<bool, kGamepadButtonCount> buttons{};
		std::array<float, kGamepadAxisCount> axes{};
	};

	struct PadState
	{
		// Bit n set while pad button n (actions 0 to 15) is pressed.
		std::uint32_t buttons = 0;
		float leftX = 0.0f;
		float leftY = 0.0f;
		float rightX = 0.0f;
		float rightY = 0.0f;
	};

	// Answers whether the key with a GLFW key code is held.
	using KeyState = std::function<bool(std::int32_t)>;

	// Identifier (as in the controls file) and label of an action; empty outside 0 to 23.
	std::string_view actionId(Action action);
	std::string_view actionLabel(Action action);
	std::optional<Action> actionFromId(std::string_view text);

	// "A", "7", "F12", "Keypad3", "LeftBracket"...; empty for a code without an identifier.
	std::string keyId(std::int32_t code);
	// The key code of an identifier; the text is not trimmed.
	std::optional<std::int32_t> keyFromId(std::string_view text);

	std::string_view gamepadButtonId(GamepadButton button);
	std::string_view gamepadButtonLabel(GamepadButton button);

	// A binding's identifier in the controls file; empty for None and for bindings no identifier
	// names (a key without one, an axis direction that does not exist).
	std::string bindingId(const Binding& binding);
	// The text shown for a binding: identifiers split into words, "Key 161" for unnamed keys.
	std::string bindingLabel(const Binding& binding);
	// Trims the text; empty text and "none" give a None binding. Buttons are tried before axes and
	// axes before keys.
	std::optional<Binding> bindingFromId(std::string_view text);

	// F1, F5 and F12 belong to the game itself.
	bool isReservedKey(std::int32_t code);
	// How far an axis must move (strictly beyond) to count as pressed: 0.1 for the triggers, 0.5
	// for the sticks.
	float axisThreshold(GamepadAxis axis);

	// Whether one binding is pressed now; keys need keys, buttons and axes need a controller.
	bool isActive(const Binding& binding, const KeyState& keys, const GamepadState* gamepad);
	// The pad state for the keyboard and every listed controller: keys first, then controllers in
	// order; physical sticks add their values where no held direction pushes the pad stick fully.
	PadState evaluate(const Bindings& bindings, const KeyState& keys, std::span<const GamepadState> gamepads);
} // namespace kvex::input
