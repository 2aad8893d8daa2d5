// The EE handlers of the MMI instructions: 128-bit parallel integer operations on the general
// registers, HI and LO, compiled inline into SSE code on the registers the operand template hands
// out. Only the three divides and PMFHL.SLW call their interpreter routine.

#include "core/x86/ix86-32/iR5900Mmi.h"

#include "common/Logging.h"
#include "common/emitter/x86Emitter.h"
#include "core/EE/R5900Instructions.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/iCore.h"
#include "core/x86/ix86-32/iR5900.h"
#include "core/x86/ix86-32/iR5900Handlers.h"
#include "core/x86/ix86-32/iR5900Templates.h"

#include <bit>
#include <cstdint>

using namespace x86Emitter;

// QFSRV's two sources side by side, rt first, so that one unaligned load picks the funnel shift.
alignas(16) std::uint8_t qfsrvWindow[32];
// Four words 0x0000FFFF: the even halfwords of a register.
alignas(16) const std::uint32_t mmiLowHalfwordMask[4] = {0x0000FFFF, 0x0000FFFF, 0x0000FFFF, 0x0000FFFF};

// Emits d = s op t where operand order matters. The two-operand SSE forms need s in d before the
// operation, so when d is t's register that load would destroy t. Only then is t saved in a
// scratch register first. With AVX, or with d equal to s, the three-operand call is enough.
void mmiEmitNonCommutativeOp(const SimdOp& op, int d, int s, int t)
{
	if (d != s && d == t && !UseAvx)
	{
		const int x = _allocScratchXMMreg();
		EmitMovXmmXmm(MOVDQA, XmmRegister(x), XmmRegister(t));
		EmitMovXmmXmm(MOVDQA, XmmRegister(d), XmmRegister(s));
		op.EmitRegReg(XmmRegister(d), XmmRegister(x));
		_releaseXMMreg(x);
		return;
	}
	op.EmitRegRegReg(XmmRegister(d), XmmRegister(s), XmmRegister(t));
}

namespace
{
	constexpr int HI = 32;
	constexpr int LO = 33;

	// The register fields come from cpuRegs.code while compiling, so every test on them picks
	// which host code is emitted and costs nothing at run time.
	int Rs() { return static_cast<int>((cpuRegs.code >> 21) & 31); }
	int Rt() { return static_cast<int>((cpuRegs.code >> 16) & 31); }
	int Rd() { return static_cast<int>((cpuRegs.code >> 11) & 31); }
	int Sa() { return static_cast<int>((cpuRegs.code >> 6) & 31); }

	RegisterOperand X(int index) { return XmmRegister(index); }

	// The host registers of one request; -1 where an operand was not requested.
	using Operands = EeXmmOperands;

	// Two operands can come back as the same host register, which is why handlers compare o.d with
	// o.s and o.t. Code that writes o.d early must have finished with whichever source may share
	// it.
	Operands Request(std::uint32_t flags) { return eeXmmOperandsOf(eeAllocMmiOperands(flags)); }

	int Scratch() { return _allocScratchXMMreg(); }
	// Ends an instruction's hold on its operands. Each path that made a request finishes here,
	// after its last use of the indices.
	void Done() { _clearNeededXMMregs(); }

	void Copy(int dst, int src) { EmitMovXmmXmm(MOVDQA, X(dst), X(src)); }
	void Zero(int r) { PXOR.EmitRegRegReg(X(r), X(r), X(r)); }
	// A lane compared with itself is equal whatever it held, so r needs no prior value. Shifting
	// the result gives the constants used below, such as 0x80000000 by a left shift of 31.
	void AllOnes(int r) { PCMPEQD.EmitRegRegReg(X(r), X(r), X(r)); }
	// These two shift the whole 128-bit register by bytes, unlike the lane shifts, so data crosses
	// from one half into the other.
	void ByteShiftRight(int dst, int src, std::uint8_t bytes) { SimdShiftOp::EmitByteShiftImm(PSRL, X(dst), X(src), bytes); }
	void ByteShiftLeft(int dst, int src, std::uint8_t bytes) { SimdShiftOp::EmitByteShiftImm(PSLL, X(dst), X(src), bytes); }

	// PPACH's and PMFHL.LH's packing: the even halfwords of low and of high, joined by the unpack
	// (words or quadwords) into d.
	void PackEvenHalfwords(const SimdOp& unpack, int d, int low, int high)
	{
		// Immediate 0x88 picks halfwords 0, 2, 0, 2 of a half, so a source h0-h7 becomes h0 h2 h0
		// h2 h4 h6 h4 h6. Dropping the first four bytes leaves h0 h2 h4 h6 in the low quadword,
		// which is all the unpack reads. high is read before d is written, as d may be its
		// register. The function calls Done itself, so its callers do not.
		const int x = Scratch();
		PSHUFLW.EmitRegRegImm(X(x), X(high), 0x88);
		PSHUFLW.EmitRegRegImm(X(d), X(low), 0x88);
		PSHUFHW.EmitRegRegImm(X(x), X(x), 0x88);
		PSHUFHW.EmitRegRegImm(X(d), X(d), 0x88);
		ByteShiftRight(x, x, 4);
		ByteShiftRight(d, d, 4);
		unpack.EmitRegRegReg(X(d), X(d), X(x));
		_releaseXMMreg(x);
		Done();
	}

