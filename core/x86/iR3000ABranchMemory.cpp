// IOP recompile handlers of conditional branches, jumps, loads, stores, COP0 and the GTE. Branch
// and jump handlers compile their delay slot themselves and end the block; byte, halfword and
// word loads read IOP RAM inline; stores, the unaligned accesses and the GTE go through the host.

#include "core/x86/iR3000AHandlers.h"

#include "common/emitter/x86Emitter.h"
#include "core/IOP/Gte.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000AInterpreter.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/iR3000A.h"

using namespace x86Emitter;

namespace
{
	// Turns guest control transfers and memory accesses into host code, deciding at compile time
	// whatever the constant table already answers. A handler starts with iopRecPc at the delay
	// slot, so targets and link values are taken first; compiling the slot advances iopRecPc and
	// may change both the constants and the host register slots. Branches with known operands emit
	// one exit, while the others emit a compare and two exits. The remaining handlers pass data
	// through host registers or, for interpreter calls, through iopRegs.
	constexpr int LINK = 31;

	MemoryOperand Gpr(int reg)
	{
		return RecHomes::IopGpr(reg);
	}

	MemoryOperand Cop0(int reg)
	{
		return RecHomes::At(&iopRegs.cp0[reg], 4);
	}

	// The offset counts words from the delay slot and wraps in 32 bits. A branch at 0x1000 with
	// immediate -1 has iopRecPc = 0x1004 and gets 0x1004 + 0xFFFFFFFC = 0x1000, itself. Call it
	// before the slot is compiled, which moves iopRecPc.
	std::uint32_t BranchTarget()
	{
		return iopRecPc + (static_cast<std::uint32_t>(IopRecImm()) << 2);
	}

	// A call of the interpreter for the word being compiled, with every register in memory.
	template <void (*Function)()>
	void CallInterpreter()
	{
		// The function takes no arguments and finds its instruction in iopRegs.code when the block
		// runs, so the word known now is emitted as an immediate store.
		EmitMovStoreImm(RecHomes::At(&iopRegs.code, 4), static_cast<std::int32_t>(iopRegs.code));
		IopRecFlushForCall(IOPFLUSH_ALL_BUT_PC);
		// The callee changes registers in memory, unseen by the compile-time tables; a constant
		// still recorded for rt would hide the value it loaded.
		EmitHostCall(&HostThunk<Function>::Call);
		// Bits 16-20 name rt for the accesses and moves; for GTE commands they are parameters,
		// and forgetting a constant is always safe.
		IopRecForgetConst(IopRecRt());
	}

	// Holds and TakenCondition must agree on every value: one decides the branch while compiling,
	// the other while running.
	enum class SignTest
	{
		LessEqualZero,
		GreaterZero,
		LessZero,
		GreaterEqualZero,
	};

	bool Holds(SignTest test, std::int32_t v)
	{
		switch (test)
		{
			case SignTest::LessEqualZero: return v <= 0;
			case SignTest::GreaterZero: return v > 0;
			case SignTest::LessZero: return v < 0;
			default: return v >= 0;
		}
	}

	// Signed conditions, valid after CMP value, 0. An unsigned condition would treat 0xFFFFFFFF as
	// large instead of as -1.
	Condition TakenCondition(SignTest test)
	{
		switch (test)
		{
			case SignTest::LessEqualZero: return Condition::LE;
			case SignTest::GreaterZero: return Condition::G;
			case SignTest::LessZero: return Condition::L;
			default: return Condition::GE;
		}
	}

