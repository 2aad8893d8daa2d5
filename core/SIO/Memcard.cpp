/*
 * Converts between a unified index and its port and multitap slot, and builds default card file
 * names from the result. The lookup tables and the arithmetic describe the same layout and must
 * change together.
 */
#include "core/SIO/Memcard.h"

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

std::uint32_t PortAndSlotToPadIndex(std::uint32_t port, std::uint32_t slot)
{
	if (slot == 0)
		return port;
	return port == 0 ? slot + 1 : slot + 4;
}

// The pair comes back slot first, the reverse of the argument order of PortAndSlotToPadIndex:
// index 6 gives {2, 1}.
std::pair<std::uint32_t, std::uint32_t> PadIndexToPortAndSlot(std::uint32_t unified_index)
{
	if (unified_index >= 5)
		return {unified_index - 4, 1};
	if (unified_index < 2)
		return {0, unified_index};
	return {unified_index - 1, 0};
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
	// Index 3 is port 0, slot 2, and becomes Mcd-Multitap1-Slot03.ps2.
	return fmt::format("Mcd-Multitap{}-Slot{:02}.ps2", MemcardSlotToPort(unified_index) + 1,
		MemcardSlotToMultitapSlot(unified_index) + 1);
}

