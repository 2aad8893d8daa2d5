#pragma once

#include "core/SIO/Pad/PadBase.h"

// The Pop'n Music controller: nine buttons plus Start and Select over the DualShock 2's
// protocol, without sticks, pressures or motors.
class PadPopn : public PadBase
{
public:
	static constexpr std::uint32_t InputCount = 11;

	PadPopn(std::uint8_t unified_slot, std::uint64_t eject_ticks);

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
	bool Freeze(StateWrapper& sw) override;
	std::uint8_t SendCommandByte(std::uint8_t byte) override;

	// The bit of the button word a button input drives, or -1.
	static int ButtonBit(std::uint32_t index);

protected:
	void LogConfigSummary() const override;

private:
	std::uint8_t Answer(std::uint8_t byte);
	std::uint8_t Poll(std::uint8_t byte);

	std::uint32_t buttons = 0xFFFFFFFF;
	// Kept for the saved state's layout.
	bool reserved = false;
	bool commandStage = false;
	std::uint32_t responseMask = 0;
};
