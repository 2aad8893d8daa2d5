#pragma once

#include <cstdint>
#include <span>

namespace kvex::test
{
	// Writes EE DMA source chains into guest memory: 16-byte tags (any ID, the IRQ bit, the SPR
	// bit of the address, the two upper words that TTE transfers) and the quadwords of data behind
	// them, from a start address on.
	class DmaChainBuilder
	{
	public:
		DmaChainBuilder(std::uint8_t* memory, std::uint32_t address);

		// A tag at the current address; returns that address.
		std::uint32_t Tag(std::uint32_t id, std::uint32_t qwc, std::uint32_t addr = 0, bool irq = false, bool spr = false,
			std::uint32_t word2 = 0, std::uint32_t word3 = 0);
		// Quadwords of data at the current address.
		DmaChainBuilder& Data(std::span<const std::uint8_t> bytes);
		// qwc quadwords whose words count up from first.
		DmaChainBuilder& Counting(std::uint32_t qwc, std::uint32_t first);
		// Goes on at another address.
		DmaChainBuilder& At(std::uint32_t address);
		std::uint32_t Here() const { return m_address; }

	private:
		std::uint8_t* m_memory;
		std::uint32_t m_address;
	};

	// A SIF0 chain tag in IOP memory: the IOP address and end flag, the word count, and the EE tag
	// (with its two filler words) that the IOP hands to the EE through the FIFO.
	void WriteSifIopTag(std::uint8_t* iopMemory, std::uint32_t address, std::uint32_t data, std::uint32_t words, std::uint32_t eeTagLower,
		std::uint32_t eeTagUpper);
} // namespace kvex::test
