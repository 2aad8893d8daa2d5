// The EE's floating-point unit (COP1): the arithmetic on bit patterns, and the interpreter's
// routines, which apply it to the FPU register record. No routine raises an exception: division
// by zero and invalid operations only set FCR31 bits, a misaligned transfer is only logged.

#include "core/EE/R5900Fpu.h"

#include "common/Logging.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Instructions.h"
#include "core/EE/R5900Interpreter.h"
#include "core/Memory/vtlb.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace R5900Fpu
{
	namespace
	{
		// The exponent of 2^31: patterns whose exponent field is below it hold |x| < 2^31.
		constexpr std::uint32_t WORD_RANGE_EXPONENT = 0x4f000000;

		float AsFloat(std::uint32_t bits)
		{
			return std::bit_cast<float>(bits);
		}

		std::uint32_t Bits(float value)
		{
			return std::bit_cast<std::uint32_t>(value);
		}

		bool ExponentZero(std::uint32_t bits)
		{
			return (bits & EXPONENT_MASK) == 0;
		}

		bool ExponentAllOnes(std::uint32_t bits)
		{
			return (bits & EXPONENT_MASK) == EXPONENT_MASK;
		}

		float Operand(std::uint32_t bits)
		{
			return AsFloat(ClampOperand(bits));
		}

		// Quotients and roots leave the unit finite and normal (or zero) without touching a flag.
		std::uint32_t LimitSilently(std::uint32_t bits)
		{
			if ((bits & ~SIGN_BIT) == EXPONENT_MASK)
				return (bits & SIGN_BIT) | MAX_FINITE;
			if (ExponentZero(bits))
				return bits & SIGN_BIT;
			return bits;
		}

		// The radicand of SQRT_S and RSQRT_S, whose exponent is not zero: an all-ones exponent
		// stands for the largest value of its sign; a negative one sets I and loses its sign.
		float Radicand(std::uint32_t ft, std::uint32_t& fcr31)
		{
			std::uint32_t bits = ExponentAllOnes(ft) ? (ft & SIGN_BIT) | MAX_FINITE : ft;
			if (bits & SIGN_BIT)
			{
				fcr31 |= FCR31_I | FCR31_SI;
				bits &= ~SIGN_BIT;
			}
			return AsFloat(bits);
		}

		// Sign-magnitude order of raw patterns: signed integer order, reversed when both are
		// negative.
		bool OrdersAbove(std::uint32_t a, std::uint32_t b)
		{
			const std::int32_t sa = static_cast<std::int32_t>(a);
			const std::int32_t sb = static_cast<std::int32_t>(b);
			if (a & b & SIGN_BIT)
				return sa < sb;
			return sa > sb;
		}

		void ClearOverflowUnderflow(std::uint32_t& fcr31)
		{
			fcr31 &= ~(FCR31_O | FCR31_U);
		}
	} // namespace

	std::uint32_t ClampOperand(std::uint32_t bits)
	{
		if (ExponentAllOnes(bits))
			return (bits & SIGN_BIT) | MAX_FINITE;
		if (ExponentZero(bits))
			return bits & SIGN_BIT;
		return bits;
	}

	std::uint32_t CheckResult(std::uint32_t bits, std::uint32_t& fcr31)
	{
		if ((bits & ~SIGN_BIT) == EXPONENT_MASK)
		{
			fcr31 |= FCR31_O | FCR31_SO;
			return (bits & SIGN_BIT) | MAX_FINITE;
		}
		if (ExponentZero(bits) && (bits & FRACTION_MASK) != 0)
		{
			fcr31 = (fcr31 & ~FCR31_O) | FCR31_U | FCR31_SU;
			return bits & SIGN_BIT;
		}
		// A NaN, which only an unclamped accumulator can bring, passes unchanged.
		ClearOverflowUnderflow(fcr31);
		return bits;
	}

	std::uint32_t Add(std::uint32_t fs, std::uint32_t ft, std::uint32_t& fcr31)
	{
		return CheckResult(Bits(Operand(fs) + Operand(ft)), fcr31);
	}

	std::uint32_t Sub(std::uint32_t fs, std::uint32_t ft, std::uint32_t& fcr31)
	{
		return CheckResult(Bits(Operand(fs) - Operand(ft)), fcr31);
	}

	std::uint32_t Mul(std::uint32_t fs, std::uint32_t ft, std::uint32_t& fcr31)
	{
		return CheckResult(Bits(Operand(fs) * Operand(ft)), fcr31);
	}

	std::uint32_t MulAdd(std::uint32_t acc, std::uint32_t fs, std::uint32_t ft, std::uint32_t& fcr31)
	{
		const float product = Operand(fs) * Operand(ft);
		return CheckResult(Bits(Operand(acc) + Operand(Bits(product))), fcr31);
	}

	std::uint32_t MulSub(std::uint32_t acc, std::uint32_t fs, std::uint32_t ft, std::uint32_t& fcr31)
	{
		const float product = Operand(fs) * Operand(ft);
		return CheckResult(Bits(Operand(acc) - Operand(Bits(product))), fcr31);
	}

	// The product is rounded on its own before the sum: the unit has no fused multiply-add.
	std::uint32_t AccumulateMulAdd(std::uint32_t acc, std::uint32_t fs, std::uint32_t ft, std::uint32_t& fcr31)
	{
		const float product = Operand(fs) * Operand(ft);
		return CheckResult(Bits(AsFloat(acc) + product), fcr31);
	}

	std::uint32_t AccumulateMulSub(std::uint32_t acc, std::uint32_t fs, std::uint32_t ft, std::uint32_t& fcr31)
	{
		const float product = Operand(fs) * Operand(ft);
		return CheckResult(Bits(AsFloat(acc) - product), fcr31);
	}

	std::uint32_t Div(std::uint32_t fs, std::uint32_t ft, std::uint32_t& fcr31)
	{
		if (ExponentZero(ft))
		{
			fcr31 |= ExponentZero(fs) ? (FCR31_I | FCR31_SI) : (FCR31_D | FCR31_SD);
			return ((fs ^ ft) & SIGN_BIT) | MAX_FINITE;
		}
		const std::uint32_t divisor = ExponentAllOnes(ft) ? (ft & SIGN_BIT) | MAX_FINITE : ft;
		return LimitSilently(Bits(Operand(fs) / AsFloat(divisor)));
	}

	std::uint32_t Sqrt(std::uint32_t ft, std::uint32_t& fcr31)
	{
		fcr31 &= ~(FCR31_D | FCR31_I);
		if (ExponentZero(ft))
			return ft & SIGN_BIT;
		return Bits(std::sqrt(Radicand(ft, fcr31)));
	}

	std::uint32_t Rsqrt(std::uint32_t fs, std::uint32_t ft, std::uint32_t& fcr31)
	{
		fcr31 &= ~(FCR31_D | FCR31_I);
		if (ExponentZero(ft))
		{
			fcr31 |= FCR31_D | FCR31_SD;
			return (ft & SIGN_BIT) | MAX_FINITE;
		}
		// The root of a normal number is normal, so clamping it changes nothing but states the rule.
		const float root = Operand(Bits(std::sqrt(Radicand(ft, fcr31))));
		return LimitSilently(Bits(Operand(fs) / root));
	}

	std::uint32_t Abs(std::uint32_t fs, std::uint32_t& fcr31)
	{
		ClearOverflowUnderflow(fcr31);
		return fs & ~SIGN_BIT;
	}

	std::uint32_t Neg(std::uint32_t fs, std::uint32_t& fcr31)
	{
		ClearOverflowUnderflow(fcr31);
		return fs ^ SIGN_BIT;
	}

	std::uint32_t Max(std::uint32_t fs, std::uint32_t ft, std::uint32_t& fcr31)
	{
		ClearOverflowUnderflow(fcr31);
		return OrdersAbove(ft, fs) ? ft : fs;
	}

	std::uint32_t Min(std::uint32_t fs, std::uint32_t ft, std::uint32_t& fcr31)
	{
		ClearOverflowUnderflow(fcr31);
		return OrdersAbove(fs, ft) ? ft : fs;
	}

	bool CompareEqual(std::uint32_t fs, std::uint32_t ft)
	{
		return Operand(fs) == Operand(ft);
	}

	bool CompareLess(std::uint32_t fs, std::uint32_t ft)
	{
		return Operand(fs) < Operand(ft);
	}

	bool CompareLessEqual(std::uint32_t fs, std::uint32_t ft)
	{
		return Operand(fs) <= Operand(ft);
	}

	std::uint32_t ToWord(std::uint32_t fs)
	{
		// Tested on the pattern first: converting a float outside the integer range is undefined.
		if ((fs & EXPONENT_MASK) < WORD_RANGE_EXPONENT)
			return static_cast<std::uint32_t>(static_cast<std::int32_t>(AsFloat(fs)));
		return (fs & SIGN_BIT) ? 0x80000000u : 0x7fffffffu;
	}

	std::uint32_t FromWord(std::uint32_t fs)
	{
		return Bits(static_cast<float>(static_cast<std::int32_t>(fs)));
	}
} // namespace R5900Fpu

