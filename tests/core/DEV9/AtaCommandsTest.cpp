// The ATA command set over a small image and a 48-bit one: the command table with its status and
// error results, SET FEATURES transfer modes, IDLE's standby timer, SMART with and without its
// signature, and the IDENTIFY DEVICE block.
#include "AtaTestFixture.h"
#include "LogCapture.h"

namespace
{
	using namespace kvex::test;

	// 20,160 sectors: 20 cylinders of 16 heads and 63 sectors.
	constexpr std::uint64_t SMALL_SECTORS = 20160;

	// Every test starts with a freshly made image of 20,160 * 512 = 10,321,920 bytes already open.
	// A test that needs another image has to close this one first.
	class AtaCommands : public AtaTest
	{
	protected:
		void SetUp() override
		{
			AtaTest::SetUp();
			OpenNewImage(SMALL_SECTORS * 512);
		}

		// The defaulted comparison lets one EXPECT_EQ check status and error together.
		struct Result
		{
			std::uint16_t status;
			std::uint16_t error;
			bool operator==(const Result&) const = default;
		};

		// Issues a command in its 28-bit form and reads the outcome straight away. It runs no
		// ticks itself, so it suits commands that finish at once.
		static Result Run(std::uint16_t command, std::uint64_t lba, std::uint32_t count, std::uint8_t features = 0)
		{
			AtaCommand(command, lba, count, false, features);
			// The error register first: the status read clears the seek-complete override.
			const std::uint16_t error = Error();
			return {Status(), error};
		}
	};

	// 0x50 is DRDY with DSC. ABORTED adds ERR in bit 0, and the error register then tells the
	// reason, with 0x04 for ABRT.
	constexpr std::uint16_t OK = 0x50;
	constexpr std::uint16_t ABORTED = 0x51;
	// ERR with DSC shown clear.
	constexpr std::uint16_t NOT_FOUND = 0x41;

