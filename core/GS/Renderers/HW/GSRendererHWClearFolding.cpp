/*
 * Turns a constant clear that goes out through colour and depth together into a write through just
 * one of them. The two merge methods check that both sides would store the same value, then swap
 * the geometry for one larger sprite; the third keeps the geometry and masks one side. The outcome
 * travels in the working FRAME and ZBUF registers and in noColor and noDepth: a dropped side gets
 * its register mask and its flag set together. A false return leaves all of these as they were,
 * though MergeHalfClear may already have had target channels checked.
 */
#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

// Clear draws that write one buffer through both FRAME and ZBUF (as strips, as two halves, or
// twice at one base) folded into one draw through one of them, so that no target is made that
// only ever holds the clear value.

namespace
{
	constexpr uint32_t EqualColours = 0xFFFF;
	constexpr uint32_t EqualZ = 1u << 18;

	int32_t CeilDiv(int32_t a, int32_t b)
	{
		return (a + b - 1) / b;
	}

	int32_t RoundUp(int32_t v, int32_t step)
	{
		return CeilDiv(v, step) * step;
	}

	bool AlphaValid(const GSTextureCache::Target& t)
	{
		return t.alpha_lo_nibble_ok && t.alpha_hi_nibble_ok;
	}
} // namespace

// Colour and depth each fill every other vertical strip of one area, so the rectangle widened by
// one strip and drawn as colour alone covers both sets.
bool GSRendererHW::MergeStripedClear(bool& noColor, bool& noDepth)
{
	const GIFRegFRAME& FRAME = working.FRAME;
	const GIFRegZBUF& ZBUF = working.ZBUF;
	const int32_t fbp = static_cast<int32_t>(FRAME.FBP);
	const int32_t zbp = static_cast<int32_t>(ZBUF.ZBP);
	const uint32_t fpsm = static_cast<uint32_t>(FRAME.PSM);
	const uint32_t zpsm = static_cast<uint32_t>(ZBUF.PSM);
	// In a buffer one page wide the next page lies below and not beside, so strips one page apart
	// need an FBW of 2 or more.
	if (!(fbp == zbp || (FRAME.FBW >= 2 && std::abs(fbp - zbp) == 1)) || ZBUF.ZMSK)
		return false;
	if ((fpsm & 0xF) != (zpsm & 0xF) || (GSPsmInfoFor(fpsm).isDepth != 0) == (GSPsmInfoFor(zpsm).isDepth != 0))
		return false;
	if ((m_vertexTrace.equalMask & (EqualColours | EqualZ)) != (EqualColours | EqualZ))
		return false;

	const GSGuestVertex* v = m_vertexBuffer->vertices;
	const GSGuestVertex& second = v[m_indexBuffer->indices[1]];
	const uint32_t rgba = static_cast<uint32_t>(second.R) | (static_cast<uint32_t>(second.G) << 8) |
						  (static_cast<uint32_t>(second.B) << 16) | (static_cast<uint32_t>(second.A) << 24);
	if (rgba != second.Z)
		return false;

	// Bases one page apart give strips a page wide; at one base they are half a page, so a
	// 64-pixel page gives 64 or 32.
	int32_t strip = GSPsmInfoFor(fpsm).pageSize.width;
	if (fbp == zbp)
		strip /= 2;
	int32_t largestStep = 0;
	for (uint32_t i = 1; i < m_vertexBuffer->tail; i++)
	{
		// X is the low half of XY with four fraction bits: values 1024 apart are 64 pixels apart.
		// The widest step must equal the strip exactly.
		const int32_t step = std::abs(static_cast<int32_t>(v[i].XY & 0xFFFF) - static_cast<int32_t>(v[i - 1].XY & 0xFFFF)) / 16;
		largestStep = std::max(largestStep, step);
	}
	if (largestStep != strip)
		return false;

	GSRect rect = m_drawRect;
	if (fbp >= zbp && rect.left != 0)
		rect.left -= strip;
	else
		rect.right += strip;
	const int32_t* scissor = m_context->scissor;
	ReplaceDrawWithSprite(rect, rect, {1, 1}, {scissor[0], scissor[1], scissor[2], scissor[3]});
	working.ZBUF.ZMSK = 1;
	noColor = false;
	noDepth = true;
	return true;
}

