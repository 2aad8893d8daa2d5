#pragma once

#include "core/SIO/Pad/PadTypes.h"

#include <array>
#include <cstdint>
#include <utility>

class StateWrapper;

// One controller in one of the eight controller places. It answers the console's controller
// protocol a byte at a time (SendCommandByte) and takes host input through Set. Analog pairs are
// (vertical, horizontal); button words are active low.
class PadBase
{
public:
	// Inputs a model can hold raw values for; indexes past it touch nothing.
	static constexpr std::uint32_t MaxInputs = 32;

	// A button as input recording stores it: its pressure and whether it is down.
	struct PressureButton
	{
		std::uint8_t value;
		bool pressed;
	};
	using AnalogPair = std::pair<std::uint8_t, std::uint8_t>;
	// The variations of the answer set the guitar, the Jogcon and the NeGcon share.
	struct BasicCommandSet
	{
		const char* config_who;
		// Command 0x44 also switches the report mode.
		bool light_sets_mode;
		// Byte 3 of command 0x45.
		std::uint8_t model_byte;
		// Byte 5 of command 0x45 is the light, else 0x01.
		bool reports_light;
	};

	PadBase(std::uint8_t unified_slot, std::uint64_t eject_ticks);
	virtual ~PadBase() = default;

	virtual ControllerType GetType() const = 0;
	virtual const ControllerTypeInfo& GetInfo() const = 0;
	// Host input: value is the bound input, normally 0 to 1.
	virtual void Set(std::uint32_t index, float value) = 0;
	virtual void SetRawAnalogs(AnalogPair left, AnalogPair right) = 0;
	virtual void SetRawPressureButton(std::uint32_t index, PressureButton button) = 0;
	virtual void SetAxisScale(float deadzone, float scale) = 0;
	virtual void SetDiagonalScaleCorrection(bool enabled) = 0;
	virtual float GetVibrationScale(std::uint32_t motor) const = 0;
	virtual void SetVibrationScale(std::uint32_t motor, float scale) = 0;
	virtual float GetPressureModifier() const = 0;
	virtual void SetPressureModifier(float modifier) = 0;
	virtual void SetButtonDeadzone(float deadzone) = 0;
	virtual void SetAnalogInvertL(bool x, bool y) = 0;
	virtual void SetAnalogInvertR(bool x, bool y) = 0;
	// The value of an input for display: -1 to 1 for stick directions, 0 to 255 for buttons.
	virtual float GetEffectiveInput(std::uint32_t index) const = 0;
	virtual std::uint8_t GetRawInput(std::uint32_t index) const = 0;
	virtual AnalogPair GetRawLeftAnalog() const = 0;
	virtual AnalogPair GetRawRightAnalog() const = 0;
	virtual std::uint32_t GetButtons() const = 0;
	// The byte the console reads for an input.
	virtual std::uint8_t GetReportedInput(std::uint32_t index) const = 0;
	virtual bool IsAnalogLightOn() const = 0;
	virtual bool IsAnalogLocked() const = 0;
	// Saves or loads the protocol state; false when the block does not fit this controller.
	virtual bool Freeze(StateWrapper& sw);
	// One byte of a transfer; the answer goes back to the console.
	virtual std::uint8_t SendCommandByte(std::uint8_t byte) = 0;

	// The port has taken the device byte itself; the next byte is the command.
	void StartCommand() { commandBytesReceived = 1; }

	std::uint8_t GetUnifiedSlot() const { return unifiedSlot; }
	std::uint64_t GetEjectTicks() const { return ejectTicks; }
	void SetEjectTicks(std::uint64_t ticks) { ejectTicks = ticks; }
	bool IsInConfigMode() const { return isInConfig; }
	std::uint8_t GetCurrentMode() const { return currentMode; }
	std::uint64_t GetCommandBytesReceived() const { return commandBytesReceived; }

protected:
	// The device, command and 0x5A bytes that open every transfer; also logs a command other
	// than a poll or config switch that arrives outside config mode.
	std::uint8_t AnswerHeaderByte(std::uint8_t byte, std::uint8_t mode_answer, const char* who);
	// Config switch (0x43) byte 3: enters on a non-zero byte, leaves on zero and logs the summary.
	void SwitchConfigMode(std::uint8_t byte, const char* who);
	virtual void LogConfigSummary() const = 0;
	// "P{port}/S{slot}" numbers, 1-based.
	std::pair<std::uint32_t, std::uint32_t> PortAndSlotNumbers() const;
	// Ends a PS1-side transfer at this byte.
	static void DropAcknowledge();
	// Motors at poll byte 4: chooses the large byte and the small motor's bit from the poll's host
	// bytes through the two maps and hands the scaled levels to the input manager.
	void UpdateMotors(const std::uint8_t (&bytes)[2], std::uint8_t large_map, std::uint8_t small_map,
		const float (&scale)[2]) const;
	// Logs a poll byte past the report.
	static std::uint8_t PollFailsafe(const char* who, std::uint8_t byte);

	// Bytes from 3 on of the DualShock 2 answer set for every command but the poll (0x42) and the
	// motor map (0x4D), which the model answers itself; drops the acknowledge where a PS1-side
	// transfer ends. config_who names the model in the config switch's messages.
	std::uint8_t AnswerDualshockCommand(std::uint8_t byte, bool& command_stage, std::uint32_t& response_mask,
		const char* config_who);

	// Bytes from 3 on of that answer set for every command but the poll (0x42) and the motor
	// map (0x4D). It never drops the acknowledge.
	std::uint8_t AnswerBasicCommand(std::uint8_t byte, bool& command_stage, const BasicCommandSet& set);

	std::uint64_t ejectTicks = 0;
	std::array<std::uint8_t, MaxInputs> rawInputs = {};
	std::uint8_t unifiedSlot = 0;
	bool isInConfig = false;
	std::uint8_t currentMode = 0;
	std::uint8_t currentCommand = 0;
	std::uint64_t commandBytesReceived = 0;
	bool analogLight = false;
	bool analogLocked = false;
};

// Float-to-byte conversion of host values: clamps to 0..255 first, NaN reads as 0, the rest
// truncates toward zero.
std::uint8_t PadClampToByte(float value);
// The response-mask and light texts of the config summaries.
const char* PadResponseMaskText(std::uint32_t mask);
const char* PadOnOffText(bool on);
const char* PadLockText(bool locked);
// Button words are active low: a pressed button clears its bit. A bit below 0 touches nothing.
inline void PadSetButtonBit(std::uint32_t& word, int bit, bool pressed)
{
	if (bit < 0)
		return;
	const std::uint32_t mask = 1u << bit;
	word = pressed ? (word & ~mask) : (word | mask);
}
