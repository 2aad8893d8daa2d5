#include "MicroVUTestFixture.h"
#include "VuDifferential.h"

#include "core/VU/VU.h"
#include "core/x86/microVU/microVU_ProgramCache.h"

#include <pthread.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kvex::test::mvu
{
	namespace
	{
		constexpr int PROGRAMS_PER_UNIT = 2000;
		constexpr std::uint32_t MAX_PAIRS = 200;
		constexpr std::uint32_t MAX_SEGMENTS = 10;
		// Far more than any generated program takes: a loop that does not end fails, not hangs.
		constexpr std::uint32_t BRANCHING_BUDGET = 4000000;

#if defined(__SANITIZE_ADDRESS__)
		constexpr int SCALE_DIVISOR = 10;
#else
		constexpr int SCALE_DIVISOR = 1;
#endif

		struct RandomRunCounts
		{
			int compared = 0;
			int excluded = 0;
		};

		// Runs `programs` seeded programs through `compare`; stops at the first difference (the
		// failure names the seed and lists the program).
		RandomRunCounts RunSeeded(int programs, std::uint64_t seedBase, const std::function<VuDifferential::Outcome(std::uint64_t, std::string&)>& compare)
		{
			RandomRunCounts counts;
			for (int n = 0; n < programs; n++)
			{
				const std::uint64_t seed = seedBase + static_cast<std::uint64_t>(n);
				std::string failure;
				const VuDifferential::Outcome outcome = compare(seed, failure);
				if (outcome == VuDifferential::Outcome::Different)
				{
					ADD_FAILURE() << failure;
					break;
				}
				(outcome == VuDifferential::Outcome::Excluded ? counts.excluded : counts.compared)++;
			}
			return counts;
		}

		// A short program (the pairs, then the end) agrees on both units from seeds 1..seeds.
		void ExpectShortProgramAgrees(VuDifferential& differential, const char* name, const std::vector<std::pair<VuUpper, VuLower>>& pairs,
			std::uint64_t seeds)
		{
			for (int unit = 0; unit < 2; unit++)
			{
				VuAssembler a;
				for (const auto& [upper, lower] : pairs)
					a.Pair(upper, lower);
				EmitVuProgramEnd(a);
				const VuProgram program = a.Finish();
				for (std::uint64_t seed = 1; seed <= seeds; seed++)
				{
					std::string failure;
					EXPECT_NE(differential.Compare(unit, program, seed, failure), VuDifferential::Outcome::Different) << name << "\n" << failure;
				}
			}
		}

		std::uint32_t PairsOf(std::uint64_t seed, std::uint32_t most)
		{
			return 1 + static_cast<std::uint32_t>(seed * 2654435761ULL % most);
		}

		enum class ProgramShape
		{
			Straight,
			Branching,
		};

		class MicroVUDifferentialTest : public MicroVUTest, public ::testing::WithParamInterface<int>
		{
		protected:
			using CompareRun = VuDifferential::Outcome (VuDifferential::*)(int, const VuProgram&, std::uint64_t, std::string&);

			// `programs` seeded programs of one shape on the parameter's unit through compare;
			// each unit takes its own seeds from rangeBase on.
			RandomRunCounts RunUnitPrograms(VuDifferential& differential, int programs, std::uint64_t rangeBase, ProgramShape shape,
				const VuProgramWeights& weights, CompareRun compare = &VuDifferential::Compare)
			{
				const int unit = GetParam();
				const std::uint64_t base = rangeBase + static_cast<std::uint64_t>(unit) * 0x100000;
				return RunSeeded(programs, base, [&](std::uint64_t seed, std::string& failure) {
					const VuProgram program = shape == ProgramShape::Branching ? GenerateVuBranchProgram(unit, seed, PairsOf(seed, MAX_SEGMENTS), weights)
																			   : GenerateVuProgram(unit, seed, PairsOf(seed, MAX_PAIRS), weights);
					return (differential.*compare)(unit, program, seed, failure);
				});
			}
		};

		// Seeded straight-line programs of every upper instruction and form (the outer products
		// aside, see VuDifferential.h), random masks, MOVE lowers, I-bit pairs and VU0 M bits
		// agree with the interpreter in registers, flags, memory and cycles.
		TEST_P(MicroVUDifferentialTest, RandomUpperProgramsAgreeWithTheInterpreter)
		{
			VuDifferential differential(rig);
			const RandomRunCounts counts = RunUnitPrograms(differential, PROGRAMS_PER_UNIT, 0x9400000ULL, ProgramShape::Straight, {});
			// The generator keeps magnitudes small: most programs are compared.
			EXPECT_GT(counts.compared, PROGRAMS_PER_UNIT * 3 / 4) << counts.excluded << " programs set U or O";
		}

		// The same with every lower class mixed in: VI arithmetic, data memory (wrapping
		// addresses and, on VU0, VU1's registers), flag tests and sets, moves, the random unit,
		// the division unit, the VIF TOP reads and MFP/WAITP.
		TEST_P(MicroVUDifferentialTest, RandomProgramsWithEveryLowerClassAgreeWithTheInterpreter)
		{
			constexpr int PROGRAMS = 3000 / SCALE_DIVISOR;
			VuDifferential differential(rig);
			const RandomRunCounts counts = RunUnitPrograms(differential, PROGRAMS, 0x9500000ULL, ProgramShape::Straight, VuProgramWeights::AllLowerClasses());
			EXPECT_GT(counts.compared, PROGRAMS / 2) << counts.excluded << " programs set U, O, I or D";
		}

		// Programs with loops, forward branches, jumps and branches in delay slots, with every
		// lower class between them, agree with the interpreter in registers, flags, memory and
		// cycles.
		TEST_P(MicroVUDifferentialTest, RandomBranchingProgramsAgreeWithTheInterpreter)
		{
			constexpr int PROGRAMS = 2000 / SCALE_DIVISOR;
			VuDifferential differential(rig);
			differential.recompilerBudget = BRANCHING_BUDGET;
			const RandomRunCounts counts = RunUnitPrograms(differential, PROGRAMS, 0x9600000ULL, ProgramShape::Branching, VuProgramWeights::AllLowerClasses());
			EXPECT_GT(counts.compared, PROGRAMS / 2) << counts.excluded << " programs set U, O, I or D";
		}

		// The same branching programs run in many runs of random budgets of 1-64 cycles end as
		// one run does.
		TEST_P(MicroVUDifferentialTest, BranchingProgramsSplitIntoShortRunsEndAsOneRun)
		{
			constexpr int PROGRAMS = 500 / SCALE_DIVISOR;
			VuDifferential differential(rig);
			const RandomRunCounts counts = RunUnitPrograms(differential, PROGRAMS, 0x9600000ULL, ProgramShape::Branching, VuProgramWeights::AllLowerClasses(),
				&VuDifferential::CompareSplitRuns);
			EXPECT_EQ(counts.compared, PROGRAMS);
		}

		INSTANTIATE_TEST_SUITE_P(Units, MicroVUDifferentialTest, ::testing::Values(0, 1),
			[](const ::testing::TestParamInfo<int>& info) { return "VU" + std::to_string(info.param); });
	} // namespace
} // namespace kvex::test::mvu

