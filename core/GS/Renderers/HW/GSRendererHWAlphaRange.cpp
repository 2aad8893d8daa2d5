/*
 * Keeps bounds on the alpha each target can hold and decides whether the corrected alpha form may
 * stay in use for a draw. UpdateTargetAlphaRange merges the draw's depths into the depth target's
 * bounds and its alpha into the colour target's, then returns the colour range before and after
 * the draw. The bounds live on the target, so each call builds on the last one.
 * DecideTargetAlphaScaling reads them with the caller's afterMax and may convert the target back
 * to the plain form.
 */
#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <bit>

// Which destination alpha values each target can hold, kept draw by draw, and whether a target
// may hold its alpha in the corrected form (0x80 stretched to 0xFF) for this draw.

namespace
{
	// Alpha 1.0, and the one bit a 16-bit frame keeps of it.
	constexpr int32_t AlphaOne = 128;
	constexpr uint32_t EqualZ = 1u << 18;
	// FBMSK values up to this leave the alpha half of a texture shuffle's 16-bit view alone.
	constexpr uint32_t ShuffleAlphaUnmasked = 0x3FFFF;
	constexpr uint32_t AlphaBit = 1u << 3; // in the colour write mask

	bool Inside(const GSRect& inner, const GSRect& outer)
	{
		return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
	}

	// The top byte of a depth from the vertex trace.
	int32_t TopDepthByte(float depth)
	{
		// Clamping in double keeps the conversion to uint32_t in range, since a float cannot hold
		// 4294967295 exactly. A depth of 2147483648 gives 0x80000000 and so 128.
		const double clamped = std::clamp(static_cast<double>(depth), 0.0, 4294967295.0);
		return static_cast<int32_t>(static_cast<uint32_t>(clamped) >> 24);
	}
} // namespace

