// Hooks that read a target through a palette: the GPU turns a depth or colour channel into indices
// and looks them up, where the game had the GS read its buffers as 8-bit textures.

#include "core/GS/Renderers/HW/GameHooks/GSGameHookSet.h"

#include "core/GS/Memory/GSClut.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSDeviceShaders.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>

namespace
{
	GSRect WholeTarget(const GSTextureCache::Target& t)
	{
		return {0, 0, t.gs_size.width, t.gs_size.height};
	}

	// Where a palette entry keeps its alpha.
	constexpr uint32_t AlphaShift = 24;
	// pal_fmt of a read through all 256 entries of the palette.
	constexpr uint32_t FullPaletteRead = 3;

	// The buffer a texture is read from: base, width, format.
	GIFRegTEX0 TextureBuffer(const GIFRegTEX0& tex0)
	{
		return GSGameHooks::BufferTex0(static_cast<uint32_t>(tex0.TBP0), static_cast<uint32_t>(tex0.TBW), static_cast<uint32_t>(tex0.PSM));
	}
} // namespace

const GSContextRegisters& GSGameHooks::NextContext(const GSRendererHW& r)
{
	return r.env.CTXT[r.env.PRIM.CTXT];
}

std::shared_ptr<GSTextureCache::Palette> GSGameHooks::PaletteOf(GSRendererHW& r, const GIFRegTEX0& tex0, const GIFRegTEXA& texa)
{
	GSClut& clut = r.m_mem.Clut();
	clut.ExpandPalette32(tex0, texa);
	const uint16_t entries = GSPsmInfoFor(static_cast<uint32_t>(tex0.PSM)).paletteSize;
	std::shared_ptr<GSTextureCache::Palette> palette = r.m_textureCache->LookupPalette(clut.ExpandedPalette(), entries, true);
	if (!palette || !palette->Texture())
		return nullptr;
	return palette;
}

bool GSGameHooks::GSC_SandGrainGames(GSRendererHW& r, int32_t& skip)
{
	const GSRendererHW::WorkingRegisters& w = r.working;
	const GSContextRegisters& next = NextContext(r);
	if (skip != 0 || !r.m_prim->TME || r.m_prim->PRIM != GSPrimType::Sprite || w.FRAME.PSM != GSPsm::C_16S ||
		w.TEX0.PSM != GSPsm::Z_16S || next.TEX0.PSM != GSPsm::P_8H || next.TEX0.TBP0 != w.FRAME.Block())
		return true;

	// The game reads its 16-bit depth through the high byte of a 32-bit view and a palette: the
	// GPU takes the byte from the depth target into alpha and looks it up there.
	GSTextureCache& cache = *r.m_textureCache;
	const GIFRegTEX0 depthTex0 = TextureBuffer(w.TEX0);
	GSTextureCache::Target* depth = cache.FindOrCreateTarget(HookTargetLookup(r, depthTex0, {1, 1}, GSTextureCache::DepthTarget));
	if (!depth)
		return false;
	const GIFRegFRAME& frame = next.FRAME;
	const GIFRegTEX0 colorTex0 = BufferTex0(frame.Block(), static_cast<uint32_t>(frame.FBW), static_cast<uint32_t>(frame.PSM));
	GSTextureCache::Target* color = cache.FindOrCreateTarget(HookTargetLookup(r, colorTex0, {1, 1}, GSTextureCache::ColorTarget));
	if (!color)
		return false;
	const std::shared_ptr<GSTextureCache::Palette> palette = PaletteOf(r, next.TEX0, r.env.TEXA);
	if (!palette)
		return false;

	const GSRect rect = WholeTarget(*depth);
	GSHardwareDrawConfig& fetch = r.PrepareHLEHardwareDraw(color->host_texture, nullptr, color->upscale, depth->host_texture,
		depth->upscale, rect);
	fetch.ps.channel = GSChannelFetch::FetchGXBY;
	fetch.cb_ps.ChannelShuffle = {0, 0, 255, 0};
	fetch.colormask = GSWriteMask::A;
	fetch.ps.depth_fmt = GSPsDepthFormat::Bits16;
	fetch.ps.tfx = GSTextureFunction::Decal;
	fetch.ps.tcc = 1;
	r.EndHLEHardwareDraw(true);

	GSHardwareDrawConfig& lookup = r.PrepareHLEHardwareDraw(color->host_texture, nullptr, color->upscale, color->host_texture,
		color->upscale, rect);
	lookup.palette_texture = palette->Texture();
	lookup.colormask = GSWriteMask::A;
	lookup.ps.pal_fmt = FullPaletteRead;
	lookup.ps.aem_fmt = 0;
	lookup.ps.aem = 0;
	lookup.ps.tfx = GSTextureFunction::Decal;
	lookup.ps.tcc = 1;
	r.EndHLEHardwareDraw(true);

	// The alpha now holds the palette's alphas, at most 1.0 in GS terms; kept in corrected form.
	color->highest_alpha = 128;
	color->lowest_alpha = 0;
	color->alpha_corrected = 0;
	color->ApplyAlphaCorrection();

	// The game's own passes over the buffer, one per page of it.
	constexpr int32_t PageRows = 32;
	skip = static_cast<int32_t>(color->Tbw()) * (color->valid_area.bottom / PageRows);
	return true;
}

