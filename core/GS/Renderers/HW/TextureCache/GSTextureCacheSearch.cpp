/*
 * Finds the render target that holds a given stretch of GS memory, and converts or copies out
 * pixels where a caller needs them in another form. The searches walk the shared target lists and
 * stop at the first match, so list order decides between overlapping targets; some of them also
 * move the match to the front. The region lookup can change the target it finds, bringing it to
 * native size or undoing its alpha correction. Wherever a target's texture is replaced, its state
 * fields change along with it, so texture pointers taken earlier must not be kept.
 */
#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSDownloadTexture.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheHost.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The small target searches the draw, the per-game hooks and the palette reads use, the write of a
// source back into memory, and the alpha correction a colour target takes on demand.

namespace
{
	// Whether the range first..last meets the target's blocks, the range shifted past the top of
	// memory when the target wraps there and the range lies below its base.
	bool TargetMeetsRange(const GSTextureCache::Target& t, uint32_t first, uint32_t last)
	{
		const uint32_t base = t.Tbp0();
		const uint32_t end = t.WrappedLastBlock();
		// A target over blocks 0x3F00 to 0x4100 wraps. The range 0x80 to 0xFF becomes 0x4080 to
		// 0x40FF and so meets it, while a range that already reaches the base needs no shift.
		if (end > 0x4000 && last < base)
		{
			first += 0x4000;
			last += 0x4000;
		}
		// Both ranges include their last block, and a range given backwards meets nothing.
		return base <= end && first <= last && last >= base && end >= first;
	}
} // namespace

// Looks in the list chosen by kind for a target of the same buffer width that reaches at least to
// the given block. It may start at the base itself or, with the option on, whole rows of pages
// before it. The match becomes the front of its list.
GSTextureCache::Target* GSTextureCache::FindTargetAt(uint32_t base, uint32_t width, int32_t kind, uint32_t block)
{
	FastList<Target*>& list = m_targetLists[kind];
	// A page is 32 blocks, so only a base on a page boundary is looked for inside targets.
	const bool insideTargets = m_host.Options().UserHacks_TextureInsideRt && (base & 31) == 0;
	// Width 0 counts as 1 on both sides, which also keeps the remainder below from dividing by
	// zero.
	const uint32_t wanted = std::max(width, 1u);
	for (auto it = list.begin(); it != list.end(); ++it)
	{
		Target* t = *it;
		const uint32_t tbw = std::max(t->Tbw(), 1u);
		if (tbw != wanted || t->WrappedLastBlock() < block)
			continue;
		const bool atBase = t->Tbp0() == base;
		// The base must fall on the left edge of the target. With a target at 0x1000 and width 10,
		// base 0x1140 is 320 blocks or 10 pages on, remainder 0, and matches; 0x1160 is 11 pages
		// on and does not.
		const bool rowsBelow = insideTargets && t->Tbp0() < base && ((base - t->Tbp0()) / 32) % tbw == 0;
		if (!atBase && !rowsBelow)
			continue;
		if (it.Index() != list.First())
			list.MoveToFront(it.Index());
		// Returning at once matters, as the walk must not go on after the list was reordered.
		return t;
	}
	return nullptr;
}

// The format picks the depth or the colour list, and buffer width is not compared. The list order
// stays as it was.
GSTextureCache::Target* GSTextureCache::FindTargetContaining(uint32_t block, uint32_t psm)
{
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	const bool insideTargets = m_host.Options().UserHacks_TextureInsideRt;
	for (Target* t : m_targetLists[info.isDepth ? DepthTarget : ColorTarget])
	{
		uint32_t tpsm = t->Psm();
		// A 24-bit target whose alpha is valid holds the 32-bit form.
		if ((t->alpha_lo_nibble_ok || t->alpha_hi_nibble_ok) && (tpsm == GSPsm::C_24 || tpsm == GSPsm::Z_24))
			tpsm = tpsm == GSPsm::C_24 ? GSPsm::C_32 : GSPsm::Z_32;
		if (!GSPsmBitsOverlap(tpsm, psm))
			continue;
		if (t->Tbp0() == block)
			return t;
		if (insideTargets && t->Tbp0() < block && t->WrappedLastBlock() > block)
			return t;
	}
	return nullptr;
}

// Both ends are inclusive. Format and width play no part, and a match in an earlier list wins over
// one in a later list.
GSTextureCache::Target* GSTextureCache::FindTargetByRange(uint32_t firstBlock, uint32_t lastBlock)
{
	for (FastList<Target*>& list : m_targetLists)
		for (Target* t : list)
			if (TargetMeetsRange(*t, firstBlock, lastBlock))
				return t;
	return nullptr;
}