namespace
{
	// COP1 operand fields: fs in bits 11-15, ft in 16-20, fd in 6-10.
	std::uint32_t& Fs()
	{
		return fpuRegs.fpr[InstrRd()].UL;
	}

	std::uint32_t& Ft()
	{
		return fpuRegs.fpr[InstrRt()].UL;
	}

	std::uint32_t& Fd()
	{
		return fpuRegs.fpr[InstrSa()].UL;
	}

	std::uint32_t& Acc()
	{
		return fpuRegs.ACC.UL;
	}

	std::uint32_t& Fcr31()
	{
		return fpuRegs.fprc[31];
	}

	void SetCondition(bool value)
	{
		if (value)
			Fcr31() |= R5900Fpu::FCR31_C;
		else
			Fcr31() &= ~R5900Fpu::FCR31_C;
	}

	bool Condition()
	{
		return (Fcr31() & R5900Fpu::FCR31_C) != 0;
	}

	std::uint32_t TransferAddress()
	{
		return cpuRegs.GPR.r[InstrRs()].UL[0] + static_cast<std::uint32_t>(InstrSimm());
	}

	std::uint64_t SignExtend32(std::uint32_t value)
	{
		return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
	}
} // namespace

// Arithmetic -----------------------------------------------------------------------------------

void R5900Interp_ADD_S()
{
	Fd() = R5900Fpu::Add(Fs(), Ft(), Fcr31());
}

