// The hardware draw pipeline's entry: the working registers, the skip counter, the draw-wide
// simplifications that decide whether the draw writes anything at all, the pending colour-clip
// write-back, the draw rectangle and the texture-use decision. Every way out before the texture
// cache is asked is a plain return; later ones end the draw through FinishDraw.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "common/Logging.h"
#include "core/GS/State/GSDrawAnalysis.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/GSDrawFacts.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <cmath>

namespace
{
	// Large ST coordinates are rewritten beyond this many texture sizes.
	constexpr float LargeSTLimit = 16.0f;
	// The constant alpha AA1 coverage gives a primitive the renderer cannot draw with coverage.
	constexpr uint32_t CoverageAlpha = 128;
	// The texture alpha maximum that makes the alpha-range service take TEXA and the palette.
	constexpr int32_t UnknownTextureAlpha = 500;
	// The draw rectangle's corners sit this far in from the pixel centres they round to.
	constexpr float DrawRectBias = 0.4f;
	// An alpha bit of a 32-bit pixel word, and the colour bytes' bits.
	constexpr uint32_t AlphaBits = 0xFF000000u;
	constexpr uint32_t ColorBits = 0x00FFFFFFu;
	// The bits a 16-bit frame stores of a pixel word, and a 32-bit one's alpha.
	constexpr uint32_t Stored16Bits = 0xFF070707u;

	bool AlphaTestPasses(uint32_t atst, uint32_t aref, uint32_t alpha)
	{
		switch (atst)
		{
			case GSAlphaTestMethod::Never:
				return false;
			case GSAlphaTestMethod::Always:
				return true;
			case GSAlphaTestMethod::Less:
				return alpha < aref;
			case GSAlphaTestMethod::LessEqual:
				return alpha <= aref;
			case GSAlphaTestMethod::Equal:
				return alpha == aref;
			case GSAlphaTestMethod::GreaterEqual:
				return alpha >= aref;
			case GSAlphaTestMethod::Greater:
				return alpha > aref;
			default:
				return alpha != aref;
		}
	}
} // namespace

void GSRendererHW::RenderDraw()
{
	BeginDraw();
	if (!EnterDraw())
		return;
	if (!ContinueChannelShuffle())
		return;
	if (!SimplifyDraw())
		return;
	ResolvePendingColorClip();
	if (!ComputeDrawRectangle())
		return;
	if (!DecideTextureUse())
		return;
	if (!DecidePreservation())
		return;
	if (!LookupDrawSource())
		return;
	if (!LookupDrawTargets())
		return;
	if (!PrepareDrawTargets())
		return;

	GSHwDrawRecord& record = draw_record;
	DrawTargetOutcome outcome;
	outcome.drawRect = m_drawRect;
	outcome.shuffleOrClear = record.shuffleOrClear;
	outcome.displayGrow = DisplayRuleGrows();
	outcome.overlappedColor = record.overlappedColor;
	outcome.overlappedDepth = record.overlappedDepth;
	outcome.frameOffset = record.frameOffset;
	outcome.depthOffset = record.depthOffset;
	// Device clears have done the draw already.
	if (!record.deviceCleared)
		SubmitDrawConfig(record.rt, record.ds, record.source);
	UpdateAfterDraw(record.rt, record.ds, outcome);
}

void GSRendererHW::BeginDraw()
{
	LoadWorkingRegisters();
	m_coverageClass = GSCoverageClass::Unknown;
	m_drawArea = {};
	m_drawAreaUnscissored = {};
	draw_record = {};
}

bool GSRendererHW::RunSkipDrawHook()
{
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	if (skip_draw_hook && !skip_draw_hook(*this, skip_count))
		return false;

	if (skip_count == 0 && options.UserHacks_SkipDraw_End > 0)
	{
		if (!m_prim->TME)
			return false;
		const GSContextRegisters& context = *m_context;
		const uint32_t tpsm = static_cast<uint32_t>(context.TEX0.PSM);
		const uint32_t fbp = static_cast<uint32_t>(context.FRAME.FBP) * 32;
		if (GSPsmInfoFor(tpsm).isDepth ||
			GSPsmPagesConflict(fbp, static_cast<uint32_t>(context.FRAME.PSM), static_cast<uint32_t>(context.TEX0.TBP0), tpsm))
		{
			skip_delay = options.UserHacks_SkipDraw_Start;
			skip_count = options.UserHacks_SkipDraw_End;
		}
	}

	if (skip_count > 0)
	{
		skip_count--;
		if (skip_delay < 2)
			return true;
		skip_delay--;
	}
	return false;
}

