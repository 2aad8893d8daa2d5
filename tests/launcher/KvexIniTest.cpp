/*
 * Tests KvexIni, a reader and editor of name=value lines, against real files in temporary folders.
 * open() takes in the lines, find() and value() look names up among them, and a set() that changes
 * something writes the whole file anew at once; an empty value removes the name. The edit tests
 * write exact bytes, apply changes and compare what is then on disk, in places with a second
 * KvexIni that reads the file back. The last test repeats this on random files.
 */
#include "KvexIni.h"
#include "LauncherFixture.h"
#include "LauncherTestHelpers.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <unistd.h>

using kvex::test::kHeader;
using kvex::test::LauncherFixture;
using kvex::test::TempDir;

namespace
{
	QString folderOf(const TempDir& dir)
	{
		return QString::fromStdString(dir.path());
	}

	struct ReadCase
	{
		const char* line;
		const char* key;
		const char* value; // null: the key is absent
	};

	TEST(KvexIni, ReadsOnlyOptionLinesAndSplitsAtTheFirstEquals)
	{
		// Blanks around name and value go, and everything after the first = is value, further
		// equals signs and the text # on included. A line without = or with an empty name gives no
		// option, and names match by exact case.
		const ReadCase cases[] = {
			{"  KVEX_ASPECT =  16:9 ", "KVEX_ASPECT", "16:9"},
			{"KVEX_FULLSCREEN=1 # on", "KVEX_FULLSCREEN", "1 # on"},
			{"KVEX_CONTROLS=../a=b/pads.ini", "KVEX_CONTROLS", "../a=b/pads.ini"},
			{"KVEX_PROGRESSIVE=", "KVEX_PROGRESSIVE", ""},
			{"=5", "", nullptr},
			{"  =5", "", nullptr},
			{"# KVEX_ASPECT=16:9", "KVEX_ASPECT", nullptr},
			{"kvex_aspect=16:9", "KVEX_ASPECT", nullptr},
			{"KVEX_ASPECT", "KVEX_ASPECT", nullptr},
			{"", "", nullptr},
		};
		TempDir dir;
		const QString path = QDir(folderOf(dir)).filePath(QStringLiteral("kvex.ini"));
		for (const ReadCase& c : cases)
		{
			SCOPED_TRACE(c.line);
			LauncherFixture::writeBytes(path, QByteArray(c.line) + '\n');
			KvexIni ini;
			ini.open(path);
			const QString key = QString::fromUtf8(c.key);
			EXPECT_EQ(ini.find(key), c.value ? 0 : -1);
			EXPECT_EQ(ini.value(key), QString::fromUtf8(c.value ? c.value : ""));
			// QString treats null and empty as equal in comparisons, so only isNull() tells an
			// absent key from one set to nothing.
			EXPECT_EQ(ini.value(key).isNull(), c.value == nullptr);
		}
	}

	TEST(KvexIni, FirstOfDuplicateNamesHoldsTheValueAndFindSearchesFromStart)
	{
		TempDir dir;
		const QString path = QDir(folderOf(dir)).filePath(QStringLiteral("kvex.ini"));
		// The lines are A=1, B=x, A=2, a blank one and A=3, indexes 0 to 4. The blank line keeps
		// its index, so a search from 3 finds 4, and a start beyond the last line gives -1.
		LauncherFixture::writeBytes(path, "A=1\r\nB=x\r\nA=2\r\n\r\nA=3");
		KvexIni ini;
		ini.open(path);
		EXPECT_EQ(ini.value(QStringLiteral("A")), QStringLiteral("1"));
		EXPECT_EQ(ini.find(QStringLiteral("A"), 0), 0);
		EXPECT_EQ(ini.find(QStringLiteral("A"), 1), 2);
		EXPECT_EQ(ini.find(QStringLiteral("A"), 3), 4);
		EXPECT_EQ(ini.find(QStringLiteral("A"), 5), -1);
		EXPECT_EQ(ini.find(QStringLiteral("A"), 99), -1);
	}

	struct SetCase
	{
		const char* name;
		std::optional<QByteArray> before; // nullopt: no file
		// Applied in order to one KvexIni; an empty value removes the key.
		QList<QPair<const char*, const char*>> sets;
		std::optional<QByteArray> after;
	};

