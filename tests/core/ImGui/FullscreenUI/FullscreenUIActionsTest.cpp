// What the front end asks of the machine and the host, with the test host playing the CPU and GS
// threads and a boot runner standing in for the machine's boot.
#include "FullscreenUITestFixture.h"
#include "FakeOpticalDrive.h"
#include "TempDir.h"

#include "common/Error.h"
#include "core/Achievements/Achievements.h"
#include "core/CDVD/drive/OpticalDrive.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/SIO/Memcard/MemcardSlots.h"

#include <fstream>
#include <optional>

using namespace kvex::test;

namespace
{
	// Installs the fake drive list for one test. The destructor clears the pointer before the
	// member it points to is destroyed, so the front end is not left holding a dead host, even
	// when an ASSERT leaves the test early.
	struct DriveScope
	{
		FakeOpticalDriveHost drives;
		DriveScope() { SetOpticalDriveHostForTest(&drives); }
		~DriveScope() { SetOpticalDriveHostForTest(nullptr); }
	};

	// Holds the memory card busy from its declaration to the end of the enclosing scope. An ASSERT
	// that returns early still clears the mark, so it does not carry over into the next test.
	struct MemcardBusyScope
	{
		MemcardBusyScope() { MemcardMarkBusy(); }
		~MemcardBusyScope() { MemcardClearBusy(); }
	};

	// Finds the first brief message among the recorded widgets, or returns nullptr if none was
	// drawn. The result refers to an element of that record, so a test looks it up again after it
	// draws another frame.
	const WidgetRecord* Toast(const FullscreenHarness& h)
	{
		for (const WidgetRecord& w : h.Widgets())
		{
			if (w.kind == ImGuiFullscreen::WidgetKind::BriefMessage)
				return &w;
		}
		return nullptr;
	}
} // namespace

// Starts the front end once the boot recorder member exists, so that boots end in the recorder.
// The destructor closes a message dialog that a failed check may have left open, before the base
// fixture is torn down.
class FullscreenUIActionsTest : public FullscreenUITest
{
protected:
	// Keeps the boot requests in the order they arrive. Results come from `answers`, which tests
	// fill when they need a particular one; with none set a boot fails with the text in `error`.
	BootRecorder boot;

	FullscreenUIActionsTest() { Start(); }
	~FullscreenUIActionsTest() override { ImGuiFullscreen::CloseMessageDialog(); }
};

TEST_F(FullscreenUIActionsTest, StartsBuildTheirBootRequests)
{
	// The starts only queue work: no request exists until the CPU tasks run, and then all three
	// arrive in calling order.
	FullscreenUI::DoStartPath("/games/a.iso", 3, true);
	FullscreenUI::DoStartBIOS();
	FullscreenUI::DoStartDisc("/dev/sr0");
	EXPECT_TRUE(boot.requests.empty());
	host.RunCpuTasks();
	ASSERT_EQ(boot.requests.size(), 3u);
	EXPECT_EQ(boot.requests[0].filename, "/games/a.iso");
	EXPECT_EQ(boot.requests[0].state_index, 3);
	EXPECT_EQ(boot.requests[0].fast_boot, true);
	EXPECT_FALSE(boot.requests[0].source_type.has_value());
	// The BIOS start is told by what it lacks: no file name, source type, state index or fast boot
	// choice.
	EXPECT_TRUE(boot.requests[1].filename.empty());
	EXPECT_FALSE(boot.requests[1].source_type.has_value());
	EXPECT_FALSE(boot.requests[1].state_index.has_value() || boot.requests[1].fast_boot.has_value());
	EXPECT_EQ(boot.requests[2].filename, "/dev/sr0");
	// Only the disc start sets a source type, which tells a drive path from the plain file path in
	// the first request.
	EXPECT_EQ(boot.requests[2].source_type, 1);
	for (const VMManager::VMBootParameters& request : boot.requests)
		EXPECT_FALSE(request.disable_achievements_hardcore_mode || !request.save_state.empty() || request.unlimited);

	// With a machine the BIOS and disc starts are refused silently; a path goes to the manager.
	boot.requests.clear();
	// The failed boots above queued their reports. They are run and the dialog closed here, so
	// that the task count at the end of the test starts from zero.
	host.RunGsTasks();
	ImGuiFullscreen::CloseMessageDialog();
	SetVM(VMState::Running);
	FullscreenUI::DoStartBIOS();
	FullscreenUI::DoStartDisc("/dev/sr0");
	FullscreenUI::DoStartPath("/games/b.iso");
	host.RunCpuTasks();
	ASSERT_EQ(boot.requests.size(), 1u);
	EXPECT_EQ(boot.requests[0].filename, "/games/b.iso");
	// The one report belongs to the path start, whose boot failed. The two refused starts leave
	// neither a request nor a report.
	EXPECT_EQ(host.GsTaskCount(), 1u);
}

