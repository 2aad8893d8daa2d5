// The host side of folder cards: card names to host names, the open-stream cache, metadata
// records, index files, file data in host files, card dates, and hostile card names kept inside
// the card folder.

#include "FolderCardFixture.h"
#include "LogCapture.h"
#include "McdImage.h"

#include "common/FileSystem.h"
#include "common/YamlParse.h"
#include "core/SIO/Memcard/FolderCardHostFiles.h"
#include "core/SIO/Memcard/FolderMemoryCard.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <fmt/format.h>
#include <set>

#include "common/Path.h"

namespace
{
	using kvex::test::FolderCardFixture;
	using kvex::test::MakeCardEntry;

	// Copies at most 32 bytes over a zeroed field, so a shorter name is padded with zeros, while a
	// name of exactly 32 characters fills the field and leaves no terminating zero.
	std::array<char, 32> Field(std::string_view name)
	{
		std::array<char, 32> field{};
		std::memcpy(field.data(), name.data(), std::min<std::size_t>(name.size(), 32));
		return field;
	}

	// The hostile names of the card: every one must stay one component inside the card folder.
	const std::vector<std::string>& HostileNames()
	{
		// The 32 L's matter for their length rather than their content: they fill the name field
		// completely, with no zero after them.
		static const std::vector<std::string> names = {"../escape", "a/../../b", "/abs", "sub/dir", "", ".", "..",
			std::string(32, 'L'), "a\\b", std::string("c\x01\x1F\xFF", 4), "_olvix_index"};
		return names;
	}

	class FolderCardHostFilesTest : public ::testing::Test
	{
	protected:
		// Runs after each test of this fixture, so the check on what lies outside the card folder
		// covers every test here without being repeated in the bodies.
		void TearDown() override { m_fx.ExpectOutsideUnchanged(); }

		std::string Card() const { return m_fx.card(); }
		// Returns the raw text rather than parsed YAML, so a test can also compare an index that
		// does not parse, byte for byte.
		std::string Index(std::string_view folder) const { return kvex::test::ReadFile(m_fx.in_card(folder) + "/_olvix_index"); }

		FolderCardFixture m_fx;
	};

	TEST_F(FolderCardHostFilesTest, CleanedNames)
	{
		// `changed` is the expected return value of CleanCardFileName. It is not simply "the text
		// differs": the row with 32 L's expects true although the host name equals the card name.
		struct Row
		{
			std::string card, host;
			bool changed;
		};
		// Each unsuitable character becomes one underscore. Dots and spaces are replaced only in a
		// trailing run, so "name. ." ends in three underscores, while "mid.dle" and the inner dots
		// of "a/../../b" stay. The reserved "_olvix_" prefix gets an extra underscore, and that
		// test has to come after the replacement: ":olvix_x" first turns into "_olvix_x" and only
		// then into "__olvix_x".
		const std::vector<Row> rows = {
			{"plain", "plain", false},
			{"a:b", "a_b", true},
			{"x\\y%z|q\"r<s>t", "x_y_z_q_r_s_t", true},
			{"name. .", "name___", true},
			{"mid.dle", "mid.dle", false},
			{". .", "___", true},
			{"", "_", true},
			{".", "_", true},
			{"..", "__", true},
			{"sub/dir", "sub_dir", true},
			{"a/../../b", "a_.._.._b", true},
			{"_olvix_index", "__olvix_index", true},
			{":olvix_x", "__olvix_x", true},
			{std::string(32, 'L'), std::string(32, 'L'), true},
		};
		for (const Row& row : rows)
		{
			std::string host;
			const std::array<char, 32> field = Field(row.card);
			EXPECT_EQ(CleanCardFileName(field, host), row.changed) << row.card;
			EXPECT_EQ(host, row.host) << row.card;
		}
	}

