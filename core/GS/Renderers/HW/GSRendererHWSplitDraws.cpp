/*
 * Detects runs of draws that step through memory and folds each run into one draw. Every continue
 * test compares the queued draw with the registers NextContext returns for the following one, and
 * the split_* members carry bases, widths and page counts from draw to draw. A clear run goes
 * through TryStartSplitClear, ContinueSplitClear for later draws, then FinishSplitClear, which
 * zeroes its members. A shuffle run starts inside ContinueSplitShuffle when split_shuffle_pages is
 * 0; FinishSplitShuffle reads the counters without resetting them. Both finish steps return to the
 * first draw's base and widen the rectangle.
 */
#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

// Clears and texture shuffles that games draw one page at a time, changing only the base
// pointers between draws. Each draw is compared with the registers already written for the next
// one; the pages are counted in the split_* members, and the last draw is widened to the whole
// area, so that the GPU draws it once and without seams.

namespace
{
	constexpr uint32_t EqualColours = 0xFFFF;
	constexpr uint32_t EqualZ = 1u << 18;
	// Wraps a block number at the end of memory, which works as a mask because the block count is
	// a power of two.
	constexpr uint32_t BlockMask = GSLocalMemory::BlockCount - 1;
	// Rows a split clear's first draw must reach: a buffer one page wide drawn past the height the
	// GS can address in one draw.
	constexpr int32_t SplitClearMinRows = 1024;

	// Expects v of 0 or more, so callers clamp first: with step 64, 65 gives 128 and 64 stays 64.
	int32_t RoundUp(int32_t v, int32_t step)
	{
		return (v + step - 1) / step * step;
	}

	// The smallest n with 2^n >= v (v at least 1).
	uint32_t CeilLog2(int32_t v)
	{
		// Subtracting 1 keeps exact powers from going one too high: 512 gives bit_width(511) = 9,
		// while 640 gives 10.
		return static_cast<uint32_t>(std::bit_width(static_cast<uint32_t>(std::max(v, 1) - 1)));
	}
} // namespace

const GSContextRegisters* GSRendererHW::NextContext() const
{
	// A context change flushed the draw: the live PRIM names the next one. Otherwise the next draw
	// goes on in the context the queued draw used.
	if (m_flushReason == GSFlushContextChange)
		return &env.CTXT[env.PRIM.CTXT];
	// Any other value names no context to index; callers must handle the null.
	if (m_pendingContext != 0 && m_pendingContext != 1)
		return nullptr;
	return &env.CTXT[m_pendingContext];
}

// Masks the base pointers out of an XOR, so TBP0 and FBP may differ while every other bit of TEX0
// and FRAME must match. From ZBUF only ZMSK counts, so a moving depth base doesn't end a run. It
// reads m_context rather than working, whose registers the Retarget functions rewrite.
bool GSRendererHW::NextDrawSameState() const
{
	const GSContextRegisters* next = NextContext();
	if (!next)
		return false;
	const GSContextRegisters& current = *m_context;
	constexpr uint64_t TBP0Bits = 0x3FFF;
	constexpr uint64_t FBPBits = 0x1FF;
	return ((next->TEX0.U64 ^ current.TEX0.U64) & ~TBP0Bits) == 0 && next->TEX1.U64 == current.TEX1.U64 &&
		   next->CLAMP.U64 == current.CLAMP.U64 && next->TEST.U64 == current.TEST.U64 &&
		   ((next->FRAME.U64 ^ current.FRAME.U64) & ~FBPBits) == 0 && next->ZBUF.ZMSK == current.ZBUF.ZMSK;
}

// TBP0 counts blocks and FBP counts pages of 32 blocks, so one page on is +32 for the texture and
// +1 for the frame.
bool GSRendererHW::NextDrawIsNextPage() const
{
	const GSContextRegisters* next = NextContext();
	return next && m_prim->TME && next->TEX0.TBP0 == working.TEX0.TBP0 + 32 && next->FRAME.FBP == working.FRAME.FBP + 1 &&
		   NextDrawSameState();
}

