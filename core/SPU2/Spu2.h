#pragma once

#include <cstdint>

// The SPU2 as far as the IOP reaches it: its registers (0x1F900000 and the PS1 window
// 0x1F801C00-0x1F801DFF), the DMA transfers of IOP channels 4 and 7 (core 0 and core 1) and the
// tick that runs it up to the IOP's cycle. The registers reach the sound cores; the transfers are
// still recorded with the IOP's neighbour calls, and the tick keeps the cycle of the last sync and
// a count.

std::uint16_t Spu2ReadRegister16(std::uint32_t address);
void Spu2WriteRegister16(std::uint32_t address, std::uint16_t value);

// Transfers of `halfwords` 16-bit units between IOP RAM at `data` and a core.
void Spu2Core0DmaWrite(std::uint16_t* data, std::uint32_t halfwords);
void Spu2Core1DmaWrite(std::uint16_t* data, std::uint32_t halfwords);
void Spu2Core0DmaRead(std::uint16_t* data, std::uint32_t halfwords);
void Spu2Core1DmaRead(std::uint16_t* data, std::uint32_t halfwords);
// The core's status update at the end of a DMA, before the IOP completes the channel.
void Spu2Core0DmaInterruptAck();
void Spu2Core1DmaInterruptAck();

// Runs the SPU2 up to the current IOP cycle (the SPU2 tick of the IOP counters).
void Spu2SyncToIopCycle();
// The IOP cycle of the last sync, which the tick reads to stay on its 768-cycle grid.
extern std::uint64_t Spu2LastSyncCycle;
extern std::uint32_t Spu2SyncCount;

// Resets the SPU2 (the PS1 form when the EE switches the machine to PS1 mode); recorded.
void Spu2ResetCores(bool ps1Mode);
