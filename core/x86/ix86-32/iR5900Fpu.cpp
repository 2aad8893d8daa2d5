// The EE handlers of the COP1 instructions in standard precision: SSE single-precision code on
// lane 0 of the registers the operand template hands out, with optional clamps of infinities and
// NaN patterns, the exponent-aligned add and subtract, and the multiply game fix. The moves,
// compares, conversions and branches on the condition bit compile the same way in every mode.
//
// In the full-precision mode (clamp level 3) the arithmetic and the compares work on copies in
// host double precision, with the exponent field 255 as an ordinary exponent, and narrow their
// results to the console's format by rules of their own (overflow to the largest pattern, signed
// zeros or kept fraction bits below the normal range, with the O and U flags).

#include "core/x86/ix86-32/iR5900.h"

#include "common/Logging.h"
#include "common/emitter/x86Emitter.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900Instructions.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/iCore.h"
#include "core/x86/ix86-32/iR5900Handlers.h"
#include "core/x86/ix86-32/iR5900Templates.h"

#include <array>
#include <cstdint>

using namespace x86Emitter;

namespace
{
	constexpr std::uint32_t FCR31_C = 0x00800000;
	// D and I cleared, the sticky bits kept.
	constexpr std::uint32_t FCR31_CLEAR_DI = 0xFFFCFFFF;
	constexpr std::uint32_t FCR31_I_SI = 0x00020040;
	constexpr std::uint32_t FCR31_D_SD = 0x00010020;
	// What CFC1 shows of FCR31, and the bits that always read as one.
	constexpr std::uint32_t FCR31_READ_MASK = 0x0083C078;
	constexpr std::uint32_t FCR31_READ_ONES = 0x01000001;
	constexpr std::uint32_t MXCSR_ROUNDING = 0x6000;
	constexpr std::uint32_t MXCSR_CONTROL_BITS = 0xFFFF;

