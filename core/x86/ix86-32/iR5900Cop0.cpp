// The EE COP0 handlers that games use in tight loops (Count, the branch on the DMAC condition,
// the moves to and from COP0 registers) and the shift-amount moves, emitted inline; only writes
// with wide side effects (Status, Config, the performance-counter control), the TLB instructions,
// ERET, EI and the traps call into C++. Also the system instructions that need no code of their
// own (SYNC, PREF) and CACHE.

#include "core/x86/ix86-32/iR5900.h"

#include "common/Logging.h"
#include "common/emitter/x86Emitter.h"
#include "core/EE/R5900Cop0.h"
#include "core/EE/R5900Instructions.h"
#include "core/EE/R5900OpcodeTables.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/iCore.h"
#include "core/x86/ix86-32/iR5900Handlers.h"
#include "core/x86/ix86-32/iR5900Templates.h"

#include <cstdint>

using namespace x86Emitter;

namespace
{
	// Bits of an MFC0/MTC0 word of register 25: 1 selects a counter (else PCCR), 2 counter 1.
	constexpr std::uint32_t PERF_COUNTER_SELECT = 1u << 0;
	constexpr std::uint32_t PERF_COUNTER1 = 1u << 1;
	// MTPS with any of bits 1-5 set writes nothing.
	constexpr std::uint32_t PERF_RESERVED_SELECT = 0x3e;
	// DI clears EIE in kernel mode (KSU 0) or with EDI, ERL or EXL set.
	constexpr std::int32_t STATUS_EDI_ERL_EXL = static_cast<std::int32_t>(STATUS_EDI | STATUS_ERL | STATUS_EXL);
	// SA holds a byte shift of 0-15.
	constexpr std::int32_t SA_MASK = 15;

	int FieldRs() { return static_cast<int>((cpuRegs.code >> 21) & 31); }
	int FieldRt() { return static_cast<int>((cpuRegs.code >> 16) & 31); }
	int FieldRd() { return static_cast<int>((cpuRegs.code >> 11) & 31); }
	std::uint32_t FieldUimm() { return cpuRegs.code & 0xFFFF; }

	MemoryOperand Field(const void* field, std::uint32_t size) { return RecHomes::At(field, size); }
	MemoryOperand Sa() { return Field(&cpuRegs.SA, 4); }
	MemoryOperand Cop0(int reg) { return Field(&cpuRegs.CP0[reg], 4); }
	MemoryOperand HwRegister(std::uint32_t address) { return Field(&EEHardwareRegisters[address & (EE_HW_SIZE - 4)], 4); }

	KVEX_MS_ABI void WriteStatusFromCode(std::uint32_t value) noexcept { WriteCP0Status(value); }
	KVEX_MS_ABI void WriteConfigFromCode(std::uint32_t value) noexcept { WriteCP0Config(value); }
	KVEX_MS_ABI void AdvancePerfCountersFromCode() noexcept { AdvanceEEPerfCounters(); }
	KVEX_MS_ABI void ReportPerfEventFromCode() noexcept { ReportUnsupportedPerfEvent(); }

	// Charges the cycles the block counted so far and restarts the count, leaving the new cycle
	// value in r (64-bit).
	void EmitCycleCatchUp(RegisterOperand r)
	{
		const std::uint32_t charge = eeComputeBlockCycleCharge();
		EmitMovLoad(r, Field(&cpuRegs.cycle, 8));
		EmitAluRegImm(ADD, r, static_cast<std::int32_t>(charge));
		EmitMovStore(Field(&cpuRegs.cycle, 8), r);
	}

	// rt = sign-extended 32-bit word at mem.
	void LoadWordIntoRt(int rt, const MemoryOperand& mem)
	{
		const int reg = _claimX86reg(X86T_GPR, rt, ACCESS_WRITE);
		EmitMovsxdLoad(X86Register64(reg), mem);
	}

	// A COP0 register or counter = the low word of rt.
	void StoreRt(const MemoryOperand& mem, int rt)
	{
		eeStoreGPRToMem(mem, rt);
	}

