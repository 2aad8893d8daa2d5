#include "core/SIO/Memcard/PageEcc.h"

#include <bit>
#include <cstring>

namespace
{
	// Bit b of an entry is the parity of the byte masked with Masks[b]; bit 3 is always 0.
	constexpr std::array<std::uint8_t, 8> Masks = {0x55, 0x33, 0x0F, 0x00, 0xAA, 0xCC, 0xF0, 0xFF};

	constexpr std::array<std::uint8_t, 256> MakeParityTable()
	{
		std::array<std::uint8_t, 256> table{};
		for (unsigned v = 0; v < 256; v++)
		{
			std::uint8_t entry = 0;
			for (unsigned b = 0; b < 8; b++)
				entry |= static_cast<std::uint8_t>((std::popcount(v & Masks[b]) & 1) << b);
			table[v] = entry;
		}
		return table;
	}

	constexpr std::array<std::uint8_t, 256> ParityTable = MakeParityTable();
	static_assert(ParityTable[0] == 0x00 && ParityTable[1] == 0x87 && ParityTable[2] == 0x96 && ParityTable[3] == 0x11);

	// For the bytes of a word of odd parity (bit k for byte k): the XOR of their indices in bits
	// 0-2, whether they are an odd number in bit 3.
	constexpr std::array<std::uint8_t, 256> MakeOddBytesTable()
	{
		std::array<std::uint8_t, 256> table{};
		for (unsigned mask = 0; mask < 256; mask++)
		{
			unsigned indices = 0;
			for (unsigned k = 0; k < 8; k++)
				indices ^= (mask >> k & 1) ? k : 0;
			table[mask] = static_cast<std::uint8_t>(indices | (std::popcount(mask) & 1) << 3);
		}
		return table;
	}

	constexpr std::array<std::uint8_t, 256> OddBytes = MakeOddBytesTable();
	static_assert(OddBytes[0x01] == 0x08 && OddBytes[0x80] == 0x0F && OddBytes[0x06] == 0x03 && OddBytes[0xFF] == 0x00);
} // namespace

void MemcardQuarterEcc(std::span<const std::uint8_t, 128> quarter, std::uint8_t out[3])
{
	// Eight bytes at a time: a card reads every page with its ECC, so this runs for each page of
	// every read. The table is linear, so the column parity is the table's entry for the XOR of
	// all bytes; the line parity is the XOR of the indices of the bytes of odd parity (and of
	// their complements), and a word's share of it comes from which of its bytes are odd.
	static_assert(std::endian::native == std::endian::little, "byte k of a word is its bits 8k..8k+7");
	constexpr std::uint32_t WordBytes = sizeof(std::uint64_t);
	constexpr std::uint64_t ByteLows = 0x0101010101010101ull;
	// Multiplied by bit 0 of each byte, gathers them into the top byte, byte k's as bit k.
	constexpr std::uint64_t GatherLows = 0x0102040810204080ull;
	std::uint64_t all = 0;
	std::uint32_t odd_count = 0;
	std::uint32_t p1 = 0;
	for (std::uint32_t w = 0; w < quarter.size() / WordBytes; w++)
	{
		std::uint64_t x;
		std::memcpy(&x, quarter.data() + w * WordBytes, WordBytes);
		all ^= x;
		// Bit 0 of each byte: the parity of that byte.
		x ^= x >> 4;
		x ^= x >> 2;
		x ^= x >> 1;
		const std::uint8_t odd = OddBytes[((x & ByteLows) * GatherLows) >> 56];
		const std::uint32_t count = odd >> 3;
		odd_count ^= count;
		p1 ^= (odd & 7u) ^ (count * w * WordBytes);
	}
	all ^= all >> 32;
	all ^= all >> 16;
	all ^= all >> 8;
	const std::uint8_t c = ParityTable[all & 0xFF];
	const std::uint32_t p0 = p1 ^ (odd_count * 0xFF);
	out[0] = static_cast<std::uint8_t>(~c & 0x77);
	out[1] = static_cast<std::uint8_t>(~p0 & 0x7F);
	out[2] = static_cast<std::uint8_t>(~p1 & 0x7F);
}

std::array<std::uint8_t, 16> MemcardPageEcc(std::span<const std::uint8_t, 512> page)
{
	std::array<std::uint8_t, 16> spare;
	spare.fill(0xFF);
	for (unsigned k = 0; k < 4; k++)
		MemcardQuarterEcc(page.subspan(k * 128).first<128>(), &spare[k * 3]);
	return spare;
}
