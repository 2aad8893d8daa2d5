/*
 * Emulates a twisting pad with three pressure-reporting buttons, I, II and L. Set folds the two
 * twist directions into one byte centred on 0x80 and copies the three pressures into their own
 * fields beside the active-low button word. SendCommandByte routes each transfer byte through
 * Answer to Poll, which sends buttons, twist and pressures in a fixed order and collects the
 * vibration bytes on the way. The raw analog getters and setter carry twist and pressures as two
 * byte pairs, so a captured state can be put back.
 */
#include "core/SIO/Pad/PadNegcon.h"

#include "core/VMManager/StateWrapper.h"

#include "common/Logging.h"

#include <utility>

namespace
{
	constexpr int ButtonBits[] = {12, 13, 14, 15, 4, 5, 6, 7, -1, 11, 2, 3};
	// The NeGcon answers this mode whatever 0x44 or 0x4F asked for.
	constexpr std::uint8_t NegconMode = 0x23;
	constexpr std::uint8_t TwistRest = 0x80;
	const PadBase::BasicCommandSet Commands = {"PadNegcon::Config", false, 0x03, false};
} // namespace

PadNegcon::PadNegcon(std::uint8_t unified_slot, std::uint64_t eject_ticks)
	: PadBase(unified_slot, eject_ticks)
{
	currentMode = NegconMode;
}

ControllerType PadNegcon::GetType() const
{
	return ControllerType::Negcon;
}

const ControllerTypeInfo& PadNegcon::GetInfo() const
{
	return *ControllerTypeInfoByType(static_cast<std::uint8_t>(ControllerType::Negcon));
}

int PadNegcon::ButtonBit(std::uint32_t index)
{
	return (index < std::size(ButtonBits)) ? ButtonBits[index] : -1;
}

void PadNegcon::Set(std::uint32_t index, float value)
{
	if (index >= InputCount)
		return;
	if (index == TwistLeft || index == TwistRight)
	{
		// An input below the deadzone is dropped before scaling, and one at or above it is scaled
		// in full without subtracting the deadzone.
		const float v = (deadzone > 0.0f && value < deadzone) ? 0.0f : value;
		rawInputs[index] = PadClampToByte(v * axisScale * 255.0f);
		const int r = rawInputs[TwistRight];
		const int l = rawInputs[TwistLeft];
		// Each direction's 0 to 255 is halved onto its side of the centre, right winning when both
		// are held. Right 255 gives 127 + 128 = 255 and left 255 gives 127 - 127 = 0. The rounding
		// terms make both ends reachable and keep the result inside a byte.
		twist = static_cast<std::uint8_t>((r != 0) ? 127 + (r + 1) / 2 : (l != 0) ? 127 - (l - 1) / 2 : TwistRest);
		return;
	}
	const std::uint8_t raw = PadClampToByte(value * 255.0f);
	rawInputs[index] = raw;
	if (index == ButtonI)
		buttonI = raw;
	else if (index == ButtonII)
		buttonII = raw;
	else if (index == ButtonL)
		buttonL = raw;
	// The bit follows the converted byte, so an input too weak to give a non-zero byte leaves the
	// button released.
	PadSetButtonBit(buttons, ButtonBit(index), raw != 0);
}

void PadNegcon::SetRawAnalogs(AnalogPair left, AnalogPair right)
{
	// The pair order mirrors GetRawLeftAnalog and GetRawRightAnalog, and has to change together
	// with them or restored values land in the wrong fields.
	buttonII = left.first;
	buttonI = left.second;
	twist = right.first;
	buttonL = right.second;
}

void PadNegcon::SetRawPressureButton(std::uint32_t index, PressureButton button)
{
	if (index >= MaxInputs)
		return;
	// Sets the stored byte and the button bit, but not the pressures Poll sends for I, II and L;
	// those are restored by SetRawAnalogs.
	rawInputs[index] = button.value;
	PadSetButtonBit(buttons, ButtonBit(index), button.pressed);
}

void PadNegcon::SetAxisScale(float deadzone_, float scale)
{
	deadzone = deadzone_;
	axisScale = scale;
}

void PadNegcon::SetDiagonalScaleCorrection(bool) {}

float PadNegcon::GetVibrationScale(std::uint32_t motor) const
{
	return (motor < 2) ? vibrationScale[motor] : 0.0f;
}

