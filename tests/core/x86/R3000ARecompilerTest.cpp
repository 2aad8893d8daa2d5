// The IOP recompiler's parts: the opcode table, the templates' folding and renaming at compile
// time, and as compiled code the import stub, SYSCALL and BREAK, jump errors, the budget result,
// the boot hooks, invalidation, the block keys of the ROM windows, timing in both clock modes and
// the idle loop, the debugger hooks and the reset.

#include "core/x86/iR3000A.h"

#include "common/emitter/Output.h"
#include "core/Config/OlvixConfig.h"
#include "core/Debugger/Breakpoints.h"
#include "core/IOP/IopHle.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000AInterpreter.h"
#include "core/Memory/RamSize.h"
#include "core/VMManager/VMManager.h"
#include "core/x86/iR3000AHandlers.h"

#include "IopTestRig.h"
#include "JitTestBuffer.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <vector>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::mips;

	constexpr std::uint32_t CODE = IopTestRig::CODE_ADDRESS;
	constexpr std::uint32_t PHYSICAL_MASK = 0x1fffffff;

	std::uint32_t Word(const std::function<void(MipsAssembler&)>& emit)
	{
		MipsAssembler a(CODE);
		emit(a);
		return a.LastWord();
	}

	// Compile state as the block compiler sets it up, the emitter writing into a test buffer (which
	// gives the emitter state back when it goes).
	class CompileState
	{
	public:
		CompileState()
		{
			// As in the block compiler, rbx stands for the register record.
			x86Emitter::SetBaseRegisterAddress(reinterpret_cast<std::uint64_t>(&iopRegs.lo));
			_resetX86regSlots();
			iopConstRegMask = 1;
			iopConstFlushedMask = 1;
			std::memset(iopConstRegValues, 0, sizeof(iopConstRegValues));
			for (InstRegInfo& i : info)
				_clearInstRegInfo(&i);
			curInstRegInfo = &info[1];
			iopRecInDelaySlot = false;
			iopRecBranchKind = IOP_BRANCH_NONE;
		}
		~CompileState() { curInstRegInfo = nullptr; }

		// Bytes the handler of the word emits.
		std::size_t Compile(std::uint32_t word)
		{
			iopRegs.code = word;
			iopRecPc = CODE + 4;
			curInstRegInfo = &info[1];
			const std::uint8_t* before = x86Emitter::GetOutputPointer();
			iopRecOpcodeTable[word >> 26]();
			return static_cast<std::size_t>(x86Emitter::GetOutputPointer() - before);
		}

		std::size_t Emitted(const std::function<void()>& f)
		{
			const std::uint8_t* before = x86Emitter::GetOutputPointer();
			f();
			return static_cast<std::size_t>(x86Emitter::GetOutputPointer() - before);
		}

		void SetConst(int reg, std::uint32_t value)
		{
			IopSetConst(reg, value);
			iopConstFlushedMask |= 1u << reg;
		}

		// The instruction reads reg again later (liveness of the record it is compiled with).
		void UsedAgain(int reg) { info[1].gpr[reg] = REG_USED; }

		static int SlotOf(int reg)
		{
			for (int i = 0; i < X86_SLOTS; i++)
			{
				if (x86Slots[i].inuse && x86Slots[i].type == X86T_IOPGPR && x86Slots[i].reg == reg)
					return i;
			}
			return -1;
		}

		JitTestBuffer buffer;
		InstRegInfo info[3] = {};
	};

	class R3000ARecompiler : public testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			s_rig = new IopTestRig;
			IopRecompilerProvider.Reserve();
		}
		static void TearDownTestSuite()
		{
			IopRecompilerProvider.Shutdown();
			delete s_rig;
			s_rig = nullptr;
		}

		void SetUp() override
		{
			s_rig->Reset();
			m_savedConfig = CurrentConfig;
			Breakpoints::ClearAll();
			IopRecompilerProvider.Reset();
			ActiveIopCpu = &IopRecompilerProvider;
		}

		void TearDown() override
		{
			CurrentConfig = m_savedConfig;
			Breakpoints::ClearAll();
			ActiveIopCpu = &IopInterpreterProvider;
		}

		static IopTestRig& rig() { return *s_rig; }

		static MipsProgram Program(const std::function<void(MipsAssembler&)>& body, std::uint32_t origin = CODE)
		{
			MipsAssembler a(origin);
			body(a);
			IopTestRig::EmitEnd(a);
			return a.Finish();
		}

		// The same program under the interpreter (after a rig reset) and then under the
		// recompiler; the two results.
		std::pair<IopRunResult, IopRunResult> RunBoth(const MipsProgram& program, const std::function<void()>& prepare = {})
		{
			rig().Reset();
			if (prepare)
				prepare();
			const IopRunResult interp = rig().Run(program);
			const IopRegisters interpRegs = iopRegs;
			rig().Reset();
			if (prepare)
				prepare();
			IopRecompilerProvider.Reset();
			ActiveIopCpu = &IopRecompilerProvider;
			const IopRunResult rec = rig().Run(program);
			EXPECT_EQ(std::memcmp(interpRegs.gpr, iopRegs.gpr, sizeof(iopRegs.gpr)), 0) << IopTestRig::DumpState();
			EXPECT_EQ(std::memcmp(interpRegs.cp0, iopRegs.cp0, sizeof(iopRegs.cp0)), 0) << IopTestRig::DumpState();
			return {interp, rec};
		}

		static IopTestRig* s_rig;
		OlvixConfig m_savedConfig;
	};

	IopTestRig* R3000ARecompiler::s_rig = nullptr;

	// --- the opcode table -------------------------------------------------------------------------

	TEST_F(R3000ARecompiler, EveryUndefinedSlotLogsAndEmitsNothing)
	{
		const std::set<std::size_t> defined = [] {
			std::set<std::size_t> s = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 32, 33, 34, 35, 36, 37, 38, 40, 41, 42, 43, 46,
				50, 58};
			for (const std::size_t f : {0, 2, 3, 4, 6, 7, 8, 9, 12, 13, 16, 17, 18, 19, 24, 25, 26, 27, 32, 33, 34, 35, 36, 37, 38, 39, 42, 43})
				s.insert(IOP_TABLE_SPECIAL + f);
			for (const std::size_t r : {0, 1, 16, 17})
				s.insert(IOP_TABLE_REGIMM + r);
			for (const std::size_t r : {0, 2, 4, 6, 16})
				s.insert(IOP_TABLE_COP0 + r);
			for (const std::size_t f : {0, 1, 6, 12, 16, 17, 18, 19, 20, 22, 27, 28, 30, 32, 40, 41, 42, 45, 46, 48, 61, 62, 63})
				s.insert(IOP_TABLE_COP2 + f);
			for (const std::size_t r : {0, 2, 4, 6})
				s.insert(IOP_TABLE_COP2_MOVES + r);
			return s;
		}();
		for (std::size_t i = 0; i < IOP_OPCODE_TABLE_SIZE; i++)
			EXPECT_EQ(iopRecOpcodeTable[i] == &psxUNK, defined.count(i) == 0) << "slot " << i;
		// The COP0 and COP2 moves are slots of their own and reach the right handlers.
		EXPECT_EQ(iopRecOpcodeTable[IOP_TABLE_COP0 + 16], &IopRec_RFE);
		EXPECT_EQ(iopRecOpcodeTable[IOP_TABLE_COP2_MOVES + 4], &IopRec_GTE_MTC2);

		CompileState state;
		for (const std::uint32_t word : {0x44000000u /* COP1 */, 0xc0000000u /* LWC0 */, 0xc4000000u /* LWC1 */, 0x0000003fu /* SPECIAL 63 */,
				 0x04020000u /* REGIMM 2 */, 0x40600000u /* COP0 rs 3 */, 0x4800003bu /* COP2 59 */, 0x48200000u /* COP2 move rs 1 */})
		{
			LogCapture log;
			EXPECT_EQ(state.Compile(word), 0u) << std::hex << word;
			EXPECT_TRUE(log.contains(fmt::format("psxUNK: {:08x}", word))) << log.text();
		}
	}

	TEST_F(R3000ARecompiler, Cop0WithRs16IsRfeWhateverItsFunction)
	{
		std::vector<std::uint8_t> reference;
		for (const std::uint32_t word : {0x42000010u, 0x42000013u, 0x4200003fu, 0x42000001u})
		{
			CompileState state;
			const std::size_t size = state.Compile(word);
			ASSERT_GT(size, 0u);
			const std::vector<std::uint8_t> code(state.buffer.begin(), state.buffer.begin() + size);
			if (reference.empty())
				reference = code;
			EXPECT_EQ(code, reference) << std::hex << word;
		}
	}

	// --- templates at compile time ----------------------------------------------------------------

	TEST_F(R3000ARecompiler, DestinationR0EmitsNothingAndChangesNothing)
	{
		const std::uint32_t words[] = {
			Word([](MipsAssembler& a) { a.addu(zero, at, v0); }),
			Word([](MipsAssembler& a) { a.addiu(zero, a1, 1); }),
			Word([](MipsAssembler& a) { a.sll(zero, zero, 0); }),
			Word([](MipsAssembler& a) { a.slt(zero, t0, t1); }),
			Word([](MipsAssembler& a) { a.lui(zero, 5); }),
			Word([](MipsAssembler& a) { a.mfhi(zero); }),
			Word([](MipsAssembler& a) { a.mfc0(zero, 12); }),
			Word([](MipsAssembler& a) { a.sllv(zero, t0, t1); }),
		};
		for (const std::uint32_t word : words)
		{
			CompileState state;
			state.SetConst(1, 3);
			const std::uint32_t mask = iopConstRegMask;
			const std::uint32_t flushed = iopConstFlushedMask;
			EXPECT_EQ(state.Compile(word), 0u) << std::hex << word;
			EXPECT_EQ(iopConstRegMask, mask);
			EXPECT_EQ(iopConstFlushedMask, flushed);
			for (const X86Slot& slot : x86Slots)
				EXPECT_FALSE(slot.inuse);
		}
	}

	TEST_F(R3000ARecompiler, KnownConstantsFoldWithoutCode)
	{
		struct Case
		{
			const char* name;
			std::uint32_t word;
			std::uint32_t r1;
			std::uint32_t r2;
			std::uint32_t expected;
		};
		const Case cases[] = {
			{"addu", Word([](MipsAssembler& a) { a.addu(v1, at, v0); }), 0x7fffffff, 1, 0x80000000},
			{"subu", Word([](MipsAssembler& a) { a.subu(v1, at, v0); }), 1, 2, 0xffffffff},
			{"sltiu against -1", Word([](MipsAssembler& a) { a.sltiu(v1, at, -1); }), 5, 0, 1},
			{"slt signed", Word([](MipsAssembler& a) { a.slt(v1, at, v0); }), 0x80000000, 1, 1},
			{"sltu", Word([](MipsAssembler& a) { a.sltu(v1, at, v0); }), 0x80000000, 1, 0},
			{"nor", Word([](MipsAssembler& a) { a.nor(v1, at, v0); }), 0xf0, 0x0f, 0xffffff00},
			{"sllv by 33", Word([](MipsAssembler& a) { a.sllv(v1, at, v0); }), 1, 33, 2},
			{"srav of the sign", Word([](MipsAssembler& a) { a.srav(v1, at, v0); }), 0x80000000, 31, 0xffffffff},
			{"andi", Word([](MipsAssembler& a) { a.andi(v1, at, 0x8001); }), 0xffffffff, 0, 0x8001},
			{"lui", Word([](MipsAssembler& a) { a.lui(v1, 0x1234); }), 0, 0, 0x12340000},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			CompileState state;
			state.SetConst(1, c.r1);
			state.SetConst(2, c.r2);
			EXPECT_EQ(state.Compile(c.word), 0u);
			ASSERT_TRUE(IopIsConst(3));
			EXPECT_EQ(iopConstRegValues[3], c.expected);
			EXPECT_FALSE(iopConstFlushedMask & (1u << 3));
			// A host call stores it once.
			EXPECT_GT(state.Emitted([] { IopRecFlushForCall(IOPFLUSH_CONSTANTS); }), 0u);
			EXPECT_TRUE(iopConstFlushedMask & (1u << 3));
			EXPECT_EQ(state.Emitted([] { IopRecFlushForCall(IOPFLUSH_CONSTANTS); }), 0u);
		}
	}

	TEST_F(R3000ARecompiler, SourcesAreClaimedAndRenamedAsTheirLivenessAllows)
	{
		{
			// ADDU r4, r4, r5: r4 is claimed for reading although nothing reads it later.
			CompileState state;
			EXPECT_GT(state.Compile(Word([](MipsAssembler& a) { a.addu(a0, a0, a1); })), 0u);
			EXPECT_GE(CompileState::SlotOf(4), 0);
		}
		{
			// OR r6, r7, r0 with r7 dirty in a host register and dead afterwards: r7's register
			// becomes r6's after r7 is written back.
			CompileState state;
			const int r7 = _claimX86reg(X86T_IOPGPR, 7, ACCESS_READ | ACCESS_WRITE);
			EXPECT_GT(state.Compile(Word([](MipsAssembler& a) { a.or_(a2, a3, zero); })), 0u);
			EXPECT_EQ(CompileState::SlotOf(6), r7);
			EXPECT_EQ(CompileState::SlotOf(7), -1);
			EXPECT_TRUE(x86Slots[r7].mode & ACCESS_WRITE);
		}
		{
			// The same with r7 read again later: no renaming.
			CompileState state;
			const int r7 = _claimX86reg(X86T_IOPGPR, 7, ACCESS_READ | ACCESS_WRITE);
			state.UsedAgain(7);
			state.Compile(Word([](MipsAssembler& a) { a.or_(a2, a3, zero); }));
			EXPECT_EQ(CompileState::SlotOf(7), r7);
			EXPECT_NE(CompileState::SlotOf(6), r7);
		}
		{
			// SLT r3, r3, r4 builds its result in a temporary that becomes r3's register.
			CompileState state;
			state.Compile(Word([](MipsAssembler& a) { a.slt(v1, v1, a0); }));
			const int r3 = CompileState::SlotOf(3);
			ASSERT_GE(r3, 0);
			EXPECT_TRUE(x86Slots[r3].mode & ACCESS_WRITE);
			for (const X86Slot& slot : x86Slots)
				EXPECT_FALSE(slot.inuse && slot.type == X86T_TEMP);
		}
	}

	// --- compiled code --------------------------------------------------------------------------

	TEST_F(R3000ARecompiler, ImportStubCallsTheHostAnswer)
	{
		// An import table: its marker word and library name, then the stub of one export.
		constexpr std::uint32_t TABLE = CODE + 0x1000;
		constexpr std::uint32_t STUB = TABLE + 0x20;
		constexpr std::uint32_t TEXT = CODE + 0x1800;
		constexpr std::uint32_t STACK = CODE + 0x1C00;
		const struct
		{
			const char* library;
			std::uint16_t index;
			bool answers;
		} cases[] = {
			// Kprintf is answered on the host and returns to the caller.
			{"sysmem", 14, true},
			// The library registration is only watched: the guest's export runs.
			{"loadcore", 6, false},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.library);
			SetUp();
			MipsAssembler a(CODE);
			const Label stub = a.NewLabel();
			a.li(a0, TEXT);
			a.li(sp, STACK);
			a.jal(stub);
			a.nop();
			a.addiu(s0, s0, 1);
			IopTestRig::EmitEnd(a);
			a.org(TABLE);
			a.word(IOP_IMPORT_TABLE_MARKER);
			a.org(TABLE + 12);
			a.asciz(c.library);
			a.org(STUB);
			a.Bind(stub);
			a.addiu(s1, s1, 1);
			a.jr(ra);
			a.addiu(zero, zero, c.index);
			a.org(TEXT);
			a.asciz("hi\n");
			iopRegs.gpr[16] = 0;
			iopRegs.gpr[17] = 0;
			const IopRunResult result = rig().Run(a.Finish());
			ASSERT_TRUE(result.ended) << IopTestRig::DumpState();
			EXPECT_EQ(iopRegs.gpr[16], 1u);
			EXPECT_EQ(iopRegs.gpr[17], 1u);
			// Kprintf spills its arguments to the caller's stack; the watched registration does not.
			EXPECT_EQ(IopMemory::Read32(STACK), c.answers ? TEXT : 0u);
		}
	}

	TEST_F(R3000ARecompiler, SyscallAndBreakEnterTheVectorAsTheInterpreterDoes)
	{
		for (const bool isBreak : {false, true})
		{
			SCOPED_TRACE(isBreak ? "break" : "syscall");
			const MipsProgram program = Program([&](MipsAssembler& a) {
				a.addiu(t0, zero, 1);
				if (isBreak)
					a.break_();
				else
					a.syscall();
				a.addiu(t1, zero, 1);
			});
			const auto [interp, rec] = RunBoth(program);
			EXPECT_TRUE(rec.by_exception);
			EXPECT_EQ(rec.cycles, interp.cycles);
			EXPECT_EQ(iopRegs.cp0[IOP_COP0_CAUSE] & IOP_CAUSE_EXCCODE, isBreak ? IOP_EXCEPTION_BREAK : IOP_EXCEPTION_SYSCALL);
			EXPECT_EQ(iopRegs.cp0[IOP_COP0_EPC], CODE + 4);
			EXPECT_EQ(iopRegs.gpr[8], 1u);
			EXPECT_EQ(iopRegs.gpr[9], 0u);
		}
		// Returning past the trap, execution goes on in compiled code.
		rig().SetExceptionAction(IopExceptionAction::Skip);
		IopRecompilerProvider.Reset();
		const IopRunResult result = rig().Run(Program([](MipsAssembler& a) {
			a.syscall();
			a.addiu(t1, zero, 9);
		}));
		EXPECT_TRUE(result.ended && !result.by_exception);
		EXPECT_EQ(iopRegs.gpr[9], 9u);
	}

	TEST_F(R3000ARecompiler, BadJumpsReportAndPause)
	{
		struct Case
		{
			std::uint32_t target;
			const char* message;
		};
		for (const Case& c : {Case{0x1f801000, "Jump to unmapped recLUT page (PC: 0x1f801000)"},
				 Case{CODE + 2, "Jump to unaligned address (PC: 0x80010002)"}})
		{
			SetUp();
			LogCapture log;
			const std::uint32_t pauses = VMManager::PauseRequests().count;
			iopRegs.pc = CODE;
			rig().Load(Program([&](MipsAssembler& a) {
				a.li(t0, c.target);
				a.jr(t0);
				a.addiu(t1, zero, 3);
			}));
			IopRecExecuteBlock(1000);
			EXPECT_TRUE(log.contains("R3000A Exception")) << log.text();
			EXPECT_TRUE(log.contains(c.message)) << log.text();
			EXPECT_EQ(VMManager::PauseRequests().count, pauses + 1);
			EXPECT_EQ(iopRegs.pc, c.target);
			// The delay slot's result reached the registers before the report.
			EXPECT_EQ(iopRegs.gpr[9], 3u);
		}
	}

	TEST_F(R3000ARecompiler, BudgetResultAndEarlyExit)
	{
		rig().Load(Program([](MipsAssembler& a) {
			for (int i = 0; i < 50; i++)
				a.addiu(t0, t0, 1);
		}));
		iopRegs.pc = CODE;
		const std::int32_t left = IopRecExecuteBlock(8);
		// The first block (50 instructions and the end's branch and delay slot) spent it all.
		EXPECT_EQ(left, 8 - 8 * 52);
		EXPECT_EQ(iopRegs.gpr[8], 50u);
	}

	TEST_F(R3000ARecompiler, BootHooksActAtTheBlockStart)
	{
		{
			// 0xBFC4A000: a0 = IOP RAM in MB.
			MipsAssembler a(IOP_RAM_SIZE_HOOK);
			IopTestRig::EmitEnd(a);
			rig().Load(a.Finish());
			rig().Run(Program([](MipsAssembler& b) {
				b.li(t0, IOP_RAM_SIZE_HOOK);
				b.jr(t0);
				b.nop();
			}));
			EXPECT_EQ(iopRegs.pc, IOP_RAM_SIZE_HOOK);
			EXPECT_EQ(iopRegs.gpr[4], 2u);
		}
		{
			SetUp();
			LogCapture log;
			rig().Load(Program([](MipsAssembler&) {}, IOP_SYSMEM_RELOAD_HOOK));
			rig().Run(Program([](MipsAssembler& b) {
				b.li(t0, IOP_SYSMEM_RELOAD_HOOK);
				b.jr(t0);
				b.nop();
			}));
			EXPECT_EQ(iopRegs.pc, IOP_SYSMEM_RELOAD_HOOK);
			EXPECT_TRUE(log.contains("R3000 Debugger: Branch to 0x890 (SYSMEM). Clearing modules.")) << log.text();
		}
		{
			SetUp();
			CurrentConfig.BiosExtensionModulePath = "extra.irx";
			IopMemory::Write32(IOP_MODULE_INJECTION_CHECK, IOP_MODULE_INJECTION_CHECK_VALUE);
			rig().Load(Program([](MipsAssembler&) {}, IOP_MODULE_INJECTION_PC));
			rig().Run(Program([](MipsAssembler& b) {
				b.li(t0, IOP_MODULE_INJECTION_PC);
				b.jr(t0);
				b.nop();
			}));
			EXPECT_EQ(IopMemory::Read32(IOP_MODULE_INJECTION_SLOT), IOP_MODULE_INJECTION_IMAGE);
		}
	}

	TEST_F(R3000ARecompiler, ClearDropsRewrittenCodeAndOnlyThat)
	{
		const MipsProgram program = Program([](MipsAssembler& a) { a.addiu(t0, zero, 1); });
		rig().Run(program);
		EXPECT_EQ(iopRegs.gpr[8], 1u);
		const std::int32_t blocks = IopRecBlockIndex().blocks.Count();
		// Nothing was compiled below 0x1000: nothing changes.
		IopRecClear(0x1000, 1);
		EXPECT_EQ(IopRecBlockIndex().blocks.Count(), blocks);
		// A guest store rewrites the first word (the memory map tells the engine).
		IopMemory::Write32(CODE, Word([](MipsAssembler& a) { a.addiu(t0, zero, 2); }));
		EXPECT_LT(IopRecBlockIndex().blocks.Count(), blocks);
		EXPECT_EQ(IopRecBlockEntry(CODE)->fnptr, reinterpret_cast<std::uintptr_t>(iopRecStubs.compile));
		iopRegs.pc = CODE;
		rig().Run();
		EXPECT_EQ(iopRegs.gpr[8], 2u);
	}

	TEST_F(R3000ARecompiler, RomAndRamBlocksWithEqualLowBitsKeepApart)
	{
		constexpr std::uint32_t ROM_CODE = 0xbfc01100;
		constexpr std::uint32_t RAM_CODE = 0x80001100;
		rig().Load(Program([](MipsAssembler& a) { a.addiu(t0, zero, 1); }, ROM_CODE));
		rig().Load(Program([](MipsAssembler& a) { a.addiu(t1, zero, 2); }, RAM_CODE));
		EXPECT_NE(IopRecBlockKey(ROM_CODE), IopRecBlockKey(RAM_CODE));
		EXPECT_EQ(IopRecBlockKey(ROM_CODE), IopRecBlockKey(0x1fc01100));
		EXPECT_EQ(IopRecBlockKey(RAM_CODE), IopRecBlockKey(0x00001100));
		EXPECT_EQ(IopRecBlockEntry(RAM_CODE), IopRecBlockEntry(0xa0001100));
		iopRegs.pc = ROM_CODE;
		rig().Run();
		iopRegs.pc = RAM_CODE;
		rig().Run();
		EXPECT_EQ(iopRegs.gpr[8], 1u);
		EXPECT_EQ(iopRegs.gpr[9], 2u);
	}

	TEST_F(R3000ARecompiler, BlocksEndAtPageBoundariesAndAtBackwardTargets)
	{
		// Two instructions before a 4 KB boundary, straight on past it.
		constexpr std::uint32_t START = CODE + 0xff8;
		rig().Load(Program([](MipsAssembler& a) {
			a.addiu(t0, zero, 1);
			a.addiu(t1, zero, 2);
			a.addiu(t2, zero, 3);
		}, START));
		iopRegs.pc = START;
		rig().Run();
		EXPECT_EQ(iopRegs.gpr[10], 3u);
		const BaseBlockIndex& blocks = IopRecBlockIndex();
		const int first = blocks.FindLastIndex(IopRecBlockKey(START));
		ASSERT_GE(first, 0);
		EXPECT_EQ(blocks.blocks[first].startpc, IopRecBlockKey(START));
		EXPECT_EQ(blocks.blocks[first].size, 2u);
	}

	TEST_F(R3000ARecompiler, BranchInADelaySlotIsLoggedAndDropped)
	{
		LogCapture log;
		const IopRunResult result = rig().Run(Program([](MipsAssembler& a) {
			const Label outer = a.NewLabel(), inner = a.NewLabel();
			a.b(outer);
			a.b(inner);
			a.nop();
			a.Bind(inner);
			a.addiu(s0, zero, 1);
			IopTestRig::EmitEnd(a);
			a.Bind(outer);
			a.addiu(s1, zero, 1);
		}));
		EXPECT_TRUE(result.ended);
		EXPECT_TRUE(log.contains("Branch 1000") && log.contains("in delay slot!")) << log.text();
		EXPECT_EQ(iopRegs.gpr[16], 0u);
		EXPECT_EQ(iopRegs.gpr[17], 1u);
	}

	// --- timing ---------------------------------------------------------------------------------

	TEST_F(R3000ARecompiler, CyclesConvertToEeCyclesInBothClockModes)
	{
		for (const bool ps1 : {false, true})
		{
			SCOPED_TRACE(ps1 ? "PS1 mode" : "normal");
			std::mt19937 rng(ps1 ? 11 : 7);
			std::uint32_t carry = 0;
			for (int n = 0; n < 20; n++)
			{
				SetUp();
				if (ps1)
					IopHwWrite32(IOP_CONFIG, IopHwRead32(IOP_CONFIG) | IOP_CONFIG_PS1_MODE);
				IopRecompilerProvider.Reset();
				// One block of k IOP cycles that loops to itself.
				const std::uint32_t k = 3 + rng() % 300;
				MipsAssembler a(CODE);
				const Label top = a.NewLabel();
				a.Bind(top);
				for (std::uint32_t i = 0; i < k - 2; i++)
					a.addiu(t0, t0, 1);
				a.b(top);
				a.addiu(t1, t1, 1);
				rig().Load(a.Finish());
				iopRegs.pc = CODE;
				iopRegs.ps1CycleCarry = carry;
				const std::uint64_t before = iopRegs.cycle;
				const std::int32_t left = IopRecExecuteBlock(1);
				EXPECT_EQ(iopRegs.cycle - before, k);
				if (ps1)
				{
					const std::uint32_t total = carry + k * 1280;
					EXPECT_EQ(left, 1 - static_cast<std::int32_t>(total / 147));
					EXPECT_EQ(iopRegs.ps1CycleCarry, total % 147);
					carry = iopRegs.ps1CycleCarry;
				}
				else
				{
					EXPECT_EQ(left, 1 - static_cast<std::int32_t>(8 * k));
				}
			}
		}
		// 147 cycles in PS1 mode charge 1280 EE cycles exactly.
		SetUp();
		IopHwWrite32(IOP_CONFIG, IopHwRead32(IOP_CONFIG) | IOP_CONFIG_PS1_MODE);
		IopRecompilerProvider.Reset();
		MipsAssembler a(CODE);
		const Label top = a.NewLabel();
		a.Bind(top);
		for (int i = 0; i < 145; i++)
			a.addiu(t0, t0, 1);
		a.b(top);
		a.nop();
		rig().Load(a.Finish());
		iopRegs.pc = CODE;
		iopRegs.ps1CycleCarry = 0;
		EXPECT_EQ(IopRecExecuteBlock(1), 1 - 1280);
		EXPECT_EQ(iopRegs.ps1CycleCarry, 0u);
	}

	TEST_F(R3000ARecompiler, IdleLoopSkipsToTheEndOfTheBudget)
	{
		for (const bool waitLoop : {true, false})
		{
			SCOPED_TRACE(waitLoop ? "WaitLoop" : "plain");
			SetUp();
			CurrentConfig.Speedhacks.WaitLoop = waitLoop;
			rig().Load(Program([](MipsAssembler&) {}));
			iopRegs.pc = CODE;
			// No event due within the slice.
			iopRegs.nextEventCycle = iopRegs.cycle + 1'000'000;
			const std::uint64_t before = iopRegs.cycle;
			const std::int32_t left = IopRecExecuteBlock(8000);
			if (waitLoop)
			{
				EXPECT_EQ(left, 0);
				EXPECT_EQ(iopRegs.cycle - before, 1000u);
			}
			else
			{
				EXPECT_LE(left, 0);
				EXPECT_GT(left, -16);
				EXPECT_EQ((iopRegs.cycle - before) % 2, 0u);
			}
			EXPECT_EQ(iopRegs.pc, CODE);
		}
		// In PS1 mode the loop runs block by block at the PS1 conversion (about 8.7 EE cycles each).
		SetUp();
		CurrentConfig.Speedhacks.WaitLoop = true;
		IopHwWrite32(IOP_CONFIG, IopHwRead32(IOP_CONFIG) | IOP_CONFIG_PS1_MODE);
		IopRecompilerProvider.Reset();
		rig().Load(Program([](MipsAssembler&) {}));
		iopRegs.pc = CODE;
		iopRegs.ps1CycleCarry = 0;
		iopRegs.nextEventCycle = iopRegs.cycle + 1'000'000;
		{
			const std::uint64_t before = iopRegs.cycle;
			EXPECT_LE(IopRecExecuteBlock(8000), 0);
			const std::uint64_t ran = iopRegs.cycle - before;
			EXPECT_EQ(ran % 2, 0u);
			EXPECT_EQ(ran, 2 * ((8000 * 147 + 2 * 1280 - 1) / (2 * 1280)));
		}

		// With an event due first, the skip stops there and the event test runs.
		SetUp();
		CurrentConfig.Speedhacks.WaitLoop = true;
		rig().Load(Program([](MipsAssembler&) {}));
		iopRegs.pc = CODE;
		const std::uint64_t start = iopRegs.cycle;
		iopRegs.nextEventCycle = start + 100;
		EXPECT_EQ(IopRecExecuteBlock(8 * 500), 0);
		EXPECT_EQ(iopRegs.cycle, start + 500);
		// The event test ran at the event and scheduled the next one.
		EXPECT_NE(iopRegs.nextEventCycle, start + 100);
	}

	// --- debugger hooks -------------------------------------------------------------------------

	TEST_F(R3000ARecompiler, BreakpointsAndMemoryChecksStopCompiledCode)
	{
		const MipsProgram program = Program([](MipsAssembler& a) {
			a.addiu(t0, zero, 1);
			a.addiu(t1, zero, 2);
			a.sw(t1, 0x40, s7);
			a.addiu(t2, zero, 3);
		});
		{
			// A breakpoint on the second instruction stops before it.
			Breakpoints::AddBreakpoint(DebugCpu::IOP, CODE + 4, false, true);
			IopRecompilerProvider.Reset();
			const std::uint32_t pauses = VMManager::PauseRequests().count;
			rig().Load(program);
			iopRegs.pc = CODE;
			IopRecExecuteBlock(100000);
			EXPECT_EQ(VMManager::PauseRequests().count, pauses + 1);
			EXPECT_EQ(iopRegs.pc, CODE + 4);
			EXPECT_EQ(iopRegs.gpr[8], 1u);
			EXPECT_EQ(iopRegs.gpr[9], 0u);
			// Resumed from there, it is passed once, and the skip is forgotten afterwards.
			Breakpoints::SetSkipFirst(DebugCpu::IOP, CODE + 4);
			const IopRunResult result = rig().Run();
			EXPECT_TRUE(result.ended);
			EXPECT_EQ(iopRegs.gpr[10], 3u);
			EXPECT_EQ(Breakpoints::ActiveSkipFirst(DebugCpu::IOP), 0u);
		}
		{
			SetUp();
			iopRegs.gpr[23] = 0x80100000;
			MemCheckRecord check;
			check.start = 0x80100040;
			check.end = 0x80100044;
			check.cpu = DebugCpu::IOP;
			Breakpoints::AddMemCheck(check);
			IopRecompilerProvider.Reset();
			const std::uint32_t pauses = VMManager::PauseRequests().count;
			rig().Load(program);
			iopRegs.pc = CODE;
			IopRecExecuteBlock(100000);
			EXPECT_EQ(VMManager::PauseRequests().count, pauses + 1);
			EXPECT_EQ(iopRegs.pc, CODE + 8);
			EXPECT_EQ(iopRegs.gpr[9], 2u);
			EXPECT_EQ(IopMemory::Read32(0x80100040), 0u);
		}
	}

	// --- any word --------------------------------------------------------------------------------

	TEST_F(R3000ARecompiler, AnyWordsCompile)
	{
		// Blocks of random words, with the known-constant and host-register paths both taken:
		// the compiler neither fails nor writes past its block.
		std::mt19937 rng(92);
		constexpr std::uint32_t COUNT = 64;
		LogCapture log(LogLevel::Error);
		for (int run = 0; run < 2000; run++)
		{
			std::vector<std::uint32_t> words(COUNT);
			for (std::uint32_t& w : words)
				w = (rng() % 3 == 0) ? (rng() & 0xfc00ffff) | ((rng() % 4) << 21) | ((rng() % 4) << 16) : static_cast<std::uint32_t>(rng());
			IopMemory::CopyToMemory(CODE, words.data(), COUNT * 4);
			IopRecClear(CODE & PHYSICAL_MASK, COUNT);
			for (std::uint32_t i = 0; i < COUNT; i += 8)
			{
				const std::uint8_t* before = iopRecCodePtr;
				IopRecRecompile(CODE + i * 4);
				ASSERT_GE(iopRecCodePtr, before);
				ASSERT_LE(iopRecCodePtr, iopRecCodeEnd + IOP_CODE_HEADROOM);
			}
		}
	}

	// --- reset ----------------------------------------------------------------------------------

	TEST_F(R3000ARecompiler, ResetLogsAndLeavesEveryEntryAtTheCompileStub)
	{
		for (const std::uint8_t ramSize : {std::uint8_t{1}, std::uint8_t{0}})
		{
			SetEERamSize(ramSize);
			LogCapture log;
			IopRecompilerProvider.Reset();
			EXPECT_TRUE(log.contains("iR3000A Recompiler reset.")) << log.text();
			const std::uintptr_t compile = reinterpret_cast<std::uintptr_t>(iopRecStubs.compile);
			for (const std::uint32_t pc : {0x00000000u, IopRamSize() - 4, 0x80000000u + IopRamSize() - 4, 0xbfc00000u, 0xbffffffcu,
					 0x1e000000u, 0x1e3ffffcu, 0x1e400000u, 0x1e47fffcu})
			{
				EXPECT_EQ(IopRecBlockEntry(pc)->fnptr, compile) << std::hex << pc;
			}
			// The unmapped pages lead to the jump-error stub.
			EXPECT_EQ(IopRecBlockEntry(0x1f801000)->fnptr, reinterpret_cast<std::uintptr_t>(iopRecStubs.unmappedJump));
			// With 2 MB, the 8 MB window mirrors it.
			if (ramSize == 0)
			{
				EXPECT_EQ(IopRecBlockEntry(0x00200000), IopRecBlockEntry(0x00000000));
			}
			else
			{
				EXPECT_NE(IopRecBlockEntry(0x00200000), IopRecBlockEntry(0x00000000));
			}
		}
	}
} // namespace