	// d = s op t with every source requested (r0 arrives as a zeroed register).
	void Binary(const SimdOp& op)
	{
		// r0 cannot be changed, so an instruction whose only result is rd emits nothing when rd is
		// r0. Handlers that also write HI or LO must not return here.
		if (Rd() == 0)
			return;
		const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_D);
		// A commutative operation may take its sources in either order, so d sharing t's register
		// needs no scratch copy.
		if (op.opcode.IsCommutative())
			op.EmitRegRegReg(X(o.d), X(o.s), X(o.t));
		else
			mmiEmitNonCommutativeOp(op, o.d, o.s, o.t);
		Done();
	}

	// Operations for which r0 is neutral (x op 0 = x): a zero source is not requested.
	void BinaryWithZeroShortcut(const SimdOp& op)
	{
		const int rs = Rs();
		const int rt = Rt();
		if (Rd() == 0)
			return;
		if (rs != 0 && rt != 0)
		{
			const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_D);
			// Emitted without the aliasing guard, so op must be commutative as well as have zero
			// as its neutral element. PADDW, PADDD and POR, the operations passed in, are both.
			op.EmitRegRegReg(X(o.d), X(o.s), X(o.t));
		}
		else if (rs == 0 && rt == 0)
		{
			Zero(Request(MMI_WRITE_D).d);
		}
		else if (rs == 0)
		{
			const Operands o = Request(MMI_READ_T | MMI_WRITE_D);
			Copy(o.d, o.t);
		}
		else
		{
			const Operands o = Request(MMI_READ_S | MMI_WRITE_D);
			Copy(o.d, o.s);
		}
		Done();
	}

	// One shift of every lane of rt by an immediate count; a zero count copies rt.
	void ShiftByImmediate(const SimdShiftOp& op, int count)
	{
		if (Rd() == 0)
			return;
		const Operands o = Request(MMI_READ_T | MMI_WRITE_D);
		// The count is fixed in the instruction word, so the zero case is decided while compiling.
		if (count == 0)
			Copy(o.d, o.t);
		else
			op.EmitRegImm(X(o.d), X(o.t), static_cast<std::uint8_t>(count));
		Done();
	}

	// PSLLVW, PSRLVW, PSRAVW: words 0 and 2 of rt, each by the low five bits of the same word of
	// rs, sign-extended into the two doublewords.
	void VariableWordShift(const SimdShiftOp& op)
	{
		const int rs = Rs();
		const int rt = Rt();
		if (Rd() == 0)
			return;
		if (rt == 0)
		{
			// Zero shifted by any count stays zero, so rs is not requested.
			Zero(Request(MMI_WRITE_D).d);
		}
		else if (rs == 0)
		{
			const Operands o = Request(MMI_READ_T | MMI_WRITE_D);
			// A zero rs means a count of zero, leaving only the sign extension. Words 0 and 2 are
			// first brought together, because PMOVSXDQ widens the two lowest words.
			PSHUFD.EmitRegRegImm(X(o.d), X(o.t), 0x88);
			PMOVSX.EmitDQ(X(o.d), X(o.d));
		}
		else
		{
			const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_D);
			const int x = Scratch();
			const int y = Scratch();
			// Shifting each doubleword up and back by 59 keeps its low five bits as a clean 64-bit
			// count: 0x25 becomes 5. This is needed because an SSE shift reads the full low 64
			// bits as its count, and a count above 31 would clear the words or fill them with the
			// sign.
			PSLL.Q.EmitRegImm(X(x), X(o.s), 59);
			PSRL.Q.EmitRegImm(X(x), X(x), 59);
			// Saves rt's upper doubleword before the next line writes d, which may be rt's
			// register.
			MOVHLPS.EmitRegRegReg(X(y), X(y), X(o.t));
			// One register count applies to all lanes, so the two words need separate shifts. This
			// one is right for word 0 alone; the other lanes of d are discarded by the unpack
			// below.
			op.byRegister.EmitRegRegReg(X(o.d), X(o.t), X(x));
			// Brings the count for word 2 down to where the second shift reads it.
			MOVHLPS.EmitRegRegReg(X(x), X(x), X(x));
			op.byRegister.EmitRegRegReg(X(y), X(y), X(x));
			PUNPCKLDQ.EmitRegRegReg(X(o.d), X(o.d), X(y));
			PMOVSX.EmitDQ(X(o.d), X(o.d));
			_releaseXMMreg(y);
			_releaseXMMreg(x);
		}
		Done();
	}

	// d = NOT src.
	void Complement(int d, int src)
	{
		const int x = Scratch();
		// When d is src, filling d with ones would destroy the value to invert, so the ones go to
		// the scratch register.
		if (d == src)
		{
			AllOnes(x);
			PXOR.EmitRegRegReg(X(d), X(d), X(x));
		}
		else
		{
			AllOnes(d);
			PXOR.EmitRegRegReg(X(d), X(d), X(src));
		}
		_releaseXMMreg(x);
	}

	// PSHUFLW then PSHUFHW of rt with one immediate.
	void ShuffleHalfwords(std::uint8_t imm)
	{
		if (Rd() == 0)
			return;
		const Operands o = Request(MMI_READ_T | MMI_WRITE_D);
		// PSHUFLW copies the upper half unchanged, so the second shuffle can work from d even if
		// rt sits in another register.
		PSHUFLW.EmitRegRegImm(X(o.d), X(o.t), imm);
		PSHUFHW.EmitRegRegImm(X(o.d), X(o.d), imm);
		Done();
	}

	// PSHUFD of rt: each two-bit field of imm, lowest first, names the source word for the next
	// destination word.
	void ShuffleWords(std::uint8_t imm)
	{
		if (Rd() == 0)
			return;
		const Operands o = Request(MMI_READ_T | MMI_WRITE_D);
		PSHUFD.EmitRegRegImm(X(o.d), X(o.t), imm);
		Done();
	}

	// PEXTL* and PEXTU*: rt's and rs's lanes interleaved, rt first; with rs r0 the lanes of rt
	// with zeros between them.
	void Interleave(const SimdOp& unpack, const SimdShiftOp& shift, std::uint8_t bits)
	{
		if (Rd() == 0)
			return;
		if (Rs() == 0)
		{
			const Operands o = Request(MMI_READ_T | MMI_WRITE_D);
			// Each of rt's lanes lands above a lane of d's old contents, and the right shift by
			// one lane width drops that old lane and brings in zeros. For PEXTLH a word holding t0
			// over junk becomes 0x0000 over t0, so d needs no clearing first.
			unpack.EmitRegRegReg(X(o.d), X(o.d), X(o.t));
			shift.EmitRegImm(X(o.d), X(o.d), bits);
		}
		else
		{
			const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_D);
			// rt is the first source because its lane must take the lower place of each pair.
			mmiEmitNonCommutativeOp(unpack, o.d, o.t, o.s);
		}
		Done();
	}

	// The leading-bit count of PLZCW for one word: bits equal to bit 31, minus one.
	std::uint32_t LeadingSignBits(std::uint32_t word)
	{
		// Inverting a negative word turns its sign bits into leading zeros. 0x0000FFFF has 16
		// leading zeros and gives 15; 0 and 0xFFFFFFFF both end as zero and give 31. This must
		// agree with the emitted version below, since the choice between them depends only on
		// whether rs is a known constant.
		if (word & 0x80000000u)
			word = ~word;
		return word == 0 ? 31u : static_cast<std::uint32_t>(std::countl_zero(word)) - 1u;
	}

	// ecx = leading-bit count of eax; stored to the word of rd.
	void EmitLeadingSignBits(const MemoryOperand& destination)
	{
		// 31 is loaded first as the answer for a word that is zero after the inversion. BSR sets
		// the zero flag for that input and leaves no usable index, so the jump skips the
		// subtraction. Otherwise the result is 31 - index - 1: 0x0000FFFF has index 15 and gives
		// 15. Both eax and ecx are overwritten.
		EmitMovRegImm(ecx, 31);
		EmitTestRegReg(eax, eax);
		std::uint8_t* positive = EmitJnsRel8();
		EmitUnaryGroupReg(NOT, eax);
		SetJump8Target(positive);
		EmitBitScanRegReg(BSR, eax, eax);
		std::uint8_t* zero = EmitJzRel8();
		EmitAluRegReg(SUB, ecx, eax);
		EmitIncDec(DEC, ecx);
		SetJump8Target(zero);
		EmitMovStore(destination, ecx);
	}

	// The address of one 32-bit word inside a register's home in the register file; word 0 is the
	// lowest.
	MemoryOperand GprWord(int reg, int word)
	{
		MemoryOperand mem = RecHomes::EeGpr(reg, 4);
		mem.displacement += 4 * word;
		return mem;
	}

	// Word multiplies and multiply-accumulates of both halves.
	enum class WordMultiply
	{
		Mult,
		Madd,
		Msub
	};

	// Works on words 0 and 2 of the sources. Each 64-bit result is split: its low word goes
	// sign-extended to LO and its high word sign-extended to HI, in the unsigned forms too. A
	// result of 0x180000000 gives LO 0xFFFFFFFF80000000 and HI 1. rd, if not r0, receives the two
	// unsplit results.
	void WordMultiplyOp(WordMultiply kind, bool isSigned)
	{
		const int rs = Rs();
		const int rt = Rt();
		const int rd = Rd();
		const bool accumulate = kind != WordMultiply::Mult;
		const bool zeroProduct = rs == 0 || rt == 0;
		std::uint32_t flags = MMI_WRITE_LO | MMI_WRITE_HI;
		if (accumulate)
			flags |= MMI_READ_LO | MMI_READ_HI;
		if (rd != 0)
			flags |= MMI_WRITE_D;
		if (!zeroProduct)
			flags |= MMI_READ_S | MMI_READ_T;
		const Operands o = Request(flags);
		// The 64-bit results are built in rd's register, or in HI's when rd is r0. HI can serve
		// because its old value has been folded into lo before r is first written.
		const int r = rd != 0 ? o.d : o.hi;

		if (accumulate)
		{
			// Gathers LO words 0 and 2 and HI words 0 and 2, then reorders them to LO0 HI0 LO2
			// HI2. lo then holds two 64-bit accumulators with HI as the upper word of each.
			EmitShufps(X(o.lo), X(o.lo), X(o.hi), 0x88);
			PSHUFD.EmitRegRegImm(X(o.lo), X(o.lo), 0xD8);
		}
		if (zeroProduct)
		{
			// Without an accumulator a zero product makes every destination zero. With one, the
			// code goes on using a zeroed r, because LO and HI must still be rewritten
			// sign-extended and rd still receives the accumulators.
			if (!accumulate)
			{
				if (rd != 0)
					Zero(o.d);
				Zero(o.lo);
				Zero(o.hi);
				Done();
				return;
			}
			Zero(r);
		}
		else
		{
			(isSigned ? PMULDQ : PMULUDQ).EmitRegRegReg(X(r), X(o.s), X(o.t));
		}

		if (kind == WordMultiply::Madd)
		{
			PADDQ.EmitRegRegReg(X(r), X(r), X(o.lo));
		}
		else if (kind == WordMultiply::Msub)
		{
			// The accumulator is the left operand of the subtraction, so the difference forms in
			// lo and is then moved to r for the common split.
			PSUBQ.EmitRegRegReg(X(o.lo), X(o.lo), X(r));
			Copy(r, o.lo);
		}
		// LO is taken from r before HI is written, since r is HI's own register when rd is r0.
		PSHUFD.EmitRegRegImm(X(o.lo), X(r), 0x88);
		PSHUFD.EmitRegRegImm(X(o.hi), X(r), 0xDD);
		PMOVSX.EmitDQ(X(o.lo), X(o.lo));
		PMOVSX.EmitDQ(X(o.hi), X(o.hi));
		Done();
	}

	// PMADDH and PMSUBH: four halfword products added to (subtracted from) each of LO and HI.
	void HalfwordMultiplyAccumulate(const SimdOp& accumulate)
	{
		const int rd = Rd();
		std::uint32_t flags = MMI_READ_S | MMI_READ_T | MMI_READ_LO | MMI_WRITE_LO | MMI_READ_HI | MMI_WRITE_HI;
		if (rd != 0)
			flags |= MMI_WRITE_D;
		const Operands o = Request(flags);
		const int x = Scratch();
		const int y = Scratch();
		if (rd != 0)
		{
			// Low and high halves of the eight signed products p0-p7 are computed apart and then
			// interleaved into 32-bit words, p4-p7 in d and p0-p3 in x.
			PMULLW.EmitRegRegReg(X(x), X(o.s), X(o.t));
			PMULHW.EmitRegRegReg(X(y), X(o.s), X(o.t));
			PUNPCKHWD.EmitRegRegReg(X(o.d), X(x), X(y));
			PUNPCKLWD.EmitRegRegReg(X(x), X(x), X(y));
			// Regroups the products by destination: y gets p2 p3 p6 p7 for HI and x gets p0 p1 p4
			// p5 for LO. y comes first because the next line overwrites x.
			PUNPCKHQDQ.EmitRegRegReg(X(y), X(x), X(o.d));
			PUNPCKLQDQ.EmitRegRegReg(X(x), X(x), X(o.d));
			accumulate.EmitRegRegReg(X(o.lo), X(o.lo), X(x));
			accumulate.EmitRegRegReg(X(o.hi), X(o.hi), X(y));
			// rd receives words 0 and 2 of the updated LO and HI, in the order LO0 HI0 LO2 HI2.
			PSHUFD.EmitRegRegImm(X(o.d), X(o.lo), 0x88);
			PSHUFD.EmitRegRegImm(X(x), X(o.hi), 0x88);
			PUNPCKLDQ.EmitRegRegReg(X(o.d), X(o.d), X(x));
		}
		else
		{
			// Without rd the products come from PMADDWD on halfwords interleaved with zeros.
			const auto products = [&](const SimdOp& unpack, int acc) {
				Zero(x);
				// The 0xD8 shuffle puts words 0 and 2 in the lower half and 1 and 3 in the upper,
				// so the low unpack yields the halfwords for LO and the high unpack those for HI.
				PSHUFD.EmitRegRegImm(X(y), X(o.s), 0xD8);
				unpack.EmitRegRegReg(X(y), X(y), X(x));
				PSHUFD.EmitRegRegImm(X(x), X(o.t), 0xD8);
				// rt's halfwords are paired with themselves. PMADDWD adds both products of a pair,
				// but the second multiplies the zero beside rs's halfword, so each sum is the
				// single signed product.
				unpack.EmitRegRegReg(X(x), X(x), X(x));
				PMADDWD.EmitRegRegReg(X(x), X(x), X(y));
				accumulate.EmitRegRegReg(X(acc), X(acc), X(x));
			};
			products(PUNPCKLWD, o.lo);
			products(PUNPCKHWD, o.hi);
		}
		_releaseXMMreg(y);
		_releaseXMMreg(x);
		Done();
	}

	// imm selects words 0 and 2 (0x88) or words 1 and 3 (0xDD) of both registers, and the unpack
	// yields LO, HI, LO, HI. rd is requested without a test, so the caller must have excluded r0.
	void PmfhlWords(std::uint8_t imm)
	{
		const Operands o = Request(MMI_READ_LO | MMI_READ_HI | MMI_WRITE_D);
		const int x = Scratch();
		PSHUFD.EmitRegRegImm(X(x), X(o.hi), imm);
		PSHUFD.EmitRegRegImm(X(o.d), X(o.lo), imm);
		PUNPCKLDQ.EmitRegRegReg(X(o.d), X(o.d), X(x));
		_releaseXMMreg(x);
		Done();
	}
} // namespace

