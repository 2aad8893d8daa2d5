/*
 * These tests run the file helpers against real files in a temporary folder that each test makes
 * for itself. Fixtures are mostly written, linked or stamped with plain system calls or the test
 * helpers, so a fault in the library cannot hide itself by appearing on both sides of a check. The
 * cases go from whole-file and stream access through status queries, path kinds, moving, copying
 * and mapping to chunked reads with progress. Most also check a missing path, and some check that
 * a refused call leaves existing data alone.
 */
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"

#include "ProgressRecorder.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using kvex::test::ReadFile;
using kvex::test::TempDir;
using kvex::test::WriteFile;

namespace
{
	// Builds the expected bytes from a view, so the length comes from the view and an embedded NUL
	// does not cut it short.
	std::vector<uint8_t> TextBytes(std::string_view text)
	{
		return std::vector<uint8_t>(text.begin(), text.end());
	}

	// Sets the access and modification times to the same whole second. A failed ASSERT in here
	// leaves only this helper, and the calling test runs on with the failure recorded.
	void SetModificationTime(const std::string& path, time_t seconds)
	{
		const timespec times[2] = {{seconds, 0}, {seconds, 0}};
		ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
	}
} // namespace

TEST(FileSystem, WholeFileReads)
{
	TempDir dir;
	WriteFile(dir.file("empty"), "");
	WriteFile(dir.file("data"), std::string("a\0b\r\n", 5));

	EXPECT_FALSE(FileSystem::ReadWholeFileBytes(dir.file("missing")).has_value());
	EXPECT_FALSE(FileSystem::ReadWholeFileText(dir.file("missing")).has_value());

	const auto empty = FileSystem::ReadWholeFileBytes(dir.file("empty"));
	// An empty file is a success with no bytes, which the caller can tell apart from the missing
	// file's nullopt.
	ASSERT_TRUE(empty.has_value());
	EXPECT_TRUE(empty->empty());

	// Bytes come back unchanged: no newline translation, NULs kept.
	EXPECT_EQ(FileSystem::ReadWholeFileBytes(dir.file("data")), TextBytes(std::string_view("a\0b\r\n", 5)));
	EXPECT_EQ(FileSystem::ReadWholeFileText(dir.file("data")), std::string("a\0b\r\n", 5));
}

TEST(FileSystem, WriteThenReadRoundTrip)
{
	TempDir dir;
	std::string content;
	// Since 7 and 256 share no factor, i * 7 cut to a byte takes all 256 values in every 256
	// steps: 0, 7, 14 and so on. NUL, CR and LF are therefore all in the content, at many offsets.
	for (int i = 0; i < 100000; i++)
		content.push_back(static_cast<char>(i * 7));
	ASSERT_TRUE(FileSystem::WriteWholeFile(dir.file("out"), content.data(), content.size()));
	EXPECT_EQ(ReadFile(dir.file("out")), content);

	// Rewriting truncates; writing nothing leaves an empty file.
	ASSERT_TRUE(FileSystem::WriteWholeFile(dir.file("out"), nullptr, 0));
	// A null pointer is accepted when the size is zero.
	EXPECT_EQ(ReadFile(dir.file("out")), "");

	EXPECT_FALSE(FileSystem::WriteWholeFile(dir.file("no/such/folder/out"), "x", 1));
}

TEST(FileSystem, WriteFailingAtCloseIsAFailure)
{
	// /dev/full accepts the buffered write and fails when the buffer is flushed at close.
	if (access("/dev/full", W_OK) != 0)
		GTEST_SKIP() << "no /dev/full";
	EXPECT_FALSE(FileSystem::WriteWholeFile("/dev/full", "0123456789", 10));
}

TEST(FileSystem, StreamReadsIgnoreAndKeepPosition)
{
	TempDir dir;
	WriteFile(dir.file("f"), "0123456789");
	FileSystem::OwnedStdioFile fp = FileSystem::OpenOwnedStdioFile(dir.file("f"), "rb");
	ASSERT_TRUE(fp);

	// Moves off the start, so the next two checks show that measuring the length puts the position
	// back at 4.
	ASSERT_EQ(FileSystem::SeekLarge(fp.get(), 4, SEEK_SET), 0);
	EXPECT_EQ(FileSystem::StreamLength(fp.get()), 10);
	EXPECT_EQ(FileSystem::TellLarge(fp.get()), 4);

	// The whole file, whatever the position was.
	EXPECT_EQ(FileSystem::ReadStreamText(fp.get()), "0123456789");
	// From position 7 a plain read would give only "789"; the full ten bytes show that the helper
	// rewinds first.
	ASSERT_EQ(FileSystem::SeekLarge(fp.get(), 7, SEEK_SET), 0);
	EXPECT_EQ(FileSystem::ReadStreamBytes(fp.get()), TextBytes("0123456789"));
}

