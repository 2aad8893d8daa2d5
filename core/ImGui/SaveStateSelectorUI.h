#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// The save-state selector: the player steps through the ten save slots of the running game with
// hotkeys and loads or saves the selected one. While stepping, a centred window lists the slots
// (preview, title, age of the save, file name) with a highlight gliding to the selected one and a
// legend of the hotkeys; it closes by itself five seconds after the last step. With the selector
// switched off a step shows an on-screen message instead.
//
// Everything that touches textures or draws runs on the GS thread; stepping and the slot actions
// come from the hotkey thread. The graphics library starts no virtual machine, so nothing steps
// there.
namespace SaveStateSelectorUI
{
	inline constexpr std::int32_t SlotCount = 10;
	// How long the window stays after the last step, in seconds.
	inline constexpr float DefaultOpenSeconds = 5.0f;

	// GS thread: shows the window for duration seconds, rebuilding the list when it was hidden.
	// Without a disc serial only a message says the selector is unavailable.
	void Open(float duration);
	// GS thread: the ten entries of a game's slots, with the previews of the existing states.
	void RefreshList(std::string_view serial, std::uint32_t crc);
	bool IsShown();
	// Hides the window and empties its legend.
	void Dismiss();
	// GS thread: Dismiss, then every preview goes back to the device.
	void DestroyTextures();
	// When the machine shuts down: the previews go back on the GS thread, the entries are emptied
	// and slot 1 is selected again.
	void Clear();

	// Step the selected slot, wrapping round; with openSelector the window opens (or stays open
	// for another five seconds), else the slot message is shown.
	void SelectNextSlot(bool openSelector);
	void SelectPreviousSlot(bool openSelector);
	// The 0-based selected slot.
	std::int32_t SelectedSlot();
	// "Save slot N selected (age)."
	void ShowSlotOSDMessage();

	// The slot actions run on the CPU thread without waiting for it; each dismisses the window.
	void LoadCurrentSlot();
	void LoadCurrentBackupSlot();
	void SaveCurrentSlot();

	// GS thread, once per frame: the last step of the status overlays.
	void Draw();

	// "<binding> - <label>", "Empty" standing in for a binding with no keys.
	std::string FormatLegendEntry(std::string_view binding, std::string_view label);
	// How long ago a state was saved, as the list and the slot message say it.
	std::string FormatSaveAge(std::time_t modificationTime);
	// Tests: what FormatSaveAge takes as the current time (0 for the clock).
	void SetCurrentTimeForTest(std::time_t now);

	// Tests: the shown texts of one entry and whether it has a preview.
	struct EntryView
	{
		std::string title;
		std::string summary;
		std::string fileName;
		bool hasPreview;
	};
	EntryView EntryForTest(std::int32_t index);
	// Tests: the highlight's and the list scroll's current animated values.
	float HighlightYForTest();
	float ScrollYForTest();
} // namespace SaveStateSelectorUI
