// The table-driven setting rows of the settings pages.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsTable.h"

#include "common/SettingsInterface.h"
#include "common/SmallString.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/Host.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"

#include <fmt/format.h>
#include <imgui.h>

namespace FullscreenUI
{
	namespace
	{
		const char* Tr(const char* text)
		{
			return Host::TranslatedCText("FullscreenUI", text);
		}
	} // namespace

	std::string PageRowTitle(const PageRow& row)
	{
		return fmt::format("{} {}", row.icon, Host::TranslatedView("FullscreenUI", row.title));
	}

	// Draws one row by handing its fields to the helper for its kind. The result is true only for
	// a switch that reports a change; the other kinds return false.
	bool DrawPageRow(SettingsInterface* bsi, const PageRow& row, bool enabled)
	{
		const std::string title = PageRowTitle(row);
		const char* summary = Tr(row.summary);
		// The format is translated only where the row asks for it; otherwise it is passed on as
		// written.
		const char* format = row.translateFormat ? Tr(row.format) : row.format;
		// The integer kinds take the number cut towards zero, so 2.9 becomes 2. FloatList uses
		// row.number itself and keeps the fraction.
		const int number = static_cast<int>(row.number);
		// The enabledBy key is looked up in the row's own section, and only if nothing else has
		// already disabled the row.
		enabled = enabled && !row.alwaysDisabled &&
				  (!row.enabledBy || ReadEffectiveBool(bsi, row.section, row.enabledBy));
		// Rows that share a title (the EE's and the IOP's recompiler switches) stay distinct items.
		ImGui::PushID(row.key);
		bool changed = false;
		switch (row.kind)
		{
			// The number acts as a bool here: 0 gives false and any other value true.
			case PageRowKind::Switch:
				changed =
					DrawSwitchSetting(bsi, title.c_str(), summary, row.section, row.key, row.number != 0.0f, enabled);
				break;
			case PageRowKind::IntList:
				DrawIntListSetting(bsi, title.c_str(), summary, row.section, row.key, number, row.labels, row.count,
					row.translateLabels, row.minimum, enabled);
				break;
			case PageRowKind::IntSlider:
				DrawIntSliderSetting(bsi, title.c_str(), summary, row.section, row.key, number, row.minimum, row.maximum,
					format, enabled);
				break;
			// Unlike the slider, the stepper also takes a step, which is fixed at 1 for these
			// rows.
			case PageRowKind::IntStepper:
				DrawIntStepperSetting(bsi, title.c_str(), summary, row.section, row.key, number, row.minimum, row.maximum,
					1, format, enabled);
				break;
			case PageRowKind::FloatList:
				DrawFloatListSetting(bsi, title.c_str(), summary, row.section, row.key, row.number, row.labels,
					row.floats, row.count, row.translateLabels, enabled);
				break;
			case PageRowKind::StringList:
				DrawStringListSetting(bsi, title.c_str(), summary, row.section, row.key, row.text, row.labels,
					row.values, row.count, row.translateLabels, enabled);
				break;
			case PageRowKind::Clamping:
				DrawClampingModeSetting(bsi, title.c_str(), summary, number);
				break;
		}
		// Balances PushID, which is why the cases leave by break and not by return.
		ImGui::PopID();
		return changed;
	}

	// Each flag can only hide a row: a gameOnly row is hidden on global pages, a globalOnly row on
	// a game's pages. A row with both flags would never show.
	bool PageRowShown(const PageRow& row, bool game, bool showAdvanced)
	{
		return (!row.gameOnly || game) && (!row.globalOnly || !game) && (!row.advancedOnly || showAdvanced);
	}

	// Read from the base layer alone, so a game's own file cannot change which rows appear. A
	// missing layer or key gives false.
	bool ShowAdvancedSettings()
	{
		bool value = false;
		if (const SettingsInterface* base = Host::Internal::BaseSettingsLayer())
			base->LookupBoolValue("UI", "ShowAdvancedSettings", &value);
		return value;
	}

	void DrawPageRows(SettingsInterface* bsi, std::span<const PageRow> rows, bool enabled)
	{
		// Both answers are taken once before the loop, so the whole list is filtered by the same
		// state.
		const bool game = IsEditingGameSettings(bsi);
		const bool showAdvanced = ShowAdvancedSettings();
		for (const PageRow& row : rows)
		{
			if (PageRowShown(row, game, showAdvanced))
				DrawPageRow(bsi, row, enabled);
		}
	}

	// The game's value wins when its file has the key, even if it is false: game false with base
	// true gives false. Without the key, or when editing global settings, the base layer decides,
	// and false is the last resort.
	bool ReadEffectiveBool(SettingsInterface* bsi, const char* section, const char* key)
	{
		bool value = false;
		if (IsEditingGameSettings(bsi) && bsi->LookupBoolValue(section, key, &value))
			return value;
		SettingsInterface* base = Host::Internal::BaseSettingsLayer();
		if (base && base->LookupBoolValue(section, key, &value))
			return value;
		return false;
	}

	// Only opens the dialog; the reset is requested from the callback once the user has answered.
	void DoResetSettings()
	{
		ImGuiFullscreen::ShowConfirmDialog(Internal::IconTitle("\U0001F525", "Reset Settings"),
			Tr("Are you sure you want to restore the default settings? Any preferences will be lost."),
			[](bool yes) {
				// Declining leaves the settings untouched and shows no message.
				if (!yes)
					return;
				// Controller settings are kept: only the core group is restored.
				Host::RunOnCPUThread([] { Host::ResetSettingsToDefaults(false, true, false, false, false); });
				ImGuiFullscreen::ShowBriefMessage("\uF058", Tr("Settings reset to defaults."), 10.0f);
			},
			true, "\uF00C Yes", "\uF00D No");
	}
} // namespace FullscreenUI
