#include "core/GS/Memory/GSTexelMinMax.h"

#include <algorithm>

#include <emmintrin.h>

GSTexelMinMax GSScanTexelMinMax(const uint8_t* texels, int32_t width, int32_t height, int32_t pitch)
{
	// Four texels at a time in the byte lanes of one register (SSE2, which every x86-64 host
	// has); the lanes fold into one texel at the end.
	__m128i low = _mm_set1_epi8(static_cast<char>(0xFF));
	__m128i high = _mm_setzero_si128();
	GSTexelMinMax result = {{255, 255, 255, 255}, {0, 0, 0, 0}};
	for (int32_t y = 0; y < height; y++)
	{
		const uint8_t* row = texels + static_cast<std::ptrdiff_t>(y) * pitch;
		int32_t x = 0;
		for (; x + 4 <= width; x += 4)
		{
			const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + static_cast<std::ptrdiff_t>(x) * 4));
			low = _mm_min_epu8(low, v);
			high = _mm_max_epu8(high, v);
		}
		for (; x < width; x++)
		{
			for (size_t c = 0; c < 4; c++)
			{
				const uint8_t value = row[static_cast<std::ptrdiff_t>(x) * 4 + static_cast<std::ptrdiff_t>(c)];
				result.minimum[c] = std::min(result.minimum[c], value);
				result.maximum[c] = std::max(result.maximum[c], value);
			}
		}
	}

	uint8_t lows[16];
	uint8_t highs[16];
	_mm_storeu_si128(reinterpret_cast<__m128i*>(lows), low);
	_mm_storeu_si128(reinterpret_cast<__m128i*>(highs), high);
	for (size_t lane = 0; lane < 16; lane++)
	{
		result.minimum[lane & 3] = std::min(result.minimum[lane & 3], lows[lane]);
		result.maximum[lane & 3] = std::max(result.maximum[lane & 3], highs[lane]);
	}
	return result;
}
