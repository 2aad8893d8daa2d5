#pragma once

#include <cstdint>

// The PS1 MDEC (motion decoder) as far as the IOP reaches it: its command (0x1F801820) and
// control (0x1F801824) registers and the starts of IOP DMA channels 0 (in) and 1 (out). The
// decoder is not built yet: the command register is kept, and every call is recorded with the
// IOP's neighbour calls.

// Run by ResetIopHardware: the command word becomes 0.
void MdecInit();
void MdecWriteCommand(std::uint32_t value);
std::uint32_t MdecReadCommand();
void MdecWriteControl(std::uint32_t value);

void psxDma0(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr);
void psxDma1(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr);
