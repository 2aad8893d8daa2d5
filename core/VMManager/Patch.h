#pragma once

#include "core/Config/GameDatabase.h"

#include <cstdint>
#include <string_view>
#include <vector>

// Patches and cheats applied to the running game. The patch files are not read in this library yet,
// so nothing is active; the counts and the dynamic patch lists are plain state that tests set.
namespace Patch
{
	// A dynamic patch rewrites code wherever its pattern matches, as that code is compiled. The game
	// database and the patch files describe them alike.
	using DynamicPatchEntry = GameDatabase::DynamicPatchEntry;
	using DynamicPatch = GameDatabase::DynamicPatch;

	struct DynamicPatchLists
	{
		std::vector<DynamicPatch> active;
		std::vector<DynamicPatch> game_db;
	};
	DynamicPatchLists& DynamicPatchListsForTest();

	// Called by the EE recompiler before it reads the instruction at `address`: every dynamic patch
	// whose pattern words all match the code at address + offset writes its replacement words, the
	// enabled patches first, then the game database's.
	void RunDynamicPatchesOn(std::uint32_t address);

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

	// The aspect ratio and interlace mode that active patches ask for, written into the
	// configuration; and whether the last activation changed them. No patch file is read yet, so
	// no patch asks for either.
	void ApplyDisplayOverrides();
	bool DisplayOverridesChanged();
	// Re-reads which patches and cheats are on and activates them.
	void ActivatePatches(bool forceReload, bool verbose, bool verboseIfChanged, bool applyNow);
	// Rebuilds the patch set of a game from its patch and cheat folders and the game database.
	void RefreshPatchSet(std::string_view serial, std::uint32_t crc, bool forceReload, bool verbose,
		bool verboseIfChanged, bool applyNow);
} // namespace Patch
