// The areas of a target: where memory is newer (dirty areas) and their upload, the valid area,
// the texture's size, and taking over another target's contents.

#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"

#include "common/Logging.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Memory/GSSwizzleTables.h"
#include "core/GS/Memory/GSTexelMinMax.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheHost.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace
{
	using namespace GSRectOps;

	GSRectF ToFloat(const GSRect& r)
	{
		return {static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right), static_cast<float>(r.bottom)};
	}

	GSRectF Scaled(const GSRect& r, float scale)
	{
		return {static_cast<float>(r.left) * scale, static_cast<float>(r.top) * scale, static_cast<float>(r.right) * scale,
			static_cast<float>(r.bottom) * scale};
	}

	// Rounds up, so a partly covered texel still belongs to the area: edge 5 at scale 1.5 gives
	// 7.5, which becomes 8.
	int32_t ScaledEdge(int32_t edge, float scale)
	{
		return static_cast<int32_t>(std::ceil(static_cast<float>(edge) * scale));
	}

	// A single-channel float colour texture counts as depth too, so callers must test this rather
	// than IsDepthStencil() alone when they choose a copy path.
	bool HoldsDepth(const GSTexture* texture)
	{
		return texture->IsDepthStencil() || texture->Format() == GSTextureFormat::R32F;
	}

	bool Is24BitFormat(uint32_t psm)
	{
		return GSPsmInfoFor(psm).formatClass == static_cast<uint16_t>(GSFormatClass::Color24);
	}

	// The GS size a texture really holds at a scale: at most the size asked for, and no more than
	// the device gave when it clamped the texture to its largest size.
	GSSize HeldSize(const GSTexture* texture, float scale, GSSize wanted)
	{
		// Rounded down, so the GS size never claims a column the texture lacks: 1000 wanted at
		// scale 3 needs 3000 texels, and a texture 2048 wide holds floor(682.67) = 682.
		if (texture->Width() < ScaledEdge(wanted.width, scale))
			wanted.width = static_cast<int32_t>(std::floor(static_cast<float>(texture->Width()) / scale));
		if (texture->Height() < ScaledEdge(wanted.height, scale))
			wanted.height = static_cast<int32_t>(std::floor(static_cast<float>(texture->Height()) / scale));
		return wanted;
	}
} // namespace

// Keeps the list short by joining the new rectangle with entries of the same format, width and
// channels that touch it or lie inside it. Entries that differ in one of these stay separate,
// because they are read or written differently on refresh. An empty rectangle changes nothing, and
// one already inside a matching entry is dropped, leaving that entry's linear flag as it was.
void GSTextureCache::Target::AddDirtyArea(const GSRect& rect, uint32_t psm, uint32_t bw, uint32_t channelMask,
	bool linearUpload)
{
	if (IsEmpty(rect))
		return;

	GSRect r = rect;
	bool merged = false;
	for (size_t i = dirty_areas.Size(); i-- > 0;)
	{
		const GSDirtyArea& e = dirty_areas[i];
		if (e.psm != psm || e.bw != bw || e.channel_mask != channelMask)
			continue;
		if (!merged && Contains(e.rect, r))
			return;

		// Neighbours are compared after clamping to the valid area, so edges that differ only
		// outside it do not keep two areas apart. The union below still uses the unclamped
		// rectangles.
		const GSRect f = ClampInto(e.rect, valid_area);
		const GSRect g = ClampInto(r, valid_area);
		// The two must have the same left and right edges and touch or overlap vertically. With f
		// covering rows 0-32 and g rows 32-64 of the same columns, 0 < 32 <= 32 holds, and they
		// join into rows 0-64 without taking in foreign pixels.
		const bool verticalNeighbours = f.left == g.left && f.right == g.right &&
										((f.top < g.top && g.top <= f.bottom) || (f.top <= g.bottom && g.bottom < f.bottom));
		const bool horizontalNeighbours = f.top == g.top && f.bottom == g.bottom &&
										  ((f.left < g.left && g.left <= f.right) || (f.left <= g.right && g.right < f.right));
		if (verticalNeighbours || horizontalNeighbours || Contains(g, f))
		{
			r = Union(r, e.rect);
			dirty_areas.Erase(i);
			merged = true;
			// Restarts the scan, since the grown rectangle may now touch entries already passed
			// over. It ends because each restart has removed one entry.
			i = dirty_areas.Size();
		}
	}
	// The joined area goes to the end of the list and carries the linear flag of this call, not
	// those of the entries it absorbed.
	dirty_areas.Add({r, psm, bw, channelMask, linearUpload ? 1u : 0u});

	// Nothing the GPU drew is left that memory does not supersede.
	if (!IsEmpty(drawn_area) && dirty_areas[0].channel_mask == GSPsmChannelMask(Psm()) &&
		Contains(dirty_areas.UnionIn(tex0_value, gs_size), drawn_area) && (dirty_areas.Size() == 1 || idle_vsyncs != 0))
		drawn_area = {0, 0, 0, 0};
}

