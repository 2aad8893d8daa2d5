/*
 * Keeps a unit's compiled unpack routines in arrays that each end at a block with null code. A
 * lookup picks an array by hash key and walks it to that end; adding a routine replaces the array
 * with a copy one block longer. A unit's reset frees its arrays and rewinds its code memory
 * together, since the blocks point into that memory.
 */
#include "core/VIF/VifHashBucket.h"

#include "common/Assertions.h"
#include "common/Logging.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/VIF/VifUnpack.h"
#include "core/VU/VUThread.h"

#include <atomic>
#include <cstring>
#include <new>

namespace
{
	// The aligned operator delete must get the alignment given to operator new, so both take it
	// from here.
	constexpr std::align_val_t CHAIN_ALIGNMENT{64};

	std::atomic<bool> s_failAllocations{false};

	std::uint32_t Length(const VifUnpackBlock* chain)
	{
		std::uint32_t n = 0;
		if (chain)
		{
			while (chain[n].code)
				n++;
		}
		return n;
	}
} // namespace

const VifUnpackBlock* HashBucket::find(const VifUnpackBlock& shape) const
{
	for (const VifUnpackBlock* block = m_chains[shape.HashKey()]; block && block->code; block++)
	{
		// The chain's index already fixes num and unpackType (0x10 and 0x2c select chain 0x2c10);
		// span takes no part in the match.
		if (block->SameKeyWords(shape))
			return block;
	}
	return nullptr;
}

bool HashBucket::add(const VifUnpackBlock& block)
{
	VifUnpackBlock*& chain = m_chains[block.HashKey()];
	const std::uint32_t n = Length(chain);
	// Room for the n old blocks, the new one and the end marker. The old array is freed below, so
	// a pointer that find returned into this chain must not be used after an add.
	void* grown = s_failAllocations.load(std::memory_order_relaxed) ? nullptr
		: ::operator new((n + 2) * sizeof(VifUnpackBlock), CHAIN_ALIGNMENT, std::nothrow);
	if (!grown)
	{
		ReportAssertionFailure(__FILE__, __LINE__, "HashBucket::add", "Failed to allocate HashBucket Chain");
		return false;
	}
	VifUnpackBlock* const blocks = static_cast<VifUnpackBlock*>(grown);
	if (chain)
	{
		std::memcpy(blocks, chain, n * sizeof(VifUnpackBlock));
		::operator delete(chain, CHAIN_ALIGNMENT);
	}
	blocks[n] = block;
	blocks[n + 1] = {};
	chain = blocks;
	if (n + 1 >= CROWDED_CHAIN)
		Logging::VerboseWarningPrintf("recVifUnpk: Bucket 0x%04x has %d micro-programs", block.HashKey(), static_cast<int>(n + 1));
	return true;
}

std::uint32_t HashBucket::chainLength(std::uint16_t key) const
{
	return Length(m_chains[key]);
}

void HashBucket::clear()
{
	for (VifUnpackBlock*& chain : m_chains)
	{
		if (chain)
		{
			::operator delete(chain, CHAIN_ALIGNMENT);
			chain = nullptr;
		}
	}
}

void HashBucket::reset(int unit)
{
	// The VU thread compiles and runs VIF1's routines; a reset from the EE side must not pull the
	// cache away under it. On the thread itself (a full code area) there is nothing to wait for.
	if (unit == 1 && vu1Thread.IsOpen() && !VU_Thread::OnThread())
		vu1Thread.WaitUntilIdle();

	VifUnpackCache& cache = VifUnpackCacheOf(unit);
	cache.blocks.clear();
	const MemoryLayout::Block area = unit == 0 ? MemoryLayout::VIF0_UNPACK_RECOMPILER_CACHE : MemoryLayout::VIF1_UNPACK_RECOMPILER_CACHE;
	cache.codeWritePtr = MemCodeRegionOffsetToPtr(area.offset);
	// 0x40000 bytes before the end of the area, or null when the area has no host address.
	cache.codeEndPtr = cache.codeWritePtr ? cache.codeWritePtr + CODE_AREA_LIMIT : nullptr;
}

void HashBucket::FailAllocationsForTest(bool fail)
{
	s_failAllocations.store(fail, std::memory_order_relaxed);
}
