// The targets of a draw: how large they must be and at which upscale they live, the depth and
// colour targets the texture cache finds or makes for them, the move of a draw into a target that
// starts before its buffer, and the temporary depth texture of a frame and Z buffer that sit at
// different offsets inside their targets.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "common/Logging.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/GSDrawFacts.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
	// A GS page is 8 KB and a block 256 bytes. FBP and ZBP count pages, so they are multiplied by
	// this to compare with TBP0, which counts blocks.
	constexpr int32_t BlocksPerPage = 32;
	// Block numbers of the 4 MB memory wrap at this many; compared modulo twice that.
	constexpr uint32_t BlockCompareMask = 0x7FFF;
	// The largest temporary depth texture side, in GS pixels.
	constexpr int32_t TemporaryDepthLimit = 2048;
	// Depth values above 24 bits live in the alpha byte the target records.
	constexpr uint32_t DepthLowBits = 0xFFFFFF;
	constexpr uint32_t DepthAlphaShift = 24;
	// The largest FIX, which native scaling treats as a blend that replaces the destination.
	constexpr uint32_t FixMax = 255;
	// channel_shuffle_end when no channel shuffle is under way, and for one with no end known.
	constexpr int32_t NoShuffleEnd = 0xFFFF;
	constexpr int32_t OpenShuffleEnd = 0x3FFF;
	// The 4 MB of GS memory hold 0x4000 blocks of 256 bytes. It is added to a last block that
	// wrapped past the end of memory.
	constexpr uint32_t WrappedBlocks = 0x4000;

	GSSize PageSizeOf(uint32_t psm)
	{
		return GSPsmInfoFor(psm).pageSize;
	}

	// Whole pages from base to block, toward zero; the page counts are 11-bit signed values.
	int32_t PagesBetween(uint32_t base, uint32_t block)
	{
		// Being less than a page apart counts as 0 in either direction: from base 64, block 32
		// gives -1 and block 56 gives 0.
		const int32_t pages = (static_cast<int32_t>(block) - static_cast<int32_t>(base)) / BlocksPerPage;
		return static_cast<int32_t>(static_cast<uint32_t>(pages) << 21) >> 21;
	}

	// A page count as a pixel offset inside a buffer tbw pages wide (0 counts as 1), both
	// quotient and remainder toward zero.
	std::array<int32_t, 2> PagesToPixels(int32_t pages, uint32_t tbw, GSSize page)
	{
		// With a width of 4 and 64x32 pages, 5 pages give {64, 32} and -5 give {-64, -32}.
		// Negative results are meaningful: ApplyTargetOffset takes them as a buffer that starts
		// before its target.
		const int32_t w = static_cast<int32_t>(std::max(tbw, 1u));
		return {(pages % w) * page.width, (pages / w) * page.height};
	}

	// A target the draw creates when the lookup found none: the draw's size, scale, preload flag
	// and source; what it keeps and where it draws are the caller's.
	GSTextureCache::NewTargetRequest DrawTargetRequest(const GSHwDrawRecord& record, const GIFRegTEX0& tex0, int32_t kind, GSSize validSize)
	{
		GSTextureCache::NewTargetRequest request;
		request.tex0 = tex0;
		request.size = record.targetSize;
		request.valid_size = validSize;
		request.scale = record.targetScale;
		request.kind = kind;
		request.used = true;
		request.preload = record.preload;
		request.source = record.source;
		return request;
	}

	using GSDrawFacts::StoresSixteenBits;
} // namespace

// Finds or makes the colour and depth targets and brings them to one scale. A false result means
// that the draw has already been finished inside the failing step, so the caller has to stop and
// must not finish it again.
bool GSRendererHW::LookupDrawTargets()
{
	GSHwDrawRecord& record = draw_record;
	ChooseTargetSizeAndScale();
	target_offset_active = 0;
	target_offset_pages = 0;

	// Depth goes first because the colour lookup is given the depth target that was found.
	if (!record.depthUnneeded && !LookupDepthTarget(false))
		return false;
	if (!record.colorUnneeded && !LookupColorTarget())
		return false;
	// The first pass leaves ds empty when the Z buffer shares the frame's base and no target was
	// found. By now the colour target exists, so the lookup is repeated and this time creates one
	// if needed.
	if (!record.depthUnneeded && !record.ds && !LookupDepthTarget(true))
		return false;
	// Offsets can disagree just when both targets are there, and both must be settled before they
	// are compared.
	if (record.rt && record.ds && !PrepareTemporaryDepth())
		return false;
	BindTargetsAtCommonScale();
	SettleTextureShuffle(record.rt, record.source);
	return true;
}

// Such a blend adds nothing to the destination, so over black it stays black: with A the
// destination and D zero, (0 - B) * C is at most 0 and the clamp makes it 0.
// ChooseTargetSizeAndScale uses the answer for the target size when depth writes are masked as
// well.
bool GSRendererHW::BlendClampsTargetSize() const
{
	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	if (!m_prim->ABE || !StoredColorWritten())
		return false;
	const bool readsDestination = ALPHA.A == GSBlendColor::Destination &&
								  (ALPHA.D == GSBlendColor::Zero || ALPHA.D == GSBlendColor::Reserved);
	return (readsDestination || GSDrawFacts::BlendMakesBlack(ALPHA)) && m_drawEnv->COLCLAMP.CLAMP;
}

