#pragma once

#include <cstdint>

class SaveStateBase;

// The IPU's two DMA channels: IPU1 (DMAC channel 4) feeds the input FIFO from memory, IPU0
// (channel 3) drains the output FIFO into memory. Their EE events: 3 (from the IPU), 4 (to the
// IPU) and 19, the continuation of the current command.
void IpuFromIpuDmaEvent();
void IpuToIpuDmaEvent();
void IpuCommandEvent();

// One step of each channel.
void IpuTransferToIpu();
void IpuTransferFromIpu();

// IPU0 is running; running with an empty output FIFO and QWC not 0 (ready for a new macroblock).
bool IpuOutputChannelRunning();
bool IpuOutputChannelReady();

// Runs the command worker when a command is busy.
void IpuResumeCommandIfBusy();

// A parked IPU1 transfer waits with the marker in event 4's delay slot; it is never scheduled.
inline constexpr std::int32_t IPU1_PARKED_MARKER = 0x9999;
// IPU1 is running and parked.
bool IpuDmaIsParked();
// Restarts a parked IPU1 transfer in `cycles`.
void IpuWakeParkedDma(std::int32_t cycles);

// Section "IPUdma": data-pending and chain-finished, a byte each.
bool FreezeIpuDma(SaveStateBase& state);