// --- arithmetic ---------------------------------------------------------------------------------

void R5900Rec_PADDB() { Binary(PADDB); }
// SSE's W means 16 bits and its D 32 bits, so the H instructions use W operations and the W
// instructions use D operations.
void R5900Rec_PADDH() { BinaryWithZeroShortcut(PADDW); }
void R5900Rec_PADDW() { BinaryWithZeroShortcut(PADDD); }
void R5900Rec_PSUBB() { Binary(PSUBB); }
void R5900Rec_PSUBW() { Binary(PSUBD); }
void R5900Rec_PADDSB() { Binary(PADDSB); }
void R5900Rec_PADDSH() { Binary(PADDSW); }
void R5900Rec_PSUBSB() { Binary(PSUBSB); }
void R5900Rec_PSUBSH() { Binary(PSUBSW); }
void R5900Rec_PADDUH() { Binary(PADDUSW); }
void R5900Rec_PSUBUB() { Binary(PSUBUSB); }
void R5900Rec_PSUBUH() { Binary(PSUBUSW); }
void R5900Rec_PMAXH() { Binary(PMAXSW); }
void R5900Rec_PMINH() { Binary(PMINSW); }
void R5900Rec_PMINW() { Binary(PMINSD); }
// Signed comparison: a lane becomes all ones where rs is greater than rt, otherwise zero. Binary
// keeps rs as the left operand.
void R5900Rec_PCGTB() { Binary(PCMPGTB); }
void R5900Rec_PCGTH() { Binary(PCMPGTW); }
void R5900Rec_PCGTW() { Binary(PCMPGTD); }
void R5900Rec_PCEQB() { Binary(PCMPEQB); }
void R5900Rec_PCEQH() { Binary(PCMPEQW); }
void R5900Rec_PCEQW() { Binary(PCMPEQD); }
void R5900Rec_PAND() { Binary(PAND); }
void R5900Rec_PXOR() { Binary(PXOR); }
void R5900Rec_POR() { BinaryWithZeroShortcut(POR); }

void R5900Rec_PSUBH()
{
	if (Rd() == 0)
		return;
	const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_D);
	// The same case as in mmiEmitNonCommutativeOp: loading rs into d would lose rt, so rt is moved
	// aside first.
	if (o.d != o.s && o.d == o.t && !UseAvx)
	{
		const int x = Scratch();
		Copy(x, o.t);
		Copy(o.d, o.s);
		PSUBW.EmitRegReg(X(o.d), X(x));
		_releaseXMMreg(x);
	}
	else
	{
		PSUBW.EmitRegRegReg(X(o.d), X(o.s), X(o.t));
	}
	Done();
}

void R5900Rec_PMAXW()
{
	if (Rd() == 0)
		return;
	const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_D);
	// The maximum of a value and itself is that value, so a shared source register needs just a
	// copy.
	if (o.s == o.t)
		Copy(o.d, o.s);
	else
		PMAXSD.EmitRegRegReg(X(o.d), X(o.s), X(o.t));
	Done();
}

