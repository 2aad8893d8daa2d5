// A source filled from GS memory as draws need it: the blocks a draw reads are marked in a
// bitmap and uploaded once, as a few merged rectangles; a small preloaded texture is checked by
// the hash of its whole level instead.

#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/GSPerfCounters.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Memory/GSTexelMinMax.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheHost.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

namespace
{
	using namespace GSRectOps;

	// Signed copy of LevelCount, so that the int32_t level arguments can be compared with it
	// without mixing signedness.
	constexpr int32_t LevelLimit = static_cast<int32_t>(GSTextureCache::Source::LevelCount);

	// TW and TH are base-2 logarithms: both sides up to 512 texels count as small, and so does a
	// side of 1024 when the other is at most 256. TW 10 with TH 8 passes, TW 10 with TH 9 does
	// not. ComputePageSpan repeats this test to skip the page tile map for such textures, so the
	// two must stay in step.
	bool IsSmallTexture(const GIFRegTEX0& TEX0)
	{
		const uint32_t tw = static_cast<uint32_t>(TEX0.TW);
		const uint32_t th = static_cast<uint32_t>(TEX0.TH);
		const uint32_t larger = std::max(tw, th);
		return larger < 10 || (larger == 10 && std::min(tw, th) < 9);
	}

	// The region of a level: start and extent halved per level (an extent at least 1).
	GSRect LevelRegion(const GSRect& region, int32_t level)
	{
		const int32_t left = region.left >> level;
		const int32_t top = region.top >> level;
		// The extent is shifted by itself instead of shifting the right edge, so odd starts don't
		// change the size: 5 to 8 at level 1 gives start 2 and width 3 >> 1 = 1, thus 2 to 3,
		// where shifting both edges would give 2 to 4.
		return {left, top, left + std::max((region.right - region.left) >> level, 1),
			top + std::max((region.bottom - region.top) >> level, 1)};
	}

	// Whether b continues a along a whole shared edge, and the merged rectangle.
	bool Continues(const GSRect& a, const GSRect& b, GSRect& merged)
	{
		// Demanding a whole shared edge makes the union cover exactly the two rectangles, so no
		// unmarked block slips into an upload.
		if ((a.top == b.top && a.bottom == b.bottom && (a.right == b.left || b.right == a.left)) ||
			(a.left == b.left && a.right == b.right && (a.bottom == b.top || b.bottom == a.top)))
		{
			merged = Union(a, b);
			return true;
		}
		return false;
	}

	// The state comes from XXH3_createState and must go back through XXH3_freeState; a plain
	// delete would not match that allocation.
	struct XXH3StateDeleter
	{
		void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
	};
} // namespace

