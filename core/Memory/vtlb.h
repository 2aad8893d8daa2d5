#pragma once

#include <cstdint>

// The EE's virtual TLB. For now only its virtual-to-physical table, which one game fix
// ("GoemonTlb") needs to find the physical page behind a virtual address.

// Creates the table, one entry per 4 KB virtual page filled with the page's own address
// (identity), unless it exists already. Any thread may call it: the table is made once and stays
// for the rest of the process.
void vtlb_CreateVirtToPhysMap();

bool vtlb_HasVirtToPhysMap();

// The physical address behind a virtual one; the table must exist.
std::uint32_t vtlb_VirtToPhys(std::uint32_t vaddr);

// The vtlb's data block, which generated code reads by the place of each field. So far the two
// pointers that the host memory reservation sets; the handler table and the physical map go in
// front of them, the virtual-to-physical table pointer between them.
struct VtlbData
{
	// One signed entry per 4 KB page of the EE's virtual space, kept in the VTLB Virtual Map block
	// of the host reservation; null while there is none.
	std::int64_t* vmap;
	// Start of the 4 GB fast-memory area (vtlbFastmem.h); 0 while there is none.
	std::uintptr_t fastmem_base;
};
extern VtlbData vtlbdata;
