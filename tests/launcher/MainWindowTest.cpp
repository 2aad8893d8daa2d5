/*
 * Drives the launcher's main window as a user would and checks what it shows against what it
 * leaves on disk. A typical test builds a LauncherFixture, writes an options file where needed,
 * opens a MainWindow on the fixture's launcher folder, and then finds widgets by object name.
 * Option widgets carry the name of the key they write, so one name serves for both the lookup and
 * the expected line. Tests that press Play run the fixture's script, steer it through shell steps
 * and a file named go, and compare the log view, the status line and the console log file.
 */
#include "KvexIni.h"
#include "LauncherFixture.h"
#include "LauncherTestHelpers.h"
#include "MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

using kvex::test::child;
using kvex::test::colourCount;
using kvex::test::grabWhenDrawn;
using kvex::test::kHeader;
using kvex::test::LauncherFixture;
using kvex::test::MessageBoxAnswerer;
using kvex::test::TempDir;
using kvex::test::waitFor;

namespace
{
	QString status(const MainWindow& window)
	{
		return child<QLabel>(window, "statusLabel")->text();
	}

	QStringList comboTexts(QComboBox* box)
	{
		QStringList texts;
		for (int i = 0; i < box->count(); i++)
			texts.append(box->itemText(i));
		return texts;
	}

	// Picks an entry as the user would.
	void choose(QComboBox* box, const QString& label)
	{
		// The match is exact and case-sensitive. Choosing the entry that is already current emits
		// no change signal, so a test that expects a write has to pick a different one.
		const int index = box->findText(label);
		ASSERT_GE(index, 0) << label.toStdString();
		box->setCurrentIndex(index);
	}

	void writeOptions(const LauncherFixture& fixture, const QByteArray& bytes)
	{
		LauncherFixture::writeBytes(fixture.optionsPath(), bytes);
	}

	QByteArray options(const LauncherFixture& fixture)
	{
		return LauncherFixture::readBytes(fixture.optionsPath());
	}

	TEST(MainWindow, FirstStartWritesTheWindowSizeAndNothingElse)
	{
		LauncherFixture fixture;
		MainWindow window(fixture.launcherFolder());
		EXPECT_EQ(window.windowTitle(), QStringLiteral("Ostravelle Launcher"));
		// The size is written although the user chose nothing, while the aspect, also at its
		// default, gets no line.
		EXPECT_EQ(options(fixture), kHeader + "KVEX_WINDOW_SIZE=1024x768\n");
		EXPECT_EQ(child<QComboBox>(window, "KVEX_ASPECT")->currentText(), QStringLiteral("4:3"));
		EXPECT_EQ(child<QComboBox>(window, "KVEX_WINDOW_SIZE")->currentText(), QStringLiteral("1024 \u00d7 768"));
		EXPECT_EQ(status(window), QStringLiteral("Not running"));
		EXPECT_EQ(child<QLineEdit>(window, "consoleLogEdit")->text(), fixture.consoleLogPath());

		auto* tabs = child<QTabWidget>(window, "tabs");
		QStringList titles;
		for (int i = 0; i < tabs->count(); i++)
			titles.append(tabs->tabText(i));
		EXPECT_EQ(titles, (QStringList{QStringLiteral("Controls"), QStringLiteral("Video"), QStringLiteral("Picture"),
							  QStringLiteral("Log")}));
		EXPECT_TRUE(child<QPushButton>(window, "playButton")->isEnabled());
		EXPECT_FALSE(child<QPushButton>(window, "stopGameButton")->isEnabled());
	}

