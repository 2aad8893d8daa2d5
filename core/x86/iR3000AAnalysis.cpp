// The per-instruction step of the IOP block compiler's backward liveness walk, and the emit
// routines several IOP handlers share: logical operations, set-less-than, multiplication, shifts,
// BEQ/BNE, loads, the operands of stores and moves between general registers and HI/LO.

#include "core/x86/iR3000A.h"

#include "common/emitter/x86Emitter.h"
#include "core/IOP/IopMemory.h"
#include "core/Memory/RamSize.h"
#include "core/x86/RecRegisterHomes.h"

#include <utility>

using namespace x86Emitter;

namespace
{
	constexpr std::uint32_t NON_RAM_BIT = 0x10000000;

	// --- liveness ------------------------------------------------------------------------------

	void MarkWrite(InstRegInfo* prev, InstRegInfo* next, int reg)
	{
		prev->gpr[reg] &= static_cast<std::uint8_t>(~(REG_LIVE | REG_USED));
		if (!(next->gpr[reg] & REG_USED))
			next->gpr[reg] |= REG_LASTUSE;
		next->gpr[reg] |= REG_USED;
		_addInstRegAccess(next, INSTREG_GPR, static_cast<std::uint8_t>(reg), true);
	}

	void MarkRead(InstRegInfo* prev, InstRegInfo* next, int reg)
	{
		if (!(next->gpr[reg] & REG_USED))
			next->gpr[reg] |= REG_LASTUSE;
		prev->gpr[reg] |= REG_LIVE | REG_USED;
		next->gpr[reg] |= REG_USED;
		_addInstRegAccess(next, INSTREG_GPR, static_cast<std::uint8_t>(reg), false);
	}

	void AnalyzeSpecial(InstRegInfo* prev, InstRegInfo* next)
	{
		const int rs = IopRecRs();
		const int rt = IopRecRt();
		const int rd = IopRecRd();
		switch (iopRegs.code & 63)
		{
			case 0: case 2: case 3:
				MarkWrite(prev, next, rd);
				MarkRead(prev, next, rt);
				break;
			case 8:
				MarkRead(prev, next, rs);
				break;
			case 9:
				MarkWrite(prev, next, rd);
				MarkRead(prev, next, rs);
				break;
			case 12: case 13:
				// The exception handler may read anything.
				_clearInstRegInfo(prev);
				prev->flags = 0;
				break;
			case 15:
				break;
			case 16:
				MarkWrite(prev, next, rd);
				MarkRead(prev, next, IOP_HI);
				break;
			case 17:
				MarkWrite(prev, next, IOP_HI);
				MarkRead(prev, next, rs);
				break;
			case 18:
				MarkWrite(prev, next, rd);
				MarkRead(prev, next, IOP_LO);
				break;
			case 19:
				MarkWrite(prev, next, IOP_LO);
				MarkRead(prev, next, rs);
				break;
			case 24: case 25: case 26: case 27:
				MarkWrite(prev, next, IOP_LO);
				MarkWrite(prev, next, IOP_HI);
				MarkRead(prev, next, rs);
				MarkRead(prev, next, rt);
				break;
			case 32: case 33: case 34: case 35:
				MarkWrite(prev, next, rd);
				if (rs != 0)
					MarkRead(prev, next, rs);
				if (rt != 0)
					MarkRead(prev, next, rt);
				break;
			default:
				MarkWrite(prev, next, rd);
				MarkRead(prev, next, rs);
				MarkRead(prev, next, rt);
				break;
		}
	}

	void AnalyzeCopMoves(InstRegInfo* prev, InstRegInfo* next)
	{
		switch (IopRecRs())
		{
			case 0: case 2:
				MarkWrite(prev, next, IopRecRt());
				break;
			case 4: case 6:
				MarkRead(prev, next, IopRecRt());
				break;
			default:
				break;
		}
	}

	// --- operands ------------------------------------------------------------------------------

	MemoryOperand Gpr(int reg)
	{
		return RecHomes::IopGpr(reg);
	}

	RegisterOperand R32(int x86reg)
	{
		return X86Register32(x86reg);
	}

	// dst = guest register reg, from the host register named in the info field or from memory.
	void MoveIn(RegisterOperand dst, int reg, std::uint32_t info, std::uint32_t flag, int host)
	{
		if (info & flag)
			EmitMovRegReg(dst, R32(host));
		else
			EmitMovLoad(dst, Gpr(reg));
	}

