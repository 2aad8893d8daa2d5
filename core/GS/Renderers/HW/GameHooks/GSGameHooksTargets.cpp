// Skip-draw hooks that work on the texture cache's targets.

#include "core/GS/Renderers/HW/GameHooks/GSGameHookSet.h"

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSDeviceShaders.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>

namespace
{
	// The steps of the two-pass downscale the Burnout games draw.
	enum BurnoutStep : int32_t
	{
		// The values follow the order of the draws. Copied, CopiedAgain and Halved each last for
		// one call of GSC_BurnoutGames, while Idle and Waiting hold until a matching draw comes.
		BurnoutIdle = 0,
		BurnoutCopied,
		BurnoutCopiedAgain,
		BurnoutHalved,
		BurnoutWaiting,
	};
} // namespace

// Describes a buffer as if it were a texture, since the cache looks targets up by a TEX0. The
// block, the width and the format are set; the other fields stay zero.
GIFRegTEX0 GSGameHooks::BufferTex0(uint32_t block, uint32_t width, uint32_t psm)
{
	GIFRegTEX0 tex0{};
	tex0.TBP0 = block;
	tex0.TBW = width;
	tex0.PSM = psm;
	return tex0;
}

// Common settings for the hooks' lookups, at the renderer's current scale. Callers that only want
// a target already there pass a size of 1x1 and take its real size from gs_size. The search can
// still come back null, so each result is tested before use.
GSTextureCache::TargetLookup GSGameHooks::HookTargetLookup(GSRendererHW& r, const GIFRegTEX0& tex0, GSSize size, int32_t kind)
{
	GSTextureCache::TargetLookup lookup;
	lookup.tex0 = tex0;
	lookup.size = size;
	lookup.scale = r.CurrentTargetScale();
	lookup.kind = kind;
	lookup.used = true;
	lookup.is_frame = r.GraphicsOptions().preload_frame_with_gs_data;
	lookup.preload = true;
	lookup.keep_alpha = true;
	return lookup;
}

// Starts from the common settings and then overrides two of them, so a change in HookTargetLookup
// reaches this lookup as well.
GSTextureCache::TargetLookup GSGameHooks::ShuffleTargetLookup(GSRendererHW& r, const GIFRegTEX0& tex0)
{
	GSTextureCache::TargetLookup lookup = HookTargetLookup(r, tex0, {1, 1}, GSTextureCache::ColorTarget);
	lookup.is_frame = false;
	lookup.is_shuffle = true;
	return lookup;
}

