#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

// A detected texture shuffle as the shader runs it: the vertex rewrite, the key's shuffle fields
// from the channel bits of the detection, the frame mask seen through the 16-bit view, and the
// channel-shuffle answer the texture cache asks for while it builds the source.

namespace
{
	constexpr uint8_t BlendingMinimum = 0;
	// Word 1 of the pixel-shader key from "shuffle" to "fbmask".
	constexpr uint32_t ShuffleKeyBits = 0x3FFu << 3;

	// Channel bits of the detection that select what each 16-bit half feeds.
	constexpr int32_t SameBuffer = 0x100;
	constexpr int32_t WritesRedGreen = 0x3A;
	constexpr int32_t ReadsLowHalf = 0x35;
	constexpr int32_t ReadsHighHalf = 0x1C5;
	constexpr int32_t WritesBlueAlpha = 0x1CA;
	constexpr int32_t Across = 0x10F;
	constexpr int32_t RedFromLow = 0x12;
	constexpr int32_t GreenFromHigh = 0x28;
	constexpr int32_t BlueFromLow = 0x41;
	constexpr int32_t AlphaFromHigh = 0x184;

	// FBMSK as an RGB5A1 value: the bits of the 16-bit view the mask covers.
	uint32_t FrameMask16(uint32_t fbmsk)
	{
		return ((fbmsk >> 3) & 0x1F) | ((fbmsk >> 6) & 0x3E0) | ((fbmsk >> 9) & 0x7C00) | ((fbmsk >> 16) & 0x8000);
	}

	uint32_t RegionFree(uint32_t mode)
	{
		if (mode == GSWrapMode::RegionClamp)
			return GSWrapMode::Clamp;
		if (mode == GSWrapMode::RegionRepeat)
			return GSWrapMode::Repeat;
		return mode;
	}
} // namespace

void GSRendererHW::SetupTextureShuffle(GSTextureCache::Target& colorTarget, const GSTextureCache::Source& source)
{
	const bool fst = m_prim->FST;
	switch (m_vertexTrace.primclass)
	{
		case GSPrimClass::Triangle:
			fst ? ConvertShuffleTrianglesUV(colorTarget, source) : ConvertShuffleTrianglesST(colorTarget, source);
			break;
		case GSPrimClass::Sprite:
			fst ? ConvertShuffleSpritesUV(colorTarget, source) : ConvertShuffleSpritesST(colorTarget, source);
			break;
		default:
			break;
	}

	GSHardwareDrawConfig& config = draw_config;
	GSPixelShaderKey& ps = config.ps;
	const int32_t s = shuffle_channel_mask;
	ps.dst_fmt = GSPsColorFormat::Bits32;
	ps.words[1] &= ~ShuffleKeyBits;
	ps.shuffle = 1;
	ps.shuffle_same = (s & SameBuffer) != 0;
	ps.real16src = shuffle_real16_source != 0;
	ps.write_rg = (s & WritesRedGreen) != 0 && working.TEST.DATE;
	ps.process_rg = (s & WritesRedGreen) ? ((s & ReadsLowHalf) ? 3 : 2) : ((s & ReadsLowHalf) ? 1 : 0);
	ps.process_ba = (s & ReadsHighHalf) == 0 ? ((s & WritesBlueAlpha) ? 1 : 0) : ((s & WritesBlueAlpha) ? 3 : 2);
	ps.shuffle_across = (s & Across) != 0;

	// The frame mask through the 16-bit view: each 32-bit channel takes the byte of the half
	// that feeds it; 255 leaves it alone.
	const uint32_t m16 = FrameMask16(static_cast<uint32_t>(working.FRAME.FBMSK));
	const int32_t low = static_cast<int32_t>(m16 & 0xFF);
	const int32_t high = static_cast<int32_t>(m16 >> 8);
	const int32_t masks[4] = {(s & RedFromLow) ? low : 255, (s & GreenFromHigh) ? high : 255, (s & BlueFromLow) ? low : 255,
		(s & AlphaFromHigh) ? high : 255};
	config.colormask = 0;
	bool partial = false;
	for (int c = 0; c < 4; c++)
	{
		if (masks[c] != 255)
			config.colormask |= static_cast<uint8_t>(1u << c);
		partial = partial || (masks[c] > 0 && masks[c] < 255);
	}
	if (partial && GraphicsOptions().accurate_blending_unit > BlendingMinimum)
	{
		ps.fbmask = 1;
		config.cb_ps.FbMask = {masks[0], masks[1], masks[2], masks[3]};
		config.require_one_barrier = true;
	}
	else
	{
		ps.fbmask = 0;
	}

	colorTarget.alpha_lo_nibble_ok |= masks[3] != 255;
	colorTarget.alpha_hi_nibble_ok |= (config.colormask >> 3) & 1;

	split_shuffle_pages = 0;
	split_shuffle_rows = 0;

	working.CLAMP.WMS = RegionFree(static_cast<uint32_t>(working.CLAMP.WMS));
	working.CLAMP.WMT = RegionFree(static_cast<uint32_t>(working.CLAMP.WMT));

	const GSRect& valid = colorTarget.valid_area;
	const bool coversTarget = valid.left >= m_drawRect.left && valid.top >= m_drawRect.top && valid.right <= m_drawRect.right &&
		valid.bottom <= m_drawRect.bottom;
	m_coverageClass = coversTarget ? GSCoverageClass::FullCover : GSCoverageClass::GapsFound;
}

bool GSRendererHW::ShuffleSource(const GSTextureCache::Source& /*source*/)
{
	if (!channel_shuffle_active)
		channel_shuffle_active = IsEightBitTargetRead();
	return channel_shuffle_active != 0;
}
