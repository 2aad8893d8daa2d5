// Writing targets back into GS local memory.

#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"

#include "common/Logging.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSDownloadTexture.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheHost.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
	// These formats keep each pixel in a 32-bit word, so ReadbackTarget can merge single bytes of
	// it through a mask.
	bool InWideFamily(uint32_t psm)
	{
		return psm == GSPsm::C_32 || psm == GSPsm::C_24 || psm == GSPsm::Z_32 || psm == GSPsm::Z_24;
	}

	// These formats keep a pixel in 16 bits, which ReadbackTarget writes whole. A format in
	// neither family is not written back at all.
	bool InNarrowFamily(uint32_t psm)
	{
		return psm == GSPsm::C_16 || psm == GSPsm::C_16S || psm == GSPsm::Z_16 || psm == GSPsm::Z_16S;
	}
} // namespace

// The slot keeps ownership; the caller borrows the pointer, and it goes stale when a later request
// outgrows the slot. The format is not compared on reuse, so each slot must be asked for with one
// format only. Each side grows on its own: a 640x224 slot asked for 256x448 becomes 640x448. On
// failure the slot is left empty and null is returned.
GSDownloadTexture* GSTextureCache::DownloadTextureFor(std::unique_ptr<GSDownloadTexture>& slot, uint32_t width,
	uint32_t height, GSTextureFormat format)
{
	if (slot && slot->Width() >= width && slot->Height() >= height)
		return slot.get();

	// Only ever grown, so that repeated read-backs make no staging textures.
	const uint32_t newWidth = slot ? std::max(slot->Width(), width) : width;
	const uint32_t newHeight = slot ? std::max(slot->Height(), height) : height;
	slot.reset();
	if (GSActiveDevice)
		slot = GSActiveDevice->MakeDownloadTexture(newWidth, newHeight, format);
	if (!slot)
		Logging::InfoErrorPrintf("Failed to create %ux%u download texture for read.", newWidth, newHeight);
	return slot.get();
}

void GSTextureCache::ReadbackAllTargets()
{
	// Oldest first: where targets overlap, the most recently used one is written last and wins.
	for (FastList<Target*>& list : m_targetLists)
	{
		// Index 0 marks the end of a list. The age order holds within one list; the lists
		// themselves are taken one after the other.
		for (uint16_t index = list.Last(); index != 0; index = list.Prev(index))
		{
			Target* target = list[index];
			ReadbackTarget(*target, target->drawn_area);
		}
	}
}

