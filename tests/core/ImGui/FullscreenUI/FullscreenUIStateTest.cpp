// The front end's spine: dormancy, start and teardown, the VM hooks, the pause menu's opening and
// closing, the menu background blur and the frame's settings saving.
#include "FullscreenUITestFixture.h"
#include "FreshProcess.h"
#include "TempDir.h"

#include "common/FileSystem.h"
#include "common/Image.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/INISettingsInterface.h"
#include "core/GameList/GameList.h"
#include "core/GameList/GameListState.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/HW/MTGS.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/SaveStateSelectorUI.h"
#include "core/Input/InputManager.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include <imgui_internal.h>

using namespace kvex::test;

namespace
{
	// The tests play the threads around the front end themselves. A test sets the machine state
	// and the base settings, calls a hook or draws a frame, then runs the tasks queued for the GS
	// or CPU thread and reads the front end's shared state. The order matters: work handed to the
	// GS thread shows only after RunGsTasks or a frame, and work for the CPU thread only after
	// RunCpuTasks. The helpers ahead of the tests swap the resource folder for a scope, look up
	// and compare theme colours, and call the VM hooks in a row.
	struct ResourceScope
	{
		// Member initialisers run before the constructor's body, so the old path is copied before
		// the body overwrites it.
		std::string saved = DataFolders::Resources;
		explicit ResourceScope(const std::string& path) { DataFolders::Resources = path; }
		~ResourceScope() { DataFolders::Resources = saved; }
	};

	// Compares the bytes of all four floats, so the match is exact and has no tolerance.
	bool SameColour(const ImVec4& a, const ImVec4& b)
	{
		return std::memcmp(&a, &b, sizeof(ImVec4)) == 0;
	}

	// Applies the named theme just long enough to copy its colours, then writes the former ones
	// back. As the restore comes before the return, a test may use Theme() and ThemeOf() in one
	// comparison, whichever is evaluated first.
	ImGuiFullscreen::ThemeColours ThemeOf(const char* name)
	{
		const ImGuiFullscreen::ThemeColours saved = ImGuiFullscreen::Theme();
		ImGuiFullscreen::ApplyTheme(name);
		const ImGuiFullscreen::ThemeColours colours = ImGuiFullscreen::Theme();
		ImGuiFullscreen::MutableTheme() = saved;
		return colours;
	}

	void CallEveryHook()
	{
		FullscreenUI::OnVMStarted();
		FullscreenUI::OnVMDestroyed();
		FullscreenUI::OnVMResumed();
		FullscreenUI::GameChanged("/games/a.iso", "SLUS-20001", "A", 1, 2);
		OlvixConfig old;
		// With achievements on in the old config and off in the current one, the check meets the
		// case that closes the achievements windows.
		old.Achievements.Enabled = true;
		FullscreenUI::CheckForConfigChanges(old);
	}
} // namespace

TEST_F(FullscreenUITest, DormantBeforeTheStartAndAfterTheTeardown)
{
	// A paused machine is present throughout, so the zero blur below can't be put down to a
	// missing machine.
	SetVM(VMState::Paused);
	// The first pass checks a front end that was never started, the second one that was torn down.
	for (int pass = 0; pass < 2; pass++)
	{
		SCOPED_TRACE(pass);
		EXPECT_FALSE(FullscreenUI::IsRunning());
		EXPECT_FALSE(FullscreenUI::IsWindowShown());
		EXPECT_EQ(FullscreenUI::BackgroundBlurScale(), 0.0f);
		CallEveryHook();
		// A task left behind by a dormant hook would run at some later frame, so the queue has to
		// stay empty.
		EXPECT_EQ(host.GsTaskCount(), 0u);
		h.Frame();
		EXPECT_TRUE(h.Widgets().empty());

		Start();
		// The pause menu over a paused machine does have a blur, so the zero seen before the start
		// comes from dormancy alone.
		S().mainWindow = Win::PauseMenu;
		EXPECT_TRUE(FullscreenUI::IsWindowShown());
		EXPECT_GT(FullscreenUI::BackgroundBlurScale(), 0.0f);
		FullscreenUI::TearDown(true);
	}
}

