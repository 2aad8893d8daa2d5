// The ATA task file: the reset signature, the disabled disk and drive 1, the HOB read flag,
// writes dropped while busy, ATA_R_CONTROL's interrupt enable, software reset and HOB bits, and
// how the two resets treat the DMA modes.
#include "AtaTestFixture.h"
#include "LogCapture.h"

namespace
{
	using namespace kvex::test;

	class AtaRegisters : public AtaTest
	{
	};

	TEST_F(AtaRegisters, ConstructionLeavesTheResetSignature)
	{
		EXPECT_EQ(Status(), 0x50u);
		EXPECT_EQ(Error(), 1u);
		EXPECT_EQ(Ata(AtaAddr::COUNT), 1u);
		EXPECT_EQ(Ata(AtaAddr::LBA_LOW), 1u);
		EXPECT_EQ(Ata(AtaAddr::LBA_MID), 0u);
		EXPECT_EQ(Ata(AtaAddr::LBA_HIGH), 0u);
		EXPECT_EQ(Ata(AtaAddr::DEVICE), 0u);
		// Interrupts start disabled: a command leaves the line low.
		AtaCommand(0xe1, 0, 0);
		EXPECT_FALSE(AtaLineRaised());
	}

	TEST_F(AtaRegisters, DisabledDiskAndDriveOne)
	{
		// Ethernet keeps the window open while the disk is off.
		CurrentConfig.DEV9.EthEnable = true;
		CurrentConfig.DEV9.HddEnable = false;
		EXPECT_EQ(Status(), 0xff7fu);
		EXPECT_EQ(AltStatus(), 0xff7fu);
		CurrentConfig.DEV9.HddEnable = true;

		SetAta(AtaAddr::COUNT, 0x33);
		SetAta(AtaAddr::DEVICE, 0x10);
		for (const std::uint32_t address : {AtaAddr::ERROR, AtaAddr::COUNT, AtaAddr::LBA_LOW, AtaAddr::LBA_MID, AtaAddr::LBA_HIGH, AtaAddr::STATUS, AtaAddr::CONTROL})
			EXPECT_EQ(Ata(address), 0u) << std::hex << address;
		EXPECT_EQ(Ata(AtaAddr::DEVICE), 0x10u);
		SetAta(AtaAddr::DEVICE, 0x00);
		EXPECT_EQ(Ata(AtaAddr::COUNT), 0x33u);
		EXPECT_EQ(Status(), 0x50u);
	}

	TEST_F(AtaRegisters, HobFlagHoldsUntilTheNextTaskFileOrCommandWrite)
	{
		struct Case
		{
			const char* name;
			std::uint32_t clearing_address;
			std::uint16_t clearing_value;
		};
		const Case cases[] = {
			{"features write", AtaAddr::ERROR, 0x00},
			{"sector count write", AtaAddr::COUNT, 0x56},
			{"command write", AtaAddr::STATUS, 0xe1},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetAta(AtaAddr::COUNT, 0x12);
			SetAta(AtaAddr::COUNT, 0x34);
			SetAta(AtaAddr::LBA_HIGH, 0xab);
			SetAta(AtaAddr::LBA_HIGH, 0xcd);
			SetAta(AtaAddr::CONTROL, 0x82);
			EXPECT_EQ(Ata(AtaAddr::COUNT), 0x12u);
			EXPECT_EQ(Ata(AtaAddr::LBA_HIGH), 0xabu);
			// A clear bit 7 leaves the flag; a device write or a status read does too.
			SetAta(AtaAddr::CONTROL, 0x02);
			SetAta(AtaAddr::DEVICE, 0x40);
			Status();
			EXPECT_EQ(Ata(AtaAddr::COUNT), 0x12u);
			SetAta(c.clearing_address, c.clearing_value);
			EXPECT_EQ(Ata(AtaAddr::LBA_HIGH), 0xcdu);
			Status();
		}
	}

