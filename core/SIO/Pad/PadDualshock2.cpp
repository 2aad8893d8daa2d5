/*
 * Emulates a DualShock 2, turning host input into the bytes the console reads. Set stores input as
 * raw bytes, an active-low button word and four stick bytes, and Poll later reports from that
 * stored state. SendCommandByte passes a byte to Answer, which sends header bytes and most config
 * commands to PadBase and handles the poll and the motor map itself, and then advances the
 * position. currentMode supplies the header answer and decides whether a poll ends after the
 * button bytes; the Analog button and config commands change it.
 */
#include "core/SIO/Pad/PadDualshock2.h"

#include "core/Config/TranslationCache.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/VMManager/StateWrapper.h"

#include "common/Logging.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <utility>

namespace
{
	constexpr std::uint32_t PressureBit = 1u << PadDualshock2::Pressure;
	constexpr float AnalogMessageSeconds = 5.0f;

	// Bit of the button word for inputs 0-17 (bits 16 and 17 never reach the console).
	constexpr int ButtonBits[] = {12, 13, 14, 15, 4, 5, 6, 7, 8, 11, 2, 0, 3, 1, 9, 10, 16, 17};

	// The twelve pressure bytes of mode 0x79, in report order.
	constexpr std::uint32_t PressureOrder[] = {PadDualshock2::Right, PadDualshock2::Left, PadDualshock2::Up,
		PadDualshock2::Down, PadDualshock2::Triangle, PadDualshock2::Circle, PadDualshock2::Cross,
		PadDualshock2::Square, PadDualshock2::L1, PadDualshock2::R1, PadDualshock2::L2, PadDualshock2::R2};

	const char* SmallMotorMapText(std::uint8_t map)
	{
		switch (map)
		{
			case 0xFF: return "Disabled";
			case 0x00: return "Normal";
			case 0x01: return "Inverted";
			default: return "Undefined";
		}
	}

	// The wording is the reverse of the small motor's: in UpdateMotors map 0 picks the first host
	// byte and map 1 the second, and normal means the first for the small motor and the second for
	// the large one.
	const char* LargeMotorMapText(std::uint8_t map)
	{
		switch (map)
		{
			case 0xFF: return "Disabled";
			case 0x00: return "Inverted";
			case 0x01: return "Normal";
			default: return "Undefined";
		}
	}

	// A translation whose braces do not fit the arguments falls back to the original text.
	std::string FormatTranslated(std::string_view message, std::uint32_t port, std::uint32_t slot)
	{
		try
		{
			return fmt::format(fmt::runtime(Host::TranslatedView("Pad", message)), port, slot);
		}
		catch (const fmt::format_error&)
		{
			return fmt::format(fmt::runtime(message), port, slot);
		}
	}

	// A negative component is inside above its bound, a positive one up to it.
	bool WithinBound(float component, float bound)
	{
		if (component < 0.0f)
			return component > bound;
		if (component > 0.0f)
			return component <= bound;
		return true;
	}
} // namespace

PadDualshock2::PadDualshock2(std::uint8_t unified_slot, std::uint64_t eject_ticks)
	: PadBase(unified_slot, eject_ticks)
{
	currentMode = ModeDigital;
}

ControllerType PadDualshock2::GetType() const
{
	return ControllerType::DualShock2;
}

const ControllerTypeInfo& PadDualshock2::GetInfo() const
{
	return *ControllerTypeInfoByType(static_cast<std::uint8_t>(ControllerType::DualShock2));
}

int PadDualshock2::ButtonBit(std::uint32_t index)
{
	// The -1 past the table is the value PadSetButtonBit ignores.
	return (index < std::size(ButtonBits)) ? ButtonBits[index] : -1;
}

void PadDualshock2::Set(std::uint32_t index, float value)
{
	if (index >= InputCount)
		return;

	if (index == L2 || index == R2)
	{
		// The triggers are clamped to 0..1 and bypass the pressure modifier, so a half pull stores
		// 127. NaN needs its own test because clamp would pass it through.
		float v = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
		if (buttonDeadzone > 0.0f && v < buttonDeadzone)
			v = 0.0f;
		rawInputs[index] = PadClampToByte(255.0f * v);
		const std::uint32_t bit = 1u << ButtonBits[index];
		// Pressed follows v and not the stored byte: a pull of 0.001 stores 0 but still counts as
		// down.
		buttons = (v > 0.0f) ? (buttons & ~bit) : (buttons | bit);
		return;
	}

	if (index < LeftUp)
	{
		SetButton(index, value);
		return;
	}

	// Each stick direction has its own raw byte, and UpdateStick rebuilds both axes from the four
	// of that stick. With an axis scale of 1.33 an input of 0.5 stores 169, and a full input is
	// clamped to 255.
	rawInputs[index] = PadClampToByte(value * axisScale * 255.0f);
	UpdateStick(index < RightUp);
}

