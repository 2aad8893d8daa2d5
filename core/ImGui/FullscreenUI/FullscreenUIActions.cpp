// What the front end asks of the machine and of the host. Each action's GS-thread half opens
// dialogs and changes the front end's state; its task, owning copies of what it needs, goes to
// the CPU thread through Host::RunOnCPUThread without waiting, and what the task must show comes
// back through MTGS::PostToGSThread.
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"

#include "common/Error.h"
#include "common/Path.h"
#include "core/Achievements/Achievements.h"
#include "core/CDVD/CdvdTypes.h"
#include "core/CDVD/drive/OpticalDrive.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/HW/MTGS.h"
#include "core/Host.h"
#include "core/HostServiceSeams.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/SIO/Memcard/MemcardSlots.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>

namespace
{
	using FullscreenUI::Internal::IconTitle;
	using FullscreenUI::Internal::Tr;

	constexpr const char* kIconFolderOpen = "\uF07C";
	constexpr const char* kIconCompactDisc = "\uF51F";
	constexpr const char* kIconWarning = "\uF071";
	constexpr const char* kIconClose = "\uF2D3";
	constexpr const char* kIconYes = "\uF00C";
	constexpr const char* kIconNo = "\uF00D";
	constexpr const char* kIconMemoryCard = "\u2364";
	constexpr const char* kIconTrophy = "\uF091";
	constexpr const char* kIconPowerOff = "\uF011";
	constexpr float kToastSeconds = 10.0f;

	constexpr const char* kMemoryCardBusyMessage =
		"Your memory card is still saving data.\n\n"
		"WARNING: Shutting down now can IRREVERSIBLY CORRUPT YOUR MEMORY CARD.\n\n"
		"You are strongly advised to select 'No' and let the save finish.\n\n"
		"Do you want to shutdown anyway and IRREVERSIBLY CORRUPT YOUR MEMORY CARD?";

	// Looks the word up in the "Achievements" translation context instead of this front end's own,
	// and returns an owned copy of the view.
	std::string AchievementsWord(std::string_view word)
	{
		return std::string(Host::TranslatedView("Achievements", word));
	}

	// Shows a window of the achievements front over the game, pausing for it like the pause menu
	// unless the pause menu already did.
	void SwitchToAchievementsFrontWindow(bool (*hasContent)(), const char* emptyMessage, bool (*build)(),
		FullscreenUI::MainWindowType window)
	{
		// Tested again here because this runs from the GS queue: the machine may have stopped
		// since the request was accepted.
		if (!VMManager::HasActiveVM())
			return;
		if (!hasContent())
		{
			// With nothing to list only a brief message appears; the current window and the pause
			// state stay as they were.
			ImGuiFullscreen::ShowBriefMessage(kIconTrophy, Tr(emptyMessage), kToastSeconds);
			return;
		}
		// The list is built before any state changes, so a failed build leaves the menu and the
		// pause flag untouched.
		if (!build())
			return;
		FullscreenUI::FrontEndState& s = FullscreenUI::State();
		// The pause menu paused already, and so did the other of these two windows: asking again
		// would take the pause it made for the machine's own and never resume.
		if (s.mainWindow != FullscreenUI::MainWindowType::PauseMenu &&
			s.mainWindow != FullscreenUI::MainWindowType::Achievements &&
			s.mainWindow != FullscreenUI::MainWindowType::Leaderboards)
		{
			// Must be read before the pause is requested, as it records whether the machine was
			// paused before the menu came. A running game gives false and is paused below; a game
			// already paused gives true, gets no request and stays paused when the menu closes.
			s.pausedOnMenuOpen = VMManager::CurrentState() == VMState::Paused;
			if (Host::ReadEffectiveBool("UI", "PauseOnMenu", true) && !s.pausedOnMenuOpen)
				FullscreenUI::PauseForMenuOpen();
			ImGuiFullscreen::ShowNavigationCursor();
		}
		FullscreenUI::SwitchToMainWindow(window);
	}

	bool OpenAchievementsFrontWindow(void (*switchTo)())
	{
		// This test runs on the caller's thread, so a true answer means only that the switch was
		// queued. The window may still not appear, for instance when the game turns out to have
		// nothing to list.
		if (!VMManager::HasActiveVM() || !Achievements::HasClient())
			return false;
		MTGS::PostToGSThread([switchTo]() {
			if (ImGuiManager::BringUpFullscreenUI() && FullscreenUI::IsRunning())
				switchTo();
		});
		return true;
	}
} // namespace

// ---- Starting a game ----

