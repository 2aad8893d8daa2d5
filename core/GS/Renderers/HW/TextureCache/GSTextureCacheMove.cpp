/*
 * Writes GPU-drawn pixels back to GS memory ahead of a guest read, and carries out guest image
 * moves by copying between target textures. For a read, the depth and colour lists are walked, the
 * read is mapped into each matching target's own coordinates, and the drawn area there is read
 * back and then cut down. For a move, two special cases are tried first, then source and
 * destination are looked up, the destination is made or grown if needed, both are refreshed, and
 * the texels are copied. Dirty areas mark where GS memory is newer than the texture and drawn
 * areas where the texture is newer, so the order of refresh, readback and copy matters. A redirect
 * left by one successful move lets the next piece of a split move find the same targets.
 */
#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"

#include "common/Logging.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSHardwareDrawConfig.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheHost.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <cmath>
#include <vector>

// GS memory and the targets kept consistent when the guest moves image data without drawing: a
// local read first gets what only the GPU holds, and a local-to-local move between targets is
// done on the GPU where it can be; otherwise the caller moves the bytes in GS memory.

namespace
{
	// Moves never make or grow a destination taller than this.
	constexpr int32_t MaxMoveHeight = 1280;
	// A remembered size older than this many vsyncs does not make a move's destination.
	constexpr int32_t RememberedSizeMaxAge = 10;

	// Needs a non-negative v and a positive step: RoundUp(65, 64) gives 128, and a value already
	// on a multiple stays as it is.
	int32_t RoundUp(int32_t v, int32_t step)
	{
		return (v + step - 1) / step * step;
	}

	// Turns guest pixels into texture pixels, cutting fractions toward zero: at scale 1.5 an edge
	// at 3 lands on 4.
	GSRect Scaled(const GSRect& r, float scale)
	{
		return {static_cast<int32_t>(static_cast<float>(r.left) * scale), static_cast<int32_t>(static_cast<float>(r.top) * scale),
			static_cast<int32_t>(static_cast<float>(r.right) * scale), static_cast<int32_t>(static_cast<float>(r.bottom) * scale)};
	}

	GSRectF ToFloat(const GSRect& r)
	{
		return {static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right), static_cast<float>(r.bottom)};
	}

	// The rectangle must already be in the texture's own upscaled pixels, since it is divided by
	// the real texture size.
	GSRectF Normalised(const GSRect& r, const GSTexture* texture)
	{
		const float w = static_cast<float>(texture->Width());
		const float h = static_cast<float>(texture->Height());
		return {static_cast<float>(r.left) / w, static_cast<float>(r.top) / h, static_cast<float>(r.right) / w,
			static_cast<float>(r.bottom) / h};
	}

	uint32_t Bits(uint32_t psm)
	{
		return GSPsmInfoFor(psm).storageBits;
	}

	// The bits a pixel really holds: 24 for the 24-bit formats.
	uint32_t TrueBits(uint32_t psm)
	{
		const GSPsmInfo& info = GSPsmInfoFor(psm);
		return info.frameMask == 0x00FFFFFFu ? 24u : info.storageBits;
	}

	bool Meets(const GSRect& a, const GSRect& b)
	{
		return !GSRectOps::IsEmpty(GSRectOps::Intersect(a, b));
	}

	// An empty outer rectangle holds nothing, not even an empty inner one, so a target without
	// dirty areas is not mistaken for one whose dirty area covers the read.
	bool Inside(const GSRect& outer, const GSRect& inner)
	{
		return !GSRectOps::IsEmpty(outer) && GSRectOps::Contains(outer, inner);
	}

	// What is left of the drawn area after rect (inside it) was written back: whole rows cut off
	// from the top or bottom, or whole columns from the left or right.
	GSRect ShrinkDrawnArea(GSRect drawn, const GSRect& rect)
	{
		if (GSRectOps::Contains(rect, drawn))
			return {};
		// With drawn {0, 0, 640, 448} and rect {0, 0, 640, 64} the top becomes 64. A rect that
		// touches neither end leaves the area unchanged, because one rectangle cannot describe a
		// hole; those pixels may be written back again later, which costs time but loses nothing.
		if (rect.left == drawn.left && rect.right == drawn.right && rect.bottom >= drawn.top)
		{
			if (rect.top <= drawn.top)
				drawn.top = rect.bottom;
			else if (rect.bottom >= drawn.bottom)
				drawn.bottom = rect.top;
		}
		else if (rect.top == drawn.top && rect.bottom == drawn.bottom && rect.right >= drawn.left)
		{
			if (rect.left <= drawn.left)
				drawn.left = rect.right;
			else if (rect.right >= drawn.right)
				drawn.right = rect.left;
		}
		return drawn;
	}
} // namespace

