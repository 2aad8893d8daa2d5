#include "core/VMManager/Patch.h"

#include "common/Logging.h"
#include "core/Memory/vtlb.h"

#include <cstring>

namespace
{
	Patch::ActiveCounts s_counts;
	Patch::DynamicPatchLists s_dynamicPatches;

	// The pattern is read on physical memory, so a patch matches whichever mapping the code runs
	// under; an address without host memory behind it never matches.
	bool PatternMatches(const Patch::DynamicPatch& patch, std::uint32_t address)
	{
		for (const Patch::DynamicPatchEntry& entry : patch.pattern)
		{
			const void* const host = vtlb_PhysToHostPtr((address + entry.offset) & 0x1FFFFFFF);
			if (!host)
				return false;
			std::uint32_t word;
			std::memcpy(&word, host, sizeof(word));
			if (word != entry.value)
				return false;
		}
		return true;
	}

	void ApplyMatching(const std::vector<Patch::DynamicPatch>& patches, std::uint32_t address)
	{
		for (const Patch::DynamicPatch& patch : patches)
		{
			if (!PatternMatches(patch, address))
				continue;
			Logging::InfoPrintf("Applying Dynamic Patch to address 0x%08X", address);
			for (const Patch::DynamicPatchEntry& entry : patch.replacement)
				vtlb_WriteVirtual32(address + entry.offset, entry.value);
		}
	}
} // namespace

Patch::DynamicPatchLists& Patch::DynamicPatchListsForTest()
{
	return s_dynamicPatches;
}

void Patch::RunDynamicPatchesOn(std::uint32_t address)
{
	ApplyMatching(s_dynamicPatches.active, address);
	ApplyMatching(s_dynamicPatches.game_db, address);
}

std::uint32_t Patch::ActiveGameDbPatchCount()
{
	return s_counts.game_db;
}

std::uint32_t Patch::ActiveGamePatchCount()
{
	return s_counts.game;
}

std::uint32_t Patch::ActiveCheatCount()
{
	return s_counts.cheats;
}

std::uint32_t Patch::ActivePatchTotal()
{
	return s_counts.game_db + s_counts.game + s_counts.cheats;
}

Patch::ActiveCounts& Patch::ActiveCountsForTest()
{
	return s_counts;
}

void Patch::ApplyDisplayOverrides()
{
}

bool Patch::DisplayOverridesChanged()
{
	return false;
}

void Patch::ActivatePatches(bool, bool, bool, bool)
{
}

void Patch::RefreshPatchSet(std::string_view, std::uint32_t, bool, bool, bool, bool)
{
}
