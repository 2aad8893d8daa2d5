/*
 * Turns each GS draw into a self-contained record and queues it to the rasterizer, waiting for
 * queued draws only where memory use overlaps. RenderDraw converts the vertices, builds the
 * scanline globals, works out the memory pages the draw touches and compares them with per-page
 * counters of what queued draws use; QueueDraw then performs the waits, loads the textures and
 * queues the record. A record's destructor gives its page use back, so the counters follow the
 * queue. Video memory transfers consult the same counters, while the display path waits for
 * everything. The functions at the end pick the code built for the host's vector level.
 */
#include "core/GS/Renderers/SW/GSRendererSW.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "core/GS/GSPerfCounters.h"
#include "core/GS/GSPngWriter.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/SW/GSCpuPrimitiveRenderer.h"
#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"
#include "core/GS/Renderers/SW/GSScanlineSetup.h"
#include "core/GS/Renderers/SW/IRasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// Shared by all renderers and filled by the first constructor that finds entry 0 empty.
GSVertexConverter GSRendererSW::s_vertexConverters[32] = {};

namespace
{
	// As a mask for SpanInUse: frame use or depth use, whichever it is.
	constexpr uint32_t AllOnes = 0xFFFFFFFFu;
	// Room for 256 colours of 4 bytes.
	constexpr size_t PaletteBytes = 1024;

	// Rectangles that do not meet give a left at or past the right, or a top at or past the
	// bottom, which IsEmpty recognises.
	GSRect Intersect(const GSRect& a, const GSRect& b)
	{
		return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
	}

	GSRect Union(const GSRect& a, const GSRect& b)
	{
		return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
	}

	// Right and bottom are exclusive, so equal edges hold no pixel; inverted rectangles count as
	// empty too.
	bool IsEmpty(const GSRect& r)
	{
		return r.left >= r.right || r.top >= r.bottom;
	}


	// Page 130 is bit 2 of word 2: 130 >> 6 is 2 and 130 & 63 is 2.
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

// May run on whichever thread drops the last reference. It calls into the renderer, so no record
// may outlive it; ReleaseResources deletes the rasterizer first for that reason. A record given up
// before AddPageUse has pages_registered false and must not subtract uses it never added.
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

// Loads the texels each level needs and stores the buffer addresses for the scanlines; the levels
// end at the first null texture. QueueDraw calls it after the wait of syncpoint 1, because the
// pixels of queued draws must be in memory before they are read as texels. If a level cannot be
// loaded the draw still goes ahead, untextured.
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
	// Last, since the records and their palette and dither blocks come from this heap.
	m_heap.ReleaseBuffer();
}