TEST_F(FullscreenUITest, WithoutThePlaceholderTheStartFailsUntilATeardown)
{
	// The layer keeps the SVG documents it read for the process: a new one has read none.
	KVEX_TEST_IN_FRESH_PROCESS({});
	// An empty folder stands in for the resources, so the start can't find its placeholder image.
	TempDir empty;
	{
		ResourceScope resources(empty.path());
		EXPECT_FALSE(FullscreenUI::InitFrontEnd());
	}
	// The placeholder is back, but the failed start holds until a teardown.
	EXPECT_FALSE(FullscreenUI::InitFrontEnd());
	EXPECT_FALSE(FullscreenUI::IsRunning());
	// After a failed start the hooks must behave as they do before any start and queue nothing.
	CallEveryHook();
	EXPECT_EQ(host.GsTaskCount(), 0u);
	// Clearing the state isn't needed to lift the failure: a teardown with false is enough for the
	// next start to work.
	FullscreenUI::TearDown(false);
	EXPECT_TRUE(FullscreenUI::InitFrontEnd());
	EXPECT_TRUE(FullscreenUI::IsRunning());
}

TEST_F(FullscreenUITest, AnUnknownThemeAtTheFirstStartAppliesTheDefault)
{
	// No theme applied yet in a new process: the colours are all zero until one is.
	KVEX_TEST_IN_FRESH_PROCESS({});
	h.BaseLayer().SetStringValue("UI", "FullscreenUITheme", "NoSuchTheme");
	Start();
	const ImGuiFullscreen::ThemeColours dark = ThemeOf("Dark");
	EXPECT_TRUE(SameColour(ImGuiFullscreen::Theme().UIBackgroundColor, dark.UIBackgroundColor));
	EXPECT_TRUE(SameColour(ImGuiFullscreen::Theme().UIPrimaryColor, dark.UIPrimaryColor));
	// If neither name had applied a theme, both sides of the comparisons above would be zero and
	// still match. An alpha other than zero rules that out.
	EXPECT_NE(ImGuiFullscreen::Theme().UIPrimaryTextColor.w, 0.0f);
}

TEST_F(FullscreenUITest, StartWithoutAMachineOpensLandingOrTheDefaultGameList)
{
	h.BaseLayer().SetStringValue("UI", "FullscreenUITheme", "Light");
	h.BaseLayer().SetBoolValue("UI", "PreferEnglishGameList", true);
	// Turned off first, so that the check below shows the start turning it on.
	MTGS::SetIdlePresentMode(false);
	Start();
	EXPECT_EQ(Window(), Win::Landing);
	EXPECT_EQ(ImGuiFullscreen::QueuedFocusResetKind(), 3);
	EXPECT_TRUE(S().preferEnglishTitles);
	EXPECT_TRUE(MTGS::IdlePresentMode());
	EXPECT_EQ(S().hotkeyList, InputManager::CollectHotkeyList());
	EXPECT_TRUE(SameColour(ImGuiFullscreen::Theme().UIBackgroundColor, ThemeOf("Light").UIBackgroundColor));
	EXPECT_TRUE(S().bannerTexture);
	for (const auto& star : S().starTextures)
		EXPECT_TRUE(star);
	// The state has to be cleared here: a kept main window would survive the next start, and the
	// game list setting would not be tried.
	FullscreenUI::TearDown(true);

	h.BaseLayer().SetBoolValue("UI", "FullscreenUIDefaultToGameList", true);
	h.BaseLayer().SetIntValue("UI", "DefaultFullscreenUIGameView", 1);
	h.BaseLayer().SetStringList("GameList", "Paths", {"/a", "/b"});
	h.BaseLayer().SetStringList("GameList", "RecursivePaths", {"/a"});
	Start();
	EXPECT_EQ(Window(), Win::GameList);
	EXPECT_EQ(S().gameListView, 1);
	EXPECT_TRUE(S().gameListRebuildRequested);
	const std::vector<FullscreenUI::GameListDirectory>& dirs = FullscreenUI::GameListDirectories();
	// Paths comes first and RecursivePaths after it, and a folder named in both is not merged: /a
	// and /b, then /a again as recursive, give three entries.
	ASSERT_EQ(dirs.size(), 3u);
	EXPECT_EQ(dirs[0].path, "/a");
	EXPECT_FALSE(dirs[0].recursive);
	EXPECT_EQ(dirs[1].path, "/b");
	EXPECT_EQ(dirs[2].path, "/a");
	EXPECT_TRUE(dirs[2].recursive);
}

