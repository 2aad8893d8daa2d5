/*
 * These tests drive the two VU recompiler units through their emitted dispatchers, helper
 * routines, Execute, Clear and the save state. A typical test sets the configuration and control
 * words, calls ResetBoth so that the routines are written again under them, installs a small block
 * body with SetBlockBody, and runs it by StartAndExecute, Execute or a direct call of the start
 * dispatcher. Emitted code reports back by storing into static records, which the test compares
 * afterwards. Settings that shape emitted code must therefore be in place before the reset, and
 * values a block body embeds must be in place before the block is compiled.
 */
#include "MicroVUTestFixture.h"

#include "Disasm.h"
#include "LogCapture.h"
#include "MicroVUSnippet.h"

#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/GeneratedCode.h"
#include "common/emitter/HostCalls.h"
#include "common/emitter/Output.h"
#include "common/emitter/Simd.h"
#include "common/emitter/SimdInstructions.h"
#include "core/EE/R5900.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/VMManager/SaveState.h"
#include "core/VU/VU.h"
#include "core/x86/microVU/microVU_ProgramCache.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <xmmintrin.h>

using namespace x86Emitter;

namespace kvex::test::mvu
{
	namespace
	{
		// MXCSR layout: bit 6 treats denormal inputs as zero, bits 7 to 12 mask the exceptions,
		// bits 13 and 14 both set round toward zero, and bit 15 flushes denormal results. The
		// sticky exception flags in bits 0 to 5 are clear.
		constexpr std::uint32_t ROUND_TOWARD_ZERO_DAZ = 0xffc0;

		BaseVUmicroCPU& Provider(int unit)
		{
			return unit ? static_cast<BaseVUmicroCPU&>(CpuMicroVU1) : static_cast<BaseVUmicroCPU&>(CpuMicroVU0);
		}

		// Itanium virtual member pointers hold 1 + the slot's byte offset in the vtable.
		template <typename F>
		std::ptrdiff_t SlotOf(F member)
		{
			std::uintptr_t raw;
			static_assert(sizeof(member) >= sizeof(raw));
			std::memcpy(&raw, &member, sizeof(raw));
			// With 8-byte slots a raw value of 17 gives (17 - 1) / 8 = 2, the third entry of the
			// vtable.
			return static_cast<std::ptrdiff_t>((raw - 1) / sizeof(void*));
		}

		// What a block saw when it started.
		struct alignas(16) Seen
		{
			// Copied whole from xmm15, so the index here is the lane number.
			std::uint32_t qp[4];
			std::uint32_t mac[4];
			std::uint32_t clip[4];
			std::uint32_t status[4];
			std::uint32_t mxcsr;
		};
		// Static because the emitted code has the addresses of its fields built in; a test must
		// clear it before a run to rule out values left by the last one.
		Seen s_seen;

		void RecordControlWord()
		{
			s_seen.mxcsr = _mm_getcsr();
		}

		// Emits the code that fills s_seen from inside a block. The order matters: xmm0 serves as
		// scratch for the MAC and clip arrays, and the host call comes last because it may change
		// volatile registers, so by then everything held in registers has been stored.
		void EmitRecordState(MicroVUState& mVU)
		{
			EmitMovXmmStore(MOVAPS, Mem(s_seen.qp, 16), xmm15);
			EmitMovXmmLoad(MOVAPS, xmm0, Mem(mVU.macFlagInstances, 16));
			EmitMovXmmStore(MOVAPS, Mem(s_seen.mac, 16), xmm0);
			EmitMovXmmLoad(MOVAPS, xmm0, Mem(mVU.clipFlagInstances, 16));
			EmitMovXmmStore(MOVAPS, Mem(s_seen.clip, 16), xmm0);
			constexpr RegisterOperand statusRegs[] = {r12d, r13d, r14d, r15d};
			for (int i = 0; i < 4; i++)
				EmitMovStore(Mem(&s_seen.status[i], 4), statusRegs[i]);
			EmitHostCall(&HostThunk<&RecordControlWord>::Call);
		}

		// Every register a routine might touch, before and after.
		struct alignas(16) RegisterFile
		{
			// Indexed by the hardware register number, so 1 is rcx, 2 is rdx and 4 is rsp.
			std::uint64_t gpr[16];
			std::uint8_t xmm[16][16];
		};

		bool Untracked(int gpr)
		{
			// rsp is the stack; rbx the base register the frame restores.
			return gpr == 3 || gpr == 4;
		}

		void FillDistinct(RegisterFile& file)
		{
			// Gives the registers different values so that a swap shows up as well as a loss.
			// Register 2, for example, gets 0x3333000000001236. For register 15 the product
			// overflows 64 bits, but the low part, 0x1243, still tells it apart.
			for (int i = 0; i < 16; i++)
				file.gpr[i] = 0x1111000000000000ull * static_cast<std::uint64_t>(i + 1) + 0x1234u + static_cast<std::uint64_t>(i);
			// The sums run from 7 to 262 and wrap at 256, so the 256 bytes of the sixteen
			// registers are all different.
			for (int n = 0; n < 16; n++)
				for (int b = 0; b < 16; b++)
					file.xmm[n][b] = static_cast<std::uint8_t>(n * 16 + b + 7);
		}

