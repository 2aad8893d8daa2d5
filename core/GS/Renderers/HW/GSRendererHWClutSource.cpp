/*
 * Connects the CLUT to the renderer and the active device: region lookups are forwarded to the
 * renderer, while palette textures are created, filled and recycled through the device. With no
 * active device, creation gives null and conversion does nothing.
 */
#include "core/GS/Renderers/HW/GSRendererHWClutSource.h"

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"

GSTexture* GSRendererHWClutSource::LookupTextureRegion(uint32_t cbp, uint32_t cpsm, uint32_t bw, uint32_t& offsetX,
	uint32_t& offsetY, float& scale, GSSize size)
{
	return m_renderer.LookupTextureRegion(cbp, cpsm, bw, offsetX, offsetY, scale, size);
}

GSTexture* GSRendererHWClutSource::CreatePaletteTexture(uint32_t width)
{
	// The conversion draws into it: a render target of one row.
	GSDevice* device = GSActiveDevice;
	return device ? device->FetchRenderTargetWithFeedback(static_cast<int32_t>(width), 1, GSTextureFormat::RGBA8, false, true) :
					nullptr;
}

void GSRendererHWClutSource::ReleasePaletteTexture(GSTexture* texture)
{
	GSDevice::RecycleTexture(texture);
}

void GSRendererHWClutSource::ConvertToPalette(GSTexture* source, float scale, uint32_t offsetX, uint32_t offsetY,
	GSTexture* palette, uint32_t dstOffset, uint32_t count)
{
	// Without a device the palette keeps its old contents, and the caller isn't told.
	if (GSDevice* device = GSActiveDevice)
		device->RefreshClutTexture(source, scale, offsetX, offsetY, palette, dstOffset, count);
}