// Maps the read into t's own coordinates so that only the needed part is written back. Whenever
// the mapping is not allowed or not reliable it returns the whole drawn area instead, which is
// larger but cannot miss pixels the GPU holds. An empty result means the read touches nothing
// drawn.
GSRect GSTextureCache::ReadRectInTarget(Target& t, const GSBufferLayout& layout, const GSRect& rect, bool useDrawnArea,
	bool allowTranslation)
{
	const uint32_t bp = layout.bp;
	const uint32_t psm = layout.psm;
	// Converts the width from pages to units of 64 pixels: with a page shift of 7, 5 pages become
	// 10 units.
	const uint32_t tbw = layout.bwPages << (layout.swizzle.pageShiftX - 6);
	const uint32_t tbw1 = std::max(tbw, 1u);
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	const GSPsmInfo& tinfo = GSPsmInfoFor(t.Psm());
	// Takes the count from before this read. Only a target not yet read since its count was last
	// zero gets a translated rectangle; from the second read on the whole drawn area goes back at
	// once.
	const int32_t n = t.draw_use_count++;
	const bool sameBits = info.storageBits == tinfo.storageBits;

	const int32_t pw = info.pageSize.width;
	const int32_t ph = info.pageSize.height;
	const bool topLeftAligned = rect.left % pw == 0 && rect.top % ph == 0;
	// The bases can be related when the read starts on a page boundary (32 blocks), when both
	// start at the same block, or when width and pixel size agree so that both lay out blocks
	// alike.
	const bool compatible = (bp & 31) == 0 || bp == t.Tbp0() || (std::max(t.Tbw(), 1u) == tbw1 && sameBits);
	// Pages in one row of the read's buffer: a width of 10 with 128-pixel pages gives 5.
	const int32_t readPages = static_cast<int32_t>(tbw1) * 64 / pw;
	const int32_t targetPages = static_cast<int32_t>(std::max(t.Tbw(), 1u)) * 64 / tinfo.pageSize.width;
	const int32_t rectPages = (rect.right - rect.left + pw - 1) / pw;
	// The page order must hold for the read's shape. That is so for a read no taller than a page
	// and no wider than either buffer, one inside the first page, one spanning full rows from the
	// left edge, or any read when both buffers have equally many pages per row.
	const bool fits = (rect.right - rect.left <= 64 * static_cast<int32_t>(tbw1) && rectPages <= targetPages &&
						  rect.bottom - rect.top <= ph) ||
					  (rect.right <= pw && rect.bottom <= ph && topLeftAligned) ||
					  (rect.left == 0 && rect.right >= 64 * static_cast<int32_t>(tbw1) && topLeftAligned) ||
					  readPages == targetPages;
	// With different pixel sizes a position inside a page has no direct counterpart, so the read
	// must then start at a page corner.
	const bool usable = compatible && fits && (sameBits || topLeftAligned);

	if (!allowTranslation || useDrawnArea || n >= 1 || !usable)
		return t.drawn_area;

	GSRect read = rect;
	uint32_t from = bp;
	if (info.isDepth != tinfo.isDepth)
	{
		// Depth and colour pages order their blocks differently: only whole pages translate.
		read = GSRectOps::AlignOutward(rect, tinfo.pageSize);
		// The base is rounded down to its page to match the rectangle just widened to whole pages.
		from = bp & ~31u;
	}
	GSRect r = TranslateTargetRect(t, from, psm, tbw, read, true);
	if (GSRectOps::IsEmpty(r) && info.isDepth != tinfo.isDepth)
	{
		const OffsetQueryResult found =
			SurfaceOffsetBetween({psm, from, tbw, read, t.Psm(), t.Tbp0(), t.Tbw(), t.valid_area});
		if (found.found)
			r = found.rect;
	}
	// Outside the drawn area GS memory needs nothing from the texture, so the result never reaches
	// beyond it.
	return GSRectOps::Intersect(r, t.drawn_area);
}

