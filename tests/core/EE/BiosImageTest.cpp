#include "core/EE/BiosImage.h"

#include "common/FileSystem.h"
#include "core/CDVD/Nvram.h"
#include "core/Config/DataFolders.h"
#include "core/Config/OlvixConfig.h"

#include "BiosImageBuilder.h"
#include "FifoBait.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

using kvex::test::BiosImageBuilder;
using kvex::test::BiosPatternBytes;
using kvex::test::FifoBait;
using kvex::test::LogCapture;
using kvex::test::TempDir;

namespace
{
	constexpr std::size_t MB = BiosImageBuilder::MB;

	struct ParseResult
	{
		bool IsBios = false;
		std::uint32_t Version = 0;
		std::uint32_t Region = 0;
		std::string Description;
		std::string Zone;
		std::string ExtraInfo;
	};

	// Parses bytes through a stream over memory, as the fuzz entry does.
	ParseResult Parse(const std::string& image)
	{
		ParseResult result;
		std::string copy = image;
		char none = 0;
		std::unique_ptr<std::FILE, int (*)(std::FILE*)> fp(
			fmemopen(copy.empty() ? &none : copy.data(), copy.size(), "rb"), &std::fclose);
		if (!fp)
		{
			ADD_FAILURE() << "fmemopen failed";
			return result;
		}
		result.IsBios = ParseBiosRomDir(fp.get(), result.Version, result.Description, result.Region, result.Zone,
			result.ExtraInfo);
		return result;
	}

	std::uint32_t XorOfWords(const std::string& bytes, std::size_t count)
	{
		std::string padded = bytes.substr(0, count);
		padded.resize(count, '\0');
		std::uint32_t crc = 0;
		for (std::size_t i = 0; i + 4 <= count; i += 4)
		{
			crc ^= static_cast<std::uint8_t>(padded[i]) | (static_cast<std::uint8_t>(padded[i + 1]) << 8) |
				   (static_cast<std::uint8_t>(padded[i + 2]) << 16) |
				   (static_cast<std::uint32_t>(static_cast<std::uint8_t>(padded[i + 3])) << 24);
		}
		return crc;
	}

	std::string RomSlice(std::size_t offset, std::size_t count)
	{
		const std::vector<std::uint8_t>& rom = BiosInfo.RomBuffer;
		return std::string(rom.begin() + offset, rom.begin() + offset + count);
	}

	bool AllZero(std::size_t offset, std::size_t count)
	{
		const std::vector<std::uint8_t>& rom = BiosInfo.RomBuffer;
		return std::all_of(rom.begin() + offset, rom.begin() + offset + count, [](std::uint8_t b) { return b == 0; });
	}

	// The BIOS state, the folders and the configuration are program-wide: each test starts from
	// a fresh BIOS record and an empty BIOS folder of its own, and puts everything back.
	class BiosTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_savedInfo = BiosInfo;
			m_savedFolder = DataFolders::Bios;
			m_savedFilename = CurrentConfig.BiosFilename;
			m_savedIrx = CurrentConfig.BiosExtensionModulePath;
			m_savedNvm = CdvdNvmImage;

			BiosInfo = BiosInformation();
			DataFolders::Bios = m_dir.path();
			CurrentConfig.BiosFilename.clear();
			CurrentConfig.BiosExtensionModulePath.clear();
			CdvdNvmImage.fill(0);
		}

		void TearDown() override
		{
			BiosInfo = m_savedInfo;
			DataFolders::Bios = m_savedFolder;
			CurrentConfig.BiosFilename = m_savedFilename;
			CurrentConfig.BiosExtensionModulePath = m_savedIrx;
			CdvdNvmImage = m_savedNvm;
		}

		std::string Folder() const { return m_dir.path(); }
		std::string FileIn(const std::string& name) const { return m_dir.file(name); }

		// Writes an image into the BIOS folder and names it in the configuration.
		std::string Configure(const std::string& name, const std::string& bytes)
		{
			kvex::test::WriteFile(FileIn(name), bytes);
			CurrentConfig.BiosFilename = name;
			return FileIn(name);
		}

	private:
		TempDir m_dir;
		BiosInformation m_savedInfo;
		std::string m_savedFolder;
		std::string m_savedFilename;
		std::string m_savedIrx;
		std::array<std::uint8_t, CdvdNvmSize> m_savedNvm;
	};
} // namespace

