/*
 * Turns ImGui rectangles into pixel regions and sums up what a screenshot shows there. MeanColour
 * and UniformRegion scan such a half-open region, and NearColour judges the mean against an ImGui
 * colour, leaving alpha out. A region must lie inside the image, as nothing here clips it.
 */
#include "ImageRegions.h"

#include <cmath>

namespace kvex::test
{
	ImageRegion RegionOf(const ImRect& rect)
	{
		// The casts drop the fraction, so x from 10.7 to 20.9 becomes columns 10 to 19.
		// Coordinates must not be negative.
		return {static_cast<std::uint32_t>(rect.Min.x), static_cast<std::uint32_t>(rect.Min.y),
			static_cast<std::uint32_t>(rect.Max.x), static_cast<std::uint32_t>(rect.Max.y)};
	}

	std::array<float, 3> MeanColour(const RGBA8Image& image, const ImageRegion& r)
	{
		std::array<double, 3> sum{};
		std::uint64_t count = 0;
		for (std::uint32_t y = r.y0; y < r.y1; y++)
		{
			for (std::uint32_t x = r.x0; x < r.x1; x++)
			{
				const std::uint32_t p = image.GetPixel(x, y);
				sum[0] += p & 0xFF;
				sum[1] += (p >> 8) & 0xFF;
				sum[2] += (p >> 16) & 0xFF;
				count++;
			}
		}
		// An empty region reads as black instead of dividing by zero.
		if (count == 0)
			return {};
		return {static_cast<float>(sum[0] / count / 255.0), static_cast<float>(sum[1] / count / 255.0),
			static_cast<float>(sum[2] / count / 255.0)};
	}

	bool NearColour(const std::array<float, 3>& mean, const ImVec4& colour, float tolerance)
	{
		return std::fabs(mean[0] - colour.x) < tolerance && std::fabs(mean[1] - colour.y) < tolerance &&
			   std::fabs(mean[2] - colour.z) < tolerance;
	}

	bool UniformRegion(const RGBA8Image& image, const ImageRegion& r)
	{
		// Read before the loops, so the region needs at least one pixel.
		const std::uint32_t first = image.GetPixel(r.x0, r.y0);
		for (std::uint32_t y = r.y0; y < r.y1; y++)
		{
			for (std::uint32_t x = r.x0; x < r.x1; x++)
			{
				if (image.GetPixel(x, y) != first)
					return false;
			}
		}
		return true;
	}
} // namespace kvex::test