TEST_F(FullscreenUITest, StartWithAMachineTakesTheCurrentGame)
{
	struct Row
	{
		const char* serial;
		std::uint32_t activeCrc;
		bool preferEnglish;
		const char* title;
		const char* subtitle;
	};
	// The subtitle is the serial and the active CRC in eight hex digits, so 0 becomes 00000000.
	// Without a serial it is empty, even though the CRC in that row is 0x1234.
	const Row rows[] = {
		{"SLUS-20312", 0xABCDEF12u, false, "Original Title", "SLUS-20312 / ABCDEF12"},
		{"SLUS-20312", 0u, true, "English Title", "SLUS-20312 / 00000000"},
		{"", 0x1234u, false, "Original Title", ""},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.subtitle);
		h.BaseLayer().SetBoolValue("UI", "PreferEnglishGameList", row.preferEnglish);
		VMManager::GameInfo info;
		info.serial = row.serial;
		info.title = "Original Title";
		// The search text is the whole title, so replacing it leaves just the replacement, which
		// is what the second row expects.
		info.english_title_search = "Original Title";
		info.english_title_replacement = "English Title";
		// The two CRCs differ so that a mix-up shows: currentDiscCrc takes this one, the subtitle
		// takes active_crc.
		info.crc = 0x55AA55AAu;
		info.active_crc = row.activeCrc;
		VMManager::SetGameInfoForTest(info);
		SetVM(VMState::Running);
		Start();
		// A start over a running machine shows no main window, so the game stays in view.
		EXPECT_EQ(Window(), Win::None);
		EXPECT_EQ(S().currentGameTitle, row.title);
		EXPECT_EQ(S().currentGameSerial, row.serial);
		EXPECT_EQ(S().currentGameSubtitle, row.subtitle);
		EXPECT_EQ(S().currentDiscCrc, 0x55AA55AAu);
		// Cleared after each row, so that a title or serial of the last game can't pass for the
		// next one's.
		FullscreenUI::TearDown(true);
	}
}

TEST_F(FullscreenUITest, TeardownForgetsOnlyWithClearState)
{
	Start();
	// Gives each field a value that differs from its cleared one, so that kept and cleared can be
	// told apart: selectorOptionIndex becomes 4, for example, where a cleared state holds -1.
	auto fill = []() {
		S().mainWindow = Win::Settings;
		S().pauseMenuWasOpen = true;
		S().pausedOnMenuOpen = true;
		S().pauseSubMenu = 2;
		S().selectorOpen = true;
		S().selectorOptionIndex = 4;
		S().aboutOpen = true;
		S().gameListDirectories = {{"/x", true}};
		FullscreenUI::SetCurrentGameInfo("/g.iso", "SLES-5", "G", 7, 8);
	};
	fill();
	// Without clearState the windows, flags and game details stay, but what the start itself made,
	// such as the hotkey list and the banner texture, still goes.
	FullscreenUI::TearDown(false);
	EXPECT_FALSE(FullscreenUI::IsRunning());
	EXPECT_TRUE(S().hotkeyList.empty());
	EXPECT_FALSE(S().bannerTexture);
	Start();
	// The kept window wins over the start's own choice, which would be Landing without a machine.
	EXPECT_EQ(Window(), Win::Settings);
	EXPECT_TRUE(S().pauseMenuWasOpen && S().pausedOnMenuOpen && S().selectorOpen && S().aboutOpen);
	EXPECT_EQ(S().pauseSubMenu, 2u);
	EXPECT_EQ(S().selectorOptionIndex, 4);
	// The CRC shown is the last argument given to SetCurrentGameInfo, 8, and not the 7 before it.
	EXPECT_EQ(S().currentGameSubtitle, "SLES-5 / 00000008");

	FullscreenUI::TearDown(true);
	EXPECT_EQ(Window(), Win::None);
	EXPECT_FALSE(S().pauseMenuWasOpen || S().pausedOnMenuOpen || S().selectorOpen || S().aboutOpen);
	EXPECT_EQ(S().pauseSubMenu, 0u);
	EXPECT_EQ(S().selectorOptionIndex, -1);
	EXPECT_TRUE(S().gameListDirectories.empty());
	EXPECT_TRUE(S().currentGameTitle.empty() && S().currentGameSubtitle.empty() && S().currentGameSerial.empty() &&
				S().currentGamePath.empty());
	EXPECT_EQ(S().currentDiscCrc, 0u);
}

