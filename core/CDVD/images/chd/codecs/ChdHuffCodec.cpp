#include "core/CDVD/images/chd/codecs/ChdCodecs.h"

namespace
{
	constexpr unsigned kSymbols = 256;
	constexpr unsigned kMaxBits = 16;
} // namespace

ChdHuffCodec::ChdHuffCodec()
	: m_decoder(kSymbols, kMaxBits)
{
}

bool ChdHuffCodec::Decompress(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination)
{
	ChdBitReader bits(source);
	if (!m_decoder.ImportSmallCodedLengths(bits))
		return false;
	for (std::uint8_t& byte : destination)
	{
		const int symbol = m_decoder.Decode(bits);
		if (symbol < 0)
			return false;
		byte = static_cast<std::uint8_t>(symbol);
	}
	// Past its end the input reads as zero bits: a hunk that needed them ended early.
	return !bits.Overflowed();
}
