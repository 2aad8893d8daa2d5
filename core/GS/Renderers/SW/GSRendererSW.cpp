#include "core/GS/Renderers/SW/GSRendererSW.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "core/GS/GSPerfCounters.h"
#include "core/GS/GSPngWriter.h"
#include "core/GS/GSPsmRelations.h"
#include "core/GS/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"
#include "core/GS/Renderers/SW/IRasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

GSVertexConverter GSRendererSW::s_vertexConverters[32] = {};

namespace
{
	constexpr uint32_t AllOnes = 0xFFFFFFFFu;
	constexpr size_t PaletteBytes = 1024;
	constexpr size_t DitherBytes = 128;
	// The vertex trace's equality bit of the q lane.
	constexpr uint32_t EqualQ = 1u << 22;
	constexpr uint32_t EqualColours = 0xFFFFu;

	GSRect Intersect(const GSRect& a, const GSRect& b)
	{
		return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
	}

	GSRect Union(const GSRect& a, const GSRect& b)
	{
		return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
	}

	bool IsEmpty(const GSRect& r)
	{
		return r.left >= r.right || r.top >= r.bottom;
	}

	uint32_t FormatClassOf(uint32_t psm)
	{
		return GSPsmInfoFor(psm).formatClass;
	}

	// A float position to a whole pixel, safe for any value the trace holds.
	int32_t PixelOf(float v)
	{
		if (!(v > -1048576.0f))
			return -1048576;
		if (!(v < 1048576.0f))
			return 1048576;
		return static_cast<int32_t>(v);
	}

	bool Bit(const uint64_t* bits, uint32_t page)
	{
		return (bits[page >> 6] >> (page & 63)) & 1;
	}

	void SetBit(uint64_t* bits, uint32_t page)
	{
		bits[page >> 6] |= uint64_t{1} << (page & 63);
	}
} // namespace

// ------------------------------------------------------------------------------------------------
// Records

GSRendererSW::SharedData::SharedData(GSRendererSW* owner)
	: renderer(owner)
{
}

GSRendererSW::SharedData::~SharedData()
{
	if (pages_registered)
	{
		renderer->RemovePageUse(*this);
		pages_registered = false;
	}
	if (palette_block)
		GSRingHeap::ReleaseBlock(palette_block);
	if (dither_block)
		GSRingHeap::ReleaseBlock(dither_block);
}

void GSRendererSW::SharedData::SetupTexturing()
{
	GSDrawScanlineSelector& sel = global.selector;
	for (int i = 0; i < 7 && textures[i].texture; i++)
	{
		if (textures[i].texture->LoadRect(textures[i].rect))
		{
			global.texture_levels[i] = textures[i].texture->Buffer();
		}
		else
		{
			std::fputs("GS: out-of-memory, texturing temporarily disabled\n", stdout);
			std::fflush(stdout);
			sel.tfx = GSTextureFunction::None;
		}
	}
}

// ------------------------------------------------------------------------------------------------
// Construction

GSRendererSW::GSRendererSW(const GSStateOptions& options, IRasterizer* rasterizer, int scanlineStep, VectorIsa level, Error* error)
	: GSRenderer(options, error)
	, m_rasterizer(rasterizer)
	, m_heap(s_heapAllocator ? *s_heapAllocator : GSRingHeap::DefaultAllocator)
	, m_scanlineStep(scanlineStep)
	, m_level(level)
{
	// The software renderer never upscales.
	m_nativeResolution = true;
	for (auto& counter : m_fzbPages)
		counter.store(0, std::memory_order_relaxed);
	for (auto& counter : m_texPages)
		counter.store(0, std::memory_order_relaxed);
	m_textureCache = std::make_unique<GSTextureCacheSW>(m_mem);
	// A texture evicted to make room in a full page list may still be read by a queued draw.
	m_textureCache->SetEvictionWait([](void* self) { static_cast<GSRendererSW*>(self)->Sync(); }, this);
	if (!s_vertexConverters[0])
		GSFillVertexConverters(level);
}

GSRendererSW::~GSRendererSW()
{
	ReleaseResources();
	m_heap.ReleaseBuffer();
}

void GSRendererSW::ReleaseResources()
{
	// The workers go first: queued records drop their page use into the counters as they die,
	// and their textures must outlive them.
	if (m_rasterizer)
	{
		m_rasterizer->Sync();
		delete m_rasterizer;
		m_rasterizer = nullptr;
	}
	if (m_textureCache)
		m_textureCache->Clear();
	ReleaseDisplayTextures();
	std::free(m_staging);
	m_staging = nullptr;
	m_stagingBytes = 0;
	GSRenderer::ReleaseResources();
}

void GSRendererSW::ReleaseDisplayTextures()
{
	for (GSTexture*& texture : m_displayTextures)
	{
		delete texture;
		texture = nullptr;
	}
}

bool GSRendererSW::IsCoverageAlphaSupported()
{
	return DrawUsesAA1();
}

void GSRendererSW::Sync()
{
	if (!m_rasterizer)
		return;
	m_rasterizer->Sync();
	GSLivePerfCounters[GSPerfCounters::Fillrate] += static_cast<double>(m_rasterizer->GetPixels(true));
}

void GSRendererSW::ResetState(bool hardwareReset)
{
	Sync();
	if (m_textureCache)
		m_textureCache->Clear();
	GSRenderer::ResetState(hardwareReset);
}

void GSRendererSW::OnVSync(uint32_t field, bool registersWritten, bool frameUnchanged)
{
	Sync();
	GSRenderer::OnVSync(field, registersWritten, frameUnchanged);
	if (m_textureCache)
		m_textureCache->AgeAndEvict();
	m_transferRecords.clear();
}