// Works out the size and upscale with which the later lookups ask for targets. The scale starts at
// the current one, native scaling may lower it to 1 or take the source's, and the rules after that
// can override both, so their order decides the result.
void GSRendererHW::ChooseTargetSizeAndScale()
{
	GSHwDrawRecord& record = draw_record;
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	GSTextureCache::Source* source = record.source;
	GSTextureCache::Target* st = source ? source->source_target : nullptr;

	record.targetSize = TargetSizeForDraw(source, !(BlendClampsTargetSize() && working.ZBUF.ZMSK), record.shuffleReadsFrame);
	// ChooseColorLookupBuffer may clamp m_drawRect later, while both lookups need the rectangle as
	// the draw had it.
	record.savedRect = m_drawRect;
	float scale = CurrentTargetScale();
	// By its use below, 1 can bring the target to scale 1, 2 affects just the sampled target and
	// under options 2 and 4 alone, and -1 may take over the scale of the source.
	int32_t rescale = ClassifyRescaleDraw(source, DrawCoverage() != GSCoverageClass::GapsFound);
	native_scaling_active = 0;
	record.rescaleFromSource = false;

	const uint8_t nativeScaling = options.UserHacks_native_scaling;
	if (nativeScaling != 0)
	{
		const GIFRegALPHA& ALPHA = m_context->ALPHA;
		if (scale > 1.0f && rescale >= 1)
		{
			if (rescale == 2)
			{
				native_scaling_active = (nativeScaling == 2 || nativeScaling == 4) && st && st->upscale > 1.0f;
			}
			else
			{
				native_scaling_active = st && st->upscale > 1.0f;
				// From option 3 on, a blended draw without alpha test keeps the upscale, so that
				// it does not reduce a picture already there, unless it draws over blocks of the
				// very target it samples. A FIX of 255 counts as replacing the destination and
				// does not keep it.
				const bool blended = !working.TEST.ATE && m_prim->ABE && nativeScaling >= 3 &&
									 !(ALPHA.C == GSBlendAlpha::Fixed && ALPHA.FIX == FixMax);
				const GIFRegFRAME& FRAME = working.FRAME;
				const bool keeps = blended && (!st || !st->OverlapsBlockRange(static_cast<uint32_t>(FRAME.FBP) * 32,
															static_cast<uint32_t>(FRAME.FBW), static_cast<uint32_t>(FRAME.PSM), m_drawRect));
				if (!keeps)
					scale = 1.0f;
			}
		}
		else if (rescale == -1 && source && (!st || st->rescale_pending))
		{
			const GSVertexTraceState& trace = m_vertexTrace;
			const int32_t halfWidth = m_pcrtc.OutputResolution(m_options).width >> 1;
			const auto same = [&](int axis) {
				return GSTruncateToInt(trace.minTexture[axis]) == GSTruncateToInt(trace.minPosition[axis]) &&
					   GSTruncateToInt(trace.maxTexture[axis]) == GSTruncateToInt(trace.maxPosition[axis]);
			};
			// FBW counts 64 pixels, so with an output 640 wide a frame of FBW 5 still qualifies,
			// 320 against 320. Texture and position bounds must also match as whole numbers on
			// both axes, which makes it a copy without scaling or shift.
			const bool fullScreenCopy = static_cast<int32_t>(working.FRAME.FBW) * 64 <= halfWidth && same(0) && same(1);
			if (fullScreenCopy || record.shuffleReadsFrame)
			{
				record.rescaleFromSource = true;
				rescale = 1;
				// The draw inherits the scale of what it copies. The flag set with it keeps
				// LookupColorTarget from asking for the existing target's scale because of the
				// class.
				scale = st ? st->upscale : 1.0f;
			}
		}
	}

	// The rules below hold whatever the native-scaling option says.
	if (source && IsEightBitTargetRead() && st && st->upscale != scale)
		scale = st->upscale;

	// A source taken from a target whose rescale is still pending counts like the option itself,
	// unless the draw is of class 2.
	const bool paletteDraw = options.UserHacks_NativePaletteDraw || (source && source->uses_target_texture && rescale <= 1 &&
																		   st && st->rescale_pending);
	const uint32_t tpsm = static_cast<uint32_t>(working.TEX0.PSM);
	if (source && record.depthUnneeded && !channel_shuffle_active && st && paletteDraw && source->upscale == 1.0f &&
		(tpsm == GSPsm::P_8 || working.TEX0.TBP0 == working.FRAME.FBP * 32))
	{
		// Scale 1 is used if the source is at scale 1 already, no depth takes part, and the draw
		// reads an 8-bit texture or draws at the texture's own base.
		scale = 1.0f;
	}

	// A texture inside the frame that turned out not to matter leaves only the frame's own needs.
	if (record.textureInsideFrame && !texture_in_use)
	{
		// The needs recorded earlier included a texture read from the frame. Without that read,
		// old contents matter just where the draw leaves pixels uncovered or does not fully
		// replace them.
		if (record.colorUnneeded)
		{
			record.oldColorNeeded = false;
			record.oldAlphaNeeded = false;
		}
		else
		{
			record.oldColorNeeded = !record.fullCover || !OverwritesDestinationRgb();
			record.oldAlphaNeeded = !record.fullCover || !OverwritesDestinationAlpha();
		}
	}

	record.targetScale = scale;
	record.rescaleClass = rescale;
}

GSTextureCache::TargetLookup GSRendererHW::DepthTargetLookup(bool keepScale)
{
	const GSHwDrawRecord& record = draw_record;
	const GIFRegTEST& TEST = working.TEST;
	GSTextureCache::TargetLookup lookup;
	// ZBUF has no width of its own; the GS uses the frame's for both buffers.
	lookup.tex0.TBP0 = working.ZBUF.ZBP * 32;
	lookup.tex0.TBW = working.FRAME.FBW;
	lookup.tex0.PSM = working.ZBUF.PSM;
	lookup.size = record.targetSize;
	lookup.scale = record.targetScale;
	lookup.kind = GSTextureCache::DepthTarget;
	// No pixel writes depth if the depth test rejects all, or if the alpha test rejects all and
	// AFAIL is not the one mode that still writes depth. Together with ZMSK and ZTE this decides
	// whether the target counts as used.
	const bool neverPasses = (TEST.ZTE && TEST.ZTST == GSDepthTestMethod::Never) ||
							 (TEST.ATE && TEST.ATST == GSAlphaTestMethod::Never && TEST.AFAIL != GSAlphaFailMode::DepthOnly);
	lookup.used = !working.ZBUF.ZMSK && TEST.ZTE && !neverPasses;
	lookup.frame_mask = 0;
	lookup.is_frame = record.preload;
	lookup.preload = record.oldDepthNeeded;
	lookup.keep_alpha = record.oldDepthNeeded;
	lookup.draw_rect = record.savedRect;
	lookup.is_shuffle = IsEightBitTargetRead();
	lookup.override_hint = record.clearKind != 0 && working.ZBUF.ZBP != working.FRAME.FBP;
	lookup.keep_scale = keepScale;
	lookup.source = record.source;
	lookup.context_fbw = static_cast<uint32_t>(m_context->FRAME.FBW);
	return lookup;
}

// Looks the depth target up and creates it when there is none. The late pass comes after the
// colour target, so it neither waits for one nor moves the draw by the depth offset.
bool GSRendererHW::LookupDepthTarget(bool late)
{
	GSHwDrawRecord& record = draw_record;
	GSTextureCache::Source* source = record.source;
	record.depthTex0 = {};
	record.depthTex0.TBP0 = working.ZBUF.ZBP * 32;
	record.depthTex0.TBW = channel_shuffle_active && source ? source->origin_tex0.TBW : working.FRAME.FBW;
	record.depthTex0.PSM = working.ZBUF.PSM;

	// The early pass may accept the found target's scale if a colour target follows, because
	// BindTargetsAtCommonScale brings depth to the colour target's scale afterwards.
	record.ds = m_textureCache->FindOrCreateTarget(DepthTargetLookup(!late && !record.colorUnneeded));
	if (!record.ds)
	{
		// A Z buffer at the frame's base waits for the colour target, which may bring it along.
		if (!late && working.ZBUF.ZBP == working.FRAME.FBP)
			return true;
		GSTextureCache::NewTargetRequest request =
			DrawTargetRequest(record, record.depthTex0, GSTextureCache::DepthTarget, GetValidSize(source, record.shuffleReadsFrame));
		request.keep_contents = record.oldDepthNeeded;
		request.draw_rect = m_drawRect;
		record.ds = m_textureCache->CreateAndPreloadTarget(request);
		if (!record.ds)
		{
			FinishDraw(true);
			return false;
		}
	}

	// This can drop the depth target again, so ds has to be read from the record after the call
	// and may be null.
	FoldDepthTestByTargetRange();
	GSTextureCache::Target* ds = record.ds;
	// With a colour target the draw is moved by the frame's offset, and PrepareTemporaryDepth
	// deals with a differing depth offset. The depth offset may move the draw just when there is
	// no colour.
	if (!late && ds && record.colorUnneeded && ds->Tbp0() != working.ZBUF.ZBP * 32)
	{
		ApplyTargetOffset(*ds, static_cast<uint32_t>(working.ZBUF.ZBP) * 32, static_cast<uint32_t>(working.ZBUF.PSM),
			static_cast<uint32_t>(env.CTXT[env.PRIM.CTXT].ZBUF.ZBP) * 32);
	}
	return true;
}