// Follows the downscale across calls through the persistent state, one step per draw. Only the
// first and the last step test the draw; those between replace whichever draw arrives, so they
// rely on the game issuing its draws in a fixed order. Draws that do not start the sequence go on
// to GSC_BlackAndBurnoutSky.
bool GSGameHooks::GSC_BurnoutGames(GSRendererHW& r, int32_t& skip)
{
	GSRendererHW::WorkingRegisters& w = r.working;
	PersistentState& s = state;
	const GSSize saved{s.burnoutSize[0], s.burnoutSize[1]};
	const GSRect whole{0, 0, saved.width, saved.height};
	switch (s.burnoutStep)
	{
		case BurnoutIdle:
		{
			const int32_t context = r.m_pendingContext;
			// An untextured draw into a buffer 2 units (128 pixels) wide whose frame and depth
			// share one base starts the sequence. The context is range-checked here because it
			// indexes CTXT below.
			if (w.FRAME.FBW != 2 || w.FRAME.FBP != w.ZBUF.ZBP || r.m_prim->TME || context < 0 || context > 1)
				return GSC_BlackAndBurnoutSky(r, skip);
			// This draw has no texture of its own, so the image to copy is taken from the texture
			// register of the pending context.
			const GIFRegTEX0& source = r.m_drawEnv->CTXT[context].TEX0;
			GSTextureCache::Target* t =
				r.m_textureCache->FindOrCreateTarget(HookTargetLookup(r, source, {1, 1}, GSTextureCache::ColorTarget));
			if (!t)
				return GSC_BlackAndBurnoutSky(r, skip);
			// The size is kept in the state because the next two steps build their rectangles from
			// it, when this target is no longer at hand.
			s.burnoutSize[0] = t->gs_size.width;
			s.burnoutSize[1] = t->gs_size.height;
			// The frame takes the width of the source so that whole rows fit: with a TBW of 10 it
			// grows from 128 to 640 pixels.
			w.FRAME.FBW = t->tex0_value.TBW;
			// Frame and depth start at the same page, so depth writes would land on the pixels
			// being copied.
			w.ZBUF.ZMSK = 1;
			r.ReplaceDrawWithCopySprite({0, 0, t->gs_size.width, t->gs_size.height}, t->gs_size);
			s.burnoutFirstTex0 = BufferTex0(w.FRAME.Block(), static_cast<uint32_t>(w.FRAME.FBW), static_cast<uint32_t>(w.FRAME.PSM));
			s.burnoutStep = BurnoutCopied;
			return true;
		}
		case BurnoutCopied:
			r.ReplaceDrawWithCopySprite(whole, saved);
			w.ZBUF.ZMSK = 1;
			s.burnoutStep = BurnoutCopiedAgain;
			return true;
		case BurnoutCopiedAgain:
		{
			// Half of the saved size in each direction: a 640x448 source is drawn into 320x224.
			const GSRect half{0, 0, saved.width / 2, saved.height / 2};
			r.ReplaceDrawWithSprite(half, whole, saved, half);
			s.burnoutSecondTex0 = BufferTex0(w.FRAME.Block(), static_cast<uint32_t>(w.FRAME.FBW), static_cast<uint32_t>(w.FRAME.PSM));
			// The texture width becomes twice the frame width, and the mask keeps it within the
			// six bits of the field: an FBW of 5 gives 10.
			w.TEX0.TBW = (w.FRAME.FBW << 1) & 0x3E;
			s.burnoutStep = BurnoutHalved;
			return true;
		}
		case BurnoutHalved:
			// The full-size copy is not needed any more.
			r.m_textureCache->CheckTargetChannels(GSTextureCache::ColorTarget, static_cast<uint32_t>(s.burnoutFirstTex0.TBP0),
				static_cast<uint32_t>(s.burnoutFirstTex0.PSM), 0, false);
			// The step moves on before the fall through, so this same draw is already tested as
			// the one that may read the halved image.
			s.burnoutStep = BurnoutWaiting;
			[[fallthrough]];
		default:
			// The first textured draw that reads the halved buffer ends the sequence. It is let
			// through, and the next call starts from idle again.
			if (r.m_prim->TME && w.TEX0.TBP0 == s.burnoutSecondTex0.TBP0)
			{
				skip = 0;
				s.burnoutStep = BurnoutIdle;
				return true;
			}
			// Set anew on each call, so draws go on being skipped one at a time, however many
			// there are before the halved buffer is read.
			skip = 1;
			return true;
	}
}

bool GSGameHooks::GSC_Battlefield2(GSRendererHW& r, int32_t& skip)
{
	const GSRendererHW::WorkingRegisters& w = r.working;
	const uint32_t frame = w.FRAME.Block();
	const uint32_t depth = w.ZBUF.Block();
	constexpr uint32_t DepthAfterFrame = 0x700;
	// Testing depth against frame first keeps the unsigned subtraction from wrapping. The lowest
	// match is frame 0x2000 with depth 0x2700.
	if (skip != 0 || depth < frame || frame < 0x2000 || depth < 0x2700 || depth - frame != DepthAfterFrame)
		return true;

	// The game clears its depth through a colour draw: skip it and what follows, clear on the GPU.
	constexpr int32_t SkippedDraws = 7;
	// The count includes this draw, so six more follow. It is set before the target is looked up
	// and holds even when none can be had.
	skip = SkippedDraws;
	const GIFRegTEX0 tex0 = BufferTex0(frame, 8, GSPsm::C_32);
	const GSSize size = r.TargetSizeForDraw(nullptr, false, false);
	GSTextureCache::Target* t = r.m_textureCache->FindOrCreateTarget(HookTargetLookup(r, tex0, size, GSTextureCache::DepthTarget));
	if (!t)
	{
		// With no target to reuse, one is made at the size this draw needs, so that the clear has
		// somewhere to go.
		GSTextureCache::NewTargetRequest request;
		request.tex0 = tex0;
		request.size = size;
		request.valid_size = r.GetValidSize(nullptr, false);
		request.scale = r.CurrentTargetScale();
		request.kind = GSTextureCache::DepthTarget;
		t = r.m_textureCache->CreateAndPreloadTarget(request);
	}
	if (!t)
		return true;
	// Scales a 32-bit Z to the range 0 to 1 of the host depth: 0x80000000 becomes 0.5.
	constexpr float DepthUnit = 1.0f / 4294967296.0f;
	GSDevice::MarkDepthClear(t->host_texture, static_cast<float>(r.m_vertexBuffer->vertices[1].Z) * DepthUnit);
	return true;
}

