/*
 * Works out how one hardware draw carries out the destination-alpha test, passing a
 * GSDestAlphaDecision from step to step. The first step drops the test, or reports that no pixel
 * can pass, by comparing the target's recorded alpha range with what the draw can write. The next
 * picks a method for a test that remains and narrows the alpha range blending has to expect. The
 * last turns the choice into shader and depth-stencil state in draw_config, and may still change
 * it when no stencil texture can be had. Each step reads flags the previous one left, so the order
 * matters.
 */
#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "common/Logging.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/HW/GSDrawFacts.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>

// The GS destination-alpha test skips pixels whose stored alpha bit 7 differs from DATM. It is
// dropped where its outcome is known for the whole draw, else carried out by the shader under
// barriers, by a stencil pre-pass, or by primitive-id tracking, whichever the device allows.

namespace
{
	using GSDrawFacts::KeyUsesSoftwareDepth;
	using GSDrawFacts::ReadableDestination;

	// Bit 7 of an 8-bit alpha is set from 128 up, so one comparison with a range bound tells which
	// way the bit can fall.
	constexpr int32_t AlphaHalf = 128;
	constexpr uint32_t FrameMaskAlphaBit7 = 0x80000000u;
	constexpr uint8_t ColorMaskAlpha = 0x8;
	// Sprite lists with at most this many overlap batches stay on barriers.
	constexpr size_t FewBatches = 9;
	constexpr uint32_t FewIndices = 29;

} // namespace

// Returns true when no pixel of the target can pass, so the draw would write nothing. With DATM 1,
// a recorded range of 0 to 100 returns true, and 0 to 255 keeps the test.
bool GSRendererHW::ResolveDestinationAlphaTest(GSDestAlphaDecision& date, const GSTextureCache::Target& target)
{
	if (!date.enabled)
		return false;
	GSVertexTraceState& trace = m_vertexTrace;
	if (!trace.alphaRange.valid)
		ComputeDrawAlphaRange(0, 500);
	const bool fba = m_context->FBA.FBA;
	// Bit 7 cannot change under the test when FBMSK protects it or when no primitive covers
	// another's pixels; the recorded range then settles the outcome for the whole draw.
	const bool stable = (static_cast<uint32_t>(working.FRAME.FBMSK) & FrameMaskAlphaBit7) || m_primOverlap == GSPrimOverlap::No;
	const int32_t lowest = target.lowest_alpha;
	const int32_t highest = target.highest_alpha;

	if (working.TEST.DATM)
	{
		if (lowest < AlphaHalf || stable)
		{
			date.enabled = lowest < AlphaHalf;
			return date.enabled && highest < AlphaHalf;
		}
		// Every pixel passes now; the draw may change that for its later pixels.
		if (trace.alphaRange.min >= AlphaHalf || fba)
			date.enabled = false;
		else
			date.enabled = !CoverageAlphaUnsupported();
		// The lowest alpha is at least 128 here, so the first pixels pass and the draw cannot be
		// dropped.
		return false;
	}

	if (highest >= AlphaHalf || stable)
	{
		date.enabled = highest >= AlphaHalf;
		if (!date.enabled)
			return false;
	}
	else if (!(trace.alphaRange.max >= AlphaHalf || fba))
	{
		// Primitives whose AA1 coverage cannot be drawn carry alpha 128, which sets bit 7 although
		// the traced range lies below it, so the test has to stay for them.
		date.enabled = CoverageAlphaUnsupported();
		if (!date.enabled)
			return false;
	}
	return lowest >= AlphaHalf;
}

// The counts double as a cache: once they are filled, later calls return their size and ignore the
// scale.
size_t GSRendererHW::PrimitiveOverlapCount(float scale)
{
	if (m_drawListCounts.empty())
	{
		m_drawListBoxes.clear();
		CheckPrimitiveOverlap(true, true, scale, nullptr);
	}
	return m_drawListCounts.size();
}

