// Compiled EE blocks against writes into their guest code: page protection and its fault, the
// self-checks of manual blocks, page resets and the clear of a guest range.

#include "CpuDifferential.h"
#include "EeRecompilerTestHelpers.h"
#include "EeTestRig.h"
#include "LogCapture.h"
#include "MipsAssembler.h"

#include "core/Config/OlvixConfig.h"
#include "core/Memory/vtlb.h"
#include "core/Memory/vtlbFastmem.h"
#include "core/VMManager/TraceLog.h"
#include "core/x86/ix86-32/iR5900.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

namespace kvex::test
{
	namespace
	{
		using namespace mips;

		constexpr std::uint32_t CODE_KEY = CODE & 0x1FFFFFFF;
		// A page of its own for programs that write into the code page.
		constexpr std::uint32_t WRITER = CODE + 0x2000;

		struct TraceOn
		{
			bool saved = ConsoleLogging.EErecPerf.Enabled;
			TraceOn() { ConsoleLogging.EErecPerf.Enabled = true; }
			~TraceOn() { ConsoleLogging.EErecPerf.Enabled = saved; }
		};

		std::uint32_t Encode(const std::function<void(MipsAssembler&)>& one)
		{
			MipsAssembler a;
			one(a);
			return a.LastWord();
		}

		// A plain C++ write into guest RAM through the host view, as DMA and interpreter fallbacks
		// make them.
		void HostWrite(std::uint32_t address, std::uint32_t word)
		{
			std::memcpy(vtlb_PhysToHostPtr(address & 0x1FFFFFFF), &word, sizeof(word));
		}

		bool IsCompiled(std::uint32_t address)
		{
			return recEntryOf(address)->fnptr != reinterpret_cast<std::uintptr_t>(recStubs.compile);
		}

		int BlockCount() { return recBlockList().blocks.Count(); }

		// t0 = value, then the exit.
		MipsProgram SetT0(std::uint32_t value)
		{
			MipsAssembler a(CODE);
			a.addiu(t1, zero, 5);
			a.addiu(t0, zero, static_cast<std::int32_t>(value));
			EmitBlockEndingExit(a, zero);
			return a.Finish();
		}

		TEST(R5900Invalidation, AWriteIntoACompiledPageFaultsOnceAndItsBlocksTurnManual)
		{
			struct Writer
			{
				const char* name;
				bool fastmem;
				// Writes `word` to `address` while the recompiler is the active engine.
				std::function<void(EeTestRig&, std::uint32_t, std::uint32_t)> write;
			};
			const auto guestStore = [](EeTestRig& rig, std::uint32_t address, std::uint32_t word) {
				MipsAssembler a(WRITER);
				a.li(t2, address);
				a.li(t3, word);
				a.sw(t3, 0, t2);
				EmitBlockEndingExit(a, zero);
				ASSERT_TRUE(rig.Run(a.Finish(), recCpu).exited);
			};
			const Writer writers[] = {
				{"host view", false, [](EeTestRig&, std::uint32_t address, std::uint32_t word) { HostWrite(address, word); }},
				{"compiled store", false, guestStore},
				{"compiled store through fast memory", true, guestStore},
			};
			const std::uint32_t second = CODE + 4;
			for (const Writer& w : writers)
			{
				SCOPED_TRACE(w.name);
				EeTestRig rig;
				RecompilerOn on(w.fastmem);
				Start(rig, SetT0(1));
				ASSERT_TRUE(rig.RunFrom(CODE, recCpu).exited);
				EXPECT_EQ(Reg(t0), 1u);
				EXPECT_EQ(vtlb_GetCodePageState(CODE_KEY), VTLB_CODE_PAGE_PROTECTED);
				ASSERT_TRUE(IsCompiled(CODE));

				// The first write faults: the page opens, turns manual and its blocks go.
				w.write(rig, second, Encode([](MipsAssembler& a) { a.addiu(t0, zero, 2); }));
				EXPECT_EQ(vtlb_GetCodePageState(CODE_KEY), VTLB_CODE_PAGE_MANUAL);
				EXPECT_FALSE(IsCompiled(CODE));
				ASSERT_TRUE(rig.RunFrom(CODE, recCpu).exited);
				EXPECT_EQ(Reg(t0), 2u);
				ASSERT_TRUE(IsCompiled(CODE));

				// The page is writable now: a second write does not fault and drops nothing, the
				// block finds the change itself when it runs and compiles again from the new word.
				const std::uintptr_t code = recEntryOf(CODE)->fnptr;
				w.write(rig, second, Encode([](MipsAssembler& a) { a.addiu(t0, zero, 3); }));
				EXPECT_EQ(recEntryOf(CODE)->fnptr, code);
				ASSERT_TRUE(rig.RunFrom(CODE, recCpu).exited);
				EXPECT_EQ(Reg(t0), 3u);
				EXPECT_EQ(vtlb_GetCodePageState(CODE_KEY), VTLB_CODE_PAGE_MANUAL);
			}
		}

