// The DEV9 window's routing at every width (devices off, ATA before SPEED, the fixed port, unknown
// addresses with their messages, 32-bit SPEED reads of the register image) and the SPEED
// registers' values, accepted modes and messages, IF_CTRL in its written order.
#include "Dev9TestFixture.h"
#include "LogCapture.h"

#include "core/DEV9/Flash.h"

#include <string>

namespace
{
	using namespace kvex::test;

	constexpr std::uint32_t ATA_DATA = 0x10000040;
	constexpr std::uint32_t ATA_LAST = 0x1000005e;
	constexpr std::uint32_t UNKNOWN = 0x10008000;
	constexpr std::uint32_t SMAP_REGISTER = 0x10000100;
	constexpr std::uint32_t FLASH_CMD = 0x10004804;
	constexpr std::uint32_t FLASH_ID = 0x10004814;
	constexpr std::uint32_t PORT_146E = 0x1f80146e;

	class Dev9Routing : public Dev9Test
	{
	};

	TEST_F(Dev9Routing, BothDevicesOffReadZeroAndTakeNothing)
	{
		// Give the window values to hide first.
		SetSpeed(0x2a, 0x0003);
		Dev9WriteRegister16(UNKNOWN, 0x1234);
		Dev9WriteRegister16(SMAP_REGISTER, 0x5678);
		CurrentConfig.DEV9.HddEnable = false;
		CurrentConfig.DEV9.EthEnable = false;

		for (const std::uint32_t address : {DEV9_BASE + 0x02u, DEV9_BASE + 0x2au, ATA_DATA, UNKNOWN, SMAP_REGISTER, FLASH_ID, PORT_146E})
		{
			SCOPED_TRACE(address);
			EXPECT_EQ(Dev9ReadRegister8(address), 0u);
			EXPECT_EQ(Dev9ReadRegister16(address), 0u);
			EXPECT_EQ(Dev9ReadRegister32(address), 0u);
			Dev9WriteRegister8(address, 0xff);
			Dev9WriteRegister16(address, 0xffff);
			Dev9WriteRegister32(address, 0xffffffff);
		}
		// DMA 8 does nothing: no pending buffer, the channel never completes.
		rig().StartIopDma(8, 0x1000, 0x00010080, 0x01000200);
		EXPECT_EQ(dev9.dma8Buffer, nullptr);
		EXPECT_EQ(Dma8Completions(), 0u);

		CurrentConfig.DEV9.HddEnable = true;
		// The drive took none of the writes: the task file still holds the reset signature.
		EXPECT_EQ(Ata(0x10000044), 1u);
		EXPECT_EQ(Ata(0x10000046), 1u);
		EXPECT_EQ(Ata(0x1000004e), 0x50u);
		EXPECT_EQ(Speed(0x2a), 0x0003u);
		EXPECT_EQ(Dev9ReadRegister16(UNKNOWN), 0x1234u);
		EXPECT_EQ(Dev9ReadRegister16(SMAP_REGISTER), 0x5678u);
		// Ethernet alone opens the window as well.
		CurrentConfig.DEV9.HddEnable = false;
		CurrentConfig.DEV9.EthEnable = true;
		EXPECT_EQ(Speed(0x02), 0x0011u);
	}

	TEST_F(Dev9Routing, AtaRangeGoesToTheDriveBeforeTheSpeedRange)
	{
		// Task-file registers keep what the drive makes of a write (the low byte), at both widths,
		// and the register image behind the SPEED range sees none of it.
		for (std::uint32_t address = 0x10000044; address <= 0x1000004a; address += 2)
		{
			Dev9WriteRegister16(address, static_cast<std::uint16_t>(0x1200 | (address & 0xff)));
			EXPECT_EQ(Dev9ReadRegister16(address), address & 0xff) << address;
			Dev9WriteRegister8(address, 0x5a);
			EXPECT_EQ(Dev9ReadRegister8(address), 0x5au) << address;
			EXPECT_EQ(Dev9ImageRead16(address), 0u) << address;
		}
		// The drive's unknown addresses read 0xFF, the empty data register too.
		{
			LogCapture log(LogLevel::Info);
			EXPECT_EQ(Dev9ReadRegister16(0x10000050), 0xffu);
			EXPECT_EQ(Dev9ReadRegister16(ATA_DATA), 0xffu);
			EXPECT_EQ(log.lines(), std::vector<std::string>{"DEV9: ATA: Unknown 16bit read at address 10000050"});
		}
		// 0x1000003E and 0x10000060 are SPEED addresses again: the drive sees none of it.
		Dev9WriteRegister16(ATA_DATA - 2, 0x1234);
		Dev9WriteRegister16(ATA_LAST + 2, 0x5678);
		Dev9ReadRegister16(ATA_DATA - 2);
		Dev9ReadRegister16(ATA_LAST + 2);
		for (std::uint32_t address = 0x10000044; address <= 0x1000004a; address += 2)
			EXPECT_EQ(Dev9ReadRegister16(address), 0x5au) << address;
		EXPECT_EQ(Dev9ReadRegister16(0x1000004e), 0x50u);

		// No 32-bit port: reads log and give 0, writes vanish without a word.
		LogCapture log;
		EXPECT_EQ(Dev9ReadRegister32(0x10000044), 0u);
		Dev9WriteRegister32(0x10000048, 0xdeadbeef);
		EXPECT_EQ(log.lines(), std::vector<std::string>{"DEV9: ATA does not support 32bit reads 10000044"});
		EXPECT_EQ(Dev9ImageRead32(0x10000048), 0u);
		EXPECT_EQ(Dev9ReadRegister16(0x10000048), 0x5au);
	}

