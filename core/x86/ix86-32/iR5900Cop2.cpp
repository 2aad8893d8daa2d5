// The EE's coprocessor-2 instructions in recompiled blocks: the COP2 dispatch over a table of 256
// handlers, VU0 macro arithmetic (compiled by microVU, microVU_Macro.h), the moves between EE and
// VU0 registers, the branches on VU1's run state, the quadword loads and stores of VU0 registers,
// the micro-program calls, and the synchronisation with a VU0 program still running.

#include "core/x86/ix86-32/iR5900Cop2.h"

#include "common/Logging.h"
#include "common/emitter/x86Emitter.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Cop2.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/iCore.h"
#include "core/x86/ix86-32/iR5900.h"
#include "core/x86/ix86-32/iR5900Templates.h"
#include "core/x86/ix86-32/recVTLB.h"
#include "core/x86/microVU_Macro.h"

#include <array>
#include <cstdint>

using namespace x86Emitter;

namespace
{
	constexpr std::uint32_t INTERLOCK_BIT = 1;
	// VU0 is 4 or more cycles behind: worth a catch-up run before the instruction.
	constexpr std::int32_t CATCH_UP_THRESHOLD = 4;
	constexpr std::int32_t STATUS_KEPT_BITS = 0x3f;
	constexpr std::int32_t STATUS_STICKY_BITS = 0xfc0;
	constexpr std::int32_t R_MANTISSA = 0x7fffff;
	constexpr std::int32_t R_ONE = 0x3f800000;
	constexpr std::uint32_t CMSAR_MASK = 0xffff;
	constexpr std::int32_t QUAD_ALIGN = static_cast<std::int32_t>(~15u);
	constexpr int VF_I = 33;

	// Set from the first interlocked move to the end of the block being compiled.
	bool s_blockInterlock = false;

	int Rs() { return static_cast<int>((cpuRegs.code >> 21) & 31); }
	int Rt() { return static_cast<int>((cpuRegs.code >> 16) & 31); }
	int Rd() { return static_cast<int>((cpuRegs.code >> 11) & 31); }
	std::int32_t Simm() { return static_cast<std::int16_t>(cpuRegs.code & 0xFFFF); }
	bool Interlocked() { return (cpuRegs.code & INTERLOCK_BIT) != 0; }
	std::uint16_t AnalysisWord() { return curInstRegInfo ? curInstRegInfo->flags : 0; }

	MemoryOperand Vi(std::uint32_t vi, std::uint32_t size = 4) { return RecHomes::At(&vu0Regs.VI[vi], size); }
	MemoryOperand CpuCycle() { return RecHomes::At(&cpuRegs.cycle, 8); }

	// Each reads the VU0 engine at run time, so that a switch of engines needs no new code.
	void CatchUpVu0Engine(bool exact)
	{
		if (CpuVU0)
			ExecuteVU0Block(*CpuVU0, exact);
	}

	// Before a host call: free xmm slots and the VU0 registers held by the EE allocators.
	void FlushForCall()
	{
		recFlushRegistersForCall(FLUSH_FREE_XMM | FLUSH_FREE_VU0);
	}

	void EmitFinishCheck()
	{
		FlushForCall();
		EmitTestMemImm(Vi(VI_VPU_STAT), static_cast<std::int32_t>(VPU_STAT_VU0_RUNNING));
		std::uint8_t* const idle = EmitJzRel32();
		EmitHostCall(&HostThunk<&WaitVU0Finish>::Call);
		SetJump32Target(idle);
	}

	// Charges the block's cycles so far (rax = the new cycle count), then tests VU0's running bit.
	std::uint8_t* EmitCycleUpdateAndRunningTest()
	{
		FlushForCall();
		EmitMovLoad(rax, CpuCycle());
		EmitAluRegImm(ADD, rax, static_cast<std::int32_t>(eeComputeBlockCycleCharge()));
		EmitMovStore(CpuCycle(), rax);
		EmitTestMemImm(Vi(VI_VPU_STAT), static_cast<std::int32_t>(VPU_STAT_VU0_RUNNING));
		return EmitJzRel32();
	}