		TEST(R5900Invalidation, ANewHostMemoryReservationHasNoProtectedPage)
		{
			{
				EeTestRig rig;
				RecompilerOn on;
				Start(rig, SetT0(1));
				ASSERT_TRUE(rig.RunFrom(CODE, recCpu).exited);
				ASSERT_EQ(vtlb_GetCodePageState(CODE_KEY), VTLB_CODE_PAGE_PROTECTED);
			}
			// Whether or not the rig released the memory: a page taken for protected must be.
			EeTestRig rig;
			RecompilerOn on;
			rig.Reset();
			recCpu.Reset();
			rig.Load(SetT0(1));
			ASSERT_TRUE(rig.RunFrom(CODE, recCpu).exited);
			HostWrite(CODE + 4, Encode([](MipsAssembler& a) { a.addiu(t0, zero, 4); }));
			ASSERT_TRUE(rig.RunFrom(CODE, recCpu).exited);
			EXPECT_EQ(Reg(t0), 4u);
		}

		TEST(R5900Invalidation, AManualBlockWithAChangedWordIsDiscardedAndCompiledAgain)
		{
			EeTestRig rig;
			RecompilerOn on;
			Start(rig, SetT0(1));
			ASSERT_TRUE(rig.RunFrom(CODE, recCpu).exited);
			HostWrite(CODE + 4, Encode([](MipsAssembler& a) { a.addiu(t0, zero, 2); }));
			ASSERT_EQ(vtlb_GetCodePageState(CODE_KEY), VTLB_CODE_PAGE_MANUAL);

			TraceOn trace;
			LogCapture log;
			ASSERT_TRUE(rig.RunFrom(CODE, recCpu).exited);
			EXPECT_EQ(Reg(t0), 2u);
			// Two instructions and the exit's branch with its delay slot.
			EXPECT_TRUE(log.contains(fmt::format("Manual block @ {:08X} : size =  4  page/offs = 0x{:05X}/0x000  inpgsz = 16  clearcnt = 0",
				CODE, CODE_KEY >> 12)))
				<< log.text();

			HostWrite(CODE + 4, Encode([](MipsAssembler& a) { a.addiu(t0, zero, 7); }));
			ASSERT_TRUE(rig.RunFrom(CODE, recCpu).exited);
			EXPECT_EQ(Reg(t0), 7u);
			EXPECT_EQ(Reg(t1), 5u);
			EXPECT_TRUE(log.contains(fmt::format("Clearing Manual Block @ 0x{:08X}  [size=16]", CODE_KEY))) << log.text();

			// An unchanged block runs from its compiled code without being discarded again.
			const std::size_t lines = log.lines().size();
			ASSERT_TRUE(rig.RunFrom(CODE, recCpu).exited);
			EXPECT_EQ(Reg(t0), 7u);
			EXPECT_EQ(log.lines().size(), lines) << log.text();
		}

		// A 64-instruction block that loops on itself t0 times, then the exit.
		MipsProgram LoopBlock()
		{
			MipsAssembler a(CODE);
			const Label top = a.NewLabel();
			a.Bind(top);
			for (int i = 0; i < 61; i++)
				a.addiu(t1, t1, 1);
			a.addiu(t0, t0, -1);
			a.bne(t0, zero, top);
			a.nop();
			EmitBlockEndingExit(a, zero);
			return a.Finish();
		}

		// Makes the code page manual by a write next to the code, then runs the loop block.
		void RunManualLoop(EeTestRig& rig, std::uint32_t runs)
		{
			HostWrite(CODE + 0x800, runs);
			ASSERT_EQ(vtlb_GetCodePageState(CODE_KEY), VTLB_CODE_PAGE_MANUAL);
			cpuRegs.GPR.r[t0.n].UD[0] = runs;
			cpuRegs.GPR.r[t1.n].UD[0] = 0;
			ASSERT_TRUE(rig.RunFrom(CODE, recCpu).exited);
			EXPECT_EQ(Reg(t1), 61u * runs);
		}