namespace kvex::test::mvu
{
	namespace
	{
		using namespace vu;

		struct DirectedProgram
		{
			const char* name;
			VuUpper upper;
			VuLower lower;
		};

		class MicroVUDirectedDifferentialTest : public MicroVUTest
		{
		};

		// One pair of each shape, compared on both units from several seeds: the first place a
		// broken generator shows.
		TEST_F(MicroVUDirectedDifferentialTest, SinglePairsAgreeWithTheInterpreter)
		{
			const DirectedProgram programs[] = {
				{"ADD", ADD(XYZW, vf(1), vf(2), vf(3)), LowerNOP()},
				{"ADD.y", ADD(Y, vf(1), vf(2), vf(3)), LowerNOP()},
				{"ADD.xz", ADD(XZ, vf(1), vf(2), vf(3)), LowerNOP()},
				{"MUL.w broadcast", MULbc(W, vf(4), vf(5), vf(6), Lane::y), LowerNOP()},
				{"SUBq", SUBq(XYZW, vf(4), vf(5)), LowerNOP()},
				{"MULi.x", MULi(X, vf(4), vf(5)), LowerNOP()},
				{"MADD", MADD(XYZW, vf(7), vf(8), vf(9)), LowerNOP()},
				{"MSUB.z", MSUB(Z, vf(7), vf(8), vf(9)), LowerNOP()},
				{"MADDA.xy", MADDA(XY, vf(8), vf(9)), LowerNOP()},
				{"ADDA.y", ADDA(Y, vf(8), vf(9)), LowerNOP()},
				{"MAX", MAX(XYZW, vf(1), vf(2), vf(3)), LowerNOP()},
				{"SUB self", SUB(XYZW, vf(1), vf(2), vf(2)), LowerNOP()},
				{"OPMULA", OPMULA(vf(2), vf(3)), LowerNOP()},
				{"OPMSUB", OPMSUB(vf(4), vf(2), vf(3)), LowerNOP()},
				{"CLIP", CLIP(vf(2), vf(3)), LowerNOP()},
				{"FTOI4", FTOI4(XYZW, vf(28), vf(2)), LowerNOP()},
				{"ITOF12", ITOF12(XYZW, vf(2), vf(29)), LowerNOP()},
				{"ABS.yw", ABS(YW, vf(2), vf(3)), LowerNOP()},
				{"MOVE", NOP(), MOVE(XYZW, vf(5), vf(6))},
				{"MUL with MOVE of its destination", MUL(XYZW, vf(1), vf(2), vf(3)), MOVE(XYZW, vf(2), vf(1))},
				{"disjoint fields keep the order", MUL(X, vf(1), vf(2), vf(3)), MOVE(Y, vf(4), vf(1))},
				{"each reads what the other writes", MUL(XYZW, vf(1), vf(2), vf(3)), MOVE(XYZW, vf(2), vf(1))},
				{"upper reads the MOVE's destination", MUL(XYZW, vf(1), vf(4), vf(3)), MOVE(XY, vf(4), vf(1))},
				{"same destination drops the MOVE", ADD(XYZW, vf(5), vf(2), vf(3)), MOVE(XYZW, vf(5), vf(6))},
				{"same register, partial MOVE", ADD(X, vf(5), vf(2), vf(3)), MOVE(ZW, vf(5), vf(6))},
				{"no destination fields", ADD(NONE, vf(1), vf(2), vf(3)), LowerNOP()},
				{"MUL with no destination fields", MULbc(NONE, vf(1), vf(2), vf(3), Lane::z), LowerNOP()},
				{"MADD with no destination fields", MADD(NONE, vf(1), vf(2), vf(3)), LowerNOP()},
				{"ITOF with no destination fields", ITOF4(NONE, vf(1), vf(29)), LowerNOP()},
				{"MOVE with no destination fields", NOP(), MOVE(NONE, vf(1), vf(2))},
			};
			VuDifferential differential(rig);
			for (const DirectedProgram& p : programs)
				ExpectShortProgramAgrees(differential, p.name, {{p.upper, p.lower}}, 4);
		}
	} // namespace
} // namespace kvex::test::mvu