void GSRendererSW::ReleaseResources()
{
	// The workers go first: queued records drop their page use into the counters as they die,
	// and their textures must outlive them.
	if (m_rasterizer)
	{
		// From here on the null m_rasterizer marks the renderer as released: RenderDraw, Sync and
		// the transfer handlers return early when they see it.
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

// Leaves null in each slot, which is where DisplayTexture puts a new texture when one is next
// needed.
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
	// Read after the wait, when the workers have finished counting the pixels of the queued draws.
	GSLivePerfCounters[GSPerfCounters::Fillrate] += static_cast<double>(m_rasterizer->GetPixels(true));
}

void GSRendererSW::ResetState(bool hardwareReset)
{
	// The state's reset draws what is queued and clears the counters; the wait comes after it, so
	// that the pixels of every draw up to the reset land in the fresh "Fillrate" count instead of
	// being cleared with it, and the texture cache is emptied only once no draw reads it.
	GSRenderer::ResetState(hardwareReset);
	Sync();
	if (m_textureCache)
		m_textureCache->Clear();
}

void GSRendererSW::OnVSync(uint32_t field, bool registersWritten, bool frameUnchanged)
{
	// Waiting first means that the draws queued up to here no longer read a texture the cache
	// evicts below.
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

// Counts rather than flags, because several queued draws may use the same page. It has to run
// after the conflict checks, or the draw would find its own use and wait for itself, and before
// the record is queued, since the record may be finished and destroyed soon after that.
void GSRendererSW::AddPageUse(SharedData& data)
{
	const GSDrawScanlineSelector sel = data.global.selector;
	if (sel.fb)
		GSForEachPageOfSpan(data.frame_pages, [&](uint32_t page) { m_fzbPages[page].fetch_add(FramePageUse, std::memory_order_acq_rel); });
	if (sel.zb)
		GSForEachPageOfSpan(data.depth_pages, [&](uint32_t page) { m_fzbPages[page].fetch_add(DepthPageUse, std::memory_order_acq_rel); });
	for (int i = 0; i < 7 && data.textures[i].texture; i++)
		GSForEachPageOfSpan(data.texture_pages[i], [&](uint32_t page) { m_texPages[page].fetch_add(1, std::memory_order_acq_rel); });
	data.pages_registered = true;
}

// Must walk exactly what AddPageUse walked, or a page would stay in use for good or its counter
// would wrap below zero. It relies on fb, zb, the spans and the texture list staying as they were;
// SetupTexturing, which runs in between, changes only tfx and the level addresses.
void GSRendererSW::RemovePageUse(SharedData& data)
{
	const GSDrawScanlineSelector sel = data.global.selector;
	if (sel.fb)
		GSForEachPageOfSpan(data.frame_pages, [&](uint32_t page) { m_fzbPages[page].fetch_sub(FramePageUse, std::memory_order_acq_rel); });
	if (sel.zb)
		GSForEachPageOfSpan(data.depth_pages, [&](uint32_t page) { m_fzbPages[page].fetch_sub(DepthPageUse, std::memory_order_acq_rel); });
	for (int i = 0; i < 7 && data.textures[i].texture; i++)
		GSForEachPageOfSpan(data.texture_pages[i], [&](uint32_t page) { m_texPages[page].fetch_sub(1, std::memory_order_acq_rel); });
}

// Decides whether the draw's frame and depth pages force a wait. Draws to one target can overlap
// freely, as each row belongs to one worker that draws in queue order, so the current target and
// its pages are remembered and only pages new to it are checked for other frame or depth use. The
// remembered state is updated whatever the answer, so RenderDraw calls this once per draw.
bool GSRendererSW::TargetPagesConflict(const SharedData& data, const GSRect& clipped)
{
	const GSContextRegisters& ctx = *m_context;
	const GSDrawScanlineSelector sel = data.global.selector;
	const bool busy = !m_rasterizer->IsSynced();
	// RenderDraw fills the record's spans only for the buffers the draw uses; for an unused one
	// the span comes from the context registers.
	const GSPageSpan frameSpan = sel.fb ? data.frame_pages : ctx.frameOffset.PageSpanForRect(clipped);
	const GSPageSpan depthSpan = sel.zb ? data.depth_pages : ctx.zbufOffset.PageSpanForRect(clipped);
	bool sync = false;

	if (data.pixel_offsets.get() != m_targetOffsets)
	{
		m_targetOffsets = data.pixel_offsets.get();
		// Holding a reference keeps the old table alive, so a new table cannot get the same
		// address and pass for the remembered target.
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
					// Texture use is left to the last check of this function, which looks at the
					// pages the draw writes.
					if (busy && m_fzbPages[page].load(std::memory_order_acquire) != 0)
						sync = true;
				});
			}
		}
	}

	// Frame pages are tested against the upper half of the counter, which holds depth use, and
	// depth pages against the lower half, which holds frame use. Use of the same kind does not
	// cause a wait here.
	if (!sync && busy)
	{
		// Frame and depth swapped between queued draws and this one.
		if (sel.fb && SpanInUse(data.frame_pages, 0xFFFF0000u, false))
			sync = true;
		else if (sel.zb && SpanInUse(data.depth_pages, 0x0000FFFFu, false))
			sync = true;
	}
	if (!sync && busy)
	{
		// A queued draw that samples what this one writes reads it wherever its texels lie, not in
		// the rows of the worker that writes them: the writes wait for it, whether or not the
		// remembered target already held these pages.
		if ((sel.fwrite && SpanInUse(frameSpan, 0, true)) || (sel.zw && SpanInUse(depthSpan, 0, true)))
			sync = true;
	}
	return sync;
}

