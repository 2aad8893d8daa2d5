#pragma once

#include "common/emitter/GeneratedCode.h"
#include "core/VU/VUmicro.h"
#include "core/x86/microVU/microVU_PairInfo.h"

#include <cstddef>
#include <cstdint>
#include <deque>

// The microVU recompiler: one instance per vector unit, each a global record (MicroVUState) that
// generated code addresses directly, plus a provider object through which the VM and the VU
// services drive it. A reset writes five routines at the start of the unit's code area (the start
// and exit dispatchers around a run, the VU-thread wait, the pipeline-state copy and compare);
// compiled programs follow them and are found again through the program cache
// (microVU_ProgramCache.h).

class MicroRegAllocator;
struct BlockVariantTable;
struct CachedMicroProgram;
struct ProgramQuickRef;

// The pipeline state a block is compiled for. Blocks are looked up by it (its first 8 bytes are
// the quick key) and the last one of each unit goes into save states, so its layout is fixed.
struct alignas(16) VUPipelineState
{
	// Bit 0 status, 1 MAC, 2 clip: those flag instances must match exactly, and the state is then
	// compared whole; bit 3 is scratch of the flag scan.
	std::uint8_t exactMatch;
	// Bits 2-3, 4-5, 6-7: next status, MAC and clip flag write instance.
	std::uint8_t flagInstanceInfo;
	std::uint8_t qCycles;
	std::uint8_t pCycles;
	std::uint8_t xgkickDelay;
	std::uint8_t viBackupReg;
	// 0 normal; 1 one pair that ends the program; 2 one pair that ends with a pending jump.
	std::uint8_t blockKind;
	std::uint8_t rCycles;
	std::uint32_t xgkickCycles;
	std::uint8_t reserved;
	std::uint8_t vi15Known;
	std::uint16_t vi15Value;
	std::uint8_t viCycles[16];
	// Per VF register two bytes of 4-bit counters: x, y in the first, z, w in the second.
	std::uint8_t vfCycles[64];
};
static_assert(sizeof(VUPipelineState) == 96 && offsetof(VUPipelineState, xgkickCycles) == 8);
static_assert(offsetof(VUPipelineState, vi15Value) == 14 && offsetof(VUPipelineState, viCycles) == 16);
static_assert(offsetof(VUPipelineState, vfCycles) == 32);

// One entry of a block's register-jump cache: the program the entry was found in and its code.
struct MicroJumpCacheEntry
{
	CachedMicroProgram* program;
	std::uint8_t* entry;
};
inline constexpr std::uint32_t MICRO_JUMP_CACHE_ENTRIES = 2048;

// A compiled block: the state it was compiled for, the state at its jump exit, its code and its
// register-jump cache (null, or MICRO_JUMP_CACHE_ENTRIES entries by target pc / 8).
struct alignas(16) VUBlock
{
	VUPipelineState state;
	VUPipelineState endState;
	std::uint8_t* entry;
	MicroJumpCacheEntry* jumpCache;
};

// The block compiler's working state, one per unit; nested compiles reuse it from their start.
struct VUCompileState
{
	// block.state is the working pipeline state of a compile.
	VUBlock block;
	// The block stored for the compile in progress.
	VUBlock* currentBlock;
	VUTempPipeInfo temp;
	// By pair number (word index / 2).
	VUPairInfo pairs[MICRO_MAX_PAIRS];
	VUConstInfo viConst[16];
	std::uint8_t pendingBranch;
	std::uint32_t cycles;
	std::uint32_t count;
	// Word indexes.
	std::uint32_t pc;
	std::uint32_t startPc;
	// The vuFlagHack setting at the start of the compile: selects the relaxed key comparison.
	std::uint32_t statusFlagHack;
};

// Start index (start pc / 8) -> the programs compiled from that start, most recent first.
using MicroProgramList = std::deque<CachedMicroProgram*>;

// Per start index: the block table and program of the last match; both null: search the list.
struct ProgramQuickRef
{
	BlockVariantTable* blockTable;
	CachedMicroProgram* program;
};

inline constexpr std::uint32_t MICRO_MAX_PROGRAM_SLOTS = 2048;

