/*
 * Finds the INI files that belong to a game and to its input profile, and attaches them to the
 * layered settings store. LoadGameSettingsLayer reads the game's file first, takes the profile
 * name from it and then switches both layers under the settings lock. The two unique pointers own
 * the files while the store is handed raw pointers, so a layer is switched before its old file is
 * freed. ReloadInputBindings decides which store bindings and hotkeys are read from. The override
 * path has a mutex of its own.
 */
#include "core/VMManager/VMManager.h"

#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/INISettingsInterface.h"
#include "core/EE/ElfObject.h"
#include "core/VMManager/VMNeighbourCalls.h"
#include "core/VMManager/VMSettings.h"

#include <fmt/format.h>
#include <memory>
#include <mutex>

namespace
{
	std::mutex s_overrideMutex;
	std::string s_gameSettingsOverride;

	// Layers 1 and 2 while attached, and the profile name the game's settings chose. Changed
	// only under the settings lock.
	std::unique_ptr<INISettingsInterface> s_gameSettings;
	std::unique_ptr<INISettingsInterface> s_inputProfile;
	std::string s_inputProfileName;

	std::string CrcOnlyGameSettingsPath(std::uint32_t crc)
	{
		return Path::JoinPath(DataFolders::GameSettings, fmt::format("{:08X}.ini", crc));
	}

	// Null stands for a failed load, already logged; callers go on as if there were no file. The
	// failure text is a runtime format string and needs one {} for the path.
	std::unique_ptr<INISettingsInterface> LoadIni(const std::string& path, const char* failure)
	{
		auto ini = std::make_unique<INISettingsInterface>(path);
		if (ini->LoadFromFile())
			return ini;
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, fmt::runtime(failure), path);
		return nullptr;
	}
} // namespace

std::string VMManager::GameSettingsPath(std::string_view serial, std::uint32_t crc)
{
	{
		std::lock_guard lock(s_overrideMutex);
		if (!s_gameSettingsOverride.empty())
			return s_gameSettingsOverride;
	}
	// CRCs are padded to eight digits: 0x1A2B with no serial gives 00001A2B.ini, and with serial X
	// it gives X_00001A2B.ini.
	if (serial.empty())
		return CrcOnlyGameSettingsPath(crc);
	return Path::JoinPath(DataFolders::GameSettings,
		fmt::format("{}_{:08X}.ini", Path::WithInvalidFileNameCharsReplaced(serial, true), crc));
}

bool VMManager::HasGameSettingsFile(std::string_view serial, std::uint32_t crc)
{
	// The same fallback as in LoadGameSettingsLayer: a file named by the CRC alone also counts.
	return FileSystem::IsFile(GameSettingsPath(serial, crc)) || FileSystem::IsFile(CrcOnlyGameSettingsPath(crc));
}

bool VMManager::IsValidInputProfileName(std::string_view name)
{
	// Names come from settings files anyone may hand around and from what the user types: each
	// must name a file inside the profiles folder, not a path out of it.
	return !name.empty() && name.find("..") == std::string_view::npos &&
		   Path::WithInvalidFileNameCharsReplaced(name, true) == name;
}

std::string VMManager::InputProfilePath(std::string_view name)
{
	// An empty path means the name was refused; a..b fails as well as .. itself.
	if (!IsValidInputProfileName(name))
		return {};
	return Path::JoinPath(DataFolders::InputProfiles, fmt::format("{}.ini", name));
}

void VMManager::SetGameSettingsOverride(std::string path)
{
	std::lock_guard lock(s_overrideMutex);
	s_gameSettingsOverride = std::move(path);
}

std::string VMManager::InputProfileName()
{
	const std::unique_lock lock = Host::LockSettings();
	return s_inputProfileName;
}