	void AluWith(const AluOp& op, RegisterOperand dst, int reg, std::uint32_t info, std::uint32_t flag, int host)
	{
		if (info & flag)
			EmitAluRegReg(op, dst, R32(host));
		else
			EmitAluRegMem(op, dst, Gpr(reg));
	}

	const AluOp& LogicOp(int op)
	{
		switch (op)
		{
			case IOP_LOGIC_AND: return AND;
			case IOP_LOGIC_XOR: return XOR;
			default: return OR;
		}
	}

	// The result register of a set-less-than: rd's host register, or a fresh temporary when rd is
	// also a compared register that is not a constant (its value is needed by the compare).
	int SetLessResult(std::uint32_t info, bool rdIsCompared)
	{
		return rdIsCompared ? _claimX86reg(X86T_TEMP, 0, ACCESS_WRITE) : IopInfoD(info);
	}

	// The temporary becomes rd's host register; the old one goes without write-back.
	void AdoptResult(int result, int rdHost)
	{
		if (result == rdHost)
			return;
		std::swap(x86Slots[result], x86Slots[rdHost]);
		_discardX86reg(rdHost);
	}

	std::uint8_t* s_compareJump = nullptr;

	void StoreLoadResult(int rt, int width, bool isSigned)
	{
		const int x86reg = IopRecUsedAgain(rt) ? _claimX86reg(X86T_IOPGPR, rt, ACCESS_WRITE) : _checkX86reg(X86T_IOPGPR, rt, ACCESS_WRITE);
		const RegisterOperand dst = x86reg >= 0 ? R32(x86reg) : eax;
		const ExtendOp& ext = isSigned ? MOVSX : MOVZX;
		if (width == 8)
			EmitMovExtend8RegReg(ext, dst, RegisterOperand{1, 0});
		else if (width == 16)
			EmitMovExtend16RegReg(ext, dst, RegisterOperand{2, 0});
		else
			EmitMovRegReg(dst, eax);
		if (x86reg < 0)
			EmitMovStore(Gpr(rt), eax);
	}

	void CompileEqualityBranch(int mode, bool isBeq)
	{
		const int rs = IopRecRs();
		const int rt = IopRecRt();
		const std::uint32_t target = iopRecPc + (static_cast<std::uint32_t>(IopRecImm()) << 2);
		const std::uint32_t after = iopRecPc + 4;
		if (rs == rt)
		{
			IopRecCompileNextInstruction(true, false);
			IopRecBranchToImm(isBeq ? target : after);
			return;
		}
		// The path that falls through the JNZ is taken when the operands are equal.
		const std::uint32_t equalExit = isBeq ? target : after;
		const std::uint32_t unequalExit = isBeq ? after : target;
		const bool swapped = IopRecTrySwapDelaySlot(rs, rt, 0);
		IopRecFlushAllDirty();
		IopRecEmitCompareBranch(mode);
		std::uint8_t* const jump = s_compareJump;
		if (swapped)
		{
			IopRecBranchToImm(equalExit);
			SetJump32TargetAligned(jump);
			IopRecBranchToImm(unequalExit);
			return;
		}
		IopRecSaveBranchState();
		IopRecCompileNextInstruction(true, false);
		IopRecBranchToImm(equalExit);
		SetJump32TargetAligned(jump);
		iopRecPc -= 4;
		IopRecLoadBranchState();
		IopRecCompileNextInstruction(true, false);
		IopRecBranchToImm(unequalExit);
	}
} // namespace

void IopRecAnalyzeInstruction(InstRegInfo* prev, InstRegInfo* next)
{
	const int rs = IopRecRs();
	const int rt = IopRecRt();
	const std::uint32_t op = iopRegs.code >> 26;
	switch (op)
	{
		case 0:
			AnalyzeSpecial(prev, next);
			break;
		case 1:
		case 6: case 7:
			MarkRead(prev, next, rs);
			break;
		case 2:
		case 50: case 58:
			break;
		case 3:
			MarkWrite(prev, next, 31);
			break;
		case 4: case 5:
			MarkRead(prev, next, rs);
			MarkRead(prev, next, rt);
			break;
		case 15:
			MarkWrite(prev, next, rt);
			break;
		case 16:
			AnalyzeCopMoves(prev, next);
			break;
		case 18:
			if ((iopRegs.code & 63) == 0)
				AnalyzeCopMoves(prev, next);
			break;
		case 40: case 41: case 42: case 43: case 46:
			MarkRead(prev, next, rt);
			MarkRead(prev, next, rs);
			break;
		default:
			MarkWrite(prev, next, rt);
			MarkRead(prev, next, rs);
			break;
	}
}

