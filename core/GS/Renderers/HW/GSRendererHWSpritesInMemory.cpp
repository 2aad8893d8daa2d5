// Small untransformed sprites drawn straight into GS memory: cheaper and exact for the few games
// whose tiny 1:1 copies the GPU path would upscale or miss.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmTable.h"

#include <algorithm>
#include <cmath>

namespace
{
	constexpr int32_t MaxSpriteSide = 64;
	// Bits 0-15 of the trace's equal mask: all four colour channels.
	constexpr uint32_t EqualColour = 0xFFFF;
	constexpr uint32_t EqualQ = 1u << 22;
	constexpr uint32_t DepthTestGreater = 2; // ZTST bit 1: GEQUAL or GREATER
	// The bits of a pixel word a 16-bit frame keeps, and the alpha of a 32-bit one.
	constexpr uint32_t Stored16Bits = 0xFF070707u;
	constexpr uint32_t AlphaBits = 0xFF000000u;

	// Allows for bounds that are off by a half or whole texel, as sprite coordinates often are.
	bool Within1(float a, float b) { return std::fabs(a - b) <= 1.0f; }

	uint32_t Channel(uint32_t pixel, int c) { return (pixel >> (8 * c)) & 0xFF; }

	// One of ALPHA's colour inputs A, B or D for a channel.
	int32_t BlendColour(uint32_t select, uint32_t source, uint32_t dest)
	{
		if (select == GSBlendColor::Source)
			return static_cast<int32_t>(source);
		if (select == GSBlendColor::Destination)
			return static_cast<int32_t>(dest);
		return 0;
	}
} // namespace

// Accepts only what DrawSpritesInMemory can reproduce, which repeats none of these checks and so
// must run only after this returns true.
bool GSRendererHW::CanDrawSpritesInMemory()
{
	const GSRect& rect = m_drawRect;
	// The OR has its low bit set if any edge is odd: 16 | 0 | 33 | 16 = 49 is refused.
	if ((rect.left | rect.top | rect.right | rect.bottom) & 1)
		return false;
	if (rect.right - rect.left > MaxSpriteSide || rect.bottom - rect.top > MaxSpriteSide)
		return false;

	const GIFRegPRIM& prim = *m_prim;
	const GSVertexTraceState& trace = m_vertexTrace;
	// The drawing loop takes one colour for all pixels and steps texels evenly, so other
	// primitives must not vary in colour when shaded smoothly, in Z, or in Q when it divides the
	// texture coordinates.
	if (prim.PRIM != GSPrimType::Sprite)
	{
		if (prim.IIP && (trace.equalMask & EqualColour) != EqualColour)
			return false;
		if (!(trace.equalMask & GSVertexTraceState::EqualZ))
			return false;
		if (prim.TME && !prim.FST && !(trace.equalMask & EqualQ))
			return false;
	}

	const uint32_t vertices = m_vertexBuffer->tail;
	const bool strip = trace.primclass == GSPrimClass::Triangle && prim.PRIM == GSPrimType::TriStrip && vertices == 4;
	const bool sprite = trace.primclass == GSPrimClass::Sprite && prim.PRIM == GSPrimType::Sprite && vertices == 2;
	if (!strip && !sprite)
		return false;

	const GIFRegTEST& test = working.TEST;
	// These tests need the stored depth, which the loop never reads.
	if (test.ZTE && (test.ZTST & DepthTestGreater))
		return false;
	// Despite the name, this is true when every pixel fails the alpha test and the fail mode isn't
	// DepthOnly, so no depth gets written.
	const bool failsToDepthOnly =
		test.ATE && test.ATST == GSAlphaTestMethod::Never && test.AFAIL != GSAlphaFailMode::DepthOnly;
	// The loop doesn't write depth, so a draw that would is refused.
	if (test.ZTE && test.ZTST != GSDepthTestMethod::Never && !failsToDepthOnly && !working.ZBUF.ZMSK)
		return false;

	if (working.FRAME.PSM != GSPsm::C_32)
		return false;
	if (!prim.TME)
		return true;

	const GIFRegTEX0& tex0 = working.TEX0;
	if (tex0.PSM != GSPsm::C_32 || DrawUsesMipmaps())
		return false;
	// The copy has to begin at the texture's origin, span the whole texture and match the
	// rectangle, each within one texel. With TW 5, a span of 31.5 over 32 pixels passes.
	if (std::fabs(trace.minTexture[0]) > 1.0f || std::fabs(trace.minTexture[1]) > 1.0f)
		return false;
	const float tw = trace.maxTexture[0] - trace.minTexture[0];
	const float th = trace.maxTexture[1] - trace.minTexture[1];
	return Within1(tw, static_cast<float>(1 << tex0.TW)) && Within1(th, static_cast<float>(1 << tex0.TH)) &&
		   Within1(tw, static_cast<float>(rect.right - rect.left)) && Within1(th, static_cast<float>(rect.bottom - rect.top));
}