// The rectangle is in GS pixels. The method works out which bits of memory the target can vouch
// for, brings the area to one texel per GS pixel, copies it to a staging texture, waits for the
// GPU and writes it pixel by pixel. Each early return leaves memory unchanged, and the target's
// dirty areas and valid flags are not altered here.
void GSTextureCache::ReadbackTarget(Target& target, const GSRect& rect)
{
	GSDevice* device = GSActiveDevice;
	GSTexture* texture = target.host_texture;
	if (!device || !texture)
		return;

	// Memory is newer somewhere in the rectangle: writing any of it back could undo the write.
	if (!target.dirty_areas.Empty() &&
		!GSRectOps::IsEmpty(GSRectOps::Intersect(target.dirty_areas.UnionIn(target.tex0_value, target.gs_size), rect)))
		return;
	if (GSRectOps::IsEmpty(rect))
		return;

	const uint32_t psm = target.Psm();
	const bool wide = InWideFamily(psm);
	if (!wide && !InNarrowFamily(psm))
		return;

	// Bits set here are taken from the target, the others stay as memory has them. With colour and
	// the low alpha nibble valid, the mask is 0x0FFFFFFF.
	uint32_t mask = 0;
	if (wide)
	{
		mask = (target.color_channels_ok ? 0x00FFFFFFu : 0) | (target.alpha_lo_nibble_ok ? 0x0F000000u : 0) |
			   (target.alpha_hi_nibble_ok ? 0xF0000000u : 0);
	}
	else if (target.color_channels_ok || target.alpha_lo_nibble_ok || target.alpha_hi_nibble_ok)
	{
		// A 16-bit pixel is written whole.
		mask = 0xFFFF;
	}
	if (mask == 0)
		return;

	// Never past the texture, nor past the GS size it really holds.
	const float scale = target.upscale;
	// Rounded down, so a GS pixel only partly backed by texels is left out: 1281 texels at scale 2
	// hold 640 pixels.
	const GSRect holds = {0, 0,
		std::min(target.gs_size.width, static_cast<int32_t>(std::floor(static_cast<float>(texture->Width()) / scale))),
		std::min(target.gs_size.height, static_cast<int32_t>(std::floor(static_cast<float>(texture->Height()) / scale)))};
	const GSRect r = GSRectOps::Intersect(rect, holds);
	if (GSRectOps::IsEmpty(r))
		return;
	const int32_t w = r.right - r.left;
	const int32_t h = r.bottom - r.top;

	GSConvertShader shader;
	GSTextureFormat format;
	std::unique_ptr<GSDownloadTexture>* slot;
	if (wide && !target.IsDepth())
	{
		// Memory holds raw alpha, so a corrected target has its scaling undone on the way out.
		shader = target.alpha_corrected ? GSConvertShader::RTA_DECORRECTION : GSConvertShader::COPY;
		format = GSTextureFormat::RGBA8;
		slot = &m_readbackColor32;
	}
	else if (wide)
	{
		shader = GSConvertShader::DEPTH32_TO_32_BITS;
		format = GSTextureFormat::R32UI;
		slot = &m_readbackDepth32;
	}
	else
	{
		shader = target.IsDepth() ? GSConvertShader::DEPTH32_TO_16_BITS : GSConvertShader::RGB5A1_TO_16_BITS;
		format = GSTextureFormat::R16UI;
		slot = &m_readback16Bit;
	}

	GSDownloadTexture* download = DownloadTextureFor(*slot, static_cast<uint32_t>(w), static_cast<uint32_t>(h), format);
	if (!download)
		return;

	const GSRect whole = {0, 0, w, h};
	// Only uncorrected colour at scale 1 already has the bytes memory needs; anything else is
	// first drawn into a temporary.
	if (!target.IsDepth() && shader == GSConvertShader::COPY && scale == 1.0f)
	{
		download->QueueReadback(whole, texture, r, 0, false);
	}
	else
	{
		GSTexture* temporary = device->FetchRenderTarget(w, h, format, false, true);
		if (!temporary)
		{
			Logging::InfoErrorPrintf("Failed to allocate temporary %dx%d target for read.", w, h);
			return;
		}
		const float tw = static_cast<float>(texture->Width());
		const float th = static_cast<float>(texture->Height());
		// Texture coordinates run from 0 to 1: pixel 32 at scale 2 in a 1280 texel wide texture
		// gives 64 / 1280 = 0.05.
		const GSRectF source = {static_cast<float>(r.left) * scale / tw, static_cast<float>(r.top) * scale / th,
			static_cast<float>(r.right) * scale / tw, static_cast<float>(r.bottom) * scale / th};
		device->StretchRectWithShader(texture, source, temporary, {0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)},
			GSConvertStretchWord::Make(shader, GSWriteMask::RGBA), false);
		download->QueueReadback(whole, temporary, whole, 0, false);
		device->ReturnTextureToPool(temporary);
	}

	// The copy has only been queued so far; the wait lets it finish before its bytes are read.
	download->WaitForReadback();
	if (!download->Map())
	{
		Logging::InfoErrorPrintf("Failed to map download texture for read of %dx%d; memory left as it was.", w, h);
		return;
	}

	GSLocalMemory& memory = m_host.LocalMemory();
	const uint8_t* base = download->MappedPointer() + download->TransferLayout(whole).offset;
	// Rows are stepped by the pitch, which may be larger than the bytes of w pixels.
	const size_t pitch = download->CurrentPitch();
	const uint32_t bp = target.Tbp0();
	const uint32_t bw = target.Tbw();
	if (wide)
	{
		// The whole word is read and written in the layout of its 32-bit format, so that the 24-bit
		// formats keep the bits the mask leaves alone.
		const GSPsmInfo& full = GSPsmInfoFor(GSPsmInfoFor(psm).isDepth ? GSPsm::Z_32 : GSPsm::C_32);
		for (int32_t y = 0; y < h; y++)
		{
			const uint8_t* row = base + static_cast<size_t>(y) * pitch;
			for (int32_t x = 0; x < w; x++)
			{
				uint32_t pixel;
				std::memcpy(&pixel, row + static_cast<size_t>(x) * 4, 4);
				const int32_t gx = r.left + x;
				const int32_t gy = r.top + y;
				const uint32_t old = full.readPixelXY(memory, gx, gy, bp, bw);
				// With mask 0x00FFFFFF, pixel 0x80112233 over old 0x45AABBCC gives 0x45112233.
				full.writePixelXY(memory, gx, gy, (pixel & mask) | (old & ~mask), bp, bw);
			}
		}
	}
	else
	{
		const GSPsmInfo& info = GSPsmInfoFor(psm);
		for (int32_t y = 0; y < h; y++)
		{
			const uint8_t* row = base + static_cast<size_t>(y) * pitch;
			for (int32_t x = 0; x < w; x++)
			{
				uint16_t pixel;
				std::memcpy(&pixel, row + static_cast<size_t>(x) * 2, 2);
				info.writePixelXY(memory, r.left + x, r.top + y, pixel, bp, bw);
			}
		}
	}
	download->EndMap();
}
