#pragma once

#include <cstdint>

// SIO0 (the pad and memory-card port) as far as the IOP reaches it: its registers at
// 0x1F801040-0x1F80104F and the handler of the IOP event Sio0 (6). The port is not built yet:
// every call is recorded with the IOP's neighbour calls, and reads answer through the record.
namespace Sio0
{
	std::uint8_t ReadRxData();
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

	// The event handler (type 0); raises IOP interrupt line 7.
	void Interrupt(std::uint32_t type);
} // namespace Sio0