// Brings GS memory up to date for a read of rect. Both lists are walked from the last entry to the
// first, and the function returns early once a target is found that settles the read. Readback is
// skipped where memory is already newer than the texture.
void GSTextureCache::WriteBackTargetsForRead(const GSBufferLayout& layout, const GSRect& rect, bool useDrawnArea)
{
	if (GSRectOps::IsEmpty(rect))
		return;
	const OlvixConfig::GraphicsOptions& options = m_host.Options();
	const uint32_t bp = layout.bp;
	const uint32_t psm = layout.psm;
	const uint32_t tbw = layout.bwPages << (layout.swizzle.pageShiftX - 6);
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	const uint32_t first = info.BlockAt(rect.left, rect.top, bp, tbw);
	// The right and bottom edges are exclusive, so the last pixel read is one less in each
	// direction.
	const uint32_t last = info.BlockAt(rect.right - 1, rect.bottom - 1, bp, tbw);
	const uint32_t firstPage = first & ~31u;
	// The last block of the page that holds the given block: 40 gives 63.
	const auto pageEnd = [](uint32_t block) { return block | 31u; };

	auto skipLog = [&]() {
		Logging::VerboseErrorPrintf("TC: Skipping depth readback of %ux%u @ %u,%u", static_cast<uint32_t>(rect.right - rect.left),
			static_cast<uint32_t>(rect.bottom - rect.top), static_cast<uint32_t>(rect.left), static_cast<uint32_t>(rect.top));
	};

	// Depth targets first; a read they cover fully ends here.
	if (info.storageBits > 15)
	{
		// For formats of 16 bits and up this ends the whole function, colour targets included; the
		// later check of the same option is reached only by narrower formats.
		if (options.HWDownloadMode > 1)
		{
			skipLog();
			return;
		}
		if (!options.UserHacks_DisableDepthSupport)
		{
			FastList<Target*>& list = m_targetLists[DepthTarget];
			bool lastCovered = false;
			for (uint16_t node = list.Last(); node != 0;)
			{
				Target* t = list[node];
				// The previous entry is taken before the target is worked on, so the walk does not
				// depend on this entry's link afterwards. Index 0 ends the list.
				node = list.Prev(node);
				// The relabelling comes before the pixel size test, so such a target now answers
				// 32-bit reads and no longer 16-bit ones.
				if ((t->Psm() == GSPsm::Z_16 || t->Psm() == GSPsm::Z_16S) && t->wide_format)
					t->tex0_value.PSM = GSPsm::Z_32;
				const uint32_t tlast = t->WrappedLastBlock();
				// A candidate has the same storage size, shares a channel with the read, and
				// either starts at the read's first page or starts no later than the read and
				// reaches the end of its last page.
				const bool candidate = Bits(t->Psm()) == info.storageBits && (GSPsmChannelMask(t->Psm()) & GSPsmChannelMask(psm)) != 0 &&
									   (t->Tbp0() == firstPage || (t->Tbp0() <= bp && pageEnd(tlast) >= pageEnd(last)));
				if (!candidate)
					continue;
				// In download mode 1 translation is off, so the whole drawn area is read back
				// here.
				const GSRect r = ReadRectInTarget(*t, layout, rect, useDrawnArea, options.HWDownloadMode != 1);
				const bool covers = first >= t->Tbp0() && last <= tlast && (info.isDepth == GSPsmInfoFor(t->Psm()).isDepth);
				lastCovered = covers;
				const bool drawn = !GSRectOps::IsEmpty(t->drawn_area);
				if (covers)
				{
					// Nothing needs writing back when the guest has since overwritten all of the
					// area, or when nothing was drawn and the target's valid area holds the read:
					// GS memory is current in both cases.
					const GSRect dirty = t->dirty_areas.UnionIn(t->tex0_value, t->gs_size);
					if (Inside(dirty, r) || (!drawn && Inside(t->valid_area, r)))
						return;
				}
				if (!drawn || GSRectOps::IsEmpty(r))
					continue;
				// Newer guest bytes are loaded into the texture first; otherwise the readback
				// would put stale texels over them.
				if (t->Tbp0() == bp && Meets(t->dirty_areas.UnionIn(t->tex0_value, t->gs_size), r))
					t->RefreshFromMemory(false);
				ReadbackTarget(*t, r);
				// The drawn mark goes only when all of it was written back. After a partial
				// readback it stays whole, so the rest is still found by a later read.
				if (GSRectOps::Contains(r, t->drawn_area))
					t->drawn_area = {};
			}
			if (lastCovered)
				return;
		}
	}

	// Colour targets: those that hold the read's pages strictly first, then any that overlaps.
	FastList<Target*>& list = m_targetLists[ColorTarget];
	// The second pass visits the whole list again, so a target handled in the first can come up
	// twice; its drawn area has been cut down by then, and an empty intersection passes it over.
	for (int pass = 0; pass < 2; pass++)
	{
		for (uint16_t node = list.Last(); node != 0;)
		{
			Target* t = list[node];
			node = list.Prev(node);
			const uint32_t tlast = t->WrappedLastBlock();
			const bool sameBits = Bits(t->Psm()) == info.storageBits;
			bool taken;
			if (pass == 0)
			{
				const bool inFirstPage = (t->Tbp0() & ~31u) == firstPage && tlast >= ((last + 30) & ~31u);
				taken = inFirstPage || (sameBits && (GSPsmChannelMask(t->Psm()) & GSPsmChannelMask(psm)) != 0 && t->Tbw() == tbw &&
										   (t->Tbp0() == firstPage || (t->Tbp0() <= bp && pageEnd(tlast) >= pageEnd(last))));
			}
			else
			{
				// The looser pass asks only that the blocks overlap and that the two formats share
				// bits within a pixel, as width and layout may differ.
				taken = RectBlocksOverlap(t->Tbp0(), tlast, bp, tbw, psm, rect) && GSPsmBitsOverlap(t->Psm(), psm);
			}
			if (!taken)
				continue;

			GSRect r;
			// With the same base, the same width and a compatible format, the guest's coordinates
			// are already the target's. The use count still rises, as ReadRectInTarget would have
			// raised it.
			if (t->Tbp0() == bp && t->Tbw() == tbw && GSPsmCompatible(t->Psm(), psm))
			{
				t->draw_use_count++;
				r = rect;
			}
			else
			{
				r = ReadRectInTarget(*t, layout, rect, useDrawnArea, true);
			}

			// Nothing drawn means memory already holds this target's pixels. The search ends if
			// the target starts at the read's base and its valid area holds the read; otherwise
			// another target may still have newer pixels.
			if (GSRectOps::IsEmpty(t->drawn_area))
			{
				if (Inside(t->valid_area, r) && t->Tbp0() == bp)
					return;
				continue;
			}
			const GSRect dirty = t->dirty_areas.UnionIn(t->tex0_value, t->gs_size);
			// The guest wrote the whole area after the GPU did, so a readback here would overwrite
			// newer bytes.
			if (Inside(dirty, r))
				continue;
			r = GSRectOps::Intersect(r, t->drawn_area);
			if (GSRectOps::IsEmpty(r))
				continue;
			// The rectangle may have fallen back to the whole drawn area and be far larger than
			// the read. Checking the read's own pages still finds the case where all of them are
			// dirty.
			if (!t->dirty_areas.Empty() && ReadPagesAllDirty(*t, layout, rect, dirty))
			{
				if (t->Tbp0() == bp)
					return;
				continue;
			}

			if (options.HWDownloadMode >= 2)
			{
				skipLog();
			}
			else
			{
				if (t->Tbp0() == bp && Meets(dirty, r))
					t->RefreshFromMemory(false);
				ReadbackTarget(*t, r);
				// Done only after a real readback, so skipped pixels stay marked as drawn. The
				// intersection above keeps r inside the drawn area, as ShrinkDrawnArea requires.
				t->drawn_area = ShrinkDrawnArea(t->drawn_area, r);
			}
			if (t->Tbp0() == bp && last <= tlast)
				return;
		}
	}
}

// Finds the block where each page touched by the read starts, turns it into a rectangle in t, and
// asks whether the dirty rectangle holds it. One page that is not covered, or that lies before the
// target's base, makes the answer false.
bool GSTextureCache::ReadPagesAllDirty(const Target& t, const GSBufferLayout& layout, const GSRect& rect, const GSRect& dirty)
{
	const uint32_t tbw = layout.bwPages << (layout.swizzle.pageShiftX - 6);
	const GSPsmInfo& info = GSPsmInfoFor(layout.psm);
	const int32_t pw = info.pageSize.width;
	const int32_t ph = info.pageSize.height;
	// At least one page per row, so a target with width 0 still yields a usable layout.
	const uint32_t targetPages = std::max(t.Tbw() * 64u / static_cast<uint32_t>(GSPsmInfoFor(t.Psm()).pageSize.width), 1u);
	// Starts at the top of the page row that holds the read: with 32-row pages a top of 70 begins
	// at 64. The columns are rounded down in the same way.
	for (int32_t y = rect.top / ph * ph; y < rect.bottom; y += ph)
	{
		for (int32_t x = rect.left / pw * pw; x < rect.right; x += pw)
		{
			const uint32_t page = info.BlockAt(x, y, layout.bp, tbw) & ~31u;
			if (page < t.Tbp0())
				return false;
			const GSRect inTarget = GSLocalMemory::RectForBlockSpan(t.Tbp0(), page, targetPages, t.Psm());
			if (!Inside(dirty, inTarget))
				return false;
		}
	}
	return true;
}

// Counts as a use of the target even when nothing is dirty, since the idle count is reset first.
// The refresh is given no rectangle, so the first dirty area that meets rect is enough and the
// loop stops there.
void GSTextureCache::Target::RefreshIfDirtyIn(const GSRect& rect)
{
	idle_vsyncs = 0;
	for (const GSDirtyArea& area : dirty_areas)
	{
		if (Meets(area.RectIn(tex0_value, false), rect))
		{
			RefreshFromMemory(false);
			return;
		}
	}
}

