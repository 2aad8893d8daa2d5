// The EE's FPU (COP1) under the interpreter: the clamping arithmetic and FCR31 bit for bit,
// host-exact results where the clamps change nothing, the moves, the branches and the transfers.

#include "common/FPControl.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Fpu.h"
#include "core/EE/R5900Interpreter.h"
#include "core/EE/R5900OpcodeTables.h"
#include "core/Memory/vtlb.h"

#include "EeTestRig.h"
#include "FloatBits.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <random>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::mips;

	// SSE control words: the power-on state (round to nearest, denormals kept) and the FPU unit's
	// default (round toward zero, denormals-are-zero, flush-to-zero).
	constexpr std::uint32_t CSR_NEAREST = 0x1f80;
	// 0xffc0 is 0x1f80, which masks the host's floating-point exceptions, plus 0x6000 for rounding
	// toward zero, 0x8000 for flush-to-zero and 0x0040 for denormals-are-zero.
	constexpr std::uint32_t CSR_FPU_DEFAULT = 0xffc0;

	// While one lives, the thread's SSE control word is `csr`; the caller's comes back after.
	class SseControlScope
	{
	public:
		// The guard member is initialised before this body runs, so it is built while the caller's
		// control word is still in place. Setting the word in an initialiser ahead of it would
		// lose the value to restore.
		explicit SseControlScope(std::uint32_t csr) { _mm_setcsr(csr); }

	private:
		// Its destructor puts the caller's word back, also when a failed ASSERT returns early from
		// the test.
		FPControlGuard m_guard;
	};

	// Register roles of the table rows: fd = $f3, fs = $f1, ft = $f2.
	constexpr Fpr FD = f(3), FS = f(1), FT = f(2);

	using ThreeFpr = void (MipsAssembler::*)(Fpr, Fpr, Fpr);
	using TwoFpr = void (MipsAssembler::*)(Fpr, Fpr);

	// Encodes one instruction with the fixed operand roles and returns its word. The form is a
	// member pointer, so one helper serves the assembler methods that share an operand shape, and
	// the argument order here must match theirs: fd, fs, ft.
	std::uint32_t FdFsFt(ThreeFpr form)
	{
		MipsAssembler a;
		(a.*form)(FD, FS, FT);
		return a.LastWord();
	}

	// For the forms that name no fd: the compares, whose outcome goes to FCR31, and the
	// accumulator arithmetic, whose result goes to ACC.
	std::uint32_t FsFt(TwoFpr form)
	{
		MipsAssembler a;
		(a.*form)(FS, FT);
		return a.LastWord();
	}

	std::uint32_t FdFs(TwoFpr form)
	{
		MipsAssembler a;
		(a.*form)(FD, FS);
		return a.LastWord();
	}

	// The square root takes its operand from ft, so its rows carry the operand in the ft column
	// and leave fs at 0.
	std::uint32_t FdFt(TwoFpr form)
	{
		MipsAssembler a;
		(a.*form)(FD, FT);
		return a.LastWord();
	}

	// Selects the one register that RunRow patches with the expected result; anything else in the
	// FPU file must stay as it was, apart from FCR31.
	enum class Dest
	{
		Fd,
		Acc,
		// The compares: only FCR31 changes.
		None,
	};

	// One instruction with its full input state and its expected outcome. Values are raw bit
	// patterns, so signed zeros and NaN patterns are compared exactly.
	struct FpuRow
	{
		const char* name;
		std::uint32_t word;
		// Loaded before the run even when the instruction does not read them, which lets the final
		// comparison catch a stray write to a source register or to ACC.
		std::uint32_t fs, ft, acc;
		std::uint32_t fcr31_in;
		Dest dest;
		// Ignored when dest is None.
		std::uint32_t result;
		// The complete register expected afterwards, not only the bits that change: flags that
		// survive from fcr31_in have to be listed again.
		std::uint32_t fcr31_out;
	};

	// Patterns used below.
	using kvex::test::FOUR;
	using kvex::test::ONE;
	using kvex::test::TWO;
	constexpr std::uint32_t HALF = 0x3f000000;
	// MAX and INF are neighbours as patterns: 0x7f7fffff + 1 is 0x7f800000. A clamp therefore
	// shows as a difference of one in the low bits of the pattern.
	constexpr std::uint32_t MAX = 0x7f7fffff, NEG_MAX = 0xff7fffff, INF = 0x7f800000, NEG_INF = 0xff800000;
	constexpr std::uint32_t POS_ZERO = 0, NEG_ZERO = 0x80000000;
	constexpr std::uint32_t QNAN = 0x7fc00000, NEG_QNAN = 0xffc00000;
	constexpr std::uint32_t TINY = 0x1e3ce508;        // 1.0e-20
	constexpr std::uint32_t HUGE_1E20 = 0x60ad78ec;   // 1.0e20
	constexpr std::uint32_t TWO_POW_100 = 0x71800000; // 2^100
	constexpr std::uint32_t MIN_NORMAL = 0x00800000;  // 2^-126
	// Fills fd before a row runs. No row expects this pattern as a result, so an instruction that
	// fails to write fd cannot pass by luck.
	constexpr std::uint32_t SENTINEL = 0xdeadbeef;

	// A flag together with its sticky partner. A later normal result clears O but leaves SO, which
	// is why the rows sometimes expect SO without O.
	constexpr std::uint32_t O_SO = R5900Fpu::FCR31_O | R5900Fpu::FCR31_SO;
	constexpr std::uint32_t U_SU = R5900Fpu::FCR31_U | R5900Fpu::FCR31_SU;
	constexpr std::uint32_t D_SD = R5900Fpu::FCR31_D | R5900Fpu::FCR31_SD;
	constexpr std::uint32_t I_SI = R5900Fpu::FCR31_I | R5900Fpu::FCR31_SI;
	constexpr std::uint32_t O_U = R5900Fpu::FCR31_O | R5900Fpu::FCR31_U;
	constexpr std::uint32_t D_I = R5900Fpu::FCR31_D | R5900Fpu::FCR31_I;
	constexpr std::uint32_t C = R5900Fpu::FCR31_C;

	// The register files are globals, so the helpers hand out references into them and the tests
	// set inputs and read results through the same accessors.
	class R5900FpuInstructions : public testing::Test
	{
	protected:
		static std::uint32_t& Fpr(Fpr r) { return fpuRegs.fpr[r.n].UL; }
		// Only the low doubleword of the 128-bit register; the upper half is reached through
		// UD[1].
		static std::uint64_t& R(Gpr g) { return cpuRegs.GPR.r[g.n].UD[0]; }

		// One row through the one-instruction runner: every FPU register and FCR31 checked.
		void RunRow(const FpuRow& row)
		{
			SCOPED_TRACE(row.name);
			Fpr(FS) = row.fs;
			Fpr(FT) = row.ft;
			// Written before the snapshot below, so rows whose destination is ACC or nothing also
			// require fd to keep the sentinel.
			Fpr(FD) = SENTINEL;
			fpuRegs.ACC.UL = row.acc;
			fpuRegs.fprc[31] = row.fcr31_in;
			// The snapshot is taken after all inputs are loaded and before the run. Patching only
			// the destination and FCR31 in it turns the remaining registers into a check that
			// nothing else changed.
			FpuRegisters expected = fpuRegs;
			if (row.dest == Dest::Fd)
				expected.fpr[FD.n].UL = row.result;
			else if (row.dest == Dest::Acc)
				expected.ACC.UL = row.result;
			// Set for all rows, the compares included, since FCR31 is the only thing they change.
			expected.fprc[31] = row.fcr31_out;

			const EeRunResult run = rig.RunOne(row.word);
			// A failed ASSERT leaves only this function, so the caller's loop still goes on to the
			// next row.
			ASSERT_TRUE(run.exited && !run.by_exception) << EeTestRig::DumpState();
			// These three comparisons name the register that is wrong and print its pattern; the
			// memcmp after them covers the other registers but cannot say which one differs.
			EXPECT_EQ(fpuRegs.fpr[FD.n].UL, expected.fpr[FD.n].UL) << fmt::format("fd 0x{:08x}", fpuRegs.fpr[FD.n].UL);
			EXPECT_EQ(fpuRegs.ACC.UL, expected.ACC.UL) << fmt::format("ACC 0x{:08x}", fpuRegs.ACC.UL);
			EXPECT_EQ(fpuRegs.fprc[31], expected.fprc[31]) << fmt::format("FCR31 0x{:08x}", fpuRegs.fprc[31]);
			EXPECT_EQ(std::memcmp(&fpuRegs, &expected, sizeof(expected)), 0) << "another FPU register changed";
		}

		EeTestRig rig;
	};

	// Every rule of the unit, one row each: operand clamps, the result check and its flags, the
	// divides and roots, the raw maximum and minimum, the compares and the conversions.
	TEST_F(R5900FpuInstructions, EdgeCasesBitForBitWithFcr31)
	{
		// Denormals must be kept here for the underflow rows. 1e-20 times 1e-20 is 1e-40, below
		// the smallest normal of about 1.2e-38, and only a denormal product reaching the result
		// check sets U and SU. With flush-to-zero the check would see a plain zero.
		SseControlScope csr(CSR_NEAREST);
		using A = MipsAssembler;
		const std::uint32_t add = FdFsFt(&A::add_s), sub = FdFsFt(&A::sub_s), mul = FdFsFt(&A::mul_s);
		const std::uint32_t div = FdFsFt(&A::div_s), rsqrt = FdFsFt(&A::rsqrt_s), sqrt = FdFt(&A::sqrt_s);
		const std::uint32_t adda = FsFt(&A::adda_s), suba = FsFt(&A::suba_s), mula = FsFt(&A::mula_s);
		// The overflowing rows separate these from the accumulator forms below. MAX * 2 is an
		// infinity: MADD clamps it to MAX and adds -MAX, giving +0 with O and U cleared, while
		// MADDA adds the infinity itself to -MAX, so the result check turns an infinity into MAX
		// and sets O and SO.
		const std::uint32_t madd = FdFsFt(&A::madd_s), msub = FdFsFt(&A::msub_s);
		const std::uint32_t madda = FsFt(&A::madda_s), msuba = FsFt(&A::msuba_s);
		const std::uint32_t max = FdFsFt(&A::max_s), min = FdFsFt(&A::min_s);
		const std::uint32_t abs = FdFs(&A::abs_s), neg = FdFs(&A::neg_s), mov = FdFs(&A::mov_s);
		const std::uint32_t c_f = FsFt(&A::c_f_s), c_eq = FsFt(&A::c_eq_s), c_lt = FsFt(&A::c_lt_s);
		const std::uint32_t c_le = FsFt(&A::c_le_s);
		const std::uint32_t cvt_w = FdFs(&A::cvt_w_s), cvt_s = FdFs(&A::cvt_s_w);

		// Columns are name, word, fs, ft, ACC, FCR31 before, destination, result, FCR31 after. For
		// example, "div by -inf" divides 2^100 by -MAX, which is just under 2^128 in magnitude, so
		// the quotient is one step beyond -2^-28: 0xb1800001 rather than 0xb1800000.
		const FpuRow rows[] = {
			// Result check: overflow sets O and SO; the next normal result clears O, SO stays.
			{"add max+max", add, MAX, MAX, 0, 0, Dest::Fd, MAX, O_SO},
			{"add 1+1 after overflow", add, ONE, ONE, 0, O_SO, Dest::Fd, TWO, R5900Fpu::FCR31_SO},
			{"add of -max and -max", add, NEG_MAX, NEG_MAX, 0, 0, Dest::Fd, NEG_MAX, O_SO},
			// Operand clamp: an infinity operand is finite, so no overflow is reported.
			{"add +inf+0", add, INF, POS_ZERO, 0, O_U, Dest::Fd, MAX, 0},
			{"add NaN acts as -max", add, NEG_QNAN, MAX, 0, 0, Dest::Fd, POS_ZERO, 0},
			{"mul NaN by 1", mul, NEG_QNAN, ONE, 0, 0, Dest::Fd, NEG_MAX, 0},
			{"mul -inf by -1", mul, NEG_INF, 0xbf800000, 0, 0, Dest::Fd, MAX, 0},
			{"add denormal keeps its sign", add, 0x80000001, NEG_ZERO, 0, 0, Dest::Fd, NEG_ZERO, 0},
			{"mul denormal by 2^100 is zero", mul, 0x00000001, TWO_POW_100, 0, U_SU, Dest::Fd, POS_ZERO,
				R5900Fpu::FCR31_SU},
			// Underflow: a denormal result becomes a signed zero, clears O, sets U and SU.
			{"mul 1e-20 by 1e-20", mul, TINY, TINY, 0, R5900Fpu::FCR31_O, Dest::Fd, POS_ZERO, U_SU},
			{"mul -1e-20 by 1e-20", mul, TINY | NEG_ZERO, TINY, 0, 0, Dest::Fd, NEG_ZERO, U_SU},
			{"sub 1-1", sub, ONE, ONE, 0, O_U, Dest::Fd, POS_ZERO, 0},
			{"sub -max minus max", sub, NEG_MAX, MAX, 0, 0, Dest::Fd, NEG_MAX, O_SO},
			// The accumulator forms check ACC.
			{"adda max+max", adda, MAX, MAX, ONE, 0, Dest::Acc, MAX, O_SO},
			{"suba -max minus max", suba, NEG_MAX, MAX, ONE, 0, Dest::Acc, NEG_MAX, O_SO},
			{"mula 1e-20 by 1e-20", mula, TINY, TINY, ONE, 0, Dest::Acc, POS_ZERO, U_SU},
			// MADDA and MSUBA take the accumulator and the product as they stand; MADD and MSUB clamp both.
			{"madda overflowing product", madda, MAX, TWO, NEG_MAX, 0, Dest::Acc, MAX, O_SO},
			{"madd overflowing product", madd, MAX, TWO, NEG_MAX, O_U, Dest::Fd, POS_ZERO, 0},
			{"msuba overflowing product", msuba, MAX, TWO, MAX, 0, Dest::Acc, NEG_MAX, O_SO},
			{"msub overflowing product", msub, MAX, TWO, MAX, O_U, Dest::Fd, POS_ZERO, 0},
			{"madda NaN accumulator passes", madda, ONE, ONE, QNAN, O_U, Dest::Acc, QNAN, 0},
			{"madd NaN accumulator acts as -max", madd, ONE, ONE, NEG_QNAN, 0, Dest::Fd, NEG_MAX, 0},
			{"madd 2+1*1", madd, ONE, ONE, TWO, 0, Dest::Fd, 0x40400000, 0},
			{"msub 2-1*1", msub, ONE, ONE, TWO, 0, Dest::Fd, ONE, 0},
			// Division: flags only for a zero divisor.
			{"div +0 by -0", div, POS_ZERO, NEG_ZERO, 0, 0, Dest::Fd, NEG_MAX, I_SI},
			{"div denormal by denormal", div, 0x00000001, 0x80000001, 0, 0, Dest::Fd, NEG_MAX, I_SI},
			{"div 1 by +0", div, ONE, POS_ZERO, 0, 0, Dest::Fd, MAX, D_SD},
			{"div NaN by +0", div, QNAN, POS_ZERO, 0, 0, Dest::Fd, MAX, D_SD},
			{"div 4 by 2 keeps D, I, SD, SI", div, FOUR, TWO, 0, D_I | D_SD | I_SI, Dest::Fd, TWO, D_I | D_SD | I_SI},
			{"div 4 by 2 keeps O and U", div, FOUR, TWO, 0, O_U, Dest::Fd, TWO, O_U},
			{"div overflow is clamped silently", div, MAX, HALF, 0, 0, Dest::Fd, MAX, 0},
			{"div underflow is zero silently", div, TINY, HUGE_1E20, 0, 0, Dest::Fd, POS_ZERO, 0},
			{"div by -inf acts as -max", div, TWO_POW_100, NEG_INF, 0, 0, Dest::Fd, 0xb1800001, 0},
			{"div -inf by 1 acts as -max", div, NEG_INF, ONE, 0, 0, Dest::Fd, NEG_MAX, 0},
			// Square roots: D and I cleared first, O and U never touched.
			{"sqrt -4", sqrt, 0, 0xc0800000, 0, R5900Fpu::FCR31_D | O_U, Dest::Fd, TWO, I_SI | O_U},
			{"sqrt -0", sqrt, 0, NEG_ZERO, 0, D_I, Dest::Fd, NEG_ZERO, 0},
			{"sqrt negative denormal", sqrt, 0, 0x80000001, 0, 0, Dest::Fd, NEG_ZERO, 0},
			{"sqrt +inf acts as max", sqrt, 0, INF, 0, 0, Dest::Fd, 0x5f7fffff, 0},
			{"sqrt -inf acts as -max", sqrt, 0, NEG_INF, 0, 0, Dest::Fd, 0x5f7fffff, I_SI},
			{"rsqrt by -0 whatever fs", rsqrt, QNAN, NEG_ZERO, 0, 0, Dest::Fd, NEG_MAX, D_SD},
			{"rsqrt by +0", rsqrt, ONE, POS_ZERO, 0, I_SI, Dest::Fd, MAX, D_SD | R5900Fpu::FCR31_SI},
			{"rsqrt 1 by 4", rsqrt, ONE, FOUR, 0, D_I | O_U, Dest::Fd, HALF, O_U},
			{"rsqrt 2 by -4", rsqrt, TWO, 0xc0800000, 0, 0, Dest::Fd, ONE, I_SI},
			{"rsqrt overflow is clamped silently", rsqrt, MAX, MIN_NORMAL, 0, 0, Dest::Fd, MAX, 0},
			{"rsqrt NaN by 4 acts as -max", rsqrt, NEG_QNAN, FOUR, 0, 0, Dest::Fd, 0xfeffffff, 0},
			// Sign operations and moves act on patterns.
			{"abs NaN", abs, NEG_QNAN, 0, 0, O_U, Dest::Fd, QNAN, 0},
			{"neg +inf", neg, INF, 0, 0, O_U | O_SO, Dest::Fd, NEG_INF, R5900Fpu::FCR31_SO},
			{"mov keeps flags", mov, NEG_QNAN, 0, 0, O_U, Dest::Fd, NEG_QNAN, O_U},
			// Maximum and minimum on raw patterns.
			{"max +0,-0", max, POS_ZERO, NEG_ZERO, 0, O_U, Dest::Fd, POS_ZERO, 0},
			{"max -0,+0", max, NEG_ZERO, POS_ZERO, 0, 0, Dest::Fd, POS_ZERO, 0},
			{"min +0,-0", min, POS_ZERO, NEG_ZERO, 0, O_U, Dest::Fd, NEG_ZERO, 0},
			{"min -0,+0", min, NEG_ZERO, POS_ZERO, 0, 0, Dest::Fd, NEG_ZERO, 0},
			{"max NaN,1", max, QNAN, ONE, 0, 0, Dest::Fd, QNAN, 0},
			{"max -1,-2", max, 0xbf800000, 0xc0000000, 0, 0, Dest::Fd, 0xbf800000, 0},
			{"min -1,-2", min, 0xbf800000, 0xc0000000, 0, 0, Dest::Fd, 0xc0000000, 0},
			{"min -inf,1", min, NEG_INF, ONE, 0, 0, Dest::Fd, NEG_INF, 0},
			// Compares: only bit 23 changes.
			{"c.eq +inf, max", c_eq, INF, MAX, 0, 0, Dest::None, 0, C},
			{"c.eq +0, -0", c_eq, POS_ZERO, NEG_ZERO, 0, O_U, Dest::None, 0, C | O_U},
			{"c.eq 1, 2", c_eq, ONE, TWO, 0, C, Dest::None, 0, 0},
			{"c.lt -0, +0", c_lt, NEG_ZERO, POS_ZERO, 0, C, Dest::None, 0, 0},
			{"c.lt NaN, -max", c_lt, NEG_QNAN, NEG_MAX, 0, C, Dest::None, 0, 0},
			{"c.lt 1, 2", c_lt, ONE, TWO, 0, 0, Dest::None, 0, C},
			{"c.le NaN, -max", c_le, NEG_QNAN, NEG_MAX, 0, 0, Dest::None, 0, C},
			{"c.le 2, 1", c_le, TWO, ONE, 0, C | D_SD, Dest::None, 0, D_SD},
			{"c.f", c_f, ONE, ONE, 0, C | 0x01000001, Dest::None, 0, 0x01000001},
			// Conversions change no flag.
			{"cvt.w 2147483520", cvt_w, 0x4effffff, 0, 0, O_U, Dest::Fd, 0x7fffff80, O_U},
			{"cvt.w 2^31", cvt_w, 0x4f000000, 0, 0, 0, Dest::Fd, 0x7fffffff, 0},
			{"cvt.w -2^31", cvt_w, 0xcf000000, 0, 0, 0, Dest::Fd, 0x80000000, 0},
			{"cvt.w -1.5", cvt_w, 0xbfc00000, 0, 0, 0, Dest::Fd, 0xffffffff, 0},
			{"cvt.w NaN", cvt_w, QNAN, 0, 0, 0, Dest::Fd, 0x7fffffff, 0},
			{"cvt.w -inf", cvt_w, NEG_INF, 0, 0, 0, Dest::Fd, 0x80000000, 0},
			{"cvt.w 1e20", cvt_w, HUGE_1E20, 0, 0, 0, Dest::Fd, 0x7fffffff, 0},
			{"cvt.w denormal", cvt_w, 0x80000001, 0, 0, 0, Dest::Fd, 0, 0},
			{"cvt.s -1", cvt_s, 0xffffffff, 0, 0, O_U, Dest::Fd, 0xbf800000, O_U},
			{"cvt.s 0x7fffffff rounds to nearest", cvt_s, 0x7fffffff, 0, 0, 0, Dest::Fd, 0x4f000000, 0},
		};
		// The rig is not reset between rows. That works because RunRow reloads fs, ft, fd, ACC and
		// FCR31 itself, so a row does not depend on the one before it.
		for (const FpuRow& row : rows)
			RunRow(row);
	}

	// Under the FPU unit's default control word the host flushes the tiny product to zero: the
	// result check sees a zero and clears U. Conversions round toward zero.
	TEST_F(R5900FpuInstructions, DefaultControlWordFlushesTinyResultsAndTruncates)
	{
		SseControlScope csr(CSR_FPU_DEFAULT);
		// 0x7fffffff needs 31 significant bits and a float holds 24, so truncation gives
		// 2147483520 (0x4effffff) where rounding to nearest gives 2^31. In the last row the addend
		// 0x33c00000 is 1.5 * 2^-24, more than half a step above 1, so rounding to nearest would
		// give 0x3f800001 and only truncation returns ONE.
		const FpuRow rows[] = {
			{"mul 1e-20 by 1e-20", FdFsFt(&MipsAssembler::mul_s), TINY, TINY, 0, R5900Fpu::FCR31_U | R5900Fpu::FCR31_O,
				Dest::Fd, POS_ZERO, 0},
			{"cvt.s 0x7fffffff rounds toward zero", FdFs(&MipsAssembler::cvt_s_w), 0x7fffffff, 0, 0, 0, Dest::Fd,
				0x4effffff, 0},
			{"add 1 + 2^-24 rounds toward zero", FdFsFt(&MipsAssembler::add_s), ONE, 0x33c00000, 0, 0, Dest::Fd, ONE, 0},
		};
		for (const FpuRow& row : rows)
			RunRow(row);
		// The whole word is compared, including the sticky exception bits 0 to 5, so a status bit
		// left raised by the rows fails this as well as a changed rounding or flush mode.
		EXPECT_EQ(_mm_getcsr(), CSR_FPU_DEFAULT) << "the instructions left the thread's control word alone";
	}

	// Results are compared as patterns because a float comparison would treat +0 and -0 as equal
	// and a NaN as different from itself.
	std::uint32_t Bits(float f)
	{
		return std::bit_cast<std::uint32_t>(f);
	}

	float Float(std::uint32_t bits)
	{
		return std::bit_cast<float>(bits);
	}

	// True when the exponent field is neither all zeros nor all ones, so zero counts as not normal
	// too. The random test uses it to drop samples whose result the unit would clamp, flush or
	// flag.
	bool IsNormal(float f)
	{
		const std::uint32_t e = Bits(f) & 0x7f800000;
		return e != 0 && e != 0x7f800000;
	}

	// A normal number of random sign whose magnitude stays well inside the range, so that many
	// products and quotients stay normal too.
	std::uint32_t RandomNormal(std::mt19937& rng)
	{
		// Biased exponents 64 to 191, so magnitudes run from 2^-63 to just under 2^65. Extremes
		// can still leave the range, as 2^64 * 2^64 = 2^128 overflows, so callers filter the
		// results with IsNormal.
		const std::uint32_t exponent = 64 + rng() % 128;
		return (rng() & 0x80000000) | (exponent << 23) | (rng() & 0x007fffff);
	}

	// Runs a single instruction by calling its interpreter handler directly, without loading a
	// program or going through the rig. That keeps tens of thousands of samples cheap, but pc is
	// not set up here, so it suits register-only arithmetic.
	void Execute(std::uint32_t word)
	{
		// The handler takes no argument, so the word has to be in place before the call.
		cpuRegs.code = word;
		R5900FindOpcode(word).interpret();
	}

	// Where the clamps change nothing, the unit gives the host's IEEE single-precision results; the
	// multiply-adds round the product and the sum separately.
	TEST_F(R5900FpuInstructions, NormalOperandsGiveHostResults)
	{
		// The host lambdas below run under this same word, so the expected values and the unit's
		// results round alike.
		SseControlScope csr(CSR_NEAREST);
		constexpr std::uint32_t SEED = 0x5eed0110;
		constexpr int SAMPLES = 20000;
		std::mt19937 rng(SEED);
		SCOPED_TRACE(fmt::format("seed 0x{:x}", SEED));
		using A = MipsAssembler;

		struct Binary
		{
			const char* name;
			std::uint32_t word;
			// Called with the fs value first and the ft value second; the square root ignores the
			// first.
			std::function<float(float, float)> host;
			// FCR31 bits the instruction clears on a normal result.
			std::uint32_t clears;
		};
		// The square root must stay last. The sample loop recognises it by index 4 and strips the
		// sign of b for it, which would change the operand of an entry placed after it.
		const Binary binaries[] = {
			{"add.s", FdFsFt(&A::add_s), [](float a, float b) { return a + b; }, O_U},
			{"sub.s", FdFsFt(&A::sub_s), [](float a, float b) { return a - b; }, O_U},
			{"mul.s", FdFsFt(&A::mul_s), [](float a, float b) { return a * b; }, O_U},
			{"div.s", FdFsFt(&A::div_s), [](float a, float b) { return a / b; }, 0},
			{"sqrt.s", FdFt(&A::sqrt_s), [](float, float b) { return std::sqrt(std::fabs(b)); }, D_I},
		};
		// Counted per instruction, so that the filter on normal results cannot quietly leave one
		// of them untested.
		int compared[std::size(binaries)] = {};
		for (int i = 0; i < SAMPLES; i++)
		{
			const std::uint32_t a = RandomNormal(rng);
			std::uint32_t b = RandomNormal(rng);
			for (std::size_t k = 0; k < std::size(binaries); k++)
			{
				const Binary& op = binaries[k];
				if (k == 4)
					b &= 0x7fffffff; // the root of a positive number
				const float expected = op.host(Float(a), Float(b));
				// Overflows and underflows are covered by the row table; here they would only
				// compare the unit's clamping with the host's infinities and denormals.
				if (!IsNormal(expected))
					continue;
				// Random bits 0 to 22, with C left clear. Starting from arbitrary flags shows both
				// sides of the rule: the bits in `clears` go to zero and the others survive. For
				// div.s, which clears none on a nonzero divisor, FCR31 must come back unchanged.
				const std::uint32_t flags = rng() & 0x00ffffff & ~C;
				fpuRegs.fpr[FS.n].UL = a;
				fpuRegs.fpr[FT.n].UL = b;
				fpuRegs.fprc[31] = flags;
				Execute(op.word);
				// In the test body a mismatch ends the whole test, so the message carries both
				// operands to reproduce the sample.
				ASSERT_EQ(fpuRegs.fpr[FD.n].UL, Bits(expected)) << fmt::format("{} 0x{:08x}, 0x{:08x}", op.name, a, b);
				ASSERT_EQ(fpuRegs.fprc[31], flags & ~op.clears) << op.name;
				compared[k]++;
			}
		}
		// At least a quarter of the samples, more than 5000 of 20000, must have passed the filter.
		for (std::size_t k = 0; k < std::size(binaries); k++)
			EXPECT_GT(compared[k], SAMPLES / 4) << binaries[k].name;

		// MADD.S and MSUB.S, and their accumulator forms: two roundings, never one fused.
		struct MultiplyAdd
		{
			const char* name;
			std::uint32_t word;
			// Selects ACC - fs * ft instead of ACC + fs * ft.
			bool subtract;
			// The result is read from ACC instead of fd.
			bool to_acc;
		};
		const MultiplyAdd multiply_adds[] = {
			{"madd.s", FdFsFt(&A::madd_s), false, false},
			{"msub.s", FdFsFt(&A::msub_s), true, false},
			{"madda.s", FsFt(&A::madda_s), false, true},
			{"msuba.s", FsFt(&A::msuba_s), true, true},
		};
		for (const MultiplyAdd& op : multiply_adds)
		{
			int checked = 0;
			// Counts samples where a fused operation would round differently. Without enough of
			// them a fused implementation could pass the comparison unnoticed.
			int differs_from_fused = 0;
			for (int i = 0; i < SAMPLES; i++)
			{
				const std::uint32_t a = RandomNormal(rng);
				const std::uint32_t b = RandomNormal(rng);
				// An accumulator near the product, so that cancellation shows a fused rounding.
				const float product = Float(a) * Float(b);
				if (!IsNormal(product))
					continue;
				// Gives ACC the sign that makes the operation cancel: opposite to the product for
				// an addition, equal to it for a subtraction. The low byte is then disturbed. With
				// a product of 0x3f800000 and a random byte of 5, MADD gets 0xbf800005 and the sum
				// is -5 * 2^-23, small enough for the product's lost rounding error to matter.
				const std::uint32_t acc = Bits(product) ^ 0x80000000 ^ (op.subtract ? 0x80000000 : 0) ^ (rng() & 0xff);
				// The product was already rounded to a float above, so this addition or
				// subtraction is the second rounding.
				const float expected = op.subtract ? Float(acc) - product : Float(acc) + product;
				// Among others this drops a random byte of 0, where ACC cancels the product
				// exactly and the sum is zero.
				if (!IsNormal(expected))
					continue;
				// Negating one factor turns the fused a * b + acc into acc - a * b for the
				// subtracting forms, with a single rounding at the end.
				const float fused = std::fmaf(op.subtract ? -Float(a) : Float(a), Float(b), Float(acc));
				fpuRegs.fpr[FS.n].UL = a;
				fpuRegs.fpr[FT.n].UL = b;
				fpuRegs.ACC.UL = acc;
				Execute(op.word);
				const std::uint32_t got = op.to_acc ? fpuRegs.ACC.UL : fpuRegs.fpr[FD.n].UL;
				ASSERT_EQ(got, Bits(expected)) << fmt::format("{} 0x{:08x} * 0x{:08x}, acc 0x{:08x}", op.name, a, b, acc);
				checked++;
				// The comparison adds 1 or 0.
				differs_from_fused += Bits(fused) != Bits(expected);
			}
			EXPECT_GT(checked, SAMPLES / 4) << op.name;
			// The samples tell a fused operation apart: many of them round differently.
			EXPECT_GT(differs_from_fused, checked / 10) << op.name;
		}
	}

	// MFC1 and CFC1 write only the low doubleword; CFC1 answers a constant for register 0 and reads
	// only FCR31 besides; CTC1 writes only FCR31.
	TEST_F(R5900FpuInstructions, MovesTouchOnlyWhatTheyName)
	{
		// One move instruction. `setup` prepares the registers it reads, and `expect` edits copies
		// of both register files to describe the only change allowed; an empty `expect` means that
		// nothing may change.
		struct Case
		{
			const char* name;
			std::function<void(MipsAssembler&)> op;
			std::function<void()> setup;
			std::function<void(cpuRegisters&, FpuRegisters&)> expect;
		};
		// Marks the upper doublewords. Adding the register number makes the marks distinct, so
		// writing an upper half, or copying it from another register, shows in the comparison.
		const std::uint64_t upper = 0x1111222233334444ULL;
		const Case cases[] = {
			{"mfc1 sign-extends", [](MipsAssembler& a) { a.mfc1(t0, f(1)); }, [] { fpuRegs.fpr[1].UL = 0x80000001; },
				[](cpuRegisters& c, FpuRegisters&) { c.GPR.r[t0.n].UD[0] = 0xffffffff80000001ULL; }},
			{"mfc1 into r0", [](MipsAssembler& a) { a.mfc1(zero, f(1)); }, [] { fpuRegs.fpr[1].UL = 0x12345678; },
				[](cpuRegisters&, FpuRegisters&) {}},
			{"mtc1 takes the low word", [](MipsAssembler& a) { a.mtc1(t0, f(7)); }, [] { R(t0) = 0xabcdef0123456789ULL; },
				[](cpuRegisters&, FpuRegisters& f) { f.fpr[7].UL = 0x23456789; }},
			{"cfc1 0 ignores FCR0", [](MipsAssembler& a) { a.cfc1(t0, 0); }, [] { fpuRegs.fprc[0] = 0x12345678; },
				[](cpuRegisters& c, FpuRegisters&) { c.GPR.r[t0.n].UD[0] = 0x2e00; }},
			{"cfc1 31 sign-extends", [](MipsAssembler& a) { a.cfc1(t0, 31); }, [] { fpuRegs.fprc[31] = 0x80000000; },
				[](cpuRegisters& c, FpuRegisters&) { c.GPR.r[t0.n].UD[0] = 0xffffffff80000000ULL; }},
			{"cfc1 other register reads zero", [](MipsAssembler& a) { a.cfc1(t0, 5); }, [] { fpuRegs.fprc[5] = 0x55; },
				[](cpuRegisters& c, FpuRegisters&) { c.GPR.r[t0.n].UD[0] = 0; }},
			{"cfc1 into r0", [](MipsAssembler& a) { a.cfc1(zero, 31); }, [] { fpuRegs.fprc[31] = 0x80000000; },
				[](cpuRegisters&, FpuRegisters&) {}},
			{"ctc1 0 changes nothing", [](MipsAssembler& a) { a.ctc1(t0, 0); }, [] { R(t0) = 0x1234; },
				[](cpuRegisters&, FpuRegisters&) {}},
			{"ctc1 1 changes nothing", [](MipsAssembler& a) { a.ctc1(t0, 1); }, [] { R(t0) = 0x1234; },
				[](cpuRegisters&, FpuRegisters&) {}},
			{"ctc1 31 stores all bits", [](MipsAssembler& a) { a.ctc1(t0, 31); }, [] { R(t0) = ~0ULL; },
				[](cpuRegisters&, FpuRegisters& f) { f.fprc[31] = 0xffffffff; }},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Starts from a known state, so that values left by the previous case do not leak into
			// the snapshot.
			rig.Reset();
			// Starts at 1 because register 0 must stay zero.
			for (std::uint32_t r = 1; r < 32; r++)
				cpuRegs.GPR.r[r].UD[1] = upper + r;
			// Differs from the 0x2e00 that CFC1 answers for register 0, and from the 0x1234 that
			// the "ctc1 0" case tries to store, so a write to this register would show.
			fpuRegs.fprc[0] = 0x2e30;
			// Runs after the general fill, so a case's own values win, and before the copies are
			// taken, so they are part of the expected state.
			c.setup();
			MipsAssembler a;
			c.op(a);
			const std::uint32_t word = a.LastWord();
			cpuRegisters expected_cpu = cpuRegs;
			FpuRegisters expected_fpu = fpuRegs;
			c.expect(expected_cpu, expected_fpu);

			const EeRunResult run = rig.RunOne(word);
			ASSERT_TRUE(run.exited && !run.by_exception);
			// Only the general registers are compared: other parts of cpuRegs, such as pc, move as
			// the program runs. The FPU file is compared whole.
			EXPECT_EQ(std::memcmp(&cpuRegs.GPR, &expected_cpu.GPR, sizeof(cpuRegs.GPR)), 0) << EeTestRig::DumpState();
			EXPECT_EQ(std::memcmp(&fpuRegs, &expected_fpu, sizeof(fpuRegs)), 0);
		}
	}

	// A taken BC1 branch runs its delay slot, goes to the target and runs the event test; one not
	// taken runs no event test, and its likely form skips the delay slot.
	TEST_F(R5900FpuInstructions, BranchesOnTheConditionBit)
	{
		// `taken` is spelled out instead of being derived from the branch and the condition, so
		// the table states the expected behaviour independently.
		struct Case
		{
			const char* name;
			void (MipsAssembler::*branch)(MipsTarget);
			bool condition;
			bool taken;
			bool likely;
		};
		const Case cases[] = {
			{"bc1f, C clear", &MipsAssembler::bc1f, false, true, false},
			{"bc1f, C set", &MipsAssembler::bc1f, true, false, false},
			{"bc1t, C set", &MipsAssembler::bc1t, true, true, false},
			{"bc1t, C clear", &MipsAssembler::bc1t, false, false, false},
			{"bc1fl, C clear", &MipsAssembler::bc1fl, false, true, true},
			{"bc1fl, C set", &MipsAssembler::bc1fl, true, false, true},
			{"bc1tl, C set", &MipsAssembler::bc1tl, true, true, true},
			{"bc1tl, C clear", &MipsAssembler::bc1tl, false, false, true},
		};
		// An arbitrary marker: the event test is detected by this value being replaced, so it must
		// differ from what that test would store.
		constexpr std::uint64_t NEXT_EVENT = 0x123456789ULL;
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			rig.Reset();
			// The assembler gets the load address, so that the label's address can be compared
			// with pc afterwards.
			MipsAssembler a(EeTestRig::CODE_ADDRESS);
			const Label target = a.NewLabel();
			(a.*c.branch)(target);
			// The word right after the branch, at CODE_ADDRESS + 4.
			const std::uint32_t delay_slot = a.Here();
			// Three counters tell the paths apart: t0 counts the delay slot, t1 the instruction
			// the branch jumps over and t2 the target. Only t0 may move within the single step.
			a.addiu(t0, t0, 1);
			a.addiu(t1, t1, 1);
			a.Bind(target);
			a.addiu(t2, t2, 1);
			const std::uint32_t target_address = a.AddressOf(target);
			rig.Load(a.Finish());

			fpuRegs.fprc[31] = c.condition ? C : 0;
			cpuRegs.pc = EeTestRig::CODE_ADDRESS;
			cpuRegs.nextEventCycle = NEXT_EVENT;
			rig.Activate();
			// One step covers a taken branch together with its delay slot. For an untaken ordinary
			// branch it ends with pc on the delay slot, which has not run yet, hence t0 is still 0
			// below.
			EEInterpreterProvider.Step();

			if (c.taken)
			{
				EXPECT_EQ(cpuRegs.pc, target_address);
				EXPECT_EQ(R(t0), 1u) << "the delay slot ran";
				EXPECT_NE(cpuRegs.nextEventCycle, NEXT_EVENT) << "the event test ran";
			}
			else
			{
				// An untaken likely branch resumes at CODE_ADDRESS + 8, past the delay slot it
				// cancels; an ordinary one goes on at CODE_ADDRESS + 4.
				EXPECT_EQ(cpuRegs.pc, c.likely ? delay_slot + 4 : delay_slot);
				EXPECT_EQ(R(t0), 0u);
				EXPECT_EQ(cpuRegs.nextEventCycle, NEXT_EVENT) << "no event test";
			}
			// Zero only if both are zero: the step neither fell through to the skipped instruction
			// nor ran the one at the target.
			EXPECT_EQ(R(t1) | R(t2), 0u);
			// The branches read the condition bit and must leave it as it was.
			EXPECT_EQ(fpuRegs.fprc[31], c.condition ? C : 0);
		}
	}

	// LWC1 and SWC1 move 32 bits at base + offset; a misaligned address only logs its message.
	TEST_F(R5900FpuInstructions, TransfersAndMisalignedAddresses)
	{
		constexpr std::uint32_t DATA = 0x80100000;
		const std::uint32_t words[4] = {0x11111111, 0x3f800000, 0x22222222, 0x33333333};

		struct Case
		{
			const char* name;
			std::function<void(MipsAssembler&)> op;
			std::uint32_t base;
			const char* message; // null when aligned
			// The expected value of $f4 after the run. Cases that do not load keep the preloaded
			// 0xcafef00d.
			std::uint32_t f4;
			// The expected contents of the four data words, so a store to the wrong place is
			// caught as well as a missing one.
			std::uint32_t memory[4];
		};
		// The address is base plus offset: DATA + 16 - 8 selects words[2], and offset 12 selects
		// words[3]. The misaligned store at DATA + 7 would straddle words[1] and words[2], so both
		// have to come back unchanged.
		const Case cases[] = {
			{"lwc1", [](MipsAssembler& a) { a.lwc1(f(4), 4, a0); }, DATA, nullptr, 0x3f800000,
				{words[0], words[1], words[2], words[3]}},
			{"lwc1 negative offset", [](MipsAssembler& a) { a.lwc1(f(4), -8, a0); }, DATA + 16, nullptr, words[2],
				{words[0], words[1], words[2], words[3]}},
			{"swc1", [](MipsAssembler& a) { a.swc1(f(4), 12, a0); }, DATA, nullptr, 0xcafef00d,
				{words[0], words[1], words[2], 0xcafef00d}},
			{"lwc1 misaligned by 2", [](MipsAssembler& a) { a.lwc1(f(4), 2, a0); }, DATA,
				"FPU (LWC1 Opcode): Invalid Unaligned Memory Address", 0xcafef00d, {words[0], words[1], words[2], words[3]}},
			{"lwc1 misaligned base", [](MipsAssembler& a) { a.lwc1(f(4), 0, a0); }, DATA + 1,
				"FPU (LWC1 Opcode): Invalid Unaligned Memory Address", 0xcafef00d, {words[0], words[1], words[2], words[3]}},
			{"swc1 misaligned", [](MipsAssembler& a) { a.swc1(f(4), 7, a0); }, DATA,
				"FPU (SWC1 Opcode): Invalid Unaligned Memory Address", 0xcafef00d, {words[0], words[1], words[2], words[3]}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			rig.Reset();
			// Written again for each case, because the aligned store changes the last word.
			ASSERT_TRUE(vtlb_CopyToRam(DATA, words, sizeof(words)));
			// The 32-bit address is sign-extended as the EE holds it: 0x80100000 becomes
			// 0xffffffff80100000.
			R(a0) = static_cast<std::uint64_t>(static_cast<std::int32_t>(c.base));
			// Serves both directions: it is the value SWC1 stores, and the mark that shows a
			// misaligned LWC1 loaded nothing.
			fpuRegs.fpr[4].UL = 0xcafef00d;
			const FpuRegisters before = fpuRegs;

			MipsAssembler a(EeTestRig::CODE_ADDRESS);
			c.op(a);
			// Follows the transfer directly, so t1 becomes 7 only if execution carries on after
			// it.
			a.addiu(t1, zero, 7);
			EeTestRig::EmitExit(a, zero);
			// Created just before the run, so the captured text does not include messages from
			// setting up the case.
			LogCapture log;
			const EeRunResult run = rig.Run(a.Finish());
			ASSERT_TRUE(run.exited && !run.by_exception) << EeTestRig::DumpState();

			// The text must match exactly: one message with its newline for a misaligned address,
			// and nothing at all for an aligned one.
			EXPECT_EQ(log.text(), c.message ? std::string(c.message) + "\n" : std::string());
			EXPECT_EQ(fpuRegs.fpr[4].UL, c.f4);
			if (c.message)
			{
				// A rejected transfer must leave the whole FPU file alone, not only $f4.
				EXPECT_EQ(std::memcmp(&fpuRegs, &before, sizeof(before)), 0);
			}
			EXPECT_EQ(R(t1), 7u) << "the next instruction ran";
			// A misaligned address here raises no address error, so Cause stays 0.
			EXPECT_EQ(cpuRegs.CP0[COP0_CAUSE], 0u);
			std::uint32_t memory[4];
			// Read back from RAM after the run, so the check covers what the store really left in
			// memory.
			ASSERT_TRUE(vtlb_CopyFromRam(DATA, memory, sizeof(memory)));
			for (int i = 0; i < 4; i++)
				EXPECT_EQ(memory[i], c.memory[i]) << "word " << i;
		}
	}
} // namespace