TEST_F(FullscreenUITest, HooksFromAnotherThreadQueueTheirWork)
{
	Start();
	SetVM(VMState::Running);
	// Calls the hooks off the test's own thread, in the order a boot would: the machine starts,
	// then the game is known. The join makes sure both calls are over before the queue is counted.
	std::thread cpu([]() {
		FullscreenUI::OnVMStarted();
		FullscreenUI::GameChanged("/g/b.iso", "SCUS-9", "B", 3, 0xFEu);
	});
	cpu.join();
	EXPECT_EQ(host.GsTaskCount(), 2u);
	// The hooks have only queued their work, so the window is still the one the start opened.
	EXPECT_EQ(Window(), Win::Landing);
	// Drawing a frame also runs the queued GS tasks, both of them in this one frame.
	h.Frame();
	EXPECT_EQ(host.GsTaskCount(), 0u);
	EXPECT_EQ(Window(), Win::None);
	EXPECT_EQ(S().currentGamePath, "/g/b.iso");
	EXPECT_EQ(S().currentGameSubtitle, "SCUS-9 / 000000FE");

	// The machine ends: the pause flags go and the main window comes back.
	S().pauseMenuWasOpen = true;
	S().pausedOnMenuOpen = true;
	S().pauseSubMenu = 3;
	SetVM(VMState::Shutdown);
	FullscreenUI::OnVMDestroyed();
	host.RunGsTasks();
	EXPECT_FALSE(S().pauseMenuWasOpen || S().pausedOnMenuOpen);
	EXPECT_EQ(S().pauseSubMenu, 0u);
	EXPECT_EQ(Window(), Win::Landing);

	// Work queued while running but run after a teardown does nothing.
	FullscreenUI::OnVMStarted();
	// The teardown falls between queueing and running, so the task itself has to find out that the
	// front end has stopped.
	FullscreenUI::TearDown(false);
	host.RunGsTasks();
	// A task that still did its work would have set the window to None, as the first OnVMStarted
	// did above.
	EXPECT_EQ(Window(), Win::Landing);
}

TEST_F(FullscreenUITest, ResumingClosesOnlyTheWindowsOfAPausedGame)
{
	Start();
	SetVM(VMState::Running);
	// The windows are walked by number, and those from 6 up belong to a paused game. With w = 5
	// the window, the flag and submenu 1 stay; with w = 6 they become None, false and 0. A change
	// to the enum's order has to be followed by this bound and by the same one in the blur test.
	for (std::uint32_t w = 0; w <= 9; w++)
	{
		SCOPED_TRACE(w);
		S().mainWindow = static_cast<Win>(w);
		// Set again in each round, because a round that closes its window also clears these.
		S().pauseSubMenu = 1;
		S().pauseMenuWasOpen = true;
		FullscreenUI::OnVMResumed();
		host.RunGsTasks();
		const bool closes = w >= 6;
		EXPECT_EQ(Window(), closes ? Win::None : static_cast<Win>(w));
		EXPECT_EQ(S().pauseMenuWasOpen, !closes);
		EXPECT_EQ(S().pauseSubMenu, closes ? 0u : 1u);
	}
}

TEST_F(FullscreenUITest, ConfigChangesRethemeCloseAchievementsWindowsAndRefreshGlyphs)
{
	Start();
	h.BaseLayer().SetStringValue("UI", "FullscreenUITheme", "Light");
	OlvixConfig old = CurrentConfig;
	FullscreenUI::CheckForConfigChanges(old);
	// Both configs are equal, yet a task is queued: the theme name was changed in the base
	// settings, which this comparison of configs doesn't show.
	EXPECT_EQ(host.GsTaskCount(), 1u);
	host.RunGsTasks();
	EXPECT_TRUE(SameColour(ImGuiFullscreen::Theme().UIBackgroundColor, ThemeOf("Light").UIBackgroundColor));
	EXPECT_FALSE(Called("FullscreenUI::RefreshGlyphStyle"));

	// An unknown name after a theme was applied keeps the colours.
	h.BaseLayer().SetStringValue("UI", "FullscreenUITheme", "NoSuchTheme");
	FullscreenUI::CheckForConfigChanges(old);
	host.RunGsTasks();
	EXPECT_TRUE(SameColour(ImGuiFullscreen::Theme().UIBackgroundColor, ThemeOf("Light").UIBackgroundColor));

	// Achievements turned off: the achievements window gives way before the call returns (the
	// call waits for the GS thread), to the pause menu when it was open over a machine.
	struct Row
	{
		Win window;
		bool vm;
		bool pauseMenuWasOpen;
		Win after;
	};
	// A machine whose pause menu was open returns to that menu, and one without it to no window.
	// With no machine the answer is Landing, even though the flag is set. Settings is not an
	// achievements window, so it stays.
	const Row rows[] = {
		{Win::Achievements, true, true, Win::PauseMenu},
		{Win::Leaderboards, true, false, Win::None},
		{Win::Leaderboards, false, true, Win::Landing},
		{Win::Settings, true, true, Win::Settings},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(static_cast<int>(row.window));
		SetVM(row.vm ? VMState::Paused : VMState::Shutdown);
		S().mainWindow = row.window;
		S().pauseMenuWasOpen = row.pauseMenuWasOpen;
		S().pausedOnMenuOpen = true;
		old.Achievements.Enabled = true;
		CurrentConfig.Achievements.Enabled = false;
		FullscreenUI::CheckForConfigChanges(old);
		EXPECT_EQ(Window(), row.after);
		// Run only after the check, so the window change can't come from a queued task, and
		// nothing is carried over to the next row.
		host.RunGsTasks();
	}

	// A new BIOS: the glyph style follows.
	old = CurrentConfig;
	// The old config was copied just before, so the BIOS name is the one difference the check can
	// find.
	CurrentConfig.BiosFilename = "other.bin";
	FullscreenUI::CheckForConfigChanges(old);
	// Unlike the closing of the achievements windows, the refresh is left to the GS thread, so it
	// must not have happened yet.
	EXPECT_FALSE(Called("FullscreenUI::RefreshGlyphStyle"));
	host.RunGsTasks();
	EXPECT_TRUE(Called("FullscreenUI::RefreshGlyphStyle"));
}

