// After a draw (submitted or not): what it changed goes to the texture cache. The targets' valid
// and drawn areas grow, the temporary depth texture is copied back into its depth target when
// the next draw no longer shares it, both targets are stamped with the draw number, and GS
// memory the draw wrote stops being trusted by sources and targets of the other kind.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSDirtyArea.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/GSDrawFacts.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>

namespace
{
	// A depth mask with all 32 bits set protects the whole depth value, so a draw that carries it
	// stores no depth.
	constexpr uint32_t NoDepthWritten = 0xFFFFFFFFu;

	GSRect Offset(const GSRect& r, int32_t dx, int32_t dy)
	{
		return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
	}

	GSRectF Scaled(const GSRect& r, float scale)
	{
		return {static_cast<float>(r.left) * scale, static_cast<float>(r.top) * scale, static_cast<float>(r.right) * scale,
			static_cast<float>(r.bottom) * scale};
	}
} // namespace

// Depth counts as written when five conditions hold together: the mask leaves some bit open, the
// depth test is enabled, its method is not Never, the alpha test does not throw the depth away,
// and ZMSK is clear.
bool GSRendererHW::DrawWritesDepth() const
{
	const GIFRegTEST& TEST = working.TEST;
	// With the method Never each pixel fails the alpha test, and AFAIL alone decides what
	// survives. DepthOnly still stores depth; the other modes drop it.
	const bool alwaysFails = TEST.ATE && TEST.ATST == GSAlphaTestMethod::Never && TEST.AFAIL != GSAlphaFailMode::DepthOnly;
	return draw_record.depthMask != NoDepthWritten && TEST.ZTE && TEST.ZTST != GSDepthTestMethod::Never && !alwaysFails &&
		   !working.ZBUF.ZMSK;
}