void FullscreenUI::DoStartPath(const std::string& path, std::optional<int> stateIndex, std::optional<bool> fastBoot)
{
	VMManager::VMBootParameters params;
	params.filename = path;
	params.state_index = stateIndex;
	params.fast_boot = fastBoot;
	// The parameters are moved into the task because it runs after this function has returned.
	// With false as the last argument, a failed boot shows its error and leaves the current window
	// in place.
	Host::RunOnCPUThread([params = std::move(params)]() { DoVMInitialize(params, false); });
}

void FullscreenUI::DoStartFile()
{
	ImGuiFullscreen::ShowFileSelector(IconTitle(kIconFolderOpen, "Select Disc Image"), false,
		[](const std::string& path) {
			// An empty path starts nothing and only closes the selector. DoStartPath copies the
			// path, so closing the selector afterwards cannot affect the boot.
			if (!path.empty())
				DoStartPath(path);
			ImGuiFullscreen::CloseFileSelector();
		},
		BootableFileFilters());
}

void FullscreenUI::DoStartBIOS()
{
	Host::RunOnCPUThread([]() {
		// Tested when the task runs, not when it is queued, since a machine may have started in
		// between.
		if (VMManager::HasActiveVM())
			return;
		// Default parameters name no file to boot. A failure, or a refusal at the hardcore
		// question, leads to the landing window.
		DoVMInitialize(VMManager::VMBootParameters(), true);
	});
}

void FullscreenUI::DoStartDisc(const std::string& drive)
{
	Host::RunOnCPUThread([drive]() {
		if (VMManager::HasActiveVM())
			return;
		VMManager::VMBootParameters params;
		params.filename = drive;
		// States the source outright, because the file name here holds a drive and not the path of
		// an image.
		params.source_type = static_cast<std::uint8_t>(CdvdSourceType::Disc);
		DoVMInitialize(params, true);
	});
}

void FullscreenUI::DoStartDisc()
{
	std::vector<std::string> drives = EnumerateOpticalDrives();
	if (drives.empty())
	{
		ImGuiFullscreen::ShowBriefMessage(kIconCompactDisc,
			Tr("Could not find any CD/DVD-ROM devices. Please ensure you have a drive connected and sufficient "
			   "permissions to access it."),
			kToastSeconds);
		return;
	}
	// A single drive leaves nothing to choose, so it starts without a dialog. Two or more go
	// through the choice dialog below.
	if (drives.size() == 1)
	{
		DoStartDisc(drives.front());
		return;
	}

	ImGuiFullscreen::ChoiceDialogOptions options;
	options.reserve(drives.size());
	for (std::string& drive : drives)
		options.emplace_back(std::move(drive), false);
	ImGuiFullscreen::ShowChoiceDialog(IconTitle(kIconCompactDisc, "Select Disc Drive"), false, std::move(options),
		[](std::int32_t index, const std::string& title, bool) {
			// The option's title is the drive name itself, so it can be passed straight on. A
			// negative index means no choice was made, and the dialog just closes.
			if (index >= 0)
				DoStartDisc(title);
			ImGuiFullscreen::CloseChoiceDialog();
		});
}

void FullscreenUI::DoVMInitialize(const VMManager::VMBootParameters& params, bool switchToLandingOnFailure)
{
	// Asks the hardcore question for the boot. The hook must not wait for the answer: it posts the
	// dialog and returns, and a yes later sends the retry function back to the CPU thread. The
	// inner lambdas are mutable so that the retry can be moved along instead of copied.
	VMManager::BootConfirmationHook confirm = [switchToLandingOnFailure](std::string title, std::function<void()> retry) {
		MTGS::PostToGSThread([title = std::move(title), retry = std::move(retry), switchToLandingOnFailure]() mutable {
			ImGuiFullscreen::ShowConfirmDialog(Achievements::HardcorePromptTitle(), Achievements::HardcorePromptText(title),
				[retry = std::move(retry), switchToLandingOnFailure](bool yes) mutable {
					if (yes)
						Host::RunOnCPUThread(std::move(retry));
					else if (switchToLandingOnFailure)
						SwitchToLanding();
				},
				true, fmt::format("{} {}", kIconYes, AchievementsWord("Yes")),
				fmt::format("{} {}", kIconNo, AchievementsWord("No")));
		});
	};

	// The dialog state belongs to the GS thread: the failure report is posted there with a copy
	// of the error text instead of being opened from the CPU thread.
	VMManager::BootCompletion done = [switchToLandingOnFailure](std::int32_t result, const Error& error) {
		// Success goes straight on to running the machine and touches no front-end state; only a
		// failure needs the GS thread.
		if (result == VMManager::BootSucceeded)
		{
			VMManager::RunBootedMachine();
			return;
		}
		MTGS::PostToGSThread([message = error.GetDescription(), switchToLandingOnFailure]() mutable {
			ImGuiFullscreen::ShowMessageDialog(IconTitle(kIconWarning, "Startup Error"), std::move(message), {},
				fmt::format("{} Close", kIconClose));
			if (switchToLandingOnFailure)
				SwitchToLanding();
		});
	};

	VMManager::InitializeAsync(params, std::move(confirm), std::move(done));
}

