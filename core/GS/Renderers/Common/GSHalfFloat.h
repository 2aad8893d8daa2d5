#pragma once

#include <cstdint>

// IEEE 754 half-precision floats, as shaders read them from constant buffers and as 16-bit float
// textures store them.
namespace GSHalf
{
	// Rounds to nearest, ties to even; out-of-range values become infinities, NaN stays NaN.
	uint16_t FloatToHalf(float value);
	float HalfToFloat(uint16_t half);
} // namespace GSHalf
