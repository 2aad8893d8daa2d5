// The EE's TLB instructions and the mapping of TLB entries onto the virtual TLB.

#include "core/EE/R5900Tlb.h"

#include "common/Logging.h"
#include "core/EE/R5900Instructions.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/Memory/vtlb.h"

#include <algorithm>
#include <bit>

namespace
{
	constexpr std::uint32_t PAGE_SIZE = 0x1000;
	// PageMask bits 13 to 24 widen an entry, from two halves of 4 KB with no bit set to two halves
	// of 16 MB with all twelve set.
	constexpr std::uint32_t PAGE_MASK_BITS = 0x01ffe000;
	constexpr std::uint32_t ASID_BITS = 0xff;
	constexpr std::uint32_t ENTRY_LO_GLOBAL = 0x1;
	constexpr std::uint32_t ENTRY_LO_VALID = 0x2;
	constexpr std::uint32_t ENTRY_LO_CACHE_SHIFT = 3;
	constexpr std::uint32_t ENTRY_LO_CACHE_BITS = 0x38;
	constexpr std::uint32_t ENTRY_LO_SCRATCHPAD = 0x80000000;
	constexpr std::uint32_t CACHE_UNCACHED = 2;
	constexpr std::uint32_t CACHE_CACHED = 3;
	constexpr std::uint32_t CACHE_UNCACHED_ACCELERATED = 7;
	// V set and C = 3: a half that goes through the data-cache model.
	constexpr std::uint32_t CACHED_VALID_TEST = ENTRY_LO_VALID | ENTRY_LO_CACHE_BITS;
	// The test keeps V and all three cache bits (0x3a), so only 0x1a passes. C = 7 also has both
	// bits of C = 3 set, but gives 0x3a and fails.
	constexpr std::uint32_t CACHED_VALID = ENTRY_LO_VALID | (CACHE_CACHED << ENTRY_LO_CACHE_SHIFT);
	constexpr std::uint32_t SCRATCHPAD_DEFAULT_BASE = 0x70000000;
	// Words of code the engine drops for each page touched.
	constexpr std::uint32_t PAGE_WORDS = PAGE_SIZE / 4;
	constexpr std::uint32_t NO_MATCH = 0x80000000;

	std::uint32_t& Cop0(std::uint32_t reg) { return cpuRegs.CP0[reg]; }

	std::uint32_t CacheField(std::uint32_t lo) { return (lo & ENTRY_LO_CACHE_BITS) >> ENTRY_LO_CACHE_SHIFT; }
	std::uint32_t WithCacheField(std::uint32_t lo, std::uint32_t c)
	{
		return (lo & ~ENTRY_LO_CACHE_BITS) | (c << ENTRY_LO_CACHE_SHIFT);
	}

	bool IsScratchpad(const TlbEntry& e) { return (e.EntryLo0 & ENTRY_LO_SCRATCHPAD) != 0; }
	// Pages per half, less one.
	std::uint32_t HalfPagesLessOne(const TlbEntry& e) { return (e.PageMask >> 13) & 0xfff; }
	std::uint32_t VirtualBase(const TlbEntry& e) { return e.EntryHi & ~(e.PageMask & PAGE_MASK_BITS) & 0xffffe000; }
	// First physical page (in 4 KB pages) of the half that EntryLo describes.
	std::uint32_t PhysicalFirstPage(const TlbEntry& e, std::uint32_t lo)
	{
		// Clears the page-number bits that the page mask covers, so a half starts on a multiple of
		// its own size. Bits above the 20-bit page number may survive here; they fall out of the
		// 32-bit product when the caller multiplies by PAGE_SIZE.
		return (lo >> 6) & (~(e.PageMask >> 13) | 0xff000);
	}

	struct CachedRow
	{
		std::uint32_t page_mask;
		std::uint32_t pfn0;
		std::uint32_t pfn1;
	};

