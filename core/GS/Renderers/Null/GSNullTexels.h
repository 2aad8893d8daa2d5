#pragma once

#include "core/GS/Renderers/Common/GSHalfFloat.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <array>
#include <cstdint>

// How the null device stores one texel of each uncompressed format, and the integer forms of
// depth its convert shaders work with.
namespace GSNullTexels
{
	using Texel = std::array<float, 4>;

	// Normalised formats give 0-1, float formats their values, integer formats their integer
	// value; single-channel formats fill the first channel and leave (0, 0, 1) in the others.
	Texel Decode(GSTextureFormat format, const uint8_t* texel);
	// The inverse, rounding to nearest and clamping to the format's range, for the channels in
	// writeMask (GSWriteMask bits; single-channel formats follow the red bit, depth always writes).
	void Encode(GSTextureFormat format, uint8_t* texel, const Texel& value, uint8_t writeMask);

	using GSHalf::FloatToHalf;
	using GSHalf::HalfToFloat;

	// A float depth as the 32-bit GS Z value it holds (depth x 2^32, truncated and clamped).
	uint32_t DepthToZ(float depth);
	// The float depth of a GS Z value (Z x 2^-32, rounded to float).
	float ZToDepth(uint32_t z);
	// A normalised channel as the byte it stands for.
	uint8_t UnormToByte(float value);
} // namespace GSNullTexels
