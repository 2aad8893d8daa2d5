// COP2 macro mode: VU0 instructions issued by the EE, compiled by microVU's generators inside the
// EE block being compiled. Everything here runs while an EE block is compiled, on the EE thread.

#include "core/x86/microVU_Macro.h"

#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/Jumps.h"
#include "common/emitter/Output.h"
#include "common/emitter/Simd.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/VU/VU.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/iCore.h"
#include "core/x86/microVU/microVU.h"
#include "core/x86/microVU/microVU_Compile.h"
#include "core/x86/microVU/microVU_RegAlloc.h"

#include <cstring>

using namespace x86Emitter;

namespace
{
	constexpr int EAX = 0, ECX = 1, RBX = 3, RBP = 5, R12 = 12;
	// Q lives in lane 0 of xmm15 inside one macro instruction.
	constexpr int Q_XMM = 15;
	// A flag instance number above 3 makes the flag code read and write VU0's VI register.
	constexpr std::uint8_t FLAG_INSTANCE_IN_VI = 0xff;
	constexpr std::int32_t ALL_FIELDS = 0xf;

	// Status bits of VI[16] and of the generators' layout (see EmitStatusToInternal).
	constexpr std::int32_t STATUS_STICKY_ZS_SS = 0x18;
	constexpr std::int32_t STATUS_Z_S = 0x1800;
	constexpr std::int32_t STATUS_UOID_AND_STICKY = 0x3cf0000;
	constexpr std::int32_t INTERNAL_Z = 0xf00;
	constexpr std::int32_t INTERNAL_S = 0xf000;
	constexpr std::int32_t INTERNAL_ZS = 0xf;
	constexpr std::int32_t INTERNAL_SS = 0xf0;
	constexpr std::int32_t INTERNAL_HIGH = static_cast<std::int32_t>(0xffff0000u);
	constexpr std::uint8_t INTERNAL_HIGH_SHIFT = 14;

	MemoryOperand Vi(std::uint32_t vi)
	{
		return RecHomes::At(&vu0Regs.VI[vi], 4);
	}

	std::uint16_t AnalysisWord()
	{
		return curInstRegInfo ? curInstRegInfo->flags : 0;
	}

	bool FlagHack()
	{
		return CurrentConfig.Speedhacks.vuFlagHack;
	}

	// Each VU0 register (not a temporary) of an EE slot table, its needed mark cleared, is handed
	// to `take` with its host register.
	template <typename EeSlot, typename Take>
	void AdoptEach(EeSlot* table, int count, Take&& take)
	{
		for (int i = 0; i < count; i++)
		{
			EeSlot& ee = table[i];
			if (!HoldsVu0Register(ee) || ee.reg < 0)
				continue;
			ee.needed = 0;
			take(i, ee);
		}
	}
} // namespace

void mVUemitStatusToInternal(RegisterOperand out, RegisterOperand scratch1, RegisterOperand scratch2)
{
	EmitMovLoad(scratch1, Vi(VI_STATUS));
	EmitMovRegReg(out, scratch1);
	EmitShiftRegImm(SHR, out, 3);
	EmitAluRegImm(AND, out, STATUS_STICKY_ZS_SS);
	EmitMovRegReg(scratch2, scratch1);
	EmitShiftRegImm(SHL, scratch2, 11);
	EmitAluRegImm(AND, scratch2, STATUS_Z_S);
	EmitAluRegReg(OR, out, scratch2);
	EmitShiftRegImm(SHL, scratch1, 14);
	EmitAluRegImm(AND, scratch1, STATUS_UOID_AND_STICKY);
	EmitAluRegReg(OR, out, scratch1);
}

namespace
{
	void EmitOrIfAny(RegisterOperand status, std::int32_t internalBits, std::int32_t bit)
	{
		EmitTestRegImm(status, internalBits);
		std::uint8_t* const none = EmitJzRel8();
		EmitAluRegImm(OR, eax, bit);
		SetJump8Target(none);
	}

