// Skip-draw hooks that decide from the draw's registers alone: they skip draws, rewrite the
// working registers or vertices, or hand the draw to the CPU renderer.

#include "core/GS/Renderers/HW/GameHooks/GSGameHookSet.h"

#include "core/GS/Memory/GSLocalMemory.h"

#include <cmath>
#include <vector>

namespace
{
	using Working = GSRendererHW::WorkingRegisters;

	uint32_t Fbp(const Working& w) { return static_cast<uint32_t>(w.FRAME.FBP); }
	uint32_t FrameBlock(const Working& w) { return w.FRAME.Block(); }
	uint32_t Fbw(const Working& w) { return static_cast<uint32_t>(w.FRAME.FBW); }
	uint32_t Fpsm(const Working& w) { return static_cast<uint32_t>(w.FRAME.PSM); }
	uint32_t Fbmsk(const Working& w) { return static_cast<uint32_t>(w.FRAME.FBMSK); }
	uint32_t Tbp(const Working& w) { return static_cast<uint32_t>(w.TEX0.TBP0); }
	uint32_t Tbw(const Working& w) { return static_cast<uint32_t>(w.TEX0.TBW); }
	uint32_t Tpsm(const Working& w) { return static_cast<uint32_t>(w.TEX0.PSM); }

	// The alpha bits of a 32-bit pixel word, and its colour bits.
	constexpr uint32_t AlphaBits = 0xFF000000u;
	constexpr uint32_t ColorBits = 0x00FFFFFFu;

	// Sets the count of draws to skip, this one included; the counter takes it from here.
	bool Skip(int32_t& skip, int32_t count)
	{
		skip = count;
		return true;
	}

	// X of a vertex's XY word moved by dx (1/16 pixels), Y left alone.
	void MoveVertexX(GSGuestVertex& v, int32_t dx)
	{
		const uint32_t x = (v.XY + static_cast<uint32_t>(dx)) & 0xFFFFu;
		v.XY = (v.XY & 0xFFFF0000u) | x;
	}

	void MoveVertexY(GSGuestVertex& v, int32_t dy)
	{
		const uint32_t y = ((v.XY >> 16) + static_cast<uint32_t>(dy)) & 0xFFFFu;
		v.XY = (v.XY & 0xFFFFu) | (y << 16);
	}
} // namespace

bool GSGameHooks::GSC_Manhunt2(GSRendererHW& r, int32_t& skip)
{
	const Working& w = r.working;
	constexpr int32_t Draws = 640;
	if (skip == 0 && r.m_prim->TME && Fbp(w) == 0x1E1 && Fpsm(w) == GSPsm::C_32 && Tbp(w) == 0x1400 && Tpsm(w) == GSPsm::P_8)
		return Skip(skip, Draws);
	return true;
}

bool GSGameHooks::GSC_MidnightClub3(GSRendererHW& r, int32_t& skip)
{
	const Working& w = r.working;
	const uint32_t block = FrameBlock(w);
	if (skip == 0 && r.m_prim->TME && Fpsm(w) == GSPsm::C_32 && block >= 0x1D01 && block <= 0x2A00 && Tpsm(w) == GSPsm::P_8H)
		return Skip(skip, 1);
	return true;
}

bool GSGameHooks::GSC_SacredBlaze(GSRendererHW& r, int32_t& skip)
{
	const Working& w = r.working;
	if (skip != 0)
		return true;
	const uint32_t block = FrameBlock(w);
	const bool frame = block == 0x2680 || block == 0x26C0 || block == 0x2780 || block == 0x2880 || block == 0x2A80;
	const uint32_t tbp = Tbp(w);
	const bool texture = !r.m_prim->TME || tbp == 0 || tbp == 0xE00 || tbp == 0x3E00;
	if (!frame || Tpsm(w) != GSPsm::C_32 || Fbw(w) >= 3 || !texture)
		return true;
	constexpr uint32_t FirstInvalidatingBlock = 0x1001;
	r.cpu_primitive_renderer(r, tbp >= FirstInvalidatingBlock, false);
	return Skip(skip, 1);
}

