// The summary page of a game's settings: what the game list knows about the game, each detail
// copyable, the disc attached to an ELF, the game's input profile, and filling or clearing the
// game's settings file.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsState.h"

#include "common/SettingsInterface.h"
#include "core/Config/HostSettings.h"
#include "core/Config/INISettingsInterface.h"
#include "core/Config/TranslationCache.h"
#include "core/GameList/GameList.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/FullscreenUI/FullscreenUIGameList.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"
#include "core/SIO/ControllerConfig.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

namespace FullscreenUI
{
	namespace
	{
		// The translation context that Tr looks texts up in, so the literals passed to Tr in this
		// page must exist under it.
		constexpr const char* kContext = "FullscreenUI";
		// Serves as the first choice's label and as the name shown when the settings hold no
		// InputProfileName. It is compared and stored untranslated; only the label goes through
		// Tr.
		constexpr const char* kSharedProfile = "Shared";
		constexpr const char* kIconDisc = "\uF51F";
		// The focus reset that returns the focus to the page after a dialog.
		constexpr std::uint8_t kFocusResetAfterDialog = 2;

		const char* Tr(std::string_view text)
		{
			return Host::TranslatedCText(kContext, text);
		}

		// Translates the title itself, so callers pass the untranslated literal.
		std::string Title(const char* icon, const char* title)
		{
			return fmt::format("{} {}", icon, Tr(title));
		}

		// One detail row that copies the text it shows.
		void CopyRow(const char* icon, const char* title, const std::string& text, const char* message)
		{
			// Only the title and the message are translated. The clipboard gets the text exactly
			// as the row shows it.
			if (ImGuiFullscreen::DetailButton(Title(icon, title).c_str(), text.c_str()))
				PutTextOnClipboard(Tr(message), text);
		}

		// Callback of the file selector. An empty path changes nothing, but the focus reset and
		// the closing of the selector still run. Otherwise the order matters: the path is saved
		// first, then the rescan reads it, then the page's entry is replaced by the rescanned one.
		void ChooseDisc(const std::string& path)
		{
			if (!path.empty())
			{
				{
					// The inner block drops this lock before the rescan, so the function does not
					// keep it while it waits for the game list's lock.
					const auto lock = Host::LockSettings();
					if (INISettingsInterface* game = GameSettingsInterface())
					{
						// Saved at once: the game list reads the disc from the file when it rescans.
						game->SetStringValue("EmuCore", "DiscPath", path.c_str());
						game->Save(nullptr);
					}
				}
				if (const std::optional<GameListEntry>& entry = GameSettingsEntry(); entry)
				{
					// Copied because entry refers to the shared state that SetGameSettingsEntry
					// overwrites below.
					const std::string gamePath = entry->path;
					if (GameList::RescanPath(gamePath))
					{
						// The pointer found points into the game list, so the lock has to last
						// until the entry has been copied out.
						const auto lock = GameList::AcquireLock();
						if (const GameListEntry* refreshed = GameList::FindByPath(gamePath))
							SetGameSettingsEntry(*refreshed);
					}
				}
			}
			ImGuiFullscreen::RequestFocusReset(kFocusResetAfterDialog);
			ImGuiFullscreen::CloseFileSelector();
		}

		// Builds two lists in step: options holds what the dialog shows, names what gets stored.
		// The index the dialog reports is valid for both only while they are filled in the same
		// order, with the shared profile at 0.
		void OpenProfileChoice(SettingsInterface* bsi, const std::string& current)
		{
			ImGuiFullscreen::ChoiceDialogOptions options;
			std::vector<std::string> names;
			options.emplace_back(Tr(kSharedProfile), !current.empty() && current == kSharedProfile);
			names.emplace_back(kSharedProfile);
			for (std::string& name : PadEnumerateInputProfiles())
			{
				// The option copies the name before the next line moves it away, so these two
				// lines can't be swapped.
				options.emplace_back(name, name == current);
				names.push_back(std::move(name));
			}
			// The choice arrives after this function has returned, so the callback keeps this flag
			// instead of bsi and fetches the settings again under the lock.
			const bool game = IsEditingGameSettings(bsi);
			ImGuiFullscreen::ShowChoiceDialog(Tr("Input Profile"), false, std::move(options),
				[game, names = std::move(names)](std::int32_t index, const std::string&, bool) {
					// With two profiles found, names has three items: 0 to 2 are accepted, while
					// -1 or 3 returns before anything is written.
					if (index < 0 || static_cast<std::size_t>(index) >= names.size())
						return;
					const auto lock = Host::LockSettings();
					// The target is tested again below: index 0 deletes the key only in a game's
					// settings, and anywhere else it writes the name "Shared".
					SettingsInterface* target = EditedSettings(game);
					// The shared profile is the absence of the key in a game's file.
					if (index == 0 && IsEditingGameSettings(target))
						target->DeleteValue("EmuCore", "InputProfileName");
					else
						target->SetStringValue("EmuCore", "InputProfileName", names[static_cast<std::size_t>(index)].c_str());
					MarkSettingsChanged(target);
					ImGuiFullscreen::CloseChoiceDialog();
				});
		}

