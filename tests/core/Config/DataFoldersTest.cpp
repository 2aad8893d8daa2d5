/*
 * Exercises the DataFolders functions through the program-wide path strings they read and write,
 * comparing the results with expected paths, log text and folders on disk. The fixture saves and
 * empties those strings before each test and puts them back afterwards, so a test starts with
 * nothing set. Tests that read settings set DataRoot and Settings first, because ReadFromSettings
 * fails while either is empty; CreateAll then works on the strings it filled. Tests that touch the
 * disk point those strings into a temporary folder.
 */
#include "core/Config/DataFolders.h"

#include "common/FileSystem.h"
#include "common/MemorySettingsInterface.h"
#include "common/Path.h"

#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
	// Returns pointers to the global strings, not copies, so the fixture can clear and restore
	// them in place. A new folder needs an entry here and a higher size both here and in m_saved.
	// A size above the number of entries would leave null pointers for the loops to dereference.
	std::array<std::string*, 20> AllFolders()
	{
		using namespace DataFolders;
		return {&AppRoot, &Resources, &DataRoot, &Settings, &Bios, &Snapshots, &Savestates, &MemoryCards, &Logs,
			&Cheats, &Patches, &Covers, &GameSettings, &UserResources, &Cache, &Textures, &InputProfiles, &Videos,
			&DebuggerLayouts, &DebuggerSettings};
	}

	// The folders are program-wide: each test starts from empty ones and leaves them as it
	// found them.
	class DataFoldersTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			const auto folders = AllFolders();
			for (std::size_t i = 0; i < folders.size(); i++)
			{
				// Copied before the clear, since the pointer leads to the live string and its text
				// would be gone afterwards.
				m_saved[i] = *folders[i];
				folders[i]->clear();
			}
		}

		void TearDown() override
		{
			// AllFolders lists the folders in the same order on each call, so index i pairs a
			// string with the copy taken from it in SetUp.
			const auto folders = AllFolders();
			for (std::size_t i = 0; i < folders.size(); i++)
				*folders[i] = m_saved[i];
		}

	private:
		// Slot i holds the value of entry i of AllFolders, so both arrays need the same size.
		std::array<std::string, 20> m_saved;
	};

	// Runs the test body with the process in another working folder.
	class WorkingDirectory
	{
	public:
		// The member initializer notes the current folder before the body changes it. This form of
		// current_path throws when the folder can't be entered, so a test never carries on in the
		// wrong place.
		explicit WorkingDirectory(const std::string& path)
			: m_previous(std::filesystem::current_path())
		{
			std::filesystem::current_path(path);
		}
		// In the test that uses it, the object is declared after the TempDir and so destroyed
		// first: the process leaves the folder before the TempDir itself goes away.
		~WorkingDirectory() { std::filesystem::current_path(m_previous); }

	private:
		std::filesystem::path m_previous;
	};

	// A path that does not exist makes is_empty throw, so a vanished folder fails the test instead
	// of counting as empty.
	bool IsEmptyFolder(const std::string& path)
	{
		return std::filesystem::is_empty(path);
	}
} // namespace

TEST_F(DataFoldersTest, DefaultsGoUnderTheDataRootAndAreLoggedInOrder)
{
	// Settings ends in inis, a name no default uses, so the log shows which folders hang off
	// DataRoot and which two, the debugger ones, off Settings. Resources is set by hand because
	// ReadFromSettings logs it without changing it.
	DataFolders::DataRoot = "/home/user/gs-data";
	DataFolders::Settings = "/home/user/gs-data/inis";
	DataFolders::Resources = "/opt/kvex/resources";

	kvex::test::LogCapture log;
	// With no stored values, each folder falls back to its default name.
	MemorySettingsInterface empty;
	ASSERT_TRUE(DataFolders::ReadFromSettings(empty));

	EXPECT_EQ(log.text(),
		"BIOS Directory: /home/user/gs-data/bios\n"
		"Snapshots Directory: /home/user/gs-data/snaps\n"
		"Savestates Directory: /home/user/gs-data/sstates\n"
		"MemoryCards Directory: /home/user/gs-data/memcards\n"
		"Logs Directory: /home/user/gs-data/logs\n"
		"Cheats Directory: /home/user/gs-data/cheats\n"
		"Patches Directory: /home/user/gs-data/patches\n"
		"Covers Directory: /home/user/gs-data/covers\n"
		"Game Settings Directory: /home/user/gs-data/gamesettings\n"
		"Resources Directory: /opt/kvex/resources\n"
		"User Resources Directory: /home/user/gs-data/resources\n"
		"Cache Directory: /home/user/gs-data/cache\n"
		"Textures Directory: /home/user/gs-data/textures\n"
		"Input Profile Directory: /home/user/gs-data/inputprofiles\n"
		"Video Dumping Directory: /home/user/gs-data/videos\n"
		"Debugger Layouts Directory: /home/user/gs-data/inis/debuggerlayouts\n"
		"Debugger Settings Directory: /home/user/gs-data/inis/debuggersettings\n");
	EXPECT_EQ(DataFolders::Bios, "/home/user/gs-data/bios");
	EXPECT_EQ(DataFolders::DebuggerSettings, "/home/user/gs-data/inis/debuggersettings");
}

