/*
 * Sets up and tears down the hardware renderer and keeps GS memory and the texture cache's targets
 * consistent around draws. Writes into GS memory invalidate what the cache holds there, and reads
 * first make the targets write their drawn pixels back. A local-to-local move is tried on the
 * targets first; when that works, a transfer record notes that memory is stale, and later reads
 * consult it. Display requests are answered from targets, and each vsync ages the cache and trims
 * the records. Entry points that touch the cache's contents first flush a kept channel-shuffle
 * draw, because it still uses cache textures.
 */
#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "core/Config/TranslationCache.h"
#include "core/GS/GS.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"
#include "core/GS/Renderers/HW/Replacement/GSTextureReplacements.h"
#include "core/GS/Renderers/SW/GSCpuPrimitiveRenderer.h"
#include "core/ImGui/OnScreenMessages.h"

#include <fmt/format.h>

#include <algorithm>

namespace
{
	// GS memory coordinates wrap at this many pixels on both axes.
	constexpr int32_t WrapSize = 2048;

	GSBufferLayout LayoutOf(uint64_t bp, uint64_t bw, uint64_t psm)
	{
		return GSBufferLayout(static_cast<uint32_t>(bp), static_cast<uint32_t>(bw), static_cast<uint32_t>(psm));
	}
} // namespace

// A failure leaves the object constructed but not valid: either the base reports it, or
// m_textureCache stays null and IsValid() answers false. The options are set first because the
// lines below read them back through GraphicsOptions().
GSRendererHW::GSRendererHW(const GSStateOptions& stateOptions, const OlvixConfig::GraphicsOptions& options, Error* error)
	: GSRenderer(stateOptions, error)
{
	SetGraphicsOptions(options);
	SetCpuPrimitiveRenderer(GetHostCpuFeatures().vectorIsa);
	m_mipmap = options.hw_mipmap;
	ComputeTextureCoordinateOffset();
	// The base's test is named explicitly. The class's own IsValid() also wants a texture cache,
	// which does not exist yet, so it would end construction here each time.
	if (!GSState::IsValid())
		return;

	// The cache publishes itself as the process's one cache.
	m_textureCache = GSTextureCache::Create(m_cacheHost, error);
	// The CLUT keeps a pointer to a member of this object, so the destructor has to disconnect it.
	LocalMemory().Clut().SetTargetSource(&m_clutSource);
	GSTextureReplacements::Startup();
	if (m_drawListCounts.capacity() < DrawListReserve)
		m_drawListCounts.reserve(DrawListReserve);
	draw_config = {};
}

// The order matters: the deferred textures go first, then the CLUT lets go, and the cache is
// destroyed last.
GSRendererHW::~GSRendererHW()
{
	// A kept channel-shuffle draw is dropped: the device may be going too.
	channel_shuffle_width = 0;
	ReleaseDeferredTextures();
	// The CLUT gives its palette textures back while the device is still there.
	LocalMemory().Clut().SetTargetSource(nullptr);
	m_textureCache.reset();
}

void GSRendererHW::ComputeTextureCoordinateOffset()
{
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	// The options are in thousandths and the stored offset is negated: 500 becomes -0.5. Negative
	// settings are clamped to zero.
	tc_offset = {static_cast<float>(std::max(options.UserHacks_TCOffsetX, 0)) / -1000.0f,
		static_cast<float>(std::max(options.UserHacks_TCOffsetY, 0)) / -1000.0f};
	tc_offset_active = options.UserHacks_TCOffsetX != 0 || options.UserHacks_TCOffsetY != 0;
}

void GSRendererHW::ResetState(bool hardwareReset)
{
	// The kept draw has to reach its target before the readback below, or a soft reset would lose
	// its pixels.
	FlushDeferredChannelShuffle();
	if (m_textureCache)
	{
		// A soft reset keeps GS memory: it must hold what only the GPU drew.
		if (!hardwareReset)
			m_textureCache->ReadbackAllTargets();
		m_textureCache->Purge(true, true, true);
	}
	// The base reset comes after the cache work, so the readback still sees the state the targets
	// were drawn with.
	GSRenderer::ResetState(hardwareReset);
}

