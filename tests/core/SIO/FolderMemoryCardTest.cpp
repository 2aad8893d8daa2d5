// The folder card's image and its opening: raw reads and writes at 528-byte-page addresses, the
// image built from a host folder, read back through the project's own card reader.

#include "FolderCardFixture.h"
#include "LogCapture.h"
#include "McdImage.h"

#include "core/Config/DataFolders.h"
#include "core/Config/OlvixConfig.h"
#include "core/SIO/Memcard/FolderMemoryCard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>

namespace
{
	using kvex::test::FolderCardFixture;
	using kvex::test::McdEntry;
	using kvex::test::McdFolderCardDevice;
	using kvex::test::McdImage;

	// Runs a folder memory card against a sandboxed host folder and checks what a console would
	// see of it. A test writes a superblock, host files and perhaps an index through m_fx, then
	// opens m_card, which builds the image. The image is then checked two ways: raw reads at page
	// addresses, and List or RootNames, which walk it through a separate card reader. Guest
	// changes go in with Write or EraseBlock and take effect on a flush. SetUp and TearDown share
	// the global slot 0 settings with the tests, so the host folder must be prepared before Open.
	constexpr std::uint32_t kFirstData = 41; // of an 8,192-cluster card

	OlvixConfig::MemoryCardSlotOptions FolderSlot()
	{
		// Name, on switch and card type. Type 2 is the one the folder card accepts;
		// RefusedOpensAreLogged shows that type 1 or a switched-off slot leaves it closed.
		return {"card", true, 2};
	}

	std::vector<std::uint8_t> ReadRaw(FolderMemoryCard& card, std::uint32_t addr, std::uint32_t length)
	{
		// Filled with 0xAA, which is neither the 0xFF of an erased page nor the 0 many tests
		// write, so bytes that Read leaves untouched show up in a comparison.
		std::vector<std::uint8_t> out(length, 0xAA);
		EXPECT_EQ(card.Read(out.data(), addr, length), 1);
		return out;
	}

	// The directory entry at a data cluster of an 8,192-cluster card (entry 0 or 1).
	CardDirEntry EntryAt(FolderMemoryCard& card, std::uint32_t data_cluster, std::uint32_t index = 0)
	{
		CardDirEntry entry;
		// One entry fills one page, so a cluster of 1056 bytes holds two. The 512 bytes read leave
		// out the page's 16 spare bytes. For data cluster 1, entry 1, the address is 42 * 1056 +
		// 528 = 44880.
		card.Read(reinterpret_cast<std::uint8_t*>(&entry), (kFirstData + data_cluster) * 1056 + index * 528, 512);
		return entry;
	}