bool GSRendererHW::NextDrawBlendsOntoFrame() const
{
	// The live PRIM describes the next draw only after a context change, so any other flush reason
	// answers false. COLCLAMP must be off, meaning that blended colours wrap.
	if (m_flushReason != GSFlushContextChange || !env.PRIM.ABE || env.COLCLAMP.CLAMP)
		return false;
	const GSContextRegisters& next = env.CTXT[env.PRIM.CTXT];
	if (next.FRAME.U64 != m_context->FRAME.U64)
		return false;
	if (!env.PRIM.TME)
		return true;
	// A textured draw that samples the frame itself doesn't count; FBP is scaled from pages to
	// blocks for the comparison.
	return next.TEX0.TBP0 != m_context->FRAME.FBP * 32;
}

// Changes the register and the address offset together so that they keep describing the same
// buffer. The block should be a multiple of 32, since FBP can only hold whole pages.
void GSRendererHW::RetargetFrame(uint32_t block, uint32_t width, uint32_t psm)
{
	working.FRAME.FBP = block / 32;
	working.FRAME.FBW = width;
	working.FRAME.PSM = psm;
	m_context->frameOffset = GSOffset(block, width, psm);
}

// ZBUF has no width of its own, so this uses the frame's; when both move, RetargetFrame has to run
// first.
void GSRendererHW::RetargetDepth(uint32_t block, uint32_t psm)
{
	working.ZBUF.ZBP = block / 32;
	working.ZBUF.PSM = psm;
	m_context->zbufOffset = GSOffset(block, static_cast<uint32_t>(working.FRAME.FBW), psm);
}