	CachedRow CachedRowOf(const TlbEntry& e)
	{
		const std::uint32_t mask_pages = HalfPagesLessOne(e);
		const auto pfn = [&](std::uint32_t lo) { return (((lo >> 6) & 0xfffff) & ~mask_pages) * PAGE_SIZE; };
		// With PageMask 0x6000, mask_pages is 3 and has two bits set, so the row's mask is (0x1000
		// << 2) - 1 = 0x3fff. The pfn values are byte addresses, not page numbers.
		return {(PAGE_SIZE << std::popcount(mask_pages)) - 1, pfn(e.EntryLo0), pfn(e.EntryLo1)};
	}

	void ClearPage(std::uint32_t vaddr)
	{
		// There may be no active engine, and then there is no code to drop.
		if (ActiveEECpuProvider)
			ActiveEECpuProvider->Clear(vaddr, PAGE_WORDS);
	}

	void* ScratchpadHost() { return EEmem + MemoryLayout::EE_SCRATCHPAD.offset; }

	// Calls page(vaddr, paddr) for every page of each valid half.
	template <typename F>
	void ForEachValidPage(const TlbEntry& e, F&& page)
	{
		// With PageMask 0x6000 each half has 4 pages, so the second half starts at base + 0x4000.
		const std::uint32_t pages = HalfPagesLessOne(e) + 1;
		const std::uint32_t base = VirtualBase(e);
		const std::uint32_t halves[2] = {e.EntryLo0, e.EntryLo1};
		for (std::uint32_t half = 0; half < 2; half++)
		{
			if (!(halves[half] & ENTRY_LO_VALID))
				continue;
			const std::uint32_t first = PhysicalFirstPage(e, halves[half]);
			const std::uint32_t vbase = base + half * pages * PAGE_SIZE;
			for (std::uint32_t i = 0; i < pages; i++)
				page(vbase + i * PAGE_SIZE, (first + i) * PAGE_SIZE);
		}
	}
} // namespace

bool IsCachedTlbVirtualAddress(std::uint32_t vaddr)
{
	for (const TlbEntry& e : tlb)
	{
		if (IsScratchpad(e))
			continue;
		const std::uint32_t half_bytes = (HalfPagesLessOne(e) + 1) * PAGE_SIZE;
		// The subtraction is unsigned: an address below the base wraps to a huge offset and fails
		// the range test, so one comparison covers both ends.
		const std::uint32_t offset = vaddr - VirtualBase(e);
		if (offset >= 2 * half_bytes)
			continue;
		const std::uint32_t lo = offset < half_bytes ? e.EntryLo0 : e.EntryLo1;
		// A half that is invalid or not cached does not end the search, since a later entry may
		// still match.
		if ((lo & CACHED_VALID_TEST) == CACHED_VALID)
			return true;
	}
	return false;
}

bool IsCachedTlbTableValid(const CachedTlbTable& table)
{
	// A count equal to CACHED_TLB_ROWS is a full table and still valid.
	return table.count <= CACHED_TLB_ROWS;
}

void ApplyTlbEntryMapping(const TlbEntry& entry)
{
	// Bit 31 of EntryLo0 alone selects this path. The V bits and the page mask's size are not
	// consulted: the whole scratchpad is mapped at the entry's base.
	if (IsScratchpad(entry))
	{
		const std::uint32_t base = VirtualBase(entry);
		if (base != SCRATCHPAD_DEFAULT_BASE)
			Logging::InfoWarningPrintf("COP0: Mapping Scratchpad to non-default address 0x%08X", base);
		vtlb_MapVirtualBuffer(base, ScratchpadHost(), MemoryLayout::EE_SCRATCHPAD.size);
		return;
	}
	ForEachValidPage(entry, [](std::uint32_t vaddr, std::uint32_t paddr) {
		vtlb_MapPage(vaddr, paddr);
		ClearPage(vaddr);
	});
}