void IopRecLogicalImm(std::uint32_t info, int op)
{
	const RegisterOperand d = R32(IopInfoT(info));
	const int rs = IopRecRs();
	const std::uint32_t imm = IopRecImmU();
	if (imm == 0 && op == IOP_LOGIC_AND)
	{
		EmitAluRegReg(XOR, d, d);
		return;
	}
	if (!((info & IOPINFO_S) && IopInfoS(info) == IopInfoT(info)))
		MoveIn(d, rs, info, IOPINFO_S, IopInfoS(info));
	if (imm != 0)
		EmitAluRegImm(LogicOp(op), d, static_cast<std::int32_t>(imm));
}

void IopRecLogicalReg(int op, std::uint32_t info)
{
	const RegisterOperand d = R32(IopInfoD(info));
	const int rs = IopRecRs();
	const int rt = IopRecRt();
	if (op == IOP_LOGIC_XOR && rs == rt)
	{
		EmitAluRegReg(XOR, d, d);
		return;
	}
	const AluOp& alu = LogicOp(op);
	if (IopRecRd() == rt)
	{
		MoveIn(d, rt, info, IOPINFO_T, IopInfoT(info));
		AluWith(alu, d, rs, info, IOPINFO_S, IopInfoS(info));
	}
	else
	{
		MoveIn(d, rs, info, IOPINFO_S, IopInfoS(info));
		AluWith(alu, d, rt, info, IOPINFO_T, IopInfoT(info));
	}
	if (op == IOP_LOGIC_NOR)
		EmitUnaryGroupReg(NOT, d);
}

void IopRecLogicalConst(int op, std::uint32_t info, int constReg, int otherReg, int otherHost)
{
	const RegisterOperand d = R32(IopInfoD(info));
	const std::uint32_t c = iopConstRegValues[constReg];
	if (op == IOP_LOGIC_AND && c == 0)
	{
		EmitMovRegImm(d, 0);
		return;
	}
	if (op == IOP_LOGIC_OR && c == 0xFFFFFFFF)
	{
		EmitMovRegImm(d, 0xFFFFFFFF);
		return;
	}
	if (op == IOP_LOGIC_NOR && c == 0xFFFFFFFF)
	{
		EmitMovRegImm(d, 0);
		return;
	}
	if (otherHost >= 0)
		EmitMovRegReg(d, R32(otherHost));
	else
		EmitMovLoad(d, Gpr(otherReg));
	const bool identity = op == IOP_LOGIC_AND ? c == 0xFFFFFFFF : c == 0;
	if (!identity)
		EmitAluRegImm(LogicOp(op), d, static_cast<std::int32_t>(c));
	if (op == IOP_LOGIC_NOR)
		EmitUnaryGroupReg(NOT, d);
}

void IopRecSetLessReg(std::uint32_t info, bool isSigned)
{
	const int rs = IopRecRs();
	const int rt = IopRecRt();
	const int rd = IopRecRd();
	const bool rdCompared = (rd == rs && !IopIsConst(rs)) || (rd == rt && !IopIsConst(rt));
	int regS = (info & IOPINFO_S) ? IopInfoS(info) : _claimX86reg(X86T_IOPGPR, rs, ACCESS_READ);
	const int rdHost = IopInfoD(info);
	const int result = SetLessResult(info, rdCompared);
	EmitAluRegReg(XOR, R32(result), R32(result));
	AluWith(CMP, R32(regS), rt, info, IOPINFO_T, IopInfoT(info));
	EmitSetccReg(isSigned ? SETL : SETB, Detail::Resized(X86Register32(result), 1));
	AdoptResult(result, rdHost);
}

void IopRecSetLessConst(std::uint32_t info, bool isSigned, bool rtIsConstant)
{
	const int rs = IopRecRs();
	const int rt = IopRecRt();
	const int rd = IopRecRd();
	const int other = rtIsConstant ? rs : rt;
	const std::uint32_t otherFlag = rtIsConstant ? IOPINFO_S : IOPINFO_T;
	const int otherHost = rtIsConstant ? IopInfoS(info) : IopInfoT(info);
	const std::uint32_t c = iopConstRegValues[rtIsConstant ? rt : rs];
	const int rdHost = IopInfoD(info);
	const int result = SetLessResult(info, rd == other && !IopIsConst(other));
	EmitAluRegReg(XOR, R32(result), R32(result));
	if (info & otherFlag)
		EmitAluRegImm(CMP, R32(otherHost), static_cast<std::int32_t>(c));
	else
		EmitAluMemImm(CMP, Gpr(other), static_cast<std::int32_t>(c));
	const SetccOp& cc = rtIsConstant ? (isSigned ? SETL : SETB) : (isSigned ? SETG : SETA);
	EmitSetccReg(cc, Detail::Resized(X86Register32(result), 1));
	AdoptResult(result, rdHost);
}

