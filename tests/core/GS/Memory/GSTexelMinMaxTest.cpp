#include "core/GS/Memory/GSTexelMinMax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{
	// The plain loop the vector scan must agree with.
	GSTexelMinMax ScalarScan(const uint8_t* texels, int32_t width, int32_t height, int32_t pitch)
	{
		GSTexelMinMax result = {{255, 255, 255, 255}, {0, 0, 0, 0}};
		for (int32_t y = 0; y < height; y++)
		{
			for (int32_t x = 0; x < width; x++)
			{
				for (size_t c = 0; c < 4; c++)
				{
					const uint8_t v = texels[static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * 4 + c];
					result.minimum[c] = std::min(result.minimum[c], v);
					result.maximum[c] = std::max(result.maximum[c], v);
				}
			}
		}
		return result;
	}
} // namespace

TEST(GSTexelMinMax, AgreesWithThePlainLoopOverEveryWidthAndPitch)
{
	const uint32_t seed = 0x5EED;
	std::mt19937 rng(seed);
	for (int32_t width = 0; width <= 19; width++)
	{
		for (int32_t extra : {0, 3, 32})
		{
			const int32_t height = 1 + static_cast<int32_t>(rng() % 5);
			const int32_t pitch = width * 4 + extra;
			// One byte past the rectangle's last row, so that a read beyond it would show.
			std::vector<uint8_t> texels(static_cast<size_t>(pitch) * height + 1);
			// Narrow value ranges per channel, so that every lane's extremes matter.
			for (size_t i = 0; i < texels.size(); i++)
				texels[i] = static_cast<uint8_t>(40 * (i % 4) + rng() % 100);
			const GSTexelMinMax fast = GSScanTexelMinMax(texels.data() + 1, width, height, pitch);
			const GSTexelMinMax slow = ScalarScan(texels.data() + 1, width, height, pitch);
			EXPECT_EQ(fast.minimum, slow.minimum) << "seed " << seed << ", width " << width << ", pitch " << pitch;
			EXPECT_EQ(fast.maximum, slow.maximum) << "seed " << seed << ", width " << width << ", pitch " << pitch;
		}
	}

	// Nothing to scan: the start values.
	const GSTexelMinMax none = GSScanTexelMinMax(nullptr, 0, 0, 0);
	EXPECT_EQ(none.minimum, (std::array<uint8_t, 4>{255, 255, 255, 255}));
	EXPECT_EQ(none.maximum, (std::array<uint8_t, 4>{0, 0, 0, 0}));
}

TEST(GSTexelMinMax, AlphaRangeOfThreeTexels)
{
	// Alphas 0x10, 0x80, 0x40 in the top bytes.
	const uint32_t texels[3] = {0x10FFFFFFu, 0x80000000u, 0x40123456u};
	const GSTexelMinMax range = GSScanTexelMinMax(reinterpret_cast<const uint8_t*>(texels), 3, 1, 12);
	EXPECT_EQ(range.minimum[3], 0x10);
	EXPECT_EQ(range.maximum[3], 0x80);
}
