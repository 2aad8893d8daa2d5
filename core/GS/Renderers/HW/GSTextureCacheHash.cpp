// Hash-cache keys: what identifies a texture by its contents. Replacement file names are made
// from these keys, so their bytes must stay exactly as they are: XXH3 (seed 0) over the texel
// memory, and over the CLUT's bytes.

#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSPsmTable.h"
#include "core/GS/Renderers/HW/GSTextureCacheHost.h"

#include <xxhash.h>

#include <algorithm>
#include <memory>

namespace
{
	using namespace GSRectOps;

	constexpr uint32_t BlockBytes = 256;
	// The TEXA fields a direct format expands through: TA0, AEM and TA1.
	constexpr uint64_t TexaFieldMask = 0xFF000080FFull;

	bool ExpandsThroughTexa(uint32_t psm)
	{
		const GSPsmInfo& info = GSPsmInfoFor(psm);
		return info.paletteSize == 0 && (info.transferBits == 24 || info.transferBits == 16);
	}

	struct XXH3StateDeleter
	{
		void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
	};
} // namespace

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

	const bool wholeWords = info.storageBits == 32 && info.frameMask == 0xFFFFFFFFu;
	if (rect.right - rect.left >= block.width && rect.bottom - rect.top >= block.height && !region.HasX() && rect.top <= 0 &&
		wholeWords)
	{
		// Straight from memory: the blocks under the texture, a row of blocks at a time.
		const GSRect blocks = AlignOutward(rect, block);
		for (int32_t y = blocks.top; y < blocks.bottom; y += block.height)
			for (int32_t x = blocks.left; x < blocks.right; x += block.width)
				XXH3_64bits_update(state, memory.vm8() + static_cast<size_t>(info.BlockAt(x, y, bp, bw)) * BlockBytes, BlockBytes);
		return;
	}

	// Through the scratch buffer in the texel form, in bands of block rows that fit it.
	const bool indexed = info.paletteSize != 0;
	const int32_t texelBytes = indexed ? 1 : 4;
	const GSRect aligned = AlignOutward(rect, block);
	const int32_t pitch = ((aligned.right - aligned.left) * texelBytes + 31) & ~31;
	const int32_t bandRows = static_cast<int32_t>(m_texelScratchSize / static_cast<size_t>(pitch)) / block.height * block.height;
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
		const int32_t first = std::max(band.top, rect.top);
		const int32_t last = std::min(band.bottom, rect.bottom);
		const size_t column = static_cast<size_t>(rect.left - aligned.left) * static_cast<size_t>(texelBytes);
		for (int32_t y = first; y < last; y++)
			XXH3_64bits_update(state, m_texelScratch + static_cast<size_t>(y - band.top) * static_cast<size_t>(pitch) + column, rowBytes);
	}
}

GSTextureCache::HashCacheKey GSTextureCache::HashCacheKey::Compute(GSTextureCache& cache, const GIFRegTEX0& TEX0,
	const GIFRegTEXA& TEXA, const uint32_t* clut, SourceRegion region)
{
	HashCacheKey key{};
	const std::unique_ptr<XXH3_state_t, XXH3StateDeleter> state(XXH3_createState());
	if (state && XXH3_64bits_reset(state.get()) == XXH_OK)
	{
		cache.HashTextureRegion(TEX0, TEXA, region, state.get());
		key.texel_hash = XXH3_64bits_digest(state.get());
	}
	const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
	if (clut)
	{
		const size_t colours = GSPsmInfoFor(psm).paletteSize == 16 ? 16 : 256;
		key.clut_hash = XXH3_64bits(clut, colours * sizeof(uint32_t));
	}
	key.format_bits = (TEX0.U64 >> 20) & ((uint64_t{1} << 14) - 1);
	key.texa_bits = ExpandsThroughTexa(psm) ? (TEXA.U64 & TexaFieldMask) : 0;
	key.extent_x = region.HasX() ? static_cast<uint16_t>(region.MaxX() - region.MinX()) : 0;
	key.extent_y = region.HasY() ? static_cast<uint16_t>(region.MaxY() - region.MinY()) : 0;
	return key;
}
