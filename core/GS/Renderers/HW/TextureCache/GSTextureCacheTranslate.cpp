// Translation between buffer layouts: where a rectangle of one buffer (base, width, format) lies
// in another, whether such a translation means anything, the block searches behind it with their
// memo, the block-range tests of targets, and the marking of a target for a write made in
// another layout.

#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"

#include "common/Logging.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/State/GSState.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheHost.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <bitset>
#include <vector>

namespace
{
	using namespace GSRectOps;

	constexpr uint32_t WrapBlocks = GSLocalMemory::BlockCount;
	// The block searches walk at most this many rows of a layout.
	constexpr int32_t SearchRows = 2048;

	int32_t FloorDiv(int32_t a, int32_t b)
	{
		return a >= 0 ? a / b : -((-a + b - 1) / b);
	}

	int32_t CeilDiv(int32_t a, int32_t b)
	{
		return -FloorDiv(-a, b);
	}

	int32_t BitsPerPixel(uint32_t psm)
	{
		return GSPsmInfoFor(psm).storageBits;
	}

	GSRect Moved(const GSRect& r, int32_t dx, int32_t dy)
	{
		return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
	}

	// A rectangle of the source format in destination units: each edge as whole source pages and
	// source blocks within the page, counted again in destination pages and blocks. Left and top
	// round down, right and bottom up.
	GSRect ConvertUnits(const GSRect& r, const GSPsmInfo& s, const GSPsmInfo& d)
	{
		auto edge = [](int32_t c, int32_t spw, int32_t sbw, int32_t dpw, int32_t dbw, bool up) {
			const int32_t page = FloorDiv(c, spw);
			const int32_t inPage = c - page * spw;
			const int32_t blocks = up ? CeilDiv(inPage, sbw) : FloorDiv(inPage, sbw);
			return page * dpw + blocks * dbw;
		};
		return {edge(r.left, s.pageSize.width, s.blockSize.width, d.pageSize.width, d.blockSize.width, false),
			edge(r.top, s.pageSize.height, s.blockSize.height, d.pageSize.height, d.blockSize.height, false),
			edge(r.right, s.pageSize.width, s.blockSize.width, d.pageSize.width, d.blockSize.width, true),
			edge(r.bottom, s.pageSize.height, s.blockSize.height, d.pageSize.height, d.blockSize.height, true)};
	}

	// Two formats that put every pixel of a buffer at the same bytes.
	bool SamePixelAddressing(uint32_t a, uint32_t b)
	{
		const GSPsmInfo& x = GSPsmInfoFor(a);
		const GSPsmInfo& y = GSPsmInfoFor(b);
		return x.storageBits == y.storageBits && x.swizzle.rowOffsets == y.swizzle.rowOffsets &&
			   x.swizzle.columnTables == y.swizzle.columnTables && x.swizzle.elementXor == y.swizzle.elementXor &&
			   x.pageSize == y.pageSize;
	}
} // namespace