	TEST(MainWindow, WithoutAGameFolderEveryWriteFailsVisibly)
	{
		// The runner exists but iso_extracted does not, so the project is found and yet the
		// options file has no folder to go into.
		LauncherFixture fixture(true, false);
		MainWindow window(fixture.launcherFolder());
		// Nothing is said before the user changes something: setup has not made the folder yet.
		EXPECT_EQ(status(window), QStringLiteral("Not running"));
		EXPECT_FALSE(QFileInfo::exists(fixture.gameFolder()));

		// Then the failure names the file and the folder that is missing.
		const QString failure = QStringLiteral("Could not write ") + fixture.optionsPath() + QStringLiteral(": the folder ") +
								fixture.gameFolder() + QStringLiteral(" does not exist yet (setup makes it)");
		choose(child<QComboBox>(window, "KVEX_OLVIX_RENDERER"), QStringLiteral("Vulkan"));
		EXPECT_EQ(status(window), failure);
		// The widget keeps the user's choice.
		EXPECT_EQ(child<QComboBox>(window, "KVEX_OLVIX_RENDERER")->currentText(), QStringLiteral("Vulkan"));

		// Outside any project nothing is written, and the window says why once, above the tabs,
		// naming the marker and where the search began; no message ends in an empty path.
		TempDir outside;
		// This folder stands outside the fixture's tree, so an upward search from it does not come
		// across the fixture's marker folder.
		const QString folder = QString::fromStdString(outside.path());
		MainWindow lost(folder);
		const QString noRoot = QStringLiteral("No project folder was found: no folder from ") + folder +
							   QStringLiteral(" upwards holds external/Threnkast/kvexRuntime. Without it nothing can be set up, "
											  "played or saved; README.md says how to lay one out.");
		EXPECT_EQ(lost.noRootText(), noRoot);
		EXPECT_EQ(child<QLabel>(lost, "noRootLabel")->text(), noRoot);
		EXPECT_EQ(status(lost), QStringLiteral("Not running"));
		choose(child<QComboBox>(lost, "KVEX_OLVIX_RENDERER"), QStringLiteral("Vulkan"));
		// The choice changes neither the status line nor the disk here. That differs from the
		// window inside a project, where the same choice reports a failed write.
		EXPECT_EQ(status(lost), QStringLiteral("Not running"));
		EXPECT_TRUE(QDir(folder).isEmpty());
		EXPECT_TRUE(child<QLabel>(lost, "controlsStatus")->text().endsWith(QStringLiteral("without a project folder.")));
		// Inside a project there is no such line.
		EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("noRootLabel")), nullptr);
	}

	TEST(MainWindow, PlayRefusesToStartWhatIsMissing)
	{
		struct Case
		{
			const char* name;
			bool insideRoot;
			bool withRunner;
			bool withElf;
			// A function and not a string, because the expected text holds paths that are known
			// once the case's fixture exists. Null stands for the window's own noRootText().
			QString (*expected)(const LauncherFixture&);
		};
		const Case cases[] = {
			{"outside any project", false, true, true, nullptr},
			{"no runner", true, false, true,
				[](const LauncherFixture& f) {
					return QStringLiteral("The runner was not found:\n") + f.runnerPath() +
						   QStringLiteral("\n\nRun setup, or build the titlehost target.");
				}},
			{"no game", true, true, false,
				[](const LauncherFixture& f) {
					return QStringLiteral("The game ELF was not found:\n") + f.elfPath() +
						   QStringLiteral("\n\nRun setup to extract the disc.");
				}},
			{"neither: both are named at once", true, false, false,
				[](const LauncherFixture& f) {
					return QStringLiteral("The runner was not found:\n") + f.runnerPath() +
						   QStringLiteral("\n\nThe game ELF was not found:\n") + f.elfPath() +
						   QStringLiteral("\n\nRun setup: it extracts the disc and builds the runner.");
				}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			LauncherFixture fixture(c.withRunner, c.withElf);
			TempDir outside;
			// Outside the root the fixture's runner and game are both present but out of reach, so
			// this case shows the missing project being reported and not a missing file.
			MainWindow window(c.insideRoot ? fixture.launcherFolder() : QString::fromStdString(outside.path()));
			window.show();
			const QString before = status(window);
			// Has to exist before the click: the click does not return until the box is closed,
			// and the answerer's timer is what closes it.
			MessageBoxAnswerer answer(QMessageBox::Ok);
			QTest::mouseClick(child<QPushButton>(window, "playButton"), Qt::LeftButton);
			ASSERT_TRUE(answer.seen());
			EXPECT_EQ(answer.title(), QStringLiteral("Cannot start the game"));
			EXPECT_EQ(answer.text(), c.expected ? c.expected(fixture) : window.noRootText());
			// A refused start leaves no trace: the status is what it was, no console log has been
			// created and Play can be pressed again.
			EXPECT_EQ(status(window), before);
			EXPECT_FALSE(QFileInfo::exists(fixture.consoleLogPath()));
			EXPECT_TRUE(child<QPushButton>(window, "playButton")->isEnabled());
		}
	}

	struct ShowCase
	{
		const char* name;
		QByteArray file;
		const char* widget;
		QString shown;
		int entries;
		QByteArray fileAfterLoad; // empty: unchanged
	};

	TEST(MainWindow, WidgetsShowTheFileAndKeepValuesTheyDoNotKnow)
	{
		const QString kept = MainWindow::keptSuffix();
		// The entry counts show whether an extra entry was added for the file's value. The
		// resolution box has 8 entries of its own, so 9 means one kept value; the renderer box has
		// 4, so DX11 and dx12 each make 5; a size list has 10, so 1280x720 under 4:3 makes 11.
		const ShowCase cases[] = {
			{"an alias is the default entry", "KVEX_WINDOW_SIZE=1024x768\nKVEX_OLVIX_BLENDING=2\n", "KVEX_OLVIX_BLENDING",
				QStringLiteral("Medium (Default)"), 6, {}},
			{"trilinear alias", "KVEX_WINDOW_SIZE=1024x768\nKVEX_OLVIX_TRILINEAR=1\n", "KVEX_OLVIX_TRILINEAR",
				QStringLiteral("Set by Game (Default)"), 3, {}},
			{"no alias on the resolution box", "KVEX_WINDOW_SIZE=1024x768\nKVEX_OLVIX_UPSCALE=2\n",
				"KVEX_OLVIX_UPSCALE", QStringLiteral("2") + kept, 9, {}},
			{"values match case-sensitively", "KVEX_WINDOW_SIZE=1024x768\nKVEX_OLVIX_RENDERER=DX11\n",
				"KVEX_OLVIX_RENDERER", QStringLiteral("DX11") + kept, 5, {}},
			{"a known value", "KVEX_WINDOW_SIZE=1024x768\nKVEX_OLVIX_RENDERER=vulkan\n", "KVEX_OLVIX_RENDERER",
				QStringLiteral("Vulkan"), 4, {}},
			// Written on Windows: kept, and shown as what it is, not as a raw value.
			{"a renderer of another platform", "KVEX_WINDOW_SIZE=1024x768\nKVEX_OLVIX_RENDERER=dx12\n",
				"KVEX_OLVIX_RENDERER", QStringLiteral("Direct3D 12") + MainWindow::unavailableSuffix(), 5, {}},
			{"a size off the list stays and is not rewritten", "KVEX_WINDOW_SIZE=1280x720\n", "KVEX_WINDOW_SIZE",
				QStringLiteral("1280x720") + kept, 11, {}},
			{"a 16:9 size", "KVEX_ASPECT=16:9\nKVEX_WINDOW_SIZE=1920x1080\n", "KVEX_WINDOW_SIZE",
				QStringLiteral("1920 \u00d7 1080"), 10, {}},
			{"16:9 without a size gets the first 16:9 size", "# mine\n  KVEX_ASPECT = 16:9 \n", "KVEX_WINDOW_SIZE",
				QStringLiteral("960 \u00d7 540"), 10, "# mine\n  KVEX_ASPECT = 16:9 \nKVEX_WINDOW_SIZE=960x540\n"},
			{"an unknown aspect reads as widescreen", "KVEX_ASPECT=21:9\nKVEX_WINDOW_SIZE=960x540\n", "KVEX_ASPECT",
				QStringLiteral("21:9") + kept, 3, {}},
		};
		for (const ShowCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			LauncherFixture fixture;
			// Written before the window is built, because the constructor loads the file.
			writeOptions(fixture, c.file);
			MainWindow window(fixture.launcherFolder());
			auto* box = child<QComboBox>(window, c.widget);
			ASSERT_NE(box, nullptr);
			EXPECT_EQ(box->currentText(), c.shown);
			EXPECT_EQ(box->count(), c.entries);
			// Loading must not rewrite what the user has in the file, down to spacing and unknown
			// values. The one case with a fileAfterLoad lacks a size, and there a line is appended
			// while the odd spacing of the aspect line stays.
			EXPECT_EQ(options(fixture), c.fileAfterLoad.isEmpty() ? c.file : c.fileAfterLoad);
			EXPECT_EQ(status(window), QStringLiteral("Not running"));
		}
	}

	TEST(MainWindow, EveryComboEntryWritesItsValue)
	{
		using Entries = QList<QPair<const char*, const char*>>;
		// Each pair is the label shown and the value written. An empty value marks the default,
		// for which no line is written: "3x" gives KVEX_OLVIX_UPSCALE=3, while "2x" removes that
		// line.
		const QList<QPair<const char*, Entries>> boxes = {
			{"KVEX_OLVIX_UPSCALE",
				{{"1x", "1"}, {"2x", ""}, {"3x", "3"}, {"4x", "4"}, {"5x", "5"}, {"6x", "6"}, {"7x", "7"}, {"8x", "8"}}},
			{"KVEX_DRAW_DISTANCE",
				{{"Original", ""}, {"2x (experimental)", "2"}, {"3x (experimental)", "3"}, {"5x (experimental)", "5"}}},
			{"KVEX_OLVIX_SHARPNESS", {{"Off", ""}, {"Normal", "1"}, {"Strong", "2"}}},
			// Only what this platform's library can open.
			{"KVEX_OLVIX_RENDERER",
				{{"Automatic", ""}, {"Vulkan", "vulkan"}, {"OpenGL", "opengl"}, {"Software (slow, most accurate)", "software"}}},
			{"KVEX_OLVIX_BLENDING",
				{{"Minimum", "0"}, {"Basic", "1"}, {"Medium (Default)", ""}, {"High", "3"}, {"Full", "4"},
					{"Maximum", "5"}}},
			{"KVEX_OLVIX_TEXTURE_FILTER",
				{{"Nearest", "0"}, {"Bilinear, always", "1"}, {"Set by Game (Default)", ""},
					{"Bilinear, except sprites", "3"}}},
			{"KVEX_OLVIX_TRILINEAR", {{"Off", "0"}, {"Set by Game (Default)", ""}, {"Forced", "2"}}},
			{"KVEX_OLVIX_DITHERING", {{"Off", "0"}, {"Scaled", "1"}, {"Unscaled (Default)", ""}, {"Forced 32-bit", "3"}}},
			{"KVEX_OLVIX_HALF_PIXEL",
				{{"Off", "0"}, {"Normal (vertex)", "1"}, {"Special (texture) (Default)", ""},
					{"Special (texture, aggressive)", "3"}, {"Align to native", "4"},
					{"Align to native, with texture offset", "5"}}},
			{"KVEX_OLVIX_ROUND_SPRITE", {{"Off (Default)", ""}, {"Half", "1"}, {"Full", "2"}}},
			{"KVEX_OLVIX_NATIVE_SCALING",
				{{"Off (Default)", ""}, {"Normal", "1"}, {"Aggressive", "2"}, {"Normal (upscaled)", "3"},
					{"Aggressive (upscaled)", "4"}}},
		};
		LauncherFixture fixture;
		// The comment and the foreign key OTHER are there to show that writes leave lines alone
		// that do not belong to the changed widget.
		writeOptions(fixture, "# top\nKVEX_WINDOW_SIZE=1024x768\nOTHER=1\n");
		MainWindow window(fixture.launcherFolder());
		for (const auto& [key, entries] : boxes)
		{
			SCOPED_TRACE(key);
			auto* box = child<QComboBox>(window, key);
			ASSERT_NE(box, nullptr);
			QStringList labels;
			for (const auto& [label, value] : entries)
				labels.append(QString::fromUtf8(label));
			EXPECT_EQ(comboTexts(box), labels);
			// Visit every entry, last first, then come back to the default.
			const QByteArray rest = "# top\nKVEX_WINDOW_SIZE=1024x768\nOTHER=1\n";
			// None of the lists has its default last, so the first pick is a real change from the
			// default. Going backwards also reaches a default at index 0 from another entry, which
			// tests that its line is removed.
			for (int i = static_cast<int>(entries.size()) - 1; i >= 0; i--)
			{
				const auto& [label, value] = entries[i];
				SCOPED_TRACE(label);
				choose(box, QString::fromUtf8(label));
				// For "Vulkan" this is "KVEX_OLVIX_RENDERER=vulkan" plus a newline; for
				// "Automatic" the value is empty and no line is expected.
				const QByteArray line = *value ? QByteArray(key) + '=' + value + '\n' : QByteArray();
				// The key is not in the file at first, so its line lands after OTHER=1. Further
				// picks must replace that line and not add a second one.
				EXPECT_EQ(options(fixture), rest + line);
			}
			const auto defaultEntry = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return !*e.second; });
			ASSERT_NE(defaultEntry, entries.end());
			// All boxes share one window and one file, so each must leave the file as it found it
			// or the next box's comparison would fail.
			choose(box, QString::fromUtf8(defaultEntry->first));
			EXPECT_EQ(options(fixture), rest);
		}
	}

	// The options file's first line points to a page of this repository that explains every key the
	// launcher's widgets write.
	TEST(MainWindow, TheOptionsFilesHeaderPointsToAPageThatExplainsEveryKey)
	{
		const QString header = KvexIni::headerComment();
		const qsizetype at = header.indexOf(QStringLiteral("docs/"));
		ASSERT_GE(at, 0) << header.toStdString();
		// Cuts the page's path out of the running text by ending it at the first comma or space:
		// "docs/a.md, for" would give "docs/a.md".
		const QString page = header.mid(at).section(QLatin1Char(','), 0, 0).section(QLatin1Char(' '), 0, 0);
		// The page is read from the source tree, so KVEX_TEST_SOURCE_DIR has to name that folder
		// when the tests run.
		const QString path = QDir(QString::fromUtf8(std::getenv("KVEX_TEST_SOURCE_DIR"))).filePath(page);
		QFile file(path);
		ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
		const QString text = QString::fromUtf8(file.readAll());

		LauncherFixture fixture;
		MainWindow window(fixture.launcherFolder());
		int keys = 0;
		for (const QWidget* widget : window.findChildren<QWidget*>())
		{
			const QString key = widget->objectName();
			if (!key.startsWith(QStringLiteral("KVEX_")))
				continue;
			keys++;
			// The backticks make this a match on the whole key; otherwise a longer key that begins
			// with the same text would count as an explanation of the shorter one.
			EXPECT_TRUE(text.contains(QLatin1Char('`') + key + QLatin1Char('`'))) << key.toStdString() << " in " << path.toStdString();
		}
		// Without a lower bound the test would pass with no widget checked at all, for example
		// after the object names had changed.
		EXPECT_GE(keys, 17) << "every option widget is named after its key";
	}

	TEST(MainWindow, AspectRatioRebuildsTheWindowSizes)
	{
		LauncherFixture fixture;
		// 1280x720 is not in the 4:3 list and there is no aspect line, so the box starts on a kept
		// entry.
		writeOptions(fixture, "# mine\nKVEX_WINDOW_SIZE=1280x720\nFOO=1\n");
		MainWindow window(fixture.launcherFolder());
		auto* aspect = child<QComboBox>(window, "KVEX_ASPECT");
		auto* size = child<QComboBox>(window, "KVEX_WINDOW_SIZE");
		const QString kept = QStringLiteral("1280x720") + MainWindow::keptSuffix();
		ASSERT_EQ(size->currentText(), kept);

		// The user's pick is written; the kept entry stays until the list is rebuilt.
		choose(size, QStringLiteral("1440 \u00d7 1080"));
		// The new size takes the place of the old line, between the comment and FOO.
		EXPECT_EQ(options(fixture), "# mine\nKVEX_WINDOW_SIZE=1440x1080\nFOO=1\n");
		EXPECT_TRUE(comboTexts(size).contains(kept));

		// No size is in both lists: 16:9 starts at its first size.
		choose(aspect, QStringLiteral("16:9"));
		// The size line is changed where it stands, while the aspect, which had no line yet, is
		// added at the end.
		EXPECT_EQ(options(fixture), "# mine\nKVEX_WINDOW_SIZE=960x540\nFOO=1\nKVEX_ASPECT=16:9\n");
		EXPECT_EQ(size->currentText(), QStringLiteral("960 \u00d7 540"));
		EXPECT_EQ(size->count(), 10);

		choose(size, QStringLiteral("2560 \u00d7 1440"));
		choose(aspect, QStringLiteral("4:3"));
		// 4:3 is the default, so going back removes the aspect line. 2560x1440 is not a 4:3 size
		// and gives way to 1024x768.
		EXPECT_EQ(options(fixture), "# mine\nKVEX_WINDOW_SIZE=1024x768\nFOO=1\n");
		// Ten entries again and not eleven: the kept 1280x720 was not selected when the list was
		// rebuilt, so it is gone.
		EXPECT_EQ(size->count(), 10);
		EXPECT_FALSE(comboTexts(size).contains(kept));
	}

	TEST(MainWindow, AKeptSizeSurvivesAnAspectSwitch)
	{
		// A kept entry that is still selected is carried into the other list.
		LauncherFixture fixture;
		writeOptions(fixture, "KVEX_WINDOW_SIZE=1000x1000\n");
		MainWindow window(fixture.launcherFolder());
		auto* size = child<QComboBox>(window, "KVEX_WINDOW_SIZE");
		const QString kept = QStringLiteral("1000x1000") + MainWindow::keptSuffix();
		// Unlike a listed size, which is replaced when the new list lacks it, a kept size is left
		// as the user wrote it.
		choose(child<QComboBox>(window, "KVEX_ASPECT"), QStringLiteral("16:9"));
		EXPECT_EQ(size->currentText(), kept);
		// The ten 16:9 sizes plus the kept one.
		EXPECT_EQ(size->count(), 11);
		EXPECT_EQ(options(fixture), "KVEX_WINDOW_SIZE=1000x1000\nKVEX_ASPECT=16:9\n");
	}

	TEST(MainWindow, CheckBoxesWriteOnlyAwayFromTheirDefault)
	{
		struct Case
		{
			const char* key;
			QByteArray line; // in the file at start
			bool shown;
			QList<QPair<bool, QByteArray>> clicks; // new state, file after it
		};
		const QByteArray base = "KVEX_WINDOW_SIZE=1024x768\n";
		// MERGE_SPRITE is on by default and the other three are off, so "off" is the state that
		// needs a line for the first and "on" for the rest. The file values also cover other
		// spellings: "yes" reads as on, and an empty value reads as the default. Once the user has
		// changed the box, on is written as 1, so "yes" does not come back.
		const Case cases[] = {
			{"KVEX_OLVIX_MERGE_SPRITE", {}, true, {{false, base + "KVEX_OLVIX_MERGE_SPRITE=0\n"}, {true, base}}},
			{"KVEX_FULLSCREEN", "KVEX_FULLSCREEN=yes\n", true, {{false, base}, {true, base + "KVEX_FULLSCREEN=1\n"}}},
			{"KVEX_PROGRESSIVE", "KVEX_PROGRESSIVE=0\n", false,
				{{true, base + "KVEX_PROGRESSIVE=1\n"}, {false, base}}},
			{"KVEX_OLVIX_ALIGN_SPRITE", "KVEX_OLVIX_ALIGN_SPRITE=\n", false,
				{{true, base + "KVEX_OLVIX_ALIGN_SPRITE=1\n"}, {false, base}}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.key);
			LauncherFixture fixture;
			writeOptions(fixture, base + c.line);
			MainWindow window(fixture.launcherFolder());
			auto* box = child<QCheckBox>(window, c.key);
			ASSERT_NE(box, nullptr);
			EXPECT_EQ(box->isChecked(), c.shown);
			// A line that merely repeats the default, such as KVEX_PROGRESSIVE=0, stays until the
			// user changes that box.
			EXPECT_EQ(options(fixture), base + c.line);
			for (const auto& [state, file] : c.clicks)
			{
				box->setChecked(state);
				EXPECT_EQ(options(fixture), file);
			}
		}
	}

	TEST(MainWindow, ReloadReplacesKeptEntriesOfTheEarlierLoad)
	{
		LauncherFixture fixture;
		writeOptions(fixture, "KVEX_WINDOW_SIZE=1024x768\nKVEX_OLVIX_UPSCALE=2\nKVEX_OLVIX_MERGE_SPRITE=0\n");
		MainWindow window(fixture.launcherFolder());
		auto* scale = child<QComboBox>(window, "KVEX_OLVIX_UPSCALE");
		EXPECT_EQ(scale->currentText(), QStringLiteral("2") + MainWindow::keptSuffix());

		// Nothing is written while the widgets are filled again.
		const QByteArray next = "KVEX_WINDOW_SIZE=1024x768\nKVEX_OLVIX_UPSCALE=9\n";
		// The file is changed behind the window's back; the widgets still show the first version
		// until the next call makes the window load it again.
		writeOptions(fixture, next);
		window.openGameFolder();
		EXPECT_EQ(scale->currentText(), QStringLiteral("9") + MainWindow::keptSuffix());
		// Eight listed entries plus the kept 9. A count of ten would mean that the kept 2 of the
		// first load was left behind.
		EXPECT_EQ(scale->count(), 9);
		// The new file has no line for this key, so the box must return to its default and not
		// stay off from the earlier load.
		EXPECT_TRUE(child<QCheckBox>(window, "KVEX_OLVIX_MERGE_SPRITE")->isChecked());
		// Filling widgets changes their values much as a user does. If that were taken for a
		// choice, the file would be rewritten here.
		EXPECT_EQ(options(fixture), next);
	}

	TEST(MainWindow, PlayStartsTheRunnerCleanlyAndLogsItsOutput)
	{
		LauncherFixture fixture;
		// The runner prints "waiting" and then holds until a file named go appears in its working
		// folder, which lets the test look at the running state without a race. The last line ends
		// in CR LF to compare how the view and the file treat it.
		fixture.setRunnerSteps(QStringLiteral("printf 'other=%s\\n' \"$LAUNCHER_TEST_PASSES\"\n"
											  "echo waiting\n"
											  "while [ ! -f go ]; do sleep 0.05; done\n"
											  "printf 'done\\r\\n'\n"
											  "exit 3"));
		// Three spellings of the prefix, since the variables must be held back whatever their
		// case. The script lists names found with a grep that ignores case, so a leak of one of
		// them would show as an env= line.
		const QList<QByteArray> hidden = {"KVEX_LEAK", "kvex_aspect", "Kvex_Mixed"};
		for (const QByteArray& name : hidden)
			qputenv(name.constData(), "1");
		qputenv("LAUNCHER_TEST_PASSES", "yes");
		MainWindow window(fixture.launcherFolder());
		window.show();
		auto* play = child<QPushButton>(window, "playButton");
		auto* stop = child<QPushButton>(window, "stopGameButton");
		auto* view = child<QPlainTextEdit>(window, "logView");

		QTest::mouseClick(play, Qt::LeftButton);
		// The runner got its environment when it was started by the click, so the variables can go
		// now; left set, they would reach later tests in this process.
		for (const QByteArray& name : hidden)
			qunsetenv(name.constData());
		qunsetenv("LAUNCHER_TEST_PASSES");
		ASSERT_TRUE(status(window).startsWith(QStringLiteral("Running (PID "))) << status(window).toStdString();
		EXPECT_FALSE(play->isEnabled());
		EXPECT_TRUE(stop->isEnabled());
		ASSERT_TRUE(waitFor([&]() { return view->toPlainText().contains(QStringLiteral("waiting")); }));

		// The script looks for go relative to its working folder, so it has to be put into the
		// game folder.
		LauncherFixture::writeBytes(fixture.path(QStringLiteral("iso_extracted/go")), {});
		// Play becoming enabled again is the sign that the run is over; the texts below are
		// compared after that.
		ASSERT_TRUE(waitFor([&]() { return play->isEnabled(); }));
		EXPECT_EQ(status(window), QStringLiteral("Exited with code 3"));
		EXPECT_FALSE(stop->isEnabled());

		const QString shown = view->toPlainText();
		// The path contains a space, so a count of 1 together with the full path shows that it was
		// passed as a single argument.
		EXPECT_EQ(LauncherFixture::reportLines(shown, QStringLiteral("argc=")), QStringList{QStringLiteral("1")});
		EXPECT_EQ(LauncherFixture::reportLines(shown, QStringLiteral("arg=")), QStringList{fixture.elfPath()});
		EXPECT_EQ(LauncherFixture::reportLines(shown, QStringLiteral("cwd=")), QStringList{fixture.gameFolder()});
		EXPECT_EQ(LauncherFixture::reportLines(shown, QStringLiteral("env=")), QStringList());
		// Shows that the environment is filtered and not emptied: a variable without the prefix
		// still gets through.
		EXPECT_EQ(LauncherFixture::reportLines(shown, QStringLiteral("other=")), QStringList{QStringLiteral("yes")});

		const QString startLine = QStringLiteral("[launcher] ") + fixture.runnerPath() + QLatin1Char(' ') + fixture.elfPath();
		const QStringList viewLines = shown.split(QLatin1Char('\n'));
		EXPECT_EQ(viewLines.first(), startLine);
		// The view drops the carriage return of the last output line, whereas the console log,
		// checked below, keeps the runner's bytes as they came.
		EXPECT_EQ(viewLines.at(viewLines.size() - 2), QStringLiteral("done"));
		EXPECT_EQ(viewLines.last(), QStringLiteral("[launcher] Exited with code 3"));

		const QByteArray file = LauncherFixture::readBytes(fixture.consoleLogPath());
		EXPECT_TRUE(file.startsWith(startLine.toUtf8() + "\nargc=1\n")) << file.toStdString();
		EXPECT_TRUE(file.endsWith("waiting\ndone\r\n[launcher] Exited with code 3\n")) << file.toStdString();
	}

	TEST(MainWindow, StopButtonEndsARunnerThatIgnoresTheRequest)
	{
		LauncherFixture fixture;
		// An ignored SIGTERM stays ignored in the sleep as well, so the loop ends only by a signal
		// that cannot be ignored. The trap is set before "ready" is printed, so waiting for that
		// text makes sure it is in force.
		fixture.setRunnerSteps(QStringLiteral("trap '' TERM; echo ready; while :; do sleep 0.05; done"));
		MainWindow window(fixture.launcherFolder());
		window.show();
		auto* play = child<QPushButton>(window, "playButton");
		auto* stop = child<QPushButton>(window, "stopGameButton");
		auto* view = child<QPlainTextEdit>(window, "logView");
		QTest::mouseClick(play, Qt::LeftButton);
		ASSERT_TRUE(waitFor([&]() { return view->toPlainText().contains(QStringLiteral("ready")); }));

		QTest::mouseClick(stop, Qt::LeftButton);
		// Checked without running the event loop first: the state between request and end must be
		// visible at once, with both buttons off so that neither a second stop nor a new start is
		// possible.
		EXPECT_EQ(status(window), QStringLiteral("Stopping..."));
		EXPECT_FALSE(stop->isEnabled());
		EXPECT_FALSE(play->isEnabled());
		// The wait's default of 20 seconds is also the limit within which the window must move
		// from the request to force.
		ASSERT_TRUE(waitFor([&]() { return play->isEnabled(); }));
		EXPECT_EQ(status(window), QStringLiteral("Stopped"));
		EXPECT_FALSE(stop->isEnabled());
		// The forced end is reported as "Stopped", the same as a normal one, and follows the
		// runner's last line directly.
		EXPECT_TRUE(view->toPlainText().endsWith(QStringLiteral("ready\n[launcher] Stopped")));
	}

	TEST(MainWindow, ClosingWhileTheGameRunsAsksFirst)
	{
		LauncherFixture fixture;
		fixture.setRunnerSteps(QStringLiteral("echo ready; while :; do sleep 0.05; done"));
		MainWindow window(fixture.launcherFolder());
		window.show();
		auto* view = child<QPlainTextEdit>(window, "logView");
		QTest::mouseClick(child<QPushButton>(window, "playButton"), Qt::LeftButton);
		ASSERT_TRUE(waitFor([&]() { return view->toPlainText().contains(QStringLiteral("ready")); }));

		{
			// The answerer lives in its own block, so its timer is gone before the second
			// question, which needs the other answer.
			MessageBoxAnswerer answer(QMessageBox::No);
			// close() returns false when the window refuses the close event, and it returns only
			// after the box has been answered.
			EXPECT_FALSE(window.close());
			ASSERT_TRUE(answer.seen());
			EXPECT_EQ(answer.title(), QStringLiteral("Game is running"));
			EXPECT_EQ(answer.text(), QStringLiteral("Stop the game and close the launcher?"));
		}
		EXPECT_TRUE(window.isVisible());
		EXPECT_TRUE(status(window).startsWith(QStringLiteral("Running (PID ")));
		EXPECT_TRUE(child<QPushButton>(window, "stopGameButton")->isEnabled());

		{
			MessageBoxAnswerer answer(QMessageBox::Yes);
			EXPECT_TRUE(window.close());
			ASSERT_TRUE(answer.seen());
		}
		EXPECT_FALSE(window.isVisible());
		// Read straight after close(), with no wait in between, so the runner's end must have been
		// handled before close() returned.
		EXPECT_EQ(status(window), QStringLiteral("Stopped"));
		EXPECT_TRUE(LauncherFixture::readBytes(fixture.consoleLogPath()).endsWith("[launcher] Stopped\n"));

		// With nothing running the window closes without a question.
		MainWindow idle(fixture.launcherFolder());
		idle.show();
		// Should a question appear after all, No would refuse the close and both checks below
		// would fail; without an answerer the test would hang in the box.
		MessageBoxAnswerer none(QMessageBox::No);
		EXPECT_TRUE(idle.close());
		EXPECT_FALSE(none.seen());
	}

	TEST(MainWindow, FloodingRunnerKeepsTheViewWithinItsLineLimit)
	{
		LauncherFixture fixture;
		// Three bursts of 20000 lines make 60000, twelve times the view's limit. The pauses
		// between them split the flood into parts that arrive at different times.
		fixture.setRunnerSteps(QStringLiteral("for i in 1 2 3; do yes 0123456789abcdef | head -n 20000; sleep 0.2; done"));
		MainWindow window(fixture.launcherFolder());
		auto* view = child<QPlainTextEdit>(window, "logView");
		int most = 0;
		// Records the highest count seen during the run, because the final count alone would not
		// show a view that grew past the limit and was cut back later. It is connected before Play
		// so that it sees the first line too.
		QObject::connect(view, &QPlainTextEdit::blockCountChanged, [&most](int count) { most = std::max(most, count); });
		QTest::mouseClick(child<QPushButton>(window, "playButton"), Qt::LeftButton);
		ASSERT_TRUE(waitFor([&]() { return child<QPushButton>(window, "playButton")->isEnabled(); }, 60000));
		EXPECT_EQ(status(window), QStringLiteral("Exited with code 0"));
		// The closing launcher line is one of these 5000, so the limit covers the launcher's own
		// lines as well as the runner's.
		EXPECT_EQ(view->blockCount(), 5000);
		EXPECT_LE(most, 5000);
		EXPECT_TRUE(view->toPlainText().endsWith(QStringLiteral("0123456789abcdef\n[launcher] Exited with code 0")));
		// The limit applies to the view alone; the console log must hold all 3 x 20000 lines.
		EXPECT_EQ(LauncherFixture::readBytes(fixture.consoleLogPath()).count("0123456789abcdef\n"), 60000);
	}

	TEST(MainWindow, NewOutputFollowsOnlyAReaderAtTheBottom)
	{
		struct Case
		{
			const char* name;
			bool scrolledUp;
		};
		for (const Case& c : {Case{"at the bottom", false}, Case{"scrolled up", true}})
		{
			SCOPED_TRACE(c.name);
			LauncherFixture fixture;
			// The first 300 lines give the view something to scroll, and the other 300 come once
			// go exists, after the reader's position has been set.
			fixture.setRunnerSteps(QStringLiteral("seq 1 300; while [ ! -f go ]; do sleep 0.05; done; seq 301 600"));
			MainWindow window(fixture.launcherFolder());
			window.show();
			// Index 3 is the Log tab. The view has to be on show, since the scroll range depends
			// on its laid-out size.
			child<QTabWidget>(window, "tabs")->setCurrentIndex(3);
			auto* view = child<QPlainTextEdit>(window, "logView");
			QScrollBar* bar = view->verticalScrollBar();
			QTest::mouseClick(child<QPushButton>(window, "playButton"), Qt::LeftButton);
			ASSERT_TRUE(waitFor([&]() { return view->toPlainText().contains(QStringLiteral("\n300")); }));
			// The view finishes its layout of the first lines before the reader moves.
			QCoreApplication::processEvents();
			bar->setValue(c.scrolledUp ? 10 : bar->maximum());
			QCoreApplication::processEvents();
			const int before = bar->value();
			// Confirms the starting position for both cases: at the maximum when the reader
			// follows, and away from it when not.
			ASSERT_EQ(before == bar->maximum(), !c.scrolledUp);
			LauncherFixture::writeBytes(fixture.path(QStringLiteral("iso_extracted/go")), {});
			ASSERT_TRUE(waitFor([&]() { return child<QPushButton>(window, "playButton")->isEnabled(); }));
			// The range must have grown; otherwise a bar that stayed where it was would pass for
			// one that followed.
			ASSERT_GT(bar->maximum(), before);
			EXPECT_EQ(bar->value(), c.scrolledUp ? before : bar->maximum());
		}
	}

	TEST(MainWindow, ScreenshotShowsTheTabs)
	{
		LauncherFixture fixture;
		fixture.setRunnerSteps(QStringLiteral("echo 'Loading SLUS_219.64'\necho 'GS: opened'\nexit 3"));
		MainWindow window(fixture.launcherFolder());
		window.show();
		// A window that is not yet exposed has nothing on the screen to read back.
		ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
		// After one short run, so that the Log tab and the status line show one.
		QTest::mouseClick(child<QPushButton>(window, "playButton"), Qt::LeftButton);
		ASSERT_TRUE(waitFor([&]() { return status(window) == QStringLiteral("Exited with code 3"); }));
		auto* tabs = child<QTabWidget>(window, "tabs");
		QTabBar* bar = tabs->tabBar();
		ASSERT_TRUE(bar->isVisible());

		// Shots go to a folder of this test's own, never into the working folder.
		TempDir shots;
		const QStringList names = {QStringLiteral("controls"), QStringLiteral("video"), QStringLiteral("picture"),
			QStringLiteral("log")};
		for (int tab = tabs->count() - 1; tab >= 0; tab--)
		{
			SCOPED_TRACE(names[tab].toStdString());
			tabs->setCurrentIndex(tab);
			// Each tab title is drawn: its rectangle in the shot holds more than one colour.
			auto titleArea = [&](int i) { return QRect(bar->mapTo(&window, bar->tabRect(i).topLeft()), bar->tabRect(i).size()); };
			// Asks for at least five colours in each title, since an unpainted area has one and
			// anti-aliased text brings several. A title outside the shot counts 0 and fails too,
			// so a picture that is too small is also read again.
			auto titlesDrawn = [&](const QImage& shot) {
				for (int i = 0; i < tabs->count(); i++)
				{
					if (colourCount(shot, titleArea(i)) <= 4)
						return false;
				}
				return true;
			};
			// Read back from the X server: what a person would see on the screen.
			const QImage shot = grabWhenDrawn(window, titlesDrawn);
			// grabWhenDrawn also returns after a timeout, with the last picture it read, so size
			// and titles are checked again here. The sizes agree when one logical pixel is one
			// screen pixel.
			ASSERT_EQ(shot.size(), window.size());
			const QString file = QString::fromStdString(shots.file("main-window-" + names[tab].toStdString() + ".png"));
			ASSERT_TRUE(shot.save(file)) << file.toStdString();
			for (int i = 0; i < tabs->count(); i++)
			{
				ASSERT_TRUE(shot.rect().contains(titleArea(i)));
				// Repeats the test of titlesDrawn title by title, so that a failure names the tab
				// that was not painted.
				EXPECT_GT(colourCount(shot, titleArea(i)), 4u) << "tab " << i;
			}
		}
		EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(shots.file("main-window-controls.png"))));
	}
} // namespace
