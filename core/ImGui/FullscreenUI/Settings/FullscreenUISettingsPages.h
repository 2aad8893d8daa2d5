#pragma once

// The settings window's pages. The window calls one per frame inside its body panel, with the
// settings lock held; a page draws its rows with the setting rows, widgets and dialogs and reads
// the edit target and the per-game mode from the settings state.

#include <cstdint>
#include <string>

class SettingsInterface;

namespace FullscreenUI
{
	void DrawSummarySettingsPage();
	void DrawInterfaceSettingsPage();
	void DrawBIOSSettingsPage();
	void DrawEmulationPage();
	void DrawGraphicsPage(SettingsInterface* bsi, bool showAdvanced);
	void DrawOSDSettingsPage();
	void DrawAudioPage();
	void DrawMemoryCardSettingsPage();
	// The card creation chain: name, type, compression for file cards, then CreateMemoryCard, which
	// refuses names with characters a file name may not hold and existing cards.
	void OpenMemoryCardCreateDialog();
	// cardType and fileType are MemcardSlotType and MemcardFileKind values.
	void CreateMemoryCard(std::string name, std::int32_t cardType, std::int32_t fileType, bool compress);
	void DrawNetworkHDDSettingsPage();
	// The last step of the hard-disk image chain: names the image of sizeGb gigabytes in the data
	// root, asks before replacing an existing file, writes the setting into the edited store (the
	// game settings file when game is set and it is still open) and starts the creation when the
	// size fits its addressing mode.
	void CreateHddImage(std::int32_t sizeGb, bool game);
	// Tests: forgets the network adapter list, which is otherwise built once per process.
	void ResetNetworkAdapterListForTest();
	void DrawFolderPage();
	void DrawAchievementsSettingsPage();
	void DrawControllerSettingsPage();
	void DrawHotkeyPage();
	void DrawAdvancedPage();
	// 0 the patches, 1 the cheats.
	void DrawPatchListPage(std::int32_t cheats);
	void DrawGameFixPage();
} // namespace FullscreenUI