// ------------------------------------------------------------------------------------------------
// Page use

bool GSRendererSW::SpanInUse(const GSPageSpan& span, uint32_t fzbMask, bool textures) const
{
	bool used = false;
	GSForEachPageOfSpan(span, [&](uint32_t page) {
		if ((m_fzbPages[page].load(std::memory_order_acquire) & fzbMask) != 0 ||
			(textures && m_texPages[page].load(std::memory_order_acquire) != 0))
			used = true;
	});
	return used;
}

void GSRendererSW::AddPageUse(SharedData& data)
{
	const GSDrawScanlineSelector sel = data.global.selector;
	if (sel.fb)
		GSForEachPageOfSpan(data.frame_pages, [&](uint32_t page) { m_fzbPages[page].fetch_add(FramePageUse, std::memory_order_acq_rel); });
	if (sel.zb)
		GSForEachPageOfSpan(data.depth_pages, [&](uint32_t page) { m_fzbPages[page].fetch_add(DepthPageUse, std::memory_order_acq_rel); });
	for (int i = 0; i < 7 && data.textures[i].texture; i++)
		GSForEachPageOfSpan(data.textures[i].pages, [&](uint32_t page) { m_texPages[page].fetch_add(1, std::memory_order_acq_rel); });
	data.pages_registered = true;
}

void GSRendererSW::RemovePageUse(SharedData& data)
{
	const GSDrawScanlineSelector sel = data.global.selector;
	if (sel.fb)
		GSForEachPageOfSpan(data.frame_pages, [&](uint32_t page) { m_fzbPages[page].fetch_sub(FramePageUse, std::memory_order_acq_rel); });
	if (sel.zb)
		GSForEachPageOfSpan(data.depth_pages, [&](uint32_t page) { m_fzbPages[page].fetch_sub(DepthPageUse, std::memory_order_acq_rel); });
	for (int i = 0; i < 7 && data.textures[i].texture; i++)
		GSForEachPageOfSpan(data.textures[i].pages, [&](uint32_t page) { m_texPages[page].fetch_sub(1, std::memory_order_acq_rel); });
}

bool GSRendererSW::TargetPagesConflict(const SharedData& data, const GSRect& clipped)
{
	const GSContextRegisters& ctx = *m_context;
	const GSDrawScanlineSelector sel = data.global.selector;
	const bool busy = !m_rasterizer->IsSynced();
	const GSPageSpan frameSpan = sel.fb ? data.frame_pages : ctx.frameOffset.PageSpanForRect(clipped);
	const GSPageSpan depthSpan = sel.zb ? data.depth_pages : ctx.zbufOffset.PageSpanForRect(clipped);
	bool sync = false;

	if (data.pixel_offsets.get() != m_targetOffsets)
	{
		m_targetOffsets = data.pixel_offsets.get();
		m_targetOffsetsHold = data.pixel_offsets;
		m_targetBox = clipped;
		std::fill(std::begin(m_targetPages), std::end(m_targetPages), 0);
		for (const GSPageSpan* span : {&frameSpan, &depthSpan})
		{
			GSForEachPageOfSpan(*span, [&](uint32_t page) {
				SetBit(m_targetPages, page);
				if (busy && (m_fzbPages[page].load(std::memory_order_acquire) != 0 || m_texPages[page].load(std::memory_order_acquire) != 0))
					sync = true;
			});
		}
	}
	else
	{
		const GSRect grown = Union(m_targetBox, clipped);
		if (grown != m_targetBox)
		{
			m_targetBox = grown;
			for (const GSPageSpan* span : {&frameSpan, &depthSpan})
			{
				GSForEachPageOfSpan(*span, [&](uint32_t page) {
					if (Bit(m_targetPages, page))
						return;
					SetBit(m_targetPages, page);
					if (busy && m_fzbPages[page].load(std::memory_order_acquire) != 0)
						sync = true;
				});
			}
		}
	}

	if (!sync && busy)
	{
		// Frame and depth swapped between queued draws and this one.
		if (sel.fb && SpanInUse(data.frame_pages, 0xFFFF0000u, false))
			sync = true;
		else if (sel.zb && SpanInUse(data.depth_pages, 0x0000FFFFu, false))
			sync = true;
	}
	return sync;
}

bool GSRendererSW::SourcePagesConflict(const SharedData& data)
{
	if (m_rasterizer->IsSynced())
		return false;
	for (int i = 0; i < 7 && data.textures[i].texture; i++)
	{
		const GSPageSpan span = data.textures[i].texture->Layout().PageSpanForRect(data.textures[i].rect);
		if (SpanInUse(span, AllOnes, false))
			return true;
	}
	return false;
}

void GSRendererSW::InvalidateWrittenPages(const SharedData& data)
{
	const GSDrawScanlineSelector sel = data.global.selector;
	if (sel.fwrite)
		m_textureCache->InvalidatePageSpan(data.frame_pages, data.frame_psm);
	if (sel.zw)
		m_textureCache->InvalidatePageSpan(data.depth_pages, data.depth_psm);
}

// ------------------------------------------------------------------------------------------------
// Transfers

void GSRendererSW::OnVideoMemoryWritten(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect)
{
	if (IsEmpty(rect) || !m_rasterizer)
		return;
	const uint32_t psm = static_cast<uint32_t>(BITBLTBUF.DPSM);
	const GSOffset layout(static_cast<uint32_t>(BITBLTBUF.DBP), static_cast<uint32_t>(BITBLTBUF.DBW), psm);
	const GSPageSpan span = layout.PageSpanForRect(rect);
	if (!m_rasterizer->IsSynced() && SpanInUse(span, AllOnes, true))
		Sync();
	m_textureCache->InvalidatePageSpan(span, psm);
}