// Copies a run of consecutive pages, each placed by its number and the buffer's width in pages, so
// the two buffers may wrap their rows at different points. Both sides use the destination format's
// page size, so the source must have pages of the same size.
void GSTextureCache::CopyTargetPages(Target& source, uint32_t sourceWidth, uint32_t firstSourcePage, Target& destination,
	uint32_t destinationWidth, uint32_t firstDestinationPage, uint32_t count, GSConvertShader shader)
{
	GSDevice* device = GSActiveDevice;
	if (!device || count == 0)
		return;
	const GSPsmInfo& info = GSPsmInfoFor(destination.Psm());
	const int32_t pw = info.pageSize.width;
	const int32_t ph = info.pageSize.height;
	const uint32_t sw = std::max(sourceWidth, 1u);
	const uint32_t dw = std::max(destinationWidth, 1u);
	// For DEPTH32_TO_RGB8 the destination's alpha is left as it was.
	const uint8_t mask = shader == GSConvertShader::DEPTH32_TO_RGB8 ? GSWriteMask::RGB : GSWriteMask::RGBA;
	const float gw = static_cast<float>(source.gs_size.width);
	const float gh = static_cast<float>(source.gs_size.height);
	std::vector<GSStretchRect> copies;
	copies.reserve(count);
	for (uint32_t i = 0; i < count; i++)
	{
		const uint32_t s = firstSourcePage + i;
		const uint32_t d = firstDestinationPage + i;
		// With 64x32 pages and a width of 4, page 5 is column 1 of row 1 and starts at (64, 32).
		const GSRect from = {static_cast<int32_t>(s % sw) * pw, static_cast<int32_t>(s / sw) * ph,
			static_cast<int32_t>(s % sw) * pw + pw, static_cast<int32_t>(s / sw) * ph + ph};
		const GSRect to = Scaled({static_cast<int32_t>(d % dw) * pw, static_cast<int32_t>(d / dw) * ph,
									 static_cast<int32_t>(d % dw) * pw + pw, static_cast<int32_t>(d / dw) * ph + ph},
			destination.upscale);
		GSStretchRect r{};
		// Source pages are divided by the guest size and so need no upscale, while destination
		// rectangles are in texture pixels and were scaled above.
		r.sourceRect = {static_cast<float>(from.left) / gw, static_cast<float>(from.top) / gh, static_cast<float>(from.right) / gw,
			static_cast<float>(from.bottom) / gh};
		r.destRect = {to.left, to.top, to.right, to.bottom};
		r.source = source.host_texture;
		r.linear = false;
		r.writeMask = mask;
		copies.push_back(r);
	}
	device->StretchRectBatch(copies, destination.host_texture, GSConvertStretchWord::Make(shader, mask));
}

// Handles moves made of whole pages when one target holds all of the source range and one holds
// all of the destination range. It returns false before touching either target when the rectangles
// are not page aligned or no such pair exists. MoveTargets calls it only for buffers with a width
// of 1.
bool GSTextureCache::MovePagesBetweenTargets(uint32_t sbp, uint32_t dbp, uint32_t bw, uint32_t psm, int32_t sx, int32_t sy,
	int32_t dx, int32_t dy, int32_t w, int32_t h)
{
	const GSRect from = {sx, sy, sx + w, sy + h};
	const GSRect to = {dx, dy, dx + w, dy + h};
	if (!GSLocalMemory::IsPageAlignedRect(psm, from) || !GSLocalMemory::IsPageAlignedRect(psm, to))
		return false;
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	const int32_t pw = info.pageSize.width;
	const int32_t ph = info.pageSize.height;
	const uint32_t width = std::max(bw, 1u);
	const uint32_t firstSource = width * static_cast<uint32_t>(sy / ph) + static_cast<uint32_t>(sx / pw);
	const uint32_t firstDestination = width * static_cast<uint32_t>(dy / ph) + static_cast<uint32_t>(dx / pw);
	// Counts whole rows of the buffer: with a width of 1 and 32-row pages, h = 64 gives 2 pages,
	// so the inclusive end is 63 blocks after the start.
	const uint32_t count = static_cast<uint32_t>(h / ph) * width;
	const uint32_t sourceStart = sbp + firstSource * 32;
	const uint32_t sourceEnd = sourceStart + count * 32 - 1;
	const uint32_t destinationStart = dbp + firstDestination * 32;
	const uint32_t destinationEnd = destinationStart + count * 32 - 1;

	Target* source = nullptr;
	Target* destination = nullptr;
	for (FastList<Target*>& list : m_targetLists)
	{
		for (Target* t : list)
		{
			if (t->Psm() != psm)
				continue;
			const uint32_t tlast = t->WrappedLastBlock();
			if (!source && t->Tbp0() <= sourceStart && sourceEnd <= tlast)
				source = t;
			if (!destination && t->Tbp0() <= destinationStart && destinationEnd <= tlast)
				destination = t;
			if (source && destination)
				break;
		}
		if (source && destination)
			break;
	}
	// Page numbers make sense only if each base lies a whole number of pages (32 blocks each) from
	// its target's base.
	if (!source || !destination || ((sbp - source->Tbp0()) & 31) != 0 || ((dbp - destination->Tbp0()) & 31) != 0)
		return false;

	// Page numbers inside each target: a buffer based on a later page starts that many pages in.
	const uint32_t sourcePage = (sbp - source->Tbp0()) / 32 + firstSource;
	const uint32_t destinationPage = (dbp - destination->Tbp0()) / 32 + firstDestination;
	const GSRect inSource = {static_cast<int32_t>(sourcePage % std::max(source->Tbw(), 1u)) * pw,
		static_cast<int32_t>(sourcePage / std::max(source->Tbw(), 1u)) * ph, 0, 0};
	source->RefreshIfDirtyIn({inSource.left, inSource.top, inSource.left + w, inSource.top + h});
	// The whole destination is refreshed before the copy, so that older guest data still waiting
	// in its dirty areas cannot later land on top of the moved pages.
	destination->RefreshFromMemory(false);
	CopyTargetPages(*source, source->Tbw(), sourcePage, *destination, destination->Tbw(), destinationPage, count,
		GSConvertShader::COPY);
	return true;
}

