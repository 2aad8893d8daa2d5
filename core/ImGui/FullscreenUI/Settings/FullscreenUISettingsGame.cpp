// The settings window's store and per-game state: which store the rows edit, the game settings
// file with its entry copy and patch lists, copying and clearing it, the graphics adapters and the
// capture container choices.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsState.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsTable.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"

#include "common/Path.h"
#include "common/TextUtil.h"
#include "core/Config/HostSettings.h"
#include "core/Config/INISettingsInterface.h"
#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"
#include "core/GS/GS.h"
#include "core/GameList/GameList.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/VMManager/VMManager.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace FullscreenUI
{
	namespace
	{
		constexpr float kToastSeconds = 10.0f;

		std::uint32_t s_settingsPage = 0;
		std::optional<GameListEntry> s_gameEntry;
		GameSettingsLists s_lists;

		// The game file lives in the front end's state, where the frame saves it.
		std::unique_ptr<INISettingsInterface>& GameFile()
		{
			return State().gameSettings;
		}

		void SortByName(std::vector<Patch::PatchInfo>& list)
		{
			std::sort(list.begin(), list.end(),
				[](const Patch::PatchInfo& a, const Patch::PatchInfo& b) { return a.name < b.name; });
		}

		std::string GameFileTitle()
		{
			return std::string(Path::FileTitleOf(GameFile()->GetFileName()));
		}

		// A game list entry's settings (the list lock held); an ELF has no serial of its own.
		void OpenGameSettingsForEntry(const GameListEntry& entry)
		{
			OpenGameSettings(entry.type == GameListEntryType::ELF ? std::string_view() : std::string_view(entry.serial),
				entry.crc);
			s_gameEntry = entry;
			State().gameSettingsEntryPath = entry.path;
		}
	} // namespace

	bool CustomBackgroundShown()
	{
		return State().backgroundEnabled && State().backgroundTexture;
	}

	INISettingsInterface* GameSettingsInterface()
	{
		return GameFile().get();
	}

	bool IsEditingGameSettings(const SettingsInterface* si)
	{
		return si && si == GameFile().get();
	}

	SettingsInterface* EditedSettings(bool game)
	{
		if (game && GameFile())
			return GameFile().get();
		return Host::Internal::BaseSettingsLayer();
	}

	void MarkSettingsChanged(SettingsInterface* si)
	{
		if (!si)
			return;
		if (IsEditingGameSettings(si))
			State().gameSettingsChanged = true;
		else
			State().settingsChanged = true;
	}

	std::uint32_t CurrentSettingsPage()
	{
		return s_settingsPage;
	}

	void SetSettingsPage(std::uint32_t page)
	{
		s_settingsPage = page;
	}

	const std::optional<GameListEntry>& GameSettingsEntry()
	{
		return s_gameEntry;
	}

	void SetGameSettingsEntry(const GameListEntry& entry)
	{
		s_gameEntry = entry;
	}

	const GameSettingsLists& SettingsLists()
	{
		return s_lists;
	}

	GameSettingsLists& EditableSettingsLists()
	{
		return s_lists;
	}

	void ClearSettingsWindowState()
	{
		CancelInputBinding();
		s_lists = {};
	}

	void OpenGlobalSettings()
	{
		s_gameEntry.reset();
		State().gameSettingsEntryPath.clear();
		{
			// The capture hook reads the game file under this lock on the input thread.
			const auto lock = Host::LockSettings();
			GameFile().reset();
		}
		s_lists.patches.clear();
		s_lists.enabledPatches.clear();
		s_lists.cheats.clear();
		s_lists.enabledCheats.clear();
		s_lists.adapters.clear();
		for (GSAdapterDescription& adapter : GSListAdapters(CurrentConfig.GS.Renderer))
			s_lists.adapters.push_back(std::move(adapter.name));
		// No focus reset: the windows that open it ask for one as they close.
		SetMainWindow(MainWindowType::Settings);
		s_settingsPage = static_cast<std::uint32_t>(SettingsPage::Interface);
	}

	void OpenGameSettings(std::string_view serial, std::uint32_t crc)
	{
		s_gameEntry.reset();
		State().gameSettingsEntryPath.clear();
		auto file = std::make_unique<INISettingsInterface>(VMManager::GameSettingsPath(serial, crc));
		{
			// A missing or unreadable file leaves the store empty; it is written on the first change.
			// The old file saves itself on the way out when it holds unsaved changes.
			const auto lock = Host::LockSettings();
			file->LoadFromFile();
			GameFile() = std::move(file);
			LoadPatchList(serial, crc);
		}
		s_settingsPage = static_cast<std::uint32_t>(SettingsPage::Summary);
		SwitchToMainWindow(MainWindowType::Settings);
	}

	void OpenGameSettingsForPath(const std::string& path)
	{
		const auto lock = GameList::AcquireLock();
		const GameListEntry* entry = GameList::FindByPath(path);
		if (!entry)
			return;
		OpenGameSettingsForEntry(*entry);
	}

	void OpenGameSettingsForRunningGame()
	{
		const FrontEndState& state = State();
		if (state.currentGameSerial.empty() || state.currentDiscCrc == 0)
			return;
		const auto lock = GameList::AcquireLock();
		const GameListEntry* entry = GameList::FindByPath(state.currentGamePath);
		if (!entry)
			entry = GameList::FindBySerialAndCrc(state.currentGameSerial, state.currentDiscCrc);
		if (!entry)
			return;
		OpenGameSettingsForEntry(*entry);
	}

	void LoadPatchList(std::string_view serial, std::uint32_t crc)
	{
		// The game file's switches when it holds them, else the base layer's.
		const bool showAllPatches = ReadEffectiveBool(GameFile().get(), "EmuCore", "ShowPatchesForAllCRCs");
		const bool showAllCheats = ReadEffectiveBool(GameFile().get(), "EmuCore", "ShowCheatsForAllCRCs");
		s_lists.patches = Patch::CollectPatchInfo(serial, crc, false, showAllPatches, nullptr);
		s_lists.cheats = Patch::CollectPatchInfo(serial, crc, true, showAllCheats, &s_lists.unlabelledCheats);
		SortByName(s_lists.patches);
		SortByName(s_lists.cheats);
		if (GameFile())
		{
			s_lists.enabledPatches = GameFile()->LookupStringList("Patches", "Enable");
			s_lists.enabledCheats = GameFile()->LookupStringList("Cheats", "Enable");
		}
		else
		{
			s_lists.enabledPatches.clear();
			s_lists.enabledCheats.clear();
		}
	}

	void CopyGlobalToGameSettings()
	{
		if (!GameFile())
			return;
		SettingsInterface* base = Host::Internal::BaseSettingsLayer();
		if (base)
			OlvixConfig::CopySettingsBetween(*GameFile(), *base);
		OlvixConfig::EraseDefaultPatchSwitches(*GameFile());
		State().gameSettingsChanged = true;
		ImGuiFullscreen::ShowBriefMessage("\uF058",
			fmt::format(fmt::runtime(Host::TranslatedView("FullscreenUI",
							"Game settings initialized with global settings for '{}'.")),
				GameFileTitle()),
			kToastSeconds);
	}

	void ClearGameSettingsFile()
	{
		if (!GameFile())
			return;
		OlvixConfig::EraseFromSettings(*GameFile());
		State().gameSettingsChanged = true;
		ImGuiFullscreen::ShowBriefMessage("\uF1F8",
			fmt::format(fmt::runtime(Host::TranslatedView("FullscreenUI", "Game settings have been cleared for '{}'.")),
				GameFileTitle()),
			kToastSeconds);
	}

	namespace
	{
		std::once_flag s_containerOnce;
		std::vector<std::pair<std::string, std::string>> s_containerChoices;
	} // namespace

	void BuildCaptureContainerChoices()
	{
		std::call_once(s_containerOnce, [] {
			for (const char* extension : {"mp4", "mkv", "mov", "avi", "wav", "mp3"})
				s_containerChoices.emplace_back(extension, TextUtil::UpperCased(extension));
		});
	}

	std::span<const std::pair<std::string, std::string>> CaptureContainerChoices()
	{
		BuildCaptureContainerChoices();
		return s_containerChoices;
	}
} // namespace FullscreenUI