// Tries the methods in order and stops at the first that fits. If no flag gets set,
// SetupDestinationAlphaTest uses a plain stencil test where the device has a stencil buffer.
void GSRendererHW::ChooseDestinationAlphaMode(GSDestAlphaDecision& date, const GSTextureCache::Target& target, int32_t& rtAlphaMin,
	int32_t& rtAlphaMax)
{
	if (!date.enabled)
		return;
	GSHardwareDrawConfig& config = draw_config;
	const GSDeviceFeatures& features = GSActiveDevice->Features();
	const GIFRegTEST& TEST = working.TEST;
	const bool datm = TEST.DATM;

	// Blending sees only the pixels that pass.
	if (datm)
	{
		// A range of 0 to 255 becomes 128 to 255 here, and 0 to 127 for DATM 0.
		rtAlphaMin = std::max(rtAlphaMin, AlphaHalf);
		rtAlphaMax = std::max(rtAlphaMax, AlphaHalf);
	}
	else
	{
		rtAlphaMin = std::min(rtAlphaMin, AlphaHalf - 1);
		rtAlphaMax = std::min(rtAlphaMax, AlphaHalf - 1);
	}

	auto fullBarrier = [&]() {
		date.barrier = true;
		config.require_full_barrier = true;
	};
	const bool overlap = m_primOverlap != GSPrimOverlap::No;
	const bool partialAlphaTest = TEST.ATE && TEST.ATST >= GSAlphaTestMethod::Less && TEST.AFAIL != GSAlphaFailMode::Keep && overlap;
	const bool alphaWritten = (config.colormask & ColorMaskAlpha) != 0;
	const bool fba = m_context->FBA.FBA;

	if (features.framebuffer_fetch)
	{
		fullBarrier();
		return;
	}
	if (ReadableDestination(features) &&
		(IsCoverageAlphaSupported() || (features.texture_barrier && !overlap) || texture_shuffle_kind != 0 || (partialAlphaTest && alphaWritten)))
	{
		fullBarrier();
		return;
	}
	if (!partialAlphaTest && alphaWritten && features.stencil_buffer && (fba || CoverageAlphaUnsupported()))
	{
		// The draw sets bit 7 on what it writes. Under DATM 0 a written pixel must then fail, so
		// one write is allowed; under DATM 1 it goes on passing and a plain stencil is enough.
		date.stencil_one = !datm;
		return;
	}
	if (alphaWritten && !partialAlphaTest && !(static_cast<uint32_t>(working.FRAME.FBMSK) & FrameMaskAlphaBit7))
	{
		GSVertexTraceState& trace = m_vertexTrace;
		if (!trace.alphaRange.valid)
			ComputeDrawAlphaRange(0, 500);
		// Each pixel is written at most once when the draw can never pass its own later pixels.
		if (features.stencil_buffer && ((datm && trace.alphaRange.max < AlphaHalf) || (!datm && trace.alphaRange.min >= AlphaHalf)))
		{
			date.stencil_one = true;
			return;
		}
		const bool manyBatches = trace.primclass != GSPrimClass::Sprite || PrimitiveOverlapCount(target.upscale) > FewBatches;
		// Anything but sprites counts as many batches without being counted. A draw of 29 indices
		// still takes barriers; one of 30 may move to primitive ids.
		if (!features.texture_barrier || (manyBatches && m_indexBuffer->count > FewIndices))
		{
			if (!ReadableDestination(features))
			{
				if (features.primitive_id)
					date.primitive_id = true;
				else if (features.stencil_buffer)
					date.stencil_one = true;
				return;
			}
			if (!config.require_full_barrier && features.primitive_id)
			{
				date.primitive_id = true;
				return;
			}
		}
		fullBarrier();
		return;
	}
	if (features.texture_barrier && !alphaWritten)
	{
		// The stored alpha cannot change during the draw, so a single barrier before it is enough.
		date.barrier = true;
		config.require_one_barrier = true;
	}
}

