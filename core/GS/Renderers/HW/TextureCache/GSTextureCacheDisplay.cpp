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
#include <vector>

// The target holding a displayed framebuffer. The guest often scans out a buffer with another
// base, width or height than it drew with, so a lookup re-lays, grows or replaces targets, and as
// a last resort makes one from a recent memory transfer.

namespace
{
	// Transfer records this many draws older than the newest no longer make a display target.
	constexpr int64_t DisplayRecordWindow = 500;
	// Display targets never grow taller than this.
	constexpr int32_t MaxDisplayHeight = 1280;
	constexpr uint32_t BlocksPerPage = GSLocalMemory::PageSize / GSLocalMemory::BlockSize;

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

	// Whether the record wrote whole pages, runs of memory without gaps, among the blocks from bp
	// to end. Such memory reads the same whatever format wrote it, so the upload vouches for a
	// buffer of another storage as one of its own would: a state's memory comes in this way, as
	// 32-bit rows, under pictures of any format.
	bool WritesWholePagesIn(const GSTransferRecord& record, uint32_t bp, uint32_t end)
	{
		const uint32_t rbp = RecordBase(record);
		const uint32_t rbw = RecordWidth(record);
		const GSSize page = GSPsmInfoFor(RecordFormat(record)).pageSize;
		const GSRect& r = record.rect;
		if (rbw == 0 || page.width <= 0 || page.height <= 0 || rbp % BlocksPerPage != 0 || r.left != 0 || r.right != static_cast<int32_t>(rbw) * page.width ||
			r.top < 0 || r.bottom <= r.top || r.top % page.height != 0 || r.bottom % page.height != 0)
			return false;
		const uint32_t blocksPerPageRow = rbw * BlocksPerPage;
		const uint32_t first = rbp + static_cast<uint32_t>(r.top / page.height) * blocksPerPageRow;
		const uint32_t last = rbp + static_cast<uint32_t>(r.bottom / page.height) * blocksPerPageRow - 1;
		return first <= end && bp <= last;
	}

	bool NeedsRelayFor(const GSTextureCache::Target& t, uint32_t bw, uint32_t minimumWidth)
	{
		return t.Tbw() != bw && t.Tbw() >= minimumWidth && t.idle_vsyncs > 0 && !t.dirty_areas.Empty();
	}
} // namespace

