#pragma once

// Checks shared by the replacement loaders' entry points: whatever the input, a loader either
// fails or gives an image whose rows fit its bytes (the device upload reads pitch x rows), the
// alpha scan stays inside them, and a stdio file gives the same image as the bytes in memory.

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/Replacement/GSTextureReplacementFiles.h"
#include "core/GS/Renderers/Null/GSDeviceNull.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kvex::fuzz
{
	inline void Check(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz check failed: %s\n", what);
			std::abort();
		}
	}

	// A device that samples every block-compressed format, so that the BC paths are reached.
	class BlockCompressionDevice final : public GSDeviceNull
	{
	public:
		BlockCompressionDevice()
		{
			m_features.dxt_textures = true;
			m_features.bc7_textures = true;
		}
	};

	inline void CheckLevel(GSTextureFormat format, uint32_t width, uint32_t height, uint32_t pitch, size_t bytes)
	{
		const bool compressed = format != GSTextureFormat::RGBA8;
		const uint32_t edge = compressed ? 4 : 1;
		const uint32_t blockBytes = format == GSTextureFormat::BC1 ? 8 : (compressed ? 16 : 4);
		const uint64_t across = (uint64_t{width} + edge - 1) / edge;
		const uint64_t rows = (uint64_t{height} + edge - 1) / edge;
		Check(width > 0 && height > 0, "a level has texels");
		Check(uint64_t{pitch} >= across * blockBytes, "a row holds the level's width");
		Check(bytes >= uint64_t{pitch} * rows, "the bytes hold every row");
	}

	inline void FuzzReplacementLoader(GSTextureReplacements::ImageLoader loader, const uint8_t* data, size_t size)
	{
		static BlockCompressionDevice device;
		GSActiveDevice = &device;
		GSTextureReplacements::LoadedReplacementImage image;
		GSTextureReplacements::MemoryFile memory(data, size);
		const bool loaded = loader(memory, "fuzz", image, false);
		if (loaded)
		{
			CheckLevel(image.format, image.width, image.height, image.pitch, image.pixels.size());
			for (const auto& level : image.mips)
			{
				Check(level.width <= image.width && level.height <= image.height, "levels shrink");
				CheckLevel(image.format, level.width, level.height, level.pitch, level.pixels.size());
			}
			GSTextureReplacements::ComputeAlphaRange(image);
			Check(image.alpha_low <= image.alpha_high, "an alpha range");
		}

		if (std::FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb"))
		{
			GSTextureReplacements::LoadedReplacementImage fromStream;
			GSTextureReplacements::CFile file(stream);
			const bool streamLoaded = loader(file, "fuzz", fromStream, false);
			std::fclose(stream);
			Check(streamLoaded == loaded, "a stdio file loads as the bytes in memory do");
			if (loaded)
			{
				Check(fromStream.pixels == image.pixels && fromStream.pitch == image.pitch &&
						  fromStream.mips.size() == image.mips.size(),
					"the same image through both files");
			}
		}
		GSActiveDevice = nullptr;
	}
} // namespace kvex::fuzz