void GSTextureCache::Source::UploadRect(const GSRect& rect, int32_t level)
{
	// Reset ahead of the early returns, so that a source with nothing to upload, and the target
	// behind it, still count as used.
	idle_vsyncs = 0;
	if (source_target)
		source_target->idle_vsyncs = 0;
	if (made_from_target || hash_entry || level < 0 || level >= LevelLimit || (full_levels & (1u << level)) != 0)
		return;
	GSTextureCache* cache = GSActiveTextureCache;
	if (!cache || !host_texture)
		return;

	if (cache->Host().Options().texture_preloading != 0 && IsSmallTexture(tex0_value))
	{
		// This sets the level's bit in full_levels, so later calls stop at the check above until
		// something clears the bit.
		RefreshLayerIfChanged(level);
		return;
	}

	const GSPsmInfo& info = GSPsmInfoFor(Psm());
	const GSSize block = info.blockSize;
	const GSRect region = RegionRect(tex_region, 1 << static_cast<uint32_t>(tex0_value.TW), 1 << static_cast<uint32_t>(tex0_value.TH));
	// Clamping comes first and alignment second, so r is made of whole blocks and may stick out of
	// the region: a 4-texel-wide texture in 8-texel blocks gives an r 8 wide. UploadPendingWrites
	// cuts the excess off again.
	const GSRect r = AlignOutward(ClampInto(rect, region), block);
	if (IsEmpty(r))
		return;
	if (Contains(r, region))
		full_levels |= static_cast<uint8_t>(1u << level);

	if (!uploaded_blocks)
		uploaded_blocks = std::make_unique<std::array<uint32_t, 512>>();
	if (!pending_rects)
		pending_rects = std::make_unique<std::array<GSRect, MaxPendingRects>>();
	std::array<uint32_t, 512>& bits = *uploaded_blocks;
	std::array<GSRect, MaxPendingRects>& pending = *pending_rects;

	uint32_t fresh = 0;
	for (int32_t y = r.top; y < r.bottom; y += block.height)
	{
		for (int32_t x = r.left; x < r.right; x += block.width)
		{
			uint32_t bit;
			// With page tiles one GS block can appear at several places in the texture, so the bit
			// stands for the position; a bit per address would leave the repeats unfilled. With
			// 8x8 blocks, x = 16 and y = 8 give bit 1 * 128 + 2 = 130, which is word 4, bit 2.
			if (uses_page_tiles)
				bit = static_cast<uint32_t>((y / block.height) * 128 + (x / block.width));
			else
				bit = info.BlockAt(x, y, Tbp0(), Tbw());
			uint32_t& word = bits[(bit >> 5) % bits.size()];
			const uint32_t mask = 1u << (bit & 31);
			if (word & mask)
				continue;
			word |= mask;
			fresh++;

			const GSRect b = {x, y, x + block.width, y + block.height};
			GSRect merged;
			// Only the newest rectangle is tried, which suits the row-by-row scan: the blocks of a
			// row grow into one strip, and the next row, whose first block is narrower than that
			// strip, starts a new rectangle.
			if (pending_count > 0 && Continues(pending[pending_count - 1], b, merged))
			{
				pending[pending_count - 1] = merged;
				continue;
			}
			// For a 64x32 area of 8x8 blocks, the fourth strip finds three pending and pushes the
			// oldest out. The slot is sure to be freed because the cache and the texture were
			// checked at the top; without that the next write would run past the array.
			if (pending_count == MaxPendingRects)
				UploadPendingWrites(1, level);
			pending[pending_count++] = b;
		}
	}

	if (fresh == 0)
		return;
	GSLivePerfCounters[GSPerfCounters::Unswizzle] +=
		static_cast<double>(fresh * static_cast<uint32_t>(block.width * block.height) << (clut_texture ? 2 : 0));
	// Everything is flushed before returning because the pending rectangles don't record their
	// level; one left over would be uploaded to whichever level comes next.
	UploadPendingWrites(pending_count, level);
}

