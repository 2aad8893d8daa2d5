#include "core/Memory/vtlbFastmem.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "core/Host.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/Memory/vtlb.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_map>

namespace
{
	constexpr std::size_t FASTMEM_AREA_SIZE = 0x100000000;
	constexpr std::uint32_t PAGE_SHIFT = 12;
	constexpr std::uint32_t PAGE_SIZE = 1u << PAGE_SHIFT;
	constexpr std::size_t VIRTUAL_PAGES = FASTMEM_AREA_SIZE >> PAGE_SHIFT;

	// What the page-fault hook answers.
	constexpr int FAULT_PASSED_ON = 1;

	struct Fastmem
	{
		std::unique_ptr<SharedMemoryMappingArea> area;
		// For each EE virtual page, the file offset of its view, or NO_FASTMEM_VIEW.
		std::unique_ptr<std::uint32_t[]> page_offsets;
		// File offset -> page address of each view, so that every view of one guest page can be
		// found.
		std::unordered_multimap<std::uint32_t, std::uint32_t> reverse_map;
	};

	// Never destroyed, like the host reservation whose pages the views show.
	Fastmem& State()
	{
		static Fastmem* const fastmem = new Fastmem();
		return *fastmem;
	}

	// The handler stays for the life of the process; installing it twice is a programming error.
	bool s_pageFaultHandlerInstalled = false;

	FastmemInitStep s_failingStepForTest = FastmemInitStep::None;

	std::uint32_t PageAddress(std::uint32_t vaddr)
	{
		return vaddr & ~(PAGE_SIZE - 1);
	}

	void* FastmemPage(const Fastmem& fastmem, std::uint32_t vaddr)
	{
		return fastmem.area->BasePointer() + PageAddress(vaddr);
	}

	void EraseReverseEntry(Fastmem& fastmem, std::uint32_t offset, std::uint32_t page_address)
	{
		const auto [first, last] = fastmem.reverse_map.equal_range(offset);
		const auto it =
			std::find_if(first, last, [page_address](const auto& entry) { return entry.second == page_address; });
		if (it != last)
			fastmem.reverse_map.erase(it);
	}

	// Empties the page; its reverse-map entry is the caller's.
	void UnmapView(Fastmem& fastmem, std::uint32_t vaddr)
	{
		fastmem.page_offsets[vaddr >> PAGE_SHIFT] = NO_FASTMEM_VIEW;
		if (!fastmem.area->UnmapView(FastmemPage(fastmem, vaddr), PAGE_SIZE, true))
			Logging::InfoErrorPrintf("Failed to unmap vaddr %08X", vaddr);
	}

	bool InstallPageFaultHandler()
	{
		const bool fail_for_test = s_failingStepForTest == FastmemInitStep::PageFaultHandler;
		if (s_pageFaultHandlerInstalled && !fail_for_test)
			return true;

		PageFaultHandler::SetHook(&vtlb_OnFastmemFault);
		Error error;
		if (fail_for_test)
			Error::StoreErrnoWithPrefix(&error, "sigaction() failed: ", EINVAL);
		else
			s_pageFaultHandlerInstalled = PageFaultHandler::Install(&error);

		if (fail_for_test || !s_pageFaultHandlerInstalled)
		{
			Host::ReportErrorAsync("Failed to install page fault handler.", error.GetDescription());
			return false;
		}
		return true;
	}
} // namespace

bool vtlb_InitCore()
{
	Fastmem& fastmem = State();
	vtlbdata.vmap = reinterpret_cast<std::int64_t*>(MemDataRegionOffsetToPtr(MemoryLayout::VTLB_VIRTUAL_MAP.offset));

	if (s_failingStepForTest != FastmemInitStep::Area)
		fastmem.area = SharedMemoryMappingArea::Create(FASTMEM_AREA_SIZE);
	if (!fastmem.area)
	{
		Host::ReportErrorAsync("Error", "Failed to allocate fastmem area");
		return false;
	}

	fastmem.page_offsets = std::make_unique_for_overwrite<std::uint32_t[]>(VIRTUAL_PAGES);
	std::fill_n(fastmem.page_offsets.get(), VIRTUAL_PAGES, NO_FASTMEM_VIEW);

	std::uint8_t* const base = fastmem.area->BasePointer();
	vtlbdata.fastmem_base = reinterpret_cast<std::uintptr_t>(base);
	Logging::VerboseColourPrintf(
		ConsoleColour::StrongGreen, "Fastmem area: %p - %p", static_cast<void*>(base), static_cast<void*>(base + 0xffffffff));

	return InstallPageFaultHandler();
}

void vtlb_ShutdownCore()
{
	Fastmem& fastmem = State();
	vtlbdata.vmap = nullptr;
	vtlb_UnmapAllFastmem();
	vtlbdata.fastmem_base = 0;
	fastmem.reverse_map.clear();
	fastmem.page_offsets.reset();
	fastmem.area.reset();
}