bool GSGameHooks::OI_RozenMaidenGebetGarden(GSRendererHW& r, GSTexture*, GSTexture*, GSTextureCache::Source*)
{
	const GSRendererHW::WorkingRegisters& w = r.working;
	if (r.m_prim->TME)
		return true;
	const uint32_t fbp = static_cast<uint32_t>(w.FRAME.FBP);
	const uint32_t zbp = static_cast<uint32_t>(w.ZBUF.ZBP);
	const uint32_t fbw = static_cast<uint32_t>(w.FRAME.FBW);
	// The game clears its colour and depth buffers with draws the GPU does as device clears.
	const bool colorClear = fbp == 0x46 && zbp == 0xD2;
	// The two cases cannot both hold, as they need different frame bases. Once one matches, the
	// result is false whether or not a target was found.
	const bool depthClear = fbp == 0 && zbp == 0x8C;
	if (!colorClear && !depthClear)
		return true;
	const GSSize size = r.TargetSizeForDraw(nullptr, false, false);
	if (colorClear)
	{
		// The buffer cleared as colour is the one the depth register points at: page 0xD2 times 32
		// blocks is 0x1A40.
		constexpr uint32_t ClearedBlock = 0x1A40;
		const GIFRegTEX0 tex0 = BufferTex0(ClearedBlock, fbw, static_cast<uint32_t>(w.FRAME.PSM));
		if (GSTextureCache::Target* t = r.m_textureCache->FindOrCreateTarget(HookTargetLookup(r, tex0, size, GSTextureCache::ColorTarget)))
		{
			GSDevice::MarkColorClear(t->host_texture, 0);
			t->UnionDrawnArea(t->valid_area, false);
			// After a clear to zero every alpha is 0, so both bounds of the tracked range are set
			// to match.
			t->alpha_varies = 0;
			t->highest_alpha = 0;
			t->lowest_alpha = 0;
		}
		return false;
	}
	// Here the roles are reversed: the frame base, block 0, is cleared as depth, and so takes its
	// format from ZBUF.
	const GIFRegTEX0 tex0 = BufferTex0(0, fbw, static_cast<uint32_t>(w.ZBUF.PSM));
	if (GSTextureCache::Target* t = r.m_textureCache->FindOrCreateTarget(HookTargetLookup(r, tex0, size, GSTextureCache::DepthTarget)))
		GSDevice::MarkDepthClear(t->host_texture, 0.0f);
	return false;
}