bool GSGameHooks::GSC_PolyphonyDigitalGames(GSRendererHW& r, int32_t& skip)
{
	GSRendererHW::WorkingRegisters& w = r.working;
	PersistentState& s = state;
	const uint32_t fbmsk = static_cast<uint32_t>(w.FRAME.FBMSK);
	const bool eightBitRead = r.IsEightBitTargetRead();
	// The rest of a channel extraction already done on the GPU.
	if (eightBitRead && s.polyphonyActive && fbmsk == s.polyphonyFbmsk)
	{
		skip = 1;
		return true;
	}
	if (!eightBitRead)
	{
		s.polyphonyActive = false;
		return false;
	}

	GSTextureCache& cache = *r.m_textureCache;
	GSTextureCache::Target* source = cache.FindOrCreateTarget(ShuffleTargetLookup(r, TextureBuffer(w.TEX0)));
	if (!source)
		return false;
	const std::shared_ptr<GSTextureCache::Palette> palette = PaletteOf(r, w.TEX0, r.m_drawEnv->TEXA);
	if (!palette)
		return false;
	s.polyphonyActive = true;
	s.polyphonyFbmsk = fbmsk;
	skip = 1;

	const GSRect whole = WholeTarget(*source);
	const uint64_t drawNumber = static_cast<uint64_t>(GSState::s_drawCounter.load());
	constexpr uint32_t ColorBits = 0x00FFFFFFu;
	if (fbmsk != ColorBits)
	{
		// Colour wanted: the target's red, green and blue looked up together, in place.
		GSHardwareDrawConfig& c = r.PrepareHLEHardwareDraw(source->host_texture, nullptr, source->upscale, source->host_texture,
			source->upscale, whole);
		c.palette_texture = palette->Texture();
		c.ps.channel = GSChannelFetch::FetchRGB;
		c.colormask = GSWriteMask::RGB;
		r.EndHLEHardwareDraw(false);
		source->last_draw_number = drawNumber;
		return true;
	}

	// Alpha wanted: each channel looked up into the alpha of a buffer of its own, one after the
	// other in memory, each half the display high.
	const GSSize display = r.m_pcrtc.OutputResolution(r.m_options);
	const GSSize half{display.width, display.height / 2};
	constexpr int32_t PageRows = 32;
	const uint32_t rows = static_cast<uint32_t>((half.height + PageRows - 1) / PageRows);
	constexpr uint32_t PageBlocks = 32;
	constexpr uint32_t PageBaseBits = 0x3FE0;
	constexpr uint32_t ChannelBufferWidth = 10;
	uint32_t block = 0;
	for (const uint32_t channel : {GSChannelFetch::FetchRed, GSChannelFetch::FetchGreen, GSChannelFetch::FetchBlue})
	{
		const GIFRegTEX0 tex0 = BufferTex0(block & PageBaseBits, ChannelBufferWidth, GSPsm::C_32);
		block += source->Tbw() * rows * PageBlocks;
		GSTextureCache::TargetLookup lookup = HookTargetLookup(r, tex0, source->gs_size, GSTextureCache::ColorTarget);
		lookup.scale = source->upscale;
		lookup.frame_mask = ColorBits;
		GSTextureCache::Target* t = cache.FindOrCreateTarget(lookup);
		if (!t)
		{
			GSTextureCache::NewTargetRequest request;
			request.tex0 = tex0;
			request.size = half;
			request.scale = source->upscale;
			t = cache.CreateAndPreloadTarget(request);
		}
		if (!t)
			continue;
		t->tex0_value.PSM = GSPsm::C_32;
		t->alpha_corrected = 0;
		t->highest_alpha = 255;
		t->lowest_alpha = 0;
		t->alpha_varies = 1;
		t->MarkWrittenChannels(GSPsm::C_32, ColorBits);
		t->ExtendValidArea({0, 0, half.width, half.height}, true);
		GSHardwareDrawConfig& c =
			r.PrepareHLEHardwareDraw(t->host_texture, nullptr, t->upscale, source->host_texture, source->upscale, whole);
		c.palette_texture = palette->Texture();
		c.ps.tfx = GSTextureFunction::Decal;
		c.ps.tcc = 1;
		c.ps.channel = channel;
		c.colormask = GSWriteMask::A;
		r.EndHLEHardwareDraw(false);
		t->last_draw_number = drawNumber;
	}
	return true;
}

