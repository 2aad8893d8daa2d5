// The IOP recompiler's opcode table (primary, SPECIAL, REGIMM, COP0, COP2 commands and COP2
// moves in one array of 288 handlers) and the handlers of the arithmetic, logic, shift,
// multiply, divide and HI/LO instructions. Known constants fold at compile time; nothing here
// calls the host at run time, and no arithmetic traps (overflow wraps, division by zero and
// 0x80000000 / -1 take the guest's results).

#include "core/x86/iR3000A.h"

#include "common/Logging.h"
#include "common/emitter/x86Emitter.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/iR3000AHandlers.h"

#include <array>

using namespace x86Emitter;

namespace
{
	// Both penalties are assigned after the template call, so a multiply or divide folded from
	// constants is charged the same cycles as one that runs generated code.
	constexpr std::uint32_t MULT_PENALTY = 7;
	constexpr std::uint32_t DIV_PENALTY = 40;
	// Division operand modes: neither constant, constant rs, constant rt.
	constexpr int MODE_REGS = 0;
	// Tells IopRecDivide which operand to load as an immediate instead of from its host register
	// or memory.
	constexpr int MODE_CONST_RS = 1;
	constexpr int MODE_CONST_RT = 2;

	// Memory home of an IOP register. HI and LO are addressed the same way, through the indices
	// IOP_HI and IOP_LO.
	MemoryOperand Gpr(int reg)
	{
		return RecHomes::IopGpr(reg);
	}

	RegisterOperand R32(int x86reg)
	{
		return X86Register32(x86reg);
	}

	// Meaningful only while rs is a known constant, so it belongs in the fold and constant-rs
	// callbacks; elsewhere the array may hold a stale value.
	std::uint32_t Rs() { return iopConstRegValues[IopRecRs()]; }
	std::uint32_t Rt() { return iopConstRegValues[IopRecRt()]; }
	// Unsigned so that additions wrap without undefined behaviour: immediate 0xFFFF becomes
	// 0xFFFFFFFF, and adding it subtracts 1.
	std::uint32_t Sext() { return static_cast<std::uint32_t>(IopRecImm()); }
	// Stores the value alone. The known-constant mask is not updated here, and register 0 is not
	// filtered out.
	void SetRd(std::uint32_t v) { iopConstRegValues[IopRecRd()] = v; }
	void SetRt(std::uint32_t v) { iopConstRegValues[IopRecRt()] = v; }

	// dst = a source from its host register (when the info word names one) or from memory.
	void MoveS(RegisterOperand dst, std::uint32_t info)
	{
		// The info word decides where the current value lives. When IOPINFO_S is set, the host
		// register may be newer than memory, so memory must not be read instead.
		if (info & IOPINFO_S)
			EmitMovRegReg(dst, R32(IopInfoS(info)));
		else
			EmitMovLoad(dst, Gpr(IopRecRs()));
	}

	void MoveT(RegisterOperand dst, std::uint32_t info)
	{
		if (info & IOPINFO_T)
			EmitMovRegReg(dst, R32(IopInfoT(info)));
		else
			EmitMovLoad(dst, Gpr(IopRecRt()));
	}

	// Computes dst = dst op rt. The second operand can stay in memory, which saves a host register
	// and a separate load.
	void AluT(const AluOp& op, RegisterOperand dst, std::uint32_t info)
	{
		if (info & IOPINFO_T)
			EmitAluRegReg(op, dst, R32(IopInfoT(info)));
		else
			EmitAluRegMem(op, dst, Gpr(IopRecRt()));
	}

	void AluS(const AluOp& op, RegisterOperand dst, std::uint32_t info)
	{
		if (info & IOPINFO_S)
			EmitAluRegReg(op, dst, R32(IopInfoS(info)));
		else
			EmitAluRegMem(op, dst, Gpr(IopRecRs()));
	}

	void AddImm(RegisterOperand reg, std::uint32_t value)
	{
		// Adding a constant zero emits nothing, so ADDIU with immediate 0 comes down to the move
		// alone.
		if (value != 0)
			EmitAluRegImm(ADD, reg, static_cast<std::int32_t>(value));
	}

	// --- immediate forms -----------------------------------------------------------------------

	void ADDIU_Fold() { SetRt(Rs() + Sext()); }
	void ADDIU_General(std::uint32_t info)
	{
		const RegisterOperand t = R32(IopInfoT(info));
		// rs is read into the target before the addition, so the sequence also holds when rt and
		// rs are the same register.
		MoveS(t, info);
		AddImm(t, Sext());
	}

