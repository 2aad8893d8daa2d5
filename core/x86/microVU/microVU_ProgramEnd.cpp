// Where compiled micro code leaves: the end of a program, a T-bit stop, an M-bit or cycle-budget
// exit. The cached registers are written back, the Q/P pipelines settled, the flag instances
// turned into VI16-VI18, TPC stored and the exit dispatcher reached. Also the register save
// around host calls made in the middle of a program.

#include "common/Logging.h"
#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/GeneratedCode.h"
#include "common/emitter/HostCalls.h"
#include "common/emitter/Jumps.h"
#include "common/emitter/Simd.h"
#include "common/emitter/SimdInstructions.h"
#include "core/Config/OlvixConfig.h"
#include "core/VU/VU.h"
#include "core/VU/VUThread.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/microVU/microVU_Compile.h"
#include "core/x86/microVU/microVU_RegAlloc.h"
#include "core/x86/microVU/microVU_Sse.h"
#include "core/x86/microVU/microVU_Xgkick.h"

using namespace x86Emitter;

namespace
{
	// Status instance n lives in element n, so an instance number masked with 3 selects its
	// register directly.
	constexpr RegisterOperand STATUS_FLAG_REGS[4] = {r12d, r13d, r14d, r15d};
	// Cycles the end of a program runs the compile-time pipeline on, so that every pending
	// result retires.
	constexpr std::uint32_t DRAIN_CYCLES = 100;
	// The Windows x64 convention lets a callee write to the 32 bytes above its return address, so
	// saved values must lie beyond them. The same convention leaves rax, rcx, rdx, r8 to r11 and
	// xmm0 to xmm5 to the caller.
	constexpr std::int32_t SHADOW_SPACE = 32;
	constexpr RegisterOperand CALLER_SAVED_GPRS[] = {rax, rcx, rdx, r8, r9, r10, r11};
	constexpr int CALLER_SAVED_XMMS = 6;

	bool OnVuThread(const MicroVUState& mVU)
	{
		return mVU.vuIndex == 1 && mVUvu1OnThread();
	}

	bool SyncHack()
	{
		return CurrentConfig.Gamefixes.VUSyncHack || CurrentConfig.Gamefixes.FullVU0SyncHack;
	}

	// The instance written last: the greatest cycle, ties to the lower instance, none: 0.
	std::uint32_t LatestInstance(const std::int32_t cycles[4])
	{
		// Starting at -1 lets a write at cycle 0 count while negative cycles are passed over. For
		// cycles {3, 7, 7, 1} the result is instance 1.
		std::int32_t best = -1;
		std::uint32_t instance = 0;
		for (std::uint32_t i = 0; i < 4; i++)
		{
			if (cycles[i] > best)
			{
				best = cycles[i];
				instance = i;
			}
		}
		return instance;
	}

	struct FinalInstances
	{
		std::uint32_t s;
		std::uint32_t m;
		std::uint32_t c;
	};

	FinalInstances ByGreatestCycle(const VUFlagCycles& fc)
	{
		return {LatestInstance(fc.statusCycles), LatestInstance(fc.macCycles), LatestInstance(fc.clipCycles)};
	}

	// Used when the program is not ending: the instances come from the state the block was entered
	// with, not from the cycles of its writes.
	FinalInstances ByEntryState(const MicroVUState& mVU)
	{
		const VUPipelineState& entry = mVU.compile.currentBlock->state;
		const auto pick = [&](std::uint32_t bit, std::uint32_t shift) -> std::uint32_t {
			if (entry.exactMatch & bit)
				return 3;
			// Each two-bit field holds a number one above the instance wanted, and 0 wraps to 3.
			// For info 0x64 the fields are 1, 2 and 1, giving status 0, MAC 1 and clip 0.
			return ((static_cast<std::uint32_t>(entry.flagInstanceInfo) >> shift) - 1) & 3;
		};
		return {pick(1, 2), pick(2, 4), pick(4, 6)};
	}