GSTextureCache::Target* GSTextureCache::FindDisplayTarget(const GIFRegTEX0& TEX0, GSSize size, float scale, bool feedback)
{
	const uint32_t bp = static_cast<uint32_t>(TEX0.TBP0);
	const uint32_t bw = static_cast<uint32_t>(TEX0.TBW);
	const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
	const int32_t w = size.width;
	const int32_t h = size.height;
	const OlvixConfig::GraphicsOptions& options = m_host.Options();
	FastList<Target*>& list = m_targetLists[ColorTarget];

	auto settle = [&](Target& t) {
		if (options.UserHacks_TargetPageRearranging && t.Tbw() != bw)
			t.RearrangeForWidth(bw, true);
		if (w > 0 || h > 0)
			GrowDisplayTarget(t, TEX0, w, h);
	};

	// The target drawn at the buffer's base. One that another width left stale is re-laid when a
	// single write of the wanted width made it dirty, else it no longer holds the buffer.
	Target* found = nullptr;
	for (uint16_t node = list.First(); node != 0;)
	{
		Target* t = list[node];
		const uint16_t next = list.Next(node);
		if (t->Tbp0() != bp || t->Tbp0() > t->last_block)
		{
			node = next;
			continue;
		}
		if (NeedsRelayFor(*t, bw, 2))
		{
			if (t->dirty_areas.Size() == 1 && t->dirty_areas[0].bw == bw)
			{
				t->tex0_value.TBW = bw;
				t->valid_area = t->dirty_areas.UnionIn(t->tex0_value, t->gs_size);
				t->RecomputeLastBlock();
				t->drawn_area = {};
			}
			else
			{
				Logging::VerboseWarningPrintf("Wanted %x psm %x bw %x, got %x psm %x bw %x, deleting", bp, psm, bw, t->Tbp0(),
					t->Psm(), t->Tbw());
				DeleteTarget(t);
				node = next;
				continue;
			}
		}
		found = t;
		settle(*t);
		break;
	}

	// A buffer scanned out from inside a taller target: the most recently drawn one holding it.
	if (!found)
	{
		const GSPsmInfo& info = GSPsmInfoFor(psm);
		const uint32_t end = GSLocalMemory::LastBlockOfRect(bp, bw, psm, {0, h, w, h + 1});
		for (uint16_t node = list.First(); node != 0;)
		{
			Target* t = list[node];
			const uint16_t next = list.Next(node);
			const uint32_t last = t->WrappedLastBlock();
			const uint32_t wanted = end < t->Tbp0() && last > 0x4000 ? bp + 0x4000 : bp;
			bool qualifies = false;
			if (t->Tbp0() <= wanted && wanted <= last)
			{
				if (options.UserHacks_TextureInsideRt && t->Tbw() == bw && t->Psm() == psm &&
					GSPsmInfoFor(t->Psm()).BlockAt(0, h, t->Tbp0(), t->Tbw()) == bp)
				{
					qualifies = true;
				}
				else if (w > 0 && h > 0)
				{
					const uint32_t first = info.BlockAt(0, 0, bp, bw);
					uint32_t lastPixel = info.BlockAt(w - 1, h - 1, bp, bw);
					if (lastPixel < t->Tbp0())
						lastPixel += 0x4000;
					qualifies = first >= t->Tbp0() && lastPixel <= last;
				}
			}
			if (!qualifies || (found && t->last_draw_number < found->last_draw_number))
			{
				node = next;
				continue;
			}
			if (NeedsRelayFor(*t, bw, 2))
			{
				Logging::VerboseWarningPrintf("2 Wanted %x psm %x bw %x, got %x psm %x bw %x, deleting", bp, psm, bw, t->Tbp0(),
					t->Psm(), t->Tbw());
				DeleteTarget(t);
				node = next;
				continue;
			}
			settle(*t);
			found = t;
			node = next;
		}
	}

	if (!found)
	{
		for (Target* t : list)
		{
			if (t->Tbp0() == bp && std::max(t->Tbw(), 1u) == std::max(bw, 1u))
			{
				found = t;
				break;
			}
		}
	}

	if (found)
	{
		TargetLookup lookup;
		lookup.tex0 = TEX0;
		lookup.size = size;
		lookup.scale = scale;
		lookup.kind = ColorTarget;
		lookup.is_frame = true;
		lookup.preload = options.preload_frame_with_gs_data;
		lookup.draw_rect = {0, 0, w, h};
		// A buffer drawn with 16 bits per pixel and shown with 32 (or the reverse) is shown as the
		// memory holds it, so the target takes the displayed format.
		lookup.used = std::abs(static_cast<int32_t>(GSPsmInfoFor(found->Psm()).storageBits) -
							   static_cast<int32_t>(GSPsmInfoFor(psm).storageBits)) == 16;
		AdaptScratch scratch;
		scratch.requested_size = size;
		scratch.requested_scale = scale;
		if (Target* t = AdaptFoundTarget(scratch, *found, lookup, true))
			return t;
	}

	// Nothing holds it: a target is made only for a buffer a recent transfer wrote (a feedback
	// buffer is made at once), so that a stray display base does not fill the cache.
	bool exactRecord = false;
	uint32_t recordPsm = psm;
	if (!feedback)
	{
		std::vector<GSTransferRecord>& records = m_host.TransferRecords();
		if (records.empty())
			return nullptr;
		const uint32_t end = GSLocalMemory::EndBlockOfRect(bp, bw, psm, {0, 0, w, h});
		const int64_t newest = records.back().drawNumber;
		bool usable = false;
		for (size_t i = records.size(); i-- > 0;)
		{
			const GSTransferRecord record = records[i];
			if (newest - record.drawNumber > DisplayRecordWindow)
				return nullptr;
			if (record.movedOnGpu)
				continue;
			const uint32_t rbp = RecordBase(record);
			const uint32_t rbw = RecordWidth(record);
			const uint32_t rpsm = RecordFormat(record);
			const uint32_t rend = GSLocalMemory::EndBlockOfRect(rbp, rbw, rpsm, record.rect);
			const bool sameStorage = GSPsmSameStorage(rpsm, psm);
			if (rend < bp || rbp > end || (!sameStorage && !WritesWholePagesIn(record, bp, end)))
				continue;
			if (record.kind == GSTransferRecord::RendererClear && record.drawNumber == newest)
				return nullptr;
			// An upload of another storage only vouches for memory: the buffer is made from it in
			// its own format, with nothing said of its channels.
			if (sameStorage && rbp == bp && rend == end)
			{
				exactRecord = true;
				recordPsm = rpsm;
				records.erase(records.begin() + static_cast<std::ptrdiff_t>(i));
			}
			else if (sameStorage && rbp <= bp && rend >= end && record.rect.right - record.rect.left == w)
			{
				// The buffer is part of a larger upload into a target at the upload's base: that
				// target grows over the upload and shows it.
				if (Target* t = FindTargetAt(rbp, rbw, ColorTarget, rbp + 1))
				{
					// Never smaller than it is: the rows below the upload stay the target's.
					const GSSize grown = {std::max(w, t->gs_size.width), std::max(record.rect.bottom, t->gs_size.height)};
					if (grown != t->gs_size && !t->ResizeTexture(grown.width, grown.height, true, false, nullptr, false))
						return nullptr;
					t->ExtendValidArea(record.rect, true);
					t->AddDirtyArea(record.rect, rpsm, rbw, GSPsmChannelMask(rpsm), false);
					t->RefreshFromMemory(false);
					return t;
				}
			}
			usable = true;
			break;
		}
		if (!usable)
			return nullptr;
	}

	if (w <= 0 || h <= 0)
		return nullptr;
	Target* t = Target::Allocate(*this, TEX0, w, h, scale, ColorTarget, true);
	if (!t)
		return nullptr;

	NewTargetRequest request;
	request.tex0 = TEX0;
	request.size = size;
	request.valid_size = size;
	request.scale = scale;
	request.kind = ColorTarget;
	request.is_frame = true;
	request.preload = options.preload_frame_with_gs_data;
	request.draw_rect = {0, 0, w, h};
	FillNewTarget(request, *t);

	t->is_frame_target = 1;
	t->used_by_draws = 1;
	t->draw_use_count = 0;
	t->last_draw_number = m_host.DrawCounter();
	// A target that came out whole from memory in a format with alpha holds it uncorrected
	// already; otherwise it counts as drawn by the next draw.
	const bool writesAlpha = (GSPsmChannelMask(psm) & GSChannel::Alpha) != 0;
	if (t->dirty_areas.Empty() && !GSPsmInfoFor(psm).isDepth && writesAlpha)
		t->alpha_corrected = 1;
	else
		t->last_draw_number++;
	MergeOverlappingTargets(*t, nullptr);
	// Every pixel comes from GS memory (a frame target's fill marks the whole buffer dirty), so the
	// channels hold what the GS holds, whatever wrote memory. Left unmarked, the next draw that
	// keeps the buffer would take its colour for unknown and rebuild it from memory only where a
	// recent upload vouches for it: once the records are gone, the shown picture turns black
	// around what the draw adds. An upload of exactly this buffer says which channels it wrote.
	const bool wholeFromMemory = !t->dirty_areas.Empty() &&
								 GSRectOps::Contains(t->dirty_areas.UnionIn(t->tex0_value, t->gs_size), GSRect{0, 0, w, h});
	if (exactRecord || wholeFromMemory)
	{
		const uint32_t mask = GSPsmChannelMask(exactRecord ? recordPsm : psm);
		if (mask & (GSChannel::Red | GSChannel::Green | GSChannel::Blue))
			t->color_channels_ok = 1;
		if (mask & GSChannel::Alpha)
		{
			t->alpha_lo_nibble_ok = 1;
			t->alpha_hi_nibble_ok = 1;
		}
	}
	return t;
}