	void SetLessImm(std::uint32_t info, bool isSigned)
	{
		const int rs = IopRecRs();
		const int rt = IopRecRt();
		const int tHost = IopInfoT(info);
		// The result register is zeroed before the comparison. With rt == rs that would destroy
		// the source, so the result is built in a temporary instead.
		const int result = rt == rs ? _claimX86reg(X86T_TEMP, 0, ACCESS_WRITE) : tHost;
		// SETcc writes only the low byte, so the upper 24 bits must be cleared beforehand. XOR
		// changes the flags, hence its place ahead of CMP.
		EmitAluRegReg(XOR, R32(result), R32(result));
		if (info & IOPINFO_S)
			EmitAluRegImm(CMP, R32(IopInfoS(info)), IopRecImm());
		else
			EmitAluMemImm(CMP, Gpr(rs), IopRecImm());
		// The comparison is the same for both forms; only the condition differs. SETL reads the
		// flags as signed, SETB as unsigned.
		EmitSetccReg(isSigned ? SETL : SETB, Detail::Resized(X86Register32(result), 1));
		if (result != tHost)
		{
			// Exchanging the slot records makes the temporary's host register the new home of rt
			// without emitting a move. The old register then carries the temporary's record and is
			// dropped without a write-back.
			std::swap(x86Slots[result], x86Slots[tHost]);
			_discardX86reg(tHost);
		}
	}

	void SLTI_Fold() { SetRt(static_cast<std::int32_t>(Rs()) < IopRecImm() ? 1 : 0); }
	void SLTI_General(std::uint32_t info) { SetLessImm(info, true); }
	// The immediate is sign-extended even though the comparison is unsigned: 0xFFFF compares as
	// 0xFFFFFFFF, so the result is 1 for every rs except 0xFFFFFFFF itself.
	void SLTIU_Fold() { SetRt(Rs() < Sext() ? 1 : 0); }
	void SLTIU_General(std::uint32_t info) { SetLessImm(info, false); }
	// Logical immediates are zero-extended, unlike those of ADDIU and SLTI: 0xFF00 stays
	// 0x0000FF00, so ANDI clears the upper half of the result.
	void ANDI_Fold() { SetRt(Rs() & IopRecImmU()); }
	void ANDI_General(std::uint32_t info) { IopRecLogicalImm(info, IOP_LOGIC_AND); }
	void ORI_Fold() { SetRt(Rs() | IopRecImmU()); }
	void ORI_General(std::uint32_t info) { IopRecLogicalImm(info, IOP_LOGIC_OR); }
	void XORI_Fold() { SetRt(Rs() ^ IopRecImmU()); }
	void XORI_General(std::uint32_t info) { IopRecLogicalImm(info, IOP_LOGIC_XOR); }

	void IopRec_ADDI_ADDIU() { IopRecTemplateRtRsImm(&ADDIU_Fold, &ADDIU_General, 0); }
	void IopRec_SLTI() { IopRecTemplateRtRsImm(&SLTI_Fold, &SLTI_General, IOPINFO_NORENAME); }
	void IopRec_SLTIU() { IopRecTemplateRtRsImm(&SLTIU_Fold, &SLTIU_General, IOPINFO_NORENAME); }
	void IopRec_ANDI() { IopRecTemplateRtRsImm(&ANDI_Fold, &ANDI_General, 0); }
	void IopRec_ORI() { IopRecTemplateRtRsImm(&ORI_Fold, &ORI_General, 0); }
	void IopRec_XORI() { IopRecTemplateRtRsImm(&XORI_Fold, &XORI_General, 0); }

	void IopRec_LUI()
	{
		const int rt = IopRecRt();
		// Register 0 is hardwired to zero, so an instruction that targets it has no effect.
		if (rt == 0)
			return;
		// The old constant and cached copy of rt are dealt with before the new constant is
		// recorded, so neither can stand in for the new value.
		IopRecForgetConst(rt);
		IopRecDeleteGPR(rt, false);
		// The value is recorded as a compile-time constant rather than loaded by an instruction
		// here: immediate 0x8001 gives 0x80010000.
		IopSetConst(rt, IopRecImmU() << 16);
	}

	// --- register forms ------------------------------------------------------------------------