	void EmitResetLastState(const MicroVUState& mVU)
	{
		if (mVU.vuIndex == 0)
			EmitHostCall(&HostThunk<&mVUresetLastStateVU0>::Call);
		else
			EmitHostCall(&HostThunk<&mVUresetLastStateVU1>::Call);
	}

	// xmm15 holds the two Q instances in lanes 0 and 1 and the two P instances in lanes 2 and 3.
	// The chosen instance goes to the VI register and the other to the pending field. The shuffles
	// add up to no change, so code that runs on after a conditional exit finds xmm15 as it was.
	void EmitQpWriteBack(const MicroVUState& mVU, std::uint32_t qInst, std::uint32_t pInst)
	{
		VURegisters& vu = mVUrecord(mVU);
		if (qInst)
			PSHUFD.EmitRegRegImm(xmm15, xmm15, 0xE1);
		EmitMovssStore(RecHomes::At(&vu.VI[VI_Q], 4), xmm15);
		PSHUFD.EmitRegRegImm(xmm15, xmm15, 0xE1);
		EmitMovssStore(RecHomes::At(&vu.pendingQ, 4), xmm15);
		PSHUFD.EmitRegRegImm(xmm15, xmm15, 0xE1);
		if (qInst)
			PSHUFD.EmitRegRegImm(xmm15, xmm15, 0xE1);
		if (mVU.vuIndex != 1)
			return;
		if (pInst)
			PSHUFD.EmitRegRegImm(xmm15, xmm15, 0xB4);
		// For lanes Q0 Q1 P0 P1, 0xC6 gives P0 Q1 Q0 P1, 0x87 then gives P1 Q1 P0 Q0, and 0x27
		// restores the first order. Each store can therefore take lane 0.
		PSHUFD.EmitRegRegImm(xmm15, xmm15, 0xC6);
		EmitMovssStore(RecHomes::At(&vu.VI[VI_P], 4), xmm15);
		PSHUFD.EmitRegRegImm(xmm15, xmm15, 0x87);
		EmitMovssStore(RecHomes::At(&vu.pendingP, 4), xmm15);
		PSHUFD.EmitRegRegImm(xmm15, xmm15, 0x27);
		if (pInst)
			PSHUFD.EmitRegRegImm(xmm15, xmm15, 0xB4);
	}

	void EmitClearBusy(const MicroVUState& mVU)
	{
		if (OnVuThread(mVU))
			return;
		const std::uint32_t busy = mVU.vuIndex ? VPU_STAT_VU1_RUNNING : VPU_STAT_VU0_RUNNING;
		// The AND clears this unit's running bit and leaves the rest of the status word alone.
		EmitAluMemImm(AND, RecHomes::At(&VpuStat(), 4), static_cast<std::int32_t>(~busy));
	}

	// Modes 1 and 2: every pending result retires; a due division flag is merged.
	void EmitDrain(MicroVUState& mVU, std::uint32_t fS, bool clearPair, std::uint32_t& qInst, std::uint32_t& pInst)
	{
		VUPairInfo& pair = mVUcurrentPair(mVU);
		if (clearPair)
		{
			// Cleared before the pipeline advances, so the division-flag test below sees what the
			// drain produced and not what the pair held before.
			pair = {};
			mVU.compile.temp = {};
		}
		mVUadvanceCycles(mVU, DRAIN_CYCLES);
		// The drain is bookkeeping at compile time, so its cycles are taken off the block's count
		// again.
		mVU.compile.cycles -= DRAIN_CYCLES;
		// Read after the advance, since a retiring result can change which instance is current.
		qInst = mVU.qInstance;
		pInst = mVU.pInstance;
		mVU.compile.block.state.xgkickCycles = 0;
		if (pair.divFlagNow)
		{
			pair.sFlag.update = 1;
			pair.sFlag.writeInstance = static_cast<std::uint8_t>(fS);
			// The old division bits must go before the OR, or a flag from an earlier division
			// would stay set beside the new one.
			EmitAluRegImm(AND, STATUS_FLAG_REGS[fS & 3], static_cast<std::int32_t>(MICRO_STATUS_DIV_BITS_CLEAR));
			EmitAluRegMem(OR, STATUS_FLAG_REGS[fS & 3], RecHomes::At(&mVU.divFlagWord, 4));
		}
	}