GSRect GSTextureCache::TranslateRectBetweenFormats(uint32_t dstBase, uint32_t dstLastBlock, uint32_t dstTbw, uint32_t dstPsm,
	const GSRect& dstValid, uint32_t srcBase, uint32_t srcPsm, uint32_t srcTbw, const GSRect& rect, bool quiet)
{
	const GSPsmInfo& dst = GSPsmInfoFor(dstPsm);
	const GSPsmInfo& src = GSPsmInfoFor(srcPsm);
	const int32_t dw = static_cast<int32_t>(std::max(dstTbw, 1u));
	const int32_t sw = static_cast<int32_t>(std::max(srcTbw, 1u));
	const int32_t dpw = dst.pageSize.width;
	const int32_t dph = dst.pageSize.height;
	const int32_t width = dw * 64;
	const int32_t srcRowPages = sw * 64 / src.pageSize.width; // 0 for narrow 8- and 4-bit buffers
	const int32_t spr = std::max(1, srcRowPages);
	const int32_t dpr = std::max(1, dw * 64 / dpw);
	const bool sameBpp = BitsPerPixel(srcPsm) == BitsPerPixel(dstPsm);

	// A source in the wrapped part of a destination that runs past the top of memory follows its
	// base.
	uint32_t base = srcBase;
	if (dstLastBlock < dstBase && srcBase < dstLastBlock)
		base += WrapBlocks;
	const int32_t offset = static_cast<int32_t>(base) - static_cast<int32_t>(dstBase);
	const int32_t poff = offset >> 5;
	const int32_t boff = offset & 31;

	GSRect r = rect;
	if (!sameBpp || boff != 0)
	{
		r = ConvertUnits(AlignOutward(rect, boff == 0 ? src.pageSize : src.blockSize), src, dst);
		if (IsEmpty(r))
		{
			Logging::VerboseWarningPrintf("Error translating rect");
			return {0, 0, 0, 0};
		}

		if (sameBpp && (srcTbw < 2 || sw == dw))
		{
			// Where the source base lies inside the destination's first rows.
			const OffsetQueryKey key = {srcPsm, base, srcTbw, rect, dstPsm, dstBase, dstTbw, dstValid};
			const OffsetQueryResult* stored = m_offsetQueries.Find(key);
			bool found = stored != nullptr;
			int32_t ox = found ? stored->rect.left : 0;
			int32_t oy = found ? stored->rect.top : 0;
			if (!found)
			{
				m_blockSearches++;
				const uint32_t wanted = base & (WrapBlocks - 1);
				// The rows before the source base's page row cannot hold it. A narrow 8- or 4-bit
				// source has no whole page per row: its search starts at the top.
				const int32_t startRow = srcRowPages > 0 ? std::max(0, poff / srcRowPages) * src.pageSize.height : 0;
				for (int32_t y = startRow; y < SearchRows && !found; y += src.blockSize.height)
				{
					for (int32_t x = 0; x < sw * 64; x += src.blockSize.width)
					{
						if (src.BlockAt(x, y, dstBase, srcTbw) == wanted)
						{
							ox = x, oy = y, found = true;
							m_offsetQueries.Insert(key, {1, {x, y, x, y}});
							break;
						}
					}
				}
			}
			if (found)
			{
				r = Moved(r, ox, oy);
				r.left = std::max(r.left, 0);
				r.top = std::max(r.top, 0);
				r.right = std::max(r.right, 0);
				r.bottom = std::max(r.bottom, 0);
			}
		}
	}

	if (spr == dpr)
	{
		if (boff == 0)
			r = Moved(r, (poff % dw) * dpw, (poff / dw) * dph);
	}
	else
	{
		const int32_t prem = poff % dw;
		const int32_t rw = r.right - r.left;
		const int32_t rh = r.bottom - r.top;
		const int32_t pages = std::max(1, (rh / dph) * spr + ((rw / dpw) % spr));
		const GSRect rel = Moved(r, -(r.left / dpw) * dpw, -(r.top / dph) * dph);
		GSRect result;
		if (srcTbw == 0)
		{
			result = rel;
			if (rel.right > dpw)
				result.left = 0, result.right = dpw;
			if (rel.bottom > dph)
				result.top = 0, result.bottom = dph;
		}
		else
		{
			const int32_t pidx = r.left / dpw + (r.top / dph) * spr;
			const int32_t q = poff + pidx;
			if (srcRowPages < 2 && pages + prem <= dw)
			{
				// The row of pages starts at the column of the rectangle's own first page, which
				// lies past the base's column when the rectangle starts below the first page row.
				result.left = rel.left + (q % dpr) * dpw;
				result.top = (q / dpr) * dph;
				result.right = result.left + pages * dpw;
				result.bottom = result.top + dph;
			}
			else if ((rw > dpw || rh > dph) && (dw < prem + spr || rh > dph))
			{
				if ((rel.right - rel.left) / dpw == spr)
				{
					// Whole rows of source pages cannot be laid into rows of another length.
					if (!quiet && m_host.Options().UserHacks_TextureInsideRt < 2)
					{
						Logging::VerboseWarningPrintf(
							"Uneven pages mess up sbp %x dbp %x spgw %d dpgw %d src fmt %d dst fmt %d src_rect %d, %d, %d, %d draw %lld",
							base, dstBase, spr, dpr, static_cast<int>(srcPsm), static_cast<int>(dstPsm), rel.left, rel.top, rel.right,
							rel.bottom, static_cast<long long>(GSState::s_drawCounter.load()));
						return {0, 0, 0, 0};
					}
					const int32_t m = ((rel.bottom - rel.top) / dph) * spr;
					const int32_t padded = (m + dpr - 1) / dpr * dpr;
					result = {0, (q / dpr) * dph, dpr * dpw, (padded / dpr + q / dpr) * dph};
				}
				else
				{
					const int32_t xo = ((pidx + q) % dpr) * dpw;
					const int32_t yo = (q / dpr) * dph;
					result = {xo, yo, rel.right + xo, rel.bottom + yo};
				}
			}
			else
			{
				result = Moved(rel, (q % dpr) * dpw, (q / dpr) * dph);
			}
		}
		r = result;
	}

	// Past the destination's width the rectangle continues on the next row of pages. One that
	// starts inside the width covers both parts: the rest of its rows and the start of the next.
	if (r.right > width)
	{
		if (r.left < width)
		{
			r.left = 0;
			r.right = dpr * dpw;
			r.bottom += dph;
		}
		else
		{
			r = Moved(r, -width, dph);
		}
	}
	return r;
}

