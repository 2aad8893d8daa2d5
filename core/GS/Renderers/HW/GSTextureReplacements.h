#pragma once

#include "core/Config/OlvixConfig.h"

#include <cstdint>

// Texture replacement and dumping: the loader thread, the replacement cache and the dump writer.
// Until they are built there is nothing to load, dump or tear down, and these calls of the GS
// front do nothing.
namespace GSTextureReplacements
{
	// Stops the loader and forgets every replacement.
	inline void Teardown()
	{
	}
	// The options changed while a hardware renderer runs; previous are the ones before.
	inline void OnOptionsChanged(const OlvixConfig::GraphicsOptions& previous)
	{
		(void)previous;
	}
	// Another game started: its replacement folder is scanned.
	inline void OnGameChanged()
	{
	}
	// Replacement textures held in the replacement cache.
	std::uint32_t LoadedCount();
	// Textures of the current game already dumped or queued for dumping.
	std::uint32_t DumpedTextureCount();
} // namespace GSTextureReplacements
