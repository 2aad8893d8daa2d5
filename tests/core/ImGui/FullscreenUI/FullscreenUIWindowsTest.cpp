// The landing, start, exit and about windows: the heading, the tiles and what they start, the
// shortcut keys, the back request held back under overlays, the footers and the about window.
#include "FullscreenUITestFixture.h"

#include "core/HostServiceSeams.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/ImGuiCompat.h"

#include <imgui_internal.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>

using namespace kvex::test;
using ImGuiCompat::GamepadKey;
using ImGuiCompat::Key;
using ImGuiFullscreen::WidgetKind;

namespace
{
	// The tests act as a user of a started front end: they draw a frame, click a tile or press a
	// key, then read the current window, the recorded widgets and the footer. A click needs a
	// widget that a frame has drawn, so a change of window is followed by a frame before the next
	// click. What a tile asks of the host waits in the CPU queue until RunCpuTasks, and only then
	// shows among the recorded service calls.
	std::vector<std::string> TileTitles(const FullscreenHarness& h)
	{
		std::vector<std::string> titles;
		for (const WidgetRecord& w : h.FindAll(WidgetKind::Tile))
			titles.push_back(w.label);
		return titles;
	}

	std::string FooterText(const FullscreenHarness& h)
	{
		return h.FooterText();
	}

	std::string Hints(std::initializer_list<ImGuiFullscreen::FooterHint> hints)
	{
		return FullscreenHarness::FooterHintsText(hints);
	}

	// Turns the mode on for a block. The end sets it to false rather than to its earlier value, so
	// these scopes must not be nested.
	struct BigPictureScope
	{
		BigPictureScope() { Host::Internal::SetBigPictureOnly(true); }
		~BigPictureScope() { Host::Internal::SetBigPictureOnly(false); }
	};
} // namespace

class FullscreenUIWindowsTest : public FullscreenUITest
{
protected:
	// The base constructor has run by now, so the test host is attached before the front end
	// starts.
	FullscreenUIWindowsTest() { Start(); }

	// One frame sees the key down and the next sees it up, so that another press of the same key
	// counts as a new one.
	void Press(Key key)
	{
		h.Key(key, true);
		h.Frame();
		h.Key(key, false);
		h.Frame();
	}

	void PressPad(GamepadKey key)
	{
		h.Gamepad(key, true);
		h.Frame();
		h.Gamepad(key, false);
		h.Frame();
	}
};

TEST_F(FullscreenUIWindowsTest, HeadingHeightAndMenuAreaAtTwoScales)
{
	for (const auto& [width, height] : {std::pair(1280, 720), std::pair(1920, 1080)})
	{
		SCOPED_TRACE(width);
		h.SetDisplaySize(width, height);
		h.Frame();
		const float s = ImGuiFullscreen::LayoutScale();
		// Each part is rounded up by itself before adding, so rounding the sum would not do. A
		// scale of 1 gives 2 + 20 + 22 = 44, a scale of 1.5 gives 3 + 30 + 33 = 66.
		const float expected = std::ceil(2.0f * s) + 2.0f * std::ceil(10.0f * s) + std::ceil(22.0f * s);
		const ImGuiWindow* heading = ImGui::FindWindowByName("landing_heading");
		ASSERT_NE(heading, nullptr);
		EXPECT_FLOAT_EQ(heading->Size.y, expected);
		EXPECT_FLOAT_EQ(heading->Size.x, static_cast<float>(width));
		const ImGuiWindow* menu = ImGui::FindWindowByName("landing_window");
		ASSERT_NE(menu, nullptr);
		EXPECT_FLOAT_EQ(menu->Pos.y, expected);
		// The menu gets what the heading and the footer leave: 720 - 44 - 34 = 642 at a scale of
		// 1.
		EXPECT_FLOAT_EQ(menu->Size.y, height - expected - std::ceil(34.0f * s));
	}
}

TEST_F(FullscreenUIWindowsTest, HeadingTimeIsTheLocaleTimeOfTheClock)
{
	const char* savedTz = std::getenv("TZ");
	// Copied, because the text getenv points to may change with the setenv below.
	const std::string saved = savedTz ? savedTz : "";
	setenv("TZ", "UTC", 1);
	// Makes the C library take up the changed zone.
	tzset();
	// The C locale writes the time as HH:MM:SS, so the expected texts don't depend on the system's
	// language.
	std::setlocale(LC_ALL, "C");
	// 2021-03-04 12:34:56 UTC.
	EXPECT_EQ(FullscreenUI::Internal::FormatHeadingTime(1614861296), "12:34:56");
	// This is 45296 seconds earlier, or 12 h 34 min 56 s, so it is midnight of the same day.
	EXPECT_EQ(FullscreenUI::Internal::FormatHeadingTime(1614816000), "00:00:00");
	// An empty TZ is not the same as none, so a variable that wasn't set is removed again.
	if (savedTz)
		setenv("TZ", saved.c_str(), 1);
	else
		unsetenv("TZ");
	tzset();
}

