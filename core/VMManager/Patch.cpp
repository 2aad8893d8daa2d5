#include "core/VMManager/Patch.h"

namespace
{
	Patch::ActiveCounts s_counts;
} // namespace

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
