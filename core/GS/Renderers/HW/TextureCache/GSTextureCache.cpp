// The texture cache's life, its lists and indexes: construction and teardown, purges, remembered
// target sizes, the page index of sources and the hash maps' keys.

#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSDownloadTexture.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include <sys/mman.h>

GSTextureCache* GSActiveTextureCache = nullptr;

namespace
{
	// Anonymous pages: page aligned (more than the 32 bytes the texel readers want), untouched
	// pages cost nothing, and a size the system cannot give is refused rather than fatal.
	uint8_t* AllocateScratch(size_t bytes)
	{
		void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		return memory == MAP_FAILED ? nullptr : static_cast<uint8_t*>(memory);
	}

	// Folds 64 bits into a running hash (the finaliser of splitmix64).
	size_t Mix(size_t seed, uint64_t value)
	{
		uint64_t z = seed ^ (value + 0x9E3779B97F4A7C15ull + (static_cast<uint64_t>(seed) << 6) + (seed >> 2));
		z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
		z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
		return static_cast<size_t>(z ^ (z >> 31));
	}

	size_t MixRect(size_t seed, const GSRect& r)
	{
		seed = Mix(seed, (static_cast<uint64_t>(static_cast<uint32_t>(r.left)) << 32) | static_cast<uint32_t>(r.top));
		return Mix(seed, (static_cast<uint64_t>(static_cast<uint32_t>(r.right)) << 32) | static_cast<uint32_t>(r.bottom));
	}
} // namespace

std::unique_ptr<GSTextureCache> GSTextureCache::Create(GSTextureCacheHost& host, Error* error, size_t scratchBytes)
{
	uint8_t* scratch = AllocateScratch(scratchBytes);
	if (!scratch)
	{
		const int err = errno;
		Logging::InfoErrorPrintf("Failed to allocate unswizzle buffer");
		Error::StoreErrnoWithPrefix(error, "Failed to allocate unswizzle buffer: mmap() failed: ", err);
		return nullptr;
	}
	std::unique_ptr<GSTextureCache> cache(new GSTextureCache(host, scratch, scratchBytes));
	GSActiveTextureCache = cache.get();
	return cache;
}

GSTextureCache::GSTextureCache(GSTextureCacheHost& host, uint8_t* scratch, size_t scratchBytes)
	: m_host(host)
	, m_texelScratch(scratch)
	, m_texelScratchSize(scratchBytes)
{
}

GSTextureCache::~GSTextureCache()
{
	// Everything that gives textures back runs while this is still the active cache, so that the
	// records find the counters they subtract from.
	GSTextureCache* const previous = GSActiveTextureCache;
	GSActiveTextureCache = this;
	Purge(true, true, true);
	m_hashTrimCandidates.clear();
	m_paletteStore.Clear();
	GSActiveTextureCache = previous == this ? nullptr : previous;

	munmap(m_texelScratch, m_texelScratchSize);
}

void GSTextureCache::ReleaseTemporaryTexture()
{
	if (!m_temporaryTexture)
		return;
	GSDevice::RecycleTexture(m_temporaryTexture);
	m_temporaryTexture = nullptr;
}

void GSTextureCache::Purge(bool sources, bool targets, bool hashCache)
{
	ReleaseTemporaryTexture();

	// A source may sample a target's texture or use a hash-cache texture: neither may go while
	// the source stays.
	if (sources || targets || hashCache)
	{
		m_sourceIndex.RemoveAll();
		if (m_drawOnlySource)
		{
			if (HashCacheItem* entry = m_drawOnlySource->hash_entry; entry && --entry->user_count == 0)
				entry->orphan_vsyncs = 0;
			delete m_drawOnlySource;
			m_drawOnlySource = nullptr;
		}
		m_paletteStore.Clear();
		m_sourceBytes = 0;
	}

	if (targets)
	{
		for (FastList<Target*>& list : m_targetLists)
		{
			// Unlinked before deletion, so that the list is whole while a destructor runs.
			while (!list.Empty())
			{
				Target* target = list.Front();
				list.Erase(list.First());
				delete target;
			}
			list.Reset();
		}
		m_rememberedSizes.Reset();
		if (m_offsetQueries.Size() != 0)
			m_offsetQueries.Clear();
		m_targetBytes = 0;
	}

	if (hashCache)
	{
		for (auto& [key, item] : m_hashedTextures)
			GSDevice::RecycleTexture(item.texture);
		m_hashedTextures.clear();
		m_hashTrimCandidates.clear();
		m_hashCacheBytes = 0;
		m_replacementBytes = 0;
	}
}

