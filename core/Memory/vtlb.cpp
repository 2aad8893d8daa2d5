#include "core/Memory/vtlb.h"

#include "common/Assertions.h"
#include "common/Logging.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/EECache.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Tlb.h"
#include "core/Host.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/Memory/vtlbFastmem.h"
#include "core/VMManager/VMManager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <string>

namespace
{
	constexpr std::uint32_t kPageShift = 12;
	constexpr std::uint32_t kPageMask = (1u << kPageShift) - 1;
	constexpr std::uint32_t kVirtualPages = 0x100000;

	// Made once, by whichever caller comes first; readers see either no table or a filled one.
	std::once_flag s_virtToPhysCreated;
	std::unique_ptr<std::uint32_t[]> s_virtToPhysStorage;
	std::atomic<const std::uint32_t*> s_virtToPhys{nullptr};
} // namespace

void vtlb_CreateVirtToPhysMap()
{
	std::call_once(s_virtToPhysCreated, [] {
		s_virtToPhysStorage = std::make_unique_for_overwrite<std::uint32_t[]>(kVirtualPages);
		for (std::uint32_t page = 0; page < kVirtualPages; page++)
			s_virtToPhysStorage[page] = page << kPageShift;
		// Mapping a virtual range keeps the table current from here on.
		vtlbdata.ppmap = s_virtToPhysStorage.get();
		s_virtToPhys.store(s_virtToPhysStorage.get(), std::memory_order_release);
	});
}

bool vtlb_HasVirtToPhysMap()
{
	return s_virtToPhys.load(std::memory_order_acquire) != nullptr;
}

const std::uint32_t* vtlb_VirtToPhysTable()
{
	return s_virtToPhys.load(std::memory_order_acquire);
}

std::uint32_t vtlb_VirtToPhys(std::uint32_t vaddr)
{
	const std::uint32_t* table = s_virtToPhys.load(std::memory_order_acquire);
	KVEX_ASSERT_MSG(table, "virtual-to-physical table does not exist");
	if (!table)
		return vaddr;
	return table[vaddr >> kPageShift] | (vaddr & kPageMask);
}

VtlbData vtlbdata = {};

namespace
{
	// The next free handler id, and the one that physical addresses from 512 MB up go to.
	vtlbHandler s_nextHandlerId = 0;
	std::uint8_t s_beyondPhysicalHandler = VTLB_BUS_ERROR_HANDLER;

	// TLB misses under the recompiler are logged for the first ones of the process only: a game
	// that misses in a loop would otherwise flood the log.
	constexpr std::uint32_t TLB_MISS_LOG_LIMIT = 50;
	std::uint32_t s_tlbMissLogCount = 0;

	// Entries are sums modulo 2^64 (the sign bit marks a handler), computed unsigned as generated
	// code does.
	std::int64_t EntryOf(std::uint64_t value)
	{
		return static_cast<std::int64_t>(value);
	}

	std::int64_t PhysicalHandlerEntry(vtlbHandler id)
	{
		return EntryOf(VTLB_HANDLER_FLAG | id);
	}

	// The entry of virtual page vaddr for physical page paddr.
	std::int64_t VirtualEntry(std::uint32_t vaddr, std::uint32_t paddr)
	{
		if (paddr >= VTLB_PHYSICAL_SPACE)
			return EntryOf(std::uint64_t{paddr} + s_beyondPhysicalHandler - vaddr + VTLB_HANDLER_FLAG);

		const std::int64_t pmap = vtlbdata.pmap[paddr >> VTLB_PAGE_BITS];
		if (pmap < 0)
			return EntryOf(static_cast<std::uint64_t>(pmap) + paddr - vaddr);
		return EntryOf(static_cast<std::uint64_t>(pmap) - vaddr);
	}

	// The host address of vaddr for a direct page, or a negative value for a handler page.
	std::int64_t Translate(std::uint32_t vaddr)
	{
		return EntryOf(std::uint64_t{vaddr} + static_cast<std::uint64_t>(vtlbdata.vmap[vaddr >> VTLB_PAGE_BITS]));
	}

	template <typename Function>
	Function* HandlerFunction(VtlbAccessSize size, VtlbDirection direction, std::uint32_t id)
	{
		return reinterpret_cast<Function*>(const_cast<void*>(vtlbdata.handlers[size][direction][id]));
	}

	// What a translated handler access calls: the id in the entry's low byte, the physical
	// address in the low 32 bits of the sum, less the id.
	struct HandlerAccess
	{
		std::uint32_t id;
		std::uint32_t paddr;
	};

	HandlerAccess DecodeHandlerAccess(std::uint32_t vaddr, std::int64_t translated)
	{
		const std::uint32_t id = static_cast<std::uint8_t>(vtlbdata.vmap[vaddr >> VTLB_PAGE_BITS]);
		return {id, static_cast<std::uint32_t>(translated) - id};
	}

	// The data-cache model ----------------------------------------------------------------------