// Finds the pair of targets for a move. The source must exist or be found by the cache, while a
// missing destination is created. On false the destination may be null, and the caller must not
// use either pointer.
bool GSHackPrepareMoveTargets(GSRendererHW& r, GSTextureCache::Target*& source, GSTextureCache::Target*& destination,
	const GIFRegTEX0& sourceTex0, const GIFRegTEX0& destinationTex0)
{
	GSTextureCache& cache = r.TextureCache();
	// The format alone decides the kind, so a caller can have the same memory treated as colour or
	// as depth by the PSM it passes.
	const int32_t sourceKind = GSPsmInfoFor(static_cast<uint32_t>(sourceTex0.PSM)).isDepth ? GSTextureCache::DepthTarget : GSTextureCache::ColorTarget;
	const int32_t destinationKind =
		GSPsmInfoFor(static_cast<uint32_t>(destinationTex0.PSM)).isDepth ? GSTextureCache::DepthTarget : GSTextureCache::ColorTarget;
	source = cache.FindOrCreateTarget(GSGameHooks::HookTargetLookup(r, sourceTex0, {1, 1}, sourceKind));
	if (!source)
		return false;

	GSTextureCache::TargetLookup lookup;
	lookup.tex0 = destinationTex0;
	// The destination takes the size and scale of the source, so that a new one matches it pixel
	// for pixel.
	lookup.size = source->gs_size;
	lookup.scale = source->upscale;
	lookup.kind = destinationKind;
	lookup.used = true;
	destination = cache.FindOrCreateTarget(lookup);
	if (!destination)
	{
		GSTextureCache::NewTargetRequest request;
		request.tex0 = destinationTex0;
		request.size = source->gs_size;
		request.scale = source->upscale;
		request.kind = destinationKind;
		destination = cache.CreateAndPreloadTarget(request);
	}
	if (!destination)
		return false;

	// Colour and depth targets can stand for the same guest memory, so the other kind at this
	// address is dealt with once the destination holds the data.
	const int32_t otherKind = destinationKind == GSTextureCache::DepthTarget ? GSTextureCache::ColorTarget : GSTextureCache::DepthTarget;
	cache.CheckTargetChannels(otherKind, static_cast<uint32_t>(destinationTex0.TBP0), static_cast<uint32_t>(destinationTex0.PSM), 0, false);
	// Pending updates from guest memory are dropped, as they would otherwise be applied over the
	// moved image.
	destination->dirty_areas.Clear();
	destination->UnionDrawnArea(destination->valid_area, false);
	return true;
}

// Sets only the pixel shader side of a channel shuffle. The caller chooses the write mask, and
// must do so itself.
void GSGameHooks::SetShuffleAcrossKey(GSHardwareDrawConfig& c, uint32_t processBa, uint32_t processRg, bool rtaCorrection)
{
	c.ps.dst_fmt = GSPsColorFormat::Bits32;
	c.ps.tfx = GSTextureFunction::Decal;
	c.ps.tcc = 1;
	c.ps.shuffle = 1;
	c.ps.process_ba = processBa;
	c.ps.process_rg = processRg;
	c.ps.shuffle_across = 1;
	c.ps.rta_correction = rtaCorrection ? 1 : 0;
	c.ps.rta_source_correction = 0;
}

// Addresses and widths come from the transfer registers, but the formats come from the caller,
// which lets a colour transfer end in a depth target.
bool GSGameHooks::PrepareTransferTargets(GSRendererHW& r, GSTextureCache::Target*& source, GSTextureCache::Target*& destination,
	uint32_t sourcePsm, uint32_t destinationPsm)
{
	const GIFRegBITBLTBUF& blit = r.env.BITBLTBUF;
	const GIFRegTEX0 from = BufferTex0(static_cast<uint32_t>(blit.SBP), static_cast<uint32_t>(blit.SBW), sourcePsm);
	const GIFRegTEX0 to = BufferTex0(static_cast<uint32_t>(blit.DBP), static_cast<uint32_t>(blit.DBW), destinationPsm);
	return GSHackPrepareMoveTargets(r, source, destination, from, to);
}

// Turns the first 32x16 move of a draw into one copy of the whole area the two targets share; the
// further moves of that size and format before the next draw return early.
bool GSGameHooks::MV_Growlanser(GSRendererHW& r)
{
	const GIFRegBITBLTBUF& blit = r.env.BITBLTBUF;
	const GIFRegTRXREG& size = r.env.TRXREG;
	if (size.RRW != 32 || size.RRH != 16 || blit.SPSM != GSPsm::C_32 || blit.DPSM != GSPsm::C_32)
		return false;
	// A move the hook did in this draw's time is done.
	const int64_t draw = GSState::s_drawCounter;
	if (draw == state.lastMoveDraw)
		return true;

	// The game moves colour into a buffer it then reads as depth.
	GSTextureCache::Target* source = nullptr;
	GSTextureCache::Target* destination = nullptr;
	// The registers say C_32 on both sides; asking for Z_32 makes the destination a depth target.
	if (!PrepareTransferTargets(r, source, destination, GSPsm::C_32, GSPsm::Z_32))
		return false;
	const GSRect rect{0, 0, std::min(source->gs_size.width, destination->gs_size.width),
		std::min(source->gs_size.height, destination->gs_size.height)};
	destination->tex0_value.TBW = source->tex0_value.TBW;
	destination->ExtendValidArea(rect, false);
	const float sw = static_cast<float>(source->gs_size.width);
	const float sh = static_cast<float>(source->gs_size.height);
	const float scale = destination->upscale;
	// The source rectangle is in fractions of the texture, the destination in host pixels. If 512
	// of 640 source columns are shared, the source ends at 0.8; at scale 2 the destination ends at
	// 1024.
	const GSRectF sourceRect{static_cast<float>(rect.left) / sw, static_cast<float>(rect.top) / sh, static_cast<float>(rect.right) / sw,
		static_cast<float>(rect.bottom) / sh};
	const GSRectF destinationRect{static_cast<float>(rect.left) * scale, static_cast<float>(rect.top) * scale,
		static_cast<float>(rect.right) * scale, static_cast<float>(rect.bottom) * scale};
	constexpr uint32_t AllBits = 32;
	GSActiveDevice->CopyStretched(source->host_texture, sourceRect, destination->host_texture, destinationRect, false, AllBits, AllBits);
	// Recorded only after the copy, so a move whose targets were not found is tried again.
	state.lastMoveDraw = draw;
	return true;
}

