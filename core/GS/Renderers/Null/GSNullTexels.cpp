/*
 * Converts single texels between their stored bytes and four floats, so that callers work with one
 * representation whatever the format. Decode picks the layout by format and scales or copies each
 * channel; Encode goes the other way through the rounding and clamping helpers, changing the
 * channels its mask selects. No state is kept between calls. A format without a case decodes to
 * four zeros, and Encode leaves its bytes alone.
 */
#include "core/GS/Renderers/Null/GSNullTexels.h"

#include "core/GS/Renderers/Common/GSDeviceShaders.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace
{
	// Rounds a value in [0, 1] to an integer of max steps; NaN counts as 0.
	uint32_t ToUnorm(float value, uint32_t max)
	{
		// Written as a negated test so that NaN, for which every comparison is false, stops here
		// instead of reaching the integer cast, where it would be undefined.
		if (!(value > 0.0f))
			return 0;
		if (value >= 1.0f)
			return max;
		// value * max is exact in a double (24 + 16 bits), and so is adding one half: truncating
		// the sum rounds half away from zero as lround does, without a library call per channel.
		return static_cast<uint32_t>(static_cast<double>(value) * max + 0.5);
	}

	float FromUnorm(uint32_t value, uint32_t max)
	{
		return static_cast<float>(value) / static_cast<float>(max);
	}

	// Rounds with the current rounding mode, by default halves to even: 2.5 gives 2 and 3.5 gives
	// 4. Negative values and NaN give 0.
	uint32_t ToUnsigned(float value, double max)
	{
		if (!(value > 0.0f))
			return 0;
		const double rounded = std::nearbyint(static_cast<double>(value));
		// Clamped before the cast, since converting an out-of-range value is undefined. In double,
		// 4294967295 is exact, which a float cannot hold.
		return rounded >= max ? static_cast<uint32_t>(max) : static_cast<uint32_t>(rounded);
	}

	template <typename T>
	T Load(const uint8_t* p)
	{
		T value;
		// A copy rather than a pointer cast, so p needs no alignment for T.
		std::memcpy(&value, p, sizeof(T));
		return value;
	}

	template <typename T>
	void Store(uint8_t* p, T value)
	{
		std::memcpy(p, &value, sizeof(T));
	}
} // namespace

GSNullTexels::Texel GSNullTexels::Decode(GSTextureFormat format, const uint8_t* texel)
{
	switch (format)
	{
		case GSTextureFormat::RGBA8:
			return {FromUnorm(texel[0], 255), FromUnorm(texel[1], 255), FromUnorm(texel[2], 255), FromUnorm(texel[3], 255)};
		case GSTextureFormat::RGB10A2:
		{
			const uint32_t w = Load<uint32_t>(texel);
			// Red sits in the low ten bits and alpha in the top two, so alpha has four levels: a
			// stored 2 reads as 2/3.
			return {FromUnorm(w & 1023, 1023), FromUnorm((w >> 10) & 1023, 1023), FromUnorm((w >> 20) & 1023, 1023),
				FromUnorm(w >> 30, 3)};
		}
		case GSTextureFormat::RGBA16F:
			return {HalfToFloat(Load<uint16_t>(texel)), HalfToFloat(Load<uint16_t>(texel + 2)),
				HalfToFloat(Load<uint16_t>(texel + 4)), HalfToFloat(Load<uint16_t>(texel + 6))};
		case GSTextureFormat::RGBA16:
			return {FromUnorm(Load<uint16_t>(texel), 65535), FromUnorm(Load<uint16_t>(texel + 2), 65535),
				FromUnorm(Load<uint16_t>(texel + 4), 65535), FromUnorm(Load<uint16_t>(texel + 6), 65535)};
		case GSTextureFormat::D32FS8:
		case GSTextureFormat::R32F:
		case GSTextureFormat::PrimIDF32:
			return {Load<float>(texel), 0.0f, 0.0f, 1.0f};
		case GSTextureFormat::A8:
			return {FromUnorm(texel[0], 255), 0.0f, 0.0f, 1.0f};
		case GSTextureFormat::R16UI:
			return {static_cast<float>(Load<uint16_t>(texel)), 0.0f, 0.0f, 1.0f};
		case GSTextureFormat::R32UI:
			// A float has 24 significant bits, so large integers are rounded: 16777217 decodes as
			// 16777216.
			return {static_cast<float>(Load<uint32_t>(texel)), 0.0f, 0.0f, 1.0f};
		default:
			return {0.0f, 0.0f, 0.0f, 0.0f};
	}
}

void GSNullTexels::Encode(GSTextureFormat format, uint8_t* texel, const Texel& value, uint8_t writeMask)
{
	const bool red = (writeMask & GSWriteMask::R) != 0;
	switch (format)
	{
		case GSTextureFormat::RGBA8:
			for (uint32_t c = 0; c < 4; c++)
			{
				if (writeMask & (1u << c))
					texel[c] = static_cast<uint8_t>(ToUnorm(value[c], 255));
			}
			break;
		case GSTextureFormat::RGB10A2:
		{
			// The old word is read first so that channels outside the mask keep their bits.
			uint32_t w = Load<uint32_t>(texel);
			constexpr uint32_t shifts[4] = {0, 10, 20, 30};
			constexpr uint32_t maxima[4] = {1023, 1023, 1023, 3};
			for (uint32_t c = 0; c < 4; c++)
			{
				// For example, 0.5 in green becomes 512 (511.5 + 0.5) and replaces bits 10 to 19.
				if (writeMask & (1u << c))
					w = (w & ~(maxima[c] << shifts[c])) | (ToUnorm(value[c], maxima[c]) << shifts[c]);
			}
			Store(texel, w);
			break;
		}
		case GSTextureFormat::RGBA16F:
			for (uint32_t c = 0; c < 4; c++)
			{
				if (writeMask & (1u << c))
					Store(texel + 2 * c, FloatToHalf(value[c]));
			}
			break;
		case GSTextureFormat::RGBA16:
			for (uint32_t c = 0; c < 4; c++)
			{
				if (writeMask & (1u << c))
					Store(texel + 2 * c, static_cast<uint16_t>(ToUnorm(value[c], 65535)));
			}
			break;
		case GSTextureFormat::D32FS8:
			Store(texel, value[0]);
			break;
		case GSTextureFormat::R32F:
		case GSTextureFormat::PrimIDF32:
			if (red)
				Store(texel, value[0]);
			break;
		case GSTextureFormat::A8:
			if (red)
				texel[0] = static_cast<uint8_t>(ToUnorm(value[0], 255));
			break;
		case GSTextureFormat::R16UI:
			if (red)
				Store(texel, static_cast<uint16_t>(ToUnsigned(value[0], 65535.0)));
			break;
		case GSTextureFormat::R32UI:
			if (red)
				Store(texel, ToUnsigned(value[0], 4294967295.0));
			break;
		default:
			break;
	}
}

uint32_t GSNullTexels::DepthToZ(float depth)
{
	return GSTexture::DepthToZ(depth);
}

float GSNullTexels::ZToDepth(uint32_t z)
{
	return GSTexture::ZToDepth(z);
}

uint8_t GSNullTexels::UnormToByte(float value)
{
	// 0.5 gives 128: 127.5 plus one half, truncated.
	return static_cast<uint8_t>(ToUnorm(value, 255));
}
