#pragma once

#include "core/Config/OlvixConfig.h"

#include <cstdint>
#include <string>
#include <string_view>

// DEV9, the expansion bay: the SPEED chip's registers at 0x10000000-0x1000481F (and the halfword
// at 0x1F80146E) with its hard-disk FIFO, serial EEPROM and NAND flash, the ATA device and the
// SMAP behind it. The IOP's memory map, the EE's DEV9 window (address masked first), IOP DMA
// channel 8 and the IOP's DEV9 event reach it through the entries below; everything runs on the
// thread that runs the IOP.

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

// ORs `bits` into the interrupt status and asks for the IOP's DEV9 event after max(cycles, 1).
void Dev9RaiseInterrupt(std::uint16_t bits, std::int32_t cycles);

// The periodic work, run at every IOP counter event.
void Dev9RunAsyncWork(int cycles);

// Lifecycle, run by the VM's boot and shutdown. DEV9init and DEV9open return 0.
int DEV9init();
void DEV9shutdown();
int DEV9open();
void DEV9close();
// After a settings change, with the DEV9 settings as they were before it.
void Dev9ApplySettingsChange(const OlvixConfig::NetworkDiskOptions& old);

// The hard-disk image named by `HddFile`: rooted as it stands, relative under the data root.
// An empty name turns the hard disk off and gives the empty path.
std::string Dev9HddImagePath();

// The folder eeprom.dat and flash.dat are looked up in; empty (the default) is the current folder.
void Dev9SetFileFolder(std::string folder);
std::string Dev9FilePath(std::string_view name);

// A test-only entry hook. Installed, it takes every register access, both DMA 8 calls and the
// interrupt query before the device does, by name ("Dev9ReadRegister16", "DEV9readDMA8Mem",
// "Dev9InterruptPending" ...), with the address and value (or the offset of the DMA buffer in
// IOP RAM and its size) as arguments; reads and the query return what it answers.
using Dev9EntryHook = std::uint32_t (*)(std::string_view name, std::uint32_t a, std::uint32_t b, std::uint32_t c);
void SetDev9EntryHook(Dev9EntryHook hook);