void IopRecStoreHiLo(std::uint32_t info)
{
	if (info & IOPINFO_LO)
		EmitMovRegReg(R32(IopInfoLo(info)), eax);
	else
		EmitMovStore(Gpr(IOP_LO), eax);
	if (info & IOPINFO_HI)
		EmitMovRegReg(R32(IopInfoHi(info)), edx);
	else
		EmitMovStore(Gpr(IOP_HI), edx);
}

void IopRecMultiplyReg(std::uint32_t info, bool isSigned)
{
	const int rt = IopRecRt();
	IopRecLoadGPRToReg(eax, IopRecRs(), true);
	const int regT = IopRecUsedAgain(rt) ? _claimX86reg(X86T_IOPGPR, rt, ACCESS_READ) : _checkX86reg(X86T_IOPGPR, rt, ACCESS_READ);
	const UnaryOp& op = isSigned ? IMUL : MUL;
	if (regT >= 0)
		EmitUnaryGroupReg(op, R32(regT));
	else
		EmitUnaryGroupMem(op, Gpr(rt));
	IopRecStoreHiLo(info);
}

void IopRecMultiplyConst(std::uint32_t info, int reg, int regHost, std::uint32_t value, bool isSigned)
{
	EmitMovRegImm(eax, value);
	const UnaryOp& op = isSigned ? IMUL : MUL;
	if (regHost >= 0)
		EmitUnaryGroupReg(op, R32(regHost));
	else
		EmitUnaryGroupMem(op, Gpr(reg));
	IopRecStoreHiLo(info);
}

namespace
{
	void ShiftImm(std::uint32_t info, int count, const ShiftOp& op)
	{
		const int d = IopInfoD(info);
		if (!((info & IOPINFO_T) && IopInfoT(info) == d))
			MoveIn(R32(d), IopRecRt(), info, IOPINFO_T, IopInfoT(info));
		if (count != 0)
			EmitShiftRegImm(op, R32(d), static_cast<std::uint8_t>(count));
	}
} // namespace

void IopRecShiftLeftImm(std::uint32_t info, int count)
{
	ShiftImm(info, count, SHL);
}

void IopRecShiftRightLogicalImm(std::uint32_t info, int count)
{
	ShiftImm(info, count, SHR);
}

void IopRecShiftRightArithImm(std::uint32_t info, int count)
{
	ShiftImm(info, count, SAR);
}

void IopRecShiftVariableReg(std::uint32_t info, const ShiftOp& op)
{
	const RegisterOperand d = R32(IopInfoD(info));
	MoveIn(ecx, IopRecRs(), info, IOPINFO_S, IopInfoS(info));
	if (!((info & IOPINFO_T) && IopInfoT(info) == IopInfoD(info)))
		MoveIn(d, IopRecRt(), info, IOPINFO_T, IopInfoT(info));
	EmitShiftRegCl(op, d);
}

void IopRecShiftVariableConstRt(std::uint32_t info, const ShiftOp& op)
{
	const RegisterOperand d = R32(IopInfoD(info));
	MoveIn(ecx, IopRecRs(), info, IOPINFO_S, IopInfoS(info));
	EmitMovRegImm(d, iopConstRegValues[IopRecRt()]);
	EmitShiftRegCl(op, d);
}

void IopRecEmitCompareBranch(int mode)
{
	const int rs = IopRecRs();
	const int rt = IopRecRt();
	if (mode == 0)
	{
		const int regS = _claimX86reg(X86T_IOPGPR, rs, ACCESS_READ);
		const int regT = _checkX86reg(X86T_IOPGPR, rt, ACCESS_READ);
		if (regT >= 0)
			EmitAluRegReg(CMP, R32(regS), R32(regT));
		else
			EmitAluRegMem(CMP, R32(regS), Gpr(rt));
	}
	else
	{
		const int reg = mode == 1 ? rt : rs;
		const std::int32_t c = static_cast<std::int32_t>(iopConstRegValues[mode == 1 ? rs : rt]);
		const int host = _checkX86reg(X86T_IOPGPR, reg, ACCESS_READ);
		if (host >= 0)
			EmitAluRegImm(CMP, R32(host), c);
		else
			EmitAluMemImm(CMP, Gpr(reg), c);
	}
	s_compareJump = EmitJnzRel32();
}

