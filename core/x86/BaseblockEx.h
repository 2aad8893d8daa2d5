#pragma once

#include <cstdint>
#include <map>
#include <memory>

// The blocks one recompiler has compiled, sorted by guest start address, and the direct jumps in
// generated code that wait for a guest address. Invalidation asks the list which block starts at
// or covers an address; the jump map lets a new block patch the jumps that wait for it and sends
// them back to the compile stub when the block goes away. One instance per recompiler (EE and
// IOP), used only by the thread that compiles.

struct BASEBLOCKINFO
{
	// Host address of the block's generated code.
	std::uint64_t fnptr;
	// Guest address of the first instruction, as the owning recompiler keys its blocks.
	std::uint32_t startpc;
	// Guest instructions covered; 0 until the block compiler fills it in.
	std::uint32_t size;
	// Bytes of generated code; 0 until filled in.
	std::uint32_t x86size;
};

// A growable array of records kept sorted by startpc; records with equal starts keep their
// insertion order.
class BaseBlockInfoArray
{
public:
	// Room added whenever an insertion finds count + 1 >= capacity.
	static constexpr std::int32_t GROWTH = 8192;

	explicit BaseBlockInfoArray(std::int32_t reserve);
	BaseBlockInfoArray(const BaseBlockInfoArray&) = delete;
	BaseBlockInfoArray& operator=(const BaseBlockInfoArray&) = delete;

	std::int32_t Count() const { return m_count; }
	std::int32_t Capacity() const { return m_capacity; }
	BASEBLOCKINFO& operator[](std::int32_t index) { return m_storage[index]; }
	const BASEBLOCKINFO& operator[](std::int32_t index) const { return m_storage[index]; }

	// Inserts after every record whose start is at most startpc. The pointer stays valid only
	// until the next insertion.
	BASEBLOCKINFO* InsertSorted(std::uint32_t startpc, std::uint64_t fnptr);
	// Drops records first..last (inclusive); the later ones move down.
	void Erase(std::int32_t first, std::int32_t last);
	// Count 0; the storage is kept.
	void Clear() { m_count = 0; }

private:
	std::int32_t m_capacity = 0;
	std::int32_t m_count = 0;
	std::unique_ptr<BASEBLOCKINFO[]> m_storage;
};

class BaseBlockIndex
{
public:
	// Both recompilers start with this much room so that booting does not reallocate at once.
	static constexpr std::int32_t INITIAL_RESERVE = 0x4000;

	explicit BaseBlockIndex(std::int32_t reserve = INITIAL_RESERVE) : blocks(reserve) {}

	// Points every jump waiting for startpc at fnptr (the entries stay), then inserts the record.
	BASEBLOCKINFO* AddBlock(std::uint32_t startpc, std::uint64_t fnptr);
	// The last record whose start is at most pc; 0 when every record starts above pc, -1 when
	// there are none. Callers compare the record's start with pc before using it.
	int FindLastIndex(std::uint32_t pc) const;
	// Writes the displacement at `jump` (a rel32 field) to reach the block starting exactly at
	// pc, else the compile stub, and remembers the jump under pc.
	void LinkJump(std::uint32_t pc, std::uint64_t jump);
	// Removes records first..last: the jumps waiting for each removed start lead to the compile
	// stub again (their entries stay).
	void RemoveRange(int first, int last);
	// Empty list and map; the storage is kept.
	void Reset();

	// Guest address -> address of a rel32 displacement that jumps there.
	std::multimap<std::uint32_t, std::uint64_t> links;
	// Host address of the compile stub.
	std::uint64_t recompiler = 0;
	BaseBlockInfoArray blocks;

private:
	static void WriteDisplacement(std::uint64_t field, std::uint64_t target);
};

// The names the EE block compiler uses for the same structure.
using BlockList = BaseBlockIndex;
using BlockRecord = BASEBLOCKINFO;
