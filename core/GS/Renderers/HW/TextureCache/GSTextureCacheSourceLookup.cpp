// The source a draw samples: a registered source that matches, one made from a target that holds
// the texture's memory (render to texture), one preloaded from pages, or a new one.

#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include "common/Logging.h"
#include "core/GS/Memory/GSClut.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheHost.h"

#include <algorithm>
#include <cstring>

namespace
{
	using namespace GSRectOps;

	// TEX0 bits 0-33: base, width, format, TW and TH.
	constexpr uint64_t TextureIdentityMask = (uint64_t{1} << 34) - 1;
	// CLAMP with both wrap modes plain clamp.
	constexpr uint64_t ClampWrapBits = 15;
	// CLAMP holds the horizontal wrap mode in bits 0-1 and the vertical one in bits 2-3. Plain
	// clamp is mode 1, so both together read 1 + (1 << 2) = 5.
	constexpr uint64_t BothClamp = 5;
	// The depth formats are their colour formats with these bits set.
	constexpr uint32_t DepthPsmBits = 0x30;
	// Local memory has 0x4000 blocks. Adding this to a block at the start of memory places it
	// after the blocks at the end, so it compares in order with a target that runs over the end.
	constexpr uint32_t WrapBlocks = 0x4000;

	bool ExpandsThroughTexa(uint32_t psm)
	{
		// These formats store no full alpha of their own, so their texels get it from TEXA, and
		// two textures with equal TEX0 can still decode differently.
		const GSPsmInfo& info = GSPsmInfoFor(psm);
		return info.paletteSize == 0 && (info.transferBits == 24 || info.transferBits == 16);
	}

	// Palettes compare in groups of 16 entries, so that most mismatches end early.
	bool SamePalette(const uint32_t* a, const uint32_t* b, uint32_t count)
	{
		// Each step compares 16 entries of 4 bytes, 64 bytes in all, so count must be a multiple
		// of 16.
		for (uint32_t i = 0; i < count; i += 16)
			if (std::memcmp(a + i, b + i, 64) != 0)
				return false;
		return true;
	}

	int32_t PagesPerRow(uint32_t tbw, uint32_t psm)
	{
		// A buffer width of 0 counts as 64 pixels. With width 10 a row is 640 pixels: 10 pages of
		// a format with 64-pixel pages, but 5 of an 8-bit format, whose pages are 128 wide.
		return std::max(static_cast<int32_t>(tbw) * 64, 64) / GSPsmInfoFor(psm).pageSize.width;
	}

	// A target's format as its valid channels make it: 32-bit with alpha, 24-bit without.
	uint32_t EffectivePsm(const GSTextureCache::Target& t)
	{
		// Either valid alpha nibble is enough to count as having alpha. Clearing bit 0 turns a
		// 24-bit format into its 32-bit one in both families, for example 0x31 into 0x30; the way
		// back is taken for C_32 alone, so a 32-bit depth format keeps its value.
		const bool alpha = t.alpha_lo_nibble_ok || t.alpha_hi_nibble_ok;
		const uint32_t psm = t.Psm();
		if (alpha && (psm & 0xF) == 1)
			return psm & ~1u;
		if (!alpha && psm == GSPsm::C_32)
			return GSPsm::C_24;
		return psm;
	}

	int32_t Bits(uint32_t psm)
	{
		return GSPsmInfoFor(psm).storageBits;
	}

	// The blocks of the dirty areas' union (in t's layout) and those of rect (in the texture's).
	bool DirtyBlocksMeet(const GSTextureCache::Target& t, uint32_t bp, uint32_t tbw, uint32_t psm, const GSRect& rect)
	{
		const GSRect dirty = t.dirty_areas.UnionIn(t.tex0_value, t.gs_size);
		if (IsEmpty(dirty) || IsEmpty(rect))
			return false;
		// The one-pixel rectangle at the top left corner gives the first dirty block, and
		// EndBlockOfRect over the whole union gives the end of the range.
		const uint32_t first = GSLocalMemory::LastBlockOfRect(t.Tbp0(), t.Tbw(), t.Psm(), {dirty.left, dirty.top, dirty.left + 1, dirty.top + 1});
		const uint32_t end = GSLocalMemory::EndBlockOfRect(t.Tbp0(), t.Tbw(), t.Psm(), dirty);
		return GSTextureCache::RectBlocksOverlap(first, end, bp, tbw, psm, rect);
	}
} // namespace

// Walks one page's source list and returns the first source that can serve the read, or null.
// Sources made from a target pass on texture identity alone, apart from the lodless test, because
// ReuseSource brings their palette, alpha and region up to date afterwards.
GSTextureCache::Source* GSTextureCache::FindSourceOnPage(uint32_t page, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
	const GIFRegCLAMP& CLAMP, const GSRect& rect, SourceRegion region, const LodRange* lod, GSTexture* gpuClut, bool lodless)
{
	const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
	const uint16_t paletteSize = GSPsmInfoFor(psm).paletteSize;
	const uint32_t* clut = paletteSize ? m_host.LocalMemory().Clut().ExpandedPalette() : nullptr;
	const int32_t width = 1 << static_cast<uint32_t>(TEX0.TW);
	const int32_t height = 1 << static_cast<uint32_t>(TEX0.TH);
	// A region clamp may reach past the size that TW and TH give. Such a read needs the extent
	// check below even against a source without a region of its own.
	const bool oversized = (region.HasX() && region.MaxX() > width) || (region.HasY() && region.MaxY() > height);
	const LodRange wanted = lod ? *lod : LodRange{0, 0};

	FastList<Source*>& list = m_sourceIndex.PageList(page);
	for (uint16_t node = list.First(); node != 0; node = list.Next(node))
	{
		Source* s = list[node];
		// The XOR leaves a bit set wherever the two registers differ. The palette fields of TEX0
		// lie above the mask, so a changed palette address is no mismatch in itself; the palette's
		// contents decide further down.
		if (((s->tex0_value.U64 ^ TEX0.U64) & TextureIdentityMask) != 0)
			continue;
		if (lodless && (s->lod_range[0] != 0 || s->lod_range[1] != 0))
			continue;
		if (!s->made_from_target)
		{
			if (paletteSize != 0)
			{
				// With a palette on the GPU there are no entries to compare here. A source that
				// already has a palette texture is good enough, as ReuseSource puts gpuClut in its
				// place.
				if (gpuClut)
				{
					if (!s->clut_texture)
						continue;
				}
				else if (!s->clut_texture &&
						 (!s->shared_palette || s->shared_palette->entry_count != paletteSize ||
							 !SamePalette(s->shared_palette->clut_copy.data(), clut, paletteSize)))
				{
					continue;
				}
			}
			else if (ExpandsThroughTexa(psm) && s->texa_value.U64 != TEXA.U64)
			{
				continue;
			}

			const SourceRegion own = s->tex_region;
			if (own.IsValid() || oversized)
			{
				// Under plain clamp a source that starts at the origin can serve a smaller read:
				// one with a region up to x = 300 serves a read that ends at 280. With wrapping,
				// or a start away from the origin, texels beyond the edge depend on the exact
				// region, so the regions must be equal.
				const bool ownStarts = own.MinX() != 0 || own.MinY() != 0;
				if ((CLAMP.U64 & ClampWrapBits) != BothClamp || ownStarts)
				{
					if (own != region)
						continue;
				}
				else
				{
					const int32_t extentX = own.HasX() ? own.MaxX() : width;
					const int32_t extentY = own.HasY() ? own.MaxY() : height;
					if (rect.right > extentX || rect.bottom > extentY)
						continue;
				}
			}
			if (s->lod_range != wanted)
				continue;
		}
		// A source just used is likely to be asked for again, so it goes where the next walk
		// starts.
		list.MoveToFront(node);
		return s;
	}
	return nullptr;
}