// Replaces the texture by one for width x height GS pixels at the current upscale, so a caller
// that changes the scale must set upscale first. Without force an unchanged texel size returns
// true at once. On failure the target keeps its old texture and size. On success the old texture
// goes to the pool (giveBack), is deleted, or with keepOld is left to its new owner, and pointers
// to it taken earlier must not be used as the target's texture.
bool GSTextureCache::Target::ResizeTexture(int32_t width, int32_t height, bool giveBack, bool force, const GSRect* copyRect,
	bool keepOld)
{
	GSTextureCache* cache = GSActiveTextureCache;
	GSDevice* device = GSActiveDevice;
	GSTexture* old = host_texture;
	if (!cache || !device || !old)
		return false;

	const GSSize size = {ScaledEdge(width, upscale), ScaledEdge(height, upscale)};
	if (size == old->Size() && !force)
		return true;

	// True when part of the new texture lies beyond what the old one can fill, in either
	// direction.
	const bool grows = size.width > old->Width() || size.height > old->Height();
	GSTexture* fresh = device->FetchForCopy(old, size, grows, true);
	if (!fresh)
	{
		Logging::InfoErrorPrintf("(ResizeTexture) Failed to allocate %dx%d texture from %dx%d texture", old->Width(),
			old->Height(), size.width, size.height);
		return false;
	}

	// Only defined contents are copied as pixels. A pending clear or an undefined state is handed
	// on as a state, which saves a draw and keeps the clear value.
	switch (old->State())
	{
		case GSTextureState::ClearPending:
			if (fresh->IsDepthStencil() || (fresh->IsRenderTarget() && fresh->Format() == GSTextureFormat::R32F))
				GSDevice::MarkDepthClear(fresh, old->ClearDepth());
			else
				GSDevice::MarkColorClear(fresh, old->ClearColor());
			break;
		case GSTextureState::Undefined:
			GSDevice::MarkInvalidated(fresh);
			break;
		case GSTextureState::Defined:
		{
			// The copy rectangle is in texels, not GS pixels. By default it is the part both
			// textures share; a caller's copyRect counts only together with force, where the old
			// texture is stretched onto it.
			const GSRect rect = (force && copyRect) ?
									*copyRect :
									GSRect{0, 0, std::min(size.width, old->Width()), std::min(size.height, old->Height())};
			if (HoldsDepth(fresh))
			{
				// Depth is filtered only while the target still waits for its rescale and sits
				// below the host's scale; otherwise its values are copied unblended.
				const bool linear = rescale_pending && upscale < cache->m_host.UpscaleMultiplier();
				if (force)
				{
					device->StretchUnitRect(old, fresh, ToFloat(rect), linear, 32, 32);
				}
				else
				{
					// The same part of the old texture lands in the same place, as the colour copy
					// does: the whole old texture only when it fits.
					const GSRectF part = {0.0f, 0.0f, static_cast<float>(rect.right) / static_cast<float>(old->Width()),
						static_cast<float>(rect.bottom) / static_cast<float>(old->Height())};
					device->CopyStretched(old, part, fresh, ToFloat(rect), linear, 32, 32);
				}
			}
			else if (force)
			{
				device->StretchUnitRect(old, fresh, ToFloat(rect), false, 32, 32);
			}
			else
			{
				device->CopyRegion(old, fresh, rect, 0, 0);
			}
			break;
		}
	}

	const uint64_t freshBytes = GSDevice::PoolMemoryOf(fresh);
	if (keepOld)
	{
		// The old texture went to another owner and stays counted with the targets.
		cache->m_targetBytes += freshBytes;
	}
	else
	{
		// The old texture's bytes are taken off here, before it is pooled or deleted, because its
		// size must still be readable.
		cache->m_targetBytes += freshBytes;
		cache->m_targetBytes -= GSDevice::PoolMemoryOf(old);
		if (giveBack)
			device->ReturnTextureToPool(old);
		else
			delete old;
	}
	host_texture = fresh;
	// May be smaller than the size asked for when the device clamped the texture, so callers
	// should read gs_size again instead of assuming their width and height.
	gs_size = HeldSize(fresh, upscale, {width, height});
	return true;
}