bool VMManager::LoadGameSettingsLayer()
{
	std::unique_ptr<INISettingsInterface> game;
	std::string profileName;
	// A CRC of 0 loads nothing, but the code below still runs and detaches the layers of an
	// earlier game.
	if (const std::uint32_t crc = DiscCrc(); crc != 0)
	{
		std::string path = GameSettingsPath(SerialForGameSettings(), crc);
		if (!FileSystem::IsFile(path))
			path = CrcOnlyGameSettingsPath(crc);
		if (FileSystem::IsFile(path))
		{
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "Loading game settings from '{}'...", path);
			game = LoadIni(path, "Failed to parse game settings ini '{}'");
		}
		else
		{
			Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::Default, "No game settings found (tried '{}')", path);
		}
		if (game)
			game->LookupStringValue("EmuCore", "InputProfileName", &profileName);
	}

	const std::unique_lock lock = Host::LockSettings();
	// False means nothing was attached before and nothing is now; true is returned even if the new
	// files equal the old.
	if (!game && !s_gameSettings && s_inputProfileName.empty())
		return false;

	Host::Internal::AssignGameSettingsLayer(game.get());
	// The old file goes after the switch: nothing reads it any more.
	s_gameSettings = std::move(game);

	std::unique_ptr<INISettingsInterface> profile;
	if (!profileName.empty())
	{
		if (!IsValidInputProfileName(profileName))
		{
			Logging::WriteFormatted(LogLevel::Warning, ConsoleColour::Default,
				"Ignoring input profile '{}': not a plain file name", profileName);
			profileName.clear();
		}
		else if (const std::string path = InputProfilePath(profileName); FileSystem::IsFile(path))
		{
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "Loading input profile from '{}'...", path);
			profile = LoadIni(path, "Failed to parse input profile ini '{}'");
			if (!profile)
				profileName.clear();
		}
		else
		{
			// The name is cleared whenever no profile loads, so InputProfileName reports a name
			// only while that profile is attached.
			profileName.clear();
		}
	}
	Host::Internal::AssignInputProfileSettingsLayer(profile.get());
	s_inputProfile = std::move(profile);
	s_inputProfileName = std::move(profileName);
	return true;
}

// Looks only at the file named by the ELF's CRC, not at the serial or the override. Each failure
// returns an empty string, the same as an INI without a DiscPath.
std::string VMManager::ResolveElfDiscOverride(std::string_view elfPath)
{
	ElfObject elf;
	if (!elf.OpenFile(std::string(elfPath), false, nullptr))
		return {};
	const std::uint32_t crc = elf.GetCRC();
	if (crc == 0)
		return {};
	INISettingsInterface settings(CrcOnlyGameSettingsPath(crc));
	if (!settings.LoadFromFile())
		return {};
	std::string discPath;
	settings.LookupStringValue("EmuCore", "DiscPath", &discPath);
	if (!discPath.empty())
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "Disc override for ELF at '{}' is '{}'", elfPath, discPath);
	return discPath;
}

// The lock is not touched in the body; it is asked for because the last case changes a layer,
// which needs the settings lock held.
void VMManager::ReloadInputBindings(SettingsInterface& si, std::unique_lock<std::mutex>&)
{
	// The call record's arguments: whether bindings and hotkeys come from the profile.
	SettingsInterface* profile = Host::Internal::InputProfileSettingsLayer();
	if (!profile)
	{
		RecordVMNeighbourCall("InputManager::RebuildAllBindings", false, false);
		Internal::RunInputBindingRebuild(si, si, si, false, false);
		return;
	}
	bool profileHotkeys = false;
	profile->LookupBoolValue("Pad", "UseProfileHotkeyBindings", &profileHotkeys);
	if (profileHotkeys)
	{
		RecordVMNeighbourCall("InputManager::RebuildAllBindings", true, true);
		Internal::RunInputBindingRebuild(si, *profile, *profile, true, true);
		return;
	}
	// Hotkeys are read through the layered store; with the profile detached they skip it and come
	// from the game's and the base settings.
	Host::Internal::AssignInputProfileSettingsLayer(nullptr);
	RecordVMNeighbourCall("InputManager::RebuildAllBindings", true, false);
	Internal::RunInputBindingRebuild(si, *profile, si, true, false);
	// Attached again from its owner, which still holds it; leaving it off would hide the profile
	// from later reads.
	Host::Internal::AssignInputProfileSettingsLayer(s_inputProfile.get());
}
