#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// One controller's inputs in one frame, as input recording stores them: the 16-bit button word
// (active low, DualShock 2 layout), both sticks, and the pressure and pressed state of the twelve
// pressure buttons.
class PadSnapshot
{
public:
	static constexpr std::size_t RecordSize = 18;
	// Bytes 0-1 the button word high byte first, 2-5 right X, right Y, left X, left Y, 6-17 the
	// pressures of Right, Left, Up, Down, Triangle, Circle, Cross, Square, L1, R1, L2, R2.
	using Record = std::array<std::uint8_t, RecordSize>;
	static constexpr std::size_t PressureButtons = 12;

	// The controller behind a port (0-1) and multitap slot; an empty place reads as nothing
	// pressed with centred sticks.
	static PadSnapshot FromController(std::uint32_t port, std::uint32_t slot);
	static PadSnapshot FromRecord(std::uint32_t port, std::uint32_t slot, const Record& bytes);

	// Puts the values into the controller of the snapshot's place (nothing for an empty place).
	void ApplyToController() const;
	// Writes the pressed buttons and the sticks to the "Controller Info" log channel while it is on.
	void Log() const;

	Record ToRecord() const;
	std::uint32_t UnifiedIndex() const { return m_index; }
	std::uint32_t Port() const { return m_port; }
	std::uint32_t Slot() const { return m_slot; }

private:
	struct Pressure
	{
		std::uint8_t value = 0;
		bool pressed = false;
	};

	PadSnapshot(std::uint32_t port, std::uint32_t slot);
	void SetButtons(std::uint8_t high, std::uint8_t low);

	std::uint32_t m_index;
	std::uint32_t m_port;
	std::uint32_t m_slot;
	std::uint8_t m_rightX = 127;
	std::uint8_t m_rightY = 127;
	std::uint8_t m_leftX = 127;
	std::uint8_t m_leftY = 127;
	std::uint8_t m_buttonsHigh = 0xFF;
	std::uint8_t m_buttonsLow = 0xFF;
	// In record order.
	std::array<Pressure, PressureButtons> m_pressures = {};
	bool m_start = false;
	bool m_select = false;
	bool m_l3 = false;
	bool m_r3 = false;
};
