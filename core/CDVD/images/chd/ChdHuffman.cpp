/*
 * Builds Huffman lookup tables from code lengths, which arrive in one of two packed forms. Both
 * import methods fill m_lengths from the bit reader and finish with BuildCode, which numbers the
 * codes and fills the table that Decode reads. The small-coded form uses a second decoder of this
 * same class to unpack the lengths. A decoder is ready for Decode only after one of these calls
 * has returned true.
 */
#include "core/CDVD/images/chd/ChdHuffman.h"

#include <algorithm>
#include <array>

namespace
{
	// The longest length any CHD code may announce; lengths are 4 or 5 bit fields at most.
	constexpr unsigned kMaxLength = 32;

	// The map form's length field and its escape value.
	constexpr unsigned kRunLengthFieldBits = 4;
	constexpr std::uint8_t kRunEscape = 1;
	constexpr unsigned kRunBase = 3;

	// The 'huff' codec's small code and its fields.
	constexpr unsigned kSmallSymbols = 24;
	constexpr unsigned kSmallMaxBits = 6;
	constexpr unsigned kSmallFieldBits = 3;
	constexpr std::uint8_t kSmallEndOfLengths = 7;
	constexpr unsigned kRepeatBase = 2;
	constexpr unsigned kRepeatExtended = 7;
} // namespace

ChdHuffmanDecoder::ChdHuffmanDecoder(unsigned symbols, unsigned maxBits)
	: m_maxBits(maxBits)
	, m_lengths(symbols, 0)
	, m_table(std::size_t{1} << maxBits, 0)
{
}

bool ChdHuffmanDecoder::BuildCode()
{
	std::array<std::uint32_t, kMaxLength + 1> counts = {};
	for (const std::uint8_t length : m_lengths)
	{
		if (length > m_maxBits)
			return false;
		counts[length]++;
	}

	// Longest first: codes of each length start where the longer ones left off, halved.
	std::array<std::uint32_t, kMaxLength + 1> next = {};
	std::uint32_t start = 0;
	// With a maximum of 2 and lengths 1, 2, 2, the two longer codes are 00 and 01; their sum 2
	// halves to 1, so the length-1 code is 1.
	for (unsigned length = m_maxBits; length >= 1; length--)
	{
		const std::uint32_t sum = start + counts[length];
		if ((length > 1 && (sum & 1) != 0) || (length == 1 && sum > 2))
			return false;
		next[length] = start;
		start = sum >> 1;
	}

	std::fill(m_table.begin(), m_table.end(), std::uint16_t{0});
	for (std::size_t symbol = 0; symbol < m_lengths.size(); symbol++)
	{
		const unsigned length = m_lengths[symbol];
		if (length == 0)
			continue;
		const std::uint32_t code = next[length]++;
		const unsigned shift = m_maxBits - length;
		// The length is at least 1 here, so even symbol 0 gives a nonzero entry and 0 stays free
		// to mean no code.
		const std::uint16_t entry = static_cast<std::uint16_t>((symbol << kSymbolShift) | length);
		const std::size_t first = static_cast<std::size_t>(code) << shift;
		// A short code owns every pattern that begins with it: with 8 bits at most, the 3-bit code
		// 5 fills entries 160 to 191.
		std::fill_n(m_table.begin() + static_cast<std::ptrdiff_t>(first), std::size_t{1} << shift, entry);
	}
	return true;
}

bool ChdHuffmanDecoder::ImportRunLengths(ChdBitReader& bits)
{
	std::size_t symbol = 0;
	while (symbol < m_lengths.size())
	{
		std::uint8_t length = static_cast<std::uint8_t>(bits.Read(kRunLengthFieldBits));
		if (length != kRunEscape)
		{
			m_lengths[symbol++] = length;
			continue;
		}
		length = static_cast<std::uint8_t>(bits.Read(kRunLengthFieldBits));
		if (length == kRunEscape)
		{
			m_lengths[symbol++] = kRunEscape;
			continue;
		}
		// The fields 1, 8, 2 give length 8 to the next 2 + 3 = 5 symbols.
		const std::size_t run = bits.Read(kRunLengthFieldBits) + kRunBase;
		if (run > m_lengths.size() - symbol)
			return false;
		std::fill_n(m_lengths.begin() + static_cast<std::ptrdiff_t>(symbol), run, length);
		symbol += run;
	}
	// One overflow check at the end is enough, since each pass sets at least one length and the
	// loop ends even on short input.
	return !bits.Overflowed() && BuildCode();
}

bool ChdHuffmanDecoder::ImportSmallCodedLengths(ChdBitReader& bits)
{
	ChdHuffmanDecoder small(kSmallSymbols, kSmallMaxBits);
	small.m_lengths[0] = static_cast<std::uint8_t>(bits.Read(kSmallFieldBits));
	const unsigned start = bits.Read(kSmallFieldBits) + 1;
	std::uint8_t field = 0;
	for (unsigned symbol = 1; symbol < kSmallSymbols; symbol++)
	{
		// Symbols 1 to start - 1 have no code. Once field holds the end value it is not read
		// again, so all later symbols stay at 0 too.
		if (symbol < start || field == kSmallEndOfLengths)
		{
			small.m_lengths[symbol] = 0;
			continue;
		}
		field = static_cast<std::uint8_t>(bits.Read(kSmallFieldBits));
		small.m_lengths[symbol] = field == kSmallEndOfLengths ? 0 : field;
	}
	if (bits.Overflowed() || !small.BuildCode())
		return false;

	// A repeat's extended count is wide enough to cover every symbol.
	unsigned extendedBits = 0;
	// Counts the bits of the highest symbol number: 256 symbols give 255, thus 8 bits.
	for (std::size_t rest = m_lengths.size() - 1; rest != 0; rest >>= 1)
		extendedBits++;

	// A repeat that comes before any length repeats this 0, leaving those symbols without a code.
	std::uint8_t last = 0;
	std::size_t symbol = 0;
	while (symbol < m_lengths.size())
	{
		const int value = small.Decode(bits);
		if (value < 0 || bits.Overflowed())
			return false;
		if (value != 0)
		{
			last = static_cast<std::uint8_t>(value - 1);
			m_lengths[symbol++] = last;
			continue;
		}
		// Fields 0 to 6 give runs of 2 to 8; field 7 gives 9 plus the extended count.
		std::size_t run = bits.Read(kSmallFieldBits) + kRepeatBase;
		if (run == kRepeatExtended + kRepeatBase)
			run += bits.Read(extendedBits);
		// A damaged run may promise more symbols than remain: it stops at the last one.
		run = std::min(run, m_lengths.size() - symbol);
		std::fill_n(m_lengths.begin() + static_cast<std::ptrdiff_t>(symbol), run, last);
		symbol += run;
	}
	return !bits.Overflowed() && BuildCode();
}
