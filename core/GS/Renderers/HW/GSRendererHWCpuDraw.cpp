/*
 * Sorts draws by the working registers, the vertex trace and the state of the texture cache's
 * targets, mostly by ruling out cases until one answer is left. Not every check is passive:
 * deciding on a CPU draw can read a target back, and recognising a palette upload can strip a
 * target's alpha correction or request a memory read, so each should be asked only when its answer
 * will be used. Drawing on the CPU needs the primitive renderer to be set up first and a texture
 * cache to exist. The tall sprite path is the exception, since it performs the draw itself with
 * device textures and then writes the result to GS memory.
 */
#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "common/Logging.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"
#include "core/GS/Renderers/SW/GSCpuPrimitiveRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

// Which draws the CPU does better (small sprite draws into narrow buffers, palette uploads that
// the next draw loads from memory) and the CPU path that draws them: the software pipeline draws
// into GS memory and the texture cache hears what was written. Also the shape analyses of sprite
// lists: rescale copies under native scaling and sprites that tile their area.

namespace
{
	// Borrows the cache by reference and lives on the stack for one CPU render, so it must not be
	// kept after that call.
	class TextureCacheSink final : public GSWrittenAreaSink
	{
	public:
		explicit TextureCacheSink(GSTextureCache& cache)
			: m_cache(cache)
		{
		}

		// Targets too: the write happened behind the GPU's back.
		void InvalidateWrittenArea(const GSBufferLayout& layout, const GSRect& rect) override
		{
			m_cache.InvalidateWrittenArea(layout, rect, true);
		}

	private:
		GSTextureCache& m_cache;
	};

	// All sixteen low bits of the trace's equalMask must be set for the colour to count as
	// constant, hence the comparison with == and not a plain bit test.
	constexpr uint32_t EqualColours = 0xFFFF;
	constexpr uint32_t EqualZ = 1u << 18;

	// Shared edges still count as inside, so a rectangle is inside itself.
	bool Inside(const GSRect& r, const GSRect& outer)
	{
		return r.left >= outer.left && r.top >= outer.top && r.right <= outer.right && r.bottom <= outer.bottom;
	}

	// Right and bottom are exclusive: x ranges 0 to 8 and 8 to 16 only touch, and 8 < 8 fails. An
	// empty rectangle intersects nothing.
	bool Intersects(const GSRect& a, const GSRect& b)
	{
		return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
	}
} // namespace

// Calling this again replaces the earlier primitive renderer. The hook is a plain static function,
// which is why it gets the renderer as an argument.
void GSRendererHW::SetCpuPrimitiveRenderer(VectorIsa level)
{
	m_cpuPrimitives = std::make_unique<GSCpuPrimitiveRenderer>(GSCpuPrimitiveLevel(level));
	cpu_primitive_renderer = &RenderPrimitivesOnCpu;
}

bool GSRendererHW::RenderPrimitivesOnCpu(GSRendererHW& renderer, bool invalidate, bool record)
{
	// False here means nothing was drawn, so the caller still has the draw to do.
	if (!renderer.m_cpuPrimitives || !renderer.m_textureCache)
		return false;
	TextureCacheSink sink(*renderer.m_textureCache);
	return renderer.m_cpuPrimitives->Render(renderer, &sink, invalidate, record);
}

