#pragma once

#include "core/GS/Renderers/Common/GSDeviceTypes.h"
#include "core/GS/Renderers/Null/GSNullTexels.h"
#include "core/GS/Renderers/Null/GSTextureNull.h"

#include <cstdint>
#include <utility>

// How the null device samples and rasterises, with the rules a GPU follows: a destination pixel
// is drawn when its centre lies inside the destination rectangle, samples are taken at pixel
// centres, addressing clamps to the edge, and bilinear filtering weighs the four nearest texels.
namespace GSNullSampling
{
	using Texel = GSNullTexels::Texel;

	Texel Identity(const Texel& texel);

	// The texture sampled at normalised (u, v): the nearest texel, or the four around the point
	// weighed by distance. convert is applied to each texel before they are weighed, which is how
	// the conversions to depth filter by themselves.
	Texel Sample(const GSTextureNull& texture, float u, float v, bool bilinear, Texel (*convert)(const Texel&) = &Identity);

	// The first and one-past-last pixel whose centre lies in [from, to), within [0, size).
	std::pair<int32_t, int32_t> CoveredPixels(float from, float to, int32_t size);

	// Calls draw(x, y, u, v) for every pixel of a width x height target whose centre lies in
	// destinationRect, with the normalised point of sourceRect it maps to. An empty rectangle
	// draws nothing.
	template <typename Draw>
	void ForEachCoveredPixel(const GSRectF& sourceRect, const GSRectF& destinationRect, int32_t width, int32_t height, Draw&& draw)
	{
		if (!(destinationRect.right > destinationRect.left) || !(destinationRect.bottom > destinationRect.top))
			return;
		const auto [x0, x1] = CoveredPixels(destinationRect.left, destinationRect.right, width);
		const auto [y0, y1] = CoveredPixels(destinationRect.top, destinationRect.bottom, height);
		const double scaleU = static_cast<double>(sourceRect.right - sourceRect.left) / (destinationRect.right - destinationRect.left);
		const double scaleV = static_cast<double>(sourceRect.bottom - sourceRect.top) / (destinationRect.bottom - destinationRect.top);
		for (int32_t y = y0; y < y1; y++)
		{
			const float v = static_cast<float>(sourceRect.top + ((y + 0.5) - destinationRect.top) * scaleV);
			for (int32_t x = x0; x < x1; x++)
			{
				const float u = static_cast<float>(sourceRect.left + ((x + 0.5) - destinationRect.left) * scaleU);
				draw(x, y, u, v);
			}
		}
	}
} // namespace GSNullSampling
