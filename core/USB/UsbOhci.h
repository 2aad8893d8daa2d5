#pragma once

#include <cstdint>

struct OhciController;

// The USB OHCI controller as far as the IOP reaches it: its registers at 0x1F801600-0x1F8016FF and
// its frame timer, which the IOP counters advance every millisecond. The frame timer itself is
// not built yet: it keeps the cycles it was given.

std::uint32_t UsbReadRegister32(std::uint32_t address);
void UsbWriteRegister32(std::uint32_t address, std::uint32_t value);

// The machine's controller (base 0x1F801600, two root-hub ports), made on first use.
OhciController& UsbController();

// Runs the frame timer by `cycles` IOP cycles.
void UsbAdvance(std::uint32_t cycles);
extern std::uint64_t UsbAdvancedCycles;
extern std::uint32_t UsbAdvanceCount;

// The EE hardware reset: the three USB clocks zeroed and the controller hard-reset.
void UsbResetController();
