#include "core/GS/State/GSState.h"

#include "common/Logging.h"

#include <algorithm>

// Questions about the draw being handed off whose answers let a renderer pick cheaper shaders or
// skip work: the alpha values it can produce, whether its alpha test has one outcome everywhere,
// whether it is flat, whether its blend leaves the source colour alone, mipmaps and AA1.

namespace
{
	// What an alpha test does over a range of alpha values.
	enum class Outcome
	{
		Mixed = 0,
		AllPass = 1,
		AllFail = 2,
	};

	Outcome TestRange(uint32_t atst, int32_t aref, int32_t min, int32_t max)
	{
		switch (atst)
		{
			case GSAlphaTestMethod::Less:
				return max < aref ? Outcome::AllPass : min < aref ? Outcome::Mixed : Outcome::AllFail;
			case GSAlphaTestMethod::LessEqual:
				return aref >= max ? Outcome::AllPass : aref < min ? Outcome::AllFail : Outcome::Mixed;
			case GSAlphaTestMethod::Equal:
				if (min == aref && max == aref)
					return Outcome::AllPass;
				return (aref < min || aref > max) ? Outcome::AllFail : Outcome::Mixed;
			case GSAlphaTestMethod::GreaterEqual:
				return min >= aref ? Outcome::AllPass : max < aref ? Outcome::AllFail : Outcome::Mixed;
			case GSAlphaTestMethod::Greater:
				return aref < min ? Outcome::AllPass : aref >= max ? Outcome::AllFail : Outcome::Mixed;
			case GSAlphaTestMethod::NotEqual:
				if (min == aref && max == aref)
					return Outcome::AllFail;
				return (aref < min || aref > max) ? Outcome::AllPass : Outcome::Mixed;
			default:
				return Outcome::Mixed;
		}
	}

	bool IsLineOrTriangle(uint32_t primClass)
	{
		return primClass == GSPrimClass::Line || primClass == GSPrimClass::Triangle;
	}
} // namespace

bool GSState::IsCoverageAlphaSupported()
{
	// A renderer that draws AA1 overrides this. The null renderer does not and reaches it for every
	// AA1 line or triangle, so the gap is noted once and the GS thread carries on without it.
	if (!m_coverageAlphaNoted)
	{
		m_coverageAlphaNoted = true;
		Logging::VerboseWarningPrintf("virtual GSState::IsCoverageAlphaSupported: Not implemented");
	}
	return false;
}

void GSState::ComputeDrawAlphaRange(int32_t tmin, int32_t tmax)
{
	auto& range = m_vertexTrace.alphaRange;
	if (range.valid && tmin == 0 && tmax == 255)
		return;

	if (CoverageAlphaUnsupported())
	{
		// The edges are drawn at full coverage.
		range = {128, 128, 128, 128, true};
		return;
	}

	const GIFRegPRIM& PRIM = *m_prim;
	const GIFRegTEX0& TEX0 = m_context->TEX0;
	int32_t lo = m_vertexTrace.minColour[3];
	int32_t hi = m_vertexTrace.maxColour[3];

	if (PRIM.TME && TEX0.TCC)
	{
		int32_t amin = tmin;
		int32_t amax = std::min(tmax, 255);
		if (tmax >= 500)
		{
			// The texture's alpha is not known: take what its format can give.
			const GIFRegTEXA& TEXA = m_drawEnv->TEXA;
			const int32_t ta0 = static_cast<int32_t>(TEXA.TA0);
			const int32_t ta1 = static_cast<int32_t>(TEXA.TA1);
			switch (static_cast<GSFormatClass>(GSPsmInfoFor(static_cast<uint32_t>(TEX0.PSM)).formatClass))
			{
				case GSFormatClass::Color24:
					amax = ta0;
					amin = TEXA.AEM ? 0 : ta0;
					break;
				case GSFormatClass::Color16:
					amin = TEXA.AEM ? 0 : std::min(ta0, ta1);
					amax = std::max(ta0, ta1);
					break;
				case GSFormatClass::Palette:
					m_mem.Clut().ExpandPalette32(TEX0, TEXA);
					m_mem.Clut().AlphaMinMax(amin, amax);
					break;
				case GSFormatClass::Color32:
					break;
			}
		}

		switch (TEX0.TFX)
		{
			case GSTextureFunction::Modulate:
				lo = std::min((lo * amin) >> 7, 255);
				hi = std::min((hi * amax) >> 7, 255);
				break;
			case GSTextureFunction::Highlight:
				lo = std::min(lo + amin, 255);
				hi = std::min(hi + amax, 255);
				break;
			default: // decal and highlight 2 take the texture's alpha
				lo = amin;
				hi = amax;
				break;
		}
	}

	range = {lo, hi, lo, hi, true};

	if (IsCoverageAlphaSupported())
	{
		if (!PRIM.ABE)
		{
			// The frame gets the coverage; depth is written where the primitive is.
			range.min = 0;
			range.max = 128;
			range.depthMin = 128;
			range.depthMax = 128;
		}
		else if (range.min <= 128 && range.max >= 128)
		{
			range.min = std::min(range.min, 0);
		}
	}
}

