// The debugger's hooks in compiled EE code: execute breakpoints (with a delay slot, conditions
// and the skip-once after a resume) and memory checks of every access width.

#include "CpuDifferential.h"
#include "EeRecompilerTestHelpers.h"
#include "EeTestRig.h"
#include "FakeDebugInterface.h"
#include "MipsAssembler.h"

#include "core/Config/OlvixConfig.h"
#include "core/Debugger/Breakpoints.h"
#include "core/Memory/vtlb.h"
#include "core/Memory/vtlbFastmem.h"
#include "core/VMManager/VMManager.h"
#include "core/x86/ix86-32/iR5900.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <vector>

namespace kvex::test
{
	namespace
	{
		using namespace mips;

		// A condition over a fake CPU whose memory reads count its evaluations: each text reads
		// the zero word at 0x100 once.
		BreakpointCondition Counting(FakeDebugInterface& counter, const char* text)
		{
			std::string error;
			const std::optional<BreakpointCondition> condition = BreakpointCondition::Compile(counter, text, error);
			// A text that does not compile fails the test here, and the default condition returned
			// below avoids reading an empty optional.
			EXPECT_TRUE(condition.has_value()) << error;
			return condition.value_or(BreakpointCondition{});
		}
		// Numbers in these texts are hexadecimal and the word at 0x100 is zero, so this gives 0 +
		// 1 = 1, while the division in FAILS has read its word once before it finds the zero
		// divisor.
		constexpr const char* YIELDS_ONE = "[100] + 1";
		constexpr const char* YIELDS_ZERO = "[100]";
		constexpr const char* FAILS = "1 / [100]";
		// 0 + 0x100000000 is 2^32, whose low 32 bits are all zero: a hook that looked only at the
		// low half would take it for false and not stop.
		constexpr const char* YIELDS_LARGE = "[100] + 100000000";

		// Attaches a condition to a breakpoint on the EE. The tests add the breakpoint at that
		// address first and then call this.
		void SetCondition(std::uint32_t address, const BreakpointCondition& condition)
		{
			BreakpointRecord settings;
			settings.cpu = DebugCpu::EE;
			settings.address = address;
			settings.has_condition = true;
			settings.condition = condition;
			Breakpoints::UpdateBreakpoint(settings);
		}

		// The range is half open: with start 0x00100000 and end 0x00100004, a byte at 0x00100003
		// belongs to it and one at 0x00100004 does not. The default action stops the CPU.
		MemCheckRecord Check(std::uint32_t start, std::uint32_t end, std::uint32_t access, std::uint32_t actions = MEMCHECK_BREAK)
		{
			MemCheckRecord check;
			check.start = start;
			check.end = end;
			check.access = access;
			check.actions = actions;
			check.cpu = DebugCpu::EE;
			return check;
		}

		// t0 += 1; BEQ to the exit with t1 += 1 in its delay slot; t2 += 1 (skipped); exit.
		struct BranchProgram
		{
			MipsProgram program;
			std::uint32_t branch;
		};
		BranchProgram Branching()
		{
			MipsAssembler a(CODE);
			const Label exit = a.NewLabel();
			a.addiu(t0, t0, 1);
			// Taken before the BEQ is emitted, so it is the address of the branch itself, and
			// branch + 4 is its delay slot.
			const std::uint32_t branch = a.Here();
			// Comparing zero with itself makes the branch always taken, so t1 counts runs of the
			// delay slot and t2 stays 0 unless the branch is lost.
			a.beq(zero, zero, exit);
			a.addiu(t1, t1, 1);
			a.addiu(t2, t2, 1);
			a.Bind(exit);
			EmitBlockEndingExit(a, zero);
			return {a.Finish(), branch};
		}