// Takes the two bases as halves of one buffer, side by side or one below the other, and stretches
// the draw from the lower base over both. Each refusal comes before any register is written.
bool GSRendererHW::MergeHalfClear(bool& noColor, bool& noDepth)
{
	GIFRegFRAME& FRAME = working.FRAME;
	GIFRegZBUF& ZBUF = working.ZBUF;
	const GSVertexTraceState& trace = m_vertexTrace;
	if (working.TEST.ZTST != GSDepthTestMethod::Always || ZBUF.ZMSK)
		return false;

	const uint32_t fpsm = static_cast<uint32_t>(FRAME.PSM);
	const uint32_t zpsm = static_cast<uint32_t>(ZBUF.PSM);
	const GSPsmInfo& fi = GSPsmInfoFor(fpsm);
	const GSPsmInfo& zi = GSPsmInfoFor(zpsm);
	const uint32_t fbmsk = static_cast<uint32_t>(FRAME.FBMSK);
	const uint32_t fbw = static_cast<uint32_t>(FRAME.FBW);
	const uint32_t fbp = static_cast<uint32_t>(FRAME.FBP);
	const uint32_t zbp = static_cast<uint32_t>(ZBUF.ZBP);
	const bool masksAlpha = (fbmsk & fi.frameMask & 0xFF000000u) != 0;

	const auto findAt = [this](int32_t kind, uint32_t base, uint32_t width) -> GSTextureCache::Target* {
		for (GSTextureCache::Target* t : m_textureCache->TargetList(kind))
		{
			if (t->Tbp0() == base && t->Tbw() == width)
				return t;
		}
		return nullptr;
	};

	// Vertex alpha of 0, Z below 2^24 and no alpha above 0 in a target at the frame base mean that
	// the spared top byte and the one written through depth agree at zero.
	if ((fbmsk & fi.frameMask) != 0 && (fbmsk & zi.frameMask) != 0)
	{
		// Only the alpha of a 32-bit pair may be kept, and only while no alpha is known in it.
		if ((fbmsk & fi.frameMask) != 0xFF000000u || fi.transferBits != 32 || zi.transferBits != 32 || trace.maxColour[3] != 0 ||
			trace.maxPosition[2] >= 16777216.0f)
		{
			return false;
		}
		if (const GSTextureCache::Target* t = findAt(GSTextureCache::ColorTarget, fbp * 32, fbw); t && t->highest_alpha > 0)
			return false;
	}
	if ((trace.equalMask & (EqualColours | EqualZ)) != (EqualColours | EqualZ) || noColor != noDepth)
		return false;
	const uint32_t depth = m_vertexBuffer->vertices[m_indexBuffer->indices[1]].Z;
	const uint32_t clearValue = ClearColorOfDraw();
	if (clearValue != std::min(depth, MaxDepthFor(zpsm)))
		return false;

	const uint32_t lower = std::min(fbp, zbp);
	const uint32_t later = fbp == lower ? zbp : fbp;
	const bool depthIsLater = later == zbp && zbp != fbp;
	const int32_t pw = fi.pageSize.width;
	const int32_t ph = fi.pageSize.height;
	const int32_t pages = CeilDiv(m_drawRect.right, pw) * CeilDiv(m_drawRect.bottom, ph);
	// The second half may start at most where the first ends: 640 x 224 in pages of 64 x 32 is 10
	// * 7 = 70 pages, so later can be at most lower + 70. Equal bases are refused here too.
	if (later <= lower || later > lower + static_cast<uint32_t>(pages))
		return false;

	const int32_t laterKind = depthIsLater ? GSTextureCache::DepthTarget : GSTextureCache::ColorTarget;
	if (const GSTextureCache::Target* t = findAt(laterKind, later * 32, fbw))
	{
		const GSRect& va = t->valid_area;
		const int32_t validPages = CeilDiv(va.right, pw) * CeilDiv(va.bottom, ph);
		// A target at the later base that is large enough, has fitting alpha and was used lately
		// is taken as a buffer of its own, so nothing is folded.
		if (t->color_channels_ok && AlphaValid(*t) == masksAlpha && validPages >= pages && t->idle_vsyncs < 2)
			return false;
	}

	// Formats that lay pixels out differently cannot share one sprite; a zero clear still tells
	// that whatever the targets there held is gone.
	const bool differ = (fi.transferBits != zi.transferBits && fi.formatClass != zi.formatClass) || !GSPsmSameStorage(fpsm, zpsm);
	if (differ)
	{
		if (clearValue == 0 && (findAt(GSTextureCache::ColorTarget, lower * 32, fbw) || findAt(GSTextureCache::DepthTarget, lower * 32, fbw)))
		{
			for (uint32_t base : {lower, later})
			{
				m_textureCache->CheckTargetChannels(GSTextureCache::ColorTarget, base * 32, fpsm, 0, false);
				m_textureCache->CheckTargetChannels(GSTextureCache::DepthTarget, base * 32, zpsm, 0, false);
			}
		}
		return false;
	}

	const GSContextRegisters* next = NextContext();
	const int32_t width = m_drawRect.right - m_drawRect.left;
	const int32_t height = m_drawRect.bottom - m_drawRect.top;
	if (zbp < fbp && m_flushReason == GSFlushClutChange)
		return false;
	if (next)
	{
		if (next->FRAME.FBP == FRAME.FBP && next->FRAME.FBW == FRAME.FBW && width == static_cast<int32_t>(fbw) * 64 &&
			static_cast<int32_t>(next->SCISSOR.SCAY1 & 0x7FF) < height)
		{
			return false;
		}
		const GIFRegTEST& nt = next->TEST;
		const bool plain = !env.PRIM.TME && env.SCANMSK.MSK == 0 && !nt.ATE && !nt.DATE && (!nt.ZTE || nt.ZTST == GSDepthTestMethod::Always);
		if (next->FRAME.FBP == FRAME.FBP && next->ZBUF.ZBP == ZBUF.ZBP && !plain)
			return false;
	}

	bool horizontal;
	GSTextureCache::Target* u = m_textureCache->FindTargetContaining(lower * 32, lower == fbp ? fpsm : zpsm);
	if (!u)
		u = m_textureCache->FindTargetContaining(lower * 32, lower == fbp ? zpsm : fpsm);
	if (u && u->color_channels_ok && AlphaValid(*u) == masksAlpha && u->idle_vsyncs <= 1)
	{
		const int32_t half = u->gs_size.height / 2;
		// With 32-row pages, a height of 400 gives halves of 200, each rounded up to 224, so 448
		// rows in all.
		const int32_t areaHeight = half % ph ? RoundUp(half, ph) * 2 : u->gs_size.height;
		const uint32_t tbw = u->Tbw();
		const uint32_t areaWidth = fbw * 2 == tbw + 1 ? fbw * 2 : fbw == tbw / 2 ? tbw : fbw;
		const uint32_t end = GSLocalMemory::EndBlockOfRect(u->Tbp0(), areaWidth, u->Psm(),
			{0, 0, static_cast<int32_t>(areaWidth) * 64, areaHeight});
		if (end < later * 32 + static_cast<uint32_t>(pages) * 32 - 1)
			return false;
		const GSRect& va = u->valid_area;
		const float shareX = static_cast<float>(width) / static_cast<float>(std::max(va.right - va.left, 1));
		const float shareY = static_cast<float>(height) / static_cast<float>(std::max(va.bottom - va.top, 1));
		// A draw of 320 x 448 in a valid area of 640 x 448 has shares of 0.5 and 1.0, so the
		// missing half lies to the side.
		horizontal = shareX < shareY;
	}
	else
	{
		const uint32_t nextFbw = next ? static_cast<uint32_t>(next->FRAME.FBW) : 0;
		// Rounding to even lets fbw 5 match a next width of 9 or 10. A second half starting midway
		// along a page row, 5 pages on at fbw 10, also means side by side.
		horizontal = ((fbw * 2) & ~1u) == ((nextFbw + 1) & ~1u) || later - lower == fbw / 2;
	}

	GSRect rect = m_drawRect;
	if (horizontal)
	{
		rect.right += CeilDiv(width, pw) * pw;
		if (static_cast<int32_t>(fbw) < CeilDiv(rect.right, 64))
			FRAME.FBW = (fbw & 0x1F) * 2;
	}
	else
	{
		const int32_t outputHeight = m_pcrtc.OutputResolution(m_options).height;
		// A draw this tall is taken as a full frame already, and an fbw of 0 would divide by zero
		// below.
		if (height > 300 || (outputHeight > 0 && height >= outputHeight - 1) || fbw == 0)
			return false;
		// With fbw 10, 224 rows and bases 70 pages apart, 70 / 10 * 32 adds 224 rows and gives
		// 448.
		rect.bottom = rect.top + height + static_cast<int32_t>((later - lower) / fbw) * ph;
	}

	const int32_t* scissor = m_context->scissor;
	ReplaceDrawWithSprite(rect, rect, {1, 1}, {scissor[0], scissor[1], scissor[2], scissor[3]});
	// The side with more bits is kept, otherwise the top bits of the wider format would go
	// uncleared.
	if (fi.transferBits < zi.transferBits)
	{
		RetargetDepth(lower * 32, zpsm);
		FRAME.FBMSK = 0xFFFFFFFFu;
		noColor = true;
		noDepth = false;
	}
	else
	{
		RetargetFrame(lower * 32, static_cast<uint32_t>(FRAME.FBW), fpsm);
		ZBUF.ZMSK = 1;
		noColor = false;
		noDepth = true;
	}
	m_textureCache->CheckTargetChannels(GSTextureCache::ColorTarget, later * 32, fpsm, 0, false);
	m_textureCache->CheckTargetChannels(GSTextureCache::DepthTarget, later * 32, zpsm, 0, false);
	return true;
}

