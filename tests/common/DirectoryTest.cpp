/*
 * Checks folder searching, sorting, creating and deleting, and the resolving of paths through
 * links, against real entries on disk. Apart from the sorting test, which works on a list built in
 * memory, a test fills its own TempDir with files, folders and links, calls the function, then
 * compares names, attributes or the start of an error text. Search results pass through Names when
 * their order is under test and through SortedNames when directory order could vary. Several tests
 * reuse one result vector or one Error across calls, so the order of the calls matters there.
 */
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"

#include "ProgressRecorder.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using kvex::test::TempDir;
using kvex::test::WriteFile;

namespace
{
	// Makes one level, so a parent must be made before its child. A failed ASSERT here leaves this
	// helper but not the calling test, which carries on.
	void MakeFolder(const std::string& path)
	{
		ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
	}

	// The target is stored as given and need not exist, which lets a test make a dangling link.
	void MakeLink(const std::string& target, const std::string& link)
	{
		ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
	}

	std::vector<std::string> Names(const std::vector<FoundFileInfo>& found)
	{
		std::vector<std::string> names;
		for (const FoundFileInfo& info : found)
			names.push_back(info.FileName);
		return names;
	}

	// Sorts by byte value, so upper case comes before lower case: "A" before "a".
	std::vector<std::string> SortedNames(const std::vector<FoundFileInfo>& found)
	{
		std::vector<std::string> names = Names(found);
		std::sort(names.begin(), names.end());
		return names;
	}

	using Strings = std::vector<std::string>;
} // namespace

TEST(FindMatchingFiles, WildcardsIgnoreCaseExactNamesDoNot)
{
	TempDir dir;
	WriteFile(dir.file("a.TXT"), "");
	WriteFile(dir.file("b.bin"), "");
	WriteFile(dir.file("A.TXT2"), "");

	std::vector<FoundFileInfo> found;
	ASSERT_TRUE(FileSystem::FindMatchingFiles(dir.path(), "*.txt", FileSystem::FindFiles, &found));
	// Without FindRelativePaths the names carry the searched folder in front. A.TXT2 is left out
	// because the pattern must cover the whole name.
	EXPECT_EQ(Names(found), Strings{dir.file("a.TXT")});

	// Differs from the file's name in case alone and has no wildcard, so nothing matches. The call
	// returns false and also drops the entry left in found by the search before.
	EXPECT_FALSE(FileSystem::FindMatchingFiles(dir.path(), "a.txt", FileSystem::FindFiles, &found));
	EXPECT_TRUE(found.empty());
	EXPECT_TRUE(FileSystem::FindMatchingFiles(dir.path(), "a.TXT", FileSystem::FindFiles, &found));
	EXPECT_EQ(SortedNames(found), Strings{dir.file("a.TXT")});
	// Each question mark takes one character: A and 2 here. a.TXT has nothing left for the last
	// one and does not match.
	EXPECT_TRUE(FileSystem::FindMatchingFiles(dir.path(), "?.txt?", FileSystem::FindFiles, &found));
	EXPECT_EQ(SortedNames(found), Strings{dir.file("A.TXT2")});
}

TEST(FindMatchingFiles, FoldersFirstInCaseBlindOrder)
{
	TempDir dir;
	for (const char* name : {"b.txt", "A.txt", "c.txt"})
		WriteFile(dir.file(name), "");
	for (const char* name : {"zeta", "Beta", "alpha"})
		MakeFolder(dir.file(name));

	std::vector<FoundFileInfo> found;
	ASSERT_TRUE(FileSystem::FindMatchingFiles(dir.path(), "*",
		FileSystem::FindFolders | FileSystem::FindFiles | FileSystem::FindSortByName | FileSystem::FindRelativePaths,
		&found));
	// Compared unsorted, since the order is what is tested. By byte value "Beta" would come before
	// "alpha".
	EXPECT_EQ(Names(found), (Strings{"alpha", "Beta", "zeta", "A.txt", "b.txt", "c.txt"}));
	for (size_t i = 0; i < found.size(); i++)
		EXPECT_EQ((found[i].Attributes & FileSystem::AttributeDirectory) != 0, i < 3) << found[i].FileName;
}

