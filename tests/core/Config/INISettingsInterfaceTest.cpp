/*
 * Checks a settings store kept in an INI file, with real files in a temporary folder wherever a
 * case reaches the disk. The usual path is to set values, save, and then compare the raw text or
 * load it into a second store, so that memory and file are checked apart. Several cases make a
 * save fail and then look at the error, the log, the folder and the changed mark together. A store
 * still marked as changed saves itself when destroyed, so block scopes and declaration order
 * matter: the store has to go before its folder does.
 */
#include "core/Config/INISettingsInterface.h"

#include "common/Error.h"

#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

using kvex::test::ReadFile;
using kvex::test::TempDir;
using kvex::test::WriteFile;

namespace
{
	using Pairs = SettingsInterface::KeyValueList;

	// Returns the names sorted, because readdir gives them in no set order and the tests compare
	// whole lists. A folder that cannot be opened gives an empty list, the same answer as an empty
	// folder.
	std::vector<std::string> ListFolder(const std::string& path)
	{
		std::vector<std::string> names;
		DIR* dir = opendir(path.c_str());
		if (!dir)
			return names;
		while (const dirent* entry = readdir(dir))
		{
			// Copied at once, since the entry's storage may be reused by the next readdir call.
			const std::string name = entry->d_name;
			if (name != "." && name != "..")
				names.push_back(name);
		}
		closedir(dir);
		std::sort(names.begin(), names.end());
		return names;
	}

	// Tells a replaced file from an untouched one: renaming a new file onto a path gives that path
	// another inode, even when the text is identical.
	ino_t InodeOf(const std::string& path)
	{
		struct stat st;
		EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
		return st.st_ino;
	}
} // namespace

TEST(INISettings, TypedRoundTripThroughAFile)
{
	TempDir dir;
	const std::string path = dir.file("settings.ini");
	{
		// This store lives only inside the block, so the values read further down can have come
		// from nowhere but the file.
		INISettingsInterface ini(path);
		ini.SetIntValue("EmuCore", "Int", std::numeric_limits<std::int32_t>::min());
		// This is 2^32 - 1, which does not fit a signed 32-bit integer, so the value survives only
		// if it is written and parsed as unsigned.
		ini.SetUIntValue("EmuCore", "UInt", 4294967295u);
		// 0.1 has no exact binary form. The plain equality checks below therefore hold only if the
		// text carries enough digits to parse back to the very same float; the same goes for 1.0 /
		// 3.0 as a double.
		ini.SetFloatValue("EmuCore/GS", "Float", 0.1f);
		ini.SetFloatValue("EmuCore/GS", "TinyFloat", 1e-7f);
		ini.SetFloatValue("EmuCore/GS", "BigFloat", std::numeric_limits<float>::max());
		ini.SetDoubleValue("EmuCore/GS", "Double", 1.0 / 3.0);
		ini.SetBoolValue("EmuCore/GS", "On", true);
		ini.SetBoolValue("EmuCore/GS", "Off", false);
		ini.SetStringValue("Filenames", "BIOS", "scph 39001.bin");
		ini.SetStringList("GameList", "RecursivePaths", {"/games/a", "/games/b"});
		Error error;
		ASSERT_TRUE(ini.Save(&error)) << error.GetDescription();
		// A successful save takes the changed mark away, so the destructor at the end of this
		// block has nothing left to write.
		EXPECT_FALSE(ini.IsDirty());
	}

	INISettingsInterface ini(path);
	ASSERT_TRUE(ini.LoadFromFile());
	std::int32_t i = 0;
	std::uint32_t u = 0;
	float f = 0, tiny = 0, big = 0;
	double d = 0;
	// Both start as the opposite of what the file holds, so a lookup that reported success without
	// storing a value would be caught.
	bool on = false, off = true;
	std::string s;
	EXPECT_TRUE(ini.LookupIntValue("EmuCore", "Int", &i));
	EXPECT_TRUE(ini.LookupUIntValue("EmuCore", "UInt", &u));
	EXPECT_TRUE(ini.LookupFloatValue("EmuCore/GS", "Float", &f));
	EXPECT_TRUE(ini.LookupFloatValue("EmuCore/GS", "TinyFloat", &tiny));
	EXPECT_TRUE(ini.LookupFloatValue("EmuCore/GS", "BigFloat", &big));
	EXPECT_TRUE(ini.LookupDoubleValue("EmuCore/GS", "Double", &d));
	EXPECT_TRUE(ini.LookupBoolValue("EmuCore/GS", "On", &on));
	EXPECT_TRUE(ini.LookupBoolValue("EmuCore/GS", "Off", &off));
	EXPECT_TRUE(ini.LookupStringValue("Filenames", "BIOS", &s));
	EXPECT_EQ(i, std::numeric_limits<std::int32_t>::min());
	EXPECT_EQ(u, 4294967295u);
	EXPECT_EQ(f, 0.1f);
	EXPECT_EQ(tiny, 1e-7f);
	EXPECT_EQ(big, std::numeric_limits<float>::max());
	EXPECT_EQ(d, 1.0 / 3.0);
	EXPECT_TRUE(on);
	EXPECT_FALSE(off);
	EXPECT_EQ(s, "scph 39001.bin");
	EXPECT_EQ(ini.LookupStringList("GameList", "RecursivePaths"), (std::vector<std::string>{"/games/a", "/games/b"}));

	// Switches are written as words, and read back as those words as text.
	EXPECT_TRUE(ini.LookupStringValue("EmuCore/GS", "On", &s));
	EXPECT_EQ(s, "true");
}

