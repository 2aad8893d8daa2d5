#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The console's non-volatile memory: 1,024 bytes of settings, identifiers and region data kept by
// the CDVD drive, with the mechanism version, both in files beside the BIOS image (the image's
// path with the extension "nvm" and "mec"). Where the areas lie depends on the BIOS version.

inline constexpr std::size_t CdvdNvmSize = 1024;
inline constexpr std::size_t CdvdOsdSettingsSize = 16;
inline constexpr std::size_t CdvdConfigBlockSize = 16;
inline constexpr std::uint32_t CdvdDefaultMechaVersion = 0x00020603;

// The BIOS version from which the areas moved (v01.70).
inline constexpr std::uint32_t CdvdNvmLayoutChangeVersion = 0x146;

struct CdvdNvmLayout
{
	std::uint32_t RegionParams;
	std::uint32_t Record8;
	std::uint32_t ModelArea;
	std::uint32_t IdentifierA;
	std::uint32_t IdentifierB;
	std::uint32_t ConfigArea2;
	std::uint32_t ConfigArea0;
	std::uint32_t ConfigArea1;
};

// The layout for a BIOS version.
const CdvdNvmLayout& CdvdNvmLayoutFor(std::uint32_t biosVersion);

extern std::array<std::uint8_t, CdvdNvmSize> CdvdNvmImage;
extern std::uint32_t CdvdMechaVersion;

// Loads the NVM and mechanism version for the loaded BIOS (BiosInfo), building the defaults
// where a file is missing or incomplete.
void CdvdReadNvramFile();
// Writes the NVM back when it differs from the file.
void CdvdWriteNvramFile();
// Builds the default image for a BIOS version and region index.
void CdvdBuildDefaultNvm(std::uint32_t biosVersion, std::uint32_t region);

// Copies the OSD settings block (15 bytes into configuration area 1).
void CdvdCopyOsdSettings(std::span<std::uint8_t, CdvdOsdSettingsSize> out);

// Bounded copies: what lies outside the image is logged; a read zero-fills it.
void CdvdReadNvm(std::uint8_t* destination, int offset, std::uint32_t count);
void CdvdWriteNvm(const std::uint8_t* source, int offset, std::uint32_t count);

// One block of the configuration transfer that S-command 0x40 opened: 0 done, 1 refused.
int CdvdReadConfigBlock(std::span<std::uint8_t, CdvdConfigBlockSize> out);
int CdvdWriteConfigBlock(std::span<const std::uint8_t, CdvdConfigBlockSize> in);