	TEST_F(Dev9Routing, FixedPortSmapAndFlashRanges)
	{
		EXPECT_EQ(Dev9ReadRegister8(PORT_146E), 0x32u);
		EXPECT_EQ(Dev9ReadRegister16(PORT_146E), 0x32u);
		{
			LogCapture log;
			EXPECT_EQ(Dev9ReadRegister32(PORT_146E), 0u);
			EXPECT_TRUE(log.contains("DEV9: Unknown 32bit read at address 1f80146e value 0"));
		}

		Dev9WriteRegister16(SMAP_REGISTER + 2, 0xbeef);
		EXPECT_EQ(Dev9ReadRegister16(SMAP_REGISTER + 2), 0xbeefu);
		Dev9WriteRegister32(0x100047fc, 0x01020304);
		EXPECT_EQ(Dev9ReadRegister32(0x100047fc), 0x01020304u);
		EXPECT_EQ(Dev9ReadRegister8(0x100047fd), 0x03u);

		// The flash at every width: READID, then the device code on the ID register.
		for (const int width : {8, 16, 32})
		{
			SCOPED_TRACE(width);
			Dev9WriteRegister32(FLASH_CMD, 0xff);
			if (width == 8)
				Dev9WriteRegister8(FLASH_CMD, 0x90);
			else if (width == 16)
				Dev9WriteRegister16(FLASH_CMD, 0x90);
			else
				Dev9WriteRegister32(FLASH_CMD, 0x90);
			EXPECT_EQ(Dev9ReadRegister8(FLASH_ID), 0xe6u);
			EXPECT_EQ(Dev9ReadRegister16(FLASH_ID), 0xe6u);
			EXPECT_EQ(Dev9ReadRegister32(FLASH_ID), 0xe6u);
		}
	}

	TEST_F(Dev9Routing, UnknownAddressesByWidth)
	{
		struct Case
		{
			int width;
			std::uint32_t address;
			std::uint32_t value;
			// What a read gives afterwards; the two messages.
			std::uint32_t read_back;
			const char* write_message;
			const char* read_message;
		};
		const Case cases[] = {
			{8, UNKNOWN, 0xab, 0, "DEV9: Unknown 8bit write at address 10008000 value ab",
				"DEV9: Unknown 8bit read at address 10008000 value 0"},
			{16, UNKNOWN + 0x10, 0xabcd, 0xabcd, "DEV9: *Unknown 16bit write at address 10008010 value abcd",
				"DEV9: Unknown 16bit read at address 10008010 value abcd"},
			{32, UNKNOWN + 0x20, 0x89abcdef, 0x89abcdef, "DEV9: Unknown 32bit write at address 10008020 write 89abcdef",
				"DEV9: Unknown 32bit read at address 10008020 value 89abcdef"},
			// The window's last bytes: accesses wrap inside the image.
			{32, 0x1000fffe, 0x11223344, 0x11223344, "DEV9: Unknown 32bit write at address 1000fffe write 11223344",
				"DEV9: Unknown 32bit read at address 1000fffe value 11223344"},
			// A 32-bit SPEED write that is not the mask goes to the image.
			{32, DEV9_BASE + 0x80, 0x55aa55aa, 0x55aa55aa, "DEV9: Unknown 32bit write at address 10000080 write 55aa55aa",
				"DEV9: Unknown 32bit read at address 10000080 value 55aa55aa"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.write_message);
			LogCapture log(LogLevel::Info);
			std::uint32_t read = 0;
			switch (c.width)
			{
				case 8:
					Dev9WriteRegister8(c.address, static_cast<std::uint8_t>(c.value));
					read = Dev9ReadRegister8(c.address);
					break;
				case 16:
					Dev9WriteRegister16(c.address, static_cast<std::uint16_t>(c.value));
					read = Dev9ReadRegister16(c.address);
					break;
				default:
					Dev9WriteRegister32(c.address, c.value);
					read = Dev9ReadRegister32(c.address);
					break;
			}
			EXPECT_EQ(read, c.read_back);
			EXPECT_EQ(log.lines(), (std::vector<std::string>{c.write_message, c.read_message}));
		}
	}