bool GSRendererHW::EnterDraw()
{
	if (RunSkipDrawHook())
		return false;

	// A black point of no size queued before the game moved on to other primitives is a
	// leftover of the kick, not a draw.
	const GSVertexTraceState& trace = m_vertexTrace;
	constexpr uint32_t AllColorBytesEqual = 0xFFFF;
	const bool atOrigin = GSTruncateToInt(trace.minPosition[0]) == 0 && GSTruncateToInt(trace.minPosition[1]) == 0 &&
						  GSTruncateToInt(trace.maxPosition[0]) == 0 && GSTruncateToInt(trace.maxPosition[1]) == 0;
	bool black = true;
	for (int32_t channel : trace.maxColour)
		black = black && std::clamp(channel, 0, 255) == 0;
	return !(atOrigin && black && (trace.equalMask & AllColorBytesEqual) == AllColorBytesEqual &&
			 m_prim->PRIM == GSPrimType::Point && env.PRIM.PRIM != GSPrimType::Point);
}

uint32_t GSRendererHW::DepthWriteMaskOfDraw() const
{
	const GIFRegTEST& TEST = working.TEST;
	if (working.ZBUF.ZMSK || !TEST.ZTE)
		return 0xFFFFFFFFu;
	// An alpha test that always fails keeps Z only when it keeps exactly Z.
	if (TEST.ATE && TEST.ATST == GSAlphaTestMethod::Never && TEST.AFAIL != GSAlphaFailMode::DepthOnly)
		return 0xFFFFFFFFu;
	return 0;
}

bool GSRendererHW::ZTestAlwaysPasses() const
{
	const GIFRegTEST& TEST = working.TEST;
	if (!TEST.ZTE || TEST.ZTST < GSDepthTestMethod::GreaterEqual)
		return true;
	if (TEST.ZTST != GSDepthTestMethod::GreaterEqual || !(m_vertexTrace.equalMask & GSVertexTraceState::EqualZ))
		return false;
	const uint32_t vertex = m_prim->PRIM == GSPrimType::Sprite ? 1 : 0;
	return m_vertexBuffer->vertices[vertex].Z >= MaxDepthFor(static_cast<uint32_t>(working.ZBUF.PSM));
}

bool GSRendererHW::FrameWritesNothingVisible()
{
	const GIFRegTEST& TEST = working.TEST;
	if (TEST.DATE)
		return false;
	if (TEST.ATE && TEST.ATST == GSAlphaTestMethod::Never && TEST.AFAIL == GSAlphaFailMode::DepthOnly)
		return true;

	const uint32_t written = draw_record.formatBits & ~draw_record.frameMask;
	if (written > ColorBits)
		return false;
	if (written == 0)
		return true;

	// Only colour bits are written: the draw leaves them as they are when it blends to Cd.
	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	if (!m_prim->ABE || ALPHA.D != GSBlendColor::Destination)
		return false;
	if (ALPHA.A == ALPHA.B || (ALPHA.C == GSBlendAlpha::Fixed && ALPHA.FIX == 0) || ALPHA.C == GSBlendAlpha::Reserved)
		return true;
	if (ALPHA.C == GSBlendAlpha::Source)
	{
		if (!m_vertexTrace.alphaRange.valid)
			ComputeDrawAlphaRange(0, UnknownTextureAlpha);
		return m_vertexTrace.alphaRange.max == 0;
	}
	return false;
}

bool GSRendererHW::SimplifyDraw()
{
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	GSHwDrawRecord& record = draw_record;
	GIFRegTEST& TEST = working.TEST;
	const GIFRegPRIM& PRIM = *m_prim;

	if (options.UserHacks_RewriteLargeSTCoords)
		RewriteLargeST(LargeSTLimit, LargeSTLimit, false);

	// Destination alpha of a format without alpha has no meaning the draw could follow.
	if ((working.FRAME.PSM & 0xF) == GSPsm::C_24 && m_context->TEST.DATE)
		return false;

	record.frameMask = static_cast<uint32_t>(working.FRAME.FBMSK);
	record.depthMask = DepthWriteMaskOfDraw();
	record.formatBits = GSPsmInfoFor(static_cast<uint32_t>(working.FRAME.PSM)).frameMask;

	const uint32_t tpsm = static_cast<uint32_t>(working.TEX0.PSM);
	if (PRIM.TME && GSPsmInfoFor(tpsm).paletteSize != 0)
	{
		m_mem.Clut().ExpandPalette32(working.TEX0, working.TEXA);
		ComputeDrawAlphaRange(0, 255);
	}

	if (TEST.ATE && ResolveAlphaTestMasks(record.frameMask, record.depthMask))
		TEST.ATE = 0;

	// AA1 coverage the renderer cannot draw leaves the source alpha at a constant, which settles
	// the alpha test for the whole draw.
	if (CoverageAlphaUnsupported() && TEST.ATE && TEST.ATST >= GSAlphaTestMethod::Less)
	{
		const bool passes = AlphaTestPasses(static_cast<uint32_t>(TEST.ATST), static_cast<uint32_t>(TEST.AREF), CoverageAlpha);
		TEST.ATST = GSAlphaTestMethod::Never;
		if (passes)
			TEST.ATE = 0;
	}

	working.FRAME.FBMSK = record.frameMask;
	working.ZBUF.ZMSK = record.depthMask != 0 ? 1 : 0;

	record.colorUnneeded = FrameWritesNothingVisible();
	record.zTestAlwaysPasses = ZTestAlwaysPasses();
	record.depthUnneeded = record.depthMask != 0 && (record.zTestAlwaysPasses || record.colorUnneeded);
	if (record.zTestAlwaysPasses || record.depthUnneeded)
		TEST.ZTST = GSDepthTestMethod::Always;
	return !(record.colorUnneeded && record.depthUnneeded);
}

