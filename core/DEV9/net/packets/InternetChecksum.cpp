#include "core/DEV9/net/packets/InternetChecksum.h"

#include <cstring>

namespace PacketReader
{
	// The one's-complement sum does not depend on the byte order it is taken in (only the result's
	// bytes swap), and 32-bit words folded to 16 bits give the same sum as their halves, so the
	// bytes are summed as little-endian 32-bit words into a wide accumulator and folded once.
	std::uint16_t InternetChecksum(const std::uint8_t* data, int length)
	{
		std::uint64_t sum = 0;
		int i = 0;
		for (; i + 8 <= length; i += 8)
		{
			std::uint64_t word;
			std::memcpy(&word, data + i, sizeof(word));
			sum += (word & 0xFFFFFFFFu) + (word >> 32);
		}
		for (; i + 2 <= length; i += 2)
			sum += static_cast<std::uint32_t>(data[i] | (data[i + 1] << 8));
		if (i < length)
			sum += data[i];
		while (sum >> 16)
			sum = (sum & 0xFFFF) + (sum >> 16);
		const std::uint16_t swapped = static_cast<std::uint16_t>((sum >> 8) | (sum << 8));
		return static_cast<std::uint16_t>(~swapped);
	}
} // namespace PacketReader
