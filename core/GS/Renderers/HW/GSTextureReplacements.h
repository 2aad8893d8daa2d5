#pragma once

#include <cstdint>

// Texture replacement and dumping: textures the game uploads are written out as files, and files
// of the same names are loaded in their place. Neither is built in this library yet: nothing is
// loaded and nothing dumped.
namespace GSTextureReplacements
{
	// Replacement textures held in the replacement cache.
	std::uint32_t LoadedCount();
	// Textures of the current game already dumped or queued for dumping.
	std::uint32_t DumpedTextureCount();
} // namespace GSTextureReplacements
