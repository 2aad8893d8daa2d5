#pragma once

#include <string>
#include <string_view>

class SettingsInterface;

// The program-wide folders: where the program and its read-only resources are, the user's data
// root, and one folder per kind of user data. Every path is absolute once set and empty before.
// The library front sets the program root, the resources folder, the data root and the
// settings folder; the per-kind folders come from section "Folders" of the settings, relative
// to the data root (the debugger folders to the settings folder).
namespace DataFolders
{
	extern std::string AppRoot;
	extern std::string Resources;
	extern std::string DataRoot;
	extern std::string Settings;
	extern std::string Bios;
	extern std::string Snapshots;
	extern std::string Savestates;
	extern std::string MemoryCards;
	extern std::string Logs;
	extern std::string Cheats;
	extern std::string Patches;
	extern std::string Covers;
	extern std::string GameSettings;
	extern std::string UserResources;
	extern std::string Cache;
	extern std::string Textures;
	extern std::string InputProfiles;
	extern std::string Videos;
	extern std::string DebuggerLayouts;
	extern std::string DebuggerSettings;

	// The program root is the folder of the library file itself.
	void InitProgramRoot();
	// False, with an error logged, when the resources folder under the program root is missing.
	bool InitResourceFolder();

	// The default names of section "Folders", for a new settings store.
	void WriteDefaultSettings(SettingsInterface& si);
	// Sets every per-kind folder from the settings and logs them all. Refused (false, folders
	// left as they were) while the data root or the settings folder is empty: the folders
	// would land wherever the process happens to run, or at the file-system root.
	bool ReadFromSettings(const SettingsInterface& si);
	// The key's text, or default_name when the key is absent; a rooted text is taken as it is,
	// anything else under root.
	std::string ReadFolderSetting(const SettingsInterface& si, std::string_view root, const char* key, const char* default_name);
	// Creates each per-kind folder and the settings folder, without their parents. Tries them
	// all; true when every one exists afterwards. An unset folder counts as a failure.
	bool CreateAll();

	// A per-kind folder for a file about to be written: the folder when it is set, else the data
	// root's folder of the default name, made with its parents. Empty (with an error logged) when
	// neither is known or the folder cannot be made: nothing lands wherever the process happens
	// to run.
	std::string EnsureFolderForWriting(const std::string& folder, std::string_view default_name);

	// The user's copy of a resource file when there is one, else the program's own.
	std::string ResolveResource(std::string_view name);
} // namespace DataFolders