GSRect GSTextureCache::TranslateTargetRect(const Target& target, uint32_t srcBase, uint32_t srcPsm, uint32_t srcTbw,
	const GSRect& rect, bool quiet)
{
	return TranslateRectBetweenFormats(target.Tbp0(), target.last_block, target.Tbw(), target.Psm(), target.valid_area, srcBase,
		srcPsm, srcTbw, rect, quiet);
}

bool GSTextureCache::CanTranslateRect(uint32_t srcBase, uint32_t srcTbw, uint32_t srcPsm, const GSRect& rect, uint32_t dstBase,
	uint32_t dstPsm, uint32_t dstTbw)
{
	const GSSize page = GSPsmInfoFor(srcPsm).pageSize;
	const int32_t width = static_cast<int32_t>(std::max(srcTbw, 1u)) * 64;
	const int32_t dstRowPages = static_cast<int32_t>(std::max(dstTbw, 1u)) * 64 / GSPsmInfoFor(dstPsm).pageSize.width;
	const bool sameBpp = BitsPerPixel(srcPsm) == BitsPerPixel(dstPsm);

	const bool layoutsAgree = (srcBase & 31) == 0 || srcBase == dstBase || (std::max(srcTbw, 1u) == std::max(dstTbw, 1u) && sameBpp);
	const bool pageAligned = rect.left % page.width == 0 && rect.top % page.height == 0;
	const bool fitsRow = rect.right - rect.left <= width && dstRowPages >= width / page.width && rect.bottom - rect.top <= page.height;
	const bool translatable = fitsRow || (rect.bottom <= page.height && rect.right <= page.width && pageAligned) ||
							  (rect.right == width && rect.left == 0 && pageAligned) || width / page.width == dstRowPages;
	return sameBpp ? layoutsAgree && translatable : layoutsAgree && pageAligned && translatable;
}

