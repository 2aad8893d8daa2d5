#include "core/GS/Renderers/SW/GSCpuPrimitiveRenderer.h"

#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/State/GSState.h"
#include "core/GS/Renderers/SW/GSRasterizerData.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"
#include "core/GS/Renderers/SW/IRasterizer.h"

#include <algorithm>
#include <cmath>

namespace
{
	// An alpha-only write of a 32-bit frame touches only the bytes an 8-bit high texture reads,
	// and an alpha-masked one only those a 24-bit texture reads: the texture cache is told in
	// that layout, so sources of the untouched bytes survive.
	constexpr uint32_t OnlyAlphaWritten = 0x00FFFFFFu;
	constexpr uint32_t AlphaMasked = 0xFF000000u;

	GSRect Intersect(const GSRect& a, const GSRect& b)
	{
		return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
	}
} // namespace

// The private textures: one per mip level, re-initialised for every draw (so every draw reloads
// what it samples) and keeping their buffers while their size stays. The palette and dither
// table are read in place: the draw is over before either can change.
class GSCpuPrimitiveRenderer::PrivateSources final : public GSScanlineSetup::Sources
{
public:
	PrivateSources(GSCpuPrimitiveRenderer& owner, GSLocalMemory& memory)
		: m_owner(owner)
		, m_memory(memory)
	{
	}

	GSTextureCacheSW::Texture* Texture(int level, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, uint32_t storage) override
	{
		std::unique_ptr<GSTextureCacheSW::Texture>& texture = m_owner.m_textures[level];
		if (texture)
			texture->Reinitialise(TEX0, TEXA, storage);
		else
			texture = std::make_unique<GSTextureCacheSW::Texture>(m_memory, TEX0, TEXA, storage);
		return texture.get();
	}

	const uint32_t* Palette(const uint32_t* expanded, uint32_t) override { return expanded; }

	const int16_t* DitherTable(const GIFRegDIMX& DIMX) override { return m_owner.m_level.ditherTable->For(DIMX); }

private:
	GSCpuPrimitiveRenderer& m_owner;
	GSLocalMemory& m_memory;
};

GSCpuPrimitiveRenderer::GSCpuPrimitiveRenderer(const Level& level)
	: m_level(level)
{
	if (!GSRendererSW::s_vertexConverters[0])
		GSFillVertexConverters(level.isa);
}

GSCpuPrimitiveRenderer::~GSCpuPrimitiveRenderer() = default;

bool GSCpuPrimitiveRenderer::Render(GSState& state, GSWrittenAreaSink* sink, bool invalidate, bool record)
{
	const GIFRegPRIM& PRIM = *state.m_prim;
	const GSContextRegisters& ctx = *state.m_context;
	const uint32_t primclass = GSPrimitiveClassOf[PRIM.PRIM & 7];
	const uint32_t vertexCount = state.m_vertexBuffer->tail;
	const uint32_t indexCount = state.m_indexBuffer->count;
	if (primclass > GSPrimClass::Sprite || indexCount == 0)
		return false;

	// 1. The record; its vertices and indices live here, not in a ring heap.
	GSRasterizerData data;
	data.primclass = primclass;
	m_vertices.resize(vertexCount + (vertexCount & 1));
	m_indices.resize(indexCount);
	data.vertices = m_vertices.data();
	data.vertex_count = vertexCount;
	data.indices = m_indices.data();
	data.index_count = indexCount;
	data.scanmask = static_cast<uint8_t>(state.m_drawEnv->SCANMSK.MSK & 3);

	// 2.
	GSScanlineSetup::ConvertVertices(state, data);

	// 3. The box: every pixel a vertex touches, a point or line at least one pixel across.
	const GSVertexTraceState& vt = state.m_vertexTrace;
	GSRect box = {GSScanlineSetup::PixelOf(std::floor(vt.minPosition[0])), GSScanlineSetup::PixelOf(std::floor(vt.minPosition[1])),
		GSScanlineSetup::PixelOf(std::ceil(vt.maxPosition[0])), GSScanlineSetup::PixelOf(std::ceil(vt.maxPosition[1]))};
	if (primclass == GSPrimClass::Point || primclass == GSPrimClass::Line)
	{
		if (box.right == box.left)
			box.right++;
		if (box.bottom == box.top)
			box.bottom++;
	}
	data.scissor = {ctx.scissor[0], ctx.scissor[1], ctx.scissor[2], ctx.scissor[3]};
	data.bbox = Intersect(box, data.scissor);
	data.frame = static_cast<uint64_t>(static_cast<int64_t>(GSState::s_frameNumber.load()));

	// 4. Selector and globals; the unclamped box decides whether sprites may skip the tests, as
	// the clamped one always lies inside the scissor.
	PrivateSources sources(*this, state.m_mem);
	GSScanlineSetup::TextureLevel textures[GSScanlineSetup::MaxTextureLevels + 1]{};
	if (!GSScanlineSetup::BuildGlobals(state, data, textures, box, m_level.scanlineStep, sources))
		return false;
	// Texels are loaded now, before anything is written: a buffer that cannot be had leaves the
	// draw to the GPU.
	for (int i = 0; i < GSScanlineSetup::MaxTextureLevels && textures[i].texture; i++)
	{
		if (!textures[i].texture->LoadRect(textures[i].rect))
			return false;
		data.global.texture_levels[i] = textures[i].texture->Buffer();
	}

	// 5.
	if (!m_rasterizer)
	{
		m_rasterizer.reset(m_level.createRasterizer());
		if (!m_rasterizer)
			return false;
	}
	const bool empty = data.bbox.left >= data.bbox.right || data.bbox.top >= data.bbox.bottom;
	if (empty)
		return true;
	m_level.draw(*m_rasterizer, data);

	// 6.
	const GIFRegFRAME& FRAME = ctx.FRAME;
	const uint32_t base = FRAME.Block();
	const uint32_t width = static_cast<uint32_t>(FRAME.FBW);
	if (invalidate && sink)
	{
		uint32_t psm = static_cast<uint32_t>(FRAME.PSM);
		if (GSPsmInfoFor(psm).storageBits == 32)
		{
			const uint32_t fbmsk = static_cast<uint32_t>(FRAME.FBMSK);
			if (fbmsk == OnlyAlphaWritten)
				psm = GSPsm::P_8H;
			else if (fbmsk == AlphaMasked)
				psm = GSPsm::C_24;
		}
		sink->InvalidateWrittenArea(GSBufferLayout(base, width, psm), data.bbox);
	}

	// 7. Written from the CPU as an upload would be; not a clear.
	if (record)
	{
		GIFRegBITBLTBUF BITBLTBUF{};
		BITBLTBUF.DBP = base;
		BITBLTBUF.DBW = width;
		BITBLTBUF.DPSM = FRAME.PSM;
		state.m_transferRecords.push_back(
			GSTransferRecord{BITBLTBUF, GSState::s_drawCounter, data.bbox, GSTransferRecord::HostToLocal, false});
		GSState::s_lastTransferDraw = static_cast<uint64_t>(GSState::s_drawCounter.load());
	}
	return true;
}
