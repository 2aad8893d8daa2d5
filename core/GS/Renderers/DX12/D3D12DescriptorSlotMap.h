#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// The free slots of a fixed descriptor heap, one bit per slot in blocks of 1024. The lowest free
// slot is taken first; full blocks are passed over a word at a time.
class D3D12DescriptorSlotMap
{
public:
	static constexpr uint32_t BlockSlots = 1024;

	// count slots, all free. The map is kept in whole blocks; the slots past count in the last
	// block are marked taken, so that they can never be handed out.
	void Reset(uint32_t count);
	// No slots at all.
	void Clear();

	// The lowest free slot, now taken; nothing when every slot is taken.
	std::optional<uint32_t> Take();
	// Gives a slot back. Slots past the count are ignored: they were never handed out.
	void Give(uint32_t index);

	bool IsFree(uint32_t index) const;
	uint32_t Count() const { return m_count; }

private:
	static constexpr uint32_t WordBits = 64;

	std::vector<uint64_t> m_words;
	uint32_t m_count = 0;
};