void GSTextureCache::DirtyTargetForWrite(uint32_t writeBase, uint32_t writeTbw, uint32_t writePsm, Target& target,
	const GSRect& rect)
{
	if (IsEmpty(rect))
		return;

	const uint32_t channels = GSPsmChannelMask(writePsm);
	const uint32_t first = GSLocalMemory::BlockNumberAt(writeBase, writeTbw, writePsm, rect);
	const uint32_t last = GSLocalMemory::EndBlockOfRect(writeBase, writeTbw, writePsm, rect);
	if (first <= target.Tbp0() && target.WrappedLastBlock() <= last)
	{
		target.AddDirtyArea(target.valid_area, target.Psm(), target.Tbw(), channels, false);
		return;
	}

	// The same bytes under the same pixel positions: the write's rectangle is the target's, as
	// long as no pixel of either reaches bytes that another of its pixels also uses (past the
	// buffer width, or past 4 MB of rows).
	const GSPsmInfo& t = GSPsmInfoFor(target.Psm());
	const int32_t bufferWidth = static_cast<int32_t>(target.Tbw()) * 64;
	const GSRect& v = target.valid_area;
	const bool noAliasing = target.Tbw() != 0 && t.pageSize.width == 64 && v.left >= 0 && v.top >= 0 && rect.left >= 0 &&
							rect.top >= 0 && v.right <= bufferWidth && rect.right <= bufferWidth &&
							CeilDiv(std::max(v.bottom, rect.bottom), t.pageSize.height) * static_cast<int32_t>(target.Tbw()) <=
								static_cast<int32_t>(GSLocalMemory::PageCount);
	if (noAliasing && writeBase == target.Tbp0() && writeTbw == target.Tbw() && SamePixelAddressing(writePsm, target.Psm()))
	{
		const GSRect clipped = Intersect(rect, target.valid_area);
		if (!IsEmpty(clipped))
			target.AddDirtyArea(clipped, target.Psm(), target.Tbw(), channels, false);
		return;
	}

	// Any other layout: the blocks the write reached, found again in the target's block grid.
	// Each target page that holds one gets the bounding box of its hit blocks, which covers every
	// changed pixel and at most whole blocks more.
	const GSPsmInfo& w = GSPsmInfoFor(writePsm);
	const GSRect wr = AlignOutward(rect, w.blockSize);
	std::bitset<GSLocalMemory::BlockCount> written;
	for (int32_t y = wr.top; y < wr.bottom; y += w.blockSize.height)
		for (int32_t x = wr.left; x < wr.right; x += w.blockSize.width)
			written.set(w.BlockAt(x, y, writeBase, writeTbw));

	const GSRect valid = AlignOutward(target.valid_area, t.blockSize);
	if (IsEmpty(valid))
		return;
	const int32_t pw = t.pageSize.width;
	const int32_t ph = t.pageSize.height;
	const int32_t firstPageX = FloorDiv(valid.left, pw);
	const int32_t firstPageY = FloorDiv(valid.top, ph);
	const int32_t pagesX = CeilDiv(valid.right, pw) - firstPageX;
	const int32_t pagesY = CeilDiv(valid.bottom, ph) - firstPageY;
	constexpr int32_t kFar = 0x7FFFFFFF;
	std::vector<GSRect> boxes(static_cast<size_t>(pagesX) * static_cast<size_t>(pagesY), GSRect{kFar, kFar, -kFar, -kFar});
	for (int32_t y = valid.top; y < valid.bottom; y += t.blockSize.height)
	{
		for (int32_t x = valid.left; x < valid.right; x += t.blockSize.width)
		{
			if (!written.test(t.BlockAt(x, y, target.Tbp0(), target.Tbw())))
				continue;
			GSRect& box = boxes[static_cast<size_t>(FloorDiv(y, ph) - firstPageY) * pagesX + (FloorDiv(x, pw) - firstPageX)];
			box = Union(box, {x, y, x + t.blockSize.width, y + t.blockSize.height});
		}
	}
	for (const GSRect& box : boxes)
	{
		const GSRect clipped = Intersect(box, target.valid_area);
		if (!IsEmpty(clipped))
			target.AddDirtyArea(clipped, target.Psm(), target.Tbw(), channels, false);
	}
}