namespace kvex::test::mvu
{
	namespace
	{
		using namespace vu;

		// A short program of lower instructions (each with a NOP upper unless given).
		struct LowerProgram
		{
			const char* name;
			std::vector<std::pair<VuUpper, VuLower>> pairs;
		};

		class MicroVULowerDifferentialTest : public MicroVUTest
		{
		};

		// One or two pairs of each lower instruction and form, compared on both units from several
		// seeds (random VI values make the addresses wrap and, on VU0, reach VU1's registers).
		TEST_F(MicroVULowerDifferentialTest, ShortLowerProgramsAgreeWithTheInterpreter)
		{
			const LowerProgram programs[] = {
				{"IADD", {{NOP(), IADD(vi(1), vi(2), vi(3))}}},
				{"IADD VI0 operand", {{NOP(), IADD(vi(1), vi(0), vi(3))}}},
				{"IADD both VI0", {{NOP(), IADD(vi(1), vi(0), vi(0))}}},
				{"IADD into its operand", {{NOP(), IADD(vi(3), vi(2), vi(3))}}},
				{"ISUB", {{NOP(), ISUB(vi(1), vi(2), vi(3))}}},
				{"ISUB self", {{NOP(), ISUB(vi(1), vi(2), vi(2))}}},
				{"IAND", {{NOP(), IAND(vi(4), vi(5), vi(6))}}},
				{"IAND self", {{NOP(), IAND(vi(4), vi(5), vi(5))}}},
				{"IOR", {{NOP(), IOR(vi(4), vi(5), vi(6))}}},
				{"IADDI", {{NOP(), IADDI(vi(7), vi(8), -5)}}},
				{"IADDI from VI0", {{NOP(), IADDI(vi(7), vi(0), 15)}}},
				{"IADDI zero from VI0", {{NOP(), IADDI(vi(7), vi(0), 0)}}},
				{"IADDIU", {{NOP(), IADDIU(vi(7), vi(8), 0x7fff)}}},
				{"IADDIU from VI0", {{NOP(), IADDIU(vi(7), vi(0), 0x4321)}}},
				{"ISUBIU", {{NOP(), ISUBIU(vi(9), vi(9), 0x1234)}}},
				{"chained VI arithmetic", {{NOP(), IADDIU(vi(1), vi(0), 0x100)}, {NOP(), IADD(vi(2), vi(1), vi(1))}, {NOP(), ISUB(vi(3), vi(2), vi(1))}}},
				{"LQ", {{NOP(), LQ(XYZW, vf(28), vi(2), 3)}}},
				{"LQ.y negative offset", {{NOP(), LQ(Y, vf(29), vi(2), -7)}}},
				{"LQ VI0", {{NOP(), LQ(XZ, vf(30), vi(0), 17)}}},
				{"LQ VI0 negative", {{NOP(), LQ(XYZW, vf(30), vi(0), -1)}}},
				{"LQ to VF0", {{NOP(), LQ(XYZW, vf(0), vi(2), 0)}}},
				{"SQ", {{NOP(), SQ(XYZW, vf(3), vi(4), 5)}}},
				{"SQ.zw", {{NOP(), SQ(ZW, vf(3), vi(4), -2)}}},
				{"SQ.w single", {{NOP(), SQ(W, vf(3), vi(4), 0)}}},
				{"SQ VI0", {{NOP(), SQ(XY, vf(5), vi(0), 33)}}},
				{"ILW.y", {{NOP(), ILW(Y, vi(5), vi(6), 4)}}},
				{"ILW VI0", {{NOP(), ILW(W, vi(5), vi(0), 9)}}},
				{"ISW.xw", {{NOP(), ISW(XW, vi(5), vi(6), -4)}}},
				{"ISW VI0", {{NOP(), ISW(XYZW, vi(5), vi(0), 2)}}},
				{"LQI", {{NOP(), LQI(XYZW, vf(28), vi(3))}}},
				{"LQI twice", {{NOP(), LQI(XYZW, vf(28), vi(3))}, {NOP(), LQI(Y, vf(29), vi(3))}}},
				{"LQI to VF0 steps", {{NOP(), LQI(XYZW, vf(0), vi(3))}}},
				{"LQI VI0", {{NOP(), LQI(XY, vf(28), vi(0))}}},
				{"LQD", {{NOP(), LQD(XYZW, vf(28), vi(3))}}},
				{"LQD VI0 reads quadword 0", {{NOP(), LQD(XYZW, vf(28), vi(0))}}},
				{"SQD VI0 writes quadword 0", {{NOP(), SQD(XZ, vf(6), vi(0))}}},
				{"ILW with several fields keeps the last", {{NOP(), ILW(XYZ, vi(5), vi(6), 4)}}},
				{"ILW with no field leaves its target", {{NOP(), ILW(NONE, vi(5), vi(6), 4)}}},
				{"ILWR with several fields keeps the last", {{NOP(), ILWR(XYZW, vi(2), vi(3))}}},
				{"ILWR.xy", {{NOP(), ILWR(XY, vi(2), vi(3))}}},
				{"ILWR with no field leaves its target", {{NOP(), ILWR(NONE, vi(2), vi(3))}}},
				{"SQI", {{NOP(), SQI(XYZW, vf(6), vi(7))}}},
				{"SQI VI0", {{NOP(), SQI(Z, vf(6), vi(0))}}},
				{"SQD", {{NOP(), SQD(YZ, vf(6), vi(7))}}},
				{"ILWR.z", {{NOP(), ILWR(Z, vi(2), vi(3))}}},
				{"ILWR VI0", {{NOP(), ILWR(X, vi(2), vi(0))}}},
				{"ISWR", {{NOP(), ISWR(XZ, vi(2), vi(3))}}},
				{"ISWR VI0", {{NOP(), ISWR(XYZW, vi(2), vi(0))}}},
				{"store then load", {{NOP(), SQ(XYZW, vf(3), vi(1), 2)}, {NOP(), LQ(XYZW, vf(28), vi(1), 2)}}},
				{"MFIR", {{NOP(), MFIR(XYZW, vf(28), vi(4))}}},
				{"MFIR.y", {{NOP(), MFIR(Y, vf(28), vi(4))}}},
				{"MFIR VI0", {{NOP(), MFIR(XZ, vf(28), vi(0))}}},
				{"MTIR", {{NOP(), MTIR(vi(4), vf(5), Lane::z)}}},
				{"MTIR x", {{NOP(), MTIR(vi(4), vf(5), Lane::x)}}},
				{"MR32", {{NOP(), MR32(XYZW, vf(8), vf(9))}}},
				{"MR32.w", {{NOP(), MR32(W, vf(8), vf(9))}}},
				{"MR32.x", {{NOP(), MR32(X, vf(8), vf(9))}}},
				{"MR32 self", {{NOP(), MR32(XYZW, vf(9), vf(9))}}},
				{"MR32.yw self", {{NOP(), MR32(YW, vf(9), vf(9))}}},
				{"MR32.xz self", {{NOP(), MR32(XZ, vf(9), vf(9))}}},
				{"MR32.y self", {{NOP(), MR32(Y, vf(9), vf(9))}}},
				{"MR32.yw", {{NOP(), MR32(YW, vf(8), vf(9))}}},
				{"MR32.yw self after a partial write", {{MADDbc(YZ, vf(5), vf(11), vf(14), Lane::y), LowerNOP()}, {NOP(), MR32(YW, vf(5), vf(5))}}},
				{"RINIT", {{NOP(), RINIT(vf(3), Lane::y)}}},
				{"RINIT VF0.x", {{NOP(), RINIT(vf(0), Lane::x)}}},
				{"RXOR", {{NOP(), RXOR(vf(3), Lane::w)}}},
				{"RGET", {{NOP(), RGET(XYZW, vf(3))}}},
				{"RGET.z", {{NOP(), RGET(Z, vf(3))}}},
				{"RNEXT", {{NOP(), RNEXT(XYZW, vf(3))}}},
				{"RNEXT twice", {{NOP(), RNEXT(Y, vf(3))}, {NOP(), RNEXT(XW, vf(4))}}},
				{"FSAND", {{ADD(XYZW, vf(1), vf(2), vf(3)), LowerNOP()}, {NOP(), LowerNOP()}, {NOP(), LowerNOP()}, {NOP(), LowerNOP()}, {NOP(), FSAND(vi(1), 0xfff)}}},
				{"FSOR", {{SUB(XYZW, vf(1), vf(2), vf(2)), LowerNOP()}, {NOP(), LowerNOP()}, {NOP(), LowerNOP()}, {NOP(), LowerNOP()}, {NOP(), FSOR(vi(1), 0x10)}}},
				{"FSEQ", {{SUB(XYZW, vf(1), vf(2), vf(2)), LowerNOP()}, {NOP(), LowerNOP()}, {NOP(), LowerNOP()}, {NOP(), LowerNOP()}, {NOP(), FSEQ(vi(1), 0x041)}}},
				{"FSEQ early", {{NOP(), FSEQ(vi(2), 0)}}},
				{"FSSET", {{NOP(), FSSET(0xcc0)}}},
				{"FSSET after a result", {{SUB(XYZW, vf(1), vf(2), vf(2)), FSSET(0x040)}}},
				{"FMAND", {{MUL(XYZW, vf(1), vf(2), vf(3)), LowerNOP()}, {NOP(), LowerNOP()}, {NOP(), LowerNOP()}, {NOP(), LowerNOP()}, {NOP(), FMAND(vi(1), vi(2))}}},
				{"FMEQ", {{NOP(), FMEQ(vi(1), vi(2))}}},
				{"FMOR", {{NOP(), FMOR(vi(1), vi(1))}}},
				{"FCAND", {{NOP(), FCAND(0x000fff)}}},
				{"FCAND none", {{NOP(), FCAND(0)}}},
				{"FCOR all", {{NOP(), FCOR(0xffffff)}}},
				{"FCOR", {{NOP(), FCOR(0x0f0f0f)}}},
				{"FCEQ", {{NOP(), FCEQ(0x123456)}}},
				{"FCGET", {{NOP(), FCGET(vi(6))}}},
				{"FCSET then FCGET", {{NOP(), FCSET(0xabcdef)}, {NOP(), LowerNOP()}, {NOP(), LowerNOP()}, {NOP(), LowerNOP()}, {NOP(), FCGET(vi(6))}}},
				{"CLIP then FCAND", {{CLIP(vf(2), vf(3)), LowerNOP()}, {NOP(), LowerNOP()}, {NOP(), LowerNOP()}, {NOP(), LowerNOP()}, {NOP(), FCAND(0x3f)}}},
				{"DIV", {{NOP(), DIV(vf(2), Lane::x, vf(3), Lane::y)}, {NOP(), WAITQ()}}},
				{"DIV then Q reader", {{NOP(), DIV(vf(2), Lane::w, vf(3), Lane::z)}, {NOP(), WAITQ()}, {ADDq(XYZW, vf(4), vf(5)), LowerNOP()}}},
				{"SQRT", {{ABS(Y, vf(27), vf(3)), LowerNOP()}, {NOP(), SQRT(vf(27), Lane::y)}, {NOP(), WAITQ()}}},
				{"RSQRT", {{ABS(Z, vf(27), vf(3)), LowerNOP()}, {NOP(), RSQRT(vf(4), Lane::x, vf(27), Lane::z)}, {NOP(), WAITQ()}}},
				{"XITOP", {{NOP(), XITOP(vi(3))}}},
			};
			VuDifferential differential(rig);
			for (const LowerProgram& p : programs)
				ExpectShortProgramAgrees(differential, p.name, p.pairs, 8);
		}
	} // namespace
} // namespace kvex::test::mvu

