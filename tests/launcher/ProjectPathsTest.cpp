/*
 * Checks how the launcher locates its files. The root search and the choice of runner work on real
 * temporary folders, while the controls path is tested with fixed path strings. An empty root or
 * game folder must give an empty path, so a failed search does not turn into a path relative to
 * the working directory.
 */
#include "LauncherFixture.h"
#include "ProjectPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using kvex::test::LauncherFixture;
using kvex::test::TempDir;

namespace
{
	TEST(ProjectPaths, FindsTheRootFromAnyFolderBelowItAndNothingOutside)
	{
		LauncherFixture fixture;
		EXPECT_EQ(LauncherPaths::findProjectRoot(fixture.launcherFolder()), fixture.root());
		EXPECT_EQ(LauncherPaths::findProjectRoot(fixture.root()), fixture.root());
		// The marker may be a file too.
		TempDir other;
		const QString otherRoot = QString::fromStdString(other.path());
		ASSERT_TRUE(QDir(otherRoot).mkpath(QStringLiteral("external/Threnkast")));
		ASSERT_TRUE(QDir(otherRoot).mkpath(QStringLiteral("a/b/c/d/e")));
		LauncherFixture::writeBytes(otherRoot + QStringLiteral("/external/Threnkast/kvexRuntime"), "x");
		// The search climbs five levels from e before it meets the folder that holds the marker.
		EXPECT_EQ(LauncherPaths::findProjectRoot(otherRoot + QStringLiteral("/a/b/c/d/e")), otherRoot);

		TempDir outside;
		EXPECT_EQ(LauncherPaths::findProjectRoot(QString::fromStdString(outside.path())), QString());
		EXPECT_EQ(LauncherPaths::runnerPath(QString()), QString());
		EXPECT_EQ(LauncherPaths::elfPath(QString()), QString());
		EXPECT_EQ(LauncherPaths::gameFolder(QString()), QString());
	}

	TEST(ProjectPaths, RunnerIsTheFirstCandidateThatIsAFile)
	{
		const QString first = QStringLiteral("external/Threnkast/out/build-game/kvexRuntime/titlehost.exe");
		const QString second = QStringLiteral("external/Threnkast/out/build/kvexRuntime/Release/titlehost.exe");
		struct Case
		{
			const char* name;
			bool firstExists;
			bool secondExists;
			bool firstIsFolder;
			QString expected;
		};
		const Case cases[] = {
			{"both: the game build wins", true, true, false, first},
			{"only the release build", false, true, false, second},
			{"neither: the first is named", false, false, false, first},
			{"a folder of the first name does not count", false, true, true, second},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			TempDir dir;
			const QString root = QString::fromStdString(dir.path());
			QDir rootDir(root);
			// Both parent folders exist in every case, so the cases differ only in what stands at
			// the two final names.
			for (const QString& relative : {first, second})
				ASSERT_TRUE(rootDir.mkpath(QFileInfo(rootDir.filePath(relative)).path()));
			if (c.firstExists)
				LauncherFixture::writeBytes(rootDir.filePath(first), "");
			// A folder named titlehost.exe exists but is not a file; a mere existence check would
			// choose it over the second candidate.
			if (c.firstIsFolder)
			{
				ASSERT_TRUE(rootDir.mkpath(first));
			}
			if (c.secondExists)
				LauncherFixture::writeBytes(rootDir.filePath(second), "");
			// With neither file present the first path is still returned, so a non-empty result
			// does not prove that the runner exists.
			EXPECT_EQ(LauncherPaths::runnerPath(root), rootDir.filePath(c.expected));
		}
	}

	TEST(ProjectPaths, ControlsFileResolvesAgainstTheGameFolder)
	{
		const QString game = QStringLiteral("/games/ostravelle/iso_extracted");
		struct Case
		{
			QString folder;
			QString configured;
			QString expected;
		};
		// An empty setting falls back to controls.ini in the game folder. Relative paths start
		// there and are cleaned, so "../pads/mine.ini" drops iso_extracted. An absolute path
		// ignores the folder, but without a folder a relative one gives nothing.
		const Case cases[] = {
			{game, QString(), game + QStringLiteral("/controls.ini")},
			{game, QStringLiteral("../pads/mine.ini"), QStringLiteral("/games/ostravelle/pads/mine.ini")},
			{game, QStringLiteral("pads//./mine.ini"), game + QStringLiteral("/pads/mine.ini")},
			{game, QStringLiteral("/home/p/../q//pads.ini"), QStringLiteral("/home/q/pads.ini")},
			{QString(), QStringLiteral("mine.ini"), QString()},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.configured.toStdString());
			EXPECT_EQ(LauncherPaths::controlsPath(c.folder, c.configured), c.expected);
		}
	}
} // namespace