// Uploads the dirty areas in two stages: GS memory is read unscaled into one staging texture the
// size of the areas' union, then each area is stretched from there into the host texture at the
// target's scale. If the texture or the staging texture is missing, the areas stay dirty for a
// later call. The host texture may be replaced on the way through RemoveAlphaCorrection(), so
// callers must fetch the pointer after this returns. noCorrection only prevents a switch to the
// corrected alpha form.
void GSTextureCache::Target::RefreshFromMemory(bool noCorrection)
{
	// Reset before the empty check, so a call with nothing to upload also counts as use.
	// AddDirtyArea() reads this counter when it decides whether the drawn area is superseded.
	idle_vsyncs = 0;
	if (dirty_areas.Empty())
		return;

	GSTextureCache* cache = GSActiveTextureCache;
	GSDevice* device = GSActiveDevice;
	if (!cache || !device || !host_texture)
		return;

	const OlvixConfig::GraphicsOptions& options = cache->m_host.Options();
	if (IsDepth() && options.UserHacks_DisableDepthSupport)
	{
		dirty_areas.Clear();
		return;
	}

	// Everything below is placed relative to u: staging texel (0, 0) stands for GS pixel (u.left,
	// u.top).
	const GSRect u = dirty_areas.UnionIn(tex0_value, gs_size);
	if (IsEmpty(u))
	{
		dirty_areas.Clear();
		return;
	}
	const int32_t uw = u.right - u.left;
	const int32_t uh = u.bottom - u.top;

	GSTexture* staging = device->AllocateTexture(uw, uh, 1, GSTextureFormat::RGBA8, false);
	if (!staging)
	{
		Logging::InfoErrorPrintf("Failed to allocate %dx%d for update source", uw, uh);
		return;
	}
	// Written in place when the device maps it with rows the block readers can fill; otherwise
	// through the scratch buffer in row bands that fit it.
	GSTextureMapping mapping{};
	bool mapped = staging->Map(mapping, nullptr, 0);
	if (mapped && ((mapping.pitch % 16) != 0 || (reinterpret_cast<uintptr_t>(mapping.bits) % 16) != 0))
	{
		staging->Unmap();
		mapped = false;
	}

	GSLocalMemory& memory = cache->m_host.LocalMemory();
	const uint32_t psm = Psm();
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	const bool deep = info.transferBits > 15;
	const bool is24 = Is24BitFormat(psm);
	// 24-bit colour is read whole in the 32-bit layout, alpha byte included.
	const uint32_t readPsm = psm == GSPsm::C_24 ? GSPsm::C_32 : psm;
	const GSOffset layout(Tbp0(), Tbw(), readPsm);
	const int32_t blockHeight = GSPsmInfoFor(readPsm).blockSize.height;
	// A 16-bit pixel's top bit becomes alpha 0x80, the form the 16-bit conversions read.
	GIFRegTEXA texa{};
	texa.TA1 = 0x80;

	const uint8_t bilinearHack = options.UserHacks_BilinearHack;
	uint8_t alphaLow = 255;
	uint8_t alphaHigh = 0;
	bool scanned = false;
	bool wroteAlpha = false;
	std::vector<GSStretchRect> batch;
	batch.reserve(dirty_areas.Size());

	for (size_t i = 0; i < dirty_areas.Size(); i++)
	{
		const GSDirtyArea& area = dirty_areas[i];
		// c bounds what is drawn into the target and a what is read from memory. The read lands at
		// a's offset from u, and the stretch later samples only c.
		const GSRect c = dirty_areas.RectAt(i, tex0_value, u, false);
		if (IsEmpty(c))
			continue;
		const GSRect a = dirty_areas.RectAt(i, tex0_value, u, true);
		const int32_t aw = a.right - a.left;
		const int32_t ah = a.bottom - a.top;

		const bool alpha = (area.channel_mask & GSWriteMask::A) != 0;
		wroteAlpha |= alpha;
		// With a 24-bit format the alpha byte is measured only if the target holds at least one
		// valid alpha nibble; otherwise the byte says nothing about the target.
		const bool scan = alpha && deep && (!is24 || alpha_lo_nibble_ok || alpha_hi_nibble_ok);
		auto measure = [&](const uint8_t* texels, int32_t rows, int32_t pitch) {
			if (!scan)
				return;
			const GSTexelMinMax range = GSScanTexelMinMax(texels, aw, rows, pitch);
			alphaLow = std::min(alphaLow, range.minimum[3]);
			alphaHigh = std::max(alphaHigh, range.maximum[3]);
			scanned = true;
		};

		if (mapped)
		{
			uint8_t* destination = mapping.bits + static_cast<size_t>(a.top - u.top) * mapping.pitch +
								   static_cast<size_t>(a.left - u.left) * 4;
			memory.ReadTexture(layout, a, destination, static_cast<int>(mapping.pitch), texa);
			measure(destination, ah, static_cast<int32_t>(mapping.pitch));
		}
		else
		{
			// Rows are padded to 32 bytes: 10 texels take 40 bytes, and (40 + 31) & ~31 gives a
			// pitch of 64.
			const int32_t pitch = (aw * 4 + 31) & ~31;
			// The row count is cut to whole blocks once at least one block fits, so that bands do
			// not split blocks needlessly. A 100000-byte buffer at pitch 256 holds 390 rows; with
			// blocks 8 high that becomes 384.
			int32_t bandRows = static_cast<int32_t>(std::min<size_t>(cache->m_texelScratchSize / static_cast<size_t>(pitch), INT32_MAX));
			if (bandRows >= blockHeight)
				bandRows -= bandRows % blockHeight;
			if (bandRows <= 0)
			{
				Logging::InfoErrorPrintf("TC: A %d pixel wide row does not fit the scratch buffer.", aw);
				continue;
			}
			for (int32_t top = a.top; top < a.bottom; top += bandRows)
			{
				const GSRect band = {a.left, top, a.right, std::min(a.bottom, top + bandRows)};
				memory.ReadTexture(layout, band, cache->m_texelScratch, pitch, texa);
				measure(cache->m_texelScratch, band.bottom - band.top, pitch);
				staging->Upload({band.left - u.left, band.top - u.top, band.right - u.left, band.bottom - u.top},
					cache->m_texelScratch, static_cast<uint32_t>(pitch), 0);
			}
		}

		// Depth is filtered whenever the target is upscaled. For colour, option value 2 turns
		// filtering off, 1 forces it on, and other values follow the flag stored with the area.
		const bool linear = IsDepth() ? upscale != 1.0f :
										(upscale != 1.0f && bilinearHack != 2 && (bilinearHack == 1 || area.linear_upload));
		GSStretchRect entry{};
		entry.sourceRect = {static_cast<float>(c.left - u.left) / static_cast<float>(uw),
			static_cast<float>(c.top - u.top) / static_cast<float>(uh), static_cast<float>(c.right - u.left) / static_cast<float>(uw),
			static_cast<float>(c.bottom - u.top) / static_cast<float>(uh)};
		// Left and top round down while right and bottom round up, so texels partly covered at
		// fractional scales are refreshed as well. Pixels 3 to 5 at scale 1.5 become texels 4 to
		// 8.
		entry.destRect = {static_cast<int32_t>(std::floor(static_cast<float>(c.left) * upscale)),
			static_cast<int32_t>(std::floor(static_cast<float>(c.top) * upscale)), ScaledEdge(c.right, upscale),
			ScaledEdge(c.bottom, upscale)};
		entry.source = staging;
		entry.linear = linear;
		entry.writeMask = static_cast<uint8_t>(IsDepth() ? GSWriteMask::RGBA : (area.channel_mask & GSWriteMask::RGBA));
		batch.push_back(entry);
	}
	// The upload must end before the batch below lets the GPU read the staging texture.
	if (mapped)
		staging->Unmap();

	// The corrected-alpha form holds only while every alpha fits 0-128.
	if (!IsDepth() && wroteAlpha && deep)
	{
		// One flag describes the whole texture, so the corrected form is taken up only when the
		// refresh spans the valid area. A partial refresh with alpha up to 128 keeps the present
		// form. This has to be settled before the batch is drawn, because the flag selects the
		// shader and undoing the correction can replace host_texture.
		if (alphaHigh <= 128 && !is24 && !noCorrection && Contains(u, valid_area))
		{
			alpha_corrected = 1;
		}
		else if ((alphaHigh > 128 || is24) && alpha_corrected)
		{
			RemoveAlphaCorrection();
		}
	}

	if (!batch.empty())
	{
		const GSTextureFormat format = host_texture->Format();
		GSConvertShader shader = GSConvertShader::Invalid;
		if (format == GSTextureFormat::D32FS8 || format == GSTextureFormat::R32F)
		{
			if (info.transferBits == 16)
				shader = GSConvertShader::RGB5A1_TO_DEPTH16;
			else if (info.transferBits == 24)
				shader = GSConvertShader::RGBA8_TO_DEPTH24;
			else if (info.transferBits == 32)
				shader = GSConvertShader::RGBA8_TO_DEPTH32;
		}
		else if (format == GSTextureFormat::RGBA8)
		{
			// New texels must be written in the form the rest of the texture already has, hence
			// the choice by alpha_corrected.
			shader = (!IsDepth() && alpha_corrected) ? GSConvertShader::RTA_CORRECTION : GSConvertShader::COPY;
		}

		if (shader != GSConvertShader::Invalid)
		{
			// The shader's linear setting comes from the first entry. On a depth target that
			// speaks for the whole batch, since its entries all derive the flag from the upscale
			// alone.
			const GSConvertStretchWord word = GSConvertStretchWord::Make(shader, GSWriteMask::RGBA)
												  .WithDepthTarget(format == GSTextureFormat::D32FS8)
												  .WithShaderLinear(GSConvertShaderWritesDepthFromColor(shader) && batch.front().linear);
			// The device's own batching may give every entry of a colour copy the first entry's
			// channels, so areas of other channels go in batches of their own.
			const auto sameMask = [&batch](const GSStretchRect& entry) { return entry.writeMask == batch.front().writeMask; };
			if (std::all_of(batch.begin(), batch.end(), sameMask))
			{
				device->StretchRectBatch(batch, host_texture, word);
			}
			else
			{
				// Sorting brings equal channel masks together, and the loop below submits one
				// batch per run: masks 7, 8, 7 become 7, 7, 8 and go out as two batches. The
				// stable sort keeps the areas of one mask in list order.
				std::stable_sort(batch.begin(), batch.end(),
					[](const GSStretchRect& a, const GSStretchRect& b) { return a.writeMask < b.writeMask; });
				for (size_t first = 0; first < batch.size();)
				{
					size_t end = first + 1;
					while (end < batch.size() && batch[end].writeMask == batch[first].writeMask)
						end++;
					device->StretchRectBatch(std::span<const GSStretchRect>(batch.data() + first, end - first), host_texture, word);
					first = end;
				}
			}
		}
		else
		{
			Logging::InfoWarningPrintf("TC: No conversion refreshes a texture of format %u from PSM %s.",
				static_cast<unsigned>(format), GSPsmName(psm));
		}
	}

	if (scanned)
	{
		// Only a single area equal to the valid area replaces the known alpha range. Any other
		// refresh can merely widen it, as texels outside the areas keep their old alpha: a range
		// of 10-90 joined with 40-128 becomes 10-128.
		if (dirty_areas.Size() == 1 && u == valid_area)
		{
			lowest_alpha = alphaLow;
			highest_alpha = alphaHigh;
		}
		else
		{
			lowest_alpha = std::min<int32_t>(lowest_alpha, alphaLow);
			highest_alpha = std::max<int32_t>(highest_alpha, alphaHigh);
		}
		if (alphaLow != alphaHigh)
			alpha_varies = 1;
	}

	device->ReturnTextureToPool(staging);

	// A depth target that a draw keeps a copy of passes the refresh on to that copy.
	if (IsDepth() && cache->m_temporaryTexture && Tbp0() == static_cast<uint32_t>(cache->m_temporaryDesc.base_block))
	{
		// One target texel in GS pixels. It extends the copy past the right and bottom edges: at
		// scale 2 the step is 0.5, so a right edge of 64 reads up to 64.5 and writes up to texel
		// 129. The copy's y_offset then moves the destination down.
		const float step = 1.0f / upscale;
		const float gw = static_cast<float>(gs_size.width);
		const float gh = static_cast<float>(gs_size.height);
		const GSRectF source = {static_cast<float>(u.left) / gw, static_cast<float>(u.top) / gh,
			(static_cast<float>(u.right) + step) / gw, (static_cast<float>(u.bottom) + step) / gh};
		const float offset = static_cast<float>(cache->m_temporaryDesc.y_offset);
		const GSRectF destination = {static_cast<float>(u.left) * upscale, (static_cast<float>(u.top) + offset) * upscale,
			(static_cast<float>(u.right) + step) * upscale, (static_cast<float>(u.bottom) + step + offset) * upscale};
		device->CopyStretched(host_texture, source, cache->m_temporaryTexture, destination, false, 32, 32);
	}

	dirty_areas.Clear();
}

