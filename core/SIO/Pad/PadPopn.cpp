/*
 * Emulates a button-only music controller that answers a DualShock-style command set. Set and
 * SetRawPressureButton record each button in rawInputs and in the active-low word. SendCommandByte
 * gives each byte to Answer, which chooses between Poll, the motor mapping reply and the shared
 * DualShock commands, using commandBytesReceived as the position. GetButtons adds the D-pad bits
 * that are reported as held, and Poll builds its first button byte from it.
 */
#include "core/SIO/Pad/PadPopn.h"

#include "core/VMManager/StateWrapper.h"

#include "common/Logging.h"

#include <cmath>

namespace
{
	constexpr int ButtonBits[] = {5, 12, 6, 7, 4, 0, 3, 1, 2, 11, 8};
	// The D-pad's Right, Down and Left bits: the controller has no such buttons and reports them
	// pressed.
	constexpr std::uint32_t MissingBits = 0xE000;
	constexpr std::uint8_t Rest = 0x7F;
	constexpr std::uint8_t ModeDigital = 0x41;
} // namespace

PadPopn::PadPopn(std::uint8_t unified_slot, std::uint64_t eject_ticks)
	: PadBase(unified_slot, eject_ticks)
{
	currentMode = ModeDigital;
}

ControllerType PadPopn::GetType() const
{
	return ControllerType::Popn;
}

const ControllerTypeInfo& PadPopn::GetInfo() const
{
	return *ControllerTypeInfoByType(static_cast<std::uint8_t>(ControllerType::Popn));
}

int PadPopn::ButtonBit(std::uint32_t index)
{
	return (index < std::size(ButtonBits)) ? ButtonBits[index] : -1;
}

void PadPopn::Set(std::uint32_t index, float value)
{
	if (index >= InputCount)
		return;
	rawInputs[index] = PadClampToByte(value * 255.0f);
	// The bit follows the host value, not the converted byte, so even a very light press counts.
	// NaN needs its own test because it compares unequal to 0.
	PadSetButtonBit(buttons, ButtonBits[index], value != 0.0f && !std::isnan(value));
}

void PadPopn::SetRawAnalogs(AnalogPair, AnalogPair) {}

void PadPopn::SetRawPressureButton(std::uint32_t index, PressureButton button)
{
	if (index >= MaxInputs)
		return;
	rawInputs[index] = button.value;
	PadSetButtonBit(buttons, ButtonBit(index), button.pressed);
}

void PadPopn::SetAxisScale(float, float) {}
void PadPopn::SetDiagonalScaleCorrection(bool) {}
float PadPopn::GetVibrationScale(std::uint32_t) const { return 0.0f; }
void PadPopn::SetVibrationScale(std::uint32_t, float) {}
float PadPopn::GetPressureModifier() const { return 0.0f; }
void PadPopn::SetPressureModifier(float) {}
void PadPopn::SetButtonDeadzone(float) {}
void PadPopn::SetAnalogInvertL(bool, bool) {}
void PadPopn::SetAnalogInvertR(bool, bool) {}

float PadPopn::GetEffectiveInput(std::uint32_t index) const
{
	return (index < MaxInputs) ? static_cast<float>(rawInputs[index]) / 255.0f : 0.0f;
}

std::uint8_t PadPopn::GetRawInput(std::uint32_t index) const
{
	return (index < MaxInputs) ? rawInputs[index] : 0;
}

PadBase::AnalogPair PadPopn::GetRawLeftAnalog() const { return {Rest, Rest}; }
PadBase::AnalogPair PadPopn::GetRawRightAnalog() const { return {Rest, Rest}; }

std::uint32_t PadPopn::GetButtons() const
{
	// Cleared on reading instead of in the stored word, so no setter can make these bits look
	// released. Bits 13 to 15 are affected: a low half of 0xFFFF reads as 0x1FFF.
	return buttons & ~MissingBits;
}

std::uint8_t PadPopn::GetReportedInput(std::uint32_t) const { return 0; }
bool PadPopn::IsAnalogLightOn() const { return analogLight; }
bool PadPopn::IsAnalogLocked() const { return analogLocked; }

bool PadPopn::Freeze(StateWrapper& sw)
{
	if (!PadBase::Freeze(sw) || !sw.CheckMarker("PadPopn"))
		return false;
	// The sequence is the layout of this section. Dropping or moving an entry, reserved included,
	// shifts the ones after it.
	sw.TransferByte(analogLight);
	sw.TransferByte(analogLocked);
	sw.TransferByte(reserved);
	sw.TransferByte(commandStage);
	sw.Transfer(responseMask);
	return !sw.HasError();
}

std::uint8_t PadPopn::SendCommandByte(std::uint8_t byte)
{
	const std::uint8_t answer = Answer(byte);
	// Advanced last, so position 3 in Answer and Poll is the fourth byte of the transfer.
	commandBytesReceived++;
	return answer;
}

std::uint8_t PadPopn::Answer(std::uint8_t byte)
{
	if (commandBytesReceived < 3)
		return AnswerHeaderByte(byte, currentMode, "virtual PadPopn::SendCommandByte");
	switch (currentCommand)
	{
		case 0x42: return Poll(byte);
		case 0x4D:
			// No motors: the maps are answered as unset and nothing is kept.
			if (commandBytesReceived == 8)
				DropAcknowledge();
			return 0xFF;
		default: return AnswerDualshockCommand(byte, commandStage, responseMask, "PadPopn::Config");
	}
}

std::uint8_t PadPopn::Poll(std::uint8_t byte)
{
	switch (commandBytesReceived)
	{
		case 3: return static_cast<std::uint8_t>(GetButtons() >> 8);
		case 4:
			// A digital report is the header plus two button bytes, so it ends here; in other
			// modes the transfer runs on to position 8.
			if (currentMode == ModeDigital)
				DropAcknowledge();
			// The raw word is enough here, because the bits GetButtons clears are all in the high
			// byte sent before.
			return static_cast<std::uint8_t>(buttons);
		case 8:
			// The analog modes end the transfer where the DualShock 2's does.
			DropAcknowledge();
			return PollFailsafe("PadPopn::Poll", byte);
		default: return PollFailsafe("PadPopn::Poll", byte);
	}
}

void PadPopn::LogConfigSummary() const
{
	const auto [port, slot] = PortAndSlotNumbers();
	Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default,
		"Pad: Pop'n Config Finished - P{0}/S{1} - AL: {2} - AB: {3} - RB: {4} (0x{5:08X})", port, slot,
		PadOnOffText(analogLight), PadLockText(analogLocked), PadResponseMaskText(responseMask), responseMask);
}
