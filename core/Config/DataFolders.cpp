/*
 * Holds the program-wide folder paths, fills them from the settings and creates the folders on
 * disk. InitProgramRoot must run before InitResourceFolder, which builds on AppRoot. DataRoot and
 * Settings must be set before ReadFromSettings, which resolves the per-kind folders against them,
 * and CreateAll comes after that. One table ties each per-kind folder to its key and default name,
 * and serves both writing the defaults and reading the settings.
 */
#include "core/Config/DataFolders.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"

#include <array>

namespace
{
	// One row per folder kind; the pointer leads to the global string that ReadFromSettings
	// overwrites.
	struct FolderSetting
	{
		std::string* folder;
		const char* key;
		const char* default_name;
		// Under the settings folder instead of the data root.
		bool under_settings;
	};

	// A new folder kind needs a row here and an entry in CreateAll's own list. The array size must
	// match the rows: a surplus element would hold null pointers, and ReadFromSettings would write
	// through one.
	const std::array<FolderSetting, 16> FolderSettings = {{
		{&DataFolders::Bios, "Bios", "bios", false},
		{&DataFolders::Snapshots, "Snapshots", "snaps", false},
		{&DataFolders::Savestates, "Savestates", "sstates", false},
		{&DataFolders::MemoryCards, "MemoryCards", "memcards", false},
		{&DataFolders::Logs, "Logs", "logs", false},
		{&DataFolders::Cheats, "Cheats", "cheats", false},
		{&DataFolders::Patches, "Patches", "patches", false},
		{&DataFolders::Covers, "Covers", "covers", false},
		{&DataFolders::GameSettings, "GameSettings", "gamesettings", false},
		{&DataFolders::UserResources, "UserResources", "resources", false},
		{&DataFolders::Cache, "Cache", "cache", false},
		{&DataFolders::Textures, "Textures", "textures", false},
		{&DataFolders::InputProfiles, "InputProfiles", "inputprofiles", false},
		{&DataFolders::Videos, "Videos", "videos", false},
		{&DataFolders::DebuggerLayouts, "DebuggerLayouts", "debuggerlayouts", true},
		{&DataFolders::DebuggerSettings, "DebuggerSettings", "debuggersettings", true},
	}};

	// Lets callers skip the formatted log call when info messages are not wanted.
	bool InfoLogged()
	{
		return Logging::HighestActiveLevel() >= LogLevel::Info;
	}
} // namespace

// All of these start empty, and empty means "not set" to the checks further down.
std::string DataFolders::AppRoot;
std::string DataFolders::Resources;
std::string DataFolders::DataRoot;
std::string DataFolders::Settings;
std::string DataFolders::Bios;
std::string DataFolders::Snapshots;
std::string DataFolders::Savestates;
std::string DataFolders::MemoryCards;
std::string DataFolders::Logs;
std::string DataFolders::Cheats;
std::string DataFolders::Patches;
std::string DataFolders::Covers;
std::string DataFolders::GameSettings;
std::string DataFolders::UserResources;
std::string DataFolders::Cache;
std::string DataFolders::Textures;
std::string DataFolders::InputProfiles;
std::string DataFolders::Videos;
std::string DataFolders::DebuggerLayouts;
std::string DataFolders::DebuggerSettings;

void DataFolders::InitProgramRoot()
{
	const std::string program_path = FileSystem::ExecutablePath();
	if (InfoLogged())
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "Program Path: {}", program_path);

	AppRoot = Path::ResolveDotSegments(Path::DirectoryOf(program_path));
	if (InfoLogged())
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "AppRoot Directory: {}", AppRoot);
}

bool DataFolders::InitResourceFolder()
{
	Resources = Path::JoinPath(AppRoot, "resources");
	if (InfoLogged())
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "Resources Directory: {}", Resources);

	// Resources keeps its path even when this check fails, so ResolveResource would still build
	// names under it.
	if (!FileSystem::IsDirectory(Resources))
	{
		Logging::InfoErrorPrintf("Resources directory is missing.");
		return false;
	}
	return true;
}

void DataFolders::WriteDefaultSettings(SettingsInterface& si)
{
	// Covers and game settings keep their defaults without a key of their own.
	for (const FolderSetting& setting : FolderSettings)
	{
		// Compares addresses, not texts, so the test picks out these two rows whatever the folders
		// currently hold.
		if (setting.folder != &Covers && setting.folder != &GameSettings)
			si.SetStringValue("Folders", setting.key, setting.default_name);
	}
}

