// Folder cards written by the console through the card API: the flush to host files and folders,
// the aggregator of the eight slots, and a folder card against a file card under the same random
// changes.

#include "FolderCardFixture.h"
#include "LogCapture.h"
#include "McdImage.h"
#include "McdRandomChanges.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/MemorySettingsInterface.h"
#include "common/YamlParse.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/OlvixConfig.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/SIO/Memcard/FolderCardHostFiles.h"
#include "core/SIO/Memcard/FolderMemoryCardAggregator.h"
#include "core/SIO/Memcard/MemcardApi.h"
#include "core/SIO/Memcard/MemcardSlots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <utime.h>

namespace
{
	using kvex::test::FolderCardFixture;
	using kvex::test::McdEntry;
	using kvex::test::McdImage;

	std::vector<std::uint8_t> Bytes(std::string_view text)
	{
		return std::vector<std::uint8_t>(text.begin(), text.end());
	}

	using kvex::test::SortedByPath;

	// "path/" for folders, "path:size" for files, sorted: readable when two trees differ.
	std::vector<std::string> Tree(const std::optional<std::vector<McdEntry>>& entries)
	{
		std::vector<std::string> out;
		if (!entries.has_value())
			return {"<unreadable>"};
		for (const McdEntry& e : SortedByPath(*entries))
			out.push_back(e.folder ? e.path + "/" : fmt::format("{}:{}", e.path, e.size));
		return out;
	}

	std::int64_t ModifiedTime(const std::string& path)
	{
		struct stat st{};
		stat(path.c_str(), &st);
		return st.st_mtime;
	}

