/*
 * Turns the GS alpha test into shader state and, where one pass cannot express it, a second pass.
 * SetupAlphaTest reduces the test to what this draw can really write, stores the reduced form in
 * working.TEST and picks alpha_test_mode. EmulateAlphaTestSecondPass must run after it, since it
 * reads both to split the writes between config and alpha_second_pass. Modes 0 to 2 need one pass;
 * 3 and 4 write colour first and depth second; 5 draws passing pixels, then failing ones; 6 has
 * only failing ones.
 */
#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "common/Assertions.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/HW/GSDrawFacts.h"

// The GS alpha test lets a failing pixel still write part of its data (frame only, depth only, or
// RGB without alpha); a graphics API can only discard. The test becomes a shader discard, one
// pass whose shader masks what failing pixels write, or two passes over the same geometry.

namespace
{
	using GSDrawFacts::KeyUsesSoftwareDepth;
	using GSDrawFacts::ReadableDestination;

	constexpr float ReferenceEpsilon = 1.0f / 32768.0f;
	constexpr uint8_t ColorMaskRgb = 0x7;
	constexpr uint8_t ColorMaskAlpha = 0x8;

	// Whether a pass keyed so reads its own colour or depth target.
	bool KeyReadsDestination(const GSPixelShaderKey& ps, GSTextureHazard hazard)
	{
		const bool selectorReads = ps.blend_a == GSBlendColor::Destination || ps.blend_b == GSBlendColor::Destination ||
			ps.blend_d == GSBlendColor::Destination || ps.blend_c == GSBlendAlpha::Destination;
		return selectorReads || (ps.a_masked && ps.blend_c == GSBlendAlpha::Destination) || ps.fbmask || ps.tex_is_fb ||
			ps.date >= GSPsDate::BarrierDatm0 || hazard != GSTextureHazard::NONE || ps.afail == GSPsAlphaFail::ZB_ONLY ||
			ps.afail == GSPsAlphaFail::RGB_ONLY || ps.afail == GSPsAlphaFail::RGB_ONLY_SW_Z || KeyUsesSoftwareDepth(ps);
	}

	// A pass that no longer writes depth leaves the depth work of the shader behind.
	void DropShaderDepth(GSPixelShaderKey& ps)
	{
		// Used once a pass has lost its depth write. Each mode falls back to its variant without
		// shader depth output, and READ_ONLY still lets the shader read depth.
		if (ps.afail == GSPsAlphaFail::RGB_ONLY_SW_Z)
			ps.afail = GSPsAlphaFail::RGB_ONLY;
		if (ps.aa1 == GSPsAA1::TRIANGLE_SW_Z)
			ps.aa1 = GSPsAA1::TRIANGLE;
		if (ps.rov_depth == GSRovDepthMode::READ_WRITE)
			ps.rov_depth = GSRovDepthMode::READ_ONLY;
	}
} // namespace

GSShaderAlphaTest GSAlphaTestToShader(uint32_t atst, uint32_t aref, bool invert)
{
	// Indexed by the GS test number; each entry passes exactly the values the original test fails.
	static constexpr uint32_t Complement[8] = {GSAlphaTestMethod::Always, GSAlphaTestMethod::Never, GSAlphaTestMethod::GreaterEqual,
		GSAlphaTestMethod::Greater, GSAlphaTestMethod::NotEqual, GSAlphaTestMethod::Less, GSAlphaTestMethod::LessEqual,
		GSAlphaTestMethod::Equal};
	const uint32_t test = invert ? Complement[atst & 7] : (atst & 7);
	const float ref = static_cast<float>(aref);
	switch (test)
	{
		case GSAlphaTestMethod::Less:
			// The shader has only inclusive comparisons, so strict ones shift the reference. Less
			// than 128 becomes <= 127.99997, which passes 127 and fails 128; greater than 128
			// becomes >= 128.99997, which passes 129.
			return {GSPsAlphaTest::LEQUAL, ref - ReferenceEpsilon};
		case GSAlphaTestMethod::LessEqual:
			return {GSPsAlphaTest::LEQUAL, ref + 1.0f - ReferenceEpsilon};
		case GSAlphaTestMethod::Equal:
			return {GSPsAlphaTest::EQUAL, ref};
		case GSAlphaTestMethod::GreaterEqual:
			return {GSPsAlphaTest::GEQUAL, ref - ReferenceEpsilon};
		case GSAlphaTestMethod::Greater:
			return {GSPsAlphaTest::GEQUAL, ref + 1.0f - ReferenceEpsilon};
		case GSAlphaTestMethod::NotEqual:
			return {GSPsAlphaTest::NOTEQUAL, ref};
		// Never and Always both end here as no test at all, so a caller must deal with Never
		// itself. Inverted, Never becomes Always, and the pass then draws every pixel.
		default:
			return {GSPsAlphaTest::NONE, ref};
	}
}