	// With rs unknown, the delay slot is compiled either once ahead of the compare, when the swap
	// succeeds, or twice, once on each path behind the conditional jump.
	void CompileSignBranch(SignTest test, bool link)
	{
		const int rs = IopRecRs();
		const std::uint32_t target = BranchTarget();
		const std::uint32_t after = iopRecPc + 4;
		if (link)
		{
			// Written taken or not, and before rs is examined: rs = r31 tests the link value.
			IopRecDeleteGPR(LINK, true);
			// Set after the delete, which clears r31's constant bit; in the other order the link
			// would be lost.
			IopSetConst(LINK, after);
		}
		if (IopIsConst(rs))
		{
			// Decided before the delay slot is compiled, because the slot may overwrite rs in the
			// constant table. r0 counts as the constant 0, so BGEZ r0 becomes an unconditional
			// branch.
			const bool taken = Holds(test, static_cast<std::int32_t>(iopConstRegValues[rs]));
			IopRecCompileNextInstruction(true, false);
			IopRecBranchToImm(taken ? target : after);
			return;
		}
		const bool swapped = IopRecTrySwapDelaySlot(rs, 0, 0);
		// Emitted ahead of the conditional jump so that both paths run these stores; the tables
		// then say "in memory" truthfully for either path.
		IopRecFlushAllDirty();
		const int host = _checkX86reg(X86T_IOPGPR, rs, ACCESS_READ);
		if (host >= 0)
			EmitAluRegImm(CMP, X86Register32(host), 0);
		else
			EmitAluMemImm(CMP, Gpr(rs), 0);
		// The displacement 0 is a placeholder, filled in once the taken path's address is known.
		std::uint8_t* const takenJump = EmitJump32Field(TakenCondition(test), 0);
		if (!swapped)
		{
			// Compiling the slot for the fall-through path changes constants and host slots, but
			// the taken path starts from the state at the jump.
			IopRecSaveBranchState();
			IopRecCompileNextInstruction(true, false);
		}
		// The slot has been compiled by now in either case, so iopRecPc is the address after it,
		// the fall-through target.
		IopRecBranchToImm(iopRecPc);
		SetJump32TargetAligned(takenJump);
		if (!swapped)
		{
			// Rewinds to the delay slot for its second compilation; the saved branch state does
			// not include iopRecPc.
			iopRecPc -= 4;
			IopRecLoadBranchState();
			IopRecCompileNextInstruction(true, false);
		}
		IopRecBranchToImm(target);
	}

	void CompileEqualityBranch(bool isBeq)
	{
		const int rs = IopRecRs();
		const int rt = IopRecRt();
		if (IopIsConst(rs) && IopIsConst(rt))
		{
			const bool equal = iopConstRegValues[rs] == iopConstRegValues[rt];
			const std::uint32_t target = BranchTarget();
			const std::uint32_t after = iopRecPc + 4;
			IopRecCompileNextInstruction(true, false);
			// Taken when the comparison matches the kind of branch: BNE with 5 and 7 has equal =
			// false and isBeq = false, which match, so it goes to target.
			IopRecBranchToImm(equal == isBeq ? target : after);
			return;
		}
		// Mode 1 means rs is a constant without a host copy, 2 the same for rt, and 0 neither, so
		// a constant that already sits in a host register is compared from there.
		int mode = 0;
		if (IopIsConst(rs) && _checkX86reg(X86T_IOPGPR, rs, 0) < 0)
			mode = 1;
		else if (IopIsConst(rt) && _checkX86reg(X86T_IOPGPR, rt, 0) < 0)
			mode = 2;
		if (isBeq)
			IopRecCompileBEQ(mode);
		else
			IopRecCompileBNE(mode);
	}

	// The target is rs as it was before the delay slot. Either the slot is proved not to write rs
	// and runs first, or rs is copied aside before the slot is compiled.
	void CompileRegisterJump(bool link)
	{
		const int rs = IopRecRs();
		const int rd = IopRecRd();
		const std::uint32_t after = iopRecPc + 4;
		// A swapped slot runs before the link is written, so it must neither read nor write rd.
		// With rd == rs the link would overwrite the target before it is read, hence no swap.
		bool swapped;
		if (!link)
			swapped = IopRecTrySwapDelaySlot(rs, 0, 0);
		else
			swapped = rd == rs ? false : IopRecTrySwapDelaySlot(rs, rd, rd);

		int scratch = -1;
		if (!swapped)
		{
			// Callee-saved, so that a host call made by the delay slot need not push the target
			// out.
			scratch = _claimX86reg(X86T_IOPPC, 0, ACCESS_WRITE | ACCESS_CALLEE_SAVED);
			IopRecLoadGPRToReg(X86Register32(scratch), rs);
		}
		// Linking to r0 discards the link; recording it would turn r0 into a nonzero constant.
		if (link && rd != 0)
		{
			IopRecDeleteGPR(rd, true);
			IopSetConst(rd, after);
		}
		if (swapped)
		{
			// The slot and the link have both left rs alone here. Each way puts the target in eax,
			// where IopRecBranchToRegTarget expects it.
			if ((IopIsConst(rs) && !(iopConstFlushedMask & (1u << rs))) || _isX86regHeldWithMode(X86T_IOPGPR, rs, 0))
				EmitMovRegReg(eax, X86Register32(_claimX86reg(X86T_IOPGPR, rs, ACCESS_READ)));
			else
				IopRecLoadGPRToReg(eax, rs);
		}
		else
		{
			IopRecCompileNextInstruction(true, false);
			// The slot's code may have released or reused the scratch register, so its type is
			// checked before it is trusted to hold the target; otherwise the target is fetched
			// from its writeback location.
			const X86Slot& slot = x86Slots[scratch];
			if (slot.inuse && slot.type == X86T_IOPPC)
			{
				EmitMovRegReg(eax, X86Register32(scratch));
				x86Slots[scratch].inuse = 0;
			}
			else
			{
				EmitMovLoad(eax, RecHomes::IopPcWriteback());
			}
		}
		IopRecBranchToRegTarget();
	}

