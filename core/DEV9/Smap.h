#pragma once

#include <cstdint>

// The SMAP Ethernet controller's entries as the SPEED chip routes them: its registers at
// 0x10000100-0x100047FF, DMA 8 while SPD_R_DMA_CTRL bit 0 is set, and its deferred receive
// interrupt. The controller is not built yet: its registers are plain storage in the DEV9 register
// image (which holds the descriptor rings), its DMA moves nothing and it never interrupts.

inline constexpr std::uint32_t SMAP_RX_DESCRIPTORS = 0x3200;
inline constexpr std::uint32_t SMAP_DESCRIPTOR_COUNT = 64;
inline constexpr std::uint32_t SMAP_DESCRIPTOR_BYTES = 8;
inline constexpr std::uint16_t SMAP_BD_RX_EMPTY = 0x8000;

std::uint8_t SmapRead8(std::uint32_t address);
std::uint16_t SmapRead16(std::uint32_t address);
std::uint32_t SmapRead32(std::uint32_t address);
void SmapWrite8(std::uint32_t address, std::uint8_t value);
void SmapWrite16(std::uint32_t address, std::uint16_t value);
void SmapWrite32(std::uint32_t address, std::uint32_t value);

void SmapDmaRead(std::uint8_t* data, std::uint32_t bytes);
void SmapDmaWrite(std::uint8_t* data, std::uint32_t bytes);

void SmapRaiseDeferredRxInterrupt();

// At DEV9init: every receive descriptor empty, with length 0.
void SmapInit();
