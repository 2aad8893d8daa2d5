#pragma once

#include <cstdint>

namespace PacketReader
{
	// The one's-complement sum of the bytes taken as big-endian 16-bit words (an odd last byte is
	// the high byte of a word whose low byte is 0), complemented. 0 bytes give 0xFFFF. Summing a
	// header or message together with its stored checksum gives 0 when that checksum is right.
	std::uint16_t InternetChecksum(const std::uint8_t* data, int length);
} // namespace PacketReader
