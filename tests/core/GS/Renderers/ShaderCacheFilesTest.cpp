// The file pair behind the shader caches: a new pair replaces an old one, a pair that cannot be
// made leaves nothing behind, and an index is held by one open file at a time.

#include "core/GS/Renderers/Common/ShaderCacheFiles.h"

#include "LogCapture.h"
#include "TempDir.h"

#include "common/FileSystem.h"

#include <gtest/gtest.h>

#include <filesystem>

using kvex::test::LogCapture;
using kvex::test::ReadFile;
using kvex::test::TempDir;
using kvex::test::WriteFile;

// Exercises the index and blob pair on real files in a temporary directory: creation over old
// files, failure on either half, and the lock on the index. Each test makes its own directory and
// its own pair, so nothing carries over between them. Log lines are captured just around the calls
// whose messages are checked.
TEST(ShaderCacheFiles, ANewPairReplacesTheOldOne)
{
	TempDir dir;
	const std::string index = dir.file("cache.idx");
	const std::string blob = dir.file("cache.bin");
	WriteFile(index, "old index");
	WriteFile(blob, "old blobs");

	ShaderCacheFiles files;
	LogCapture log;
	ASSERT_TRUE(files.CreateNew(index, blob));
	EXPECT_TRUE(files.IsOpen());
	EXPECT_EQ(log.lines(), (std::vector<std::string>{"Removing existing index file '" + index + "'",
							   "Removing existing blob file '" + blob + "'"}));
	// The explicit length of 4 keeps the three zero bytes; a plain C string would end after the
	// first byte.
	EXPECT_EQ(ReadFile(index), std::string("\x7A\0\0\0", 4));
	EXPECT_EQ(ReadFile(blob), "");

	// Both streams are the cache's to append to.
	ASSERT_EQ(std::fwrite("abc", 3, 1, files.Blob()), 1u);
	// Closing comes before the read because the three bytes may sit in the stream's buffer until
	// then.
	files.Close();
	EXPECT_FALSE(files.IsOpen());
	EXPECT_EQ(ReadFile(blob), "abc");
}

TEST(ShaderCacheFiles, APairThatCannotBeMadeLeavesNothing)
{
	TempDir dir;
	const std::string index = dir.file("cache.idx");
	const std::string blob = dir.file("cache.bin");
	// A directory under the blob's name cannot be opened for writing, so creation fails on the
	// blob and not on the index.
	std::filesystem::create_directory(blob);

	ShaderCacheFiles files;
	{
		LogCapture log;
		EXPECT_FALSE(files.CreateNew(index, blob));
		EXPECT_TRUE(log.contains("Failed to open blob file '" + blob + "' for writing"));
	}
	EXPECT_FALSE(files.IsOpen());
	EXPECT_FALSE(FileSystem::IsFile(index));

	// The parent directory does not exist, so the index itself cannot be opened.
	const std::string nowhere = dir.file("missing/cache.idx");
	LogCapture log;
	EXPECT_FALSE(files.CreateNew(nowhere, dir.file("other.bin")));
	EXPECT_TRUE(log.contains("Failed to open index file '" + nowhere + "' for writing"));
	EXPECT_FALSE(FileSystem::IsFile(dir.file("other.bin")));
}

TEST(ShaderCacheFiles, AnIndexIsLockedByOneOpenFileAtATime)
{
	TempDir dir;
	const std::string index = dir.file("cache.idx");
	ShaderCacheFiles files;
	ASSERT_TRUE(files.CreateNew(index, dir.file("cache.bin")));

	// A second handle on the same index, refused the lock while the pair is open.
	FileSystem::OwnedStdioFile other = FileSystem::OpenOwnedStdioFile(index, "r+b");
	ASSERT_TRUE(other);
	EXPECT_FALSE(ShaderCacheFiles::LockIndex(other.get()));
	files.Close();
	EXPECT_TRUE(ShaderCacheFiles::LockIndex(other.get()));
}
