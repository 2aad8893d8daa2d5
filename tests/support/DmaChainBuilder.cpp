/*
 * Lays out DMA tags and their data in a guest memory buffer, with one running address that each
 * write moves on by whole quadwords. The caller keeps that address inside the buffer.
 */
#include "DmaChainBuilder.h"

#include <cstring>

namespace kvex::test
{
	namespace
	{
		constexpr std::uint32_t QUADWORD = 16;
		constexpr unsigned TAG_ID_SHIFT = 28;
		constexpr std::uint32_t TAG_IRQ = 1u << 31;
		constexpr std::uint32_t TAG_SPR = 1u << 31;
	} // namespace

	DmaChainBuilder::DmaChainBuilder(std::uint8_t* memory, std::uint32_t address)
		: m_memory(memory)
		, m_address(address)
	{
	}

	std::uint32_t DmaChainBuilder::Tag(std::uint32_t id, std::uint32_t qwc, std::uint32_t addr, bool irq, bool spr, std::uint32_t word2,
		std::uint32_t word3)
	{
		// The ID goes to bits 28 to 30, so it must be 0 to 7: ID 7 with one quadword and the IRQ
		// bit gives 0xf0000001.
		const std::uint32_t words[4] = {(qwc & 0xffff) | (id << TAG_ID_SHIFT) | (irq ? TAG_IRQ : 0), addr | (spr ? TAG_SPR : 0), word2, word3};
		const std::uint32_t at = m_address;
		std::memcpy(m_memory + at, words, sizeof(words));
		m_address += QUADWORD;
		return at;
	}

	DmaChainBuilder& DmaChainBuilder::Data(std::span<const std::uint8_t> bytes)
	{
		std::memcpy(m_memory + m_address, bytes.data(), bytes.size());
		// Rounds up to whole quadwords: 20 bytes become 32, the last 12 of them zero.
		const std::uint32_t padded = static_cast<std::uint32_t>((bytes.size() + QUADWORD - 1) & ~std::size_t{QUADWORD - 1});
		std::memset(m_memory + m_address + bytes.size(), 0, padded - bytes.size());
		m_address += padded;
		return *this;
	}

	DmaChainBuilder& DmaChainBuilder::Counting(std::uint32_t qwc, std::uint32_t first)
	{
		// Four words to a quadword: two quadwords from 100 hold 100 to 107.
		for (std::uint32_t i = 0; i < qwc * 4; i++)
		{
			const std::uint32_t word = first + i;
			std::memcpy(m_memory + m_address + 4 * i, &word, 4);
		}
		m_address += qwc * QUADWORD;
		return *this;
	}

	DmaChainBuilder& DmaChainBuilder::At(std::uint32_t address)
	{
		m_address = address;
		return *this;
	}

	void WriteSifIopTag(std::uint8_t* iopMemory, std::uint32_t address, std::uint32_t data, std::uint32_t words, std::uint32_t eeTagLower,
		std::uint32_t eeTagUpper)
	{
		const std::uint32_t tag[6] = {data, words, eeTagLower, eeTagUpper, 0, 0};
		std::memcpy(iopMemory + address, tag, sizeof(tag));
	}
} // namespace kvex::test