// The range runs from the buffer's base, not from the rectangle's own first block, so a target
// lying before the rectangle can match too.
GSTextureCache::Target* GSTextureCache::FindTargetByRect(uint32_t base, uint32_t tbw, uint32_t psm, const GSRect& rect)
{
	return FindTargetByRange(base, GSLocalMemory::EndBlockOfRect(base, tbw, psm, rect));
}

// Moves at most one target: the first one with the wide flag that starts exactly at the base.
// Later lists are not looked at once one is found.
bool GSTextureCache::PromoteTargetAt(uint32_t base)
{
	for (FastList<Target*>& list : m_targetLists)
	{
		for (auto it = list.begin(); it != list.end(); ++it)
		{
			Target* t = *it;
			if (t->Tbp0() != base || !t->wide_format)
				continue;
			if (it.Index() != list.First())
				list.MoveToFront(it.Index());
			return true;
		}
	}
	return false;
}

// Returns the target's own texture, which stays the target's property. The offsets are in GS
// pixels, not texels, with the scale given beside them; all three are written only on success.
// Only colour targets that draws have used are considered.
GSTexture* GSTextureCache::TextureRegionLookup(uint32_t base, uint32_t psm, uint32_t width, uint32_t& offsetX,
	uint32_t& offsetY, float& scale, GSSize size)
{
	GSDevice* device = GSActiveDevice;
	const OlvixConfig::GraphicsOptions& options = m_host.Options();
	const GSRect region = {0, 0, size.width, size.height};
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	for (Target* t : m_targetLists[ColorTarget])
	{
		if (!t->used_by_draws)
			continue;
		GSRect offset{};
		if (t->Tbp0() == base)
		{
			// A width of 0 accepts any buffer width.
			if (t->Psm() != psm || (width != 0 && t->Tbw() != width))
				continue;
			if (options.UserHacks_native_scaling != 0 && t->upscale > 1.0f)
			{
				// Palette and region reads work at native size: the target is brought down once.
				GSTexture* old = t->host_texture;
				GSTexture* fresh = device ? device->FetchForCopy(old, t->gs_size, false, true) : nullptr;
				if (!fresh)
					return nullptr;
				device->StretchToRect(old, fresh, false, 32, 32);
				// Both sizes are taken while the old texture is still held; after it returns to
				// the pool it must not be asked.
				m_targetBytes += GSDevice::PoolMemoryOf(fresh);
				m_targetBytes -= GSDevice::PoolMemoryOf(old);
				device->ReturnTextureToPool(old);
				t->host_texture = fresh;
				t->upscale = 1.0f;
				t->rescale_pending = 1;
			}
		}
		else
		{
			if (options.UserHacks_GPUTargetCLUTMode != 2 || t->Tbp0() > base || base > t->WrappedLastBlock())
				continue;
			const bool largerThanBlock = size.width > info.blockSize.width || size.height > info.blockSize.height;
			// A region of several blocks keeps its layout only if both bases sit at the same place
			// in a group of four. Base 0x1008 fits a target at 0x1000, while 0x1006 does not.
			if (largerThanBlock && (base & 3) != (t->Tbp0() & 3))
				continue;
			const OffsetQueryResult found = OffsetIntoCleanTarget(base, width ? width : t->Tbw(), psm, region, t);
			if (!found.found)
				continue;
			// Only a shift is kept: both corners hold the same point, and the region's size is
			// added below.
			offset = {found.rect.left, found.rect.top, found.rect.left, found.rect.top};
		}

		const GSRect at = {region.left + offset.left, region.top + offset.top, region.right + offset.left,
			region.bottom + offset.top};
		bool dirty = false;
		for (const GSDirtyArea& area : t->dirty_areas)
			dirty = dirty || !GSRectOps::IsEmpty(GSRectOps::Intersect(area.RectIn(t->tex0_value, false), at));
		// Memory is newer than the texture in this region, so the target cannot answer for it; a
		// later one still may.
		if (dirty)
			continue;

		m_host.NoteFrameTextureLookup(t->host_texture, t->last_draw_number);
		offsetX = static_cast<uint32_t>(offset.left);
		offsetY = static_cast<uint32_t>(offset.top);
		scale = t->upscale;
		// The caller reads the texels as GS memory would hold them, so alpha goes back to its raw
		// form first.
		if (t->alpha_corrected)
			t->RemoveAlphaCorrection();
		return t->host_texture;
	}
	return nullptr;
}