// Recognises a 16-bit move inside a 32-bit colour target that shifts data by one 8-pixel column,
// and does it by exchanging channel pairs in the texture. False means no draw was made and
// MoveTargets goes on with its other methods.
bool GSTextureCache::MoveAsChannelShuffle(uint32_t base, uint32_t bw, uint32_t psm, int32_t sx, int32_t sy, int32_t dx,
	int32_t dy, int32_t w, int32_t h)
{
	if (psm != GSPsm::C_16)
		return false;
	const GSRect from = {sx, sy, sx + w, sy + h};
	for (Target* t : m_targetLists[ColorTarget])
	{
		if (t->Psm() != GSPsm::C_32 || t->Tbp0() > base || base > t->WrappedLastBlock())
			continue;
		const OffsetQueryResult found = OffsetIntoCleanTarget(base, bw, psm, from, t);
		if (!found.found)
			continue;
		// Only a move by one 8-pixel column along a row: the two 16-bit halves of a 32-bit pixel
		// swap places, which one shuffle draw does.
		if (std::abs(dx - sx) != 8 || dy != sy)
			return false;

		// The shuffle reads and writes raw channel values, so pending guest data must be in the
		// texture and any alpha correction undone first.
		t->RefreshFromMemory(false);
		t->RemoveAlphaCorrection();
		// Where the buffer starts inside the target: at its base, or page rows further down.
		GSRect origin{};
		if (base != t->Tbp0())
			origin = TranslateTargetRect(*t, base, psm, bw, {0, 0, 1, 1}, true);
		// A move to the left reads blue and alpha and writes red and green; a move to the right
		// does the opposite. The draw must cover both columns: with sx 8, dx 0 and w 8 it spans x
		// 0 to 16 and colour mask 3 keeps blue and alpha untouched.
		const bool left = dx < sx;
		const int32_t x = (left ? dx : sx) + origin.left;
		const int32_t y = sy + origin.top;
		GSHardwareDrawConfig* config =
			m_host.PrepareHLEHardwareDraw(t->host_texture, nullptr, t->upscale, t->host_texture, t->upscale, {x, y, x + w + 8, y + h});
		if (!config)
			return false;
		config->colormask = left ? 3 : 12;
		config->ps.shuffle = 1;
		config->ps.shuffle_across = 1;
		config->ps.process_ba = left ? 1 : 2;
		config->ps.process_rg = left ? 2 : 1;
		config->ps.write_rg = left ? 1 : 0;
		config->cb_ps.TA_MaxDepth_Af[0] = 0.0f;
		config->cb_ps.TA_MaxDepth_Af[1] = 128.0f / 255.0f;
		m_host.EndHLEHardwareDraw();
		// Only the move to the right writes alpha. Its values are not known on the CPU, so the
		// recorded range is widened to the full 0 to 255.
		if (!left)
		{
			t->lowest_alpha = 0;
			t->highest_alpha = 255;
			t->alpha_varies = 1;
		}
		return true;
	}
	return false;
}

// Looks up a size remembered for this exact base, width and format, and moves the hit to the front
// of the list. Returns null if there is none or if it is too old.
GSTextureCache::TargetHeightElem* GSTextureCache::RecentRememberedSize(uint32_t TBP0, uint32_t TBW, uint32_t PSM)
{
	// Packs the base from bit 0, the width into bits 14 to 19 and the format into bits 20 to 25:
	// base 0x1000, width 10 and format 0 give 0x29000. The masks drop excess high bits of the
	// width and format, so the key must be built the same way wherever entries are stored.
	const uint32_t key = TBP0 | ((TBW << 14) & 0xFFFFFu) | ((PSM << 20) & 0x3FFFFFFu);
	for (auto it = m_rememberedSizes.begin(); it != m_rememberedSizes.end(); ++it)
	{
		if ((*it).key_bits != key || (*it).stale_vsyncs > RememberedSizeMaxAge)
			continue;
		if (it.Index() != m_rememberedSizes.First())
			m_rememberedSizes.MoveToFront(it.Index());
		return &*m_rememberedSizes.begin();
	}
	return nullptr;
}