	void ADDU_Fold() { SetRd(Rs() + Rt()); }
	// Addition commutes, so a constant rs becomes an immediate added to a copy of rt. With a
	// constant of 0 this is a plain register copy.
	void ADDU_ConstS(std::uint32_t info)
	{
		const RegisterOperand d = R32(IopInfoD(info));
		MoveT(d, info);
		AddImm(d, Rs());
	}
	void ADDU_ConstT(std::uint32_t info)
	{
		const RegisterOperand d = R32(IopInfoD(info));
		MoveS(d, info);
		AddImm(d, Rt());
	}
	void ADDU_General(std::uint32_t info)
	{
		const int d = IopInfoD(info);
		const bool s = (info & IOPINFO_S) != 0;
		const bool t = (info & IOPINFO_T) != 0;
		if (s && t)
		{
			// The destination may share a host register with a source. Adding the other source in
			// place avoids a move and, when it is shared with rt, avoids overwriting rt before it
			// is read.
			if (d == IopInfoS(info))
				EmitAluRegReg(ADD, R32(d), R32(IopInfoT(info)));
			else if (d == IopInfoT(info))
				EmitAluRegReg(ADD, R32(d), R32(IopInfoS(info)));
			else
			{
				// The destination differs from both sources here, so copying rs first destroys
				// nothing that is still needed.
				EmitMovRegReg(R32(d), R32(IopInfoS(info)));
				EmitAluRegReg(ADD, R32(d), R32(IopInfoT(info)));
			}
		}
		else if (t)
		{
			// Only rt is in a host register. Starting from it lets rs be added straight from
			// memory.
			MoveT(R32(d), info);
			AluS(ADD, R32(d), info);
		}
		else
		{
			// rs is in a host register or neither source is. In both cases rt is added from
			// memory.
			MoveS(R32(d), info);
			AluT(ADD, R32(d), info);
		}
	}

	void SUBU_Fold() { SetRd(Rs() - Rt()); }
	void SUBU_ConstS(std::uint32_t info)
	{
		const RegisterOperand d = R32(IopInfoD(info));
		// Subtraction does not commute, so the constant must be in place before rt is subtracted.
		// When rd is rt, loading it into d could overwrite rt, so the work is done in eax.
		const RegisterOperand w = IopRecRd() == IopRecRt() ? eax : d;
		EmitMovRegImm(w, Rs());
		AluT(SUB, w, info);
		EmitMovRegReg(d, w);
	}
	void SUBU_ConstT(std::uint32_t info)
	{
		const RegisterOperand d = R32(IopInfoD(info));
		MoveS(d, info);
		// A constant rt becomes an immediate subtraction, which is skipped when it is zero.
		if (Rt() != 0)
			EmitAluRegImm(SUB, d, static_cast<std::int32_t>(Rt()));
	}
	void SUBU_General(std::uint32_t info)
	{
		const RegisterOperand d = R32(IopInfoD(info));
		// x - x is zero whatever the register holds, so neither source is read.
		if (IopRecRs() == IopRecRt())
		{
			EmitAluRegReg(XOR, d, d);
			return;
		}
		// With rd == rt, moving rs into d first could destroy the subtrahend. eax holds the
		// difference until rt has been used.
		const RegisterOperand w = IopRecRd() == IopRecRt() ? eax : d;
		MoveS(w, info);
		AluT(SUB, w, info);
		EmitMovRegReg(d, w);
	}

	template <int Op>
	void Logic_Fold()
	{
		// Op is a template argument, so each instantiation keeps one case. The default is NOR,
		// where two zero inputs give 0xFFFFFFFF.
		std::uint32_t v;
		switch (Op)
		{
			case IOP_LOGIC_AND: v = Rs() & Rt(); break;
			case IOP_LOGIC_OR: v = Rs() | Rt(); break;
			case IOP_LOGIC_XOR: v = Rs() ^ Rt(); break;
			default: v = ~(Rs() | Rt()); break;
		}
		SetRd(v);
	}
	template <int Op>
	void Logic_ConstS(std::uint32_t info)
	{
		// Arguments are the constant register, the variable register, and the variable's host
		// register or -1 when it has none.
		IopRecLogicalConst(Op, info, IopRecRs(), IopRecRt(), (info & IOPINFO_T) ? IopInfoT(info) : -1);
	}
	template <int Op>
	void Logic_ConstT(std::uint32_t info)
	{
		// Same call with the roles of rs and rt exchanged, which is valid because AND, OR, XOR and
		// NOR all commute.
		IopRecLogicalConst(Op, info, IopRecRt(), IopRecRs(), (info & IOPINFO_S) ? IopInfoS(info) : -1);
	}
	template <int Op>
	void Logic_General(std::uint32_t info)
	{
		IopRecLogicalReg(Op, info);
	}
	template <int Op>
	void IopRec_Logic()
	{
		IopRecTemplateRdRsRt(&Logic_Fold<Op>, &Logic_ConstS<Op>, &Logic_ConstT<Op>, &Logic_General<Op>, 0);
	}

