/*
 * Routes IOP memory accesses to host memory or to device handlers. iopMemAlloc obtains the page
 * tables and the memory block, and Reset must then fill the tables before memory can be reached.
 * Single reads and writes pick a path by 64 KB page: some pages go straight to a handler, others
 * use the host address in the table, and what is left is tried against further devices. Range
 * copies and compares use the tables alone and never call a handler.
 */
#include "core/IOP/IopMemory.h"

#include "common/Assertions.h"
#include "core/CDVD/Cdvd.h"
#include "core/DEV9/Dev9.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/Memory/RamSize.h"
#include "core/SPU2/Spu2.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
	using namespace IopMemory;

	constexpr std::uint32_t PHYSICAL_MASK = 0x1fffffff;
	constexpr std::uint32_t PAGE_OFFSET_MASK = 0xffff;
	constexpr std::uint32_t PAGE_SIZE = 0x10000;

	// Pages the access functions route themselves.
	constexpr std::uint32_t DEV9_PAGE = 0x1000;
	// Mapped in the read table only; single accesses of every width go to the SIF functions.
	constexpr std::uint32_t SIF_PAGE = 0x1d00;
	constexpr std::uint32_t ROM1_PAGE = 0x1e00;
	constexpr std::uint32_t ROM2_PAGE = 0x1e40;
	constexpr std::uint32_t AREA_1F00_PAGE = 0x1f00;
	constexpr std::uint32_t CDVD_PAGE = 0x1f40;
	constexpr std::uint32_t HW_PAGE = 0x1f80;
	constexpr std::uint32_t SPU2_PAGE = 0x1f90;
	constexpr std::uint32_t ROM_PAGE = 0x1fc0;
	constexpr std::uint32_t ROM_AREA_PAGES = 0x40;
	constexpr std::uint32_t RAM_AREA_PAGES = 0x80;

	// The 4 KB pages of the hardware window with device handlers.
	constexpr std::uint32_t HW_4K_MASK = 0xf000;
	constexpr std::uint32_t HW_PAGE_1 = 0x1000;
	constexpr std::uint32_t HW_PAGE_3 = 0x3000;
	constexpr std::uint32_t HW_PAGE_8 = 0x8000;

	// Byte ranges walk in chunks that never cross this boundary.
	constexpr std::uint32_t CHUNK = 0x1000;

	// Points into the host memory reserved elsewhere, so this file never frees it; s_tables is
	// owned here.
	std::uint8_t* s_block = nullptr;
	LookupTables* s_tables = nullptr;

	// The recompiled code reads this structure too, so its size and the position of the write
	// table are pinned.
	static_assert(sizeof(LookupTables) == 0x20000);
	static_assert(offsetof(LookupTables, write) == 0);

	std::uint32_t PageOf(std::uint32_t address)
	{
		// Dropping the top three bits makes the mirrors share one entry: 0x00012345, 0x80012345
		// and 0xa0012345 are all page 1.
		return (address & PHYSICAL_MASK) >> PAGE_SHIFT;
	}

	std::uintptr_t HostAddress(std::uint8_t* pointer)
	{
		return reinterpret_cast<std::uintptr_t>(pointer);
	}

	template <typename T>
	T Load(std::uintptr_t entry, std::uint32_t address)
	{
		T value;
		// The entry is the host address of the page's first byte. Only that page is looked up, so
		// an access must not straddle a 64 KB boundary; naturally aligned ones cannot. memcpy
		// avoids alignment and aliasing trouble on the host.
		std::memcpy(&value, reinterpret_cast<const void*>(entry + (address & PAGE_OFFSET_MASK)), sizeof(T));
		return value;
	}

	template <typename T>
	void Store(std::uintptr_t entry, std::uint32_t address, T value)
	{
		std::memcpy(reinterpret_cast<void*>(entry + (address & PAGE_OFFSET_MASK)), &value, sizeof(T));
	}

	template <typename T>
	T HwPageRead(std::uint32_t address)
	{
		// Bits 12 to 15 choose the handler: 0x1f808268 gives 0x8000, page 8. The width is settled
		// at compile time, so each instantiation contains one call per page.
		switch (address & HW_4K_MASK)
		{
			case HW_PAGE_1:
				if constexpr (sizeof(T) == 1)
					return IopHwReadPage1_8(address);
				else
					return _HwRead_16or32_Page1<T>(address);
			case HW_PAGE_3:
				if constexpr (sizeof(T) == 1)
					return IopHwReadPage3_8(address);
				else if constexpr (sizeof(T) == 2)
					return IopHwReadPage3_16(address);
				else
					return IopHwReadPage3_32(address);
			case HW_PAGE_8:
				if constexpr (sizeof(T) == 1)
					return IopHwReadPage8_8(address);
				else if constexpr (sizeof(T) == 2)
					return IopHwReadPage8_16(address);
				else
					return IopHwReadPage8_32(address);
			default:
				return IopHwRead<T>(address);
		}
	}

	template <typename T>
	void HwPageWrite(std::uint32_t address, T value)
	{
		switch (address & HW_4K_MASK)
		{
			case HW_PAGE_1:
				if constexpr (sizeof(T) == 1)
					IopHwWritePage1_8(address, value);
				else
					_HwWrite_16or32_Page1<T>(address, value);
				return;
			case HW_PAGE_3:
				if constexpr (sizeof(T) == 1)
					IopHwWritePage3_8(address, value);
				else
					IopHwWriteStore16(address, value);
				return;
			case HW_PAGE_8:
				if constexpr (sizeof(T) == 1)
					IopHwWritePage8_8(address, value);
				else if constexpr (sizeof(T) == 2)
					IopHwWritePage8_16(address, value);
				else
					IopHwWritePage8_32(address, value);
				return;
			default:
				IopHwWrite<T>(address, value);
				return;
		}
	}

	template <typename T>
	T Read(std::uint32_t address)
	{
		const std::uint32_t page = PageOf(address);
		// Must come before the table lookup: the table maps this page to the raw register storage,
		// and going through it would bypass the handlers.
		if (page == HW_PAGE)
			return HwPageRead<T>(address);
		if constexpr (sizeof(T) == 1)
		{
			// Only byte reads reach the CDVD registers. The page has no table entry, so wider
			// reads end at the final return of 0.
			if (page == CDVD_PAGE)
				return IopReadCdvdRegister(address);
		}
		// Also ahead of the lookup, because the read table maps this page and would return stored
		// bytes instead of the EE's registers.
		if (page == SIF_PAGE)
		{
			if constexpr (sizeof(T) == 1)
				return IopSifRead8(address);
			else if constexpr (sizeof(T) == 2)
				return IopSifRead16(address);
			else
				return IopSifRead32(address);
		}
		if (const std::uintptr_t entry = s_tables->read[page])
			return Load<T>(entry, address);
		if (page == DEV9_PAGE)
		{
			if constexpr (sizeof(T) == 1)
				return Dev9ReadRegister8(address);
			else if constexpr (sizeof(T) == 2)
				return Dev9ReadRegister16(address);
			else
				return Dev9ReadRegister32(address);
		}
		if constexpr (sizeof(T) == 2)
		{
			// Reached by 16-bit reads only; 8-bit and 32-bit reads of this page return 0.
			if (page == SPU2_PAGE)
				return Spu2ReadRegister16(address);
		}
		// Unmapped addresses read as 0, which also ends a ReadString that runs into them.
		return 0;
	}

	template <typename T>
	void Write(std::uint32_t address, T value)
	{
		const std::uint32_t page = PageOf(address);
		if (page == HW_PAGE)
		{
			HwPageWrite<T>(address, value);
			return;
		}
		if constexpr (sizeof(T) == 1)
		{
			if (page == CDVD_PAGE)
			{
				IopWriteCdvdRegister(address, value);
				return;
			}
		}
		// The ROM pages have no write entry and match no test below, so stores to them are
		// dropped.
		if (const std::uintptr_t entry = s_tables->write[page])
		{
			// With the cache isolated, stores reach the cache, not memory.
			if ((iopRegs.cp0[IOP_COP0_STATUS] & IOP_STATUS_ISC) == 0)
			{
				Store<T>(entry, address, value);
				// Tells the active CPU core which word changed, so it does not keep running code
				// translated from the old contents. The address is physical and word-aligned: a
				// byte store to 0x80001003 reports 0x1000.
				ActiveIopCpu->Clear((address & PHYSICAL_MASK) & ~3u, 1);
				return;
			}
		}
		if (page == DEV9_PAGE)
		{
			if constexpr (sizeof(T) == 1)
				Dev9WriteRegister8(address, value);
			else if constexpr (sizeof(T) == 2)
				Dev9WriteRegister16(address, value);
			else
				Dev9WriteRegister32(address, value);
			return;
		}
		if constexpr (sizeof(T) == 2)
		{
			if (page == SPU2_PAGE)
			{
				Spu2WriteRegister16(address, value);
				return;
			}
		}
		// Can come last here, unlike in Read, because this page has no entry in the write table.
		if (page == SIF_PAGE)
		{
			if constexpr (sizeof(T) == 1)
				IopSifWrite8(address, value);
			else if constexpr (sizeof(T) == 2)
				IopSifWrite16(address, value);
			else
				IopSifWrite32(address, value);
		}
	}

	void MapPages(std::uintptr_t* table, std::uint32_t first_page, std::uint32_t pages, std::uint8_t* host)
	{
		for (std::uint32_t i = 0; i < pages; i++)
			table[first_page + i] = HostAddress(host + std::size_t{i} * PAGE_SIZE);
	}

	// Calls `chunk` (host entry + offset, length) for each stretch of the range up to a 4 KB
	// boundary; stops with false at the first page the table does not map.
	template <typename F>
	bool ForEachChunk(const std::uintptr_t* table, std::uint32_t address, std::uint32_t length, F&& chunk)
	{
		while (length != 0)
		{
			// From 0x1ffc with length 10, the first chunk is 4 bytes and the second 6. Since 64 KB
			// is a multiple of 4 KB, one table entry covers a whole chunk.
			const std::uint32_t size = std::min(CHUNK - (address & (CHUNK - 1)), length);
			const std::uintptr_t entry = table[(address >> PAGE_SHIFT) & (PAGE_COUNT - 1)];
			// Chunks already handled are not undone, so a failed copy can leave its first part in
			// place.
			if (entry == 0)
				return false;
			// A callback that returns false ends the walk early, but the result stays true because
			// the pages seen so far were mapped.
			if (!chunk(reinterpret_cast<std::uint8_t*>(entry + (address & PAGE_OFFSET_MASK)), size))
				return true;
			address += size;
			length -= size;
		}
		// A length of 0 also ends here, without looking at the address.
		return true;
	}
} // namespace