	// Address and value are put in place while the guest copies are still in their host registers.
	// Flag word 0 then releases the caller-saved slots but leaves constants and the other copies
	// alive across the call.
	void StoreCall(void (*emitCall)())
	{
		IopRecEmitAddress();
		IopRecEmitStoreValue();
		IopRecFlushForCall(0);
		emitCall();
	}
} // namespace

// --- branches and jumps ---------------------------------------------------------------------------

void IopRec_BEQ() { CompileEqualityBranch(true); }
void IopRec_BNE() { CompileEqualityBranch(false); }
void IopRec_BLEZ() { CompileSignBranch(SignTest::LessEqualZero, false); }
void IopRec_BGTZ() { CompileSignBranch(SignTest::GreaterZero, false); }
void IopRec_BLTZ() { CompileSignBranch(SignTest::LessZero, false); }
void IopRec_BGEZ() { CompileSignBranch(SignTest::GreaterEqualZero, false); }
void IopRec_BLTZAL() { CompileSignBranch(SignTest::LessZero, true); }
void IopRec_BGEZAL() { CompileSignBranch(SignTest::GreaterEqualZero, true); }

void IopRec_J()
{
	// The top four bits come from the delay slot's address: iopRecPc 0x80010004 with field 0x4000
	// gives 0x80000000 | 0x10000 = 0x80010000.
	const std::uint32_t target = (iopRecPc & 0xF0000000) | ((iopRegs.code & 0x3FFFFFF) << 2);
	IopRecCompileNextInstruction(true, false);
	IopRecBranchToImm(target);
}

void IopRec_JAL()
{
	const std::uint32_t target = (iopRecPc & 0xF0000000) | ((iopRegs.code & 0x3FFFFFF) << 2);
	IopRecDeleteGPR(LINK, true);
	// The link is recorded before the slot is compiled, so a slot that reads r31 sees the new
	// value. A JAL at 0x1000 links 0x1008.
	IopSetConst(LINK, iopRecPc + 4);
	IopRecCompileNextInstruction(true, false);
	IopRecBranchToImm(target);
}

void IopRec_JR() { CompileRegisterJump(false); }
void IopRec_JALR() { CompileRegisterJump(true); }

// --- loads and stores ------------------------------------------------------------------------------

void IopRec_LB() { IopRecEmitLoad(8, true); }
void IopRec_LH() { IopRecEmitLoad(16, true); }
void IopRec_LW() { IopRecEmitLoad(32, false); }
void IopRec_LBU() { IopRecEmitLoad(8, false); }
void IopRec_LHU() { IopRecEmitLoad(16, false); }

void IopRec_SB()
{
	StoreCall([] { EmitHostCall(&HostThunk<&IopMemory::Write8>::Call); });
}

void IopRec_SH()
{
	StoreCall([] { EmitHostCall(&HostThunk<&IopMemory::Write16>::Call); });
}

void IopRec_SW()
{
	StoreCall([] { EmitHostCall(&HostThunk<&IopMemory::Write32>::Call); });
}

// LWL and LWR merge bytes into the old rt, so its current value has to be in memory before the
// call.
void IopRec_LWL() { CallInterpreter<&IopInterp_LWL>(); }
void IopRec_LWR() { CallInterpreter<&IopInterp_LWR>(); }
void IopRec_SWL() { CallInterpreter<&IopInterp_SWL>(); }
void IopRec_SWR() { CallInterpreter<&IopInterp_SWR>(); }
void IopRec_LWC2() { CallInterpreter<&IopGte_LWC2>(); }
void IopRec_SWC2() { CallInterpreter<&IopGte_SWC2>(); }

// --- COP0 ---------------------------------------------------------------------------------------------

