/*
 * Looks up, fills and writes back the lines that stand between the interpreter's loads and stores
 * and host memory, and runs the CACHE instruction on them. The typed readers and writers go
 * through Access, which lets EECacheFindWay choose the way and load the line, and then work on the
 * bytes in eeCache. A store changes only the line; memory sees it when the line is evicted, when a
 * CACHE operation writes it back, or in EECache_WriteBackAll. Code that makes a valid line dirty
 * must also raise eeCacheHoldsDirtyLines.
 */
#include "core/EE/EECache.h"

#include "core/EE/R5900.h"
#include "core/EE/R5900Instructions.h"
#include "core/EE/R5900Interpreter.h"
#include "core/Memory/vtlb.h"

#include "common/Logging.h"

#include <cstring>

alignas(64) EECacheSet eeCache[EECACHE_SETS] = {};
// Writing back a single line leaves this set, so it can be true with no dirty line left; the reset
// and the full write-back clear it.
bool eeCacheHoldsDirtyLines = false;

namespace
{
	constexpr std::uint64_t TAG_FLAGS = 0xfff;
	// Leaves out bit 0x800, so each refill decides anew whether the line writes back, while the
	// lock and LRF bits survive.
	constexpr std::uint64_t TAG_FLAGS_KEPT_ON_FILL = 0x7ff;
	constexpr std::uint32_t LINE_OFFSET_MASK = EECACHE_LINE_BYTES - 1;
	constexpr std::uint32_t SET_SHIFT = 6;
	constexpr std::uint32_t PAGE_BYTES = 4096;

	// The CACHE instruction's operations (rt field).
	enum CacheOp : std::uint32_t
	{
		OP_INSTRUCTION_CACHE = 7,
		OP_BRANCH_PREDICTION = 12,
		OP_INDEX_LOAD_TAG = 16,
		OP_INDEX_LOAD_DATA = 17,
		OP_INDEX_STORE_TAG = 18,
		OP_INDEX_STORE_DATA = 19,
		OP_INDEX_WRITE_BACK_INVALIDATE = 20,
		OP_INDEX_INVALIDATE = 22,
		OP_HIT_WRITE_BACK_INVALIDATE = 24,
		OP_HIT_INVALIDATE = 26,
		OP_HIT_WRITE_BACK = 28,
	};

	std::uint32_t SetOf(std::uint32_t address)
	{
		return (address >> SET_SHIFT) & (EECACHE_SETS - 1);
	}

	// The host address of an EE virtual address on a direct page, or 0 on a handler page.
	std::uintptr_t HostAddress(std::uint32_t address)
	{
		if (!vtlbdata.vmap)
			return 0;
		// The map entry is an offset for the whole page, so one addition translates the address;
		// on a handler page the sum carries the flag tested below.
		const std::uint64_t host = std::uint64_t{address} + static_cast<std::uint64_t>(vtlbdata.vmap[address >> VTLB_PAGE_BITS]);
		return (host & VTLB_HANDLER_FLAG) ? 0 : static_cast<std::uintptr_t>(host);
	}

	bool Has(std::uint64_t tag, std::uint64_t flags)
	{
		return (tag & flags) == flags;
	}

	// The flags sit below the page bits and cannot spoil the comparison: tag 0x12345860 and host
	// 0x12345040 differ by 0x820, which is under 4096, so they match.
	bool SamePage(std::uint64_t tag, std::uintptr_t host)
	{
		return (tag ^ host) < PAGE_BYTES;
	}

	// 64 sets of 64 bytes cover exactly one 4096-byte page, so the set number gives the line's
	// place in it: set 3 lies at page + 0xC0.
	void* LineMemory(std::uint64_t tag, std::uint32_t set)
	{
		return reinterpret_cast<void*>((tag & ~TAG_FLAGS) + set * EECACHE_LINE_BYTES);
	}

	// The dirty bit is cleared even when the line does not write back; its contents are then not
	// copied anywhere.
	void WriteBack(std::uint32_t set, int way)
	{
		std::uint64_t& tag = eeCache[set].tags[way];
		if (tag & EECACHE_TAG_WRITES_BACK)
			std::memcpy(LineMemory(tag, set), eeCache[set].lines[way], EECACHE_LINE_BYTES);
		tag &= ~EECACHE_TAG_DIRTY;
	}

	void WriteBackIfDirty(std::uint32_t set, int way)
	{
		if (Has(eeCache[set].tags[way], EECACHE_TAG_VALID | EECACHE_TAG_DIRTY))
			WriteBack(set, way);
	}

	// Invalid, the LRF bit kept, the line zeroed.
	void Invalidate(std::uint32_t set, int way)
	{
		eeCache[set].tags[way] &= EECACHE_TAG_LRF;
		std::memset(eeCache[set].lines[way], 0, EECACHE_LINE_BYTES);
	}

