/*
 * Keeps one recompiler's block records sorted by guest start and its pending jumps in step with
 * them. LinkJump files a jump under its target and aims it at the block or the stub; AddBlock and
 * RemoveRange later rewrite the same field through the map. FindLastIndex relies on the order that
 * InsertSorted keeps.
 */
#include "core/x86/BaseblockEx.h"

#include <algorithm>
#include <cstring>

BaseBlockInfoArray::BaseBlockInfoArray(std::int32_t reserve)
	: m_capacity(reserve)
	, m_storage(reserve > 0 ? std::make_unique<BASEBLOCKINFO[]>(static_cast<std::size_t>(reserve)) : nullptr)
{
}

BASEBLOCKINFO* BaseBlockInfoArray::InsertSorted(std::uint32_t startpc, std::uint64_t fnptr)
{
	// Growth comes one record early: with capacity 16384 the insertion that finds 16383 records
	// already reallocates, which moves every record and breaks pointers into the array.
	if (m_count + 1 >= m_capacity)
	{
		auto grown = std::make_unique<BASEBLOCKINFO[]>(static_cast<std::size_t>(m_capacity + GROWTH));
		std::copy_n(m_storage.get(), m_count, grown.get());
		m_storage = std::move(grown);
		m_capacity += GROWTH;
	}
	BASEBLOCKINFO* const begin = m_storage.get();
	BASEBLOCKINFO* const at = std::upper_bound(begin, begin + m_count, startpc,
		[](std::uint32_t pc, const BASEBLOCKINFO& record) { return pc < record.startpc; });
	// The ranges overlap, so the tail moves from its end; a forward copy would overwrite records
	// before they were moved.
	std::copy_backward(at, begin + m_count, begin + m_count + 1);
	*at = BASEBLOCKINFO{fnptr, startpc, 0, 0};
	m_count++;
	return at;
}

void BaseBlockInfoArray::Erase(std::int32_t first, std::int32_t last)
{
	BASEBLOCKINFO* const begin = m_storage.get();
	std::copy(begin + last + 1, begin + m_count, begin + first);
	m_count -= last - first + 1;
}

void BaseBlockIndex::WriteDisplacement(std::uint64_t field, std::uint64_t target)
{
	// A rel32 counts from the end of its four bytes: field 0x1000 and target 0x1100 give 0xFC.
	const std::uint32_t displacement = static_cast<std::uint32_t>(target - (field + 4));
	std::memcpy(reinterpret_cast<void*>(field), &displacement, sizeof(displacement));
}

BASEBLOCKINFO* BaseBlockIndex::AddBlock(std::uint32_t startpc, std::uint64_t fnptr)
{
	const auto [first, last] = links.equal_range(startpc);
	for (auto it = first; it != last; ++it)
		WriteDisplacement(it->second, fnptr);
	return blocks.InsertSorted(startpc, fnptr);
}

int BaseBlockIndex::FindLastIndex(std::uint32_t pc) const
{
	const int count = blocks.Count();
	if (count <= 1)
		return count - 1;
	int lo = 0;
	int hi = count - 1;
	while (lo != hi)
	{
		// Rounding up keeps the loop moving: with lo 0 and hi 1, a mid of 0 would leave lo
		// unchanged forever.
		const int mid = (lo + hi + 1) >> 1;
		if (blocks[mid].startpc > pc)
			hi = mid - 1;
		else
			lo = mid;
	}
	return lo;
}

void BaseBlockIndex::LinkJump(std::uint32_t pc, std::uint64_t jump)
{
	const int index = FindLastIndex(pc);
	const bool found = index >= 0 && blocks[index].startpc == pc;
	WriteDisplacement(jump, found ? blocks[index].fnptr : recompiler);
	links.emplace(pc, jump);
}

void BaseBlockIndex::RemoveRange(int first, int last)
{
	for (int i = first; i <= last; i++)
	{
		const auto [begin, end] = links.equal_range(blocks[i].startpc);
		for (auto it = begin; it != end; ++it)
			WriteDisplacement(it->second, recompiler);
	}
	blocks.Erase(first, last);
}

void BaseBlockIndex::Reset()
{
	blocks.Clear();
	links.clear();
}
