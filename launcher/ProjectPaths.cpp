/*
 * Finds the project root by climbing from a folder until the marker entry turns up, and derives
 * the runner, ELF, game folder and controls paths. An empty root or folder gives an empty path, so
 * a failed search carries through the derived paths.
 */
#include "ProjectPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace LauncherPaths
{
	const QStringList& runnerRelative()
	{
		// Built once on first use; being static, it outlives the returned reference.
		static const QStringList paths = {
			QStringLiteral("external/Threnkast/out/build-game/kvexRuntime/titlehost.exe"),
			QStringLiteral("external/Threnkast/out/build/kvexRuntime/Release/titlehost.exe"),
		};
		return paths;
	}

	QString findProjectRoot(const QString& startFolder)
	{
		QDir dir(QFileInfo(startFolder).absoluteFilePath());
		for (;;)
		{
			if (QFileInfo::exists(dir.filePath(QLatin1String(kRootMarker))))
				return dir.absolutePath();
			// cdUp returns false at the file-system root, which ends the loop.
			if (!dir.cdUp())
				return {};
		}
	}

	QString findProjectRoot()
	{
		return findProjectRoot(QCoreApplication::applicationDirPath());
	}

	QString runnerPath(const QString& projectRoot)
	{
		if (projectRoot.isEmpty())
			return {};
		const QDir root(projectRoot);
		for (const QString& relative : runnerRelative())
		{
			const QString candidate = root.filePath(relative);
			if (isRegularFile(candidate))
				return candidate;
		}
		// This path need not exist, so a caller still has to check it before running it.
		return root.filePath(runnerRelative().first());
	}

	QString elfPath(const QString& projectRoot)
	{
		if (projectRoot.isEmpty())
			return {};
		return QDir(projectRoot).filePath(QLatin1String(kElfRelative));
	}

	QString gameFolder(const QString& elfPath)
	{
		if (elfPath.isEmpty())
			return {};
		// Drops the file name: "/k/iso_extracted/SLUS_219.64" gives "/k/iso_extracted".
		return QFileInfo(elfPath).absolutePath();
	}

	QString controlsPath(const QString& gameFolder, const QString& configured)
	{
		if (gameFolder.isEmpty())
			return {};
		const QDir folder(gameFolder);
		if (configured.isEmpty())
			return folder.filePath(QLatin1String(kDefaultControlsFile));
		// filePath keeps an absolute value as it is and joins a relative one to the folder.
		return QDir::cleanPath(folder.filePath(configured));
	}

	bool isRegularFile(const QString& path)
	{
		if (path.isEmpty())
			return false;
		const QFileInfo info(path);
		return info.exists() && info.isFile();
	}
} // namespace LauncherPaths
