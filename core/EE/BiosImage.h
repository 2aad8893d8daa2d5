#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The console's BIOS: the user's image file, recognised by its ROM directory, loaded with its
// optional ROM1 and ROM2 companions into one buffer that every EE memory reset copies into the
// ROM areas, and the OSD settings that the BIOS keeps in the NVM.

// Each ROM area of the EE memory, and each part of the ROM buffer: the image at 0, ROM1 at 4 MB,
// ROM2 at 8 MB.
inline constexpr std::size_t BiosRomAreaSize = 0x400000;
inline constexpr std::size_t BiosRom1Offset = BiosRomAreaSize;
inline constexpr std::size_t BiosRom2Offset = 2 * BiosRomAreaSize;

// The folder search takes files of 4 to 8 MB.
inline constexpr std::int64_t BiosSearchMinSize = 0x400000;
inline constexpr std::int64_t BiosSearchMaxSize = 0x800000;

// An image shorter than this is flagged as small; the CDVD reports it to the BIOS.
inline constexpr std::int64_t BiosSmallImageSize = 0x25A000;

// The extra IOP module goes into the last 256 KB of the ROM, which the IOP sees at 0xBFFC0000.
inline constexpr std::size_t BiosIrxRomOffset = 0x3C0000;
inline constexpr std::size_t BiosIrxMaxSize = 0x40000;

// BiosThreadListAddress before the EE system calls have looked for the thread list.
inline constexpr std::uint32_t BiosThreadListNotSearched = 0;

struct BiosInformation
{
	// major << 8 | minor, from the version record (v01.70 is 0x146).
	std::uint32_t Version = 0;
	// XOR of the 32-bit words of the first 4 MB of the ROM buffer.
	std::uint32_t Checksum = 0;
	std::uint32_t Region = 0;

	// The OSD settings as the BIOS hands them to the EE, unpacked from the NVM by
	// ReadBiosOsdConfig. Bit 7 of the byte and byte 0 of word 2 belong to the EE system calls.
	std::uint32_t OsdConfigWord1 = 0;
	std::uint8_t OsdConfigByte = 0;
	std::array<std::uint8_t, 4> OsdConfigWord2 = {};
	// Cleared by every EE reset, so that the next request unpacks the NVM again.
	bool OsdConfigRead = false;

	// The loaded image file is shorter than BiosSmallImageSize.
	bool SmallImage = false;

	// Owned by the EE system calls.
	bool OsdParamPassThrough1 = false;
	bool OsdParamPassThrough2 = false;
	std::uint32_t BiosThreadListAddress = BiosThreadListNotSearched;

	// Written by the IOP's loadcore hook.
	std::uint32_t IopThreadListAddress = 0;
	std::uint32_t IopModuleListAddress = 0;

	// 4 MB of image, then ROM1 and ROM2 when their files exist.
	std::vector<std::uint8_t> RomBuffer;

	std::string Description;
	std::string Zone;
	// Up to 15 bytes of the EXTINFO file.
	std::string ExtraInfo;
	// Full path of the loaded image.
	std::string Path;
};

extern BiosInformation BiosInfo;

// The ROM areas of the EE memory block that LoadBiosRomExtensions fills, BiosRomAreaSize bytes
// each. An empty area is left alone; a shorter one takes what fits.
struct BiosRomAreas
{
	std::span<std::uint8_t> Rom;
	std::span<std::uint8_t> Rom1;
	std::span<std::uint8_t> Rom2;
};

// Walks the ROM directory of an open image. True for a BIOS image, with its version number,
// one-line description, region number, zone text and extra information; false (and empty
// results) otherwise. Logs "BIOS Found: ..." for an image it accepts.
bool ParseBiosRomDir(std::FILE* fp, std::uint32_t& version, std::string& description, std::uint32_t& region,
	std::string& zone, std::string& extraInfo);

// ParseBiosRomDir of a file; false when it cannot be opened.
bool ProbeBiosFile(std::string_view path, std::uint32_t& version, std::string& description, std::uint32_t& region,
	std::string& zone);

// The first file of 4 to 8 MB in the BIOS folder that probes as a BIOS, or empty.
std::string FindBiosImage();

// Loads the configured image, or the first one the folder search finds when the configured
// file is missing, with its companions, into BiosInfo.
bool LoadBiosImage();

// Loads the companion "rom1" or "rom2" of the loaded image into the ROM buffer at offset:
// "<image path>.<name>" first, then the image path with its extension replaced by name.
void LoadBiosModuleFile(std::string_view name, std::size_t offset);

// At every EE memory reset: copies the ROM buffer into the areas, puts the configured extra IOP
// module into the last 256 KB of the ROM, and forgets the EE thread list.
void LoadBiosRomExtensions(const BiosRomAreas& areas);

// Unpacks the OSD settings from the NVM once until the next EE reset.
void ReadBiosOsdConfig();