		TEST(R5900Invalidation, ACountedManualBlockResetsItsPageWhenItsWeightOverflows)
		{
			EeTestRig rig;
			RecompilerOn on;
			Start(rig, LoopBlock());
			cpuRegs.GPR.r[t0.n].UD[0] = 1;
			ASSERT_TRUE(rig.RunFrom(CODE, recCpu).exited);
			const std::uint32_t page = CODE_KEY >> 12;

			// 1,023 runs of 64 instructions stay below 65,536.
			RunManualLoop(rig, 1023);
			EXPECT_EQ(manualPageResets[page], 0);
			// The exit block (2 words) on the same page counts as well.
			EXPECT_EQ(manualPageWeight[page], 1023 * 64 + 2);
			EXPECT_EQ(vtlb_GetCodePageState(CODE_KEY), VTLB_CODE_PAGE_MANUAL);

			// The 1,024th run resets the page: protected again, its blocks compiled anew.
			recCpu.Reset();
			for (std::uint32_t reset = 1; reset <= 4; reset++)
			{
				SCOPED_TRACE(reset);
				RunManualLoop(rig, 1024);
				EXPECT_EQ(manualPageResets[page], reset);
				EXPECT_EQ(vtlb_GetCodePageState(CODE_KEY), VTLB_CODE_PAGE_PROTECTED);
				EXPECT_EQ(manualPageWeight[page], 0);
			}

			// After the fourth reset the page's manual blocks no longer count.
			TraceOn trace;
			LogCapture log;
			RunManualLoop(rig, 2048);
			EXPECT_EQ(manualPageResets[page], 4);
			EXPECT_EQ(vtlb_GetCodePageState(CODE_KEY), VTLB_CODE_PAGE_MANUAL);
			EXPECT_TRUE(log.contains(fmt::format("Uncounted Manual block @ 0x{:08X} : size = 64 page/offs = 0x{:05X}/0x000  inpgsz = 256",
				CODE, page)))
				<< log.text();
		}

		TEST(R5900Invalidation, ThreadContextPagesAreAlwaysManualAndUncounted)
		{
			EeTestRig rig;
			RecompilerOn on;
			constexpr std::uint32_t CONTEXT = 0x80001000;
			MipsAssembler a(CONTEXT);
			a.addiu(t0, zero, 9);
			EmitBlockEndingExit(a, zero);
			Start(rig, a.Finish());
			TraceOn trace;
			LogCapture log;
			ASSERT_TRUE(rig.RunFrom(CONTEXT, recCpu).exited);
			EXPECT_EQ(Reg(t0), 9u);
			EXPECT_NE(vtlb_GetCodePageState(CONTEXT & 0x1FFFFFFF), VTLB_CODE_PAGE_PROTECTED);
			EXPECT_TRUE(log.contains(fmt::format("Uncounted Manual block @ 0x{:08X}", CONTEXT))) << log.text();
			// A write there does not fault, and the block still finds it.
			HostWrite(CONTEXT, Encode([](MipsAssembler& b) { b.addiu(t0, zero, 11); }));
			ASSERT_TRUE(rig.RunFrom(CONTEXT, recCpu).exited);
			EXPECT_EQ(Reg(t0), 11u);
		}

		// Block B: 8 instructions, J, NOP (10 words from CODE); block C: 4 instructions, J, NOP
		// (6 words from CODE + 40); then the exit block.
		MipsProgram TwoBlocks()
		{
			MipsAssembler a(CODE);
			const Label c = a.NewLabel();
			const Label exit = a.NewLabel();
			for (int i = 0; i < 8; i++)
				a.addiu(t0, t0, 1);
			a.j(c);
			a.nop();
			a.Bind(c);
			for (int i = 0; i < 4; i++)
				a.addiu(t1, t1, 1);
			a.j(exit);
			a.nop();
			a.Bind(exit);
			EmitBlockEndingExit(a, zero);
			return a.Finish();
		}

