#pragma once

#include <cstdint>

class SaveStateBase;

// The GIF DMA channel (DMAC channel 2) in normal and chain mode, the GIF draining the MFIFO ring,
// the 16-quadword GIF FIFO that holds DMA data while PATH3 may not run, and the EE's FIFO windows
// of the GIF (0x10006000) and VIF1's read side (0x10005000). EE thread only: driven by DMAC writes
// and by EE events 2 (the channel) and 11 (the MFIFO drain).

// GifDmaState::mfifoState: the GIF stopped on an empty MFIFO.
inline constexpr std::uint32_t GIF_MFIFO_EMPTY = 1u << 4;

struct GifDmaState
{
	std::uint32_t mfifoState;
	// The chain has reached its end tag (normal mode: always).
	bool chainDone;
	std::uint8_t reserved0[3];
	std::int32_t cycles;
	// Cycles saved by a stall-control stop.
	std::int32_t stalledCycles;
	std::int32_t drainCycles;
	std::uint32_t reserved1[2];
};
static_assert(sizeof(GifDmaState) == 28);
extern GifDmaState gifDmaState;

inline constexpr std::int32_t GIF_FIFO_QUADWORDS = 16;

struct GifFifo
{
	alignas(16) std::uint32_t data[GIF_FIFO_QUADWORDS * 4];
	std::int32_t fifoCount;

	// Copies up to the free room; returns the quadwords taken.
	std::int32_t Write(const std::uint32_t* quadwords, std::int32_t qwc);
	// Hands the held quadwords to PATH3 when it may run; returns the quadwords taken.
	std::int32_t Flush();
};
static_assert(sizeof(GifFifo) == 272);
extern GifFifo gifFifo;

// CHCR.STR of the GIF channel was set while the DMAC runs.
void GifDmaStart();
// EE event 2 and EE event 11.
void GifDmaInterrupt();
void GifMfifoInterrupt();
// Event 2's work, as the channel's start runs it too (the event itself is also noted in the EE's
// record of handler calls).
void RunGifDmaEvent();
// One step of the normal or chain engine, and of the MFIFO drain.
void GifDmaTransfer();
void GifMfifoTransfer();
// Hands qwc quadwords at data to PATH3 (or to the GIF FIFO) and advances MADR/QWC; returns the
// quadwords taken (4 with a full FIFO, which the callers count as cycles).
std::int32_t incGifAddr(const std::uint8_t* data, std::int32_t qwc);
// After the GIF unit ran PATH3.
void GifPath3Kick();

void ResetGifDmaState();
// The section "GIFdma"; false on a stream error or a damaged section.
bool FreezeGifDma(SaveStateBase& state);

// A quadword written into the GIF FIFO window at 0x10006000.
void GifFifoWrite(const std::uint32_t* quadword);
// Pops one quadword of the VIF1 FIFO window at 0x10005000 (VIF1's download from the GS).
void ReadFIFO_VIF1(std::uint32_t* quadword);
