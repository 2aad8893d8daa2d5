// Surfaces assembled from several: a texture whose pages lie in different targets (or partly in
// GS memory) built page by page into one source, and targets folded into a newer target that
// contains them.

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
#include <cstdint>
#include <vector>

namespace
{
	using namespace GSRectOps;

	// Base pointers such as TBP0 count blocks, so a difference of two of them divided by this is a
	// distance in pages.
	constexpr uint32_t PageBlocks = 32;

	// Rounds up, for a not negative and b positive: 65 over 64 gives 2, 64 gives 1, 0 gives 0.
	int32_t CeilDiv(int32_t a, int32_t b)
	{
		return (a + b - 1) / b;
	}

	GSRect Moved(const GSRect& r, int32_t dx, int32_t dy)
	{
		return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
	}

	GSRectF Scaled(const GSRect& r, float scale)
	{
		return {static_cast<float>(r.left) * scale, static_cast<float>(r.top) * scale, static_cast<float>(r.right) * scale,
			static_cast<float>(r.bottom) * scale};
	}

	// Formats whose pages order their pixels alike: the low four bits name the swizzle, with C_24
	// (and Z_24) stored as C_32 (Z_32) is.
	uint32_t SwizzleFamily(uint32_t psm)
	{
		// 0x01 becomes 0x00 and 0x31 becomes 0x30; a format with other low bits, such as 0x02 or
		// 0x0A, is returned unchanged and so matches only itself.
		return (psm & 0xF) == 0x1 ? (psm & ~0xFu) : psm;
	}

	// The rectangle and the size must be in the same units. Passing unscaled texels with an
	// unscaled size gives the right texture coordinates whatever the texture's upscale.
	GSRectF Normalised(const GSRect& r, GSSize size)
	{
		const float w = static_cast<float>(size.width);
		const float h = static_cast<float>(size.height);
		return {static_cast<float>(r.left) / w, static_cast<float>(r.top) / h, static_cast<float>(r.right) / w,
			static_cast<float>(r.bottom) / h};
	}
} // namespace

// Returns the first target in the list of the given kind that has t's buffer width and whose
// blocks all lie within t's, or null. The format compared is the psm argument, which need not be
// t's own.
GSTextureCache::Target* GSTextureCache::FindOverlappingTarget(const Target& t, int32_t kind, uint32_t psm)
{
	const uint32_t end = t.WrappedLastBlock();
	for (Target* o : m_targetLists[kind])
	{
		if (o == &t || o->Tbw() != t.Tbw() || o->Tbp0() < t.Tbp0())
			continue;
		if (o->WrappedLastBlock() <= end && GSPsmSameStorage(o->Psm(), psm))
			return o;
	}
	return nullptr;
}

