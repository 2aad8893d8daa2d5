// The patch and cheat pages of a game's settings: a switch per group found in the game's qorba
// files, kept in step with the game file's "Enable" list, the option to list every CRC of the
// serial, and the warnings.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsState.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsTable.h"

#include "common/SettingsInterface.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

namespace FullscreenUI
{
	namespace
	{
		constexpr const char* kContext = "FullscreenUI";
		constexpr const char* kEnableKey = "Enable";
		// Notes under the groups are lower than setting rows.
		constexpr float kNoteRowHeight = 26.0f;

		const char* Tr(const char* text)
		{
			return Host::TranslatedCText(kContext, text);
		}

		void Note(const char* text)
		{
			ImGuiFullscreen::RowButtonTitleOnly(text, false, false, kNoteRowHeight, FontSlot::Medium);
		}

		// Removes the stored names equal to name byte for byte. A store may drop names differing only
		// in case as well; those belong to other groups (matching is exact) and are put back.
		void RemoveExactName(SettingsInterface* bsi, const char* section, const std::string& name)
		{
			std::vector<std::string> wanted = bsi->LookupStringList(section, kEnableKey);
			std::erase(wanted, name);
			bsi->RemoveFromStringList(section, kEnableKey, name.c_str());
			if (bsi->LookupStringList(section, kEnableKey) != wanted)
				bsi->SetStringList(section, kEnableKey, wanted);
		}
	} // namespace

	void DrawPatchListPage(std::int32_t cheatsPage)
	{
		const bool cheats = cheatsPage != 0;
		SettingsInterface* bsi = EditedSettings(true);
		GameSettingsLists& lists = EditableSettingsLists();
		const char* section = cheats ? "Cheats" : "Patches";
		// Read before the rows: turning "Enable Cheats" on enables the groups from the next frame.
		const bool enabled = !cheats || ReadEffectiveBool(bsi, "EmuCore", "EnableCheats");

		ImGuiFullscreen::BeginButtonList(0);
		ImGuiFullscreen::SectionHeading(Tr("Settings"));
		bool showAllChanged;
		if (cheats)
		{
			DrawSwitchSetting(bsi, fmt::format("{} {}", "\uE2CA", Tr("Enable Cheats")).c_str(),
				Tr("Enables loading cheats from qorba files."), "EmuCore", "EnableCheats", false);
			showAllChanged = DrawSwitchSetting(bsi,
				fmt::format("{} {}", "\uF5FD", Tr("Show Cheats For All CRCs")).c_str(),
				Tr("Toggles scanning cheat files for all CRCs of the game. With this enabled available cheats for the "
				   "game serial with different CRCs will also be loaded."),
				"EmuCore", "ShowCheatsForAllCRCs", false);
		}
		else
		{
			showAllChanged = DrawSwitchSetting(bsi,
				fmt::format("{} {}", "\uF5FD", Tr("Show Patches For All CRCs")).c_str(),
				Tr("Toggles scanning patch files for all CRCs of the game. With this enabled available patches for the "
				   "game serial with different CRCs will also be loaded."),
				"EmuCore", "ShowPatchesForAllCRCs", false);
		}
		// Without a game-list entry the new setting applies when the game's settings are next opened.
		if (showAllChanged && GameSettingsEntry())
		{
			const GameListEntry& entry = *GameSettingsEntry();
			LoadPatchList(entry.type == GameListEntryType::ELF ? std::string_view() : std::string_view(entry.serial),
				entry.crc);
		}

		const std::vector<Patch::PatchInfo>& groups = cheats ? lists.cheats : lists.patches;
		std::vector<std::string>& enabledNames = cheats ? lists.enabledCheats : lists.enabledPatches;
		if (groups.empty())
			Note(Tr(cheats ? "No cheats are available for this game." : "No patches are available for this game."));
		else
			ImGuiFullscreen::SectionHeading(Tr(cheats ? "Cheat Codes" : "Game Patches"));

		for (std::size_t i = 0; i < groups.size(); i++)
		{
			const Patch::PatchInfo& group = groups[i];
			const auto found = std::find(enabledNames.begin(), enabledNames.end(), group.name);
			bool on = found != enabledNames.end();
			// Names are the files' own and may repeat across CRCs: the index keeps the items apart.
			ImGui::PushID(static_cast<int>(i));
			const bool toggled =
				ImGuiFullscreen::SwitchButton(group.name.c_str(), group.description.c_str(), &on, enabled);
			ImGui::PopID();
			if (!toggled)
				continue;
			if (on)
			{
				bsi->AddToStringList(section, kEnableKey, group.name.c_str());
				enabledNames.push_back(group.name);
			}
			else
			{
				RemoveExactName(bsi, section, group.name);
				if (found != enabledNames.end())
					enabledNames.erase(found);
			}
			MarkSettingsChanged(bsi);
		}

		if (cheats && lists.unlabelledCheats != 0)
		{
			const std::string text = fmt::format(fmt::runtime(Tr(enabled ?
					"{} unlabelled patch codes will automatically activate." :
					"{} unlabelled patch codes found but not enabled.")),
				lists.unlabelledCheats);
			Note(text.c_str());
		}
		if (!groups.empty() || (cheats && lists.unlabelledCheats != 0))
		{
			Note(Tr(cheats ? "Activating cheats can cause unpredictable behavior, crashing, soft-locks, or broken saved "
							 "games." :
							 "Activating game patches can cause unpredictable behavior, crashing, soft-locks, or "
							 "broken saved games."));
			Note(Tr("Use patches at your own risk, the OLVIX team will provide no support for users who have enabled "
					"game patches."));
		}
		ImGuiFullscreen::EndButtonList();
	}
} // namespace FullscreenUI
