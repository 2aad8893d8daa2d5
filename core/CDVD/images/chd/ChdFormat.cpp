/*
 * Turns a 32-bit tag into text, top byte first, or into hexadecimal when a byte is unprintable.
 */
#include "core/CDVD/images/chd/ChdFormat.h"

#include <fmt/format.h>

std::string ChdFormat::TagText(std::uint32_t tag)
{
	std::string text;
	for (int shift = 24; shift >= 0; shift -= 8)
	{
		const char c = static_cast<char>((tag >> shift) & 0xFF);
		if (c < 0x20 || c > 0x7E)
			return fmt::format("0x{:08X}", tag);
		text.push_back(c);
	}
	return text;
}