// Cheap option and register checks come first, then the draw splits into two cases: a texture that
// lies in a target, and everything else. Level 0 admits textured sprites only, level 1 other
// primitives too, and level 2 also mipmapped draws and draws that don't replace their destination.
bool GSRendererHW::ShouldDrawOnCpu(bool colorUnneeded, bool depthUnneeded, bool texturedSprite)
{
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	if (options.UserHacks_CPUSpriteRenderBW == 0)
		return false;
	if (!(depthUnneeded && !colorUnneeded && (texturedSprite || options.UserHacks_CPUSpriteRenderLevel != 0)))
		return false;

	const GIFRegFRAME& FRAME = working.FRAME;
	const uint32_t fbw = static_cast<uint32_t>(FRAME.FBW);
	// FBW counts units of 64 pixels. A width of 32 passes whatever the limit: with a limit of 1,
	// widths 1 and 32 go on and 10 is refused.
	if (fbw > options.UserHacks_CPUSpriteRenderBW && fbw != 32)
		return false;
	if (options.UserHacks_CPUSpriteRenderLevel < 2 && (MipmapEnabledForDraw() || !DrawReplacesDestination()))
		return false;
	// A split shuffle being collected is drawn on the GPU when it ends.
	if (split_shuffle_pages > 0)
		return false;

	const uint32_t fpsm = static_cast<uint32_t>(FRAME.PSM);
	const uint32_t fbmsk = static_cast<uint32_t>(FRAME.FBMSK);
	const GSPsmInfo& fi = GSPsmInfoFor(fpsm);
	// Only bits the format stores count. A format without alpha has storedAlpha 0, so its alpha is
	// never writable, whatever FBMSK says.
	const uint32_t storedRgb = fi.frameMask & 0x00FFFFFFu;
	const uint32_t storedAlpha = fi.frameMask & 0xFF000000u;
	const bool rgbWritable = (storedRgb & ~fbmsk) != 0;
	const bool alphaWritable = (storedAlpha & ~fbmsk) != 0;
	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	const GSVertexTraceState& trace = m_vertexTrace;
	const GIFRegTEX0& TEX0 = working.TEX0;
	const uint32_t tpsm = static_cast<uint32_t>(TEX0.PSM);

	GSTextureCache::Target* target = m_prim->TME ? m_textureCache->FindTargetContaining(static_cast<uint32_t>(TEX0.TBP0), tpsm) : nullptr;
	if (target)
	{
		if (!DrawReplacesDestination())
		{
			// The GPU holds the newest destination the draw blends with.
			const GSTextureCache::Target* frameTarget = m_textureCache->FindTargetContaining(static_cast<uint32_t>(FRAME.FBP) * 32, fpsm);
			if (frameTarget && frameTarget->dirty_areas.Empty() && frameTarget->color_channels_ok &&
				(storedAlpha == 0 || (frameTarget->alpha_lo_nibble_ok && frameTarget->alpha_hi_nibble_ok)))
			{
				return false;
			}
		}

		const GSPsmInfo& ti = GSPsmInfoFor(tpsm);
		const uint32_t tfx = static_cast<uint32_t>(TEX0.TFX);
		// MODULATE multiplies by the vertex colour, so black vertices make the texture's RGB
		// irrelevant. The highlight modes add vertex alpha, so alpha alone can make the result
		// visible, and DECAL ignores the vertex colour.
		const bool colourMayBeNonZero = trace.maxColour[0] > 0 || trace.maxColour[1] > 0 || trace.maxColour[2] > 0 ||
										((trace.maxColour[3] > 0) && tfx != GSTextureFunction::Modulate) || tfx == GSTextureFunction::Decal;
		// The first half covers AEM, where a black texel expands to alpha 0: the texture's RGB
		// then matters even if only alpha is used.
		const bool colourNeed =
			(ti.transferBits <= 24 && ti.paletteSize == 0 &&
				(!m_prim->ABE || (fbmsk & 0x00FFFFFFu) == 0x00FFFFFFu || ALPHA.C != GSBlendAlpha::Source || !OverwritesDestinationAlpha()) &&
				working.TEXA.AEM) ||
			(colourMayBeNonZero && (!m_prim->ABE || ti.storageBits < 16 || (rgbWritable && BlendUsesSourceColor())) && rgbWritable);
		bool alphaNeed = false;
		if (GSPsmChannelMask(tpsm) == 8 || (TEX0.TCC && (tfx != GSTextureFunction::Modulate || trace.maxColour[3] > 0)))
		{
			const GIFRegTEST& TEST = working.TEST;
			// Texture alpha matters only if something consumes it: a blend, the frame's own alpha,
			// or an alpha test that looks at the value. NEVER and ALWAYS come before LESS and
			// don't.
			alphaNeed = (m_prim->ABE && rgbWritable && BlendUsesSourceAlpha()) ||
						(TEST.ATE && TEST.ATST >= GSAlphaTestMethod::Less) || alphaWritable;
		}
		// The target doesn't hold the channels this draw needs, so the CPU takes them from GS
		// memory, and no read-back is made.
		if (colourNeed && !target->color_channels_ok)
			return true;
		if (alphaNeed && (GSPsmChannelMask(tpsm) & 8) && !(target->alpha_lo_nibble_ok && target->alpha_hi_nibble_ok))
			return true;

		bool touchesGpu = false;
		// The lower edge is truncated and the upper one rounded up, so a partly sampled texel
		// still counts: 3.2 to 7.1 becomes 3 to 8.
		const GSRect textureRect = {GSTruncateToInt(trace.minTexture[0]), GSTruncateToInt(trace.minTexture[1]),
			GSTruncateToInt(std::ceil(trace.maxTexture[0])), GSTruncateToInt(std::ceil(trace.maxTexture[1]))};
		if (target->dirty_areas.Empty())
		{
			const GSRect inTarget =
				m_textureCache->TranslateTargetRect(*target, static_cast<uint32_t>(TEX0.TBP0), tpsm, static_cast<uint32_t>(TEX0.TBW), textureRect, true);
			touchesGpu = Intersects(inTarget, target->drawn_area);
		}
		else
		{
			GSTextureRange range{};
			ComputeTextureRange(range, TEX0, working.CLAMP, (trace.filterFlags & GSVertexTraceState::FilterLinear) != 0, true);
			const uint32_t tbp = static_cast<uint32_t>(TEX0.TBP0);
			const uint32_t tbw = static_cast<uint32_t>(TEX0.TBW);
			const uint32_t start = GSLocalMemory::BlockNumberAt(tbp, tbw, tpsm, range.rect);
			const uint32_t end = GSLocalMemory::EndBlockOfRect(tbp, tbw, tpsm, range.rect);
			// The first dirty area whose blocks overlap the texture decides. With texture blocks
			// 100 to 107, an area of 96 to 127 contains them, so memory is newer and the CPU
			// draws. An area of 104 to 127 covers only part, which goes to the GPU if the formats
			// are compatible or the draw covers everything; otherwise the checks below decide.
			for (const GSDirtyArea& area : target->dirty_areas)
			{
				const uint32_t areaStart = GSLocalMemory::BlockNumberAt(target->Tbp0(), area.bw, area.psm, area.rect);
				const uint32_t areaEnd = GSLocalMemory::EndBlockOfRect(target->Tbp0(), area.bw, area.psm, area.rect);
				if (areaEnd < start || areaStart > end)
					continue;
				const bool inside = start >= areaStart && end <= areaEnd;
				if (inside || GSPsmCompatible(target->Psm(), tpsm) || DrawCoverage() == GSCoverageClass::FullCover)
					return inside;
				break;
			}
		}

		if (GSPsmCompatible(target->Psm(), tpsm))
			return false;
		if (target->wide_format && ti.storageBits == 16)
			return false;
		if (touchesGpu)
		{
			// The CPU reads GS memory: what the GPU drew there goes back first.
			m_textureCache->ReadbackTarget(*target, target->drawn_area);
		}
		return true;
	}

	// True when alpha and RGB are each fully masked or fully open. On a 32-bit frame 0xFF000000
	// passes, while 0x000000FF masks only part of RGB and fails.
	const bool wholeOrNothing = [&] {
		const uint32_t a = fbmsk & storedAlpha;
		const uint32_t c = fbmsk & storedRgb;
		return (a == 0 || a == storedAlpha) && (c == 0 || c == storedRgb);
	}();
	if (fbmsk == 0 || (fi.storageBits != 16 && wholeOrNothing))
	{
		const bool constantColour = (trace.equalMask & EqualColours) == EqualColours;
		if (!m_prim->ABE || !constantColour)
			return true;
		// The alpha range is computed only when a blend has to be judged, as an earlier step may
		// have filled it already.
		if (!trace.alphaRange.valid)
			ComputeDrawAlphaRange(0, 500);
		const bool dIsCs = ALPHA.D == GSBlendColor::Source;
		// The blend is (A - B) * C / 128 + D. These are the cases where it can reduce to the
		// source colour, so the destination isn't needed. With A = Cs, B = D = Cd and a source
		// alpha of 128, (Cs - Cd) * 128 / 128 + Cd is Cs.
		if ((dIsCs && (ALPHA.A == ALPHA.B || trace.alphaRange.max == 0)) ||
			(ALPHA.A == GSBlendColor::Source && ALPHA.D == ALPHA.B && trace.alphaRange.min == 128 && trace.alphaRange.max == 128))
		{
			return true;
		}
	}

	// From here the draw depends on where the newest frame pixels are: with no target they are in
	// memory, and with a target that has no dirty areas they are on the GPU.
	const GSTextureCache::Target* frameTarget = m_textureCache->FindTargetContaining(static_cast<uint32_t>(FRAME.FBP) * 32, fpsm);
	if (!frameTarget)
		return true;
	if (frameTarget->dirty_areas.Empty())
		return false;
	GIFRegTEX0 layout{};
	// FBP counts pages and TBP0 counts blocks, 32 to a page: page 70 is block 2240.
	layout.TBP0 = FRAME.FBP * 32;
	layout.TBW = FRAME.FBW;
	layout.PSM = FRAME.PSM;
	// Memory is newer only within the dirty areas, so a draw that reaches beyond them stays on the
	// GPU.
	return Inside(m_drawRect, frameTarget->dirty_areas.UnionIn(layout, {2048, 2048}));
}

