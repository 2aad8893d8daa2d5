// Disc images examined through the CDVD's own image source rather than the tests' probe.

#include "GameListFixture.h"

#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdTypes.h"
#include "common/Error.h"
#include "core/EE/ElfObject.h"

#include "DiscImageBuilder.h"
#include "ElfBuilder.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <string>

namespace
{
	using namespace kvex::test;

	// Builds real disc images and has the game list read them through the CDVD source, with the
	// disc probe cleared before each test. One test checks the entry against the ELF and the image
	// file; the other reads while the CDVD lock is held, then reads a file that is no image.
	// Teardown closes the source and selects no disc, so the process-wide CDVD state does not
	// carry over.
	class GameListDiscImage : public testing::Test
	{
	protected:
		void SetUp() override { GameList::SetDiscProbeForTest(nullptr); }
		void TearDown() override
		{
			CdvdCloseSource();
			CdvdSelectSource(CdvdSourceType::NoDisc);
		}

		std::string WriteDisc(const std::string& name, const std::string& elf)
		{
			const std::string path = m_root.file(name);
			// BOOT2 names the ELF to hash, and its file name gives the serial: SLUS_200.01 becomes
			// SLUS-20001.
			DiscImageBuilder()
				.AddFile("SLUS_200.01", elf)
				.AddFile("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_200.01;1\nVER = 1.00\nVMODE = NTSC\n")
				.Build()
				.Write(path, kLayout2048);
			return path;
		}

		GameListRoot m_root;
	};

	TEST_F(GameListDiscImage, SerialAndCrcComeFromTheDisc)
	{
		const std::string elf = ElfBuilder().Entry(0x100000).Body(std::string(0x800, '\x5A')).Build();
		const std::string path = WriteDisc("real.iso", elf);

		GameListEntry entry;
		ASSERT_TRUE(GameList::ReadEntryFromFile(path, &entry));
		EXPECT_EQ(entry.type, GameListEntryType::PS2Disc);
		EXPECT_EQ(entry.serial, kKnownPs2Serial);
		EXPECT_EQ(entry.title, "Alpha Game");
		// The same bytes go into a plain file, so the expected CRC is worked out without the disc.
		WriteFile(m_root.file("boot.elf"), elf);
		ElfObject object;
		ASSERT_TRUE(object.OpenFile(m_root.file("boot.elf"), false, nullptr));
		EXPECT_EQ(entry.crc, object.GetCRC());
		EXPECT_EQ(entry.total_size, FileBytes(path).size());
	}

	TEST_F(GameListDiscImage, ARunningMachinesDiscIsLeftAlone)
	{
		const std::string path = WriteDisc("held.iso", ElfBuilder().Build());
		Error error;
		ASSERT_TRUE(CdvdTryLockAccess(&error));
		LogCapture log;
		GameListEntry entry;
		EXPECT_FALSE(GameList::ReadEntryFromFile(path, &entry));
		// Released before the second read, so that one fails on the file's content and not on the
		// lock.
		CdvdUnlockAccess();
		EXPECT_TRUE(log.contains(
			fmt::format("(GameList::GetIsoSerialAndCRC) CDVD open of '{}' failed: The CDVD system is currently in use.", path)));

		// Not a disc image at all.
		const std::string text = m_root.file("notes.iso");
		WriteFile(text, "just some text");
		EXPECT_FALSE(GameList::ReadEntryFromFile(text, &entry));
		EXPECT_TRUE(log.contains(fmt::format("(GameList::GetIsoSerialAndCRC) CDVD open of '{}' failed: ", text)));
	}
} // namespace
