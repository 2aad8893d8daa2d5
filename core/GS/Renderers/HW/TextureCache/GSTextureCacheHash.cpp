// Hash-cache keys: what identifies a texture by its contents. Replacement file names are made
// from these keys, so their bytes must stay exactly as they are: XXH3 (seed 0) over the texel
// memory, and over the CLUT's bytes.

#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Memory/GSTexelMinMax.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheHost.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"
#include "core/GS/Renderers/HW/Replacement/GSTextureReplacements.h"

#include <xxhash.h>

#include <algorithm>
#include <memory>

namespace
{
	using namespace GSRectOps;

	// BlockAt gives a block number, and this turns it into a byte offset in local memory; it is
	// also the amount hashed per block.
	constexpr uint32_t BlockBytes = 256;
	// The TEXA fields a direct format expands through: TA0, AEM and TA1.
	constexpr uint64_t TexaFieldMask = 0xFF000080FFull;

	// A plain numeric range over the PSM codes, so it relies on the order of the constants: P_8H
	// lowest, P_4HH highest.
	bool IsIndexedHighFormat(uint32_t psm)
	{
		// P_8H, P_4HL and P_4HH: indices kept in the spare bits of a 32-bit buffer.
		return psm >= GSPsm::P_8H && psm <= GSPsm::P_4HH;
	}

	bool IsSmallTexture(uint32_t tw, uint32_t th)
	{
		// Both arguments are base-2 logarithms. 10 and 8 (1024x256) pass, 10 and 9 (1024x512) do
		// not, and 9 and 9 (512x512) pass.
		const uint32_t larger = std::max(tw, th);
		return larger < 10 || (larger == 10 && std::min(tw, th) < 9);
	}

	// A region of a level: its start and extent halved once per level, an extent at least 1; an
	// axis the region leaves whole is the whole of TEX0, which is the level's own.
	GSRect LevelRect(GSTextureCache::SourceRegion region, const GIFRegTEX0& TEX0, int32_t level)
	{
		// With level 2, a ranged axis from 64 to 96 becomes 16 to 24. An extent of 3 would shift
		// to 0, so it is held at 1 and the rect never comes out empty.
		const auto axis = [level](bool ranged, int32_t from, int32_t to, int32_t size, int32_t& start, int32_t& end) {
			if (ranged)
			{
				start = from >> level;
				end = start + std::max((to - from) >> level, 1);
			}
			else
			{
				start = 0;
				end = size;
			}
		};
		GSRect r;
		axis(region.HasX(), region.MinX(), region.MaxX(), 1 << static_cast<uint32_t>(TEX0.TW), r.left, r.right);
		axis(region.HasY(), region.MinY(), region.MaxY(), 1 << static_cast<uint32_t>(TEX0.TH), r.top, r.bottom);
		return r;
	}

	// A region of level n: start and extent halved n times (an extent at least 1); an axis the
	// region leaves whole stays whole.
	GSTextureCache::SourceRegion HalvedRegion(GSTextureCache::SourceRegion region, int32_t n)
	{
		GSTextureCache::SourceRegion out;
		if (region.HasX())
		{
			const uint16_t from = static_cast<uint16_t>(region.MinX() >> n);
			out.SetX(from, static_cast<uint16_t>(from + std::max((region.MaxX() - region.MinX()) >> n, 1)));
		}
		if (region.HasY())
		{
			const uint16_t from = static_cast<uint16_t>(region.MinY() >> n);
			out.SetY(from, static_cast<uint16_t>(from + std::max((region.MaxY() - region.MinY()) >> n, 1)));
		}
		return out;
	}

	// The state comes from XXH3_createState, so it has to go back through the library's own free
	// function and not through delete.
	struct XXH3StateDeleter
	{
		void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
	};
} // namespace