// Returns 0 if the draw doesn't look like a palette upload, 1 if the CPU can draw it from GS
// memory, and 2 if its texture lies in a target with no dirty area over the part read. For 2 no
// memory read is requested, so memory may be out of date.
int32_t GSRendererHW::LooksLikeClutUpload()
{
	if (channel_shuffle_active || texture_shuffle_kind != 0)
		return 0;

	const GIFRegFRAME& FRAME = working.FRAME;
	const GIFRegTEST& TEST = working.TEST;
	const uint32_t fpsm = static_cast<uint32_t>(FRAME.PSM);
	const GSVertexTraceState& trace = m_vertexTrace;
	const bool points = trace.primclass == GSPrimClass::Point;
	// An alpha test of NEVER also keeps depth out when failing pixels write colour only. RGB_ONLY
	// counts just for formats other than the 32-bit one's group, whose low four PSM bits are zero.
	const bool noDepth = working.ZBUF.ZMSK || (TEST.ATE && TEST.ATST == GSAlphaTestMethod::Never &&
												  (TEST.AFAIL == GSAlphaFailMode::FrameOnly ||
													  (TEST.AFAIL == GSAlphaFailMode::RgbOnly && (fpsm & 0xF) != 0)));
	if (!noDepth && !points)
		return 0;
	if (!(trace.equalMask & EqualZ) || m_context->TEX1.MXL != 0)
		return 0;

	// A draw into a displayed buffer is taken for picture output, not a palette.
	const uint32_t display1 = static_cast<uint32_t>(m_regs->DISPFB1.value.FBP);
	const uint32_t display2 = static_cast<uint32_t>(m_regs->DISPFB2.value.FBP);
	if (FRAME.FBP == display1 || FRAME.FBP == display2)
		return 0;

	const GIFRegTEX0& TEX0 = working.TEX0;
	if (m_prim->TME)
	{
		if ((TEX0.TBP0 == display1 * 32 || TEX0.TBP0 == display2 * 32) && !(m_mem.Clut().PendingState() & GSClut::DirtyByDraw))
			return 0;
		// Equal buffer widths above 1 suggest an ordinary image copy, and a paletted texture would
		// itself need a CLUT.
		if ((FRAME.FBW != 1 && TEX0.TBW == FRAME.FBW) || GSPsmInfoFor(static_cast<uint32_t>(TEX0.PSM)).paletteSize != 0)
			return 0;
	}

	const GSPsmInfo& fi = GSPsmInfoFor(fpsm);
	if (fi.storageBits != GSPsmInfoFor(m_mem.Clut().StoredCpsm()).storageBits)
		return 0;
	// The draw has to begin within the first page of the frame buffer.
	const GSSize page = fi.pageSize;
	if (trace.minPosition[0] < 0.0f || trace.minPosition[1] < 0.0f || trace.minPosition[0] >= static_cast<float>(page.width) ||
		trace.minPosition[1] >= static_cast<float>(page.height))
	{
		return 0;
	}

	const float w = trace.maxPosition[0] - trace.minPosition[0];
	const float h = trace.maxPosition[1] - trace.minPosition[1];
	// A sprite's right edge is exclusive, but a point's position is the pixel itself. For points 0
	// to 15 the maximum is 15, and (15 + 1) & ~1 gives the 16 that the width test expects.
	const int32_t right = points ? ((GSTruncateToInt(trace.maxPosition[0]) + 1) & ~1) : GSTruncateToInt(trace.maxPosition[0]);
	// Eight points in a row span only 7, hence the lower limit. On a 64x32 page, points from 0,0
	// to 15,15 give w = h = 15 and right = 16, which passes.
	const bool paletteShaped = (w >= 7.0f || h >= 1.0f) &&
							   (w == static_cast<float>(page.width) || (w < static_cast<float>(page.width) && h <= static_cast<float>(page.height))) &&
							   (right == 8 || right == 16 || right == 32 || right == 64);
	if (!paletteShaped)
		return 0;

	// With no texture there is nothing to bring into memory first.
	if (!m_prim->TME)
		return 1;

	GSTextureRange range{};
	ComputeTextureRange(range, TEX0, working.CLAMP, (trace.filterFlags & GSVertexTraceState::FilterLinear) != 0, true);
	// The previous draw cleared the texture in memory: memory already holds it.
	if (FindRecentClearCovering(range.rect))
		return 1;

	const uint32_t tbp = static_cast<uint32_t>(TEX0.TBP0);
	const uint32_t tbw = static_cast<uint32_t>(TEX0.TBW);
	const uint32_t tpsm = static_cast<uint32_t>(TEX0.PSM);
	if (GraphicsOptions().UserHacks_GPUTargetCLUTMode)
	{
		if (GSTextureCache::Target* t = m_textureCache->FindTargetByRect(tbp, tbw, tpsm, range.rect))
		{
			// The alpha correction goes before the target can be offered as a palette source, and
			// it stays removed even if a dirty area then rules the target out.
			t->RemoveAlphaCorrection();
			bool clean = true;
			for (size_t i = 0; i < t->dirty_areas.Size() && clean; i++)
				clean = !Intersects(t->dirty_areas.RectAt(i, TEX0, range.rect, false), range.rect);
			if (clean)
				return 2;
		}
	}

	// Phrased as a transfer out of GS memory, so the texture's rectangle is brought up to date
	// before the CPU samples it.
	GIFRegBITBLTBUF transfer{};
	transfer.SBP = tbp;
	transfer.SBW = tbw;
	transfer.SPSM = tpsm;
	OnVideoMemoryRead(transfer, range.rect, false);
	return 1;
}