	// On the path of every direct access: kept to a few loads, the row search out of line.
	[[gnu::always_inline]] inline bool CacheModelActive()
	{
		const OlvixConfig::DynarecOptions& recompiler = CurrentConfig.Cpu.Recompiler;
		return recompiler.EnableEECache && !recompiler.EnableEE &&
			   (cpuRegs.CP0[COP0_CONFIG] & COP0_CONFIG_DATA_CACHE) != 0;
	}

	// The access address is virtual: it is matched against the virtual ranges of the cached TLB
	// halves (the table's rows hold their physical bases, which say nothing about the mapping an
	// access goes through).
	[[gnu::noinline]] bool InCachedPage(std::uint32_t addr)
	{
		return cachedTlbs.count != 0 && IsCachedTlbVirtualAddress(addr);
	}

	[[gnu::always_inline]] inline bool UsesCacheModel(std::uint32_t addr)
	{
		if (CacheModelActive())
			return InCachedPage(addr);
		// The model has just gone unused (option or Config bit 16 off): what it holds reaches
		// memory before an access bypasses it.
		if (EECache_HoldsDirtyLines()) [[unlikely]]
			EECache_WriteBackAll();
		return false;
	}

	// 128-bit values travel in this wrapper inside the templates: a vector type loses its
	// attributes as a template argument.
	struct Quad
	{
		__m128i value;
	};

	// The handler table row of an access of T.
	template <typename T>
	constexpr VtlbAccessSize SIZE_OF = sizeof(T) == 1 ? VTLB_SIZE_8 :
									   sizeof(T) == 2 ? VTLB_SIZE_16 :
									   sizeof(T) == 4 ? VTLB_SIZE_32 :
									   sizeof(T) == 8 ? VTLB_SIZE_64 :
														VTLB_SIZE_128;

	template <typename T>
	T CacheRead(std::uint32_t addr)
	{
		if constexpr (sizeof(T) == 1)
			return EECache_Read8(addr);
		else if constexpr (sizeof(T) == 2)
			return EECache_Read16(addr);
		else if constexpr (sizeof(T) == 4)
			return EECache_Read32(addr);
		else if constexpr (sizeof(T) == 8)
			return EECache_Read64(addr);
		else
			return Quad{EECache_Read128(addr)};
	}

	template <typename T>
	void CacheWrite(std::uint32_t addr, T data)
	{
		if constexpr (sizeof(T) == 1)
			EECache_Write8(addr, data);
		else if constexpr (sizeof(T) == 2)
			EECache_Write16(addr, data);
		else if constexpr (sizeof(T) == 4)
			EECache_Write32(addr, data);
		else if constexpr (sizeof(T) == 8)
			EECache_Write64(addr, data);
		else
			EECache_Write128(addr, data.value);
	}

	template <typename T>
	T CallReadHandler(std::uint32_t id, std::uint32_t paddr)
	{
		if constexpr (std::is_same_v<T, Quad>)
		{
			return {HandlerFunction<vtlbMemR128FP>(VTLB_SIZE_128, VTLB_READ, id)(paddr)};
		}
		else
		{
			using Read = KVEX_MS_ABI T(std::uint32_t) noexcept;
			return HandlerFunction<Read>(SIZE_OF<T>, VTLB_READ, id)(paddr);
		}
	}

	template <typename T>
	void CallWriteHandler(std::uint32_t id, std::uint32_t paddr, T data)
	{
		if constexpr (std::is_same_v<T, Quad>)
		{
			HandlerFunction<vtlbMemW128FP>(VTLB_SIZE_128, VTLB_WRITE, id)(paddr, data.value);
		}
		else
		{
			using Write = KVEX_MS_ABI void(std::uint32_t, T) noexcept;
			HandlerFunction<Write>(SIZE_OF<T>, VTLB_WRITE, id)(paddr, data);
		}
	}

	// Host memory is read and written with unaligned accesses: 8 to 64 bits may be unaligned, and
	// a 128-bit access costs the same either way.
	template <typename T>
	T ReadVirtual(std::uint32_t addr)
	{
		const std::int64_t translated = Translate(addr);
		if (translated < 0) [[unlikely]]
		{
			const HandlerAccess access = DecodeHandlerAccess(addr, translated);
			return CallReadHandler<T>(access.id, access.paddr);
		}
		if (UsesCacheModel(addr)) [[unlikely]]
			return CacheRead<T>(addr);

		T value;
		std::memcpy(&value, reinterpret_cast<const void*>(translated), sizeof(T));
		return value;
	}

	template <typename T>
	void WriteVirtual(std::uint32_t addr, T data)
	{
		const std::int64_t translated = Translate(addr);
		if (translated < 0) [[unlikely]]
		{
			const HandlerAccess access = DecodeHandlerAccess(addr, translated);
			CallWriteHandler<T>(access.id, access.paddr, data);
			return;
		}
		if (UsesCacheModel(addr)) [[unlikely]]
		{
			CacheWrite(addr, data);
			return;
		}
		std::memcpy(reinterpret_cast<void*>(translated), &data, sizeof(T));
	}

