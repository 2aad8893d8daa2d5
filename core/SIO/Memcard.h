#pragma once

#include <cstdint>
#include <string>

// Memory-card places share the unified index of the controllers: 0 and 1 are the two ports
// without a multitap, 2-4 the multitap slots 1-3 of port 0, 5-7 those of port 1.

bool PadIndexIsMultitapSlot(std::uint32_t unified_index);
// Callers pass 0 to 7.
std::uint32_t MemcardSlotToPort(std::uint32_t unified_index);
std::uint32_t MemcardSlotToMultitapSlot(std::uint32_t unified_index);

// "Mcd001.ps2" and "Mcd002.ps2" for the ports, "Mcd-Multitap1-Slot02.ps2" and so on for the
// multitap slots.
std::string MemcardDefaultFileName(std::uint32_t unified_index);

// The once-per-field memory-card work: the auto-eject countdowns, and the busy counter's
// decrement (returning its old value). Not built yet: recorded with the IOP's neighbour calls.
void MemcardAutoEjectVsync();
std::uint32_t MemcardBusyTick();
// The per-second tick of every slot's auto-eject countdown, which the CDVD drive's clock calls.
// Not built yet: recorded with the IOP's neighbour calls.
void MemcardTickAllSlots();
