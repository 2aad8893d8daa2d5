#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The check equations of a mode-1 CD sector's P and Q parity (ECMA-130 Annex A), written as the
// standard states them: the sector's bytes 12-2,351 as 1,170 words of two bytes, each byte in a
// plane of its own; P codewords are the 43 columns of a 26 x 43 matrix of words, Q codewords the
// 26 diagonals of 43 words with their 2 parity words. Each codeword c_0 .. c_{n-1} over
// GF(2^8) (x^8 + x^4 + x^3 + x^2 + 1) must give zero syndromes:
//   S0 = sum c_i        S1 = sum alpha^(n-1-i) c_i
// Kept apart from the reader's parity generator, which tests check against it.
namespace kvex::test::CdSectorParity
{
	constexpr std::size_t SectorBytes = 2352;

	// Codewords (86 P, then 52 Q) with a nonzero syndrome; 0 when the parity checks.
	std::size_t FailingCodewords(std::span<const std::uint8_t> sector);

	// Whether bytes 0-11 are the sync pattern 00, ten FF, 00.
	bool HasSync(std::span<const std::uint8_t> sector);

	// Solves the equations for the parity words: P from the data, then Q over data and P. For
	// making fixtures.
	void Fill(std::span<std::uint8_t> sector);
} // namespace kvex::test::CdSectorParity