	// Calls `function` with the low word of rt after every register is written back (the flush
	// may use rax, so rt is read afterwards, from its home or as the known constant).
	template <auto Function>
	void CallWithRt(int rt, bool catchUp)
	{
		const bool known = eeIsConstGPR(rt);
		const std::uint32_t value = static_cast<std::uint32_t>(eeConstRegs[rt]);
		recFlushRegistersForCall(FLUSH_INTERPRETER);
		if (catchUp)
			EmitCycleCatchUp(rax);
		if (known)
		{
			EmitHostCallImmArg(Function, value);
		}
		else
		{
			EmitMovLoad(eax, RecHomes::EeGpr(rt, 4));
			EmitHostCall(Function, eax);
		}
	}

	// Every channel enabled in D_PCR has its D_STAT bit set: ZF after the compare.
	void EmitCop0Condition()
	{
		EmitMovLoad(eax, HwRegister(D_PCR));
		EmitMovRegImm(ecx, static_cast<std::int32_t>(D_PCR_CHANNELS));
		EmitUnaryGroupReg(NOT, eax);
		EmitAluRegMem(OR, eax, HwRegister(D_STAT));
		EmitAluRegReg(AND, eax, ecx);
		EmitAluRegReg(CMP, eax, ecx);
	}
} // namespace

void recCompileConditionBranch(void (*emitCondition)(), bool onTrue, bool likely)
{
	const std::uint32_t delaySlot = eeRecPc;
	const std::uint32_t target = delaySlot + (static_cast<std::uint32_t>(static_cast<std::int16_t>(cpuRegs.code & 0xFFFF)) << 2);
	const std::uint32_t fallthrough = delaySlot + 4;

	// The conditions read hardware state: a delay-slot load or store stays after it.
	const bool moved = !likely && recTryMoveDelaySlotBeforeBranch(0, 0, 0, false);
	recFlushRegistersForCall(FLUSH_EVERYTHING);
	emitCondition();
	recCompileBranchPaths(EmitJump32Field(onTrue ? Condition::NE : Condition::E, 0), target, fallthrough, moved, likely);
}

void recompile_BC0F() { recCompileConditionBranch(&EmitCop0Condition, false, false); }
void recompile_BC0T() { recCompileConditionBranch(&EmitCop0Condition, true, false); }
void recompile_BC0FL() { recCompileConditionBranch(&EmitCop0Condition, false, true); }
void recompile_BC0TL() { recCompileConditionBranch(&EmitCop0Condition, true, true); }

void recompile_DI()
{
	// DI takes effect one instruction late, as on the processor: the next instruction is
	// compiled first. Not in a delay slot, at the block's end, or before a control transfer,
	// whose code ends the block and would leave DI unreached.
	if (!recInDelaySlot && eeRecPc < recBlockEnd && !(R5900FindOpcode(recReadCodeWord(eeRecPc)).flags & OpBranch))
		recCompileInstruction(false, false);

	EmitMovLoad(eax, Cop0(COP0_STATUS));
	EmitTestRegImm(eax, STATUS_EDI_ERL_EXL);
	std::uint8_t* const allowed = EmitJnzRel8();
	EmitTestRegImm(eax, static_cast<std::int32_t>(STATUS_KSU_MASK));
	std::uint8_t* const userMode = EmitJnzRel8();
	SetJump8Target(allowed);
	EmitAluRegImm(AND, eax, static_cast<std::int32_t>(~STATUS_EIE));
	EmitMovStore(Cop0(COP0_STATUS), eax);
	SetJump8Target(userMode);
}

