#include "core/Memory/vtlbFastmem.h"

#include "common/Assertions.h"
#include "common/Error.h"
#include "common/Logging.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/Host.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/TraceLog.h"
#include "core/x86/ix86-32/recVTLB.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace
{
	constexpr std::size_t FASTMEM_AREA_SIZE = 0x100000000;
	constexpr std::uint32_t PAGE_SHIFT = 12;
	constexpr std::uint32_t PAGE_SIZE = 1u << PAGE_SHIFT;
	constexpr std::size_t VIRTUAL_PAGES = FASTMEM_AREA_SIZE >> PAGE_SHIFT;

	// What the page-fault hook answers.
	constexpr int FAULT_HANDLED = 0;
	constexpr int FAULT_PASSED_ON = 1;

	constexpr HostMemory::PageProtection READ_WRITE = {1, 1, 0};
	constexpr HostMemory::PageProtection READ_ONLY = {1, 0, 0};

	struct BackpatchEntry
	{
		FastmemBackpatchRecord record;
		// Used by the fault hook; erased, and its pc made a faulting pc, on the EE thread.
		bool patched;
	};

	// How many used records the fault hook can note for erasing before the EE thread gets to them;
	// beyond that it marks an overflow, and the EE thread looks through all records.
	constexpr std::size_t PATCHED_NOTES = 64;

	struct Fastmem
	{
		std::unique_ptr<SharedMemoryMappingArea> area;
		// For each EE virtual page, the file offset of its view, or NO_FASTMEM_VIEW.
		std::unique_ptr<std::uint32_t[]> page_offsets;
		// File offset -> page address of each view, so that every view of one guest page can be
		// found.
		std::unordered_multimap<std::uint32_t, std::uint32_t> reverse_map;

		// Host code address -> record. The fault hook only looks records up and marks them: erasing
		// from the map would free memory inside a signal handler.
		std::unordered_map<std::uintptr_t, BackpatchEntry> backpatch_records;
		std::unordered_set<std::uint32_t> faulting_pcs;
		std::array<std::uintptr_t, PATCHED_NOTES> patched_notes;
		std::size_t patched_count = 0;
		bool patched_overflow = false;
	};

	// Never destroyed, like the host reservation whose pages the views show.
	Fastmem& State()
	{
		static Fastmem* const fastmem = new Fastmem();
		return *fastmem;
	}

	// Per 4 KB page of 128 MB of EE RAM: the virtual page address of the last block protected there
	// and the page's state.
	struct CodePage
	{
		std::uint32_t vaddr;
		std::uint32_t state;
	};
	constexpr std::size_t CODE_PAGES = MemoryLayout::EE_RAM.size >> PAGE_SHIFT;
	std::array<CodePage, CODE_PAGES> s_codePages = {};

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

	// EE thread: erases the records the fault hook used and makes their pcs faulting pcs.
	void DropPatchedRecords(Fastmem& fastmem)
	{
		auto drop = [&fastmem](auto it) {
			fastmem.faulting_pcs.insert(it->second.record.guest_pc);
			fastmem.backpatch_records.erase(it);
		};
		if (fastmem.patched_overflow)
		{
			for (auto it = fastmem.backpatch_records.begin(); it != fastmem.backpatch_records.end();)
			{
				auto next = std::next(it);
				if (it->second.patched)
					drop(it);
				it = next;
			}
		}
		else
		{
			for (std::size_t i = 0; i < fastmem.patched_count; i++)
			{
				const auto it = fastmem.backpatch_records.find(fastmem.patched_notes[i]);
				if (it != fastmem.backpatch_records.end() && it->second.patched)
					drop(it);
			}
		}
		fastmem.patched_count = 0;
		fastmem.patched_overflow = false;
	}

	// The EE RAM page (its index) behind a physical address taken modulo 512 MB, when the physical
	// map shows EE RAM there.
	std::optional<std::uint32_t> RamPageOfPhysical(std::uint32_t paddr)
	{
		const std::int64_t host = vtlbdata.pmap[(paddr >> PAGE_SHIFT) & (VTLB_PHYSICAL_PAGES - 1)];
		const std::uintptr_t ram = reinterpret_cast<std::uintptr_t>(EEmem);
		if (host <= 0 || !ram)
			return std::nullopt;
		const std::uintptr_t page = static_cast<std::uintptr_t>(host);
		if (page < ram || page - ram >= EERamSize())
			return std::nullopt;
		return static_cast<std::uint32_t>((page - ram) >> PAGE_SHIFT);
	}

	// A write faulted on a protected page: it becomes writable, in EE RAM and in fast memory,
	// the recompiler checks its blocks there itself from now on, and the page's code goes.
	// Runs inside the fault hook.
	void UnprotectCodePage(std::uint32_t page)
	{
		const std::uint32_t offset = page << PAGE_SHIFT;
		HostMemory::SetProtection(EEmem + offset, PAGE_SIZE, READ_WRITE);
		vtlb_UpdateFastmemProtection(offset, PAGE_SIZE, READ_WRITE);
		s_codePages[page].state = VTLB_CODE_PAGE_MANUAL;
		if (ActiveEECpuProvider)
			ActiveEECpuProvider->Clear(s_codePages[page].vaddr, PAGE_SIZE);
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
	vtlb_ClearFastmemRecords();
	vtlbdata.fastmem_base = 0;
	fastmem.reverse_map.clear();
	fastmem.page_offsets.reset();
	fastmem.area.reset();
	// The memory goes with the reservation: a new one starts writable, so no page of it may be
	// taken for protected (its first compilation would not protect it, and writes would never
	// drop its code).
	s_codePages.fill({});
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

	// Guest pages in fast memory are never executable.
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
		{
			const bool protected_code =
				offset < EE_RAM.end() && s_codePages[offset >> PAGE_SHIFT].state == VTLB_CODE_PAGE_PROTECTED;
			return MainMemPage{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(block.end() - offset),
				protected_code ? READ_ONLY : READ_WRITE};
		}
	}
	return std::nullopt;
}