		// The XMM values are read from memory when the code runs, while the general registers are
		// loaded from immediates. The record must therefore be complete before this is called, and
		// must stay alive and unchanged until the code has run.
		void EmitLoadAll(const RegisterFile& in)
		{
			for (int n = 0; n < 16; n++)
				EmitMovXmmLoad(MOVAPS, RegisterOperand{16, n}, Mem(in.xmm[n], 16));
			for (int i = 0; i < 16; i++)
				if (!Untracked(i))
					EmitMovRegImm64(RegisterOperand{8, i}, static_cast<std::int64_t>(in.gpr[i]));
		}

		// Stores by plain moves, leaving the slots of rbx and rsp in the record untouched;
		// ChangedRegisters skips those two for the same reason.
		void EmitStoreAll(RegisterFile& out)
		{
			for (int i = 0; i < 16; i++)
				if (!Untracked(i))
					EmitMovStore(Mem(&out.gpr[i], 8), RegisterOperand{8, i});
			for (int n = 0; n < 16; n++)
				EmitMovXmmStore(MOVAPS, Mem(out.xmm[n], 16), RegisterOperand{16, n});
		}

		// Returns names in a fixed order, general registers by hardware number and then XMM
		// registers by number, so callers can compare the result with an exact list.
		std::vector<std::string> ChangedRegisters(const RegisterFile& before, const RegisterFile& after)
		{
			static const char* const NAMES[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi", "r8", "r9", "r10", "r11",
				"r12", "r13", "r14", "r15"};
			std::vector<std::string> changed;
			for (int i = 0; i < 16; i++)
				if (!Untracked(i) && before.gpr[i] != after.gpr[i])
					changed.push_back(NAMES[i]);
			for (int n = 0; n < 16; n++)
				if (std::memcmp(before.xmm[n], after.xmm[n], 16) != 0)
					changed.push_back("xmm" + std::to_string(n));
			return changed;
		}

		// Counts within the half-open range from begin to end, so passing two neighbouring routine
		// addresses examines just the first routine.
		int CountMnemonic(const std::uint8_t* begin, const std::uint8_t* end, const std::string& mnemonic)
		{
			const Disassembler disassembler;
			const auto code = disassembler.decode(begin, static_cast<std::size_t>(end - begin));
			return static_cast<int>(std::count_if(code.begin(), code.end(), [&](const DecodedInstruction& i) { return i.mnemonic == mnemonic; }));
		}
	} // namespace

	TEST_F(MicroVUTest, ProvidersHaveTheirNamesAndTheEngineSlotOrder)
	{
		EXPECT_STREQ(Provider(0).GetShortName(), "mVU0");
		EXPECT_STREQ(Provider(0).GetLongName(), "microVU0 Recompiler");
		EXPECT_STREQ(Provider(1).GetShortName(), "mVU1");
		EXPECT_STREQ(Provider(1).GetLongName(), "microVU1 Recompiler");
		for (int unit = 0; unit < 2; unit++)
		{
			EXPECT_EQ(Provider(unit).unit, unit);
			EXPECT_FALSE(Provider(unit).isInterpreter);
			EXPECT_EQ(Provider(unit).QueryHook(), 0u);
		}
		// The operations follow one another in the engine order, right after the destructors.
		const std::ptrdiff_t slots[] = {SlotOf(&BaseVUmicroCPU::GetShortName), SlotOf(&BaseVUmicroCPU::GetLongName),
			SlotOf(&BaseVUmicroCPU::QueryHook), SlotOf(&BaseVUmicroCPU::Shutdown), SlotOf(&BaseVUmicroCPU::Reset),
			SlotOf(&BaseVUmicroCPU::SetStartPC), SlotOf(&BaseVUmicroCPU::Execute), SlotOf(&BaseVUmicroCPU::Step),
			SlotOf(&BaseVUmicroCPU::Clear), SlotOf(&BaseVUmicroCPU::ResumeXgkick)};
		// The Itanium ABI gives a virtual destructor two entries, the complete and the deleting
		// one. They take slots 0 and 1, so operation 0 belongs in slot 2.
		for (std::size_t i = 0; i < std::size(slots); i++)
			EXPECT_EQ(slots[i], static_cast<std::ptrdiff_t>(i + 2)) << "operation " << i;
	}