// Version records and what they turn into, the description compared byte for byte.
TEST(BiosRomDir, VersionRecordsGiveVersionRegionZoneAndDescription)
{
	struct Case
	{
		const char* Romver;
		const char* ExtraInfo;
		std::uint32_t Version;
		std::uint32_t Region;
		const char* Zone;
		const char* Description;
	};
	const Case cases[] = {
		{"0160HC20040614", "", 0x13C, 4, "Asia", "Asia    v01.60(14/06/2004)  Console "},
		{"0170EC20050502", "Rev2", 0x146, 2, "Europe", "Europe  v01.70(02/05/2005)  Console Rev2"},
		{"0220AD20060905", "", 0x214, 1, "USA", "USA     v02.20(05/09/2006)  Devel "},
		{"0230JC20080220", "", 0x21E, 0, "Japan", "Japan   v02.30(20/02/2008)  Console "},
		{"0250CC20100401", "", 0x232, 6, "China", "China   v02.50(01/04/2010)  Console "},
		{"0190PC20070101", "", 0x15A, 10, "Free", "Free    v01.90(01/01/2007)  Console "},
		{"0100XD20000101", "", 0x100, 9, "Test", "Test    v01.00(01/01/2000)  Devel "},
		{"0160TZ20030303", "", 0x13C, 8, "COH-H", "COH-H   v01.60(03/03/2003)   "},
		{"0160TC20030303", "", 0x13C, 8, "T10K", "T10K    v01.60(03/03/2003)  Console "},
		// An unknown zone letter stands for itself in region 0, an unknown kind has no text.
		{"0200BQ20050101", "", 0x200, 0, "B", "B       v02.00(01/01/2005)   "},
		// The digits read as C integer literals: "01" is octal 1, and "08" stops at the 8.
		{"0108JC20040101", "", 0x100, 0, "Japan", "Japan   v01.08(01/01/2004)  Console "},
		{"1012JC20040101", "", 0xA0C, 0, "Japan", "Japan   v10.12(01/01/2004)  Console "},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.Romver);
		const ParseResult result = Parse(BiosImageBuilder::Standard(c.Romver, 4096, c.ExtraInfo).Build());
		ASSERT_TRUE(result.IsBios);
		EXPECT_EQ(result.Version, c.Version);
		EXPECT_EQ(result.Region, c.Region);
		EXPECT_EQ(result.Zone, c.Zone);
		EXPECT_EQ(result.ExtraInfo, c.ExtraInfo);
		EXPECT_EQ(result.Description, c.Description);
	}
}

TEST(BiosRomDir, ExtraInformationStopsAtItsNulAndAt15Bytes)
{
	const ParseResult shortText = Parse(BiosImageBuilder::Standard("0160HC20040614", 4096, std::string("ab\0cd", 5)).Build());
	EXPECT_EQ(shortText.ExtraInfo, "ab");
	const ParseResult longText = Parse(BiosImageBuilder::Standard("0160HC20040614", 4096, "0123456789ABCDEFGH").Build());
	EXPECT_EQ(longText.ExtraInfo, "0123456789ABCDE");
}

// The log line carries the description as parsed; the percentage of an image shorter than its
// directory comes after it.
TEST(BiosRomDir, ShortImageGetsPercentageAfterTheLogLine)
{
	LogCapture log;
	const ParseResult result = Parse(BiosImageBuilder::Standard("0160HC20040614", 4 * MB).ImageSize(2 * MB).Build());
	ASSERT_TRUE(result.IsBios);
	const std::string plain = "Asia    v01.60(14/06/2004)  Console ";
	// 2 MB of the 4 MB - 16 bytes that the directory describes.
	EXPECT_EQ(result.Description, plain + " 50%");
	EXPECT_EQ(log.lines(), std::vector<std::string>{"BIOS Found: " + plain});

	// A complete image has no percentage.
	EXPECT_EQ(Parse(BiosImageBuilder::Standard("0160HC20040614", 4 * MB).Build()).Description, plain);
}