// Redraws the valid area through the decorrection shader into a second texture of the same size
// and swaps that in. The copy is needed because the shader reads the texture whose contents it
// converts. When highest_alpha is 0 there is no alpha to convert, and only the flag changes.
void GSTextureCache::Target::RemoveAlphaCorrection()
{
	GSDevice* device = GSActiveDevice;
	if (IsDepth() || !alpha_corrected)
		return;
	if (highest_alpha > 0 && device && host_texture)
	{
		GSTexture* old = host_texture;
		const GSRect textureRect = {0, 0, old->Width(), old->Height()};
		const GSRect area = Intersect({static_cast<int32_t>(std::floor(static_cast<float>(valid_area.left) * upscale)),
										  static_cast<int32_t>(std::floor(static_cast<float>(valid_area.top) * upscale)),
										  ScaledEdge(valid_area.right, upscale), ScaledEdge(valid_area.bottom, upscale)},
			textureRect);
		GSTexture* fresh = device->FetchForCopy(old, old->Size(), !Contains(area, textureRect), true);
		if (fresh && !IsEmpty(area))
		{
			const GSRectF source = {static_cast<float>(area.left) / static_cast<float>(old->Width()),
				static_cast<float>(area.top) / static_cast<float>(old->Height()),
				static_cast<float>(area.right) / static_cast<float>(old->Width()),
				static_cast<float>(area.bottom) / static_cast<float>(old->Height())};
			device->StretchRectWithShader(old, source, fresh, ToFloat(area),
				GSConvertStretchWord::Make(GSConvertShader::RTA_DECORRECTION, GSWriteMask::RGBA), false);
			device->ReturnTextureToPool(old);
			host_texture = fresh;
		}
		else if (fresh)
		{
			device->ReturnTextureToPool(fresh);
		}
	}
	alpha_corrected = 0;
}

