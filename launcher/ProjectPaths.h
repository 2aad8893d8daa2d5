#pragma once

#include <QString>
#include <QStringList>

// Fixed places under the project root. The project root is the folder that holds the recompiler
// runtime and, once setup has run, the extracted game; the launcher may live anywhere below it
// (for example in a build folder).
namespace LauncherPaths
{
	// Marker entry (file or folder) whose presence makes a folder the project root.
	inline constexpr const char* kRootMarker = "external/Threnkast/kvexRuntime";
	// Candidate runner programs, tried in order: the game build first, then the plain release build.
	const QStringList& runnerRelative();
	// The game's main executable (the disc's ELF); its folder is the game folder.
	inline constexpr const char* kElfRelative = "iso_extracted/SLUS_219.64";
	inline constexpr const char* kOptionsFile = "kvex.ini";
	inline constexpr const char* kDefaultControlsFile = "controls.ini";
	inline constexpr const char* kDefaultConsoleLog = "launch_console.log";
	inline constexpr const char* kSetupScript = "tools/setup_game.py";

	// The nearest folder from startFolder upwards that holds the marker, as an absolute path;
	// empty when even the file-system root lacks it.
	QString findProjectRoot(const QString& startFolder);
	// Searches from the folder of the running program.
	QString findProjectRoot();

	// The first runner candidate that is an existing regular file, else the first candidate;
	// empty without a root.
	QString runnerPath(const QString& projectRoot);
	// Root joined with kElfRelative; empty without a root.
	QString elfPath(const QString& projectRoot);
	// The absolute folder of the ELF; empty when elfPath is empty.
	QString gameFolder(const QString& elfPath);
	// The configured controls file (relative to the game folder, or absolute), cleaned; the
	// default file in the game folder when nothing is configured; empty without a game folder.
	QString controlsPath(const QString& gameFolder, const QString& configured);
	// Whether a path names an existing regular file (a folder of that name does not count).
	bool isRegularFile(const QString& path);
} // namespace LauncherPaths