// An image over 21 MB: (size x 100) overflows 32 bits, so the percentage is computed in 64.
TEST(BiosRomDir, PercentageOfALargeImageDoesNotOverflow)
{
	const ParseResult result = Parse(BiosImageBuilder::Standard("0160HC20040614", 32 * MB).ImageSize(24 * MB).Build());
	ASSERT_TRUE(result.IsBios);
	EXPECT_EQ(result.Description, "Asia    v01.60(14/06/2004)  Console  75%");
}

TEST(BiosRomDir, ImagesWithoutResetOrRomverAreNoBios)
{
	BiosImageBuilder noVersion;
	noVersion.File("IOPBOOT", 256, BiosPatternBytes(256, 1));

	BiosImageBuilder unterminatedName;
	// A name that fills all 10 bytes ends the walk before ROMVER.
	unterminatedName.File("ABCDEFGHIJ", 16).RomVer("0160HC20040614");

	BiosImageBuilder romverPastTheEnd;
	romverPastTheEnd.File("PAD", 64).RomVer("0200AC20050101");
	romverPastTheEnd.ImageSize(static_cast<std::size_t>(romverPastTheEnd.FileOffset(2)) + 8);

	std::string notReset = BiosImageBuilder::Standard("0160HC20040614", 4096).Build();
	notReset[5] = 'X'; // "RESETX": the name must end after RESET

	const struct
	{
		const char* What;
		std::string Image;
	} cases[] = {
		{"empty file", {}},
		{"shorter than one record", std::string(15, 'R')},
		{"zeros, no RESET", std::string(4096, '\0')},
		{"RESET with a longer name", notReset},
		{"no ROMVER", noVersion.Build()},
		{"name without NUL before ROMVER", unterminatedName.Build()},
		// The ROMVER record is there, but its file lies past the end of the image.
		{"ROMVER past the end", romverPastTheEnd.Build()},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.What);
		LogCapture log;
		const ParseResult result = Parse(c.Image);
		EXPECT_FALSE(result.IsBios);
		EXPECT_EQ(result.Version, 0u);
		EXPECT_TRUE(result.Description.empty());
		EXPECT_TRUE(log.lines().empty());
	}
}

// File sizes near 2^32 add up past 32 bits: a 32-bit sum would wrap back into the image and
// read a version record planted there.
TEST(BiosRomDir, DirectoryOffsetsDoNotWrap)
{
	BiosImageBuilder builder;
	builder.File("BIG1", 0xFFFFFFF0, std::string(16, '\0') + "0160HC20040614").File("BIG2", 0x20).RomVer("0200AC20050101");
	const std::uint64_t directory = builder.FileOffset(1);
	builder.ImageSize(static_cast<std::size_t>(directory + 64));
	EXPECT_FALSE(Parse(builder.Build()).IsBios);
}

// The expected size comes from the file; one of 0 or below gives no percentage and no division.
TEST(BiosRomDir, ExpectedSizeAtOrBelowZeroGivesNoPercentage)
{
	// RESET and ROMVER both of size 0: ROMVER reads the directory's own first bytes.
	std::string image(48, '\0');
	image.replace(0, 5, "RESET");
	image.replace(16, 6, "ROMVER");
	const ParseResult result = Parse(image);
	ASSERT_TRUE(result.IsBios);
	EXPECT_EQ(result.Description.find('%'), std::string::npos);
}

// The "RESET" search gives up after 524,288 records and walks from the record it reached.
TEST(BiosRomDir, ScanLimitStartsTheWalkWhereItStopped)
{
	constexpr std::size_t limit = 524288;
	std::string image((limit + 2) * 16, '\0');
	// Record 0 carries the version text (its name has no NUL, so the scan goes past it); the
	// last record scanned is ROMVER, whose file starts at offset 0 of the walk.
	image.replace(0, 14, "0230AC20080101");
	image.replace((limit - 1) * 16, 6, "ROMVER");
	const ParseResult result = Parse(image);
	ASSERT_TRUE(result.IsBios);
	EXPECT_EQ(result.Version, 0x21Eu);
	EXPECT_EQ(result.Zone, "USA");

	// The same with an empty record there: no BIOS.
	image.replace((limit - 1) * 16, 6, std::string(6, '\0'));
	EXPECT_FALSE(Parse(image).IsBios);
}

