#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The console's non-volatile memory: 1,024 bytes of settings, identifiers and region data kept
// by the CDVD drive. Its file beside the BIOS image is not read yet: whoever prepares the
// machine fills the image.

inline constexpr std::size_t CdvdNvmSize = 1024;
inline constexpr std::size_t CdvdOsdSettingsSize = 16;

// Where the 16-byte OSD settings block sits: 15 bytes into configuration area 1, whose place
// moved with BIOS version 0x146 (v01.70).
inline constexpr std::uint32_t CdvdNvmLayoutChangeVersion = 0x146;
inline constexpr std::size_t CdvdOsdSettingsOffsetNew = 0x2BF;
inline constexpr std::size_t CdvdOsdSettingsOffsetOld = 0x30F;

extern std::array<std::uint8_t, CdvdNvmSize> CdvdNvmImage;

// Copies the OSD settings block out of the NVM image, at the offset of the loaded BIOS's layout.
void CdvdSelectNvmLayout(std::span<std::uint8_t, CdvdOsdSettingsSize> out);