bool GSGameHooks::GSC_DTGames(GSRendererHW& r, int32_t& skip)
{
	const GSRendererHW::WorkingRegisters& w = r.working;
	if (skip > 0)
	{
		// The game's own 16-bit alpha passes end at the first draw of another texture format.
		if (w.TEX0.PSM != GSPsm::C_16)
			skip = 0;
		return true;
	}
	// ATE on, ATST never, AFAIL frame only: the draw writes the colour and keeps the alpha.
	constexpr uint64_t AlphaTestBits = 0x300F;
	// Of the masked bits, bit 0 is ATE, bits 1 to 3 are ATST and bits 12 and 13 are AFAIL, so
	// 0x1001 means enabled, never and frame only.
	constexpr uint64_t FailToFrame = 0x1001;
	constexpr uint32_t ColorBits = 0x00FFFFFFu;
	// The texture must start at the frame's own block, so the draw reads the memory it writes.
	// FBMSK protects the 24 colour bits, which leaves alpha as the part it can change.
	if (!r.m_prim->TME || w.FRAME.PSM != GSPsm::C_32 || w.TEX0.PSM != GSPsm::C_16 || w.TEX0.TBP0 != w.FRAME.Block() ||
		(w.TEST.U64 & AlphaTestBits) != FailToFrame || w.FRAME.FBMSK != ColorBits)
		return true;

	const GIFRegTEX0 tex0 = BufferTex0(static_cast<uint32_t>(w.TEX0.TBP0), static_cast<uint32_t>(w.FRAME.FBW), GSPsm::C_32);
	GSTextureCache::Target* t = r.m_textureCache->FindOrCreateTarget(HookTargetLookup(r, tex0, {1, 1}, GSTextureCache::ColorTarget));
	if (!t)
		return false;
	// The alpha is rebuilt from the 16-bit view of the target: cleared first, then taken from the
	// green and blue bits the 16-bit pixels keep there.
	const GSRect rect{0, 0, t->gs_size.width, t->gs_size.height};
	GSHardwareDrawConfig& clear = r.PrepareHLEHardwareDraw(t->host_texture, nullptr, t->upscale, nullptr, 1.0f, rect);
	clear.colormask = GSWriteMask::A;
	r.EndHLEHardwareDraw(false);
	// This pass samples the same texture it writes; the mask limits the writes to alpha, so the
	// colour bits it reads stay intact.
	GSHardwareDrawConfig& rebuild = r.PrepareHLEHardwareDraw(t->host_texture, nullptr, t->upscale, t->host_texture, t->upscale, rect);
	rebuild.colormask = GSWriteMask::A;
	SetShuffleAcrossKey(rebuild, 2, 1, true);
	r.EndHLEHardwareDraw(true);
	// The rebuilt alpha can take any value, so the tracked range is opened to its full width.
	t->highest_alpha = 255;
	t->lowest_alpha = 0;
	constexpr int32_t PassDraws = 69;
	// An upper limit that includes this draw: the branch at the top ends the run sooner when the
	// texture format changes.
	skip = PassDraws;
	return true;
}
