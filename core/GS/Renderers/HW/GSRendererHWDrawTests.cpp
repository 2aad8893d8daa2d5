/*
 * Answers questions about the current draw from its working registers, its rectangle and its
 * vertex trace, all of which must be set before a call. Sizing runs from GetValidSize, which works
 * in GS pixels, to TargetSizeForDraw, which passes the result through the cache. DrawChangesFrame
 * underlies the two tests for reading what is written, TextureIsTarget and FrameMatchesTarget;
 * both skip it when the destination alpha test is on. The blend tests share the trace's alpha
 * range, which is computed on first need, so even a plain query can write to the trace.
 */
#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "common/Logging.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// The small decisions the draw pipeline, the cache's source building and the per-game hooks
// share: how large a draw's target must be, the real width of a frame given as 0 or 1 wide, the
// texture offset of the half-pixel options, and whether a draw changes its frame, blends with the
// source colour or alpha, or writes what it reads.

namespace
{
	// The equality bit of the vertex trace's Q lane.
	constexpr uint32_t EqualQ = 1u << 22;

	int32_t RoundUp(int32_t v, int32_t step)
	{
		// Adding step - 1 before the truncating division rounds up: 65 with step 64 gives 128,
		// while 64 stays 64. It expects v not negative and step not 0.
		return (v + step - 1) / step * step;
	}

} // namespace

uint32_t GSRendererHW::MaxDepthFor(uint32_t zpsm)
{
	switch (GSPsmInfoFor(zpsm).formatClass)
	{
		case static_cast<uint16_t>(GSFormatClass::Color32):
			return 0xFFFFFFFFu;
		case static_cast<uint16_t>(GSFormatClass::Color24):
			return 0x00FFFFFFu;
		// Any format outside the 32- and 24-bit classes is taken to hold 16 bits of depth.
		default:
			return 0xFFFFu;
	}
}

bool GSRendererHW::DrawFitsInOnePage() const
{
	const GSSize page = GSPsmInfoFor(static_cast<uint32_t>(working.FRAME.PSM)).pageSize;
	// Compares the size alone; where the rectangle starts within a page plays no part.
	return m_drawRect.right - m_drawRect.left <= page.width && m_drawRect.bottom - m_drawRect.top <= page.height;
}

