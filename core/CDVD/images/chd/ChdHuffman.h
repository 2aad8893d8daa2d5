#pragma once

#include "core/CDVD/images/chd/ChdBitReader.h"

#include <cstdint>
#include <span>
#include <vector>

// A canonical Huffman code as CHD files send it, and its decoder. Codes are numbered from the
// longest length down: codes of length L start where the longer ones left off, halved at each
// step, so a file's lengths alone define the code. Decoding looks up the next maxBits bits in a
// table of every possible bit pattern.
class ChdHuffmanDecoder
{
public:
	ChdHuffmanDecoder(unsigned symbols, unsigned maxBits);

	// Code length per symbol, 0 for symbols without a code. BuildCode reads them.
	std::span<std::uint8_t> Lengths() { return m_lengths; }

	// Numbers the codes from the current lengths and builds the lookup table. False when a length
	// exceeds the maximum or the lengths promise more codes than the bits can hold (an odd count
	// above length 1, or more than two codes' worth at length 1). A code may leave patterns
	// unused: those fail Decode.
	bool BuildCode();

	// The hunk map's form: per symbol a 4-bit length, where 1 escapes: a second 1 is length 1,
	// any other value v is the length of the next (following 4 bits + 3) symbols. False when the
	// lengths run past the last symbol, the input ends early or the code is not valid.
	bool ImportRunLengths(ChdBitReader& bits);

	// The 'huff' codec's form: the lengths coded through a small canonical code of 24 symbols of
	// at most 6 bits, whose own lengths come first. A small symbol v above 0 sets the next length
	// to v - 1 and remembers it; 0 repeats the remembered length for a counted run that stops at
	// the last symbol. False when the input ends early, a small symbol matches no code or either
	// code is not valid.
	bool ImportSmallCodedLengths(ChdBitReader& bits);

	// The next symbol, or -1 when the bits match no code.
	int Decode(ChdBitReader& bits) const
	{
		const std::uint16_t entry = m_table[bits.Peek(m_maxBits)];
		if (entry == 0)
			return -1;
		bits.Skip(entry & kLengthMask);
		return entry >> kSymbolShift;
	}

private:
	// A table entry: symbol << 5 | code length; 0 marks a pattern no code begins.
	static constexpr unsigned kSymbolShift = 5;
	static constexpr std::uint16_t kLengthMask = 0x1F;

	unsigned m_maxBits;
	std::vector<std::uint8_t> m_lengths;
	std::vector<std::uint16_t> m_table;
};