TEST_F(FullscreenUIActionsTest, FileFiltersAndTheStartFileSelector)
{
	const std::vector<std::string> bootable = {"*.bin", "*.iso", "*.cue", "*.mdf", "*.chd", "*.cso", "*.zso", "*.gz",
		"*.elf", "*.irx", "*.gs", "*.gs.xz", "*.gs.zst", "*.dump"};
	EXPECT_EQ(FullscreenUI::BootableFileFilters(), bootable);
	// The disc image filters are the first eight bootable ones, "*.bin" to "*.gz", in the same
	// order. A new image type therefore has to go before "*.elf" in the list, and the 8 has to
	// grow with it.
	EXPECT_EQ(FullscreenUI::DiscImageFilters(), std::vector<std::string>(bootable.begin(), bootable.begin() + 8));
	EXPECT_EQ(FullscreenUI::AudioFileFilters(), std::vector<std::string>{"*.wav"});
	EXPECT_EQ(FullscreenUI::ImageFileFilters(), (std::vector<std::string>{"*.png", "*.jpg", "*.jpeg", "*.bmp"}));

	FullscreenUI::DoStartFile();
	EXPECT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
	// Closing the selector without a choice must not start anything, hence the empty CPU queue.
	ImGuiFullscreen::CloseFileSelector();
	EXPECT_EQ(host.CpuTaskCount(), 0u);
}

TEST_F(FullscreenUIActionsTest, DiscStartOverTheDriveList)
{
	DriveScope scope;
	// No drive: the toast.
	scope.drives.SetDrives({});
	FullscreenUI::DoStartDisc();
	h.Frame();
	const WidgetRecord* toast = Toast(h);
	ASSERT_NE(toast, nullptr);
	EXPECT_EQ(toast->label, "\uF51F");
	EXPECT_EQ(toast->summary, "Could not find any CD/DVD-ROM devices. Please ensure you have a drive connected and "
							  "sufficient permissions to access it.");
	EXPECT_EQ(host.CpuTaskCount(), 0u);

	// One drive: started at once.
	scope.drives.SetDrives({"/dev/sr0"});
	FullscreenUI::DoStartDisc();
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	host.RunCpuTasks();
	ASSERT_EQ(boot.requests.size(), 1u);
	EXPECT_EQ(boot.requests[0].filename, "/dev/sr0");
	// The recorded boot failed, so its report is shown and closed here. Otherwise its dialog would
	// still be pending when the drive choice opens.
	host.RunGsTasks();
	ImGuiFullscreen::CloseMessageDialog();

	// Two: a choice in the listed order; a cancel starts nothing, a choice starts that drive.
	scope.drives.SetDrives({"/dev/sr0", "/dev/sr1"});
	// The cancel goes first: it must leave the single request from above alone, so that the choice
	// in the second pass makes it exactly two.
	for (const bool choose : {false, true})
	{
		SCOPED_TRACE(choose);
		FullscreenUI::DoStartDisc();
		const ImGuiFullscreen::ChoiceDialogView choice = ImGuiFullscreen::ChoiceDialogForTest();
		// Searching backwards from position 0 can only match at the start, so this checks the
		// title's beginning and leaves the rest of it open.
		EXPECT_EQ(choice.title.rfind("\uF51F Select Disc Drive", 0), 0u);
		ASSERT_EQ(choice.options.size(), 2u);
		EXPECT_EQ(choice.options[0], (std::pair<std::string, bool>("/dev/sr0", false)));
		EXPECT_EQ(choice.options[1], (std::pair<std::string, bool>("/dev/sr1", false)));
		h.Frame();
		h.Frame();
		if (choose)
		{
			ASSERT_TRUE(h.Click("/dev/sr1", {}));
		}
		else
		{
			// The key is down for one frame and up for the next, so the second pass does not begin
			// with Escape still held.
			h.Key(ImGuiCompat::Key::Escape, true);
			h.Frame();
			h.Key(ImGuiCompat::Key::Escape, false);
			h.Frame();
		}
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
		EXPECT_EQ(host.CpuTaskCount(), choose ? 1u : 0u);
	}
	host.RunCpuTasks();
	ASSERT_EQ(boot.requests.size(), 2u);
	EXPECT_EQ(boot.requests[1].filename, "/dev/sr1");
	EXPECT_EQ(boot.requests[1].source_type, 1);
}

