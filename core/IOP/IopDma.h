#pragma once

#include <cstdint>

// The IOP DMA controller: thirteen channels between IOP RAM and the devices, each with MADR (IOP
// address), BCR (bits 0-15 block size in words, bits 16-31 block count) and CHCR (control, bit
// 24 start/busy) in the hardware block. A CHCR write starts its channel when the channel's start
// condition holds; transfers complete at once (channels 0, 1, 6), through IOP events (9-12) or
// through calls from the device (4, 7, 8). Completions set a channel flag in DICR (channels 0-6)
// or DICR2 (channels 7-12, indices 0-5) and raise IOP interrupt line 3.
//
// DICR and DICR2 share one layout: bits 0-14 plain, bit 15 force interrupt, bits 16-22 channel
// interrupt enables, bit 23 master enable, bits 24-30 channel flags (written as 1 to clear),
// bit 31 master flag.

inline constexpr std::uint32_t IOP_DMA_CHANNELS = 13;

inline constexpr std::uint32_t IOP_DPCR = 0x1f8010f0;
inline constexpr std::uint32_t IOP_DICR = 0x1f8010f4;
inline constexpr std::uint32_t IOP_DPCR2 = 0x1f801570;
inline constexpr std::uint32_t IOP_DICR2 = 0x1f801574;

inline constexpr std::uint32_t IOP_DMA_MADR = 0x0;
inline constexpr std::uint32_t IOP_DMA_BCR = 0x4;
inline constexpr std::uint32_t IOP_DMA_CHCR = 0x8;
inline constexpr std::uint32_t IOP_CHCR_BUSY = 1u << 24;

inline constexpr std::uint32_t DICR_FORCE = 1u << 15;
inline constexpr std::uint32_t DICR_ENABLE_SHIFT = 16;
inline constexpr std::uint32_t DICR_MASTER_ENABLE = 1u << 23;
inline constexpr std::uint32_t DICR_FLAG_SHIFT = 24;
inline constexpr std::uint32_t DICR_MASTER_FLAG = 1u << 31;

// RaiseIopDmaInterrupt and RaiseIopDma2Interrupt with this argument re-evaluate the register
// after a write instead of setting a flag.
inline constexpr std::uint32_t IOP_DMA_REEVALUATE = 33;

// The address of channel c's register block (0x1F801080 + 16c for 0-6, 0x1F801500 + 16(c-7)).
constexpr std::uint32_t IopDmaChannelBase(std::uint32_t channel)
{
	return channel < 7 ? 0x1f801080 + channel * 0x10 : 0x1f801500 + (channel - 7) * 0x10;
}

// The CHCR write of a channel, from the page-1 handlers: stores the value (a 16-bit write
// zero-extended, so its bit 24 reads 0), then starts the channel when its condition holds.
void IopDmaWriteChcr(std::uint32_t channel, std::uint32_t value);

// DICR and DICR2 writes, from the page-1 handlers: 16- or 32-bit writes at the low halfword
// (0x1F8010F4, 0x1F801574) and at the high one (0x1F8010F6, 0x1F801576).
void IopDmaWriteDicr16(std::uint32_t address, std::uint16_t value);
void IopDmaWriteDicr32(std::uint32_t address, std::uint32_t value);

// Sets channel c's flag (c = 0..6) when its enable is set, the master flag with the master
// enable, and raises line 3; IOP_DMA_REEVALUATE re-tests the register after a write.
void RaiseIopDmaInterrupt(std::uint32_t channel);
// The same on DICR2 (index 0..5 = channels 7-12); indices 2 and 3 (SIF0, SIF1) are raised
// whatever their enable bit says.
void RaiseIopDma2Interrupt(std::uint32_t index);

// Channel starts (MADR, BCR, CHCR), as the CHCR writes call them.
void IopDma4Start(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr);
void IopDma6Start(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr);
void IopDma7Start(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr);
void IopDma8Start(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr);
void IopDma9Start(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr);
void IopDma10Start(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr);
void IopDma11Start(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr);
void IopDma12Start(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr);

// Completions: the SPU2 calls 4 and 7 when a transfer ends, DEV9 calls 8; 11 and 12 are the
// handlers of the IOP events Sio2InDma and Sio2OutDma.
void IopDma4Complete();
void IopDma7Complete();
void IopDma8Complete();
void IopDma11Complete();
void IopDma12Complete();