TEST(FileSystem, OpenFailureCarriesErrno)
{
	TempDir dir;
	Error error;
	EXPECT_EQ(FileSystem::OpenStdioFile(dir.file("missing"), "rb", &error), nullptr);
	EXPECT_EQ(error.GetKind(), Error::Kind::Errno);
	EXPECT_EQ(error.GetDescription().rfind("errno 2: ", 0), 0u) << error.GetDescription();

	// The open with a sharing mode reports failure as an empty owner, here without an Error to
	// fill.
	EXPECT_FALSE(FileSystem::OpenOwnedSharedStdioFile(dir.file("missing"), "rb", FileSystem::FileShareMode::DenyWrite));
	EXPECT_EQ(FileSystem::OpenDescriptor("", O_RDONLY, 0), -1);
	const int fd = FileSystem::OpenDescriptor(dir.file("new"), O_WRONLY | O_CREAT, 0644);
	// Descriptor 0 is valid, so only a negative value counts as a failure.
	ASSERT_GE(fd, 0);
	close(fd);
	EXPECT_TRUE(FileSystem::IsFile(dir.file("new")));
}

TEST(FileSystem, BackslashesReachTheSystemAsSlashes)
{
	TempDir dir;
	ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
	WriteFile(dir.file("sub/f"), "x");
	EXPECT_TRUE(FileSystem::IsFile(dir.path() + "\\sub\\f"));
	EXPECT_EQ(FileSystem::PlatformPath("a\\b/c"), "a/b/c");
	// Starts with old text to show that a refused conversion clears the output instead of leaving
	// the previous path in it.
	std::string out = "stale";
	EXPECT_FALSE(FileSystem::ToPlatformPath(out, ""));
	EXPECT_TRUE(out.empty());
}

TEST(FileSystem, QueryFileInfo)
{
	TempDir dir;
	WriteFile(dir.file("f"), "12345");
	// A fixed time well in the past cannot be mistaken for the moment the file was written.
	SetModificationTime(dir.file("f"), 1000000000);

	FileStatInfo info;
	ASSERT_TRUE(FileSystem::QueryFileInfo(dir.file("f"), &info));
	EXPECT_EQ(info.Size, 5);
	EXPECT_EQ(info.ModificationTime, 1000000000);
	// Only these two bits are tested, so other attributes may be set without failing the check.
	EXPECT_EQ(info.Attributes & (FileSystem::AttributeDirectory | FileSystem::AttributeReadOnly), 0u);
	EXPECT_GT(info.CreationTime, 0);

	// Mode 0444 takes the write permission from owner, group and others, and that must show up as
	// the read-only attribute.
	ASSERT_EQ(chmod(dir.file("f").c_str(), 0444), 0);
	ASSERT_TRUE(FileSystem::QueryFileInfo(dir.file("f"), &info));
	EXPECT_NE(info.Attributes & FileSystem::AttributeReadOnly, 0u);

	ASSERT_TRUE(FileSystem::QueryFileInfo(dir.path(), &info));
	EXPECT_NE(info.Attributes & FileSystem::AttributeDirectory, 0u);
	// Folders report size 0, although stat usually gives a nonzero st_size for them.
	EXPECT_EQ(info.Size, 0);

	EXPECT_FALSE(FileSystem::QueryFileInfo(dir.file("missing"), &info));
	EXPECT_FALSE(FileSystem::QueryFileInfo("", &info));
	EXPECT_EQ(FileSystem::FileSizeOfPath(dir.file("f")), 5);
	EXPECT_EQ(FileSystem::FileSizeOfPath(dir.file("missing")), -1);
}