// The order matters. Valid areas grow before the temporary depth is copied back, because that copy
// may cover the whole valid area, and the draw stamps are set before the palette check that
// compares against them. FinishDraw comes last, once the cache has seen both the colour and the
// depth writes.
void GSRendererHW::UpdateAfterDraw(GSTextureCache::Target* rt, GSTextureCache::Target* ds, const DrawTargetOutcome& outcome)
{
	GSTextureCache& cache = *m_textureCache;
	const GSHwDrawRecord& record = draw_record;
	const GIFRegTEST& TEST = working.TEST;
	const GSRect& rect = outcome.drawRect;

	// 1-2.
	cache.ReleaseLastSource();
	if (outcome.overlappedColor)
		cache.CheckTargetChannels(GSTextureCache::ColorTarget, outcome.overlappedColor->Tbp0(), 0, 0, false);
	if (outcome.overlappedDepth)
		cache.CheckTargetChannels(GSTextureCache::DepthTarget, outcome.overlappedDepth->Tbp0(), 0, 0, false);

	// 3. A draw that stores nothing only gives an empty valid area its first rectangle.
	const bool frameWritten = (record.formatBits & ~record.frameMask) != 0;
	if (rt)
	{
		// Growth needs a stored bit that is not masked. With format bits 0x00FFFFFF, a frame mask
		// of 0xFF000000 still writes colour, while 0x00FFFFFF leaves nothing and the area does not
		// grow.
		bool grow = frameWritten;
		// If the alpha test can never pass, colour arrives through the fail mode, so the area
		// grows just for the two modes that keep the frame write.
		if (grow && TEST.ATE && TEST.ATST == GSAlphaTestMethod::Never)
			grow = TEST.AFAIL == GSAlphaFailMode::FrameOnly || TEST.AFAIL == GSAlphaFailMode::RgbOnly;
		// For shuffles and clears the rectangle alone does not justify growth; the decision made
		// earlier in outcome.displayGrow replaces the one above.
		if (grow && outcome.shuffleOrClear)
			grow = outcome.displayGrow;
		rt->ExtendValidArea(rect, grow);
		if (channel_shuffle_active)
			channel_shuffle_fbp = static_cast<int32_t>(rt->Tbp0());
	}

	// 4.
	const bool depthWritten = DrawWritesDepth();
	if (ds)
	{
		bool grow = !working.ZBUF.ZMSK;
		if (outcome.shuffleOrClear && !working.ZBUF.ZMSK)
			grow = outcome.displayGrow;
		// Without a temporary depth texture the draw went straight into the depth target, so its
		// areas can be updated in the target's own coordinates.
		if (!temp_depth_active)
		{
			if (depthWritten)
			{
				ds->ExtendValidArea(rect, grow);
				ds->UnionDrawnArea(rect, grow);
			}
			// A temporary texture may still be held from the same base block although this draw
			// did not use it. Its recorded rectangle is extended by the new depth, and an empty
			// record is replaced by the draw's rectangle instead of being merged.
			GSTextureCache::TemporaryTextureDesc desc = cache.TemporaryTextureInfo();
			if (depthWritten && cache.TemporaryTexture() && desc.base_block == static_cast<int32_t>(ds->Tbp0()))
			{
				desc.rect = GSRectOps::IsEmpty(desc.rect) ? rect : GSRectOps::Union(desc.rect, rect);
				cache.SetTemporaryTextureRects(desc);
			}
		}
		else
		{
			// The draw rectangle is moved by the difference of the two offsets: with a frame
			// offset of (0, 0) and a depth offset of (0, 64) it lands 64 lines lower in the depth
			// target.
			const int32_t dx = outcome.depthOffset[0] - outcome.frameOffset[0];
			const int32_t dy = outcome.depthOffset[1] - outcome.frameOffset[1];
			if (depthWritten)
				ds->ExtendValidArea(Offset(rect, dx, dy), grow);
			// This runs even when the draw wrote no depth, since earlier draws may have left depth
			// in the temporary texture that is due now.
			CopyBackTemporaryDepth(*ds, outcome, depthWritten);
		}
	}

	// 5.
	DumpAfterDraw(rt, ds);

	// 6.
	const uint64_t drawNumber = static_cast<uint64_t>(s_drawCounter.load());
	if (rt)
		rt->last_draw_number = drawNumber;
	if (ds)
		ds->last_draw_number = drawNumber;

	// 7.
	if (frameWritten && !record.colorUnneeded)
	{
		GSClut& clut = m_mem.Clut();
		// A palette read from this target at an earlier draw is flagged with the current number.
		// The comparison works because last_draw_number was stamped just above.
		if (rt && clut.PaletteSourceTexture() == rt->host_texture && clut.PaletteSourceDraw() < rt->last_draw_number)
			clut.MarkPaletteSourceDrawn(rt->last_draw_number);
		cache.InvalidateWrittenArea(m_context->frameOffset, rect, false);
		const uint32_t fbmsk = texture_shuffle_kind != 0 ? GSDrawFacts::RepackShuffleMask(static_cast<uint32_t>(working.FRAME.FBMSK))
														 : record.frameMask;
		// FBP counts in steps of 32 blocks, so 0x70 becomes block 0xE00. A texture shuffle passes
		// its mask in repacked form, because the raw FBMSK describes the shuffled layout.
		cache.CheckTargetChannels(GSTextureCache::DepthTarget, static_cast<uint32_t>(working.FRAME.FBP) * 32,
			static_cast<uint32_t>(working.FRAME.PSM), fbmsk, false);
		// A colour write that runs across the base block of a held temporary depth texture makes
		// that copy stale, so it is released.
		if (rt && !temp_depth_active && cache.TemporaryTexture())
		{
			const uint32_t bw = rt->Tbw();
			const uint32_t psm = rt->Psm();
			const uint32_t first = GSLocalMemory::BlockNumberAt(rt->Tbp0(), bw, psm, rect);
			const uint32_t last = GSLocalMemory::LastBlockOfRect(rt->Tbp0(), bw, psm, rect);
			const uint32_t base = static_cast<uint32_t>(cache.TemporaryTextureInfo().base_block);
			if (base >= first && base < last)
				cache.ReleaseTemporaryTexture();
		}
	}

	// 8.
	if (record.depthMask != NoDepthWritten && !record.depthUnneeded)
	{
		cache.InvalidateWrittenArea(m_context->zbufOffset, rect, false);
		cache.CheckTargetChannels(GSTextureCache::ColorTarget, static_cast<uint32_t>(working.ZBUF.ZBP) * 32,
			static_cast<uint32_t>(working.ZBUF.PSM), record.depthMask, false);
	}

	// 9.
	FinishDraw(false);
}

