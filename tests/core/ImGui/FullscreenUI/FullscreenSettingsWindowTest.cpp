// The settings window (page sets, header, page switching, back, footer, the settings lock around
// the page, a page of more than 65,535 vertices), per-game settings (opening, the file, the lists,
// copying and clearing) and the game-list settings window.

#include "FullscreenSettingsFixture.h"

#include "HostServiceRecorder.h"
#include "PatchFixtures.h"

#include "common/FileSystem.h"
#include "common/SmallString.h"
#include "core/GS/GSPreferredRenderer.h"
#include "core/GameList/GameList.h"
#include "core/GameList/GameListState.h"
#include "core/HostServiceSeams.h"
#include "core/ImGui/FullscreenUI/FullscreenUIGameList.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsGraphics.h"
#include "core/VMManager/VMManager.h"

#include <algorithm>
#include <future>
#include <thread>

using namespace kvex::test;
using ImGuiFullscreen::WidgetKind;
using ImGuiCompat::GamepadKey;
using ImGuiCompat::Key;

namespace
{
	constexpr const char* kBack = "\u23CC";

	// The settings mutex, found once while nobody holds it.
	std::mutex* SettingsMutex()
	{
		static std::mutex* mutex = Host::LockSettings().mutex();
		return mutex;
	}

	// Whether some thread holds the settings lock: another thread tries it.
	bool SettingsLockHeldElsewhere()
	{
		std::mutex* mutex = SettingsMutex();
		return std::async(std::launch::async, [mutex] {
			const bool got = mutex->try_lock();
			if (got)
				mutex->unlock();
			return !got;
		}).get();
	}
} // namespace

class FullscreenSettingsWindowTest : public FullscreenSettingsTest
{
protected:
	// The graphics page lists adapters, probes the backends and asks the capture library for its
	// codecs: here all three answer from the test, so no GPU driver or FFmpeg library is loaded
	// and unloaded (unloaded, their allocations read as leaks the sanitizer cannot attribute).
	FullscreenSettingsWindowTest()
	{
		GSSetBackendProbeForTest(&SoftwareOnlyProbe);
		FullscreenUI::ResetGraphicsPageCachesForTest();
		FullscreenUI::SetGraphicsAdapterListerForTest([](GSRendererType) { return std::vector<GSAdapterDescription>{}; });
		m_queries.videoCodecs = [](const char*) { return GSCapture::CodecList{}; };
		m_queries.audioCodecs = [](const char*) { return GSCapture::CodecList{}; };
		m_queries.videoFormats = [](const char*) { return GSCapture::FormatList{}; };
		FullscreenUI::SetGraphicsCaptureQueriesForTest(&m_queries);
	}
	~FullscreenSettingsWindowTest() override
	{
		VMManager::RunStateForTest().state = VMState::Shutdown;
		FullscreenUI::State().pauseMenuWasOpen = false;
		ImGuiCompat::SetSwapGamepadAcceptCancel(false);
		FullscreenUI::SetSettingsPageHookForTest(nullptr);
		FullscreenUI::SetGraphicsCaptureQueriesForTest(nullptr);
		FullscreenUI::SetGraphicsAdapterListerForTest(nullptr);
		FullscreenUI::ResetGraphicsPageCachesForTest();
		GSSetBackendProbeForTest(nullptr);
	}

	static GSBackendAvailability SoftwareOnlyProbe()
	{
		GSBackendAvailability a;
		a.softwareRendererBuilt = true;
		return a;
	}

	static void Window() { FullscreenUI::DrawSettingsWindow(); }

	// The page icons of the header (the back button left out).
	std::vector<WidgetRecord> PageButtons() const
	{
		std::vector<WidgetRecord> buttons;
		for (const WidgetRecord& record : h.FindAll(WidgetKind::TopBarButton))
		{
			if (record.label != kBack)
				buttons.push_back(record);
		}
		return buttons;
	}
	std::string Title() const
	{
		const std::vector<WidgetRecord> titles = h.FindAll(WidgetKind::TopBarTitle);
		return titles.empty() ? std::string() : titles.front().label;
	}
	void PressKey(Key key)
	{
		h.Key(key, true);
		h.Frame(Window);
		h.Key(key, false);
		h.Frame(Window);
	}
	void PressPad(GamepadKey key)
	{
		h.Gamepad(key, true);
		h.Frame(Window);
		h.Gamepad(key, false);
		h.Frame(Window);
	}

private:
	FullscreenUI::GraphicsCaptureQueries m_queries;
};