	// rax holds the EE's cycle count: runs VU0 when it is far enough behind.
	void EmitCatchUpWhenBehind()
	{
		EmitAluRegMem(SUB, rax, RecHomes::At(&vu0Regs.cycle, 8));
		if (CurrentConfig.Gamefixes.VUSyncHack || CurrentConfig.Gamefixes.FullVU0SyncHack)
			EmitAluRegMem(SUB, rax, RecHomes::At(&vu0Regs.blockSyncCycles, 8));
		EmitAluRegImm(CMP, rax, CATCH_UP_THRESHOLD);
		std::uint8_t* const close = EmitJlRel32();
		EmitHostCallImmArg(&HostThunk<&CatchUpVu0Engine>::Call, s_blockInterlock ? 1 : 0);
		SetJump32Target(close);
	}

	void EmitCatchUpVu0()
	{
		std::uint8_t* const idle = EmitCycleUpdateAndRunningTest();
		EmitCatchUpWhenBehind();
		SetJump32Target(idle);
	}

	void EmitInterlock(bool catchUp)
	{
		if (!Interlocked())
			return;
		s_blockInterlock = true;
		if (!(AnalysisWord() & INSTF_VU0_SYNC))
			return;
		std::uint8_t* const idle = EmitCycleUpdateAndRunningTest();
		if (catchUp)
		{
			EmitCatchUpWhenBehind();
			EmitHostCall(&HostThunk<&Vu0SyncForMacro>::Call);
		}
		else
		{
			EmitHostCall(&HostThunk<&WaitVU0Finish>::Call);
		}
		SetJump32Target(idle);
	}

	// The synchronisation a transfer without the interlock bit asks for.
	void EmitTransferSync()
	{
		const std::uint16_t info = AnalysisWord();
		if (info & INSTF_VU0_SYNC)
			EmitCatchUpVu0();
		else if (info & INSTF_VU0_FINISH)
			EmitFinishCheck();
	}

	// The interlock, then (unless the destination is register 0) the plain synchronisation.
	bool BeginMove(bool catchUp, int destination)
	{
		EmitInterlock(catchUp);
		if (destination == 0)
			return false;
		if (!Interlocked())
			EmitTransferSync();
		return true;
	}

	void Cop2_QMFC2()
	{
		const int rt = Rt();
		const int fs = Rd();
		if (!BeginMove(false, rt))
			return;
		const bool fsReadAgain = curInstRegInfo && RegUsedAgain(curInstRegInfo->vf[fs]);
		_eeDropGPRCaches(rt);
		const int vf = _allocVFtoXMMreg(fs, ACCESS_READ);
		if (!fsReadAgain && fs != 0)
		{
			// The VF value is not read again in the block: its slot becomes rt's, after its home
			// has the value (it is still live past the block).
			if (xmmSlots[vf].mode & ACCESS_WRITE)
				_writebackXMMreg(vf);
			_assignXMMreg(vf, XMMT_GPR, rt, ACCESS_WRITE, false);
			return;
		}
		const int gpr = _allocGPRtoXMMreg(rt, ACCESS_WRITE);
		EmitMovXmmXmm(MOVAPS, XmmRegister(gpr), XmmRegister(vf));
		if (fs == 0)
			_releaseXMMreg(vf);
	}

	void Cop2_QMTC2()
	{
		const int rt = Rt();
		const int fs = Rd();
		if (!BeginMove(true, fs))
			return;
		if (rt == 0)
		{
			const int vf = _allocVFtoXMMreg(fs, ACCESS_WRITE);
			PXOR.EmitRegRegReg(XmmRegister(vf), XmmRegister(vf), XmmRegister(vf));
			return;
		}
		const int gpr = _allocGPRtoXMMreg(rt, ACCESS_READ);
		const int vf = _allocVFtoXMMreg(fs, ACCESS_WRITE);
		EmitMovXmmXmm(MOVAPS, XmmRegister(vf), XmmRegister(gpr));
	}