		TEST(R5900Invalidation, ClearsDropEveryOverlappedBlockWhole)
		{
			constexpr std::uint32_t B = CODE;
			constexpr std::uint32_t C = CODE + 40;
			constexpr std::uint32_t EXIT_BLOCK = CODE + 64;
			struct ClearCase
			{
				const char* name;
				std::uint32_t address;
				std::uint32_t words;
				bool dropsB;
				bool dropsC;
			};
			const ClearCase cases[] = {
				{"one word in the middle of B", B + 16, 1, true, false},
				{"from inside B to inside C", B + 20, 8, true, true},
				{"from the start of C: B ends there and stays", C, 1, false, true},
				{"the same through kuseg (the block key)", C & 0x1FFFFFFF, 1, false, true},
				{"the same through kseg1", (C & 0x1FFFFFFF) | 0xA0000000, 1, false, true},
				{"behind every block", EXIT_BLOCK + 0x100, 4, false, false},
			};
			EeTestRig rig;
			RecompilerOn on;
			for (const ClearCase& c : cases)
			{
				SCOPED_TRACE(c.name);
				Start(rig, TwoBlocks());
				ASSERT_TRUE(rig.RunFrom(CODE, recCpu).exited);
				ASSERT_TRUE(IsCompiled(B) && IsCompiled(C) && IsCompiled(EXIT_BLOCK));
				const int blocks = BlockCount();

				recClearRange(c.address, c.words);
				EXPECT_EQ(BlockCount(), blocks - c.dropsB - c.dropsC);
				// Every entry of a dropped block goes back to the compile stub, its middle too.
				for (std::uint32_t a = B; a < C; a += 4)
					EXPECT_EQ(IsCompiled(a), !c.dropsB && a == B) << std::hex << a;
				for (std::uint32_t a = C; a < EXIT_BLOCK; a += 4)
					EXPECT_EQ(IsCompiled(a), !c.dropsC && a == C) << std::hex << a;
				EXPECT_TRUE(IsCompiled(EXIT_BLOCK));

				// Whatever was dropped compiles again and the program still runs to its end.
				cpuRegs.GPR.r[t0.n].UD[0] = 0;
				cpuRegs.GPR.r[t1.n].UD[0] = 0;
				ASSERT_TRUE(rig.RunFrom(CODE, recCpu).exited);
				EXPECT_EQ(Reg(t0), 8u);
				EXPECT_EQ(Reg(t1), 4u);
				EXPECT_EQ(BlockCount(), blocks);
			}
		}

		// A block compiled inside an older block of a manual page, after a write the older block
		// has not noticed yet (it checks itself only when it runs): the older block goes when its
		// code changed, and stays when only data beside it did.
		TEST(R5900Invalidation, ABlockStartingInsideAnOlderOneDropsItWhenItsCodeChanged)
		{
			constexpr std::uint32_t INNER = CODE + 8;
			struct OverlapCase
			{
				const char* name;
				std::uint32_t address;
				bool dropsOuter;
			};
			const OverlapCase cases[] = {
				{"a word of the older block ahead of the new start", CODE + 4, true},
				{"the new block's own first word", INNER, true},
				{"data beside the code", CODE + 0x804, false},
			};
			EeTestRig rig;
			for (const bool fastmem : {false, true})
			{
				for (const OverlapCase& c : cases)
				{
					SCOPED_TRACE(fmt::format("{}, fastmem {}", c.name, fastmem));
					RecompilerOn on(fastmem);
					MipsAssembler a(CODE);
					a.addiu(t1, zero, 5);
					a.addiu(t0, zero, 1);
					a.addiu(t2, zero, 3);
					a.addiu(t3, zero, 4);
					EmitBlockEndingExit(a, zero);
					Start(rig, a.Finish());
					ASSERT_TRUE(rig.RunFrom(CODE, recCpu).exited);
					// The write next to the code turns the page manual; the block compiles again
					// as a self-checking one.
					HostWrite(CODE + 0x800, 1);
					ASSERT_EQ(vtlb_GetCodePageState(CODE_KEY), VTLB_CODE_PAGE_MANUAL);
					ASSERT_TRUE(rig.RunFrom(CODE, recCpu).exited);
					ASSERT_TRUE(IsCompiled(CODE));
					const std::uintptr_t outer = recEntryOf(CODE)->fnptr;

					HostWrite(c.address, Encode([](MipsAssembler& w) { w.addiu(t0, zero, 9); }));
					ASSERT_EQ(recEntryOf(CODE)->fnptr, outer);
					cpuRegs.GPR.r[t0.n].UD[0] = 0;
					ASSERT_TRUE(rig.RunFrom(INNER, recCpu).exited);
					EXPECT_TRUE(IsCompiled(INNER));
					EXPECT_EQ(IsCompiled(CODE), !c.dropsOuter);
					EXPECT_EQ(Reg(t0), c.address == INNER ? 9u : 0u);
					// The block under construction keeps its record.
					const BlockList& list = recBlockList();
					const int inner = list.FindLastIndex(INNER & 0x1FFFFFFF);
					ASSERT_GE(inner, 0);
					EXPECT_EQ(list.blocks[inner].startpc, INNER & 0x1FFFFFFF);

					// Whatever was dropped compiles again from the code as it is now.
					cpuRegs.GPR.r[t0.n].UD[0] = 0;
					ASSERT_TRUE(rig.RunFrom(CODE, recCpu).exited);
					EXPECT_EQ(Reg(t0), c.dropsOuter ? 9u : 1u);
				}
			}
		}