// Grows a target whose valid area already reaches the right and bottom edges of its texture, so
// that a read may go past them. The added strips are only marked dirty here; RefreshFromMemory()
// fills them later. Growth of less than two pixels in both directions is ignored.
void GSTextureCache::ExtendTargetForRead(Target& target, const GSRect& rect, uint32_t TBP0, uint32_t PSM, uint32_t TBW)
{
	const GSRect valid = target.valid_area;
	if (valid.right < target.gs_size.width || valid.bottom < target.gs_size.height)
		return;
	const int32_t dx = std::max(rect.right - valid.right, 0);
	const int32_t dy = std::max(rect.bottom - valid.bottom, 0);
	if (dx < 2 && dy < 2)
		return;

	const uint32_t channels = GSPsmChannelMask(target.Psm());
	// The bottom strip spans the new width and the right strip only the old height, so they do not
	// overlap. A valid area of 640x448 read up to 700x512 gives columns 0-700 of rows 448-512 and
	// columns 640-700 of rows 0-448. A strip without extent is dropped by AddDirtyArea().
	target.AddDirtyArea({valid.left, valid.bottom, valid.right + dx, valid.bottom + dy}, target.Psm(), target.Tbw(), channels, false);
	target.AddDirtyArea({valid.right, valid.top, valid.right + dx, valid.bottom}, target.Psm(), target.Tbw(), channels, false);

	// Growth by exactly two marks the strips without extending the valid area.
	const GSRect grown = {valid.left, valid.top, valid.right + dx, valid.bottom + dy};
	if (valid == GSRect{0, 0, 0, 0})
		target.ExtendValidArea(grown, false);
	else if (dx >= 3 || dy >= 3)
		target.ExtendValidArea(grown, true);

	RememberTargetHeight(TBP0, TBW, PSM, valid.right + dx, valid.bottom + dy, true);
	// Taking the larger value for each side keeps growth in one direction from shrinking the
	// other.
	target.ResizeTexture(std::max(valid.right + dx, target.gs_size.width), std::max(valid.bottom + dy, target.gs_size.height),
		true, false, nullptr, false);
}