TEST_F(FullscreenUIWindowsTest, LandingTilesAndWhatTheyOpen)
{
	h.Frame();
	h.Frame();
	EXPECT_EQ(TileTitles(h), (std::vector<std::string>{"Game List", "Start Game", "Settings", "Exit"}));
	ASSERT_TRUE(h.Click("Start Game", {}));
	EXPECT_EQ(Window(), Win::StartGame);
	h.Frame();
	EXPECT_EQ(TileTitles(h), (std::vector<std::string>{"Start File", "Start Disc", "Start BIOS", "Back"}));
	ASSERT_TRUE(h.Click("Back", {}));
	EXPECT_EQ(Window(), Win::Landing);
	h.Frame();
	ASSERT_TRUE(h.Click("Game List", {}));
	EXPECT_EQ(Window(), Win::GameList);
	EXPECT_TRUE(S().gameListRebuildRequested);

	// "Start BIOS": no main window at once, the boot on the CPU thread.
	S().mainWindow = Win::StartGame;
	h.Frame();
	h.Frame();
	ImGuiFullscreen::RequestFocusReset(0);
	ASSERT_TRUE(h.Click("Start BIOS", {}));
	EXPECT_EQ(Window(), Win::None);
	// The boot is only counted and its task is not run.
	EXPECT_EQ(host.CpuTaskCount(), 1u);
}

TEST_F(FullscreenUIWindowsTest, ExitWindowTilesForBothKindsOfHost)
{
	S().mainWindow = Win::Exit;
	h.Frame();
	h.Frame();
	EXPECT_EQ(TileTitles(h), (std::vector<std::string>{"Back", "Exit OLVIX", "Desktop Mode"}));
	ASSERT_TRUE(h.Click("Exit OLVIX", {}));
	ASSERT_TRUE(h.Click("Desktop Mode", {}));
	host.RunCpuTasks();
	EXPECT_TRUE(Called("RequestApplicationExit"));
	EXPECT_TRUE(Called("RequestDesktopMode"));
	// Asking the host to leave doesn't change the window by itself.
	EXPECT_EQ(Window(), Win::Exit);
	{
		// A host with no desktop mode to go back to gets no tile for it.
		BigPictureScope bigPicture;
		h.Frame();
		h.Frame();
		EXPECT_EQ(TileTitles(h), (std::vector<std::string>{"Back", "Exit OLVIX"}));
	}
	// The exit window takes the back request even under the about window.
	S().aboutOpen = true;
	Press(Key::Escape);
	EXPECT_EQ(Window(), Win::Landing);
}

TEST_F(FullscreenUIWindowsTest, LandingShortcutsAndTheBackRequestUnderTheAboutWindow)
{
	h.Frame();
	Press(Key::F1);
	EXPECT_TRUE(S().aboutOpen);
	// The back request closes the about window, not the landing window.
	Press(Key::Escape);
	EXPECT_FALSE(S().aboutOpen);
	EXPECT_EQ(Window(), Win::Landing);
	// Now it leaves for the exit window.
	Press(Key::Escape);
	EXPECT_EQ(Window(), Win::Exit);

	S().mainWindow = Win::Landing;
	h.BaseLayer().SetIntValue("UI", "DefaultFullscreenUIGameView", 1);
	Press(Key::Space);
	EXPECT_EQ(Window(), Win::GameList);
	// The setting was written after the start, so the view must be read when the list opens.
	EXPECT_EQ(S().gameListView, 1);

	S().mainWindow = Win::Landing;
	h.Frame();
	Press(Key::F11);
	EXPECT_EQ(host.CpuTaskCount(), 1u);
	host.RunCpuTasks();
	EXPECT_TRUE(Called("SetFullscreen"));

	// The gamepad's back button opens the about window too; a choice dialog holds the back
	// request of the start window.
	PressPad(GamepadKey::Back);
	EXPECT_TRUE(S().aboutOpen);
	S().aboutOpen = false;
	// Set by hand, so the dialog opens over a window whose back request would otherwise lead to
	// Landing.
	S().mainWindow = Win::StartGame;
	ImGuiFullscreen::ShowChoiceDialog("c", false, {{"a", false}}, [](std::int32_t, const std::string&, bool) {});
	h.Frame();
	Press(Key::Escape);
	EXPECT_EQ(Window(), Win::StartGame);
	ImGuiFullscreen::CloseChoiceDialog();
	h.Frame();
	// The same key now works, so it was the dialog that held the request back.
	Press(Key::Escape);
	EXPECT_EQ(Window(), Win::Landing);
}

