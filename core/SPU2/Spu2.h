#pragma once

#include <cstdint>

struct OlvixConfig;

// The SPU2 as the rest of the machine reaches it: its registers (0x1F900000 and the PS1 window
// 0x1F801C00-0x1F801DFF), the DMA transfers of IOP channels 4 and 7 (core 0 and core 1), the time
// base that turns IOP cycles into output samples, the output stream with its volume, mute, speed
// and pause, and the VM's open, reset and close. Everything runs on the thread that runs the IOP,
// except the video capture's switch of its feed.

// IOP side. Each entry first runs the time base up to the IOP's cycle.
std::uint16_t Spu2ReadRegister16(std::uint32_t address);
void Spu2WriteRegister16(std::uint32_t address, std::uint16_t value);
// Transfers of `halfwords` 16-bit units between IOP RAM at `data` and a core.
void Spu2Core0DmaWrite(std::uint16_t* data, std::uint32_t halfwords);
void Spu2Core1DmaWrite(std::uint16_t* data, std::uint32_t halfwords);
void Spu2Core0DmaRead(std::uint16_t* data, std::uint32_t halfwords);
void Spu2Core1DmaRead(std::uint16_t* data, std::uint32_t halfwords);
// The core's status update at the end of a DMA, before the IOP completes the channel.
void Spu2Core0DmaInterruptAck();
void Spu2Core1DmaInterruptAck();

// Runs the SPU2 up to the current IOP cycle (the SPU2 tick of the IOP counters).
void Spu2SyncToIopCycle();
// Produces the samples due up to an IOP cycle, at most 4,800 a call, then the DMA timing.
void Spu2TimeUpdate(std::uint64_t cycle);
// The IOP cycle up to which samples have been produced; the counters' tick stays on its grid.
extern std::uint64_t Spu2LastSyncCycle;
// Calls of Spu2SyncToIopCycle, for the counters' tests.
extern std::uint32_t Spu2SyncCount;

// VM side.
// Registers the deletion of a stream still present at process exit (once).
void Spu2StaticInit();
// VM start-up: clears sound RAM and the cores and creates the output stream. Always true.
bool Spu2OpenForVm();
// A VM reset (false) or the switch into PS1 mode (true, which keeps sound RAM and the cores).
// The stream is re-created when the output rate changed.
void Spu2ResetCores(bool ps1Mode);
void Spu2DestroyOutputStream();
// Builds the configured stream, falling back to a silent one when that fails.
void Spu2RecreateOutputStream();
// After a configuration change, with the configuration as it was before.
void Spu2ApplySettingsChange(const OlvixConfig& previous);
// After the VM's target speed changed.
void Spu2UpdateStreamSpeed();
void Spu2SetStreamPaused(bool paused);

// Volume and mute, for the hotkeys.
void Spu2StoreOutputVolume(std::uint32_t volume);
std::uint32_t Spu2CurrentStreamVolume();
// False without a stream, or when unmuting while the configuration mutes the output.
bool Spu2ApplyMute(bool mute);
bool Spu2IsMutedNow();

// 44,100 in PS1 mode, else 48,000.
std::uint32_t Spu2OutputSampleRate();
bool Spu2IsPs1Mode();
// The video capture's copy of every 64-frame chunk.
void Spu2EnableCaptureFeed(bool enabled);
