// The second half of a new target's fill: older targets over the blocks it now owns. Their
// contents are copied in where they hold the same buffer, and they are cut, moved out of the way
// or deleted so that no two targets claim the same memory. Every walk reads the next entry before
// it may delete the current one.

#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"

#include "common/Logging.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/State/GSState.h"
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

	constexpr uint32_t PageBlocks = 32;
	constexpr uint32_t WrapBlocks = GSLocalMemory::BlockCount;

	int32_t Bits(uint32_t psm)
	{
		return GSPsmInfoFor(psm).storageBits;
	}

	int32_t Width1(uint32_t tbw)
	{
		return static_cast<int32_t>(std::max(tbw, 1u));
	}

	GSRect Moved(const GSRect& r, int32_t dx, int32_t dy)
	{
		return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
	}

	GSRect ScaledRect(const GSRect& r, float scale)
	{
		return {static_cast<int32_t>(static_cast<float>(r.left) * scale), static_cast<int32_t>(static_cast<float>(r.top) * scale),
			static_cast<int32_t>(std::ceil(static_cast<float>(r.right) * scale)),
			static_cast<int32_t>(std::ceil(static_cast<float>(r.bottom) * scale))};
	}

	// Lowers a valid area's bottom to at most y1, keeping its corners in order.
	void LowerValidBottom(GSTextureCache::Target& t, int32_t y1)
	{
		t.valid_area.bottom = std::min(t.valid_area.bottom, y1);
		t.valid_area.top = std::min(t.valid_area.top, t.valid_area.bottom);
		if (!IsEmpty(t.valid_area))
		{
			t.ClipDrawnArea(t.valid_area);
			t.RecomputeLastBlock();
		}
	}

	bool MadeFrom(const GSTextureCache::Source* source, const GSTextureCache::Target* t)
	{
		return source && source->source_target == t;
	}

	// A region axis without a range covers the whole texture; moving it needs the range made
	// explicit first, or the source would read nothing.
	void OffsetRegion(GSTextureCache::Source& source, int32_t dx, int32_t dy)
	{
		GSTextureCache::SourceRegion& region = source.tex_region;
		const int32_t width = 1 << static_cast<uint32_t>(source.tex0_value.TW);
		const int32_t height = 1 << static_cast<uint32_t>(source.tex0_value.TH);
		if (dx != 0)
		{
			const int32_t minX = region.HasX() ? region.MinX() : 0;
			const int32_t maxX = region.HasX() ? region.MaxX() : width;
			region.SetX(static_cast<uint16_t>(minX + dx), static_cast<uint16_t>(maxX + dx));
		}
		if (dy != 0)
		{
			const int32_t minY = region.HasY() ? region.MinY() : 0;
			const int32_t maxY = region.HasY() ? region.MaxY() : height;
			region.SetY(static_cast<uint16_t>(minY + dy), static_cast<uint16_t>(maxY + dy));
		}
	}
} // namespace

void GSTextureCache::HandTextureToSource(Target& t, Source& source)
{
	if (source.source_target == &t && t.host_texture)
	{
		if (!source.borrowed_texture && source.host_texture && source.host_texture != t.host_texture)
		{
			// The source's own copy gives way to the texture it takes.
			m_targetBytes -= GSDevice::PoolMemoryOf(source.host_texture);
			GSDevice::RecycleTexture(source.host_texture);
		}
		source.host_texture = t.host_texture;
		t.host_texture = nullptr;
		// Owned by a source of no target now: counted with the sources.
		const uint64_t bytes = GSDevice::PoolMemoryOf(source.host_texture);
		m_targetBytes -= bytes;
		m_sourceBytes += bytes;
	}
	source.borrowed_texture = 0;
	source.uses_target_texture = 0;
	if (source.source_target == &t)
		source.source_target = nullptr;
}