TEST_F(FullscreenUIWindowsTest, FootersInBothNavigationModes)
{
	h.Frame();
	// The order of the hints counts as well as their text.
	EXPECT_EQ(FooterText(h), Hints({{"\u2460", "About"}, {"\u246A", "Toggle Fullscreen"}, {"\u23F4\u23F6", "Navigate"},
								 {"\u243A", "Game List"}, {"\u242E", "Select"}, {"\u242F", "Exit"}}));
	S().mainWindow = Win::StartGame;
	h.Frame();
	EXPECT_EQ(FooterText(h), Hints({{"\u23F4\u23F6", "Navigate"}, {"\u2460", "Load Global State"}, {"\u242E", "Select"},
								 {"\u242F", "Back"}}));
	S().mainWindow = Win::Exit;
	h.Frame();
	EXPECT_EQ(FooterText(h), Hints({{"\u23F4\u23F6", "Navigate"}, {"\u242E", "Select"}, {"\u242F", "Back"}}));

	// A gamepad press switches to gamepad navigation.
	S().mainWindow = Win::Landing;
	// The press must reach a frame before the footer can change its glyphs, hence the frame before
	// the release.
	h.Gamepad(GamepadKey::DpadRight, true);
	h.Frame();
	h.Gamepad(GamepadKey::DpadRight, false);
	h.Frame();
	ASSERT_TRUE(ImGuiFullscreen::IsGamepadNavigation());
	const ImGuiFullscreen::ButtonGlyphs& g = ImGuiFullscreen::ButtonGlyphsForLayout();
	const bool swap = ImGuiCompat::SwapGamepadAcceptCancel();
	// With the buttons swapped the first two glyphs trade places: accept shows g[1] and cancel
	// g[0].
	const char* accept = swap ? g[1] : g[0];
	const char* cancel = swap ? g[0] : g[1];
	// The gamepad footer is not the keyboard one with other glyphs: Toggle Fullscreen comes fourth
	// here and second there.
	EXPECT_EQ(FooterText(h), Hints({{g[7], "About"}, {g[5], "Navigate"}, {g[3], "Game List"}, {g[2], "Toggle Fullscreen"},
								 {accept, "Select"}, {cancel, "Exit"}}));
	S().mainWindow = Win::StartGame;
	h.Frame();
	EXPECT_EQ(FooterText(h), Hints({{g[5], "Navigate"}, {g[2], "Load Global State"}, {accept, "Select"}, {cancel, "Back"}}));
}

TEST_F(FullscreenUIWindowsTest, AboutWindowRowsLinksAndClose)
{
	FullscreenUI::OpenAboutWindow();
	h.Frame();
	h.Frame();
	for (const char* row : {"\uF0AC Website", "\uF756 Support Forums", "\uF188 GitHub Repository", "\uF1EA License",
			 "\uF2D3 Close"})
		EXPECT_NE(h.Find(row), nullptr) << row;
	ASSERT_TRUE(h.Click("\uF0AC Website", {}));
	ASSERT_TRUE(h.Click("\uF1EA License", {}));
	EXPECT_TRUE(S().aboutOpen);
	// Each link became a task of its own, and the window stayed open for both.
	EXPECT_EQ(host.CpuTaskCount(), 2u);
	host.RunCpuTasks();
	std::vector<std::string> urls;
	// Other services may have been recorded too, so only the opened addresses are collected, in
	// the order of the clicks.
	for (const HostServiceRecorder::Call& call : services.Calls())
	{
		if (call.service == "OpenURL")
			urls.push_back(call.args.at(0));
	}
	ASSERT_EQ(urls.size(), 2u);
	// The README's sections stand for the project's pages.
	EXPECT_EQ(urls, (std::vector<std::string>{"README.md", "README.md#kvex-gs"}));
	ASSERT_TRUE(h.Click("\uF2D3 Close", {}));
	EXPECT_FALSE(S().aboutOpen);
	// The widgets found are those of a drawn frame, so one without the window is needed before
	// looking for its button.
	h.Frame();
	EXPECT_EQ(h.Find("\uF2D3 Close"), nullptr);
	EXPECT_EQ(Window(), Win::Landing);
}