TEST_F(BiosTest, ProbeOpensAndParsesAFile)
{
	BiosImageBuilder::Standard("0160HC20040614", 4096, "extra").WriteTo(FileIn("a.bin"));
	std::uint32_t version = 0, region = 0;
	std::string description, zone;
	EXPECT_TRUE(ProbeBiosFile(FileIn("a.bin"), version, description, region, zone));
	EXPECT_EQ(version, 0x13Cu);
	EXPECT_EQ(description, "Asia    v01.60(14/06/2004)  Console extra");
	EXPECT_FALSE(ProbeBiosFile(FileIn("missing.bin"), version, description, region, zone));
}

// A FIFO (or a device) named like a BIOS is no BIOS: opening one would wait for a writer for good.
TEST_F(BiosTest, OnlyRegularFilesAreOpened)
{
	std::uint32_t version = 0, region = 0;
	std::string description, zone;
	FifoBait probed(FileIn("probed.bin"), BiosImageBuilder::Standard("0160HC20040614", 4096).Build());
	ASSERT_TRUE(probed.ok());
	EXPECT_FALSE(ProbeBiosFile(FileIn("probed.bin"), version, description, region, zone));
	EXPECT_TRUE(probed.Untouched());

	FifoBait configured(FileIn("configured.bin"), "no BIOS");
	ASSERT_TRUE(configured.ok());
	CurrentConfig.BiosFilename = "configured.bin";
	EXPECT_FALSE(LoadBiosImage());
	EXPECT_TRUE(configured.Untouched());
}

// The folder search takes files of 4 to 8 MB, both ends included.
TEST_F(BiosTest, SearchWindowIsFourToEightMegabytes)
{
	const struct
	{
		std::size_t Size;
		bool Taken;
	} cases[] = {
		{4 * MB - 1, false},
		{4 * MB, true},
		{8 * MB, true},
		{8 * MB + 1, false},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.Size);
		TempDir folder;
		DataFolders::Bios = folder.path();
		const std::string path = folder.file("bios.bin");
		BiosImageBuilder::Standard("0160HC20040614", 8 * MB).ImageSize(c.Size).WriteTo(path);

		LogCapture log;
		const std::string found = FindBiosImage();
		EXPECT_EQ(found, c.Taken ? path : std::string());
		const std::vector<std::string> lines = log.lines();
		ASSERT_FALSE(lines.empty());
		EXPECT_EQ(lines.front(), "Searching for a BIOS image in '" + folder.path() + "'...");
		if (c.Taken)
		{
			const std::string description =
				"Asia    v01.60(14/06/2004)  Console " + std::string(c.Size < 8 * MB - 16 ? " 50%" : "");
			EXPECT_EQ(lines.back(), "Using BIOS '" + path + "' (" + description + " Asia)");
		}
		else
		{
			EXPECT_EQ(lines.back(), "Unable to auto locate a BIOS image");
		}
	}
}

TEST_F(BiosTest, SearchSkipsFilesThatAreNoBios)
{
	kvex::test::WriteFile(FileIn("zeros.bin"), std::string(4 * MB, '\0'));
	BiosImageBuilder::Standard("0200AC20050101", 4 * MB).WriteTo(FileIn("real.bin"));
	EXPECT_EQ(FindBiosImage(), FileIn("real.bin"));
}

TEST_F(BiosTest, EmptyFolderGivesNothingWithoutAnError)
{
	LogCapture log;
	EXPECT_EQ(FindBiosImage(), "");
	EXPECT_EQ(log.lines(), std::vector<std::string>{"Searching for a BIOS image in '" + Folder() + "'..."});
}

