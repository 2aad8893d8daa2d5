#pragma once

#include <cstdint>

// The GIF DMA channel's EE events: the channel's step or completion (event 2) and the drain of
// the MFIFO into the GIF (event 11), with its start, reset and state, the GIF FIFO window and the
// VIF1 FIFO window's read. The channel and the FIFOs are not built yet: the handlers record their
// calls with the EE event scheduler, the rest with the EE's neighbour calls.
void GifDmaInterrupt();
void GifMfifoInterrupt();

// CHCR.STR of the GIF channel was set while the DMAC runs.
void GifDmaStart();
void ResetGifDmaState();

// GifDmaState::mfifoState bit 4: the GIF stopped on an empty MFIFO.
inline constexpr std::uint32_t GIF_MFIFO_EMPTY = 1u << 4;
struct GifDmaState
{
	std::uint32_t mfifoState;
};
extern GifDmaState gifDmaState;

// The GIF FIFO: quadwords it holds.
struct GifFifo
{
	std::uint32_t fifoCount;
};
extern GifFifo gifFifo;

// A quadword written into the GIF FIFO window at 0x10006000.
void GifFifoWrite(const std::uint32_t* quadword);
// Pops one quadword of the VIF1 FIFO window at 0x10005000 (VIF1's download from the GS).
void ReadFIFO_VIF1(std::uint32_t* quadword);
