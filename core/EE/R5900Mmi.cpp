// The EE's multimedia instructions (primary opcode 0x1C): the second multiply/divide pipeline with
// its HI1/LO1 halves, the three-operand multiply-add, and the parallel integer operations on the
// lanes of the 128-bit registers, lowest lane first.
//
// Every member reads its sources before it writes anything, so rd may be rs or rt. A write to rd
// is skipped when rd is 0; HI and LO change all the same. Lane arithmetic that wraps is done on
// unsigned types, and no divide reaches the host's division with a zero divisor or an overflow.

#include "core/EE/R5900.h"
#include "core/EE/R5900Divide.h"
#include "core/EE/R5900Instructions.h"
#include "core/EE/R5900Interpreter.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace
{
	GprRegister& Gpr(std::uint32_t n)
	{
		return cpuRegs.GPR.r[n];
	}

	GprRegister Rs()
	{
		return Gpr(InstrRs());
	}

	GprRegister Rt()
	{
		return Gpr(InstrRt());
	}

	void WriteRd(const GprRegister& value)
	{
		if (const std::uint32_t rd = InstrRd())
			Gpr(rd) = value;
	}

	// The members that write only the low doubleword of rd.
	void WriteRdLow(std::uint64_t value)
	{
		if (const std::uint32_t rd = InstrRd())
			Gpr(rd).UD[0] = value;
	}

	std::uint64_t SignExtend32(std::uint32_t value)
	{
		return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
	}

	// The lanes of one width, by their element type.
	template <typename T>
	T* LanesOf(GprRegister& r)
	{
		if constexpr (std::is_same_v<T, std::uint8_t>)
			return r.UC;
		else if constexpr (std::is_same_v<T, std::int8_t>)
			return r.SC;
		else if constexpr (std::is_same_v<T, std::uint16_t>)
			return r.US;
		else if constexpr (std::is_same_v<T, std::int16_t>)
			return r.SS;
		else if constexpr (std::is_same_v<T, std::uint32_t>)
			return r.UL;
		else if constexpr (std::is_same_v<T, std::int32_t>)
			return r.SL;
		else if constexpr (std::is_same_v<T, std::uint64_t>)
			return r.UD;
		else
			return r.SD;
	}

	template <typename T>
	constexpr std::size_t LANES = sizeof(GprRegister) / sizeof(T);

	// rd = op(rs, rt) in every lane.
	template <typename T, typename Op>
	void LaneWise(Op op)
	{
		GprRegister s = Rs();
		GprRegister t = Rt();
		GprRegister d;
		for (std::size_t i = 0; i < LANES<T>; i++)
			LanesOf<T>(d)[i] = static_cast<T>(op(LanesOf<T>(s)[i], LanesOf<T>(t)[i]));
		WriteRd(d);
	}

	// rd = op(rt) in every lane.
	template <typename T, typename Op>
	void LaneWiseRt(Op op)
	{
		GprRegister t = Rt();
		GprRegister d;
		for (std::size_t i = 0; i < LANES<T>; i++)
			LanesOf<T>(d)[i] = static_cast<T>(op(LanesOf<T>(t)[i]));
		WriteRd(d);
	}

	// A wide signed result clamped to the signed range of T.
	template <typename T>
	T SaturateSigned(std::int64_t value)
	{
		return static_cast<T>(std::clamp<std::int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
	}

	// A wide result clamped to the unsigned range of T.
	template <typename T>
	T SaturateUnsigned(std::int64_t value)
	{
		return static_cast<T>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<T>::max()));
	}

	template <typename T>
	T AbsoluteSaturated(T value)
	{
		if (value == std::numeric_limits<T>::min())
			return std::numeric_limits<T>::max();
		return value < 0 ? static_cast<T>(-value) : value;
	}

	template <typename T>
	T Mask(bool condition)
	{
		return condition ? static_cast<T>(~T{0}) : T{0};
	}

	// The pipelines' accumulators: pipeline p (0 or 1) keeps HI and LO in doubleword p; its 64-bit
	// accumulator is the low word of HI above the low word of LO. The same halves serve the
	// parallel word multiplies, lane k in doubleword k.
	std::uint64_t Accumulator(std::uint32_t p)
	{
		return (static_cast<std::uint64_t>(cpuRegs.HI.UL[2 * p]) << 32) | cpuRegs.LO.UL[2 * p];
	}

	// LO and HI take the sign-extended halves of a 64-bit result.
	void StoreHiLo(std::uint32_t p, std::uint64_t value)
	{
		cpuRegs.LO.UD[p] = SignExtend32(static_cast<std::uint32_t>(value));
		cpuRegs.HI.UD[p] = SignExtend32(static_cast<std::uint32_t>(value >> 32));
	}

	std::uint64_t SignedProduct(std::uint32_t a, std::uint32_t b)
	{
		return static_cast<std::uint64_t>(
			static_cast<std::int64_t>(static_cast<std::int32_t>(a)) * static_cast<std::int32_t>(b));
	}

	std::uint64_t UnsignedProduct(std::uint32_t a, std::uint32_t b)
	{
		return static_cast<std::uint64_t>(a) * b;
	}

	// MULT1, MULTU1: rd's low doubleword receives the new LO.
	void Multiply(std::uint32_t p, std::uint64_t product)
	{
		StoreHiLo(p, product);
		WriteRdLow(cpuRegs.LO.UD[p]);
	}

	// MADD, MADDU and their pipeline-1 forms.
	void MultiplyAdd(std::uint32_t p, std::uint64_t product)
	{
		StoreHiLo(p, Accumulator(p) + product);
		WriteRdLow(cpuRegs.LO.UD[p]);
	}

	void StoreQuotient(std::uint32_t p, R5900Quotient q)
	{
		cpuRegs.LO.UD[p] = SignExtend32(q.quotient);
		cpuRegs.HI.UD[p] = SignExtend32(q.remainder);
	}

	// PMULTW, PMULTUW, PMADDW, PMADDUW, PMSUBW: lane k works on word 2k of rs and rt and on
	// doubleword k of HI and LO; rd's doubleword k receives the whole 64-bit result.
	template <typename Op>
	void WordMultiply(Op op)
	{
		GprRegister s = Rs();
		GprRegister t = Rt();
		GprRegister d;
		for (std::uint32_t k = 0; k < 2; k++)
		{
			d.UD[k] = op(Accumulator(k), s.UL[2 * k], t.UL[2 * k]);
			StoreHiLo(k, d.UD[k]);
		}
		WriteRd(d);
	}

	// The signed 16 x 16 products of the halfword multiplies, as 32-bit words.
	struct HalfwordProducts
	{
		std::uint32_t p[8];
	};

	HalfwordProducts MultiplyHalfwords()
	{
		GprRegister s = Rs();
		GprRegister t = Rt();
		HalfwordProducts r;
		for (std::size_t n = 0; n < 8; n++)
			r.p[n] = static_cast<std::uint32_t>(static_cast<std::int32_t>(s.SS[n]) * t.SS[n]);
		return r;
	}

	void SetWords(GprRegister& r, std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3)
	{
		r.UL[0] = w0;
		r.UL[1] = w1;
		r.UL[2] = w2;
		r.UL[3] = w3;
	}

	GprRegister Words(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3)
	{
		GprRegister r;
		SetWords(r, w0, w1, w2, w3);
		return r;
	}

	// A result of lanes of T picked by index from the 2N lanes of rt (0..N-1) and rs (N..2N-1).
	template <typename T, std::size_t N>
	void PickLanes(const std::size_t (&from)[N])
	{
		static_assert(N == LANES<T>);
		GprRegister s = Rs();
		GprRegister t = Rt();
		GprRegister d;
		for (std::size_t i = 0; i < N; i++)
			LanesOf<T>(d)[i] = from[i] < N ? LanesOf<T>(t)[from[i]] : LanesOf<T>(s)[from[i] - N];
		WriteRd(d);
	}

	// Interleaves the lanes of rt and rs from lane `first` up: rt, rs, rt, rs ...
	template <typename T>
	void Interleave(std::size_t first)
	{
		GprRegister s = Rs();
		GprRegister t = Rt();
		GprRegister d;
		for (std::size_t i = 0; i < LANES<T> / 2; i++)
		{
			LanesOf<T>(d)[2 * i] = LanesOf<T>(t)[first + i];
			LanesOf<T>(d)[2 * i + 1] = LanesOf<T>(s)[first + i];
		}
		WriteRd(d);
	}

	// The even lanes of rt, then the even lanes of rs.
	template <typename T>
	void Pack()
	{
		GprRegister s = Rs();
		GprRegister t = Rt();
		GprRegister d;
		constexpr std::size_t half = LANES<T> / 2;
		for (std::size_t i = 0; i < half; i++)
		{
			LanesOf<T>(d)[i] = LanesOf<T>(t)[2 * i];
			LanesOf<T>(d)[half + i] = LanesOf<T>(s)[2 * i];
		}
		WriteRd(d);
	}

	std::uint32_t LeadingSignBitsLessOne(std::uint32_t w)
	{
		const std::uint32_t x = w ^ static_cast<std::uint32_t>(static_cast<std::int32_t>(w) >> 31);
		return static_cast<std::uint32_t>(std::countl_zero(x)) - 1;
	}
} // namespace

