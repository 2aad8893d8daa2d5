/*
 * Loads the link-check library at run time, looks up its one exported function and has it build an
 * atlas from a staged font.
 */
#include "ImGuiTestSupport.h"

#include "common/Error.h"
#include "common/LoadableModule.h"

#include <gtest/gtest.h>

TEST(ImGuiLink, TheLibraryLinksIntoASharedLibraryAndBuildsFontsWithFreeType)
{
	// Has to outlive every call through build, which points into the loaded library.
	LoadableModule module;
	Error error;
	ASSERT_TRUE(module.LoadFromAbsolutePath(KVEX_IMGUI_LINK_CHECK, &error)) << error.GetDescription();
	using BuildAtlas = int (*)(const unsigned char*, int, int*, int*);
	const auto build = reinterpret_cast<BuildAtlas>(module.LookupSymbol("kvex_imgui_build_atlas"));
	ASSERT_NE(build, nullptr);

	const std::vector<std::uint8_t>& font = kvex::test::StagedResources::Bytes("fonts/Roboto-Regular.ttf");
	int width = 0;
	int height = 0;
	EXPECT_GT(build(font.data(), static_cast<int>(font.size()), &width, &height), 100);
	EXPECT_GT(width, 0);
	EXPECT_GT(height, 0);
}
