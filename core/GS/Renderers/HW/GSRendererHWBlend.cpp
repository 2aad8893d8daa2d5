#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/HW/GSBlendTable.h"
#include "core/GS/Renderers/HW/GSDrawFacts.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>

// The GS blend ((A - B) * C >> 7) + D with factors up to 2.0, wrapping or clamping results, does not
// map onto an API blend unit with factors in [0, 1] and one clamp. Each draw picks the cheapest
// exact method the device allows: the blend unit alone, the shader computing the product and the
// unit accumulating it, a mix of the two (with an extra pass where needed), or the shader reading
// the destination itself.

namespace
{
	using GSDrawFacts::KeyUsesSoftwareDepth;
	using GSDrawFacts::ReadableDestination;

	namespace Sel = GSBlendColor;
	namespace Fac = GSBlendFactor;

	// "accurate_blending_unit"; values above Maximum act as Basic.
	constexpr uint8_t BlendingMinimum = 0;
	constexpr uint8_t BlendingBasic = 1;
	constexpr uint8_t BlendingMedium = 2;
	constexpr uint8_t BlendingHigh = 3;
	constexpr uint8_t BlendingFull = 4;
	constexpr uint8_t BlendingMaximum = 5;

	constexpr int32_t AlphaOne = 128;
	// ALPHA's low byte for (Cs - Cd) * As + Cd.
	constexpr uint32_t SourceOverSelectors = 0x44;
	// Sprite lists blended in the shader whenever fewer overlap batches than this are needed.
	constexpr size_t FewBarrierBatches = 100;
	constexpr uint8_t ColorMaskRgb = 0x7;
	constexpr uint8_t ColorMaskAlpha = 0x8;

	bool IsSecondOutputFactor(uint32_t factor)
	{
		return factor == Fac::Cs1 || factor == Fac::InvCs1 || factor == Fac::As1 || factor == Fac::InvAs1;
	}

	// 0 32-bit, 1 24-bit, 2 16-bit.
	uint32_t FrameClass(uint32_t psm)
	{
		return psm & 3;
	}
} // namespace

bool GSRendererHW::DrawRewritesEveryPixel(const GSTextureCache::Target& target)
{
	const GSRect& valid = target.valid_area;
	if (valid.left < m_drawRect.left || valid.top < m_drawRect.top || valid.right > m_drawRect.right || valid.bottom > m_drawRect.bottom)
		return false;
	if (DrawCoverage() != GSCoverageClass::FullCover || m_drawEnv->SCANMSK.MSK >= 2)
		return false;
	const GIFRegTEST& TEST = working.TEST;
	const uint32_t frameClass = FrameClass(static_cast<uint32_t>(working.FRAME.PSM));
	const bool alphaTestPasses = !TEST.ATE || TEST.ATST == GSAlphaTestMethod::Always || TEST.AFAIL == GSAlphaFailMode::FrameOnly ||
		(TEST.AFAIL == GSAlphaFailMode::RgbOnly && frameClass != 0);
	if (!alphaTestPasses)
		return false;
	if (TEST.DATE && frameClass != 1)
		return false;
	if (!TEST.ZTE || TEST.ZTST == GSDepthTestMethod::Never || TEST.ZTST == GSDepthTestMethod::Always)
		return true;
	const GSVertexTraceState& trace = m_vertexTrace;
	return TEST.ZTST == GSDepthTestMethod::GreaterEqual && (trace.equalMask & GSVertexTraceState::EqualZ) &&
		static_cast<uint32_t>(trace.minPosition[2]) == MaxDepthFor(static_cast<uint32_t>(working.ZBUF.PSM));
}