TEST_F(FullscreenSettingsWindowTest, PageSetsTitlesAndSwitching)
{
	FullscreenUI::OpenGlobalSettings();
	EXPECT_EQ(FullscreenUI::CurrentMainWindow(), FullscreenUI::MainWindowType::Settings);
	EXPECT_EQ(FullscreenUI::CurrentSettingsPage(), 1u);
	h.Frame(Window);
	std::vector<WidgetRecord> buttons = PageButtons();
	ASSERT_EQ(buttons.size(), 13u);
	EXPECT_EQ(buttons[0].label, "\uF26C");
	EXPECT_EQ(buttons[12].label, "\uF071");
	EXPECT_EQ(buttons[0].amount, 1.0f);
	EXPECT_EQ(Title(), "Interface Settings");

	// Previous from the first wraps to the last; next from the last wraps to the first; D-pad,
	// shoulder and arrow keys all switch.
	PressKey(Key::LeftArrow);
	EXPECT_EQ(FullscreenUI::CurrentSettingsPage(), 13u);
	PressPad(GamepadKey::R1);
	EXPECT_EQ(FullscreenUI::CurrentSettingsPage(), 1u);
	PressPad(GamepadKey::DpadRight);
	EXPECT_EQ(FullscreenUI::CurrentSettingsPage(), 2u);
	PressKey(Key::RightArrow);
	PressPad(GamepadKey::L1);
	PressPad(GamepadKey::DpadLeft);
	EXPECT_EQ(FullscreenUI::CurrentSettingsPage(), 1u);
	h.Frame(Window);
	EXPECT_EQ(Title(), "Interface Settings");
	// A held arrow repeats.
	h.Key(Key::RightArrow, true);
	for (int i = 0; i < 40; i++)
		h.Frame(Window);
	h.Key(Key::RightArrow, false);
	h.Frame(Window);
	EXPECT_GT(FullscreenUI::CurrentSettingsPage(), 3u);

	// Inert while any popup is open.
	FullscreenUI::SetSettingsPage(5);
	ImGuiFullscreen::ShowChoiceDialog("Pick", false, {{"a", false}}, [](int, const std::string&, bool) {});
	h.Frame(Window);
	PressKey(Key::RightArrow);
	PressPad(GamepadKey::L1);
	EXPECT_EQ(FullscreenUI::CurrentSettingsPage(), 5u);
	ImGuiFullscreen::CloseChoiceDialog();
	h.Frame(Window);
	h.Frame(Window);

	// A page outside the set: the first icon and title, counting from there.
	FullscreenUI::SetSettingsPage(15);
	h.Frame(Window);
	buttons = PageButtons();
	EXPECT_EQ(buttons[0].amount, 1.0f);
	EXPECT_EQ(Title(), "Interface Settings");
	PressKey(Key::RightArrow);
	EXPECT_EQ(FullscreenUI::CurrentSettingsPage(), 2u);

	// A click on an icon selects its page.
	h.Frame(Window);
	ASSERT_TRUE(h.Click("\u2361", Window));
	EXPECT_EQ(FullscreenUI::CurrentSettingsPage(), 12u);

	// Per game: eight pages, nine with advanced settings shown, "Game Fixes" last.
	OpenGame();
	EXPECT_EQ(FullscreenUI::CurrentSettingsPage(), 0u);
	h.Frame(Window);
	buttons = PageButtons();
	ASSERT_EQ(buttons.size(), 8u);
	const char* expected[] = {"\uF129", "\u2699", "\uF462", "\u235B", "\u2366", "\uF624", "\u2365", "\u2364"};
	for (std::size_t i = 0; i < 8; i++)
		EXPECT_EQ(buttons[i].label, expected[i]) << i;
	Store(Base(), "UI", "ShowAdvancedSettings", "true");
	h.Frame(Window);
	ASSERT_EQ(PageButtons().size(), 9u);
	EXPECT_EQ(PageButtons()[8].label, "\uF071");
	PressKey(Key::LeftArrow);
	EXPECT_EQ(FullscreenUI::CurrentSettingsPage(), 16u);
}