	TEST_F(FolderCardHostFilesTest, PathsOfEntries)
	{
		CardDirEntry folder = MakeCardEntry(CardMode::DefaultFolder, "SAVE1");
		CardDirEntry file = MakeCardEntry(CardMode::DefaultFile, "data.bin");
		CardDirEntry odd = MakeCardEntry(CardMode::DefaultFile, "a:b");
		// A null parent marks an entry at the top of the card. A ref works through the addresses
		// of its entry and of its parent ref, so both must outlive it.
		const CardEntryRef folder_ref{nullptr, &folder};
		const CardEntryRef file_ref{&folder_ref, &file, 0};
		const CardEntryRef odd_ref{&folder_ref, &odd, 0};
		std::string internal;
		file_ref.GetInternalPath(internal);
		EXPECT_EQ(internal, "SAVE1/data.bin");
		// GetHostPath appends to what the string already holds, so the string starts as the card
		// folder and has to be reset before the second call. The result tells whether cleaning was
		// involved: false for "data.bin", true for "a:b".
		std::string host = "/c";
		EXPECT_FALSE(file_ref.GetHostPath(host));
		EXPECT_EQ(host, "/c/SAVE1/data.bin");
		host = "/c";
		EXPECT_TRUE(odd_ref.GetHostPath(host));
		EXPECT_EQ(host, "/c/SAVE1/a_b");
	}

	TEST_F(FolderCardHostFilesTest, StreamCacheAndMetadataRecords)
	{
		CardDirEntry folder = MakeCardEntry(CardMode::DefaultFolder, "SAVE1");
		CardDirEntry folder10 = MakeCardEntry(CardMode::DefaultFolder, "SAVE10");
		CardDirEntry plain = MakeCardEntry(CardMode::DefaultFile, "data.bin");
		CardDirEntry odd = MakeCardEntry(CardMode::DefaultFile, "a:b");
		const CardEntryRef f1{nullptr, &folder};
		const CardEntryRef f10{nullptr, &folder10};
		const CardEntryRef plain_ref{&f1, &plain, 0};
		const CardEntryRef odd_ref{&f1, &odd, 0};
		const CardEntryRef other_ref{&f10, &plain, 0};

		FileAccesHelper files;
		std::FILE* first = files.ReOpen(Card(), &plain_ref, false);
		ASSERT_NE(first, nullptr);
		EXPECT_TRUE(FileSystem::IsFile(m_fx.in_card("SAVE1/data.bin")));
		// The same pointer comes back because the entry's stream is still open in the cache.
		EXPECT_EQ(files.ReOpen(Card(), &plain_ref, false), first);
		EXPECT_EQ(files.LastMetadataRef(), nullptr);
		// Defaults: no record.
		EXPECT_NE(files.ReOpen(Card(), &plain_ref, true), nullptr);
		// The last argument of ReOpen asks for metadata handling. LastMetadataRef follows the most
		// recent call: it is the ref after a call with true, and null again after a later call
		// with false, even when the stream itself comes from the cache.
		EXPECT_EQ(files.LastMetadataRef(), &plain_ref);
		EXPECT_FALSE(std::filesystem::exists(m_fx.in_card("SAVE1/_olvix_meta")));

		// A cleaned name keeps its real name in a record.
		ASSERT_NE(files.ReOpen(Card(), &odd_ref, true), nullptr);
		EXPECT_TRUE(FileSystem::IsFile(m_fx.in_card("SAVE1/a_b")));
		// The record is filed under the cleaned host name, and the real card name sits inside it
		// at offset 0x40. The size is asserted first because the next check reads at that offset.
		const std::string record = kvex::test::ReadFile(m_fx.in_card("SAVE1/_olvix_meta/a_b"));
		ASSERT_EQ(record.size(), 512u);
		EXPECT_EQ(std::string(record.data() + 0x40), "a:b");
		EXPECT_EQ(files.ReOpen(Card(), &plain_ref, false), first);
		EXPECT_EQ(files.LastMetadataRef(), nullptr);

		// A record left from earlier goes when the entry is back to the defaults, and the folder
		// with its last record.
		m_fx.WriteFileMetadata("SAVE1", "data.bin", MakeCardEntry(0x8497, "data.bin", 4));
		// data.bin has default attributes and a name that needs no cleaning, so its record is
		// removed. The folder stays, since the record of a_b is still in it.
		files.WriteMetadata(Card(), &plain_ref);
		EXPECT_FALSE(std::filesystem::exists(m_fx.in_card("SAVE1/_olvix_meta/data.bin")));
		EXPECT_TRUE(std::filesystem::exists(m_fx.in_card("SAVE1/_olvix_meta/a_b")));
		// odd_ref points at this entry, so it sees the new name at once. "ab" needs no cleaning
		// and gets no record, and the old record a_b is left alone because records are looked up
		// by the current name.
		odd.SetName("ab");
		files.WriteMetadata(Card(), &odd_ref);
		EXPECT_TRUE(FileSystem::IsFile(m_fx.in_card("SAVE1/_olvix_meta/ab")) == false);
		EXPECT_TRUE(std::filesystem::exists(m_fx.in_card("SAVE1/_olvix_meta/a_b")));
		odd.attributes = 0;
		// A non-default attribute is reason enough for a record, even with a plain name. Setting
		// it back to 0 below makes the record go again.
		plain.attributes = 8;
		files.WriteMetadata(Card(), &plain_ref);
		EXPECT_TRUE(FileSystem::IsFile(m_fx.in_card("SAVE1/_olvix_meta/data.bin")));
		plain.attributes = 0;
		files.WriteMetadata(Card(), &plain_ref);
		// Taking a_b away by hand leaves the metadata folder empty. The next WriteMetadata has no
		// record to write and still removes the empty folder.
		std::filesystem::remove(m_fx.in_card("SAVE1/_olvix_meta/a_b"));
		files.WriteMetadata(Card(), &plain_ref);
		EXPECT_FALSE(std::filesystem::exists(m_fx.in_card("SAVE1/_olvix_meta")));

		// Byte prefixes: closing SAVE1 closes SAVE10's streams too.
		ASSERT_NE(files.ReOpen(Card(), &other_ref, false), nullptr);
		// The three streams are SAVE1/data.bin, SAVE1/a_b and SAVE10/data.bin. The path given to
		// CloseMatching has no trailing separator, so ".../SAVE1" is also a prefix of
		// ".../SAVE10/data.bin".
		const std::size_t before = files.OpenEntries();
		files.CloseMatching(m_fx.in_card("SAVE1"));
		EXPECT_EQ(files.OpenEntries(), before - 3);
		files.CloseAll();
		EXPECT_EQ(files.OpenEntries(), 0u);
	}

