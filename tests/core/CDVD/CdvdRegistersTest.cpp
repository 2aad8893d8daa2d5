/*
 * Checks the drive's register window as a program on the IOP sees it: plain reads and writes,
 * parameter queues, the interrupt flags and the answers of both command sets. N commands take
 * their parameters through 0x05 and start with a write to 0x04. S commands use 0x17 and 0x16, and
 * their results are read from 0x18 until the status shows an empty queue. Tests also set the
 * global drive state directly to reach a condition, so the order matters where one step builds on
 * the last.
 */
#include "CdvdDriveFixture.h"

#include "core/CDVD/Nvram.h"
#include "core/VMManager/VMManager.h"

#include <cstring>

namespace kvex::test
{
	namespace
	{
		struct HeadCase
		{
			std::uint32_t sector;
			std::uint8_t minute, second, frame;
		};

		TEST_F(CdvdDriveTest, HeadPositionReadsAsBcdWithSecondsPastFiftyNine)
		{
			// Two seconds are added to the position without a carry into the minute. Sector 4500 +
			// 58 * 75 + 3 is 1 minute, 58 seconds, frame 3, so the seconds read 0x60 and the
			// minute stays 0x01.
			const HeadCase cases[] = {
				{0, 0x00, 0x02, 0x00},
				{4500 + 58 * 75 + 3, 0x01, 0x60, 0x03},
				{4500 * 12 + 59 * 75 + 74, 0x12, 0x61, 0x74},
			};
			for (const HeadCase& c : cases)
			{
				CdvdState.HeadSector = c.sector;
				EXPECT_EQ(Read(0x0C), c.minute) << c.sector;
				EXPECT_EQ(Read(0x0D), c.second) << c.sector;
				EXPECT_EQ(Read(0x0E), c.frame) << c.sector;
			}
		}

		TEST_F(CdvdDriveTest, PlainRegistersAndUnknownOffsets)
		{
			LogCapture log;
			CdvdState.ErrorCode = 0x22;
			EXPECT_EQ(Read(0x06), 0x22);
			// The first read hands over the error code and clears it, so a second read gives 0.
			EXPECT_EQ(Read(0x06), 0x00);
			EXPECT_EQ(Read(0x07), 0);
			EXPECT_EQ(Read(0x15), 0);
			EXPECT_EQ(Read(0x0A), CDVD_STATUS_PAUSE);
			EXPECT_EQ(Read(0x0F), CDVD_TYPE_PS2CD);
			EXPECT_EQ(Read(0x20), 0xFF);
			EXPECT_TRUE(log.contains("IOP Unknown 8bit read from addr 0x1f402020"));
			Write(0x21, 0x5A);
			EXPECT_TRUE(log.contains("IOP Unknown 8bit write to addr 0x1f402021 = 0x5a"));
			// Writing a 1 acknowledges that flag and leaves the others: 0x09 with bit 0 written
			// becomes 0x08.
			CdvdState.IrqFlags = 0x09;
			Write(0x08, 0x01);
			EXPECT_EQ(Read(0x08), 0x08);
		}

		TEST_F(CdvdDriveTest, TypeRegisterFollowsTheTrayAndSpindleRegisterTheSpeedCode)
		{
			struct Case
			{
				std::int32_t tray;
				std::uint8_t type;
				std::uint8_t expected;
			};
			// Tray state 0 shows the disc type itself. State 1 reads 1 even with a disc, state 2
			// narrows the type to 1, 2 or 3 for none, CD or DVD, and states 3 and 4 read 0.
			const Case cases[] = {{0, 0x12, 0x12}, {1, 0x12, 1}, {2, 0, 1}, {2, 0x12, 2}, {2, 0x14, 3}, {3, 0x12, 0}, {4, 0x14, 0}};
			for (const Case& c : cases)
			{
				CdvdState.TrayState = c.tray;
				CdvdState.DiscType = c.type;
				EXPECT_EQ(Read(0x0F), c.expected) << c.tray << " " << int(c.type);
			}
			CdvdState.TrayState = 0;
			CdvdState.DiscSpinning = 1;
			CdvdState.DiscType = 0x12;
			// A control value of 0 gives a code that depends on the medium, 4 for the CD and 18
			// for the DVD. A disc that does not spin reads 0 whatever the control holds.
			CdvdState.SpindleControl = 0;
			EXPECT_EQ(Read(0x13), 4);
			CdvdState.SpindleControl = 0x82;
			EXPECT_EQ(Read(0x13), 1);
			CdvdState.DiscType = 0x14;
			CdvdState.SpindleControl = 0;
			EXPECT_EQ(Read(0x13), 18);
			CdvdState.DiscSpinning = 0;
			EXPECT_EQ(Read(0x13), 0);
		}