void RemoveTlbEntryMapping(const TlbEntry& entry)
{
	if (IsScratchpad(entry))
	{
		vtlb_UnmapVirtualRange(VirtualBase(entry), MemoryLayout::EE_SCRATCHPAD.size);
		return;
	}
	ForEachValidPage(entry, [](std::uint32_t vaddr, std::uint32_t) {
		vtlb_UnmapPage(vaddr);
		ClearPage(vaddr);
	});

	// A corrupt count must not walk past the arrays.
	const std::uint32_t count = std::min(cachedTlbs.count, CACHED_TLB_ROWS);
	if (count == 0)
		return;
	// A row holds no entry index or virtual address, so it is found again by recomputing the same
	// three values that WriteTlbEntry stored.
	const CachedRow row = CachedRowOf(entry);
	for (std::uint32_t i = 0; i < count; i++)
	{
		if (cachedTlbs.PFN0s[i] != row.pfn0 || cachedTlbs.PFN1s[i] != row.pfn1 ||
			cachedTlbs.PageMasks[i] != row.page_mask)
			continue;
		// Moves the later rows down by one, all five arrays together, so that rows 0 to count - 1
		// stay packed and WriteTlbEntry can append at count.
		for (std::uint32_t j = i; j + 1 < count; j++)
		{
			cachedTlbs.PageMasks[j] = cachedTlbs.PageMasks[j + 1];
			cachedTlbs.PFN1s[j] = cachedTlbs.PFN1s[j + 1];
			cachedTlbs.CacheEnabled1s[j] = cachedTlbs.CacheEnabled1s[j + 1];
			cachedTlbs.PFN0s[j] = cachedTlbs.PFN0s[j + 1];
			cachedTlbs.CacheEnabled0s[j] = cachedTlbs.CacheEnabled0s[j + 1];
		}
		cachedTlbs.count = count - 1;
		return;
	}
}

void WriteTlbEntry(std::uint32_t index)
{
	TlbEntry& e = tlb[index];
	e.PageMask = Cop0(COP0_PAGE_MASK);
	e.EntryHi = Cop0(COP0_ENTRY_HI);
	e.EntryLo0 = Cop0(COP0_ENTRY_LO0);
	e.EntryLo1 = Cop0(COP0_ENTRY_LO1);

	if (IsScratchpad(e))
	{
		// The forced cache mode is what TLBR reads back. It does not send scratchpad accesses to
		// the data-cache model, because this path adds no row and IsCachedTlbVirtualAddress skips
		// such entries.
		e.EntryLo0 = WithCacheField(e.EntryLo0, CACHE_CACHED);
		e.EntryLo1 = WithCacheField(e.EntryLo1, CACHE_CACHED);
		ApplyTlbEntryMapping(e);
		return;
	}

	// Cache modes other than 2, 3 and 7 are stored as uncached (2), so the tests below see only
	// those three.
	const auto normalise = [](std::uint32_t lo) {
		const std::uint32_t c = CacheField(lo);
		if (c == CACHE_UNCACHED || c == CACHE_CACHED || c == CACHE_UNCACHED_ACCELERATED)
			return lo;
		return WithCacheField(lo, CACHE_UNCACHED);
	};
	const std::uint32_t lo0 = normalise(e.EntryLo0);
	if (lo0 != e.EntryLo0)
		e.EntryLo0 = lo0 & ~ENTRY_LO_SCRATCHPAD;
	e.EntryLo1 = normalise(e.EntryLo1);

	const bool cached0 = (e.EntryLo0 & CACHED_VALID_TEST) == CACHED_VALID;
	const bool cached1 = (e.EntryLo1 & CACHED_VALID_TEST) == CACHED_VALID;
	// One cached half is enough for a row covering both. When the table is full no row is added,
	// but the entry is still mapped below.
	if ((cached0 || cached1) && cachedTlbs.count < CACHED_TLB_ROWS)
	{
		const CachedRow row = CachedRowOf(e);
		const std::uint32_t n = cachedTlbs.count;
		cachedTlbs.PageMasks[n] = row.page_mask;
		cachedTlbs.PFN0s[n] = row.pfn0;
		cachedTlbs.PFN1s[n] = row.pfn1;
		// The flags are stored as full-width masks, all ones or zero, rather than as 0 and 1.
		cachedTlbs.CacheEnabled0s[n] = CacheField(e.EntryLo0) == CACHE_CACHED ? 0xffffffffu : 0;
		cachedTlbs.CacheEnabled1s[n] = CacheField(e.EntryLo1) == CACHE_CACHED ? 0xffffffffu : 0;
		cachedTlbs.count = n + 1;
	}

	ApplyTlbEntryMapping(e);
}