TEST(FindMatchingFiles, RecursiveRelativeNames)
{
	TempDir dir;
	MakeFolder(dir.file("sub"));
	MakeFolder(dir.file("sub/deeper"));
	WriteFile(dir.file("top"), "");
	WriteFile(dir.file("sub/name"), "12");
	WriteFile(dir.file("sub/deeper/name"), "123");

	std::vector<FoundFileInfo> found;
	ASSERT_TRUE(FileSystem::FindMatchingFiles(dir.path(), "name",
		FileSystem::FindRecursive | FileSystem::FindRelativePaths | FileSystem::FindFiles, &found));
	// FindSortByName is not set, so the names are sorted before comparing. The file top is
	// searched past but does not match.
	EXPECT_EQ(SortedNames(found), (Strings{"sub/deeper/name", "sub/name"}));
	for (const FoundFileInfo& info : found)
		EXPECT_EQ(info.Size, info.FileName == "sub/name" ? 2 : 3);

	// Full paths without the flag; folders only with FindFolders.
	ASSERT_TRUE(FileSystem::FindMatchingFiles(dir.path(), "*",
		FileSystem::FindRecursive | FileSystem::FindFolders, &found));
	// The searched folder itself is not in its own results.
	EXPECT_EQ(SortedNames(found), (Strings{dir.file("sub"), dir.file("sub/deeper")}));
}

TEST(FindMatchingFiles, LinkBackToAncestorIsVisitedOnce)
{
	TempDir dir;
	MakeFolder(dir.file("a"));
	WriteFile(dir.file("a/f"), "");
	// The tree now has a cycle, a/loop back to the root, and a second way into a through again.
	// Following links without remembering visited folders would go round the cycle and list f more
	// than once.
	MakeLink(dir.path(), dir.file("a/loop"));
	MakeLink(dir.file("a"), dir.file("again"));

	std::vector<FoundFileInfo> found;
	ASSERT_TRUE(FileSystem::FindMatchingFiles(dir.path(), "*",
		FileSystem::FindRecursive | FileSystem::FindRelativePaths | FileSystem::FindFiles | FileSystem::FindFolders,
		&found));
	// The links are listed, but neither is entered: both lead to folders already searched.
	const Strings names = SortedNames(found);
	// Directory order decides whether the folder is entered as a or as again, so f may appear
	// under either name. The two counts must add up to one.
	EXPECT_EQ(std::count(names.begin(), names.end(), "a/f") + std::count(names.begin(), names.end(), "again/f"), 1);
	EXPECT_EQ(std::count(names.begin(), names.end(), "a/loop") + std::count(names.begin(), names.end(), "again/loop"), 1);
	// The four are a, again, and f and loop under whichever name was entered.
	EXPECT_EQ(names.size(), 4u) << ::testing::PrintToString(names);
}