// Finds or creates a target to receive a move whose source is a target but whose destination is
// not yet one. It tries a target of the same kind at the base, then one of the other kind, then a
// new one. Null leaves the move to the caller's fallback.
GSTextureCache::Target* GSTextureCache::MakeMoveDestination(Target& source, uint32_t dbp, uint32_t dbw, uint32_t dpsm,
	int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h)
{
	const OlvixConfig::GraphicsOptions& options = m_host.Options();
	const GSPsmInfo& dinfo = GSPsmInfoFor(dpsm);
	const int32_t kind = source.kind;

	// Without a recent remembered size, the move must look like a copy of a whole buffer: it lands
	// at the origin or at its old position with the same width, and the buffer is wide enough. For
	// w = 640, dbw must be at least 10.
	const bool keepsPlace = (dx == 0 && dy == 0) || (dx == sx && dy == sy && dbw == source.Tbw());
	const bool remembered = RecentRememberedSize(dbp, dbw, dpsm) != nullptr;
	if ((!keepsPlace || static_cast<int32_t>(dbw) < (w + 63) / 64) && !remembered)
		return nullptr;

	GSSize size;
	if (dx != 0 || dy != 0)
		size = {source.valid_area.right, source.valid_area.bottom};
	else
		size = RememberTargetHeight(dbp, dbw, dpsm, RoundUp(w, 64), h, false);
	// Whatever the estimate was, the target must hold the rectangle: dx 64 with w 640 needs a
	// width of 704.
	size = {std::max(size.width, dx + w), std::max(size.height, dy + h)};

	TargetLookup lookup;
	lookup.tex0.TBP0 = dbp;
	lookup.tex0.TBW = dbw;
	lookup.tex0.PSM = dpsm;
	lookup.size = size;
	lookup.scale = source.upscale;
	lookup.kind = kind;
	lookup.preload = true;
	lookup.keep_scale = true;
	lookup.draw_rect = {dx, dy, dx + w, dy + h};

	Target* made = nullptr;
	bool adopted = false;
	for (Target* t : m_targetLists[kind])
	{
		// Only the first target at this base is tried; if it cannot be adapted, the search goes on
		// among targets of the other kind.
		if (t->Tbp0() != dbp)
			continue;
		lookup.preload = options.preload_frame_with_gs_data;
		AdaptScratch scratch;
		scratch.requested_size = size;
		scratch.requested_scale = source.upscale;
		made = AdaptFoundTarget(scratch, *t, lookup, false);
		adopted = made != nullptr;
		break;
	}

	// A target of the other kind at the base is converted, as long as it holds channels the move
	// writes in the same bit depth; one of another depth no longer holds the buffer.
	if (!made && !options.UserHacks_DisableDepthSupport)
	{
		FastList<Target*>& other = m_targetLists[kind ^ 1];
		const uint32_t channels = GSPsmChannelMask(dpsm);
		Target* best = nullptr;
		for (uint16_t node = other.First(); node != 0;)
		{
			Target* t = other[node];
			node = other.Next(node);
			const bool alpha = t->alpha_lo_nibble_ok || t->alpha_hi_nibble_ok;
			const bool serves = (t->color_channels_ok && (channels & (GSChannel::Red | GSChannel::Green | GSChannel::Blue))) ||
								(alpha && (channels & GSChannel::Alpha));
			// Targets much wider than the destination are passed over: for dbw 4, a target of
			// width 10 fails because 10 / 2 is 5.
			if (t->Tbp0() != dbp || !serves || t->Tbw() / 2 > dbw)
				continue;
			if (Bits(t->Psm()) != dinfo.storageBits)
			{
				// Deleting here does not break the walk, because the next entry was taken before.
				DeleteTarget(t);
				continue;
			}
			// A target used in this vsync wins at once and one idle for a single vsync is kept as
			// second choice; anything idle for longer is not converted.
			if (t->idle_vsyncs == 0)
			{
				best = t;
				break;
			}
			if (t->idle_vsyncs == 1)
				best = t;
		}
		if (best)
		{
			lookup.preload = true;
			made = ConvertTargetKind(lookup, *best);
			adopted = made != nullptr;
		}
	}

	if (!made)
	{
		GIFRegTEX0 tex0{};
		tex0.TBP0 = dbp;
		tex0.TBW = dbw;
		tex0.PSM = dpsm;
		made = Target::Allocate(*this, tex0, size.width, size.height, source.upscale, kind, true);
		if (!made)
			return nullptr;
	}

	if (adopted)
	{
		// The use count goes back to zero, so the next read through ReadRectInTarget may translate
		// its rectangle again.
		made->used_by_draws = 1;
		made->draw_use_count = 0;
		if (made->has_kind_twin || static_cast<int32_t>(made->Tbw()) < RoundUp(w, 64) / dinfo.pageSize.width)
		{
			made->tex0_value = {};
			made->tex0_value.TBP0 = dbp;
			made->tex0_value.TBW = dbw;
			made->tex0_value.PSM = dpsm;
		}
	}
	const GSRect area = {dx, dy, dx + w, dy + h};
	// An all-zero valid area means nothing is valid yet, so the move's area replaces it rather
	// than being joined to it.
	if (made->valid_area == GSRect{0, 0, 0, 0})
		made->valid_area = area;
	else
		made->valid_area = GSRectOps::Union(made->valid_area, area);
	made->RecomputeLastBlock();
	made->recorded_upscale = source.recorded_upscale;
	return made;
}