// One rectangle serves as texels in the source and as pixels in GS memory. It is neither scaled
// nor clipped, so it must lie inside a texture of scale 1. Failures return before memory is
// touched.
void GSTextureCache::WriteSourceToMemory(Source& source, const GSRect& rect)
{
	if (GSRectOps::IsEmpty(rect) || !source.host_texture)
		return;
	const uint32_t w = static_cast<uint32_t>(rect.right - rect.left);
	const uint32_t h = static_cast<uint32_t>(rect.bottom - rect.top);
	// Shares its slot with the colour read-back of targets, which asks for the same format.
	GSDownloadTexture* download = DownloadTextureFor(m_readbackColor32, w, h, GSTextureFormat::RGBA8);
	if (!download)
		return;
	const GSRect whole = {0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
	download->QueueReadback(whole, source.host_texture, rect, 0, false);
	download->WaitForReadback();
	if (!download->Map())
		return;

	// Each pixel through its format's own writer: a 16-bit format packs 5:5:5:1, a 24-bit one keeps
	// the byte above it, the narrow formats leave their neighbours alone.
	GSLocalMemory& memory = m_host.LocalMemory();
	const GSPsmInfo& info = GSPsmInfoFor(source.Psm());
	const uint32_t bp = source.Tbp0();
	const uint32_t bw = source.Tbw();
	const uint8_t* base = download->MappedPointer() + download->TransferLayout(whole).offset;
	const size_t pitch = download->CurrentPitch();
	for (uint32_t y = 0; y < h; y++)
	{
		const uint8_t* row = base + static_cast<size_t>(y) * pitch;
		for (uint32_t x = 0; x < w; x++)
		{
			uint32_t pixel;
			std::memcpy(&pixel, row + static_cast<size_t>(x) * 4, 4);
			if (info.transferBits == 16)
				pixel = GSLocalMemory::Compress32To16(pixel);
			info.writePixelXY(memory, rect.left + static_cast<int32_t>(x), rect.top + static_cast<int32_t>(y), pixel, bp, bw);
		}
	}
	download->EndMap();
}

// Draws the valid area through the correction shader into a new texture and swaps it in. The flag
// changes only when texture and flag agree again. With a highest alpha of 0 the scaling would
// change nothing, so the flag alone is set.
void GSTextureCache::Target::ApplyAlphaCorrection()
{
	GSDevice* device = GSActiveDevice;
	if (IsDepth() || alpha_corrected)
		return;
	if (highest_alpha > 0 && device && host_texture)
	{
		GSTexture* old = host_texture;
		const GSRect textureRect = {0, 0, old->Width(), old->Height()};
		// Rounded outwards, so texels only partly covered are converted too: a right edge of 101
		// at scale 1.5 is 151.5 and becomes 152.
		const GSRect area = GSRectOps::Intersect({static_cast<int32_t>(std::floor(static_cast<float>(valid_area.left) * upscale)),
													 static_cast<int32_t>(std::floor(static_cast<float>(valid_area.top) * upscale)),
													 static_cast<int32_t>(std::ceil(static_cast<float>(valid_area.right) * upscale)),
													 static_cast<int32_t>(std::ceil(static_cast<float>(valid_area.bottom) * upscale))},
			textureRect);
		GSTexture* fresh = device->FetchForCopy(old, old->Size(), !GSRectOps::Contains(area, textureRect), true);
		if (fresh && !GSRectOps::IsEmpty(area))
		{
			const float tw = static_cast<float>(old->Width());
			const float th = static_cast<float>(old->Height());
			device->StretchRectWithShader(old,
				{static_cast<float>(area.left) / tw, static_cast<float>(area.top) / th, static_cast<float>(area.right) / tw,
					static_cast<float>(area.bottom) / th},
				fresh,
				{static_cast<float>(area.left), static_cast<float>(area.top), static_cast<float>(area.right),
					static_cast<float>(area.bottom)},
				GSConvertStretchWord::Make(GSConvertShader::RTA_CORRECTION, GSWriteMask::RGBA), false);
			// Pointers to the old texture taken before this call are stale from here on.
			device->ReturnTextureToPool(old);
			host_texture = fresh;
		}
		else if (fresh)
		{
			// Nothing valid to convert: the old texture stays and only the flag is set below.
			device->ReturnTextureToPool(fresh);
		}
		else
		{
			// The texture still holds raw alpha: flagging it corrected would make every later draw
			// read its alpha doubled.
			return;
		}
	}
	alpha_corrected = 1;
}
