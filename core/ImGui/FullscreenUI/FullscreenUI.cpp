// The front end's spine: its state, start and teardown, the VM hooks, the pause menu's opening
// and closing, the main-window switching, the menu background blur and the frame.
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/INISettingsInterface.h"
#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"
#include "core/GameList/GameList.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/HW/MTGS.h"
#include "core/Host.h"
#include "core/HostServiceSeams.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUIHddCreate.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/SaveStateSelectorUI.h"
#include "core/Input/InputManager.h"
#include "core/VMManager/VMManager.h"
#include "core/VMManager/VMSettings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace
{
	constexpr const char* kSection = "UI";
	constexpr const char* kPlaceholderImage = "fullscreenui/placeholder.svg";
	constexpr const char* kDefaultTheme = "Dark";
	constexpr std::uint8_t kFocusWindowChanged = 3;
	constexpr float kBannerWidth = 500.0f;
	constexpr float kBannerHeight = 76.0f;
	constexpr float kStarWidth = 64.0f;
	constexpr float kStarHeight = 16.0f;
	// SVG fit mode of the banner and stars: fill the given size.
	constexpr std::uint8_t kSvgFill = 0;

	// Reached from outside through State(). The machine hooks below look only at running on the
	// calling thread and make their changes in work posted to the GS thread, where running is
	// tested again because TearDown may have come in between.
	FullscreenUI::FrontEndState s_state;
	bool s_windowShownForTest = false;
	// A theme was applied since the program started: an unknown stored name then keeps it.
	bool s_themeApplied = false;

	// Applies the stored theme. The first time, an unknown name falls back to the default so that
	// the menus are never drawn in the all-zero colours of no theme.
	void ApplyStoredTheme()
	{
		const std::string name = Host::ReadBaseString(kSection, "FullscreenUITheme", kDefaultTheme);
		const std::span<const char* const> names = ImGuiFullscreen::ThemeNames();
		const bool known = std::any_of(names.begin(), names.end(), [&name](const char* n) { return name == n; });
		if (known)
			ImGuiFullscreen::ApplyTheme(name);
		else if (!s_themeApplied)
			ImGuiFullscreen::ApplyTheme(kDefaultTheme);
		else
			return;
		s_themeApplied = true;
	}

	bool IsVMPaused()
	{
		return VMManager::CurrentState() == VMState::Paused;
	}

	void ReleaseBackground()
	{
		FullscreenUI::FrontEndState& s = s_state;
		s.backgroundTexture.reset();
		s.backgroundPath.clear();
		s.backgroundEnabled = false;
	}

	// Only text is lowered before the comparison, so the suffix must be passed in lower case:
	// "Wall.GIF" ends with ".gif", but a suffix of ".GIF" would match nothing. The cast is needed
	// because tolower is undefined for negative values, which the bytes of a UTF-8 path can be.
	bool EndsWithNoCase(std::string_view text, std::string_view suffix)
	{
		if (text.size() < suffix.size())
			return false;
		const std::string_view tail = text.substr(text.size() - suffix.size());
		return std::equal(tail.begin(), tail.end(), suffix.begin(),
			[](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
	}

	// The achievements window or leaderboards window is current.
	bool InAchievementsWindows(FullscreenUI::MainWindowType window)
	{
		return window == FullscreenUI::MainWindowType::Achievements || window == FullscreenUI::MainWindowType::Leaderboards;
	}

	// The windows that belong to a paused game: the settings window and those from 7 on.
	bool IsPauseWindow(FullscreenUI::MainWindowType window)
	{
		// Relies on the order of MainWindowType: a window added after Settings counts as a pause
		// window, which OnVMResumed closes and behind which BackgroundBlurScale blurs the game.
		return window >= FullscreenUI::MainWindowType::Settings;
	}

	void DrawMainWindow(FullscreenUI::MainWindowType window)
	{
		using FullscreenUI::MainWindowType;
		switch (window)
		{
			case MainWindowType::Landing: FullscreenUI::DrawLandingScreen(); break;
			case MainWindowType::StartGame: FullscreenUI::DrawStartScreen(); break;
			case MainWindowType::Exit: FullscreenUI::DrawExitScreen(); break;
			case MainWindowType::GameList: FullscreenUI::DrawGameListWindow(); break;
			case MainWindowType::GameListSettings: FullscreenUI::DrawGameListSettingsWindow(); break;
			case MainWindowType::Settings: FullscreenUI::DrawSettingsWindow(); break;
			case MainWindowType::PauseMenu: FullscreenUI::DrawPauseMenu(); break;
			case MainWindowType::Achievements: Achievements::RenderAchievementsWindow(); break;
			case MainWindowType::Leaderboards: Achievements::RenderLeaderboardsWindow(); break;
			case MainWindowType::None: break;
		}
	}

	void ShowSettingsError(std::string message)
	{
		ImGuiFullscreen::ShowMessageDialog(FullscreenUI::Internal::Tr("Error"), std::move(message), {},
			"\xef\x8b\x93 Close");
	}

	// End of frame: the edited per-game settings are saved, an emptied file removed.
	void SaveGameSettings()
	{
		FullscreenUI::FrontEndState& s = s_state;
		if (INISettingsInterface* ini = s.gameSettings.get())
		{
			bool hasValues;
			{
				const auto lock = Host::LockSettings();
				ini->RemoveEmptySections();
				Error error;
				if (!ini->Save(&error))
					ShowSettingsError(fmt::format(
						fmt::runtime(FullscreenUI::Internal::Tr("An error occurred while saving game settings:\n{}")),
						error.GetDescription()));
				hasValues = !ini->HasNoValues();
			}
			// Save runs even when the last value is gone, so a file without settings may now be on
			// disk. It is deleted so that a game without overrides has no file, and the game list
			// is told the same through hasValues.
			if (!hasValues && FileSystem::IsFile(ini->GetFileName()))
			{
				Error error;
				if (!FileSystem::RemoveFile(ini->GetFileName(), &error))
					ShowSettingsError(fmt::format(
						fmt::runtime(FullscreenUI::Internal::Tr("An error occurred while deleting empty game settings:\n{}")),
						error.GetDescription()));
			}
			if (VMManager::HasActiveVM())
				Host::RunOnCPUThread([]() { VMManager::ReloadGameSettingsIfChanged(); });
			GameList::MarkHasGameSettings(s.gameSettingsEntryPath, hasValues);
		}
		// Cleared even after a failed save, so the error dialog appears once and the next attempt
		// waits for another edit instead of recurring every frame.
		s.gameSettingsChanged = false;
	}
} // namespace

FullscreenUI::FrontEndState& FullscreenUI::State()
{
	return s_state;
}

const char* FullscreenUI::Internal::Tr(std::string_view message)
{
	return Host::TranslatedCText("FullscreenUI", message);
}

std::string FullscreenUI::Internal::IconTitle(const char* icon, std::string_view message)
{
	return fmt::format("{} {}", icon, Host::TranslatedView("FullscreenUI", message));
}

// ---- Start and teardown ----

bool FullscreenUI::InitFrontEnd()
{
	// Returns true at once when already started. A failed start is remembered in startFailed, so
	// repeated calls do not retry until TearDown clears the flag.
	FrontEndState& s = s_state;
	if (s.running)
		return true;
	if (s.startFailed)
		return false;

	// Theme, scale and glyph style are in place before Startup and LoadIcons; the icon sizes are
	// computed from the layout scale, so it must be current by then.
	ApplyStoredTheme();
	ImGuiFullscreen::RecomputeLayoutScale();
	ImGuiFullscreen::RecomputeLayoutMetrics();
	UpdateGlyphStyle(nullptr);
	s.preferEnglishTitles = Host::ReadBaseBool(kSection, "PreferEnglishGameList", false);

	if (!ImGuiFullscreen::Startup(kPlaceholderImage))
	{
		DestroyResources();
		ImGuiFullscreen::Shutdown(true);
		s.startFailed = true;
		return false;
	}

	LoadIcons();
	s.running = true;
	s.hotkeyList = InputManager::CollectHotkeyList();
	MTGS::SetIdlePresentMode(true);
	// Loaded explicitly because Render reloads only when the setting differs from
	// lastBackgroundSetting, which a teardown that keeps the state leaves as it was. After a
	// restart with the same path, Render alone would show no background.
	LoadCustomBackground();

	// With a machine already active the game's details are filled in and the main window is left
	// alone. Otherwise a window is chosen only if none is current: after a teardown that kept the
	// state, the earlier one reappears.
	if (VMManager::HasActiveVM())
	{
		SetCurrentGameInfo(VMManager::CopyDiscPath(), VMManager::CopyDiscSerial(),
			VMManager::CopyGameTitle(s.preferEnglishTitles), VMManager::DiscCrc(), VMManager::ActiveCrc());
	}
	else if (s.mainWindow == MainWindowType::None)
	{
		ReturnToMainWindow();
	}

	ImGuiFullscreen::ShowNavigationCursor();
	return true;
}

bool FullscreenUI::IsRunning()
{
	return s_state.running;
}

bool FullscreenUI::IsWindowShown()
{
	if (s_windowShownForTest)
		return true;
	const FrontEndState& s = s_state;
	if (!s.running)
		return false;
	return s.mainWindow != MainWindowType::None || s.selectorOpen || s.aboutOpen || s.coverDownloaderOpen ||
		   s.achievementsLoginOpen || s.bindingCaptureKind != 0 || ImGuiFullscreen::IsChoiceDialogOpen() ||
		   ImGuiFullscreen::IsFileSelectorOpen();
}

void FullscreenUI::SetWindowShownForTest(bool shown)
{
	s_windowShownForTest = shown;
}

void FullscreenUI::RefreshGlyphStyle()
{
	Host::Internal::NotifyServiceObserver("FullscreenUI::RefreshGlyphStyle");
	UpdateGlyphStyle(nullptr);
}

void FullscreenUI::ReloadIcons()
{
	if (s_state.running)
		LoadIcons();
}

// Loads the banner and stars for the current scale, so it must run again after a scale change.
// Sizes are rounded up to whole pixels: at scale 1.33 a 64 by 16 star becomes 86 by 22. The loop
// index is also the number in the file name.
bool FullscreenUI::LoadIcons()
{
	FrontEndState& s = s_state;
	const float scale = ImGuiFullscreen::LayoutScale();
	s.bannerTexture = ImGuiFullscreen::LoadSvgTexture("icons/AppBanner.svg",
		ImVec2(std::ceil(kBannerWidth * scale), std::ceil(kBannerHeight * scale)), kSvgFill);
	for (std::size_t i = 0; i < s.starTextures.size(); i++)
	{
		s.starTextures[i] = ImGuiFullscreen::LoadSvgTexture(fmt::format("icons/star-{}.svg", i),
			ImVec2(std::ceil(kStarWidth * scale), std::ceil(kStarHeight * scale)), kSvgFill);
	}
	return true;
}

void FullscreenUI::DestroyResources()
{
	FrontEndState& s = s_state;
	s.bannerTexture.reset();
	for (std::shared_ptr<GSTexture>& star : s.starTextures)
		star.reset();
	for (std::unique_ptr<GSTexture>& texture : s.textureReleaseList)
		GSDevice::RecycleTexture(texture.release());
	s.textureReleaseList.clear();
}

// With clearState false the windows, selector and game details survive, so a later InitFrontEnd
// carries on where it left off. The icons, background and hotkey list are released either way.
void FullscreenUI::TearDown(bool clearState)
{
	FrontEndState& s = s_state;
	if (clearState)
	{
		ClearSettingsWindowState();
		ClearGameListWindowState();
		s.selectorOpen = false;
		s.selectorOptionIndex = -1;
		s.selectorLoading = false;
		s.selectorResumeMode = false;
		s.selectorGamePath.clear();
		s.coverDownloaderOpen = false;
		s.gameListDirectories.clear();

		s.currentGameTitle.clear();
		s.currentGameSubtitle.clear();
		s.currentGameSerial.clear();
		s.currentGamePath.clear();
		s.currentDiscCrc = 0;

		s.mainWindow = MainWindowType::None;
		s.pauseSubMenu = 0;
		s.pauseMenuWasOpen = false;
		s.pausedOnMenuOpen = false;
		s.aboutOpen = false;
	}

	// No creation worker may outlive the front end: each stops at its next check and is waited for
	// while the progress dialogs it closes still exist.
	HddCreateInProgress::CancelAll();
	s.hotkeyList.clear();
	ReleaseBackground();
	DestroyResources();
	ImGuiFullscreen::Shutdown(clearState);
	s.running = false;
	s.startFailed = false;
}

// ---- Main window ----

FullscreenUI::MainWindowType FullscreenUI::CurrentMainWindow()
{
	return s_state.mainWindow;
}

// Unlike SetMainWindow it also asks for a focus reset, so navigation does not keep pointing at an
// item of the window just left.
void FullscreenUI::SwitchToMainWindow(MainWindowType window)
{
	s_state.mainWindow = window;
	ImGuiFullscreen::RequestFocusReset(kFocusWindowChanged);
}

void FullscreenUI::SetMainWindow(MainWindowType window)
{
	s_state.mainWindow = window;
}

// Closing the pause menu first resumes a machine that the menu paused. With a machine active the
// game itself is the main screen, so no window is set; without one ClosePauseMenu does nothing and
// the setting picks the game list or the landing screen.
void FullscreenUI::ReturnToMainWindow()
{
	ClosePauseMenu();
	if (VMManager::HasActiveVM())
	{
		s_state.mainWindow = MainWindowType::None;
		return;
	}
	if (Host::ReadBaseBool(kSection, "FullscreenUIDefaultToGameList", false))
		SwitchToGameList();
	else
		SwitchToMainWindow(MainWindowType::Landing);
}

void FullscreenUI::BackToPreviousScreen()
{
	if (VMManager::HasActiveVM() && s_state.pauseMenuWasOpen)
		SwitchToMainWindow(MainWindowType::PauseMenu);
	else
		ReturnToMainWindow();
}

void FullscreenUI::ReturnToPreviousWindow()
{
	BackToPreviousScreen();
}

void FullscreenUI::SwitchToLanding()
{
	SwitchToMainWindow(MainWindowType::Landing);
}

void FullscreenUI::SwitchToGameList()
{
	FrontEndState& s = s_state;
	s.mainWindow = MainWindowType::GameList;
	s.gameListRebuildRequested = true;
	s.gameListView = Host::ReadBaseInt(kSection, "DefaultFullscreenUIGameView", 0);
	{
		const auto lock = Host::LockSettings();
		if (SettingsInterface* base = Host::Internal::BaseSettingsLayer())
			LoadGameListDirectories(*base);
	}
	ImGuiFullscreen::RequestFocusReset(kFocusWindowChanged);
}

void FullscreenUI::LoadGameListDirectories(SettingsInterface& si)
{
	// Rebuilds the list from scratch: plain folders first with the flag false, then the recursive
	// ones with it true. A folder stored under both keys appears twice.
	std::vector<GameListDirectory>& list = s_state.gameListDirectories;
	list.clear();
	for (std::string& path : si.LookupStringList("GameList", "Paths"))
		list.push_back({std::move(path), false});
	for (std::string& path : si.LookupStringList("GameList", "RecursivePaths"))
		list.push_back({std::move(path), true});
}

std::vector<FullscreenUI::GameListDirectory>& FullscreenUI::GameListDirectories()
{
	return s_state.gameListDirectories;
}

// ---- VM hooks ----

void FullscreenUI::OnVMStarted()
{
	if (!s_state.running)
		return;
	MTGS::PostToGSThread([]() {
		if (!s_state.running)
			return;
		SwitchToMainWindow(MainWindowType::None);
	});
}

void FullscreenUI::OnVMDestroyed()
{
	if (!s_state.running)
		return;
	MTGS::PostToGSThread([]() {
		FrontEndState& s = s_state;
		if (!s.running)
			return;
		// Reset by hand because ClosePauseMenu, reached through ReturnToMainWindow, returns early
		// once no machine is active and would leave these flags for the next game.
		s.pauseMenuWasOpen = false;
		s.pausedOnMenuOpen = false;
		s.pauseSubMenu = 0;
		ReturnToMainWindow();
	});
}

void FullscreenUI::OnVMResumed()
{
	if (!s_state.running)
		return;
	MTGS::PostToGSThread([]() {
		FrontEndState& s = s_state;
		if (!s.running || !IsPauseWindow(s.mainWindow))
			return;
		s.mainWindow = MainWindowType::None;
		s.pauseSubMenu = 0;
		s.pauseMenuWasOpen = false;
		ImGuiFullscreen::RequestFocusReset(kFocusWindowChanged);
	});
}

void FullscreenUI::GameChanged(std::string path, std::string serial, std::string title, std::uint32_t discCrc,
	std::uint32_t crc)
{
	if (!s_state.running)
		return;
	MTGS::PostToGSThread([path = std::move(path), serial = std::move(serial), title = std::move(title), discCrc,
							 crc]() mutable {
		if (!s_state.running)
			return;
		SetCurrentGameInfo(std::move(path), std::move(serial), std::move(title), discCrc, crc);
	});
}

void FullscreenUI::SetCurrentGameInfo(std::string path, std::string serial, std::string title, std::uint32_t discCrc,
	std::uint32_t crc)
{
	FrontEndState& s = s_state;
	// Built before serial is moved away. Serial "TEST-00001" with crc 0x1A2B gives "TEST-00001 /
	// 00001A2B"; without a serial the subtitle is empty, whatever the crc.
	s.currentGameSubtitle = serial.empty() ? std::string() : fmt::format("{} / {:08X}", serial, crc);
	s.currentGameTitle = std::move(title);
	s.currentGameSerial = std::move(serial);
	s.currentGamePath = std::move(path);
	s.currentDiscCrc = discCrc;
}

void FullscreenUI::CheckForConfigChanges(const OlvixConfig& old)
{
	// The checks below compare old with CurrentConfig, which must already hold the new settings at
	// this point. Theme and background are not compared but refreshed on every call.
	if (!s_state.running)
		return;

	MTGS::PostToGSThread([]() {
		if (!s_state.running)
			return;
		ApplyStoredTheme();
		LoadCustomBackground();
	});

	// When achievements are switched off, their windows must not stay current. The wait after
	// posting holds the caller until the GS thread has dealt with the switch, so it does not carry
	// on while such a window may still be drawn.
	if (old.Achievements.Enabled && !CurrentConfig.Achievements.Enabled)
	{
		MTGS::PostToGSThread([]() {
			FrontEndState& s = s_state;
			if (!s.running || !InAchievementsWindows(s.mainWindow))
				return;
			if (VMManager::HasActiveVM() && s.pauseMenuWasOpen)
				SwitchToMainWindow(MainWindowType::PauseMenu);
			else
				ReturnToMainWindow();
		});
		MTGS::WaitGS(false, false, false);
	}

	if (old.BiosFilePath() != CurrentConfig.BiosFilePath())
	{
		MTGS::PostToGSThread([]() {
			if (s_state.running)
				RefreshGlyphStyle();
		});
	}
}

// ---- Pause menu ----

void FullscreenUI::OpenPauseMenu()
{
	// The request is also handed to the host's service observer, where tests of the hotkeys see it.
	Host::Internal::NotifyServiceObserver("FullscreenUI::OpenPauseMenu");
	if (!VMManager::HasActiveVM())
		return;
	// An open save-state selector uses up the request: it is dismissed, and the pause menu needs
	// another one.
	if (SaveStateSelectorUI::IsShown())
	{
		SaveStateSelectorUI::Dismiss();
		return;
	}
	MTGS::PostToGSThread([]() {
		FrontEndState& s = s_state;
		// With a window already current the request is dropped, which also protects
		// pausedOnMenuOpen: a second pass would find the machine paused by the menu and record
		// that as a pause from before it.
		if (!ImGuiManager::BringUpFullscreenUI() || s.mainWindow != MainWindowType::None)
			return;
		// Noted before the menu pauses anything, so that ClosePauseMenu can tell two cases apart:
		// a machine that was running is resumed, one that was already paused stays paused.
		s.pausedOnMenuOpen = IsVMPaused();
		if (Host::ReadEffectiveBool(kSection, "PauseOnMenu", true) && !s.pausedOnMenuOpen)
			PauseForMenuOpen();
		s.pauseMenuWasOpen = true;
		ImGuiFullscreen::ShowNavigationCursor();
		s.pauseSubMenu = 0;
		SwitchToMainWindow(MainWindowType::PauseMenu);
	});
}

void FullscreenUI::PauseForMenuOpen()
{
	Host::RunOnCPUThread([]() { VMManager::PauseOrResume(true); });
}

void FullscreenUI::ClosePauseMenu()
{
	FrontEndState& s = s_state;
	if (!s.running || !VMManager::HasActiveVM())
		return;
	if (IsVMPaused() && !s.pausedOnMenuOpen)
		Host::RunOnCPUThread([]() { VMManager::PauseOrResume(false); });
	s.mainWindow = MainWindowType::None;
	s.pauseSubMenu = 0;
	s.pauseMenuWasOpen = false;
	ImGuiFullscreen::RequestFocusReset(kFocusWindowChanged);
}

float FullscreenUI::BackgroundBlurScale()
{
	const FrontEndState& s = s_state;
	if (!s.running || !VMManager::HasActiveVM())
		return 0.0f;
	if (IsPauseWindow(s.mainWindow) || s.selectorOpen || ImGuiFullscreen::IsFileSelectorOpen() ||
		ImGuiFullscreen::IsMessageDialogOpen())
		return 0.5f * ImGuiFullscreen::InverseLayoutScale();
	return 0.0f;
}

// ---- Custom background ----

void FullscreenUI::LoadCustomBackground()
{
	FrontEndState& s = s_state;
	std::string path = Host::ReadBaseString(kSection, "FSUIBackgroundPath", "");
	if (path.empty())
	{
		ReleaseBackground();
		return;
	}
	if (path == s.backgroundPath && s.backgroundTexture)
	{
		s.backgroundEnabled = true;
		return;
	}
	if (!Path::IsRootedPath(path))
		path = Path::JoinPath(DataFolders::DataRoot, path);

	// The rejected cases fall through to the release at the end, so an earlier image does not stay
	// up when the new path cannot be used.
	if (!FileSystem::IsFile(path))
		Logging::InfoWarningPrintf("Custom background file not found: %s", path.c_str());
	else if (EndsWithNoCase(path, ".gif"))
		Logging::InfoWarningPrintf("GIF files aren't supported as backgrounds: %s", path.c_str());
	else if (EndsWithNoCase(path, ".webp"))
		Logging::InfoWarningPrintf("WebP files aren't supported as backgrounds: %s", path.c_str());
	else
	{
		s.backgroundTexture = ImGuiFullscreen::LoadTexture(path);
		if (s.backgroundTexture)
		{
			s.backgroundPath = std::move(path);
			s.backgroundEnabled = true;
			return;
		}
		Logging::InfoErrorPrintf("Failed to load custom background: %s", path.c_str());
		s.backgroundPath.clear();
		s.backgroundEnabled = false;
		return;
	}
	ReleaseBackground();
}

void FullscreenUI::DrawCustomBackground()
{
	FrontEndState& s = s_state;
	if (!s.backgroundEnabled || !s.backgroundTexture)
		return;

	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const float dw = display.x;
	const float dh = display.y;
	const float tw = static_cast<float>(s.backgroundTexture->Width());
	const float th = static_cast<float>(s.backgroundTexture->Height());

	const float opacity = Host::ReadBaseFloat(kSection, "FSUIBackgroundOpacity", 100.0f);
	// Turns percent into an alpha byte by truncation: 100 gives 255 and 50 gives 127. The shift
	// puts it in the top byte over white, so the image keeps its colours and only its opacity
	// changes.
	const std::uint32_t alpha = static_cast<std::uint32_t>(static_cast<std::int32_t>(opacity * 2.55f)) & 0xFFu;
	const ImU32 colour = (alpha << 24) | 0x00FFFFFFu;
	const std::string mode = Host::ReadBaseString(kSection, "FSUIBackgroundMode", "fit");

	// Makes the window background transparent, as the image lies in the background draw list
	// beneath it. Render saves the colour before calling and puts it back at the end of the frame.
	ImGuiFullscreen::MutableTheme().UIBackgroundColor.w = 0.0f;

	ImDrawList* list = ImGui::GetBackgroundDrawList();
	const ImTextureID texture = s.backgroundTexture->HostHandle();
	const auto centred = [&](float width, float height) {
		const ImVec2 min((dw - width) * 0.5f, (dh - height) * 0.5f);
		list->AddImage(texture, min, ImVec2(min.x + width, min.y + height), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), colour);
	};

	if (mode == "stretch")
	{
		list->AddImage(texture, ImVec2(0.0f, 0.0f), display, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), colour);
	}
	else if (mode == "center")
	{
		centred(tw, th);
	}
	else if (mode == "fill")
	{
		// Takes the larger of the two scales, so the display is covered and the excess runs off
		// the edges. A 1000 by 1000 image on 1920 by 1080 is scaled by 1.92 and starts 420 pixels
		// above the top.
		const float k = (dw / dh < tw / th) ? dh / th : dw / tw;
		centred(tw * k, th * k);
	}
	else if (mode == "tile")
	{
		constexpr float kMaxTiles = 16384.0f;
		float tileW = tw;
		float tileH = th;
		float columns = std::ceil(dw / tileW);
		float rows = std::ceil(dh / tileH);
		// Tiles are enlarged when a tiny image would need too many draws. A 1 by 1 image on 1920
		// by 1080 asks for 2073600 tiles; grow is 11.25, which leaves 171 by 96. Rounding up can
		// pass kMaxTiles slightly, here with 16416.
		if (columns * rows > kMaxTiles)
		{
			const float grow = std::sqrt(columns * rows / kMaxTiles);
			tileW *= grow;
			tileH *= grow;
			columns = std::ceil(dw / tileW);
			rows = std::ceil(dh / tileH);
		}
		for (std::int32_t r = 0; r < static_cast<std::int32_t>(rows); r++)
		{
			for (std::int32_t c = 0; c < static_cast<std::int32_t>(columns); c++)
			{
				const ImVec2 min(c * tileW, r * tileH);
				// The last column and row are cut at the display edge, and the texture coordinates
				// shrink to match, so the image is cropped and not squeezed. With 100-pixel tiles
				// on a width of 1920 the last one is 20 wide and ends at 0.2.
				const ImVec2 max(std::min(min.x + tileW, dw), std::min(min.y + tileH, dh));
				const ImVec2 uv1((max.x - min.x) / tileW, (max.y - min.y) / tileH);
				list->AddImage(texture, min, max, ImVec2(0.0f, 0.0f), uv1, colour);
			}
		}
	}
	else
	{
		// Any mode not matched above is treated as "fit": the smaller scale, so the whole image
		// shows. A 1000 by 1000 image on 1920 by 1080 is scaled by 1.08 and leaves 420 pixels free
		// on each side.
		const float k = (dw / dh < tw / th) ? dw / tw : dh / th;
		centred(tw * k, th * k);
	}
}