void GSState::AlphaRangeForTest(int32_t atst, int32_t aref)
{
	auto& range = m_vertexTrace.alphaRange;
	if (!range.valid)
		ComputeDrawAlphaRange(0, 500);

	switch (atst)
	{
		case GSAlphaTestMethod::Less:
			range.max = range.min < aref ? std::min(range.max, aref - 1) : range.min;
			break;
		case GSAlphaTestMethod::LessEqual:
			range.max = std::min(range.max, std::max(aref, range.min));
			break;
		case GSAlphaTestMethod::Equal:
			range.min = range.max = aref;
			break;
		case GSAlphaTestMethod::GreaterEqual:
			range.min = std::max(range.min, std::min(aref, range.max));
			break;
		case GSAlphaTestMethod::Greater:
			range.min = aref < range.max ? std::max(range.min, aref + 1) : range.max;
			break;
		default:
			break;
	}
}

bool GSState::ResolveAlphaTestMasks(uint32_t& fm, uint32_t& zm)
{
	const GIFRegTEST& TEST = m_context->TEST;
	const uint32_t atst = static_cast<uint32_t>(TEST.ATST);
	if (atst == GSAlphaTestMethod::Always)
		return true;

	const GIFRegFRAME& FRAME = m_context->FRAME;
	const uint32_t frameMask = GSPsmInfoFor(static_cast<uint32_t>(FRAME.PSM)).frameMask;
	uint32_t afail = static_cast<uint32_t>(TEST.AFAIL);
	// Keeping the alpha byte of a format that has none is keeping nothing of it.
	if (afail == GSAlphaFailMode::RgbOnly && (FRAME.PSM & 0xF) != 0)
		afail = GSAlphaFailMode::FrameOnly;

	switch (afail)
	{
		case GSAlphaFailMode::FrameOnly:
			if (zm == 0xFFFFFFFF)
				return true;
			break;
		case GSAlphaFailMode::DepthOnly:
			if ((frameMask & ~fm) == 0)
				return true;
			break;
		case GSAlphaFailMode::RgbOnly:
			if (zm == 0xFFFFFFFF && (frameMask & 0xFF000000 & ~fm) == 0)
				return true;
			break;
		default:
			break;
	}

	Outcome frame = Outcome::AllFail;
	Outcome depth = Outcome::AllFail;
	if (atst != GSAlphaTestMethod::Never)
	{
		auto& range = m_vertexTrace.alphaRange;
		if (!range.valid)
			ComputeDrawAlphaRange(0, 500);
		const int32_t aref = static_cast<int32_t>(TEST.AREF);
		frame = TestRange(atst, aref, range.min, range.max);
		depth = frame == Outcome::Mixed ? TestRange(atst, aref, range.depthMin, range.depthMax) : frame;
	}

	const bool frameFails = frame == Outcome::AllFail;
	const bool depthFails = depth == Outcome::AllFail;
	switch (afail)
	{
		case GSAlphaFailMode::Keep:
			if (frameFails)
				fm = 0xFFFFFFFF;
			if (depthFails)
				zm = 0xFFFFFFFF;
			break;
		case GSAlphaFailMode::FrameOnly:
			if (depthFails)
				zm = 0xFFFFFFFF;
			break;
		case GSAlphaFailMode::DepthOnly:
			if (frameFails)
				fm = 0xFFFFFFFF;
			break;
		case GSAlphaFailMode::RgbOnly:
			if (frameFails)
				fm |= 0xFF000000;
			if (depthFails)
				zm = 0xFFFFFFFF;
			break;
		default:
			break;
	}
	return frame != Outcome::Mixed;
}