// Feeds one level's texels to a running hash and leaves reset and digest to the caller, so several
// levels can follow one another in one state. It has two routes, raw blocks or decoded rows, and
// they feed bytes in different orders: moving a texture from one route to the other changes its
// key.
void GSTextureCache::HashTextureRegion(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, SourceRegion region,
	XXH3_state_s* state)
{
	const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
	const uint32_t bp = static_cast<uint32_t>(TEX0.TBP0);
	const uint32_t bw = static_cast<uint32_t>(TEX0.TBW);
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	const GSSize block = info.blockSize;
	const GSRect rect = RegionRect(region, 1 << static_cast<uint32_t>(TEX0.TW), 1 << static_cast<uint32_t>(TEX0.TH));
	if (IsEmpty(rect))
		return;
	const GSLocalMemory& memory = m_host.LocalMemory();

	// Holds only when each bit of the 32-bit word belongs to the texel. In the other formats the
	// word has bits of something else, which must not enter the hash.
	const bool wholeWords = info.storageBits == 32 && info.frameMask == 0xFFFFFFFFu;
	if (rect.right - rect.left >= block.width && rect.bottom - rect.top >= block.height && !region.HasX() && rect.top <= 0 &&
		wholeWords)
	{
		// Straight from memory: the blocks under the texture, a row of blocks at a time.
		const GSRect blocks = AlignOutward(rect, block);
		// The order of the blocks is part of the key. With 8x8 blocks a 64x32 texture gives 4 rows
		// of 8 blocks, 32 updates of 256 bytes. A region that ends inside a block is rounded out,
		// so the rest of that block counts too.
		for (int32_t y = blocks.top; y < blocks.bottom; y += block.height)
			for (int32_t x = blocks.left; x < blocks.right; x += block.width)
				XXH3_64bits_update(state, memory.vm8() + static_cast<size_t>(info.BlockAt(x, y, bp, bw)) * BlockBytes, BlockBytes);
		return;
	}

	// Through the scratch buffer in the texel form, in bands of block rows that fit it.
	const bool indexed = info.paletteSize != 0;
	const int32_t texelBytes = indexed ? 1 : 4;
	const GSRect aligned = AlignOutward(rect, block);
	// Rounded up to a multiple of 32 bytes: 16 indexed texels take 16 bytes but get a pitch of 32.
	// The padding is never hashed, because only rowBytes of each row are.
	const int32_t pitch = ((aligned.right - aligned.left) * texelBytes + 31) & ~31;
	// Rounded down to whole block rows, since the reader works on whole blocks: if 100 rows fit
	// and a block is 8 high, a band has 96.
	const int32_t bandRows = static_cast<int32_t>(m_texelScratchSize / static_cast<size_t>(pitch)) / block.height * block.height;
	// Not even one row of blocks fits the scratch buffer. The loop below would never advance with
	// a step of 0, so the rect adds nothing to the hash.
	if (bandRows <= 0)
		return;
	const GSOffset layout(bp, bw, psm);
	const size_t rowBytes = static_cast<size_t>(rect.right - rect.left) * static_cast<size_t>(texelBytes);
	for (int32_t top = aligned.top; top < aligned.bottom; top += bandRows)
	{
		const GSRect band = {aligned.left, top, aligned.right, std::min(aligned.bottom, top + bandRows)};
		if (indexed)
			info.ReadTextureRectIndexed(memory, layout, band, m_texelScratch, pitch, TEXA);
		else
			info.ReadTextureRect(memory, layout, band, m_texelScratch, pitch, TEXA);
		// The bands cover the block-aligned rect, while only rows and columns of the real rect are
		// hashed; neighbouring texels in the same blocks therefore do not affect the key.
		// Streaming gives the same digest wherever the bands are cut, so the scratch size does not
		// matter.
		const int32_t first = std::max(band.top, rect.top);
		const int32_t last = std::min(band.bottom, rect.bottom);
		const size_t column = static_cast<size_t>(rect.left - aligned.left) * static_cast<size_t>(texelBytes);
		for (int32_t y = first; y < last; y++)
			XXH3_64bits_update(state, m_texelScratch + static_cast<size_t>(y - band.top) * static_cast<size_t>(pitch) + column, rowBytes);
	}
}

// For the remaining formats Compute stores 0 in texa_bits, so a change of TEXA does not split
// their entries.
bool GSTextureCache::HashCacheKey::ExpandsThroughTexa(uint32_t psm)
{
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	return info.paletteSize == 0 && (info.transferBits == 24 || info.transferBits == 16);
}