// Brings a matching source up to date for this read: alpha and scale from its target, dirty target
// memory, its place in the target, its palette and finally its texels. On false the source has
// left the index and the caller must not use it again. With checkStale false the result is true in
// every case.
bool GSTextureCache::ReuseSource(Source& s, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GSRect& rect,
	SourceRegion region, GSTexture* gpuClut, bool checkStale)
{
	const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
	const uint32_t bp = static_cast<uint32_t>(TEX0.TBP0);
	const uint32_t tbw = static_cast<uint32_t>(TEX0.TBW);
	const uint16_t paletteSize = GSPsmInfoFor(psm).paletteSize;
	Target* t = s.source_target;

	if (checkStale && t && m_host.Options().UserHacks_TextureInsideRt >= 2 &&
		t->WrappedLastBlock() < GSLocalMemory::EndBlockOfRect(bp, tbw, psm, rect))
	{
		// The target no longer reaches the texture's end: what it holds is not the texture.
		m_sourceIndex.RemoveSource(&s);
		return false;
	}

	// The target may have been drawn to since the source was made, so its alpha range and scale
	// are taken over again. Sources with a palette texture are left out, since their alpha comes
	// from the palette.
	if (s.made_from_target && !s.clut_texture && t)
	{
		if (s.uses_target_texture)
			s.upscale = t->upscale;
		s.TakeTargetAlpha(*t, TEXA, s.wide_format != 0);
	}

	// This source samples the target's texture, so memory written over the target has to be loaded
	// into the target before the read. That happens only if the dirty union meets the read.
	if (s.uses_target_texture && t)
	{
		const GSRect read = s.tex_region.IsValid() ?
								Intersect(rect, RegionRect(s.tex_region, 1 << static_cast<uint32_t>(TEX0.TW), 1 << static_cast<uint32_t>(TEX0.TH))) :
								rect;
		if (!t->dirty_areas.Empty() && !IsEmpty(Intersect(t->dirty_areas.UnionIn(t->tex0_value, t->gs_size), read)))
			t->RefreshFromMemory(false);
		if (s.tex_region.IsValid())
		{
			const uint16_t width = static_cast<uint16_t>(1 << static_cast<uint32_t>(TEX0.TW));
			const uint16_t height = static_cast<uint16_t>(1 << static_cast<uint32_t>(TEX0.TH));
			// At the same base the position is already right. If the new read has no clamp on an
			// axis where the source has one, the source's region opens up to the texture's full
			// size on that axis.
			if (t->Tbp0() == bp)
			{
				if (!region.HasX() && s.tex_region.HasX())
					s.tex_region.SetX(s.tex_region.MinX(), width);
				if (!region.HasY() && s.tex_region.HasY())
					s.tex_region.SetY(s.tex_region.MinY(), height);
			}
			else if (t->Tbp0() < bp)
			{
				// Translating a single pixel at the origin tells where the texture starts in the
				// target. A 256 wide texture found at x = 128 gets the region 128 to 384. When the
				// translation is empty the old region stays.
				const GSRect at = TranslateTargetRect(*t, bp, psm, tbw, {0, 0, 1, 1}, true);
				if (!IsEmpty(at))
				{
					const GSSize extent = RegionSize(region, width, height);
					s.tex_region.SetX(static_cast<uint16_t>(at.left), static_cast<uint16_t>(at.left + std::min<int32_t>(extent.width, width)));
					s.tex_region.SetY(static_cast<uint16_t>(at.top), static_cast<uint16_t>(at.top + std::min<int32_t>(extent.height, height)));
				}
			}
		}
	}

	if (gpuClut)
	{
		// The GPU palette replaces the shared one. Its entries are not examined here, so the alpha
		// counts as unknown with the highest possible upper bound.
		s.shared_palette.reset();
		s.clut_texture = gpuClut;
		s.alpha_known = 0;
		s.texel_alpha_high = 255;
	}
	else if (s.clut_texture && paletteSize != 0)
	{
		// The lookup lets a source with a palette texture through without comparing entries, so
		// they are compared here, and the palette is bound again only when its size or contents
		// changed.
		const uint32_t* clut = m_host.LocalMemory().Clut().ExpandedPalette();
		if (!s.shared_palette || s.shared_palette->entry_count != paletteSize ||
			!SamePalette(s.shared_palette->clut_copy.data(), clut, paletteSize))
			s.BindPalette(paletteSize, true, true);
	}

	s.UploadRect(rect, 0);
	return true;
}