	void SLT_Fold() { SetRd(static_cast<std::int32_t>(Rs()) < static_cast<std::int32_t>(Rt()) ? 1 : 0); }
	// Less-than does not commute, so the last argument says which side is constant: false for rs,
	// true for rt.
	void SLT_ConstS(std::uint32_t info) { IopRecSetLessConst(info, true, false); }
	void SLT_ConstT(std::uint32_t info) { IopRecSetLessConst(info, true, true); }
	void SLT_General(std::uint32_t info) { IopRecSetLessReg(info, true); }
	void SLTU_Fold() { SetRd(Rs() < Rt() ? 1 : 0); }
	void SLTU_ConstS(std::uint32_t info) { IopRecSetLessConst(info, false, false); }
	void SLTU_ConstT(std::uint32_t info) { IopRecSetLessConst(info, false, true); }
	void SLTU_General(std::uint32_t info) { IopRecSetLessReg(info, false); }

	void IopRec_ADD_ADDU() { IopRecTemplateRdRsRt(&ADDU_Fold, &ADDU_ConstS, &ADDU_ConstT, &ADDU_General, 0); }
	void IopRec_SUB_SUBU() { IopRecTemplateRdRsRt(&SUBU_Fold, &SUBU_ConstS, &SUBU_ConstT, &SUBU_General, 0); }
	void IopRec_SLT() { IopRecTemplateRdRsRt(&SLT_Fold, &SLT_ConstS, &SLT_ConstT, &SLT_General, IOPINFO_NORENAME); }
	void IopRec_SLTU() { IopRecTemplateRdRsRt(&SLTU_Fold, &SLTU_ConstS, &SLTU_ConstT, &SLTU_General, IOPINFO_NORENAME); }

	// --- shifts --------------------------------------------------------------------------------

	void SLL_Fold() { SetRd(Rt() << IopRecSa()); }
	void SLL_General(std::uint32_t info) { IopRecShiftLeftImm(info, IopRecSa()); }
	void SRL_Fold() { SetRd(Rt() >> IopRecSa()); }
	void SRL_General(std::uint32_t info) { IopRecShiftRightLogicalImm(info, IopRecSa()); }
	// The signed cast makes the shift copy the sign bit: 0x80000000 shifted right by 4 gives
	// 0xF8000000, where SRL gives 0x08000000.
	void SRA_Fold() { SetRd(static_cast<std::uint32_t>(static_cast<std::int32_t>(Rt()) >> IopRecSa())); }
	void SRA_General(std::uint32_t info) { IopRecShiftRightArithImm(info, IopRecSa()); }

	// The guest uses only the low five bits of rs, so a count of 33 shifts by 1. Without the mask,
	// a count of 32 or more would be undefined in C++.
	void SLLV_Fold() { SetRd(Rt() << (Rs() & 31)); }
	// With rs known, the variable shift turns into a shift by an immediate and shares the SLL
	// generator.
	void SLLV_ConstS(std::uint32_t info) { IopRecShiftLeftImm(info, static_cast<int>(Rs() & 31)); }
	// Only the value to be shifted is known here; the count is still found at run time.
	void SLLV_ConstT(std::uint32_t info) { IopRecShiftVariableConstRt(info, SHL); }
	void SLLV_General(std::uint32_t info) { IopRecShiftVariableReg(info, SHL); }
	void SRLV_Fold() { SetRd(Rt() >> (Rs() & 31)); }
	void SRLV_ConstS(std::uint32_t info) { IopRecShiftRightLogicalImm(info, static_cast<int>(Rs() & 31)); }
	void SRLV_ConstT(std::uint32_t info) { IopRecShiftVariableConstRt(info, SHR); }
	void SRLV_General(std::uint32_t info) { IopRecShiftVariableReg(info, SHR); }
	void SRAV_Fold() { SetRd(static_cast<std::uint32_t>(static_cast<std::int32_t>(Rt()) >> (Rs() & 31))); }
	void SRAV_ConstS(std::uint32_t info) { IopRecShiftRightArithImm(info, static_cast<int>(Rs() & 31)); }
	void SRAV_ConstT(std::uint32_t info) { IopRecShiftVariableConstRt(info, SAR); }
	void SRAV_General(std::uint32_t info) { IopRecShiftVariableReg(info, SAR); }

