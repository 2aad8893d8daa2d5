// Before any target is looked up: how much of the old frame and Z contents the draw needs (the
// preservation flags of draw_record, which steer the target lookups after it), whether a clear is
// better written straight into GS memory, split clears, and palette uploads drawn on the CPU.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>

namespace
{
	// These two masks share the byte order of PackedColor: red in the low byte, alpha in the top
	// byte.
	constexpr uint32_t ColorBits = 0x00FFFFFFu;
	constexpr uint32_t AlphaBits = 0xFF000000u;
	// Draws reaching this row are tall clears, drawn past what one screen holds.
	constexpr int32_t TallClearRow = 1024;
	// SCANMSK values with bit 1 set skip every other row.
	constexpr uint64_t ScanMaskSkipsRows = 2;

	// Bit 1 of the format code separates the 16-bit layouts from the 32-bit ones (low digit 0) and
	// the 24-bit ones (low digit 1), for frame and Z formats alike.
	bool IsSixteenBit(uint32_t psm)
	{
		return (psm & 2) != 0;
	}

	// A colour whose 16-bit halves repeat one 5:5:5:1 value that a byte-wise clear would not give.
	bool LooksLikePacked16(uint32_t c)
	{
		// 0x80008000 passes: both halves are 0x8000 and its bytes 0x80 and 0x00 differ. 0x80808080
		// fails, since equal bytes are just as likely an ordinary 32-bit colour.
		return c != 0 && (c >> 16) == (c & 0xFFFF) && (c & 0xFF) != ((c >> 8) & 0xFF);
	}

	// 5:5:5:1 in the low half to the 32-bit word a 16-bit write of it expands to.
	uint32_t Expand5551(uint32_t c)
	{
		// Each 5-bit channel lands in the top five bits of its byte and the low three stay zero,
		// so 0x7FFF becomes 0x00F8F8F8 and 0x8000 becomes 0x80000000. The upper half of the input
		// is ignored.
		return ((c & 0x001F) << 3) | ((c & 0x03E0) << 6) | ((c & 0x7C00) << 9) | ((c & 0x8000) << 16);
	}

	// Gives the vertex colour the same bit layout as FBMSK, so LooksLikePacked16 and Expand5551
	// work on both.
	uint32_t PackedColor(const GSGuestVertex& v)
	{
		return static_cast<uint32_t>(v.R) | (static_cast<uint32_t>(v.G) << 8) | (static_cast<uint32_t>(v.B) << 16) |
			   (static_cast<uint32_t>(v.A) << 24);
	}

	// Rounds up for a non-negative a and a positive b: 1025 rows over pages of 32 give 33 page
	// rows.
	int32_t CeilDiv(int32_t a, int32_t b)
	{
		return (a + b - 1) / b;
	}

	// Shared edges count as inside, so a rectangle contains itself.
	bool Contains(const GSRect& outer, const GSRect& inner)
	{
		return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right && outer.bottom >= inner.bottom;
	}
} // namespace

// Must run before DecideOldColor, which reads fullCover. Old depth is taken as needed until the
// draw is shown to write every pixel.
void GSRendererHW::DecideFullCover()
{
	GSHwDrawRecord& record = draw_record;
	const GIFRegTEST& TEST = working.TEST;
	const uint32_t fpsm = static_cast<uint32_t>(working.FRAME.PSM);
	// True when a failed alpha test cannot cost a frame write. RgbOnly holds back alpha in the
	// 32-bit formats, whose low digit is 0; in the others it writes the frame like FrameOnly.
	const bool alphaTestKeepsFrame = !TEST.ATE || TEST.ATST == GSAlphaTestMethod::Always || TEST.AFAIL == GSAlphaFailMode::FrameOnly ||
									 (TEST.AFAIL == GSAlphaFailMode::RgbOnly && (fpsm & 0xF) != 0);
	// One skipped row or rejected pixel leaves old contents showing, so every condition has to
	// hold. The destination alpha test is harmless on a 24-bit frame, which stores no alpha to
	// test.
	record.fullCover = DrawCoverage() == GSCoverageClass::FullCover && (m_drawEnv->SCANMSK.MSK & ScanMaskSkipsRows) == 0 &&
					   alphaTestKeepsFrame && (!TEST.DATE || fpsm == GSPsm::C_24) && record.zTestAlwaysPasses;
	record.oldDepthNeeded = true;
	if (!record.fullCover)
		return;
	// An alpha test that never passes and does not fall back to DepthOnly writes no Z, so the old
	// depth stays needed. Otherwise it can go only if the Z test is on, the alpha test is off and
	// Z writes are not masked.
	if (record.depthUnneeded)
		record.oldDepthNeeded = false;
	else if (!(TEST.ATE && TEST.ATST == GSAlphaTestMethod::Never && TEST.AFAIL != GSAlphaFailMode::DepthOnly))
		record.oldDepthNeeded = !TEST.ZTE || TEST.ATE || working.ZBUF.ZMSK;
}