	std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at)
	{
		std::uint32_t v;
		// Copied instead of cast, because the offset need not be aligned for a 32-bit read. The
		// value comes out in host byte order.
		std::memcpy(&v, bytes.data() + at, 4);
		return v;
	}

	class FolderMemoryCardTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// These globals serve the code that asks CurrentConfig for slot 0's path and options,
			// as ReIndexRebuildsOnlyOnChange does; the Open helper passes its own.
			DataFolders::MemoryCards = m_fx.sandbox();
			CurrentConfig.Mcd[0] = FolderSlot();
		}
		void TearDown() override
		{
			// Closing comes before the check below, so anything closing does to the host is
			// covered by it. Tests may therefore end with the card still open.
			m_card.Close(false);
			m_fx.ExpectOutsideUnchanged();
			CurrentConfig.Mcd[0] = {"", false, 1};
		}

		void Open(bool filtering = false, std::string filter = {}, std::uint32_t size = 0)
		{
			// A size of 0 names no size for the card; SizeFromSuperblockAndNewSizes shows 8192
			// clusters resulting when the superblock gives none either. Several tests call this
			// again without closing first.
			m_card.Open(m_fx.card(), FolderSlot(), size, filtering, std::move(filter));
		}

		std::vector<McdEntry> List()
		{
			McdFolderCardDevice device(m_card);
			McdImage image(device);
			std::optional<std::vector<McdEntry>> entries = image.List();
			EXPECT_TRUE(entries.has_value());
			// EXPECT_TRUE does not end the test, so a failed listing has to go on as an empty
			// vector instead of being dereferenced.
			std::vector<McdEntry> out = entries.value_or(std::vector<McdEntry>{});
			// Sorted by path, so that callers can compare with a fixed list whatever order the
			// directory entries have on the card.
			std::sort(out.begin(), out.end(), [](const McdEntry& a, const McdEntry& b) { return a.path < b.path; });
			return out;
		}

		// A path without a slash lies in the root. The names keep List's sorted order, which the
		// expected lists rely on.
		std::vector<std::string> RootNames()
		{
			std::vector<std::string> names;
			for (const McdEntry& e : List())
				if (e.path.find('/') == std::string::npos)
					names.push_back(e.path);
			return names;
		}

		// Declared before the card so that it is destroyed after it: members go in reverse order,
		// and the card works on the fixture's folder.
		FolderCardFixture m_fx;
		FolderMemoryCard m_card;
	};

	// First the size is taken from the word at 0x30 of an otherwise erased superblock, where 0 and
	// all ones both fall back to 8192. Then a superblock is produced for a chosen size and its
	// derived fields are checked.
	TEST_F(FolderMemoryCardTest, SizeFromSuperblockAndNewSizes)
	{
		for (const auto& [stored, expected] : {std::pair<std::uint32_t, std::uint32_t>{0, 8192}, {0xFFFFFFFFu, 8192}, {16384, 16384}})
		{
			// Everything but the size word stays 0xFF, so the card has a size and still counts as
			// unformatted.
			std::string block(8192, '\xFF');
			std::memcpy(block.data() + 0x30, &stored, 4);
			m_fx.WriteSuperblockBytes(block);
			Open();
			EXPECT_EQ(m_card.GetSizeInClusters(), expected) << stored;
			EXPECT_FALSE(m_card.IsFormatted());
		}
		struct Row
		{
			std::uint32_t clusters, first, count, backup1, backup2;
		};
		// With 2 pages per cluster and 16 per block, 8192 clusters make 1024 blocks, whose last
		// two, 1023 and 1022, are the backups. The FAT takes 8192 / 256 = 32 clusters from cluster
		// 9 on, so data starts at 41. It ends where block 1022 begins: 1022 * 8 = 8176 = 41 +
		// 8135. The larger card follows the same sums with 64 FAT clusters.
		for (const Row& row : {Row{8192, 41, 8135, 1023, 1022}, Row{16384, 73, 16295, 2047, 2046}})
		{
			m_fx.WriteSuperblockBytes("");
			Open();
			m_card.SetSizeInClusters(row.clusters);
			// True means that block 0 had pages waiting, so setting the size went through the
			// write cache.
			EXPECT_TRUE(m_card.FlushBlock(0));
			const std::vector<std::uint8_t> sb = ReadRaw(m_card, 0, 512);
			EXPECT_EQ(Word(sb, 0x30), row.clusters);
			EXPECT_EQ(Word(sb, 0x34), row.first);
			EXPECT_EQ(Word(sb, 0x38), row.count);
			EXPECT_EQ(Word(sb, 0x40), row.backup1);
			EXPECT_EQ(Word(sb, 0x44), row.backup2);
			EXPECT_EQ(m_card.GetSizeInClusters(), row.clusters);
		}
	}

	TEST_F(FolderMemoryCardTest, ReadsCarryPageDataAndEcc)
	{
		m_fx.WriteSuperblock(8192);
		std::string data(3000, '\0');
		for (std::size_t i = 0; i < data.size(); i++)
			data[i] = static_cast<char>(i * 7 + 3);
		m_fx.WriteHostFile("SAVE/data.bin", data);
		Open();
		ASSERT_TRUE(m_card.IsFormatted());

		// Data of the file: cluster 4 (root, SAVE's entry, SAVE's own, its file entry, then data).
		const std::uint32_t page = 2 * (kFirstData + 4);
		// Data cluster 4 is card cluster 45, whose first page is 90, so the read starts at 90 *
		// 528 = 47520.
		const std::vector<std::uint8_t> whole = ReadRaw(m_card, page * 528, 528);
		EXPECT_EQ(std::string(whole.begin(), whole.begin() + 512), data.substr(0, 512));
		// The ECC is worked out independently from the 512 data bytes and compared with the start
		// of the spare area. The last 4 of the 16 spare bytes are checked apart, as 0xFF.
		const auto reference = kvex::test::McdReferencePageEcc(std::span<const std::uint8_t, 512>(whole.data(), 512));
		EXPECT_TRUE(std::equal(reference.begin(), reference.end(), whole.begin() + 512));
		EXPECT_EQ(std::vector<std::uint8_t>(whole.end() - 4, whole.end()), std::vector<std::uint8_t>(4, 0xFF));

		// From byte 512: the ECC alone; across pages: this page's rest, then the next page's bytes.
		EXPECT_EQ(ReadRaw(m_card, page * 528 + 512, 16), std::vector<std::uint8_t>(whole.begin() + 512, whole.end()));
		const std::vector<std::uint8_t> next = ReadRaw(m_card, (page + 1) * 528, 528);
		// Starting at byte 100, the 728 bytes split into 428 left in this page and 300 from the
		// next, spare bytes included.
		const std::vector<std::uint8_t> across = ReadRaw(m_card, page * 528 + 100, 528 + 200);
		std::vector<std::uint8_t> expected(whole.begin() + 100, whole.end());
		expected.insert(expected.end(), next.begin(), next.begin() + 300);
		EXPECT_EQ(across, expected);
		// Nothing has been written here, so the count of 2 comes from opening and reading alone.
		EXPECT_EQ(m_card.FramesUntilFlush(), 2);
	}

	TEST_F(FolderMemoryCardTest, WritesAreCachedAndErasesFillBlocks)
	{
		m_fx.WriteSuperblock(8192);
		Open();
		// A page of zeros written into the superblock's block: read back before any flush, with
		// the spare bytes of a zero page, the 16 ECC bytes of the write ignored.
		std::vector<std::uint8_t> page(528, 0);
		// 0x12 differs from the ECC expected below, so a card that stored the spare bytes as sent
		// would fail the check.
		std::fill(page.begin() + 512, page.end(), 0x12);
		m_card.Write(page.data(), 3 * 528, 528);
		const std::vector<std::uint8_t> back = ReadRaw(m_card, 3 * 528, 528);
		EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.begin() + 512), std::vector<std::uint8_t>(512, 0));
		// Each 128-byte quarter of the page has its own 3 ECC bytes, at 512, 515, 518 and 521.
		for (int q = 0; q < 4; q++)
			EXPECT_EQ(std::vector<std::uint8_t>(back.begin() + 512 + 3 * q, back.begin() + 515 + 3 * q),
				(std::vector<std::uint8_t>{0x77, 0x7F, 0x7F}));
		EXPECT_NE(m_card.GetTimeLastWritten(), 0u);

		// The address lies inside block 5, not at its start: the erase must cover the whole block,
		// pages 80 to 95, and not begin at byte 1234.
		m_card.EraseBlock(5 * 8448 + 1234);
		for (std::uint32_t p = 0; p < 16; p++)
		{
			const std::vector<std::uint8_t> erased = ReadRaw(m_card, (5 * 16 + p) * 528, 512);
			EXPECT_EQ(erased, std::vector<std::uint8_t>(512, 0xFF)) << p;
		}
		// The first flush finds the erased pages waiting; the second returns false because nothing
		// is left for that block.
		EXPECT_TRUE(m_card.FlushBlock(5));
		EXPECT_FALSE(m_card.FlushBlock(5));
	}

	// A page past the card's end exists nowhere: a write there is kept by nothing (a flush would
	// drop it anyway), so no run of such writes makes the cache grow. A superblock being written
	// for a larger card moves the end.
	TEST_F(FolderMemoryCardTest, WritesPastTheCardsEndAreNotKept)
	{
		m_fx.WriteSuperblock(8192);
		Open();
		const std::vector<std::uint8_t> zeros(512, 0);
		// 8192 clusters are 16384 pages, so 16383 is the last one and 16384 the first outside.
		// Page 8000000 gives address 4224000000, which still fits in 32 bits.
		for (const std::uint32_t page : {16383u, 16384u, 40000u, 8000000u})
		{
			m_card.Write(zeros.data(), page * 528, 512);
			if (page >= 16384)
			{
				EXPECT_EQ(ReadRaw(m_card, page * 528, 512), std::vector<std::uint8_t>(512, 0xFF)) << page;
			}
			// FlushPage returns true only where a written page was waiting, which shows whether
			// the cache kept the write.
			EXPECT_EQ(m_card.FlushPage(page), page < 16384) << page;
		}
		// The new size counts at once, before the superblock is flushed: the card now has 32768
		// pages, so page 20000 lies inside.
		m_card.SetSizeInClusters(16384);
		m_card.Write(zeros.data(), 20000 * 528, 512);
		EXPECT_TRUE(m_card.FlushPage(20000));
	}

	// An empty superblock file still gives an enabled card, but the host save must not appear. The
	// addresses cover both ends of block 0, the start of block 1, a page further on and the card's
	// last page.
	TEST_F(FolderMemoryCardTest, EmptySuperblockReadsErased)
	{
		m_fx.WriteSuperblockBytes("");
		m_fx.WriteHostFile("SAVE/data.bin", "hello");
		Open();
		EXPECT_TRUE(m_card.IsEnabled());
		EXPECT_FALSE(m_card.IsFormatted());
		for (std::uint32_t addr : {0u, 528u * 15, 8448u, 528u * 1000, 528u * 16383})
			EXPECT_EQ(ReadRaw(m_card, addr, 512), std::vector<std::uint8_t>(512, 0xFF)) << addr;
	}

	TEST_F(FolderMemoryCardTest, RefusedOpensAreLogged)
	{
		m_fx.WriteHostFile("plain.file", "x");
		struct Row
		{
			std::string path, line;
		};
		// The last path has a missing parent as well, and opening does not create both levels.
		const std::vector<Row> rows = {
			{"", "McdSlot 0: [Folder] [empty filename]"},
			{m_fx.in_card("plain.file"), "McdSlot 0: [Folder] [is file, should be folder]"},
			{m_fx.in_card("missing/deeper"), "McdSlot 0: [Folder] [couldn't create folder]"},
		};
		for (const Row& row : rows)
		{
			// A new capture for each row, so a line logged for an earlier path cannot satisfy a
			// later check.
			kvex::test::LogCapture log;
			m_card.Open(row.path, FolderSlot(), 0, false, {});
			EXPECT_FALSE(m_card.IsEnabled()) << row.path;
			EXPECT_TRUE(log.contains(row.line)) << log.text();
		}
		// A slot that is off or of another type stays closed without a word.
		kvex::test::LogCapture log;
		m_card.Open(m_fx.card(), {"card", false, 2}, 0, false, {});
		m_card.Open(m_fx.card(), {"card", true, 1}, 0, false, {});
		EXPECT_FALSE(m_card.IsEnabled());
		EXPECT_FALSE(log.contains("McdSlot"));
	}

	// SAVE1 has an index and SAVE2 has none, so both ways of building a save are covered. The
	// stray file in the root is left out of the expected list, since only folders there become
	// saves.
	TEST_F(FolderMemoryCardTest, HostSavesReadBackThroughTheCardReader)
	{
		m_fx.WriteSuperblock(8192);
		std::string big(2500, '\0');
		for (std::size_t i = 0; i < big.size(); i++)
			big[i] = static_cast<char>(i * 31);
		m_fx.WriteHostFile("SAVE1/big.bin", big);
		m_fx.WriteIndex("SAVE1", "{$ROOT: {timeCreated: 1000000000, timeModified: 1100000000}, big.bin: {order: 1, "
								 "timeCreated: 1200000000, timeModified: 1300000000}}");
		m_fx.WriteHostFile("SAVE2/icon.sys", "icon");
		m_fx.WriteHostFile("SAVE2/nested/inner.dat", "inner data");
		m_fx.WriteHostFile("stray.txt", "never on the card");
		Open();

		const std::vector<McdEntry> expected = {
			{"SAVE1", true, 0}, {"SAVE1/big.bin", false, 2500}, {"SAVE2", true, 0}, {"SAVE2/icon.sys", false, 4},
			{"SAVE2/nested", true, 0}, {"SAVE2/nested/inner.dat", false, 10}};
		std::vector<McdEntry> listed = List();
		// A folder's size is not part of this comparison, so it is set to the 0 used in the
		// expected rows.
		for (McdEntry& e : listed)
			if (e.folder)
				e.size = 0;
		EXPECT_EQ(listed, expected);

		McdFolderCardDevice device(m_card);
		McdImage image(device);
		const auto read = image.ReadFile("SAVE1/big.bin");
		ASSERT_TRUE(read.has_value());
		EXPECT_EQ(std::string(read->begin(), read->end()), big);
		const auto inner = image.ReadFile("SAVE2/nested/inner.dat");
		ASSERT_TRUE(inner.has_value());
		EXPECT_EQ(std::string(inner->begin(), inner->end()), "inner data");
		EXPECT_TRUE(image.EccMismatchPages().empty());

		// Times from the index, on the save's entry and on its file's.
		bool saw_save = false;
		bool saw_file = false;
		// The scan reads data clusters as if they were entries too; the test for Exists and the
		// name comparisons pick out the two that matter.
		for (std::uint32_t c = 0; c < 16; c++)
		{
			for (std::uint32_t i = 0; i < 2; i++)
			{
				const CardDirEntry e = EntryAt(m_card, c, i);
				if (!e.Exists())
					continue;
				if (e.Name() == "SAVE1")
				{
					saw_save = true;
					EXPECT_EQ(e.mode, CardMode::DefaultFolder);
					EXPECT_EQ(e.created.ToTime(), 1000000000);
					EXPECT_EQ(e.modified.ToTime(), 1100000000);
					// A folder's length counts its entries: ".", ".." and big.bin.
					EXPECT_EQ(e.length, 3u);
				}
				if (e.Name() == "big.bin")
				{
					saw_file = true;
					EXPECT_EQ(e.mode, CardMode::DefaultFile);
					EXPECT_EQ(e.created.ToTime(), 1200000000);
					EXPECT_EQ(e.modified.ToTime(), 1300000000);
					EXPECT_EQ(e.length, 2500u);
				}
			}
		}
		EXPECT_TRUE(saw_save);
		EXPECT_TRUE(saw_file);
	}

	// The usable count is below the superblock's data cluster count: 7999 against 8135, and 15999
	// against 16295. A save is tried at exactly that limit and then one byte above it.
	TEST_F(FolderMemoryCardTest, UsableClustersOfBothSizes)
	{
		for (const auto& [clusters, usable] : {std::pair<std::uint32_t, std::uint32_t>{8192, 7999}, {16384, 15999}})
		{
			m_fx.WriteSuperblock(clusters);
			// Root cluster, the save's entry cluster, its own cluster and its file's entry cluster
			// come before the data: the largest file that fits fills the rest of the usable clusters.
			const std::uint64_t fits = static_cast<std::uint64_t>(usable - 4) * 1024;
			// Creating the file empty and resizing it gives the wanted length without building
			// megabytes of data in memory. For the small card that is 7995 * 1024 = 8186880 bytes.
			m_fx.WriteHostFile("BIG/data.bin", "");
			std::filesystem::resize_file(m_fx.in_card("BIG/data.bin"), fits);
			Open();
			EXPECT_EQ(m_card.UsableDataClusters(), usable);
			EXPECT_EQ(RootNames(), std::vector<std::string>{"BIG"}) << clusters;
			m_card.Close(false);

			// One more byte needs one more cluster, so the whole save is left out, not cut short.
			std::filesystem::resize_file(m_fx.in_card("BIG/data.bin"), fits + 1);
			kvex::test::LogCapture log;
			Open();
			EXPECT_TRUE(RootNames().empty()) << clusters;
			EXPECT_TRUE(log.contains("FolderMcd: Memory Card is full, could not add: BIG")) << log.text();
			m_card.Close(false);
			std::filesystem::remove_all(m_fx.in_card("BIG"));
		}
	}

	TEST_F(FolderMemoryCardTest, FolderThatDoesNotFitIsSkipped)
	{
		m_fx.WriteSuperblock(8192);
		m_fx.WriteHostFile("HUGE/data.bin", "");
		// 8000 clusters of data alone exceed the 7999 usable ones. SMALL must still appear, so a
		// save that does not fit is passed over without ending the build.
		std::filesystem::resize_file(m_fx.in_card("HUGE/data.bin"), 8000 * 1024);
		m_fx.WriteHostFile("SMALL/data.bin", "small");
		kvex::test::LogCapture log;
		Open();
		EXPECT_EQ(RootNames(), std::vector<std::string>{"SMALL"});
		EXPECT_TRUE(log.contains("FolderMcd: Memory Card is full, could not add: HUGE")) << log.text();
	}

	TEST_F(FolderMemoryCardTest, FiltersKeepTheGamesSaves)
	{
		m_fx.WriteSuperblock(8192);
		for (const char* folder : {"XXABCD-12345SAVE", "BWNETCNF", "XXEFGH-67890", "BADATA-SYSTEM"})
			m_fx.WriteHostFile(std::string(folder) + "/f", "x");
		m_fx.WriteHostFile("readme.txt", "x");
		struct Row
		{
			bool filtering;
			std::string filter;
			std::vector<std::string> shown;
		};
		// A filter is split at slashes, and a folder is shown if its name contains one of the
		// parts. BADATA-SYSTEM and BWNETCNF appear under each filter here. An empty filter matches
		// no other save, but the empty part in "A//B" matches every name: XXEFGH-67890 has neither
		// an A nor a B and is still shown.
		const std::vector<Row> rows = {
			{true, "ABCD-12345", {"BADATA-SYSTEM", "BWNETCNF", "XXABCD-12345SAVE"}},
			{true, "", {"BADATA-SYSTEM", "BWNETCNF"}},
			{true, "EFGH/ABCD", {"BADATA-SYSTEM", "BWNETCNF", "XXABCD-12345SAVE", "XXEFGH-67890"}},
			{true, "ABCD-12345SAVEX", {"BADATA-SYSTEM", "BWNETCNF"}},
			{true, "A//B", {"BADATA-SYSTEM", "BWNETCNF", "XXABCD-12345SAVE", "XXEFGH-67890"}},
			{false, "", {"BADATA-SYSTEM", "BWNETCNF", "XXABCD-12345SAVE", "XXEFGH-67890"}},
		};
		for (const Row& row : rows)
		{
			Open(row.filtering, row.filter);
			EXPECT_EQ(RootNames(), row.shown) << row.filter;
			m_card.Close(false);
		}
	}

	TEST_F(FolderMemoryCardTest, FileOrderFromTheIndex)
	{
		m_fx.WriteSuperblock(8192);
		for (const char* name : {"a", "b", "c"})
			m_fx.WriteHostFile(std::string("SAVE/") + name, name);
		m_fx.WriteIndex("SAVE", "{$ROOT: {timeCreated: 1, timeModified: 2}, b: {order: 1}}");
		// The order in which a host lists a folder is unspecified, so the expected order is taken
		// from a real listing and not written out.
		std::vector<std::string> host;
		for (const auto& e : std::filesystem::directory_iterator(m_fx.in_card("SAVE")))
			if (e.path().filename() != "_olvix_index")
				host.push_back(e.path().filename().string());
		// Without b, two names remain, which the indices 0 and 1 below depend on.
		host.erase(std::find(host.begin(), host.end(), "b"));
		Open();
		std::vector<std::string> order;
		for (const HostEntryInfo& info : m_card.OrderedHostEntries(m_fx.in_card("SAVE")))
			order.push_back(info.name);
		// Unindexed files first, the last listed first; then the indexed ones.
		EXPECT_EQ(order, (std::vector<std::string>{host[1], host[0], "b"}));
	}

	// Two files claim the same place in the index, and the card ends up with one of them. Which
	// one is left open.
	TEST_F(FolderMemoryCardTest, EqualOrdersKeepOneFile)
	{
		m_fx.WriteSuperblock(8192);
		m_fx.WriteHostFile("SAVE/x", "x");
		m_fx.WriteHostFile("SAVE/y", "y");
		m_fx.WriteIndex("SAVE", "{$ROOT: {timeCreated: 1, timeModified: 2}, x: {order: 1}, y: {order: 1}}");
		Open();
		std::size_t files = 0;
		for (const McdEntry& e : List())
			files += !e.folder;
		EXPECT_EQ(files, 1u);
	}

	TEST_F(FolderMemoryCardTest, LongNamesEmptyFilesAndClusterCounts)
	{
		m_fx.WriteSuperblock(8192);
		const std::string long_name(40, 'n');
		m_fx.WriteHostFile("SAVE/" + long_name, "long");
		m_fx.WriteHostFile("SAVE/empty", "");
		for (const char* name : {"one", "two", "three"})
			m_fx.WriteHostFile(std::string("THREE/") + name, std::string(1500, 'x'));
		Open();
		// Each 1500-byte file takes 2 clusters, making 6. The folder's five entries, the three
		// files with "." and "..", take 3 at two per cluster, for 9 in total.
		EXPECT_EQ(m_card.RequiredClustersOfFolder(m_fx.in_card("THREE")), 9u);

		bool saw_long = false;
		bool saw_empty = false;
		for (std::uint32_t c = 0; c < 40; c++)
		{
			for (std::uint32_t i = 0; i < 2; i++)
			{
				const CardDirEntry e = EntryAt(m_card, c, i);
				if (!e.Exists())
					continue;
				// The 40-character name is cut to its first 31 characters on the card.
				if (e.Name() == long_name.substr(0, 31))
					saw_long = true;
				if (e.Name() == "empty")
				{
					saw_empty = true;
					EXPECT_EQ(e.length, 0u);
					// An empty file owns no cluster, and all ones stands in the place of its first
					// cluster number.
					EXPECT_EQ(e.cluster, 0xFFFFFFFFu);
				}
			}
		}
		EXPECT_TRUE(saw_long);
		EXPECT_TRUE(saw_empty);
		// Every non-empty file stays open (long, one, two, three); the empty one does not.
		EXPECT_EQ(m_card.OpenFiles().OpenEntries(), 4u);
	}

	TEST_F(FolderMemoryCardTest, ReIndexRebuildsOnlyOnChange)
	{
		m_fx.WriteSuperblock(8192);
		m_fx.WriteHostFile("XXABCD-1/f", "x");
		m_fx.WriteHostFile("XXEFGH-2/f", "x");
		// Opened with the configured path and options of slot 0, as ReIndex takes only the filter
		// settings.
		m_card.Open(CurrentConfig.MemoryCardFilePath(0), CurrentConfig.Mcd[0], 0, true, "ABCD");
		EXPECT_EQ(RootNames(), std::vector<std::string>{"XXABCD-1"});
		EXPECT_FALSE(m_card.ReIndex(true, "ABCD"));
		EXPECT_TRUE(m_card.ReIndex(true, "EFGH"));
		EXPECT_EQ(RootNames(), std::vector<std::string>{"XXEFGH-2"});
		// The filter text is unchanged here; switching filtering off is enough for a rebuild. The
		// same settings again, or a closed card, give false.
		EXPECT_TRUE(m_card.ReIndex(false, "EFGH"));
		EXPECT_EQ(RootNames(), (std::vector<std::string>{"XXABCD-1", "XXEFGH-2"}));
		m_card.Close(false);
		EXPECT_FALSE(m_card.ReIndex(true, "ABCD"));
	}

	TEST_F(FolderMemoryCardTest, UnusableSuperblockOpensUnformatted)
	{
		struct Row
		{
			std::uint32_t offset, value, width;
			const char* field;
		};
		// Each row spoils one field of an otherwise good superblock. Some values are plausible
		// numbers in the wrong place: 41 is the first data cluster, so an indirect FAT there would
		// lie in the data area, and root cluster 9000 is past the 8135 data clusters.
		const std::vector<Row> rows = {
			{0x28, 0, 2, "page length"},
			{0x2A, 4, 2, "pages per cluster"},
			{0x2C, 0, 2, "pages per erase block"},
			{0x30, 70000, 4, "clusters per card"},
			{0x50, 41, 4, "indirect-FAT cluster"},
			{0x38, 70000, 4, "data cluster count"},
			{0x3C, 9000, 4, "root directory cluster"},
		};
		m_fx.WriteHostFile("SAVE/data.bin", "data");
		for (const Row& row : rows)
		{
			std::vector<std::uint8_t> block = FolderCardFixture::FormattedSuperblock(8192);
			// With a width of 2 the first two bytes of the value are copied, which are its low
			// half on a little-endian host.
			std::memcpy(block.data() + row.offset, &row.value, row.width);
			m_fx.WriteSuperblockBytes(std::string(block.begin(), block.end()));
			kvex::test::LogCapture log;
			Open();
			EXPECT_TRUE(m_card.IsEnabled());
			EXPECT_FALSE(m_card.IsFormatted()) << row.field;
			EXPECT_TRUE(log.contains(fmt::format("has an unusable {};", row.field))) << log.text();
			EXPECT_EQ(ReadRaw(m_card, 528 * 1000, 512), std::vector<std::uint8_t>(512, 0xFF));
			m_card.Close(false);
		}
		// After all the failed openings the host save must still hold its data.
		EXPECT_EQ(kvex::test::ReadFile(m_fx.in_card("SAVE/data.bin")), "data");
	}

	TEST_F(FolderMemoryCardTest, LinkLoopsEndAndSharedFoldersStay)
	{
		m_fx.WriteSuperblock(8192);
		m_fx.WriteHostFile("SAVE/data.bin", "data");
		// One link leads back to its own folder and one to the card folder above, so following
		// them blindly would never end. The third leads to a folder outside the card, whose files
		// do belong on it.
		std::filesystem::create_directory_symlink(m_fx.in_card("SAVE"), m_fx.in_card("SAVE/loop"));
		std::filesystem::create_directory_symlink(m_fx.card(), m_fx.in_card("SAVE/up"));
		std::filesystem::create_directory_symlink(m_fx.sandbox() + "/sibling", m_fx.in_card("SHARED"));
		Open();
		std::vector<std::string> paths;
		for (const McdEntry& e : List())
			paths.push_back(e.path);
		EXPECT_TRUE(std::find(paths.begin(), paths.end(), "SHARED/keep.txt") != paths.end());
		EXPECT_TRUE(std::find(paths.begin(), paths.end(), "SAVE/data.bin") != paths.end());
		// Only a bound is checked, not the exact list: a loop may add a few repeated entries as
		// long as the build stops.
		EXPECT_LT(paths.size(), 20u);
	}

	TEST_F(FolderMemoryCardTest, GuestChainLoopsEndTheSearch)
	{
		m_fx.WriteSuperblock(8192);
		m_fx.WriteHostFile("SAVE/data.bin", std::string(100, 'd'));
		Open();
		// The FAT entry of data cluster 1 pointing at itself, written as the guest writes the FAT
		// (cluster 9 holds FAT entries 0-255), then applied.
		std::vector<std::uint8_t> fat_page = ReadRaw(m_card, 9 * 1056, 512);
		// The low bits name the next cluster, here 1. Set at offsets 0 and 4 it changes the
		// entries of clusters 0 and 1, so the root's chain goes 0, 1, 1 and on without an end.
		const std::uint32_t loop = 0x80000001u;
		std::memcpy(fat_page.data() + 4, &loop, 4);
		std::memcpy(fat_page.data() + 0, &loop, 4);
		m_card.Write(fat_page.data(), 9 * 1056, 512);
		// Page 18 is the first page of cluster 9. The loop takes effect with this flush, so it
		// must come before the read below.
		EXPECT_TRUE(m_card.FlushPage(18));
		// Unreachable and looping: reads end, as erased.
		EXPECT_EQ(ReadRaw(m_card, (kFirstData + 5) * 1056, 512), std::vector<std::uint8_t>(512, 0xFF));
	}
} // namespace

