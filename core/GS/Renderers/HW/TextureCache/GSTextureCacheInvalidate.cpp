// Invalidation of written areas: what a write into GS memory does to the sources and targets that
// mirror it, clears carried out in memory, the channel checks before a buffer is overwritten, and
// the removal of sources and targets that goes with them. Every walk that may delete reads the
// next entry before it deletes the current one.

#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheHost.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <cstdlib>

namespace
{
	using namespace GSRectOps;

	// Added to a last block that has wrapped past the end of memory, so that ranges compare as
	// plain numbers.
	constexpr uint32_t WrapBlocks = GSLocalMemory::BlockCount;

	// With 16384 blocks, a source from block 16300 to block 100 ends at 16484.
	uint32_t SourceWrappedLast(const GSTextureCache::Source& source)
	{
		return source.last_block < source.Tbp0() ? source.last_block + WrapBlocks : source.last_block;
	}

	// The bits a texel really carries, against the bits it occupies in StorageBits: a 24-bit
	// format gives 24 here and 32 there. Channel rules use this one, layout comparisons the other.
	int32_t TrueBits(uint32_t psm)
	{
		return GSPsmInfoFor(psm).transferBits;
	}

	int32_t StorageBits(uint32_t psm)
	{
		return GSPsmInfoFor(psm).storageBits;
	}

	// Small enough for the hash cache: preloaded whole, so a write needs only its levels checked.
	bool IsSmallTexture(const GIFRegTEX0& TEX0)
	{
		const uint32_t tw = static_cast<uint32_t>(TEX0.TW);
		const uint32_t th = static_cast<uint32_t>(TEX0.TH);
		const uint32_t larger = std::max(tw, th);
		return larger < 10 || (larger == 10 && std::min(tw, th) < 9);
	}
} // namespace

// Does not touch m_sources: the caller must have erased the source from it already, or the set
// would keep a dangling pointer.
void GSTextureCache::SourcePageIndex::UnlinkAndDestroy(Source* source)
{
	// The source keeps its node number for each page, so it is unlinked without searching the
	// lists.
	ForEachPage(source->page_span, [&](uint32_t page) { m_pageLists[page].Erase(source->page_node[page]); });
	// Gives back the reference taken in FindOrCreateHashCacheEntry. The entry outlives its last
	// user, and its idle time starts from zero here.
	if (HashCacheItem* entry = source->hash_entry; entry && --entry->user_count == 0)
		entry->orphan_vsyncs = 0;
	delete source;
}

void GSTextureCache::SourcePageIndex::RemoveSource(Source* source)
{
	m_sources.erase(source);
	UnlinkAndDestroy(source);
}

void GSTextureCache::SourcePageIndex::RemoveSourcesOfTarget(const Target* target)
{
	// Erases through the iterator and not through RemoveSource, which would invalidate the
	// iterator this loop stands on.
	for (auto it = m_sources.begin(); it != m_sources.end();)
	{
		Source* source = *it;
		if (source->source_target != target)
		{
			++it;
			continue;
		}
		it = m_sources.erase(it);
		UnlinkAndDestroy(source);
	}
}