	struct alignas(16) FpuConstants
	{
		std::uint32_t positiveLimit[4] = {0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF};
		std::uint32_t negativeLimit[4] = {0xFF7FFFFF, 0xFF7FFFFF, 0xFF7FFFFF, 0xFF7FFFFF};
		std::uint32_t magnitudeMask[4] = {0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
		std::uint32_t signMask[4] = {0x80000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
		std::uint32_t multiplyFix[4] = {0x3F490FDA, 0, 0, 0};
	};
	const FpuConstants FPU_CONSTANTS;

	struct alignas(16) FullPrecisionConstants
	{
		std::uint32_t positiveInfinity[4] = {0x7F800000, 0, 0, 0};
		std::uint32_t negativeInfinity[4] = {0xFF800000, 0, 0, 0};
		std::uint32_t singleExponentUnit[4] = {0x00800000, 0, 0, 0};
		std::uint64_t doubleExponentUnit[2] = {0x0010000000000000, 0};
		std::uint64_t doubleMagnitudeMask[2] = {0x7FFFFFFFFFFFFFFF, 0};
		std::uint64_t twoTo128[2] = {0x47F0000000000000, 0};
		std::uint64_t twoTo129[2] = {0x4800000000000000, 0};
		std::uint64_t twoToMinus126[2] = {0x3810000000000000, 0};
		std::uint32_t singleMagnitudeAllOnes[4] = {0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
		// The pattern in the low half, its sign in the high half.
		std::uint64_t orderingMask[2] = {0x80000000FFFFFFFF, 0};
		std::uint64_t two[2] = {0x4000000000000000, 0};
	};
	const FullPrecisionConstants FULL_CONSTANTS;

	template <typename T>
	MemoryOperand Constant16(const T (&lanes)[16 / sizeof(T)])
	{
		return RecHomes::At(lanes, 16);
	}

	MemoryOperand Constant(const std::uint32_t (&lanes)[4]) { return RecHomes::At(lanes, 16); }

	// Control words that compiled code loads, one slot per distinct value and never rewritten:
	// a block keeps the words it was compiled with until it is recompiled.
	alignas(16) std::array<std::uint32_t, 32> controlWordSlots{};
	std::size_t controlWordCount = 0;

	MemoryOperand ControlWordSlot(std::uint32_t word)
	{
		word &= MXCSR_CONTROL_BITS;
		for (std::size_t i = 0; i < controlWordCount; i++)
		{
			if (controlWordSlots[i] == word)
				return RecHomes::At(&controlWordSlots[i], 4);
		}
		if (controlWordCount == controlWordSlots.size())
			recAllocatorFailure(__FILE__, __LINE__, __func__, "too many distinct FPU control words");
		controlWordSlots[controlWordCount] = word;
		return RecHomes::At(&controlWordSlots[controlWordCount++], 4);
	}

	std::uint32_t HostControlWord() { return CurrentConfig.Cpu.FpuControlWord & MXCSR_CONTROL_BITS; }
	std::uint32_t DivControlWord() { return CurrentConfig.Cpu.FpuDivControlWord & MXCSR_CONTROL_BITS; }

	const OlvixConfig::DynarecOptions& Options() { return CurrentConfig.Cpu.Recompiler; }
	bool Overflow() { return Options().fpuOverflow; }
	bool ExtraOverflow() { return Options().fpuOverflow && Options().fpuExtraOverflow; }
	bool FullMode() { return Options().fpuFullMode; }

	int Fs() { return static_cast<int>((cpuRegs.code >> 11) & 31); }
	int Ft() { return static_cast<int>((cpuRegs.code >> 16) & 31); }
	int Fd() { return static_cast<int>((cpuRegs.code >> 6) & 31); }
	int Rt() { return static_cast<int>((cpuRegs.code >> 16) & 31); }

	RegisterOperand X(int index) { return XmmRegister(index); }
	MemoryOperand Fcr31() { return RecHomes::FpuControl(31); }

	// The host registers of an FPU operand word; -1 where the operand is only in memory (lo holds
	// the accumulator's).
	using FpuOperands = EeXmmOperands;

	FpuOperands Decode(std::uint32_t info) { return eeXmmOperandsOf(info); }

	int Scratch() { return _allocScratchXMMreg(1); }
	void Load(int x, int fpr) { EmitMovssLoad(X(x), RecHomes::Fpr(fpr)); }
	void LoadAcc(int x) { EmitMovssLoad(X(x), RecHomes::FpuAcc()); }
	void Move(int dst, int src)
	{
		if (dst != src)
			EmitMovssRegReg(X(dst), X(dst), X(src));
	}

	// Infinity and NaN patterns to the largest finite value of their sign, as integers.
	void ClampOperand(int x)
	{
		PMINSD.EmitRegMem(X(x), Constant(FPU_CONSTANTS.positiveLimit));
		PMINUD.EmitRegMem(X(x), Constant(FPU_CONSTANTS.negativeLimit));
	}

	// Results beyond the finite range to its ends; a NaN becomes the positive end.
	void ClampResult(int x)
	{
		MINSS.EmitRegMem(X(x), Constant(FPU_CONSTANTS.positiveLimit));
		MAXSS.EmitRegMem(X(x), Constant(FPU_CONSTANTS.negativeLimit));
	}

	void AlignAddSubOperands(int d, int t);

	// d = d + t or d - t after the operand with the smaller exponent has lost the fraction bits
	// that the exponent difference shifts out (t itself is left as it is).
	void AddSub(int d, int t, bool subtract)
	{
		const int x = Scratch();
		EmitMovXmmXmm(MOVAPS, X(x), X(t));
		AlignAddSubOperands(d, x);
		(subtract ? SUBSS : ADDSS).EmitRegReg(X(d), X(x));
		_releaseXMMreg(x);
	}

	// d = d * t; with the game fix, 0.25 times the single nearest to pi (FS and FT in that order)
	// gives the value the game expects.
	void Multiply(int d, int t, bool ftInD)
	{
		if (!CurrentConfig.Gamefixes.FpuMulHack)
		{
			MULSS.EmitRegReg(X(d), X(t));
			return;
		}
		EmitMovdFromXmm(ecx, X(ftInD ? t : d));
		EmitMovdFromXmm(edx, X(ftInD ? d : t));
		EmitAluRegImm(XOR, ecx, 0x3E800000);
		EmitAluRegImm(XOR, edx, 0x40490FDB);
		EmitAluRegReg(OR, edx, ecx);
		std::uint8_t* const multiply = EmitJnzRel8();
		EmitMovXmmLoad(MOVAPS, X(d), Constant(FPU_CONSTANTS.multiplyFix));
		std::uint8_t* const end = EmitJmpRel8();
		SetJump8Target(multiply);
		MULSS.EmitRegReg(X(d), X(t));
		SetJump8Target(end);
	}

	enum class Commutative
	{
		Add,
		Mul,
		Max,
		Min
	};

	// D = FS op FT for the commutative operations.
	void CommutativeOp(std::uint32_t info, int d, Commutative op)
	{
		const FpuOperands o = Decode(info);
		const int x = Scratch();
		int second;
		bool ftFirst;
		// One operand in a register, the other only in memory: the one not already in d is
		// loaded, and the host operation's order follows where FT ended up.
		const auto oneInMemory = [&](int held, bool heldIsFt, int otherFpr) {
			if (d == held)
			{
				Load(x, otherFpr);
				second = x;
				ftFirst = heldIsFt;
			}
			else
			{
				Load(d, otherFpr);
				second = held;
				ftFirst = !heldIsFt;
			}
		};
		if (o.s < 0 && o.t < 0)
		{
			Logging::InfoColourPrintf(ConsoleColour::Magenta, "FPU: recCommutativeOp case 4");
			Load(d, Fs());
			Load(x, Ft());
			second = x;
			ftFirst = false;
		}
		else if (o.t < 0)
		{
			oneInMemory(o.s, false, Ft());
		}
		else if (o.s < 0)
		{
			oneInMemory(o.t, true, Fs());
		}
		else if (d == o.t)
		{
			second = o.s;
			ftFirst = true;
		}
		else
		{
			Move(d, o.s);
			second = o.t;
			ftFirst = false;
		}

		const bool minMax = op == Commutative::Max || op == Commutative::Min;
		if (Overflow() && (minMax || ExtraOverflow()))
		{
			ClampOperand(d);
			ClampOperand(second);
		}
		switch (op)
		{
			case Commutative::Add:
				AddSub(d, second, false);
				break;
			case Commutative::Mul:
				Multiply(d, second, ftFirst);
				break;
			case Commutative::Max:
			case Commutative::Min:
			{
				// MAXSS and MINSS return their second operand for NaNs and for two zeros: the
				// order is always FS, FT, wherever the operands sit.
				const SimdOp& minmax = op == Commutative::Max ? MAXSS : MINSS;
				if (!ftFirst)
				{
					minmax.EmitRegReg(X(d), X(second));
				}
				else
				{
					const int y = Scratch();
					Move(y, second);
					minmax.EmitRegReg(X(y), X(d));
					Move(d, y);
					_releaseXMMreg(y);
				}
				break;
			}
		}
		_releaseXMMreg(x);
	}

	// D = FS and the second operand in a register (SUB, DIV): returns that register; x is the
	// scratch it may use.
	int PlaceDividendAndDivisor(const FpuOperands& o, int d, int x, bool logBothInMemory)
	{
		if (o.s < 0 && o.t < 0)
		{
			if (logBothInMemory)
				Logging::InfoWarningPrintf("FPU: SUB case 4");
			Load(x, Ft());
			Load(d, Fs());
			return x;
		}
		if (o.t < 0)
		{
			Move(d, o.s);
			Load(x, Ft());
			return x;
		}
		if (d == o.t)
		{
			Move(x, o.t);
			if (o.s >= 0)
				Move(d, o.s);
			else
				Load(d, Fs());
			return x;
		}
		if (o.s >= 0)
			Move(d, o.s);
		else
			Load(d, Fs());
		return o.t;
	}

	void Subtract(std::uint32_t info, int d)
	{
		const FpuOperands o = Decode(info);
		const int x = Scratch();
		const int subtrahend = PlaceDividendAndDivisor(o, d, x, true);
		if (ExtraOverflow())
		{
			ClampOperand(d);
			ClampOperand(subtrahend);
		}
		AddSub(d, subtrahend, true);
		if (Overflow())
			ClampResult(d);
		_releaseXMMreg(x);
	}

	// The flags and the result of a zero divisor: 0/0 is invalid, anything else a division by
	// zero; the result is the largest finite value with the quotient's sign (from `sign`).
	void ZeroDivisorResult(int d, int z, int signSource)
	{
		XORPS.EmitRegReg(X(z), X(z));
		EmitCmpss(CmpPredicate::EQ, X(z), X(z), X(d));
		EmitMovmskps(eax, X(z));
		EmitAluRegImm(AND, eax, 1);
		std::uint8_t* const notInvalid = EmitJzRel8();
		EmitAluMemImm(OR, Fcr31(), FCR31_I_SI);
		std::uint8_t* const flagged = EmitJmpRel8();
		SetJump8Target(notInvalid);
		EmitAluMemImm(OR, Fcr31(), FCR31_D_SD);
		SetJump8Target(flagged);
		if (signSource >= 0)
			XORPS.EmitRegReg(X(d), X(signSource));
		ANDPS.EmitRegMem(X(d), Constant(FPU_CONSTANTS.signMask));
		ORPS.EmitRegMem(X(d), Constant(FPU_CONSTANTS.positiveLimit));
	}

	// Jumps (rel32) when the register's value does not compare equal to zero.
	std::uint8_t* JumpUnlessZero(int value, int z)
	{
		XORPS.EmitRegReg(X(z), X(z));
		EmitCmpss(CmpPredicate::EQ, X(z), X(z), X(value));
		EmitMovmskps(eax, X(z));
		EmitAluRegImm(AND, eax, 1);
		return EmitJzRel32();
	}

	// Sets I and SI and clears the sign when the register's sign bit is set.
	void NegativeRadicand(int x)
	{
		EmitMovmskps(eax, X(x));
		EmitAluRegImm(AND, eax, 1);
		std::uint8_t* const positive = EmitJzRel8();
		EmitAluMemImm(OR, Fcr31(), FCR31_I_SI);
		ANDPS.EmitRegMem(X(x), Constant(FPU_CONSTANTS.magnitudeMask));
		SetJump8Target(positive);
	}

	// MADD and MSUB: D = ACC + FS * FT or ACC - FS * FT.
	void MultiplyAccumulate(std::uint32_t info, int d, bool subtract)
	{
		const FpuOperands o = Decode(info);
		const auto inputClamp = [](int a, int b) {
			if (ExtraOverflow())
			{
				ClampOperand(a);
				ClampOperand(b);
			}
		};
		const auto productClamp = [](int a, int b) {
			if (ExtraOverflow())
			{
				ClampResult(a);
				ClampResult(b);
			}
		};
		const int p = Scratch();
		if (o.lo >= 0 && d == o.lo)
		{
			// D holds ACC: the product goes into p.
			if (o.s < 0 && o.t < 0)
			{
				const int q = Scratch();
				Load(p, Fs());
				Load(q, Ft());
				inputClamp(p, q);
				MULSS.EmitRegReg(X(p), X(q));
				_releaseXMMreg(q);
			}
			else if (o.t < 0)
			{
				Load(p, Ft());
				inputClamp(o.s, p);
				MULSS.EmitRegReg(X(p), X(o.s));
			}
			else if (o.s < 0)
			{
				Load(p, Fs());
				inputClamp(o.t, p);
				MULSS.EmitRegReg(X(p), X(o.t));
			}
			else
			{
				Move(p, o.s);
				inputClamp(p, o.t);
				MULSS.EmitRegReg(X(p), X(o.t));
			}
			productClamp(d, p);
			AddSub(d, p, subtract);
		}
		else
		{
			if (o.s < 0 && o.t < 0)
			{
				Load(d, Fs());
				Load(p, Ft());
				inputClamp(d, p);
				MULSS.EmitRegReg(X(d), X(p));
			}
			else if (o.t < 0)
			{
				if (d == o.s)
				{
					Load(p, Ft());
					inputClamp(d, p);
					MULSS.EmitRegReg(X(d), X(p));
				}
				else
				{
					Load(d, Ft());
					inputClamp(d, o.s);
					MULSS.EmitRegReg(X(d), X(o.s));
				}
			}
			else if (o.s < 0)
			{
				if (d == o.t)
				{
					Load(p, Fs());
					inputClamp(d, p);
					MULSS.EmitRegReg(X(d), X(p));
				}
				else
				{
					Load(d, Fs());
					inputClamp(d, o.t);
					MULSS.EmitRegReg(X(d), X(o.t));
				}
			}
			else if (d == o.s)
			{
				inputClamp(d, o.t);
				MULSS.EmitRegReg(X(d), X(o.t));
			}
			else if (d == o.t)
			{
				inputClamp(d, o.s);
				MULSS.EmitRegReg(X(d), X(o.s));
			}
			else
			{
				Move(d, o.s);
				inputClamp(d, o.t);
				MULSS.EmitRegReg(X(d), X(o.t));
			}

			if (!subtract)
			{
				int addend = o.lo;
				if (addend < 0)
				{
					LoadAcc(p);
					addend = p;
				}
				productClamp(d, addend);
				AddSub(d, addend, false);
			}
			else
			{
				const int a = Scratch();
				if (o.lo >= 0)
					Move(a, o.lo);
				else
					LoadAcc(a);
				productClamp(d, a);
				AddSub(a, d, true);
				Move(d, a);
				_releaseXMMreg(a);
			}
		}
		if (Overflow())
			ClampResult(d);
		_releaseXMMreg(p);
	}

	// The destination of an info word: FD's register, or ACC's for the A forms.
	int Dest(std::uint32_t info) { return Decode(info).d; }
	int AccDest(std::uint32_t info) { return Decode(info).lo; }

	// Compare operands prepared so that no cached register changes: a copy of a register still
	// needed, the register itself (now a scratch) at its FPR's last use, else a load.
	int CompareOperand(int host, int fpr)
	{
		int r;
		if (host >= 0 && curInstRegInfo != nullptr && RegUsedAgain(curInstRegInfo->fpr[fpr]))
		{
			r = Scratch();
			Move(r, host);
		}
		else if (host >= 0)
		{
			_flushXMMreg(host);
			_assignXMMreg(host, XMMT_TEMP, 0, 0, true);
			r = host;
		}
		else
		{
			r = Scratch();
			Load(r, fpr);
		}
		ClampOperand(r);
		return r;
	}

	void ConditionTail(Condition holds);

	// C.EQ, C.LT, C.LE: the operands are always compared as clamped floats, whether they sit in
	// registers or only in memory, so that the condition never depends on register allocation.
	void Compare(std::uint32_t info, Condition holds, const char* note)
	{
		const FpuOperands o = Decode(info);
		if (o.s < 0 && o.t < 0)
			Logging::InfoColourPrintf(ConsoleColour::Magenta, "%s", note);
		int s;
		int t;
		if (o.s >= 0)
		{
			s = CompareOperand(o.s, Fs());
			t = (Fs() == Ft() && o.t == o.s) ? s : CompareOperand(o.t, Ft());
		}
		else
		{
			t = CompareOperand(o.t, Ft());
			s = CompareOperand(o.s, Fs());
		}
		UCOMISS.EmitRegReg(X(s), X(t));
		_releaseXMMreg(s);
		if (t != s)
			_releaseXMMreg(t);
		ConditionTail(holds);
	}

	// Sets C when the condition holds after the compare, clears it otherwise.
	void ConditionTail(Condition holds)
	{
		std::uint8_t* const set = EmitJump32Field(holds, 0);
		EmitAluMemImm(AND, Fcr31(), static_cast<std::int32_t>(~FCR31_C));
		std::uint8_t* const over = EmitJmpRel8();
		SetJump32Target(set);
		EmitAluMemImm(OR, Fcr31(), static_cast<std::int32_t>(FCR31_C));
		SetJump8Target(over);
	}

	// C.F, C.EQ, C.LT, C.LE and CTC1 change FCR31's condition bit.
	bool WritesCondition(std::uint32_t word)
	{
		constexpr std::uint32_t COP1 = 17;
		constexpr std::uint32_t FORMAT_S = 16;
		constexpr std::uint32_t CTC1 = 6;
		constexpr std::uint32_t FIRST_COMPARE = 0x30;
		if ((word >> 26) != COP1)
			return false;
		const std::uint32_t format = (word >> 21) & 31;
		return format == CTC1 || (format == FORMAT_S && (word & 0x3F) >= FIRST_COMPARE);
	}

	void CompileBranch(bool onTrue, bool likely)
	{
		const std::uint32_t delaySlot = eeRecPc;
		const std::uint32_t target = delaySlot + (static_cast<std::uint32_t>(static_cast<std::int16_t>(cpuRegs.code & 0xFFFF)) << 2);
		const std::uint32_t fallthrough = delaySlot + 4;

		// The branch names no general register: a delay-slot load or store may go first, but
		// never an instruction that writes the condition the branch tests.
		const bool moved = !likely && !WritesCondition(recReadCodeWord(delaySlot)) && recTryMoveDelaySlotBeforeBranch(0, 0, 0, true);
		recFlushRegistersForCall(FLUSH_EVERYTHING);
		EmitMovLoad(eax, Fcr31());
		EmitTestRegImm(eax, static_cast<std::int32_t>(FCR31_C));
		recCompileBranchPaths(EmitJump32Field(onTrue ? Condition::Z : Condition::NZ, 0), target, fallthrough, moved, likely);
	}

	// --- generators -------------------------------------------------------------------------

	void AddXmm(std::uint32_t info)
	{
		CommutativeOp(info, Dest(info), Commutative::Add);
		if (Overflow())
			ClampResult(Dest(info));
	}
	void AddaXmm(std::uint32_t info)
	{
		CommutativeOp(info, AccDest(info), Commutative::Add);
		if (Overflow())
			ClampResult(AccDest(info));
	}
	void MulXmm(std::uint32_t info)
	{
		CommutativeOp(info, Dest(info), Commutative::Mul);
		if (Overflow())
			ClampResult(Dest(info));
	}
	void MulaXmm(std::uint32_t info)
	{
		CommutativeOp(info, AccDest(info), Commutative::Mul);
		if (Overflow())
			ClampResult(AccDest(info));
	}
	void MaxXmm(std::uint32_t info) { CommutativeOp(info, Dest(info), Commutative::Max); }
	void MinXmm(std::uint32_t info) { CommutativeOp(info, Dest(info), Commutative::Min); }
	void SubXmm(std::uint32_t info) { Subtract(info, Dest(info)); }
	void SubaXmm(std::uint32_t info) { Subtract(info, AccDest(info)); }
	void MaddXmm(std::uint32_t info) { MultiplyAccumulate(info, Dest(info), false); }
	void MaddaXmm(std::uint32_t info) { MultiplyAccumulate(info, AccDest(info), false); }
	void MsubXmm(std::uint32_t info) { MultiplyAccumulate(info, Dest(info), true); }
	void MsubaXmm(std::uint32_t info) { MultiplyAccumulate(info, AccDest(info), true); }

	void DivXmm(std::uint32_t info)
	{
		const bool switchWord = DivControlWord() != HostControlWord();
		if (switchWord)
			EmitLdmxcsr(ControlWordSlot(DivControlWord()));
		const FpuOperands o = Decode(info);
		const int d = o.d;
		const int x = Scratch();
		const int divisor = PlaceDividendAndDivisor(o, d, x, false);
		const int z = Scratch();
		EmitAluMemImm(AND, Fcr31(), static_cast<std::int32_t>(FCR31_CLEAR_DI));
		std::uint8_t* const normal = JumpUnlessZero(divisor, z);
		ZeroDivisorResult(d, z, divisor);
		std::uint8_t* const end = EmitJmpRel32();
		SetJump32Target(normal);
		if (ExtraOverflow())
		{
			ClampOperand(d);
			ClampOperand(divisor);
		}
		DIVSS.EmitRegReg(X(d), X(divisor));
		if (Overflow())
			ClampResult(d);
		SetJump32Target(end);
		_releaseXMMreg(z);
		_releaseXMMreg(x);
		if (switchWord)
			EmitLdmxcsr(ControlWordSlot(HostControlWord()));
	}

	void SqrtXmm(std::uint32_t info)
	{
		// The square root always rounds to nearest.
		const std::uint32_t host = HostControlWord();
		const bool switchWord = (host & MXCSR_ROUNDING) != 0;
		if (switchWord)
			EmitLdmxcsr(ControlWordSlot(host & ~MXCSR_ROUNDING));
		const FpuOperands o = Decode(info);
		if (o.t >= 0)
			Move(o.d, o.t);
		else
			Load(o.d, Ft());
		EmitAluMemImm(AND, Fcr31(), static_cast<std::int32_t>(FCR31_CLEAR_DI));
		NegativeRadicand(o.d);
		if (Overflow())
			MINSS.EmitRegMem(X(o.d), Constant(FPU_CONSTANTS.positiveLimit));
		SQRTSS.EmitRegReg(X(o.d), X(o.d));
		if (ExtraOverflow())
			ClampResult(o.d);
		if (switchWord)
			EmitLdmxcsr(ControlWordSlot(host));
	}

	void RsqrtXmm(std::uint32_t info)
	{
		const FpuOperands o = Decode(info);
		const int x = Scratch();
		if (o.t >= 0)
			Move(x, o.t);
		else
			Load(x, Ft());
		if (o.s >= 0)
			Move(o.d, o.s);
		else
			Load(o.d, Fs());
		const int z = Scratch();
		EmitAluMemImm(AND, Fcr31(), static_cast<std::int32_t>(FCR31_CLEAR_DI));
		NegativeRadicand(x);
		std::uint8_t* const normal = JumpUnlessZero(x, z);
		ZeroDivisorResult(o.d, z, -1);
		std::uint8_t* const end = EmitJmpRel32();
		SetJump32Target(normal);
		if (Options().fpuExtraOverflow)
		{
			MINSS.EmitRegMem(X(x), Constant(FPU_CONSTANTS.positiveLimit));
			if (Overflow())
				ClampOperand(o.d);
		}
		SQRTSS.EmitRegReg(X(x), X(x));
		DIVSS.EmitRegReg(X(o.d), X(x));
		if (Overflow())
			ClampResult(o.d);
		SetJump32Target(end);
		_releaseXMMreg(z);
		_releaseXMMreg(x);
	}

	void LoadFs(const FpuOperands& o)
	{
		if (o.s >= 0)
			Move(o.d, o.s);
		else
			Load(o.d, Fs());
	}

	void AbsXmm(std::uint32_t info)
	{
		const FpuOperands o = Decode(info);
		LoadFs(o);
		ANDPS.EmitRegMem(X(o.d), Constant(FPU_CONSTANTS.magnitudeMask));
		if (Overflow())
			MINSS.EmitRegMem(X(o.d), Constant(FPU_CONSTANTS.positiveLimit));
	}

	void NegXmm(std::uint32_t info)
	{
		const FpuOperands o = Decode(info);
		LoadFs(o);
		XORPS.EmitRegMem(X(o.d), Constant(FPU_CONSTANTS.signMask));
		ClampOperand(o.d);
	}

	void MovXmm(std::uint32_t info) { LoadFs(Decode(info)); }

	void CvtSXmm(std::uint32_t info)
	{
		const FpuOperands o = Decode(info);
		if (o.s >= 0)
			EmitCvtdq2ps(X(o.d), X(o.s));
		else
			EmitCvtsi2ssLoad(X(o.d), X(o.d), RecHomes::Fpr(Fs()));
	}

	void CEqXmm(std::uint32_t info) { Compare(info, Condition::E, "recC_EQ_xmm: Default"); }
	void CLtXmm(std::uint32_t info) { Compare(info, Condition::B, "recC_LT_xmm: Default"); }
	void CLeXmm(std::uint32_t info) { Compare(info, Condition::BE, "recC_LE_xmm: Default"); }


	// --- full precision ---------------------------------------------------------------------

	constexpr std::uint32_t FCR31_CLEAR_OU = 0xFFFF3FFF;
	constexpr std::uint32_t FCR31_O_SO = 0x00008010;
	constexpr std::uint32_t FCR31_U_SU = 0x00004008;
	constexpr std::uint32_t FCR31_O = 0x00008000;

	MemoryOperand AccOverflow() { return RecHomes::At(&fpuRegs.ACCflag, 4); }

	// A copy of an operand in a new scratch register.
	int CopyOf(int host, int fpr)
	{
		const int r = Scratch();
		if (host >= 0)
			Move(r, host);
		else
			Load(r, fpr);
		return r;
	}

	// Single to double; the exponent field 255 counts as 2^128 times the mantissa.
	void WidenToDouble(int r)
	{
		UCOMISS.EmitRegMem(X(r), Constant16(FULL_CONSTANTS.positiveInfinity));
		std::uint8_t* const special1 = EmitJump32Field(Condition::E, 0);
		UCOMISS.EmitRegMem(X(r), Constant16(FULL_CONSTANTS.negativeInfinity));
		std::uint8_t* const special2 = EmitJump32Field(Condition::E, 0);
		EmitCvtss2sd(X(r), X(r), X(r));
		std::uint8_t* const end = EmitJmpRel32();
		SetJump32Target(special1);
		SetJump32Target(special2);
		PSUBD.EmitRegMem(X(r), Constant16(FULL_CONSTANTS.singleExponentUnit));
		EmitCvtss2sd(X(r), X(r), X(r));
		PADDQ.EmitRegMem(X(r), Constant16(FULL_CONSTANTS.doubleExponentUnit));
		SetJump32Target(end);
	}

	// Double to the console's single: 2^128 up to 2^129 keep exponent field 255, beyond is the
	// largest pattern (O); below 2^-126 a signed zero, or for the add and subtract the top
	// fraction bits with exponent field 0 (U). a is clobbered.
	void NarrowToSingle(int r, bool setFlags, int a, bool accFlag, bool addSub)
	{
		if (setFlags)
		{
			EmitAluMemImm(AND, Fcr31(), static_cast<std::int32_t>(FCR31_CLEAR_OU));
			if (accFlag)
				EmitAluMemImm(AND, AccOverflow(), ~1);
		}
		EmitMovXmmXmm(MOVAPS, X(a), X(r));
		ANDPD.EmitRegMem(X(a), Constant16(FULL_CONSTANTS.doubleMagnitudeMask));
		UCOMISD.EmitRegMem(X(a), Constant16(FULL_CONSTANTS.twoTo128));
		std::uint8_t* const high = EmitJump32Field(Condition::AE, 0);
		UCOMISD.EmitRegMem(X(a), Constant16(FULL_CONSTANTS.twoToMinus126));
		std::uint8_t* const low = EmitJump32Field(Condition::B, 0);
		EmitCvtsd2ss(X(r), X(r), X(r));
		std::uint8_t* const end1 = EmitJmpRel32();

		SetJump32Target(high);
		UCOMISD.EmitRegMem(X(a), Constant16(FULL_CONSTANTS.twoTo129));
		std::uint8_t* const overflow = EmitJump32Field(Condition::AE, 0);
		PSUBQ.EmitRegMem(X(r), Constant16(FULL_CONSTANTS.doubleExponentUnit));
		EmitCvtsd2ss(X(r), X(r), X(r));
		PADDD.EmitRegMem(X(r), Constant16(FULL_CONSTANTS.singleExponentUnit));
		std::uint8_t* const end2 = EmitJmpRel32();

		SetJump32Target(overflow);
		EmitCvtsd2ss(X(r), X(r), X(r));
		ORPS.EmitRegMem(X(r), Constant16(FULL_CONSTANTS.singleMagnitudeAllOnes));
		if (setFlags)
		{
			EmitAluMemImm(OR, Fcr31(), FCR31_O_SO);
			if (accFlag)
				EmitAluMemImm(OR, AccOverflow(), 1);
		}
		std::uint8_t* const end3 = EmitJmpRel32();

		SetJump32Target(low);
		std::uint8_t* end4 = nullptr;
		if (setFlags)
		{
			XORPD.EmitRegReg(X(a), X(a));
			UCOMISD.EmitRegReg(X(r), X(a));
			std::uint8_t* const zero = EmitJump32Field(Condition::E, 0);
			EmitAluMemImm(OR, Fcr31(), FCR31_U_SU);
			if (addSub)
			{
				EmitMovXmmXmm(MOVAPS, X(a), X(r));
				PSLL.Q.EmitRegImm(X(r), X(r), 12);
				PSRL.Q.EmitRegImm(X(r), X(r), 41);
				PSRL.Q.EmitRegImm(X(a), X(a), 63);
				PSLL.Q.EmitRegImm(X(a), X(a), 31);
				POR.EmitRegReg(X(r), X(a));
				end4 = EmitJmpRel32();
			}
			SetJump32Target(zero);
		}
		EmitCvtsd2ss(X(r), X(r), X(r));
		ANDPS.EmitRegMem(X(r), Constant(FPU_CONSTANTS.signMask));

		SetJump32Target(end1);
		SetJump32Target(end2);
		SetJump32Target(end3);
		if (end4 != nullptr)
			SetJump32Target(end4);
	}

	// The exponent-aligned truncation of the add and subtract on d and t in place: the operand
	// with the smaller exponent loses the low fraction bits the difference would shift out
	// (all of them, keeping its signed zero, from a difference of 25).
	void AlignAddSubOperands(int d, int t)
	{
		const int x = Scratch();
		EmitMovdFromXmm(ecx, X(d));
		EmitMovdFromXmm(eax, X(t));
		EmitShiftRegImm(SHR, ecx, 23);
		EmitAluRegImm(AND, ecx, 0xFF);
		EmitShiftRegImm(SHR, eax, 23);
		EmitAluRegImm(AND, eax, 0xFF);
		EmitAluRegReg(SUB, ecx, eax);

		EmitAluRegImm(CMP, ecx, 25);
		std::uint8_t* const far = EmitJgeRel8();
		EmitAluRegImm(CMP, ecx, 0);
		std::uint8_t* const partial = EmitJgRel8();
		std::uint8_t* const equal = EmitJzRel8();
		EmitAluRegImm(CMP, ecx, -25);
		std::uint8_t* const farBelow = EmitJleRel8();

		EmitUnaryGroupReg(NEG, ecx);
		EmitIncDec(DEC, ecx);
		EmitMovRegImm(eax, -1);
		EmitShiftRegCl(SHL, eax);
		EmitMovdToXmm(X(x), eax);
		ANDPS.EmitRegReg(X(d), X(x));
		std::uint8_t* const end1 = EmitJmpRel8();

		SetJump8Target(far);
		ANDPS.EmitRegMem(X(t), Constant(FPU_CONSTANTS.signMask));
		std::uint8_t* const end2 = EmitJmpRel8();

		SetJump8Target(partial);
		EmitIncDec(DEC, ecx);
		EmitMovRegImm(eax, -1);
		EmitShiftRegCl(SHL, eax);
		EmitMovdToXmm(X(x), eax);
		ANDPS.EmitRegReg(X(t), X(x));
		std::uint8_t* const end3 = EmitJmpRel8();

		SetJump8Target(farBelow);
		ANDPS.EmitRegMem(X(d), Constant(FPU_CONSTANTS.signMask));

		SetJump8Target(equal);
		SetJump8Target(end1);
		SetJump8Target(end2);
		SetJump8Target(end3);
		_releaseXMMreg(x);
	}

	void AddSubFull(std::uint32_t info, int dest, bool subtract, bool accFlag)
	{
		const FpuOperands o = Decode(info);
		const int s = CopyOf(o.s, Fs());
		const int t = CopyOf(o.t, Ft());
		AlignAddSubOperands(s, t);
		WidenToDouble(s);
		WidenToDouble(t);
		(subtract ? SUBSD : ADDSD).EmitRegReg(X(s), X(t));
		NarrowToSingle(s, true, t, accFlag, true);
		Move(dest, s);
		_releaseXMMreg(t);
		_releaseXMMreg(s);
	}

	// dest = s * t (s and t are copies, both changed).
	void MulFull(int dest, int s, int t, bool accFlag)
	{
		std::uint8_t* end = nullptr;
		if (CurrentConfig.Gamefixes.FpuMulHack)
		{
			EmitMovdFromXmm(ecx, X(s));
			EmitMovdFromXmm(edx, X(t));
			EmitAluRegImm(XOR, ecx, 0x3E800000);
			EmitAluRegImm(XOR, edx, 0x40490FDB);
			EmitAluRegReg(OR, edx, ecx);
			std::uint8_t* const multiply = EmitJump32Field(Condition::NZ, 0);
			EmitMovXmmLoad(MOVAPS, X(dest), Constant(FPU_CONSTANTS.multiplyFix));
			end = EmitJmpRel32();
			SetJump32Target(multiply);
		}
		WidenToDouble(s);
		WidenToDouble(t);
		MULSD.EmitRegReg(X(s), X(t));
		NarrowToSingle(s, true, t, accFlag, false);
		Move(dest, s);
		if (end != nullptr)
			SetJump32Target(end);
	}

	void MulFullOp(std::uint32_t info, int dest, bool accFlag)
	{
		const FpuOperands o = Decode(info);
		const int s = CopyOf(o.s, Fs());
		const int t = CopyOf(o.t, Ft());
		MulFull(dest, s, t, accFlag);
		_releaseXMMreg(t);
		_releaseXMMreg(s);
	}

	void MaddSubFull(std::uint32_t info, int dest, bool subtract, bool accFlag)
	{
		const FpuOperands o = Decode(info);
		const int c = CopyOf(o.s, Fs());
		const int d = CopyOf(o.t, Ft());
		MulFull(c, c, d, false);
		if (o.lo >= 0)
			Move(d, o.lo);
		else
			LoadAcc(d);
		AlignAddSubOperands(d, c);

		EmitTestMemImm(Fcr31(), static_cast<std::int32_t>(FCR31_O));
		std::uint8_t* const productOverflow = EmitJump32Field(Condition::NZ, 0);
		WidenToDouble(c);
		EmitTestMemImm(AccOverflow(), 1);
		std::uint8_t* const accumulatorOverflow = EmitJump32Field(Condition::NZ, 0);
		WidenToDouble(d);
		std::uint8_t* const normal = EmitJmpRel32();

		// An overflowed product wins over an overflowed accumulator.
		SetJump32Target(productOverflow);
		if (subtract)
			XORPS.EmitRegMem(X(c), Constant(FPU_CONSTANTS.signMask));
		EmitMovXmmXmm(MOVAPS, X(d), X(c));

		SetJump32Target(accumulatorOverflow);
		ORPS.EmitRegMem(X(d), Constant16(FULL_CONSTANTS.singleMagnitudeAllOnes));
		EmitAluMemImm(AND, Fcr31(), static_cast<std::int32_t>(FCR31_CLEAR_OU));
		EmitAluMemImm(OR, Fcr31(), FCR31_O_SO);
		if (accFlag)
			EmitAluMemImm(OR, AccOverflow(), 1);
		std::uint8_t* const end = EmitJmpRel32();

		SetJump32Target(normal);
		(subtract ? SUBSD : ADDSD).EmitRegReg(X(d), X(c));
		NarrowToSingle(d, true, c, accFlag, true);

		SetJump32Target(end);
		Move(dest, d);
		_releaseXMMreg(d);
		_releaseXMMreg(c);
	}

	// Flags of a zero divisor (z scratch): I and SI when the dividend is zero too, else D and SD.
	void ZeroDivisorFlags(int dividend, int z)
	{
		XORPS.EmitRegReg(X(z), X(z));
		EmitCmpss(CmpPredicate::EQ, X(z), X(z), X(dividend));
		EmitMovmskps(eax, X(z));
		EmitAluRegImm(AND, eax, 1);
		std::uint8_t* const notInvalid = EmitJzRel8();
		EmitAluMemImm(OR, Fcr31(), FCR31_I_SI);
		std::uint8_t* const flagged = EmitJmpRel8();
		SetJump8Target(notInvalid);
		EmitAluMemImm(OR, Fcr31(), FCR31_D_SD);
		SetJump8Target(flagged);
	}

	void DivFull(std::uint32_t info)
	{
		const bool switchWord = DivControlWord() != HostControlWord();
		if (switchWord)
			EmitLdmxcsr(ControlWordSlot(DivControlWord()));
		const FpuOperands o = Decode(info);
		const int s = CopyOf(o.s, Fs());
		const int t = CopyOf(o.t, Ft());
		const int z = Scratch();
		EmitAluMemImm(AND, Fcr31(), static_cast<std::int32_t>(FCR31_CLEAR_DI));
		std::uint8_t* const divide = JumpUnlessZero(t, z);
		ZeroDivisorFlags(s, z);
		XORPS.EmitRegReg(X(s), X(t));
		ORPS.EmitRegMem(X(s), Constant16(FULL_CONSTANTS.singleMagnitudeAllOnes));
		std::uint8_t* const end = EmitJmpRel32();
		SetJump32Target(divide);
		WidenToDouble(s);
		WidenToDouble(t);
		DIVSD.EmitRegReg(X(s), X(t));
		NarrowToSingle(s, false, t, false, false);
		SetJump32Target(end);
		Move(o.d, s);
		_releaseXMMreg(z);
		_releaseXMMreg(t);
		_releaseXMMreg(s);
		if (switchWord)
			EmitLdmxcsr(ControlWordSlot(HostControlWord()));
	}

	// SQRT and RSQRT round to nearest in full precision too.
	bool BeginNearest()
	{
		const std::uint32_t host = HostControlWord();
		if ((host & MXCSR_ROUNDING) == 0)
			return false;
		EmitLdmxcsr(ControlWordSlot(host & ~MXCSR_ROUNDING));
		return true;
	}

	void SqrtFull(std::uint32_t info)
	{
		const bool switched = BeginNearest();
		const FpuOperands o = Decode(info);
		if (o.t >= 0)
			Move(o.d, o.t);
		else
			Load(o.d, Ft());
		EmitAluMemImm(AND, Fcr31(), static_cast<std::int32_t>(FCR31_CLEAR_DI));
		NegativeRadicand(o.d);
		WidenToDouble(o.d);
		SQRTSD.EmitRegReg(X(o.d), X(o.d));
		const int a = Scratch();
		NarrowToSingle(o.d, false, a, false, false);
		_releaseXMMreg(a);
		if (switched)
			EmitLdmxcsr(ControlWordSlot(HostControlWord()));
	}

	void RsqrtFull(std::uint32_t info)
	{
		const bool switched = BeginNearest();
		const FpuOperands o = Decode(info);
		const int s = CopyOf(o.s, Fs());
		const int t = CopyOf(o.t, Ft());
		const int z = Scratch();
		EmitAluMemImm(AND, Fcr31(), static_cast<std::int32_t>(FCR31_CLEAR_DI));
		NegativeRadicand(t);
		std::uint8_t* const divide = JumpUnlessZero(t, z);
		ZeroDivisorFlags(s, z);
		ORPS.EmitRegMem(X(s), Constant16(FULL_CONSTANTS.singleMagnitudeAllOnes));
		std::uint8_t* const end = EmitJmpRel32();
		SetJump32Target(divide);
		WidenToDouble(t);
		WidenToDouble(s);
		SQRTSD.EmitRegReg(X(t), X(t));
		DIVSD.EmitRegReg(X(s), X(t));
		NarrowToSingle(s, false, t, false, false);
		SetJump32Target(end);
		Move(o.d, s);
		_releaseXMMreg(z);
		_releaseXMMreg(t);
		_releaseXMMreg(s);
		if (switched)
			EmitLdmxcsr(ControlWordSlot(HostControlWord()));
	}

	// The console's order of singles as the order of doubles: the pattern in the low fraction
	// bits, the sign kept, the exponent of 2.0.
	void MapToOrderedDouble(int x)
	{
		PSHUFD.EmitRegRegImm(X(x), X(x), 0);
		PAND.EmitRegMem(X(x), Constant16(FULL_CONSTANTS.orderingMask));
		POR.EmitRegMem(X(x), Constant16(FULL_CONSTANTS.two));
	}

	void MaxMinFull(std::uint32_t info, bool minimum)
	{
		const FpuOperands o = Decode(info);
		const int s = CopyOf(o.s, Fs());
		const int t = CopyOf(o.t, Ft());
		EmitAluMemImm(AND, Fcr31(), static_cast<std::int32_t>(FCR31_CLEAR_OU));
		MapToOrderedDouble(s);
		MapToOrderedDouble(t);
		(minimum ? MINSD : MAXSD).EmitRegReg(X(s), X(t));
		Move(o.d, s);
		_releaseXMMreg(t);
		_releaseXMMreg(s);
	}

	void CompareFull(std::uint32_t info, Condition holds)
	{
		const FpuOperands o = Decode(info);
		const int s = CopyOf(o.s, Fs());
		const int t = CopyOf(o.t, Ft());
		WidenToDouble(s);
		WidenToDouble(t);
		UCOMISD.EmitRegReg(X(s), X(t));
		_releaseXMMreg(t);
		_releaseXMMreg(s);
		ConditionTail(holds);
	}

	void AbsNegFull(std::uint32_t info, bool negate)
	{
		const FpuOperands o = Decode(info);
		if (o.s >= 0)
			Move(o.d, o.s);
		else
			Load(o.d, Fs());
		EmitAluMemImm(AND, Fcr31(), static_cast<std::int32_t>(FCR31_CLEAR_OU));
		if (negate)
			XORPS.EmitRegMem(X(o.d), Constant(FPU_CONSTANTS.signMask));
		else
			ANDPS.EmitRegMem(X(o.d), Constant16(FULL_CONSTANTS.singleMagnitudeAllOnes));
	}

	void AddFull(std::uint32_t info) { AddSubFull(info, Dest(info), false, false); }
	void AddaFull(std::uint32_t info) { AddSubFull(info, AccDest(info), false, true); }
	void SubFull(std::uint32_t info) { AddSubFull(info, Dest(info), true, false); }
	void SubaFull(std::uint32_t info) { AddSubFull(info, AccDest(info), true, true); }
	void MulFullD(std::uint32_t info) { MulFullOp(info, Dest(info), false); }
	void MulaFull(std::uint32_t info) { MulFullOp(info, AccDest(info), true); }
	void MaddFull(std::uint32_t info) { MaddSubFull(info, Dest(info), false, false); }
	void MaddaFull(std::uint32_t info) { MaddSubFull(info, AccDest(info), false, true); }
	void MsubFull(std::uint32_t info) { MaddSubFull(info, Dest(info), true, false); }
	void MsubaFull(std::uint32_t info) { MaddSubFull(info, AccDest(info), true, true); }
	void MaxFull(std::uint32_t info) { MaxMinFull(info, false); }
	void MinFull(std::uint32_t info) { MaxMinFull(info, true); }
	void AbsFull(std::uint32_t info) { AbsNegFull(info, false); }
	void NegFull(std::uint32_t info) { AbsNegFull(info, true); }
	void CEqFull(std::uint32_t info) { CompareFull(info, Condition::E); }
	void CLtFull(std::uint32_t info) { CompareFull(info, Condition::B); }
	void CLeFull(std::uint32_t info) { CompareFull(info, Condition::BE); }

	constexpr std::uint32_t ST_D = FPR_READ_S | FPR_READ_T | FPR_WRITE_D;
	constexpr std::uint32_t ST_ACC = FPR_READ_S | FPR_READ_T | FPR_WRITE_ACC;
	constexpr std::uint32_t S_D = FPR_READ_S | FPR_WRITE_D;

	// The generator of the mode in force when the instruction is compiled.
	void Arithmetic(R5900Codegen standard, R5900Codegen full, void (*interpreter)(), std::uint32_t flags)
	{
		recCompileFpuOp(FullMode() ? full : standard, interpreter, flags);
	}
} // namespace

void recADD_S() { Arithmetic(AddXmm, AddFull, &R5900Interp_ADD_S, ST_D); }
void recADDA_S() { Arithmetic(AddaXmm, AddaFull, &R5900Interp_ADDA_S, ST_ACC); }
void recSUB_S() { Arithmetic(SubXmm, SubFull, &R5900Interp_SUB_S, ST_D); }
void recSUBA_S() { Arithmetic(SubaXmm, SubaFull, &R5900Interp_SUBA_S, ST_ACC); }
void recMUL_S() { Arithmetic(MulXmm, MulFullD, &R5900Interp_MUL_S, ST_D); }
void recMULA_S() { Arithmetic(MulaXmm, MulaFull, &R5900Interp_MULA_S, ST_ACC); }
void recDIV_S() { Arithmetic(DivXmm, DivFull, &R5900Interp_DIV_S, ST_D); }
void recSQRT_S() { Arithmetic(SqrtXmm, SqrtFull, &R5900Interp_SQRT_S, FPR_READ_T | FPR_WRITE_D); }
void recRSQRT_S() { Arithmetic(RsqrtXmm, RsqrtFull, &R5900Interp_RSQRT_S, ST_D); }
void recMADD_S() { Arithmetic(MaddXmm, MaddFull, &R5900Interp_MADD_S, ST_D | FPR_READ_ACC); }
void recMADDA_S() { Arithmetic(MaddaXmm, MaddaFull, &R5900Interp_MADDA_S, ST_ACC | FPR_READ_ACC); }
void recMSUB_S() { Arithmetic(MsubXmm, MsubFull, &R5900Interp_MSUB_S, ST_D | FPR_READ_ACC); }
void recMSUBA_S() { Arithmetic(MsubaXmm, MsubaFull, &R5900Interp_MSUBA_S, ST_ACC | FPR_READ_ACC); }
void recMAX_S() { Arithmetic(MaxXmm, MaxFull, &R5900Interp_MAX_S, ST_D); }
void recMIN_S() { Arithmetic(MinXmm, MinFull, &R5900Interp_MIN_S, ST_D); }
void recABS_S() { Arithmetic(AbsXmm, AbsFull, &R5900Interp_ABS_S, S_D); }
void recNEG_S() { Arithmetic(NegXmm, NegFull, &R5900Interp_NEG_S, S_D); }
void recMOV_S() { recCompileFpuOp(MovXmm, &R5900Interp_MOV_S, S_D); }
void recC_EQ() { Arithmetic(CEqXmm, CEqFull, &R5900Interp_C_EQ, FPR_READ_S | FPR_READ_T); }
void recC_LT() { Arithmetic(CLtXmm, CLtFull, &R5900Interp_C_LT, FPR_READ_S | FPR_READ_T); }
void recC_LE() { Arithmetic(CLeXmm, CLeFull, &R5900Interp_C_LE, FPR_READ_S | FPR_READ_T); }
void recCVT_S() { recCompileFpuOp(CvtSXmm, &R5900Interp_CVT_S, S_D); }

void recC_F()
{
	EmitAluMemImm(AND, Fcr31(), static_cast<std::int32_t>(~FCR31_C));
}

void recCVT_W()
{
	const int s = _checkXMMreg(XMMT_FPR, Fs(), ACCESS_READ);
	if (s >= 0)
	{
		EmitCvttss2si(eax, X(s));
		EmitMovdFromXmm(edx, X(s));
	}
	else
	{
		EmitCvttss2siLoad(eax, RecHomes::Fpr(Fs()));
		EmitMovLoad(edx, RecHomes::Fpr(Fs()));
	}
	_deleteFPRinXMMreg(Fd(), DELETE_DROP);
	// 2^31 and above, +infinity and positive NaN patterns give the largest word.
	EmitAluRegImm(CMP, edx, 0x4F000000);
	EmitMovRegImm(edx, 0x7FFFFFFF, true);
	EmitCmovRegReg(CMOVGE, eax, edx);
	EmitMovStore(RecHomes::Fpr(Fd()), eax);
}

void recMFC1()
{
	const int rt = Rt();
	if (rt == 0)
		return;
	const int g = _tryAllocGPRinXMMreg(rt, ACCESS_READ | ACCESS_WRITE);
	const int f = _tryAllocFPRinXMMreg(Fs(), ACCESS_READ);
	eeClearGPRConst(rt);
	if (g >= 0 && f >= 0)
	{
		// Only the low 64 bits of the GPR change.
		const int z = Scratch();
		PSRA.D.EmitRegImm(X(z), X(f), 31);
		EmitMovssRegReg(X(g), X(g), X(f));
		EmitInsertps(X(g), X(g), X(z), 0x10);
		_releaseXMMreg(z);
		return;
	}
	const int r = _claimX86reg(X86T_GPR, rt, ACCESS_WRITE);
	if (f >= 0)
	{
		EmitMovdFromXmm(X86Register32(r), X(f));
		EmitMovsxdRegReg(X86Register64(r), X86Register32(r));
	}
	else
	{
		EmitMovsxdLoad(X86Register64(r), RecHomes::Fpr(Fs()));
	}
}

void recMTC1()
{
	const int rt = Rt();
	const int fs = Fs();
	if (eeIsConstGPR(rt))
	{
		const std::uint32_t value = static_cast<std::uint32_t>(eeConstValues[rt]);
		const int f = _tryAllocFPRinXMMreg(fs, ACCESS_WRITE);
		if (f < 0)
		{
			EmitMovStoreImm(RecHomes::Fpr(fs), static_cast<std::int32_t>(value));
		}
		else if (value == 0)
		{
			PXOR.EmitRegRegReg(X(f), X(f), X(f));
		}
		else
		{
			const int r = _claimX86reg(X86T_GPR, rt, ACCESS_READ);
			EmitMovdToXmm(X(f), X86Register32(r));
		}
		return;
	}
	const int x = _checkXMMreg(XMMT_GPR, rt, ACCESS_READ);
	if (x >= 0)
	{
		if (curInstRegInfo != nullptr && (curInstRegInfo->gpr[rt] & REG_LASTUSE))
		{
			// The GPR's register becomes FS's (written back first when dirty).
			_deleteFPRinXMMreg(fs, DELETE_DROP);
			_assignXMMreg(x, XMMT_FPR, fs, ACCESS_WRITE, true);
			return;
		}
		const int f = _tryAllocFPRinXMMreg(fs, ACCESS_WRITE);
		if (f >= 0)
			EmitMovssRegReg(X(f), X(f), X(x));
		else
			EmitMovssStore(RecHomes::Fpr(fs), X(x));
		return;
	}
	const int r = _claimX86reg(X86T_GPR, rt, ACCESS_READ);
	const int f = _tryAllocFPRinXMMreg(fs, ACCESS_WRITE);
	if (f >= 0)
		EmitMovdToXmm(X(f), X86Register32(r));
	else
		EmitMovStore(RecHomes::Fpr(fs), X86Register32(r));
}

void recCFC1()
{
	const int rt = Rt();
	if (rt == 0)
		return;
	eeClearGPRConst(rt);
	const int r = _claimX86reg(X86T_GPR, rt, ACCESS_WRITE);
	// Control registers below 16 read FCR0, the others FCR31.
	if (Fs() >= 16)
	{
		EmitMovLoad(X86Register32(r), Fcr31());
		EmitAluRegImm(AND, X86Register32(r), static_cast<std::int32_t>(FCR31_READ_MASK));
		EmitAluRegImm(OR, X86Register32(r), static_cast<std::int32_t>(FCR31_READ_ONES));
		EmitMovsxdRegReg(X86Register64(r), X86Register32(r));
	}
	else
	{
		EmitMovsxdLoad(X86Register64(r), RecHomes::FpuControl(0));
	}
}

void recCTC1()
{
	if (Fs() != 31)
		return;
	const int rt = Rt();
	if (eeIsConstGPR(rt))
	{
		EmitMovStoreImm(Fcr31(), static_cast<std::int32_t>(eeConstValues[rt]));
		return;
	}
	if (const int x = _checkXMMreg(XMMT_GPR, rt, ACCESS_READ); x >= 0)
	{
		EmitMovssStore(Fcr31(), X(x));
		return;
	}
	if (const int r = _checkX86reg(X86T_GPR, rt, ACCESS_READ); r >= 0)
	{
		EmitMovStore(Fcr31(), X86Register32(r));
		return;
	}
	EmitMovLoad(eax, RecHomes::EeGpr(rt, 4));
	EmitMovStore(Fcr31(), eax);
}

void recBC1F() { CompileBranch(false, false); }
void recBC1T() { CompileBranch(true, false); }
void recBC1FL() { CompileBranch(false, true); }
void recBC1TL() { CompileBranch(true, true); }
