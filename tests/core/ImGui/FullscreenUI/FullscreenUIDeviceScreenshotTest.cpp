// Screenshots of the front end through the real devices: OpenGL on llvmpipe and Vulkan on lavapipe
// (with the validation layer watching), each in a window of a private Xvfb, every frame presented
// by the renderer base's vertical sync and read back from the X server. The images are kept as PNG
// files to look at; the checks are loose: regions whose mean colour is near a theme colour,
// regions that must not be uniform.
#include "FullscreenHarness.h"
#include "FullscreenScreenshot.h"
#include "GLTestSupport.h"
#include "VmTestHost.h"
#include "VulkanTestEnvironment.h"

#include "core/Config/OlvixConfig.h"
#include "core/GS/State/GSRegisters.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"
#include "core/VMManager/VMManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace kvex::test;
using Api = FullscreenScreenshot::Api;

namespace
{
	class GLEnvironment : public testing::Environment
	{
	public:
		void SetUp() override { PrepareGLTestEnvironment(); }
	};
	[[maybe_unused]] testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new GLEnvironment);

	// The Vulkan cases run under the Vulkan tests' base (lavapipe alone, the validation layer on,
	// any message fails); the OpenGL ones under the GL error watch of the device's debug output.
	class FullscreenDeviceScreenshotTest : public VulkanTest, public testing::WithParamInterface<Api>
	{
	protected:
		VmTestHost host;
		FullscreenScreenshot shot;
		std::vector<ImRect> tiles;

		void SetUp() override
		{
			if (GetParam() == Api::Vulkan)
			{
				VulkanTest::SetUp();
				if (IsSkipped() || HasFatalFailure())
					return;
			}
			if (const std::string missing = FullscreenScreenshot::UnavailableReason(GetParam()); !missing.empty())
				GTEST_SKIP() << missing;
			shot.SetBeforeFrame([this] {
				tiles.clear();
				host.RunGsTasks();
			});
			ImGuiFullscreen::SetWidgetObserver(&Observe, this);
		}

		void TearDown() override
		{
			ImGuiFullscreen::SetWidgetObserver(nullptr, nullptr);
			m_watch.reset();
			shot.Stop();
			VMManager::RunStateForTest().state = VMState::Shutdown;
			CurrentConfig = OlvixConfig();
			if (GetParam() == Api::Vulkan)
				VulkanTest::TearDown();
		}

		static void Observe(const ImGuiFullscreen::WidgetReport& report, void* user)
		{
			if (report.kind == ImGuiFullscreen::WidgetKind::Tile && report.visible)
				static_cast<FullscreenDeviceScreenshotTest*>(user)->tiles.push_back(report.rect);
		}

		void Start(std::uint32_t width, std::uint32_t height)
		{
			std::string error;
			ASSERT_TRUE(shot.Start(GetParam(), width, height, &error)) << error;
			ASSERT_TRUE(FullscreenUI::InitFrontEnd());
			m_watch = GetParam() == Api::OpenGL ? std::make_unique<GLErrorWatch>() : nullptr;
		}

		std::string PngName(const std::string& what) const
		{
			return std::string("fsui-") + (GetParam() == Api::OpenGL ? "gl-" : "vk-") + what + ".png";
		}

		static ImageRegion RegionOf(const ImRect& rect)
		{
			return {static_cast<std::uint32_t>(rect.Min.x), static_cast<std::uint32_t>(rect.Min.y),
				static_cast<std::uint32_t>(rect.Max.x), static_cast<std::uint32_t>(rect.Max.y)};
		}

		std::unique_ptr<GLErrorWatch> m_watch;
	};

	TEST_P(FullscreenDeviceScreenshotTest, LandingAtTwoSizes)
	{
		for (const auto& [width, height] : {std::pair(1280u, 720u), std::pair(1920u, 1080u)})
		{
			SCOPED_TRACE(width);
			Start(width, height);
			if (HasFatalFailure())
				return;
			const RGBA8Image image = shot.Settle();
			FullscreenHarness::WritePng(image, PngName("landing-" + std::to_string(width)));
			const auto heading = static_cast<std::uint32_t>(FullscreenUI::Internal::LandingHeadingHeight());
			const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
			// The heading band, and the name and the clock drawn at its ends.
			EXPECT_TRUE(NearColour(MeanColour(image, {width / 3, 2, width * 2 / 3, heading - 2}), theme.UIPrimaryColor));
			EXPECT_FALSE(UniformRegion(image, {0, 0, width / 3, heading}));
			EXPECT_FALSE(UniformRegion(image, {width * 2 / 3, 0, width, heading}));
			// The background below the heading.
			EXPECT_TRUE(NearColour(MeanColour(image, {0, heading + 2, width, heading + 12}), theme.UIBackgroundColor));
			// Four tiles below the heading, in the window, each with its drawing and text.
			ASSERT_EQ(tiles.size(), 4u);
			for (const ImRect& tile : tiles)
			{
				EXPECT_GT(tile.Min.y, static_cast<float>(heading));
				EXPECT_LT(tile.Max.x, static_cast<float>(width));
				EXPECT_LT(tile.Max.y, static_cast<float>(height));
				EXPECT_FALSE(UniformRegion(image, RegionOf(tile)));
			}
			// The footer band holds its hints.
			const auto footer = static_cast<std::uint32_t>(std::ceil(34.0f * ImGuiFullscreen::LayoutScale()));
			EXPECT_FALSE(UniformRegion(image, {0, height - footer, width, height}));
			m_watch.reset();
			shot.Stop();
		}
	}

	TEST_P(FullscreenDeviceScreenshotTest, AboutPopupAndLightTheme)
	{
		Start(1280, 720);
		if (HasFatalFailure())
			return;
		const RGBA8Image dark = shot.Settle();
		const ImVec4 darkBackground = ImGuiFullscreen::Theme().UIBackgroundColor;
		const auto heading = static_cast<std::uint32_t>(FullscreenUI::Internal::LandingHeadingHeight());
		const ImageRegion background = {0, heading + 2, 1280, heading + 12};
		EXPECT_TRUE(NearColour(MeanColour(dark, background), darkBackground));

		// The about popup over the landing window: its text where the tiles were.
		FullscreenUI::OpenAboutWindow();
		const RGBA8Image about = shot.Settle();
		FullscreenHarness::WritePng(about, PngName("about"));
		const ImageRegion middle = {400, 300, 880, 420};
		EXPECT_FALSE(UniformRegion(about, middle));
		EXPECT_NE(MeanColour(about, middle), MeanColour(dark, middle));
		FullscreenUI::State().aboutOpen = false;

		// "Light" changes the background below the heading.
		shot.BaseLayer().SetStringValue("UI", "FullscreenUITheme", "Light");
		FullscreenUI::CheckForConfigChanges(CurrentConfig);
		const RGBA8Image light = shot.Settle();
		FullscreenHarness::WritePng(light, PngName("landing-light"));
		const ImVec4 lightBackground = ImGuiFullscreen::Theme().UIBackgroundColor;
		EXPECT_TRUE(NearColour(MeanColour(light, background), lightBackground));
		EXPECT_FALSE(NearColour(MeanColour(light, background), darkBackground));
	}

	TEST_P(FullscreenDeviceScreenshotTest, MessageDialogOverTheBlurredGameFrame)
	{
		Start(1280, 720);
		if (HasFatalFailure())
			return;
		// A machine showing a red background frame, and no window of the front end over it.
		VMManager::RunStateForTest().state = VMState::Paused;
		shot.Registers().BGCOLOR.value.R = 200;
		shot.Registers().BGCOLOR.value.G = 40;
		shot.Registers().BGCOLOR.value.B = 40;
		FullscreenUI::State().mainWindow = FullscreenUI::MainWindowType::None;
		const RGBA8Image game = shot.Settle();
		EXPECT_EQ(FullscreenUI::BackgroundBlurScale(), 0.0f);
		// The game's frame keeps its shape in the middle of the window.
		const ImageRegion frame = {600, 40, 680, 200};
		const std::array<float, 3> red = MeanColour(game, frame);
		EXPECT_GT(red[0], 0.6f);
		EXPECT_LT(red[1], 0.3f);

		ImGuiFullscreen::ShowMessageDialog("\uF071 Startup Error", "No BIOS image was found.", {}, "\uF2D3 Close");
		const RGBA8Image message = shot.Settle();
		FullscreenHarness::WritePng(message, PngName("message-dialog"));
		// The frame behind the dialog goes through the blur, and still shows red.
		EXPECT_GT(FullscreenUI::BackgroundBlurScale(), 0.0f);
		const std::array<float, 3> behind = MeanColour(message, frame);
		EXPECT_GT(behind[0], behind[1] + 0.1f);
		// The dialog's title, text and button in the middle.
		EXPECT_FALSE(UniformRegion(message, {440, 300, 840, 420}));
		ImGuiFullscreen::CloseMessageDialog();
	}

	INSTANTIATE_TEST_SUITE_P(Devices, FullscreenDeviceScreenshotTest, testing::Values(Api::OpenGL, Api::Vulkan),
		[](const testing::TestParamInfo<Api>& info) { return std::string(FullscreenScreenshot::Name(info.param)); });
} // namespace