void R5900Interp_TLBR()
{
	// Six bits reach 63 but the table ends at 47, so 48 to 63 are reported and leave the registers
	// unchanged.
	const std::uint32_t i = Cop0(COP0_INDEX) & 0x3f;
	if (i >= TLB_ENTRIES)
	{
		Logging::InfoWarningPrintf("TLBR with index > 47! (%d)", static_cast<int>(i));
		return;
	}
	const TlbEntry& e = tlb[i];
	const std::uint32_t mask = e.PageMask & PAGE_MASK_BITS;
	// An entry is global only when both halves have G set; the combined bit is returned in both
	// registers.
	const std::uint32_t global = e.EntryLo0 & e.EntryLo1 & ENTRY_LO_GLOBAL;
	Cop0(COP0_PAGE_MASK) = mask;
	Cop0(COP0_ENTRY_HI) = e.EntryHi & ~(mask | 0x1f00);
	Cop0(COP0_ENTRY_LO0) = (e.EntryLo0 & 0x03fffffe) | global;
	Cop0(COP0_ENTRY_LO1) = (e.EntryLo1 & 0x83fffffe) | global;
}

static void WriteTlbIndex(std::uint32_t i)
{
	// The old mapping must go first: removal works from the stored entry, which WriteTlbEntry
	// overwrites.
	RemoveTlbEntryMapping(tlb[i]);
	WriteTlbEntry(i);
}

void R5900Interp_TLBWI()
{
	const std::uint32_t i = Cop0(COP0_INDEX) & 0x3f;
	if (i >= TLB_ENTRIES)
	{
		Logging::InfoWarningPrintf("TLBWI with index > 47! (%d)", static_cast<int>(i));
		return;
	}
	WriteTlbIndex(i);
}

void R5900Interp_TLBWR()
{
	const std::uint32_t i = Cop0(COP0_RANDOM) & 0x3f;
	Logging::VerboseWarningPrintf("COP0_TLBWR %d:%x,%x,%x,%x\n", static_cast<int>(Cop0(COP0_RANDOM)),
		Cop0(COP0_PAGE_MASK), Cop0(COP0_ENTRY_HI), Cop0(COP0_ENTRY_LO0), Cop0(COP0_ENTRY_LO1));
	if (i >= TLB_ENTRIES)
	{
		Logging::InfoWarningPrintf("TLBWR with random > 47! (%d)", static_cast<int>(i));
		return;
	}
	WriteTlbIndex(i);
}

void R5900Interp_TLBP()
{
	const std::uint32_t hi = Cop0(COP0_ENTRY_HI);
	for (std::uint32_t i = 0; i < TLB_ENTRIES; i++)
	{
		const TlbEntry& e = tlb[i];
		// The comparison ignores the bits inside the pair of halves. PageMask 0 compares with
		// 0xffffe000, and 0x6000 with 0xffff8000.
		const std::uint32_t vpn_mask = ~((e.PageMask & PAGE_MASK_BITS) | 0x1fff);
		if ((e.EntryHi & vpn_mask) != (hi & vpn_mask))
			continue;
		const bool global = (e.EntryLo0 & e.EntryLo1 & ENTRY_LO_GLOBAL) != 0;
		// Entries that are not global must also match the address space in EntryHi's low byte. The
		// first match wins, so the lowest index is returned.
		if (global || (e.EntryHi & ASID_BITS) == (hi & ASID_BITS))
		{
			Cop0(COP0_INDEX) = i;
			return;
		}
	}
	Cop0(COP0_INDEX) = NO_MATCH;
}
