#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSPsmRelations.h"
#include "core/GS/GSPsmTable.h"
#include "core/GS/Renderers/HW/GSTextureCacheHost.h"
#include "core/GS/Renderers/HW/GSTextureCacheSurfaces.h"

#include <algorithm>

// What the presentation and the draw ask the cache about targets: the target holding a displayed
// framebuffer, and the small searches by base block. A display lookup takes a target at the
// buffer's base, or one that holds the whole buffer, as it is: targets are not re-laid for another
// width nor grown here.

namespace
{
	// Transfer records this many draws older than the newest no longer make a display target.
	constexpr int64_t DisplayRecordWindow = 500;

	uint32_t RecordBase(const GSTransferRecord& record)
	{
		return static_cast<uint32_t>(record.BITBLTBUF.DBP);
	}
	uint32_t RecordWidth(const GSTransferRecord& record)
	{
		return static_cast<uint32_t>(record.BITBLTBUF.DBW);
	}
	uint32_t RecordFormat(const GSTransferRecord& record)
	{
		return static_cast<uint32_t>(record.BITBLTBUF.DPSM);
	}
} // namespace

GSTextureCache::Target* GSTextureCache::FindDisplayTarget(const GIFRegTEX0& TEX0, GSSize size, float scale, bool feedback)
{
	const uint32_t bp = static_cast<uint32_t>(TEX0.TBP0);
	const uint32_t bw = static_cast<uint32_t>(TEX0.TBW);
	const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);

	for (Target* t : m_targetLists[ColorTarget])
	{
		if (t->Tbp0() == bp && t->Tbp0() <= t->last_block)
			return t;
	}

	// A buffer scanned out from inside a taller target: the most recently drawn one holding both
	// its first and its last pixel.
	if (size.width > 0 && size.height > 0)
	{
		const GSPsmInfo& info = GSPsmInfoFor(psm);
		Target* best = nullptr;
		for (Target* t : m_targetLists[ColorTarget])
		{
			const uint32_t last = t->WrappedLastBlock();
			const uint32_t end = GSLocalMemory::LastBlockOfRect(bp, bw, psm, {0, size.height - 1, size.width, size.height});
			const uint32_t wanted = end < t->Tbp0() && last > 0x4000 ? bp + 0x4000 : bp;
			if (t->Tbp0() > wanted || wanted > last)
				continue;
			const uint32_t first = info.BlockAt(0, 0, bp, bw);
			uint32_t lastPixel = info.BlockAt(size.width - 1, size.height - 1, bp, bw);
			if (lastPixel < t->Tbp0())
				lastPixel += 0x4000;
			if (first < t->Tbp0() || lastPixel > last)
				continue;
			if (!best || t->last_draw_number >= best->last_draw_number)
				best = t;
		}
		if (best)
			return best;
	}

	// Nothing holds it: a target is made only for a buffer a recent transfer wrote (a feedback
	// buffer is made at once), so that a stray display base does not fill the cache.
	bool exactRecord = false;
	uint32_t recordPsm = psm;
	if (!feedback)
	{
		std::vector<GSTransferRecord>& records = m_host.TransferRecords();
		if (records.empty() || size.width <= 0 || size.height <= 0)
			return nullptr;
		const uint32_t end = GSLocalMemory::EndBlockOfRect(bp, bw, psm, {0, 0, size.width, size.height});
		const int64_t newest = records.back().drawNumber;
		bool usable = false;
		for (size_t i = records.size(); i-- > 0;)
		{
			const GSTransferRecord& record = records[i];
			if (newest - record.drawNumber > DisplayRecordWindow)
				return nullptr;
			if (record.movedOnGpu)
				continue;
			const uint32_t rbp = RecordBase(record);
			const uint32_t rpsm = RecordFormat(record);
			const uint32_t rend = GSLocalMemory::EndBlockOfRect(rbp, RecordWidth(record), rpsm, record.rect);
			if (rend < bp || rbp > end || !GSPsmSameStorage(rpsm, psm))
				continue;
			if (record.kind == GSTransferRecord::RendererClear && record.drawNumber == newest)
				return nullptr;
			if (rbp == bp && rend == end)
			{
				exactRecord = true;
				recordPsm = rpsm;
				records.erase(records.begin() + static_cast<std::ptrdiff_t>(i));
			}
			usable = true;
			break;
		}
		if (!usable)
			return nullptr;
	}

	if (size.width <= 0 || size.height <= 0)
		return nullptr;
	Target* t = Target::Allocate(*this, TEX0, size.width, size.height, scale, ColorTarget, true);
	if (!t)
		return nullptr;

	NewTargetRequest request;
	request.tex0 = TEX0;
	request.size = size;
	request.valid_size = size;
	request.scale = scale;
	request.kind = ColorTarget;
	request.is_frame = true;
	request.preload = m_host.Options().preload_frame_with_gs_data;
	request.draw_rect = {0, 0, size.width, size.height};
	FillNewTarget(request, *t);

	t->is_frame_target = 1;
	t->used_by_draws = 1;
	t->draw_use_count = 0;
	t->last_draw_number = m_host.DrawCounter() + 1;
	if (exactRecord)
	{
		const uint32_t mask = GSPsmChannelMask(recordPsm);
		if (mask & (GSChannel::Red | GSChannel::Green | GSChannel::Blue))
			t->color_channels_ok = 1;
		if (mask & GSChannel::Alpha)
		{
			t->alpha_lo_nibble_ok = 1;
			t->alpha_hi_nibble_ok = 1;
		}
	}
	MergeOverlappingTargets(*t, nullptr);
	return t;
}

