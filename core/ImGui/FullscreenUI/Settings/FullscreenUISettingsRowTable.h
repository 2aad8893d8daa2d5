#pragma once

// The rows of the advanced and game fixes pages as constant tables: what each row edits, how it
// is drawn and when it is shown. The pages draw from them; tests read them to check every default
// against what the configuration loads from an empty store.

#include <cstdint>
#include <span>

class SettingsInterface;

namespace FullscreenUI
{
	enum class SettingRowKind : std::uint8_t
	{
		Switch,
		IntList,
		// The three level switches of a processor; value is the unit (-1 EE FPU, 0 VU0, 1 VU1).
		Clamping,
		IntStepper,
	};

	struct SettingRowSpec
	{
		const char* icon;
		// Untranslated; translated under "FullscreenUI" when drawn.
		const char* title;
		const char* summary;
		const char* section;
		const char* key;
		SettingRowKind kind;
		// The default (a switch: 0 or 1), or the clamping unit.
		int value;
		// IntList labels, untranslated, for values 0 to size - 1.
		std::span<const char* const> options = {};
		// IntStepper range, step 1.
		int minimum = 0;
		int maximum = 0;
		// Shown only with "UI" "ShowAdvancedSettings" on.
		bool advancedOnly = true;
		// Drawn only while the base layer is edited.
		bool globalOnly = false;
		// An "EmuCore" switch whose effective value enables the row (read after the rows before).
		const char* enabledBy = nullptr;
		// Drawn disabled whatever the state.
		bool alwaysDisabled = false;
	};

	struct SettingSectionSpec
	{
		// Untranslated heading; null for rows drawn before any heading.
		const char* heading;
		std::span<const SettingRowSpec> rows;
	};

	// The advanced page in drawing order.
	std::span<const SettingSectionSpec> AdvancedPageSections();
	// The eighteen switches of the game fixes page in drawing order.
	std::span<const SettingRowSpec> GameFixRows();
	// Draws one row on the store (the settings lock held); true when a switch changed.
	bool DrawSettingRow(SettingsInterface* bsi, const SettingRowSpec& row, bool enabled);
} // namespace FullscreenUI