// Finds the source for a read of rect, going from the cheapest answer to the dearest: registered
// source, colour target, depth target, assembled pages, new source. The search has side effects on
// targets: it may delete, refresh, grow or read them back. Returns null for a texture too large to
// serve or when no source can be built. With forDraw false the depth targets of step 5 are
// skipped.
GSTextureCache::Source* GSTextureCache::FindOrCreateSource(bool forDraw, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
	const GIFRegCLAMP& CLAMP, const GSRect& rect, const LodRange* lod, bool possibleShuffle, bool inclusiveMax,
	const GIFRegFRAME& frame, bool readsColor, bool readsAlpha)
{
	const OlvixConfig::GraphicsOptions& options = m_host.Options();
	const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
	const uint32_t bp = static_cast<uint32_t>(TEX0.TBP0);
	const uint32_t tbw = static_cast<uint32_t>(TEX0.TBW);
	const uint32_t tw = static_cast<uint32_t>(TEX0.TW);
	const uint32_t th = static_cast<uint32_t>(TEX0.TH);
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	const uint16_t paletteSize = info.paletteSize;
	GSTexture* gpuClut = paletteSize ? m_host.LocalMemory().Clut().CurrentPaletteTexture() : nullptr;
	SourceRegion region = SourceRegion::FromClamp(TEX0, CLAMP);

	// 1. Textures that cannot be served, and undefined formats read for this draw only.
	if ((!region.HasX() && tw > 10) || (!region.HasY() && th > 10))
		return nullptr;
	if (tbw > 32 && !GSIsValidPsm(psm))
	{
		// The format table reads undefined formats as 32-bit words, so the read stays in memory.
		Source* s = BuildSource(TEX0, TEXA, CLAMP, nullptr, 0, 0, nullptr, {}, nullptr, {}, true);
		if (s)
			s->UploadRect(rect, 0);
		return s;
	}

	// 2. The page lists: the page of the region's start first, then the texture's own.
	const uint32_t page = (bp >> 5) & (PageCount - 1);
	Source* found = nullptr;
	if (region.MinX() != 0 || region.MinY() != 0)
	{
		const uint32_t startPage = (info.BlockAt(region.MinX(), region.MinY(), bp, tbw) >> 5) & (PageCount - 1);
		if (startPage != page)
			found = FindSourceOnPage(startPage, TEX0, TEXA, CLAMP, rect, region, lod, gpuClut, false);
	}
	if (!found)
		found = FindSourceOnPage(page, TEX0, TEXA, CLAMP, rect, region, lod, gpuClut, false);
	// 3. Reuse.
	if (found && ReuseSource(*found, TEX0, TEXA, rect, region, gpuClut, true))
		return found;

	// 4. Colour targets that hold the texture's memory.
	const GSSize block = info.blockSize;
	const GSSize pageSize = info.pageSize;
	const int32_t texBits = Bits(psm);
	const uint32_t texChannels = GSPsmChannelMask(psm);
	// Linear filtering samples right and bottom as inclusive edges: against targets they count one less.
	const GSRect cmp = inclusiveMax ? GSRect{rect.left, rect.top, std::max(rect.right - 1, rect.left + 1), std::max(rect.bottom - 1, rect.top + 1)} : rect;
	// q is the read from the region's start to the edges of cmp; a is q fitted to whole blocks,
	// the shape used for the block range tests below.
	const GSRect q = {region.HasX() ? region.MinX() : 0, region.HasY() ? region.MinY() : 0, cmp.right, cmp.bottom};
	// Left and top round down, right and bottom round to the nearest block. With 8 pixel blocks an
	// edge at 67 becomes 64 and one at 68 becomes 72, so a few stray pixels do not claim another
	// block.
	GSRect a = {q.left & ~(block.width - 1), q.top & ~(block.height - 1),
		(q.right + block.width / 2) / block.width * block.width, (q.bottom + block.height / 2) / block.height * block.height};
	// A small read can round to nothing: a right edge of 3 becomes 0. At least one pixel is kept
	// so that the block range is not empty.
	a.right = std::max(a.right, a.left + 1);
	a.bottom = std::max(a.bottom, a.top + 1);
	const int32_t texPagesPerRow = PagesPerRow(tbw, psm);
	const uint32_t inside = options.UserHacks_TextureInsideRt;

	Target* dst = nullptr;
	int32_t xOffset = 0;
	int32_t yOffset = 0;
	bool recorded = false; // dst is a recorded candidate (4.3 at level 2, or 4.4)
	// A target whose pages suit the texture but not as one rectangle. Taking a target directly
	// clears it again; if it survives the loop, step 6 assembles the texture from pages.
	Target* preloadTarget = nullptr;
	// Set when a target at the base covers the range but has no valid blocks there. It keeps step
	// 5 from trying depth targets and is handed on to BuildSource.
	bool rejectedForValidBlocks = false;

	if (options.UserHacks_CPU_FB_Conversion || psm != GSPsm::P_4)
	{
		FastList<Target*>& list = m_targetLists[ColorTarget];
		for (uint16_t node = list.First(); node != 0;)
		{
			Target* t = list[node];
			// The next node is read before anything else, because the body may delete t and its
			// list node with it.
			const uint16_t next = list.Next(node);
			if (!t->used_by_draws || !RectBlocksOverlap(t->Tbp0(), t->WrappedLastBlock(), bp, tbw, psm, a))
			{
				node = next;
				continue;
			}
			const int32_t tBits = Bits(t->Psm());
			const int32_t tPagesPerRow = PagesPerRow(t->Tbw(), t->Psm());
			const bool sameMask = GSPsmChannelMask(t->Psm()) == texChannels;
			// A 16-bit read of 32-bit pixels, the usual form of a channel shuffle. It is accepted
			// below only if possibleShuffle is set.
			const bool wideOver16 = texBits == 16 && tBits == 32;

			// 4.1 Targets whose memory has moved on are deleted on the spot.
			bool outdated = false;
			// The target has the texture's base and channels but another row length, and it is
			// either dirty or holds nothing valid under the read. It then counts as outdated if a
			// recent transfer supplied the whole read.
			if (t->Tbp0() == bp && sameMask && !possibleShuffle && !wideOver16 && tPagesPerRow != texPagesPerRow &&
				(!t->dirty_areas.Empty() || IsEmpty(Intersect(t->valid_area, q))) &&
				t->dirty_areas.UnionIn(t->tex0_value, t->gs_size) != t->valid_area)
			{
				const std::vector<GSTransferRecord>& transfers = m_host.TransferRecords();
				if (!transfers.empty())
				{
					const int64_t last = transfers.back().drawNumber;
					// Walks back from the newest record and stops at the first one with another
					// draw number, so just the latest batch of transfers counts.
					for (auto it = transfers.rbegin(); it != transfers.rend() && it->drawNumber == last; ++it)
					{
						if (static_cast<uint32_t>(it->BITBLTBUF.DBP) == bp &&
							GSPsmSameStorage(static_cast<uint32_t>(it->BITBLTBUF.DPSM), psm) && Contains(it->rect, q))
						{
							outdated = true;
							break;
						}
					}
				}
			}
			// If all the target's channels are dirty and one dirty area that meets the read covers
			// the whole valid area, memory has replaced everything the target held.
			if (!outdated && !t->dirty_areas.Empty() && (t->dirty_areas.ChannelsUnion() & GSPsmChannelMask(t->Psm())) == GSPsmChannelMask(t->Psm()))
			{
				const GSRect placed = TranslateTargetRect(*t, bp, psm, tbw, rect, true);
				for (size_t i = 0; i < t->dirty_areas.Size() && !outdated; i++)
				{
					const GSRect area = t->dirty_areas.RectAt(i, t->tex0_value, {0, 0, 0x7FFF, 0x7FFF}, t->dirty_areas[i].psm != t->Psm());
					outdated = !IsEmpty(placed) && !IsEmpty(Intersect(area, placed)) && Contains(area, t->valid_area);
				}
			}
			// The texture has longer page rows than the target and its blocks lie strictly inside
			// the target's range. One rectangle cannot map between the two layouts, so the target
			// is taken as left over from an earlier use of this memory. The frame's own target is
			// spared.
			if (!outdated && t->Tbp0() < bp && t->Tbp0() != frame.Block() && !possibleShuffle && sameMask &&
				tPagesPerRow != texPagesPerRow && texPagesPerRow > tPagesPerRow)
			{
				const uint32_t first = info.BlockAt(a.left, a.top, bp, tbw);
				const uint32_t end = GSLocalMemory::EndBlockOfRect(bp, tbw, psm, a);
				outdated = first > t->Tbp0() && end < t->WrappedLastBlock();
			}
			if (outdated)
			{
				DeleteTarget(t);
				node = next;
				continue;
			}

			// 4.2 (a) Dirty memory under the texture is brought into the target first.
			bool refreshed = false;
			const uint32_t adjusted = EffectivePsm(*t);
			const bool compatible = GSPsmCompatible(adjusted, psm) || (possibleShuffle && wideOver16);
			// Refreshing helps only when the target can then be read as this texture, which takes
			// compatible formats and equal page rows.
			if (!t->dirty_areas.Empty() && t->Tbp0() <= bp && bp <= t->WrappedLastBlock() && compatible &&
				tPagesPerRow == texPagesPerRow)
			{
				const GSRect placed = t->Tbp0() == bp ? rect : TranslateTargetRect(*t, bp, psm, tbw, rect, true);
				const GSRect dirty = t->dirty_areas.UnionIn(t->tex0_value, t->gs_size);
				if (!IsEmpty(placed) && !IsEmpty(Intersect(dirty, placed)))
				{
					bool skip = false;
					for (size_t i = 0; i < t->dirty_areas.Size(); i++)
					{
						const GSRect area = t->dirty_areas.RectAt(i, t->tex0_value, {0, 0, 0x7FFF, 0x7FFF}, true);
						if (IsEmpty(Intersect(area, placed)))
							continue;
						// If the dirty area is larger than the read and carries all the texture's
						// channels, memory already holds the complete texture and the target is
						// left alone. The first dirty area that meets the read decides.
						skip = Contains(area, placed) && area != placed &&
							   (t->dirty_areas.ChannelsUnion() & texChannels) == texChannels;
						break;
					}
					if (!skip)
					{
						t->RefreshFromMemory(false);
						refreshed = true;
					}
				}
			}
			// (b) A clean target at the texture's base that the read reaches beyond takes the rest
			// from memory and grows to hold the read.
			const bool bothNarrow = texBits == 16 && tBits == 16;
			const bool bothWide = texBits > 16 && tBits > 16;
			const GSRect validArea = t->valid_area;
			// In the repeat modes 0 and 3 the read rectangle can run far beyond the pixels that
			// matter, so the target is not grown past its buffer width or the given bottom.
			// Clamped axes keep their full extent.
			const auto limitForWrap = [&](GSRect r, int32_t doubledBottom) {
				const uint64_t wms = CLAMP.WMS;
				const uint64_t wmt = CLAMP.WMT;
				if (wms == 0 || wms == 3)
					r.right = std::min(r.right, static_cast<int32_t>(t->Tbw()) * 64);
				if (wmt == 0 || wmt == 3)
					r.bottom = std::min(r.bottom, doubledBottom);
				return r;
			};
			if (!possibleShuffle && !preloadTarget && t->dirty_areas.Empty() && t->Tbp0() == bp && bp != frame.Block() &&
				tPagesPerRow == texPagesPerRow && GSPsmSameStorage(t->Psm(), psm) && (bothNarrow || bothWide))
			{
				if (texBits == tBits && !Contains(validArea, a))
				{
					// The low three bits stand for red, green and blue and bit 3 for alpha, so a
					// read of colour alone marks 7 and one of both marks 15.
					const uint32_t channels = (readsColor ? 7u : 0u) | (readsAlpha ? 8u : 0u);
					// The parts of the read beyond the valid area become dirty, to be filled from
					// memory. With a valid area of 640x224 and a read of 640x256, only the strip
					// from row 224 to 256 is added. If both edges are passed, each strip includes
					// the corner.
					if (a.right > validArea.right)
						t->AddDirtyArea({validArea.right, validArea.top, a.right, std::max(validArea.bottom, a.bottom)}, t->Psm(),
							t->Tbw(), channels, false);
					if (a.bottom > validArea.bottom)
						t->AddDirtyArea({validArea.left, validArea.bottom, std::max(validArea.right, a.right), a.bottom}, t->Psm(),
							t->Tbw(), channels, false);
				}
				// Under repeat the growth stops at twice the valid height: 224 valid rows allow at
				// most 448.
				const GSRect limited = limitForWrap(q, 2 * validArea.bottom);
				if (!Contains(t->valid_area, limited))
					ExtendTargetForRead(*t, limited, bp, psm, tbw);
			}
			else if (!possibleShuffle && t->Tbp0() < bp && GSPsmSameStorage(t->Psm(), psm) && (bothNarrow || bothWide))
			{
				const GSRect placed = TranslateTargetRect(*t, bp, psm, tbw, rect, true);
				if (!IsEmpty(placed))
				{
					const GSRect dirty = t->dirty_areas.UnionIn(t->tex0_value, t->gs_size);
					const int32_t bottom = (t->dirty_areas.Empty() || t->Tbw() != tbw) ? 2 * validArea.bottom :
																						 std::max(2 * validArea.bottom, dirty.bottom);
					const GSRect limited = limitForWrap(placed, bottom);
					if (t->OverlapsBlockRange(bp, tbw, psm, rect) && !Contains(t->valid_area, limited))
						ExtendTargetForRead(*t, limited, bp, psm, tbw);
				}
			}

			// (c) Index textures never read a target whose dirty memory lies under them.
			if ((psm == GSPsm::P_8 || psm == GSPsm::P_4) && !t->dirty_areas.Empty() && DirtyBlocksMeet(*t, bp, tbw, psm, a))
			{
				node = next;
				continue;
			}
			// (d) A colour target whose colour lives in its depth twin takes it from there.
			if (t->has_kind_twin && !t->color_channels_ok)
			{
				// Formats that transfer fewer than 16 bits count as needing alpha even if the draw
				// does not read it, as their indices can lie in those bits.
				const bool needsAlpha = info.transferBits < 16 || readsAlpha;
				const bool canServe = !needsAlpha || t->alpha_lo_nibble_ok || t->alpha_hi_nibble_ok;
				const bool readsColour = (info.transferBits >= 16 && readsColor) || psm == GSPsm::P_8 || psm == GSPsm::P_4;
				if (canServe && readsColour)
				{
					// The twin must share the base, hold valid colour and have nothing dirty under
					// the read. After the copy t also takes over the twin's TEX0, since its
					// contents now follow that layout.
					for (Target* d : m_targetLists[DepthTarget])
					{
						if (d->Tbp0() != t->Tbp0() || !d->color_channels_ok)
							continue;
						if (!IsEmpty(Intersect(d->dirty_areas.UnionIn(d->tex0_value, d->gs_size), a)))
							continue;
						if (!CopyTargetContents(*t, *d))
							Logging::VerboseWarningPrintf("Failed to update dst matched texture");
						t->color_channels_ok = 1;
						t->tex0_value = d->tex0_value;
						break;
					}
				}
			}

			// 4.3 A target at the texture's base.
			const bool conflict = GSPsmPagesConflict(t->Tbp0(), adjusted, bp, psm);
			// Tells whether the buffer widths are close enough to read a dirty target anyway. A
			// width below 2 passes if the read stays within one page row, where row length has no
			// effect. For a shuffle on a 32-bit target of width 10, the widths 10, 20 and anything
			// below 3 pass.
			bool widthSuits;
			if (GSPsmSameStorage(adjusted, psm))
				widthSuits = t->Tbw() == tbw || (tbw < 2 && rect.bottom < pageSize.height) ||
							 (possibleShuffle && tBits == 32 && (tbw == t->Tbw() || tbw == 2 * t->Tbw() || tbw < 3));
			else
				widthSuits = possibleShuffle && tBits == 32 && (tbw == t->Tbw() || tbw == 2 * t->Tbw() || tbw < 3);
			const bool sameBasePath = conflict &&
									  (t->dirty_areas.Empty() || refreshed || !DirtyBlocksMeet(*t, bp, tbw, psm, a) ||
										  (t->dirty_areas.ChannelsUnion() & texChannels) == 0 || widthSuits);
			if (sameBasePath)
			{
				const bool indexed32 = psm == GSPsm::P_8H || psm == GSPsm::P_4HL || psm == GSPsm::P_4HH;
				// Once a candidate is held, another target at the base must match the texture's
				// width and format exactly to replace it. The formats that keep indices in the top
				// bits of 32-bit pixels also need equal widths, unless the target's valid area is
				// as wide as the texture's buffer and the read is taller than a page.
				if ((dst && (t->Tbw() != tbw || t->Psm() != psm)) ||
					(indexed32 && !possibleShuffle && t->Tbw() != tbw &&
						!(t->valid_area.right == static_cast<int32_t>(tbw) * 64 && rect.bottom > pageSize.height)))
				{
					node = next;
					continue;
				}
				if (psm == GSPsm::P_4 || (psm == GSPsm::P_8H && tBits == 16))
				{
					// Read from memory instead: the target's drawn pixels go back there first.
					if (!IsEmpty(t->drawn_area))
					{
						// Memory must receive the alpha the game would have written, so the
						// correction comes off before the readback. Emptying the drawn area
						// afterwards keeps the next lookup from reading the same pixels back
						// again.
						if (t->alpha_corrected)
							t->RemoveAlphaCorrection();
						ReadbackTarget(*t, t->drawn_area);
						t->drawn_area = {};
					}
					node = next;
					continue;
				}
				if (!possibleShuffle && !t->ValidBlocksOverlapRange(bp, tbw, psm, rect))
				{
					rejectedForValidBlocks = true;
					node = next;
					continue;
				}
				if (!t->HasValidChannelsFor(psm, readsColor, readsAlpha) && !(possibleShuffle && wideOver16))
				{
					node = next;
					continue;
				}
				// Same format but another row length: once the read leaves the target's row or the
				// first page row, its pages lie elsewhere in the target, so they are gathered one
				// by one in step 6.
				if (options.UserHacks_TargetPageRearranging && !possibleShuffle && t->Psm() == psm && t->Tbw() != tbw &&
					tbw > 1 && (rect.right > static_cast<int32_t>(t->Tbw()) * 64 || rect.bottom > pageSize.height))
				{
					preloadTarget = t;
					dst = nullptr;
					break;
				}
				// Below level 2, or when the target reaches the end of the read, the search ends
				// here. Otherwise the target is just recorded, and 4.4 may replace it with one
				// drawn to later.
				if (inside < 2 || t->WrappedLastBlock() >= GSLocalMemory::EndBlockOfRect(bp, tbw, psm, q))
				{
					dst = t;
					xOffset = yOffset = 0;
					recorded = false;
					preloadTarget = nullptr;
					break;
				}
				dst = t;
				xOffset = yOffset = 0;
				recorded = true;
				node = next;
				continue;
			}

			// 4.4 The texture inside the target.
			const int32_t colourBits = texBits;
			// A recorded candidate gives way only to a target with a higher last draw number, as
			// the later one holds the newer pixels.
			if (inside == 0 || t->idle_vsyncs > 1 || !(colourBits >= 16 || (colourBits == 8 && tBits >= 16)) ||
				(recorded && dst && t->last_draw_number <= dst->last_draw_number))
			{
				node = next;
				continue;
			}
			// Equal pixel sizes with different row lengths line up for one page row at most, so
			// taller reads are passed over. A 16-bit and a 32-bit layout do not line up without a
			// shuffle.
			if ((colourBits == tBits && t->Tbw() != tbw && a.bottom - a.top > pageSize.height) ||
				(!possibleShuffle && std::abs(colourBits - tBits) == 16))
			{
				node = next;
				continue;
			}
			// Index textures need all four channels and a fitting width. P_8 pages are 128 pixels
			// wide, so its width is halved to compare with the target: 20 becomes 10. A read of up
			// to one page in height may be narrower than the target; a taller one needs equal
			// widths.
			if (!possibleShuffle && info.transferBits < 9 &&
				(texChannels != 15 || tbw == 1 || tbw == 0 ||
					!(((a.bottom - a.top) <= pageSize.height && (psm == GSPsm::P_8H ? tbw : (tbw + 1) / 2) <= t->Tbw()) ||
						(psm == GSPsm::P_8H ? tbw : (tbw + 1) / 2) == std::max(t->Tbw(), 1u))))
			{
				node = next;
				continue;
			}

			// A target that wraps has its last block below its base. With base 0x3C00 and last
			// block 0x3FF, a texture at 0x100 becomes 0x4100 and compares as lying after the base.
			uint32_t B = bp;
			if (t->last_block < t->Tbp0() && GSLocalMemory::LastBlockOfRect(bp, tbw, psm, rect) < t->Tbp0())
				B += WrapBlocks;

			// (iii) reads the texture as a region clamp of all of it, if t is taken.
			SourceRegion positionedRegion = region;
			bool positioned = false;
			bool positionFromStart = false;
			bool translated = false;
			GSRect translatedRect{};
			int32_t px = 0;
			int32_t py = 0;
			if (t->Tbp0() >= B || t->Tbp0() == bp)
			{
				// (i) The region starts on a page corner: its page inside t gives the position.
				// A texture without a buffer width has no page rows to count in; it is passed over.
				if (B < t->Tbp0() && region.HasX() && region.HasY() && tbw != 0 && region.MinX() % pageSize.width == 0 &&
					region.MinY() % pageSize.height == 0)
				{
					const uint32_t startBlock = info.BlockAt(region.MinX(), region.MinY(), bp, tbw);
					// p counts pages from the target's base to the region's start. With a width of
					// 10 and 64x32 pages, p = 12 is column 2 of row 1, at (128, 32). The region's
					// start is subtracted because the read's coordinates already include it.
					const int32_t p = static_cast<int32_t>((startBlock - t->Tbp0()) >> 5);
					if (startBlock == t->Tbp0() ||
						(startBlock > t->Tbp0() && (a.right - a.left) / pageSize.width + p % static_cast<int32_t>(tbw) <= static_cast<int32_t>(tbw)))
					{
						px = (p % static_cast<int32_t>(tbw)) * pageSize.width - region.MinX();
						py = (p / static_cast<int32_t>(tbw)) * pageSize.height - region.MinY();
						positioned = positionFromStart = true;
					}
				}
				if (!positioned && inside >= 2 && !preloadTarget)
				{
					// (ii) Assembled page by page instead.
					preloadTarget = t;
					// A shuffle of the frame's own target will find no better match, so the search
					// ends.
					if (possibleShuffle && t->Tbp0() == frame.Block())
						break;
					node = next;
					continue;
				}
				if (!positioned && t->Tbw() == tbw && tBits == colourBits)
				{
					// (iii)
					const GSRect inner = {(rect.left + block.width - 1) & ~(block.width - 1), (rect.top + block.height - 1) & ~(block.height - 1),
						rect.right & ~(block.width - 1), rect.bottom & ~(block.height - 1)};
					if (!IsEmpty(inner) && t->ContainsBlockRect(bp, tbw, psm, inner))
					{
						const GSRect at = TranslateTargetRect(*t, bp, psm, tbw, a, true);
						if (!IsEmpty(at))
						{
							// The size is capped at 1022: TW = 8 gives 256, while TW = 10 gives
							// 1022 instead of 1024.
							positionedRegion.SetX(0, static_cast<uint16_t>(std::min(1 << tw, 1022)));
							positionedRegion.SetY(0, static_cast<uint16_t>(std::min(1 << th, 1022)));
							px = at.left - a.left;
							py = at.top - a.top;
							positioned = true;
						}
					}
				}
			}
			else
			{
				bool passOver = false;
				if (texBits == 32 && !region.IsValid() && t->Tbw() != 0)
				{
					// The texture's start column limits how far it can run. In a target 10 pages
					// wide, a start 12 pages in is column 2 with 8 columns left, so a read 512
					// wide fits and one of 576 is passed over, as its last page would fall into
					// the next row.
					const int32_t pageColumn = static_cast<int32_t>(((B - t->Tbp0()) >> 5) % t->Tbw());
					passOver = (a.right + pageSize.width - 1) / pageSize.width > static_cast<int32_t>(t->Tbw()) - pageColumn;
				}
				if (!passOver && !possibleShuffle && !t->ContainsBlockRect(B, tbw, psm, a))
					passOver = true;
				if (!passOver)
				{
					// Where the two layouts map as rectangles the position is computed directly;
					// otherwise OffsetIntoCleanTarget searches for the offset that leads to the
					// texture's block.
					if (CanTranslateRect(bp, tbw, psm, a, t->Tbp0(), t->Psm(), t->Tbw()))
					{
						translatedRect = TranslateTargetRect(*t, bp, psm, tbw, a, true);
						if (!IsEmpty(translatedRect))
						{
							px = translatedRect.left - a.left;
							py = translatedRect.top - a.top;
							positioned = translated = true;
						}
					}
					else
					{
						OffsetQueryResult r = OffsetIntoCleanTarget(B & 0x3FFF, tbw, psm, a, t);
						if (!r.found && t->last_block < t->Tbp0())
							r = OffsetIntoCleanTarget(B + WrapBlocks, tbw, psm, a, t);
						if (r.found)
						{
							px = r.rect.left - a.left;
							py = r.rect.top - a.top;
							positioned = true;
						}
					}
				}
			}

			if (positioned)
			{
				bool accepted = t->HasValidChannelsFor(psm, readsColor, readsAlpha) || (possibleShuffle && wideOver16);
				if (accepted && translated)
				{
					// The valid area is raised by one row, so a read that ends exactly at its top
					// still counts as meeting it. A read that lies wholly in dirty memory is
					// refused, because the target's pixels there are out of date.
					const GSRect validUp = {t->valid_area.left, t->valid_area.top - 1, t->valid_area.right, t->valid_area.bottom};
					const GSRect dirty = t->dirty_areas.UnionIn(t->tex0_value, t->gs_size);
					accepted = !IsEmpty(Intersect(translatedRect, validUp)) && !(!IsEmpty(dirty) && Contains(dirty, translatedRect));
				}
				if (accepted)
				{
					// The loop goes on after this, so a target drawn to later can still take over
					// the offsets and the region.
					dst = t;
					xOffset = px;
					yOffset = py;
					region = positionedRegion;
					recorded = true;
					preloadTarget = nullptr;
					if (positionFromStart && m_host.DrawFrame().Block() == bp)
					{
						// The draw renders into its own texture: it moves into t with it.
						const int32_t pages = (static_cast<int32_t>(t->Tbp0()) - static_cast<int32_t>(bp)) / 32;
						// Blocks divide by 32 into pages: a target that starts 64 blocks after the
						// texture moves the draw by 2 pages. The pixel offset is the same one the
						// texture read uses, which keeps both in step.
						m_host.OffsetDrawPosition(pages, pages, px, py);
						break;
					}
					if (possibleShuffle && t->Tbp0() == frame.Block())
						break;
				}
			}
			node = next;
		}
	}

	// 5. Depth targets that hold the texture.
	if (!dst && !preloadTarget && forDraw && !options.UserHacks_DisableDepthSupport && !rejectedForValidBlocks)
	{
		for (Target* t : m_targetLists[DepthTarget])
		{
			if (t->idle_vsyncs > 1 || !t->used_by_draws || !t->dirty_areas.Empty() || !GSPsmBitsOverlap(t->Psm(), psm))
				continue;
			const uint32_t first = info.BlockAt(a.left, a.top, bp, tbw);
			const uint32_t last = info.BlockAt(a.right - 1, a.bottom - 1, bp, tbw);
			const uint32_t end = t->WrappedLastBlock();
			// Tests a block as it is and raised by the size of memory, so a texture in the wrapped
			// part of a target is found too.
			const auto within = [&](uint32_t b) { return (b >= t->Tbp0() && b <= end) || (b + WrapBlocks >= t->Tbp0() && b + WrapBlocks <= end); };
			if (!within(first) || !within(last))
				continue;
			Source* s = nullptr;
			if (info.transferBits > 8)
			{
				GIFRegTEX0 depth = TEX0;
				// Setting the two bits turns a colour format into the depth format of the same
				// size, for example 0x01 into 0x31, so the texture matches the layout of the depth
				// target.
				depth.PSM = psm | DepthPsmBits;
				// forDraw is false here so that the callee returns null when it finds nothing,
				// instead of calling back into this function.
				s = LookupSourceFromDepth(false, depth, TEXA, CLAMP, a, possibleShuffle, inclusiveMax, frame, readsColor,
					readsAlpha, false);
			}
			else if (psm != GSPsm::P_8 || possibleShuffle ||
					 (Bits(t->Psm()) == 32 && t->color_channels_ok))
			{
				s = LookupSourceFromDepth(false, TEX0, TEXA, CLAMP, a, possibleShuffle, inclusiveMax, frame, readsColor,
					readsAlpha, true);
			}
			if (s)
			{
				// A registered source comes back from LookupSourceFromDepth before that function
				// reaches its palette step, so P_8H gets the current palette here.
				if (psm == GSPsm::P_8H)
					s->BindPalette(paletteSize, true, true);
				return s;
			}
		}
	}

	// 6. Pages assembled from targets.
	if (preloadTarget)
	{
		if (Source* s = PreloadPages(TEX0, TEXA, region, preloadTarget->upscale))
		{
			// The source was just assembled, so the stale check is off and the call cannot remove
			// it.
			ReuseSource(*s, TEX0, TEXA, rect, region, gpuClut, false);
			return s;
		}
		// When no pages could be assembled, the target is sampled directly from its top left
		// corner.
		dst = preloadTarget;
		xOffset = yOffset = 0;
	}

	// 7. A 16-bit texture read by a shuffle of the frame's own memory.
	GSRect readRect = rect;
	if (possibleShuffle && !dst && texBits == 16)
	{
		// A 16-bit page is 64x64 and a 32-bit page 64x32 over the same memory. With equal buffer
		// widths the 16-bit view has twice the rows, so a read of 448 rows covers 224; otherwise
		// the doubling is taken to be sideways and x is halved. A region is halved along the same
		// axis.
		if (frame.FBW == TEX0.TBW && frame.FBW < 15)
		{
			readRect.top /= 2;
			readRect.bottom /= 2;
			if (region.HasY())
				region.SetY(region.MinY() / 2, region.MaxY() / 2);
		}
		else
		{
			readRect.left /= 2;
			readRect.right /= 2;
			if (region.HasX())
				region.SetX(region.MinX() / 2, region.MaxX() / 2);
		}
		if (bp == frame.Block())
		{
			// The texture is the frame's own memory and no target holds it yet, so one is made
			// with the frame's width and filled from memory, for the new source to sample.
			NewTargetRequest request;
			request.tex0 = TEX0;
			request.tex0.TBW = frame.FBW;
			const int32_t width = std::max(static_cast<int32_t>(frame.FBW) * 64, 64);
			request.size = {width, 1 << th};
			request.valid_size = request.size;
			request.scale = m_host.UpscaleMultiplier();
			request.kind = ColorTarget;
			request.preload = true;
			dst = CreateAndPreloadTarget(request);
		}
	}

	// 8. A new source.
	Source* s = BuildSource(TEX0, TEXA, CLAMP, dst, xOffset, yOffset, lod, readRect, gpuClut, region,
		rejectedForValidBlocks && psm != GSPsm::P_8);
	if (!s)
		return nullptr;
	s->UploadRect(readRect, 0);
	return s;
}

