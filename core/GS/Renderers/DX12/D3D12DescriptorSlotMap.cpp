/*
 * Keeps a set bit for each free slot, so that finding one is a scan for the first nonzero word and
 * its lowest bit.
 */
#include "core/GS/Renderers/DX12/D3D12DescriptorSlotMap.h"

#include <bit>

void D3D12DescriptorSlotMap::Reset(uint32_t count)
{
	const size_t blocks = (size_t{count} + BlockSlots - 1) / BlockSlots;
	m_words.assign(blocks * (BlockSlots / WordBits), 0);
	m_count = count;

	const uint32_t fullWords = count / WordBits;
	for (uint32_t i = 0; i < fullWords; i++)
		m_words[i] = ~uint64_t{0};
	// For count 100, word 0 is full and word 1 gets its low 36 bits. Without the test, a count of
	// 1024 would write past the last word.
	if (const uint32_t rest = count % WordBits; rest != 0)
		m_words[fullWords] = (uint64_t{1} << rest) - 1;
}

void D3D12DescriptorSlotMap::Clear()
{
	m_words.clear();
	m_count = 0;
}

std::optional<uint32_t> D3D12DescriptorSlotMap::Take()
{
	for (size_t i = 0; i < m_words.size(); i++)
	{
		if (m_words[i] == 0)
			continue;
		const uint32_t bit = static_cast<uint32_t>(std::countr_zero(m_words[i]));
		// Clears the lowest set bit, the one just found: 1100 in binary gives bit 2 and leaves
		// 1000.
		m_words[i] &= m_words[i] - 1;
		return static_cast<uint32_t>(i * WordBits + bit);
	}
	return std::nullopt;
}

void D3D12DescriptorSlotMap::Give(uint32_t index)
{
	if (index < m_count)
		m_words[index / WordBits] |= uint64_t{1} << (index % WordBits);
}

bool D3D12DescriptorSlotMap::IsFree(uint32_t index) const
{
	return index < m_count && (m_words[index / WordBits] >> (index % WordBits)) & 1;
}