// Replaces the depth test by Always when the nearest depth the target can hold is still behind the
// whole draw. If the draw does not write depth either, the depth target is no longer needed and is
// dropped from the record.
void GSRendererHW::FoldDepthTestByTargetRange()
{
	GSHwDrawRecord& record = draw_record;
	GIFRegTEST& TEST = working.TEST;
	const GSTextureCache::Target* ds = record.ds;
	const bool equalZ = (m_vertexTrace.equalMask & GSVertexTraceState::EqualZ) != 0;
	const bool readsDepth = TEST.ZTST == GSDepthTestMethod::GreaterEqual || TEST.ZTST == GSDepthTestMethod::Greater;
	// The test is worth folding for a draw with depth masked, or for one whose vertices all have
	// the same Z under GreaterEqual.
	if (!ds || !((record.depthMask != 0 && readsDepth) || (equalZ && TEST.ZTST == GSDepthTestMethod::GreaterEqual)))
		return;
	// The top byte of a depth is its alpha byte in 32-bit formats alone, so other formats give no
	// bound. A highest alpha of 0 is not used as a bound either.
	if (GSPsmInfoFor(static_cast<uint32_t>(working.ZBUF.PSM)).transferBits != 32 || ds->highest_alpha == 0)
		return;

	// The target's alpha range bounds the top byte of every depth it holds.
	const double top = static_cast<double>((static_cast<uint64_t>(ds->highest_alpha) << DepthAlphaShift) + DepthLowBits);
	const double zmin = static_cast<double>(m_vertexTrace.minPosition[2]);
	const bool alwaysPasses = (TEST.ZTST == GSDepthTestMethod::Greater && top < zmin) ||
							  (TEST.ZTST == GSDepthTestMethod::GreaterEqual && top <= zmin);
	if (!alwaysPasses)
		return;
	TEST.ZTST = GSDepthTestMethod::Always;
	if (record.depthMask != 0)
	{
		record.depthUnneeded = true;
		record.ds = nullptr;
	}
}

// Says whether the colour lookup should treat the draw as a shuffle. Beyond the case already
// recorded, that takes textured sprites without full cover that read the target as 8-bit, or that
// use a wide-format target as 16-bit data while drawing to a 16-bit frame.
bool GSRendererHW::ShuffleLookupOfDraw()
{
	const GSHwDrawRecord& record = draw_record;
	const GSTextureCache::Source* source = record.source;
	bool wideShuffle = false;
	if (texture_in_use && m_vertexTrace.primclass == GSPrimClass::Sprite && DrawCoverage() != GSCoverageClass::FullCover)
	{
		const GSTextureCache::Target* st = source ? source->source_target : nullptr;
		const bool texture16 = StoresSixteenBits(static_cast<uint32_t>(working.TEX0.PSM));
		if (source && source->made_from_target && st && st->wide_format && (texture16 || record.frameNearSourceTarget))
			wideShuffle = StoresSixteenBits(static_cast<uint32_t>(working.FRAME.PSM)) || IsEightBitTargetRead();
		else
			wideShuffle = IsEightBitTargetRead();
	}
	return record.shuffleReadsFrame || wideShuffle;
}

// Chooses the base, width, format and rectangle under which the colour target is looked up, which
// for a shuffle can differ from FRAME. The results go to colorTex0 and lookupRect, and outside
// shuffles m_drawRect is cut to the target size.
void GSRendererHW::ChooseColorLookupBuffer()
{
	GSHwDrawRecord& record = draw_record;
	const GSTextureCache::Source* source = record.source;
	const GSTextureCache::Target* st = source ? source->source_target : nullptr;
	const GIFRegFRAME& FRAME = working.FRAME;
	const uint32_t fbw = static_cast<uint32_t>(FRAME.FBW);
	const uint32_t fpsm = static_cast<uint32_t>(FRAME.PSM);
	const uint32_t frameBase = static_cast<uint32_t>(FRAME.FBP) * 32;
	const bool shuffle = record.shuffleLookup;

	uint32_t base = frameBase;
	// A frame that begins on the block right after the end of the last channel shuffle continues
	// it and belongs to the same target: an end of 0x7FF matches a frame at 0x800. NoShuffleEnd
	// cannot match, since no frame starts at 0x10000.
	if (shuffle && channel_shuffle_end == static_cast<int32_t>(frameBase) - 1)
		base = static_cast<uint32_t>(channel_shuffle_fbp);

	uint32_t tbw = fbw;
	const uint32_t originTbw = source ? static_cast<uint32_t>(source->origin_tex0.TBW) : 0;
	if (source && shuffle && st && st->valid_area.bottom >= m_drawRect.bottom && st->valid_area.right < m_drawRect.right &&
		originTbw < fbw)
	{
		// The source target covers the draw's height but not its width and has the smaller buffer
		// width, so the width of FRAME would not find it.
		tbw = originTbw;
	}
	else if (source && shuffle && st)
	{
		tbw = fbw < 3 && IsEightBitTargetRead() ? originTbw : fbw;
	}

	uint32_t psm = fpsm;
	GSRect rect = record.savedRect;
	const bool shuffle16 = shuffle && StoresSixteenBits(static_cast<uint32_t>(working.TEX0.PSM)) && StoresSixteenBits(fpsm);
	if (shuffle16)
	{
		const GSContextRegisters* next = NextContext();
		// Two 16-bit views of the same pixels suggest a 32-bit buffer. The next context can
		// correct this, through a frame at the same base with another format or, failing that, a
		// texture there of at least 16 bits.
		psm = GSPsm::C_32;
		if (next && static_cast<uint32_t>(next->FRAME.FBP) * 32 == base && next->FRAME.PSM != fpsm)
		{
			psm = static_cast<uint32_t>(next->FRAME.PSM);
		}
		else if (next && next->TEX0.TBP0 == base)
		{
			const uint32_t npsm = static_cast<uint32_t>(next->TEX0.PSM);
			if (npsm != fpsm && GSPsmInfoFor(npsm).storageBits >= 16)
				psm = npsm;
		}
		if (GSPsmInfoFor(psm).storageBits == 32 && st)
		{
			// The 32-bit view of a 16-bit shuffle is half as wide, or half as high.
			if (std::abs(st->gs_size.width - (rect.right - rect.left) / 2) >= 9)
			{
				// The target's width tells which side was doubled. For a target 640 wide, a
				// rectangle 1280 wide halves to 640, so its width is halved. One that is 640 wide
				// halves to 320, a difference of 9 or more, so its height is halved instead.
				rect.top /= 2;
				rect.bottom /= 2;
			}
			else
			{
				rect.left /= 2;
				rect.right /= 2;
			}
		}
	}
	if (!shuffle && split_shuffle_pages == 0)
	{
		const GSSize size = record.targetSize;
		// lookupRect comes from savedRect and is not affected by this clamp; later steps that use
		// m_drawRect see the cut rectangle.
		m_drawRect = GSRectOps::ClampInto(m_drawRect, {0, 0, size.width, size.height});
	}

	record.colorTex0 = {};
	record.colorTex0.TBP0 = base;
	record.colorTex0.TBW = tbw;
	record.colorTex0.PSM = psm;
	record.lookupRect = rect;
}

