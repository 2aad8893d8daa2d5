#pragma once

#include <cstdint>

// SIO2 (the PS2's serial port to pads and memory cards) as far as the IOP reaches it: the
// register fields the IOP reads and writes at 0x1F808200-0x1F808280, the data and control ports,
// and the block size of IOP DMA channels 11 and 12. The transfers are not built yet: the ports
// and the transfer-state reset are recorded with the IOP's neighbour calls (Read answers through
// the record); the fields are plain storage.
struct Sio2Registers
{
	std::uint32_t send3[16];
	std::uint32_t send1[4];
	std::uint32_t send2[4];
	std::uint32_t control;
	std::uint32_t recv1;
	std::uint32_t recv2;
	std::uint32_t recv3;
	// The two words after recv3 (0x1F808278, 0x1F80827C).
	std::uint32_t unknown1;
	std::uint32_t unknown2;
	// Interrupt status: written ones clear.
	std::uint32_t iStat;
	// Bytes per DMA block, set by IOP DMA 11.
	std::uint32_t dmaBlockSize;
};
extern Sio2Registers sio2;

namespace Sio2
{
	// The next output byte.
	std::uint8_t Read();
	void Write(std::uint8_t value);
	// Stores the control word; the port raises IOP interrupt line 17 when a transfer ends.
	void WriteControl(std::uint32_t value);
	// Sets a send3 word; position 0 first resets the transfer state.
	void SetSend3(std::uint32_t index, std::uint32_t value);
} // namespace Sio2