// Pipeline operations --------------------------------------------------------------------------

void R5900Interp_MADD()
{
	MultiplyAdd(0, SignedProduct(Rs().UL[0], Rt().UL[0]));
}

void R5900Interp_MADDU()
{
	MultiplyAdd(0, UnsignedProduct(Rs().UL[0], Rt().UL[0]));
}

void R5900Interp_MADD1()
{
	MultiplyAdd(1, SignedProduct(Rs().UL[0], Rt().UL[0]));
}

void R5900Interp_MADDU1()
{
	MultiplyAdd(1, UnsignedProduct(Rs().UL[0], Rt().UL[0]));
}

void R5900Interp_MULT1()
{
	Multiply(1, SignedProduct(Rs().UL[0], Rt().UL[0]));
}

void R5900Interp_MULTU1()
{
	Multiply(1, UnsignedProduct(Rs().UL[0], Rt().UL[0]));
}

void R5900Interp_DIV1()
{
	StoreQuotient(1, R5900DivideSigned(Rs().SL[0], Rt().SL[0]));
}

void R5900Interp_DIVU1()
{
	StoreQuotient(1, R5900DivideUnsigned(Rs().UL[0], Rt().UL[0]));
}

void R5900Interp_MFHI1()
{
	WriteRdLow(cpuRegs.HI.UD[1]);
}

