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

#include "common/SmallString.h"
#include "core/Config/HostSettings.h"
#include "core/Config/OlvixConfig.h"
#include "core/GS/State/GSRegisters.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsGraphics.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsState.h"
#include "core/VMManager/VMManager.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>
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

	TEST_P(FullscreenDeviceScreenshotTest, PauseMenuOverThePausedGame)
	{
		Start(1280, 720);
		if (HasFatalFailure())
			return;
		VMManager::RunStateForTest().state = VMState::Paused;
		FullscreenUI::SetCurrentGameInfo("/games/sample.iso", "SLUS-00000", "Sample Game", 0x12345678, 0x12345678);
		FullscreenUI::State().pausedOnMenuOpen = true;
		FullscreenUI::State().pauseMenuWasOpen = true;
		FullscreenUI::SwitchToMainWindow(FullscreenUI::MainWindowType::PauseMenu);
		const RGBA8Image image = shot.Settle();
		FullscreenHarness::WritePng(image, PngName("pause-menu"));
		const ImRect panel = [] {
			const ImGuiWindow* window = ImGui::FindWindowByName("pause_menu");
			return window ? window->Rect() : ImRect();
		}();
		ASSERT_GT(panel.GetWidth(), 0.0f);
		// The rows of the menu, each an icon and its label, and the footer with its key prompts.
		EXPECT_FALSE(UniformRegion(image, RegionOf(panel)));
		const auto footer = static_cast<std::uint32_t>(std::ceil(34.0f * ImGuiFullscreen::LayoutScale()));
		const ImageRegion hints = {640, 720 - footer + 2, 1280, 718};
		EXPECT_FALSE(UniformRegion(image, hints));

		// Driven by a gamepad, the footer shows the face buttons of each prompt style instead.
		shot.SetBeforeFrame([this] {
			host.RunGsTasks();
			GImGui->NavInputSource = ImGuiInputSource_Gamepad;
		});
		const struct
		{
			std::uint8_t style;
			const char* name;
		} styles[] = {{1, "xbox"}, {2, "playstation"}, {3, "nintendo"}, {4, "generic"}};
		std::vector<std::array<float, 3>> means;
		for (const auto& style : styles)
		{
			SCOPED_TRACE(style.name);
			ImGuiFullscreen::SetPromptStyle(style.style);
			const RGBA8Image gamepad = shot.Settle();
			FullscreenHarness::WritePng(gamepad, PngName(std::string("pause-menu-") + style.name));
			EXPECT_FALSE(UniformRegion(gamepad, hints));
			EXPECT_NE(MeanColour(gamepad, hints), MeanColour(image, hints));
			means.push_back(MeanColour(gamepad, hints));
		}
		// The Xbox and PlayStation face buttons differ from each other and from the generic ones.
		EXPECT_NE(means[0], means[1]);
		EXPECT_NE(means[1], means[3]);
		ImGuiFullscreen::SetPromptStyle(0);
		FullscreenUI::SetCurrentGameInfo({}, {}, {}, 0, 0);
		FullscreenUI::State().mainWindow = FullscreenUI::MainWindowType::None;
	}

	// The settings window with one page after another, drawn through both devices in one test so
	// that their pictures can be compared: each page's header band and body background in the
	// theme's colours, its headings and rows laid out inside the body with text in them, the same
	// layout on both devices and the same picture within a small tolerance.
	class FullscreenSettingsDeviceScreenshotTest : public VulkanTest
	{
	protected:
		static constexpr std::uint32_t kWidth = 1920;
		static constexpr std::uint32_t kHeight = 1080;

		struct Page
		{
			const char* name;
			FullscreenUI::SettingsPage page;
			const char* theme;
			const char* title;
			const char* firstHeading;
		};

		// What one device drew of a page: the picture, the widgets of its last frame, and the
		// header and body windows.
		struct Shot
		{
			RGBA8Image image;
			std::vector<WidgetRecord> widgets;
			ImRect header;
			ImRect body;
		};

		VmTestHost host;
		FullscreenScreenshot shot;
		std::vector<WidgetRecord> widgets;

		void SetUp() override
		{
			VulkanTest::SetUp();
			if (IsSkipped() || HasFatalFailure())
				return;
			for (const Api api : {Api::OpenGL, Api::Vulkan})
			{
				if (const std::string missing = FullscreenScreenshot::UnavailableReason(api); !missing.empty())
					GTEST_SKIP() << missing;
			}
			FullscreenUI::ResetGraphicsPageCachesForTest();
			shot.SetBeforeFrame([this] {
				widgets.clear();
				host.RunGsTasks();
			});
			ImGuiFullscreen::SetWidgetObserver(&Observe, this);
		}

		void TearDown() override
		{
			ImGuiFullscreen::SetWidgetObserver(nullptr, nullptr);
			m_watch.reset();
			FullscreenUI::ClearSettingsWindowState();
			shot.Stop();
			FullscreenUI::ResetGraphicsPageCachesForTest();
			CurrentConfig = OlvixConfig();
			VulkanTest::TearDown();
		}

		static void Observe(const ImGuiFullscreen::WidgetReport& report, void* user)
		{
			WidgetRecord record;
			record.kind = report.kind;
			record.label = std::string(report.label);
			record.rect = report.rect;
			record.visible = report.visible;
			record.value = std::string(report.value);
			record.window = std::string(report.window);
			static_cast<FullscreenSettingsDeviceScreenshotTest*>(user)->widgets.push_back(std::move(record));
		}

		static bool IsRow(const WidgetRecord& w)
		{
			using ImGuiFullscreen::WidgetKind;
			return w.kind == WidgetKind::SectionHeading || w.kind == WidgetKind::ValueButton ||
				   w.kind == WidgetKind::SwitchButton || w.kind == WidgetKind::ThreeWaySwitchButton ||
				   w.kind == WidgetKind::RowButton;
		}

		static ImageRegion RegionOf(const ImRect& rect)
		{
			return {static_cast<std::uint32_t>(std::max(0.0f, rect.Min.x)), static_cast<std::uint32_t>(std::max(0.0f, rect.Min.y)),
				static_cast<std::uint32_t>(std::min<float>(kWidth, rect.Max.x)),
				static_cast<std::uint32_t>(std::min<float>(kHeight, rect.Max.y))};
		}

		static ImRect WindowRect(const char* name)
		{
			const ImGuiWindow* window = ImGui::FindWindowByName(name);
			EXPECT_NE(window, nullptr) << name;
			return window ? ImRect(window->Pos, ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y)) : ImRect();
		}

		// The rows drawn wholly inside the body.
		static std::vector<WidgetRecord> RowsInBody(const Shot& s)
		{
			std::vector<WidgetRecord> rows;
			for (const WidgetRecord& w : s.widgets)
			{
				if (w.visible && IsRow(w) && w.window.starts_with("settings_page_") && s.body.Contains(w.rect))
					rows.push_back(w);
			}
			return rows;
		}

		Shot Draw(Api api, const Page& page)
		{
			const auto lockAndSet = [this](const char* theme) {
				const auto lock = Host::LockSettings();
				shot.BaseLayer().SetStringValue("UI", "FullscreenUITheme", theme);
				shot.BaseLayer().SetBoolValue("UI", "ShowAdvancedSettings", true);
			};
			lockAndSet(page.theme);
			FullscreenUI::CheckForConfigChanges(CurrentConfig);
			FullscreenUI::OpenGlobalSettings();
			FullscreenUI::SetSettingsPage(static_cast<std::uint32_t>(page.page));
			Shot s;
			s.image = shot.Settle();
			FullscreenHarness::WritePng(s.image,
				std::string("fsui-") + (api == Api::OpenGL ? "gl-" : "vk-") + "settings-" + page.name + ".png");
			s.widgets = widgets;
			s.header = WindowRect("settings_category");
			SmallString<64> body;
			body.AppendFormatted("settings_page_{}", static_cast<std::uint32_t>(page.page));
			s.body = WindowRect(body.c_str());
			return s;
		}

		// What must hold on one device's picture of a page.
		void CheckPage(const Page& page, const Shot& s)
		{
			const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
			// The header band across the top in the primary colour, with the title and the icons.
			EXPECT_EQ(s.header.Min.y, 0.0f);
			EXPECT_EQ(s.body.Min.y, s.header.Max.y);
			const auto headerBottom = static_cast<std::uint32_t>(s.header.Max.y);
			EXPECT_TRUE(NearColour(MeanColour(s.image, {kWidth / 2 - 100, 2, kWidth / 2 + 100, 6}), theme.UIPrimaryColor));
			const auto title = std::find_if(s.widgets.begin(), s.widgets.end(),
				[](const WidgetRecord& w) { return w.kind == ImGuiFullscreen::WidgetKind::TopBarTitle; });
			ASSERT_NE(title, s.widgets.end());
			EXPECT_EQ(title->label, page.title);
			EXPECT_FALSE(UniformRegion(s.image, RegionOf(title->rect)));
			EXPECT_FALSE(UniformRegion(s.image, {kWidth * 3 / 4, 0, kWidth, headerBottom}));
			// The body's left margin, where no row reaches, in the background colour.
			const ImageRegion margin = {static_cast<std::uint32_t>(s.body.Min.x) + 1, headerBottom + 1,
				static_cast<std::uint32_t>(s.body.Min.x) + 8, static_cast<std::uint32_t>(s.body.Max.y) - 1};
			EXPECT_TRUE(NearColour(MeanColour(s.image, margin), theme.UIBackgroundColor));
			// Headings and rows inside the body, the page's own heading first, each with its text.
			const std::vector<WidgetRecord> rows = RowsInBody(s);
			EXPECT_GE(rows.size(), 8u);
			ASSERT_FALSE(rows.empty());
			EXPECT_EQ(rows.front().kind, ImGuiFullscreen::WidgetKind::SectionHeading);
			EXPECT_EQ(rows.front().label, page.firstHeading);
			for (const WidgetRecord& row : rows)
			{
				EXPECT_GE(row.rect.Min.x, s.body.Min.x) << row.label;
				EXPECT_LE(row.rect.Max.x, s.body.Max.x) << row.label;
				EXPECT_FALSE(UniformRegion(s.image, RegionOf(row.rect))) << row.label << " is a uniform block";
			}
		}

		void Start(Api api)
		{
			std::string error;
			ASSERT_TRUE(shot.Start(api, kWidth, kHeight, &error)) << error;
			ASSERT_TRUE(FullscreenUI::InitFrontEnd());
			m_watch = api == Api::OpenGL ? std::make_unique<GLErrorWatch>() : nullptr;
		}

		void Stop()
		{
			m_watch.reset();
			FullscreenUI::ClearSettingsWindowState();
			shot.Stop();
		}

		std::unique_ptr<GLErrorWatch> m_watch;
	};

	TEST_F(FullscreenSettingsDeviceScreenshotTest, PagesAgreeOnBothDevices)
	{
		using FullscreenUI::SettingsPage;
		const Page pages[] = {
			{"graphics", SettingsPage::Graphics, "Dark", "Graphics Settings", "Graphics API"},
			{"emulation", SettingsPage::Emulation, "Dark", "Emulation Settings", "Speed Control"},
			{"interface-dark", SettingsPage::Interface, "Dark", "Interface Settings", "Appearance"},
			{"interface-blue", SettingsPage::Interface, "OLVIXBlue", "Interface Settings", "Appearance"},
			{"osd", SettingsPage::OSD, "Dark", "On-Screen Display Settings", "On-Screen Display"},
			{"audio", SettingsPage::Audio, "Dark", "Audio Settings", "Audio Control"},
		};
		std::map<Api, std::vector<Shot>> shots;
		std::vector<ImVec4> bodyColours;
		for (const Api api : {Api::OpenGL, Api::Vulkan})
		{
			SCOPED_TRACE(FullscreenScreenshot::Name(api));
			Start(api);
			if (HasFatalFailure())
				return;
			for (const Page& page : pages)
			{
				SCOPED_TRACE(page.name);
				shots[api].push_back(Draw(api, page));
				CheckPage(page, shots[api].back());
				if (api == Api::OpenGL)
					bodyColours.push_back(ImGuiFullscreen::Theme().UIBackgroundColor);
			}
			Stop();
		}

		for (std::size_t i = 0; i < std::size(pages); i++)
		{
			SCOPED_TRACE(pages[i].name);
			const Shot& gl = shots[Api::OpenGL][i];
			const Shot& vk = shots[Api::Vulkan][i];
			// The same layout: the same rows at the same places.
			const std::vector<WidgetRecord> glRows = RowsInBody(gl), vkRows = RowsInBody(vk);
			ASSERT_EQ(glRows.size(), vkRows.size());
			for (std::size_t r = 0; r < glRows.size(); r++)
			{
				EXPECT_EQ(glRows[r].label, vkRows[r].label);
				EXPECT_EQ(glRows[r].rect.Min.y, vkRows[r].rect.Min.y) << glRows[r].label;
				// The same picture of each row within a small tolerance.
				const std::array<float, 3> mean = MeanColour(vk.image, RegionOf(vkRows[r].rect));
				EXPECT_TRUE(NearColour(MeanColour(gl.image, RegionOf(glRows[r].rect)), ImVec4(mean[0], mean[1], mean[2], 1.0f), 0.02f))
					<< glRows[r].label;
			}
			const std::array<float, 3> vkHeader = MeanColour(vk.image, RegionOf(vk.header));
			EXPECT_TRUE(NearColour(MeanColour(gl.image, RegionOf(gl.header)), ImVec4(vkHeader[0], vkHeader[1], vkHeader[2], 1.0f), 0.02f));
		}
		// The interface page's body follows the theme's background colour.
		const ImVec4& dark = bodyColours[2];
		const ImVec4& blue = bodyColours[3];
		EXPECT_FALSE(NearColour({dark.x, dark.y, dark.z}, blue));
	}

	INSTANTIATE_TEST_SUITE_P(Devices, FullscreenDeviceScreenshotTest, testing::Values(Api::OpenGL, Api::Vulkan),
		[](const testing::TestParamInfo<Api>& info) { return std::string(FullscreenScreenshot::Name(info.param)); });
} // namespace
