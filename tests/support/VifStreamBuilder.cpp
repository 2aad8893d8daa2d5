/*
 * Turns field values into the 32-bit words of a VIF stream. The builder only appends to its word
 * list and returns itself, so chained calls land in stream order, and an UNPACK goes in as its
 * code word followed by its packed elements. Nothing compares the element count with NUM, so the
 * caller has to keep the two in step.
 */
#include "VifStreamBuilder.h"

namespace kvex::test
{
	namespace
	{
		constexpr std::uint32_t UNPACK_COMMAND = 0x60;
		constexpr std::uint32_t MASKED_COMMAND = 0x10;
		constexpr std::uint32_t IBIT = 0x80;
	} // namespace

	std::uint32_t VifCode(std::uint32_t command, std::uint32_t immediate, std::uint32_t num, bool ibit)
	{
		// Values wider than their field are cut to it, so a NUM of 256 is encoded as 0.
		return (ibit ? IBIT << 24 : 0) | ((command & 0x7f) << 24) | ((num & 0xff) << 16) | (immediate & 0xffff);
	}

	VifStreamBuilder& VifStreamBuilder::Code(std::uint32_t command, std::uint32_t immediate, std::uint32_t num, bool ibit)
	{
		m_words.push_back(VifCode(command, immediate, num, ibit));
		return *this;
	}

	VifStreamBuilder& VifStreamBuilder::Words(const std::vector<std::uint32_t>& words)
	{
		m_words.insert(m_words.end(), words.begin(), words.end());
		return *this;
	}

	VifStreamBuilder& VifStreamBuilder::Unpack(const VifUnpackFields& fields, const std::vector<std::uint32_t>& elements)
	{
		m_words.push_back(VifUnpackCode(fields));
		return Words(VifPackElements(fields.format, elements));
	}

	VifStreamBuilder& VifStreamBuilder::PadToQuadword()
	{
		// Five words grow to eight, while a stream of eight stays as it is.
		while (m_words.size() % 4 != 0)
			m_words.push_back(0);
		return *this;
	}

	std::uint32_t VifUnpackCode(const VifUnpackFields& f)
	{
		// Format 12 with masking gives 0x60 | 0xc | 0x10 = 0x7c.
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
		// Slots 3, 7 and 11 are invalid; 15 shares their low bits and so has to be caught first.
		if ((format & 3) == 3)
			return 0;
		// Slot 9 (V3-16) gives (9 >> 2) + 1 = 3.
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
		// Rounds up to whole words: the 8-bit elements 1, 2, 3 become the single word 0x00030201.
		std::vector<std::uint32_t> words((bytes.size() + 3) / 4, 0);
		for (std::size_t i = 0; i < bytes.size(); i++)
			words[i / 4] |= static_cast<std::uint32_t>(bytes[i]) << (8 * (i % 4));
		return words;
	}
} // namespace kvex::test