void GSTextureCache::GrowDisplayTarget(Target& t, const GIFRegTEX0& TEX0, int32_t width, int32_t height)
{
	GSDevice* device = GSActiveDevice;
	const uint32_t wantedBase = static_cast<uint32_t>(TEX0.TBP0);
	const uint32_t wantedWidth = static_cast<uint32_t>(TEX0.TBW);
	const GSPsmInfo& info = GSPsmInfoFor(t.Psm());
	int32_t offset = 0;
	if (wantedBase > t.Tbp0() && t.Tbw() != 0)
		offset = static_cast<int32_t>((wantedBase - t.Tbp0()) / 32 / t.Tbw()) * info.pageSize.height;
	height = std::min(height + offset, MaxDisplayHeight);
	width = std::min(width, static_cast<int32_t>(64 * wantedWidth));

	const int32_t oldWidth = t.gs_size.width;
	const int32_t oldHeight = t.gs_size.height;
	if (oldWidth >= width && oldHeight >= height)
		return;
	if (!device || !t.host_texture)
		return;

	const GSSize grown = {std::max(width, oldWidth), std::max(height, oldHeight)};
	GSTexture* old = t.host_texture;
	GSTexture* fresh = device->FetchWithKindOf(old, static_cast<int32_t>(std::ceil(static_cast<float>(grown.width) * t.upscale)),
		static_cast<int32_t>(std::ceil(static_cast<float>(grown.height) * t.upscale)), false, true);
	if (!fresh)
		return;
	device->StretchUnitRect(old, fresh,
		{0.0f, 0.0f, static_cast<float>(old->Width()), static_cast<float>(old->Height())}, false, 32, 32);
	m_targetBytes += GSDevice::PoolMemoryOf(fresh);
	m_targetBytes -= GSDevice::PoolMemoryOf(old);
	device->ReturnTextureToPool(old);
	t.host_texture = fresh;
	t.gs_size = grown;

	// What the larger texture adds comes from memory.
	const int32_t columns = static_cast<int32_t>(64 * t.Tbw());
	const int32_t bottom = height;
	const uint32_t channels = GSPsmChannelMask(t.Psm());
	const bool grewDown = height > oldHeight;
	if (oldWidth >= columns || !grewDown)
	{
		const GSRect strip = grewDown ? GSRect{0, oldHeight, columns, bottom} : GSRect{oldWidth, 0, columns, bottom};
		if (t.valid_area == GSRect{0, 0, 0, 0})
			t.valid_area = strip;
		else
			t.valid_area = GSRectOps::Union(t.valid_area, strip);
		t.AddDirtyArea(strip, t.Psm(), t.Tbw(), channels, false);
	}
	else
	{
		t.AddDirtyArea({oldWidth, 0, columns, bottom}, t.Psm(), t.Tbw(), channels, false);
		t.AddDirtyArea({0, oldHeight, oldWidth, bottom}, t.Psm(), t.Tbw(), channels, false);
		GSRect& v = t.valid_area;
		if (v == GSRect{0, 0, 0, 0})
		{
			v = {oldWidth, oldHeight, oldWidth, bottom};
		}
		else
		{
			v.left = std::min(v.left, oldWidth);
			v.top = std::min(v.top, oldHeight);
			v.right = std::max(v.right, oldWidth);
			v.bottom = std::max(v.bottom, bottom);
		}
	}
	t.RecomputeLastBlock();
	RememberTargetHeight(t.Tbp0(), t.Tbw(), t.Psm(), grown.width, bottom, true);
}