void GSTextureCache::FillFromOlderTargets(const NewTargetRequest& request, Target& target, bool fromMemory)
{
	GSDevice* device = GSActiveDevice;
	if (!device)
		return;

	const uint32_t bp = target.Tbp0();
	const uint32_t bw = target.Tbw();
	const uint32_t psm = target.Psm();
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	const GSRect region = IsEmpty(target.valid_area) ? GSRect{0, 0, request.valid_size.width, request.valid_size.height} :
													   target.valid_area;
	if (IsEmpty(region))
		return;
	uint32_t regionEnd = GSLocalMemory::LastBlockOfRect(bp, bw, psm, region);
	if (regionEnd < bp)
		regionEnd += WrapBlocks;
	const GSRect& draw = request.draw_rect;
	Source* source = request.source;

	auto drop = [&](Target* o) {
		// The caller holds the target it named (the draw's depth target while the lower part of a
		// stacked buffer is made): it stays, as a twin of the other kind over the same blocks.
		if (o != request.held)
			DropTarget(o, source);
	};

	for (int32_t kind : {ColorTarget, DepthTarget})
	{
		FastList<Target*>& list = m_targetLists[kind];
		for (uint16_t node = list.First(); node != 0;)
		{
			Target* o = list[node];
			node = list.Next(node);
			if (o == &target)
				continue;

			const uint32_t obase = o->Tbp0();
			const uint32_t oEnd = o->WrappedLastBlock();
			const GSPsmInfo& oinfo = GSPsmInfoFor(o->Psm());
			const int32_t ow = Width1(o->Tbw());
			const uint32_t oPageRow = static_cast<uint32_t>(ow * 64 / oinfo.pageSize.width) * PageBlocks;
			const bool overlaps = RectBlocksOverlap(obase, oEnd, bp, bw, psm, region);

			if (info.isDepth)
			{
				if (!overlaps || !GSPsmBitsOverlap(o->Psm(), psm))
					continue;
				if (obase < bp)
				{
					const int32_t col = static_cast<int32_t>((bp - obase) / PageBlocks) % ow;
					if (o->Tbw() != bw || region.right / 64 + col > ow)
						continue;
					const uint32_t validFirst = GSLocalMemory::BlockNumberAt(bp, bw, psm, target.valid_area);
					const uint32_t validEnd = GSLocalMemory::EndBlockOfRect(bp, bw, psm, target.valid_area);
					if (m_host.Options().UserHacks_TextureInsideRt != 0 && validFirst >= obase && validEnd <= oEnd &&
						Bits(o->Psm()) == Bits(psm))
					{
						// The new target is the older one seen from a later base: it takes it over.
						if (!target.ResizeTexture(o->gs_size.width, o->gs_size.height, true, false, nullptr, false))
							continue;
						target.tex0_value.TBP0 = obase;
						target.valid_area = o->valid_area;
						target.drawn_area = o->drawn_area;
						target.last_block = o->last_block;
						target.color_channels_ok = 1;
						o->color_channels_ok = 0;
						o->has_kind_twin = 1;
						const uint32_t depthBits = info.transferBits;
						const GSRectF into = {0.0f, 0.0f, static_cast<float>(o->gs_size.width) * target.upscale,
							static_cast<float>(o->gs_size.height) * target.upscale};
						device->StretchUnitRect(o->host_texture, target.host_texture, into, false, depthBits == 16 ? 16 : 32, depthBits);
						break;
					}
					LowerValidBottom(*o, static_cast<int32_t>((bp - obase) / PageBlocks / static_cast<uint32_t>(ow)) * oinfo.pageSize.height);
					continue;
				}
				if (obase <= bp || ((obase - bp) / PageBlocks) % static_cast<uint32_t>(ow) != 0)
					continue;
				if (GSPsmChannelMask(psm) == 7 && (o->alpha_lo_nibble_ok || o->alpha_hi_nibble_ok))
				{
					if (oinfo.isDepth == info.isDepth)
						o->color_channels_ok = 0;
					continue;
				}
				const int32_t rows =
					static_cast<int32_t>((regionEnd + 31 - obase) / PageBlocks / static_cast<uint32_t>(ow)) * oinfo.pageSize.height;
				GSRect whole = region;
				whole.bottom -= whole.bottom % info.pageSize.height;
				const int32_t blocks = IsEmpty(whole) ? 0 :
														static_cast<int32_t>(GSLocalMemory::LastBlockOfRect(bp, bw, psm, whole)) -
															static_cast<int32_t>(obase) + 1;
				if (blocks < 16)
					continue;
				if (rows >= o->gs_size.height)
				{
					if (o == request.held)
						continue;
					if (MadeFrom(source, o))
						HandTextureToSource(*o, *source);
					drop(o);
					continue;
				}
				// o moves out of the way: it keeps what lies below the new target. The texture for
				// that comes first, so that a failed fetch leaves o as it was.
				GSRect valid = o->valid_area;
				valid.bottom -= rows;
				valid.top = std::min(valid.top, valid.bottom);
				GSTexture* fresh = nullptr;
				if (!IsEmpty(valid))
				{
					fresh = device->FetchLikeTexture(o->host_texture, false, true);
					if (!fresh)
						continue;
				}
				o->tex0_value.TBP0 = oinfo.BlockAt(0, rows, obase, o->Tbw());
				o->valid_area = valid;
				if (!IsEmpty(valid))
				{
					o->ClipDrawnArea(valid);
					o->RecomputeLastBlock();
					GSTexture* old = o->host_texture;
					const int32_t from = static_cast<int32_t>(static_cast<float>(rows) * o->upscale);
					device->CopyRegion(old, fresh, {0, from, old->Width(), old->Height()}, 0, 0);
					if (MadeFrom(source, o))
					{
						source->borrowed_texture = 0;
						source->uses_target_texture = 0;
						source->host_texture = old; // stays counted with the targets through its target
						m_targetBytes += GSDevice::PoolMemoryOf(fresh);
					}
					else
					{
						device->ReturnTextureToPool(old);
					}
					o->host_texture = fresh;
				}
				else
				{
					o->RecomputeLastBlock();
				}
				continue;
			}

			if (o->Psm() == psm && overlaps)
			{
				if (Width1(o->Tbw()) == Width1(bw))
				{
					const int32_t width = Width1(bw);
					const uint32_t distance = (bp > obase ? bp - obase : obase - bp) / PageBlocks;
					const int32_t col = static_cast<int32_t>(distance) % width;
					const int32_t rowsOff = static_cast<int32_t>(distance) / width;
					if (col != 0 && (draw.right - draw.left) / info.pageSize.width + col > width && !o->dirty_areas.Empty())
					{
						drop(o);
						continue;
					}
					if (bp == obase + (oEnd - obase + 1) / 2 && o->Tbw() == bw && bw != 0)
					{
						// A stacked buffer: the new target is o's lower half.
						const int32_t half = o->valid_area.bottom / 2;
						if (request.keep_contents && o->upscale == target.upscale && o->kind == target.kind &&
							o->drawn_area.bottom > half)
						{
							GSRect wanted = Intersect(Moved(o->valid_area, 0, half), o->drawn_area);
							wanted = Intersect(wanted, {0, 0, target.gs_size.width, target.gs_size.height + half});
							wanted.left = std::max(wanted.left, 0);
							wanted.top = std::max(wanted.top, 0);
							const GSRect placed = Moved(wanted, 0, -half);
							if (!IsEmpty(wanted))
							{
								if (!o->dirty_areas.Empty() && Contains(o->dirty_areas.UnionIn(o->tex0_value, o->gs_size), wanted))
								{
									target.AddDirtyArea(placed, psm, bw, GSPsmChannelMask(psm), info.transferBits >= 16);
								}
								else
								{
									o->RefreshFromMemory(false);
									if (Contains(placed, target.valid_area))
										target.dirty_areas.Clear();
									else
										target.RefreshFromMemory(false);
									target.color_channels_ok = o->color_channels_ok;
									target.alpha_lo_nibble_ok = o->alpha_lo_nibble_ok;
									target.alpha_hi_nibble_ok = o->alpha_hi_nibble_ok;
									target.highest_alpha = o->highest_alpha;
									target.lowest_alpha = o->lowest_alpha;
									target.alpha_corrected = o->alpha_corrected;
									const GSRect from = Intersect(ScaledRect(wanted, target.upscale),
										{0, 0, o->host_texture->Width(), o->host_texture->Height()});
									device->CopyRegion(o->host_texture, target.host_texture, from, 0, 0);
								}
							}
						}
						o->ClipValidArea({o->valid_area.left, std::min(o->valid_area.top, half), o->valid_area.right, half});
						return;
					}
					if (obase > bp && obase < regionEnd)
					{
						const uint32_t n = std::min((oEnd - obase + 1) / PageBlocks, (regionEnd - obase) / PageBlocks);
						const int32_t rows = static_cast<int32_t>((n + static_cast<uint32_t>(ow) - 1) / static_cast<uint32_t>(ow)) *
											 oinfo.pageSize.height;
						if (rows == 0 || n % static_cast<uint32_t>(ow) != 0)
							continue;

						// o begins inside the new target's region: its pixels move in at their page offset.
						const int32_t xOff = col * oinfo.pageSize.width;
						const int32_t yOff = rowsOff * oinfo.pageSize.height;
						const int32_t height = o->Tbw() == bw ? o->valid_area.bottom : rows;
						if (yOff + height > target.gs_size.height &&
							!target.ResizeTexture(target.gs_size.width, yOff + height, true, false, nullptr, false))
						{
							Logging::VerboseWarningPrintf("Failed to resize target on preload? Draw %lld",
								static_cast<long long>(m_host.DrawCounter()));
							continue;
						}
						const GSRect inNew = {o->valid_area.left, yOff, o->valid_area.right, yOff + height};
						const bool drawMeets = !IsEmpty(Intersect(draw, inNew));
						const bool copy = o->upscale == target.upscale &&
										  (!drawMeets || ((request.preload || request.keep_contents) && !fromMemory));
						if (copy)
						{
							o->RefreshFromMemory(false);
							target.RefreshFromMemory(false);
							target.color_channels_ok |= o->color_channels_ok;
							target.alpha_lo_nibble_ok |= o->alpha_lo_nibble_ok;
							target.alpha_hi_nibble_ok |= o->alpha_hi_nibble_ok;
							const float up = target.upscale;
							const int32_t dx = static_cast<int32_t>(static_cast<float>(xOff) * up);
							const int32_t dy = static_cast<int32_t>(static_cast<float>(yOff) * up);
							GSTexture* from = o->host_texture;
							GSTexture* into = target.host_texture;
							const int32_t w = std::min(from->Width(), into->Width()) - dx;
							const int32_t h = std::min(static_cast<int32_t>(static_cast<float>(height) * up), into->Height() - dy);
							if (w > 0 && h > 0)
							{
								if (o->color_channels_ok && o->alpha_lo_nibble_ok && o->alpha_hi_nibble_ok)
								{
									device->CopyRegion(from, into, {0, 0, w, std::min(h, from->Height())}, dx, dy);
								}
								else
								{
									const bool colour = o->color_channels_ok != 0;
									const bool alpha = o->alpha_lo_nibble_ok || o->alpha_hi_nibble_ok;
									device->StretchRectMasked(from,
										{0.0f, 0.0f, static_cast<float>(w) / static_cast<float>(from->Width()),
											static_cast<float>(h) / static_cast<float>(from->Height())},
										into,
										{static_cast<float>(dx), static_cast<float>(dy), static_cast<float>(dx + w),
											static_cast<float>(dy + h)},
										colour, colour, colour, alpha, 32, 32);
								}
							}
						}
						if (MadeFrom(source, o))
						{
							// The source samples the new target now, its region where o's pixels went.
							if (!source->borrowed_texture && source->host_texture && source->host_texture != o->host_texture)
							{
								m_targetBytes -= GSDevice::PoolMemoryOf(source->host_texture);
								GSDevice::RecycleTexture(source->host_texture);
							}
							source->source_target = &target;
							source->host_texture = target.host_texture;
							source->borrowed_texture = 1;
							OffsetRegion(*source, xOff, yOff);
						}
						drop(o);
					}
					continue;
				}

				if (source && source->uses_target_texture && source->source_target == o)
					continue;
				if (obase < bp && oEnd <= regionEnd)
				{
					const uint32_t pageRow = static_cast<uint32_t>(ow * 64 / info.pageSize.width) * PageBlocks;
					const uint32_t distance = bp - obase;
					if (distance % pageRow == 0)
					{
						o->ClipValidArea({0, 0, o->gs_size.width, static_cast<int32_t>(distance / pageRow) * info.pageSize.height});
						if (IsEmpty(o->valid_area))
							drop(o);
					}
					continue;
				}
				if (!request.keep_contents && o->idle_vsyncs > 0)
					drop(o);
				continue;
			}

			// Another format, or the same one not overlapping.
			if (obase == bp && oEnd <= regionEnd)
			{
				if (!MadeFrom(source, o))
					drop(o);
				continue;
			}
			if (!overlaps)
				continue;
			if (obase < bp)
			{
				const uint32_t distance = bp - obase;
				if (distance % oPageRow == 0)
					LowerValidBottom(*o, static_cast<int32_t>(distance / oPageRow) * oinfo.pageSize.height);
				continue;
			}
			// o begins inside the region: it now starts where the region ends, keeping the rows
			// below. The region's end is its last block, so o's new base is the block after it.
			const uint32_t distance = regionEnd + 1 - obase;
			if (distance % oPageRow != 0)
				continue;
			const int32_t rows = static_cast<int32_t>(distance / oPageRow) * oinfo.pageSize.height;
			GSTexture* old = o->host_texture;
			const GSSize size = {static_cast<int32_t>(static_cast<float>(o->gs_size.width) * o->upscale),
				static_cast<int32_t>(static_cast<float>(o->gs_size.height) * o->upscale)};
			GSTexture* fresh = device->FetchForCopy(old, size, false, true);
			if (!fresh)
				continue; // o keeps its texture and its claim: nothing was changed
			device->CopyRegion(old, fresh, {0, static_cast<int32_t>(static_cast<float>(rows) * o->upscale), old->Width(), old->Height()},
				0, 0);
			m_targetBytes += GSDevice::PoolMemoryOf(fresh);
			m_targetBytes -= GSDevice::PoolMemoryOf(old);
			device->ReturnTextureToPool(old);
			o->host_texture = fresh;
			o->tex0_value.TBP0 = (regionEnd + 1) & (WrapBlocks - 1);
			o->valid_area.bottom -= rows;
			o->valid_area.top = std::min(o->valid_area.top, o->valid_area.bottom);
			// What o drew moves up with its pixels.
			o->drawn_area = IsEmpty(o->drawn_area) ? o->drawn_area : Intersect(Moved(o->drawn_area, 0, -rows), o->valid_area);
			o->RecomputeLastBlock();
		}
	}
}
