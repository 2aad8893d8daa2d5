#pragma once

#include "core/Config/OlvixConfig.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"

#include <cstdint>
#include <utility>

class GSTexture;

// Texture replacement and dumping: the loader thread, the replacement cache and the dump writer.
// Until they are built there is nothing to load, dump or tear down, and these calls of the GS
// front do nothing.
namespace GSTextureReplacements
{
	// A hardware renderer starts: the loader and the caches get ready.
	inline void Startup()
	{
	}
	// Once per vsync with replacements on: hands the textures loaded since to the texture cache.
	inline void UploadPendingTextures()
	{
	}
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
	// Whether any replacement is known for the running game.
	inline bool HasReplacements()
	{
		return false;
	}
	// Whether a replacement exists for the texture of this hash-cache key.
	inline bool HasReplacementForTexture(const GSTextureCache::HashCacheKey& key)
	{
		(void)key;
		return false;
	}
	// The replacement texture for the key (null when none is loaded); pending is set while a
	// load is under way. Its alpha range is stored in alphaRange.
	inline GSTexture* FindReplacementTexture(const GSTextureCache::HashCacheKey& key, bool mipmapped, bool& pending,
		std::pair<uint8_t, uint8_t>& alphaRange)
	{
		(void)key;
		(void)mipmapped;
		(void)alphaRange;
		pending = false;
		return nullptr;
	}
	// Writes the texture of the key to the dump folder (level number level).
	inline void DumpTexture(const GSTextureCache::HashCacheKey& key, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
		GSTextureCache::SourceRegion region, int32_t level)
	{
		(void)key;
		(void)TEX0;
		(void)TEXA;
		(void)region;
		(void)level;
	}
	// The replacement folder is read again.
	inline void ScanDirectory()
	{
	}
	// Replacement textures held in the replacement cache.
	std::uint32_t LoadedCount();
	// Textures of the current game already dumped or queued for dumping.
	std::uint32_t DumpedTextureCount();
} // namespace GSTextureReplacements