	TEST_F(FolderCardHostFilesTest, IndexOrdersAndTimes)
	{
		CardDirEntry folder = MakeCardEntry(CardMode::DefaultFolder, "SAVE");
		CardDirEntry file = MakeCardEntry(CardMode::DefaultFile, "new");
		// The two times differ, so a mix-up of created and modified would show in the index.
		file.created = CardDateTime::FromTime(1500000000);
		file.modified = CardDateTime::FromTime(1600000000);
		const CardEntryRef folder_ref{nullptr, &folder};
		FileAccesHelper files;

		// The orders have a gap on purpose: the new entry must get the highest order plus one, 5 +
		// 1 = 6, and not the number of entries plus one, which would be 4. The unknown key `keep`
		// has to survive the rewrite.
		m_fx.WriteIndex("SAVE", "{$ROOT: {timeCreated: 1, timeModified: 2}, a: {order: 1}, b: {order: 2, keep: yes}, c: {order: 5}}");
		files.WriteIndex(Card(), &file, &folder_ref);
		std::optional<YAML::Node> index = LoadIndexFile(m_fx.in_card("SAVE/_olvix_index"));
		ASSERT_TRUE(index.has_value());
		const auto record = YamlRead::Child(*index, "new");
		ASSERT_TRUE(record.has_value());
		EXPECT_EQ(IndexOrder(*record), 6u);
		EXPECT_EQ(IndexTime(*record, "timeCreated"), 1500000000);
		EXPECT_EQ(IndexTime(*record, "timeModified"), 1600000000);
		EXPECT_EQ(YamlRead::Text(*YamlRead::Child(*YamlRead::Child(*index, "b"), "keep")), "yes");

		m_fx.WriteIndex("SAVE", "{$ROOT: {timeCreated: 1, timeModified: 2}}");
		files.WriteIndex(Card(), &file, &folder_ref);
		index = LoadIndexFile(m_fx.in_card("SAVE/_olvix_index"));
		// $ROOT does not count as an entry, so the first file of a folder gets order 1.
		EXPECT_EQ(IndexOrder(*YamlRead::Child(*index, "new")), 1u);

		// Without a parent: a warning and the card folder's own index.
		kvex::test::LogCapture log;
		m_fx.WriteIndex("", "{$ROOT: {timeCreated: 1, timeModified: 2}}");
		files.WriteIndex(Card(), &file, nullptr);
		EXPECT_TRUE(log.contains("(FileAccesHelper::WriteIndex()) '" + Card() + "/new' has null parent")) << log.text();
		EXPECT_TRUE(YamlRead::Child(*LoadIndexFile(m_fx.in_card("_olvix_index")), "new").has_value());
	}

