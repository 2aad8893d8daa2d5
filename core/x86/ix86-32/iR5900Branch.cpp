// The EE branch and jump handlers. A conditional branch compiles both of its ends: the taken path
// (delay slot, then the jump to the target) and the not-taken one (the delay slot again unless it
// is a likely branch, then the jump past the delay slot), each with its own copy of the compile
// state. Links are written as known constants before the condition is read, as the processor
// does; their values are the 32-bit return address, zero-extended.

#include "core/x86/ix86-32/iR5900.h"

#include "common/emitter/x86Emitter.h"
#include "core/Config/OlvixConfig.h"
#include "core/Memory/vtlb.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/ix86-32/iR5900Handlers.h"
#include "core/x86/ix86-32/iR5900Templates.h"
#include "core/x86/ix86-32/recVTLB.h"

#include <cstdint>

using namespace x86Emitter;

namespace
{
	constexpr int RA = 31;

	enum class Cond
	{
		Eq,
		Ne,
		Lez,
		Gtz,
		Ltz,
		Gez,
	};

	int FieldRs() { return static_cast<int>((cpuRegs.code >> 21) & 31); }
	int FieldRt() { return static_cast<int>((cpuRegs.code >> 16) & 31); }
	int FieldRd() { return static_cast<int>((cpuRegs.code >> 11) & 31); }

	void SetLink(int reg, std::uint32_t value)
	{
		if (reg == 0)
			return;
		eeFlushAndForgetGPR(reg, false);
		eeSetConstGPR(reg, value);
	}

	// A compare operand: the host register that held it before the block-end flush (which only
	// stores, so the value is still there), else loaded into `scratch`.
	RegisterOperand CompareOperand(int reg, int host, RegisterOperand scratch)
	{
		if (host >= 0)
			return X86Register64(host);
		eeLoadGPR64ToX86(scratch, reg, false);
		return scratch;
	}

	// The x86 condition under which the branch is not taken, after the compare is emitted.
	Condition EmitCompare(Cond cond, int rs, int rt, int rsHost, int rtHost)
	{
		const RegisterOperand s = CompareOperand(rs, rsHost, rax);
		switch (cond)
		{
			case Cond::Eq:
			case Cond::Ne:
				if (rt == 0)
					EmitTestRegReg(s, s);
				else
					EmitAluRegReg(CMP, s, CompareOperand(rt, rtHost, rdx));
				return cond == Cond::Eq ? Condition::NE : Condition::E;
			case Cond::Lez:
				EmitTestRegReg(s, s);
				return Condition::G;
			case Cond::Gtz:
				EmitTestRegReg(s, s);
				return Condition::LE;
			case Cond::Ltz:
				EmitTestRegReg(s, s);
				return Condition::GE;
			case Cond::Gez:
				EmitTestRegReg(s, s);
				return Condition::L;
		}
		return Condition::Always;
	}

	void CompileConditional(Cond cond, bool likely, bool link)
	{
		const std::uint32_t branchPc = eeRecPc - 4;
		const std::uint32_t delaySlot = eeRecPc;
		const std::uint32_t target = delaySlot + (static_cast<std::uint32_t>(static_cast<std::int16_t>(cpuRegs.code & 0xFFFF)) << 2);
		const std::uint32_t fallthrough = branchPc + 8;
		const int rs = FieldRs();
		const int rt = (cond == Cond::Eq || cond == Cond::Ne) ? FieldRt() : 0;

		if (link)
			SetLink(RA, fallthrough);
		bool moved = false;
		if (!likely)
			moved = recTryMoveDelaySlotBeforeBranch(rs, rt, link ? RA : 0, true);

		const int rsHost = rs != 0 ? _checkX86reg(X86T_GPR, rs, ACCESS_READ) : -1;
		const int rtHost = rt != 0 ? _checkX86reg(X86T_GPR, rt, ACCESS_READ) : -1;
		recFlushRegistersForCall(FLUSH_EVERYTHING);
		const Condition notTaken = EmitCompare(cond, rs, rt, rsHost, rtHost);
		recCompileBranchPaths(EmitJump32Field(notTaken, 0), target, fallthrough, moved, likely);
	}

