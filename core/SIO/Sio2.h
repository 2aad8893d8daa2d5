#pragma once

#include <cstdint>
#include <deque>

class StateWrapper;

// SIO2, the IOP's serial controller for pads, multitaps, memory cards and the infrared port. The
// IOP fills a queue of up to 16 transfer descriptions (the send3 words: bit 0 the console port,
// bits 8-17 the byte length), then pushes each transfer's bytes through the data port or DMA 11;
// when a transfer is complete its device (chosen by the first byte) answers at once into the
// output FIFO, which the IOP drains through the data port or DMA 12. Everything runs on the VM's
// CPU thread.
struct Sio2Registers
{
	std::uint32_t send3[16];
	std::uint32_t send1[4];
	std::uint32_t send2[4];
	// Word accesses to the data ports are not stored; both stay 0 but travel in save states.
	std::uint32_t dataIn;
	std::uint32_t dataOut;
	std::uint32_t control;
	// Which devices answered the queue (see Sio2.cpp).
	std::uint32_t recv1;
	std::uint32_t recv2;
	std::uint32_t recv3;
	// The two words after recv3 (0x1F808278, 0x1F80827C), stored only.
	std::uint32_t unknown1;
	std::uint32_t unknown2;
	// Interrupt status: bit 0 set when a control write ends the queue; written ones clear.
	std::uint32_t iStat;
	// Bytes per DMA block, set by IOP DMA 11; 0 once the queue restarted. A DMA block is one
	// transfer, whatever the entry's length says.
	std::uint32_t dmaBlockSize;

	// The transfer being collected.
	std::uint8_t port;
	bool entryLoaded;
	std::uint64_t queueIndex;
	std::uint64_t entryLength;
	// Cleared with the queue and otherwise unused; kept in save states.
	std::uint64_t spareCount;
	// A length-0 entry ended the queue; further bytes are dropped.
	bool queueDone;
};
extern Sio2Registers sio2;

// The input FIFO holds the transfer being collected, the output FIFO the answers not read yet.
extern std::deque<std::uint8_t> g_Sio2FifoIn;
extern std::deque<std::uint8_t> g_Sio2FifoOut;

inline constexpr std::uint32_t SIO2_MAX_ENTRY_LENGTH = 1023;
// The largest DMA block: 0xFFFF words.
inline constexpr std::uint32_t SIO2_MAX_DMA_BLOCK = 262140;
// Answers a guest does not read are kept up to this many bytes.
inline constexpr std::size_t SIO2_OUTPUT_LIMIT = 16 * static_cast<std::size_t>(SIO2_MAX_DMA_BLOCK);

namespace Sio2
{
	// The VM boot's reset; also resets the memory-card slot table.
	bool ResetAll();
	// The next answer byte; 0xFF when none is left.
	std::uint8_t Read();
	// One byte of the current transfer; the device runs when the transfer is complete.
	void Write(std::uint8_t value);
	// Stores the control word; bit 0 ends the queue and raises IOP interrupt 17.
	void WriteControl(std::uint32_t value);
	// Sets a send3 word; entry 0 restarts the queue (the unread answers stay).
	void SetSend3(std::uint32_t index, std::uint32_t value);
	// The "Sio2" save-state block. A restored state whose values would index past the port's
	// tables or grow a FIFO without end fails the block and changes nothing.
	bool SaveLoadState(StateWrapper& sw);

	// For the devices: one answer byte (dropped with a warning past SIO2_OUTPUT_LIMIT; false
	// then), and the next input byte (0xFF when the transfer has no more).
	bool PushAnswer(std::uint8_t value);
	std::uint8_t PopInput();
} // namespace Sio2