// Walks the targets of t's kind and folds each one that fits into t: its pixels are drawn into t
// where the test below allows, a source sampling it is moved over to t, and it is deleted.
// Pointers to other targets of this kind may therefore be dangling after the call. The source may
// be null.
void GSTextureCache::MergeOverlappingTargets(Target& t, Source* source)
{
	if (m_host.Options().UserHacks_TextureInsideRt == 0)
		return;
	GSDevice* device = GSActiveDevice;
	if (!device)
		return;

	const GSPsmInfo& info = GSPsmInfoFor(t.Psm());
	// Kept at 1 or more because it divides the page distance below.
	const int32_t width = static_cast<int32_t>(std::max(t.Tbw(), 1u));
	FastList<Target*>& list = m_targetLists[t.kind];
	for (uint16_t node = list.First(); node != 0;)
	{
		Target* o = list[node];
		// Read before the body runs, since o may be deleted at the end of it and its list node
		// with it.
		node = list.Next(node);
		if (o == &t || o->Tbp0() < t.Tbp0())
			continue;

		// What o has drawn decides how far it reaches; its valid area stands in when nothing was
		// drawn. A target reaching past t's last block is left alone, as t could not hold all of
		// it.
		const GSRect reachRect = o->drawn_area == GSRect{0, 0, 0, 0} ? o->valid_area : o->drawn_area;
		if (GSLocalMemory::EndBlockOfRect(o->Tbp0(), o->Tbw(), o->Psm(), reachRect) > t.WrappedLastBlock())
			continue;
		if ((o->Tbw() != t.Tbw() && o->Tbw() != 1) || GSPsmInfoFor(o->Psm()).storageBits != info.storageBits)
			continue;
		// Only a target laid out as t is can be placed in it by its pixel rectangle: one of another
		// swizzle, or one page wide whose pixels run past its first page, keeps its own place
		// (deleting it would lose what it drew).
		const bool sameSwizzle = SwizzleFamily(o->Psm()) == SwizzleFamily(t.Psm());
		const GSPsmInfo& oinfo = GSPsmInfoFor(o->Psm());
		const bool onePage = o->valid_area.right <= oinfo.pageSize.width && o->valid_area.bottom <= oinfo.pageSize.height;
		if (!sameSwizzle || (o->Tbw() != t.Tbw() && !onePage))
			continue;
		// Turns the block distance into a page column and row of t. With t 10 pages wide and o
		// starting 736 blocks later, that is 23 pages: column 3, row 2, or a shift of 192 by 64
		// pixels for pages of 64x32.
		const int32_t pages = static_cast<int32_t>((o->Tbp0() - t.Tbp0()) / PageBlocks);
		const int32_t col = pages % width;
		const int32_t rows = pages / width;
		// A target crossing t's right edge would continue on the next page row, which one
		// rectangle cannot express: column 8 plus 3 pages is 11, too many for a width of 10.
		if (col + CeilDiv(o->valid_area.right, info.pageSize.width) > width)
			continue;

		const bool newer = o->last_draw_number > t.last_draw_number;
		// This decides only whether pixels are copied. A target that fails the test, for instance
		// because it drew nothing, is still deleted below.
		if ((newer || IsEmpty(Intersect(o->valid_area, t.valid_area))) && !IsEmpty(o->drawn_area))
		{
			o->RefreshFromMemory(false);
			const GSRect placed = Moved(o->drawn_area, col * info.pageSize.width, rows * info.pageSize.height);
			// The source side is normalised by o's unscaled size and the destination is scaled by
			// t's factor, so the two targets may have different upscales.
			const GSRectF from = Normalised(o->drawn_area, o->gs_size);
			if (t.IsDepth())
			{
				device->CopyStretched(o->host_texture, from, t.host_texture, Scaled(placed, t.upscale), false, 32, 32);
			}
			else
			{
				// Channels o does not hold validly are masked out of the draw, so t keeps its own
				// values there. Alpha also needs a format that has an alpha channel.
				const bool colour = o->color_channels_ok != 0;
				const bool alpha = (o->alpha_lo_nibble_ok || o->alpha_hi_nibble_ok) && (GSPsmChannelMask(o->Psm()) & GSChannel::Alpha);
				device->StretchRectMasked(o->host_texture, from, t.host_texture, Scaled(placed, t.upscale), colour, colour, colour,
					alpha, 32, 32);
			}
			t.color_channels_ok |= o->color_channels_ok;
			t.alpha_lo_nibble_ok |= o->alpha_lo_nibble_ok;
			t.alpha_hi_nibble_ok |= o->alpha_hi_nibble_ok;
			t.ExtendValidArea(placed, true);
			t.UnionDrawnArea(placed, true);
		}

		// The draw's source keeps sampling what o held, now as part of t.
		if (source && source->source_target == o)
		{
			if (!source->borrowed_texture && source->host_texture && source->host_texture != o->host_texture)
			{
				// Its own copy gives way to the texture it takes.
				m_targetBytes -= GSDevice::PoolMemoryOf(source->host_texture);
				GSDevice::RecycleTexture(source->host_texture);
			}
			source->host_texture = o->host_texture;
			// Ownership moves to the source, which is why borrowed_texture becomes 0. The pointer
			// must be cleared before DeleteTarget(o), or o would still hold a texture that the
			// source now samples.
			o->host_texture = nullptr;
			source->source_target = &t;
			source->borrowed_texture = 0;
			source->uses_target_texture = 0;
		}
		DeleteTarget(o);
	}
}