void R5900Rec_PADDUB()
{
	if (Rd() == 0)
		return;
	// Adding zero cannot saturate, so rt r0 reduces to a copy of rs.
	if (Rt() == 0)
	{
		const Operands o = Request(MMI_READ_S | MMI_WRITE_D);
		Copy(o.d, o.s);
	}
	else
	{
		const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_D);
		PADDUSB.EmitRegRegReg(X(o.d), X(o.s), X(o.t));
	}
	Done();
}

void R5900Rec_PADDSW()
{
	if (Rd() == 0)
		return;
	const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_D);
	const int x = Scratch();
	const int y = Scratch();
	const int z = Scratch();
	// Bit 31 of x: the operands had equal signs and the wrapped sum has the other one.
	if (o.s != o.t)
	{
		PXOR.EmitRegRegReg(X(x), X(o.s), X(o.t));
		PADDD.EmitRegRegReg(X(o.d), X(o.s), X(o.t));
		// The test needs an operand that survived the addition. Either will do: the PANDN keeps
		// only lanes where both signs were equal, so both operands give the same answer there.
		const int u = o.d == o.s ? o.t : o.s;
		PXOR.EmitRegRegReg(X(y), X(u), X(o.d));
		PANDN.EmitRegRegReg(X(x), X(x), X(y));
	}
	else
	{
		int u = o.s;
		// Doubling has equal signs by definition, so comparing the operand with the sum is enough.
		// The operand is saved when the sum is about to overwrite it.
		if (o.d == o.s)
		{
			Copy(x, o.s);
			u = x;
		}
		PADDD.EmitRegRegReg(X(o.d), X(o.s), X(o.s));
		PXOR.EmitRegRegReg(X(x), X(u), X(o.d));
	}
	// Spreads the overflow bit over each word. After the inversion below, x is all ones in lanes
	// that keep their sum.
	PSRA.D.EmitRegImm(X(x), X(x), 31);
	AllOnes(y);
	PXOR.EmitRegRegReg(X(x), X(x), X(y));
	PSLL.D.EmitRegImm(X(y), X(y), 31);
	// The limit is 0x80000000, inverted to 0x7FFFFFFF where the wrapped sum is negative, since
	// only a positive overflow wraps to a negative. So 0x7FFFFFFF + 1 wraps to 0x80000000 and is
	// replaced by 0x7FFFFFFF.
	PSRA.D.EmitRegImm(X(z), X(o.d), 31);
	PXOR.EmitRegRegReg(X(y), X(y), X(z));
	PAND.EmitRegRegReg(X(o.d), X(o.d), X(x));
	PANDN.EmitRegRegReg(X(x), X(x), X(y));
	POR.EmitRegRegReg(X(o.d), X(o.d), X(x));
	_releaseXMMreg(z);
	_releaseXMMreg(y);
	_releaseXMMreg(x);
	Done();
}

void R5900Rec_PSUBSW()
{
	if (Rd() == 0)
		return;
	const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_D);
	const int x = Scratch();
	const int y = Scratch();
	const int z = Scratch();
	// Both signs are taken before d is written, because d may be the register of either source.
	PSRL.D.EmitRegImm(X(x), X(o.s), 31);
	PSRL.D.EmitRegImm(X(y), X(o.t), 31);
	// z holds rt only for this subtraction and is then free for the overflow test.
	if (o.d == o.t && o.d != o.s && !UseAvx)
	{
		Copy(z, o.t);
		Copy(o.d, o.s);
		PSUBD.EmitRegReg(X(o.d), X(z));
	}
	else
	{
		PSUBD.EmitRegRegReg(X(o.d), X(o.s), X(o.t));
	}
	// z: no overflow (equal operand signs, or a difference with rs's sign).
	PSRL.D.EmitRegImm(X(z), X(o.d), 31);
	PCMPEQD.EmitRegRegReg(X(y), X(y), X(x));
	PCMPEQD.EmitRegRegReg(X(z), X(z), X(x));
	POR.EmitRegRegReg(X(z), X(z), X(y));
	// The limit follows rs's sign: 0x7FFFFFFF plus a sign bit of 0 or 1. For 0x80000000 - 1 the
	// signs differ and the difference 0x7FFFFFFF does not have rs's sign, so the lane takes
	// 0x7FFFFFFF + 1 = 0x80000000.
	AllOnes(y);
	PSRL.D.EmitRegImm(X(y), X(y), 1);
	PADDD.EmitRegRegReg(X(y), X(y), X(x));
	PAND.EmitRegRegReg(X(o.d), X(o.d), X(z));
	PANDN.EmitRegRegReg(X(z), X(z), X(y));
	POR.EmitRegRegReg(X(o.d), X(o.d), X(z));
	_releaseXMMreg(z);
	_releaseXMMreg(y);
	_releaseXMMreg(x);
	Done();
}

void R5900Rec_PADDUW()
{
	const int rs = Rs();
	const int rt = Rt();
	if (Rd() == 0)
		return;
	// With r0 as a source there can be no carry, so this is a plain copy or clear. The helper
	// makes its own request and calls Done.
	if (rs == 0 || rt == 0)
	{
		BinaryWithZeroShortcut(PADDD);
		return;
	}
	const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_D);
	const int x = Scratch();
	const int y = Scratch();
	// Unsigned compares as signed ones on biased words: a carry out is rs above the sum.
	AllOnes(y);
	PSLL.D.EmitRegImm(X(y), X(y), 31);
	// rs is biased before the addition, as d may be its register. For 0xFFFFFFFF + 2 the sum is 1,
	// rs is above it, and ORing in the all-ones mask saturates the word to 0xFFFFFFFF.
	PXOR.EmitRegRegReg(X(x), X(y), X(o.s));
	PADDD.EmitRegRegReg(X(o.d), X(o.s), X(o.t));
	PXOR.EmitRegRegReg(X(y), X(y), X(o.d));
	PCMPGTD.EmitRegRegReg(X(x), X(x), X(y));
	POR.EmitRegRegReg(X(o.d), X(o.d), X(x));
	_releaseXMMreg(y);
	_releaseXMMreg(x);
	Done();
}

void R5900Rec_PSUBUW()
{
	if (Rd() == 0)
		return;
	const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_D);
	const int x = Scratch();
	const int y = Scratch();
	AllOnes(x);
	PSLL.D.EmitRegImm(X(x), X(x), 31);
	if (o.d == o.t && o.d != o.s && !UseAvx)
	{
		Copy(y, o.t);
		Copy(o.d, o.s);
		PSUBD.EmitRegReg(X(o.d), X(y));
		// y still has rt from the copy, and o.s is intact because this branch excludes d being rs.
		PXOR.EmitRegRegReg(X(y), X(y), X(x));
		PXOR.EmitRegRegReg(X(x), X(x), X(o.s));
	}
	else
	{
		// Both biased operands are formed before the subtraction, since d may be rs's register
		// here.
		PXOR.EmitRegRegReg(X(y), X(x), X(o.t));
		PXOR.EmitRegRegReg(X(x), X(x), X(o.s));
		PSUBD.EmitRegRegReg(X(o.d), X(o.s), X(o.t));
	}
	// Lanes where rs is not above rt are cleared. 3 - 5 wraps to 0xFFFFFFFE and is masked to 0;
	// equal operands give 0 either way.
	PCMPGTD.EmitRegRegReg(X(x), X(x), X(y));
	PAND.EmitRegRegReg(X(o.d), X(o.d), X(x));
	_releaseXMMreg(y);
	_releaseXMMreg(x);
	Done();
}

