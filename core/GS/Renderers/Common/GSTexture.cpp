/*
 * Backend-neutral half of a GPU texture: block arithmetic, row copies, one-time mip generation,
 * PNG export and the conversion between 32-bit Z and float depth. The size helpers rest on one
 * bytes-per-block table and on the 4-pixel block edge of the compressed formats: a row is blocks
 * across times bytes per block, and an upload is aligned rows times blocks down. Saving needs an
 * active device, which reads the image back into CPU memory; depth-like formats are first drawn
 * into a temporary RGBA8 target, and the save then runs again on that.
 */
#include "core/GS/Renderers/Common/GSTexture.h"

#include "common/Assertions.h"
#include "common/Logging.h"
#include "core/GS/GSPngWriter.h"
#include "core/GS/Renderers/Common/GSDevice.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace
{
	// Indexed by the numeric value of the format, so the entries must keep the enum's order.
	// Raising the format count without adding an entry would leave a silent 0 here, and
	// PitchToPixelsFor divides by this value.
	constexpr std::array<uint8_t, GSTextureFormatCount> kBytesPerBlock = {
		1, // Invalid
		4, // RGBA8
		4, // RGB10A2
		8, // RGBA16F
		8, // RGBA16
		4, // D32FS8
		4, // R32F
		1, // A8
		2, // R16UI
		4, // R32UI
		4, // PrimIDF32
		8, // BC1
		16, // BC2
		16, // BC3
		16, // BC7
	};

	uint32_t AlignUp(uint32_t value, uint32_t alignment)
	{
		// The mask only works for powers of two: 100 aligned to 64 gives 163 with the low six bits
		// cleared, 128.
		return (value + alignment - 1) & ~(alignment - 1);
	}
} // namespace

GSTexture::GSTexture() = default;

GSTexture::~GSTexture()
{
	// The active device may keep a colour copy of this depth texture; without a device (after its
	// teardown) there is nothing to forget.
	if (IsDepthStencil() && GSActiveDevice)
		GSActiveDevice->ForgetCurrentTarget(this);
}

bool GSTexture::HasSpecialLayout() const
{
	return (m_kind & KindStorage) != 0;
}

uint32_t GSTexture::GetCompressedBytesPerBlock(GSTextureFormat format)
{
	const uint32_t index = static_cast<uint32_t>(format);
	if (index >= GSTextureFormatCount)
	{
		ReportAssertionFailure(__FILE__, __LINE__, "GSTexture::GetCompressedBytesPerBlock", "Invalid texture format");
		// A non-zero answer also keeps the division in PitchToPixelsFor defined.
		return 1;
	}
	return kBytesPerBlock[index];
}

bool GSTexture::IsCompressedFormat(GSTextureFormat format)
{
	// Relies on the compressed formats being consecutive in the enum; a format inserted between
	// BC1 and BC7 would count as compressed.
	return format >= GSTextureFormat::BC1 && format <= GSTextureFormat::BC7;
}

uint32_t GSTexture::BlockEdgeFor(GSTextureFormat format)
{
	return IsCompressedFormat(format) ? 4 : 1;
}

uint32_t GSTexture::BlocksForPixels(GSTextureFormat format, uint32_t pixels)
{
	// A partly covered block counts whole: 5 pixels of BC1 take (5 + 3) >> 2 = 2 blocks.
	return IsCompressedFormat(format) ? (pixels + 3) >> 2 : pixels;
}

uint32_t GSTexture::PitchToPixelsFor(GSTextureFormat format, uint32_t pitch)
{
	const uint32_t bytesPerBlock = GetCompressedBytesPerBlock(format);
	// Rounds up to whole blocks before turning them into pixels: a BC1 pitch of 20 bytes is 3
	// blocks, so 12 pixels.
	return (pitch + bytesPerBlock - 1) / bytesPerBlock * BlockEdgeFor(format);
}

uint32_t GSTexture::RowBytesAligned(GSTextureFormat format, uint32_t width, uint32_t alignment)
{
	return AlignUp(GetCompressedBytesPerBlock(format) * BlocksForPixels(format, width), alignment);
}

size_t GSTexture::AlignedUploadSize(uint32_t width, uint32_t height, GSTextureFormat format, uint32_t alignment)
{
	return static_cast<size_t>(BlocksForPixels(format, height)) * RowBytesAligned(format, width, alignment);
}

bool GSTexture::FormatNeedsSupportCheck(GSTextureFormat format)
{
	return format == GSTextureFormat::RGBA8 || format == GSTextureFormat::R32F;
}