// One per unit, alive for the whole process. Generated code addresses its fields absolutely.
struct alignas(64) MicroVUState
{
	std::uint32_t macFlagInstances[4];
	std::uint32_t clipFlagInstances[4];
	// Slot n for xmm n; slot 15 keeps Q/P across the jump resolver's call.
	alignas(16) std::uint8_t xmmSaveArea[16][16];
	std::uint32_t vuIndex;
	std::uint32_t macroMode;
	std::uint32_t microMemSize;
	std::uint32_t programWords;
	std::uint32_t programWordMask;
	VUCompileState compile;
	MicroProgramList* programLists[MICRO_MAX_PROGRAM_SLOTS];
	ProgramQuickRef quickRefs[MICRO_MAX_PROGRAM_SLOTS];
	CachedMicroProgram* currentProgram;
	std::int32_t programCount;
	std::int32_t cacheCleared;
	std::uint8_t* codeWritePtr;
	std::uint8_t* codeStart;
	std::uint8_t* codeLimit;
	VUPipelineState lastPipelineState;
	MicroRegAllocator* regAlloc;
	std::uint8_t* codeAreaStart;
	const std::uint8_t* startDispatcher;
	const std::uint8_t* exitDispatcher;
	const std::uint8_t* compareStateRoutine;
	const std::uint8_t* waitVuThreadRoutine;
	const std::uint8_t* copyStateRoutine;
	std::uint32_t codeWord;
	std::uint32_t divFlagWord;
	std::uint32_t viBackupValue;
	std::uint32_t viXgkickValue;
	std::uint32_t branchValue;
	std::uint32_t firstBranchTarget;
	std::uint32_t evilBranchTarget;
	std::uint32_t evilChainTarget;
	std::uint32_t pInstance;
	std::uint32_t qInstance;
	std::int32_t totalCycles;
	// Counted down by compiled code; after a run, the cycles the run took.
	std::int32_t cyclesLeft;
	// Set when a run filled the code area: the instance is reset once the run has returned
	// (resetting inside the exit dispatcher would rewrite it while it runs).
	std::uint32_t resetPending;
	// The destination of an evil jump that ends the program, kept across the end sequence.
	std::uint32_t evilJumpDestination;
};

// Defined once, in the library (microVU.cpp): generated code reaches them with 32-bit
// displacements, so they must lie in the library's image, not in each program that includes this
// header.
extern MicroVUState microVU0;
extern MicroVUState microVU1;

// The record of a unit by index (0 or 1).
MicroVUState& mVUstate(std::uint32_t vuIndex);

// Routine types. All follow the Windows x64 convention.
using MicroStartDispatcherFn = void(KVEX_MS_ABI*)(std::uint32_t startPc, std::uint32_t cycles);
using MicroCompareStateFn = std::uint32_t(KVEX_MS_ABI*)(const VUPipelineState* a, const VUPipelineState* b);

// Compiled code may not pass this far into the area: what one run can compile must fit the rest,
// since the limit is tested only when a run leaves.
inline constexpr std::size_t MICRO_CODE_LIMIT_MARGIN = 16 * 1024 * 1024;

// Rewrites the generated routines at the start of the unit's area and empties its program cache.
void mVUresetInstance(MicroVUState& mVU);
// Frees every program and list of the unit; a later reset builds the lists again.
void mVUfreeAllPrograms(MicroVUState& mVU);

// Called by the dispatchers: the host entry to run from, and the accounting after a run.
std::uint8_t* mVUenterVU0(std::uint32_t startPc, std::uint32_t cycles);
std::uint8_t* mVUenterVU1(std::uint32_t startPc, std::uint32_t cycles);
void mVUleaveVU0();
void mVUleaveVU1();
// Called by compiled code at a program end: zero the last pipeline state unless the cache was
// cleared since the last search.
void mVUresetLastStateVU0();
void mVUresetLastStateVU1();
// Waits for the VU thread (called through the wait routine).
void mVUwaitVuThreadCallback();

// Whether VU1 runs on the VU thread (EnableVU1 and vuThread).
bool mVUvu1OnThread();
// Whether the unit's dispatchers switch the host control word (decided at generation).
bool mVUneedsMxcsrSwitch(std::uint32_t vuIndex);

// Test seams. The block compiler hook emits a block's body at the output pointer in place of the
// compiler (the block is already registered); the wait target replaces the function the wait
// routine calls (read when the routine is generated); the code-area size shrinks the area the
// next reset uses (0: the whole area).
using MicroCompileHook = void (*)(MicroVUState& mVU, std::uint32_t pc, const VUPipelineState& state);
extern MicroCompileHook mVUcompileBlockHook;
extern const void* mVUwaitCallTargetForTest;
extern std::size_t mVUcodeAreaSizeForTest;

class recMicroVU0 final : public BaseVUmicroCPU
{
public:
	recMicroVU0() : BaseVUmicroCPU(0, false) {}
	~recMicroVU0() override;

	const char* GetShortName() const override { return "mVU0"; }
	const char* GetLongName() const override { return "microVU0 Recompiler"; }
	void Shutdown() override;
	// The VM's reset: ResetRecompiler.
	void Reset() override { ResetRecompiler(); }
	void ResetRecompiler();
	void Execute(std::uint32_t cycles) override;
	void Step() override {}
	void Clear(std::uint32_t address, std::uint32_t size) override;
	void ResumeXgkick() override {}
};

class recMicroVU1 final : public BaseVUmicroCPU
{
public:
	recMicroVU1() : BaseVUmicroCPU(1, false) {}
	~recMicroVU1() override;

	const char* GetShortName() const override { return "mVU1"; }
	const char* GetLongName() const override { return "microVU1 Recompiler"; }
	void Shutdown() override;
	void Reset() override { ResetRecompiler(); }
	void ResetRecompiler();
	void Execute(std::uint32_t cycles) override;
	void Step() override {}
	void Clear(std::uint32_t address, std::uint32_t size) override;
	// Nothing calls it: XGKICK transfers are resumed by compiled code.
	void ResumeXgkick() override {}
};

extern recMicroVU0 CpuMicroVU0;
extern recMicroVU1 CpuMicroVU1;
