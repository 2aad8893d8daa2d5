// What keeps the cache's memory in check: once per vsync every record grows older and the ones
// unused for long enough go; the hash cache stays within its item budget; palettes are shared by
// contents. Also the small bookkeeping of sources and of the texture a draw keeps for the next.

#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheHost.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

namespace
{
	using namespace GSRectOps;

	// Vsyncs a source may go unused; small preloaded textures are cheap to keep and dear to redo.
	constexpr int32_t SourceIdleLimit = 3;
	constexpr int32_t SmallSourceIdleLimit = 30;
	// A target unused this long goes when another target overlaps it or memory holds all of it.
	constexpr int32_t TargetIdleLimit = 60;
	constexpr int32_t TargetIdleRestart = 10;
	constexpr int32_t RememberedSizeLimit = 120;
	// The hash cache's item budget, and the vsyncs an item without users is kept.
	constexpr size_t HashCacheBudget = 800;
	constexpr uint16_t OrphanLimit = 31;
	constexpr size_t PaletteBudget = 4096;

	bool IsSmallTexture(const GIFRegTEX0& TEX0)
	{
		const uint32_t tw = static_cast<uint32_t>(TEX0.TW);
		const uint32_t th = static_cast<uint32_t>(TEX0.TH);
		const uint32_t larger = std::max(tw, th);
		return larger < 10 || (larger == 10 && std::min(tw, th) < 9);
	}
} // namespace

void GSTextureCache::AgeEntries()
{
	const bool preloading = m_host.Options().texture_preloading != 0;
	std::vector<Source*> expired;
	for (Source* s : m_sourceIndex.Sources())
	{
		const int32_t limit = (!s->hash_entry && preloading && IsSmallTexture(s->tex0_value)) ? SmallSourceIdleLimit : SourceIdleLimit;
		if (s->idle_vsyncs >= limit)
			expired.push_back(s);
		else
			s->idle_vsyncs++;
	}
	for (Source* s : expired)
		m_sourceIndex.RemoveSource(s);

	TrimHashCache();

	for (int32_t kind : {ColorTarget, DepthTarget})
	{
		FastList<Target*>& list = m_targetLists[kind];
		for (uint16_t node = list.First(); node != 0;)
		{
			Target* t = list[node];
			node = list.Next(node);
			if (t->idle_vsyncs < TargetIdleLimit)
			{
				t->idle_vsyncs++;
				continue;
			}

			bool overlapped = false;
			for (int32_t otherKind : {ColorTarget, DepthTarget})
			{
				for (const Target* o : m_targetLists[otherKind])
				{
					if (o == t)
						continue;
					uint32_t start = t->Tbp0();
					uint32_t end = t->WrappedLastBlock();
					const uint32_t otherEnd = o->WrappedLastBlock();
					if (otherEnd > GSLocalMemory::BlockCount && end < o->Tbp0())
					{
						start += GSLocalMemory::BlockCount;
						end += GSLocalMemory::BlockCount;
					}
					if (start <= otherEnd && end >= o->Tbp0())
					{
						overlapped = true;
						break;
					}
				}
				if (overlapped)
					break;
			}
			const bool whollyDirty = !t->dirty_areas.Empty() &&
									 Contains(t->dirty_areas.UnionIn(t->tex0_value, {t->valid_area.right, t->valid_area.bottom}),
										 t->valid_area);
			if (overlapped || whollyDirty)
				DeleteTarget(t);
			else
				t->idle_vsyncs = TargetIdleRestart;
		}
	}

	for (uint16_t node = m_rememberedSizes.First(); node != 0;)
	{
		TargetHeightElem& elem = m_rememberedSizes[node];
		const uint16_t next = m_rememberedSizes.Next(node);
		if (elem.stale_vsyncs >= RememberedSizeLimit)
			m_rememberedSizes.Erase(node);
		else
			elem.stale_vsyncs++;
		node = next;
	}
}

GSTextureCache::HashCacheMap::iterator GSTextureCache::RemoveHashCacheEntry(HashCacheMap::iterator it)
{
	HashCacheItem& item = it->second;
	(item.from_replacement_file ? m_replacementBytes : m_hashCacheBytes) -= GSDevice::PoolMemoryOf(item.texture);
	GSDevice::RecycleTexture(item.texture);
	return m_hashedTextures.erase(it);
}

