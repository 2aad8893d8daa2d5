#include "VifStreamBuilder.h"

namespace kvex::test
{
	namespace
	{
		constexpr std::uint32_t UNPACK_COMMAND = 0x60;
		constexpr std::uint32_t MASKED_COMMAND = 0x10;
		constexpr std::uint32_t IBIT = 0x80;
	} // namespace

	std::uint32_t VifUnpackCode(const VifUnpackFields& f)
	{
		std::uint32_t command = UNPACK_COMMAND | (f.format & 0xf);
		if (f.masked)
			command |= MASKED_COMMAND;
		if (f.ibit)
			command |= IBIT;
		return (command << 24) | ((f.num & 0xff) << 16) | (f.flg ? 1u << 15 : 0) | (f.usn ? 1u << 14 : 0) |
			   (f.address & 0x3ff);
	}

	std::uint32_t VifElementsPerVector(std::uint32_t format)
	{
		if (format == 15)
			return 1;
		if ((format & 3) == 3)
			return 0;
		return (format >> 2) + 1;
	}

	std::uint32_t VifElementBits(std::uint32_t format)
	{
		if (format == 15)
			return 16;
		switch (format & 3)
		{
			case 0: return 32;
			case 1: return 16;
			case 2: return 8;
			default: return 0;
		}
	}

	std::vector<std::uint32_t> VifPackElements(std::uint32_t format, const std::vector<std::uint32_t>& elements)
	{
		const std::uint32_t bits = VifElementBits(format);
		std::vector<std::uint8_t> bytes;
		for (const std::uint32_t e : elements)
		{
			for (std::uint32_t b = 0; b < bits / 8; b++)
				bytes.push_back(static_cast<std::uint8_t>(e >> (8 * b)));
		}
		std::vector<std::uint32_t> words((bytes.size() + 3) / 4, 0);
		for (std::size_t i = 0; i < bytes.size(); i++)
			words[i / 4] |= static_cast<std::uint32_t>(bytes[i]) << (8 * (i % 4));
		return words;
	}
} // namespace kvex::test
