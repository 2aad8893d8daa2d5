#pragma once

#include <cstdint>
#include <string>
#include <utility>

// Memory-card places share the unified index of the controllers: 0 and 1 are the two ports
// without a multitap, 2-4 the multitap slots 1-3 of port 0, 5-7 those of port 1.

bool PadIndexIsMultitapSlot(std::uint32_t unified_index);
// Callers pass 0 to 7.
std::uint32_t MemcardSlotToPort(std::uint32_t unified_index);
std::uint32_t MemcardSlotToMultitapSlot(std::uint32_t unified_index);

// Slot 0 is the port itself; multitap slots 1-3 are 2-4 on port 0 and 5-7 on port 1.
std::uint32_t PortAndSlotToPadIndex(std::uint32_t port, std::uint32_t slot);
// (multitap slot, port) of a unified index 0-7.
std::pair<std::uint32_t, std::uint32_t> PadIndexToPortAndSlot(std::uint32_t unified_index);

// "Mcd001.ps2" and "Mcd002.ps2" for the ports, "Mcd-Multitap1-Slot02.ps2" and so on for the
// multitap slots.
std::string MemcardDefaultFileName(std::uint32_t unified_index);

// The slot table, the auto-eject countdowns and the busy counter are in core/SIO/Memcard/.
