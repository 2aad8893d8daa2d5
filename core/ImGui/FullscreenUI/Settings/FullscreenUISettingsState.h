#pragma once

// The settings window's state that its files and the settings pages share: the page shown, the
// per-game copies and lists, the adapters of the graphics page. GS thread only.

#include "core/GameList/GameListEntry.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/VMManager/Patch/Patch.h"

#include <cstdint>
#include <functional>
#include <span>
#include <optional>
#include <string>
#include <vector>

namespace FullscreenUI
{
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

	// The pages offered: the thirteen global ones, or the per-game eight (nine with advanced
	// settings shown), in header order.
	std::span<const std::uint32_t> SettingsPageSet(bool game, bool showAdvanced);
	// The untranslated title of a page; "" past the last.
	const char* SettingsPageTitle(std::uint32_t page);
	// Tests: runs right after the page function, inside the settings lock (null: none).
	using SettingsPageHook = std::function<void(std::uint32_t page)>;
	void SetSettingsPageHookForTest(SettingsPageHook hook);

	// The page index; it survives leaving and re-entering the window.
	std::uint32_t CurrentSettingsPage();
	void SetSettingsPage(std::uint32_t page);
	// The game-list entry whose settings are open, while one is.
	const std::optional<GameListEntry>& GameSettingsEntry();
	// Replaces the entry copy (the summary page after a rescan).
	void SetGameSettingsEntry(const GameListEntry& entry);
	const GameSettingsLists& SettingsLists();
	// The same lists for the patch and cheat pages, which keep the enabled names in step with the
	// game file's "Enable" lists.
	GameSettingsLists& EditableSettingsLists();
	// Starts the capture a binding row asked for this frame; the settings window calls it after
	// releasing the settings lock.
	void StartRequestedInputBinding();

	// The custom background is loaded and shows behind the windows.
	bool CustomBackgroundShown();
} // namespace FullscreenUI