TEST(FindMatchingFiles, HiddenEntriesAndFlags)
{
	TempDir dir;
	WriteFile(dir.file(".hidden"), "");
	WriteFile(dir.file("shown"), "");
	// A backslash is legal in a Linux file name, yet this file appears in neither listing below,
	// not even with FindHiddenFiles.
	WriteFile(dir.file("back\\slash"), "");

	std::vector<FoundFileInfo> found;
	ASSERT_TRUE(FileSystem::FindMatchingFiles(dir.path(), "*", FileSystem::FindFiles | FileSystem::FindRelativePaths,
		&found));
	EXPECT_EQ(SortedNames(found), Strings{"shown"});

	// FindKeepArray appends to what is there.
	ASSERT_TRUE(FileSystem::FindMatchingFiles(dir.path(), "*",
		FileSystem::FindFiles | FileSystem::FindRelativePaths | FileSystem::FindHiddenFiles | FileSystem::FindKeepArray,
		&found));
	// One entry kept from the first search plus two new ones; the second "shown" is not merged
	// with the first.
	EXPECT_EQ(SortedNames(found), (Strings{".hidden", "shown", "shown"}));

	// An empty path gives false and leaves the results alone.
	EXPECT_FALSE(FileSystem::FindMatchingFiles("", "*", FileSystem::FindFiles, &found));
	EXPECT_EQ(found.size(), 3u);
	EXPECT_FALSE(FileSystem::FindMatchingFiles(dir.file("missing"), "*", FileSystem::FindFiles, &found));
	// Unlike the empty path, a missing folder clears the earlier results.
	EXPECT_TRUE(found.empty());

	kvex::test::ProgressRecorder cancelled;
	cancelled.cancel = true;
	EXPECT_FALSE(FileSystem::FindMatchingFiles(dir.path(), "*", FileSystem::FindFiles, &found, &cancelled));
	// The search asks once, sees the cancel and stops without asking again.
	EXPECT_EQ(cancelled.cancel_checks, 1);
	EXPECT_TRUE(found.empty());
}

TEST(FindMatchingFiles, AttributesAndTimes)
{
	TempDir dir;
	WriteFile(dir.file("ro"), "abc");
	ASSERT_EQ(chmod(dir.file("ro").c_str(), 0444), 0);
	// The second element is the modification time. It is set after the file is written, because
	// writing would change it.
	const timespec times[2] = {{2000000000, 0}, {2000000000, 0}};
	ASSERT_EQ(utimensat(AT_FDCWD, dir.file("ro").c_str(), times, 0), 0);

	std::vector<FoundFileInfo> found;
	ASSERT_TRUE(FileSystem::FindMatchingFiles(dir.path(), "ro", FileSystem::FindFiles, &found));
	ASSERT_EQ(found.size(), 1u);
	// Compares the whole mask, so a read-only file must carry no other attribute.
	EXPECT_EQ(found[0].Attributes, FileSystem::AttributeReadOnly);
	EXPECT_EQ(found[0].ModificationTime, 2000000000);
	EXPECT_EQ(found[0].Size, 3);
}

TEST(FileSystem, SortFoundFilesByName)
{
	std::vector<FoundFileInfo> files(5);
	const char* names[] = {"b", "C", "a", "Z", "y"};
	const uint32_t attributes[] = {0, FileSystem::AttributeDirectory, 0, FileSystem::AttributeDirectory, 0};
	for (size_t i = 0; i < files.size(); i++)
	{
		files[i].FileName = names[i];
		files[i].Attributes = attributes[i];
	}
	FileSystem::SortFoundFilesByName(files);
	// Folders C and Z lead, then the files. A plain case-blind sort without that rule would give
	// a, b, C, y, Z.
	EXPECT_EQ(Names(files), (Strings{"C", "Z", "a", "b", "y"}));
}

TEST(FileSystem, DeleteTreeRemovesHiddenFilesAndDoesNotFollowLinks)
{
	TempDir dir;
	MakeFolder(dir.file("outside"));
	WriteFile(dir.file("outside/keep"), "kept");

	MakeFolder(dir.file("tree"));
	MakeFolder(dir.file("tree/.hiddenfolder"));
	MakeFolder(dir.file("tree/sub"));
	WriteFile(dir.file("tree/.hidden"), "");
	WriteFile(dir.file("tree/.hiddenfolder/f"), "");
	WriteFile(dir.file("tree/sub/f"), "");
	// Removing a file needs write permission on its folder, not on the file, so mode 0444 must not
	// stop the deletion.
	ASSERT_EQ(chmod(dir.file("tree/sub/f").c_str(), 0444), 0);
	MakeLink(dir.file("outside"), dir.file("tree/sub/out"));
	MakeLink(dir.file("outside/keep"), dir.file("tree/filelink"));
	// The target does not exist. A check that follows links would take this entry for missing and
	// leave it behind, and the folder could then not be removed.
	MakeLink(dir.file("nowhere"), dir.file("tree/dangling"));

	ASSERT_TRUE(FileSystem::DeleteTreeRecursive(dir.file("tree")));
	EXPECT_FALSE(FileSystem::IsDirectory(dir.file("tree")));
	EXPECT_EQ(kvex::test::ReadFile(dir.file("outside/keep")), "kept");

	// A link given as the tree is removed itself; what it points to stays.
	MakeLink(dir.file("outside"), dir.file("treelink"));
	// With a trailing slash the system resolves the link to its target, so the slash has to be
	// dropped for the link itself to be removed.
	ASSERT_TRUE(FileSystem::DeleteTreeRecursive(dir.file("treelink/")));
	EXPECT_FALSE(FileSystem::IsReparsePoint(dir.file("treelink")));
	EXPECT_EQ(kvex::test::ReadFile(dir.file("outside/keep")), "kept");

	EXPECT_FALSE(FileSystem::DeleteTreeRecursive(dir.file("missing")));
	EXPECT_FALSE(FileSystem::DeleteTreeRecursive(dir.file("outside/keep")));
	EXPECT_FALSE(FileSystem::DeleteTreeRecursive(""));
}