namespace
{
	// The block tables of the colour formats; a depth format numbers its page's blocks as the
	// colour format of its swizzle does, with bits 3 and 4 flipped.
	constexpr uint32_t DepthBlockFlip = 0x18;

	const uint8_t (&ColourBlockTable(uint32_t psm))[8][8]
	{
		switch (psm & 0xF)
		{
			case GSPsm::C_16: return GSSwizzleTables::blockTable16;
			case GSPsm::C_16S: return GSSwizzleTables::blockTable16S;
			default: return GSSwizzleTables::blockTable32;
		}
	}

	bool IsDepthPsm(uint32_t psm)
	{
		return (psm & 0x30) == 0x30;
	}

	// Formats of the two kinds that share one swizzle (Z_32 and C_24, Z_16S and C_16S, ...).
	bool SwizzleTwins(uint32_t a, uint32_t b)
	{
		// The 32-bit and 24-bit layouts count as one swizzle although their low digits differ, so
		// 0x30 pairs with 0x01. Other formats must agree in the low four bits.
		const bool twin32 = (a & 0xE) == 0 && (b & 0xE) == 0;
		const GSPsmInfo& infoA = GSPsmInfoFor(a);
		const GSPsmInfo& infoB = GSPsmInfoFor(b);
		return IsDepthPsm(a) != IsDepthPsm(b) && (twin32 || (a & 0xF) == (b & 0xF)) &&
			   infoA.storageBits == infoB.storageBits && infoA.pageSize == infoB.pageSize;
	}