// Colour and alpha are decided apart, because a draw may replace one and keep the other. Needs
// fullCover from DecideFullCover.
void GSRendererHW::DecideOldColor()
{
	GSHwDrawRecord& record = draw_record;
	const GIFRegFRAME& FRAME = working.FRAME;
	const uint32_t frameBase = static_cast<uint32_t>(FRAME.FBP) * 32;
	const uint32_t tbp = static_cast<uint32_t>(working.TEX0.TBP0);
	// FBP counts pages of 32 blocks while TBP0 counts blocks, hence the scaling before the two are
	// compared.
	record.textureInsideFrame = texture_in_use && frameBase <= tbp &&
								tbp < GSLocalMemory::EndBlockOfRect(frameBase, static_cast<uint32_t>(FRAME.FBW),
										  static_cast<uint32_t>(FRAME.PSM), m_drawRect);
	record.oldColorNeeded = false;
	record.oldAlphaNeeded = false;
	if (record.colorUnneeded)
		return;

	const uint32_t fbmsk = static_cast<uint32_t>(FRAME.FBMSK);
	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	const GIFRegTEST& TEST = working.TEST;
	const bool abe = m_prim->ABE != 0;
	// The blend is (A - B) * C + D. With A, B and D zero, or with a fixed factor of 0 and D zero,
	// the result is 0 whatever the frame held, so a Destination input does not count as a read.
	const bool black = (ALPHA.A == GSBlendColor::Zero && ALPHA.B == GSBlendColor::Zero && ALPHA.D == GSBlendColor::Zero) ||
					   (ALPHA.C == GSBlendAlpha::Fixed && ALPHA.FIX == 0 && ALPHA.D == GSBlendColor::Zero);
	const bool readsCd = ALPHA.A == GSBlendColor::Destination || ALPHA.B == GSBlendColor::Destination ||
						 ALPHA.D == GSBlendColor::Destination;
	const bool blendReadsColor = abe && !DrawReplacesDestination() && !black && readsCd;
	// formatBits limits the mask to bits the format stores: masking the top byte of a 24-bit frame
	// preserves nothing.
	record.oldColorNeeded = !record.fullCover || record.textureInsideFrame || (fbmsk & record.formatBits & ColorBits) != 0 ||
							blendReadsColor;

	// Destination alpha used as the blend factor is a read of old alpha even when no alpha bit is
	// masked.
	if ((abe && ALPHA.C == GSBlendAlpha::Destination) || (fbmsk & record.formatBits & AlphaBits) != 0)
	{
		record.oldAlphaNeeded = true;
		return;
	}
	record.oldAlphaNeeded = (TEST.ATE && FRAME.PSM == GSPsm::C_32 && TEST.ATST == GSAlphaTestMethod::Never &&
								TEST.AFAIL == GSAlphaFailMode::RgbOnly) ||
							!record.fullCover;
	// A 24-bit texture read from the frame leaves its alpha alone.
	if (!record.oldAlphaNeeded && record.textureInsideFrame)
		record.oldAlphaNeeded = GSPsmInfoFor(static_cast<uint32_t>(working.TEX0.PSM)).transferBits != 24;
}