	void Cop2_CFC2()
	{
		const int rt = Rt();
		const std::uint32_t id = static_cast<std::uint32_t>(Rd());
		if (!BeginMove(false, rt))
			return;
		// The I register may sit in an EE slot with a newer value than its home.
		if (id == VI_I)
		{
			const int held = _checkXMMreg(XMMT_VF, VF_I, ACCESS_READ);
			if (held >= 0)
				_releaseXMMreg(held);
		}
		// R replaces only the low word: the second word of rt stays as it was.
		const int mode = id == VI_R ? ACCESS_READ | ACCESS_WRITE : ACCESS_WRITE;
		const RegisterOperand r64 = X86Register64(_claimX86reg(X86T_GPR, rt, mode));
		const RegisterOperand r32{4, r64.id};
		if (id == 0)
			EmitAluRegReg(XOR, r32, r32);
		else if (id < 16)
		{
			// A macro instruction may have left a newer value in a host register.
			const int held = _checkX86reg(X86T_VI, static_cast<int>(id), ACCESS_READ);
			if (held >= 0)
				EmitMovExtend16RegReg(MOVZX, r32, RegisterOperand{2, held});
			else
				EmitMovExtend16Load(MOVZX, r32, Vi(id, 2));
		}
		else if (id == VI_R)
		{
			EmitMovLoad(eax, Vi(id));
			EmitAluRegImm(AND, eax, R_MANTISSA);
			EmitShiftRegImm(SHR, r64, 32);
			EmitShiftRegImm(SHL, r64, 32);
			EmitAluRegReg(OR, r64, rax);
		}
		else
			EmitMovsxdLoad(r64, Vi(id));
	}

	// eax = the low word of GPR rt.
	void LoadRtLow(int rt)
	{
		eeLoadGPRToX86(eax, rt, false);
	}

	KVEX_MS_ABI void ApplyFbrst(std::uint32_t value) noexcept
	{
		if (value & FBRST_VU0_RESET)
			ClearVu0RunState();
		if (value & FBRST_VU1_RESET)
			ClearVu1RunState();
	}

	KVEX_MS_ABI void RestartVu1(std::uint32_t start) noexcept
	{
		vu1FinishMicroProgram(true);
		vu1StartMicroProgram(static_cast<std::int32_t>(start & CMSAR_MASK));
	}

	void Cop2_CTC2()
	{
		const int rt = Rt();
		const std::uint32_t id = static_cast<std::uint32_t>(Rd());
		EmitInterlock(true);
		// VI0, MAC, TPC and VPU-STAT are read-only to the EE.
		if (id == 0 || id == VI_MAC || id == VI_TPC || id == VI_VPU_STAT)
			return;
		if (!Interlocked())
			EmitTransferSync();
		switch (id)
		{
			case VI_STATUS:
				if (rt != 0)
				{
					LoadRtLow(rt);
					EmitAluRegImm(AND, eax, STATUS_STICKY_BITS);
				}
				EmitAluMemImm(AND, Vi(VI_STATUS), STATUS_KEPT_BITS);
				if (rt != 0)
					EmitAluMemReg(OR, Vi(VI_STATUS), eax);
				{
					// The micro status instances follow, in the generators' layout.
					_releaseX86regOperand(rdx);
					mVUemitStatusToInternal(eax, ecx, edx);
					const int temp = _allocScratchXMMreg(0);
					EmitMovdToXmm(XmmRegister(temp), eax);
					EmitShufps(XmmRegister(temp), XmmRegister(temp), XmmRegister(temp), 0);
					EmitMovXmmStore(MOVAPS, RecHomes::At(vu0Regs.microStatusCopies, 16), XmmRegister(temp));
					_releaseXMMreg(temp);
				}
				break;
			case VI_R:
				LoadRtLow(rt);
				EmitAluRegImm(AND, eax, R_MANTISSA);
				EmitAluRegImm(OR, eax, R_ONE);
				EmitMovStore(Vi(VI_R), eax);
				break;
			case VI_I:
			{
				const int held = _checkXMMreg(XMMT_VF, VF_I, 0);
				if (held >= 0)
					_discardXMMreg(held);
				eeStoreGPRToMem(Vi(VI_I), rt);
				break;
			}
			case VI_FBRST:
			{
				if (rt == 0)
				{
					EmitMovStoreImm(Vi(VI_FBRST), 0);
					break;
				}
				recFlushRegistersForCall(FLUSH_INTERPRETER);
				EmitMovLoad(eax, RecHomes::EeGpr(rt, 4));
				EmitAluRegImm(AND, eax, static_cast<std::int32_t>(FBRST_STORED_MASK));
				EmitMovStore(Vi(VI_FBRST), eax);
				EmitHostCallMemArg(&ApplyFbrst, RecHomes::EeGpr(rt, 4));
				break;
			}
			case VI_CMSAR1:
				recFlushRegistersForCall(FLUSH_INTERPRETER);
				EmitHostCallMemArg(&RestartVu1, RecHomes::EeGpr(rt, 4));
				break;
			default:
				if (id < 16)
				{
					// A copy held in a host register is replaced whole: it goes without a store.
					const int held = _checkX86reg(X86T_VI, static_cast<int>(id), 0);
					if (held >= 0)
						_discardX86reg(held);
					LoadRtLow(rt);
					EmitMovStore(Vi(id, 2), ax);
				}
				else
				{
					eeStoreGPRToMem(Vi(id), rt);
				}
				break;
		}
	}
} // namespace