	TEST_F(AtaCommands, CommandTable)
	{
		const std::uint64_t n = SMALL_SECTORS;
		struct Case
		{
			const char* name;
			std::uint16_t command;
			std::uint64_t lba;
			std::uint32_t count;
			Result result;
		};
		// The last sector is N - 1 = 20159. READ VERIFY of 8 sectors from N - 8 ends exactly there
		// and passes. From N - 2 with 4 sectors, two exist, and the command ends with ERR but
		// keeps DSC. Starting at N, nothing exists: DSC is clear as well and the error value
		// differs.
		const Case cases[] = {
			{"NOP aborts", 0x00, 0, 0, {ABORTED, 0x04}},
			{"RECALIBRATE", 0x10, 5, 0, {OK, 0x00}},
			{"READ SECTORS EXT on a 28-bit image", 0x24, 0, 1, {ABORTED, 0x04}},
			{"READ DMA EXT on a 28-bit image", 0x25, 0, 1, {ABORTED, 0x04}},
			{"READ MULTIPLE EXT on a 28-bit image", 0x29, 0, 1, {ABORTED, 0x04}},
			{"WRITE DMA EXT on a 28-bit image", 0x35, 0, 1, {ABORTED, 0x04}},
			{"READ VERIFY EXT on a 28-bit image", 0x42, 0, 1, {ABORTED, 0x04}},
			{"FLUSH CACHE EXT on a 28-bit image", 0xea, 0, 0, {ABORTED, 0x04}},
			{"16-bit IDENTIFY", 0x01ec, 0, 0, {ABORTED, 0x04}},
			{"unknown code", 0x55, 0, 0, {ABORTED, 0x04}},
			{"SEEK to N - 1", 0x70, n - 1, 0, {OK, 0x00}},
			{"SEEK to N", 0x70, n, 0, {NOT_FOUND, 0x10}},
			{"READ VERIFY inside", 0x40, n - 8, 8, {OK, 0x00}},
			{"READ VERIFY clipped", 0x40, n - 2, 4, {ABORTED, 0x10}},
			{"READ VERIFY outside", 0x40, n, 1, {NOT_FOUND, 0x12}},
			{"INITIALIZE DEVICE PARAMETERS", 0x91, 0, 63, {OK, 0x00}},
			{"SET MULTIPLE MODE", 0xc6, 0, 8, {OK, 0x00}},
			{"IDLE IMMEDIATE", 0xe1, 0, 0, {OK, 0x00}},
			{"IDLE", 0xe3, 0, 12, {OK, 0x00}},
			{"FLUSH CACHE with nothing queued", 0xe7, 0, 0, {OK, 0x00}},
			{"SET FEATURES, unknown feature", 0xef, 0, 0, {OK, 0x00}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// From seek complete: a failed range check leaves DSC clear for what follows.
			ASSERT_EQ(Run(0x70, 0, 0), (Result{OK, 0x00}));
			EXPECT_EQ(Run(c.command, c.lba, c.count), c.result);
		}
		// RECALIBRATE moved the address to 0.
		Run(0x10, 77, 0);
		// The command was issued with address 77, so reading 0 shows that the command itself
		// changed the task file.
		EXPECT_EQ(TaskFileLba(), 0u);
	}

	TEST_F(AtaCommands, ChsAddressingIsRefused)
	{
		// The device register without its LBA bit: every addressed command ends with ABRT.
		for (const std::uint16_t command : {0x70, 0x40, 0xc8, 0xca, 0x20})
		{
			SCOPED_TRACE(command);
			// Parameters go in first, because the write to the command register, at the same
			// address as STATUS, starts the command.
			SetAta(AtaAddr::COUNT, 1);
			SetAta(AtaAddr::LBA_LOW, 5);
			SetAta(AtaAddr::DEVICE, 0x00);
			SetAta(AtaAddr::STATUS, command);
			EXPECT_EQ(Error() & 0x04, 0x04u);
			// The mask picks BSY, DRQ and ERR. Only ERR may be set: the command has ended and
			// offers no data. DSC is left out of the comparison.
			EXPECT_EQ(Status() & 0x89, 0x01u);
			EXPECT_FALSE(ata().IsDmaDataReady());
		}
	}

	TEST_F(AtaCommands, UnknownCommandsLogTheirCode)
	{
		// The second code is wider than a byte, so the log also shows that the full 16-bit value
		// is reported, in hexadecimal without padding.
		LogCapture log(LogLevel::Info);
		Run(0x24, 0, 1);
		Run(0x01ec, 0, 0);
		EXPECT_EQ(log.lines(), (std::vector<std::string>{"DEV9: ATA: Unknown cmd 24", "DEV9: ATA: Unknown cmd 1ec"}));
	}

	TEST_F(AtaCommands, ExecuteDeviceDiagnosticLoadsTheSignatureWithAnInterrupt)
	{
		// Clears the interrupt-disable bit, without which the line would not be raised.
		SetAta(AtaAddr::CONTROL, 0x00);
		AtaCommand(0x90, 0x123456, 9);
		// Checked before the status register is read, since that read acknowledges the interrupt.
		// The address 0x123456 and count 9 loaded above must have been replaced by the signature.
		EXPECT_TRUE(AtaLineRaised());
		EXPECT_EQ(Error(), 1u);
		EXPECT_EQ(Ata(AtaAddr::COUNT), 1u);
		EXPECT_EQ(TaskFileLba(), 1u);
		EXPECT_EQ(Status(), 0x50u);
	}

	TEST_F(AtaCommands, SetFeaturesTransferModes)
	{
		struct Case
		{
			std::uint8_t count;
			Result result;
			std::uint16_t word51;
			std::uint16_t word63;
			std::uint16_t word88;
		};
		// The upper five bits of the count choose the kind of transfer and the lower three the
		// mode: 9 is 8 + 1 for PIO 1, 34 is 32 + 2 for MDMA 2, 66 is 64 + 2 for UDMA 2. In words
		// 63 and 88 the low byte lists supported modes and the high byte marks the selected one.
		// Selecting PIO or UDMA drops the MDMA selection, while a refused count leaves all three
		// words at their reset values.
		const Case cases[] = {
			{0, {OK, 0x00}, 0x0400, 0x0007, 0x007f},
			{9, {OK, 0x00}, 0x0200, 0x0007, 0x007f},
			{16, {ABORTED, 0x04}, 0x0400, 0x0407, 0x007f},
			{34, {OK, 0x00}, 0x0400, 0x0407, 0x007f},
			{66, {OK, 0x00}, 0x0400, 0x0007, 0x047f},
			{72, {ABORTED, 0x04}, 0x0400, 0x0407, 0x007f},
		};
		// Selected modes last beyond a case, so each one begins with a reset. Otherwise the
		// refused count 16 would still show the word 51 that count 9 left behind.
		for (const Case& c : cases)
		{
			SCOPED_TRACE(static_cast<int>(c.count));
			// From the reset modes: PIO 4, MDMA 2, no UDMA.
			SetSpeed(0x64, 0x0000);
			SetSpeed(0x64, 0x0040);
			EXPECT_EQ(Run(0xef, 0, c.count, 0x03), c.result);
			const std::vector<std::uint16_t> id = Identify();
			EXPECT_EQ(id[51], c.word51);
			EXPECT_EQ(id[63], c.word63);
			EXPECT_EQ(id[88], c.word88);
		}
	}

	TEST_F(AtaCommands, IdleStandbyTimer)
	{
		// Counts 1 to 240 are units of 5 seconds, so 240 gives 1200. From 241 to 251 they are half
		// hours above 240, so 251 gives 11 * 1800 = 19800. The last four have meanings of their
		// own: 252 is 21 minutes and 255 is 21 minutes and 15 seconds.
		const std::pair<std::uint8_t, int> cases[] = {
			{0, 0}, {1, 5}, {240, 1200}, {241, 1800}, {251, 19800}, {252, 1260}, {253, 36000}, {254, -1}, {255, 1275}};
		for (const auto& [count, seconds] : cases)
		{
			// A new capture for each count, so a line logged for an earlier one cannot satisfy the
			// check.
			LogCapture log;
			EXPECT_EQ(Run(0xe3, 0, count), (Result{OK, 0x00}));
			EXPECT_TRUE(log.contains("DEV9: HDD_Idle for " + std::to_string(seconds) + "s")) << static_cast<int>(count);
		}
	}

	TEST_F(AtaCommands, SmartTable)
	{
		// SMART commands need 0x4f in the middle and 0xc2 in the high address byte. The low byte
		// stays free for a subcommand argument, as in SIGNATURE | 0xf1.
		constexpr std::uint64_t SIGNATURE = 0xc24f00;
		struct Case
		{
			const char* name;
			std::uint8_t feature;
			std::uint64_t lba;
			Result result;
			std::uint64_t lba_after;
		};
		// The order of the last rows matters: DISABLE OPERATIONS changes the device state, the
		// rows after it run against that state, and ENABLE OPERATIONS has to restore it before the
		// final RETURN STATUS.
		const Case cases[] = {
			{"READ DATA", 0xd0, SIGNATURE, {ABORTED, 0x04}, SIGNATURE},
			{"READ THRESHOLDS", 0xd1, SIGNATURE, {ABORTED, 0x04}, SIGNATURE},
			{"AUTOSAVE off", 0xd2, SIGNATURE | 0x00, {OK, 0x00}, SIGNATURE},
			{"AUTOSAVE on", 0xd2, SIGNATURE | 0xf1, {OK, 0x00}, SIGNATURE | 0xf1},
			{"AUTOSAVE other", 0xd2, SIGNATURE | 0x05, {ABORTED, 0x04}, SIGNATURE | 0x05},
			{"SAVE ATTRIBUTE VALUES", 0xd3, SIGNATURE, {OK, 0x00}, SIGNATURE},
			{"OFF-LINE IMMEDIATE 0x7F", 0xd4, SIGNATURE | 0x7f, {OK, 0x00}, SIGNATURE | 0x7f},
			{"OFF-LINE IMMEDIATE 0x81", 0xd4, SIGNATURE | 0x81, {OK, 0x00}, SIGNATURE | 0x81},
			{"OFF-LINE IMMEDIATE 0x03", 0xd4, SIGNATURE | 0x03, {ABORTED, 0x04}, SIGNATURE | 0x03},
			{"READ LOG", 0xd5, SIGNATURE, {ABORTED, 0x04}, SIGNATURE},
			{"unknown feature", 0xc0, SIGNATURE, {ABORTED, 0x04}, SIGNATURE},
			{"RETURN STATUS", 0xda, SIGNATURE, {OK, 0x00}, SIGNATURE},
			{"no signature", 0xda, 0x000000, {ABORTED, 0x04}, 0x000000},
			{"half a signature", 0xda, 0x004f00, {ABORTED, 0x04}, 0x004f00},
			{"DISABLE OPERATIONS", 0xd9, SIGNATURE, {OK, 0x00}, SIGNATURE},
			{"RETURN STATUS while disabled", 0xda, SIGNATURE, {ABORTED, 0x04}, SIGNATURE},
			{"ENABLE OPERATIONS without the signature", 0xd8, 0x000000, {ABORTED, 0x04}, 0x000000},
			{"ENABLE OPERATIONS while disabled", 0xd8, SIGNATURE, {OK, 0x00}, SIGNATURE},
			{"RETURN STATUS enabled again", 0xda, SIGNATURE, {OK, 0x00}, SIGNATURE},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			EXPECT_EQ(Run(0xb0, c.lba, 0, c.feature), c.result);
			// Every row expects the address it loaded. For RETURN STATUS the unchanged signature
			// is itself the answer that no threshold was exceeded.
			EXPECT_EQ(TaskFileLba(), c.lba_after);
		}
		// Word 85 shows SMART on and off.
		EXPECT_EQ(Identify()[85], 0x4021u);
		Run(0xb0, SIGNATURE, 0, 0xd9);
		// Only bit 0, the SMART enable bit, differs from the value before.
		EXPECT_EQ(Identify()[85], 0x4020u);
	}

	// The words every image shares, and the texts in plain byte order.
	void ExpectCommonIdentifyWords(const std::vector<std::uint16_t>& id)
	{
		EXPECT_EQ(id[0], 0x0040u);
		EXPECT_EQ(id[2], 0xc837u);
		EXPECT_EQ(id[47], 0x8080u);
		EXPECT_EQ(id[49], 0x0b00u);
		EXPECT_EQ(id[53], 0x0007u);
		EXPECT_EQ(id[55], 16u);
		EXPECT_EQ(id[56], 63u);
		EXPECT_EQ(id[59], 0x0180u);
		EXPECT_EQ(id[82], 0x4021u);
		EXPECT_EQ(id[85], 0x4021u);
		EXPECT_EQ(id[93], 0x400bu);
		EXPECT_EQ(id[106], 0x4000u);
		// The block is laid out low byte first, so word w starts at byte 2 * w.
		std::string bytes;
		for (const std::uint16_t w : id)
		{
			bytes.push_back(static_cast<char>(w & 0xff));
			bytes.push_back(static_cast<char>(w >> 8));
		}
		// The texts start at words 10, 23 and 27, which are bytes 20, 46 and 54. Each is padded
		// with spaces to its fixed length: the 18 characters here take 2 to fill 20, and the model
		// text below takes 22 to fill 40.
		EXPECT_EQ(bytes.substr(20, 20), "OLVIX-DEV9-ATA-HDD  ");
		EXPECT_EQ(bytes.substr(46, 8), "FIRM100 ");
		EXPECT_EQ(bytes.substr(54, 40), "OLVIX-DEV9-ATA-HDD" + std::string(22, ' '));
		EXPECT_EQ(id[255] & 0xff, 0xa5u);
		// The high byte of word 255 is a checksum that brings the sum of all 512 bytes to 0 modulo
		// 256. The cast in the loop matters because a signed char would add negative values.
		unsigned sum = 0;
		for (const char c : bytes)
			sum += static_cast<std::uint8_t>(c);
		EXPECT_EQ(sum % 256, 0u);
	}

	TEST_F(AtaCommands, IdentifySmallImage)
	{
		const std::vector<std::uint16_t> id = Identify();
		EXPECT_EQ(Status(), 0x50u);
		ExpectCommonIdentifyWords(id);
		// 20160 / (16 * 63) = 20 cylinders.
		EXPECT_EQ(id[1], 20u);
		EXPECT_EQ(id[54], 20u);
		// Two-word numbers hold their low half in the first word.
		EXPECT_EQ(static_cast<std::uint64_t>(id[57] | (id[58] << 16)), SMALL_SECTORS);
		EXPECT_EQ(static_cast<std::uint64_t>(id[60] | (id[61] << 16)), SMALL_SECTORS);
		// Bit 10 is clear here and in word 86, as the image has no 48-bit addressing. The larger
		// image shows 0x7400 and 0x3400.
		EXPECT_EQ(id[83], 0x7000u);
		EXPECT_EQ(id[86], 0x3000u);
		for (int w = 100; w <= 103; w++)
			EXPECT_EQ(id[w], 0u) << w;
		// The data register reads 0xFF once the block is read.
		EXPECT_EQ(Ata(AtaAddr::DATA), 0xffu);
	}

	TEST_F(AtaCommands, IdentifyLba48Image)
	{
		// The fixture has already opened the small image.
		ata().Close();
		if (!OpenLba48Image())
			GTEST_SKIP() << "the temporary folder's file system keeps no holes";
		const std::vector<std::uint16_t> id = Identify();
		ExpectCommonIdentifyWords(id);
		const std::uint64_t n = ATA_LBA48_IMAGE_BYTES / 512;
		// One sector more than 28-bit addresses can reach, since the highest of those is
		// 0x0fffffff.
		ASSERT_EQ(n, 0x10000000ull);
		// The cylinder count stops at 16383, so the CHS capacity below covers only a part of the
		// image.
		EXPECT_EQ(id[1], 16383u);
		EXPECT_EQ(id[54], 16383u);
		EXPECT_EQ(static_cast<std::uint32_t>(id[57] | (id[58] << 16)), 16383u * 16 * 63);
		// The 28-bit sector count is capped at its largest value. The real size appears only in
		// words 100 to 103.
		EXPECT_EQ(static_cast<std::uint32_t>(id[60] | (id[61] << 16)), 0x0fffffffu);
		EXPECT_EQ(id[83], 0x7400u);
		EXPECT_EQ(id[86], 0x3400u);
		// Joins the four words with the lowest first, each shifted 16 bits further than the one
		// before.
		std::uint64_t nmax = 0;
		for (int w = 0; w < 4; w++)
			nmax |= static_cast<std::uint64_t>(id[100 + w]) << (16 * w);
		EXPECT_EQ(nmax, n);

		// The EXT commands exist here: READ VERIFY EXT at the last sector and past it.
		AtaCommand(0x42, n - 1, 1, true);
		EXPECT_EQ(Error(), 0u);
		EXPECT_EQ(Status(), 0x50u);
		AtaCommand(0x42, n, 1, true);
		// The same error and status as the 28-bit READ VERIFY gives when it starts past the end.
		EXPECT_EQ(Error(), 0x12u);
		EXPECT_EQ(Status(), 0x41u);
	}
} // namespace