		TEST(R5900DebugHooks, ABreakpointOnABranchAndItsDelaySlotStopsOnceAndPassesOnceAfterAResume)
		{
			EeTestRig rig;
			RecompilerOn on;
			const BranchProgram p = Branching();
			Start(rig, p.program);
			FakeDebugInterface branchCalls;
			FakeDebugInterface slotCalls;
			Breakpoints::AddBreakpoint(DebugCpu::EE, p.branch, false, true);
			Breakpoints::AddBreakpoint(DebugCpu::EE, p.branch + 4, false, true);
			SetCondition(p.branch, Counting(branchCalls, YIELDS_ONE));
			SetCondition(p.branch + 4, Counting(slotCalls, YIELDS_ONE));

			// The hook before the branch tests both addresses at once and stops there: the pc is
			// the branch's, nothing of the branch or its slot has run.
			const std::uint32_t pauses = VMManager::PauseRequests().count;
			EXPECT_FALSE(rig.RunFrom(CODE, recCpu).exited);
			EXPECT_EQ(cpuRegs.pc, p.branch);
			// One read on each counter: the slot's condition is evaluated even though the branch's
			// own condition already asks for a stop, and neither is evaluated twice.
			EXPECT_EQ(branchCalls.reads(), 1u);
			EXPECT_EQ(slotCalls.reads(), 1u);
			EXPECT_EQ(Reg(t0), 1u);
			EXPECT_EQ(Reg(t1), 0u);
			EXPECT_EQ(Breakpoints::GetBreakpoints()[0].total_hits, 1u);
			EXPECT_EQ(VMManager::PauseRequests().count, pauses + 1);
			EXPECT_TRUE(VMManager::PauseRequests().last_pause);
			EXPECT_EQ(recExecuting, 0);

			// Resumed from there, the breakpoint is passed once...
			Breakpoints::SetSkipFirst(DebugCpu::EE, p.branch);
			// Starts at the branch rather than at CODE, so t0 is not incremented again. Without
			// the skip set above, this run would stop at once on the same breakpoint.
			EXPECT_TRUE(rig.RunFrom(cpuRegs.pc, recCpu).exited);
			EXPECT_EQ(Reg(t1), 1u);
			EXPECT_EQ(Reg(t2), 0u);
			// The run has moved the pc on to the exit. Putting it back on the branch asks for the
			// skip under the same pc it was set for, so the 0 shows that it was used up.
			cpuRegs.pc = p.branch;
			EXPECT_EQ(Breakpoints::ActiveSkipFirst(DebugCpu::EE), 0u);
			// Still one read: the pass that was skipped did not evaluate the condition either.
			EXPECT_EQ(branchCalls.reads(), 1u);

			// ... and taken again on the next run.
			EXPECT_FALSE(rig.RunFrom(CODE, recCpu).exited);
			EXPECT_EQ(cpuRegs.pc, p.branch);
			EXPECT_EQ(branchCalls.reads(), 2u);
		}

		TEST(R5900DebugHooks, BreakpointConditionsThatFailOrYieldZeroDoNotStop)
		{
			struct ConditionCase
			{
				const char* name;
				const char* text;
				bool stops;
			};
			// Only a condition that evaluates to a nonzero 64-bit value stops; an evaluation error
			// counts as no stop.
			const ConditionCase cases[] = {
				{"fails to evaluate", FAILS, false},
				{"yields 0", YIELDS_ZERO, false},
				{"yields a value above 32 bits", YIELDS_LARGE, true},
			};
			EeTestRig rig;
			RecompilerOn on;
			for (const ConditionCase& c : cases)
			{
				SCOPED_TRACE(c.name);
				const BranchProgram p = Branching();
				Start(rig, p.program);
				FakeDebugInterface calls;
				// In the delay slot only: the hook still sits before the branch.
				Breakpoints::AddBreakpoint(DebugCpu::EE, p.branch + 4, false, true);
				SetCondition(p.branch + 4, Counting(calls, c.text));
				EXPECT_EQ(rig.RunFrom(CODE, recCpu).exited, !c.stops);
				// One read also in the cases that go on, which shows that the condition was
				// evaluated and rejected, not that the hook was left out.
				EXPECT_EQ(calls.reads(), 1u);
				EXPECT_EQ(Reg(t1), c.stops ? 0u : 1u);
				if (c.stops)
				{
					// The pc is that of the branch although the breakpoint is on the slot:
					// resuming at the slot would run it without its branch.
					EXPECT_EQ(cpuRegs.pc, p.branch);
				}
			}
		}

		using Access = std::function<void(MipsAssembler&, Gpr value, std::int32_t offset, Gpr base)>;

		struct MemcheckCase
		{
			const char* name;
			Access access;
			std::uint32_t address;
			bool stops;
		};

