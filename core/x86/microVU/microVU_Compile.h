#pragma once

#include "core/x86/microVU/microVU.h"

#include <cstddef>
#include <cstdint>

// The pieces of the block compiler that its parts share: the instruction fields, the compile-time
// pipeline, the flag instances, the block ends and the opcode tables. Everything runs at compile
// time on the thread that compiles for the unit and emits at the emitter's output pointer.

namespace mVUfield
{
	// Upper and vector lower words.
	inline std::uint32_t Ft(std::uint32_t word) { return (word >> 16) & 31; }
	inline std::uint32_t Fs(std::uint32_t word) { return (word >> 11) & 31; }
	inline std::uint32_t Fd(std::uint32_t word) { return (word >> 6) & 31; }
	// x = 8, y = 4, z = 2, w = 1.
	inline std::uint32_t Dest(std::uint32_t word) { return (word >> 21) & 15; }
	inline std::uint32_t Bc(std::uint32_t word) { return word & 3; }
	inline bool IsSingleField(std::uint32_t mask) { return mask == 8 || mask == 4 || mask == 2 || mask == 1; }
} // namespace mVUfield

// Upper-word bits.
inline constexpr std::uint32_t VU_UPPER_I_BIT = 1u << 31;
inline constexpr std::uint32_t VU_UPPER_E_BIT = 1u << 30;
inline constexpr std::uint32_t VU_UPPER_M_BIT = 1u << 29;
inline constexpr std::uint32_t VU_UPPER_D_BIT = 1u << 28;
inline constexpr std::uint32_t VU_UPPER_T_BIT = 1u << 27;
// The upper word that sits in an unassigned slot and is still accepted silently.
inline constexpr std::uint32_t VU_ACCEPTED_UNKNOWN_WORD = 0x8000033C;

// Register numbers the allocator knows besides the VF registers.
inline constexpr std::int32_t MICRO_REG_ACC = 32;
inline constexpr std::int32_t MICRO_REG_I = 33;

// Status-flag internal layout bits the generators write.
inline constexpr std::uint32_t MICRO_STATUS_DIV_BITS_CLEAR = 0xFFF3FFFF;

// Generator passes.
enum MicroPass : int
{
	MICRO_PASS_ANALYSE = 0,
	MICRO_PASS_EMIT = 1,
	MICRO_PASS_FLAG_SCAN = 3,
};

// Compile position.
VURegisters& mVUrecord(const MicroVUState& mVU);
// The word at the compiler's pc (re-read into codeWord).
void mVUloadCodeWord(MicroVUState& mVU);
// pc += delta (words), masked, and the word re-read.
void mVUstepPc(MicroVUState& mVU, std::int32_t delta);
// The pair address (bytes) of the compiler's pc.
std::uint32_t mVUpairAddress(const MicroVUState& mVU);
// The pair record of the compiler's pc.
VUPairInfo& mVUcurrentPair(MicroVUState& mVU);

// Per-field 4-bit counters of the pipeline state's vfCycles; field 0 x ... 3 w.
std::uint32_t mVUvfCounter(const std::uint8_t* cycles, std::uint32_t reg, std::uint32_t field);
void mVUsetVfCounter(std::uint8_t* cycles, std::uint32_t reg, std::uint32_t field, std::uint32_t value);

// Compile-time pipeline.
void mVUadvanceCycles(MicroVUState& mVU, std::uint32_t n);
void mVUcompileBranchTarget(MicroVUState& mVU, std::uint32_t targetPc);
void mVUtrimEndState(MicroVUState& mVU);
void mVUemitCycleCheck(MicroVUState& mVU, const VUFlagCycles& flagCycles);
void mVUemitTBitStop(MicroVUState& mVU, const VUFlagCycles& flagCycles);
// TEST of the unit's T-bit enable with the stop marks; returns the JZ field that skips the
// caller's stop code (set its target after that code).
std::uint8_t* mVUemitTBitTest(MicroVUState& mVU);
void mVUtrackProgramRange(MicroVUState& mVU, std::int32_t pc, bool isStart);
// Code-area bytes a block is compiled only with: its worst case. With less left before the end
// of the area, the block becomes an exit that leaves the run with the state it was entered with
// and has the instance reset.
std::size_t mVUblockWorstCase(const MicroVUState& mVU, const VUPipelineState& entry);

// Flag instances.
std::uint32_t mVUfindFlagInstance(const std::int32_t cycles[4], std::int32_t at);
// b[0..3] and the run count n (1-4).
std::uint32_t mVUsortFlagInstances(const std::int32_t cycles[4], std::int32_t at, std::uint32_t b[4]);
void mVUsetupFlagInstances(MicroVUState& mVU, VUFlagCycles& flagCycles);
// The flag cycle table as it stands after a pair of the block (its pair number): a stop in the
// middle of a block leaves with the instances written up to there.
void mVUflagCyclesUpTo(MicroVUState& mVU, std::uint32_t lastPair, VUFlagCycles& flagCycles);
void mVUemitBlockLinkSetup(MicroVUState& mVU, const VUFlagCycles& flagCycles);
// Status normalised into VI16, MAC into VI17, clip into VI18, then the instance arrays: kept
// (saved form) or collapsed to the final values (final form).
void mVUemitFlagWriteBack(MicroVUState& mVU, std::uint32_t fS, std::uint32_t fM, std::uint32_t fC, bool finalForm);

// Program ends and register write-back.
void mVUemitProgramEnd(MicroVUState& mVU, const VUFlagCycles& flagCycles, int mode);
void mVUemitTBitProgramEnd(MicroVUState& mVU, const VUFlagCycles& flagCycles, int mode);
void mVUwriteBackAllRegs(MicroRegAllocator& regAlloc);
void mVUflushAllRegs(MicroRegAllocator& regAlloc, bool release);
// The notification on the VU thread (T-bit stop or end) and the jump to the exit dispatcher.
void mVUemitExitJump(const MicroVUState& mVU, bool tBit);
void mVUnotifyEBit();
void mVUnotifyTBit();
void mVUsaveHostCallRegs(MicroRegAllocator& regAlloc);
void mVUrestoreHostCallRegs(MicroRegAllocator& regAlloc);

// Pair issue.
void mVUmergePairStalls(MicroVUState& mVU);
void mVUemitInstructionPair(MicroVUState& mVU);

// Opcode tables.
using mVUopEntry = void (*)(MicroVUState& mVU, int pass);
extern const mVUopEntry mVUupperTable[64];
extern const mVUopEntry mVUupperSpecialTables[4][32];
extern const mVUopEntry mVUlowerTable[128];
extern const mVUopEntry mVUlowerSpecialTable[64];
extern const mVUopEntry mVUlowerSpecialSubTables[4][32];
// The entry the tables give for codeWord as an upper or a lower word, called with a pass.
void mVUcallUpper(MicroVUState& mVU, int pass);
void mVUcallLower(MicroVUState& mVU, int pass);
// The final entry (after every special-table level) of a word, for tests and the disassembly of
// failures.
mVUopEntry mVUresolveUpperEntry(std::uint32_t word);
mVUopEntry mVUresolveLowerEntry(std::uint32_t word);

void mVU_Unknown(MicroVUState& mVU, int pass);
void mVU_NOP(MicroVUState& mVU, int pass);
void mVU_MOVE(MicroVUState& mVU, int pass);