// m_mipmap and the coordinate offsets are derived copies of options, so they have to be computed
// again whenever the options change.
void GSRendererHW::OnOptionsChanged(const GSStateOptions& previous)
{
	GSState::OnOptionsChanged(previous);
	m_mipmap = GraphicsOptions().hw_mipmap;
	ComputeTextureCoordinateOffset();
}

// TEXA comes from the drawing environment, the others from the draw's context. These are copies,
// so a hook that edits working leaves the context's own registers alone.
void GSRendererHW::LoadWorkingRegisters()
{
	const GSContextRegisters& context = *m_context;
	working.TEX0 = context.TEX0;
	working.TEXA = m_drawEnv->TEXA;
	working.CLAMP = context.CLAMP;
	working.TEST = context.TEST;
	working.FRAME = context.FRAME;
	working.ZBUF = context.ZBUF;
}

// Computed on first use in a draw and then remembered. A rewrite that moves the draw after this
// call is not noticed until the class is Unknown again.
GSCoverageClass GSRendererHW::DrawCoverage()
{
	if (m_coverageClass == GSCoverageClass::Unknown)
	{
		// The draw pipeline leaves both rectangles of the draw; a rewrite since has moved it.
		if (m_drawArea != m_drawRect)
		{
			const int32_t* scissor = m_context->scissor;
			m_drawAreaUnscissored = m_drawRect;
			// The scissor array holds left, top, right, bottom, so this is the intersection with
			// the draw: a right edge of 700 under a scissor of 640 becomes 640.
			m_drawArea = {std::max(m_drawRect.left, scissor[0]), std::max(m_drawRect.top, scissor[1]),
				std::min(m_drawRect.right, scissor[2]), std::min(m_drawRect.bottom, scissor[3])};
		}
		ClassifyGapFreeCoverage();
	}
	return m_coverageClass;
}

void GSRendererHW::PurgeTextureCache(bool sources, bool targets, bool hashCache)
{
	FlushDeferredChannelShuffle();
	m_textureCache->Purge(sources, targets, hashCache);
}

void GSRendererHW::WriteBackTextureCache()
{
	FlushDeferredChannelShuffle();
	m_textureCache->ReadbackAllTargets();
}

void GSRendererHW::InvalidateHostWrite(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect)
{
	// Empty rectangles are dropped here, so callers may pass clipped pieces without testing them.
	if (rect.left >= rect.right || rect.top >= rect.bottom)
		return;
	m_textureCache->InvalidateWrittenArea(LayoutOf(BITBLTBUF.DBP, BITBLTBUF.DBW, BITBLTBUF.DPSM), rect, true);
}

// Flushes first, so a kept draw that came before the write is also submitted before it. Then the
// area is invalidated in up to four pieces. For example, columns 2000 to 2100 become 2000 to 2048
// and 0 to 52; an edge at exactly 2048 does not wrap.
void GSRendererHW::OnVideoMemoryWritten(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect)
{
	FlushDeferredChannelShuffle();
	const bool wrapsX = rect.right > WrapSize;
	const bool wrapsY = rect.bottom > WrapSize;
	if (!wrapsX && !wrapsY)
	{
		InvalidateHostWrite(BITBLTBUF, rect);
		return;
	}

	// The part inside memory's coordinates, then every piece that wrapped to the near edges: the
	// strip past the right edge, the strip past the bottom and, when both wrapped, the corner.
	const int32_t right = std::min(rect.right, WrapSize);
	const int32_t bottom = std::min(rect.bottom, WrapSize);
	InvalidateHostWrite(BITBLTBUF, {rect.left, rect.top, right, bottom});
	if (wrapsX)
		InvalidateHostWrite(BITBLTBUF, {0, rect.top, rect.right - WrapSize, bottom});
	if (wrapsY)
		InvalidateHostWrite(BITBLTBUF, {rect.left, 0, right, rect.bottom - WrapSize});
	if (wrapsX && wrapsY)
		InvalidateHostWrite(BITBLTBUF, {0, 0, rect.right - WrapSize, rect.bottom - WrapSize});
}