// Applies a write to the sources listed on one page. Depending on its kind, a source is removed,
// or it stays and has the page's blocks marked for another upload.
void GSTextureCache::SourcePageIndex::InvalidatePage(uint32_t page, const GSTextureCache& cache, const GSRect& rect, uint32_t bp,
	uint32_t tbw, uint32_t psm)
{
	const OlvixConfig::GraphicsOptions& options = cache.m_host.Options();
	FastList<Source*>& list = m_pageLists[page];
	for (uint16_t node = list.First(); node != 0;)
	{
		Source* source = list[node];
		// Removing a source unlinks it from all its pages, but it has a single node on this one,
		// so the node fetched here belongs to another source and stays valid.
		node = list.Next(node);

		// Formats can share words without sharing bits: a 24-bit colour write leaves indices in
		// the top byte as they were.
		if (!GSPsmBitsOverlap(psm, source->Psm()))
			continue;

		if (source->made_from_target)
		{
			// A source made from a target goes if the write starts at its base or at the base it
			// was first made from, or if the written blocks overlap its range.
			if (bp == source->Tbp0() || bp == static_cast<uint32_t>(source->origin_tex0.TBP0) ||
				RectBlocksOverlap(source->Tbp0(), SourceWrappedLast(*source), bp, tbw, psm, rect))
				RemoveSource(source);
			continue;
		}

		// A hashed texture stands for fixed contents and may have other users, so it cannot be
		// patched; the next lookup hashes the new contents.
		if (source->hash_entry || (options.UserHacks_DisablePartialInvalidation && source->uses_page_tiles))
		{
			RemoveSource(source);
			continue;
		}

		// Brought up to date on its next use: the page's blocks upload again.
		if (source->uploaded_blocks && !(options.texture_preloading != 0 && IsSmallTexture(source->tex0_value)))
		{
			// A set bit means a block is already uploaded. With page tiles one word can hold
			// blocks of several pages, so keepMask clears just this page's bits; without them each
			// page has a word of its own.
			std::array<uint32_t, 512>& bits = *source->uploaded_blocks;
			if (source->uses_page_tiles && source->page_tiles)
			{
				for (const GSTileRowMask& tile : source->page_tiles->Page(page))
					bits[static_cast<uint32_t>(tile.row)] &= static_cast<uint32_t>(tile.keepMask);
			}
			else if (source->uses_page_tiles)
			{
				// Without its tile map nothing tells which words hold the page: all go.
				bits.fill(0);
			}
			else
			{
				bits[page] = 0;
			}
		}
		// Done for each source that stays, including small preloaded ones whose block bits were
		// left alone, so that none still counts its levels as complete.
		source->full_levels = 0;
	}
}

// The sources go first because they point at the target. The walk stops right after the erase, so
// it never steps on from a freed node.
void GSTextureCache::DeleteTarget(Target* target)
{
	m_sourceIndex.RemoveSourcesOfTarget(target);
	FastList<Target*>& list = m_targetLists[target->kind];
	for (uint16_t node = list.First(); node != 0; node = list.Next(node))
	{
		if (list[node] == target)
		{
			list.Erase(node);
			break;
		}
	}
	delete target;
}

// Compares storage width and not the exact format, so a 24-bit target is found for a 32-bit one at
// the same base. The first match in list order wins, and null means there is none.
GSTextureCache::Target* GSTextureCache::FirstTargetAt(int32_t kind, uint32_t bp, uint32_t storageBits)
{
	for (Target* t : m_targetLists[kind])
		if (t->Tbp0() == bp && static_cast<uint32_t>(StorageBits(t->Psm())) == storageBits)
			return t;
	return nullptr;
}