TEST_F(FullscreenSettingsWindowTest, BackFooterAndTheLockAroundThePage)
{
	SettingsMutex();
	FullscreenUI::OpenGlobalSettings();
	std::vector<bool> heldInPage;
	FullscreenUI::SetSettingsPageHookForTest([&](std::uint32_t) { heldInPage.push_back(SettingsLockHeldElsewhere()); });
	std::vector<bool> heldAtFooter;
	std::string footer;
	h.SetFooterProbe([&] {
		heldAtFooter.push_back(SettingsLockHeldElsewhere());
		footer = std::string(ImGuiFullscreen::CurrentFooterText().as_view());
	});
	h.Frame(Window);
	h.Frame(Window);
	ASSERT_FALSE(heldInPage.empty());
	EXPECT_TRUE(std::all_of(heldInPage.begin(), heldInPage.end(), [](bool b) { return b; }));
	EXPECT_TRUE(std::none_of(heldAtFooter.begin(), heldAtFooter.end(), [](bool b) { return b; }));
	for (const char* part : {"\u23F4\u23F6", "Change Page", "\u23F5\u23F7", "Navigate", "\u242E", "Select", "\u242F", "Back"})
		EXPECT_NE(footer.find(part), std::string::npos) << part << " in " << footer;
	EXPECT_LT(footer.find("Change Page"), footer.find("Navigate"));
	EXPECT_LT(footer.find("Select"), footer.find("Back"));
	h.SetFooterProbe(nullptr);

	// Without a machine the back button goes to the landing window.
	ASSERT_TRUE(h.Click(kBack, Window));
	EXPECT_EQ(FullscreenUI::CurrentMainWindow(), FullscreenUI::MainWindowType::Landing);

	// A back request inside the page goes back to the previous screen.
	FullscreenUI::OpenGlobalSettings();
	h.Frame(Window);
	h.Frame(Window);
	h.Key(Key::Escape, true);
	h.Frame(Window);
	h.Key(Key::Escape, false);
	h.Frame(Window);
	EXPECT_NE(FullscreenUI::CurrentMainWindow(), FullscreenUI::MainWindowType::Settings);

	// With a machine the back button goes back to the previous screen: the pause menu when that
	// was open, else no window over the game.
	VMManager::RunStateForTest().state = VMState::Running;
	for (const bool menuWasOpen : {true, false})
	{
		FullscreenUI::OpenGlobalSettings();
		FullscreenUI::State().pauseMenuWasOpen = menuWasOpen;
		h.Frame(Window);
		ASSERT_TRUE(h.Click(kBack, Window)) << menuWasOpen;
		EXPECT_EQ(FullscreenUI::CurrentMainWindow(),
			menuWasOpen ? FullscreenUI::MainWindowType::PauseMenu : FullscreenUI::MainWindowType::None);
	}
	VMManager::RunStateForTest().state = VMState::Shutdown;
	FullscreenUI::State().pauseMenuWasOpen = false;

	// Under gamepad navigation the footer shows the controller's glyphs: the change-selection and
	// navigation buttons, then the accept and cancel buttons, which trade places when swapped.
	h.Gamepad(GamepadKey::DpadDown, true);
	h.Frame(Window);
	h.Gamepad(GamepadKey::DpadDown, false);
	ASSERT_TRUE(ImGuiFullscreen::IsGamepadNavigation());
	const ImGuiFullscreen::ButtonGlyphs& glyphs = ImGuiFullscreen::ButtonGlyphsForLayout();
	for (const bool swap : {false, true})
	{
		ImGuiCompat::SetSwapGamepadAcceptCancel(swap);
		h.SetFooterProbe([&] { footer = std::string(ImGuiFullscreen::CurrentFooterText().as_view()); });
		h.Frame(Window);
		h.SetFooterProbe(nullptr);
		const ImGuiFullscreen::FooterHint hints[] = {{glyphs[5], "Change Page"}, {glyphs[6], "Navigate"},
			{glyphs[swap ? 1 : 0], "Select"}, {glyphs[swap ? 0 : 1], "Back"}};
		SmallString<256> expected;
		ImGuiFullscreen::FormatFooterHints(expected, hints);
		EXPECT_EQ(footer, std::string(expected.as_view())) << swap;
	}
	ImGuiCompat::SetSwapGamepadAcceptCancel(false);
}

