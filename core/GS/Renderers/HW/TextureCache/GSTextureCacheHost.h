#pragma once

#include "core/Config/OlvixConfig.h"
#include "core/GS/State/GSRecords.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"

#include <cstdint>
#include <vector>

class GSLocalMemory;
class GSTexture;
struct GSHardwareDrawConfig;

// What the texture cache needs of the renderer that owns it. The hardware renderer implements it;
// the cache reaches the renderer through nothing else, so that it can be built and tested on its
// own. Options are read from the record the host answers at the moment a value is needed, never
// copied.
class GSTextureCacheHost
{
public:
	virtual ~GSTextureCacheHost() = default;

	// The GS local memory the cache mirrors.
	virtual GSLocalMemory& LocalMemory() = 0;
	// The GS options record of the front end.
	virtual const OlvixConfig::GraphicsOptions& Options() const = 0;
	// The renderer's current upscale factor (texture pixels per GS pixel of new targets).
	virtual float UpscaleMultiplier() const = 0;
	// The GS state's draw counter (draws issued so far).
	virtual uint64_t DrawCounter() const = 0;
	// The writes into GS memory of the current frame, oldest first. Target creation erases the
	// records whose contents it has taken over.
	virtual std::vector<GSTransferRecord>& TransferRecords() = 0;
	// Whether a full-motion video is playing (the core tells; none while it cannot).
	virtual bool FmvActive() const { return false; }

	// The draw a source is looked up for. The answers below describe the renderer's current draw;
	// the defaults stand for no draw at all (nothing drawn into, no shuffle).

	// The drawing context's FRAME and ZBUF registers.
	virtual GIFRegFRAME DrawFrame() const { return {}; }
	virtual GIFRegZBUF DrawZbuf() const { return {}; }
	// Whether the draw writes channels of its frame that its texture's format holds.
	virtual bool TextureIsTarget() const { return false; }
	// Whether the draw changes the frame (or, unless depthExcluded, the depth buffer) at block.
	virtual bool FrameMatchesTarget(uint32_t /*block*/, bool /*depthExcluded*/) const { return false; }
	// Whether the draw reads the source's target as a channel shuffle (the renderer remembers the
	// answer for the draw).
	virtual bool ShuffleSource(const GSTextureCache::Source& /*source*/) { return false; }
	// Moves the draw into a target that holds its frame at an offset: frame and Z bases by page
	// deltas, vertices by (x, y) pixels.
	virtual void OffsetDrawPosition(int32_t /*framePageDelta*/, int32_t /*depthPageDelta*/, int32_t /*x*/, int32_t /*y*/) {}
	// The TEX0 of a mip level (1-6) of the draw's texture: its base and width from the context's
	// MIPTBP registers, its size halved per level. Without a draw the texture's own buffer.
	virtual GIFRegTEX0 Tex0ForMipLevel(const GIFRegTEX0& TEX0, int32_t level) const
	{
		GIFRegTEX0 out = TEX0;
		out.TW = TEX0.TW > static_cast<uint64_t>(level) ? TEX0.TW - static_cast<uint64_t>(level) : 0;
		out.TH = TEX0.TH > static_cast<uint64_t>(level) ? TEX0.TH - static_cast<uint64_t>(level) : 0;
		return out;
	}
	// The upscale factor as nudged for the half-pixel offset.
	virtual float HalfPixelNudgedScale() const { return UpscaleMultiplier(); }

	// The renderer that runs: Direct3D cannot copy within one texture, so such moves go through
	// a temporary there.
	virtual GSRendererType RendererType() const { return GSRendererType::Null; }
	// A replacement draw of a full quad over rect (GS pixels) of colorTarget sampling texture: the
	// configuration to edit, then submitted by EndHLEHardwareDraw. Null when the host cannot draw.
	virtual GSHardwareDrawConfig* PrepareHLEHardwareDraw(GSTexture* /*colorTarget*/, GSTexture* /*depthTarget*/,
		float /*targetScale*/, GSTexture* /*texture*/, float /*textureScale*/, const GSRect& /*rect*/)
	{
		return nullptr;
	}
	virtual void EndHLEHardwareDraw() {}
	// A region lookup took the target whose texture this is up to draw number drawNumber: when it
	// is the texture the current draw renders into, the renderer must not reuse it before then.
	virtual void NoteFrameTextureLookup(const GSTexture* /*texture*/, uint64_t /*drawNumber*/) {}
};