bool GSState::CoverageAlphaUnsupported()
{
	return m_prim->AA1 && !m_prim->ABE && IsLineOrTriangle(m_vertexTrace.primclass) && !IsCoverageAlphaSupported();
}

bool GSState::IsFlatShaded() const
{
	if ((m_vertexTrace.equalMask & 0xFFFF) == 0xFFFF)
		return true;
	const uint32_t primClass = m_vertexTrace.primclass;
	if (primClass == GSPrimClass::Point || primClass == GSPrimClass::Sprite)
		return true;
	return !m_prim->IIP;
}

bool GSState::DrawReplacesDestination()
{
	const GIFRegPRIM& PRIM = *m_prim;
	if (PRIM.AA1)
		return false;
	if (!PRIM.ABE)
		return true;

	// Only the alpha is written, which blending does not change.
	const GIFRegFRAME& FRAME = m_context->FRAME;
	const uint32_t psm = static_cast<uint32_t>(FRAME.PSM);
	const uint32_t frameMask = GSPsmInfoFor(psm).frameMask;
	const uint32_t fbmsk = static_cast<uint32_t>(FRAME.FBMSK);
	if ((frameMask & 0x00FFFFFF & ~fbmsk) == 0 && (frameMask & 0xFF000000 & fbmsk) == 0)
		return true;

	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	int32_t a0 = 0;
	int32_t a1 = 255;
	if (ALPHA.A != ALPHA.B)
	{
		switch (ALPHA.C)
		{
			case GSBlendAlpha::Source:
			{
				auto& range = m_vertexTrace.alphaRange;
				if (!range.valid)
					ComputeDrawAlphaRange(0, 500);
				a0 = range.min;
				a1 = range.max;
				break;
			}
			case GSBlendAlpha::Destination: // 1.0 where the format has none
				if (psm == GSPsm::C_24 || psm == GSPsm::Z_24)
					a0 = a1 = 128;
				break;
			case GSBlendAlpha::Fixed:
				a0 = a1 = static_cast<int32_t>(ALPHA.FIX);
				break;
			default:
				break;
		}
	}

	// (A - B) x C + D with D the source colour and nothing added to it.
	if (ALPHA.D == GSBlendColor::Source &&
		(ALPHA.A == ALPHA.B || (ALPHA.C == GSBlendAlpha::Fixed && ALPHA.FIX == 0) || (ALPHA.C == GSBlendAlpha::Source && a1 == 0)))
		return true;
	// (Cs - X) x 1.0 + X.
	return ALPHA.A == GSBlendColor::Source && ALPHA.D == ALPHA.B && a0 == 128 && a1 == 128;
}

bool GSState::DrawUsesMipmaps() const
{
	const GIFRegTEX1& TEX1 = m_context->TEX1;
	return TEX1.MXL != 0 && GSMinFilter::UsesMipmaps(TEX1.MMIN) && m_vertexTrace.lodRange[1] > 0.0f;
}

bool GSState::MipmapEnabledForDraw() const
{
	return m_mipmap && DrawUsesMipmaps();
}

bool GSState::DrawUsesAA1() const
{
	return m_prim->AA1 && IsLineOrTriangle(m_vertexTrace.primclass);
}