TEST_F(BiosTest, LoadsTheConfiguredImageWithChecksumAndFlags)
{
	const std::string bytes = BiosImageBuilder::Standard("0170EC20050502", 4 * MB, "Rev2").Build();
	const std::string path = Configure("europe.bin", bytes);

	LogCapture log;
	ASSERT_TRUE(LoadBiosImage());
	EXPECT_FALSE(log.contains("Searching"));
	EXPECT_EQ(BiosInfo.Path, path);
	EXPECT_EQ(BiosInfo.Version, 0x146u);
	EXPECT_EQ(BiosInfo.Region, 2u);
	EXPECT_EQ(BiosInfo.Zone, "Europe");
	EXPECT_EQ(BiosInfo.ExtraInfo, "Rev2");
	EXPECT_EQ(BiosInfo.Description, "Europe  v01.70(02/05/2005)  Console Rev2");
	EXPECT_EQ(BiosInfo.RomBuffer.size(), 4 * MB);
	EXPECT_EQ(RomSlice(0, 4 * MB), bytes);
	// The XOR of all 1,048,576 words.
	EXPECT_EQ(BiosInfo.Checksum, XorOfWords(bytes, 4 * MB));
	EXPECT_NE(BiosInfo.Checksum, 0u);
	EXPECT_FALSE(BiosInfo.SmallImage);
}

TEST_F(BiosTest, MissingConfiguredImageFallsBackToTheSearch)
{
	BiosImageBuilder::Standard("0200AC20050101", 4 * MB).WriteTo(FileIn("found.bin"));
	CurrentConfig.BiosFilename = "missing.bin";

	LogCapture log;
	ASSERT_TRUE(LoadBiosImage());
	EXPECT_EQ(BiosInfo.Path, FileIn("found.bin"));
	const std::vector<std::string> lines = log.lines();
	ASSERT_FALSE(lines.empty());
	EXPECT_EQ(lines.front(), "Configured BIOS 'missing.bin' does not exist, trying to find an alternative.");
	EXPECT_TRUE(log.contains("Using BIOS '" + FileIn("found.bin") + "'"));
}

TEST_F(BiosTest, NothingToLoadFails)
{
	LogCapture log;
	EXPECT_FALSE(LoadBiosImage());
	// No file name configured: no warning about it.
	EXPECT_FALSE(log.contains("Configured BIOS"));

	Configure("empty.bin", "");
	EXPECT_FALSE(LoadBiosImage());
}

// The small-image flag and the percentage of an image shorter than its directory.
TEST_F(BiosTest, SmallImageFlagBelow0x25A000Bytes)
{
	const struct
	{
		std::size_t Size;
		bool Small;
	} cases[] = {{2 * MB, true}, {0x259FFF, true}, {0x25A000, false}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.Size);
		const std::string bytes = BiosImageBuilder::Standard("0160HC20040614", 4 * MB).ImageSize(c.Size).Build();
		Configure("small.bin", bytes);
		ASSERT_TRUE(LoadBiosImage());
		EXPECT_EQ(BiosInfo.SmallImage, c.Small);
		EXPECT_EQ(BiosInfo.Checksum, XorOfWords(bytes, 4 * MB));
		EXPECT_NE(BiosInfo.Description.find('%'), std::string::npos);
	}
}

// A shorter image loaded after a longer one must not keep the longer one's tail: the checksum
// of an image is the same whatever was loaded before.
TEST_F(BiosTest, ShorterImageDoesNotKeepTheTailOfTheImageBefore)
{
	Configure("big.bin", BiosImageBuilder::Standard("0200AC20050101", 4 * MB).Build());
	ASSERT_TRUE(LoadBiosImage());

	const std::string small = BiosImageBuilder::Standard("0160HC20040614", 4 * MB).ImageSize(2 * MB).Build();
	Configure("small.bin", small);
	ASSERT_TRUE(LoadBiosImage());
	EXPECT_TRUE(AllZero(2 * MB, 2 * MB));
	EXPECT_EQ(BiosInfo.Checksum, XorOfWords(small, 4 * MB));
}

// Companions: "<image>.<name>" first, then the image with its extension replaced.
TEST_F(BiosTest, CompanionFilesByBothNames)
{
	Configure("bios.bin", BiosImageBuilder::Standard("0160HC20040614", 4 * MB).Build());
	const std::string appended = BiosPatternBytes(4 * MB, 0x11);
	const std::string replaced = BiosPatternBytes(4 * MB, 0x22);

	kvex::test::WriteFile(FileIn("bios.bin.rom1"), appended);
	kvex::test::WriteFile(FileIn("bios.rom1"), replaced);
	ASSERT_TRUE(LoadBiosImage());
	ASSERT_EQ(BiosInfo.RomBuffer.size(), 8 * MB);
	EXPECT_EQ(RomSlice(BiosRom1Offset, 4 * MB), appended);

	std::filesystem::remove(FileIn("bios.bin.rom1"));
	ASSERT_TRUE(LoadBiosImage());
	ASSERT_EQ(BiosInfo.RomBuffer.size(), 8 * MB);
	EXPECT_EQ(RomSlice(BiosRom1Offset, 4 * MB), replaced);
	// The checksum covers the image alone.
	EXPECT_EQ(BiosInfo.Checksum, XorOfWords(BiosImageBuilder::Standard("0160HC20040614", 4 * MB).Build(), 4 * MB));
}