// Looks up the target under the buffer ChooseColorLookupBuffer picked. A target that starts at
// another block has the draw moved into it, and with no target at all CreateColorTarget takes
// over.
bool GSRendererHW::LookupColorTarget()
{
	GSHwDrawRecord& record = draw_record;
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	GSTextureCache::Source* source = record.source;
	const GSTextureCache::Target* st = source ? source->source_target : nullptr;
	const GIFRegFRAME& FRAME = working.FRAME;
	const uint32_t frameBase = static_cast<uint32_t>(FRAME.FBP) * 32;
	const uint32_t depthBase = static_cast<uint32_t>(working.ZBUF.ZBP) * 32;

	record.shuffleLookup = ShuffleLookupOfDraw();
	ChooseColorLookupBuffer();
	const GSSize size = record.targetSize;
	// CreateColorTarget uses this to send a clear down to row 1023 or beyond to GS memory instead
	// of making a target for it.
	record.tallDraw = size.height >= size.width && m_drawRect.bottom >= 1023 && DrawCoverage() == GSCoverageClass::FullCover;

	bool keepScale = false;
	if (options.UserHacks_native_scaling != 0)
	{
		const int32_t c = record.rescaleClass;
		// A clearKind of 2 asks to keep the found target's scale whatever the class, and a
		// clearKind of 1 rules it out. Between them the class decides, unless the scale was just
		// taken from the source.
		bool k = ((c == -1 || c == 1) && !record.rescaleFromSource) || (source && c == 0 && st && st->rescale_pending);
		if (!k)
			k = record.clearKind == 2;
		keepScale = k && record.clearKind != 1;
	}

	GSTextureCache::TargetLookup lookup;
	lookup.tex0 = record.colorTex0;
	lookup.size = size;
	lookup.scale = record.targetScale;
	if (source && source->upscale != 1.0f && (options.UserHacks_native_scaling == 1 || options.UserHacks_native_scaling == 3) &&
		!record.shuffleLookup)
	{
		// Under options 1 and 3 an upscaled source undoes the lowering made in
		// ChooseTargetSizeAndScale, for this lookup and not for the record.
		lookup.scale = CurrentTargetScale();
	}
	lookup.kind = GSTextureCache::ColorTarget;
	lookup.used = true;
	lookup.frame_mask = record.frameMask;
	lookup.is_frame = record.preload;
	lookup.preload = record.oldColorNeeded;
	lookup.keep_alpha = record.oldAlphaNeeded;
	lookup.draw_rect = record.lookupRect;
	lookup.is_shuffle = record.shuffleLookup;
	lookup.override_hint = record.clearKind != 0 && record.colorTex0.TBP0 != depthBase;
	lookup.keep_scale = keepScale;
	lookup.source = source;
	lookup.depth_target = record.ds;
	// Distance in blocks of the Z buffer from the start of its target. As 0 is a valid distance,
	// -1 stands for a draw without depth.
	lookup.depth_offset = record.ds && !record.depthUnneeded ? static_cast<int32_t>(depthBase) - static_cast<int32_t>(record.ds->Tbp0()) : -1;
	lookup.context_fbw = static_cast<uint32_t>(m_context->FRAME.FBW);

	record.rt = m_textureCache->FindOrCreateTarget(lookup);
	if (record.rt)
	{
		if (record.rt->Tbp0() != frameBase)
		{
			ApplyTargetOffset(*record.rt, frameBase, static_cast<uint32_t>(FRAME.PSM),
				static_cast<uint32_t>(env.CTXT[env.PRIM.CTXT].FRAME.FBP) * 32);
		}
		return true;
	}
	return CreateColorTarget();
}

// Runs when no target was found. The draw can end here without one, as a clear in GS memory or as
// a further part of a split shuffle; both finish the draw and return false. Otherwise the new
// target goes into the record.
bool GSRendererHW::CreateColorTarget()
{
	GSHwDrawRecord& record = draw_record;
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	GSTextureCache::Source* source = record.source;
	GSTextureCache::Target* st = source ? source->source_target : nullptr;
	const GIFRegFRAME& FRAME = working.FRAME;
	const uint32_t fbw = static_cast<uint32_t>(FRAME.FBW);
	const uint32_t fpsm = static_cast<uint32_t>(FRAME.PSM);
	const uint32_t frameBase = static_cast<uint32_t>(FRAME.FBP) * 32;

	if (record.clearKind != 0 && record.tallDraw)
	{
		// A clear reaching row 1024 with nothing to draw into goes straight to GS memory.
		const uint32_t frameEnd = GSLocalMemory::EndBlockOfRect(frameBase, fbw, fpsm, m_drawRect);
		const uint32_t depthEnd = GSLocalMemory::EndBlockOfRect(static_cast<uint32_t>(working.ZBUF.ZBP) * 32, fbw,
			static_cast<uint32_t>(working.ZBUF.PSM), m_drawRect);
		const bool colorToZero = !record.OldContentsNeeded() && ClearColorOfDraw() == 0;
		// A sprite takes its Z from its second vertex, so that is the value to test for a clear to
		// zero.
		const bool depthToZero = !record.oldDepthNeeded && m_vertexBuffer->vertices[1].Z == 0;
		ClearInLocalMemory(record.colorUnneeded, record.OldContentsNeeded(), colorToZero, frameEnd, record.depthUnneeded,
			record.oldDepthNeeded, depthToZero, depthEnd);
		FinishDraw(true);
		return false;
	}

	GIFRegTEX0 creation = record.colorTex0;
	// A strip drawn page by page has a narrow FBW that says little about the real buffer, so the
	// sampled target's width is used if the strip is under half of it, rounded up: for a width of
	// 10, an FBW of 4 or less.
	if (NextDrawIsNextPage() && st && working.TEX0.TBP0 >= st->Tbp0() && fbw < (st->Tbw() + 1) / 2)
		creation.TBW = st->Tbw();
	if (record.shuffleLookup && ContinueSplitShuffle(creation, record.lookupRect))
	{
		// The draw ends without rendering into a target, so what the cache holds of the area it
		// overwrites must be invalidated here.
		if (frameBase == working.TEX0.TBP0)
			m_textureCache->InvalidateWrittenArea(m_context->frameOffset, m_drawRect, false);
		FinishDraw(true);
		return false;
	}
	// A shuffle replaces some channels of a pixel and leaves the others, so the old colour has to
	// be loaded.
	if (record.shuffleLookup)
		record.oldColorNeeded = true;
	// With nothing found whose scale could be kept, the new target takes the scale of the sampled
	// target, else that of the depth target, else 1.
	if (record.clearKind != 1 && record.rescaleClass == -1 && options.UserHacks_native_scaling != 0)
		record.targetScale = st ? st->upscale : (record.ds ? record.ds->upscale : 1.0f);

	GSTextureCache::NewTargetRequest request =
		DrawTargetRequest(record, creation, GSTextureCache::ColorTarget, GetValidSize(source, record.shuffleLookup));
	request.frame_mask = record.frameMask;
	request.keep_contents = record.OldContentsNeeded();
	request.draw_rect = record.lookupRect;
	GSTextureCache::Target* rt = m_textureCache->CreateAndPreloadTarget(request);
	if (!rt)
	{
		FinishDraw(true);
		return false;
	}
	record.rt = rt;
	record.colorTex0.TBW = creation.TBW;

	const GSSize page = PageSizeOf(fpsm);
	// A strip one page wide that goes on to the next page gets its whole first page marked valid,
	// not just the rows drawn.
	if (NextDrawIsNextPage() && fbw == 1)
		rt->ExtendValidArea({0, 0, page.width, page.height}, true);
	if (source && !st)
		BindSourceToNewTarget(*rt, creation);
	return true;
}