void GSRendererHW::SetupBlending(int32_t rtAlphaMin, int32_t rtAlphaMax, GSDestAlphaDecision& date, GSTextureCache::Target* target,
	bool alphaScalingAllowed, bool& alphaScaled)
{
	GSHardwareDrawConfig& config = draw_config;
	GSPixelShaderKey& ps = config.ps;
	const GSDeviceFeatures& features = GSActiveDevice->Features();
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	const GSDrawingEnvironment& env = *m_drawEnv;
	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	const GIFRegPRIM& PRIM = *m_prim;
	const bool clamp = env.COLCLAMP.CLAMP;
	const bool pabe = env.PABE.PABE;
	const uint32_t frameClass = FrameClass(static_cast<uint32_t>(working.FRAME.PSM));

	GSVertexTraceState& trace = m_vertexTrace;
	if (!trace.alphaRange.valid)
		ComputeDrawAlphaRange(0, 500);
	const int32_t asMin = trace.alphaRange.min;
	const int32_t asMax = trace.alphaRange.max;

	// 1. PABE leaves every pixel unblended, or blends each to Cs.
	if (pabe && (asMax < AlphaOne || (asMax == AlphaOne && (ALPHA.U64 & 0xFF) == SourceOverSelectors)))
	{
		config.blend = GSBlendSetup{};
		return;
	}

	// 2. Blending off, or nothing of the colour written.
	const uint32_t colorBits = frameClass == 2 ? 0xFF070707u : 0xFF000000u;
	if ((!PRIM.ABE || (static_cast<uint32_t>(working.FRAME.FBMSK) | colorBits) == 0xFFFFFFFFu) && !DrawUsesAA1())
	{
		config.blend = GSBlendSetup{};
		return;
	}

	// 3. Selectors, with what the draw is known to produce folded in. The GS core stores a
	// reserved 3 as 2.
	uint32_t a = std::min<uint32_t>(ALPHA.A, 2);
	uint32_t b = std::min<uint32_t>(ALPHA.B, 2);
	uint32_t c = std::min<uint32_t>(ALPHA.C, 2);
	uint32_t d = std::min<uint32_t>(ALPHA.D, 2);
	int32_t fix = static_cast<int32_t>(ALPHA.FIX);

	const bool decal = PRIM.TME && working.TEX0.TFX == GSTextureFunction::Decal;
	const bool fogged = PRIM.FGE && (env.FOGCOL.U64 & 0xFFFFFF) != 0;
	if (!decal && !fogged && trace.maxColour[0] == 0 && trace.maxColour[1] == 0 && trace.maxColour[2] == 0 &&
		(!PRIM.TME || working.TEX0.TFX == GSTextureFunction::Modulate || trace.maxColour[3] == 0))
	{
		for (uint32_t* s : {&a, &b, &d})
			if (*s == Sel::Source)
				*s = Sel::Zero;
	}
	if (c == GSBlendAlpha::Destination)
	{
		if (rtAlphaMin == rtAlphaMax)
		{
			c = GSBlendAlpha::Fixed;
			fix = rtAlphaMin;
		}
		else if (ps.dst_fmt == GSPsColorFormat::Bits24)
		{
			c = GSBlendAlpha::Fixed;
			fix = AlphaOne;
		}
	}
	else if (c == GSBlendAlpha::Source && asMin == asMax)
	{
		c = GSBlendAlpha::Fixed;
		fix = asMin;
	}

	// Facts about the factor C, derived once.
	const bool cFix = c == GSBlendAlpha::Fixed;
	const bool cAs = c == GSBlendAlpha::Source;
	const bool cAd = c == GSBlendAlpha::Destination;
	const bool factorExactlyOne = cFix && fix == AlphaOne;
	const bool factorAboveOneEverywhere = (cFix && fix > AlphaOne) || (cAs && asMin > AlphaOne);

	// 4. Simplifications.
	if (a == b)
	{
		a = b = Sel::Source;
		c = GSBlendAlpha::Source;
	}
	else if (b == d && factorExactlyOne)
	{
		d = a;
		a = b = Sel::Source;
		c = GSBlendAlpha::Source;
	}
	else if (cFix && fix == 0)
	{
		a = b = Sel::Source;
	}
	else if (a == Sel::Zero && clamp &&
		(d == Sel::Zero || (b == d && (factorAboveOneEverywhere || (cAd && rtAlphaMin > AlphaOne)))))
	{
		a = b = Sel::Source;
		c = GSBlendAlpha::Source;
		d = Sel::Zero;
	}
	ps.blend_a = a;
	ps.blend_b = b;
	ps.blend_c = c;
	ps.blend_d = d;
	saved_blend_selectors = static_cast<uint8_t>(a | (b << 2) | (c << 4) | (d << 6));
	saved_blend_fix = static_cast<uint8_t>(fix);

	// The factor facts again, on the simplified selectors.
	const bool isFix = c == GSBlendAlpha::Fixed;
	const bool isAs = c == GSBlendAlpha::Source;
	const bool isAd = c == GSBlendAlpha::Destination;
	const bool atMostOne = (isFix && fix <= AlphaOne) || (isAs && asMax <= AlphaOne);
	const bool aboveOne = (isFix && fix > AlphaOne) || (isAs && asMin > AlphaOne);
	const bool aboveOneWithAd = aboveOne || (isAd && rtAlphaMin > AlphaOne);
	const bool mayExceedOne = (isFix && fix > AlphaOne) || (isAs && asMax > AlphaOne);
	const bool exactlyOne = isFix && fix == AlphaOne;
	const bool adAtMostOne = isAd && rtAlphaMax <= AlphaOne;
	bool rawAd = isAd && !alphaScalingAllowed && !alphaScaled;
	const bool readable = ReadableDestination(features);
	const bool noOverlap = m_primOverlap == GSPrimOverlap::No;
	const bool ditherOn = ps.dither != GSDitherMode::None;
	const uint8_t accuracy = options.accurate_blending_unit > BlendingMaximum ? BlendingBasic : options.accurate_blending_unit;

	// 5. Destination alpha masked out of the write: the shader hands it back as its alpha.
	bool aMasked = false;
	if (isAd && !(config.colormask & ColorMaskAlpha) && (accuracy > BlendingMinimum || !clamp || config.require_one_barrier))
	{
		aMasked = true;
		ps.a_masked = 1;
		config.require_one_barrier = true;
	}

	// 6. The row.
	const GSBlendTableRow& row = GSBlendTable[GSBlendTableIndex(a, b, aMasked ? GSBlendAlpha::Source : c, d)];
	const uint16_t flags = row.flags;
	uint32_t op = row.op;
	uint32_t srcFactor = row.src;
	uint32_t dstFactor = row.dst;
	auto has = [flags](uint16_t f) { return (flags & f) != 0; };

	// 7-8. Results that cannot leave 0-255 need no colour-clip emulation.
	const bool pabeInShader = pabe && asMin < AlphaOne;
	const bool scaledKeepsRange = atMostOne || (adAtMostOne && alphaScaled);
	bool productInRange = false;
	bool interpolationInRange = false;
	if (!pabeInShader)
	{
		if ((a == Sel::Destination && b == Sel::Zero && d == Sel::Zero) || (a == Sel::Zero && b == Sel::Destination && d == Sel::Destination))
			productInRange = scaledKeepsRange;
		if (has(GSBlendFlag::DestinationDifferencePlusSource) || (a == Sel::Source && b == Sel::Destination && d == Sel::Destination))
			interpolationInRange = scaledKeepsRange;
	}

	// 9.
	bool accumulation = has(GSBlendFlag::Accumulation) || (exactlyOne && d != a && dstFactor != Fac::Zero);

	// 10. Clamp-sensitive forms a second fixed-function pass can finish.
	const bool extraPassPossible = !features.texture_barrier && noOverlap && accuracy > BlendingMinimum;
	bool clampState = false, mix5 = false, mix6 = false, subtractPass = false;
	if (extraPassPossible)
	{
		clampState = clamp;
		mix5 = has(GSBlendFlag::Interpolation) && clamp && b == d && !ditherOn && aboveOne;
		mix6 = has(GSBlendFlag::DestinationDifferencePlusSource) && clamp && !ditherOn && aboveOne;
		subtractPass = has(GSBlendFlag::Interpolation) && clamp && (d != b || !aboveOne) && mayExceedOne && d == Sel::Zero;
	}
	bool clampPass = clamp &&
		((has(GSBlendFlag::Interpolation) && (d != b || !aboveOne)) || has(GSBlendFlag::SourceDifferencePlusSource) ||
			has(GSBlendFlag::DestinationDifferencePlusSource)) &&
		!subtractPass && !mix5 && !mix6;

	// 11. Whether reading the destination in the shader is preferred anyway.
	const bool initialPreference = (readable && config.require_full_barrier) ||
		(config.require_one_barrier && (noOverlap || channel_shuffle_active)) || ps.shuffle ||
		(noOverlap && config.tex_hazard == GSTextureHazard::RT);
	bool preference = initialPreference;
	if (readable || noOverlap)
	{
		if (has(GSBlendFlag::NeedsDestinationInShader) || (config.require_one_barrier && (noOverlap || features.framebuffer_fetch)))
			preference = true;
		else
		{
			const bool plain = (!features.texture_barrier && clampState) ?
				(!subtractPass && !mix5 && !mix6 && !has(GSBlendFlag::ClampSensitiveForms)) :
				true;
			if (plain && mayExceedOne && !has(GSBlendFlag::DestinationTimesC) && noOverlap)
				preference = true;
			else if (isAd && noOverlap && plain)
				preference = preference || !alphaScaled;
		}
	}

	// 12-14. The method.
	bool resultUnchanged;
	bool shaderBlending;
	if (accuracy == BlendingMinimum)
	{
		resultUnchanged = has(GSBlendFlag::ResultIsDestination);
		shaderBlending = has(GSBlendFlag::NoDestinationRead);
	}
	else
	{
		bool wish = false;
		const bool adWish = isAd && !(rtAlphaMax <= AlphaOne && (alphaScalingAllowed || alphaScaled));
		switch (accuracy)
		{
			case BlendingHigh:
				wish = isAd ? adWish : (isFix && fix > AlphaOne && b != a);
				break;
			case BlendingFull:
				wish = (isAd ? adWish : (isFix && fix > AlphaOne && b != a)) || (isAs && asMax > AlphaOne && b != a);
				break;
			case BlendingMaximum:
				wish = true;
				if (readable && frameClass != 0)
					accumulation = false;
				break;
			default:
				break;
		}
		if (accuracy >= BlendingMedium)
		{
			if (readable && trace.primclass == GSPrimClass::Sprite)
			{
				if (m_drawListCounts.empty())
				{
					m_drawListBoxes.clear();
					CheckPrimitiveOverlap(true, true, target ? target->upscale : 1.0f, nullptr);
				}
				wish = wish || m_drawListCounts.size() < FewBarrierBatches;
			}
			wish = wish && (readable || noOverlap);
		}

		if (ditherOn || initialPreference)
			productInRange = interpolationInRange = false;
		resultUnchanged = has(GSBlendFlag::ResultIsDestination) && !ditherOn;
		const bool shaderPart = accumulation || has(GSBlendFlag::NoDestinationRead) || wish || preference;
		clampPass = clampPass && !shaderPart;
		shaderBlending = shaderPart || clampPass;
		accumulation = accumulation && !initialPreference;
	}

	if ((features.framebuffer_fetch && (config.require_one_barrier || config.require_full_barrier)) ||
		(KeyUsesSoftwareDepth(ps) && !features.depth_feedback) || options.UseDebugBlend)
	{
		shaderBlending = true;
		accumulation = false;
		clampPass = false;
		productInRange = interpolationInRange = false;
		resultUnchanged = false;
	}

	// 15. Results wrap modulo 256: the colour-clip emulation.
	if (!clamp)
	{
		const bool clipUnneeded = resultUnchanged || productInRange || interpolationInRange;
		// A pending texture of another size cannot take this draw: its wrapped colours go back into
		// the colour target first.
		GSDevice* const device = GSActiveDevice;
		const GSTexture* pending = device->ColourClipTarget();
		if (pending && config.color_target && pending->Size() != config.color_target->Size())
		{
			device->ResolveColorClip(config.color_target, config.colclip_update_area);
			pending = nullptr;
		}
		if (pending)
		{
			// Keep drawing into the pending texture; resolve it after this draw unless the next
			// one blends onto the same frame.
			config.colclip_mode = NextDrawBlendsOntoFrame() ? GSColorClipMode::NoModify : GSColorClipMode::ResolveOnly;
			if (clipUnneeded)
				shaderBlending = false;
			else if (accumulation || !shaderBlending)
				ps.colclip_hw = 1;
			else
				ps.colclip = 1;
		}
		else if (clipUnneeded)
		{
			config.colclip_mode = GSColorClipMode::NoModify;
			shaderBlending = false;
		}
		else if (features.framebuffer_fetch || noOverlap || has(GSBlendFlag::NoDestinationRead))
		{
			ps.colclip = 1;
			accumulation = false;
			clampPass = false;
			shaderBlending = true;
		}
		else
		{
			const GSColorClipMode mode = NextDrawBlendsOntoFrame() ? GSColorClipMode::ConvertOnly : GSColorClipMode::ConvertAndResolve;
			if (accumulation)
			{
				ps.colclip_hw = 1;
				config.colclip_mode = mode;
			}
			else if (shaderBlending)
				ps.colclip = 1;
			else
			{
				ps.colclip_hw = 1;
				config.colclip_mode = mode;
			}
		}
		config.colclip_frame = working.FRAME;
	}

	// 16. PABE needing the shader.
	if (shaderBlending && pabeInShader)
	{
		if (accumulation && op != GSBlendOp::ReverseSubtract)
			ps.pabe = 1;
		else if (readable)
		{
			ps.pabe = 1;
			if (ps.colclip_hw)
			{
				// The shader wraps by itself now; a pending texture must be resolved before it draws.
				ps.colclip_hw = 0;
				ps.colclip = 1;
				config.colclip_mode = GSActiveDevice->ColourClipTarget() ? GSColorClipMode::EarlyResolve : GSColorClipMode::NoModify;
			}
			accumulation = false;
			clampPass = false;
		}
		else
			ps.pabe = !accumulation && !clampPass;
	}

	// 17. The draw leaves the colour as it is.
	if (resultUnchanged)
	{
		config.blend = GSBlendSetup{};
		ps.blend_a = ps.blend_b = ps.blend_c = ps.blend_d = 0;
		config.colormask &= static_cast<uint8_t>(~ColorMaskRgb);
		if ((config.colormask & ColorMaskAlpha) && alphaScalingAllowed && !alphaScaled && target)
			alphaScaled = DrawRewritesEveryPixel(*target);
		return;
	}

	if (shaderBlending)
	{
		// 18.
		if (isFix)
			config.cb_ps.TA_MaxDepth_Af[3] = static_cast<float>(fix) / static_cast<float>(AlphaOne);
		if (accumulation)
		{
			GSBlendSetup& bs = config.blend;
			bs = GSBlendSetup{};
			bs.enable = 1;
			bs.equation = op;
			bs.src_factor = Fac::One;
			bs.dst_factor = Fac::One;
			bs.src_factor_alpha = Fac::One;
			bs.dst_factor_alpha = Fac::Zero;
			uint32_t ka = ps.blend_a, kb = ps.blend_b, kd = ps.blend_d;
			for (uint32_t* s : {&ka, &kb, &kd})
				if (*s == Sel::Destination)
					*s = Sel::Zero;
			if (ka == Sel::Zero)
			{
				ka = kd;
				kd = Sel::Zero;
			}
			if (op == GSBlendOp::ReverseSubtract)
			{
				if (ps.colclip_hw)
					bs.equation = GSBlendOp::Add;
				else
				{
					ka = kb;
					kb = Sel::Zero;
					ps.round_inv = 1;
				}
			}
			else if (ps.pabe)
				bs.dst_factor = Fac::Cs1;
			if (ps.pabe)
				ps.no_color1 = 0;
			ps.blend_a = ka;
			ps.blend_b = kb;
			ps.blend_d = kd;
		}
		else if (!clampPass)
		{
			config.blend = GSBlendSetup{};
			if (!has(GSBlendFlag::NoDestinationRead))
			{
				if (readable)
					config.require_full_barrier = true;
				else
					config.require_one_barrier = true;
			}
			else if (aMasked)
				config.require_one_barrier = true;
		}
		else
		{
			if (ditherOn)
			{
				const bool diff = (a == Sel::Source && b == Sel::Destination) || (a == Sel::Destination && b == Sel::Source);
				ps.dither = diff ? GSDitherMode::Standard : GSDitherMode::None;
				ps.dither_adjust = diff;
			}
			if (has(GSBlendFlag::Interpolation))
			{
				if (b == d && aboveOneWithAd)
				{
					ps.blend_hw = GSBlendHwMode::BMIX1_ALPHA_HIGH_ONE;
					dstFactor = Fac::Cs1;
					op = GSBlendOp::Subtract;
				}
				else if (a == d)
					ps.blend_hw = GSBlendHwMode::BMIX1_SRC_HALF;
				ps.blend_a = Sel::Source;
				ps.blend_b = Sel::Zero;
				ps.blend_d = Sel::Zero;
			}
			else if (has(GSBlendFlag::SourceDifferencePlusSource))
			{
				ps.blend_a = Sel::Source;
				ps.blend_b = Sel::Zero;
				ps.blend_d = Sel::Source;
				ps.blend_hw = GSBlendHwMode::BMIX2_OVERFLOW;
				dstFactor = Fac::Cs1;
			}
			else if (has(GSBlendFlag::DestinationDifferencePlusSource))
			{
				ps.blend_a = Sel::Zero;
				ps.blend_b = Sel::Source;
				ps.blend_d = Sel::Source;
			}
			if (IsSecondOutputFactor(dstFactor))
				ps.no_color1 = 0;
			GSBlendSetup& bs = config.blend;
			bs = GSBlendSetup{};
			bs.enable = 1;
			bs.constant_enable = isFix;
			bs.equation = op;
			bs.src_factor = Fac::One;
			bs.dst_factor = dstFactor;
			bs.src_factor_alpha = Fac::One;
			bs.dst_factor_alpha = Fac::Zero;
			bs.constant = static_cast<uint8_t>(fix);
			ps.blend_mix = op == GSBlendOp::ReverseSubtract ? 2 : 1;
			if (op == GSBlendOp::ReverseSubtract)
				ps.round_inv = 1;
		}

		if (date.primitive_id && config.require_full_barrier &&
			(features.texture_barrier || (features.barrier_by_copy && !noOverlap)))
		{
			date.primitive_id = false;
			date.barrier = true;
		}
		return;
	}

	// 19. Hardware blending.
	ps.blend_a = ps.blend_b = ps.blend_d = 0;
	if (alphaScalingAllowed && !aMasked && isAd && !has(GSBlendFlag::NeedsDestinationInShader) && target)
	{
		const bool rewrites = DrawRewritesEveryPixel(*target);
		if (!rewrites)
		{
			target->ApplyAlphaCorrection();
			config.color_target = target->host_texture;
		}
		// A conversion that could not be made leaves the target's alpha raw, and the draw blends
		// with it as it is.
		alphaScaled = rewrites || target->alpha_corrected;
		ps.rta_correction = target->alpha_corrected;
		rawAd = !alphaScaled;
	}

	// 20. The extra pass finishing what one clamped pass cannot.
	GSExtraBlendPass& extra = config.blend_multi_pass;
	if (extraPassPossible && clamp)
	{
		GSBlendSetup& eb = extra.blend;
		// The extra pass keeps the alpha the main pass wrote.
		auto extraRecord = [&](uint32_t equation, uint32_t src, uint32_t dst) {
			eb = GSBlendSetup{};
			eb.enable = 1;
			eb.equation = equation;
			eb.src_factor = src;
			eb.dst_factor = dst;
			eb.src_factor_alpha = Fac::One;
			eb.dst_factor_alpha = Fac::Zero;
			extra.enable = true;
		};
		auto tablePass = [&]() { extraRecord(row.op, row.src, Fac::One); };
		auto addDestinationPass = [&]() {
			extraRecord(GSBlendOp::Add, Fac::Cd, Fac::One);
			extra.blend_hw = GSBlendHwMode::SRC_ONE_DST_FACTOR;
		};
		if (subtractPass)
		{
			extraRecord(GSBlendOp::Add, Fac::Cd, isFix ? Fac::Cf : Fac::Cs1);
			eb.constant_enable = isFix;
			eb.constant = static_cast<uint8_t>(fix);
			extra.blend_hw = GSBlendHwMode::SRC_ALPHA_DST_FACTOR;
			srcFactor = Fac::One;
			dstFactor = Fac::One;
		}
		else if (mix5 || mix6)
		{
			ps.blend_hw = mix5 ? GSBlendHwMode::SRC_INV_DST_BLEND_HALF : GSBlendHwMode::INV_SRC_DST_BLEND_HALF;
			extraRecord(row.op, Fac::Cd, Fac::One);
			extra.blend_hw = GSBlendHwMode::SRC_ONE_DST_FACTOR;
			srcFactor = Fac::One;
			dstFactor = Fac::Cs1;
			op = mix5 ? GSBlendOp::Subtract : GSBlendOp::ReverseSubtract;
		}
		else if ((rawAd || mayExceedOne) && has(GSBlendFlag::DestinationTimesOnePlusC))
		{
			ps.blend_hw = GSBlendHwMode::SRC_HALF_ONE_DST_FACTOR;
			tablePass();
			extra.blend_hw = GSBlendHwMode::SRC_ONE_DST_FACTOR;
			dstFactor = isAd ? Fac::Ad : Fac::Cs1;
		}
		else if (rawAd && has(GSBlendFlag::SourceTimesAd))
			tablePass();
		else if (mayExceedOne && has(GSBlendFlag::SourcePlusDestinationTimesC))
		{
			const uint32_t formerDither = ps.dither;
			ps.blend_hw = GSBlendHwMode::SRC_ALPHA_DST_FACTOR;
			ps.dither = GSDitherMode::None;
			tablePass();
			extra.dither = static_cast<uint8_t>(std::min<uint32_t>(options.dithering_ps2 * formerDither, 3));
			srcFactor = Fac::Cd;
			dstFactor = isFix ? Fac::Cf : Fac::Cs1;
			op = GSBlendOp::Add;
		}
		else if (rawAd && has(GSBlendFlag::ScaledByAdNoD))
			addDestinationPass();
		else if (rawAd && has(GSBlendFlag::SourcePlusDestinationTimesAd))
		{
			ps.blend_c = GSBlendAlpha::Fixed;
			fix = AlphaOne / 2;
			addDestinationPass();
			srcFactor = Fac::Cf;
		}
		else if (rawAd && has(GSBlendFlag::DestinationTimesInvAd))
		{
			ps.blend_hw = GSBlendHwMode::SRC_HALF_ONE_DST_FACTOR;
			addDestinationPass();
			srcFactor = Fac::Cd;
			dstFactor = Fac::Ad;
			op = GSBlendOp::Subtract;
		}
		else if (has(GSBlendFlag::SourceTimesOnePlusAd))
		{
			extraRecord(row.op, Fac::Ad, Fac::One);
			extra.blend_hw = GSBlendHwMode::SRC_DOUBLE;
		}
		else if (rawAd && has(GSBlendFlag::SourceTimesInvAd))
		{
			extraRecord(GSBlendOp::ReverseSubtract, Fac::Ad, Fac::One);
		}
		if (extra.enable)
			extra.no_color1 = !(IsSecondOutputFactor(eb.src_factor) || IsSecondOutputFactor(eb.dst_factor));
	}

	// 21.
	if (!extra.enable && has(GSBlendFlag::DestinationTimesOnePlusC))
		ps.blend_hw = GSBlendHwMode::SRC_ONE_DST_FACTOR;
	else if (has(GSBlendFlag::DestinationTimesC))
		ps.blend_hw = GSBlendHwMode::SRC_ALPHA_DST_FACTOR;
	else if (!extra.enable && rawAd && has(GSBlendFlag::SourceTimesAd))
		ps.blend_hw = GSBlendHwMode::SRC_DOUBLE;

	// 22.
	GSBlendSetup& bs = config.blend;
	bs = GSBlendSetup{};
	bs.enable = 1;
	if (ps.blend_c == GSBlendAlpha::Fixed)
	{
		bs.constant_enable = 1;
		const uint32_t hw = ps.blend_hw;
		if (hw == GSBlendHwMode::SRC_ALPHA_DST_FACTOR || hw == GSBlendHwMode::SRC_HALF_ONE_DST_FACTOR ||
			hw == GSBlendHwMode::SRC_INV_DST_BLEND_HALF || hw == GSBlendHwMode::INV_SRC_DST_BLEND_HALF ||
			extra.blend_hw == GSBlendHwMode::SRC_ALPHA_DST_FACTOR)
			config.cb_ps.TA_MaxDepth_Af[3] = static_cast<float>(fix) / static_cast<float>(AlphaOne);
	}
	bs.equation = op;
	bs.src_factor = srcFactor;
	bs.dst_factor = dstFactor;
	bs.src_factor_alpha = extra.enable ? Fac::Zero : Fac::One;
	bs.dst_factor_alpha = extra.enable ? Fac::One : Fac::Zero;
	bs.constant = static_cast<uint8_t>(fix);
	if (IsSecondOutputFactor(srcFactor) || IsSecondOutputFactor(dstFactor))
		ps.no_color1 = 0;
	if (op == GSBlendOp::ReverseSubtract)
		ps.round_inv = 1;
}