// A looser test with no side effects: it neither looks at the texture nor asks the cache. Blending
// is accepted only if every stored frame bit is masked, and the frame must be 64 pixels wide.
bool GSRendererHW::LooksLikeClutUploadLoose()
{
	if (channel_shuffle_active || texture_shuffle_kind != 0 || working.TEST.ATE)
		return false;

	const GIFRegFRAME& FRAME = working.FRAME;
	const uint32_t stored = GSPsmInfoFor(static_cast<uint32_t>(FRAME.PSM)).frameMask;
	if ((m_prim->ABE && (static_cast<uint32_t>(FRAME.FBMSK) & stored) != stored) || FRAME.FBW != 1 || m_context->TEX1.MXL != 0 ||
		!working.ZBUF.ZMSK || !(m_vertexTrace.equalMask & EqualZ))
	{
		return false;
	}

	const uint32_t primclass = m_vertexTrace.primclass;
	if (primclass == GSPrimClass::Point || primclass == GSPrimClass::Line)
		return true;
	// The palette may start in the frame's page or the one after. A CBP of 330 is page 10, so
	// frames at page 10 and page 9 match.
	const uint32_t clutPage = m_mem.Clut().StoredCbp() / 32;
	const uint32_t fbp = static_cast<uint32_t>(FRAME.FBP);
	return primclass == GSPrimClass::Sprite && (clutPage == fbp || clutPage == fbp + 1);
}

