// The texture half of a draw's configuration: what the shader samples (the source, one of the
// draw's own targets read in place, or a copy of it), the texture's format fields, wrap modes and
// the sampling constants.

#include "core/GS/Renderers/HW/GSRendererHWDrawSubmit.h"

#include "common/Logging.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSDirtyArea.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace
{
	// Formats are compared as plain numbers: IsDepthPsm takes this value and the ones above it as
	// depth, so no table lookup is needed.
	constexpr uint32_t DepthPsmFirst = 48;
	constexpr uint32_t Psm4HL = 36;
	constexpr uint32_t Psm4HH = 44;
	// Half-pixel-offset option values.
	constexpr uint8_t HalfPixelNative = 4;
	// SetupTextureFormats nudges texture coordinates for this value alone, while SetupSampling and
	// MakeHazardCopy test for HalfPixelNative.
	constexpr uint8_t HalfPixelNativeWithTextureOffset = 5;
	// The TriFilter option.
	constexpr int8_t TriFilterForced = 2;
	constexpr int8_t TriFilterPs2 = 1;
	constexpr int8_t TriFilterAutomatic = -1; // stored as 255 by settings that keep it unsigned
	// Every colour byte of every vertex equal: the low 16 bits of the trace's equal mask.
	constexpr uint32_t AllColorsEqual = 0xFFFF;
	// Modulate multiplies the texel by the vertex colour and divides by 128, so a colour of 128
	// leaves the texel as it is: 200 * 128 / 128 = 200.
	constexpr int32_t NeutralModulate = 128;
	// The trace's equal bit of the Q lane.
	constexpr uint32_t EqualQ = 1u << 22;

	bool IsDepthPsm(uint32_t psm)
	{
		return psm >= DepthPsmFirst;
	}

	// The alpha-expansion form a texture of psm stores its alpha in: 0 full alpha, 1 none (24-bit),
	// 2 one bit (16-bit); a palette format takes its CLUT's.
	uint32_t AlphaExpansionFormat(uint32_t psm, uint32_t cpsm)
	{
		// A palette format has no alpha of its own, so an 8-bit texture with a 16-bit CLUT gives 2
		// and one with a 32-bit CLUT gives 0.
		const GSPsmInfo& info = GSPsmInfoFor(GSPsmInfoFor(psm).paletteSize ? cpsm : psm);
		switch (static_cast<GSFormatClass>(info.formatClass))
		{
			case GSFormatClass::Color24:
				return 1;
			case GSFormatClass::Color16:
				return 2;
			default:
				return 0;
		}
	}

	// Null counts as not depth. An R32F texture holds one float per pixel and is handled as depth
	// although it is not a depth-stencil surface.
	bool IsDepthTexture(const GSTexture* t)
	{
		return t && (t->IsDepthStencil() || t->Format() == GSTextureFormat::R32F);
	}

	bool Overlaps(const GSRect& a, const GSRect& b)
	{
		return !GSRectOps::IsEmpty(GSRectOps::Intersect(a, b));
	}
} // namespace