	void IopRec_SLL() { IopRecTemplateRdRtSa(&SLL_Fold, &SLL_General, 0); }
	void IopRec_SRL() { IopRecTemplateRdRtSa(&SRL_Fold, &SRL_General, 0); }
	void IopRec_SRA() { IopRecTemplateRdRtSa(&SRA_Fold, &SRA_General, 0); }
	void IopRec_SLLV() { IopRecTemplateRdRsRt(&SLLV_Fold, &SLLV_ConstS, &SLLV_ConstT, &SLLV_General, 0); }
	void IopRec_SRLV() { IopRecTemplateRdRsRt(&SRLV_Fold, &SRLV_ConstS, &SRLV_ConstT, &SRLV_General, 0); }
	void IopRec_SRAV() { IopRecTemplateRdRsRt(&SRAV_Fold, &SRAV_ConstS, &SRAV_ConstT, &SRAV_General, 0); }

	// --- multiply and divide -------------------------------------------------------------------

	void StoreHiLoImm(std::uint32_t hi, std::uint32_t lo)
	{
		// Both registers are about to be replaced, so their cached copies are dropped first. A
		// copy left behind could be read in place of the new value or written back over it.
		_deleteIopGPRinX86reg(IOP_HI, DELETE_DROP);
		_deleteIopGPRinX86reg(IOP_LO, DELETE_DROP);
		EmitMovStoreImm(Gpr(IOP_HI), static_cast<std::int32_t>(hi));
		EmitMovStoreImm(Gpr(IOP_LO), static_cast<std::int32_t>(lo));
	}

	void MULT_Fold()
	{
		// The operands are widened with their sign before multiplying. For 0xFFFFFFFF * 2 this
		// gives HI 0xFFFFFFFF and LO 0xFFFFFFFE (-2).
		const std::uint64_t p = static_cast<std::uint64_t>(std::int64_t{static_cast<std::int32_t>(Rs())} * static_cast<std::int32_t>(Rt()));
		StoreHiLoImm(static_cast<std::uint32_t>(p >> 32), static_cast<std::uint32_t>(p));
	}
	void MULTU_Fold()
	{
		// Zero-extended operands change only the upper half: 0xFFFFFFFF * 2 gives HI 1 and LO
		// 0xFFFFFFFE.
		const std::uint64_t p = std::uint64_t{Rs()} * Rt();
		StoreHiLoImm(static_cast<std::uint32_t>(p >> 32), static_cast<std::uint32_t>(p));
	}
	// Multiplication commutes, so the constant is passed by value and the remaining operand as a
	// register, with -1 when it has no host register.
	void MULT_ConstS(std::uint32_t info) { IopRecMultiplyConst(info, IopRecRt(), (info & IOPINFO_T) ? IopInfoT(info) : -1, Rs(), true); }
	void MULT_ConstT(std::uint32_t info) { IopRecMultiplyConst(info, IopRecRs(), (info & IOPINFO_S) ? IopInfoS(info) : -1, Rt(), true); }
	void MULT_General(std::uint32_t info) { IopRecMultiplyReg(info, true); }
	void MULTU_ConstS(std::uint32_t info) { IopRecMultiplyConst(info, IopRecRt(), (info & IOPINFO_T) ? IopInfoT(info) : -1, Rs(), false); }
	void MULTU_ConstT(std::uint32_t info) { IopRecMultiplyConst(info, IopRecRs(), (info & IOPINFO_S) ? IopInfoS(info) : -1, Rt(), false); }
	void MULTU_General(std::uint32_t info) { IopRecMultiplyReg(info, false); }

	void DIV_Fold()
	{
		const std::int32_t n = static_cast<std::int32_t>(Rs());
		const std::int32_t d = static_cast<std::int32_t>(Rt());
		// This case is tested before dividing because the quotient does not fit in 32 bits and the
		// C++ division would be undefined. A zero divisor leaves the dividend in HI and 1 or -1 in
		// LO: -7 / 0 gives HI 0xFFFFFFF9 and LO 1. Otherwise division truncates toward zero, so -7
		// / 2 gives LO -3 and HI -1.
		if (n == INT32_MIN && d == -1)
			StoreHiLoImm(0, 0x80000000);
		else if (d != 0)
			StoreHiLoImm(static_cast<std::uint32_t>(n % d), static_cast<std::uint32_t>(n / d));
		else
			StoreHiLoImm(static_cast<std::uint32_t>(n), n < 0 ? 1 : 0xFFFFFFFF);
	}
	void DIVU_Fold()
	{
		const std::uint32_t n = Rs();
		const std::uint32_t d = Rt();
		// A zero divisor returns the dividend in HI and 0xFFFFFFFF in LO.
		if (d != 0)
			StoreHiLoImm(n % d, n / d);
		else
			StoreHiLoImm(n, 0xFFFFFFFF);
	}