// The source was built before the target existed. If its first block lies inside the drawn area
// and the formats have equal storage and share channels, it is redirected to the new target, as
// its own copy would miss what is drawn there.
void GSRendererHW::BindSourceToNewTarget(GSTextureCache::Target& rt, const GIFRegTEX0& creation)
{
	GSHwDrawRecord& record = draw_record;
	GSTextureCache::Source& source = *record.source;
	const GIFRegFRAME& live = m_context->FRAME;
	const uint32_t fpsm = static_cast<uint32_t>(live.PSM);
	const uint32_t spsm = source.Psm();
	const uint32_t frameBase = static_cast<uint32_t>(working.FRAME.FBP) * 32;
	const uint32_t fbw = static_cast<uint32_t>(working.FRAME.FBW);
	const uint32_t wfpsm = static_cast<uint32_t>(working.FRAME.PSM);
	if (GSPsmInfoFor(spsm).storageBits != GSPsmInfoFor(fpsm).storageBits || (GSPsmChannelMask(spsm) & GSPsmChannelMask(fpsm)) == 0)
		return;
	const uint32_t tbp = source.Tbp0();
	if (tbp < GSLocalMemory::BlockNumberAt(frameBase, fbw, wfpsm, m_drawRect) ||
		tbp > GSLocalMemory::LastBlockOfRect(frameBase, fbw, wfpsm, m_drawRect))
	{
		return;
	}

	// The texture lies in the frame the draw creates: it samples the new target from now on.
	source.SetTexture(rt.host_texture, rt.upscale, rt.gs_size, nullptr, true);
	source.source_target = &rt;
	source.origin_tex0 = rt.tex0_value;
	source.borrowed_texture = 1;
	source.made_from_target = 1;
	source.uses_target_texture = 1;
	source.wide_format = rt.wide_format;
	source.source_valid_rect = rt.valid_area;
	// The target's alpha bounds are wider integers, so they are held to 0 to 255 before being
	// narrowed; the cast alone would wrap.
	source.texel_alpha_low = static_cast<uint8_t>(std::clamp(rt.lowest_alpha, 0, 255));
	source.texel_alpha_high = static_cast<uint8_t>(std::clamp(rt.highest_alpha, 0, 255));

	const int32_t pages = PagesBetween(rt.Tbp0(), tbp);
	const int32_t width = static_cast<int32_t>(std::max(static_cast<uint32_t>(creation.TBW), 1u));
	// The distance is split into page rows and a remainder, and they become the region's origin.
	// With a width of 10 and 64x32 pages, 11 pages give Y from 32 and X from 64 to 640. An offset
	// of zero leaves its axis without a region.
	const int32_t rows = pages / width;
	const GSSize page = PageSizeOf(rt.Psm());
	if (rows != 0)
	{
		const int32_t bottom = record.shuffleLookup ? m_drawRect.bottom / 2 : m_drawRect.bottom;
		source.tex_region.SetY(static_cast<uint16_t>(rows * page.height), static_cast<uint16_t>(std::max(bottom, rt.valid_area.bottom)));
	}
	if (pages != rows * width)
		source.tex_region.SetX(static_cast<uint16_t>((pages - rows * width) * page.width), static_cast<uint16_t>(width * page.width));
	if (rt.dirty_areas.Empty())
	{
		// The target is new, so the drawn area is marked dirty in the created format to have its
		// contents taken from GS memory.
		const uint32_t cpsm = static_cast<uint32_t>(creation.PSM);
		rt.AddDirtyArea(m_drawRect, cpsm, static_cast<uint32_t>(creation.TBW), GSPsmChannelMask(rt.Psm()),
			GSPsmInfoFor(cpsm).storageBits >= 16);
	}
}

