#pragma once

// The settings window's pages. The window calls one per frame inside its body panel, with the
// settings lock held; a page draws its rows with the setting rows, widgets and dialogs and reads
// the edit target and the per-game mode from the settings state.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SettingsInterface;
struct ControllerTypeInfo;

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
	// Automatic mapping of one pad (0-7): the device list is taken on the CPU thread, offered on the
	// GS thread, and the chosen device mapped on the CPU thread; the outcome arrives as a toast.
	void StartAutomaticBinding(std::uint32_t pad);
	// Its GS-thread step: the (identifier, display name) pairs as a device choice, or the failure
	// toast for none.
	void OfferAutomaticBindingDevices(std::uint32_t pad, const std::vector<std::pair<std::string, std::string>>& devices);
	// Asks, then writes the default controller, hotkey and USB settings into the edited store.
	void ResetControllerSettings();
	// The profile dialogs: a loaded profile's pad and USB settings (and hotkeys while a game's
	// settings are edited) replace the edited store's; a save rewrites the profile's whole file.
	void DoLoadInputProfile();
	void DoSaveInputProfile();
	// Refuses a name that is not a plain file name (VMManager::IsValidInputProfileName).
	void SaveInputProfileNamed(std::string_view name);
	// A pad's heading: "{icon} {format}" with the port number, and the slot letter while the
	// port's multitap is on.
	std::string ControllerPortHeading(const char* icon, const char* multitapFormat, const char* plainFormat,
		std::uint32_t pad, bool multitap);
	// The macro groups of a pad whose type has bindings, then the type's settings when it has any.
	void DrawControllerMacrosAndSettings(SettingsInterface* bsi, std::uint32_t pad, const ControllerTypeInfo& type,
		bool multitap);
	// Closes every macro group (the open ones are remembered for the program's life; tests start afresh).
	void CollapseControllerMacros();
	void DrawHotkeyPage();
	void DrawAdvancedPage();
	// 0 the patches, 1 the cheats.
	void DrawPatchListPage(std::int32_t cheats);
	void DrawGameFixPage();
} // namespace FullscreenUI
