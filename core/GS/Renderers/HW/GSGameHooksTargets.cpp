// Skip-draw hooks that work on the texture cache's targets.

#include "core/GS/Renderers/HW/GSGameHookSet.h"

#include "core/GS/Renderers/HW/GSTextureCacheSurfaces.h"

namespace
{
	GIFRegTEX0 BufferTex0(uint32_t block, uint32_t width, uint32_t psm)
	{
		// The braces clear the register word, so every field not set here, such as the CLUT
		// fields, stays zero.
		GIFRegTEX0 tex0{};
		tex0.TBP0 = block;
		tex0.TBW = width;
		tex0.PSM = psm;
		return tex0;
	}

	// The steps of the two-pass downscale the Burnout games draw.
	enum BurnoutStep : int32_t
	{
		BurnoutIdle = 0,
		BurnoutCopied,
		BurnoutCopiedAgain,
		BurnoutHalved,
		BurnoutWaiting,
	};
} // namespace

// Lookup with the fields the hooks share; the caller may change them before use. Only is_frame
// follows a user option, and the scale is that of ordinary draws.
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

bool GSGameHooks::GSC_BurnoutGames(GSRendererHW& r, int32_t& skip)
{
	GSRendererHW::WorkingRegisters& w = r.working;
	PersistentState& s = state;
	// Size the Idle step stored during an earlier draw. While the state is still Idle these values
	// are stale, so that step uses the found target's size instead.
	const GSSize saved{s.burnoutSize[0], s.burnoutSize[1]};
	const GSRect whole{0, 0, saved.width, saved.height};
	switch (s.burnoutStep)
	{
		case BurnoutIdle:
		{
			const int32_t context = r.m_pendingContext;
			// The sequence starts only on an untextured draw two units wide whose colour and depth
			// share one base. Other draws go to the next hook, and the state stays Idle.
			if (w.FRAME.FBW != 2 || w.FRAME.FBP != w.ZBUF.ZBP || r.m_prim->TME || context < 0 || context > 1)
				return GSC_BlackAndBurnoutSky(r, skip);
			const GIFRegTEX0& source = r.m_drawEnv->CTXT[context].TEX0;
			GSTextureCache::Target* t =
				r.m_textureCache->FindOrCreateTarget(HookTargetLookup(r, source, {1, 1}, GSTextureCache::ColorTarget));
			if (!t)
				return GSC_BlackAndBurnoutSky(r, skip);
			s.burnoutSize[0] = t->gs_size.width;
			s.burnoutSize[1] = t->gs_size.height;
			w.FRAME.FBW = t->tex0_value.TBW;
			// Depth shares the frame's base, so a depth write would land on the pixels being
			// copied.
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
			// A saved size of 512x448 shrinks into 256x224, and the scissor is that same half
			// rectangle.
			const GSRect half{0, 0, saved.width / 2, saved.height / 2};
			r.ReplaceDrawWithSprite(half, whole, saved, half);
			s.burnoutSecondTex0 = BufferTex0(w.FRAME.Block(), static_cast<uint32_t>(w.FRAME.FBW), static_cast<uint32_t>(w.FRAME.PSM));
			// Twice the frame width, kept within the six-bit field: an FBW of 5 gives 10.
			w.TEX0.TBW = (w.FRAME.FBW << 1) & 0x3E;
			s.burnoutStep = BurnoutHalved;
			return true;
		}
		case BurnoutHalved:
			// The full-size copy is not needed any more.
			r.m_textureCache->CheckTargetChannels(GSTextureCache::ColorTarget, static_cast<uint32_t>(s.burnoutFirstTex0.TBP0),
				static_cast<uint32_t>(s.burnoutFirstTex0.PSM), 0, false);
			s.burnoutStep = BurnoutWaiting;
			[[fallthrough]];
		default:
			// Draws are skipped one at a time until one samples the halved buffer. That draw is
			// kept and returns the sequence to Idle.
			if (r.m_prim->TME && w.TEX0.TBP0 == s.burnoutSecondTex0.TBP0)
			{
				skip = 0;
				s.burnoutStep = BurnoutIdle;
				return true;
			}
			skip = 1;
			return true;
	}
}