// The table covers one folder through ReadFolderSetting: relative text is joined to the root, a
// trailing slash is dropped, and an absolute path replaces the root. The second half checks the
// same rules through ReadFromSettings.
TEST_F(DataFoldersTest, FolderSettings)
{
	struct Case
	{
		const char* stored;
		const char* expected;
	};
	const Case cases[] = {
		{nullptr, "/data/bios"},
		{"images", "/data/images"},
		{"a/b/", "/data/a/b"},
		{"/srv/bios", "/srv/bios"},
		// An empty text is the root itself.
		{"", "/data"},
	};
	for (const Case& c : cases)
	{
		MemorySettingsInterface si;
		// A null entry leaves the key absent, which gives the default name bios. That differs from
		// a stored empty text, which gives the root.
		if (c.stored)
			si.SetStringValue("Folders", "Bios", c.stored);
		EXPECT_EQ(DataFolders::ReadFolderSetting(si, "/data", "Bios", "bios"), c.expected) << (c.stored ? c.stored : "absent");
	}

	DataFolders::DataRoot = "/data";
	DataFolders::Settings = "/settings";
	MemorySettingsInterface si;
	si.SetStringValue("Folders", "Cache", "/var/cache/kvex");
	si.SetStringValue("Folders", "DebuggerLayouts", "layouts");
	ASSERT_TRUE(DataFolders::ReadFromSettings(si));
	EXPECT_EQ(DataFolders::Cache, "/var/cache/kvex");
	// The relative text layouts is joined to Settings, not to DataRoot, whereas Videos, which has
	// no stored value, takes its default under DataRoot.
	EXPECT_EQ(DataFolders::DebuggerLayouts, "/settings/layouts");
	EXPECT_EQ(DataFolders::Videos, "/data/videos");
}

TEST_F(DataFoldersTest, WithoutDataRootNothingIsReadOrCreated)
{
	kvex::test::TempDir dir;
	// With an empty root, joined names would become relative paths. Working inside an empty folder
	// makes any folder created from such a path show up in the last check.
	WorkingDirectory cwd(dir.path());

	MemorySettingsInterface si;
	DataFolders::Settings = dir.file("inis");
	// A value set beforehand shows that a failed read leaves the strings as they were instead of
	// half updating them.
	DataFolders::Bios = "/kept";
	kvex::test::LogCapture log;
	EXPECT_FALSE(DataFolders::ReadFromSettings(si));
	EXPECT_NE(log.text(), "");
	EXPECT_EQ(DataFolders::Bios, "/kept");
	EXPECT_EQ(DataFolders::Logs, "");

	// Now the other way round: DataRoot is set and Settings is empty, which must fail just the
	// same.
	DataFolders::DataRoot = dir.path();
	DataFolders::Settings.clear();
	EXPECT_FALSE(DataFolders::ReadFromSettings(si));
	EXPECT_EQ(DataFolders::Logs, "");

	// Unset folders are failures, not folders made in the working folder.
	DataFolders::Bios.clear();
	EXPECT_FALSE(DataFolders::CreateAll());
	EXPECT_TRUE(IsEmptyFolder(dir.path()));
}

TEST_F(DataFoldersTest, CreateAllMakesEveryFolderWithoutParents)
{
	kvex::test::TempDir dir;
	DataFolders::DataRoot = dir.path();
	DataFolders::Settings = dir.file("inis");
	MemorySettingsInterface si;
	// An absolute path two levels below the temporary folder. Its parent, missing, is never made,
	// so creating the textures folder has to fail.
	si.SetStringValue("Folders", "Textures", dir.file("missing/textures").c_str());
	ASSERT_TRUE(DataFolders::ReadFromSettings(si));

	// The textures folder's parent does not exist, but every other folder is still made.
	EXPECT_FALSE(DataFolders::CreateAll());
	EXPECT_FALSE(FileSystem::IsDirectory(DataFolders::Textures));
	// The debugger folders lie inside Settings, and parents are not made on demand, so CreateAll
	// has to make Settings before them.
	for (const std::string* folder : {&DataFolders::Bios, &DataFolders::Settings, &DataFolders::Snapshots,
			 &DataFolders::Savestates, &DataFolders::MemoryCards, &DataFolders::Logs, &DataFolders::Cheats,
			 &DataFolders::Patches, &DataFolders::Covers, &DataFolders::GameSettings, &DataFolders::UserResources,
			 &DataFolders::Cache, &DataFolders::InputProfiles, &DataFolders::Videos, &DataFolders::DebuggerLayouts,
			 &DataFolders::DebuggerSettings})
		EXPECT_TRUE(FileSystem::IsDirectory(*folder)) << *folder;

	// A second run finds them all in place.
	si.DeleteValue("Folders", "Textures");
	// Without the stored value, Textures returns to its default directly under DataRoot, where it
	// can be made.
	ASSERT_TRUE(DataFolders::ReadFromSettings(si));
	EXPECT_TRUE(DataFolders::CreateAll());
	EXPECT_TRUE(DataFolders::CreateAll());
}