// ---- The memory-card guard, shutdown, reset and disc change ----

void FullscreenUI::ConfirmIfMemoryCardBusy(std::function<void(bool)> callback)
{
	// With no write in progress the callback runs before this function returns; otherwise it is
	// kept by the dialog and runs later. Callers must therefore put whatever depends on the answer
	// inside the callback, not after the call.
	if (!MemcardIsBusy())
	{
		callback(true);
		return;
	}
	ImGuiFullscreen::ShowConfirmDialog(IconTitle(kIconMemoryCard, "WARNING: Memory Card Busy"), Tr(kMemoryCardBusyMessage),
		std::move(callback), false, fmt::format("{} Yes", kIconYes), fmt::format("{} No", kIconNo));
}

void FullscreenUI::RequestShutdown(bool saveState)
{
	ConfirmIfMemoryCardBusy([saveState](bool result) {
		if (result)
			DoShutdown(saveState);
		// Runs for both answers, after the shutdown has been queued if there is one. On a no, the
		// menu closes and the game goes on if the menu had paused it.
		ClosePauseMenu();
	});
}

bool FullscreenUI::AskToConfirmShutdown(bool saveState)
{
	// Without a machine there is no GS thread to show the question on.
	if (!Host::ReadBaseBool("UI", "ConfirmShutdown", true) || !VMManager::HasActiveVM())
		return false;
	MTGS::PostToGSThread([saveState]() {
		// The caller has already been told true and will not stop the machine itself. If the front
		// end cannot start, the shutdown therefore has to go ahead here without a question.
		if (!ImGuiManager::BringUpFullscreenUI())
		{
			DoShutdown(saveState);
			return;
		}
		// The game waits for the answer; a no lets it go on.
		const bool wasRunning = VMManager::CurrentState() == VMState::Running;
		// Only a running game is paused, and only that game is resumed by a no. One that was
		// already paused stays paused whatever the answer.
		if (wasRunning)
			Host::RunOnCPUThread([]() { VMManager::PauseOrResume(true); });
		ImGuiFullscreen::ShowConfirmDialog(IconTitle(kIconPowerOff, "Confirm Shutdown"),
			Tr("Are you sure you want to shut down the virtual machine?"),
			[saveState, wasRunning](bool yes) {
				if (yes)
					DoShutdown(saveState);
				else if (wasRunning)
					Host::RunOnCPUThread([]() { VMManager::PauseOrResume(false); });
			},
			true, fmt::format("{} Yes", kIconYes), fmt::format("{} No", kIconNo));
	});
	return true;
}

void FullscreenUI::DoShutdown(bool saveState)
{
	Host::RunOnCPUThread([saveState]() { Host::AskVMToStop(false, saveState, saveState); });
}

void FullscreenUI::RequestReset()
{
	ConfirmIfMemoryCardBusy([](bool result) {
		if (result)
			DoReset();
		ClosePauseMenu();
	});
}

void FullscreenUI::DoReset()
{
	Host::RunOnCPUThread([]() {
		// Checked on the CPU thread at the moment of the reset, because the machine may have ended
		// while the task waited.
		if (VMManager::HasActiveVM())
			VMManager::PerformReset();
	});
}

void FullscreenUI::RequestChangeDisc()
{
	// No focus reset here: the guard or the file selector takes the focus.
	SetMainWindow(MainWindowType::None);
	// The pause menu is closed here only on a no. On a yes it is left to the file selector's
	// callback, so the game stays paused while a disc is being picked.
	ConfirmIfMemoryCardBusy([](bool result) {
		if (result)
			DoChangeDiscFromFile();
		else
			ClosePauseMenu();
	});
}

void FullscreenUI::DoChangeDiscFromFile()
{
	// The selector opens in the folder of the current game, where a game's other discs are often
	// kept.
	ImGuiFullscreen::ShowFileSelector(IconTitle(kIconCompactDisc, "Select Disc Image"), false,
		[](const std::string& path) {
			if (!path.empty())
			{
				// The path is checked before anything is queued, so a file that is not a disc
				// image only brings up a message and the current disc stays in.
				if (VMManager::IsDiscImagePath(path))
				{
					Host::RunOnCPUThread([path]() { VMManager::SwapDisc(CdvdSourceType::Iso, path); });
				}
				else
				{
					ImGuiFullscreen::ShowBriefMessage(kIconWarning,
						fmt::format(fmt::runtime(Tr("{} is not a valid disc image.")), Path::FileNameOf(path)),
						kToastSeconds);
				}
			}
			ImGuiFullscreen::CloseFileSelector();
			// The order matters: going back may make the pause menu current again, and
			// ClosePauseMenu then resumes the game and leaves no main window. This also happens
			// when no file was picked.
			BackToPreviousScreen();
			ClosePauseMenu();
		},
		DiscImageFilters(), std::string(Path::DirectoryOf(State().currentGamePath)));
}

