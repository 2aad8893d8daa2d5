/*
 * Finds the host code for a micro-memory address and pipeline state, compiling it when no stored
 * program or block fits. A run enters at mVUsearchProgram; a compiled register jump gets there
 * through ResolveJump, which first records the target as the unit's start pc. The search settles
 * currentProgram, then mVUfetchBlock looks for a block variant in that program's table and calls
 * mVUcompileBlock on a miss. The order matters: a null table is created inside currentProgram, so
 * that must be set before the fetch.
 */
#include "core/x86/microVU/microVU_ProgramCache.h"

#include "common/Logging.h"
#include "common/emitter/Output.h"
#include "core/VU/VU.h"

#include <cstring>

std::uint32_t mVUresolverSearchesForTest[2] = {};

namespace
{
	// Relaxed keys ignore the MAC bit of exactMatch and the next MAC-flag write instance.
	constexpr std::uint64_t RELAXED_KEY_IGNORED_BITS = 0x3002;

	VURegisters& Record(const MicroVUState& mVU)
	{
		return mVU.vuIndex ? vu1Regs : vu0Regs;
	}

	// Start pcs and jump targets index tables of one slot per pair; an address beyond micro
	// memory wraps like the unit's program counter does.
	std::uint32_t SlotOf(const MicroVUState& mVU, std::uint32_t pc)
	{
		// The mask wraps and aligns in one step, which needs a power-of-two size: with 0x1000
		// bytes, pc 0x100D becomes 8 and gives slot 1.
		return (pc & (mVU.microMemSize - 8)) / 8;
	}

	bool SameContent(const MicroVUState& mVU, const CachedMicroProgram& program)
	{
		const auto* data = reinterpret_cast<const std::uint8_t*>(program.data);
		const std::uint8_t* micro = Record(mVU).microMem;
		for (const CoveredRange& range : *program.ranges)
		{
			// A range opened and never closed covers nothing yet.
			if (range.end <= range.start)
				continue;
			if (std::memcmp(data + range.start, micro + range.start, static_cast<std::size_t>(range.end - range.start)) != 0)
				return false;
		}
		return true;
	}

	// Runs before the new program is put in its list, hence the + 1 on the length.
	void LogNewProgram(const MicroVUState& mVU, const CachedMicroProgram& program, std::size_t listLength)
	{
		const double used = static_cast<double>(mVU.codeWritePtr - mVU.codeStart);
		const double room = static_cast<double>(mVU.codeLimit - mVU.codeStart);
		Logging::VerboseColourPrintf(static_cast<ConsoleColour>(static_cast<int>(ConsoleColour::Magenta) + static_cast<int>(mVU.vuIndex)),
			"microVU%d: Cached Prog = [%03d] [PC=%04x] [List=%02d] (Cache=%3.3f%%) [%3.1fmb]", static_cast<int>(mVU.vuIndex),
			static_cast<int>(program.number), Record(mVU).startPc & ~7u, static_cast<int>(listLength + 1), 100.0 * used / room,
			used / 1048576.0);
	}

	void Append(VUBlockNode*& head, VUBlockNode*& tail, VUBlockNode* node)
	{
		if (tail)
			tail->next = node;
		else
			head = node;
		tail = node;
	}

	std::uint8_t* ResolveJump(MicroVUState& mVU, std::uint32_t targetPc, VUBlock* caller)
	{
		// mVUsearchProgram picks its program list by the recorded start pc, so this store must
		// come before the search.
		Record(mVU).startPc = targetPc;
		const std::uint32_t i = SlotOf(mVU, targetPc);
		MicroJumpCacheEntry* const cache = caller->jumpCache;
		// A cached entry counts only while its program is still the quick reference for the
		// target. Once that reference is reset or names another program, the jump searches again.
		if (cache && cache[i].program && cache[i].program == mVU.quickRefs[i].program)
			return cache[i].entry;
		mVUresolverSearchesForTest[mVU.vuIndex & 1]++;
		std::uint8_t* const entry = mVUsearchProgram(mVU, targetPc, caller->endState);
		// The quick reference is read after the search, because the search is what fills it.
		if (cache)
			cache[i] = {mVU.quickRefs[i].program, entry};
		return entry;
	}
} // namespace

std::uint64_t mVUquickKey(const VUPipelineState& state)
{
	std::uint64_t key;
	std::memcpy(&key, &state, sizeof(key));
	return key;
}

