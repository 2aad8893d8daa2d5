/*
 * Answers both replacement counts with constant zero, reading no shared state.
 */
#include "core/GS/Renderers/HW/GSTextureReplacements.h"

std::uint32_t GSTextureReplacements::LoadedCount()
{
	return 0;
}

std::uint32_t GSTextureReplacements::DumpedTextureCount()
{
	return 0;
}
