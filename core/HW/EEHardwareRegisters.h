#pragma once

#include <cstdint>
#include <cstring>

// The EE's on-chip devices as 64 KB of memory-mapped registers at guest physical addresses
// 0x10000000-0x1000FFFF: a register at address A lives at offset A & 0xFFFF, little-endian, as
// an aligned word. Here the block, its reset and the INTC; the DMAC's rules are in Dmac.h, the
// page handlers in EEHwPages.h and the timers in EECounters.h. EE thread only.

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
inline constexpr std::uint32_t D_ENABLEW = 0x1000f590;
// The serial port: interrupt status, transmit and receive FIFOs.
inline constexpr std::uint32_t SIO_ISR = 0x1000f130;
inline constexpr std::uint32_t SIO_TXFIFO = 0x1000f180;
inline constexpr std::uint32_t SIO_RXFIFO = 0x1000f1c0;
// The memory controller's registers, which the BIOS's memory initialisation talks to.
inline constexpr std::uint32_t MCH_F410 = 0x1000f410;
inline constexpr std::uint32_t MCH_RICM = 0x1000f430;
inline constexpr std::uint32_t MCH_DRD = 0x1000f440;
// The PS1 GPU window, where the EE's wide reads of 0x1000F3E0 take SIF2 words.
inline constexpr std::uint32_t PS1_GPU_WINDOW = 0x1000f300;
inline constexpr std::uint32_t PS1_GPU_WINDOW_END = 0x1000f3ff;
inline constexpr std::uint32_t SIF2_FIFO_EE = 0x1000f3e0;
// The SIF (SBUS) registers, which the IOP also reaches through its page 0x1D000000: the two
// mailboxes, the two flag words, the control word and the PS1-mode register.
inline constexpr std::uint32_t SBUS_F200 = 0x1000f200;
inline constexpr std::uint32_t SBUS_F210 = 0x1000f210;
inline constexpr std::uint32_t SBUS_F220 = 0x1000f220;
inline constexpr std::uint32_t SBUS_F230 = 0x1000f230;
inline constexpr std::uint32_t SBUS_F240 = 0x1000f240;
inline constexpr std::uint32_t SBUS_F260 = 0x1000f260;
// The VIF register pages: STAT, and the ITOP (both VIFs) and TOP (VIF1) of the running micro
// programs.
inline constexpr std::uint32_t VIF0_STAT = 0x10003800;
inline constexpr std::uint32_t VIF0_ITOP = 0x100038d0;
inline constexpr std::uint32_t VIF1_STAT = 0x10003c00;
inline constexpr std::uint32_t VIF1_ITOP = 0x10003cd0;
inline constexpr std::uint32_t VIF1_TOP = 0x10003ce0;

// D_CTRL bit 0: the DMAC runs.
inline constexpr std::uint32_t D_CTRL_DMAE = 1u << 0;
// D_STAT bit 15: bus error, taken as enabled whatever its mask bit says.
inline constexpr std::uint32_t D_STAT_BEIS = 1u << 15;
// D_ENABLER bit 16: every transfer held.
inline constexpr std::uint32_t D_ENABLER_HOLD = 1u << 16;
// VIF STAT bit 2: the VIF waits for its VU to end its program.
inline constexpr std::uint32_t VIF_STAT_VEW = 1u << 2;
// VIF STAT bit 3: VIF1 waits for the GIF to take PATH1's packet.
inline constexpr std::uint32_t VIF_STAT_VGW = 1u << 3;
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

// INTC lines raised by the vector units: VU0 and VU1 stopped by a D or T bit.
inline constexpr std::uint32_t INTC_VU0 = 6;
inline constexpr std::uint32_t INTC_VU1 = 7;

// INTC lines: the GS, the vertical blank's start and end, SBUS, and timers 0-3 (9-12).
inline constexpr std::uint32_t INTC_VBLANK_START = 2;
inline constexpr std::uint32_t INTC_VBLANK_END = 3;
inline constexpr std::uint32_t INTC_SBUS = 1;
inline constexpr std::uint32_t INTC_TIMER0 = 9;

// The hardware reset at VM boot and reset: the block to its reset values and every EE device
// behind it reset.
void ResetEEHardware();

// The INTC's contribution to COP0 Cause: IP2 (0x400) while INTC_STAT & INTC_MASK is non-zero,
// else 0. With the SBUS line pending, timers 0 and 1 latch their counts into HOLD first.
std::uint32_t GetIntcCauseBits();

// The DMAC's contribution: IP3 (0x800) while an unmasked channel or the bus error is flagged in
// D_STAT, the DMAC is enabled and D_ENABLER bits 16-23 are not exactly 1; else 0.
std::uint32_t GetDmacCauseBits();

// Sets INTC_STAT bit (n & 31); when INTC_MASK enables it, the EE looks at its interrupts soon.
void RaiseIntcInterrupt(std::uint32_t n);
