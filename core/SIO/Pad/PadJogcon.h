#pragma once

#include "core/SIO/Pad/PadBase.h"

// A pad with a rotary dial in place of the sticks; it reports the dial's signed position and the
// direction it last turned, and drives two motors.
class PadJogcon : public PadBase
{
public:
	static constexpr std::uint32_t DialLeft = 18;
	static constexpr std::uint32_t DialRight = 19;
	static constexpr std::uint32_t InputCount = 20;

	PadJogcon(std::uint8_t unified_slot, std::uint64_t eject_ticks);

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
	// Right positive, left negative.
	std::int16_t dial = 0;
	// The position the previous poll reported.
	std::int16_t lastDial = 0;
	bool commandStage = false;
	std::uint8_t vibrationBytes[2] = {0, 0};
	float vibrationScale[2] = {1.0f, 1.0f};
	float deadzone = 0.0f;
	float axisScale = 1.0f;
	std::uint8_t smallMotorMap = 0xFF;
	std::uint8_t largeMotorMap = 0xFF;
};
