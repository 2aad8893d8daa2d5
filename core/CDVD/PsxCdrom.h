#pragma once

#include <cstdint>

class SaveStateBase;

// The PS1 CD-ROM controller: registers 0-3 at 0x1F801800-0x1F801803 with banked meanings, the
// start of IOP DMA channel 3 (for this controller and the CDVD drive), the handlers of the IOP
// events CdromCommand (7) and CdromRead (8), its reset, and the save-state section "cdrom".

std::uint8_t PsxCdromReadStatus();
std::uint8_t PsxCdromReadResponse();
std::uint8_t PsxCdromReadData();
std::uint8_t PsxCdromReadInterruptFlags();
void PsxCdromWriteIndex(std::uint8_t value);
void PsxCdromWriteCommand(std::uint8_t value);
void PsxCdromWriteParameter(std::uint8_t value);
void PsxCdromWriteRequest(std::uint8_t value);

// Every channel-3 start, dispatched on the control word: PS1 transfers, the drive's, or none.
void PsxCdromDma3(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr);

void PsxCdromCommandInterrupt();
void PsxCdromReadInterrupt();

// Run by ResetIopHardware.
void PsxCdromReset();

// The CDVD drive's speed factor, which the switch into PS1 mode hands to PsxCdromSetSpeed.
std::uint32_t PsxCdromSpeed();
void PsxCdromSetSpeed(std::uint32_t speed);
// IOP cycles per sector.
std::uint32_t PsxCdromSectorCycles();

// The "cdrom" section; false when the stream failed or the loaded record is damaged (the
// controller keeps its state then).
bool FreezePsxCdrom(SaveStateBase& state);