bool vtlb_IsFastmemInUse()
{
	const OlvixConfig::DynarecOptions& recompiler = CurrentConfig.Cpu.Recompiler;
	return recompiler.EnableEE && recompiler.EnableFastmem;
}

void vtlb_UpdateFastmemProtection(std::uint32_t paddr, std::uint32_t size, const HostMemory::PageProtection& mode)
{
	if (!vtlb_IsFastmemInUse() || paddr >= VTLB_PHYSICAL_SPACE)
		return;
	const std::int64_t host = vtlbdata.pmap[paddr >> PAGE_SHIFT];
	if (host <= 0)
		return;
	const std::optional<MainMemPage> page = vtlb_HostPtrToMainMemOffset(reinterpret_cast<void*>(host));
	if (!page)
		return;

	// Only looks up: this also runs inside the fault hook.
	const Fastmem& fastmem = State();
	const std::uint32_t pages = std::min(page->mappable_size, size) >> PAGE_SHIFT;
	for (std::uint32_t k = 0; k < pages; k++)
	{
		const auto [first, last] = fastmem.reverse_map.equal_range(page->offset + (k << PAGE_SHIFT));
		for (auto it = first; it != last; ++it)
			HostMemory::SetProtection(FastmemPage(fastmem, it->second), PAGE_SIZE, mode);
	}
}

void vtlb_ResetFastmem()
{
	Logging::VerbosePrintf("Resetting fastmem mappings...");
	vtlb_UnmapAllFastmem();
	vtlb_ClearFastmemRecords();
	if (!vtlb_IsFastmemInUse() || !vtlbdata.vmap)
		return;

	for (std::size_t index = 0; index < VIRTUAL_PAGES; index++)
	{
		const std::uint32_t vaddr = static_cast<std::uint32_t>(index << PAGE_SHIFT);
		const std::int64_t host = static_cast<std::int64_t>(std::uint64_t{vaddr} + static_cast<std::uint64_t>(vtlbdata.vmap[index]));
		if (host < 0)
			continue;
		if (const std::optional<MainMemPage> page = vtlb_HostPtrToMainMemOffset(reinterpret_cast<void*>(host)))
			vtlb_MapFastmemPage(vaddr, page->offset, page->mode);
	}
}

void vtlb_ClearFastmem()
{
	vtlb_UnmapAllFastmem();
	vtlb_ClearFastmemRecords();
}

void vtlb_AddBackpatchRecord(std::uintptr_t code_address, std::uint32_t code_size, std::uint32_t guest_pc,
	std::uint32_t gpr_bitmask, std::uint32_t fpr_bitmask, std::uint8_t address_register, std::uint8_t data_register,
	std::uint8_t size_in_bits, bool is_signed, bool is_load, bool is_fpr)
{
	KVEX_ASSERT_MSG(code_size <= 0xff, "Fast-memory access code of at most 255 bytes");
	Fastmem& fastmem = State();
	DropPatchedRecords(fastmem);
	const FastmemBackpatchRecord record = {guest_pc, gpr_bitmask, fpr_bitmask, static_cast<std::uint8_t>(code_size),
		address_register, data_register, size_in_bits, is_signed, is_load, is_fpr};
	fastmem.backpatch_records.insert_or_assign(code_address, BackpatchEntry{record, false});
}

bool vtlb_IsFaultingPc(std::uint32_t guest_pc)
{
	Fastmem& fastmem = State();
	DropPatchedRecords(fastmem);
	return fastmem.faulting_pcs.contains(guest_pc);
}

void vtlb_ClearFastmemRecords()
{
	Fastmem& fastmem = State();
	fastmem.backpatch_records.clear();
	fastmem.faulting_pcs.clear();
	fastmem.patched_count = 0;
	fastmem.patched_overflow = false;
}

