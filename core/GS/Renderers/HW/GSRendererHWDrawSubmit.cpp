// The hardware draw's configuration: every set-up routine in its fixed order over the draw's
// targets and source, the areas the device may touch, and the hand-off to the device (or to a
// deferred channel shuffle). Textures the draw made for itself go back to the pool only once the
// device has taken the configuration.

#include "core/GS/Renderers/HW/GSRendererHWDrawSubmit.h"

#include "common/Logging.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSDirtyArea.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/GSDrawFacts.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
	// One bit per channel as in a device write mask: red, green and blue in bits 0 to 2, alpha in
	// bit 3.
	constexpr uint8_t ColorMaskRgb = 0x7;
	constexpr uint8_t ColorMaskAlpha = 0x8;
	// The scissor of a channel shuffle: the largest area a GS buffer can have.
	constexpr float ChannelShuffleScissor = 1024.0f;
	// ALPHA selector 2: Cd, Ad (A, B, D) or FIX (C).
	constexpr uint32_t BlendSelectorZero = 2;
	constexpr uint32_t ShuffleSourceAlphaBit = 1u << 8;

	// (l, t, r, b) x scale, truncated and clamped to [0, size].
	GSRect ScaleAndClamp(const GSRectF& r, float scale, GSSize size)
	{
		// With a scale of 2 and a limit of 1280, an edge at 10.75 becomes 21, one at -1 becomes 0
		// and one at 700 becomes 1280.
		const auto edge = [&](float v, int32_t limit) { return std::clamp(GSTruncateToInt(v * scale), 0, limit); };
		return {edge(r.left, size.width), edge(r.top, size.height), edge(r.right, size.width), edge(r.bottom, size.height)};
	}
} // namespace

// Building and submitting are separate because the build can find that there is nothing to draw.
// The hazard copy is handed back after both outcomes, so neither helper may recycle it.
void GSRendererHW::SubmitDrawConfig(GSTextureCache::Target* colorTarget, GSTextureCache::Target* depthTarget,
	GSTextureCache::Source* source)
{
	DrawSubmitValues v;
	if (BuildDrawConfig(colorTarget, depthTarget, source, v))
		SubmitBuiltDraw(colorTarget, depthTarget, source, v);

	// A deferred channel shuffle still points at its copy: it goes back once that draw is out.
	if (v.hazardCopy && channel_shuffle_width != 0)
		m_deferredTextures.push_back(v.hazardCopy);
	else
		GSDevice::RecycleTexture(v.hazardCopy);
}

