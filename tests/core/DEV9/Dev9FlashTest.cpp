// The NAND flash through its registers: page loads by address bytes, sequential reads across
// pages with and without the spare area, the computed spare bytes, busy and WRITEDATA states,
// programming and erasing in memory only, flash.dat missing or short; and the page ECC's
// single-bit property, which the memory cards share.
#include "Dev9TestFixture.h"
#include "LogCapture.h"

#include "core/DEV9/Flash.h"

#include "common/NandPageEcc.h"

#include <algorithm>
#include <random>
#include <span>
#include <string>

namespace
{
	using namespace kvex::test;

	constexpr std::uint32_t DATA = 0x10004800;
	constexpr std::uint32_t CMD = 0x10004804;
	constexpr std::uint32_t ADDR = 0x10004808;
	constexpr std::uint32_t CTRL = 0x1000480c;
	constexpr std::uint32_t ID = 0x10004814;
	constexpr std::uint32_t MORE = 0x100;

	constexpr std::uint32_t READ1 = 0x00, READ3 = 0x50, ERASEBLOCK = 0x60, GETSTATUS = 0x70, WRITEDATA = 0x80,
							READID = 0x90, PROGRAMPAGE = 0x10, ERASECONFIRM = 0xd0, RESET = 0xff;

	// Page p of the test's flash.dat: data bytes (p x 7 + i), spare bytes 0x5A that no reader sees.
	std::uint8_t FileByte(std::uint32_t page, std::uint32_t i)
	{
		return i < FLASH_PAGE_DATA ? static_cast<std::uint8_t>(page * 7 + i) : 0x5a;
	}

	std::string FlashFile(std::uint32_t pages)
	{
		std::string bytes;
		for (std::uint32_t p = 0; p < pages; p++)
			for (std::uint32_t i = 0; i < FLASH_PAGE_SIZE; i++)
				bytes.push_back(static_cast<char>(FileByte(p, i)));
		return bytes;
	}

	std::vector<std::uint8_t> ExpectedPage(const std::uint8_t* data)
	{
		std::vector<std::uint8_t> page(data, data + FLASH_PAGE_DATA);
		const auto ecc = NandPageEcc::PageEcc(std::span<const std::uint8_t, 512>(data, 512));
		page.insert(page.end(), ecc.begin(), ecc.end());
		page.insert(page.end(), 4, 0);
		return page;
	}

	std::vector<std::uint8_t> FilePage(std::uint32_t page)
	{
		std::vector<std::uint8_t> data(FLASH_PAGE_DATA);
		for (std::uint32_t i = 0; i < FLASH_PAGE_DATA; i++)
			data[i] = FileByte(page, i);
		return ExpectedPage(data.data());
	}

	class Dev9Flash : public Dev9Test
	{
	protected:
		static void Command(std::uint32_t c) { Dev9WriteRegister32(CMD, c); }
		// The page's address bytes: column, then the page number in two bytes.
		static void Address(std::uint32_t page, std::uint32_t column = 0)
		{
			Dev9WriteRegister32(ADDR, (column & 0xff) | MORE);
			Dev9WriteRegister32(ADDR, (page & 0xff) | MORE);
			Dev9WriteRegister32(ADDR, (page >> 8) & 0xff);
		}
		static std::vector<std::uint8_t> ReadBytes(std::size_t n)
		{
			std::vector<std::uint8_t> bytes;
			for (std::size_t i = 0; i < n; i++)
				bytes.push_back(Dev9ReadRegister8(DATA));
			return bytes;
		}
		static std::uint32_t Status()
		{
			Command(GETSTATUS);
			return Dev9ReadRegister32(ID);
		}
		static bool Ready() { return (Dev9ReadRegister32(CTRL) & 1) != 0; }

		// The flash keeps its current command across DEV9init; RESET gives every test the same start.
		void SetUp() override
		{
			Dev9Test::SetUp();
			Command(RESET);
		}

		void WriteFlashFile(std::uint32_t pages)
		{
			WriteFile(m_dir.file("flash.dat"), FlashFile(pages));
			DEV9init();
			Command(RESET);
		}
	};

