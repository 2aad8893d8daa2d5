#pragma once

#include <cstdint>

struct OhciController;

// The USB OHCI controller as far as the IOP reaches it: its registers at 0x1F801600-0x1F8016FF and
// its frame timer, which the IOP counters advance every millisecond.

std::uint32_t UsbReadRegister32(std::uint32_t address);
void UsbWriteRegister32(std::uint32_t address, std::uint32_t value);

// The machine's controller (base 0x1F801600, two root-hub ports). UsbInitializeForVm makes it and
// UsbShutdownDevices frees it; a register access or reset outside a VM makes one on first use.
OhciController& UsbController();

// Runs the frame timer by `cycles` IOP cycles: only while a port holds a device; frames end while
// the bus runs, and cycles given while it is stopped wait for it.
void UsbAdvance(std::uint32_t cycles);
// Every call and its cycles, device or not (the IOP counters' tests read them).
extern std::uint64_t UsbAdvancedCycles;
extern std::uint32_t UsbAdvanceCount;

// The EE hardware reset: the three USB clocks zeroed and the controller hard-reset.
void UsbResetController();