TEST(FileSystem, MakeDirectoryTree)
{
	TempDir dir;
	const std::string deep = dir.file("a/b/c");
	Error error;
	EXPECT_FALSE(FileSystem::MakeDirectoryTree(deep, false, &error));
	// Without the recursive flag the missing parent a/b makes mkdir fail with ENOENT, 2. Searching
	// backwards from position 0 tests for a prefix, which leaves the system's own message text out
	// of the comparison.
	EXPECT_EQ(error.GetDescription().rfind("mkdir() failed: errno 2: ", 0), 0u) << error.GetDescription();

	ASSERT_TRUE(FileSystem::MakeDirectoryTree(deep, true));
	EXPECT_TRUE(FileSystem::IsDirectory(deep));
	// A folder that already exists counts as success, with or without the recursive flag.
	EXPECT_TRUE(FileSystem::MakeDirectoryTree(deep, true));
	EXPECT_TRUE(FileSystem::MakeDirectoryTree(deep, false));
	// Doubled slashes, backslashes and a trailing slash all separate components, giving x/y/z.
	ASSERT_TRUE(FileSystem::MakeDirectoryTree(dir.path() + "//x\\y//z/", true));
	EXPECT_TRUE(FileSystem::IsDirectory(dir.file("x/y/z")));

	// A file in the way is no folder.
	WriteFile(dir.file("file"), "");
	EXPECT_FALSE(FileSystem::MakeDirectoryTree(dir.file("file"), true, &error));
	EXPECT_EQ(error.GetDescription().rfind("mkdir() failed: errno 17: ", 0), 0u) << error.GetDescription();
	// No errno is compared here: mkdir gives EEXIST on the file itself but ENOTDIR on a path below
	// it.
	EXPECT_FALSE(FileSystem::MakeDirectoryTree(dir.file("file/below/deeper"), true, &error));
	EXPECT_EQ(error.GetDescription().rfind("mkdir() failed: ", 0), 0u) << error.GetDescription();

	EXPECT_FALSE(FileSystem::MakeDirectoryTree("", true, &error));
	EXPECT_EQ(error.GetDescription(), "Path is empty.");
	EXPECT_EQ(error.GetKind(), Error::Kind::Message);

	EXPECT_TRUE(FileSystem::EnsureDirectory(deep, false));
	EXPECT_TRUE(FileSystem::EnsureDirectory(dir.file("new/one"), true));
	EXPECT_TRUE(FileSystem::IsDirectory(dir.file("new/one")));
}

