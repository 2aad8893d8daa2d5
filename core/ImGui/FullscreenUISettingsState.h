#pragma once

// The settings window's state that its files and the settings pages share: the page shown, the
// per-game copies and lists, the adapters of the graphics page. GS thread only.

#include "core/GameList/GameListEntry.h"
#include "core/VMManager/Patch/Patch.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace FullscreenUI
{
	// Stand-ins until the front end's state lands.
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
	void SetMainWindow(MainWindowType type);
	MainWindowType CurrentMainWindow();
	void SetSettingsChanged();
	void SetGameSettingsChanged();
	bool SettingsChanged();
	bool GameSettingsChanged();
	void ClearSettingsChangedFlags();

	// Pages of the settings window by their index.
	enum class SettingsPage : std::uint32_t
	{
		Summary = 0,
		Interface = 1,
		BIOS = 2,
		Emulation = 3,
		Graphics = 4,
		OSD = 5,
		Audio = 6,
		MemoryCard = 7,
		NetworkHDD = 8,
		Folders = 9,
		Achievements = 10,
		Controller = 11,
		Hotkey = 12,
		Advanced = 13,
		Patches = 14,
		Cheats = 15,
		GameFixes = 16,
		Count = 17,
	};

	struct GameSettingsLists
	{
		std::vector<Patch::PatchInfo> patches;
		std::vector<std::string> enabledPatches;
		std::vector<Patch::PatchInfo> cheats;
		std::vector<std::string> enabledCheats;
		std::uint32_t unlabelledCheats = 0;
		std::vector<std::string> adapters;
	};

	// The page index; it survives leaving and re-entering the window.
	std::uint32_t CurrentSettingsPage();
	void SetSettingsPage(std::uint32_t page);
	// The game-list entry whose settings are open, while one is.
	const std::optional<GameListEntry>& GameSettingsEntry();
	const GameSettingsLists& SettingsLists();
	// The front end's teardown: the per-game lists and the adapters emptied.
	void ClearSettingsLists();

	// Starts the capture a binding row asked for this frame; the settings window calls it after
	// releasing the settings lock.
	void StartRequestedInputBinding();

	// Empties the game list's cover path cache, so that covers are looked up again in the
	// folders just chosen.
	void ClearCoverCache();
} // namespace FullscreenUI
