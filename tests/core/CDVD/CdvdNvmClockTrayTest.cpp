/*
 * Checks the drive's persistent memory and its clock and tray. The CdvdNvm tests point the BIOS
 * path into a temporary directory, then build, load, save and access the global NVRAM image in
 * blocks. The CdvdClock tests start from the ready drive of CdvdDriveTest and move time on one
 * second per vsync call, watching the calendar, the time chosen at reset and the steps of a disc
 * change. Both groups work on globals such as BiosInfo, CdvdState and CurrentConfig, so the order
 * of the assignments before each call matters.
 */
#include "CdvdDriveFixture.h"
#include "TempDir.h"

#include "core/CDVD/Nvram.h"
#include "core/EE/BiosImage.h"
#include "core/HW/GSVideoMode.h"
#include "core/Recording/InputRecording.h"
#include "core/VMManager/VMManager.h"

#include "common/FileSystem.h"

#include <cstring>
#include <fstream>

namespace kvex::test
{
	namespace
	{
		// The NVRAM and MEC files take their names from the BIOS path, so bios.bin in the
		// temporary directory puts bios.nvm and bios.mec there too. The whole BiosInfo is saved
		// and restored, which lets the tests change its fields freely.
		class CdvdNvm : public testing::Test
		{
		protected:
			void SetUp() override
			{
				m_saved = BiosInfo;
				BiosInfo.Path = m_dir.file("bios.bin");
			}
			void TearDown() override { BiosInfo = m_saved; }

			std::vector<std::uint8_t> FileBytes(const char* name) const
			{
				// A file that is missing or unreadable comes back as an empty vector, so a
				// comparison fails instead of the test stopping here.
				return FileSystem::ReadWholeFileBytes(m_dir.file(name)).value_or(std::vector<std::uint8_t>{});
			}

			TempDir m_dir;
			BiosInformation m_saved;
		};

		TEST_F(CdvdNvm, DefaultImagesByBiosVersionAndRegion)
		{
			// One BIOS version and region with the layout expected for it: idA is the offset of
			// the eight ID bytes, tail says whether 0x1E9 is filled, regionParams whether the
			// seven characters at 0x180 are present, and first is the byte stored at offset area1.
			struct Case
			{
				std::uint32_t version;
				std::uint32_t region;
				std::uint32_t idA;
				bool tail;
				bool regionParams;
				std::uint32_t area1;
				std::uint8_t first;
			};
			// The ID moves from 0x1C0 to 0x1E0 and area1 from 0x310 to 0x2C0 between versions
			// 0x120 and 0x160. Region parameters are expected at 0x220 but not yet at 0x20A.
			const Case cases[] = {
				{0x120, 0, 0x1C0, false, false, 0x310, 0x20},
				{0x160, 1, 0x1E0, true, false, 0x2C0, 0x30},
				{0x220, 0, 0x1E0, true, true, 0x2C0, 0x20},
				{0x220, 6, 0x1E0, true, true, 0x2C0, 0x30},
				{0x20A, 1, 0x1E0, true, false, 0x2C0, 0x30},
			};
			for (const Case& c : cases)
			{
				CdvdBuildDefaultNvm(c.version, c.region);
				const std::uint8_t id[] = {0x00, 0xAC, 0xFF, 0xFF, 0xFF, 0xFF, 0xB9, 0x86};
				EXPECT_EQ(std::memcmp(&CdvdNvmImage[c.idA], id, 8), 0) << std::hex << c.version;
				EXPECT_EQ(CdvdNvmImage[0x1E9], c.tail ? 0x18 : 0x00) << std::hex << c.version;
				EXPECT_EQ(CdvdNvmImage[c.area1], c.first);
				EXPECT_EQ(CdvdNvmImage[c.area1 + 15], c.region == 0 ? 0x30 : c.region == 6 ? 0x4B : 0x41);
				const char* expected = c.region == 0 ? "JJjpnJJ" : c.region == 6 ? "CCschJC" : "AAengAU";
				// This checks both ways: where regionParams is false, the seven bytes must differ
				// from the region's text.
				EXPECT_EQ(std::memcmp(&CdvdNvmImage[0x180], expected, 7) == 0, c.regionParams) << std::hex << c.version;
			}
		}