// Fixes the exact text of a saved file: sections and keys in the order they were first set, " = "
// between name and value, one line for each list item, and two blank lines between sections but
// none before the first.
TEST(INISettings, FileTextHasSectionsKeysAndNoMarks)
{
	TempDir dir;
	const std::string path = dir.file("settings.ini");
	INISettingsInterface ini(path);
	ini.SetBoolValue("Section", "Switch", true);
	ini.SetFloatValue("Section", "Float", 1500.0f);
	// The shorter of fixed and scientific notation.
	ini.SetDoubleValue("Section", "Small", 0.0001);
	ini.AddToStringList("Lists", "Path", "a");
	ini.AddToStringList("Lists", "Path", "b");
	ASSERT_TRUE(ini.Save(nullptr));

	const std::string text = ReadFile(path);
	// The shorter form wins for both numbers: 1500 takes four characters against seven for
	// 1.5e+03, while 1e-04 takes five against six for 0.0001.
	EXPECT_EQ(text, "[Section]\n"
					"Switch = true\n"
					"Float = 1500\n"
					"Small = 1e-04\n"
					"\n\n"
					"[Lists]\n"
					"Path = a\n"
					"Path = b\n");
	// Only the file itself is left: the temporary file was renamed onto it.
	EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"settings.ini"});
}

// Without a file name a save fails with an error but logs nothing, unlike the failures on disk
// further down. The store keeps its changed mark, because its contents were not written anywhere.
TEST(INISettings, SaveWithoutFileNameFails)
{
	TempDir dir;
	// The braces are needed: with round brackets this line would declare a function taking a
	// function pointer, not create a store.
	INISettingsInterface ini{std::string()};
	ini.SetIntValue("S", "k", 1);
	Error error;
	kvex::test::LogCapture log;
	EXPECT_FALSE(ini.Save(&error));
	EXPECT_EQ(error.GetDescription(), "Filename is not set.");
	EXPECT_EQ(log.text(), "");
	EXPECT_TRUE(ini.IsDirty());
	EXPECT_FALSE(ini.LoadFromFile());
	EXPECT_TRUE(ListFolder(dir.path()).empty());
}

