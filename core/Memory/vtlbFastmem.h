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
// Drops every view and every backpatch record, frees the area and the tables and clears the
// pointers of the vtlb's data block into the reservation; what does not exist is left alone.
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
// its views get (read-only for a protected code page of EE RAM); nothing for any other address.
// Never executable.
struct MainMemPage
{
	std::uint32_t offset;
	std::uint32_t mappable_size;
	HostMemory::PageProtection mode;
};
std::optional<MainMemPage> vtlb_HostPtrToMainMemOffset(const void* host_page);

// Fast memory is in use while both the EE recompiler and the EnableFastmem option are on.
bool vtlb_IsFastmemInUse();

// Gives every fast-memory view of the physical range the mode; only while fast memory is in use
// and for a range that starts on a direct page below 512 MB.
void vtlb_UpdateFastmemProtection(std::uint32_t paddr, std::uint32_t size, const HostMemory::PageProtection& mode);

// Rebuilds every view from the virtual map (after a configuration change).
void vtlb_ResetFastmem();
// Drops every view and empties both record sets (when the virtual machine shuts down).
void vtlb_ClearFastmem();

// Backpatching: the EE recompiler leaves a record for every fast-memory load or store it
// emits. When one faults (its page has no view), the fault hook has the access rewritten into a
// call of the slow vtlb path, and its guest pc is remembered so that later compilations emit the
// slow path from the start.
struct FastmemBackpatchRecord
{
	std::uint32_t guest_pc;
	// Host registers live at the access: general ones and vector ones.
	std::uint32_t gpr_bitmask;
	std::uint32_t fpr_bitmask;
	// Bytes of the emitted access code.
	std::uint8_t code_size;
	std::uint8_t address_register;
	std::uint8_t data_register;
	std::uint8_t size_in_bits;
	bool is_signed;
	bool is_load;
	// The data is in a vector register.
	bool is_fpr;
};

// Stores the record of the access emitted at code_address, replacing one stored there before.
void vtlb_AddBackpatchRecord(std::uintptr_t code_address, std::uint32_t code_size, std::uint32_t guest_pc,
	std::uint32_t gpr_bitmask, std::uint32_t fpr_bitmask, std::uint8_t address_register, std::uint8_t data_register,
	std::uint8_t size_in_bits, bool is_signed, bool is_load, bool is_fpr);
// Whether an access of the guest instruction at guest_pc has faulted since the records were last
// cleared.
bool vtlb_IsFaultingPc(std::uint32_t guest_pc);
// Empties the records and the faulting pcs (EE recompiler reset, shut-down).
void vtlb_ClearFastmemRecords();
// Has the access at code_address rewritten when fault_address lies in fast memory and the access
// has a record; false otherwise. Runs inside the fault hook: allocates, frees and locks nothing.
bool vtlb_BackpatchFastmemAccess(std::uintptr_t code_address, std::uintptr_t fault_address);

// Code-page protection: EE RAM pages that hold recompiled code are read-only, in EE RAM and in
// their fast-memory views. The first write faults; the fault hook makes the page writable again,
// puts it into the manual state (the recompiler then checks its blocks there itself) and has the
// page's recompiled code dropped.
enum VtlbCodePageState : std::uint32_t
{
	VTLB_CODE_PAGE_UNPROTECTED = 0,
	VTLB_CODE_PAGE_PROTECTED = 1,
	VTLB_CODE_PAGE_MANUAL = 2,
	// The address is not EE RAM.
	VTLB_CODE_PAGE_NOT_RAM = 3,
};

// The state of the EE RAM page behind an EE address (taken modulo 512 MB through the physical map).
VtlbCodePageState vtlb_GetCodePageState(std::uint32_t addr);
// Protects the EE RAM page behind the start address of a block the recompiler compiles; the
// address is remembered for dropping the page's code when the page is written.
void vtlb_ProtectCodePage(std::uint32_t addr);
// Every page back to unprotected and writable (boot, reset, save-state load, program entry).
void vtlb_ClearCodePageProtection();

// The page-fault hook (PageFaultHandler::Hook): 0 when the fault was dealt with and the access
// may run again, anything else to pass the fault on. A write into a protected code page, through
// EE RAM or fast memory, unprotects the page; another fault in fast memory is backpatched when
// its access has a record.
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