	class FolderCardFlushTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			DataFolders::MemoryCards = m_fx.sandbox();
			for (auto& options : CurrentConfig.Mcd)
				options = {"", false, 1};
			CurrentConfig.Mcd[0] = {"card", true, 2};
			CurrentConfig.Pad.MultitapPort1 = false;
			CurrentConfig.Pad.MultitapPort2 = false;
			MemcardResetSlotTable();
			MemcardClearBusy();
			Host::Internal::SetBaseSettingsLayer(&m_settings);
			FolderMemoryCardAggregator::SetNoticeClock([this] { return m_clock; });
		}
		void TearDown() override
		{
			MemcardShutdownFiles();
			FolderMemoryCardAggregator::SetNoticeClock(nullptr);
			Host::Internal::SetBaseSettingsLayer(nullptr);
			ImGuiManager::TakePendingOSDMessages();
			for (auto& options : CurrentConfig.Mcd)
				options = {"", false, 1};
			m_fx.ExpectOutsideUnchanged();
		}

		// Saves are named so that the filter "SAVE" keeps them.
		void Reopen() { MemcardReopenAll("SAVE"); }
		void Flush()
		{
			MemcardTickSlot(0, 0);
			MemcardTickSlot(0, 0);
		}
		McdImage Image() { return McdImage(m_device); }
		void FormatAndFlush()
		{
			Reopen();
			ASSERT_TRUE(Image().Format(8192));
			Flush();
		}
		// The first data cluster of a file, from the entries of the first directory clusters.
		std::optional<std::uint32_t> FileCluster(std::string_view name)
		{
			for (std::uint32_t c = 0; c < 64; c++)
			{
				for (std::uint32_t i = 0; i < 2; i++)
				{
					CardDirEntry entry;
					MemcardRead(0, 0, reinterpret_cast<std::uint8_t*>(&entry), (41 + c) * 1056 + i * 528, 512);
					if (entry.Exists() && entry.IsFile() && entry.Name() == name)
						return entry.cluster;
				}
			}
			return std::nullopt;
		}
		// Finds the entry named `name` in the folder `folder` ("" the root) by walking the card's
		// directory entries, and hands its page to `change`, which rewrites it as a console would.
		bool ChangeEntry(std::string_view folder, std::string_view name, const std::function<void(CardDirEntry&)>& change)
		{
			std::uint32_t dir = 0;
			if (!folder.empty())
			{
				std::optional<std::uint32_t> found;
				if (!ScanEntries(0, [&](CardDirEntry& e, std::uint32_t) {
						if (e.IsDirectory() && e.Name() == folder)
							found = e.cluster;
						return found.has_value();
					}))
					return false;
				dir = *found;
			}
			return ScanEntries(dir, [&](CardDirEntry& e, std::uint32_t addr) {
				if (e.Name() != name || (e.IsDirectory() && e.IsDotEntry()))
					return false;
				change(e);
				MemcardSave(0, 0, reinterpret_cast<const std::uint8_t*>(&e), addr, 512);
				return true;
			});
		}
		// Visits the existing entries of the folder starting at data cluster `dir` until `visit`
		// says done.
		bool ScanEntries(std::uint32_t dir, const std::function<bool(CardDirEntry&, std::uint32_t)>& visit)
		{
			std::uint32_t cluster = dir;
			for (int hops = 0; hops < 64; hops++)
			{
				for (std::uint32_t i = 0; i < 2; i++)
				{
					const std::uint32_t addr = (41 + cluster) * 1056 + i * 528;
					CardDirEntry entry;
					MemcardRead(0, 0, reinterpret_cast<std::uint8_t*>(&entry), addr, 512);
					if (entry.Exists() && visit(entry, addr))
						return true;
				}
				// The FAT: entry `cluster` of the FAT clusters from 9 on.
				std::uint32_t next;
				MemcardRead(0, 0, reinterpret_cast<std::uint8_t*>(&next), (9 + cluster / 256) * 1056 + (cluster % 256) / 128 * 528 + (cluster % 128) * 4, 4);
				if (next == 0xFFFFFFFFu || !(next & 0x80000000u))
					return false;
				cluster = next & 0x7FFFFFFF;
			}
			return false;
		}
		bool RenameEntry(std::string_view folder, std::string_view name, std::string_view new_name)
		{
			return ChangeEntry(folder, name, [new_name](CardDirEntry& e) {
				std::memset(e.name, 0, sizeof(e.name));
				std::memcpy(e.name, new_name.data(), std::min(new_name.size(), sizeof(e.name)));
			});
		}
		bool DeleteEntry(std::string_view folder, std::string_view name)
		{
			return ChangeEntry(folder, name, [](CardDirEntry& e) { e.mode &= ~CardMode::Exists; });
		}

		std::optional<YAML::Node> Index(std::string_view folder) const
		{
			return LoadIndexFile(m_fx.in_card(folder) + "/_olvix_index");
		}

		FolderCardFixture m_fx;
		MemorySettingsInterface m_settings;
		kvex::test::McdCardApiDevice m_device{0, 0};
		std::uint64_t m_clock = 1'000'000'000'000ULL;
	};

	TEST_F(FolderCardFlushTest, FlushTiming)
	{
		FormatAndFlush();
		Reopen();
		g_FolderMemoryCards.Card(0).SetFramesUntilFlush(0);
		kvex::test::LogCapture log;
		MemcardTickSlot(0, 0);
		MemcardTickSlot(0, 0);
		EXPECT_TRUE(log.text().empty()) << log.text();

		// A read arms the count; with nothing cached the flush writes and logs nothing.
		const auto before = m_fx.TakeCardSnapshot();
		std::uint8_t byte;
		MemcardRead(0, 0, &byte, 0, 1);
		Flush();
		EXPECT_FALSE(log.contains("FolderMcd:")) << log.text();
		EXPECT_EQ(m_fx.TakeCardSnapshot(), before);

		// A write: nothing on the first tick, the flush on the second.
		ASSERT_TRUE(Image().MakeFolder("SAVE1"));
		MemcardTickSlot(0, 0);
		EXPECT_FALSE(log.contains("FolderMcd: Writing data for slot 0 to file system..."));
		MemcardTickSlot(0, 0);
		EXPECT_TRUE(log.contains("FolderMcd: Writing data for slot 0 to file system...")) << log.text();
		EXPECT_TRUE(log.contains("FolderMcd: Done! Took ")) << log.text();
		EXPECT_TRUE(std::filesystem::is_directory(m_fx.in_card("SAVE1")));
	}

	TEST_F(FolderCardFlushTest, FormatThenSaveFolderWithFiles)
	{
		FormatAndFlush();
		const std::string superblock = kvex::test::ReadFile(m_fx.in_card("_olvix_superblock"));
		ASSERT_EQ(superblock.size(), 8192u);
		EXPECT_EQ(superblock[0x16], 'o');
		// The same flush applied the FAT and root directory the console wrote.
		EXPECT_TRUE(g_FolderMemoryCards.Card(0).IsFormatted());
		auto listed = Image().List();
		ASSERT_TRUE(listed.has_value());
		EXPECT_TRUE(listed->empty());

		McdImage image = Image();
		ASSERT_TRUE(image.MakeFolder("SAVE1"));
		std::vector<std::uint8_t> data(1500);
		for (std::size_t i = 0; i < data.size(); i++)
			data[i] = static_cast<std::uint8_t>(i * 11);
		ASSERT_TRUE(image.WriteFile("SAVE1/first.bin", data));
		ASSERT_TRUE(image.WriteFile("SAVE1/second.bin", Bytes("second")));
		ASSERT_TRUE(image.WriteFile("SAVE1/a:b", Bytes("odd name")));
		ASSERT_TRUE(image.WriteFile("SAVE1/empty", {}));
		Flush();

		EXPECT_EQ(kvex::test::ReadFile(m_fx.in_card("SAVE1/first.bin")), std::string(data.begin(), data.end()));
		EXPECT_EQ(kvex::test::ReadFile(m_fx.in_card("SAVE1/second.bin")), "second");
		EXPECT_EQ(kvex::test::ReadFile(m_fx.in_card("SAVE1/a_b")), "odd name");
		EXPECT_EQ(kvex::test::ReadFile(m_fx.in_card("SAVE1/empty")), "");
		const std::string record = kvex::test::ReadFile(m_fx.in_card("SAVE1/_olvix_meta/a_b"));
		ASSERT_EQ(record.size(), 512u);
		EXPECT_EQ(std::string(record.data() + 0x40), "a:b");
		for (const char* plain : {"first.bin", "second.bin", "empty"})
			EXPECT_FALSE(std::filesystem::exists(m_fx.in_card("SAVE1/_olvix_meta/") + plain));
		EXPECT_FALSE(std::filesystem::exists(m_fx.in_card("SAVE1/_olvix_meta_directory")));

		const std::optional<YAML::Node> index = Index("SAVE1");
		ASSERT_TRUE(index.has_value());
		EXPECT_TRUE(YamlRead::Child(*index, "$ROOT").has_value());
		EXPECT_EQ(IndexOrder(*YamlRead::Child(*index, "first.bin")), 1u);
		EXPECT_EQ(IndexOrder(*YamlRead::Child(*index, "second.bin")), 2u);
		EXPECT_EQ(IndexOrder(*YamlRead::Child(*index, "a_b")), 3u);

		// Reopened from the host, the card reads the same.
		const auto written = SortedByPath(*Image().List());
		Reopen();
		EXPECT_EQ(SortedByPath(*Image().List()), written);
		EXPECT_EQ(Image().ReadFile("SAVE1/first.bin"), data);
		EXPECT_EQ(Image().ReadFile("SAVE1/a:b"), Bytes("odd name"));
	}

	TEST_F(FolderCardFlushTest, DeletesAndRenamesMoveAside)
	{
		FormatAndFlush();
		McdImage image = Image();
		ASSERT_TRUE(image.MakeFolder("SAVE1"));
		ASSERT_TRUE(image.WriteFile("SAVE1/keep", Bytes("keep")));
		ASSERT_TRUE(image.WriteFile("SAVE1/gone", Bytes("gone")));
		ASSERT_TRUE(image.WriteFile("SAVE1/old", Bytes("renamed")));
		ASSERT_TRUE(image.MakeFolder("SAVE2"));
		ASSERT_TRUE(image.WriteFile("SAVE2/x", Bytes("x")));
		Flush();
		m_fx.WriteHostFile("_olvix_deleted_SAVE2/earlier", "earlier");

		McdImage again = Image();
		ASSERT_TRUE(again.DeleteFile("SAVE1/gone"));
		ASSERT_TRUE(again.Rename("SAVE1/old", "new"));
		ASSERT_TRUE(again.DeleteFile("SAVE2/x"));
		ASSERT_TRUE(again.DeleteFile("SAVE2"));
		Flush();

		EXPECT_EQ(kvex::test::ReadFile(m_fx.in_card("SAVE1/_olvix_deleted_gone")), "gone");
		EXPECT_EQ(kvex::test::ReadFile(m_fx.in_card("SAVE1/_olvix_deleted_old")), "renamed");
		EXPECT_EQ(kvex::test::ReadFile(m_fx.in_card("SAVE1/new")), "renamed");
		EXPECT_FALSE(std::filesystem::exists(m_fx.in_card("SAVE1/gone")));
		EXPECT_FALSE(std::filesystem::exists(m_fx.in_card("SAVE2")));
		// A deleted folder is moved whole.
		EXPECT_EQ(kvex::test::ReadFile(m_fx.in_card("_olvix_deleted_SAVE2/x")), "x");
		EXPECT_FALSE(std::filesystem::exists(m_fx.in_card("_olvix_deleted_SAVE2/earlier")));
		const std::optional<YAML::Node> index = Index("SAVE1");
		ASSERT_TRUE(index.has_value());
		EXPECT_FALSE(YamlRead::Child(*index, "gone").has_value());
		EXPECT_FALSE(YamlRead::Child(*index, "old").has_value());
		EXPECT_TRUE(YamlRead::Child(*index, "new").has_value());
		EXPECT_TRUE(YamlRead::Child(*index, "keep").has_value());

		Reopen();
		std::vector<std::string> paths;
		for (const McdEntry& e : SortedByPath(*Image().List()))
			paths.push_back(e.path);
		EXPECT_EQ(paths, (std::vector<std::string>{"SAVE1", "SAVE1/keep", "SAVE1/new"}));
	}

	// A renamed folder takes its host folder along: files whose pages the console did not write
	// again keep their data, and what it deleted inside the folder in the same flush is moved
	// aside there. A new folder under the old name starts empty.
	TEST_F(FolderCardFlushTest, ARenamedFolderKeepsTheDataOfItsFiles)
	{
		FormatAndFlush();
		std::vector<std::uint8_t> big(3000);
		for (std::size_t i = 0; i < big.size(); i++)
			big[i] = static_cast<std::uint8_t>(i * 7);
		McdImage image = Image();
		ASSERT_TRUE(image.MakeFolder("SAVE1"));
		ASSERT_TRUE(image.WriteFile("SAVE1/big", big));
		ASSERT_TRUE(image.WriteFile("SAVE1/small", Bytes("small")));
		ASSERT_TRUE(image.WriteFile("SAVE1/gone", Bytes("gone")));
		ASSERT_TRUE(image.MakeFolder("SAVE1/SUB"));
		ASSERT_TRUE(image.WriteFile("SAVE1/SUB/deep", Bytes("deep")));
		Flush();

		McdImage again = Image();
		ASSERT_TRUE(again.Rename("SAVE1", "SAVE2"));
		ASSERT_TRUE(again.DeleteFile("SAVE2/gone"));
		ASSERT_TRUE(again.MakeFolder("SAVE1"));
		ASSERT_TRUE(again.WriteFile("SAVE1/fresh", Bytes("fresh")));
		Flush();

		EXPECT_EQ(kvex::test::ReadFile(m_fx.in_card("SAVE2/big")), std::string(big.begin(), big.end()));
		EXPECT_EQ(kvex::test::ReadFile(m_fx.in_card("SAVE2/small")), "small");
		EXPECT_EQ(kvex::test::ReadFile(m_fx.in_card("SAVE2/SUB/deep")), "deep");
		EXPECT_EQ(kvex::test::ReadFile(m_fx.in_card("SAVE2/_olvix_deleted_gone")), "gone");
		EXPECT_FALSE(std::filesystem::exists(m_fx.in_card("SAVE2/gone")));
		EXPECT_EQ(kvex::test::ReadFile(m_fx.in_card("SAVE1/fresh")), "fresh");
		EXPECT_FALSE(std::filesystem::exists(m_fx.in_card("SAVE1/big")));
		EXPECT_TRUE(Index("SAVE1").has_value());
		EXPECT_FALSE(std::filesystem::exists(m_fx.in_card("_olvix_deleted_SAVE1")));
		EXPECT_FALSE(std::filesystem::exists(m_fx.in_card("_olvix_deleted_SAVE2")));

		Reopen();
		std::vector<std::string> paths;
		for (const McdEntry& e : SortedByPath(*Image().List()))
			paths.push_back(e.path);
		EXPECT_EQ(paths, (std::vector<std::string>{"SAVE1", "SAVE1/fresh", "SAVE2", "SAVE2/SUB", "SAVE2/SUB/deep",
							 "SAVE2/big", "SAVE2/small"}));
		EXPECT_EQ(Image().ReadFile("SAVE2/big"), big);
		EXPECT_EQ(Image().ReadFile("SAVE2/SUB/deep"), Bytes("deep"));
	}

	TEST_F(FolderCardFlushTest, UnchangedRewritesInterruptedSavesAndOldIndexes)
	{
		FormatAndFlush();
		ASSERT_TRUE(Image().MakeFolder("SAVE1"));
		ASSERT_TRUE(Image().WriteFile("SAVE1/same", Bytes("same content")));
		Flush();

		// The file's data page written again with what it holds: the host file is not written.
		const std::string same = m_fx.in_card("SAVE1/same");
		utimbuf past{1000000000, 1000000000};
		ASSERT_EQ(utime(same.c_str(), &past), 0);
		const std::optional<std::uint32_t> cluster = FileCluster("same");
		ASSERT_TRUE(cluster.has_value());
		std::vector<std::uint8_t> page(512);
		const std::uint32_t addr = (41 + *cluster) * 1056;
		MemcardRead(0, 0, page.data(), addr, 512);
		MemcardSave(0, 0, page.data(), addr, 512);
		Flush();
		EXPECT_EQ(ModifiedTime(same), 1000000000);
		EXPECT_EQ(kvex::test::ReadFile(same), "same content");

		// Backup block 2 (block 1022) in use: the flush stops before any file data; once the
		// console clears it, everything is written.
		ASSERT_TRUE(Image().WriteFile("SAVE1/later", Bytes("later")));
		std::vector<std::uint8_t> in_use(512, 0);
		MemcardSave(0, 0, in_use.data(), 1022 * 8448, 512);
		kvex::test::LogCapture log;
		Flush();
		EXPECT_TRUE(log.contains("FolderMcd: Aborting flush of slot 0, emulation was interrupted during save process!")) << log.text();
		EXPECT_FALSE(std::filesystem::exists(m_fx.in_card("SAVE1/later")));
		MemcardEraseBlock(0, 0, 1022 * 8448);
		Flush();
		EXPECT_EQ(kvex::test::ReadFile(m_fx.in_card("SAVE1/later")), "later");

		// An unparseable index is replaced at its folder's next flush; an old root key is renamed.
		m_fx.WriteIndex("SAVE1", "{$ROOT: [broken");
		m_fx.MakeHostFolder("SAVE2");
		m_fx.WriteIndex("SAVE2", "{%ROOT: {timeCreated: 5, timeModified: 6}}");
		Reopen();
		ASSERT_TRUE(Image().WriteFile("SAVE1/third", Bytes("3")));
		Flush();
		std::optional<YAML::Node> index = Index("SAVE1");
		ASSERT_TRUE(index.has_value());
		EXPECT_TRUE(YamlRead::Child(*index, "$ROOT").has_value());
		EXPECT_TRUE(YamlRead::Child(*index, "third").has_value());
		index = Index("SAVE2");
		ASSERT_TRUE(index.has_value());
		EXPECT_TRUE(YamlRead::Child(*index, "$ROOT").has_value());
		EXPECT_FALSE(YamlRead::Child(*index, "%ROOT").has_value());
	}

	TEST_F(FolderCardFlushTest, LostWritesAreLoggedAndShown)
	{
		FormatAndFlush();
		ASSERT_TRUE(Image().MakeFolder("SAVE1"));
		Flush();
		// A host folder where the console's file goes: its data cannot be written.
		m_fx.MakeHostFolder("SAVE1/blocked");
		ImGuiManager::TakePendingOSDMessages();
		kvex::test::LogCapture log;
		ASSERT_TRUE(Image().WriteFile("SAVE1/blocked", Bytes("data")));
		Flush();
		EXPECT_TRUE(log.contains("FolderMcd: Could not open card file: '" + m_fx.in_card("SAVE1/blocked") + "'")) << log.text();
		std::size_t errors = 0;
		for (const OSDMessage& m : ImGuiManager::TakePendingOSDMessages())
			errors += m.key == "MemoryCardFlushError0";
		EXPECT_EQ(errors, 1u);
	}

	// Random folders, writes, overwrites, deletes and renames on a folder card and on a card held
	// in memory: the same tree before and after the folder card is closed and reopened.
	TEST_F(FolderCardFlushTest, FolderCardAgreesWithFileCard)
	{
		for (std::uint32_t seed = 1; seed <= 3; seed++)
		{
			SCOPED_TRACE(fmt::format("seed {}", seed));
			std::filesystem::remove_all(m_fx.card());
			std::filesystem::create_directories(m_fx.card());
			FormatAndFlush();
			kvex::test::McdByteImage memory(kvex::test::McdByteImage::Layout::Pages528, 16384);
			ASSERT_TRUE(McdImage(memory).Format(8192));
			kvex::test::ApplyRandomMcdChanges(m_device, memory, seed, 60, [this]() { Flush(); });
			if (::testing::Test::HasFailure())
				return;
			const auto file_tree = Tree(McdImage(memory).List());
			EXPECT_EQ(Tree(Image().List()), file_tree);
			MemcardShutdownFiles();
			Reopen();
			EXPECT_EQ(Tree(Image().List()), file_tree);
			const std::vector<McdEntry> file_entries = McdImage(memory).List().value_or(std::vector<McdEntry>{});
			for (const McdEntry& e : file_entries)
			{
				if (!e.folder)
				{
					const auto a = Image().ReadFile(e.path);
					const auto b = McdImage(memory).ReadFile(e.path);
					EXPECT_TRUE(a.has_value() && a == b) << e.path;
				}
			}
			MemcardShutdownFiles();
		}
	}

	TEST_F(FolderCardFlushTest, AggregatorSizesStampsAndNotices)
	{
		// The second card's folder lies inside the first's, which filters it out.
		CurrentConfig.Mcd[1] = {"card/card2", true, 2};
		std::filesystem::create_directories(m_fx.in_card("card2"));
		Reopen();
		MemcardSizeInfo info;
		MemcardGetSizeInfo(0, 0, info);
		EXPECT_EQ(info.sectorSize, 512);
		EXPECT_EQ(info.eraseBlockSize, 16);
		EXPECT_EQ(info.sectorCount, 16384u);
		EXPECT_EQ(info.xorChecksum, 0x52);
		EXPECT_TRUE(MemcardIsPresent(0, 0));
		EXPECT_TRUE(MemcardIsPresent(1, 0));
		EXPECT_FALSE(MemcardIsPSX(0, 0));

		const std::uint64_t stamp = MemcardGetChecksum(0, 0);
		EXPECT_NE(stamp, 0u);
		EXPECT_EQ(stamp, g_FolderMemoryCards.Card(0).GetTimeLastWritten());
		ImGuiManager::TakePendingOSDMessages();
		std::uint8_t byte = 0;
		const auto notices = [] {
			std::vector<std::string> keys;
			for (const OSDMessage& m : ImGuiManager::TakePendingOSDMessages())
				if (m.key.starts_with("MemoryCardSave"))
					keys.push_back(m.key + "|" + m.text);
			return keys;
		};
		m_clock += 100ULL * 10'000'000;
		MemcardSave(0, 0, &byte, 0, 1);
		EXPECT_GE(MemcardGetChecksum(0, 0), stamp);
		EXPECT_EQ(notices(), std::vector<std::string>{"MemoryCardSave0|\u2364  Memory Card 'card' was saved to storage."});
		m_clock += 3ULL * 10'000'000;
		MemcardSave(1, 0, &byte, 0, 1);
		EXPECT_TRUE(notices().empty());
		m_clock += 3ULL * 10'000'000;
		MemcardSave(1, 0, &byte, 0, 1);
		EXPECT_EQ(notices(), std::vector<std::string>{"MemoryCardSave1|\u2364  Memory Card 'card2' was saved to storage."});
	}

	TEST_F(FolderCardFlushTest, FiltersSurviveReopens)
	{
		m_fx.WriteSuperblock(8192);
		m_fx.WriteHostFile("BWNETCNF/f", "x");
		m_fx.WriteHostFile("GAME-1/f", "x");
		m_fx.WriteHostFile("GAME-2/f", "x");
		const auto roots = [](FolderMemoryCardAggregator& cards) {
			kvex::test::McdFolderCardDevice device(cards.Card(0));
			std::vector<std::string> names;
			for (const McdEntry& e : SortedByPath(McdImage(device).List().value_or(std::vector<McdEntry>{})))
				if (e.path.find('/') == std::string::npos)
					names.push_back(e.path);
			return names;
		};
		// Before any filter is stored: filtering with the empty filter.
		FolderMemoryCardAggregator cards;
		cards.Open();
		EXPECT_EQ(roots(cards), std::vector<std::string>{"BWNETCNF"});
		cards.Close();
		// A closed card only stores the filter; the next open uses it.
		EXPECT_FALSE(cards.ReIndex(0, true, "GAME-2"));
		cards.Open();
		EXPECT_EQ(roots(cards), (std::vector<std::string>{"BWNETCNF", "GAME-2"}));
		EXPECT_TRUE(cards.ReIndex(0, true, "GAME-1"));
		EXPECT_EQ(roots(cards), (std::vector<std::string>{"BWNETCNF", "GAME-1"}));
		cards.Close();
	}
} // namespace