// Looks for a texture in the depth targets and builds a source that samples the one found. With
// forDraw set, dirty depth targets are allowed, a clean colour target at the base may serve, and
// the general lookup is the last resort. Without it the result is null if no registered source or
// depth target matches, which keeps the two lookups from calling each other endlessly.
GSTextureCache::Source* GSTextureCache::LookupSourceFromDepth(bool forDraw, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
	const GIFRegCLAMP& CLAMP, const GSRect& rect, bool possibleShuffle, bool inclusiveMax, const GIFRegFRAME& frame,
	bool readsColor, bool readsAlpha, bool bindPalette)
{
	const OlvixConfig::GraphicsOptions& options = m_host.Options();
	if (options.UserHacks_DisableDepthSupport)
		return nullptr;
	const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
	const uint32_t bp = static_cast<uint32_t>(TEX0.TBP0);
	const uint32_t tbw = static_cast<uint32_t>(TEX0.TBW);
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	const SourceRegion region = SourceRegion::FromClamp(TEX0, CLAMP);

	// 2. A registered source (never one with levels).
	if (Source* s = FindSourceOnPage((bp >> 5) & (PageCount - 1), TEX0, TEXA, CLAMP, rect, region, nullptr, nullptr, true))
	{
		s->UploadRect(rect, 0);
		return s;
	}

	// 3. Depth targets.
	Target* t = nullptr;
	bool remembered = false;
	GSRect translatedRect{};
	bool translated = false;
	for (Target* d : m_targetLists[DepthTarget])
	{
		if (!d->used_by_draws || (!forDraw && !d->dirty_areas.Empty()))
			continue;
		if (GSPsmPagesConflict(d->Tbp0(), d->Psm(), bp, psm))
		{
			// A target at the base used in the current frame wins at once. One idle for a single
			// vsync is kept while the search goes on, and a later one of the same age replaces it.
			// Older ones are ignored.
			if (d->idle_vsyncs == 0)
			{
				t = d;
				translated = false;
				break;
			}
			if (d->idle_vsyncs == 1)
			{
				t = d;
				translated = false;
				remembered = true;
			}
			continue;
		}
		// The first translated match is kept against other translated ones, but a target at the
		// base can still replace it, which is why the branches above reset translated.
		if (remembered || t)
			continue;
		if (bp >= d->Tbp0() && bp <= d->WrappedLastBlock() && CanTranslateRect(bp, tbw, psm, rect, d->Tbp0(), d->Psm(), d->Tbw()))
		{
			const bool depthFlagsDiffer = (info.isDepth != 0) != (GSPsmInfoFor(d->Psm()).isDepth != 0);
			// Depth and colour formats order the blocks within a page differently, so an offset
			// inside the page has no meaning across the two. The base drops to its page start:
			// 0x1234 becomes 0x1220.
			const uint32_t from = depthFlagsDiffer ? (bp & ~31u) : bp;
			const GSRect r = TranslateTargetRect(*d, from, psm, tbw, rect, true);
			if (!IsEmpty(r))
			{
				t = d;
				translatedRect = r;
				translated = true;
			}
		}
	}

	// 4. A colour target at the same base that holds the alpha a depth view lacks.
	if (t && info.transferBits != 24 && !t->alpha_lo_nibble_ok && !t->alpha_hi_nibble_ok)
	{
		for (Target* c : m_targetLists[ColorTarget])
		{
			if (c->idle_vsyncs > 1 || c->Tbp0() != t->Tbp0() || c->Tbw() != tbw || !(c->alpha_lo_nibble_ok || c->alpha_hi_nibble_ok))
				continue;
			bool uploaded = false;
			if (c->dirty_areas.Size() == 1)
			{
				const GSDirtyArea& area = c->dirty_areas[0];
				const GSRect r = c->dirty_areas.RectAt(0, c->tex0_value, {0, 0, 0x7FFF, 0x7FFF}, false);
				// If memory has overwritten all the colour of the valid area, or everything drawn
				// on a target with a twin, then memory has the newest colour. It is loaded from
				// there, and the copy from the depth target is skipped.
				if (((area.channel_mask & 7) == 7 && Contains(r, c->valid_area)) || (c->has_kind_twin && Contains(r, c->drawn_area)))
				{
					c->RefreshFromMemory(false);
					uploaded = true;
				}
			}
			if (!uploaded && !(c->color_channels_ok && c->gs_size == t->gs_size))
			{
				if (c->gs_size != t->gs_size)
					c->ResizeTexture(c->gs_size.width, c->gs_size.height, true, false, nullptr, false);
				CopyTargetContents(*c, *t);
			}
			// The colour target now stands for both, so its valid area grows to cover the depth
			// target's. The last block is recomputed at once because block range tests rely on it.
			c->valid_area = Union(c->valid_area, t->valid_area);
			c->RecomputeLastBlock();
			t = c;
			break;
		}
	}

	// 5. A same-base colour target.
	if (!t && forDraw)
	{
		// Only clean targets used within the last vsync qualify, as this path does not refresh
		// from memory.
		for (Target* c : m_targetLists[ColorTarget])
		{
			if (c->idle_vsyncs <= 1 && c->used_by_draws && c->dirty_areas.Empty() && GSPsmPagesConflict(c->Tbp0(), c->Psm(), bp, psm))
			{
				t = c;
				break;
			}
		}
	}

	// 6. Nothing holds it: the general lookup.
	if (!t)
		return forDraw ? FindOrCreateSource(false, TEX0, TEXA, CLAMP, rect, nullptr, possibleShuffle, inclusiveMax, frame,
							 readsColor, readsAlpha) :
						 nullptr;

	// 7. A source sampling the target.
	Source* s = new Source(TEX0, TEXA);
	s->host_texture = t->host_texture;
	s->upscale = t->upscale;
	s->gs_size = t->gs_size;
	// The source samples the target's texture itself, not a copy. uses_target_texture together
	// with source_target lets ReuseSource follow later changes of scale, dirty memory and
	// position.
	s->borrowed_texture = s->made_from_target = s->uses_target_texture = 1;
	s->source_target = t;
	s->origin_tex0 = t->tex0_value;
	s->wide_format = t->wide_format;
	s->last_block = t->last_block;
	s->source_valid_rect = t->valid_area;
	s->texel_alpha_high = 255;
	if (translated)
	{
		// The region starts where the texture lies in the target and runs to the farther of the
		// read's and the valid area's edges. A read placed at 128 to 384 in a target valid to 640
		// gets 128 to 640.
		SourceRegion r;
		r.SetX(static_cast<uint16_t>(translatedRect.left), static_cast<uint16_t>(std::max(translatedRect.right, t->valid_area.right)));
		r.SetY(static_cast<uint16_t>(translatedRect.top), static_cast<uint16_t>(std::max(translatedRect.bottom, t->valid_area.bottom)));
		s->tex_region = r;
	}
	SettleNewSource(s, m_host.FrameMatchesTarget(t->Tbp0(), false));
	if (bindPalette && info.paletteSize != 0)
		s->BindPalette(info.paletteSize, true, true);
	return s;
}