TEST(FileSystem, RemoveFileAndPath)
{
	TempDir dir;
	MakeFolder(dir.file("folder"));
	MakeFolder(dir.file("full"));
	WriteFile(dir.file("full/f"), "");
	WriteFile(dir.file("f"), "");
	MakeLink(dir.file("folder"), dir.file("link"));

	// A null name stands for the empty path, which dir.file could not express. A folder gets the
	// same text as a missing entry.
	const struct
	{
		const char* name;
		std::string expected;
	} removeFileFailures[] = {
		{"folder", "File does not exist."},
		{"missing", "File does not exist."},
		{nullptr, "Path is empty."},
	};
	for (const auto& c : removeFileFailures)
	{
		Error error;
		EXPECT_FALSE(FileSystem::RemoveFile(c.name ? dir.file(c.name) : std::string(), &error));
		EXPECT_EQ(error.GetDescription(), c.expected);
	}
	EXPECT_TRUE(FileSystem::IsDirectory(dir.file("folder")));

	// A link to a folder is a link: removed, the folder stays.
	EXPECT_TRUE(FileSystem::RemoveFile(dir.file("link")));
	EXPECT_TRUE(FileSystem::IsDirectory(dir.file("folder")));
	EXPECT_TRUE(FileSystem::RemoveFile(dir.file("f")));
	EXPECT_FALSE(FileSystem::IsFile(dir.file("f")));

	Error error;
	EXPECT_FALSE(FileSystem::RemovePath("", &error));
	EXPECT_EQ(error.GetDescription(), "Invalid path.");
	// The folder still holds f: RemovePath does not delete contents, so f has to go first, as it
	// does further down.
	EXPECT_FALSE(FileSystem::RemovePath(dir.file("full"), &error));
	EXPECT_EQ(error.GetDescription().rfind("rmdir() failed: ", 0), 0u) << error.GetDescription();
	EXPECT_FALSE(FileSystem::RemovePath(dir.file("missing"), &error));
	EXPECT_EQ(error.GetDescription().rfind("unlink() failed: errno 2: ", 0), 0u) << error.GetDescription();
	EXPECT_TRUE(FileSystem::RemovePath(dir.file("full/f")));
	EXPECT_TRUE(FileSystem::RemovePath(dir.file("full")));
	// Already removed just above, and a missing folder is a failure here.
	EXPECT_FALSE(FileSystem::RemoveEmptyDirectory(dir.file("full")));
	EXPECT_TRUE(FileSystem::RemoveEmptyDirectory(dir.file("folder")));
}

TEST(FileSystem, IsEmptyDirectory)
{
	TempDir dir;
	MakeFolder(dir.file("empty"));
	MakeFolder(dir.file("hidden"));
	WriteFile(dir.file("hidden/.x"), "");
	EXPECT_TRUE(FileSystem::IsEmptyDirectory(dir.file("empty")));
	// A missing folder counts as empty, so true does not prove that the folder exists.
	EXPECT_TRUE(FileSystem::IsEmptyDirectory(dir.file("missing")));
	EXPECT_FALSE(FileSystem::IsEmptyDirectory(dir.file("hidden")));
	EXPECT_EQ(FileSystem::LogicalDriveRoots(), Strings{"/"});
}

TEST(Path, ResolveFinalPath)
{
	TempDir dir;
	// The temporary folder may itself lie behind a link, so the expected paths start from its
	// resolved form.
	const std::string real = Path::ResolveFinalPath(dir.path());
	MakeFolder(dir.file("target"));
	MakeLink(dir.file("target"), dir.file("link"));

	EXPECT_EQ(Path::ResolveFinalPath(dir.file("link")), real + "/target");
	// Components past the existing part are kept as they are.
	EXPECT_EQ(Path::ResolveFinalPath(dir.file("link/missing/../x")), real + "/target/missing/../x");

	// A relative path resolves against the current folder.
	char cwd[PATH_MAX];
	// The current folder belongs to the whole process, so it is saved here and restored before the
	// result is checked.
	ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
	ASSERT_EQ(chdir(dir.path().c_str()), 0);
	// The backslash is read as a separator: link resolves to target, and new, which does not
	// exist, is appended.
	const std::string relative = Path::ResolveFinalPath("link\\new");
	ASSERT_EQ(chdir(cwd), 0);
	EXPECT_EQ(relative, real + "/target/new");
}