namespace
{
	// Names a console may write into directory entries; each must stay one component inside the
	// card folder, whose cleaned forms differ from each other.
	const std::vector<std::string>& ConsoleHostileNames()
	{
		static const std::vector<std::string> names = {"../escape", "a/../../b", "/abs", "sub/dir", "", "..",
			std::string(32, 'L'), "a\\b", std::string("c\x01\x1F\xFF", 4), "_olvix_index"};
		return names;
	}

	TEST_F(FolderCardFlushTest, CrossLinkedFoldersWrittenByTheConsole)
	{
		// A console may write a directory tree that links back into itself: a folder whose entry
		// names the cluster of the folder holding it, a file whose chain starts there. Recording
		// either under that cluster made the chain of parents a loop, which every host path built
		// from it then followed until the stack ran out.
		FormatAndFlush();
		ASSERT_TRUE(Image().MakeFolder("SAVEA"));
		ASSERT_TRUE(Image().MakeFolder("SAVEA/sub"));
		ASSERT_TRUE(Image().MakeFolder("SAVEB"));
		ASSERT_TRUE(Image().WriteFile("SAVEB/f", Bytes("payload")));
		Flush();
		std::optional<std::uint32_t> a, b;
		ScanEntries(0, [&](CardDirEntry& e, std::uint32_t) {
			if (e.Name() == "SAVEA")
				a = e.cluster;
			if (e.Name() == "SAVEB")
				b = e.cluster;
			return false;
		});
		ASSERT_TRUE(a.has_value() && b.has_value());
		ASSERT_TRUE(ChangeEntry("SAVEA", "sub", [&](CardDirEntry& e) { e.cluster = *a; }));
		ASSERT_TRUE(ChangeEntry("SAVEB", "f", [&](CardDirEntry& e) { e.cluster = *b; }));
		Flush();
		// The card still reads, writes and flushes, and both saves stay on the host.
		std::vector<std::uint8_t> page(528);
		for (std::uint32_t p = 0; p < 2 * (41 + 64); p++)
			MemcardRead(0, 0, page.data(), p * 528, 528);
		ASSERT_TRUE(ChangeEntry("SAVEB", "f", [](CardDirEntry& e) { e.length = 3; }));
		Flush();
		EXPECT_TRUE(std::filesystem::is_directory(m_fx.in_card("SAVEA")));
		EXPECT_TRUE(std::filesystem::is_directory(m_fx.in_card("SAVEB")));
		EXPECT_FALSE(std::filesystem::exists(m_fx.in_card("SAVEA/sub/sub")));
	}

