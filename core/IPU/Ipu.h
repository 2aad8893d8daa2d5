#pragma once

#include <cstdint>

class SaveStateBase;

// The IPU as the EE's hardware registers and DMAC reach it: its register page at 0x10002000, its
// FIFO windows at 0x10007000 (output) and 0x10007010 (input), its two DMA channels' starts, its
// reset, its save-state section and the FMV flags the EE counters read. EE thread only.

void IpuStartFromIpuDma();
void IpuStartToIpuDma();
// The hardware reset: registers, FIFOs, bit stream, decoder and command state; the VQ table,
// the thresholds and the coded block pattern keep their values.
void IpuResetState();
// Section "IPU". A load is checked before anything is taken: positions and counts that would
// index outside the buffers fail it.
bool FreezeIpuState(SaveStateBase& state);

std::uint32_t IpuReadRegister32(std::uint32_t address);
std::uint64_t IpuReadRegister64(std::uint32_t address);
// True when the caller stores the value in the hardware block.
bool IpuWriteRegister32(std::uint32_t address, std::uint32_t value);
bool IpuWriteRegister64(std::uint32_t address, std::uint64_t value);

// Pops one quadword of the output FIFO (when it holds data); pushes one into the input FIFO.
void IpuReadHardwareFifo(std::uint32_t* quadword);
void IpuWriteHardwareFifo(const std::uint32_t* quadword);

// What the IPU's VDEC commands tell the counters about a playing movie: it has just started,
// it is playing, and the EE cycle of the last VDEC command.
struct IpuFmvFlags
{
	bool starting;
	bool active;
	std::uint64_t lastVdecCycle;
};
extern IpuFmvFlags IpuFmvState;
