#include "LogCapture.h"
#include "MicroVUTestFixture.h"
#include "VuDifferential.h"

#include "core/x86/microVU/microVU_Compile.h"

namespace kvex::test::mvu
{
	namespace
	{
		using namespace vu;

		// Every upper instruction the assembler builds (from the published layout) reaches an
		// entry of its own through the tables; unassigned slots hold the unknown entry.
		TEST(MicroVUTables, EveryAssignedUpperSlotReachesItsEntry)
		{
			const VuUpper assigned[] = {ADDbc(XYZW, vf(1), vf(2), vf(3), Lane::w), SUBbc(X, vf(1), vf(2), vf(3), Lane::x),
				MADDbc(X, vf(1), vf(2), vf(3), Lane::z), MADDbc(X, vf(1), vf(2), vf(3), Lane::w), MSUBbc(X, vf(1), vf(2), vf(3), Lane::y),
				MAXbc(X, vf(1), vf(2), vf(3), Lane::y), MINIbc(X, vf(1), vf(2), vf(3), Lane::y), MULbc(X, vf(1), vf(2), vf(3), Lane::y),
				ADDq(X, vf(1), vf(2)), SUBq(X, vf(1), vf(2)), MULq(X, vf(1), vf(2)), MADDq(X, vf(1), vf(2)), MSUBq(X, vf(1), vf(2)),
				ADDi(X, vf(1), vf(2)), SUBi(X, vf(1), vf(2)), MULi(X, vf(1), vf(2)), MADDi(X, vf(1), vf(2)), MSUBi(X, vf(1), vf(2)),
				MAXi(X, vf(1), vf(2)), MINIi(X, vf(1), vf(2)), ADD(X, vf(1), vf(2), vf(3)), SUB(X, vf(1), vf(2), vf(3)),
				MUL(X, vf(1), vf(2), vf(3)), MADD(X, vf(1), vf(2), vf(3)), MSUB(X, vf(1), vf(2), vf(3)), MAX(X, vf(1), vf(2), vf(3)),
				MINI(X, vf(1), vf(2), vf(3)), OPMSUB(vf(1), vf(2), vf(3)), ADDAbc(X, vf(2), vf(3), Lane::y),
				SUBAbc(X, vf(2), vf(3), Lane::y), MADDAbc(X, vf(2), vf(3), Lane::y), MSUBAbc(X, vf(2), vf(3), Lane::y),
				MULAbc(X, vf(2), vf(3), Lane::x), MULAbc(X, vf(2), vf(3), Lane::w), ADDAq(X, vf(2)), SUBAq(X, vf(2)), MULAq(X, vf(2)),
				MADDAq(X, vf(2)), MSUBAq(X, vf(2)), ADDAi(X, vf(2)), SUBAi(X, vf(2)), MULAi(X, vf(2)), MADDAi(X, vf(2)),
				MSUBAi(X, vf(2)), ADDA(X, vf(2), vf(3)), SUBA(X, vf(2), vf(3)), MULA(X, vf(2), vf(3)), MADDA(X, vf(2), vf(3)),
				MSUBA(X, vf(2), vf(3)), OPMULA(vf(2), vf(3)), ITOF0(X, vf(1), vf(2)), ITOF4(X, vf(1), vf(2)), ITOF12(X, vf(1), vf(2)),
				ITOF15(X, vf(1), vf(2)), FTOI0(X, vf(1), vf(2)), FTOI4(X, vf(1), vf(2)), FTOI12(X, vf(1), vf(2)),
				FTOI15(X, vf(1), vf(2)), ABS(X, vf(1), vf(2)), CLIP(vf(1), vf(2))};
			for (const VuUpper& upper : assigned)
			{
				const mVUopEntry entry = mVUresolveUpperEntry(upper.word);
				EXPECT_NE(entry, &mVU_Unknown) << DisassembleVuUpper(upper.word);
				EXPECT_NE(entry, &mVU_NOP) << DisassembleVuUpper(upper.word);
			}
			EXPECT_EQ(mVUresolveUpperEntry(NOP().word), &mVU_NOP);
			// Special table 3, slot 10 and slots 12-31 of every special table name nothing.
			EXPECT_EQ(mVUresolveUpperEntry(63u | (10u << 6)), &mVU_Unknown);
			for (std::uint32_t table = 0; table < 4; table++)
				EXPECT_EQ(mVUresolveUpperEntry(60u + table + (12u << 6)), &mVU_Unknown) << table;
			for (std::uint32_t op = 48; op < 60; op++)
				EXPECT_EQ(mVUresolveUpperEntry(op), &mVU_Unknown) << op;
			EXPECT_EQ(mVUresolveLowerEntry(LowerNOP().word), &mVU_MOVE);
			EXPECT_EQ(mVUresolveLowerEntry(MOVE(XYZW, vf(1), vf(2)).word), &mVU_MOVE);
			EXPECT_EQ(mVUresolveLowerEntry(MR32(XYZW, vf(1), vf(2)).word), &mVU_Unknown);
		}

