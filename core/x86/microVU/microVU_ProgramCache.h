#pragma once

#include "core/x86/microVU/microVU.h"

#include <cstdint>
#include <vector>

// The program cache of one unit. A program is compiled once per distinct content of the micro
// memory ranges it covers: per start address a list of programs, each with a copy of those
// ranges; inside a program, per pair address a table of block variants keyed by the pipeline
// state at entry. Quick references skip the list search (and the memory compare) until the next
// Clear, and each block's jump cache skips even that for its register jumps.

// A range [start, end) of micro-memory bytes the program was compiled from.
struct CoveredRange
{
	std::int32_t start;
	std::int32_t end;
};

struct alignas(64) CachedMicroProgram
{
	// The micro memory at the same offsets; only the covered ranges are filled.
	std::uint32_t data[4096];
	BlockVariantTable* blockTables[MICRO_MAX_PROGRAM_SLOTS];
	std::vector<CoveredRange>* ranges;
	std::uint32_t startIndex;
	std::uint32_t number;
};

// A stored block: the block record followed by the next block of its list.
struct alignas(32) VUBlockNode
{
	VUBlock block;
	VUBlockNode* next;
};

struct BlockVariantTable
{
	struct KeyEntry
	{
		VUBlockNode* block;
		std::uint64_t key;
	};

	// Blocks found by their quick key alone, in insertion order.
	VUBlockNode* quickHead;
	VUBlockNode* quickTail;
	// Blocks that need a whole-state match, most recently hit first.
	VUBlockNode* exactHead;
	VUBlockNode* exactTail;
	// Every block of both lists with its quick key, in insertion order.
	std::vector<KeyEntry> keys;
	std::uint32_t quickCount;
	std::uint32_t exactCount;
};

// The first 8 bytes of a state as one little-endian word.
std::uint64_t mVUquickKey(const VUPipelineState& state);

VUBlock* mVUsearchBlock(MicroVUState& mVU, BlockVariantTable& table, const VUPipelineState& state);
// Stores a copy of the block unless one for the same state is there; returns the stored block.
VUBlock* mVUaddBlock(MicroVUState& mVU, BlockVariantTable& table, const VUBlock& block);

// The host entry for a block start: found, or compiled. A null table is created on demand in the
// current program's slot of the (masked) pc.
std::uint8_t* mVUfetchBlock(MicroVUState& mVU, std::uint32_t pc, BlockVariantTable* table, const VUPipelineState& state);
// The program search of a run or a register jump: pc is the block start, the list is the one of
// the unit's recorded start pc.
std::uint8_t* mVUsearchProgram(MicroVUState& mVU, std::uint32_t pc, const VUPipelineState& state);

// Called by compiled register jumps: the host entry of the target (a byte address) for the
// calling block's end state.
std::uint8_t* mVUresolveJumpVU0(std::uint32_t targetPc, VUBlock* caller);
std::uint8_t* mVUresolveJumpVU1(std::uint32_t targetPc, VUBlock* caller);

// Test seam: program searches the jump resolvers ran (jump-cache misses), per unit.
extern std::uint32_t mVUresolverSearchesForTest[2];

// A block's register-jump cache, as the cache frees it.
MicroJumpCacheEntry* mVUnewJumpCache();

// The block compiler's entry: compiles the block of (pc, state) into the current program.
std::uint8_t* mVUcompileBlock(MicroVUState& mVU, std::uint32_t pc, const VUPipelineState& state);
// The end of a run at a pair address: TPC stored, the unit no longer busy (unless VU1 runs on
// the VU thread), then the exit dispatcher. For block bodies given through the compile hook.
void mVUemitEndOfRun(MicroVUState& mVU, std::uint32_t pc);