TEST_F(BiosTest, Rom2WithoutRom1GivesAZeroRom1)
{
	Configure("bios.bin", BiosImageBuilder::Standard("0160HC20040614", 4 * MB).Build());
	const std::string rom2 = BiosPatternBytes(4 * MB, 0x33);
	kvex::test::WriteFile(FileIn("bios.rom2"), rom2);

	LogCapture log;
	ASSERT_TRUE(LoadBiosImage());
	ASSERT_EQ(BiosInfo.RomBuffer.size(), 12 * MB);
	EXPECT_TRUE(AllZero(BiosRom1Offset, 4 * MB));
	EXPECT_EQ(RomSlice(BiosRom2Offset, 4 * MB), rom2);
	EXPECT_TRUE(log.contains("BIOS rom1 module not found, skipping..."));
	EXPECT_FALSE(log.contains("BIOS rom2 module not found"));
}

TEST_F(BiosTest, CompanionsAreReadUpTo4MegabytesAndZeroFilled)
{
	Configure("bios.bin", BiosImageBuilder::Standard("0160HC20040614", 4 * MB).Build());
	const std::string shortRom1 = BiosPatternBytes(1000, 0x44);
	const std::string longRom2 = BiosPatternBytes(5 * MB, 0x55);
	kvex::test::WriteFile(FileIn("bios.rom1"), shortRom1);
	kvex::test::WriteFile(FileIn("bios.bin.rom2"), longRom2);

	ASSERT_TRUE(LoadBiosImage());
	ASSERT_EQ(BiosInfo.RomBuffer.size(), 12 * MB);
	EXPECT_EQ(RomSlice(BiosRom1Offset, 1000), shortRom1);
	EXPECT_TRUE(AllZero(BiosRom1Offset + 1000, 4 * MB - 1000));
	EXPECT_EQ(RomSlice(BiosRom2Offset, 4 * MB), longRom2.substr(0, 4 * MB));
}

TEST_F(BiosTest, MissingCompanionsAreSkippedWithTheirNames)
{
	// An image without an extension must not find itself as its own companion.
	Configure("biosimage", BiosImageBuilder::Standard("0160HC20040614", 4 * MB).Build());
	kvex::test::WriteFile(FileIn("biosimage.rom1"), ""); // empty counts as missing

	LogCapture log;
	ASSERT_TRUE(LoadBiosImage());
	EXPECT_EQ(BiosInfo.RomBuffer.size(), 4 * MB);
	EXPECT_TRUE(log.contains("BIOS rom1 module not found, skipping..."));
	EXPECT_TRUE(log.contains("BIOS rom2 module not found, skipping..."));
}