TEST_F(FullscreenUIActionsTest, HardcoreConfirmationRetriesOrReturnsToLanding)
{
	for (const bool yes : {true, false})
	{
		SCOPED_TRACE(yes);
		boot.requests.clear();
		// The first answer brings up the question and the second fails the retry. The "yes" pass
		// uses both, the "no" pass only the first; the list is set anew each time, so nothing is
		// left over.
		boot.answers = {VMManager::BootNeedsConfirmation, VMManager::BootFailed};
		S().mainWindow = Win::None;
		FullscreenUI::DoStartBIOS();
		host.RunCpuTasks();
		// The boot runs on the CPU thread but the question belongs to the GS thread, so it arrives
		// as one queued task.
		ASSERT_EQ(host.GsTaskCount(), 1u);
		host.RunGsTasks();
		const ImGuiFullscreen::MessageDialogView dialog = ImGuiFullscreen::MessageDialogForTest();
		EXPECT_EQ(dialog.title, Achievements::HardcorePromptTitle());
		EXPECT_EQ(dialog.message, Achievements::HardcorePromptText("Resuming state"));
		EXPECT_EQ(dialog.buttons[0], "\uF00C Yes");
		EXPECT_EQ(dialog.buttons[1], "\uF00D No");
		EXPECT_EQ(dialog.defaultButton, 0u);
		h.Frame();
		h.Frame();
		ASSERT_TRUE(h.Click(yes ? "\uF00C Yes" : "\uF00D No", {}));
		if (yes)
		{
			// Agreeing queues a second boot instead of running it at once, and the window stays as
			// it was until that boot has an outcome.
			EXPECT_EQ(Window(), Win::None);
			ASSERT_EQ(host.CpuTaskCount(), 1u);
			host.RunCpuTasks();
			ASSERT_EQ(boot.requests.size(), 2u);
			// The retry differs from the first request in this flag, which lets the boot go on
			// without hardcore mode.
			EXPECT_TRUE(boot.requests[1].disable_achievements_hardcore_mode);
			// The retry failed as scripted. Its error dialog is closed here so that the "no" pass
			// finds only its own question.
			host.RunGsTasks();
			ImGuiFullscreen::CloseMessageDialog();
		}
		else
		{
			// Declining drops the boot altogether: the landing window shows and no retry is
			// queued.
			EXPECT_EQ(Window(), Win::Landing);
			EXPECT_EQ(host.CpuTaskCount(), 0u);
		}
	}
}

