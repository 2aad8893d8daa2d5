// Target creation: a new target's record and texture, and where its first contents come from. What
// GS memory holds for the buffer is marked dirty (uploaded on the target's next use); the frame's
// transfer records say which parts were written, and the ones taken over are erased.

#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheHost.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace
{
	using namespace GSRectOps;

	// Transfers older than this many draws behind the newest one cannot hold a new target's
	// contents any more: later draws have replaced them.
	constexpr int64_t TransferWindow = 500;
	// How many draws back an upload still vouches for a new target's alpha.
	constexpr uint64_t AlphaRecordAge = 101;

	// A base that is a multiple of this starts on a page boundary.
	constexpr uint32_t PageBlocks = 32;

	uint32_t Base(const GSTransferRecord& record) { return static_cast<uint32_t>(record.BITBLTBUF.DBP); }
	uint32_t Width(const GSTransferRecord& record) { return static_cast<uint32_t>(record.BITBLTBUF.DBW); }
	uint32_t Format(const GSTransferRecord& record) { return static_cast<uint32_t>(record.BITBLTBUF.DPSM); }

	// The rectangle grown outward to whole pages of psm.
	GSRect PageAligned(const GSRect& rect, uint32_t psm)
	{
		// Both roundings use integer division, which truncates toward zero, so coordinates must
		// not be negative. With pages 64 wide, columns 70-130 become 64-192.
		const GSSize page = GSPsmInfoFor(psm).pageSize;
		const auto down = [](int32_t v, int32_t step) { return v / step * step; };
		const auto up = [](int32_t v, int32_t step) { return (v + step - 1) / step * step; };
		return {down(rect.left, page.width), down(rect.top, page.height), up(rect.right, page.width),
			up(rect.bottom, page.height)};
	}
} // namespace

// Builds the target with a pooled texture and puts it at the front of its kind's list; the
// returned pointer refers to that list entry. Returns null if there is no device, no texture or no
// room in the list, and leaves no target behind in these cases. No contents are loaded here.
GSTextureCache::Target* GSTextureCache::Target::Allocate(GSTextureCache& cache, const GIFRegTEX0& TEX0, int32_t width,
	int32_t height, float scale, int32_t kind, bool clear)
{
	GSDevice* device = GSActiveDevice;
	if (!device)
		return nullptr;

	const int32_t textureWidth = static_cast<int32_t>(std::ceil(static_cast<float>(width) * scale));
	const int32_t textureHeight = static_cast<int32_t>(std::ceil(static_cast<float>(height) * scale));
	GSTexture* texture = kind == DepthTarget ?
							 device->FetchPooledTexture(device->DepthKind(), textureWidth, textureHeight, 1,
								 GSTextureFormat::D32FS8, clear, true) :
							 device->FetchPooledTexture(KindRenderTarget | KindFeedback, textureWidth, textureHeight, 1,
								 GSTextureFormat::RGBA8, clear, true);
	if (!texture)
		return nullptr;

	auto* target = new Target(TEX0, kind);
	target->host_texture = texture;
	target->gs_size = {width, height};
	target->upscale = scale;
	target->rescale_pending = scale == 1.0f && cache.m_host.UpscaleMultiplier() > 1.0f;
	// Counted before the insertion, because deleting the target on failure subtracts the same
	// bytes again.
	cache.m_targetBytes += GSDevice::PoolMemoryOf(texture);
	if (!cache.m_targetLists[kind].InsertFront(target))
	{
		delete target; // takes its bytes off again and gives the texture back
		return nullptr;
	}
	return target;
}