	// Handlers 0 to 2 and the defaults of missing functions -------------------------------------

	template <typename T>
	KVEX_MS_ABI T ReadNothing(std::uint32_t) noexcept
	{
		return 0;
	}

	KVEX_MS_ABI __m128i ReadNothing128(std::uint32_t) noexcept
	{
		return _mm_setzero_si128();
	}

	template <typename T>
	KVEX_MS_ABI void WriteNothing(std::uint32_t, T) noexcept
	{
	}

	KVEX_MS_ABI void WriteNothing128(std::uint32_t, __m128i) noexcept
	{
	}

	const char* AccessName(bool store)
	{
		return store ? "store" : "load";
	}

	// With PauseOnTLBMiss the user sees the fault and the machine stops at once.
	void ReportAndPause(const std::string& message)
	{
		Host::ReportErrorAsync("R5900 Exception", message);
		VMManager::PauseOrResume(true);
		if (ActiveEECpuProvider)
			ActiveEECpuProvider->ExitExecution();
	}

	struct GoemonTlbEntry
	{
		std::uint32_t valid;
		std::uint32_t unknown1[2];
		std::uint32_t low_add;
		std::uint32_t physical_add;
		std::uint32_t unknown2;
		std::uint32_t high_add;
		std::uint32_t key;
		std::uint32_t unknown3;
	};
	static_assert(sizeof(GoemonTlbEntry) == 36 && offsetof(GoemonTlbEntry, low_add) == 12 &&
				  offsetof(GoemonTlbEntry, physical_add) == 16 && offsetof(GoemonTlbEntry, high_add) == 24 &&
				  offsetof(GoemonTlbEntry, key) == 28);

	// The game's table lies in guest RAM, which the game writes as it likes: entries are copied
	// in and out rather than pointed at.
	std::uint8_t* GoemonTlbEntryAddress(std::uint32_t index)
	{
		return EEmem + GOEMON_TLB_TABLE_OFFSET + index * sizeof(GoemonTlbEntry);
	}

	GoemonTlbEntry LoadGoemonTlbEntry(std::uint32_t index)
	{
		GoemonTlbEntry entry;
		std::memcpy(&entry, GoemonTlbEntryAddress(index), sizeof(entry));
		return entry;
	}

	void StoreGoemonTlbEntry(std::uint32_t index, const GoemonTlbEntry& entry)
	{
		std::memcpy(GoemonTlbEntryAddress(index), &entry, sizeof(entry));
	}

	void GoemonTlbMissDebug()
	{
		if (!EEmem)
			return;
		for (std::uint32_t i = 0; i < GOEMON_TLB_ENTRIES; i++)
		{
			const GoemonTlbEntry entry = LoadGoemonTlbEntry(i);
			if (entry.low_add == entry.high_add)
				continue;
			if (entry.valid == 1)
			{
				Logging::VerbosePrintf(
					"GoemonTlbMissDebug: Entry %d is valid. Key %x. From V:0x%8.8x to V:0x%8.8x (P:0x%8.8x)", i,
					entry.key, entry.low_add, entry.high_add, entry.physical_add);
			}
			else
			{
				Logging::VerbosePrintf(
					"GoemonTlbMissDebug: Entry %d is invalid. Key %x. From V:0x%8.8x to V:0x%8.8x (P:0x%8.8x)", i,
					entry.key, entry.low_add, entry.high_add, entry.physical_add);
			}
		}
	}

	// The TLB miss: an EE exception under the interpreter, a report under the recompiler.
	void TlbMiss(std::uint32_t addr, bool store)
	{
		if (CurrentConfig.Gamefixes.GoemonTlbHack)
			GoemonTlbMissDebug();

		if (ActiveEECpuProvider == &EEInterpreterProvider)
		{
			if (store)
				cpuTlbMissOnStore(addr, cpuRegs.inBranch);
			else
				cpuTlbMissOnLoad(addr, cpuRegs.inBranch);
			ActiveEECpuProvider->CancelInstruction();
			return;
		}

		const std::string message = fmt::format("TLB Miss, pc=0x{:x} addr=0x{:x} [{}]", cpuRegs.pc, addr, AccessName(store));
		if (CurrentConfig.Cpu.Recompiler.PauseOnTLBMiss)
		{
			ReportAndPause(message);
			return;
		}
		if (s_tlbMissLogCount < TLB_MISS_LOG_LIMIT)
		{
			s_tlbMissLogCount++;
			Logging::InfoErrorPrintf("%s", message.c_str());
		}
	}

	// An access beyond the physical space raises no EE exception; it is reported every time.
	void BusError(std::uint32_t paddr, bool store)
	{
		const std::string message = fmt::format("Bus Error, addr=0x{:x} [{}]", paddr, AccessName(store));
		if (CurrentConfig.Cpu.Recompiler.PauseOnTLBMiss)
			ReportAndPause(message);
		else
			Logging::InfoErrorPrintf("%s", message.c_str());
	}

