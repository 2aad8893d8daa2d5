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
		if (!(value > 0.0f))
			return 0;
		if (value >= 1.0f)
			return max;
		return static_cast<uint32_t>(std::lround(static_cast<double>(value) * max));
	}

	float FromUnorm(uint32_t value, uint32_t max)
	{
		return static_cast<float>(value) / static_cast<float>(max);
	}

	uint32_t ToUnsigned(float value, double max)
	{
		if (!(value > 0.0f))
			return 0;
		const double rounded = std::nearbyint(static_cast<double>(value));
		return rounded >= max ? static_cast<uint32_t>(max) : static_cast<uint32_t>(rounded);
	}

	template <typename T>
	T Load(const uint8_t* p)
	{
		T value;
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
			uint32_t w = Load<uint32_t>(texel);
			constexpr uint32_t shifts[4] = {0, 10, 20, 30};
			constexpr uint32_t maxima[4] = {1023, 1023, 1023, 3};
			for (uint32_t c = 0; c < 4; c++)
			{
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

uint16_t GSNullTexels::FloatToHalf(float value)
{
	const uint32_t bits = std::bit_cast<uint32_t>(value);
	const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
	const uint32_t exponent = (bits >> 23) & 0xFF;
	uint32_t mantissa = bits & 0x7FFFFF;
	if (exponent == 0xFF)
		return static_cast<uint16_t>(sign | 0x7C00 | (mantissa ? 0x200 : 0));
	const int32_t halfExponent = static_cast<int32_t>(exponent) - 127 + 15;
	if (halfExponent >= 31)
		return static_cast<uint16_t>(sign | 0x7C00);

	// Round to nearest, ties to even, on the bits that fall off.
	const auto round = [](uint32_t kept, uint32_t dropped, uint32_t half) {
		return (dropped > half || (dropped == half && (kept & 1))) ? kept + 1 : kept;
	};
	if (halfExponent <= 0)
	{
		if (halfExponent < -10)
			return sign;
		mantissa |= 0x800000;
		const uint32_t shift = static_cast<uint32_t>(14 - halfExponent);
		const uint32_t kept = mantissa >> shift;
		return static_cast<uint16_t>(sign | round(kept, mantissa & ((1u << shift) - 1), 1u << (shift - 1)));
	}
	const uint32_t kept = (static_cast<uint32_t>(halfExponent) << 10) | (mantissa >> 13);
	// A carry out of the mantissa moves into the exponent, up to infinity.
	return static_cast<uint16_t>(sign | round(kept, mantissa & 0x1FFF, 0x1000));
}

float GSNullTexels::HalfToFloat(uint16_t half)
{
	const uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
	const uint32_t exponent = (half >> 10) & 0x1F;
	const uint32_t mantissa = half & 0x3FF;
	if (exponent == 0)
	{
		const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
		return sign ? -magnitude : magnitude;
	}
	if (exponent == 31)
		return std::bit_cast<float>(sign | 0x7F800000 | (mantissa << 13));
	return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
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
	return static_cast<uint8_t>(ToUnorm(value, 255));
}
