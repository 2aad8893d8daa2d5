#pragma once

#include <cstddef>
#include <cstdint>

// The EE processor (R5900): its register records, the TLB, the table of cacheable TLB halves,
// the words that tie its clock to the IOP and the event scheduler, the execution engines behind
// CpuProvider, and the exceptions it raises. Everything here belongs to the thread that runs the
// EE; nothing is locked. The records are stored byte for byte in save states, so their layouts,
// reserved words included, never change.

// One 128-bit general register, seen in lanes of every width, lowest lane first. Scalar
// instructions use the low doubleword, the multimedia instructions all of it.
union GprRegister
{
	std::uint64_t UD[2];
	std::int64_t SD[2];
	std::uint32_t UL[4];
	std::int32_t SL[4];
	std::uint16_t US[8];
	std::int16_t SS[8];
	std::uint8_t UC[16];
	std::int8_t SC[16];
};
static_assert(sizeof(GprRegister) == 16);

// COP0 registers by number.
inline constexpr std::uint32_t COP0_INDEX = 0;
inline constexpr std::uint32_t COP0_RANDOM = 1;
inline constexpr std::uint32_t COP0_ENTRY_LO0 = 2;
inline constexpr std::uint32_t COP0_ENTRY_LO1 = 3;
inline constexpr std::uint32_t COP0_CONTEXT = 4;
inline constexpr std::uint32_t COP0_PAGE_MASK = 5;
inline constexpr std::uint32_t COP0_WIRED = 6;
inline constexpr std::uint32_t COP0_BAD_VADDR = 8;
inline constexpr std::uint32_t COP0_COUNT = 9;
inline constexpr std::uint32_t COP0_ENTRY_HI = 10;
inline constexpr std::uint32_t COP0_COMPARE = 11;
inline constexpr std::uint32_t COP0_STATUS = 12;
inline constexpr std::uint32_t COP0_CAUSE = 13;
inline constexpr std::uint32_t COP0_EPC = 14;
inline constexpr std::uint32_t COP0_PRID = 15;
inline constexpr std::uint32_t COP0_CONFIG = 16;
inline constexpr std::uint32_t COP0_DEBUG = 24;
// MFC0 and MTC0 of register 25 reach PCCR, PCR0 and PCR1 instead.
inline constexpr std::uint32_t COP0_PERF = 25;
inline constexpr std::uint32_t COP0_TAG_LO = 28;
inline constexpr std::uint32_t COP0_TAG_HI = 29;
inline constexpr std::uint32_t COP0_ERROR_PC = 30;

// Status bits.
inline constexpr std::uint32_t STATUS_IE = 1u << 0;
inline constexpr std::uint32_t STATUS_EXL = 1u << 1;
inline constexpr std::uint32_t STATUS_ERL = 1u << 2;
inline constexpr std::uint32_t STATUS_KSU_SHIFT = 3;
inline constexpr std::uint32_t STATUS_KSU_MASK = 3u << STATUS_KSU_SHIFT;
// The interrupt masks of the INTC line (IP2), the DMAC line (IP3) and the COP0 timer (IP7).
inline constexpr std::uint32_t STATUS_IM2 = 1u << 10;
inline constexpr std::uint32_t STATUS_IM3 = 1u << 11;
inline constexpr std::uint32_t STATUS_IM7 = 1u << 15;
inline constexpr std::uint32_t STATUS_EIE = 1u << 16;
inline constexpr std::uint32_t STATUS_EDI = 1u << 17;
// Exception vectors in the boot ROM (level 1) and the debug base (level 2).
inline constexpr std::uint32_t STATUS_BEV = 1u << 22;
inline constexpr std::uint32_t STATUS_DEV = 1u << 23;

// Cause bits: the exception code in bits 2-6, the pending interrupt lines, the delay-slot flag.
inline constexpr std::uint32_t CAUSE_IP2 = 1u << 10;
inline constexpr std::uint32_t CAUSE_IP3 = 1u << 11;
inline constexpr std::uint32_t CAUSE_IP7 = 1u << 15;
inline constexpr std::uint32_t CAUSE_BD = 1u << 31;

