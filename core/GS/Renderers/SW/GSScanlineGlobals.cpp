/*
 * Turns register fields into the per-draw constants that the scanline functions read: texture wrap
 * bounds, write masks and a reduced alpha test. BoundsFor settles one texture axis, and
 * SetWrapBounds runs it for u and v and spreads the results over the lanes. The mask and alpha
 * test functions depend on their arguments alone and write no member, so they can be called in any
 * order.
 */
#include "core/GS/Renderers/SW/GSScanlineGlobals.h"

#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"

#include <algorithm>

namespace
{
	struct AxisBounds
	{
		uint16_t min;
		uint16_t max;
		bool wrap;
	};

	// For the repeat modes min is an AND mask and max an OR value: with exponent 8, Repeat gives
	// 255 and 0, so coordinate 300 becomes 44.
	AxisBounds BoundsFor(uint32_t mode, uint32_t exponent, uint32_t regionMin, uint32_t regionMax)
	{
		const uint32_t size = exponent >= 11 ? 1u : 1u << exponent;
		switch (mode)
		{
			case GSWrapMode::Repeat: return {static_cast<uint16_t>(size - 1), 0, true};
			case GSWrapMode::Clamp: return {0, static_cast<uint16_t>(size - 1), false};
			case GSWrapMode::RegionClamp:
				return {static_cast<uint16_t>(std::min(regionMin, size - 1)), static_cast<uint16_t>(std::min(regionMax, size - 1)),
					false};
			default: // RegionRepeat
				// The OR value keeps all of regionMax here; BuildGlobals cuts it to the texture
				// size after SetWrapBounds.
				return {static_cast<uint16_t>(regionMin & (size - 1)), static_cast<uint16_t>(regionMax), true};
		}
	}
} // namespace

void GSScanlineGlobals::SetWrapBounds(const GIFRegTEX0& TEX0, const GIFRegCLAMP& CLAMP)
{
	const AxisBounds u = BoundsFor(static_cast<uint32_t>(CLAMP.WMS), static_cast<uint32_t>(TEX0.TW),
		static_cast<uint32_t>(CLAMP.MINU), static_cast<uint32_t>(CLAMP.MAXU));
	const AxisBounds v = BoundsFor(static_cast<uint32_t>(CLAMP.WMT), static_cast<uint32_t>(TEX0.TH),
		static_cast<uint32_t>(CLAMP.MINV), static_cast<uint32_t>(CLAMP.MAXV));

	for (int i = 0; i < 4; i++)
	{
		uv_min[i] = u.min;
		uv_min[4 + i] = v.min;
		uv_max[i] = u.max;
		uv_max[4 + i] = v.max;
	}
	uv_minmax[0] = u.min;
	uv_minmax[1] = v.min;
	uv_minmax[2] = u.max;
	uv_minmax[3] = v.max;

	const uint32_t uMask = u.wrap ? 0xFFFFFFFFu : 0u;
	const uint32_t vMask = v.wrap ? 0xFFFFFFFFu : 0u;
	uv_wrap_mask[0] = uv_wrap_mask[1] = uMask;
	uv_wrap_mask[2] = uv_wrap_mask[3] = vMask;
	for (int i = 0; i < 4; i++)
		uv_clamp_mask[i] = ~uv_wrap_mask[i];
}

uint32_t GSScanlineGlobals::FrameMaskFor(uint32_t fbmsk, uint32_t formatClass)
{
	switch (static_cast<GSFormatClass>(formatClass))
	{
		case GSFormatClass::Color24: return fbmsk | 0xFF000000u;
		case GSFormatClass::Color16:
		{
			// The same packing as a written pixel: the top five bits of each colour and alpha's top bit.
			const uint32_t rb = fbmsk & 0x00F800F8u;
			const uint32_t ga = fbmsk & 0x8000F800u;
			// A mask of 0x000000F8 gives 0xFFFF001F. Bits that the shifts leave above bit 15
			// vanish under the final OR.
			return (rb >> 3) | (ga >> 6) | (rb >> 9) | (ga >> 16) | 0xFFFF0000u;
		}
		default: return fbmsk;
	}
}

uint32_t GSScanlineGlobals::DepthMaskFor(uint32_t zm, uint32_t formatClass)
{
	switch (static_cast<GSFormatClass>(formatClass))
	{
		case GSFormatClass::Color24: return zm | 0xFF000000u;
		case GSFormatClass::Color16: return zm | 0xFFFF0000u;
		default: return zm;
	}
}

GSScanlineGlobals::AlphaTest GSScanlineGlobals::AlphaTestFor(const GIFRegTEST& TEST, uint32_t framePsm)
{
	AlphaTest test{static_cast<uint32_t>(TEST.ATST), static_cast<uint32_t>(TEST.AFAIL), static_cast<int32_t>(TEST.AREF)};
	if (test.afail == GSAlphaFailMode::RgbOnly && (framePsm & 0x0F) != 0)
		test.afail = GSAlphaFailMode::FrameOnly;
	if (test.atst == GSAlphaTestMethod::Greater)
	{
		test.atst = GSAlphaTestMethod::GreaterEqual;
		// Alphas are integers, so "above 127" equals "at least 128". The signed reference may
		// leave the byte range: Greater with 255 becomes 256 and Less with 0 becomes -1, which no
		// alpha from 0 to 255 passes.
		test.ref += 1;
	}
	else if (test.atst == GSAlphaTestMethod::Less)
	{
		test.atst = GSAlphaTestMethod::LessEqual;
		test.ref -= 1;
	}
	return test;
}