// Returns 1 for a shrinking copy, 2 for a blended enlargement or a stack of nearly coinciding
// shrinking sprites, and 0 for a draw that isn't treated as rescaling. It gives -1 when there is
// no source, for most one-to-one copies, and for a sprite stack that samples a target with
// rescale_pending set.
int32_t GSRendererHW::ClassifyRescaleDraw(const GSTextureCache::Source* source, bool primitivesMayOverlap)
{
	const uint8_t option = GraphicsOptions().UserHacks_native_scaling;
	if (option == 0)
		return 0;

	const GSVertexTraceState& trace = m_vertexTrace;
	const GIFRegTEX0& TEX0 = working.TEX0;
	const float textureWidth = std::ldexp(1.0f, static_cast<int>(TEX0.TW));
	const float textureHeight = std::ldexp(1.0f, static_cast<int>(TEX0.TH));
	const float dw = trace.maxPosition[0] - trace.minPosition[0];
	const float dh = trace.maxPosition[1] - trace.minPosition[1];
	// Texture extents are capped at the texture's size, so a repeating texture isn't mistaken for
	// a shrinking copy.
	const float tw = std::min(trace.maxTexture[0] - trace.minTexture[0], textureWidth);
	const float th = std::min(trace.maxTexture[1] - trace.minTexture[1], textureHeight);
	if (dw == 0.0f || dh == 0.0f || tw == 0.0f || th == 0.0f)
		return 0;

	const uint32_t count = m_indexBuffer->count;
	bool oneToOne = std::fabs(dw - tw) <= 1.0f && std::fabs(dh - th) <= 1.0f;
	// A single sprite (two indices) from a texture not made from a target counts as one-to-one
	// whatever its scale.
	if (source && !source->made_from_target && !oneToOne)
		oneToOne = count == 2;
	if (!source)
		return -1;
	const GSTextureCache::Target* st = source->made_from_target ? source->source_target : nullptr;
	if (source->made_from_target)
	{
		if (oneToOne && (option > 2 || (st && st->rescale_pending)))
			return -1;
	}
	else if (oneToOne)
	{
		return -1;
	}

	const uint32_t primclass = trace.primclass;
	const GSContextRegisters* next = NextContext();
	const GIFRegFRAME& FRAME = working.FRAME;
	// If the next draw samples this frame, its magnification filter counts as well as this draw's.
	const bool nextSamplesFrame = next && env.PRIM.TME && next->TEX0.TBP0 == FRAME.FBP * 32;
	const bool linearMag = m_context->TEX1.MMAG == GSMagFilter::Linear || (nextSamplesFrame && next->TEX1.MMAG == GSMagFilter::Linear);
	if (!m_prim->TME || (primclass != GSPrimClass::Triangle && primclass != GSPrimClass::Sprite) || !linearMag)
		return 0;

	const bool textureIsFrame = TEX0.TBP0 == FRAME.FBP * 32;
	const GSRect textureRect = {GSTruncateToInt(trace.minTexture[0]), GSTruncateToInt(trace.minTexture[1]),
		GSTruncateToInt(trace.maxTexture[0]), GSTruncateToInt(trace.maxTexture[1])};
	if ((textureIsFrame && Intersects(textureRect, m_drawRect)) || DrawUsesMipmaps())
		return 0;

	bool down = false;
	bool up = false;
	if (GSPsmInfoFor(static_cast<uint32_t>(TEX0.PSM)).storageBits > 8)
	{
		const bool pingPong = next && next->FRAME.FBP * 32 == TEX0.TBP0 && next->TEX0.TBP0 == FRAME.FBP * 32;
		// Both axes must shrink to 75% or less: 640x448 to 480x336 just qualifies, 512x336
		// doesn't. When the next draw goes back the other way between the same two buffers, any
		// shrink on both axes will do, provided the texture buffer isn't narrower than the
		// frame's.
		down = (dw < tw && dh < th && pingPong && !(TEX0.TBW < FRAME.FBW)) || (dw <= 0.75f * tw && dh <= 0.75f * th);
		GSSize usable = source->gs_size;
		if (st)
			usable = {st->valid_area.right - st->valid_area.left, st->valid_area.bottom - st->valid_area.top};
		const bool bigEnough = m_context->TEX1.MMIN == GSMinFilter::Linear || !st || option > 2 || st->rescale_pending ||
							   tw >= static_cast<float>(usable.width) / 2.0f || th >= static_cast<float>(usable.height) / 2.0f;
		if (down)
		{
			const int32_t outputWidth = m_pcrtc.OutputResolution(m_options).width;
			if (!(dw < static_cast<float>(outputWidth) && bigEnough && !textureIsFrame))
				return 0;
		}
		up = FRAME.FBW >= TEX0.TBW && (dw > 3.0f * tw || dh > 3.0f * th);
	}

	bool keptByScan = false;
	if (primitivesMayOverlap && (down || up))
	{
		// The caller's overlap flag is only a suspicion. A scan that proves the sprites separate
		// keeps the result; otherwise both directions are dropped, though the sprite stack test
		// below can still match.
		if (primclass == GSPrimClass::Sprite && CheckSpriteOverlap(false, false, 1.0f, nullptr) == GSPrimOverlap::No)
		{
			keptByScan = true;
		}
		else
		{
			down = false;
			up = false;
		}
	}

	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	if (up && m_prim->ABE && !DrawReplacesDestination())
		return 2;
	if (down && (OverwritesDestinationRgb() || OverwritesDestinationAlpha() || (m_prim->ABE && ALPHA.C == GSBlendAlpha::Fixed && ALPHA.FIX == 255)))
		return 1;

	if (primclass != GSPrimClass::Sprite || count < 3 || keptByScan)
		return 0;
	const GIFRegTEST& TEST = working.TEST;
	if (!st || m_context->TEX1.MMAG != GSMagFilter::Linear || (TEST.ZTE && TEST.ZTST != GSDepthTestMethod::Always) || !m_prim->ABE ||
		DrawReplacesDestination() ||
		GSPsmInfoFor(static_cast<uint32_t>(FRAME.PSM)).storageBits != GSPsmInfoFor(static_cast<uint32_t>(TEX0.PSM)).storageBits)
	{
		return 0;
	}

	const GSGuestVertex* v = m_vertexBuffer->vertices;
	const uint16_t* indices = m_indexBuffer->indices;
	// Each sprite is two indices. Positions and UV have four fraction bits, so x from 0 to 320 is
	// 20 pixels; ST is normalised and is scaled by the texture size. Absolute differences let
	// flipped sprites measure the same.
	const auto spriteSize = [&](uint32_t i, float& pw, float& ph, float& sw, float& sh) {
		const GSGuestVertex& a = v[indices[i]];
		const GSGuestVertex& b = v[indices[i + 1]];
		pw = std::fabs(static_cast<float>(static_cast<int32_t>(b.XY & 0xFFFF) - static_cast<int32_t>(a.XY & 0xFFFF))) / 16.0f;
		ph = std::fabs(static_cast<float>(static_cast<int32_t>(b.XY >> 16) - static_cast<int32_t>(a.XY >> 16))) / 16.0f;
		if (m_prim->FST)
		{
			sw = std::fabs(static_cast<float>(static_cast<int32_t>(b.UV & 0xFFFF) - static_cast<int32_t>(a.UV & 0xFFFF))) / 16.0f;
			sh = std::fabs(static_cast<float>(static_cast<int32_t>(b.UV >> 16) - static_cast<int32_t>(a.UV >> 16))) / 16.0f;
		}
		else
		{
			sw = std::fabs(b.S - a.S) * textureWidth;
			sh = std::fabs(b.T - a.T) * textureHeight;
		}
	};
	float pw;
	float ph;
	float sw;
	float sh;
	spriteSize(0, pw, ph, sw, sh);
	// Source times alpha added to the destination, with one constant vertex colour of at least 64
	// per channel. MODULATE treats 128 as one, so that is at least half brightness.
	const bool halfAdditive = ALPHA.A == GSBlendColor::Source && ALPHA.B == GSBlendColor::Zero && ALPHA.D == GSBlendColor::Destination &&
							  !(ALPHA.C == GSBlendAlpha::Fixed && ALPHA.FIX == 0) && TEX0.TFX == GSTextureFunction::Modulate &&
							  (trace.equalMask & EqualColours) == EqualColours && trace.minColour[0] >= 64 && trace.minColour[1] >= 64 &&
							  trace.minColour[2] >= 64;
	if (!(pw < sw && ph < sh) || !(halfAdditive || !oneToOne))
		return 0;
	if (!((pw != dw || ph != dh) || (sw != tw && sh != th)))
		return 0;
	// Each sprite must nearly fill the whole draw. Two 320-pixel sprites shifted by 2 give dw =
	// 322, which is within 4; sprites laid side by side are far outside it.
	if (std::fabs(pw - dw) > 4.0f || std::fabs(ph - dh) > 4.0f)
		return 0;
	for (uint32_t i = 2; i + 1 < count; i += 2)
	{
		float qw;
		float qh;
		float rw;
		float rh;
		spriteSize(i, qw, qh, rw, rh);
		if (qw != pw || qh != ph || rw != sw || rh != sh || (qw == dw && rw == tw) || (qh == dh && rh == th))
			return 0;
	}
	return st->rescale_pending ? -1 : 2;
}