GSTextureCache::Target* GSTextureCache::FindTargetAt(uint32_t base, uint32_t width, int32_t kind, uint32_t block)
{
	FastList<Target*>& list = m_targetLists[kind];
	const bool insideTargets = m_host.Options().UserHacks_TextureInsideRt && (base & 31) == 0;
	const uint32_t wanted = std::max(width, 1u);
	for (auto it = list.begin(); it != list.end(); ++it)
	{
		Target* t = *it;
		const uint32_t tbw = std::max(t->Tbw(), 1u);
		if (tbw != wanted || t->WrappedLastBlock() < block)
			continue;
		const bool atBase = t->Tbp0() == base;
		const bool rowsBelow = insideTargets && t->Tbp0() < base && ((base - t->Tbp0()) / 32) % tbw == 0;
		if (!atBase && !rowsBelow)
			continue;
		if (it.Index() != list.First())
			list.MoveToFront(it.Index());
		return t;
	}
	return nullptr;
}

GSTextureCache::Target* GSTextureCache::FindTargetContaining(uint32_t block, uint32_t psm)
{
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	const bool insideTargets = m_host.Options().UserHacks_TextureInsideRt;
	for (Target* t : m_targetLists[info.isDepth ? DepthTarget : ColorTarget])
	{
		uint32_t tpsm = t->Psm();
		// A 24-bit target whose alpha is valid holds the 32-bit form.
		if ((t->alpha_lo_nibble_ok || t->alpha_hi_nibble_ok) && GSPsmInfoFor(tpsm).formatClass == 1)
			tpsm &= ~1u;
		if (!GSPsmBitsOverlap(tpsm, psm))
			continue;
		if (t->Tbp0() == block)
			return t;
		if (insideTargets && t->Tbp0() < block && t->WrappedLastBlock() > block)
			return t;
	}
	return nullptr;
}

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

GSTexture* GSTextureCache::TextureRegionLookup(uint32_t base, uint32_t psm, uint32_t width, uint32_t& offsetX,
	uint32_t& offsetY, float& scale, GSSize size)
{
	const GSRect region = {0, 0, size.width, size.height};
	for (Target* t : m_targetLists[ColorTarget])
	{
		if (!t->used_by_draws || t->Tbp0() != base || t->Psm() != psm || (width != 0 && t->Tbw() != width))
			continue;
		bool dirty = false;
		for (const GSDirtyArea& area : t->dirty_areas)
			dirty = dirty || !GSRectOps::IsEmpty(GSRectOps::Intersect(area.RectIn(t->tex0_value, false), region));
		if (dirty)
			continue;
		if (t->alpha_corrected)
			t->RemoveAlphaCorrection();
		offsetX = 0;
		offsetY = 0;
		scale = t->upscale;
		return t->host_texture;
	}
	return nullptr;
}