void R5900Rec_PADSBH()
{
	if (Rd() == 0)
		return;
	const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_D);
	if (o.s != o.t)
	{
		const int x = Scratch();
		// The difference goes to x first, so both sources are still whole when d takes the sum.
		// The blend then takes halfwords 0-3 from the difference and leaves 4-7 as sums.
		PSUBW.EmitRegRegReg(X(x), X(o.s), X(o.t));
		PADDW.EmitRegRegReg(X(o.d), X(o.s), X(o.t));
		PBLENDW.EmitRegRegRegImm(X(o.d), X(o.d), X(x), 0x0F);
		_releaseXMMreg(x);
	}
	else
	{
		// s - s is zero: the sum with its lower half cleared.
		PADDW.EmitRegRegReg(X(o.d), X(o.s), X(o.s));
		ByteShiftRight(o.d, o.d, 8);
		ByteShiftLeft(o.d, o.d, 8);
	}
	Done();
}

namespace
{
	// PABSH and PABSW: the most negative lane gives the most positive one instead of itself.
	void SaturatingAbs(const SimdOp& compare, const SimdShiftOp& shift, std::uint8_t signBit, const SimdOp& abs)
	{
		if (Rd() == 0)
			return;
		const Operands o = Request(MMI_READ_T | MMI_WRITE_D);
		const int x = Scratch();
		// Builds the most negative value of the lane by shifting all ones, then marks the lanes of
		// rt equal to it. The mask must exist before d is written, because d may be rt.
		compare.EmitRegRegReg(X(x), X(x), X(x));
		shift.EmitRegImm(X(x), X(x), signBit);
		compare.EmitRegRegReg(X(x), X(x), X(o.t));
		abs.EmitRegReg(X(o.d), X(o.t));
		// PABS leaves 0x8000 as it is; XOR with the all-ones mask makes it 0x7FFF. Other lanes
		// meet a zero mask and stay unchanged. The word form works alike.
		PXOR.EmitRegRegReg(X(o.d), X(o.d), X(x));
		_releaseXMMreg(x);
		Done();
	}
} // namespace

void R5900Rec_PABSH() { SaturatingAbs(PCMPEQW, PSLL.W, 15, PABSW); }
void R5900Rec_PABSW() { SaturatingAbs(PCMPEQD, PSLL.D, 31, PABSD); }

void R5900Rec_PNOR()
{
	const int rs = Rs();
	const int rt = Rt();
	if (Rd() == 0)
		return;
	if (rs != 0 && rt != 0)
	{
		const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_D);
		POR.EmitRegRegReg(X(o.d), X(o.s), X(o.t));
		Complement(o.d, o.d);
	}
	else if (rs == 0 && rt == 0)
	{
		// The complement of zero OR zero is all ones, so no source is requested.
		AllOnes(Request(MMI_WRITE_D).d);
	}
	else
	{
		const Operands o = Request((rs != 0 ? MMI_READ_S : MMI_READ_T) | MMI_WRITE_D);
		Complement(o.d, rs != 0 ? o.s : o.t);
	}
	Done();
}

// --- shifts ---------------------------------------------------------------------------------

void R5900Rec_PSLLH() { ShiftByImmediate(PSLL.W, Sa() & 15); }
// The halfword forms use four bits of the five-bit field: a field of 17 shifts by 1. Unmasked, SSE
// would treat counts of 16 and up as shifting everything out.
void R5900Rec_PSRLH() { ShiftByImmediate(PSRL.W, Sa() & 15); }
void R5900Rec_PSRAH() { ShiftByImmediate(PSRA.W, Sa() & 15); }
// A five-bit field cannot exceed 31, so the word forms need no mask.
void R5900Rec_PSLLW() { ShiftByImmediate(PSLL.D, Sa()); }
void R5900Rec_PSRLW() { ShiftByImmediate(PSRL.D, Sa()); }
void R5900Rec_PSRAW() { ShiftByImmediate(PSRA.D, Sa()); }
void R5900Rec_PSLLVW() { VariableWordShift(PSLL.D); }
void R5900Rec_PSRLVW() { VariableWordShift(PSRL.D); }
void R5900Rec_PSRAVW() { VariableWordShift(PSRA.D); }

void R5900Rec_PLZCW()
{
	const int rs = Rs();
	const int rd = Rd();
	if (rd == 0)
		return;
	// rs's constant is read before rd's constant state is cleared, because the two may be the same
	// register.
	const bool constSource = eeIsConstGPR(rs);
	const std::uint64_t value = constSource ? eeConstValues[rs] : 0;
	eeClearGPRConst(rd);
	if (constSource)
	{
		eeDeleteGPR(rd, 0);
		// Both words are counted while compiling and joined into one 64-bit constant, so no
		// counting code is emitted.
		const std::uint64_t result = LeadingSignBits(static_cast<std::uint32_t>(value)) |
									 (static_cast<std::uint64_t>(LeadingSignBits(static_cast<std::uint32_t>(value >> 32))) << 32);
		eeSetConstGPR(rd, result);
		return;
	}

	// rd reaches the register file first, so that a constant store of rd cannot clobber eax and
	// rd = rs is read from wherever rs is left.
	eeDeleteGPR(rd, 1);
	const int xmm = _checkXMMreg(XMMT_GPR, rs, ACCESS_READ);
	const int gpr = xmm < 0 ? _checkX86reg(X86T_GPR, rs, ACCESS_READ) : -1;
	// Each word is loaded, counted and stored before the next is loaded. With rd = rs read from
	// memory, storing word 0 therefore leaves word 1 still to be read.
	for (int word = 0; word < 2; word++)
	{
		if (xmm >= 0)
		{
			if (word == 0)
				EmitMovdFromXmm(eax, X(xmm));
			else
				EmitPextrd(eax, X(xmm), 1);
		}
		else if (gpr >= 0)
		{
			// The copy is made again for each word, as the count destroys eax.
			EmitMovRegReg(rax, X86Register64(gpr));
			if (word == 1)
				EmitShiftRegImm(SHR, rax, 32);
		}
		else
		{
			EmitMovLoad(eax, GprWord(rs, word));
		}
		EmitLeadingSignBits(GprWord(rd, word));
	}
	eeClearGPRConst(rd);
	Done();
}

void R5900Rec_QFSRV()
{
	const int rs = Rs();
	const int rt = Rt();
	if (Rd() == 0)
		return;
	// The shift amount is masked to 0-15 bytes: the load then stays inside the 32 bytes of the
	// two sources (MTSA can set larger values, whose result the hardware leaves undefined).
	const auto loadShifted = [](int d, const MemoryOperand& base) {
		// SA is read when the emitted code runs, not while compiling. rax and rcx are overwritten,
		// and the load is unaligned because any byte offset from 0 to 15 can occur.
		EmitMovLoad(eax, RecHomes::At(&cpuRegs.SA, 4));
		EmitAluRegImm(AND, eax, 15);
		EmitLeaAbsolute(rcx, base);
		MemoryOperand mem = MakeIndirectFromParts(rcx, rax, 1, 0);
		mem.operandSize = 16;
		EmitMovXmmLoad(MOVDQU, X(d), mem);
	};
	// Consecutive registers already lie side by side in the register file with rt first, so the
	// copy to the window is not needed. With SA 4 the load takes bytes 4-19: rt's upper twelve
	// bytes, then rs's lowest four.
	if (rs == rt + 1)
	{
		// Both sources must be current in memory before rd is requested, since rd may be one of
		// them and the load reads only memory.
		eeFlushGPR(rs, 0);
		eeFlushGPR(rt, 0);
		const Operands o = Request(MMI_WRITE_D);
		loadShifted(o.d, RecHomes::EeGpr(rt, 16));
	}
	else
	{
		const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_D);
		EmitMovXmmStore(MOVDQA, RecHomes::At(qfsrvWindow, 16), X(o.t));
		EmitMovXmmStore(MOVDQA, RecHomes::At(qfsrvWindow + 16, 16), X(o.s));
		loadShifted(o.d, RecHomes::At(qfsrvWindow, 16));
	}
	Done();
}

// --- pack, extend, interleave, exchange and copy ---------------------------------------------