// Starts from the source's own texture and departs from it where the draw also renders into what
// it samples. Then the shader reads the target in place, the texture stays bound because
// MarkSamplerHazard accepted it, or MakeHazardCopy replaces it. The textureSize and textureScale
// left in v feed the constants of SetupTextureFormats and SetupSampling, so this has to run before
// both.
void GSRendererHW::SelectSampledTexture(GSTextureCache::Target* rt, GSTextureCache::Target* ds, GSTextureCache::Source& source,
	DrawSubmitValues& v)
{
	GSHardwareDrawConfig& config = draw_config;
	const GSDeviceFeatures& features = GSActiveDevice->Features();
	// During a channel shuffle the sampled texture and the offset already in the configuration are
	// left alone here.
	if (!channel_shuffle_active)
	{
		config.cb_ps.ChannelShuffleOffset = {0.0f, 0.0f};
		config.sampled_texture = source.host_texture;
	}
	config.palette_texture = source.clut_texture;

	const bool region = source.made_from_target && source.tex_region.IsValid();
	if (region)
	{
		const GSSize rs = GSTextureCache::RegionSize(source.tex_region, source.gs_size.width, source.gs_size.height);
		v.textureSize = rs;
	}
	else
	{
		v.textureSize = source.gs_size;
	}
	v.textureScale = source.upscale;

	const uint32_t tbp = static_cast<uint32_t>(working.TEX0.TBP0);
	const uint32_t base = source.source_target ? source.source_target->Tbp0() : source.Tbp0();
	// Block distances of the texture (d) and of the frame (f) from the start of their targets. A
	// channel shuffle may read in place just when they agree, because each pixel then reads its
	// own position: with both targets at block 0, a frame and a texture at block 64 give 64 and
	// 64.
	const int32_t d = static_cast<int32_t>(tbp) - static_cast<int32_t>(base);
	const int32_t f = rt ? static_cast<int32_t>(working.FRAME.FBP * 32) - static_cast<int32_t>(rt->Tbp0()) : 0;
	const bool shuffleAligned = !channel_shuffle_active || f == d;

	const GSRect& texels = draw_record.textureRect;
	const GSVertexTraceState& trace = m_vertexTrace;
	const int32_t ox = source.tex_region.MinX();
	const int32_t oy = source.tex_region.MinY();
	// The texel bounds are rounded outward to whole texels and moved by the region's origin, which
	// puts them in the target's coordinates, where they can be compared with the drawn rectangle.
	const GSRect texelRange{GSTruncateToInt(std::floor(trace.minTexture[0])) + ox, GSTruncateToInt(std::floor(trace.minTexture[1])) + oy,
		GSTruncateToInt(std::ceil(trace.maxTexture[0])) + ox, GSTruncateToInt(std::ceil(trace.maxTexture[1])) + oy};
	const bool missesDraw = !Overlaps(texelRange, m_drawRect);

	bool copy = false;
	// Native scaling samples a reduced version of the target, which is produced while copying, so
	// it needs the copy even without a hazard.
	if (native_scaling_active && source.source_target)
	{
		copy = true;
	}
	else if (rt && config.sampled_texture && config.sampled_texture == config.color_target)
	{
		if (CanSampleTargetInShader(*rt, source, texels) && shuffleAligned)
		{
			// The shader reads the colour target itself, so nothing is bound as a texture, and
			// size and scale become the target's instead of the source's.
			config.sampled_texture = nullptr;
			config.ps.tex_is_fb = 1;
			// Primitives that may overlap must see the result of the ones before them, which takes
			// the full barrier. Without overlap, or on a device with neither form of barrier, a
			// single one is requested.
			if (m_primOverlap != GSPrimOverlap::No && (features.texture_barrier || features.barrier_by_copy))
				config.require_full_barrier = true;
			else
				config.require_one_barrier = true;
			v.textureSize = rt->gs_size;
			v.textureScale = rt->upscale;
		}
		else
		{
			// The order of the conditions counts: MarkSamplerHazard is asked just when no channel
			// shuffle runs and the sampled texels miss the drawn area. If it refuses, the copy is
			// made.
			copy = channel_shuffle_active || !missesDraw || !MarkSamplerHazard(source, rt, ds, true, false);
		}
	}
	else if (ds && config.sampled_texture && config.sampled_texture == config.depth_target)
	{
		// A copy is the default for a sampled depth target. It is dropped below when the draw
		// cannot change the depth it reads and MarkSamplerHazard agrees.
		copy = true;
		if (shuffleAligned)
		{
			const GIFRegTEST& TEST = working.TEST;
			// With an alpha test of Never each pixel takes the AFAIL path, and DepthOnly is the
			// one path of these that still writes depth.
			const bool alwaysFails = TEST.ATE && TEST.ATST == GSAlphaTestMethod::Never && TEST.AFAIL != GSAlphaFailMode::DepthOnly;
			const bool writesNoDepth = (TEST.ZTE && TEST.ZTST == GSDepthTestMethod::Never) || alwaysFails || !TEST.ZTE ||
									   working.ZBUF.ZMSK;
			if (writesNoDepth && MarkSamplerHazard(source, rt, ds, true, true))
				copy = false;
			else if (!channel_shuffle_active && missesDraw && MarkSamplerHazard(source, rt, ds, true, true))
				copy = false;
		}
	}
	else if (channel_shuffle_active && source.source_target)
	{
		const GSSize page = GSPsmInfoFor(static_cast<uint32_t>(working.FRAME.PSM)).pageSize;
		// Another target is sampled directly if the distances match and both rectangles start on
		// the same page. With pages 64 wide, a texel range from 70 and a draw from 100 both start
		// on page 1, as 70 / 64 and 100 / 64 are both 1.
		const bool samePage = texelRange.left / page.width == m_drawRect.left / page.width &&
							  texelRange.top / page.height == m_drawRect.top / page.height;
		copy = !(f == d && samePage);
	}
	if (copy)
		MakeHazardCopy(rt, ds, source, v);
}