// Config: bits 6-11 always read 0x440; bit 16 switches the data-cache model on; bit 18 clear
// doubles every instruction's cycle cost.
inline constexpr std::uint32_t CONFIG_FIXED_MASK = 0xfc0;
inline constexpr std::uint32_t CONFIG_FIXED_VALUE = 0x440;
inline constexpr std::uint32_t COP0_CONFIG_DATA_CACHE = 1u << 16;
inline constexpr std::uint32_t CONFIG_FULL_SPEED = 1u << 18;

// Exception codes as they stand in Cause (code << 2), and the interrupt Cause values.
inline constexpr std::uint32_t EXCEPTION_TLB_LOAD = 0x08;
inline constexpr std::uint32_t EXCEPTION_TLB_STORE = 0x0c;
inline constexpr std::uint32_t EXCEPTION_SYSCALL = 0x20;
inline constexpr std::uint32_t EXCEPTION_BREAK = 0x24;
inline constexpr std::uint32_t EXCEPTION_OVERFLOW = 0x30;
inline constexpr std::uint32_t EXCEPTION_TRAP = 0x34;

// Reset values.
inline constexpr std::uint32_t EE_RESET_PC = 0xbfc00000;
inline constexpr std::uint32_t EE_RESET_STATUS = 0x70400004;
inline constexpr std::uint32_t EE_PRID = 0x2e20;
inline constexpr std::uint32_t FPU_RESET_FCR0 = 0x2e30;
inline constexpr std::uint32_t FPU_RESET_FCR31 = 0x01000001;

// The EE clock: cycles per emulated second.
inline constexpr std::uint32_t EE_CLOCK_HZ = 294912000;

// Event numbers, one bit each in pendingEvents and dmaStall.
inline constexpr std::uint32_t EE_EVENT_COUNT = 32;

struct cpuRegisters
{
	union
	{
		GprRegister r[32];
		struct
		{
			GprRegister zero, at, v0, v1, a0, a1, a2, a3;
			GprRegister t0, t1, t2, t3, t4, t5, t6, t7;
			GprRegister s0, s1, s2, s3, s4, s5, s6, s7;
			GprRegister t8, t9, k0, k1, gp, sp, fp, ra;
		} n;
	} GPR;
	// Bits 64-127 are the second multiply pipeline's HI1 and LO1.
	GprRegister HI;
	GprRegister LO;
	std::uint32_t CP0[32];
	// Byte shift of QFSRV.
	std::uint32_t SA;
	std::uint32_t reserved0;
	// Address of the next instruction to fetch.
	std::uint32_t pc;
	// The instruction word being executed.
	std::uint32_t code;
	// Performance counters: control and the two counts.
	std::uint32_t PCCR;
	std::uint32_t PCR0;
	std::uint32_t PCR1;
	std::uint32_t reserved1;
	// Per event number: cycles from its start until it is due, and the cycle it was scheduled.
	std::int32_t eventDelta[EE_EVENT_COUNT];
	std::uint64_t eventStart[EE_EVENT_COUNT];
	std::uint64_t cycle;
	std::uint32_t pendingEvents;
	// 1 while the delay-slot instruction of a taken branch executes; any exception clears it.
	std::uint32_t inBranch;
	std::uint32_t reserved2[2];
	// Events that belong to a stalled DMA transfer.
	std::uint32_t dmaStall;
	// Scratch word of the recompiler's computed jumps.
	std::uint32_t jumpTargetWriteback;
	std::uint64_t nextEventCycle;
	std::uint64_t lastEventCycle;
	// Cycles up to which Count, PCR0 and PCR1 have been advanced.
	std::uint64_t lastCountCycle;
	std::uint64_t lastPerfCycle[2];
};
static_assert(sizeof(cpuRegisters) == 1160);
static_assert(offsetof(cpuRegisters, HI) == 0x200 && offsetof(cpuRegisters, LO) == 0x210);
static_assert(offsetof(cpuRegisters, CP0) == 0x220 && offsetof(cpuRegisters, SA) == 0x2a0);
static_assert(offsetof(cpuRegisters, pc) == 0x2a8 && offsetof(cpuRegisters, code) == 0x2ac);
static_assert(offsetof(cpuRegisters, PCCR) == 0x2b0 && offsetof(cpuRegisters, PCR1) == 0x2b8);
static_assert(offsetof(cpuRegisters, eventDelta) == 0x2c0 && offsetof(cpuRegisters, eventStart) == 0x340);
static_assert(offsetof(cpuRegisters, cycle) == 0x440 && offsetof(cpuRegisters, pendingEvents) == 0x448);
static_assert(offsetof(cpuRegisters, inBranch) == 0x44c && offsetof(cpuRegisters, dmaStall) == 0x458);
static_assert(offsetof(cpuRegisters, jumpTargetWriteback) == 0x45c);
static_assert(offsetof(cpuRegisters, nextEventCycle) == 0x460 && offsetof(cpuRegisters, lastEventCycle) == 0x468);
static_assert(offsetof(cpuRegisters, lastCountCycle) == 0x470 && offsetof(cpuRegisters, lastPerfCycle) == 0x478);
extern cpuRegisters cpuRegs;

