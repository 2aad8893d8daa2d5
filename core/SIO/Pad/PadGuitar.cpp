/*
 * Turns host buttons and a whammy bar into the bytes a guitar controller answers during a
 * transfer. Set and SetRawPressureButton fill rawInputs and the active-low button word, and Set
 * also keeps the whammy position. SendCommandByte passes each incoming byte to Answer, which goes
 * on to Poll for command 0x42, where the stored state is read out. Both depend on
 * commandBytesReceived as the position within the transfer. With no sticks or motors, those
 * setters do nothing and the stick getters give the rest position.
 */
#include "core/SIO/Pad/PadGuitar.h"

#include "core/VMManager/StateWrapper.h"

#include "common/Logging.h"

#include <algorithm>
#include <cmath>

namespace
{
	// Indexed by input number. Bits 8 and up go out in the poll's first button byte, lower ones in
	// the second; -1 marks an input without a bit.
	constexpr int ButtonBits[] = {12, 14, 8, 11, 1, 5, 4, 6, 7, -1, 0};
	// The report's Left bit: the guitar always reports it pressed.
	constexpr std::uint32_t LeftBit = 1u << 15;
	constexpr std::uint8_t Rest = 0x7F;
	const PadBase::BasicCommandSet Commands = {"PadGuitar::Config", true, 0x01, true};
} // namespace

PadGuitar::PadGuitar(std::uint8_t unified_slot, std::uint64_t eject_ticks)
	: PadBase(unified_slot, eject_ticks)
{
	currentMode = 0x41;
}

ControllerType PadGuitar::GetType() const
{
	return ControllerType::Guitar;
}

const ControllerTypeInfo& PadGuitar::GetInfo() const
{
	return *ControllerTypeInfoByType(static_cast<std::uint8_t>(ControllerType::Guitar));
}

int PadGuitar::ButtonBit(std::uint32_t index)
{
	return (index < std::size(ButtonBits)) ? ButtonBits[index] : -1;
}

void PadGuitar::Set(std::uint32_t index, float value)
{
	if (index >= InputCount)
		return;
	if (index == Whammy)
	{
		// Rest is 127 and a press lowers it: 0.25 at scale 1 gives 63.25. The min below stops a
		// negative value from rising above rest.
		const float w = value * axisScale * -255.0f + 127.0f;
		whammy = PadClampToByte(std::isnan(w) ? 0.0f : std::min(w, 127.0f));
		const float deflection = static_cast<float>(Rest - whammy) / 127.0f;
		// Small deflections snap to rest and larger ones are kept without rescaling. With a
		// deadzone of 0.1, position 115 (12/127, about 0.094) becomes 127, while 114 (about 0.102)
		// stays.
		if (deadzone > 0.0f && deflection > 0.0f && deflection <= deadzone)
			whammy = Rest;
		return;
	}
	// A value equal to the deadzone already passes, and it passes unchanged.
	const float v = (value < buttonDeadzone) ? 0.0f : value;
	rawInputs[index] = PadClampToByte(v * 255.0f);
	PadSetButtonBit(buttons, ButtonBits[index], v > 0.0f);
}

void PadGuitar::SetRawAnalogs(AnalogPair, AnalogPair) {}

void PadGuitar::SetRawPressureButton(std::uint32_t index, PressureButton button)
{
	if (index >= MaxInputs)
		return;
	rawInputs[index] = button.value;
	PadSetButtonBit(buttons, ButtonBit(index), button.pressed);
}

void PadGuitar::SetAxisScale(float deadzone_, float scale)
{
	deadzone = deadzone_;
	axisScale = scale;
}

void PadGuitar::SetDiagonalScaleCorrection(bool) {}
float PadGuitar::GetVibrationScale(std::uint32_t) const { return 0.0f; }
void PadGuitar::SetVibrationScale(std::uint32_t, float) {}
float PadGuitar::GetPressureModifier() const { return 0.0f; }
void PadGuitar::SetPressureModifier(float) {}

void PadGuitar::SetButtonDeadzone(float deadzone_)
{
	buttonDeadzone = deadzone_;
}

void PadGuitar::SetAnalogInvertL(bool, bool) {}
void PadGuitar::SetAnalogInvertR(bool, bool) {}

float PadGuitar::GetEffectiveInput(std::uint32_t index) const
{
	return (index < MaxInputs) ? static_cast<float>(rawInputs[index]) / 255.0f : 0.0f;
}

std::uint8_t PadGuitar::GetRawInput(std::uint32_t index) const
{
	return (index < MaxInputs) ? rawInputs[index] : 0;
}

PadBase::AnalogPair PadGuitar::GetRawLeftAnalog() const { return {Rest, Rest}; }
PadBase::AnalogPair PadGuitar::GetRawRightAnalog() const { return {Rest, Rest}; }
std::uint32_t PadGuitar::GetButtons() const { return buttons; }

std::uint8_t PadGuitar::GetReportedInput(std::uint32_t index) const
{
	return (index == Whammy) ? whammy : 0;
}

bool PadGuitar::IsAnalogLightOn() const { return analogLight; }
bool PadGuitar::IsAnalogLocked() const { return analogLocked; }

bool PadGuitar::Freeze(StateWrapper& sw)
{
	if (!PadBase::Freeze(sw) || !sw.CheckMarker("PadGuitar"))
		return false;
	sw.TransferByte(whammy);
	sw.TransferByte(analogLight);
	sw.TransferByte(analogLocked);
	sw.TransferByte(commandStage);
	sw.Transfer(axisScale);
	sw.Transfer(deadzone);
	sw.Transfer(buttonDeadzone);
	return !sw.HasError();
}

std::uint8_t PadGuitar::SendCommandByte(std::uint8_t byte)
{
	const std::uint8_t answer = Answer(byte);
	// Counted after the answer, so Answer and Poll see how many bytes came before this one.
	commandBytesReceived++;
	return answer;
}

std::uint8_t PadGuitar::Answer(std::uint8_t byte)
{
	if (commandBytesReceived < 3)
		return AnswerHeaderByte(byte, currentMode, "virtual PadGuitar::SendCommandByte");
	switch (currentCommand)
	{
		case 0x42: return Poll(byte);
		case 0x4D: return 0xFF;
		default: return AnswerBasicCommand(byte, commandStage, Commands);
	}
}

std::uint8_t PadGuitar::Poll(std::uint8_t byte)
{
	switch (commandBytesReceived)
	{
		// A clear bit means pressed, so masking bit 15 reports Left as held: a low half of 0xFFFF
		// goes out as 0x7F, then 0xFF.
		case 3: return static_cast<std::uint8_t>((buttons & ~LeftBit) >> 8);
		case 4: return static_cast<std::uint8_t>(buttons);
		case 5:
		case 6:
		case 7: return Rest;
		case 8: return whammy;
		default: return PollFailsafe("PadGuitar::Poll", byte);
	}
}

void PadGuitar::LogConfigSummary() const
{
	const auto [port, slot] = PortAndSlotNumbers();
	Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default,
		"Pad: Guitar Config Finished - P{0}/S{1} - AL: {2} - AB: {3}", port, slot, PadOnOffText(analogLight),
		PadLockText(analogLocked));
}
