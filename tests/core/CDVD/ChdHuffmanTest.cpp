// The canonical Huffman code of CHD maps and hunks, and the CRC-16, against the test writer's own
// versions.

#include "ChdWriter.h"

#include "core/CDVD/images/chd/ChdBitReader.h"
#include "core/CDVD/images/chd/ChdCrc16.h"
#include "core/CDVD/images/chd/ChdHuffman.h"

#include <gtest/gtest.h>

#include <random>

using namespace kvex::test;

namespace
{
	// Checks code numbering, length validation, decoding, bit reading and checksums, with fixed
	// cases worked by hand and with seeded random data. A decoder here gets only the code lengths:
	// this helper copies them in and leaves BuildCode to the caller, which must run it before the
	// first Decode. The round trips then hold only if the writer and the decoder derive the same
	// codes from those lengths independently.
	ChdHuffmanDecoder DecoderFor(std::span<const std::uint8_t> lengths, unsigned maxBits)
	{
		ChdHuffmanDecoder decoder(static_cast<unsigned>(lengths.size()), maxBits);
		// The decoder was sized from the same span, so there is one slot per symbol and the copy
		// fits.
		std::copy(lengths.begin(), lengths.end(), decoder.Lengths().begin());
		return decoder;
	}

	// Codes are numbered from the longest down, unlike DEFLATE's: the shortest code is all ones.
	TEST(ChdHuffman, LongestCodesAreNumberedFirst)
	{
		const std::uint8_t lengths[] = {1, 2, 3, 3};
		// Length 3 starts at 0, giving 000 and 001. The next value, 2, halves to 1, so length 2
		// gets 01; the value after that, 2, halves to 1 again for length 1.
		EXPECT_EQ(ChdCanonicalCodes(lengths), (std::vector<std::uint32_t>{0b1, 0b01, 0b000, 0b001}));
		ChdHuffmanDecoder decoder = DecoderFor(lengths, 8);
		ASSERT_TRUE(decoder.BuildCode());
		ChdBitWriter bits;
		for (const auto& [code, length] : {std::pair{0b001u, 3u}, {0b1u, 1u}, {0b000u, 3u}, {0b01u, 2u}, {0b1u, 1u}})
			bits.Write(code, length);
		ChdBitReader reader(bits.Bytes());
		for (const int expected : {3, 0, 2, 1, 0})
			EXPECT_EQ(decoder.Decode(reader), expected);
		EXPECT_FALSE(reader.Overflowed());
	}

