#pragma once

#include "core/SPU2/Spu2Core.h"

#include <cstdint>

// The SPU2's register interface: the 0x800-byte window of the two cores (core 1 at +0x400, the
// shared area from 0x760), reached at 0x1F900000, and core 0's PS1 mapping (0x1F801C00-0x1F801DFF).
// Reads of the PS2 window go through a table of 1024 pointers to the registers' 16-bit halves
// (the register image where a register has no field of its own); writes go to handlers selected by
// the offset's low 11 bits.

// Sets a core to its reset values. Leaves the DMA read pointer, the pending key-off mask, sound
// RAM and the register image alone.
void Spu2CoreReset(Spu2Core& core, std::uint32_t index);

// Builds the pointer table; done once at program start, again harmlessly.
void Spu2InitRegisterTable();
// The table entry of a window offset (0..0x7FF); for tests.
std::uint16_t* Spu2RegisterPointer(std::uint32_t offset);

// The PS2 window, by full address.
std::uint16_t Spu2ReadRegisterCore(std::uint32_t address);
void Spu2WriteRegisterCore(std::uint32_t address, std::uint16_t value);
// Core 0's PS1 mapping, by full address (its low 16 bits select the register).
std::uint16_t Spu2ReadRegisterPs1(std::uint32_t address);
void Spu2WriteRegisterPs1(std::uint32_t address, std::uint16_t value);

// A PS1 address value (8-byte units) as a word address, and back.
std::uint32_t Spu2Ps1ToWordAddress(std::uint16_t value);
std::uint16_t Spu2WordToPs1Address(std::uint32_t address);