void vtlb_MapFastmemPage(std::uint32_t vaddr, std::uint32_t mainmem_offset, const HostMemory::PageProtection& mode)
{
	Fastmem& fastmem = State();
	if (fastmem.page_offsets)
	{
		const std::uint32_t current = fastmem.page_offsets[vaddr >> PAGE_SHIFT];
		if (current != NO_FASTMEM_VIEW && current == mainmem_offset)
			return;
		vtlb_UnmapFastmemPage(vaddr);

		const bool in_file = mainmem_offset % PAGE_SIZE == 0 && mainmem_offset < MemoryLayout::DATA_REGION_SIZE;
		if (in_file &&
			fastmem.area->Map(MemSharedFileHandle(), mainmem_offset, FastmemPage(fastmem, vaddr), PAGE_SIZE, mode))
		{
			fastmem.page_offsets[vaddr >> PAGE_SHIFT] = mainmem_offset;
			fastmem.reverse_map.emplace(mainmem_offset, PageAddress(vaddr));
			return;
		}
	}

	Logging::InfoErrorPrintf("Failed to map vaddr %08X to mainmem offset %08X", vaddr, mainmem_offset);
}

void vtlb_UnmapFastmemPage(std::uint32_t vaddr)
{
	Fastmem& fastmem = State();
	if (!fastmem.page_offsets)
		return;

	const std::uint32_t offset = fastmem.page_offsets[vaddr >> PAGE_SHIFT];
	if (offset == NO_FASTMEM_VIEW)
		return;

	UnmapView(fastmem, vaddr);
	EraseReverseEntry(fastmem, offset, PageAddress(vaddr));
}

void vtlb_UnmapAllFastmem()
{
	Fastmem& fastmem = State();
	if (!fastmem.page_offsets)
		return;

	// The reverse map lists every view, which spares a walk over a million pages.
	for (const auto& [offset, page_address] : fastmem.reverse_map)
		UnmapView(fastmem, page_address);
	fastmem.reverse_map.clear();
}

std::optional<MainMemPage> vtlb_HostPtrToMainMemOffset(const void* host_page)
{
	using namespace MemoryLayout;
	const std::uint8_t* const data_base = MemDataRegionOffsetToPtr(0);
	if (!data_base)
		return std::nullopt;

	const std::uintptr_t page = reinterpret_cast<std::uintptr_t>(host_page) & ~std::uintptr_t{PAGE_SIZE - 1};
	const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(data_base);
	if (page < base)
		return std::nullopt;

	// Guest pages in fast memory are never executable; code pages of EE RAM that the recompiler
	// protects will get read-only views.
	constexpr HostMemory::PageProtection READ_WRITE = {1, 1, 0};

	// Where a view may start, and how far the file may be shown from there: the EE memory block
	// up to its blank pages, the area of IOP RAM and the VU memory block.
	constexpr Block MAPPABLE[] = {
		{EE_MEMORY.offset, EE_BLANK_READ.offset - EE_MEMORY.offset},
		{IOP_MEMORY.offset + IOP_RAM_AREA.offset, IOP_RAM_AREA.size},
		{VU_MEMORY.offset, VU_MEMORY.size},
	};

	const std::uintptr_t offset = page - base;
	for (const Block& block : MAPPABLE)
	{
		if (offset >= block.offset && offset < block.end())
			return MainMemPage{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(block.end() - offset),
				READ_WRITE};
	}
	return std::nullopt;
}

int vtlb_OnFastmemFault(void* /*exception_pc*/, void* /*fault_address*/, bool /*is_write*/)
{
	// Two kinds of fault are the vtlb's to fix: an access of recompiled code to an empty
	// fast-memory page, which the access's backpatch record turns into a call of the slow path,
	// and a write into a protected code page of EE RAM, which becomes writable again. Without a
	// recompiler there is neither a record nor a protected page. Any other fault goes on to the
	// next handler: reporting it as handled would only run the access into the same fault again,
	// forever.
	return FAULT_PASSED_ON;
}

std::uint32_t vtlb_FastmemViewOffset(std::uint32_t vaddr)
{
	const Fastmem& fastmem = State();
	return fastmem.page_offsets ? fastmem.page_offsets[vaddr >> PAGE_SHIFT] : NO_FASTMEM_VIEW;
}

std::vector<std::uint32_t> vtlb_FastmemViewsOf(std::uint32_t mainmem_offset)
{
	const auto [first, last] = State().reverse_map.equal_range(mainmem_offset);
	std::vector<std::uint32_t> pages;
	for (auto it = first; it != last; ++it)
		pages.push_back(it->second);
	std::sort(pages.begin(), pages.end());
	return pages;
}

void vtlb_FailInitStepForTest(FastmemInitStep step)
{
	s_failingStepForTest = step;
}