GSTextureCache::OffsetQueryResult GSTextureCache::SurfaceOffsetBetween(const OffsetQueryKey& query)
{
	constexpr OffsetQueryResult NotFound = {0, {0, 0, 0, 0}};
	const GSPsmInfo& src = GSPsmInfoFor(query.source_psm);
	const GSPsmInfo& dst = GSPsmInfoFor(query.destination_psm);
	const GSRect sa = AlignOutward(query.source_rect, src.blockSize);
	const GSRect da = AlignOutward(query.destination_valid, dst.blockSize);
	if (IsEmpty(sa) || IsEmpty(da) || sa.left < 0 || sa.top < 0 || da.left < 0 || da.top < 0)
		return NotFound;

	const uint32_t srcBase = query.source_block;
	const uint32_t dstBase = query.destination_block;
	const uint32_t srcEnd = src.BlockAt(sa.right - 1, sa.bottom - 1, srcBase, query.source_tbw);
	const uint32_t dstEnd = dst.BlockAt(da.right - 1, da.bottom - 1, dstBase, query.destination_tbw);
	if (srcEnd < srcBase || dstEnd < dstBase || srcEnd < dstBase || srcBase > dstEnd)
		return NotFound;

	if (const OffsetQueryResult* stored = m_offsetQueries.Find(query))
		return *stored;

	m_blockSearches++;
	const int32_t bw = dst.blockSize.width;
	const int32_t bh = dst.blockSize.height;
	auto blockAt = [&](int32_t x, int32_t y) { return dst.BlockAt(x, y, dstBase, query.destination_tbw); };

	OffsetQueryResult answer = NotFound;
	bool started = false;
	int32_t x0 = da.left;
	int32_t y0 = da.top;
	if (srcBase < dstBase)
	{
		started = true;
	}
	else
	{
		for (int32_t y = da.top; y < da.bottom && !started; y += bh)
			for (int32_t x = da.left; x < da.right; x += bw)
				if (blockAt(x, y) == srcBase)
				{
					x0 = x, y0 = y, started = true;
					break;
				}
	}

	if (started)
	{
		if (srcEnd >= dstEnd)
		{
			answer = {1, {x0, y0, da.right, da.bottom}};
		}
		else
		{
			for (int32_t y = y0; y <= da.bottom && !answer.found; y += bh)
			{
				for (int32_t x = x0; x <= da.right; x += bw)
				{
					if (blockAt(x - 1, y - 1) != srcEnd)
						continue;
					const int32_t right = x == x0 ? x0 + 1 : x;
					const int32_t bottom = y == y0 ? y0 + 1 : y;
					answer = {1, {x0, y0, (right + bw - 1) & ~(bw - 1), (bottom + bh - 1) & ~(bh - 1)}};
					break;
				}
			}
		}
	}

	m_offsetQueries.Insert(query, answer);
	return answer;
}

GSTextureCache::OffsetQueryResult GSTextureCache::OffsetIntoCleanTarget(uint32_t bp, uint32_t tbw, uint32_t psm,
	const GSRect& rect, const Target* target)
{
	constexpr OffsetQueryResult NotFound = {0, {0, 0, 0, 0}};
	if (!target)
		return NotFound;

	const OffsetQueryResult answer =
		SurfaceOffsetBetween({psm, bp, tbw, rect, target->Psm(), target->Tbp0(), target->Tbw(), target->valid_area});
	if (!answer.found)
		return answer;

	const GSPsmInfo& t = GSPsmInfoFor(target->Psm());
	const uint32_t first = t.BlockAt(answer.rect.left, answer.rect.top, target->Tbp0(), target->Tbw());
	const uint32_t last = t.BlockAt(answer.rect.right - 1, answer.rect.bottom - 1, target->Tbp0(), target->Tbw());
	if (last < first)
		return answer;
	for (const GSDirtyArea& area : target->dirty_areas)
	{
		const GSPsmInfo& a = GSPsmInfoFor(area.psm);
		const uint32_t areaFirst = a.BlockAt(area.rect.left, area.rect.top, target->Tbp0(), area.bw);
		const uint32_t areaLast = a.BlockAt(area.rect.right - 1, area.rect.bottom - 1, target->Tbp0(), area.bw);
		if (areaLast >= areaFirst && areaFirst <= last && areaLast >= first)
			return NotFound;
	}
	return answer;
}