// Takes a write through the sources first and then, if alsoTargets is set, through the colour and
// depth targets. Without alsoTargets, sources the write reaches are removed outright before the
// page-by-page pass.
void GSTextureCache::InvalidateWrittenArea(const GSBufferLayout& layout, const GSRect& rect, bool alsoTargets)
{
	const uint32_t bp = layout.bp;
	const uint32_t psm = layout.psm;
	// Turns a width in pages back into units of 64 texels: 5 pages of 128 texels (shift 7) give
	// 10, while pages of 64 texels leave the number unchanged.
	const uint32_t tbw = layout.bwPages << (layout.swizzle.pageShiftX - 6);
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	const bool nonEmpty = rect.left < rect.right && rect.top < rect.bottom;

	uint32_t start = GSLocalMemory::BlockNumberAt(bp, tbw, psm, rect);
	uint32_t end = nonEmpty ? GSLocalMemory::EndBlockOfRect(bp, tbw, psm, rect) : start;
	// The depth formats' block order can put the first block above the last inside one page;
	// counted as it stands, that page's sources would escape.
	if (end < start && start - end < 32)
		std::swap(start, end);

	if (!alsoTargets)
	{
		// Rounded up to whole pages: 40 blocks make 2. An empty rect has end equal to start and
		// visits none.
		const uint32_t pages = (end - start + 31) / 32;
		for (uint32_t i = 0; i < pages; i++)
		{
			FastList<Source*>& list = m_sourceIndex.PageList((bp / 32 + i) % PageCount);
			for (uint16_t node = list.First(); node != 0;)
			{
				Source* source = list[node];
				node = list.Next(node);
				// Sources made from a target are compared by the base of the buffer they came
				// from; the others must share bits with the write and overlap its block range.
				const bool reached =
					source->made_from_target ?
						GSPsmPagesConflict(bp, psm, static_cast<uint32_t>(source->origin_tex0.TBP0), source->Psm()) :
						(GSPsmBitsOverlap(source->Psm(), psm) && source->Tbp0() < end && start < SourceWrappedLast(*source));
				if (reached)
					m_sourceIndex.RemoveSource(source);
			}
		}

		// A wide buffer's first rows end on the page 16 x TBW blocks in.
		const uint32_t extra = bp + 16 * tbw;
		if (tbw > 15 && extra < WrapBlocks)
		{
			FastList<Source*>& list = m_sourceIndex.PageList(extra / 32);
			for (uint16_t node = list.First(); node != 0;)
			{
				Source* source = list[node];
				node = list.Next(node);
				if (GSPsmPagesConflict(extra, psm, source->Tbp0(), source->Psm()))
					m_sourceIndex.RemoveSource(source);
			}
		}
	}

	// Runs in both modes, and before any target is dirtied or deleted.
	SourcePageIndex::ForEachPage(GSOffset(bp, tbw, psm).PageSpanForRect(rect),
		[&](uint32_t page) { m_sourceIndex.InvalidatePage(page, *this, rect, bp, tbw, psm); });

	if (!alsoTargets)
		return;

	// Keeps the range test below from skipping a target that starts exactly at bp when the
	// computed end lies before it.
	end = std::max(end, bp);
	const uint32_t mask = GSPsmChannelMask(psm);
	// Which alpha nibbles survive an alpha-only write: P_8H overwrites both, P_4HH the high one
	// and P_4HL the low one.
	const bool keepHi = psm != GSPsm::P_8H && psm != GSPsm::P_4HH;
	const bool keepLo = psm != GSPsm::P_8H && psm != GSPsm::P_4HL;
	const int32_t w = rect.right - rect.left;
	const int32_t h = rect.bottom - rect.top;

	for (int32_t kind : {ColorTarget, DepthTarget})
	{
		FastList<Target*>& list = m_targetLists[kind];
		for (uint16_t node = list.First(); node != 0;)
		{
			Target* t = list[node];
			node = list.Next(node);
			// A coarse test on block ranges only; where the layouts differ, the exact overlap is
			// checked further down.
			if (t->Tbp0() > end || t->WrappedLastBlock() < bp)
				continue;

			if (!GSPsmBitsOverlap(psm, t->Psm()))
			{
				// An alpha-only write over a 24-bit target: its alpha nibbles no longer hold what
				// the target assumed.
				if (mask == GSChannel::Alpha && GSPsmChannelMask(t->Psm()) == 7 &&
					RectBlocksOverlap(t->Tbp0(), t->WrappedLastBlock(), bp, tbw, psm, rect))
				{
					t->alpha_hi_nibble_ok &= keepHi ? 1 : 0;
					t->alpha_lo_nibble_ok &= keepLo ? 1 : 0;
				}
				continue;
			}

			// Same base, storage and width, so the rect can be marked dirty without translating
			// it. A width of 0 counts as 1.
			if (bp == t->Tbp0() && GSPsmSameStorage(psm, t->Psm()) && tbw == std::max(t->Tbw(), 1u))
			{
				if (t->IsDepth() && static_cast<uint32_t>(m_temporaryDesc.base_block) == bp)
					ReleaseTemporaryTexture();

				// Depth writes of at most half a page each way take the translating route: up to
				// 32x16 for a page of 64x32.
				if (info.isDepth && w <= info.pageSize.width / 2 && h <= info.pageSize.height / 2)
					DirtyTargetForWrite(bp, tbw, psm, *t, rect);
				else
					t->AddDirtyArea(rect, psm, tbw, mask, false);

				// Only a lone dirty area is judged. If it covers the whole valid area in all the
				// target's channels, nothing in the target is still current. With a twin of the
				// other kind, covering the drawn area is enough.
				if (t->dirty_areas.Size() == 1)
				{
					const GSDirtyArea& area = t->dirty_areas[0];
					const uint32_t own = GSPsmChannelMask(t->Psm());
					const GSRect r = area.RectIn(t->tex0_value, false);
					if (((area.channel_mask & own) == own && Contains(r, t->valid_area)) ||
						(t->has_kind_twin && Contains(r, t->drawn_area)))
						DeleteTarget(t);
				}
				continue;
			}

			if (!RectBlocksOverlap(t->Tbp0(), t->WrappedLastBlock(), bp, tbw, psm, rect))
				continue;
			DirtyTargetForWrite(bp, tbw, psm, *t, rect);
			if (t->dirty_areas.Size() != 1)
				continue;
			const GSDirtyArea& area = t->dirty_areas[0];
			const GSRect r = area.RectIn(t->tex0_value, false);
			// Unlike the case of equal layouts, the test here is on the channels of this write and
			// not on all those of the target.
			if ((area.channel_mask & mask) == mask && Contains(r, t->valid_area))
			{
				// Alpha written over a whole 32-bit target: its colour is still good.
				if (mask == GSChannel::Alpha && t->Psm() == GSPsm::C_32)
				{
					t->alpha_lo_nibble_ok = 0;
					t->alpha_hi_nibble_ok = 0;
				}
				else
				{
					DeleteTarget(t);
				}
			}
			else if (t->has_kind_twin && Contains(r, t->drawn_area))
			{
				DeleteTarget(t);
			}
		}
	}
}