		// One access at `address` (base register + 0x10, so that the offset is added), then exit.
		MipsProgram OneAccess(const Access& access, std::uint32_t address)
		{
			MipsAssembler a(CODE);
			// For the addresses used here each li needs two instructions, so the access is the
			// fifth word, at CODE + 16, where RunMemchecks expects the stop.
			a.li(t2, address - 0x10);
			a.li(t3, 0x5a5a5a5a);
			access(a, t3, 0x10, t2);
			EmitBlockEndingExit(a, zero);
			return a.Finish();
		}

		// Runs each case under a single check on the word at 0x00100000, with conditionBits
		// choosing reads or writes. A case that stops is then resumed, to show that the same
		// access can be passed.
		void RunMemchecks(std::uint32_t conditionBits, const std::vector<MemcheckCase>& cases)
		{
			EeTestRig rig;
			RecompilerOn on;
			for (const MemcheckCase& c : cases)
			{
				SCOPED_TRACE(fmt::format("{} at {:08x}", c.name, c.address));
				Start(rig, OneAccess(c.access, c.address));
				Breakpoints::AddMemCheck(Check(0x00100000, 0x00100004, conditionBits));
				const std::uint32_t pauses = VMManager::PauseRequests().count;
				const EeRunResult result = rig.RunFrom(CODE, recCpu);
				EXPECT_EQ(result.exited, !c.stops);
				EXPECT_EQ(Breakpoints::MemChecksForCpu(DebugCpu::EE)[0].total_hits, c.stops ? 1u : 0u);
				if (!c.stops)
					continue;
				// Stopped before the access, at its pc: a resume passes the check once.
				EXPECT_EQ(cpuRegs.pc, CODE + 16);
				EXPECT_EQ(VMManager::PauseRequests().count, pauses + 1);
				Breakpoints::SetSkipFirst(DebugCpu::EE, cpuRegs.pc);
				// Reaching the exit means that the skip let the access through; otherwise the
				// check would stop the CPU again at the same pc.
				EXPECT_TRUE(rig.RunFrom(cpuRegs.pc, recCpu).exited);
			}
		}

		TEST(R5900DebugHooks, WriteChecksStopOnStoresOfEveryWidthThatTouchTheRange)
		{
			const Access sb = [](MipsAssembler& a, Gpr v, std::int32_t o, Gpr b) { a.sb(v, o, b); };
			const Access sh = [](MipsAssembler& a, Gpr v, std::int32_t o, Gpr b) { a.sh(v, o, b); };
			const Access sw = [](MipsAssembler& a, Gpr v, std::int32_t o, Gpr b) { a.sw(v, o, b); };
			const Access sd = [](MipsAssembler& a, Gpr v, std::int32_t o, Gpr b) { a.sd(v, o, b); };
			const Access sq = [](MipsAssembler& a, Gpr v, std::int32_t o, Gpr b) { a.sq(v, o, b); };
			const Access lw = [](MipsAssembler& a, Gpr v, std::int32_t o, Gpr b) { a.lw(v, o, b); };
			// What counts is the bytes touched. SD at 0x000FFFFC covers up to 0x00100003 and hits.
			// SQ drops the low four address bits: 0x00100008 becomes 0x00100000 and hits, while
			// 0x000FFFF8 becomes 0x000FFFF0 and ends just before the range. The kseg0 and kseg1
			// addresses reduce to 0x00100000 and hit too.
			RunMemchecks(MEMCHECK_WRITE, {
				{"SW at the start", sw, 0x00100000, true},
				{"SD reaching into it", sd, 0x000FFFFC, true},
				{"SW at the end", sw, 0x00100004, false},
				{"LW at the start", lw, 0x00100000, false},
				{"SB on its last byte", sb, 0x00100003, true},
				{"SB just before", sb, 0x000FFFFF, false},
				{"SH on its last half", sh, 0x00100002, true},
				{"SD just before", sd, 0x000FFFF8, false},
				{"SQ at a misaligned address inside", sq, 0x00100008, true},
				{"SQ at a misaligned address before", sq, 0x000FFFF8, false},
				{"SW through kseg0", sw, 0x80100000, true},
				{"SW through kseg1", sw, 0xA0100000, true},
			});
		}