// ---- The frame ----

void FullscreenUI::Render()
{
	FrontEndState& s = s_state;
	if (!s.running)
		return;

	{
		// Polled every frame so that an edited path takes effect without a restart. The setting
		// itself is remembered, not the result, so a missing file is tried and logged once here
		// instead of in every frame.
		std::string setting = Host::ReadBaseString(kSection, "FSUIBackgroundPath", "");
		if (setting != s.lastBackgroundSetting)
		{
			s.lastBackgroundSetting = std::move(setting);
			LoadCustomBackground();
		}
	}

	// Textures queued since the last frame are recycled before drawing begins, not midway, where a
	// draw list under construction might still refer to them.
	for (std::unique_ptr<GSTexture>& texture : s.textureReleaseList)
		GSDevice::RecycleTexture(texture.release());
	s.textureReleaseList.clear();

	ImGuiFullscreen::UploadLoadedTextures();

	// Read once: the machine can come or go on another thread during the frame, and PushStyleColor
	// and PopStyleColor must stay in balance.
	const bool hasVM = VMManager::HasActiveVM();
	if (hasVM)
	{
		ImVec4 dim = ImGuiFullscreen::Theme().UIBackgroundColor;
		dim.w *= 0.5f;
		ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, dim);
	}

	ImGuiFullscreen::BeginLayout();

	std::optional<ImVec4> savedBackground;
	// The custom image is only for windows up to Settings with no game behind them. The theme
	// colour is saved before DrawCustomBackground zeroes its alpha.
	if (s.mainWindow >= MainWindowType::Landing && s.mainWindow <= MainWindowType::Settings && !hasVM &&
		s.backgroundEnabled && s.backgroundTexture)
	{
		savedBackground = ImGuiFullscreen::Theme().UIBackgroundColor;
		DrawCustomBackground();
	}

	if (s.mainWindow == MainWindowType::None)
	{
		if (CurrentConfig.Achievements.Overlays || CurrentConfig.Achievements.LBOverlays)
			Achievements::RenderIndicatorOverlay();
	}
	else
	{
		DrawMainWindow(s.mainWindow);
	}

	if (s.selectorOpen)
	{
		if (s.selectorResumeMode)
			DrawResumeStateSelector();
		else
			DrawSaveStateSelector(s.selectorLoading);
	}
	if (s.aboutOpen)
		DrawAboutScreen();
	if (s.coverDownloaderOpen)
		DrawCoverDownloaderWindow();
	// The popup is asked for by name as well, so the window is still drawn while ImGui holds it
	// open after the flag was cleared.
	if (s.achievementsLoginOpen || ImGui::IsPopupOpen("RetroAchievements"))
		DrawAchievementsLoginWindow();
	if (s.bindingCaptureKind != 0)
		DrawInputBindingWindow();

	ImGuiFullscreen::FinishFrame();
	if (hasVM)
		ImGui::PopStyleColor();

	// Edits made while drawing are stored once the frame is finished, a whole frame's changes at a
	// time. The flush comes before the CPU thread is asked to apply them.
	if (s.settingsChanged)
	{
		Host::FlushBaseSettings();
		Host::RunOnCPUThread([]() { VMManager::ApplySettingsAndReport(); });
		s.settingsChanged = false;
	}
	if (s.gameSettingsChanged)
		SaveGameSettings();

	if (savedBackground)
		ImGuiFullscreen::MutableTheme().UIBackgroundColor = *savedBackground;

	ImGuiFullscreen::ResetBackState();
}
