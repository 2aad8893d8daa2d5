#pragma once

#include "common/emitter/GeneratedCode.h"

#include <cstddef>
#include <cstdint>
#include <immintrin.h>
#include <type_traits>

// The EE's virtual TLB (vtlb): every EE memory access is translated here. A physical map says for
// each 4 KB page of the 512 MB physical space whether it is host memory or belongs to a page
// handler; a virtual map says the same for each 4 KB page of the 4 GB virtual space, folded so
// that one addition and one sign test decide the path:
//
// - a direct page of host address H at virtual page V holds H - V, so A + entry is the host
//   address of any A in the page (non-negative);
// - a handler page of physical page P with handler id I holds P + I - V - 2^63: A + entry is
//   negative, the entry's low byte is I, and the low 32 bits of A + entry, less I, are the
//   physical address of A;
// - an unmapped page holds VTLB_UNMAPPED_ENTRY (handler 0, which gets the virtual address A);
// - a physical page at or above 512 MB holds P + 1 - V - 2^63 (handler 1, the bus error).
//
// Recompiled code reads the data block and these entries directly, so neither may change.
// Everything here runs on the thread that runs the EE; nothing is locked.
//
// The virtual-to-physical table, which one game fix ("GoemonTlb") needs to find the physical
// page behind a virtual address, comes first.

// Creates the table, one entry per 4 KB virtual page filled with the page's own address
// (identity), unless it exists already. Any thread may call it: the table is made once and stays
// for the rest of the process.
void vtlb_CreateVirtToPhysMap();

bool vtlb_HasVirtToPhysMap();

// The physical address behind a virtual one; the table must exist.
std::uint32_t vtlb_VirtToPhys(std::uint32_t vaddr);
// The table itself, for generated code: one physical page address per 4 KB virtual page; null
// until it exists.
const std::uint32_t* vtlb_VirtToPhysTable();

// Handler functions, up to 128 sets of ten (read and write of 8 to 128 bits). Generated code
// calls them too, so they keep its calling convention: the address in ecx, a value to write in
// rdx (a 128-bit one by reference in rdx), a read's value in rax (xmm0 for 128 bits).
using vtlbMemR8FP = KVEX_MS_ABI std::uint8_t(std::uint32_t addr) noexcept;
using vtlbMemR16FP = KVEX_MS_ABI std::uint16_t(std::uint32_t addr) noexcept;
using vtlbMemR32FP = KVEX_MS_ABI std::uint32_t(std::uint32_t addr) noexcept;
using vtlbMemR64FP = KVEX_MS_ABI std::uint64_t(std::uint32_t addr) noexcept;
using vtlbMemR128FP = KVEX_MS_ABI __m128i(std::uint32_t addr) noexcept;
using vtlbMemW8FP = KVEX_MS_ABI void(std::uint32_t addr, std::uint8_t data) noexcept;
using vtlbMemW16FP = KVEX_MS_ABI void(std::uint32_t addr, std::uint16_t data) noexcept;
using vtlbMemW32FP = KVEX_MS_ABI void(std::uint32_t addr, std::uint32_t data) noexcept;
using vtlbMemW64FP = KVEX_MS_ABI void(std::uint32_t addr, std::uint64_t data) noexcept;
using vtlbMemW128FP = KVEX_MS_ABI void(std::uint32_t addr, __m128i data) noexcept;

using vtlbHandler = std::uint32_t;

inline constexpr std::uint32_t VTLB_PAGE_BITS = 12;
inline constexpr std::uint32_t VTLB_PAGE_SIZE = 1u << VTLB_PAGE_BITS;
inline constexpr std::uint32_t VTLB_PAGE_MASK = VTLB_PAGE_SIZE - 1;
// Physical addresses from here up are beyond the physical map.
inline constexpr std::uint32_t VTLB_PHYSICAL_SPACE = 0x20000000;
inline constexpr std::size_t VTLB_PHYSICAL_PAGES = VTLB_PHYSICAL_SPACE >> VTLB_PAGE_BITS;
inline constexpr std::size_t VTLB_VIRTUAL_PAGES = std::size_t{1} << (32 - VTLB_PAGE_BITS);
inline constexpr std::size_t VTLB_HANDLER_COUNT = 128;