bool GSRendererHW::DepthWrittenByTest() const
{
	const GIFRegTEST& TEST = working.TEST;
	// Under a Never test every pixel fails, so depth is written only if failing pixels may write
	// it.
	return TEST.ZTE && TEST.ZTST != GSDepthTestMethod::Never && !working.ZBUF.ZMSK &&
		(!(TEST.ATE && TEST.ATST == GSAlphaTestMethod::Never) || TEST.AFAIL == GSAlphaFailMode::DepthOnly);
}

void GSRendererHW::SetupAlphaTest(GSDestAlphaDecision& date)
{
	GSHardwareDrawConfig& config = draw_config;
	GSPixelShaderKey& ps = config.ps;
	GIFRegTEST& TEST = working.TEST;
	const GSDeviceFeatures& features = GSActiveDevice->Features();
	if (!TEST.ATE)
	{
		config.alpha_test_mode = 0;
		return;
	}

	// Taken before TEST is rewritten below, because DepthWrittenByTest reads the same register
	// copy.
	const bool depthWritten = DepthWrittenByTest();
	const bool alphaWritten = (config.colormask & ColorMaskAlpha) != 0;
	const bool colourWritten = config.colormask != 0;
	const bool rgbWritten = (config.colormask & ColorMaskRgb) != 0;
	const bool noOverlap = m_primOverlap == GSPrimOverlap::No;
	const bool readable = ReadableDestination(features);

	// What a failing pixel can still write on this frame format.
	uint32_t afail = static_cast<uint32_t>(TEST.AFAIL);
	if (afail == GSAlphaFailMode::RgbOnly && ((working.FRAME.PSM & 0xF) != 0 || !alphaWritten))
		afail = GSAlphaFailMode::FrameOnly;

	uint32_t atst = GSAlphaTestMethod::Always;
	uint32_t newAfail = colourWritten ? GSAlphaFailMode::FrameOnly : GSAlphaFailMode::Keep;
	bool discardSuffices = false;
	bool failWritesDepth = false;
	bool failWritesColour = false;
	bool failWritesRgb = false;
	// Skipped when no depth is written and failing pixels still write the whole frame: passing and
	// failing then look the same, and the Always default drops the test.
	if (depthWritten || afail != GSAlphaFailMode::FrameOnly)
	{
		atst = (depthWritten || colourWritten) ? static_cast<uint32_t>(TEST.ATST) : GSAlphaTestMethod::Never;
		switch (afail)
		{
			case GSAlphaFailMode::Keep:
				newAfail = GSAlphaFailMode::Keep;
				discardSuffices = true;
				break;
			case GSAlphaFailMode::DepthOnly:
				if (!colourWritten)
					atst = GSAlphaTestMethod::Always;
				newAfail = depthWritten ? GSAlphaFailMode::DepthOnly : GSAlphaFailMode::Keep;
				discardSuffices = !depthWritten;
				failWritesDepth = depthWritten;
				break;
			case GSAlphaFailMode::RgbOnly:
				discardSuffices = !rgbWritten;
				newAfail = rgbWritten ? GSAlphaFailMode::RgbOnly : GSAlphaFailMode::Keep;
				if (!depthWritten && !alphaWritten)
					atst = GSAlphaTestMethod::Always;
				failWritesRgb = rgbWritten;
				break;
			default:
				discardSuffices = !colourWritten;
				failWritesColour = colourWritten;
				break;
		}
	}
	TEST.ATST = atst;
	TEST.AFAIL = newAfail;

	if (atst == GSAlphaTestMethod::Never)
	{
		config.alpha_test_mode = 6;
		return;
	}
	if (atst == GSAlphaTestMethod::Always)
	{
		TEST.ATE = 0;
		config.alpha_test_mode = 0;
		return;
	}

	const GSShaderAlphaTest shaderTest = GSAlphaTestToShader(atst, static_cast<uint32_t>(TEST.AREF), false);
	if (discardSuffices)
	{
		ps.atst = shaderTest.atst;
		config.cb_ps.FogColor_AREF[3] = shaderTest.ref;
		config.alpha_test_mode = 1;
		return;
	}

	const GSVertexTraceState& trace = m_vertexTrace;
	const bool constantDepth = (trace.equalMask & GSVertexTraceState::EqualZ) != 0;
	// Tells whether colour and depth can be handled apart without overlapping primitives showing
	// it. Under GreaterEqual a constant depth is enough, as rewriting the same value never changes
	// a later result; other tests, apart from Always, need no depth write or no overlap.
	const bool depthConsistent = TEST.ZTST == GSDepthTestMethod::GreaterEqual ?
		(!(depthWritten && !constantDepth) || noOverlap) :
		(TEST.ZTST == GSDepthTestMethod::Always || !depthWritten || noOverlap);
	const bool blendIgnoresOwnAlpha = !alphaWritten || m_context->ALPHA.C != GSBlendAlpha::Destination || noOverlap;
	const bool rgbSinglePass = failWritesRgb && depthConsistent && blendIgnoresOwnAlpha;
	const bool singlePass = (failWritesDepth && depthConsistent) || (failWritesColour && depthConsistent) || rgbSinglePass;
	// Failing pixels must write colour but no depth. A discard drops both, so this takes shader
	// depth or a separate depth pass.
	const bool depthPartialColour =
		depthWritten && (newAfail == GSAlphaFailMode::FrameOnly || newAfail == GSAlphaFailMode::RgbOnly);
	const bool barrierCovers = (config.require_full_barrier || (config.require_one_barrier && singlePass)) && readable &&
		(!depthPartialColour || KeyUsesSoftwareDepth(ps));
	const bool fetchCovers = features.framebuffer_fetch && !depthPartialColour;
	// One pass is chosen when barriers or framebuffer fetch already cover the read, or when the
	// accurate option is on and colour and depth cannot be handled apart.
	const bool twoPasses = (depthPartialColour && !readable) ||
		(!(barrierCovers || fetchCovers) && !GraphicsOptions().HWAccurateAlphaTest) || (singlePass && !(barrierCovers || fetchCovers));

	if (twoPasses)
	{
		config.alpha_test_mode = 3;
		// If failing pixels write all the colour, the main pass needs no test; only the later
		// depth pass does.
		if (!(failWritesColour && depthConsistent))
		{
			ps.atst = shaderTest.atst;
			config.cb_ps.FogColor_AREF[3] = shaderTest.ref;
			if (rgbSinglePass)
			{
				ps.afail = GSPsAlphaFail::RGB_ONLY_DSB;
				ps.no_color1 = 0;
				if (features.primitive_id && date.enabled && !date.barrier)
					date.primitive_id = true;
				config.alpha_test_mode = 4;
			}
			else
				config.alpha_test_mode = 5;
		}
		return;
	}

	ps.atst = shaderTest.atst;
	config.cb_ps.FogColor_AREF[3] = shaderTest.ref;
	// Copied without translation, so the two enums must agree on these values.
	ps.afail = newAfail;
	if (!(failWritesColour && !depthPartialColour))
	{
		if (readable)
		{
			config.require_one_barrier |= singlePass;
			config.require_full_barrier |= !singlePass;
		}
		if (failWritesRgb && depthPartialColour)
			ps.afail = GSPsAlphaFail::RGB_ONLY_SW_Z;
	}
	if (KeyUsesSoftwareDepth(ps))
	{
		if (readable)
		{
			config.require_one_barrier |= noOverlap;
			config.require_full_barrier |= !noOverlap;
		}
		// The comparison moves into the shader, and the device test is opened so that it does not
		// reject pixels on its own.
		if (TEST.ZTE && (TEST.ZTST == GSDepthTestMethod::GreaterEqual || TEST.ZTST == GSDepthTestMethod::Greater))
		{
			ps.ztst = static_cast<uint32_t>(TEST.ZTST);
			config.depth.ztst = GSDepthTestMethod::Always;
		}
	}
	config.alpha_test_mode = 2;
}

