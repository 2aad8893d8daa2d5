#pragma once

#include <cstdint>

// The PS1 GPU interface between the IOP and the EE. In PS1 mode the IOP sees the PS1 GPU's ports
// (0x1F801810 GP0/GPUREAD, 0x1F801814 GP1/GPUSTAT) and its DMA channel 2 (0x1F8010A0-0x1F8010AF);
// the EE, which emulates the GPU, sees a window at 0x1000F300-0x1000F3EF with status and
// information words, a control word and two FIFOs: GP1 commands (8 words) towards the EE and a
// data FIFO (0x20000 words) both ways. The FIFOs keep their capacities: overflows are logged and
// dropped. Transfers advance only when the EE touches the window or the IOP writes DMA 2's CHCR.

// Empties both FIFOs and clears the registers and the GPU DMA; run by the EE reset.
void PgifInit();

// The IOP side, from the hardware page 1 dispatch.
std::uint32_t PgifReadGpuRegister(std::uint32_t address);
void PgifWriteGpuRegister(std::uint32_t address, std::uint32_t value);
std::uint32_t PgifReadDma2Register(std::uint32_t address);
void PgifWriteDma2Register(std::uint32_t address, std::uint32_t value);

// The EE side, for the EE hardware page's 0x1000F300 window.
inline constexpr std::uint32_t PGIF_STATUS = 0x1000f300;
inline constexpr std::uint32_t PGIF_INFO1 = 0x1000f310;
inline constexpr std::uint32_t PGIF_INFO2 = 0x1000f320;
inline constexpr std::uint32_t PGIF_INFO3 = 0x1000f330;
inline constexpr std::uint32_t PGIF_INFO4 = 0x1000f340;
inline constexpr std::uint32_t PGIF_CONTROL = 0x1000f380;
inline constexpr std::uint32_t PGIF_COMMAND_PORT = 0x1000f3c0;
inline constexpr std::uint32_t PGIF_DATA_PORT = 0x1000f3e0;

// Control bits the EE writes: fill the data FIFO from a to-GPU transfer; ready to send image data.
inline constexpr std::uint32_t PGIF_CONTROL_FILL = 1u << 3;
inline constexpr std::uint32_t PGIF_CONTROL_READY_TO_SEND = 1u << 4;

inline constexpr std::uint32_t PGIF_COMMAND_FIFO_CAPACITY = 8;
inline constexpr std::uint32_t PGIF_DATA_FIFO_CAPACITY = 0x20000;

std::uint32_t PgifReadRegister(std::uint32_t address);
void PgifWriteRegister(std::uint32_t address, std::uint32_t value);
void PgifReadQuadword(std::uint32_t address, std::uint32_t result[4]);
void PgifWriteQuadword(std::uint32_t address, const std::uint32_t data[4]);
