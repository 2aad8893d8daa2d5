#pragma once

#include <cstdint>

// While a VM boots through the BIOS, the EE engines watch pc for four moments of the BIOS loader
// EELOAD: its start, its main function, its exec function and the entry point of the ELF being
// booted. There the hooks hand the launch arguments to the booted program, point a fast boot's
// load of "rom0:OSDSYS" at the game's ELF, map the extra RAM and tell the VM manager what loads.
// They run between instructions and take addresses from guest registers: guest memory is only
// peeked and poked on direct pages, and every string walk stops at MAX_GUEST_STRING bytes.

// All cleared by ResetEECpu.
extern std::uint32_t EeloadMainAddress;
extern std::uint32_t EeloadExecAddress;
extern std::uint32_t BootPathAddress;

inline constexpr std::uint32_t MAX_BOOT_ARGUMENTS = 16;
inline constexpr std::uint32_t MAX_GUEST_STRING = 4096;
// The argument starts ParseArgumentString found last.
extern std::uint32_t BootArgAddresses[MAX_BOOT_ARGUMENTS];

// Where EELOAD starts.
inline constexpr std::uint32_t EELOAD_START = 0x82000;
// At EELOAD's start: EeloadMainAddress from its call of the main function, when that call is there.
void FindEeloadMain();
// In a fast boot, at EELOAD's main function: EeloadExecAddress from where this BIOS version keeps
// its call of the exec function; logged under `caller`'s name when the version is unknown.
void FindEeloadExec(const char* caller);

// Reads the entry point of the ELF being booted; the interpreter calls it when Execute starts.
void StartEeloadTracking();
// The tracking rule, applied after every instruction until the game's ELF has started.
void ApplyEeloadTracking();

// At EELOAD's main function (a0 = argc, a1 = argv): launch arguments for "rom0:PS2LOGO", the
// fast boot's ELF path, the VM manager's notice, the extended RAM's mappings.
void eeloadHook();
// At EELOAD's exec function: the launch arguments appended to the fast-booted ELF's path.
void eeloadHook2();
// Splits the guest string at address at its spaces (turned into NULs) and stores where each
// argument starts in BootArgAddresses; the number stored, at most MAX_BOOT_ARGUMENTS.
std::uint32_t ParseArgumentString(std::uint32_t address);