GSTextureCache::HashCacheKey GSTextureCache::HashCacheKey::Compute(GSTextureCache& cache, const GIFRegTEX0& TEX0,
	const GIFRegTEXA& TEXA, const uint32_t* clut, SourceRegion region, const LodRange* lod)
{
	// Zeroed first: if the state cannot be created or reset, texel_hash stays 0 while the other
	// fields are still filled in.
	HashCacheKey key{};
	const std::unique_ptr<XXH3_state_t, XXH3StateDeleter> state(XXH3_createState());
	if (state && XXH3_64bits_reset(state.get()) == XXH_OK)
	{
		cache.HashTextureRegion(TEX0, TEXA, region, state.get());
		if (lod)
		{
			// The further levels continue the same hash. With a range of 1 to 3, TEX0 itself
			// stands for level 1, and levels 2 and 3 are read with the region halved once and
			// twice. A range of a single level hashes like no range at all.
			for (int32_t level = (*lod)[0] + 1; level <= (*lod)[1]; level++)
			{
				const int32_t n = level - (*lod)[0];
				cache.HashTextureRegion(cache.Host().Tex0ForMipLevel(TEX0, level), TEXA, HalvedRegion(region, n), state.get());
			}
		}
		key.texel_hash = XXH3_64bits_digest(state.get());
	}
	const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
	if (clut)
	{
		// 64 bytes for a 16-colour format, 1024 for the others. Without a CLUT the hash stays 0,
		// which is also how an entry that holds bare indices is keyed.
		const size_t colours = GSPsmInfoFor(psm).paletteSize == 16 ? 16 : 256;
		key.clut_hash = XXH3_64bits(clut, colours * sizeof(uint32_t));
	}
	// Bits 20 to 33 of TEX0: PSM, TW and TH. PSM 0x13 with TW 8 and TH 7 gives 0x1E13. TBP0 and
	// TBW are left out, so equal contents at another address find the same entry.
	key.format_bits = (TEX0.U64 >> 20) & ((uint64_t{1} << 14) - 1);
	key.texa_bits = HashCacheKey::ExpandsThroughTexa(psm) ? (TEXA.U64 & TexaFieldMask) : 0;
	// Only the size of a region is kept, not its position; 0 stands for an axis the region leaves
	// whole.
	key.extent_x = region.HasX() ? static_cast<uint16_t>(region.MaxX() - region.MinX()) : 0;
	key.extent_y = region.HasY() ? static_cast<uint16_t>(region.MaxY() - region.MinY()) : 0;
	return key;
}

// Decodes one level into the texture, as indices or as 32-bit colours, with the start of the rect
// landing at texel (0, 0). It writes straight into mapped memory where it can and otherwise goes
// through the scratch buffer in bands.
void GSTextureCache::UploadTextureLevel(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, SourceRegion region, bool gpuPalette,
	GSTexture* texture, int32_t level, std::pair<uint8_t, uint8_t>* alphaRange)
{
	const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	const GSRect rect = LevelRect(region, TEX0, level);
	const GSRect aligned = AlignOutward(rect, info.blockSize);
	const GSOffset layout(static_cast<uint32_t>(TEX0.TBP0), static_cast<uint32_t>(TEX0.TBW), psm);
	const GSLocalMemory& memory = m_host.LocalMemory();
	const int32_t texelBytes = gpuPalette ? 1 : 4;
	const GSRect into = {0, 0, rect.right - rect.left, rect.bottom - rect.top};
	auto read = [&](const GSRect& r, uint8_t* destination, int32_t pitch) {
		if (gpuPalette)
			info.ReadTextureRectIndexed(memory, layout, r, destination, pitch, TEXA);
		else
			info.ReadTextureRect(memory, layout, r, destination, pitch, TEXA);
	};

	// The direct route needs a rect that is already block-aligned, because the reader would
	// otherwise write outside the mapped area. It is not taken when alpha is wanted, as only the
	// scratch route scans it.
	if (!alphaRange && aligned == rect)
	{
		GSTextureMapping mapping{};
		if (texture->Map(mapping, &into, level))
		{
			// Pitch and address must both be multiples of 16 for the reader here; if not, the
			// mapping is given up and the scratch route uploads the level.
			if ((mapping.pitch % 16) == 0 && (reinterpret_cast<uintptr_t>(mapping.bits) % 16) == 0)
			{
				read(rect, mapping.bits, static_cast<int32_t>(mapping.pitch));
				texture->Unmap();
				return;
			}
			texture->Unmap();
		}
	}

	// Through the scratch buffer, in bands of block rows that fit it.
	const int32_t pitch = ((aligned.right - aligned.left) * texelBytes + 31) & ~31;
	const int32_t bandRows =
		static_cast<int32_t>(m_texelScratchSize / static_cast<size_t>(pitch)) / info.blockSize.height * info.blockSize.height;
	if (bandRows <= 0)
		return;
	// Starts inverted, so that the first scanned band sets both ends.
	uint8_t low = 255;
	uint8_t high = 0;
	const size_t column = static_cast<size_t>(rect.left - aligned.left) * static_cast<size_t>(texelBytes);
	for (int32_t top = aligned.top; top < aligned.bottom; top += bandRows)
	{
		const GSRect band = {aligned.left, top, aligned.right, std::min(aligned.bottom, top + bandRows)};
		read(band, m_texelScratch, pitch);
		const int32_t first = std::max(band.top, rect.top);
		const int32_t last = std::min(band.bottom, rect.bottom);
		if (first >= last)
			continue;
		// For a rect that starts at row 20 with blocks 8 high, the first band starts at row 16:
		// four rows are skipped here, and the upload below goes to row 0.
		const uint8_t* texels = m_texelScratch + static_cast<size_t>(first - band.top) * static_cast<size_t>(pitch) + column;
		if (alphaRange && !gpuPalette)
		{
			const GSTexelMinMax range = GSScanTexelMinMax(texels, rect.right - rect.left, last - first, pitch);
			low = std::min(low, range.minimum[3]);
			high = std::max(high, range.maximum[3]);
		}
		texture->Upload({0, first - rect.top, rect.right - rect.left, last - rect.top}, texels, static_cast<uint32_t>(pitch), level);
	}
	if (alphaRange)
		*alphaRange = {low, high};
}