void recompile_MFC0()
{
	const int rt = FieldRt();
	const int rd = FieldRd();
	if (rd == COP0_COUNT)
	{
		// Count is brought up to date even when the value goes nowhere.
		EmitCycleCatchUp(rcx);
		EmitMovRegReg(rax, rcx);
		EmitAluRegMem(SUB, rax, Field(&cpuRegs.lastCountCycle, 8));
		EmitAluMemReg(ADD, Cop0(COP0_COUNT), eax);
		EmitMovStore(Field(&cpuRegs.lastCountCycle, 8), rcx);
		if (rt != 0)
			LoadWordIntoRt(rt, Cop0(COP0_COUNT));
		return;
	}
	if (rt == 0 || rd == COP0_DEBUG)
		return;
	if (rd == COP0_STATUS)
	{
		// As the interpreter reads it: the bits that do not exist read as 0.
		EmitMovLoad(eax, Cop0(COP0_STATUS));
		EmitAluRegImm(AND, eax, static_cast<std::int32_t>(COP0_STATUS_READ_MASK));
		EmitMovsxdRegReg(X86Register64(_claimX86reg(X86T_GPR, rt, ACCESS_WRITE)), eax);
		return;
	}
	if (rd != COP0_PERF)
	{
		LoadWordIntoRt(rt, Cop0(rd));
		return;
	}
	if (!(cpuRegs.code & PERF_COUNTER_SELECT))
	{
		LoadWordIntoRt(rt, Field(&cpuRegs.PCCR, 4));
		return;
	}
	recFlushRegistersForCall(FLUSH_INTERPRETER);
	EmitCycleCatchUp(rax);
	EmitHostCall(&AdvancePerfCountersFromCode);
	LoadWordIntoRt(rt, Field((cpuRegs.code & PERF_COUNTER1) ? &cpuRegs.PCR1 : &cpuRegs.PCR0, 4));
}

void recompile_MTC0()
{
	const int rt = FieldRt();
	const int rd = FieldRd();
	switch (rd)
	{
		case COP0_COUNT:
			EmitCycleCatchUp(rcx);
			EmitMovStore(Field(&cpuRegs.lastCountCycle, 8), rcx);
			StoreRt(Cop0(COP0_COUNT), rt);
			return;
		case COP0_STATUS:
			CallWithRt<&WriteStatusFromCode>(rt, true);
			return;
		case COP0_CONFIG:
			CallWithRt<&WriteConfigFromCode>(rt, false);
			return;
		case COP0_DEBUG:
			return;
		case COP0_PERF:
			break;
		default:
			StoreRt(Cop0(rd), rt);
			return;
	}

	if (cpuRegs.code & PERF_COUNTER_SELECT)
	{
		const int counter = (cpuRegs.code & PERF_COUNTER1) ? 1 : 0;
		EmitCycleCatchUp(rcx);
		StoreRt(Field(counter ? &cpuRegs.PCR1 : &cpuRegs.PCR0, 4), rt);
		EmitMovStore(Field(&cpuRegs.lastPerfCycle[counter], 8), rcx);
		return;
	}
	if (cpuRegs.code & PERF_RESERVED_SELECT)
		return;
	const bool known = eeIsConstGPR(rt);
	const std::uint32_t value = static_cast<std::uint32_t>(eeConstRegs[rt]);
	recFlushRegistersForCall(FLUSH_INTERPRETER);
	EmitCycleCatchUp(rax);
	// The counters advance under the old PCCR.
	EmitHostCall(&AdvancePerfCountersFromCode);
	if (known)
	{
		EmitMovStoreImm(Field(&cpuRegs.PCCR, 4), static_cast<std::int32_t>(value));
	}
	else
	{
		EmitMovLoad(eax, RecHomes::EeGpr(rt, 4));
		EmitMovStore(Field(&cpuRegs.PCCR, 4), eax);
	}
	EmitHostCall(&ReportPerfEventFromCode);
}

void recompile_MFSA()
{
	const int rd = FieldRd();
	if (rd == 0)
		return;
	const int xmm = _checkXMMreg(XMMT_GPR, rd, ACCESS_WRITE);
	if (xmm >= 0)
	{
		// Only the low 64 bits of rd change.
		const RegisterOperand scratch = XmmRegister(_allocScratchXMMreg(0));
		EmitMovssLoad(scratch, Sa());
		BLENDPD.EmitRegRegRegImm(XmmRegister(xmm), XmmRegister(xmm), scratch, 1);
		_releaseXMMreg(scratch.id);
		return;
	}
	const int reg = _tryAllocGPRinX86reg(rd, ACCESS_WRITE);
	if (reg >= 0)
	{
		EmitMovLoad(X86Register32(reg), Sa());
		return;
	}
	eeDeleteGPR(rd, 0);
	EmitMovLoad(eax, Sa());
	EmitMovStore(RecHomes::EeGpr(rd, 8), rax);
}

void recompile_MTSA()
{
	const int rs = FieldRs();
	if (eeIsConstGPR(rs))
	{
		EmitMovStoreImm(Sa(), static_cast<std::int32_t>(eeConstRegs[rs]) & SA_MASK);
		return;
	}
	eeStoreGPRToMem(Sa(), rs);
	EmitAluMemImm(AND, Sa(), SA_MASK);
}