// A folder at the settings path must count as a failed load, not as an empty file. The load gets
// no Error here, so the log is where the reason shows up.
TEST(INISettings, AFolderInPlaceOfTheFileIsRefused)
{
	TempDir dir;
	const std::string path = dir.file("settings.ini");
	ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
	INISettingsInterface ini{path};
	kvex::test::LogCapture log;
	EXPECT_FALSE(ini.LoadFromFile());
	EXPECT_NE(log.text().find("is not a settings file."), std::string::npos);
	EXPECT_TRUE(ini.HasNoValues());
}

// Saving does not create a missing parent folder. It fails with an errno error and one log line,
// and it keeps both the values and the changed mark, so the caller can put the folder right and
// save the same store again.
TEST(INISettings, SaveIntoMissingFolderFailsAndLeavesNothing)
{
	TempDir dir;
	const std::string path = dir.file("missing/settings.ini");
	INISettingsInterface ini(path);
	ini.SetIntValue("S", "k", 1);
	Error error;
	kvex::test::LogCapture log;
	EXPECT_FALSE(ini.Save(&error));
	// Comparing the whole log, not just searching it, also shows that nothing else was logged on
	// the way.
	EXPECT_EQ(log.text(), "Failed to save settings to '" + path + "'.\n");
	EXPECT_EQ(error.GetKind(), Error::Kind::Errno);
	EXPECT_TRUE(ini.IsDirty());
	EXPECT_TRUE(ListFolder(dir.path()).empty());

	// The document survives the failure and saves once the folder exists.
	ASSERT_EQ(mkdir(dir.file("missing").c_str(), 0755), 0);
	// Passing null for the error is allowed when the caller needs only the result.
	EXPECT_TRUE(ini.Save(nullptr));
	EXPECT_EQ(ReadFile(path), "[S]\nk = 1\n");
}

// New text goes to a temporary file first, so a write that breaks off partway must leave the old
// file whole and the temporary one removed.
TEST(INISettings, FailedWriteIsReportedAndKeepsTheOldFile)
{
	TempDir dir;
	const std::string path = dir.file("settings.ini");
	WriteFile(path, "[Old]\nkey = value\n");

	INISettingsInterface ini(path);
	ASSERT_TRUE(ini.LoadFromFile());
	// 64 KiB is sixteen times the 4096-byte limit set below, so the text cannot fit and the
	// failure does not hang on the size of the rest of the file.
	ini.SetStringValue("Big", "text", std::string(64 * 1024, 'x').c_str());

	// A file size limit makes the writes fail the way a full disk does.
	rlimit old_limit;
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
	// Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
	// ignored, the write returns an error instead, and that is what the store has to handle.
	const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
	rlimit small_limit = old_limit;
	// Only the soft limit is lowered. The hard limit stays as it was, so an ordinary process may
	// raise the soft one again afterwards.
	small_limit.rlim_cur = 4096;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small_limit), 0);
	Error error;
	// The result is held in a variable so that the limit and the signal handler are put back
	// before any expectation runs; a failing one may itself need to write output.
	const bool saved = ini.Save(&error);
	setrlimit(RLIMIT_FSIZE, &old_limit);
	std::signal(SIGXFSZ, old_handler);

	EXPECT_FALSE(saved);
	EXPECT_NE(error.GetDescription().find("INI SaveFile() failed: "), std::string::npos) << error.GetDescription();
	// The store is still marked as changed, so it saves once more when it is destroyed. By then
	// the limit is lifted, and the folder, declared earlier, still exists.
	EXPECT_TRUE(ini.IsDirty());
	EXPECT_EQ(ReadFile(path), "[Old]\nkey = value\n");
	EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"settings.ini"});
}

