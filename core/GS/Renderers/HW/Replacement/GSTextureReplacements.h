#pragma once

#include "core/Config/OlvixConfig.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"

#include <cstdint>
#include <utility>

class GSLocalMemory;
class GSTexture;

// Texture replacement and dumping. Users put image files named after hash-cache keys into the
// game's folder under the "Textures" data folder (loose, or in an archive named after the game);
// the texture cache asks here for such a replacement whenever it hashes a texture, and hands
// textures here to be written out as PNG files under the same names.
//
// Everything is called on the GS thread. Files are read and PNG files written either on the spot
// or on one worker thread this namespace owns (see GSTextureReplacementCache.h).
namespace GSTextureReplacements
{
	// A hardware renderer starts: reads the game serial, starts the worker when loading or dumping
	// is on, and scans the replacement folder.
	void Startup();
	// Once per vsync with replacements on: hands the textures loaded since to the texture cache.
	void UploadPendingTextures();
	// Stops the worker and forgets every replacement and every dumped name.
	void Teardown();
	// The options changed while a hardware renderer runs (the new ones are in GSActiveOptions);
	// previous are the ones before.
	void OnOptionsChanged(const OlvixConfig::GraphicsOptions& previous);
	// The game may have changed: a new serial scans its folder and forgets what was dumped.
	void OnGameChanged();
	// Rebuilds the list of replacement files of the current game.
	void ScanDirectory();

	// Whether any replacement file is known for the running game.
	bool HasReplacements();
	// Whether a replacement exists for the texture of this key under any palette.
	bool HasReplacementForTexture(const GSTextureCache::HashCacheKey& key);
	// The replacement texture for the key (a new device texture the caller owns), or null: when
	// none exists, when its file fails to load, or while it loads on the worker (pending is then
	// set). alphaRange receives the lowest and highest alpha of its level 0.
	GSTexture* FindReplacementTexture(const GSTextureCache::HashCacheKey& key, bool mipmapped, bool& pending,
		std::pair<uint8_t, uint8_t>& alphaRange);

	// Queues the texture of the key (level number level, read from memory with TEX0 and TEXA over
	// the region) to be written to the game's dump folder, unless it was dumped before, has a
	// replacement or its file exists.
	void DumpTexture(const GSTextureCache::HashCacheKey& key, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
		GSTextureCache::SourceRegion region, const GSLocalMemory& memory, uint32_t level);
	// Forgets which textures were dumped (they are dumped again unless their files exist).
	void ForgetDumpedTextures();

	// Replacement images held in memory.
	std::uint32_t LoadedCount();
	// Textures of the current game already dumped or queued for dumping.
	std::uint32_t DumpedTextureCount();
} // namespace GSTextureReplacements