VUBlock* mVUsearchBlock(MicroVUState& mVU, BlockVariantTable& table, const VUPipelineState& state)
{
	if (state.exactMatch)
	{
		// A code pointer is made from a pointer without const: clang refuses to cast the const away.
		const auto compare = reinterpret_cast<MicroCompareStateFn>(const_cast<std::uint8_t*>(mVU.compareStateRoutine));
		VUBlockNode* previous = nullptr;
		for (VUBlockNode* node = table.exactHead; node; previous = node, node = node->next)
		{
			// The generated routine returns 0 for equal states.
			if (compare(&state, &node->block.state) != 0)
				continue;
			// Most recently hit first.
			if (previous)
			{
				// Unlinks the hit before relinking it at the head, since node->next is overwritten
				// below. With A, B, C and a hit on C, B becomes the tail and the list reads C, A,
				// B.
				previous->next = node->next;
				if (table.exactTail == node)
					table.exactTail = previous;
				node->next = table.exactHead;
				table.exactHead = node;
			}
			return &node->block;
		}
		return nullptr;
	}

	const std::uint64_t key = mVUquickKey(state);
	const std::uint64_t ignored = mVU.compile.statusFlagHack ? RELAXED_KEY_IGNORED_BITS : 0;
	for (const BlockVariantTable::KeyEntry& entry : table.keys)
	{
		// The XOR leaves the differing bits. With the hack on, keys that differ in bits 1, 12 or
		// 13 alone still match, and the earliest added one wins.
		if (((entry.key ^ key) & ~ignored) == 0)
			return entry.block ? &entry.block->block : nullptr;
	}
	return nullptr;
}

VUBlock* mVUaddBlock(MicroVUState& mVU, BlockVariantTable& table, const VUBlock& block)
{
	if (VUBlock* const found = mVUsearchBlock(mVU, table, block.state))
		return found;
	// Nodes are allocated one by one, so the returned pointer stays valid when the keys vector
	// grows.
	auto* const node = new VUBlockNode{block, nullptr};
	if (block.state.exactMatch)
	{
		Append(table.exactHead, table.exactTail, node);
		table.exactCount++;
	}
	else
	{
		Append(table.quickHead, table.quickTail, node);
		table.quickCount++;
	}
	table.keys.push_back({node, mVUquickKey(block.state)});
	return &node->block;
}

std::uint8_t* mVUfetchBlock(MicroVUState& mVU, std::uint32_t pc, BlockVariantTable* table, const VUPipelineState& state)
{
	std::uint32_t start = pc;
	if (!table)
	{
		// Only this path masks the pc; a caller that passes a table gets its pc handed to the
		// compiler unchanged.
		start = pc & (mVU.microMemSize - 8);
		BlockVariantTable*& slot = mVU.currentProgram->blockTables[start / 8];
		if (!slot)
			slot = new BlockVariantTable();
		table = slot;
	}
	if (VUBlock* const block = mVUsearchBlock(mVU, *table, state))
		return block->entry;
	return mVUcompileBlock(mVU, start, state);
}

std::uint8_t* mVUsearchProgram(MicroVUState& mVU, std::uint32_t pc, const VUPipelineState& state)
{
	const std::uint32_t i = SlotOf(mVU, Record(mVU).startPc);
	const std::uint32_t slot = SlotOf(mVU, pc);
	ProgramQuickRef& quick = mVU.quickRefs[i];
	if (quick.program)
	{
		mVU.currentProgram = quick.program;
		// The table is read again on each call because pc may differ from the previous one. It can
		// be null, in which case mVUfetchBlock creates it in currentProgram.
		quick.blockTable = quick.program->blockTables[slot];
		return mVUfetchBlock(mVU, pc, quick.blockTable, state);
	}

	MicroProgramList& list = *mVU.programLists[i];
	for (auto it = list.begin(); it != list.end(); ++it)
	{
		CachedMicroProgram* const program = *it;
		if (!SameContent(mVU, *program))
			continue;
		mVU.currentProgram = program;
		mVU.cacheCleared = 0;
		quick = {program->blockTables[slot], program};
		// The matched program moves to the front, so the next search of this list compares it
		// first.
		list.erase(it);
		list.push_front(program);
		return mVUfetchBlock(mVU, pc, quick.blockTable, state);
	}

	// The parentheses zero the record, so its block tables start out null.
	auto* const program = new CachedMicroProgram();
	program->ranges = new std::vector<CoveredRange>();
	program->startIndex = i;
	program->number = static_cast<std::uint32_t>(mVU.programCount++);
	mVU.cacheCleared = 0;
	LogNewProgram(mVU, *program, list.size());
	mVU.currentProgram = program;
	std::uint8_t* const entry = mVUfetchBlock(mVU, pc, nullptr, state);
	// Set after the fetch, which creates the table for this slot; read earlier, the pointer would
	// still be null.
	quick = {program->blockTables[slot], program};
	list.push_front(program);
	return entry;
}

std::uint8_t* mVUresolveJumpVU0(std::uint32_t targetPc, VUBlock* caller)
{
	return ResolveJump(microVU0, targetPc, caller);
}

std::uint8_t* mVUresolveJumpVU1(std::uint32_t targetPc, VUBlock* caller)
{
	return ResolveJump(microVU1, targetPc, caller);
}

MicroJumpCacheEntry* mVUnewJumpCache()
{
	// The trailing parentheses null each program pointer, which ResolveJump takes as a miss.
	return new MicroJumpCacheEntry[MICRO_JUMP_CACHE_ENTRIES]();
}