void GSRendererSW::OnVideoMemoryRead(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect, bool)
{
	if (IsEmpty(rect) || !m_rasterizer || m_rasterizer->IsSynced())
		return;
	const GSOffset layout(static_cast<uint32_t>(BITBLTBUF.SBP), static_cast<uint32_t>(BITBLTBUF.SBW),
		static_cast<uint32_t>(BITBLTBUF.SPSM));
	if (SpanInUse(layout.PageSpanForRect(rect), AllOnes, false))
		Sync();
}

// ------------------------------------------------------------------------------------------------
// Display

GSTexture* GSRendererSW::DisplayTexture(int circuit, float& scale, int32_t& verticalOffset)
{
	scale = 1.0f;
	verticalOffset = 0;
	Sync();

	const int index = circuit < 0 ? 0 : (circuit & 1);
	GSTexture*& slot = m_displayTextures[circuit < 0 ? 1 : index];
	const GSPCRTCCircuit& c = m_pcrtc.circuits[index];
	const GSRect rect = m_pcrtc.FrameRect(circuit < 0 ? -1 : index);
	const GSSize size = m_pcrtc.FramebufferSize(circuit < 0 ? -1 : index, m_options);
	if (IsEmpty(rect) || c.FBW <= 0 || size.width <= 0 || size.height <= 0)
		return nullptr;

	const uint32_t psm = static_cast<uint32_t>(c.PSM);
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	const int32_t bw = info.blockSize.width;
	const int32_t bh = info.blockSize.height;

	// The texture holds the framebuffer where the composition reads it: pixel (x, y) of the
	// framebuffer rectangle at (x, y), a rectangle reaching past 2047 continuing past 2047 with
	// what memory wraps to. It is FBW x 64 by the framebuffer height, grown where the rectangle
	// (in whole blocks) reaches further.
	GSRect r{std::max(rect.left, 0) & ~(bw - 1), std::max(rect.top, 0) & ~(bh - 1), (rect.right + bw - 1) & ~(bw - 1),
		(rect.bottom + bh - 1) & ~(bh - 1)};
	const int32_t width = std::max(c.FBW * 64, r.right);
	const int32_t height = std::max(size.height, r.bottom);
	GSDevice* device = GSActiveDevice;
	if (!device || !device->ResizeTextureKeep(slot, width, height, false, true))
		return slot;

	// The staging buffer is sized from the texture, so neither the reads nor the upload can pass
	// its end whatever sizes the registers give.
	const uint32_t pitch = static_cast<uint32_t>(width) * 4;
	const size_t bytes = static_cast<size_t>(pitch) * static_cast<size_t>(height);
	if (bytes > m_stagingBytes)
	{
		std::free(m_staging);
		m_staging = static_cast<uint8_t*>(std::aligned_alloc(32, (bytes + 31) & ~size_t{31}));
		m_stagingBytes = m_staging ? bytes : 0;
		if (!m_staging)
		{
			Logging::InfoErrorPrintf("GS: no memory to read a %dx%d display framebuffer.", width, height);
			return slot;
		}
		std::memset(m_staging, 0, bytes);
	}

	GIFRegTEXA TEXA{};
	TEXA.TA1 = 0x80;
	if (psm == GSPsm::C_24 || psm == GSPsm::PS24)
		TEXA.TA0 = 0x80;
	const GSOffset layout(static_cast<uint32_t>(c.FBP) * 32, static_cast<uint32_t>(c.FBW), psm);

	// Memory wraps at 2048 on both axes: the parts beyond are read from 0 and placed after.
	constexpr int32_t Wrap = 2048;
	const int32_t xs[3] = {r.left, std::min(r.right, std::max(r.left, Wrap)), r.right};
	const int32_t ys[3] = {r.top, std::min(r.bottom, std::max(r.top, Wrap)), r.bottom};
	for (int py = 0; py < 2; py++)
	{
		for (int px = 0; px < 2; px++)
		{
			const GSRect part{xs[px], ys[py], xs[px + 1], ys[py + 1]};
			if (IsEmpty(part))
				continue;
			const int32_t ox = part.left >= Wrap ? Wrap : 0;
			const int32_t oy = part.top >= Wrap ? Wrap : 0;
			uint8_t* dst = m_staging + static_cast<size_t>(part.top) * pitch + static_cast<size_t>(part.left) * 4;
			info.ReadTextureRect(m_mem, layout, GSRect{part.left - ox, part.top - oy, part.right - ox, part.bottom - oy}, dst,
				static_cast<int>(pitch), TEXA);
		}
	}
	slot->Upload(GSRect{0, 0, width, height}, m_staging, pitch, 0);

	const auto& gs = GraphicsOptions();
	if (gs.SaveFrame && gs.InDumpRange(s_drawCounter, s_frameNumber))
	{
		slot->SaveToImage(DumpDrawText("%05lld_f%05lld_fr%d_%05x_%s.bmp", static_cast<long long>(s_drawCounter.load()),
			static_cast<long long>(s_frameNumber.load()), index, static_cast<uint32_t>(c.FBP) * 32, GSPsmName(psm)));
	}
	return slot;
}

GSTexture* GSRendererSW::FeedbackTexture(float& scale)
{
	scale = 1.0f;
	if (!m_regs)
		return nullptr;
	const uint64_t exbp = m_regs->EXTBUF.value.EXBP;
	if (exbp == m_regs->DISPFB1.value.FBP * 32)
		return m_displayTextures[0];
	if (exbp == m_regs->DISPFB2.value.FBP * 32)
		return m_displayTextures[1];
	return nullptr;
}

// ------------------------------------------------------------------------------------------------
// Draws

