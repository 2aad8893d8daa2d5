#pragma once

#include <cstdint>

// While a VM boots through the BIOS, the EE engines watch pc for four moments of the BIOS loader
// EELOAD: its start, its main function, its exec function and the entry point of the ELF being
// booted. So far the tracking rule and its words; the hooks that hand launch arguments to the
// booted program and redirect a fast boot are not built yet and change nothing.

// All cleared by ResetEECpu.
extern std::uint32_t EeloadMainAddress;
extern std::uint32_t EeloadExecAddress;
extern std::uint32_t BootPathAddress;

// Reads the entry point of the ELF being booted; the interpreter calls it when Execute starts.
void StartEeloadTracking();
// The tracking rule, applied after every instruction until the game's ELF has started.
void ApplyEeloadTracking();

void eeloadHook();
void eeloadHook2();