// Does a move on the GPU and returns true, or returns false so that the caller moves the bytes. A
// false return can come after a destination was made, resized or refreshed, so it does not mean
// that the targets are unchanged.
bool GSTextureCache::MoveTargets(uint32_t sbp, uint32_t sbw, uint32_t spsm, int32_t sx, int32_t sy, uint32_t dbp, uint32_t dbw,
	uint32_t dpsm, int32_t dx, int32_t dy, int32_t w, int32_t h)
{
	GSDevice* device = GSActiveDevice;
	if (!device || w <= 0 || h <= 0)
		return false;
	// The registers hold 11-bit positions and 12-bit sizes.
	sx &= 0x7FF;
	sy &= 0x7FF;
	dx &= 0x7FF;
	dy &= 0x7FF;
	w &= 0xFFF;
	h &= 0xFFF;
	// Tested again because the masks can leave nothing: a width of 4096 becomes 0.
	if (w == 0 || h == 0)
		return false;

	const OlvixConfig::GraphicsOptions& options = m_host.Options();
	const GSPsmInfo& sinfo = GSPsmInfoFor(spsm);
	const GSPsmInfo& dinfo = GSPsmInfoFor(dpsm);

	if (sbp == dbp && spsm == dpsm && !sinfo.isDepth && MoveAsChannelShuffle(sbp, sbw, spsm, sx, sy, dx, dy, w, h))
		return true;
	if (sbw == 1 && dbw == 1 && spsm == dpsm && MovePagesBetweenTargets(sbp, dbp, sbw, spsm, sx, sy, dx, dy, w, h))
		return true;

	const bool palette = sinfo.formatClass == static_cast<uint16_t>(GSFormatClass::Palette) ||
						 dinfo.formatClass == static_cast<uint16_t>(GSFormatClass::Palette);
	const bool alphaBytes = spsm == GSPsm::P_8H && dpsm == GSPsm::P_8H;
	// Texels can be copied one for one only between equal storage sizes. Among palette formats
	// only P_8H to P_8H passes, as it amounts to copying the alpha byte of 32-bit pixels.
	if (sinfo.storageBits != dinfo.storageBits || (palette && !alphaBytes))
		return false;

	// A piece of a move the guest split into pages continues where the previous piece went.
	bool chained = false;
	// The guest's own bases are kept because sbp and dbp may be replaced below, and the next piece
	// will be recognised by guest addresses.
	const uint32_t guestSource = sbp;
	const uint32_t wantedDestination = dbp;
	if (m_moveRedirect[0] == static_cast<int32_t>(sbp) && m_moveRedirect[2] == static_cast<int32_t>(dbp))
	{
		const uint32_t sourceBase = static_cast<uint32_t>(m_moveRedirect[1]);
		const uint32_t destinationBase = static_cast<uint32_t>(m_moveRedirect[3]);
		const GSRect pseudo = {0, 0, static_cast<int32_t>(sbw) * 64, dy + h};
		const uint32_t pseudoLast = GSLocalMemory::EndBlockOfRect(sourceBase, sbw, spsm, pseudo);
		const GSRect at = TranslateRectBetweenFormats(sourceBase, pseudoLast, sbw, spsm, pseudo, sbp, spsm, sbw, {sx, sy, sx + w, sy + h},
			true);
		if (!GSRectOps::IsEmpty(at))
		{
			// The destination shifts by the same distance as the source: if a piece at sx 0 is
			// found at 64 in the source's buffer, dx 0 becomes 64 too.
			dx += at.left - sx;
			dy += at.top - sy;
			sx = at.left;
			sy = at.top;
			sbp = sourceBase;
			dbp = destinationBase;
			chained = true;
		}
	}
	// A redirect serves at most one move; only a successful copy at the end sets a new one.
	m_moveRedirect = {-1, -1, -1, -1};

	const int32_t skind = sinfo.isDepth ? DepthTarget : ColorTarget;
	const int32_t dkind = dinfo.isDepth ? DepthTarget : ColorTarget;
	Target* source = FindTargetAt(sbp, sbw, skind, sbp);
	Target* destination = FindTargetAt(dbp, dbw, dkind, dbp);
	if (alphaBytes && destination && Bits(destination->Psm()) != 32)
		return false;
	// Within one buffer, a destination below the target's height is treated as a buffer of its
	// own, based whole page rows further down. With dy 512, 32-row pages and dbw 10, the base
	// advances by 16 * 10 * 32 = 5120 blocks and dy becomes 0.
	if (sbp == dbp && destination && destination->gs_size.height < dy)
	{
		const int32_t ph = dinfo.pageSize.height;
		dbp += static_cast<uint32_t>(dy / ph) * dbw * 32;
		dy %= ph;
		destination = FindTargetAt(dbp, dbw, dkind, dbp);
	}

	bool made = false;
	if (!destination && source)
	{
		destination = MakeMoveDestination(*source, dbp, dbw, dpsm, sx, sy, dx, dy, w, h);
		made = destination != nullptr;
	}
	// One scale is used for both rectangles below, so targets with different upscales cannot be
	// paired.
	if (!source || !destination || source->upscale != destination->upscale)
		return false;
	// Targets are found by base and width alone; one that stores pixels of another size would
	// take the move's coordinates for its own and copy the wrong texels.
	if (Bits(source->Psm()) != sinfo.storageBits || Bits(destination->Psm()) != dinfo.storageBits)
		return false;

	if (dbw > 1 && options.UserHacks_TargetPageRearranging && destination->Tbw() != dbw)
		destination->RearrangeForWidth(dbw, true);

	bool translated = false;
	if (sbp != source->Tbp0())
	{
		// The target found may start at another block than the buffer, so the rectangle is moved
		// into the target's own coordinates. An empty result means the position cannot be
		// expressed there.
		const GSRect at = TranslateTargetRect(*source, sbp, spsm, sbw, {sx, sy, sx + w, sy + h}, true);
		if (GSRectOps::IsEmpty(at))
			return false;
		sx = at.left;
		sy = at.top;
	}
	if (dbp != destination->Tbp0())
	{
		const GSRect at = TranslateTargetRect(*destination, dbp, dpsm, dbw, {dx, dy, dx + w, dy + h}, true);
		if (GSRectOps::IsEmpty(at))
			return false;
		dx = at.left;
		dy = at.top;
		translated = true;
	}

	const float scale = source->upscale;
	const GSRect from = Scaled({sx, sy, sx + w, sy + h}, scale);
	// Checked in upscaled pixels: at scale 2, a source bottom of 448 needs 896 texture rows.
	if (from.right > source->host_texture->Width() || from.bottom > source->host_texture->Height())
		return false;
	if (made || chained || translated)
	{
		const GSSize wanted = RememberTargetHeight(wantedDestination, dbw, dpsm, RoundUp(dx + w, 64), dy + h, true);
		// Takes the larger of the remembered and current sizes, so this step never shrinks the
		// destination. Above MaxMoveHeight no resize is tried here, and the height check further
		// down decides.
		const GSSize needed = {std::max(wanted.width, destination->gs_size.width), std::max(wanted.height, destination->gs_size.height)};
		if ((needed.width > destination->gs_size.width || needed.height > destination->gs_size.height) &&
			needed.height <= MaxMoveHeight && !destination->ResizeTexture(needed.width, needed.height, true, false, nullptr, false))
		{
			return false;
		}
	}

	// The source needs refreshing only if dirty data lies under the part being read. The
	// destination is refreshed in full, so that older guest data is not applied over the copy
	// later.
	source->RefreshIfDirtyIn({sx, sy, sx + w, sy + h});
	destination->RefreshFromMemory(false);
	// Skipped when source and destination are of different kinds at the same base, because the
	// target of the other kind found there could be the source itself.
	if (source->kind == destination->kind || source->Tbp0() != destination->Tbp0())
		CheckTargetChannels(destination->kind ^ 1, destination->Tbp0(), GSPsm::C_32, 0, false);

	const GSRect destRect = {dx, dy, dx + w, dy + h};
	GSRect to = Scaled(destRect, scale);
	if (to.right > destination->host_texture->Width())
		return false;
	if (to.bottom > destination->host_texture->Height())
	{
		if (dy + h > MaxMoveHeight)
			return false;
		// Growth goes to a whole block row: with blocks 8 rows high, 450 becomes 456.
		const int32_t height = RoundUp(dy + h, dinfo.blockSize.height);
		const GSSize size = RememberTargetHeight(destination->Tbp0(), destination->Tbw(), destination->Psm(),
			destination->gs_size.width, height, true);
		if (!destination->ResizeTexture(destination->gs_size.width, std::max(size.height, height), true, false, nullptr, false))
			return false;
	}

	// When the move replaces everything valid in a colour destination, the texels can be copied as
	// they are and the correction state copied along with them at the end. Otherwise old and new
	// pixels would mix two alpha scales, so the correction is removed from both targets first.
	const bool takesCorrection = !destination->IsDepth() && GSRectOps::Contains(destRect, destination->valid_area);
	if (!takesCorrection)
	{
		source->RemoveAlphaCorrection();
		destination->RemoveAlphaCorrection();
	}

	GSTexture* sourceTexture = source->host_texture;
	GSTexture* destinationTexture = destination->host_texture;
	// Depth textures and R32F render targets are copied by a draw instead of a plain region copy.
	const bool rawCopy = !sourceTexture->IsDepthStencil() &&
						 !(sourceTexture->IsRenderTarget() && sourceTexture->Format() == GSTextureFormat::R32F);
	auto copy = [&](GSTexture* a, const GSRect& ar, GSTexture* b, int32_t bx, int32_t by, bool plain) {
		// The destination size comes from the source rectangle, so the copy never rescales.
		const GSRect br = {bx, by, bx + (ar.right - ar.left), by + (ar.bottom - ar.top)};
		if (alphaBytes)
			device->StretchRectMasked(a, Normalised(ar, a), b, ToFloat(br), false, false, false, true, 32, 32);
		else if (plain)
			device->CopyRegion(a, b, ar, bx, by);
		else
			device->CopyStretched(a, Normalised(ar, a), b, ToFloat(br), false, 32, 32);
	};

	const GSRendererType renderer = m_host.RendererType();
	const bool sameTarget = source == destination;
	// Overlapping areas in one texture could be overwritten before they are read, so the pixels go
	// through a temporary at the same position. DX11 and DX12 take this path for a move within one
	// target even without overlap; other renderers then copy in place.
	if (sameTarget && (Meets(from, to) || renderer == GSRendererType::DX11 || renderer == GSRendererType::DX12))
	{
		GSTexture* temporary = device->FetchLikeTexture(sourceTexture, false, true);
		if (!temporary)
		{
			Logging::InfoErrorPrintf("(HW Move) Failed to allocate temporary %dx%d texture on HW move", w, h);
			return false;
		}
		const bool plain = !temporary->IsDepthStencil() &&
						   !(temporary->IsRenderTarget() && temporary->Format() == GSTextureFormat::R32F);
		copy(sourceTexture, from, temporary, from.left, from.top, plain);
		copy(temporary, from, destinationTexture, to.left, to.top, plain);
		device->ReturnTextureToPool(temporary);
	}
	else if (source->kind == destination->kind)
	{
		copy(sourceTexture, from, destinationTexture, to.left, to.top, rawCopy);
	}
	else
	{
		const uint32_t depthBits = TrueBits(dpsm);
		const GSRect br = {to.left, to.top, to.left + (from.right - from.left), to.top + (from.bottom - from.top)};
		// Colour to depth or back needs a converting draw. A 24-bit destination passes 32 and 24,
		// a 16-bit one 16 and 16.
		device->CopyStretched(sourceTexture, Normalised(from, sourceTexture), destinationTexture, ToFloat(br), false,
			depthBits == 16 ? 16 : 32, depthBits);
	}

	const uint32_t channels = GSPsmChannelMask(dpsm);
	// Only channels the destination format writes can become valid, and a flag already set stays
	// set, since pixels outside the move remain.
	if (channels & (GSChannel::Red | GSChannel::Green | GSChannel::Blue))
		destination->color_channels_ok |= source->color_channels_ok;
	if (channels & GSChannel::Alpha)
	{
		if (dpsm != GSPsm::P_4HH)
			destination->alpha_lo_nibble_ok |= source->alpha_lo_nibble_ok;
		if (dpsm != GSPsm::P_4HL)
			destination->alpha_hi_nibble_ok |= source->alpha_hi_nibble_ok;
		destination->highest_alpha = source->highest_alpha;
		destination->lowest_alpha = source->lowest_alpha;
		destination->alpha_varies |= source->alpha_varies;
	}

	// Where the next piece of a move split into pages would start.
	const GSRect moved = {sx, sy, sx + w, sy + h};
	const uint32_t alignment = GSLocalMemory::PageAlignmentMask(spsm, moved);
	const bool columnsAligned = (alignment & 0xF) != 0 && (alignment & 0xF00) != 0;
	const bool rowsAligned = (alignment & 0xF0) != 0 && (alignment & 0xF000) != 0;
	if (columnsAligned || rowsAligned)
	{
		const int32_t pw = sinfo.pageSize.width;
		const int32_t ph = sinfo.pageSize.height;
		uint32_t nextSource;
		uint32_t nextDestination;
		// For a single page the next piece is expected 32 blocks on in both buffers, counted from
		// the bases the guest gave rather than the redirected ones.
		if (w == pw && h == ph)
		{
			nextSource = guestSource + 32;
			nextDestination = wantedDestination + 32;
		}
		else if (w == pw)
		{
			// After a strip one page wide, the next piece would start at its right edge in the top
			// row.
			nextSource = sinfo.BlockAt(sx + w, 0, source->Tbp0(), source->Tbw());
			nextDestination = dinfo.BlockAt(dx + w, 0, destination->Tbp0(), destination->Tbw());
		}
		else
		{
			// After full rows, the next piece would start at the left edge below: for a 32-bit
			// colour buffer at base 0 with width 10, row 32 is block 320.
			nextSource = sinfo.BlockAt(0, sy + h, source->Tbp0(), source->Tbw());
			nextDestination = dinfo.BlockAt(0, dy + h, destination->Tbp0(), destination->Tbw());
		}
		// A next piece starting outside the source target cannot be served from it, so no redirect
		// is left.
		if (nextSource < source->Tbp0() || nextSource >= source->WrappedLastBlock())
			m_moveRedirect = {-1, -1, -1, -1};
		else
			m_moveRedirect = {static_cast<int32_t>(nextSource), static_cast<int32_t>(source->Tbp0()),
				static_cast<int32_t>(nextDestination), static_cast<int32_t>(destination->Tbp0())};
	}

	// The moved pixels now exist only in the texture, so they are recorded as drawn as well as
	// valid; a later guest read then finds and writes them back.
	destination->ExtendValidArea(destRect, true);
	destination->UnionDrawnArea(destRect, true);
	if (takesCorrection)
		destination->alpha_corrected = source->alpha_corrected;
	// Sources made from this memory show what the move wrote; the rectangle is in the
	// destination target's own layout by now.
	InvalidateWrittenArea(GSBufferLayout(destination->Tbp0(), destination->Tbw(), dpsm), destRect, false);
	MergeOverlappingTargets(*destination, nullptr);
	return true;
}