TEST_F(FullscreenUIActionsTest, FailedBootReportsOnTheGSThreadAndLandsOnlyForBiosAndDisc)
{
	struct Row
	{
		const char* name;
		// A plain function pointer is enough because the lambdas in the rows capture nothing.
		void (*start)();
		Win after;
	};
	const Row rows[] = {
		{"path", []() { FullscreenUI::DoStartPath("/games/x.iso"); }, Win::StartGame},
		{"bios", []() { FullscreenUI::DoStartBIOS(); }, Win::Landing},
		{"disc", []() { FullscreenUI::DoStartDisc("/dev/sr0"); }, Win::Landing},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		// Each row begins in a window other than the landing one, so a move to Landing can be told
		// from staying put. The path start has to stay in StartGame.
		S().mainWindow = Win::StartGame;
		row.start();
		host.RunCpuTasks();
		// Nothing shows until the GS thread runs the report.
		EXPECT_FALSE(ImGuiFullscreen::IsMessageDialogOpen());
		host.RunGsTasks();
		const ImGuiFullscreen::MessageDialogView dialog = ImGuiFullscreen::MessageDialogForTest();
		EXPECT_EQ(dialog.title, "\uF071 Startup Error");
		EXPECT_EQ(dialog.message, boot.error);
		EXPECT_EQ(dialog.buttons[0], "\uF2D3 Close");
		// An empty second label means the dialog offers Close alone.
		EXPECT_TRUE(dialog.buttons[1].empty());
		EXPECT_EQ(Window(), row.after);
		ImGuiFullscreen::CloseMessageDialog();
	}
}

TEST_F(FullscreenUIActionsTest, MemoryCardGuardOfShutdownResetAndDiscChange)
{
	SetVM(VMState::Running);
	// Not busy: the answer is at once.
	S().mainWindow = Win::PauseMenu;
	// With the card idle the request closes the menu and queues the reset without a question. The
	// machine changes state only when the CPU task runs.
	FullscreenUI::RequestReset();
	EXPECT_EQ(Window(), Win::None);
	ASSERT_EQ(host.CpuTaskCount(), 1u);
	host.RunCpuTasks();
	EXPECT_EQ(VMManager::CurrentState(), VMState::Resetting);
	SetVM(VMState::Running);

	// Declared only now, because the reset above needs an idle card. From here to the end of the
	// test every request meets a busy one.
	MemcardBusyScope busy;
	struct Row
	{
		const char* name;
		void (*request)();
	};
	const Row rows[] = {
		{"shutdown", []() { FullscreenUI::RequestShutdown(true); }},
		{"reset", []() { FullscreenUI::RequestReset(); }},
		{"disc", []() { FullscreenUI::RequestChangeDisc(); }},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		S().mainWindow = Win::PauseMenu;
		S().pauseMenuWasOpen = true;
		row.request();
		const ImGuiFullscreen::MessageDialogView dialog = ImGuiFullscreen::MessageDialogForTest();
		EXPECT_EQ(dialog.title, "\u2364 WARNING: Memory Card Busy");
		EXPECT_EQ(dialog.message,
			"Your memory card is still saving data.\n\nWARNING: Shutting down now can IRREVERSIBLY CORRUPT YOUR MEMORY "
			"CARD.\n\nYou are strongly advised to select 'No' and let the save finish.\n\nDo you want to shutdown anyway "
			"and IRREVERSIBLY CORRUPT YOUR MEMORY CARD?");
		EXPECT_EQ(dialog.buttons[0], "\uF00C Yes");
		EXPECT_EQ(dialog.buttons[1], "\uF00D No");
		// Button 1 is "No", so confirming without reading keeps the save going. The hardcore
		// question, by contrast, defaults to button 0, "Yes".
		EXPECT_EQ(dialog.defaultButton, 1u);
		h.Frame();
		h.Frame();
		// Refusing drops the action, so there is no CPU task and no file selector, yet the pause
		// menu is still left and its flag cleared.
		ASSERT_TRUE(h.Click("\uF00D No", {}));
		EXPECT_EQ(host.CpuTaskCount(), 0u);
		EXPECT_EQ(Window(), Win::None);
		EXPECT_FALSE(S().pauseMenuWasOpen);
		EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
	}

	// Yes to the shutdown: the stop request with the resume state offered and chosen.
	FullscreenUI::RequestShutdown(true);
	h.Frame();
	h.Frame();
	ASSERT_TRUE(h.Click("\uF00C Yes", {}));
	ASSERT_EQ(host.CpuTaskCount(), 1u);
	// The machine is already gone when the queued task runs, and the stop request still reaches
	// the host.
	SetVM(VMState::Shutdown);
	host.RunCpuTasks();
	const std::vector<HostServiceRecorder::Call> calls = services.Calls();
	ASSERT_FALSE(calls.empty());
	EXPECT_EQ(calls.back(), (HostServiceRecorder::Call{"AskVMToStop", {"false", "true", "true"}}));
}

