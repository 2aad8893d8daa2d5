// The EE handlers of the HI/LO pair: moves to and from HI and LO, the conditional moves, and the
// multiplies, divides and multiply-accumulates of both multiplier pipelines. Pipeline 0 works on
// the lower 64-bit half of HI and LO, pipeline 1 (the "1" forms) on the upper half; every result
// is a 32-bit value stored sign-extended into its half. HI and LO stay in host registers while the
// block uses them again: in an xmm register (both halves) or, for half 0 only, in a general one.

#include "core/x86/ix86-32/iR5900.h"

#include "common/emitter/x86Emitter.h"
#include "core/EE/R5900Divide.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/iCore.h"
#include "core/x86/ix86-32/iR5900Handlers.h"
#include "core/x86/ix86-32/iR5900Templates.h"

#include <cstdint>

using namespace x86Emitter;

namespace
{
	// The allocators' numbers of HI and LO.
	constexpr int HI = 32;
	constexpr int LO = 33;

	constexpr std::uint32_t MOVE_FLAGS = XMMINFO_NORENAME | XMMINFO_READT | XMMINFO_READS | XMMINFO_READD | XMMINFO_WRITED;
	constexpr std::uint32_t MULT_FLAGS = XMMINFO_READS | XMMINFO_READT;
	constexpr std::uint32_t DIV_FLAGS = XMMINFO_READT;

	int FieldRs() { return static_cast<int>((cpuRegs.code >> 21) & 31); }
	int FieldRt() { return static_cast<int>((cpuRegs.code >> 16) & 31); }
	int FieldRd() { return static_cast<int>((cpuRegs.code >> 11) & 31); }

