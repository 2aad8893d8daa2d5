// EE exceptions raised by programs: the vectors with BEV on and off, EXL, the delay slot, level
// 2, overflow and traps; and the COP0 instructions: MFC0 and MTC0 with their side effects, the
// performance counters, ERET, EI, DI and the BC0 branches.

#include "core/EE/R5900.h"
#include "core/HW/EEHardwareRegisters.h"

#include "EeTestRig.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <functional>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::mips;

	// The tests expect loads and stores here to miss in the TLB. Its low 13 bits are zero, so the
	// masked EntryHi page number can be compared with it directly.
	constexpr std::uint32_t UNMAPPED = 0x20000000;
	// The two vector bases: an expected vector is one of these plus the offset of the exception
	// class. A system call with BEV set goes to 0xbfc00200 + 0x180 = 0xbfc00380, and with BEV
	// clear to 0x80000180.
	constexpr std::uint32_t ROM_BASE = 0xbfc00200;
	constexpr std::uint32_t RAM_BASE = 0x80000000;

	// A test sets cpuRegs and the hardware registers first, then lets RunProgram assemble and run
	// a short program, and reads the same registers afterwards. RunProgram does not reset the rig,
	// so state carries over from one run to the next; tests with several cases call rig.Reset()
	// themselves before each setup.
	class R5900Exceptions : public testing::Test
	{
	protected:
		// Runs the code that `body` emits (then an exit) and returns how the run ended; the address
		// of the instruction marked with Mark() is kept in `marked`.
		EeRunResult RunProgram(const std::function<void(MipsAssembler&)>& body)
		{
			MipsAssembler a(EeTestRig::CODE_ADDRESS);
			// Mark() reads this pointer, so it is set only while `body` emits code. Calling Mark()
			// outside `body` would dereference null.
			assembler = &a;
			body(a);
			assembler = nullptr;
			// Code that raises nothing falls through to this exit, which is how a test sees
			// by_exception false.
			EeTestRig::EmitExit(a, zero);
			const EeRunResult result = rig.Run(a.Finish());
			// A run stopped by an exception also counts as exited; by_exception tells the two
			// endings apart. This has to be an EXPECT, because the ASSERT macros return without a
			// value and cannot be used in a function that returns one.
			EXPECT_TRUE(result.exited) << EeTestRig::DumpState();
			return result;
		}

		void Mark() { marked = assembler->Here(); }

		// Refers to the low 64 bits of the register only; the upper half of the 128-bit register
		// is neither set nor checked.
		static std::uint64_t& R(Gpr g) { return cpuRegs.GPR.r[g.n].UD[0]; }
		static std::uint32_t& Cp0(std::uint32_t n) { return cpuRegs.CP0[n]; }

		// One word with the low bits that MFC0 and MTC0 of the performance group read.
		static std::uint32_t WithLowBits(const std::function<void(MipsAssembler&)>& emit, std::uint32_t bits)
		{
			// A throwaway assembler encodes the single instruction, and the selector bits are then
			// ORed into its word. For register 25, no extra bits select PCCR, 1 selects PCR0 and 3
			// selects PCR1.
			MipsAssembler w;
			emit(w);
			return w.LastWord() | bits;
		}

		EeTestRig rig;
		MipsAssembler* assembler = nullptr;
		// Keeps its value across rig.Reset(), so each program that is checked against it has to
		// call Mark() again.
		std::uint32_t marked = 0;
	};

	TEST_F(R5900Exceptions, SixVectorsWithBevOnAndOff)
	{
		struct Kind
		{
			// Only used in the failure message.
			const char* name;
			std::uint32_t offset;
			// The whole expected Cause value. The exception code sits from bit 2 up, so a system
			// call, code 8, gives 0x20. The interrupt has code 0 and shows its pending bit, 0x400,
			// which the test also uses to recognise that row.
			std::uint32_t cause;
			std::function<void(MipsAssembler&)> raise;
		};
		const Kind kinds[] = {
			{"TLB miss on load", 0x000, 0x08, [](MipsAssembler& a) { a.lw(t0, 0, a0); }},
			{"TLB miss on store", 0x000, 0x0c, [](MipsAssembler& a) { a.sb(t0, 0, a0); }},
			{"syscall", 0x180, 0x20, [](MipsAssembler& a) { a.syscall(); }},
			{"break", 0x180, 0x24, [](MipsAssembler& a) { a.break_(); }},
			{"interrupt", 0x200, 0x400,
				[](MipsAssembler& a) {
					// The loop has no way out of its own, so only the delivered interrupt can end
					// this run before the cycle limit.
					const Label loop = a.NewLabel();
					a.Bind(loop);
					a.b(loop);
					a.nop();
				}},
		};
		for (const bool bev : {true, false})
		{
			for (const Kind& kind : kinds)
			{
				// The previous run left EXL set. Without the reset the next TLB miss would go to
				// offset 0x180 instead of 0x000.
				rig.Reset();
				Cp0(COP0_STATUS) = bev ? EeTestRig::TEST_STATUS : EeTestRig::TEST_STATUS & ~STATUS_BEV;
				if (kind.cause == 0x400)
				{
					// Delivery needs the enable bits and IM2 in Status as well as the same bit set
					// in INTC_STAT and INTC_MASK. These bits are ORed in after the line above has
					// assigned the whole register.
					Cp0(COP0_STATUS) |= STATUS_IE | STATUS_EIE | STATUS_IM2;
					EEHwWrite32(INTC_STAT, 1);
					EEHwWrite32(INTC_MASK, 1);
				}
				R(a0) = UNMAPPED + 0x124;
				const EeRunResult result = RunProgram([&](MipsAssembler& a) {
					Mark();
					kind.raise(a);
				});
				const std::string what = fmt::format("{}, BEV {}", kind.name, bev);
				EXPECT_TRUE(result.by_exception) << what;
				EXPECT_EQ(result.vector, (bev ? ROM_BASE : RAM_BASE) + kind.offset) << what;
				EXPECT_EQ(result.value, kind.cause) << what;
				// The interrupt comes at the event test after the taken branch, whose target is the loop.
				EXPECT_EQ(Cp0(COP0_EPC), marked) << what;
				EXPECT_TRUE(Cp0(COP0_STATUS) & STATUS_EXL) << what;
				// Only the TLB misses have offset 0, and only they are checked for the address
				// registers.
				if (kind.offset == 0)
				{
					EXPECT_EQ(Cp0(COP0_BAD_VADDR), UNMAPPED + 0x124) << what;
					EXPECT_EQ(Cp0(COP0_ENTRY_HI) & 0xffffe000, UNMAPPED) << what;
					// The shift moves the page number from bit 13 to bit 4, where Context holds
					// it: 0x20000124 >> 9 is 0x100000, and the mask drops the bits outside that
					// field.
					EXPECT_EQ(Cp0(COP0_CONTEXT), ((UNMAPPED + 0x124) >> 9) & 0x7ffff0) << what;
				}
			}
		}
	}

	TEST_F(R5900Exceptions, ExlSendsEverythingToTheCommonVectorAndKeepsEpc)
	{
		struct Case
		{
			std::uint32_t cause;
			std::function<void(MipsAssembler&)> raise;
		};
		const Case cases[] = {
			{0x08, [](MipsAssembler& a) { a.lw(t0, 0, a0); }},
			{0x24, [](MipsAssembler& a) { a.break_(); }},
		};
		for (const Case& c : cases)
		{
			rig.Reset();
			// EXL is set before the program starts, as if an exception were already being handled.
			// EPC and Cause get recognisable values, so that an overwritten EPC or a BD bit left
			// behind would show.
			Cp0(COP0_STATUS) |= STATUS_EXL;
			Cp0(COP0_EPC) = 0x1234;
			Cp0(COP0_CAUSE) = CAUSE_BD;
			R(a0) = UNMAPPED;
			const EeRunResult result = RunProgram([&](MipsAssembler& a) { c.raise(a); });
			// The load miss would use offset 0x000 with EXL clear; here both rows must end at
			// 0xbfc00380.
			EXPECT_EQ(result.vector, ROM_BASE + 0x180) << c.cause;
			// The comparison is exact, so the BD bit set beforehand must be gone even though EPC
			// is kept.
			EXPECT_EQ(result.value, c.cause) << c.cause;
			EXPECT_EQ(Cp0(COP0_EPC), 0x1234u);
		}
	}

	TEST_F(R5900Exceptions, DelaySlotExceptionsReportTheBranch)
	{
		for (const bool tlb_miss : {false, true})
		{
			rig.Reset();
			R(a0) = UNMAPPED;
			const EeRunResult result = RunProgram([&](MipsAssembler& a) {
				const Label target = a.NewLabel();
				// Marks the branch, not its delay slot: EPC must hold this address so that a
				// return runs the branch again.
				Mark();
				a.b(target);
				// Chosen while the program is assembled. Either way exactly one instruction is
				// emitted, and it lands in the delay slot.
				if (tlb_miss)
					a.lw(t0, 0, a0);
				else
					a.break_();
				a.nop();
				a.Bind(target);
				// Sits at the branch target. t9 staying 0 shows that the exception won over the
				// pending branch.
				a.addiu(t9, zero, 1);
			});
			const std::string what = tlb_miss ? "TLB miss" : "break";
			EXPECT_EQ(result.vector, ROM_BASE + (tlb_miss ? 0x000u : 0x180u)) << what;
			EXPECT_EQ(result.value, (tlb_miss ? 0x08u : 0x24u) | CAUSE_BD) << what;
			EXPECT_EQ(Cp0(COP0_EPC), marked) << what;
			EXPECT_EQ(R(t9), 0u) << what;
			EXPECT_EQ(cpuRegs.inBranch, 0u) << what;
		}

		// Outside a delay slot BD is cleared.
		rig.Reset();
		Cp0(COP0_CAUSE) = CAUSE_BD;
		const EeRunResult result = RunProgram([&](MipsAssembler& a) { a.break_(); });
		EXPECT_EQ(result.value, 0x24u);
	}

	TEST_F(R5900Exceptions, LevelTwoWhileErlIsSet)
	{
		// After a reset ERL is set: a system call is a reset request.
		rig.Reset();
		Cp0(COP0_STATUS) = EE_RESET_STATUS;
		// Must exist before the run, since the messages are written while the program executes.
		LogCapture log;
		const EeRunResult result = RunProgram([&](MipsAssembler& a) { a.syscall(); });
		EXPECT_EQ(result.vector, EE_RESET_PC);
		EXPECT_EQ(result.value, 0x20u);
		EXPECT_EQ(log.text(), "*OLVIX* FIX ME: Level 2 cpuException\nReset request\n");

		// The other classes, by DEV.
		struct Case
		{
			std::uint32_t code;
			bool dev;
			bool exl;
			std::uint32_t pc;
			const char* extra_log;
		};
		// DEV picks the base for the two known classes. An unknown code goes to the bare RAM base
		// with a message, and with EXL set the known class moves to offset 0x180.
		const Case cases[] = {
			{0x10000, true, false, ROM_BASE + 0x80, nullptr},
			{0x10000, false, false, RAM_BASE + 0x80, nullptr},
			{0x18000, true, false, ROM_BASE + 0x100, nullptr},
			{0x18000, false, false, RAM_BASE + 0x100, nullptr},
			{0x20000, false, false, RAM_BASE, "Unknown Level 2 Exception!! Cause 20000\n"},
			{0x10000, false, true, RAM_BASE + 0x180, "cpuException: Status.EXL = 1 cause 10000\n"},
		};
		for (const Case& c : cases)
		{
			rig.Reset();
			// BEV is set in every row, yet the rows without DEV expect the RAM base, which shows
			// that BEV has no say at level 2.
			Cp0(COP0_STATUS) = STATUS_ERL | STATUS_BEV | (c.dev ? STATUS_DEV : 0) | (c.exl ? STATUS_EXL : 0);
			Cp0(COP0_EPC) = 0x4444;
			// cpuException is called directly here, without a program, so pc and the branch flag
			// are set by hand. EPC must take this pc unless EXL is set.
			cpuRegs.pc = 0x80012340;
			cpuRegs.inBranch = 1;
			LogCapture level2;
			cpuException(c.code, 0);
			EXPECT_EQ(cpuRegs.pc, c.pc) << std::hex << c.code;
			EXPECT_EQ(cpuRegs.inBranch, 0u);
			// Only the low 16 bits of the code reach Cause: 0x18000 leaves 0x8000, and 0x10000
			// leaves 0.
			EXPECT_EQ(Cp0(COP0_CAUSE), c.code & 0xffff);
			EXPECT_EQ(Cp0(COP0_EPC), c.exl ? 0x4444u : 0x80012340u);
			// A null extra_log means no second message; it is replaced by an empty string because
			// appending a null pointer to std::string is undefined.
			EXPECT_EQ(level2.text(), std::string("*OLVIX* FIX ME: Level 2 cpuException\n") + (c.extra_log ? c.extra_log : ""));
		}
	}

	// Overflow reports the instruction after the faulting one and writes nothing.
	TEST_F(R5900Exceptions, OverflowLeavesTheDestinationAndReportsTheNextInstruction)
	{
		struct Case
		{
			const char* name;
			std::function<void(MipsAssembler&)> op;
			// Loaded into s0 and s1. The immediate forms use only rs.
			std::uint64_t rs, rt;
			bool overflows;
			std::uint64_t result;
		};
		// No row expects this value as its result, so finding it in t0 afterwards proves that the
		// destination was not written.
		const std::uint64_t keep = 0x5a5a5a5a5a5a5a5aULL;
		// Results of the 32-bit forms are sign-extended: addiu takes 0x7fffffff + 1 to
		// 0xffffffff80000000. In "add fits" the low word of 0x1ffffffff is -1, so adding 1 gives 0
		// without overflow. The last column is not read in rows that overflow.
		const Case cases[] = {
			{"addi", [](MipsAssembler& a) { a.addi(t0, s0, 1); }, 0x7fffffff, 0, true, 0},
			{"addiu", [](MipsAssembler& a) { a.addiu(t0, s0, 1); }, 0x7fffffff, 0, false, 0xffffffff80000000ULL},
			{"addi negative", [](MipsAssembler& a) { a.addi(t0, s0, -1); }, 0xffffffff80000000ULL, 0, true, 0},
			// Only the sign-extended low words take part.
			{"add", [](MipsAssembler& a) { a.add(t0, s0, s1); }, 0x000000017fffffffULL, 1, true, 0},
			{"add fits", [](MipsAssembler& a) { a.add(t0, s0, s1); }, 0x00000001ffffffffULL, 1, false, 0},
			{"sub", [](MipsAssembler& a) { a.sub(t0, s0, s1); }, 0xffffffff80000000ULL, 1, true, 0},
			{"sub fits", [](MipsAssembler& a) { a.sub(t0, s0, s1); }, 5, 7, false, ~1ULL},
			{"dadd", [](MipsAssembler& a) { a.dadd(t0, s0, s1); }, 0x7fffffffffffffffULL, 1, true, 0},
			{"daddi", [](MipsAssembler& a) { a.daddi(t0, s0, -1); }, 0x8000000000000000ULL, 0, true, 0},
			{"dsub", [](MipsAssembler& a) { a.dsub(t0, s0, s1); }, 0, 0x8000000000000000ULL, true, 0},
			{"dsub fits", [](MipsAssembler& a) { a.dsub(t0, s0, s1); }, ~0ULL, 0x8000000000000000ULL, false,
				0x7fffffffffffffffULL},
			{"daddu", [](MipsAssembler& a) { a.daddu(t0, s0, s1); }, 0x7fffffffffffffffULL, 1, false, 0x8000000000000000ULL},
		};
		for (const Case& c : cases)
		{
			rig.Reset();
			R(s0) = c.rs;
			R(s1) = c.rt;
			R(t0) = keep;
			const EeRunResult result = RunProgram([&](MipsAssembler& a) {
				Mark();
				c.op(a);
			});
			if (c.overflows)
			{
				EXPECT_EQ(result.vector, ROM_BASE + 0x180) << c.name;
				EXPECT_EQ(result.value, 0x30u) << c.name;
				// Unlike the trap and break cases, which expect `marked` itself.
				EXPECT_EQ(Cp0(COP0_EPC), marked + 4) << c.name;
				EXPECT_EQ(R(t0), keep) << c.name;
			}
			else
			{
				EXPECT_FALSE(result.by_exception) << c.name;
				EXPECT_EQ(R(t0), c.result) << c.name;
			}
		}
	}

	TEST_F(R5900Exceptions, TrapsReportTheTrapInstruction)
	{
		struct Case
		{
			const char* name;
			std::function<void(MipsAssembler&)> op;
			bool traps;
		};
		// s0 = -1, s1 = 1
		const Case cases[] = {
			{"tge signed", [](MipsAssembler& a) { a.tge(s1, s0); }, true},
			{"tge signed not", [](MipsAssembler& a) { a.tge(s0, s1); }, false},
			{"tgeu", [](MipsAssembler& a) { a.tgeu(s0, s1); }, true},
			{"tlt", [](MipsAssembler& a) { a.tlt(s0, s1); }, true},
			{"tltu not", [](MipsAssembler& a) { a.tltu(s0, s1); }, false},
			{"teq", [](MipsAssembler& a) { a.teq(s0, s0); }, true},
			{"tne not", [](MipsAssembler& a) { a.tne(s1, s1); }, false},
			{"tgei", [](MipsAssembler& a) { a.tgei(s0, -1); }, true},
			{"tgeiu sign-extended", [](MipsAssembler& a) { a.tgeiu(s1, -1); }, false},
			{"tlti", [](MipsAssembler& a) { a.tlti(s0, 0); }, true},
			{"tltiu", [](MipsAssembler& a) { a.tltiu(s1, -1); }, true},
			{"teqi", [](MipsAssembler& a) { a.teqi(s0, -1); }, true},
			{"tnei not", [](MipsAssembler& a) { a.tnei(s1, 1); }, false},
		};
		for (const Case& c : cases)
		{
			rig.Reset();
			// All ones is -1 when signed and the largest value when unsigned, so tlt(s0, s1) traps
			// while tltu(s0, s1) does not. Immediates are sign-extended even for the unsigned
			// forms: tgeiu(s1, -1) compares 1 with the largest value and does not trap, while
			// tltiu(s1, -1) does.
			R(s0) = ~0ULL;
			R(s1) = 1;
			LogCapture log;
			const EeRunResult result = RunProgram([&](MipsAssembler& a) {
				Mark();
				c.op(a);
			});
			if (c.traps)
			{
				EXPECT_EQ(result.vector, ROM_BASE + 0x180) << c.name;
				EXPECT_EQ(result.value, 0x34u) << c.name;
				EXPECT_EQ(Cp0(COP0_EPC), marked) << c.name;
				EXPECT_EQ(log.text(), fmt::format("Trap exception at 0x{:08x}\n", marked)) << c.name;
			}
			else
			{
				EXPECT_FALSE(result.by_exception) << c.name;
				EXPECT_EQ(log.text(), "") << c.name;
			}
		}
	}

	// A handler that skips the faulting instruction lets the program go on after it.
	TEST_F(R5900Exceptions, SkippingHandlerReturnsAfterTheFault)
	{
		// Break and system call share the common vector, so this one action covers both.
		rig.SetExceptionAction(EeVector::Common, EeExceptionAction::Skip);
		const EeRunResult result = RunProgram([&](MipsAssembler& a) {
			a.break_();
			a.addiu(t0, zero, 1);
			a.syscall();
			a.addiu(t0, t0, 1);
		});
		EXPECT_FALSE(result.by_exception);
		// Each addiu adds 1 only if the handler returned past the instruction before it, so 2
		// means both faults were skipped.
		EXPECT_EQ(R(t0), 2u);
		// If EXL stayed set after the first return, the second exception would not save its own
		// EPC.
		EXPECT_EQ(Cp0(COP0_STATUS) & STATUS_EXL, 0u);
	}

	// COP0 -----------------------------------------------------------------------------------------

	TEST_F(R5900Exceptions, CountAdvancesWhenRead)
	{
		// A read moves Count on by at least 1 even when no cycle has passed, so t1 is one above
		// t0. The read into the zero register discards its value but still advances Count, which
		// makes t2 three above t0 rather than two.
		RunProgram([](MipsAssembler& a) {
			a.mfc0(t0, COP0_COUNT);
			a.mfc0(t1, COP0_COUNT);
			a.mfc0(zero, COP0_COUNT);
			a.mfc0(t2, COP0_COUNT);
		});
		EXPECT_EQ(R(t1), R(t0) + 1);
		EXPECT_EQ(R(t2), R(t0) + 3);

		// A write restarts the count from the present cycle.
		rig.Reset();
		cpuRegs.cycle = 1000;
		cpuRegs.lastCountCycle = 10;
		R(s0) = 0xfffffff0;
		RunProgram([](MipsAssembler& a) { a.mtc0(s0, COP0_COUNT); });
		EXPECT_EQ(Cp0(COP0_COUNT), 0xfffffff0u);
		EXPECT_EQ(cpuRegs.lastCountCycle, 1000u);
		// The count wraps at 32 bits: 0xfffffff0 + 0x20 gives 0x10. The exact value relies on the
		// first run leaving cpuRegs.cycle at 1000.
		cpuRegs.cycle += 0x20;
		RunProgram([](MipsAssembler& a) { a.mfc0(t0, COP0_COUNT); });
		EXPECT_EQ(R(t0), 0x10u);
	}

	TEST_F(R5900Exceptions, MoveToAndFromCop0)
	{
		struct Case
		{
			std::uint32_t reg;
			std::uint32_t written;
			std::uint32_t stored;
			std::uint64_t read;
		};
		// Config has fixed bits: 6 and 10 stay set even when 0 is written, while 7, 8, 9 and 11
		// stay clear when all ones are. Status is stored whole and masked only when read. Values
		// read are sign-extended to 64 bits, as Compare shows.
		const Case cases[] = {
			{COP0_CONFIG, 0xffffffff, 0xfffff47f, 0xfffffffffffff47fULL},
			{COP0_CONFIG, 0, 0x440, 0x440},
			{COP0_STATUS, 0xffffffff, 0xffffffff, 0xfffffffff0c79c1fULL},
			{COP0_COMPARE, 0x80000000, 0x80000000, 0xffffffff80000000ULL},
			{COP0_EPC, 0x12345678, 0x12345678, 0x12345678},
		};
		for (const Case& c : cases)
		{
			rig.Reset();
			R(s0) = c.written;
			RunProgram([&](MipsAssembler& a) {
				a.mtc0(s0, c.reg);
				a.mfc0(t0, c.reg);
			});
			EXPECT_EQ(Cp0(c.reg), c.stored) << c.reg;
			EXPECT_EQ(R(t0), c.read) << c.reg;
		}

		// Debug is neither read nor written.
		rig.Reset();
		Cp0(COP0_DEBUG) = 0x77;
		R(s0) = 0x1234;
		// MFC0 from Debug must leave the destination as it was, not clear it.
		R(t0) = 0x5555;
		RunProgram([](MipsAssembler& a) {
			a.mtc0(s0, COP0_DEBUG);
			a.mfc0(t0, COP0_DEBUG);
		});
		EXPECT_EQ(Cp0(COP0_DEBUG), 0x77u);
		EXPECT_EQ(R(t0), 0x5555u);
	}

	TEST_F(R5900Exceptions, PerformanceCountersCountCyclesInTheirModes)
	{
		// PCCR holds a mode mask and an event number per counter: the modes start at bit 1 and the
		// event at bit 5 for counter 0, at bits 11 and 15 for counter 1. The "kernel counts" row
		// works out as 0x80079024.
		constexpr std::uint32_t ENABLE = 1u << 31;
		constexpr std::uint32_t EXL0 = 1u << 1, K0 = 1u << 2, U0 = 1u << 4;
		constexpr std::uint32_t EXL1 = 1u << 11, K1 = 1u << 12;
		auto event0 = [](std::uint32_t e) { return e << 5; };
		auto event1 = [](std::uint32_t e) { return e << 15; };
		struct Case
		{
			const char* name;
			std::uint32_t pccr;
			std::uint32_t status;
			std::uint32_t pcr0;
			std::uint32_t pcr1;
			const char* log;
		};
		const std::uint32_t kernel = EeTestRig::TEST_STATUS;
		const std::uint32_t user = (EeTestRig::TEST_STATUS & ~STATUS_KSU_MASK) | (2u << STATUS_KSU_SHIFT);
		const Case cases[] = {
			// Each read advances both counters; the second read, in the same cycle, adds 1.
			{"kernel counts", ENABLE | K0 | event0(1) | K1 | event1(15), kernel, 500, 501, ""},
			{"disabled", K0 | event0(1), kernel, 0, 0, ""},
			{"other mode", ENABLE | U0 | event0(2), kernel, 0, 0, ""},
			{"user mode", ENABLE | U0 | event0(2), user, 500, 0, ""},
			{"exception level", ENABLE | EXL0 | event0(3) | EXL1 | event1(12), kernel | STATUS_EXL, 500, 501, ""},
			{"error level stops both", ENABLE | K0 | event0(1) | K1 | event1(1), kernel | STATUS_ERL, 0, 0, ""},
			{"event not counted", ENABLE | K0 | event0(4) | K1 | event1(0), kernel, 0, 0, ""},
			{"unsupported events", ENABLE | K0 | event0(8) | K1 | event1(10), kernel, 0, 0,
				"PERF/PCR0 Unsupported Update Event Mode = 0x8\nPERF/PCR1 Unsupported Update Event Mode = 0xa\n"},
		};
		for (const Case& c : cases)
		{
			rig.Reset();
			Cp0(COP0_STATUS) = c.status;
			R(s0) = c.pccr;
			LogCapture log;
			RunProgram([](MipsAssembler& a) {
				// PCCR is cleared first so that nothing counts while PCR0 and PCR1 are zeroed, and
				// the setting under test is written last.
				a.mtc0(zero, 25);
				a.word(WithLowBits([](MipsAssembler& w) { w.mtc0(zero, 25); }, 1)); // PCR0 = 0
				a.word(WithLowBits([](MipsAssembler& w) { w.mtc0(zero, 25); }, 3)); // PCR1 = 0
				a.mtc0(s0, 25);
			});
			EXPECT_EQ(cpuRegs.PCCR, c.pccr) << c.name;
			// Checked before the counters are read, so the messages about unsupported events must
			// come from the writes alone.
			EXPECT_EQ(log.text(), c.log) << c.name;

			cpuRegs.cycle += 500;
			RunProgram([](MipsAssembler& a) {
				// Reading PCR0 adds the 500 cycles to both enabled counters. The PCR1 read then
				// adds 1 more, hence 500 and 501 in the rows where both count.
				a.word(WithLowBits([](MipsAssembler& w) { w.mfc0(t0, 25); }, 1));
				a.word(WithLowBits([](MipsAssembler& w) { w.mfc0(t1, 25); }, 3));
				a.mfc0(t2, 25);
			});
			EXPECT_EQ(R(t0), c.pcr0) << c.name;
			EXPECT_EQ(R(t1), c.pcr1) << c.name;
			EXPECT_EQ(R(t2), static_cast<std::uint64_t>(static_cast<std::int32_t>(c.pccr))) << c.name;
			// Holds for the disabled rows too: the time stamp moves on while a counter is stopped,
			// so that stretch is not counted later.
			EXPECT_EQ(cpuRegs.lastPerfCycle[0], cpuRegs.cycle) << c.name;
		}

		// Writes with bits 1-5 set but bit 0 clear are ignored.
		rig.Reset();
		R(s0) = ENABLE;
		// The same word without the extra bits would store s0 in PCCR, so 0 afterwards shows that
		// the write was dropped.
		RunProgram([](MipsAssembler& a) { a.word(WithLowBits([](MipsAssembler& w) { w.mtc0(s0, 25); }, 2)); });
		EXPECT_EQ(cpuRegs.PCCR, 0u);
	}

	TEST_F(R5900Exceptions, EretReturnsByErrorLevel)
	{
		struct Case
		{
			std::uint32_t status;
			// Expected in t0, which identifies the path: 1 for the EPC target and 2 for the
			// ErrorPC target. Had the instruction after ERET run as well, it would be 10 or 11.
			std::uint64_t landed;
			std::uint32_t status_after;
		};
		const std::uint32_t base = EeTestRig::TEST_STATUS;
		// ERL takes precedence: with both bits set, ERET goes to ErrorPC and clears ERL alone,
		// leaving EXL for a second ERET.
		const Case cases[] = {
			{base | STATUS_EXL, 1, base},
			{base | STATUS_ERL, 2, base},
			{base | STATUS_EXL | STATUS_ERL, 2, base | STATUS_EXL},
		};
		for (const Case& c : cases)
		{
			rig.Reset();
			// Assembled here rather than through RunProgram because EPC and ErrorPC need the label
			// addresses before the run starts.
			MipsAssembler a(EeTestRig::CODE_ADDRESS);
			const Label epc = a.NewLabel();
			const Label error_pc = a.NewLabel();
			a.eret();
			a.addiu(t0, zero, 9); // never runs: ERET has no delay slot
			a.Bind(epc);
			a.addiu(t0, t0, 1);
			EeTestRig::EmitExit(a, zero);
			a.Bind(error_pc);
			a.addiu(t0, t0, 2);
			EeTestRig::EmitExit(a, zero);
			const MipsProgram program = a.Finish();
			Cp0(COP0_STATUS) = c.status;
			Cp0(COP0_EPC) = a.AddressOf(epc);
			Cp0(COP0_ERROR_PC) = a.AddressOf(error_pc);
			ASSERT_TRUE(rig.Run(program).exited);
			EXPECT_EQ(R(t0), c.landed) << std::hex << c.status;
			EXPECT_EQ(Cp0(COP0_STATUS), c.status_after) << std::hex << c.status;
		}
	}

	TEST_F(R5900Exceptions, EiAndDiActOnlyWhereAllowed)
	{
		struct Case
		{
			std::uint32_t ksu;
			std::uint32_t extra;
			bool allowed;
		};
		// KSU 0 is kernel mode, where both instructions work. In the other modes one of EXL, ERL
		// or EDI is needed.
		const Case cases[] = {
			{0, 0, true},
			{1, 0, false},
			{2, 0, false},
			{2, STATUS_EXL, true},
			{2, STATUS_ERL, true},
			{2, STATUS_EDI, true},
		};
		for (const Case& c : cases)
		{
			for (const bool enable : {true, false})
			{
				rig.Reset();
				// EIE starts as the opposite of what the instruction would make it, so an
				// instruction that acts always changes Status.
				const std::uint32_t before = (EeTestRig::TEST_STATUS & ~STATUS_KSU_MASK) | (c.ksu << STATUS_KSU_SHIFT) |
											 c.extra | (enable ? 0 : STATUS_EIE);
				Cp0(COP0_STATUS) = before;
				// Interrupts stay off: IE is clear.
				const EeRunResult result = RunProgram([&](MipsAssembler& a) {
					if (enable)
						a.ei();
					else
						a.di();
				});
				EXPECT_FALSE(result.by_exception);
				// Where they are not allowed, EI and DI do nothing: Status stays the same and no
				// exception is raised.
				const std::uint32_t expected = c.allowed ? (enable ? before | STATUS_EIE : before & ~STATUS_EIE) : before;
				EXPECT_EQ(Cp0(COP0_STATUS), expected) << (enable ? "EI" : "DI") << " ksu " << c.ksu << " extra " << c.extra;
			}
		}
	}

	TEST_F(R5900Exceptions, Bc0BranchesOnTheDmaChannelsEnabledInPcr)
	{
		struct Case
		{
			std::uint32_t pcr;
			std::uint32_t stat;
			// Set when a channel enabled in D_PCR has its D_STAT bit clear. With pcr 5 and stat 1,
			// bit 2 is missing, so it is busy; with pcr 0x200 and stat 0x3ff the surplus bits do
			// not matter.
			bool busy;
		};
		const Case cases[] = {
			{0, 0, false},
			{0x005, 0x005, false},
			{0x005, 0x001, true},
			{0x3ff, 0x3fe, true},
			// Only bits 0-9 take part.
			{0x400, 0, false},
			{0x200, 0x3ff, false},
		};
		using Emit = void (MipsAssembler::*)(MipsTarget);
		struct Branch
		{
			const char* name;
			// A pointer to the emitting member function, so that one program body serves all four
			// branches.
			Emit emit;
			bool taken_when_busy;
			bool likely;
		};
		const Branch branches[] = {
			{"bc0f", &MipsAssembler::bc0f, true, false},
			{"bc0t", &MipsAssembler::bc0t, false, false},
			{"bc0fl", &MipsAssembler::bc0fl, true, true},
			{"bc0tl", &MipsAssembler::bc0tl, false, true},
		};
		for (const Case& c : cases)
		{
			for (const Branch& b : branches)
			{
				rig.Reset();
				EEHwWrite32(D_PCR, c.pcr);
				EEHwWrite32(D_STAT, c.stat);
				LogCapture log;
				RunProgram([&](MipsAssembler& a) {
					const Label target = a.NewLabel();
					(a.*b.emit)(target);
					// The delay slot. t0 counts its execution, while t1 counts the fall-through
					// path only.
					a.addiu(t0, t0, 1);
					a.addiu(t1, t1, 1);
					a.Bind(target);
				});
				const bool taken = c.busy == b.taken_when_busy;
				const std::string what = fmt::format("{} pcr {:x} stat {:x}", b.name, c.pcr, c.stat);
				// A likely branch cancels its delay slot when not taken. With pcr 5 and stat 1,
				// bc0f is taken and gives t0 = 1, t1 = 0, while bc0tl is not taken and gives t0 =
				// 0, t1 = 1.
				EXPECT_EQ(R(t0), (taken || !b.likely) ? 1u : 0u) << what;
				EXPECT_EQ(R(t1), taken ? 0u : 1u) << what;
				EXPECT_EQ(log.text(), "") << what;
			}
		}
	}
} // namespace
