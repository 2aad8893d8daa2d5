#pragma once

#include "common/emitter/GeneralPurpose.h"
#include "core/x86/microVU/microVU.h"

#include <cstdint>
#include <vector>

// The branch and jump instructions of the lower unit and the block exits they lead to. A branch
// generator never transfers control itself: its pair and the delay slot after it end the block,
// and the exit emitted after the delay slot links the successor blocks (direct jumps, blocks
// compiled in place, or the run-time jump resolver for register jumps). At a block end the flag
// look-ahead walks the successors without emitting code to learn which flag instances they read.

// Names by branch kind & 15, for messages.
extern const char mVUbranchNames[16][8];

// Generators, reached through the lower opcode table as (unit, pass).
void mVU_B(MicroVUState& mVU, int pass);
void mVU_BAL(MicroVUState& mVU, int pass);
void mVU_JR(MicroVUState& mVU, int pass);
void mVU_JALR(MicroVUState& mVU, int pass);
void mVU_IBEQ(MicroVUState& mVU, int pass);
void mVU_IBNE(MicroVUState& mVU, int pass);
void mVU_IBLTZ(MicroVUState& mVU, int pass);
void mVU_IBGTZ(MicroVUState& mVU, int pass);
void mVU_IBLEZ(MicroVUState& mVU, int pass);
void mVU_IBGEZ(MicroVUState& mVU, int pass);

// Records the kind of the branch at pc, or removes a branch to the pair right after its delay
// slot (noOptimise nonzero keeps it).
void mVUsetBranchKind(MicroVUState& mVU, int pass, std::uint32_t kind, std::uint32_t noOptimise);
// The destination words of a conditional branch that has a branch in its delay slot or sits in
// one (eax holds the compare value).
void mVUemitEvilConditional(MicroVUState& mVU, x86Emitter::Condition taken);
// The JR/JALR destination (a byte address) into the branch words.
void mVUemitJumpTarget(MicroVUState& mVU);
// Whether the conditional branch at pc reads an older value of VI reg (written just before it):
// marks the write to back up the old value and sets *flag.
void mVUanalyzeBranchViDelay(MicroVUState& mVU, std::uint32_t reg, bool* flag);

// Branch addresses of the branch whose lower word is at pc (word index): the target word, and
// the byte addresses of the target and of the pair after the delay slot.
std::uint32_t mVUbranchTargetWord(const MicroVUState& mVU, std::uint32_t pc, std::uint32_t word);
std::uint32_t mVUbranchTargetAddress(const MicroVUState& mVU);
std::uint32_t mVUnotTakenAddress(const MicroVUState& mVU);

// Block exits, emitted after the delay slot with pc at the branch pair's lower word.
void mVUendUnconditionalBranch(MicroVUState& mVU, const VUFlagCycles& flagCycles);
void mVUendConditionalBranch(MicroVUState& mVU, const VUFlagCycles& flagCycles, x86Emitter::Condition taken);
void mVUendRegisterJump(MicroVUState& mVU, const VUFlagCycles& flagCycles);
void mVUemitDynamicJumpExit(MicroVUState& mVU, const VUFlagCycles& flagCycles, bool evil);
// The x86 condition under which a conditional branch kind (3-8) is taken.
x86Emitter::Condition mVUbranchCondition(std::uint32_t kind);

// Whether a successor may still be compiled in place: compiles nested deeper than this link
// their successors through the jump resolver instead, so guest code cannot exhaust the stack.
inline constexpr std::uint32_t MICRO_MAX_NESTED_COMPILES = 64;
bool mVUcanNestCompile(const MicroVUState& mVU);
// Counts the nested compiles of a unit while alive (mVUcompileBlock holds one).
class MicroNestedCompile
{
public:
	explicit MicroNestedCompile(const MicroVUState& mVU);
	~MicroNestedCompile();
	MicroNestedCompile(const MicroNestedCompile&) = delete;
	MicroNestedCompile& operator=(const MicroNestedCompile&) = delete;

private:
	std::uint32_t m_unit;
};
// Leaves for a successor at a known address through the jump resolver, for block and entry
// state given (the link set-up is already emitted).
void mVUemitResolverLink(MicroVUState& mVU, VUBlock* block, const VUPipelineState& state, std::uint32_t address);

// Flag look-ahead at a block end (pc at the branch pair's upper word): which flag kinds the
// successors read, into the working state's exactMatch.
void mVUflagLookAheadAtBlockEnd(MicroVUState& mVU);
void mVUflagLookAhead(MicroVUState& mVU, std::uint32_t startPc, std::uint32_t count, std::uint32_t found,
	std::vector<std::uint32_t>& visited);
