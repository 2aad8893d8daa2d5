/*
 * Checks and computes the P and Q parity of a CD sector with table-based GF(2^8) arithmetic.
 * Codewords lists the byte positions of each codeword, Syndromes evaluates one of them, and the
 * public functions either count the nonzero results or solve for the parity bytes. The tables and
 * positions are built once, on first use. Spans are indexed without a size check, so a sector must
 * have all its 2,352 bytes.
 */
#include "CdSectorParity.h"

#include <array>
#include <vector>

namespace kvex::test::CdSectorParity
{
	namespace
	{
		constexpr std::size_t kFirstByte = 12;
		constexpr unsigned kPoly = 0x11D;

		struct Tables
		{
			// Twice the cycle of 255, so the sum of two logarithms, at most 508, can index it
			// without a modulo.
			std::array<std::uint8_t, 512> exp = {};
			std::array<int, 256> log = {};
		};

		const Tables& Gf()
		{
			static const Tables tables = [] {
				Tables t;
				unsigned x = 1;
				for (int i = 0; i < 255; i++)
				{
					t.exp[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(x);
					t.log[x] = i;
					x <<= 1;
					// Reduces as soon as a ninth bit appears: 0x80 doubles to 0x100, which becomes
					// 0x1D.
					if (x & 0x100)
						x ^= kPoly;
				}
				for (int i = 255; i < 512; i++)
					t.exp[static_cast<std::size_t>(i)] = t.exp[static_cast<std::size_t>(i - 255)];
				return t;
			}();
			return tables;
		}

		std::uint8_t Mul(std::uint8_t a, std::uint8_t b)
		{
			if (a == 0 || b == 0)
				return 0;
			return Gf().exp[static_cast<std::size_t>(Gf().log[a] + Gf().log[b])];
		}

		std::uint8_t AlphaPow(int power) { return Gf().exp[static_cast<std::size_t>(power % 255)]; }

		// The divisor must not be 0, which has no logarithm. Adding 255 keeps the index between 1
		// and 509.
		std::uint8_t Div(std::uint8_t a, std::uint8_t b)
		{
			if (a == 0)
				return 0;
			return Gf().exp[static_cast<std::size_t>(Gf().log[a] - Gf().log[b] + 255)];
		}

		std::size_t ByteOf(std::size_t word, std::size_t plane) { return kFirstByte + 2 * word + plane; }

		// Byte positions of every codeword, parity included: 86 P (26 symbols), 52 Q (45).
		const std::vector<std::vector<std::size_t>>& Codewords()
		{
			static const std::vector<std::vector<std::size_t>> codewords = [] {
				std::vector<std::vector<std::size_t>> all;
				for (std::size_t column = 0; column < 43; column++)
				{
					for (std::size_t plane = 0; plane < 2; plane++)
					{
						std::vector<std::size_t> bytes;
						// Rows 24 and 25 are the parity words, so they end up last in the
						// codeword.
						for (std::size_t row = 0; row < 26; row++)
							bytes.push_back(ByteOf(43 * row + column, plane));
						all.push_back(bytes);
					}
				}
				for (std::size_t diagonal = 0; diagonal < 26; diagonal++)
				{
					for (std::size_t plane = 0; plane < 2; plane++)
					{
						std::vector<std::size_t> bytes;
						for (std::size_t i = 0; i < 43; i++)
							bytes.push_back(ByteOf((44 * i + 43 * diagonal) % 1118, plane));
						bytes.push_back(ByteOf(1118 + diagonal, plane));
						bytes.push_back(ByteOf(1144 + diagonal, plane));
						all.push_back(bytes);
					}
				}
				return all;
			}();
			return codewords;
		}

		std::pair<std::uint8_t, std::uint8_t> Syndromes(std::span<const std::uint8_t> sector, const std::vector<std::size_t>& codeword)
		{
			const int n = static_cast<int>(codeword.size());
			std::uint8_t s0 = 0, s1 = 0;
			for (int i = 0; i < n; i++)
			{
				const std::uint8_t symbol = sector[codeword[static_cast<std::size_t>(i)]];
				s0 ^= symbol;
				s1 ^= Mul(AlphaPow(n - 1 - i), symbol);
			}
			return {s0, s1};
		}
	} // namespace

	std::size_t FailingCodewords(std::span<const std::uint8_t> sector)
	{
		std::size_t failing = 0;
		for (const auto& codeword : Codewords())
		{
			const auto [s0, s1] = Syndromes(sector, codeword);
			failing += (s0 != 0 || s1 != 0) ? 1 : 0;
		}
		return failing;
	}

	bool HasSync(std::span<const std::uint8_t> sector)
	{
		if (sector[0] != 0 || sector[11] != 0)
			return false;
		for (std::size_t i = 1; i < 11; i++)
		{
			if (sector[i] != 0xFF)
				return false;
		}
		return true;
	}

	void Fill(std::span<std::uint8_t> sector)
	{
		// P codewords come first in the list, so Q sees the finished P parity.
		for (const auto& codeword : Codewords())
		{
			// Both kinds of codeword end with their two parity symbols.
			const std::size_t p0 = codeword[codeword.size() - 2];
			const std::size_t p1 = codeword[codeword.size() - 1];
			sector[p0] = sector[p1] = 0;
			// With zero parity the syndromes are the data's sums A and B; the parity words then
			// satisfy p0 + p1 = A and alpha p0 + p1 = B.
			const auto [a, b] = Syndromes(sector, codeword);
			// Adding the two equations leaves (alpha + 1) p0 = A + B, where alpha + 1 is 3. For A
			// = 5 and B = 6 this gives p0 = 3 / 3 = 1 and p1 = 5 ^ 1 = 4.
			sector[p0] = Div(static_cast<std::uint8_t>(a ^ b), static_cast<std::uint8_t>(AlphaPow(1) ^ 1));
			sector[p1] = static_cast<std::uint8_t>(a ^ sector[p0]);
		}
	}
} // namespace kvex::test::CdSectorParity