namespace
{
	// ecx = the 16-byte-aligned address of rs + immediate.
	void EmitQuadAddressInEcx()
	{
		_releaseX86regOperand(rcx);
		eeLoadGPR64ToX86(rcx, Rs(), false);
		if (Simm() != 0)
			EmitAluRegImm(ADD, ecx, Simm());
		EmitAluRegImm(AND, ecx, QUAD_ALIGN);
	}

	std::uint32_t ConstQuadAddress()
	{
		return (static_cast<std::uint32_t>(eeConstRegs[Rs()]) + static_cast<std::uint32_t>(Simm())) & static_cast<std::uint32_t>(QUAD_ALIGN);
	}

	void LoadQuadToVf()
	{
		EmitTransferSync();
		// The load happens for VF0 too (it can still fault); its value goes nowhere.
		const VtlbDestination destination = Rt() != 0 ? &mVUmacroAllocLqc2Dest : nullptr;
		if (eeIsConstGPR(Rs()))
		{
			vtlbEmitLoadQuadConst(ConstQuadAddress(), destination);
			return;
		}
		EmitQuadAddressInEcx();
		vtlbEmitLoadQuad(destination);
	}

	void StoreQuadFromVf()
	{
		EmitTransferSync();
		const int ft = Rt();
		int value;
		if (ft != 0)
		{
			value = _allocVFtoXMMreg(ft, ACCESS_READ);
		}
		else
		{
			value = _allocScratchXMMreg(0);
			EmitMovXmmLoad(MOVAPS, XmmRegister(value), RecHomes::Vu0Vector(0));
		}
		if (eeIsConstGPR(Rs()))
		{
			vtlbEmitStoreConst(128, true, ConstQuadAddress(), value);
		}
		else
		{
			EmitQuadAddressInEcx();
			vtlbEmitStore(128, true, ecx, value);
		}
		if (ft == 0)
			_releaseXMMreg(value);
	}

	void EmitVu1RunningTest()
	{
		EmitTestMemImm(Vi(VI_VPU_STAT), static_cast<std::int32_t>(VPU_STAT_VU1_RUNNING));
	}

	// The condition "VU1 is not running" holds when ZF is set after the test.
	void Cop2_BC2F() { recCompileConditionBranch(&EmitVu1RunningTest, true, false); }
	void Cop2_BC2T() { recCompileConditionBranch(&EmitVu1RunningTest, false, false); }
	void Cop2_BC2FL() { recCompileConditionBranch(&EmitVu1RunningTest, true, true); }
	void Cop2_BC2TL() { recCompileConditionBranch(&EmitVu1RunningTest, false, true); }

	template <void (*Interpreter)()>
	void CallMicroProgram()
	{
		FlushForCall();
		EmitAluMemImm(ADD, CpuCycle(), static_cast<std::int32_t>(eeComputeBlockCycleCharge()));
		recCallInterpreterFunc(Interpreter);
	}

	// Macro classes.
	constexpr std::uint32_t FMAC = MVU_MACRO_UPDATES_FLAGS;
	constexpr std::uint32_t FMAC_Q = MVU_MACRO_UPDATES_FLAGS | MVU_MACRO_READS_Q;
	constexpr std::uint32_t DIVIDER = MVU_MACRO_UPDATES_FLAGS | MVU_MACRO_WRITES_Q;
	constexpr std::uint32_t NONE = 0;

	template <std::uint32_t Class, bool Lower, MacroPasses Passes = MacroPasses::Compile>
	void Macro()
	{
		mVUcompileMacro(Class, Lower, Passes);
	}

	void EmitNothing() {}

	using Handler = void (*)();
	constexpr std::size_t BC2_BASE = 32;
	constexpr std::size_t SPECIAL1_BASE = 64;
	constexpr std::size_t SPECIAL2_BASE = 128;