// Takes the scissored draw, enlarges it for copies done in steps, rounds up to whole pages, then
// may halve one side for a 16-bit shuffle. The halving follows the rounding, so the result need
// not be a whole number of pages.
GSSize GSRendererHW::GetValidSize(const GSTextureCache::Source* source, bool shuffle)
{
	const GIFRegFRAME& FRAME = working.FRAME;
	const uint32_t fpsm = static_cast<uint32_t>(FRAME.PSM);
	const uint32_t fbw = static_cast<uint32_t>(FRAME.FBW);
	const uint32_t fbp = static_cast<uint32_t>(FRAME.FBP);
	const GSPsmInfo& info = GSPsmInfoFor(fpsm);
	const int32_t pw = info.pageSize.width;
	const int32_t ph = info.pageSize.height;
	const int32_t* scissor = m_context->scissor;
	const GSContextRegisters& next = env.CTXT[env.PRIM.CTXT];

	int32_t h = std::min(m_drawRect.bottom, scissor[3]);

	// A draw one page high whose next draw goes on one page row further down in the same state:
	// the target takes the whole scissor height at once.
	if (fbw >= 2 && m_drawRect.bottom - m_drawRect.top == ph)
	{
		const uint32_t base = fbp * 32;
		uint32_t last = GSLocalMemory::LastBlockOfRect(base, fbw, fpsm, m_drawRect);
		// The last block wraps to the start of memory when the rectangle runs past its end;
		// without this the unsigned subtraction below would underflow.
		if (last < base)
			last += GSLocalMemory::BlockCount;
		// With FBW 10, a full row ends at base + 319, and 319 / 32 + 1 gives 10 pages. The next
		// draw must then start at fbp + 10. The fbw >= 2 test above also keeps the modulo from
		// dividing by 0.
		const uint32_t pages = (last - base) / 32 + 1;
		if (pages % fbw == 0 && next.FRAME.FBP == fbp + pages && !IsEightBitTargetRead() && NextDrawSameState())
			h = std::max(h, scissor[3]);
	}

	// FBW counts units of 64 pixels, and 0 is treated as 1 so that the width never starts out
	// empty.
	int32_t w = std::min(static_cast<int32_t>(std::max(fbw, 1u)) * 64, scissor[2]);

	// A texture copied page by page into the frame: the target takes the texture's size.
	const bool continuesOnePage = source && m_prim->TME && next.TEX0.TBP0 == working.TEX0.TBP0 + 32 && next.FRAME.FBP == fbp + 1 &&
								  NextDrawSameState();
	if (source && (channel_shuffle_active || continuesOnePage))
	{
		GSSize s = source->source_target ?
					   GSSize{source->source_target->valid_area.right - source->source_target->valid_area.left,
						   source->source_target->valid_area.bottom - source->source_target->valid_area.top} :
					   source->gs_size;
		const bool eightBit = GSPsmInfoFor(source->Psm()).storageBits == 8;
		// The same memory holds twice as many 8-bit texels as 32-bit ones in each direction (a
		// page is 128x64 against 64x32), so 256x256 texels become 128x128 pixels.
		if (eightBit)
		{
			s.width /= 2;
			s.height /= 2;
		}
		else if (fbw != 1)
		{
			// A frame given as 1 wide is exempt, because cutting to 64 pixels would reduce the
			// whole texture to a single column of pages.
			s.width = std::min(s.width, static_cast<int32_t>(fbw) * 64);
		}
		w = RoundUp(std::max(w, s.width), pw);
		h = RoundUp(std::max(h, s.height), ph);
	}

	w = RoundUp(w, pw);
	h = RoundUp(h, ph);

	// A 16-bit sprite shuffle writes half as many 16-bit pixels in one direction as it reads.
	const uint32_t tpsm = static_cast<uint32_t>(working.TEX0.PSM);
	if (source && m_vertexTrace.primclass == GSPrimClass::Sprite && info.storageBits == 16 && GSPsmInfoFor(tpsm).storageBits == 16)
	{
		bool halve = shuffle;
		if (!shuffle)
		{
			// Without a declared shuffle the draw has to show it. PromoteTargetAt stands last so
			// that the cache is asked only after every register test has passed.
			halve = source->wide_format ||
					(working.TEX0.TBP0 != fbp * 32 && DrawReplacesDestination() && ((m_context->TEX1.U64 >> 6) & 1) == 0 &&
						FRAME.FBMSK != 0 && m_textureCache->PromoteTargetAt(fbp * 32));
		}
		if (halve)
		{
			const GIFRegTEX0& sourceTex0 = source->made_from_target ? source->origin_tex0 : source->tex0_value;
			const GSSize sourceSize = source->source_target ?
										  GSSize{source->source_target->valid_area.right - source->source_target->valid_area.left,
											  source->source_target->valid_area.bottom - source->source_target->valid_area.top} :
										  source->gs_size;
			// The source's width tells which side was halved. For w = 640 and 64-pixel pages the
			// frame is 10 pages wide, so a source TBW of 5 halves the width to at most 320; any
			// other TBW halves the height.
			if (static_cast<int32_t>(sourceTex0.TBW) == ((w + pw - 1) / pw) / 2)
				w = std::min(sourceSize.width, w / 2);
			else
				h = std::min(sourceSize.height, h / 2);
		}
	}

	if (w > MaxValidSize || h > MaxValidSize)
	{
		Logging::VerboseWarningPrintf("Warning: GetValidSize out of bounds, X:%d Y:%d", w, h);
		w = std::min(w, MaxValidSize);
		h = std::min(h, MaxValidSize);
	}
	return {w, h};
}

GSSize GSRendererHW::TargetSizeForDraw(const GSTextureCache::Source* source, bool grow, bool shuffle)
{
	const GSSize size = GetValidSize(source, shuffle);
	const GIFRegFRAME& FRAME = working.FRAME;
	// Start block, width and format tell the cache which buffer is meant, and the caller gets the
	// cache's answer rather than the size computed above.
	return m_textureCache->RememberTargetHeight(static_cast<uint32_t>(FRAME.FBP) * 32, static_cast<uint32_t>(FRAME.FBW),
		static_cast<uint32_t>(FRAME.PSM), size.width, size.height, grow);
}

