#pragma once

#include "core/SIO/Pad/PadBase.h"

// The default controller: digital, analog and pressure-sensitive reports, config mode, the
// analog light, two motors, and the shaping of host sticks and buttons (deadzones, sensitivity,
// diagonal correction, pressure modifier, inversion).
class PadDualshock2 : public PadBase
{
public:
	// Input numbers of the host side (equal to the binding indexes).
	enum Inputs : std::uint32_t
	{
		Up = 0, Right = 1, Down = 2, Left = 3,
		Triangle = 4, Circle = 5, Cross = 6, Square = 7,
		Select = 8, Start = 9, L1 = 10, L2 = 11, R1 = 12, R2 = 13, L3 = 14, R3 = 15,
		Analog = 16, Pressure = 17,
		LeftUp = 18, LeftRight = 19, LeftDown = 20, LeftLeft = 21,
		RightUp = 22, RightRight = 23, RightDown = 24, RightLeft = 25,
		InputCount = 26,
	};
	// Report modes, answered to the command byte outside config mode.
	static constexpr std::uint8_t ModeDigital = 0x41;
	static constexpr std::uint8_t ModeAnalog = 0x73;
	static constexpr std::uint8_t ModePressure = 0x79;

	PadDualshock2(std::uint8_t unified_slot, std::uint64_t eject_ticks);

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

	// The bit of the button word an input drives, or -1 for a stick direction.
	static int ButtonBit(std::uint32_t index);

protected:
	void LogConfigSummary() const override;

private:
	std::uint8_t Answer(std::uint8_t byte);
	std::uint8_t Poll(std::uint8_t byte);
	void SetButton(std::uint32_t index, float value);
	void ToggleAnalogLight();
	void ApplyPressureModifier();
	// Rebuilds a stick's position from its four direction values.
	void UpdateStick(bool left);

	std::uint32_t buttons = 0xFFFFFFFF;
	std::uint8_t leftX = 0x7F;
	std::uint8_t leftY = 0x7F;
	std::uint8_t rightX = 0x7F;
	std::uint8_t rightY = 0x7F;
	bool invertLeftX = false;
	bool invertLeftY = false;
	bool invertRightX = false;
	bool invertRightY = false;
	bool analogPressed = false;
	bool commandStage = false;
	std::uint32_t responseMask = 0;
	std::uint8_t vibrationBytes[2] = {0, 0};
	float axisScale = 1.0f;
	float deadzone = 0.0f;
	bool diagonalScaleCorrection = false;
	float vibrationScale[2] = {1.0f, 1.0f};
	float pressureModifier = 0.5f;
	float buttonDeadzone = 0.0f;
	std::uint8_t smallMotorMap = 0xFF;
	std::uint8_t largeMotorMap = 0xFF;
};