void R5900Interp_MFLO1()
{
	WriteRdLow(cpuRegs.LO.UD[1]);
}

void R5900Interp_MTHI1()
{
	cpuRegs.HI.UD[1] = Rs().UD[0];
}

void R5900Interp_MTLO1()
{
	cpuRegs.LO.UD[1] = Rs().UD[0];
}

void R5900Interp_PLZCW()
{
	const std::uint32_t rd = InstrRd();
	if (rd == 0)
		return;
	const GprRegister s = Rs();
	Gpr(rd).UL[0] = LeadingSignBitsLessOne(s.UL[0]);
	Gpr(rd).UL[1] = LeadingSignBitsLessOne(s.UL[1]);
}

// HI and LO moves ------------------------------------------------------------------------------

void R5900Interp_PMFHI()
{
	WriteRd(cpuRegs.HI);
}

void R5900Interp_PMFLO()
{
	WriteRd(cpuRegs.LO);
}

void R5900Interp_PMTHI()
{
	cpuRegs.HI = Rs();
}

void R5900Interp_PMTLO()
{
	cpuRegs.LO = Rs();
}

// The sa field is the format: 0 LW, 1 UW, 2 SLW, 3 LH, 4 SH; the others do nothing.
void R5900Interp_PMFHL()
{
	if (InstrRd() == 0)
		return;
	const GprRegister& lo = cpuRegs.LO;
	const GprRegister& hi = cpuRegs.HI;
	GprRegister d;
	switch (InstrSa())
	{
		case 0:
			SetWords(d, lo.UL[0], hi.UL[0], lo.UL[2], hi.UL[2]);
			break;
		case 1:
			SetWords(d, lo.UL[1], hi.UL[1], lo.UL[3], hi.UL[3]);
			break;
		case 2:
			for (std::uint32_t k = 0; k < 2; k++)
				d.SD[k] = SaturateSigned<std::int32_t>(static_cast<std::int64_t>(Accumulator(k)));
			break;
		case 3:
		{
			const std::uint16_t h[8] = {lo.US[0], lo.US[2], hi.US[0], hi.US[2], lo.US[4], lo.US[6], hi.US[4], hi.US[6]};
			std::memcpy(d.US, h, sizeof(h));
			break;
		}
		case 4:
		{
			const std::int32_t w[8] = {lo.SL[0], lo.SL[1], hi.SL[0], hi.SL[1], lo.SL[2], lo.SL[3], hi.SL[2], hi.SL[3]};
			for (std::size_t i = 0; i < 8; i++)
				d.SS[i] = SaturateSigned<std::int16_t>(w[i]);
			break;
		}
		default:
			return;
	}
	WriteRd(d);
}