	TEST_F(MicroVUTest, ASecondResetWritesTheSameRoutinesAtTheSameAddresses)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			MicroVUState& mVU = State(unit);
			// The bytes from the start of the area up to codeStart are the fixed routines;
			// compiled blocks come after them. They are copied because the reset writes over the
			// same memory.
			const std::vector<std::uint8_t> first(mVU.codeAreaStart, mVU.codeStart);
			const std::uint8_t* const routines[] = {mVU.startDispatcher, mVU.exitDispatcher, mVU.waitVuThreadRoutine, mVU.copyStateRoutine,
				mVU.compareStateRoutine, mVU.codeStart};
			ResetBoth();
			EXPECT_EQ(std::vector<std::uint8_t>(mVU.codeAreaStart, mVU.codeStart), first) << "unit " << unit;
			const std::uint8_t* const again[] = {mVU.startDispatcher, mVU.exitDispatcher, mVU.waitVuThreadRoutine, mVU.copyStateRoutine,
				mVU.compareStateRoutine, mVU.codeStart};
			EXPECT_TRUE(std::equal(std::begin(routines), std::end(routines), std::begin(again))) << "unit " << unit;
			EXPECT_EQ(mVU.startDispatcher, mVU.codeAreaStart);
			// A full decode also shows that there are no stray bytes between the routines.
			EXPECT_TRUE(DecodesCompletely(mVU.codeAreaStart, mVU.codeStart));
		}
	}

	TEST_F(MicroVUTest, DispatchersSwitchTheControlWordOnlyWhenTheyMust)
	{
		struct Case
		{
			const char* name;
			int unit;
			std::uint32_t vuWord;
			std::uint32_t fpuWord;
			bool vu1OnThread;
			bool switches;
		};
		// Equal words need no switch, with one exception in the last row: VU1 on its own thread
		// switches even then, whereas VU0 is not affected by where VU1 runs.
		const Case cases[] = {
			{"VU0 same word", 0, ROUND_TOWARD_ZERO_DAZ, ROUND_TOWARD_ZERO_DAZ, false, false},
			{"VU0 other word", 0, ROUND_NEAREST, ROUND_TOWARD_ZERO_DAZ, false, true},
			{"VU0 same word, VU1 on its thread", 0, ROUND_TOWARD_ZERO_DAZ, ROUND_TOWARD_ZERO_DAZ, true, false},
			{"VU1 same word", 1, ROUND_TOWARD_ZERO_DAZ, ROUND_TOWARD_ZERO_DAZ, false, false},
			{"VU1 other word", 1, ROUND_NEAREST, ROUND_TOWARD_ZERO_DAZ, false, true},
			{"VU1 same word on its thread", 1, ROUND_TOWARD_ZERO_DAZ, ROUND_TOWARD_ZERO_DAZ, true, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetControlWords(c.vuWord, c.vuWord, c.fpuWord);
			CurrentConfig.Cpu.Recompiler.EnableVU1 = c.vu1OnThread;
			CurrentConfig.Speedhacks.vuThread = c.vu1OnThread;
			ResetBoth();
			const MicroVUState& mVU = State(c.unit);
			EXPECT_EQ(mVUneedsMxcsrSwitch(c.unit), c.switches);
			// Relies on the routines lying in the order start, exit, wait. The first range is the
			// start dispatcher, which loads the unit's word, and the second is the exit
			// dispatcher, which loads the FPU's word back.
			EXPECT_EQ(CountMnemonic(mVU.startDispatcher, mVU.exitDispatcher, "ldmxcsr"), c.switches ? 1 : 0);
			EXPECT_EQ(CountMnemonic(mVU.exitDispatcher, mVU.waitVuThreadRoutine, "ldmxcsr"), c.switches ? 1 : 0);
		}
	}

	// Compiled code addresses the records from rbx: cpuRegs + 144, or VU1's record + 144 when VU1
	// runs on the VU thread, where cpuRegs belongs to another thread.
	TEST_F(MicroVUTest, TheBaseRegisterIsVu1sRecordOnTheVuThread)
	{
		constexpr std::uint64_t BASE_OFFSET = 144;
		const std::uint64_t eeBase = reinterpret_cast<std::uint64_t>(&cpuRegs) + BASE_OFFSET;
		const std::uint64_t vu1Base = reinterpret_cast<std::uint64_t>(&vu1Regs) + BASE_OFFSET;
		struct Case
		{
			const char* name;
			int unit;
			bool vu1OnThread;
			std::uint64_t base;
		};
		const Case cases[] = {
			{"VU0", 0, false, eeBase},
			{"VU0, VU1 on its thread", 0, true, eeBase},
			{"VU1", 1, false, eeBase},
			{"VU1 on its thread", 1, true, vu1Base},
		};
		static std::uint64_t s_base;
		// The store comes before the end of the run, while rbx still holds the base that the
		// dispatcher set up; the frame gives the caller its own rbx back later.
		SetBlockBody([](MicroVUState& mVU, std::uint32_t pc, const VUPipelineState&) {
			EmitMovStore(Mem(&s_base, 8), rbx);
			mVUemitEndOfRun(mVU, pc);
		});
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			CurrentConfig.Cpu.Recompiler.EnableVU1 = c.vu1OnThread;
			CurrentConfig.Speedhacks.vuThread = c.vu1OnThread;
			// The base is chosen when the dispatcher is written, so the thread setting has to be
			// changed before this reset.
			ResetBoth();
			compiledBlocks = 0;
			s_base = 0;
			StartAndExecute(c.unit, 0, 100);
			EXPECT_EQ(compiledBlocks, 1);
			EXPECT_EQ(s_base, c.base);
		}
	}

	// A block started through the start dispatcher: Q and P in their lanes, the saved flags in
	// their instances, the unit's control word; the caller's registers and the FPU's control word
	// after it.
	TEST_F(MicroVUTest, ABlockSeesTheUnitsStateAndTheCallerGetsItsRegistersBack)
	{
		for (const bool sameWord : {false, true})
		{
			for (int unit = 0; unit < 2; unit++)
			{
				SCOPED_TRACE(::testing::Message() << "unit " << unit << (sameWord ? ", same control word" : ", own control word"));
				const std::uint32_t vuWord = sameWord ? ROUND_TOWARD_ZERO_DAZ : ROUND_NEAREST;
				SetControlWords(vuWord, vuWord, ROUND_TOWARD_ZERO_DAZ);
				SetBlockBody([](MicroVUState& mVU, std::uint32_t pc, const VUPipelineState&) {
					EmitRecordState(mVU);
					mVUemitEndOfRun(mVU, pc);
				});
				ResetBoth();

				VURegisters& vu = VuTestRig::Regs(unit);
				// Four values with different low digits, so that a lane filled from the wrong
				// source can be told from the others.
				vu.VI[VI_Q].UL = 0x3f800001;
				vu.VI[VI_P].UL = 0x40000002;
				vu.pendingQ.UL = 0x40400003;
				vu.pendingP.UL = 0x40800004;
				for (std::uint32_t i = 0; i < 4; i++)
				{
					vu.microStatusCopies[i] = 0x100 + i;
					vu.microMacCopies[i] = 0x200 + i;
					vu.microClipCopies[i] = 0x300 + i;
				}
				s_seen = {};
				// The dispatcher is called directly here, without Execute, so the test marks the
				// unit as running itself. The check at the end of the loop expects the run to have
				// cleared this bit.
				VpuStat() |= unit ? VPU_STAT_VU1_RUNNING : VPU_STAT_VU0_RUNNING;
				// A caller word of its own shows which word is in force afterwards.
				constexpr std::uint32_t CALLER_WORD = 0x3f80;
				_mm_setcsr(CALLER_WORD);
				// The start is passed in bytes, and the block stores the same 0x40 into VI_TPC.
				// The index seen between runs comes from Execute, which this call bypasses.
				const CanaryCallResult call = CallWithCanaries(State(unit).startDispatcher, {0x40, 100});
				// Read at once, before other code can alter the word. The mask drops the sticky
				// exception flags in bits 0 to 5, which ordinary floating-point work may set.
				const std::uint32_t after = _mm_getcsr() & 0xffc0;
				_mm_setcsr(ROUND_TOWARD_ZERO_DAZ);

				EXPECT_TRUE(call.intact()) << ::testing::PrintToString(call.damaged);
				EXPECT_EQ(compiledBlocks, 1);
				// Lane 3 holds the pending P on VU1. On VU0 it repeats the value of lane 2.
				const std::uint32_t lane3 = unit ? 0x40800004 : 0x40000002;
				EXPECT_EQ(std::vector<std::uint32_t>(s_seen.qp, s_seen.qp + 4),
					(std::vector<std::uint32_t>{0x3f800001, 0x40400003, 0x40000002, lane3}));
				EXPECT_EQ(std::vector<std::uint32_t>(s_seen.status, s_seen.status + 4), (std::vector<std::uint32_t>{0x100, 0x101, 0x102, 0x103}));
				EXPECT_EQ(std::vector<std::uint32_t>(s_seen.mac, s_seen.mac + 4), (std::vector<std::uint32_t>{0x200, 0x201, 0x202, 0x203}));
				EXPECT_EQ(std::vector<std::uint32_t>(s_seen.clip, s_seen.clip + 4), (std::vector<std::uint32_t>{0x300, 0x301, 0x302, 0x303}));
				// With equal words nothing is loaded: the caller's word stays; otherwise the FPU's
				// is in force afterwards, not the caller's.
				EXPECT_EQ(s_seen.mxcsr & 0xffc0, sameWord ? CALLER_WORD : vuWord);
				EXPECT_EQ(after, sameWord ? CALLER_WORD : ROUND_TOWARD_ZERO_DAZ);
				EXPECT_EQ(vu.VI[VI_TPC].UL, 0x40u) << "the block stored its start";
				EXPECT_EQ(VpuStat() & (unit ? VPU_STAT_VU1_RUNNING : VPU_STAT_VU0_RUNNING), 0u);
			}
		}
	}

	TEST_F(MicroVUTest, ExecuteRunsAccountsAndRaisesAsTheUnitsStateSays)
	{
		std::int32_t blockCycles = 0;
		bool requestInterrupt = false;
		// The captured variables are read when the block is compiled, and the cycle count becomes
		// an immediate in the code. Changing them has no effect on a block that already exists,
		// which is why every case below resets first.
		SetBlockBody([&](MicroVUState& mVU, std::uint32_t pc, const VUPipelineState&) {
			EmitAluMemImm(x86Emitter::SUB, Mem(&mVU.cyclesLeft, 4), blockCycles);
			if (requestInterrupt)
				EmitAluMemImm(x86Emitter::OR, Mem(&(mVU.vuIndex ? vu1Regs : vu0Regs).runFlags, 4), static_cast<std::int32_t>(VU_RUN_INTERRUPT));
			mVUemitEndOfRun(mVU, pc);
		});

		struct Case
		{
			const char* name;
			int unit;
			bool busy;
			bool vu1OnThread;
			std::uint32_t budget;
			std::int32_t used;
			std::uint8_t cycleSkip;
			bool interrupt;
			// Expected:
			bool runs;
			// Growth of the unit's own cycle counter, including any skip cycles charged to it.
			std::int64_t unitCycles;
			// Growth of the EE's cycle counter, caused by the cycle skip alone.
			std::int64_t extraEeCycles;
			bool raised;
		};
		// Worked rows: a run of 130 cycles on a budget of 100 counts as 100. With skip 3, 40
		// cycles add 40 * 3 = 120 to the EE. With skip 2, 5000 cycles add 6000 and not 10000, so
		// the extra is capped. VU0's own counter takes the extra too, VU1's does not, and VU1 on
		// its thread adds none. There VU1 also runs without its busy bit and leaves an interrupt
		// unraised.
		const Case cases[] = {
			{"VU0 not busy", 0, false, false, 100, 10, 0, true, false, 0, 0, false},
			{"VU1 not busy", 1, false, false, 100, 10, 0, true, false, 0, 0, false},
			{"VU1 not busy on its thread", 1, false, true, 100, 10, 0, false, true, 10, 0, false},
			{"VU0 budget left", 0, true, false, 100, 30, 0, false, true, 30, 0, false},
			{"VU0 budget overrun", 0, true, false, 100, 130, 0, false, true, 100, 0, false},
			{"VU1 budget overrun", 1, true, false, 100, 101, 0, false, true, 100, 0, false},
			{"VU0 cycle skip", 0, true, false, 5000, 5000, 2, false, true, 5000 + 6000, 6000, false},
			{"VU1 cycle skip", 1, true, false, 5000, 5000, 2, false, true, 5000, 6000, false},
			{"VU1 cycle skip on its thread", 1, true, true, 5000, 5000, 2, false, true, 5000, 0, false},
			{"VU0 short run with skip", 0, true, false, 100, 40, 3, false, true, 40 + 120, 120, false},
			{"VU0 interrupt", 0, true, false, 100, 10, 0, true, true, 10, 0, true},
			{"VU1 interrupt", 1, true, false, 100, 10, 0, true, true, 10, 0, true},
			{"VU1 interrupt on its thread", 1, true, true, 100, 10, 0, true, true, 10, 0, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			CurrentConfig.Cpu.Recompiler.EnableVU1 = c.vu1OnThread;
			CurrentConfig.Speedhacks.vuThread = c.vu1OnThread;
			CurrentConfig.Speedhacks.EECycleSkip = c.cycleSkip;
			ResetBoth();
			compiledBlocks = 0;
			blockCycles = c.used;
			requestInterrupt = c.interrupt;
			EEHwWrite32(INTC_STAT, 0);
			VpuStat() = 0;
			VURegisters& vu = VuTestRig::Regs(c.unit);
			vu.runFlags = VU_RUN_M_BIT;
			// VI_TPC holds an index of 8-byte instruction pairs between runs, while startPc is a
			// byte address, so both name pair 5 at byte 40.
			vu.VI[VI_TPC].UL = 5;
			vu.startPc = 5 * 8;
			if (c.busy)
				VpuStat() |= c.unit ? VPU_STAT_VU1_RUNNING : VPU_STAT_VU0_RUNNING;
			// The counters are not reset between cases, so the checks use differences from these
			// values.
			const std::uint64_t eeBefore = cpuRegs.cycle;
			const std::uint64_t vu0Before = vu0Regs.cycle;
			const std::uint64_t unitBefore = vu.cycle;

			Provider(c.unit).Execute(c.budget);

			EXPECT_EQ(compiledBlocks, c.runs ? 1 : 0);
			EXPECT_EQ(vu.VI[VI_TPC].UL, 5u) << "an index between runs";
			EXPECT_EQ(static_cast<std::int64_t>(vu.cycle - unitBefore), c.unitCycles);
			EXPECT_EQ(static_cast<std::int64_t>(cpuRegs.cycle - eeBefore), c.extraEeCycles);
			if (c.unit == 1)
			{
				// VU0's counter moves along with the EE's when VU1 causes the skip, so the two
				// stay in step.
				EXPECT_EQ(static_cast<std::int64_t>(vu0Regs.cycle - vu0Before), c.extraEeCycles);
			}
			if (c.runs)
			{
				// After Execute this field holds the cycles used, not those remaining: a budget of
				// 100 with 30 used leaves 30 here, and an overrun leaves the whole budget.
				EXPECT_EQ(State(c.unit).cyclesLeft, std::min<std::int32_t>(c.used, static_cast<std::int32_t>(c.budget)));
			}
			const std::uint32_t line = c.unit ? INTC_VU1 : INTC_VU0;
			EXPECT_EQ((EEHwRead32(INTC_STAT) >> line) & 1, c.raised ? 1u : 0u);
			// Raising the interrupt consumes the request. On the VU thread it is not raised, so
			// the flag stays set; in the cases that do not run, the block never set it.
			EXPECT_EQ((vu.runFlags & VU_RUN_INTERRUPT) != 0, c.interrupt && c.runs && !c.raised);
			if (c.unit == 0)
			{
				EXPECT_EQ(vu.runFlags & VU_RUN_M_BIT, 0u) << "VU0's M-bit marker is cleared by every execute";
			}
		}
	}

	TEST_F(MicroVUTest, ClearZeroesTheQuickReferencesOnceUntilTheNextSearch)
	{
		SetBlockBody([](MicroVUState& mVU, std::uint32_t pc, const VUPipelineState&) { mVUemitEndOfRun(mVU, pc); });
		StartAndExecute(0, 2, 100);
		MicroVUState& mVU = microVU0;
		ASSERT_NE(mVU.quickRefs[2].program, nullptr);
		EXPECT_EQ(mVU.cacheCleared, 0);
		// A non-zero value, so that the wipe by Clear can be seen.
		mVU.lastPipelineState.qCycles = 3;

		CpuMicroVU0.Clear(0, 0);
		EXPECT_EQ(mVU.quickRefs[2].program, nullptr);
		EXPECT_EQ(mVU.lastPipelineState.qCycles, 0);
		EXPECT_EQ(mVU.cacheCleared, 1);

		// A second Clear before any search leaves what is there alone.
		const ProgramQuickRef marker{nullptr, reinterpret_cast<CachedMicroProgram*>(0x1000)};
		// The address 0x1000 belongs to no program. It is compared but must never be followed, so
		// the entry is emptied again before the next run.
		mVU.quickRefs[7] = marker;
		mVU.lastPipelineState.qCycles = 4;
		CpuMicroVU0.Clear(0, 0);
		EXPECT_EQ(mVU.quickRefs[7].program, marker.program);
		EXPECT_EQ(mVU.lastPipelineState.qCycles, 4);
		mVU.quickRefs[7] = {};
		mVU.lastPipelineState = {};

		// The next run searches the lists (its quick reference is empty) and finds the program.
		StartAndExecute(0, 2, 100);
		EXPECT_EQ(compiledBlocks, 1) << "found again by content";
		// The search has taken back the cleared mark, which is what lets the Clear below work
		// again.
		EXPECT_EQ(mVU.cacheCleared, 0);
		ASSERT_NE(mVU.quickRefs[2].program, nullptr);
		CpuMicroVU0.Clear(0, 0);
		EXPECT_EQ(mVU.quickRefs[2].program, nullptr);
	}

	TEST_F(MicroVUTest, TheResetLastStateCallbacksObeyTheClearedMark)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			MicroVUState& mVU = State(unit);
			auto callback = unit ? &mVUresetLastStateVU1 : &mVUresetLastStateVU0;
			mVU.lastPipelineState.pCycles = 9;
			// With the mark set, the callback must leave the state alone; with it at zero, the
			// callback wipes the state.
			mVU.cacheCleared = 1;
			callback();
			EXPECT_EQ(mVU.lastPipelineState.pCycles, 9);
			mVU.cacheCleared = 0;
			callback();
			EXPECT_EQ(mVU.lastPipelineState.pCycles, 0);
		}
	}

	TEST_F(MicroVUTest, TheCompareRoutineAnswersZeroOnlyForEqualStates)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			const auto compare = reinterpret_cast<MicroCompareStateFn>(State(unit).compareStateRoutine);
			VUPipelineState a{};
			// Since 7 is odd, the pattern does not repeat within 256 bytes, so a comparison of
			// mismatched offsets would be noticed.
			for (std::size_t i = 0; i < sizeof(a); i++)
				reinterpret_cast<std::uint8_t*>(&a)[i] = static_cast<std::uint8_t>(i * 7 + 1);
			VUPipelineState b = a;
			EXPECT_EQ(compare(&a, &b), 0u);
			for (std::size_t i = 0; i < sizeof(a); i++)
			{
				b = a;
				// Flips a single bit, a different one from byte to byte: byte 10 differs in bit 2.
				// This catches a routine that skips a byte or looks at part of it.
				reinterpret_cast<std::uint8_t*>(&b)[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
				EXPECT_NE(compare(&a, &b), 0u) << "byte " << i;
				EXPECT_NE(compare(&b, &a), 0u) << "byte " << i;
			}
		}
	}

	TEST_F(MicroVUTest, TheCopyRoutineChangesOnlyRdxAndXmm0To5)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			MicroVUState& mVU = State(unit);
			static VUPipelineState source;
			for (std::size_t i = 0; i < sizeof(source); i++)
				reinterpret_cast<std::uint8_t*>(&source)[i] = static_cast<std::uint8_t>(0xA0 + i);
			mVU.lastPipelineState = {};
			static RegisterFile before;
			static RegisterFile after;
			FillDistinct(before);
			// The routine takes the source address in rax. This must follow FillDistinct, which
			// would overwrite it, and precede EmitLoadAll, which builds the value into the code.
			before.gpr[0] = reinterpret_cast<std::uint64_t>(&source);
			{
				MicroVUSnippet snippet;
				EmitLoadAll(before);
				EmitHostCall(mVU.copyStateRoutine);
				EmitStoreAll(after);
				EXPECT_TRUE(snippet.Run().intact());
			}
			EXPECT_EQ(std::memcmp(&mVU.lastPipelineState, &source, sizeof(source)), 0) << "unit " << unit;
			// Callers may rely on the other registers surviving, so an additional name is a
			// failure just as a missing one is. Notably rax still holds the source address, while
			// rdx is left pointing at the destination.
			EXPECT_EQ(ChangedRegisters(before, after), (std::vector<std::string>{"rdx", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5"}));
			EXPECT_EQ(after.gpr[2], reinterpret_cast<std::uint64_t>(&mVU.lastPipelineState));
		}
	}

	namespace
	{
		std::uint64_t s_waitEntryRsp = 0;
		std::uint32_t s_waitCalls = 0;

		// Changes every register a host call may change, and notes the stack pointer it got.
		const void* EmitClobberingWait()
		{
			std::uint8_t* const saved = GetOutputPointer();
			// Halfway into the scratch area, away from code written at its beginning, because the
			// stub must survive while the test emits its snippets.
			std::uint8_t* const begin = MicroVUSnippet::ScratchBegin() + MicroVUSnippet::SCRATCH_SIZE / 2;
			SetOutputPointer(begin);
			// Has to be the first instruction, so that the stored value is rsp just as the call
			// left it.
			EmitMovStore(Mem(&s_waitEntryRsp, 8), rsp);
			EmitAluMemImm(x86Emitter::ADD, Mem(&s_waitCalls, 4), 1);
			// The general registers that the Microsoft x64 convention lets a callee change. Each
			// gets a marker with its own number in the low half, so rdx becomes
			// 0x5a5a5a5a00000002.
			constexpr RegisterOperand lost[] = {rax, rcx, rdx, r8, r9, r10, r11};
			for (const RegisterOperand& reg : lost)
				EmitMovRegImm64(reg, 0x5a5a5a5a00000000ll + reg.id);
			// Comparing a register with itself sets all its bits, which matches none of the
			// FillDistinct patterns. Registers xmm0 to xmm5 are the volatile ones in the same
			// convention.
			for (int n = 0; n < 6; n++)
				PCMPEQD.EmitRegReg(RegisterOperand{16, n}, RegisterOperand{16, n});
			EmitRet();
			// The output pointer is shared by all emitting code, so it goes back to where the
			// caller had it.
			SetOutputPointer(saved);
			return begin;
		}
	} // namespace

	TEST_F(MicroVUTest, TheWaitRoutineKeepsTheCallersRegistersAroundTheWait)
	{
		// Set ahead of the reset, which writes the wait routine again.
		mVUwaitCallTargetForTest = EmitClobberingWait();
		ResetBoth();
		for (int unit = 0; unit < 2; unit++)
		{
			s_waitCalls = 0;
			s_waitEntryRsp = 0;
			static RegisterFile before;
			static RegisterFile after;
			FillDistinct(before);
			{
				MicroVUSnippet snippet;
				EmitLoadAll(before);
				EmitHostCall(State(unit).waitVuThreadRoutine);
				EmitStoreAll(after);
				EXPECT_TRUE(snippet.Run().intact());
			}
			EXPECT_EQ(s_waitCalls, 1u);
			// The call pushes an 8-byte return address, so an aligned stack at the call reads as 8
			// modulo 16 on entry.
			EXPECT_EQ(s_waitEntryRsp % 16, 8u) << "rsp 16-byte aligned at the call";
			// The stub destroyed thirteen registers, so a list with rcx alone means the routine
			// saved and restored the other twelve.
			EXPECT_EQ(ChangedRegisters(before, after), (std::vector<std::string>{"rcx"})) << "unit " << unit;
		}
	}

	TEST_F(MicroVUTest, AFullAreaResetsOnceTheRunHasReturned)
	{
		// A small area whose limit the first block passes.
		mVUcodeAreaSizeForTest = 256 * 1024;
		SetBlockBody([](MicroVUState& mVU, std::uint32_t pc, const VUPipelineState&) {
			mVUemitEndOfRun(mVU, pc);
			// Pads the block until it ends 16 instructions past the limit. The padding follows the
			// end of the run, so it is never executed.
			const std::size_t room = static_cast<std::size_t>(mVU.codeLimit - GetOutputPointer());
			for (std::size_t i = 0; i < room + 16; i++)
				EmitNop();
		});
		ResetBoth();
		MicroVUState& mVU = microVU0;
		const std::vector<std::uint8_t> routines(mVU.codeAreaStart, mVU.codeStart);

		LogCapture log;
		StartAndExecute(0, 0, 100);
		EXPECT_EQ(compiledBlocks, 1);
		EXPECT_EQ(mVU.resetPending, 0u);
		// The running block lies in the area being reset, so the reset has to wait until control
		// has left it; a pending mark bridges the gap and is back at zero here.
		EXPECT_EQ(mVU.codeWritePtr, mVU.codeStart) << "reset after the run";
		EXPECT_EQ(mVU.programCount, 0);
		EXPECT_EQ(std::vector<std::uint8_t>(mVU.codeAreaStart, mVU.codeStart), routines);
		const std::vector<std::string> lines = log.lines();
		// Exactly one message, so a single overflow is not reported repeatedly.
		EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("microVU0: Program cache limit reached.") != std::string::npos; }), 1);

		// The next run compiles afresh.
		StartAndExecute(0, 0, 100);
		EXPECT_EQ(compiledBlocks, 2);
	}

	namespace
	{
		std::uint32_t s_freezeWaits = 0;
		// Stands in for the wait on the VU thread and counts its calls. It carries the Microsoft
		// calling convention because the wait target is also called from generated code.
		KVEX_MS_ABI void CountWait() noexcept
		{
			s_freezeWaits++;
		}
	} // namespace

	TEST_F(MicroVUTest, TheLastPipelineStatesRoundTripThroughASaveState)
	{
		mVUwaitCallTargetForTest = reinterpret_cast<const void*>(&CountWait);
		for (std::size_t i = 0; i < sizeof(VUPipelineState); i++)
		{
			// Neither pattern contains a zero byte, so a field restored from it differs from a
			// cleared one. The two units use different ranges, which exposes a swap of their
			// states.
			reinterpret_cast<std::uint8_t*>(&microVU0.lastPipelineState)[i] = static_cast<std::uint8_t>(i + 1);
			reinterpret_cast<std::uint8_t*>(&microVU1.lastPipelineState)[i] = static_cast<std::uint8_t>(0x80 + i);
		}
		const VUPipelineState vu0State = microVU0.lastPipelineState;
		const VUPipelineState vu1State = microVU1.lastPipelineState;

		std::vector<std::uint8_t> buffer;
		s_freezeWaits = 0;
		{
			memSavingState saving(buffer);
			EXPECT_TRUE(saving.FreezeMicroVUPipeline());
		}
		EXPECT_EQ(s_freezeWaits, 1u);
		// Two states of 96 bytes each, VU0's first, with no tag or length in the stream.
		ASSERT_EQ(buffer.size(), 192u);
		EXPECT_EQ(std::memcmp(buffer.data(), &vu0State, 96), 0);
		EXPECT_EQ(std::memcmp(buffer.data() + 96, &vu1State, 96), 0);

		// Cleared so that the comparison below cannot pass on values still in memory.
		microVU0.lastPipelineState = {};
		microVU1.lastPipelineState = {};
		{
			memLoadingState loading(buffer);
			EXPECT_TRUE(loading.FreezeMicroVUPipeline());
		}
		EXPECT_EQ(s_freezeWaits, 1u) << "loading does not wait";
		EXPECT_EQ(std::memcmp(&microVU0.lastPipelineState, &vu0State, 96), 0);
		EXPECT_EQ(std::memcmp(&microVU1.lastPipelineState, &vu1State, 96), 0);

		// Lengths on both sides of the boundary between the states. At 96 bytes VU0's state is
		// complete, yet it must not be applied either, so the load has to find room for both
		// before it changes one.
		for (const std::size_t size : {std::size_t{0}, std::size_t{95}, std::size_t{96}, std::size_t{191}})
		{
			microVU0.lastPipelineState = {};
			microVU1.lastPipelineState = {};
			const std::vector<std::uint8_t> truncated(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
			memLoadingState loading(truncated);
			EXPECT_FALSE(loading.FreezeMicroVUPipeline()) << size << " bytes";
			EXPECT_EQ(microVU0.lastPipelineState.exactMatch, 0) << "a short stream changes nothing";
			EXPECT_EQ(microVU1.lastPipelineState.exactMatch, 0);
		}
	}
} // namespace kvex::test::mvu