	void EmitStatusFromInternal()
	{
		EmitAluRegReg(XOR, eax, eax);
		EmitOrIfAny(r12d, INTERNAL_Z, 0x1);
		EmitOrIfAny(r12d, INTERNAL_S, 0x2);
		EmitOrIfAny(r12d, INTERNAL_ZS, 0x40);
		EmitOrIfAny(r12d, INTERNAL_SS, 0x80);
		EmitAluRegImm(AND, r12d, INTERNAL_HIGH);
		EmitShiftRegImm(SHR, r12d, INTERNAL_HIGH_SHIFT);
		EmitAluRegReg(OR, eax, r12d);
		EmitMovStore(Vi(VI_STATUS), eax);
	}

	// Which flags the instruction produces, and r12d loaded with the status flag when it does.
	void SetUpFlags(VUPairInfo& pair)
	{
		const std::uint16_t info = AnalysisWord();
		const bool hack = FlagHack();
		if (!hack || (info & INSTF_STATUS_NEEDED))
			pair.sFlag = {1, 1, 0, 0, 0};
		if (!hack || (info & INSTF_MAC_NEEDED))
		{
			pair.mFlag.update = 1;
			pair.mFlag.writeInstance = FLAG_INSTANCE_IN_VI;
		}
		if (hack && !(info & (INSTF_STATUS_DENORM | INSTF_STATUS_NEEDED)))
			return;
		if (hack && !(info & INSTF_STATUS_DENORM))
			EmitMovLoad(r12d, Vi(VI_STATUS));
		else
			mVUemitStatusToInternal(r12d, ecx, eax);
	}

	void WriteBackFlags()
	{
		const std::uint16_t info = AnalysisWord();
		if (FlagHack() && !(info & INSTF_STATUS_NORM))
		{
			if (info & (INSTF_STATUS_DENORM | INSTF_STATUS_NEEDED))
				EmitMovStore(Vi(VI_STATUS), r12d);
			return;
		}
		EmitStatusFromInternal();
	}
} // namespace

void mVUmacroSetup(std::uint32_t macroClass)
{
	MicroVUState& mVU = microVU0;
	mVUregAllocReset(*mVU.regAlloc, true);
	if ((macroClass & (MVU_MACRO_READS_Q | MVU_MACRO_WRITES_Q)) && xmmSlots[Q_XMM].inuse)
		_releaseXMMreg(Q_XMM);
	// The status flag lives in r12d; the division code touches it even when no flag is produced.
	if ((macroClass & MVU_MACRO_UPDATES_FLAGS) && x86Slots[R12].inuse)
		_releaseX86reg(R12);

	mVU.macroMode = 1;
	mVU.compile.pc = 0;
	mVU.codeWord = cpuRegs.code;
	std::memset(&mVU.compile.pairs[0], 0, sizeof(mVU.compile.pairs[0]));
	std::memset(&mVU.compile.temp, 0, sizeof(mVU.compile.temp));
	VUPairInfo& pair = mVU.compile.pairs[0];

	if (macroClass & MVU_MACRO_READS_Q)
		EmitMovssLoad(xmm15, Vi(VI_Q));
	if ((macroClass & MVU_MACRO_WRITES_CLIP) && !(FlagHack() && !(AnalysisWord() & INSTF_CLIP_NEEDED)))
	{
		pair.cFlag.writeInstance = FLAG_INSTANCE_IN_VI;
		pair.cFlag.lastWriteInstance = FLAG_INSTANCE_IN_VI;
	}
	if (macroClass & MVU_MACRO_UPDATES_FLAGS)
		SetUpFlags(pair);
}

void mVUmacroEnd(std::uint32_t macroClass)
{
	MicroVUState& mVU = microVU0;
	if (macroClass & MVU_MACRO_WRITES_Q)
		EmitMovssStore(Vi(VI_Q), xmm15);
	mVUmacroReleaseRegs(*mVU.regAlloc);
	if (macroClass & MVU_MACRO_UPDATES_FLAGS)
		WriteBackFlags();
	mVU.macroMode = 0;
	mVUregAllocReset(*mVU.regAlloc, false);
}