		TEST_F(CdvdDriveTest, SeventeenParameterBytesLeaveOneAndLogOneOverflow)
		{
			LogCapture log;
			for (int i = 0; i < 17; i++)
				Write(0x05, static_cast<std::uint8_t>(i));
			// Sixteen bytes fill the queue. The seventeenth, of value 16, empties it, logs the
			// overflow and becomes its first entry.
			EXPECT_EQ(CdvdState.NParamCount, 1);
			EXPECT_EQ(CdvdState.NParams[0], 16);
			int overflows = 0;
			for (const std::string& line : log.lines())
				overflows += line.find("CDVD: NCMD Overflow") != std::string::npos;
			EXPECT_EQ(overflows, 1);
		}

		TEST_F(CdvdDriveTest, CommandErrorsSetTheirCodeAndInterrupt)
		{
			// Wrong parameter count.
			for (int i = 0; i < 10; i++)
				Write(0x05, 0);
			Write(0x04, 0x06);
			EXPECT_EQ(Read(0x06), CDVD_ERROR_PARAMETER);
			EXPECT_EQ(CdvdState.IrqFlags & 1, 1);
			// A refused command still consumes its parameters, so they cannot mix with those of
			// the next one.
			EXPECT_EQ(CdvdState.NParamCount, 0);
			ASSERT_FALSE(m_rig.LinesRaised().empty());
			EXPECT_EQ(m_rig.LinesRaised().back().line, IOP_IRQ_CDVD);

			// Tray open: every command, even 0, fails as not ready.
			Write(0x08, 0xFF);
			CdvdState.ReadyFlags = CDVD_READY_TRAY_OPEN;
			NCommand(0x00, {});
			EXPECT_EQ(Read(0x06), CDVD_ERROR_NOT_READY);

			// Ready without a disc: 0 succeeds, others fail with no disc or tray open.
			Write(0x08, 0xFF);
			CdvdState.ReadyFlags = CDVD_READY_IDLE;
			CdvdState.DiscType = 0;
			NCommand(0x00, {});
			EXPECT_EQ(Read(0x06), 0);
			EXPECT_EQ(CdvdState.IrqFlags & 1, 1);
			Write(0x08, 0xFF);
			NCommand(0x04, {});
			EXPECT_EQ(Read(0x06), CDVD_ERROR_NO_DISC);
			Write(0x08, 0xFF);
			CdvdState.DiscType = 0x12;
			CdvdState.DriveStatus = CDVD_STATUS_TRAY_OPEN;
			NCommand(0x04, {});
			EXPECT_EQ(Read(0x06), CDVD_ERROR_TRAY_OPEN);
		}

		TEST_F(CdvdDriveTest, ASecondCompletionWhileTheBitIsSetOnlyLogs)
		{
			LogCapture log;
			NCommand(0x00, {});
			const std::size_t raised = m_rig.LinesRaised().size();
			// The completion bit is still set from the first command. The second one must clear
			// this flag even though it raises no interrupt.
			CdvdState.AbortPending = 1;
			NCommand(0x0F, {3});
			EXPECT_EQ(m_rig.LinesRaised().size(), raised);
			EXPECT_TRUE(log.contains("CDVD trying to double issue IRQ 1"));
			EXPECT_EQ(CdvdState.AbortPending, 0);
		}