// Deletes a target whose memory was cleared and settles what becomes of the target of the other
// kind at the same base. That twin sits in the other list, so a caller walking this one keeps a
// valid next node.
void GSTextureCache::DeleteClearedTarget(Target* t, bool depthPass)
{
	if (Target* twin = FirstTargetAt(depthPass ? ColorTarget : DepthTarget, t->Tbp0(), StorageBits(t->Psm())))
	{
		const uint32_t twinMask = GSPsmChannelMask(twin->Psm());
		bool survives = true;
		// A twin drawn earlier with the same channels is out of date too and goes as well. A
		// 24-bit colour twin in the depth pass is kept, with its colour marked as no longer good.
		if (twin->last_draw_number < t->last_draw_number && twinMask == GSPsmChannelMask(t->Psm()))
		{
			if (depthPass && twinMask == 7)
				twin->color_channels_ok = 0;
			else
				survives = false;
		}
		if (survives)
			twin->has_kind_twin = 0;
		else
			DeleteTarget(twin);
	}
	DeleteTarget(t);
}

// Updates the targets under a block range that was overwritten in memory. endBlock belongs to the
// range. With colourOnly set, depth targets and the colour target at firstBlock itself are left
// alone.
void GSTextureCache::ClearPagesOfWrite(uint32_t firstBlock, uint32_t endBlock, uint32_t psm, uint32_t tbw, uint32_t fbmsk,
	bool colourOnly)
{
	const uint32_t a = firstBlock;
	const uint32_t b = endBlock;
	const uint32_t bw1 = std::max(tbw, 1u);
	// Alpha counts as kept as soon as one bit of the mask's top byte is set, or when the format
	// has no alpha to write.
	const bool alphaKept = fbmsk > 0xFFFFFF || TrueBits(psm) == 24;
	const GSPsmInfo& info = GSPsmInfoFor(psm);

	for (int32_t kind : {ColorTarget, DepthTarget})
	{
		if (kind == DepthTarget && colourOnly)
			break;
		const bool depthPass = kind == DepthTarget;
		FastList<Target*>& list = m_targetLists[kind];
		for (uint16_t node = list.First(); node != 0;)
		{
			Target* t = list[node];
			node = list.Next(node);

			const uint32_t base = t->Tbp0();
			const uint32_t tw = std::max(t->Tbw(), 1u);
			const uint32_t last = t->WrappedLastBlock();
			if (colourOnly && base == a)
				continue;
			if (!(base == a || (base <= b && a <= last)))
				continue;

			// A target at the same base counts as covered however far it extends. For a clear of
			// 0x1000 to 0x13FF, one at 0x1100 to 0x12FF is covered, one at 0x0F00 to 0x11FF is
			// not.
			const bool covered = base == a || (base > a && last <= b);
			const bool trimCandidate = depthPass && GSPsmSameStorage(t->Psm(), psm) && tw == bw1;
			if (!covered && !trimCandidate)
			{
				const GSRect dirty = Intersect(t->dirty_areas.UnionIn(t->tex0_value, t->gs_size), t->valid_area);
				// The range as whole rows of pages: 640 blocks at a width of 10 give 639 / 32 =
				// 19, 19 / 10 = 1, plus 1 = 2 rows of pages, each one page high.
				const GSRect cleared = {0, 0, static_cast<int32_t>(64 * tbw),
					static_cast<int32_t>(((b - a) / 32 / bw1 + 1) * static_cast<uint32_t>(info.pageSize.height))};
				const GSRect inTarget = Intersect(TranslateTargetRect(*t, a, psm, tbw, cleared, false), t->valid_area);
				// A multiple of the target's width puts both bases in the same column of pages. A
				// distance of 25 at width 10 leaves 5, so the clear begins in the middle of a row.
				const uint32_t pageDistance = static_cast<uint32_t>(std::abs(static_cast<int32_t>(a) - static_cast<int32_t>(base))) / 32;
				// A target whose dirty areas lie wholly off the cleared rows is dropped; any other
				// stays with the cleared rows marked where the layouts agree.
				const bool dropped = pageDistance % tw != 0 && !IsEmpty(dirty) && IsEmpty(Intersect(dirty, inTarget));
				if (!dropped)
				{
					if (tbw == t->Tbw() && StorageBits(psm) == StorageBits(t->Psm()))
						t->AddDirtyArea(inTarget, t->Psm(), t->Tbw(), GSFrameWriteMask(psm, fbmsk), false);
					continue;
				}
			}

			if (!depthPass)
			{
				m_sourceIndex.RemoveSourcesOfTarget(t);
				if (covered)
				{
					const bool sameBpp = StorageBits(psm) == StorageBits(t->Psm());
					// A channel group stays good only if the write masked it and both formats
					// store the same number of bits. A 32-bit clear with fbmsk 0xFF000000 keeps
					// alpha and drops colour; with 0 nothing is left and the target is deleted
					// below.
					t->alpha_lo_nibble_ok = (t->alpha_lo_nibble_ok && alphaKept && sameBpp) ? 1 : 0;
					t->alpha_hi_nibble_ok = (t->alpha_hi_nibble_ok && alphaKept && sameBpp) ? 1 : 0;
					t->color_channels_ok = (t->color_channels_ok && (fbmsk & 0xFFFFFF) != 0 && sameBpp) ? 1 : 0;
					t->has_kind_twin = 0;
				}
				if (t->alpha_lo_nibble_ok || t->alpha_hi_nibble_ok || t->color_channels_ok)
				{
					if (colourOnly && GSPsmSameStorage(t->Psm(), psm))
					{
						// The written channels are marked dirty over the whole valid area, to be
						// taken from memory again, and so they count as good once more.
						const uint32_t m = GSFrameWriteMask(psm, fbmsk);
						t->AddDirtyArea(t->valid_area, t->Psm(), t->Tbw(), m, false);
						t->color_channels_ok |= (m & 7) != 0 ? 1 : 0;
						const uint8_t alpha = (m & GSChannel::Alpha) != 0 ? 1 : 0;
						t->alpha_lo_nibble_ok |= alpha;
						t->alpha_hi_nibble_ok |= alpha;
					}
					continue;
				}
				DeleteClearedTarget(t, false);
				continue;
			}

			// A depth target the clear starts inside keeps what lies before it.
			if (base < a && a < t->last_block)
			{
				const GSRect v = t->valid_area;
				// Rounds an odd width or height down, 641x449 to 640x448. If that area ends no
				// later than the clear starts, the depth target survives with the odd edge trimmed
				// off.
				const GSRect even = {v.left, v.top, v.right & ~1, v.bottom & ~1};
				if (GSLocalMemory::LastBlockOfRect(base, t->Tbw(), t->Psm(), even) <= a)
				{
					t->drawn_area = Intersect(t->drawn_area, even);
					// An area of 1x1 rounds to nothing; valid_area and last_block then stay as
					// they are.
					if (!(even.left == 0 && even.top == 0 && even.right == 0 && even.bottom == 0))
					{
						t->valid_area = Intersect(t->valid_area, even);
						t->last_block = GSLocalMemory::LastBlockOfRect(base, t->Tbw(), t->Psm(), t->valid_area);
					}
					continue;
				}
			}
			DeleteClearedTarget(t, true);
		}
	}
}