// Tests whether the next draw carries on this shuffle and, if so, counts the queued draw's pages.
// The split_shuffle_* members change only after the last test, so a false result leaves the run's
// totals as they were.
bool GSRendererHW::ContinueSplitShuffle(const GIFRegTEX0& targetTex0, const GSRect& rect)
{
	const GSContextRegisters* next = NextContext();
	if (!next || m_dirtyRegs == 0 || !NextDrawSameState())
		return false;
	const GSGuestVertex& first = m_vertexBuffer->vertices[m_indexBuffer->indices[0]];
	if ((first.UV & 0x3FFF) != (m_vertex.UV & 0x3FFF))
		return false;

	const GSVertexTraceState& trace = m_vertexTrace;
	const int32_t x0 = GSTruncateToInt(trace.minPosition[0]);
	const int32_t y0 = GSTruncateToInt(trace.minPosition[1]);
	const int32_t x1 = GSTruncateToInt(trace.maxPosition[0] + 0.5f);
	const int32_t y1 = GSTruncateToInt(trace.maxPosition[1] + 0.5f);
	const int32_t tx0 = GSTruncateToInt(trace.minTexture[0]);
	const int32_t ty0 = GSTruncateToInt(trace.minTexture[1]);
	const int32_t tx1 = GSTruncateToInt(trace.maxTexture[0]);
	const int32_t ty1 = GSTruncateToInt(trace.maxTexture[1]);
	// Source and destination may differ in width by up to 8 pixels, but their heights must be
	// equal.
	if (std::abs((x1 - x0) - (tx1 - tx0)) > 8 || ty1 - ty0 != y1 - y0)
		return false;

	const uint32_t fpsm = static_cast<uint32_t>(working.FRAME.PSM);
	const int32_t ph = GSPsmInfoFor(fpsm).pageSize.height;
	// The union of both rectangles is tested, because a shuffle can read beside where it writes: x
	// 8 to 64 from texels 0 to 56 gives 0 to 64, a whole page width. The left edge may be 8 at
	// most, the top must be 0, and the bottom must end on a page.
	const int32_t loX = std::min(x0, tx0);
	const int32_t loY = std::min(y0, ty0);
	const int32_t hiX = std::max(x1, tx1);
	const int32_t hiY = std::max(y1, ty1);
	const bool inside = GraphicsOptions().UserHacks_TextureInsideRt != 0 && DrawFitsInOnePage();
	if (loX >= 9 || loX % 8 != 0 || loY != 0 || hiX % 8 != 0 || hiY % ph != 0 || inside)
		return false;

	const int32_t* scissor = m_context->scissor;
	const int32_t cx0 = std::max(loX, scissor[0]);
	const int32_t cy0 = std::max(loY, scissor[1]);
	const int32_t cx1 = std::min(hiX, scissor[2]);
	const int32_t cy1 = std::min(hiY, scissor[3]);
	const int32_t w = cx1 - cx0;
	// A scissor that cuts the draw away leaves nothing to continue.
	if (w <= 0 || cy1 <= cy0)
		return false;
	// Pages this draw moves the base by: one page row in a frame 10 pages wide is a step of 10.
	const int32_t pageRows = (cy1 - cy0) / ph;
	int32_t step = pageRows * static_cast<int32_t>(m_context->FRAME.FBW);

	const int32_t targetBase = static_cast<int32_t>(targetTex0.TBP0);
	const int32_t targetWidth = static_cast<int32_t>(targetTex0.TBW);
	const int32_t targetRows = ((rect.bottom - rect.top) / GSPsmInfoFor(static_cast<uint32_t>(targetTex0.PSM)).pageSize.height) / 2;
	// Page number reached after targetRows rows from the target's base: base 0, width 10 and 7
	// rows give 70.
	const int32_t a = targetBase / 32 + targetWidth * targetRows;

	const int32_t tbp = static_cast<int32_t>(working.TEX0.TBP0);
	const int32_t fbp = static_cast<int32_t>(working.FRAME.FBP);
	const int32_t nextTbp = static_cast<int32_t>(next->TEX0.TBP0);
	const int32_t nextFbp = static_cast<int32_t>(next->FRAME.FBP);
	// How many draws of this width fit in a row: a TBW of 10 with w = 64 gives 10. The check above
	// keeps w from being 0.
	const int32_t rowPages = static_cast<int32_t>(m_context->TEX0.TBW) * 64 / w;
	if (nextTbp != (split_shuffle_pages + step) * 32 + tbp && nextTbp != rowPages * 32 + tbp && nextTbp != a * 32)
		return false;
	const int32_t frameRowPages = static_cast<int32_t>(m_context->FRAME.FBW) * 64 / w;
	// Frame bases are compared in pages, without the factor of 32. Unlike the texture, the frame
	// has a case of its own for a base that stays put.
	if (nextFbp != split_shuffle_pages + step + fbp && nextFbp != fbp && nextFbp != frameRowPages + fbp && nextFbp != a)
		return false;

	// The run's first draw records where it began. A frame one page wide doesn't tell how the
	// pages are laid out, so the target's width is taken instead.
	if (split_shuffle_pages == 0)
	{
		split_shuffle_fbp = fbp;
		split_shuffle_tbp = tbp;
		split_shuffle_width = working.FRAME.FBW == 1 ? targetWidth : static_cast<int32_t>(working.FRAME.FBW);
	}
	// The distance to page a is targetWidth * targetRows, so a jump there counts only the pages up
	// to it, not the full step.
	if (nextFbp == a && a - targetBase / 32 < step)
		step = targetWidth * targetRows;
	// A first page with FBW 0 recorded no width: one page per row.
	if (split_shuffle_pages % std::max(split_shuffle_width, 1) == 0)
		split_shuffle_rows += pageRows;
	// Added after the row test, which needs the count before this draw: with width 10 and step 1,
	// counts 0 and 10 add rows, while 1 to 9 don't.
	split_shuffle_pages += step;
	return true;
}