// Only the LW format exists; words 1 and 3 of HI and LO keep their values.
void R5900Interp_PMTHL()
{
	if (InstrSa() != 0)
		return;
	const GprRegister s = Rs();
	cpuRegs.LO.UL[0] = s.UL[0];
	cpuRegs.HI.UL[0] = s.UL[1];
	cpuRegs.LO.UL[2] = s.UL[2];
	cpuRegs.HI.UL[2] = s.UL[3];
}

// Shifts ---------------------------------------------------------------------------------------

void R5900Interp_PSLLH()
{
	const std::uint32_t n = InstrSa() & 15;
	LaneWiseRt<std::uint16_t>([n](std::uint16_t x) { return x << n; });
}

void R5900Interp_PSRLH()
{
	const std::uint32_t n = InstrSa() & 15;
	LaneWiseRt<std::uint16_t>([n](std::uint16_t x) { return x >> n; });
}

void R5900Interp_PSRAH()
{
	const std::uint32_t n = InstrSa() & 15;
	LaneWiseRt<std::int16_t>([n](std::int16_t x) { return x >> n; });
}

void R5900Interp_PSLLW()
{
	const std::uint32_t n = InstrSa();
	LaneWiseRt<std::uint32_t>([n](std::uint32_t x) { return x << n; });
}

void R5900Interp_PSRLW()
{
	const std::uint32_t n = InstrSa();
	LaneWiseRt<std::uint32_t>([n](std::uint32_t x) { return x >> n; });
}

void R5900Interp_PSRAW()
{
	const std::uint32_t n = InstrSa();
	LaneWiseRt<std::int32_t>([n](std::int32_t x) { return x >> n; });
}

namespace
{
	// PSLLVW, PSRLVW, PSRAVW: word 2k of rt shifted by word 2k of rs, sign-extended into
	// doubleword k.
	template <typename Op>
	void VariableShift(Op op)
	{
		GprRegister s = Rs();
		GprRegister t = Rt();
		GprRegister d;
		for (std::uint32_t k = 0; k < 2; k++)
			d.UD[k] = SignExtend32(op(t.UL[2 * k], s.UL[2 * k] & 31));
		WriteRd(d);
	}
} // namespace

void R5900Interp_PSLLVW()
{
	VariableShift([](std::uint32_t x, std::uint32_t n) { return x << n; });
}

void R5900Interp_PSRLVW()
{
	VariableShift([](std::uint32_t x, std::uint32_t n) { return x >> n; });
}

void R5900Interp_PSRAVW()
{
	VariableShift(
		[](std::uint32_t x, std::uint32_t n) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(x) >> n); });
}

