#include "MicroVUTestFixture.h"
#include "VuDifferential.h"

#include <string>

namespace kvex::test::mvu
{
	namespace
	{
		class MicroVUDifferentialTest : public MicroVUTest, public ::testing::WithParamInterface<int>
		{
		};

		constexpr int PROGRAMS_PER_UNIT = 2000;
		constexpr std::uint32_t MAX_PAIRS = 200;

		// Seeded straight-line programs of every upper instruction and form (the outer products
		// aside, see VuDifferential.h), random masks, MOVE lowers, I-bit pairs and VU0 M bits
		// agree with the interpreter in registers, flags, memory and cycles.
		TEST_P(MicroVUDifferentialTest, RandomUpperProgramsAgreeWithTheInterpreter)
		{
			const int unit = GetParam();
			VuDifferential differential(rig);
			int compared = 0;
			int excluded = 0;
			for (int n = 0; n < PROGRAMS_PER_UNIT; n++)
			{
				const std::uint64_t seed = 0x9400000ULL + static_cast<std::uint64_t>(unit) * 0x100000 + static_cast<std::uint64_t>(n);
				const std::uint32_t pairs = 1 + static_cast<std::uint32_t>(seed * 2654435761ULL % MAX_PAIRS);
				const VuProgram program = GenerateVuProgram(unit, seed, pairs);
				std::string failure;
				const VuDifferential::Outcome outcome = differential.Compare(unit, program, seed, failure);
				if (outcome == VuDifferential::Outcome::Different)
				{
					ADD_FAILURE() << failure;
					return;
				}
				(outcome == VuDifferential::Outcome::Excluded ? excluded : compared)++;
			}
			// The generator keeps magnitudes small: most programs are compared.
			EXPECT_GT(compared, PROGRAMS_PER_UNIT * 3 / 4) << excluded << " programs set U or O";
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
			{
				for (int unit = 0; unit < 2; unit++)
				{
					VuAssembler a;
					a.Pair(p.upper, p.lower);
					EmitVuProgramEnd(a);
					const VuProgram program = a.Finish();
					for (std::uint64_t seed = 1; seed <= 4; seed++)
					{
						std::string failure;
						EXPECT_NE(differential.Compare(unit, program, seed, failure), VuDifferential::Outcome::Different)
							<< p.name << "\n"
							<< failure;
					}
				}
			}
		}
	} // namespace
} // namespace kvex::test::mvu