// Copies from the source's target, else from rt if the draw samples it, else from the source's own
// texture, and binds the result. A channel shuffle may end without a copy, by binding the original
// with an offset. An empty area or a failed allocation leaves the draw untextured. With no texture
// to copy from, the configuration stays as it was.
void GSRendererHW::MakeHazardCopy(GSTextureCache::Target* rt, GSTextureCache::Target* ds, GSTextureCache::Source& source,
	DrawSubmitValues& v)
{
	GSHardwareDrawConfig& config = draw_config;
	GSDevice* device = GSActiveDevice;
	GSTextureCache::Target* target = source.source_target ? source.source_target : (v.samplesRt ? rt : nullptr);
	GSTexture* from = target ? target->host_texture : source.host_texture;
	if (!from)
		return;
	const GSSize targetSize = target ? target->gs_size : source.gs_size;
	const float scale = target ? target->upscale : source.upscale;

	GSRect rect;
	GSSize copySize = targetSize;
	if (native_scaling_active)
	{
		rect = {0, 0, targetSize.width, targetSize.height};
	}
	else if (channel_shuffle_active)
	{
		const int32_t w = std::min(targetSize.width, m_drawRect.right - m_drawRect.left + 1);
		const int32_t h = std::min(targetSize.height, m_drawRect.bottom - m_drawRect.top + 1);
		const GSSize page = GSPsmInfoFor(source.Psm()).pageSize;
		const uint32_t tbw = std::max<uint32_t>(1, static_cast<uint32_t>(working.TEX0.TBW));
		// The distance in pages becomes a column and a row of the target. With 64x32 pages, a
		// texture 96 blocks past the base and a TBW of 2 give 3 pages, so ox = (3 % 2) * 64 = 64
		// and oy = (3 / 2) * 32 = 32, before the region's origin is added.
		const int32_t pages = (static_cast<int32_t>(working.TEX0.TBP0) - static_cast<int32_t>(target ? target->Tbp0() : source.Tbp0())) >> 5;
		const int32_t ox = (pages % static_cast<int32_t>(tbw)) * page.width + source.tex_region.MinX();
		const int32_t oy = (pages / static_cast<int32_t>(tbw)) * page.height + source.tex_region.MinY();
		rect = {ox, oy, ox + w, oy + h};
		// A target the draw does not render into can be bound as it stands. For rt or ds
		// MarkSamplerHazard has to agree first, otherwise the code goes on to the copy.
		const bool otherTarget = target && target != rt && target != ds;
		if (otherTarget || MarkSamplerHazard(source, rt, ds, false, false))
		{
			config.sampled_texture = from;
			// The offset leads from a drawn pixel to its texel in upscaled texels: an ox of 64, a
			// draw starting at 0 and a scale of 2 give 128.
			config.cb_ps.ChannelShuffleOffset = {static_cast<float>(ox - m_drawRect.left) * source.upscale,
				static_cast<float>(oy - m_drawRect.top) * source.upscale};
			return;
		}
	}
	else if (IsDepthTexture(from))
	{
		rect = {0, 0, targetSize.width, targetSize.height};
	}
	else
	{
		const int32_t tw = 1 << static_cast<int32_t>(working.TEX0.TW);
		const int32_t th = 1 << static_cast<int32_t>(working.TEX0.TH);
		const GIFRegCLAMP& CLAMP = working.CLAMP;
		const GSRect& texels = draw_record.textureRect;
		// TW and TH are powers of two, and texels beyond that size are normally not reached.
		// Region modes can address further, so such an axis falls back to the target's size: for a
		// 640-wide target with TW 8 the copy is 256 wide, but 640 if a region mode reads up to
		// texel 300.
		copySize = {std::min(targetSize.width, tw), std::min(targetSize.height, th)};
		if (GSWrapMode::IsRegion(CLAMP.WMS) && texels.right > tw)
			copySize.width = targetSize.width;
		if (GSWrapMode::IsRegion(CLAMP.WMT) && texels.bottom > th)
			copySize.height = targetSize.height;
		rect = texture_shuffle_kind != 0 ? GSRect{0, 0, copySize.width, copySize.height} : texels;
		if (source.tex_region.IsValid())
		{
			// The texel rectangle counts from the region's corner. It is moved to target
			// coordinates and cut to the region, so that no neighbouring data is copied.
			const GSRect r = GSTextureCache::RegionRect(source.tex_region, targetSize.width, targetSize.height);
			rect = GSRectOps::Intersect({rect.left + r.left, rect.top + r.top, rect.right + r.left, rect.bottom + r.top}, r);
		}
		rect = GSRectOps::Intersect(rect, {0, 0, targetSize.width, targetSize.height});
	}

	if (GSRectOps::IsEmpty(rect))
	{
		// With nothing to copy the draw goes on untextured, and the size of 1x1 and scale of 1
		// leave the later constants plain values to divide by.
		config.sampled_texture = nullptr;
		v.untextured = true;
		v.textureSize = {1, 1};
		v.textureScale = 1.0f;
		return;
	}

	// Rounding up keeps the last partial texel at fractional scales: 33 texels at 1.5 are 49.5 and
	// need 50.
	const GSSize size{static_cast<int32_t>(std::ceil(scale * static_cast<float>(copySize.width))),
		static_cast<int32_t>(std::ceil(scale * static_cast<float>(copySize.height)))};
	GSTexture* copy = device->FetchForCopy(from, size, false, true);
	if (!copy)
	{
		// Failing to get a texture does not drop the draw: it is still submitted, without
		// sampling.
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "HW: Failed to allocate {}x{} texture for hazard copy",
			size.width, size.height);
		config.sampled_texture = nullptr;
		v.untextured = true;
		return;
	}
	v.hazardCopy = copy;

	// One texel more on each side, so that filtering at the edges reads copied texels.
	const GSRect grown = GSRectOps::Intersect({rect.left - 1, rect.top - 1, rect.right + 1, rect.bottom + 1},
		{0, 0, targetSize.width, targetSize.height});
	// The area keeps its position in the copy, so texture coordinates need no shift.
	const GSRectF destination{static_cast<float>(grown.left) * scale, static_cast<float>(grown.top) * scale,
		static_cast<float>(grown.right) * scale, static_cast<float>(grown.bottom) * scale};
	const float integral = std::floor(scale);
	// The filtered reduction takes a whole-number factor and a colour texture. Depth and
	// fractional scales use the plain copy and keep the target's scale, so textureScale becomes 1
	// just on this path.
	if (native_scaling_active && !IsDepthTexture(from) && integral == scale && scale >= 1.0f)
	{
		const int32_t offset = GraphicsOptions().UserHacks_HalfPixelOffset == HalfPixelNative ? 1 : 0;
		device->DownsampleFiltered(from, copy, static_cast<int32_t>(integral), offset, offset, destination);
		v.textureScale = 1.0f;
	}
	else
	{
		const GSSize fromSize = from->Size();
		const GSRectF normalized{destination.left / static_cast<float>(fromSize.width), destination.top / static_cast<float>(fromSize.height),
			destination.right / static_cast<float>(fromSize.width), destination.bottom / static_cast<float>(fromSize.height)};
		device->CopyStretched(from, normalized, copy, destination, false, 32, 32);
	}
	config.sampled_texture = copy;
}