GSSize GSTextureCache::RememberTargetHeight(uint32_t TBP0, uint32_t TBW, uint32_t PSM, int32_t width, int32_t height,
	bool grow)
{
	const uint32_t key = TBP0 | ((TBW << 14) & 0xFFFFFu) | ((PSM << 20) & 0x3FFFFFFu);
	for (auto it = m_rememberedSizes.begin(); it != m_rememberedSizes.end(); ++it)
	{
		TargetHeightElem& elem = *it;
		if (elem.key_bits != key)
			continue;
		if (grow)
		{
			elem.gs_width = std::max(elem.gs_width, width);
			elem.gs_height = std::max(elem.gs_height, height);
		}
		if (it.Index() != m_rememberedSizes.First())
			m_rememberedSizes.MoveToFront(it.Index());
		elem.stale_vsyncs = 0;
		return {elem.gs_width, elem.gs_height};
	}
	// A list that cannot take more only forgets; the caller still gets its size.
	m_rememberedSizes.InsertFront({key, width, height, 0});
	return {width, height};
}

GSRect GSTextureCache::RegionRect(SourceRegion region, int32_t width, int32_t height)
{
	GSRect rect = {0, 0, width, height};
	if (region.HasX())
		rect.left = region.MinX(), rect.right = region.MaxX();
	if (region.HasY())
		rect.top = region.MinY(), rect.bottom = region.MaxY();
	return rect;
}

size_t GSTextureCache::HashCacheKeyHash::operator()(const HashCacheKey& key) const
{
	size_t seed = Mix(0, key.texel_hash);
	seed = Mix(seed, key.clut_hash);
	seed = Mix(seed, key.format_bits);
	seed = Mix(seed, key.texa_bits);
	return Mix(seed, (static_cast<uint64_t>(key.extent_x) << 16) | key.extent_y);
}

GSTextureCache::OffsetQueryCache::OffsetQueryCache()
{
	m_map.reserve(Capacity);
}

const GSTextureCache::OffsetQueryResult* GSTextureCache::OffsetQueryCache::Find(const OffsetQueryKey& key) const
{
	const auto it = m_map.find(key);
	return it == m_map.end() ? nullptr : &it->second;
}

void GSTextureCache::OffsetQueryCache::Insert(const OffsetQueryKey& key, const OffsetQueryResult& result)
{
	if (m_map.size() >= Capacity)
		m_map.clear();
	m_map.insert_or_assign(key, result);
}

size_t GSTextureCache::OffsetQueryCache::KeyHash::operator()(const OffsetQueryKey& key) const
{
	size_t seed = Mix(0, (static_cast<uint64_t>(key.source_psm) << 32) | key.source_block);
	seed = Mix(seed, key.source_tbw);
	seed = MixRect(seed, key.source_rect);
	seed = Mix(seed, (static_cast<uint64_t>(key.destination_psm) << 32) | key.destination_block);
	seed = Mix(seed, key.destination_tbw);
	return MixRect(seed, key.destination_valid);
}

size_t GSTextureCache::PaletteStore::KeyHash::operator()(const Key& key) const
{
	size_t seed = Mix(0, key.entry_count);
	for (uint32_t i = 0; i + 1 < key.entry_count; i += 2)
		seed = Mix(seed, key.clut[i] | (static_cast<uint64_t>(key.clut[i + 1]) << 32));
	return seed;
}

bool GSTextureCache::PaletteStore::KeyEqual::operator()(const Key& a, const Key& b) const
{
	return a.entry_count == b.entry_count && std::memcmp(a.clut, b.clut, a.entry_count * sizeof(uint32_t)) == 0;
}

void GSTextureCache::PaletteStore::Clear()
{
	for (Map& map : m_maps)
	{
		map.clear();
		map.rehash(0);
	}
}

bool GSTextureCache::SourcePageIndex::Register(Source* source)
{
	m_sources.insert(source);

	std::vector<uint32_t> linked;
	bool complete = true;
	ForEachPage(source->page_span, [&](uint32_t page) {
		if (!complete)
			return;
		const uint16_t node = m_pageLists[page].InsertFront(source);
		if (node == 0)
		{
			complete = false;
			return;
		}
		source->page_node[page] = node;
		linked.push_back(page);
	});
	if (complete)
		return true;

	// Removal walks every page of the span, so a source must be on all of them or on none.
	for (const uint32_t page : linked)
		m_pageLists[page].Erase(source->page_node[page]);
	m_sources.erase(source);
	Logging::InfoErrorPrintf("TC: A page list is full; source at %x is not cached.", source->Tbp0());
	return false;
}

void GSTextureCache::SourcePageIndex::RemoveAll()
{
	for (Source* source : m_sources)
	{
		if (HashCacheItem* entry = source->hash_entry; entry && --entry->user_count == 0)
			entry->orphan_vsyncs = 0;
		delete source;
	}
	m_sources.clear();
	for (FastList<Source*>& list : m_pageLists)
		list.Reset();
}