	// Generated division that never faults: the guest's answers for a zero divisor and for
	// 0x80000000 / -1 come from their own paths.
	void IopRecDivide(std::uint32_t info, bool isSigned, int mode)
	{
		// x86 division takes its dividend from edx:eax, so the divisor goes to ecx. It is written
		// before rs is read, so rs must not be held in ecx at this point.
		if (mode == MODE_CONST_RT)
			EmitMovRegImm(ecx, Rt());
		else
			MoveT(ecx, info);
		if (mode == MODE_CONST_RS)
			EmitMovRegImm(eax, Rs());
		else
			MoveS(eax, info);
		// These stay null for unsigned division, which cannot overflow; the last one is tested
		// again where the paths join.
		std::uint8_t* overflowA = nullptr;
		std::uint8_t* overflowB = nullptr;
		std::uint8_t* overflowDone = nullptr;
		if (isSigned)
		{
			// Signed only: both comparisons must match to take the overflow path, and a mismatch
			// in either jumps on to the zero test.
			EmitAluRegImm(CMP, eax, static_cast<std::int32_t>(0x80000000));
			overflowA = EmitJnzRel8();
			EmitAluRegImm(CMP, ecx, -1);
			overflowB = EmitJnzRel8();
			// eax already holds 0x80000000, which is the quotient the guest expects, so only the
			// remainder has to be set to 0.
			EmitAluRegReg(XOR, edx, edx);
			overflowDone = EmitJmpRel8();
			SetJump8Target(overflowA);
			SetJump8Target(overflowB);
		}
		EmitAluRegImm(CMP, ecx, 0);
		std::uint8_t* const nonZero = EmitJnzRel8();
		// The dividend becomes the remainder. It must be copied before eax is overwritten with the
		// quotient.
		EmitMovRegReg(edx, eax);
		if (isSigned)
		{
			// Builds the quotient without a branch. The arithmetic shift gives 0 or -1 from the
			// sign, doubling gives 0 or -2, and NOT gives -1 for a non-negative dividend or 1 for
			// a negative one.
			EmitShiftRegImm(SAR, eax, 31);
			EmitShiftRegImm(SHL, eax, 1);
			EmitUnaryGroupReg(NOT, eax);
		}
		else
		{
			EmitMovRegImm(eax, 0xFFFFFFFF);
		}
		std::uint8_t* const zeroDone = EmitJmpRel8();
		SetJump8Target(nonZero);
		if (isSigned)
		{
			// IDIV reads a 64-bit dividend from edx:eax, so edx must be filled with the sign of
			// eax.
			EmitCdq();
			EmitUnaryGroupReg(IDIV, ecx);
		}
		else
		{
			// DIV also reads edx as the upper half of the dividend. A leftover value there would
			// give a wrong quotient or a divide fault.
			EmitAluRegReg(XOR, edx, edx);
			EmitUnaryGroupReg(DIV, ecx);
		}
		// The paths meet with the quotient in eax and the remainder in edx. HI and LO are stored
		// after the join, so one copy of that code serves them all, and no register is allocated
		// inside a branch that might be skipped.
		SetJump8Target(zeroDone);
		if (overflowDone)
			SetJump8Target(overflowDone);
		IopRecStoreHiLo(info);
	}

	void DIV_ConstS(std::uint32_t info) { IopRecDivide(info, true, MODE_CONST_RS); }
	void DIV_ConstT(std::uint32_t info) { IopRecDivide(info, true, MODE_CONST_RT); }
	void DIV_General(std::uint32_t info) { IopRecDivide(info, true, MODE_REGS); }
	void DIVU_ConstS(std::uint32_t info) { IopRecDivide(info, false, MODE_CONST_RS); }
	void DIVU_ConstT(std::uint32_t info) { IopRecDivide(info, false, MODE_CONST_RT); }
	void DIVU_General(std::uint32_t info) { IopRecDivide(info, false, MODE_REGS); }

	void IopRec_MULT()
	{
		IopRecTemplateHiLoRsRt(&MULT_Fold, &MULT_ConstS, &MULT_ConstT, &MULT_General, true);
		iopRecCyclePenalty = MULT_PENALTY;
	}
	void IopRec_MULTU()
	{
		IopRecTemplateHiLoRsRt(&MULTU_Fold, &MULTU_ConstS, &MULTU_ConstT, &MULTU_General, true);
		iopRecCyclePenalty = MULT_PENALTY;
	}
	void IopRec_DIV()
	{
		IopRecTemplateHiLoRsRt(&DIV_Fold, &DIV_ConstS, &DIV_ConstT, &DIV_General, true);
		iopRecCyclePenalty = DIV_PENALTY;
	}
	void IopRec_DIVU()
	{
		IopRecTemplateHiLoRsRt(&DIVU_Fold, &DIVU_ConstS, &DIVU_ConstT, &DIVU_General, true);
		iopRecCyclePenalty = DIV_PENALTY;
	}