TEST_F(FullscreenUIActionsTest, DiscChangeSwapsImagesAndRefusesOtherFiles)
{
	TempDir dir;
	// The extension passes the disc image filter, so the file is listed, but its content is no
	// usable cue sheet. That way the refusal comes after the choice and not from the filter.
	std::ofstream(dir.file("other.cue")) << "FILE";
	SetVM(VMState::Running);
	// The selector opens in the folder of the current image. Only the path matters here:
	// current.iso itself is not created.
	FullscreenUI::SetCurrentGameInfo(dir.file("current.iso"), "S", "T", 1, 1);
	S().mainWindow = Win::PauseMenu;
	S().pauseMenuWasOpen = true;
	FullscreenUI::RequestChangeDisc();
	EXPECT_EQ(Window(), Win::None);
	ASSERT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
	EXPECT_EQ(ImGuiFullscreen::FileSelectorDirectory(), dir.path());
	// A click needs the text shown in the list, which may differ from the file name, so the entry
	// is found by its full path first.
	std::string entry;
	for (const ImGuiFullscreen::FileSelectorEntry& e : ImGuiFullscreen::FileSelectorEntries())
	{
		if (e.fullPath == dir.file("other.cue"))
			entry = e.display;
	}
	ASSERT_FALSE(entry.empty());
	h.Frame();
	h.Frame();
	ASSERT_TRUE(h.Click(entry, {}));
	EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
	// The file is turned down at the choice itself: no disc change is queued, and only the toast
	// tells of it.
	EXPECT_EQ(host.CpuTaskCount(), 0u);
	EXPECT_EQ(Window(), Win::None);
	EXPECT_FALSE(S().pauseMenuWasOpen);
	h.Frame();
	const WidgetRecord* toast = Toast(h);
	ASSERT_NE(toast, nullptr);
	EXPECT_EQ(toast->label, "\uF071");
	EXPECT_EQ(toast->summary, "other.cue is not a valid disc image.");
}

TEST_F(FullscreenUIActionsTest, FrameLimitToggleOverTheFourModes)
{
	using Mode = VMManager::LimiterModeType;
	struct Row
	{
		Mode from;
		Mode to;
	};
	// Any mode other than Unlimited goes to Unlimited, and Unlimited goes back to Nominal. The
	// earlier mode is not remembered: Turbo toggled twice ends in Nominal.
	const Row rows[] = {
		{Mode::Nominal, Mode::Unlimited},
		{Mode::Turbo, Mode::Unlimited},
		{Mode::Slomo, Mode::Unlimited},
		{Mode::Unlimited, Mode::Nominal},
	};
	SetVM(VMState::Paused);
	for (const Row& row : rows)
	{
		SCOPED_TRACE(static_cast<int>(row.from));
		VMManager::SwitchLimiterMode(row.from);
		FullscreenUI::DoToggleFrameLimit();
		// The toggle only queues a task, so the mode must not move before the CPU thread has run.
		EXPECT_EQ(VMManager::LimiterMode(), row.from);
		host.RunCpuTasks();
		EXPECT_EQ(VMManager::LimiterMode(), row.to);
	}
	// Without a machine the task does nothing.
	SetVM(VMState::Shutdown);
	// The last row left the mode at Nominal, so a toggle that took effect here would show as
	// Unlimited.
	FullscreenUI::DoToggleFrameLimit();
	host.RunCpuTasks();
	EXPECT_EQ(VMManager::LimiterMode(), Mode::Nominal);
}

