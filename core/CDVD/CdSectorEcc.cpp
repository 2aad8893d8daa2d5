#include "core/CDVD/CdSectorEcc.h"

#include <array>

namespace
{
	// The parity bytes are computed over 16-bit words from byte 12 on, each byte of a word in a
	// plane of its own: byte 12 + 2w + plane. P codewords are the 43 columns of 24 data words
	// (rows of 43 words) plus 2 parity words; Q codewords are the 26 diagonals of 43 words
	// (steps of 44 words, wrapping at 1,118) plus 2 parity words.
	constexpr std::size_t kDataOffset = 12;
	constexpr std::size_t kPlanes = 2;
	constexpr std::size_t kPColumns = 43;
	constexpr std::size_t kPDataWords = 24;
	constexpr std::size_t kPCodewords = kPColumns * kPlanes;
	constexpr std::size_t kQDiagonals = 26;
	constexpr std::size_t kQDataWords = 43;
	constexpr std::size_t kQStep = 44;
	constexpr std::size_t kQWords = 1118;
	constexpr std::size_t kQCodewords = kQDiagonals * kPlanes;

	// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1; alpha = 2.
	constexpr unsigned kFieldPolynomial = 0x11D;

	constexpr std::uint8_t TimesAlpha(std::uint8_t value)
	{
		return static_cast<std::uint8_t>((value & 0x80) ? ((value << 1) ^ kFieldPolynomial) : (value << 1));
	}

	constexpr std::uint8_t Multiply(std::uint8_t a, std::uint8_t b)
	{
		std::uint8_t product = 0;
		for (; b != 0; b >>= 1, a = TimesAlpha(a))
		{
			if (b & 1)
				product ^= a;
		}
		return product;
	}

	// Both parity words p0, p1 of a codeword d_0 .. d_{n-1}, p0, p1 satisfy
	//   sum of all symbols = 0  and  sum of alpha^(n+1-i) * symbol_i = 0,
	// so with A = sum d_i and B = sum alpha^(n+1-i) d_i: (alpha + 1) p0 = A + B, p1 = A + p0.
	// The tables give x / (alpha + 1) and x * alpha^2.
	struct Field
	{
		std::array<std::uint8_t, 256> overAlphaPlusOne = {};
		std::array<std::uint8_t, 256> timesAlphaSquared = {};
	};

	constexpr Field MakeField()
	{
		Field field;
		for (unsigned x = 0; x < 256; x++)
		{
			field.overAlphaPlusOne[Multiply(static_cast<std::uint8_t>(x), 3)] = static_cast<std::uint8_t>(x);
			field.timesAlphaSquared[x] = TimesAlpha(TimesAlpha(static_cast<std::uint8_t>(x)));
		}
		return field;
	}

	constexpr Field kField = MakeField();

	struct Offsets
	{
		std::array<std::array<std::uint16_t, kPDataWords>, kPCodewords> p = {};
		std::array<std::array<std::uint16_t, kQDataWords>, kQCodewords> q = {};
	};

	// Byte offsets of every codeword's data symbols within the sector.
	constexpr Offsets MakeOffsets()
	{
		Offsets offsets;
		for (std::size_t codeword = 0; codeword < kPCodewords; codeword++)
		{
			const std::size_t column = codeword / kPlanes;
			const std::size_t plane = codeword % kPlanes;
			for (std::size_t row = 0; row < kPDataWords; row++)
				offsets.p[codeword][row] =
					static_cast<std::uint16_t>(kDataOffset + kPlanes * (row * kPColumns + column) + plane);
		}
		for (std::size_t codeword = 0; codeword < kQCodewords; codeword++)
		{
			const std::size_t diagonal = codeword / kPlanes;
			const std::size_t plane = codeword % kPlanes;
			for (std::size_t i = 0; i < kQDataWords; i++)
			{
				const std::size_t word = (i * kQStep + diagonal * kPColumns) % kQWords;
				offsets.q[codeword][i] = static_cast<std::uint16_t>(kDataOffset + kPlanes * word + plane);
			}
		}
		return offsets;
	}

	constexpr Offsets kOffsets = MakeOffsets();

	template <std::size_t N>
	void WriteCodewordParity(std::uint8_t* sector, const std::array<std::uint16_t, N>& symbols, std::uint8_t* p0,
		std::uint8_t* p1)
	{
		std::uint8_t sum = 0;
		std::uint8_t weighted = 0; // Horner: sum of alpha^(N-1-i) d_i
		for (const std::uint16_t offset : symbols)
		{
			sum ^= sector[offset];
			weighted = static_cast<std::uint8_t>(TimesAlpha(weighted) ^ sector[offset]);
		}
		weighted = kField.timesAlphaSquared[weighted];
		*p0 = kField.overAlphaPlusOne[sum ^ weighted];
		*p1 = static_cast<std::uint8_t>(sum ^ *p0);
	}
} // namespace

void CdSectorEcc::WriteSync(std::span<std::uint8_t, SectorBytes> sector)
{
	sector[0] = 0x00;
	for (std::size_t i = 1; i < SyncBytes - 1; i++)
		sector[i] = 0xFF;
	sector[SyncBytes - 1] = 0x00;
}

void CdSectorEcc::WriteParity(std::span<std::uint8_t, SectorBytes> sector)
{
	std::uint8_t* bytes = sector.data();
	for (std::size_t codeword = 0; codeword < kPCodewords; codeword++)
		WriteCodewordParity(bytes, kOffsets.p[codeword], &bytes[ParityPOffset + codeword],
			&bytes[ParityPOffset + kPCodewords + codeword]);
	for (std::size_t codeword = 0; codeword < kQCodewords; codeword++)
		WriteCodewordParity(bytes, kOffsets.q[codeword], &bytes[ParityQOffset + codeword],
			&bytes[ParityQOffset + kQCodewords + codeword]);
}