	TEST_F(FolderCardHostFilesTest, OldKeysUnparseableAndUnwritableIndexes)
	{
		// The key carries three escaped zero bytes after the name. The loader drops them, so the
		// entry is found under plain "a_b".
		m_fx.WriteIndex("SAVE", "{$ROOT: {timeCreated: 1}, \"a_b\\0\\0\\0\": {order: 3}}");
		std::optional<YAML::Node> index = LoadIndexFile(m_fx.in_card("SAVE/_olvix_index"));
		ASSERT_TRUE(index.has_value());
		EXPECT_EQ(IndexOrder(*YamlRead::Child(*index, "a_b")), 3u);

		// Unparseable: missing to every reader, and a write leaves it alone.
		const std::string broken = "{$ROOT: [unclosed";
		m_fx.WriteIndex("SAVE", broken);
		kvex::test::LogCapture log;
		EXPECT_FALSE(LoadIndexFile(m_fx.in_card("SAVE/_olvix_index")).has_value());
		EXPECT_TRUE(log.contains("[MemoryCard] Failed to parse folder memory card file '" + m_fx.in_card("SAVE/_olvix_index") + "':"));
		CardDirEntry folder = MakeCardEntry(CardMode::DefaultFolder, "SAVE");
		CardDirEntry file = MakeCardEntry(CardMode::DefaultFile, "f");
		const CardEntryRef folder_ref{nullptr, &folder};
		FileAccesHelper files;
		files.WriteIndex(Card(), &file, &folder_ref);
		EXPECT_EQ(Index("SAVE"), broken);

		// Values of the wrong kind count as absent.
		m_fx.WriteIndex("SAVE", "{$ROOT: {timeCreated: 1}, f: {order: -1, timeCreated: soon, timeModified: [1]}}");
		// A negative order, a word and a list each read as no value, rather than as a zero or an
		// exception.
		index = LoadIndexFile(m_fx.in_card("SAVE/_olvix_index"));
		const YAML::Node record = *YamlRead::Child(*index, "f");
		EXPECT_FALSE(IndexOrder(record).has_value());
		EXPECT_FALSE(IndexTime(record, "timeCreated").has_value());
		EXPECT_FALSE(IndexTime(record, "timeModified").has_value());

		// A folder that cannot be written keeps its index and nothing appears elsewhere. The
		// superuser writes anywhere, so there the index's temporary name is taken by a folder.
		const std::string kept = "{$ROOT: {timeCreated: 1, timeModified: 2}}";
		m_fx.WriteIndex("SAVE", kept);
		const bool superuser = geteuid() == 0;
		// This has to match the temporary name the index writer builds, process id included. With
		// a folder in its place the writer cannot create its temporary file, even as superuser.
		const std::string blocker = m_fx.in_card(fmt::format("SAVE/_olvix_tmp.{}._olvix_index", static_cast<long>(getpid())));
		if (superuser)
			std::filesystem::create_directory(blocker);
		else
			chmod(m_fx.in_card("SAVE").c_str(), 0555);
		kvex::test::LogCapture unwritable;
		// The checks up to the clean-up below must be EXPECT, not ASSERT: leaving the test early
		// would keep the folder read-only or the blocker in place.
		EXPECT_FALSE(files.WriteIndex(Card(), &file, &folder_ref));
		EXPECT_TRUE(unwritable.contains("FolderMcd: Could not write the index: '" + m_fx.in_card("SAVE/_olvix_index") + "'"));
		if (superuser)
			std::filesystem::remove(blocker);
		else
			chmod(m_fx.in_card("SAVE").c_str(), 0755);
		EXPECT_EQ(Index("SAVE"), kept);
		// Taken after the blocker is gone, since it would count as a third item. Two items also
		// show that no temporary file was left behind.
		const auto snapshot = m_fx.TakeCardSnapshot();
		EXPECT_EQ(snapshot.size(), 2u); // SAVE and its index
	}