// Returns true once a width of at least 2 is found, with FBW and PSM both set; on false the frame
// is left untouched. Sources are tried in order: the pending draw's context, a cached target, then
// the display.
bool GSRendererHW::FixNarrowFrameWidth(GIFRegFRAME& frame, bool keepEstimate)
{
	uint32_t width = static_cast<uint32_t>(frame.FBW);
	uint32_t psm = static_cast<uint32_t>(frame.PSM);
	const uint32_t block = static_cast<uint32_t>(frame.FBP) * 32;

	if (m_pendingContext == 0 || m_pendingContext == 1)
	{
		const GSContextRegisters& context = m_drawEnv->CTXT[m_pendingContext];
		if (context.FRAME.FBW != width)
		{
			if (context.FRAME.FBP * 32 == block)
			{
				width = static_cast<uint32_t>(context.FRAME.FBW);
				psm = static_cast<uint32_t>(context.FRAME.PSM);
			}
			else if (context.ZBUF.ZBP * 32 == block)
			{
				// A depth buffer has no width of its own and shares the frame's, so only the width
				// is taken and the format stays.
				width = static_cast<uint32_t>(context.FRAME.FBW);
			}
		}
		if (width < 2 && context.TEX0.TBP0 == block && context.TEX0.TBW != width)
		{
			width = static_cast<uint32_t>(context.TEX0.TBW);
			psm = static_cast<uint32_t>(context.TEX0.PSM);
		}
	}

	if (!keepEstimate)
	{
		if (width > 1)
		{
			frame.FBW = width;
			frame.PSM = psm;
			return true;
		}

		// The second lookup flips 0x30 in the format, which switches between a colour format and
		// its depth counterpart (0x00 and 0x30 for 32 bits), so a buffer cached as the other kind
		// is found too.
		GSTextureCache::Target* target = m_textureCache->FindTargetContaining(block, psm);
		if (!target)
			target = m_textureCache->FindTargetContaining(block, psm ^ 0x30);
		// last_block is inclusive, hence the + 1: a 10-page clear from block 0 needs a target
		// whose last block is at least 319.
		if (target && target->last_block + 1 >= block + static_cast<uint32_t>(split_clear_pages) * 32)
		{
			if (target->Tbw() > 1)
			{
				frame.FBW = target->Tbw();
				frame.PSM = target->Psm();
				return true;
			}
			psm = target->Psm();
		}
		else if (m_pcrtc.circuits[0].enabled || m_pcrtc.circuits[1].enabled)
		{
			// The buffer is as wide as what is displayed, or as wide as the clear's pages need at
			// the displayed height. With nothing displayed there is no height to divide by.
			const GSRect display = m_pcrtc.FrameRect(-1);
			const int32_t dw = display.right - display.left;
			const int32_t dh = display.bottom - display.top;
			if (dh > 0)
			{
				// A 32-bit page is half as tall as a 16-bit one, so a 16-bit display cleared as
				// 32-bit needs twice the pages per displayed line.
				const int32_t factor = GSPsmInfoFor(psm).storageBits == 32 && m_pcrtc.FramebufferBitsPerPixel() == 16 ? 2 : 1;
				const int32_t pageHeight = GSPsmInfoFor(psm).pageSize.height;
				// For 70 pages of height 32 and 224 displayed lines, 2240 / 224 gives 10 pages
				// across, or 640 pixels, which becomes an FBW of 10.
				const int32_t estimate = factor * ((pageHeight * split_clear_pages + dh - 1) / dh) * 64;
				width = static_cast<uint32_t>((std::max(dw, estimate) + 63) / 64);
			}
		}
	}

	if (width < 2)
		return false;
	frame.FBW = width;
	frame.PSM = psm;
	return true;
}