void PadNegcon::SetVibrationScale(std::uint32_t motor, float scale)
{
	if (motor < 2)
		vibrationScale[motor] = scale;
}

float PadNegcon::GetPressureModifier() const { return 0.0f; }
void PadNegcon::SetPressureModifier(float) {}
void PadNegcon::SetButtonDeadzone(float) {}
void PadNegcon::SetAnalogInvertL(bool, bool) {}
void PadNegcon::SetAnalogInvertR(bool, bool) {}

float PadNegcon::GetEffectiveInput(std::uint32_t index) const
{
	switch (index)
	{
		case ButtonI: return buttonI;
		case ButtonII: return buttonII;
		case ButtonL: return buttonL;
		// Undoes the folding done in Set: 0 reads as full left (127/127) and 255 as full right
		// (127/127). Both 127 and 128 read as no twist, so the rest position is 0 in each
		// direction.
		case TwistLeft: return (twist <= 126) ? static_cast<float>(127 - twist) / 127.0f : 0.0f;
		case TwistRight: return (twist > 128) ? static_cast<float>(twist - 128) / 127.0f : 0.0f;
		default: return (index < MaxInputs) ? static_cast<float>(rawInputs[index]) : 0.0f;
	}
}

std::uint8_t PadNegcon::GetRawInput(std::uint32_t index) const
{
	return (index < MaxInputs) ? rawInputs[index] : 0;
}

PadBase::AnalogPair PadNegcon::GetRawLeftAnalog() const { return {buttonII, buttonI}; }
PadBase::AnalogPair PadNegcon::GetRawRightAnalog() const { return {twist, buttonL}; }
std::uint32_t PadNegcon::GetButtons() const { return buttons; }
std::uint8_t PadNegcon::GetReportedInput(std::uint32_t) const { return 0; }
bool PadNegcon::IsAnalogLightOn() const { return analogLight; }
bool PadNegcon::IsAnalogLocked() const { return analogLocked; }

bool PadNegcon::Freeze(StateWrapper& sw)
{
	// The base state and the marker come first, and a failure there returns before a field of this
	// class is touched. The order of the transfers below is the layout of the section.
	if (!PadBase::Freeze(sw) || !sw.CheckMarker("PadNegcon"))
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

std::uint8_t PadNegcon::SendCommandByte(std::uint8_t byte)
{
	const std::uint8_t answer = Answer(byte);
	commandBytesReceived++;
	return answer;
}

std::uint8_t PadNegcon::Answer(std::uint8_t byte)
{
	const std::uint64_t n = commandBytesReceived;
	// Passes the constant rather than currentMode, so a mode stored there by a command does not
	// change what the header answers.
	if (n < 3)
		return AnswerHeaderByte(byte, NegconMode, "virtual PadNegcon::SendCommandByte");
	switch (currentCommand)
	{
		case 0x42: return Poll(byte);
		case 0x4D:
			// The exchange answers the old map while keeping the new one; positions after the
			// second map read 0xFF.
			if (n == 3)
				return std::exchange(smallMotorMap, byte);
			if (n == 4)
				return std::exchange(largeMotorMap, byte);
			return 0xFF;
		default: return AnswerBasicCommand(byte, commandStage, Commands);
	}
}

std::uint8_t PadNegcon::Poll(std::uint8_t byte)
{
	switch (commandBytesReceived)
	{
		case 3:
			vibrationBytes[0] = byte;
			return static_cast<std::uint8_t>(buttons >> 8);
		case 4:
			vibrationBytes[1] = byte;
			// Runs at the second vibration byte, when the pair from this poll is complete.
			UpdateMotors(vibrationBytes, largeMotorMap, smallMotorMap, vibrationScale);
			return static_cast<std::uint8_t>(buttons);
		case 5: return twist;
		case 6: return buttonI;
		case 7: return buttonII;
		case 8: return buttonL;
		default: return PollFailsafe("PadNegcon::Poll", byte);
	}
}

void PadNegcon::LogConfigSummary() const
{
	const auto [port, slot] = PortAndSlotNumbers();
	Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default,
		"Pad: NeGcon Config Finished - P{0}/S{1} - AL: {2} - AB: {3}", port, slot, PadOnOffText(analogLight),
		PadLockText(analogLocked));
}