// Lane-wise add and subtract -----------------------------------------------------------------

void R5900Interp_PADDW()
{
	LaneWise<std::uint32_t>([](std::uint32_t a, std::uint32_t b) { return a + b; });
}

void R5900Interp_PSUBW()
{
	LaneWise<std::uint32_t>([](std::uint32_t a, std::uint32_t b) { return a - b; });
}

void R5900Interp_PADDH()
{
	LaneWise<std::uint16_t>([](std::uint16_t a, std::uint16_t b) { return a + b; });
}

void R5900Interp_PSUBH()
{
	LaneWise<std::uint16_t>([](std::uint16_t a, std::uint16_t b) { return a - b; });
}

void R5900Interp_PADDB()
{
	LaneWise<std::uint8_t>([](std::uint8_t a, std::uint8_t b) { return a + b; });
}

void R5900Interp_PSUBB()
{
	LaneWise<std::uint8_t>([](std::uint8_t a, std::uint8_t b) { return a - b; });
}

void R5900Interp_PADDSW()
{
	LaneWise<std::int32_t>([](std::int32_t a, std::int32_t b) { return SaturateSigned<std::int32_t>(std::int64_t{a} + b); });
}

void R5900Interp_PSUBSW()
{
	LaneWise<std::int32_t>([](std::int32_t a, std::int32_t b) { return SaturateSigned<std::int32_t>(std::int64_t{a} - b); });
}

void R5900Interp_PADDSH()
{
	LaneWise<std::int16_t>([](std::int16_t a, std::int16_t b) { return SaturateSigned<std::int16_t>(std::int64_t{a} + b); });
}

void R5900Interp_PSUBSH()
{
	LaneWise<std::int16_t>([](std::int16_t a, std::int16_t b) { return SaturateSigned<std::int16_t>(std::int64_t{a} - b); });
}

void R5900Interp_PADDSB()
{
	LaneWise<std::int8_t>([](std::int8_t a, std::int8_t b) { return SaturateSigned<std::int8_t>(std::int64_t{a} + b); });
}

void R5900Interp_PSUBSB()
{
	LaneWise<std::int8_t>([](std::int8_t a, std::int8_t b) { return SaturateSigned<std::int8_t>(std::int64_t{a} - b); });
}

void R5900Interp_PADDUW()
{
	LaneWise<std::uint32_t>(
		[](std::uint32_t a, std::uint32_t b) { return SaturateUnsigned<std::uint32_t>(std::int64_t{a} + b); });
}

void R5900Interp_PSUBUW()
{
	LaneWise<std::uint32_t>(
		[](std::uint32_t a, std::uint32_t b) { return SaturateUnsigned<std::uint32_t>(std::int64_t{a} - b); });
}

void R5900Interp_PADDUH()
{
	LaneWise<std::uint16_t>(
		[](std::uint16_t a, std::uint16_t b) { return SaturateUnsigned<std::uint16_t>(std::int64_t{a} + b); });
}

void R5900Interp_PSUBUH()
{
	LaneWise<std::uint16_t>(
		[](std::uint16_t a, std::uint16_t b) { return SaturateUnsigned<std::uint16_t>(std::int64_t{a} - b); });
}

void R5900Interp_PADDUB()
{
	LaneWise<std::uint8_t>([](std::uint8_t a, std::uint8_t b) { return SaturateUnsigned<std::uint8_t>(std::int64_t{a} + b); });
}

void R5900Interp_PSUBUB()
{
	LaneWise<std::uint8_t>([](std::uint8_t a, std::uint8_t b) { return SaturateUnsigned<std::uint8_t>(std::int64_t{a} - b); });
}

// Halfwords 0-3 take the difference, 4-7 the sum.
void R5900Interp_PADSBH()
{
	GprRegister s = Rs();
	GprRegister t = Rt();
	GprRegister d;
	for (std::size_t i = 0; i < 8; i++)
		d.US[i] = static_cast<std::uint16_t>(i < 4 ? s.US[i] - t.US[i] : s.US[i] + t.US[i]);
	WriteRd(d);
}