namespace
{
	TEST_F(FolderMemoryCardTest, FolderClustersAreNoFileData)
	{
		m_fx.WriteSuperblock(8192);
		m_fx.WriteHostFile("SAVE/data.bin", "data");
		Open();
		// The console turns the save's entry (data cluster 1, entry 0) into a huge file named NEW
		// and hides it from the root (whose "." counts only itself and ".."); the save's own
		// cluster 2 is then written. Its reference is the folder's, which holds no file data:
		// nothing may be made or padded on the host for it.
		CardDirEntry entry = EntryAt(m_card, 1, 0);
		ASSERT_EQ(entry.Name(), "SAVE");
		entry.mode = CardMode::DefaultFile;
		entry.length = 0xFFFFFFFFu;
		entry.SetName("NEW");
		m_card.Write(reinterpret_cast<const std::uint8_t*>(&entry), (kFirstData + 1) * 1056, 512);
		CardDirEntry root = EntryAt(m_card, 0, 0);
		root.length = 2;
		m_card.Write(reinterpret_cast<const std::uint8_t*>(&root), kFirstData * 1056, 512);
		// The root goes first: with its length down to 2, the changed entry on page 84 already
		// lies outside the root when it is flushed.
		EXPECT_TRUE(m_card.FlushPage(2 * kFirstData));
		EXPECT_TRUE(m_card.FlushPage(2 * (kFirstData + 1)));
		const std::vector<std::uint8_t> page(512, 0x42);
		m_card.Write(page.data(), (kFirstData + 2) * 1056, 512);
		EXPECT_TRUE(m_card.FlushPage(2 * (kFirstData + 2)));
		// Host files are flushed before looking, so a file made or padded by mistake would be on
		// the disk by now.
		m_card.OpenFiles().FlushAll();
		EXPECT_FALSE(std::filesystem::exists(m_fx.in_card("NEW")));
		EXPECT_EQ(kvex::test::ReadFile(m_fx.in_card("SAVE/data.bin")), "data");
	}
} // namespace