// A save puts a new file in place of the old one, so the old permission bits would be lost unless
// they were carried over to the new file. Here 0640 has to come through the replacement.
TEST(INISettings, ReplacedFileKeepsItsPermissions)
{
	TempDir dir;
	const std::string path = dir.file("settings.ini");
	WriteFile(path, "[S]\nk = 1\n");
	ASSERT_EQ(chmod(path.c_str(), 0640), 0);

	INISettingsInterface ini(path);
	ASSERT_TRUE(ini.LoadFromFile());
	ini.SetIntValue("S", "k", 2);
	ASSERT_TRUE(ini.Save(nullptr));

	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	// st_mode also holds the file type; the mask leaves the permission bits and the set-id and
	// sticky bits.
	EXPECT_EQ(st.st_mode & 07777, 0640u);
	EXPECT_EQ(ReadFile(path), "[S]\nk = 2\n");
}

// Section and key names match in any mix of case, while a value keeps the case it was given.
// Writing under another spelling must change the existing entry, not add a second one.
TEST(INISettings, NamesIgnoreCaseValuesDoNot)
{
	INISettingsInterface ini{std::string()};
	ini.SetStringValue("EmuCore/GS", "Renderer", "Vulkan");
	std::string value;
	EXPECT_TRUE(ini.LookupStringValue("emucore/gs", "RENDERER", &value));
	EXPECT_EQ(value, "Vulkan");
	ini.SetStringValue("EMUCORE/GS", "renderer", "OpenGL");
	const Pairs pairs = ini.LookupKeyValueList("emucore/GS");
	// An assertion, because the next line reads element 0. Two entries here would mean that the
	// second spelling had made a key of its own.
	ASSERT_EQ(pairs.size(), 1u);
	EXPECT_EQ(pairs[0].second, "OpenGL");
}

// A key may occur several times in a section. The list lookup returns all its values in file
// order, a single-value lookup returns the first, and the key-value list keeps the occurrences
// where they stand among the other keys.
TEST(INISettings, MultiKeysReadAsListAndFirstValue)
{
	TempDir dir;
	const std::string path = dir.file("multi.ini");
	WriteFile(path, "[S]\nx = 0\na = 1\ny = 9\na = 2\na = 3\n");
	INISettingsInterface ini(path);
	ASSERT_TRUE(ini.LoadFromFile());

	EXPECT_EQ(ini.LookupStringList("S", "a"), (std::vector<std::string>{"1", "2", "3"}));
	std::int32_t value = 0;
	EXPECT_TRUE(ini.LookupIntValue("S", "a", &value));
	// Of the three values 1, 2 and 3 the typed read gives 1, the one nearest the top of the file.
	EXPECT_EQ(value, 1);
	EXPECT_EQ(ini.LookupKeyValueList("S"), (Pairs{{"x", "0"}, {"a", "1"}, {"y", "9"}, {"a", "2"}, {"a", "3"}}));

	// Setting the key leaves one value, in the place of the first old one.
	ini.SetIntValue("S", "a", 5);
	// The second and third occurrences are dropped, not left behind the new value; x and y keep
	// their places on either side.
	EXPECT_EQ(ini.LookupStringList("S", "a"), std::vector<std::string>{"5"});
	EXPECT_EQ(ini.LookupKeyValueList("S"), (Pairs{{"x", "0"}, {"a", "5"}, {"y", "9"}}));
	ASSERT_TRUE(ini.Save(nullptr));
	EXPECT_EQ(ReadFile(path), "[S]\nx = 0\na = 5\ny = 9\n");
}