	template <typename T>
	KVEX_MS_ABI T TlbMissRead(std::uint32_t addr) noexcept
	{
		TlbMiss(addr, false);
		return 0;
	}

	KVEX_MS_ABI __m128i TlbMissRead128(std::uint32_t addr) noexcept
	{
		TlbMiss(addr, false);
		return _mm_setzero_si128();
	}

	template <typename T>
	KVEX_MS_ABI void TlbMissWrite(std::uint32_t addr, T) noexcept
	{
		TlbMiss(addr, true);
	}

	KVEX_MS_ABI void TlbMissWrite128(std::uint32_t addr, __m128i) noexcept
	{
		TlbMiss(addr, true);
	}

	template <typename T>
	KVEX_MS_ABI T BusErrorRead(std::uint32_t paddr) noexcept
	{
		BusError(paddr, false);
		if (UsesCacheModel(paddr))
			return CacheRead<T>(paddr);
		return 0;
	}

	KVEX_MS_ABI __m128i BusErrorRead128(std::uint32_t paddr) noexcept
	{
		BusError(paddr, false);
		if (UsesCacheModel(paddr))
			return EECache_Read128(paddr);
		return _mm_setzero_si128();
	}

	template <typename T>
	KVEX_MS_ABI void BusErrorWrite(std::uint32_t paddr, T data) noexcept
	{
		BusError(paddr, true);
		if (UsesCacheModel(paddr))
			CacheWrite(paddr, data);
	}

	KVEX_MS_ABI void BusErrorWrite128(std::uint32_t paddr, __m128i data) noexcept
	{
		BusError(paddr, true);
		if (UsesCacheModel(paddr))
			EECache_Write128(paddr, data);
	}

	void SetHandlerFunctions(vtlbHandler id, vtlbMemR8FP* r8, vtlbMemR16FP* r16, vtlbMemR32FP* r32, vtlbMemR64FP* r64,
		vtlbMemR128FP* r128, vtlbMemW8FP* w8, vtlbMemW16FP* w16, vtlbMemW32FP* w32, vtlbMemW64FP* w64,
		vtlbMemW128FP* w128)
	{
		auto& h = vtlbdata.handlers;
		h[VTLB_SIZE_8][VTLB_READ][id] = reinterpret_cast<const void*>(r8 ? r8 : &ReadNothing<std::uint8_t>);
		h[VTLB_SIZE_16][VTLB_READ][id] = reinterpret_cast<const void*>(r16 ? r16 : &ReadNothing<std::uint16_t>);
		h[VTLB_SIZE_32][VTLB_READ][id] = reinterpret_cast<const void*>(r32 ? r32 : &ReadNothing<std::uint32_t>);
		h[VTLB_SIZE_64][VTLB_READ][id] = reinterpret_cast<const void*>(r64 ? r64 : &ReadNothing<std::uint64_t>);
		h[VTLB_SIZE_128][VTLB_READ][id] = reinterpret_cast<const void*>(r128 ? r128 : &ReadNothing128);
		h[VTLB_SIZE_8][VTLB_WRITE][id] = reinterpret_cast<const void*>(w8 ? w8 : &WriteNothing<std::uint8_t>);
		h[VTLB_SIZE_16][VTLB_WRITE][id] = reinterpret_cast<const void*>(w16 ? w16 : &WriteNothing<std::uint16_t>);
		h[VTLB_SIZE_32][VTLB_WRITE][id] = reinterpret_cast<const void*>(w32 ? w32 : &WriteNothing<std::uint32_t>);
		h[VTLB_SIZE_64][VTLB_WRITE][id] = reinterpret_cast<const void*>(w64 ? w64 : &WriteNothing<std::uint64_t>);
		h[VTLB_SIZE_128][VTLB_WRITE][id] = reinterpret_cast<const void*>(w128 ? w128 : &WriteNothing128);
	}

	// Whether another id fits the table. Registering past it would write past the handler table
	// into the physical map; it is refused.
	bool HandlerIdAvailable()
	{
		if (s_nextHandlerId < VTLB_HANDLER_COUNT)
			return true;
		KVEX_FAIL_MSG("vtlb handler table is full");
		return false;
	}

	// Shows the host page behind physical page paddr at virtual page vaddr in fast memory, or
	// empties that fast-memory page where none can be shown.
	void MapFastmemPageOfPhysical(std::uint32_t vaddr, std::uint32_t paddr)
	{
		if (paddr < VTLB_PHYSICAL_SPACE)
		{
			const std::int64_t host = vtlbdata.pmap[paddr >> VTLB_PAGE_BITS];
			if (host > 0)
			{
				if (const std::optional<MainMemPage> page = vtlb_HostPtrToMainMemOffset(reinterpret_cast<void*>(host)))
				{
					vtlb_MapFastmemPage(vaddr, page->offset, page->mode);
					return;
				}
			}
		}
		vtlb_UnmapFastmemPage(vaddr);
	}

