/*
 * Drives the microVU program cache with fake blocks and checks which program and block each run
 * picks. A fake block records the 16 bytes it claims to be built from and emits code that stores
 * its number, so after a run s_lastBlock tells which block executed, while compiledBlocks tells
 * whether one was compiled. A lookup goes from the start address to a program list, from there to
 * a program whose recorded bytes still match micro memory, and then by pc and pipeline state to a
 * block. Later tests cover jump caches, the freeing of the lists and a start address past the end
 * of memory.
 */
#include "MicroVUTestFixture.h"

#include "LogCapture.h"

#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/Output.h"
#include "core/VU/VU.h"
#include "core/x86/microVU/microVU_ProgramCache.h"

#include <cstring>
#include <string>

using namespace x86Emitter;

namespace kvex::test::mvu
{
	namespace
	{
		// Bytes each test block claims to be compiled from, from its start.
		constexpr std::int32_t BLOCK_BYTES = 16;

		// Written by the generated code when it runs, not while it is compiled, so a block found
		// in the cache reports its number just as a new one does.
		std::uint32_t s_lastBlock = 0;

		// A block that covers BLOCK_BYTES of micro memory from its start (as the compiler records
		// what it read) and notes its number when it runs.
		void CoveringBlock(MicroVUState& mVU, std::uint32_t pc, const VUPipelineState&, int number)
		{
			CachedMicroProgram& program = *mVU.currentProgram;
			const auto start = static_cast<std::int32_t>(pc);
			// The range is in bytes and stops before its end: a block at pair 4 has pc 32 and
			// records {32, 48}. The same bytes are copied below to the same offset in the
			// program's data, so that a later search has something to compare with micro memory.
			program.ranges->push_back({start, start + BLOCK_BYTES});
			const VURegisters& vu = mVU.vuIndex ? vu1Regs : vu0Regs;
			std::memcpy(reinterpret_cast<std::uint8_t*>(program.data) + start, vu.microMem + start, BLOCK_BYTES);
			EmitMovStoreImm(Mem(&s_lastBlock, 4), number);
			// The run ends at the block's own pc, which is why the tests expect the TPC to come
			// back as the pair they started from.
			mVUemitEndOfRun(mVU, pc);
		}

		int ListLength(const MicroVUState& mVU, std::uint32_t index)
		{
			return static_cast<int>(mVU.programLists[index]->size());
		}
	} // namespace

	class MicroVUProgramCacheTest : public MicroVUTest
	{
	protected:
		MicroVUProgramCacheTest()
		{
			// The count is read when a block is compiled. The fixture has already raised it by
			// then, so the first block is number 1 and 0 can mean that no block ran.
			SetBlockBody([this](MicroVUState& mVU, std::uint32_t pc, const VUPipelineState& state) { CoveringBlock(mVU, pc, state, compiledBlocks); });
		}

		// A run of VU0 whose program list is the one of `listPair`, starting at `pcPair`.
		void RunFrom(std::uint32_t listPair, std::uint32_t pcPair)
		{
			// The TPC counts instruction pairs of 8 bytes while SetStartPC takes bytes, so list
			// pair 2 is start address 16. The two can differ: a program is listed under its start
			// address but may be entered at another pc.
			vu0Regs.VI[VI_TPC].UL = pcPair;
			VpuStat() |= VPU_STAT_VU0_RUNNING;
			CpuMicroVU0.SetStartPC(listPair * 8);
			CpuMicroVU0.Execute(100);
		}
	};