TEST_F(FullscreenUITest, PauseMenuOpensAndClosesAsTheMachineWas)
{
	Start();
	// Without a machine nothing is queued.
	FullscreenUI::OpenPauseMenu();
	EXPECT_EQ(host.GsTaskCount(), 0u);

	struct Row
	{
		VMState state;
		bool pauseOnMenu;
		bool pausesOnOpen;
		bool resumesOnClose;
	};
	// Only a running machine with PauseOnMenu set is paused by the menu and resumed on closing.
	// One that was paused already stays paused.
	const Row rows[] = {
		{VMState::Running, true, true, true},
		{VMState::Running, false, false, false},
		{VMState::Paused, true, false, false},
	};
	for (const Row& row : rows)
	{
		// The first two rows share a state, so the setting is added in to give each row its own
		// number.
		SCOPED_TRACE(static_cast<int>(row.state) * 2 + row.pauseOnMenu);
		h.BaseLayer().SetBoolValue("UI", "PauseOnMenu", row.pauseOnMenu);
		SetVM(row.state);
		S().mainWindow = Win::None;
		FullscreenUI::OpenPauseMenu();
		host.RunGsTasks();
		EXPECT_EQ(Window(), Win::PauseMenu);
		EXPECT_TRUE(S().pauseMenuWasOpen);
		// This says that the machine was paused before the menu opened, not that the menu paused
		// it. Closing must not resume such a machine.
		EXPECT_EQ(S().pausedOnMenuOpen, row.state == VMState::Paused);
		EXPECT_EQ(host.CpuTaskCount(), row.pausesOnOpen ? 1u : 0u);
		// The count keeps growing from row to row, so it is the difference of one that is checked.
		const std::uint32_t before = VMManager::PauseRequests().count;
		host.RunCpuTasks();
		if (row.pausesOnOpen)
		{
			EXPECT_EQ(VMManager::PauseRequests().count, before + 1);
			EXPECT_TRUE(VMManager::PauseRequests().last_pause);
			// The test lets the state follow the request by hand, so that ClosePauseMenu meets a
			// paused machine.
			SetVM(VMState::Paused);
		}

		// Closing acts at once, with no GS task to run first. Only the resume goes through the CPU
		// thread's queue.
		FullscreenUI::ClosePauseMenu();
		EXPECT_EQ(Window(), Win::None);
		EXPECT_FALSE(S().pauseMenuWasOpen);
		EXPECT_EQ(host.CpuTaskCount(), row.resumesOnClose ? 1u : 0u);
		host.RunCpuTasks();
		if (row.resumesOnClose)
		{
			EXPECT_FALSE(VMManager::PauseRequests().last_pause);
		}
	}

	// Another main window current: nothing happens.
	SetVM(VMState::Running);
	S().mainWindow = Win::Settings;
	FullscreenUI::OpenPauseMenu();
	host.RunGsTasks();
	EXPECT_EQ(Window(), Win::Settings);
	// PauseOnMenu is still set from the last row and the machine is running, so an opened menu
	// would have queued a pause here.
	EXPECT_EQ(host.CpuTaskCount(), 0u);
}