void PadDualshock2::SetButton(std::uint32_t index, float value)
{
	// A clear bit means the modifier is held. Buttons that arrive while it is held are scaled
	// here, so a full press with a modifier of 0.5 stores 127; those already down are handled by
	// ApplyPressureModifier.
	const float factor = ((buttons & PressureBit) == 0) ? pressureModifier : 1.0f;
	// NaN passes this comparison but still ends as raw 0 and released, through the clamp and the
	// test for v above 0.
	const float v = (value < buttonDeadzone) ? 0.0f : value;
	rawInputs[index] = PadClampToByte(factor * v * 255.0f);
	const std::uint32_t bit = 1u << ButtonBits[index];
	buttons = (v > 0.0f) ? (buttons & ~bit) : (buttons | bit);

	if (index == Analog && value > 0.0f && !analogPressed)
	{
		analogPressed = true;
		// While the console has locked the mode through command 0x44, the press is recorded but
		// does not toggle the light.
		if (!analogLocked)
			ToggleAnalogLight();
		return;
	}
	// Has to follow the button word update above, because ApplyPressureModifier reads the
	// modifier's new state from that word.
	if (index == Pressure)
		ApplyPressureModifier();
	analogPressed = false;
}

void PadDualshock2::ToggleAnalogLight()
{
	analogLight = !analogLight;
	// Pressure mode is not restored by toggling: from 0x79 with the light on, one toggle gives
	// digital and the next gives analog, until the console sets the mask again with command 0x4F.
	currentMode = analogLight ? ModeAnalog : ModeDigital;
	const auto [port, slot] = PortAndSlotNumbers();
	const std::string_view text = analogLight ? "Analog light is now on for port {0} / slot {1}"
	                                          : "Analog light is now off for port {0} / slot {1}";
	// The message key counts port and slot from 0, the visible text from 1.
	Host::QueueKeyedOSDMessage(fmt::format("PadAnalogButtonChange{}{}", port - 1, slot - 1),
		FormatTranslated(text, port, slot), AnalogMessageSeconds);
}

void PadDualshock2::ApplyPressureModifier()
{
	// Holding the modifier scales the buttons already held; releasing it scales them back. A
	// modifier of 0 or NaN from the settings ends in the clamp, not in a wrapped byte.
	const float factor = ((buttons & PressureBit) == 0) ? pressureModifier : 1.0f / pressureModifier;
	for (std::uint32_t i = 0; i <= Analog; i++)
	{
		// The triggers are stored without the modifier, so they must not be rescaled. Zero is
		// skipped because the added half would otherwise turn a released button into pressure:
		// with a modifier of 0.25, releasing it would give 0.5 * 4 = 2.
		if (i == L2 || i == R2 || rawInputs[i] == 0)
			continue;
		// The half makes up for truncation, so values come back close to where they began: with a
		// modifier of 0.5, 200 becomes 100 and then 201 on release.
		rawInputs[i] = PadClampToByte((static_cast<float>(rawInputs[i]) + 0.5f) * factor);
	}
}

void PadDualshock2::UpdateStick(bool left)
{
	const std::uint32_t base = left ? LeftUp : RightUp;
	const bool invertX = left ? invertLeftX : invertRightX;
	const bool invertY = left ? invertLeftY : invertRightY;

	// p is the positive direction (right, down), m the negative one, after inversion.
	std::uint32_t px = rawInputs[base + 1], mx = rawInputs[base + 3];
	std::uint32_t py = rawInputs[base + 2], my = rawInputs[base + 0];
	if (invertX)
		std::swap(px, mx);
	if (invertY)
		std::swap(py, my);
	const auto position = [](std::uint32_t p, std::uint32_t m) -> std::uint8_t {
		// The positive direction wins when both are held. 255 maps to 255, a negative 255 maps to
		// 0, and with neither held the result is 127.
		return static_cast<std::uint8_t>((p != 0) ? 127 + (p + 1) / 2 : (255 - m) / 2);
	};
	std::uint8_t x = position(px, mx);
	std::uint8_t y = position(py, my);

	if (diagonalScaleCorrection)
	{
		// A round gate onto the square report: a full stick at 45 degrees reports the corner.
		const float dx = static_cast<float>((static_cast<double>(x) - 127.5) / 127.5);
		const float dy = static_cast<float>((static_cast<double>(y) - 127.5) / 127.5);
		// The position is pushed outward along its own direction until the larger axis carries the
		// whole radius. With 180 on both axes x and y start at 217, the radius is about 0.993, and
		// both report 254. No byte equals 127.5, so s cannot be 0 and the divisions hold.
		const float r = std::min(1.0f, std::sqrt(dx * dx + dy * dy));
		const float s = std::max(std::fabs(dx), std::fabs(dy));
		x = PadClampToByte(dx / s * r * 127.5f + 127.5f);
		y = PadClampToByte(dy / s * r * 127.5f + 127.5f);
	}

	std::uint8_t& outX = left ? leftX : rightX;
	std::uint8_t& outY = left ? leftY : rightY;
	// Stored before the deadzone test, so its early return keeps the computed position.
	outX = x;
	outY = y;

	if (deadzone > 0.0f)
	{
		// The deadzone is measured on the inverted raw inputs, not on the diagonally corrected
		// position, so turning the correction on does not change its size.
		const float fx = (px != 0) ? static_cast<float>(px) / 255.0f : -static_cast<float>(mx) / 255.0f;
		const float fy = (py != 0) ? static_cast<float>(py) / 255.0f : -static_cast<float>(my) / 255.0f;
		// A centred stick has no direction to measure a bound along.
		if (fx == 0.0f && fy == 0.0f)
			return;
		const float theta = std::atan2(fy, fx);
		// The bound points the same way as the stick, which makes the two axis tests a circular
		// deadzone. With a deadzone of 0.2, a raw 25 to the right (0.098) is inside and both axes
		// report 0x7F, while a raw 64 (0.251) is kept.
		if (WithinBound(fx, deadzone * std::cos(theta)) && WithinBound(fy, deadzone * std::sin(theta)))
			outX = outY = 0x7F;
	}
}

