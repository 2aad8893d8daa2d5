// Before-draw hooks: they see the draw once its targets and texture are known and may do its work
// some other way.

#include "core/GS/Renderers/HW/GameHooks/GSGameHookSet.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

bool GSGameHooks::OI_ArTonelico2(GSRendererHW& r, GSTexture*, GSTexture* ds, GSTextureCache::Source*)
{
	// A two-vertex sprite at depth 0 that always passes the depth test clears the depth buffer.
	const GSRendererHW::WorkingRegisters& w = r.working;
	constexpr uint32_t ClearFrameWidth = 10;
	if (ds && r.m_vertexBuffer->tail == 2 && !r.m_prim->TME && w.FRAME.FBW == ClearFrameWidth &&
		r.m_vertexBuffer->vertices[0].Z == 0 && w.TEST.ZTST == GSDepthTestMethod::Always)
		GSDevice::MarkDepthClear(ds, 0.0f);
	return true;
}

bool GSGameHooks::OI_PointListPalette(GSRendererHW& r, GSTexture*, GSTexture*, GSTextureCache::Source*)
{
	const GSRendererHW::WorkingRegisters& w = r.working;
	const GIFRegPRIM& prim = *r.m_prim;
	const GSContextRegisters& context = *r.m_context;
	const GSDrawingEnvironment& env = *r.m_drawEnv;
	const GSVertexTraceState& trace = r.m_vertexTrace;
	const GSRect& rect = r.m_drawRect;
	const GSVertexBuffer& vb = *r.m_vertexBuffer;
	constexpr int32_t MaxSide = 64;
	constexpr uint32_t MaxPoints = 256;
	constexpr uint64_t DepthTestGreater = 2; // ZTST bit 1: GEQUAL or GREATER

	if (trace.primclass != GSPrimClass::Point || prim.TME || rect.right - rect.left > MaxSide || rect.bottom - rect.top > MaxSide ||
		vb.tail > MaxPoints)
		return true;
	const GIFRegALPHA& alpha = context.ALPHA;
	if (prim.ABE && (alpha.A != alpha.B || alpha.D != GSBlendColor::Source))
		return true;
	if (prim.FGE || prim.AA1 || prim.FIX || context.FRAME.PSM != GSPsm::C_32 || env.DTHE.DTHE)
		return true;
	const GIFRegTEST& test = w.TEST;
	if (test.ATE || test.DATE || (test.ZTE && (test.ZTST & DepthTestGreater)))
		return true;
	if (test.ZTE && test.ZTST != GSDepthTestMethod::Never && !w.ZBUF.ZMSK)
		return true;
	if (w.TEX0.CSM || env.PABE.PABE || context.FBA.FBA || w.FRAME.FBMSK != 0)
		return true;
	if (trace.minPosition[0] == trace.maxPosition[0] && trace.minPosition[1] == trace.maxPosition[1])
		return true;

	// Each point is one pixel of a palette the game builds in memory: write them there directly.
	const uint32_t base = w.FRAME.Block();
	const uint32_t width = static_cast<uint32_t>(w.FRAME.FBW);
	const int32_t ofx = static_cast<int32_t>(context.XYOFFSET.OFX);
	const int32_t ofy = static_cast<int32_t>(context.XYOFFSET.OFY);
	uint32_t* vm = r.m_mem.vm32();
	for (uint32_t i = 0; i < vb.tail; i++)
	{
		const GSGuestVertex& v = vb.vertices[i];
		const int32_t x = (static_cast<int32_t>(v.XY & 0xFFFFu) - ofx) / 16;
		const int32_t y = (static_cast<int32_t>(v.XY >> 16) - ofy) / 16;
		// The rectangle's right and bottom edges are outside it.
		if (x < rect.left || x >= rect.right || y < rect.top || y >= rect.bottom)
			continue;
		vm[GSLocalMemory::PixelAddress32(x, y, base, width)] = static_cast<uint32_t>(v.R) | (static_cast<uint32_t>(v.G) << 8) |
																(static_cast<uint32_t>(v.B) << 16) | (static_cast<uint32_t>(v.A) << 24);
	}
	r.m_textureCache->InvalidateWrittenArea(GSBufferLayout(base, width, GSPsm::C_32), rect, true);
	return false;
}

bool GSGameHooks::OI_DBZBTGames(GSRendererHW& r, GSTexture*, GSTexture*, GSTextureCache::Source* source)
{
	// Small textures the game draws pixel by pixel into memory; a copy of a target stays on the GPU.
	if (source && source->source_target)
		return true;
	const GSRect& rect = r.m_drawRect;
	const bool tile = rect == GSRect{0, 0, 16, 16} || rect == GSRect{0, 0, 64, 64};
	if (!tile || !r.CanDrawSpritesInMemory())
		return true;
	r.DrawSpritesInMemory();
	return false;
}

bool GSGameHooks::OI_BurnoutGames(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* source)
{
	if (!OI_PointListPalette(r, rt, ds, source))
		return false;
	if (source && source->source_target)
		return true;
	if (!r.CanDrawSpritesInMemory() || !r.m_prim->TME)
		return true;
	r.DrawSpritesInMemory();
	return false;
}