// Tells whether a queued draw uses, as frame or depth, the pages this draw's texels are about to
// be loaded from. Other draws that only sample those pages do not matter, so texture use is not
// tested.
bool GSRendererSW::SourcePagesConflict(const SharedData& data)
{
	if (m_rasterizer->IsSynced())
		return false;
	for (int i = 0; i < 7 && data.textures[i].texture; i++)
	{
		// Only the rectangle to be loaded counts here, which can be less than the pages the record
		// claims for the whole texture.
		const GSPageSpan span = data.textures[i].texture->Layout().PageSpanForRect(data.textures[i].rect);
		if (SpanInUse(span, AllOnes, false))
			return true;
	}
	return false;
}

// Runs after the draw is queued, so that its own texture loads are done and a later draw sampling
// these pages loads them again; SourcePagesConflict makes that later load wait for the pixels. A
// buffer that is only tested or read leaves the cached textures valid, hence fwrite and zw instead
// of fb and zb.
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
	// Texture use counts as well here, since the transfer changes memory that queued draws sample.
	// A read, below, disturbs no sampling draw and tests frame and depth use only.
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
	// Scale 1 and no offset, as this renderer works at native resolution. The wait makes memory
	// hold every queued pixel before the framebuffer is read.
	scale = 1.0f;
	verticalOffset = 0;
	Sync();

	// A negative circuit takes its registers from circuit 0, asks for the rectangle and size of
	// circuit -1 and keeps its texture in slot 1.
	const int index = circuit < 0 ? 0 : (circuit & 1);
	GSTexture*& slot = m_displayTextures[circuit < 0 ? 1 : index];
	const GSPCRTCCircuit& c = m_pcrtc.circuits[index];
	const GSRect rect = m_pcrtc.FrameRect(circuit < 0 ? -1 : index);
	const GSSize size = m_pcrtc.FramebufferSize(circuit < 0 ? -1 : index, m_options);
	if (IsEmpty(rect) || c.FBW <= 0 || size.width <= 0 || size.height <= 0)
		return nullptr;

	const uint32_t psm = static_cast<uint32_t>(c.PSM);
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	// Block sizes are powers of two, which the rounding masks below depend on: with 8-pixel blocks
	// a right edge of 637 becomes 640.
	const int32_t bw = info.blockSize.width;
	const int32_t bh = info.blockSize.height;

	// The texture holds the framebuffer where the composition reads it: pixel (x, y) of the
	// framebuffer rectangle at (x, y), a rectangle reaching past 2047 continuing past 2047 with
	// what memory wraps to. It is FBW x 64 by the framebuffer height, grown where the rectangle
	// (in whole blocks) reaches further.
	GSRect r{std::max(rect.left, 0) & ~(bw - 1), std::max(rect.top, 0) & ~(bh - 1), (rect.right + bw - 1) & ~(bw - 1),
		(rect.bottom + bh - 1) & ~(bh - 1)};
	// FBW counts units of 64 pixels, so 10 means 640.
	const int32_t width = std::max(c.FBW * 64, r.right);
	const int32_t height = std::max(size.height, r.bottom);
	GSDevice* device = GSActiveDevice;
	// Without a device, or when the resize fails, the caller gets whatever the slot holds, which
	// can be null.
	if (!device || !device->ResizeTextureKeep(slot, width, height, false, true))
		return slot;

	// The staging buffer is sized from the texture, so neither the reads nor the upload can pass
	// its end whatever sizes the registers give.
	const uint32_t pitch = static_cast<uint32_t>(width) * 4;
	const size_t bytes = static_cast<size_t>(pitch) * static_cast<size_t>(height);
	if (bytes > m_stagingBytes)
	{
		std::free(m_staging);
		// aligned_alloc wants a size that is a multiple of the alignment: 1200 bytes become 1216.
		// On failure the recorded size drops to 0, so the next call tries again.
		m_staging = static_cast<uint8_t*>(std::aligned_alloc(32, (bytes + 31) & ~size_t{31}));
		m_stagingBytes = m_staging ? bytes : 0;
		if (!m_staging)
		{
			Logging::InfoErrorPrintf("GS: no memory to read a %dx%d display framebuffer.", width, height);
			return slot;
		}
		std::memset(m_staging, 0, bytes);
	}

	// Supplies alpha for formats that store less than 8 bits of it. A set alpha bit in a 16-bit
	// pixel becomes 0x80, the GS's 1.0, and a clear one 0; 24-bit pixels have no alpha and take
	// TA0, so they become opaque.
	GIFRegTEXA TEXA{};
	TEXA.TA1 = 0x80;
	if (psm == GSPsm::C_24 || psm == GSPsm::PS24)
		TEXA.TA0 = 0x80;
	// FBP counts pages of 32 blocks, while the layout takes a block address.
	const GSOffset layout(static_cast<uint32_t>(c.FBP) * 32, static_cast<uint32_t>(c.FBW), psm);

	// Memory wraps at 2048 on both axes: the parts beyond are read from 0 and placed after.
	constexpr int32_t Wrap = 2048;
	// Each axis is cut where it crosses 2048. From 1920 to 2560 gives 1920, 2048, 2560: the first
	// part is read in place and the second from 0 to 512. A rectangle wholly on one side of 2048
	// makes one of its two parts empty, and the loop skips that part.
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
			// The target position keeps the unwrapped coordinates; only the rectangle read from
			// memory is moved back by 2048.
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