	TEST_F(AtaRegisters, WritesWhileBusyOrDrqAreDropped)
	{
		SetAta(AtaAddr::LBA_LOW, 0x11);
		AtaCommand(0xec, 0x11, 0);
		ASSERT_EQ(AltStatus() & 0x08, 0x08u);
		LogCapture log(LogLevel::Info);
		SetAta(AtaAddr::LBA_LOW, 0x22);
		SetAta(AtaAddr::DATA, 0x1234);
		EXPECT_EQ(log.lines(), (std::vector<std::string>{"DEV9: ATA: DEVICE BUSY, DROPPING WRITE", "DEV9: ATA: DEVICE BUSY, DROPPING WRITE"}));
		EXPECT_EQ(Ata(AtaAddr::LBA_LOW), 0x11u);
		// The control register still takes its writes: a software reset ends the transfer.
		SetAta(AtaAddr::CONTROL, 0x04);
		EXPECT_EQ(Status(), 0x50u);
		EXPECT_EQ(Ata(AtaAddr::LBA_LOW), 1u);
	}

	TEST_F(AtaRegisters, ControlEnablesAndMasksTheInterrupt)
	{
		SetAta(AtaAddr::CONTROL, 0x00);
		AtaCommand(0xe1, 0, 0);
		EXPECT_TRUE(AtaLineRaised());
		// The status read takes the line down.
		Status();
		EXPECT_FALSE(AtaLineRaised());

		// Masked: the completion stays pending and is raised once nIEN clears again.
		SetAta(AtaAddr::CONTROL, 0x02);
		AtaCommand(0xe1, 0, 0);
		EXPECT_FALSE(AtaLineRaised());
		SetAta(AtaAddr::CONTROL, 0x00);
		EXPECT_TRUE(AtaLineRaised());
		Status();
		SetAta(AtaAddr::CONTROL, 0x02);
		SetAta(AtaAddr::CONTROL, 0x00);
		EXPECT_FALSE(AtaLineRaised());

		// Selecting drive 1 takes the line down; back on drive 0 a pending one comes again.
		AtaCommand(0xe1, 0, 0);
		ASSERT_TRUE(AtaLineRaised());
		SetAta(AtaAddr::DEVICE, 0x10);
		EXPECT_FALSE(AtaLineRaised());
		SetAta(AtaAddr::DEVICE, 0x00);
		EXPECT_TRUE(AtaLineRaised());
	}

	TEST_F(AtaRegisters, ResetsAndTheDmaModes)
	{
		// Word 63 shows the MDMA mode (0x0100 << mode), word 88 the UDMA mode, word 51 the PIO
		// mode, word 59 the multiple count.
		struct Case
		{
			const char* name;
			std::uint8_t transfer_mode;
			bool control_reset;
			std::uint16_t word63;
			std::uint16_t word88;
		};
		const Case cases[] = {
			{"UDMA 2, ATA_R_CONTROL reset keeps it", 66, true, 0x0007, 0x047f},
			{"UDMA 2, IF_CTRL reset drops it", 66, false, 0x0407, 0x007f},
			{"MDMA 1, ATA_R_CONTROL reset goes back to MDMA 2", 33, true, 0x0407, 0x007f},
			{"MDMA 1, IF_CTRL reset goes back to MDMA 2", 33, false, 0x0407, 0x007f},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetFeature(0x03, 9); // PIO 1
			SetFeature(0x03, c.transfer_mode);
			AtaCommand(0xc6, 0, 16);
			SetAta(AtaAddr::CONTROL, 0x00);
			if (c.control_reset)
			{
				SetAta(AtaAddr::CONTROL, 0x04);
				SetAta(AtaAddr::CONTROL, 0x02);
			}
			else
			{
				SetSpeed(0x64, 0x0000);
				SetSpeed(0x64, 0x0040);
			}
			EXPECT_EQ(Status(), 0x50u);
			EXPECT_EQ(Error(), 1u);
			const std::vector<std::uint16_t> id = Identify();
			EXPECT_EQ(id[51], 0x0400u);
			EXPECT_EQ(id[59], 0x0180u);
			EXPECT_EQ(id[63], c.word63);
			EXPECT_EQ(id[88], c.word88);
			// Both resets leave interrupts disabled.
			EXPECT_FALSE(AtaLineRaised());
			Status();
			// Back to the defaults for the next case.
			SetSpeed(0x64, 0x0000);
			SetSpeed(0x64, 0x0040);
		}
	}
} // namespace