namespace kvex::test::mvu
{
	namespace
	{
		using namespace vu;

		class MicroVUNestingTest : public MicroVUTest
		{
		};

		constexpr std::size_t SMALL_STACK_BYTES = 256 * 1024;
		// As many conditional branches as VU1's micro memory holds with their delay slots.
		constexpr std::uint32_t CHAIN_BRANCHES = 1000;

		// A chain of conditional branches whose non-taken sides are all new blocks compiles in
		// place only to a bounded depth: on a thread with a 256 KB stack the program compiles,
		// runs and agrees with the interpreter.
		TEST_F(MicroVUNestingTest, LongChainOfNewNonTakenSidesCompilesOnASmallStack)
		{
			VuAssembler a;
			for (std::uint32_t n = 0; n < CHAIN_BRANCHES; n++)
			{
				// Never taken (VI0 equals itself); the target is the pair after the next one.
				a.Pair(NOP(), IBNE(vi(0), vi(0), VuTarget::Pair(a.CurrentPair() + 3)));
				a.Pair(ADDi(X, vf(1), vf(1)), LowerNOP());
			}
			EmitVuProgramEnd(a);
			const VuProgram program = a.Finish();
			VuDifferential differential(rig);
			std::string failure;
			VuDifferential::Outcome outcome = VuDifferential::Outcome::Different;
			pthread_attr_t attributes;
			ASSERT_EQ(pthread_attr_init(&attributes), 0);
			ASSERT_EQ(pthread_attr_setstacksize(&attributes, SMALL_STACK_BYTES), 0);
			struct Work
			{
				VuDifferential* differential;
				const VuProgram* program;
				std::string* failure;
				VuDifferential::Outcome* outcome;
			} work{&differential, &program, &failure, &outcome};
			pthread_t thread;
			ASSERT_EQ(pthread_create(&thread, &attributes,
						  [](void* argument) -> void* {
							  auto* w = static_cast<Work*>(argument);
							  *w->outcome = w->differential->Compare(1, *w->program, 1, *w->failure);
							  return nullptr;
						  },
						  &work),
				0);
			ASSERT_EQ(pthread_join(thread, nullptr), 0);
			pthread_attr_destroy(&attributes);
			EXPECT_EQ(outcome, VuDifferential::Outcome::Same) << failure;
		}