// The copy is put off while following draws can go on using the temporary texture. It happens when
// a context change brings another depth or frame base, or when a channel shuffle is active and the
// next draw is not the next page.
void GSRendererHW::CopyBackTemporaryDepth(GSTextureCache::Target& ds, const DrawTargetOutcome& outcome, bool depthWritten)
{
	GSTextureCache& cache = *m_textureCache;
	const GSContextRegisters* next = NextContext();
	const bool otherBuffers = m_flushReason == GSFlushContextChange && next &&
							  (next->ZBUF.ZBP != m_context->ZBUF.ZBP || next->FRAME.FBP != m_context->FRAME.FBP);
	const bool now = otherBuffers || (channel_shuffle_active && !NextDrawIsNextPage());
	if (!now)
	{
		// Remembers that depth is pending. The rectangles of the postponed draws are not kept,
		// which is why the later copy takes the whole valid area.
		temp_depth_written |= depthWritten ? 1 : 0;
		return;
	}

	GSTexture* temp = cache.TemporaryTexture();
	const int32_t fx = outcome.frameOffset[0], fy = outcome.frameOffset[1];
	const int32_t zx = outcome.depthOffset[0], zy = outcome.depthOffset[1];
	GSRect from{}, to{};
	if (temp_depth_written)
	{
		to = ds.valid_area;
		from = Offset(to, fx - zx, fy - zy);
	}
	else if (depthWritten)
	{
		const GSRect r{outcome.drawRect.left, outcome.drawRect.top, outcome.drawRect.right + 1, outcome.drawRect.bottom + 1};
		from = Offset(r, fx, fy);
		to = Offset(r, zx, zy);
	}
	// The destination stays empty when neither this draw nor a postponed one wrote depth, and then
	// nothing is copied.
	if (temp && ds.host_texture && !GSRectOps::IsEmpty(to))
	{
		const float scale = ds.upscale;
		const GSSize size = temp->Size();
		const GSRectF f = Scaled(from, scale);
		// The source is given as fractions of the texture and the destination in texels. At scale
		// 2, a left edge of 320 is texel 640, or 0.5 of a texture 1280 wide.
		const GSRectF source{f.left / static_cast<float>(size.width), f.top / static_cast<float>(size.height),
			f.right / static_cast<float>(size.width), f.bottom / static_cast<float>(size.height)};
		GSActiveDevice->CopyStretched(temp, source, ds.host_texture, Scaled(to, scale), false, 32, 32);
	}
	temp_depth_written = 0;
}

void GSRendererHW::DumpAfterDraw(GSTextureCache::Target* rt, GSTextureCache::Target* ds)
{
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	const int64_t draw = s_drawCounter.load();
	const int64_t frame = s_frameNumber.load();
	if (!options.InDumpRange(draw, frame))
		return;

	GSDevice* device = GSActiveDevice;
	// While a colour clip target exists, its update area is drawn into the frame texture first, so
	// that the saved image shows it.
	if (device->ColourClipTarget() && rt && rt->host_texture)
		device->DrawColorClipInto(rt->host_texture, draw_config.colclip_update_area);
	// The %lld in the file names needs long long, which int64_t is not on each platform.
	const long long d = static_cast<long long>(draw);
	const long long f = static_cast<long long>(frame);
	if (rt && rt->host_texture && options.SaveRT && !channel_shuffle_target)
	{
		rt->host_texture->SaveToImage(DumpDrawText("%05lld_f%05lld_rt1_%05x_(%05x)_%s.bmp", d, f,
			static_cast<uint32_t>(working.FRAME.FBP) * 32, rt->Tbp0(), GSPsmName(static_cast<uint32_t>(working.FRAME.PSM))));
	}
	// While the temporary texture is active it holds the newest depth; the target's own texture
	// may lag behind until the copy back.
	GSTexture* depth = temp_depth_active ? m_textureCache->TemporaryTexture() : (ds ? ds->host_texture : nullptr);
	if (ds && depth && options.SaveDepth)
	{
		depth->SaveToImage(DumpDrawText("%05lld_f%05lld_rz1_%05x_%s.bmp", d, f, static_cast<uint32_t>(working.ZBUF.ZBP) * 32,
			GSPsmName(static_cast<uint32_t>(working.ZBUF.PSM))));
	}
}