TEST_F(FullscreenSettingsWindowTest, APageChangeStartsAtTheTopAndLargePagesDraw)
{
	FullscreenUI::OpenGlobalSettings();
	SettingsInterface* base = Base();
	FullscreenUI::SetSettingsPageHookForTest([base](std::uint32_t) {
		ImGuiFullscreen::BeginButtonList(0);
		for (int i = 0; i < 400; i++)
		{
			ImGui::PushID(i);
			FullscreenUI::DrawSwitchSetting(base, "Row", "A row of a long page", "Test", "Row", false);
			ImGui::PopID();
		}
		ImGuiFullscreen::EndButtonList();
	});
	// Tall enough that all 400 rows show (and draw) at half scale.
	h.SetDisplaySize(640, 30000);
	ASSERT_NE(ImGui::GetIO().BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset, 0);
	h.Frame(Window);
	ImGuiWindow* page = ImGui::FindWindowByName("settings_page_1");
	ASSERT_NE(page, nullptr);
	// More than 16-bit indices reach: the list is split by vertex offset, without ImGui's assertion.
	EXPECT_GT(page->DrawList->VtxBuffer.Size, 65535);
	bool offset = false;
	for (const ImDrawCmd& command : page->DrawList->CmdBuffer)
		offset |= command.VtxOffset > 0;
	EXPECT_TRUE(offset);

	h.SetDisplaySize(1280, 720);
	h.Frame(Window);
	page = ImGui::FindWindowByName("settings_page_1");
	ImGui::SetScrollY(page, 4000.0f);
	h.Frame(Window);
	h.Frame(Window);
	EXPECT_GT(page->Scroll.y, 0.0f);
	// Selecting the page again (a focus reset of kind 3) starts it at the top.
	ASSERT_TRUE(h.Click("\uF26C", Window));
	h.Frame(Window);
	EXPECT_EQ(ImGui::FindWindowByName("settings_page_1")->Scroll.y, 0.0f);
}

TEST_F(FullscreenSettingsWindowTest, PerGameSettingsOpenCopyClearAndGlobalAgain)
{
	// A file already there is loaded; its path is the game's settings path.
	const std::string path = VMManager::GameSettingsPath(kSerial, kCrc);
	ASSERT_TRUE(FileSystem::WriteWholeFile(path, "[EmuCore]\nShowPatchesForAllCRCs = false\n[Patches]\nEnable = b\nEnable = a\n",
		sizeof("[EmuCore]\nShowPatchesForAllCRCs = false\n[Patches]\nEnable = b\nEnable = a\n") - 1));
	INISettingsInterface* game = OpenGame();
	ASSERT_NE(game, nullptr);
	EXPECT_EQ(game->GetFileName(), path);
	EXPECT_EQ(FullscreenUI::SettingsLists().enabledPatches, (std::vector<std::string>{"b", "a"}));
	EXPECT_TRUE(FullscreenUI::SettingsLists().enabledCheats.empty());
	EXPECT_EQ(FullscreenUI::CurrentMainWindow(), FullscreenUI::MainWindowType::Settings);
	EXPECT_EQ(ImGuiFullscreen::QueuedFocusResetKind(), 3);

	// A missing file opens empty.
	FullscreenUI::OpenGameSettings("SLUS-00000", 7);
	ASSERT_NE(FullscreenUI::GameSettingsInterface(), nullptr);
	EXPECT_TRUE(FullscreenUI::GameSettingsInterface()->HasNoValues());
	EXPECT_FALSE(FileSystem::IsFile(FullscreenUI::GameSettingsInterface()->GetFileName()));

	// Copy and clear: the configuration into the file with the patch switches left out, then out
	// again; each with its toast naming the file title.
	FullscreenUI::CopyGlobalToGameSettings();
	INISettingsInterface* empty = FullscreenUI::GameSettingsInterface();
	EXPECT_FALSE(empty->HasNoValues());
	EXPECT_FALSE(Stored(empty, "EmuCore", "EnableWideScreenPatches").has_value());
	EXPECT_TRUE(FullscreenUI::State().gameSettingsChanged);
	h.Frame();
	const WidgetRecord* toast = h.Find(WidgetKind::BriefMessage, "\uF058");
	ASSERT_NE(toast, nullptr);
	EXPECT_EQ(toast->summary, "Game settings initialized with global settings for 'SLUS-00000_00000007'.");
	FullscreenUI::ClearGameSettingsFile();
	EXPECT_TRUE(empty->HasNoValues());
	h.Frame();
	toast = h.Find(WidgetKind::BriefMessage, "\uF1F8");
	ASSERT_NE(toast, nullptr);
	EXPECT_EQ(toast->summary, "Game settings have been cleared for 'SLUS-00000_00000007'.");

	// Global settings drop the file (written when it changed), the copies and the lists.
	OpenGame();
	Store(FullscreenUI::GameSettingsInterface(), "EmuCore", "Added", "1");
	FullscreenUI::OpenGlobalSettings();
	EXPECT_EQ(FullscreenUI::GameSettingsInterface(), nullptr);
	EXPECT_FALSE(FullscreenUI::GameSettingsEntry().has_value());
	EXPECT_TRUE(FullscreenUI::SettingsLists().enabledPatches.empty());
	EXPECT_EQ(FullscreenUI::CurrentSettingsPage(), 1u);
	std::optional<std::string> text = FileSystem::ReadWholeFileText(path);
	ASSERT_TRUE(text.has_value());
	EXPECT_NE(text->find("Added"), std::string::npos);
	// Copy and clear without a file do nothing.
	FullscreenUI::CopyGlobalToGameSettings();
	FullscreenUI::ClearGameSettingsFile();

	// The running game: nothing without a serial or a CRC, nothing for an unlisted path.
	FullscreenUI::SetMainWindow(FullscreenUI::MainWindowType::None);
	FullscreenUI::State().currentGameSerial.clear();
	FullscreenUI::State().currentDiscCrc = kCrc;
	FullscreenUI::OpenGameSettingsForRunningGame();
	FullscreenUI::State().currentGameSerial = kSerial;
	FullscreenUI::State().currentDiscCrc = 0;
	FullscreenUI::OpenGameSettingsForRunningGame();
	FullscreenUI::State().currentDiscCrc = kCrc;
	FullscreenUI::State().currentGamePath = "/nowhere/game.iso";
	FullscreenUI::OpenGameSettingsForRunningGame();
	FullscreenUI::OpenGameSettingsForPath("/nowhere/game.iso");
	EXPECT_EQ(FullscreenUI::GameSettingsInterface(), nullptr);
	EXPECT_EQ(FullscreenUI::CurrentMainWindow(), FullscreenUI::MainWindowType::None);
	FullscreenUI::State().currentGameSerial.clear();
	FullscreenUI::State().currentDiscCrc = 0;
	FullscreenUI::State().currentGamePath.clear();

	// The container choices are built once, also under concurrent first calls.
	std::vector<std::thread> threads;
	std::vector<std::size_t> sizes(4);
	for (std::size_t i = 0; i < sizes.size(); i++)
		threads.emplace_back([&, i] { sizes[i] = FullscreenUI::CaptureContainerChoices().size(); });
	for (std::thread& t : threads)
		t.join();
	EXPECT_EQ(sizes, std::vector<std::size_t>(4, 6));
}

