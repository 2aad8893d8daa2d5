#pragma once

#include <cstdint>

class StateWrapper;

// SIO0, the IOP's byte-wide serial port to controllers and PS1 memory cards, at 0x1F801040-
// 0x1F80104F. A transfer starts with a device byte (0x01 controller, 0x81 memory card); every
// later byte is answered at once, and the device keeps the transfer going by holding the
// acknowledge bit (status bit 7). IOP event 6 raises interrupt 7 and re-arms itself.
struct Sio0Registers
{
	std::uint32_t txData;
	std::uint32_t rxData;
	std::uint32_t status;
	std::uint16_t mode;
	std::uint16_t control;
	std::uint16_t baud;
	// Answered to an accepted PS1 card command; only restored states change it.
	std::uint8_t flag;
	// Cleared with the transfer and otherwise unused; kept in save states.
	std::uint32_t transferStage;
	// First byte of the transfer; 0 before it.
	std::uint8_t deviceByte;
	// The accepted PS1 card command; 0 before it.
	std::uint8_t commandByte;
	bool spare1;
	bool spare2;
	std::uint8_t port;
	std::uint8_t slot;
};
extern Sio0Registers g_Sio0;

inline constexpr std::uint32_t SIO0_STAT_TX_READY = 1u << 0;
inline constexpr std::uint32_t SIO0_STAT_RX_READY = 1u << 1;
inline constexpr std::uint32_t SIO0_STAT_TX_DONE = 1u << 2;
inline constexpr std::uint32_t SIO0_STAT_ACK = 1u << 7;
inline constexpr std::uint16_t SIO0_CTRL_TX_ENABLE = 1u << 0;
inline constexpr std::uint16_t SIO0_CTRL_ACK = 1u << 4;
inline constexpr std::uint16_t SIO0_CTRL_RESET = 1u << 6;
inline constexpr std::uint16_t SIO0_CTRL_PORT = 1u << 13;
// The event comes this many times a second, in IOP cycles of the current clock.
inline constexpr std::uint32_t SIO0_EVENT_RATE = 250000;

namespace Sio0
{
	// The VM boot's reset: the transfer and PS1 command state, port and slot, and the memory-card
	// slot table; the registers keep their values.
	bool ResetAll();

	std::uint8_t ReadRxData();
	// Drops the acknowledge bit after answering it.
	std::uint32_t ReadStatus();
	std::uint16_t ReadMode();
	std::uint16_t ReadControl();
	std::uint16_t ReadBaud();

	void SetTxData(std::uint8_t value);
	void WriteMode(std::uint16_t value);
	void WriteControl(std::uint16_t value);
	void WriteBaud(std::uint16_t value);

	// A controller or card answers whether it holds the line for another byte (bit 7 of the
	// status word); false ends the transfer. Called whichever side talks: only a PS1-side
	// transfer reads it.
	void SetAcknowledge(bool ack);
	// A byte of an accepted PS1 card command.
	std::uint8_t Memcard(std::uint8_t value);
	// The handler of IOP event 6: raises IOP interrupt 7 and arms the event again.
	void Interrupt();
	// The "Sio0" block; a restored port above 1 or slot above 3 fails it and changes nothing.
	bool SaveLoadState(StateWrapper& sw);
} // namespace Sio0