TEST_F(FullscreenUIActionsTest, HostRequestsGoThroughTheCpuThread)
{
	FullscreenUI::DoRequestExit();
	FullscreenUI::DoDesktopMode();
	FullscreenUI::DoToggleFullscreen();
	FullscreenUI::ExitFullscreenAndOpenURL("https://example.invalid/page");
	// Nothing may reach the host from the calling thread. The four calls wait in the CPU queue and
	// are compared below in the order they were made.
	EXPECT_TRUE(services.Calls().empty());
	EXPECT_EQ(host.CpuTaskCount(), 4u);
	host.RunCpuTasks();
	const std::vector<HostServiceRecorder::Call> expected = {
		{"RequestApplicationExit", {"true"}},
		{"RequestDesktopMode", {}},
		{"SetFullscreen", {"true"}},
		{"OpenURL", {"https://example.invalid/page"}},
	};
	EXPECT_EQ(services.Calls(), expected);
}

TEST_F(FullscreenUIActionsTest, AchievementsWindowsNeedAMachineAndAClient)
{
	// No machine, or no client: false and nothing queued.
	EXPECT_FALSE(FullscreenUI::OpenAchievementsWindow());
	EXPECT_FALSE(FullscreenUI::OpenLeaderboardsWindow());
	SetVM(VMState::Running);
	// The refusal without a client can only be checked when no client exists, so these two checks
	// are skipped if there is one.
	if (!Achievements::HasClient())
	{
		EXPECT_FALSE(FullscreenUI::OpenAchievementsWindow());
		EXPECT_FALSE(FullscreenUI::OpenLeaderboardsWindow());
	}
	EXPECT_EQ(host.GsTaskCount(), 0u);

	// The game has none: the toasts; the window stays.
	S().mainWindow = Win::None;
	// Calls the switch directly, because the open functions above refuse before they get as far as
	// looking at the game's content.
	FullscreenUI::SwitchToAchievementsWindow();
	h.Frame();
	const WidgetRecord* toast = Toast(h);
	ASSERT_NE(toast, nullptr);
	EXPECT_EQ(toast->label, "\uF091");
	EXPECT_EQ(toast->summary, "This game has no achievements.");
	FullscreenUI::SwitchToLeaderboardsWindow();
	h.Frame();
	toast = Toast(h);
	ASSERT_NE(toast, nullptr);
	EXPECT_EQ(toast->summary, "This game has no leaderboards.");
	EXPECT_EQ(Window(), Win::None);
	EXPECT_FALSE(FullscreenUI::InAchievementsWindow() || FullscreenUI::InLeaderboardsWindow());
	EXPECT_EQ(host.CpuTaskCount(), 0u);
}

TEST_F(FullscreenUIActionsTest, BackToPreviousScreenReturnsToThePauseMenuItCameFrom)
{
	SetVM(VMState::Paused);
	S().pausedOnMenuOpen = true;
	S().pauseMenuWasOpen = true;
	S().mainWindow = Win::Achievements;
	EXPECT_TRUE(FullscreenUI::InAchievementsWindow());
	FullscreenUI::BackToPreviousScreen();
	EXPECT_EQ(Window(), Win::PauseMenu);
	// The machine is still paused, so this flag alone decides: set, back leads to the pause menu;
	// cleared, it leads to no window. Neither way queues CPU work.
	S().pauseMenuWasOpen = false;
	S().mainWindow = Win::Leaderboards;
	EXPECT_TRUE(FullscreenUI::InLeaderboardsWindow());
	FullscreenUI::BackToPreviousScreen();
	EXPECT_EQ(Window(), Win::None);
	EXPECT_EQ(host.CpuTaskCount(), 0u);
	// Without a machine there is no game to return to, so back from the settings ends at the
	// landing window.
	SetVM(VMState::Shutdown);
	S().mainWindow = Win::Settings;
	FullscreenUI::BackToPreviousScreen();
	EXPECT_EQ(Window(), Win::Landing);
}