TEST_F(FullscreenSettingsWindowTest, GameListSettingsFoldersRowsAndBack)
{
	HostServiceRecorder services;
	std::vector<std::function<void()>> cpuWork;
	Host::Internal::SetCPUThreadRunner([&](std::function<void()> work, bool) { cpuWork.push_back(std::move(work)); });
	SettingsInterface* base = Base();
	{
		const auto lock = Host::LockSettings();
		base->SetStringList("GameList", "RecursivePaths", {"/games/both", "/games/deep"});
		base->SetStringList("GameList", "Paths", {"/games/flat", "/games/both"});
		FullscreenUI::LoadGameListDirectories(*base);
	}
	// Tall enough for every row at scale 1.
	h.SetDisplaySize(1280, 1440);
	FullscreenUI::SwitchToMainWindow(FullscreenUI::MainWindowType::GameListSettings);
	const auto window = [] { FullscreenUI::DrawGameListSettingsWindow(); };
	h.Frame(window);
	// Plain paths first, a path in both lists twice.
	std::vector<std::pair<std::string, std::string>> listed;
	for (const WidgetRecord& record : h.FindAll(WidgetKind::DetailButton))
	{
		if (record.label.rfind("/games/", 0) == 0)
			listed.emplace_back(record.label, record.summary);
	}
	const std::vector<std::pair<std::string, std::string>> expected = {
		{"/games/flat", "Not Scanning Subdirectories"}, {"/games/both", "Not Scanning Subdirectories"},
		{"/games/both", "Scanning Subdirectories"}, {"/games/deep", "Scanning Subdirectories"}};
	EXPECT_EQ(listed, expected);

	// The options of a folder: subfolder scanning moves it between the lists.
	ASSERT_TRUE(h.Click("/games/flat", window));
	ASSERT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
	h.Frame(window);
	ASSERT_TRUE(h.Click("\uF65E Enable Subdirectory Scanning", window));
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_EQ(base->LookupStringList("GameList", "Paths"), std::vector<std::string>{"/games/both"});
	EXPECT_EQ(base->LookupStringList("GameList", "RecursivePaths"),
		(std::vector<std::string>{"/games/both", "/games/deep", "/games/flat"}));
	EXPECT_TRUE(FullscreenUI::State().settingsChanged);
	EXPECT_EQ(FullscreenUI::GameListDirectories().size(), 4u);
	// Removing takes it out of both lists.
	h.Frame(window);
	ASSERT_TRUE(h.Click("/games/both", window));
	h.Frame(window);
	ASSERT_TRUE(h.Click("\uF1F8 Remove From List", window));
	EXPECT_TRUE(base->LookupStringList("GameList", "Paths").empty());
	EXPECT_EQ(base->LookupStringList("GameList", "RecursivePaths"), (std::vector<std::string>{"/games/deep", "/games/flat"}));
	// Opening in the file browser: a file URL task on the CPU thread.
	h.Frame(window);
	ASSERT_TRUE(h.Click("/games/deep", window));
	h.Frame(window);
	ASSERT_TRUE(h.Click("\uF07C Open in File Browser", window));
	ASSERT_EQ(cpuWork.size(), 1u);
	cpuWork.front()();
	const std::vector<HostServiceRecorder::Call> calls = services.Calls();
	const auto url = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.service == "OpenURL"; });
	ASSERT_NE(url, calls.end());
	EXPECT_EQ(url->args, std::vector<std::string>{"file:///games/deep"});
	const auto refreshes = std::count_if(calls.begin(), calls.end(), [](const auto& c) {
		return c.service == "RequestGameListRefresh" && c.args == std::vector<std::string>{"false"};
	});
	EXPECT_EQ(refreshes, 2);

	// Adding a folder: recursive, out of "Paths", a refresh asked for.
	{
		const auto lock = Host::LockSettings();
		base->AddToStringList("GameList", "Paths", h.TemporaryFolder().string().c_str());
	}
	h.Frame(window);
	ASSERT_TRUE(h.Click("\uF65E Add Search Directory", window));
	ASSERT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
	ImGuiFullscreen::SetFileSelectorDirectory(h.TemporaryFolder().string());
	h.Frame(window);
	ASSERT_TRUE(h.Click("\uF65E <Use This Directory>", window));
	EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
	EXPECT_TRUE(base->LookupStringList("GameList", "Paths").empty());
	EXPECT_EQ(base->LookupStringList("GameList", "RecursivePaths").back(), h.TemporaryFolder().string());

	// The list rows write their "UI" keys; the two refresh rows ask with and without the cache.
	services.Clear();
	h.Frame(window);
	ASSERT_TRUE(h.Click("\uF15D Sort Reversed", window));
	EXPECT_EQ(StoredBool(base, "UI", "FullscreenUIGameSortReverse"), true);
	ASSERT_TRUE(h.Click("\uF02B Show Titles", window));
	EXPECT_EQ(StoredBool(base, "UI", "FullscreenUIShowGameGridTitles"), false);
	ASSERT_TRUE(h.Click("\u2605 Favorites Only", window));
	EXPECT_EQ(StoredBool(base, "UI", "FullscreenUIFavoritesOnly"), true);
	ASSERT_TRUE(h.Click("\uF0DC Sort By", window));
	h.Frame(window);
	ASSERT_TRUE(h.Click("Last Played", window));
	EXPECT_EQ(Stored(base, "UI", "FullscreenUIGameSort"), "6");
	ASSERT_TRUE(h.Click("\uF84C Default View", window));
	h.Frame(window);
	ASSERT_TRUE(h.Click("Game List", window));
	EXPECT_EQ(Stored(base, "UI", "DefaultFullscreenUIGameView"), "1");
	h.Frame(window);
	ASSERT_TRUE(h.Click("\uF002 Scan For New Games", window));
	ASSERT_TRUE(h.Click("\uF01E Rescan All Games", window));
	std::vector<std::vector<std::string>> refreshArgs;
	for (const auto& call : services.Calls())
	{
		if (call.service == "RequestGameListRefresh")
			refreshArgs.push_back(call.args);
	}
	EXPECT_EQ(refreshArgs, (std::vector<std::vector<std::string>>{{"false"}, {"true"}}));

	// Back: the button, and Escape while the panel has the focus, return to the game list rebuilt.
	FullscreenUI::State().gameListRebuildRequested = false;
	ASSERT_TRUE(h.Click(kBack, window));
	EXPECT_EQ(FullscreenUI::CurrentMainWindow(), FullscreenUI::MainWindowType::GameList);
	EXPECT_TRUE(FullscreenUI::State().gameListRebuildRequested);
	FullscreenUI::SetMainWindow(FullscreenUI::MainWindowType::GameListSettings);
	FullscreenUI::State().gameListRebuildRequested = false;
	h.Frame(window);
	h.Frame(window);
	h.Key(Key::Escape, true);
	h.Frame(window);
	h.Key(Key::Escape, false);
	h.Frame(window);
	EXPECT_EQ(FullscreenUI::CurrentMainWindow(), FullscreenUI::MainWindowType::GameList);
	EXPECT_TRUE(FullscreenUI::State().gameListRebuildRequested);
	Host::Internal::SetCPUThreadRunner(nullptr);
}

