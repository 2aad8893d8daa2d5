#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "core/GS/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <cmath>

// GS memory and the targets kept consistent when the guest moves image data without drawing:
// a local read first gets what only the GPU holds, and a local-to-local move between two targets
// of one format is done on the GPU. A move between formats, within one target or onto memory no
// target holds is left to the caller, who moves the bytes in GS memory.

namespace
{
	GSRect Scaled(const GSRect& r, float scale)
	{
		return {static_cast<int32_t>(static_cast<float>(r.left) * scale), static_cast<int32_t>(static_cast<float>(r.top) * scale),
			static_cast<int32_t>(static_cast<float>(r.right) * scale),
			static_cast<int32_t>(static_cast<float>(r.bottom) * scale)};
	}

	bool FitsTexture(const GSRect& r, const GSTexture* texture)
	{
		return r.left >= 0 && r.top >= 0 && r.right <= texture->Width() && r.bottom <= texture->Height();
	}
} // namespace

void GSTextureCache::WriteBackTargetsForRead(const GSBufferLayout& layout, const GSRect& rect, bool)
{
	if (GSRectOps::IsEmpty(rect))
		return;
	const uint32_t bw = layout.bwPages << (layout.swizzle.pageShiftX - 6);

	// Least recently used first, so that where targets overlap the newest pixels land last.
	for (int32_t kind : {DepthTarget, ColorTarget})
	{
		FastList<Target*>& list = m_targetLists[kind];
		for (uint16_t index = list.Last(); index != 0; index = list.Prev(index))
		{
			Target* t = list[index];
			if (GSRectOps::IsEmpty(t->drawn_area) ||
				!RectBlocksOverlap(t->Tbp0(), t->WrappedLastBlock(), layout.bp, bw, layout.psm, rect))
			{
				continue;
			}
			// Memory newer than the target where it is read: the target takes it first, so that
			// the write-back carries it along instead of being refused.
			if (t->Tbp0() == layout.bp && !t->dirty_areas.Empty())
				t->RefreshFromMemory(false);
			const GSRect drawn = t->drawn_area;
			ReadbackTarget(*t, drawn);
			// Written back only where no newer memory stood in the way.
			if (t->dirty_areas.Empty())
				t->drawn_area = {};
		}
	}
}

bool GSTextureCache::MoveTargets(uint32_t sbp, uint32_t sbw, uint32_t spsm, int32_t sx, int32_t sy, uint32_t dbp,
	uint32_t dbw, uint32_t dpsm, int32_t dx, int32_t dy, int32_t w, int32_t h)
{
	GSDevice* device = GSActiveDevice;
	if (!device || w <= 0 || h <= 0 || spsm != dpsm)
		return false;
	const GSPsmInfo& info = GSPsmInfoFor(spsm);
	if (info.formatClass == static_cast<uint16_t>(GSFormatClass::Palette))
		return false;

	const int32_t kind = info.isDepth ? DepthTarget : ColorTarget;
	Target* source = FindTargetAt(sbp, sbw, kind, sbp);
	Target* destination = FindTargetAt(dbp, dbw, kind, dbp);
	if (!source || !destination || source == destination || source->upscale != destination->upscale)
		return false;

	const float scale = source->upscale;
	const GSRect from = Scaled({sx, sy, sx + w, sy + h}, scale);
	const GSRect destRect = {dx, dy, dx + w, dy + h};
	const GSRect to = Scaled(destRect, scale);
	if (!FitsTexture(from, source->host_texture) || !FitsTexture(to, destination->host_texture))
		return false;

	source->RefreshFromMemory(false);
	destination->RefreshFromMemory(false);
	if (destination->alpha_corrected || source->alpha_corrected)
	{
		source->RemoveAlphaCorrection();
		destination->RemoveAlphaCorrection();
	}
	device->CopyRegion(source->host_texture, destination->host_texture, from, to.left, to.top);

	destination->color_channels_ok |= source->color_channels_ok;
	destination->alpha_lo_nibble_ok |= source->alpha_lo_nibble_ok;
	destination->alpha_hi_nibble_ok |= source->alpha_hi_nibble_ok;
	destination->highest_alpha = std::max(destination->highest_alpha, source->highest_alpha);
	destination->lowest_alpha = std::min(destination->lowest_alpha, source->lowest_alpha);
	destination->alpha_varies |= source->alpha_varies;
	destination->ExtendValidArea(destRect, true);
	destination->UnionDrawnArea(destRect, true);
	InvalidateWrittenArea(GSBufferLayout(dbp, dbw, dpsm), destRect, false);
	return true;
}