void IopRecCompileBEQ(int mode)
{
	CompileEqualityBranch(mode, true);
}

void IopRecCompileBNE(int mode)
{
	CompileEqualityBranch(mode, false);
}

void IopRecEmitAddress()
{
	const int rs = IopRecRs();
	const int host = IopIsConst(rs) ? _claimX86reg(X86T_IOPGPR, rs, ACCESS_READ) : _checkX86reg(X86T_IOPGPR, rs, ACCESS_READ);
	if (host >= 0)
		EmitMovRegReg(ecx, R32(host));
	else
		EmitMovLoad(ecx, Gpr(rs));
	if (IopRecImm() != 0)
		EmitAluRegImm(ADD, ecx, IopRecImm());
}

void IopRecEmitStoreValue()
{
	const int rt = IopRecRt();
	const int host = IopIsConst(rt) ? _claimX86reg(X86T_IOPGPR, rt, ACCESS_READ) : _checkX86reg(X86T_IOPGPR, rt, ACCESS_READ);
	if (host >= 0)
		EmitMovRegReg(edx, R32(host));
	else
		EmitMovLoad(edx, Gpr(rt));
}

void IopRecEmitLoad(int width, bool isSigned)
{
	const int rt = IopRecRt();
	IopRecEmitAddress();
	if (rt != 0)
	{
		IopRecForgetConst(rt);
		_deleteIopGPRinX86reg(rt, DELETE_DROP);
	}
	IopRecFlushForCall(0);
	EmitTestRegImm(ecx, static_cast<std::int32_t>(NON_RAM_BIT));
	std::uint8_t* const fast = EmitJzRel8();
	switch (width)
	{
		case 8: EmitHostCall(&HostThunk<&IopMemory::Read8>::Call); break;
		case 16: EmitHostCall(&HostThunk<&IopMemory::Read16>::Call); break;
		default: EmitHostCall(&HostThunk<&IopMemory::Read32>::Call); break;
	}
	if (rt == 0)
	{
		SetJump8Target(fast);
		return;
	}
	std::uint8_t* const join = EmitJmpRel8();
	SetJump8Target(fast);
	EmitAluRegImm(AND, ecx, static_cast<std::int32_t>(IopRamSize() - 1));
	const AddressOperand ram = MakeHostAddressOperand(rax, IopMemory::Block(), AddressOperand{noReg, rcx, 1, 0});
	const MemoryOperand at = MakeIndirectFromParts(ram.base, ram.index, ram.factor, ram.displacement);
	if (width == 8)
		EmitMovExtend8Load(MOVZX, eax, at);
	else if (width == 16)
		EmitMovExtend16Load(MOVZX, eax, at);
	else
		EmitMovLoad(eax, at);
	SetJump8Target(join);
	StoreLoadResult(rt, width, isSigned);
}

void IopRecCopyGPR(int dest, int src)
{
	const int srcHost = _checkX86reg(X86T_IOPGPR, src, ACCESS_READ);
	if (srcHost >= 0 && IopRecTryRenameGPR(dest, src, srcHost, 0, 0) >= 0)
		return;
	const int destHost =
		IopRecUsedAgain(dest) ? _claimX86reg(X86T_IOPGPR, dest, ACCESS_WRITE) : _checkX86reg(X86T_IOPGPR, dest, ACCESS_WRITE);
	if (IopIsConst(src))
	{
		if (destHost >= 0)
			EmitMovRegImm(R32(destHost), iopConstRegValues[src]);
		else
			EmitMovStoreImm(Gpr(dest), static_cast<std::int32_t>(iopConstRegValues[src]));
		return;
	}
	if (dest < 32)
		iopConstRegMask &= ~(1u << dest);
	const int from = IopRecUsedAgain(src) ? _claimX86reg(X86T_IOPGPR, src, ACCESS_READ) : _checkX86reg(X86T_IOPGPR, src, ACCESS_READ);
	if (destHost >= 0)
	{
		if (from >= 0)
			EmitMovRegReg(R32(destHost), R32(from));
		else
			EmitMovLoad(R32(destHost), Gpr(src));
	}
	else if (from >= 0)
	{
		EmitMovStore(Gpr(dest), R32(from));
	}
	else
	{
		EmitMovLoad(eax, Gpr(src));
		EmitMovStore(Gpr(dest), eax);
	}
}
