#pragma once

#include "core/GS/GSRegisters.h"
#include "core/GS/Renderers/Common/GSDeviceTypes.h"
#include "core/GS/Renderers/Common/GSHardwareDrawConfig.h"

// Facts about a draw that several hardware-renderer stages derive the same way.
namespace GSDrawFacts
{
	// The shader can read the destination: behind a texture barrier or from a copy.
	inline bool ReadableDestination(const GSDeviceFeatures& features)
	{
		return features.texture_barrier || features.barrier_by_copy;
	}

	// The key reads depth itself: the shader's own depth test, an alpha test that keeps colour
	// only, or AA1 triangles with depth.
	inline bool KeyUsesSoftwareDepth(const GSPixelShaderKey& ps)
	{
		return ps.ztst >= 2 || (ps.afail & 3) == 1 || ps.aa1 == GSPsAA1::TRIANGLE_SW_Z;
	}

	// The blend makes the colour black: (Cs - Cs) or 0 times anything, plus 0.
	inline bool BlendMakesBlack(const GIFRegALPHA& ALPHA)
	{
		const bool zeroFactor = ALPHA.C == GSBlendAlpha::Fixed && ALPHA.FIX == 0 && ALPHA.D == GSBlendColor::Zero;
		const bool allZero = ALPHA.A == GSBlendColor::Zero && ALPHA.B == GSBlendColor::Zero && ALPHA.D == GSBlendColor::Zero;
		return zeroFactor || allZero;
	}
} // namespace GSDrawFacts
