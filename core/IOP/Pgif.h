#pragma once

#include <cstdint>

// The PS1 GPU interface between the IOP and the EE: in PS1 mode the IOP's GPU ports (0x1F801810
// GP0/GPUREAD, 0x1F801814 GP1/GPUSTAT) and its DMA channel 2 (0x1F8010A0-0x1F8010AF) lead through
// FIFOs to the EE. The FIFOs and registers are not built yet: the reset does nothing, and the
// IOP side's register accesses are recorded with the IOP's neighbour calls (reads answer through
// the record).
void PgifInit();

std::uint32_t PgifReadGpuRegister(std::uint32_t address);
void PgifWriteGpuRegister(std::uint32_t address, std::uint32_t value);
std::uint32_t PgifReadDma2Register(std::uint32_t address);
void PgifWriteDma2Register(std::uint32_t address, std::uint32_t value);
