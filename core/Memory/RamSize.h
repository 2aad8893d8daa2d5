#pragma once

#include <cstdint>

// How much RAM the machine has: 32 MB of EE RAM and 2 MB of IOP RAM, or 128 MB and 8 MB with the
// extended size. The virtual machine selects it from the ExtraMemory option when it boots; the
// physical map, the DMA address translation and the code-page protection read it.

inline constexpr std::uint32_t EE_RAM_SIZE_DEFAULT = 0x2000000;
inline constexpr std::uint32_t EE_RAM_SIZE_EXTENDED = 0x8000000;
inline constexpr std::uint32_t IOP_RAM_SIZE_DEFAULT = 0x200000;
inline constexpr std::uint32_t IOP_RAM_SIZE_EXTENDED = 0x800000;

// 0 selects the default sizes, anything else the extended ones.
void SetEERamSize(std::uint8_t selection);
std::uint8_t GetEERamSizeSetting();

std::uint32_t EERamSize();
std::uint32_t IopRamSize();