// Fills the fields that depend on how the texture is stored and wrapped. It reads textureScale and
// untextured as SelectSampledTexture left them, and SetupSampling needs its results, m_finalWrap
// and ps.depth_fmt, so it must run between the two.
void GSRendererHW::SetupTextureFormats(GSTextureCache::Source& source, DrawSubmitValues& v)
{
	GSHardwareDrawConfig& config = draw_config;
	GSPixelShaderKey& ps = config.ps;
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	const GIFRegTEX0& TEX0 = working.TEX0;
	const uint32_t tpsm = static_cast<uint32_t>(TEX0.PSM);

	// Fixed texture coordinates carry four fraction bits, hence the 16: a texture scale of 2 gives
	// 0.125 and 0.5.
	config.cb_ps.ScaleFactor = {v.textureScale / 16.0f, 1.0f / v.textureScale, v.scale, 0.0f};

	// Wrap modes: a region that covers the whole texture axis is the plain mode.
	const GIFRegCLAMP& CLAMP = working.CLAMP;
	const bool region = source.tex_region.IsValid();
	const int32_t sizes[2] = {1 << static_cast<int32_t>(TEX0.TW), 1 << static_cast<int32_t>(TEX0.TH)};
	const uint32_t mins[2] = {static_cast<uint32_t>(CLAMP.MINU), static_cast<uint32_t>(CLAMP.MINV)};
	const uint32_t maxs[2] = {static_cast<uint32_t>(CLAMP.MAXU), static_cast<uint32_t>(CLAMP.MAXV)};
	const bool axisRegion[2] = {source.tex_region.HasX(), source.tex_region.HasY()};
	uint32_t modes[2] = {static_cast<uint32_t>(CLAMP.WMS), static_cast<uint32_t>(CLAMP.WMT)};
	for (int axis = 0; axis < 2; axis++)
	{
		const uint32_t last = static_cast<uint32_t>(sizes[axis] - 1);
		// RegionRepeat computes (u & MIN) | MAX, so on a 256-texel axis MIN 255 with MAX 0 is an
		// ordinary repeat. RegionClamp from 0 to 255 or beyond is likewise an ordinary clamp.
		const bool plain = (modes[axis] == GSWrapMode::RegionRepeat && maxs[axis] == 0 && mins[axis] == last) ||
						   (modes[axis] == GSWrapMode::RegionClamp && mins[axis] == 0 && maxs[axis] >= last);
		// An axis for which the source carries its own region takes the plain mode too, as
		// SetupSampling rescales its coordinates through adjs or adjt. Sources made from a target
		// keep their region modes.
		if (!source.made_from_target && GSWrapMode::IsRegion(modes[axis]) && (plain || axisRegion[axis]))
			modes[axis] = modes[axis] == GSWrapMode::RegionClamp ? GSWrapMode::Clamp : GSWrapMode::Repeat;
	}
	m_finalWrap = {modes[0], modes[1]};
	// Zero leaves Repeat and Clamp to the sampler. With a region the shader must know the mode,
	// because the sampler would wrap at the edges of the host texture and not at the region's.
	ps.wms = (!region && modes[0] <= GSWrapMode::Clamp) ? 0 : modes[0];
	ps.wmt = (!region && modes[1] <= GSWrapMode::Clamp) ? 0 : modes[1];

	const bool depthSource = IsDepthTexture(source.host_texture);
	if (ps.shuffle)
	{
		ps.aem = static_cast<uint32_t>(working.TEXA.AEM);
		if (IsDepthPsm(tpsm))
			ps.depth_fmt = GSPsDepthFormat::RGBA;
		else if (depthSource)
			ps.depth_fmt = source.wide_format ? GSPsDepthFormat::Bits32 : GSPsDepthFormat::Bits16;
		if (TEX0.TCC)
		{
			config.cb_ps.TA_MaxDepth_Af[0] = static_cast<float>(working.TEXA.TA0) / 255.0f;
			config.cb_ps.TA_MaxDepth_Af[1] = static_cast<float>(working.TEXA.TA1) / 255.0f;
		}
	}
	else if (!source.made_from_target)
	{
		if (source.clut_texture)
			ps.pal_fmt = 3;
	}
	else
	{
		ps.aem_fmt = AlphaExpansionFormat(tpsm, static_cast<uint32_t>(TEX0.CPSM));
		ps.aem = static_cast<uint32_t>(working.TEXA.AEM);
		if (ps.aem_fmt != 0)
		{
			// TA0 is the alpha of 24-bit texels and of 16-bit texels whose alpha bit is clear, TA1
			// that of 16-bit texels with the bit set. Full-alpha formats use neither.
			config.cb_ps.TA_MaxDepth_Af[0] = static_cast<float>(working.TEXA.TA0) / 255.0f;
			config.cb_ps.TA_MaxDepth_Af[1] = static_cast<float>(working.TEXA.TA1) / 255.0f;
		}
		// The 4-bit formats keep their index in the alpha byte, 4HL in the low nibble and 4HH in
		// the high one, so the shader must know which half to take.
		if (source.clut_texture)
			ps.pal_fmt = tpsm == Psm4HH ? 2 : (tpsm == Psm4HL ? 1 : 3);
		if (depthSource)
			ps.depth_fmt = GSPsmInfoFor(tpsm).storageBits == 16 ? GSPsDepthFormat::Bits16 : GSPsDepthFormat::Bits32;
	}

	config.cb_vs.texture_offset = HalfPixelTextureOffset(source);
	const GSSize page = source.source_target ? GSPsmInfoFor(source.source_target->Psm()).pageSize
											 : GSPsmInfoFor(static_cast<uint32_t>(working.FRAME.PSM)).pageSize;
	const bool largerThanPage = (m_drawRect.right - m_drawRect.left) > page.width || (m_drawRect.bottom - m_drawRect.top) > page.height;
	const float s = source.upscale;
	if (options.UserHacks_HalfPixelOffset == HalfPixelNativeWithTextureOffset && !ps.shuffle && largerThanPage && s > 1.0f)
	{
		const GIFRegPRIM& PRIM = *m_prim;
		const GSGuestVertex& v1 = m_vertexBuffer->vertices[std::min<uint32_t>(1, m_vertexBuffer->tail - 1)];
		// The nudge approaches 8, half a texel in sixteenths, as the scale grows: 6 at scale 2 and
		// 7 at scale 4.
		const float nudge = 8.0f * (1.0f - 0.5f / s);
		if (PRIM.FST)
		{
			const int32_t x = static_cast<int32_t>(v1.XY & 0xFFFF) - static_cast<int32_t>(m_context->XYOFFSET.OFX);
			const int32_t y = static_cast<int32_t>(v1.XY >> 16) - static_cast<int32_t>(m_context->XYOFFSET.OFY);
			// The low four bits are the fraction of the pixel position, read as -8 to 7. A
			// fraction of 3 stays 3 and gets the nudge, 12 becomes -4 and does not. Testing bit 3
			// of y is the same check.
			const int32_t low = (x & 0xF) >= 8 ? (x & 0xF) - 16 : (x & 0xF);
			if (low >= 0)
				config.cb_vs.texture_offset[0] = nudge;
			if ((y & 0x8) == 0)
				config.cb_vs.texture_offset[1] = nudge;
		}
		else if (source.made_from_target && (m_vertexTrace.equalMask & EqualQ))
		{
			// S and T are divided by Q later, so half a texel is multiplied by Q beforehand. That
			// works with one vertex's Q because all are equal: for Q 1 and 256 texels the offset
			// is 1/512.
			const float q = m_vertexBuffer->vertices[0].Q;
			config.cb_vs.texture_offset = {q / 2.0f / static_cast<float>(sizes[0]), q / 2.0f / static_cast<float>(sizes[1])};
		}
	}

	const uint32_t originPsm = source.origin_tex0.PSM;
	if (m_vertexTrace.primclass == GSPrimClass::Sprite && m_indexBuffer->count >= 4 && source.made_from_target &&
		texture_shuffle_kind == 0 && GSPsmInfoFor(tpsm).storageBits >= 16 &&
		(IsDepthPsm(originPsm) || GSPsmInfoFor(tpsm).paletteSize != 0))
	{
		// Sprites take two indices, so four is the least at which there is anything to merge.
		MergeUniformSprites();
	}

	ps.tfx = v.untextured ? GSPsNoTexture : static_cast<uint32_t>(TEX0.TFX);
	if (!v.untextured && ps.tfx == GSTextureFunction::Modulate && (m_vertexTrace.equalMask & AllColorsEqual) == AllColorsEqual)
	{
		// The equal mask shows that the vertices agree, not on which colour. The bounds of all
		// four channels must be 128 as well before Modulate can be replaced by the simpler Decal.
		bool neutral = true;
		for (int c = 0; c < 4; c++)
			neutral = neutral && m_vertexTrace.minColour[c] == NeutralModulate && m_vertexTrace.maxColour[c] == NeutralModulate;
		if (neutral)
			ps.tfx = GSTextureFunction::Decal;
	}
	ps.tcc = static_cast<uint32_t>(TEX0.TCC);
}