void PadDualshock2::SetRawAnalogs(AnalogPair left, AnalogPair right)
{
	// These bytes last until the next Set on the same stick, which rebuilds them from the raw
	// inputs; those are not touched here.
	leftY = left.first;
	leftX = left.second;
	rightY = right.first;
	rightX = right.second;
}

void PadDualshock2::SetRawPressureButton(std::uint32_t index, PressureButton button)
{
	if (index >= MaxInputs)
		return;
	// Value and pressed state are taken as given, with no modifier or deadzone. An index beyond
	// the button table stores its raw value and leaves the button word alone.
	rawInputs[index] = button.value;
	if (index < std::size(ButtonBits))
	{
		const std::uint32_t bit = 1u << ButtonBits[index];
		buttons = button.pressed ? (buttons & ~bit) : (buttons | bit);
	}
}

void PadDualshock2::SetAxisScale(float deadzone_, float scale)
{
	// Takes effect with the next Set; stick bytes already computed are not redone.
	deadzone = deadzone_;
	axisScale = scale;
}

void PadDualshock2::SetDiagonalScaleCorrection(bool enabled)
{
	diagonalScaleCorrection = enabled;
}

float PadDualshock2::GetVibrationScale(std::uint32_t motor) const
{
	// Motor 0 is the large one and motor 1 the small one, following how UpdateMotors uses the two
	// scales.
	return (motor < 2) ? vibrationScale[motor] : 0.0f;
}

void PadDualshock2::SetVibrationScale(std::uint32_t motor, float scale)
{
	if (motor < 2)
		vibrationScale[motor] = scale;
}

float PadDualshock2::GetPressureModifier() const
{
	return pressureModifier;
}

void PadDualshock2::SetPressureModifier(float modifier)
{
	pressureModifier = modifier;
}

void PadDualshock2::SetButtonDeadzone(float deadzone_)
{
	buttonDeadzone = deadzone_;
}

void PadDualshock2::SetAnalogInvertL(bool x, bool y)
{
	invertLeftX = x;
	invertLeftY = y;
}

void PadDualshock2::SetAnalogInvertR(bool x, bool y)
{
	invertRightX = x;
	invertRightY = y;
}

float PadDualshock2::GetEffectiveInput(std::uint32_t index) const
{
	// The centre is 127, so the halves differ in length: 0 gives -1 over 127 steps and 255 gives 1
	// over 128. The direction facing away from the stick reads 0.
	const auto negative = [](std::uint8_t a) { return (a <= 126) ? -static_cast<float>(127 - a) / 127.0f : 0.0f; };
	const auto positive = [](std::uint8_t a) { return (a >= 128) ? static_cast<float>(a - 127) / 128.0f : 0.0f; };
	switch (index)
	{
		case LeftUp: return negative(leftY);
		case LeftLeft: return negative(leftX);
		case RightUp: return negative(rightY);
		case RightLeft: return negative(rightX);
		case LeftRight: return positive(leftX);
		case LeftDown: return positive(leftY);
		case RightRight: return positive(rightX);
		case RightDown: return positive(rightY);
		default: return (index < MaxInputs) ? static_cast<float>(rawInputs[index]) : 0.0f;
	}
}

std::uint8_t PadDualshock2::GetRawInput(std::uint32_t index) const
{
	return (index < MaxInputs) ? rawInputs[index] : 0;
}

PadBase::AnalogPair PadDualshock2::GetRawLeftAnalog() const
{
	return {leftY, leftX};
}