// Run for a buffer about to be overwritten at bp: finds which channels of the first matching
// target the new format and mask leave alone, and deletes the target if none remain.
void GSTextureCache::CheckTargetChannels(int32_t kind, uint32_t bp, uint32_t psm, uint32_t fbmsk, bool needsDirty)
{
	Target* found = nullptr;
	for (Target* t : m_targetLists[kind])
	{
		if (t->Tbp0() == bp && (!needsDirty || !t->dirty_areas.Empty()))
		{
			found = t;
			break;
		}
	}
	if (!found)
		return;

	const int32_t b = TrueBits(psm);
	// A group survives only if it is masked completely. At 32 bits, fbmsk 0x0F000000 keeps the low
	// alpha nibble and loses the high one; a 16-bit format keeps nothing.
	const bool lo = found->alpha_lo_nibble_ok && (b == 24 || (b == 32 && (fbmsk & 0x0F000000) == 0x0F000000));
	const bool hi = found->alpha_hi_nibble_ok && (b == 24 || (b == 32 && fbmsk >= 0xF0000000));
	const bool rgb = found->color_channels_ok && b >= 24 && (fbmsk & 0xFFFFFF) == 0xFFFFFF;
	// A depth target is held to more: it stays only if it is 24-bit and all its colour bits are
	// masked.
	if ((lo || hi || rgb) && (kind == ColorTarget || (TrueBits(found->Psm()) == 24 && rgb)))
	{
		found->alpha_lo_nibble_ok = lo ? 1 : 0;
		found->alpha_hi_nibble_ok = hi ? 1 : 0;
		found->color_channels_ok = rgb ? 1 : 0;
		return;
	}

	// Read before the delete, because the twin is looked up by it afterwards. The twin then loses
	// its mark, as its counterpart is gone.
	const uint32_t storage = static_cast<uint32_t>(StorageBits(found->Psm()));
	DeleteTarget(found);
	if (Target* twin = FirstTargetAt(kind == ColorTarget ? DepthTarget : ColorTarget, bp, storage))
		twin->has_kind_twin = 0;
}