		class MicroVUJumpCacheTest : public MicroVUTest
		{
		};

		// A JR loop over three destinations, each of which sets the next destination and marks
		// VI7: (program, destination pairs).
		std::pair<VuProgram, std::vector<std::uint32_t>> JumpLoop(std::uint32_t iterations, std::uint32_t lastMark)
		{
			VuAssembler a;
			const VuLabel top = a.NewLabel();
			const VuLabel check = a.NewLabel();
			std::vector<std::uint32_t> destinations;
			constexpr std::uint32_t FIRST_DESTINATION = 4;
			constexpr std::uint32_t PAIRS_PER_DESTINATION = 4;
			a.Pair(NOP(), IADDIU(vi(2), vi(0), iterations));
			a.Pair(NOP(), IADDIU(vi(5), vi(0), FIRST_DESTINATION));
			a.Bind(top);
			a.Pair(NOP(), JR(vi(5)));
			a.Pair(NOP(), ISUBIU(vi(2), vi(2), 1));
			for (std::uint32_t d = 0; d < 3; d++)
			{
				destinations.push_back(a.CurrentPair());
				const std::uint32_t next = FIRST_DESTINATION + PAIRS_PER_DESTINATION * ((d + 1) % 3);
				a.Pair(NOP(), IADDIU(vi(5), vi(0), next));
				a.Pair(NOP(), IADDIU(vi(7), vi(0), d == 2 ? lastMark : d + 1));
				a.Pair(NOP(), B(check));
				a.Pair(NOP(), LowerNOP());
			}
			a.Bind(check);
			a.Pair(NOP(), IBNE(vi(2), vi(0), top));
			a.Pair(NOP(), LowerNOP());
			EmitVuProgramEnd(a);
			return {a.Finish(), destinations};
		}

