#pragma once

#include "ShaderReference.h"

#include "core/GS/Renderers/Common/GSTexture.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Pictures as the device pixel tests read them: level 0 of a texture with its rows packed, the
// channels as numbers, and the first place where two pictures differ.
namespace kvex::test
{
	// Bytes per texel of the formats the tests read back (depth as a 32-bit float).
	uint32_t PackedTexelBytes(GSTextureFormat format);
	// Channels per texel: 4 for RGBA8 and RGBA16, else 1.
	uint32_t PackedChannels(GSTextureFormat format);
	// Channel channel of texel texel, as a number of the format (integers, unorm steps or floats).
	double PackedChannel(const uint8_t* texels, GSTextureFormat format, size_t texel, uint32_t channel);
	// The model texture's level 0, rows packed.
	std::vector<uint8_t> PackedTexels(const GSTextureNull& texture);

	// The first texel, row by row, where the channels (GSWriteMask bits) of two pictures of
	// width x height differ by more than tolerance: "first difference at (x, y) channel c: <first>
	// a, <second> b". Empty when they agree; a size mismatch is described too.
	std::string FirstDifference(std::string_view firstName, const std::vector<uint8_t>& first, std::string_view secondName,
		const std::vector<uint8_t>& second, GSTextureFormat format, int32_t width, int32_t height, uint8_t channels,
		double tolerance);

	// Texels of random bytes from seed, one call per texel.
	std::function<ShaderReference::Texel(int32_t, int32_t)> NoiseTexels(uint32_t seed);
} // namespace kvex::test