void R5900Interp_PABSW()
{
	LaneWiseRt<std::int32_t>(&AbsoluteSaturated<std::int32_t>);
}

void R5900Interp_PABSH()
{
	LaneWiseRt<std::int16_t>(&AbsoluteSaturated<std::int16_t>);
}

// Compare, maximum and minimum ---------------------------------------------------------------

void R5900Interp_PCGTW()
{
	LaneWise<std::int32_t>([](std::int32_t a, std::int32_t b) { return Mask<std::int32_t>(a > b); });
}

void R5900Interp_PCGTH()
{
	LaneWise<std::int16_t>([](std::int16_t a, std::int16_t b) { return Mask<std::int16_t>(a > b); });
}

void R5900Interp_PCGTB()
{
	LaneWise<std::int8_t>([](std::int8_t a, std::int8_t b) { return Mask<std::int8_t>(a > b); });
}

void R5900Interp_PCEQW()
{
	LaneWise<std::uint32_t>([](std::uint32_t a, std::uint32_t b) { return Mask<std::uint32_t>(a == b); });
}

void R5900Interp_PCEQH()
{
	LaneWise<std::uint16_t>([](std::uint16_t a, std::uint16_t b) { return Mask<std::uint16_t>(a == b); });
}

void R5900Interp_PCEQB()
{
	LaneWise<std::uint8_t>([](std::uint8_t a, std::uint8_t b) { return Mask<std::uint8_t>(a == b); });
}

void R5900Interp_PMAXW()
{
	LaneWise<std::int32_t>([](std::int32_t a, std::int32_t b) { return std::max(a, b); });
}

void R5900Interp_PMAXH()
{
	LaneWise<std::int16_t>([](std::int16_t a, std::int16_t b) { return std::max(a, b); });
}

void R5900Interp_PMINW()
{
	LaneWise<std::int32_t>([](std::int32_t a, std::int32_t b) { return std::min(a, b); });
}

void R5900Interp_PMINH()
{
	LaneWise<std::int16_t>([](std::int16_t a, std::int16_t b) { return std::min(a, b); });
}

// Logical --------------------------------------------------------------------------------------

void R5900Interp_PAND()
{
	LaneWise<std::uint64_t>([](std::uint64_t a, std::uint64_t b) { return a & b; });
}

void R5900Interp_POR()
{
	LaneWise<std::uint64_t>([](std::uint64_t a, std::uint64_t b) { return a | b; });
}

void R5900Interp_PXOR()
{
	LaneWise<std::uint64_t>([](std::uint64_t a, std::uint64_t b) { return a ^ b; });
}

void R5900Interp_PNOR()
{
	LaneWise<std::uint64_t>([](std::uint64_t a, std::uint64_t b) { return ~(a | b); });
}

// Interleaves, packs and permutations ----------------------------------------------------------

void R5900Interp_PEXTLW()
{
	Interleave<std::uint32_t>(0);
}

void R5900Interp_PEXTUW()
{
	Interleave<std::uint32_t>(2);
}

void R5900Interp_PEXTLH()
{
	Interleave<std::uint16_t>(0);
}

void R5900Interp_PEXTUH()
{
	Interleave<std::uint16_t>(4);
}

void R5900Interp_PEXTLB()
{
	Interleave<std::uint8_t>(0);
}

void R5900Interp_PEXTUB()
{
	Interleave<std::uint8_t>(8);
}

void R5900Interp_PPACW()
{
	Pack<std::uint32_t>();
}

void R5900Interp_PPACH()
{
	Pack<std::uint16_t>();
}

void R5900Interp_PPACB()
{
	Pack<std::uint8_t>();
}

// In PickLanes, 0-7 are rt's halfwords and 8-15 rs's.
void R5900Interp_PINTH()
{
	PickLanes<std::uint16_t>({0, 12, 1, 13, 2, 14, 3, 15});
}