// Finds the display texture whose framebuffer starts at the address in EXTBUF. EXBP is in blocks
// and FBP in pages, hence the factor 32. Circuit 1 wins if both match, and null means that neither
// does.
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

class GSRendererSW::DrawSources final : public GSScanlineSetup::Sources
{
public:
	// Answers the requests BuildGlobals makes while it fills the record. The blocks reserved here
	// are stored in the record at once, so its destructor releases them even if the draw is
	// dropped later.
	DrawSources(GSRendererSW& renderer, SharedData& data)
		: m_renderer(renderer)
		, m_data(data)
	{
	}

	GSTextureCacheSW::Texture* Texture(int, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, uint32_t storage) override
	{
		return m_renderer.m_textureCache->FindOrCreate(TEX0, TEXA, storage);
	}

	// Queued draws outlive the GS core's palette and the renderer's table: they read copies.
	const uint32_t* Palette(const uint32_t* expanded, uint32_t entries) override
	{
		m_data.palette_block = m_renderer.m_heap.ReserveBlock(PaletteBytes, 31);
		if (!m_data.palette_block)
		{
			Logging::InfoErrorPrintf("GS: out of memory for the palette of a software draw; the draw is dropped.");
			return nullptr;
		}
		// Cleared first because a palette can have fewer than 256 entries: 16 entries fill 64
		// bytes and the other 960 stay zero. The palette dump in QueueDraw writes out the full
		// 256.
		std::memset(m_data.palette_block, 0, PaletteBytes);
		std::memcpy(m_data.palette_block, expanded, entries * sizeof(uint32_t));
		return static_cast<const uint32_t*>(m_data.palette_block);
	}

	const int16_t* DitherTable(const GIFRegDIMX& DIMX) override
	{
		m_data.dither_block = m_renderer.m_heap.ReserveBlock(GSScanlineDitherTable::Bytes, 31);
		if (!m_data.dither_block)
		{
			Logging::InfoErrorPrintf("GS: out of memory for the dither table of a software draw; the draw is dropped.");
			return nullptr;
		}
		// Copied because the renderer's table follows DIMX and may change while this draw is still
		// queued.
		std::memcpy(m_data.dither_block, m_renderer.m_ditherTable.For(DIMX), GSScanlineDitherTable::Bytes);
		return static_cast<const int16_t*>(m_data.dither_block);
	}

private:
	GSRendererSW& m_renderer;
	SharedData& m_data;
};

