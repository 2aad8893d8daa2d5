#pragma once

#include "core/EE/R5900.h"

#include <cstdint>

// The EE's TLB: storing an entry, and mapping and unmapping its pages in the virtual TLB. Save
// states use the mapping routines to rebuild the map from the stored entries.

// Copies PageMask, EntryHi, EntryLo0 and EntryLo1 into entry `index` (normalising the cache
// fields), records a cached half in cachedTlbs and maps the entry.
void WriteTlbEntry(std::uint32_t index);
// Maps the valid halves of the entry (or the scratchpad), dropping the active engine's code for
// every page touched.
void ApplyTlbEntryMapping(const TlbEntry& entry);
// Undoes ApplyTlbEntryMapping and removes the entry's row from cachedTlbs.
void RemoveTlbEntryMapping(const TlbEntry& entry);
// Whether a virtual address lies in a valid TLB half whose cache mode is cached (C = 3): the
// accesses the data-cache model takes. The halves are matched by their virtual range; the same
// physical memory reached through another mapping (kseg0, kseg1, another entry) is not.
bool IsCachedTlbVirtualAddress(std::uint32_t vaddr);
// False when a restored table claims more rows than it holds.
bool IsCachedTlbTableValid(const CachedTlbTable& table);