void R5900Interp_PINTEH()
{
	PickLanes<std::uint16_t>({0, 8, 2, 10, 4, 12, 6, 14});
}

void R5900Interp_PEXEH()
{
	PickLanes<std::uint16_t>({2, 1, 0, 3, 6, 5, 4, 7});
}

void R5900Interp_PREVH()
{
	PickLanes<std::uint16_t>({3, 2, 1, 0, 7, 6, 5, 4});
}

void R5900Interp_PEXCH()
{
	PickLanes<std::uint16_t>({0, 2, 1, 3, 4, 6, 5, 7});
}

void R5900Interp_PCPYH()
{
	PickLanes<std::uint16_t>({0, 0, 0, 0, 4, 4, 4, 4});
}

// In PickLanes, 0-3 are rt's words and 4-7 rs's.
void R5900Interp_PEXEW()
{
	PickLanes<std::uint32_t>({2, 1, 0, 3});
}

void R5900Interp_PROT3W()
{
	PickLanes<std::uint32_t>({1, 2, 0, 3});
}

void R5900Interp_PEXCW()
{
	PickLanes<std::uint32_t>({0, 2, 1, 3});
}

// In PickLanes, 0-1 are rt's doublewords and 2-3 rs's.
void R5900Interp_PCPYLD()
{
	PickLanes<std::uint64_t>({0, 2});
}

void R5900Interp_PCPYUD()
{
	PickLanes<std::uint64_t>({3, 1});
}

// 1-5-5-5 colours to 8-8-8-8: the fields at bits 0, 5 and 10 move to the top of bytes 0-2 and
// bit 15 to bit 31.
void R5900Interp_PEXT5()
{
	LaneWiseRt<std::uint32_t>([](std::uint32_t x) {
		return ((x << 3) & 0xf8) | ((x << 6) & 0xf800) | ((x << 9) & 0xf80000) | ((x << 16) & 0x80000000);
	});
}

// 8-8-8-8 to 1-5-5-5: the top five bits of bytes 0-2 and bit 31 pack into bits 0-15.
void R5900Interp_PPAC5()
{
	LaneWiseRt<std::uint32_t>([](std::uint32_t x) {
		return ((x >> 3) & 0x1f) | ((x >> 6) & 0x3e0) | ((x >> 9) & 0x7c00) | ((x >> 16) & 0x8000);
	});
}

// A funnel shift right of rs:rt by SA bytes. Only MTSA can store an SA of 16 or more: it counts
// modulo 16, so that nothing but rs and rt is ever read.
void R5900Interp_QFSRV()
{
	const std::uint32_t rd = InstrRd();
	if (rd == 0)
		return;
	std::uint8_t bytes[32];
	std::memcpy(bytes, &Gpr(InstrRt()), 16);
	std::memcpy(bytes + 16, &Gpr(InstrRs()), 16);
	std::memcpy(&Gpr(rd), bytes + (cpuRegs.SA & 15), 16);
}

// Parallel word multiply and divide ------------------------------------------------------------

void R5900Interp_PMULTW()
{
	WordMultiply([](std::uint64_t, std::uint32_t a, std::uint32_t b) { return SignedProduct(a, b); });
}

void R5900Interp_PMULTUW()
{
	WordMultiply([](std::uint64_t, std::uint32_t a, std::uint32_t b) { return UnsignedProduct(a, b); });
}

// The accumulating word multiplies work on the whole 64-bit accumulator of each lane, so a carry
// out of LO reaches HI, as the recompiled form computes it.
void R5900Interp_PMADDW()
{
	WordMultiply([](std::uint64_t acc, std::uint32_t a, std::uint32_t b) { return acc + SignedProduct(a, b); });
}

void R5900Interp_PMSUBW()
{
	WordMultiply([](std::uint64_t acc, std::uint32_t a, std::uint32_t b) { return acc - SignedProduct(a, b); });
}

void R5900Interp_PMADDUW()
{
	WordMultiply([](std::uint64_t acc, std::uint32_t a, std::uint32_t b) { return acc + UnsignedProduct(a, b); });
}