// Checks texture continuity only along the axis the sprites advance on, and relies on index order:
// the same tiles listed in another order can fail.
bool GSRendererHW::SpritesTileWithoutGaps()
{
	const uint32_t count = m_indexBuffer->count;
	if (count == 2)
		return true;
	if (count < 2 || count % 2 != 0)
		return false;

	const GSGuestVertex* v = m_vertexBuffer->vertices;
	const uint16_t* indices = m_indexBuffer->indices;
	// A sprite's extent on one axis, in 1/16 units: position (X or Y) or texture (U or V).
	struct Span
	{
		int32_t start;
		int32_t end;
	};
	const auto span = [&](uint32_t i, bool texture, bool vertical) {
		const GSGuestVertex& a = v[indices[i]];
		const GSGuestVertex& b = v[indices[i + 1]];
		const uint32_t wa = texture ? a.UV : a.XY;
		const uint32_t wb = texture ? b.UV : b.XY;
		const int32_t pa = static_cast<int32_t>(vertical ? wa >> 16 : wa & 0xFFFF);
		const int32_t pb = static_cast<int32_t>(vertical ? wb >> 16 : wb & 0xFFFF);
		return Span{std::min(pa, pb), std::max(pa, pb)};
	};

	const Span firstX = span(0, false, false);
	const Span firstY = span(0, false, true);
	const int32_t width = (firstX.end - firstX.start) / 16;
	const int32_t height = (firstY.end - firstY.start) / 16;

	// Full-width rows follow one another in V; full-height columns in U.
	bool vertical;
	// The sprite's size is compared with the draw's right or bottom edge, not its extent. A sprite
	// from x = 10 to 650 is 640 wide and doesn't match a right edge of 650.
	if (width == m_drawRect.right)
		vertical = true;
	else if (height == m_drawRect.bottom)
		vertical = false;
	else
		return false;

	constexpr int32_t Tolerance = 15; // 15/16 texel
	const Span first = span(0, true, vertical);
	Span previous = first;
	for (uint32_t i = 2; i + 1 < count; i += 2)
	{
		const Span s = span(i, true, vertical);
		if (!vertical && s.start < previous.start)
		{
			// A new row of columns starts again at the left.
			if (s.start > Tolerance || std::abs((s.end - s.start) - previous.start) > Tolerance)
				return false;
		}
		else if (std::abs((s.end - s.start) - (first.end - first.start)) > Tolerance || std::abs(s.start - previous.end) > Tolerance ||
				 s.start == previous.start)
		{
			return false;
		}
		previous = s;
	}
	return true;
}

