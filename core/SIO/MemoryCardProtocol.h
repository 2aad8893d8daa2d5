#pragma once

#include <cstdint>

// What a memory card answers on the serial bus: the PS2 commands of SIO2 transfers (arguments
// from the SIO2 input FIFO, answers into its output FIFO) and the byte-by-byte PS1 commands of
// SIO0 or SIO2. It works on the slot row g_CurrentMemcardSlot points at and reaches the card only
// through the card API.

// The state of the PS1 command in progress; not part of any save state.
struct PS1CommandState
{
	// The next byte of the command: the device byte is 0, the command byte 1.
	std::uint64_t step = 2;
	std::uint8_t sectorMsb = 0;
	std::uint8_t sectorLsb = 0;
	std::uint8_t checksum = 0;
	std::uint8_t expectedChecksum = 0;
	std::uint8_t buffer[128] = {};
};
extern PS1CommandState g_MemoryCardProtocol;

inline constexpr std::uint32_t PS1_SECTOR_SIZE = 128;
// Bytes of the two PS1 commands, device and command byte included.
inline constexpr std::uint64_t PS1_READ_LAST_STEP = 139;
inline constexpr std::uint64_t PS1_WRITE_LAST_STEP = 137;

namespace MemoryCardProtocol
{
	void ResetPS1State();

	// PS2 commands of a SIO2 transfer, after the two leading answer bytes.
	void Probe();
	void AckCommand();
	void SetSector();
	void GetSpec();
	void SetTerminator();
	void GetTerminator();
	void WriteData();
	void ReadData();
	void EraseBlock();

	// PS1 commands, one answer per byte; they hold or drop the SIO0 acknowledge.
	std::uint8_t PS1Read(std::uint8_t value);
	std::uint8_t PS1Write(std::uint8_t value);
	std::uint8_t PS1State(std::uint8_t value);
	std::uint8_t PS1Refuse();
} // namespace MemoryCardProtocol
