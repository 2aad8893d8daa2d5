// Target lookup: which render or depth target holds the buffer a draw writes. Targets of the
// requested kind are matched by base, width and format (or, with the texture-inside-target
// option, by containing the base); a found one is adapted to the request; where only a target of
// the other kind holds the buffer, a target of the requested kind is made from it on the GPU.
// Every walk reads the next entry before it may delete the current one.

#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"

#include "common/Logging.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheHost.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
	using namespace GSRectOps;

	// A block distance divided by this gives pages, and pages modulo the buffer width give a page
	// column. A base 320 blocks past a target of width 10 is 10 pages on: column 0 of its second
	// page row.
	constexpr uint32_t PageBlocks = 32;
	// Past this many rows a buffer whose lower half the draw's depth buffer starts in is taken as
	// two buffers stacked in one.
	constexpr int32_t StackedBufferRows = 896;

	int32_t Bits(uint32_t psm)
	{
		return GSPsmInfoFor(psm).storageBits;
	}

	int32_t PageHeight(uint32_t psm)
	{
		return GSPsmInfoFor(psm).pageSize.height;
	}

	// A width of 0 counts as 1, because callers divide and take remainders by the result.
	int32_t Width1(uint32_t tbw)
	{
		return static_cast<int32_t>(std::max(tbw, 1u));
	}

	int32_t CeilEdge(float v)
	{
		return static_cast<int32_t>(std::ceil(v));
	}

	// Rounds up so that a fractional scale keeps the last partial pixel: 449 rows at 1.5 become
	// 674, not 673.
	GSSize ScaledSize(GSSize size, float scale)
	{
		return {CeilEdge(static_cast<float>(size.width) * scale), CeilEdge(static_cast<float>(size.height) * scale)};
	}

	// All four edges round the same way, so two rects that share an edge still share it after
	// scaling.
	GSRectF ScaledRectF(const GSRect& r, float scale)
	{
		return {std::ceil(static_cast<float>(r.left) * scale), std::ceil(static_cast<float>(r.top) * scale),
			std::ceil(static_cast<float>(r.right) * scale), std::ceil(static_cast<float>(r.bottom) * scale)};
	}

	constexpr GSRectF UnitRect = {0.0f, 0.0f, 1.0f, 1.0f};

	// One valid nibble is enough to count the alpha as worth keeping.
	bool HasAlphaFlag(const GSTextureCache::Target& t)
	{
		return t.alpha_lo_nibble_ok || t.alpha_hi_nibble_ok;
	}

	// A draw counter difference: smaller is newer.
	uint64_t Age(uint64_t counter, const GSTextureCache::Target& t)
	{
		return counter - t.last_draw_number;
	}

	// The first test guards the unsigned subtraction: at counter 2, counter - 3 would wrap and
	// make nearly any target look stale. At counter 10 a target last drawn at 6 is stale, one
	// drawn at 7 is not.
	bool IsStale(uint64_t counter, const GSTextureCache::Target& t)
	{
		return counter >= 3 && t.last_draw_number < counter - 3;
	}

	// An inverted rect is collapsed, not swapped: {10, 0, 4, 8} becomes {10, 0, 10, 8}, which then
	// tests as empty.
	GSRect Normalised(const GSRect& r)
	{
		return {r.left, r.top, std::max(r.left, r.right), std::max(r.top, r.bottom)};
	}
} // namespace

// Converts a colour clear value to the depth with the same bits, as integer z over 2^32, so
// 0x80000000 gives 0.5. The arithmetic is done in double because a float cannot hold each 32-bit
// integer; rounding happens once, at the end.
float GSTextureCache::PackedValueToDepth(uint32_t value, uint32_t sourceBits, uint32_t depthBits)
{
	constexpr double Scale = 1.0 / 4294967296.0;
	uint32_t z = value;
	if (depthBits == 24)
	{
		z = value & 0x00FFFFFFu;
	}
	else if (depthBits == 16)
	{
		// A 16-bit value spread over an 8888 colour is packed again from the top five bits of each
		// colour byte and the top alpha bit: 0x8000F808 gives 0x0001 + 0x03E0 + 0x8000 = 0x83E1.
		// ConvertTargetKind does the reverse for a depth clear.
		if (sourceBits == 16)
			z = ((value >> 3) & 0x001Fu) | ((value >> 6) & 0x03E0u) | ((value >> 9) & 0x7C00u) | ((value >> 16) & 0x8000u);
		else
			z = value & 0xFFFFu;
	}
	return static_cast<float>(static_cast<double>(z) * Scale);
}

// Cuts each tie between the draw's source and t, so that t can be deleted while the draw still
// samples. A source made from another target is left alone.
void GSTextureCache::DetachSource(Target& t, Source& source)
{
	if (source.source_target != &t)
		return;
	// The source reads t's own texture, so the texture changes owner and t is left without one.
	if (source.borrowed_texture || source.uses_target_texture || source.host_texture == t.host_texture)
	{
		HandTextureToSource(t, source);
		return;
	}
	// Its own copy, counted with the targets while it had one.
	if (source.host_texture && !source.hash_entry)
	{
		// Only the accounting moves here, since the texture already belongs to the source. Without
		// it the target total would keep bytes that no target accounts for any more.
		const uint64_t bytes = GSDevice::PoolMemoryOf(source.host_texture);
		m_targetBytes -= bytes;
		m_sourceBytes += bytes;
	}
	source.source_target = nullptr;
}

// The detach must come first: after the deletion the source would hold a pointer to a dead target.
// t is gone on return, so a list walk must have read its next node before calling this.
void GSTextureCache::DropTarget(Target* t, Source* drawSource)
{
	if (drawSource)
		DetachSource(*t, *drawSource);
	DeleteTarget(t);
}

// Unlike DropTarget, this first writes what the GPU drew back to memory, so the pixels outlive the
// target. An empty drawn area has nothing to save.
void GSTextureCache::DiscardTarget(Target* t, Source* drawSource)
{
	if (!IsEmpty(t->drawn_area))
		ReadbackTarget(*t, t->drawn_area);
	DropTarget(t, drawSource);
}