	TEST_F(FolderCardHostFilesTest, MetadataRecordsKeepTheHostKind)
	{
		// Records that claim the other kind: the host decides whether an entry is a file or a folder.
		m_fx.WriteSuperblock(8192);
		m_fx.WriteHostFile("SAVE/data.bin", "data");
		m_fx.WriteFolderMetadata("SAVE", MakeCardEntry(CardMode::DefaultFile, "SAVE"));
		m_fx.WriteFileMetadata("SAVE", "data.bin", MakeCardEntry(CardMode::DefaultFolder | 0x0400, "data.bin"));
		FolderMemoryCard card;
		card.Open(Card(), {"card", true, 2}, 0, false, {});
		kvex::test::McdFolderCardDevice device(card);
		kvex::test::McdImage image(device);
		const auto listed = image.List();
		ASSERT_TRUE(listed.has_value());
		// SAVE is listed as a folder and data.bin as a file of 4 bytes, the length of the host
		// file, whatever their records claim.
		EXPECT_EQ(*listed, (std::vector<kvex::test::McdEntry>{{"SAVE", true, 0}, {"SAVE/data.bin", false, 4}}));
		EXPECT_EQ(image.ReadFile("SAVE/data.bin"), (std::vector<std::uint8_t>{'d', 'a', 't', 'a'}));
		card.Close(false);
	}

	TEST_F(FolderCardHostFilesTest, EmptyIndexIsBackedUpAndRebuilt)
	{
		m_fx.WriteSuperblock(8192);
		m_fx.WriteHostFile("SAVE/one", "1");
		m_fx.WriteHostFile("SAVE/two", "22");
		m_fx.WriteIndex("SAVE", "");
		FolderMemoryCard card;
		kvex::test::LogCapture log;
		card.Open(Card(), {"card", true, 2}, 0, false, {});
		EXPECT_TRUE(log.contains("[Memcard] Folder memory card index file is malformed, backing up")) << log.text();
		EXPECT_EQ(kvex::test::ReadFile(m_fx.in_card("SAVE/_olvix_index.invalid.bak")), "");
		std::optional<YAML::Node> index = LoadIndexFile(m_fx.in_card("SAVE/_olvix_index"));
		ASSERT_TRUE(index.has_value());
		// Which of the two files gets order 1 is left open, so the orders are sorted before
		// comparing. A missing order becomes 0 and fails the comparison.
		std::vector<std::uint32_t> orders;
		for (const char* name : {"one", "two"})
			orders.push_back(IndexOrder(*YamlRead::Child(*index, name)).value_or(0));
		std::sort(orders.begin(), orders.end());
		EXPECT_EQ(orders, (std::vector<std::uint32_t>{1, 2}));
		EXPECT_TRUE(YamlRead::Child(*index, "$ROOT").has_value());
		card.Close(false);
	}