		// The resolver searches the programs once per destination and block; the blocks' jump
		// caches answer later jumps, and after a Clear and a change of micro memory no stale
		// entry is used.
		TEST_F(MicroVUJumpCacheTest, SearchesOncePerDestinationAndNotAfterAClear)
		{
			constexpr int UNIT = 1;
			constexpr std::uint32_t ITERATIONS = 9;
			constexpr std::uint32_t CHANGED_MARK = 0x77;
			rig.Reset();
			CpuMicroVU1.ResetRecompiler();
			auto [program, destinations] = JumpLoop(ITERATIONS, 3);
			ASSERT_EQ(destinations.size(), 3u);
			rig.Load(UNIT, program);
			mVUresolverSearchesForTest[UNIT] = 0;
			ASSERT_TRUE(VuDifferential::RunRecompiler(UNIT));
			// Three destinations, reached from the loop's block and from the first block at most.
			EXPECT_GE(mVUresolverSearchesForTest[UNIT], 3u);
			EXPECT_LE(mVUresolverSearchesForTest[UNIT], 4u);
			EXPECT_EQ(VuTestRig::Regs(UNIT).VI[7].UL & 0xffff, 3u);

			// The same run again: every jump is answered by a jump cache.
			mVUresolverSearchesForTest[UNIT] = 0;
			ASSERT_TRUE(VuDifferential::RunRecompiler(UNIT));
			EXPECT_EQ(mVUresolverSearchesForTest[UNIT], 0u);

			// The third destination now marks differently: after the Clear the jump caches must
			// not lead to the old code.
			rig.Load(UNIT, JumpLoop(ITERATIONS, CHANGED_MARK).first);
			CpuMicroVU1.Clear(0, VU1_MEMORY_SIZE);
			mVUresolverSearchesForTest[UNIT] = 0;
			ASSERT_TRUE(VuDifferential::RunRecompiler(UNIT));
			EXPECT_GT(mVUresolverSearchesForTest[UNIT], 0u);
			EXPECT_EQ(VuTestRig::Regs(UNIT).VI[7].UL & 0xffff, CHANGED_MARK);
		}