// Returns false only when the CPU renderer has taken the draw, and the caller then stops. Reads
// OldContentsNeeded, so the colour decision has to come first.
bool GSRendererHW::DecidePreload()
{
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	GSHwDrawRecord& record = draw_record;
	record.preload = options.preload_frame_with_gs_data;
	if (options.UserHacks_CPUCLUTRender == 0 && options.UserHacks_GPUTargetCLUTMode == 0)
		return true;

	constexpr uint8_t LooseClutTest = 2;
	const int32_t upload = options.UserHacks_CPUCLUTRender == LooseClutTest ? (LooksLikeClutUploadLoose() ? 1 : 0) : LooksLikeClutUpload();
	m_mem.Clut().SettleDirtyState();
	// Only a result of 1 goes to the CPU renderer. With CPU rendering off, or with another nonzero
	// result, the draw stays on the GPU and preloads the frame if old contents are needed.
	if (upload == 1 && options.UserHacks_CPUCLUTRender != 0)
		return !(cpu_primitive_renderer && cpu_primitive_renderer(*this, true, true));
	if (upload != 0)
		record.preload = record.preload || record.OldContentsNeeded();
	return true;
}

// A clear may describe a buffer with a smaller width than the one later used. The same number of
// pages is kept and laid out again at the real width.
void GSRendererHW::FixClearWidth()
{
	GIFRegFRAME& FRAME = working.FRAME;
	const GSContextRegisters& live = env.CTXT[env.PRIM.CTXT];
	const int32_t y1 = m_drawRect.bottom;
	const int32_t ph = GSPsmInfoFor(static_cast<uint32_t>(FRAME.PSM)).pageSize.height;
	// The new width is stored in FRAME by the call itself, so FBW has to be read again after it.
	if (FRAME.FBW <= 1 && draw_record.tallClear && FixNarrowFrameWidth(FRAME, true))
	{
		// The page rows the narrow buffer stacked are laid out again at the real width.
		const int32_t fbw = static_cast<int32_t>(FRAME.FBW);
		const int32_t pw = GSPsmInfoFor(static_cast<uint32_t>(FRAME.PSM)).pageSize.width;
		// With pages of 64x32, a one-page-wide clear down to row 2240 covers 70 pages. At a width
		// of 10 these make 7 page rows, a 640x224 rectangle.
		const GSRect rect{0, 0, fbw * pw, (CeilDiv(y1, ph) / std::max(fbw, 1)) * ph};
		ReplaceDrawWithSprite(rect, rect, {1, 1}, rect);
		draw_record.tallClear = false;
		return;
	}
	// Here the live registers name the same buffer and format with a larger width, which is taken
	// over.
	if (live.FRAME.FBP == FRAME.FBP && live.FRAME.PSM == FRAME.PSM && live.FRAME.FBW > FRAME.FBW)
	{
		const int32_t oldWidth = static_cast<int32_t>(FRAME.FBW);
		FRAME.FBW = live.FRAME.FBW;
		const int32_t fbw = static_cast<int32_t>(FRAME.FBW);
		const int32_t pw = GSPsmInfoFor(static_cast<uint32_t>(FRAME.PSM)).pageSize.width;
		// The old width enters the page count because each old row may hold several pages: 2 wide
		// and 35 rows deep is 70 pages, or 7 rows at a width of 10.
		const GSRect rect{0, 0, fbw * pw, (oldWidth * CeilDiv(y1, ph) / std::max(fbw, 1)) * ph};
		ReplaceDrawWithSprite(rect, rect, {1, 1}, rect);
	}
}