void R5900Rec_PPACW()
{
	if (Rd() == 0)
		return;
	if (Rs() == 0)
	{
		const Operands o = Request(MMI_READ_T | MMI_WRITE_D);
		// The shuffle gives t0 t2 t0 t2, and dropping eight bytes leaves t0 t2 0 0, the zeros
		// standing for rs.
		PSHUFD.EmitRegRegImm(X(o.d), X(o.t), 0x88);
		ByteShiftRight(o.d, o.d, 8);
		Done();
		return;
	}
	const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_D);
	const int x = Scratch();
	// Both branches yield t0 t2 s0 s2. Here d already holds rt and can be packed in place; in the
	// other branch d may be rs, so rt is packed into x before d is overwritten.
	if (o.d == o.t)
	{
		PSHUFD.EmitRegRegImm(X(x), X(o.s), 0x88);
		PSHUFD.EmitRegRegImm(X(o.d), X(o.d), 0x88);
		PUNPCKLQDQ.EmitRegRegReg(X(o.d), X(o.d), X(x));
		_releaseXMMreg(x);
	}
	else
	{
		PSHUFD.EmitRegRegImm(X(x), X(o.t), 0x88);
		PSHUFD.EmitRegRegImm(X(o.d), X(o.s), 0x88);
		PUNPCKLQDQ.EmitRegRegReg(X(x), X(x), X(o.d));
		// The result register becomes rd's: no copy back.
		const XmmSlot slot = xmmSlots[o.d];
		// The slot record was copied before this call drops it, and x then takes it over. x is
		// deliberately not released on this path, because it now holds rd.
		_discardXMMreg(o.d);
		xmmSlots[x] = slot;
	}
	Done();
}

void R5900Rec_PPACH()
{
	if (Rd() == 0)
		return;
	if (Rs() == 0)
	{
		const Operands o = Request(MMI_READ_T | MMI_WRITE_D);
		PSHUFLW.EmitRegRegImm(X(o.d), X(o.t), 0x88);
		PSHUFHW.EmitRegRegImm(X(o.d), X(o.d), 0x88);
		// The shuffles leave h0 h2 h0 h2 h4 h6 h4 h6. Moving up four bytes and down eight keeps h0
		// h2 h4 h6 and fills the upper half with zeros.
		ByteShiftLeft(o.d, o.d, 4);
		ByteShiftRight(o.d, o.d, 8);
		Done();
		return;
	}
	const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_D);
	PackEvenHalfwords(PUNPCKLQDQ, o.d, o.t, o.s);
}

void R5900Rec_PPACB()
{
	if (Rd() == 0)
		return;
	if (Rs() == 0)
	{
		const Operands o = Request(MMI_READ_T | MMI_WRITE_D);
		const int x = Scratch();
		// The shift up and back clears the odd byte of each halfword. The values are then 0-255,
		// so PACKUSWB packs them without saturating.
		PSLL.W.EmitRegImm(X(o.d), X(o.t), 8);
		Zero(x);
		PSRL.W.EmitRegImm(X(o.d), X(o.d), 8);
		PACKUSWB.EmitRegRegReg(X(o.d), X(o.d), X(x));
		_releaseXMMreg(x);
		Done();
		return;
	}
	const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_D);
	const int x = Scratch();
	// rs is read into x before d is written, as d may be rs. The pack puts rt's eight bytes in the
	// lower half and rs's in the upper.
	PSLL.W.EmitRegImm(X(x), X(o.s), 8);
	PSLL.W.EmitRegImm(X(o.d), X(o.t), 8);
	PSRL.W.EmitRegImm(X(x), X(x), 8);
	PSRL.W.EmitRegImm(X(o.d), X(o.d), 8);
	PACKUSWB.EmitRegRegReg(X(o.d), X(o.d), X(x));
	_releaseXMMreg(x);
	Done();
}

void R5900Rec_PEXTLB() { Interleave(PUNPCKLBW, PSRL.W, 8); }
void R5900Rec_PEXTLH() { Interleave(PUNPCKLWD, PSRL.D, 16); }
void R5900Rec_PEXTLW() { Interleave(PUNPCKLDQ, PSRL.Q, 32); }
void R5900Rec_PEXTUB() { Interleave(PUNPCKHBW, PSRL.W, 8); }
void R5900Rec_PEXTUH() { Interleave(PUNPCKHWD, PSRL.D, 16); }
void R5900Rec_PEXTUW() { Interleave(PUNPCKHDQ, PSRL.Q, 32); }

void R5900Rec_PINTH()
{
	if (Rd() == 0)
		return;
	const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_D);
	// The result is t0 s4 t1 s5 t2 s6 t3 s7. When d is rs, its upper half must be saved before
	// rt's lower half is loaded over it.
	if (o.d == o.s)
	{
		const int x = Scratch();
		MOVHLPS.EmitRegRegReg(X(x), X(x), X(o.s));
		if (o.d != o.t)
			EmitMovqXmmXmm(X(o.d), X(o.t));
		PUNPCKLWD.EmitRegRegReg(X(o.d), X(o.d), X(x));
		_releaseXMMreg(x);
	}
	else
	{
		// Moves rt's lower half into d's upper half, so one high unpack can pair it with rs's
		// upper half. This also works when d is rt.
		MOVLHPS.EmitRegRegReg(X(o.d), X(o.d), X(o.t));
		PUNPCKHWD.EmitRegRegReg(X(o.d), X(o.d), X(o.s));
	}
	Done();
}

void R5900Rec_PINTEH()
{
	const int rs = Rs();
	const int rt = Rt();
	if (Rd() == 0)
		return;
	if (rs != 0 && rt != 0)
	{
		const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_D);
		// Even halfwords of rt stay in place and those of rs go to the odd places. With one source
		// register this is duplication: 0xA0 selects 0, 0, 2, 2 in each half.
		if (o.s == o.t)
		{
			PSHUFLW.EmitRegRegImm(X(o.d), X(o.s), 0xA0);
			PSHUFHW.EmitRegRegImm(X(o.d), X(o.d), 0xA0);
		}
		else if (o.d == o.t)
		{
			const int x = Scratch();
			PSLL.D.EmitRegImm(X(x), X(o.s), 16);
			// The shift has moved rs's even halfwords to odd places. Mask 0xAA takes the odd
			// halfwords from x; the other branch uses 0x55 to take the even ones from rt, as its d
			// holds the shifted rs.
			PBLENDW.EmitRegRegRegImm(X(o.d), X(o.d), X(x), 0xAA);
			_releaseXMMreg(x);
		}
		else
		{
			PSLL.D.EmitRegImm(X(o.d), X(o.s), 16);
			PBLENDW.EmitRegRegRegImm(X(o.d), X(o.d), X(o.t), 0x55);
		}
	}
	else if (rs == 0 && rt == 0)
	{
		Zero(Request(MMI_WRITE_D).d);
	}
	else if (rs == 0)
	{
		const Operands o = Request(MMI_READ_T | MMI_WRITE_D);
		PAND.EmitRegRegMem(X(o.d), X(o.t), RecHomes::At(mmiLowHalfwordMask, 16));
	}
	else
	{
		const Operands o = Request(MMI_READ_S | MMI_WRITE_D);
		PSLL.D.EmitRegImm(X(o.d), X(o.s), 16);
	}
	Done();
}

// The immediates read as lane orders, lowest first: 0xD8 is 0 2 1 3, swapping the middle lanes,
// and 0xC6 is 2 1 0 3, swapping lanes 0 and 2. The halfword forms apply this within each half.
void R5900Rec_PEXCH() { ShuffleHalfwords(0xD8); }
void R5900Rec_PEXCW() { ShuffleWords(0xD8); }
void R5900Rec_PEXEH() { ShuffleHalfwords(0xC6); }
void R5900Rec_PEXEW() { ShuffleWords(0xC6); }
void R5900Rec_PREVH() { ShuffleHalfwords(0x1B); }
// 0xC9 is the order 1 2 0 3: the three lower words rotate and word 3 stays.
void R5900Rec_PROT3W() { ShuffleWords(0xC9); }
void R5900Rec_PCPYH() { ShuffleHalfwords(0x00); }

