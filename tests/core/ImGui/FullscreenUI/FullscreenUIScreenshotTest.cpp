// Screenshots of the front end, rasterised on the CPU from the frame's draw data and kept as PNG
// files to look at; loose checks only: regions whose mean colour is near a theme colour, regions
// that must not be uniform.
#include "FullscreenUITestFixture.h"
#include "ImageRegions.h"

#include "common/Image.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"

#include <cmath>

using namespace kvex::test;

class FullscreenUIScreenshotTest : public FullscreenUITest
{
protected:
	// A frame after the textures the previous ones asked for were loaded.
	RGBA8Image Settled()
	{
		for (int i = 0; i < 4; i++)
		{
			h.Frame();
			ImGuiFullscreen::UploadLoadedTextures();
		}
		return h.FrameImage();
	}
};

TEST_F(FullscreenUIScreenshotTest, LandingAtTwoSizes)
{
	for (const auto& [width, height] : {std::pair(1280u, 720u), std::pair(1920u, 1080u)})
	{
		SCOPED_TRACE(width);
		h.SetDisplaySize(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
		if (!FullscreenUI::IsRunning())
			Start();
		const RGBA8Image image = Settled();
		FullscreenHarness::WritePng(image, "fsui-landing-" + std::to_string(width) + ".png");
		const auto heading = static_cast<std::uint32_t>(FullscreenUI::Internal::LandingHeadingHeight());
		const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
		// The heading band between the name and the clock.
		EXPECT_TRUE(NearColour(MeanColour(image, {width / 3, 2, width * 2 / 3, heading - 2}), theme.UIPrimaryColor));
		// The name and the clock are drawn in it.
		EXPECT_FALSE(UniformRegion(image, {0, 0, width / 3, heading}));
		EXPECT_FALSE(UniformRegion(image, {width * 2 / 3, 0, width, heading}));
		// Four tiles, each with its drawing and text.
		const std::vector<WidgetRecord> tiles = h.FindAll(ImGuiFullscreen::WidgetKind::Tile);
		ASSERT_EQ(tiles.size(), 4u);
		for (const WidgetRecord& tile : tiles)
		{
			EXPECT_GT(tile.rect.Min.y, heading);
			EXPECT_LT(tile.rect.Max.x, width);
			EXPECT_FALSE(UniformRegion(image, RegionOf(tile.rect))) << tile.label;
		}
		// The footer band holds its hints.
		const auto footer = static_cast<std::uint32_t>(std::ceil(34.0f * ImGuiFullscreen::LayoutScale()));
		EXPECT_FALSE(UniformRegion(image, {0, height - footer, width, height}));
	}
}

TEST_F(FullscreenUIScreenshotTest, AboutMessageDialogAndLightTheme)
{
	Start();
	const RGBA8Image dark = Settled();
	const ImVec4 darkBackground = ImGuiFullscreen::Theme().UIBackgroundColor;
	const auto heading = static_cast<std::uint32_t>(FullscreenUI::Internal::LandingHeadingHeight());
	const ImageRegion background = {0, heading + 2, 1280, heading + 12};
	EXPECT_TRUE(NearColour(MeanColour(dark, background), darkBackground));

	FullscreenUI::OpenAboutWindow();
	const RGBA8Image about = Settled();
	FullscreenHarness::WritePng(about, "fsui-about.png");
	EXPECT_FALSE(UniformRegion(about, {400, 300, 880, 420}));
	EXPECT_NE(MeanColour(about, {400, 300, 880, 420}), MeanColour(dark, {400, 300, 880, 420}));
	S().aboutOpen = false;

	ImGuiFullscreen::ShowMessageDialog("\uF071 Startup Error", "No BIOS image was found.", {}, "\uF2D3 Close");
	const RGBA8Image message = Settled();
	FullscreenHarness::WritePng(message, "fsui-message-dialog.png");
	EXPECT_FALSE(UniformRegion(message, {440, 300, 840, 420}));
	ImGuiFullscreen::CloseMessageDialog();

	h.BaseLayer().SetStringValue("UI", "FullscreenUITheme", "Light");
	FullscreenUI::CheckForConfigChanges(CurrentConfig);
	host.RunGsTasks();
	const RGBA8Image light = Settled();
	FullscreenHarness::WritePng(light, "fsui-landing-light.png");
	const ImVec4 lightBackground = ImGuiFullscreen::Theme().UIBackgroundColor;
	EXPECT_TRUE(NearColour(MeanColour(light, background), lightBackground));
	EXPECT_FALSE(NearColour(MeanColour(light, background), darkBackground));
}
