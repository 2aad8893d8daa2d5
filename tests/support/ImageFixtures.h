#pragma once

#include "common/Image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvex::test
{
	constexpr std::uint32_t Rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a = 255)
	{
		return r | (g << 8) | (b << 16) | (a << 24);
	}

	// Seeded random pixels, alpha included.
	RGBA8Image NoiseImage(std::uint32_t width, std::uint32_t height, std::uint32_t seed);
	// Smooth ramps in every channel, the kind of picture lossy formats keep close.
	RGBA8Image GradientImage(std::uint32_t width, std::uint32_t height, bool withAlpha);
	// The same picture with every alpha set to 255.
	RGBA8Image Opaque(const RGBA8Image& image);

	// The largest difference of one channel between two pictures of the same size (256 when
	// the sizes differ).
	int MaxChannelDifference(const RGBA8Image& a, const RGBA8Image& b);

	// "WxH" and the first differing pixels, for failure messages.
	std::string DescribeDifference(const RGBA8Image& a, const RGBA8Image& b);
} // namespace kvex::test