void R5900Rec_PCPYLD()
{
	if (Rd() == 0)
		return;
	if (Rs() == 0)
	{
		const Operands o = Request(MMI_READ_T | MMI_WRITE_D);
		// MOVQ between registers clears the upper doubleword, which is the zero that rs would
		// supply.
		EmitMovqXmmXmm(X(o.d), X(o.t));
		Done();
		return;
	}
	const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_D);
	// The result has rt's lower doubleword below rs's. The remaining branches are for SSE without
	// AVX and avoid a scratch register in each aliasing case.
	if (UseAvx || o.d == o.t)
	{
		PUNPCKLQDQ.EmitRegRegReg(X(o.d), X(o.t), X(o.s));
	}
	else if (o.s == o.t)
	{
		PSHUFD.EmitRegRegImm(X(o.d), X(o.t), 0x44);
	}
	else if (o.d == o.s)
	{
		// With d holding rs, the unpack gives the halves in the wrong order, and 0x4E exchanges
		// them.
		PUNPCKLQDQ.EmitRegRegReg(X(o.d), X(o.d), X(o.t));
		PSHUFD.EmitRegRegImm(X(o.d), X(o.d), 0x4E);
	}
	else
	{
		EmitMovqXmmXmm(X(o.d), X(o.t));
		PUNPCKLQDQ.EmitRegRegReg(X(o.d), X(o.d), X(o.s));
	}
	Done();
}

void R5900Rec_PCPYUD()
{
	if (Rd() == 0)
		return;
	if (Rt() == 0)
	{
		const Operands o = Request(MMI_READ_S | MMI_WRITE_D);
		// rs's upper doubleword must end up below zeros. When d is rs, clearing d first would lose
		// the value, so it is duplicated and MOVQ then clears the upper copy.
		if (o.d == o.s)
		{
			PUNPCKHQDQ.EmitRegRegReg(X(o.d), X(o.d), X(o.d));
			EmitMovqXmmXmm(X(o.d), X(o.d));
		}
		else
		{
			Zero(o.d);
			MOVHLPS.EmitRegRegReg(X(o.d), X(o.d), X(o.s));
		}
		Done();
		return;
	}
	const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_D);
	// The result has rs's upper doubleword below rt's. As in PCPYLD, the SSE branches depend on
	// which source d shares; when d is rt, the halves come out reversed and are exchanged.
	if (UseAvx || o.d == o.s)
	{
		PUNPCKHQDQ.EmitRegRegReg(X(o.d), X(o.s), X(o.t));
	}
	else if (o.d == o.t)
	{
		PUNPCKHQDQ.EmitRegRegReg(X(o.d), X(o.d), X(o.s));
		PSHUFD.EmitRegRegImm(X(o.d), X(o.d), 0x4E);
	}
	else if (o.s == o.t)
	{
		PSHUFD.EmitRegRegImm(X(o.d), X(o.s), 0xEE);
	}
	else
	{
		Copy(o.d, o.s);
		PUNPCKHQDQ.EmitRegRegReg(X(o.d), X(o.d), X(o.t));
	}
	Done();
}

namespace
{
	struct ShiftBy
	{
		const SimdShiftOp& op;
		std::uint8_t count;
	};

	// dst = ((src a1) a2) | ((src b1) b2): two fields of src moved into place, tmp holding the
	// second. src is read before dst is written: they may be one register.
	void MergeShiftedFields(int dst, int tmp, int src, ShiftBy a1, ShiftBy a2, ShiftBy b1, ShiftBy b2)
	{
		// tmp must differ from both dst and src, because it is written first while src is still
		// needed.
		b1.op.EmitRegImm(X(tmp), X(src), b1.count);
		a1.op.EmitRegImm(X(dst), X(src), a1.count);
		a2.op.EmitRegImm(X(dst), X(dst), a2.count);
		b2.op.EmitRegImm(X(tmp), X(tmp), b2.count);
		POR.EmitRegRegReg(X(dst), X(dst), X(tmp));
	}

	// The colour conversions: rd from rt with two scratch registers.
	template <typename Body>
	void ConvertColours(Body body)
	{
		if (Rd() == 0)
			return;
		const Operands o = Request(MMI_READ_T | MMI_WRITE_D);
		const int x = Scratch();
		const int y = Scratch();
		body(o.d, o.t, x, y);
		_releaseXMMreg(y);
		_releaseXMMreg(x);
		Done();
	}
} // namespace

void R5900Rec_PEXT5()
{
	ConvertColours([](int d, int t, int x, int y) {
		// x: G in bits 4-0 and A in bit 20.
		MergeShiftedFields(x, y, t, {PSLL.D, 22}, {PSRL.D, 27}, {PSRL.W, 15}, {PSLL.D, 20});
		// d: R in bits 4-0 and B in bits 20-16.
		MergeShiftedFields(d, y, t, {PSLL.D, 27}, {PSRL.D, 27}, {PSLL.D, 17}, {PSRL.W, 11});
		// Each halfword of d and x now has one field at its bottom, so halfword shifts place all
		// four: R to 7-3, B to 23-19, G to 15-11 and A to 31. 0x801F becomes 0x800000F8. x was
		// built first because d may be rt.
		PSLL.W.EmitRegImm(X(d), X(d), 3);
		PSLL.W.EmitRegImm(X(x), X(x), 11);
		POR.EmitRegRegReg(X(d), X(d), X(x));
	});
}

void R5900Rec_PPAC5()
{
	ConvertColours([](int d, int t, int x, int y) {
		// x: B's top five bits in bits 14-10, A's top bit in bit 15.
		MergeShiftedFields(x, y, t, {PSLL.D, 8}, {PSRL.D, 17}, {PSRL.D, 31}, {PSLL.D, 15});
		// d: R's top five bits in bits 4-0, G's in bits 9-5 (with rubbish above).
		MergeShiftedFields(d, y, t, {PSLL.D, 24}, {PSRL.D, 27}, {PSRL.D, 11}, {PSLL.D, 5});
		// d keeps its low ten bits, x gives the bits above them.
		AllOnes(y);
		// All ones shifted right by 22 give 0x3FF. The mask also removes what PSLL and PSRL left
		// of the bits under B in x. 0x800000F8 packs to 0x801F, undoing the PEXT5 example.
		PSRL.D.EmitRegImm(X(y), X(y), 22);
		PAND.EmitRegRegReg(X(d), X(d), X(y));
		PANDN.EmitRegRegReg(X(y), X(y), X(x));
		POR.EmitRegRegReg(X(d), X(d), X(y));
	});
}

// --- HI and LO ------------------------------------------------------------------------------

void R5900Rec_PMFHI()
{
	if (Rd() == 0)
		return;
	const Operands o = Request(MMI_READ_HI | MMI_WRITE_D);
	Copy(o.d, o.hi);
	Done();
}

void R5900Rec_PMFLO()
{
	if (Rd() == 0)
		return;
	const Operands o = Request(MMI_READ_LO | MMI_WRITE_D);
	Copy(o.d, o.lo);
	Done();
}

void R5900Rec_PMTHI()
{
	const Operands o = Request(MMI_READ_S | MMI_WRITE_HI);
	Copy(o.hi, o.s);
	Done();
}

void R5900Rec_PMTLO()
{
	const Operands o = Request(MMI_READ_S | MMI_WRITE_LO);
	Copy(o.lo, o.s);
	Done();
}

void R5900Rec_PMTHL()
{
	// Only the LW form exists.
	if (Sa() != 0)
		return;
	const Operands o = Request(MMI_READ_S | MMI_READ_LO | MMI_WRITE_LO | MMI_READ_HI | MMI_WRITE_HI);
	// Mask 5 puts words 0 and 2 of rs into LO and keeps LO's words 1 and 3.
	BLENDPS.EmitRegRegRegImm(X(o.lo), X(o.lo), X(o.s), 5);
	// Collects HI1 HI3 S1 S3, which the next shuffle orders as S1 HI1 S3 HI3. HI thus gets rs's
	// words 1 and 3 in its words 0 and 2 and keeps its own upper ones.
	EmitShufps(X(o.hi), X(o.hi), X(o.s), 0xDD);
	EmitShufps(X(o.hi), X(o.hi), X(o.hi), 0x72);
	Done();
}