// Places a draw whose buffer starts at block into a target with another base. If the buffer starts
// later, the vertices and the scissor move by the offset. If it starts earlier, the target itself
// is extended or shifted until its base is block. Afterwards the target is made large enough and
// its valid area updated.
void GSRendererHW::ApplyTargetOffset(GSTextureCache::Target& t, uint32_t block, uint32_t psm, uint32_t liveBlock)
{
	GSHwDrawRecord& record = draw_record;
	GSTextureCache::Source* source = record.source;
	const GSSize page = PageSizeOf(psm);
	const int32_t pages = PagesBetween(t.Tbp0(), block);
	target_offset_pages = std::abs(pages);
	// With the target at block 0, a width of 10 and 64x32 pages, block 352 is 11 pages on and
	// gives x 64 and y 32.
	auto [x, y] = PagesToPixels(pages, t.Tbw(), page);

	if (y < 0)
		GrowTargetUpward(t, block, -y / page.height, -y);
	y = std::max(y, 0);
	if (x < 0)
	{
		// The buffer starts less than a page row before the target: the target's pages move on by
		// as many pages, so that the buffer's first block opens a page row of the target.
		t.ShiftPages(static_cast<uint32_t>(-x / page.width), true);
		t.tex0_value.TBP0 = block;
		t.RecomputeLastBlock();
		// The shift may have replaced the target's texture, and a source that samples the target
		// must not hold on to the old one.
		FollowTargetTexture(t);
		x = 0;
	}

	if (x != 0 || y != 0)
	{
		// The scissor has to move by the same amount as the vertices, or it would cut off the
		// moved draw.
		OffsetDrawPosition(0, 0, x, y);
		int32_t* scissor = m_context->scissor;
		scissor[0] += x;
		scissor[2] += x;
		scissor[1] += y;
		scissor[3] += y;
		target_offset_active = t.Tbp0() != block;
		// Counted from the draw's new origin, just the rest of the target remains available.
		record.targetSize = {t.gs_size.width - x, t.gs_size.height - y};
	}

	const GSSize valid = GetValidSize(source, record.shuffleReadsFrame);
	if (t.gs_size.width < valid.width || t.gs_size.height < valid.height)
	{
		t.ResizeTexture(std::max(t.gs_size.width, valid.width), std::max(t.gs_size.height, valid.height), true, false, nullptr, false);
	}
	else if ((record.clearKind != 0 || NextDrawIsNextPage()) && m_drawRect.right - m_drawRect.left <= page.width &&
			 m_drawRect.bottom - m_drawRect.top <= page.height)
	{
		t.ExtendValidArea({0, 0, x + page.width, y + page.height}, true);
		// The subtraction is masked because block numbers wrap at the end of memory. liveBlock
		// comes from the registers as they stand now, so a distance of one page means that the
		// clear is carried on page by page.
		const bool nextPage = ((liveBlock - block) & BlockCompareMask) == BlocksPerPage;
		// When this page is the last of its row, the next one opens the following row: with a
		// width of 10 and x at 576, 576 + 64 reaches 640.
		if (record.clearKind != 0 && x + page.width >= static_cast<int32_t>(t.Tbw()) * 64 && nextPage)
			t.ExtendValidArea({0, page.height, page.width, y + 2 * page.height}, true);
	}
}

// Moves the target's start back by whole page rows and its contents down by as many. Everything
// kept in the target's pixel rows has to move along: the source's region, the valid and drawn
// areas and the dirty areas.
void GSRendererHW::GrowTargetUpward(GSTextureCache::Target& t, uint32_t block, int32_t pageRows, int32_t bufferRows)
{
	GSHwDrawRecord& record = draw_record;
	GSTextureCache::Source* source = record.source;
	// Page heights differ between formats, so one page row can be 32 rows of a 32-bit target but
	// 64 rows of a 16-bit buffer. The target moves by its own rows, while targetSize grows by
	// bufferRows, which counts in the draw's format.
	const int32_t rows = pageRows * PageSizeOf(t.Psm()).height;
	const float s = t.upscale;
	const int32_t width = t.gs_size.width;
	const int32_t height = t.gs_size.height;
	t.tex0_value.TBP0 = block;
	// Where the old picture goes, in upscaled texels: 448 rows at scale 2, moved by 32, land from
	// 64 to 960.
	const GSRect copy = {0, static_cast<int32_t>(static_cast<float>(rows) * s), static_cast<int32_t>(static_cast<float>(width) * s),
		static_cast<int32_t>(static_cast<float>(height + rows) * s)};
	t.ResizeTexture(width, height + rows, true, true, &copy, false);
	if (source && source->source_target == &t && source->uses_target_texture)
	{
		FollowTargetTexture(t);
		GSTextureCache::SourceRegion& region = source->tex_region;
		// The source must go on reading the same picture, which now lies lower. If it had no
		// vertical region it gets one, since the rows added above do not belong to it.
		if (region.HasY())
			region.SetY(static_cast<uint16_t>(region.MinY() + rows), static_cast<uint16_t>(region.MaxY() + rows));
		else
			region.SetY(static_cast<uint16_t>(rows), static_cast<uint16_t>(height + rows));
	}
	const auto down = [rows](GSRect& r) {
		r.top += rows;
		r.bottom += rows;
	};
	down(t.valid_area);
	// An empty area must stay empty; moving its edges could turn it into something that looks
	// drawn.
	if (!GSRectOps::IsEmpty(t.drawn_area))
		down(t.drawn_area);
	for (size_t i = 0; i < t.dirty_areas.Size(); i++)
	{
		// A dirty area is kept in the pixels of the format it was written with.
		GSDirtyArea& area = t.dirty_areas[i];
		const int32_t areaRows = pageRows * PageSizeOf(area.psm).height;
		area.rect.top += areaRows;
		area.rect.bottom += areaRows;
	}
	// The last block depends on the base and the areas changed above, and the merge that follows
	// compares block ranges, so this has to come first.
	t.RecomputeLastBlock();
	m_textureCache->MergeOverlappingTargets(t, source);
	record.targetSize.height += bufferRows;
}

// Rebinds the draw's source to the target's present texture after a resize or shift. Sources that
// do not sample this target's texture, or that are up to date, are left alone.
void GSRendererHW::FollowTargetTexture(const GSTextureCache::Target& t)
{
	GSTextureCache::Source* source = draw_record.source;
	if (source && source->source_target == &t && source->uses_target_texture &&
		(source->host_texture != t.host_texture || source->upscale != t.upscale || !(source->gs_size == t.gs_size)))
	{
		source->SetTexture(t.host_texture, t.upscale, t.gs_size, nullptr, true);
	}
}