TEST_F(FullscreenUITest, PauseHotkeyOnlyDismissesTheSlotSelector)
{
	Start();
	SetVM(VMState::Running);
	VMManager::GameInfo info;
	info.serial = "SLUS-20312";
	info.crc = 0x1234u;
	VMManager::SetGameInfoForTest(info);
	SaveStateSelectorUI::Open(0.0f);
	// A running game with a serial: the selector opens.
	ASSERT_TRUE(SaveStateSelectorUI::IsShown());
	FullscreenUI::OpenPauseMenu();
	// The selector closes within the call, and the call ends there: no GS task is queued, so the
	// menu doesn't open from the same key press.
	EXPECT_FALSE(SaveStateSelectorUI::IsShown());
	EXPECT_EQ(host.GsTaskCount(), 0u);
	EXPECT_EQ(Window(), Win::Landing);
}

TEST_F(FullscreenUITest, BackgroundBlurOnlyBehindTheMenusOfAMachine)
{
	Start();
	// The blur shrinks as the layout grows: a scale of 2 would give 0.25.
	const float expected = 0.5f / ImGuiFullscreen::LayoutScale();
	for (const bool vm : {false, true})
	{
		SetVM(vm ? VMState::Paused : VMState::Shutdown);
		for (std::uint32_t w = 0; w <= 9; w++)
		{
			// The offset keeps the two passes apart in a failure message: window 6 shows as 6
			// without a machine and as 106 with one.
			SCOPED_TRACE(w + (vm ? 100 : 0));
			S().mainWindow = static_cast<Win>(w);
			EXPECT_EQ(FullscreenUI::BackgroundBlurScale(), vm && w >= 6 ? expected : 0.0f);
		}
	}
	SetVM(VMState::Paused);
	// With no main window the overlays are tried on their own, each closed before the next opens,
	// so that each result belongs to one overlay. The about window and the choice dialog bring no
	// blur; the selector, the message dialog and the file selector do.
	S().mainWindow = Win::None;
	S().aboutOpen = true;
	EXPECT_EQ(FullscreenUI::BackgroundBlurScale(), 0.0f);
	S().aboutOpen = false;
	S().selectorOpen = true;
	EXPECT_EQ(FullscreenUI::BackgroundBlurScale(), expected);
	S().selectorOpen = false;
	ImGuiFullscreen::ShowMessageDialog("t", "m");
	EXPECT_EQ(FullscreenUI::BackgroundBlurScale(), expected);
	ImGuiFullscreen::CloseMessageDialog();
	ImGuiFullscreen::ShowFileSelector("f", false, [](const std::string&) {});
	EXPECT_EQ(FullscreenUI::BackgroundBlurScale(), expected);
	ImGuiFullscreen::CloseFileSelector();
	ImGuiFullscreen::ShowChoiceDialog("c", false, {{"a", false}}, [](std::int32_t, const std::string&, bool) {});
	EXPECT_EQ(FullscreenUI::BackgroundBlurScale(), 0.0f);
	ImGuiFullscreen::CloseChoiceDialog();
}

TEST_F(FullscreenUITest, ChangedBaseSettingsAreFlushedAndAppliedAfterTheFrame)
{
	Start();
	// The change is marked while the frame is being drawn, and the same frame flushes it at its
	// end.
	h.Frame([]() { FullscreenUI::MarkSettingsChanged(FullscreenUI::EditedSettings(false)); });
	EXPECT_TRUE(Called("FlushBaseSettings"));
	EXPECT_FALSE(S().settingsChanged);
	EXPECT_EQ(host.CpuTaskCount(), 1u);
	// Forgets the first flush, so that the check below sees only the second frame, in which
	// nothing was changed.
	services.Clear();
	h.Frame();
	EXPECT_FALSE(Called("FlushBaseSettings"));
}