void IopRec_MFC0_CFC0()
{
	const int rt = IopRecRt();
	// Writes to r0 are discarded, so no load is emitted.
	if (rt == 0)
		return;
	const int host = _claimX86reg(X86T_IOPGPR, rt, ACCESS_WRITE);
	EmitMovLoad(X86Register32(host), Cop0(IopRecRd()));
}

void IopRec_MTC0()
{
	const int rt = IopRecRt();
	// A known value is stored as an immediate without occupying a host register; this also covers
	// r0.
	if (IopIsConst(rt))
	{
		EmitMovStoreImm(Cop0(IopRecRd()), static_cast<std::int32_t>(iopConstRegValues[rt]));
		return;
	}
	const int host = _claimX86reg(X86T_IOPGPR, rt, ACCESS_READ);
	EmitMovStore(Cop0(IopRecRd()), X86Register32(host));
}

void IopRec_CTC0() { IopRec_MTC0(); }

void IopRec_RFE()
{
	// Shifts the mode and interrupt enable stack down one level: bits 2-5 move to 0-3 while bits
	// 4-5 stay. Low bits 0x34 give 0x30 | (0x34 >> 2) = 0x3D.
	EmitMovLoad(eax, Cop0(IOP_COP0_STATUS));
	EmitMovRegReg(ecx, eax);
	EmitAluRegImm(AND, eax, static_cast<std::int32_t>(0xFFFFFFF0));
	EmitAluRegImm(AND, ecx, 0x3C);
	EmitShiftRegImm(SHR, ecx, 2);
	EmitAluRegReg(OR, eax, ecx);
	EmitMovStore(Cop0(IOP_COP0_STATUS), eax);
	// Status is stored before this call, so the interrupt test runs with the restored enable bits.
	IopRecFlushForCall(0);
	EmitHostCall(&HostThunk<&TestIopInterrupts>::Call);
}

// --- GTE -----------------------------------------------------------------------------------------------

void IopRec_GTE_MFC2() { CallInterpreter<&IopGte_MFC2>(); }
void IopRec_GTE_CFC2() { CallInterpreter<&IopGte_CFC2>(); }
void IopRec_GTE_MTC2() { CallInterpreter<&IopGte_MTC2>(); }
void IopRec_GTE_CTC2() { CallInterpreter<&IopGte_CTC2>(); }
// Forgetting the constant that a command's parameter bits happen to name costs a reload, not the
// value, since the flush before the call has stored it.
void IopRec_GTE_RTPS() { CallInterpreter<&IopGte_RTPS>(); }
void IopRec_GTE_NCLIP() { CallInterpreter<&IopGte_NCLIP>(); }
void IopRec_GTE_OP() { CallInterpreter<&IopGte_OP>(); }
void IopRec_GTE_DPCS() { CallInterpreter<&IopGte_DPCS>(); }
void IopRec_GTE_INTPL() { CallInterpreter<&IopGte_INTPL>(); }
void IopRec_GTE_MVMVA() { CallInterpreter<&IopGte_MVMVA>(); }
void IopRec_GTE_NCDS() { CallInterpreter<&IopGte_NCDS>(); }
void IopRec_GTE_CDP() { CallInterpreter<&IopGte_CDP>(); }
void IopRec_GTE_NCDT() { CallInterpreter<&IopGte_NCDT>(); }
void IopRec_GTE_NCCS() { CallInterpreter<&IopGte_NCCS>(); }
void IopRec_GTE_CC() { CallInterpreter<&IopGte_CC>(); }
void IopRec_GTE_NCS() { CallInterpreter<&IopGte_NCS>(); }
void IopRec_GTE_NCT() { CallInterpreter<&IopGte_NCT>(); }
void IopRec_GTE_SQR() { CallInterpreter<&IopGte_SQR>(); }
void IopRec_GTE_DCPL() { CallInterpreter<&IopGte_DCPL>(); }
void IopRec_GTE_DPCT() { CallInterpreter<&IopGte_DPCT>(); }
void IopRec_GTE_AVSZ3() { CallInterpreter<&IopGte_AVSZ3>(); }
void IopRec_GTE_AVSZ4() { CallInterpreter<&IopGte_AVSZ4>(); }
void IopRec_GTE_RTPT() { CallInterpreter<&IopGte_RTPT>(); }
void IopRec_GTE_GPF() { CallInterpreter<&IopGte_GPF>(); }
void IopRec_GTE_GPL() { CallInterpreter<&IopGte_GPL>(); }
void IopRec_GTE_NCCT() { CallInterpreter<&IopGte_NCCT>(); }