// Colour and depth are addressed by the same pixel position, so a frame and a Z buffer at
// different offsets in their targets cannot be bound together. The depth is then kept in a
// temporary texture laid out at the frame's offset. One from an earlier draw is reused if its base
// and both page offsets match.
bool GSRendererHW::PrepareTemporaryDepth()
{
	GSHwDrawRecord& record = draw_record;
	GSTextureCache::Target& rt = *record.rt;
	GSTextureCache::Target& ds = *record.ds;
	const uint32_t frameBlock = static_cast<uint32_t>(working.FRAME.FBP) * 32;
	const uint32_t depthBlock = static_cast<uint32_t>(working.ZBUF.ZBP) * 32;
	const uint32_t frameOffset = (frameBlock - rt.Tbp0()) & BlockCompareMask;
	const uint32_t depthOffset = (depthBlock - ds.Tbp0()) & BlockCompareMask;
	record.framePages = PagesBetween(rt.Tbp0(), frameBlock);
	record.depthPages = PagesBetween(ds.Tbp0(), depthBlock);
	record.frameOffset = PagesToPixels(record.framePages, rt.Tbw(), PageSizeOf(static_cast<uint32_t>(working.FRAME.PSM)));
	record.depthOffset = PagesToPixels(record.depthPages, ds.Tbw(), PageSizeOf(static_cast<uint32_t>(working.ZBUF.PSM)));

	GSTexture* temporary = m_textureCache->TemporaryTexture();
	GSTextureCache::TemporaryTextureDesc desc = m_textureCache->TemporaryTextureInfo();
	const bool ownBase = desc.base_block == static_cast<int32_t>(ds.Tbp0());
	// Equal offsets need no temporary texture. One that still belongs to this depth target is
	// handled below all the same, because what was written to it has to be copied back.
	if (frameOffset == depthOffset && (!temporary || !ownBase))
		return true;

	temp_depth_active = 1;
	if (temporary)
	{
		// The fields are used as CreateTemporaryDepth fills them: y_offset holds the depth page
		// offset and third_word the frame page offset.
		const bool match = ownBase && desc.y_offset == record.depthPages && desc.third_word == record.framePages;
		if (!match)
		{
			// The copy back has to come before the release, or depth that so far exists in the
			// temporary texture alone would be lost.
			if (ownBase && temp_depth_written)
				CopyTemporaryDepthBack(desc);
			m_textureCache->ReleaseTemporaryTexture();
			temp_depth_active = 0;
			temp_depth_written = 0;
		}
		else
		{
			// desc.rect is the part of the temporary texture still waiting for the target's depth.
			// It is loaded once a draw overlaps it and tests against depth, then emptied so that
			// it is not loaded again over newer values.
			const GSRect pending = GSRectOps::ClampInto(m_drawRect, desc.rect);
			const uint32_t ztst = static_cast<uint32_t>(working.TEST.ZTST);
			const bool readsDepth = ztst == GSDepthTestMethod::GreaterEqual || ztst == GSDepthTestMethod::Greater;
			if (!GSRectOps::IsEmpty(pending) && readsDepth)
			{
				CopyDepthIntoTemporary(desc.rect);
				desc.rect = {};
				m_textureCache->SetTemporaryTextureRects(desc);
			}
		}
	}
	if (m_textureCache->TemporaryTexture() || frameOffset == depthOffset)
		return true;
	return CreateTemporaryDepth();
}

void GSRendererHW::CopyTemporaryDepthBack(const GSTextureCache::TemporaryTextureDesc& desc)
{
	GSHwDrawRecord& record = draw_record;
	GSTextureCache::Target& ds = *record.ds;
	GSTexture* temporary = m_textureCache->TemporaryTexture();
	GSDevice* device = GSActiveDevice;
	if (!device || !temporary || !ds.host_texture)
		return;
	// The offsets the texture was made for, not the current draw's.
	const GSSize depthPage = PageSizeOf(ds.Psm());
	// Both corners are added to the target's valid area. With the frame at (64, 0) and depth at
	// (0, 32), pixel (10, 10) is taken from (74, 10) of the temporary texture and written to (10,
	// 42) of the target.
	const std::array<int32_t, 2> depthAt = PagesToPixels(desc.y_offset, ds.Tbw(), depthPage);
	const std::array<int32_t, 2> frameAt = PagesToPixels(desc.third_word, record.rt->Tbw(), PageSizeOf(record.rt->Psm()));
	const GSRect valid = ds.valid_area;
	const float s = ds.upscale;
	const float tw = static_cast<float>(temporary->Width());
	const float th = static_cast<float>(temporary->Height());
	const GSRectF from = {(static_cast<float>(valid.left + frameAt[0]) * s) / tw, (static_cast<float>(valid.top + frameAt[1]) * s) / th,
		(static_cast<float>(valid.right + frameAt[0]) * s) / tw, (static_cast<float>(valid.bottom + frameAt[1]) * s) / th};
	const GSRectF to = {static_cast<float>(valid.left + depthAt[0]) * s, static_cast<float>(valid.top + depthAt[1]) * s,
		static_cast<float>(valid.right + depthAt[0]) * s, static_cast<float>(valid.bottom + depthAt[1]) * s};
	device->CopyStretched(temporary, from, ds.host_texture, to, false, 32, 32);
}

// The counterpart of CopyTemporaryDepthBack, for one rectangle in the frame's coordinates and with
// the current draw's offsets.
void GSRendererHW::CopyDepthIntoTemporary(const GSRect& rect)
{
	GSHwDrawRecord& record = draw_record;
	GSTextureCache::Target& ds = *record.ds;
	GSTexture* temporary = m_textureCache->TemporaryTexture();
	GSDevice* device = GSActiveDevice;
	if (!device || !temporary || !ds.host_texture)
		return;
	const float s = ds.upscale;
	// The difference leads from the frame's position to the depth's: with the frame at (64, 0) and
	// depth at (0, 32) it is (-64, 32), so pixel (74, 10) reads (10, 42) of the target.
	const int32_t dx = record.depthOffset[0] - record.frameOffset[0];
	const int32_t dy = record.depthOffset[1] - record.frameOffset[1];
	const float sw = static_cast<float>(ds.host_texture->Width());
	const float sh = static_cast<float>(ds.host_texture->Height());
	// The rectangle can reach past either texture, so its edges are capped at the size of the
	// temporary one and at 1.0 in the source.
	const GSRectF to = {std::min(static_cast<float>(rect.left) * s, static_cast<float>(temporary->Width())),
		std::min(static_cast<float>(rect.top) * s, static_cast<float>(temporary->Height())),
		std::min(static_cast<float>(rect.right) * s, static_cast<float>(temporary->Width())),
		std::min(static_cast<float>(rect.bottom) * s, static_cast<float>(temporary->Height()))};
	const GSRectF from = {std::min(static_cast<float>(rect.left + dx) * s / sw, 1.0f), std::min(static_cast<float>(rect.top + dy) * s / sh, 1.0f),
		std::min(static_cast<float>(rect.right + dx) * s / sw, 1.0f), std::min(static_cast<float>(rect.bottom + dy) * s / sh, 1.0f)};
	device->CopyStretched(ds.host_texture, from, temporary, to, false, 32, 32);
}