void GSRendererSW::UpdateDitherTable(const GIFRegDIMX& DIMX)
{
	if (DIMX.U64 == m_ditherDimx)
		return;
	m_ditherDimx = DIMX.U64;
	for (int row = 0; row < 4; row++)
	{
		for (int column = 0; column < 4; column++)
		{
			// Four 3-bit signed entries per row, at bit 16 x row + 4 x column.
			const uint32_t raw = static_cast<uint32_t>(DIMX.U64 >> (16 * row + 4 * column)) & 7;
			const int16_t value = static_cast<int16_t>(raw & 4 ? static_cast<int32_t>(raw) - 8 : static_cast<int32_t>(raw));
			int16_t* r = m_ditherTable + 16 * row;
			r[2 * column] = r[2 * column + 1] = value;
			r[8 + 2 * column] = value;
			r[8 + 2 * column + 1] = 0;
		}
	}
}

void GSRendererSW::RenderDraw()
{
	if (!m_rasterizer)
		return;

	const GIFRegPRIM& PRIM = *m_prim;
	const GSContextRegisters& ctx = *m_context;
	const uint32_t primclass = GSPrimitiveClassOf[PRIM.PRIM & 7];
	if (primclass > GSPrimClass::Sprite)
		return;

	// 1. Texture coordinates too large for the scanlines' precision.
	if (GraphicsOptions().UserHacks_RewriteLargeSTCoords)
		RewriteLargeST(16.0f, 16.0f, false);
	else
		RewriteLargeST(32766.0f / std::ldexp(1.0f, static_cast<int>(ctx.TEX0.TW)),
			32766.0f / std::ldexp(1.0f, static_cast<int>(ctx.TEX0.TH)), true);

	const GSGuestVertex* vertices = m_vertexBuffer->vertices;
	const uint32_t vertexCount = m_vertexBuffer->tail;
	const uint16_t* indices = m_indexBuffer->indices;
	const uint32_t indexCount = m_indexBuffer->count;
	if (indexCount == 0)
		return;

	// 2, 3.
	GSRingHeap::SharedPtr<SharedData> data = m_heap.MakeShared<SharedData>(this);
	if (!data)
	{
		Logging::InfoErrorPrintf("GS: out of memory for the record of a software draw; the draw is dropped.");
		return;
	}
	data->primclass = primclass;
	if (!data->AllocateVertices(m_heap, vertexCount, indexCount))
		return;
	data->scanmask = static_cast<uint8_t>(m_drawEnv->SCANMSK.MSK & 3);

	// 4. Where the vertices divide by q.
	const GSVertexTraceState& vt = m_vertexTrace;
	bool divide = false;
	if (!MipmapEnabledForDraw())
	{
		if (vt.equalMask & EqualQ)
			divide = vt.minTexture[2] != 1.0f;
		else
			divide = primclass == GSPrimClass::Sprite;
	}

	// 5.
	GSVertexConvertConstants k;
	k.ofx = static_cast<int32_t>(ctx.XYOFFSET.OFX);
	k.ofy = static_cast<int32_t>(ctx.XYOFFSET.OFY);
	k.sScale = std::ldexp(65536.0f, static_cast<int>(GSTextureCacheSW::Texture::SizeExponent(ctx.TEX0.TW)));
	k.tScale = std::ldexp(65536.0f, static_cast<int>(GSTextureCacheSW::Texture::SizeExponent(ctx.TEX0.TH)));
	k.zMax = AllOnes >> (8 * std::min<uint32_t>(FormatClassOf(ctx.zbufOffset.psm), 2));
	s_vertexConverters[ConverterIndex(primclass, PRIM.TME, PRIM.FST, divide)](k, data->vertices, vertices, vertexCount, indices,
		indexCount);
	std::memcpy(data->indices, indices, indexCount * sizeof(uint16_t));

	// 6. The box of the vertices.
	GSRect box;
	if (primclass == GSPrimClass::Point || primclass == GSPrimClass::Line)
	{
		box = {PixelOf(std::floor(vt.minPosition[0] + 0.5f)), PixelOf(std::floor(vt.minPosition[1] + 0.5f)),
			PixelOf(std::floor(vt.maxPosition[0] + 0.5f)), PixelOf(std::floor(vt.maxPosition[1] + 0.5f))};
	}
	else
	{
		box = {PixelOf(std::ceil(vt.minPosition[0])), PixelOf(std::ceil(vt.minPosition[1])), PixelOf(std::floor(vt.maxPosition[0])),
			PixelOf(std::floor(vt.maxPosition[1]))};
	}
	if (PRIM.AA1 && (primclass == GSPrimClass::Line || primclass == GSPrimClass::Triangle))
		box = {box.left - 1, box.top - 1, box.right + 1, box.bottom + 1};
	box.right += 1;
	box.bottom += 1;
	data->bbox = box;
	data->scissor = {ctx.scissor[0], ctx.scissor[1], ctx.scissor[2], ctx.scissor[3]};
	data->frame = static_cast<uint64_t>(static_cast<int64_t>(s_frameNumber.load()));
	const GSRect clipped = Intersect(box, data->scissor);
	// Nothing of it lies inside the scissor: there is nothing to draw and no page to claim.
	if (IsEmpty(clipped))
		return;
	m_drawArea = clipped;
	m_drawAreaUnscissored = box;

	// 7.
	if (!BuildScanlineGlobals(*data))
	{
		m_lastGlobals = {};
		return;
	}
	const GSDrawScanlineSelector sel = data->global.selector;

	// 8.
	data->frame_psm = ctx.frameOffset.psm;
	data->depth_psm = ctx.zbufOffset.psm;
	if (sel.fb)
		data->frame_pages = ctx.frameOffset.PageSpanForRect(clipped);
	if (sel.zb)
		data->depth_pages = ctx.zbufOffset.PageSpanForRect(clipped);
	for (int i = 0; i < 7 && data->textures[i].texture; i++)
		data->textures[i].pages = data->textures[i].texture->Pages();

	// 9.
	if (TargetPagesConflict(*data, clipped))
		data->syncpoint = 2;
	if (SourcePagesConflict(*data))
		data->syncpoint = 1;

	// 10.
	AddPageUse(*data);

	// 11, 12.
	const auto& gs = GraphicsOptions();
	const bool dumping = (gs.SaveTexture || gs.SaveRT || gs.SaveDepth) && gs.InDumpRange(s_drawCounter, s_frameNumber);
	if (dumping)
	{
		Sync();
		DumpDraw(data, clipped, false);
		QueueDraw(data);
		Sync();
		DumpDraw(data, clipped, true);
	}
	else
	{
		QueueDraw(data);
	}
	m_lastGlobals = data->global;
}