	// A kick's transfer goes before the program ends: the delayed one when due (for a T-bit stop
	// only from its own pair on), a timed one finished.
	void EmitPendingXgkick(MicroVUState& mVU, bool tBit)
	{
		VUPairInfo& pair = mVUcurrentPair(mVU);
		// With xgkickPc at 0x40, a T-bit stop at 0x38 leaves the kick alone, while one at 0x40 or
		// later emits it. An ordinary end takes a due kick whatever its address.
		if (pair.xgkickNow && (!tBit || mVUpairAddress(mVU) >= pair.xgkickPc))
			mVUemitDelayedXgkick(mVU);
		if (mVU.vuIndex == 1 && CurrentConfig.Gamefixes.XgKickHack)
			mVUemitFlushXgkickSync(mVU);
	}

} // namespace

// The host notification has to be emitted ahead of the jump, because control does not come back
// from the dispatcher to this point.
void mVUemitExitJump(const MicroVUState& mVU, bool tBit)
{
	if (OnVuThread(mVU))
	{
		if (tBit)
			EmitHostCall(&HostThunk<&mVUnotifyTBit>::Call);
		else
			EmitHostCall(&HostThunk<&mVUnotifyEBit>::Call);
	}
	EmitJumpToCodePointer(Condition::Always, mVU.exitDispatcher);
}

// Modes 1 and 2 end the program and drain the pipelines; modes 0 and 1 also emit the jump to the
// dispatcher. Mode 3 writes back and, under a sync hack, zeroes the block's sync cycles. After
// modes 2 and 3 the caller must supply the way out.
void mVUemitProgramEnd(MicroVUState& mVU, const VUFlagCycles& fc, int mode)
{
	const bool ends = mode == 1 || mode == 2;
	const FinalInstances f = ends ? ByGreatestCycle(fc) : ByEntryState(mVU);
	const VUPipelineState saved = mVU.compile.block.state;
	// An end releases the cached registers, since the host call below may overwrite them.
	// Otherwise the allocator's records stay untouched, and code generated afterwards can go on
	// using them.
	if (ends)
		mVUflushAllRegs(*mVU.regAlloc, true);
	else
		mVUwriteBackAllRegs(*mVU.regAlloc);

	std::uint32_t qInst = 0;
	std::uint32_t pInst = 0;
	if (ends)
	{
		EmitDrain(mVU, f.s, true, qInst, pInst);
		EmitPendingXgkick(mVU, false);
		// Q/P in xmm15 and the status flags in r12 to r15 are written back after this call; the
		// Windows x64 convention makes the callee preserve those registers.
		EmitResetLastState(mVU);
	}
	EmitQpWriteBack(mVU, qInst, pInst);
	mVUemitFlagWriteBack(mVU, f.s, f.m, f.c, ends);
	VURegisters& vu = mVUrecord(mVU);
	EmitMovStoreImm(RecHomes::At(&vu.VI[VI_TPC], 4), static_cast<std::int32_t>(mVUpairAddress(mVU)));

	if (mode == 3 || ends)
	{
		if (SyncHack())
			EmitMovStoreImm(RecHomes::At(&vu.blockSyncCycles, 4), 0);
	}
	if (ends)
		EmitClearBusy(mVU);
	if (mode == 0 || mode == 1)
		mVUemitExitJump(mVU, false);
	// Draining altered the compile-time state, so the copy taken on entry is put back for whatever
	// is compiled next.
	mVU.compile.block.state = saved;
}

