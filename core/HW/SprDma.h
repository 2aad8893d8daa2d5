#pragma once

#include <cstdint>

class SaveStateBase;

// The scratchpad DMA channels: SPR0 (channel 8, scratchpad to memory, also the channel that fills
// the MFIFO ring) and SPR1 (channel 9, memory to scratchpad), in normal, chain and interleave mode.
// Every scratchpad address is taken modulo its 16 KB and every copy that reaches its end goes on at
// its start. EE thread only: driven by DMAC writes and EE events 8 and 9.

inline constexpr std::uint32_t D_SQWC = 0x1000e030;

struct SprDmaState
{
	bool spr0Done;
	bool spr1Done;
	std::uint32_t reserved;
};
extern SprDmaState sprDmaState;

// CHCR.STR written to 1.
void Spr0DmaStart();
void Spr1DmaStart();
// EE events 8 and 9.
void Spr0DmaInterrupt();
void Spr1DmaInterrupt();
// Event 8's work, as SPR0's start runs it too.
void RunSpr0Event();

// One step each; the quadwords moved, -1 when MADR does not translate.
std::int32_t Spr0TransferBlock();
std::int32_t Spr1TransferBlock();
void Spr0Interleave();
void Spr1Interleave();
void Spr1ChainStep();

// Keeps the vector units in step with a transfer touching their memory (0x11000000-0x1100FFFF),
// and drops VU code the transfer overwrites.
void SprWarnVu0MirrorCrossing(std::uint32_t address, std::uint32_t quadwords, bool toMemory);

void ResetSprDmaState();
// The section "SPRdma"; false on a stream error.
bool FreezeSprDma(SaveStateBase& state);
