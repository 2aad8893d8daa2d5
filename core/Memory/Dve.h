#pragma once

#include <cstdint>

class SaveStateBase;

// The DVE, the video encoder at 0x1A000000: a register file the BIOS and games drive with
// commands that read and write its internal memory, seen by the EE through 16-bit accesses.
// EE thread only.
inline constexpr std::uint32_t DVE_WORDS = 255;
inline constexpr std::uint32_t DVE_STATUS_ADDRESS = 0x1a000006;

struct DveState
{
	std::uint16_t registers[DVE_WORDS];
	std::uint16_t memory[DVE_WORDS];
	// Memory address of the last write command.
	std::uint16_t address;
	// A command completed: the status counter may advance.
	std::uint8_t done;
	// 1 while powered off or after a failed command.
	std::uint8_t statusFlag;
};
extern DveState Dve;

void ResetDve();
std::uint16_t ReadDveRegister(std::uint32_t address);
void WriteDveRegister(std::uint32_t address, std::uint16_t value);
// A DVE record's fields in save-state order.
void FreezeDve(SaveStateBase& state, DveState& dve);