bool vtlb_BackpatchFastmemAccess(std::uintptr_t code_address, std::uintptr_t fault_address)
{
	const std::uintptr_t base = vtlbdata.fastmem_base;
	if (!base || fault_address < base || fault_address - base > 0xffffffff)
		return false;

	Fastmem& fastmem = State();
	const auto it = fastmem.backpatch_records.find(code_address);
	if (it == fastmem.backpatch_records.end() || it->second.patched)
		return false;

	const FastmemBackpatchRecord& r = it->second.record;
	vtlb_DynBackpatchLoadStore(code_address, r.code_size, r.guest_pc, static_cast<std::uint32_t>(fault_address - base),
		r.gpr_bitmask, r.fpr_bitmask, r.address_register, r.data_register, r.size_in_bits, r.is_signed, r.is_load,
		r.is_fpr);
	if (ActiveEECpuProvider)
		ActiveEECpuProvider->Clear(r.guest_pc, 1);

	it->second.patched = true;
	if (fastmem.patched_count < PATCHED_NOTES)
		fastmem.patched_notes[fastmem.patched_count++] = code_address;
	else
		fastmem.patched_overflow = true;
	return true;
}

VtlbCodePageState vtlb_GetCodePageState(std::uint32_t addr)
{
	const std::optional<std::uint32_t> page = RamPageOfPhysical(addr);
	if (!page)
		return VTLB_CODE_PAGE_NOT_RAM;
	return static_cast<VtlbCodePageState>(s_codePages[*page].state);
}

void vtlb_ProtectCodePage(std::uint32_t addr)
{
	const std::optional<std::uint32_t> page = RamPageOfPhysical(addr);
	if (!page)
		return;

	CodePage& code_page = s_codePages[*page];
	code_page.vaddr = addr & ~(PAGE_SIZE - 1);
	if (code_page.state == VTLB_CODE_PAGE_PROTECTED)
		return;

	if (ConsoleLogging.EErecPerf.Enabled)
	{
		if (code_page.state == VTLB_CODE_PAGE_MANUAL)
			ConsoleLogging.EErecPerf.WriteLine("Re-protecting page @ 0x%05x", addr >> PAGE_SHIFT);
		else
			ConsoleLogging.EErecPerf.WriteLine("Protected page @ 0x%05x", addr >> PAGE_SHIFT);
	}

	code_page.state = VTLB_CODE_PAGE_PROTECTED;
	const std::uint32_t offset = *page << PAGE_SHIFT;
	HostMemory::SetProtection(EEmem + offset, PAGE_SIZE, READ_ONLY);
	vtlb_UpdateFastmemProtection(offset, PAGE_SIZE, READ_ONLY);
}

void vtlb_ClearCodePageProtection()
{
	s_codePages.fill({});
	if (!EEmem)
		return;
	HostMemory::SetProtection(EEmem, EERamSize(), READ_WRITE);
	vtlb_UpdateFastmemProtection(0, EERamSize(), READ_WRITE);
}

int vtlb_OnFastmemFault(void* exception_pc, void* fault_address, bool /*is_write*/)
{
	// Nothing here allocates, frees or locks: this runs inside the signal handler, possibly while
	// the faulting thread was in the middle of an allocation.
	const std::uintptr_t fault = reinterpret_cast<std::uintptr_t>(fault_address);
	const std::uintptr_t base = vtlbdata.fastmem_base;
	if (vtlb_IsFastmemInUse() && base && fault >= base && fault - base <= 0xffffffff)
	{
		const std::uint32_t guest = static_cast<std::uint32_t>(fault - base);
		const std::optional<std::uint32_t> page = RamPageOfPhysical(guest);
		if (page && s_codePages[*page].state == VTLB_CODE_PAGE_PROTECTED)
		{
			UnprotectCodePage(*page);
			return FAULT_HANDLED;
		}
		return vtlb_BackpatchFastmemAccess(reinterpret_cast<std::uintptr_t>(exception_pc), fault) ? FAULT_HANDLED :
																									 FAULT_PASSED_ON;
	}

	// A write into EE RAM faults only on a page that the code-page protection made read-only; a
	// page read-only for any other reason is not ours to open, and the fault is passed on.
	const std::uintptr_t ram = reinterpret_cast<std::uintptr_t>(EEmem);
	if (ram && fault >= ram && fault - ram < EERamSize())
	{
		const std::uint32_t page = static_cast<std::uint32_t>((fault - ram) >> PAGE_SHIFT);
		if (s_codePages[page].state == VTLB_CODE_PAGE_PROTECTED)
		{
			UnprotectCodePage(page);
			return FAULT_HANDLED;
		}
	}

	// Any other fault goes on to the next handler: reporting it as handled would only run the
	// access into the same fault again, forever.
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