void GSTextureCache::Target::RearrangeForWidth(uint32_t newWidth, bool releaseOld)
{
	GSTextureCache* cache = GSActiveTextureCache;
	if (!cache || newWidth == 0 || !cache->m_host.Options().UserHacks_TargetPageRearranging || Tbw() == 0 || Tbw() == newWidth)
		return;
	RelayPages(newWidth, 0, releaseOld);
}

void GSTextureCache::Target::ShiftPages(uint32_t pages, bool releaseOld)
{
	if (pages != 0)
		RelayPages(std::max(Tbw(), 1u), pages, releaseOld);
}

bool GSTextureCache::Target::RelayPages(uint32_t newWidth, uint32_t shift, bool releaseOld)
{
	GSTextureCache* cache = GSActiveTextureCache;
	GSDevice* device = GSActiveDevice;
	if (!cache || !device || !host_texture)
		return false;

	const GSPsmInfo& info = GSPsmInfoFor(Psm());
	const int32_t pw = info.pageSize.width;
	const int32_t ph = info.pageSize.height;
	const int32_t ow = static_cast<int32_t>(Tbw());
	const int32_t nw = static_cast<int32_t>(newWidth);
	auto roundUp = [](int32_t v, int32_t step) { return (v + step - 1) / step * step; };
	const int32_t columns = std::min(64 * ow, roundUp(valid_area.right, pw)) / pw;
	const int32_t rows = roundUp(valid_area.bottom, ph) / ph;
	const int32_t pages = columns * rows;
	RefreshFromMemory(false);
	if (pages <= 0)
		return false;

	// Each page of memory goes where the new width puts it. Pages are counted over the valid
	// columns only, so that a valid area narrower than the buffer still brings every row along.
	std::vector<GSStretchRect> copies;
	copies.reserve(static_cast<size_t>(pages));
	const float gw = static_cast<float>(gs_size.width);
	const float gh = static_cast<float>(gs_size.height);
	GSRect newValid{};
	GSRect newDrawn{};
	std::vector<int32_t> held; // pages of the new layout that hold valid pixels
	const GSRect firstPage = {0, 0, pw, ph};
	if (!GSRectOps::IsEmpty(GSRectOps::Intersect(firstPage, valid_area)))
		newValid = firstPage;
	if (!GSRectOps::IsEmpty(GSRectOps::Intersect(firstPage, drawn_area)))
		newDrawn = firstPage;
	for (int32_t i = 0; i < pages; i++)
	{
		const int32_t page = i / columns * ow + i % columns;
		const int32_t moved = page + static_cast<int32_t>(shift);
		const GSRect from = {(page % ow) * pw, (page / ow) * ph, (page % ow) * pw + pw, (page / ow) * ph + ph};
		const GSRect to = {(moved % nw) * pw, (moved / nw) * ph, (moved % nw) * pw + pw, (moved / nw) * ph + ph};
		GSStretchRect r{};
		r.sourceRect = {static_cast<float>(from.left) / gw, static_cast<float>(from.top) / gh, static_cast<float>(from.right) / gw,
			static_cast<float>(from.bottom) / gh};
		r.destRect = {static_cast<int32_t>(static_cast<float>(to.left) * upscale), static_cast<int32_t>(static_cast<float>(to.top) * upscale),
			static_cast<int32_t>(static_cast<float>(to.right) * upscale), static_cast<int32_t>(static_cast<float>(to.bottom) * upscale)};
		r.source = host_texture;
		r.linear = false;
		r.writeMask = GSWriteMask::RGBA;
		copies.push_back(r);
		if (!GSRectOps::IsEmpty(GSRectOps::Intersect(from, valid_area)))
		{
			newValid = GSRectOps::Union(newValid, to);
			held.push_back(moved);
		}
		if (!GSRectOps::IsEmpty(GSRectOps::Intersect(from, drawn_area)))
			newDrawn = GSRectOps::Union(newDrawn, to);
	}
	newValid.left = newValid.top = 0;
	newDrawn.left = newDrawn.top = 0;
	if (GSRectOps::IsEmpty(drawn_area))
		newDrawn = {};

	GSSize newSize = {roundUp(newValid.right, pw), roundUp(newValid.bottom, ph)};
	if (shift != 0)
	{
		// Pages moved along a row keep the target at least as large as it was.
		newSize.width = std::max(newSize.width, gs_size.width);
		newSize.height = std::max(newSize.height, gs_size.height);
	}
	GSTexture* old = host_texture;
	const int32_t factor = static_cast<int32_t>(upscale);
	GSTexture* fresh = device->FetchForCopy(old, {newSize.width * factor, newSize.height * factor}, true, true);
	if (!fresh)
	{
		Logging::VerboseWarningPrintf("TC: Failed to create target for rearrangement of %x!", Tbp0());
		return false;
	}

	// The conversion that keeps the bits of the format through the texture's own format.
	const bool depthKind = old->IsDepthStencil();
	const GSTextureFormat format = old->Format();
	const bool floatDepth = format == GSTextureFormat::D32FS8 || format == GSTextureFormat::R32F;
	const uint32_t bits = info.storageBits == 16 ? 16u : (info.frameMask == 0x00FFFFFFu ? 24u : 32u);
	GSConvertShader shader = GSConvertShader::COPY;
	uint8_t mask = GSWriteMask::RGBA;
	if (depthKind && floatDepth)
		shader = bits == 24 ? GSConvertShader::DEPTH32_TO_DEPTH24 : GSConvertShader::DEPTH_COPY;
	else if (depthKind && format == GSTextureFormat::RGBA8)
	{
		shader = bits == 16 ? GSConvertShader::DEPTH16_TO_RGB5A1 :
							  (bits == 24 ? GSConvertShader::DEPTH32_TO_RGB8 : GSConvertShader::DEPTH32_TO_RGBA8);
		if (bits == 24)
			mask = GSWriteMask::RGB;
	}
	else if (floatDepth)
		shader = bits == 16 ? GSConvertShader::RGB5A1_TO_DEPTH16 :
							  (bits == 24 ? GSConvertShader::RGBA8_TO_DEPTH24 : GSConvertShader::RGBA8_TO_DEPTH32);
	for (GSStretchRect& r : copies)
		r.writeMask = mask;
	GSConvertStretchWord word = GSConvertStretchWord::Make(shader, mask);
	if (format == GSTextureFormat::D32FS8)
		word.bits |= GSConvertStretchWord::DepthTargetBit;
	device->StretchRectBatch(copies, fresh, word);

	cache->m_targetBytes += GSDevice::PoolMemoryOf(fresh);
	if (releaseOld)
	{
		cache->m_targetBytes -= GSDevice::PoolMemoryOf(old);
		device->ReturnTextureToPool(old);
	}
	host_texture = fresh;
	gs_size = newSize;
	valid_area = newValid;
	drawn_area = newDrawn;
	tex0_value.TBW = newWidth;
	RecomputeLastBlock();

	// A page of the new valid area that no valid page moved into (those in front of a shift, the
	// rest of the last row) stands for memory the target never held: it comes from memory, and is
	// never written back from the texture.
	const int32_t validColumns = roundUp(newValid.right, pw) / pw;
	const int32_t validPages = roundUp(newValid.bottom, ph) / ph * nw;
	std::vector<bool> holds(static_cast<size_t>(std::max(validPages, 0)), false);
	for (const int32_t page : held)
		if (page < validPages)
			holds[static_cast<size_t>(page)] = true;
	for (int32_t page = 0; page < validPages; page++)
	{
		if (holds[static_cast<size_t>(page)] || page % nw >= validColumns)
			continue;
		const int32_t x = (page % nw) * pw;
		const int32_t y = (page / nw) * ph;
		AddDirtyArea({x, y, x + pw, y + ph}, Psm(), newWidth, GSPsmChannelMask(Psm()), false);
	}
	return true;
}
