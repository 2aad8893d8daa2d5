/*
 * Reads the cache's private lists, index and maps directly, and recomputes from them what the byte
 * counters should hold. The functions that add targets, sources and hash-cache items raise the
 * same counters by the same pool estimate that the sums use, so the two sides agree as long as the
 * cache keeps its own accounting right. One ownership test decides for both sides whether a
 * source's texture counts, and a source made from a target counts with the targets. The views
 * return copies of pointers, and the records stay with the cache.
 */
#include "GSTextureCacheInspector.h"

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSDownloadTexture.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <algorithm>
#include <set>
#include <string>

namespace
{
	// Whether the source's texture is its own to give back.
	bool OwnsTexture(const GSTextureCache::Source* source)
	{
		// A texture from a hash-cache entry is summed with its item, so counting it through the
		// source as well would count it twice.
		return source->host_texture && !source->borrowed_texture && !source->hash_entry;
	}
} // namespace

std::vector<GSTextureCacheInspector::Target*> GSTextureCacheInspector::Targets(int32_t kind) const
{
	// A snapshot: later changes to the list do not show in it, and its pointers last only as long
	// as the cache keeps the targets. The kind is used directly as the list index.
	std::vector<Target*> targets;
	for (Target* target : m_cache.m_targetLists[kind])
		targets.push_back(target);
	return targets;
}

std::vector<GSTextureCacheInspector::Source*> GSTextureCacheInspector::SourcesOnPage(uint32_t page) const
{
	std::vector<Source*> sources;
	for (Source* source : m_cache.m_sourceIndex.PageList(page))
		sources.push_back(source);
	return sources;
}

std::vector<std::pair<uint32_t, uint32_t>> GSTextureCacheInspector::PagesOf(const Source* source) const
{
	std::vector<std::pair<uint32_t, uint32_t>> pages;
	for (uint32_t page = 0; page < GSTextureCache::PageCount; page++)
	{
		// Counts repeats instead of stopping at the first hit, so a source listed twice on page 5
		// gives {5, 2} and a test can notice a double registration.
		uint32_t count = 0;
		for (const Source* listed : m_cache.m_sourceIndex.PageList(page))
			count += listed == source ? 1 : 0;
		// Pages without the source are left out; the rest come in ascending order.
		if (count)
			pages.emplace_back(page, count);
	}
	return pages;
}

GSTextureCacheInspector::ByteSums GSTextureCacheInspector::Sums() const
{
	ByteSums sums = {0, 0, 0, 0};
	for (const FastList<Target*>& list : m_cache.m_targetLists)
	{
		for (const Target* target : list)
			sums.target += target->host_texture ? GSDevice::PoolMemoryOf(target->host_texture) : 0;
	}

	// Several sources and the store can share one palette. The set counts it once, and also keeps
	// a palette that only a source still refers to.
	std::set<const GSTextureCache::Palette*> palettes;
	auto countSource = [&](const Source* source) {
		if (OwnsTexture(source))
			(source->source_target ? sums.target : sums.source) += GSDevice::PoolMemoryOf(source->host_texture);
		if (source->shared_palette)
			palettes.insert(source->shared_palette.get());
	};
	for (const Source* source : m_cache.m_sourceIndex.Sources())
		countSource(source);
	// Held in a field of its own, outside the index's walk above, so it has to be added
	// separately.
	if (m_cache.m_drawOnlySource)
		countSource(m_cache.m_drawOnlySource);
	for (size_t map = 0; map < 2; map++)
	{
		for (const auto& [key, palette] : m_cache.m_paletteStore.MapAt(map))
			palettes.insert(palette.get());
	}
	// Palette textures have no counter of their own; their bytes belong to the source sum.
	for (const GSTextureCache::Palette* palette : palettes)
		sums.source += palette->palette_texture ? GSDevice::PoolMemoryOf(palette->palette_texture) : 0;

	for (const auto& [key, item] : m_cache.m_hashedTextures)
		(item.from_replacement_file ? sums.replacement : sums.hash_cache) += GSDevice::PoolMemoryOf(item.texture);
	return sums;
}

