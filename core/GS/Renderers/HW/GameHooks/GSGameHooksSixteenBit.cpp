// Hooks that rebuild 16-bit buffers on the GPU: halves of a 16-bit copy moved across within a
// target, and a 16-bit frame turned into a 32-bit one.

#include "core/GS/Renderers/HW/GameHooks/GSGameHookSet.h"

#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSDeviceShaders.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>

namespace
{
	using Working = GSRendererHW::WorkingRegisters;

	GSRect Offset(const GSRect& rect, int32_t x, int32_t y)
	{
		return {rect.left + x, rect.top + y, rect.right + x, rect.bottom + y};
	}

	GSRect TraceRect(const float* min, const float* max)
	{
		return {static_cast<int32_t>(min[0]), static_cast<int32_t>(min[1]), static_cast<int32_t>(max[0]), static_cast<int32_t>(max[1])};
	}

	bool IsSixteenBit(uint32_t psm)
	{
		constexpr uint32_t BitsMask = 3;
		constexpr uint32_t SixteenBits = 2;
		return (psm & BitsMask) == SixteenBits;
	}

	// The 64 x 32 half of a 16-bit copy the game draws in two passes: the target's 16-bit pixels
	// moved across within it at rect (frame pixels, before the page offset of the texture in the
	// target). False when no target holds the texture.
	bool CopyIRemHalf(GSRendererHW& r, const GSRect& rect)
	{
		const Working& w = r.working;
		GSTextureCache& cache = r.TextureCache();
		const uint32_t fpsm = static_cast<uint32_t>(w.FRAME.PSM);
		const GIFRegTEX0 tex0 = GSGameHooks::BufferTex0(static_cast<uint32_t>(w.TEX0.TBP0), static_cast<uint32_t>(w.FRAME.FBW), fpsm);
		GSTextureCache::Source* source =
			cache.FindOrCreateSource(false, tex0, w.TEXA, w.CLAMP, {0, 0, 1, 1}, nullptr, false, false, w.FRAME, true, true);
		GSTextureCache::TargetLookup lookup = GSGameHooks::ShuffleTargetLookup(r, tex0);
		lookup.keep_scale = true;
		lookup.source = source;
		GSTextureCache::Target* t = cache.FindOrCreateTarget(lookup);
		if (!t)
			return false;

		// Where the texture's page lies in the target.
		constexpr int32_t PageBlocks = 32;
		const int32_t page = (static_cast<int32_t>(w.TEX0.TBP0) - static_cast<int32_t>(t->Tbp0())) / PageBlocks;
		const int32_t pagesPerRow = std::max(static_cast<int32_t>(w.TEX0.TBW), 1);
		const GSSize pageSize = GSPsmInfoFor(fpsm).pageSize;
		const GSRect at = Offset(rect, (page % pagesPerRow) * pageSize.width, (page / pagesPerRow) * pageSize.height);

		GSHardwareDrawConfig& c = r.PrepareHLEHardwareDraw(t->host_texture, nullptr, t->upscale, t->host_texture, t->upscale, at);
		c.colormask = GSWriteMask::R | GSWriteMask::B;
		GSGameHooks::SetShuffleAcrossKey(c, 3, 3, false);
		r.EndHLEHardwareDraw(false);
		return true;
	}
} // namespace

bool GSGameHooks::GSC_IRem(GSRendererHW& r, int32_t& skip)
{
	Working& w = r.working;
	PersistentState& s = state;
	constexpr GSRect Half{0, 0, 64, 32};
	if (skip > 0)
	{
		if (skip != 1 || !s.iremPending)
		{
			skip--;
			return !s.iremPending;
		}
		// The second half of the copy the first pass left pending.
		s.iremPending = false;
		if (!CopyIRemHalf(r, Half))
			return false;
	}
	if (skip != 0)
		return true;

	// Line masking would drop every other row of the copies below.
	constexpr uint64_t LineMaskBits = 3;
	r.env.SCANMSK.U64 &= ~LineMaskBits;
	r.m_drawEnv->SCANMSK.U64 &= ~LineMaskBits;
	if (!r.m_prim->TME)
		return true;

	const GSVertexTraceState& trace = r.m_vertexTrace;
	const uint32_t frameBlock = w.FRAME.Block();
	const uint32_t tbp = static_cast<uint32_t>(w.TEX0.TBP0);
	const uint32_t indices = r.m_indexBuffer->count;
	const GSContextRegisters& next = NextContext(r);
	constexpr uint32_t PageBlocks = 32;
	// The next draw reads the texture's next page into the same frame: this one is drawn and the
	// next one skipped, unless a half is pending, which the draw after it copies.
	if (w.TEX0.PSM == GSPsm::P_8 && next.TEX0.TBP0 == tbp + PageBlocks && next.FRAME.FBP == w.FRAME.FBP)
	{
		skip = 2;
		return false;
	}

	// A 64 x 64 16-bit copy drawn as 128 indices: one 64 x 32 sprite of 32-bit pixels.
	if (frameBlock != tbp && w.FRAME.PSM == GSPsm::C_16S && w.TEX0.PSM == GSPsm::C_16S && trace.maxPosition[0] == 64.0f &&
		trace.maxPosition[1] == 64.0f && indices == 128)
	{
		w.FRAME.PSM = GSPsm::C_32;
		w.TEX0.PSM = GSPsm::C_32;
		const GSRect position{static_cast<int32_t>(trace.minPosition[0]), static_cast<int32_t>(trace.minPosition[1] / 2.0f), 64, 32};
		const GSRect texture{static_cast<int32_t>(trace.minTexture[0]), static_cast<int32_t>(trace.minTexture[1] / 2.0f),
			static_cast<int32_t>(trace.maxTexture[0]), static_cast<int32_t>(trace.maxTexture[1] / 2.0f)};
		r.ReplaceDrawWithSprite(position, texture, {texture.right - texture.left, texture.bottom - texture.top}, position);
	}

	// The first half of the two-pass copy, from the page before the frame: drawn as a sprite, its
	// pixels moved across on the GPU, the second half left pending.
	if (tbp + PageBlocks == frameBlock && trace.maxPosition[0] == 64.0f && trace.maxPosition[1] == 34.0f && indices == 2)
	{
		const GSRect position{static_cast<int32_t>(trace.minPosition[0]), static_cast<int32_t>(trace.minPosition[1]) - 2, 64, 32};
		const GSRect texture = TraceRect(trace.minTexture, trace.maxTexture);
		r.ReplaceDrawWithSprite(position, texture, {texture.right - texture.left, texture.bottom - texture.top}, position);
		if (!CopyIRemHalf(r, position))
			return false;
		s.iremPending = true;
	}
	return true;
}

