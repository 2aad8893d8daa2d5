#pragma once

#include <cstdint>

// The SPU2's side of IOP DMA channels 4 (core 0) and 7 (core 1): plain transfers to and from
// sound RAM in timed chunks (24 IOP cycles per 16-bit word), and auto-DMA, which streams PCM into
// a core's 1024-word input buffer half by half as the mixer reads it. Every copy between sound RAM
// and IOP memory stops at the end of IOP RAM.

// A transfer's start: the pointer into IOP memory and the length in 16-bit words.
void Spu2StartDmaWrite(std::uint32_t core, std::uint16_t* data, std::uint32_t halfwords);
void Spu2StartDmaRead(std::uint32_t core, std::uint16_t* data, std::uint32_t halfwords);
// The next plain chunk, from the start and from the completion timing.
void Spu2PlainDmaWrite(std::uint32_t core);
void Spu2FinishDmaRead(std::uint32_t core);
// One auto-DMA block into the waiting half of the input buffer.
void Spu2AutoDmaTransferBlock(std::uint32_t core);
// The completion timing of a core up to an IOP cycle, run by every time-base call.
void Spu2DmaTimeStep(std::uint32_t core, std::uint64_t cycle);
// Completes the core's IOP channel (channel 4 or 7).
void Spu2CompleteIopChannel(std::uint32_t core);
// The status update the channel's completion makes before raising its interrupt.
void Spu2DmaInterruptAck(std::uint32_t core);
// Marks a core's interrupt to be raised when the running transfer completes.
void Spu2MarkDmaIrqPending(std::uint32_t core);
// Asks the IOP to run its event test no later than `cycles` from now.
void Spu2ScheduleIopEvent(std::int32_t cycles);

// The IOP channel's memory address (bytes) and the target address the SPU2 sets for it.
std::uint32_t Spu2ChannelAddress(std::uint32_t core);
void Spu2SetChannelAddress(std::uint32_t core, std::uint32_t address);
std::uint32_t Spu2ChannelTarget(std::uint32_t core);