	void CompileJump(bool link)
	{
		const std::uint32_t branchPc = eeRecPc - 4;
		std::uint32_t target = (eeRecPc & 0xF0000000) | ((cpuRegs.code & 0x03FFFFFF) << 2);
		// The GoemonTlb game fix runs code through TLB mappings that it changes under the blocks:
		// jumps go to the physical address, where the code really lies.
		if (CurrentConfig.Gamefixes.GoemonTlbHack)
			target = vtlb_VirtToPhys(target);
		if (link)
			SetLink(RA, branchPc + 8);
		recCompileInstruction(true, false);
		recBranchToConstPc(target);
	}

	void CompileJumpRegister(bool link)
	{
		const std::uint32_t branchPc = eeRecPc - 4;
		// The target is read before the link and the delay slot can change rs.
		eeLoadGPRToX86(eax, FieldRs(), false);
		if (CurrentConfig.Gamefixes.GoemonTlbHack)
		{
			EmitMovRegReg(ecx, eax);
			vtlbEmitVirtToPhys();
		}
		EmitMovStore(RecHomes::EePcWriteback(), eax);
		if (link)
			SetLink(FieldRd(), branchPc + 8);
		recCompileInstruction(true, false);
		recFlushRegistersForCall(FLUSH_EVERYTHING);
		EmitMovLoad(eax, RecHomes::EePcWriteback());
		recBranchToPcInEax();
	}
} // namespace

void recompile_BEQ() { CompileConditional(Cond::Eq, false, false); }
void recompile_BNE() { CompileConditional(Cond::Ne, false, false); }
void recompile_BLEZ() { CompileConditional(Cond::Lez, false, false); }
void recompile_BGTZ() { CompileConditional(Cond::Gtz, false, false); }
void recompile_BEQL() { CompileConditional(Cond::Eq, true, false); }
void recompile_BNEL() { CompileConditional(Cond::Ne, true, false); }
void recompile_BLEZL() { CompileConditional(Cond::Lez, true, false); }
void recompile_BGTZL() { CompileConditional(Cond::Gtz, true, false); }
void recompile_BLTZ() { CompileConditional(Cond::Ltz, false, false); }
void recompile_BGEZ() { CompileConditional(Cond::Gez, false, false); }
void recompile_BLTZL() { CompileConditional(Cond::Ltz, true, false); }
void recompile_BGEZL() { CompileConditional(Cond::Gez, true, false); }
void recompile_BLTZAL() { CompileConditional(Cond::Ltz, false, true); }
void recompile_BGEZAL() { CompileConditional(Cond::Gez, false, true); }
void recompile_BLTZALL() { CompileConditional(Cond::Ltz, true, true); }
void recompile_BGEZALL() { CompileConditional(Cond::Gez, true, true); }
void recompile_J() { CompileJump(false); }
void recompile_JAL() { CompileJump(true); }
void recompile_JR() { CompileJumpRegister(false); }
void recompile_JALR() { CompileJumpRegister(true); }

void recCompileBranchPaths(std::uint8_t* notTakenJump, std::uint32_t target, std::uint32_t fallthrough, bool moved, bool likely)
{
	recSaveBranchState();
	const std::uint32_t pcAfterBranch = eeRecPc;
	if (!moved)
		recCompileInstruction(true, false);
	recBranchToConstPc(target);

	SetJump32Target(notTakenJump);
	recRestoreBranchState();
	eeRecPc = pcAfterBranch;
	if (likely)
		eeRecPc = fallthrough;
	else if (!moved)
		recCompileInstruction(true, false);
	recBranchToConstPc(fallthrough);
	eeRecPc = fallthrough;
}
