#pragma once

#include <cstdint>

// Patches and cheats applied to the running game. The patch files are not read in this library yet,
// so nothing is active; the counts are plain state that tests set.
namespace Patch
{
	std::uint32_t ActiveGameDbPatchCount();
	std::uint32_t ActiveGamePatchCount();
	std::uint32_t ActiveCheatCount();
	// The sum of the three.
	std::uint32_t ActivePatchTotal();

	struct ActiveCounts
	{
		std::uint32_t game_db = 0;
		std::uint32_t game = 0;
		std::uint32_t cheats = 0;
	};
	ActiveCounts& ActiveCountsForTest();
} // namespace Patch