// Pass 1 searches the requested kind and fills found; pass 2 searches the other kind and fills
// candidate. A found target goes through AdaptFoundTarget, a candidate through ConvertTargetKind.
// If both passes fail, a looser walk over the other kind picks by base and recent use. The result
// is null when nothing fits or a step fails, so the caller must be ready for that.
GSTextureCache::Target* GSTextureCache::FindOrCreateTarget(const TargetLookup& lookup)
{
	const uint32_t TBP = static_cast<uint32_t>(lookup.tex0.TBP0);
	const uint32_t TBW = static_cast<uint32_t>(lookup.tex0.TBW);
	const uint32_t PSM = static_cast<uint32_t>(lookup.tex0.PSM);
	const GSPsmInfo& info = GSPsmInfoFor(PSM);
	const OlvixConfig::GraphicsOptions& options = m_host.Options();
	const uint64_t counter = m_host.DrawCounter();
	const GSRect draw = Normalised(lookup.draw_rect);
	const bool drawNonEmpty = !IsEmpty(draw);
	Source* source = lookup.source;
	const int32_t kind = lookup.kind;

	enum class Verdict
	{
		Take,
		TakeAndGoOn, // taken, and the walk goes on (a wrapped address)
		Skip,
		Drop,
	};

	Target* found = nullptr;
	Target* candidate = nullptr;

	for (int32_t pass = 1; pass <= 2; pass++)
	{
		if (pass == 2 && found)
			break;
		// The two kinds differ in their lowest bit, so ^ 1 names the other list.
		const int32_t listKind = pass == 1 ? kind : (kind ^ 1);
		FastList<Target*>& list = m_targetLists[listKind];
		Target*& slot = pass == 1 ? found : candidate;

		for (uint16_t node = list.First(); node != 0;)
		{
			// node already points past this entry by the time it is accepted, and MoveToFront
			// needs the entry itself.
			const uint16_t current = node;
			Target* t = list[node];
			node = list.Next(node);
			Target* taken = t;
			Verdict verdict = Verdict::Skip;
			const uint32_t tbase = t->Tbp0();
			const int32_t tw = Width1(t->Tbw());

			if (tbase == TBP)
			{
				if (slot && Age(counter, *slot) < Age(counter, *t) && slot->Tbp0() <= TBP)
				{
					Logging::VerboseWarningPrintf("Ignoring target at %x as one at %x is newer", TBP, slot->Tbp0());
					continue;
				}
				if (pass == 2)
				{
					// The other kind's target must hold at least one channel that the requested
					// format uses. With only alpha valid, 8 & 7 is 0 for a format whose mask is 7,
					// and the target is passed over.
					const uint32_t channels = (t->color_channels_ok ? 7u : 0u) | (HasAlphaFlag(*t) ? 8u : 0u);
					if ((channels & GSPsmChannelMask(PSM)) == 0)
						continue;
					// Too narrow a request (width 4 against 10, as 4 < 5) or another storage size
					// rules out a conversion. The target is deleted unless its contents are wanted
					// or the draw samples from it.
					if (!lookup.is_shuffle && (TBW < t->Tbw() / 2 || Bits(t->Psm()) != Bits(PSM)))
					{
						if (!(lookup.preload || lookup.keep_alpha || (source && source->source_target == t)))
							DropTarget(t, source);
						continue;
					}
				}

				// Decides whether a target at exactly this base has a usable layout. A request
				// that needs the old contents accepts other widths. Otherwise a differing width is
				// risky beyond the first page row: row 1 starts 256 blocks in at width 8 but 320
				// blocks in at width 10, so the same pixels would name other memory.
				bool match;
				if ((lookup.preload || lookup.keep_alpha) && !(lookup.frame_mask == 0xFFFFFFu && t->has_kind_twin))
				{
					match = true;
					if (!options.UserHacks_TargetPageRearranging && lookup.frame_mask == 0xFFFFFFu && kind == ColorTarget &&
						!t->has_kind_twin && TBW != t->Tbw())
					{
						// The draw leaves colour alone and its width is that of a depth target on
						// the same base. That target is then taken to hold the current colour, so
						// t's own colour is marked invalid.
						for (const Target* d : m_targetLists[DepthTarget])
						{
							if (d->Tbp0() == tbase && d->color_channels_ok && d->Tbw() == TBW)
							{
								t->has_kind_twin = 1;
								t->color_channels_ok = 0;
								break;
							}
						}
					}
				}
				else if (TBW == t->Tbw())
					match = true;
				else if (TBW >= 2 && t->idle_vsyncs > 0)
					match = false;
				else if (TBW >= 2 && kind == ColorTarget && draw.bottom > PageHeight(t->Psm()) && TBW < t->Tbw())
					match = false;
				else
				{
					// The widths differ but no rule above refused t. It is given up only if its
					// dirty areas, read in the requested layout, cover the whole requested size,
					// as memory then replaces everything the draw could use.
					const GSRect whole = {0, 0, lookup.size.width, lookup.size.height};
					match = t->dirty_areas.Empty() || Intersect(t->dirty_areas.UnionIn(lookup.tex0, lookup.size), whole) != whole;
				}

				if (match && !t->dirty_areas.Empty())
				{
					// Compares block numbers and not pixels, because the draw and t may differ in
					// width and format. covered means that the draw's block range lies within the
					// dirty one.
					bool covered = false;
					if (!lookup.is_shuffle && drawNonEmpty)
					{
						const GSRect u = t->dirty_areas.UnionIn(t->tex0_value, t->gs_size);
						if (!IsEmpty(u))
						{
							const uint32_t drawFirst = GSLocalMemory::BlockNumberAt(TBP, TBW, PSM, draw);
							const uint32_t drawLast = GSLocalMemory::LastBlockOfRect(TBP, TBW, PSM, draw);
							const uint32_t dirtyFirst = GSLocalMemory::BlockNumberAt(tbase, t->Tbw(), t->Psm(), u);
							const uint32_t dirtyLast = GSLocalMemory::LastBlockOfRect(tbase, t->Tbw(), t->Psm(), u);
							covered = drawFirst >= dirtyFirst && drawLast <= dirtyLast;
						}
					}
					const bool byteShuffle = lookup.is_shuffle && source && Bits(source->Psm()) == 8 && Bits(t->Psm()) == 16;
					// Equal widths keep the match whatever is dirty. Only a differing width,
					// together with newer memory under the draw or a byte shuffle, can undo it
					// here.
					if ((covered || byteShuffle) && t->Tbw() != TBW &&
						((lookup.preload && lookup.keep_alpha) || (!lookup.override_hint && draw.bottom > PageHeight(t->Psm()))))
						match = false;
				}

				// A mismatch on the same base deletes t, except when the draw's source was made
				// from it; that target stays in the list and the walk goes on.
				if (match)
					verdict = Verdict::Take;
				else if (source && source->source_target == t)
					verdict = Verdict::Skip;
				else
					verdict = Verdict::Drop;
			}
			else
			{
				if (!drawNonEmpty || options.UserHacks_TextureInsideRt == 0)
					continue;
				const uint32_t lastT = t->WrappedLastBlock();
				const GSRect& v = t->valid_area;
				// Two range tests: t must reach past TBP, and the draw must reach past t's base.
				// Both right edges are cut to t's width, since columns beyond it would fall into
				// the next page row and stretch the range.
				if (GSLocalMemory::EndBlockOfRect(tbase, t->Tbw(), t->Psm(), {v.left, v.top, std::min(v.right, 64 * tw), v.bottom - 1}) <= TBP)
					continue;
				if (GSLocalMemory::EndBlockOfRect(TBP, TBW, PSM, {draw.left, draw.top, std::min(draw.right, 64 * tw), draw.bottom - 1}) <=
					tbase)
					continue;

				const uint32_t distance = TBP > tbase ? TBP - tbase : tbase - TBP;
				const int32_t col = static_cast<int32_t>(distance / PageBlocks) % tw;
				// The draw must start at t's column 0 or fit into the columns to the right of its
				// own. With t 10 wide and col 4, it may be at most (10 - 4) * 64 = 384 pixels
				// wide.
				bool aligned = col == 0 || (draw.right - draw.left <= (tw - col) * 64 && TBP >= tbase && (t->Tbw() == TBW || TBW == 1));
				// A slot filled earlier in this pass gives way only to a target that was drawn
				// more recently.
				if (slot)
					aligned = aligned && Age(counter, *slot) < Age(counter, *t);
				// A request of width 1 agrees with other widths while it stays within one page
				// row, where the width does not yet affect the address.
				const bool widthsAgree = t->Tbw() == TBW || (TBW == 1 && draw.bottom <= PageHeight(t->Psm()));
				bool overlap = RectBlocksOverlap(tbase, lastT, TBP, TBW, PSM, draw);
				if (!overlap && lookup.is_shuffle && source && Bits(source->Psm()) == 8)
				{
					// An 8-bit shuffle gets a second try with its bottom raised to the next page
					// edge. An exact multiple gains a full page as well: with 32-row pages, 20
					// becomes 32 and 32 becomes 64.
					const int32_t ph = info.pageSize.height;
					GSRect raised = draw;
					raised.bottom = (draw.bottom / ph + 1) * ph;
					overlap = RectBlocksOverlap(tbase, lastT, TBP, TBW, PSM, raised);
				}
				const GSPsmInfo& tinfo = GSPsmInfoFor(t->Psm());
				// The draw's source was itself made from t and the draw's first and last blocks
				// lie within t. That settles the choice, so the alignment, width and overlap tests
				// are skipped. The right and bottom edges are exclusive, hence the - 1.
				const bool sourceInside = source && source->Tbp0() <= TBP && source->last_block > TBP && source->Tbw() == TBW &&
										  source->source_target == t &&
										  GSLocalMemory::BlockNumberAt(TBP, TBW, PSM, draw) >= tbase &&
										  info.BlockAt(draw.right - 1, draw.bottom - 1, TBP, TBW) <= lastT;
				// The first block of t's lower half: a target over blocks 0 to 0x13FF has its
				// middle at 0xA00.
				const uint32_t middle = tbase + (lastT - tbase + 1) / 2;
				if (!sourceInside)
				{
					// Overlap alone may be a leftover of an older buffer. One more sign is needed
					// that the draw really writes into t, such as t having been drawn to by the
					// draw just before.
					const bool reason = t->last_draw_number == counter - 1 || lookup.depth_offset != 0 || !lookup.depth_target ||
										lookup.is_shuffle || TBP == middle;
					if (!(aligned && widthsAgree && overlap && reason))
						continue;
				}

				// t is split: a new target takes the part from TBP down. If none can be made, the
				// checks below go on with t itself.
				if (lookup.depth_offset == 0 && !lookup.is_shuffle && lookup.depth_target &&
					t->valid_area.bottom >= StackedBufferRows && TBP >= middle)
				{
					// The rows of t above the split. A base 4480 blocks on at width 10 is 140
					// pages, so 14 page rows, which is 448 rows with 32-row pages.
					const int32_t rows = static_cast<int32_t>((TBP - tbase) / PageBlocks / static_cast<uint32_t>(tw)) *
										 info.pageSize.height;
					Target* depth = lookup.depth_target;
					// A depth twin on t's base spans both halves too. It is shortened here so that
					// it does not go on claiming the lower one.
					if (depth->has_kind_twin && depth->Tbp0() == tbase)
					{
						depth->has_kind_twin = 0;
						depth->valid_area.bottom -= rows;
						depth->valid_area.top = std::min(depth->valid_area.top, depth->valid_area.bottom);
						depth->ClipDrawnArea(depth->valid_area);
						depth->RecomputeLastBlock();
					}
					NewTargetRequest lower;
					lower.tex0 = lookup.tex0;
					lower.size = {t->valid_area.right, t->valid_area.bottom - rows};
					lower.valid_size = lower.size;
					lower.scale = lookup.scale;
					lower.kind = kind;
					lower.used = true;
					lower.frame_mask = lookup.frame_mask;
					// FillFromOlderTargets copies t's lower half into the new target only when
					// this is set, but cuts t to its upper half either way.
					lower.keep_contents = lookup.preload || lookup.keep_alpha;
					lower.source = source;
					// lookup.depth_target still points at this target, so the fill must not delete
					// it even where it overlaps the new one.
					lower.held = depth;
					// The new target heads the list; the walk ends with it taken.
					if (Target* made = CreateAndPreloadTarget(lower))
					{
						slot = made;
						if (info.storageBits != 16)
							made->wide_format = 1;
						break;
					}
				}

				// The 8-bit source comes from some other target and t was not drawn to by the last
				// draw, so t's overlap at an inner column is treated as stale. It is deleted if it
				// is of the requested kind and only passed over on pass 2.
				if (source && source->Psm() == GSPsm::P_8 && lookup.is_shuffle && lookup.context_fbw == 1 &&
					t->last_draw_number != counter - 1 && source->source_target && source->source_target != t && col != 0)
				{
					const Target* s = source->source_target;
					const bool sameBase = source->Tbp0() == s->Tbp0();
					const bool atColumnZero =
						((source->Tbp0() - s->Tbp0()) / PageBlocks) % static_cast<uint32_t>(Width1(s->Tbw())) == 0;
					if (sameBase || atColumnZero)
					{
						if (pass == 1)
							DropTarget(t, source);
						continue;
					}
				}

				GSRect rect = draw;
				if (lookup.is_shuffle)
				{
					// Clearing bit 3 puts shuffle edges on the 16-pixel grid: 8 becomes 0 and 24
					// becomes 16, while 16 stays.
					rect = {rect.left & ~8, rect.top & ~8, rect.right & ~8, rect.bottom & ~8};
				}
				else if (!(GSPsmCompatible(t->Psm(), PSM) &&
							 (col == 0 || col + (draw.right - draw.left + info.pageSize.width - 1) / info.pageSize.width <= tw)))
				{
					// t cannot hold this draw, because the formats do not fit or the draw runs
					// past t's right edge. cut is the number of t's rows that lie above TBP.
					const int32_t rows = static_cast<int32_t>((TBP - tbase) / PageBlocks) / tw;
					const int32_t cut = rows * tinfo.pageSize.height;
					// t survives only if at least the upper half of its valid area would remain.
					// The source's valid rect shrinks along with it, so the source does not claim
					// rows that t has given up.
					if (source && source->source_target == t && source->uses_target_texture && cut >= t->valid_area.bottom / 2)
					{
						// The draw samples t's upper part while writing below it: t keeps only the
						// upper part.
						source->source_valid_rect.bottom = std::min(source->source_valid_rect.bottom, cut);
						t->valid_area.bottom = std::min(t->valid_area.bottom, cut);
						t->valid_area.top = std::min(t->valid_area.top, t->valid_area.bottom);
						if (!IsEmpty(t->valid_area))
							t->RecomputeLastBlock();
						t->ClipDrawnArea(t->valid_area);
						continue;
					}
					if (pass == 1)
						DropTarget(t, source);
					continue;
				}

				// Expresses the draw in t's own pixels, so that its bottom can be compared with
				// t's valid area below.
				GSRect r = TranslateRectBetweenFormats(tbase, t->last_block, t->Tbw(), t->Psm(), t->valid_area, TBP, PSM, TBW, rect, false);
				r = {std::max(r.left, 0), std::max(r.top, 0), std::max(r.right, 0), std::max(r.bottom, 0)};
				const GSRect u = t->dirty_areas.Empty() ? GSRect{0, 0, 0, 0} : t->dirty_areas.UnionIn(t->tex0_value, t->gs_size);
				const bool stale = IsStale(counter, *t);
				// Memory has newer data for part of t, nobody asks for the old contents, and t has
				// not been drawn to for more than three draws.
				if (!lookup.is_shuffle && !IsEmpty(u) && !lookup.preload && !lookup.keep_alpha && stale)
				{
					DropTarget(t, source);
					continue;
				}
				// All that t holds is due to be reloaded from memory, so its texture has nothing
				// to offer this draw.
				if (u == t->valid_area)
					continue;
				if (col != 0 && r.bottom > t->valid_area.bottom && stale)
					continue;
				// The first block t was drawn to lies past the last block of this draw, so the
				// draw touches nothing that t rendered.
				if (draw.bottom > 64 && !lookup.is_shuffle && TBW == t->Tbw() && col == 0 &&
					tinfo.BlockAt(t->drawn_area.left, t->drawn_area.top, tbase, t->Tbw()) >
						GSLocalMemory::LastBlockOfRect(TBP, TBW, PSM, draw))
					continue;
				// The draw's first block number is below its own base, so its addresses ran past
				// the end of memory. t is taken provisionally: a match on the exact base later in
				// the list replaces it.
				const bool wrapped = tbase > TBP && GSLocalMemory::BlockNumberAt(TBP, TBW, PSM, draw) < TBP;
				verdict = wrapped ? Verdict::TakeAndGoOn : Verdict::Take;
			}

			if (verdict == Verdict::Drop)
			{
				DropTarget(t, source);
				continue;
			}
			if (verdict == Verdict::Skip)
				continue;

			slot = taken;
			// A 16-bit request leaves the flag as it was. ConvertTargetKind later uses it to
			// choose between 16-bit and 32-bit conversion.
			if (info.storageBits != 16)
				taken->wide_format = 1;
			// The walk stops at its first full match, so a target in use moves up to be met first
			// by the next lookup.
			if (lookup.used && current != list.First())
				list.MoveToFront(current);
			if (verdict == Verdict::Take)
				break;
		}
	}

	if (found)
	{
		AdaptScratch scratch;
		scratch.requested_size = lookup.size;
		scratch.requested_scale = lookup.scale;
		// On a null result found may already have been deleted, so it must not be touched
		// afterwards.
		Target* t = AdaptFoundTarget(scratch, *found, lookup, false);
		if (!t)
			return nullptr;
		t->used_by_draws |= lookup.used ? 1 : 0;
		t->draw_use_count = 0;
		return t;
	}

	if (options.UserHacks_DisableDepthSupport)
		return nullptr;
	if (candidate)
		return ConvertTargetKind(lookup, *candidate);

	FastList<Target*>& other = m_targetLists[kind ^ 1];
	const bool wantsAlpha = (GSPsmChannelMask(PSM) & GSChannel::Alpha) != 0;
	// This walk accepts only the exact base and prefers a target used since the last vsync, which
	// ends the search. One idle for a single vsync is remembered if its contents are wanted, while
	// the walk looks for a fresher one.
	for (uint16_t node = other.First(); node != 0;)
	{
		Target* t = other[node];
		node = other.Next(node);
		if (t->Tbp0() != TBP || !(t->color_channels_ok || (wantsAlpha && HasAlphaFlag(*t))))
			continue;

		// A target that cannot serve goes; a draw sampling its texture keeps the texture.
		auto dropWithHandOver = [&]() { DropTarget(t, source); };

		const GSPsmInfo& tinfo = GSPsmInfoFor(t->Psm());
		if (!lookup.is_shuffle)
		{
			// True if the draw writes at least one bit that the target's format stores. A draw
			// with every such bit masked cannot justify a differing width.
			const bool storesUnmasked = (~lookup.frame_mask & tinfo.frameMask) != 0;
			if (!(t->Tbw() == TBW || (!lookup.override_hint && storesUnmasked)))
				continue;
			if (t != lookup.depth_target && t->Tbw() != TBW && TBW != 1 && !lookup.preload && draw.bottom > tinfo.pageSize.height)
			{
				dropWithHandOver();
				continue;
			}
		}
		if (Bits(t->Psm()) != Bits(PSM))
		{
			// The width that goes with the other storage size: for a request of width 10, 5 if the
			// target stores fewer bits and 20 if it stores more. Any other width adds a further
			// reason to delete: the target ends within the draw's blocks.
			const uint32_t expected = Bits(t->Psm()) < Bits(PSM) ? TBW / 2 : TBW * 2;
			bool dropIt;
			if (t->Tbw() == TBW || lookup.is_shuffle || t->Tbw() == expected)
				dropIt = (!lookup.is_shuffle && lookup.used) || lookup.override_hint;
			else
				dropIt = t->WrappedLastBlock() <= GSLocalMemory::EndBlockOfRect(TBP, TBW, PSM, draw) ||
						 (!lookup.is_shuffle && lookup.used) || lookup.override_hint;
			if (dropIt)
			{
				dropWithHandOver();
				continue;
			}
		}
		if (t->idle_vsyncs == 0)
		{
			candidate = t;
			break;
		}
		if (t->idle_vsyncs == 1 && (lookup.preload || (lookup.keep_alpha && HasAlphaFlag(*t))))
			candidate = t;
	}
	if (!candidate)
		return nullptr;
	return ConvertTargetKind(lookup, *candidate);
}

