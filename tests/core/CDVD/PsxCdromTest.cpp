/*
 * Drives the CD controller through its four byte-wide registers, as IOP code would, and checks its
 * answers, timing, data transfer and saved state. A command write schedules the command event;
 * running that event produces an interrupt type and response bytes, and acknowledging them clears
 * the way for a second stage or the next command. Command 0x06 also arms a separate read event,
 * which brings in sectors that leave through the data register or DMA channel 3, both advancing
 * one transfer position. The controller state is global, so tests that loop over cases reset it on
 * each pass.
 */
#include "CdvdDriveFixture.h"

#include "core/CDVD/PsxCdrom.h"
#include "core/CDVD/PsxCdromState.h"
#include "core/VMManager/SaveState.h"

#include <cstring>
#include <string>

namespace kvex::test
{
	namespace
	{
		constexpr std::uint32_t CDROM = 0x1F801800;
		constexpr std::uint32_t CDROM_DEST = 0x20000;

		class PsxCdromTest : public CdvdDriveTest
		{
		protected:
			void SetUp() override
			{
				CdvdDriveTest::SetUp();
				// Sector 100 starts at 00:03:25 (150 sectors of lead-in).
				PsxCdromSetSpeed(CdvdState.SpeedFactor);
			}

			static std::uint8_t Reg(std::uint32_t r) { return IopMemory::Read8(CDROM + r); }
			static void SetReg(std::uint32_t r, std::uint8_t v) { IopMemory::Write8(CDROM + r, v); }

			// Bank 0 has to be selected first, because Stage and Acknowledge leave bank 1 active,
			// where register 2 is the interrupt enable and not the parameter queue. The code goes
			// last, since writing it starts the command with the parameters queued so far.
			static void Command(std::uint8_t code, const std::vector<std::uint8_t>& params = {})
			{
				SetReg(0, 0);
				for (const std::uint8_t p : params)
					SetReg(2, p);
				SetReg(1, code);
			}

			// Runs the controller event, then reads the interrupt type and the response bytes in
			// bank 1.
			std::pair<std::uint8_t, std::vector<std::uint8_t>> Stage()
			{
				EXPECT_TRUE(m_rig.RunIopUntilEvent(IOP_EVENT_CDROM_COMMAND));
				SetReg(0, 1);
				// The upper three bits read as ones, so type 3 arrives as 0xE3 and must be masked.
				const std::uint8_t type = Reg(3) & 0x1F;
				std::vector<std::uint8_t> bytes;
				// Each read of register 1 takes one response byte, and ResultReady drops after the
				// last.
				while (PsxCdrom.ResultReady)
					bytes.push_back(Reg(1));
				return {type, bytes};
			}

			// Writing 7 to register 3 in bank 1 clears the three interrupt type bits.
			static void Acknowledge()
			{
				SetReg(0, 1);
				SetReg(3, 7);
			}
		};

		TEST_F(PsxCdromTest, BankedRegisters)
		{
			SetReg(0, 0);
			EXPECT_EQ(Reg(0), 0x18);
			// The parameter queue holds eight bytes; the last two of these ten writes are dropped.
			for (int i = 0; i < 10; i++)
				SetReg(2, static_cast<std::uint8_t>(i));
			EXPECT_EQ(PsxCdrom.ParamCount, 8);
			SetReg(0, 1);
			SetReg(2, 0x1F);
			EXPECT_EQ(PsxCdrom.IrqEnable, 0x1F);
			SetReg(2, 7);
			EXPECT_EQ(PsxCdrom.ParamCount, 0);
			EXPECT_EQ(PsxCdrom.Control, 0);

			PsxCdrom.IrqType = 3;
			// The type is visible only in bank 1, as 0xE0 | 3; bank 0 reads all ones for the same
			// register.
			SetReg(0, 0);
			EXPECT_EQ(Reg(3), 0xFF);
			SetReg(0, 1);
			EXPECT_EQ(Reg(3), 0xE3);
			EXPECT_EQ(IopHwRead<std::uint8_t>(CDROM + 3), 0xE3);
		}

