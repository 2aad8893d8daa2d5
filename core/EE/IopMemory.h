#pragma once

#include <cstddef>
#include <cstdint>

// The IOP's memory: its RAM inside the host reservation (MemoryLayout::IOP_MEMORY) and the page
// lookup tables through which its accesses find host memory.
namespace IopMemory
{
	// The IOP's 512 MB physical space in 64 KB pages.
	inline constexpr std::uint32_t PAGE_SHIFT = 16;
	inline constexpr std::size_t PAGE_COUNT = 0x2000;

	// For each page, the host address that IOP reads (writes) of the page reach, or 0 where the
	// hardware handlers answer. All 0 until the IOP memory reset fills them.
	struct LookupTables
	{
		std::uintptr_t read[PAGE_COUNT];
		std::uintptr_t write[PAGE_COUNT];
	};

	// The IOP memory block, IOP RAM at its start; null while none is assigned.
	std::uint8_t* Block();
	// Null while not allocated.
	LookupTables* Tables();

	// Frees the lookup tables; the block and the tables become null.
	void Release();
} // namespace IopMemory

// Allocates the lookup tables and points the IOP at its block of the host reservation, which
// must exist. Tables that exist already are kept.
void iopMemAlloc();
