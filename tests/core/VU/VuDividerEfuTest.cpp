// The divider (DIV, SQRT, RSQRT into Q) and the elementary functions (into P): the worked values
// as exact bit patterns, a table of edge operands against a host model of the VU's float rules
// (operands conditioned, no NaN or infinity while vu0Overflow is on, denormals flushed) under the
// units' default control word and under round to nearest, the I and D bits, and the latency
// after which Q and P change, read through the Q forms and MFP.

#include "core/Config/OlvixConfig.h"
#include "core/VU/VUflags.h"

#include "VuTestRig.h"
#include "VuTestVectors.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <random>
#include <string>
#include <vector>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::vu;
	using namespace kvex::test::vufloat;
	using namespace kvex::test::vuvectors;

	constexpr std::uint32_t I_BIT = 0x10;
	constexpr std::uint32_t D_BIT = 0x20;
	constexpr std::uint32_t STICKY_SHIFT = 6;
	constexpr std::uint32_t STICKY_I_D = (I_BIT | D_BIT) << STICKY_SHIFT;

	constexpr std::uint32_t WithSticky(std::uint32_t flags)
	{
		return flags | (flags << STICKY_SHIFT);
	}
	constexpr std::uint32_t SIGN = 0x80000000;
	constexpr std::uint32_t MAGNITUDE = 0x7fffffff;

	// The host model: written from the VU's rules, not from the core's code.
	struct VuFloatModel
	{
		// When set, an infinity or NaN is replaced by the largest finite value of the same sign.
		// When clear, both pass through with their bits unchanged. Denormals are flushed either
		// way.
		bool clamp;

		// Applies the unit's operand rule to raw bits, keeping the sign in each case: 0x80000001
		// becomes 0x80000000, and with the clamp on 0xffc00000 becomes 0xff7fffff. A second pass
		// changes nothing, so conditioned values can be passed in again.
		std::uint32_t Condition(std::uint32_t v) const
		{
			const std::uint32_t exponent = (v >> 23) & 0xff;
			if (exponent == 0)
				return v & SIGN;
			if (exponent == 0xff && clamp)
				return (v & SIGN) | POS_MAX;
			return v;
		}

		float F(std::uint32_t v) const { return Value(Condition(v)); }
		// Results follow the same rule as operands, so an overflow to infinity turns into the
		// largest value under the clamp and a denormal result becomes a signed zero.
		std::uint32_t Result(float r) const { return Condition(Bits(r)); }

		// Needs a conditioned value, because the magnitude bits of a raw denormal are not zero
		// although the unit treats it as zero.
		static bool IsZero(std::uint32_t conditioned) { return (conditioned & MAGNITUDE) == 0; }
		static bool IsNan(std::uint32_t v) { return (v & 0x7f800000) == 0x7f800000 && (v & 0x7fffff) != 0; }
		// Leaves out -0 and negative NaNs, which must not set I, but accepts negative infinity.
		static bool IsNegativeNumber(std::uint32_t v) { return (v & SIGN) && !IsZero(v) && !IsNan(v); }

		struct Out
		{
			std::uint32_t value;
			std::uint32_t flags;
		};

		// A zero divisor is answered before the host divides: the result is the largest value
		// whatever the clamp, signed by the exclusive or of both signs. For -1 / +0 that is
		// 0xff7fffff with D, and for -0 / +0 the same bits with I. An unclamped NaN over zero has
		// non-zero magnitude bits, so it sets D.
		Out Div(std::uint32_t a, std::uint32_t b) const
		{
			const std::uint32_t n = Condition(a), d = Condition(b);
			if (IsZero(d))
				return {((n ^ d) & SIGN) | POS_MAX, IsZero(n) ? I_BIT : D_BIT};
			return {Result(Value(n) / Value(d)), 0};
		}

		Out Sqrt(std::uint32_t b) const
		{
			const std::uint32_t t = Condition(b);
			return {Result(std::sqrt(Value(t & MAGNITUDE))), IsNegativeNumber(t) ? I_BIT : 0};
		}

		// The sign of b matters only when b is zero. Otherwise the root is of its magnitude and
		// the result takes its sign from a alone: 1 / sqrt(-4) is +0.5 with I. Zero over the root
		// of zero gives a signed zero here, where Div would give the largest value.
		Out Rsqrt(std::uint32_t a, std::uint32_t b) const
		{
			const std::uint32_t n = Condition(a), d = Condition(b);
			const std::uint32_t sign = (n ^ d) & SIGN;
			if (IsZero(d))
				return IsZero(n) ? Out{sign, I_BIT | D_BIT} : Out{sign | POS_MAX, D_BIT};
			const float root = std::sqrt(Value(d & MAGNITUDE));
			return {Result(Value(n) / root), IsNegativeNumber(d) ? I_BIT : 0};
		}

		// Powers by repeated multiplication, so that the model does not share the library's pow.
		static double Power(double d, int n)
		{
			double p = 1.0;
			for (int i = 0; i < n; i++)
				p *= d;
			return p;
		}

		// Sums odd powers from 3 to 15 onto a linear term, then adds pi/4. The linear product is
		// rounded to single precision before it is widened, and the powers are summed in double.
		// Changing a width or the order of the additions can change the last bit.
		float Atan(float a) const
		{
			static constexpr std::uint32_t TERMS[] = {0xbeaaa61c, 0x3e4c40a6, 0xbe0e6c63, 0x3dc577df, 0xbd6501c4, 0x3cb31652,
				0xbb84d7e7};
			const double d = a;
			double t = static_cast<double>(a * Value(0x3f7ffff5));
			int n = 3;
			for (const std::uint32_t term : TERMS)
			{
				t = static_cast<double>(Value(term)) * Power(d, n) + t;
				n += 2;
			}
			// There are two roundings here, one when the sum is narrowed and one when pi/4 is
			// added. An argument of 0 leaves the sum at 0 and returns 0x3f490fdb exactly.
			return Value(Result(static_cast<float>(t) + Value(0x3f490fdb)));
		}

		// The linear coefficient is exactly 1, so the sum starts at the argument itself and adds
		// powers 3, 5, 7 and 9. The argument is not brought into a period first.
		float Sin(float v) const
		{
			static constexpr std::uint32_t TERMS[] = {0xbe2aaaa4, 0x3c08873e, 0xb94fb21f, 0x362e9c14};
			const double d = v;
			double t = d;
			int n = 3;
			for (const std::uint32_t term : TERMS)
			{
				t = static_cast<double>(Value(term)) * Power(d, n) + t;
				n += 2;
			}
			// Large arguments overflow at this narrowing, not earlier: for 1e10 the ninth power is
			// 1e90, which a double holds and a float does not. The rounding mode then decides
			// between infinity and the largest value, and Result applies the clamp.
			return Value(Result(static_cast<float>(t)));
		}

		// Computes e to the minus v. The polynomial, with powers up to 6, approximates e^(v/4);
		// its fourth power is e^v, and the reciprocal gives the result. For v = 1 the steps are
		// about 1.284, 2.718 and 0.368.
		float Exp(float v) const
		{
			static constexpr std::uint32_t TERMS[] = {0x3b29d3ff, 0x3933e553, 0x36b63510, 0x353961ac};
			const double d = v;
			double t = static_cast<double>(v * Value(0x3e7fffa8) + 1.0f);
			t = (d * d) * static_cast<double>(Value(0x3d0007f4)) + t;
			int n = 3;
			for (const std::uint32_t term : TERMS)
				t = static_cast<double>(Value(term)) * Power(d, n++) + t;
			// The polynomial is narrowed before it is raised to the fourth power and the power is
			// narrowed again, so both roundings reach the reciprocal.
			const float q = static_cast<float>(t);
			const float r = static_cast<float>(Power(q, 4));
			return 1.0f / Value(Result(r));
		}
	};

	// Counts the representable steps between two bit patterns. 0x3f7fffff and 0x3f800000 are 1
	// apart, +0 and -0 are 0 apart, and infinity lies one step beyond the largest finite value.
	// NaN patterns get a distance too, so callers handle NaNs separately.
	std::uint32_t UlpDistance(std::uint32_t a, std::uint32_t b)
	{
		// Sign-magnitude to a monotonic integer line.
		const auto line = [](std::uint32_t v) -> std::int64_t {
			return (v & SIGN) ? -static_cast<std::int64_t>(v & MAGNITUDE) : static_cast<std::int64_t>(v);
		};
		// The widest gap, between 0x7fffffff and 0xffffffff, is 0xfffffffe. The subtraction needs
		// 64 bits, but the result fits in 32.
		return static_cast<std::uint32_t>(std::llabs(line(a) - line(b)));
	}

	// Used in two ways: the divider test runs the full square of these values, 22 by 22 pairs, and
	// the random test picks single entries. An added value therefore lengthens the first test and
	// changes which entries the second one picks.
	constexpr std::uint32_t EDGE_VALUES[] = {POS_ZERO, NEG_ZERO, POS_DENORMAL, NEG_DENORMAL, POS_LARGEST_DENORMAL,
		0x00800000, 0x3f800000, 0xbf800000, 0x40000000, 0x40800000, 0xc0800000, 0x40400000, 0x3eaaaaab, 0x0d8a3c21,
		0x71a2b3c4, POS_MAX, NEG_MAX, POS_INF, NEG_INF, POS_QNAN, NEG_QNAN, POS_SNAN};

	constexpr std::uint32_t CONTROL_WORDS[] = {vucontrol::DEFAULT, vucontrol::NEAREST};

	class VuDividerEfu : public testing::Test
	{
	protected:
		// One test runs many cases on the same rig, so the tests call Reset before each new row or
		// configuration to keep registers and flags from carrying over.
		VuTestRig rig;
	};

	// Executes single instructions and reads pendingQ, the value waiting to become Q, so latency
	// plays no part here.
	TEST_F(VuDividerEfu, DividerWorkedValues)
	{
		struct Row
		{
			const char* name;
			int op; // 0 DIV, 1 SQRT, 2 RSQRT
			// SQRT has no fs operand, so its rows put 0 there.
			std::uint32_t fs, ft;
			bool clamp;
			std::uint32_t q;
			std::uint32_t flags;
		};
		const Row rows[] = {
			{"DIV 1 / 0", 0, 0x3f800000, POS_ZERO, true, 0x7f7fffff, D_BIT},
			{"DIV -1 / +0", 0, 0xbf800000, POS_ZERO, true, 0xff7fffff, D_BIT},
			{"DIV 1 / -0", 0, 0x3f800000, NEG_ZERO, true, 0xff7fffff, D_BIT},
			{"DIV 0 / 0", 0, POS_ZERO, POS_ZERO, true, 0x7f7fffff, I_BIT},
			{"DIV -0 / 0 keeps the quotient's sign", 0, NEG_ZERO, POS_ZERO, true, 0xff7fffff, I_BIT},
			{"DIV by a denormal divides by zero", 0, 0x3f800000, POS_DENORMAL, true, 0x7f7fffff, D_BIT},
			{"DIV of a denormal by zero is 0 / 0", 0, NEG_DENORMAL, POS_ZERO, true, 0xff7fffff, I_BIT},
			{"DIV NaN / 0 counts the NaN as non-zero", 0, POS_QNAN, POS_ZERO, false, 0x7f7fffff, D_BIT},
			{"DIV 4 / 2", 0, 0x40800000, 0x40000000, true, 0x40000000, 0},
			{"DIV +inf / 2 clamped", 0, POS_INF, 0x40000000, true, 0x7effffff, 0},
			{"DIV +inf / 2 unclamped", 0, POS_INF, 0x40000000, false, POS_INF, 0},
			{"DIV of an underflowing quotient gives a zero", 0, 0x00800000, 0x40000000, true, POS_ZERO, 0},
			{"SQRT -4", 1, 0, 0xc0800000, true, 0x40000000, I_BIT},
			{"SQRT -0 sets nothing", 1, 0, NEG_ZERO, true, POS_ZERO, 0},
			{"SQRT of a negative denormal is +0 without I", 1, 0, NEG_DENORMAL, true, POS_ZERO, 0},
			{"SQRT 4", 1, 0, 0x40800000, true, 0x40000000, 0},
			{"RSQRT 0 / sqrt(0)", 2, POS_ZERO, POS_ZERO, true, POS_ZERO, I_BIT | D_BIT},
			{"RSQRT -0 / sqrt(0) keeps the sign", 2, NEG_ZERO, POS_ZERO, true, NEG_ZERO, I_BIT | D_BIT},
			{"RSQRT 1 / sqrt(0)", 2, 0x3f800000, POS_ZERO, true, 0x7f7fffff, D_BIT},
			{"RSQRT -1 / sqrt(0)", 2, 0xbf800000, POS_ZERO, true, 0xff7fffff, D_BIT},
			{"RSQRT 1 / sqrt(-4)", 2, 0x3f800000, 0xc0800000, true, 0x3f000000, I_BIT},
			{"RSQRT 1 / sqrt(4)", 2, 0x3f800000, 0x40800000, true, 0x3f000000, 0},
		};
		for (int unit = 0; unit < 2; unit++)
		{
			for (const Row& r : rows)
			{
				SCOPED_TRACE(fmt::format("{} (VU{})", r.name, unit));
				rig.Reset();
				rig.SetClamp(r.clamp, r.clamp);
				const ScopedHostControlWord control(vucontrol::DEFAULT);
				VURegisters& vu = VuTestRig::Regs(unit);
				// The operands sit in different registers and different lanes, z and y, so an
				// instruction that ignored its lane selector would miss the row's values.
				vu.VF[1].UL[2] = r.fs;
				vu.VF[2].UL[1] = r.ft;
				// Left by an earlier divider instruction; each one clears I, D, IS and DS first and
				// sets its flags with their sticky copies (retiring ORs those into STATUS).
				vu.statusFlag = I_BIT | D_BIT | STICKY_I_D | 0x3c1;
				const VuLower l = r.op == 0 ? DIV(vf(1), Lane::z, vf(2), Lane::y)
								: r.op == 1 ? SQRT(vf(2), Lane::y)
											: RSQRT(vf(1), Lane::z, vf(2), Lane::y);
				Exec(unit, l);
				EXPECT_EQ(vu.pendingQ.UL, r.q) << fmt::format("{:08x}", vu.pendingQ.UL);
				// The seeded status is 0xff1. The four divider bits are replaced and the other
				// bits, 0x3c1, must survive: DIV 4 / 2 leaves 0x3c1, and DIV 1 / 0 leaves 0xbe1.
				EXPECT_EQ(vu.statusFlag, 0x3c1 | WithSticky(r.flags));
			}
		}
	}

	TEST_F(VuDividerEfu, DividerMatchesTheHostModelOverEdgeOperands)
	{
		for (const std::uint32_t word : CONTROL_WORDS)
		{
			for (const bool clamp : {true, false})
			{
				for (int unit = 0; unit < 2; unit++)
				{
					rig.Reset();
					// The second setting gets the opposite value on purpose. The model is built
					// from the first one for both units, so the test also shows that the second
					// has no influence on the divider.
					rig.SetClamp(clamp, !clamp);
					// This word stays in force while the model computes as well, so the host's own
					// divisions and roots round the same way as the instruction under test.
					const ScopedHostControlWord control(word);
					const VuFloatModel model{clamp};
					VURegisters& vu = VuTestRig::Regs(unit);
					for (const std::uint32_t a : EDGE_VALUES)
					{
						for (const std::uint32_t b : EDGE_VALUES)
						{
							vu.VF[3].UL[0] = a;
							vu.VF[4].UL[3] = b;
							const VuFloatModel::Out expected[] = {model.Div(a, b), model.Sqrt(b), model.Rsqrt(a, b)};
							const VuLower ops[] = {DIV(vf(3), Lane::x, vf(4), Lane::w), SQRT(vf(4), Lane::w),
								RSQRT(vf(3), Lane::x, vf(4), Lane::w)};
							for (int op = 0; op < 3; op++)
							{
								// Cleared before each instruction so that the status afterwards is
								// exactly what this one set.
								vu.statusFlag = 0;
								Exec(unit, ops[op]);
								const std::string what = fmt::format("VU{} op {} {:08x} {:08x} control {:04x} clamp {}", unit,
									op, a, b, word, clamp);
								// Compares bits, not numbers: -0 differs from +0, and with the
								// clamp off a NaN has to match in sign and payload.
								ASSERT_EQ(vu.pendingQ.UL, expected[op].value)
									<< what << fmt::format(": {:08x} vs {:08x}", vu.pendingQ.UL, expected[op].value);
								ASSERT_EQ(vu.statusFlag, WithSticky(expected[op].flags)) << what;
							}
						}
					}
				}
			}
		}
	}

	// A third is inexact: the control word decides the last bit. The engine loads the unit's own
	// word for the run, whatever the caller's is.
	TEST_F(VuDividerEfu, DividerRoundsByTheUnitsControlWord)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			// The bits of 1/3 beyond the mantissa are 1010 and so on, more than half a unit.
			// Rounding toward zero drops them and ends in ...aaa, while rounding to nearest goes
			// up to ...aab.
			for (const auto& [word, expected] : {std::pair{vucontrol::DEFAULT, 0x3eaaaaaau}, std::pair{vucontrol::NEAREST, 0x3eaaaaabu}})
			{
				rig.Reset();
				rig.SetControlWord(unit, word);
				VURegisters& vu = VuTestRig::Regs(unit);
				vu.VF[1].F[0] = 1.0f;
				vu.VF[1].F[1] = 3.0f;
				VuAssembler a;
				a.Pair(NOP(), DIV(vf(1), Lane::x, vf(1), Lane::y));
				// Holds the program until the quotient is in Q, so it cannot end with the division
				// still in flight.
				a.Pair(NOP(), WAITQ());
				// The pair after the one with the E bit still executes, which is why another NOP
				// pair follows.
				a.Pair(NOP().E(), LowerNOP());
				a.Pair(NOP());
				rig.Load(unit, a.Finish());
				// The caller gets the opposite word, so a run that kept it would produce the other
				// of the two expected values.
				const ScopedHostControlWord caller(word == vucontrol::DEFAULT ? vucontrol::NEAREST : vucontrol::DEFAULT);
				rig.Start(unit, 0);
				ASSERT_TRUE(rig.RunToEnd(unit));
				EXPECT_EQ(vu.VI[VI_Q].UL, expected) << fmt::format("VU{} control {:04x}", unit, word);
			}
		}
	}

	TEST_F(VuDividerEfu, ElementaryFunctionWorkedValues)
	{
		struct Row
		{
			const char* name;
			// A plain function pointer, so that functions with and without a lane operand share
			// one table.
			VuLower (*op)(Vf, Lane);
			// fs as x, y, z, w; the single-lane functions read lane y.
			std::uint32_t x, y, z, w;
			bool clamp;
			std::uint32_t p;
			// Comes last with a default, so only the rows that need rounding to nearest have to
			// name it.
			std::uint32_t control = vucontrol::DEFAULT;
		};
		// These wrappers drop the lane argument. They must stay without captures, since only such
		// lambdas convert to the function pointer in Row.
		const auto esadd = [](Vf fs, Lane) { return ESADD(fs); };
		const auto ersadd = [](Vf fs, Lane) { return ERSADD(fs); };
		const auto eleng = [](Vf fs, Lane) { return ELENG(fs); };
		const auto erleng = [](Vf fs, Lane) { return ERLENG(fs); };
		const auto esum = [](Vf fs, Lane) { return ESUM(fs); };
		const auto eatanxy = [](Vf fs, Lane) { return EATANxy(fs); };
		const auto eatanxz = [](Vf fs, Lane) { return EATANxz(fs); };
		// Unused lanes sometimes hold telling values. ESADD has an infinity in w, yet 1 + 4 + 9
		// must still give 14, 0x41600000. The last 0 / 1 arctangent row has 2 in z, which the xy
		// form must not read.
		const Row rows[] = {
			{"ESADD 1, 2, 3", esadd, 0x3f800000, 0x40000000, 0x40400000, 0x7f800000, true, 0x41600000},
			{"ERSADD of a zero vector gives +0", ersadd, 0, NEG_ZERO, POS_DENORMAL, 0x3f800000, true, POS_ZERO},
			{"ERSADD 1, 1, 2 gives 1/6", ersadd, 0x3f800000, 0x3f800000, 0x40000000, 0, true, 0x3e2aaaaa},
			{"ELENG 3, 4, 0", eleng, 0x40400000, 0x40800000, 0, 0, true, 0x40a00000},
			{"ELENG with an infinite field, unclamped, gives +inf", eleng, POS_INF, 0x3f800000, 0, 0, false, POS_INF},
			// Toward zero the largest value squared stays the largest value.
			{"ELENG with an infinite field, clamped", eleng, POS_INF, 0, 0, 0, true, 0x5f7fffff},
			{"ERLENG 3, 4, 0 gives 0.2 toward zero", erleng, 0x40400000, 0x40800000, 0, 0, true, 0x3e4ccccc},
			{"ERLENG of a zero vector gives +0", erleng, 0, 0, 0, 0, true, POS_ZERO},
			{"ESUM 1, 2, 3, 4", esum, 0x3f800000, 0x40000000, 0x40400000, 0x40800000, true, 0x41200000},
			{"ESUM of +inf and -inf clamped cancels", esum, POS_INF, NEG_INF, 0, 0, true, POS_ZERO},
			{"ERCPR of -0 gives -0", ERCPR, 0, NEG_ZERO, 0, 0, true, NEG_ZERO},
			{"ERCPR of a negative denormal gives -0", ERCPR, 0, NEG_DENORMAL, 0, 0, true, NEG_ZERO},
			{"ERCPR 4", ERCPR, 0, 0x40800000, 0, 0, true, 0x3e800000},
			{"ESQRT 4", ESQRT, 0, 0x40800000, 0, 0, true, 0x40000000},
			{"ESQRT -4 gives -4", ESQRT, 0, 0xc0800000, 0, 0, true, 0xc0800000},
			{"ESQRT -0 gives -0", ESQRT, 0, NEG_ZERO, 0, 0, true, NEG_ZERO},
			{"ERSQRT 4", ERSQRT, 0, 0x40800000, 0, 0, true, 0x3f000000},
			{"ERSQRT -4 gives -4", ERSQRT, 0, 0xc0800000, 0, 0, true, 0xc0800000},
			{"ERSQRT 0 gives +0", ERSQRT, 0, 0, 0, 0, true, POS_ZERO},
			{"EATAN 0 gives pi/4", EATAN, 0, 0, 0, 0, true, 0x3f490fdb},
			{"EATANxy with x = 0 gives +0", eatanxy, 0, 0x3f800000, 0, 0, true, POS_ZERO},
			{"EATANxy with a denormal x gives +0", eatanxy, NEG_DENORMAL, 0xbf800000, 0, 0, true, POS_ZERO},
			{"EATANxz with x = 0 gives +0", eatanxz, 0, 0, 0x3f800000, 0, true, POS_ZERO},
			{"EATANxy of 0 / 1 gives pi/4", eatanxy, 0x3f800000, 0, 0x40000000, 0, true, 0x3f490fdb},
			{"EEXP 0 gives 1", EEXP, 0, 0, 0, 0, true, 0x3f800000},
			{"ESIN 0 gives +0", ESIN, 0, 0, 0, 0, true, POS_ZERO},
			// The series is not reduced: large arguments overflow, to infinity when rounding to nearest.
			{"ESIN 1e10, unclamped", ESIN, 0, 0x501502f9, 0, 0, false, POS_INF, vucontrol::NEAREST},
			{"ESIN 1e10, clamped", ESIN, 0, 0x501502f9, 0, 0, true, POS_MAX, vucontrol::NEAREST},
			{"ESIN 1e10 toward zero", ESIN, 0, 0x501502f9, 0, 0, false, POS_MAX},
			{"EATAN of -1e10, unclamped", EATAN, 0, 0xd01502f9, 0, 0, false, POS_INF, vucontrol::NEAREST},
			{"EATAN of -1e10, clamped", EATAN, 0, 0xd01502f9, 0, 0, true, POS_MAX, vucontrol::NEAREST},
		};
		for (int unit = 0; unit < 2; unit++)
		{
			for (const Row& r : rows)
			{
				SCOPED_TRACE(fmt::format("{} (VU{})", r.name, unit));
				rig.Reset();
				rig.SetClamp(r.clamp, r.clamp);
				const ScopedHostControlWord control(r.control);
				VURegisters& vu = VuTestRig::Regs(unit);
				vu.VF[5].UL[0] = r.x;
				vu.VF[5].UL[1] = r.y;
				vu.VF[5].UL[2] = r.z;
				vu.VF[5].UL[3] = r.w;
				// Both flag registers start non-zero, so clearing them would be noticed as well as
				// setting a bit.
				vu.statusFlag = 0x3f;
				vu.macFlag = 0x1234;
				Exec(unit, r.op(vf(5), Lane::y));
				EXPECT_EQ(vu.pendingP.UL, r.p) << fmt::format("{:08x}", vu.pendingP.UL);
				// No flags.
				EXPECT_EQ(vu.statusFlag, 0x3fu);
				EXPECT_EQ(vu.macFlag, 0x1234u);
			}
		}
		// e^-1, by the series.
		rig.Reset();
		const ScopedHostControlWord control(vucontrol::DEFAULT);
		vu1Regs.VF[5].F[0] = 1.0f;
		Exec(1, EEXP(vf(5), Lane::x));
		// Here the mathematical value is the reference, so the series' own error needs an absolute
		// tolerance; the bit-exact checks are elsewhere.
		EXPECT_NEAR(vu1Regs.pendingP.F, 0.36787944f, 1e-4f);
	}

	// Random operands through every elementary function against the host model: exact where only
	// single-precision steps are involved, within one unit in the last place where the library's
	// power function is.
	TEST_F(VuDividerEfu, ElementaryFunctionsMatchTheHostModel)
	{
		// A fixed seed makes a failure repeat on the next run of the same build.
		std::mt19937 random(0x84e);
		// About one draw in eight comes from the edge table; the rest are ordinary numbers.
		const auto operand = [&]() -> std::uint32_t {
			if (random() % 8 == 0)
				return EDGE_VALUES[random() % std::size(EDGE_VALUES)];
			// Magnitudes from 2^-20 to 2^20, either sign.
			const std::uint32_t exponent = 127 - 20 + random() % 41;
			// The biased exponent runs from 107 to 147, never 0 or 0xff, so these operands pass
			// through Condition unchanged.
			return (random() & SIGN) | (exponent << 23) | (random() & 0x7fffff);
		};
		for (const std::uint32_t word : CONTROL_WORDS)
		{
			for (const bool clamp : {true, false})
			{
				for (int unit = 0; unit < 2; unit++)
				{
					rig.Reset();
					rig.SetClamp(clamp, clamp);
					// Covers the model's arithmetic below too, which has to round like the unit
					// for the zero-tolerance rows to hold.
					const ScopedHostControlWord control(word);
					const VuFloatModel m{clamp};
					VURegisters& vu = VuTestRig::Regs(unit);
					for (int i = 0; i < 300; i++)
					{
						const std::uint32_t raw[4] = {operand(), operand(), operand(), operand()};
						for (int lane = 0; lane < 4; lane++)
							vu.VF[7].UL[lane] = raw[lane];
						const float x = m.F(raw[0]), y = m.F(raw[1]), z = m.F(raw[2]), w = m.F(raw[3]);
						// Only the operands are conditioned, not these intermediates: with the
						// clamp on and rounding to nearest, the largest value squared still
						// becomes infinity. Each step is a separate single-precision operation in
						// a fixed order, (xx + yy) + zz, because another grouping can round
						// differently.
						const float xx = x * x, yy = y * y, zz = z * z;
						const float xxyy = xx + yy;
						const float sum_squares = xxyy + zz;
						const float xy = x + y;
						const float xyz = xy + z;
						const float root = std::sqrt(sum_squares);
						const float sum = xyz + w;
						// Tests the exponent alone, so a denormal x counts as zero. The ratios
						// below are computed in any case and are ignored when this is set.
						const bool xzero = (raw[0] & 0x7f800000) == 0;
						const float ratio_y = y / x;
						const float ratio_z = z / x;
						struct Expect
						{
							const char* name;
							VuLower op;
							float p;
							// Allowed distance in units in the last place; 0 demands equal bits,
							// unless both values are NaN.
							std::uint32_t tolerance;
						};
						// Zeros and negatives are returned as they are instead of being inverted
						// or rooted. A NaN also fails the >= 0 tests, so the root functions hand
						// back the NaN sum or operand itself.
						const Expect expectations[] = {
							{"ESADD", ESADD(vf(7)), sum_squares, 0},
							{"ERSADD", ERSADD(vf(7)), sum_squares == 0.0f ? sum_squares : 1.0f / sum_squares, 0},
							{"ELENG", ELENG(vf(7)), sum_squares >= 0.0f ? root : sum_squares, 0},
							{"ERLENG", ERLENG(vf(7)), sum_squares >= 0.0f ? (root == 0.0f ? root : 1.0f / root) : sum_squares, 0},
							{"ESUM", ESUM(vf(7)), sum, 0},
							{"ERCPR", ERCPR(vf(7), Lane::z), z == 0.0f ? z : 1.0f / z, 0},
							{"ESQRT", ESQRT(vf(7), Lane::w), w >= 0.0f ? std::sqrt(w) : w, 0},
							{"ERSQRT", ERSQRT(vf(7), Lane::x),
								x >= 0.0f ? (std::sqrt(x) == 0.0f ? std::sqrt(x) : 1.0f / std::sqrt(x)) : x, 0},
							{"ESIN", ESIN(vf(7), Lane::y), m.Sin(y), 1},
							{"EATAN", EATAN(vf(7), Lane::z), m.Atan(z), 1},
							{"EATANxy", EATANxy(vf(7)), xzero ? 0.0f : m.Atan(ratio_y), 1},
							{"EATANxz", EATANxz(vf(7)), xzero ? 0.0f : m.Atan(ratio_z), 1},
							{"EEXP", EEXP(vf(7), Lane::w), m.Exp(w), 1},
						};
						for (const Expect& e : expectations)
						{
							Exec(unit, e.op);
							const std::uint32_t got = vu.pendingP.UL;
							const std::uint32_t want = Bits(e.p);
							// Any NaN matches any other here, whatever its sign or payload.
							const bool both_nan = VuFloatModel::IsNan(got) && VuFloatModel::IsNan(want);
							const bool close = got == want || (e.tolerance != 0 && UlpDistance(got, want) <= e.tolerance);
							ASSERT_TRUE(both_nan || close) << fmt::format("{} VU{} of {:08x} {:08x} {:08x} {:08x} control {:04x} "
																		  "clamp {}: {:08x}, model {:08x}",
								e.name, unit, raw[0], raw[1], raw[2], raw[3], word, clamp, got, want);
						}
					}
				}
			}
		}
	}

	// Q changes 7 cycles (RSQRT 13) after the divider's pair, P after the EFU's latency; until then
	// the Q forms and MFP read the old value. WAITQ and WAITP stall until the result is there.
	TEST_F(VuDividerEfu, ResultsArriveAfterTheirLatency)
	{
		struct Row
		{
			const char* name;
			VuLower op;
			bool reads_p;
			// Counted in cycles from the pair that issues the instruction.
			std::uint32_t latency;
		};
		const Row rows[] = {
			{"DIV", DIV(vf(1), Lane::x, vf(1), Lane::y), false, 7},
			{"SQRT", SQRT(vf(1), Lane::x), false, 7},
			{"RSQRT", RSQRT(vf(1), Lane::x, vf(1), Lane::y), false, 13},
			{"ESADD", ESADD(vf(1)), true, 11},
			{"ERSADD", ERSADD(vf(1)), true, 18},
			{"ELENG", ELENG(vf(1)), true, 18},
			{"ERLENG", ERLENG(vf(1)), true, 24},
			{"ESUM", ESUM(vf(1)), true, 12},
			{"ERCPR", ERCPR(vf(1), Lane::x), true, 12},
			{"ESQRT", ESQRT(vf(1), Lane::x), true, 12},
			{"ERSQRT", ERSQRT(vf(1), Lane::x), true, 18},
			{"ESIN", ESIN(vf(1), Lane::x), true, 29},
			{"EATAN", EATAN(vf(1), Lane::x), true, 54},
			{"EATANxy", EATANxy(vf(1)), true, 54},
			{"EEXP", EEXP(vf(1), Lane::x), true, 44},
		};
		for (int unit = 0; unit < 2; unit++)
		{
			for (const Row& r : rows)
			{
				SCOPED_TRACE(fmt::format("{} (VU{})", r.name, unit));
				// Pair k writes VF[k], so 31 is the last usable register. EEXP and EATAN take
				// longer than that: without a wait their reads must all give the old value, and
				// only the run with WAITP reads the result.
				const std::uint32_t readers = std::min<std::uint32_t>(r.latency + 2, 31);
				for (const bool wait : {false, true})
				{
					rig.Reset();
					VURegisters& vu = VuTestRig::Regs(unit);
					vu.VF[1].F[0] = 4.0f;
					vu.VF[1].F[1] = 2.0f;
					VuAssembler a;
					a.Pair(NOP(), r.op);
					if (wait)
						a.Pair(NOP(), r.reads_p ? WAITP() : WAITQ());
					// Pair k reads into VF[k + 1] (the Q form: x = 0 + Q).
					for (std::uint32_t k = wait ? 2 : 1; k <= readers; k++)
					{
						if (r.reads_p)
							a.Pair(NOP(), MFP(X, vf(k)));
						else
							a.Pair(ADDq(X, vf(k), vf(0)));
					}
					a.Pair(NOP().E());
					a.Pair(NOP());
					rig.Load(unit, a.Finish());
					rig.Start(unit, 0);
					ASSERT_TRUE(rig.RunToEnd(unit));
					const std::uint32_t result = r.reads_p ? vu.VI[VI_P].UL : vu.VI[VI_Q].UL;
					// The old value is 0, so a zero result would make early and late reads look
					// alike.
					ASSERT_NE(result, 0u);
					for (std::uint32_t k = wait ? 2 : 1; k <= readers; k++)
					{
						// Pair k runs at cycle k + 1 without stalls; the result is due at cycle 1 + latency.
						const bool arrived = wait || k >= r.latency;
						// For DIV without a wait there are 9 readers: VF[1] to VF[6] must hold 0
						// and VF[7] to VF[9] the quotient 2.0. This catches a result that arrives
						// a cycle early as well as one that is late.
						EXPECT_EQ(vu.VF[k].UL[0], arrived ? result : 0u) << "pair " << k << " wait " << wait;
					}
				}
			}
		}
	}
} // namespace