// Turns a 32-bit clear that really fills a 16-bit buffer into a 16-bit one, changing rectangle,
// colour, mask and format together. All tests come before the first change, so an early return
// leaves the draw untouched.
void GSRendererHW::RepackSixteenBitClear()
{
	if (IsSixteenBit(static_cast<uint32_t>(m_context->FRAME.PSM)))
		return;

	GIFRegFRAME& FRAME = working.FRAME;
	const uint32_t base = static_cast<uint32_t>(FRAME.FBP) * 32;
	const GSTextureCache::Target* target = m_textureCache->FindTargetAt(base, static_cast<uint32_t>(FRAME.FBW),
		GSTextureCache::ColorTarget, base + 1);
	if (target)
	{
		if (!IsSixteenBit(target->Psm()))
			return;
	}
	else
	{
		// With no target to ask, the shape decides: the buffer must be wider than half the output
		// and the clear at most half its height. For a 640x448 output, a 640x224 clear qualifies.
		const GSSize output = m_pcrtc.OutputResolution(m_options);
		const int32_t height = m_drawRect.bottom - m_drawRect.top;
		if (!(output.width / 2 < 64 * static_cast<int32_t>(FRAME.FBW) && output.height / 2 >= height))
			return;
	}

	GSGuestVertex* vertices = m_vertexBuffer->vertices;
	// A flat-shaded primitive takes its colour from its last vertex: index 2 for a triangle, 1 for
	// a sprite.
	const uint32_t last = m_vertexTrace.primclass == GSPrimClass::Triangle ? 2 : 1;
	const uint32_t c = PackedColor(vertices[m_indexBuffer->indices[last]]);
	const uint32_t mask = static_cast<uint32_t>(FRAME.FBMSK);
	if (!LooksLikePacked16(c) && !LooksLikePacked16(mask))
		return;

	GSRect rect = m_drawRect;
	const GSContextRegisters& live = env.CTXT[env.PRIM.CTXT];
	// A 16-bit page holds twice the pixels of a 32-bit one, so the same memory needs a doubled
	// rectangle. 640x224 becomes 640x448, or 1280x224 when the live width is exactly double.
	if ((FRAME.PSM & 0xF) == GSPsm::C_32)
	{
		if (live.FRAME.FBW != FRAME.FBW * 2)
		{
			rect.bottom *= 2;
		}
		else
		{
			rect.right *= 2;
			FRAME.FBW = live.FRAME.FBW;
		}
	}
	// The single alpha bit now reads as 0 or 128, matching Expand5551, which moves bit 15 to 0x80
	// in the alpha byte.
	working.TEXA.AEM = 0;
	working.TEXA.TA0 = 0;
	working.TEXA.TA1 = 128;
	FRAME.FBMSK = Expand5551(mask);
	const uint32_t colour = Expand5551(c);
	vertices[1].R = static_cast<uint8_t>(colour);
	vertices[1].G = static_cast<uint8_t>(colour >> 8);
	vertices[1].B = static_cast<uint8_t>(colour >> 16);
	vertices[1].A = static_cast<uint8_t>(colour >> 24);
	if (!IsSixteenBit(static_cast<uint32_t>(FRAME.PSM)))
		FRAME.PSM = GSPsm::C_16;
	// The record keeps its own copy of the mask, which has to follow the expanded one.
	draw_record.frameMask = static_cast<uint32_t>(FRAME.FBMSK);
	ReplaceDrawWithSprite(rect, rect, {rect.right - rect.left, rect.bottom - rect.top}, rect);
}