	// The step by which a block moves between the two kinds' pages: where the colour page's first
	// block lies in the depth page. Flipping two bits of the block number is the same move for
	// every block, a power of two across and down, so whole pieces of that size move together.
	GSSize KindStep(uint32_t psm)
	{
		// Searches the page for the block whose number is the first block's with bits 3 and 4
		// flipped, and returns its position in pixels. Found at column 4, row 2 of 8x8 blocks, it
		// gives a step of 32x16. A zero size means there is no such block, and CopyAcrossKinds()
		// then copies straight.
		const GSPsmInfo& info = GSPsmInfoFor(psm);
		const uint8_t (&table)[8][8] = ColourBlockTable(psm);
		const int32_t columns = info.pageSize.width / info.blockSize.width;
		const int32_t rows = info.pageSize.height / info.blockSize.height;
		for (int32_t by = 0; by < rows; by++)
			for (int32_t bx = 0; bx < columns; bx++)
				if (table[by][bx] == (table[0][0] ^ DepthBlockFlip))
					return {bx * info.blockSize.width, by * info.blockSize.height};
		return {0, 0};
	}
} // namespace

// Copies between a colour and a depth texture so that each pixel ends up where the other kind
// would find the same memory. If the formats are not twins, the area is stretched over in one
// piece. Source coordinates are fractions of fromSize, so the source may have another scale than
// the destination, whose scale is passed in.
void GSTextureCache::CopyAcrossKinds(GSDevice& device, GSTexture* from, GSSize fromSize, GSSize area, uint32_t fromPsm,
	GSTexture* to, uint32_t toPsm, float scale, uint32_t colourBits, uint32_t depthBits)
{
	if (fromSize.width <= 0 || fromSize.height <= 0 || area.width <= 0 || area.height <= 0)
		return;
	const float width = static_cast<float>(fromSize.width);
	const float height = static_cast<float>(fromSize.height);
	const GSSize step = KindStep(fromPsm);
	if (!SwizzleTwins(fromPsm, toPsm) || step.width <= 0 || step.height <= 0)
	{
		device.CopyStretched(from, {0.0f, 0.0f, static_cast<float>(area.width) / width, static_cast<float>(area.height) / height},
			to, Scaled({0, 0, area.width, area.height}, scale), false, colourBits, depthBits);
		return;
	}
	const GSConvertStretchWord word = GSDevice::ConvertShaderFor(from->Format(), to->Format(), colourBits, depthBits);
	const GSSize page = GSPsmInfoFor(fromPsm).pageSize;
	std::vector<GSStretchRect> pieces;
	for (int32_t y = 0; y < area.height; y += step.height)
	{
		for (int32_t x = 0; x < area.width; x += step.width)
		{
			const GSRect piece = {x, y, std::min(x + step.width, area.width), std::min(y + step.height, area.height)};
			// Within its page the piece's corner moves by the step; the pages stay in place.
			const int32_t tx = (x & ~(page.width - 1)) | ((x & (page.width - 1)) ^ step.width);
			// The mask arithmetic relies on page sizes being powers of two. With a page 32 high
			// and a step of 16, y = 48 splits into page start 32 and offset 16; 16 ^ 16 = 0, so
			// the piece goes to 32, and the one at 32 goes to 48.
			const int32_t ty = (y & ~(page.height - 1)) | ((y & (page.height - 1)) ^ step.height);
			const GSRectF moved = Scaled({tx, ty, tx + (piece.right - piece.left), ty + (piece.bottom - piece.top)}, scale);
			GSStretchRect r{};
			r.sourceRect = {static_cast<float>(piece.left) / width, static_cast<float>(piece.top) / height,
				static_cast<float>(piece.right) / width, static_cast<float>(piece.bottom) / height};
			r.destRect = {static_cast<int32_t>(moved.left), static_cast<int32_t>(moved.top), static_cast<int32_t>(moved.right),
				static_cast<int32_t>(moved.bottom)};
			r.source = from;
			r.linear = false;
			r.writeMask = word.WriteMask();
			pieces.push_back(r);
		}
	}
	device.StretchRectBatch(pieces, to, word);
}

