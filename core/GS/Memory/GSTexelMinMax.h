#pragma once

#include <array>
#include <cstdint>

// The smallest and largest value of each byte channel (R, G, B, A) over a rectangle of 32-bit
// texels. A rectangle without texels answers 255 as every minimum and 0 as every maximum.
struct GSTexelMinMax
{
	std::array<uint8_t, 4> minimum;
	std::array<uint8_t, 4> maximum;
};

// Scans width x height texels, rows pitch bytes apart. The texture cache reads the alpha bytes to
// learn the alpha range of what it uploads.
GSTexelMinMax GSScanTexelMinMax(const uint8_t* texels, int32_t width, int32_t height, int32_t pitch);