bool DataFolders::ReadFromSettings(const SettingsInterface& si)
{
	if (DataRoot.empty() || Settings.empty())
	{
		Logging::InfoErrorPrintf("Data folders cannot be read before the data root and the settings folder are set.");
		return false;
	}

	// With a data root of /data and no keys stored, Bios becomes /data/bios, while DebuggerLayouts
	// goes under the settings folder as debuggerlayouts.
	for (const FolderSetting& setting : FolderSettings)
		*setting.folder = ReadFolderSetting(si, setting.under_settings ? Settings : DataRoot, setting.key, setting.default_name);

	Logging::InfoPrintf("BIOS Directory: %s", Bios.c_str());
	Logging::InfoPrintf("Snapshots Directory: %s", Snapshots.c_str());
	Logging::InfoPrintf("Savestates Directory: %s", Savestates.c_str());
	Logging::InfoPrintf("MemoryCards Directory: %s", MemoryCards.c_str());
	Logging::InfoPrintf("Logs Directory: %s", Logs.c_str());
	Logging::InfoPrintf("Cheats Directory: %s", Cheats.c_str());
	Logging::InfoPrintf("Patches Directory: %s", Patches.c_str());
	Logging::InfoPrintf("Covers Directory: %s", Covers.c_str());
	Logging::InfoPrintf("Game Settings Directory: %s", GameSettings.c_str());
	Logging::InfoPrintf("Resources Directory: %s", Resources.c_str());
	Logging::InfoPrintf("User Resources Directory: %s", UserResources.c_str());
	Logging::InfoPrintf("Cache Directory: %s", Cache.c_str());
	Logging::InfoPrintf("Textures Directory: %s", Textures.c_str());
	Logging::InfoPrintf("Input Profile Directory: %s", InputProfiles.c_str());
	Logging::InfoPrintf("Video Dumping Directory: %s", Videos.c_str());
	Logging::InfoPrintf("Debugger Layouts Directory: %s", DebuggerLayouts.c_str());
	Logging::InfoPrintf("Debugger Settings Directory: %s", DebuggerSettings.c_str());
	return true;
}

std::string DataFolders::ReadFolderSetting(const SettingsInterface& si, std::string_view root, const char* key, const char* default_name)
{
	// The default is in place before the lookup, so an absent key leaves it standing. The default
	// then goes through the same rooted-path test as a stored text.
	std::string value = default_name;
	si.LookupStringValue("Folders", key, &value);
	if (Path::IsRootedPath(value))
		return value;
	return Path::JoinPath(root, value);
}

bool DataFolders::CreateAll()
{
	// The 16 folders of the table plus Settings. Parents are not created, so Settings has to come
	// before the debugger folders, which by default lie inside it, and the data root must already
	// exist.
	const std::array<const std::string*, 17> folders = {&Bios, &Settings, &Snapshots, &Savestates, &MemoryCards,
		&Logs, &Cheats, &Patches, &Covers, &GameSettings, &UserResources, &Cache, &Textures, &InputProfiles, &Videos,
		&DebuggerLayouts, &DebuggerSettings};

	bool result = true;
	// The earlier result stands last in the condition on purpose: placed first, one failure would
	// short-circuit the rest and leave the later folders uncreated. The empty test comes first so
	// that no unset path reaches the file system.
	for (const std::string* folder : folders)
		result = !folder->empty() && FileSystem::MakeDirectoryTree(*folder, false) && result;
	return result;
}

std::string DataFolders::EnsureFolderForWriting(const std::string& folder, std::string_view default_name)
{
	// Works on a copy: a fallback path is returned to the caller, but the global folder stays
	// unset.
	std::string path = folder;
	// With an unset folder, a data root of /data and the default name "snaps", the result is
	// /data/snaps.
	if (path.empty() && !DataRoot.empty())
		path = Path::JoinPath(DataRoot, default_name);
	if (path.empty())
	{
		// A string_view need not end in a null character, so the length is passed along with the
		// pointer.
		Logging::InfoErrorPrintf("No data folder is set for '%.*s'.", static_cast<int>(default_name.size()), default_name.data());
		return {};
	}
	Error error;
	// Parents are created here, unlike in CreateAll, so this works even when the data root itself
	// does not exist yet.
	if (!FileSystem::EnsureDirectory(path, true, &error))
	{
		Logging::InfoErrorPrintf("Cannot make the folder '%s': %s", path.c_str(), error.GetDescription().c_str());
		return {};
	}
	return path;
}

std::string DataFolders::ResolveResource(std::string_view name)
{
	std::string user_path = Path::JoinPath(UserResources, name);
	if (FileSystem::IsFile(user_path))
	{
		// When both settings name the same folder, the file found is the program's own and the
		// message would mislead.
		if (UserResources != Resources)
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongOrange, "Using user-provided resource file {}", name);
		return user_path;
	}
	// Returned without looking for the file, so a caller must be ready for it to be missing.
	return Path::JoinPath(Resources, name);
}