void GSRendererHW::SetupDestinationAlphaTest(GSDestAlphaDecision& date, bool rtaCorrection, GSTexture*& stencilTexture)
{
	GSHardwareDrawConfig& config = draw_config;
	if (!date.enabled)
	{
		config.destination_alpha = GSDestAlphaMode::Off;
		return;
	}
	const GSDeviceFeatures& features = GSActiveDevice->Features();
	const bool readable = ReadableDestination(features);
	const bool alphaWritten = (config.colormask & ColorMaskAlpha) != 0;
	const uint32_t datm = static_cast<uint32_t>(working.TEST.DATM);
	const bool scanmskRows = config.ps.scanmsk >= 2;

	// A barrier needed anyway, with alpha left unwritten, lets the shader test at no further cost.
	if (!alphaWritten && (config.require_one_barrier || (readable && config.require_full_barrier)))
		date.barrier = true;
	if (scanmskRows)
		date.primitive_id = false;

	if (date.stencil_one)
		config.destination_alpha = GSDestAlphaMode::StencilOne;
	else if (date.primitive_id)
		config.destination_alpha = GSDestAlphaMode::PrimIDTracking;
	else if (date.barrier)
		config.destination_alpha = GSDestAlphaMode::Full;
	else if (features.stencil_buffer)
		config.destination_alpha = GSDestAlphaMode::Stencil;
	else
		config.destination_alpha = GSDestAlphaMode::Off;
	// DATM 1 with correction selects value 3, without it value 1.
	config.datm = static_cast<GSDatmShader>(datm + (rtaCorrection ? 2 : 0));

	const bool stencil = config.destination_alpha == GSDestAlphaMode::Stencil || config.destination_alpha == GSDestAlphaMode::StencilOne;
	if (stencil && !config.depth_target && config.color_target)
	{
		// The caller's old texture goes back to the pool before its pointer is overwritten, or it
		// would be lost.
		if (stencilTexture)
			GSActiveDevice->ReturnTextureToPool(stencilTexture);
		stencilTexture = GSActiveDevice->FetchDepthStencilOfSize(config.color_target->Size(), false, true);
		if (stencilTexture)
			config.depth_target = stencilTexture;
		else if (config.require_one_barrier || (readable && config.require_full_barrier))
		{
			date.stencil_one = false;
			date.barrier = true;
			config.destination_alpha = GSDestAlphaMode::Full;
			Logging::InfoWarningPrintf("HW: Depth buffer creation failed for Stencil Date. Fallback to Full.");
		}
		else if (!features.primitive_id || scanmskRows)
		{
			// No way left to test: the draw writes pixels the GS would reject.
			date.enabled = false;
			config.destination_alpha = GSDestAlphaMode::Off;
			Logging::InfoWarningPrintf("HW: Depth buffer creation failed for Stencil Date.");
			return;
		}
		else
		{
			date.primitive_id = true;
			date.stencil_one = false;
			config.destination_alpha = GSDestAlphaMode::PrimIDTracking;
			Logging::InfoWarningPrintf("HW: Depth buffer creation failed for Stencil Date. Fallback to PrimIDTracking.");
		}
	}

	if (date.barrier)
	{
		config.ps.date = GSPsDate::BarrierDatm0 + datm;
		return;
	}
	if (date.stencil_one)
	{
		// Where a barrier can be had, the shader tests the stored alpha as well as the stencil.
		if (config.require_one_barrier || features.texture_barrier || (features.barrier_by_copy && config.require_full_barrier))
		{
			config.require_one_barrier = true;
			config.ps.date = GSPsDate::BarrierDatm0 + datm;
		}
		config.depth.date = 1;
		config.depth.date_one = 1;
	}
	else if (date.primitive_id)
		config.ps.date = GSPsDate::PrimIDInitDatm0 + datm;
	else if (config.destination_alpha != GSDestAlphaMode::Off)
		config.depth.date = 1;
}
