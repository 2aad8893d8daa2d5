#pragma once

// The frames the runner writes, as the tests compare them with the sample's pictures.

#include "SampleDump.h"

#include "common/Image.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace kvex::test
{
	// A screenshot's size: the output resolution of the display (the video mode's area, its height
	// doubled for an interlaced picture, within the shown circuits), scaled by the upscale
	// multiplier, then widened or heightened to the 4:3 aspect ratio.
	inline std::pair<uint32_t, uint32_t> ScreenshotSize(float upscale)
	{
		const double width = SampleDump::Width * upscale;
		const double height = SampleDump::Height * upscale;
		constexpr double ratio = 4.0 / 3.0;
		if (width / height >= ratio)
			return {static_cast<uint32_t>(width), static_cast<uint32_t>(width / ratio)};
		return {static_cast<uint32_t>(ratio * height), static_cast<uint32_t>(height)};
	}

	// Compares a screenshot with the picture it stretches, where the stretch can only sample one
	// colour: at every pixel whose source pixel has the same colour all around. Answers the pixels
	// that differ there; *compared counts those looked at.
	inline size_t StretchedDifferences(const RGBA8Image& shot, const RGBA8Image& picture, size_t* compared)
	{
		const uint32_t w = shot.GetWidth();
		const uint32_t h = shot.GetHeight();
		const uint32_t pw = picture.GetWidth();
		const uint32_t ph = picture.GetHeight();
		size_t differing = 0;
		*compared = 0;
		for (uint32_t y = 0; y < h; y++)
		{
			const uint32_t sy = static_cast<uint32_t>((y + 0.5) * ph / h);
			for (uint32_t x = 0; x < w; x++)
			{
				const uint32_t sx = static_cast<uint32_t>((x + 0.5) * pw / w);
				const uint32_t colour = picture.GetPixel(sx, sy) & 0x00FFFFFFu;
				bool uniform = true;
				for (int dy = -1; dy <= 1 && uniform; dy++)
					for (int dx = -1; dx <= 1 && uniform; dx++)
					{
						const int64_t nx = static_cast<int64_t>(sx) + dx;
						const int64_t ny = static_cast<int64_t>(sy) + dy;
						if (nx >= 0 && ny >= 0 && nx < pw && ny < ph)
							uniform = (picture.GetPixel(static_cast<uint32_t>(nx), static_cast<uint32_t>(ny)) & 0x00FFFFFFu) == colour;
					}
				if (!uniform)
					continue;
				(*compared)++;
				differing += (shot.GetPixel(x, y) & 0x00FFFFFFu) != colour;
			}
		}
		return differing;
	}
} // namespace kvex::test