void R5900Interp_SUB_S()
{
	Fd() = R5900Fpu::Sub(Fs(), Ft(), Fcr31());
}

void R5900Interp_MUL_S()
{
	Fd() = R5900Fpu::Mul(Fs(), Ft(), Fcr31());
}

void R5900Interp_DIV_S()
{
	Fd() = R5900Fpu::Div(Fs(), Ft(), Fcr31());
}

void R5900Interp_SQRT_S()
{
	Fd() = R5900Fpu::Sqrt(Ft(), Fcr31());
}

void R5900Interp_RSQRT_S()
{
	Fd() = R5900Fpu::Rsqrt(Fs(), Ft(), Fcr31());
}

void R5900Interp_ABS_S()
{
	Fd() = R5900Fpu::Abs(Fs(), Fcr31());
}

void R5900Interp_MOV_S()
{
	Fd() = Fs();
}

void R5900Interp_NEG_S()
{
	Fd() = R5900Fpu::Neg(Fs(), Fcr31());
}

void R5900Interp_ADDA_S()
{
	Acc() = R5900Fpu::Add(Fs(), Ft(), Fcr31());
}

void R5900Interp_SUBA_S()
{
	Acc() = R5900Fpu::Sub(Fs(), Ft(), Fcr31());
}

void R5900Interp_MULA_S()
{
	Acc() = R5900Fpu::Mul(Fs(), Ft(), Fcr31());
}