// Makes the temporary texture and fills it with the depth the draw may need. A true result does
// not promise a depth target: after a failed allocation a draw that does not read depth goes on
// with ds empty.
bool GSRendererHW::CreateTemporaryDepth()
{
	GSHwDrawRecord& record = draw_record;
	GSTextureCache::Target& rt = *record.rt;
	GSTextureCache::Target& ds = *record.ds;
	GSDevice* device = GSActiveDevice;
	// Pending changes from GS memory are applied to the target first, otherwise the copy would
	// start out with stale depth.
	ds.RefreshFromMemory(false);
	temp_depth_active = 1;

	const float s = ds.upscale;
	const GSSize size = record.targetSize;
	// The texture must hold the largest of both targets and the draw, because it is addressed with
	// the frame's offset. The limit applies to GS pixels, before the upscale: at scale 2 a side is
	// at most 4096.
	const int32_t width = static_cast<int32_t>(
		static_cast<float>(std::min(std::max({ds.gs_size.width, rt.gs_size.width, size.width}), TemporaryDepthLimit)) * s);
	const int32_t height = static_cast<int32_t>(
		static_cast<float>(std::min(std::max({ds.gs_size.height, rt.gs_size.height, size.height}), TemporaryDepthLimit)) * s);
	GSTexture* temporary = device ? device->FetchDepthStencil(width, height, true, true) : nullptr;
	if (!temporary)
	{
		Logging::VerboseWarningPrintf("HW: Temporary depth buffer creation failed.");
		temp_depth_active = 0;
		// Depth at the frame's offset inside ds would land on other pixels than the draw's: a draw
		// whose depth test does not read depth goes on without its depth part, any other is dropped.
		const uint32_t ztst = static_cast<uint32_t>(working.TEST.ZTST);
		const bool readsDepth = working.TEST.ZTE && (ztst == GSDepthTestMethod::GreaterEqual || ztst == GSDepthTestMethod::Greater);
		if (!readsDepth)
		{
			record.depthUnneeded = true;
			record.ds = nullptr;
			return true;
		}
		FinishDraw(true);
		return false;
	}

	const GSContextRegisters& live = env.CTXT[env.PRIM.CTXT];
	// If the live registers still name the same buffers, later draws will probably use the same
	// offsets, so the whole depth buffer is copied once. Otherwise the rectangle of this draw is
	// enough.
	const bool sameBuffers = live.ZBUF.ZBP == m_context->ZBUF.ZBP && live.FRAME.FBP == m_context->FRAME.FBP;
	const bool whole = sameBuffers && (!IsEightBitTargetRead() || NextDrawIsNextPage());
	const uint32_t ztst = static_cast<uint32_t>(working.TEST.ZTST);
	const bool readsDepth = ztst == GSDepthTestMethod::GreaterEqual || ztst == GSDepthTestMethod::Greater;
	const int32_t limitWidth = static_cast<int32_t>(working.FRAME.FBW) * 64;
	const std::array<int32_t, 2>& f = record.frameOffset;
	const std::array<int32_t, 2>& z = record.depthOffset;
	// Source coordinates are divided by the size in GS pixels and thus need no upscale, while the
	// destination is multiplied by it below.
	const float dw = static_cast<float>(ds.gs_size.width);
	const float dh = static_cast<float>(ds.gs_size.height);
	GSRectF from;
	GSRect to;
	if (whole)
	{
		// The copy starts at the depth's offset in the target, so just what lies beyond that
		// offset is left to take, and no more than the frame's width.
		const int32_t w = std::min(ds.gs_size.width - z[0], limitWidth);
		const int32_t h = ds.gs_size.height - z[1];
		from = {static_cast<float>(z[0]) / dw, static_cast<float>(z[1]) / dh, static_cast<float>(z[0] + w) / dw,
			static_cast<float>(z[1] + h) / dh};
		to = {f[0], f[1], f[0] + w, f[1] + h};
	}
	else
	{
		const GSRect r = m_drawRect;
		const int32_t dx = z[0] - f[0];
		const int32_t dy = z[1] - f[1];
		// One pixel more is taken to the right and below, but not beyond the width of the frame.
		const int32_t right = std::min(r.right + 1, r.left + limitWidth);
		from = {static_cast<float>(r.left + dx) / dw, static_cast<float>(r.top + dy) / dh, static_cast<float>(right + dx) / dw,
			static_cast<float>(r.bottom + 1 + dy) / dh};
		to = {r.left, r.top, right, r.bottom + 1};
	}
	// A draw that neither reads depth nor leaves any of it untouched needs no copy.
	const bool overwritten = !readsDepth && GSRectOps::Contains(m_drawRect, to);
	if (!overwritten && ds.host_texture)
	{
		const GSRectF scaled = {static_cast<float>(to.left) * s, static_cast<float>(to.top) * s, static_cast<float>(to.right) * s,
			static_cast<float>(to.bottom) * s};
		device->CopyStretched(ds.host_texture, from, temporary, scaled, false, 32, 32);
	}

	m_textureCache->SetTemporaryTexture(temporary);
	// Later draws compare these values in PrepareTemporaryDepth, and CopyTemporaryDepthBack uses
	// them to find the way back, so they must be the offsets this texture was laid out with.
	m_textureCache->SetTemporaryTextureInfo(static_cast<int32_t>(ds.Tbp0()), record.depthPages, record.framePages);
	record.targetSize.height = std::max(record.targetSize.height, static_cast<int32_t>(static_cast<float>(temporary->Height()) / s));
	return true;
}

// Colour and depth attachments must have the same size per pixel, so depth is resized when the
// upscales differ and the colour target's scale applies. A draw without a colour target keeps the
// scale chosen before.
void GSRendererHW::BindTargetsAtCommonScale()
{
	GSHwDrawRecord& record = draw_record;
	GSTextureCache::Target* rt = record.rt;
	GSTextureCache::Target* ds = record.ds;
	if (!rt)
		return;
	FollowTargetTexture(*rt);

	record.targetScale = rt->upscale;
	if (ds && ds->upscale != rt->upscale)
	{
		const float scale = record.targetScale;
		const GSSize gs = ds->gs_size;
		const int32_t s = static_cast<int32_t>(scale);
		const GSRect copy = {0, 0, gs.width * s, gs.height * s};
		// The sizes passed to ResizeTexture are already multiplied, so the target is treated as
		// unscaled during the call: 640x448 at scale 2 is passed as 1280x896. The real scale and
		// GS size have to be put back afterwards.
		ds->upscale = 1.0f;
		ds->ResizeTexture(static_cast<int32_t>(scale * static_cast<float>(gs.width)),
			static_cast<int32_t>(scale * static_cast<float>(gs.height)), true, true, &copy, false);
		ds->upscale = scale;
		ds->gs_size = gs;
		ds->rescale_pending = rt->rescale_pending;
	}

	// A 24-bit frame does not write alpha, so valid data in either nibble of the target's alpha
	// must survive the draw.
	if (GSPsmInfoFor(static_cast<uint32_t>(working.FRAME.PSM)).transferBits == 24 && (rt->alpha_lo_nibble_ok || rt->alpha_hi_nibble_ok))
		record.oldAlphaNeeded = true;

	// Leaves behind where this shuffle ends, for ChooseColorLookupBuffer to recognise a following
	// draw that continues it. Any other draw resets the end.
	if (channel_shuffle_active)
	{
		channel_shuffle_tbp = static_cast<int32_t>(working.TEX0.TBP0);
		channel_shuffle_end = OpenShuffleEnd;
		// The target's last block is used as the end if the target was last drawn by an earlier
		// draw. Otherwise the end stays open.
		if (rt->last_draw_number < static_cast<uint64_t>(s_drawCounter.load()))
		{
			// A buffer that runs past the end of memory has its last block below its base. Adding
			// the size of memory keeps the order: base 0x3F00 with last block 0xFF gives 0x40FF.
			const uint32_t last = rt->last_block < rt->Tbp0() ? rt->last_block + WrappedBlocks : rt->last_block;
			channel_shuffle_end = static_cast<int32_t>(last);
		}
	}
	else
	{
		channel_shuffle_end = NoShuffleEnd;
	}
}
