#pragma once

#include "core/EE/R5900.h"
#include "core/EE/R5900OpcodeTables.h"
#include "core/x86/BaseblockEx.h"
#include "common/HeapArray.h"
#include "common/emitter/GeneratedCode.h"
#include "core/x86/iCore.h"

#include <cstdint>
#include <vector>

// The EE recompiler: its run-time frame (code area, page tables, block entries, the fixed stubs,
// the CpuProvider operations) and the block compiler that fills it. Everything here belongs to the
// thread that runs the EE.

// --- compile state, valid while one block is compiled ----------------------------------------

// Guest address of the next instruction to compile (for a branch: its delay slot).
extern std::uint32_t eeRecPc;
// A delay-slot instruction is being compiled.
extern bool recInDelaySlot;
// How the block ends after the current instruction: 0 not yet, 1 a handler ended it, 2 with an
// event test through the dispatcher.
extern std::int32_t recBranchKind;
// The compile pc, respectively the instruction word, has been stored to cpuRegs for the current
// instruction.
extern bool recPcStored;
extern bool recCodeStored;
// Guest address of the block's first instruction.
extern std::uint32_t recBlockStart;
// Address just past the block's last instruction, and the target of the branch that ends it
// (0xFFFFFFFF when none).
extern std::uint32_t recBlockEnd;
extern std::uint32_t recBranchTarget;
// EE cycles counted for the instructions compiled so far, in eighths, before scaling.
extern std::uint32_t recBlockCycles;

// --- run-time frame -----------------------------------------------------------------------------

// The host address where the compiled code of one guest instruction word starts.
struct BASEBLOCK
{
	std::uintptr_t fnptr;
};

// Where the EE code area ends inside the code region, and the headroom kept free behind it for
// the out-of-line thunks emitted while running.
inline constexpr std::size_t EE_CODE_AREA_SIZE = 0x4000000;
inline constexpr std::size_t EE_CODE_HEADROOM = 0x10000;
// The largest thunk (a backpatched access); checked against the headroom before each one.
inline constexpr std::size_t EE_MAX_THUNK_SIZE = 256;

extern std::uint8_t* recCodePtr;
extern std::uint8_t* recCodeEnd;
// One element per 64 KB guest page: the entry of guest address a is the 8-byte word at
// recLUT[a >> 16] + 2 * a; a + recPhysLUT[a >> 16] is a's block key.
extern std::uintptr_t recLUT[0x10000];
extern std::uint32_t recPhysLUT[0x10000];

extern std::uint8_t recNeedsReset;
extern std::uint8_t recExitRequested;
extern std::uint8_t recExecuting;
// Highest block end address compiled since the last reset.
extern std::uint32_t recHighWater;

// The EE recompiler's blocks.
BlockList& recBlockList();
// The guest code of every block as it was compiled, indexed by physical address (EE RAM only):
// a new block compares the older blocks it overlaps against it.
inline constexpr std::size_t REC_SNAPSHOT_ALIGNMENT = 4096;
extern DynamicHeapArray<std::uint8_t, REC_SNAPSHOT_ALIGNMENT> recRamSnapshot;
// The per-instruction records of the block being compiled.
extern std::vector<EEInstInfo> InstCache;

// The stubs at the start of the code area.
struct RecStubs
{
	const std::uint8_t* eventTest;
	const std::uint8_t* dispatcher;
	const std::uint8_t* compile;
	const std::uint8_t* enter;
	const std::uint8_t* discardBlock;
	const std::uint8_t* resetPage;
	const std::uint8_t* badJump;
};
extern RecStubs recStubs;

// The entry of a guest address, and its block key.
inline BASEBLOCK* recEntryOf(std::uint32_t address)
{
	return reinterpret_cast<BASEBLOCK*>(recLUT[address >> 16] + static_cast<std::uintptr_t>(address) * 2);
}
inline std::uint32_t recBlockKey(std::uint32_t address)
{
	return address + recPhysLUT[address >> 16];
}

extern const CpuProvider recCpu;

void recReserve();
void recRelease();
void recRequestReset();
void recRunLoop();
void recRequestExit();
void recCancelInstruction();
// Leaves compiled code for the run loop's caller (after a debugger stop). Never returns.
[[noreturn]] void recLeaveCompiledCode();

// --- invalidation -------------------------------------------------------------------------------

// The entry of the block being compiled, which no clear drops; null between compilations.
extern BASEBLOCK* recCurrentEntry;
// Per 4 KB page of EE RAM: the instructions manual blocks have run there (a carry out resets
// the page), and how often the page was reset.
extern std::uint16_t manualPageWeight[];
extern std::uint8_t manualPageResets[];

