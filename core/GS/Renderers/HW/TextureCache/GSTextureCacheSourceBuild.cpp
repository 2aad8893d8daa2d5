// Building a new source: from GS memory (filled block by block as draws read it, or shared with
// the hash cache), or from a target that holds the texture's memory, sampled directly or copied
// through a conversion on the GPU.

#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include "common/Logging.h"
#include "core/GS/Memory/GSClut.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSDeviceShaders.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheHost.h"

#include <algorithm>
#include <cmath>

namespace
{
	using namespace GSRectOps;

	// Transfers younger than this many draws say how much of a texture was written.
	constexpr uint64_t RecentTransferDraws = 11;

	// For values from 0 up and a step above 0: with step 64, 65 gives 128 and 64 stays 64.
	int32_t RoundUpTo(int32_t value, int32_t step)
	{
		return (value + step - 1) / step * step;
	}

} // namespace

// Sets the lowest and highest alpha that sampling the target through this source's format can
// give, so that later decisions need not read any texels. The result depends on the target's alpha
// range at the time of the call.
void GSTextureCache::Source::TakeTargetAlpha(const Target& t, const GIFRegTEXA& TEXA, bool wide)
{
	alpha_known = 1;
	const uint8_t ta0 = static_cast<uint8_t>(TEXA.TA0);
	const uint8_t ta1 = static_cast<uint8_t>(TEXA.TA1);
	// The 24-bit formats, colour and depth, have 1 in the low four bits. They store no alpha: TA0
	// stands in for it, and with AEM set black texels get 0.
	if ((Psm() & 0xF) == 1)
	{
		texel_alpha_low = TEXA.AEM ? 0 : ta0;
		texel_alpha_high = ta0;
		return;
	}
	if (wide)
	{
		texel_alpha_low = static_cast<uint8_t>(std::clamp(t.lowest_alpha, 0, 255));
		texel_alpha_high = static_cast<uint8_t>(std::clamp(t.highest_alpha, 0, 255));
		return;
	}
	// A 16-bit view holds one alpha bit: TA1 where it is set, TA0 where not, both when the
	// target's alpha lies on both sides of 128.
	const bool straddles = t.lowest_alpha < 128 && t.highest_alpha >= 128;
	// With TA0 = 0 and TA1 = 128, a target range of 0 to 255 straddles and gives 0 to 128, while
	// 130 to 200 gives 128 for both ends.
	texel_alpha_low = straddles ? std::min(ta0, ta1) : (t.lowest_alpha >= 128 ? ta1 : ta0);
	texel_alpha_high = straddles ? std::max(ta0, ta1) : (t.highest_alpha >= 128 ? ta1 : ta0);
	if (TEXA.AEM)
		texel_alpha_low = 0;
}

// Common way out of a failed build. A hash cache item the source had taken gets its use back, and
// its idle count starts from 0 when nobody else uses it. Null is returned so that callers can
// return the result directly.
GSTextureCache::Source* GSTextureCache::DiscardBuild(Source* source)
{
	if (HashCacheItem* entry = source->hash_entry; entry && --entry->user_count == 0)
		entry->orphan_vsyncs = 0;
	delete source;
	return nullptr;
}

// Hands a finished source over to the cache, which owns it from here. It is either filed in the
// page index, where later draws can find it, or held in the single slot for sources that last one
// draw.
void GSTextureCache::SettleNewSource(Source* source, bool drawOnly)
{
	if (!drawOnly)
	{
		// The pages must be known before registering, since the index files the source by them.
		source->ComputePageSpan(m_host.LocalMemory(), m_host.Options().texture_preloading);
		// A source that no page list can take serves this draw only.
		if (m_sourceIndex.Register(source))
			return;
	}
	// The slot holds one source, so the previous one is released before its pointer is
	// overwritten.
	ReleaseLastSource();
	m_drawOnlySource = source;
}

