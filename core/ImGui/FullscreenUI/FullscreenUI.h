#pragma once

#include "common/SmallString.h"

#include <imgui.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct OlvixConfig;
class GSTexture;
class SettingsInterface;

namespace VMManager
{
	struct VMBootParameters;
}

// The full-screen front end: a menu system drawn over the presented frame on the GS thread. It is
// dormant until the on-screen display starts it (InitFrontEnd); until then, and after TearDown,
// the frame, the VM hooks and the queries do nothing or answer false or 0. Its state belongs to
// the GS thread: the VM hooks, called on the CPU thread, queue their work there, and its actions
// on the machine go to the CPU thread through Host::RunOnCPUThread without waiting.
namespace FullscreenUI
{
	// The current main window; at most one shows.
	enum class MainWindowType : std::uint32_t
	{
		None = 0,
		Landing = 1,
		StartGame = 2,
		Exit = 3,
		GameList = 4,
		GameListSettings = 5,
		Settings = 6,
		PauseMenu = 7,
		Achievements = 8,
		Leaderboards = 9,
	};

	// ---- Start, teardown and the frame ----
	// Starts the front end once (the theme, the glyph style, the icons, the custom background and
	// the first window); false without the placeholder image, and then at once until TearDown.
	bool InitFrontEnd();
	bool IsRunning();
	// Whether one of its windows, dialogs or overlay windows is showing; the overlays give way then.
	bool IsWindowShown();
	// Tests of the overlays: IsWindowShown answers true as if a window of the front end showed.
	void SetWindowShownForTest(bool shown);
	// Renders the banner and the six compatibility stars again at the current layout scale.
	void ReloadIcons();
	bool LoadIcons();
	// Releases the banner and stars and hands the texture release list back to the device's pool.
	void DestroyResources();
	// Shuts it down; clearState forgets the windows, the pause flags, the selector and the game.
	void TearDown(bool clearState);
	// One frame of the front end inside the presented frame; then the changed settings are saved.
	void Render();
	// While a menu covers a running game: the factor (0.5 / layout scale) by which the renderer
	// downscales and blurs the frame behind it; 0 otherwise.
	float BackgroundBlurScale();

	// ---- The main window ----
	MainWindowType CurrentMainWindow();
	// Makes the window current and asks for a focus reset of the window-change kind (3).
	void SwitchToMainWindow(MainWindowType window);
	// Makes the window current without a focus reset.
	void SetMainWindow(MainWindowType window);
	// Closes the pause menu, then: with a machine no main window; without one the game list (when
	// "UI"/"FullscreenUIDefaultToGameList" is set) or the landing window.
	void ReturnToMainWindow();
	// Back from a window opened over the pause menu (settings, achievements, leaderboards): the
	// pause menu again when it was open over a machine, else ReturnToMainWindow.
	void BackToPreviousScreen();
	// The same as BackToPreviousScreen, under the name some windows use.
	void ReturnToPreviousWindow();
	void SwitchToLanding();
	// The game list in the stored view, its sorted list rebuilt and its folders reloaded.
	void SwitchToGameList();
	// Rebuilds the game-list folder list from "GameList"/"Paths" and "GameList"/"RecursivePaths".
	void LoadGameListDirectories(SettingsInterface& si);
	struct GameListDirectory
	{
		std::string path;
		bool recursive;
	};
	std::vector<GameListDirectory>& GameListDirectories();

	// ---- VM hooks (CPU thread; the work is queued on the GS thread) ----
	void OnVMStarted();
	void OnVMDestroyed();
	// The machine resumed: the settings, pause, achievements and leaderboards windows close.
	void OnVMResumed();
	void GameChanged(std::string path, std::string serial, std::string title, std::uint32_t discCrc, std::uint32_t crc);
	// The settings were applied: the theme and background follow, the achievements windows close
	// when achievements were turned off, and the glyph style follows a new BIOS.
	void CheckForConfigChanges(const OlvixConfig& old);
	// The current game fields (GS thread); the subtitle is "{serial} / {CRC:08X}".
	void SetCurrentGameInfo(std::string path, std::string serial, std::string title, std::uint32_t discCrc,
		std::uint32_t crc);

	// ---- Pause menu ----
	// The pause hotkey: with a machine, the pause menu (the save-state selector dismissed first).
	void OpenPauseMenu();
	// Resumes the machine when the menu paused it, then no main window.
	void ClosePauseMenu();
	// Asks the CPU thread to pause the machine.
	void PauseForMenuOpen();

	// ---- Custom background ----
	void LoadCustomBackground();
	void DrawCustomBackground();

	// ---- Landing, start, exit and about windows ----
	// The heading bar; the area left below it for the menu (above the footer).
	void DrawLandingHeading(ImVec2* menuPosition, ImVec2* menuSize);
	void DrawLandingScreen();
	void DrawStartScreen();
	void DrawExitScreen();
	void DrawAboutScreen();
	void OpenAboutWindow();