	TEST_F(MicroVUProgramCacheTest, ProgramsAndBlocksAreFoundByContentAndState)
	{
		struct Step
		{
			const char* name;
			std::uint32_t listPair;
			std::uint32_t pcPair;
			// Micro memory word written before the run (after a Clear), or -1.
			int word;
			std::uint32_t value;
			std::uint8_t exactMatch;
			std::uint8_t flagInstanceInfo;
			std::uint8_t qCycles;
			bool relaxedKeys;
			// Expected:
			bool compiles;
			int block;
			int program;
			int listLength;
			int front;
			// The list count of the statistics message of a new program.
			const char* logged;
		};
		// The steps build on each other, so their order matters. Word 1 is byte 4, inside the 16
		// bytes recorded for a block at pc 0, so changing it makes program 1; writing 0 back finds
		// program 0 again and moves it to the front of the list. Word 100 is byte 400, which no
		// block covers, so that change goes unnoticed.
		const Step steps[] = {
			{"first run", 0, 0, -1, 0, 0, 0, 0, false, true, 1, 0, 1, 0, "[List=01]"},
			{"quick reference", 0, 0, -1, 0, 0, 0, 0, false, false, 1, 0, 1, 0, nullptr},
			{"covered word changed", 0, 0, 1, 0x1111, 0, 0, 0, false, true, 2, 1, 2, 1, "[List=02]"},
			{"covered word back", 0, 0, 1, 0, 0, 0, 0, false, false, 1, 0, 2, 0, nullptr},
			{"uncovered word changed", 0, 0, 100, 0x2222, 0, 0, 0, false, false, 1, 0, 2, 0, nullptr},
			{"new pc of the same program", 0, 4, -1, 0, 0, 0, 0, false, true, 3, 0, 2, 0, nullptr},
			{"other start", 2, 2, -1, 0, 0, 0, 0, false, true, 4, 2, 1, 2, "[List=01]"},
			// Relaxed keys ignore the next MAC-flag write instance.
			{"MAC instance 1", 0, 0, -1, 0, 0, 0x10, 7, true, true, 5, 0, 2, 0, nullptr},
			{"MAC instance 2, relaxed", 0, 0, -1, 0, 0, 0x20, 7, true, false, 5, 0, 2, 0, nullptr},
			{"MAC instance 2, exact keys", 0, 0, -1, 0, 0, 0x20, 7, false, true, 6, 0, 2, 0, nullptr},
			{"relaxed stops at the first equal key", 0, 0, -1, 0, 0, 0x20, 7, true, false, 5, 0, 2, 0, nullptr},
			{"exact keys find the equal one", 0, 0, -1, 0, 0, 0x20, 7, false, false, 6, 0, 2, 0, nullptr},
			// Exact-match states go to the exact list, whose keys are in the key vector too.
			{"MAC exact match", 0, 0, -1, 0, 2, 0x10, 5, false, true, 7, 0, 2, 0, nullptr},
			{"MAC exact match again", 0, 0, -1, 0, 2, 0x10, 5, false, false, 7, 0, 2, 0, nullptr},
			{"relaxed finds the exact block", 0, 0, -1, 0, 0, 0x30, 5, true, false, 7, 0, 2, 0, nullptr},
			{"exact keys do not", 0, 0, -1, 0, 0, 0x30, 5, false, true, 8, 0, 2, 0, nullptr},
		};
		MicroVUState& mVU = microVU0;
		int compiled = 0;
		for (const Step& s : steps)
		{
			SCOPED_TRACE(s.name);
			if (s.word >= 0)
			{
				// Without the Clear the quick reference would still answer with the last program,
				// and the changed word would not be compared.
				CpuMicroVU0.Clear(0, 0);
				std::memcpy(vu0Regs.microMem + 4 * s.word, &s.value, 4);
			}
			// Both switches change together, so a step runs with relaxed keys throughout or with
			// exact keys throughout.
			CurrentConfig.Speedhacks.vuFlagHack = s.relaxedKeys;
			mVU.compile.statusFlagHack = s.relaxedKeys;
			// The state is part of the block's key, so it is cleared first to keep the previous
			// run's values out of this lookup.
			mVU.lastPipelineState = {};
			mVU.lastPipelineState.exactMatch = s.exactMatch;
			mVU.lastPipelineState.flagInstanceInfo = s.flagInstanceInfo;
			mVU.lastPipelineState.qCycles = s.qCycles;
			s_lastBlock = 0;

			LogCapture log;
			RunFrom(s.listPair, s.pcPair);

			compiled += s.compiles ? 1 : 0;
			EXPECT_EQ(compiledBlocks, compiled);
			EXPECT_EQ(static_cast<int>(s_lastBlock), s.block);
			ASSERT_NE(mVU.currentProgram, nullptr);
			EXPECT_EQ(static_cast<int>(mVU.currentProgram->number), s.program);
			EXPECT_EQ(ListLength(mVU, s.listPair), s.listLength);
			EXPECT_EQ(static_cast<int>(mVU.programLists[s.listPair]->front()->number), s.front);
			// This holds however the program was found, whether new, by quick reference or by a
			// search of the list.
			EXPECT_EQ(mVU.quickRefs[s.listPair].program, mVU.currentProgram);
			EXPECT_EQ(vu0Regs.VI[VI_TPC].UL, s.pcPair);
			if (s.logged)
			{
				EXPECT_TRUE(log.contains(s.logged)) << log.text();
				EXPECT_TRUE(log.contains("microVU0: Cached Prog = [")) << log.text();
			}
			else
			{
				EXPECT_FALSE(log.contains("Cached Prog")) << log.text();
			}
		}
		// Of the eight blocks, five belong to program 0 at pc 0: 1, 5, 6 and 8 are quick ones and
		// 7 is the exact one. Block 2 is in program 1, block 3 is at pair 4 and block 4 is in
		// program 2.
		const BlockVariantTable& table = *mVU.programLists[0]->front()->blockTables[0];
		EXPECT_EQ(table.quickCount, 4u);
		EXPECT_EQ(table.exactCount, 1u);
		EXPECT_EQ(table.keys.size(), 5u);
	}