void GSRendererHW::OnVideoMemoryRead(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect, bool clut)
{
	FlushDeferredChannelShuffle();
	if (clut)
		return;

	// A read of exactly what a move of this draw wrote finds memory newer than any target, unless
	// the move ran on the GPU: then memory never got the moved bytes and the targets must write
	// them back like any other drawn pixels.
	const int64_t draw = s_drawCounter;
	// Newest first, so the latest matching transfer of this draw decides. Buffer, format and
	// rectangle must all be equal; a read of only part of a moved area finds no match and takes
	// the write-back path.
	for (auto it = m_transferRecords.rbegin(); it != m_transferRecords.rend(); ++it)
	{
		const GSTransferRecord& record = *it;
		if (record.drawNumber != draw || record.BITBLTBUF.DBP != BITBLTBUF.SBP || record.BITBLTBUF.DPSM != BITBLTBUF.SPSM ||
			record.rect != rect)
		{
			continue;
		}
		if (!record.movedOnGpu)
		{
			// Writing targets back here would put older pixels over the bytes just moved, so the
			// cache drops its copy instead.
			m_textureCache->InvalidateWrittenArea(LayoutOf(BITBLTBUF.SBP, BITBLTBUF.SBW, BITBLTBUF.SPSM), rect, true);
			return;
		}
		break;
	}

	// Tells the cache that this read is the source side of a move that starts and ends at the same
	// base.
	const bool moveWithinBuffer = env.TRXDIR.XDIR == GSTransferDirection::LocalToLocal && BITBLTBUF.SBP == BITBLTBUF.DBP;
	m_textureCache->WriteBackTargetsForRead(LayoutOf(BITBLTBUF.SBP, BITBLTBUF.SBW, BITBLTBUF.SPSM), rect, moveWithinBuffer);
}

GSRendererType GSRendererHW::TextureCacheHost::RendererType() const
{
	return GSRunningRendererType();
}

void GSRendererHW::CopyLocalToLocal()
{
	FlushDeferredChannelShuffle();
	// The hook is asked before the direction test, so it is offered the transfer even when the
	// direction is None.
	if (move_hook && move_hook(*this))
		return;
	if (env.TRXDIR.XDIR == GSTransferDirection::None)
		return;

	const GIFRegBITBLTBUF& blit = env.BITBLTBUF;
	const GIFRegTRXPOS& pos = env.TRXPOS;
	const GIFRegTRXREG& size = env.TRXREG;
	const int32_t dx = static_cast<int32_t>(pos.DSAX);
	const int32_t dy = static_cast<int32_t>(pos.DSAY);
	const int32_t w = static_cast<int32_t>(size.RRW);
	const int32_t h = static_cast<int32_t>(size.RRH);
	// When the targets cannot do the move, the base copies inside GS memory. When they can, the
	// base is not run, so the lines below keep the counters, the record and the transfer state up
	// to date.
	if (!m_textureCache->MoveTargets(static_cast<uint32_t>(blit.SBP), static_cast<uint32_t>(blit.SBW),
			static_cast<uint32_t>(blit.SPSM), static_cast<int32_t>(pos.SSAX), static_cast<int32_t>(pos.SSAY),
			static_cast<uint32_t>(blit.DBP), static_cast<uint32_t>(blit.DBW), static_cast<uint32_t>(blit.DPSM), dx, dy, w, h))
	{
		GSState::CopyLocalToLocal();
		return;
	}

	// A transfer all the same: the vsync must not take the frame for unchanged.
	s_uploadCounter++;

	// GS memory did not get the moved bytes: the record says so, and later reads write the
	// targets back instead of trusting memory.
	const GSRect dest{dx, dy, dx + w, dy + h};
	const int64_t draw = s_drawCounter;
	// Consecutive moves to one destination base share a record with the union of their areas:
	// strips 0 to 64 and 64 to 128 become 0 to 128. The flag then covers the whole union, so a
	// matching read writes the targets back.
	if (!m_transferRecords.empty() && m_transferRecords.back().BITBLTBUF.DBP == blit.DBP &&
		m_transferRecords.back().kind == GSTransferRecord::LocalToLocal)
	{
		GSTransferRecord& last = m_transferRecords.back();
		last.rect = GSRectOps::Union(last.rect, dest);
		last.drawNumber = draw;
		last.movedOnGpu = true;
	}
	else
	{
		m_transferRecords.push_back(GSTransferRecord{blit, draw, dest, GSTransferRecord::LocalToLocal, true});
	}
	// OnVSync measures from this draw number how long memory has gone without a transfer.
	s_lastTransferDraw = static_cast<uint64_t>(draw);
	env.TRXDIR.XDIR = GSTransferDirection::None;
}

