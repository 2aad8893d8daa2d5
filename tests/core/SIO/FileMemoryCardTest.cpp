/*
 * Exercises memory card slots on real files in a temporary folder, through the same card calls the
 * emulator uses. The usual path is: write a host file, name it in the slot configuration, call
 * MemcardReopenAll so the slot table picks it up, act on the card by port and slot, then close
 * with MemcardShutdownFiles and examine the bytes left on disk. The order matters, because
 * configuration changes have no effect before a reopen, and the change checksum and raw images
 * reach their files at close. Slot table, configuration, settings layer and message queue are
 * process-wide, so the fixture resets them around each test. Expected bytes come from a separate
 * card formatter and ECC reference, not from the code under test.
 */
#include "HostServiceRecorder.h"
#include "LogCapture.h"
#include "McdImage.h"
#include "TempDir.h"

#include "common/FileSystem.h"
#include "common/MemorySettingsInterface.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/OlvixConfig.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/SIO/Memcard/FileMemoryCard.h"
#include "core/SIO/Memcard/MemcardApi.h"
#include "core/SIO/Memcard/MemcardSlots.h"
#include "core/SIO/Memcard/PageEcc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
	// 16384 pages of 528 bytes, each holding 512 data bytes and a 16-byte spare area.
	constexpr std::int64_t kPS2Size = 8650752;

	// A file that can't be read gives an empty vector, which is why callers that index or count
	// the result assert its size first.
	std::vector<std::uint8_t> ReadFile(const std::string& path)
	{
		return FileSystem::ReadWholeFileBytes(path).value_or(std::vector<std::uint8_t>{});
	}

	// A failed ASSERT returns from this helper only. The test is marked failed but carries on, so
	// later failures may merely follow from a file that was not written.
	void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
	{
		ASSERT_TRUE(FileSystem::WriteWholeFile(path, bytes.data(), bytes.size()));
	}

	// Any size works for an erased card. A formatted one must be asked for with kPS2Size, since
	// the formatter gets a fixed 8192 while the page count comes from the size: 8650752 / 528 =
	// 16384 pages.
	std::vector<std::uint8_t> ErasedCard(std::size_t size, bool formatted)
	{
		if (!formatted)
			return std::vector<std::uint8_t>(size, 0xFF);
		// An 8 MB card in the card-file layout, formatted by the project's own formatter.
		kvex::test::McdByteImage image(kvex::test::McdByteImage::Layout::Pages528, static_cast<std::uint32_t>(size / 528));
		EXPECT_TRUE(kvex::test::McdImage(image).Format(8192));
		return image.Bytes();
	}

	// Needs eight readable bytes at p. Going from p[7] down to p[0] leaves p[0] in the lowest
	// byte, so the result does not depend on the host's byte order.
	std::uint64_t LE64(const std::uint8_t* p)
	{
		std::uint64_t v = 0;
		for (int i = 7; i >= 0; i--)
			v = (v << 8) | p[i];
		return v;
	}

	// Joins title and message with "|", so a single prefix comparison covers both.
	std::vector<std::string> Reports(const kvex::test::HostServiceRecorder& recorder)
	{
		std::vector<std::string> out;
		for (const auto& call : recorder.Calls())
			if (call.service == "ReportErrorAsync" && call.args.size() == 2)
				out.push_back(call.args[0] + "|" + call.args[1]);
		return out;
	}

	// Empties the whole queue: messages with other keys are dropped as well, so what a later call
	// returns was posted after this one.
	std::vector<OSDMessage> TakeMessagesStartingWith(std::string_view prefix)
	{
		std::vector<OSDMessage> found;
		for (OSDMessage& m : ImGuiManager::TakePendingOSDMessages())
			if (m.key.starts_with(prefix))
				found.push_back(std::move(m));
		return found;
	}

	class FileMemoryCardTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			DataFolders::MemoryCards = m_dir.path();
			// Type starts as 1 even for empty names, so a test that finds 0 or 2 after a reopen
			// knows the reopen derived it.
			for (std::uint32_t i = 0; i < 8; i++)
				CurrentConfig.Mcd[i] = {"", false, 1};
			CurrentConfig.Pad.MultitapPort1 = false;
			CurrentConfig.Pad.MultitapPort2 = false;
			MemcardResetSlotTable();
			MemcardClearBusy();
			// The clock reads m_clock through a pointer, so a test moves time by changing the
			// member. TearDown has to remove the clock before the fixture is destroyed.
			double* clock = &m_clock;
			FileMemoryCardSet::SetNoticeClock([clock] { return *clock; });
			Host::Internal::SetBaseSettingsLayer(&m_settings);
		}
		void TearDown() override
		{
			// Cards are closed first, while the temporary folder and the settings still exist,
			// because closing writes to the card files.
			MemcardShutdownFiles();
			FileMemoryCardSet::SetNoticeClock(nullptr);
			// The layer is a pointer to m_settings, a member that dies with the fixture.
			Host::Internal::SetBaseSettingsLayer(nullptr);
			// Messages left over would otherwise be counted by the next test.
			ImGuiManager::TakePendingOSDMessages();
		}

		// Changes the configuration only; the slot table follows at the next MemcardReopenAll.
		// Indexes 0 and 1 are the first slots of the two ports. The multitap slots come after
		// them: index 2 is port 0 slot 1, 3 is port 0 slot 2, and 5 is port 1 slot 1.
		void Slot(std::uint32_t index, std::string name, bool enabled = true)
		{
			CurrentConfig.Mcd[index].Filename = std::move(name);
			CurrentConfig.Mcd[index].Enabled = enabled;
		}

		std::string Path(const std::string& name) const { return m_dir.file(name); }
		// Reads the settings layer itself, so a test can tell what was stored apart from what
		// CurrentConfig holds.
		std::string Setting(const char* section, const char* key) const
		{
			std::string value;
			m_settings.LookupStringValue(section, key, &value);
			return value;
		}

		kvex::test::TempDir m_dir;
		MemorySettingsInterface m_settings;
		// In seconds. It stands still unless a test advances it.
		double m_clock = 1000.0;
	};

	// Opening a slot whose file does not exist creates it, full size and all 0xFF, and the slot is
	// usable at once.
	TEST_F(FileMemoryCardTest, MissingCardIsCreatedErased)
	{
		kvex::test::LogCapture log;
		Slot(0, "Mcd001.ps2");
		MemcardReopenAll("");
		EXPECT_TRUE(log.contains("(FileMcd) Creating new 8MB memory card: " + Path("Mcd001.ps2")));
		EXPECT_TRUE(log.contains("McdSlot 0 [File]: Mcd001.ps2 [8 MB, UNFORMATTED]"));
		const std::vector<std::uint8_t> bytes = ReadFile(Path("Mcd001.ps2"));
		ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kPS2Size));
		EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0xFF), kPS2Size);
		EXPECT_TRUE(MemcardIsPresent(0, 0));
		EXPECT_FALSE(MemcardIsPSX(0, 0));
		// Starts as zeros, so the 0xFF bytes counted below must have come from the read.
		std::vector<std::uint8_t> page(528, 0);
		EXPECT_TRUE(MemcardRead(0, 0, page.data(), 528 * 100, 528));
		EXPECT_EQ(std::count(page.begin(), page.end(), 0xFF), 528);
	}

	// A disabled slot is logged as such, while a slot behind a switched-off multitap is passed
	// over without a line. Neither gets a file created for it.
	TEST_F(FileMemoryCardTest, OpeningLogsAndSkips)
	{
		WriteFile(Path("formatted.ps2"), ErasedCard(kPS2Size, true));
		kvex::test::LogCapture log;
		Slot(0, "formatted.ps2");
		Slot(1, "off.ps2", false);
		Slot(2, "tap.ps2"); // multitap 1 is off
		// Index 5 is the first extra slot of port 1, so it opens only because multitap 2 is
		// switched on below.
		Slot(5, "tap2.ps2");
		CurrentConfig.Pad.MultitapPort2 = true;
		MemcardReopenAll("");
		EXPECT_TRUE(log.contains("McdSlot 0 [File]: formatted.ps2 [8 MB, Formatted]"));
		EXPECT_TRUE(log.contains("McdSlot 1 [File]: [disabled/empty filename]"));
		EXPECT_FALSE(log.contains("McdSlot 2 "));
		EXPECT_FALSE(FileSystem::IsFile(Path("off.ps2")));
		EXPECT_FALSE(FileSystem::IsFile(Path("tap.ps2")));
		EXPECT_TRUE(MemcardIsPresent(0, 0));
		EXPECT_FALSE(MemcardIsPresent(1, 0));
		EXPECT_FALSE(MemcardIsPresent(0, 1));
		// "tap2.ps2" did not exist before; opening the slot created it.
		EXPECT_TRUE(MemcardIsPresent(1, 1));
		EXPECT_EQ(CurrentConfig.Mcd[3].Type, 0) << "an empty name is no card";
	}

	TEST_F(FileMemoryCardTest, UnopenableCardReadsZeros)
	{
		// A name below a regular file can be neither examined nor created; nothing is truncated.
		WriteFile(Path("blocker"), {1, 2, 3});
		kvex::test::HostServiceRecorder recorder;
		Slot(0, "blocker/card.ps2");
		MemcardReopenAll("");
		const auto reports = Reports(recorder);
		ASSERT_EQ(reports.size(), 1u);
		// Compares the beginning only, up to the path; more text may follow it.
		EXPECT_TRUE(reports[0].starts_with("Memory Card Read Failed|Unable to access memory card:\n\n" + Path("blocker/card.ps2")));
		EXPECT_EQ(ReadFile(Path("blocker")), (std::vector<std::uint8_t>{1, 2, 3}));
		EXPECT_FALSE(MemcardIsPresent(0, 0));
		// Filled with 0xAA so that the zeros must have been put there by the read.
		std::vector<std::uint8_t> dest(64, 0xAA);
		// A card that failed to open still answers true to reads, writes and erases. Presence is
		// what tells it apart, together with the zero data and zero checksum.
		EXPECT_TRUE(MemcardRead(0, 0, dest.data(), 0, 64));
		EXPECT_EQ(std::count(dest.begin(), dest.end(), 0), 64);
		EXPECT_TRUE(MemcardSave(0, 0, dest.data(), 0, 64));
		EXPECT_TRUE(MemcardEraseBlock(0, 0, 0));
		EXPECT_EQ(MemcardGetChecksum(0, 0), 0u);
		MemcardSizeInfo info;
		MemcardGetSizeInfo(0, 0, info);
		// The size of an 8 MB card is reported even though no file is open.
		EXPECT_EQ(info.sectorCount, 16384u);
	}

	// A write to a PS2 card can only clear bits, as on flash: the stored byte becomes old AND new.
	// The test follows two writes to one place, then the checksum they produce and where close
	// stores it.
	TEST_F(FileMemoryCardTest, WritesClearBitsAndKeepTheChangeChecksum)
	{
		WriteFile(Path("card.ps2"), ErasedCard(kPS2Size, false));
		Slot(0, "card.ps2");
		MemcardReopenAll("");
		kvex::test::LogCapture log;
		std::vector<std::uint8_t> data(16);
		// Bytes 0x0F to 0x1E. None of them is 0xFF, so writing 0xFF over any of them would have to
		// set bits.
		for (std::size_t i = 0; i < data.size(); i++)
			data[i] = static_cast<std::uint8_t>(0x0F + i);
		ASSERT_TRUE(MemcardSave(0, 0, data.data(), 4096, 16));
		EXPECT_FALSE(log.contains("uncleared"));
		// 0xFF over the stored bytes: one warning per byte that would set bits, the AND stays.
		std::vector<std::uint8_t> ones(16, 0xFF);
		// Writing 0x00 only clears bits, so this byte gives no warning: 16 bytes written, 15
		// warnings.
		ones[3] = 0x00;
		ASSERT_TRUE(MemcardSave(0, 0, ones.data(), 4096, 16));
		std::size_t warnings = 0;
		// The bracketed number is the start of the write in hex, 0x1000 = 4096, and is the same
		// for each of the 15 lines.
		for (const std::string& line : log.lines())
			warnings += line.find("(FileMcd) Warning: writing to uncleared data. (0) [00001000]") != std::string::npos;
		EXPECT_EQ(warnings, 15u);
		std::vector<std::uint8_t> back(16);
		ASSERT_TRUE(MemcardRead(0, 0, back.data(), 4096, 16));
		// ANDing with 0xFF keeps the first write's bytes; only byte 3 drops from 0x12 to 0.
		std::vector<std::uint8_t> expected = data;
		expected[3] = 0;
		EXPECT_EQ(back, expected);

		// The change checksum is the XOR of every 64-bit word stored, from the start of each write.
		std::uint64_t sum = 0xFFFFFFFFFFFFFFFFull; // bytes 528-535 of the erased card
		sum ^= LE64(data.data()) ^ LE64(data.data() + 8);
		// The second write counts with the bytes that ended up stored, not with the 0xFF input.
		// Equal bytes of the two writes cancel, leaving 0x12 in byte 3, so the sum is
		// 0xFFFFFFFFEDFFFFFF.
		sum ^= LE64(expected.data()) ^ LE64(expected.data() + 8);
		EXPECT_EQ(MemcardGetChecksum(0, 0), sum);

		// Overwriting the checksum sector warns; close puts the checksum back.
		std::vector<std::uint8_t> page(528, 0x00);
		ASSERT_TRUE(MemcardSave(0, 0, page.data(), 528, 528));
		EXPECT_TRUE(log.contains("(FileMcd) Warning: checksum sector overwritten. (0)"));
		// The page written was all zeros, and XOR with zero words changes nothing. The sum is also
		// kept apart from the sector, whose first bytes are now zero on the card.
		EXPECT_EQ(MemcardGetChecksum(0, 0), sum);
		MemcardShutdownFiles();
		const std::vector<std::uint8_t> bytes = ReadFile(Path("card.ps2"));
		ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kPS2Size));
		EXPECT_EQ(LE64(bytes.data() + 528), sum);
		// The first byte after the eight checksum bytes still holds the zero written above, so
		// close did not rewrite the rest of the sector.
		EXPECT_EQ(bytes[536], 0x00);
	}

	// Covers the reach of an erase, the reported sizes, and accesses that cross or start beyond
	// the end of the file.
	TEST_F(FileMemoryCardTest, ErasesSizesAndTheEndOfTheCard)
	{
		std::vector<std::uint8_t> small = ErasedCard(kPS2Size, false);
		// Zeros cover the second erase block, bytes 8448 to 16895, and both its neighbours, so an
		// erase that is one byte too wide on either side shows up.
		std::fill(small.begin(), small.begin() + 20000, 0x00);
		WriteFile(Path("card.ps2"), small);
		Slot(0, "card.ps2");
		Slot(1, "closed.ps2", false);
		MemcardReopenAll("");
		ASSERT_TRUE(MemcardEraseBlock(0, 0, 8448));
		// One erase block, 16 * 528 = 8448 bytes, plus one byte before it and one after.
		std::vector<std::uint8_t> block(8448 + 2);
		ASSERT_TRUE(MemcardRead(0, 0, block.data(), 8447, static_cast<int>(block.size())));
		EXPECT_EQ(block.front(), 0x00);
		EXPECT_EQ(std::count(block.begin() + 1, block.end() - 1, 0xFF), 8448);
		EXPECT_EQ(block.back(), 0x00);

		MemcardSizeInfo open, closed;
		MemcardGetSizeInfo(0, 0, open);
		MemcardGetSizeInfo(1, 0, closed);
		// An open slot and a disabled one must report the same values.
		for (const MemcardSizeInfo& info : {open, closed})
		{
			EXPECT_EQ(info.sectorSize, 512);
			EXPECT_EQ(info.eraseBlockSize, 16);
			EXPECT_EQ(info.sectorCount, 16384u);
			// 0x52, the XOR of the bytes of the three sizes above: 512 gives 0x02, 16 gives 0x10
			// and 16384 gives 0x40. The folder card tests expect the same value.
			EXPECT_EQ(info.xorChecksum, 0x12 ^ 0x40);
		}

		// Past the end: reads fill with 0xFF, writes and erases stop at the end.
		std::vector<std::uint8_t> tail(64, 0x11);
		// 16 of the 64 bytes lie on the erased card and 48 lie past its end; both parts must
		// replace the 0x11 filling.
		EXPECT_TRUE(MemcardRead(0, 0, tail.data(), kPS2Size - 16, 64));
		EXPECT_EQ(std::count(tail.begin(), tail.end(), 0xFF), 64);
		std::vector<std::uint8_t> zeros(64, 0);
		// The 16 bytes that fit are written and the other 48 dropped, and the call still reports
		// success.
		EXPECT_TRUE(MemcardSave(0, 0, zeros.data(), kPS2Size - 16, 64));
		EXPECT_TRUE(MemcardSave(0, 0, zeros.data(), 0xFFFFFF00u, 64));
		// Only 100 bytes are left here, far fewer than the 8448 of an erase block.
		EXPECT_TRUE(MemcardEraseBlock(0, 0, kPS2Size - 100));
		// Adding a block length to this address passes 2^32, so the end check must not be fooled
		// by a wrapped sum.
		EXPECT_TRUE(MemcardEraseBlock(0, 0, 0xFFFFFFF0u));
		MemcardShutdownFiles();
		// Any write or erase that ran past the end would have made the file longer.
		EXPECT_EQ(FileSystem::FileSizeOfPath(Path("card.ps2")), kPS2Size);
	}

	// A file of 131072 bytes is treated as a PS1 card. Writes replace bytes instead of ANDing
	// them, and the checksum is computed from the contents rather than accumulated from writes.
	TEST_F(FileMemoryCardTest, PS1CardsStoreBytesAndSumTheirChunks)
	{
		std::vector<std::uint8_t> card(131072);
		// The i >> 9 term shifts the pattern every 512 bytes; i * 7 alone repeats every 256, and
		// equal stretches could cancel in the XOR.
		for (std::size_t i = 0; i < card.size(); i++)
			card[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
		// With "MC" at the start, the card is logged as formatted.
		card[0] = 'M';
		card[1] = 'C';
		WriteFile(Path("ps1.mcd"), card);
		Slot(0, "ps1.mcd");
		kvex::test::LogCapture log;
		MemcardReopenAll("");
		// The size is logged in whole megabytes, so 128 KB shows as 0.
		EXPECT_TRUE(log.contains("McdSlot 0 [File]: ps1.mcd [0 MB, Formatted]"));
		EXPECT_TRUE(MemcardIsPSX(0, 0));
		std::vector<std::uint8_t> data = {0xFF, 0x00, 0xFF, 0x5A};
		ASSERT_TRUE(MemcardSave(0, 0, data.data(), 1000, 4));
		// Keeps the local copy equal to the card, since the checksum below is worked out from it.
		std::copy(data.begin(), data.end(), card.begin() + 1000);
		EXPECT_FALSE(log.contains("uncleared"));
		std::vector<std::uint8_t> back(4);
		ASSERT_TRUE(MemcardRead(0, 0, back.data(), 1000, 4));
		EXPECT_EQ(back, data);
		// Three whole chunks of 33792 bytes are summed, 101376 in all. The last 29696 bytes don't
		// fill a chunk and are left out. The sum starts at 0, and the write at 1000 falls inside
		// it.
		std::uint64_t sum = 0;
		for (std::size_t i = 0; i < 3 * 33792; i += 8)
			sum ^= LE64(card.data() + i);
		EXPECT_EQ(MemcardGetChecksum(0, 0), sum);
		// An erase near the end never grows the card past its PS1 size.
		EXPECT_TRUE(MemcardEraseBlock(0, 0, 131072 - 512));
		MemcardShutdownFiles();
		EXPECT_EQ(FileSystem::FileSizeOfPath(Path("ps1.mcd")), 131072);
	}

	// The limit is shared by the slots: a save to one card silences the notice for another. Saves
	// come at 1000.0, 1004.9 and 1005.1 seconds, and the middle one shows nothing.
	TEST_F(FileMemoryCardTest, OneSavedNoticePerFiveSeconds)
	{
		WriteFile(Path("a.ps2"), ErasedCard(kPS2Size, false));
		WriteFile(Path("b.ps2"), ErasedCard(kPS2Size, false));
		Slot(0, "a.ps2");
		Slot(1, "b.ps2");
		MemcardReopenAll("");
		// Drops whatever opening the cards may have posted.
		ImGuiManager::TakePendingOSDMessages();
		const std::uint8_t byte = 0;
		ASSERT_TRUE(MemcardSave(0, 0, &byte, 9000, 1));
		m_clock += 4.9;
		ASSERT_TRUE(MemcardSave(1, 0, &byte, 9000, 1));
		m_clock += 0.2;
		ASSERT_TRUE(MemcardSave(1, 0, &byte, 9001, 1));
		const auto notices = TakeMessagesStartingWith("MemoryCardSave");
		ASSERT_EQ(notices.size(), 2u);
		EXPECT_EQ(notices[0].key, "MemoryCardSave0");
		EXPECT_NE(notices[0].text.find("Memory Card 'a.ps2' was saved to storage."), std::string::npos);
		EXPECT_EQ(notices[1].key, "MemoryCardSave1");
	}

	// A raw image has no spare areas, so an open slot works on a second file with 528-byte pages,
	// and close turns that back into the raw layout. Both suffixes go through the whole round
	// trip.
	TEST_F(FileMemoryCardTest, RawImagesAreServedInPagesAndWrittenBack)
	{
		using kvex::test::McdByteImage;
		using kvex::test::McdEntry;
		using kvex::test::McdImage;
		std::vector<std::uint8_t> save(150000);
		for (std::size_t i = 0; i < save.size(); i++)
			save[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 11));
		const std::vector<std::uint8_t> added(3000, 0x5A);
		for (const char* name : {"raw.bin", "raw.mc2"})
		{
			// A raw card made by the project's formatter: 512-byte pages without spare areas.
			McdByteImage source(McdByteImage::Layout::Raw512, 16384);
			// Works on source in place, which is why source.Bytes() below holds the formatted
			// card.
			McdImage writer(source);
			ASSERT_TRUE(writer.Format(8192));
			ASSERT_TRUE(writer.MakeFolder("GAME"));
			ASSERT_TRUE(writer.WriteFile("GAME/save.dat", save));
			std::vector<std::uint8_t> raw = source.Bytes();
			ASSERT_EQ(raw.size(), 8388608u);
			WriteFile(Path(name), raw);

			Slot(0, name);
			kvex::test::LogCapture log;
			MemcardReopenAll("");
			EXPECT_TRUE(log.contains(fmt::format("McdSlot 0 [File]: {} [8 MB, Formatted]", name)));
			// The working copy sits beside the raw file with an "x" appended, such as "raw.binx".
			const std::string work = Path(name) + "x";
			ASSERT_EQ(FileSystem::FileSizeOfPath(work), kPS2Size) << name;
			// Samples pages from the start and the middle, plus the last one, 16383.
			for (std::uint32_t page : {0u, 1u, 18u, 82u, 100u, 16383u})
			{
				std::vector<std::uint8_t> got(528);
				ASSERT_TRUE(MemcardRead(0, 0, got.data(), page * 528, 528));
				// Page n starts at n * 512 in the raw file but at n * 528 on the card: page 100 is
				// at 51200 and at 52800.
				const std::span<const std::uint8_t, 512> data(raw.data() + page * 512, 512);
				EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin())) << name << " page " << page;
				// The raw file has no spare bytes to compare with, so the expected ones come from
				// the reference ECC.
				const auto spare = kvex::test::McdReferencePageEcc(data);
				EXPECT_TRUE(std::equal(spare.begin(), spare.end(), got.begin() + 512)) << name << " page " << page;
			}

			// The slot and the raw file read the same tree; a save written through the slot reaches
			// the raw image at close.
			kvex::test::McdCardApiDevice slot(0, 0);
			McdImage through_slot(slot);
			const std::vector<McdEntry> tree = {{"GAME", true, 0}, {"GAME/save.dat", false, 150000}};
			EXPECT_EQ(through_slot.List(), tree) << name;
			EXPECT_EQ(through_slot.ReadFile("GAME/save.dat"), save) << name;
			ASSERT_TRUE(through_slot.WriteFile("GAME/added.dat", added));
			// Checked before close, while the pages written through the slot still have their
			// spare areas.
			EXPECT_TRUE(through_slot.EccMismatchPages().empty());
			MemcardShutdownFiles();
			// Close removes the working copy and leaves no temporary file behind.
			EXPECT_FALSE(FileSystem::IsFile(work)) << name;
			EXPECT_FALSE(FileSystem::IsFile(Path(name) + ".tmp")) << name;

			McdByteImage after(McdByteImage::Layout::Raw512, ReadFile(Path(name)));
			ASSERT_EQ(after.Bytes().size(), raw.size()) << name;
			McdImage reader(after);
			const std::vector<McdEntry> grown = {{"GAME", true, 0}, {"GAME/save.dat", false, 150000}, {"GAME/added.dat", false, 3000}};
			EXPECT_EQ(reader.List(), grown) << name;
			EXPECT_EQ(reader.ReadFile("GAME/save.dat"), save) << name;
			EXPECT_EQ(reader.ReadFile("GAME/added.dat"), added) << name;
		}
		// The suffix is compared case-sensitively: ".BIN" is a plain card file.
		EXPECT_FALSE(MemcardIsRawImagePath("card.BIN"));
		EXPECT_TRUE(MemcardIsRawImagePath("x.mc2"));
	}

	// Compares two independent ECC computations on 64 pages: one all 0xFF, one all zeros, and 62
	// filled with pseudo-random bytes.
	TEST_F(FileMemoryCardTest, PageEccReference)
	{
		// McdImage's bit-by-bit reference against the table-driven ECC of the card files.
		std::uint32_t state = 12345;
		for (int round = 0; round < 64; round++)
		{
			std::array<std::uint8_t, 512> page;
			for (auto& b : page)
			{
				// A fixed seed and unsigned wrap-around make the pages the same in every run, so
				// the round number is enough to reproduce a failure.
				state = state * 1103515245u + 12345u;
				b = round == 0 ? 0xFF : round == 1 ? 0x00 : static_cast<std::uint8_t>(state >> 16);
			}
			EXPECT_EQ(MemcardPageEcc(page), kvex::test::McdReferencePageEcc(page)) << "round " << round;
			if (round == 1)
			{
				// A fixed answer for the zero page also pins the reference itself; comparing the
				// two computations would not reveal a mistake they share.
				const std::array<std::uint8_t, 16> zeros = {0x77, 0x7F, 0x7F, 0x77, 0x7F, 0x7F, 0x77, 0x7F, 0x7F, 0x77, 0x7F, 0x7F,
					0xFF, 0xFF, 0xFF, 0xFF};
				EXPECT_EQ(kvex::test::McdReferencePageEcc(page), zeros);
			}
		}
	}

	// The formatter's operations through the card API, read back from the card file: the same tree
	// and bytes both ways, and every change made of whole-block erases and page writes.
	TEST_F(FileMemoryCardTest, McdImageThroughTheSlotAndTheFile)
	{
		using kvex::test::McdEntry;
		using kvex::test::McdImage;
		WriteFile(Path("card.ps2"), ErasedCard(kPS2Size, false));
		Slot(0, "card.ps2");
		MemcardReopenAll("");
		kvex::test::McdCardApiDevice slot(0, 0);
		McdImage card(slot);
		ASSERT_TRUE(card.Format(8192));
		// 16384 pages at 16 to a block make 1024 blocks.
		EXPECT_EQ(card.Erases(), 1024u + 6u) << "every block, then the system blocks and the root";
		std::vector<std::uint8_t> big(5000), small = {1, 2, 3};
		for (std::size_t i = 0; i < big.size(); i++)
			big[i] = static_cast<std::uint8_t>(i * 13);
		ASSERT_TRUE(card.MakeFolder("A"));
		ASSERT_TRUE(card.MakeFolder("A/B"));
		EXPECT_FALSE(card.MakeFolder("A/B")) << "a taken name";
		EXPECT_FALSE(card.MakeFolder("missing/C")) << "a missing parent";
		ASSERT_TRUE(card.WriteFile("A/B/big.bin", big));
		ASSERT_TRUE(card.WriteFile("A/one", small));
		ASSERT_TRUE(card.WriteFile("A/two", small)); // the folder's third cluster
		ASSERT_TRUE(card.WriteFile("A/three", small));
		// The file grows from 3 bytes to 5000, so overwriting has to allocate more space.
		ASSERT_TRUE(card.WriteFile("A/one", big));     // overwritten
		ASSERT_TRUE(card.DeleteFile("A/two"));
		// The new name is a bare name, not a path; the file stays in its folder.
		ASSERT_TRUE(card.Rename("A/three", "drei"));
		EXPECT_FALSE(card.Rename("A/drei", "one"));
		EXPECT_FALSE(card.DeleteFile("A")) << "not empty";
		ASSERT_TRUE(card.WriteFile("empty", {}));
		// Pages are written 16 at a time, a whole erase block, because a page can't be rewritten
		// without erasing its block.
		EXPECT_EQ(card.PageWrites() % 16, 0u);
		// In directory order, not sorted: "A/one" keeps its place after being overwritten,
		// "A/drei" keeps that of "A/three", and the deleted "A/two" is gone.
		const std::vector<McdEntry> tree = {{"A", true, 0}, {"A/B", true, 0}, {"A/B/big.bin", false, 5000}, {"A/one", false, 5000},
			{"A/drei", false, 3}, {"empty", false, 0}};
		EXPECT_EQ(card.List(), tree);
		// Must come before close, which stores the checksum in page 1 and so breaks that page's
		// ECC.
		EXPECT_TRUE(card.EccMismatchPages().empty());
		MemcardShutdownFiles();

		const std::vector<std::uint8_t> bytes = ReadFile(Path("card.ps2"));
		ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kPS2Size));
		kvex::test::McdByteImage file(kvex::test::McdByteImage::Layout::Pages528, bytes);
		McdImage reader(file);
		EXPECT_TRUE(reader.IsFormatted());
		EXPECT_EQ(reader.List(), tree);
		EXPECT_EQ(reader.ReadFile("A/B/big.bin"), big);
		EXPECT_EQ(reader.ReadFile("A/one"), big);
		EXPECT_EQ(reader.ReadFile("A/drei"), small);
		EXPECT_EQ(reader.ReadFile("empty"), std::vector<std::uint8_t>{});
		// No value at all for a deleted file, unlike "empty", which yields an empty vector.
		EXPECT_FALSE(reader.ReadFile("A/two"));
		// Only page 1, where close stored the change checksum.
		EXPECT_EQ(reader.EccMismatchPages(), std::set<std::uint32_t>{1});
		// Block 0 starts with the superblock record.
		EXPECT_EQ(bytes[0x16], 'o');
		// The cluster where the data area starts, the same 41 that the folder card tests add to a
		// file's cluster number.
		EXPECT_EQ(bytes[0x34], 41);
	}

	// An open card holds an exclusive lock on its file. A second slot, or another process, that
	// wants the same file is refused with one report, and closing gives the lock up.
	TEST_F(FileMemoryCardTest, SharingIsRefused)
	{
		WriteFile(Path("shared.ps2"), ErasedCard(kPS2Size, false));
		Slot(0, "shared.ps2");
		Slot(1, "shared.ps2");
		{
			kvex::test::HostServiceRecorder recorder;
			MemcardReopenAll("");
			const auto reports = Reports(recorder);
			ASSERT_EQ(reports.size(), 1u);
			EXPECT_TRUE(reports[0].starts_with("Memory Card Read Failed|Unable to access memory card:"));
			// Slots open in order, so slot 0 gets the file and slot 1 is turned away.
			EXPECT_TRUE(MemcardIsPresent(0, 0));
			EXPECT_FALSE(MemcardIsPresent(1, 0));
		}
		// Has to come before the fork: a flock lock belongs to the open file, which the child
		// would inherit, and the child could not lock the file anew either.
		MemcardShutdownFiles();

		// Another process holding the card.
		int ready[2], release[2];
		ASSERT_EQ(pipe(ready), 0);
		ASSERT_EQ(pipe(release), 0);
		const pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0)
		{
			// With its own copy of the write end closed, the child's read below also ends if the
			// parent exits without writing.
			close(release[1]);
			close(ready[0]);
			std::FILE* fp = std::fopen(Path("shared.ps2").c_str(), "r+b");
			// LOCK_NB makes a lock that is already taken show up as 0 instead of hanging the
			// child.
			const char ok = (fp && flock(fileno(fp), LOCK_EX | LOCK_NB) == 0) ? 1 : 0;
			(void)!write(ready[1], &ok, 1);
			char c;
			(void)!read(release[0], &c, 1);
			// Skips exit handlers and destructors, so the child does not clean up the fixture it
			// shares with the parent. Its end closes the file and frees the lock.
			_exit(0);
		}
		// Without this, a child that died early would leave the read below waiting forever on the
		// parent's own write end.
		close(ready[1]);
		close(release[0]);
		char ok = 0;
		ASSERT_EQ(read(ready[0], &ok, 1), 1);
		ASSERT_EQ(ok, 1);
		// Empties slot 1, so the single report expected below can only be about slot 0.
		Slot(1, "");
		{
			kvex::test::HostServiceRecorder recorder;
			MemcardReopenAll("");
			EXPECT_EQ(Reports(recorder).size(), 1u);
			EXPECT_FALSE(MemcardIsPresent(0, 0));
		}
		const char go = 1;
		(void)!write(release[1], &go, 1);
		close(release[1]);
		int status = 0;
		// Once the child has ended, its lock is certainly gone, so the reopen below can't race it.
		waitpid(child, &status, 0);
		close(ready[0]);
		// Released at the other process's close, and at ours.
		MemcardReopenAll("");
		EXPECT_TRUE(MemcardIsPresent(0, 0));
		MemcardShutdownFiles();
		std::FILE* fp = std::fopen(Path("shared.ps2").c_str(), "r+b");
		ASSERT_NE(fp, nullptr);
		// Succeeds only if our close released the lock; a lock on a file that is still open would
		// conflict even within one process.
		EXPECT_TRUE(FileSystem::LockStreamExclusive(fp));
		std::fclose(fp);
	}

	// A reopen looks at what each enabled name refers to on the host: a directory gives type 2, a
	// file type 1, an empty name type 0. Calls then go to the matching kind of card.
	TEST_F(FileMemoryCardTest, ReopenDerivesTypesAndDispatches)
	{
		ASSERT_TRUE(FileSystem::MakeDirectoryTree(Path("folder.ps2"), false));
		WriteFile(Path("file.ps2"), ErasedCard(kPS2Size, false));
		Slot(0, "folder.ps2");
		Slot(1, "file.ps2");
		CurrentConfig.Mcd[2] = {"kept.ps2", false, 2};
		MemcardReopenAll("");
		EXPECT_EQ(CurrentConfig.Mcd[0].Type, 2);
		EXPECT_EQ(CurrentConfig.Mcd[1].Type, 1);
		EXPECT_EQ(CurrentConfig.Mcd[2].Type, 2) << "a disabled slot keeps its type";
		EXPECT_EQ(CurrentConfig.Mcd[3].Type, 0);
		// The folder slot serves an (unformatted) folder card; type None answers false/0 and leaves
		// out untouched.
		EXPECT_TRUE(MemcardIsPresent(0, 0));
		std::uint8_t b = 0;
		EXPECT_TRUE(MemcardRead(0, 0, &b, 0, 1));
		// b started as 0, so the folder card supplied the 0xFF.
		EXPECT_EQ(b, 0xFF);
		EXPECT_TRUE(MemcardIsPresent(1, 0));
		// Port 0 slot 2 is index 3, which has an empty name and so type 0.
		EXPECT_FALSE(MemcardRead(0, 2, &b, 0, 1));
		EXPECT_FALSE(MemcardSave(0, 2, &b, 0, 1));
		EXPECT_FALSE(MemcardEraseBlock(0, 2, 0));
		// Distinct values, so a sectorCount still at 3 shows the call wrote nothing there.
		MemcardSizeInfo untouched{1, 2, 3, 4};
		MemcardGetSizeInfo(0, 2, untouched);
		EXPECT_EQ(untouched.sectorCount, 3u);
		EXPECT_EQ(MemcardReIndex(0, 0, ""), -1);
		EXPECT_TRUE(MemcardsAreOpen());

		// A file card becomes a folder card when its name turns into a directory.
		MemcardShutdownFiles();
		ASSERT_TRUE(FileSystem::RemoveFile(Path("file.ps2")));
		ASSERT_TRUE(FileSystem::MakeDirectoryTree(Path("file.ps2"), false));
		MemcardReopenAll("");
		EXPECT_EQ(CurrentConfig.Mcd[1].Type, 2);
	}

	// A swap is refused while a card is busy, while an auto-eject is running, or when either slot
	// is disabled. Each refusal posts its own message and changes nothing.
	TEST_F(FileMemoryCardTest, SwapRefusalsAndSwap)
	{
		WriteFile(Path("one.ps2"), ErasedCard(kPS2Size, true));
		WriteFile(Path("two.ps2"), ErasedCard(kPS2Size, false));
		Slot(0, "one.ps2");
		Slot(1, "two.ps2");
		// The swap exchanges the stored names too, so the settings start out matching the
		// configuration. Their keys count slots from 1.
		m_settings.SetStringValue("MemoryCards", "Slot1_Filename", "one.ps2");
		m_settings.SetStringValue("MemoryCards", "Slot2_Filename", "two.ps2");
		MemcardReopenAll("");
		// An auto-eject still counting down would have the swap refused, as the second case below
		// shows.
		MemcardStopAutoEjectAll();
		ImGuiManager::TakePendingOSDMessages();

		// Checks the three places that hold a card name: stored settings, configuration, and the
		// cards actually open.
		auto unchanged = [&](const char* what) {
			EXPECT_EQ(Setting("MemoryCards", "Slot1_Filename"), "one.ps2") << what;
			EXPECT_EQ(CurrentConfig.Mcd[0].Filename, "one.ps2") << what;
			EXPECT_EQ(g_FileMemoryCards.FileName(0), Path("one.ps2")) << what;
		};
		MemcardMarkBusy();
		MemcardSwapSlots();
		EXPECT_EQ(TakeMessagesStartingWith("MemoryCardSwap_Busy").size(), 1u);
		unchanged("busy");
		MemcardClearBusy();

		MemcardStartAutoEject(1, 3);
		MemcardSwapSlots();
		EXPECT_EQ(TakeMessagesStartingWith("MemoryCardSwap_AutoEject").size(), 1u);
		unchanged("auto-eject");
		MemcardStopAutoEjectAll();

		CurrentConfig.Mcd[1].Enabled = false;
		MemcardSwapSlots();
		EXPECT_EQ(TakeMessagesStartingWith("MemoryCardSwap_EmptySlot").size(), 1u);
		unchanged("empty slot");
		CurrentConfig.Mcd[1].Enabled = true;

		MemcardSwapSlots();
		EXPECT_EQ(Setting("MemoryCards", "Slot1_Filename"), "two.ps2");
		EXPECT_EQ(Setting("MemoryCards", "Slot2_Filename"), "one.ps2");
		EXPECT_EQ(CurrentConfig.Mcd[0].Filename, "two.ps2");
		EXPECT_EQ(g_FileMemoryCards.FileName(0), Path("two.ps2"));
		EXPECT_EQ(g_FileMemoryCards.FileName(1), Path("one.ps2"));
		// All eight slots get the countdown, not just the two that were swapped.
		for (std::uint32_t p = 0; p < 2; p++)
			for (std::uint32_t s = 0; s < 4; s++)
				EXPECT_EQ(g_MemcardSlots[p][s].ejectCountdown, 60u);
		// The refusal messages were taken above, so only the final notice may be left under this
		// prefix.
		const auto swapped = TakeMessagesStartingWith("MemoryCardSwap");
		ASSERT_EQ(swapped.size(), 1u);
		EXPECT_NE(swapped[0].text.find("Memory Cards have been swapped.\nSlot 1: two.ps2\nSlot 2: one.ps2"), std::string::npos);
	}

	TEST_F(FileMemoryCardTest, EnumerateAndQuery)
	{
		WriteFile(Path("b.ps2"), ErasedCard(kPS2Size, true));
		// Differs from the card above only in case, so the test needs a file system that tells
		// them apart.
		WriteFile(Path("B.ps2"), ErasedCard(131072, false));
		WriteFile(Path("a.mc2"), ErasedCard(8388608, false));
		// 65536 bytes matches no card size, so this file must appear in neither the list nor a
		// query.
		WriteFile(Path("small.ps2"), ErasedCard(65536, false));
		WriteFile(Path("c.txt"), ErasedCard(131072, false));
		WriteFile(Path("Mcd001.ps2"), ErasedCard(kPS2Size, false));
		// A directory without a superblock file is not a card; "dir.ps2" below becomes one through
		// an empty superblock file.
		ASSERT_TRUE(FileSystem::MakeDirectoryTree(Path("plain.ps2"), false));
		ASSERT_TRUE(FileSystem::MakeDirectoryTree(Path("dir.ps2"), false));
		WriteFile(Path("dir.ps2/_olvix_superblock"), {});
		// Even a disabled slot that names a card marks it as in use.
		Slot(4, "Mcd001.ps2", false);

		auto names = [](const std::vector<MemcardCardInfo>& cards) {
			std::vector<std::string> out;
			for (const auto& c : cards)
				out.push_back(c.name);
			return out;
		};
		const auto free_cards = MemcardEnumerateCards(false);
		// Sorted by byte value, so capitals come first. "Mcd001.ps2" is missing because slot 4
		// names it; passing true lists it as well.
		EXPECT_EQ(names(free_cards), (std::vector<std::string>{"B.ps2", "a.mc2", "b.ps2", "dir.ps2"}));
		EXPECT_EQ(names(MemcardEnumerateCards(true)), (std::vector<std::string>{"B.ps2", "Mcd001.ps2", "a.mc2", "b.ps2", "dir.ps2"}));
		ASSERT_EQ(free_cards.size(), 4u);
		EXPECT_EQ(free_cards[0].fileKind, MemcardFileKind::PS1);
		// The 8388608-byte raw image counts as 8 MB just like the 8650752-byte file.
		EXPECT_EQ(free_cards[1].fileKind, MemcardFileKind::PS2_8MB);
		EXPECT_EQ(free_cards[2].size, 8650752u);
		EXPECT_TRUE(free_cards[2].formatted);
		EXPECT_FALSE(free_cards[1].formatted);
		EXPECT_EQ(free_cards[3].slotType, MemcardSlotType::Folder);
		EXPECT_EQ(free_cards[3].path, Path("dir.ps2"));

		const auto query = MemcardQueryCard("c.txt");
		ASSERT_TRUE(query.has_value()) << "no suffix test in a query";
		EXPECT_EQ(query->slotType, MemcardSlotType::File);
		EXPECT_EQ(query->fileKind, MemcardFileKind::PS1);
		const auto folder = MemcardQueryCard("dir.ps2");
		ASSERT_TRUE(folder.has_value());
		// The superblock file is empty, so its presence alone makes the folder count as formatted.
		EXPECT_TRUE(folder->formatted);
		EXPECT_FALSE(MemcardQueryCard("small.ps2").has_value());
		EXPECT_FALSE(MemcardQueryCard("plain.ps2").has_value());
		EXPECT_FALSE(MemcardQueryCard("missing.ps2").has_value());
	}

	TEST_F(FileMemoryCardTest, CreateNew)
	{
		struct Case
		{
			const char* name;
			MemcardFileKind kind;
			std::int64_t size;
		};
		// PS2 sizes include the spare areas: 16 MB is 32768 pages * 528 = 17301504 bytes. The PS1
		// card has none.
		for (const Case& c : {Case{"8.ps2", MemcardFileKind::PS2_8MB, 0x840000}, Case{"16.ps2", MemcardFileKind::PS2_16MB, 17301504},
				 Case{"32.ps2", MemcardFileKind::PS2_32MB, 0x2100000}, Case{"ps1.mcd", MemcardFileKind::PS1, 131072}})
		{
			ASSERT_TRUE(MemcardCreateNew(c.name, MemcardSlotType::File, c.kind)) << c.name;
			EXPECT_EQ(FileSystem::FileSizeOfPath(Path(c.name)), c.size) << c.name;
			if (c.kind == MemcardFileKind::PS2_16MB)
			{
				const auto bytes = ReadFile(Path(c.name));
				EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0xFF), c.size);
			}
		}
		EXPECT_FALSE(MemcardCreateNew("k0.ps2", MemcardSlotType::File, MemcardFileKind::Unknown));
		// A value with no matching kind, to check that such input is turned down like Unknown.
		EXPECT_FALSE(MemcardCreateNew("k6.ps2", MemcardSlotType::File, static_cast<MemcardFileKind>(6)));
		EXPECT_FALSE(MemcardCreateNew("none.ps2", MemcardSlotType::None, MemcardFileKind::PS2_8MB));
		// A refused kind must leave no empty file behind.
		EXPECT_FALSE(FileSystem::IsFile(Path("k0.ps2")));
		EXPECT_FALSE(FileSystem::IsFile(Path("k6.ps2")));

		// An existing card is never truncated; names must stay inside the folder.
		WriteFile(Path("keep.ps2"), {1, 2, 3});
		{
			kvex::test::HostServiceRecorder recorder;
			EXPECT_FALSE(MemcardCreateNew("keep.ps2", MemcardSlotType::File, MemcardFileKind::PS1));
			// The user gets one report when the name is already taken.
			EXPECT_EQ(Reports(recorder).size(), 1u);
		}
		EXPECT_EQ(ReadFile(Path("keep.ps2")), (std::vector<std::uint8_t>{1, 2, 3}));
		for (const char* bad : {"", ".", "..", "../x.ps2", "sub/x.ps2", "sub\\x.ps2"})
			EXPECT_FALSE(MemcardCreateNew(bad, MemcardSlotType::File, MemcardFileKind::PS1)) << bad;

		// A folder card has no fixed file size, so Unknown is accepted here although it is refused
		// for a file.
		ASSERT_TRUE(MemcardCreateNew("new.ps2", MemcardSlotType::Folder, MemcardFileKind::Unknown));
		EXPECT_TRUE(FileSystem::IsFile(Path("new.ps2/_olvix_superblock")));
		EXPECT_TRUE(MemcardQueryCard("new.ps2").has_value());
	}
} // namespace