	std::uint64_t Sext32(std::uint32_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v))); }

	bool UsedAgain(int reg) { return curInstRegInfo != nullptr && RegUsedAgain(curInstRegInfo->gpr[reg]); }
	bool PrefersXmm(int reg) { return curInstRegInfo != nullptr && RegPrefersXmm(curInstRegInfo->gpr[reg]); }

	// The 64-bit half h of HI or LO, and the low 64 bits or low word of a general register.
	MemoryOperand HalfOf(int reg, int h)
	{
		const GprRegister& r = reg == HI ? cpuRegs.HI : cpuRegs.LO;
		return RecHomes::At(&r.UD[h], 8);
	}
	MemoryOperand Low64(int reg) { return RecHomes::EeGpr(reg, 8); }
	MemoryOperand Low32(int reg) { return RecHomes::EeGpr(reg, 4); }

	RegisterOperand Low32Of(int x86reg) { return X86Register32(x86reg); }

	// Where a written half of HI or LO goes: an xmm register when the register is used again
	// and the half is the upper one or an xmm register is preferred, or one already holds it;
	// else for half 0 a general register when used again or already held; else memory.
	struct HalfHome
	{
		int xmm = -1;
		int x86 = -1;
	};

	HalfHome PlaceHalf(int reg, int h)
	{
		HalfHome home;
		const bool usedAgain = UsedAgain(reg);
		if (usedAgain && (h == 1 || PrefersXmm(reg)))
			home.xmm = _allocGPRtoXMMreg(reg, ACCESS_READ | ACCESS_WRITE);
		else
			home.xmm = _checkXMMreg(XMMT_GPR, reg, ACCESS_READ | ACCESS_WRITE);
		if (home.xmm < 0 && h == 0)
			home.x86 = usedAgain ? _claimX86reg(X86T_GPR, reg, ACCESS_WRITE) : _checkX86reg(X86T_GPR, reg, ACCESS_WRITE);
		return home;
	}

	// An xmm register holding reg: allocated with `mode` when reg prefers one, else an existing one.
	int XmmFor(int reg, int mode)
	{
		return PrefersXmm(reg) ? _allocGPRtoXMMreg(reg, mode) : _checkXMMreg(XMMT_GPR, reg, mode);
	}

	// --- MFHI, MFLO, MTHI, MTLO and their pipeline-1 forms ---------------------------------

	void MoveFrom(int x, int h)
	{
		const int rd = FieldRd();
		if (rd == 0)
			return;
		eeClearConstGPR(rd);
		const int rdXmm = XmmFor(rd, ACCESS_READ | ACCESS_WRITE);
		const int xXmm = XmmFor(x, ACCESS_READ);

		if (rdXmm < 0)
		{
			const int xReg = (xXmm < 0 && h == 0) ? _checkX86reg(X86T_GPR, x, ACCESS_READ) : -1;
			if (xReg >= 0 && eeTryRenameGPR(rd, x, xReg, -1, 0) >= 0)
				return;
			const int rdReg = _tryAllocGPRinX86reg(rd, ACCESS_WRITE);
			if (rdReg >= 0)
			{
				const RegisterOperand d = X86Register64(rdReg);
				if (xXmm >= 0 && h == 0)
					EmitMovdFromXmm(d, XmmRegister(xXmm));
				else if (xXmm >= 0)
					EmitPextrd(d, XmmRegister(xXmm), 1);
				else if (xReg >= 0)
					EmitMovRegReg(d, X86Register64(xReg));
				else
					EmitMovLoad(d, HalfOf(x, h));
			}
			else if (xXmm >= 0 && h == 0)
			{
				EmitMovqStore(Low64(rd), XmmRegister(xXmm));
			}
			else if (xXmm >= 0)
			{
				EmitPextrdStore(Low64(rd), XmmRegister(xXmm), 1);
			}
			else if (xReg >= 0)
			{
				EmitMovStore(Low64(rd), X86Register64(xReg));
			}
			else
			{
				EmitMovLoad(rax, HalfOf(x, h));
				EmitMovStore(Low64(rd), rax);
			}
			return;
		}

		// rd in xmm: only its low 64 bits change.
		const RegisterOperand d = XmmRegister(rdXmm);
		if (xXmm < 0)
		{
			const int xReg = h == 0 ? _tryAllocGPRinX86reg(x, ACCESS_READ) : -1;
			if (xReg >= 0)
				EmitPinsrd(d, d, X86Register64(xReg), 0);
			else
				EmitPinsrdLoad(d, d, HalfOf(x, h), 0);
		}
		else if (h == 0)
		{
			EmitMovsdRegReg(d, d, XmmRegister(xXmm));
		}
		else
		{
			MOVHLPS.EmitRegReg(d, XmmRegister(xXmm));
		}
	}

	void MoveTo(int x, int h)
	{
		const int rs = FieldRs();
		const int rsXmm = XmmFor(rs, ACCESS_READ);
		const int xXmm = XmmFor(x, ACCESS_READ | ACCESS_WRITE);

		if (rsXmm < 0 && xXmm >= 0)
		{
			const RegisterOperand dst = XmmRegister(xXmm);
			int rsReg = _tryAllocGPRinX86reg(rs, ACCESS_READ);
			if (rsReg < 0 && eeIsConstGPR(rs))
				rsReg = _claimX86reg(X86T_GPR, rs, ACCESS_READ);
			if (rsReg >= 0)
				EmitPinsrd(dst, dst, X86Register64(rsReg), static_cast<std::uint8_t>(h));
			else
				EmitPinsrdLoad(dst, dst, Low64(rs), static_cast<std::uint8_t>(h));
		}
		else if (rsXmm < 0)
		{
			if (h == 0)
			{
				const int rsReg = _checkX86reg(X86T_GPR, rs, ACCESS_READ);
				if (rsReg >= 0 && eeTryRenameGPR(x, rs, rsReg, -1, 0) >= 0)
					return;
				const int xReg = _tryAllocGPRinX86reg(x, ACCESS_WRITE);
				if (xReg >= 0)
				{
					eeLoadGPR64ToX86(X86Register64(xReg), rs, false);
					return;
				}
			}
			const int rsReg = _claimX86reg(X86T_GPR, rs, ACCESS_READ);
			EmitMovStore(HalfOf(x, h), X86Register64(rsReg));
		}
		else if (xXmm < 0)
		{
			const int xReg = h == 0 ? _tryAllocGPRinX86reg(x, ACCESS_WRITE) : -1;
			if (xReg >= 0)
				EmitMovdFromXmm(X86Register64(xReg), XmmRegister(rsXmm));
			else
				EmitMovqStore(HalfOf(x, h), XmmRegister(rsXmm));
		}
		else if (h == 0)
		{
			EmitMovsdRegReg(XmmRegister(xXmm), XmmRegister(xXmm), XmmRegister(rsXmm));
		}
		else
		{
			MOVLHPS.EmitRegReg(XmmRegister(xXmm), XmmRegister(rsXmm));
		}
	}

	// --- MOVZ and MOVN ---------------------------------------------------------------------

	// Flags from the test of rt against zero.
	void TestRt(std::uint32_t info)
	{
		if (info & PROCESS_EE_T)
			EmitTestRegReg(X86Register64(EEREC_T(info)), X86Register64(EEREC_T(info)));
		else
			EmitAluMemImm(CMP, Low64(FieldRt()), 0);
	}

	template <bool IfZero>
	struct ConditionalMove
	{
		static void Const() { eeConstRegs[FieldRd()] = eeConstRegs[FieldRs()]; }

		static void ConstS(std::uint32_t info)
		{
			const int s = (info & PROCESS_EE_S) ? EEREC_S(info) : _claimX86reg(X86T_GPR, FieldRs(), ACCESS_READ);
			TestRt(info);
			EmitCmovRegReg(IfZero ? CMOVE : CMOVNE, X86Register64(EEREC_D(info)), X86Register64(s));
		}

		// rt is known and allows the move.
		static void ConstT(std::uint32_t info)
		{
			const RegisterOperand d = X86Register64(EEREC_D(info));
			if (info & PROCESS_EE_S)
				EmitMovRegReg(d, X86Register64(EEREC_S(info)));
			else
				EmitMovLoad(d, Low64(FieldRs()));
		}

		static void Full(std::uint32_t info)
		{
			const RegisterOperand d = X86Register64(EEREC_D(info));
			TestRt(info);
			if (info & PROCESS_EE_S)
				EmitCmovRegReg(IfZero ? CMOVE : CMOVNE, d, X86Register64(EEREC_S(info)));
			else
				EmitCmovRegMem(IfZero ? CMOVE : CMOVNE, d, Low64(FieldRs()));
		}

		static void Compile()
		{
			const int rs = FieldRs();
			const int rt = FieldRt();
			if (FieldRd() == rs)
				return;
			if (eeIsConstGPR(rt) && ((eeConstRegs[rt] == 0) != IfZero))
				return;
			eeRecompileTwoSource(&Const, &ConstS, &ConstT, &Full, MOVE_FLAGS);
		}
	};

	// --- results of the multiplies and divides ----------------------------------------------

	// edx:eax into LO and HI (half h), and LO into rd when writesRd.
	void WriteResult(int h, bool writesRd, std::uint32_t info)
	{
		const std::uint8_t lane = static_cast<std::uint8_t>(h);
		bool raxExtended = false;

		const HalfHome lo = PlaceHalf(LO, h);
		if (lo.xmm >= 0)
		{
			EmitCdqe();
			raxExtended = true;
			EmitPinsrd(XmmRegister(lo.xmm), XmmRegister(lo.xmm), rax, lane);
		}
		else if (lo.x86 >= 0)
		{
			EmitMovsxdRegReg(X86Register64(lo.x86), eax);
		}
		else
		{
			EmitCdqe();
			raxExtended = true;
			EmitMovStore(HalfOf(LO, h), rax);
		}

		const HalfHome hi = PlaceHalf(HI, h);
		if (hi.xmm >= 0)
		{
			EmitMovsxdRegReg(rdx, edx);
			EmitPinsrd(XmmRegister(hi.xmm), XmmRegister(hi.xmm), rdx, lane);
		}
		else if (hi.x86 >= 0)
		{
			EmitMovsxdRegReg(X86Register64(hi.x86), edx);
		}
		else
		{
			EmitMovsxdRegReg(rdx, edx);
			EmitMovStore(HalfOf(HI, h), rdx);
		}

		if (!writesRd || FieldRd() == 0)
			return;
		if (info & PROCESS_EE_D)
		{
			const RegisterOperand d = X86Register64(EEREC_D(info));
			if (raxExtended)
				EmitMovRegReg(d, rax);
			else
				EmitMovsxdRegReg(d, eax);
			return;
		}
		if (!raxExtended)
			EmitCdqe();
		EmitMovStore(Low64(FieldRd()), rax);
	}

	// A result known at compile time: its low word goes to LO, its high word to HI.
	void WriteConstResult(std::uint64_t value, int h, bool writesRd)
	{
		const std::uint8_t lane = static_cast<std::uint8_t>(h);
		const std::uint64_t words[2] = {Sext32(static_cast<std::uint32_t>(value)), Sext32(static_cast<std::uint32_t>(value >> 32))};
		const int regs[2] = {LO, HI};
		for (int i = 0; i < 2; i++)
		{
			const std::int64_t word = static_cast<std::int64_t>(words[i]);
			const HalfHome home = PlaceHalf(regs[i], h);
			if (home.xmm >= 0)
			{
				EmitMovRegImm64(rax, word);
				EmitPinsrd(XmmRegister(home.xmm), XmmRegister(home.xmm), rax, lane);
			}
			else if (home.x86 >= 0)
			{
				EmitMovRegImm64(X86Register64(home.x86), word);
			}
			else
			{
				EmitMovStoreImm(HalfOf(regs[i], h), static_cast<std::int32_t>(word));
			}
		}

		const int rd = FieldRd();
		if (!writesRd || rd == 0)
			return;
		eeClearConstGPR(rd);
		const int rdReg = _checkX86reg(X86T_GPR, rd, ACCESS_WRITE);
		if (rdReg >= 0)
			EmitMovRegImm64(X86Register64(rdReg), static_cast<std::int64_t>(words[0]));
		else
			EmitMovStoreImm(Low64(rd), static_cast<std::int32_t>(words[0]));
	}

	// --- MULT, MULTU and their pipeline-1 forms ----------------------------------------------

	std::uint64_t Product(bool isSigned, std::uint64_t s, std::uint64_t t)
	{
		if (isSigned)
			return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(s)) * static_cast<std::int32_t>(t));
		return static_cast<std::uint64_t>(static_cast<std::uint32_t>(s)) * static_cast<std::uint32_t>(t);
	}

	void LoadConstWord(int reg)
	{
		const std::int32_t value = static_cast<std::int32_t>(eeConstRegs[reg]);
		if (value == 0)
			EmitAluRegReg(XOR, eax, eax);
		else
			EmitMovRegImm(eax, value);
	}

	template <bool Signed, int H>
	struct Multiply
	{
		static constexpr const UnaryOp& Op() { return Signed ? IMUL : MUL; }

		// The other operand: its host register when the template gave one, else its low word.
		static void By(std::uint32_t info, std::uint32_t flag, int hostReg, int reg)
		{
			if (info & flag)
				EmitUnaryGroupReg(Op(), Low32Of(hostReg));
			else
				EmitUnaryGroupMem(Op(), Low32(reg));
		}

		static bool WritesRd() { return FieldRd() != 0; }

		static void Const()
		{
			WriteConstResult(Product(Signed, eeConstRegs[FieldRs()], eeConstRegs[FieldRt()]), H, true);
		}

		static void ConstS(std::uint32_t info)
		{
			LoadConstWord(FieldRs());
			By(info, PROCESS_EE_T, EEREC_T(info), FieldRt());
			WriteResult(H, true, info);
		}

		static void ConstT(std::uint32_t info)
		{
			LoadConstWord(FieldRt());
			By(info, PROCESS_EE_S, EEREC_S(info), FieldRs());
			WriteResult(H, true, info);
		}

		static void Full(std::uint32_t info)
		{
			if (info & PROCESS_EE_T)
				EmitMovRegReg(eax, Low32Of(EEREC_T(info)));
			else
				EmitMovLoad(eax, Low32(FieldRt()));
			By(info, PROCESS_EE_S, EEREC_S(info), FieldRs());
			WriteResult(H, true, info);
		}

		static void Compile()
		{
			// With rd = r0 the product only goes to HI and LO.
			const std::uint32_t flags = WritesRd() ? (MULT_FLAGS | XMMINFO_WRITED) : MULT_FLAGS;
			eeRecompileTwoSource(&Const, &ConstS, &ConstT, &Full, flags);
		}
	};

	// --- DIV, DIVU and their pipeline-1 forms ------------------------------------------------

	template <bool Signed, int H>
	struct Divide
	{
		static void Const()
		{
			const std::uint32_t s = static_cast<std::uint32_t>(eeConstRegs[FieldRs()]);
			const std::uint32_t t = static_cast<std::uint32_t>(eeConstRegs[FieldRt()]);
			const R5900Quotient q = Signed ? R5900DivideSigned(static_cast<std::int32_t>(s), static_cast<std::int32_t>(t))
										   : R5900DivideUnsigned(s, t);
			WriteConstResult((static_cast<std::uint64_t>(q.remainder) << 32) | q.quotient, H, false);
		}

		// Dividend in eax, divisor in `r`; the zero divisor and the signed overflow give their
		// fixed results without reaching the host's divide, which would trap.
		static void Emit(RegisterOperand r, std::uint32_t info)
		{
			std::uint8_t* overflowDone = nullptr;
			if (Signed)
			{
				EmitAluRegImm(CMP, eax, static_cast<std::int32_t>(0x80000000u));
				std::uint8_t* notMin = EmitJnzRel8();
				EmitAluRegImm(CMP, r, -1);
				std::uint8_t* notMinusOne = EmitJnzRel8();
				EmitAluRegReg(XOR, edx, edx);
				overflowDone = EmitJmpRel8();
				SetJump8Target(notMin);
				SetJump8Target(notMinusOne);
			}

			EmitAluRegImm(CMP, r, 0);
			std::uint8_t* nonZero = EmitJnzRel8();
			EmitMovRegReg(edx, eax);
			if (Signed)
			{
				// -1 for a dividend of 0 or more, 1 for a negative one.
				EmitShiftRegImm(SAR, eax, 31);
				EmitShiftRegImm(SHL, eax, 1);
				EmitUnaryGroupReg(NOT, eax);
			}
			else
			{
				EmitMovRegImm(eax, -1);
			}
			std::uint8_t* zeroDone = EmitJmpRel8();

			SetJump8Target(nonZero);
			if (Signed)
			{
				EmitCdq();
				EmitUnaryGroupReg(IDIV, r);
			}
			else
			{
				EmitAluRegReg(XOR, edx, edx);
				EmitUnaryGroupReg(DIV, r);
			}
			if (overflowDone)
				SetJump8Target(overflowDone);
			SetJump8Target(zeroDone);
			WriteResult(H, false, info);
		}

		static RegisterOperand Divisor(std::uint32_t info)
		{
			if (info & PROCESS_EE_T)
				return Low32Of(EEREC_T(info));
			EmitMovLoad(ecx, Low32(FieldRt()));
			return ecx;
		}

		static void ConstS(std::uint32_t info)
		{
			const RegisterOperand r = Divisor(info);
			EmitMovRegImm(eax, static_cast<std::int32_t>(eeConstRegs[FieldRs()]));
			Emit(r, info);
		}

		static void ConstT(std::uint32_t info)
		{
			EmitMovRegImm(ecx, static_cast<std::int32_t>(eeConstRegs[FieldRt()]));
			eeLoadGPR64ToX86(rax, FieldRs(), false);
			Emit(ecx, info);
		}

		static void Full(std::uint32_t info)
		{
			const RegisterOperand r = Divisor(info);
			eeLoadGPR64ToX86(rax, FieldRs(), false);
			Emit(r, info);
		}

		static void Compile() { eeRecompileTwoSource(&Const, &ConstS, &ConstT, &Full, DIV_FLAGS); }
	};

	// --- MADD, MADDU and their pipeline-1 forms ----------------------------------------------

	template <bool Signed, int H>
	void CompileMultiplyAdd()
	{
		const int rs = FieldRs();
		const int rt = FieldRt();
		const int rd = FieldRd();
		const UnaryOp& op = Signed ? IMUL : MUL;

		// The accumulator is read from memory and written back there.
		eeFlushAndForgetGPR(HI, false);
		eeFlushAndForgetGPR(LO, false);

		MemoryOperand loWord = HalfOf(LO, H);
		MemoryOperand hiWord = HalfOf(HI, H);
		loWord.operandSize = 4;
		hiWord.operandSize = 4;

		if (eeIsConstGPR(rs) && eeIsConstGPR(rt))
		{
			const std::uint64_t product = Product(Signed, eeConstRegs[rs], eeConstRegs[rt]);
			EmitMovLoad(eax, loWord);
			EmitMovLoad(edx, hiWord);
			EmitAluRegImm(ADD, eax, static_cast<std::int32_t>(product));
			EmitAluRegImm(ADC, edx, static_cast<std::int32_t>(product >> 32));
		}
		else
		{
			_deleteGPRfromX86reg(rs, DELETE_FLUSH);
			_deleteGPRfromXMMreg(rs, DELETE_FLUSH);
			_deleteGPRfromX86reg(rt, DELETE_FLUSH);
			_deleteGPRfromXMMreg(rt, DELETE_FLUSH);
			if (eeIsConstGPR(rs))
			{
				LoadConstWord(rs);
				EmitUnaryGroupMem(op, Low32(rt));
			}
			else if (eeIsConstGPR(rt))
			{
				LoadConstWord(rt);
				EmitUnaryGroupMem(op, Low32(rs));
			}
			else
			{
				EmitMovLoad(eax, Low32(rs));
				EmitUnaryGroupMem(op, Low32(rt));
			}
			EmitAluRegMem(ADD, eax, loWord);
			EmitAluRegMem(ADC, edx, hiWord);
		}

		EmitCdqe();
		if (rd != 0)
		{
			eeClearConstGPR(rd);
			eeFlushAndForgetGPR(rd, false);
			EmitMovStore(Low64(rd), rax);
		}
		EmitMovStore(HalfOf(LO, H), rax);
		EmitMovsxdRegReg(rax, edx);
		EmitMovStore(HalfOf(HI, H), rax);
	}
} // namespace

