/*
 * Converts between single and half floats by splitting the bit pattern into sign, exponent and
 * mantissa; the infinity, NaN and subnormal ranges branch off before the normal case.
 */
#include "core/GS/Renderers/Common/GSHalfFloat.h"

#include <bit>
#include <cmath>

uint16_t GSHalf::FloatToHalf(float value)
{
	const uint32_t bits = std::bit_cast<uint32_t>(value);
	const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
	const uint32_t exponent = (bits >> 23) & 0xFF;
	uint32_t mantissa = bits & 0x7FFFFF;
	// Every NaN comes out with the mantissa 0x200, so its payload is lost.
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
		// Below 2^-25, half the smallest subnormal, everything rounds to a signed zero; this also
		// keeps the shift at 24 or less.
		if (halfExponent < -10)
			return sign;
		mantissa |= 0x800000;
		const uint32_t shift = static_cast<uint32_t>(14 - halfExponent);
		const uint32_t kept = mantissa >> shift;
		return static_cast<uint16_t>(sign | round(kept, mantissa & ((1u << shift) - 1), 1u << (shift - 1)));
	}
	// For 65520.0 kept is 0x7BFF and the dropped bits are an exact tie; kept is odd, so it rounds
	// up to 0x7C00, infinity.
	const uint32_t kept = (static_cast<uint32_t>(halfExponent) << 10) | (mantissa >> 13);
	// A carry out of the mantissa moves into the exponent, up to infinity.
	return static_cast<uint16_t>(sign | round(kept, mantissa & 0x1FFF, 0x1000));
}

float GSHalf::HalfToFloat(uint16_t half)
{
	const uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
	const uint32_t exponent = (half >> 10) & 0x1F;
	const uint32_t mantissa = half & 0x3FF;
	if (exponent == 0)
	{
		// Subnormals have no implicit leading one and count in steps of 2^-24.
		const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
		return sign ? -magnitude : magnitude;
	}
	if (exponent == 31)
		return std::bit_cast<float>(sign | 0x7F800000 | (mantissa << 13));
	return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}