void GSRendererSW::QueueDraw(const GSRingHeap::SharedPtr<SharedData>& data)
{
	if (data->syncpoint == 1)
		Sync();
	data->SetupTexturing();
	const auto& gs = GraphicsOptions();
	if (gs.SaveTexture && data->textures[0].texture && gs.InDumpRange(s_drawCounter, s_frameNumber))
	{
		const long long draw = static_cast<long long>(s_drawCounter.load());
		const long long frame = static_cast<long long>(s_frameNumber.load());
		for (int i = 0; i < 7 && data->textures[i].texture; i++)
		{
			const GIFRegTEX0& TEX0 = data->textures[i].texture->TEX0();
			const std::string path = DumpDrawText("%05lld_f%05lld_itex%d_%05x_%s.bmp", draw, frame, i,
				static_cast<uint32_t>(TEX0.TBP0), GSPsmName(static_cast<uint32_t>(TEX0.PSM)));
			if (!data->textures[i].texture->SaveImage(path))
				NoteDumpFailure(path);
		}
		if (data->global.selector.tlu)
		{
			const GIFRegTEX0& TEX0 = m_context->TEX0;
			const std::string path = DumpDrawText("%05lld_f%05lld_itexp_%05x_%s.bmp", draw, frame, static_cast<uint32_t>(TEX0.CBP),
				GSPsmName(static_cast<uint32_t>(TEX0.CPSM)));
			if (!GSPngWriter::Save(GSPngWriter::Format::RGBA, path, static_cast<const uint8_t*>(data->palette_block), 256, 1, 1024,
					gs.png_compression_level, false))
				NoteDumpFailure(path);
		}
	}
	if (data->syncpoint == 2)
		Sync();
	if (m_queueHook)
		m_queueHook(m_queueHookContext, *data);
	m_rasterizer->Queue(data);
	m_queuedDraws++;
	InvalidateWrittenPages(*data);
}

