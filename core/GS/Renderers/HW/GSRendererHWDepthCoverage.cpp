#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

// The depth test, depth clamping and flooring, and AA1 coverage drawn as alpha in the shader.

namespace
{
	constexpr uint32_t EqualZ = 1u << 18;
	// Depths at or above 2^32 reach the shader as fractions of this.
	constexpr float DepthToUnit = 1.0f / 4294967296.0f;

	bool IsLineOrTriangle(uint32_t primClass)
	{
		return primClass == GSPrimClass::Line || primClass == GSPrimClass::Triangle;
	}

	// Whether the depth test takes part in the draw: on, not NEVER, and not bypassed by an alpha
	// test that fails every pixel while keeping depth out.
	bool DepthTested(const GIFRegTEST& TEST)
	{
		if (!TEST.ZTE || TEST.ZTST == GSDepthTestMethod::Never)
			return false;
		return !(TEST.ATE && TEST.ATST == GSAlphaTestMethod::Never && TEST.AFAIL != GSAlphaFailMode::DepthOnly);
	}
} // namespace

void GSRendererHW::SetupDepthTest(const GSTextureCache::Target* depthTarget)
{
	const GIFRegTEST& TEST = working.TEST;
	GSHardwareDrawConfig& config = draw_config;
	const uint32_t primClass = m_vertexTrace.primclass;
	if (depthTarget && TEST.ZTE)
	{
		config.depth.ztst = static_cast<uint8_t>(TEST.ZTST);
		// An AA1 line's coverage belongs to colour only: the GS leaves its depth alone.
		const bool aa1Line = m_prim->AA1 && primClass == GSPrimClass::Line;
		if (aa1Line)
			working.ZBUF.ZMSK = 1;
		config.depth.zwe = !working.ZBUF.ZMSK;
	}
	else
	{
		config.depth.ztst = GSDepthTestMethod::Always;
	}

	config.ps.zclamp = 0;
	config.ps.zfloor = 0;
	config.cb_vs.max_depth = 0xFFFFFFFFu;
	config.cb_ps.TA_MaxDepth_Af[2] = 0.0f;

	const bool varyingDepth = IsLineOrTriangle(primClass) && !(m_vertexTrace.equalMask & EqualZ);
	const bool tested = DepthTested(TEST);
	const bool written = tested && !working.ZBUF.ZMSK;
	if (varyingDepth)
		config.ps.zfloor = written || (TEST.ZTE && TEST.ZTST == GSDepthTestMethod::Greater);

	const uint32_t maxDepth = MaxDepthFor(static_cast<uint32_t>(working.ZBUF.PSM));
	if (written && static_cast<double>(m_vertexTrace.maxPosition[2]) > static_cast<double>(maxDepth))
	{
		if (varyingDepth)
		{
			config.ps.zclamp = 1;
			config.cb_ps.TA_MaxDepth_Af[2] = static_cast<float>(maxDepth) * DepthToUnit;
		}
		else
		{
			config.cb_vs.max_depth = maxDepth;
		}
	}
}

void GSRendererHW::SetupCoverageAntialias()
{
	if (!IsCoverageAlphaSupported())
		return;
	GSHardwareDrawConfig& config = draw_config;
	const GIFRegTEST& TEST = working.TEST;
	config.ps.abe = m_prim->ABE;
	switch (m_vertexTrace.primclass)
	{
		case GSPrimClass::Triangle:
			if (!DepthTested(TEST) || working.ZBUF.ZMSK)
			{
				config.ps.aa1 = GSPsAA1::TRIANGLE;
			}
			else
			{
				// Edge pixels are blended, so the depth test moves into the shader, which reads
				// the target per primitive.
				config.ps.aa1 = GSPsAA1::TRIANGLE_SW_Z;
				const GSDeviceFeatures& features = GSActiveDevice->Features();
				if (features.texture_barrier || features.barrier_by_copy)
				{
					const bool overlap = m_primOverlap != GSPrimOverlap::No;
					config.require_one_barrier |= !overlap;
					config.require_full_barrier |= overlap;
				}
				if (TEST.ZTST == GSDepthTestMethod::GreaterEqual || TEST.ZTST == GSDepthTestMethod::Greater)
				{
					config.ps.ztst = static_cast<uint32_t>(TEST.ZTST);
					config.depth.ztst = GSDepthTestMethod::Always;
				}
			}
			break;
		case GSPrimClass::Line:
			config.ps.aa1 = GSPsAA1::LINE;
			config.depth.zwe = 0;
			working.ZBUF.ZMSK = 1;
			break;
		default:
			break;
	}
}

bool GSRendererHW::IsCoverageAlphaSupported()
{
	if (!DrawUsesAA1())
		return false;
	// The context's own registers: the vertex kick asks too, before a draw loads its working copy.
	const GIFRegTEST& TEST = m_context->TEST;
	if (TEST.ATE && TEST.ATST == GSAlphaTestMethod::Never && TEST.AFAIL == GSAlphaFailMode::DepthOnly)
		return false;

	// With every stored alpha bit masked the coverage can only show through a blend that reads it.
	const GIFRegFRAME& FRAME = m_context->FRAME;
	const uint32_t frameMask = GSPsmInfoFor(static_cast<uint32_t>(FRAME.PSM)).frameMask;
	const uint32_t fbmsk = static_cast<uint32_t>(FRAME.FBMSK);
	const uint32_t storedAlpha = frameMask & 0xFF000000u;
	if ((fbmsk & storedAlpha) == storedAlpha)
	{
		if ((fbmsk & frameMask) == frameMask)
			return false;
		const GIFRegALPHA& ALPHA = m_context->ALPHA;
		if (m_prim->ABE && ALPHA.D == GSBlendColor::Destination)
		{
			if (ALPHA.A == ALPHA.B)
				return false;
			if (ALPHA.C == GSBlendAlpha::Fixed && ALPHA.FIX == 0)
				return false;
			if (ALPHA.C == GSBlendAlpha::Source)
			{
				// The trace's range when the analyses computed it; the vertex alpha of an
				// untextured draw otherwise.
				const auto& range = m_vertexTrace.alphaRange;
				const int32_t maxAlpha = range.valid ? range.max : (m_prim->TME ? 255 : m_vertexTrace.maxColour[3]);
				if (maxAlpha == 0)
					return false;
			}
		}
	}
	return GSActiveDevice->Features().aa1_emulation;
}
