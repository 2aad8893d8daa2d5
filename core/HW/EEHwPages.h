#pragma once

#include "core/Memory/vtlb.h"

#include <cstdint>

// The access handlers of the sixteen 4 KB pages of the EE hardware block (0x10000000-0x1000FFFF),
// as the EE memory map registers them with the virtual TLB: each page's reads and writes of 8 to
// 128 bits dispatch to the timers, the IPU, the GIF and VIF registers, the FIFO windows, the DMAC
// or the page 0xF registers (INTC, serial port, sub-bus, memory controller). EE thread only.

inline constexpr std::uint32_t EE_HW_PAGES = 16;

// The ten handler functions of one page.
struct EEHwPageHandlers
{
	vtlbMemR8FP* r8;
	vtlbMemR16FP* r16;
	vtlbMemR32FP* r32;
	vtlbMemR64FP* r64;
	vtlbMemR128FP* r128;
	vtlbMemW8FP* w8;
	vtlbMemW16FP* w16;
	vtlbMemW32FP* w32;
	vtlbMemW64FP* w64;
	vtlbMemW128FP* w128;
};

// Page n's handlers; for page 0xF, the INTC_STAT reads the IntcStat speed hack selects when
// intcSkip is set.
EEHwPageHandlers GetEEHwPageHandlers(std::uint32_t page, bool intcSkip = false);

// The two 32-bit reads of page 0xF: the plain one, and the one that lets a guest polling
// INTC_STAT jump to its next event.
std::uint32_t HwReadPage0F32(std::uint32_t address);
std::uint32_t HwReadPage0F32_IntcSkip(std::uint32_t address);

// GIF_CTRL to GIF_STAT and the rest of 0x10003000-0x100037FF.
std::uint32_t ReadGifStat(std::uint32_t address);

// Part of the hardware reset: the serial port's transmit queue is emptied.
void ResetEESerialPort();
