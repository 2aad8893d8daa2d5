#include "LogCapture.h"
#include "MicroVUSnippet.h"
#include "MicroVUTestFixture.h"
#include "VuDifferential.h"

#include "common/emitter/Output.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/VU/VUThread.h"
#include "core/x86/microVU/microVU_Branch.h"
#include "core/x86/microVU/microVU_Compile.h"
#include "core/x86/microVU/microVU_Lower.h"
#include "core/x86/microVU/microVU_ProgramCache.h"
#include "core/x86/microVU/microVU_RegAlloc.h"

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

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
				EXPECT_EQ(DisassembleVuUpper(upper.word).find("(unknown)"), std::string::npos) << std::hex << upper.word;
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
			EXPECT_EQ(mVUresolveLowerEntry(MR32(XYZW, vf(1), vf(2)).word), &mVU_MR32);
			// Every branch and jump reaches its generator.
			const struct
			{
				VuLower lower;
				mVUopEntry entry;
			} branches[] = {{B(VuTarget::Pair(0)), &mVU_B}, {BAL(vi(1), VuTarget::Pair(0)), &mVU_BAL}, {JR(vi(1)), &mVU_JR},
				{JALR(vi(1), vi(2)), &mVU_JALR}, {IBEQ(vi(1), vi(2), VuTarget::Pair(0)), &mVU_IBEQ}, {IBNE(vi(1), vi(2), VuTarget::Pair(0)), &mVU_IBNE},
				{IBLTZ(vi(1), VuTarget::Pair(0)), &mVU_IBLTZ}, {IBGTZ(vi(1), VuTarget::Pair(0)), &mVU_IBGTZ},
				{IBLEZ(vi(1), VuTarget::Pair(0)), &mVU_IBLEZ}, {IBGEZ(vi(1), VuTarget::Pair(0)), &mVU_IBGEZ}};
			for (const auto& branch : branches)
				EXPECT_EQ(mVUresolveLowerEntry(branch.lower.word), branch.entry) << DisassembleVuLower(branch.lower.word);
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
		// A T bit with the unit's T enable stops after its pair: TPC names the next pair, the T-stop
		// bit of VPU-STAT and the unit's INTC line are set. Without the enable the program runs on.
		// Both as the interpreter does.
		TEST_F(MicroVUBlockTest, TBitStopsAfterItsPairOnlyWhenEnabled)
		{
			constexpr std::uint32_t T_PAIR = 6;
			for (int unit = 0; unit < 2; unit++)
			{
				for (const bool enabled : {false, true})
				{
					VuAssembler a;
					a.Pair(ADD(XYZW, vf(1), vf(2), vf(3)));
					a.Pair(MUL(XY, vf(4), vf(1), vf(2)));
					for (int n = 0; n < 4; n++)
						a.Pair(NOP());
					a.Pair(NOP().T());
					a.Pair(ADD(XYZW, vf(5), vf(2), vf(3)));
					EmitVuProgramEnd(a);
					const VuProgram program = a.Finish();

					VuDifferential differential(rig);
					const std::uint32_t enable = unit ? FBRST_VU1_T_ENABLE : FBRST_VU0_T_ENABLE;
					differential.setup = [&](int) { vu0Regs.VI[VI_FBRST].UL = enabled ? enable : 0; };
					std::string failure;
					ASSERT_EQ(differential.Compare(unit, program, 11, failure), VuDifferential::Outcome::Same) << failure;

					const std::uint32_t stopBit = unit ? VPU_STAT_VU1_T_STOP : VPU_STAT_VU0_T_STOP;
					const std::uint32_t intc = 1u << (unit ? INTC_VU1 : INTC_VU0);
					EXPECT_EQ(VuTestRig::Regs(unit).VI[VI_TPC].UL, enabled ? T_PAIR + 1 : program.Pairs()) << unit;
					EXPECT_EQ((VpuStat() & stopBit) != 0, enabled) << unit;
					EXPECT_EQ((EEHwRead32(INTC_STAT) & intc) != 0, enabled) << unit;
				}
			}
		}

		// With the code area too small for more than one block, every further block becomes an exit
		// that leaves the run and has the area reset; the program still gives the interpreter's
		// results (the area is compared with a large one through the same harness).
		TEST_F(MicroVUBlockTest, AreaTooSmallForTheNextBlockLeavesAndResets)
		{
			VuProgramWeights weights;
			weights.mBitPerMille = 150;
			std::size_t routines = 0;
			{
				CpuMicroVU0.ResetRecompiler();
				routines = static_cast<std::size_t>(microVU0.codeStart - microVU0.codeAreaStart);
			}
			const std::size_t area = routines + mVUblockWorstCase(microVU0, VUPipelineState{}) + 16;
			VuDifferential differential(rig);
			differential.setup = [&](int) { mVUcodeAreaSizeForTest = area; };
			int continued = 0;
			for (std::uint64_t seed = 1; seed <= 20; seed++)
			{
				const VuProgram program = GenerateVuProgram(0, seed, 60, weights);
				std::string failure;
				const VuDifferential::Outcome outcome = differential.Compare(0, program, seed, failure);
				ASSERT_NE(outcome, VuDifferential::Outcome::Different) << failure;
				EXPECT_LE(static_cast<std::size_t>(microVU0.codeWritePtr - microVU0.codeAreaStart), area);
				// An M bit ends a block; its continuation never fits beside the first block.
				bool mBit = false;
				for (std::uint32_t n = 0; n < program.Pairs(); n++)
					mBit = mBit || (program.words[2 * n + 1] & (1u << 29));
				continued += mBit && outcome == VuDifferential::Outcome::Same ? 1 : 0;
			}
			EXPECT_GT(continued, 10);
		}

		// The analysis records an earlier compile left behind change nothing in a later one: the
		// same program compiled in a fresh instance and over the records of 50 other compiles
		// gives the same code after its prologue (the prologue holds the block's heap address).
		TEST_F(MicroVUBlockTest, CodeDoesNotDependOnEarlierCompiles)
		{
			constexpr int unit = 1;
			const VuProgram program = GenerateVuProgram(unit, 0x94, 80);
			VuDifferential differential(rig);
			const auto compileAndCapture = [&]() {
				rig.Reset();
				differential.Seed(unit, 5);
				rig.Load(unit, program);
				EXPECT_TRUE(VuDifferential::RunRecompiler(unit));
				const std::uint8_t* entry = microVU1.codeStart;
				// MOV eax, [cyclesLeft]; SUB eax, 1; JNS rel32 over the budget exit.
				std::int32_t skip = 0;
				std::memcpy(&skip, entry + 11, 4);
				const std::uint8_t* body = entry + 15 + skip;
				return std::vector<std::uint8_t>(body, static_cast<const std::uint8_t*>(microVU1.codeWritePtr));
			};

			CpuMicroVU1.ResetRecompiler();
			const std::vector<std::uint8_t> fresh = compileAndCapture();
			ASSERT_FALSE(fresh.empty());

			for (std::uint64_t n = 0; n < 50; n++)
			{
				rig.Reset();
				differential.Seed(unit, n);
				rig.Load(unit, GenerateVuProgram(unit, 1000 + n, 200));
				ASSERT_TRUE(VuDifferential::RunRecompiler(unit));
			}
			const auto stale = std::make_unique<VUPairInfo[]>(MICRO_MAX_PAIRS);
			std::memcpy(stale.get(), microVU1.compile.pairs, sizeof(microVU1.compile.pairs));
			CpuMicroVU1.ResetRecompiler();
			std::memcpy(microVU1.compile.pairs, stale.get(), sizeof(microVU1.compile.pairs));
			EXPECT_EQ(compileAndCapture(), fresh);
		}

		// An I-bit pair loads its immediate into I; an infinity or NaN pattern becomes the largest
		// finite value of its sign while the unit's overflow option is on, and stays as it is with
		// the option off or with IbitHack (which reads the word when the code runs).
		TEST_F(MicroVUBlockTest, IBitImmediateClamp)
		{
			const struct
			{
				std::uint32_t immediate;
				bool overflow;
				bool ibitHack;
				std::uint32_t loaded;
			} cases[] = {
				{0x7f800000, true, false, 0x7f7fffff},
				{0xff800000, true, false, 0xff7fffff},
				{0x7fc00001, true, false, 0x7f7fffff},
				{0x3f800000, true, false, 0x3f800000},
				{0x7f800000, false, false, 0x7f800000},
				{0x7f800000, true, true, 0x7f800000},
			};
			for (int unit = 0; unit < 2; unit++)
			{
				for (const auto& c : cases)
				{
					rig.Reset();
					rig.SetClamp(c.overflow, c.overflow);
					CurrentConfig.Gamefixes.IbitHack = c.ibitHack;
					ResetBoth();
					VuAssembler a;
					a.Pair(ADDi(XYZW, vf(1), vf(0)));
					a.PairI(NOP(), c.immediate);
					// A second read of I must see the new value, not a copy cached before.
					a.Pair(ADDi(XYZW, vf(2), vf(0)));
					EmitVuProgramEnd(a);
					rig.Load(unit, a.Finish());
					VuTestRig::Regs(unit).VI[VI_I].UL = 0x40000000;
					ASSERT_TRUE(VuDifferential::RunRecompiler(unit));
					EXPECT_EQ(VuTestRig::Regs(unit).VI[VI_I].UL, c.loaded) << unit << " " << std::hex << c.immediate;
					// VF0.x + I: the first ADDi saw 2.0, the second the loaded value.
					EXPECT_EQ(VuTestRig::Regs(unit).VF[1].UL[0], 0x40000000u) << unit;
					if (c.loaded == 0x3f800000)
					{
						EXPECT_EQ(VuTestRig::Regs(unit).VF[2].UL[0], 0x3f800000u) << unit;
					}
				}
			}
		}

		// Edge cases of the FMAC generators that the seeded comparison cannot reach (infinities,
		// NaNs and out-of-range conversions), on the recompiler alone.
		TEST_F(MicroVUBlockTest, FmacEdgeCases)
		{
			const auto run = [&](int unit, const std::function<void(VURegisters&)>& seed, VuUpper upper) {
				rig.Reset();
				ResetBoth();
				VuAssembler a;
				a.Pair(upper);
				EmitVuProgramEnd(a);
				rig.Load(unit, a.Finish());
				seed(VuTestRig::Regs(unit));
				EXPECT_TRUE(VuDifferential::RunRecompiler(unit));
				return VuTestRig::Regs(unit);
			};
			for (int unit = 0; unit < 2; unit++)
			{
				// A register minus itself is +0 in every field even for infinities and NaNs: the
				// zero flags of those fields set, the sign flags clear.
				const VURegisters& sub = run(unit, [](VURegisters& vu) {
					vu.VF[2].UL[0] = 0x7f800000;
					vu.VF[2].UL[1] = 0xff800000;
					vu.VF[2].UL[2] = 0x7fc00000;
					vu.VF[2].UL[3] = 0xbf800000;
				}, SUB(XYZW, vf(1), vf(2), vf(2)));
				for (int f = 0; f < 4; f++)
					EXPECT_EQ(sub.VF[1].UL[f], 0u) << unit << " field " << f;
				EXPECT_EQ(sub.VI[VI_MAC].UL & 0xff, 0x0fu) << unit;
				EXPECT_EQ(sub.VI[VI_STATUS].UL & 0xc3, 0x41u) << unit;

				// FTOI0: overflow to 0x7fffffff, negative overflow and negative NaN to 0x80000000.
				const VURegisters& ftoi = run(unit, [](VURegisters& vu) {
					vu.VF[2].F[0] = 3.0e9f;
					vu.VF[2].F[1] = -3.0e9f;
					vu.VF[2].UL[2] = 0x7fc00000;
					vu.VF[2].UL[3] = 0xffc00000;
				}, FTOI0(XYZW, vf(3), vf(2)));
				EXPECT_EQ(ftoi.VF[3].UL[0], 0x7fffffffu);
				EXPECT_EQ(ftoi.VF[3].UL[1], 0x80000000u);
				EXPECT_EQ(ftoi.VF[3].UL[2], 0x7fffffffu);
				EXPECT_EQ(ftoi.VF[3].UL[3], 0x80000000u);

				const VURegisters& ftoi4 = run(unit, [](VURegisters& vu) { vu.VF[2].F[1] = 1.5f; }, FTOI4(Y, vf(3), vf(2)));
				EXPECT_EQ(ftoi4.VF[3].UL[1], 24u);
				const VURegisters& itof15 = run(unit, [](VURegisters& vu) { vu.VF[2].UL[3] = 0x8000; }, ITOF15(W, vf(3), vf(2)));
				EXPECT_EQ(itof15.VF[3].F[3], 1.0f);

				// Conversions to VF0 change nothing.
				const VURegisters& toVf0 = run(unit, [](VURegisters&) {}, ITOF0(XYZW, vf(0), vf(2)));
				EXPECT_EQ(toVf0.VF[0].UL[3], 0x3f800000u);
				EXPECT_EQ(toVf0.VF[0].UL[0], 0u);

				// CLIP: +x and -y of the newest judgement; a denormal field sets neither of its bits.
				const VURegisters& clip = run(unit, [](VURegisters& vu) {
					vu.VF[2].F[0] = 2.0f;
					vu.VF[2].F[1] = -2.0f;
					vu.VF[2].UL[2] = 0x80000001;
					vu.VF[3].F[3] = -1.0f;
					vu.VI[VI_CLIP].UL = 0;
				}, CLIP(vf(2), vf(3)));
				EXPECT_EQ(clip.VI[VI_CLIP].UL, 0x9u) << unit;

				// Without VUOverflowHack an overflowing product sets no O, OS or MAC overflow bits.
				const VURegisters& mul = run(unit, [](VURegisters& vu) {
					vu.VF[2].F[0] = 2e38f;
					vu.VF[3].F[0] = 2e38f;
				}, MUL(X, vf(4), vf(2), vf(3)));
				EXPECT_EQ(mul.VI[VI_STATUS].UL & 0x208, 0u) << unit;
				EXPECT_EQ(mul.VI[VI_MAC].UL & 0xf000, 0u) << unit;
			}
		}
		// An M-bit pair of VU0 leaves the run after itself with the unit still busy, the M mark
		// in the run flags, TPC at the next pair and a continuation state that needs every flag
		// instance; the next run goes on from there to the interpreter's results. Of two M-bit
		// pairs in a row only the first ends a block.
		TEST_F(MicroVUBlockTest, MBitExitKeepsTheUnitRunning)
		{
			for (const bool twoInARow : {false, true})
			{
				VuAssembler a;
				const VuUpper first = ADD(XYZW, vf(1), vf(2), vf(3));
				a.Pair(twoInARow ? first.M() : first);
				a.Pair(MUL(XYZW, vf(4), vf(2), vf(3)).M());
				a.Pair(ADD(XYZW, vf(5), vf(1), vf(4)));
				EmitVuProgramEnd(a);
				const VuProgram program = a.Finish();

				VuDifferential differential(rig);
				std::string failure;
				ASSERT_EQ(differential.Compare(0, program, 3, failure), VuDifferential::Outcome::Same) << failure;

				rig.Reset();
				ResetBoth();
				differential.Seed(0, 3);
				rig.Load(0, program);
				ASSERT_FALSE(VuDifferential::RunRecompiler(0, 0x7fffffff, 1));
				EXPECT_TRUE(VpuStat() & VPU_STAT_VU0_RUNNING);
				EXPECT_TRUE(vu0Regs.runFlags & VU_RUN_M_BIT);
				EXPECT_EQ(vu0Regs.VI[VI_TPC].UL, twoInARow ? 1u : 2u);
				EXPECT_EQ(microVU0.lastPipelineState.exactMatch & 7, 7);
				EXPECT_EQ(EEHwRead32(INTC_STAT), 0u);

				CpuMicroVU0.Execute(0x7fffffff);
				EXPECT_FALSE(VpuStat() & VPU_STAT_VU0_RUNNING);
				EXPECT_EQ(vu0Regs.VI[VI_TPC].UL, program.Pairs());
			}
		}

		// On the VU thread the end of a VU1 program is reported through the thread's events and
		// VPU-STAT stays as it is.
		TEST_F(MicroVUBlockTest, VuThreadModeEndNotifiesInsteadOfClearingTheBusyBit)
		{
			rig.Reset();
			CurrentConfig.Cpu.Recompiler.EnableVU1 = true;
			CurrentConfig.Speedhacks.vuThread = true;
			ResetBoth();
			VuAssembler a;
			a.Pair(ADD(XYZW, vf(1), vf(2), vf(3)));
			EmitVuProgramEnd(a);
			rig.Load(1, a.Finish());
			vu1Regs.VI[VI_TPC].UL = 0;
			VpuStat() = VPU_STAT_VU1_RUNNING;
			CpuMicroVU1.Execute(100000);
			EXPECT_EQ(VpuStat(), VPU_STAT_VU1_RUNNING);
			EXPECT_TRUE(vu1Thread.PendingEventsForTest() & VU_Thread::EVENT_VU1_END);
			EXPECT_EQ(vu1Regs.VI[VI_TPC].UL, 7u);
			VpuStat() = 0;
			CurrentConfig.Cpu.Recompiler.EnableVU1 = false;
			CurrentConfig.Speedhacks.vuThread = false;
			ResetBoth();
			rig.Reset();
		}
		// A block that starts at the last pair of micro memory goes on at pair 0, and the program
		// is recorded as two ranges split at the end of memory.
		TEST_F(MicroVUBlockTest, BlockAtTheLastPairWrapsAndSplitsItsRange)
		{
			constexpr std::uint32_t LAST = VU0_MEMORY_SIZE / 8 - 1;
			VuAssembler end;
			end.Pair(ADD(XYZW, vf(5), vf(1), vf(2)));
			EmitVuProgramEnd(end);
			const VuProgram tail = end.Finish();
			VuAssembler last(LAST);
			last.Pair(ADD(XYZW, vf(1), vf(2), vf(3)));
			const VuProgram first = last.Finish();
			VuDifferential differential(rig);
			const auto prepare = [&] {
				rig.Reset();
				differential.Seed(0, 9);
				rig.Load(0, first);
				rig.Load(0, tail);
			};
			prepare();
			rig.Start(0, LAST);
			ASSERT_TRUE(rig.RunToEnd(0));
			const VuVector interpreted[2] = {vu0Regs.VF[1], vu0Regs.VF[5]};

			prepare();
			ResetBoth();
			vu0Regs.VI[VI_TPC].UL = LAST;
			vu0Regs.startPc = LAST * 8;
			VpuStat() |= VPU_STAT_VU0_RUNNING;
			CpuMicroVU0.Execute(100000);
			EXPECT_FALSE(VpuStat() & VPU_STAT_VU0_RUNNING);
			EXPECT_EQ(vu0Regs.VI[VI_TPC].UL, tail.Pairs());
			for (int f = 0; f < 4; f++)
			{
				EXPECT_EQ(vu0Regs.VF[1].UL[f], interpreted[0].UL[f]);
				EXPECT_EQ(vu0Regs.VF[5].UL[f], interpreted[1].UL[f]);
			}
			const std::vector<CoveredRange>& ranges = *microVU0.currentProgram->ranges;
			ASSERT_EQ(ranges.size(), 2u);
			EXPECT_EQ(ranges[0].start, 0);
			EXPECT_EQ(ranges[0].end, static_cast<std::int32_t>(tail.Pairs() * 8));
			EXPECT_EQ(ranges[1].start, static_cast<std::int32_t>(LAST * 8));
			EXPECT_EQ(ranges[1].end, static_cast<std::int32_t>(VU0_MEMORY_SIZE));
		}

		// With IbitHack the I immediates are read from micro memory when the code runs and are
		// holes in the program's ranges: a program whose immediates change is still the cached
		// one, and runs with the new values.
		TEST_F(MicroVUBlockTest, IbitHackLeavesTheImmediatesOutOfTheProgram)
		{
			rig.Reset();
			CurrentConfig.Gamefixes.IbitHack = true;
			ResetBoth();
			const auto program = [](std::uint32_t immediate) {
				VuAssembler a;
				a.Pair(NOP());
				a.PairI(NOP(), immediate);
				a.Pair(ADDi(XYZW, vf(1), vf(0)));
				EmitVuProgramEnd(a);
				return a.Finish();
			};
			rig.Load(1, program(0x3f800000));
			ASSERT_TRUE(VuDifferential::RunRecompiler(1));
			EXPECT_EQ(vu1Regs.VI[VI_I].UL, 0x3f800000u);
			const std::int32_t programs = microVU1.programCount;
			const std::vector<CoveredRange>& ranges = *microVU1.currentProgram->ranges;
			for (const CoveredRange& r : ranges)
				EXPECT_FALSE(r.start <= 8 && 12 <= r.end) << r.start << "-" << r.end;

			rig.Load(1, program(0x40400000));
			ASSERT_TRUE(VuDifferential::RunRecompiler(1));
			EXPECT_EQ(microVU1.programCount, programs);
			EXPECT_EQ(vu1Regs.VI[VI_I].UL, 0x40400000u);
			EXPECT_EQ(vu1Regs.VF[1].UL[0], 0x40400000u);
			EXPECT_EQ(vu1Regs.VF[1].UL[3], 0x40800000u);
		}

		// A run entered with a one-pair block kind (the pair after a branch whose delay slot held
		// the E bit) compiles that pair alone and ends the program after it.
		TEST_F(MicroVUBlockTest, OnePairBlockKindEndsAfterItsPair)
		{
			rig.Reset();
			ResetBoth();
			VuAssembler a;
			a.Pair(ADD(XYZW, vf(1), vf(2), vf(3)));
			a.Pair(ADD(XYZW, vf(4), vf(2), vf(3)));
			EmitVuProgramEnd(a);
			rig.Load(1, a.Finish());
			vu1Regs.VF[1] = {};
			vu1Regs.VF[4] = {};
			vu1Regs.VF[2].F[0] = 1.0f;
			vu1Regs.VF[3].F[0] = 2.0f;
			microVU1.lastPipelineState.blockKind = 1;
			LogCapture log;
			vu1Regs.VI[VI_TPC].UL = 0;
			VpuStat() |= VPU_STAT_VU1_RUNNING;
			CpuMicroVU1.Execute(100000);
			EXPECT_FALSE(VpuStat() & VPU_STAT_VU1_RUNNING);
			EXPECT_EQ(vu1Regs.VI[VI_TPC].UL, 1u);
			EXPECT_EQ(vu1Regs.VF[1].F[0], 3.0f);
			EXPECT_EQ(vu1Regs.VF[4].F[0], 0.0f);
			EXPECT_FALSE(log.contains("Possible infinite compiling loop!"));
		}
		// ITOF, FTOI and ABS to VF0 emit nothing in the code pass.
		TEST_F(MicroVUBlockTest, ConversionsToVf0EmitNothing)
		{
			const auto emittedBytes = [&](VuUpper upper) {
				MicroVUSnippet snippet;
				MicroVUState& mVU = microVU1;
				mVU.regAlloc->Reset();
				mVU.compile.pc = 1;
				mVU.compile.pairs[0] = {};
				mVU.codeWord = upper.word;
				const std::uint8_t* const before = x86Emitter::GetOutputPointer();
				mVUcallUpper(mVU, MICRO_PASS_EMIT);
				const std::ptrdiff_t bytes = x86Emitter::GetOutputPointer() - before;
				mVUflushAllRegs(*mVU.regAlloc, true);
				return bytes;
			};
			EXPECT_EQ(emittedBytes(ITOF4(XYZW, vf(0), vf(2))), 0);
			EXPECT_EQ(emittedBytes(FTOI12(XY, vf(0), vf(2))), 0);
			EXPECT_EQ(emittedBytes(ABS(W, vf(0), vf(2))), 0);
			EXPECT_GT(emittedBytes(ABS(W, vf(1), vf(2))), 0);
		}
		// The pair after an E bit still runs; the program ends after it. (Its results are still
		// in flight at the end, where the two engines count cycles differently: registers only.)
		TEST_F(MicroVUBlockTest, EBitDelaySlotRuns)
		{
			for (int unit = 0; unit < 2; unit++)
			{
				VuAssembler a;
				for (int n = 0; n < 4; n++)
					a.Pair(NOP());
				a.Pair(NOP().E());
				a.Pair(ADD(XYZW, vf(1), vf(2), vf(3)), MOVE(XYZW, vf(4), vf(2)));
				a.Pair(ADD(XYZW, vf(5), vf(2), vf(3)));
				const VuProgram program = a.Finish();
				VuDifferential differential(rig);
				const auto prepare = [&] {
					rig.Reset();
					differential.Seed(unit, 21);
					rig.Load(unit, program);
				};
				prepare();
				const VuVector seeded5 = VuTestRig::Regs(unit).VF[5];
				rig.Start(unit, 0);
				ASSERT_TRUE(rig.RunToEnd(unit));
				const VuVector interpreted[2] = {VuTestRig::Regs(unit).VF[1], VuTestRig::Regs(unit).VF[4]};

				prepare();
				ResetBoth();
				ASSERT_TRUE(VuDifferential::RunRecompiler(unit));
				const VURegisters& vu = VuTestRig::Regs(unit);
				EXPECT_EQ(vu.VI[VI_TPC].UL, 6u);
				for (int f = 0; f < 4; f++)
				{
					EXPECT_EQ(vu.VF[1].UL[f], interpreted[0].UL[f]) << unit;
					EXPECT_EQ(vu.VF[4].UL[f], interpreted[1].UL[f]) << unit;
					EXPECT_EQ(vu.VF[5].UL[f], seeded5.UL[f]) << unit;
				}
			}
		}

		// A program range beyond micro memory is reported and clamped to its end: nothing past
		// micro memory is recorded or copied.
		TEST_F(MicroVUBlockTest, RangeBeyondMicroMemoryIsClamped)
		{
			rig.Reset();
			ResetBoth();
			VuAssembler a;
			a.Pair(NOP());
			EmitVuProgramEnd(a);
			rig.Load(0, a.Finish());
			ASSERT_TRUE(VuDifferential::RunRecompiler(0));
			LogCapture log;
			mVUtrackProgramRange(microVU0, 0x800, true);
			mVUtrackProgramRange(microVU0, 0x3000, false);
			EXPECT_TRUE(log.contains("microVU0: PC outside of VU memory PC=0x3000"));
			const CoveredRange& front = microVU0.currentProgram->ranges->front();
			EXPECT_EQ(front.start, 0x800);
			EXPECT_EQ(front.end, static_cast<std::int32_t>(VU0_MEMORY_SIZE));
		}
	} // namespace
} // namespace kvex::test::mvu