		class MicroVUFlagLookAheadTest : public MicroVUTest
		{
		};

		// The exact-match bits of the blocks compiled at a pair of VU1's current program (or'ed
		// over its variants); -1 when none was compiled there.
		int ExactMatchAt(std::uint32_t pair)
		{
			const CachedMicroProgram* program = microVU1.currentProgram;
			const BlockVariantTable* table = program ? program->blockTables[pair] : nullptr;
			if (!table || table->keys.empty())
				return -1;
			int bits = 0;
			for (const BlockVariantTable::KeyEntry& entry : table->keys)
				bits |= static_cast<int>(entry.key & 0xff);
			return bits;
		}

		// Which flags the successors read, as the successor blocks' keys show it.
		TEST_F(MicroVUFlagLookAheadTest, SuccessorKeysCarryTheFlagsTheyRead)
		{
			constexpr int UNIT = 1;
			const auto tail = [](VuAssembler& a) {
				// A flag write closes the window; the end lies beyond it.
				a.Pair(ADD(XYZW, vf(1), vf(2), vf(3)), LowerNOP());
				for (int n = 0; n < 5; n++)
					a.Pair(NOP(), LowerNOP());
				EmitVuProgramEnd(a);
			};
			struct Case
			{
				const char* name;
				std::function<std::uint32_t(VuAssembler&)> build;
				int exactMatch;
			};
			const Case cases[] = {
				{"JR reads every flag",
					[&](VuAssembler& a) {
						a.Pair(NOP(), IADDIU(vi(5), vi(0), 4));
						a.Pair(NOP(), LowerNOP());
						a.Pair(NOP(), JR(vi(5)));
						a.Pair(NOP(), LowerNOP());
						tail(a);
						return 4u;
					},
					7},
				{"status on the taken side, clip on the other",
					[&](VuAssembler& a) {
						const VuLabel taken = a.NewLabel();
						a.Pair(NOP(), IBEQ(vi(0), vi(0), taken));
						a.Pair(NOP(), LowerNOP());
						a.Pair(NOP(), FCAND(1));
						tail(a);
						a.Bind(taken);
						a.Pair(NOP(), FSAND(vi(7), 1));
						tail(a);
						return 2u;
					},
					5},
				{"an FSAND beyond the window",
					[&](VuAssembler& a) {
						const VuLabel taken = a.NewLabel();
						a.Pair(NOP(), B(taken));
						a.Pair(NOP(), LowerNOP());
						a.Pair(NOP(), LowerNOP());
						a.Bind(taken);
						a.Pair(ADD(XYZW, vf(1), vf(2), vf(3)), LowerNOP());
						for (int n = 0; n < 4; n++)
							a.Pair(NOP(), LowerNOP());
						a.Pair(NOP(), FSAND(vi(7), 1));
						tail(a);
						return 3u;
					},
					0},
			};
			for (const Case& c : cases)
			{
				rig.Reset();
				CpuMicroVU1.ResetRecompiler();
				VuAssembler a;
				const std::uint32_t successor = c.build(a);
				rig.Load(UNIT, a.Finish());
				ASSERT_TRUE(VuDifferential::RunRecompiler(UNIT)) << c.name;
				EXPECT_EQ(ExactMatchAt(successor), c.exactMatch) << c.name;
			}

			// A loop onto its own start is walked once: the compile ends (the run does not).
			rig.Reset();
			CpuMicroVU1.ResetRecompiler();
			VuAssembler a;
			const VuLabel top = a.NewLabel();
			a.Bind(top);
			a.Pair(NOP(), FMAND(vi(7), vi(0)));
			a.Pair(NOP(), B(top));
			a.Pair(NOP(), LowerNOP());
			rig.Load(UNIT, a.Finish());
			EXPECT_FALSE(VuDifferential::RunRecompiler(UNIT, 1000, 1));
			EXPECT_EQ(ExactMatchAt(0) & 2, 2);
		}