TEST_F(FullscreenUITest, ChangedGameSettingsAreSavedOrTheirEmptiedFileDeleted)
{
	Start();
	std::unique_ptr<INISettingsInterface> ini = h.TemporaryIni("SLUS-1.ini", "[EmuCore]\nSpeedHacks = true\n");
	// Taken before the move below, after which ini is null.
	const std::string path = ini->GetFileName();
	ASSERT_TRUE(FileSystem::IsFile(path));
	S().gameSettings = std::move(ini);
	S().gameSettingsEntryPath = "/games/one.iso";
	// The listed entry follows whether its settings file holds anything.
	{
		// The lock ends with this block and is not held while a frame saves and updates the listed
		// entry.
		auto lock = GameList::AcquireLock();
		GameListEntry entry;
		entry.path = "/games/one.iso";
		GameList::Internal::ListEntries() = {entry};
	}
	const auto listedHasSettings = []() {
		auto lock = GameList::AcquireLock();
		return GameList::Internal::ListEntries().at(0).has_game_settings;
	};

	// A value changed with a machine: saved, and the reload handed to the CPU thread.
	SetVM(VMState::Paused);
	h.Frame([]() {
		SettingsInterface* si = FullscreenUI::EditedSettings(true);
		si->SetBoolValue("EmuCore", "EnableCheats", true);
		FullscreenUI::MarkSettingsChanged(si);
	});
	EXPECT_FALSE(S().gameSettingsChanged);
	EXPECT_EQ(host.CpuTaskCount(), 1u);
	// Read through a second interface, so the value must have reached the file and not just the
	// copy in memory.
	INISettingsInterface reread(path);
	ASSERT_TRUE(reread.LoadFromFile());
	bool cheats = false;
	EXPECT_TRUE(reread.LookupBoolValue("EmuCore", "EnableCheats", &cheats) && cheats);
	EXPECT_TRUE(listedHasSettings());

	// Every value gone: the file goes too; without a machine no reload.
	SetVM(VMState::Shutdown);
	// Uses up the reload queued by the first save; otherwise the count below could not be zero.
	host.RunCpuTasks();
	h.Frame([]() {
		SettingsInterface* si = FullscreenUI::EditedSettings(true);
		si->Clear();
		FullscreenUI::MarkSettingsChanged(si);
	});
	EXPECT_FALSE(FileSystem::IsFile(path));
	EXPECT_EQ(host.CpuTaskCount(), 0u);
	EXPECT_FALSE(listedHasSettings());
	EXPECT_FALSE(ImGuiFullscreen::IsMessageDialogOpen());

	// An unwritable folder: the error dialog.
	if (geteuid() == 0)
	{
		// Root may write to a folder whatever its mode, so this case needs a path under /proc,
		// where no folder can be made.
		S().gameSettings = std::make_unique<INISettingsInterface>("/proc/kvex-no-such-dir/x.ini");
	}
	else
	{
		const std::string locked = h.TemporaryFolder().string() + "/locked";
		// Mode 0500 lets the owner read and enter the folder but not create a file in it.
		ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
		S().gameSettings = std::make_unique<INISettingsInterface>(locked + "/x.ini");
	}
	h.Frame([]() {
		SettingsInterface* si = FullscreenUI::EditedSettings(true);
		si->SetBoolValue("EmuCore", "EnableCheats", true);
		FullscreenUI::MarkSettingsChanged(si);
	});
	const ImGuiFullscreen::MessageDialogView dialog = ImGuiFullscreen::MessageDialogForTest();
	EXPECT_EQ(dialog.title, "Error");
	// Searching backwards from position 0 can match only at the start, so this tests a prefix. The
	// size check after it asks for some error text behind the prefix without fixing its wording.
	EXPECT_EQ(dialog.message.rfind("An error occurred while saving game settings:\n", 0), 0u) << dialog.message;
	EXPECT_GT(dialog.message.size(), std::strlen("An error occurred while saving game settings:\n"));
	EXPECT_EQ(dialog.buttons[0], "\uF2D3 Close");
	// The flag drops after a failed save too, so the next frame doesn't try again and reopen the
	// dialog.
	EXPECT_FALSE(S().gameSettingsChanged);
	ImGuiFullscreen::CloseMessageDialog();
	// The front-end state and the game list are shared by the tests of a process, so this test's
	// entries are taken out.
	S().gameSettings.reset();
	GameList::Internal::ClearListForTest();
}

TEST_F(FullscreenUITest, TheDimmedColourIsPushedOnlyWithAMachineAndPoppedByTheFrameEnd)
{
	Start();
	const ImVec4 base = ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg];
	ImVec4 seen;
	// The probe runs while the footer is drawn, inside the frame, which is the only time a colour
	// popped at the frame's end can be seen.
	h.SetFooterProbe([&] { seen = ImGui::GetStyleColorVec4(ImGuiCol_ModalWindowDimBg); });

	// No machine: landing's footer sees the style's own colour.
	h.Frame();
	ASSERT_EQ(Window(), Win::Landing);
	EXPECT_TRUE(SameColour(seen, base));

	// A machine: half the background colour's alpha while the front end draws, gone after.
	SetVM(VMState::Paused);
	S().pausedOnMenuOpen = true;
	S().mainWindow = Win::PauseMenu;
	h.Frame();
	ImVec4 dim = ImGuiFullscreen::Theme().UIBackgroundColor;
	// Only the alpha is halved, 1.0 to 0.5 for example; the colour itself stays.
	dim.w *= 0.5f;
	EXPECT_TRUE(SameColour(seen, dim));
	// An empty stack shows that the push was matched by a pop.
	EXPECT_EQ(GImGui->ColorStack.Size, 0);
	EXPECT_TRUE(SameColour(ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg], base));
	// The probe refers to a local variable, so it has to go before the test returns.
	h.SetFooterProbe({});
}