// Builds and queues the record of one draw; the numbered steps must stay in this order, since each
// uses results of earlier ones. Every early return comes before AddPageUse, so an abandoned draw
// claims no pages, and its record frees itself when the last reference goes.
void GSRendererSW::RenderDraw()
{
	if (!m_rasterizer)
		return;

	const GIFRegPRIM& PRIM = *m_prim;
	const GSContextRegisters& ctx = *m_context;
	// Values past Sprite stand for no drawable primitive.
	const uint32_t primclass = GSPrimitiveClassOf[PRIM.PRIM & 7];
	if (primclass > GSPrimClass::Sprite)
		return;

	// 1. Texture coordinates too large for the scanlines' precision.
	if (GraphicsOptions().UserHacks_RewriteLargeSTCoords)
		RewriteLargeST(16.0f, 16.0f, false);
	else
		RewriteLargeST(32766.0f / std::ldexp(1.0f, static_cast<int>(ctx.TEX0.TW)),
			32766.0f / std::ldexp(1.0f, static_cast<int>(ctx.TEX0.TH)), true);

	const uint32_t vertexCount = m_vertexBuffer->tail;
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

	// 4, 5.
	GSScanlineSetup::ConvertVertices(*this, *data);
	const GSVertexTraceState& vt = m_vertexTrace;

	// 6. The box of the vertices.
	GSRect box;
	// Points and lines cover the nearest pixel, so 10.6 becomes 11. Triangles and sprites cover
	// the pixel positions that lie inside them: a span from 10.2 to 20.7 covers 11 to 20.
	if (primclass == GSPrimClass::Point || primclass == GSPrimClass::Line)
	{
		box = {GSScanlineSetup::PixelOf(std::floor(vt.minPosition[0] + 0.5f)), GSScanlineSetup::PixelOf(std::floor(vt.minPosition[1] + 0.5f)),
			GSScanlineSetup::PixelOf(std::floor(vt.maxPosition[0] + 0.5f)), GSScanlineSetup::PixelOf(std::floor(vt.maxPosition[1] + 0.5f))};
	}
	else
	{
		box = {GSScanlineSetup::PixelOf(std::ceil(vt.minPosition[0])), GSScanlineSetup::PixelOf(std::ceil(vt.minPosition[1])), GSScanlineSetup::PixelOf(std::floor(vt.maxPosition[0])),
			GSScanlineSetup::PixelOf(std::floor(vt.maxPosition[1]))};
	}
	// Antialiased edges can touch the pixel next to the shape, so the box grows by one on each
	// side.
	if (PRIM.AA1 && (primclass == GSPrimClass::Line || primclass == GSPrimClass::Triangle))
		box = {box.left - 1, box.top - 1, box.right + 1, box.bottom + 1};
	// Makes the right and bottom edges exclusive, as IsEmpty and the page spans expect: a last
	// column of 20 becomes a right edge of 21.
	box.right += 1;
	box.bottom += 1;
	data->bbox = box;
	data->scissor = {ctx.scissor[0], ctx.scissor[1], ctx.scissor[2], ctx.scissor[3]};
	data->frame = static_cast<uint64_t>(static_cast<int64_t>(s_frameNumber.load()));
	// The record keeps the unclipped box together with its scissor; the clipped one serves for
	// page use and dumps.
	const GSRect clipped = Intersect(box, data->scissor);
	// Nothing of it lies inside the scissor: there is nothing to draw and no page to claim.
	if (IsEmpty(clipped))
		return;
	m_drawArea = clipped;
	m_drawAreaUnscissored = box;

	// 7.
	DrawSources sources(*this, *data);
	if (!GSScanlineSetup::BuildGlobals(*this, *data, data->textures, box, m_scanlineStep, sources))
	{
		// Forgets the globals of the previous draw, so that they are not taken for those of this
		// one.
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
	// Claims all pages of each texture, even if the draw samples only a part of it.
	for (int i = 0; i < GSScanlineSetup::MaxTextureLevels && data->textures[i].texture; i++)
		data->texture_pages[i] = data->textures[i].texture->Pages();

	// 9.
	if (TargetPagesConflict(*data, clipped))
		data->syncpoint = 2;
	// Checked second so that 1 replaces 2. The wait for 1 comes earlier in QueueDraw and nothing
	// is queued between the two places, so it covers the target conflict too.
	if (SourcePagesConflict(*data))
		data->syncpoint = 1;

	// 10.
	AddPageUse(*data);

	// 11, 12.
	const auto& gs = GraphicsOptions();
	const bool dumping = (gs.SaveTexture || gs.SaveRT || gs.SaveDepth) && gs.InDumpRange(s_drawCounter, s_frameNumber);
	if (dumping)
	{
		// The waits on both sides make the first set of images show memory just before this draw
		// and the second just after it.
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
	// Copied after queueing so that it includes what SetupTexturing changed: the level addresses
	// and, after a failed load, the disabled texturing.
	m_lastGlobals = data->global;
}

// Carries out the waits chosen by RenderDraw. A source conflict (1) has to wait before the texels
// are loaded from memory; a target conflict (2) only has to wait before the draw itself may run,
// so the textures are loaded while the workers are still busy.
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
		// The palette is saved from the record's copy as an image of 256 by 1 pixels, 1024 bytes
		// to the row.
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
	// The hook sees the finished record, after the waits and just before the workers can get it.
	if (m_queueHook)
		m_queueHook(m_queueHookContext, *data);
	// From this call on workers may be reading the record, so this thread must not change it any
	// more.
	m_rasterizer->Queue(data);
	m_queuedDraws++;
	InvalidateWrittenPages(*data);
}

// Saves the memory the draw reads and writes, as set 0 before it and set 1 after it; the raw
// texture is saved only before. It reads GS memory directly, so the caller has to wait for the
// workers first.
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
		// The same memory is saved once more as 32-bit pixels, the view in which the moved
		// channels can be told apart.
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
		// Images start at the buffer's origin and reach to the far corner of the clipped box: a
		// box from (100, 50) to (300, 200) gives 300 by 200 pixels.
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
		// The GS has no separate depth buffer width, so the frame's FBW is used for this image
		// too.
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
	// Makes the rasterizer first and hands it to the renderer, which owns it from construction on.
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
		// No renderer exists to take ownership, so the rasterizer is deleted here. In the branch
		// below it is not, because the renderer's destructor already does that.
		delete rasterizer;
		Logging::InfoErrorPrintf("GS: out of memory for the software renderer.");
		Error::StoreText(error, "Out of memory for the software renderer.");
		return nullptr;
	}
	// Construction can fail without an exception; the constructor was given error to describe the
	// reason, so none is stored here.
	if (!renderer->IsValid())
	{
		delete renderer;
		return nullptr;
	}
	return renderer;
}

