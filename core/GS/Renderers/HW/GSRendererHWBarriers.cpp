#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/HW/GSDrawFacts.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <bit>
#include <cmath>
#include <cstdlib>

// Reading the draw's own targets: whether the shader may fetch the frame where it writes, the
// texture hazard of sampling a bound target, how the barrier requests meet the device, and the
// clean-up after the draw.

namespace
{
	using GSDrawFacts::KeyUsesSoftwareDepth;
	using GSDrawFacts::ReadableDestination;

	// "accurate_blending_unit" at its lowest: no target is read in the shader.
	constexpr uint8_t BlendingMinimum = 0;
	// A frame mask that keeps every colour bit and writes only alpha.
	constexpr uint32_t AlphaOnlyMask = 0x00FFFFFFu;

	bool Within(float a, float b, float tolerance)
	{
		return std::fabs(a - b) <= tolerance;
	}
} // namespace

bool GSRendererHW::CanSampleTargetInShader(const GSTextureCache::Target& colorTarget, const GSTextureCache::Source& source,
	const GSRect& textureRect)
{
	(void)colorTarget;
	if (GraphicsOptions().accurate_blending_unit == BlendingMinimum)
		return false;
	if (source.tex_region.IsValid() && working.TEX0.TBP0 != working.FRAME.FBP * 32)
		return false;

	const GSVertexTraceState& trace = m_vertexTrace;
	if (channel_shuffle_active)
		return true;
	if (texture_shuffle_kind != 0)
	{
		// The shuffle reads the pixel it writes: same row, at most half a 32-pixel span across.
		const float ty = static_cast<float>(source.tex_region.MinY()) + std::fabs(trace.minTexture[1]);
		const float tx = static_cast<float>(source.tex_region.MinX()) + std::fabs(trace.minTexture[0]);
		const int32_t py = static_cast<int32_t>(std::fabs(trace.minPosition[1]));
		const int32_t px = static_cast<int32_t>(std::fabs(trace.minPosition[0]));
		return static_cast<int32_t>(ty) == py && std::abs(static_cast<int32_t>(tx) - px) <= 16;
	}

	const GSDeviceFeatures& features = GSActiveDevice->Features();
	const bool overlap = m_primOverlap != GSPrimOverlap::No;
	if (!ReadableDestination(features) && overlap)
		return false;

	// Region modes must leave the coordinates the draw reads unchanged.
	const GIFRegCLAMP& CLAMP = working.CLAMP;
	const uint32_t modes[2] = {static_cast<uint32_t>(CLAMP.WMS), static_cast<uint32_t>(CLAMP.WMT)};
	const uint32_t mins[2] = {static_cast<uint32_t>(CLAMP.MINU), static_cast<uint32_t>(CLAMP.MINV)};
	const uint32_t maxs[2] = {static_cast<uint32_t>(CLAMP.MAXU), static_cast<uint32_t>(CLAMP.MAXV)};
	const int32_t lows[2] = {textureRect.left, textureRect.top};
	const int32_t highs[2] = {textureRect.right, textureRect.bottom};
	for (int axis = 0; axis < 2; axis++)
	{
		if (modes[axis] == GSWrapMode::RegionRepeat)
		{
			const uint32_t bound = static_cast<uint32_t>(std::max(highs[axis], 1));
			const uint32_t below = std::bit_ceil(bound) - 1;
			if ((mins[axis] & below) != below)
				return false;
		}
		else if (modes[axis] == GSWrapMode::RegionClamp)
		{
			if (lows[axis] < static_cast<int32_t>(mins[axis]) || highs[axis] > static_cast<int32_t>(maxs[axis]) + 1)
				return false;
		}
	}

	// The texels read match the pixels written, one to one.
	auto sameRange = [&]() {
		return Within(trace.minTexture[0], trace.minPosition[0], 1.0f) && Within(trace.minTexture[1], trace.minPosition[1], 1.0f) &&
			Within(trace.maxTexture[0], trace.maxPosition[0], 1.0f) && Within(trace.maxTexture[1], trace.maxPosition[1], 1.0f);
	};
	if (trace.primclass != GSPrimClass::Sprite && overlap)
		return trace.primclass == GSPrimClass::Triangle && static_cast<uint32_t>(working.FRAME.FBMSK) == AlphaOnlyMask && sameRange();

	if (trace.filterFlags & GSVertexTraceState::FilterLinear)
		return false;
	const GSPsmInfo& sourceInfo = GSPsmInfoFor(source.Psm());
	if (sourceInfo.paletteSize != 0 && sourceInfo.storageBits < GSPsmInfoFor(static_cast<uint32_t>(working.FRAME.PSM)).storageBits)
		return true;
	return sameRange();
}

