#include "core/SIO/Memcard.h"

#include "core/IOP/IopNeighbourCalls.h"

#include <array>
#include <fmt/format.h>

namespace
{
	constexpr std::array<std::uint32_t, 8> SlotPorts = {0, 1, 0, 0, 0, 1, 1, 1};
	constexpr std::array<std::uint32_t, 8> SlotMultitapSlots = {0, 0, 1, 2, 3, 1, 2, 3};
} // namespace

bool PadIndexIsMultitapSlot(std::uint32_t unified_index)
{
	return unified_index >= 2;
}

std::uint32_t MemcardSlotToPort(std::uint32_t unified_index)
{
	return SlotPorts[unified_index];
}

std::uint32_t MemcardSlotToMultitapSlot(std::uint32_t unified_index)
{
	return SlotMultitapSlots[unified_index];
}

std::string MemcardDefaultFileName(std::uint32_t unified_index)
{
	if (!PadIndexIsMultitapSlot(unified_index))
		return fmt::format("Mcd{:03}.ps2", unified_index + 1);
	return fmt::format("Mcd-Multitap{}-Slot{:02}.ps2", MemcardSlotToPort(unified_index) + 1,
		MemcardSlotToMultitapSlot(unified_index) + 1);
}

void MemcardAutoEjectVsync()
{
	RecordIopNeighbourCall("MemcardAutoEjectVsync");
}

std::uint32_t MemcardBusyTick()
{
	return RecordIopNeighbourCall("MemcardBusyTick");
}

void MemcardTickAllSlots()
{
	RecordIopNeighbourCall("MemcardTickAllSlots");
}
