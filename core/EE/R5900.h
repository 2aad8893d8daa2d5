#pragma once

#include <cstdint>

// The EE processor (R5900). So far only what the memory system uses of it: the registers it
// reads, the table of cacheable TLB halves, the execution engines behind CpuProvider and the
// TLB-miss exception. The processor itself (instructions, exceptions, the interpreter loop)
// is not built yet; where the memory system calls into it, the call is recorded in
// EECpuCalls, so that the memory system can be tested against what it asked for.

// COP0 registers by number, and the Config bit that switches the data-cache model on.
inline constexpr std::uint32_t COP0_CONFIG = 16;
inline constexpr std::uint32_t COP0_CONFIG_DATA_CACHE = 1u << 16;

// The EE's registers, as far as the memory system reads them.
struct cpuRegisters
{
	std::uint32_t CP0[32];
	// Address of the next instruction to fetch.
	std::uint32_t pc;
	// 1 while the delay-slot instruction of a taken branch executes.
	std::uint32_t inBranch;
};
extern cpuRegisters cpuRegs;

// The TLB entries with a cached half, which the memory accesses consult for the data-cache
// model: rows packed at the front, count of them first. Saved as it is in save states.
inline constexpr std::uint32_t CACHED_TLB_ROWS = 48;
struct CachedTlbTable
{
	std::uint32_t count;
	std::uint32_t reserved[3];
	// (4 KB << the number of mask bits) - 1: the size of each half, less one.
	std::uint32_t PageMasks[CACHED_TLB_ROWS];
	std::uint32_t PFN1s[CACHED_TLB_ROWS];
	// All ones when the odd half is cached, else 0.
	std::uint32_t CacheEnabled1s[CACHED_TLB_ROWS];
	std::uint32_t PFN0s[CACHED_TLB_ROWS];
	std::uint32_t CacheEnabled0s[CACHED_TLB_ROWS];
};
static_assert(sizeof(CachedTlbTable) == 976);
extern CachedTlbTable cachedTlbs;

// One EE execution engine: the interpreter's or the recompiler's. Clear drops the recompiled
// code of `words` 32-bit words from `address`.
struct CpuProvider
{
	void (*Reserve)();
	void (*Shutdown)();
	void (*Reset)();
	void (*Step)();
	void (*Execute)();
	void (*ExitExecution)();
	void (*CancelInstruction)();
	void (*Clear)(std::uint32_t address, std::uint32_t words);
};

extern const CpuProvider EEInterpreterProvider;
// The engine in use; null until a virtual machine picks one.
extern const CpuProvider* ActiveEECpuProvider;

// The TLB-miss exception of a load or a store at a virtual address; the delay-slot flag is
// normally cpuRegs.inBranch.
void cpuTlbMissOnLoad(std::uint32_t address, std::uint32_t in_delay_slot);
void cpuTlbMissOnStore(std::uint32_t address, std::uint32_t in_delay_slot);

// What the memory system asked of the processor parts that are not built yet.
struct EECpuCallRecord
{
	std::uint32_t tlb_misses;
	std::uint32_t last_miss_address;
	std::uint32_t last_miss_in_delay_slot;
	bool last_miss_was_store;
	// Calls of the interpreter's CancelInstruction and ExitExecution.
	std::uint32_t cancelled_instructions;
	std::uint32_t exit_requests;
};
extern EECpuCallRecord EECpuCalls;
