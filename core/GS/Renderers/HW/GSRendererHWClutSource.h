#pragma once

#include "core/GS/Memory/GSClut.h"

class GSRendererHW;

// Lets the CLUT take palettes straight from the hardware renderer's targets (the option
// "UserHacks_GPUTargetCLUTMode"): regions are looked up in the renderer's texture cache, and the
// palette textures and their conversion belong to the active device. The renderer connects it to
// its CLUT for its whole life.
class GSRendererHWClutSource final : public GSClutTargetSource
{
public:
	explicit GSRendererHWClutSource(GSRendererHW& renderer)
		: m_renderer(renderer)
	{
	}

	GSTexture* LookupTextureRegion(uint32_t cbp, uint32_t cpsm, uint32_t bw, uint32_t& offsetX, uint32_t& offsetY,
		float& scale, GSSize size) override;
	GSTexture* CreatePaletteTexture(uint32_t width) override;
	void ReleasePaletteTexture(GSTexture* texture) override;
	void ConvertToPalette(GSTexture* source, float scale, uint32_t offsetX, uint32_t offsetY, GSTexture* palette,
		uint32_t dstOffset, uint32_t count) override;

private:
	GSRendererHW& m_renderer;
};
