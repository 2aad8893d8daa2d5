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