// Both sides hit the same base with overlapping bits, so one is enough; the choice depends on how
// many of the written bits the depth format can take.
bool GSRendererHW::DropUnneededClearTarget(bool& noColor, bool& noDepth, uint32_t colorBits)
{
	GIFRegFRAME& FRAME = working.FRAME;
	GIFRegZBUF& ZBUF = working.ZBUF;
	const uint32_t fpsm = static_cast<uint32_t>(FRAME.PSM);
	const uint32_t zpsm = static_cast<uint32_t>(ZBUF.PSM);
	const GSPsmInfo& zi = GSPsmInfoFor(zpsm);
	const uint32_t written = colorBits & ~static_cast<uint32_t>(FRAME.FBMSK);
	if (FRAME.FBP != ZBUF.ZBP || ZBUF.ZMSK || (written & zi.frameMask) == 0)
		return false;

	const GSVertexTraceState& trace = m_vertexTrace;
	const uint32_t depth = m_vertexBuffer->vertices[m_indexBuffer->indices[1]].Z;
	if ((trace.equalMask & EqualColours) == EqualColours && ClearColorOfDraw() == 0 && (trace.equalMask & EqualZ) && depth == 0 &&
		GSPsmInfoFor(fpsm).storageBits != zi.storageBits)
	{
		ZBUF.ZMSK = 1;
		noDepth = true;
		return true;
	}

	if (m_drawRect.left % 64 != 0 || m_drawRect.right % 64 != 0)
		return false;
	// The overlap test above has ruled out zero here. 0x00FFFFFF has 8 leading zeros and gives 24.
	const int32_t significant = 32 - std::countl_zero(written);
	const GSTextureCache::Target* t = m_textureCache->FindTargetContaining(static_cast<uint32_t>(ZBUF.ZBP) * 32, zpsm);
	// With 24 significant bits, a 32-bit depth format takes over outright, a 24-bit one only if a
	// usable target is already there, and a 16-bit one leaves the draw to colour.
	if ((t && t->color_channels_ok && zi.transferBits >= significant) || significant < zi.transferBits)
	{
		FRAME.FBMSK = 0xFFFFFFFFu;
		noColor = true;
		noDepth = false;
	}
	else
	{
		ZBUF.ZMSK = 1;
		noColor = false;
		noDepth = true;
	}
	return true;
}