bool GSRendererSW::BuildScanlineGlobals(SharedData& data)
{
	const GIFRegPRIM& PRIM = *m_prim;
	const GSContextRegisters& ctx = *m_context;
	const GSDrawingEnvironment& env = *m_drawEnv;
	GSVertexTraceState& vt = m_vertexTrace;
	const GIFRegTEST& TEST = ctx.TEST;
	const uint32_t primclass = data.primclass;

	GSScanlineGlobals& g = data.global;
	GSDrawScanlineSelector& sel = g.selector;
	sel = GSDrawScanlineSelector::Initial(primclass);

	data.pixel_offsets = ctx.pixelOffsets ? ctx.pixelOffsets : m_mem.PixelOffsetCacheFor(ctx.FRAME, ctx.ZBUF);
	g.local_memory = m_mem.vm8();
	g.frame_layout = ctx.frameOffset;
	g.depth_layout = ctx.zbufOffset;
	g.pixel_rows = data.pixel_offsets->rows;
	g.pixel_columns = data.pixel_offsets->columns;

	const uint32_t fpsm = ctx.frameOffset.psm;
	const uint32_t zpsm = ctx.zbufOffset.psm;
	uint32_t fm = static_cast<uint32_t>(ctx.FRAME.FBMSK);
	uint32_t zm = (ctx.ZBUF.ZMSK || !TEST.ZTE) ? AllOnes : 0;
	const uint32_t fmsk = GSPsmInfoFor(fpsm).frameMask;

	// 1. Destination alpha on a frame without alpha.
	if ((fpsm & 0x0F) == 1 && TEST.DATE)
		return false;

	// 2. A depth test that never passes writes nothing.
	if (TEST.ZTE && TEST.ZTST == GSDepthTestMethod::Never)
		fm = zm = AllOnes;

	// 3.
	const GSPsmInfo& texInfo = GSPsmInfoFor(static_cast<uint32_t>(ctx.TEX0.PSM));
	if (PRIM.TME && texInfo.paletteSize != 0)
		m_mem.Clut().ExpandPalette32(ctx.TEX0, env.TEXA);

	// 4. The alpha test, unless its outcome is the same for the whole draw.
	if (TEST.ATE)
	{
		uint32_t foldedFm = fm, foldedZm = zm;
		if (ResolveAlphaTestMasks(foldedFm, foldedZm))
		{
			fm = foldedFm;
			zm = foldedZm;
		}
		else
		{
			const GSScanlineGlobals::AlphaTest test = GSScanlineGlobals::AlphaTestFor(TEST, fpsm);
			sel.atst = test.atst;
			sel.afail = test.afail;
			for (int32_t& ref : g.alpha_ref)
				ref = test.ref;
		}
	}

	// 5.
	sel.ftest = sel.atst != GSAlphaTestMethod::Always || (TEST.DATE && fpsm != 1);
	sel.fwrite = (fm & fmsk) != fmsk;
	if ((fm & fmsk) == fmsk && zm == AllOnes)
		return false;

	const bool lineOrTriangle = primclass == GSPrimClass::Line || primclass == GSPrimClass::Triangle;

	// 6. The colour part.
	if (sel.fwrite || sel.ftest)
	{
		// 7.
		sel.fpsm = FormatClassOf(fpsm);
		sel.iip = lineOrTriangle && (vt.equalMask & EqualColours) != EqualColours ? PRIM.IIP : 0;

		// 8. Texturing.
		if (PRIM.TME)
		{
			const GIFRegTEX0& TEX0 = ctx.TEX0;
			const bool mipmap = MipmapEnabledForDraw();
			sel.tfx = TEX0.TFX;
			sel.tcc = TEX0.TCC;
			sel.fst = PRIM.FST;
			sel.ltf = (vt.filterFlags & GSVertexTraceState::FilterOptionLinear) != 0;
			if (texInfo.paletteSize != 0)
			{
				sel.tlu = 1;
				data.palette_block = m_heap.ReserveBlock(PaletteBytes, 31);
				if (!data.palette_block)
				{
					Logging::InfoErrorPrintf("GS: out of memory for the palette of a software draw; the draw is dropped.");
					return false;
				}
				std::memset(data.palette_block, 0, PaletteBytes);
				std::memcpy(data.palette_block, m_mem.Clut().ExpandedPalette(), texInfo.paletteSize * sizeof(uint32_t));
				g.palette = static_cast<const uint32_t*>(data.palette_block);
			}
			sel.wms = ctx.CLAMP.WMS;
			sel.wmt = ctx.CLAMP.WMT;
			bool allColours128 = true;
			for (int i = 0; i < 4; i++)
				allColours128 &= vt.minColour[i] == 128 && vt.maxColour[i] == 128;
			if (sel.tfx == GSTextureFunction::Modulate && sel.tcc && allColours128)
				sel.tfx = GSTextureFunction::Decal;

			// 9. Level 0: the part of the texture the coordinates reach.
			const float range[4] = {vt.minTexture[0], vt.minTexture[1], vt.maxTexture[0], vt.maxTexture[1]};
			const GIFRegTEX0 level0 = ctx.FixedTextureSize(range, sel.ltf, mipmap);
			GSTextureRange tr{};
			ComputeTextureRange(tr, level0, ctx.CLAMP, sel.ltf, true);
			GSTextureCacheSW::Texture* texture = m_textureCache->FindOrCreate(level0, env.TEXA, 0);
			data.textures[0] = {tr.rect, texture, {}};
			const uint32_t storage = texture->StorageExponent();
			sel.tw = storage - 3;

			if (mipmap)
			{
				// 10. The level of detail.
				const GIFRegTEX1& TEX1 = ctx.TEX1;
				if (vt.lodRange[0] > 0.0f)
					sel.ltf = (TEX1.MMIN >> 2) & 1;
				sel.mmin = 1 + (TEX1.MMIN & 1);
				sel.lcm = TEX1.LCM;
				const int32_t mxlLevels = TEX1.MXL == 7 ? 6 : static_cast<int32_t>(TEX1.MXL);
				int32_t mxl = mxlLevels << 16;
				int32_t kk = static_cast<int32_t>(TEX1.K) * 4096;
				const int32_t lowest = static_cast<int32_t>(vt.lodRange[0]);
				if (static_cast<int32_t>(TEX1.MXL) <= lowest)
				{
					sel.lcm = 1;
					sel.mmin = 1;
					kk = lowest * 65536;
				}
				if (sel.fst)
					sel.lcm = 1;
				if (sel.mmin == 2)
					mxl -= 1;
				if (!sel.lcm)
				{
					const float l = -std::ldexp(65536.0f, static_cast<int>(TEX1.L));
					for (int i = 0; i < 8; i++)
					{
						g.max_lod[i] = static_cast<float>(mxl);
						g.lod_k[i] = static_cast<float>(kk);
						g.lod_l[i] = l;
					}
				}
				else
				{
					int32_t lod = std::clamp(kk, 0, mxl);
					if (sel.mmin == 1)
						lod = (lod + 0x8000) & ~0xFFFF;
					for (int i = 0; i < 8; i++)
						g.fixed_lod_level[i] = lod >> 16;
					for (int i = 0; i < 16; i++)
						g.fixed_lod_fraction[i] = static_cast<uint16_t>(lod & 0xFFFF);
				}

				// 11. Levels 1 to MXL, each with the row pitch of level 0.
				const float savedMin[2] = {vt.minTexture[0], vt.minTexture[1]};
				const float savedMax[2] = {vt.maxTexture[0], vt.maxTexture[1]};
				GIFRegCLAMP CLAMP = ctx.CLAMP;
				for (int32_t level = 1; level <= mxlLevels; level++)
				{
					GIFRegTEX0 TEX0l;
					Tex0ForMipLevel(TEX0l, level);
					// A level-0 size that counts as 1 stays 1 on every level.
					if (TEX0.TW > 10)
						TEX0l.TW = 0;
					if (TEX0.TH > 10)
						TEX0l.TH = 0;
					for (int i = 0; i < 2; i++)
					{
						vt.minTexture[i] *= 0.5f;
						vt.maxTexture[i] *= 0.5f;
					}
					CLAMP.MINU >>= 1;
					CLAMP.MAXU >>= 1;
					CLAMP.MINV >>= 1;
					CLAMP.MAXV >>= 1;
					GSTextureRange levelRange{};
					ComputeTextureRange(levelRange, TEX0l, CLAMP, sel.ltf, true);
					data.textures[level] = {levelRange.rect, m_textureCache->FindOrCreate(TEX0l, env.TEXA, storage), {}};
				}
				for (int i = 0; i < 2; i++)
				{
					vt.minTexture[i] = savedMin[i];
					vt.maxTexture[i] = savedMax[i];
				}
			}
			else
			{
				// 12. The converters divided already.
				if (primclass == GSPrimClass::Sprite || (vt.equalMask & EqualQ))
					sel.fst = 1;
				if (sel.ltf && sel.fst)
				{
					for (uint32_t i = 0; i < data.vertex_count; i++)
					{
						data.vertices[i].t[0] -= 32768.0f;
						data.vertices[i].t[1] -= 32768.0f;
					}
				}
			}

			// 13. Every texel a selector can address lies in its level's buffer: region repeat's
			// fix bits are kept to the texture's size, which for mipmapped draws (not grown to
			// cover them) may be smaller than MAXU.
			g.SetWrapBounds(level0, ctx.CLAMP);
			const uint16_t sizeMask[2] = {
				static_cast<uint16_t>((1u << GSTextureCacheSW::Texture::SizeExponent(level0.TW)) - 1),
				static_cast<uint16_t>((1u << GSTextureCacheSW::Texture::SizeExponent(level0.TH)) - 1)};
			const bool regionRepeat[2] = {ctx.CLAMP.WMS == GSWrapMode::RegionRepeat, ctx.CLAMP.WMT == GSWrapMode::RegionRepeat};
			for (int axis = 0; axis < 2; axis++)
			{
				if (!regionRepeat[axis])
					continue;
				for (int i = 0; i < 4; i++)
					g.uv_max[4 * axis + i] &= sizeMask[axis];
				g.uv_minmax[2 + axis] &= sizeMask[axis];
			}
		}

		// 14.
		if (PRIM.FGE)
		{
			sel.fge = 1;
			g.fog_rb = static_cast<uint32_t>(env.FOGCOL.U64) & 0x00FF00FFu;
			g.fog_g = static_cast<uint32_t>(env.FOGCOL.U64 >> 8) & 0x00FF00FFu;
		}

		// 15.
		if (fpsm != 1)
		{
			sel.date = TEST.DATE;
			sel.datm = TEST.DATM;
		}

		// 16.
		if (!DrawReplacesDestination())
		{
			sel.abe = PRIM.ABE;
			sel.blend_a = ctx.ALPHA.A;
			sel.blend_b = ctx.ALPHA.B;
			sel.blend_c = ctx.ALPHA.C;
			sel.blend_d = ctx.ALPHA.D;
			sel.pabe = env.PABE.PABE;
			sel.aa1 = DrawUsesAA1();
			for (uint16_t& fix : g.alpha_fix)
				fix = static_cast<uint16_t>(ctx.ALPHA.FIX << 7);
		}

		// 17.
		const uint32_t maskedFrame = fm & fmsk;
		sel.rfb = sel.date || sel.blend_a == 1 || sel.blend_b == 1 || sel.blend_c == 1 || sel.blend_d == 1 ||
				  (sel.atst != GSAlphaTestMethod::Always && sel.afail == GSAlphaFailMode::RgbOnly) ||
				  (maskedFrame != 0 && maskedFrame != fmsk);
		sel.cclamp = env.COLCLAMP.CLAMP;
		sel.fba = ctx.FBA.FBA;
		if (env.DTHE.DTHE)
		{
			sel.dthe = 1;
			UpdateDitherTable(env.DIMX);
			data.dither_block = m_heap.ReserveBlock(DitherBytes, 31);
			if (!data.dither_block)
			{
				Logging::InfoErrorPrintf("GS: out of memory for the dither table of a software draw; the draw is dropped.");
				return false;
			}
			std::memcpy(data.dither_block, m_ditherTable, DitherBytes);
			g.dither_table = static_cast<const int16_t*>(data.dither_block);
		}
	}

	// 18. Depth.
	sel.ztest = TEST.ZTE && TEST.ZTST >= GSDepthTestMethod::GreaterEqual;
	sel.zw = zm != AllOnes;
	if (sel.ztest || sel.zw)
	{
		const uint32_t zclass = FormatClassOf(zpsm);
		sel.zpsm = zclass;
		sel.ztst = sel.ztest ? static_cast<uint32_t>(TEST.ZTST) : GSDepthTestMethod::Always;
		sel.zequal = (vt.equalMask & GSVertexTraceState::EqualZ) != 0;
		const float maxZ = vt.maxPosition[2];
		sel.zoverflow = !(maxZ < 2147483648.0f);
		const uint32_t zi = sel.zoverflow ? 0x80000000u : static_cast<uint32_t>(static_cast<int32_t>(std::max(maxZ, 0.0f)));
		sel.zclamp = zi > (AllOnes >> (8 * std::min<uint32_t>(zclass, 3)));
	}

	// 19.
	g.frame_mask = GSScanlineGlobals::FrameMaskFor(fm, sel.fpsm);
	g.depth_mask = GSScanlineGlobals::DepthMaskFor(zm, sel.zpsm);

	// 20. Sprites whose spans all start on the scanline's step grid skip the per-pixel tests.
	if (primclass == GSPrimClass::Sprite && !sel.ftest && !sel.ztest)
	{
		const GSRect& sc = data.scissor;
		const GSRect& b = data.bbox;
		if (b.left >= sc.left && b.top >= sc.top && b.right <= sc.right && b.bottom <= sc.bottom)
		{
			sel.notest = 1;
			const int32_t ofx = static_cast<int32_t>(ctx.XYOFFSET.OFX);
			const uint16_t* idx = data.indices;
			for (uint32_t i = 0; i < data.index_count; i++)
			{
				const int32_t x = static_cast<int32_t>(m_vertexBuffer->vertices[idx[i]].XY & 0xFFFF) - ofx;
				const int32_t pixel = (x + 15) >> 4;
				if (pixel % m_scanlineStep != 0)
				{
					sel.notest = 0;
					break;
				}
			}
		}
	}
	return true;
}