TEST(FileSystem, StatOpenFile)
{
	TempDir dir;
	WriteFile(dir.file("f"), "abc");
	SetModificationTime(dir.file("f"), 1234567890);

	FileStatInfo info;
	FileSystem::OwnedStdioFile file = FileSystem::OpenOwnedStdioFile(dir.file("f"), "rb");
	ASSERT_TRUE(file);
	ASSERT_TRUE(FileSystem::StatOpenFile(file.get(), &info));
	EXPECT_EQ(info.Size, 3);
	EXPECT_EQ(info.ModificationTime, 1234567890);
	EXPECT_EQ(info.Attributes, 0u);

	// On Linux fopen() can open a folder for reading, so a stream may refer to one. The status
	// call has to recognise that from the descriptor, with no path to go by.
	FileSystem::OwnedStdioFile folder = FileSystem::OpenOwnedStdioFile(dir.path(), "r");
	ASSERT_TRUE(folder);
	ASSERT_TRUE(FileSystem::StatOpenFile(folder.get(), &info));
	EXPECT_EQ(info.Size, 0);
	EXPECT_EQ(info.Attributes, FileSystem::AttributeDirectory);
}

TEST(FileSystem, StatPathSaturatesTheSize)
{
	TempDir dir;
	WriteFile(dir.file("small"), "1234");
	// A sparse file beyond what 32 bits hold.
	const int fd = open(dir.file("big").c_str(), O_WRONLY | O_CREAT, 0644);
	ASSERT_GE(fd, 0);
	// 3LL << 30 is 3221225472 bytes, above the INT32_MAX of 2147483647. ftruncate() only extends
	// the length, so hardly any disk space is used.
	ASSERT_EQ(ftruncate(fd, 3LL << 30), 0);
	close(fd);

	FileSystem::PathStat st;
	ASSERT_TRUE(FileSystem::StatPath(dir.file("small"), &st));
	EXPECT_EQ(st.Size, 4);
	EXPECT_TRUE(S_ISREG(st.Mode));
	ASSERT_TRUE(FileSystem::StatPath(dir.file("big"), &st));
	// The size must stop at the limit. Plain truncation to 32 bits would turn 3221225472 into
	// -1073741824, which reads like an error.
	EXPECT_EQ(st.Size, INT32_MAX);
	EXPECT_FALSE(FileSystem::StatPath(dir.file("missing"), &st));
}

TEST(FileSystem, KindsOfPath)
{
	TempDir dir;
	WriteFile(dir.file("f"), "x");
	// The link points to a folder, so its row expects both directory and link to be true:
	// IsDirectory follows the link, while IsReparsePoint looks at the link itself.
	ASSERT_EQ(symlink(dir.path().c_str(), dir.file("link").c_str()), 0);

	const struct
	{
		std::string path;
		bool file, directory, link;
	} cases[] = {
		{dir.file("f"), true, false, false},
		{dir.path(), false, true, false},
		{dir.file("link"), false, true, true},
		{dir.file("missing"), false, false, false},
		{"", false, false, false},
	};
	for (const auto& c : cases)
	{
		EXPECT_EQ(FileSystem::IsFile(c.path), c.file) << c.path;
		EXPECT_EQ(FileSystem::IsDirectory(c.path), c.directory) << c.path;
		EXPECT_EQ(FileSystem::IsReparsePoint(c.path), c.link) << c.path;
	}
}

TEST(FileSystem, LongPaths)
{
	TempDir dir;
	std::string path = dir.path();
	for (int i = 0; i < 6; i++)
	{
		// Each name has 60 characters, within the usual limit for one component, so only the total
		// grows long. Six names with separators add 366 characters and "/file.bin" adds 9, which
		// puts the path above 360 whatever the temporary folder is called.
		path = Path::JoinPath(path, std::string(60, static_cast<char>('a' + i)));
		// Each pass adds a single level, so the parent exists by the time the next one is made.
		ASSERT_TRUE(FileSystem::MakeDirectoryTree(path, false));
	}
	path = Path::JoinPath(path, "file.bin");
	ASSERT_GT(path.size(), 360u);
	ASSERT_TRUE(FileSystem::WriteWholeFile(path, "long", 4));
	EXPECT_EQ(FileSystem::ReadWholeFileText(path), "long");
}

TEST(FileSystem, MovePathReplacesExistingFile)
{
	TempDir dir;
	WriteFile(dir.file("a"), "new");
	WriteFile(dir.file("b"), "old");
	ASSERT_TRUE(FileSystem::MovePath(dir.file("a"), dir.file("b")));
	EXPECT_EQ(ReadFile(dir.file("b")), "new");
	EXPECT_FALSE(FileSystem::IsFile(dir.file("a")));

	Error error;
	// The first move has already taken "a" away, so this one fails with errno 2, and the message
	// names the system call that failed.
	EXPECT_FALSE(FileSystem::MovePath(dir.file("a"), dir.file("c"), &error));
	EXPECT_EQ(error.GetDescription().rfind("rename() failed: errno 2: ", 0), 0u) << error.GetDescription();
}