// The sign bit of an entry marks a handler page.
inline constexpr std::uint64_t VTLB_HANDLER_FLAG = 0x8000000000000000;
inline constexpr std::int64_t VTLB_UNMAPPED_ENTRY = static_cast<std::int64_t>(VTLB_HANDLER_FLAG);

// The handlers every reset sets up.
inline constexpr vtlbHandler VTLB_TLB_MISS_HANDLER = 0;
inline constexpr vtlbHandler VTLB_BUS_ERROR_HANDLER = 1;
// A physical page without a device: reads give 0, writes are dropped.
inline constexpr vtlbHandler VTLB_UNMAPPED_HANDLER = 2;

// Rows of the handler table: by access size, then read or write.
enum VtlbAccessSize : std::uint32_t
{
	VTLB_SIZE_8 = 0,
	VTLB_SIZE_16,
	VTLB_SIZE_32,
	VTLB_SIZE_64,
	VTLB_SIZE_128,
	VTLB_SIZE_COUNT,
};
enum VtlbDirection : std::uint32_t
{
	VTLB_READ = 0,
	VTLB_WRITE = 1,
};

// The vtlb's data block, one instance; generated code reads each field at its place.
struct VtlbData
{
	// [access size][read, write][handler id]: the handler functions, of the types above.
	const void* handlers[VTLB_SIZE_COUNT][2][VTLB_HANDLER_COUNT];
	// One entry per 4 KB physical page below 512 MB: a direct page's host address, or the handler
	// id with the sign bit set.
	std::int64_t pmap[VTLB_PHYSICAL_PAGES];
	// One entry per 4 KB virtual page, kept in the VTLB Virtual Map block of the host
	// reservation; null while there is none.
	std::int64_t* vmap;
	// The physical page address of each virtual page, while the GoemonTlbHack game fix has made
	// the table (vtlb_CreateVirtToPhysMap); null before.
	std::uint32_t* ppmap;
	// Start of the 4 GB fast-memory area (vtlbFastmem.h); 0 while there is none.
	std::uintptr_t fastmem_base;
};
static_assert(std::is_standard_layout_v<VtlbData>);
static_assert(offsetof(VtlbData, handlers) == 0 && sizeof(VtlbData::handlers) == 5 * 2 * 128 * 8);
static_assert(offsetof(VtlbData, pmap) == 0x2800 && sizeof(VtlbData::pmap) == 0x20000 * 8);
static_assert(offsetof(VtlbData, vmap) == 0x102800);
static_assert(offsetof(VtlbData, ppmap) == 0x102808);
static_assert(offsetof(VtlbData, fastmem_base) == 0x102810);
static_assert(sizeof(VtlbData) == 0x102818);
extern VtlbData vtlbdata;

// Set-up -------------------------------------------------------------------------------------

// Clears the handler table but for handlers 0 to 2, points every physical page at handler 2 and
// every virtual page at handler 0, drops every fast-memory view, and with the GoemonTlbHack game
// fix makes the virtual-to-physical table.
void vtlb_ResetTables();

// Takes the next handler id and fills it. A missing read gives 0 (a zero vector for 128 bits), a
// missing write does nothing. The table holds VTLB_HANDLER_COUNT ids: registering past them is a
// programming error that changes nothing and gives VTLB_UNMAPPED_HANDLER.
vtlbHandler vtlb_CreateHandler(vtlbMemR8FP* r8, vtlbMemR16FP* r16, vtlbMemR32FP* r32, vtlbMemR64FP* r64,
	vtlbMemR128FP* r128, vtlbMemW8FP* w8, vtlbMemW16FP* w16, vtlbMemW32FP* w32, vtlbMemW64FP* w64,
	vtlbMemW128FP* w128);
// Takes the next handler id without filling it, with the same bound.
vtlbHandler vtlb_ReserveHandlerId();
// Fills (or refills) a handler id with the same defaults.
void vtlb_SetHandlerFunctions(vtlbHandler id, vtlbMemR8FP* r8, vtlbMemR16FP* r16, vtlbMemR32FP* r32,
	vtlbMemR64FP* r64, vtlbMemR128FP* r128, vtlbMemW8FP* w8, vtlbMemW16FP* w16, vtlbMemW32FP* w32,
	vtlbMemW64FP* w64, vtlbMemW128FP* w128);