std::uint8_t* IopMemory::Block()
{
	return s_block;
}

IopMemory::LookupTables* IopMemory::Tables()
{
	return s_tables;
}

void IopMemory::Reset()
{
	using namespace MemoryLayout;
	KVEX_ASSERT_MSG(s_tables && s_block, "IOP memory is allocated");
	// Repeats the assertion's condition so that a build without assertions returns instead of
	// writing through null.
	if (!s_tables || !s_block)
		return;

	// Clears entries left by an earlier reset, so that a page not mapped below counts as unmapped.
	std::memset(s_tables, 0, sizeof(LookupTables));
	std::uintptr_t* const read = s_tables->read;
	std::uintptr_t* const write = s_tables->write;

	// 2 MB of RAM fill the 8 MB window four times, 8 MB once.
	const std::uint32_t ram_pages = IopRamSize() >> PAGE_SHIFT;
	for (std::uint32_t i = 0; i < RAM_AREA_PAGES; i++)
	{
		// The mask works only for a power-of-two page count. With 2 MB there are 0x20 pages, so
		// page 0x25 maps to RAM page 5.
		const std::uintptr_t host = HostAddress(s_block + (std::size_t{i & (ram_pages - 1)} << PAGE_SHIFT));
		read[i] = host;
		write[i] = host;
	}

	// ROM goes into the read table alone, which is what makes it read-only to the IOP.
	MapPages(read, ROM1_PAGE, ROM_AREA_PAGES, MemDataRegionOffsetToPtr(EE_ROM1.offset));
	MapPages(read, ROM2_PAGE, ROM_AREA_PAGES, MemDataRegionOffsetToPtr(EE_ROM2.offset));
	MapPages(read, ROM_PAGE, ROM_AREA_PAGES, MemDataRegionOffsetToPtr(EE_BIOS_ROM.offset));
	read[AREA_1F00_PAGE] = write[AREA_1F00_PAGE] = HostAddress(s_block + IOP_1F000000_AREA.offset);
	// Maps the raw register storage for range copies; single accesses are caught earlier by
	// HwPageRead and HwPageWrite.
	read[HW_PAGE] = write[HW_PAGE] = HostAddress(IopHardwareRegisters);
	// Without a write entry, a range copy into this page fails, and single stores reach the SIF
	// functions.
	read[SIF_PAGE] = HostAddress(s_block + IOP_1D000000_AREA.offset);

	// Nothing addresses the RAM area beyond the largest RAM size, so only that much is cleared.
	std::memset(s_block, 0, IOP_RAM_SIZE_EXTENDED);
	std::memset(s_block + IOP_1F000000_AREA.offset, 0, IOP_1F000000_AREA.size);
	std::memset(s_block + IOP_1D000000_AREA.offset, 0, IOP_1D000000_AREA.size);
}