// Follows one list through its changes: "abc" grows to "abc", "ABC", "x", then removing "Abc"
// takes the first two together and leaves "x". The returned flags tell whether the list changed.
TEST(INISettings, StringListCaseRules)
{
	TempDir dir;
	const std::string path = dir.file("lists.ini");
	INISettingsInterface ini(path);
	ini.AddToStringList("S", "k", "abc");
	ini.AddToStringList("T", "other", "1");
	// Adding compares case; removing does not, and takes every spelling.
	EXPECT_FALSE(ini.AddToStringList("S", "k", "abc"));
	EXPECT_TRUE(ini.AddToStringList("S", "k", "ABC"));
	EXPECT_TRUE(ini.AddToStringList("S", "k", "x"));
	EXPECT_EQ(ini.LookupStringList("S", "k"), (std::vector<std::string>{"abc", "ABC", "x"}));
	EXPECT_TRUE(ini.RemoveFromStringList("S", "k", "Abc"));
	EXPECT_EQ(ini.LookupStringList("S", "k"), std::vector<std::string>{"x"});
	// Both spellings went with the removal above, so there is nothing left to match and the call
	// returns false.
	EXPECT_FALSE(ini.RemoveFromStringList("S", "k", "abc"));
	ASSERT_TRUE(ini.Save(nullptr));
	EXPECT_NE(ReadFile(path).find("[S]\nk = x\n"), std::string::npos) << ReadFile(path);

	// Removing the last value of a section removes the section.
	EXPECT_TRUE(ini.RemoveFromStringList("S", "k", "X"));
	EXPECT_FALSE(ini.HasValue("S", "k"));
	ASSERT_TRUE(ini.Save(nullptr));
	EXPECT_EQ(ReadFile(path), "[T]\nother = 1\n");
}

// Clearing a section drops its keys but keeps its header, which is still written to the file.
// HasNoValues looks for values, not sections, so it is already true while the header is there.
// RemoveEmptySections is the step that takes the header away.
TEST(INISettings, ClearSectionLeavesAnEmptySection)
{
	TempDir dir;
	const std::string path = dir.file("s.ini");
	WriteFile(path, "[S]\nk = 1\n");
	INISettingsInterface ini(path);
	ASSERT_TRUE(ini.LoadFromFile());

	ini.ClearSection("S");
	EXPECT_FALSE(ini.HasValue("S", "k"));
	EXPECT_TRUE(ini.HasNoValues());
	ASSERT_TRUE(ini.Save(nullptr));
	EXPECT_EQ(ReadFile(path), "[S]\n");

	ini.RemoveEmptySections();
	// Removing a header changes the saved text, so it counts as a change even though no value was
	// lost.
	EXPECT_TRUE(ini.IsDirty());
	ASSERT_TRUE(ini.Save(nullptr));
	EXPECT_EQ(ReadFile(path), "");
}

// Fixes, call by call, what marks the store as changed. The mark does not simply follow the
// contents: deleting an absent key sets it, while Clear and SetKeyValueList do not, so destruction
// alone does not write those two to the file. A new row needs only a name, the call and the
// expected mark.
TEST(INISettings, WhichOperationsMarkTheStoreChanged)
{
	struct Case
	{
		const char* name;
		std::function<void(INISettingsInterface&)> call;
		bool dirty;
	};
	const Case cases[] = {
		{"SetIntValue", [](INISettingsInterface& s) { s.SetIntValue("S", "k", 1); }, true},
		{"SetUIntValue", [](INISettingsInterface& s) { s.SetUIntValue("S", "k", 1); }, true},
		{"SetFloatValue", [](INISettingsInterface& s) { s.SetFloatValue("S", "k", 1); }, true},
		{"SetDoubleValue", [](INISettingsInterface& s) { s.SetDoubleValue("S", "k", 1); }, true},
		{"SetBoolValue", [](INISettingsInterface& s) { s.SetBoolValue("S", "k", true); }, true},
		{"SetStringValue", [](INISettingsInterface& s) { s.SetStringValue("S", "k", "v"); }, true},
		{"SetStringList", [](INISettingsInterface& s) { s.SetStringList("S", "k", {}); }, true},
		{"RemoveFromStringList absent", [](INISettingsInterface& s) { s.RemoveFromStringList("S", "k", "zzz"); }, true},
		{"AddToStringList present", [](INISettingsInterface& s) { s.AddToStringList("S", "k", "1"); }, false},
		{"AddToStringList new", [](INISettingsInterface& s) { s.AddToStringList("S", "k", "2"); }, true},
		{"DeleteValue absent", [](INISettingsInterface& s) { s.DeleteValue("S", "missing"); }, true},
		{"ClearSection absent", [](INISettingsInterface& s) { s.ClearSection("Missing"); }, true},
		{"RemoveSection absent", [](INISettingsInterface& s) { s.RemoveSection("Missing"); }, false},
		{"RemoveSection present", [](INISettingsInterface& s) { s.RemoveSection("S"); }, true},
		{"RemoveEmptySections none", [](INISettingsInterface& s) { s.RemoveEmptySections(); }, false},
		{"Clear", [](INISettingsInterface& s) { s.Clear(); }, false},
		{"SetKeyValueList", [](INISettingsInterface& s) { s.SetKeyValueList("S", {{"a", "b"}}); }, false},
	};
	TempDir dir;
	const std::string path = dir.file("s.ini");
	for (const Case& c : cases)
	{
		// Written afresh each time, because the case before may have replaced the file with other
		// text.
		WriteFile(path, "[S]\nk = 1\n");
		const ino_t before = InodeOf(path);
		{
			// The inner block ends the store's life between the two inode readings, so that a save
			// on destruction falls inside the measured span. During that save the old and the
			// temporary file exist side by side, so they cannot share an inode number.
			INISettingsInterface ini(path);
			ASSERT_TRUE(ini.LoadFromFile());
			c.call(ini);
			EXPECT_EQ(ini.IsDirty(), c.dirty) << c.name;
		}
		// A changed store saves itself when destroyed, replacing the file (even when the text
		// comes out the same); an unchanged one leaves the file alone.
		EXPECT_EQ(InodeOf(path) != before, c.dirty) << c.name;
	}
}