	// Runs the operation over [addr, addr + size) page by page, with the host address of each
	// piece; stops with false at the first page that is not direct.
	template <typename Operation>
	bool ForEachDirectPiece(std::uint32_t addr, std::size_t size, Operation&& operation)
	{
		std::size_t done = 0;
		while (done < size)
		{
			const std::size_t piece = std::min<std::size_t>(size - done, VTLB_PAGE_SIZE - (addr & VTLB_PAGE_MASK));
			const std::int64_t translated = Translate(addr);
			if (translated < 0)
				return false;
			if (!operation(reinterpret_cast<std::uint8_t*>(translated), done, piece))
				return true;
			done += piece;
			addr += static_cast<std::uint32_t>(piece);
		}
		return true;
	}

	// Peeks and pokes come from another thread too (the PINE server) while the CPU thread runs
	// the machine: the host bytes are touched as relaxed atomics, so the race is defined. A value
	// that is aligned on the host (and so within one page) moves whole, anything else byte by byte.
	template <typename T>
	bool IsWholeAccess(const std::uint8_t* host, std::size_t piece)
	{
		return piece == sizeof(T) && reinterpret_cast<std::uintptr_t>(host) % std::atomic_ref<T>::required_alignment == 0;
	}

	template <typename T>
	T PeekRam(std::uint32_t addr, bool& valid)
	{
		T value = 0;
		valid = ForEachDirectPiece(addr, sizeof(T), [&value](const std::uint8_t* host, std::size_t done, std::size_t piece) {
			std::uint8_t* const bytes = const_cast<std::uint8_t*>(host);
			if (IsWholeAccess<T>(host, piece))
			{
				value = std::atomic_ref<T>(*reinterpret_cast<T*>(bytes)).load(std::memory_order_relaxed);
				return true;
			}
			std::uint8_t* const out = reinterpret_cast<std::uint8_t*>(&value) + done;
			for (std::size_t i = 0; i < piece; i++)
				out[i] = std::atomic_ref<std::uint8_t>(bytes[i]).load(std::memory_order_relaxed);
			return true;
		});
		return valid ? value : 0;
	}

	template <typename T>
	bool PokeRam(std::uint32_t addr, const T* data)
	{
		// Only what lies wholly in direct pages is written.
		bool valid;
		PeekRam<T>(addr, valid);
		if (!valid)
			return false;
		const T value = *data;
		return ForEachDirectPiece(addr, sizeof(T), [&value](std::uint8_t* host, std::size_t done, std::size_t piece) {
			if (IsWholeAccess<T>(host, piece))
			{
				std::atomic_ref<T>(*reinterpret_cast<T*>(host)).store(value, std::memory_order_relaxed);
				return true;
			}
			const std::uint8_t* const in = reinterpret_cast<const std::uint8_t*>(&value) + done;
			for (std::size_t i = 0; i < piece; i++)
				std::atomic_ref<std::uint8_t>(host[i]).store(in[i], std::memory_order_relaxed);
			return true;
		});
	}
} // namespace

// Set-up ---------------------------------------------------------------------------------------

void vtlb_ResetTables()
{
	std::fill(&vtlbdata.handlers[0][0][0], &vtlbdata.handlers[0][0][0] + sizeof(vtlbdata.handlers) / sizeof(void*),
		nullptr);
	SetHandlerFunctions(VTLB_TLB_MISS_HANDLER, &TlbMissRead<std::uint8_t>, &TlbMissRead<std::uint16_t>,
		&TlbMissRead<std::uint32_t>, &TlbMissRead<std::uint64_t>, &TlbMissRead128, &TlbMissWrite<std::uint8_t>,
		&TlbMissWrite<std::uint16_t>, &TlbMissWrite<std::uint32_t>, &TlbMissWrite<std::uint64_t>, &TlbMissWrite128);
	SetHandlerFunctions(VTLB_BUS_ERROR_HANDLER, &BusErrorRead<std::uint8_t>, &BusErrorRead<std::uint16_t>,
		&BusErrorRead<std::uint32_t>, &BusErrorRead<std::uint64_t>, &BusErrorRead128, &BusErrorWrite<std::uint8_t>,
		&BusErrorWrite<std::uint16_t>, &BusErrorWrite<std::uint32_t>, &BusErrorWrite<std::uint64_t>,
		&BusErrorWrite128);
	s_beyondPhysicalHandler = VTLB_BUS_ERROR_HANDLER;
	s_nextHandlerId = VTLB_UNMAPPED_HANDLER + 1;
	SetHandlerFunctions(VTLB_UNMAPPED_HANDLER, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
		nullptr, nullptr);

	std::fill(std::begin(vtlbdata.pmap), std::end(vtlbdata.pmap), PhysicalHandlerEntry(VTLB_UNMAPPED_HANDLER));

	vtlb_UnmapAllFastmem();

	KVEX_ASSERT_MSG(vtlbdata.vmap, "Host memory is reserved");
	if (vtlbdata.vmap)
		std::fill_n(vtlbdata.vmap, VTLB_VIRTUAL_PAGES, VTLB_UNMAPPED_ENTRY);

	if (CurrentConfig.Gamefixes.GoemonTlbHack)
		vtlb_CreateVirtToPhysMap();
}