void GSRendererHW::FinishSplitShuffle()
{
	// No earlier draw was counted, so this draw stands alone and stays unchanged.
	if (split_shuffle_pages == 0)
		return;

	const GSVertexTraceState& trace = m_vertexTrace;
	const uint32_t fpsm = static_cast<uint32_t>(working.FRAME.PSM);
	const GSSize page = GSPsmInfoFor(fpsm).pageSize;
	int32_t* scissor = m_context->scissor;
	GSRect r = {std::max(GSTruncateToInt(trace.minPosition[0]), scissor[0]), std::max(GSTruncateToInt(trace.minPosition[1]), scissor[1]),
		std::min(GSTruncateToInt(trace.maxPosition[0] + 0.5f), scissor[2]), std::min(GSTruncateToInt(trace.maxPosition[1] + 0.5f), scissor[3])};
	// When the last draw has its own base, its rectangle shows only the final part. Its height in
	// whole pages is added to the rows counted: 64 lines with 64-line pages and 6 rows give 64 * 7
	// = 448.
	if (static_cast<int32_t>(m_context->FRAME.FBP) != split_shuffle_fbp)
		r.bottom = page.height * ((std::max(r.bottom - r.top, 0) + page.height - 1) / page.height + split_shuffle_rows);

	GSRect rect = {0, 0, RoundUp(std::max(r.right, 0), page.width), RoundUp(std::max(r.bottom, 0), page.height)};
	// The scissor must grow with the rectangle, or the last draw's scissor would cut the merged
	// one. Capturing by reference lets the second call pick up the changed rect.
	const auto applyRect = [&]() {
		m_drawRect = rect;
		scissor[0] = rect.left;
		scissor[1] = rect.top;
		scissor[2] = rect.right;
		scissor[3] = rect.bottom;
	};
	applyRect();

	working.TEX0.TBP0 = static_cast<uint32_t>(split_shuffle_tbp);
	RetargetFrame(static_cast<uint32_t>(split_shuffle_fbp) * 32, static_cast<uint32_t>(m_context->FRAME.FBW), fpsm);

	const int32_t width = std::max(split_shuffle_width, 1);
	// Handles pages drawn through a texture one page wide whose frame width differs from the
	// recorded one: the registers still describe a narrow strip and must be given the real layout.
	if (split_shuffle_pages >= 2 && !NextDrawSameState() && static_cast<int32_t>(m_context->FRAME.FBW) != split_shuffle_width &&
		working.TEX0.TBW == 1)
	{
		if (m_context->FRAME.FBW == 1)
		{
			rect = {0, 0, width * page.width, std::min(page.height * split_shuffle_rows, 1024)};
			applyRect();
			RetargetFrame(static_cast<uint32_t>(split_shuffle_fbp) * 32, static_cast<uint32_t>(width), fpsm);
		}
		// The extra 1 is the last draw, which was never counted: 69 pages at width 10 give 70 / 10
		// = 7 rows. Less than a full row still makes one.
		const int32_t rows = split_shuffle_pages + 1 < width ? 1 : (split_shuffle_pages + 1) / width;
		const GSSize texturePage = GSPsmInfoFor(static_cast<uint32_t>(working.TEX0.PSM)).pageSize;
		// TW and TH are exponents, capped at 1024 texels: 640 wide gives 10, 448 high gives 9.
		working.TEX0.TW = CeilLog2(std::min(width * texturePage.width, 1024));
		working.TEX0.TH = CeilLog2(std::min(rows * texturePage.height, 1024));
		working.TEX0.TBW = static_cast<uint32_t>(width);

		// Position and texture bounds get the same rectangle, so later readers of the trace see a
		// 1:1 copy of the merged area.
		GSVertexTraceState& t = m_vertexTrace;
		t.minPosition[0] = t.minTexture[0] = static_cast<float>(rect.left);
		t.minPosition[1] = t.minTexture[1] = static_cast<float>(rect.top);
		t.maxPosition[0] = t.maxTexture[0] = static_cast<float>(rect.right);
		t.maxPosition[1] = t.maxTexture[1] = static_cast<float>(rect.bottom);
	}
}