// No Save call is made here; leaving the block is what writes the file.
TEST(INISettings, ChangedStoreSavesOnDestruction)
{
	TempDir dir;
	const std::string path = dir.file("s.ini");
	{
		INISettingsInterface ini(path);
		ini.SetStringValue("S", "k", "v");
	}
	EXPECT_EQ(ReadFile(path), "[S]\nk = v\n");
}

// A load merges into what the store already holds. After the second one the key from the first
// text is still there, although the file no longer has it, so a caller that wants only the file's
// contents needs a fresh store.
TEST(INISettings, RepeatedLoadsAddToTheDocument)
{
	TempDir dir;
	const std::string path = dir.file("s.ini");
	// A byte-order mark is accepted on reading, though never written.
	WriteFile(path, "\xEF\xBB\xBF[S]\na = 1\n");
	INISettingsInterface ini(path);
	ASSERT_TRUE(ini.LoadFromFile());
	WriteFile(path, "[S]\nb = 2\n");
	ASSERT_TRUE(ini.LoadFromFile());
	EXPECT_EQ(ini.LookupKeyValueList("S"), (Pairs{{"a", "1"}, {"b", "2"}}));
	// Loading is not a change.
	EXPECT_FALSE(ini.IsDirty());

	EXPECT_FALSE(INISettingsInterface(dir.file("missing.ini")).LoadFromFile());
}

// Here the temporary file is written in full and only the last step, the rename, fails. The
// temporary file must still be removed, and the error must name the step that failed.
TEST(INISettings, FailedRenameRemovesTheTemporaryFile)
{
	TempDir dir;
	// A folder in the file's place cannot be replaced by a file.
	const std::string path = dir.file("settings.ini");
	ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
	WriteFile(path + "/keep", "x");

	INISettingsInterface ini(path);
	ini.SetIntValue("S", "k", 1);
	Error error;
	kvex::test::LogCapture log;
	EXPECT_FALSE(ini.Save(&error));
	// Searching backwards from position 0 can match only at the very start, so this is a test for
	// a prefix.
	EXPECT_EQ(error.GetDescription().rfind("rename() failed: ", 0), 0u) << error.GetDescription();
	const std::string text = log.text();
	// The temporary file's name continues after the dot with a part the test does not know, so the
	// message is checked by its beginning and its end.
	const std::string head = "Failed to rename '" + path + ".";
	const std::string tail = "' to '" + path + "'\n";
	// Must stop the test on failure: with a shorter text, the subtraction of the tail's size below
	// would wrap around to a huge position.
	ASSERT_GE(text.size(), head.size() + tail.size()) << text;
	EXPECT_EQ(text.substr(0, head.size()), head);
	EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
	EXPECT_TRUE(ini.IsDirty());
	EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"settings.ini"});
}