// Returns the entry with one more user counted, or null when the texture should not go through the
// hash cache. gpuPalette goes in as a wish and comes out as the truth: true only if the returned
// texture holds indices.
GSTextureCache::HashCacheItem* GSTextureCache::FindOrCreateHashCacheEntry(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
	bool& gpuPalette, const uint32_t* clut, SourceRegion region, const LodRange* lod)
{
	const OlvixConfig::GraphicsOptions& options = m_host.Options();
	bool dump = options.DumpReplaceableTextures && (!m_host.FmvActive() || options.DumpTexturesWithFMVActive);
	dump = dump && (clut ? options.DumpPaletteTextures : options.DumpDirectTextures);
	const bool replace = options.LoadTextureReplacements && GSTextureReplacements::HasReplacements();

	const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
	const uint32_t tw = static_cast<uint32_t>(TEX0.TW);
	const uint32_t th = static_cast<uint32_t>(TEX0.TH);
	// Indices in the high bits qualify with any preloading but only when small; other formats need
	// full preloading (2) and at most 1024 texels on each axis.
	bool cacheable = IsIndexedHighFormat(psm) ? (options.texture_preloading != 0 && IsSmallTexture(tw, th)) :
												(options.texture_preloading == 2 && tw < 11 && th < 11);
	if (!cacheable && !dump && !replace)
		return nullptr;

	// When the GPU applies the palette, one index texture serves all CLUTs, so the CLUT is not
	// hashed. Dumps and replacements are told apart by palette and need it even then.
	HashCacheKey key = HashCacheKey::Compute(*this, TEX0, TEXA, (!gpuPalette || dump || replace) ? clut : nullptr, region, lod);
	if (dump)
	{
		GSTextureReplacements::DumpTexture(key, TEX0, TEXA, region, m_host.LocalMemory(), 0);
		if (lod && options.DumpReplaceableMipmaps)
			for (int32_t o = 1; o <= (*lod)[1] - (*lod)[0]; o++)
				GSTextureReplacements::DumpTexture(
					key, m_host.Tex0ForMipLevel(TEX0, (*lod)[0] + o), TEXA, region, m_host.LocalMemory(), static_cast<uint32_t>(o));
	}

	// The full key goes first, so an entry made for this very palette wins over the shared index
	// texture, which is stored without a CLUT hash.
	auto it = m_hashedTextures.find(key);
	if (it == m_hashedTextures.end() && gpuPalette && (dump || replace))
		it = m_hashedTextures.find(key.WithoutClutHash());
	if (it != m_hashedTextures.end())
	{
		HashCacheItem& item = it->second;
		gpuPalette = gpuPalette && item.texture->Format() == GSTextureFormat::A8;
		item.user_count++;
		return &item;
	}

	if (replace)
	{
		bool pending = false;
		std::pair<uint8_t, uint8_t> alpha{0, 255};
		if (GSTexture* replacement = GSTextureReplacements::FindReplacementTexture(key, lod != nullptr, pending, alpha))
		{
			gpuPalette = false;
			HashCacheItem& item = m_hashedTextures[key];
			item = {replacement, 1, 0, alpha.first, alpha.second, 1, 1};
			m_replacementBytes += GSDevice::PoolMemoryOf(replacement);
			return &item;
		}
		// A file is still loading, or one exists for this texture with some palette. The entry is
		// then made in expanded form under the full key, which is the key
		// AddReplacementToHashCache will look for.
		if (pending || (gpuPalette && GSTextureReplacements::HasReplacementForTexture(key)))
		{
			gpuPalette = false;
			cacheable = true;
		}
	}

	// Reached only with dumping or replacement on, since otherwise the function has already
	// returned. While dumping, the texture is expanded, so each palette gets its own entry.
	if (gpuPalette && !cacheable)
	{
		if (tw >= 11 || th >= 11)
			return nullptr;
		gpuPalette = !dump;
	}
	else if (!cacheable)
	{
		return nullptr;
	}

	GSDevice* device = GSActiveDevice;
	const GSSize size = RegionSize(region, 1 << tw, 1 << th);
	int32_t levels = 1;
	if (lod)
		levels = options.hw_mipmap ? std::min(GSDevice::MipLevelsFor(size.width, size.height), (*lod)[1] - (*lod)[0] + 1) : -1;
	GSTexture* texture = device ? device->AllocateTexture(size.width, size.height, levels,
									  gpuPalette ? GSTextureFormat::A8 : GSTextureFormat::RGBA8, false) :
								  nullptr;
	// Nothing has been put into the map yet, so a failed allocation leaves no empty entry behind.
	if (!texture)
		return nullptr;
	std::pair<uint8_t, uint8_t> alpha{0, 255};
	UploadTextureLevel(TEX0, TEXA, region, gpuPalette, texture, 0, gpuPalette ? nullptr : &alpha);
	if (lod)
	{
		// Further levels come from their own buffers, not from a filter of level 0.
		const int32_t count = std::min(texture->Levels(), (*lod)[1] - (*lod)[0] + 1);
		for (int32_t i = 1; i < count; i++)
		{
			// An inverted range changes neither end of alpha when it is merged, should the upload
			// return without scanning.
			std::pair<uint8_t, uint8_t> range{255, 0};
			UploadTextureLevel(m_host.Tex0ForMipLevel(TEX0, (*lod)[0] + i), TEXA, HalvedRegion(region, i), gpuPalette,
				texture, i, gpuPalette ? nullptr : &range);
			alpha = {std::min(alpha.first, range.first), std::max(alpha.second, range.second)};
		}
		texture->SetMipmapsPending(false);
	}

	// The key may carry a CLUT hash for dumps or replacements. Index textures are filed without
	// it, or the next palette would miss this entry.
	if (gpuPalette)
		key.clut_hash = 0;
	HashCacheItem& item = m_hashedTextures[key];
	item = {texture, 1, 0, alpha.first, alpha.second, static_cast<uint8_t>(gpuPalette ? 0 : 1), 0};
	m_hashCacheBytes += GSDevice::PoolMemoryOf(texture);
	return &item;
}