	std::array<Handler, RECOP2_TABLE_SIZE> BuildMacroTable()
	{
		std::array<Handler, RECOP2_TABLE_SIZE> t;
		t.fill(&recCop2_BadOpcode);
		t[1] = &Cop2_QMFC2;
		t[2] = &Cop2_CFC2;
		t[5] = &Cop2_QMTC2;
		t[6] = &Cop2_CTC2;
		t[8] = &recCop2_DispatchBC2;
		for (std::size_t i = 16; i < 32; i++)
			t[i] = &recCop2_DispatchSpecial1;

		t[BC2_BASE + 0] = &Cop2_BC2F;
		t[BC2_BASE + 1] = &Cop2_BC2T;
		t[BC2_BASE + 2] = &Cop2_BC2FL;
		t[BC2_BASE + 3] = &Cop2_BC2TL;

		// SPECIAL1: the upper instructions 0-47 (VMAX and VMINI produce no flags; the q forms read
		// Q), the integer ones 48-53, the micro-program calls and the way on to SPECIAL2.
		Handler* const s1 = &t[SPECIAL1_BASE];
		for (std::size_t i = 0; i < 48; i++)
			s1[i] = &Macro<FMAC, false>;
		for (std::size_t i : {16, 17, 18, 19, 20, 21, 22, 23, 29, 31, 43, 47})
			s1[i] = &Macro<NONE, false>;
		for (std::size_t i : {28, 32, 33, 36, 37})
			s1[i] = &Macro<FMAC_Q, false>;
		for (std::size_t i : {48, 49, 50, 52, 53})
			s1[i] = &Macro<NONE, true, MacroPasses::AnalysisFirst>;
		s1[56] = &CallMicroProgram<&Cop2_VCALLMS>;
		s1[57] = &CallMicroProgram<&Cop2_VCALLMSR>;
		for (std::size_t i = 60; i < 64; i++)
			s1[i] = &recCop2_DispatchSpecial2;

		Handler* const s2 = &t[SPECIAL2_BASE];
		for (std::size_t i = 0; i < 47; i++)
			s2[i] = &Macro<FMAC, false>;
		for (std::size_t i : {16, 17, 18, 19, 20, 21, 22, 23, 29})
			s2[i] = &Macro<NONE, false>;
		for (std::size_t i : {28, 32, 33, 36, 37})
			s2[i] = &Macro<FMAC_Q, false>;
		s2[31] = &Macro<MVU_MACRO_WRITES_CLIP, false>;
		s2[43] = &recCop2_BadOpcode;
		s2[47] = &EmitNothing;
		for (std::size_t i : {48, 49, 53, 55, 63, 66, 67})
			s2[i] = &Macro<NONE, true>;
		for (std::size_t i : {52, 54, 60, 61, 62, 65})
			s2[i] = &Macro<NONE, true, MacroPasses::AnalysisFirst>;
		for (std::size_t i : {56, 57, 58})
			s2[i] = &Macro<DIVIDER, true>;
		s2[59] = &EmitNothing;
		s2[64] = &Macro<NONE, true, MacroPasses::AnalysisThenCompile>;
		return t;
	}
} // namespace

const std::array<void (*)(), RECOP2_TABLE_SIZE> recCop2MacroTable = BuildMacroTable();

void recCop2_BadOpcode()
{
	Logging::InfoErrorPrintf("Cop2 bad opcode: %x", cpuRegs.code);
}

void recCop2_Dispatch()
{
	recCop2MacroTable[static_cast<std::size_t>(Rs())]();
}

void recCop2_DispatchBC2()
{
	recCop2MacroTable[BC2_BASE + static_cast<std::size_t>(Rt())]();
}

void recCop2_DispatchSpecial1()
{
	if (AnalysisWord() & (INSTF_VU0_SYNC | INSTF_VU0_FINISH))
		EmitFinishCheck();
	recCop2MacroTable[SPECIAL1_BASE + (cpuRegs.code & 63)]();
}

void recCop2_DispatchSpecial2()
{
	recCop2MacroTable[SPECIAL2_BASE + ((cpuRegs.code >> 6) & 31) * 4 + (cpuRegs.code & 3)]();
}

void recCop2_LQC2()
{
	LoadQuadToVf();
}

void recCop2_SQC2()
{
	StoreQuadFromVf();
}

void recCop2ResetBlockState()
{
	s_blockInterlock = false;
}
