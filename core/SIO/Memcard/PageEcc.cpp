#include "core/SIO/Memcard/PageEcc.h"

#include <bit>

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
} // namespace

void MemcardQuarterEcc(std::span<const std::uint8_t, 128> quarter, std::uint8_t out[3])
{
	std::uint8_t c = 0, p0 = 0, p1 = 0;
	for (unsigned i = 0; i < 128; i++)
	{
		const std::uint8_t t = ParityTable[quarter[i]];
		c ^= t;
		if (t & 0x80)
		{
			p0 ^= static_cast<std::uint8_t>(~i);
			p1 ^= static_cast<std::uint8_t>(i);
		}
	}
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