// The unit depends on the coordinates in use: 1/16 texel for UV, and normalised units scaled by Q
// for ST.
std::array<float, 2> GSRendererHW::HalfPixelTextureOffset(const GSTextureCache::Source& source)
{
	const uint8_t option = GraphicsOptions().UserHacks_HalfPixelOffset;
	if ((option != 2 && option != 3) || !UpscaleActive() || native_scaling_active || source.upscale == 1.0f || texture_shuffle_kind != 0)
		return {0.0f, 0.0f};

	const GSGuestVertex& first = m_vertexBuffer->vertices[0];
	if (m_prim->FST)
	{
		const uint32_t u = first.UV & 0x3FFF;
		const bool linear = (m_vertexTrace.filterFlags & GSVertexTraceState::FilterLinear) != 0;
		if ((!linear && u == 8) || (linear && u == 16))
		{
			const float v = linear ? 16.0f : 8.0f;
			if (option == 3)
				return {v, v};
			// At an upscale of 2, a start of 8 gives 8 - 4 = 4 and a start of 16 gives 8.
			const float nudged = v - v / source.upscale;
			return {nudged, nudged};
		}
		if (m_vertexTrace.minPosition[0] == -0.5f)
			return {8.0f, 8.0f};
		return {0.0f, 0.0f};
	}

	if (m_vertexTrace.equalMask & EqualQ)
	{
		// Half a texel is 0.5 / 2^TW, multiplied by Q because S and T are divided by it later. One
		// offset serves the whole draw, so Q must be equal on all vertices; with Q = 1 and TW = 8
		// it is 0.5 / 256.
		const float halfQ = first.Q / 2.0f;
		return {halfQ / std::ldexp(1.0f, static_cast<int>(working.TEX0.TW)), halfQ / std::ldexp(1.0f, static_cast<int>(working.TEX0.TH))};
	}
	return {0.0f, 0.0f};
}

bool GSRendererHW::DrawChangesFrame()
{
	// The alpha test always fails and keeps only depth.
	constexpr uint64_t AlphaTestBits = 0x300F;
	// Bit 0 is ATE, bits 1 to 3 are ATST and bits 12 and 13 are AFAIL, so this value means test
	// on, never pass, and write only depth on failure.
	constexpr uint64_t NeverDepthOnly = 0x2001;
	if ((working.TEST.U64 & AlphaTestBits) == NeverDepthOnly)
		return false;

	// Only bits that the format stores and FBMSK leaves open count. A value above 0x00FFFFFF
	// includes alpha bits, which blending does not affect, so the blend equation cannot cancel
	// that write.
	const uint32_t written = GSPsmInfoFor(static_cast<uint32_t>(working.FRAME.PSM)).frameMask & ~static_cast<uint32_t>(working.FRAME.FBMSK);
	if (written > 0x00FFFFFFu)
		return true;
	if (written == 0)
		return false;

	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	if (!m_prim->ABE || ALPHA.D != GSBlendColor::Destination)
		return true;
	// Cd + (A - B) x C leaves the frame alone when the product is 0.
	if (ALPHA.A == ALPHA.B)
		return false;
	// The alpha stored in the target is not known here, so a change is assumed.
	if (ALPHA.C == GSBlendAlpha::Destination)
		return true;
	if (ALPHA.C == GSBlendAlpha::Fixed)
		return ALPHA.FIX != 0;
	if (!m_vertexTrace.alphaRange.valid)
		ComputeDrawAlphaRange(0, 500);
	return m_vertexTrace.alphaRange.max != 0;
}

bool GSRendererHW::BlendUsesSourceColor()
{
	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	// Tracks whether (A - B) x C is known to be 0: A equals B, a fixed factor of 0, or a source
	// alpha whose maximum is 0. Destination alpha is unknown and counts as not zero.
	bool zeroTerm = true;
	if (ALPHA.A != ALPHA.B && (ALPHA.FIX != 0 || ALPHA.C != GSBlendAlpha::Fixed))
	{
		if (ALPHA.C == GSBlendAlpha::Source)
		{
			if (!m_vertexTrace.alphaRange.valid)
				ComputeDrawAlphaRange(0, 500);
			zeroTerm = m_vertexTrace.alphaRange.max == 0;
		}
		else
		{
			zeroTerm = false;
		}
	}

	const uint32_t fpsm = static_cast<uint32_t>(working.FRAME.PSM);
	// Marks colour bits that cannot be written. A 16-bit format drops the low 3 bits of each
	// colour, and the top byte is always set because alpha is not blended. With FBMSK 0x00F8F8F8
	// on a 16-bit frame the result is all ones, so no colour is written.
	const uint32_t unwritten = static_cast<uint32_t>(working.FRAME.FBMSK) |
							   (GSPsmInfoFor(fpsm).storageBits == 16 ? 0xFF070707u : 0xFF000000u);
	if (!m_prim->ABE || unwritten == 0xFFFFFFFFu)
		return false;
	if (ALPHA.A == GSBlendColor::Source || ALPHA.B == GSBlendColor::Source || ALPHA.D == GSBlendColor::Source)
		return !zeroTerm;
	return false;
}