TEST(FileSystem, CopyOneFile)
{
	TempDir dir;
	WriteFile(dir.file("src"), "source bytes");
	// 0640 is not what a new file normally gets under the common umask of 022, which gives 0644,
	// so finding it on the copy shows that the mode was carried over.
	ASSERT_EQ(chmod(dir.file("src").c_str(), 0640), 0);
	SetModificationTime(dir.file("src"), 1500000000);

	ASSERT_TRUE(FileSystem::CopyOneFile(dir.file("src"), dir.file("dst"), false));
	EXPECT_EQ(ReadFile(dir.file("dst")), "source bytes");
	struct stat st;
	ASSERT_EQ(stat(dir.file("dst").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0640u);
	EXPECT_EQ(st.st_mtime, 1500000000);

	// An existing destination stays unless overwriting is asked for.
	WriteFile(dir.file("dst"), "a longer destination text");
	EXPECT_FALSE(FileSystem::CopyOneFile(dir.file("src"), dir.file("dst"), false));
	EXPECT_EQ(ReadFile(dir.file("dst")), "a longer destination text");
	// The old text has 25 bytes and the source 12, so a copy that did not truncate would leave 13
	// old bytes at the end.
	ASSERT_TRUE(FileSystem::CopyOneFile(dir.file("src"), dir.file("dst"), true));
	EXPECT_EQ(ReadFile(dir.file("dst")), "source bytes");

	EXPECT_FALSE(FileSystem::CopyOneFile(dir.file("missing"), dir.file("other"), true));
	// A missing source must be noticed before the destination is created, or an empty file would
	// be left behind.
	EXPECT_FALSE(FileSystem::IsFile(dir.file("other")));
	EXPECT_FALSE(FileSystem::CopyOneFile(dir.path(), dir.file("other"), true));
}

TEST(FileSystem, CopyOntoItselfKeepsTheData)
{
	TempDir dir;
	WriteFile(dir.file("f"), "precious");
	// A hard link is a second name for the same inode, which comparing paths cannot reveal.
	ASSERT_EQ(link(dir.file("f").c_str(), dir.file("hard").c_str()), 0);
	// Three ways to name the source: the same string, another name for the same inode, and a path
	// with a "." component. Comparing strings would catch only the first, and opening either of
	// the others for writing with truncation would empty the source before it was read.
	const std::string spellings[] = {dir.file("f"), dir.file("hard"), dir.path() + "/./f"};
	for (const std::string& destination : spellings)
	{
		// Overwriting is allowed here, so the refusal has to come from both names being one file
		// and not from the destination existing.
		EXPECT_FALSE(FileSystem::CopyOneFile(dir.file("f"), destination, true)) << destination;
		EXPECT_EQ(ReadFile(dir.file("f")), "precious") << destination;
	}
}

TEST(FileSystem, MapFileReadOnly)
{
	TempDir dir;
	WriteFile(dir.file("f"), "mapped content");
	WriteFile(dir.file("empty"), "");

	FileSystem::MappedFileView view = FileSystem::MapFileReadOnly(dir.file("f"));
	ASSERT_NE(view.GetData(), nullptr);
	ASSERT_EQ(view.GetSize(), 14u);
	EXPECT_EQ(std::memcmp(view.GetData(), "mapped content", 14), 0);

	// Ownership moves with the view; the moved-from one holds nothing.
	FileSystem::MappedFileView moved = std::move(view);
	// Reading the moved-from view is deliberate: it must have given up its pointer, or two owners
	// would unmap the same memory.
	EXPECT_EQ(view.GetData(), nullptr);
	EXPECT_EQ(std::memcmp(moved.GetData(), "mapped content", 14), 0);

	// mmap() rejects a length of zero, so an empty file has nothing to map and looks the same as a
	// missing one. Callers that need to tell them apart must ask in another way.
	for (const char* name : {"empty", "missing"})
	{
		const FileSystem::MappedFileView none = FileSystem::MapFileReadOnly(dir.file(name));
		EXPECT_EQ(none.GetData(), nullptr) << name;
		EXPECT_EQ(none.GetSize(), 0u) << name;
	}
}

TEST(FileSystem, FolderCompressionIsANoOpOnExistingPaths)
{
	TempDir dir;
	// On a folder that exists, both directions report success; the result depends on the path and
	// not on the flag.
	EXPECT_TRUE(FileSystem::SetFolderCompression(dir.path(), true));
	EXPECT_TRUE(FileSystem::SetFolderCompression(dir.path(), false));
	EXPECT_FALSE(FileSystem::SetFolderCompression(dir.file("missing"), true));
}

TEST(FileSystem, CurrentAndExecutablePaths)
{
	char cwd[PATH_MAX];
	ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
	EXPECT_EQ(FileSystem::CurrentDirectory(), cwd);

	// This test program links the library statically, so the module holding the code is the
	// program itself.
	char exe[PATH_MAX];
	// readlink() does not write a terminator, so one byte is held back for the NUL added below.
	const ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
	ASSERT_GT(len, 0);
	exe[len] = '\0';
	EXPECT_EQ(FileSystem::ExecutablePath(), exe);
}

TEST(FileSystem, ReadWithProgressReportsAndStopsWhenCancelled)
{
	TempDir dir;
	WriteFile(dir.file("f"), "0123456789");
	FileSystem::OwnedStdioFile fp = FileSystem::OpenOwnedStdioFile(dir.file("f"), "rb");
	ASSERT_TRUE(fp);
	char buffer[16] = {};

	// Cancelled before the first chunk: nothing read and no error.
	kvex::test::ProgressRecorder cancelled;
	cancelled.cancel = true;
	Error error;
	// The return value of 0 looks the same as a failed first chunk; the unset error is what marks
	// it as a cancellation. The position stays at 0, which the next read relies on, as it does not
	// seek.
	EXPECT_EQ(FileSystem::ReadWithProgress(fp.get(), buffer, 10, &cancelled, &error, 4), 0u);
	EXPECT_FALSE(error.IsValid());
	EXPECT_EQ(FileSystem::TellLarge(fp.get()), 0);

	// Percent of the bytes read before each chunk.
	kvex::test::ProgressRecorder progress;
	EXPECT_EQ(FileSystem::ReadWithProgress(fp.get(), buffer, 10, &progress, &error, 4), 10u);
	EXPECT_FALSE(error.IsValid());
	EXPECT_EQ(std::string(buffer, 10), "0123456789");
	using Reports = std::vector<std::pair<uint32_t, uint32_t>>;
	// Ten bytes in chunks of 4 are read as 4, 4 and 2. The reports come before each chunk, with 0,
	// 4 and 8 bytes done, which gives 0, 40 and 80 percent. No report of 100 follows the last
	// chunk.
	EXPECT_EQ(progress.positions, (Reports{{100, 0}, {100, 40}, {100, 80}}));

	// The range form maps into [first, last] and leaves the range alone.
	ASSERT_EQ(FileSystem::SeekLarge(fp.get(), 0, SEEK_SET), 0);
	kvex::test::ProgressRecorder ranged;
	// Any value would do here, as long as the call leaves it as it was.
	ranged.range = 7;
	EXPECT_EQ(FileSystem::ReadWithProgressRange(fp.get(), buffer, 10, &ranged, 50, 100, &error, 5), 10u);
	// Chunks of 5 start with 0 and 5 of the 10 bytes read. Mapped into 50 to 100, that is 50 and
	// 50 + 50 * 5 / 10 = 75.
	EXPECT_EQ(ranged.positions, (Reports{{7, 50}, {7, 75}}));
}

TEST(FileSystem, ReadWithProgressPastTheEndFails)
{
	TempDir dir;
	WriteFile(dir.file("f"), "0123456789");
	FileSystem::OwnedStdioFile fp = FileSystem::OpenOwnedStdioFile(dir.file("f"), "rb");
	ASSERT_TRUE(fp);
	// Two bytes larger than the file, so the request has to run past the end. The call also passes
	// null for the progress object, which means no reports are wanted.
	char buffer[12];
	Error error;
	// Whole chunks only: the last one of 4 bytes finds 2 and counts as failed.
	EXPECT_EQ(FileSystem::ReadWithProgress(fp.get(), buffer, sizeof(buffer), nullptr, &error, 4), 8u);
	EXPECT_EQ(error.GetDescription().rfind("fread() failed: ", 0), 0u) << error.GetDescription();
}