// Allocates the target, collects its first contents, derives which channels can be relied on, and
// finally merges overlapping targets. The order matters: the channel flags depend on the dirty
// areas that FillNewTarget() leaves. Returns null for an empty size or a failed allocation.
GSTextureCache::Target* GSTextureCache::CreateAndPreloadTarget(const NewTargetRequest& request)
{
	if (request.size.width <= 0 || request.size.height <= 0)
		return nullptr;

	Target* t = Target::Allocate(*this, request.tex0, request.size.width, request.size.height, request.scale, request.kind, true);
	if (!t)
		return nullptr;

	// True means the contents found in the transfer records came from renderer clears alone, not
	// merely that something was found.
	const bool filled = FillNewTarget(request, *t);
	t->is_frame_target = request.is_frame;
	t->used_by_draws |= request.used ? 1 : 0;

	const uint32_t psm = t->Psm();
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	if (!request.is_frame)
	{
		// The bits a draw can change: those the format has and the frame mask leaves open. A mask
		// of 0xF0000000 on a full 32-bit format leaves 0x0FFFFFFF, so colour and the low alpha
		// nibble become valid but the high nibble does not.
		const uint32_t writable = ~request.frame_mask & info.frameMask;
		if (t->kind == ColorTarget)
		{
			const bool colour = info.isDepth || (writable & 0x00FFFFFFu) != 0 || (t->dirty_areas.ChannelsUnion() & 7) != 0;
			t->color_channels_ok = colour ? 1 : 0;
		}

		if (Target* twin = FirstTargetAt(t->kind ^ 1, t->Tbp0(), info.storageBits))
		{
			if (!twin->color_channels_ok && t->color_channels_ok)
				twin->has_kind_twin = 1;
		}

		if ((writable & 0xFF000000u) != 0 && info.transferBits != 24)
		{
			t->alpha_hi_nibble_ok |= (writable & 0xF0000000u) != 0 ? 1 : 0;
			t->alpha_lo_nibble_ok |= (writable & 0x0F000000u) != 0 ? 1 : 0;
			// A 16-bit pixel has one alpha bit, which the top nibble stands for.
			if (info.transferBits == 16)
				t->alpha_lo_nibble_ok = t->alpha_hi_nibble_ok;
		}
		else if ((t->dirty_areas.ChannelsUnion() & 8) != 0 && info.transferBits != 24)
		{
			if (!request.preload || filled)
			{
				t->alpha_hi_nibble_ok = 1;
				t->alpha_lo_nibble_ok = 1;
			}
			else
			{
				// Only recent uploads of this buffer say which alpha bits memory holds; the age is
				// measured against the current draw counter.
				const uint64_t counter = m_host.DrawCounter();
				const std::vector<GSTransferRecord>& records = m_host.TransferRecords();
				const uint32_t end = GSLocalMemory::EndBlockOfRect(t->Tbp0(), t->Tbw(), psm,
					{0, 0, request.size.width, request.size.height});
				// Goes from the newest record back, so the first one 101 or more draws old ends
				// the search.
				for (auto it = records.rbegin(); it != records.rend(); ++it)
				{
					if (counter - static_cast<uint64_t>(it->drawNumber) >= AlphaRecordAge)
						break;
					if (Base(*it) != t->Tbp0() || !GSPsmSameStorage(Format(*it), psm))
						continue;
					const bool sameWidth = Width(*it) == t->Tbw();
					// A transfer of another width counts only if it fills its rows to the right
					// edge and reaches the target's last block; at width 10 its right edge must be
					// 640.
					const bool spans = GSLocalMemory::EndBlockOfRect(Base(*it), Width(*it), Format(*it), it->rect) >= end &&
									   static_cast<int32_t>(Width(*it) * 64) == it->rect.right;
					if (!sameWidth && !spans)
						continue;
					// The two 4-bit formats each supply one alpha nibble, so either one proves
					// only its own half. Other matching formats prove both.
					t->alpha_hi_nibble_ok |= Format(*it) != GSPsm::P_4HL ? 1 : 0;
					t->alpha_lo_nibble_ok |= Format(*it) != GSPsm::P_4HH ? 1 : 0;
				}
			}
		}

		// The texture was requested cleared, so contents that came from clears alone need no
		// upload.
		if (filled && !t->dirty_areas.Empty())
			t->dirty_areas.Clear();
	}

	t->draw_use_count = 0;
	// With nothing to upload, a colour target with alpha starts in the corrected form.
	// RefreshFromMemory() undoes that if a later upload brings alpha above 128.
	if (t->dirty_areas.Empty() && !info.isDepth && (GSPsmChannelMask(psm) & 8) != 0)
		t->alpha_corrected = 1;
	t->last_draw_number = m_host.DrawCounter() + 1;
	MergeOverlappingTargets(*t, request.source);
	return t;
}