void mVUregAllocReset(MicroRegAllocator& ra, bool macroMode)
{
	ra.Reset();
	if (!macroMode)
		return;
	ra.macroMode = 1;
	ra.eeXmmSlots = xmmSlots;
	// The VU0 registers the EE allocators hold become the allocator's slots, free to evict.
	AdoptEach(xmmSlots, MicroRegAllocator::XMM_SLOTS, [&](int i, const XmmSlot& ee) {
		ra.xmmSlots[i].vfReg = ee.reg;
		ra.xmmSlots[i].writeMask = (ee.mode & ACCESS_WRITE) ? ALL_FIELDS : 0;
	});
	AdoptEach(x86Slots, MicroRegAllocator::GPR_SLOTS, [&](int i, const X86Slot& ee) {
		ra.gprSlots[i].viReg = ee.reg;
		ra.gprSlots[i].dirty = (ee.mode & ACCESS_WRITE) ? 1 : 0;
		ra.gprSlots[i].zeroExtended = 0;
	});
	ra.gprSlots[RBX].usable = GetBaseRegisterAddress() == 0;
	const auto& options = CurrentConfig.Cpu.Recompiler;
	// rbp holds the fast-memory base in EE code.
	ra.gprSlots[RBP].usable = !(options.EnableEE && options.EnableFastmem);
}

void mVUmacroReleaseRegs(MicroRegAllocator& ra)
{
	for (int i = 0; i < MicroRegAllocator::XMM_SLOTS; i++)
	{
		if (!HoldsVu0Register(xmmSlots[i]))
			continue;
		const MicroXmmSlot& slot = ra.xmmSlots[i];
		// A partial write goes home now: the EE slot can only hold whole registers.
		if (slot.writeMask != 0 && slot.writeMask != ALL_FIELDS)
			ra.writeBackReg(XmmRegister(i), false);
		if (HoldsVu0Register(xmmSlots[i]) && ra.xmmSlots[i].vfReg <= 0)
			_releaseXMMreg(i);
		if (HoldsVu0Register(xmmSlots[i]))
			xmmSlots[i].needed = 0;
		ra.ForgetXmmSlot(i);
	}
	for (int i = 0; i < MicroRegAllocator::GPR_SLOTS; i++)
	{
		if (ra.gprSlots[i].viReg < 0 && HoldsVu0Register(x86Slots[i]))
			_discardX86reg(i);
		if (HoldsVu0Register(x86Slots[i]))
			x86Slots[i].needed = 0;
		ra.ForgetGprSlot(i);
	}
}

void mVUcompileMacro(std::uint32_t macroClass, bool lower, MacroPasses passes)
{
	MicroVUState& mVU = microVU0;
	const std::uint32_t code = cpuRegs.code;
	// Macro words share the micro words' fields: the upper table takes bits 0-5 as they are, the
	// lower ones sit in the micro lower special table (whose slots 60-63 lead on by bits 6-10).
	const mVUopEntry entry = lower ? mVUlowerSpecialTable[code & 63] : mVUupperTable[code & 63];
	mVUmacroSetup(macroClass);
	bool compile = true;
	if (passes != MacroPasses::Compile)
	{
		entry(mVU, MICRO_PASS_ANALYSE);
		compile = passes == MacroPasses::AnalysisThenCompile || !mVU.compile.pairs[0].lower.lowerNop;
	}
	if (compile)
		entry(mVU, MICRO_PASS_EMIT);
	mVUmacroEnd(macroClass);
}

bool mVUinMacroMode()
{
	return microVU0.macroMode != 0;
}

void mVUmacroReleaseXMMHook(int xmm)
{
	MicroRegAllocator& ra = *microVU0.regAlloc;
	if (!ra.macroMode || xmm < 0 || xmm >= MicroRegAllocator::XMM_SLOTS)
		return;
	if (ra.xmmSlots[xmm].needed || ra.xmmSlots[xmm].vfReg >= 0)
		xmmSlots[xmm].inuse = 0;
	ra.ForgetXmmSlot(xmm);
}

void mVUmacroReleaseX86Hook(int x86reg)
{
	MicroRegAllocator& ra = *microVU0.regAlloc;
	if (!ra.macroMode || x86reg < 0 || x86reg >= MicroRegAllocator::GPR_SLOTS)
		return;
	if (HoldsVu0Register(x86Slots[x86reg]))
		_discardX86reg(x86reg);
	ra.ForgetGprSlot(x86reg);
}

int mVUmacroAllocLqc2Dest()
{
	return _allocVFtoXMMreg(static_cast<int>((cpuRegs.code >> 16) & 31), ACCESS_WRITE);
}

bool mVUisReservedX86reg(int x86reg)
{
	return x86reg == EAX || x86reg == ECX || x86reg == R12;
}