bool GSGameHooks::OI_SonicUnleashed(GSRendererHW& r, GSTexture* rt, GSTexture*, GSTextureCache::Source*)
{
	const Working& w = r.working;
	constexpr uint32_t WideBuffer = 16;
	if (!rt || !r.m_prim->TME || !IsSixteenBit(static_cast<uint32_t>(w.TEX0.PSM)) || !IsSixteenBit(static_cast<uint32_t>(w.FRAME.PSM)) ||
		w.TEX0.TBP0 == w.FRAME.Block() || (w.FRAME.FBW != WideBuffer && w.TEX0.TBW != WideBuffer))
		return true;

	// The game draws a 32-bit picture as 16-bit pixels into a 16-bit frame: the frame becomes a
	// 32-bit target and takes the picture's colour directly.
	GSTextureCache& cache = *r.m_textureCache;
	const GIFRegTEX0 sourceTex0 =
		BufferTex0(static_cast<uint32_t>(w.TEX0.TBP0), static_cast<uint32_t>(w.TEX0.TBW), static_cast<uint32_t>(w.TEX0.PSM));
	GSTextureCache::Target* source = cache.FindOrCreateTarget(ShuffleTargetLookup(r, sourceTex0));
	if (!source)
		return true;
	GSTexture* picture = source->host_texture;
	const GIFRegTEX0 frameTex0 = BufferTex0(w.FRAME.Block(), static_cast<uint32_t>(w.FRAME.FBW), static_cast<uint32_t>(w.FRAME.PSM));
	GSTextureCache::TargetLookup lookup = HookTargetLookup(r, frameTex0, picture->Size(), GSTextureCache::ColorTarget);
	lookup.scale = source->upscale;
	GSTextureCache::Target* frame = cache.FindOrCreateTarget(lookup);
	if (!frame)
		return true;

	if (IsSixteenBit(frame->Psm()))
	{
		// Two 16-bit rows are one 32-bit row: what the target holds moves up into half its height.
		GSTexture* old = frame->host_texture;
		const float scale = frame->upscale;
		const GSRect valid = frame->valid_area;
		GSTexture* fresh = GSActiveDevice->FetchWithKindOf(old, static_cast<int32_t>(scale * static_cast<float>(frame->gs_size.width)),
			static_cast<int32_t>(scale * static_cast<float>(frame->gs_size.height)), true, false);
		if (!fresh)
			return false;
		frame->valid_area.top /= 2;
		frame->valid_area.bottom /= 2;
		frame->tex0_value.PSM = GSPsm::C_32;
		const float gw = static_cast<float>(frame->gs_size.width);
		const float gh = static_cast<float>(frame->gs_size.height);
		const GSRectF from{static_cast<float>(valid.left) / gw, static_cast<float>(valid.top) / gh, static_cast<float>(valid.right) / gw,
			static_cast<float>(valid.bottom) / gh};
		const GSRectF to{static_cast<float>(valid.left) * scale, static_cast<float>(valid.top) * scale / 2.0f,
			static_cast<float>(valid.right) * scale, static_cast<float>(valid.bottom) * scale / 2.0f};
		constexpr uint32_t AllBits = 32;
		GSActiveDevice->CopyStretched(old, from, fresh, to, false, AllBits, AllBits);
		GSDevice::RecycleTexture(old);
		frame->host_texture = fresh;
	}

	// The frame's texture, which the resize above may have replaced: the draw's own colour
	// texture is the frame's only until then.
	const GSSize pictureSize = picture->Size();
	if (frame->host_texture->Width() < pictureSize.width || frame->host_texture->Height() < pictureSize.height)
	{
		const GSSize grown{std::max(frame->gs_size.width, source->gs_size.width), std::max(frame->gs_size.height, source->gs_size.height)};
		if (frame->ResizeTexture(grown.width, grown.height, true, false, nullptr, false))
			frame->UnionDrawnArea({0, 0, grown.width, grown.height}, true);
	}
	GSTexture* target = frame->host_texture;
	const GSSize common{std::min(pictureSize.width, target->Width()), std::min(pictureSize.height, target->Height())};
	const GSRectF from{0.0f, 0.0f, static_cast<float>(common.width) / static_cast<float>(pictureSize.width),
		static_cast<float>(common.height) / static_cast<float>(pictureSize.height)};
	const GSRectF to{0.0f, 0.0f, static_cast<float>(common.width), static_cast<float>(common.height)};
	constexpr uint32_t AllBits = 32;
	GSActiveDevice->StretchRectMasked(picture, from, target, to, true, true, true, false, AllBits, AllBits);
	return false;
}