TEST_F(FullscreenUITest, TheFrameRecyclesItsReleaseListThenUploadsBeforeTheLayout)
{
	// Sizes nothing else in the test uses, so that the pool answers only with these textures.
	constexpr std::int32_t kUploadWidth = 13, kUploadHeight = 7;
	constexpr std::int32_t kEvictedWidth = 11, kEvictedHeight = 5;
	Start();
	S().mainWindow = Win::None;
	h.Frame();
	ImGuiFullscreen::ClearTextureCache();
	const auto writePng = [&](const std::string& name, std::int32_t width, std::int32_t height) {
		const std::string path = (h.TemporaryFolder() / name).string();
		const RGBA8Image image(width, height,
			std::vector<std::uint32_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0xFF00FF00u));
		// This can't be an ASSERT, which returns without a value and so doesn't compile in a
		// lambda that returns a path.
		EXPECT_TRUE(image.WriteFile(path.c_str(), 50)) << path;
		return path;
	};
	const std::string evictedPath = writePng("evicted.png", kEvictedWidth, kEvictedHeight);
	const std::string uploadPath = writePng("upload.png", kUploadWidth, kUploadHeight);

	// The cache full: the oldest entry a real texture, then entries of missing files, then the
	// path the loader reads. Its upload evicts the oldest.
	GSTexture* evicted = ImGuiFullscreen::LoadCachedTexture(evictedPath);
	ASSERT_NE(evicted, nullptr);
	// Missing files take up entries as well. Counting from 2 leaves two places: for a capacity of
	// N there is the evicted texture, N - 2 missing files and the upload's path, which makes N.
	for (std::size_t i = 2; i < ImGuiFullscreen::TextureCacheCapacity; i++)
		ImGuiFullscreen::LoadCachedTexture((h.TemporaryFolder() / fmt::format("missing-{}.png", i)).string());
	ASSERT_EQ(ImGuiFullscreen::TextureForPath(uploadPath), ImGuiFullscreen::PlaceholderTexture().get());
	ASSERT_EQ(ImGuiFullscreen::TextureCacheSize(), ImGuiFullscreen::TextureCacheCapacity);

	// Every frame hands back a texture of the upload's size until the loader's result arrives.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	GSTexture* released = nullptr;
	GSTexture* uploaded = ImGuiFullscreen::PlaceholderTexture().get();
	while (uploaded == ImGuiFullscreen::PlaceholderTexture().get() && std::chrono::steady_clock::now() < deadline)
	{
		// Each round takes the pool's texture of this size away again. If the frame uploaded
		// before it recycled, the pool would have none to offer and the upload would end up in a
		// different texture.
		released = h.Device().AllocateTexture(kUploadWidth, kUploadHeight, 1, GSTextureFormat::RGBA8, false);
		ASSERT_NE(released, nullptr);
		S().textureReleaseList.emplace_back(released);
		h.Frame();
		uploaded = ImGuiFullscreen::TextureForPath(uploadPath);
		std::this_thread::yield();
	}
	ASSERT_NE(uploaded, ImGuiFullscreen::PlaceholderTexture().get()) << "the loader never finished";
	EXPECT_TRUE(S().textureReleaseList.empty());
	// The released texture was in the pool before the upload asked it for one of that size.
	EXPECT_EQ(uploaded, released);
	// The evicted texture went back to the pool in the same frame: the layout's start hands back
	// what the uploads evicted.
	GSTexture* again = h.Device().AllocateTexture(kEvictedWidth, kEvictedHeight, 1, GSTextureFormat::RGBA8, false);
	EXPECT_EQ(again, evicted);
	// It was taken out only to compare its address, so it goes back to the pool.
	GSDevice::RecycleTexture(again);
	ImGuiFullscreen::ClearTextureCache();
}