		void DrawDetails(SettingsInterface* bsi, const GameListEntry& entry)
		{
			// Falls back to the normal title when the English one is preferred but empty. Both are
			// members of entry, so the reference stays valid as long as entry does.
			const std::string& title =
				State().preferEnglishTitles && !entry.title_en.empty() ? entry.title_en : entry.title;
			CopyRow("\uF02B", "Title", title, "Game title copied to clipboard.");
			CopyRow("\uF815", "Serial", entry.serial, "Game serial copied to clipboard.");
			// Padded to eight uppercase hex digits, so 0x1A2B3C shows and copies as 001A2B3C.
			CopyRow("\uF121", "CRC", fmt::format("{:08X}", entry.crc), "Game CRC copied to clipboard.");
			CopyRow("\uF466", "Type", GameList::TypeDisplayName(entry.type, true), "Game type copied to clipboard.");
			CopyRow("\uF0AC", "Region", GameList::RegionDisplayName(entry.region, true), "Game region copied to clipboard.");
			CopyRow("\uF005", "Compatibility Rating", GameList::CompatibilityName(entry.compatibility_rating, true),
				"Game compatibility copied to clipboard.");
			CopyRow("\uF07C", "Path", entry.path, "Game path copied to clipboard.");

			// Only an ELF gets the disc row; for other types the key is not even read.
			if (entry.type == GameListEntryType::ELF)
			{
				std::string disc;
				bsi->LookupStringValue("EmuCore", "DiscPath", &disc);
				if (ImGuiFullscreen::DetailButton(Title(kIconDisc, "Disc Path").c_str(), disc.empty() ? "No Disc" : disc.c_str()))
				{
					// ChooseDisc captures nothing: it finds the game again through
					// GameSettingsInterface and GameSettingsEntry when the selector calls it.
					ImGuiFullscreen::ShowFileSelector(fmt::format("{} {}", kIconDisc, Tr("Select Disc Path")), false,
						&ChooseDisc, DiscImageFilters(), std::string());
				}
			}

			std::string profile;
			// A missing key means the shared profile, which matches how OpenProfileChoice stores
			// that choice for a game.
			if (!bsi->LookupStringValue("EmuCore", "InputProfileName", &profile))
				profile = kSharedProfile;
			// By ImGui's convention the part after ## is not displayed but still counts towards
			// the item's id.
			const std::string profileTitle = fmt::format("{} {}##{}", "\u2360", Tr("Input Profile"), "input_profile");
			if (ImGuiFullscreen::ValueButton(profileTitle.c_str(), Tr("The selected input profile will be used for this game."),
					profile.c_str()))
			{
				OpenProfileChoice(bsi, profile);
			}
		}
	} // namespace

	void DrawSummarySettingsPage()
	{
		SettingsInterface* bsi = EditedSettings(true);
		// Must be paired with EndButtonList, so avoid returning early in between.
		ImGuiFullscreen::BeginButtonList(0);

		ImGuiFullscreen::SectionHeading(Tr("Details"));
		// A copy: the disc callback may replace the entry while its rows are still being drawn.
		if (const std::optional<GameListEntry> entry = GameSettingsEntry())
		{
			DrawDetails(bsi, *entry);
		}
		else
		{
			// Shown as plain information: the press result is ignored. The options below stay
			// available without an entry.
			ImGuiFullscreen::DetailButton(
				Title("\uF05E", "Cannot show details for games which were not scanned in the game list.").c_str(), "");
		}

		ImGuiFullscreen::SectionHeading(Tr("Options"));
		if (ImGuiFullscreen::DetailButton(
				Title("\uF0C5", "Copy Settings").c_str(), Tr("Copies the current global settings to this game.")))
		{
			CopyGlobalToGameSettings();
		}
		if (ImGuiFullscreen::DetailButton(Title("\uF1F8", "Clear Settings").c_str(), Tr("Clears all settings set for this game.")))
			ClearGameSettingsFile();

		ImGuiFullscreen::EndButtonList();
	}
} // namespace FullscreenUI