TEST_F(FullscreenSettingsWindowTest, GamesFromTheListTheirTitlesAndSortedPatchLists)
{
	PatchDataRoot patches;
	patches.WritePatchFile("SLUS-21964_00C0FFEE.qorba",
		"[b]\npatch=1,EE,0,word,1\n[a]\npatch=1,EE,4,word,1\n[B2]\npatch=1,EE,8,word,1\n[ab]\npatch=1,EE,12,word,1\n");
	patches.WriteCheatFile("SLUS-21964_00C0FFEE.qorba", "patch=1,EE,0,word,1\n[z]\npatch=1,EE,0,word,1\n[c]\npatch=1,EE,4,word,1\n");
	auto entry = [](const char* path, GameListEntryType type, const char* serial, const char* title, const char* english) {
		GameListEntry e;
		e.path = path;
		e.type = type;
		e.serial = serial;
		e.title = title;
		e.title_en = english;
		e.crc = kCrc;
		return e;
	};
	{
		auto lock = GameList::AcquireLock();
		GameList::Internal::ListEntries() = {
			entry("/g/game.iso", GameListEntryType::PS2Disc, kSerial, "Ostravelle JP", "Ostravelle"),
			entry("/g/demo.elf", GameListEntryType::ELF, "SLUS-99999", "Demo", ""),
		};
	}
	FullscreenUI::OpenGameSettingsForPath("/g/game.iso");
	ASSERT_NE(FullscreenUI::GameSettingsInterface(), nullptr);
	ASSERT_TRUE(FullscreenUI::GameSettingsEntry().has_value());
	EXPECT_EQ(FullscreenUI::State().gameSettingsEntryPath, "/g/game.iso");
	std::vector<std::string> names;
	for (const Patch::PatchInfo& info : FullscreenUI::SettingsLists().patches)
		names.push_back(info.name);
	EXPECT_EQ(names, (std::vector<std::string>{"B2", "a", "ab", "b"}));
	names.clear();
	for (const Patch::PatchInfo& info : FullscreenUI::SettingsLists().cheats)
		names.push_back(info.name);
	EXPECT_EQ(names, (std::vector<std::string>{"c", "z"}));
	EXPECT_EQ(FullscreenUI::SettingsLists().unlabelledCheats, 1u);

	// The header: page title and the game's title, the English one when preferred.
	h.Frame(Window);
	EXPECT_EQ(Title(), "Summary (Ostravelle JP)");
	FullscreenUI::State().preferEnglishTitles = true;
	h.Frame(Window);
	EXPECT_EQ(Title(), "Summary (Ostravelle)");

	// An ELF's settings file has no serial in its name.
	FullscreenUI::OpenGameSettingsForPath("/g/demo.elf");
	ASSERT_NE(FullscreenUI::GameSettingsInterface(), nullptr);
	EXPECT_EQ(FullscreenUI::GameSettingsInterface()->GetFileName(), VMManager::GameSettingsPath("", kCrc));
	h.Frame(Window);
	EXPECT_EQ(Title(), "Summary (Demo)") << "no English title: the title";
	FullscreenUI::State().preferEnglishTitles = false;

	// The running game, found by its path, else by serial and CRC.
	FullscreenUI::OpenGlobalSettings();
	FullscreenUI::State().currentGameSerial = kSerial;
	FullscreenUI::State().currentDiscCrc = kCrc;
	FullscreenUI::State().currentGamePath = "/elsewhere/copy.iso";
	FullscreenUI::OpenGameSettingsForRunningGame();
	ASSERT_TRUE(FullscreenUI::GameSettingsEntry().has_value());
	EXPECT_EQ(FullscreenUI::GameSettingsEntry()->path, "/g/game.iso");
	FullscreenUI::State().currentGameSerial.clear();
	FullscreenUI::State().currentDiscCrc = 0;
	FullscreenUI::State().currentGamePath.clear();
	GameList::Internal::ClearListForTest();
}

