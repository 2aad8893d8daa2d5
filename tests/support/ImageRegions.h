#pragma once

#include "common/Image.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdint>

namespace kvex::test
{
	// A rectangle of an image, [x0, x1) by [y0, y1).
	struct ImageRegion
	{
		std::uint32_t x0, y0, x1, y1;
	};

	// The pixels an ImGui rectangle covers, its edges cut to whole pixels.
	ImageRegion RegionOf(const ImRect& rect);

	// Loose checks of a screenshot (0xAABBGGRR pixels): the mean red, green and blue (0 to 1) of a
	// region, whether that mean is near a colour, and whether every pixel of a region is the same.
	std::array<float, 3> MeanColour(const RGBA8Image& image, const ImageRegion& region);
	bool NearColour(const std::array<float, 3>& mean, const ImVec4& colour, float tolerance = 0.06f);
	bool UniformRegion(const RGBA8Image& image, const ImageRegion& region);
} // namespace kvex::test