// Enters the variant built for the given vector level. The default branch makes SSE4 the baseline
// for every level not named, and the two functions below choose in the same way, so the parts
// picked for one level belong together.
GSRenderer* GSCreateRendererSW(VectorIsa level, const GSStateOptions& options, uint16_t extraThreads, Error* error)
{
	switch (level)
	{
		case VectorIsa::AVX2: return isa_avx2::CreateGSRendererSW(options, extraThreads, error);
		case VectorIsa::AVX: return isa_avx::CreateGSRendererSW(options, extraThreads, error);
		default: return isa_sse4::CreateGSRendererSW(options, extraThreads, error);
	}
}

const GSCpuPrimitiveRenderer::Level& GSCpuPrimitiveLevel(VectorIsa level)
{
	switch (level)
	{
		case VectorIsa::AVX2: return isa_avx2::CpuPrimitiveLevel();
		case VectorIsa::AVX: return isa_avx::CpuPrimitiveLevel();
		default: return isa_sse4::CpuPrimitiveLevel();
	}
}

// Called by the GSRendererSW constructor while the shared converter table is still empty.
void GSFillVertexConverters(VectorIsa level)
{
	switch (level)
	{
		case VectorIsa::AVX2: isa_avx2::GSFillVertexConverters(); break;
		case VectorIsa::AVX: isa_avx::GSFillVertexConverters(); break;
		default: isa_sse4::GSFillVertexConverters(); break;
	}
}