TEST_F(FullscreenSettingsWindowTest, ScreenshotOfTheGlobalSettingsWindow)
{
	// Tall enough for the rows to show below the first page's own.
	h.SetDisplaySize(1280, 3200);
	SettingsInterface* base = Base();
	Store(base, "Pad1", "Cross", "Pointer-0/LeftButton & Pointer-0/RightButton");
	FullscreenUI::OpenGlobalSettings();
	FullscreenUI::SetSettingsPageHookForTest([base](std::uint32_t) {
		static const char* const sizes[] = {"Small", "Medium", "Large", nullptr};
		ImGuiFullscreen::BeginButtonList(0);
		ImGuiFullscreen::SectionHeading("Appearance");
		FullscreenUI::DrawSwitchSetting(base, "Show Clock", "Shows the time in the corner.", "Test", "Clock", true);
		FullscreenUI::DrawIntListSetting(base, "Text Size", "How large the texts are.", "Test", "Size", 1, sizes, 0, true);
		FullscreenUI::DrawFloatStepperSetting(base, "Scale", "Scales the whole interface.", "Test", "Scale", 1.25f, 0.5f,
			2.0f, 0.05f, 100.0f, "%.0f%%");
		FullscreenUI::DrawIPAddressSetting(base, "Address", "The console's address.", "Test", "Address", "192.168.1.1");
		FullscreenUI::DrawBindingButton(base, 1, "Pad1", "Cross", "Cross");
		ImGuiFullscreen::EndButtonList();
	});
	for (int i = 0; i < 4; i++)
	{
		h.Frame(Window);
		ImGuiFullscreen::UploadLoadedTextures();
	}
	const RGBA8Image image = h.FrameImage(Window);
	const std::string written = FullscreenHarness::WritePng(image, "fullscreen-settings-global.png");
	EXPECT_FALSE(written.empty());

	// The heading band in the primary colour, the icon strip not uniform, the rows in the body.
	const ImGuiWindow* header = ImGui::FindWindowByName("settings_category");
	const ImGuiWindow* body = ImGui::FindWindowByName("settings_page_1");
	ASSERT_NE(header, nullptr);
	ASSERT_NE(body, nullptr);
	EXPECT_FLOAT_EQ(header->Pos.y, 0.0f);
	EXPECT_FLOAT_EQ(body->Pos.y, header->Size.y);
	const ImVec4 primary = ImGuiFullscreen::Theme().UIPrimaryColor;
	auto pixel = [&](std::uint32_t x, std::uint32_t y) {
		const std::uint32_t p = image.GetPixel(x, y);
		return ImVec4((p & 0xFF) / 255.0f, ((p >> 8) & 0xFF) / 255.0f, ((p >> 16) & 0xFF) / 255.0f, 1.0f);
	};
	// A spot of the band between the title and the icons.
	const ImVec4 band = pixel(static_cast<std::uint32_t>(header->Size.x * 0.6f), 3);
	EXPECT_NEAR(band.x, primary.x, 0.03f);
	EXPECT_NEAR(band.y, primary.y, 0.03f);
	EXPECT_NEAR(band.z, primary.z, 0.03f);
	const std::vector<WidgetRecord> icons = PageButtons();
	ASSERT_EQ(icons.size(), 13u);
	bool varied = false;
	const ImRect strip(icons.front().rect.Min, icons.back().rect.Max);
	const std::uint32_t first = image.GetPixel(static_cast<std::uint32_t>(strip.Min.x), static_cast<std::uint32_t>(strip.Min.y));
	for (std::uint32_t y = static_cast<std::uint32_t>(strip.Min.y); y < static_cast<std::uint32_t>(strip.Max.y) && !varied; y++)
	{
		for (std::uint32_t x = static_cast<std::uint32_t>(strip.Min.x); x < static_cast<std::uint32_t>(strip.Max.x); x++)
			varied |= image.GetPixel(x, y) != first;
	}
	EXPECT_TRUE(varied) << "the icon strip draws its glyphs";
	const ImRect bodyRect(body->Pos, ImVec2(body->Pos.x + body->Size.x, body->Pos.y + body->Size.y));
	for (const char* row : {"Show Clock", "Text Size", "Scale", "Address"})
	{
		const WidgetRecord* record = h.Find(row);
		ASSERT_NE(record, nullptr) << row;
		EXPECT_TRUE(bodyRect.Contains(record->rect)) << row;
	}
	EXPECT_TRUE(bodyRect.Contains(h.Find(WidgetKind::RowFrame, "Pad1/Cross")->rect));
}