	TEST_F(FolderCardHostFilesTest, FileDataInShortHostFiles)
	{
		m_fx.WriteSuperblock(8192);
		// 1,500 bytes take two clusters of 1,024 bytes: the first is full and the second holds the
		// remaining 476.
		m_fx.WriteHostFile("SAVE/data.bin", std::string(1500, 'd'));
		FolderMemoryCard card;
		card.Open(Card(), {"card", true, 2}, 0, false, {});
		// The file's data is data cluster 4; the host file shrinks behind the card's back.
		std::filesystem::resize_file(m_fx.in_card("SAVE/data.bin"), 100);
		// A cluster is two pages, and data cluster 0 is cluster 41 of the card, so this is page 2
		// * 45 = 90. Card addresses advance by 528 bytes a page, although only its 512 data bytes
		// are read here.
		const std::uint32_t page = 2 * (41 + 4);
		std::vector<std::uint8_t> read(512);
		card.Read(read.data(), page * 528, 512);
		// The entry still says 1,500 bytes, but the host file has 100. The read succeeds, and the
		// missing 412 bytes of the page come back as 0xFF.
		EXPECT_EQ(std::string(read.begin(), read.begin() + 100), std::string(100, 'd'));
		EXPECT_EQ(std::vector<std::uint8_t>(read.begin() + 100, read.end()), std::vector<std::uint8_t>(412, 0xFF));

		// The file's second cluster (data cluster 5) written and flushed: the host file is padded
		// with 0xFF up to it, and only the bytes within the entry's 1,500 reach it.
		const std::uint32_t second = 2 * (41 + 5);
		const std::vector<std::uint8_t> data(512, 'w');
		card.Write(data.data(), second * 528, 512);
		EXPECT_TRUE(card.FlushPage(second));
		// The host file is read back through a separate handle, so bytes still buffered in the
		// card's open streams must be pushed out first.
		card.OpenFiles().FlushAll();
		const std::string host = kvex::test::ReadFile(m_fx.in_card("SAVE/data.bin"));
		ASSERT_EQ(host.size(), 1500u);
		EXPECT_EQ(host.substr(0, 100), std::string(100, 'd'));
		// The padding runs from the old end at 100 up to the second cluster at 1,024, which is 924
		// bytes. Of the 512 bytes written there, 476 fit within the entry's length and the last 36
		// are dropped.
		EXPECT_EQ(host.substr(100, 924), std::string(924, '\xFF'));
		EXPECT_EQ(host.substr(1024), std::string(476, 'w'));
		card.Close(false);
	}

	TEST_F(FolderCardHostFilesTest, CardDatesBothWays)
	{
		const char* old_tz = std::getenv("TZ");
		// The text is copied before setenv, which may invalidate the pointer from getenv.
		// Afterwards old_tz is only tested for null.
		const std::string saved = old_tz ? old_tz : "";
		// A zone away from UTC and with summer time makes any use of local time visible: the
		// summer date below would show hour 8 instead of 12.
		setenv("TZ", "America/New_York", 1);
		tzset();
		const CardDateTime epoch = CardDateTime::FromTime(0);
		EXPECT_EQ(epoch, (CardDateTime{0, 0, 0, 0, 1, 1, 1970}));
		const CardDateTime summer = CardDateTime::FromTime(1719835200); // 2024-07-01 12:00:00 UTC
		EXPECT_EQ(summer, (CardDateTime{0, 0, 0, 12, 1, 7, 2024}));
		EXPECT_EQ(summer.ToTime(), 1719835200);
		EXPECT_EQ((CardDateTime{0, 0, 0, 0, 1, 0, 1970}).ToTime(), 0);           // month 0 is January
		EXPECT_EQ((CardDateTime{0, 0, 0, 0, 1, 1, 1800}).ToTime(), -2208988800); // years below 1900
		// Times outside the representable years are clamped to the first second of 1900 and the
		// last second of 9999.
		EXPECT_EQ(CardDateTime::FromTime(INT64_MIN), (CardDateTime{0, 0, 0, 0, 1, 1, 1900}));
		EXPECT_EQ(CardDateTime::FromTime(INT64_MAX), (CardDateTime{0, 59, 59, 23, 31, 12, 9999}));
		if (old_tz)
			setenv("TZ", saved.c_str(), 1);
		else
			unsetenv("TZ");
		// The zone belongs to the whole process, so tests that run later would otherwise see New
		// York time.
		tzset();
	}

