#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class Error;
class ElfObject;
class ISOReader;

// What is on the disc of the current source: the boot executable named by its SYSTEM.CNF, the
// software version, the video-mode region, the kind of disc, its serial and the CRC of its boot
// executable; and boot executables loaded by device path ("cdrom:", "cdrom0:" or "host:").

// Disc kinds: none, PS1 (boot key "BOOT"), PS2 (boot key "BOOT2").
inline constexpr int CDVD_DISC_TYPE_NONE = 0;
inline constexpr int CDVD_DISC_TYPE_PS1_EXE = 1;
inline constexpr int CDVD_DISC_TYPE_PS2_ELF = 2;

// Loads the executable a device path names: "host:" paths from the host root, "cdrom:" and
// "cdrom0:" paths from the disc; any other device is refused (logged, the error left empty).
bool cdvdLoadElf(ElfObject& elf, std::string_view path, bool isPsxExe, Error* error);
// Loads a "cdrom:" or "cdrom0:" path from the disc of an open reader.
bool CdvdLoadElfFromIso(ElfObject& elf, ISOReader& iso, std::string_view path, bool isPsxExe, Error* error);
// The CRC of the executable at a host path; 0 when it cannot be loaded.
std::uint32_t CdvdElfCrcForPath(std::string_view path);

// Reads SYSTEM.CNF of the current disc into the outputs that are given. Failures are logged and
// leave empty texts, kind 0 and CRC 0.
void CdvdReadDiscInfo(std::string* serial, std::string* bootPath, std::string* version, std::string* region,
	std::uint32_t* crc, int* kind);