testing::AssertionResult GSTextureCacheInspector::CountersMatch() const
{
	const ByteSums sums = Sums();
	std::string wrong;
	// Gathers every mismatch instead of stopping at the first. A counter of 4096 against an empty
	// sum reads "target bytes is 4096, the textures sum to 0", and further ones follow after a
	// semicolon.
	auto check = [&wrong](const char* name, uint64_t counter, uint64_t sum) {
		if (counter != sum)
			wrong += std::string(wrong.empty() ? "" : "; ") + name + " is " + std::to_string(counter) + ", the textures sum to " +
					 std::to_string(sum);
	};
	check("source bytes", m_cache.m_sourceBytes, sums.source);
	check("target bytes", m_cache.m_targetBytes, sums.target);
	check("hash-cache bytes", m_cache.m_hashCacheBytes, sums.hash_cache);
	check("replacement bytes", m_cache.m_replacementBytes, sums.replacement);
	if (wrong.empty())
		return testing::AssertionSuccess();
	return testing::AssertionFailure() << wrong;
}

std::vector<const GSTexture*> GSTextureCacheInspector::LiveTextures() const
{
	// A set, because one palette can be reached through several sources and the store.
	std::set<const GSTexture*> textures;
	for (const FastList<Target*>& list : m_cache.m_targetLists)
	{
		for (const Target* target : list)
			textures.insert(target->host_texture);
	}
	for (const Source* source : m_cache.m_sourceIndex.Sources())
	{
		// Textures a source does not own are skipped; those of hash-cache entries come in through
		// the item loop below.
		if (OwnsTexture(source))
			textures.insert(source->host_texture);
		if (source->shared_palette)
			textures.insert(source->shared_palette->palette_texture);
	}
	if (m_cache.m_drawOnlySource && OwnsTexture(m_cache.m_drawOnlySource))
		textures.insert(m_cache.m_drawOnlySource->host_texture);
	for (size_t map = 0; map < 2; map++)
	{
		for (const auto& [key, palette] : m_cache.m_paletteStore.MapAt(map))
			textures.insert(palette->palette_texture);
	}
	for (const auto& [key, item] : m_cache.m_hashedTextures)
		textures.insert(item.texture);
	textures.insert(m_cache.m_temporaryTexture);
	// Records without a texture and an unset temporary texture were inserted unchecked above, so
	// the null they leave is removed once here.
	textures.erase(nullptr);
	// The order is that of the set's pointers and says nothing about use or age.
	return {textures.begin(), textures.end()};
}

void GSTextureCacheInspector::AdoptTarget(Target* target)
{
	// The kind must be set already, as it selects the list.
	m_cache.m_targetLists[target->kind].InsertFront(target);
	// Counted only at this moment: a texture attached after adoption would be missing from the
	// counter but present in the sum.
	if (target->host_texture)
		m_cache.m_targetBytes += GSDevice::PoolMemoryOf(target->host_texture);
}

bool GSTextureCacheInspector::RegisterSource(Source* source)
{
	// Registration comes first, so a refused source leaves the counters untouched.
	if (!m_cache.m_sourceIndex.Register(source))
		return false;
	// Has to choose the counter just as Sums does, by source_target, or CountersMatch would report
	// both counters.
	if (OwnsTexture(source))
		(source->source_target ? m_cache.m_targetBytes : m_cache.m_sourceBytes) += GSDevice::PoolMemoryOf(source->host_texture);
	return true;
}

void GSTextureCacheInspector::AddPalette(const std::shared_ptr<GSTextureCache::Palette>& palette)
{
	// The key is built from the palette's own CLUT copy and entry count, and the entry count also
	// selects the map. An entry already stored under an equal key stays in place.
	m_cache.m_paletteStore.MapFor(palette->entry_count).emplace(
		GSTextureCache::PaletteStore::Key{palette->clut_copy.data(), palette->entry_count}, palette);
}

GSTextureCache::HashCacheItem& GSTextureCacheInspector::AddHashItem(const GSTextureCache::HashCacheKey& key,
	GSTexture* texture, bool fromReplacement)
{
	// The key should be new. For a key already present this returns the existing item, whose
	// texture pointer is then replaced while its old bytes stay in the counter.
	GSTextureCache::HashCacheItem& item = m_cache.m_hashedTextures[key];
	item.texture = texture;
	item.user_count = 0;
	// Sums reads this flag to choose between the replacement and hash-cache totals, so it must
	// agree with the counter raised next.
	item.from_replacement_file = fromReplacement ? 1 : 0;
	(fromReplacement ? m_cache.m_replacementBytes : m_cache.m_hashCacheBytes) += GSDevice::PoolMemoryOf(texture);
	return item;
}

std::array<const GSDownloadTexture*, 3> GSTextureCacheInspector::DownloadTextures() const
{
	// The cache keeps ownership; an entry is null while the cache holds no such download texture.
	return {m_cache.m_readbackColor32.get(), m_cache.m_readback16Bit.get(), m_cache.m_readbackDepth32.get()};
}