void R5900Interp_PDIVW()
{
	const GprRegister s = Rs();
	const GprRegister t = Rt();
	for (std::uint32_t k = 0; k < 2; k++)
		StoreQuotient(k, R5900DivideSigned(s.SL[2 * k], t.SL[2 * k]));
}

void R5900Interp_PDIVUW()
{
	const GprRegister s = Rs();
	const GprRegister t = Rt();
	for (std::uint32_t k = 0; k < 2; k++)
		StoreQuotient(k, R5900DivideUnsigned(s.UL[2 * k], t.UL[2 * k]));
}

// Four words by one signed halfword; the results are words, not sign-extended doublewords.
void R5900Interp_PDIVBW()
{
	const GprRegister s = Rs();
	const std::int16_t divisor = Rt().SS[0];
	for (std::size_t i = 0; i < 4; i++)
	{
		const R5900Quotient q = R5900DivideSigned(s.SL[i], divisor);
		cpuRegs.LO.UL[i] = q.quotient;
		cpuRegs.HI.UL[i] = q.remainder;
	}
}

// Parallel halfword multiply -------------------------------------------------------------------
// Sums wrap at 32 bits.

void R5900Interp_PMULTH()
{
	const HalfwordProducts m = MultiplyHalfwords();
	const std::uint32_t* p = m.p;
	SetWords(cpuRegs.LO, p[0], p[1], p[4], p[5]);
	SetWords(cpuRegs.HI, p[2], p[3], p[6], p[7]);
	WriteRd(Words(p[0], p[2], p[4], p[6]));
}

void R5900Interp_PMADDH()
{
	const HalfwordProducts m = MultiplyHalfwords();
	const std::uint32_t* p = m.p;
	GprRegister& lo = cpuRegs.LO;
	GprRegister& hi = cpuRegs.HI;
	SetWords(lo, lo.UL[0] + p[0], lo.UL[1] + p[1], lo.UL[2] + p[4], lo.UL[3] + p[5]);
	SetWords(hi, hi.UL[0] + p[2], hi.UL[1] + p[3], hi.UL[2] + p[6], hi.UL[3] + p[7]);
	WriteRd(Words(lo.UL[0], hi.UL[0], lo.UL[2], hi.UL[2]));
}

void R5900Interp_PMSUBH()
{
	const HalfwordProducts m = MultiplyHalfwords();
	const std::uint32_t* p = m.p;
	GprRegister& lo = cpuRegs.LO;
	GprRegister& hi = cpuRegs.HI;
	SetWords(lo, lo.UL[0] - p[0], lo.UL[1] - p[1], lo.UL[2] - p[4], lo.UL[3] - p[5]);
	SetWords(hi, hi.UL[0] - p[2], hi.UL[1] - p[3], hi.UL[2] - p[6], hi.UL[3] - p[7]);
	WriteRd(Words(lo.UL[0], hi.UL[0], lo.UL[2], hi.UL[2]));
}

void R5900Interp_PHMADH()
{
	const HalfwordProducts m = MultiplyHalfwords();
	const std::uint32_t* p = m.p;
	SetWords(cpuRegs.LO, p[0] + p[1], p[1], p[4] + p[5], p[5]);
	SetWords(cpuRegs.HI, p[2] + p[3], p[3], p[6] + p[7], p[7]);
	WriteRd(Words(p[0] + p[1], p[2] + p[3], p[4] + p[5], p[6] + p[7]));
}

// The odd words of HI and LO take the complement of the odd products: -p - 1.
void R5900Interp_PHMSBH()
{
	const HalfwordProducts m = MultiplyHalfwords();
	const std::uint32_t* p = m.p;
	SetWords(cpuRegs.LO, p[1] - p[0], ~p[1], p[5] - p[4], ~p[5]);
	SetWords(cpuRegs.HI, p[3] - p[2], ~p[3], p[7] - p[6], ~p[7]);
	WriteRd(Words(p[1] - p[0], p[3] - p[2], p[5] - p[4], p[7] - p[6]));
}