vtlbHandler vtlb_CreateHandler(vtlbMemR8FP* r8, vtlbMemR16FP* r16, vtlbMemR32FP* r32, vtlbMemR64FP* r64,
	vtlbMemR128FP* r128, vtlbMemW8FP* w8, vtlbMemW16FP* w16, vtlbMemW32FP* w32, vtlbMemW64FP* w64,
	vtlbMemW128FP* w128)
{
	if (!HandlerIdAvailable())
		return VTLB_UNMAPPED_HANDLER;
	const vtlbHandler id = s_nextHandlerId++;
	SetHandlerFunctions(id, r8, r16, r32, r64, r128, w8, w16, w32, w64, w128);
	return id;
}

vtlbHandler vtlb_ReserveHandlerId()
{
	if (!HandlerIdAvailable())
		return VTLB_UNMAPPED_HANDLER;
	return s_nextHandlerId++;
}

void vtlb_SetHandlerFunctions(vtlbHandler id, vtlbMemR8FP* r8, vtlbMemR16FP* r16, vtlbMemR32FP* r32,
	vtlbMemR64FP* r64, vtlbMemR128FP* r128, vtlbMemW8FP* w8, vtlbMemW16FP* w16, vtlbMemW32FP* w32,
	vtlbMemW64FP* w64, vtlbMemW128FP* w128)
{
	KVEX_ASSERT_MSG(id < VTLB_HANDLER_COUNT, "vtlb handler id inside the table");
	if (id < VTLB_HANDLER_COUNT)
		SetHandlerFunctions(id, r8, r16, r32, r64, r128, w8, w16, w32, w64, w128);
}

void vtlb_MapPhysicalToHandler(vtlbHandler id, std::uint32_t start, std::uint32_t size)
{
	if (size < VTLB_PAGE_SIZE || std::uint64_t{start} + size > 0x100000000)
		return;

	const std::int64_t entry = PhysicalHandlerEntry(id);
	const std::uint32_t last_page = (start + (size - 1)) >> VTLB_PAGE_BITS;
	for (std::uint32_t page = start >> VTLB_PAGE_BITS; page <= last_page; page++)
	{
		// The physical map ends at 512 MB; the virtual mapping sends anything above to the bus
		// error by itself.
		if (page >= VTLB_PHYSICAL_PAGES)
		{
			KVEX_FAIL_MSG("Physical range below 512 MB");
			break;
		}
		vtlbdata.pmap[page] = entry;
	}
}

void vtlb_MapPhysicalBlock(void* host, std::uint32_t start, std::uint32_t size, std::uint32_t mirror)
{
	KVEX_ASSERT_MSG(((start | size | mirror) & VTLB_PAGE_MASK) == 0, "Page-aligned physical block");
	const std::uint32_t block = mirror ? mirror : size;
	const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(host);
	for (std::uint32_t offset = 0; offset < size; offset += VTLB_PAGE_SIZE)
	{
		const std::uint64_t paddr = std::uint64_t{start} + offset;
		if (paddr >= VTLB_PHYSICAL_SPACE)
		{
			KVEX_FAIL_MSG("Physical range below 512 MB");
			break;
		}
		vtlbdata.pmap[paddr >> VTLB_PAGE_BITS] = EntryOf(base + offset % block);
	}
}

void vtlb_MapVirtualRange(std::uint32_t vaddr, std::uint32_t paddr, std::uint32_t size)
{
	KVEX_ASSERT_MSG(((vaddr | paddr | size) & VTLB_PAGE_MASK) == 0, "Page-aligned virtual range");
	// An entry made from an address inside a page would reach across the page, or name another
	// handler in its low byte.
	vaddr &= ~VTLB_PAGE_MASK;
	paddr &= ~VTLB_PAGE_MASK;
	const bool fastmem = vtlb_IsFastmemInUse();
	for (std::uint32_t pages = size >> VTLB_PAGE_BITS; pages > 0; pages--)
	{
		if (fastmem)
			MapFastmemPageOfPhysical(vaddr, paddr);

		vtlbdata.vmap[vaddr >> VTLB_PAGE_BITS] = VirtualEntry(vaddr, paddr);
		if (vtlbdata.ppmap && vaddr < 0x80000000)
			vtlbdata.ppmap[vaddr >> VTLB_PAGE_BITS] = paddr & ~VTLB_PAGE_MASK;

		vaddr += VTLB_PAGE_SIZE;
		paddr += VTLB_PAGE_SIZE;
	}
}

