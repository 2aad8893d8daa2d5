#pragma once

#include <cstdint>
#include <cstring>

// The EE's on-chip devices as 64 KB of memory-mapped registers at guest physical addresses
// 0x10000000-0x1000FFFF: a register at address A lives at offset A & 0xFFFF, little-endian, as
// an aligned word. So far the block itself and the interrupt lines that the EE's event test reads
// from it; the page handlers, the DMA channels and the timers are not built yet.

inline constexpr std::uint32_t EE_HW_BASE = 0x10000000;
inline constexpr std::uint32_t EE_HW_SIZE = 0x10000;

alignas(16) extern std::uint8_t EEHardwareRegisters[EE_HW_SIZE];

// Registers the EE core reads and writes.
inline constexpr std::uint32_t D_CTRL = 0x1000e000;
inline constexpr std::uint32_t D_STAT = 0x1000e010;
inline constexpr std::uint32_t D_PCR = 0x1000e020;
inline constexpr std::uint32_t INTC_STAT = 0x1000f000;
inline constexpr std::uint32_t INTC_MASK = 0x1000f010;
inline constexpr std::uint32_t D_ENABLER = 0x1000f520;

// D_CTRL bit 0: the DMAC runs.
inline constexpr std::uint32_t D_CTRL_DMAE = 1u << 0;
// D_STAT bit 15: bus error, taken as enabled whatever its mask bit says.
inline constexpr std::uint32_t D_STAT_BEIS = 1u << 15;
// D_ENABLER bit 16: every transfer held.
inline constexpr std::uint32_t D_ENABLER_HOLD = 1u << 16;
// D_PCR bits 0-9: the channels whose completion the BC0 branches wait for.
inline constexpr std::uint32_t D_PCR_CHANNELS = 0x3ff;

// The 32-bit register at a guest physical address of the block.
inline std::uint32_t EEHwRead32(std::uint32_t address)
{
	std::uint32_t value;
	std::memcpy(&value, &EEHardwareRegisters[address & (EE_HW_SIZE - 4)], sizeof(value));
	return value;
}

inline void EEHwWrite32(std::uint32_t address, std::uint32_t value)
{
	std::memcpy(&EEHardwareRegisters[address & (EE_HW_SIZE - 4)], &value, sizeof(value));
}

// The INTC's contribution to COP0 Cause: IP2 (0x400) while INTC_STAT & INTC_MASK is non-zero,
// else 0. (The timer HOLD latch of an SBUS interrupt comes with the timers.)
std::uint32_t GetIntcCauseBits();

// The DMAC's contribution: IP3 (0x800) while an unmasked channel or the bus error is flagged in
// D_STAT, the DMAC is enabled and D_ENABLER bits 16-23 are not exactly 1; else 0.
std::uint32_t GetDmacCauseBits();