void GSRendererSW::DumpDraw(const GSRingHeap::SharedPtr<SharedData>& data, const GSRect& clipped, bool after)
{
	const auto& gs = GraphicsOptions();
	const GSContextRegisters& ctx = *m_context;
	const long long draw = static_cast<long long>(s_drawCounter.load());
	const long long frame = static_cast<long long>(s_frameNumber.load());
	const bool alpha = gs.SaveAlpha;
	const uint32_t level = gs.png_compression_level;
	const uint32_t framePsm = static_cast<uint32_t>(ctx.FRAME.PSM);
	const uint32_t texPsm = static_cast<uint32_t>(ctx.TEX0.PSM);
	// A texture shuffle: a sprite moving 16-bit channels through a 32-bit view.
	const bool shuffle = data->primclass == GSPrimClass::Sprite && (framePsm & 2) && (texPsm & 3) == 2;
	const auto save = [&](const std::string& path, uint32_t bp, uint32_t bw, uint32_t psm, int w, int h) {
		if (!m_mem.SaveRegionImage(path, bp, bw, psm, w, h, 0, 0, alpha, level))
			NoteDumpFailure(path);
	};

	if (!after && gs.SaveTexture && m_prim->TME)
	{
		const uint32_t tbp = static_cast<uint32_t>(ctx.TEX0.TBP0);
		const int w = 1 << GSTextureCacheSW::Texture::SizeExponent(ctx.TEX0.TW);
		const int h = 1 << GSTextureCacheSW::Texture::SizeExponent(ctx.TEX0.TH);
		save(DumpDrawText("%05lld_f%05lld_itexraw_%05x_%s.bmp", draw, frame, tbp, GSPsmName(texPsm)), tbp,
			static_cast<uint32_t>(ctx.TEX0.TBW), texPsm, w, h);
		if (shuffle)
		{
			save(DumpDrawText("%05lld_f%05lld_itexraw_%05x_32bits.bmp", draw, frame, tbp), tbp, static_cast<uint32_t>(ctx.TEX0.TBW),
				GSPsm::C_32, w, h);
		}
	}
	const char* rt = after ? "rt1" : "rt0";
	const char* rz = after ? "rz1" : "rz0";
	if (gs.SaveRT)
	{
		const uint32_t fbp = ctx.FRAME.Block();
		save(DumpDrawText("%05lld_f%05lld_%s_%05x_%s.bmp", draw, frame, rt, fbp, GSPsmName(framePsm)), fbp,
			static_cast<uint32_t>(ctx.FRAME.FBW), framePsm, clipped.right, clipped.bottom);
		if (shuffle)
		{
			save(DumpDrawText("%05lld_f%05lld_%s_%05x_32bits.bmp", draw, frame, rt, fbp), fbp, static_cast<uint32_t>(ctx.FRAME.FBW),
				GSPsm::C_32, clipped.right, clipped.bottom);
		}
	}
	if (gs.SaveDepth)
	{
		const uint32_t zbp = ctx.ZBUF.Block();
		const uint32_t zpsm = ctx.zbufOffset.psm;
		save(DumpDrawText("%05lld_f%05lld_%s_%05x_%s.bmp", draw, frame, rz, zbp, GSPsmName(zpsm)), zbp,
			static_cast<uint32_t>(ctx.FRAME.FBW), zpsm, clipped.right, clipped.bottom);
	}
}

