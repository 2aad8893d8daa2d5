#pragma once

#include <cstdint>

// The PS1 CD-ROM controller as far as the IOP reaches it: registers 0-3 at 0x1F801800-0x1F801803,
// the start of IOP DMA channel 3, the handlers of the IOP events CdromCommand (7) and CdromRead
// (8) and its reset. The controller is not built yet: every call is recorded with the IOP's
// neighbour calls, and register reads answer through the record.

std::uint8_t PsxCdromReadStatus();
std::uint8_t PsxCdromReadResponse();
std::uint8_t PsxCdromReadData();
std::uint8_t PsxCdromReadInterruptFlags();
void PsxCdromWriteIndex(std::uint8_t value);
void PsxCdromWriteCommand(std::uint8_t value);
void PsxCdromWriteParameter(std::uint8_t value);
void PsxCdromWriteRequest(std::uint8_t value);

void PsxCdromDma3(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr);

void PsxCdromCommandInterrupt();
void PsxCdromReadInterrupt();

// Run by ResetIopHardware.
void PsxCdromReset();

// The drive's speed factor, and the cycles per sector set from it; recorded, and the speed
// answers through the record.
std::uint32_t PsxCdromSpeed();
void PsxCdromSetSpeed(std::uint32_t speed);
