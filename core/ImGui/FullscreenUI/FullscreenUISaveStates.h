#pragma once

// The save-state list the full-screen front end shows for one game: slots 1 to 10 (with their
// backups in load mode) or the resume state alone for the resume prompt. GS thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class GSTexture;
struct GameListEntry;

namespace FullscreenUI
{
	// A screenshot from a state file is shown only up to this size in either direction.
	inline constexpr std::uint32_t MaxPreviewSize = 4096;

	struct StateListEntry
	{
		// The visible title, then "##game_slot_{slot}".
		std::string title;
		std::string summary;
		// Empty for an empty slot.
		std::string path;
		std::unique_ptr<GSTexture> preview;
		// The file's modification time; 0 for an empty slot.
		std::int64_t timestamp = 0;
		// 1 to 10, or -1 for the resume state.
		std::int32_t slot = 0;
	};

	// The resume prompt for a listed game with a resume state; false (nothing changed) without one.
	bool OpenResumePromptForGame(const GameListEntry* entry);
	// The load-state selector over a listed game's slots; false, with a brief message, when it
	// has none.
	bool OpenStateSelectorForGame(const std::string& path);

	std::span<StateListEntry> StateListEntries();
	// Rebuilds the list in the selector's mode; the number of entries.
	std::uint32_t PopulateStateList(std::string_view serial, std::uint32_t crc);
	// Fills the entry from its state file; without one it becomes an empty slot (false).
	bool FillStateListEntry(StateListEntry* entry, std::string_view serial, std::uint32_t crc, std::int32_t slot,
		bool backup);
	void FillEmptyStateListEntry(StateListEntry* entry, std::int32_t slot);
	// Clears the list (previews to the texture release list) and the selector's flags.
	void CloseStateSelector();
	// CPU-thread tasks: load a state file (the listed game's disc swapped in after it, or booted
	// with it without a machine) or save to a slot; failures come back as the reports.
	void DoLoadState(std::string path, std::optional<std::int32_t> slot, bool backup);
	void DoSaveState(std::int32_t slot);
} // namespace FullscreenUI