// Decides whether the sampler or the shader filters, which mip levels are used, and the constants
// that map guest coordinates to the host texture. It relies on m_finalWrap and ps.depth_fmt from
// SetupTextureFormats and on the size and scale in v.
void GSRendererHW::SetupSampling(GSTextureCache::Source& source, DrawSubmitValues& v)
{
	GSHardwareDrawConfig& config = draw_config;
	GSPixelShaderKey& ps = config.ps;
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	const GIFRegTEX0& TEX0 = working.TEX0;
	const GIFRegTEX0& sourceTex0 = source.tex0_value;
	const uint32_t tpsm = static_cast<uint32_t>(TEX0.PSM);
	const bool targetRegion = source.made_from_target && source.tex_region.IsValid();
	// A sampler would blend palette indices, or texels from beyond a region's edge, so the cases
	// picked next have the shader do the filtering.
	const bool regionMode = GSWrapMode::IsRegion(m_finalWrap[0]) || GSWrapMode::IsRegion(m_finalWrap[1]);

	// Shader filtering.
	if (source.clut_texture)
		v.shaderFiltering = true;
	else if (regionMode || source.tex_region.IsValid())
		v.shaderFiltering = true;
	else if (source.made_from_target && !ps.shuffle && AlphaExpansionFormat(tpsm, static_cast<uint32_t>(TEX0.CPSM)) != 0)
		v.shaderFiltering = true;
	else
		v.shaderFiltering = IsDepthPsm(tpsm);
	bool linear = (m_vertexTrace.filterFlags & GSVertexTraceState::FilterOptionLinear) != 0;
	if (options.TriFilter == TriFilterForced && !ps.shuffle)
		linear = true;
	ps.ltf = (linear && v.shaderFiltering) ? 1 : 0;

	// Trilinear.
	const bool eligible = !source.made_from_target && !source.clut_texture && !ps.shuffle;
	const bool hwMips = DrawUsesMipmaps() && options.hw_mipmap;
	uint32_t m = 0;
	if (eligible && (options.TriFilter == TriFilterPs2 || options.TriFilter == TriFilterAutomatic))
	{
		m = hwMips ? static_cast<uint32_t>(m_context->TEX1.MMIN) & 7 : 0;
	}
	else if (eligible && options.TriFilter == TriFilterForced)
	{
		m = GSTrilinearMode::Linear_Mipmap_Linear;
		// Forced trilinear needs mip levels. A draw that brings none of its own gets levels
		// generated from the base texture further down.
		v.automaticMipmaps = !hwMips;
	}
	v.trilinear = m;
	v.linear = linear;

	ps.fst = m_prim->FST;
	// Point reads would lose the filtering where the sampler itself has to do it, that is for a
	// linear draw without shader filtering, so that case is excluded.
	ps.point_sampler = (GSActiveDevice->Features().shader_point_sampler && options.paltex && !source.tex_region.IsValid() &&
						   !(linear && !v.shaderFiltering)) ?
						   1 :
						   0;

	const float tw = static_cast<float>(1 << static_cast<int32_t>(TEX0.TW));
	const float th = static_cast<float>(1 << static_cast<int32_t>(TEX0.TH));
	const float stw = static_cast<float>(1 << static_cast<int32_t>(sourceTex0.TW));
	const float sth = static_cast<float>(1 << static_cast<int32_t>(sourceTex0.TH));
	GSPixelConstants& cb = config.cb_ps;
	// S and T are normalised to the size in TEX0 and must be brought to the real size: 512
	// declared texels on a 640-wide target give 0.8. The lower bound of 1 keeps an empty size from
	// dividing by zero.
	cb.STScale = {stw / static_cast<float>(std::max(v.textureSize.width, 1)), sth / static_cast<float>(std::max(v.textureSize.height, 1))};
	cb.WH = {tw, th, v.textureScale * stw, v.textureScale * sth};
	cb.HalfTexel = {-0.5f / cb.WH[2], -0.5f / cb.WH[3], 0.5f / cb.WH[2], 0.5f / cb.WH[3]};

	if (targetRegion)
	{
		const GSRect r = GSTextureCache::RegionRect(source.tex_region, source.gs_size.width, source.gs_size.height);
		// The right and bottom bounds name the last texel inside, hence the -1: a region from 64
		// to 128 at scale 2 gives 128 and 254.
		cb.STRange = {static_cast<float>(r.left) * v.textureScale, static_cast<float>(r.top) * v.textureScale,
			static_cast<float>(r.right - 1) * v.textureScale, static_cast<float>(r.bottom - 1) * v.textureScale};
		ps.region_rect = 1;
	}
	else if (!source.made_from_target)
	{
		const GSTextureCache::SourceRegion& reg = source.tex_region;
		if (reg.HasX())
		{
			// Start and inverse width of the region, as fractions of the full axis. For a region
			// from 64 to 128 of 256 texels these are 0.25 and 4, with which texel 96 maps to
			// (0.375 - 0.25) * 4 = 0.5, the middle of the region.
			cb.STRange[0] = static_cast<float>(reg.MinX()) / tw;
			cb.STRange[2] = tw / static_cast<float>(reg.MaxX() - reg.MinX());
			ps.adjs = 1;
		}
		if (reg.HasY())
		{
			cb.STRange[1] = static_cast<float>(reg.MinY()) / th;
			cb.STRange[3] = th / static_cast<float>(reg.MaxY() - reg.MinY());
			ps.adjt = 1;
		}
	}

	if (regionMode || targetRegion)
	{
		const GIFRegCLAMP& CLAMP = working.CLAMP;
		const float mins[2] = {static_cast<float>(CLAMP.MINU), static_cast<float>(CLAMP.MINV)};
		const float maxs[2] = {static_cast<float>(CLAMP.MAXU), static_cast<float>(CLAMP.MAXV)};
		const float sizes[2] = {tw, th};
		const bool nativeOffset = options.UserHacks_HalfPixelOffset == HalfPixelNative && source.upscale > 1.0f &&
								  !channel_shuffle_active;
		const float lowBias = nativeOffset ? 1.0f + 0.1f * source.upscale : 0.5f;
		for (int axis = 0; axis < 2; axis++)
		{
			if (!GSWrapMode::IsRegion(m_finalWrap[axis]))
				continue;
			// In RegionRepeat the two fields are bit patterns and not positions, so dividing them
			// by the size would destroy them. Depth formats receive the raw texel numbers too.
			if (m_finalWrap[axis] == GSWrapMode::RegionRepeat || ps.depth_fmt != 0)
			{
				cb.MinMax[axis] = mins[axis];
				cb.MinMax[axis + 2] = maxs[axis];
			}
			else
			{
				// The low bound sits at the centre of the first texel, or further in with the
				// native offset. For MINU 64, MAXU 127 and 256 texels the bounds are 64.5 / 256
				// and 127.1 / 256.
				cb.MinMax[axis] = (mins[axis] + lowBias) / sizes[axis];
				cb.MinMax[axis + 2] = (maxs[axis] + 0.1f) / sizes[axis];
			}
		}
	}

	if (hwMips)
	{
		// K is a signed 12-bit number with four fraction bits. The two shifts extend its sign:
		// 0xFF0 becomes -16, a bias of -1.0.
		const int32_t k = (static_cast<int32_t>(m_context->TEX1.K) << 20) >> 20;
		cb.LODParams = {static_cast<float>(k) / 16.0f, static_cast<float>(1 << static_cast<int32_t>(m_context->TEX1.L)),
			static_cast<float>(mip_level_range[0]), static_cast<float>(mip_level_range[1])};
		ps.manual_lod = 1;
	}
	if (v.automaticMipmaps && source.host_texture)
	{
		source.host_texture->BuildMipmapsOnce();
		ps.automatic_lod = 1;
	}

	ps.tcoffsethack = tc_offset_active ? 1 : 0;
	cb.TCOffsetHack = {tc_offset[0] / tw, tc_offset[1] / th};
	config.cb_vs.texture_scale = {(1.0f / 16.0f) / tw, (1.0f / 16.0f) / th};

	const GIFRegCLAMP& CLAMP = working.CLAMP;
	// The host texture of a source with a region is not the whole guest texture, so the sampler
	// must not repeat it.
	config.sampler.tau = (CLAMP.WMS == GSWrapMode::Repeat && !source.tex_region.IsValid()) ? 1 : 0;
	config.sampler.tav = (CLAMP.WMT == GSWrapMode::Repeat && !source.tex_region.IsValid()) ? 1 : 0;
	config.sampler.lodclamp = (hwMips || v.automaticMipmaps) ? 0 : 1;
	if (v.shaderFiltering)
	{
		config.sampler.biln = 0;
		// Taking 2 away turns a mode that filters linearly within a level into its nearest
		// counterpart with the same blending between levels, such as 5 into 3. The shader already
		// filters within the level.
		config.sampler.triln = m >= GSTrilinearMode::Linear_Mipmap_Nearest ? m - 2 : 0;
	}
	else
	{
		config.sampler.biln = linear ? 1 : 0;
		config.sampler.triln = m;
		if (m_vertexTrace.primclass == GSPrimClass::Triangle && !hwMips && options.MaxAnisotropy > 1)
		{
			// Anisotropy is left to triangles that the sampler filters and that have no guest mip
			// levels.
			ps.sw_aniso = options.MaxAnisotropy & 0x1F;
			ps.automatic_lod = 1;
		}
	}
}