void IopMemory::Release()
{
	// Freeing null does nothing, so a second call is harmless. Clearing the pointers lets
	// iopMemAlloc allocate again.
	std::free(s_tables);
	s_tables = nullptr;
	s_block = nullptr;
}

std::uint8_t IopMemory::Read8(std::uint32_t address)
{
	return Read<std::uint8_t>(address);
}

std::uint16_t IopMemory::Read16(std::uint32_t address)
{
	return Read<std::uint16_t>(address);
}

std::uint32_t IopMemory::Read32(std::uint32_t address)
{
	return Read<std::uint32_t>(address);
}

void IopMemory::Write8(std::uint32_t address, std::uint8_t value)
{
	Write<std::uint8_t>(address, value);
}

void IopMemory::Write16(std::uint32_t address, std::uint16_t value)
{
	Write<std::uint16_t>(address, value);
}

void IopMemory::Write32(std::uint32_t address, std::uint32_t value)
{
	Write<std::uint32_t>(address, value);
}

bool IopMemory::CopyFromMemory(std::uint32_t address, void* destination, std::uint32_t length)
{
	std::uint8_t* out = static_cast<std::uint8_t*>(destination);
	// Returns false at the first unmapped page, with the bytes before it already in the
	// destination.
	return ForEachChunk(s_tables->read, address, length, [&out](const std::uint8_t* memory, std::uint32_t size) {
		std::memcpy(out, memory, size);
		out += size;
		return true;
	});
}

