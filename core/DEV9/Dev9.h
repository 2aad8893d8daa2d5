#pragma once

#include <cstdint>

// DEV9 (the expansion bay: hard disk and network) as far as the IOP reaches it: its registers at
// 0x10000000-0x1000FFFF and the byte or halfword at 0x1F80146E, the data of IOP DMA channel 8,
// its interrupt status and its periodic work. DEV9 is not built yet: register accesses and
// transfers are recorded with the IOP's neighbour calls (reads and the interrupt query answer
// through the record); the periodic work keeps a count.

std::uint8_t Dev9ReadRegister8(std::uint32_t address);
std::uint16_t Dev9ReadRegister16(std::uint32_t address);
std::uint32_t Dev9ReadRegister32(std::uint32_t address);
void Dev9WriteRegister8(std::uint32_t address, std::uint8_t value);
void Dev9WriteRegister16(std::uint32_t address, std::uint16_t value);
void Dev9WriteRegister32(std::uint32_t address, std::uint32_t value);

// DMA 8 data: `bytes` bytes into or out of IOP RAM at `data`; DEV9 completes the channel later.
void DEV9readDMA8Mem(std::uint8_t* data, std::uint32_t bytes);
void DEV9writeDMA8Mem(std::uint8_t* data, std::uint32_t bytes);

// 1 when an unmasked DEV9 interrupt status bit is set.
int Dev9InterruptPending();

// The periodic work, run at every IOP counter event.
void Dev9RunAsyncWork(int cycles);
extern std::uint32_t Dev9AsyncWorkRuns;