void GSRendererHW::ResolvePendingColorClip()
{
	GSDevice* device = GSActiveDevice;
	if (!device || !device->ColourClipTarget() || draw_record.colorUnneeded)
		return;

	// Earlier draws left wrapped colours of their frame in the colour-clip texture. A draw into
	// another frame, or one reading that frame, needs them back in the frame's target first.
	const GIFRegFRAME& frame = draw_config.colclip_frame;
	const uint32_t base = static_cast<uint32_t>(frame.FBP) * 32;
	const bool otherFrame = frame.FBP != working.FRAME.FBP;
	const bool readsFrame = !otherFrame && m_prim->TME && base == working.TEX0.TBP0;
	if (!otherFrame && !readsFrame)
		return;

	GSTextureCache::TargetLookup lookup;
	lookup.tex0.TBP0 = base;
	lookup.tex0.TBW = frame.FBW;
	lookup.tex0.PSM = frame.PSM;
	lookup.size = {1, 1};
	lookup.scale = CurrentTargetScale();
	lookup.kind = GSTextureCache::ColorTarget;
	lookup.used = true;
	lookup.frame_mask = draw_record.frameMask;
	lookup.preload = true;
	lookup.keep_alpha = true;
	lookup.draw_rect = {0, 0, 1, 1};
	lookup.is_shuffle = true;
	GSTextureCache::Target* target = m_textureCache->FindOrCreateTarget(lookup);
	if (!target)
	{
		Logging::WriteView(LogLevel::Warning, ConsoleColour::StrongOrange, "HW: Error resolving colclip texture for pre-draw resolve");
		return;
	}
	device->ResolveColorClip(target->host_texture, draw_config.colclip_update_area);
}

bool GSRendererHW::ComputeDrawRectangle()
{
	const GSVertexTraceState& trace = m_vertexTrace;
	// Nearest with ties to even, the rounding mode the rasterizer rounds pixel centres with.
	const auto round = [](float v) { return GSTruncateToInt(std::nearbyint(v + DrawRectBias)); };
	GSRect rect{round(trace.minPosition[0]), round(trace.minPosition[1]), round(trace.maxPosition[0]), round(trace.maxPosition[1])};
	if (rect.right == rect.left)
		rect.right = rect.left + 1;
	if (rect.bottom == rect.top)
		rect.bottom = rect.top + 1;
	m_drawAreaUnscissored = rect;

	const int32_t* scissor = m_context->scissor;
	rect.left = std::clamp(rect.left, scissor[0], scissor[2]);
	rect.right = std::clamp(rect.right, scissor[0], scissor[2]);
	rect.top = std::clamp(rect.top, scissor[1], scissor[3]);
	rect.bottom = std::clamp(rect.bottom, scissor[1], scissor[3]);
	m_drawArea = rect;
	m_drawRect = rect;
	return rect.left < rect.right && rect.top < rect.bottom;
}

bool GSRendererHW::DecideTextureUse()
{
	GSHwDrawRecord& record = draw_record;
	const GIFRegPRIM& PRIM = *m_prim;
	texture_in_use = 0;
	if (PRIM.TME)
	{
		const bool frame16 = GSPsmInfoFor(static_cast<uint32_t>(working.FRAME.PSM)).formatClass ==
							 static_cast<uint16_t>(GSFormatClass::Color16);
		const uint32_t unstored = frame16 ? Stored16Bits : AlphaBits;
		const bool colorWritten = (record.frameMask | unstored) != 0xFFFFFFFFu;
		bool uses = true;
		if (PRIM.ABE && colorWritten && GSDrawFacts::BlendMakesBlack(m_context->ALPHA))
			uses = working.TEX0.TCC != 0;
		if (uses && record.colorUnneeded)
			uses = working.TEST.ATE && working.TEST.ATST >= GSAlphaTestMethod::Less;
		texture_in_use = uses ? 1 : 0;
	}

	const bool texturedSprite = texture_in_use && m_vertexTrace.primclass == GSPrimClass::Sprite;
	if (ShouldDrawOnCpu(record.colorUnneeded, record.depthUnneeded, texturedSprite) && cpu_primitive_renderer &&
		cpu_primitive_renderer(*this, true, true))
	{
		return false;
	}
	return true;
}