	TEST(KvexIni, SetRewritesOnlyTheKeysLinesAndAlwaysEndsWithALineFeed)
	{
		const SetCase cases[] = {
			{"default into a missing file creates nothing", std::nullopt, {{"KVEX_ASPECT", ""}}, std::nullopt},
			{"first value creates the file with the header", std::nullopt, {{"KVEX_ASPECT", "16:9"}},
				kHeader + "KVEX_ASPECT=16:9\n"},
			{"an empty file gets no header", QByteArray(""), {{"KVEX_ASPECT", "16:9"}}, QByteArray("KVEX_ASPECT=16:9\n")},
			{"removal keeps every other line in order, a new value goes to the end",
				QByteArray("# mine\nFOO=1\n  KVEX_ASPECT = 16:9 \n\nBAR=2\n"), {{"KVEX_ASPECT", ""}},
				QByteArray("# mine\nFOO=1\n\nBAR=2\n")},
			{"re-adding appends", QByteArray("# mine\nFOO=1\n  KVEX_ASPECT = 16:9 \nBAR=2\n"),
				{{"KVEX_ASPECT", ""}, {"KVEX_ASPECT", "16:9"}}, QByteArray("# mine\nFOO=1\nBAR=2\nKVEX_ASPECT=16:9\n")},
			{"duplicates collapse into the first one's place", QByteArray("A=1\nX=0\nA=2\nY\nA=3\n"), {{"A", "5"}},
				QByteArray("A=5\nX=0\nY\n")},
			{"removing a duplicated key removes all of it", QByteArray("A=1\nX=0\nA=2\nY\nA=3\n"), {{"A", ""}},
				QByteArray("X=0\nY\n")},
			{"names are case-sensitive", QByteArray("kvex_aspect=16:9\n"), {{"KVEX_ASPECT", "16:9"}},
				QByteArray("kvex_aspect=16:9\nKVEX_ASPECT=16:9\n")},
			{"removing the only line leaves an empty file", QByteArray("KVEX_ASPECT=16:9\n"), {{"KVEX_ASPECT", ""}},
				QByteArray("")},
			{"a missing final line end is added", QByteArray("FOO=1"), {{"B", "2"}}, QByteArray("FOO=1\nB=2\n")},
			{"a last blank line stays", QByteArray("FOO=1\n\n"), {{"B", "2"}}, QByteArray("FOO=1\n\nB=2\n")},
			{"spacing around the equals sign is normalised", QByteArray("  KVEX_ASPECT =  16:9\n"),
				{{"KVEX_ASPECT", "16:9"}}, QByteArray("KVEX_ASPECT=16:9\n")},
			{"CR LF reads as plain lines, a lone CR stays in its line",
				QByteArray("# c\r\nKVEX_ASPECT=16:9\r\nFOO=a\rb\r\n"), {{"KVEX_FULLSCREEN", "1"}},
				QByteArray("# c\nKVEX_ASPECT=16:9\nFOO=a\rb\nKVEX_FULLSCREEN=1\n")},
			{"unchanged default of a present file writes nothing", QByteArray("# c\r\nFOO=1"), {{"BAR", ""}},
				QByteArray("# c\r\nFOO=1")},
			{"a value holding equals signs", std::nullopt, {{"KVEX_CONTROLS", "../a=b/pads.ini"}},
				kHeader + "KVEX_CONTROLS=../a=b/pads.ini\n"},
			{"non-ASCII text round-trips as UTF-8", QByteArray("# caf\xc3\xa9\n"), {{"A", "\xc3\xa9t\xc3\xa9"}},
				QByteArray("# caf\xc3\xa9\nA=\xc3\xa9t\xc3\xa9\n")},
		};
		for (const SetCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			TempDir dir;
			const QString path = QDir(folderOf(dir)).filePath(QStringLiteral("kvex.ini"));
			if (c.before)
				LauncherFixture::writeBytes(path, *c.before);
			KvexIni ini;
			ini.open(path);
			for (const auto& [key, value] : c.sets)
				EXPECT_TRUE(ini.set(QString::fromUtf8(key), QString::fromUtf8(value)));
			// With nullopt in after, even a successful set() must not have created the file.
			ASSERT_EQ(QFile::exists(path), c.after.has_value());
			if (c.after)
			{
				EXPECT_EQ(LauncherFixture::readBytes(path), *c.after);
			}
			// What was written reads back as what was set.
			KvexIni reread;
			reread.open(path);
			for (const auto& [key, value] : c.sets)
				EXPECT_EQ(reread.value(QString::fromUtf8(key)), ini.value(QString::fromUtf8(key)));
		}
	}