void recompile_MFHI() { MoveFrom(HI, 0); }
void recompile_MFLO() { MoveFrom(LO, 0); }
void recompile_MFHI1() { MoveFrom(HI, 1); }
void recompile_MFLO1() { MoveFrom(LO, 1); }
void recompile_MTHI() { MoveTo(HI, 0); }
void recompile_MTLO() { MoveTo(LO, 0); }
void recompile_MTHI1() { MoveTo(HI, 1); }
void recompile_MTLO1() { MoveTo(LO, 1); }

void recompile_MOVZ() { ConditionalMove<true>::Compile(); }
void recompile_MOVN() { ConditionalMove<false>::Compile(); }

void recompile_MULT() { Multiply<true, 0>::Compile(); }
void recompile_MULTU() { Multiply<false, 0>::Compile(); }
void recompile_MULT1() { Multiply<true, 1>::Compile(); }
void recompile_MULTU1() { Multiply<false, 1>::Compile(); }

void recompile_DIV() { Divide<true, 0>::Compile(); }
void recompile_DIVU() { Divide<false, 0>::Compile(); }
void recompile_DIV1() { Divide<true, 1>::Compile(); }
void recompile_DIVU1() { Divide<false, 1>::Compile(); }

void recompile_MADD() { CompileMultiplyAdd<true, 0>(); }
void recompile_MADDU() { CompileMultiplyAdd<false, 0>(); }
void recompile_MADD1() { CompileMultiplyAdd<true, 1>(); }
void recompile_MADDU1() { CompileMultiplyAdd<false, 1>(); }