	// The way whose tag names the host page of address, or -1.
	int HitWay(std::uint32_t address, std::uint32_t set)
	{
		const std::uintptr_t host = HostAddress(address);
		if (!host)
			return -1;
		for (int way = 0; way < 2; way++)
		{
			// The valid bit is not consulted, but Invalidate removes the page bits, so a way it
			// emptied no longer matches.
			if (SamePage(eeCache[set].tags[way], host))
				return way;
		}
		return -1;
	}

	// Null when the address has no host memory: reads then give zero and writes do nothing. Use
	// the pointer at once, as a later access may refill the way.
	template <typename T>
	T* Access(std::uint32_t address, bool write)
	{
		int way;
		const int set = EECacheFindWay(address, &way, true);
		if (set < 0)
			return nullptr;
		if (write)
		{
			eeCache[set].tags[way] |= EECACHE_TAG_DIRTY;
			eeCacheHoldsDirtyLines = true;
		}
		// Rounds down to the operand's size, so an access cannot run past the line: a 32-bit
		// access at 0x1237 uses offset 0x34.
		const std::uint32_t offset = address & LINE_OFFSET_MASK & ~static_cast<std::uint32_t>(sizeof(T) - 1);
		return reinterpret_cast<T*>(eeCache[set].lines[way] + offset);
	}

	template <typename T>
	T Read(std::uint32_t address)
	{
		const T* where = Access<T>(address, false);
		if (!where)
			return T{};
		T value;
		std::memcpy(&value, where, sizeof(T));
		return value;
	}

	template <typename T>
	void Write(std::uint32_t address, T value)
	{
		if (T* where = Access<T>(address, true))
			std::memcpy(where, &value, sizeof(T));
	}
} // namespace

int EECacheFindWay(std::uint32_t address, int* way, bool fill)
{
	const std::uintptr_t host = HostAddress(address);
	if (!host)
		return -1;
	const std::uint32_t set = SetOf(address);
	EECacheSet& entry = eeCache[set];

	int hit = -1;
	if (Has(entry.tags[0], EECACHE_TAG_VALID) && SamePage(entry.tags[0], host))
		hit = 0;
	else if (Has(entry.tags[1], EECACHE_TAG_VALID) && SamePage(entry.tags[1], host))
		hit = 1;
	if (hit >= 0)
	{
		const bool hitLocked = entry.tags[hit] & EECACHE_TAG_LOCK;
		const bool otherLocked = entry.tags[hit ^ 1] & EECACHE_TAG_LOCK;
		if (hitLocked && !otherLocked)
			hit ^= 1;
		else if (hitLocked && otherLocked)
			Logging::InfoErrorPrintf("CACHE: SECOND WAY IS LOCKED.");
		*way = hit;
		return static_cast<int>(set);
	}

	// Toggling LRF at each fill makes the ways alternate: from LRF 0,0 the victim is way 0, giving
	// 1,0; then way 1, giving 1,1; then way 0 again.
	int victim = static_cast<int>(((entry.tags[0] ^ entry.tags[1]) & EECACHE_TAG_LRF) != 0);
	if (entry.tags[victim] & EECACHE_TAG_LOCK)
	{
		victim ^= 1;
		if (entry.tags[victim] & EECACHE_TAG_LOCK)
			Logging::InfoWarningPrintf("CACHE: SECOND WAY IS LOCKED.");
	}
	// Must come before the tag is replaced, because the old tag holds the address the line is
	// written to.
	WriteBackIfDirty(set, victim);

	std::uint64_t& tag = entry.tags[victim];
	// The old valid and dirty bits are carried over here and settled by the last update of the tag
	// below.
	tag = (fill ? EECACHE_TAG_WRITES_BACK : 0) | (host & ~TAG_FLAGS) | (tag & TAG_FLAGS_KEPT_ON_FILL);
	if (fill)
		std::memcpy(entry.lines[victim], reinterpret_cast<const void*>(host & ~std::uintptr_t{LINE_OFFSET_MASK}), EECACHE_LINE_BYTES);
	else
		std::memset(entry.lines[victim], 0, EECACHE_LINE_BYTES);
	// Clean and valid, its LRF bit toggled.
	tag = (tag & ~(EECACHE_TAG_VALID | EECACHE_TAG_DIRTY)) ^ (EECACHE_TAG_VALID | EECACHE_TAG_LRF);
	*way = victim;
	return static_cast<int>(set);
}

std::uint8_t EECache_Read8(std::uint32_t address)
{
	return Read<std::uint8_t>(address);
}

std::uint16_t EECache_Read16(std::uint32_t address)
{
	return Read<std::uint16_t>(address);
}

std::uint32_t EECache_Read32(std::uint32_t address)
{
	return Read<std::uint32_t>(address);
}

std::uint64_t EECache_Read64(std::uint32_t address)
{
	return Read<std::uint64_t>(address);
}