		TEST_F(PsxCdromTest, CommandStagesAndAnswers)
		{
			// A secondType of 0 means the command ends with its first answer. Type 3 acknowledges
			// a command and type 2 completes it.
			struct Case
			{
				std::uint8_t code;
				std::vector<std::uint8_t> params;
				std::uint8_t type;
				std::vector<std::uint8_t> result;
				std::uint8_t secondType;
				std::vector<std::uint8_t> second;
			};
			const std::vector<Case> cases = {
				{0x19, {0x20}, 3, {0x98, 0x06, 0x10, 0xC3}, 0, {}},
				{0x19, {0x22}, 3, {'f', 'o', 'r', ' ', 'E', 'u', 'r', 'o'}, 0, {}},
				{0x19, {0x24}, 3, {'C', 'X', 'D', '2', '9', '4', '0', 'Q'}, 0, {}},
				{0x1A, {}, 3, {0x02}, 2, {0x00, 0x80, 0x00, 0x00, 'K', 'L', 'O', 'M'}},
				{0x0A, {}, 3, {0x02}, 2, {0x02}},
				{0x01, {}, 3, {0x00}, 0, {}},
				{0x13, {}, 3, {0x02, 0x01, 0x01}, 0, {}},
				{0x14, {0x01}, 3, {0x02, 0x00, 0x02, 0x00}, 0, {}},
				{0x0F, {}, 3, {0x02, 0x00, 0x01, 0x01, 0x00, 0x00}, 0, {}},
				{0x1C, {}, 3, {0x02}, 0, {}},
				{0x08, {}, 2, {0x00}, 0, {}},
			};
			for (const Case& c : cases)
			{
				// Without a reset, the drive status and InitDone left by one command would leak
				// into the next answer. The interrupt status is cleared as well, so the bit tested
				// later belongs to this command.
				PsxCdromReset();
				IopHwWrite32(IOP_I_STAT, 0);
				Command(c.code, c.params);
				// Bit 0x80 marks the controller as busy from the command write on, before the
				// event has run.
				EXPECT_EQ(PsxCdrom.Control & 0x80, 0x80);
				EXPECT_EQ(m_rig.IopEventDelay(IOP_EVENT_CDROM_COMMAND), 2048);
				const auto [type, result] = Stage();
				EXPECT_EQ(type, c.type) << std::hex << int(c.code);
				EXPECT_EQ(result, c.result) << std::hex << int(c.code);
				EXPECT_NE(IopHwRead32(IOP_I_STAT) & (1u << IOP_IRQ_CDVD), 0u);
				Acknowledge();
				if (c.secondType == 0)
				{
					EXPECT_FALSE(iopRegs.pendingEvents & (1u << IOP_EVENT_CDROM_COMMAND)) << std::hex << int(c.code);
					continue;
				}
				EXPECT_EQ(m_rig.IopEventDelay(IOP_EVENT_CDROM_COMMAND), 2048);
				const auto [second_type, second] = Stage();
				EXPECT_EQ(second_type, c.secondType) << std::hex << int(c.code);
				EXPECT_EQ(second, c.second) << std::hex << int(c.code);
				EXPECT_EQ(PsxCdrom.InitDone, c.code == 0x0A ? 1 : 0);
			}
		}

		TEST_F(PsxCdromTest, SetlocZeroKeepsTheLastSeekAndUnknownCommandsOnlyLog)
		{
			// Parameters are BCD while TargetMsf holds plain numbers, so 0x25 becomes 25. 00:03:25
			// is 3 * 75 + 25 = 250 frames, less 150 of lead-in: sector 100.
			Command(0x02, {0x00, 0x03, 0x25});
			Stage();
			Acknowledge();
			Command(0x15);
			Stage();
			Acknowledge();
			// Command 0x15 answers twice, so its completion has to be taken before the next
			// command.
			Stage();
			Acknowledge();
			Command(0x02, {0x00, 0x00, 0x00});
			EXPECT_EQ(PsxCdrom.TargetMsf[0], 0);
			EXPECT_EQ(PsxCdrom.TargetMsf[1], 3);
			EXPECT_EQ(PsxCdrom.TargetMsf[2], 25);
			Stage();
			Acknowledge();

			LogCapture log;
			// An unknown command never sets the busy bit, so there is no stage to run here.
			Command(0x1D);
			EXPECT_TRUE(log.contains("Unknown CD Cmd: 1d"));
			EXPECT_EQ(PsxCdrom.Control & 0x80, 0);
		}