// Returns false once FinishDraw has ended the draw, and true when something is left to render.
// Colour and Z are settled separately, so one may be dropped while the other is still drawn.
bool GSRendererHW::ClearThroughMemory()
{
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	GSHwDrawRecord& record = draw_record;
	const GIFRegFRAME& FRAME = working.FRAME;
	const GIFRegZBUF& ZBUF = working.ZBUF;
	const uint32_t fpsm = static_cast<uint32_t>(FRAME.PSM);
	const uint32_t zpsm = static_cast<uint32_t>(ZBUF.PSM);
	const uint32_t fbw = static_cast<uint32_t>(FRAME.FBW);
	const uint32_t frameBase = static_cast<uint32_t>(FRAME.FBP) * 32;
	const uint32_t depthBase = static_cast<uint32_t>(ZBUF.ZBP) * 32;
	const GSRect& rect = m_drawRect;

	// End blocks are inclusive: a 640x224 32-bit frame at block 0 ends at 2239, and a Z buffer at
	// 2240 directly follows it.
	uint32_t frameEnd = GSLocalMemory::EndBlockOfRect(frameBase, fbw, fpsm, rect);
	const uint32_t depthEnd = GSLocalMemory::EndBlockOfRect(depthBase, fbw, zpsm, rect);
	// A Z buffer right behind the frame is cleared with it in one run.
	if (!record.depthUnneeded && frameEnd == depthBase - 1 &&
		GSPsmInfoFor(fpsm).storageBits == GSPsmInfoFor(zpsm).storageBits)
	{
		frameEnd = depthEnd;
	}

	// A target whose valid area reaches outside the rectangle rules out the memory clear, as part
	// of it would survive. Tall clears skip this check.
	bool colorCovered = true;
	bool depthCovered = true;
	if (!record.colorUnneeded && !record.tallClear)
	{
		const GSTextureCache::Target* t = m_textureCache->FindTargetAt(frameBase, fbw, GSTextureCache::ColorTarget, frameEnd);
		colorCovered = !t || Contains(rect, t->valid_area);
	}
	if (!record.depthUnneeded && !record.tallClear)
	{
		const GSTextureCache::Target* t = m_textureCache->FindTargetAt(depthBase, fbw, GSTextureCache::DepthTarget, depthEnd);
		depthCovered = !t || Contains(rect, t->valid_area);
	}

	// The temporary texture goes stale when the clear writes the buffer it starts at, but stays if
	// that write is fully masked.
	if (m_textureCache->TemporaryTexture())
	{
		const uint32_t tempBase = static_cast<uint32_t>(m_textureCache->TemporaryTextureInfo().base_block);
		if ((tempBase == frameBase && FRAME.FBMSK != 0xFFFFFFFFu) || (tempBase == depthBase && !ZBUF.ZMSK))
			m_textureCache->ReleaseTemporaryTexture();
	}

	// The memory clear takes the blocks its rectangles start at and finds their ends itself.
	const bool bothUnneededBefore = record.colorUnneeded && record.depthUnneeded;
	if (colorCovered && depthCovered &&
		ClearInLocalMemory(record.colorUnneeded, record.OldContentsNeeded(), record.colorClearCandidate, frameBase,
			record.depthUnneeded, record.oldDepthNeeded, record.depthClearCandidate, depthBase))
	{
		if (!record.tallClear)
		{
			// With the draw dropped, no target is made for the buffer now, so the size is noted
			// for later.
			const GSSize size = GetValidSize(nullptr, false);
			if (record.colorClearToZero && !record.colorUnneeded)
				m_textureCache->RememberTargetHeight(frameBase, fbw, fpsm, size.width, size.height, true);
			if (record.depthClearToZero && !record.depthUnneeded)
				m_textureCache->RememberTargetHeight(depthBase, fbw, zpsm, size.width, size.height, true);
		}
		// Only a clear to zero retires its half. After a nonzero clear in memory the target still
		// has to be drawn.
		record.colorUnneeded = record.colorUnneeded || record.colorClearToZero;
		record.depthUnneeded = record.depthUnneeded || record.depthClearToZero;
		if (record.colorUnneeded && record.depthUnneeded)
		{
			FinishDraw(false);
			return false;
		}
	}

	if (bothUnneededBefore)
	{
		MirrorClearIntoMemory();
		return true;
	}
	if (options.UserHacks_TargetPageRearranging)
	{
		// A clear of a buffer no target holds yet only needs GS memory.
		if (record.colorClearToZero && !record.OldContentsNeeded())
			record.colorUnneeded = record.colorUnneeded || !m_textureCache->FindTargetContaining(frameBase, fpsm);
		if (record.depthClearToZero && !record.oldDepthNeeded)
			record.depthUnneeded = record.depthUnneeded || !m_textureCache->FindTargetContaining(depthBase, zpsm);
		if (record.colorUnneeded && record.depthUnneeded)
		{
			FinishDraw(false);
			return false;
		}
	}
	return true;
}

