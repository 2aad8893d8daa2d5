#include "LogCapture.h"
#include "MicroVUTestFixture.h"
#include "VuDifferential.h"

#include "core/VU/VU.h"
#include "core/x86/microVU/microVU_Compile.h"
#include "core/x86/microVU/microVU_ProgramCache.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvex::test::mvu
{
	namespace
	{
		using namespace vu;

		constexpr std::uint64_t SEED = 0x96;
		// VI registers the programs below give known values: compare operands, jump
		// destinations, links.
		constexpr unsigned OPERAND = 3;
		constexpr unsigned PARTNER = 4;
		constexpr unsigned JUMP = 5;
		constexpr unsigned LINK = 6;
		constexpr unsigned VI_ONE = 7;
		constexpr std::uint16_t OLD_VALUE = 5;
		constexpr std::uint16_t EARLIER_VALUE = 7;
		constexpr std::uint16_t NEW_VALUE = 9;

		void ResetRecompiler(int unit)
		{
			if (unit)
				CpuMicroVU1.ResetRecompiler();
			else
				CpuMicroVU0.ResetRecompiler();
		}

		// VI3 = VI4 = OLD_VALUE, VI7 = 1, then pairs enough for the writes to leave the VI-delay
		// window of any branch after them.
		void KnownOperands(VuAssembler& a)
		{
			a.Pair(NOP(), IADDIU(vi(OPERAND), vi(0), OLD_VALUE));
			a.Pair(NOP(), IADDIU(vi(PARTNER), vi(0), OLD_VALUE));
			a.Pair(NOP(), IADDIU(vi(VI_ONE), vi(0), 1));
			for (int n = 0; n < 4; n++)
				a.Pair(NOP(), LowerNOP());
		}

		void Nops(VuAssembler& a, int pairs)
		{
			for (int n = 0; n < pairs; n++)
				a.Pair(NOP(), LowerNOP());
		}

		// What the recompiler left in the unit's branch words and registers after a run.
		struct AfterRun
		{
			std::uint32_t branchValue;
			std::uint32_t firstBranchTarget;
			std::uint32_t tpc;
			std::uint32_t vpuStat;
		};

		AfterRun Capture(int unit)
		{
			const MicroVUState& mVU = State(unit);
			return {mVU.branchValue, mVU.firstBranchTarget, VuTestRig::Regs(unit).VI[VI_TPC].UL, VpuStat()};
		}

		struct BranchCase
		{
			const char* name;
			std::function<void(VuAssembler&)> build;
			// A text the compile logs (after "microVUn"), or empty.
			std::string logged;
			// A text the compile must not log, or empty.
			std::string notLogged;
			// Both engines define the program the same way: the runs must agree.
			bool sameAsInterpreter;
			std::function<void(const AfterRun&)> check;
		};

		class MicroVUBranchTableTest : public MicroVUTest
		{
		protected:
			// Runs each case on both units: compared with the interpreter where both define it,
			// else on the recompiler alone; then the compile's log and the run-time words.
			void RunCases(const std::vector<BranchCase>& cases, const std::function<void(int)>& setup = {})
			{
				VuDifferential differential(rig);
				differential.setup = setup;
				for (const BranchCase& c : cases)
				{
					for (int unit = 0; unit < 2; unit++)
					{
						SCOPED_TRACE(std::string(c.name) + " on VU" + std::to_string(unit));
						VuAssembler a;
						c.build(a);
						const VuProgram program = a.Finish();
						LogCapture log(LogLevel::Verbose);
						if (c.sameAsInterpreter)
						{
							std::string failure;
							EXPECT_EQ(differential.Compare(unit, program, SEED, failure), VuDifferential::Outcome::Same) << failure;
						}
						else
						{
							rig.Reset();
							differential.Seed(unit, SEED);
							if (setup)
								setup(unit);
							ResetRecompiler(unit);
							rig.Load(unit, program);
							EXPECT_TRUE(VuDifferential::RunRecompiler(unit));
						}
						if (!c.logged.empty())
						{
							EXPECT_TRUE(log.contains(c.logged)) << log.text();
						}
						if (!c.notLogged.empty())
						{
							EXPECT_FALSE(log.contains(c.notLogged)) << log.text();
						}
						if (c.check)
							c.check(Capture(unit));
					}
				}
			}
		};

		// The branch instructions' edge cases: the branch optimisation, branches in delay slots
		// and the words they hand over, the VI-delay rule and JALR without a link.
		TEST_F(MicroVUBranchTableTest, BranchInstructionEdgeCases)
		{
			const auto nextAfterSlot = [](VuAssembler& a) { return VuTarget::Pair(a.CurrentPair() + 2); };
			// A branch and its delay slot, then the end (the branch is the run's last one).
			const auto branchThenEnd = [](VuAssembler& a, VuLower branch) {
				a.Pair(NOP(), branch);
				a.Pair(NOP(), LowerNOP());
				EmitVuProgramEnd(a);
			};
			// IBEQ VI3, VI4 after `writes` (pairs before it, the last one right before it).
			const auto viDelay = [&](std::vector<VuLower> writes) {
				return [=](VuAssembler& a) {
					KnownOperands(a);
					for (const VuLower& w : writes)
						a.Pair(NOP(), w);
					const VuLabel over = a.NewLabel();
					a.Pair(NOP(), IBEQ(vi(PARTNER), vi(OPERAND), over));
					a.Pair(NOP(), LowerNOP());
					a.Pair(NOP(), IADDIU(vi(LINK), vi(0), 1));
					a.Bind(over);
					EmitVuProgramEnd(a);
				};
			};
			const auto compareValue = [](std::uint32_t expected) {
				return [=](const AfterRun& r) { EXPECT_EQ(r.branchValue & 0xffff, expected); };
			};
			const VuLower writeNew = IADDIU(vi(OPERAND), vi(0), NEW_VALUE);
			const VuLower writeEarlier = IADDIU(vi(OPERAND), vi(0), EARLIER_VALUE);

			// An IBEQ (taken when `taken`) with a B in its delay slot; one pair at each place.
			const auto bInIbeqSlot = [](bool taken) {
				return [=](VuAssembler& a) {
					KnownOperands(a);
					const VuLabel first = a.NewLabel();
					const VuLabel second = a.NewLabel();
					a.Pair(NOP(), IBEQ(vi(0), vi(taken ? 0 : VI_ONE), first));
					a.Pair(NOP(), B(second));
					a.Pair(NOP(), IADDIU(vi(LINK), vi(0), 1));
					a.Pair(NOP(), IADDIU(vi(LINK), vi(LINK), 2));
					a.Bind(first);
					a.Pair(NOP(), IADDIU(vi(JUMP), vi(0), 4));
					a.Pair(NOP(), IADDIU(vi(JUMP), vi(JUMP), 8));
					a.Bind(second);
					EmitVuProgramEnd(a);
				};
			};
			// The IBEQ pair sits at KNOWN_PAIRS; its first destination is 4 pairs on.
			constexpr std::uint32_t KNOWN_PAIRS = 7;
			const auto firstTarget = [](std::uint32_t expectedPair) {
				return [=](const AfterRun& r) { EXPECT_EQ(r.firstBranchTarget, expectedPair * 8); };
			};

			// A B to X with an IBNE (taken when `taken`) in its delay slot; with `end` the pair at X
			// ends the program and TPC shows where the IBNE sent the run.
			const auto ibneInBSlot = [](bool taken, bool end) {
				return [=](VuAssembler& a) {
					KnownOperands(a);
					const VuLabel x = a.NewLabel();
					const VuLabel second = a.NewLabel();
					a.Pair(NOP(), B(x));
					a.Pair(NOP(), IBNE(vi(0), vi(taken ? VI_ONE : 0), second));
					a.Pair(NOP(), LowerNOP());
					a.Bind(x);
					a.Pair(end ? NOP().E() : NOP(), IADDIU(vi(JUMP), vi(0), 3));
					a.Pair(NOP(), IADDIU(vi(JUMP), vi(JUMP), 5));
					a.Pair(NOP(), IADDIU(vi(LINK), vi(0), 6));
					a.Bind(second);
					EmitVuProgramEnd(a);
				};
			};
			constexpr std::uint32_t X_PAIR = KNOWN_PAIRS + 3;
			constexpr std::uint32_t SECOND_PAIR = X_PAIR + 3;

			const std::vector<BranchCase> cases = {
				{"B to the pair after its delay slot is removed",
					[&](VuAssembler& a) {
						KnownOperands(a);
						branchThenEnd(a, B(nextAfterSlot(a)));
					},
					": Branch Optimization", "", true, {}},
				{"BAL with VI0 to the pair after its delay slot is removed",
					[&](VuAssembler& a) {
						KnownOperands(a);
						branchThenEnd(a, BAL(vi(0), nextAfterSlot(a)));
					},
					": Branch Optimization", "", true, {}},
				{"BAL with a link register to the pair after its delay slot stays",
					[&](VuAssembler& a) {
						KnownOperands(a);
						branchThenEnd(a, BAL(vi(LINK), nextAfterSlot(a)));
					},
					"", "Branch Optimization", true, {}},
				{"the same B in a delay slot stays a branch",
					[&](VuAssembler& a) {
						KnownOperands(a);
						const VuLabel first = a.NewLabel();
						a.Pair(NOP(), IBEQ(vi(0), vi(0), first));
						a.Pair(NOP(), B(nextAfterSlot(a)));
						a.Pair(NOP(), IADDIU(vi(LINK), vi(0), 1));
						a.Bind(first);
						a.Pair(NOP(), IADDIU(vi(JUMP), vi(0), 2));
						a.Pair(NOP(), IADDIU(vi(JUMP), vi(JUMP), 3));
						EmitVuProgramEnd(a);
					},
					": B in IBEQ delay slot!", "Branch Optimization", true, {}},
				{"a B in a taken IBEQ's delay slot: the first destination is the IBEQ's target", bInIbeqSlot(true), ": B in IBEQ delay slot!", "",
					true, firstTarget(KNOWN_PAIRS + 4)},
				{"a B in an IBEQ's delay slot, not taken: the first destination is the IBEQ + 16 bytes", bInIbeqSlot(false), ": B in IBEQ delay slot!",
					"", true, firstTarget(KNOWN_PAIRS + 2)},
				{"an IBNE in a B's delay slot, taken", ibneInBSlot(true, false), ": IBNE in B delay slot!", "", true, firstTarget(X_PAIR)},
				{"an IBNE in a B's delay slot, not taken", ibneInBSlot(false, false), ": IBNE in B delay slot!", "", true, firstTarget(X_PAIR)},
				{"a taken IBNE in a B's delay slot goes to its target after X", ibneInBSlot(true, true), "", "", false,
					[=](const AfterRun& r) { EXPECT_EQ(r.tpc, SECOND_PAIR); }},
				{"a not-taken IBNE in a B's delay slot goes to X + 8", ibneInBSlot(false, true), "", "", false,
					[=](const AfterRun& r) { EXPECT_EQ(r.tpc, X_PAIR + 1); }},
				{"IBEQ right after a write of its operand reads the old value", viDelay({writeNew}), ": Branch VI-Delay (1)", "", true,
					compareValue(OLD_VALUE ^ OLD_VALUE)},
				{"writes right before and four pairs before: the backup is taken at the older write",
					viDelay({writeEarlier, LowerNOP(), LowerNOP(), writeNew}), ": Branch VI-Delay (4)", "", false, compareValue(OLD_VALUE ^ OLD_VALUE)},
				{"a write five pairs back is outside the window",
					viDelay({writeEarlier, LowerNOP(), LowerNOP(), LowerNOP(), writeNew}), ": Branch VI-Delay (1)", "", true,
					compareValue(EARLIER_VALUE ^ OLD_VALUE)},
				{"a write two pairs back alone needs no backup", viDelay({writeNew, LowerNOP()}), "", "Branch VI-Delay", true,
					compareValue(NEW_VALUE ^ OLD_VALUE)},
				{"the first pair of a block after a delay slot that wrote the operand",
					[&](VuAssembler& a) {
						KnownOperands(a);
						const VuLabel block = a.NewLabel();
						const VuLabel over = a.NewLabel();
						a.Pair(NOP(), B(block));
						a.Pair(NOP(), writeNew);
						a.Pair(NOP(), IADDIU(vi(LINK), vi(0), 1));
						a.Bind(block);
						a.Pair(NOP(), IBEQ(vi(PARTNER), vi(OPERAND), over));
						a.Pair(NOP(), LowerNOP());
						a.Pair(NOP(), IADDIU(vi(LINK), vi(0), 2));
						a.Bind(over);
						EmitVuProgramEnd(a);
					},
					": Loading Branch VI value from previous block", "", true, compareValue(OLD_VALUE ^ OLD_VALUE)},
				{"a stall on the branch pair: no VI-delay handling",
					[&](VuAssembler& a) {
						KnownOperands(a);
						const VuLabel over = a.NewLabel();
						a.Pair(ADD(XYZW, vf(1), vf(2), vf(3)), writeNew);
						a.Pair(ADD(XYZW, vf(4), vf(1), vf(3)), IBGTZ(vi(OPERAND), over));
						a.Pair(NOP(), LowerNOP());
						a.Pair(NOP(), IADDIU(vi(LINK), vi(0), 1));
						a.Bind(over);
						EmitVuProgramEnd(a);
					},
					"cycle stall on branch instruction", "Branch VI-Delay", true, compareValue(NEW_VALUE)},
				{"JALR with VI0 as link writes no link",
					[&](VuAssembler& a) {
						KnownOperands(a);
						const std::uint32_t destination = a.CurrentPair() + 4;
						a.Pair(NOP(), IADDIU(vi(JUMP), vi(0), destination));
						a.Pair(NOP(), JALR(vi(0), vi(JUMP)));
						a.Pair(NOP(), LowerNOP());
						a.Pair(NOP(), IADDIU(vi(LINK), vi(0), 1));
						EmitVuProgramEnd(a);
					},
					"", "", true, {}},
			};
			RunCases(cases);
		}

		// A branch in the delay slot of a branch that the flag look-ahead walks: the pair after
		// the first destination's one pair writes MAC but never runs, so the MAC result before it
		// must survive.
		TEST_F(MicroVUBranchTableTest, FlagLookAheadStopsAtABranchInADelaySlot)
		{
			// A B with a conditional branch in its delay slot (not taken, or taken past the pair
			// after the first destination); `upper` runs at the first destination, `skipped` after it.
			const auto twoBranches = [](VuAssembler& a, bool taken, VuUpper upper, VuUpper skipped) {
				const VuLabel first = a.NewLabel();
				const VuLabel second = a.NewLabel();
				a.Pair(NOP(), B(first));
				a.Pair(NOP(), taken ? IBGTZ(vi(VI_ONE), second) : IBLEZ(vi(VI_ONE), second));
				a.Pair(NOP(), LowerNOP());
				a.Bind(first);
				a.Pair(upper, LowerNOP());
				a.Pair(skipped, LowerNOP());
				a.Bind(second);
			};
			const std::vector<BranchCase> cases = {
				{"MAC written before two branches in a row, the write after the destination skipped",
					[&](VuAssembler& a) {
						KnownOperands(a);
						twoBranches(a, false, ADD(XYZW, vf(8), vf(8), vf(22)), NOP());
						Nops(a, 8);
						const VuLabel over = a.NewLabel();
						a.Pair(NOP(), B(over));
						a.Pair(NOP(), LowerNOP());
						a.Pair(NOP(), LowerNOP());
						a.Bind(over);
						Nops(a, 8);
						twoBranches(a, true, NOP(), SUB(XYZW, vf(21), vf(27), vf(12)));
						EmitVuProgramEnd(a);
					},
					"", "", true, {}},
			};
			RunCases(cases);
		}

		// The block exits' edge cases: T bits on branch pairs, the VU0 cycle scaling and the
		// budget rule of the block prologue.
		TEST_F(MicroVUBranchTableTest, BlockExitEdgeCases)
		{
			// A branch with the T bit at KNOWN_PAIRS, its target 3 pairs after it.
			constexpr std::uint32_t BRANCH_PAIR = 7;
			const auto tBranch = [](VuLower branch) {
				return [=](VuAssembler& a) {
					KnownOperands(a);
					a.Pair(NOP().T(), branch);
					a.Pair(NOP(), LowerNOP());
					a.Pair(NOP(), IADDIU(vi(LINK), vi(0), 1));
					a.Pair(NOP(), IADDIU(vi(LINK), vi(0), 2));
					EmitVuProgramEnd(a);
				};
			};
			const auto stoppedAt = [](std::uint32_t pair) {
				return [=](const AfterRun& r) {
					EXPECT_EQ(r.tpc, pair);
					EXPECT_NE(r.vpuStat & (VPU_STAT_VU0_T_STOP | VPU_STAT_VU1_T_STOP), 0u);
				};
			};
			const VuTarget target = VuTarget::Pair(BRANCH_PAIR + 3);
			const std::vector<BranchCase> stops = {
				{"a taken IBEQ with the T bit stops at its target", tBranch(IBEQ(vi(0), vi(0), target)), "T-Bit on branch", "", false,
					stoppedAt(BRANCH_PAIR + 3)},
				{"a not-taken IBEQ with the T bit stops 16 bytes after it", tBranch(IBEQ(vi(0), vi(VI_ONE), target)), "T-Bit on branch", "", false,
					stoppedAt(BRANCH_PAIR + 2)},
				{"a B with the T bit stops at its target", tBranch(B(target)), "", "", false, stoppedAt(BRANCH_PAIR + 3)},
			};
			RunCases(stops, [](int unit) { vu0Regs.VI[VI_FBRST].UL |= unit ? FBRST_VU1_T_ENABLE : FBRST_VU0_T_ENABLE; });

			// Without the enable bit the T bit does nothing, on both engines.
			RunCases({{"a T bit on a branch without TE set", tBranch(IBEQ(vi(0), vi(0), target)), "", "", true, {}}});
		}

		// VU0 blocks: EECycleRate 3 makes a 1-cycle block cost 0 and a 2-cycle block 1;
		// VUSyncHack makes a block run only when the budget holds all its cycles.
		TEST_F(MicroVUBranchTableTest, CycleScalingAndTheBudgetRule)
		{
			// A block of `pairs` pairs ending at an M bit (VU0 stops after it).
			const auto mBlock = [](VuAssembler& a, int pairs) {
				Nops(a, pairs - 1);
				a.Pair(NOP().M(), LowerNOP());
			};
			// A 2-cycle block (B and its delay slot), then a 1-cycle block with the M bit.
			const auto twoThenOne = [](VuAssembler& a) {
				const VuLabel next = a.NewLabel();
				a.Pair(NOP(), B(next));
				a.Pair(NOP(), LowerNOP());
				a.Bind(next);
				a.Pair(NOP().M(), LowerNOP());
			};
			struct Case
			{
				const char* name;
				std::function<void(VuAssembler&)> build;
				std::int8_t rate;
				bool syncHack;
				std::uint32_t budget;
				// Expected: where the run stopped, and the cycles it counted (-1: not checked).
				std::uint32_t tpc;
				std::int64_t cycles;
			};
			const Case cases[] = {
				{"rate 3: a 1-cycle block costs 0", [&](VuAssembler& a) { mBlock(a, 1); }, 3, false, 100, 1, 0},
				{"rate 3: a 2-cycle block costs 1", twoThenOne, 3, false, 100, 3, 1},
				{"rate 0: the same blocks cost 3", twoThenOne, 0, false, 100, 3, 3},
				{"no VUSyncHack: a 4-cycle block runs on a budget of 1", [&](VuAssembler& a) { mBlock(a, 4); }, 0, false, 1, 4, -1},
				{"VUSyncHack: a 4-cycle block waits on a budget of 3", [&](VuAssembler& a) { mBlock(a, 4); }, 0, true, 3, 0, -1},
				{"VUSyncHack: a 4-cycle block runs on a budget of 4", [&](VuAssembler& a) { mBlock(a, 4); }, 0, true, 4, 4, 4},
			};
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.name);
				rig.Reset();
				CurrentConfig.Speedhacks.EECycleRate = c.rate;
				CurrentConfig.Gamefixes.VUSyncHack = c.syncHack;
				ResetBoth();
				VuAssembler a;
				c.build(a);
				EmitVuProgramEnd(a);
				rig.Load(0, a.Finish());
				const std::uint64_t before = vu0Regs.cycle;
				StartAndExecute(0, 0, c.budget);
				EXPECT_EQ(vu0Regs.VI[VI_TPC].UL, c.tpc);
				if (c.cycles >= 0)
				{
					EXPECT_EQ(static_cast<std::int64_t>(vu0Regs.cycle - before), c.cycles);
				}
			}
		}

		// The covered ranges of a program: a wrap to address 0 closes the open range at the end
		// of micro memory, a start inside a closed range brings it to the front, and one inside
		// an empty range {s, s} opens a new range.
		TEST_F(MicroVUBranchTableTest, ProgramRangeBookkeeping)
		{
			constexpr std::int32_t SIZE = static_cast<std::int32_t>(VU1_MEMORY_SIZE);
			struct Case
			{
				const char* name;
				std::vector<CoveredRange> before;
				std::int32_t pc;
				bool isStart;
				std::vector<CoveredRange> after;
			};
			const Case cases[] = {
				{"an end at 0 closes the open range at the memory size", {{0x100, -1}}, 0, false, {{0x100, SIZE}}},
				{"an end below the open range's start wraps", {{0x300, -1}}, 0x20, false, {{0, 0x20}, {0x300, SIZE}}},
				{"a start inside a closed range moves it to the front", {{0x40, 0x80}, {0x200, 0x300}}, 0x250, true, {{0x200, 0x300}, {0x40, 0x80}}},
				{"a start inside an empty range opens a new one", {{0x40, 0x80}, {0x200, 0x200}}, 0x200, true,
					{{0x200, -1}, {0x40, 0x80}, {0x200, 0x200}}},
				{"an end joins the ranges it reaches", {{0x100, -1}, {0x180, 0x200}, {0x400, 0x480}}, 0x1c0, false, {{0x100, 0x200}, {0x400, 0x480}}},
			};
			auto program = std::make_unique<CachedMicroProgram>();
			std::vector<CoveredRange> ranges;
			program->ranges = &ranges;
			CachedMicroProgram* const saved = microVU1.currentProgram;
			microVU1.currentProgram = program.get();
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.name);
				ranges = c.before;
				mVUtrackProgramRange(microVU1, c.pc, c.isStart);
				ASSERT_EQ(ranges.size(), c.after.size());
				for (std::size_t i = 0; i < ranges.size(); i++)
				{
					EXPECT_EQ(ranges[i].start, c.after[i].start) << i;
					EXPECT_EQ(ranges[i].end, c.after[i].end) << i;
				}
			}
			microVU1.currentProgram = saved;
			program->ranges = nullptr;
		}

		std::uint8_t* EntryAt(std::uint32_t pair)
		{
			const BlockVariantTable* table = microVU1.currentProgram->blockTables[pair];
			return table && !table->keys.empty() ? table->keys.front().block->block.entry : nullptr;
		}

		std::int32_t Rel32Before(const std::uint8_t* end)
		{
			std::int32_t rel;
			std::memcpy(&rel, end - 4, sizeof(rel));
			return rel;
		}

		// Whether the instruction ending at `end` is CMP word [branchValue], 0 (RIP-relative or
		// absolute).
		bool ComparesLowHalfOfBranchValue(const std::uint8_t* end)
		{
			constexpr std::uint8_t OPERAND_SIZE_16 = 0x66;
			constexpr std::uint8_t GROUP1_IMM8 = 0x83;
			constexpr std::uint8_t CMP_RIP_RELATIVE = 0x3d;
			constexpr std::uint8_t CMP_SIB = 0x3c;
			constexpr std::uint8_t SIB_ABSOLUTE = 0x25;
			const auto* field = reinterpret_cast<const std::uint8_t*>(&microVU1.branchValue);
			const std::uint8_t* rip = end - 8;
			if (rip[0] == OPERAND_SIZE_16 && rip[1] == GROUP1_IMM8 && rip[2] == CMP_RIP_RELATIVE && rip[7] == 0)
				return end + Rel32Before(end - 1) == field;
			const std::uint8_t* absolute = end - 9;
			return absolute[0] == OPERAND_SIZE_16 && absolute[1] == GROUP1_IMM8 && absolute[2] == CMP_SIB && absolute[3] == SIB_ABSOLUTE &&
				   absolute[8] == 0 && static_cast<std::uint32_t>(Rel32Before(end - 1)) == reinterpret_cast<std::uintptr_t>(field);
		}

		// The code of a conditional exit: with both successors new, J(cc) rel32, the non-taken
		// block right behind it, then the taken block, the J(cc) patched to it; with the
		// non-taken block compiled before, a jump on the inverse condition to it.
		TEST_F(MicroVUBranchTableTest, ConditionalExitLayout)
		{
			constexpr std::uint8_t TWO_BYTE_OPCODE = 0x0f;
			constexpr std::uint8_t JE_REL32 = 0x84;
			constexpr std::uint8_t JNE_REL32 = 0x85;
			constexpr std::uint8_t JNE_REL8 = 0x75;

			// Pair 0: IBEQ to 4; 2-3 the non-taken block; 4 the taken one.
			{
				VuAssembler a;
				const VuLabel taken = a.NewLabel();
				const VuLabel end = a.NewLabel();
				a.Pair(NOP(), IBEQ(vi(0), vi(0), taken));
				a.Pair(NOP(), LowerNOP());
				a.Pair(NOP(), B(end));
				a.Pair(NOP(), LowerNOP());
				a.Bind(taken);
				a.Pair(NOP(), B(end));
				a.Pair(NOP(), LowerNOP());
				a.Bind(end);
				EmitVuProgramEnd(a);
				rig.Reset();
				ResetBoth();
				rig.Load(1, a.Finish());
				ASSERT_TRUE(VuDifferential::RunRecompiler(1));
				const std::uint8_t* const notTakenEntry = EntryAt(2);
				const std::uint8_t* const takenEntry = EntryAt(4);
				ASSERT_NE(notTakenEntry, nullptr);
				ASSERT_NE(takenEntry, nullptr);
				EXPECT_EQ(notTakenEntry[-6], TWO_BYTE_OPCODE);
				EXPECT_EQ(notTakenEntry[-5], JE_REL32);
				EXPECT_EQ(notTakenEntry + Rel32Before(notTakenEntry), takenEntry);
				EXPECT_GT(takenEntry, notTakenEntry);
				// The J(cc) follows CMP word [branchValue], 0: only the low 16 bits count.
				EXPECT_TRUE(ComparesLowHalfOfBranchValue(notTakenEntry - 6)) << "no 16-bit compare of branchValue before the J(cc)";
			}

			// Pair 0: B to 4, whose block branches back to 2: the IBEQ at 2 finds the block at 4
			// (its non-taken side) compiled.
			{
				VuAssembler a;
				const VuLabel loop = a.NewLabel();
				const VuLabel done = a.NewLabel();
				const VuLabel notTaken = a.NewLabel();
				a.Pair(NOP(), B(notTaken));
				a.Pair(NOP(), LowerNOP());
				a.Bind(loop);
				a.Pair(NOP(), IBEQ(vi(0), vi(0), done));
				a.Pair(NOP(), LowerNOP());
				a.Bind(notTaken);
				a.Pair(NOP(), LowerNOP());
				a.Pair(NOP(), B(loop));
				a.Pair(NOP(), LowerNOP());
				a.Bind(done);
				EmitVuProgramEnd(a);
				rig.Reset();
				ResetBoth();
				rig.Load(1, a.Finish());
				ASSERT_TRUE(VuDifferential::RunRecompiler(1));
				const std::uint8_t* const branchBlock = EntryAt(2);
				const std::uint8_t* const notTakenEntry = EntryAt(4);
				const std::uint8_t* const takenEntry = EntryAt(7);
				ASSERT_NE(branchBlock, nullptr);
				ASSERT_NE(notTakenEntry, nullptr);
				ASSERT_NE(takenEntry, nullptr);
				ASSERT_GT(takenEntry, branchBlock);
				bool inverse = false;
				for (const std::uint8_t* p = branchBlock; p + 6 <= takenEntry && !inverse; p++)
				{
					if (p[0] == JNE_REL8)
						inverse = p + 2 + static_cast<std::int8_t>(p[1]) == notTakenEntry;
					if (p[0] == TWO_BYTE_OPCODE && p[1] == JNE_REL32)
						inverse = inverse || p + 6 + Rel32Before(p + 6) == notTakenEntry;
				}
				EXPECT_TRUE(inverse) << "no JNE to the non-taken block";
				EXPECT_EQ(EntryAt(3), nullptr) << "no block at the delay slot";
			}
		}
	} // namespace
} // namespace kvex::test::mvu