		TEST_F(PsxCdromTest, ReadDeliversSectorsAtTheSectorTimeThroughDataAndDma)
		{
			// Single speed delivers 75 sectors per second, which gives the IOP cycles for one
			// sector; mode bit 0x80 halves that.
			const std::uint32_t full = IopClockHz / (CdvdState.SpeedFactor * 75);
			for (const bool double_speed : {false, true})
			{
				PsxCdromReset();
				PsxCdromSetSpeed(CdvdState.SpeedFactor);
				Command(0x0E, {static_cast<std::uint8_t>(double_speed ? 0x80 : 0x00)});
				Stage();
				Acknowledge();
				Command(0x02, {0x00, 0x03, 0x25});
				Stage();
				Acknowledge();
				Command(0x06);
				const auto [ack, bytes] = Stage();
				EXPECT_EQ(ack, 3);
				EXPECT_EQ(m_rig.IopEventDelay(IOP_EVENT_CDROM_READ), static_cast<std::int32_t>(double_speed ? full / 2 : full));
				Acknowledge();
				ASSERT_TRUE(m_rig.RunIopUntilEvent(IOP_EVENT_CDROM_READ));
				EXPECT_EQ(PsxCdrom.IrqType, 1);
				EXPECT_EQ(Reg(0) & 0x40, 0x40) << "a sector waits";
				Acknowledge();
				SetReg(0, 0);
				// The request opens the sector for reading. Without mode bit 0x20 the window
				// starts 12 bytes into the transfer buffer.
				SetReg(3, 0x80);
				// The data register hands out the 2048 data bytes first.
				EXPECT_EQ(Reg(2), SectorPattern(100)[0]);
				EXPECT_EQ(Reg(2), SectorPattern(100)[1]);
				// Two bytes were already taken by hand, so this DMA starts at data byte 2. Its
				// 2048 bytes cover the remaining 2046 and two bytes beyond the data.
				m_rig.StartIopDma(3, CDROM_DEST, 0x00010000 | (2048 / 4), 0x11000000);
				EXPECT_EQ(std::memcmp(Ram(CDROM_DEST), SectorPattern(100).data() + 2, 2046), 0);
				// The next DMA runs past the 2352 bytes of the sector: the rest comes as zeros.
				std::memset(IopMemory::Block() + CDROM_DEST + 0x1000, 0xEE, 1024);
				// The position is now 12 + 2 + 2048 = 2062, which leaves 2352 - 2062 = 290 bytes
				// of the sector for a 1024-byte transfer.
				m_rig.StartIopDma(3, CDROM_DEST + 0x1000, 0x00010000 | (1024 / 4), 0x11000000);
				EXPECT_EQ(std::memcmp(Ram(CDROM_DEST + 0x1000), PsxCdrom.TransferBuffer + 2062, 290), 0);
				const std::vector<std::uint8_t> zeros(1024 - 290, 0);
				EXPECT_EQ(std::memcmp(Ram(CDROM_DEST + 0x1000 + 290), zeros.data(), zeros.size()), 0);
				// A delivered sector moves the target on by one frame, from 25 to 26.
				EXPECT_EQ(PsxCdrom.TargetMsf[2], 26);
				Command(0x09);
				Stage();
				Acknowledge();
				Stage();
				Acknowledge();
				EXPECT_EQ(PsxCdrom.ReadingFlag, 0);
			}
		}

		TEST_F(PsxCdromTest, WholeSectorWindowAndReadsPastTheBuffer)
		{
			// Mode bit 0x20 selects the whole sector, so the window starts at buffer byte 0
			// instead of 12.
			PsxCdrom.Mode = 0x20;
			PsxCdrom.DataRequested = 0;
			PsxCdrom.TransferBuffer[0] = 0xAB;
			SetReg(0, 0);
			SetReg(3, 0x80);
			EXPECT_EQ(PsxCdrom.TransferPosition, 0u);
			EXPECT_EQ(Reg(2), 0xAB);
			// A second request while one is active changes nothing.
			SetReg(3, 0x80);
			// One byte has been read; a request that started over would have put this back to 0.
			EXPECT_EQ(PsxCdrom.TransferPosition, 1u);
			// 2351 is the last byte of the sector, and reads beyond it return 0 instead of running
			// on into other memory.
			PsxCdrom.TransferPosition = 2351;
			PsxCdrom.TransferBuffer[2351] = 0xCD;
			EXPECT_EQ(Reg(2), 0xCD);
			EXPECT_EQ(Reg(2), 0);
			EXPECT_EQ(Reg(2), 0);
		}