		TEST(R5900DebugHooks, ReadChecksStopOnLoadsOfEveryWidthThatTouchTheRange)
		{
			const Access lb = [](MipsAssembler& a, Gpr v, std::int32_t o, Gpr b) { a.lbu(v, o, b); };
			const Access lh = [](MipsAssembler& a, Gpr v, std::int32_t o, Gpr b) { a.lh(v, o, b); };
			const Access lw = [](MipsAssembler& a, Gpr v, std::int32_t o, Gpr b) { a.lw(v, o, b); };
			const Access ld = [](MipsAssembler& a, Gpr v, std::int32_t o, Gpr b) { a.ld(v, o, b); };
			const Access lq = [](MipsAssembler& a, Gpr v, std::int32_t o, Gpr b) { a.lq(v, o, b); };
			const Access sw = [](MipsAssembler& a, Gpr v, std::int32_t o, Gpr b) { a.sw(v, o, b); };
			// LH at 0x000FFFFE ends at 0x000FFFFF and misses by one byte. LQ at 0x0010000C is
			// rounded down to 0x00100000, so it hits although its unrounded address lies past the
			// range.
			RunMemchecks(MEMCHECK_READ, {
				{"LW at the start", lw, 0x00100000, true},
				{"SW at the start", sw, 0x00100000, false},
				{"LBU on its last byte", lb, 0x00100003, true},
				{"LBU just after", lb, 0x00100004, false},
				{"LH just before", lh, 0x000FFFFE, false},
				{"LD over it", ld, 0x00100000, true},
				{"LQ from the quadword that holds it", lq, 0x0010000C, true},
				{"LQ from the quadword before", lq, 0x000FFFF0, false},
			});
		}

		TEST(R5900DebugHooks, EveryCheckOfAnAccessIsTestedAndOnlyStoppingOnesStop)
		{
			const Access sw = [](MipsAssembler& a, Gpr v, std::int32_t o, Gpr b) { a.sw(v, o, b); };
			struct ChecksCase
			{
				const char* name;
				std::vector<MemCheckRecord> checks;
				// Index of the check that stops, or -1.
				int stopper;
			};
			// Shared by all cases and read after the loop, so its count covers the whole test.
			FakeDebugInterface calls;
			// The range covers the stored word, so the check is matched and its condition
			// evaluated. The stop then has to come from the check after it.
			MemCheckRecord failing = Check(0x000FFFF0, 0x00100010, MEMCHECK_WRITE);
			failing.has_condition = true;
			failing.condition = Counting(calls, FAILS);
			// The last case gives its matching range in kseg0 while the store uses 0x00100000:
			// check and access meet only if both are reduced to the same physical address.
			const ChecksCase cases[] = {
				{"inactive", {Check(0x00100000, 0x00100004, MEMCHECK_WRITE, MEMCHECK_INACTIVE)}, -1},
				{"without the stop bit", {Check(0x00100000, 0x00100004, MEMCHECK_WRITE, 1)}, -1},
				{"a failing condition, then a plain check", {failing, Check(0x00100000, 0x00100004, MEMCHECK_WRITE)}, 1},
				{"a range elsewhere, then one that holds it",
					{Check(0x00200000, 0x00200004, MEMCHECK_WRITE), Check(0x80100000, 0x80100008, MEMCHECK_WRITE)}, 1},
			};
			EeTestRig rig;
			RecompilerOn on;
			for (const ChecksCase& c : cases)
			{
				SCOPED_TRACE(c.name);
				Start(rig, OneAccess(sw, 0x00100000));
				for (const MemCheckRecord& check : c.checks)
					Breakpoints::AddMemCheck(check);
				EXPECT_EQ(rig.RunFrom(CODE, recCpu).exited, c.stopper < 0);
				const std::vector<MemCheckRecord> checks = Breakpoints::MemChecksForCpu(DebugCpu::EE);
				for (std::size_t i = 0; i < checks.size(); i++)
					EXPECT_EQ(checks[i].total_hits, static_cast<int>(i) == c.stopper ? 1u : 0u) << i;
				// The store itself ran only where nothing stopped.
				EXPECT_EQ(vtlb_ReadVirtual32(0x80100000), c.stopper < 0 ? 0x5a5a5a5au : 0u);
			}
			// The failing condition was evaluated once, in the one case that holds it.
			EXPECT_EQ(calls.reads(), 1u);
		}
	} // namespace
} // namespace kvex::test