// Puts a loaded replacement under its key, or swaps it into an entry already in use. On a swap
// user_count is left alone, because the same sources go on using the entry.
void GSTextureCache::AddReplacementToHashCache(const HashCacheKey& key, GSTexture* texture, std::pair<uint8_t, uint8_t> alphaRange)
{
	m_replacementBytes += GSDevice::PoolMemoryOf(texture);
	const auto it = m_hashedTextures.find(key);
	if (it == m_hashedTextures.end())
	{
		// No source uses it yet: it starts unreferenced, so that it ages out like any item nobody
		// asks for (a first user would never give back a reference it never took).
		m_hashedTextures.emplace(key, HashCacheItem{texture, 0, 0, alphaRange.first, alphaRange.second, 1, 1});
		return;
	}

	HashCacheItem& item = it->second;
	GSTexture* old = item.texture;
	item.orphan_vsyncs = 0;
	item.texel_alpha_low = alphaRange.first;
	item.texel_alpha_high = alphaRange.second;
	item.alpha_known = 1;
	(item.from_replacement_file ? m_replacementBytes : m_hashCacheBytes) -= GSDevice::PoolMemoryOf(old);
	// Set only after the subtraction above, which reads the old flag to pick the counter the old
	// texture was charged to.
	item.from_replacement_file = 1;
	item.texture = texture;
	// Sources keep their own pointer to the texture, so each must be moved to the new one before
	// the old is recycled.
	for (Source* source : m_sourceIndex.Sources())
		if (source->host_texture == old)
			source->host_texture = texture;
	GSDevice::RecycleTexture(old);
}