		class MicroVUEvilEndTest : public MicroVUTest
		{
		};

		// A B in a B's delay slot whose first destination pair has the E bit: the one-pair block
		// there ends the program, and TPC keeps the second branch's destination through the end
		// sequence (which uses eax and ecx and calls host functions).
		TEST_F(MicroVUEvilEndTest, EndInTheOnePairBlockLeavesTpcAtTheSecondDestination)
		{
			for (int unit = 0; unit < 2; unit++)
			{
				VuAssembler a;
				const VuLabel first = a.NewLabel();
				const VuLabel second = a.NewLabel();
				a.Pair(NOP(), B(first));
				a.Pair(NOP(), B(second));
				a.Pair(NOP(), LowerNOP());
				a.Pair(NOP(), LowerNOP());
				a.Bind(first);
				a.Pair(NOP().E(), LowerNOP());
				a.Pair(NOP(), LowerNOP());
				a.Pair(NOP(), LowerNOP());
				const std::uint32_t secondPair = a.CurrentPair();
				a.Bind(second);
				a.Pair(NOP(), LowerNOP());
				EmitVuProgramEnd(a);
				rig.Reset();
				if (unit)
					CpuMicroVU1.ResetRecompiler();
				else
					CpuMicroVU0.ResetRecompiler();
				rig.Load(unit, a.Finish());
				ASSERT_TRUE(VuDifferential::RunRecompiler(unit)) << unit;
				EXPECT_EQ(VuTestRig::Regs(unit).VI[VI_TPC].UL, secondPair) << unit;
			}
		}
	} // namespace
} // namespace kvex::test::mvu