	// --- HI and LO -----------------------------------------------------------------------------

	void IopRec_MFHI()
	{
		// A move into register 0 has no effect, so nothing is emitted for it.
		if (IopRecRd() != 0)
			IopRecCopyGPR(IopRecRd(), IOP_HI);
	}
	void IopRec_MTHI() { IopRecCopyGPR(IOP_HI, IopRecRs()); }
	void IopRec_MFLO()
	{
		if (IopRecRd() != 0)
			IopRecCopyGPR(IopRecRd(), IOP_LO);
	}
	void IopRec_MTLO() { IopRecCopyGPR(IOP_LO, IopRecRs()); }

	// --- dispatch ------------------------------------------------------------------------------

	void IopRec_DispatchSpecial() { iopRecOpcodeTable[IOP_TABLE_SPECIAL + (iopRegs.code & 63)](); }
	// REGIMM instructions are told apart by their rt field, which is why rt is used here as an
	// index and not as an operand.
	void IopRec_DispatchRegimm() { iopRecOpcodeTable[IOP_TABLE_REGIMM + IopRecRt()](); }
	void IopRec_DispatchCop0() { iopRecOpcodeTable[IOP_TABLE_COP0 + IopRecRs()](); }
	// Function 0 leads to a second dispatch on the rs field. Primary opcode 18 with function 0 and
	// rs 4, for example, reaches IopRec_GTE_MTC2.
	void IopRec_DispatchCop2() { iopRecOpcodeTable[IOP_TABLE_COP2 + (iopRegs.code & 63)](); }
	void IopRec_DispatchCop2Moves() { iopRecOpcodeTable[IOP_TABLE_COP2_MOVES + IopRecRs()](); }

	using Table = std::array<IopRecHandler, IOP_OPCODE_TABLE_SIZE>;