// Memory is consulted first, and found tells the older-targets step whether it supplied anything.
// The return value reflects the memory step only.
bool GSTextureCache::FillNewTarget(const NewTargetRequest& request, Target& target)
{
	bool found = false;
	const bool clearsOnly = FillFromMemory(request, target, found);
	FillFromOlderTargets(request, target, found);
	return clearsOnly;
}

// Marks what GS memory holds for the buffer as dirty, without uploading it. found is set once a
// usable record turns up, while the result is true only if the records found were all renderer
// clears. Early exits leave found untouched.
bool GSTextureCache::FillFromMemory(const NewTargetRequest& request, Target& target, bool& found)
{
	const GIFRegTEX0& TEX0 = request.tex0;
	const uint32_t bp = static_cast<uint32_t>(TEX0.TBP0);
	const uint32_t bw = static_cast<uint32_t>(TEX0.TBW);
	const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	const GSRect whole = {0, 0, request.size.width, request.size.height};

	if (m_host.Options().UserHacks_DisableDepthSupport && info.isDepth)
		return false;
	// Without a width only a buffer within one page has a layout to read.
	if (bw == 0 && (request.size.width > info.pageSize.width || request.size.height > info.pageSize.height))
		return false;

	const uint32_t end = GSLocalMemory::EndBlockOfRect(bp, bw, psm, whole);
	const uint32_t mask = GSPsmChannelMask(psm);
	const bool linear = info.transferBits >= 16;

	target.ExtendValidArea({0, 0, request.valid_size.width, request.valid_size.height}, true);

	std::vector<GSTransferRecord>& records = m_host.TransferRecords();
	const uint64_t counter = m_host.DrawCounter();
	bool allClears = true;

	if (request.is_frame || request.preload)
	{
		// Only records of the current or the previous draw qualify: at counter 100 the search
		// stops at the first record numbered below 99. A matching clear is consumed, so it cannot
		// vouch for another target.
		for (size_t i = records.size(); i-- > 0;)
		{
			const GSTransferRecord& record = records[i];
			if (record.drawNumber < static_cast<int64_t>(counter) - 1)
				break;
			if (record.kind == GSTransferRecord::RendererClear && Base(record) == bp && Width(record) == bw)
			{
				records.erase(records.begin() + static_cast<std::ptrdiff_t>(i));
				found = true;
				break;
			}
		}
		target.AddDirtyArea(whole, psm, bw, mask, linear);
		return found;
	}

	const GSRect validRect = {0, 0, request.valid_size.width, request.valid_size.height};
	// When old contents are not to be kept and the draw covers the whole valid area, there is
	// nothing worth loading.
	if ((!request.keep_contents && request.draw_rect == validRect) || records.empty())
		return false;

	const int64_t newest = records.back().drawNumber;
	GSRect covered = {0, 0, 0, 0};
	bool anyCovered = false;
	for (size_t i = records.size(); i-- > 0;)
	{
		const GSTransferRecord& record = records[i];
		if (newest - record.drawNumber > TransferWindow)
			break;

		const uint32_t dbp = Base(record);
		const uint32_t dbw = Width(record);
		const uint32_t dpsm = Format(record);
		const uint32_t recordStart = GSLocalMemory::BlockNumberAt(dbp, dbw, dpsm, record.rect);
		const uint32_t recordEnd = GSLocalMemory::EndBlockOfRect(dbp, dbw, dpsm, record.rect);
		if (recordEnd < bp || recordStart > end || !GSPsmSameStorage(dpsm, psm))
			continue;

		const GSPsmInfo& dinfo = GSPsmInfoFor(dpsm);
		const bool sameBpp = dinfo.storageBits == info.storageBits;
		const uint32_t dbw1 = std::max(dbw, 1u);
		const uint32_t bw1 = std::max(bw, 1u);
		const bool sameLayout = dbp % PageBlocks == 0 || dbp == bp || (sameBpp && dbw1 == bw1);
		const bool aligned =
			record.rect.left % dinfo.pageSize.width == 0 && record.rect.top % dinfo.pageSize.height == 0;
		// Widths count in units of 64 pixels, so a width of 10 means 10 pages per row with pages
		// 64 wide but 5 with pages 128 wide. The raised minimum of 1 keeps a zero width from
		// giving zero pages.
		const int32_t recordPagesPerRow = static_cast<int32_t>(dbw1 * 64) / dinfo.pageSize.width;
		const int32_t targetPagesPerRow = static_cast<int32_t>(bw1 * 64) / info.pageSize.width;
		const GSRect firstPage = {0, 0, dinfo.pageSize.width, dinfo.pageSize.height};
		// The rectangle can be carried over directly if it lies within one page's height and its
		// rows are no longer than the target's, sits in the first page, covers full rows from a
		// page edge, or both buffers have equally many pages per row.
		const bool simple =
			(recordPagesPerRow <= targetPagesPerRow && record.rect.right - record.rect.left <= static_cast<int32_t>(dbw1 * 64) &&
				record.rect.bottom - record.rect.top <= dinfo.pageSize.height) ||
			(Contains(firstPage, record.rect) && aligned) ||
			(record.rect.left == 0 && record.rect.right == static_cast<int32_t>(dbw1 * 64) && aligned) ||
			recordPagesPerRow == targetPagesPerRow;

		GSRect carried;
		if (sameLayout && simple && (sameBpp || aligned))
		{
			GSRect rect = record.rect;
			uint32_t fromBase = dbp;
			// Colour and depth order the blocks within a page differently, so only whole pages
			// correspond. The base is cut to its page as well: 0x1234 & 0x3FE0 is 0x1220.
			if (dinfo.isDepth != info.isDepth)
			{
				rect = PageAligned(rect, dpsm);
				fromBase = dbp & 0x3FE0;
			}
			carried = TranslateTargetRect(target, fromBase, dpsm, dbw, rect, true);
		}
		else if (dbp == bp)
		{
			carried = record.rect;
		}
		else
		{
			const OffsetQueryResult answer = SurfaceOffsetBetween({dpsm, dbp, dbw, record.rect, psm, bp, bw, whole});
			carried = answer.found ? answer.rect : GSRect{0, 0, 0, 0};
		}

		// The first rectangle is taken as it is; joining it to the initial zero rectangle could
		// pull the origin in.
		covered = anyCovered ? Union(covered, carried) : carried;
		anyCovered = true;
		found = true;
		allClears = allClears && record.kind == GSTransferRecord::RendererClear;

		// This record writes every block from the target's start to its end, so older ones are
		// superseded and the search stops.
		if (dbp <= bp && recordEnd >= end)
		{
			if (dbp == bp && dbw == bw && dpsm == psm)
				target.ExtendValidArea(record.rect, true);
			// A record ending exactly with the target is used up. Erasing it invalidates the
			// record reference, so the loop must be left right after.
			if (recordEnd == end && dbp == bp)
				records.erase(records.begin() + static_cast<std::ptrdiff_t>(i));
			break;
		}
		if (Intersect(covered, whole) == whole)
			break;
	}

	// Transfers may reach past the buffer, so the result is clipped. With keep_contents the whole
	// buffer is marked instead, because the parts no record covers must be loaded too.
	const GSRect clipped = Intersect(covered, whole);
	if (anyCovered && !IsEmpty(clipped))
		target.AddDirtyArea(request.keep_contents ? whole : clipped, psm, bw, mask, linear);
	return found && allClears;
}