TEST_F(DataFoldersTest, WriteDefaultSettings)
{
	MemorySettingsInterface si;
	DataFolders::WriteDefaultSettings(si);
	// The stored values are bare names, not full paths, so they follow DataRoot or Settings when
	// read back.
	const MemorySettingsInterface::KeyValueList expected = {
		{"Bios", "bios"},
		{"Snapshots", "snaps"},
		{"Savestates", "sstates"},
		{"MemoryCards", "memcards"},
		{"Logs", "logs"},
		{"Cheats", "cheats"},
		{"Patches", "patches"},
		{"UserResources", "resources"},
		{"Cache", "cache"},
		{"Textures", "textures"},
		{"InputProfiles", "inputprofiles"},
		{"Videos", "videos"},
		{"DebuggerLayouts", "debuggerlayouts"},
		{"DebuggerSettings", "debuggersettings"},
	};
	auto written = si.LookupKeyValueList("Folders");
	// Both sides are sorted so the comparison does not depend on the order in which entries are
	// written or returned.
	std::sort(written.begin(), written.end());
	auto sorted = expected;
	std::sort(sorted.begin(), sorted.end());
	EXPECT_EQ(written, sorted);
}

TEST_F(DataFoldersTest, ProgramRootAndResources)
{
	kvex::test::LogCapture log;
	DataFolders::InitProgramRoot();
	const std::string program = FileSystem::ExecutablePath();
	EXPECT_EQ(DataFolders::AppRoot, std::string(Path::DirectoryOf(program)));
	EXPECT_TRUE(Path::IsRootedPath(DataFolders::AppRoot));
	EXPECT_EQ(log.text(), "Program Path: " + program + "\nAppRoot Directory: " + DataFolders::AppRoot + "\n");

	kvex::test::TempDir dir;
	// A root with dot parts, and no resources folder below it yet, so the call has to fail and log
	// both lines.
	DataFolders::AppRoot = dir.path() + "/./bin/..";
	{
		kvex::test::LogCapture missing;
		EXPECT_FALSE(DataFolders::InitResourceFolder());
		// The expected text is built from Resources after the call, so this ties the log to the
		// variable; the exact path is checked further down.
		EXPECT_EQ(missing.text(), "Resources Directory: " + DataFolders::Resources + "\nResources directory is missing.\n");
	}
	ASSERT_TRUE(FileSystem::MakeDirectoryTree(dir.file("resources"), false));
	DataFolders::AppRoot = dir.path();
	EXPECT_TRUE(DataFolders::InitResourceFolder());
	EXPECT_EQ(DataFolders::Resources, dir.file("resources"));
}

TEST_F(DataFoldersTest, ResolveResourcePrefersTheUserCopy)
{
	kvex::test::TempDir dir;
	DataFolders::Resources = dir.file("resources");
	DataFolders::UserResources = dir.file("user");
	ASSERT_TRUE(FileSystem::MakeDirectoryTree(DataFolders::Resources, false));
	ASSERT_TRUE(FileSystem::MakeDirectoryTree(DataFolders::UserResources, false));
	// GameIndex.yaml exists only among the program's resources, while fonts.ttf exists in both
	// folders, so the two lookups take different branches.
	kvex::test::WriteFile(dir.file("resources/GameIndex.yaml"), "program");
	kvex::test::WriteFile(dir.file("resources/fonts.ttf"), "program");
	kvex::test::WriteFile(dir.file("user/fonts.ttf"), "user");

	{
		kvex::test::LogCapture log;
		EXPECT_EQ(DataFolders::ResolveResource("GameIndex.yaml"), dir.file("resources/GameIndex.yaml"));
		EXPECT_EQ(log.text(), "");
	}
	{
		kvex::test::LogCapture log;
		EXPECT_EQ(DataFolders::ResolveResource("fonts.ttf"), dir.file("user/fonts.ttf"));
		EXPECT_EQ(log.text(), "Using user-provided resource file fonts.ttf\n");
	}
	{
		// With both folders the same, the file is found in the user folder too, yet it must not be
		// reported as user-provided.
		DataFolders::UserResources = DataFolders::Resources;
		kvex::test::LogCapture log;
		EXPECT_EQ(DataFolders::ResolveResource("GameIndex.yaml"), dir.file("resources/GameIndex.yaml"));
		EXPECT_EQ(log.text(), "");
	}
}