bool GSTextureCache::RectBlocksOverlap(uint32_t rangeStart, uint32_t rangeEnd, uint32_t bp, uint32_t tbw, uint32_t psm,
	const GSRect& rect)
{
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	int32_t first = static_cast<int32_t>(info.BlockAt(rect.left, rect.top, bp, tbw));
	int32_t last = static_cast<int32_t>(info.BlockAt(rect.right - 1, rect.bottom - 1, bp, tbw));
	if (rect.right % info.pageSize.width == 0 && rect.bottom % info.pageSize.height == 0)
		last = ((last + 31) & ~31) - 1;
	else if (last < first && first - last < 32)
		std::swap(first, last); // the depth formats' block order inside one page
	if (rangeEnd > WrapBlocks && last < static_cast<int32_t>(rangeStart))
	{
		first += static_cast<int32_t>(WrapBlocks);
		last += static_cast<int32_t>(WrapBlocks);
	}
	return first <= static_cast<int32_t>(rangeEnd) && last >= static_cast<int32_t>(rangeStart) && first <= last &&
		   rangeStart <= rangeEnd;
}

bool GSTextureCache::Target::OverlapsBlockRange(uint32_t bp, uint32_t tbw, uint32_t psm, const GSRect& rect) const
{
	return RectBlocksOverlap(Tbp0(), WrappedLastBlock(), bp, tbw, psm, rect);
}

bool GSTextureCache::Target::ValidBlocksOverlapRange(uint32_t bp, uint32_t tbw, uint32_t psm, const GSRect& rect) const
{
	const uint32_t start = GSPsmInfoFor(Psm()).BlockAt(valid_area.left, valid_area.top, Tbp0(), Tbw());
	return RectBlocksOverlap(start, WrappedLastBlock(), bp, tbw, psm, rect);
}

bool GSTextureCache::Target::ContainsBlockRect(uint32_t bp, uint32_t tbw, uint32_t psm, const GSRect& rect) const
{
	// Unwrapped on purpose: a rectangle running past the top of memory compares above 0x3FFF.
	const GSSwizzleInfo& s = GSPsmInfoFor(psm).swizzle;
	const uint32_t first = s.UnwrappedBlockAt(rect.left, rect.top, bp, tbw);
	const uint32_t last = s.UnwrappedBlockAt(rect.right - 1, rect.bottom - 1, bp, tbw);
	if (first < Tbp0())
		return false;
	return last <= WrappedLastBlock();
}

bool GSTextureCache::Target::HasValidChannelsFor(uint32_t psm, bool readsColor, bool readsAlpha)
{
	switch (psm)
	{
		case GSPsm::P_4:
			return color_channels_ok && alpha_lo_nibble_ok && alpha_hi_nibble_ok;
		case GSPsm::P_8H:
			return alpha_lo_nibble_ok || alpha_hi_nibble_ok;
		case GSPsm::P_4HL:
			return alpha_lo_nibble_ok != 0;
		case GSPsm::P_4HH:
			return alpha_hi_nibble_ok != 0;
		default:
			break;
	}

	if (readsAlpha && color_channels_ok && !alpha_lo_nibble_ok && !alpha_hi_nibble_ok)
	{
		// A 32-bit read of a 32- or 24-bit target whose colour alone is valid: the target becomes
		// 32-bit and takes its alpha from memory.
		if ((psm & 0xF) == 0 && (Psm() & 0xE) == 0)
		{
			tex0_value.PSM = Psm() & ~0xFu;
			if ((dirty_areas.ChannelsUnion() & GSChannel::Alpha) == 0)
				AddDirtyArea(valid_area, Psm(), Tbw(), GSChannel::Alpha, false);
			return true;
		}
		return false;
	}
	if (readsColor && !color_channels_ok)
		return false;
	return !readsAlpha || alpha_lo_nibble_ok || alpha_hi_nibble_ok;
}