		TEST_F(CdvdNvm, MissingAndIncompleteFilesGetDefaultsAndUnchangedImagesAreNotRewritten)
		{
			// Version 0x220 is one that has region parameters, which the checks at 0x180 and the
			// refill at the end depend on.
			BiosInfo.Version = 0x220;
			BiosInfo.Region = 0;
			{
				LogCapture log;
				CdvdReadNvramFile();
				EXPECT_TRUE(log.contains("Failed to open or read NVRAM at bios.nvm"));
				EXPECT_TRUE(log.contains("Failed to open or read MEC file at bios.mec"));
				EXPECT_TRUE(log.contains("Mechacon version: 0x00020603"));
			}
			// Reading alone creates the MEC file. Its four bytes are the logged version 0x00020603
			// in little-endian order.
			EXPECT_EQ(FileBytes("bios.mec"), (std::vector<std::uint8_t>{0x03, 0x06, 0x02, 0x00}));
			EXPECT_EQ(std::memcmp(&CdvdNvmImage[0x180], "JJjpnJJ", 7), 0);
			CdvdWriteNvramFile();
			EXPECT_EQ(FileBytes("bios.nvm"), std::vector<std::uint8_t>(CdvdNvmImage.begin(), CdvdNvmImage.end()));
			{
				// A fresh capture makes sure the message comes from this second save, which has
				// nothing new to write.
				LogCapture log;
				CdvdWriteNvramFile();
				EXPECT_TRUE(log.contains("NVRAM has not changed, not writing to disk."));
			}

			// An image whose region parameters are blank is filled in.
			std::vector<std::uint8_t> blank(1024, 0);
			// This marker shows how far the refill goes: the byte is not a region parameter, yet
			// it ends up as region 0's default of 0x20.
			blank[0x2C0] = 0x99;
			ASSERT_TRUE(FileSystem::WriteWholeFile(m_dir.file("bios.nvm"), blank.data(), blank.size()));
			LogCapture log;
			CdvdReadNvramFile();
			EXPECT_TRUE(log.contains("Language or Region Parameters missing, filling in defaults"));
			EXPECT_EQ(CdvdNvmImage[0x2C0], 0x20);
		}

		TEST_F(CdvdNvm, BoundedCopiesAndConfigurationBlocks)
		{
			BiosInfo.Version = 0x220;
			CdvdNvmImage.fill(0x5A);
			std::uint8_t out[16];
			std::memset(out, 0xEE, sizeof(out));
			LogCapture log;
			// Only offsets 1020 to 1023 lie inside the 1024-byte image, so four bytes are copied
			// and the other twelve must be zeroed. The 0xEE fill shows that they really are
			// written.
			CdvdReadNvm(out, 1020, 16);
			EXPECT_TRUE(log.contains("CDVD: Out of bounds NVRAM read: offset=1020, bytes=16"));
			for (int i = 0; i < 16; i++)
				EXPECT_EQ(out[i], i < 4 ? 0x5A : 0) << i;
			const std::uint8_t in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
			// Two bytes fit, at 1022 and 1023; the other fourteen are dropped.
			CdvdWriteNvm(in, 1022, 16);
			EXPECT_EQ(CdvdNvmImage[1022], 1);
			EXPECT_EQ(CdvdNvmImage[1023], 2);
			CdvdWriteNvm(in, 2000, 16);

			// Area 1 read: block 1 carries the small-image flag.
			CdvdState = {};
			// For this BIOS version area 1 starts at 0x2B0, so block 1 is at 0x2C0 and its byte 2
			// at 0x2C2. Each successful read moves on to the next block.
			CdvdState.ConfigArea = 1;
			CdvdState.ConfigBlockCount = 3;
			BiosInfo.SmallImage = true;
			CdvdNvmImage.fill(0);
			std::array<std::uint8_t, 16> block;
			EXPECT_EQ(CdvdReadConfigBlock(block), 0);
			EXPECT_EQ(block[2], 0);
			EXPECT_EQ(CdvdReadConfigBlock(block), 0);
			EXPECT_EQ(block[2], 0x80);
			// The flag is added to the returned copy only; the stored byte stays 0.
			EXPECT_EQ(CdvdNvmImage[0x2B0 + 16 + 2], 0);
			block.fill(0x11);
			EXPECT_EQ(CdvdReadConfigBlock(block), 0);
			EXPECT_EQ(block, (std::array<std::uint8_t, 16>{}));
			// Past the count: refused, the destination untouched.
			CdvdState.ConfigBlockIndex = 3;
			block.fill(0x11);
			EXPECT_EQ(CdvdReadConfigBlock(block), 1);
			EXPECT_EQ(block[0], 0x11);

			// A write transfer: reads answer 0x80, writes land in area 0.
			CdvdState = {};
			CdvdState.ConfigMode = 1;
			CdvdState.ConfigBlockCount = 1;
			// The refused read must not use up the block: the count is 1, and the write that
			// follows still succeeds. The second write is then past the count and answers 1.
			EXPECT_EQ(CdvdReadConfigBlock(block), 1);
			EXPECT_EQ(block[0], 0x80);
			EXPECT_EQ(CdvdWriteConfigBlock(std::span<const std::uint8_t, 16>(in, 16)), 0);
			EXPECT_EQ(std::memcmp(&CdvdNvmImage[0x270], in, 16), 0);
			EXPECT_EQ(CdvdWriteConfigBlock(std::span<const std::uint8_t, 16>(in, 16)), 1);
		}