uint32_t GSTexture::BytesForWidth(uint32_t width) const
{
	return GetCompressedBytesPerBlock(m_format) * BlocksForPixels(m_format, width);
}

void GSTexture::CopyRows(uint8_t* destination, uint32_t destinationPitch, const void* data, uint32_t pitch, uint32_t rows)
{
	const uint8_t* source = static_cast<const uint8_t*>(data);
	if (pitch == destinationPitch)
	{
		// Copies the padding of every row too, the last one included, so both buffers must hold
		// pitch * rows bytes.
		std::memcpy(destination, source, static_cast<size_t>(pitch) * rows);
		return;
	}
	// The smaller pitch keeps each copy inside its row on both sides; any remaining destination
	// padding is left as it was.
	const uint32_t rowBytes = std::min(pitch, destinationPitch);
	for (uint32_t row = 0; row < rows; row++)
		std::memcpy(destination + static_cast<size_t>(row) * destinationPitch, source + static_cast<size_t>(row) * pitch, rowBytes);
}

size_t GSTexture::RegionBytes(uint32_t height, uint32_t pitch) const
{
	return static_cast<size_t>(pitch) * BlocksForPixels(m_format, height);
}

void GSTexture::BuildMipmapsOnce()
{
	if (!m_mipmapsPending || m_levels < 2 || IsCompressedFormat(m_format))
		return;
	// Cleared before the call, so that a flag raised again while the levels are built is not lost.
	m_mipmapsPending = false;
	BuildMipmaps();
}

bool GSTexture::SaveToImage(const std::string& path)
{
	GSDevice* device = GSActiveDevice;
	if (!device)
	{
		Logging::InfoErrorPrintf("(GSTexture) No device to read the texture back with.");
		return false;
	}

	if (m_format == GSTextureFormat::D32FS8 || m_format == GSTextureFormat::R32F ||
		m_format == GSTextureFormat::PrimIDF32)
	{
		// Depth and primitive ids become colour first: the convert shader the stretch picks for
		// 32-bit depth turns them into RGBA8.
		GSTexture* colour = device->FetchRenderTarget(m_width, m_height, GSTextureFormat::RGBA8, false, true);
		if (!colour)
		{
			Logging::InfoErrorPrintf("Failed to allocate %dx%d texture for depth conversion", m_width, m_height);
			return false;
		}
		device->StretchToRect(this, colour, false, 32, 32);
		// Recurses once only: the temporary is RGBA8, which skips the conversion branch. It goes
		// back to the pool whether or not the save worked.
		const bool saved = colour->SaveToImage(path);
		device->ReturnTextureToPool(colour);
		return saved;
	}

	GSPngWriter::Format kind;
	if (m_format == GSTextureFormat::RGBA8)
		kind = device->Options().SaveAlpha ? GSPngWriter::Format::RGBWithAlpha : GSPngWriter::Format::RGB;
	else if (m_format == GSTextureFormat::A8)
		kind = GSPngWriter::Format::R8I;
	else
	{
		Logging::InfoErrorPrintf("Format %d not saved to image", static_cast<int>(m_format));
		return false;
	}

	const std::unique_ptr<GSDownloadTexture> download =
		device->MakeDownloadTexture(static_cast<uint32_t>(m_width), static_cast<uint32_t>(m_height), m_format);
	if (!download)
	{
		Logging::InfoErrorPrintf("(GSTexture) DownloadTexture() failed.");
		return false;
	}
	const GSRect whole = {0, 0, m_width, m_height};
	download->QueueReadback(whole, this, whole, 0, true);
	download->WaitForReadback();
	if (!download->Map())
	{
		Logging::InfoErrorPrintf("(GSTexture) DownloadTexture() failed.");
		return false;
	}
	return GSPngWriter::Save(kind, path, download->MappedPointer(), m_width, m_height,
		static_cast<int32_t>(download->CurrentPitch()), device->Options().png_compression_level, false);
}

uint32_t GSTexture::DepthToZ(float depth)
{
	const double z = static_cast<double>(depth) * 4294967296.0;
	// Written as a negated comparison so that NaN gives 0 as well as negative depths.
	if (!(z > 0.0))
		return 0;
	// Converting a double outside the range of uint32_t is undefined, so 1.0, which scales to
	// 4294967296, has to be caught before the cast.
	if (z >= 4294967295.0)
		return 0xFFFFFFFFu;
	return static_cast<uint32_t>(z);
}

float GSTexture::ZToDepth(uint32_t z)
{
	// A float carries 24 significant bits, so larger Z values lose their low bits: 0x01000001
	// comes back from DepthToZ as 0x01000000.
	return static_cast<float>(static_cast<double>(z) / 4294967296.0);
}