// Every physical page of [start, start + size) goes to the handler. A range that wraps past 4 GB,
// and a size below 4 KB, change nothing.
void vtlb_MapPhysicalToHandler(vtlbHandler id, std::uint32_t start, std::uint32_t size);
// The physical pages of [start, start + size) show host memory; with a mirror size, a host block
// of that size repeats over the range.
void vtlb_MapPhysicalBlock(void* host, std::uint32_t start, std::uint32_t size, std::uint32_t mirror = 0);

// size / 4 KB virtual pages from vaddr onto physical pages from paddr, with their fast-memory
// views while fast memory is in use.
void vtlb_MapVirtualRange(std::uint32_t vaddr, std::uint32_t paddr, std::uint32_t size);
// The pages become unmapped and lose their fast-memory views.
void vtlb_UnmapVirtualRange(std::uint32_t vaddr, std::uint32_t size);
// Virtual pages straight onto a host buffer (the scratchpad, for the EE's TLB).
void vtlb_MapVirtualBuffer(std::uint32_t vaddr, void* host, std::uint32_t size);
void vtlb_MapPage(std::uint32_t vaddr, std::uint32_t paddr);
void vtlb_UnmapPage(std::uint32_t vaddr);

// Queries ------------------------------------------------------------------------------------

// The host byte behind a physical address; null from 512 MB up and for handler pages.
void* vtlb_PhysToHostPtr(std::uint32_t paddr);

// Accesses on EE virtual addresses ------------------------------------------------------------

// 8 to 64 bits may be unaligned. Handler pages get the physical address, unmapped pages go to
// the TLB miss, physical addresses from 512 MB up to the bus error.
std::uint8_t vtlb_ReadVirtual8(std::uint32_t addr);
std::uint16_t vtlb_ReadVirtual16(std::uint32_t addr);
std::uint32_t vtlb_ReadVirtual32(std::uint32_t addr);
std::uint64_t vtlb_ReadVirtual64(std::uint32_t addr);
__m128i vtlb_ReadVirtual128(std::uint32_t addr);
void vtlb_WriteVirtual8(std::uint32_t addr, std::uint8_t data);
void vtlb_WriteVirtual16(std::uint32_t addr, std::uint16_t data);
void vtlb_WriteVirtual32(std::uint32_t addr, std::uint32_t data);
void vtlb_WriteVirtual64(std::uint32_t addr, std::uint64_t data);
void vtlb_WriteVirtual128(std::uint32_t addr, __m128i data);

// Direct pages only, never a handler: peeks give 0 and valid false elsewhere, pokes false. The
// host bytes are accessed as relaxed atomics, so another thread may peek and poke while the EE
// runs, unordered with it; a host-aligned value moves whole.
std::uint8_t vtlb_PeekRam8(std::uint32_t addr, bool& valid);
std::uint16_t vtlb_PeekRam16(std::uint32_t addr, bool& valid);
std::uint32_t vtlb_PeekRam32(std::uint32_t addr, bool& valid);
std::uint64_t vtlb_PeekRam64(std::uint32_t addr, bool& valid);
bool vtlb_PokeRam8(std::uint32_t addr, const std::uint8_t* data);
bool vtlb_PokeRam16(std::uint32_t addr, const std::uint16_t* data);
bool vtlb_PokeRam32(std::uint32_t addr, const std::uint32_t* data);
bool vtlb_PokeRam64(std::uint32_t addr, const std::uint64_t* data);

// Page by page over direct pages only. The compare gives -1 at the first page that is not
// direct, else the first non-zero memcmp result or 0; the copies give false there, with what
// came before it copied.
int vtlb_CompareRamBytes(std::uint32_t addr, const void* data, std::size_t size);
bool vtlb_CopyFromRam(std::uint32_t addr, void* dest, std::size_t size);
bool vtlb_CopyToRam(std::uint32_t addr, const void* src, std::size_t size);

// The GoemonTlbHack game fix -------------------------------------------------------------------

// The game keeps its own TLB table in EE RAM, which the EE's jumps into two of its routines
// apply: the preload maps every valid entry, the unload unmaps the entries of one key.
inline constexpr std::uint32_t GOEMON_TLB_TABLE_OFFSET = 0x3d5580;
inline constexpr std::uint32_t GOEMON_TLB_ENTRIES = 150;
void GoemonPreloadTlb();
void GoemonUnloadTlb(std::uint32_t key);