// ------------------------------------------------------------------------------------------------
// Factories

GSRendererSW* GSRendererSW::Create(const GSStateOptions& options, RasterizerFactory makeRasterizer, uint16_t extraThreads,
	int scanlineStep, VectorIsa level, Error* error)
{
	Error rasterizerError;
	IRasterizer* rasterizer = makeRasterizer(extraThreads, &rasterizerError);
	if (!rasterizer)
	{
		const std::string message = "The software renderer's rasterizers could not be made: " + rasterizerError.GetDescription();
		Logging::InfoErrorPrintf("GS: %s", message.c_str());
		Error::StoreTextMoved(error, message);
		return nullptr;
	}

	GSStateOptions swOptions = options;
	swOptions.softwareRenderer = true;
	GSRendererSW* renderer = new (std::nothrow) GSRendererSW(swOptions, rasterizer, scanlineStep, level, error);
	if (!renderer)
	{
		delete rasterizer;
		Logging::InfoErrorPrintf("GS: out of memory for the software renderer.");
		Error::StoreText(error, "Out of memory for the software renderer.");
		return nullptr;
	}
	if (!renderer->IsValid())
	{
		delete renderer;
		return nullptr;
	}
	return renderer;
}

GSRenderer* GSCreateRendererSW(VectorIsa level, const GSStateOptions& options, uint16_t extraThreads, Error* error)
{
	switch (level)
	{
		case VectorIsa::AVX2: return isa_avx2::CreateGSRendererSW(options, extraThreads, error);
		case VectorIsa::AVX: return isa_avx::CreateGSRendererSW(options, extraThreads, error);
		default: return isa_sse4::CreateGSRendererSW(options, extraThreads, error);
	}
}

void GSFillVertexConverters(VectorIsa level)
{
	switch (level)
	{
		case VectorIsa::AVX2: isa_avx2::GSFillVertexConverters(); break;
		case VectorIsa::AVX: isa_avx::GSFillVertexConverters(); break;
		default: isa_sse4::GSFillVertexConverters(); break;
	}
}
