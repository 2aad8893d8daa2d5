#include "core/Memory/vtlbFastmem.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/Memory/vtlb.h"
#include "gslib/Host.h"

#include <algorithm>
#include <cerrno>
#include <memory>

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
	vtlbdata.fastmem_base = 0;
	fastmem.page_offsets.reset();
	fastmem.area.reset();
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

void vtlb_FailInitStepForTest(FastmemInitStep step)
{
	s_failingStepForTest = step;
}