void GSRendererHW::EmulateAlphaTestSecondPass()
{
	GSHardwareDrawConfig& config = draw_config;
	const uint32_t mode = config.alpha_test_mode;
	if (mode < 3 || mode > 6)
		return;

	GSSecondAlphaPass& second = config.alpha_second_pass;
	// The second pass starts as a copy, so later changes to the main shader key, colour mask or
	// depth state do not reach it.
	second.ps = config.ps;
	second.colormask = config.colormask;
	second.dss = config.depth;
	second.enable = false;
	const GIFRegTEST& TEST = working.TEST;

	if (mode == 3 || mode == 4)
	{
		// Saved before the write is switched off: depth goes to the second pass, which keeps only
		// passing pixels.
		const bool mainWroteDepth = config.depth.zwe;
		config.depth.zwe = 0;
		second.colormask = 0;
		if (mainWroteDepth)
		{
			const GSShaderAlphaTest test = GSAlphaTestToShader(static_cast<uint32_t>(TEST.ATST), static_cast<uint32_t>(TEST.AREF), false);
			second.enable = true;
			second.ps.atst = test.atst;
			second.ps_aref = test.ref;
			second.ps.afail = GSPsAlphaFail::KEEP;
		}
		if (mode == 4)
		{
			// The shader's second output carries the alpha test's outcome into the alpha blend.
			GSBlendSetup* alphaBlend = &config.blend;
			if (!config.blend.enable)
			{
				// One and Zero write the colour unchanged, so blending is on just for the alpha
				// factors.
				config.blend = GSBlendSetup{};
				config.blend.enable = 1;
				config.blend.equation = GSBlendOp::Add;
				config.blend.src_factor = GSBlendFactor::One;
				config.blend.dst_factor = GSBlendFactor::Zero;
			}
			else if (config.blend_multi_pass.enable)
			{
				alphaBlend = &config.blend_multi_pass.blend;
				// The extra pass now blends alpha by the second output: its shader must write one.
				config.blend_multi_pass.no_color1 = 0;
			}
			// With an added blend, an output of 1 stores the new alpha and 0 keeps the old one.
			alphaBlend->src_factor_alpha = GSBlendFactor::As1;
			alphaBlend->dst_factor_alpha = GSBlendFactor::InvAs1;
		}
	}
	else
	{
		// Everything fails a NEVER test: the main pass draws nothing.
		if (mode == 6)
		{
			config.colormask = 0;
			config.depth.zwe = 0;
		}
		switch (TEST.AFAIL)
		{
			case GSAlphaFailMode::FrameOnly:
				second.dss.zwe = 0;
				break;
			case GSAlphaFailMode::DepthOnly:
				second.colormask = 0;
				break;
			case GSAlphaFailMode::RgbOnly:
				second.colormask &= ColorMaskRgb;
				second.dss.zwe = 0;
				break;
			default:
				second.colormask = 0;
				second.dss.zwe = 0;
				break;
		}
		if (second.colormask != 0 || second.dss.zwe)
		{
			// The inverted test selects the failing pixels: GreaterEqual 64 becomes Less 64, or <=
			// 63.99997 in the shader.
			const GSShaderAlphaTest test = GSAlphaTestToShader(static_cast<uint32_t>(TEST.ATST), static_cast<uint32_t>(TEST.AREF), true);
			second.enable = true;
			second.ps.atst = test.atst;
			second.ps_aref = test.ref;
			second.ps.afail = GSPsAlphaFail::KEEP;
		}
	}

	if (second.enable && second.colormask == 0 && !second.dss.zwe)
		ReportAssertionFailure(__FILE__, __LINE__, "GSRendererHW::EmulateAlphaTestSecondPass", "Alpha second pass has no color/depth write.");

	if (!config.depth.zwe)
		DropShaderDepth(config.ps);
	if (!second.dss.zwe)
		DropShaderDepth(second.ps);
	// Must come before the KeyReadsDestination check, or unused blend and mask fields would ask
	// for barriers that a depth-only pass does not need.
	if (second.colormask == 0)
	{
		second.ps.fbmask = 0;
		second.ps.blend_a = second.ps.blend_b = second.ps.blend_c = second.ps.blend_d = 0;
		second.ps.no_color = 1;
		second.ps.no_color1 = 1;
		second.ps.tex_is_fb = 0;
	}
	if (KeyReadsDestination(second.ps, config.tex_hazard))
	{
		second.require_one_barrier = config.require_one_barrier;
		second.require_full_barrier = config.require_full_barrier;
	}

	// An empty main pass is replaced by the second, reference value included, so the geometry is
	// drawn once. If the second writes nothing either, the mode records that.
	if (config.colormask == 0 && !config.depth.zwe)
	{
		config.ps = second.ps;
		config.colormask = second.colormask;
		config.depth = second.dss;
		config.cb_ps.FogColor_AREF[3] = second.ps_aref;
		const bool writes = second.enable;
		second.enable = false;
		if (!writes)
			config.alpha_test_mode = GSHardwareDrawConfig::AlphaTestWritesNothing;
	}
}
