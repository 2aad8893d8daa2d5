/*
 * Computes error-correcting bytes for a NAND page. PageEcc cuts the page into four quarters, and
 * QuarterEcc folds each byte of a quarter through a parity table built at compile time.
 */
#include "common/NandPageEcc.h"

#include <bit>

namespace NandPageEcc
{
	namespace
	{
		constexpr std::uint8_t PARITY_MASKS[8] = {0x55, 0x33, 0x0f, 0x00, 0xaa, 0xcc, 0xf0, 0xff};
		constexpr std::uint8_t ODD_BYTE = 0x80;
		constexpr std::uint8_t COLUMN_MASK = 0x77;
		constexpr std::uint8_t LINE_MASK = 0x7f;

		constexpr std::array<std::uint8_t, 256> BuildParityTable()
		{
			std::array<std::uint8_t, 256> table{};
			for (unsigned v = 0; v < 256; v++)
			{
				std::uint8_t entry = 0;
				for (unsigned b = 0; b < 8; b++)
					entry |= static_cast<std::uint8_t>((std::popcount(v & PARITY_MASKS[b]) & 1) << b);
				table[v] = entry;
			}
			return table;
		}

		constexpr std::array<std::uint8_t, 256> PARITY_TABLE = BuildParityTable();
	} // namespace

	const std::array<std::uint8_t, 256>& ParityTable()
	{
		return PARITY_TABLE;
	}

	std::array<std::uint8_t, 3> QuarterEcc(std::span<const std::uint8_t, QUARTER_BYTES> quarter)
	{
		std::uint8_t column = 0;
		std::uint8_t line0 = 0;
		std::uint8_t line1 = 0;
		for (std::size_t i = 0; i < QUARTER_BYTES; i++)
		{
			const std::uint8_t t = PARITY_TABLE[quarter[i]];
			column ^= t;
			if (t & ODD_BYTE)
			{
				line0 ^= static_cast<std::uint8_t>(~i);
				line1 ^= static_cast<std::uint8_t>(i);
			}
		}
		return {static_cast<std::uint8_t>(~column & COLUMN_MASK), static_cast<std::uint8_t>(~line0 & LINE_MASK),
			static_cast<std::uint8_t>(~line1 & LINE_MASK)};
	}

	std::array<std::uint8_t, ECC_BYTES> PageEcc(std::span<const std::uint8_t, PAGE_DATA_BYTES> page)
	{
		std::array<std::uint8_t, ECC_BYTES> ecc{};
		for (std::size_t q = 0; q < PAGE_DATA_BYTES / QUARTER_BYTES; q++)
		{
			const auto bytes = QuarterEcc(page.subspan(q * QUARTER_BYTES).first<QUARTER_BYTES>());
			ecc[3 * q] = bytes[0];
			ecc[3 * q + 1] = bytes[1];
			ecc[3 * q + 2] = bytes[2];
		}
		return ecc;
	}
} // namespace NandPageEcc