const GSPCRTCCircuit& GSRendererHW::CircuitFor(int circuit) const
{
	// A negative index, the request for the merged picture, uses circuit 1; otherwise the lowest
	// bit picks the circuit.
	return m_pcrtc.circuits[circuit < 0 ? 1 : (circuit & 1)];
}

// On a miss the result and target are null and scale keeps the caller's value, which is why both
// callers set it to 1 first.
GSTexture* GSRendererHW::FindDisplayTexture(const GIFRegTEX0& TEX0, const GSRect& frameRect, bool feedback, float& scale,
	GSTextureCache::Target*& target)
{
	target = m_textureCache->FindDisplayTarget(TEX0, {frameRect.right, frameRect.bottom}, CurrentTargetScale(), feedback);
	if (!target)
		return nullptr;
	target->RefreshFromMemory(false);
	scale = target->upscale;
	return target->host_texture;
}

GSTexture* GSRendererHW::DisplayTexture(int circuit, float& scale, int32_t& verticalOffset)
{
	scale = 1.0f;
	verticalOffset = 0;

	const GSPCRTCCircuit& c = CircuitFor(circuit);
	const GSRect frameRect = m_pcrtc.FrameRect(circuit < 0 ? -1 : (circuit & 1));
	const GSRect& display = c.displayRect;
	// Refusing a zero FBW also protects the division by it further down.
	if (display.right <= display.left || display.bottom <= display.top || c.FBW == 0 || frameRect.left < 0 || frameRect.top < 0)
		return nullptr;

	GIFRegTEX0 TEX0{};
	// FBP counts pages and TBP0 counts blocks, 32 to a page: FBP 0x70 is block 0xE00.
	TEX0.TBP0 = static_cast<uint32_t>(c.FBP) * 32;
	TEX0.TBW = static_cast<uint32_t>(c.FBW);
	TEX0.PSM = static_cast<uint32_t>(c.PSM);
	GSTextureCache::Target* target = nullptr;
	GSTexture* texture = FindDisplayTexture(TEX0, frameRect, false, scale, target);
	if (!texture)
		return nullptr;

	// A framebuffer below the base of a target that wraps past the top of memory lies in its
	// wrapped part.
	const uint32_t targetBase = target->Tbp0();
	uint32_t displayBase = static_cast<uint32_t>(c.FBP) * 32;
	// GS memory has 0x4000 blocks. With a target based at 0x3E00 that runs past the end, a
	// framebuffer at block 0 counts as block 0x4000, which lies 0x200 blocks, or 16 pages, into
	// the target.
	if (displayBase < targetBase && target->WrappedLastBlock() >= 0x4001)
		displayBase += 0x4000;
	if (displayBase > targetBase)
	{
		// Only whole page rows count. Those 16 pages at an FBW of 10 make one row, so a format
		// with 32-line pages starts 32 lines down.
		const uint32_t pageRows = (displayBase - targetBase) / 32 / static_cast<uint32_t>(c.FBW);
		verticalOffset = static_cast<int32_t>(pageRows) * GSPsmInfoFor(static_cast<uint32_t>(c.PSM)).pageSize.height;
	}

	if (GraphicsOptions().SaveFrame && m_options.InDumpRange(s_drawCounter, s_frameNumber))
	{
		texture->SaveToImage(DumpDrawText("%05lld_f%05lld_fr%d_%05x_%s.bmp", static_cast<long long>(s_drawCounter.load()),
			static_cast<long long>(s_frameNumber.load()), circuit, c.FBP * 32, GSPsmName(static_cast<uint32_t>(c.PSM))));
	}
	return texture;
}