// Without a target, the texture comes from the hash cache or is newly allocated. With one, the
// offsets say where the texture's origin lies in the target in GS pixels, and there are three
// ways: a copy if reads begin before the target, the target's own texture if it lies further
// inside, and otherwise the own texture again or a converted copy. Null means nothing was
// registered. A returned source belongs to the cache, not to the caller.
GSTextureCache::Source* GSTextureCache::BuildSource(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP,
	Target* target, int32_t xOffset, int32_t yOffset, const LodRange* lod, const GSRect& rect, GSTexture* gpuClut,
	SourceRegion region, bool drawOnly)
{
	GSDevice* device = GSActiveDevice;
	if (!device)
		return nullptr;
	const OlvixConfig::GraphicsOptions& options = m_host.Options();
	const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
	const uint32_t bp = static_cast<uint32_t>(TEX0.TBP0);
	const uint32_t tbw = static_cast<uint32_t>(TEX0.TBW);
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	const uint16_t paletteSize = info.paletteSize;

	Source* src = new Source(TEX0, TEXA);
	// Starts as the last block of memory; each of the target paths replaces it with the target's
	// own last block.
	src->last_block = 0x3FFF;
	src->texel_alpha_high = 255;

	// TW and TH are powers of two: TW = 8 gives 256 texels.
	int32_t w = 1 << static_cast<uint32_t>(TEX0.TW);
	int32_t h = 1 << static_cast<uint32_t>(TEX0.TH);
	// A region that ends past the texture sets the size instead. For w = 256 and a region of 500
	// to 600, w becomes 100 from memory but stays 256 with a target, where the declared size is
	// the lower limit.
	if (region.HasX() && region.MaxX() > w)
		w = std::max(region.MaxX() - region.MinX(), target ? w : 0);
	if (region.HasY() && region.MaxY() > h)
		h = std::max(region.MaxY() - region.MinY(), target ? h : 0);

	int32_t levels = 1;
	if (lod)
	{
		levels = options.hw_mipmap ? std::min(GSDevice::MipLevelsFor(w, h), (*lod)[1] - (*lod)[0] + 1) : -1;
		src->lod_range = *lod;
	}

	bool drawOnlySource = drawOnly;
	const GIFRegFRAME frame = m_host.DrawFrame();

	if (!target)
	{
		const GIFRegZBUF zbuf = m_host.DrawZbuf();
		// The buffers this draw writes to are left out, so their targets are not dropped from
		// under it.
		if (GSPsmChannelMask(psm) == 15 && bp != frame.Block() && bp != zbuf.Block() && !drawOnly)
		{
			// Targets at the texture's base that the draw leaves nothing valid in go.
			const uint32_t fbmsk = static_cast<uint32_t>(frame.FBMSK);
			CheckTargetChannels(ColorTarget, bp, psm, fbmsk, false);
			CheckTargetChannels(DepthTarget, bp, psm, fbmsk, false);
		}
		// A texture in memory that the draw itself renders to is out of date afterwards, so its
		// source is not kept.
		drawOnlySource = drawOnlySource || (m_host.FrameMatchesTarget(bp, false) && m_host.TextureIsTarget());

		// A texture written by a recent transfer smaller than it needs only what was written.
		if (!region.IsValid() && !drawOnlySource && (CLAMP.U64 & 15) == 5 && rect.right <= w && rect.bottom <= h)
		{
			const std::vector<GSTransferRecord>& transfers = m_host.TransferRecords();
			const uint64_t now = m_host.DrawCounter();
			// Newest first, so the first record too old ends the search. At draw 100 a record from
			// draw 90 still counts and one from 89 does not. The newest match decides alone, even
			// if it narrows nothing.
			for (auto it = transfers.rbegin(); it != transfers.rend(); ++it)
			{
				if (now - static_cast<uint64_t>(it->drawNumber) >= RecentTransferDraws)
					break;
				const GIFRegBITBLTBUF& b = it->BITBLTBUF;
				if (static_cast<uint32_t>(b.DBP) != bp || static_cast<uint32_t>(b.DBW) != tbw || static_cast<uint32_t>(b.DPSM) != psm)
					continue;
				// Covers both what the draw reads, rounded up to whole pages, and what was
				// written. With 64 wide pages, a read up to 100 and a transfer up to 200 give 200.
				const int32_t x = std::max(RoundUpTo(rect.right, info.pageSize.width), it->rect.right);
				const int32_t y = std::max(RoundUpTo(rect.bottom, info.pageSize.height), it->rect.bottom);
				// Narrowed only when both axes come out smaller than the texture.
				if (x < w && y < h)
				{
					region.SetX(0, static_cast<uint16_t>(x));
					region.SetY(0, static_cast<uint16_t>(y));
				}
				break;
			}
		}

		// True when the texture is to hold palette indices and the colours are looked up while
		// drawing. A palette made on the GPU forces this, as its colours are not at hand here.
		bool indexed = (paletteSize != 0 && options.paltex) || gpuClut != nullptr;
		const uint32_t* clut = paletteSize != 0 ? m_host.LocalMemory().Clut().ExpandedPalette() : nullptr;

		// Region and size come first because the allocation below uses them.
		src->tex_region = region;
		src->gs_size = RegionSize(region, w, h);
		src->upscale = 1.0f;

		// Passed as a variable because the lookup can change it.
		bool gpuPalette = indexed;
		if (HashCacheItem* item = FindOrCreateHashCacheEntry(TEX0, TEXA, gpuPalette, clut, region, lod))
		{
			// The item's texture decides: a replacement holds colours even for an indexed draw.
			indexed = gpuPalette;
			src->host_texture = item->texture;
			// From here on a failure must give this use back, which DiscardBuild does through this
			// field.
			src->hash_entry = item;
			src->texel_alpha_low = item->texel_alpha_low;
			src->texel_alpha_high = item->texel_alpha_high;
			src->alpha_known = item->alpha_known;
		}
		else
		{
			GSTexture* texture = device->AllocateTexture(src->gs_size.width, src->gs_size.height, levels,
				indexed ? GSTextureFormat::A8 : GSTextureFormat::RGBA8, false);
			if (!texture)
			{
				if (indexed)
					Logging::InfoErrorPrintf("Failed to allocate %dx%d paltex texture", src->gs_size.width, src->gs_size.height);
				else
					Logging::InfoErrorPrintf("Failed to allocate %dx%d source texture", src->gs_size.width, src->gs_size.height);
				return DiscardBuild(src);
			}
			src->host_texture = texture;
			// Only a texture of the source's own is counted here; one shared from the hash cache
			// is not.
			m_sourceBytes += GSDevice::PoolMemoryOf(texture);
		}

		if (gpuClut)
		{
			// The palette's contents exist only on the GPU, so nothing is known of its alpha and
			// the full range is assumed.
			src->shared_palette.reset();
			src->clut_texture = gpuClut;
			src->alpha_known = 0;
			src->texel_alpha_low = 0;
			src->texel_alpha_high = 255;
		}
		else if (paletteSize != 0)
		{
			if (src->hash_entry)
			{
				// A texture from the hash cache that already holds colours needs no palette
				// texture, hence the null.
				src->shared_palette = LookupPalette(clut, paletteSize, indexed);
				src->clut_texture = indexed ? src->shared_palette->palette_texture : nullptr;
			}
			else
			{
				src->BindPalette(paletteSize, indexed, true);
			}
			// An index texture is nothing without its palette texture.
			if (indexed && !src->clut_texture)
				return DiscardBuild(src);
		}

		SettleNewSource(src, drawOnlySource);
		return src;
	}

	Target& t = *target;
	const bool targetIsFrame = t.Tbp0() == frame.Block();
	// Ties the source to the target it reads and notes the register value the target has now.
	src->source_target = &t;
	src->origin_tex0 = t.tex0_value;
	bool shuffle = false;
	if (psm == GSPsm::P_8)
		shuffle = m_host.ShuffleSource(*src);
	// An 8-bit view of a target needs its bytes turned into indices, unless the host takes the
	// draw for a shuffle, which samples the target itself.
	const bool indexConversion = psm == GSPsm::P_8 && !shuffle;
	const GSSize tTexture = {t.host_texture->Width(), t.host_texture->Height()};

	// Where the draw's reads begin in t on each axis: before t when negative.
	const int32_t readLeft = xOffset + (region.HasX() ? static_cast<int32_t>(region.MinX()) : 0);
	const int32_t readTop = yOffset + (region.HasY() ? static_cast<int32_t>(region.MinY()) : 0);
	if ((readLeft < 0 || readTop < 0) && !indexConversion && !(shuffle && targetIsFrame))
	{
		// The texture's reads begin before t: a region cannot start at a negative texel, so the
		// part of the texture t holds is drawn into a texture of the source's own at the place it
		// has there; what lies outside t stays clear.
		const GSTextureFormat targetFormat = t.host_texture->Format();
		// A target format matched by none of the cases leaves this invalid, and the build then
		// fails with the allocation message.
		GSConvertShader shader = GSConvertShader::Invalid;
		if (targetFormat == GSTextureFormat::RGBA8)
			shader = t.alpha_corrected ? GSConvertShader::RTA_DECORRECTION : GSConvertShader::COPY;
		else if (targetFormat == GSTextureFormat::D32FS8 || targetFormat == GSTextureFormat::R32F)
			shader = GSConvertShader::DEPTH32_TO_RGBA8;
		else if (targetFormat == GSTextureFormat::PrimIDF32)
			shader = GSConvertShader::PRIMID_TO_RGBA8;
		const GSRect inTexture = {0, 0, w, h};
		// For an offset of -64, w = 256 and a target 640 wide, this is 0 to 192 in the target,
		// drawn at 64 to 256 in the copy.
		const GSRect inTarget = Intersect({xOffset, yOffset, xOffset + w, yOffset + h}, {0, 0, t.gs_size.width, t.gs_size.height});
		// Refreshed only when memory is newer in the part being copied, and before the copy, which
		// would otherwise take old pixels.
		if (!t.dirty_areas.Empty() && !IsEmpty(Intersect(t.dirty_areas.UnionIn(t.tex0_value, t.gs_size), inTarget)))
			t.RefreshFromMemory(false);
		const GSSize size = {static_cast<int32_t>(std::ceil(static_cast<float>(w) * t.upscale)),
			static_cast<int32_t>(std::ceil(static_cast<float>(h) * t.upscale))};
		GSTexture* texture = size.width > 0 && size.height > 0 && shader != GSConvertShader::Invalid ?
								 device->FetchLike(KindRenderTarget, size, 1, GSTextureFormat::RGBA8, true, false) :
								 nullptr;
		if (!texture)
		{
			Logging::InfoErrorPrintf("Failed to allocate %dx%d texture for target copy to source", size.width, size.height);
			return DiscardBuild(src);
		}
		if (!IsEmpty(inTarget))
		{
			const float scale = t.upscale;
			const GSRectF from = {static_cast<float>(inTarget.left) * scale / static_cast<float>(tTexture.width),
				static_cast<float>(inTarget.top) * scale / static_cast<float>(tTexture.height),
				static_cast<float>(inTarget.right) * scale / static_cast<float>(tTexture.width),
				static_cast<float>(inTarget.bottom) * scale / static_cast<float>(tTexture.height)};
			// Taking off the offset turns target pixels into texture pixels; the destination is
			// then given in texels.
			const GSRectF to = {static_cast<float>(inTarget.left - xOffset) * scale, static_cast<float>(inTarget.top - yOffset) * scale,
				static_cast<float>(inTarget.right - xOffset) * scale, static_cast<float>(inTarget.bottom - yOffset) * scale};
			device->StretchRectWithShader(t.host_texture, from, texture, to, GSConvertStretchWord::Make(shader), false);
		}
		src->host_texture = texture;
		// Copies made from targets count towards the target total, not the source total.
		m_targetBytes += GSDevice::PoolMemoryOf(texture);
		src->made_from_target = 1;
		src->upscale = t.upscale;
		src->gs_size = {inTexture.right, inTexture.bottom};
		// The part of the texture that t's valid area covers.
		src->source_valid_rect = Intersect({t.valid_area.left - xOffset, t.valid_area.top - yOffset,
											   t.valid_area.right - xOffset, t.valid_area.bottom - yOffset},
			inTexture);
		src->last_block = t.last_block;
		src->wide_format = t.wide_format;
		src->TakeTargetAlpha(t, TEXA, t.wide_format != 0);
		// The copy has the texture's own coordinates, so the region is used unshifted.
		src->tex_region = region;
		if (paletteSize != 0)
			src->BindPalette(paletteSize, true, true);
	}
	else if ((xOffset != 0 || yOffset != 0) && !indexConversion)
	{
		// The texture lies inside t: sample t's own texture at the offset.
		if (!t.dirty_areas.Empty() && !IsEmpty(Intersect(t.dirty_areas.UnionIn(t.tex0_value, t.gs_size),
											  {xOffset, yOffset, w + xOffset, h + yOffset})))
			t.RefreshFromMemory(false);
		// A shuffle that reads the current frame keeps the region it was given.
		if (!(shuffle && targetIsFrame))
		{
			// Turns one axis of the texture into a range of target pixels. Offset 64 with size 256
			// gives 64 to 320. Offset -64 with a region ending at 256 gives 0 to 192, as a range
			// cannot start below 0. The end is at least 1, so the range is never empty.
			const auto axis = [](int32_t offset, int32_t size, bool has, int32_t maximum) {
				const int32_t to = offset < 0 ? (has ? maximum : size) + offset : size + offset;
				return std::pair<uint16_t, uint16_t>(static_cast<uint16_t>(std::max(offset, 0)), static_cast<uint16_t>(std::max(to, 1)));
			};
			const auto [x0, x1] = axis(xOffset, w, region.HasX(), region.MaxX());
			const auto [y0, y1] = axis(yOffset, h, region.HasY(), region.MaxY());
			region.SetX(x0, x1);
			region.SetY(y0, y1);
		}
		// The texture stays the target's: the source only borrows it, and no bytes are added to
		// either total.
		src->uses_target_texture = src->borrowed_texture = src->made_from_target = 1;
		src->host_texture = t.host_texture;
		src->gs_size = t.gs_size;
		src->upscale = t.upscale;
		src->last_block = t.last_block;
		src->wide_format = t.wide_format;
		src->TakeTargetAlpha(t, TEXA, t.wide_format != 0);
		// A borrowed frame texture changes with the very draw that samples it, so such a source is
		// not kept for later ones.
		drawOnlySource = drawOnlySource || shuffle || targetIsFrame;
		src->tex_region = region;
		if (paletteSize != 0)
			src->BindPalette(paletteSize, true, true);
	}
	else
	{
		// Reached when the texture starts where the target does, and for index conversion at any
		// offset.
		const GSTextureFormat targetFormat = t.host_texture->Format();
		GSConvertShader shader = GSConvertShader::Invalid;
		if (targetFormat == GSTextureFormat::RGBA8)
			shader = GSConvertShader::COPY;
		else if (targetFormat == GSTextureFormat::D32FS8 || targetFormat == GSTextureFormat::R32F)
			shader = GSConvertShader::DEPTH32_TO_RGBA8;
		else if (targetFormat == GSTextureFormat::PrimIDF32)
			shader = GSConvertShader::PRIMID_TO_RGBA8;
		// Decides how bytes map to indices: a 16-bit page of 64x64 pixels holds 128x64 of them, a
		// 32-bit page of 64x32 pixels also 128x64.
		const bool target16 = GSPsmInfoFor(t.Psm()).storageBits == 16;
		if (indexConversion)
			shader = target16 ? GSConvertShader::RGB5A1_TO_8I : GSConvertShader::RGBA_TO_8I;

		src->made_from_target = 1;
		if (info.transferBits > 8)
			src->wide_format = t.wide_format;
		src->gs_size = {std::min(w, t.gs_size.width), std::min(h, t.gs_size.height)};
		src->source_valid_rect = t.valid_area;
		src->last_block = t.last_block;
		if (!t.dirty_areas.Empty() && !IsEmpty(Intersect(t.dirty_areas.UnionIn(t.tex0_value, t.gs_size), rect)))
			t.RefreshFromMemory(false);
		src->TakeTargetAlpha(t, TEXA, t.wide_format != 0);

		// Rounding up may ask for one texel more than there is, so the size is held to the
		// target's texture.
		GSSize size = {std::min(static_cast<int32_t>(std::ceil(static_cast<float>(src->gs_size.width) * t.upscale)), tTexture.width),
			std::min(static_cast<int32_t>(std::ceil(static_cast<float>(src->gs_size.height) * t.upscale)), tTexture.height)};
		if (indexConversion)
		{
			// Indices are made at scale 1: the palette lookup needs whole bytes of GS memory.
			src->upscale = 1.0f;
			// At the same base just the texture is made; otherwise the whole target is converted
			// and the region picks the part. A 32-bit target of 640x224 becomes 1280x448 indices,
			// a 16-bit one 1280x224.
			if (t.Tbp0() == bp)
				src->gs_size = {w, h};
			else
				src->gs_size = {2 * t.gs_size.width, t.gs_size.height * (target16 ? 1 : 2)};
			size = src->gs_size;
		}
		else
		{
			src->upscale = t.upscale;
		}

		// Colour needs no conversion, so the target's texture is borrowed whole and the region
		// limits the reads.
		if (shader == GSConvertShader::COPY && size.width > 0 && size.height > 0)
		{
			src->uses_target_texture = src->borrowed_texture = 1;
			src->host_texture = t.host_texture;
			src->upscale = t.upscale;
			src->gs_size = t.gs_size;
			// The texture is narrower than the target here, so reads are ended at its own width
			// instead of the target's.
			if (size.width != tTexture.width)
				region.SetX(region.MinX(), static_cast<uint16_t>(w));
			if (size.height != tTexture.height)
				region.SetY(region.MinY(), static_cast<uint16_t>(h));
			drawOnlySource = drawOnlySource || shuffle || targetIsFrame;
		}
		else
		{
			const GSTextureFormat format = indexConversion ? GSTextureFormat::A8 : GSTextureFormat::RGBA8;
			GSTexture* texture = size.width > 0 && size.height > 0 && shader != GSConvertShader::Invalid ?
									 device->FetchLike(KindRenderTarget, size, 1, format, false, false) :
									 nullptr;
			if (!texture)
			{
				Logging::InfoErrorPrintf("Failed to allocate %dx%d texture for target copy to source", size.width, size.height);
				return DiscardBuild(src);
			}
			src->host_texture = texture;
			m_targetBytes += GSDevice::PoolMemoryOf(texture);

			if (indexConversion)
			{
				// Alpha bytes become indices too, so they must be the raw values memory would
				// hold.
				if (t.alpha_corrected)
					t.RemoveAlphaCorrection();
				// Taken after the step above, since a change of alpha form can replace the
				// texture.
				GSTexture* from = t.host_texture;
				GSTexture* scaled = nullptr;
				if (t.upscale > 1.0f && !options.UserHacks_NativePaletteDraw)
				{
					// The indices are bytes of GS memory: read them from a copy at scale 1.
					scaled = device->FetchLike(KindRenderTarget, t.gs_size, 1, targetFormat, false, false);
					if (!scaled)
					{
						Logging::InfoErrorPrintf("Failed to allocate %dx%d texture for target copy to source", t.gs_size.width,
							t.gs_size.height);
						return DiscardBuild(src);
					}
					const GSRectF whole = {0.0f, 0.0f, static_cast<float>(t.gs_size.width), static_cast<float>(t.gs_size.height)};
					// Both ways give one texel per GS pixel: the first filters the scaled texels
					// down, the second stretches without filtering.
					if (options.UserHacks_native_scaling != 0)
						device->DownsampleFiltered(from, scaled, static_cast<int32_t>(t.upscale), 0, 0, whole);
					else
						device->StretchUnitRect(from, scaled, whole, false, target16 ? 16 : 32, 32);
					from = scaled;
				}
				// Rows of indices per row of pixels: two for 32-bit targets, one for 16-bit. Row
				// 32 of a 32-bit target is index row 64.
				const uint32_t yScaled = static_cast<uint32_t>(yOffset) * (target16 ? 1u : 2u);
				// Width of the index buffer in texels. An 8-bit page is 128 wide, so a target of
				// width 10 gives 1280, which matches the doubled size set above.
				const uint32_t dbw = t.Tbp0() == bp ? tbw * 64 : t.Tbw() * 128;
				// The scale belongs to the texture being read: 1 for the reduced copy, the
				// target's own otherwise.
				device->IndexConvert(from, scaled ? 1.0f : t.upscale, static_cast<uint32_t>(xOffset), yScaled, t.Tbw() * 64,
					t.Psm(), texture, dbw);
				GSDevice::RecycleTexture(scaled);
				if (xOffset != 0 || yOffset != 0)
				{
					// Indices lie two to a pixel across, so an offset of 64 with w = 256 reads 128
					// to 384.
					region.SetX(static_cast<uint16_t>(2 * xOffset), static_cast<uint16_t>(w + 2 * xOffset));
					region.SetY(static_cast<uint16_t>(yScaled), static_cast<uint16_t>(yScaled + static_cast<uint32_t>(h)));
				}
				// When the target's valid area is under half of the texture on either axis, the
				// mipmapped result serves this draw only. For w = 256, a valid width of 100 is
				// below 128.
				if (!options.UserHacks_NativePaletteDraw && levels > 1 &&
					(t.valid_area.right - t.valid_area.left < w / 2 || t.valid_area.bottom - t.valid_area.top < h / 2))
					drawOnlySource = true;
			}
			else
			{
				const GSConvertShader drawn =
					shader == GSConvertShader::COPY && t.alpha_corrected ? GSConvertShader::RTA_DECORRECTION : shader;
				// Samples just the corner of the target that the source covers, at one texel for
				// each texel drawn.
				const GSRectF from = {0.0f, 0.0f, static_cast<float>(size.width) / static_cast<float>(tTexture.width),
					static_cast<float>(size.height) / static_cast<float>(tTexture.height)};
				const GSRectF to = {0.0f, 0.0f, static_cast<float>(size.width), static_cast<float>(size.height)};
				device->StretchRectWithShader(t.host_texture, from, texture, to, GSConvertStretchWord::Make(drawn), false);
			}
		}
		src->tex_region = region;
		if (paletteSize != 0)
			src->BindPalette(paletteSize, true, true);
		t.recorded_upscale = (tbw == t.Tbw() && w < 1024) ? m_host.HalfPixelNudgedScale() : 0.0f;
	}

	// Handed over last, so a build that failed on the way leaves nothing in the page index.
	SettleNewSource(src, drawOnlySource);
	return src;
}