// The reverse of the test in CheckTargetChannels: one unmasked bit is enough for a group to count
// as written. With 32 bits and fbmsk 0xF0000000, the low nibble and colour are set and the high
// nibble is not. Flags are only ever set here, never cleared, and 16-bit formats ignore the mask.
void GSTextureCache::Target::MarkWrittenChannels(uint32_t psm, uint32_t fbmsk)
{
	const int32_t b = TrueBits(psm);
	if (b == 16 || (b == 32 && (fbmsk & 0x0F000000) != 0x0F000000))
		alpha_lo_nibble_ok = 1;
	if (b == 16 || (b == 32 && fbmsk < 0xF0000000))
		alpha_hi_nibble_ok = 1;
	if (b == 16 || (b > 23 && (fbmsk & 0xFFFFFF) != 0xFFFFFF))
		color_channels_ok = 1;
}

// Deletes colour targets that lie strictly inside the given one and have the same width. The
// strict comparisons also keep the given target itself from matching.
void GSTextureCache::RemoveTargetsInside(const Target* target)
{
	if (!target)
		return;
	FastList<Target*>& list = m_targetLists[ColorTarget];
	for (uint16_t node = list.First(); node != 0;)
	{
		Target* c = list[node];
		node = list.Next(node);
		// The last condition leaves out targets that wrap past the end of memory, whose last block
		// is below their base.
		if (target->Tbp0() < c->Tbp0() && c->last_block < target->last_block && c->Tbw() == target->Tbw() &&
			c->Tbp0() < c->last_block)
			DeleteTarget(c);
	}
}