GSRendererHW::AlphaRange GSRendererHW::UpdateTargetAlphaRange(GSTextureCache::Target* colorTarget, GSTextureCache::Target* depthTarget)
{
	AlphaRange range;
	const GSVertexTraceState& trace = m_vertexTrace;
	if (depthTarget)
	{
		depthTarget->highest_alpha = std::max(depthTarget->highest_alpha, TopDepthByte(trace.maxPosition[2]));
		depthTarget->lowest_alpha = std::min(depthTarget->lowest_alpha, TopDepthByte(trace.minPosition[2]));
		if (GSPsmInfoFor(depthTarget->Psm()).formatClass == static_cast<uint16_t>(GSFormatClass::Color16))
		{
			depthTarget->highest_alpha &= AlphaOne;
			depthTarget->lowest_alpha &= AlphaOne;
		}
	}
	if (!colorTarget)
		return range;

	GSTextureCache::Target& t = *colorTarget;
	range = {t.lowest_alpha, t.highest_alpha, t.lowest_alpha, t.highest_alpha};
	if (GSPsmInfoFor(t.Psm()).transferBits == 24)
		range.beforeMin = range.beforeMax = AlphaOne;

	const int32_t fba = m_context->FBA.FBA ? AlphaOne : 0;
	const uint32_t framePsm = static_cast<uint32_t>(working.FRAME.PSM);
	const bool alphaWritten = (draw_config.colormask & AlphaBit) != 0;

	if (texture_shuffle_kind == 0 && (GSPsmChannelMask(framePsm) & GSChannel::Alpha))
	{
		const GIFRegTEST& TEST = working.TEST;
		const bool alphaTestPasses = !TEST.ATE || TEST.ATST == GSAlphaTestMethod::Always || TEST.AFAIL == GSAlphaFailMode::FrameOnly ||
			(TEST.AFAIL == GSAlphaFailMode::RgbOnly && (framePsm & 0xF) != 0);
		const bool depthTestPasses = !TEST.ZTE || TEST.ZTST == GSDepthTestMethod::Never || TEST.ZTST == GSDepthTestMethod::Always ||
			(TEST.ZTST == GSDepthTestMethod::GreaterEqual && (trace.equalMask & EqualZ) &&
				static_cast<double>(trace.minPosition[2]) >= static_cast<double>(MaxDepthFor(static_cast<uint32_t>(working.ZBUF.PSM))));
		const bool rewritesAll = Inside(t.valid_area, m_drawRect) && DrawCoverage() == GSCoverageClass::FullCover &&
			m_drawEnv->SCANMSK.MSK == 0 && alphaTestPasses && (!TEST.DATE || framePsm == GSPsm::C_24) && depthTestPasses;

		// Alpha bits the draw leaves as they are: all when alpha is not written, none without a
		// mask. Only stored bits count, so kept 0x7F against a storedAlpha of 0x80 gives 0 and is
		// handled as an unmasked write.
		const int32_t kept = !alphaWritten ? 255 : (draw_config.ps.fbmask ? draw_config.cb_ps.FbMask[3] : 0);
		const int32_t storedAlpha = static_cast<int32_t>(GSPsmInfoFor(framePsm).frameMask >> 24);
		const int32_t keptStored = kept & storedAlpha;

		if (!trace.alphaRange.valid)
			ComputeDrawAlphaRange(0, 500);
		const int32_t lo = trace.alphaRange.min | fba;
		const int32_t hi = trace.alphaRange.max | fba;

		if (keptStored != 0 && keptStored != storedAlpha)
		{
			// Masked bits keep what the target had: all it had, or every bit up to its top one
			// when its alpha varies.
			int32_t old = range.afterMin | range.afterMax;
			if (range.afterMin != range.afterMax && t.alpha_varies)
				old = static_cast<int32_t>(std::bit_ceil(static_cast<uint32_t>(range.afterMax) + 1) - 1);
			// With hi 0x80, kept 0x0F and old 0x7F this gives 0x80 | 0x0F = 0x8F, above both
			// inputs, so a plain maximum would be too low.
			const int32_t merged = (hi & ~kept) | (kept & old);
			if (rewritesAll || range.afterMax < merged)
				range.afterMax = merged;
			range.afterMin = std::min(range.afterMin, lo);
		}
		else if (keptStored == 0)
		{
			if (rewritesAll)
			{
				range.afterMax = hi;
				range.afterMin = lo;
			}
			else
			{
				range.afterMax = std::max(range.afterMax, hi);
				range.afterMin = std::min(range.afterMin, lo);
			}
		}

		if (keptStored != storedAlpha)
		{
			// A full unmasked rewrite sets the flag afresh. Other writes can only raise it, and
			// only when lo and hi differ in a bit the mask lets through.
			if (rewritesAll && keptStored == 0)
				t.alpha_varies = lo != hi;
			else
				t.alpha_varies |= ((lo ^ hi) & ~kept) != 0;
		}
	}
	else if (texture_shuffle_kind != 0 && alphaWritten)
	{
		const GIFRegTEXA& TEXA = working.TEXA;
		const int32_t ta0 = static_cast<int32_t>(TEXA.TA0);
		const int32_t ta1 = static_cast<int32_t>(TEXA.TA1);
		// The low seven bits can be anything after a shuffle, while bit 7 is certain only when TA0
		// and TA1 agree on it. TA0 = 0 and TA1 = 0x80 give 0 to 0xFF; 0x80 in both gives 0x80 to
		// 0xFF.
		const int32_t top = (ta0 | ta1 | 0x7F) & 0xFF;
		const int32_t bottom = ta0 & ta1 & 0x80;
		const GSRect positions = {static_cast<int32_t>(trace.minPosition[0]), static_cast<int32_t>(trace.minPosition[1]),
			static_cast<int32_t>(trace.maxPosition[0]), static_cast<int32_t>(trace.maxPosition[1])};
		const bool partial = !Inside(t.valid_area, positions) || static_cast<uint32_t>(working.FRAME.FBMSK) > ShuffleAlphaUnmasked;
		if (partial)
		{
			// Pixels or bits the shuffle leaves alone keep their old alpha, so the old bounds
			// still count.
			range.afterMax = fba | std::max(top, range.afterMax);
			range.afterMin = std::min(range.afterMin, bottom);
		}
		else
		{
			range.afterMax = top | fba;
			range.afterMin = bottom | fba;
		}
		t.alpha_varies = 1;
	}

	if (m_primOverlap != GSPrimOverlap::No)
	{
		// Where primitives overlap, a later one can read alpha an earlier one wrote, so the range
		// before the draw must include the results.
		range.beforeMin = std::min(range.beforeMin, range.afterMin);
		range.beforeMax = std::max(range.beforeMax, range.afterMax);
	}

	if (!t.wide_format)
	{
		// One stored bit turns 0x20 to 0x7F into 0 to 0, which no longer varies.
		range.afterMin &= AlphaOne;
		range.afterMax &= AlphaOne;
		if (range.afterMin == range.afterMax)
			t.alpha_varies = 0;
	}
	t.lowest_alpha = range.afterMin;
	t.highest_alpha = range.afterMax;
	return range;
}