void mVUemitTBitProgramEnd(MicroVUState& mVU, const VUFlagCycles& fc, int mode)
{
	const FinalInstances f = ByGreatestCycle(fc);
	const VUPipelineState saved = mVU.compile.block.state;
	// Stores without changing the allocator's records, as the path that does not stop still relies
	// on the cached registers.
	mVUwriteBackAllRegs(*mVU.regAlloc);
	std::uint32_t qInst = 0;
	std::uint32_t pInst = 0;
	// The stop is conditional: the pair's record stays as the running-on path needs it.
	const VUPairInfo kept = mVUcurrentPair(mVU);
	EmitDrain(mVU, f.s, false, qInst, pInst);
	EmitPendingXgkick(mVU, true);
	{
		VUPairInfo& pair = mVUcurrentPair(mVU);
		// The drain and the kick above worked on the live record; the running-on path still has to
		// see its own kick fields.
		pair.xgkickNow = kept.xgkickNow;
		pair.xgkickPc = kept.xgkickPc;
	}
	EmitResetLastState(mVU);
	EmitQpWriteBack(mVU, qInst, pInst);
	mVUemitFlagWriteBack(mVU, f.s, f.m, f.c, true);
	VURegisters& vu = mVUrecord(mVU);
	if (SyncHack())
		EmitMovStoreImm(RecHomes::At(&vu.blockSyncCycles, 4), 0);
	EmitMovStoreImm(RecHomes::At(&vu.VI[VI_TPC], 4), static_cast<std::int32_t>(mVUpairAddress(mVU)));
	EmitClearBusy(mVU);
	if (mode == 1)
		mVUemitExitJump(mVU, true);
	mVU.compile.block.state = saved;
}

void mVUwriteBackAllRegs(MicroRegAllocator& ra)
{
	VURegisters& vu = ra.cachedVu ? vu1Regs : vu0Regs;
	for (int i = 0; i < MicroRegAllocator::XMM_SLOTS; i++)
	{
		const MicroXmmSlot& slot = ra.xmmSlots[i];
		// Temporaries (-1) and VF0 have no home to be stored in, and a zero mask means memory is
		// already current.
		if (slot.vfReg < 1 || slot.writeMask == 0)
			continue;
		const RegisterOperand reg{16, i};
		if (slot.vfReg == MICRO_REG_I)
			EmitMovssStore(RecHomes::At(&vu.VI[VI_I], 4), reg);
		else if (slot.vfReg == MICRO_REG_ACC)
			mVUemitStoreMasked(reg, RecHomes::At(&vu.ACC, 16), slot.writeMask, true);
		else
			mVUemitStoreMasked(reg, RecHomes::At(&vu.VF[slot.vfReg], 16), slot.writeMask, true);
	}
	for (int i = 0; i < MicroRegAllocator::GPR_SLOTS; i++)
	{
		const MicroGprSlot& slot = ra.gprSlots[i];
		// Only VI0 to VI15 are stored here, as 16-bit values; a dirty temporary is skipped.
		if (slot.dirty && slot.viReg >= 0 && slot.viReg < 16)
			EmitMovStore(RecHomes::At(&vu.VI[slot.viReg], 2), RegisterOperand{2, i});
	}
}

void mVUflushAllRegs(MicroRegAllocator& ra, bool release)
{
	VURegisters& vu = ra.cachedVu ? vu1Regs : vu0Regs;
	for (int i = 0; i < MicroRegAllocator::XMM_SLOTS; i++)
	{
		// A fully written register can stay cached as a clean copy after this, while a partly
		// written one is forgotten.
		ra.writeBackReg(RegisterOperand{16, i}, true);
		if (release)
			ra.xmmSlots[i] = {-1, 0, 0, 0, 0};
	}
	for (int i = 0; i < MicroRegAllocator::GPR_SLOTS; i++)
	{
		MicroGprSlot& slot = ra.gprSlots[i];
		if (slot.dirty)
		{
			if (slot.viReg >= 0 && slot.viReg < 16)
				EmitMovStore(RecHomes::At(&vu.VI[slot.viReg], 2), RegisterOperand{2, i});
			slot.dirty = 0;
		}
		if (release)
		{
			// The fields are reset one at a time so that the slot's usable setting survives.
			slot.viReg = -1;
			slot.lastUse = 0;
			slot.needed = 0;
			slot.dirty = 0;
			slot.zeroExtended = 0;
		}
	}
}