		TEST(R5900Invalidation, AClearAboveTheHighWaterMarkReturnsAtOnce)
		{
			EeTestRig rig;
			RecompilerOn on;
			Start(rig, TwoBlocks());
			ASSERT_TRUE(rig.RunFrom(CODE, recCpu).exited);
			const int blocks = BlockCount();
			EXPECT_EQ(recHighWater, CODE_KEY + 64 + 8);
			// Nothing is compiled at or above the mark: a clear there looks at nothing, even one
			// that would reach back (the mark is lowered here to show that it is the test).
			const std::uint32_t saved = recHighWater;
			recHighWater = CODE_KEY + 16;
			recClearRange(CODE + 16, 1);
			EXPECT_EQ(BlockCount(), blocks);
			EXPECT_TRUE(IsCompiled(CODE));
			recHighWater = saved;
			recClearRange(CODE + 16, 1);
			EXPECT_EQ(BlockCount(), blocks - 1);
		}

		TEST(R5900Invalidation, AClearingFailureIsLoggedAtTheNextCompilationNotInsideTheClear)
		{
			EeTestRig rig;
			RecompilerOn on;
			Start(rig, TwoBlocks());
			ASSERT_TRUE(rig.RunFrom(CODE, recCpu).exited);
			// A long block that a shorter one ending at the cleared address hides from the walk
			// (the walk stops at the first block that ends before the range).
			BlockList& list = recBlockList();
			BlockRecord* hidden = list.AddBlock(CODE_KEY + 0x200, 0);
			hidden->size = 40;
			BlockRecord* shorter = list.AddBlock(CODE_KEY + 0x208, 0);
			shorter->size = 2;
			const int blocks = BlockCount();
			recHighWater = CODE_KEY + 0x300;
			LogCapture log;
			recClearRange(CODE + 0x210, 1);
			EXPECT_FALSE(log.contains("[EE] Impossible block clearing failure")) << log.text();
			EXPECT_EQ(BlockCount(), blocks);

			MipsAssembler a(CODE + 0x1000);
			a.addiu(t0, zero, 1);
			EmitBlockEndingExit(a, zero);
			rig.Load(a.Finish());
			ASSERT_TRUE(rig.RunFrom(CODE + 0x1000, recCpu).exited);
			const std::vector<std::string> lines = log.lines();
			EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
						  [](const std::string& l) { return l.find("[EE] Impossible block clearing failure") != std::string::npos; }),
				1)
				<< log.text();
			recCpu.Reset();
		}
		TEST(R5900Invalidation, SelfModifyingStreamsAgreeWithTheInterpreter)
		{
#if defined(__SANITIZE_ADDRESS__)
			constexpr std::uint64_t STREAMS = 100;
#else
			constexpr std::uint64_t STREAMS = 1000;
#endif
			// Where the streams keep the instruction they rewrite in their own block, and the
			// word its last pass (counter 1) writes there.
			constexpr std::uint32_t OWN_SLOT = CODE + 16;
			constexpr std::uint32_t LAST_OWN_WORD = CODE + CpuDifferential::CODE_SIZE - 0x1000 + 4;
			EeTestRig rig;
			CpuDifferential diff(rig);
			for (const bool fastmem : {false, true})
			{
				for (std::uint64_t seed = 1; seed <= STREAMS; seed++)
				{
					const MipsProgram program = GenerateSelfModifyingEeStream(seed, 40);
					ASSERT_TRUE(diff.Compare(program, recCpu, seed, fastmem));
					ASSERT_EQ(vtlb_ReadVirtual32(OWN_SLOT), vtlb_ReadVirtual32(LAST_OWN_WORD)) << seed;
				}
			}
		}
	} // namespace
} // namespace kvex::test