// Returns 0 for a draw that is no clear, 1 for one that stores its colour unchanged in all bits of
// the format, and 2 for one that blends or masks some of them.
int32_t GSRendererHW::ClassifyClearDraw()
{
	const GSVertexTraceState& trace = m_vertexTrace;
	const uint32_t primclass = trace.primclass;
	if (!(primclass == GSPrimClass::Sprite ||
			(primclass == GSPrimClass::Triangle && m_indexBuffer->count % 6 == 0 && TrianglesFormQuads())))
	{
		return 0;
	}

	const GIFRegTEST& TEST = working.TEST;
	// Anything that could drop single pixels rules out a clear; a depth test of Always drops none.
	if (m_prim->TME || (m_drawEnv->SCANMSK.MSK & 2) || TEST.ATE || TEST.DATE || (TEST.ZTE && TEST.ZTST != GSDepthTestMethod::Always))
		return 0;
	// Differing colours are accepted with exactly two vertices, because a lone sprite takes its
	// colour from the second.
	if ((trace.equalMask & EqualColours) != EqualColours && m_vertexBuffer->tail != 2)
		return 0;
	// A fog value of 255 leaves the colour unchanged; any other would mix in the fog colour.
	if (m_prim->FGE && (trace.minPosition[3] != 255.0f || trace.maxPosition[3] != 255.0f))
		return 0;

	if (m_prim->ABE)
	{
		const GIFRegALPHA& ALPHA = m_context->ALPHA;
		const bool dIsCs = ALPHA.D == GSBlendColor::Source;
		// Each case reduces ((A - B) * C >> 7) + D to the source colour. In the last, 128 stands
		// for 1.0, so (Cs - D) + D = Cs.
		const bool plain = (ALPHA.A == ALPHA.B && dIsCs) || (ALPHA.C == GSBlendAlpha::Fixed && ALPHA.FIX == 0 && dIsCs) ||
						   (ALPHA.A == GSBlendColor::Source && ALPHA.C == GSBlendAlpha::Fixed && ALPHA.FIX == 128 && ALPHA.B == ALPHA.D);
		if (!plain)
			return 2;
	}

	const uint32_t stored = GSPsmInfoFor(static_cast<uint32_t>(working.FRAME.PSM)).frameMask;
	return (static_cast<uint32_t>(working.FRAME.FBMSK) & stored) == 0 ? 1 : 2;
}

// Tells whether the draw replaces every stored bit regardless of what was there, which lets the
// split clear update the cached targets at its base.
bool GSRendererHW::ClearWritesFullPixels()
{
	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	if (m_prim->ABE && !DrawReplacesDestination())
	{
		// Blending to a constant zero doesn't depend on the old pixel either.
		const bool zero = (ALPHA.C == GSBlendAlpha::Fixed && ALPHA.FIX == 0 && ALPHA.D == GSBlendColor::Zero) ||
						  (ALPHA.A == GSBlendColor::Zero && ALPHA.B == GSBlendColor::Zero && ALPHA.D == GSBlendColor::Zero);
		if (!zero)
			return false;
	}
	if (m_drawEnv->SCANMSK.MSK & 2)
		return false;

	const GIFRegTEST& TEST = working.TEST;
	const uint32_t fpsm = static_cast<uint32_t>(working.FRAME.PSM);
	if (TEST.ATE && TEST.ATST != GSAlphaTestMethod::Always && TEST.AFAIL != GSAlphaFailMode::FrameOnly &&
		!(TEST.AFAIL == GSAlphaFailMode::RgbOnly && (fpsm & 0xF) == 0))
	{
		return false;
	}
	// A 24-bit frame stores no alpha, so the destination alpha test can't reject pixels there.
	if (TEST.DATE && fpsm != GSPsm::C_24)
		return false;
	if (TEST.ZTE && TEST.ZTST != GSDepthTestMethod::Never && TEST.ZTST != GSDepthTestMethod::Always)
	{
		// Sprites take their depth from the second vertex. With one depth for the whole draw at
		// the format's maximum, GreaterEqual passes whatever the buffer holds.
		const uint32_t position = m_vertexTrace.primclass == GSPrimClass::Sprite ? 1 : 0;
		const uint32_t z = m_vertexBuffer->vertices[m_indexBuffer->indices[position]].Z;
		if (!(TEST.ZTST == GSDepthTestMethod::GreaterEqual && (m_vertexTrace.equalMask & EqualZ) &&
				z >= MaxDepthFor(static_cast<uint32_t>(working.ZBUF.PSM))))
		{
			return false;
		}
	}
	return (static_cast<uint32_t>(working.FRAME.FBMSK) & GSPsmInfoFor(fpsm).frameMask) == 0;
}