bool IopMemory::CopyToMemory(std::uint32_t address, const void* source, std::uint32_t length)
{
	const std::uint8_t* in = static_cast<const std::uint8_t*>(source);
	// Goes through the write table, so a range that enters ROM stops there and returns false.
	return ForEachChunk(s_tables->write, address, length, [&in](std::uint8_t* memory, std::uint32_t size) {
		std::memcpy(memory, in, size);
		in += size;
		return true;
	});
}

int IopMemory::CompareBytes(std::uint32_t address, const void* source, std::uint32_t length)
{
	const std::uint8_t* in = static_cast<const std::uint8_t*>(source);
	int result = 0;
	const bool mapped = ForEachChunk(s_tables->write, address, length, [&](const std::uint8_t* memory, std::uint32_t size) {
		// Stops at the first differing chunk. The sign is that of the source against memory:
		// negative when the source's first differing byte is smaller.
		result = std::memcmp(in, memory, size);
		in += size;
		return result == 0;
	});
	// An unmapped page gives -1, which an ordinary difference can give too, so only 0 has a single
	// meaning.
	return mapped ? result : -1;
}

std::string IopMemory::ReadString(std::uint32_t address, std::size_t max_length)
{
	std::string text;
	for (std::size_t i = 0; i < max_length; i++)
	{
		// Uses the routed read, so each byte may come from a device handler, and the address wraps
		// at 32 bits. Without a terminator the text ends at max_length.
		const char c = static_cast<char>(Read8(address + static_cast<std::uint32_t>(i)));
		if (c == 0)
			break;
		text.push_back(c);
	}
	return text;
}

std::uint8_t IopReadCdvdRegister(std::uint32_t address)
{
	return CdvdReadRegister8(address);
}

void IopWriteCdvdRegister(std::uint32_t address, std::uint8_t value)
{
	CdvdWriteRegister8(address, value);
}

void iopMemAlloc()
{
	// A repeated call keeps the existing tables and their mappings.
	if (!s_tables)
	{
		// Aligned, as the recompiled code that reads them expects.
		s_tables = static_cast<LookupTables*>(std::aligned_alloc(16, sizeof(LookupTables)));
		if (!s_tables)
			KVEX_FAIL_MSG("Failed to allocate IOP memory lookup table");
		else
			std::memset(s_tables, 0, sizeof(LookupTables));
	}

	// Set again on each call. The tables start out zeroed, so nothing is mapped until Reset runs.
	s_block = MemDataRegionOffsetToPtr(MemoryLayout::IOP_MEMORY.offset);
	KVEX_ASSERT_MSG(s_block, "Host memory is reserved");
}