void R5900Rec_PMFHL()
{
	const int rd = Rd();
	if (rd == 0)
		return;
	switch (Sa())
	{
		case 0: // LW
			PmfhlWords(0x88);
			break;
		case 1: // UW
			PmfhlWords(0xDD);
			break;
		case 2: // SLW: the interpreter saturates the 64-bit pairs.
			// rd is dropped from the host registers before the interpreter call, so that no older
			// copy outlives the call's result.
			eeDeleteGPR(rd, 0);
			recCallInterpreterFunc(&R5900Interp_PMFHL);
			break;
		case 3: // LH
		{
			const Operands o = Request(MMI_READ_LO | MMI_READ_HI | MMI_WRITE_D);
			PackEvenHalfwords(PUNPCKLDQ, o.d, o.lo, o.hi);
			break;
		}
		case 4: // SH
		{
			const Operands o = Request(MMI_READ_LO | MMI_READ_HI | MMI_WRITE_D);
			// The signed pack gives LO's four halfwords and then HI's. The shuffle swaps the
			// middle words, so each doubleword has two halfwords from LO followed by two from HI.
			PACKSSDW.EmitRegRegReg(X(o.d), X(o.lo), X(o.hi));
			PSHUFD.EmitRegRegImm(X(o.d), X(o.d), 0xD8);
			Done();
			break;
		}
		default:
			Logging::InfoErrorPrintf("PMFHL??  *olvix head esplode!*");
			break;
	}
}

// --- multiply and divide --------------------------------------------------------------------

void R5900Rec_PMULTW() { WordMultiplyOp(WordMultiply::Mult, true); }
void R5900Rec_PMULTUW() { WordMultiplyOp(WordMultiply::Mult, false); }
void R5900Rec_PMADDW() { WordMultiplyOp(WordMultiply::Madd, true); }
void R5900Rec_PMADDUW() { WordMultiplyOp(WordMultiply::Madd, false); }
void R5900Rec_PMSUBW() { WordMultiplyOp(WordMultiply::Msub, true); }
void R5900Rec_PMADDH() { HalfwordMultiplyAccumulate(PADDD); }
void R5900Rec_PMSUBH() { HalfwordMultiplyAccumulate(PSUBD); }

void R5900Rec_PMULTH()
{
	const int rd = Rd();
	const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_LO | MMI_WRITE_HI | (rd != 0 ? MMI_WRITE_D : 0));
	const int x = Scratch();
	// LO and HI are written even when rd is r0. Their registers first hold the low and high
	// product halves, which the unpacks join into p0-p3 in lo and p4-p7 in x.
	PMULLW.EmitRegRegReg(X(o.lo), X(o.s), X(o.t));
	PMULHW.EmitRegRegReg(X(o.hi), X(o.s), X(o.t));
	PUNPCKHWD.EmitRegRegReg(X(x), X(o.lo), X(o.hi));
	PUNPCKLWD.EmitRegRegReg(X(o.lo), X(o.lo), X(o.hi));
	if (rd != 0)
	{
		// rd receives p0 p2 p4 p6. HI's register is free as a temporary here, since its product
		// halves are already merged.
		PSHUFD.EmitRegRegImm(X(o.d), X(o.lo), 0x88);
		PSHUFD.EmitRegRegImm(X(o.hi), X(x), 0x88);
		PUNPCKLQDQ.EmitRegRegReg(X(o.d), X(o.d), X(o.hi));
	}
	// HI gets p2 p3 p6 p7 and LO p0 p1 p4 p5. HI must come first because the next line overwrites
	// lo.
	PUNPCKHQDQ.EmitRegRegReg(X(o.hi), X(o.lo), X(x));
	PUNPCKLQDQ.EmitRegRegReg(X(o.lo), X(o.lo), X(x));
	_releaseXMMreg(x);
	Done();
}

void R5900Rec_PHMADH()
{
	const int rd = Rd();
	const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_LO | MMI_WRITE_HI | (rd != 0 ? MMI_WRITE_D : 0));
	const int x = Scratch();
	const int r = rd != 0 ? o.d : o.lo;
	Zero(x);
	// Keeps only rs's odd halfwords, so the first PMADDWD gives the odd products alone while the
	// second gives the sums p0+p1, p2+p3 and so on. x is finished before r is written, as r may be
	// a source's register.
	PBLENDW.EmitRegRegRegImm(X(x), X(x), X(o.s), 0xAA);
	PMADDWD.EmitRegRegReg(X(x), X(x), X(o.t));
	PMADDWD.EmitRegRegReg(X(r), X(o.s), X(o.t));
	// HI becomes sum 1, p3, sum 3, p7: the odd sums move down to the even words and the blend adds
	// the odd products beside them.
	MOVSHDUP.EmitRegReg(X(o.hi), X(r));
	BLENDPS.EmitRegRegRegImm(X(o.hi), X(o.hi), X(x), 0x0A);
	if (rd != 0)
	{
		// LO becomes sum 0, p1, sum 2, p5. Without rd the sums are already in lo, so the other
		// branch blends the odd products in rather than the sums.
		MOVSLDUP.EmitRegReg(X(o.lo), X(x));
		BLENDPS.EmitRegRegRegImm(X(o.lo), X(o.lo), X(o.d), 5);
	}
	else
	{
		MOVSLDUP.EmitRegReg(X(x), X(x));
		BLENDPS.EmitRegRegRegImm(X(o.lo), X(o.lo), X(x), 0x0A);
	}
	_releaseXMMreg(x);
	Done();
}

void R5900Rec_PHMSBH()
{
	const int rd = Rd();
	const Operands o = Request(MMI_READ_S | MMI_READ_T | MMI_WRITE_LO | MMI_WRITE_HI | (rd != 0 ? MMI_WRITE_D : 0));
	const int x = Scratch();
	AllOnes(o.lo);
	// Masks 0x0000FFFF and later 0xFFFF0000 separate rs's even and odd halfwords, so each PMADDWD
	// gives single products: the even ones in hi and the odd ones in lo.
	PSRL.D.EmitRegImm(X(o.lo), X(o.lo), 16);
	PAND.EmitRegRegReg(X(o.hi), X(o.s), X(o.lo));
	PMADDWD.EmitRegRegReg(X(o.hi), X(o.hi), X(o.t));
	PSLL.D.EmitRegImm(X(o.lo), X(o.lo), 16);
	PAND.EmitRegRegReg(X(o.lo), X(o.lo), X(o.s));
	PMADDWD.EmitRegRegReg(X(o.lo), X(o.lo), X(o.t));
	Copy(x, o.lo);
	// Each word is the odd product minus the even one, p1 - p0 first. x keeps the odd products for
	// the step below.
	PSUBD.EmitRegRegReg(X(o.lo), X(o.lo), X(o.hi));
	if (rd != 0)
		Copy(o.d, o.lo);
	AllOnes(o.hi);
	// Inverts the odd products, which fill words 1 and 3 of LO and HI beside the differences.
	PXOR.EmitRegRegReg(X(x), X(x), X(o.hi));
	Copy(o.hi, o.lo);
	// LO becomes difference 0, inverted p1, difference 2, inverted p5; HI takes the same pattern
	// from words 1 and 3. hi was given the differences beforehand because this line overwrites
	// them in lo.
	EmitShufps(X(o.lo), X(o.lo), X(x), 0x88);
	EmitShufps(X(o.lo), X(o.lo), X(o.lo), 0xD8);
	EmitShufps(X(o.hi), X(o.hi), X(x), 0xDD);
	EmitShufps(X(o.hi), X(o.hi), X(o.hi), 0xD8);
	_releaseXMMreg(x);
	Done();
}

void R5900Rec_PDIVW() { recCallInterpreterFunc(&R5900Interp_PDIVW); }
void R5900Rec_PDIVUW() { recCallInterpreterFunc(&R5900Interp_PDIVUW); }
void R5900Rec_PDIVBW() { recCallInterpreterFunc(&R5900Interp_PDIVBW); }