		class CdvdClock : public CdvdDriveTest
		{
		protected:
			void OneSecond()
			{
				// Leaves the accumulator one tick short of a full second, so the single vsync
				// below completes it at any refresh rate.
				CdvdState.RtcTickAccumulator = GetVideoModeRefreshRate() - 1.0;
				CdvdVsyncUpdate();
			}
			void SetRtc(int year, int month, int day, int hour, int minute, int second)
			{
				// The clock holds plain binary values, seconds first, with byte 3 unused and the
				// year as two digits. Rtc() returns the same fields year first and skips byte 3.
				const std::uint8_t rtc[7] = {std::uint8_t(second), std::uint8_t(minute), std::uint8_t(hour), 0, std::uint8_t(day),
					std::uint8_t(month), std::uint8_t(year)};
				std::memcpy(CdvdState.Rtc, rtc, 7);
			}
			std::vector<int> Rtc() const
			{
				const std::uint8_t* r = CdvdState.Rtc;
				return {r[6], r[5], r[4], r[2], r[1], r[0]};
			}
		};

		TEST_F(CdvdClock, RollsOverMonthsLeapDaysAndTheCentury)
		{
			struct Case
			{
				std::vector<int> from;
				std::vector<int> to;
			};
			// Year 24 is a leap year and 23 is not, so 28 February leads to the 29th in one and to
			// 1 March in the other. Year 99 wraps to 0.
			const Case cases[] = {
				{{24, 2, 28, 23, 59, 59}, {24, 2, 29, 0, 0, 0}},
				{{24, 2, 29, 23, 59, 59}, {24, 3, 1, 0, 0, 0}},
				{{23, 2, 28, 23, 59, 59}, {23, 3, 1, 0, 0, 0}},
				{{99, 12, 31, 23, 59, 59}, {0, 1, 1, 0, 0, 0}},
				{{23, 4, 30, 23, 59, 59}, {23, 5, 1, 0, 0, 0}},
				// A month the guest set outside 1-12 counts 31 days.
				{{23, 14, 31, 23, 59, 59}, {24, 1, 1, 0, 0, 0}},
			};
			for (const Case& c : cases)
			{
				SetRtc(c.from[0], c.from[1], c.from[2], c.from[3], c.from[4], c.from[5]);
				OneSecond();
				EXPECT_EQ(Rtc(), c.to);
			}
		}