	TEST_F(Dev9Routing, ThirtyTwoBitSpeedAccessesSeeTheImageNotTheRegister)
	{
		SetSpeed(0x2a, 0x0005);
		SetSpeed(0x24, 0x0001);
		LogCapture log(LogLevel::Info);
		EXPECT_EQ(Dev9ReadRegister32(DEV9_BASE + 0x28), 0u);
		EXPECT_EQ(Dev9ReadRegister32(DEV9_BASE + 0x02), 0u);
		// The mask takes no 32-bit write: one message, the register and the image unchanged.
		Dev9WriteRegister32(DEV9_BASE + 0x2a, 0xffffffff);
		EXPECT_EQ(log.lines(), (std::vector<std::string>{"DEV9: Unknown 32bit read at address 10000028 value 0",
								   "DEV9: Unknown 32bit read at address 10000002 value 0", "DEV9: SPD_R_INTR_MASK, WTFH ?"}));
		EXPECT_EQ(Speed(0x2a), 0x0005u);
		EXPECT_EQ(Dev9ImageRead16(DEV9_BASE + 0x2a), 0u);
		// Eight-bit SPEED reads take the low byte of the 16-bit result.
		EXPECT_EQ(Dev9ReadRegister8(DEV9_BASE + 0x02), 0x11u);
		EXPECT_EQ(Dev9ReadRegister8(DEV9_BASE + 0x2a), 0x05u);
	}

	TEST_F(Dev9Routing, SpeedRegisterValues)
	{
		EXPECT_EQ(Speed(0x00), 0u);
		EXPECT_EQ(Speed(0x02), 0x0011u);
		EXPECT_EQ(Speed(0x04), 0x0022u);
		CurrentConfig.DEV9.EthEnable = true;
		EXPECT_EQ(Speed(0x04), 0x0023u);
		EXPECT_EQ(Dev9ReadRegister8(DEV9_BASE + 0x04), 0x23u);
		EXPECT_EQ(Speed(0x20), 1u);
		{
			// 0x20 ignores writes without a word.
			LogCapture log;
			SetSpeed(0x20, 0x1234);
			EXPECT_EQ(Speed(0x20), 1u);
			EXPECT_EQ(log.text(), "");
		}
		{
			LogCapture verbose;
			EXPECT_EQ(Speed(0x0e), 2u);
			EXPECT_EQ(Dev9ReadRegister8(DEV9_BASE + 0x0e), 2u);
			EXPECT_EQ(verbose.lines(), (std::vector<std::string>{"DEV9: SPD_R_0e 16bit read 2", "DEV9: SPD_R_0e 8bit read 2"}));
		}
		{
			LogCapture errors(LogLevel::Info);
			EXPECT_EQ(Speed(0x0e), 2u);
			EXPECT_EQ(errors.text(), "");
		}
		// The identification registers take writes as unknown ones: the low byte into the image.
		LogCapture log(LogLevel::Info);
		SetSpeed(0x02, 0x4321);
		EXPECT_EQ(Speed(0x02), 0x0011u);
		EXPECT_EQ(Dev9ImageRead16(DEV9_BASE + 0x02), 0x0021u);
		EXPECT_EQ(log.lines(), std::vector<std::string>{"DEV9: Unknown 16bit write at address 10000002 value 4321"});
	}