// Builds a target of the requested kind over the buffer that m holds. m stays alive in its own
// list, but its colour counts as valid afterwards only for a preload. With keep set, the contents
// come from m's texture, its clear value or memory, whichever is current.
GSTextureCache::Target* GSTextureCache::ConvertTargetKind(const TargetLookup& lookup, Target& m)
{
	GSDevice* device = GSActiveDevice;
	if (!device)
		return nullptr;
	const uint32_t TBP = static_cast<uint32_t>(lookup.tex0.TBP0);
	const uint32_t TBW = static_cast<uint32_t>(lookup.tex0.TBW);
	const uint32_t PSM = static_cast<uint32_t>(lookup.tex0.PSM);
	const GSPsmInfo& info = GSPsmInfoFor(PSM);
	const GSRect draw = Normalised(lookup.draw_rect);

	const bool grew = lookup.size.width > m.gs_size.width || lookup.size.height > m.gs_size.height;
	const GSSize size = {std::max(lookup.size.width, m.gs_size.width), std::max(lookup.size.height, m.gs_size.height)};
	// A draw that does not cover all of m's valid area also needs the old contents, or the pixels
	// around it would be lost.
	const bool keep = lookup.preload || (lookup.keep_alpha && HasAlphaFlag(m)) || ClampInto(draw, m.valid_area) != m.valid_area;
	// Detects a 16-bit buffer with twice the pixels per row of the 32-bit request: at TBW 5 the
	// valid area ends at 640, and the same memory is 320 pixels wide with 32 bits.
	const bool halfWidth = Bits(PSM) == 32 && Bits(m.Psm()) == 16 && m.valid_area.right == 128 * static_cast<int32_t>(TBW);

	GIFRegTEX0 tex0{};
	// With the inside-target option the candidate may begin before TBP, and the new target has to
	// share its base for the pixels to line up.
	tex0.TBP0 = m_host.Options().UserHacks_TextureInsideRt != 0 ? m.Tbp0() : TBP;
	tex0.TBW = halfWidth ? TBW : m.Tbw();
	tex0.PSM = lookup.is_shuffle ? m.Psm() : PSM;

	Target* t = Target::Allocate(*this, tex0, size.width, size.height, lookup.scale, lookup.kind,
		grew || (!keep && lookup.frame_mask != 0));
	if (!t)
		return nullptr;

	t->wide_format = m.wide_format;
	t->recorded_upscale = m.recorded_upscale;
	t->last_block = m.last_block;
	t->valid_area = m.valid_area;
	t->alpha_lo_nibble_ok = m.alpha_lo_nibble_ok;
	t->alpha_hi_nibble_ok = m.alpha_hi_nibble_ok;
	// Pixels laid out for another width are right only within the first page row.
	t->color_channels_ok = m.color_channels_ok && (t->Tbw() == TBW || draw.bottom <= PageHeight(m.Psm())) ? 1 : 0;
	t->has_kind_twin = m.has_kind_twin ? 0 : 1;
	m.color_channels_ok = lookup.preload ? 1 : 0;

	if (Bits(t->Psm()) == 32 && Bits(m.Psm()) == 16)
	{
		// Twice the bits per pixel means half the pixels over the same blocks: 448 rows of 16 bits
		// become 224 rows of 32. The last block follows from the valid area, so it is recomputed
		// after the change.
		GSRect valid = t->valid_area;
		if (halfWidth)
			valid.right /= 2;
		else
			valid.bottom /= 2;
		t->valid_area = valid;
		t->RecomputeLastBlock();
	}
	else if (Bits(t->Psm()) == 16 && Bits(m.Psm()) > 16)
	{
		t->tex0_value.TBW = m.Tbw();
	}

	const bool both16 = Bits(PSM) == 16 && Bits(m.Psm()) == 16;
	const uint32_t sourceBits = both16 ? (t->wide_format ? 32u : 16u) : 32u;
	uint32_t destinationBits;
	if (lookup.kind == DepthTarget)
		destinationBits = (both16 && !t->wide_format) ? 16u : info.transferBits;
	else
		destinationBits = both16 ? sourceBits : 32u;

	if (keep)
	{
		// The dirty areas are about to be handed over. If the formats differ, m loads them first,
		// while they are still read in the format they were recorded for.
		if (m.Psm() != t->Psm())
			m.RefreshFromMemory(false);
		t->dirty_areas = std::move(m.dirty_areas);
		// A moved-from container need not be empty, and areas left behind would make m load the
		// same memory again.
		m.dirty_areas.Clear();
		t->highest_alpha = m.highest_alpha;
		t->lowest_alpha = m.lowest_alpha;

		const GSRect whole = {0, 0, size.width, size.height};
		const uint32_t wanted = GSPsmChannelMask(PSM);
		// If memory supplies each wanted channel over the whole size, a copy from m would be
		// overwritten at once and is skipped.
		const bool memoryCoversAll = !t->dirty_areas.Empty() && (t->dirty_areas.ChannelsUnion() & wanted) == wanted &&
									 t->dirty_areas.RectAt(0, t->tex0_value, whole, false) == whole;
		if (!memoryCoversAll)
		{
			GSTexture* from = m.host_texture;
			switch (from->State())
			{
				case GSTextureState::Defined:
					// The correction is undone first so that the copy sees the stored alpha. The
					// texture is then named through m again and not through the earlier pointer.
					m.RemoveAlphaCorrection();
					CopyAcrossKinds(*device, m.host_texture, m.gs_size, m.gs_size, m.Psm(), t->host_texture, t->Psm(),
						lookup.scale, sourceBits, destinationBits);
					break;
				// m's texture holds no pixels yet, just a clear value. Converting that value makes
				// a copy unnecessary.
				case GSTextureState::ClearPending:
					if (lookup.kind == DepthTarget)
					{
						GSDevice::MarkDepthClear(t->host_texture, PackedValueToDepth(from->ClearColor(), sourceBits, destinationBits));
					}
					else
					{
						// The depth's integer value, saturated: the largest depth must not wrap to 0.
						uint32_t colour = GSTexture::DepthToZ(from->ClearDepth());
						// Spreads the 16 bits over an 8888 colour, the reverse of
						// PackedValueToDepth: 0x83E1 becomes 0x8000F808.
						if (destinationBits == 16)
						{
							colour = ((colour & 0x001Fu) << 3) | ((colour & 0x03E0u) << 6) | ((colour & 0x7C00u) << 9) |
									 ((colour & 0x8000u) << 16);
						}
						GSDevice::MarkColorClear(t->host_texture, colour);
					}
					break;
				case GSTextureState::Undefined:
					break;
			}
		}
		// Runs after the copy, because memory is newer than m's pixels wherever an area is dirty.
		t->RefreshFromMemory(false);
	}

	t->used_by_draws |= lookup.used ? 1 : 0;
	t->draw_use_count = 0;
	return t;
}