	// ---- VM actions (GS thread; the VM half runs on the CPU thread) ----
	void DoStartPath(const std::string& path, std::optional<int> stateIndex = std::nullopt,
		std::optional<bool> fastBoot = std::nullopt);
	void DoStartFile();
	void DoStartBIOS();
	void DoStartDisc(const std::string& drive);
	void DoStartDisc();
	// CPU thread: the boot with its hardcore confirmation and its failure report.
	void DoVMInitialize(const VMManager::VMBootParameters& params, bool switchToLandingOnFailure);
	// Answers true at once while no memory card is being written; else asks the user first.
	void ConfirmIfMemoryCardBusy(std::function<void(bool)> callback);
	void RequestShutdown(bool saveState);
	// The shutdown hotkey's question (any thread): with "UI"/"ConfirmShutdown" set (the default)
	// and a machine, the front end asks on the GS thread whether to shut it down, the game paused
	// meanwhile, and a yes shuts it down as DoShutdown does. False when nothing was asked: the
	// caller stops the machine itself.
	bool AskToConfirmShutdown(bool saveState);
	void DoShutdown(bool saveState);
	void RequestReset();
	void DoReset();
	void RequestChangeDisc();
	void DoChangeDiscFromFile();
	void DoToggleFrameLimit();
	void DoToggleSoftwareRenderer();
	void DoRequestExit();
	void DoDesktopMode();
	void DoToggleFullscreen();
	void ExitFullscreenAndOpenURL(std::string_view url);
	// From any thread: queue the achievements or leaderboards window; false without a machine or
	// an achievements client.
	bool OpenAchievementsWindow();
	bool OpenLeaderboardsWindow();
	void SwitchToAchievementsWindow();
	void SwitchToLeaderboardsWindow();
	bool InAchievementsWindow();
	bool InLeaderboardsWindow();
	std::vector<std::string> BootableFileFilters();
	std::vector<std::string> DiscImageFilters();
	std::vector<std::string> AudioFileFilters();
	std::vector<std::string> ImageFileFilters();

	// ---- Windows of the game list, pause menu, selector and cover downloader ----
	void DrawGameListWindow();
	// The header with the game and the clock, the rows of the current sub-menu, the footer.
	void DrawPauseMenu();
	void DrawSaveStateSelector(bool isLoading);
	void DrawResumeStateSelector();
	void DrawCoverDownloaderWindow();
	// Opens the save-state selector for the running game; false when it lists nothing.
	bool OpenStateSelector(bool isLoading);
	// Teardown with clear state: the selector's entries (previews to the release list), the cover
	// downloader stopped, the cover path cache and the sorted game lists emptied.
	void ClearGameListWindowState();

	// ---- Settings window, game-list settings, login and binding capture ----
	// Drawn by the files in Settings/.
	void DrawSettingsWindow();
	void DrawGameListSettingsWindow();
	void DrawAchievementsLoginWindow();
	void DrawInputBindingWindow();
	void OpenGlobalSettings();
	// The settings a row writes: the open per-game settings when game is set and one is open,
	// else the base layer.
	SettingsInterface* EditedSettings(bool game);
	// Sets the game-settings-changed flag for the open per-game settings, else settings-changed.
	void MarkSettingsChanged(SettingsInterface* si);
	// Teardown with clear state: the hard-disk image creations cancelled, the patch, cheat and
	// adapter lists emptied.
	void ClearSettingsWindowState();

	// ---- Glyph style, hints and small drawing ----
	// Re-reads the prompt glyph style and the confirm/cancel swap from the base settings layer
	// (UpdateGlyphStyle without an interface); the call is also handed to the host's service
	// observer.
	void RefreshGlyphStyle();
	// Section "UI": "FullscreenUIGlyphStyle" chooses the prompt glyphs, "SDL2NintendoLayout" the
	// west/north exchange of a Nintendo controller, "SwapOKFullscreenUI" the accept/cancel swap
	// ("auto": a Nintendo controller, the host's preference or a Japanese, Asian or Chinese BIOS).
	// From the given store, or without one from the base layer under the settings lock.
	void UpdateGlyphStyle(SettingsInterface* si);
	// The footer's standard hints: change selection, select, and back (or cancel).
	void FormatNavigationHints(SmallStringBase& target, bool back);
	void ShowNavigationFooter(bool back);
	void FormatDialogHints(SmallStringBase& target);
	void FormatFileSelectorHints(SmallStringBase& target);
	void FormatInputDialogHints(SmallStringBase& target);
	// The time in the local zone, as the current locale's "%c" writes it.
	SmallString<64> FormatLocalTime(std::time_t time);
	// An image item of the given size in the current window: one texel per pixel from the top-left,
	// or the placeholder stretched and tinted with the theme's background text colour.
	void DrawImage(GSTexture* texture, const ImVec2& size, const ImVec4& tint = ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
	void AddImageToDrawList(ImDrawList* list, GSTexture* texture, const ImVec2& min, const ImVec2& max,
		ImU32 colour = IM_COL32_WHITE);

	// Any thread: why a state could not be loaded from a slot (or its backup) or saved to it. On
	// the GS thread a dialog tells it, holding a running game paused until it closes; with
	// "UI"/"PromptOnStateLoadSaveFailure" off, or no front end, an on-screen message does.
	void ReportStateLoadError(std::string_view message, std::optional<std::int32_t> slot, bool backup);
	void ReportStateSaveError(std::string_view message, std::optional<std::int32_t> slot);
} // namespace FullscreenUI
