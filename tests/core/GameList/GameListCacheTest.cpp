// The cache file: its header, the record layout, its replacement and its rewrite after a scan.

#include "GameListFixture.h"

#include "core/CDVD/CdvdTypes.h"
#include "core/GameList/GameListState.h"

#include "common/FileSystem.h"
#include "core/Config/DataFolders.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fmt/format.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
	using kvex::test::FakeDisc;
	using kvex::test::FileBytes;
	using kvex::test::GameListRoot;

	const std::string kHeader("GLCE\x22\0\0\0", 8);

	// A record as the file lays it out, built independently of the writer.
	struct RecordReader
	{
		std::string_view bytes;
		std::size_t pos = 0;

		template <typename T>
		T Value()
		{
			T value{};
			EXPECT_LE(pos + sizeof(T), bytes.size());
			if (pos + sizeof(T) <= bytes.size())
				std::memcpy(&value, bytes.data() + pos, sizeof(T));
			pos += sizeof(T);
			return value;
		}
		std::string Text()
		{
			const std::uint32_t length = Value<std::uint32_t>();
			EXPECT_LE(pos + length, bytes.size());
			std::string text(bytes.substr(pos, length));
			pos += length;
			return text;
		}
		GameListEntry Record()
		{
			GameListEntry e;
			e.path = Text();
			e.serial = Text();
			e.title = Text();
			e.title_sort = Text();
			e.title_en = Text();
			e.type = static_cast<GameListEntryType>(Value<std::uint8_t>());
			e.region = static_cast<GameListRegion>(Value<std::uint8_t>());
			e.total_size = Value<std::uint64_t>();
			e.last_modified_time = Value<std::int64_t>();
			e.crc = Value<std::uint32_t>();
			e.compatibility_rating = static_cast<CompatibilityRating>(Value<std::uint8_t>());
			return e;
		}
	};

	std::vector<GameListEntry> CacheRecords(const GameListRoot& root)
	{
		const std::string bytes = FileBytes(root.cache() + "/gamelist.cache");
		EXPECT_EQ(bytes.substr(0, 8), kHeader);
		RecordReader reader{bytes, 8};
		std::vector<GameListEntry> records;
		while (reader.pos < bytes.size())
			records.push_back(reader.Record());
		EXPECT_EQ(reader.pos, bytes.size());
		return records;
	}

	TEST(GameListCache, RecordLayout)
	{
		GameListRoot root;
		const std::string path = root.AddDisc("known.iso", {CDVD_TYPE_PS2DVD, kvex::test::kKnownPs2Serial, 0xAABBCCDD});
		ASSERT_TRUE(GameList::PrepareCacheFile());
		GameListEntry entry;
		ASSERT_TRUE(GameList::ReadEntryFromFile(path, &entry));
		entry.last_modified_time = -2;
		entry.is_favourite = true;
		entry.total_played_time = 99;
		ASSERT_TRUE(entry.AppendToCache(GameList::Internal::CacheStream()));

		GameListEntry bare;
		bare.path = "/g/x.iso";
		bare.title = "x";
		bare.type = GameListEntryType::Invalid;
		bare.total_size = 0x0102030405060708ull;
		bare.crc = 0x11223344;
		ASSERT_TRUE(bare.AppendToCache(GameList::Internal::CacheStream()));
		GameList::CloseCacheFile();

		const std::string bytes = FileBytes(root.cache() + "/gamelist.cache");
		const std::size_t first = 43 + path.size() + 10 + 10 + 15 + 13;
		ASSERT_EQ(bytes.size(), 8 + first + 43 + 8 + 1);
		// The bare record, byte for byte: three zero lengths for serial, sort and English titles.
		const std::string expected = std::string("\x08\0\0\0/g/x.iso\0\0\0\0\x01\0\0\0x", 21) + std::string(8, '\0') +
		                             std::string("\x03\x07", 2) + "\x08\x07\x06\x05\x04\x03\x02\x01" + std::string(8, '\0') +
		                             "\x44\x33\x22\x11" + std::string(1, '\0');
		EXPECT_EQ(bytes.substr(8 + first), expected);

		const std::vector<GameListEntry> records = CacheRecords(root);
		ASSERT_EQ(records.size(), 2u);
		EXPECT_EQ(records[0].path, path);
		EXPECT_EQ(records[0].title_sort, "Alpha Game, The");
		EXPECT_EQ(records[0].region, GameListRegion::NTSC_U);
		EXPECT_EQ(records[0].last_modified_time, -2);
		EXPECT_EQ(records[0].compatibility_rating, CompatibilityRating::Playable);
	}

	TEST(GameListCache, ForeignOrShortFilesAreReplaced)
	{
		GameListRoot root;
		const std::string file = root.cache() + "/gamelist.cache";
		const std::string keep = kHeader + "record bytes";
		const std::string cases[] = {
			std::string("GLCE\x21\0\0\0old", 11),
			std::string("XLCE\x22\0\0\0", 8),
			"GLCE",
			"",
		};
		for (const std::string& bytes : cases)
		{
			kvex::test::WriteFile(file, bytes);
			kvex::test::LogCapture log;
			ASSERT_TRUE(GameList::PrepareCacheFile());
			GameList::CloseCacheFile();
			EXPECT_EQ(FileBytes(file), kHeader);
			EXPECT_TRUE(log.contains(fmt::format("Creating new game list cache file: '{}'", file)));
		}
		// A file of ours is appended to.
		kvex::test::WriteFile(file, keep);
		ASSERT_TRUE(GameList::PrepareCacheFile());
		GameListEntry entry;
		ASSERT_TRUE(entry.AppendToCache(GameList::Internal::CacheStream()));
		GameList::CloseCacheFile();
		EXPECT_EQ(FileBytes(file).substr(0, keep.size()), keep);
		EXPECT_EQ(FileBytes(file).size(), keep.size() + 43);

		// Without a cache folder there is no file to prepare.
		DataFolders::Cache.clear();
		EXPECT_FALSE(GameList::PrepareCacheFile());
	}

	TEST(GameListCache, RewriteFollowsTheList)
	{
		GameListRoot root;
		const std::string file = root.cache() + "/gamelist.cache";
		const std::string a = root.AddDisc("a.iso", {CDVD_TYPE_PS2DVD, "A", 1});
		const std::string b = root.AddDisc("b.iso", {CDVD_TYPE_PSCD, "B", 2});
		const std::string video = root.AddDisc("video.iso", {CDVD_TYPE_DVDV, "V", 3});

		// The invalid disc's record is appended by its scan (the file did not exist before, and
		// the rewrite deletes it), then dropped by the rewrite of the empty list.
		{
			kvex::test::LogCapture log;
			ASSERT_TRUE(GameList::RescanPath(video));
			EXPECT_TRUE(log.contains(fmt::format("Deleted game list cache '{}'", file)));
			EXPECT_EQ(FileBytes(file), kHeader);
			EXPECT_EQ(GameList::Internal::CacheStream(), nullptr);
		}

		ASSERT_TRUE(GameList::RescanPath(a));
		ASSERT_TRUE(GameList::RescanPath(b));
		ASSERT_TRUE(GameList::RescanPath(a));
		ASSERT_TRUE(GameList::RescanPath(video));
		const std::vector<GameListEntry> records = CacheRecords(root);
		ASSERT_EQ(records.size(), 2u);
		EXPECT_EQ(records[0].path, b);
		EXPECT_EQ(records[0].type, GameListEntryType::PS1Disc);
		EXPECT_EQ(records[1].path, a);
		EXPECT_EQ(records[1].crc, 1u);
		EXPECT_EQ(GameList::Internal::CacheStream(), nullptr);

		// A scan whose file cannot be read leaves the file as it was.
		root.discs[a].open_error = "gone";
		const std::string before = FileBytes(file);
		ASSERT_TRUE(GameList::RescanPath(a));
		EXPECT_EQ(FileBytes(file), before);
	}

	TEST(GameListCache, RemoveLogsWhatHappened)
	{
		GameListRoot root;
		const std::string file = root.cache() + "/gamelist.cache";
		{
			kvex::test::LogCapture log;
			GameList::RemoveCacheFile();
			EXPECT_FALSE(log.contains("game list cache"));
		}
		kvex::test::WriteFile(file, kHeader);
		{
			kvex::test::LogCapture log;
			GameList::RemoveCacheFile();
			EXPECT_TRUE(log.contains(fmt::format("Deleted game list cache '{}'", file)));
			EXPECT_FALSE(FileSystem::IsFile(file));
		}
	}

	// The delete runs in a child process without the right to change the read-only cache folder
	// (root's child becomes "nobody" first, since root may change any folder).
	TEST(GameListCache, AFailedRemoveIsLogged)
	{
		GameListRoot root;
		const std::string file = root.cache() + "/gamelist.cache";
		kvex::test::WriteFile(file, kHeader);
		ASSERT_EQ(chmod(root.root().c_str(), 0755), 0);
		ASSERT_EQ(chmod(root.cache().c_str(), 0555), 0);
		const pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0)
		{
			constexpr uid_t kNobody = 65534;
			if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
				_exit(2);
			// Scoped so that the capture's folder is removed before _exit, which runs no destructors.
			bool logged = false;
			{
				kvex::test::LogCapture log;
				GameList::RemoveCacheFile();
				logged = log.contains(fmt::format("Failed to delete game list cache '{}'", file));
			}
			_exit(logged && FileSystem::IsFile(file) ? 0 : 1);
		}
		int status = 0;
		ASSERT_EQ(waitpid(child, &status, 0), child);
		chmod(root.cache().c_str(), 0755);
		ASSERT_TRUE(WIFEXITED(status));
		EXPECT_EQ(WEXITSTATUS(status), 0);
		EXPECT_TRUE(FileSystem::IsFile(file));
	}
} // namespace