		TEST_F(CdvdClock, ResetTakesItsTimeBaseAndLogsTheZone)
		{
			CurrentConfig.ManuallySetRealTimeClock = true;
			CurrentConfig.RtcYear = 23;
			CurrentConfig.RtcMonth = 5;
			CurrentConfig.RtcDay = 6;
			CurrentConfig.RtcHour = 20;
			CurrentConfig.RtcMinute = 8;
			CurrentConfig.RtcSecond = 9;
			// Zone -90 minutes with daylight saving (s = -30 minutes).
			BiosInfo.OsdConfigRead = true;
			// The zone is a signed 11-bit count of minutes in the top bits of the word: -90 is
			// stored as 0x800 - 90 = 0x7A6.
			BiosInfo.OsdConfigWord1 = static_cast<std::uint32_t>((0x800 - 90) & 0x7FF) << 21;
			BiosInfo.OsdConfigWord2[1] = 0x80;
			{
				LogCapture log;
				CdvdResetDrive();
				EXPECT_TRUE(log.contains("Time Zone Offset: GMT-01:30"));
				EXPECT_TRUE(log.contains("DST: Summer Time"));
				EXPECT_TRUE(log.contains("System Time Basis: Manual RTC"));
				EXPECT_TRUE(log.contains("Resulting System Time: 2023-05-07 05:38:09"));
			}
			// The manual time is local and the clock runs nine hours ahead of GMT. 20:08:09 less
			// the offset of -30 minutes is 20:38:09, and nine hours more gives 05:38:09 on the
			// next day.
			EXPECT_EQ(Rtc(), (std::vector<int>{23, 5, 7, 5, 38, 9}));
			CurrentConfig.ManuallySetRealTimeClock = false;

			BiosInfo.OsdConfigWord1 = 60u << 21;
			BiosInfo.OsdConfigWord2[1] = 0;
			InputRecording::SetRunningForTest(true);
			{
				LogCapture log;
				CdvdResetDrive();
				EXPECT_TRUE(log.contains("Time Zone Offset: GMT+01:00"));
				EXPECT_TRUE(log.contains("System Time Basis: Default Input Recording Time"));
			}
			InputRecording::SetRunningForTest(false);
			// 2020-03-04 00:00 + 1 h - 9 h.
			EXPECT_EQ(Rtc(), (std::vector<int>{20, 3, 3, 16, 0, 0}));

			LogCapture log;
			// With neither the manual clock nor a recording active, the host's time is used. It
			// changes from run to run, so only the log line is checked.
			CdvdResetDrive();
			EXPECT_TRUE(log.contains("System Time Basis: Operating System Time"));
			// The drive fixture does not restore BiosInfo, so the zone settings are cleared by
			// hand.
			BiosInfo.OsdConfigRead = false;
			BiosInfo.OsdConfigWord1 = 0;
		}

		TEST_F(CdvdClock, ADiscSwapOpensClosesSeeksAndSpinsUpOverNineSeconds)
		{
			LogCapture log;
			CdvdSwapDisc();
			std::vector<std::pair<int, std::uint8_t>> status;
			for (int second = 1; second <= 9; second++)
			{
				OneSecond();
				status.emplace_back(second, CdvdState.DriveStatus);
			}
			// Index 0 is the state after the first second, so these checks look at seconds 1, 4,
			// 7, 8 and 9.
			EXPECT_EQ(status[0].second, CDVD_STATUS_TRAY_OPEN);
			EXPECT_EQ(status[3].second, CDVD_STATUS_STOP);
			EXPECT_EQ(status[6].second, CDVD_STATUS_SEEK);
			EXPECT_EQ(status[7].second, CDVD_STATUS_SEEK);
			EXPECT_EQ(status[8].second, CDVD_STATUS_PAUSE);
			EXPECT_EQ(CdvdState.ReadyFlags, CDVD_READY_IDLE);
			for (const char* line : {"Open virtual disk tray", "Simulating ejected media", "Close virtual disk tray", "Detecting media",
					 "Seeking new disc", "Media ready to use"})
				EXPECT_TRUE(log.contains(line)) << line;
			EXPECT_EQ(CdvdState.IrqFlags & CDVD_IRQ_MEDIA_CHANGED, CDVD_IRQ_MEDIA_CHANGED);
		}

		TEST_F(CdvdClock, MediaChangeDuringAFastBootSeeksAtOnce)
		{
			VMManager::BootStateForTest().fast_boot_running = true;
			LogCapture log;
			CdvdMediaChanged();
			// Cleared before the checks because the flag is shared, and because the second media
			// change below must take the ordinary path through the tray.
			VMManager::BootStateForTest().fast_boot_running = false;
			EXPECT_TRUE(log.contains("Seeking new media"));
			EXPECT_EQ(CdvdState.TrayState, CDVD_TRAY_SEEKING);
			EXPECT_EQ(CdvdState.DriveStatus, CDVD_STATUS_SEEK);
			EXPECT_EQ(CdvdState.TrayTimer, 3);

			CdvdMediaChanged();
			EXPECT_TRUE(log.contains("Ejecting media"));
			EXPECT_EQ(CdvdState.TrayState, CDVD_TRAY_CLOSING);
		}
	} // namespace
} // namespace kvex::test