bool GSGameHooks::GSC_GuitarHero(GSRendererHW& r, int32_t& skip)
{
	const Working& w = r.working;
	// The low bit of MMIN: minification of the nearest texel or bilinear.
	const bool minLinear = (r.m_context->TEX1.MMIN & 1) != 0;
	if (skip != 0 || Tbw(w) >= 5 || !r.m_prim->TME || Fbw(w) >= 5 || minLinear)
		return true;
	// The draw's depth is left cleared in memory, as the game expects it.
	const GSBufferLayout depth(r.m_context->ZBUF.Block(), Fbw(w), static_cast<uint32_t>(r.m_context->ZBUF.PSM));
	r.FillLocalMemory(depth, r.m_drawRect, 0);
	constexpr uint32_t KeptFrame = 0x16E;
	r.cpu_primitive_renderer(r, Fbp(w) != KeptFrame, false);
	return Skip(skip, 1);
}

bool GSGameHooks::GSC_TalesOfLegendia(GSRendererHW& r, int32_t& skip)
{
	const Working& w = r.working;
	if (skip != 0)
		return true;
	const uint32_t fbp = Fbp(w);
	const uint32_t tbp = Tbp(w);
	const bool c32 = Fpsm(w) == GSPsm::C_32;
	if (r.m_prim->TME)
	{
		if ((fbp == 0x1FC || fbp == 0x1FD) && c32 && Tpsm(w) == GSPsm::P_8)
			skip = 3;
		if (fbp == 0x1C0 && c32 && Tpsm(w) == GSPsm::Z_32)
			skip = 2;
		if (c32 && fbp != 0 && tbp == 0x3D80)
			skip = 1;
		if (fbp == 0xE0 && (tbp == 0x2E80 || tbp == 0x2D80) && Tpsm(w) == GSPsm::C_32 && Fbmsk(w) == AlphaBits)
			skip = 1;
	}
	else if (fbp == 0x150 && tbp == 0x1C00 && Tpsm(w) == GSPsm::C_32 && Fbmsk(w) == ColorBits)
	{
		skip = 1;
	}
	return true;
}

bool GSGameHooks::GSC_TalesofSymphonia(GSRendererHW& r, int32_t& skip)
{
	const Working& w = r.working;
	if (skip != 0 || !r.m_prim->TME)
		return true;
	const uint32_t tbp = Tbp(w);
	const uint32_t fbmsk = Fbmsk(w);
	const bool first = Fpsm(w) == GSPsm::C_32 && (tbp == 0x2BC0 || tbp <= 0x200) && (fbmsk == ColorBits || fbmsk == AlphaBits);
	const bool second = (tbp == 0x1180 || tbp == 0x2300 || tbp == 0x1A40) && fbmsk >= AlphaBits;
	if (first || second)
		return Skip(skip, 1);
	return true;
}

bool GSGameHooks::GSC_UrbanReign(GSRendererHW& r, int32_t& skip)
{
	Working& w = r.working;
	const GSVertexTraceState& trace = r.m_vertexTrace;
	if (skip != 0 || !r.m_prim->TME || Tbp(w) == FrameBlock(w) || Tpsm(w) != GSPsm::C_32 || Fpsm(w) != GSPsm::C_32)
		return true;
	if (Fbw(w) != Tbw(w) / 2 || w.CLAMP.WMS != GSWrapMode::RegionClamp || w.CLAMP.WMT != GSWrapMode::RegionClamp)
		return true;
	if (trace.maxTexture[0] == 64.0f && trace.maxTexture[1] == 448.0f)
		w.CLAMP.MAXU = 63;
	return true;
}

bool GSGameHooks::GSC_BlackAndBurnoutSky(GSRendererHW& r, int32_t& skip)
{
	const Working& w = r.working;
	if (skip != 0)
		return true;
	// A textured, blended sprite with STQ coordinates, flat and without fog; the context bit aside.
	constexpr uint64_t PrimBits = 0x5FF;
	constexpr uint64_t BlendedStqSprite = 0x56;
	const GIFRegALPHA& alpha = r.m_context->ALPHA;
	const GIFRegTEX0& tex0 = w.TEX0;
	if ((r.m_prim->U64 & PrimBits) != BlendedStqSprite || alpha.D != GSBlendColor::Source || alpha.A != alpha.B ||
		Fpsm(w) != GSPsm::C_32 || tex0.TCC != 1 || tex0.TFX != GSTextureFunction::Modulate || tex0.CPSM != 0 || tex0.CSM != 0)
		return true;
	const uint32_t tw = static_cast<uint32_t>(tex0.TW);
	const uint32_t th = static_cast<uint32_t>(tex0.TH);
	const bool sky = Tbw(w) == 16 && Tpsm(w) == GSPsm::P_8 && tw == 10 && Fbw(w) == 16 && th > 6;
	const bool small = tw == 7 && Tbw(w) == 2 && th == 6 && (Fbmsk(w) & ColorBits) == ColorBits &&
					   ((Tpsm(w) == GSPsm::P_8 && Fbw(w) == 2) || (Tpsm(w) == GSPsm::P_4 && Fbw(w) == 3));
	if (!sky && !small)
		return true;
	r.cpu_primitive_renderer(r, true, false);
	return Skip(skip, 1);
}