	TEST_F(Dev9Flash, AddressBytesLoadAPageAndReadsStartAtColumnZero)
	{
		WriteFlashFile(8);
		Command(READ1);
		Dev9WriteRegister32(ADDR, 0x000 | MORE);
		Dev9WriteRegister32(ADDR, 0x001 | MORE);
		Dev9WriteRegister32(ADDR, 0x000);
		EXPECT_TRUE(Ready());
		// The spare bytes are computed: the file's 0x5A never shows.
		EXPECT_EQ(ReadBytes(FLASH_PAGE_SIZE), FilePage(1));
		// Sequential reads go on at column 0 of the next page.
		EXPECT_EQ(ReadBytes(FLASH_PAGE_SIZE), FilePage(2));
	}

	TEST_F(Dev9Flash, SkippingTheSpareAreaWithControlBitTwelve)
	{
		WriteFlashFile(8);
		Dev9WriteRegister32(CTRL, 0x1000);
		Command(READ1);
		Address(3);
		const std::vector<std::uint8_t> bytes = ReadBytes(2 * FLASH_PAGE_DATA);
		const std::vector<std::uint8_t> page3 = FilePage(3);
		const std::vector<std::uint8_t> page4 = FilePage(4);
		EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 512), std::vector<std::uint8_t>(page3.begin(), page3.begin() + 512));
		EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 512, bytes.end()), std::vector<std::uint8_t>(page4.begin(), page4.begin() + 512));
		// The control register keeps bit 0 as the chip sets it.
		Dev9WriteRegister32(CTRL, 0x1000);
		EXPECT_EQ(Dev9ReadRegister32(CTRL), 0x1001u);
	}

	TEST_F(Dev9Flash, Read3ServesTheSpareAreaOfSuccessivePages)
	{
		WriteFlashFile(8);
		Command(READ1);
		Address(5);
		// READ3 restarts at address 512; the page's address bytes follow.
		Command(READ3);
		Address(5, 0);
		const std::vector<std::uint8_t> spare = ReadBytes(16);
		const std::vector<std::uint8_t> page5 = FilePage(5);
		EXPECT_EQ(spare, std::vector<std::uint8_t>(page5.begin() + 512, page5.end()));
		const std::vector<std::uint8_t> next = ReadBytes(16);
		const std::vector<std::uint8_t> page6 = FilePage(6);
		EXPECT_EQ(next, std::vector<std::uint8_t>(page6.begin() + 512, page6.end()));
	}

	TEST_F(Dev9Flash, ReadCommandsKeepTheAddressAfterGetStatus)
	{
		WriteFlashFile(8);
		Command(READ1);
		Address(2);
		Command(GETSTATUS);
		Command(READ1);
		// The address is still page 2's: wrapping past the page register loads page 3.
		ReadBytes(FLASH_PAGE_SIZE);
		EXPECT_EQ(ReadBytes(FLASH_PAGE_SIZE), FilePage(3));

		Command(READ1);
		ReadBytes(FLASH_PAGE_SIZE);
		// Without GETSTATUS before it, READ1 starts again at address 0: the wrap loads page 1.
		EXPECT_EQ(ReadBytes(FLASH_PAGE_SIZE), FilePage(1));
	}

	TEST_F(Dev9Flash, BusyChipTakesOnlyGetStatusAndReset)
	{
		Command(RESET);
		EXPECT_EQ(Status(), 0xc0u);
		// An unknown command leaves the chip busy and the current command as it was.
		{
			LogCapture log;
			Command(0x33);
			EXPECT_TRUE(log.contains("DEV9: *FLASH CMD 32bit write unknown"));
		}
		EXPECT_FALSE(Ready());
		EXPECT_EQ(Dev9ReadRegister32(CMD), GETSTATUS);
		{
			LogCapture log;
			Dev9WriteRegister8(CMD, READ1);
			EXPECT_EQ(log.lines(), std::vector<std::string>{"DEV9: *FLASH CMD 8bit write READ1 ILLEGAL in busy mode - IGNORED"});
		}
		EXPECT_EQ(Status(), 0x80u);
		Command(RESET);
		EXPECT_EQ(Status(), 0xc0u);
		// READID gives the device code on the ID register.
		Command(READID);
		EXPECT_EQ(Dev9ReadRegister16(ID), 0xe6u);
	}

	TEST_F(Dev9Flash, CommandAfterWriteDataLeavesTheChipBusyUntilReset)
	{
		Command(WRITEDATA);
		{
			LogCapture log;
			Dev9WriteRegister16(CMD, READ1);
			EXPECT_EQ(log.lines(), std::vector<std::string>{"DEV9: *FLASH CMD 16bit write READ1 ILLEGAL after WRITEDATA cmd - IGNORED"});
		}
		EXPECT_FALSE(Ready());
		// Neither GETSTATUS (refused after WRITEDATA) nor PROGRAMPAGE (refused while busy) frees it.
		Command(GETSTATUS);
		Command(READ1);
		Command(PROGRAMPAGE);
		EXPECT_FALSE(Ready());
		EXPECT_EQ(Dev9ReadRegister32(CMD), WRITEDATA);
		Command(RESET);
		EXPECT_TRUE(Ready());
		EXPECT_EQ(Status(), 0xc0u);
	}

	TEST_F(Dev9Flash, ProgrammingAndErasingChangeMemoryOnly)
	{
		WriteFlashFile(8);
		const std::string file = ReadFile(m_dir.file("flash.dat"));
		std::mt19937 random(7);
		std::vector<std::uint8_t> data(FLASH_PAGE_DATA);
		for (std::uint8_t& b : data)
			b = static_cast<std::uint8_t>(random());

		Command(WRITEDATA);
		Address(4);
		for (std::size_t i = 0; i < data.size(); i += 4)
			Dev9WriteRegister32(DATA, data[i] | (data[i + 1] << 8) | (data[i + 2] << 16) | (static_cast<std::uint32_t>(data[i + 3]) << 24));
		Command(PROGRAMPAGE);
		EXPECT_TRUE(Ready());
		const std::vector<std::uint8_t> expected = ExpectedPage(data.data());
		EXPECT_EQ(std::vector<std::uint8_t>(FlashData().begin() + 4 * 528, FlashData().begin() + 5 * 528), expected);
		Command(READ1);
		Address(4);
		EXPECT_EQ(ReadBytes(FLASH_PAGE_SIZE), expected);

		// ERASEBLOCK's address byte is the block's; ERASECONFIRM writes the erased buffer to one page.
		Command(ERASEBLOCK);
		Dev9WriteRegister32(ADDR, 0x02);
		Command(ERASECONFIRM);
		std::vector<std::uint8_t> erased(FLASH_PAGE_DATA, 0xff);
		EXPECT_EQ(std::vector<std::uint8_t>(FlashData().begin() + 2 * 528, FlashData().begin() + 3 * 528), ExpectedPage(erased.data()));
		Command(READ1);
		Address(3);
		EXPECT_EQ(ReadBytes(FLASH_PAGE_SIZE), FilePage(3));

		EXPECT_EQ(ReadFile(m_dir.file("flash.dat")), file);
	}

	TEST_F(Dev9Flash, MissingFileIsAnErasedChipAndAShortOneKeepsWhatArrived)
	{
		EXPECT_TRUE(std::all_of(FlashData().begin(), FlashData().end(), [](std::uint8_t b) { return b == 0xff; }));
		Command(READ1);
		Address(9);
		std::vector<std::uint8_t> erased(FLASH_PAGE_DATA, 0xff);
		EXPECT_EQ(ReadBytes(FLASH_PAGE_SIZE), ExpectedPage(erased.data()));

		// Two and a half pages: those bytes arrive, the rest of the chip keeps its erased state.
		std::string file = FlashFile(3);
		file.resize(2 * FLASH_PAGE_SIZE + 264);
		WriteFile(m_dir.file("flash.dat"), file);
		LogCapture log;
		DEV9init();
		EXPECT_TRUE(log.contains("DEV9: Reading error."));
		for (std::size_t i = 0; i < file.size(); i++)
			ASSERT_EQ(FlashData()[i], static_cast<std::uint8_t>(file[i])) << i;
		EXPECT_TRUE(std::all_of(FlashData().begin() + file.size(), FlashData().end(), [](std::uint8_t b) { return b == 0xff; }));
	}

	TEST_F(Dev9Flash, PagesPastTheChipWrapAndWideAccessesStayInThePageRegister)
	{
		WriteFlashFile(8);
		// Page 16389 (address bytes past the 16,384 pages) is page 5.
		Command(READ1);
		Dev9WriteRegister32(ADDR, 0x00 | MORE);
		Dev9WriteRegister32(ADDR, 0x05 | MORE);
		Dev9WriteRegister32(ADDR, 0x40 | MORE);
		Dev9WriteRegister32(ADDR, 0x00 | MORE);
		// A fifth byte lies beyond the address and changes nothing.
		Dev9WriteRegister32(ADDR, 0xff);
		EXPECT_EQ(ReadBytes(FLASH_PAGE_SIZE), FilePage(5));

		// A 4-byte read at byte 526 takes 526, 527, 0 and 1 of the page register.
		Command(READ1);
		Address(1);
		const std::vector<std::uint8_t> page1 = FilePage(1);
		for (int i = 0; i < 263; i++)
			Dev9ReadRegister16(DATA);
		const std::uint32_t wide = Dev9ReadRegister32(DATA);
		EXPECT_EQ(wide, page1[526] | (page1[527] << 8) | (page1[0] << 16) | (static_cast<std::uint32_t>(page1[1]) << 24));
		// The next page follows, two bytes in.
		const std::vector<std::uint8_t> page2 = FilePage(2);
		EXPECT_EQ(Dev9ReadRegister8(DATA), page2[2]);

		// A program to a page past the chip lands on its wrapped page.
		Command(WRITEDATA);
		Dev9WriteRegister32(ADDR, 0x00 | MORE);
		Dev9WriteRegister32(ADDR, 0x07 | MORE);
		Dev9WriteRegister32(ADDR, 0xc0);
		for (int i = 0; i < 131; i++)
			Dev9WriteRegister32(DATA, 0x11111111);
		Dev9WriteRegister16(DATA, 0x1111);
		// A write at byte 526 wraps in the page register too: bytes 526, 527, 0 and 1.
		Dev9WriteRegister32(DATA, 0x33221111);
		Command(PROGRAMPAGE);
		std::vector<std::uint8_t> data(FLASH_PAGE_DATA, 0x11);
		data[0] = 0x22;
		data[1] = 0x33;
		EXPECT_EQ(std::vector<std::uint8_t>(FlashData().begin() + 7 * 528, FlashData().begin() + 7 * 528 + 512), data);
	}

	TEST(NandPageEcc, ParityTableAndSingleBitFlips)
	{
		const auto& t = NandPageEcc::ParityTable();
		EXPECT_EQ(t[0], 0x00);
		EXPECT_EQ(t[1], 0x87);
		EXPECT_EQ(t[2], 0x96);
		EXPECT_EQ(t[3], 0x11);
		std::vector<std::uint8_t> zeros(512, 0);
		const auto zero_ecc = NandPageEcc::PageEcc(std::span<const std::uint8_t, 512>(zeros.data(), 512));
		for (int q = 0; q < 4; q++)
		{
			EXPECT_EQ(zero_ecc[3 * q], 0x77);
			EXPECT_EQ(zero_ecc[3 * q + 1], 0x7f);
			EXPECT_EQ(zero_ecc[3 * q + 2], 0x7f);
		}

		std::mt19937 random(136);
		for (int round = 0; round < 3; round++)
		{
			std::vector<std::uint8_t> page(512);
			for (std::uint8_t& b : page)
				b = static_cast<std::uint8_t>(random());
			const auto base = NandPageEcc::PageEcc(std::span<const std::uint8_t, 512>(page.data(), 512));
			for (std::uint32_t q = 0; q < 4; q++)
				for (std::uint32_t i = 0; i < 128; i++)
					for (std::uint32_t b = 0; b < 8; b++)
					{
						page[q * 128 + i] ^= static_cast<std::uint8_t>(1u << b);
						const auto flipped = NandPageEcc::PageEcc(std::span<const std::uint8_t, 512>(page.data(), 512));
						page[q * 128 + i] ^= static_cast<std::uint8_t>(1u << b);
						std::array<std::uint8_t, 12> change{};
						change[3 * q] = static_cast<std::uint8_t>(t[1u << b] & 0x77);
						change[3 * q + 1] = static_cast<std::uint8_t>(~i & 0x7f);
						change[3 * q + 2] = static_cast<std::uint8_t>(i & 0x7f);
						for (std::size_t k = 0; k < 12; k++)
							ASSERT_EQ(static_cast<std::uint8_t>(base[k] ^ flipped[k]), change[k])
								<< "quarter " << q << " byte " << i << " bit " << b << " ecc byte " << k;
					}
		}
	}
} // namespace
