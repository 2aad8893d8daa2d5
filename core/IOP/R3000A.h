#pragma once

#include <cstddef>
#include <cstdint>

// The IOP processor (R3000A): its register record, its clock, its exceptions, its event scheduler
// (the timed callbacks through which every IOP-side device completes work after a delay), its
// interrupt test, and the engine table through which the EE drives it. The IOP has no thread of
// its own: the EE's event test hands it a budget of EE cycles, the active engine runs IOP
// instructions until the budget is spent, and the IOP event test runs after every taken branch
// and after each slice. Everything here belongs to the thread that runs the EE; nothing is
// locked. Cycle differences are taken in 32 bits and compared signed.

// COP0 registers by number.
inline constexpr std::uint32_t IOP_COP0_STATUS = 12;
inline constexpr std::uint32_t IOP_COP0_CAUSE = 13;
inline constexpr std::uint32_t IOP_COP0_EPC = 14;
inline constexpr std::uint32_t IOP_COP0_PRID = 15;

// Status: the current interrupt enable, the interrupt-enable and kernel/user pairs the
// exceptions push (bits 0-5), the isolated cache (writes to memory are dropped), the boot
// exception vectors.
inline constexpr std::uint32_t IOP_STATUS_IEC = 1u << 0;
inline constexpr std::uint32_t IOP_STATUS_MODE_STACK = 0x3f;
inline constexpr std::uint32_t IOP_STATUS_ISC = 1u << 16;
inline constexpr std::uint32_t IOP_STATUS_BEV = 1u << 22;
// An interrupt is taken when (Status & IOP_STATUS_INTERRUPT_MASK) >= IOP_STATUS_INTERRUPT_MIN,
// an unsigned comparison of the masked word: any mask bit from 11 up suffices, bit 10 needs IEc.
inline constexpr std::uint32_t IOP_STATUS_INTERRUPT_MASK = 0xfe01;
inline constexpr std::uint32_t IOP_STATUS_INTERRUPT_MIN = 0x401;

// Cause: the exception code (shifted left by 2) in the low 7 bits, the delay-slot flag.
inline constexpr std::uint32_t IOP_CAUSE_CODE_MASK = 0x7f;
inline constexpr std::uint32_t IOP_CAUSE_EXCCODE = 0x7c;
inline constexpr std::uint32_t IOP_CAUSE_BD = 1u << 31;

// Exception codes as they stand in Cause.
inline constexpr std::uint32_t IOP_EXCEPTION_INTERRUPT = 0x00;
inline constexpr std::uint32_t IOP_EXCEPTION_SYSCALL = 0x20;
inline constexpr std::uint32_t IOP_EXCEPTION_BREAK = 0x24;

inline constexpr std::uint32_t IOP_RESET_PC = 0xbfc00000;
inline constexpr std::uint32_t IOP_RESET_STATUS = IOP_STATUS_BEV;
inline constexpr std::uint32_t IOP_PRID = 0x1f;
inline constexpr std::uint32_t IOP_BEV_VECTOR = 0xbfc00180;
inline constexpr std::uint32_t IOP_RAM_VECTOR = 0x80000080;

inline constexpr std::uint32_t IOP_EVENT_SLOTS = 32;

struct IopRegisters
{
	// r0 is never written by any instruction.
	std::uint32_t gpr[32];
	std::uint32_t hi;
	std::uint32_t lo;
	std::uint32_t cp0[32];
	std::uint32_t gteData[32];
	std::uint32_t gteControl[32];
	// Address of the next instruction to fetch.
	std::uint32_t pc;
	// The instruction word being executed.
	std::uint32_t code;
	// +1 per executed instruction.
	std::uint64_t cycle;
	// Bit n set while event n is scheduled.
	std::uint32_t pendingEvents;
	// Written only by the recompiler.
	std::uint32_t recompilerWord;
	// The cycle at which the next event test is due.
	std::uint64_t nextEventCycle;
	// EE cycles taken back from the slice when the EE cut it short.
	std::int32_t breakCycles;
	// EE cycles the current slice may still spend; 0 or less ends it.
	std::int32_t eeCycleBudget;
	// Remainder of the PS1-mode cycle conversion (0..146).
	std::uint32_t ps1CycleCarry;
	std::uint32_t reserved;
	// Per event: the cycle it was scheduled at, and the IOP cycles after that when it fires.
	std::uint64_t eventStart[IOP_EVENT_SLOTS];
	std::int32_t eventDelta[IOP_EVENT_SLOTS];
};
static_assert(sizeof(IopRegisters) == 952);
static_assert(offsetof(IopRegisters, hi) == 0x080 && offsetof(IopRegisters, lo) == 0x084);
static_assert(offsetof(IopRegisters, cp0) == 0x088 && offsetof(IopRegisters, gteData) == 0x108);
static_assert(offsetof(IopRegisters, gteControl) == 0x188 && offsetof(IopRegisters, pc) == 0x208);
static_assert(offsetof(IopRegisters, code) == 0x20c && offsetof(IopRegisters, cycle) == 0x210);
static_assert(offsetof(IopRegisters, pendingEvents) == 0x218 && offsetof(IopRegisters, recompilerWord) == 0x21c);
static_assert(offsetof(IopRegisters, nextEventCycle) == 0x220 && offsetof(IopRegisters, breakCycles) == 0x228);
static_assert(offsetof(IopRegisters, eeCycleBudget) == 0x22c && offsetof(IopRegisters, ps1CycleCarry) == 0x230);
static_assert(offsetof(IopRegisters, reserved) == 0x234 && offsetof(IopRegisters, eventStart) == 0x238);
static_assert(offsetof(IopRegisters, eventDelta) == 0x338);
extern IopRegisters iopRegs;