bool GSGameHooks::GSC_NFSUndercover(GSRendererHW& r, int32_t& skip)
{
	const Working& w = r.working;
	constexpr int32_t FollowingDraws = 79;
	// Looked at also while counting: a new match starts the count again.
	if (r.m_prim->TME && Fbw(w) == 10 && Fpsm(w) == GSPsm::C_16S && Fbmsk(w) != 0 && Tbp(w) == 0x2800 && Tbw(w) == 1 &&
		Tpsm(w) == GSPsm::Z_16S)
	{
		// This draw is drawn; the following ones are skipped.
		skip = FollowingDraws;
		return false;
	}
	return skip > 0;
}

bool GSGameHooks::GSC_MetalGearSolid3(GSRendererHW& r, int32_t&)
{
	Working& w = r.working;
	if (Fpsm(w) != GSPsm::Z_24 || Tpsm(w) != GSPsm::Z_24 || !r.m_prim->TME)
		return false;
	if (!w.ZBUF.ZMSK)
	{
		uint32_t fm = Fbmsk(w);
		uint32_t zm = 0;
		if (!w.TEST.ATE || !r.ResolveAlphaTestMasks(fm, zm) || zm == 0)
			return false;
	}
	// The game draws the right half of a wide buffer as if it were the left: move the frame base
	// by half its width in pages and the draw left by as many pixels.
	const uint32_t s = (Fbw(w) / 2) & 31;
	constexpr uint32_t FramePages = 512;
	constexpr int32_t PagePixels = 64;
	w.FRAME.FBP = (Fbp(w) + s) % FramePages;
	const int32_t dx = static_cast<int32_t>(s) * PagePixels;
	GSVertexBuffer& vb = *r.m_vertexBuffer;
	for (uint32_t i = 0; i < vb.tail; i++)
		MoveVertexX(vb.vertices[i], -dx * 16);
	// Only the horizontal edges move with the vertices.
	r.m_drawRect.left -= dx;
	r.m_drawRect.right -= dx;
	return true;
}

bool GSGameHooks::GSC_NamcoGames(GSRendererHW& r, int32_t& skip)
{
	const Working& w = r.working;
	const GIFRegPRIM& prim = *r.m_prim;
	const uint32_t indexCount = r.m_indexBuffer->count;
	if (skip != 0 || state.nativeResolution || !prim.TME || prim.PRIM != GSPrimType::Sprite ||
		w.TEX0.TFX != GSTextureFunction::Decal || Fpsm(w) != GSPsm::C_32 || Tpsm(w) != GSPsm::C_32 || Fbmsk(w) != AlphaBits ||
		indexCount <= 2)
		return true;

	GSVertexBuffer& vb = *r.m_vertexBuffer;
	const uint16_t* indices = r.m_indexBuffer->indices;
	const GSVertexTraceState& trace = r.m_vertexTrace;
	constexpr uint32_t SubpixelBits = 0xF;
	if (vb.vertices[indices[0]].XY & SubpixelBits)
	{
		const GSRect position{static_cast<int32_t>(trace.minPosition[0]), static_cast<int32_t>(trace.minPosition[1]),
			static_cast<int32_t>(trace.maxPosition[0] + 1.0f), static_cast<int32_t>(trace.maxPosition[1] + 1.0f)};
		const GSRect texture{static_cast<int32_t>(trace.minTexture[0]), static_cast<int32_t>(trace.minTexture[1]),
			static_cast<int32_t>(trace.maxTexture[0] + 0.5f), static_cast<int32_t>(trace.maxTexture[1] + 0.5f)};
		r.ReplaceDrawWithSprite(position, texture, GSSize{texture.right - texture.left, texture.bottom - texture.top}, position);
		return true;
	}
	// Half a pixel up for the first vertex of each sprite. The indices name the vertices, which
	// need not be one per index; a vertex named twice moves once.
	std::vector<bool> moved(vb.tail, false);
	for (uint32_t i = 0; i < indexCount; i += 2)
	{
		const uint16_t v = indices[i];
		if (v >= vb.tail || moved[v])
			continue;
		moved[v] = true;
		MoveVertexY(vb.vertices[v], -8);
	}
	return true;
}