void recompile_MTSAB()
{
	const int rs = FieldRs();
	const std::int32_t imm = static_cast<std::int32_t>(FieldUimm());
	if (eeIsConstGPR(rs))
	{
		EmitMovStoreImm(Sa(), (static_cast<std::int32_t>(eeConstRegs[rs]) ^ imm) & SA_MASK);
		return;
	}
	eeLoadGPRToX86(eax, rs, false);
	EmitAluRegImm(AND, eax, SA_MASK);
	EmitAluRegImm(XOR, eax, imm & SA_MASK);
	EmitMovStore(Sa(), eax);
}

void recompile_MTSAH()
{
	const int rs = FieldRs();
	const std::int32_t imm = static_cast<std::int32_t>(FieldUimm());
	if (eeIsConstGPR(rs))
	{
		const std::uint32_t halfword = (static_cast<std::uint32_t>(eeConstRegs[rs]) ^ static_cast<std::uint32_t>(imm)) & 7;
		EmitMovStoreImm(Sa(), static_cast<std::int32_t>(halfword * 2));
		return;
	}
	eeLoadGPRToX86(eax, rs, false);
	EmitAluRegImm(AND, eax, 7);
	EmitAluRegImm(XOR, eax, imm & 7);
	EmitShiftRegImm(SHL, eax, 1);
	EmitMovStore(Sa(), eax);
}

// Unassigned encodings are reported when compiled and skipped.
void recompile_Unknown() { Logging::InfoErrorPrintf("EE: Unrecognized op %x", cpuRegs.code); }
void recompile_MMI_Unknown() { Logging::InfoErrorPrintf("EE: Unrecognized MMI op %x", cpuRegs.code); }
void recompile_COP0_Unknown() { Logging::InfoErrorPrintf("EE: Unrecognized COP0 op %x", cpuRegs.code); }
void recompile_COP1_Unknown() { Logging::InfoErrorPrintf("EE: Unrecognized FPU/COP1 op %x", cpuRegs.code); }

// TLBR and TLBP change only COP0 registers: the block goes on after them. TLBWI and TLBWR change
// the mappings, which the rest of the block may have resolved at compile time (loads and stores
// at constant addresses): the block ends after them, without an event test of its own, and the
// next one is compiled against the new mappings.
void recompile_TLBR() { recCallInterpreterFunc(&R5900Interp_TLBR); }
void recompile_TLBP() { recCallInterpreterFunc(&R5900Interp_TLBP); }
void recompile_TLBWI()
{
	recCallInterpreterFunc(&R5900Interp_TLBWI);
	recBranchKind = 2;
}
void recompile_TLBWR()
{
	recCallInterpreterFunc(&R5900Interp_TLBWR);
	recBranchKind = 2;
}

// ERET, EI and the traps change where execution goes or which interrupts are deliverable: the
// block ends after them with an event test.
void recompile_ERET() { recCallInterpreterAndTestEvents(&R5900Interp_ERET); }
void recompile_EI() { recCallInterpreterAndTestEvents(&R5900Interp_EI); }
#define REC_TRAP_HANDLER(name) \
	void recompile_##name() { recCallInterpreterAndTestEvents(&R5900Interp_##name); }
REC_TRAP_HANDLER(TGE)
REC_TRAP_HANDLER(TGEU)
REC_TRAP_HANDLER(TLT)
REC_TRAP_HANDLER(TLTU)
REC_TRAP_HANDLER(TEQ)
REC_TRAP_HANDLER(TNE)
REC_TRAP_HANDLER(TGEI)
REC_TRAP_HANDLER(TGEIU)
REC_TRAP_HANDLER(TLTI)
REC_TRAP_HANDLER(TLTIU)
REC_TRAP_HANDLER(TEQI)
REC_TRAP_HANDLER(TNEI)
#undef REC_TRAP_HANDLER

// SYNC and PREF change nothing the emulator models; CACHE runs its routine (TagLo and the
// data-cache lines) and the block goes on.
void recompile_SYNC() {}
void recompile_PREF() {}
void recompile_CACHE() { recCallInterpreterFunc(&R5900Interp_CACHE); }