// Works in a fixed order: cached targets are written back so memory holds current texels, the
// pixels are computed there, and the written area is then invalidated so the cache doesn't go on
// using old contents.
void GSRendererHW::DrawSpritesInMemory()
{
	const GSRect& rect = m_drawRect;
	const GIFRegPRIM& prim = *m_prim;
	const GIFRegTEX0& tex0 = working.TEX0;
	const GIFRegFRAME& frame = working.FRAME;
	const GSVertexTraceState& trace = m_vertexTrace;
	const uint32_t tbp = static_cast<uint32_t>(tex0.TBP0);
	const uint32_t tbw = static_cast<uint32_t>(tex0.TBW);
	const uint32_t fbp = frame.Block();
	const uint32_t fbw = static_cast<uint32_t>(frame.FBW);
	const uint32_t fbmsk = static_cast<uint32_t>(frame.FBMSK);

	// Texels start on an even column and row, like the sprites themselves.
	const int32_t u0 = static_cast<int32_t>(std::floor(trace.minTexture[0])) & ~1;
	// Clearing the low bit makes starts of 0.5 and 1.0 both 0.
	const int32_t v0 = static_cast<int32_t>(std::floor(trace.minTexture[1])) & ~1;
	if (prim.TME)
	{
		const GSRect area{u0, v0, u0 + rect.right - rect.left, v0 + rect.bottom - rect.top};
		m_textureCache->WriteBackTargetsForRead(GSBufferLayout(tbp, tbw, static_cast<uint32_t>(tex0.PSM)), area, false);
	}

	// The last indexed vertex supplies the colour for the whole draw.
	const GSGuestVertex& v = m_vertexBuffer->vertices[m_indexBuffer->indices[m_indexBuffer->count - 1]];
	const uint32_t vertexColour[4] = {v.R, v.G, v.B, v.A};
	const GIFRegALPHA& alpha = m_context->ALPHA;
	const uint32_t keptBits = GSPsmInfoFor(static_cast<uint32_t>(frame.PSM)).storageBits == 16 ? Stored16Bits : AlphaBits;
	// Alpha is never blended, so its bits count as kept; if FBMSK covers all the others, blending
	// would change nothing.
	const bool blend = prim.ABE && (fbmsk | keptBits) != 0xFFFFFFFFu;
	const bool clamp = m_drawEnv->COLCLAMP.CLAMP != 0;
	uint32_t* vm = m_mem.vm32();

	for (int32_t y = rect.top; y < rect.bottom; y++)
	{
		for (int32_t x = rect.left; x < rect.right; x++)
		{
			uint32_t source[4];
			if (prim.TME)
			{
				const uint32_t texel = vm[GSLocalMemory::PixelAddress32(u0 + x - rect.left, v0 + y - rect.top, tbp, tbw)];
				for (int c = 0; c < 4; c++)
				{
					const uint32_t t = Channel(texel, c);
					// A vertex colour of 128 means 1.0: 128 * 200 >> 7 stays 200, while 255 * 200
					// >> 7 = 398 is capped at 255.
					source[c] = tex0.TFX == GSTextureFunction::Modulate ? std::min<uint32_t>((vertexColour[c] * t) >> 7, 255) : t;
				}
				if (!tex0.TCC)
					source[3] = vertexColour[3];
			}
			else
			{
				std::copy(vertexColour, vertexColour + 4, source);
			}

			uint32_t& pixel = vm[GSLocalMemory::PixelAddress32(x, y, fbp, fbw)];
			// Copied before the store, since both blending and the mask need the old value.
			const uint32_t dest = pixel;
			uint32_t result = source[3] << 24;
			for (int c = 0; c < 3; c++)
			{
				int32_t value = static_cast<int32_t>(source[c]);
				if (blend)
				{
					const uint32_t d = Channel(dest, c);
					const int32_t factor = alpha.C == GSBlendAlpha::Source        ? static_cast<int32_t>(source[3])
										   : alpha.C == GSBlendAlpha::Destination ? static_cast<int32_t>(Channel(dest, 3))
																				  : static_cast<int32_t>(alpha.FIX);
					const int32_t a = BlendColour(static_cast<uint32_t>(alpha.A), source[c], d);
					const int32_t b = BlendColour(static_cast<uint32_t>(alpha.B), source[c], d);
					// With A source, B and D destination, source 200, dest 100 and factor 64: 100
					// + (100 * 64 >> 7) = 150. The difference can be negative, hence the signed
					// types.
					value = BlendColour(static_cast<uint32_t>(alpha.D), source[c], d) + (((a - b) * factor) >> 7);
				}
				// Without clamping the value wraps to 8 bits: 300 becomes 44 instead of 255.
				const uint32_t stored = clamp ? static_cast<uint32_t>(std::clamp(value, 0, 255)) : static_cast<uint32_t>(value) & 0xFF;
				result |= stored << (8 * c);
			}
			// Bits set in FBMSK keep their old contents.
			pixel = (result & ~fbmsk) | (dest & fbmsk);
		}
	}
	m_textureCache->InvalidateWrittenArea(GSBufferLayout(fbp, fbw, static_cast<uint32_t>(frame.PSM)), rect, true);
}
