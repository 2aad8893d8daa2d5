#pragma once

#include <cstdint>

// The CDVD drive as far as the IOP reaches it: its registers at 0x1F402004-0x1F402039, the
// handlers of the IOP events CdvdAction (1), CdvdRead (9) and CdvdReady (10), its clock reset and
// its vertical-sync step. The drive is not built yet: every call is recorded with the IOP's
// neighbour calls, and register reads answer through the record.

std::uint8_t CdvdReadRegister8(std::uint32_t address);
void CdvdWriteRegister8(std::uint32_t address, std::uint8_t value);

void CdvdActionInterrupt();
void CdvdReadInterrupt();
void CdvdAdvanceReadySequence();

// Run by ResetIopHardware.
void CdvdInitRealTimeClock();
// Run at the vertical blank start.
void CdvdVsyncUpdate();
