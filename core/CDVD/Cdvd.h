#pragma once

#include <cstdint>

class SaveStateBase;

// The CDVD drive as far as the IOP reaches it: its byte registers at 0x1F402004-0x1F40203A, the
// handlers of the IOP events CdvdAction (1), CdvdRead (9) and CdvdReady (10), its reset and its
// vertical-sync step, and its save-state section "cdvd".

std::uint8_t CdvdReadRegister8(std::uint32_t address);
void CdvdWriteRegister8(std::uint32_t address, std::uint8_t value);

// Event 1: completes seeks, standby, stop and failed reads.
void CdvdActionInterrupt();
// Event 9: delivers one sector into IOP DMA channel 3.
void CdvdReadInterrupt();
// Event 10: fills the drive's 16-sector read-ahead buffer.
void CdvdBufferEvent();

// Run by ResetIopHardware: zeroes the drive, sets the clock and closes the tray.
void CdvdResetDrive();
// Run at the vertical blank start: the clock and the tray timer.
void CdvdVsyncUpdate();

// The "cdvd" section; false when the stream failed or the loaded record is not one the drive can
// run from (the drive keeps its state then).
bool FreezeCdvd(SaveStateBase& state);
