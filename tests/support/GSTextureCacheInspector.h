#pragma once

#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class GSDownloadTexture;
class GSTexture;

// The tests' view of a texture cache: its lists in order, its sources per page, the sums its byte
// counters must equal, and every texture it holds. It also stands in for the creation paths that
// put records into the cache (targets, sources, palettes, hash-cache items), each of which counts
// what it adds exactly as the cache would.
class GSTextureCacheInspector
{
public:
	using Target = GSTextureCache::Target;
	using Source = GSTextureCache::Source;

	explicit GSTextureCacheInspector(GSTextureCache& cache)
		: m_cache(cache)
	{
	}

	// A list, most recently used first.
	std::vector<Target*> Targets(int32_t kind) const;
	// The sources on a page's list, most recently used first.
	std::vector<Source*> SourcesOnPage(uint32_t page) const;
	// The pages whose lists hold the source, and how often each does.
	std::vector<std::pair<uint32_t, uint32_t>> PagesOf(const Source* source) const;
	size_t SourceCount() const { return m_cache.m_sourceIndex.Sources().size(); }
	size_t PaletteCount() const { return m_cache.m_paletteStore.Size(); }
	size_t HashCacheSize() const { return m_cache.m_hashedTextures.size(); }
	FastList<GSTextureCache::TargetHeightElem>& RememberedSizes() { return m_cache.m_rememberedSizes; }

	// What each byte counter should hold: the estimates of the textures the records own.
	struct ByteSums
	{
		uint64_t source;
		uint64_t target;
		uint64_t hash_cache;
		uint64_t replacement;
	};
	ByteSums Sums() const;
	// Whether every counter equals its sum, naming the ones that do not.
	testing::AssertionResult CountersMatch() const;
	// Every texture the cache holds (targets, own source textures, palettes, hash-cache items, the
	// temporary texture), each once.
	std::vector<const GSTexture*> LiveTextures() const;

	// Puts a target (its texture attached) at the front of its list and counts its texture.
	void AdoptTarget(Target* target);
	// Registers a source whose page span is set and counts its own texture as the cache would
	// (with the targets when it was made from one). False when the index refused it; the caller
	// keeps it then.
	bool RegisterSource(Source* source);
	// Adds a palette to the store.
	void AddPalette(const std::shared_ptr<GSTextureCache::Palette>& palette);
	// Adds a hash-cache item without users and counts its texture.
	GSTextureCache::HashCacheItem& AddHashItem(const GSTextureCache::HashCacheKey& key, GSTexture* texture, bool fromReplacement);

	// The hash cache's byte counter, for tests of the budget the renderer keeps.
	uint64_t& HashCacheByteCounter() { return m_cache.m_hashCacheBytes; }
	GSTexture*& TemporaryTexture() { return m_cache.m_temporaryTexture; }
	GSTextureCache::TemporaryTextureDesc& TemporaryDesc() { return m_cache.m_temporaryDesc; }
	Source*& DrawOnlySource() { return m_cache.m_drawOnlySource; }
	const std::array<int32_t, 4>& MoveRedirect() const { return m_cache.m_moveRedirect; }
	// The download textures of read-backs: 32-bit colour, 16-bit, 32-bit depth.
	std::array<const GSDownloadTexture*, 3> DownloadTextures() const;

private:
	GSTextureCache& m_cache;
};
