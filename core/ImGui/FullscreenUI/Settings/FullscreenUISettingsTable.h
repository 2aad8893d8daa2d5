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
		// The three level switches of a processor's clamping; number is the unit (-1 EE FPU, 0 VU0, 1 VU1).
		Clamping,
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
		// Shown only with "UI" "ShowAdvancedSettings" on.
		bool advancedOnly = false;
		// Drawn only while the base layer is edited.
		bool globalOnly = false;
		// A switch of the row's section whose effective value enables the row; read when the row is
		// drawn, so it follows a change made by a row above in the same frame.
		const char* enabledBy = nullptr;
		// Drawn disabled whatever the state.
		bool alwaysDisabled = false;
	};

	// The row's title: the icon and the translated title joined by one blank.
	std::string PageRowTitle(const PageRow& row);
	// Draws one row on the store (the settings lock held); true when a switch changed.
	bool DrawPageRow(SettingsInterface* bsi, const PageRow& row, bool enabled = true);
	// Whether the row belongs in the mode edited and with the advanced flag as given.
	bool PageRowShown(const PageRow& row, bool game, bool showAdvanced);
	// "UI" "ShowAdvancedSettings" of the base layer (the settings lock held).
	bool ShowAdvancedSettings();
	// Every row of the table in order that PageRowShown keeps.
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
	// The advanced page's tables, each name the heading drawn above its rows (none for the first).
	std::span<const PageTable> AdvancedPageTables();
	// The eighteen switches of the game fixes page in drawing order.
	std::span<const PageRow> GameFixRows();

	// Asks before handing the host's settings reset to the CPU thread.
	void DoResetSettings();
} // namespace FullscreenUI
