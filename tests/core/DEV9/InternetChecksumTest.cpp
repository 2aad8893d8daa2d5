/*
 * Holds InternetChecksum to the GuestFrames reference for buffers of 0 to 70 bytes, random and all
 * 0xFF. Fixed answers then cover the empty buffer, a single odd byte and a header that carries its
 * own checksum.
 */
#include "core/DEV9/net/packets/InternetChecksum.h"

#include "GuestFrames.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using PacketReader::InternetChecksum;
namespace GuestFrames = kvex::test::GuestFrames;

namespace
{
	TEST(InternetChecksumTest, AgreesWithThePlainWordSumForEveryLengthUpTo70)
	{
		for (std::uint32_t seed : {1u, 2u, 3u})
		{
			std::mt19937 rng(seed);
			for (int length = 0; length <= 70; length++)
			{
				// Offset by one so that the wide reads are unaligned as well.
				std::vector<std::uint8_t> storage(static_cast<std::size_t>(length) + 1);
				for (std::uint8_t& byte : storage)
					byte = static_cast<std::uint8_t>(rng());
				// Runs of 0xFF push every carry path.
				if (seed == 3)
					std::fill(storage.begin(), storage.end(), 0xFF);
				// The extra storage byte keeps data() + 1 valid even at length 0.
				const std::span<const std::uint8_t> bytes(storage.data() + 1, static_cast<std::size_t>(length));
				ASSERT_EQ(InternetChecksum(bytes.data(), length), GuestFrames::ReferenceChecksum(bytes))
					<< "seed " << seed << ", length " << length;
			}
		}
	}

	TEST(InternetChecksumTest, EmptyOddAndSelfCheckingSums)
	{
		EXPECT_EQ(InternetChecksum(nullptr, 0), 0xFFFF);
		const std::uint8_t one[] = {0x12};
		// A lone last byte counts as the high half of a word, so 0x12 adds 0x1200 and the
		// complement is 0xEDFF.
		EXPECT_EQ(InternetChecksum(one, 1), static_cast<std::uint16_t>(~0x1200));

		// A header with its checksum in place sums to 0.
		std::uint8_t header[20] = {0x45, 0, 0, 28, 0x12, 0x34, 0x40, 0, 64, 17, 0, 0, 192, 0, 2, 100, 192, 0, 2, 1};
		const std::uint16_t checksum = InternetChecksum(header, sizeof(header));
		// Stored high byte first: here the checksum is 0xA437, so 0xA4 then 0x37.
		header[10] = static_cast<std::uint8_t>(checksum >> 8);
		header[11] = static_cast<std::uint8_t>(checksum);
		EXPECT_EQ(InternetChecksum(header, sizeof(header)), 0);
	}
} // namespace
