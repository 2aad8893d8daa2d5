/*
 * Declares a pad that keeps no data of its own on top of PadBase, so values given to its setters
 * are lost and a pad that takes its place has to be configured afresh.
 */
#pragma once

#include "core/SIO/Pad/PadBase.h"

// An empty place: every byte of a transfer reads 0xFF, as from a port with nothing plugged in.
class PadNotConnected : public PadBase
{
public:
	PadNotConnected(std::uint8_t unified_slot, std::uint64_t eject_ticks);

	ControllerType GetType() const override;
	const ControllerTypeInfo& GetInfo() const override;
	void Set(std::uint32_t index, float value) override;
	void SetRawAnalogs(AnalogPair left, AnalogPair right) override;
	void SetRawPressureButton(std::uint32_t index, PressureButton button) override;
	void SetAxisScale(float deadzone, float scale) override;
	void SetDiagonalScaleCorrection(bool enabled) override;
	float GetVibrationScale(std::uint32_t motor) const override;
	void SetVibrationScale(std::uint32_t motor, float scale) override;
	float GetPressureModifier() const override;
	void SetPressureModifier(float modifier) override;
	void SetButtonDeadzone(float deadzone) override;
	void SetAnalogInvertL(bool x, bool y) override;
	void SetAnalogInvertR(bool x, bool y) override;
	float GetEffectiveInput(std::uint32_t index) const override;
	std::uint8_t GetRawInput(std::uint32_t index) const override;
	AnalogPair GetRawLeftAnalog() const override;
	AnalogPair GetRawRightAnalog() const override;
	std::uint32_t GetButtons() const override;
	std::uint8_t GetReportedInput(std::uint32_t index) const override;
	bool IsAnalogLightOn() const override;
	bool IsAnalogLocked() const override;
	// Freeze is not overridden along with the rest: there are no fields to add, so the base
	// version handles the whole state.
	std::uint8_t SendCommandByte(std::uint8_t byte) override;

protected:
	// Empty, so an unplugged port does not write the configuration line that the other pads log.
	void LogConfigSummary() const override {}
};
