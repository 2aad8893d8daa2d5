// The serial EEPROM through SPD_R_PIO_DIR and the data register (reads with their leading zero
// bit, sequential reads, writes, the restart), its built-in image, and eeprom.dat mapped from the
// test's folder: a full file takes writes, a short one is never touched.
#include "Dev9TestFixture.h"
#include "LogCapture.h"

#include "core/DEV9/Eeprom.h"

#include <sys/stat.h>

#include <string>

namespace
{
	using namespace kvex::test;

	constexpr std::uint32_t PIO_DIR = 0x2c;
	constexpr std::uint32_t PIO_DATA = 0x2e;
	// Bits 6 and 7 select the EEPROM; bits 4-5 = 2 restart its protocol.
	constexpr std::uint16_t SELECT = 0xc0;
	constexpr std::uint16_t RESTART = SELECT | 0x20;
	constexpr int READ = 2;
	constexpr int WRITE = 1;

	class Dev9Eeprom : public Dev9Test
	{
	protected:
		static void Clock(int bit) { SetSpeed(PIO_DATA, static_cast<std::uint16_t>(SELECT | (bit << 5))); }
		static int ReadBit() { return (Speed(PIO_DATA) >> 4) & 1; }

		// Restart, start bit, two opcode bits, six address bits, most significant first.
		static void Command(int opcode, int address)
		{
			SetSpeed(PIO_DIR, RESTART);
			Clock(1);
			Clock((opcode >> 1) & 1);
			Clock(opcode & 1);
			for (int b = 5; b >= 0; b--)
				Clock((address >> b) & 1);
		}

		static std::uint16_t ReadWord()
		{
			std::uint16_t word = 0;
			for (int i = 0; i < 16; i++)
				word = static_cast<std::uint16_t>((word << 1) | ReadBit());
			return word;
		}

		// Every word from address 0, as one sequential read.
		static std::vector<std::uint16_t> ReadAll()
		{
			Command(READ, 0);
			EXPECT_EQ(ReadBit(), 0);
			std::vector<std::uint16_t> words;
			for (int i = 0; i < 64; i++)
				words.push_back(ReadWord());
			return words;
		}

		static void WriteWord(int address, std::uint16_t word)
		{
			Command(WRITE, address);
			for (int b = 15; b >= 0; b--)
				Clock((word >> b) & 1);
		}

		static std::string Bytes(const std::vector<std::uint16_t>& words)
		{
			std::string bytes;
			for (const std::uint16_t w : words)
			{
				bytes.push_back(static_cast<char>(w & 0xff));
				bytes.push_back(static_cast<char>(w >> 8));
			}
			return bytes;
		}

		static std::vector<std::uint16_t> BuiltIn()
		{
			std::vector<std::uint16_t> words(64, 0);
			words[0] = 0x6d76;
			words[1] = 0x6361;
			words[2] = 0x3130;
			words[3] = 0x0207;
			words[9] = 0x0010;
			words[16] = 0x1000;
			words[24] = 0x0010;
			return words;
		}
	};

	TEST_F(Dev9Eeprom, BuiltInImageReadsSequentiallyAfterALeadingZero)
	{
		EXPECT_FALSE(EepromIsMapped());
		const std::vector<std::uint16_t> words = ReadAll();
		EXPECT_EQ(words, BuiltIn());
		EXPECT_EQ(Bytes(words).substr(0, 6), "vmac01");
		// The read wraps after word 63 onto word 0.
		EXPECT_EQ(ReadWord(), 0x6d76u);
	}

	TEST_F(Dev9Eeprom, ReadAtAddressZeroGivesZeroBitThenWordZeroThenWordOne)
	{
		Command(READ, 0);
		EXPECT_EQ(ReadBit(), 0);
		std::vector<int> bits;
		for (int i = 0; i < 32; i++)
			bits.push_back(ReadBit());
		std::vector<int> expected;
		for (const std::uint16_t word : {0x6d76, 0x6361})
			for (int b = 15; b >= 0; b--)
				expected.push_back((word >> b) & 1);
		EXPECT_EQ(bits, expected);
	}

	TEST_F(Dev9Eeprom, WrittenWordReadsBackAndOtherCommandsReadZero)
	{
		WriteWord(5, 0xbeef);
		WriteWord(63, 0x8001);
		// Outside a read command the data line reads 0.
		EXPECT_EQ(Speed(PIO_DATA), 0u);
		Command(READ, 5);
		EXPECT_EQ(ReadBit(), 0);
		EXPECT_EQ(ReadWord(), 0xbeefu);
		Command(READ, 63);
		ReadBit();
		EXPECT_EQ(ReadWord(), 0x8001u);
		EXPECT_EQ(ReadWord(), 0x6d76u);
	}

	TEST_F(Dev9Eeprom, WritesWithoutTheSelectBitsAndRestartsCount)
	{
		// A half-shifted command, then a restart: the next command starts clean.
		SetSpeed(PIO_DIR, RESTART);
		Clock(1);
		Clock(1);
		SetSpeed(PIO_DIR, RESTART);
		EXPECT_EQ(dev9.eepromState, 0u);
		Command(READ, 1);
		ReadBit();
		EXPECT_EQ(ReadWord(), 0x6361u);

		// Without both select bits, or with another mode in bits 4-5, nothing happens.
		Command(READ, 2);
		const std::uint8_t state = dev9.eepromState;
		SetSpeed(PIO_DIR, 0x20);
		SetSpeed(PIO_DIR, SELECT | 0x10);
		SetSpeed(PIO_DIR, SELECT | 0x30);
		SetSpeed(PIO_DATA, 0x20);
		SetSpeed(PIO_DATA, 0x80);
		EXPECT_EQ(dev9.eepromState, state);
		ReadBit();
		EXPECT_EQ(ReadWord(), 0x3130u);
	}

	TEST_F(Dev9Eeprom, MappedFileServesAndTakesWrites)
	{
		std::vector<std::uint16_t> words(64);
		for (int i = 0; i < 64; i++)
			words[i] = static_cast<std::uint16_t>(0x1111 * (i % 15) + i);
		const std::string path = m_dir.file("eeprom.dat");
		WriteFile(path, Bytes(words));
		DEV9init();
		ASSERT_TRUE(EepromIsMapped());
		EXPECT_EQ(ReadAll(), words);
		WriteWord(7, 0xcafe);
		words[7] = 0xcafe;
		// The mapping is shared: the file holds the word at once.
		EXPECT_EQ(ReadFile(path), Bytes(words));
	}

	TEST_F(Dev9Eeprom, ShortFileIsLeftAloneAndTheBuiltInImageServes)
	{
		const std::string path = m_dir.file("eeprom.dat");
		const std::string contents = "0123456789";
		WriteFile(path, contents);
		{
			LogCapture log(LogLevel::Info);
			DEV9init();
			ASSERT_EQ(log.lines().size(), 1u);
			EXPECT_NE(log.lines()[0].find("using the built-in EEPROM image"), std::string::npos);
		}
		EXPECT_FALSE(EepromIsMapped());
		EXPECT_EQ(ReadAll(), BuiltIn());
		WriteWord(0, 0xffff);
		EXPECT_EQ(ReadFile(path), contents);
		struct stat st = {};
		ASSERT_EQ(stat(path.c_str(), &st), 0);
		EXPECT_EQ(st.st_size, 10);
	}
} // namespace