TEST_F(FullscreenUIActionsTest, ABootRunsTheMachineUnlessAskedToStartPaused)
{
	for (const bool paused : {false, true})
	{
		SCOPED_TRACE(paused);
		h.BaseLayer().SetBoolValue("UI", "StartPaused", paused);
		boot.requests.clear();
		// The recorder fails a boot when no answer is set, and a failed boot would never get to
		// the choice between running and paused.
		boot.answers = {VMManager::BootSucceeded};
		FullscreenUI::DoStartPath("/games/a.iso");
		// The machine as the boot leaves it: paused.
		SetVM(VMState::Paused);
		// The start was queued earlier and boots only now. With StartPaused off the task then sets
		// the paused machine running; with it on the machine is left alone.
		host.RunCpuTasks();
		ASSERT_EQ(boot.requests.size(), 1u);
		EXPECT_EQ(VMManager::CurrentState(), paused ? VMState::Paused : VMState::Running);
		SetVM(VMState::Shutdown);
	}
}

TEST_F(FullscreenUIActionsTest, TheShutdownHotkeyAsksFirstWhileConfirmShutdownIsOn)
{
	// Switched off: the stop at once, nothing asked.
	h.BaseLayer().SetBoolValue("UI", "ConfirmShutdown", false);
	SetVM(VMState::Running);
	Host::AskVMToStop(true, true, false);
	EXPECT_EQ(VMManager::CurrentState(), VMState::Stopping);
	EXPECT_EQ(host.GsTaskCount(), 0u);

	// On, as by default: the question on the GS thread, the game paused while it is open.
	h.BaseLayer().DeleteValue("UI", "ConfirmShutdown");
	// Brings a running machine to the open question, once for each answer. The request itself
	// leaves the machine running; the pause is a CPU task of its own, so Paused is seen only after
	// the queue has run.
	auto ask = [&] {
		SetVM(VMState::Running);
		Host::AskVMToStop(true, true, true);
		EXPECT_EQ(VMManager::CurrentState(), VMState::Running);
		h.Frame();
		h.Frame();
		const ImGuiFullscreen::MessageDialogView dialog = ImGuiFullscreen::MessageDialogForTest();
		EXPECT_EQ(dialog.title, "\uF011 Confirm Shutdown");
		EXPECT_EQ(dialog.message, "Are you sure you want to shut down the virtual machine?");
		EXPECT_EQ(dialog.buttons[0], "\uF00C Yes");
		EXPECT_EQ(dialog.buttons[1], "\uF00D No");
		host.RunCpuTasks();
		EXPECT_EQ(VMManager::CurrentState(), VMState::Paused);
	};

	// No: the game goes on.
	ask();
	ASSERT_TRUE(h.Click("\uF00D No", {}));
	// The answer only queues the resume, so the machine runs again once the CPU task is done.
	host.RunCpuTasks();
	EXPECT_EQ(VMManager::CurrentState(), VMState::Running);

	// Yes: the stop, keeping the resume state the hotkey asked for.
	ask();
	ASSERT_TRUE(h.Click("\uF00C Yes", {}));
	host.RunCpuTasks();
	EXPECT_EQ(VMManager::CurrentState(), VMState::Stopping);
	const std::vector<HostServiceRecorder::Call> calls = services.Calls();
	ASSERT_FALSE(calls.empty());
	// The request went in with true as its first argument and comes back with false, so the
	// confirmed stop does not ask again. The other two arguments pass through unchanged.
	EXPECT_EQ(calls.back(), (HostServiceRecorder::Call{"AskVMToStop", {"false", "true", "true"}}));
}