void GSTextureCache::TrimHashCache()
{
	bool collecting = m_hashedTextures.size() > HashCacheBudget;
	m_hashTrimCandidates.clear();
	// Every orphan ages at every vsync, whatever the size; candidates are only wanted while the
	// cache is over its budget.
	for (auto it = m_hashedTextures.begin(); it != m_hashedTextures.end();)
	{
		HashCacheItem& item = it->second;
		if (item.user_count > 0)
		{
			++it;
			continue;
		}
		if (++item.orphan_vsyncs >= OrphanLimit)
		{
			it = RemoveHashCacheEntry(it);
			continue;
		}
		if (collecting)
		{
			if (m_hashedTextures.size() > HashCacheBudget)
				m_hashTrimCandidates.push_back(it);
			else
				collecting = false;
		}
		++it;
	}
	if (!collecting)
		return;

	std::stable_sort(m_hashTrimCandidates.begin(), m_hashTrimCandidates.end(),
		[](HashCacheMap::iterator a, HashCacheMap::iterator b) { return a->second.orphan_vsyncs > b->second.orphan_vsyncs; });
	for (HashCacheMap::iterator it : m_hashTrimCandidates)
	{
		if (m_hashedTextures.size() <= HashCacheBudget)
			break;
		RemoveHashCacheEntry(it);
	}
	m_hashTrimCandidates.clear();
}

std::shared_ptr<GSTextureCache::Palette> GSTextureCache::LookupPalette(const uint32_t* clut, uint16_t count, bool createTexture)
{
	PaletteStore::Map& map = m_paletteStore.MapFor(count);
	if (const auto it = map.find({clut, count}); it != map.end())
	{
		if (createTexture)
			it->second->Texture();
		return it->second;
	}

	if (map.size() > PaletteBudget)
	{
		for (auto it = map.begin(); it != map.end();)
			it = it->second.use_count() == 1 ? map.erase(it) : std::next(it);
	}
	auto palette = std::make_shared<Palette>(clut, count);
	if (createTexture)
		palette->Texture();
	map.emplace(PaletteStore::Key{palette->clut_copy.data(), count}, palette);
	return palette;
}

void GSTextureCache::SetTemporaryTexture(GSTexture* texture)
{
	if (m_temporaryTexture && m_temporaryTexture != texture)
		GSDevice::RecycleTexture(m_temporaryTexture);
	m_temporaryTexture = texture;
}

void GSTextureCache::SetTemporaryTextureInfo(int32_t baseBlock, int32_t yOffset, int32_t thirdWord)
{
	m_temporaryDesc.base_block = baseBlock;
	m_temporaryDesc.y_offset = yOffset;
	m_temporaryDesc.third_word = thirdWord;
	m_temporaryDesc.rect = {0, 0, 0, 0};
}

void GSTextureCache::ReleaseLastSource()
{
	if (!m_drawOnlySource)
		return;
	if (HashCacheItem* entry = m_drawOnlySource->hash_entry; entry && --entry->user_count == 0)
		entry->orphan_vsyncs = 0;
	delete m_drawOnlySource;
	m_drawOnlySource = nullptr;
}

GSSize GSTextureCache::RegionSize(SourceRegion region, int32_t width, int32_t height)
{
	const GSRect r = RegionRect(region, width, height);
	return {r.right - r.left, r.bottom - r.top};
}

void GSTextureCache::Source::SetTexture(GSTexture* texture, float scale, GSSize size, HashCacheItem* entry, bool borrowed)
{
	GSTextureCache* cache = GSActiveTextureCache;
	// A texture made from a target is counted with the targets, as its destruction does.
	uint64_t* counter = cache ? (source_target ? &cache->m_targetBytes : &cache->m_sourceBytes) : nullptr;
	if (hash_entry)
	{
		if (--hash_entry->user_count == 0)
			hash_entry->orphan_vsyncs = 0;
	}
	else if (!borrowed_texture && host_texture)
	{
		if (counter)
			*counter -= GSDevice::PoolMemoryOf(host_texture);
		GSDevice::RecycleTexture(host_texture);
	}

	host_texture = texture;
	borrowed_texture = borrowed ? 1 : 0;
	hash_entry = entry;
	gs_size = size;
	upscale = scale;
	if (entry)
		entry->user_count++;
	else if (!borrowed && texture && counter)
		*counter += GSDevice::PoolMemoryOf(texture);
}