		TEST_F(PsxCdromTest, ReadErrorsRetryWithTypeFive)
		{
			ScriptedDiscState().failingSectors.insert(100);
			LogCapture log;
			Command(0x02, {0x00, 0x03, 0x25});
			Stage();
			Acknowledge();
			Command(0x06);
			Stage();
			Acknowledge();
			ASSERT_TRUE(m_rig.RunIopUntilEvent(IOP_EVENT_CDROM_READ));
			EXPECT_TRUE(log.contains("CD err"));
			EXPECT_EQ(PsxCdrom.IrqType, 5);
			EXPECT_EQ(PsxCdrom.DriveStat & 1, 1);
			// The read event stays armed after the failure, and the target does not advance.
			EXPECT_TRUE(iopRegs.pendingEvents & (1u << IOP_EVENT_CDROM_READ));
			EXPECT_EQ(PsxCdrom.TargetMsf[2], 25) << "the same sector again";
		}

		TEST_F(PsxCdromTest, AutoPauseStopsAtTheEndOfAFile)
		{
			Command(0x0E, {0x02});
			Stage();
			Acknowledge();
			Command(0x02, {0x00, 0x03, 0x25});
			Stage();
			Acknowledge();
			Command(0x06);
			Stage();
			Acknowledge();
			// The fetched sector marks the end of its file.
			PsxCdrom.ReadResult = 1;
			PsxCdrom.TransferBuffer[6] = 0x80;
			LogCapture log;
			ASSERT_TRUE(m_rig.RunIopUntilEvent(IOP_EVENT_CDROM_READ));
			EXPECT_TRUE(log.contains("CD AutoPausing Read"));
			// The pause is queued as if command 0x09 had been given, and no further sector is
			// scheduled.
			EXPECT_EQ(PsxCdrom.PendingIrq, 0x09);
			EXPECT_FALSE(iopRegs.pendingEvents & (1u << IOP_EVENT_CDROM_READ));
		}

		TEST_F(PsxCdromTest, SectionRoundTripsAndDamagedOnesFail)
		{
			PsxCdrom.TransferPosition = 100;
			PsxCdrom.TransferBuffer[5] = 0x77;
			std::vector<std::uint8_t> bytes;
			memSavingState saver(bytes);
			ASSERT_TRUE(FreezePsxCdrom(saver));
			// The section has a fixed size behind its tag, so a change to the saved fields shows
			// up here.
			EXPECT_EQ(bytes.size(), SaveStateTagSize + 39352u);
			// The reset wipes the two values, so finding them again proves that they came from the
			// section.
			PsxCdromReset();
			memLoadingState loader(bytes);
			ASSERT_TRUE(FreezePsxCdrom(loader));
			EXPECT_EQ(PsxCdrom.TransferPosition, 100u);
			EXPECT_EQ(PsxCdrom.TransferBuffer[5], 0x77);

			struct Case
			{
				std::size_t offset;
				std::uint8_t value;
			};
			// Each case changes one byte, at an offset counted from the end of the tag, to a value
			// the loader must refuse.
			for (const Case c : {Case{2360 + 1, 0x10}, Case{2388, 9}, Case{2389, 200}, Case{2390, 9}, Case{2391, 9}})
			{
				std::vector<std::uint8_t> damaged = bytes;
				damaged[SaveStateTagSize + c.offset] = c.value;
				memLoadingState bad(damaged);
				EXPECT_FALSE(FreezePsxCdrom(bad)) << c.offset;
				// A refused section must leave the position at the 100 set by the good load.
				EXPECT_EQ(PsxCdrom.TransferPosition, 100u);
			}
		}
	} // namespace
} // namespace kvex::test
