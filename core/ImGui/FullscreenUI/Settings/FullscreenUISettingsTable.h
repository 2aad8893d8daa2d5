#pragma once

// The settings pages' plain rows as constant tables: one entry per row with its key, kind,
// default and options, drawn through the setting rows. Rows that do more than edit one key are
// coded by their pages between the tables. The tables are open so that tests can walk them.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"

#include <cstddef>
#include <cstdint>
#include <span>

class SettingsInterface;

namespace FullscreenUI
{
	enum class PageRowKind : std::uint8_t
	{
		Switch,
		IntList,
		IntSlider,
		IntStepper,
		FloatList,
		StringList,
	};

	struct PageRow
	{
		const char* icon;
		// Untranslated; translated under "FullscreenUI" when drawn.
		const char* title;
		const char* summary;
		const char* section;
		const char* key;
		PageRowKind kind;
		// The default of switches (0 or 1), integer and float rows.
		float number = 0.0f;
		// The default of string lists.
		const char* text = nullptr;
		// Slider and stepper range; the value of an integer list's first label in minimum.
		int minimum = 0;
		int maximum = 0;
		const char* format = "%d";
		bool translateFormat = false;
		const char* const* labels = nullptr;
		const char* const* values = nullptr;
		const float* floats = nullptr;
		std::size_t count = 0;
		bool translateLabels = true;
		// Drawn only while a game's settings are edited.
		bool gameOnly = false;
	};

	// The row's title: the icon and the translated title joined by one blank.
	std::string PageRowTitle(const PageRow& row);
	void DrawPageRow(SettingsInterface* bsi, const PageRow& row, bool enabled = true);
	// Every row of the table in order (game-only rows skipped in global mode).
	void DrawPageRows(SettingsInterface* bsi, std::span<const PageRow> rows, bool enabled = true);
	// The game file's value when bsi is the game file and holds the key, else the base layer's,
	// else false.
	bool ReadEffectiveBool(SettingsInterface* bsi, const char* section, const char* key);

	// The pages' tables, in drawing order; a page draws its own rows between them.
	struct PageTable
	{
		const char* name;
		std::span<const PageRow> rows;
	};
	std::span<const PageTable> EmulationPageTables();
	std::span<const PageTable> InterfacePageTables();
	std::span<const PageTable> OSDPageTables();
	std::span<const PageTable> AudioPageTables();

	// Asks before handing the host's settings reset to the CPU thread.
	void DoResetSettings();
} // namespace FullscreenUI
