// The adapter entries of the settings: the default entry and the upscale limit of a texture size.

#include "core/GS/GSAdapterDescription.h"

#include <gtest/gtest.h>

TEST(GSAdapterDescriptionTest, DefaultAdapterName)
{
	EXPECT_EQ(GSMakeDefaultAdapterName(), "(Default)");
}

TEST(GSAdapterDescriptionTest, MaxUpscaleIsTheSizeOver1280AndAtLeastOne)
{
	const struct
	{
		uint32_t size;
		uint32_t multiplier;
	} cases[] = {{0, 1}, {1279, 1}, {1280, 1}, {2559, 1}, {2560, 2}, {4096, 3}, {8192, 6}, {16384, 12}, {32768, 25},
		{0xFFFFFFFF, 3355443}};
	for (const auto& c : cases)
		EXPECT_EQ(GSMaxUpscaleForTextureSize(c.size), c.multiplier) << c.size;
}