		// Lookup: the greatest value not above the cycle, ties to the lower instance, none
		// qualifying gives instance 0; sorting counts the runs of equal instances.
		TEST(MicroVUFlagInstances, LookupAndSorting)
		{
			const struct
			{
				std::int32_t cycles[4];
				std::int32_t at;
				std::uint32_t instance;
			} lookups[] = {
				{{0, 1, 2, 3}, 2, 2},
				{{4, 4, 1, 0}, 5, 0},
				{{-1, -1, -1, -1}, 10, 0},
				{{7, 8, 9, 10}, 3, 0},
				{{-1, 3, -1, 2}, 9, 1},
			};
			for (const auto& l : lookups)
				EXPECT_EQ(mVUfindFlagInstance(l.cycles, l.at), l.instance) << l.at;

			std::uint32_t b[4];
			const std::int32_t single[4] = {5, -1, -1, -1};
			EXPECT_EQ(mVUsortFlagInstances(single, 9, b), 1u);
			EXPECT_EQ(b[0], 0u);
			EXPECT_EQ(b[3], 0u);
			const std::int32_t staggered[4] = {4, 5, 6, 7};
			EXPECT_EQ(mVUsortFlagInstances(staggered, 4, b), 4u);
			EXPECT_EQ(b[0], 0u);
			EXPECT_EQ(b[3], 3u);
			const std::int32_t two[4] = {4, -1, -1, 6};
			EXPECT_EQ(mVUsortFlagInstances(two, 4, b), 2u);
			EXPECT_EQ(b[1], 0u);
			EXPECT_EQ(b[2], 3u);
		}

		class MicroVUBlockTest : public MicroVUTest
		{
		};

		// A program without an E bit is compiled for one full pass of micro memory and closed as
		// an end: it ends with TPC back at the start, after one cycle per pair.
		TEST_F(MicroVUBlockTest, ProgramWithoutEndRunsOneFullPass)
		{
			for (int unit = 0; unit < 2; unit++)
			{
				rig.Reset();
				ResetBoth();
				const std::uint32_t pairs = unit ? VU1_MEMORY_SIZE / 8 : VU0_MEMORY_SIZE / 8;
				VuAssembler a;
				for (std::uint32_t n = 0; n < pairs; n++)
					a.Pair(NOP(), LowerNOP());
				rig.Load(unit, a.Finish());
				LogCapture log;
				ASSERT_TRUE(VuDifferential::RunRecompiler(unit)) << unit;
				EXPECT_TRUE(log.contains("Possible infinite compiling loop!")) << unit;
				EXPECT_EQ(VuTestRig::Regs(unit).VI[VI_TPC].UL, 0u) << unit;
				EXPECT_EQ(VuTestRig::Regs(unit).cycle, pairs) << unit;
			}
		}

		// An illegal upper word ends the block after its pair; the accepted word 0x8000033C in an
		// unassigned slot neither ends it nor logs.
		TEST_F(MicroVUBlockTest, IllegalUpperWordEndsTheBlockButTheAcceptedWordDoesNot)
		{
			for (const bool accepted : {false, true})
			{
				rig.Reset();
				ResetBoth();
				VuAssembler a;
				a.Pair(ADD(XYZW, vf(1), vf(2), vf(3)), LowerNOP());
				a.Pair(UpperWord(accepted ? VU_ACCEPTED_UNKNOWN_WORD : 0x3fu | (20u << 6)), LowerNOP());
				a.Pair(ADD(XYZW, vf(4), vf(2), vf(3)), LowerNOP());
				EmitVuProgramEnd(a);
				rig.Load(1, a.Finish());
				LogCapture log;
				ASSERT_TRUE(VuDifferential::RunRecompiler(1));
				EXPECT_EQ(log.contains("Block contains an illegal opcode"), !accepted);
				EXPECT_EQ(log.contains("Unknown Micro VU opcode called"), !accepted);
				// The block ended after the illegal pair: TPC names the pair after it.
				if (!accepted)
					EXPECT_EQ(VuTestRig::Regs(1).VI[VI_TPC].UL, 2u);
				else
					EXPECT_EQ(VuTestRig::Regs(1).VI[VI_TPC].UL, 3u + 6u);
			}
		}
	} // namespace
} // namespace kvex::test::mvu