void vtlb_UnmapVirtualRange(std::uint32_t vaddr, std::uint32_t size)
{
	KVEX_ASSERT_MSG(((vaddr | size) & VTLB_PAGE_MASK) == 0, "Page-aligned virtual range");
	for (std::uint32_t pages = size >> VTLB_PAGE_BITS; pages > 0; pages--)
	{
		vtlb_UnmapFastmemPage(vaddr);
		vtlbdata.vmap[vaddr >> VTLB_PAGE_BITS] = VTLB_UNMAPPED_ENTRY;
		vaddr += VTLB_PAGE_SIZE;
	}
}

void vtlb_MapVirtualBuffer(std::uint32_t vaddr, void* host, std::uint32_t size)
{
	KVEX_ASSERT_MSG(((vaddr | size) & VTLB_PAGE_MASK) == 0, "Page-aligned virtual range");
	const std::uint32_t pages = size >> VTLB_PAGE_BITS;
	if (vtlb_IsFastmemInUse())
	{
		const bool scratchpad = EEmem && host == EEmem + MemoryLayout::EE_SCRATCHPAD.offset &&
								size == MemoryLayout::EE_SCRATCHPAD.size;
		constexpr HostMemory::PageProtection READ_WRITE = {1, 1, 0};
		for (std::uint32_t k = 0; k < pages; k++)
		{
			const std::uint32_t page_vaddr = vaddr + k * VTLB_PAGE_SIZE;
			if (scratchpad)
			{
				vtlb_MapFastmemPage(page_vaddr,
					static_cast<std::uint32_t>(MemoryLayout::EE_SCRATCHPAD.offset) + k * VTLB_PAGE_SIZE, READ_WRITE);
			}
			else
			{
				vtlb_UnmapFastmemPage(page_vaddr);
			}
		}
	}

	const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(host);
	for (std::uint32_t k = 0; k < pages; k++)
	{
		const std::uint32_t page_vaddr = vaddr + k * VTLB_PAGE_SIZE;
		vtlbdata.vmap[page_vaddr >> VTLB_PAGE_BITS] = EntryOf(base + k * VTLB_PAGE_SIZE - page_vaddr);
	}
}

void vtlb_MapPage(std::uint32_t vaddr, std::uint32_t paddr)
{
	vtlb_MapVirtualRange(vaddr, paddr, VTLB_PAGE_SIZE);
}

void vtlb_UnmapPage(std::uint32_t vaddr)
{
	vtlb_UnmapVirtualRange(vaddr, VTLB_PAGE_SIZE);
}

// Queries --------------------------------------------------------------------------------------

void* vtlb_PhysToHostPtr(std::uint32_t paddr)
{
	if (paddr >= VTLB_PHYSICAL_SPACE)
		return nullptr;
	const std::int64_t host = vtlbdata.pmap[paddr >> VTLB_PAGE_BITS];
	// 0 is a page that no reset has mapped yet.
	if (host <= 0)
		return nullptr;
	return reinterpret_cast<std::uint8_t*>(host) + (paddr & VTLB_PAGE_MASK);
}

// Accesses -------------------------------------------------------------------------------------

std::uint8_t vtlb_ReadVirtual8(std::uint32_t addr)
{
	return ReadVirtual<std::uint8_t>(addr);
}

std::uint16_t vtlb_ReadVirtual16(std::uint32_t addr)
{
	return ReadVirtual<std::uint16_t>(addr);
}

std::uint32_t vtlb_ReadVirtual32(std::uint32_t addr)
{
	return ReadVirtual<std::uint32_t>(addr);
}

std::uint64_t vtlb_ReadVirtual64(std::uint32_t addr)
{
	return ReadVirtual<std::uint64_t>(addr);
}

__m128i vtlb_ReadVirtual128(std::uint32_t addr)
{
	return ReadVirtual<Quad>(addr).value;
}

void vtlb_WriteVirtual8(std::uint32_t addr, std::uint8_t data)
{
	WriteVirtual(addr, data);
}

void vtlb_WriteVirtual16(std::uint32_t addr, std::uint16_t data)
{
	WriteVirtual(addr, data);
}

void vtlb_WriteVirtual32(std::uint32_t addr, std::uint32_t data)
{
	WriteVirtual(addr, data);
}

void vtlb_WriteVirtual64(std::uint32_t addr, std::uint64_t data)
{
	WriteVirtual(addr, data);
}

void vtlb_WriteVirtual128(std::uint32_t addr, __m128i data)
{
	WriteVirtual(addr, Quad{data});
}

std::uint8_t vtlb_PeekRam8(std::uint32_t addr, bool& valid)
{
	return PeekRam<std::uint8_t>(addr, valid);
}

std::uint16_t vtlb_PeekRam16(std::uint32_t addr, bool& valid)
{
	return PeekRam<std::uint16_t>(addr, valid);
}

std::uint32_t vtlb_PeekRam32(std::uint32_t addr, bool& valid)
{
	return PeekRam<std::uint32_t>(addr, valid);
}