// Returns true when the caller should carry on with the normal draw, and false once the draw has
// been done here.
bool GSRendererHW::HandleTallSpriteDraw(GSTextureCache::Target* colorTarget, GSTextureCache::Source* source, const GSRect& drawRect)
{
	// Rows past 1024 lie beyond what a texture read reaches; a draw ending there copies normally.
	constexpr int32_t LastReachableRow = 1024;
	const GIFRegTEX0& TEX0 = working.TEX0;
	if (m_vertexBuffer->tail != 2 || m_vertexTrace.primclass != GSPrimClass::Sprite || !m_prim->TME || m_prim->ABE ||
		drawRect.bottom <= LastReachableRow || !colorTarget || !source || source->made_from_target || !source->host_texture ||
		TEX0.TBW == 0 || GraphicsOptions().UserHacks_TextureInsideRt != 0 || !GSActiveDevice)
	{
		return true;
	}

	GSDevice& device = *GSActiveDevice;
	// The distance in rows from the frame's start to the texture's, for formats with 32-row pages.
	// With TBP0 10240, FBP 0 and TBW 10 it is 1024, so frame row 1100 is texture row 76.
	const int32_t d = (static_cast<int32_t>(TEX0.TBP0) - static_cast<int32_t>(working.FRAME.FBP) * 32) / static_cast<int32_t>(TEX0.TBW);
	const int32_t width = source->gs_size.width;
	const int32_t oldHeight = source->gs_size.height;
	const int32_t height = std::max(oldHeight, drawRect.bottom - d);
	const GSTextureFormat format = source->host_texture->Format();
	GSTexture* texture = device.AllocateTexture(width, height, 1, format, true);
	GSTexture* rt = device.FetchRenderTarget(width, height, format, false, true);
	// Either allocation may fail alone. The source hasn't been changed yet, so the normal draw can
	// still use it.
	if (!texture || !rt)
	{
		Logging::InfoErrorPrintf("Failed to allocate %dx%d textures for a tall sprite draw.", width, height);
		device.ReturnTextureToPool(texture);
		device.ReturnTextureToPool(rt);
		return true;
	}

	// The new, taller texture starts as the old one, and so does the render target.
	GSTexture* old = source->host_texture;
	const GSRect oldRect = {0, 0, old->Width(), old->Height()};
	device.CopyRegion(old, rt, oldRect, 0, 0);
	device.CopyRegion(old, texture, oldRect, 0, 0);
	// Both copies come before this swap, and `old` isn't used after it.
	source->SetTexture(texture, 1.0f, {width, height}, nullptr, false);
	GSTextureCache::SourceRegion& region = source->tex_region;
	// A region that ended at the old bottom is stretched to the new one, or the added rows would
	// stay outside it.
	if (region.HasY() && region.MaxY() == oldHeight)
		region.SetY(region.MinY(), static_cast<uint16_t>(height));

	const GSRect destination = {drawRect.left, drawRect.top - d, drawRect.right, drawRect.bottom - d};
	const GSVertexTraceState& trace = m_vertexTrace;
	const float tw = static_cast<float>(width);
	const float th = static_cast<float>(height);
	// Normalised by the new size, since the enlarged texture is now the one sampled: row 256 of
	// 1024 is 0.25.
	const GSRectF range = {trace.minTexture[0] / tw, trace.minTexture[1] / th, trace.maxTexture[0] / tw, trace.maxTexture[1] / th};
	const bool linear = (trace.filterFlags & GSVertexTraceState::FilterLinear) != 0;
	// The sprite reads and writes the same image, so it is drawn into the separate render target
	// and then copied back as a whole.
	device.CopyStretched(texture, range, rt,
		{static_cast<float>(destination.left), static_cast<float>(destination.top), static_cast<float>(destination.right),
			static_cast<float>(destination.bottom)},
		linear, 0xF, 0);
	device.CopyRegion(rt, texture, {0, 0, width, height}, 0, 0);
	device.ReturnTextureToPool(rt);

	// The destination can reach outside the texture, so it is clipped before its pixels are
	// written to memory.
	const GSRect written = {std::max(destination.left, 0), std::max(destination.top, 0), std::min(destination.right, width),
		std::min(destination.bottom, height)};
	m_textureCache->WriteSourceToMemory(*source, written);
	m_textureCache->RemoveTargetsInside(colorTarget);
	return false;
}