	TEST_F(MicroVUProgramCacheTest, ExactBlocksMoveToTheFrontWhenHit)
	{
		MicroVUState& mVU = microVU0;
		for (const std::uint8_t q : {1, 2, 3})
		{
			mVU.lastPipelineState = {};
			mVU.lastPipelineState.exactMatch = 1;
			mVU.lastPipelineState.vfCycles[63] = q;
			RunFrom(0, 0);
		}
		EXPECT_EQ(compiledBlocks, 3);
		const BlockVariantTable& table = *mVU.quickRefs[0].program->blockTables[0];
		ASSERT_EQ(table.exactCount, 3u);
		// New exact blocks are appended at the tail, so the list now reads 1, 2, 3.
		EXPECT_EQ(table.exactHead->block.state.vfCycles[63], 1);
		EXPECT_EQ(table.exactTail->block.state.vfCycles[63], 3);

		mVU.lastPipelineState.vfCycles[63] = 3;
		RunFrom(0, 0);
		EXPECT_EQ(compiledBlocks, 3);
		EXPECT_EQ(s_lastBlock, 3u);
		// The hit turns 1, 2, 3 into 3, 1, 2. As the block that moved was the tail, the tail
		// pointer has to step back to block 2 and the link behind it has to be cleared.
		EXPECT_EQ(table.exactHead->block.state.vfCycles[63], 3);
		EXPECT_EQ(table.exactHead->next->block.state.vfCycles[63], 1);
		EXPECT_EQ(table.exactTail->block.state.vfCycles[63], 2);
		EXPECT_EQ(table.exactTail->next, nullptr);
	}

	TEST_F(MicroVUProgramCacheTest, AJumpCacheEntryCountsOnlyWhileItsProgramIsTheQuickReferences)
	{
		MicroVUState& mVU = microVU0;
		RunFrom(2, 2);
		ASSERT_EQ(compiledBlocks, 1);
		CachedMicroProgram* const program = mVU.quickRefs[2].program;
		std::uint8_t* const entry = program->blockTables[2]->keys.front().block->block.entry;

		VUBlock caller{};
		caller.jumpCache = mVUnewJumpCache();
		// The resolver is called directly here, outside Execute, so the emitter is first pointed
		// at the unit's own code memory.
		SetOutputPointer(mVU.codeWritePtr);
		// The argument is a byte address, and 16 / 8 = 2 selects both the program list and the
		// slot in the jump cache.
		EXPECT_EQ(mVUresolveJumpVU0(16, &caller), entry);
		EXPECT_EQ(vu0Regs.startPc, 16u);
		EXPECT_EQ(caller.jumpCache[2].program, program);
		EXPECT_EQ(caller.jumpCache[2].entry, entry);

		// While the program is the quick reference's, the cache answers without a search.
		std::uint8_t marker = 0;
		// No block starts at the marker, so getting its address back proves that the answer came
		// from the cache entry and not from a search.
		caller.jumpCache[2].entry = &marker;
		EXPECT_EQ(mVUresolveJumpVU0(16, &caller), &marker);

		// After a Clear the program must be found again; the entry no longer counts.
		CpuMicroVU0.Clear(0, 0);
		EXPECT_EQ(mVUresolveJumpVU0(16, &caller), entry);
		EXPECT_EQ(caller.jumpCache[2].entry, entry);
		EXPECT_EQ(mVU.quickRefs[2].program, program);

		// An entry of another program does not count either.
		caller.jumpCache[2] = {reinterpret_cast<CachedMicroProgram*>(&marker), &marker};
		// The false program pointer merely has to differ from the quick reference's. The lookup
		// then goes on to the real block, and the count below shows that none of these calls
		// compiled anything.
		EXPECT_EQ(mVUresolveJumpVU0(16, &caller), entry);
		EXPECT_EQ(compiledBlocks, 1);
		// The caller is a local block outside any block table, so its jump cache has to be
		// released here.
		delete[] caller.jumpCache;
	}

