#include "core/ImGui/ImGuiManager.h"

#include "core/HW/MTGS.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/Input/InputTypes.h"

#include <imgui.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>

namespace
{
	using ImGuiCompat::GamepadKey;

	// ImGui 1.86 knows five mouse buttons.
	constexpr std::uint32_t kMouseButtonCount = 5;
	// Pointer axes 0 and 1 are movement; 2 is the horizontal wheel, 3 and up the vertical one.
	constexpr std::uint32_t kHorizontalWheelAxis = 2;
	constexpr std::uint32_t kVerticalWheelAxis = 3;

	// A stick half counts as pressed past 0.5 and as released again only below 0.2, so a stick
	// resting near the threshold does not flicker.
	constexpr float kAxisPressThreshold = 0.5f;
	constexpr float kAxisReleaseThreshold = 0.2f;

	// Navigation knows the bindings up to R2; the motors and anything later drive nothing.
	constexpr std::size_t kNavigationBindingCount = static_cast<std::size_t>(GenericInputBinding::R2) + 1;

	// The gamepad key each generic binding drives; none for Unknown and System.
	constexpr std::array<std::optional<GamepadKey>, kNavigationBindingCount> kBindingKeys = {
		std::nullopt,
		GamepadKey::DpadUp, GamepadKey::DpadRight, GamepadKey::DpadLeft, GamepadKey::DpadDown,
		// The sticks navigate as the D-pad.
		GamepadKey::DpadUp, GamepadKey::DpadRight, GamepadKey::DpadDown, GamepadKey::DpadLeft,
		GamepadKey::L3,
		GamepadKey::DpadUp, GamepadKey::DpadRight, GamepadKey::DpadDown, GamepadKey::DpadLeft,
		GamepadKey::R3,
		GamepadKey::FaceUp, GamepadKey::FaceRight, GamepadKey::FaceDown, GamepadKey::FaceLeft,
		GamepadKey::Back, GamepadKey::Start,
		std::nullopt,
		GamepadKey::L1, GamepadKey::L2, GamepadKey::R1, GamepadKey::R2,
	};

	// One stick's last two axis values and its four half-axes' pressed states (negative and
	// positive of X, then of Y).
	struct StickState
	{
		std::array<float, 2> axis = {};
		std::array<bool, 4> pressed = {};
	};

	struct PadState
	{
		bool horizontalHeld = false;
		bool verticalHeld = false;
		std::array<StickState, 2> sticks;
	};

	// Touched only by the input thread.
	std::unordered_map<std::uint32_t, PadState> s_pads;

	bool IsHorizontalDpad(GenericInputBinding binding)
	{
		return binding == GenericInputBinding::DPadRight || binding == GenericInputBinding::DPadLeft;
	}

	bool IsDpad(GenericInputBinding binding)
	{
		return binding >= GenericInputBinding::DPadUp && binding <= GenericInputBinding::DPadDown;
	}

	// The stick and axis (0 = X, 1 = Y) an axis event is for, named by its negative half.
	struct StickAxis
	{
		std::uint32_t stick;
		std::uint32_t axis;
	};
	std::optional<StickAxis> StickAxisOf(GenericInputBinding negative)
	{
		switch (negative)
		{
			case GenericInputBinding::LeftStickLeft: return StickAxis{0, 0};
			case GenericInputBinding::LeftStickUp: return StickAxis{0, 1};
			case GenericInputBinding::RightStickLeft: return StickAxis{1, 0};
			case GenericInputBinding::RightStickUp: return StickAxis{1, 1};
			default: return std::nullopt;
		}
	}

	void Send(GenericInputBinding binding, std::uint8_t promptStyle, bool pressed, std::uint32_t pad)
	{
		ImGuiManager::ProcessGenericInputEvent(binding, promptStyle, pressed ? 1.0f : 0.0f, pad);
	}

	// Runs f on the GS thread when it still has a context there.
	template <typename F>
	void QueueToImGui(F&& f)
	{
		MTGS::PostToGSThread([f = std::forward<F>(f)]() {
			if (ImGuiManager::HasContext())
				f(ImGui::GetIO());
		});
	}
} // namespace

bool ImGuiManager::ProcessPointerButtonEvent(InputBindingKey key, float value)
{
	if (!AcceptsInputEvents() || key.data >= kMouseButtonCount)
		return false;
	const int button = static_cast<int>(key.data);
	const bool down = value != 0.0f;
	QueueToImGui([button, down](ImGuiIO& io) { ImGuiCompat::AddMouseButtonEvent(io, button, down); });
	return WantsMouseInput();
}

