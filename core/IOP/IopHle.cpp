#include "core/IOP/IopHle.h"

#include "core/IOP/IopMemory.h"

#include <string>
#include <vector>

namespace
{
	// The library name stands 12 bytes into an import table, 8 bytes long.
	constexpr std::uint32_t TABLE_NAME_OFFSET = 12;
	constexpr std::size_t NAME_LENGTH = 8;

	struct ImportRange
	{
		std::uint32_t first;
		std::uint32_t end;
		std::uint32_t table;
	};

	struct HleEntry
	{
		std::string library;
		std::uint16_t index;
		IopHleFunction function;
	};

	std::vector<ImportRange> s_ranges;
	std::vector<HleEntry> s_functions;
} // namespace

std::uint32_t FindIopModuleImportTable(std::uint32_t delay_slot_address)
{
	for (const ImportRange& range : s_ranges)
	{
		if (delay_slot_address >= range.first && delay_slot_address < range.end)
			return range.table;
	}
	return 0;
}

IopHleFunction GetIopHleFunction(std::string_view library, std::uint16_t index)
{
	for (const HleEntry& entry : s_functions)
	{
		if (entry.library == library && entry.index == index)
			return entry.function;
	}
	return nullptr;
}

int RunIopImportHook(std::uint32_t table, std::uint32_t delay_slot_word)
{
	if (table == 0)
		return 0;
	const IopHleFunction function =
		GetIopHleFunction(IopMemory::ReadString(table + TABLE_NAME_OFFSET, NAME_LENGTH), static_cast<std::uint16_t>(delay_slot_word & 0xffff));
	return function ? function() : 0;
}

void RegisterIopModuleImportTable(std::uint32_t first, std::uint32_t end, std::uint32_t table)
{
	s_ranges.push_back({first, end, table});
}

void RegisterIopHleFunction(std::string_view library, std::uint16_t index, IopHleFunction function)
{
	s_functions.push_back({std::string(library), index, function});
}

void ClearIopHleTables()
{
	s_ranges.clear();
	s_functions.clear();
}