// Works in three steps: size the texture in whole blocks, queue one stretch per page from a colour
// target or from GS memory, then draw the queue into a new texture in one batch. Returns null
// without a device, for an empty size, when no page could be filled, when the texture cannot be
// allocated or when registration fails.
GSTextureCache::Source* GSTextureCache::PreloadPages(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, SourceRegion region,
	float scale)
{
	GSDevice* device = GSActiveDevice;
	if (!device)
		return nullptr;

	const uint32_t bp = static_cast<uint32_t>(TEX0.TBP0);
	const uint32_t bw = static_cast<uint32_t>(TEX0.TBW);
	const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	const GSSize page = info.pageSize;
	// With a step of 8, 130 becomes 136 and 136 stays as it is.
	const auto roundUp = [](int32_t v, int32_t step) { return (v + step - 1) / step * step; };

	// The width is the larger of the buffer width and the region's right edge: a TBW of 10 gives
	// 640 unless the region reaches further. Without a vertical region the height comes from TH,
	// so 8 gives 256.
	const int32_t W = roundUp(std::max(static_cast<int32_t>(bw) * 64, static_cast<int32_t>(region.MaxX())), info.blockSize.width);
	const int32_t H = roundUp(region.HasY() ? static_cast<int32_t>(region.MaxY()) - static_cast<int32_t>(region.MinY()) :
											  (1 << static_cast<uint32_t>(TEX0.TH)),
		info.blockSize.height);
	const int32_t pagesWide = CeilDiv(W, page.width);
	const int32_t pagesHigh = CeilDiv(H, page.height);
	if (W <= 0 || H <= 0 || pagesWide * pagesHigh < 1)
		return nullptr;
	const uint32_t lastBlock = info.BlockAt(W - 1, H - 1, bp, bw);

	const bool fromMemory = m_host.Options().preload_frame_with_gs_data;
	// One flag per page, row by row. A span taken from one target marks several pages at once, and
	// the loops below then skip them.
	std::vector<bool> done(static_cast<size_t>(pagesWide * pagesHigh), false);
	std::vector<GSStretchRect> entries;
	GSTexture* staging = nullptr;
	bool stagingFailed = false;
	GSTextureMapping mapping{};
	bool mapped = false;

	// Takes pageArea in unscaled texels and truncates it to output pixels: at scale 1.5, 64 to 128
	// becomes 96 to 192. Neighbouring pages compute their shared edge from the same number, so no
	// gap opens between them.
	auto addEntry = [&](GSTexture* from, const GSRectF& sourceRect, const GSRect& pageArea, bool linear) {
		GSStretchRect entry{};
		entry.sourceRect = sourceRect;
		entry.destRect = {static_cast<int32_t>(static_cast<float>(pageArea.left) * scale),
			static_cast<int32_t>(static_cast<float>(pageArea.top) * scale), static_cast<int32_t>(static_cast<float>(pageArea.right) * scale),
			static_cast<int32_t>(static_cast<float>(pageArea.bottom) * scale)};
		entry.source = from;
		entry.linear = linear;
		entry.writeMask = GSWriteMask::RGBA;
		entries.push_back(entry);
	};

	// A page no target holds, read from GS memory through the staging texture.
	auto loadFromMemory = [&](int32_t column, int32_t row) {
		// Allocated on first need and shared by all pages read from memory. After a failure
		// stagingFailed prevents another attempt, and another log line, for each further page.
		if (!staging && !stagingFailed)
		{
			staging = device->AllocateTexture(W, H, 1, GSTextureFormat::RGBA8, false);
			if (!staging)
			{
				Logging::InfoErrorPrintf("Failed to allocate %dx%d texture for page preloading", W, H);
				stagingFailed = true;
			}
			else
			{
				// Written in place only with rows the block readers can fill.
				mapped = staging->Map(mapping, nullptr, 0);
				if (mapped && ((mapping.pitch % 16) != 0 || (reinterpret_cast<uintptr_t>(mapping.bits) % 16) != 0))
				{
					// Unmapped at once, because with mapped false the pages go through the scratch
					// buffer and Upload instead.
					staging->Unmap();
					mapped = false;
				}
			}
		}
		if (!staging)
			return;
		// W and H are rounded to blocks, not pages, so the last column or row can be cut: with W
		// 136 and pages 64 wide, the third column covers only 128 to 136.
		const GSRect area = Intersect({column * page.width, row * page.height, (column + 1) * page.width, (row + 1) * page.height},
			{0, 0, W, H});
		if (IsEmpty(area))
			return;
		// The page lies at its place in the texture's layout: column pages along, row rows down.
		const GSOffset layout(bp, bw, psm);
		GSLocalMemory& memory = m_host.LocalMemory();
		if (mapped)
		{
			// Four bytes per texel: an area starting at 64, 32 with a pitch of 2560 begins at byte
			// 32 * 2560 + 256 = 82176.
			uint8_t* at = mapping.bits + static_cast<size_t>(area.top) * mapping.pitch + static_cast<size_t>(area.left) * 4;
			memory.ReadTexture(layout, area, at, static_cast<int>(mapping.pitch), TEXA);
		}
		else
		{
			// The pitch is that of a full page even when the area is clipped narrower.
			const int32_t pitch = page.width * 4;
			memory.ReadTexture(layout, area, m_texelScratch, pitch, TEXA);
			staging->Upload(area, m_texelScratch, static_cast<uint32_t>(pitch), 0);
		}
		addEntry(staging, {static_cast<float>(area.left) / static_cast<float>(W), static_cast<float>(area.top) / static_cast<float>(H),
							  static_cast<float>(area.right) / static_cast<float>(W), static_cast<float>(area.bottom) / static_cast<float>(H)},
			area, scale != 1.0f);
	};

	for (int32_t row = 0; row < pagesHigh; row++)
	{
		for (int32_t column = 0; column < pagesWide; column++)
		{
			const size_t index = static_cast<size_t>(row * pagesWide + column);
			if (done[index])
				continue;
			// First block of this page, wrapped at the end of GS memory. With bp 4096 and bw 10,
			// column 3 of row 2 is 4096 + 96 + 640 = 4832.
			const uint32_t pageBlock = (bp + PageBlocks * static_cast<uint32_t>(column) + bw * PageBlocks * static_cast<uint32_t>(row)) &
									   (GSLocalMemory::BlockCount - 1);

			// The first colour target in list order that contains the whole page and shares its
			// storage wins; depth targets are not searched.
			Target* holder = nullptr;
			for (Target* o : m_targetLists[ColorTarget])
			{
				if (o->Tbp0() <= pageBlock && o->WrappedLastBlock() >= pageBlock + PageBlocks - 1 &&
					GSPsmSameStorage(o->Psm(), psm))
				{
					holder = o;
					break;
				}
			}

			if (!holder)
			{
				if (fromMemory)
				{
					done[index] = true;
					loadFromMemory(column, row);
				}
				continue;
			}

			// With equal buffer widths, pages adjacent in the texture are adjacent in the holder
			// too, so the rest of the row and the rows below can be taken together: at column 3 of
			// 10 and row 1 of 4, a span of 7 by 3. Otherwise only this one page is taken.
			const bool wholeRows = holder->Tbw() == bw && static_cast<uint32_t>(column) < bw;
			int32_t spanWide = wholeRows ? static_cast<int32_t>(bw) - column : 1;
			int32_t spanHigh = wholeRows ? pagesHigh - row : 1;
			const GSRect spanRect = {0, 0, spanWide * page.width, spanHigh * page.height};
			GSRect inHolder;
			if (holder->Tbp0() < pageBlock)
			{
				const OffsetQueryResult answer = SurfaceOffsetBetween({psm, pageBlock, bw, spanRect, holder->Psm(), holder->Tbp0(),
					holder->Tbw(), {0, 0, holder->valid_area.right, holder->valid_area.bottom}});
				if (!answer.found)
					continue; // no memory fallback either
				inHolder = answer.rect;
			}
			else
			{
				// The page starts where the holder does, so the rectangle begins at the holder's
				// origin and needs no offset lookup.
				inHolder = {0, 0, std::min(spanRect.right, holder->valid_area.right), std::min(spanRect.bottom, holder->valid_area.bottom)};
			}
			if (wholeRows)
			{
				// The span shrinks to what the holder has valid, with a partly covered page still
				// counted: 100 texels over 64-wide pages make 2.
				spanWide = std::min(spanWide, CeilDiv(inHolder.right - inHolder.left, page.width));
				spanHigh = std::min(spanHigh, CeilDiv(inHolder.bottom - inHolder.top, page.height));
			}
			if (spanWide < 1 || spanHigh < 1 || IsEmpty(inHolder))
				continue;

			const GSSize texSize = holder->host_texture->Size();
			for (int32_t y = 0; y < spanHigh; y++)
			{
				for (int32_t x = 0; x < spanWide; x++)
				{
					const int32_t pc = column + x;
					const int32_t pr = row + y;
					// The span is counted in units of bw and can exceed the texture's columns:
					// with pages 128 wide and bw 10 there are only 5.
					if (pc >= pagesWide || pr >= pagesHigh)
						continue;
					const size_t spanIndex = static_cast<size_t>(pr * pagesWide + pc);
					if (!done[spanIndex])
						done[spanIndex] = true;
					const GSRect part = Intersect({inHolder.left + x * page.width, inHolder.top + y * page.height,
													  inHolder.left + (x + 1) * page.width, inHolder.top + (y + 1) * page.height},
						inHolder);
					if (IsEmpty(part))
						continue;
					if (fromMemory && (part.right - part.left < page.width || part.bottom - part.top < page.height))
						loadFromMemory(pc, pr);
					// Anchored at the page's corner but only as large as the part found, so a
					// partial page is not stretched to fill the whole one.
					const GSRect pageArea = {pc * page.width, pr * page.height, pc * page.width + (part.right - part.left),
						pr * page.height + (part.bottom - part.top)};
					// The part is in unscaled texels, while the texture size is in real pixels,
					// hence the factor: left 64 at upscale 2 in a texture 1280 wide gives 0.1.
					// Filtering is linear only when the two scales differ.
					addEntry(holder->host_texture,
						{static_cast<float>(part.left) * holder->upscale / static_cast<float>(texSize.width),
							static_cast<float>(part.top) * holder->upscale / static_cast<float>(texSize.height),
							static_cast<float>(part.right) * holder->upscale / static_cast<float>(texSize.width),
							static_cast<float>(part.bottom) * holder->upscale / static_cast<float>(texSize.height)},
						pageArea, holder->upscale != scale);
				}
			}
		}
	}

	// The mapping stays open across all pages read from memory and must end before the batch
	// samples the staging texture.
	if (mapped)
		staging->Unmap();
	if (entries.empty())
	{
		device->ReturnTextureToPool(staging);
		return nullptr;
	}

	const int32_t dw = static_cast<int32_t>(static_cast<float>(W) * scale);
	const int32_t dh = static_cast<int32_t>(static_cast<float>(H) * scale);
	// Cleared: pages no entry reaches must not show what a pooled texture last held.
	GSTexture* merged = device->FetchRenderTargetWithFeedback(dw, dh, GSTextureFormat::RGBA8, true, true);
	if (!merged)
	{
		Logging::InfoErrorPrintf("TC: Failed to allocate %dx%d merged dest texture", dw, dh);
		device->ReturnTextureToPool(staging);
		return nullptr;
	}
	m_sourceBytes += GSDevice::PoolMemoryOf(merged);
	std::stable_sort(entries.begin(), entries.end(), [](const GSStretchRect& a, const GSStretchRect& b) {
		return a.source != b.source ? a.source < b.source : a.linear < b.linear;
	});
	device->StretchRectBatch(entries, merged, GSConvertStretchWord::Make(GSConvertShader::COPY, GSWriteMask::RGBA));
	// Given back only after the batch is issued, since the queued entries point to it.
	device->ReturnTextureToPool(staging);

	auto* source = new Source(TEX0, TEXA);
	source->host_texture = merged;
	source->upscale = scale;
	// Stays in unscaled texels: 640x448 at scale 2 has a 1280x896 texture but keeps 640x448 here.
	source->gs_size = {W, H};
	source->last_block = lastBlock;
	source->made_from_target = 1;
	source->page_span = GSOffset(bp, bw, psm).PageSpanForRect({0, 0, W, H});
	if (!m_sourceIndex.Register(source))
	{
		delete source;
		return nullptr;
	}
	return source;
}