bool ImGuiManager::ProcessPointerAxisEvent(InputBindingKey key, float value)
{
	if (!AcceptsInputEvents() || key.data < kHorizontalWheelAxis || value == 0.0f)
		return false;
	const bool horizontal = key.data < kVerticalWheelAxis;
	QueueToImGui([horizontal, value](ImGuiIO& io) {
		ImGuiCompat::AddMouseWheelEvent(io, horizontal ? value : 0.0f, horizontal ? 0.0f : value);
	});
	return WantsMouseInput();
}

bool ImGuiManager::ProcessHostKeyEvent(InputBindingKey key, float value)
{
	if (!AcceptsInputEvents())
		return false;
	const std::optional<ImGuiCompat::Key> imguiKey = KeyForHostCode(key.data);
	if (!imguiKey)
		return false;
	const std::uint32_t code = key.data;
	const bool down = value != 0.0f;
	QueueToImGui([code, k = *imguiKey, down](ImGuiIO& io) { ImGuiCompat::AddKeyEvent(io, code, k, down); });
	return WantsKeyboardInput();
}

bool ImGuiManager::ProcessGenericInputEvent(GenericInputBinding binding, std::uint8_t promptStyle, float value,
	std::uint32_t pad)
{
	if (!AcceptsInputEvents() || static_cast<std::size_t>(binding) >= kNavigationBindingCount)
		return false;
	const std::optional<GamepadKey> gamepadKey = kBindingKeys[static_cast<std::size_t>(binding)];
	if (!gamepadKey)
		return false;

	if (IsDpad(binding))
	{
		PadState& state = s_pads[pad];
		const bool horizontal = IsHorizontalDpad(binding);
		const bool pressed = value > 0.0f;
		(horizontal ? state.horizontalHeld : state.verticalHeld) = pressed;
		if (pressed && (horizontal ? state.verticalHeld : state.horizontalHeld))
			return false;
	}

	const bool down = value > 0.0f;
	QueueToImGui([key = *gamepadKey, promptStyle, down, value](ImGuiIO& io) {
		GamepadKey effective = key;
		// The alternative glyph layout puts triangle and square the other way round.
		if (ImGuiManager::ButtonGlyphStyle() == 1)
		{
			if (key == GamepadKey::FaceUp)
				effective = GamepadKey::FaceLeft;
			else if (key == GamepadKey::FaceLeft)
				effective = GamepadKey::FaceUp;
		}
		ImGuiFullscreen::SetPromptStyle(promptStyle);
		ImGuiCompat::AddGamepadEvent(io, effective, down, value);
	});
	return WantsKeyboardInput();
}

void ImGuiManager::TranslateAxisToNav(GenericInputBinding negative, GenericInputBinding positive,
	std::uint8_t promptStyle, float value, std::uint32_t pad)
{
	if (const std::optional<StickAxis> stickAxis = StickAxisOf(negative))
	{
		StickState& stick = s_pads[pad].sticks[stickAxis->stick];
		stick.axis[stickAxis->axis] = value;
		// Only the dominant axis of a stick navigates.
		if (std::fabs(value) < std::fabs(stick.axis[stickAxis->axis ^ 1]))
			value = 0.0f;

		const std::array<GenericInputBinding, 2> halves = {negative, positive};
		for (std::uint32_t half = 0; half < 2; half++)
		{
			bool& pressed = stick.pressed[stickAxis->axis * 2 + half];
			const float along = half == 0 ? -value : value;
			const bool now = pressed ? along >= kAxisReleaseThreshold : along > kAxisPressThreshold;
			if (now != pressed)
			{
				pressed = now;
				Send(halves[half], promptStyle, now, pad);
			}
		}
		return;
	}

	if (negative != GenericInputBinding::Unknown)
		Send(negative, promptStyle, value < -kAxisPressThreshold, pad);
	if (positive != GenericInputBinding::Unknown)
		Send(positive, promptStyle, value > kAxisPressThreshold, pad);
}

void ImGuiManager::ProcessTextInput(std::string_view utf8)
{
	if (!AcceptsInputEvents() || utf8.empty())
		return;
	QueueToImGui([text = std::string(utf8)](ImGuiIO& io) { io.AddInputCharactersUTF8(text.c_str()); });
}