	TEST(ChdHuffman, InvalidLengthsAreRefused)
	{
		struct Case
		{
			const char* name;
			std::vector<std::uint8_t> lengths;
			unsigned maxBits;
			bool valid;
		};
		// Counting from the longest length, the running total must be even before it is halved for
		// the next shorter one: {2, 2, 2} leaves 3 and fails. At length 1 the total may be at most
		// 2, so a lone one-bit code and an empty table pass although they are incomplete.
		const Case cases[] = {
			{"complete", {1, 2, 2}, 8, true},
			{"one code of length 1", {0, 1, 0}, 8, true},
			{"no codes", {0, 0, 0}, 8, true},
			{"three codes of length 1", {1, 1, 1}, 8, false},
			{"odd count at length 2", {2, 2, 2}, 8, false},
			{"odd count deeper", {1, 2, 3, 3, 3}, 8, false},
			{"longer than allowed", {1, 2, 3, 4, 5, 6, 7, 8, 9, 9}, 8, false},
			{"full at the maximum", {1, 2, 3, 4, 5, 6, 7, 8, 8}, 8, true},
			{"sixteen bits", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16}, 16, true},
		};
		for (const Case& c : cases)
		{
			ChdHuffmanDecoder decoder = DecoderFor(c.lengths, c.maxBits);
			EXPECT_EQ(decoder.BuildCode(), c.valid) << c.name;
		}
	}

	TEST(ChdHuffman, PatternsNoCodeBeginsFail)
	{
		const std::uint8_t lengths[] = {0, 1, 0, 0};
		ChdHuffmanDecoder decoder = DecoderFor(lengths, 8);
		ASSERT_TRUE(decoder.BuildCode());
		// The only code is the single bit 0, for symbol 1. The first bit matches it; the second is
		// 1, which starts no code.
		const std::uint8_t bytes[] = {0b01000000};
		ChdBitReader reader(bytes);
		EXPECT_EQ(decoder.Decode(reader), 1);
		EXPECT_EQ(decoder.Decode(reader), -1);
	}

	// The writer's lengths and codes, and the reader's decoding of what it wrote, on random
	// symbol streams of many shapes.
	TEST(ChdHuffman, WriterCodesDecodeBack)
	{
		const std::uint32_t seed = testing::UnitTest::GetInstance()->random_seed();
		std::mt19937 rng(seed);
		for (int round = 0; round < 60; round++)
		{
			const bool big = round % 2 == 1;
			const unsigned symbols = big ? 256 : 16;
			const unsigned maxBits = big ? 16 : 8;
			// Skewed counts make long codes; every third round uses all symbols.
			std::vector<std::uint32_t> counts(symbols, 0);
			for (unsigned s = 0; s < symbols; s++)
			{
				// The smallest count is 1, so a zero always means an unused symbol. About a
				// quarter of the counts get a power of two up to 2^19 added, the others stay
				// within 50.
				if (round % 3 == 0 || rng() % 3 != 0)
					counts[s] = 1 + (rng() % 4 == 0 ? (1u << (rng() % 20)) : rng() % 50);
			}
			const std::vector<std::uint8_t> lengths = ChdCodeLengths(counts, maxBits);
			const std::vector<std::uint32_t> codes = ChdCanonicalCodes(lengths);
			std::vector<int> used;
			for (unsigned s = 0; s < symbols; s++)
			{
				if (counts[s] != 0)
				{
					ASSERT_GE(lengths[s], 1) << "seed " << seed;
					ASSERT_LE(lengths[s], maxBits) << "seed " << seed;
					used.push_back(static_cast<int>(s));
				}
			}
			// With random gaps every count can be zero, and the modulo by used.size() below would
			// then divide by zero.
			if (used.empty())
				continue;

			std::vector<int> stream(500);
			ChdBitWriter bits;
			for (int& symbol : stream)
			{
				// Drawn evenly and not by count, so rare symbols with long codes turn up too.
				symbol = used[rng() % used.size()];
				bits.Write(codes[static_cast<std::size_t>(symbol)], lengths[static_cast<std::size_t>(symbol)]);
			}
			ChdHuffmanDecoder decoder = DecoderFor(lengths, maxBits);
			ASSERT_TRUE(decoder.BuildCode()) << "seed " << seed << " round " << round;
			ChdBitReader reader(bits.Bytes());
			for (const int symbol : stream)
				ASSERT_EQ(decoder.Decode(reader), symbol) << "seed " << seed << " round " << round;
			EXPECT_FALSE(reader.Overflowed());
			// Equal positions show that decoding consumes exactly each code's length, with no
			// lookahead left counted.
			EXPECT_EQ(reader.Position(), bits.BitCount());
		}
	}

	TEST(ChdBitReader, ReadsMostSignificantFirstAndMarksOverflow)
	{
		const std::uint8_t bytes[] = {0xA5, 0x3C, 0xFF, 0x01, 0x80, 0x7E, 0x12, 0x34, 0x56};
		ChdBitReader reader(bytes);
		EXPECT_EQ(reader.Read(0), 0u);
		EXPECT_EQ(reader.Read(3), 0b101u);
		EXPECT_EQ(reader.Read(7), 0b0010100u);
		// Starts at bit 10, so these 32 bits touch five bytes: 6 + 8 + 8 + 8 + 2.
		EXPECT_EQ(reader.Read(32), 0b111100'11111111'00000001'10000000'01u);
		EXPECT_EQ(reader.Position(), 42u);
		EXPECT_EQ(reader.Read(28), 0b111110'00010010'00110100'010101u);
		EXPECT_FALSE(reader.Overflowed());
		// Two bits remain (10); past them the reader gives zeros.
		EXPECT_EQ(reader.Read(8), 0b10000000u);
		EXPECT_TRUE(reader.Overflowed());
	}

	TEST(ChdCrc16, MatchesTheBitwiseDefinition)
	{
		const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
		// A fixed value pins both versions, so a mistake they share cannot pass as agreement.
		EXPECT_EQ(ChdCrc16::Compute(check), 0x29B1);
		EXPECT_EQ(ChdTestCrc16(check), 0x29B1);

		std::mt19937 rng(5);
		for (int round = 0; round < 20; round++)
		{
			std::vector<std::uint8_t> data(rng() % 3000);
			for (std::uint8_t& b : data)
				b = static_cast<std::uint8_t>(rng());
			EXPECT_EQ(ChdCrc16::Compute(data), ChdTestCrc16(data));
			// Continuing over two halves is the same as over the whole.
			const std::size_t half = data.size() / 2;
			// Sizes 0 and 1 leave the first half empty, and odd sizes make the second one longer.
			EXPECT_EQ(ChdCrc16::Update(ChdCrc16::Compute(std::span(data).first(half)), std::span(data).subspan(half)),
				ChdCrc16::Compute(data));
		}
	}
} // namespace