		TEST_F(CdvdDriveTest, SCommandResults)
		{
			struct Case
			{
				std::uint8_t code;
				std::vector<std::uint8_t> params;
				std::vector<std::uint8_t> result;
			};
			// Most answers start with a status byte. Here 0x80 stands for an unknown command or
			// too few clock bytes, and 0x0A with only one of its two address bytes answers 0xFF.
			const std::vector<Case> cases = {
				{0x03, {0xFD}, {0x00, 0x04, 0x12, 0x10, 0x01, 0x30}},
				{0x03, {0xEF}, {0x00, 0x0F, 0x05}},
				{0x03, {0x00}, {0x03, 0x06, 0x02, 0x00}},
				{0x03, {0x77}, {0x81}},
				{0x15, {}, {5}},
				{0x1E, {}, {0, 0x14, 0, 0, 0}},
				{0x20, {}, {0, 1, 0}},
				{0x22, {}, std::vector<std::uint8_t>(10, 0)},
				{0x32, {}, {0, 0}},
				{0x24, {}, {0}},
				{0x0A, {2}, {0xFF}},
				{0x09, {1, 2, 3}, {0x80}},
				{0x7F, {}, {0x80}},
			};
			CdvdMechaVersion = CdvdDefaultMechaVersion;
			for (const Case& c : cases)
			{
				// Parameters have to be queued before the code is written, because that write runs
				// the command with whatever the queue holds.
				for (const std::uint8_t p : c.params)
					Write(0x17, p);
				Write(0x16, c.code);
				std::vector<std::uint8_t> result;
				while (!(Read(0x17) & CDVD_SSTATUS_EMPTY))
					result.push_back(Read(0x18));
				EXPECT_EQ(result, c.result) << std::hex << int(c.code);
				EXPECT_EQ(Read(0x18), 0);
				EXPECT_EQ(Read(0x16), c.code);
			}
		}

		TEST_F(CdvdDriveTest, NvmCommandsAndIdentifiers)
		{
			CdvdNvmImage.fill(0);
			// Identifier A blank: the default model.
			EXPECT_EQ(SCommand(0x12), (std::vector<std::uint8_t>{0, 0x00, 0xAC, 0xFF, 0xFF, 0xFF, 0xFF, 0xB9, 0x86}));
			// The first of these nine bytes is not stored; the identifier is the eight after it.
			// The 0 at the front of the answer is the status, not that byte read back.
			SCommand(0x13, {0, 1, 2, 3, 4, 5, 6, 7, 8});
			EXPECT_EQ(SCommand(0x12), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
			SCommand(0x0B, {0, 3, 0x34, 0x12});
			EXPECT_EQ(SCommand(0x0A, {0, 3}), (std::vector<std::uint8_t>{0, 0x34, 0x12}));
			SCommand(0x38, {9, 8, 7, 6, 5, 4, 3, 2});
			EXPECT_EQ(SCommand(0x37), (std::vector<std::uint8_t>{0, 9, 8, 7, 6, 5, 4, 3, 2}));

			// The region bytes are logged as bounded text: eight bytes without a terminator.
			LogCapture log;
			// Two bytes precede the eight of region text. In the 15-byte answer the text starts at
			// index 3, and index 1 holds 1 << 3 = 8.
			SCommand(0x3E, {0, 0, 'A', 'A', 'e', 'n', 'g', 'A', 'U', 'X'});
			const std::vector<std::uint8_t> region = SCommand(0x36);
			ASSERT_EQ(region.size(), 15u);
			EXPECT_EQ(region[1], 1u << (0x03 & 31));
			EXPECT_EQ(std::string(region.begin() + 3, region.begin() + 11), "AAengAUX");
			EXPECT_TRUE(log.contains("REGION PARAMS = Oceania AAengAUX"));
		}

		TEST_F(CdvdDriveTest, ClockCommandsReadAndSetInBcd)
		{
			// The order is second, minute, hour, an unused byte, day, month, year. The top bit of
			// the month is dropped, so 0x92 becomes 0x12, is kept as 12 and reads back as 0x12.
			SCommand(0x09, {0x59, 0x58, 0x23, 0x00, 0x31, 0x92, 0x24});
			EXPECT_EQ(CdvdState.Rtc[CDVD_RTC_MONTH], 12);
			EXPECT_EQ(SCommand(0x08), (std::vector<std::uint8_t>{0, 0x59, 0x58, 0x23, 0, 0x31, 0x12, 0x24}));
			// Fewer than seven bytes: answered 0x80, the clock stays.
			EXPECT_EQ(SCommand(0x09, {0x01}), (std::vector<std::uint8_t>{0x80}));
			EXPECT_EQ(CdvdState.Rtc[CDVD_RTC_SECOND], 59);
		}
	} // namespace
} // namespace kvex::test