bool GSRendererHW::NextDrawContinuesClear(const GSRect& rect, int32_t* pages)
{
	const GIFRegFRAME& FRAME = working.FRAME;
	const uint32_t fbw = static_cast<uint32_t>(FRAME.FBW);
	const uint32_t fpsm = static_cast<uint32_t>(FRAME.PSM);
	const uint32_t base = static_cast<uint32_t>(FRAME.FBP) * 32;
	const uint32_t last = GSLocalMemory::LastBlockOfRect(base, fbw, fpsm, rect);
	// Filled in before any test, so a caller gets the page count even when the answer is false.
	// Blocks 0 to 1023 give (1023 + 32) / 32 = 32 pages.
	if (pages)
	{
		// A rectangle that runs past the top of memory goes on at block 0.
		const uint32_t span = last >= base ? last - base : last + GSLocalMemory::BlockCount - base;
		*pages = static_cast<int32_t>((span + 32) / 32);
	}

	// The rectangle must span the full buffer width, or its last block wouldn't mark the end of
	// the memory it fills.
	const GSContextRegisters* next = NextContext();
	if (!next || m_pendingContext < 0 || !(m_dirtyRegs & GSDirtyFRAME) || rect.right - rect.left != static_cast<int32_t>(fbw) * 64)
		return false;
	if ((next->FRAME.FBP * 32) != ((last + 1) & BlockMask))
		return false;

	// Stricter than NextDrawSameState: TBP0 must match too, and in ZBUF only the base may change.
	const GSContextRegisters& current = *m_context;
	constexpr uint64_t FBPBits = 0x1FF;
	constexpr uint64_t ZBPBits = 0x1FF;
	if (next->TEX0.U64 != current.TEX0.U64 || next->TEX1.U64 != current.TEX1.U64 || next->CLAMP.U64 != current.CLAMP.U64 ||
		next->TEST.U64 != current.TEST.U64 || ((next->FRAME.U64 ^ current.FRAME.U64) & ~FBPBits) != 0 ||
		((next->ZBUF.U64 ^ current.ZBUF.U64) & ~ZBPBits) != 0)
	{
		return false;
	}

	const GIFRegZBUF& ZBUF = working.ZBUF;
	// Depth must advance without a gap as well, unless it isn't written or shares the frame's
	// base.
	if (!ZBUF.ZMSK && ZBUF.ZBP != FRAME.FBP)
	{
		const uint32_t zbase = static_cast<uint32_t>(ZBUF.ZBP) * 32;
		const uint32_t zlast = GSLocalMemory::LastBlockOfRect(zbase, fbw, static_cast<uint32_t>(ZBUF.PSM), rect);
		if (next->ZBUF.ZBP * 32 != ((zlast + 1) & BlockMask))
			return false;
	}
	return true;
}

