// IOP programs under the interpreter and the recompiler from the same seeded state: hand-written
// programs for the instructions and their corner cases, then seeded random streams. Registers,
// HI/LO, COP0, a RAM window, the hardware test page and the cycle counters must agree (the
// recompiler charging exactly 7 more cycles per multiply and 40 per divide).

#include "core/x86/iR3000A.h"

#include "IopCpuDifferential.h"
#include "IopTestRig.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::mips;

	constexpr std::uint32_t CODE = IopTestRig::CODE_ADDRESS;
#if defined(__SANITIZE_ADDRESS__)
	// An AddressSanitizer build runs seeds 1 to 1,000, which are the first twentieth of the full
	// run's.
	constexpr std::uint64_t RANDOM_STREAMS = 1'000;
#else
	constexpr std::uint64_t RANDOM_STREAMS = 20'000;
#endif

	// The rig and the comparer are static and serve the whole suite, so whatever one test leaves
	// set in them is still there for the next.
	class R3000ADifferential : public testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			s_rig = new IopTestRig;
			IopRecompilerProvider.Reserve();
			IopRecompilerProvider.Reset();
			// The comparer is built on the rig, so the rig is created first and deleted last.
			s_diff = new IopCpuDifferential(*s_rig);
		}
		static void TearDownTestSuite()
		{
			delete s_diff;
			s_diff = nullptr;
			IopRecompilerProvider.Shutdown();
			delete s_rig;
			s_rig = nullptr;
		}

		// Builds a program: the body, then the exit write.
		static MipsProgram Program(const std::function<void(MipsAssembler&)>& body)
		{
			// Labels and absolute jump targets are resolved against CODE, so the program has to be
			// loaded there.
			MipsAssembler a(CODE);
			body(a);
			EmitIopBlockEndingExit(a);
			return a.Finish();
		}

		static IopTestRig* s_rig;
		static IopCpuDifferential* s_diff;
	};

	IopTestRig* R3000ADifferential::s_rig = nullptr;
	IopCpuDifferential* R3000ADifferential::s_diff = nullptr;

	TEST_F(R3000ADifferential, HandWrittenPrograms)
	{
		struct Case
		{
			const char* name;
			std::function<void(MipsAssembler&)> body;
		};
		const Case cases[] = {
			{"constants fold through every operation",
				[](MipsAssembler& a) {
					// ADD and ADDI both compute 0x7fffffff + 1, which overflows the signed range.
					a.li(t0, 0x7fffffff);
					a.li(t1, 1);
					a.add(t2, t0, t1);
					a.addi(t3, t0, 1);
					// The immediate is sign-extended, then compared unsigned: 1 < 0xffffffff gives
					// 1.
					a.sltiu(t4, t1, -1);
					a.sllv(t5, t1, t1);
					a.li(t6, 33);
					// Only the low five bits of the count matter: 33 shifts by 1 and gives 2.
					a.sllv(t7, t1, t6);
					a.li(s0, 0x80000000);
					a.li(s1, 31);
					a.srav(s2, s0, s1);
					a.nor(s3, t0, t0);
					a.xor_(a0, t0, t0);
					a.subu(a1, t0, t0);
					// The same operands order differently: 0x80000000 is below 1 signed, giving 1,
					// but not unsigned, giving 0.
					a.slt(a2, s0, t1);
					a.sltu(a3, s0, t1);
				}},
			{"operations on registers the program does not know",
				[](MipsAssembler& a) {
					a.add(t2, t0, t1);
					a.addu(t0, t0, t1);
					a.or_(t3, t4, zero);
					a.slt(t5, t5, t6);
					a.slti(t7, t7, -3);
					a.sltiu(s0, s1, -1);
					a.andi(s1, s2, 0);
					a.ori(s2, s3, 0);
					a.xori(s3, s3, 0x8001);
					a.sllv(v0, v1, a0);
					// Here the destination doubles as value and count; in the next two it is the
					// count and the subtrahend. Writing it too early would destroy an operand.
					a.srlv(a1, a1, a1);
					a.srav(a2, a3, a2);
					a.subu(a3, t8, a3);
					a.nor(v1, v1, a0);
				}},
			{"multiply and divide with their corner cases",
				[](MipsAssembler& a) {
					// 7 / -2 truncates toward zero: LO is -3 and HI is 1.
					a.li(t0, 7);
					a.li(t1, 0xfffffffe);
					a.div(t0, t1);
					a.mfhi(s0);
					a.mflo(s1);
					// The quotient 2^31 does not fit in 32 signed bits. The x86 IDIV instruction
					// faults on this as it does on a zero divisor, so neither case can simply be
					// passed to it.
					a.li(t0, 0x80000000);
					a.li(t1, 0xffffffff);
					a.div(t0, t1);
					a.mfhi(s2);
					a.mflo(s3);
					a.div(t0, zero);
					a.mfhi(a0);
					a.mflo(a1);
					a.divu(t2, zero);
					a.mfhi(a2);
					a.mflo(a3);
					a.div(t3, t4);
					a.mfhi(v0);
					a.multu(zero, t1, t1);
					a.mflo(v1);
					a.mult(zero, t5, t6);
					a.mthi(zero);
					a.mtlo(t7);
				}},
			{"links, including BLTZAL on ra",
				[](MipsAssembler& a) {
					const Label l1 = a.NewLabel(), l2 = a.NewLabel(), l3 = a.NewLabel(), l4 = a.NewLabel();
					// ra is both the tested register and the link register, so its old sign must
					// decide the branch although the delay slot already reads the new link.
					a.bltzal(ra, l1);
					a.addiu(t0, ra, 1);
					a.Bind(l1);
					a.bgezal(ra, l2);
					a.move(t1, ra);
					a.Bind(l2);
					a.jal(l3);
					a.move(ra, t2);
					a.Bind(l3);
					a.la(t8, l4);
					a.jalr(s0, t8);
					// The link is the address of the NOP, so adding 4 in the delay slot leaves the
					// address of l4 in s0.
					a.addiu(s0, s0, 4);
					a.nop();
					a.Bind(l4);
				}},
			{"delay slots that write the branch operands",
				[](MipsAssembler& a) {
					const Label l1 = a.NewLabel(), l2 = a.NewLabel(), l3 = a.NewLabel(), l4 = a.NewLabel();
					a.li(t0, 5);
					// The comparison must use 5, not the 0 written by the delay slot. The skipped
					// increment of t2 exposes a wrong decision; the later branches are built the
					// same way.
					a.bne(t0, t1, l1);
					a.addiu(t0, zero, 0);
					a.addiu(t2, t2, 1);
					a.Bind(l1);
					a.beq(t3, t4, l2);
					a.lw(t3, 16, s7);
					a.addiu(t5, t5, 1);
					a.Bind(l2);
					a.bgtz(t6, l3);
					// LWL keeps part of the old t6, so the delay slot both reads and writes the
					// register the branch tests.
					a.lwl(t6, 3, s7);
					a.addiu(t7, t7, 1);
					a.Bind(l3);
					a.la(t8, l4);
					a.jr(t8);
					a.lwl(t8, 1, s7);
					a.addiu(t9, t9, 1);
					a.Bind(l4);
				}},
			{"loads and stores of every width, RAM and the test page",
				[](MipsAssembler& a) {
					a.lb(t0, 1, s7);
					a.lbu(t1, 1, s7);
					a.lh(t2, 2, s7);
					a.lhu(t3, 2, s7);
					a.lw(t4, 4, s7);
					// Each load merges into t5: LWL puts bytes 4 and 5 in its upper half, LWR puts
					// bytes 10 and 11 in its lower half.
					a.lwl(t5, 5, s7);
					a.lwr(t5, 10, s7);
					a.swl(t4, 13, s7);
					a.swr(t4, 18, s7);
					a.sb(t4, 21, s7);
					a.sh(t4, 22, s7);
					a.sw(t4, 24, s7);
					a.lw(t6, 8, s6);
					a.lb(t7, 3, s6);
					a.sw(t6, 16, s6);
					a.sb(t7, 17, s6);
					a.lw(zero, 0x78, s4);
					a.lb(zero, 0, s7);
				}},
			{"COP0 moves and RFE",
				[](MipsAssembler& a) {
					a.mfc0(t0, 12);
					// RFE copies bits 2 to 5 of the status into bits 0 to 3 and keeps bits 4 and
					// 5, so the low six bits go from 0x2c to 0x2b, and to 0x2a after the second
					// RFE.
					a.li(t1, IOP_STATUS_BEV | 0x2c);
					a.mtc0(t1, 12);
					a.rfe();
					a.mfc0(t2, 12);
					a.mtc0(t3, 14);
					a.mfc0(t4, 14);
					a.mtc0(zero, 3);
					a.word(0x42000013); // RFE with a function field of its own
					a.mfc0(t5, 12);
				}},
			{"GTE moves, commands and memory transfers through the interpreter",
				[](MipsAssembler& a) {
					a.li(t0, 0x00400020);
					a.mtc2(t0, 0);
					a.li(t1, 0x1000);
					a.mtc2(t1, 1);
					a.li(t2, 0x1000);
					a.ctc2(t2, 0);
					a.ctc2(t2, 2);
					a.ctc2(t2, 4);
					a.rtps();
					// Results are moved to general registers or stored to RAM, where the
					// comparison sees them.
					a.mfc2(s0, 14);
					a.cfc2(s1, 31);
					a.nclip();
					a.mfc2(s2, 24);
					a.sqr();
					a.lwc2(9, 32, s7);
					a.swc2(25, 48, s7);
					a.mfc2(s3, 9);
					a.addu(v0, s0, s2);
				}},
			{"loads through the 2 MB mirror",
				[](MipsAssembler& a) {
					// The addresses 0x00200000 and 0x80300010 wrap to RAM offsets 0 and 0x100010.
					a.lui(t0, 0x0020);
					a.lw(t1, 0, t0);
					a.lui(t2, 0x8030);
					a.lbu(t3, 0x10, t2);
				}},
			{"a counted loop that branches back inside its block",
				[](MipsAssembler& a) {
					const Label top = a.NewLabel();
					// Six passes leave 18 in t0. MFLO sits in the delay slot, so it also runs on
					// the last pass and leaves 324 in t1. The six multiplies add 42 cycles to the
					// recompiler's count.
					a.li(s5, 6);
					a.li(t0, 0);
					a.Bind(top);
					a.addiu(t0, t0, 3);
					a.mult(zero, t0, t0);
					a.addiu(s5, s5, -1);
					a.bne(s5, zero, top);
					a.mflo(t1);
				}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			EXPECT_TRUE(s_diff->Compare(Program(c.body), IopRecompilerProvider, 7));
			// The recompiler ran the program as compiled blocks.
			EXPECT_GT(IopRecBlockIndex().blocks.Count(), 0);
			EXPECT_GT(s_diff->engineCycles, 4u);
		}
	}

	TEST_F(R3000ADifferential, RandomStreams)
	{
		for (std::uint64_t seed = 1; seed <= RANDOM_STREAMS; seed++)
		{
			const MipsProgram program = GenerateIopStream(seed, 60);
			// The seed goes to both the generator and the comparison, so its number is enough to
			// repeat a failing stream. The first failure ends the test.
			ASSERT_TRUE(s_diff->Compare(program, IopRecompilerProvider, seed));
		}
	}

	// The harness itself: an engine that differs in one result is caught.
	TEST_F(R3000ADifferential, HarnessCatchesADifferentResult)
	{
		const MipsProgram program = Program([](MipsAssembler& a) { a.addiu(t0, t0, 1); });
		// gpr[8] is t0. The counter lives in the closure, so successive calls start t0 at 1 and
		// then 2, and the sums differ.
		s_diff->setup = [run = 0u]() mutable { iopRegs.gpr[8] = ++run; };
		const testing::AssertionResult result = s_diff->Compare(program, IopRecompilerProvider, 3);
		// The comparer outlives this test, and a hook left in place would disturb later
		// comparisons.
		s_diff->setup = nullptr;
		EXPECT_FALSE(result);
	}
} // namespace
