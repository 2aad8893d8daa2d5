/*
 * Holds two file-wide pointers, the IOP's memory block and its heap-allocated page lookup tables:
 * iopMemAlloc sets both, the accessors hand them out unchecked, and Release frees the tables
 * alone, because the block belongs to the host reservation.
 */
#include "core/EE/IopMemory.h"

#include "common/Assertions.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"

#include <cstdlib>
#include <cstring>

namespace
{
	std::uint8_t* s_block = nullptr;
	IopMemory::LookupTables* s_tables = nullptr;

	static_assert(sizeof(IopMemory::LookupTables) == 0x20000);
} // namespace

std::uint8_t* IopMemory::Block()
{
	return s_block;
}

IopMemory::LookupTables* IopMemory::Tables()
{
	return s_tables;
}

void IopMemory::Release()
{
	// free accepts null, so releasing twice, or before any allocation, does nothing.
	std::free(s_tables);
	s_tables = nullptr;
	s_block = nullptr;
}

void iopMemAlloc()
{
	if (!s_tables)
	{
		// 16-byte aligned, as the code that fills and reads them expects.
		s_tables = static_cast<IopMemory::LookupTables*>(std::aligned_alloc(16, sizeof(IopMemory::LookupTables)));
		if (!s_tables)
			KVEX_FAIL_MSG("Failed to allocate IOP memory lookup table");
		else
			std::memset(s_tables, 0, sizeof(IopMemory::LookupTables));
	}

	s_block = MemDataRegionOffsetToPtr(MemoryLayout::IOP_MEMORY.offset);
	KVEX_ASSERT_MSG(s_block, "Host memory is reserved");
}