// Starts a run only for a narrow, tall clear with one colour and, if depth is written, one Z. The
// split_clear_* members are set only once the next draw is known to follow on.
bool GSRendererHW::TryStartSplitClear()
{
	const GSVertexTraceState& trace = m_vertexTrace;
	if ((trace.equalMask & EqualColours) != EqualColours || !((trace.equalMask & EqualZ) || working.ZBUF.ZMSK) ||
		DrawCoverage() != GSCoverageClass::FullCover || m_context->FRAME.FBW >= 2 || m_drawRect.bottom - m_drawRect.top < SplitClearMinRows)
	{
		return false;
	}

	int32_t pages = 0;
	if (!NextDrawContinuesClear(m_drawRect, &pages))
		return false;

	// Whole registers are kept because working will describe a later page by the time
	// FinishSplitClear runs.
	split_clear_frame = working.FRAME.U64;
	split_clear_zbuf = working.ZBUF.U64;
	split_clear_pages = pages;
	split_clear_color = ClearColorOfDraw();

	if (ClearWritesFullPixels())
	{
		// The clear overwrites whatever the targets at its base held.
		const uint32_t base = static_cast<uint32_t>(working.FRAME.FBP) * 32;
		m_textureCache->CheckTargetChannels(GSTextureCache::ColorTarget, base, static_cast<uint32_t>(working.FRAME.PSM), 0, false);
		m_textureCache->CheckTargetChannels(GSTextureCache::DepthTarget, base, static_cast<uint32_t>(working.ZBUF.PSM), 0, false);
	}
	return true;
}

bool GSRendererHW::ContinueSplitClear()
{
	const GSVertexTraceState& trace = m_vertexTrace;
	if (ClassifyClearDraw() == 0 || (trace.equalMask & EqualColours) != EqualColours ||
		!((trace.equalMask & EqualZ) || working.ZBUF.ZMSK) || DrawCoverage() != GSCoverageClass::FullCover)
	{
		return false;
	}

	if (ClearWritesFullPixels())
	{
		const uint32_t base = static_cast<uint32_t>(working.FRAME.FBP) * 32;
		m_textureCache->CheckTargetChannels(GSTextureCache::ColorTarget, base, static_cast<uint32_t>(working.FRAME.PSM), 0, false);
		m_textureCache->CheckTargetChannels(GSTextureCache::DepthTarget, base, static_cast<uint32_t>(working.ZBUF.PSM), 0, false);
	}

	int32_t pages = 0;
	const bool continues = NextDrawContinuesClear(m_drawRect, &pages);
	// Added even when the run ends here, so that the last draw's pages are part of the total.
	split_clear_pages += pages;
	return continues;
}

void GSRendererHW::FinishSplitClear()
{
	// However many draws went on, memory holds no more pages than this.
	split_clear_pages = std::min(split_clear_pages, static_cast<int32_t>(GSLocalMemory::PageCount));

	GIFRegFRAME f;
	f.U64 = split_clear_frame;
	// f is a copy; a corrected width reaches the working registers through RetargetFrame below.
	if (f.FBW < 2 && split_clear_pages > 15)
		FixNarrowFrameWidth(f, false);
	GIFRegZBUF z;
	z.U64 = split_clear_zbuf;

	RetargetFrame(static_cast<uint32_t>(f.FBP) * 32, static_cast<uint32_t>(f.FBW), static_cast<uint32_t>(f.PSM));
	RetargetDepth(static_cast<uint32_t>(z.ZBP) * 32, static_cast<uint32_t>(z.PSM));

	const GSSize page = GSPsmInfoFor(static_cast<uint32_t>(f.PSM)).pageSize;
	const int32_t fbw = std::max(static_cast<int32_t>(f.FBW), 1);
	// Whole rows only: 140 pages at width 10 make 14 rows, or 448 lines with 32-line pages. The
	// clamp above avoids dividing by an FBW of 0.
	const GSRect rect = {0, 0, page.width * fbw, page.height * (split_clear_pages / fbw)};
	ReplaceDrawWithSprite(rect, rect, {1, 1}, rect);

	split_clear_frame = 0;
	split_clear_zbuf = 0;
	split_clear_pages = 0;
	split_clear_color = 0;
}