// Lets the destination take over the source's pixels, growing it first if the source's valid area
// reaches further. Returns false before changing either target when a texture is missing or the
// larger one cannot be had.
bool GSTextureCache::CopyTargetContents(Target& destination, Target& source)
{
	GSDevice* device = GSActiveDevice;
	GSTexture* old = destination.host_texture;
	if (!device || !old || !source.host_texture)
		return false;

	GSSize size = {std::max(destination.gs_size.width, source.valid_area.right),
		std::max(destination.gs_size.height, source.valid_area.bottom)};
	GSTexture* fresh = nullptr;
	if (size != destination.gs_size)
	{
		fresh = device->FetchForCopy(old, {ScaledEdge(size.width, destination.upscale), ScaledEdge(size.height, destination.upscale)},
			true, true);
		if (!fresh)
			return false;
		size = HeldSize(fresh, destination.upscale, size);
		// The byte count switches to the new texture now, though the old one is returned only at
		// the end: its alpha may still be needed.
		m_targetBytes += GSDevice::PoolMemoryOf(fresh);
		m_targetBytes -= GSDevice::PoolMemoryOf(old);
		RememberTargetHeight(destination.Tbp0(), destination.Tbw(), destination.Psm(), size.width, size.height, true);
	}

	// What the source brings replaces the colour that memory was to supply there.
	const GSRect covered = {0, 0, source.gs_size.width, source.gs_size.height};
	// Runs backwards so that erasing an entry does not skip the next one. An area with mask 15
	// keeps 8 and still gets its alpha from memory, while one with mask 7 drops to 0 and is
	// removed.
	for (size_t i = destination.dirty_areas.Size(); i-- > 0;)
	{
		GSDirtyArea& area = destination.dirty_areas[i];
		GSRect r = area.RectIn(destination.tex0_value, false);
		r = {std::max(r.left, 0), std::max(r.top, 0), std::max(r.right, 0), std::max(r.bottom, 0)};
		if (IsEmpty(Intersect(r, covered)))
			continue;
		area.channel_mask &= ~static_cast<uint32_t>(GSWriteMask::RGB);
		if (area.channel_mask == 0)
			destination.dirty_areas.Erase(i);
	}

	source.RefreshFromMemory(false);

	GSTexture* into = fresh ? fresh : old;
	// Read only after the refresh above, which may have given the source a different texture.
	GSTexture* from = source.host_texture;
	switch (from->State())
	{
		case GSTextureState::ClearPending:
			// A depth clear becomes the colour whose bytes hold its Z.
			GSDevice::MarkColorClear(into, HoldsDepth(from) ? GSTexture::DepthToZ(from->ClearDepth()) : from->ClearColor());
			break;
		case GSTextureState::Undefined:
			break;
		case GSTextureState::Defined:
		{
			const GSSize area = {std::min(size.width, source.gs_size.width), std::min(size.height, source.gs_size.height)};
			CopyAcrossKinds(*device, from, source.gs_size, area, source.Psm(), into, destination.Psm(), destination.upscale, 32, 24);
			break;
		}
	}

	if (fresh)
	{
		// The enlarged texture does not yet hold the destination's own alpha, so that channel
		// alone is copied from the old texture, texel for texel. This must happen before the old
		// texture goes back to the pool.
		if (destination.alpha_lo_nibble_ok || destination.alpha_hi_nibble_ok)
		{
			device->StretchRectMasked(old, {0.0f, 0.0f, 1.0f, 1.0f}, fresh,
				{0.0f, 0.0f, static_cast<float>(old->Width()), static_cast<float>(old->Height())}, false, false, false, true,
				32, 32);
		}
		device->ReturnTextureToPool(old);
		destination.host_texture = fresh;
	}
	destination.gs_size = size;
	destination.color_channels_ok = 1;
	destination.wide_format = 1;
	return true;
}
