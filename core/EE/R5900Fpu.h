#pragma once

#include <cstdint>

// The arithmetic of the EE's floating-point unit (COP1) on single-precision bit patterns. The unit
// is not IEEE: it never produces an infinity, a NaN or a denormal. Operands with an all-ones
// exponent act as the largest finite value of their sign and operands with a zero exponent as a
// zero of their sign; results that come out infinite or denormal are clamped back, with overflow
// and underflow recorded in FCR31 by the instructions that check their result.
//
// Every rule lives here once: the interpreter's COP1 routines are these functions applied to the
// register records, and other engines and their tests call them as the reference. The host
// arithmetic follows the calling thread's SSE control state (rounding, denormals-are-zero,
// flush-to-zero); each step is rounded to single precision before the next, never fused.
namespace R5900Fpu
{
	// FCR31: the condition bit, the cause bits of the last operation and their sticky copies.
	inline constexpr std::uint32_t FCR31_C = 0x00800000;
	inline constexpr std::uint32_t FCR31_I = 0x00020000;
	inline constexpr std::uint32_t FCR31_D = 0x00010000;
	inline constexpr std::uint32_t FCR31_O = 0x00008000;
	inline constexpr std::uint32_t FCR31_U = 0x00004000;
	inline constexpr std::uint32_t FCR31_SI = 0x00000040;
	inline constexpr std::uint32_t FCR31_SD = 0x00000020;
	inline constexpr std::uint32_t FCR31_SO = 0x00000010;
	inline constexpr std::uint32_t FCR31_SU = 0x00000008;

	// What CFC1 reads from control register 0, whatever FCR0 holds.
	inline constexpr std::uint32_t FCR0_READ_VALUE = 0x2e00;

	inline constexpr std::uint32_t SIGN_BIT = 0x80000000;
	inline constexpr std::uint32_t EXPONENT_MASK = 0x7f800000;
	inline constexpr std::uint32_t FRACTION_MASK = 0x007fffff;
	// 3.4028235e38, the largest finite magnitude.
	inline constexpr std::uint32_t MAX_FINITE = 0x7f7fffff;

	// Infinities and NaNs become the largest finite value of their sign, zeros and denormals a zero
	// of their sign; everything else is kept.
	std::uint32_t ClampOperand(std::uint32_t bits);
	// The check after ADD, SUB, MUL, their accumulator forms and the multiply-adds: an infinity
	// becomes the largest finite value and sets O and SO; a denormal becomes a signed zero, clears O
	// and sets U and SU; anything else clears O and U.
	std::uint32_t CheckResult(std::uint32_t bits, std::uint32_t& fcr31);

	// ADD_S and ADDA_S, SUB_S and SUBA_S, MUL_S and MULA_S.
	std::uint32_t Add(std::uint32_t fs, std::uint32_t ft, std::uint32_t& fcr31);
	std::uint32_t Sub(std::uint32_t fs, std::uint32_t ft, std::uint32_t& fcr31);
	std::uint32_t Mul(std::uint32_t fs, std::uint32_t ft, std::uint32_t& fcr31);
	// MADD_S and MSUB_S: the accumulator and the product are clamped as operands.
	std::uint32_t MulAdd(std::uint32_t acc, std::uint32_t fs, std::uint32_t ft, std::uint32_t& fcr31);
	std::uint32_t MulSub(std::uint32_t acc, std::uint32_t fs, std::uint32_t ft, std::uint32_t& fcr31);
	// MADDA_S and MSUBA_S: the accumulator and the product are used as they stand.
	std::uint32_t AccumulateMulAdd(std::uint32_t acc, std::uint32_t fs, std::uint32_t ft, std::uint32_t& fcr31);
	std::uint32_t AccumulateMulSub(std::uint32_t acc, std::uint32_t fs, std::uint32_t ft, std::uint32_t& fcr31);

	// DIV_S: a zero or denormal divisor sets I (0/0) or D and gives the largest value of the
	// quotient's sign; any other divide changes no flag.
	std::uint32_t Div(std::uint32_t fs, std::uint32_t ft, std::uint32_t& fcr31);
	// SQRT_S and RSQRT_S (fs / sqrt(ft)): both clear D and I first; a negative ft sets I and takes
	// the root of its magnitude. O and U are never touched.
	std::uint32_t Sqrt(std::uint32_t ft, std::uint32_t& fcr31);
	std::uint32_t Rsqrt(std::uint32_t fs, std::uint32_t ft, std::uint32_t& fcr31);

	// ABS_S and NEG_S act on the sign bit and clear O and U; MAX_S and MIN_S order the raw
	// patterns as sign-magnitude numbers (-0 below +0), write the raw winner (fs on a tie) and clear
	// O and U.
	std::uint32_t Abs(std::uint32_t fs, std::uint32_t& fcr31);
	std::uint32_t Neg(std::uint32_t fs, std::uint32_t& fcr31);
	std::uint32_t Max(std::uint32_t fs, std::uint32_t ft, std::uint32_t& fcr31);
	std::uint32_t Min(std::uint32_t fs, std::uint32_t ft, std::uint32_t& fcr31);

	// C_EQ, C_LT and C_LE on the clamped operands.
	bool CompareEqual(std::uint32_t fs, std::uint32_t ft);
	bool CompareLess(std::uint32_t fs, std::uint32_t ft);
	bool CompareLessEqual(std::uint32_t fs, std::uint32_t ft);

	// CVT_W: truncation toward zero below 2^31 in magnitude, else 0x7FFFFFFF or 0x80000000 by the
	// sign (infinities and NaNs included). CVT_S: the word as a signed integer, rounded by the host.
	std::uint32_t ToWord(std::uint32_t fs);
	std::uint32_t FromWord(std::uint32_t fs);
} // namespace R5900Fpu