bool GSRendererHW::MarkSamplerHazard(const GSTextureCache::Source& source, const GSTextureCache::Target* colorTarget,
	const GSTextureCache::Target* depthTarget, bool relaxed, bool depthSampling)
{
	if (!texture_in_use || !source.host_texture)
		return true;
	GSHardwareDrawConfig& config = draw_config;
	const GSDeviceFeatures& features = GSActiveDevice->Features();
	const bool readable = ReadableDestination(features);
	const bool overlap = m_primOverlap != GSPrimOverlap::No;

	if (colorTarget && source.host_texture == colorTarget->host_texture)
	{
		config.tex_hazard = GSTextureHazard::RT;
		if (!relaxed && overlap && !channel_shuffle_active && readable)
			config.require_full_barrier = true;
		else
			config.require_one_barrier = true;
		return true;
	}

	if (depthSampling && depthTarget && source.host_texture == depthTarget->host_texture)
	{
		const bool depthWritten = config.depth.zwe;
		if (depthWritten || !features.test_and_sample_depth)
		{
			// The shader cannot read what the same draw writes: the caller samples a copy.
			if (depthWritten || !readable)
				return false;
			config.tex_hazard = GSTextureHazard::DEPTH;
			if (relaxed || !overlap || channel_shuffle_active)
				config.require_one_barrier = true;
			else
				config.require_full_barrier = true;
		}
	}
	return true;
}

void GSRendererHW::FinalizeBarriers(const GSTextureCache::Target* colorTarget)
{
	GSHardwareDrawConfig& config = draw_config;
	const GSDeviceFeatures& features = GSActiveDevice->Features();
	// The shader reads the target itself; only its own depth test may still need a barrier.
	if (features.framebuffer_fetch && !(KeyUsesSoftwareDepth(config.ps) && features.depth_feedback))
	{
		config.require_one_barrier = false;
		config.require_full_barrier = false;
	}

	if (!ReadableDestination(features))
	{
		config.require_full_barrier = false;
		return;
	}
	if (!config.require_full_barrier)
		return;
	if (m_primOverlap == GSPrimOverlap::No || texture_shuffle_kind != 0 || channel_shuffle_active)
	{
		config.require_full_barrier = false;
		config.require_one_barrier = true;
		return;
	}
	if (m_drawListCounts.empty())
	{
		// The backend walks counts and rectangles together, so both lists are always built.
		m_drawListBoxes.clear();
		const float scale = colorTarget ? colorTarget->upscale : 1.0f;
		CheckPrimitiveOverlap(true, true, scale, nullptr);
	}
	config.barrier_batches = &m_drawListCounts;
	config.barrier_batch_rects = &m_drawListBoxes;
}

void GSRendererHW::FinishDraw(bool dropTemporarySource)
{
	if (dropTemporarySource)
		m_textureCache->ReleaseLastSource();
	GSContextRegisters& context = *m_context;
	context.RecomputeScissor();

	// Draw rewrites may have pointed the layouts at other buffers for this draw only.
	const GIFRegFRAME& FRAME = context.FRAME;
	if (FRAME.FBP != working.FRAME.FBP || FRAME.FBW != working.FRAME.FBW || FRAME.PSM != working.FRAME.PSM)
	{
		context.frameOffset = GSOffset(FRAME.Block(), static_cast<uint32_t>(FRAME.FBW), static_cast<uint32_t>(FRAME.PSM));
	}
	const GIFRegZBUF& ZBUF = context.ZBUF;
	if (ZBUF.ZBP != working.ZBUF.ZBP || ZBUF.PSM != working.ZBUF.PSM)
	{
		context.zbufOffset = GSOffset(ZBUF.Block(), static_cast<uint32_t>(FRAME.FBW), static_cast<uint32_t>(ZBUF.PSM));
	}
}
