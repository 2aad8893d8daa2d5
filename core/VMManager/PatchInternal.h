#pragma once

#include "core/VMManager/Patch.h"

#include <functional>

// The patch system's module state, shared by its source files (and read by tests).
namespace Patch::Internal
{
	// The loaded lists, for the current CRC.
	struct Store
	{
		PatchList game_db_groups;
		PatchList game_groups;
		PatchList cheat_groups;
		std::uint32_t current_crc = 0;
	};
	Store& TheStore();

	// What activation made of the lists.
	struct Activation
	{
		std::vector<std::string> enabled_cheats;
		std::vector<std::string> enabled_patches;
		std::vector<std::string> new_cheats;
		std::vector<std::string> new_patches;
		// Per enabled group: a null entry, then its commands. Points into the store's lists.
		std::vector<const PatchCommand*> commands;
		std::optional<float> aspect_ratio;
		std::optional<std::uint8_t> deinterlace;
	};
	Activation& TheActivation();

	// Both dynamic patch lists: the active ones and the game database's.
	DynamicPatchLists& DynamicPatches();

	// Calls line for every line of the text that is left after trimming and cutting comments,
	// as the parser sees it.
	void ForEachPatchLine(std::string_view text, const std::function<void(std::string_view line)>& line);
	// A group header of the lists: three or more characters, "[" first and "]" last.
	bool IsListHeader(std::string_view line);
} // namespace Patch::Internal