	TEST_F(FolderCardFlushTest, HostileNamesWrittenByTheConsole)
	{
		FormatAndFlush();
		const std::vector<std::string>& names = ConsoleHostileNames();
		for (std::size_t i = 0; i < names.size(); i++)
		{
			ASSERT_TRUE(Image().MakeFolder(fmt::format("SAVEH{}", i)));
			ASSERT_TRUE(Image().WriteFile(fmt::format("SAVEH{}/f", i), Bytes("payload")));
			ASSERT_TRUE(Image().MakeFolder(fmt::format("SAVER{}", i)));
		}
		Flush();

		// Hostile names for files inside save folders, and for save folders themselves.
		for (std::size_t i = 0; i < names.size(); i++)
		{
			ASSERT_TRUE(RenameEntry(fmt::format("SAVEH{}", i), "f", names[i]));
			// A folder named ".." counts as the parent link on a card, so it is no save name.
			if (names[i] != "..")
			{
				ASSERT_TRUE(RenameEntry({}, fmt::format("SAVER{}", i), names[i]));
			}
		}
		Flush();
		// Renamed again, then deleted: moved aside each time, inside the card folder.
		for (std::size_t i = 0; i < names.size(); i++)
			ASSERT_TRUE(RenameEntry(fmt::format("SAVEH{}", i), names[i], names[(i + 1) % names.size()] + "2"));
		Flush();
		for (const auto& [path, node] : m_fx.TakeCardSnapshot())
		{
			const std::vector<std::string_view> parts = Path::SplitComponents(path);
			EXPECT_LE(parts.size(), 3u) << path;
		}
		EXPECT_TRUE(std::filesystem::exists(m_fx.in_card("SAVEH0/_olvix_deleted_.._escape")));
		EXPECT_TRUE(std::filesystem::exists(m_fx.in_card("SAVEH9/_olvix_deleted___olvix_index")));

		// Reopened without a filter, the card shows the real names.
		ASSERT_TRUE(g_FolderMemoryCards.ReIndex(0, false, {}));
		std::set<std::string> shown;
		for (const McdEntry& e : Image().List().value_or(std::vector<McdEntry>{}))
			shown.insert(e.path);
		for (std::size_t i = 0; i < names.size(); i++)
		{
			const std::string renamed = (names[(i + 1) % names.size()] + "2").substr(0, 32);
			EXPECT_TRUE(shown.contains(fmt::format("SAVEH{}/{}", i, renamed))) << i;
			// The reader addresses files by "/"-separated paths.
			if (renamed.find('/') == std::string::npos)
			{
				EXPECT_EQ(Image().ReadFile(fmt::format("SAVEH{}/{}", i, renamed)), Bytes("payload")) << i;
			}
			if (names[i] != "..")
			{
				EXPECT_TRUE(shown.contains(names[i].substr(0, 32))) << i;
			}
		}

		for (std::size_t i = 0; i < names.size(); i++)
			if (names[i] != "..")
			{
				ASSERT_TRUE(DeleteEntry({}, names[i]));
			}
		Flush();
		for (std::size_t i = 0; i < names.size(); i++)
		{
			if (names[i] == "..")
				continue;
			std::string cleaned;
			std::array<char, 32> field{};
			std::memcpy(field.data(), names[i].data(), std::min<std::size_t>(names[i].size(), 32));
			CleanCardFileName(field, cleaned);
			EXPECT_TRUE(std::filesystem::is_directory(m_fx.in_card("_olvix_deleted_" + cleaned))) << cleaned;
		}
	}
} // namespace