// An FPU register: a single-precision float or a 32-bit integer.
union FpuValue
{
	float f;
	std::uint32_t UL;
	std::int32_t SL;
};

struct FpuRegisters
{
	FpuValue fpr[32];
	// fprc[0] is FCR0, fprc[31] FCR31 (status and control).
	std::uint32_t fprc[32];
	FpuValue ACC;
	// Scratch word of the recompilers.
	std::uint32_t ACCflag;
};
static_assert(sizeof(FpuRegisters) == 264);
static_assert(offsetof(FpuRegisters, fprc) == 128 && offsetof(FpuRegisters, ACC) == 256);
extern FpuRegisters fpuRegs;

// One TLB entry as TLBWI and TLBWR stored it.
struct TlbEntry
{
	std::uint32_t PageMask;
	std::uint32_t EntryHi;
	std::uint32_t EntryLo0;
	std::uint32_t EntryLo1;
};
inline constexpr std::uint32_t TLB_ENTRIES = 48;
static_assert(sizeof(TlbEntry) * TLB_ENTRIES == 768);
extern TlbEntry tlb[TLB_ENTRIES];

// The TLB entries with a cached half, which the memory accesses consult for the data-cache
// model: rows packed at the front, count of them first.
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

// EE cycles owed to the IOP, which the event test hands over, and the cycle of the last hand-over.
extern std::int32_t EEIopCycleDebt;
extern std::uint64_t EEIopLastSyncCycle;
// 1 while the event test runs.
extern std::uint8_t EEEventTestActive;
// 0 outside the due-event pass, 1 during it, 2 when an event was scheduled during it for
// immediate handling.
extern std::uint32_t EEEventPassState;

// Resets the EE and, through it, the IOP, the PS1 GPU interface, the Deci2 channel, the boot
// hooks and the debugger's breakpoint stops.
void ResetEECpu();

// One EE execution engine: the interpreter's or the recompiler's. Execute runs on the calling
// thread until ExitExecution; CancelInstruction abandons the current instruction (its effects so
// far kept) and resumes at pc. Both may only be called from code that Execute or Step runs. Clear
// drops the recompiled code of `words` 32-bit words from `address`.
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

// Raises an exception: code is the new Cause value (exception code << 2, or the pending
// interrupt bits), in_delay_slot normally inBranch. pc must already be the address to report.
void cpuException(std::uint32_t code, std::uint32_t in_delay_slot);

// The TLB-miss exception of a load (or fetch) or a store at a virtual address; the memory system
// cancels the instruction afterwards.
void cpuTlbMiss(std::uint32_t address, std::uint32_t in_delay_slot, std::uint32_t code);
void cpuTlbMissOnLoad(std::uint32_t address, std::uint32_t in_delay_slot);
void cpuTlbMissOnStore(std::uint32_t address, std::uint32_t in_delay_slot);

// A count of what the memory system asked of the processor: TLB misses, and calls of the
// interpreter's CancelInstruction and ExitExecution. Tests read it.
struct EECpuCallRecord
{
	std::uint32_t tlb_misses;
	std::uint32_t last_miss_address;
	std::uint32_t last_miss_in_delay_slot;
	bool last_miss_was_store;
	std::uint32_t cancelled_instructions;
	std::uint32_t exit_requests;
};
extern EECpuCallRecord EECpuCalls;
