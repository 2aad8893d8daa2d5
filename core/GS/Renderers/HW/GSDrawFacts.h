#pragma once

#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/Renderers/Common/GSDeviceTypes.h"
#include "core/GS/Renderers/Common/GSHardwareDrawConfig.h"

#include <cstdint>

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

	// One 16-bit half of a packed XY or UV word: axis 0 the low half, 1 the high.
	inline int32_t Half(uint32_t word, int axis)
	{
		return static_cast<int32_t>((word >> (16 * axis)) & 0xFFFF);
	}
	inline void SetHalf(uint32_t& word, int axis, int32_t value)
	{
		const uint32_t shift = 16u * static_cast<uint32_t>(axis);
		word = (word & ~(0xFFFFu << shift)) | ((static_cast<uint32_t>(value) & 0xFFFF) << shift);
	}

	// The format stores 16 bits per pixel.
	inline bool StoresSixteenBits(uint32_t psm)
	{
		return GSPsmInfoFor(psm).storageBits == 16;
	}

	// The blend makes the colour black: (Cs - Cs) or 0 times anything, plus 0.
	inline bool BlendMakesBlack(const GIFRegALPHA& ALPHA)
	{
		const bool zeroFactor = ALPHA.C == GSBlendAlpha::Fixed && ALPHA.FIX == 0 && ALPHA.D == GSBlendColor::Zero;
		const bool allZero = ALPHA.A == GSBlendColor::Zero && ALPHA.B == GSBlendColor::Zero && ALPHA.D == GSBlendColor::Zero;
		return zeroFactor || allZero;
	}

	// A 32-bit FBMSK as a texture shuffle applies it to the two 16-bit pixels of each word: bits
	// 3-7, 11-15, 19-23 and 31 make one RGBA5551 mask per half.
	inline uint32_t RepackShuffleMask(uint32_t fbmsk)
	{
		const uint32_t half = ((fbmsk >> 3) & 0x1F) | (((fbmsk >> 11) & 0x1F) << 5) | (((fbmsk >> 19) & 0x1F) << 10) |
							  (((fbmsk >> 31) & 1) << 15);
		return half | (half << 16);
	}
} // namespace GSDrawFacts