void mVUnotifyEBit()
{
	vu1Thread.RaiseVu1End();
}

void mVUnotifyTBit()
{
	vu1Thread.RaiseVu1Interrupt();
}

namespace
{
	struct HostCallSave
	{
		std::uint32_t gprs = 0;
		int pushes = 0;
		std::uint32_t xmms = 0;
		int xmmCount = 0;

		// The padding makes pushes and frame together a multiple of 16, provided rsp was aligned
		// before the first push. Three pushes and two xmm registers give 32 + 8 + 32 = 72 bytes,
		// and with the 24 pushed that is 96.
		std::int32_t FrameBytes() const { return 16 * xmmCount + 8 * (pushes % 2) + SHADOW_SPACE; }
	};

	HostCallSave SaveSetOf(const MicroRegAllocator& ra)
	{
		HostCallSave save;
		for (std::uint32_t k = 0; k < std::size(CALLER_SAVED_GPRS); k++)
		{
			const MicroGprSlot& slot = ra.gprSlots[CALLER_SAVED_GPRS[k].id];
			// A general register is saved when it caches a VI register or is in use as a
			// temporary. The xmm test below looks at the cached VF register alone.
			if (slot.viReg >= 0 || slot.needed)
			{
				save.gprs |= 1u << k;
				save.pushes++;
			}
		}
		for (int i = 0; i < CALLER_SAVED_XMMS; i++)
		{
			if (ra.xmmSlots[i].vfReg >= 0)
			{
				save.xmms |= 1u << i;
				save.xmmCount++;
			}
		}
		return save;
	}

	MemoryOperand StackSlot(std::int32_t displacement)
	{
		MemoryOperand mem = MakeIndirectFromParts(rsp, noReg, 0, displacement);
		mem.operandSize = 16;
		return mem;
	}
} // namespace

void mVUsaveHostCallRegs(MicroRegAllocator& ra)
{
	const HostCallSave save = SaveSetOf(ra);
	for (std::uint32_t k = 0; k < std::size(CALLER_SAVED_GPRS); k++)
	{
		if (save.gprs & (1u << k))
			EmitPush(CALLER_SAVED_GPRS[k]);
	}
	EmitAluRegImm(SUB, rsp, save.FrameBytes());
	int slot = 0;
	for (int i = 0; i < CALLER_SAVED_XMMS; i++)
	{
		if (save.xmms & (1u << i))
			EmitMovXmmStore(MOVAPS, StackSlot(SHADOW_SPACE + 16 * slot++), RegisterOperand{16, i});
	}
}

void mVUrestoreHostCallRegs(MicroRegAllocator& ra)
{
	// The set is worked out again rather than remembered, so the allocator's slots must not change
	// between save and restore; otherwise the frame size and the pops would not match.
	const HostCallSave save = SaveSetOf(ra);
	// Counts down to mirror the save: with xmm1 and xmm4 saved at offsets 32 and 48, xmm4 is
	// loaded from 48 first, then xmm1 from 32.
	int slot = save.xmmCount;
	for (int i = CALLER_SAVED_XMMS; i-- > 0;)
	{
		if (save.xmms & (1u << i))
			EmitMovXmmLoad(MOVAPS, RegisterOperand{16, i}, StackSlot(SHADOW_SPACE + 16 * --slot));
	}
	EmitAluRegImm(ADD, rsp, save.FrameBytes());
	// Pops run in the reverse of the push order, after the frame is gone and rsp points at the
	// last pushed register.
	for (std::uint32_t k = static_cast<std::uint32_t>(std::size(CALLER_SAVED_GPRS)); k-- > 0;)
	{
		if (save.gprs & (1u << k))
			EmitPop(CALLER_SAVED_GPRS[k]);
	}
}