std::uint64_t vtlb_PeekRam64(std::uint32_t addr, bool& valid)
{
	return PeekRam<std::uint64_t>(addr, valid);
}

bool vtlb_PokeRam8(std::uint32_t addr, const std::uint8_t* data)
{
	return PokeRam(addr, data);
}

bool vtlb_PokeRam16(std::uint32_t addr, const std::uint16_t* data)
{
	return PokeRam(addr, data);
}

bool vtlb_PokeRam32(std::uint32_t addr, const std::uint32_t* data)
{
	return PokeRam(addr, data);
}

bool vtlb_PokeRam64(std::uint32_t addr, const std::uint64_t* data)
{
	return PokeRam(addr, data);
}

int vtlb_CompareRamBytes(std::uint32_t addr, const void* data, std::size_t size)
{
	const std::uint8_t* const bytes = static_cast<const std::uint8_t*>(data);
	int result = 0;
	const bool direct = ForEachDirectPiece(addr, size, [&](const std::uint8_t* host, std::size_t done, std::size_t piece) {
		result = std::memcmp(host, bytes + done, piece);
		return result == 0;
	});
	return direct ? result : -1;
}

bool vtlb_CopyFromRam(std::uint32_t addr, void* dest, std::size_t size)
{
	std::uint8_t* const bytes = static_cast<std::uint8_t*>(dest);
	return ForEachDirectPiece(addr, size, [bytes](const std::uint8_t* host, std::size_t done, std::size_t piece) {
		std::memcpy(bytes + done, host, piece);
		return true;
	});
}

bool vtlb_CopyToRam(std::uint32_t addr, const void* src, std::size_t size)
{
	const std::uint8_t* const bytes = static_cast<const std::uint8_t*>(src);
	return ForEachDirectPiece(addr, size, [bytes](std::uint8_t* host, std::size_t done, std::size_t piece) {
		std::memcpy(host, bytes + done, piece);
		return true;
	});
}

// The GoemonTlbHack game fix -----------------------------------------------------------------

void GoemonPreloadTlb()
{
	if (!EEmem)
		return;
	for (std::uint32_t i = 0; i < GOEMON_TLB_ENTRIES; i++)
	{
		const GoemonTlbEntry entry = LoadGoemonTlbEntry(i);
		if (entry.valid != 1 || entry.low_add == entry.high_add)
			continue;

		// Only a first page that still misses.
		const std::int64_t first_entry = vtlbdata.vmap[entry.low_add >> VTLB_PAGE_BITS];
		if (Translate(entry.low_add) >= 0 || static_cast<std::uint8_t>(first_entry) != VTLB_TLB_MISS_HANDLER)
			continue;

		const std::uint32_t pages = (entry.high_add - entry.low_add) >> VTLB_PAGE_BITS;
		Logging::VerbosePrintf("GoemonPreloadTlb: Entry %d. Key %x. From V:0x%8.8x to P:0x%8.8x (%d pages)", i,
			entry.key, entry.low_add, entry.physical_add, pages);
		// The game writes the table: whole pages only, so that no entry can point across a page.
		const std::uint32_t first = entry.low_add & ~VTLB_PAGE_MASK;
		const std::uint32_t paddr = entry.physical_add & ~VTLB_PAGE_MASK;
		vtlb_MapVirtualRange(first, paddr, pages << VTLB_PAGE_BITS);
		vtlb_MapVirtualRange(first | 0x20000000, paddr, pages << VTLB_PAGE_BITS);
	}
}

void GoemonUnloadTlb(std::uint32_t key)
{
	if (!EEmem)
		return;
	for (std::uint32_t i = 0; i < GOEMON_TLB_ENTRIES; i++)
	{
		GoemonTlbEntry entry = LoadGoemonTlbEntry(i);
		if (entry.key != key)
			continue;
		if (entry.valid != 1)
		{
			Logging::VerboseErrorPrintf("GoemonUnloadTlb: Entry %d is not valid. Key %x", i, entry.key);
			continue;
		}

		const std::uint32_t pages = (entry.high_add - entry.low_add) >> VTLB_PAGE_BITS;
		Logging::VerbosePrintf("GoemonUnloadTlb: Entry %d. Key %x. From V:0x%8.8x to V:0x%8.8x (%d pages)", i, entry.key,
			entry.low_add, entry.high_add, pages);
		// Unmapping drops the pages' fast-memory views too.
		const std::uint32_t first = entry.low_add & ~VTLB_PAGE_MASK;
		vtlb_UnmapVirtualRange(first, pages << VTLB_PAGE_BITS);
		vtlb_UnmapVirtualRange(first | 0x20000000, pages << VTLB_PAGE_BITS);

		entry.valid = 0;
		entry.low_add = 0xfefefefe;
		entry.high_add = 0xfefefefe;
		entry.key = 0xfefefefe;
		StoreGoemonTlbEntry(i, entry);
	}
}
