/*
 * Emulates a pad whose rotary dial is reported as a signed 16-bit position plus a turn direction.
 * Host input arrives through Set or the raw setters and ends up in the active-low button word and
 * in dial. SendCommandByte feeds each transfer byte to Answer, which lets Poll read that state out
 * for command 0x42 and stores the motor maps for 0x4D. Poll also takes in the two vibration bytes,
 * and it moves lastDial forward, so polling changes state as well as reading it.
 */
#include "core/SIO/Pad/PadJogcon.h"

#include "core/SIO/Pad/PadDualshock2.h"
#include "core/VMManager/StateWrapper.h"

#include "common/Logging.h"

#include <utility>

namespace
{
	// The face buttons, D-pad, shoulders, Select and Start are the DualShock 2's.
	constexpr std::uint32_t LastButton = 13;
	constexpr std::uint8_t Rest = 0x7F;
	// Byte 7 of the poll: which way the dial turned since the previous poll.
	constexpr std::uint8_t TurnedRight = 1;
	constexpr std::uint8_t TurnedLeft = 2;
	const PadBase::BasicCommandSet Commands = {"PadJogcon::Config", true, 0x03, true};
} // namespace

PadJogcon::PadJogcon(std::uint8_t unified_slot, std::uint64_t eject_ticks)
	: PadBase(unified_slot, eject_ticks)
{
	currentMode = 0xE3;
}

ControllerType PadJogcon::GetType() const
{
	return ControllerType::Jogcon;
}

const ControllerTypeInfo& PadJogcon::GetInfo() const
{
	return *ControllerTypeInfoByType(static_cast<std::uint8_t>(ControllerType::Jogcon));
}

int PadJogcon::ButtonBit(std::uint32_t index)
{
	// Inputs 0 to 13 share their numbers with PadDualshock2, so its table serves here. The check
	// keeps out 14 and above, which mean other things there: DialLeft is 18, the same number as
	// LeftUp.
	return (index <= LastButton) ? PadDualshock2::ButtonBit(index) : -1;
}

void PadJogcon::Set(std::uint32_t index, float value)
{
	if (index >= InputCount)
		return;
	if (index == DialLeft || index == DialRight)
	{
		// The deadzone is compared before scaling: with deadzone 0.1 and scale 2, an input of 0.08
		// becomes 0 although it would scale to 0.16.
		const float v = (deadzone > 0.0f && value < deadzone) ? 0.0f : value;
		rawInputs[index] = PadClampToByte(v * axisScale * 255.0f);
		// Both directions are kept in rawInputs and merged here, right winning when both are
		// non-zero. Left at 0.2 with scale 1 stores 51 and gives a dial of -51; letting go of
		// right brings a held left back.
		dial = (rawInputs[DialRight] != 0) ? static_cast<std::int16_t>(rawInputs[DialRight])
		                                   : static_cast<std::int16_t>(-rawInputs[DialLeft]);
		return;
	}
	rawInputs[index] = PadClampToByte(value * 255.0f);
	PadSetButtonBit(buttons, ButtonBit(index), rawInputs[index] != 0);
}

void PadJogcon::SetRawAnalogs(AnalogPair left, AnalogPair)
{
	// The inverse of GetRawLeftAnalog, low byte first: the pair 0xCD, 0xFF becomes 0xFFCD, which
	// is -51. The dial entries of rawInputs stay as they were, so the next dial call to Set
	// computes the position from them again.
	dial = static_cast<std::int16_t>(left.first | (left.second << 8));
}

void PadJogcon::SetRawPressureButton(std::uint32_t index, PressureButton button)
{
	if (index >= MaxInputs)
		return;
	rawInputs[index] = button.value;
	PadSetButtonBit(buttons, ButtonBit(index), button.pressed);
}

void PadJogcon::SetAxisScale(float deadzone_, float scale)
{
	deadzone = deadzone_;
	axisScale = scale;
}

void PadJogcon::SetDiagonalScaleCorrection(bool) {}

float PadJogcon::GetVibrationScale(std::uint32_t motor) const
{
	return (motor < 2) ? vibrationScale[motor] : 0.0f;
}

void PadJogcon::SetVibrationScale(std::uint32_t motor, float scale)
{
	if (motor < 2)
		vibrationScale[motor] = scale;
}

