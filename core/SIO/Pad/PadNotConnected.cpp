/*
 * Stands in for an empty port: setters discard their arguments, input getters give zero, and each
 * transfer byte is answered with the idle line value. Nothing depends on the position in a
 * transfer or on earlier calls.
 */
#include "core/SIO/Pad/PadNotConnected.h"

namespace
{
	// The line idles high when nothing answers.
	constexpr std::uint8_t NoDevice = 0xFF;
} // namespace

PadNotConnected::PadNotConnected(std::uint8_t unified_slot, std::uint64_t eject_ticks)
	: PadBase(unified_slot, eject_ticks)
{
}

ControllerType PadNotConnected::GetType() const
{
	return ControllerType::NotConnected;
}

const ControllerTypeInfo& PadNotConnected::GetInfo() const
{
	// The lookup result is dereferenced, so the type table needs an entry for NotConnected too.
	return *ControllerTypeInfoByType(static_cast<std::uint8_t>(ControllerType::NotConnected));
}

void PadNotConnected::Set(std::uint32_t, float) {}
void PadNotConnected::SetRawAnalogs(AnalogPair, AnalogPair) {}
void PadNotConnected::SetRawPressureButton(std::uint32_t, PressureButton) {}
void PadNotConnected::SetAxisScale(float, float) {}
void PadNotConnected::SetDiagonalScaleCorrection(bool) {}
float PadNotConnected::GetVibrationScale(std::uint32_t) const { return 0.0f; }
void PadNotConnected::SetVibrationScale(std::uint32_t, float) {}
float PadNotConnected::GetPressureModifier() const { return 0.0f; }
void PadNotConnected::SetPressureModifier(float) {}
void PadNotConnected::SetButtonDeadzone(float) {}
void PadNotConnected::SetAnalogInvertL(bool, bool) {}
void PadNotConnected::SetAnalogInvertR(bool, bool) {}
float PadNotConnected::GetEffectiveInput(std::uint32_t) const { return 0.0f; }
std::uint8_t PadNotConnected::GetRawInput(std::uint32_t) const { return 0; }
PadBase::AnalogPair PadNotConnected::GetRawLeftAnalog() const { return {0, 0}; }
PadBase::AnalogPair PadNotConnected::GetRawRightAnalog() const { return {0, 0}; }
std::uint32_t PadNotConnected::GetButtons() const { return 0; }
std::uint8_t PadNotConnected::GetReportedInput(std::uint32_t) const { return 0; }
// The light and lock flags are inherited, and no method here changes them.
bool PadNotConnected::IsAnalogLightOn() const { return analogLight; }
bool PadNotConnected::IsAnalogLocked() const { return analogLocked; }

// Neither the received byte nor commandBytesReceived is used, so the answer is the same for an
// address byte, a command or its data.
std::uint8_t PadNotConnected::SendCommandByte(std::uint8_t)
{
	return NoDevice;
}
