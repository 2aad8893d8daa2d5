#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"

// FBMSK on the device: whole masked channels leave the colour write mask, partly masked ones are
// merged with the target in the shader, which then reads the target.

namespace
{
	constexpr uint8_t BlendingMinimum = 0;
} // namespace

void GSRendererHW::SetupShuffleAndFrameMask(GSTextureCache::Target& colorTarget, const GSTextureCache::Source& source)
{
	if (texture_shuffle_kind != 0)
		SetupTextureShuffle(colorTarget, source);
	else
		SetupFrameMask();
}

void GSRendererHW::SetupFrameMask()
{
	GSHardwareDrawConfig& config = draw_config;
	const uint32_t psm = static_cast<uint32_t>(working.FRAME.PSM);
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	config.ps.dst_fmt = info.formatClass & 3;

	const uint32_t stored = info.frameMask;
	const uint32_t masked = static_cast<uint32_t>(working.FRAME.FBMSK) & stored;
	bool partial[4] = {};
	bool simple = true;
	config.colormask = 0;
	for (uint32_t c = 0; c < 4; c++)
	{
		const uint32_t storedBits = (stored >> (8 * c)) & 0xFF;
		const uint32_t maskedBits = (masked >> (8 * c)) & 0xFF;
		if (maskedBits != storedBits)
			config.colormask |= static_cast<uint8_t>(1u << c);
		partial[c] = maskedBits != 0 && maskedBits != storedBits;
		simple = simple && !partial[c];
	}
	simple = simple || GraphicsOptions().accurate_blending_unit == BlendingMinimum;
	config.ps.fbmask = !simple;
	if (simple)
		return;

	config.cb_ps.FbMask = {static_cast<int32_t>(masked & 0xFF), static_cast<int32_t>((masked >> 8) & 0xFF),
		static_cast<int32_t>((masked >> 16) & 0xFF), static_cast<int32_t>(masked >> 24)};
	// A blended colour channel that is partly kept needs each primitive to see the one before.
	const bool partialColour = partial[0] || partial[1] || partial[2];
	if (m_prim->ABE && partialColour)
	{
		const GSDeviceFeatures& features = GSActiveDevice->Features();
		if (features.texture_barrier || features.barrier_by_copy)
			config.require_full_barrier = true;
		else
			config.require_one_barrier = true;
	}
	else
	{
		config.require_one_barrier = true;
	}
}