void R5900Interp_MADD_S()
{
	Fd() = R5900Fpu::MulAdd(Acc(), Fs(), Ft(), Fcr31());
}

void R5900Interp_MSUB_S()
{
	Fd() = R5900Fpu::MulSub(Acc(), Fs(), Ft(), Fcr31());
}

void R5900Interp_MADDA_S()
{
	Acc() = R5900Fpu::AccumulateMulAdd(Acc(), Fs(), Ft(), Fcr31());
}

void R5900Interp_MSUBA_S()
{
	Acc() = R5900Fpu::AccumulateMulSub(Acc(), Fs(), Ft(), Fcr31());
}

void R5900Interp_MAX_S()
{
	Fd() = R5900Fpu::Max(Fs(), Ft(), Fcr31());
}

void R5900Interp_MIN_S()
{
	Fd() = R5900Fpu::Min(Fs(), Ft(), Fcr31());
}

// Compares and conversions --------------------------------------------------------------------

void R5900Interp_C_F()
{
	SetCondition(false);
}

void R5900Interp_C_EQ()
{
	SetCondition(R5900Fpu::CompareEqual(Fs(), Ft()));
}

void R5900Interp_C_LT()
{
	SetCondition(R5900Fpu::CompareLess(Fs(), Ft()));
}

void R5900Interp_C_LE()
{
	SetCondition(R5900Fpu::CompareLessEqual(Fs(), Ft()));
}

void R5900Interp_CVT_W()
{
	Fd() = R5900Fpu::ToWord(Fs());
}

void R5900Interp_CVT_S()
{
	Fd() = R5900Fpu::FromWord(Fs());
}

// Moves ------------------------------------------------------------------------------------------

void R5900Interp_MFC1()
{
	if (const std::uint32_t rt = InstrRt())
		cpuRegs.GPR.r[rt].UD[0] = SignExtend32(Fs());
}

void R5900Interp_MTC1()
{
	Fs() = cpuRegs.GPR.r[InstrRt()].UL[0];
}

void R5900Interp_CFC1()
{
	const std::uint32_t rt = InstrRt();
	if (rt == 0)
		return;
	std::uint64_t value = 0;
	switch (InstrRd())
	{
		case 0:
			value = R5900Fpu::FCR0_READ_VALUE;
			break;
		case 31:
			value = SignExtend32(Fcr31());
			break;
		default:
			break;
	}
	cpuRegs.GPR.r[rt].UD[0] = value;
}

void R5900Interp_CTC1()
{
	if (InstrRd() == 31)
		Fcr31() = cpuRegs.GPR.r[InstrRt()].UL[0];
}

// Branches ---------------------------------------------------------------------------------------

void R5900Interp_BC1F()
{
	intCopConditionBranch(!Condition(), false);
}

void R5900Interp_BC1T()
{
	intCopConditionBranch(Condition(), false);
}

void R5900Interp_BC1FL()
{
	intCopConditionBranch(!Condition(), true);
}

void R5900Interp_BC1TL()
{
	intCopConditionBranch(Condition(), true);
}

// Memory transfers -------------------------------------------------------------------------------
// A misaligned address raises no exception: the message is logged and nothing else happens.

void R5900Interp_LWC1()
{
	const std::uint32_t address = TransferAddress();
	if (address & 3)
	{
		Logging::InfoErrorPrintf("FPU (LWC1 Opcode): Invalid Unaligned Memory Address");
		return;
	}
	const std::uint32_t value = vtlb_ReadVirtual32(address);
	Ft() = value;
}

void R5900Interp_SWC1()
{
	const std::uint32_t address = TransferAddress();
	if (address & 3)
	{
		Logging::InfoErrorPrintf("FPU (SWC1 Opcode): Invalid Unaligned Memory Address");
		return;
	}
	vtlb_WriteVirtual32(address, Ft());
}