__m128i EECache_Read128(std::uint32_t address)
{
	// The aligned load is allowed because Access clears the low four address bits and the lines
	// are 16-byte aligned.
	const __m128i* where = Access<__m128i>(address, false);
	return where ? _mm_load_si128(where) : _mm_setzero_si128();
}

void EECache_Write8(std::uint32_t address, std::uint8_t value)
{
	Write(address, value);
}

void EECache_Write16(std::uint32_t address, std::uint16_t value)
{
	Write(address, value);
}

void EECache_Write32(std::uint32_t address, std::uint32_t value)
{
	Write(address, value);
}

void EECache_Write64(std::uint32_t address, std::uint64_t value)
{
	Write(address, value);
}

void EECache_Write128(std::uint32_t address, __m128i value)
{
	if (__m128i* where = Access<__m128i>(address, true))
		_mm_store_si128(where, value);
}

void EECache_Reset()
{
	// Dirty lines are dropped, not written back; a caller that needs their data in memory must
	// call EECache_WriteBackAll first.
	std::memset(eeCache, 0, sizeof(eeCache));
	eeCacheHoldsDirtyLines = false;
}

void EECache_WriteBackAll()
{
	// The lines stay valid, so later reads can still hit them.
	for (std::uint32_t set = 0; set < EECACHE_SETS; set++)
	{
		WriteBackIfDirty(set, 0);
		WriteBackIfDirty(set, 1);
	}
	eeCacheHoldsDirtyLines = false;
}

void R5900Interp_CACHE()
{
	const std::uint32_t op = InstrRt();
	const std::uint32_t address = cpuRegs.GPR.r[InstrRs()].UL[0] + static_cast<std::uint32_t>(InstrSimm());
	const std::uint32_t set = SetOf(address);
	// Index operations name the way in address bit 0. Address 0x1045 selects set 1, way 1 and, for
	// the data operations, the word at offset 4.
	const int indexWay = static_cast<int>(address & 1);
	std::uint64_t& indexTag = eeCache[set].tags[indexWay];
	std::uint32_t& tagLo = cpuRegs.CP0[COP0_TAG_LO];
	const std::uint32_t word = address & (LINE_OFFSET_MASK & ~3u);

	switch (op)
	{
		case OP_INSTRUCTION_CACHE:
		case OP_BRANCH_PREDICTION:
			break;
		case OP_INDEX_LOAD_TAG:
			// Written back first, so the tag read below shows the line as clean.
			if (Has(indexTag, EECACHE_TAG_VALID | EECACHE_TAG_DIRTY | EECACHE_TAG_WRITES_BACK))
				WriteBack(set, indexWay);
			tagLo = static_cast<std::uint32_t>(indexTag & TAG_FLAGS_KEPT_ON_FILL);
			break;
		case OP_INDEX_LOAD_DATA:
			std::memcpy(&tagLo, eeCache[set].lines[indexWay] + word, sizeof(tagLo));
			break;
		case OP_INDEX_STORE_TAG:
			// TagLo can neither set nor clear the write-back bit; that stays as the last fill left
			// it.
			indexTag = (tagLo & ~EECACHE_TAG_WRITES_BACK) | (indexTag & EECACHE_TAG_WRITES_BACK);
			// This path makes a line dirty without Access, so it has to raise the flag itself.
			if (Has(indexTag, EECACHE_TAG_VALID | EECACHE_TAG_DIRTY))
				eeCacheHoldsDirtyLines = true;
			break;
		case OP_INDEX_STORE_DATA:
			// The tag is not touched, so the new word alone does not make the line dirty.
			std::memcpy(eeCache[set].lines[indexWay] + word, &tagLo, sizeof(tagLo));
			break;
		case OP_INDEX_WRITE_BACK_INVALIDATE:
			if (Has(indexTag, EECACHE_TAG_VALID | EECACHE_TAG_DIRTY | EECACHE_TAG_WRITES_BACK))
				WriteBack(set, indexWay);
			Invalidate(set, indexWay);
			break;
		case OP_INDEX_INVALIDATE:
			Invalidate(set, indexWay);
			break;
		case OP_HIT_WRITE_BACK_INVALIDATE:
		case OP_HIT_INVALIDATE:
		case OP_HIT_WRITE_BACK:
		{
			const int way = HitWay(address, set);
			if (way < 0)
				break;
			const std::uint64_t tag = eeCache[set].tags[way];
			// Has to precede Invalidate, which zeroes the line. A plain hit invalidate skips it
			// and loses unwritten data.
			if (op == OP_HIT_WRITE_BACK_INVALIDATE && Has(tag, EECACHE_TAG_DIRTY | EECACHE_TAG_WRITES_BACK))
				WriteBack(set, way);
			if (op == OP_HIT_WRITE_BACK)
				WriteBackIfDirty(set, way);
			else
				Invalidate(set, way);
			break;
		}
		default:
			Logging::VerboseWarningPrintf("Cache mode %x not implemented", op);
			break;
	}
}