GSTexture* GSRendererHW::FeedbackTexture(float& scale)
{
	scale = 1.0f;
	if (!m_regs)
		return nullptr;
	const GSRegEXTBUF& EXTBUF = m_regs->EXTBUF.value;
	// FBIN names the circuit whose format and frame rectangle describe the feedback picture; base
	// and width come from EXTBUF itself.
	const int circuit = static_cast<int>(EXTBUF.FBIN & 1);
	const GSPCRTCCircuit& c = m_pcrtc.circuits[circuit];

	GIFRegTEX0 TEX0{};
	// EXBP is already in blocks, so unlike FBP it is not multiplied by 32.
	TEX0.TBP0 = EXTBUF.EXBP;
	TEX0.TBW = EXTBUF.EXBW;
	TEX0.PSM = static_cast<uint32_t>(c.PSM);
	GSTextureCache::Target* target = nullptr;
	GSTexture* texture = FindDisplayTexture(TEX0, m_pcrtc.FrameRect(circuit), true, scale, target);
	if (texture && GraphicsOptions().SaveFrame && m_options.InDumpRange(s_drawCounter, s_frameNumber))
	{
		texture->SaveToImage(DumpDrawText("%05lld_f%05lld_fr%d_%05x_%s.bmp", static_cast<long long>(s_drawCounter.load()),
			static_cast<long long>(s_frameNumber.load()), 3, static_cast<uint32_t>(EXTBUF.EXBP),
			GSPsmName(static_cast<uint32_t>(c.PSM))));
	}
	return texture;
}

void GSRendererHW::ReleaseResources()
{
	FlushDeferredChannelShuffle();
	m_textureCache->Purge(true, true, true);
	GSRenderer::ReleaseResources();
}

void GSRendererHW::OnVSync(uint32_t field, bool registersWritten, bool frameUnchanged)
{
	FlushDeferredChannelShuffle();
	if (GraphicsOptions().LoadTextureReplacements)
		GSTextureReplacements::UploadPendingTextures();

	// An unchanged frame ages neither the transfer records nor the cache entries.
	if (!frameUnchanged)
	{
		// Records of writes long past cannot matter to a new target any more.
		const int64_t draw = s_drawCounter;
		// With no transfer for 20 draws the whole list goes; otherwise only old records are
		// trimmed.
		if (draw - static_cast<int64_t>(s_lastTransferDraw.load()) >= TransferListIdleDraws)
		{
			m_transferRecords.clear();
		}
		else
		{
			// Records are appended in draw order, so the walk runs from the newest to the first
			// one more than 50 draws old and erases those before it. The decrement inside the
			// condition lets the unsigned index stop at zero.
			for (size_t i = m_transferRecords.size(); i-- > 0;)
			{
				if (draw - m_transferRecords[i].drawNumber > TransferRecordMaxAge)
				{
					m_transferRecords.erase(m_transferRecords.begin(), m_transferRecords.begin() + static_cast<std::ptrdiff_t>(i));
					break;
				}
			}
		}
		m_textureCache->AgeEntries();
	}

	const uint64_t hashBytes = m_textureCache->HashCacheBytes();
	if (hashBytes > HashCacheBudgetBytes)
	{
		Host::QueueKeyedOSDMessage("HashCacheOverflow",
			fmt::format(fmt::runtime(Host::TranslatedView("GS", "Hash cache has used {:.2f} MB of VRAM, disabling.")),
				static_cast<double>(hashBytes) / 1048576.0),
			HashCacheOverflowSeconds);
		// Sources and the hash cache go, but targets stay, since they may hold drawing that GS
		// memory does not have. The pool is emptied afterwards, so textures handed back to it are
		// released too.
		m_textureCache->Purge(true, false, true);
		if (GSActiveDevice)
			GSActiveDevice->EmptyPool();
		// Only the running copy: the user's settings keep their value.
		OlvixConfig::GraphicsOptions options = GraphicsOptions();
		options.texture_preloading = 1;
		SetGraphicsOptions(options);
	}

	// Skips requested by a hook end with the frame, so a count left over cannot swallow draws of
	// the next one.
	skip_count = 0;
	skip_delay = 0;
	GSRenderer::OnVSync(field, registersWritten, frameUnchanged);
}

bool GSRendererHW::UpscaleActive() const
{
	// An exact comparison is intended: multipliers such as 0.5 or 1.25 count as active too.
	return UpscaleMultiplier() != 1.0f;
}

float GSRendererHW::UpscaleMultiplier() const
{
	return GraphicsOptions().upscale_multiplier;
}

float GSRendererHW::CurrentTargetScale() const
{
	return UpscaleMultiplier();
}

GSTexture* GSRendererHW::LookupTextureRegion(uint32_t cbp, uint32_t cpsm, uint32_t bw, uint32_t& offsetX, uint32_t& offsetY,
	float& scale, GSSize size)
{
	return m_textureCache->TextureRegionLookup(cbp, cpsm, bw, offsetX, offsetY, scale, size);
}