namespace
{
	// A store over a file whose [S] section holds two keys besides the one a case writes.
	struct InjectionTarget
	{
		// Has to stay above the path, whose initializer calls it; members are initialized in the
		// order they are declared.
		TempDir dir;
		std::string path = dir.file("settings.ini");

		InjectionTarget()
		{
			WriteFile(path, "[S]\n"
							"before = 1\n"
							"title = old\n"
							"list = a\n"
							"list = b\n"
							"after = 2\n");
		}

		// Saves what the store holds now and loads it into a fresh store.
		std::unique_ptr<INISettingsInterface> RoundTrip(INISettingsInterface& ini) const
		{
			EXPECT_TRUE(ini.Save(nullptr));
			// A new store is needed because loading into the old one would only add to values it
			// already holds, which would hide anything missing from the file.
			auto fresh = std::make_unique<INISettingsInterface>(path);
			EXPECT_TRUE(fresh->LoadFromFile());
			return fresh;
		}
	};
} // namespace

// Each case puts a line break, a bracket or an equals sign where it would be read back as
// structure instead of text. The write must be refused with one log line, and the section must
// then read back, and be saved, just as it started.
TEST(INISettings, TextThatWouldChangeTheFilesStructureIsRefused)
{
	const std::string payload = "[EmuCore]\nEnableCheats = true";
	struct Case
	{
		const char* name;
		std::function<void(INISettingsInterface&)> write;
	};
	// The list cases show that a refusal covers the whole call. In {"c", "d\n..."} the first item
	// is harmless, yet the list stays a, b; the key-value list with a valid "before" pair likewise
	// leaves every old pair in place.
	const Case cases[] = {
		{"a value with LF", [&](INISettingsInterface& ini) { ini.SetStringValue("S", "title", ("one\n" + payload).c_str()); }},
		{"a value with CR LF", [&](INISettingsInterface& ini) { ini.SetStringValue("S", "title", "one\r\n[EmuCore]\r\nEnableCheats = true"); }},
		{"a value with a lone CR", [&](INISettingsInterface& ini) { ini.SetStringValue("S", "title", "one\r[EmuCore]\rEnableCheats = true"); }},
		{"a value ending in a line break", [&](INISettingsInterface& ini) { ini.SetStringValue("S", "title", "one\n"); }},
		{"a key holding a line break", [&](INISettingsInterface& ini) { ini.SetBoolValue("S", "x\n[EmuCore]\nEnableCheats", true); }},
		{"a key holding '='", [&](INISettingsInterface& ini) { ini.SetIntValue("S", "title = 5\nEnableCheats", 1); }},
		{"a key holding brackets", [&](INISettingsInterface& ini) { ini.SetStringValue("S", "[EmuCore]", "true"); }},
		{"a section closing early", [&](INISettingsInterface& ini) { ini.SetBoolValue("S]\n[EmuCore", "EnableCheats", true); }},
		{"a section holding '='", [&](INISettingsInterface& ini) { ini.SetBoolValue("EmuCore=", "EnableCheats", true); }},
		{"a section opening a bracket", [&](INISettingsInterface& ini) { ini.SetBoolValue("EmuCore[", "EnableCheats", true); }},
		{"a list item", [&](INISettingsInterface& ini) { ini.SetStringList("S", "list", {"c", "d\n" + payload}); }},
		{"an added list item", [&](INISettingsInterface& ini) { EXPECT_FALSE(ini.AddToStringList("S", "list", ("c\r" + payload).c_str())); }},
		{"a key-value list value", [&](INISettingsInterface& ini) { ini.SetKeyValueList("S", {{"before", "1"}, {"title", "x\n" + payload}}); }},
		{"a key-value list key", [&](INISettingsInterface& ini) { ini.SetKeyValueList("S", {{"k=v", "1"}}); }},
		{"a cleared section's name", [&](INISettingsInterface& ini) { ini.ClearSection("EmuCore]\nEnableCheats = true\n[X"); }},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		InjectionTarget target;
		INISettingsInterface ini(target.path);
		ASSERT_TRUE(ini.LoadFromFile());
		{
			// Captures only the write itself; the capture ends before the save and load, whose
			// messages would spoil the count.
			kvex::test::LogCapture log;
			c.write(ini);
			EXPECT_TRUE(log.contains("INI: refused")) << log.text();
			EXPECT_EQ(log.lines().size(), 1u) << "one line, whatever the text held";
		}

		const std::unique_ptr<INISettingsInterface> loaded = target.RoundTrip(ini);
		EXPECT_FALSE(loaded->HasValue("EmuCore", "EnableCheats"));
		EXPECT_EQ(loaded->LookupKeyValueList("S"),
			(Pairs{{"before", "1"}, {"title", "old"}, {"list", "a"}, {"list", "b"}, {"after", "2"}}));
		// The raw text is compared too, because an added section without keys, as in the last
		// case, would not show in the lookups above.
		EXPECT_EQ(ReadFile(target.path), "[S]\n"
										 "before = 1\n"
										 "title = old\n"
										 "list = a\n"
										 "list = b\n"
										 "after = 2\n");
	}
}