	TEST(KvexIni, ReplacesTheFileInsteadOfWritingIntoIt)
	{
		// A second name for the old file keeps seeing the old content: the new file took the
		// name in one step, so a reader never meets a half-written one.
		TempDir dir;
		const QString path = QDir(folderOf(dir)).filePath(QStringLiteral("kvex.ini"));
		const QString link = QDir(folderOf(dir)).filePath(QStringLiteral("old-kvex.ini"));
		LauncherFixture::writeBytes(path, "FOO=1\n");
		// The :: is needed because the local link hides the function. Both names now lead to the
		// same data, so writing in place would change what either shows.
		ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
		KvexIni ini;
		ini.open(path);
		ASSERT_TRUE(ini.set(QStringLiteral("FOO"), QStringLiteral("2")));
		EXPECT_EQ(LauncherFixture::readBytes(path), QByteArray("FOO=2\n"));
		EXPECT_EQ(LauncherFixture::readBytes(link), QByteArray("FOO=1\n"));
		EXPECT_EQ(QDir(folderOf(dir)).entryList(QDir::Files | QDir::Hidden).size(), 2) << "a temporary file was left";
	}

	TEST(KvexIni, FailedWriteReportsFalseAndKeepsTheChangeForTheNextWrite)
	{
		TempDir dir;
		// The folder is not created yet, which is what makes the first write fail.
		const QString folder = QDir(folderOf(dir)).filePath(QStringLiteral("iso_extracted"));
		const QString path = QDir(folder).filePath(QStringLiteral("kvex.ini"));
		KvexIni ini;
		ini.open(path);
		EXPECT_FALSE(ini.set(QStringLiteral("KVEX_ASPECT"), QStringLiteral("16:9")));
		EXPECT_FALSE(QFile::exists(path));
		EXPECT_EQ(ini.value(QStringLiteral("KVEX_ASPECT")), QStringLiteral("16:9"));

		ASSERT_TRUE(QDir().mkpath(folder));
		EXPECT_TRUE(ini.set(QStringLiteral("KVEX_FULLSCREEN"), QStringLiteral("1")));
		// Both values arrive in the order they were set. The file is still missing at this write,
		// so it gets the header.
		EXPECT_EQ(LauncherFixture::readBytes(path), kHeader + "KVEX_ASPECT=16:9\nKVEX_FULLSCREEN=1\n");

		KvexIni noPath;
		noPath.open(QString());
		EXPECT_FALSE(noPath.set(QStringLiteral("KVEX_ASPECT"), QStringLiteral("16:9")));
	}

	TEST(KvexIni, TextThatWouldAddLinesIsRefusedAndChangesNothing)
	{
		// Written as given, the first value would become two lines and turn on a second option. A
		// key holding = would read back under a shorter name, since a line is split at its first
		// =: KVEX_OLVIX_LOG=1=x has the name KVEX_OLVIX_LOG and the value 1=x.
		const struct
		{
			const char* name;
			QString key;
			QString value;
		} cases[] = {
			{"a value with LF", QStringLiteral("KVEX_CONTROLS"), QStringLiteral("pads.ini\nKVEX_OLVIX_LOG=1")},
			{"a value with CR LF", QStringLiteral("KVEX_CONTROLS"), QStringLiteral("pads.ini\r\nKVEX_OLVIX_LOG=1")},
			{"a value with a lone CR", QStringLiteral("KVEX_CONTROLS"), QStringLiteral("pads.ini\rKVEX_OLVIX_LOG=1")},
			{"a key with a line break", QStringLiteral("KVEX_OLVIX_LOG=1\nKVEX_CONTROLS"), QStringLiteral("x")},
			{"a key holding =", QStringLiteral("KVEX_OLVIX_LOG=1"), QStringLiteral("x")},
			{"an empty key", QString(), QStringLiteral("x")},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			TempDir dir;
			const QString path = QDir(folderOf(dir)).filePath(QStringLiteral("kvex.ini"));
			const QByteArray before = "# mine\nKVEX_CONTROLS=old.ini\nKVEX_ASPECT=16:9\n";
			LauncherFixture::writeBytes(path, before);
			KvexIni ini;
			ini.open(path);
			EXPECT_FALSE(ini.set(c.key, c.value));
			EXPECT_EQ(LauncherFixture::readBytes(path), before);
			EXPECT_EQ(ini.value(QStringLiteral("KVEX_CONTROLS")), QStringLiteral("old.ini"));
			// Null, not merely empty: the refused option must not linger in memory either.
			EXPECT_TRUE(ini.value(QStringLiteral("KVEX_OLVIX_LOG")).isNull());

			// The next good change writes the file as it was plus that change alone.
			EXPECT_TRUE(ini.set(QStringLiteral("KVEX_ASPECT"), QString()));
			EXPECT_EQ(LauncherFixture::readBytes(path), QByteArray("# mine\nKVEX_CONTROLS=old.ini\n"));
		}
	}

