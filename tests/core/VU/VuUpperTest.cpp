// The upper (FMAC) instructions, run as programs on both units: the vector arithmetic, MAX and
// MINI, OPMSUB, ABS and the empty encodings; the accumulator forms and OPMULA; the conversions and
// CLIP; and, for seeded random normal operands, every arithmetic form against host single
// arithmetic with one rounding per operation under the unit's control word.

#include "core/Config/OlvixConfig.h"
#include "core/VU/VUflags.h"

#include "VuTestRig.h"
#include "VuTestVectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <random>
#include <string>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::vu;
	using namespace kvex::test::vufloat;
	using namespace kvex::test::vuvectors;

	// MAC bits of lane x ... w for zero, sign, underflow and overflow.
	constexpr std::uint32_t ZX = 1u << 3, ZY = 1u << 2, ZW = 1u << 0;
	// Each flag kind owns one nibble of the MAC register with lane x in its top bit: zero in bits
	// 0-3, sign in 4-7, underflow in 8-11 and overflow in 12-15. Sign of lane x is therefore bit 7
	// and sign of lane w is bit 4.
	constexpr std::uint32_t SX = 1u << 7;
	constexpr std::uint32_t OX = 1u << 15;

	using Program = std::function<void(VuAssembler&)>;

	// One instruction with the E bit, and its delay slot.
	Program One(VuUpper upper)
	{
		// The upper word is captured by value, because the returned program runs later, after the
		// argument of this call is gone. The NOP fills the slot that still executes after the pair
		// with the E bit.
		return [upper](VuAssembler& a) {
			a.Pair(upper.E());
			a.Pair(NOP());
		};
	}

	// One table entry for RunCases. The tables fill it by position and often leave off the tail,
	// so the trailing bare booleans and control word in an entry depend on the field order here.
	struct Case
	{
		std::string name;
		// May be empty, in which case the program starts from the state the rig's reset leaves.
		std::function<void(VURegisters&)> setup;
		// Must end itself with an E bit and a delay slot; RunCases adds neither.
		Program program;
		// The record before the run (after setup), the record after, the unit.
		std::function<void(const VURegisters&, const VURegisters&, int)> check;
		// vu0Overflow, vu1Overflow.
		bool vu0_overflow = true;
		bool vu1_overflow = true;
		std::uint32_t control_word = vucontrol::DEFAULT;
		// Copied to the global configuration for every case, so a case that leaves it out runs
		// with the fix off even after one that turned it on.
		bool add_sub_hack = false;
	};

	VuVector Vec(float x, float y, float z, float w)
	{
		return {{x, y, z, w}};
	}

	// Takes bit patterns instead of floats, so NaN payloads, denormals and integers reach the
	// lanes without passing through host arithmetic.
	VuVector Raw(std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w)
	{
		VuVector v;
		v.UL[0] = x;
		v.UL[1] = y;
		v.UL[2] = z;
		v.UL[3] = w;
		return v;
	}

	class VuUpperInstructions : public testing::Test
	{
	protected:
		// Runs each case from a fresh reset, first on VU0 and then on VU1. The same check serves
		// both units, so an expectation that differs between them has to look at the unit number
		// it is given.
		void RunCases(const std::vector<Case>& cases)
		{
			for (const Case& c : cases)
			{
				for (int unit = 0; unit < 2; unit++)
				{
					SCOPED_TRACE(fmt::format("{} (VU{})", c.name, unit));
					// The reset comes first, then the clamp options, control word and game fix,
					// and only then the case's own setup, so setup has the last say on the
					// registers.
					rig.Reset();
					rig.SetClamp(c.vu0_overflow, c.vu1_overflow);
					rig.SetControlWord(unit, c.control_word);
					CurrentConfig.Gamefixes.VuAddSubHack = c.add_sub_hack;
					VURegisters& vu = VuTestRig::Regs(unit);
					if (c.setup)
						c.setup(vu);
					VuAssembler a;
					c.program(a);
					rig.Load(unit, a.Finish());
					// A copy by value, taken after setup and loading. The name vu stays a
					// reference to the live record, so after the run the two hold the old and the
					// new state.
					const VURegisters before = vu;
					rig.Start(unit, 0);
					// A program that does not reach its end leaves this function at once, and the
					// remaining cases are not run. Mismatches found by a check do not stop the
					// loop.
					ASSERT_TRUE(rig.RunToEnd(unit));
					c.check(before, vu, unit);
					if (HasFailure())
						ADD_FAILURE() << VuTestRig::DumpState(unit);
				}
			}
		}

		VuTestRig rig;
	};

	// A program of registers and flags that must come through unchanged.
	void Unchanged(const VURegisters& before, const VURegisters& after, int)
	{
		for (std::uint32_t r = 0; r < 32; r++)
			EXPECT_TRUE(SameVector(before.VF[r], after.VF[r])) << "VF" << r << ": " << ShowVector(after.VF[r]);
		EXPECT_TRUE(SameVector(before.ACC, after.ACC)) << ShowVector(after.ACC);
		EXPECT_EQ(after.macFlag, before.macFlag);
		EXPECT_EQ(after.statusFlag, before.statusFlag);
		EXPECT_EQ(after.clipFlag, before.clipFlag);
	}

	// Gives every writable register, ACC and the flags a nonzero value, so a stray write or clear
	// is visible. Lanes x and w differ from register to register: VF1 is (1.5, -2, 3.25, 1) and
	// VF2 is (3, -2, 3.25, 2).
	void Busy(VURegisters& vu)
	{
		// Starts at 1 because VF0 is the constant (0, 0, 0, 1).
		for (std::uint32_t r = 1; r < 32; r++)
			vu.VF[r] = Vec(1.5f * static_cast<float>(r), -2.0f, 3.25f, static_cast<float>(r));
		vu.ACC = Vec(7.0f, 8.0f, 9.0f, 10.0f);
		vu.macFlag = 0x5a5a;
		vu.statusFlag = 0x3c;
		vu.clipFlag = 0x123456;
		vu.VI[VI_I].F = 3.0f;
		vu.VI[VI_Q].F = 5.0f;
	}

	// Fixed cases come first, then generated ones for the ADDi fix under both rounding modes, and
	// last the encodings that must do nothing.
	TEST_F(VuUpperInstructions, ArithmeticMinMaxAndEmptyEncodings)
	{
		std::vector<Case> cases = {
			{"ADDx with no dest bit writes nothing and clears MAC and status",
				[](VURegisters& vu) {
					vu.VF[3] = Vec(1, 2, 3, 4);
					vu.macFlag = 0xffff;
					vu.statusFlag = 0xfff;
				},
				One(ADDbc(NONE, vf(3), vf(1), vf(2), Lane::x)),
				[](const VURegisters& before, const VURegisters& vu, int) {
					EXPECT_TRUE(SameVector(vu.VF[3], before.VF[3]));
					EXPECT_EQ(vu.macFlag, 0u);
					EXPECT_EQ(vu.statusFlag, 0u);
				}},
			{"ADD to VF0 changes nothing but still sets the flags",
				[](VURegisters& vu) { vu.VF[1] = Vec(-1, 0, 2, 3); },
				One(ADD(XYZW, vf(0), vf(1), vf(2))),
				[](const VURegisters&, const VURegisters& vu, int) {
					EXPECT_TRUE(SameVector(vu.VF[0], Vec(0, 0, 0, 1)));
					// The flags follow the sums -1 + 0 in x and 0 + 0 in y, although the result
					// itself is discarded.
					EXPECT_EQ(vu.macFlag, SX | ZY);
					EXPECT_EQ(vu.statusFlag, VU_STATUS_Z | VU_STATUS_S);
				}},
			{"MAX and MINI to VF0 change nothing", Busy,
				[](VuAssembler& a) {
					a.Pair(MAX(XYZW, vf(0), vf(1), vf(2)));
					a.Pair(MINIbc(XYZW, vf(0), vf(1), vf(2), Lane::y));
					a.Pair(MAXi(XYZW, vf(0), vf(1)).E());
					a.Pair(NOP());
				},
				Unchanged},
			{"MAX and MINI leave the flags as they were", Busy,
				[](VuAssembler& a) {
					a.Pair(MAX(XYZW, vf(3), vf(1), vf(2)));
					a.Pair(MINIi(XZ, vf(4), vf(1)).E());
					a.Pair(NOP());
				},
				[](const VURegisters& before, const VURegisters& vu, int) {
					EXPECT_EQ(vu.macFlag, before.macFlag);
					EXPECT_EQ(vu.statusFlag, before.statusFlag);
					// Lane by lane the larger of (1.5, -2, 3.25, 1) and (3, -2, 3.25, 2).
					EXPECT_TRUE(SameVector(vu.VF[3], Vec(3.0f, -2.0f, 3.25f, 2.0f))) << ShowVector(vu.VF[3]);
					// Only x and z are written, against I = 3: min(1.5, 3) = 1.5 and min(3.25, 3)
					// = 3. Lanes y and w still hold the -2 and 4 from Busy.
					EXPECT_TRUE(SameVector(vu.VF[4], Vec(1.5f, -2.0f, 3.0f, 4.0f))) << ShowVector(vu.VF[4]);
				}},
			{"an infinite operand acts as the largest value while vu0Overflow is on, on both units",
				[](VURegisters& vu) {
					vu.VF[1].UL[0] = POS_INF;
					vu.VF[2].UL[0] = NEG_MAX;
				},
				One(ADD(X, vf(3), vf(1), vf(2))),
				[](const VURegisters&, const VURegisters& vu, int) {
					// The infinity is taken as the largest value, and adding its exact negative
					// gives +0. VU1 gives the same answer with its own option off, so the operand
					// side follows vu0Overflow alone.
					EXPECT_EQ(vu.VF[3].UL[0], POS_ZERO);
					EXPECT_EQ(vu.macFlag, ZX);
				},
				true, false},
			{"with vu0Overflow off an infinite operand enters the arithmetic",
				[](VURegisters& vu) {
					vu.VF[1].UL[0] = POS_INF;
					vu.VF[2].UL[0] = NEG_MAX;
				},
				One(ADD(X, vf(3), vf(1), vf(2))),
				[](const VURegisters&, const VURegisters& vu, int) {
					EXPECT_EQ(vu.VF[3].UL[0], POS_INF);
					EXPECT_EQ(vu.macFlag, OX);
				},
				false, false},
			{"denormal operands act as zeros of their sign",
				[](VURegisters& vu) {
					vu.VF[1] = Raw(NEG_DENORMAL, POS_DENORMAL, 0, 0);
					vu.VF[2] = Raw(Bits(5.0f), NEG_DENORMAL, 0, 0);
				},
				[](VuAssembler& a) {
					a.Pair(MUL(X, vf(3), vf(1), vf(2)));
					a.Pair(ADD(Y, vf(4), vf(1), vf(2)).E());
					a.Pair(NOP());
				},
				[](const VURegisters&, const VURegisters& vu, int) {
					EXPECT_EQ(vu.VF[3].UL[0], NEG_ZERO);
					// +0 + -0 is +0 toward zero.
					EXPECT_EQ(vu.VF[4].UL[1], POS_ZERO);
					// MAC holds the result of the last FMAC instruction only. The ADD wrote just
					// y, so the bits the earlier MUL raised for x are gone.
					EXPECT_EQ(vu.macFlag, ZY);
				}},
			{"MAX and MINI of +0 and -0",
				[](VURegisters& vu) {
					// The two lanes hold the zeros in opposite order, so the result cannot depend
					// on which operand comes first: -0 ranks below +0 either way.
					vu.VF[1] = Raw(POS_ZERO, NEG_ZERO, 0, 0);
					vu.VF[2] = Raw(NEG_ZERO, POS_ZERO, 0, 0);
				},
				[](VuAssembler& a) {
					a.Pair(MAX(XY, vf(3), vf(1), vf(2)));
					a.Pair(MINI(XY, vf(4), vf(1), vf(2)).E());
					a.Pair(NOP());
				},
				[](const VURegisters&, const VURegisters& vu, int) {
					EXPECT_EQ(vu.VF[3].UL[0], POS_ZERO);
					EXPECT_EQ(vu.VF[3].UL[1], POS_ZERO);
					EXPECT_EQ(vu.VF[4].UL[0], NEG_ZERO);
					EXPECT_EQ(vu.VF[4].UL[1], NEG_ZERO);
				}},
			{"MAX and MINI order negative values and NaN patterns",
				[](VURegisters& vu) {
					// The order is that of sign and magnitude bits, not of IEEE comparison: a
					// positive NaN pattern ranks above 1.0 and a negative one below -1.0. A host
					// comparison, false for any NaN, would not give these results.
					vu.VF[1] = Raw(Bits(-1.0f), POS_QNAN, NEG_QNAN, Bits(-2.0f));
					vu.VF[2] = Raw(Bits(-2.0f), Bits(1.0f), Bits(-1.0f), NEG_INF);
				},
				[](VuAssembler& a) {
					a.Pair(MAX(XYZW, vf(3), vf(1), vf(2)));
					a.Pair(MINI(XYZW, vf(4), vf(1), vf(2)).E());
					a.Pair(NOP());
				},
				[](const VURegisters&, const VURegisters& vu, int) {
					EXPECT_TRUE(SameVector(vu.VF[3], Raw(Bits(-1.0f), POS_QNAN, Bits(-1.0f), Bits(-2.0f)))) << ShowVector(vu.VF[3]);
					EXPECT_TRUE(SameVector(vu.VF[4], Raw(Bits(-2.0f), Bits(1.0f), NEG_QNAN, NEG_INF))) << ShowVector(vu.VF[4]);
				}},
			{"OPMSUB writes x, y and z whatever dest says; w and its MAC bits stay",
				[](VURegisters& vu) {
					vu.VF[1] = Vec(1, 2, 3, 100);
					vu.VF[2] = Vec(4, 5, 6, 100);
					vu.VF[3] = Vec(0, 0, 0, 7);
					vu.ACC = Vec(10, 20, 30, 40);
					vu.macFlag = 0x1111;
				},
				One(OPMSUB(vf(3), vf(1), vf(2), NONE)),
				[](const VURegisters&, const VURegisters& vu, int) {
					// Each lane is ACC minus a crosswise product: x = 10 - 2 * 6 = -2, y = 20 - 3
					// * 4 = 8, z = 30 - 1 * 5 = 25. Lane w keeps 7.
					EXPECT_TRUE(SameVector(vu.VF[3], Vec(-2, 8, 25, 7))) << ShowVector(vu.VF[3]);
					// 0x1111 is the w bit of each of the four flag kinds. They survive, and the
					// negative x adds its sign bit.
					EXPECT_EQ(vu.macFlag, 0x1111u | SX);
					// Status summarises the whole MAC register, so the surviving w bits alone
					// raise all four of its low bits.
					EXPECT_EQ(vu.statusFlag, 0xfu);
					EXPECT_TRUE(SameVector(vu.ACC, Vec(10, 20, 30, 40)));
				}},
			{"ABS to VF0 changes nothing; ABS clears the sign only",
				[](VURegisters& vu) { vu.VF[1] = Raw(NEG_ZERO, 0xffc00001, Bits(-3.5f), NEG_INF); },
				[](VuAssembler& a) {
					a.Pair(ABS(XYZW, vf(0), vf(1)));
					a.Pair(ABS(XYZ, vf(3), vf(1)).E());
					a.Pair(NOP());
				},
				[](const VURegisters&, const VURegisters& vu, int) {
					EXPECT_TRUE(SameVector(vu.VF[0], Vec(0, 0, 0, 1)));
					// The NaN pattern keeps its low bits and loses only the sign. Lane w is
					// outside dest, so it stays 0 although the source holds an infinity.
					EXPECT_TRUE(SameVector(vu.VF[3], Raw(POS_ZERO, 0x7fc00001, Bits(3.5f), 0))) << ShowVector(vu.VF[3]);
				}},
			{"an I form in an I-bit pair reads I from before the pair",
				[](VURegisters& vu) {
					vu.VI[VI_I].F = 2.0f;
					vu.VF[1] = Vec(1, 1, 1, 1);
				},
				[](VuAssembler& a) {
					a.PairI(MAXi(X, vf(3), vf(1)), 9.0f);
					a.PairI(MULi(X, vf(4), vf(1)).E(), 11.0f);
					a.Pair(NOP());
				},
				[](const VURegisters&, const VURegisters& vu, int) {
					EXPECT_EQ(vu.VF[3].F[0], 2.0f);
					EXPECT_EQ(vu.VF[4].F[0], 9.0f);
					EXPECT_EQ(vu.VI[VI_I].F, 11.0f);
				}},
		};

		// The ADDi game fix: an operand 25 binary orders below the other counts as zero.
		const float one = 1.0f;
		// The constant is 2^-25. The factor 1.5 makes the sum fall three quarters of a step below
		// 1.0, where a step is 2^-24, so truncation and rounding to nearest both give 0x3f7fffff.
		// A plain 2^-25 would be a tie, which nearest resolves to 1.0, the same as with the fix.
		const float below25 = -1.5f * 2.98023224e-08f;
		// The constant is 2^-24, so the sum lies one and a half steps below 1.0. Truncation gives
		// 0x3f7ffffe, and nearest breaks the tie to the same even pattern, so one expected value
		// serves both words.
		const float below24 = -1.5f * 5.96046448e-08f;
		for (const bool hack : {false, true})
		{
			for (const std::uint32_t word : {vucontrol::DEFAULT, vucontrol::NEAREST})
			{
				const std::string suffix = fmt::format(" (fix {}, word {:#x})", hack ? "on" : "off", word);
				Case add25{"ADDi with exponents 25 apart" + suffix,
					[one, below25](VURegisters& vu) {
						vu.VF[1].F[0] = one;
						vu.VI[VI_I].F = below25;
					},
					One(ADDi(X, vf(3), vf(1))),
					[hack](const VURegisters&, const VURegisters& vu, int) {
						EXPECT_EQ(vu.VF[3].UL[0], hack ? Bits(1.0f) : 0x3f7fffffu);
					}};
				add25.add_sub_hack = hack;
				add25.control_word = word;
				cases.push_back(add25);

				Case small_fs{"ADDi with a small fs 25 orders down" + suffix,
					[below25](VURegisters& vu) {
						vu.VF[1].F[0] = -below25;
						vu.VI[VI_I].F = -1.0f;
					},
					One(ADDi(X, vf(3), vf(1))),
					[hack](const VURegisters&, const VURegisters& vu, int) {
						EXPECT_EQ(vu.VF[3].UL[0], hack ? Bits(-1.0f) : 0xbf7fffffu);
					}};
				small_fs.add_sub_hack = hack;
				small_fs.control_word = word;
				cases.push_back(small_fs);

				// One order closer the fix must not act, so the expectation is the same with it on
				// or off.
				Case add24{"ADDi with exponents 24 apart" + suffix,
					[one, below24](VURegisters& vu) {
						vu.VF[1].F[0] = one;
						vu.VI[VI_I].F = below24;
					},
					One(ADDi(X, vf(3), vf(1))),
					[](const VURegisters&, const VURegisters& vu, int) { EXPECT_EQ(vu.VF[3].UL[0], 0x3f7ffffeu); }};
				add24.add_sub_hack = hack;
				add24.control_word = word;
				cases.push_back(add24);

				// No other form consults the fix: each of these would give 1.0 if it did.
				Case others{"SUBi, MADDi, ADDAi and ADDq ignore the fix" + suffix,
					[one, below25](VURegisters& vu) {
						vu.VF[1].F[0] = one;
						vu.VI[VI_Q].F = below25;
						vu.ACC.F[0] = one;
					},
					[below25](VuAssembler& a) {
						a.PairI(NOP(), -below25);
						a.Pair(SUBi(X, vf(3), vf(1)));
						a.PairI(NOP(), below25);
						// Has to precede ADDAi, which replaces the ACC value of 1.0 that this sum
						// starts from. In the other order VF5 would come out one pattern lower.
						a.Pair(MADDi(X, vf(5), vf(1)));
						a.Pair(ADDAi(X, vf(1)));
						a.Pair(ADDq(X, vf(4), vf(1)).E());
						a.Pair(NOP());
					},
					[](const VURegisters&, const VURegisters& vu, int) {
						EXPECT_EQ(vu.VF[3].UL[0], 0x3f7fffffu);
						EXPECT_EQ(vu.VF[5].UL[0], 0x3f7fffffu);
						EXPECT_EQ(vu.ACC.UL[0], 0x3f7fffffu);
						EXPECT_EQ(vu.VF[4].UL[0], 0x3f7fffffu);
					}};
				others.add_sub_hack = hack;
				others.control_word = word;
				cases.push_back(others);
			}
		}

		// Encodings that name no instruction, and NOP.
		for (const std::uint32_t opcode : {0x30u, 0x33u, 0x36u, 0x3bu})
			cases.push_back({fmt::format("upper opcode {:#x}", opcode), Busy, One(UpperWord(0x01ef7bc0u | opcode)), Unchanged});
		// The table number goes in the two lowest bits beside 0x3c and the index starts at bit 6.
		// Table 1 with index 12 gives 0x01ef7b3d.
		for (std::uint32_t table = 0; table < 4; table++)
		{
			for (const std::uint32_t index : {12u, 20u, 31u})
			{
				cases.push_back({fmt::format("sub-table {} index {}", table, index), Busy,
					One(UpperWord(0x01ef7800u | (index << 6) | 0x3c | table)), Unchanged});
			}
		}
		// Index 10 is expected to be empty for table 3 alone, so it stands outside the loop above.
		cases.push_back({"table 3 index 10", Busy, One(UpperWord(0x01ef7800u | (10 << 6) | 0x3f)), Unchanged});
		cases.push_back({"NOP", Busy, One(NOP()), Unchanged});

		RunCases(cases);
	}

	// The same rules for results written to ACC, plus the cases where the old ACC is itself an
	// operand.
	TEST_F(VuUpperInstructions, AccumulatorForms)
	{
		const std::vector<Case> cases = {
			{"dest 0 writes no ACC lane and clears MAC and status, the divider's bits too",
				[](VURegisters& vu) {
					vu.ACC = Vec(1, 2, 3, 4);
					vu.macFlag = 0xffff;
					vu.statusFlag = VU_STATUS_I | VU_STATUS_D | 0xf;
				},
				[](VuAssembler& a) {
					a.Pair(ADDAbc(NONE, vf(1), vf(2), Lane::y));
					a.Pair(MADDA(NONE, vf(1), vf(2)).E());
					a.Pair(NOP());
				},
				[](const VURegisters&, const VURegisters& vu, int) {
					EXPECT_TRUE(SameVector(vu.ACC, Vec(1, 2, 3, 4)));
					EXPECT_EQ(vu.macFlag, 0u);
					EXPECT_EQ(vu.statusFlag, 0u);
				}},
			{"SUBAx of a register with itself is +0; ADDAx doubles",
				[](VURegisters& vu) { vu.VF[1] = Vec(3.7f, 1.25f, 0, 0); },
				[](VuAssembler& a) {
					a.Pair(ADDAbc(Y, vf(1), vf(1), Lane::y));
					a.Pair(SUBAbc(X, vf(1), vf(1), Lane::x).E());
					a.Pair(NOP());
				},
				[](const VURegisters&, const VURegisters& vu, int) {
					// The subtraction writes x only, so the 2.5 that the addition before it left
					// in y is still there to check.
					EXPECT_EQ(vu.ACC.UL[0], POS_ZERO);
					EXPECT_EQ(vu.ACC.F[1], 2.5f);
					EXPECT_EQ(vu.macFlag, ZX);
				}},
			{"ADDA of +inf and -inf with vu0Overflow off: a NaN, clamped by the unit's own option",
				[](VURegisters& vu) {
					vu.VF[1].UL[0] = POS_INF;
					vu.VF[2].UL[0] = NEG_INF;
				},
				One(ADDA(X, vf(1), vf(2))),
				[](const VURegisters&, const VURegisters& vu, int unit) {
					// The host's default NaN is negative; VU1's result clamp is on here, VU0's off.
					EXPECT_EQ(vu.ACC.UL[0], unit == 1 ? NEG_MAX : NEG_QNAN);
					// Both units report overflow and sign for the NaN; only the stored value
					// depends on the result clamp.
					EXPECT_EQ(vu.macFlag, OX | SX);
				},
				false, true},
			// Rounding to nearest, the product overflows to infinity (toward zero it would stop at
			// the largest value).
			{"with vu0Overflow on an infinity enters as the largest value and MULA overflows again",
				[](VURegisters& vu) {
					vu.VF[1].UL[0] = POS_INF;
					vu.VF[2].UL[0] = POS_INF;
				},
				One(MULA(X, vf(1), vf(2))),
				[](const VURegisters&, const VURegisters& vu, int) {
					EXPECT_EQ(vu.ACC.UL[0], POS_MAX);
					// The clamp changes the stored value, not the report: overflow is flagged
					// although ACC ends as a finite number.
					EXPECT_EQ(vu.macFlag, OX);
					EXPECT_EQ(vu.statusFlag, VU_STATUS_O);
				},
				true, true, vucontrol::NEAREST},
			{"a denormal operand is a signed zero",
				[](VURegisters& vu) {
					vu.VF[1].UL[0] = NEG_DENORMAL;
					vu.VF[2].F[0] = 2.0f;
				},
				One(MULAbc(X, vf(1), vf(2), Lane::x)),
				[](const VURegisters&, const VURegisters& vu, int) {
					EXPECT_EQ(vu.ACC.UL[0], NEG_ZERO);
					EXPECT_EQ(vu.macFlag, ZX | SX);
				}},
			{"MADDA with dest x uses the conditioned old ACC.x and leaves the other lanes",
				[](VURegisters& vu) {
					// The pattern in x is a denormal, which counts as zero, so the result is 0 + 2
					// * 3 = 6.
					vu.ACC = Raw(0x00000005, Bits(7.0f), Bits(8.0f), Bits(9.0f));
					vu.VF[1].F[0] = 2.0f;
					vu.VF[2].F[0] = 3.0f;
					vu.macFlag = 0xffff;
				},
				One(MADDA(X, vf(1), vf(2))),
				[](const VURegisters&, const VURegisters& vu, int) {
					EXPECT_TRUE(SameVector(vu.ACC, Vec(6, 7, 8, 9))) << ShowVector(vu.ACC);
					// The bits of the lanes outside dest are cleared too, unlike the w bits under
					// OPMULA.
					EXPECT_EQ(vu.macFlag, 0u);
				}},
			{"MSUBAi subtracts the product from ACC",
				[](VURegisters& vu) {
					vu.ACC = Vec(10, 10, 10, 10);
					vu.VF[1] = Vec(1, 2, 3, 4);
					vu.VI[VI_I].F = 3.0f;
				},
				One(MSUBAi(XYZW, vf(1))),
				[](const VURegisters&, const VURegisters& vu, int) {
					// 10 - 3 * (1, 2, 3, 4). Only w goes negative, which is MAC bit 4.
					EXPECT_TRUE(SameVector(vu.ACC, Vec(7, 4, 1, -2))) << ShowVector(vu.ACC);
					EXPECT_EQ(vu.macFlag, 1u << 4);
				}},
			{"OPMULA writes ACC.x, y and z whatever dest says; w bits survive",
				[](VURegisters& vu) {
					vu.VF[1] = Vec(1, 2, 3, 50);
					vu.VF[2] = Vec(4, 5, 6, 60);
					vu.ACC = Vec(0, 0, 0, 9);
					vu.macFlag = 0x1111;
				},
				One(OPMULA(vf(1), vf(2), NONE)),
				[](const VURegisters&, const VURegisters& vu, int) {
					// The crosswise products alone: x = 2 * 6, y = 3 * 4, z = 1 * 5. The old ACC.w
					// of 9 stays.
					EXPECT_TRUE(SameVector(vu.ACC, Vec(12, 12, 5, 9))) << ShowVector(vu.ACC);
					EXPECT_EQ(vu.macFlag, 0x1111u);
					EXPECT_EQ(vu.statusFlag, 0xfu);
				}},
			{"the q forms read Q as the pipeline left it, not a divide in flight",
				[](VURegisters& vu) {
					vu.VI[VI_Q].F = 3.0f;
					vu.VF[1] = Vec(1, 1, 1, 1);
					vu.VF[2] = Vec(2, 2, 2, 2);
				},
				[](VuAssembler& a) {
					// 1 / 2 begins in the same program just before Q is read, so the ADDAq must
					// still see the 3 from setup: 1 + 3 = 4.
					a.Pair(NOP(), DIV(vf(1), Lane::x, vf(2), Lane::x));
					a.Pair(ADDAq(X, vf(1)).E());
					a.Pair(NOP());
				},
				[](const VURegisters&, const VURegisters& vu, int) {
					EXPECT_EQ(vu.ACC.F[0], 4.0f);
					// The end of the program retired the divide.
					EXPECT_EQ(vu.VI[VI_Q].F, 0.5f);
				}},
		};
		RunCases(cases);
	}

	// Conversions between float and fixed point, where the number in the name is the count of
	// fraction bits, and the history that CLIP builds in its flag register.
	TEST_F(VuUpperInstructions, ConversionsAbsAndClip)
	{
		constexpr float TWO_27 = 134217728.0f;
		std::vector<Case> cases = {
			{"ITOF, FTOI and ABS to VF0 change nothing", Busy,
				[](VuAssembler& a) {
					a.Pair(ITOF0(XYZW, vf(0), vf(1)));
					a.Pair(FTOI4(XYZW, vf(0), vf(1)));
					a.Pair(ABS(XYZW, vf(0), vf(2)).E());
					a.Pair(NOP());
				},
				Unchanged},
			{"FTOI saturates at 2^31, infinities and NaNs by their sign",
				[TWO_27](VURegisters& vu) {
					// FTOI4 scales by 16, so 2^27 becomes 2^31, one too large for a signed word,
					// while -2^31 just fits. 2147483520 is the largest float below 2^31 and
					// converts exactly. Scaling 1e36 by 4096 exceeds the float range itself and
					// must still saturate.
					vu.VF[1] = Vec(TWO_27, -TWO_27, 2147483520.0f, 1.0e36f);
					vu.VF[2] = Raw(POS_QNAN, NEG_QNAN, POS_INF, NEG_INF);
				},
				[](VuAssembler& a) {
					a.Pair(FTOI4(XY, vf(3), vf(1)));
					a.Pair(FTOI0(Z, vf(3), vf(1)));
					a.Pair(FTOI12(W, vf(3), vf(1)));
					a.Pair(FTOI15(XYZW, vf(4), vf(2)).E());
					a.Pair(NOP());
				},
				[](const VURegisters&, const VURegisters& vu, int) {
					EXPECT_TRUE(SameVector(vu.VF[3], Raw(0x7fffffff, 0x80000000, 0x7fffff80, 0x7fffffff))) << ShowVector(vu.VF[3]);
					EXPECT_TRUE(SameVector(vu.VF[4], Raw(0x7fffffff, 0x80000000, 0x7fffffff, 0x80000000))) << ShowVector(vu.VF[4]);
				}},
			{"ITOF15 of 32768 is exactly 1.0; ITOF4 and ITOF12 scale", [](VURegisters& vu) { vu.VF[1] = Raw(32768, 16, 0xfffff000, 0); },
				[](VuAssembler& a) {
					// 32768 / 2^15 and 16 / 2^4 are both 1, and 0xfffff000 is -4096, which over
					// 2^12 is -1.
					a.Pair(ITOF15(X, vf(3), vf(1)));
					a.Pair(ITOF4(Y, vf(3), vf(1)));
					a.Pair(ITOF12(Z, vf(3), vf(1)).E());
					a.Pair(NOP());
				},
				[](const VURegisters&, const VURegisters& vu, int) {
					EXPECT_TRUE(SameVector(vu.VF[3], Vec(1.0f, 1.0f, -1.0f, 0.0f))) << ShowVector(vu.VF[3]);
				}},
			{"ITOF and FTOI work lane by lane on one register", [](VURegisters& vu) { vu.VF[1] = Raw(3, 0xfffffffd, 7, 9); },
				[](VuAssembler& a) {
					// Source and destination are the same register, and the second conversion
					// reads what the first wrote: 3 becomes 3.0, then 3 * 16 = 48. Lane z stops
					// after the first step and w is never touched.
					a.Pair(ITOF0(XYZ, vf(1), vf(1)));
					a.Pair(FTOI4(XY, vf(1), vf(1)).E());
					a.Pair(NOP());
				},
				[](const VURegisters&, const VURegisters& vu, int) {
					EXPECT_TRUE(SameVector(vu.VF[1], Raw(48, static_cast<std::uint32_t>(-48), Bits(7.0f), 9))) << ShowVector(vu.VF[1]);
				}},
			{"CLIP with ft.w zero or denormal compares against 0x007fffff",
				[](VURegisters& vu) {
					// Only 1.0 exceeds the threshold. The denormal 0x00000005 lies below it and -0
					// has no magnitude, so bit 0 is the only one set.
					vu.VF[1] = Raw(Bits(1.0f), 0x00000005, NEG_ZERO, 0);
					vu.VF[2] = Raw(0, 0, 0, 0x00000003);
				},
				One(CLIP(vf(1), vf(2))),
				[](const VURegisters&, const VURegisters& vu, int) { EXPECT_EQ(vu.clipFlag, 1u); }},
			{"CLIP of ±0 sets no bit", [](VURegisters& vu) { vu.VF[1] = Raw(POS_ZERO, NEG_ZERO, POS_ZERO, 0); },
				One(CLIP(vf(1), vf(0))), [](const VURegisters&, const VURegisters& vu, int) { EXPECT_EQ(vu.clipFlag, 0u); }},
			{"CLIP of NaN patterns and against an infinite w",
				[](VURegisters& vu) {
					vu.VF[1] = Raw(POS_QNAN, Bits(-5.0f), POS_ZERO, 0);
					vu.VF[2] = Raw(NEG_QNAN, Bits(2.0f), POS_MAX, Bits(1.0f));
					vu.VF[3] = Raw(POS_MAX, NEG_MAX, Bits(1.0e30f), POS_INF);
				},
				[](VuAssembler& a) {
					// Each CLIP shifts the register up by six and puts its own bits at the bottom,
					// so after three the first result sits in bits 12-17 and the last in bits 0-5.
					// Each register also supplies its own w as the limit.
					a.Pair(CLIP(vf(1), vf(1)));
					a.Pair(CLIP(vf(2), vf(2)));
					a.Pair(CLIP(vf(3), vf(3)).E());
					a.Pair(NOP());
				},
				[](const VURegisters&, const VURegisters& vu, int) {
					// fs.x +NaN: bit 0; fs.y -5 < -0: bit 3 (VF1.w is 0, so the threshold is 0x007fffff).
					// fs.x -NaN: bit 1; fs.y 2 > 1: bit 2; fs.z max > 1: bit 4. Nothing beats +inf.
					EXPECT_EQ(vu.clipFlag, ((0x09u << 6 | 0x16u) << 6) | 0u);
				}},
			{"four CLIPs keep the first result in bits 18-23; a fifth pushes it out",
				[](VURegisters& vu) {
					vu.VF[1] = Vec(5, 0, 0, 0);
					vu.VF[2] = Vec(0, 0, 0, 1);
				},
				[](VuAssembler& a) {
					// 5 > 1 sets bit 0. The CLIPs of VF0 add no bits of their own and serve only
					// to shift.
					a.Pair(CLIP(vf(1), vf(2)));
					a.Pair(CLIP(vf(0), vf(2)));
					a.Pair(CLIP(vf(0), vf(2)));
					a.Pair(CLIP(vf(0), vf(2)).E());
					// The delay slot runs as well, making this the fifth. Its shift would take the
					// first result from bit 18 to bit 24, past the end of the 24-bit register.
					a.Pair(CLIP(vf(0), vf(2)));
				},
				[](const VURegisters&, const VURegisters& vu, int) { EXPECT_EQ(vu.clipFlag, 0u); }},
			{"four CLIPs keep the first result in bits 18-23",
				[](VURegisters& vu) {
					vu.VF[1] = Vec(5, 0, 0, 0);
					vu.VF[2] = Vec(0, 0, 0, 1);
				},
				[](VuAssembler& a) {
					a.Pair(CLIP(vf(1), vf(2)));
					a.Pair(CLIP(vf(0), vf(2)));
					a.Pair(CLIP(vf(0), vf(2)).E());
					a.Pair(CLIP(vf(0), vf(2)));
				},
				[](const VURegisters&, const VURegisters& vu, int) {
					// Three shifts of six after the first CLIP move its bit 0 to bit 18.
					EXPECT_EQ(vu.clipFlag, 1u << 18);
					EXPECT_EQ(vu.VI[VI_CLIP].UL, 1u << 18);
				}},
		};

		// Conversions that depend on the rounding mode, or must not.
		for (const std::uint32_t word : {vucontrol::DEFAULT, vucontrol::NEAREST})
		{
			// Rounding to nearest would turn 1.99 into 2, so the same answer under both words
			// shows that the control word is not consulted.
			Case ftoi{fmt::format("FTOI0 truncates toward zero (word {:#x})", word),
				[](VURegisters& vu) { vu.VF[1] = Vec(1.99f, -1.99f, 0.5f, -0.5f); }, One(FTOI0(XYZW, vf(3), vf(1))),
				[](const VURegisters&, const VURegisters& vu, int) {
					EXPECT_TRUE(SameVector(vu.VF[3], Raw(1, static_cast<std::uint32_t>(-1), 0, 0))) << ShowVector(vu.VF[3]);
				}};
			ftoi.control_word = word;
			cases.push_back(ftoi);

			Case itof{fmt::format("ITOF0 of 0x7fffffff rounds by the control word (word {:#x})", word),
				[](VURegisters& vu) { vu.VF[1].UL[0] = 0x7fffffff; }, One(ITOF0(X, vf(3), vf(1))),
				[word](const VURegisters&, const VURegisters& vu, int) {
					// 0x7fffffff needs 31 significant bits and a float has 24. Truncation stops at
					// 2147483520 and nearest goes up to 2^31.
					EXPECT_EQ(vu.VF[3].F[0], word == vucontrol::NEAREST ? 2147483648.0f : 2147483520.0f);
				}};
			itof.control_word = word;
			cases.push_back(itof);
		}
		RunCases(cases);
	}

	// Seeded random normal operands with normal results: every ADD, SUB, MUL, MADD and MSUB form
	// (vector, broadcast, I, Q, to a VF register or ACC), every dest mask, fd aliasing fs or ft,
	// equals host single arithmetic with one rounding per operation under the unit's word.
	TEST_F(VuUpperInstructions, ArithmeticMatchesHostSinglePrecision)
	{
		// Trials draw these by casting random() % 5, and the draw for Form uses % 4. A new
		// enumerator needs the matching modulus changed, as well as a branch in encode.
		enum class Op
		{
			Add,
			Sub,
			Mul,
			Madd,
			Msub,
		};
		enum class Form
		{
			Vector,
			Broadcast,
			I,
			Q,
		};

		const auto encode = [](Op op, Form form, bool acc, Dest dest, Vf fd, Vf fs, Vf ft, Lane bc) -> kvex::test::VuUpper {
			if (acc)
			{
				switch (form)
				{
					case Form::Vector: return (op == Op::Add ? ADDA : op == Op::Sub ? SUBA : op == Op::Mul ? MULA : op == Op::Madd ? MADDA : MSUBA)(dest, fs, ft);
					case Form::Broadcast: return (op == Op::Add ? ADDAbc : op == Op::Sub ? SUBAbc : op == Op::Mul ? MULAbc : op == Op::Madd ? MADDAbc : MSUBAbc)(dest, fs, ft, bc);
					case Form::I: return (op == Op::Add ? ADDAi : op == Op::Sub ? SUBAi : op == Op::Mul ? MULAi : op == Op::Madd ? MADDAi : MSUBAi)(dest, fs);
					case Form::Q: return (op == Op::Add ? ADDAq : op == Op::Sub ? SUBAq : op == Op::Mul ? MULAq : op == Op::Madd ? MADDAq : MSUBAq)(dest, fs);
				}
			}
			switch (form)
			{
				case Form::Vector: return (op == Op::Add ? ADD : op == Op::Sub ? SUB : op == Op::Mul ? MUL : op == Op::Madd ? MADD : MSUB)(dest, fd, fs, ft);
				case Form::Broadcast: return (op == Op::Add ? ADDbc : op == Op::Sub ? SUBbc : op == Op::Mul ? MULbc : op == Op::Madd ? MADDbc : MSUBbc)(dest, fd, fs, ft, bc);
				case Form::I: return (op == Op::Add ? ADDi : op == Op::Sub ? SUBi : op == Op::Mul ? MULi : op == Op::Madd ? MADDi : MSUBi)(dest, fd, fs);
				case Form::Q: return (op == Op::Add ? ADDq : op == Op::Sub ? SUBq : op == Op::Mul ? MULq : op == Op::Madd ? MADDq : MSUBq)(dest, fd, fs);
			}
			return NOP();
		};

		// The reference result. The product is rounded to single before the sum is rounded again;
		// a fused multiply-add would round once and could differ in the last bit.
		const auto compute = [](Op op, float s, float t, float acc) {
			switch (op)
			{
				case Op::Add: return s + t;
				case Op::Sub: return s - t;
				case Op::Mul: return s * t;
				case Op::Madd:
				{
					const float product = s * t;
					return product + acc;
				}
				case Op::Msub:
				{
					const float product = s * t;
					return acc - product;
				}
			}
			return 0.0f;
		};

		const auto is_normal = [](float v) { return std::fpclassify(v) == FP_NORMAL; };

		// Fixed so that a failure can be repeated. Any draw added or removed below changes every
		// later trial.
		const std::uint32_t seed = 0x83;
		std::mt19937 random(seed);
		// Exponent fields run from 107 to 147, so magnitudes lie from 2^-20 to just under 2^21.
		// Products stay between 2^-40 and 2^42, far from overflow and underflow, which leaves
		// exact cancellation to zero as the way a result can fail to be normal.
		const auto normal = [&] {
			const std::uint32_t sign = (random() & 1) << 31;
			const std::uint32_t exponent = 127 - 20 + random() % 41;
			return Bits(0.0f) | sign | (exponent << 23) | (random() & 0x7fffff);
		};

		int checked = 0;
		for (int trial = 0; trial < 4000; trial++)
		{
			const int unit = trial & 1;
			const Op op = static_cast<Op>(random() % 5);
			const Form form = static_cast<Form>(random() % 4);
			const bool acc = (random() % 3) == 0;
			const Dest dest = static_cast<Dest>(trial % 16);
			const Lane bc = static_cast<Lane>(random() % 4);
			const std::uint32_t word = (random() & 1) ? vucontrol::DEFAULT : vucontrol::NEAREST;
			// Registers are drawn from 1 to 31, leaving out VF0. The ft below lies 1 to 30 places
			// past fs and wraps from 31 to 1, so it never equals fs.
			const Vf fs = vf(1 + random() % 31);
			// A register less fs itself would be zero.
			Vf ft = vf(1 + (fs.n + random() % 30) % 31);
			Vf fd = vf(1 + random() % 31);
			// About a third of the trials alias fd with fs and another third with ft, where an
			// early write to the destination could spoil a source still to be read.
			switch (random() % 3)
			{
				case 0: fd = fs; break;
				case 1: fd = ft; break;
				default: break;
			}

			rig.Reset();
			rig.SetControlWord(unit, word);
			VURegisters& vu = VuTestRig::Regs(unit);
			// Operands whose every lane result is normal.
			VuVector expected;
			for (int attempt = 0;; attempt++)
			{
				// Bounds the search for usable operands, so a fault in drawing them ends the test
				// instead of hanging it.
				ASSERT_LT(attempt, 100);
				for (std::uint32_t r = 1; r < 32; r++)
					vu.VF[r] = Raw(normal(), normal(), normal(), normal());
				vu.ACC = Raw(normal(), normal(), normal(), normal());
				vu.VI[VI_I].UL = normal();
				vu.VI[VI_Q].UL = normal();
				const VuVector s = vu.VF[fs.n];
				const VuVector t = vu.VF[ft.n];
				// The one value shared by all lanes. The vector form also lands on Q here but does
				// not use it.
				const std::uint32_t scalar = form == Form::Broadcast ? t.UL[static_cast<int>(bc)] : form == Form::I ? vu.VI[VI_I].UL : vu.VI[VI_Q].UL;
				// Starts as the old destination, so the lanes outside dest are expected to keep
				// their contents. It has to be taken before the run overwrites them.
				expected = acc ? vu.ACC : vu.VF[fd.n];
				bool all_normal = true;
				{
					// The inner block limits the unit's rounding mode to the host arithmetic
					// below; the object is gone before the program is assembled and run.
					const ScopedHostControlWord host(word);
					for (int lane = 0; lane < 4; lane++)
					{
						// The mask has x in bit 3 and w in bit 0, so a dest of 0b1010 selects x
						// and z.
						if (!(dest & (8 >> lane)))
							continue;
						const float operand = Value(form == Form::Vector ? t.UL[lane] : scalar);
						// Results go to a separate vector, so s, the operand and ACC are still the
						// old values for every lane, even when the destination is one of them.
						const float r = compute(op, s.F[lane], operand, vu.ACC.F[lane]);
						all_normal = all_normal && is_normal(r);
						expected.F[lane] = r;
					}
				}
				if (all_normal)
					break;

			}

			VuAssembler a;
			a.Pair(encode(op, form, acc, dest, fd, fs, ft, bc).E());
			a.Pair(NOP());
			rig.Load(unit, a.Finish());
			rig.Start(unit, 0);
			ASSERT_TRUE(rig.RunToEnd(unit));

			// With every result normal, no zero, underflow or overflow bit can be due, and the
			// sign bits are the whole of MAC. Lane x maps to bit 7 and w to bit 4.
			std::uint32_t mac = 0;
			for (int lane = 0; lane < 4; lane++)
			{
				if ((dest & (8 >> lane)) && (expected.UL[lane] & VU_FLOAT_SIGN))
					mac |= 1u << (4 + 3 - lane);
			}
			const VuVector& got = acc ? vu.ACC : vu.VF[fd.n];
			const std::string what = fmt::format("seed {:#x} trial {} VU{} op {} form {} acc {} dest {:x} fd {} fs {} ft {} word {:#x}",
				seed, trial, unit, static_cast<int>(op), static_cast<int>(form), acc, static_cast<int>(dest), fd.n, fs.n, ft.n, word);
			ASSERT_TRUE(SameVector(got, expected)) << what << "\n  got  " << ShowVector(got) << "\n  want " << ShowVector(expected);
			ASSERT_EQ(vu.macFlag, mac) << what;
			// Status carries a single sign bit however many lanes are negative, and is zero when
			// none is, including when dest is empty.
			ASSERT_EQ(vu.statusFlag, mac ? VU_STATUS_S : 0u) << what;
			checked++;
		}
		EXPECT_EQ(checked, 4000);
	}
} // namespace