// Fills draw_config and the shared values in v. False means that nothing is left to draw and the
// configuration must not be submitted. The steps depend on their order: later ones read the colour
// mask, shader keys and alpha ranges set by earlier ones.
bool GSRendererHW::BuildDrawConfig(GSTextureCache::Target* rt, GSTextureCache::Target* ds, GSTextureCache::Source* source,
	DrawSubmitValues& v)
{
	GSHardwareDrawConfig& config = draw_config;
	const GIFRegPRIM& PRIM = *m_prim;
	const GIFRegTEST& TEST = working.TEST;
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();

	// 1. Everything before the vertex constants starts over, and the texture offset with it.
	static_assert(offsetof(GSHardwareDrawConfig, color_target) == 0);
	{
		// Copying up to cb_vs leaves cb_vs and whatever is laid out after it with the values of
		// the last draw, so a constant this draw depends on has to be written again. The assertion
		// above makes sure the copy starts at the first member.
		GSHardwareDrawConfig fresh;
		std::memcpy(static_cast<void*>(&config), &fresh, offsetof(GSHardwareDrawConfig, cb_vs));
		config.cb_vs.texture_offset = {0.0f, 0.0f};
	}
	config.ps.scanmsk = static_cast<uint32_t>(m_drawEnv->SCANMSK.MSK);
	config.color_target = rt ? rt->host_texture : nullptr;
	if (!ds)
		config.depth_target = nullptr;
	else if (temp_depth_active)
		config.depth_target = m_textureCache->TemporaryTexture();
	else
		config.depth_target = ds->host_texture;
	// A colour target decides the scale if there is one, then the depth target; with neither the
	// draw runs at 1.
	v.scale = rt ? rt->upscale : (ds ? ds->upscale : 1.0f);
	v.targetTexture = config.color_target ? config.color_target : config.depth_target;
	// Recorded before the set-up routines run, so that later steps still know the source shared
	// the texture of rt at the start.
	v.samplesRt = source && rt && source->made_from_target && source->uses_target_texture &&
				  source->host_texture == rt->host_texture;
	v.date.enabled = TEST.DATE != 0;

	// 2.
	SetupDepthTest(ds);
	if (source && channel_shuffle_active)
		SetupChannelShuffle(rt, *source);

	// 3. Draw shape.
	MergePostProcessingSprites(source);
	// Overlap is judged on the geometry that the sprite merge leaves behind; the alpha scaling
	// choice further down relies on it.
	m_primOverlap = ClassifyTriangleOverlap(false);
	SetupCoverageAntialias();
	if (rt)
	{
		if (source)
			SetupShuffleAndFrameMask(*rt, *source);
		else
			SetupFrameMask();
		// The set-up just above can use up the whole draw, and an empty index buffer has nothing
		// to submit.
		if (m_indexBuffer->count == 0)
			return false;
	}

	// 4.
	if (rt && ResolveDestinationAlphaTest(v.date, *rt))
		return false;
	if (TEST.ATE)
	{
		const bool colorWritten = (config.colormask & ColorMaskRgb) != 0;
		const bool failKeepsFrame = TEST.AFAIL == GSAlphaFailMode::FrameOnly || TEST.AFAIL == GSAlphaFailMode::RgbOnly;
		// With these fail modes a pixel that fails the test still writes its colour, and blending
		// then uses its alpha. The range must keep covering the failing pixels, so it is not
		// limited by the test in that case.
		if (!(failKeepsFrame && PRIM.ABE && colorWritten && BlendUsesSourceAlpha()))
			AlphaRangeForTest(static_cast<int32_t>(TEST.ATST), static_cast<int32_t>(TEST.AREF));
	}
	// The values from before the draw serve the destination alpha test and blending, which read
	// old pixels. Those from after it decide the scaling and are stored on the target once the
	// draw is certain.
	v.alpha = UpdateTargetAlphaRange(rt, ds);
	if (rt)
		ChooseDestinationAlphaMode(v.date, *rt, v.alpha.beforeMin, v.alpha.beforeMax);

	if (options.dithering_ps2 != 0 && config.ps.dst_fmt == GSPsColorFormat::Bits16)
	{
		config.ps.dither = static_cast<uint32_t>(m_drawEnv->DTHE.DTHE);
	}
	else
	{
		config.ps.dither = 0;
		// A 24-bit frame has no alpha of its own, so the draw must not touch the alpha channel of
		// the host texture.
		if (config.ps.dst_fmt == GSPsColorFormat::Bits24)
			config.colormask &= static_cast<uint8_t>(~ColorMaskAlpha);
	}
	v.scaling = DecideTargetAlphaScaling(rt, source, v.samplesRt, v.alpha.afterMax);

	if (source)
	{
		SelectSampledTexture(rt, ds, *source, v);
		SetupTextureFormats(*source, v);
		SetupSampling(*source, v);
	}
	else
	{
		config.cb_ps.ScaleFactor = {v.scale / 16.0f, 1.0f / v.scale, v.scale, 0.0f};
		config.ps.tfx = GSPsNoTexture;
	}
	config.ps.no_color1 = 1;

	// 5.
	SetupAlphaTest(v.date);
	config.ps.fixed_one_a = CoverageAlphaUnsupported() ? 1 : 0;

	// 6. Blending.
	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	const bool yieldsZero = (ALPHA.A == BlendSelectorZero && ALPHA.B == BlendSelectorZero) ||
							(ALPHA.C == BlendSelectorZero && ALPHA.FIX == 0 && ALPHA.D == BlendSelectorZero);
	const bool blendWanted = rt && (!DrawReplacesDestination() || yieldsZero);
	const bool shuffleBlends = texture_shuffle_kind != 0 && !shuffle_real16_source &&
							   (static_cast<uint32_t>(shuffle_channel_mask) & ShuffleSourceAlphaBit) == 0;
	if (blendWanted && ((config.colormask & ColorMaskRgb) || shuffleBlends))
	{
		SetupBlending(v.alpha.beforeMin, v.alpha.beforeMax, v.date, rt, v.scaling.allowed, v.scaling.scaled);
	}
	else
	{
		config.blend = GSBlendSetup{};
		if (v.scaling.allowed && !v.scaling.scaled && (config.colormask & ColorMaskAlpha) && rt)
		{
			// Whether alpha is scaled is one flag for the whole target. A draw may switch it by
			// itself only if it covers the valid area, does not overlap itself and keeps no old
			// pixel; otherwise old and new alpha would be on different scales under the same flag.
			if (GSRectOps::Contains(m_drawRect, rt->valid_area) && m_primOverlap == GSPrimOverlap::No &&
				!DrawMayKeepDestination())
			{
				v.scaling.scaled = true;
			}
			else
			{
				v.scaling.scaled = rt->last_draw_number >= static_cast<uint64_t>(s_drawCounter.load());
			}
		}
	}

	// 7. Nothing to write.
	const bool colorWritten = rt && config.colormask != 0;
	// A draw with no colour output still goes on if it writes depth.
	if (!colorWritten && (!ds || working.ZBUF.ZMSK))
		return false;

	const bool sampledTargetDirect = source && source->source_target &&
									 config.sampled_texture == source->source_target->host_texture;
	// Must be read before the block below clears tex_is_fb, or a draw that samples its own frame
	// would lose the correction.
	config.ps.rta_source_correction = (rt && config.ps.tex_is_fb && rt->alpha_corrected) ||
									  (sampledTargetDirect && source->source_target->alpha_corrected);
	// Some step in between may have given rt another texture; this keeps the source on the one rt
	// holds now.
	if (v.samplesRt)
		source->host_texture = rt->host_texture;
	if (rt)
	{
		// Stored only past the last early return, so these two fields stay as they were when the
		// draw is dropped here.
		rt->highest_alpha = v.alpha.afterMax;
		rt->lowest_alpha = v.alpha.afterMin;
	}
	if (!colorWritten)
	{
		// A depth-only draw gives up everything that refers to the frame, so that neither blending
		// nor a frame read asks for a colour target it does not write.
		config.ps.fbmask = 0;
		config.ps.blend_a = config.ps.blend_b = config.ps.blend_c = config.ps.blend_d = 0;
		config.ps.tex_is_fb = 0;
		config.ps.no_color = 1;
		config.ps.no_color1 = 1;
		config.colormask = 0;
	}
	// No early return follows, so a stencil texture made here always reaches SubmitBuiltDraw,
	// whose exits each recycle or defer it. A new exit between the two would have to do the same.
	SetupDestinationAlphaTest(v.date, v.scaling.scaled, v.stencilTexture);

	const GSSize targetSize = v.targetTexture ? v.targetTexture->Size() : GSSize{1, 1};
	const GSTextureCache::Target* sized = rt ? rt : ds;
	const GSSize gsSize = sized ? sized->gs_size : targetSize;
	m_vertexScale = SetupVertexScaling(rt, v.scale, targetSize, gsSize);
	config.ps.iip = IsFlatShaded() ? 0 : 1;
	config.ps.fba = static_cast<uint32_t>(m_context->FBA.FBA);
	SetupDither();

	if (PRIM.FGE)
	{
		const GIFRegFOGCOL& FOGCOL = m_drawEnv->FOGCOL;
		config.ps.fog = 1;
		config.cb_ps.FogColor_AREF[0] = static_cast<float>(FOGCOL.FCR);
		config.cb_ps.FogColor_AREF[1] = static_cast<float>(FOGCOL.FCG);
		config.cb_ps.FogColor_AREF[2] = static_cast<float>(FOGCOL.FCB);
	}
	if (rt)
	{
		// The target's flag and the shader's must agree: later draws read the flag to know how the
		// stored alpha is scaled.
		rt->alpha_corrected = v.scaling.scaled ? 1 : 0;
		config.ps.rta_correction = v.scaling.scaled ? 1 : 0;
	}
	SetupRasterOrderedAccess(rt, ds);
	EnsureStorageTargets(rt, ds);
	FinalizeBarriers(rt);
	// Comes last, when the settings of the first pass are complete.
	EmulateAlphaTestSecondPass();
	return true;
}

