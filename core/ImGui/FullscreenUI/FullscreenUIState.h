#pragma once

#include "core/ImGui/FullscreenUI/FullscreenUI.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class GSTexture;
class INISettingsInterface;
struct HotkeyEntry;

// The front end's state shared by its windows. Everything here belongs to the GS thread; the
// windows of the front end read and change it, the frame and the teardown (FullscreenUI.cpp)
// decide what it means between frames. Windows with state of their own keep it in their files.
namespace FullscreenUI
{
	struct FrontEndState
	{
		// Read by the VM hooks on the CPU thread; written here.
		std::atomic<bool> running{false};
		bool startFailed = false;
		MainWindowType mainWindow = MainWindowType::None;

		// The save-state selector or its resume prompt (the game list's windows own the entries).
		bool selectorOpen = false;
		bool selectorResumeMode = false;
		bool selectorLoading = false;
		std::int32_t selectorOptionIndex = -1;
		std::string selectorGamePath;

		bool aboutOpen = false;
		bool coverDownloaderOpen = false;
		bool achievementsLoginOpen = false;
		// A controller-binding capture runs while not 0.
		std::uint8_t bindingCaptureKind = 0;

		// The machine was already paused when the pause menu opened: closing it does not resume.
		bool pausedOnMenuOpen = false;
		// The pause menu was open over the game: windows opened from it return to it.
		bool pauseMenuWasOpen = false;
		std::uint32_t pauseSubMenu = 0;

		bool preferEnglishTitles = false;
		std::int32_t gameListView = 0;
		bool gameListRebuildRequested = false;
		std::vector<GameListDirectory> gameListDirectories;

		std::string currentGameTitle;
		std::string currentGameSubtitle;
		std::string currentGameSerial;
		std::string currentGamePath;
		std::uint32_t currentDiscCrc = 0;

		bool backgroundEnabled = false;
		std::shared_ptr<GSTexture> backgroundTexture;
		std::string backgroundPath;
		std::string lastBackgroundSetting;

		std::shared_ptr<GSTexture> bannerTexture;
		std::array<std::shared_ptr<GSTexture>, 6> starTextures;
		// Textures that left the screen; back to the device's pool at the start of the next frame.
		std::vector<std::unique_ptr<GSTexture>> textureReleaseList;

		// Set by the setting rows, saved and applied at the end of the frame.
		bool settingsChanged = false;
		bool gameSettingsChanged = false;
		// The per-game settings being edited and the path of the game-list entry they belong to.
		std::unique_ptr<INISettingsInterface> gameSettings;
		std::string gameSettingsEntryPath;

		std::vector<const HotkeyEntry*> hotkeyList;
	};

	FrontEndState& State();
} // namespace FullscreenUI

// Helpers the front end's files share.
namespace FullscreenUI::Internal
{
	// The text translated under the context "FullscreenUI" (NUL-terminated).
	const char* Tr(std::string_view message);
	// "{icon} {translated text}".
	std::string IconTitle(const char* icon, std::string_view message);
	// The landing heading's height in pixels and its clock text (the locale's "%X").
	float LandingHeadingHeight();
	std::string FormatHeadingTime(std::time_t time);
	// Tests: the time the heading shows (none: the real clock).
	void SetHeadingClockForTest(std::optional<std::time_t> time);
} // namespace FullscreenUI::Internal