bool GSGameHooks::MV_Ico(GSRendererHW& r)
{
	const GIFRegBITBLTBUF& blit = r.env.BITBLTBUF;
	const GIFRegTRXREG& size = r.env.TRXREG;
	const int64_t draw = GSState::s_drawCounter;
	// The 4-bit moves that follow the depth move in the same draw's time are covered by it.
	if (draw == state.lastMoveDraw && blit.SPSM == GSPsm::P_4 && blit.DPSM == GSPsm::P_4)
		return true;
	constexpr uint32_t WideMove = 0xE00; // a width of 512 or more
	constexpr uint32_t RowGroupBits = ~0x3Fu;
	constexpr uint32_t MinRows = 447;
	if (blit.SPSM != GSPsm::Z_32 || blit.DPSM != GSPsm::C_32 || (size.RRW & WideMove) == 0 || (size.RRH & RowGroupBits) <= MinRows)
		return false;
	// One depth move per draw: a repeat in the same draw's time is already done.
	if (draw == state.lastMoveDraw)
		return true;

	// The game moves its depth buffer into colour to read it through an alpha ramp: the GPU looks
	// the depth's blue byte up in a palette of alphas.
	GSTextureCache::Target* source = nullptr;
	GSTextureCache::Target* destination = nullptr;
	if (!PrepareTransferTargets(r, source, destination, GSPsm::Z_32, GSPsm::C_32))
		return false;

	std::array<uint32_t, 256> ramp{};
	for (uint32_t i = 0; i < ramp.size(); i++)
		ramp[i] = i << AlphaShift;
	const std::shared_ptr<GSTextureCache::Palette> palette =
		r.m_textureCache->LookupPalette(ramp.data(), static_cast<uint16_t>(ramp.size()), true);
	if (!palette || !palette->Texture())
		return false;

	const int32_t width = static_cast<int32_t>(size.RRW);
	const int32_t height = static_cast<int32_t>(size.RRH);
	if ((destination->gs_size.width < width || destination->gs_size.height < height) &&
		!destination->ResizeTexture(std::max(destination->gs_size.width, width), std::max(destination->gs_size.height, height), true,
			false, nullptr, false))
		return false;

	const GSRect rect{0, 0, std::min(destination->gs_size.width, width), std::min(destination->gs_size.height, height)};
	destination->MarkWrittenChannels(GSPsm::C_32, 0);
	destination->ExtendValidArea(rect, true);
	destination->RemoveAlphaCorrection();
	destination->highest_alpha = 255;
	destination->lowest_alpha = 0;

	GSHardwareDrawConfig& c = r.PrepareHLEHardwareDraw(destination->host_texture, nullptr, destination->upscale,
		source->host_texture, source->upscale, rect);
	c.palette_texture = palette->Texture();
	c.ps.channel = GSChannelFetch::FetchBlue;
	c.ps.depth_fmt = GSPsDepthFormat::Bits32;
	c.ps.tfx = GSTextureFunction::Decal;
	c.ps.tcc = 1;
	r.EndHLEHardwareDraw(false);
	state.lastMoveDraw = draw;
	return true;
}