void GSTextureCache::Source::UploadPendingWrites(uint32_t count, int32_t level)
{
	GSTextureCache* cache = GSActiveTextureCache;
	if (!cache || !pending_rects || !host_texture)
		return;
	// Keeps the move and the subtraction at the end from running below zero.
	count = std::min(count, pending_count);

	const uint32_t tw = static_cast<uint32_t>(tex0_value.TW);
	const uint32_t th = static_cast<uint32_t>(tex0_value.TH);
	// tex0_value is the level's own: only the region's axes are in level-0 texels.
	GSRect region = RegionRect(tex_region, 1 << tw, 1 << th);
	const GSRect levelRegion = LevelRegion(region, level);
	if (tex_region.HasX())
	{
		// Each axis is replaced on its own, since an axis without a region already has the level's
		// size from TW or TH. A region of 64 to 192 becomes 32 to 96 at level 1.
		region.left = levelRegion.left;
		region.right = levelRegion.right;
	}
	if (tex_region.HasY())
	{
		region.top = levelRegion.top;
		region.bottom = levelRegion.bottom;
	}
	// The texture holds the region; without one, the level from (0, 0).
	const GSRect area = tex_region.IsValid() ?
							region :
							GSRect{0, 0, std::max(1 << std::min(tw, 11u), region.right), std::max(1 << std::min(th, 11u), region.bottom)};

	const GSPsmInfo& info = GSPsmInfoFor(Psm());
	const GSOffset layout(Tbp0(), Tbw(), Psm());
	const GSLocalMemory& memory = cache->Host().LocalMemory();
	const bool indexed = clut_texture != nullptr;
	const int32_t texelBytes = indexed ? 1 : 4;
	auto read = [&](const GSRect& r, uint8_t* destination, int32_t pitch) {
		if (indexed)
			info.ReadTextureRectIndexed(memory, layout, r, destination, pitch, texa_value);
		else
			info.ReadTextureRect(memory, layout, r, destination, pitch, texa_value);
	};

	std::array<GSRect, MaxPendingRects>& pending = *pending_rects;
	for (uint32_t i = 0; i < count; i++)
	{
		const GSRect& r = pending[i];
		const GSRect inside = Intersect(r, area);
		if (IsEmpty(inside))
			continue;
		// Texture coordinates start at the area's corner: with a region starting at x = 64, texels
		// 64 to 72 land at 0 to 8.
		const GSRect into = {inside.left - area.left, inside.top - area.top, inside.right - area.left, inside.bottom - area.top};
		// The reader writes the whole of r, so mapping directly is possible only when no part of r
		// was cut off; otherwise it would write outside the mapped rectangle.
		if (inside == r)
		{
			GSTextureMapping mapping{};
			if (host_texture->Map(mapping, &into, level))
			{
				const bool usable = (mapping.pitch % 16) == 0 && (reinterpret_cast<uintptr_t>(mapping.bits) % 16) == 0;
				if (usable)
					read(r, mapping.bits, static_cast<int32_t>(mapping.pitch));
				// Unmapped even when the alignment did not suit, because the fallback below
				// uploads to the same texture.
				host_texture->Unmap();
				if (usable)
					continue;
			}
		}
		// Through the scratch buffer, in bands of block rows that fit it.
		const int32_t rowTexels = std::max(info.blockSize.width, r.right - r.left);
		const int32_t pitch = (rowTexels * texelBytes + 31) & ~31;
		// Rounded down to whole block rows so that each band starts on a block boundary: room for
		// 100 rows with blocks 8 high gives bands of 96.
		const int32_t bandRows = static_cast<int32_t>(cache->TexelScratchSize() / static_cast<size_t>(pitch)) / info.blockSize.height *
								 info.blockSize.height;
		if (bandRows <= 0)
			continue;
		// Skips the texels of each row that were read only because r starts left of the area.
		const size_t column = static_cast<size_t>(inside.left - r.left) * static_cast<size_t>(texelBytes);
		for (int32_t top = r.top; top < r.bottom; top += bandRows)
		{
			const GSRect band = {r.left, top, r.right, std::min(r.bottom, top + bandRows)};
			read(band, cache->TexelScratch(), pitch);
			const int32_t first = std::max(band.top, inside.top);
			const int32_t last = std::min(band.bottom, inside.bottom);
			if (first >= last)
				continue;
			host_texture->Upload({into.left, first - area.top, into.right, last - area.top},
				cache->TexelScratch() + static_cast<size_t>(first - band.top) * static_cast<size_t>(pitch) + column,
				static_cast<uint32_t>(pitch), level);
		}
	}
	// The rest moves to the front in order, so the last entry is still the one UploadRect tries to
	// extend. Rectangles skipped above are dropped as well.
	std::move(pending.begin() + count, pending.begin() + pending_count, pending.begin());
	pending_count -= count;
}