	// Random files of every kind of line, edited at random: after each edit the file read back
	// holds the new value once (or not at all), and every other line is unchanged and in order.
	TEST(KvexIni, RandomEditsKeepForeignLines)
	{
		// A fixed seed gives the same files and edits on each run, so a failure can be repeated.
		const quint32 seed = 0x6b766578;
		SCOPED_TRACE(testing::Message() << "seed " << seed);
		QRandomGenerator rng(seed);
		const QStringList keys = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("KVEX_ASPECT")};
		// Holds lines of the edited keys, spaced and duplicated, next to foreign ones. a=lower is
		// foreign because names are case-sensitive, and =5 because its name is empty.
		const QStringList pool = {QStringLiteral("# comment"), QString(), QStringLiteral("   "), QStringLiteral("=5"),
			QStringLiteral("a=lower"), QStringLiteral("FOREIGN = x=y"), QStringLiteral("no equals here"),
			QStringLiteral(" A = 1 "), QStringLiteral("B=2"), QStringLiteral("KVEX_ASPECT=16:9"),
			QStringLiteral("A=dup"), QStringLiteral("tab\t=\tvalue")};
		const QStringList values = {QString(), QStringLiteral("1"), QStringLiteral("x = y"), QStringLiteral("16:9")};

		for (int round = 0; round < 200; round++)
		{
			TempDir dir;
			const QString path = QDir(folderOf(dir)).filePath(QStringLiteral("kvex.ini"));
			QStringList lines;
			// bounded(8) gives 0 to 7. With 0 lines the file is a lone line feed, which is one
			// blank line.
			const int count = rng.bounded(8);
			for (int i = 0; i < count; i++)
				lines.append(pool[rng.bounded(pool.size())]);
			LauncherFixture::writeBytes(path, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
			// An ASSERT inside a called helper leaves only that helper, so a failed write has to
			// be looked for here.
			ASSERT_FALSE(HasFatalFailure());

			KvexIni ini;
			ini.open(path);
			// The four edits go through one KvexIni, so its lines in memory must stay in step with
			// the file after each write.
			for (int edit = 0; edit < 4; edit++)
			{
				const QString key = keys[rng.bounded(keys.size())];
				const QString value = values[rng.bounded(values.size())];
				auto isKeyLine = [&key](const QString& line) {
					QString name;
					return KvexIni::parseLine(line, &name, nullptr) && name == key;
				};
				auto fileLines = [&path]() {
					// Splitting at the final line feed leaves an empty last item, which is
					// dropped: a file with the single line A=1 gives A=1 and an empty text. An
					// empty file gives one empty item and so ends as no lines.
					QStringList lines = QString::fromUtf8(LauncherFixture::readBytes(path)).split(QLatin1Char('\n'));
					lines.removeLast();
					return lines;
				};
				const QStringList before = fileLines();
				ASSERT_TRUE(ini.set(key, value));

				KvexIni reread;
				reread.open(path);
				EXPECT_EQ(reread.value(key), value) << key.toStdString();
				const QByteArray written = LauncherFixture::readBytes(path);
				ASSERT_TRUE(written.isEmpty() || written.endsWith('\n'));
				const QStringList after = fileLines();
				EXPECT_EQ(std::count_if(after.begin(), after.end(), isKeyLine), value.isEmpty() ? 0 : 1);
				QStringList foreignBefore, foreignAfter;
				// copy_if keeps the order, so equal lists mean that the foreign lines have both
				// their text and their sequence unchanged, whichever lines of the key went.
				std::copy_if(before.begin(), before.end(), std::back_inserter(foreignBefore), std::not_fn(isKeyLine));
				std::copy_if(after.begin(), after.end(), std::back_inserter(foreignAfter), std::not_fn(isKeyLine));
				EXPECT_EQ(foreignAfter, foreignBefore);
			}
		}
	}
} // namespace