	TEST_F(FolderCardHostFilesTest, HostileNamesStayInsideTheCardFolder)
	{
		m_fx.WriteSuperblock(8192);
		const std::vector<std::string>& names = HostileNames();
		// All four vectors get their full size up front. The refs hold addresses of elements, and
		// a vector that grew would move them and leave the refs dangling.
		std::vector<CardDirEntry> folders(names.size());
		std::vector<CardDirEntry> files(names.size());
		std::vector<CardEntryRef> folder_refs(names.size());
		std::vector<CardEntryRef> file_refs(names.size());
		FileAccesHelper helper;
		for (std::size_t i = 0; i < names.size(); i++)
		{
			// Folders are told apart by a prefix; the file in each carries the hostile name itself.
			folders[i] = MakeCardEntry(CardMode::DefaultFolder, fmt::format("{}{}", i, names[i]).substr(0, 32));
			files[i] = MakeCardEntry(CardMode::DefaultFile, names[i]);
			files[i].created = CardDateTime::FromTime(1000000000);
			folder_refs[i] = {nullptr, &folders[i]};
			file_refs[i] = {&folder_refs[i], &files[i], 0};

			std::string folder_host = Card();
			folder_refs[i].GetHostPath(folder_host);
			std::error_code ec;
			std::filesystem::create_directories(folder_host, ec);
			kvex::test::WriteFile(folder_host + "/_olvix_index", std::string(FolderCardFiles::NewIndexText));
			// The folder's entry is stored as raw bytes, so its real name is still on disk when
			// the host folder's name had to be cleaned.
			kvex::test::WriteFile(folder_host + "/_olvix_meta_directory",
				std::string(reinterpret_cast<const char*>(&folders[i]), sizeof(CardDirEntry)));

			std::FILE* stream = helper.ReOpen(Card(), &file_refs[i], true);
			ASSERT_NE(stream, nullptr) << names[i];
			std::fputs("payload", stream);
			helper.WriteIndex(Card(), &files[i], &folder_refs[i]);
		}
		// Writes out the buffered payloads and releases the files before the snapshot is taken and
		// a card opens the same folder.
		helper.CloseAll();

		// Each host name made is one component: save folders, and in them only the file, the index
		// and the metadata records.
		for (const auto& [path, node] : m_fx.TakeCardSnapshot())
		{
			// The deepest path allowed is save folder, _olvix_meta, record. A separator surviving
			// from a card name would add a component and show up here.
			const std::vector<std::string_view> parts = Path::SplitComponents(path);
			EXPECT_LE(parts.size(), 3u) << path;
			if (parts.size() == 3)
			{
				EXPECT_EQ(parts[1], "_olvix_meta") << path;
			}
		}

		// Reopened, the card shows the real names.
		FolderMemoryCard card;
		card.Open(Card(), {"card", true, 2}, 0, false, {});
		kvex::test::McdFolderCardDevice device(card);
		kvex::test::McdImage image(device);
		const auto listed = image.List();
		ASSERT_TRUE(listed.has_value());
		std::set<std::string> shown;
		for (const auto& e : *listed)
			shown.insert(e.path);
		for (std::size_t i = 0; i < names.size(); i++)
		{
			// The expected paths come from the entries, because a folder name may have been cut:
			// "7" plus 32 L's is 33 characters and loses the last one. The file with the empty
			// name is expected as "4/".
			const std::string folder = std::string(folders[i].Name());
			EXPECT_TRUE(shown.contains(folder)) << folder;
			EXPECT_TRUE(shown.contains(folder + "/" + std::string(files[i].Name()))) << names[i];
		}
		card.Close(false);
	}

	TEST_F(FolderCardHostFilesTest, PathsOutsideTheFolderAreRefused)
	{
		// Inside means strictly below the folder once ".." is resolved: "x/../y" still ends up in
		// it, while "x/../../y" leads to /c/y.
		EXPECT_TRUE(FolderCardPathIsInside("/c/card", "/c/card/x"));
		EXPECT_TRUE(FolderCardPathIsInside("/c/card", "/c/card/x/../y"));
		// The folder itself is refused as well, and so is /c/cardx, which shares the leading bytes
		// but is a different folder.
		for (const char* path : {"/c/card", "/c/card/..", "/c/card/../x", "/c/cardx", "/c/card/x/../../y", "/c", ""})
			EXPECT_FALSE(FolderCardPathIsInside("/c/card", path)) << path;
	}
} // namespace