PadBase::AnalogPair PadDualshock2::GetRawRightAnalog() const
{
	return {rightY, rightX};
}

std::uint32_t PadDualshock2::GetButtons() const
{
	return buttons;
}

std::uint8_t PadDualshock2::GetReportedInput(std::uint32_t index) const
{
	switch (index)
	{
		// Opposite directions share one axis byte, so both return the same value.
		case LeftUp:
		case LeftDown: return leftY;
		case LeftRight:
		case LeftLeft: return leftX;
		case RightUp:
		case RightDown: return rightY;
		case RightRight:
		case RightLeft: return rightX;
		default: return (index < MaxInputs) ? rawInputs[index] : 0;
	}
}

bool PadDualshock2::IsAnalogLightOn() const
{
	return analogLight;
}

bool PadDualshock2::IsAnalogLocked() const
{
	return analogLocked;
}

bool PadDualshock2::Freeze(StateWrapper& sw)
{
	if (!PadBase::Freeze(sw) || !sw.CheckMarker("PadDualshock2"))
		return false;
	// Input values, button word, stick bytes and settings are not part of the state, so a load
	// leaves the host's current input in place. The order of the transfers is the format.
	sw.TransferByte(analogLight);
	sw.TransferByte(analogLocked);
	sw.TransferByte(analogPressed);
	sw.TransferByte(commandStage);
	sw.Transfer(responseMask);
	sw.TransferByte(vibrationBytes[0]);
	sw.TransferByte(vibrationBytes[1]);
	sw.TransferByte(smallMotorMap);
	sw.TransferByte(largeMotorMap);
	return !sw.HasError();
}

std::uint8_t PadDualshock2::SendCommandByte(std::uint8_t byte)
{
	// The position advances after the answer, so Answer sees the index of the byte it is handling,
	// and 3 is the first one after the header.
	const std::uint8_t answer = Answer(byte);
	commandBytesReceived++;
	return answer;
}

std::uint8_t PadDualshock2::Answer(std::uint8_t byte)
{
	const std::uint64_t n = commandBytesReceived;
	if (n < 3)
		return AnswerHeaderByte(byte, currentMode, "virtual PadDualshock2::SendCommandByte");

	switch (currentCommand)
	{
		case 0x42:
			return Poll(byte);

		case 0x4D:
		{
			// The exchange answers with the old map while storing the new one, so the console
			// reads back the previous setting. The remaining positions answer 0xFF.
			std::uint8_t answer = 0xFF;
			if (n == 3)
				answer = std::exchange(smallMotorMap, byte);
			else if (n == 4)
				answer = std::exchange(largeMotorMap, byte);
			else if (n == 8)
				DropAcknowledge();
			return answer;
		}

		default:
			return AnswerDualshockCommand(byte, commandStage, responseMask, "PadDualshock2::Config");
	}
}

std::uint8_t PadDualshock2::Poll(std::uint8_t byte)
{
	const std::uint64_t n = commandBytesReceived;
	switch (n)
	{
		case 3:
			vibrationBytes[0] = byte;
			return static_cast<std::uint8_t>(buttons >> 8);
		case 4:
			vibrationBytes[1] = byte;
			// Waits for byte 4 because either map may pick either of the two host bytes.
			UpdateMotors(vibrationBytes, largeMotorMap, smallMotorMap, vibrationScale);
			// A digital report is complete after the two button bytes; the other modes go on to
			// the sticks.
			if (currentMode == ModeDigital)
				DropAcknowledge();
			return static_cast<std::uint8_t>(buttons);
		case 5: return rightX;
		case 6: return rightY;
		case 7: return leftX;
		case 8:
			DropAcknowledge();
			return leftY;
		default:
			if (n >= 9 && n <= 20)
			{
				const std::uint32_t input = PressureOrder[n - 9];
				// A released button reports 0 whatever its raw byte holds. Position 9 reads Right,
				// the first entry of the order table, and position 20 reads R2, the last.
				return ((buttons & (1u << ButtonBits[input])) == 0) ? rawInputs[input] : 0;
			}
			return PollFailsafe("PadDualshock2::Poll", byte);
	}
}

// Runs when SwitchConfigMode leaves config mode, so it shows the values that the config commands
// ended on.
void PadDualshock2::LogConfigSummary() const
{
	const auto [port, slot] = PortAndSlotNumbers();
	Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default,
		"Pad: DS2 Config Finished - P{0}/S{1} - AL: {2} - AB: {3} - VS: {4} - VL: {5} - RB: {6} (0x{7:08X})", port, slot,
		PadOnOffText(analogLight), PadLockText(analogLocked), SmallMotorMapText(smallMotorMap),
		LargeMotorMapText(largeMotorMap), PadResponseMaskText(responseMask), responseMask);
}