// Unlike ClearThroughMemory this never ends the draw: the result of the memory clear is not used,
// and the buffers are still drawn as targets.
void GSRendererHW::MirrorClearIntoMemory()
{
	const GSHwDrawRecord& record = draw_record;
	const GSContextRegisters& live = env.CTXT[env.PRIM.CTXT];
	const GIFRegFRAME& FRAME = working.FRAME;
	// A clear of buffers the next draws do not use again is mirrored into GS memory, where reads
	// of them look.
	if (!((!record.colorUnneeded && FRAME.FBP != live.FRAME.FBP) || (!record.depthUnneeded && working.ZBUF.ZBP != live.ZBUF.ZBP)))
		return;

	const bool skipDepth = working.ZBUF.ZMSK || record.depthUnneeded;
	const uint32_t fbmsk = static_cast<uint32_t>(FRAME.FBMSK);
	// A mask on unstored bits changes nothing, as with 0xFF000000 on a 24-bit frame. On C_32 a
	// mask of exactly the alpha byte is let through too.
	const bool masksNothingStored = (fbmsk & record.formatBits) == 0 || (FRAME.PSM == GSPsm::C_32 && fbmsk == AlphaBits);
	const bool skipColor = !(!record.colorUnneeded && DrawReplacesDestination() && DrawChangesFrame() && masksNothingStored);
	ClearInLocalMemory(skipColor, false, false, 0, skipDepth, false, false, 0);
}

// False means the draw was dealt with here and the caller must go no further. The steps build on
// each other: folding, coverage, old colour, preload, then the clear paths.
bool GSRendererHW::DecidePreservation()
{
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	GSHwDrawRecord& record = draw_record;

	record.clearKind = ClassifyClearDraw();
	if (record.clearKind != 0 && !options.UserHacks_Disable_Safe_Features)
	{
		bool noColor = record.colorUnneeded;
		bool noDepth = record.depthUnneeded;
		// The merges are tried in turn, and a target is dropped only if neither applied.
		if (!MergeStripedClear(noColor, noDepth) && !MergeHalfClear(noColor, noDepth))
			DropUnneededClearTarget(noColor, noDepth, record.formatBits);
		record.colorUnneeded = noColor;
		record.depthUnneeded = noDepth;
	}

	// The folds may have changed the draw: its coverage is taken afresh.
	m_coverageClass = GSCoverageClass::Unknown;
	DecideFullCover();
	DecideOldColor();
	if (!DecidePreload())
		return false;

	StartChannelShuffleEarly();
	// A split clear in progress either absorbs this draw or is closed before anything else is
	// rendered.
	if (split_clear_pages != 0)
	{
		if (ContinueSplitClear())
			return false;
		FinishSplitClear();
	}

	temp_depth_active = 0;
	FinishSplitShuffle();

	if (record.clearKind == 0 || options.UserHacks_Disable_Safe_Features)
		return true;
	if (TryStartSplitClear())
	{
		FinishDraw(false);
		return false;
	}

	// Has to be set before FixClearWidth, which tests it and resets it once the page rows are laid
	// out again.
	record.tallClear = m_drawRect.bottom >= TallClearRow;
	FixClearWidth();
	RepackSixteenBitClear();

	// Taken only now, since the two fixes above can change the format and with it the page height.
	const int32_t ph = GSPsmInfoFor(static_cast<uint32_t>(working.FRAME.PSM)).pageSize.height;
	const int32_t rowInPage = m_drawRect.bottom % ph;
	// A bottom edge one row short of a page also counts: with 32-row pages, 448 and 447 pass and
	// 440 does not.
	const bool aligned = rowInPage == 0 || rowInPage == ph - 1;
	record.colorClearCandidate = aligned && !record.OldContentsNeeded();
	record.colorClearToZero = record.colorClearCandidate && ClearColorOfDraw() == 0;
	record.depthClearCandidate = aligned && !record.oldDepthNeeded;
	record.depthClearToZero = record.depthClearCandidate && m_vertexBuffer->vertices[1].Z == 0;

	if (record.colorClearToZero || record.depthClearToZero || record.tallClear)
		return ClearThroughMemory();
	MirrorClearIntoMemory();
	return true;
}