	TEST_F(Dev9Routing, SpeedWritesStoreAndLogByValue)
	{
		struct Case
		{
			std::uint32_t offset;
			std::uint16_t value;
			// Read back through the register (or the image for write-only ones).
			std::uint16_t* field;
			std::vector<std::string> errors;
			std::vector<std::string> verbose;
		};
		const Case cases[] = {
			{0x24, 0x0001, &dev9.dmaCtrl, {}, {}},
			{0x24, 0x0010, &dev9.dmaCtrl, {"DEV9: SPD_R_DMA_CTRL Pause DMA Not Implemented"}, {}},
			{0x24, 0x0108, &dev9.dmaCtrl, {"DEV9: SPD_R_DMA_CTRL Unknown value written 108"}, {}},
			{0x28, 0x0004, &dev9.intrStat, {"DEV9: SPD_R_INTR_STAT 16bit write, WTF? 4"}, {}},
			{0x70, 0x0024, &dev9.pioMode, {}, {}},
			{0x70, 0x0092, &dev9.pioMode, {}, {}},
			{0x70, 0x0025, &dev9.pioMode, {"DEV9: SPD_R_PIO_MODE UNKNOWN MODE 25"}, {}},
			{0x72, 0x0024, &dev9.mdmaMode, {}, {"DEV9: SPD_R_MDMA_MODE 16bit write 16bit write 24", "DEV9: SPD_R_MDMA_MODE 2"}},
			{0x72, 0x0045, &dev9.mdmaMode, {}, {"DEV9: SPD_R_MDMA_MODE 16bit write 16bit write 45", "DEV9: SPD_R_MDMA_MODE 1"}},
			{0x72, 0x00ff, &dev9.mdmaMode, {}, {"DEV9: SPD_R_MDMA_MODE 16bit write 16bit write ff", "DEV9: SPD_R_MDMA_MODE 0"}},
			{0x72, 0x0046, &dev9.mdmaMode, {"DEV9: SPD_R_MDMA_MODE UNKNOWN MODE 46"}, {"DEV9: SPD_R_MDMA_MODE 16bit write 16bit write 46"}},
			{0x74, 0x0061, &dev9.udmaMode, {}, {"DEV9: SPD_R_UDMA_MODE 16bit write 16bit write 61", "DEV9: SPD_R_UDMA_MODE 4"}},
			{0x74, 0x0062, &dev9.udmaMode, {}, {"DEV9: SPD_R_UDMA_MODE 16bit write 16bit write 62", "DEV9: SPD_R_UDMA_MODE 3"}},
			{0x74, 0x0063, &dev9.udmaMode, {}, {"DEV9: SPD_R_UDMA_MODE 16bit write 16bit write 63", "DEV9: SPD_R_UDMA_MODE 2"}},
			{0x74, 0x0085, &dev9.udmaMode, {}, {"DEV9: SPD_R_UDMA_MODE 16bit write 16bit write 85", "DEV9: SPD_R_UDMA_MODE 1"}},
			{0x74, 0x00a7, &dev9.udmaMode, {}, {"DEV9: SPD_R_UDMA_MODE 16bit write 16bit write a7", "DEV9: SPD_R_UDMA_MODE 0"}},
			{0x74, 0x0083, &dev9.udmaMode, {"DEV9: SPD_R_UDMA_MODE UNKNOWN MODE 83"}, {"DEV9: SPD_R_UDMA_MODE 16bit write 16bit write 83"}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << std::hex << c.offset << " " << c.value);
			*c.field = 0;
			std::vector<std::string> errors;
			{
				LogCapture log(LogLevel::Info);
				SetSpeed(c.offset, c.value);
				errors = log.lines();
			}
			EXPECT_EQ(*c.field, c.value);
			EXPECT_EQ(errors, c.errors);
			LogCapture all;
			SetSpeed(c.offset, c.value);
			// The verbose lines come first, an unknown mode's error last.
			std::vector<std::string> expected = c.verbose;
			expected.insert(expected.end(), c.errors.begin(), c.errors.end());
			EXPECT_EQ(all.lines(), expected);
		}
		// Write-only registers read as unknown ones: the image word and a message.
		LogCapture log(LogLevel::Info);
		EXPECT_EQ(Speed(0x70), 0u);
		EXPECT_EQ(log.lines(), std::vector<std::string>{"DEV9: Unknown 16bit read at address 10000070 value 0"});
	}

	TEST_F(Dev9Routing, InterfaceControlInItsWrittenOrder)
	{
		// Bit 6 clear: the drive is soft-reset (its sector count back to the signature's 1);
		// set: it runs.
		const auto reset = [] {
			const bool signature = Ata(0x10000044) == 1;
			SetAta(0x10000044, 0x77);
			return signature;
		};
		SetAta(0x10000044, 0x77);
		SetSpeed(0x64, 0x0040);
		EXPECT_FALSE(reset());
		EXPECT_EQ(Speed(0x64), 0x0040u);
		SetSpeed(0x64, 0x0000);
		EXPECT_TRUE(reset());

		// Bit 7: the interface registers take their reset values (after the soft reset that its
		// clear bit 6 asks for), and the high bits are reported.
		LogCapture log;
		SetSpeed(0x64, 0x0380 | 0x30);
		EXPECT_TRUE(reset());
		EXPECT_EQ(Speed(0x64), 0x001au);
		EXPECT_EQ(dev9.pioMode, 0x0024u);
		EXPECT_EQ(dev9.mdmaMode, 0x0045u);
		EXPECT_EQ(dev9.udmaMode, 0x0083u);
		EXPECT_EQ(log.lines(), (std::vector<std::string>{"DEV9: IF_CTRL Unknown Bit 4 Set", "DEV9: IF_CTRL Unknown Bit 5 Set",
								   "DEV9: IF_CTRL ATA Reset", "DEV9: IF_CTRL Unknown Bit(s) 300"}));
	}
} // namespace