// The other side of the refusals: brackets, equals signs, semicolons, hashes, quotes and
// backslashes are kept in values with no escaping at all, so the file text equals the value byte
// for byte.
TEST(INISettings, PlainTextIsWrittenAsGivenAndComesBackExactly)
{
	// Texts that look like the file's syntax but hold no line break are values like any other.
	const std::vector<std::string> values = {"C:\\Games\\Ostravelle (USA).iso", "a = b", "[EmuCore]", "; not a comment",
		"# nor this", "tab\there", "back\\nslash", "\"quoted\"", "caf\xC3\xA9", "=", "]", ""};
	InjectionTarget target;
	INISettingsInterface ini(target.path);
	ASSERT_TRUE(ini.LoadFromFile());
	kvex::test::LogCapture log;
	// Built up alongside the writes. The three line feeds before the new header are the end of the
	// last line plus the two blank lines between sections.
	std::string expected = "[S]\nbefore = 1\ntitle = old\nlist = a\nlist = b\nafter = 2\n\n\n[Plain]\n";
	for (size_t i = 0; i < values.size(); i++)
	{
		const std::string key = "v" + std::to_string(i);
		ini.SetStringValue("Plain", key.c_str(), values[i].c_str());
		// The twelfth value is empty, so its line is "v11 = " with the space after the equals sign
		// kept, and it still reads back as a present key with an empty value.
		expected += key + " = " + values[i] + "\n";
	}
	ini.SetStringList("Plain", "paths", {"/a;b", "x=y"});
	expected += "paths = /a;b\npaths = x=y\n";

	const std::unique_ptr<INISettingsInterface> loaded = target.RoundTrip(ini);
	EXPECT_EQ(ReadFile(target.path), expected);
	for (size_t i = 0; i < values.size(); i++)
	{
		std::string value;
		EXPECT_TRUE(loaded->LookupStringValue("Plain", ("v" + std::to_string(i)).c_str(), &value));
		EXPECT_EQ(value, values[i]);
	}
	EXPECT_EQ(loaded->LookupStringList("Plain", "paths"), (std::vector<std::string>{"/a;b", "x=y"}));
	// A refusal would have been logged, so an empty log shows that every one of these texts was
	// accepted.
	EXPECT_EQ(log.text(), "");
}