// Runs check in a child process without root's right to read every file; true when it
// returned true there.
bool RunWithoutReadOverride(const std::function<bool()>& check)
{
	const pid_t child = fork();
	if (child == 0)
	{
		const bool dropped = geteuid() != 0 || (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0);
		_exit(dropped && check() ? 0 : 1);
	}
	int status = 0;
	return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(BiosTest, UnreadableCompanionWarnsAndStaysZero)
{
	Configure("bios.bin", BiosImageBuilder::Standard("0160HC20040614", 4 * MB).Build());
	kvex::test::WriteFile(FileIn("bios.bin.rom1"), BiosPatternBytes(4 * MB, 0x66));
	std::filesystem::permissions(Folder(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
		std::filesystem::perms::group_exec | std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
	std::filesystem::permissions(FileIn("bios.bin"), std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
		std::filesystem::perms::others_read);
	std::filesystem::permissions(FileIn("bios.bin.rom1"), std::filesystem::perms::none);

	LogCapture log;
	EXPECT_TRUE(RunWithoutReadOverride([] {
		return LoadBiosImage() && BiosInfo.RomBuffer.size() == 8 * MB && AllZero(BiosRom1Offset, 4 * MB);
	}));
	EXPECT_TRUE(log.contains("BIOS Warning: rom1 could not be read (permission denied?)"));
}

namespace
{
	struct RomAreas
	{
		std::vector<std::uint8_t> Rom = std::vector<std::uint8_t>(BiosRomAreaSize, 0xEE);
		std::vector<std::uint8_t> Rom1 = std::vector<std::uint8_t>(BiosRomAreaSize, 0xEE);
		std::vector<std::uint8_t> Rom2 = std::vector<std::uint8_t>(BiosRomAreaSize, 0xEE);

		BiosRomAreas Spans() { return BiosRomAreas{Rom, Rom1, Rom2}; }
	};

	bool Untouched(const std::vector<std::uint8_t>& area)
	{
		return std::all_of(area.begin(), area.end(), [](std::uint8_t b) { return b == 0xEE; });
	}

	std::string AsText(const std::vector<std::uint8_t>& area, std::size_t offset = 0, std::size_t count = BiosRomAreaSize)
	{
		return std::string(area.begin() + offset, area.begin() + offset + count);
	}
} // namespace

// 4, 8 or 12 MB of buffer fill one, two or three areas; the others keep their bytes.
TEST_F(BiosTest, RomExtensionsCopyWhatTheBufferHolds)
{
	const std::string rom = BiosPatternBytes(4 * MB, 1);
	const std::string rom1 = BiosPatternBytes(4 * MB, 2);
	const std::string rom2 = BiosPatternBytes(4 * MB, 3);
	const std::string all = rom + rom1 + rom2;
	for (const std::size_t size : {4 * MB, 8 * MB, 12 * MB})
	{
		SCOPED_TRACE(size);
		BiosInfo.RomBuffer.assign(all.begin(), all.begin() + size);
		BiosInfo.BiosThreadListAddress = 0x80012340;
		RomAreas areas;
		LoadBiosRomExtensions(areas.Spans());
		EXPECT_EQ(AsText(areas.Rom), rom);
		if (size >= 8 * MB)
			EXPECT_EQ(AsText(areas.Rom1), rom1);
		else
			EXPECT_TRUE(Untouched(areas.Rom1));
		if (size >= 12 * MB)
			EXPECT_EQ(AsText(areas.Rom2), rom2);
		else
			EXPECT_TRUE(Untouched(areas.Rom2));
		EXPECT_EQ(BiosInfo.BiosThreadListAddress, 0u);
	}
}

TEST_F(BiosTest, RomExtensionsPlaceTheIrxModuleAtTheRomEnd)
{
	const std::string rom = BiosPatternBytes(4 * MB, 1);
	BiosInfo.RomBuffer.assign(rom.begin(), rom.end());

	// At most 256 KB of the module, at ROM offset 0x3C0000.
	const std::string irx = BiosPatternBytes(300 * 1024, 9);
	kvex::test::WriteFile(FileIn("extra.irx"), irx);
	CurrentConfig.BiosExtensionModulePath = FileIn("extra.irx");
	RomAreas large;
	LoadBiosRomExtensions(large.Spans());
	EXPECT_EQ(AsText(large.Rom, 0, BiosIrxRomOffset), rom.substr(0, BiosIrxRomOffset));
	EXPECT_EQ(AsText(large.Rom, BiosIrxRomOffset, BiosIrxMaxSize), irx.substr(0, BiosIrxMaxSize));

	// A shorter module leaves the ROM's own bytes after it.
	const std::string small = BiosPatternBytes(1000, 8);
	kvex::test::WriteFile(FileIn("small.irx"), small);
	CurrentConfig.BiosExtensionModulePath = FileIn("small.irx");
	RomAreas shorter;
	LoadBiosRomExtensions(shorter.Spans());
	EXPECT_EQ(AsText(shorter.Rom, BiosIrxRomOffset, 1000), small);
	EXPECT_EQ(AsText(shorter.Rom, BiosIrxRomOffset + 1000, 100), rom.substr(BiosIrxRomOffset + 1000, 100));
}

TEST_F(BiosTest, RomExtensionsWarnAboutAnUnreadableIrxModule)
{
	const std::string rom = BiosPatternBytes(4 * MB, 1);
	BiosInfo.RomBuffer.assign(rom.begin(), rom.end());

	const std::string missing = FileIn("missing.irx");
	CurrentConfig.BiosExtensionModulePath = missing;
	LogCapture log;
	RomAreas areas;
	LoadBiosRomExtensions(areas.Spans());
	EXPECT_EQ(log.lines(), std::vector<std::string>{"IRX Warning: " + missing + " could not be read"});
	EXPECT_EQ(AsText(areas.Rom), rom);

	// Three characters or fewer name no module.
	CurrentConfig.BiosExtensionModulePath = "a.x";
	LogCapture quiet;
	LoadBiosRomExtensions(areas.Spans());
	EXPECT_TRUE(quiet.lines().empty());
}

// Every field of word 1, the configuration byte and word 2 from chosen NVM bytes, read at the
// offset of the BIOS version's NVM layout.
TEST_F(BiosTest, OsdConfigUnpacksTheNvmBlock)
{
	struct Case
	{
		std::uint32_t Version;
		std::array<std::uint8_t, 7> Bytes; // b0-b6
		std::uint32_t Word1;
		std::uint8_t Byte;
		std::uint8_t Word2Byte1;
		std::uint8_t Word2Byte3;
	};
	const Case cases[] = {
		{0x146, {0xA5, 0xFF, 0xE3, 0x1F, 0x81, 0x00, 0xFF}, 0xF023F4BF, 0x7F, 0x30, 0x03},
		{0x145, {0x00, 0x01, 0x1F, 0x60, 0xFF, 0x00, 0x12}, 0x1FFF0001, 0x12, 0x80, 0x1F},
		{0x220, {0x3C, 0x00, 0x20, 0x20, 0x00, 0x00, 0x80}, 0x00002780, 0x00, 0x40, 0x00},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.Version);
		const bool newLayout = c.Version >= 0x146;
		const std::size_t chosen = newLayout ? 0x2BF : 0x30F;
		const std::size_t other = newLayout ? 0x30F : 0x2BF;
		CdvdNvmImage.fill(0);
		const std::vector<std::uint8_t> ones(16, 0xFF);
		CdvdWriteNvm(ones.data(), static_cast<int>(other), 16);
		CdvdWriteNvm(c.Bytes.data(), static_cast<int>(chosen), static_cast<std::uint32_t>(c.Bytes.size()));

		BiosInfo.Version = c.Version;
		BiosInfo.OsdConfigRead = false;
		BiosInfo.OsdConfigByte = 0x80;   // bit 7 is not the NVM's
		BiosInfo.OsdConfigWord2[0] = 0x5C; // byte 0 belongs to the EE system calls
		ReadBiosOsdConfig();

		EXPECT_TRUE(BiosInfo.OsdConfigRead);
		EXPECT_EQ(BiosInfo.OsdConfigWord1, c.Word1);
		EXPECT_EQ(BiosInfo.OsdConfigByte, 0x80 | c.Byte);
		EXPECT_EQ(BiosInfo.OsdConfigWord2[0], 0x5C);
		EXPECT_EQ(BiosInfo.OsdConfigWord2[1], c.Word2Byte1);
		EXPECT_EQ(BiosInfo.OsdConfigWord2[2], 2);
		EXPECT_EQ(BiosInfo.OsdConfigWord2[3], c.Word2Byte3);
	}
}

TEST_F(BiosTest, OsdConfigIsReadOnceUntilTheFlagIsCleared)
{
	BiosInfo.Version = 0x200;
	const std::uint8_t first = 0x01, second = 0x02;
	CdvdWriteNvm(&first, 0x2BF, 1);
	ReadBiosOsdConfig();
	EXPECT_EQ(BiosInfo.OsdConfigWord1, 0x20u);

	CdvdWriteNvm(&second, 0x2BF, 1);
	ReadBiosOsdConfig();
	EXPECT_EQ(BiosInfo.OsdConfigWord1, 0x20u);

	// What the EE reset does.
	BiosInfo.OsdConfigRead = false;
	ReadBiosOsdConfig();
	EXPECT_EQ(BiosInfo.OsdConfigWord1, 0x40u);
}