// ---- Toggles and host requests ----

void FullscreenUI::DoToggleFrameLimit()
{
	Host::RunOnCPUThread([]() {
		if (!VMManager::HasActiveVM())
			return;
		using Mode = VMManager::LimiterModeType;
		// Any mode other than Unlimited becomes Unlimited, and Unlimited becomes Nominal. The mode
		// in use before is not remembered, so two toggles from a third mode end at Nominal.
		VMManager::SwitchLimiterMode(VMManager::LimiterMode() != Mode::Unlimited ? Mode::Unlimited : Mode::Nominal);
	});
}

void FullscreenUI::DoToggleSoftwareRenderer()
{
	Host::RunOnCPUThread([]() {
		if (VMManager::HasActiveVM())
			MTGS::ToggleSoftwareRendering();
	});
}

void FullscreenUI::DoRequestExit()
{
	Host::RunOnCPUThread([]() { Host::RequestApplicationExit(true); });
}

void FullscreenUI::DoDesktopMode()
{
	Host::RunOnCPUThread([]() { Host::RequestDesktopMode(); });
}

void FullscreenUI::DoToggleFullscreen()
{
	// The present state is read inside the task, so the toggle acts on what holds when it runs and
	// not when it was requested.
	Host::RunOnCPUThread([]() { Host::SetFullscreen(!Host::IsFullscreen()); });
}

void FullscreenUI::ExitFullscreenAndOpenURL(std::string_view url)
{
	// The view is copied into a string because the caller's text may be gone by the time the task
	// runs.
	Host::RunOnCPUThread([url = std::string(url)]() {
		if (Host::IsFullscreen())
			Host::SetFullscreen(false);
		Host::OpenURL(url);
	});
}

// ---- Achievements and leaderboards windows ----

bool FullscreenUI::OpenAchievementsWindow()
{
	// Also handed to the host's service observer, as the pause menu's request is.
	Host::Internal::NotifyServiceObserver("FullscreenUI::OpenAchievementsWindow");
	return OpenAchievementsFrontWindow(&SwitchToAchievementsWindow);
}

bool FullscreenUI::OpenLeaderboardsWindow()
{
	Host::Internal::NotifyServiceObserver("FullscreenUI::OpenLeaderboardsWindow");
	return OpenAchievementsFrontWindow(&SwitchToLeaderboardsWindow);
}

void FullscreenUI::SwitchToAchievementsWindow()
{
	// The content test and the list builder are passed as functions, so both achievements windows
	// share one set of pause and window rules.
	SwitchToAchievementsFrontWindow(&Achievements::GameHasAchievements, "This game has no achievements.",
		&Achievements::BuildAchievementList, MainWindowType::Achievements);
}

void FullscreenUI::SwitchToLeaderboardsWindow()
{
	SwitchToAchievementsFrontWindow(&Achievements::GameHasLeaderboards, "This game has no leaderboards.",
		&Achievements::BuildLeaderboardList, MainWindowType::Leaderboards);
}

bool FullscreenUI::InAchievementsWindow()
{
	return State().mainWindow == MainWindowType::Achievements;
}

bool FullscreenUI::InLeaderboardsWindow()
{
	return State().mainWindow == MainWindowType::Leaderboards;
}

// ---- File-dialog filters ----

std::vector<std::string> FullscreenUI::BootableFileFilters()
{
	// The disc image patterns plus others that can be booted but not inserted as a disc, such as
	// "*.elf". The two lists are written out separately, so a new disc format has to be added to
	// both.
	return {"*.bin", "*.iso", "*.cue", "*.mdf", "*.chd", "*.cso", "*.zso", "*.gz", "*.elf", "*.irx", "*.gs", "*.gs.xz",
		"*.gs.zst", "*.dump"};
}

std::vector<std::string> FullscreenUI::DiscImageFilters()
{
	return {"*.bin", "*.iso", "*.cue", "*.mdf", "*.chd", "*.cso", "*.zso", "*.gz"};
}

std::vector<std::string> FullscreenUI::AudioFileFilters()
{
	return {"*.wav"};
}

std::vector<std::string> FullscreenUI::ImageFileFilters()
{
	return {"*.png", "*.jpg", "*.jpeg", "*.bmp"};
}
