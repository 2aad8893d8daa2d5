#pragma once

#include "common/HostMemory.h"

#include <cstdint>
#include <optional>
#include <vector>

// Fast memory: a 4 GB host range that mirrors the EE's virtual address space page for page.
// Every virtual page that maps straight onto guest memory gets a 4 KB view of the shared-memory
// file behind the data region (EmulatorMemory.h) at fast-memory base + its EE address, so that
// recompiled code loads and stores with one host instruction; other pages stay empty and fault.
//
// Everything here runs on the thread that runs the EE, or for set-up and shut-down on the
// thread that reserves and releases the host memory; the fault entry runs on the faulting
// thread while guest code runs, when nothing else here changes.

// The file offset recorded for a page without a view.
inline constexpr std::uint32_t NO_FASTMEM_VIEW = 0xffffffff;

// Part of the host memory reservation: points the virtual map at its block of the data region,
// reserves the fast-memory area and installs the page-fault hook (once per process; later calls
// go on with it). A failure is reported through Host::ReportErrorAsync.
bool vtlb_InitCore();
// Drops every view, frees the area and the tables and clears the pointers of the vtlb's data
// block; what does not exist is left alone.
void vtlb_ShutdownCore();

// Shows the 4 KB page of the shared-memory file at mainmem_offset at the fast-memory page of
// vaddr with the mode, replacing a view of another offset there. A view that cannot be mapped is
// logged and the page stays empty.
void vtlb_MapFastmemPage(std::uint32_t vaddr, std::uint32_t mainmem_offset, const HostMemory::PageProtection& mode);
// Empties the fast-memory page of vaddr, if it holds a view.
void vtlb_UnmapFastmemPage(std::uint32_t vaddr);
// Empties every fast-memory page.
void vtlb_UnmapAllFastmem();

// Which file page lies behind a host page of the EE memory (RAM, scratchpad, ROMs), IOP RAM or
// VU memory, and how much of the file from there may be shown in fast memory, with the mode
// its views get; nothing for any other address. Never executable.
struct MainMemPage
{
	std::uint32_t offset;
	std::uint32_t mappable_size;
	HostMemory::PageProtection mode;
};
std::optional<MainMemPage> vtlb_HostPtrToMainMemOffset(const void* host_page);

// The page-fault hook (PageFaultHandler::Hook): 0 when the fault was dealt with and the access
// may run again, anything else to pass the fault on.
int vtlb_OnFastmemFault(void* exception_pc, void* fault_address, bool is_write);

// What fast memory shows: the file offset of the view at the page of vaddr, or NO_FASTMEM_VIEW.
std::uint32_t vtlb_FastmemViewOffset(std::uint32_t vaddr);
// The page addresses of every view of the file page at mainmem_offset, in ascending order.
std::vector<std::uint32_t> vtlb_FastmemViewsOf(std::uint32_t mainmem_offset);

// Tests: makes one step of later initialisations fail as if the system refused it (the hook's
// installation also when it is installed already); None turns it off again.
enum class FastmemInitStep
{
	None,
	Area,
	PageFaultHandler,
};
void vtlb_FailInitStepForTest(FastmemInitStep step);
