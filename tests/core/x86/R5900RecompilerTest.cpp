// The EE recompiler against the interpreter: hand-written programs for the handlers' edge cases,
// random streams, the cycle charge, block compilation and the run-time frame.

#include "CpuDifferential.h"
#include "EeRecompilerTestHelpers.h"
#include "EeTestRig.h"
#include "LogCapture.h"
#include "MipsAssembler.h"

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900BootHooks.h"
#include "core/EE/R5900Cop0.h"
#include "core/EE/R5900Events.h"
#include "core/EE/R5900Interpreter.h"
#include "core/EE/R5900OpcodeTables.h"
#include "core/EE/R5900Tlb.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/Patch/Patch.h"
#include "core/VMManager/TraceLog.h"
#include "core/VMManager/VMManager.h"
#include "core/x86/ix86-32/iR5900.h"
#include "core/x86/ix86-32/iR5900Templates.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <immintrin.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvex::test
{
	namespace
	{
		using namespace mips;

#if defined(__SANITIZE_ADDRESS__)
		constexpr std::uint64_t RANDOM_STREAMS = 1000;
#else
		constexpr std::uint64_t RANDOM_STREAMS = 10000;
#endif

		struct HandlerCase
		{
			const char* name;
			std::vector<std::pair<Gpr, std::uint64_t>> start;
			std::function<void(MipsAssembler&)> body;
			// Register and value expected afterwards (both engines agree on it too).
			Gpr check;
			std::uint64_t expected;
		};

		// A branch whose delay slot adds `delay` to r and which, when taken, skips one more
		// instruction adding `skipped`.
		void BranchOverOne(MipsAssembler& a, const std::function<void(Label)>& branch, Gpr r, std::int32_t delay, std::int32_t skipped)
		{
			const Label l = a.NewLabel();
			branch(l);
			a.addiu(r, r, delay);
			a.addiu(r, r, skipped);
			a.Bind(l);
		}

		// Each case runs as compiled code with fastmem off and on, and must agree with the
		// interpreter on everything as well as give the stated value.
		void RunCases(const std::vector<HandlerCase>& cases)
		{
			EeTestRig rig;
			CpuDifferential diff(rig);
			for (const HandlerCase& c : cases)
			{
				SCOPED_TRACE(c.name);
				diff.setup = [&] {
					for (const auto& [reg, value] : c.start)
						cpuRegs.GPR.r[reg.n].UD[0] = value;
				};
				const MipsProgram program = Program(c.body);
				for (const bool fastmem : {false, true})
				{
					EXPECT_TRUE(diff.Compare(program, recCpu, 7, fastmem));
					EXPECT_EQ(Reg(c.check), c.expected) << fmt::format("{:#x}", Reg(c.check));
				}
			}
		}

		TEST(R5900Recompiler, RunsAProgramToItsExit)
		{
			EeTestRig rig;
			MipsAssembler a(CODE);
			a.li(t0, 40);
			a.li(t1, 2);
			a.addu(t2, t0, t1);
			EeTestRig::EmitExit(a, t2);
			a.nop();
			RecompilerOn on;
			recCpu.Reset();
			const EeRunResult result = rig.Run(a.Finish(), recCpu);
			EXPECT_TRUE(result.exited);
			EXPECT_EQ(result.value, 42u);
			EXPECT_GT(recBlockList().blocks.Count(), 0);
		}

		// HI/LO, multiply and divide cases, each with its operands known at compile time (li) and
		// only known at run time (start values), and with HI/LO or rd kept in xmm registers by a
		// later 128-bit store.
		TEST(R5900Recompiler, HiLoMultiplyAndDivideEdgeCases)
		{
			constexpr std::uint64_t MIN32 = 0xFFFFFFFF80000000;
			constexpr std::uint64_t ALL = ~std::uint64_t{0};
			const auto neg = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
			const auto wide = [](MipsAssembler& a, Gpr r) { a.sq(r, 0x100, s7); };
			RunCases({
				{"DIV 0x80000000 / -1: LO", {{t0, MIN32}, {t1, ALL}}, [](MipsAssembler& a) { a.div(t0, t1); a.mflo(t2); }, t2, MIN32},
				{"DIV 0x80000000 / -1: HI", {{t0, MIN32}, {t1, ALL}}, [](MipsAssembler& a) { a.div(t0, t1); a.mfhi(t2); }, t2, 0},
				{"DIV 7 / 0: LO", {{t0, 7}}, [](MipsAssembler& a) { a.div(t0, zero); a.mflo(t2); }, t2, ALL},
				{"DIV 7 / 0: HI", {{t0, 7}, {t1, 0}}, [](MipsAssembler& a) { a.div(t0, t1); a.mfhi(t2); }, t2, 7},
				{"DIV -7 / 0: LO", {{t0, neg(-7)}, {t1, 0}}, [](MipsAssembler& a) { a.div(t0, t1); a.mflo(t2); }, t2, 1},
				{"DIV -7 / 0: HI", {{t0, neg(-7)}, {t1, 0}}, [](MipsAssembler& a) { a.div(t0, t1); a.mfhi(t2); }, t2, neg(-7)},
				{"DIVU 7 / 0: LO", {{t0, 7}, {t1, 0}}, [](MipsAssembler& a) { a.divu(t0, t1); a.mflo(t2); }, t2, ALL},
				{"DIVU 7 / 0 known: HI", {}, [](MipsAssembler& a) { a.li(t0, 7); a.divu(t0, zero); a.mfhi(t2); }, t2, 7},
				{"DIV known 0x80000000 / -1", {}, [](MipsAssembler& a) { a.li(t0, 0x80000000); a.li(t1, 0xFFFFFFFF); a.div(t0, t1); a.mflo(t2); }, t2, MIN32},
				{"DIV known -7 / 0", {}, [](MipsAssembler& a) { a.li(t0, 0xFFFFFFF9); a.div(t0, zero); a.mflo(t2); }, t2, 1},
				{"DIV known -7 / 2: LO", {}, [](MipsAssembler& a) { a.li(t0, 0xFFFFFFF9); a.li(t1, 2); a.div(t0, t1); a.mflo(t2); }, t2, neg(-3)},
				{"DIV known -7 / 2: HI", {}, [](MipsAssembler& a) { a.li(t0, 0xFFFFFFF9); a.li(t1, 2); a.div(t0, t1); a.mfhi(t2); }, t2, neg(-1)},
				{"DIV known 7 / -2: HI", {}, [](MipsAssembler& a) { a.li(t0, 7); a.li(t1, 0xFFFFFFFE); a.div(t0, t1); a.mfhi(t2); }, t2, 1},
				{"DIV 7 / known -2: LO", {{t0, 7}}, [](MipsAssembler& a) { a.li(t1, 0xFFFFFFFE); a.div(t0, t1); a.mflo(t2); }, t2, neg(-3)},
				{"DIV1 known 7 / -2: HI1", {}, [](MipsAssembler& a) { a.li(t0, 7); a.li(t1, 0xFFFFFFFE); a.div1(t0, t1); a.mfhi1(t2); }, t2, 1},
				{"DIVU1 by 0 into xmm", {{t0, 9}, {t1, 0}}, [&](MipsAssembler& a) { a.divu1(t0, t1); a.mflo1(t2); wide(a, t2); }, t2, ALL},
				{"MULTU 0xFFFFFFFF squared: LO", {{t0, ALL}, {t1, ALL}}, [](MipsAssembler& a) { a.multu(t2, t0, t1); }, t2, 1},
				{"MULTU 0xFFFFFFFF squared: HI", {{t0, ALL}, {t1, ALL}}, [](MipsAssembler& a) { a.multu(zero, t0, t1); a.mfhi(t2); }, t2, neg(-2)},
				{"MULTU known 0xFFFFFFFF squared: HI", {}, [](MipsAssembler& a) { a.li(t0, 0xFFFFFFFF); a.multu(t2, t0, t0); a.mfhi(t2); }, t2, neg(-2)},
				{"MULT -1 x -1: HI", {{t0, ALL}}, [](MipsAssembler& a) { a.mult(t2, t0, t0); a.mfhi(t2); }, t2, 0},
				{"MULT1 into xmm HI1", {{t0, 0x10000}, {t1, 0x30000}}, [&](MipsAssembler& a) { a.mult1(t3, t0, t1); a.mfhi1(t2); wide(a, t2); }, t2, 3},
				{"MULT with rd = rs", {{t0, 6}, {t1, 7}}, [](MipsAssembler& a) { a.mult(t0, t0, t1); }, t0, 42},
				{"MADD on the low words", {{t0, 0x1FFFFFFFF}, {t1, 0x1234567800000001}, {t3, 2}, {t4, 3}},
					[](MipsAssembler& a) { a.mtlo(t0); a.mthi(t1); a.madd(t2, t3, t4); a.mfhi(t5); a.addu(t2, t2, t5); }, t2, 7},
				{"MADDU1 on the upper halves", {{t0, 0xFFFFFFFF}, {t1, 5}, {t3, 0x80000000}, {t4, 2}},
					[](MipsAssembler& a) { a.mtlo1(t0); a.mthi1(t1); a.maddu1(zero, t3, t4); a.mfhi1(t2); }, t2, 6},
				{"MADD known operands", {{t0, 10}},
					[](MipsAssembler& a) { a.mtlo(t0); a.mthi(zero); a.li(t3, 0xFFFFFFFF); a.li(t4, 3); a.madd(t2, t3, t4); }, t2, 7},
				{"MTLO then MFLO renamed", {{t0, 0x123456789}}, [](MipsAssembler& a) { a.mtlo(t0); a.mflo(t2); }, t2, 0x123456789},
				{"MTHI1 and MFHI1 through xmm", {{t0, 0x55}},
					[&](MipsAssembler& a) { wide(a, t0); a.mthi1(t0); a.lq(t2, 0x100, s7); a.mfhi1(t2); wide(a, t2); }, t2, 0x55},
				{"MTHI with rs and HI in xmm", {{t0, 0x66}, {t1, 0x99}},
					[&](MipsAssembler& a) { wide(a, t0); a.lq(t0, 0x100, s7); a.mthi1(t1); a.mthi(t0); wide(a, t0); a.pmfhi(t2); }, t2, 0x66},
				{"MFHI with rd and HI in xmm", {{t0, 0x10000}, {t1, 0x50000}},
					[&](MipsAssembler& a) { a.lq(t2, 0x100, s7); a.mult1(zero, t0, t1); a.mfhi(t2); wide(a, t2); a.mfhi1(t3); }, t3, 5},
				{"MTHI from a general register into xmm", {{t0, 0x21}},
					[](MipsAssembler& a) { a.mthi(t0); a.addu(t2, t0, t0); a.pmfhi(t3); a.addu(t2, t2, t3); }, t2, 0x63},
				{"MFHI into xmm from a general register", {{t0, 0x44}},
					[&](MipsAssembler& a) { a.mthi(t0); a.lq(t2, 0x100, s7); a.mfhi(t2); wide(a, t2); a.mfhi(t3); a.addu(t2, t2, t3); }, t2, 0x88},
				{"MFHI with rd = r0", {{t0, 3}}, [](MipsAssembler& a) { a.mthi(t0); a.mfhi(zero); a.mfhi(t2); }, t2, 3},
				{"MOVZ with rt known non-zero", {{t1, 4}, {t2, 9}}, [](MipsAssembler& a) { a.li(t0, 1); a.movz(t2, t1, t0); }, t2, 9},
				{"MOVZ with rt known zero", {{t1, 4}, {t2, 9}}, [](MipsAssembler& a) { a.movz(t2, t1, zero); }, t2, 4},
				{"MOVN with rd = rs", {{t1, 4}, {t0, 1}}, [](MipsAssembler& a) { a.movn(t1, t1, t0); }, t1, 4},
				{"MOVN with rs known", {{t0, 1}, {t2, 9}}, [](MipsAssembler& a) { a.li(t1, 5); a.movn(t2, t1, t0); }, t2, 5},
				{"MOVZ with the condition failing", {{t0, 1}, {t1, 5}, {t2, 9}}, [](MipsAssembler& a) { a.movz(t2, t1, t0); }, t2, 9},
			});
		}

		TEST(R5900Recompiler, MfhiOneKeepsTheUpperHalfOfAnXmmRegister)
		{
			EeTestRig rig;
			CpuDifferential diff(rig);
			diff.setup = [] {
				cpuRegs.GPR.n.t2.UD[1] = 0xABCDEF0123456789;
				cpuRegs.HI.UD[1] = 0x77;
			};
			// t2 is used as a 128-bit value afterwards, so MFHI1 writes its xmm register.
			const MipsProgram program = Program([](MipsAssembler& a) {
				a.lq(t2, 0x200, s7);
				a.mfhi1(t2);
				a.sq(t2, 0x200, s7);
			});
			ASSERT_TRUE(diff.Compare(program, recCpu, 11));
			EXPECT_EQ(cpuRegs.GPR.n.t2.UD[0], 0x77u);
		}

		TEST(R5900Recompiler, ShiftAmountMovesAgreeWithTheInterpreter)
		{
			const auto sa = [](MipsAssembler& a) { a.mfsa(t3); };
			RunCases({
				{"MTSAH known 5, imm 2", {}, [&](MipsAssembler& a) { a.li(t0, 5); a.mtsah(t0, 2); sa(a); }, t3, 14},
				{"MTSAH 5, imm 2", {{t0, 5}}, [&](MipsAssembler& a) { a.mtsah(t0, 2); sa(a); }, t3, 14},
				{"MTSAB 0x1234, imm 0x21", {{t0, 0x1234}}, [&](MipsAssembler& a) { a.mtsab(t0, 0x21); sa(a); }, t3, 5},
				{"MTSAB known", {}, [&](MipsAssembler& a) { a.li(t0, 0x1234); a.mtsab(t0, 0x21); sa(a); }, t3, 5},
				{"MTSA", {{t0, 9}}, [&](MipsAssembler& a) { a.mtsa(t0); sa(a); }, t3, 9},
				{"MTSA known", {}, [&](MipsAssembler& a) { a.li(t0, 12); a.mtsa(t0); sa(a); }, t3, 12},
				{"MFSA into a register used again", {{t0, 3}}, [](MipsAssembler& a) { a.mtsab(t0, 0); a.mfsa(t2); a.addu(t3, t2, t2); }, t3, 6},
				// t2 lives in an xmm register: its upper half stays.
				{"MFSA into xmm", {{t0, 7}},
					[](MipsAssembler& a) { a.lq(t2, 0x100, s7); a.mtsab(t0, 0); a.mfsa(t2); a.sq(t2, 0x100, s7); a.lq(t3, 0x100, s7); }, t3, 7},
			});
		}

		// The COP0 branches against the D_PCR and D_STAT words, with the delay slot on both paths
		// (and on the taken one only for the likely forms).
		TEST(R5900Recompiler, Cop0BranchesFollowTheDmacCondition)
		{
			EeTestRig rig;
			CpuDifferential diff(rig);
			using Branch = void (MipsAssembler::*)(MipsTarget);
			const std::pair<const char*, Branch> branches[] = {
				{"bc0f", &MipsAssembler::bc0f}, {"bc0t", &MipsAssembler::bc0t}, {"bc0fl", &MipsAssembler::bc0fl}, {"bc0tl", &MipsAssembler::bc0tl}};
			// (D_PCR, D_STAT): every enabled channel done, one not done, none enabled.
			const std::pair<std::uint32_t, std::uint32_t> states[] = {{0x5, 0x5}, {0x5, 0x1}, {0x0, 0x0}, {0x3ff, 0x3ff}};
			for (const auto& [name, branch] : branches)
			{
				const MipsProgram program = Program([branch = branch](MipsAssembler& a) {
					const Label l = a.NewLabel();
					(a.*branch)(l);
					a.addiu(t0, t0, 1); // delay slot
					a.addiu(t0, t0, 16);
					a.Bind(l);
				});
				for (const auto& [pcr, stat] : states)
				{
					SCOPED_TRACE(fmt::format("{} D_PCR {:#x} D_STAT {:#x}", name, pcr, stat));
					diff.setup = [pcr = pcr, stat = stat] {
						EEHwWrite32(D_PCR, pcr);
						EEHwWrite32(D_STAT, stat);
						cpuRegs.GPR.n.t0.UD[0] = 0;
					};
					ASSERT_TRUE(diff.Compare(program, recCpu, 5));
					const bool condition = (pcr & ~stat & 0x3ff) == 0;
					const bool onTrue = std::string_view(name).starts_with("bc0t");
					const bool likely = std::string_view(name).ends_with("l");
					const bool taken = condition == onTrue;
					EXPECT_EQ(Reg(t0), taken ? 1u : likely ? 16u : 17u);
				}
			}

			// A delay slot that stores to D_STAT: the branch has already read it, so the store
			// stays behind the condition.
			const MipsProgram clearing = Program([](MipsAssembler& a) {
				const Label l = a.NewLabel();
				a.lui(t1, 0xB001);
				a.bc0t(l);
				a.sw(zero, -0x1FF0, t1); // D_STAT through kseg1
				a.addiu(t0, t0, 16);
				a.Bind(l);
			});
			diff.setup = [] {
				EEHwWrite32(D_PCR, 1);
				EEHwWrite32(D_STAT, 1);
				cpuRegs.GPR.n.t0.UD[0] = 0;
			};
			ASSERT_TRUE(diff.Compare(clearing, recCpu, 5));
			EXPECT_EQ(Reg(t0), 0u);
		}

		TEST(R5900Recompiler, Cop0MovesInCompiledCode)
		{
			EeTestRig rig;
			RecompilerOn on;
			recCpu.Reset();

			// Count read three times in one block, with the same instructions between the reads:
			// each read charges the cycles counted since the previous one and restarts the count,
			// so the two steps are equal (up to the eighth the charge keeps), and the cycle
			// counter has advanced at least as far as Count.
			cpuRegs.CP0[COP0_COUNT] = 0;
			const std::uint64_t start = cpuRegs.cycle;
			cpuRegs.lastCountCycle = start;
			EeRunResult run = rig.Run(Program([](MipsAssembler& a) {
				for (const Gpr r : {t2, t3, t4})
				{
					for (int i = 0; i < 30; i++)
						a.addiu(t1, t1, 1);
					a.mfc0(r, COP0_COUNT);
				}
			}),
				recCpu);
			ASSERT_TRUE(run.exited);
			const std::int64_t first = static_cast<std::int64_t>(Reg(t3) - Reg(t2));
			const std::int64_t second = static_cast<std::int64_t>(Reg(t4) - Reg(t3));
			EXPECT_GT(Reg(t2), 0u);
			EXPECT_GT(first, 0);
			EXPECT_LE(std::abs(second - first), 1) << first << " " << second;
			EXPECT_GE(cpuRegs.cycle - start, Reg(t4));

			// Status and Config go through their calls; MTPS with a reserved select bit writes nothing.
			rig.Reset();
			recCpu.Reset();
			cpuRegs.PCCR = 0x1234;
			run = rig.Run(Program([](MipsAssembler& a) {
				a.li(t0, 0x10000401);
				a.mtc0(t0, COP0_STATUS);
				a.li(t1, 0xFFFFFFFF);
				a.mtc0(t1, COP0_CONFIG);
				a.mfc0(t2, COP0_STATUS);
				a.li(t3, 0x55);
				a.word(0x40800000 | (11u << 16) | (COP0_PERF << 11) | 0x4); // MTPS t3 with bit 2 set
			}),
				recCpu);
			ASSERT_TRUE(run.exited);
			EXPECT_EQ(cpuRegs.CP0[COP0_STATUS], 0x10000401u);
			EXPECT_EQ(Reg(t2), 0x10000401u & COP0_STATUS_READ_MASK);
			EXPECT_EQ(cpuRegs.CP0[COP0_CONFIG] & 0xFC0u, 0x440u);
			EXPECT_EQ(cpuRegs.PCCR, 0x1234u);
		}

		// SYNC, PREF, CACHE, TLBP and TLBR compile inside the block; a TLBWI ends it, so that a
		// load at a constant address right after it reads the page it mapped. TLBP finds the
		// entry and TLBR reads it back; both engines agree (fast memory off and on).
		TEST(R5900Recompiler, SystemInstructionsStayInsideTheBlock)
		{
			constexpr std::uint32_t VIRTUAL = 0x30000000;
			constexpr std::uint32_t ENTRY = 5;
			// PFN of RAM_WINDOW's physical page, cache mode 2, valid; the odd half one page on.
			constexpr std::uint32_t PHYSICAL = CpuDifferential::RAM_WINDOW & 0x1fffffff;
			constexpr std::uint32_t LO0 = ((PHYSICAL >> 12) << 6) | (2 << 3) | 2;
			constexpr std::uint32_t LO1 = (((PHYSICAL + 0x1000) >> 12) << 6) | (2 << 3) | 2;
			constexpr std::uint32_t INSTRUCTION_CACHE_INVALIDATE = 7;
			EeTestRig rig;
			CpuDifferential diff(rig);
			// The harness keeps the TLB between runs: each starts without the entry.
			const auto dropEntry = [] {
				RemoveTlbEntryMapping(tlb[ENTRY]);
				tlb[ENTRY] = {};
			};
			diff.setup = [&] {
				dropEntry();
				cpuRegs.CP0[COP0_INDEX] = ENTRY;
				cpuRegs.CP0[COP0_ENTRY_HI] = VIRTUAL;
				cpuRegs.CP0[COP0_ENTRY_LO0] = LO0;
				cpuRegs.CP0[COP0_ENTRY_LO1] = LO1;
				cpuRegs.CP0[COP0_PAGE_MASK] = 0;
			};
			const MipsProgram program = Program([](MipsAssembler& a) {
				a.sync();
				a.pref(0, 0, s7);
				a.cache(INSTRUCTION_CACHE_INVALIDATE, 0, s7);
				a.mtc0(zero, COP0_INDEX);
				a.word(0x42000008); // TLBP: no match yet
				a.mfc0(t5, COP0_INDEX);
				a.li(t6, ENTRY);
				a.mtc0(t6, COP0_INDEX);
				a.word(0x42000002); // TLBWI
				a.lui(t0, VIRTUAL >> 16);
				a.lw(t1, 8, t0);
				a.mtc0(zero, COP0_INDEX);
				a.word(0x42000008); // TLBP
				a.mfc0(t2, COP0_INDEX);
				a.mtc0(zero, COP0_ENTRY_LO0);
				a.word(0x42000001); // TLBR
				a.mfc0(t3, COP0_ENTRY_LO0);
				a.addiu(t4, t1, 1);
			});
			for (const bool fastmem : {false, true})
			{
				SCOPED_TRACE(fastmem ? "fastmem" : "vtlb");
				ASSERT_TRUE(diff.Compare(program, recCpu, 11, fastmem));
				EXPECT_EQ(diff.engineBlocks, 2u) << "only the TLBWI ends a block";
				std::uint32_t word = 0;
				std::memcpy(&word, vtlb_PhysToHostPtr(PHYSICAL + 8), sizeof(word));
				EXPECT_EQ(static_cast<std::uint32_t>(Reg(t1)), word);
				EXPECT_EQ(Reg(t2), ENTRY);
				EXPECT_EQ((Reg(t5) >> 31) & 1, 1u) << "TLBP before the write found an entry";
				EXPECT_EQ(Reg(t3), LO0);
			}
			dropEntry();
		}

		// DI clears EIE one instruction late, except in a delay slot and before a branch.
		TEST(R5900Recompiler, DiTakesEffectAfterTheNextInstruction)
		{
			constexpr std::uint32_t EIE = 1u << 16;
			constexpr std::uint32_t KERNEL_ENABLED = EIE | 1;
			struct Case
			{
				const char* name;
				std::uint32_t status;
				std::function<void(MipsAssembler&)> body;
				// EIE as t0 shows it, and in Status at the end.
				bool seenEie;
				bool finalEie;
			};
			const Case cases[] = {
				{"the next instruction still sees EIE", KERNEL_ENABLED, [](MipsAssembler& a) { a.di(); a.mfc0(t0, COP0_STATUS); }, true, false},
				{"in a delay slot at once", KERNEL_ENABLED,
					[](MipsAssembler& a) {
						const Label l = a.NewLabel();
						a.beq(zero, zero, l);
						a.di();
						a.Bind(l);
						a.mfc0(t0, COP0_STATUS);
					},
					false, false},
				{"before a branch at once", KERNEL_ENABLED,
					[](MipsAssembler& a) {
						const Label l = a.NewLabel();
						a.di();
						a.beq(zero, zero, l);
						a.mfc0(t0, COP0_STATUS);
						a.Bind(l);
					},
					false, false},
				{"user mode leaves EIE", KERNEL_ENABLED | 0x10, [](MipsAssembler& a) { a.di(); a.nop(); a.mfc0(t0, COP0_STATUS); }, true, true},
				{"EXL in user mode clears it", KERNEL_ENABLED | 0x10 | 0x2, [](MipsAssembler& a) { a.di(); a.nop(); a.mfc0(t0, COP0_STATUS); }, false, false},
			};
			EeTestRig rig;
			RecompilerOn on;
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.name);
				rig.Reset();
				recCpu.Reset();
				cpuRegs.CP0[COP0_STATUS] = c.status;
				const EeRunResult run = rig.Run(Program(c.body), recCpu);
				ASSERT_TRUE(run.exited);
				EXPECT_EQ((Reg(t0) & EIE) != 0, c.seenEie);
				EXPECT_EQ((cpuRegs.CP0[COP0_STATUS] & EIE) != 0, c.finalEie);
			}
		}

		TEST(R5900Recompiler, UnassignedEncodingsAreReportedAtCompileTime)
		{
			struct Case
			{
				std::uint32_t word;
				const char* record;
				const char* text;
			};
			const Case cases[] = {
				{0xEC000000, "Unknown", "EE: Unrecognized op ec000000"},
				{0x70000005, "MMI_Unknown", "EE: Unrecognized MMI op 70000005"},
				{0x42000005, "COP0_Unknown", "EE: Unrecognized COP0 op 42000005"},
				{0x46200000, "COP1_Unknown", "EE: Unrecognized FPU/COP1 op 46200000"},
			};
			EeTestRig rig;
			RecompilerOn on;
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.record);
				ASSERT_STREQ(R5900FindOpcode(c.word).name, c.record);
				rig.Reset();
				recCpu.Reset();
				LogCapture log;
				const EeRunResult run = rig.Run(Program([&](MipsAssembler& a) {
					a.li(t0, 1);
					a.word(c.word);
					a.addiu(t0, t0, 1);
				}),
					recCpu);
				EXPECT_TRUE(run.exited);
				EXPECT_EQ(Reg(t0), 2u);
				EXPECT_TRUE(log.contains(c.text)) << log.text();
			}
		}

		TEST(R5900Recompiler, IntegerHandlerEdgeCases)
		{
			RunCases({
				{"SUB with rd = rt", {{t0, 10}, {t1, 3}}, [](MipsAssembler& a) { a.sub(t1, t0, t1); }, t1, 7},
				{"SUB r5, r4, r4", {{a0, 0x1234}}, [](MipsAssembler& a) { a.sub(a1, a0, a0); }, a1, 0},
				{"DSUB of a 64-bit constant", {},
					[](MipsAssembler& a) {
						a.li(t0, 0x12345);
						a.dsll32(t0, t0, 0);
						a.li(t1, 5);
						a.dsub(t2, t0, t1);
					},
					t2, 0x0001234500000000ull - 5},
				{"AND with a zero constant", {{t1, ~0ull}}, [](MipsAssembler& a) { a.and_(t2, zero, t1); }, t2, 0},
				{"ANDI with 0", {{t1, ~0ull}}, [](MipsAssembler& a) { a.andi(t2, t1, 0u); }, t2, 0},
				{"SLT r1, r1, r2", {{at, static_cast<std::uint64_t>(-5)}, {v0, 3}}, [](MipsAssembler& a) { a.slt(at, at, v0); },
					at, 1},
				{"SLTIU against 0xffff", {{t0, 0xfffffffffffffffeull}}, [](MipsAssembler& a) { a.sltiu(t1, t0, -1); }, t1, 1},
				{"ADDU to r0", {{t0, 1}, {t1, 2}}, [](MipsAssembler& a) { a.addu(zero, t0, t1); }, zero, 0},
				{"ADDIU wraps and sign-extends", {{t0, 0x7fffffff}}, [](MipsAssembler& a) { a.addiu(t1, t0, 1); }, t1,
					0xffffffff80000000ull},
				{"NOR", {{t0, 0xf0}, {t1, 0x0f}}, [](MipsAssembler& a) { a.nor(t2, t0, t1); }, t2, ~0xffull},
				{"LUI sign-extends", {}, [](MipsAssembler& a) { a.lui(t0, 0x8000u); }, t0, 0xffffffff80000000ull},
				{"constants feed a register operation", {{t3, 9}},
					[](MipsAssembler& a) {
						a.li(t0, 100);
						a.addiu(t1, t0, -1);
						a.daddu(t2, t1, t3);
					},
					t2, 108},
			});
		}

		TEST(R5900Recompiler, AddWithoutOverflowTrap)
		{
			// Compiled code does not raise the overflow exception (a stated difference).
			EeTestRig rig;
			cpuRegs.GPR.r[1].UD[0] = 0x7fffffff;
			cpuRegs.GPR.r[2].UD[0] = 1;
			RecompilerOn on;
			recCpu.Reset();
			const EeRunResult result = rig.Run(Program([](MipsAssembler& a) { a.add(v1, at, v0); }), recCpu);
			EXPECT_TRUE(result.exited);
			EXPECT_FALSE(result.by_exception);
			EXPECT_EQ(cpuRegs.GPR.r[3].UD[0], 0xffffffff80000000ull);
		}

		TEST(R5900Recompiler, ShiftHandlerEdgeCases)
		{
			RunCases({
				{"SLL 0 to r0 is a NOP", {{t0, 5}}, [](MipsAssembler& a) { a.sll(zero, zero, 0); }, zero, 0},
				{"SLL by 0 sign-extends", {{t0, 0x180000000ull}}, [](MipsAssembler& a) { a.sll(t1, t0, 0); }, t1,
					0xffffffff80000000ull},
				{"SRL by 0 sign-extends bit 31", {{t0, 0x80000000ull}}, [](MipsAssembler& a) { a.srl(t1, t0, 0); }, t1,
					0xffffffff80000000ull},
				{"SRL by 1", {{t0, 0x80000000ull}}, [](MipsAssembler& a) { a.srl(t1, t0, 1); }, t1, 0x40000000ull},
				{"SRA by 31", {{t0, 0x80000000ull}}, [](MipsAssembler& a) { a.sra(t1, t0, 31); }, t1, ~0ull},
				{"SRAV by 33 shifts by 1", {{t0, 0x80000000ull}, {t2, 33}}, [](MipsAssembler& a) { a.srav(t1, t0, t2); }, t1,
					0xffffffffc0000000ull},
				{"DSRL32", {{t0, 0x8000000000000000ull}}, [](MipsAssembler& a) { a.dsrl32(t1, t0, 0); }, t1, 0x80000000ull},
				{"DSRA32", {{t0, 0x8000000000000000ull}}, [](MipsAssembler& a) { a.dsra32(t1, t0, 0); }, t1,
					0xffffffff80000000ull},
				{"DSLLV by 64", {{t0, 3}, {t2, 64}}, [](MipsAssembler& a) { a.dsllv(t1, t0, t2); }, t1, 3},
				{"DSLLV by 65", {{t0, 3}, {t2, 65}}, [](MipsAssembler& a) { a.dsllv(t1, t0, t2); }, t1, 6},
				{"known rt, variable rs", {{t2, 4}},
					[](MipsAssembler& a) {
						a.li(t0, 0x10);
						a.sllv(t1, t0, t2);
					},
					t1, 0x100},
				{"shift in place", {{t0, 0x11}}, [](MipsAssembler& a) { a.dsll(t0, t0, 4); }, t0, 0x110},
			});
		}

		TEST(R5900Recompiler, BranchHandlerEdgeCases)
		{
			RunCases({
				{"BEQ r0, r0 runs the delay slot once", {{t0, 0}},
					[](MipsAssembler& a) { BranchOverOne(a, [&](Label l) { a.beq(zero, zero, l); }, t0, 1, 10); },
					t0, 1},
				{"BNE r5, r5 falls through after one delay slot", {{t0, 0}, {a1, 9}},
					[](MipsAssembler& a) { BranchOverOne(a, [&](Label l) { a.bne(a1, a1, l); }, t0, 1, 10); },
					t0, 11},
				{"BEQ on constants", {},
					[](MipsAssembler& a) {
						const Label l = a.NewLabel();
						a.li(t0, 3);
						a.li(t1, 3);
						a.beq(t0, t1, l);
						a.addiu(t2, zero, 1);
						a.addiu(t2, t2, 10);
						a.Bind(l);
					},
					t2, 1},
				{"delay slot writing an operand stays after the compare", {{t0, 1}, {t1, 1}},
					[](MipsAssembler& a) { BranchOverOne(a, [&](Label l) { a.beq(t0, t1, l); }, t0, 5, 100); },
					t0, 6},
				{"BEQL not taken skips the delay slot", {{t0, 1}, {t1, 2}, {t2, 0}},
					[](MipsAssembler& a) { BranchOverOne(a, [&](Label l) { a.beql(t0, t1, l); }, t2, 1, 10); },
					t2, 10},
				{"BLTZAL links when not taken, zero-extended", {{t0, 5}},
					[](MipsAssembler& a) {
						const Label l = a.NewLabel();
						a.bltzal(t0, l);
						a.nop();
						a.Bind(l);
					},
					ra, CODE + 8},
				{"BGEZALL taken", {{t0, 0}, {t1, 0}},
					[](MipsAssembler& a) { BranchOverOne(a, [&](Label l) { a.bgezall(t0, l); }, t1, 1, 10); },
					t1, 1},
				{"BLTZ on a negative 64-bit value", {{t0, 0x8000000000000000ull}, {t1, 0}},
					[](MipsAssembler& a) {
						const Label l = a.NewLabel();
						a.bltz(t0, l);
						a.nop();
						a.addiu(t1, t1, 10);
						a.Bind(l);
					},
					t1, 0},
				{"JALR ra, ra reads the target first", {},
					[](MipsAssembler& a) {
						const Label l = a.NewLabel();
						a.la(ra, l);
						a.jalr(ra, ra);
						a.nop();
						a.addiu(t1, t1, 10);
						a.Bind(l);
					},
					ra, CODE + 16},
				{"JR to a computed address", {{t1, 0}},
					[](MipsAssembler& a) {
						const Label l = a.NewLabel();
						a.la(t0, l);
						a.jr(t0);
						a.addiu(t1, t1, 1);
						a.addiu(t1, t1, 10);
						a.Bind(l);
					},
					t1, 1},
				{"JAL and J", {{t1, 0}},
					[](MipsAssembler& a) {
						const Label l = a.NewLabel();
						const Label m = a.NewLabel();
						a.jal(l);
						a.addiu(t1, t1, 1);
						a.addiu(t1, t1, 100);
						a.Bind(l);
						a.j(m);
						a.addiu(t1, t1, 2);
						a.addiu(t1, t1, 100);
						a.Bind(m);
					},
					t1, 3},
				{"counted loop", {{t1, 0}},
					[](MipsAssembler& a) {
						const Label top = a.NewLabel();
						a.li(t0, 50);
						a.Bind(top);
						a.addiu(t1, t1, 3);
						a.addiu(t0, t0, -1);
						a.bne(t0, zero, top);
						a.nop();
					},
					t1, 150},
			});
		}

		TEST(R5900Recompiler, LoadStoreHandlerEdgeCases)
		{
			constexpr std::uint64_t RAM = CpuDifferential::RAM_WINDOW;
			constexpr std::uint64_t HW = 0xffffffffb0000000ull;
			RunCases({
				{"LW to r0 still reads", {{t0, HW}}, [](MipsAssembler& a) { a.lw(zero, 0, t0); }, zero, 0},
				{"LB sign-extends", {{t0, RAM}, {t1, 0x80}},
					[](MipsAssembler& a) {
						a.sb(t1, 3, t0);
						a.lb(t2, 3, t0);
					},
					t2, ~0x7full},
				{"LHU zero-extends", {{t0, RAM}, {t1, 0x8001}},
					[](MipsAssembler& a) {
						a.sh(t1, 2, t0);
						a.lhu(t2, 2, t0);
					},
					t2, 0x8001},
				{"LW and LWU of a negative word", {{t0, RAM}, {t1, 0x80000000}},
					[](MipsAssembler& a) {
						a.sw(t1, 8, t0);
						a.lw(t2, 8, t0);
						a.lwu(t3, 8, t0);
						a.dsubu(t2, t2, t3);
					},
					t2, 0xffffffff00000000ull},
				{"SD and LD through the hardware page", {{t0, HW}, {t1, 0x0123456789abcdefull}},
					[](MipsAssembler& a) {
						a.sd(t1, 0x10, t0);
						a.ld(t2, 0x10, t0);
					},
					t2, 0x0123456789abcdefull},
				{"store of a constant to a constant address", {},
					[](MipsAssembler& a) {
						a.li(t0, static_cast<std::uint32_t>(RAM));
						a.li(t1, 77);
						a.sw(t1, 0x20, t0);
						a.lw(t2, 0x20, t0);
					},
					t2, 77},
				{"negative offset", {{t0, RAM + 0x100}, {t1, 5}},
					[](MipsAssembler& a) {
						a.sw(t1, -4, t0);
						a.lw(t2, -4, t0);
					},
					t2, 5},
				{"LB sign-extends a hardware byte", {{t0, HW}, {t1, 0x80}},
					[](MipsAssembler& a) {
						a.sb(t1, 5, t0);
						a.lb(t2, 5, t0);
					},
					t2, ~0x7full},
				{"SQ and LQ drop the low four address bits", {{t0, HW}, {t1, 0x55}},
					[](MipsAssembler& a) {
						a.sq(t1, 0x1f, t0);
						a.lq(t2, 0x10, t0);
					},
					t2, 0x55},
				{"LQ at a constant address", {{t1, 0x66}},
					[](MipsAssembler& a) {
						a.li(t0, static_cast<std::uint32_t>(RAM));
						a.sq(t1, 0x20, t0);
						a.lq(t2, 0x2f, t0);
					},
					t2, 0x66},
			});
		}

		TEST(R5900Recompiler, UnalignedLoadStoreEdgeCases)
		{
			constexpr std::uint64_t RAM = CpuDifferential::RAM_WINDOW;
			constexpr std::uint64_t DOUBLE = 0x0123456789abcdefull;
			constexpr std::uint64_t OTHER = 0xaaaaaaaabbbbbbbbull;
			constexpr std::uint64_t HW = 0xffffffffb0000000ull;
			RunCases({
				{"LWR at offset 0 sign-extends the word", {{t0, RAM}, {t1, 0x80112233}, {t2, 0x1111222233334444ull}},
					[](MipsAssembler& a) {
						a.sw(t1, 0x30, t0);
						a.lwr(t2, 0x30, t0);
					},
					t2, 0xffffffff80112233ull},
				// Only the low word merges; the upper one stays, as in the interpreter.
				{"LWR at offset 1 keeps the upper word", {{t0, RAM}, {t1, 0x80112233}, {t2, 0x1111222233334444ull}},
					[](MipsAssembler& a) {
						a.sw(t1, 0x30, t0);
						a.lwr(t2, 0x31, t0);
					},
					t2, 0x1111222233801122ull},
				{"LWL at offset 3 replaces the word and sign-extends", {{t0, RAM}, {t1, 0x80112233}, {t2, 0x1111222233334444ull}},
					[](MipsAssembler& a) {
						a.sw(t1, 0x30, t0);
						a.lwl(t2, 0x33, t0);
					},
					t2, 0xffffffff80112233ull},
				{"LWL and LWR read an unaligned word", {{t0, RAM}, {t1, 0x11223344}, {t3, 0x55667788}},
					[](MipsAssembler& a) {
						a.sw(t1, 0x70, t0);
						a.sw(t3, 0x74, t0);
						a.lwl(t2, 0x74, t0);
						a.lwr(t2, 0x71, t0);
					},
					t2, 0xffffffff88112233ull},
				{"SWL at offset 3 stores rt whole", {{t0, RAM}, {t1, 0x89abcdef}},
					[](MipsAssembler& a) {
						a.swl(t1, 0x43, t0);
						a.lw(t2, 0x40, t0);
					},
					t2, 0xffffffff89abcdefull},
				{"SWR at offset 0 stores rt whole", {{t0, HW}, {t1, 0x89abcdef}},
					[](MipsAssembler& a) {
						a.swr(t1, 0x50, t0);
						a.lw(t2, 0x50, t0);
					},
					t2, 0xffffffff89abcdefull},
				{"LDL at offset 7 and LDR at offset 0 take the whole doubleword", {{t0, RAM}, {t1, DOUBLE}, {t2, OTHER}},
					[](MipsAssembler& a) {
						a.sd(t1, 0x60, t0);
						a.ldl(t2, 0x67, t0);
						a.ldr(t3, 0x60, t0);
						a.dsubu(t2, t2, t3);
					},
					t2, 0},
				{"LDL at a constant address", {{t1, DOUBLE}, {t2, OTHER}},
					[](MipsAssembler& a) {
						a.li(t0, static_cast<std::uint32_t>(RAM));
						a.sd(t1, 0x60, t0);
						a.ldl(t2, 0x63, t0);
					},
					t2, 0x89abcdefbbbbbbbbull},
				{"SDR at a constant address", {{t1, DOUBLE}, {t2, OTHER}},
					[](MipsAssembler& a) {
						a.li(t0, static_cast<std::uint32_t>(RAM));
						a.sd(t1, 0x60, t0);
						a.sdr(t2, 0x65, t0);
						a.ld(t3, 0x60, t0);
					},
					t3, 0xbbbbbb6789abcdefull},
				{"LDL to r0 changes nothing", {{t0, RAM}}, [](MipsAssembler& a) { a.ldl(zero, 0x61, t0); }, zero, 0},
			});
		}

		// LDL and LDR into r0 write nothing but still read (a hardware register's read may have
		// effects), in compiled code as in the interpreter: a counting handler page sees the read
		// once per instruction under both engines, constant base and run-time base alike.
		std::uint32_t g_handlerReads = 0;
		KVEX_MS_ABI std::uint64_t CountingRead64(std::uint32_t) noexcept
		{
			g_handlerReads++;
			return 0x1122334455667788ull;
		}

		TEST(R5900Recompiler, UnalignedDoubleLoadsIntoR0StillRead)
		{
			constexpr std::uint32_t PHYSICAL = 0x15000000;
			constexpr std::uint32_t VIRTUAL = 0x40000000;
			EeTestRig rig;
			const vtlbHandler counting = vtlb_CreateHandler(nullptr, nullptr, nullptr, &CountingRead64, nullptr, nullptr,
				nullptr, nullptr, nullptr, nullptr);
			vtlb_MapPhysicalToHandler(counting, PHYSICAL, 0x1000);
			vtlb_MapPage(VIRTUAL, PHYSICAL);
			const MipsProgram program = Program([](MipsAssembler& a) {
				a.lui(t0, VIRTUAL >> 16);
				a.ldl(zero, 0x13, t0);
				a.ldr(zero, 0x25, t0);
				a.addu(t1, t0, zero);
				a.sync();
				a.ldl(zero, 0x31, t1);
			});
			for (const bool recompiler : {false, true})
			{
				SCOPED_TRACE(recompiler ? "recompiler" : "interpreter");
				g_handlerReads = 0;
				RecompilerOn on(false);
				if (!recompiler)
					CurrentConfig.Cpu.Recompiler.EnableEE = false;
				recCpu.Reset();
				cpuRegs.GPR.r[t1.n].UD[0] = 0;
				ASSERT_TRUE(rig.Run(program, recompiler ? recCpu : EEInterpreterProvider).exited);
				EXPECT_EQ(g_handlerReads, 3u);
				EXPECT_EQ(Reg(zero), 0u);
			}
			rig.Reset();
		}

		TEST(R5900Recompiler, TimeoutLoopJumpsToTheNextEvent)
		{
			// ADDIU v0, v0, -1; BNE v0, zero, back; NOP with WaitLoop: v0 = 100 and the next event
			// 400 cycles away advance the counter 400 cycles (8 per iteration) and leave v0 = 50.
			EeTestRig rig;
			CurrentConfig.Speedhacks.WaitLoop = true;
			MipsAssembler a(CODE);
			const Label loop = a.NewLabel();
			a.Bind(loop);
			a.addiu(v0, v0, -1);
			a.bne(v0, zero, loop);
			a.nop();
			EmitBlockEndingExit(a, zero);
			const MipsProgram program = a.Finish();
			RecompilerOn on;
			recCpu.Reset();
			rig.SetCycleLimit(400);
			cpuRegs.GPR.r[v0.n].UD[0] = 100;
			cpuRegs.nextEventCycle = cpuRegs.cycle + 400;
			const std::uint64_t start = cpuRegs.cycle;
			LogCapture log(LogLevel::Verbose);
			const EeRunResult result = rig.Run(program, recCpu);
			CurrentConfig.Speedhacks.WaitLoop = false;
			EXPECT_TRUE(result.timed_out);
			EXPECT_EQ(cpuRegs.cycle - start, 400u);
			EXPECT_EQ(Reg(v0), 50u);
			EXPECT_TRUE(log.contains(fmt::format("[EE] Skipping timeout loop at 0x{:08X} -> 0x{:08X}", recBlockKey(CODE), CODE + 12)))
				<< log.text();

			// The same loop without the speed-up counts its iterations one by one.
			rig.SetCycleLimit(1000000);
			recCpu.Reset();
			cpuRegs.GPR.r[v0.n].UD[0] = 100;
			const EeRunResult slow = rig.Run(program, recCpu);
			EXPECT_TRUE(slow.exited);
			EXPECT_EQ(Reg(v0), 0u);
		}

		TEST(R5900Recompiler, SkipMpegAnswersThatTheVideoEnded)
		{
			// sceMpegIsEnd reads a flag through a pointer at 0x40(a0); the game fix answers 1.
			constexpr std::uint32_t RAM = CpuDifferential::RAM_WINDOW;
			EeTestRig rig;
			MipsAssembler a(CODE);
			const Label isEnd = a.NewLabel();
			a.jal(isEnd);
			a.nop();
			EmitBlockEndingExit(a, v0);
			a.Bind(isEnd);
			a.lw(t0, 0x40, a0);
			a.jr(ra);
			a.lw(v0, 0, t0);
			const MipsProgram program = a.Finish();
			const std::uint32_t pointer = RAM + 0x100;
			const std::uint32_t flag = 7;
			vtlb_CopyToRam(RAM + 0x40, &pointer, sizeof(pointer));
			vtlb_CopyToRam(pointer, &flag, sizeof(flag));

			RecompilerOn on;
			for (const bool fix : {false, true})
			{
				SCOPED_TRACE(fix);
				CurrentConfig.Gamefixes.SkipMPEGHack = fix;
				recCpu.Reset();
				cpuRegs.GPR.r[a0.n].UD[0] = static_cast<std::uint64_t>(static_cast<std::int32_t>(RAM));
				LogCapture log;
				const EeRunResult result = rig.Run(program, recCpu);
				EXPECT_TRUE(result.exited);
				EXPECT_EQ(result.value, fix ? 1u : flag);
				EXPECT_EQ(log.contains("sceMpegIsEnd pattern found! Recompiling skip video fix..."), fix);
			}
			CurrentConfig.Gamefixes.SkipMPEGHack = false;
		}

		TEST(R5900Recompiler, PageSplitIsTraced)
		{
			// A block starting 8 bytes before a 4 KB boundary without branches ends there.
			EeTestRig rig;
			MipsAssembler a(CODE);
			const Label body = a.NewLabel();
			a.j(body);
			a.nop();
			while (a.Here() < CODE + 0x1000 - 8)
				a.nop();
			a.Bind(body);
			a.addiu(t0, t0, 1);
			a.addiu(t0, t0, 2);
			a.addiu(t0, t0, 4);
			EmitBlockEndingExit(a, zero);
			const bool traced = ConsoleLogging.EErecPerf.Enabled;
			ConsoleLogging.EErecPerf.Enabled = true;
			LogCapture log;
			RecompilerOn on;
			recCpu.Reset();
			const EeRunResult result = rig.Run(a.Finish(), recCpu);
			ConsoleLogging.EErecPerf.Enabled = traced;
			EXPECT_TRUE(result.exited);
			EXPECT_TRUE(log.contains(fmt::format("Pagesplit @ {:08X} : size=2 insts", CODE + 0x1000 - 8))) << log.text();
		}

		TEST(R5900Recompiler, CompiledCodeComputesUnderTheEeControlWord)
		{
			// 0x7FFFFFFF converted to single: rounding to nearest gives 2^31, toward zero the
			// largest single below it. (An add would not do: its exponent-aligned operands are
			// exact ties here.)
			constexpr std::uint32_t LARGEST_WORD = 0x7fffffff;
			constexpr std::uint32_t TWO_TO_31 = 0x4f000000;
			constexpr std::uint32_t BELOW_TWO_TO_31 = 0x4effffff;
			constexpr std::uint32_t NEAREST = 0x1f80;
			constexpr std::uint32_t TOWARD_ZERO = 0x7f80;
			EeTestRig rig;
			const std::uint32_t host = _mm_getcsr();
			const std::uint32_t savedWord = CurrentConfig.Cpu.FpuControlWord;
			for (const auto& [word, expected] : {std::pair{NEAREST, TWO_TO_31}, std::pair{TOWARD_ZERO, BELOW_TWO_TO_31}})
			{
				SCOPED_TRACE(word);
				CurrentConfig.Cpu.FpuControlWord = word;
				fpuRegs.fpr[0].UL = LARGEST_WORD;
				RecompilerOn on;
				recCpu.Reset();
				const EeRunResult result = rig.Run(Program([](MipsAssembler& a) { a.cvt_s_w(f(2), f(0)); }), recCpu);
				EXPECT_TRUE(result.exited);
				EXPECT_EQ(fpuRegs.fpr[2].UL, expected);
				EXPECT_EQ(_mm_getcsr(), host);
			}
			CurrentConfig.Cpu.FpuControlWord = savedWord;
		}

		TEST(R5900Recompiler, RandomStreamsAgreeWithTheInterpreter)
		{
			EeTestRig rig;
			CpuDifferential diff(rig);
			// One fast-memory choice at a time: switching it rebuilds the code area.
			for (const bool fastmem : {false, true})
			{
				for (std::uint64_t seed = 1; seed <= RANDOM_STREAMS; seed++)
				{
					const MipsProgram program = GenerateEeStream(seed, 80);
					ASSERT_TRUE(diff.Compare(program, recCpu, fastmem ? seed ^ 0x5a5a0000 : seed, fastmem));
				}
			}
		}

		TEST(R5900Recompiler, CycleChargeFollowsTheInterpretersConversion)
		{
			const std::int8_t saved = CurrentConfig.Speedhacks.EECycleRate;
			for (std::int8_t rate = -3; rate <= 3; rate++)
			{
				CurrentConfig.Speedhacks.EECycleRate = rate;
				for (const std::uint32_t c : {5u, 40u, 41u, 80u, 81u, 100u, 168u, 169u})
				{
					SCOPED_TRACE(fmt::format("rate {} cycles {}", rate, c));
					cpuRegs.cycle = 0;
					EEBlockCycles = c;
					AdvanceEECyclesFromBlock();
					recBlockCycles = c;
					EXPECT_EQ(eeComputeBlockCycleCharge(), cpuRegs.cycle);
					// Both keep only what they did not charge.
					EXPECT_EQ(recBlockCycles, EEBlockCycles);
				}
			}
			const std::pair<std::int8_t, std::uint32_t> hundred[] = {{0, 12}, {2, 6}, {-1, 21}, {1, 9}};
			for (const auto& [rate, charge] : hundred)
			{
				CurrentConfig.Speedhacks.EECycleRate = rate;
				EXPECT_EQ(eeCycleChargeOf(100), charge) << int(rate);
				EXPECT_EQ(eeCycleChargeOf(3), 1u) << int(rate);
			}
			CurrentConfig.Speedhacks.EECycleRate = saved;
			EEBlockCycles = 0;
		}

		TEST(R5900Recompiler, OneBlockChargesTheInterpretersPendingCycles)
		{
			EeTestRig rig;
			CpuDifferential diff(rig);
			const std::int8_t saved = CurrentConfig.Speedhacks.EECycleRate;
			// Straight-line code ending in the exit store: one block, and no taken branch at which
			// the interpreter would convert its costs.
			const MipsProgram program = Program([](MipsAssembler& a) {
				for (int i = 0; i < 20; i++)
					a.addiu(Gpr{static_cast<std::uint8_t>(1 + i % 10)}, zero, i);
			});
			for (std::int8_t rate = -3; rate <= 3; rate++)
			{
				CurrentConfig.Speedhacks.EECycleRate = rate;
				ASSERT_TRUE(diff.Compare(program, recCpu, 3));
				EXPECT_EQ(diff.engineBlocks, 1u);
				// What the interpreter would charge for its pending costs, by its own rule.
				const std::uint64_t start = diff.interpreterCycles - EEBlockCycles / 8;
				cpuRegs.cycle = 0;
				AdvanceEECyclesFromBlock();
				EXPECT_EQ(diff.engineCycles - start, cpuRegs.cycle) << int(rate);
			}
			CurrentConfig.Speedhacks.EECycleRate = saved;
		}

		TEST(R5900Recompiler, PageTablesMapEverySegment)
		{
			EeTestRig rig;
			recCpu.Reset();
			// The same RAM word through kuseg, kseg0, kseg1 and the other RAM segments.
			for (const std::uint32_t segment : {0x00000000u, 0x20000000u, 0x30000000u, 0x80000000u, 0xa0000000u})
			{
				EXPECT_EQ(recEntryOf(segment | 0x12344), recEntryOf(0x12344)) << std::hex << segment;
				EXPECT_EQ(recBlockKey(segment | 0x12344), 0x12344u) << std::hex << segment;
			}
			EXPECT_EQ(recBlockKey(0xbfc00100), 0x1fc00100u);
			EXPECT_EQ(recEntryOf(0xbfc00100), recEntryOf(0x9fc00100));
			EXPECT_NE(recEntryOf(0xbfc00100), recEntryOf(0x00000100));
			EXPECT_EQ(recEntryOf(0x00000000)->fnptr, reinterpret_cast<std::uintptr_t>(recStubs.compile));
			// An unmapped page: every address lands on the bad-jump entries, keyed by its low bits.
			EXPECT_EQ(recEntryOf(0x40001234)->fnptr, reinterpret_cast<std::uintptr_t>(recStubs.badJump));
			EXPECT_EQ(recBlockKey(0x40001234), 0x1234u);
			EXPECT_EQ(recEntryOf(0x40001234), recEntryOf(0x50001234));
			// The stubs come in their order at the start of the area.
			EXPECT_LT(recStubs.eventTest, recStubs.dispatcher);
			EXPECT_LT(recStubs.dispatcher, recStubs.compile);
			EXPECT_LT(recStubs.compile, recStubs.enter);
			EXPECT_LT(recStubs.enter, recStubs.discardBlock);
			EXPECT_LT(recStubs.discardBlock, recStubs.resetPage);
			EXPECT_LT(recStubs.resetPage, recStubs.badJump);
		}

		TEST(R5900Recompiler, ResetLogsAndEmptiesTheBlockList)
		{
			EeTestRig rig;
			LogCapture log;
			RecompilerOn on;
			recCpu.Reset();
			rig.Run(Program([](MipsAssembler& a) { a.li(t0, 1); }), recCpu);
			EXPECT_GT(recBlockList().blocks.Count(), 0);
			recCpu.Reset();
			EXPECT_TRUE(log.contains("EE/iR5900 Recompiler Reset"));
			EXPECT_EQ(recBlockList().blocks.Count(), 0);
			EXPECT_EQ(recEntryOf(CODE)->fnptr, reinterpret_cast<std::uintptr_t>(recStubs.compile));
		}

		// A reset after a RAM-size change builds the tables and the code snapshot for the new size:
		// the ROM entries follow the RAM entries of that size.
		TEST(R5900Recompiler, AResetAfterARamSizeChangeRebuildsTheTables)
		{
			EeTestRig rig;
			RecompilerOn on;
			const std::uint8_t saved = GetEERamSizeSetting();
			for (const std::uint8_t size : {std::uint8_t{1}, std::uint8_t{0}})
			{
				SCOPED_TRACE(static_cast<int>(size));
				SetEERamSize(size);
				recCpu.Reset();
				const std::uint32_t ram = EERamSize();
				EXPECT_EQ(recRamSnapshot.size(), ram);
				const std::uint32_t last = 0x80000000u + ram - 4;
				EXPECT_EQ(recBlockKey(last), ram - 4);
				EXPECT_EQ(recEntryOf(last)->fnptr, reinterpret_cast<std::uintptr_t>(recStubs.compile));
				EXPECT_EQ(recEntryOf(0xBFC00000), recEntryOf(0x00000000) + ram / 4);
				// Past the RAM's end the page holds no code.
				if (ram < EE_RAM_SIZE_EXTENDED)
				{
					EXPECT_EQ(recEntryOf(ram)->fnptr, reinterpret_cast<std::uintptr_t>(recStubs.badJump));
				}
			}
			if (saved != GetEERamSizeSetting())
			{
				SetEERamSize(saved);
				recCpu.Reset();
			}
		}

		TEST(R5900Recompiler, ExitInsideTheEventTestAndResetWhileRunning)
		{
			EeTestRig rig;
			RecompilerOn on;
			recCpu.Reset();
			// The rig's IOP engine asks for the exit from inside the event test once the cycle
			// limit has passed: the run ends at the end of that event test.
			rig.SetCycleLimit(5000);
			const MipsProgram loop = Program([](MipsAssembler& a) {
				const Label top = a.NewLabel();
				a.li(t0, 1000000);
				a.Bind(top);
				a.addiu(t0, t0, -1);
				a.bne(t0, zero, top);
				a.nop();
			});
			const EeRunResult limited = rig.Run(loop, recCpu);
			EXPECT_TRUE(limited.timed_out);
			EXPECT_FALSE(limited.exited);
			EXPECT_EQ(recExecuting, 0);
			EXPECT_EQ(recExitRequested, 0);
			EXPECT_GT(cpuRegs.GPR.r[t0.n].UD[0], 0u);

			// A reset asked for while compiled code runs only marks the area and asks for the exit;
			// the next run resets first.
			recExecuting = 1;
			recCpu.Reset();
			EXPECT_EQ(recNeedsReset, 1);
			EXPECT_EQ(recExitRequested, 1);
			EXPECT_EQ(cpuRegs.nextEventCycle, 0u);
			recExecuting = 0;
			recExitRequested = 0;
			EXPECT_GT(recBlockList().blocks.Count(), 0);
			LogCapture log;
			rig.Reset();
			rig.SetCycleLimit(EeTestRig::DEFAULT_CYCLE_LIMIT);
			const EeRunResult next = rig.Run(Program([](MipsAssembler& a) { a.li(t0, 1); }), recCpu);
			EXPECT_TRUE(next.exited);
			EXPECT_TRUE(log.contains("EE/iR5900 Recompiler Reset"));
			EXPECT_EQ(recNeedsReset, 0);
		}

		TEST(R5900Recompiler, BadJumpsReportAndPause)
		{
			struct Case
			{
				std::uint32_t target;
				const char* message;
			};
			for (const Case& c : {Case{0x40000000, "Jump to unmapped recLUT page (PC: 0x40000000)"},
					 Case{CODE + 2, "Jump to unaligned address (PC: 0x80010002)"}})
			{
				EeTestRig rig;
				LogCapture log;
				RecompilerOn on;
				recCpu.Reset();
				const std::uint32_t pauses = VMManager::PauseRequests().count;
				const EeRunResult result = rig.Run(Program([&](MipsAssembler& a) {
					a.li(t0, c.target);
					a.jr(t0);
					a.nop();
				}),
					recCpu);
				EXPECT_FALSE(result.exited);
				EXPECT_TRUE(log.contains("R5900 Exception")) << log.text();
				EXPECT_TRUE(log.contains(c.message)) << log.text();
				EXPECT_EQ(VMManager::PauseRequests().count, pauses + 1);
				EXPECT_TRUE(VMManager::PauseRequests().last_pause);
			}
		}

		TEST(R5900Recompiler, BlocksEndAtPageBoundariesAndBackwardBranches)
		{
			EeTestRig rig;
			RecompilerOn on;
			// Two instructions before a 4 KB boundary, straight on past it.
			{
				recCpu.Reset();
				MipsAssembler a(0x80011ff8);
				a.addiu(t0, zero, 1);
				a.addiu(t0, t0, 1);
				a.addiu(t0, t0, 1);
				EeTestRig::EmitExit(a, t0);
				a.nop();
				const EeRunResult result = rig.Run(a.Finish(), recCpu);
				EXPECT_EQ(result.value, 3u);
				const BlockList& blocks = recBlockList();
				const int first = blocks.FindLastIndex(0x11ff8);
				ASSERT_GE(first, 0);
				EXPECT_EQ(blocks.blocks[first].startpc, 0x11ff8u);
				EXPECT_EQ(blocks.blocks[first].size, 2u);
				EXPECT_EQ(blocks.blocks[blocks.FindLastIndex(0x12000)].startpc, 0x12000u);
			}
			// A backward branch into the block ends the block at the branch target.
			{
				rig.Reset();
				recCpu.Reset();
				MipsAssembler a(CODE);
				const Label top = a.NewLabel();
				a.li(t0, 3);
				a.Bind(top);
				a.addiu(t1, t1, 2);
				a.addiu(t0, t0, -1);
				a.bne(t0, zero, top);
				a.nop();
				EeTestRig::EmitExit(a, t1);
				a.nop();
				const EeRunResult result = rig.Run(a.Finish(), recCpu);
				EXPECT_EQ(result.value, 6u);
				const BlockList& blocks = recBlockList();
				const int first = blocks.FindLastIndex(0x10000);
				ASSERT_GE(first, 0);
				EXPECT_EQ(blocks.blocks[first].startpc, 0x10000u);
				// li is LUI and ORI: the first block is those two words.
				EXPECT_EQ(blocks.blocks[first].size, 2u);
				EXPECT_EQ(blocks.blocks[blocks.FindLastIndex(0x10008)].startpc, 0x10008u);
			}
		}

		TEST(R5900Recompiler, SyscallWithAKnownV1CostsCyclesOnly)
		{
			EeTestRig rig;
			RecompilerOn on;
			recCpu.Reset();
			// v1 = 0x64 known: no exception, the block goes on.
			const EeRunResult fast = rig.Run(Program([](MipsAssembler& a) {
				a.li(v1, 0x64);
				a.syscall();
				a.li(t0, 5);
			}),
				recCpu);
			EXPECT_TRUE(fast.exited);
			EXPECT_FALSE(fast.by_exception);
			EXPECT_GE(fast.cycles, 5650u / 8);
			// v1 unknown: the interpreter's SYSCALL raises the exception.
			rig.Reset();
			recCpu.Reset();
			const EeRunResult slow = rig.Run(Program([](MipsAssembler& a) { a.syscall(); }), recCpu);
			EXPECT_TRUE(slow.by_exception);
			EXPECT_EQ(slow.value & 0x7c, EXCEPTION_SYSCALL);
		}

		TEST(R5900Recompiler, RecordsStillRunningTheirInterpreterRoutine)
		{
			// Every record has a handler but SYSCALL and BREAK, which the block compiler compiles
			// itself.
			std::set<std::string> native;
			std::size_t fallback = 0;
			for (const R5900Opcode& op : R5900OpcodeRecords())
			{
				if (!op.interpret)
					continue;
				if (recHandlerFor(op))
					native.emplace(op.name);
				else
					fallback++;
			}
			std::set<std::string> expected = {"J", "JAL", "BEQ", "BNE", "BLEZ", "BGTZ", "ADDI", "ADDIU", "SLTI",
				"SLTIU", "ANDI", "ORI", "XORI", "LUI", "BEQL", "BNEL", "BLEZL", "BGTZL", "DADDI", "DADDIU", "LDL", "LDR", "LQ", "SQ", "LB", "LH", "LWL", "LW", "LBU", "LHU", "LWR", "LWU", "SB", "SH",
				"SWL", "SW", "SDL", "SDR", "SWR", "LWC1", "LD", "SWC1", "SD", "SLL", "SRL",
				"SRA", "SLLV", "SRLV", "SRAV", "JR", "JALR", "DSLLV", "DSRLV", "DSRAV", "ADD", "ADDU", "SUB", "SUBU", "AND",
				"OR", "XOR", "NOR", "SLT", "SLTU", "DADD", "DADDU", "DSUB", "DSUBU", "DSLL", "DSRL", "DSRA", "DSLL32",
				"DSRL32", "DSRA32", "BLTZ", "BGEZ", "BLTZL", "BGEZL", "BLTZAL", "BGEZAL", "BLTZALL", "BGEZALL",
				"MFHI", "MFLO", "MTHI", "MTLO", "MFHI1", "MFLO1", "MTHI1", "MTLO1", "MOVZ", "MOVN", "MULT", "MULTU", "MULT1",
				"MULTU1", "DIV", "DIVU", "DIV1", "DIVU1", "MADD", "MADDU", "MADD1", "MADDU1", "BC0F", "BC0T", "BC0FL", "BC0TL", "DI",
				"MFC0", "MTC0", "MFSA", "MTSA", "MTSAB", "MTSAH", "Unknown", "MMI_Unknown", "COP0_Unknown", "COP1_Unknown",
				"TLBR", "TLBP", "TLBWI", "TLBWR", "ERET", "EI", "TGE", "TGEU", "TLT", "TLTU", "TEQ", "TNE", "TGEI", "TGEIU",
				"TLTI", "TLTIU", "TEQI", "TNEI", "SYNC", "PREF", "CACHE"};
			// The MMI handlers.
			const std::set<std::string> mmi = {"PADDB", "PADDH", "PADDW", "PSUBB", "PSUBH", "PSUBW", "PADDSB", "PADDSH",
				"PADDSW", "PSUBSB", "PSUBSH", "PSUBSW", "PADDUB", "PADDUH", "PADDUW", "PSUBUB", "PSUBUH", "PSUBUW", "PADSBH",
				"PABSH", "PABSW", "PMAXH", "PMINH", "PMAXW", "PMINW", "PCGTB", "PCGTH", "PCGTW", "PCEQB", "PCEQH", "PCEQW",
				"PAND", "POR", "PXOR", "PNOR", "PSLLH", "PSRLH", "PSRAH", "PSLLW", "PSRLW", "PSRAW", "PSLLVW", "PSRLVW",
				"PSRAVW", "PLZCW", "QFSRV", "PPACW", "PPACH", "PPACB", "PEXTLB", "PEXTLH", "PEXTLW", "PEXTUB", "PEXTUH",
				"PEXTUW", "PINTH", "PINTEH", "PEXCH", "PEXCW", "PEXEH", "PEXEW", "PREVH", "PROT3W", "PCPYH", "PCPYLD",
				"PCPYUD", "PEXT5", "PPAC5", "PMFHI", "PMFLO", "PMTHI", "PMTLO", "PMTHL", "PMFHL", "PMULTW", "PMULTUW",
				"PMADDW", "PMADDUW", "PMSUBW", "PMULTH", "PMADDH", "PMSUBH", "PHMADH", "PHMSBH", "PDIVW", "PDIVUW", "PDIVBW"};
			expected.insert(mmi.begin(), mmi.end());
			// The COP1 handlers.
			const std::set<std::string> fpu = {"MFC1", "MTC1", "CFC1", "CTC1", "BC1F", "BC1T", "BC1FL", "BC1TL", "ADD_S",
				"ADDA_S", "SUB_S", "SUBA_S", "MUL_S", "MULA_S", "DIV_S", "SQRT_S", "RSQRT_S", "MADD_S", "MADDA_S", "MSUB_S",
				"MSUBA_S", "MAX_S", "MIN_S", "ABS_S", "NEG_S", "MOV_S", "C_F", "C_EQ", "C_LT", "C_LE", "CVT_S", "CVT_W"};
			expected.insert(fpu.begin(), fpu.end());
			// The COP2 handlers (the dispatch and the quadword loads and stores of VU0 registers).
			expected.insert({"COP2", "LQC2", "SQC2"});
			EXPECT_EQ(native, expected);
			EXPECT_EQ(fallback, 2u);
		}
		// Puts the dynamic patch lists and EnablePatches back whatever a test does.
		struct DynamicPatchScope
		{
			DynamicPatchScope() : saved(CurrentConfig.EnablePatches) {}
			~DynamicPatchScope()
			{
				Patch::DynamicPatchListsForTest() = {};
				CurrentConfig.EnablePatches = saved;
			}
			bool saved;
		};

		// A dynamic patch rewrites code as it is compiled, only with EnablePatches on and only where
		// every pattern word matches; the enabled patches run before the game database's, so the
		// latter may match what the former wrote.
		TEST(R5900Recompiler, DynamicPatchesRewriteCodeAsItCompiles)
		{
			const std::uint32_t set1 = MipsWord([](MipsAssembler& a) { a.addiu(t0, zero, 1); });
			const std::uint32_t set2 = MipsWord([](MipsAssembler& a) { a.addiu(t0, zero, 2); });
			const std::uint32_t set3 = MipsWord([](MipsAssembler& a) { a.addiu(t0, zero, 3); });
			const std::uint32_t set5 = MipsWord([](MipsAssembler& a) { a.addiu(t1, zero, 5); });
			const std::uint32_t set7 = MipsWord([](MipsAssembler& a) { a.addiu(t1, zero, 7); });
			using P = Patch::DynamicPatch;
			struct Case
			{
				const char* name;
				bool enabled;
				std::vector<P> active;
				std::vector<P> game_db;
				std::uint64_t t0;
				std::uint64_t t1;
				bool applied;
			};
			// The program: t0 = 1; t1 = 5 (at CODE + 4), then the exit.
			const Case cases[] = {
				{"patches off", false, {P{{{0, set1}}, {{0, set2}}}}, {}, 1, 5, false},
				{"one match", true, {P{{{0, set1}}, {{0, set2}}}}, {}, 2, 5, true},
				{"second pattern word differs", true, {P{{{0, set1}, {4, set1}}, {{0, set2}}}}, {}, 1, 5, false},
				{"both pattern words match", true, {P{{{0, set1}, {4, set5}}, {{0, set2}, {4, set7}}}}, {}, 2, 7, true},
				{"pattern on a handler page", true, {P{{{0x10000000 - CODE, 0}}, {{0, set2}}}}, {}, 1, 5, false},
				{"game database after the enabled ones", true, {P{{{0, set1}}, {{0, set2}}}}, {P{{{0, set2}}, {{0, set3}}}}, 3, 5, true},
				{"game database alone", true, {}, {P{{{0, set1}}, {{0, set3}}}}, 3, 5, true},
			};
			EeTestRig rig;
			RecompilerOn on;
			DynamicPatchScope scope;
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.name);
				rig.Reset();
				recCpu.Reset();
				CurrentConfig.EnablePatches = c.enabled;
				Patch::DynamicPatchListsForTest() = {c.active, c.game_db};
				LogCapture log;
				const EeRunResult result = rig.Run(Program([](MipsAssembler& a) {
					a.addiu(t0, zero, 1);
					a.addiu(t1, zero, 5);
				}),
					recCpu);
				ASSERT_TRUE(result.exited);
				EXPECT_EQ(Reg(t0), c.t0);
				EXPECT_EQ(Reg(t1), c.t1);
				const std::string line = fmt::format("Applying Dynamic Patch to address 0x{:08X}", CODE);
				EXPECT_EQ(log.contains(line), c.applied) << log.text();
			}
		}

		// Compiled code sees the BIOS loader's moments at the starts of its blocks: the main
		// function found from the loader's start, the exec function of a fast boot from where the
		// BIOS version keeps its call, and both hooks run in compiled code.
		TEST(R5900Recompiler, BootHooksRunInCompiledCode)
		{
			constexpr std::uint32_t EELOAD_MAIN = 0x82180;
			constexpr std::uint32_t ENTRY = 0x00100000;
			constexpr std::uint32_t OSDSYS_PATH = 0x82800;
			const struct
			{
				std::uint32_t probe;
				std::uint32_t exec;
			} versions[] = {{0, 0}, {0x82470, 0x82170}, {0x825b0, 0x822b8}, {0x82618, 0x822b8}, {0x82600, 0x822b8}};
			const std::string savedArguments = CurrentConfig.GameLaunchArguments;
			CurrentConfig.GameLaunchArguments = "-fast";
			EeTestRig rig;
			RecompilerOn on;
			for (const bool fast_boot : {false, true})
			{
				for (const auto& version : versions)
				{
					const std::string what = fmt::format("fast boot {}, probe {:x}", fast_boot, version.probe);
					SCOPED_TRACE(what);
					rig.Reset();
					recCpu.Reset();
					VMManager::BootState& boot = VMManager::BootStateForTest();
					boot.game_elf_started = false;
					boot.fast_boot_running = fast_boot;
					boot.elf_entry_point = ENTRY;
					boot.entry_point_reached_calls = 0;
					boot.elf_override = "/games/demo.elf";
					boot.loading_elf = "nothing yet";

					MipsAssembler a(0x81ff8);
					a.nop();
					a.nop();
					a.j(EELOAD_MAIN);
					a.nop();
					a.org(0x8209c);
					a.jal(EELOAD_MAIN);
					if (version.exec != 0)
					{
						a.org(version.exec);
						a.j(ENTRY);
						a.nop();
					}
					a.org(EELOAD_MAIN);
					a.j(fast_boot && version.exec != 0 ? version.exec : ENTRY);
					a.nop();
					if (version.probe != 0)
					{
						a.org(version.probe);
						a.jal(EELOAD_START);
					}
					// The loader's own boot path, which a fast boot points at the game's ELF.
					a.org(OSDSYS_PATH);
					a.word(0x306d6f72); // "rom0"
					a.word(0x44534f3a); // ":OSD"
					a.word(0x00535953); // "SYS\0"
					a.word(0);
					a.word(0);
					a.word(0);
					a.org(ENTRY);
					EeTestRig::EmitExit(a, a0);
					MipsProgram program = a.Finish();
					program.entry = 0x81ff8;

					LogCapture log;
					ASSERT_TRUE(rig.Run(program, recCpu).exited);
					EXPECT_EQ(EeloadMainAddress, EELOAD_MAIN);
					EXPECT_EQ(EeloadExecAddress, fast_boot ? version.exec : 0u);
					EXPECT_EQ(boot.entry_point_reached_calls, 1u);
					EXPECT_TRUE(boot.game_elf_started);
					EXPECT_EQ(boot.loading_elf, fast_boot ? "host:/games/demo.elf" : "") << log.text();
					EXPECT_EQ(log.contains("recRecompile: Could not enable launch arguments for fast boot mode; "
										   "unidentified BIOS version! Please report this to the OLVIX developers."),
						fast_boot && version.probe == 0)
						<< log.text();
					// The exec hook appends the arguments to the path and passes argc in a0.
					const bool appended = fast_boot && version.exec != 0;
					EXPECT_EQ(log.contains("eeloadHook2: Supplying launch argument(s) '-fast' to ELF 'host:/games/demo.elf'."),
						appended)
						<< log.text();
					if (appended)
					{
						EXPECT_EQ(Reg(a0), 2u);
					}
				}
			}
			CurrentConfig.GameLaunchArguments = savedArguments;
		}
		// With the GoemonTlb game fix, jumps go to the physical address behind their target: J and
		// JAL translate it at compile time, JR and JALR at run time through the virtual-to-physical
		// table. A link taken where the code lands shows which address it ran at: compiled blocks
		// are found by the address's own page, so without the fix the virtual page's code runs.
		TEST(R5900Recompiler, GoemonTlbJumpsRunAtThePhysicalAddress)
		{
			// The table follows the user segment's mappings, so the program runs there too.
			constexpr std::uint32_t USER_CODE = CODE & 0x1FFFFFFF;
			constexpr std::uint32_t PHYSICAL = 0x00020000;
			constexpr std::uint32_t VIRTUAL = 0x00500000;
			enum class Form
			{
				J,
				Jal,
				Jr,
				Jalr
			};
			const bool savedFix = CurrentConfig.Gamefixes.GoemonTlbHack;
			vtlb_CreateVirtToPhysMap();
			EeTestRig rig;
			RecompilerOn on;
			for (const Form form : {Form::J, Form::Jal, Form::Jr, Form::Jalr})
			{
				for (const bool fix : {false, true})
				{
					SCOPED_TRACE(fmt::format("form {}, fix {}", static_cast<int>(form), fix));
					rig.Reset();
					recCpu.Reset();
					CurrentConfig.Gamefixes.GoemonTlbHack = fix;
					const std::uint32_t target = VIRTUAL + 0x40;
					MipsAssembler a(USER_CODE);
					a.li(t1, target);
					switch (form)
					{
						case Form::J: a.j(target); break;
						case Form::Jal: a.jal(target); break;
						case Form::Jr: a.jr(t1); break;
						case Form::Jalr: a.jalr(t2, t1); break;
					}
					a.nop();
					// Compiled blocks are found by the address's own page, so every place holds the
					// code, and the link it takes tells them apart.
					for (const std::uint32_t place : {VIRTUAL, PHYSICAL})
					{
						a.org(place + 0x40);
						const Label next = a.NewLabel();
						a.bgezal(zero, next);
						a.nop();
						a.Bind(next);
						EmitBlockEndingExit(a, zero);
					}
					// Loaded before the page is mapped elsewhere, so each place gets its code.
					rig.Load(a.Finish());
					vtlb_MapVirtualRange(VIRTUAL, PHYSICAL, VTLB_PAGE_SIZE);
					const EeRunResult result = rig.RunFrom(USER_CODE, recCpu);
					ASSERT_TRUE(result.exited);
					EXPECT_EQ(static_cast<std::uint32_t>(Reg(ra)), (fix ? PHYSICAL + 0x40 : target) + 8) << fmt::format("{:#x}", Reg(ra));
					// The link is the guest's return address whatever the fix does with the target.
					if (form == Form::Jalr)
					{
						EXPECT_EQ(static_cast<std::uint32_t>(Reg(t2)), USER_CODE + 16);
					}
				}
			}
			CurrentConfig.Gamefixes.GoemonTlbHack = savedFix;
		}
		// A loop that only loads and computes from what it loaded waits for something an event
		// does: with WaitLoop its branch back moves the counter straight to the next event. A loop
		// that changes a register it read runs pass by pass, and overshoots the event by part of
		// a pass's charge.
		TEST(R5900Recompiler, IdleLoopJumpsToTheNextEvent)
		{
			constexpr std::uint32_t FLAG = CpuDifferential::RAM_WINDOW;
			constexpr std::uint64_t DISTANCE = 4001;
			struct Case
			{
				const char* name;
				bool waitLoop;
				std::function<void(MipsAssembler&)> body;
				bool idle;
			};
			const Case cases[] = {
				{"loads and computes", true,
					[](MipsAssembler& a) {
						a.lw(t0, 0, a0);
						a.lw(t1, 4, a0);
						a.lui(t4, 0x1234);
						a.or_(t3, t0, t1);
						a.andi(t2, t3, 1);
						a.nop();
					},
					true},
				{"one load", true, [](MipsAssembler& a) { a.lw(t2, 0, a0); }, true},
				{"speed-up off", false, [](MipsAssembler& a) { a.lw(t2, 0, a0); }, false},
				{"moves its pointer", true,
					[](MipsAssembler& a) {
						a.lw(t2, 0, a0);
						a.addiu(a0, a0, 0);
					},
					false},
				{"computes from a register it did not load", true,
					[](MipsAssembler& a) {
						a.lw(t0, 0, a0);
						a.addu(t2, t0, a1);
						a.addu(a1, t2, zero);
					},
					false},
				{"writes a register it computed from", true,
					[](MipsAssembler& a) {
						a.lw(t0, 0, a0);
						a.andi(t2, t0, 1);
						a.andi(t2, t2, 1);
					},
					false},
				{"stores", true,
					[](MipsAssembler& a) {
						a.lw(t2, 0, a0);
						a.sw(zero, 8, a0);
					},
					false},
			};
			EeTestRig rig;
			RecompilerOn on;
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.name);
				rig.Reset();
				recCpu.Reset();
				CurrentConfig.Speedhacks.WaitLoop = c.waitLoop;
				MipsAssembler a(CODE);
				const Label loop = a.NewLabel();
				a.Bind(loop);
				c.body(a);
				a.beq(t2, zero, loop);
				a.nop();
				EmitBlockEndingExit(a, zero);
				rig.SetCycleLimit(DISTANCE);
				cpuRegs.GPR.r[a0.n].UD[0] = FLAG;
				cpuRegs.nextEventCycle = cpuRegs.cycle + DISTANCE;
				const std::uint64_t start = cpuRegs.cycle;
				const EeRunResult result = rig.Run(a.Finish(), recCpu);
				CurrentConfig.Speedhacks.WaitLoop = false;
				EXPECT_TRUE(result.timed_out);
				if (c.idle)
					EXPECT_EQ(cpuRegs.cycle - start, DISTANCE);
				else
					EXPECT_GT(cpuRegs.cycle - start, DISTANCE);
			}
			rig.SetCycleLimit(EeTestRig::DEFAULT_CYCLE_LIMIT);
		}
	} // namespace
} // namespace kvex::test