// Hashes the region as tex0_value describes it, which during RefreshMipLayer is the level's own
// TEX0, and uploads the whole level only when the digest differs from the recorded one.
void GSTextureCache::Source::RefreshLayerIfChanged(int32_t level)
{
	GSTextureCache* cache = GSActiveTextureCache;
	if (!cache || !host_texture || level < 0 || level >= LevelLimit)
		return;
	const std::unique_ptr<XXH3_state_t, XXH3StateDeleter> state(XXH3_createState());
	if (!state || XXH3_64bits_reset(state.get()) != XXH_OK)
		return;
	cache->HashTextureRegion(tex0_value, texa_value, tex_region, state.get());
	const uint64_t hash = XXH3_64bits_digest(state.get());
	const uint8_t bit = static_cast<uint8_t>(1u << level);
	full_levels |= bit;
	// The hashed_levels bit is needed because layer_hash starts at zero, which by itself can't be
	// told from a recorded hash.
	if ((hashed_levels & bit) != 0 && layer_hash[static_cast<size_t>(level)] == hash)
		return;
	hashed_levels |= bit;
	layer_hash[static_cast<size_t>(level)] = hash;

	// Starts inverted, so if the upload leaves it untouched, the min and max below change nothing.
	std::pair<uint8_t, uint8_t> range{255, 0};
	cache->UploadTextureLevel(tex0_value, texa_value, tex_region, clut_texture != nullptr, host_texture, level,
		alpha_known ? &range : nullptr);
	if (alpha_known)
	{
		// The range only widens here, since other levels may still hold the earlier extremes.
		texel_alpha_low = std::min(texel_alpha_low, range.first);
		texel_alpha_high = std::max(texel_alpha_high, range.second);
	}
}

void GSTextureCache::Source::RefreshMipLayer(const GIFRegTEX0& levelTex0, const GSRect& rect, int32_t level)
{
	if (level < 0 || level >= LevelLimit || made_from_target || layer_tex0[static_cast<size_t>(level)] == levelTex0.U64)
		return;
	layer_tex0[static_cast<size_t>(level)] = levelTex0.U64;
	// UploadRect and the methods it calls take address, width, format and size from tex0_value, so
	// the level's TEX0 stands in for the call. It must be put back afterwards; the early returns
	// in UploadRect also come back through here.
	const GIFRegTEX0 own = tex0_value;
	tex0_value = levelTex0;
	UploadRect(rect, level);
	tex0_value = own;
}

void GSTextureCache::Source::BindPalette(uint16_t count, bool withTexture, bool setAlpha)
{
	GSTextureCache* cache = GSActiveTextureCache;
	if (!cache)
		return;
	shared_palette = cache->LookupPalette(cache->Host().LocalMemory().Clut().ExpandedPalette(), count, withTexture);
	// This pointer also selects the upload format: when set, levels hold one-byte indices, and
	// when null, four-byte colours.
	clut_texture = withTexture ? shared_palette->palette_texture : nullptr;
	if (!setAlpha)
		return;
	texel_alpha_low = shared_palette->lowest_clut_alpha;
	texel_alpha_high = shared_palette->highest_clut_alpha;
	alpha_known = 1;
	// High-byte indices of a target are its alpha bytes: only the entries its alpha reaches count.
	const Target* t = source_target;
	if (Psm() == GSPsm::P_8H && t && (t->alpha_lo_nibble_ok || t->alpha_hi_nibble_ok))
	{
		const int32_t first = std::clamp(t->lowest_alpha, 0, static_cast<int32_t>(count) - 1);
		// Using first as the lower bound keeps at least one entry in the scan. With 256 entries
		// and target alpha 0 to 128, entries 0 to 128 are scanned, 129 in all.
		const int32_t last = std::clamp(t->highest_alpha, first, static_cast<int32_t>(count) - 1);
		const GSTexelMinMax range = GSScanTexelMinMax(reinterpret_cast<const uint8_t*>(shared_palette->clut_copy.data() + first),
			last - first + 1, 1, (last - first + 1) * 4);
		texel_alpha_low = range.minimum[3];
		texel_alpha_high = range.maximum[3];
	}
}