	constexpr Table BuildTable()
	{
		Table t{};
		// Filling the table first gives each encoding without a handler a callable entry instead
		// of a null pointer. Primary opcodes 17 and 19 are among those left this way.
		t.fill(&psxUNK);
		t[0] = &IopRec_DispatchSpecial;
		t[1] = &IopRec_DispatchRegimm;
		t[2] = &IopRec_J;
		t[3] = &IopRec_JAL;
		t[4] = &IopRec_BEQ;
		t[5] = &IopRec_BNE;
		t[6] = &IopRec_BLEZ;
		t[7] = &IopRec_BGTZ;
		// The trapping and non-trapping forms share one handler because overflow wraps in both.
		t[8] = &IopRec_ADDI_ADDIU;
		t[9] = &IopRec_ADDI_ADDIU;
		t[10] = &IopRec_SLTI;
		t[11] = &IopRec_SLTIU;
		t[12] = &IopRec_ANDI;
		t[13] = &IopRec_ORI;
		t[14] = &IopRec_XORI;
		t[15] = &IopRec_LUI;
		t[16] = &IopRec_DispatchCop0;
		t[18] = &IopRec_DispatchCop2;
		t[32] = &IopRec_LB;
		t[33] = &IopRec_LH;
		t[34] = &IopRec_LWL;
		t[35] = &IopRec_LW;
		t[36] = &IopRec_LBU;
		t[37] = &IopRec_LHU;
		t[38] = &IopRec_LWR;
		t[40] = &IopRec_SB;
		t[41] = &IopRec_SH;
		t[42] = &IopRec_SWL;
		t[43] = &IopRec_SW;
		// The store opcodes are not contiguous: 44 and 45 keep the default handler.
		t[46] = &IopRec_SWR;
		t[50] = &IopRec_LWC2;
		t[58] = &IopRec_SWC2;

		// From here the index is the function field added to the start of the sub-table, matching
		// the sums formed by the dispatchers.
		constexpr std::size_t S = IOP_TABLE_SPECIAL;
		t[S + 0] = &IopRec_SLL;
		t[S + 2] = &IopRec_SRL;
		t[S + 3] = &IopRec_SRA;
		t[S + 4] = &IopRec_SLLV;
		t[S + 6] = &IopRec_SRLV;
		t[S + 7] = &IopRec_SRAV;
		t[S + 8] = &IopRec_JR;
		t[S + 9] = &IopRec_JALR;
		t[S + 12] = &IopRec_SYSCALL;
		t[S + 13] = &IopRec_BREAK;
		t[S + 16] = &IopRec_MFHI;
		t[S + 17] = &IopRec_MTHI;
		t[S + 18] = &IopRec_MFLO;
		t[S + 19] = &IopRec_MTLO;
		t[S + 24] = &IopRec_MULT;
		t[S + 25] = &IopRec_MULTU;
		t[S + 26] = &IopRec_DIV;
		t[S + 27] = &IopRec_DIVU;
		t[S + 32] = &IopRec_ADD_ADDU;
		t[S + 33] = &IopRec_ADD_ADDU;
		t[S + 34] = &IopRec_SUB_SUBU;
		t[S + 35] = &IopRec_SUB_SUBU;
		t[S + 36] = &IopRec_Logic<IOP_LOGIC_AND>;
		t[S + 37] = &IopRec_Logic<IOP_LOGIC_OR>;
		t[S + 38] = &IopRec_Logic<IOP_LOGIC_XOR>;
		t[S + 39] = &IopRec_Logic<IOP_LOGIC_NOR>;
		t[S + 42] = &IopRec_SLT;
		t[S + 43] = &IopRec_SLTU;

		t[IOP_TABLE_REGIMM + 0] = &IopRec_BLTZ;
		t[IOP_TABLE_REGIMM + 1] = &IopRec_BGEZ;
		t[IOP_TABLE_REGIMM + 16] = &IopRec_BLTZAL;
		t[IOP_TABLE_REGIMM + 17] = &IopRec_BGEZAL;

		// These entries are indexed by the rs field, as IopRec_DispatchCop0 does.
		t[IOP_TABLE_COP0 + 0] = &IopRec_MFC0_CFC0;
		t[IOP_TABLE_COP0 + 2] = &IopRec_MFC0_CFC0;
		t[IOP_TABLE_COP0 + 4] = &IopRec_MTC0;
		t[IOP_TABLE_COP0 + 6] = &IopRec_CTC0;
		t[IOP_TABLE_COP0 + 16] = &IopRec_RFE;

		constexpr std::size_t C = IOP_TABLE_COP2;
		t[C + 0] = &IopRec_DispatchCop2Moves;
		t[C + 1] = &IopRec_GTE_RTPS;
		t[C + 6] = &IopRec_GTE_NCLIP;
		t[C + 12] = &IopRec_GTE_OP;
		t[C + 16] = &IopRec_GTE_DPCS;
		t[C + 17] = &IopRec_GTE_INTPL;
		t[C + 18] = &IopRec_GTE_MVMVA;
		t[C + 19] = &IopRec_GTE_NCDS;
		t[C + 20] = &IopRec_GTE_CDP;
		t[C + 22] = &IopRec_GTE_NCDT;
		t[C + 27] = &IopRec_GTE_NCCS;
		t[C + 28] = &IopRec_GTE_CC;
		t[C + 30] = &IopRec_GTE_NCS;
		t[C + 32] = &IopRec_GTE_NCT;
		t[C + 40] = &IopRec_GTE_SQR;
		t[C + 41] = &IopRec_GTE_DCPL;
		t[C + 42] = &IopRec_GTE_DPCT;
		t[C + 45] = &IopRec_GTE_AVSZ3;
		t[C + 46] = &IopRec_GTE_AVSZ4;
		t[C + 48] = &IopRec_GTE_RTPT;
		t[C + 61] = &IopRec_GTE_GPF;
		t[C + 62] = &IopRec_GTE_GPL;
		t[C + 63] = &IopRec_GTE_NCCT;

		t[IOP_TABLE_COP2_MOVES + 0] = &IopRec_GTE_MFC2;
		t[IOP_TABLE_COP2_MOVES + 2] = &IopRec_GTE_CFC2;
		t[IOP_TABLE_COP2_MOVES + 4] = &IopRec_GTE_MTC2;
		t[IOP_TABLE_COP2_MOVES + 6] = &IopRec_GTE_CTC2;
		return t;
	}

} // namespace

// constinit makes the compiler reject a run-time initialiser, so the table is complete before any
// dynamic initialisation can use it.
constinit const std::array<IopRecHandler, IOP_OPCODE_TABLE_SIZE> iopRecOpcodeTable = BuildTable();

// Default handler. It logs the instruction word while the block is being compiled and emits no
// code for it.
void psxUNK()
{
	Logging::InfoPrintf("psxUNK: %8.8x", iopRegs.code);
}