bool GSRendererHW::BlendUsesSourceAlpha()
{
	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	const uint32_t fpsm = static_cast<uint32_t>(working.FRAME.PSM);
	const uint32_t unwritten = static_cast<uint32_t>(working.FRAME.FBMSK) |
							   (GSPsmInfoFor(fpsm).storageBits == 16 ? 0xFF070707u : 0xFF000000u);
	if (!m_prim->ABE || unwritten == 0xFFFFFFFFu || ALPHA.C != GSBlendAlpha::Source || ALPHA.A == ALPHA.B)
		return false;
	// The register tests come first, so the vertex alpha range is computed only for draws that
	// really multiply by source alpha.
	if (!m_vertexTrace.alphaRange.valid)
		ComputeDrawAlphaRange(0, 500);
	return m_vertexTrace.alphaRange.max != 0;
}

bool GSRendererHW::TextureIsTarget()
{
	// The destination alpha test reads the frame, so such a draw goes on to the channel test even
	// if it changes nothing.
	if (!working.TEST.DATE && !DrawChangesFrame())
		return false;
	// Only channels are compared, not addresses, so the caller must already know that texture and
	// frame share memory.
	return (GSFrameWriteMask(static_cast<uint32_t>(working.FRAME.PSM), static_cast<uint32_t>(working.FRAME.FBMSK)) &
			   GSPsmChannelMask(static_cast<uint32_t>(working.TEX0.PSM))) != 0;
}

bool GSRendererHW::FrameMatchesTarget(uint32_t block, bool depthExcluded)
{
	const GIFRegFRAME& FRAME = working.FRAME;
	const GIFRegZBUF& ZBUF = working.ZBUF;
	const GIFRegTEST& TEST = working.TEST;
	const uint32_t textureChannels = GSPsmChannelMask(static_cast<uint32_t>(working.TEX0.PSM));
	// A hit needs the exact start block and at least one shared channel; a block further inside
	// the buffer does not match.
	const bool frameHit = block == FRAME.FBP * 32 && (GSPsmChannelMask(static_cast<uint32_t>(FRAME.PSM)) & textureChannels) != 0;
	const bool depthHit = block == ZBUF.ZBP * 32 && (GSPsmChannelMask(static_cast<uint32_t>(ZBUF.PSM)) & textureChannels) != 0;
	if (!frameHit && !depthHit)
		return false;

	const bool changes = TEST.DATE || DrawChangesFrame();
	const bool depthWrites = TEST.ZTE && !ZBUF.ZMSK;
	const uint32_t ztst = static_cast<uint32_t>(TEST.ZTST);
	// In these cases the stored depth cannot influence the result: Never and Always ignore it, and
	// a flat Z at the format's maximum, such as 0xFFFF for 16 bits, passes GreaterEqual against
	// any stored value.
	const bool depthCannotFail = ztst == GSDepthTestMethod::Never || ztst == GSDepthTestMethod::Always ||
								 (ztst == GSDepthTestMethod::GreaterEqual && (m_vertexTrace.equalMask & GSVertexTraceState::EqualZ) &&
									 m_vertexBuffer->vertices[0].Z >= MaxDepthFor(static_cast<uint32_t>(ZBUF.PSM)));

	bool depthChanges;
	if (!depthWrites && depthCannotFail)
	{
		depthChanges = false;
	}
	else if (changes)
	{
		// A draw into one buffer as both frame and depth that writes every stored bit of the
		// frame: its depth writes are overwritten by its colour.
		const uint32_t stored = GSPsmInfoFor(static_cast<uint32_t>(FRAME.PSM)).frameMask;
		const bool colourWins = ZBUF.ZBP == FRAME.FBP && !m_prim->TME && depthWrites && (FRAME.FBMSK & stored) == 0 && TEST.ZTE;
		// A draw that changes the frame counts as touching depth even when it only tests it,
		// because its outcome depends on the stored values.
		depthChanges = !colourWins;
	}
	else
	{
		depthChanges = depthWrites;
	}
	return (frameHit && changes) || (depthHit && depthChanges && !depthExcluded);
}