// Brings a target into the shape the request needs, in a fixed order: scale, depth bits, pixel
// size, colour, then clearing. Later steps rely on the texture, size and scale the earlier ones
// leave. A failed step deletes t and returns null; without a device or a texture the result is
// null and t is untouched.
GSTextureCache::Target* GSTextureCache::AdaptFoundTarget(AdaptScratch& scratch, Target& t, const TargetLookup& lookup,
	bool reloadAsFrame)
{
	GSDevice* device = GSActiveDevice;
	if (!device || !t.host_texture)
		return nullptr;

	const uint32_t TBP = static_cast<uint32_t>(lookup.tex0.TBP0);
	const uint32_t TBW = static_cast<uint32_t>(lookup.tex0.TBW);
	const uint32_t PSM = static_cast<uint32_t>(lookup.tex0.PSM);
	const GSPsmInfo& info = GSPsmInfoFor(PSM);
	const OlvixConfig::GraphicsOptions& options = m_host.Options();
	const GSRect draw = Normalised(lookup.draw_rect);
	Source* source = lookup.source;

	// Every step fetches what it needs before it changes the target, so a failure finds it whole;
	// it then cannot serve the draw and must not keep claiming the buffer.
	auto fail = [&]() -> Target* {
		DiscardTarget(&t, source);
		return nullptr;
	};
	// Takes the larger of both sizes on each axis, so adapting a target never cuts off rows or
	// columns it already has.
	auto grownSize = [&](GSSize& gsSize) {
		scratch.grew = scratch.requested_size.width > t.gs_size.width || scratch.requested_size.height > t.gs_size.height;
		gsSize = {std::max(scratch.requested_size.width, t.gs_size.width), std::max(scratch.requested_size.height, t.gs_size.height)};
	};

	// 1. Upscale.
	if (!(t.upscale == scratch.requested_scale))
	{
		const bool keepScale = lookup.keep_scale &&
							   (lookup.kind == DepthTarget || (!lookup.is_shuffle && t.rescale_pending && t.Tbw() == TBW));
		if (keepScale)
		{
			// t keeps its scale, and the request is changed to match, because steps 2 and 5 read
			// the scale from scratch.
			scratch.requested_scale = t.upscale;
		}
		else
		{
			const float scale = scratch.requested_scale;
			grownSize(scratch.new_gs_size);
			scratch.new_texture_size = ScaledSize(scratch.new_gs_size, scale);
			scratch.destination = ScaledRectF({0, 0, t.gs_size.width, t.gs_size.height}, scale);
			GSTexture* old = t.host_texture;
			GSTexture* fresh = device->FetchForCopy(old, scratch.new_texture_size, scratch.grew, true);
			if (!fresh)
				return fail();
			// Colour going back to native size is filtered down from blocks of pixels, 3 by 3 for
			// a scale of 3. Depth takes the plain stretch instead.
			if (!t.IsDepth() && scale == 1.0f)
			{
				const int32_t factor = static_cast<int32_t>(t.upscale);
				const int32_t offset = options.UserHacks_HalfPixelOffset == 4 ? factor : 0;
				device->DownsampleFiltered(old, fresh, factor, offset, offset,
					{0.0f, 0.0f, static_cast<float>(t.gs_size.width), static_cast<float>(t.gs_size.height)});
			}
			else
			{
				device->CopyStretched(old, UnitRect, fresh, scratch.destination, !t.IsDepth() && !lookup.keep_scale, 32, 32);
			}
			// The counters are updated before old is released, as its size cannot be asked for
			// afterwards.
			m_targetBytes -= GSDevice::PoolMemoryOf(old);
			m_targetBytes += GSDevice::PoolMemoryOf(fresh);
			const bool destroy = (!options.UserHacks_NativePaletteDraw && !t.rescale_pending && scale != 1.0f) ||
								 (t.upscale != 1.0f && scale != 1.0f);
			if (destroy)
				delete old;
			else
				device->ReturnTextureToPool(old);
			t.host_texture = fresh;
			t.upscale = scale;
			t.gs_size = scratch.new_gs_size;
			// Marks a target held at native size while the renderer runs at a higher scale.
			// keepScale checks this on a later lookup.
			t.rescale_pending = scale == 1.0f && m_host.UpscaleMultiplier() > 1.0f;
			// A borrowing source has to follow to the new texture, since the old one was just
			// released.
			if (source && source->source_target == &t && source->borrowed_texture)
			{
				source->host_texture = fresh;
				source->upscale = scale;
			}
		}
	}

	// 2. A 32-bit depth buffer read as 24 bits drops its top byte.
	bool depthConverted = false;
	// For a depth target the alpha bounds describe the top byte. A highest value of 0 means there
	// is nothing to drop, and setting it to 0 below keeps the conversion from running again.
	if (lookup.kind == DepthTarget && t.IsDepth() && GSPsmInfoFor(t.Psm()).transferBits == 32 && info.transferBits == 24 &&
		t.highest_alpha > 0)
	{
		grownSize(scratch.new_gs_size);
		scratch.new_texture_size = ScaledSize(scratch.new_gs_size, scratch.requested_scale);
		scratch.destination = ScaledRectF({0, 0, t.gs_size.width, t.gs_size.height}, scratch.requested_scale);
		GSTexture* old = t.host_texture;
		GSTexture* fresh = device->FetchForCopy(old, scratch.new_texture_size, false, true);
		if (!fresh)
			return fail();
		device->CopyStretched(old, UnitRect, fresh, scratch.destination, false, 32, 24);
		m_targetBytes -= GSDevice::PoolMemoryOf(old);
		m_targetBytes += GSDevice::PoolMemoryOf(fresh);
		device->ReturnTextureToPool(old);
		if (source && source->source_target == &t && source->borrowed_texture && source->host_texture == old)
			source->host_texture = fresh;
		t.host_texture = fresh;
		t.highest_alpha = 0;
		t.lowest_alpha = 0;
		depthConverted = true;
	}

	// 3. The same memory seen with 16 instead of 32 bits per pixel, or the reverse.
	const int32_t targetBits = Bits(t.Psm());
	if (((lookup.kind == ColorTarget && lookup.used) || (lookup.kind == DepthTarget && !depthConverted)) &&
		std::abs(targetBits - Bits(PSM)) == 16)
	{
		// Pending memory is loaded before the format changes, while its areas still match t's
		// layout.
		t.RefreshFromMemory(t.highest_alpha <= 128);
		scratch.new_gs_size = t.gs_size;
		scratch.new_texture_size = ScaledSize(t.gs_size, t.upscale);
		scratch.destination = ScaledRectF(t.valid_area, t.upscale);
		const GSRectF from = {static_cast<float>(t.valid_area.left) / static_cast<float>(t.gs_size.width),
			static_cast<float>(t.valid_area.top) / static_cast<float>(t.gs_size.height),
			static_cast<float>(t.valid_area.right) / static_cast<float>(t.gs_size.width),
			static_cast<float>(t.valid_area.bottom) / static_cast<float>(t.gs_size.height)};

		bool formatStep = true;
		// A shuffle over 32-bit pixels works on their halves in place, so the layout stays. P_8H
		// occupies just the top byte of a 32-bit pixel, so when it becomes C_32 its colour is
		// marked invalid.
		if (lookup.is_shuffle && targetBits != 16)
		{
			if (t.Psm() == GSPsm::P_8H)
			{
				t.tex0_value.PSM = GSPsm::C_32;
				t.color_channels_ok = 0;
			}
			formatStep = false;
		}
		if (formatStep)
		{
			GSRect valid = t.valid_area;
			bool copy = true;
			if (targetBits == 16)
			{
				// Two 16-bit rows take the memory of one 32-bit row at the same buffer width: 448
				// rows become 224. The other branch doubles instead and may need a taller texture.
				valid.top /= 2;
				valid.bottom /= 2;
				scratch.destination.top = std::floor(scratch.destination.top / 2.0f);
				scratch.destination.bottom = std::floor(scratch.destination.bottom / 2.0f);
			}
			else
			{
				valid.top *= 2;
				valid.bottom *= 2;
				scratch.destination.top *= 2.0f;
				scratch.destination.bottom *= 2.0f;
				if (valid.bottom > scratch.new_gs_size.height)
				{
					scratch.new_gs_size.height = valid.bottom;
					scratch.new_texture_size = ScaledSize(scratch.new_gs_size, t.upscale);
					// A value of 1.0 means the valid area filled the old texture to its bottom
					// edge, and ResizeTexture can then do the stretch. Otherwise just the valid
					// part has to be copied.
					copy = from.bottom != 1.0f;
				}
			}

			// Colour seen through the other width is the same memory bits laid out anew (two 16-bit
			// pixels in each 32-bit one): a stretch would convert each colour and keep the layout. The
			// target's pixels go to memory and come back through the new format.
			const bool throughMemory = !lookup.is_shuffle && lookup.kind == ColorTarget && !t.IsDepth();
			// A shuffle keeps its texture as it is; only the valid area, format and width below
			// are updated.
			if (!lookup.is_shuffle)
			{
				// A source sampling t's texture keeps the old one for itself.
				const bool sourceTakes = source && source->source_target == &t &&
										 (source->borrowed_texture || source->host_texture == t.host_texture);
				if (copy || throughMemory)
				{
					GSTexture* old = t.host_texture;
					GSTexture* fresh = device->FetchForCopy(old, scratch.new_texture_size, scratch.grew, true);
					if (!fresh)
						return fail();
					// The readback must run while t still has its old format and width, because
					// those decide where the pixels land in memory.
					if (throughMemory)
						ReadbackTarget(t, t.valid_area);
					else
						device->CopyStretched(old, from, fresh, scratch.destination, false, 32, 32);
					m_targetBytes += GSDevice::PoolMemoryOf(fresh);
					if (sourceTakes)
					{
						// old is not taken off the target total: it lives on with a source that
						// still names t, and DetachSource moves its bytes when the two part.
						source->host_texture = old;
						source->uses_target_texture = 0;
						source->borrowed_texture = 0;
					}
					else
					{
						m_targetBytes -= GSDevice::PoolMemoryOf(old);
						device->ReturnTextureToPool(old);
					}
					t.host_texture = fresh;
					t.gs_size = scratch.new_gs_size;
				}
				else
				{
					// Read before the resize, which replaces t.host_texture.
					GSTexture* old = t.host_texture;
					const GSRect into = {static_cast<int32_t>(scratch.destination.left), static_cast<int32_t>(scratch.destination.top),
						static_cast<int32_t>(scratch.destination.right), static_cast<int32_t>(scratch.destination.bottom)};
					if (!t.ResizeTexture(scratch.new_gs_size.width, scratch.new_gs_size.height, true, true, &into, sourceTakes))
						return fail();
					if (sourceTakes)
					{
						source->host_texture = old;
						source->uses_target_texture = 0;
						source->borrowed_texture = 0;
					}
				}
			}
			t.valid_area = valid;

			const GSPsmInfo& tinfo = GSPsmInfoFor(t.Psm());
			if (tinfo.isDepth != info.isDepth || t.Tbw() != TBW)
				t.wide_format = Bits(PSM) != 16 ? 1 : 0;
			t.tex0_value.PSM = PSM;
			if (!options.UserHacks_TargetPageRearranging)
				t.tex0_value.TBW = TBW;
			if (throughMemory)
			{
				// The area is recorded after the format and width have changed, so the bits just
				// written to memory are decoded in the new layout.
				t.AddDirtyArea(valid, t.Psm(), t.Tbw(), GSPsmChannelMask(t.Psm()), false);
				t.RefreshFromMemory(t.highest_alpha <= 128);
			}
		}
	}

	// 4. Invalid colour.
	const bool keepSomething = lookup.keep_alpha || lookup.preload;
	const bool coversValid = Contains(draw, t.valid_area);
	// The colour is stale and will be seen, either because the request keeps contents or because
	// the draw leaves some valid pixels uncovered.
	if ((keepSomething || !coversValid) && !t.color_channels_ok)
	{
		bool settled = false;
		// If one dirty area holds all three colour channels and covers what matters, the pending
		// load from memory brings the colour and no copy is needed.
		if (t.dirty_areas.Size() == 1)
		{
			const GSDirtyArea& area = t.dirty_areas[0];
			const GSRect r = area.RectIn(t.tex0_value, false);
			settled = (area.channel_mask & 7) == 7 &&
					  (Contains(r, t.valid_area) || (t.has_kind_twin && Contains(r, t.drawn_area)));
		}
		// The draw masks out all colour bits of a format with 24 or more, so it neither writes nor
		// repairs colour. The channels stay marked invalid.
		if ((lookup.frame_mask & 0xFFFFFFu) == 0xFFFFFFu && info.transferBits >= 24)
			settled = true;

		if (!settled)
		{
			Target* o = nullptr;
			if (!reloadAsFrame)
			{
				for (Target* other : m_targetLists[t.kind ^ 1])
				{
					if (other->Tbp0() == t.Tbp0() && other->color_channels_ok)
					{
						o = other;
						break;
					}
				}
			}
			// A set mask bit blocks writing: a mask of 0x0000FF leaves 0xFFFF00 writable.
			const bool drawWritesColour = ((info.frameMask & 0xFFFFFFu) & (lookup.frame_mask ^ 0xFFFFFFu)) != 0;
			if (o && lookup.kind == DepthTarget)
			{
				// t loads its own pending memory first, so that the pixels copied from the colour
				// twin go on top. It then adopts the twin's size, width and valid area, because
				// those pixels are laid out that way.
				t.RefreshFromMemory(false);
				if (!t.ResizeTexture(o->gs_size.width, o->gs_size.height, true, false, nullptr, false))
					return fail();
				if (drawWritesColour)
					o->color_channels_ok = 0;
				t.tex0_value.TBW = o->Tbw();
				t.valid_area = o->valid_area;
				t.RecomputeLastBlock();
				CopyAcrossKinds(*device, o->host_texture, o->gs_size, o->gs_size, o->Psm(), t.host_texture, t.Psm(), t.upscale,
					32, GSPsmInfoFor(t.Psm()).transferBits);
				// The draw is about to change t, so for a real draw the twin's colour no longer
				// counts as current.
				o->color_channels_ok = lookup.used ? 0 : 1;
				o->has_kind_twin = 1;
				t.color_channels_ok = 1;
				t.wide_format = o->wide_format;
				settled = true;
			}
			else if (o)
			{
				if (!CopyTargetContents(t, *o))
					return fail();
				if (drawWritesColour)
					o->color_channels_ok = 0;
				t.has_kind_twin = 1;
				settled = t.color_channels_ok != 0;
			}
			// No twin supplied the colour, so it is filled into a new texture. This is done only
			// if the draw writes colour.
			if (!settled && drawWritesColour)
			{
				GSTexture* old = t.host_texture;
				GSTexture* fresh = device->FetchLikeTexture(old, false, true);
				if (!fresh)
					return fail();
				t.host_texture = fresh;
				NewTargetRequest refill;
				refill.tex0 = lookup.tex0;
				// The fresh texture stands for all the target holds, so its colour comes back from
				// memory over the whole valid area: over the draw's size alone, the rows below it
				// would show whatever the fetched texture held, under the old alpha.
				refill.valid_size = {t.valid_area.right, t.valid_area.bottom};
				refill.size = {std::max(lookup.size.width, refill.valid_size.width), std::max(lookup.size.height, refill.valid_size.height)};
				refill.is_frame = reloadAsFrame;
				refill.preload = lookup.is_frame;
				refill.keep_contents = keepSomething;
				refill.draw_rect = lookup.draw_rect;
				refill.source = source;
				FillNewTarget(refill, t);
				// The old alpha is still good and goes on top after the fill, through a mask that
				// writes alpha alone. In the reverse order the fill could overwrite it.
				device->StretchRectMasked(old, UnitRect, fresh,
					{0.0f, 0.0f, static_cast<float>(fresh->Width()), static_cast<float>(fresh->Height())}, false, false, false, true,
					32, 32);
				if (source && source->host_texture == old && source->borrowed_texture)
					source->host_texture = fresh;
				device->ReturnTextureToPool(old);
				t.color_channels_ok = 1;
			}
		}
	}

	// 5. A draw that overwrites everything. A display lookup draws nothing: what it shows stays.
	if (keepSomething || !coversValid || reloadAsFrame)
		return &t;
	// A mask of 0x00FFFFFF or less blocks no alpha bit. Together with a format that stores alpha,
	// the draw then replaces the alpha too.
	const bool alphaWritable = lookup.frame_mask <= 0xFFFFFFu &&
							   info.formatClass != static_cast<uint16_t>(GSFormatClass::Color24);
	if (!HasAlphaFlag(t) || alphaWritable)
	{
		// The draw replaces all valid pixels, so loads still pending are pointless. With another
		// base the draw's coordinates are not t's, and the areas stay.
		if (t.Tbp0() == TBP)
			t.dirty_areas.Clear();
		// At a higher scale the texture is cleared instead of just invalidated, so pixels at the
		// edges that the draw misses read as 0 and not as leftovers.
		if (scratch.requested_scale > 1.0f && options.UserHacks_HalfPixelOffset <= 3)
		{
			if (t.IsDepth())
				GSDevice::MarkDepthClear(t.host_texture, 0.0f);
			else
				GSDevice::MarkColorClear(t.host_texture, 0);
		}
		else
		{
			GSDevice::MarkInvalidated(t.host_texture);
		}
	}
	else
	{
		// The alpha must survive here, so only areas without alpha are dropped. Going backwards
		// keeps the indexes still to be visited valid after an erase, and testing before the
		// decrement ends the loop at 0 without wrapping.
		for (size_t i = t.dirty_areas.Size(); i-- > 0;)
			if ((t.dirty_areas[i].channel_mask & GSChannel::Alpha) == 0)
				t.dirty_areas.Erase(i);
	}
	return &t;
}