// The IOP clock: the normal one, and the PS1 mode's, which the EE sets when it switches the
// machine over. Device models read IopClockHz to turn times into IOP cycles.
inline constexpr std::uint32_t IOP_CLOCK_HZ = 36864000;
inline constexpr std::uint32_t IOP_PS1_CLOCK_HZ = 33868800;
extern std::uint32_t IopClockHz;

// Set when the EE should run the IOP's slice and event test at its next event test; the EE
// clears it once it has.
extern bool IopEventRequested;
// True while RunIopEventTest walks the events.
extern bool IopEventTestActive;
// Branch state of the interpreter: a delay slot is executing; the current block ended with a
// taken branch; the branch's target.
extern bool IopDelaySlotFlag;
extern bool IopBranchDone;
extern std::uint32_t IopBranchTarget;

// The IOP events: the bit number in pendingEvents, and what runs when one is due.
enum IopEventSlot : std::uint32_t
{
	IOP_EVENT_SIF2_DMA = 0, // Sif2Transfer
	IOP_EVENT_CDVD_ACTION = 1, // CdvdActionInterrupt
	IOP_EVENT_SIF0_DMA = 2, // Sif0IopComplete
	IOP_EVENT_SIF1_DMA = 3, // Sif1IopComplete
	IOP_EVENT_SIO2_IN_DMA = 4, // IopDma11Complete
	IOP_EVENT_SIO2_OUT_DMA = 5, // IopDma12Complete
	IOP_EVENT_SIO0 = 6, // Sio0::Interrupt
	IOP_EVENT_CDROM_COMMAND = 7, // PsxCdromCommandInterrupt
	IOP_EVENT_CDROM_READ = 8, // PsxCdromReadInterrupt
	IOP_EVENT_CDVD_READ = 9, // CdvdReadInterrupt
	IOP_EVENT_CDVD_READY = 10, // CdvdBufferEvent
	IOP_EVENT_DEV9 = 11, // RaiseIopDev9Interrupt
	IOP_EVENT_USB = 12, // RaiseIopUsbInterrupt
	IOP_EVENT_COUNT = 13,
};

// An IOP execution engine: reserve, reset, execute block (a budget of EE cycles in, the budget
// left out: 0 or less means the IOP ran that many EE cycles ahead), clear (drops what the engine
// translated from `words` 32-bit words at an IOP address; memory writes call it), shutdown.
struct IopCpuProvider
{
	void (*Reserve)();
	void (*Reset)();
	std::int32_t (*ExecuteBlock)(std::int32_t eeCycles);
	void (*Clear)(std::uint32_t address, std::uint32_t words);
	void (*Shutdown)();
};

// The interpreter's engine: every slot but ExecuteBlock (IopInterpExecuteBlock) does nothing.
extern const IopCpuProvider IopInterpreterProvider;
// The engine in use; the interpreter's until a virtual machine picks one.
extern const IopCpuProvider* ActiveIopCpu;

// Clears the record and sets its reset values (pc 0xBFC00000, Status BEV, PRId 0x1F, budget -1,
// first event test within 4 cycles), resets the IOP hardware, the IOP clock, the host-file
// handles of the IOP's host device and the PS1 BIOS console.
void ResetIopCpu();

// Exception entry: code is the Cause exception field already shifted left by 2. In a delay slot
// Cause bit 31 is set and EPC names the branch; otherwise EPC is pc and bit 31 keeps its value.
// pc becomes the vector (BEV or RAM) and the mode stack in Status is pushed one level.
void RaiseIopException(std::uint32_t code, bool in_delay_slot);

// Schedules event n `cycles` IOP cycles from now (again: restarts it with the new delta) and
// brings the EE's next event test within reach of it.
void ScheduleIopInterrupt(std::uint32_t n, std::int32_t cycles);
// Brings the next event test forward to cycle + delta, or start + delta, when that is earlier.
void ScheduleIopNextEventIn(std::int32_t delta);
void ScheduleIopNextEventAt(std::uint64_t start, std::int32_t delta);
// Drops event n when it is pending.
void CancelIopInterrupt(std::uint32_t n);
// 0 when event n is not pending, else the IOP cycles until it is due (negative once overdue).
std::int32_t IopInterruptCyclesRemaining(std::uint32_t n);

// The event test: the root counters, the due events, then the interrupt delivery.
void RunIopEventTest();
// Called whenever I_STAT, I_MASK or I_CTRL may have made an interrupt deliverable: the event
// test that delivers it is brought close.
void TestIopInterrupts();

// The interpreter's execute-block operation (R3000AInterpreter.cpp): returns breakCycles plus
// the budget left.
std::int32_t IopInterpExecuteBlock(std::int32_t eeCycles);

// Debugger queries. IopBreakpointAtPc: 1 when an IOP execute breakpoint is set at pc, plus 2
// when the word at pc is a branch or jump (decoded with the EE's opcode records) and one is set
// at pc + 4. IopMemcheckAtPc: 0 without memory checks or when the instruction at pc (or, after a
// branch, its delay slot) accesses no memory; 1 for the one at pc, 2 for the delay slot. Words
// are read with the IOP's 32-bit read.
int IopBreakpointAtPc(std::uint32_t pc);
int IopMemcheckAtPc(std::uint32_t pc);
