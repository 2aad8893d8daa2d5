#include "core/CDVD/images/chd/ChdCrc16.h"

#include <array>

namespace
{
	constexpr std::uint16_t kPolynomial = 0x1021;
	// Bytes taken per step of the sliced loop.
	constexpr std::size_t kSlice = 8;

	using Tables = std::array<std::array<std::uint16_t, 256>, kSlice>;

	// tables[0][b] is the CRC of byte b from 0; tables[k][b] that of b followed by k zero bytes,
	// so eight bytes fold into the CRC with eight independent lookups.
	constexpr Tables MakeTables()
	{
		Tables tables = {};
		for (unsigned byte = 0; byte < 256; byte++)
		{
			std::uint16_t crc = static_cast<std::uint16_t>(byte << 8);
			for (int bit = 0; bit < 8; bit++)
				crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ kPolynomial : crc << 1);
			tables[0][byte] = crc;
		}
		for (std::size_t k = 1; k < kSlice; k++)
		{
			for (unsigned byte = 0; byte < 256; byte++)
			{
				const std::uint16_t previous = tables[k - 1][byte];
				tables[k][byte] = static_cast<std::uint16_t>((previous << 8) ^ tables[0][previous >> 8]);
			}
		}
		return tables;
	}

	constexpr Tables kTables = MakeTables();
} // namespace

std::uint16_t ChdCrc16::Update(std::uint16_t crc, std::span<const std::uint8_t> data)
{
	const std::uint8_t* p = data.data();
	std::size_t size = data.size();
	for (; size >= kSlice; size -= kSlice, p += kSlice)
	{
		crc = static_cast<std::uint16_t>(kTables[7][p[0] ^ (crc >> 8)] ^ kTables[6][p[1] ^ (crc & 0xFF)] ^
										 kTables[5][p[2]] ^ kTables[4][p[3]] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^
										 kTables[1][p[6]] ^ kTables[0][p[7]]);
	}
	for (; size > 0; size--, p++)
		crc = static_cast<std::uint16_t>((crc << 8) ^ kTables[0][((crc >> 8) ^ *p) & 0xFF]);
	return crc;
}