GSRendererHW::AlphaScaling GSRendererHW::DecideTargetAlphaScaling(GSTextureCache::Target* colorTarget, GSTextureCache::Source* source,
	bool textureIsTarget, int32_t afterMax)
{
	AlphaScaling result;
	if (!colorTarget)
		return result;
	GSTextureCache::Target& t = *colorTarget;
	GSHardwareDrawConfig& config = draw_config;
	const uint32_t framePsm = static_cast<uint32_t>(working.FRAME.PSM);
	const bool storesAlpha = (GSPsmChannelMask(framePsm) & GSChannel::Alpha) != 0;
	const bool readsDestAlpha = m_context->ALPHA.C == GSBlendAlpha::Destination;
	// Stretching has room only up to 0x80. A blend that reads destination alpha also needs the
	// target's own range to be constant or within that limit.
	result.allowed = afterMax <= AlphaOne && (!readsDestAlpha || t.highest_alpha == t.lowest_alpha || t.highest_alpha <= AlphaOne) &&
		storesAlpha;

	const int32_t maskedAlpha = config.cb_ps.FbMask[3];
	// A partial mask picks single bits of alpha, and stretching moves values to other bits, so it
	// counts as beyond one even when afterMax is small.
	const bool beyondOne = afterMax > AlphaOne || (config.ps.fbmask && maskedAlpha != 0 && maskedAlpha != 255);
	const bool alphaWritten = (config.colormask & AlphaBit) != 0;

	// The plain form back: the device draws into (and samples) the new texture.
	auto restore = [&]() {
		result.allowed = false;
		t.RemoveAlphaCorrection();
		config.color_target = t.host_texture;
		if (textureIsTarget && source)
			source->host_texture = t.host_texture;
		// Read after the removal, so the caller learns the form the target is really in.
		result.scaled = t.alpha_corrected != 0;
		return result;
	};

	if (channel_shuffle_active && texture_shuffle_kind == 0)
	{
		const bool readsOwnAlpha = source && source->source_target == &t && config.ps.channel == GSChannelFetch::FetchAlpha;
		if (config.ps.tales_of_abyss_hle || beyondOne || readsOwnAlpha)
			return restore();
		result.scaled = t.alpha_corrected != 0;
		return result;
	}
	if (texture_shuffle_kind != 0)
	{
		// Tested before alphaWritten, because this case needs the plain form even when the shuffle
		// leaves the target's alpha alone.
		if (config.ps.process_ba & 1)
			return restore();
		if (!alphaWritten)
		{
			result.scaled = t.alpha_corrected != 0;
			return result;
		}
		result.allowed = false;
		if (static_cast<uint32_t>(working.FRAME.FBMSK) <= ShuffleAlphaUnmasked)
		{
			// The shuffle rewrites the whole alpha: nothing of the corrected form survives.
			t.alpha_corrected = 0;
			result.scaled = false;
			return result;
		}
		return restore();
	}
	if (alphaWritten && beyondOne)
	{
		result.allowed = false;
		// If the target's last draw number is the current one, only the flag is cleared and the
		// texture is not converted; otherwise restore() converts the contents.
		if (t.last_draw_number == static_cast<uint64_t>(s_drawCounter.load()))
		{
			t.alpha_corrected = 0;
			result.scaled = false;
			return result;
		}
		return restore();
	}
	result.scaled = t.alpha_corrected != 0;
	return result;
}