// Drops every block that overlaps the guest range and puts the compile stub back into its
// entries. Runs inside the page-fault hook too (a write into a protected code page, also from
// host code): it allocates, frees, locks and logs nothing; what it cannot do there is done by
// recForgetDeadLinks at the next compilation.
void recClearRange(std::uint32_t address, std::uint32_t words);
// Called by the discard stub when a manual block found its code changed (key in ecx, size in
// edx), and by the page-reset stub when a manual page's weight overflowed (key in ecx).
KVEX_MS_ABI void recDiscardManualBlock(std::uint32_t key, std::uint32_t words) noexcept;
KVEX_MS_ABI void recResetCodePage(std::uint32_t key) noexcept;
// Forgets the link records inside the code of dropped blocks and logs the clearing failures the
// clears recorded since the last call.
void recForgetDeadLinks();
// Write protection of the block's page, or the self-check code of a manual block, emitted at the
// output pointer before the block's first instruction.
void recProtectBlockCode(std::uint32_t start, std::uint32_t words);
// Every page's weight and reset count back to 0, nothing pending (code area reset).
void recResetInvalidation();

// The full reset of the code area and the tables.
void recResetCodeArea();
// Builds the entry arrays and page tables for the current RAM size.
void recAllocTables();
// Out-of-line code at recCodePtr (a backpatch thunk): returns where it starts.
std::uint8_t* recBeginThunk();
void recEndThunk();

// --- block compilation --------------------------------------------------------------------------

// Compiles the block at start and stores it in start's entry. Called by the compile stub.
void recRecompile(std::uint32_t start);
void recCompileInstruction(bool delaySlot, bool swapped);
// Cycle charge, event check and the jump onward; target 0xFFFFFFFF: through the dispatcher.
void recEmitBlockEndTest(std::uint32_t target);
void recBranchToConstPc(std::uint32_t target);
void recBranchToPcInEax();
void recSaveBranchState();
void recRestoreBranchState();
bool recTryMoveDelaySlotBeforeBranch(std::uint32_t a, std::uint32_t b, std::uint32_t link, bool memory);
void recCallInterpreterFunc(void (*function)());
// A conditional branch (cpuRegs.code's offset) on a condition that emitCondition leaves in ZF
// (set: the condition holds); taken when the condition equals onTrue. Likely forms run the delay
// slot only when taken.
void recCompileConditionBranch(void (*emitCondition)(), bool onTrue, bool likely);
// The two paths of a conditional branch whose not-taken jump (a rel32 field) is emitted: the
// delay slot (unless it was moved before the branch) and the exit to the target, then the
// not-taken path from there, which a likely branch starts after the delay slot.
void recCompileBranchPaths(std::uint8_t* notTakenJump, std::uint32_t target, std::uint32_t fallthrough, bool moved, bool likely);
void recCallInterpreterAndTestEvents(void (*function)());
// The scaled charge of the cycles counted so far; the unscaled remainder stays counted.
std::uint32_t eeComputeBlockCycleCharge();
// The charge of c counted cycles under the current EECycleRate, without changing anything.
std::uint32_t eeCycleChargeOf(std::uint32_t c);
void recCompileSyscall();
// The instruction word at a guest address, 0 where no memory is mapped.
std::uint32_t recReadCodeWord(std::uint32_t address);
void recCompileBreak();

// Debugger hooks before the instruction at pc (not a delay slot): the breakpoint check, or the
// memory-check range tests of its access (or its delay slot's).
void recCompileDebugHooks(std::uint32_t pc);
// Range tests of one access (instruction word, bits accessed, store or load) against every
// active memory check.
void recEmitMemcheck(std::uint32_t word, std::uint32_t bits, bool store);
// Called by compiled code: stop when a breakpoint at the pc (or in its delay slot) is hit, or
// when memory check `index` is hit. Neither returns on a stop.
KVEX_MS_ABI void recBreakpointCheck() noexcept;
KVEX_MS_ABI void recMemcheckHit(std::uint32_t index) noexcept;

// After a VU0 macro word is compiled: warns when the rest of the block reads a Q value or a flag
// that the word has not produced yet on the hardware.
void recCheckCop2Hazards(std::uint32_t word);

// The recompile handler of an opcode record; null while it still runs its interpreter body.
using RecHandler = void (*)();
RecHandler recHandlerFor(const R5900Opcode& op);

// Host functions that only generated code calls.
KVEX_MS_ABI void recEventTestHandler() noexcept;
// Reason 0: a jump to a page without code memory; 1: to an unaligned address. Never returns.
KVEX_MS_ABI void recBadJumpHandler(std::uint32_t reason) noexcept;
