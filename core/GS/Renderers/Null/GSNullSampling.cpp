/*
 * Maps a normalised point to a texel value and a rectangle's edges to a pixel span, so passes that
 * take both from here agree on pixel centres and edge clamping.
 */
#include "core/GS/Renderers/Null/GSNullSampling.h"

#include <algorithm>
#include <cmath>

GSNullSampling::Texel GSNullSampling::Identity(const Texel& texel)
{
	return texel;
}

GSNullSampling::Texel GSNullSampling::Sample(const GSTextureNull& texture, float u, float v, bool bilinear,
	Texel (*convert)(const Texel&))
{
	const int32_t width = texture.Width();
	const int32_t height = texture.Height();
	const auto clampX = [width](int32_t x) { return std::clamp(x, 0, width - 1); };
	const auto clampY = [height](int32_t y) { return std::clamp(y, 0, height - 1); };
	const double x = static_cast<double>(u) * width;
	const double y = static_cast<double>(v) * height;
	if (!bilinear)
		return convert(texture.ReadTexel(clampX(static_cast<int32_t>(std::floor(x))), clampY(static_cast<int32_t>(std::floor(y)))));

	// Texel centres sit at i + 0.5, so x = 2.25 gives fx = 1.75: texels 1 and 2, with weight 0.75
	// on texel 2.
	const double fx = x - 0.5;
	const double fy = y - 0.5;
	const double x0 = std::floor(fx);
	const double y0 = std::floor(fy);
	const float wx = static_cast<float>(fx - x0);
	const float wy = static_cast<float>(fy - y0);
	const int32_t ix = static_cast<int32_t>(x0);
	const int32_t iy = static_cast<int32_t>(y0);
	// Neighbours are clamped one by one: at x = 0.2, ix is -1 and both columns read texel 0, so
	// the edge does not blend with anything outside.
	const Texel a = convert(texture.ReadTexel(clampX(ix), clampY(iy)));
	const Texel b = convert(texture.ReadTexel(clampX(ix + 1), clampY(iy)));
	const Texel c = convert(texture.ReadTexel(clampX(ix), clampY(iy + 1)));
	const Texel d = convert(texture.ReadTexel(clampX(ix + 1), clampY(iy + 1)));
	Texel result;
	for (size_t i = 0; i < 4; i++)
	{
		const float top = a[i] + (b[i] - a[i]) * wx;
		const float bottom = c[i] + (d[i] - c[i]) * wx;
		result[i] = top + (bottom - top) * wy;
	}
	return result;
}

std::pair<int32_t, int32_t> GSNullSampling::CoveredPixels(float from, float to, int32_t size)
{
	// Edges 1.5 to 3.5 give pixels 1 and 2, so rectangles sharing an edge never draw a pixel
	// twice. Past the target, first may exceed last, which callers must treat as empty.
	const int32_t first = std::max(static_cast<int32_t>(std::ceil(static_cast<double>(from) - 0.5)), 0);
	const int32_t last = std::min(static_cast<int32_t>(std::ceil(static_cast<double>(to) - 0.5)), size);
	return {first, last};
}