bool GSGameHooks::GSC_BlueTongueGames(GSRendererHW& r, int32_t& skip)
{
	Working& w = r.working;
	const GIFRegPRIM& prim = *r.m_prim;
	GSContextRegisters& context = *r.m_context;
	GSVertexBuffer& vb = *r.m_vertexBuffer;
	if (skip != 0)
		return true;

	// A row of 32-pixel sprites of an 8x8 texture: the game's blur, which the vertices 32-39
	// redraw as four sprites over the whole display.
	constexpr uint32_t FirstRewritten = 32;
	constexpr uint32_t RewrittenVertices = 8;
	const GSSize display = r.m_pcrtc.OutputResolution(r.m_options);
	constexpr int32_t WideDisplay = 512;
	if (prim.TME && w.TEX0.TW == 3 && w.TEX0.TH == 3 && Tpsm(w) == GSPsm::C_32 && Fbmsk(w) == ColorBits && Fbw(w) == 8 &&
		display.width > WideDisplay && vb.tail >= FirstRewritten + RewrittenVertices)
	{
		constexpr uint32_t SpriteStep = 0x200; // 32 pixels in 1/16
		for (uint32_t i = 1; i < vb.tail; i += 2)
		{
			const uint32_t x1 = vb.vertices[i].XY & 0xFFFFu;
			const uint32_t x0 = vb.vertices[i - 1].XY & 0xFFFFu;
			if (((x1 - x0 + 8) & 0xFFFFFFF0u) != SpriteStep)
				return false;
		}
		GSVertexTraceState& trace = r.m_vertexTrace;
		r.m_drawRect = {static_cast<int32_t>(trace.minPosition[0]), static_cast<int32_t>(trace.minPosition[1]), display.width,
			display.height};
		const uint32_t ofx = static_cast<uint32_t>(context.XYOFFSET.OFX);
		const uint32_t ofy = static_cast<uint32_t>(context.XYOFFSET.OFY);
		const uint32_t height16 = static_cast<uint32_t>(display.height) * 16;
		const auto pack = [](uint32_t lo, uint32_t hi) { return (lo & 0xFFFFu) | ((hi & 0xFFFFu) << 16); };
		for (uint32_t k = 0; k < 4; k++)
		{
			GSGuestVertex& left = vb.vertices[FirstRewritten + 2 * k];
			GSGuestVertex& right = vb.vertices[FirstRewritten + 2 * k + 1];
			left.XY = pack(ofx + 0x1FF8 + k * SpriteStep, ofy);
			left.UV = pack(0x2000 + k * SpriteStep, 0);
			right.XY = pack(ofx + 0x21F8 + k * SpriteStep, ofy + height16 + 8);
			right.UV = pack(0x2200 + k * SpriteStep, height16);
		}
		trace.maxPosition[0] = trace.maxTexture[0] = static_cast<float>(display.width);
		trace.maxPosition[1] = trace.maxTexture[1] = static_cast<float>(display.height);
		context.scissor[2] = display.width;
		context.scissor[3] = display.height;
		w.FRAME.FBW = 10;
	}

	const GIFRegFRAME& frame = context.FRAME;
	const uint32_t fpsm = static_cast<uint32_t>(frame.PSM);
	constexpr uint32_t NarrowFrame = 6;
	if ((fpsm == GSPsm::C_32 || fpsm == GSPsm::C_24 || fpsm == GSPsm::C_16S) && (frame.FBW & ~1u) < NarrowFrame)
	{
		r.cpu_primitive_renderer(r, true, false);
		return Skip(skip, 1);
	}
	constexpr uint32_t RowIndices = 32;
	if (frame.FBW == 8 && r.m_indexBuffer->count == RowIndices && prim.TME && context.TEX0.TBW == 1)
		r.cpu_primitive_renderer(r, false, false);
	return false;
}