// Works out the areas, assembles the primitives and hands the finished configuration over. It
// needs a v filled by a successful BuildDrawConfig and disposes of v.stencilTexture on every path,
// while v.hazardCopy is left to the caller.
void GSRendererHW::SubmitBuiltDraw(GSTextureCache::Target* rt, GSTextureCache::Target* ds, GSTextureCache::Source* source,
	DrawSubmitValues& v)
{
	GSHardwareDrawConfig& config = draw_config;
	GSDevice* device = GSActiveDevice;
	if (config.alpha_test_mode == GSHardwareDrawConfig::AlphaTestWritesNothing)
	{
		GSDevice::RecycleTexture(v.stencilTexture);
		return;
	}

	// 8.1-8.4: what the device may touch, in target pixels, never beyond the textures bound.
	const GSSize targetSize = v.targetTexture ? v.targetTexture->Size() : GSSize{0, 0};
	const int32_t* scissor = m_context->scissor;
	const GSRectF scissorF = channel_shuffle_active ?
								 GSRectF{0.0f, 0.0f, ChannelShuffleScissor, ChannelShuffleScissor} :
								 GSRectF{static_cast<float>(scissor[0]), static_cast<float>(scissor[1]),
									 static_cast<float>(scissor[2]), static_cast<float>(scissor[3])};
	const GSRect scissorRect = ScaleAndClamp(scissorF, v.scale, targetSize);
	// Margin in GS pixels for what lies just outside the vertices; coverage antialiasing widens it
	// from 1 to 2.
	const float e = IsCoverageAlphaSupported() ? 2.0f : 1.0f;
	GSRect drawArea = scissorRect;
	if (!channel_shuffle_active)
	{
		const GSVertexTraceState& trace = m_vertexTrace;
		const GSRectF bounds{trace.minPosition[0] - e, trace.minPosition[1] - e, trace.maxPosition[0] + e,
			trace.maxPosition[1] + e};
		// A draw from x = 0 to 100 at scale 2 gets edges of -2 and 202; the clamp turns the first
		// into 0, and the scissor may cut the area further.
		drawArea = GSRectOps::Intersect(scissorRect, ScaleAndClamp(bounds, v.scale, targetSize));
	}
	config.drawarea = drawArea;
	if (channel_shuffle_active || !source)
	{
		config.samplearea = scissorRect;
	}
	else
	{
		const GSRect& texels = draw_record.textureRect;
		// The texel rectangle is relative to the source's region, so the region's origin is added
		// before scaling. The scale and limit are those of the sampled texture, which can differ
		// from those of the target.
		const float ox = static_cast<float>(source->tex_region.MinX());
		const float oy = static_cast<float>(source->tex_region.MinY());
		const GSRectF grown{static_cast<float>(texels.left) + ox - e, static_cast<float>(texels.top) + oy - e,
			static_cast<float>(texels.right) + ox + e, static_cast<float>(texels.bottom) + oy + e};
		const GSSize sourceSize = source->host_texture ? source->host_texture->Size() : GSSize{1, 1};
		config.samplearea = ScaleAndClamp(grown, v.textureScale, sourceSize);
	}
	const bool dateByScissor = config.destination_alpha == GSDestAlphaMode::Off || config.destination_alpha == GSDestAlphaMode::Full;
	// With destination alpha off or full the whole scissor may be touched; the other modes are
	// held to the area the draw covers.
	config.scissor_rect = dateByScissor ? scissorRect : drawArea;

	// 8.5
	if (!ExpandFlatShadedColours() ||
		SetupPrimitiveAssembly(v.scale, m_vertexScale[0], m_vertexScale[1], channel_shuffle_width != 0, false) == 0)
	{
		GSDevice::RecycleTexture(v.stencilTexture);
		return;
	}

	// 8.6 The shader reads depth itself: it needs a copy where the device cannot sample a bound one.
	if (config.depth_target && GSDrawFacts::KeyUsesSoftwareDepth(config.ps) && !device->Features().depth_feedback &&
		config.ps.rov_depth == GSRovDepthMode::NONE)
	{
		device->CopyDepthAsColor(config.depth_target, config.drawarea);
	}

	// 8.7
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	const int64_t drawNumber = s_drawCounter.load();
	// The dump is written after the last change to the configuration and before the hand-off, so a
	// deferred channel shuffle is dumped as well.
	if (options.SaveHWConfig && options.InDumpRange(drawNumber, s_frameNumber.load()))
	{
		const std::string path = DumpDrawText("%05d_hwconfig.txt", static_cast<int>(drawNumber));
		if (!GSDevice::DumpDrawConfigFile(path, config, GSDrawConfigDumpSections{}))
			NoteDumpFailure(path);
	}

	// 8.8
	if (channel_shuffle_width != 0)
	{
		// Nothing is submitted yet: draw_config stays filled and the target is remembered for the
		// later draw. The stencil texture is still in use by that configuration, so it goes to the
		// deferred list instead of the pool.
		channel_shuffle_target = rt;
		if (v.stencilTexture)
			m_deferredTextures.push_back(std::exchange(v.stencilTexture, nullptr));
		return;
	}
	device->SubmitHwDraw(config);
	// The depth copy is released only after the submit, since the draw may sample it.
	if (device->Features().release_depth_copy_after_draw && device->DepthCopy().copy)
		device->ReleaseCurrentTarget();
	// 8.9
	GSDevice::RecycleTexture(v.stencilTexture);
	(void)ds;
}
