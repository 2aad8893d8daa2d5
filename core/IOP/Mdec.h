#pragma once

#include <cstdint>

// The PS1 MDEC (motion decoder) at the level of its two IOP DMA channels: channel 0 feeds
// command data into a 4 MB input buffer (and loads the quantisation tables), channel 1 decodes
// whole macroblocks from the advancing read position (run-length decoding of quantised DCT
// coefficients, the AAN integer inverse DCT, YCbCr to RGB) and delivers 15-bit or 24-bit pixels
// into IOP memory. Command register 0x1F801820; control 0x1F801824.

// Run by ResetIopHardware: the command word becomes 0, decoding restarts at the input buffer's
// start and the clamp table is built.
void MdecInit();
void MdecWriteCommand(std::uint32_t value);
std::uint32_t MdecReadCommand();
// Bit 31 rebuilds the clamp table; nothing else changes.
void MdecWriteControl(std::uint32_t value);

// Channel starts, on every write of the channel's CHCR. Counts beyond the 4 MB buffers are
// clamped to them with the overflow message.
void psxDma0(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr);
void psxDma1(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr);

// Where decoding continues, in halfwords from the input buffer's start.
std::uint32_t MdecReadPosition();