float PadJogcon::GetPressureModifier() const { return 0.0f; }
void PadJogcon::SetPressureModifier(float) {}
void PadJogcon::SetButtonDeadzone(float) {}
void PadJogcon::SetAnalogInvertL(bool, bool) {}
void PadJogcon::SetAnalogInvertR(bool, bool) {}

float PadJogcon::GetEffectiveInput(std::uint32_t index) const
{
	// The signed dial is split into two one-sided strengths, so at least one of them is 0: -51
	// reads as 0.2 for left and 0 for right.
	if (index == DialLeft)
		return (dial < 0) ? static_cast<float>(dial) / -255.0f : 0.0f;
	if (index == DialRight)
		return (dial > 0) ? static_cast<float>(dial) / 255.0f : 0.0f;
	return (index < MaxInputs) ? static_cast<float>(rawInputs[index]) : 0.0f;
}

std::uint8_t PadJogcon::GetRawInput(std::uint32_t index) const
{
	return (index < MaxInputs) ? rawInputs[index] : 0;
}

PadBase::AnalogPair PadJogcon::GetRawLeftAnalog() const
{
	const auto bits = static_cast<std::uint16_t>(dial);
	return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8)};
}

PadBase::AnalogPair PadJogcon::GetRawRightAnalog() const { return {Rest, Rest}; }
std::uint32_t PadJogcon::GetButtons() const { return buttons; }
std::uint8_t PadJogcon::GetReportedInput(std::uint32_t) const { return 0; }
bool PadJogcon::IsAnalogLightOn() const { return analogLight; }
bool PadJogcon::IsAnalogLocked() const { return analogLocked; }

bool PadJogcon::Freeze(StateWrapper& sw)
{
	if (!PadBase::Freeze(sw) || !sw.CheckMarker("PadJogcon"))
		return false;
	sw.TransferByte(analogLight);
	sw.TransferByte(analogLocked);
	sw.TransferByte(commandStage);
	sw.TransferByte(vibrationBytes[0]);
	sw.TransferByte(vibrationBytes[1]);
	sw.TransferByte(smallMotorMap);
	sw.TransferByte(largeMotorMap);
	return !sw.HasError();
}

std::uint8_t PadJogcon::SendCommandByte(std::uint8_t byte)
{
	const std::uint8_t answer = Answer(byte);
	commandBytesReceived++;
	return answer;
}

std::uint8_t PadJogcon::Answer(std::uint8_t byte)
{
	const std::uint64_t n = commandBytesReceived;
	if (n < 3)
		return AnswerHeaderByte(byte, currentMode, "virtual PadJogcon::SendCommandByte");
	switch (currentCommand)
	{
		case 0x42: return Poll(byte);
		case 0x4D:
			if (n == 3)
				return std::exchange(smallMotorMap, byte);
			if (n == 4)
				return std::exchange(largeMotorMap, byte);
			return 0xFF;
		default: return AnswerBasicCommand(byte, commandStage, Commands);
	}
}

std::uint8_t PadJogcon::Poll(std::uint8_t byte)
{
	const auto bits = static_cast<std::uint16_t>(dial);
	switch (commandBytesReceived)
	{
		case 3:
			vibrationBytes[0] = byte;
			return static_cast<std::uint8_t>(buttons >> 8);
		case 4:
			vibrationBytes[1] = byte;
			// The motors are updated once the second byte is in, because the call takes both
			// vibration bytes together.
			UpdateMotors(vibrationBytes, largeMotorMap, smallMotorMap, vibrationScale);
			return static_cast<std::uint8_t>(buttons);
		case 5: return static_cast<std::uint8_t>(bits);
		case 6: return static_cast<std::uint8_t>(bits >> 8);
		case 7:
		{
			// Compared before lastDial is overwritten, otherwise the turn would read 0 each time.
			// Going from -51 to -40 counts as right. A poll that stops before this byte leaves
			// lastDial alone, so the next full poll still reports the movement.
			const std::uint8_t turn = (dial > lastDial) ? TurnedRight : (dial < lastDial) ? TurnedLeft : 0;
			lastDial = dial;
			return turn;
		}
		case 8: return 0;
		default: return PollFailsafe("PadJogcon::Poll", byte);
	}
}

void PadJogcon::LogConfigSummary() const
{
	const auto [port, slot] = PortAndSlotNumbers();
	Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default,
		"Pad: Jogcon Config Finished - P{0}/S{1} - AL: {2} - AB: {3}", port, slot, PadOnOffText(analogLight),
		PadLockText(analogLocked));
}
