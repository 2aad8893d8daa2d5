#pragma once

#include "core/HW/EEHardwareRegisters.h"

#include <cstdint>

// The DMA controller's channel registers as the devices that own channels read and write them.
// So far the words and the channel interrupt; the channel steps (tags, chains, stall control)
// are not built yet.

// Each channel's registers at its base: CHCR, MADR, QWC and TADR, one per 16-byte slot.
inline constexpr std::uint32_t DMA_CHCR = 0x00;
inline constexpr std::uint32_t DMA_MADR = 0x10;
inline constexpr std::uint32_t DMA_QWC = 0x20;
inline constexpr std::uint32_t DMA_TADR = 0x30;

inline constexpr std::uint32_t DMA_VIF0_BASE = 0x10008000;
inline constexpr std::uint32_t DMA_VIF1_BASE = 0x10009000;

// DMAC channel numbers, as D_STAT counts them.
inline constexpr std::uint32_t DMAC_CHANNEL_VIF0 = 0;
inline constexpr std::uint32_t DMAC_CHANNEL_VIF1 = 1;

// CHCR bits: direction (1 = from memory), mode, tag transfer, tag interrupt enable, start.
inline constexpr std::uint32_t CHCR_DIR = 1u << 0;
inline constexpr std::uint32_t CHCR_MOD_SHIFT = 2;
inline constexpr std::uint32_t CHCR_MOD_MASK = 3u << CHCR_MOD_SHIFT;
inline constexpr std::uint32_t CHCR_TTE = 1u << 6;
inline constexpr std::uint32_t CHCR_TIE = 1u << 7;
inline constexpr std::uint32_t CHCR_STR = 1u << 8;

// D_CTRL: the MFIFO drain (2 = VIF1) and the stall-control drain (1 = VIF1).
inline constexpr std::uint32_t D_CTRL_MFD_SHIFT = 2;
inline constexpr std::uint32_t D_CTRL_MFD_MASK = 3u << D_CTRL_MFD_SHIFT;
inline constexpr std::uint32_t D_CTRL_MFD_VIF1 = 2;

// Flags the channel's transfer end in D_STAT and has the EE look at its interrupts.
void RaiseDmacInterrupt(std::uint32_t channel);
