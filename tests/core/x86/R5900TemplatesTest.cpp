// The recompile templates and constant propagation: what each template emits and hands its
// generators, the constant flushes, the FPU and MMI register words for cached and uncached
// operands, and constant propagation through random programs against the interpreter.

#include "EeTestRig.h"
#include "LogCapture.h"
#include "RecTestFixture.h"

#include "common/emitter/x86Emitter.h"
#include "core/EE/R5900.h"
#include "core/Memory/vtlb.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/iCore.h"
#include "core/x86/ix86-32/iR5900Analysis.h"
#include "core/x86/ix86-32/iR5900Templates.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace
{
	using namespace kvex::test::rec;
	using Templates = RecompilerTest;

	// Arguments follow assembly order (rd, rs, rt), not field order, and the primary opcode stays
	// zero. Special(33, 6, 4, 5) gives 0x00800000 | 0x00050000 | 0x00003000 | 0x21 = 0x00853021.
	constexpr std::uint32_t Special(std::uint32_t function, std::uint32_t rd, std::uint32_t rs, std::uint32_t rt, std::uint32_t sa = 0)
	{
		return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | function;
	}
	// The target rt comes before rs here. The 16-bit type of imm keeps a negative immediate from
	// spilling sign bits into the rt field: Immediate(9, 7, 4, 1) is 0x24870001.
	constexpr std::uint32_t Immediate(std::uint32_t op, std::uint32_t rt, std::uint32_t rs, std::uint16_t imm)
	{
		return (op << 26) | (rs << 21) | (rt << 16) | imm;
	}

	// A store target in reach of the base register, as guest state is.
	std::uint32_t g_stored;

	// What the generators saw.
	struct Calls
	{
		int constCalls = 0;
		// Optionals, because an info word of 0 is a legitimate value (no operand in a register)
		// and must differ from a generator that was not called.
		std::optional<std::uint32_t> constS, constT, full;
	};
	// The generators are plain functions with no context argument, so they report through this
	// global. A test that runs a template more than once clears it in between, or an earlier
	// call's word would satisfy the next check.
	Calls g_calls;

	// Leaves eeConstRegs alone, so tests using it can check that a register is marked constant but
	// not which value it got.
	void NoteConst() { g_calls.constCalls++; }
	void NoteConstS(std::uint32_t info) { g_calls.constS = info; }
	void NoteConstT(std::uint32_t info) { g_calls.constT = info; }
	void NoteFull(std::uint32_t info) { g_calls.full = info; }

	// ADDU's constant generator.
	void ConstAddu()
	{
		const std::uint32_t c = cpuRegs.code;
		// The addition is cut to 32 bits here and sign-extended on the next line: 0x7FFFFFFF + 2
		// becomes 0x80000001, then 0xFFFFFFFF80000001.
		const std::uint32_t sum = static_cast<std::uint32_t>(eeConstRegs[(c >> 21) & 31] + eeConstRegs[(c >> 16) & 31]);
		eeConstRegs[(c >> 11) & 31] = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(sum)));
		g_calls.constCalls++;
	}

	// Builds the expected info word from host register numbers, a negative number meaning the
	// operand is not in a register. The flag is needed beside the number because register 0 leaves
	// its field zero. Info(1, 0, 2) sets all three flags plus 0x100 for S, nothing for T and
	// 0x20000 for D.
	constexpr std::uint32_t Info(int s, int t, int d)
	{
		return (s >= 0 ? PROCESS_EE_S | (static_cast<std::uint32_t>(s) << 8) : 0) | (t >= 0 ? PROCESS_EE_T | (static_cast<std::uint32_t>(t) << 12) : 0) |
			   (d >= 0 ? PROCESS_EE_D | (static_cast<std::uint32_t>(d) << 16) : 0);
	}

	class TemplateTest : public Templates
	{
	protected:
		TemplateTest() { g_calls = {}; }
	};

	TEST_F(TemplateTest, AllConstantSourcesEmitNothingAndTheStoreUsesTheImmediate)
	{
		eeSetConstGPR(4, 0x7FFFFFFF);
		eeSetConstGPR(5, 2);
		cpuRegs.code = Special(33, 6, 4, 5);
		eeRecompileTwoSource(ConstAddu, NoteConstS, NoteConstT, NoteFull, XMMINFO_WRITED | XMMINFO_READS | XMMINFO_READT);
		EXPECT_TRUE(EmittedIs({}));
		EXPECT_EQ(g_calls.constCalls, 1);
		EXPECT_TRUE(eeIsConstGPR(6));
		// The result is known only at compile time so far; a clear stored bit means the guest
		// register's memory home is still out of date and a later flush has to write it.
		EXPECT_FALSE(eeConstStoredMask & (1u << 6));
		EXPECT_EQ(eeConstRegs[6], 0xFFFFFFFF80000001ull);
		eeStoreGPRToMem(RecHomes::At(&g_stored, 4), 6);
		// The 32-bit store takes the low half of the constant as an immediate, without first
		// loading r6 into a host register.
		EXPECT_TRUE(EmittedIs({"mov " + Home(&g_stored, 4) + ", " + Imm(0x80000001, 4)}));
	}

	TEST_F(TemplateTest, ConstantDestinationsGiveUpTheirHostCopies)
	{
		// Both copies are claimed for writing, so they are dirty. Only then does the test tell a
		// copy that is dropped from one that is written back.
		const int x86 = _claimX86reg(X86T_GPR, 6, ACCESS_WRITE);
		const int xmm = _allocGPRtoXMMreg(7, ACCESS_WRITE);
		// Ends the setup's hold on the two slots, as happens between instructions, so that the
		// template is free to release them.
		_clearNeededX86regs();
		_clearNeededXMMregs();
		Skip();
		// Both sources are r0, which is always a known constant, so the constant path is taken
		// without any other setup.
		cpuRegs.code = Special(33, 6, 0, 0);
		eeRecompileTwoSource(ConstAddu, NoteConstS, NoteConstT, NoteFull, XMMINFO_WRITED | XMMINFO_READS | XMMINFO_READT);
		// The x86 copy is dropped without a store.
		EXPECT_TRUE(EmittedIs({}));
		EXPECT_FALSE(x86Slots[x86].inuse);
		// The xmm copy's upper half is stored first.
		cpuRegs.code = Immediate(9, 7, 0, 1);
		eeRecompileImmediate(NoteConst, NoteFull, XMMINFO_WRITET);
		// The constant replaces only the low 64 bits of the 128-bit register. The upper 64 bits
		// exist only in the dirty xmm copy, so all 16 bytes are stored before the slot is given
		// up.
		EXPECT_TRUE(EmittedIs({"movdqa " + GprHome(7, 16) + ", " + Xmm(xmm)}));
		EXPECT_FALSE(xmmSlots[xmm].inuse);
		EXPECT_TRUE(eeIsConstGPR(7));
	}

	TEST_F(TemplateTest, WritesOfR0EmitNothing)
	{
		// r4 and r5 are not constants here, so nothing but the r0 destination can explain the
		// missing code.
		cpuRegs.code = Special(33, 0, 4, 5);
		eeRecompileTwoSource(NoteConst, NoteConstS, NoteConstT, NoteFull, XMMINFO_WRITED | XMMINFO_READS | XMMINFO_READT);
		cpuRegs.code = Immediate(9, 0, 4, 7);
		eeRecompileImmediate(NoteConst, NoteFull, XMMINFO_WRITET);
		cpuRegs.code = Special(0, 0, 0, 5, 3);
		eeRecompileShiftImm(NoteConst, NoteFull, 0);
		EXPECT_TRUE(EmittedIs({}));
		// Not even the constant generator may run: it would write eeConstRegs[0], which has to
		// stay zero.
		EXPECT_EQ(g_calls.constCalls, 0);
		EXPECT_FALSE(g_calls.full || g_calls.constS || g_calls.constT);
	}

	TEST_F(TemplateTest, ConstantFlushesShareRaxForEqualValues)
	{
		for (const int r : {3, 5, 8, 11, 20})
			eeSetConstGPR(r, 0);
		// 0x12345 fits a sign-extended 32-bit immediate and can be stored directly. 0x123456789
		// needs 33 bits, and x86-64 has no store of a 64-bit immediate, so it has to pass through
		// rax.
		eeSetConstGPR(9, 0x12345);
		eeSetConstGPR(10, 0x123456789ull);
		// With false the registers stay known constants and are only marked as stored; with true
		// they are forgotten as well.
		_flushAllConstGPRs(false);
		std::vector<std::string> expected = {"xor eax, eax"};
		for (const int r : {3, 5, 8, 11, 20})
			expected.push_back("mov " + GprHome(r, 8) + ", rax");
		expected.push_back("mov " + GprHome(9, 8) + ", " + Imm(0x12345, 4));
		expected.push_back("movabs rax, " + Imm(0x123456789ll, 8));
		expected.push_back("mov " + GprHome(10, 8) + ", rax");
		EXPECT_TRUE(EmittedIs(expected));
		EXPECT_EQ(eeConstStoredMask, eeConstMask);
		EXPECT_TRUE(eeIsConstGPR(3));
		// Every constant is already marked as stored, so a second flush has nothing to write.
		_flushAllConstGPRs(true);
		EXPECT_TRUE(EmittedIs({}));

		// A single zero: an immediate store. Two all-ones and two zeros: XOR, stores, NOT, stores.
		eeResetConstState();
		eeSetConstGPR(4, 0);
		eeSetConstGPR(6, ~0ull);
		_flushAllConstGPRs(true);
		EXPECT_TRUE(EmittedIs({"mov " + GprHome(4, 8) + ", " + Imm(0, 4), "mov " + GprHome(6, 8) + ", " + Imm(-1, 8)}));
		// Only the bit of r0 survives a flush that forgets the constants.
		EXPECT_EQ(eeConstMask, 1u);
		for (const int r : {1, 2})
			eeSetConstGPR(r, 0);
		for (const int r : {12, 13})
			eeSetConstGPR(r, ~0ull);
		_flushAllConstGPRs(false);
		// With rax holding zero for r1 and r2, a NOT turns it into all ones for r12 and r13, which
		// saves a second load of an immediate.
		EXPECT_TRUE(EmittedIs({"xor eax, eax", "mov " + GprHome(1, 8) + ", rax", "mov " + GprHome(2, 8) + ", rax", "not rax",
			"mov " + GprHome(12, 8) + ", rax", "mov " + GprHome(13, 8) + ", rax"}));
		for (const int r : {14, 15})
			eeSetConstGPR(r, ~0ull);
		_flushAllConstGPRs(false);
		// r1 and r2 are already stored, so no zero is pending and rax is not zeroed in this flush.
		// The all-ones value is therefore loaded outright instead of derived with NOT.
		EXPECT_TRUE(EmittedIs({"mov rax, " + Imm(-1, 8), "mov " + GprHome(14, 8) + ", rax", "mov " + GprHome(15, 8) + ", rax"}));
	}

	TEST_F(TemplateTest, FlushingR0IsLogged)
	{
		kvex::test::LogCapture log;
		// The stored bit of r0 is normally set, which keeps it out of the flushes. Clearing it by
		// hand forces the state the log message reports.
		eeConstStoredMask &= ~1u;
		_flushAllConstGPRs(false);
		EXPECT_TRUE(log.contains("Flushing r0!"));
		EXPECT_TRUE(EmittedIs({"mov " + GprHome(0, 8) + ", " + Imm(0, 4)}));
		EXPECT_TRUE(eeIsConstGPR(0));
	}

	TEST_F(TemplateTest, SixtyFourBitOperationsPutWideConstantsInRegisters)
	{
		constexpr std::uint32_t DADDU = 45;
		constexpr std::uint32_t FLAGS = XMMINFO_WRITED | XMMINFO_READS | XMMINFO_READT | XMMINFO_64BITOP;
		// 0x100000000 does not fit a sign-extended 32-bit immediate, so a 64-bit operation cannot
		// encode it as an operand. rs has to be a register and the general generator is called
		// instead of the constant-rs one.
		eeSetConstGPR(4, 0x100000000ull);
		cpuRegs.code = Special(DADDU, 6, 4, 5);
		eeRecompileTwoSource(NoteConst, NoteConstS, NoteConstT, NoteFull, FLAGS);
		ASSERT_TRUE(g_calls.full);
		const int s = EEREC_S(*g_calls.full);
		EXPECT_TRUE(*g_calls.full & PROCESS_EE_S);
		const std::vector<std::string> code = Emitted();
		ASSERT_FALSE(code.empty());
		EXPECT_EQ(code[0], "movabs " + R64(s) + ", " + Imm(0x100000000ll, 8));
		// Once a host register carries the value, the constant counts as stored, and a constant
		// flush will not write it again.
		EXPECT_TRUE(eeConstStoredMask & (1u << 4));

		// The host slots and the constant state have to be cleared along with the recorded calls;
		// otherwise r4 would still sit in a register from the first half.
		g_calls = {};
		_resetX86regSlots();
		eeResetConstState();
		// 5 fits an immediate, so the constant-rs generator is chosen and its word names no
		// register for S.
		eeSetConstGPR(4, 5);
		eeRecompileTwoSource(NoteConst, NoteConstS, NoteConstT, NoteFull, FLAGS);
		EXPECT_TRUE(g_calls.constS);
		EXPECT_FALSE(g_calls.full);
		EXPECT_FALSE(*g_calls.constS & PROCESS_EE_S);
	}

	TEST_F(TemplateTest, ADeadSourceIsRenamedAfterItsWriteBack)
	{
		constexpr std::uint32_t ADDU = 33;
		// rs (4) dirty in a register and dead after the instruction; rt (5) read again.
		const int rs = _claimX86reg(X86T_GPR, 4, ACCESS_WRITE);
		_clearNeededX86regs();
		// The liveness bytes drive the choice: a source at its last use can hand its register to
		// the destination, while one that is read again must keep it.
		info[0].gpr[4] = REG_USED | REG_LASTUSE;
		info[0].gpr[5] = REG_USED;
		Skip();
		cpuRegs.code = Special(ADDU, 6, 4, 5);
		eeRecompileTwoSource(NoteConst, NoteConstS, NoteConstT, NoteFull, XMMINFO_WRITED | XMMINFO_READS | XMMINFO_READT);
		ASSERT_TRUE(g_calls.full);
		const int rt = EEREC_T(*g_calls.full);
		// The same host register appears as S and as D: the generator reads rs from it and
		// overwrites it with the result.
		EXPECT_EQ(*g_calls.full, Info(rs, rt, rs));
		// rt is loaded first; renaming stores the dirty rs before its register becomes rd's.
		EXPECT_TRUE(EmittedIs({"mov " + R64(rt) + ", " + GprHome(5, 8), "mov " + GprHome(4, 8) + ", " + R64(rs)}));
		// The slot now belongs to r6. The old value of r4 survives only in memory, which is why
		// the store had to come first.
		EXPECT_EQ(x86Slots[rs].reg, 6);
		EXPECT_EQ(x86Slots[rs].mode, ACCESS_READ | ACCESS_WRITE);

		// Used again, or forbidden: no renaming.
		for (const bool usedAgain : {true, false})
		{
			// The first pass marks r4 as read again; the second marks it dead but passes
			// XMMINFO_NORENAME. Either one alone has to keep the destination out of r4's register.
			_resetX86regSlots();
			g_calls = {};
			const int s = _claimX86reg(X86T_GPR, 4, ACCESS_READ);
			_clearNeededX86regs();
			info[0].gpr[4] = usedAgain ? REG_USED : REG_USED | REG_LASTUSE;
			eeRecompileTwoSource(NoteConst, NoteConstS, NoteConstT, NoteFull,
				XMMINFO_WRITED | XMMINFO_READS | XMMINFO_READT | (usedAgain ? 0 : XMMINFO_NORENAME));
			ASSERT_TRUE(g_calls.full);
			EXPECT_NE(EEREC_D(*g_calls.full), s);
			EXPECT_EQ(x86Slots[s].reg, 4);
			Skip();
		}

		// The immediate and shift templates rename the same way.
		_resetX86regSlots();
		g_calls = {};
		const int src = _claimX86reg(X86T_GPR, 4, ACCESS_READ);
		_clearNeededX86regs();
		info[0].gpr[4] = REG_USED | REG_LASTUSE;
		Skip();
		cpuRegs.code = Immediate(9, 7, 4, 1);
		eeRecompileImmediate(NoteConst, NoteFull, XMMINFO_WRITET);
		// In the immediate template the destination is rt, so it is reported in the T field and D
		// stays empty. r4 was claimed only for reading, so renaming it needs no write-back.
		EXPECT_EQ(*g_calls.full, Info(src, src, -1));
		EXPECT_TRUE(EmittedIs({}));
		_clearNeededX86regs();
		// Chains on the previous step: the register that was r4's now holds r7, and the shift
		// passes it on to r8.
		info[0].gpr[7] = REG_USED | REG_LASTUSE;
		cpuRegs.code = Special(0, 8, 0, 7, 2);
		eeRecompileShiftImm(NoteConst, NoteFull, 0);
		EXPECT_EQ(*g_calls.full, Info(-1, src, src));
		EXPECT_EQ(x86Slots[src].reg, 8);
	}

	TEST_F(TemplateTest, SourcesStayInMemoryUnlessWanted)
	{
		// Neither source is cached and both die here, so loading them would gain nothing; the word
		// leaves S and T out and the generator has to use their memory homes.
		info[0].gpr[4] = REG_USED | REG_LASTUSE;
		info[0].gpr[5] = REG_USED | REG_LASTUSE;
		cpuRegs.code = Special(33, 6, 4, 5);
		eeRecompileTwoSource(NoteConst, NoteConstS, NoteConstT, NoteFull, XMMINFO_WRITED | XMMINFO_READS | XMMINFO_READT);
		ASSERT_TRUE(g_calls.full);
		EXPECT_EQ(*g_calls.full & (PROCESS_EE_S | PROCESS_EE_T), 0u);
		EXPECT_TRUE(*g_calls.full & PROCESS_EE_D);
		// Forced, or held in xmm: in a register.
		_resetX86regSlots();
		g_calls = {};
		_allocGPRtoXMMreg(5, ACCESS_READ);
		_clearNeededXMMregs();
		eeRecompileTwoSource(NoteConst, NoteConstS, NoteConstT, NoteFull, XMMINFO_WRITED | XMMINFO_READS | XMMINFO_READT | XMMINFO_FORCEREGS);
		EXPECT_TRUE(*g_calls.full & PROCESS_EE_S);
		EXPECT_TRUE(*g_calls.full & PROCESS_EE_T);
		// A constant rt that fits is an immediate: the const-rt generator.
		_resetX86regSlots();
		g_calls = {};
		// rs is still unknown, so only the operand becomes an immediate. The result depends on a
		// run-time value and r6 must not be marked constant.
		eeSetConstGPR(5, 9);
		eeRecompileTwoSource(NoteConst, NoteConstS, NoteConstT, NoteFull, XMMINFO_WRITED | XMMINFO_READS | XMMINFO_READT);
		EXPECT_TRUE(g_calls.constT);
		EXPECT_FALSE(eeIsConstGPR(6));
	}

	// --- the FPU template ----------------------------------------------------------------

	constexpr std::uint32_t Cop1S(std::uint32_t function, std::uint32_t fd, std::uint32_t fs, std::uint32_t ft)
	{
		// The fields sit elsewhere than in the integer formats: ft in bits 16 to 20, fs in 11 to
		// 15 and fd in 6 to 10. Cop1S(0, 1, 2, 3) is 0x46031040.
		return 0x46000000u | (ft << 16) | (fs << 11) | (fd << 6) | function;
	}

	// Extends Info with the accumulator's xmm number in bits 20 and up, again with its own flag
	// because xmm0 is a valid home.
	constexpr std::uint32_t FpuInfo(int s, int t, int d, int acc)
	{
		return PROCESS_EE_XMM | Info(s, t, d) | (acc >= 0 ? PROCESS_EE_ACC | (static_cast<std::uint32_t>(acc) << 20) : 0);
	}

	struct FpuCase
	{
		const char* name;
		std::uint32_t flags;
		// Slots filled before: -1 none, else (fpr, dirty) pairs into xmm 0, 1, 2 in order.
		std::vector<std::pair<int, bool>> cached;
		// The accumulator is allocated after the pairs in cached, so with two pairs before it it
		// lands in xmm2.
		bool accCached;
		// fpr liveness bytes (fs 2, ft 3, fd 1, ACC 32).
		std::uint8_t fs, ft, acc;
		std::uint32_t expected;
		std::vector<std::string> code;
	};

	TEST_F(TemplateTest, FpuRegisterWordsForCachedAndUncachedOperands)
	{
		constexpr std::uint8_t AGAIN = REG_USED;
		constexpr std::uint8_t LAST = REG_USED | REG_LASTUSE;
		constexpr std::uint32_t ADD_S = XMMINFO_WRITED | XMMINFO_READS | XMMINFO_READT;
		constexpr std::uint32_t ADDA_S = XMMINFO_WRITEACC | XMMINFO_READS | XMMINFO_READT;
		constexpr std::uint32_t MADD_S = XMMINFO_WRITED | XMMINFO_READS | XMMINFO_READT | XMMINFO_READACC;
		constexpr std::uint32_t MADDA_S = XMMINFO_WRITEACC | XMMINFO_READACC | XMMINFO_READS | XMMINFO_READT;
		const auto load = [](int xmm, int fpr) { return "movss " + Xmm(xmm) + ", " + Home(&fpuRegs.fpr[fpr], 4); };
		const auto store = [](int xmm, int fpr) { return "movss " + Home(&fpuRegs.fpr[fpr], 4) + ", " + Xmm(xmm); };
		// The xmm2 is fixed because the one case that uses this load has already put ft in xmm0
		// and fs in xmm1.
		const std::string loadAcc = "movss xmm2, " + Home(&fpuRegs.ACC, 4);
		// ft is loaded before fs, so with nothing cached ft gets xmm0 and fs xmm1. In the case
		// where ft is cached dirty and dead, ft starts in xmm0, fs is loaded into xmm1, xmm0 is
		// stored to ft's home and then becomes fd's, which gives FpuInfo(1, 0, 0, -1). An operand
		// missing from the word, such as the uncached accumulator at its last use in MADD, has no
		// load either.
		const FpuCase cases[] = {
			{"nothing cached, all used again", ADD_S, {}, false, AGAIN, AGAIN, AGAIN, FpuInfo(1, 0, 2, -1), {load(0, 3), load(1, 2)}},
			{"ft dead and uncached: fs loaded, fd new", ADD_S, {}, false, AGAIN, LAST, AGAIN, FpuInfo(0, -1, 1, -1), {load(0, 2)}},
			{"both dead and uncached: fs still loaded", ADD_S, {}, false, LAST, LAST, AGAIN, FpuInfo(0, -1, 0, -1), {load(0, 2)}},
			{"ft cached dirty and dead: fd takes its slot", ADD_S, {{3, true}}, false, AGAIN, LAST, AGAIN, FpuInfo(1, 0, 0, -1),
				{load(1, 2), store(0, 3)}},
			{"fs cached clean and dead, ft used again", ADD_S, {{2, false}}, false, LAST, AGAIN, AGAIN, FpuInfo(0, 1, 0, -1), {load(1, 3)}},
			{"fd cached: its own slot", ADD_S, {{1, true}, {2, false}, {3, false}}, false, AGAIN, AGAIN, AGAIN, FpuInfo(1, 2, 0, -1), {}},
			{"ADDA: ACC takes the dead ft slot", ADDA_S, {{3, false}}, false, AGAIN, LAST, AGAIN, FpuInfo(1, 0, -1, 0), {load(1, 2)}},
			{"ADDA: nothing dead, ACC new", ADDA_S, {}, false, AGAIN, AGAIN, AGAIN, FpuInfo(1, 0, -1, 2), {load(0, 3), load(1, 2)}},
			{"MADD: ACC at its last use and uncached", MADD_S, {}, false, AGAIN, AGAIN, LAST, FpuInfo(1, 0, -1 + 3, -1), {load(0, 3), load(1, 2)}},
			{"MADD: ACC cached and dead: fd takes it", MADD_S, {{2, false}, {3, false}}, true, AGAIN, AGAIN, LAST, FpuInfo(0, 1, 2, 2), {}},
			{"MADDA: ACC read and written", MADDA_S, {}, false, AGAIN, AGAIN, AGAIN, FpuInfo(1, 0, -1, 2), {load(0, 3), load(1, 2), loadAcc}},
		};
		for (const FpuCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			_resetXMMregSlots();
			for (const auto& [fpr, dirty] : c.cached)
				_allocFPRtoXMMreg(fpr, ACCESS_READ | (dirty ? ACCESS_WRITE : 0));
			if (c.accCached)
				_allocFPACCtoXMMreg(ACCESS_READ);
			// Slots still marked as needed by the setup could not be taken over, and the cases
			// where the destination takes a dead source's slot would fail.
			_clearNeededXMMregs();
			_clearInstRegInfo(&info[0]);
			info[0].fpr[2] = c.fs;
			info[0].fpr[3] = c.ft;
			info[0].fpr[32] = c.acc;
			// The general-register bytes at the same indices say the opposite: they must not count.
			info[0].gpr[2] = c.fs == AGAIN ? LAST : AGAIN;
			// Index 3 is both r3 and fpr 3, so reading the wrong liveness table would flip the
			// outcome of the case.
			info[0].gpr[3] = c.ft == AGAIN ? LAST : AGAIN;
			info[0].gpr[32] = c.acc == AGAIN ? LAST : AGAIN;
			Skip();
			cpuRegs.code = Cop1S(0, 1, 2, 3);
			g_calls = {};
			recCompileFpuOp(NoteFull, nullptr, c.flags);
			ASSERT_TRUE(g_calls.full);
			// Compared as hexadecimal text so that a failure prints the words in a form whose
			// fields can be read off digit by digit.
			EXPECT_EQ(fmt::format("{:08x}", *g_calls.full), fmt::format("{:08x}", c.expected));
			EXPECT_TRUE(EmittedIs(c.code));
			// What the word names holds what it says.
			const std::uint32_t word = *g_calls.full;
			if ((c.flags & XMMINFO_WRITED) && (word & PROCESS_EE_D))
			{
				// Beyond matching the number, the slot itself must be tagged as fd, be open for
				// writing, and stay marked as needed so that a further allocation in the same
				// instruction cannot evict it.
				const XmmSlot& d = xmmSlots[EEREC_D(word)];
				EXPECT_TRUE(d.inuse && d.type == XMMT_FPR && d.reg == 1 && (d.mode & ACCESS_WRITE) && d.needed);
			}
			if ((c.flags & XMMINFO_WRITEACC) && (word & PROCESS_EE_ACC))
			{
				const XmmSlot& a = xmmSlots[EEREC_ACC(word)];
				EXPECT_TRUE(a.inuse && a.type == XMMT_FPACC && (a.mode & ACCESS_WRITE));
			}
		}
	}

	// --- the MMI template ----------------------------------------------------------------

	TEST_F(TemplateTest, MmiRegisterWordsForCachedAndUncachedOperands)
	{
		constexpr std::uint32_t RS = 4, RT = 5, RD = 6;
		constexpr std::uint32_t PADDW = MMI_WRITE_D | MMI_READ_S | MMI_READ_T;
		const auto load = [](int xmm, int gpr) { return "movaps " + Xmm(xmm) + ", " + GprHome(gpr, 16); };
		const auto store = [](int xmm, int gpr) { return "movdqa " + GprHome(gpr, 16) + ", " + Xmm(xmm); };
		constexpr std::uint8_t AGAIN = REG_USED;
		constexpr std::uint8_t LAST = REG_USED | REG_LASTUSE;
		struct Case
		{
			const char* name;
			std::uint32_t flags;
			std::vector<std::pair<int, bool>> cached;
			std::uint8_t rs, rt;
			std::uint32_t expected;
			std::vector<std::string> code;
		};
		// Here rs is loaded before rt, the reverse of the FPU template. With rt cached dirty and
		// dead, rt sits in xmm0, rs is loaded into xmm1, and xmm0 is written back before rd takes
		// it: Info(1, 0, 0). Where rd is also read, its home supplies the upper 64 bits and the
		// pending constant 3 is inserted into the low half. HI is index 32 among the register
		// homes.
		const Case cases[] = {
			{"nothing cached, sources used again", PADDW, {}, AGAIN, AGAIN, PROCESS_EE_XMM | Info(0, 1, 2), {load(0, RS), load(1, RT)}},
			{"rt dead: rd takes its slot", PADDW, {}, AGAIN, LAST, PROCESS_EE_XMM | Info(0, 1, 1), {load(0, RS), load(1, RT)}},
			{"rt used again, rs dead: rd takes rs", PADDW, {}, LAST, AGAIN, PROCESS_EE_XMM | Info(0, 1, 0), {load(0, RS), load(1, RT)}},
			{"rd cached dirty: its own slot", PADDW, {{RD, true}}, LAST, LAST, PROCESS_EE_XMM | Info(1, 2, 0), {load(1, RS), load(2, RT)}},
			{"rt cached dirty and dead: written back, then rd's", PADDW, {{RT, true}}, AGAIN, LAST, PROCESS_EE_XMM | Info(1, 0, 0),
				{load(1, RS), store(0, RT)}},
			{"read rd too: no taking over, rd's constant merged", PADDW | MMI_READ_D, {}, LAST, LAST, PROCESS_EE_XMM | Info(0, 1, 2),
				{load(0, RS), load(1, RT), load(2, RD), "mov eax, " + Imm(3, 4), "pinsrq xmm2, rax, 0x0"}},
			{"PMFHI-like: HI read", MMI_WRITE_D | MMI_READ_HI, {}, AGAIN, AGAIN,
				PROCESS_EE_XMM | Info(-1, -1, 0) | PROCESS_EE_HI | (1u << 24), {load(1, 32)}},
			{"PMULTW-like: LO and HI written", PADDW | MMI_WRITE_LO | MMI_WRITE_HI, {}, AGAIN, AGAIN,
				PROCESS_EE_XMM | Info(0, 1, 2) | PROCESS_EE_LO | (3u << 20) | PROCESS_EE_HI | (4u << 24), {load(0, RS), load(1, RT)}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			_resetXMMregSlots();
			eeResetConstState();
			for (const auto& [gpr, dirty] : c.cached)
				_allocGPRtoXMMreg(gpr, ACCESS_READ | (dirty ? ACCESS_WRITE : 0));
			_clearNeededXMMregs();
			info[0].gpr[RS] = c.rs;
			info[0].gpr[RT] = c.rt;
			// r6 starts each case as a known constant that is not yet stored. The template must
			// drop that knowledge, since the instruction gives r6 a value known only at run time.
			eeSetConstGPR(RD, 3);
			Skip();
			// The function field is left at zero; which operands are read and written is given by
			// the flags, not by the instruction word.
			cpuRegs.code = 0x70000000u | (RS << 21) | (RT << 16) | (RD << 11);
			const std::uint32_t word = eeAllocMmiOperands(c.flags);
			EXPECT_EQ(fmt::format("{:08x}", word), fmt::format("{:08x}", c.expected));
			EXPECT_TRUE(EmittedIs(c.code));
			EXPECT_FALSE(eeIsConstGPR(RD));
			// Every case in the table writes rd, so D is present in each word and can be looked up
			// without a test.
			const XmmSlot& d = xmmSlots[EEREC_D(word)];
			EXPECT_TRUE(d.inuse && d.type == XMMT_GPR && d.reg == static_cast<int>(RD) && (d.mode & ACCESS_WRITE));
		}
	}

	// --- constant propagation against the interpreter ---------------------------------------

	// Constant generators for a set of ALU instructions, computing as the EE does.
	std::uint64_t Sext32(std::uint32_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v))); }
	// These helpers decode whatever cpuRegs.code holds when they are called, so the word has to be
	// set before a template runs.
	std::uint32_t Rs() { return (cpuRegs.code >> 21) & 31; }
	std::uint32_t Rt() { return (cpuRegs.code >> 16) & 31; }
	std::uint32_t Rd() { return (cpuRegs.code >> 11) & 31; }
	std::uint32_t Sa() { return (cpuRegs.code >> 6) & 31; }
	// S and T read the compile-time values, which mean something only while the register is known
	// to be constant; the constant generators are called under that condition.
	std::uint64_t S() { return eeConstRegs[Rs()]; }
	std::uint64_t T() { return eeConstRegs[Rt()]; }
	// Sign-extends to 64 bits, so 0xFFFF becomes all ones, while ImmZ keeps it at 65535.
	std::uint64_t ImmS() { return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(cpuRegs.code & 0xFFFF))); }
	std::uint64_t ImmZ() { return cpuRegs.code & 0xFFFF; }

	struct AluForm
	{
		enum Kind
		{
			TwoSource,
			Immediate,
			Shift,
		} kind;
		// The function field for the two-source and shift forms, but the primary opcode for the
		// immediate form.
		std::uint32_t encoding;
		R5900ConstCodegen constcode;
		// Only what an entry needs beyond the flags common to its kind.
		std::uint32_t flags;
	};

	// Results of 32-bit operations are sign-extended even after a logical right shift: 0x80000000
	// shifted by 0 gives 0xFFFFFFFF80000000. Entry 11 sign-extends its immediate and then compares
	// unsigned, so 0xFFFF stands for the largest 64-bit value. Entry 63 adds 32 to the shift
	// amount, so an sa of 4 shifts by 36 and the largest shift is 63.
	const AluForm FORMS[] = {
		{AluForm::TwoSource, 33, [] { eeConstRegs[Rd()] = Sext32(static_cast<std::uint32_t>(S() + T())); }, 0},
		{AluForm::TwoSource, 35, [] { eeConstRegs[Rd()] = Sext32(static_cast<std::uint32_t>(S() - T())); }, 0},
		{AluForm::TwoSource, 36, [] { eeConstRegs[Rd()] = S() & T(); }, 0},
		{AluForm::TwoSource, 37, [] { eeConstRegs[Rd()] = S() | T(); }, 0},
		{AluForm::TwoSource, 38, [] { eeConstRegs[Rd()] = S() ^ T(); }, 0},
		{AluForm::TwoSource, 39, [] { eeConstRegs[Rd()] = ~(S() | T()); }, 0},
		{AluForm::TwoSource, 42, [] { eeConstRegs[Rd()] = static_cast<std::int64_t>(S()) < static_cast<std::int64_t>(T()); }, 0},
		{AluForm::TwoSource, 43, [] { eeConstRegs[Rd()] = S() < T(); }, 0},
		{AluForm::TwoSource, 45, [] { eeConstRegs[Rd()] = S() + T(); }, XMMINFO_64BITOP},
		{AluForm::TwoSource, 47, [] { eeConstRegs[Rd()] = S() - T(); }, XMMINFO_64BITOP},
		{AluForm::Immediate, 9, [] { eeConstRegs[Rt()] = Sext32(static_cast<std::uint32_t>(S() + ImmS())); }, 0},
		{AluForm::Immediate, 25, [] { eeConstRegs[Rt()] = S() + ImmS(); }, XMMINFO_64BITOP},
		{AluForm::Immediate, 10, [] { eeConstRegs[Rt()] = static_cast<std::int64_t>(S()) < static_cast<std::int64_t>(ImmS()); }, 0},
		{AluForm::Immediate, 11, [] { eeConstRegs[Rt()] = S() < ImmS(); }, 0},
		{AluForm::Immediate, 12, [] { eeConstRegs[Rt()] = S() & ImmZ(); }, 0},
		{AluForm::Immediate, 13, [] { eeConstRegs[Rt()] = S() | ImmZ(); }, 0},
		{AluForm::Immediate, 14, [] { eeConstRegs[Rt()] = S() ^ ImmZ(); }, 0},
		{AluForm::Immediate, 15, [] { eeConstRegs[Rt()] = Sext32(static_cast<std::uint32_t>(ImmZ() << 16)); }, 0},
		{AluForm::Shift, 0, [] { eeConstRegs[Rd()] = Sext32(static_cast<std::uint32_t>(T()) << Sa()); }, 0},
		{AluForm::Shift, 2, [] { eeConstRegs[Rd()] = Sext32(static_cast<std::uint32_t>(T()) >> Sa()); }, 0},
		{AluForm::Shift, 3, [] { eeConstRegs[Rd()] = Sext32(static_cast<std::uint32_t>(static_cast<std::int32_t>(T()) >> Sa())); }, 0},
		{AluForm::Shift, 56, [] { eeConstRegs[Rd()] = T() << Sa(); }, 0},
		{AluForm::Shift, 58, [] { eeConstRegs[Rd()] = T() >> Sa(); }, 0},
		{AluForm::Shift, 63, [] { eeConstRegs[Rd()] = static_cast<std::uint64_t>(static_cast<std::int64_t>(T()) >> (Sa() + 32)); }, 0},
	};

	// The non-constant generators check that the word names slots holding what it says: the
	// destination (D, or T in the immediate template) holds it for writing, a source that is not
	// the destination's register holds the source.
	std::uint32_t g_dest = 0;
	bool g_destInT = false;
	void CheckAllocationInfo(std::uint32_t info)
	{
		const bool hasDest = (info & (g_destInT ? PROCESS_EE_T : PROCESS_EE_D)) != 0;
		const int dest = g_destInT ? EEREC_T(info) : EEREC_D(info);
		EXPECT_TRUE(hasDest);
		const X86Slot& d = x86Slots[dest];
		EXPECT_TRUE(d.inuse && d.type == X86T_GPR && static_cast<std::uint32_t>(d.reg) == g_dest && (d.mode & ACCESS_WRITE));
		// When the source's register was renamed to the destination, the slot already carries the
		// destination's number and can no longer be compared with rs.
		if ((info & PROCESS_EE_S) && EEREC_S(info) != dest)
		{
			EXPECT_EQ(static_cast<std::uint32_t>(x86Slots[EEREC_S(info)].reg), Rs());
		}
		// In the immediate template T names the destination, so there is no second source to
		// check.
		if (!g_destInT && (info & PROCESS_EE_T) && EEREC_T(info) != dest)
		{
			EXPECT_EQ(static_cast<std::uint32_t>(x86Slots[EEREC_T(info)].reg), Rt());
		}
		EXPECT_FALSE(eeIsConstGPR(static_cast<int>(g_dest)));
	}

	// Only the compile-time bookkeeping of the templates is tested here; the code they emit is
	// never run. Each instruction goes through its template, then the interpreter executes the
	// same word, and every register the templates still believe constant is compared with the
	// interpreter's value.
	TEST_F(TemplateTest, ConstantPropagationAgreesWithTheInterpreterOnRandomPrograms)
	{
		constexpr std::uint32_t SEED = 0xC0457;
		constexpr int PROGRAMS = 120;
		constexpr std::size_t LENGTH = 20;
		kvex::test::EeTestRig rig;
		std::mt19937 rng(SEED);
		int checked = 0;
		for (int p = 0; p < PROGRAMS && !HasFailure(); p++)
		{
			SCOPED_TRACE(testing::Message() << "seed 0x" << std::hex << SEED << ", program " << std::dec << p);
			rig.Reset();
			rig.Activate();
			std::vector<std::uint32_t> words(LENGTH);
			std::vector<const AluForm*> forms(LENGTH);
			for (std::size_t k = 0; k < LENGTH; k++)
			{
				const AluForm& form = FORMS[rng() % std::size(FORMS)];
				// Drawing from r0 to r7 only makes instructions feed on each other's results, and
				// lets r0 turn up as a destination.
				const std::uint32_t rs = rng() % 8, rt = rng() % 8, rd = rng() % 8;
				switch (form.kind)
				{
					case AluForm::TwoSource: words[k] = Special(form.encoding, rd, rs, rt); break;
					case AluForm::Immediate:
						// The generator for opcode 15 uses no source register, so its rs field is
						// kept at zero.
						words[k] = Immediate(form.encoding, rt, form.encoding == 15 ? 0 : rs, static_cast<std::uint16_t>(rng()));
						break;
					case AluForm::Shift: words[k] = Special(form.encoding, rd, 0, rt, rng() & 31); break;
				}
				forms[k] = &form;
			}
			// One record more than there are instructions: record k + 1 belongs to instruction k,
			// which is how curInstRegInfo is set below.
			std::vector<InstRegInfo> records(LENGTH + 1);
			eeBackwardPass(words.data(), LENGTH, records.data());
			// The interpreter fetches its instructions from guest memory, so it needs its own copy
			// of the program the templates are given.
			ASSERT_TRUE(vtlb_CopyToRam(kvex::test::EeTestRig::CODE_ADDRESS, words.data(), LENGTH * 4));

			// Some registers start as known constants, the others hold values unknown at compile time.
			_resetXMMregSlots();
			_resetX86regSlots();
			eeResetConstState();
			for (std::uint32_t r = 1; r < 32; r++)
			{
				// About half the values are sign-extended 32-bit ones and half are full 64-bit
				// ones, so that constants which fit an immediate and constants which do not both
				// occur.
				const std::uint64_t value = (rng() & 1) ? Sext32(rng()) : (static_cast<std::uint64_t>(rng()) << 32 | rng());
				// The interpreter's register gets the value whether or not it is declared
				// constant, so both sides start in agreement.
				cpuRegs.GPR.r[r].UD[0] = value;
				if (rng() % 3 == 0)
					eeSetConstGPR(static_cast<int>(r), value);
			}
			cpuRegs.pc = kvex::test::EeTestRig::CODE_ADDRESS;
			for (std::size_t k = 0; k < LENGTH; k++)
			{
				SCOPED_TRACE(fmt::format("instruction {} {:08X}", k, words[k]));
				buffer.reset();
				x86Emitter::SetBaseRegisterAddress(base);
				curInstRegInfo = &records[k + 1];
				const std::uint32_t word = words[k];
				cpuRegs.code = word;
				const AluForm& form = *forms[k];
				g_destInT = form.kind == AluForm::Immediate;
				switch (form.kind)
				{
					case AluForm::TwoSource:
						g_dest = (word >> 11) & 31;
						eeRecompileTwoSource(form.constcode, CheckAllocationInfo, CheckAllocationInfo, CheckAllocationInfo,
							XMMINFO_WRITED | XMMINFO_READS | XMMINFO_READT | form.flags);
						break;
					case AluForm::Immediate:
						g_dest = (word >> 16) & 31;
						eeRecompileImmediate(form.constcode, CheckAllocationInfo, XMMINFO_WRITET | XMMINFO_READS | form.flags);
						break;
					case AluForm::Shift:
						g_dest = (word >> 11) & 31;
						eeRecompileShiftImm(form.constcode, CheckAllocationInfo, 0);
						break;
				}
				// Ends the instruction's hold on its host registers; without this the marks would
				// pile up over the program and leave the allocator nothing to evict.
				_clearNeededX86regs();
				_clearNeededXMMregs();

				// The interpreter runs the instruction; every register still known agrees with it.
				cpuRegs.code = word;
				EEInterpreterProvider.Step();
				ASSERT_TRUE(eeIsConstGPR(0));
				for (std::uint32_t r = 1; r < 32; r++)
				{
					// A register that is no longer known carries no claim to check; its entry in
					// eeConstRegs may be stale.
					if (!eeIsConstGPR(static_cast<int>(r)))
						continue;
					checked++;
					ASSERT_EQ(eeConstRegs[r], cpuRegs.GPR.r[r].UD[0]) << "r" << r;
				}
			}
		}
		// Guards against passing with nothing compared. 120 programs of 20 instructions make 2400
		// steps, so more than one known register per step on average is required.
		EXPECT_GT(checked, PROGRAMS * 20);
	}
} // namespace