	TEST_F(MicroVUProgramCacheTest, ResetAndShutdownFreeEverythingAndALaterResetRebuildsTheLists)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			MicroVUState& mVU = unit ? microVU1 : microVU0;
			BaseVUmicroCPU& provider = unit ? static_cast<BaseVUmicroCPU&>(CpuMicroVU1) : static_cast<BaseVUmicroCPU&>(CpuMicroVU0);
			// One slot for each instruction pair of two words: 1024 words give VU0 512 slots, and
			// 4096 give VU1 2048.
			const std::uint32_t slots = mVU.programWords / 2;
			EXPECT_EQ(slots, unit ? 2048u : 512u);
			// Three different start addresses fill three lists, which makes three programs
			// although micro memory is the same for all.
			for (std::uint32_t pair = 0; pair < 3; pair++)
			{
				VURegisters& vu = VuTestRig::Regs(unit);
				vu.VI[VI_TPC].UL = pair;
				VpuStat() |= unit ? VPU_STAT_VU1_RUNNING : VPU_STAT_VU0_RUNNING;
				provider.SetStartPC(pair * 8);
				provider.Execute(100);
			}
			// Jump caches go with their blocks.
			mVU.quickRefs[1].program->blockTables[1]->quickHead->block.jumpCache = mVUnewJumpCache();
			EXPECT_EQ(mVU.programCount, 3);

			provider.Reset();
			EXPECT_EQ(mVU.programCount, 0);
			EXPECT_EQ(mVU.currentProgram, nullptr);
			for (std::uint32_t i = 0; i < slots; i++)
			{
				ASSERT_NE(mVU.programLists[i], nullptr);
				EXPECT_TRUE(mVU.programLists[i]->empty());
				EXPECT_EQ(mVU.quickRefs[i].program, nullptr);
			}
			EXPECT_EQ(mVU.programLists[slots], nullptr) << "only the unit's slots are used";

			// One more program is built so that Shutdown has something to free. Unlike Reset,
			// Shutdown also removes the lists themselves, and the Reset after it has to create
			// them again.
			VURegisters& vu = VuTestRig::Regs(unit);
			vu.VI[VI_TPC].UL = 0;
			VpuStat() |= unit ? VPU_STAT_VU1_RUNNING : VPU_STAT_VU0_RUNNING;
			provider.SetStartPC(0);
			provider.Execute(100);
			provider.Shutdown();
			for (std::uint32_t i = 0; i < slots; i++)
			{
				EXPECT_EQ(mVU.programLists[i], nullptr);
				EXPECT_EQ(mVU.quickRefs[i].program, nullptr);
			}
			provider.Reset();
			for (std::uint32_t i = 0; i < slots; i++)
				ASSERT_NE(mVU.programLists[i], nullptr);
		}
	}

	TEST_F(MicroVUProgramCacheTest, AStartPcBeyondMicroMemoryIsLoggedAndWraps)
	{
		LogCapture log;
		// 0x1018 is 0x18 bytes past the 4 KB of VU0. It wraps to 0x18, which is pair 3, and both
		// the TPC and the quick reference are expected there.
		vu0Regs.VI[VI_TPC].UL = (0x1000 + 0x18) / 8;
		VpuStat() |= VPU_STAT_VU0_RUNNING;
		CpuMicroVU0.SetStartPC(0x1018);
		CpuMicroVU0.Execute(100);
		EXPECT_TRUE(log.contains("microVU0 Warning: startPC = 0x1018, cycles = 0x64")) << log.text();
		EXPECT_EQ(vu0Regs.VI[VI_TPC].UL, 3u);
		EXPECT_NE(microVU0.quickRefs[3].program, nullptr);
	}
} // namespace kvex::test::mvu
