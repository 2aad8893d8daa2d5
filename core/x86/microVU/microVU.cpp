/*
 * Manages everything around the microVU's compiled blocks: each VU's code area, the way in and out
 * of generated code, and the lifetime of cached programs. A reset must come first, since it emits
 * the dispatchers and creates the program lists. Execute then goes through Run into the start
 * dispatcher, which calls Enter for the block's address and jumps there; the exit dispatcher calls
 * Leave, which books the cycles and may request a reset that Run carries out. VU0 and VU1 share
 * this code through two MicroVUState records, with exceptions for VU1 on its own thread.
 */
#include "core/x86/microVU/microVU.h"

#include "common/Assertions.h"
#include "common/Logging.h"
#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/HostCalls.h"
#include "common/emitter/Jumps.h"
#include "common/emitter/Output.h"
#include "common/emitter/ScopedFrame.h"
#include "common/emitter/Simd.h"
#include "common/emitter/SimdInstructions.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/VMManager/SaveState.h"
#include "core/VU/VU.h"
#include "core/VU/VUThread.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/microVU/microVU_ProgramCache.h"
#include "core/x86/microVU/microVU_RegAlloc.h"
#include "core/x86/microVU/microVU_Sse.h"

#include <algorithm>
#include <cstring>

using namespace x86Emitter;

recMicroVU0 CpuMicroVU0;
recMicroVU1 CpuMicroVU1;

MicroCompileHook mVUcompileBlockHook = nullptr;
const void* mVUwaitCallTargetForTest = nullptr;
// Zero means the whole area; other values can only shrink it, since AreaSize clamps them to the
// real size.
std::size_t mVUcodeAreaSizeForTest = 0;

// Each record outlives its programs: s_instanceLifetime below is constructed later, so it is
// destroyed earlier.
MicroVUState microVU0 = {};
MicroVUState microVU1 = {};

namespace
{
	constexpr std::uint32_t VU1_FORCE_FINISH_CYCLES = 3000000;
	// Extra EE cycles after a run are charged for at most this many run cycles.
	constexpr std::int32_t CYCLE_SKIP_RUN_LIMIT = 3000;
	// The base register holds the record address plus this, so that short displacements reach
	// both ends of the record.
	constexpr std::uint64_t BASE_REGISTER_OFFSET = 144;

	// Pushed by the wait routine, in this order: the caller-saved general registers other than
	// rcx (which the routine's contract gives up) and rsp.
	constexpr RegisterOperand WAIT_SAVED_GPRS[] = {rax, rdx, r8, r9, r10, r11};
	constexpr std::int32_t WAIT_SAVED_XMMS = 6;
	constexpr std::int32_t SHADOW_SPACE = 32;

	MemoryOperand At(RegisterOperand base, std::int32_t displacement, std::uint32_t size)
	{
		MemoryOperand mem = MakeIndirectFromParts(base, noReg, 0, displacement);
		mem.operandSize = size;
		return mem;
	}

	VURegisters& Record(const MicroVUState& mVU)
	{
		return mVU.vuIndex ? vu1Regs : vu0Regs;
	}

	ConsoleColour CacheColour(const MicroVUState& mVU)
	{
		return static_cast<ConsoleColour>(static_cast<int>(ConsoleColour::Magenta) + static_cast<int>(mVU.vuIndex));
	}

	// Must agree with the register that generated code really holds as its base. On its own thread
	// VU1 is addressed around its own record, otherwise both VUs use cpuRegs.
	std::uint64_t BaseAddressFor(const MicroVUState& mVU)
	{
		if (mVU.vuIndex == 1 && mVUvu1OnThread())
			return reinterpret_cast<std::uint64_t>(&vu1Regs) + BASE_REGISTER_OFFSET;
		return reinterpret_cast<std::uint64_t>(&cpuRegs) + BASE_REGISTER_OFFSET;
	}

	MemoryLayout::Block AreaOf(const MicroVUState& mVU)
	{
		return mVU.vuIndex ? MemoryLayout::MICRO_VU1_RECOMPILER_CACHE : MemoryLayout::MICRO_VU0_RECOMPILER_CACHE;
	}

	std::size_t AreaSize(const MicroVUState& mVU)
	{
		const std::size_t full = AreaOf(mVU).size;
		return mVUcodeAreaSizeForTest != 0 ? std::min(mVUcodeAreaSizeForTest, full) : full;
	}

	// Generated code addresses the records and constants absolutely: as rip-relative operands
	// from anywhere in the area, which only reach 2 GB. Check it once per reset rather than
	// emit wrong displacements.
	void CheckReach(const MicroVUState& mVU, const void* target, std::size_t size, const char* what)
	{
		// The largest positive 32-bit displacement.
		constexpr std::int64_t REACH = 0x7fffffffLL;
		const auto address = reinterpret_cast<std::int64_t>(target);
		const auto begin = reinterpret_cast<std::int64_t>(mVU.codeAreaStart);
		const std::int64_t end = begin + static_cast<std::int64_t>(AreaOf(mVU).size);
		const std::int64_t last = address + static_cast<std::int64_t>(size);
		// The worst case is the far end of the area against the far end of the target: end -
		// address when the target lies below, last - begin when it lies above. With a 16 MB area
		// and a small target 1 GB above its start, the second is about 0x40000000 and passes.
		if (std::max(end - address, last - begin) > REACH)
		{
			Logging::InfoErrorPrintf("microVU%u: %s is out of reach of the code area", mVU.vuIndex, what);
			KVEX_FAIL_MSG("microVU record or constant out of reach of generated code");
		}
	}

	void CheckReachOfEverything(const MicroVUState& mVU)
	{
		CheckReach(mVU, &cpuRegs, sizeof(cpuRegs), "cpuRegs");
		CheckReach(mVU, &vu0Regs, sizeof(vu0Regs), "VU0 record");
		CheckReach(mVU, &vu1Regs, sizeof(vu1Regs), "VU1 record");
		CheckReach(mVU, &microVU0, sizeof(microVU0), "microVU0 state");
		CheckReach(mVU, &microVU1, sizeof(microVU1), "microVU1 state");
		CheckReach(mVU, &CurrentConfig, sizeof(CurrentConfig), "configuration");
		CheckReach(mVU, &mVUconstants, sizeof(mVUconstants), "constants");
	}

	// Returns a reference because the dispatcher embeds the address of the word, not its value.
	const std::uint32_t& VuControlWord(std::uint32_t vuIndex)
	{
		return vuIndex ? CurrentConfig.Cpu.Vu1ControlWord : CurrentConfig.Cpu.Vu0ControlWord;
	}

	// Emits one function in two halves that share a stack frame. Blocks run between the halves, so
	// they must reach exitDispatcher by a jump with rsp as the start half left it; a call would
	// shift the stack.
	void EmitStartExitDispatchers(MicroVUState& mVU)
	{
		const VURegisters& vu = Record(mVU);
		// Decided once, at emission. A later change of the control words that alters this answer
		// takes effect only after another reset.
		const bool switchMxcsr = mVUneedsMxcsrSwitch(mVU.vuIndex);

		mVU.startDispatcher = GetOutputPointer();
		{
			ScopedFrame frame(false, true, 0);
			// ecx and edx still hold the start pc and the cycles.
			if (mVU.vuIndex == 0)
				EmitHostCall(&HostThunk<&mVUenterVU0>::Call);
			else
				EmitHostCall(&HostThunk<&mVUenterVU1>::Call);
			// Loaded after the host call, so that the program search still runs with the host's
			// control word. From here to the jump nothing may touch rax, which holds the block
			// address that call returned.
			if (switchMxcsr)
				EmitLdmxcsr(RecHomes::At(&VuControlWord(mVU.vuIndex), 4));

			// vuQPReg = {Q, pending Q, P, P}; VU1 also keeps its pending P in lane 3.
			EmitMovXmmLoad(MOVAPS, xmm0, RecHomes::At(&vu.VI[VI_P], 16));
			EmitMovXmmLoad(MOVAPS, xmm15, RecHomes::At(&vu.VI[VI_Q], 16));
			EmitMovdLoad(xmm1, RecHomes::At(&vu.pendingQ, 4));
			// Leaves {Q, Q, P, P}: the low two lanes come from xmm15, the high two from xmm0.
			EmitShufps(xmm15, xmm15, xmm0, 0x00);
			// MOVSS writes only lane 0, so 0xE1 swaps lanes 0 and 1, the pending Q goes in, and
			// the same shuffle swaps them back, giving {Q, pending Q, P, P}.
			PSHUFD.EmitRegRegImm(xmm15, xmm15, 0xE1);
			EmitMovssRegReg(xmm15, xmm15, xmm1);
			PSHUFD.EmitRegRegImm(xmm15, xmm15, 0xE1);
			if (mVU.vuIndex == 1)
			{
				EmitMovdLoad(xmm1, RecHomes::At(&vu.pendingP, 4));
				// 0x1B reverses all four lanes: {P, P, pending Q, Q}. Lane 0 is then replaced by
				// the pending P, and the second reversal gives {Q, pending Q, P, pending P}.
				PSHUFD.EmitRegRegImm(xmm15, xmm15, 0x1B);
				EmitMovssRegReg(xmm15, xmm15, xmm1);
				PSHUFD.EmitRegRegImm(xmm15, xmm15, 0x1B);
			}

			// The four MAC and four clip flag copies move from the VU record to the microVU state
			// in one aligned load and store each.
			EmitMovXmmLoad(MOVAPS, xmm0, RecHomes::At(vu.microMacCopies, 16));
			EmitMovXmmStore(MOVAPS, RecHomes::At(mVU.macFlagInstances, 16), xmm0);
			EmitMovXmmLoad(MOVAPS, xmm0, RecHomes::At(vu.microClipCopies, 16));
			EmitMovXmmStore(MOVAPS, RecHomes::At(mVU.clipFlagInstances, 16), xmm0);
			// Callee-saved registers, so the four status flag instances survive host calls made
			// while a block runs.
			constexpr RegisterOperand statusFlagRegs[] = {r12d, r13d, r14d, r15d};
			for (int i = 0; i < 4; i++)
				EmitMovLoad(statusFlagRegs[i], RecHomes::At(&vu.microStatusCopies[i], 4));
			JMP.EmitThroughRegister(rax);

			mVU.exitDispatcher = GetOutputPointer();
			// The host control word comes back before mVUleaveVU0 or mVUleaveVU1 runs, so that C++
			// code does not execute with the VU's rounding and denormal settings.
			if (switchMxcsr)
				EmitLdmxcsr(RecHomes::At(&CurrentConfig.Cpu.FpuControlWord, 4));
			if (mVU.vuIndex == 0)
				EmitHostCall(&HostThunk<&mVUleaveVU0>::Call);
			else
				EmitHostCall(&HostThunk<&mVUleaveVU1>::Call);
		}
		EmitRet();
	}

	// Lets generated code wait for the VU1 thread without spilling its live registers first: apart
	// from rcx, the caller-saved general registers and xmm0-xmm5 come back unchanged.
	void EmitWaitVuThreadRoutine(MicroVUState& mVU)
	{
		mVU.waitVuThreadRoutine = GetOutputPointer();
		// With six pushes the frame is 32 + 96 + 8 = 136 bytes. Together with the 8-byte return
		// address and 48 pushed bytes that makes 192, a multiple of 16, as both the call and the
		// MOVAPS saves require.
		constexpr std::int32_t pushes = static_cast<std::int32_t>(std::size(WAIT_SAVED_GPRS));
		// After the return address and an even number of pushes rsp is 8 off the boundary.
		constexpr std::int32_t frameBytes = SHADOW_SPACE + WAIT_SAVED_XMMS * 16 + (pushes % 2 == 0 ? 8 : 0);
		for (const RegisterOperand& reg : WAIT_SAVED_GPRS)
			EmitPush(reg);
		EmitAluRegImm(SUB, rsp, frameBytes);
		// The saves start above the 32 bytes of shadow space, which the callee may overwrite.
		for (std::int32_t n = 0; n < WAIT_SAVED_XMMS; n++)
			EmitMovXmmStore(MOVAPS, At(rsp, SHADOW_SPACE + 16 * n, 16), RegisterOperand{16, n});
		if (mVUwaitCallTargetForTest)
			EmitHostCall(mVUwaitCallTargetForTest);
		else
			EmitHostCall(&HostThunk<&mVUwaitVuThreadCallback>::Call);
		for (std::int32_t n = WAIT_SAVED_XMMS; n-- > 0;)
			EmitMovXmmLoad(MOVAPS, RegisterOperand{16, n}, At(rsp, SHADOW_SPACE + 16 * n, 16));
		EmitAluRegImm(ADD, rsp, frameBytes);
		// Pops run in reverse order of the pushes, or the registers would come back exchanged.
		for (std::size_t i = std::size(WAIT_SAVED_GPRS); i-- > 0;)
			EmitPop(WAIT_SAVED_GPRS[i]);
		EmitRet();
	}

	// rax points at a 16-byte aligned state; rdx and xmm0-xmm5 are changed.
	void EmitCopyStateRoutine(MicroVUState& mVU)
	{
		// Six 16-byte moves cover the 96 bytes of a VUPipelineState. The unaligned store means
		// lastPipelineState needs no particular alignment; only the source does.
		mVU.copyStateRoutine = GetOutputPointer();
		EmitLoadHostAddress(rdx, reinterpret_cast<std::uint64_t>(&mVU.lastPipelineState));
		for (std::int32_t n = 0; n < 6; n++)
			EmitMovXmmLoad(MOVAPS, RegisterOperand{16, n}, At(rax, 16 * n, 16));
		for (std::int32_t n = 0; n < 6; n++)
			EmitMovXmmStore(MOVUPS, At(rdx, 16 * n, 16), RegisterOperand{16, n});
		EmitRet();
	}

	// eax = 0 when the 96 bytes at rcx and rdx are equal; leaves early when the first 32 differ.
	void EmitCompareStateRoutine(MicroVUState& mVU)
	{
		mVU.compareStateRoutine = GetOutputPointer();
		// Turns each equal dword into all ones. Both pointers must be 16-byte aligned, because
		// MOVAPS and the memory form of PCMPEQD fault otherwise.
		const auto compareInto = [](RegisterOperand reg, std::int32_t offset) {
			EmitMovXmmLoad(MOVAPS, reg, At(rcx, offset, 16));
			PCMPEQD.EmitRegMem(reg, At(rdx, offset, 16));
		};
		compareInto(xmm0, 0);
		compareInto(xmm1, 16);
		PAND.EmitRegReg(xmm0, xmm1);
		EmitMovmskps(eax, xmm0);
		// Four equal lanes give the mask 0xF, which becomes 0 and sets the zero flag for the jump.
		// If only the third dword differs the mask is 0xB and eax leaves as 4.
		EmitAluRegImm(XOR, eax, 0xF);
		std::uint8_t* const differs = EmitJnzRel8();
		compareInto(xmm0, 32);
		compareInto(xmm1, 48);
		PAND.EmitRegReg(xmm0, xmm1);
		compareInto(xmm1, 64);
		compareInto(xmm2, 80);
		PAND.EmitRegReg(xmm1, xmm2);
		PAND.EmitRegReg(xmm0, xmm1);
		EmitMovmskps(eax, xmm0);
		EmitAluRegImm(XOR, eax, 0xF);
		SetJump8Target(differs);
		EmitRet();
	}

	// The output end is the real end of the usable area, beyond codeLimit, so a compile that
	// crosses the limit still has the margin to finish in.
	void SetEmitterFor(const MicroVUState& mVU)
	{
		SetBaseRegisterAddress(BaseAddressFor(mVU));
		SetOutputEndPointer(mVU.codeAreaStart + AreaSize(mVU));
	}

	std::uint8_t* Enter(MicroVUState& mVU, std::uint32_t startPc, std::uint32_t cycles)
	{
		// A start address outside micro memory only warns; the mask below wraps it and aligns it
		// to an 8-byte pair. With 4 KB of memory the mask is 0xFF8 and 0x1008 becomes 0x008.
		if (startPc >= mVU.microMemSize)
			Logging::VerboseWarningPrintf("microVU%x Warning: startPC = 0x%x, cycles = 0x%x", mVU.vuIndex, startPc, cycles);
		// Leave works out the cycles run from these two, so both must hold the full budget before
		// any block executes.
		mVU.totalCycles = static_cast<std::int32_t>(cycles);
		mVU.cyclesLeft = static_cast<std::int32_t>(cycles);
		SetEmitterFor(mVU);
		SetOutputPointer(mVU.codeWritePtr);
		return mVUsearchProgram(mVU, startPc & (mVU.microMemSize - 8), mVU.lastPipelineState);
	}

	void Leave(MicroVUState& mVU)
	{
		// Blocks compiled during the run have moved the output pointer; the next Enter continues
		// writing from here.
		std::uint8_t* const output = GetOutputPointer();
		mVU.codeWritePtr = output;
		// Only a request is recorded, because this function returns into the exit dispatcher,
		// which lies in the very area a reset would overwrite.
		if ((output < mVU.codeStart || output >= mVU.codeLimit) && !mVU.resetPending)
		{
			Logging::InfoColourPrintf(CacheColour(mVU), "microVU%d: Program cache limit reached.", static_cast<int>(mVU.vuIndex));
			mVU.resetPending = 1;
		}

		// Overshoot is not charged: of 256 cycles, 56 left means 200 were run, while -12 left
		// counts as 256. cyclesLeft then holds the cycles run, no longer a remainder.
		const std::int32_t run = mVU.totalCycles - std::max(mVU.cyclesLeft, 0);
		mVU.cyclesLeft = run;
		Record(mVU).cycle += static_cast<std::uint64_t>(static_cast<std::int64_t>(run));
		// On its own thread VU1 must not advance cpuRegs or the VU0 record, which belong to the EE
		// side.
		if (mVU.vuIndex == 1 && mVUvu1OnThread())
			return;
		// With EECycleSkip at 1, a run of 5000 cycles adds 3000. Both counters below get the same
		// amount, so the EE and VU0 keep their distance.
		const std::int64_t skip = static_cast<std::int64_t>(std::min(run, CYCLE_SKIP_RUN_LIMIT)) * CurrentConfig.Speedhacks.EECycleSkip;
		if (skip != 0)
		{
			cpuRegs.cycle += static_cast<std::uint64_t>(skip);
			vu0Regs.cycle += static_cast<std::uint64_t>(skip);
		}
	}

	// While cacheCleared is set the state is left alone, including one that a save state has
	// loaded since the clear.
	void ResetLastState(MicroVUState& mVU)
	{
		if (mVU.cacheCleared == 0)
			mVU.lastPipelineState = {};
	}

	// TPC is an instruction index between runs and a byte address during one.
	void Run(MicroVUState& mVU, std::uint32_t cycles)
	{
		VURegisters& vu = Record(mVU);
		// For example, instruction index 0x10 becomes byte address 0x80, which is also what the
		// dispatcher receives as start pc.
		vu.VI[VI_TPC].UL <<= 3;
		reinterpret_cast<MicroStartDispatcherFn>(const_cast<std::uint8_t*>(mVU.startDispatcher))(vu.VI[VI_TPC].UL, cycles);
		vu.VI[VI_TPC].UL >>= 3;
		// A full area is reset only now that the exit dispatcher has returned. The program goes on
		// from the state the run stopped in, which the reset must not forget.
		if (mVU.resetPending)
		{
			const VUPipelineState continueFrom = mVU.lastPipelineState;
			mVUresetInstance(mVU);
			mVU.lastPipelineState = continueFrom;
		}
	}

	// Drops the shortcuts to programs but frees none of them: they stay in programLists until a
	// reset. Repeated clears return at once while cacheCleared is still set.
	void Clear(MicroVUState& mVU)
	{
		if (mVU.cacheCleared != 0)
			return;
		mVU.cacheCleared = 1;
		mVU.lastPipelineState = {};
		// One reference per 8-byte instruction pair, hence half the word count.
		std::fill_n(mVU.quickRefs, mVU.programWords / 2, ProgramQuickRef{});
	}

	void FreeBlockList(VUBlockNode* node)
	{
		while (node)
		{
			VUBlockNode* const next = node->next;
			delete[] node->block.jumpCache;
			delete node;
			node = next;
		}
	}

	// The slot count must match the VU the program was compiled for, one slot per instruction
	// pair. Blocks sit in two separate lists per table, and both have to be walked.
	void FreeProgram(CachedMicroProgram* program, std::uint32_t slots)
	{
		for (std::uint32_t i = 0; i < slots; i++)
		{
			BlockVariantTable* const table = program->blockTables[i];
			if (!table)
				continue;
			FreeBlockList(table->quickHead);
			FreeBlockList(table->exactHead);
			delete table;
			program->blockTables[i] = nullptr;
		}
		delete program->ranges;
		delete program;
	}

	// Empties the list and gives back its storage, but keeps the list object for the next
	// programs.
	void FreeProgramsOf(MicroVUState& mVU, MicroProgramList& list)
	{
		for (CachedMicroProgram* program : list)
			FreeProgram(program, mVU.programWords / 2);
		list.clear();
		list.shrink_to_fit();
	}

	void InitInstance(MicroVUState& mVU, std::uint32_t vuIndex)
	{
		mVU.vuIndex = vuIndex;
		mVU.microMemSize = vuIndex ? VU1_MEMORY_SIZE : VU0_MEMORY_SIZE;
		mVU.programWords = mVU.microMemSize / 4;
		// Works as a wrap mask only because the memory size is a power of two: 16 KB gives 4096
		// words and the mask 0xFFF.
		mVU.programWordMask = mVU.programWords - 1;
		mVU.regAlloc = new MicroRegAllocator(static_cast<std::int32_t>(vuIndex));
	}

	// The records are set up before anything can reset them and torn down at process exit.
	struct InstanceLifetime
	{
		InstanceLifetime()
		{
			InitInstance(microVU0, 0);
			InitInstance(microVU1, 1);
		}
		~InstanceLifetime()
		{
			for (MicroVUState* mVU : {&microVU0, &microVU1})
			{
				mVUfreeAllPrograms(*mVU);
				delete mVU->regAlloc;
				mVU->regAlloc = nullptr;
			}
		}
	};
	const InstanceLifetime s_instanceLifetime;
} // namespace

MicroVUState& mVUstate(std::uint32_t vuIndex)
{
	return vuIndex ? microVU1 : microVU0;
}

// The thread setting counts only while the VU1 recompiler is enabled.
bool mVUvu1OnThread()
{
	return CurrentConfig.Cpu.Recompiler.EnableVU1 && CurrentConfig.Speedhacks.vuThread;
}

bool mVUneedsMxcsrSwitch(std::uint32_t vuIndex)
{
	// Equal words are no reason to skip the load here: without it the program would run with
	// whatever control word its thread happens to have.
	if (vuIndex == 1 && mVUvu1OnThread())
		return true;
	return VuControlWord(vuIndex) != CurrentConfig.Cpu.FpuControlWord;
}

// Rebuilds the instance from the start of its area: routines first, then empty program lists. All
// earlier block addresses become invalid, so no generated code of this VU may be executing.
void mVUresetInstance(MicroVUState& mVU)
{
	if (mVUvu1OnThread())
	{
		Logging::VerboseWarningPrintf("mVU Reset");
		// Let a running VU1 program finish before its code goes away. The recompiler can only
		// run once it has been reset.
		if ((VpuStat() & VPU_STAT_VU1_RUNNING) && CpuVU1 && (CpuVU1 != &CpuMicroVU1 || microVU1.startDispatcher))
			CpuVU1->Execute(VU1_FORCE_FINISH_CYCLES);
		VpuStat() &= ~VPU_STAT_VU1_RUNNING;
	}

	mVU.codeAreaStart = MemCodeRegionOffsetToPtr(AreaOf(mVU).offset);
	KVEX_ASSERT_MSG(mVU.codeAreaStart != nullptr, "microVU reset without a host memory reservation");
	// VU0's data-memory addresses reach VU1's registers as a distance in quadwords from VU0 data
	// memory: both must sit on 16-byte boundaries for it to be whole.
	KVEX_ASSERT_MSG(mVU.vuIndex != 0 || (reinterpret_cast<std::uintptr_t>(vu0Regs.dataMem) % 16 == 0 &&
											   reinterpret_cast<std::uintptr_t>(&vu1Regs) % 16 == 0),
		"VU0 data memory and VU1's registers must be 16-byte aligned");
	// Covers builds in which the assertion does not stop execution; the instance then stays
	// without new dispatchers.
	if (!mVU.codeAreaStart)
		return;
	CheckReachOfEverything(mVU);

	SetEmitterFor(mVU);
	SetOutputPointer(mVU.codeAreaStart);
	EmitStartExitDispatchers(mVU);
	EmitWaitVuThreadRoutine(mVU);
	EmitCopyStateRoutine(mVU);
	EmitCompareStateRoutine(mVU);

	Record(mVU).blockSyncCycles = 0;
	mVU.lastPipelineState = {};
	// Analysis records left by earlier compiles must not reach the next one.
	std::memset(mVU.compile.pairs, 0, sizeof(mVU.compile.pairs));
	mVU.currentProgram = nullptr;
	mVU.programCount = 0;
	mVU.cacheCleared = 1;
	mVU.resetPending = 0;
	// Programs begin right after the shared routines, which therefore last until the next reset.
	mVU.codeStart = GetOutputPointer();
	mVU.codeWritePtr = mVU.codeStart;
	const std::size_t size = AreaSize(mVU);
	// Capping the margin at a quarter keeps three quarters usable even in a very small test area,
	// where the full margin could exceed the size.
	const std::size_t margin = std::min(MICRO_CODE_LIMIT_MARGIN, size / 4);
	mVU.codeLimit = mVU.codeAreaStart + size - margin;

	for (std::uint32_t i = 0; i < mVU.programWords / 2; i++)
	{
		// The first reset, or one after a shutdown, creates the lists; later ones reuse them and
		// free the programs inside.
		if (!mVU.programLists[i])
			mVU.programLists[i] = new MicroProgramList();
		else
			FreeProgramsOf(mVU, *mVU.programLists[i]);
		mVU.quickRefs[i] = {};
	}
}

// Can be called repeatedly, as Shutdown, the destructors and process exit may do: lists already
// released are null and skipped. A reset creates them again.
void mVUfreeAllPrograms(MicroVUState& mVU)
{
	for (std::uint32_t i = 0; i < mVU.programWords / 2; i++)
	{
		if (!mVU.programLists[i])
			continue;
		FreeProgramsOf(mVU, *mVU.programLists[i]);
		delete mVU.programLists[i];
		mVU.programLists[i] = nullptr;
		// No reference may outlive the programs it points to.
		mVU.quickRefs[i] = {};
	}
	mVU.currentProgram = nullptr;
}

std::uint8_t* mVUenterVU0(std::uint32_t startPc, std::uint32_t cycles)
{
	return Enter(microVU0, startPc, cycles);
}

std::uint8_t* mVUenterVU1(std::uint32_t startPc, std::uint32_t cycles)
{
	return Enter(microVU1, startPc, cycles);
}

void mVUleaveVU0()
{
	Leave(microVU0);
}

void mVUleaveVU1()
{
	Leave(microVU1);
}

void mVUresetLastStateVU0()
{
	ResetLastState(microVU0);
}

void mVUresetLastStateVU1()
{
	ResetLastState(microVU1);
}

// Reads the test target on every call, whereas the emitted wait routine fixed its choice of target
// when the area was last reset.
void mVUwaitVuThreadCallback()
{
	if (mVUwaitCallTargetForTest)
		reinterpret_cast<void(KVEX_MS_ABI*)()>(const_cast<void*>(mVUwaitCallTargetForTest))();
	else
		vu1Thread.WaitUntilIdle();
}

recMicroVU0::~recMicroVU0()
{
	mVUfreeAllPrograms(microVU0);
}

void recMicroVU0::Shutdown()
{
	mVUfreeAllPrograms(microVU0);
}

void recMicroVU0::ResetRecompiler()
{
	mVUresetInstance(microVU0);
}

void recMicroVU0::Execute(std::uint32_t cycles)
{
	// Cleared even when VU0 is not running and nothing else happens.
	vu0Regs.runFlags &= ~VU_RUN_M_BIT;
	if (!(VpuStat() & VPU_STAT_VU0_RUNNING))
		return;
	Run(microVU0, cycles);
	if (vu0Regs.runFlags & VU_RUN_INTERRUPT)
	{
		// Cleared before raising, so one request from the program gives one interrupt.
		vu0Regs.runFlags &= ~VU_RUN_INTERRUPT;
		RaiseIntcInterrupt(INTC_VU0);
	}
}

// The address and size are ignored: a write anywhere in micro memory drops every quick reference
// of this VU.
void recMicroVU0::Clear(std::uint32_t, std::uint32_t)
{
	::Clear(microVU0);
}

recMicroVU1::~recMicroVU1()
{
	// The VU1 thread may still be executing these programs, so it has to be idle before they are
	// freed.
	mVUwaitVuThreadCallback();
	mVUfreeAllPrograms(microVU1);
}

void recMicroVU1::Shutdown()
{
	mVUwaitVuThreadCallback();
	mVUfreeAllPrograms(microVU1);
}

void recMicroVU1::ResetRecompiler()
{
	// The thread must be idle before its code is overwritten, and the GS events it left behind are
	// applied before the reset.
	vu1Thread.WaitUntilIdle();
	vu1Thread.ApplyPendingGsEvents();
	mVUresetInstance(microVU1);
}

void recMicroVU1::Execute(std::uint32_t cycles)
{
	const bool onThread = mVUvu1OnThread();
	// On the thread the running bit is not consulted, and a requested interrupt stays in runFlags
	// instead of being raised here.
	if (!onThread && !(VpuStat() & VPU_STAT_VU1_RUNNING))
		return;
	Run(microVU1, cycles);
	if (!onThread && (vu1Regs.runFlags & VU_RUN_INTERRUPT))
	{
		vu1Regs.runFlags &= ~VU_RUN_INTERRUPT;
		RaiseIntcInterrupt(INTC_VU1);
	}
}

void recMicroVU1::Clear(std::uint32_t, std::uint32_t)
{
	::Clear(microVU1);
}

bool SaveStateBase::FreezeMicroVUPipeline()
{
	// Otherwise VU1 could change its pipeline state while it is being written out.
	if (IsSaving())
		mVUwaitVuThreadCallback();
	// Pins the layout of the stream: 96 bytes for VU0, then 96 for VU1. The copy and compare
	// routines rely on the same size.
	static_assert(sizeof(VUPipelineState) == 96);
	if (IsSaving())
	{
		FreezeMem(&microVU0.lastPipelineState, sizeof(VUPipelineState));
		FreezeMem(&microVU1.lastPipelineState, sizeof(VUPipelineState));
		return !HasError();
	}
	// A short stream would leave zeros or half a state behind: take both or neither.
	VUPipelineState loaded[2] = {};
	FreezeMem(&loaded[0], sizeof(VUPipelineState));
	FreezeMem(&loaded[1], sizeof(VUPipelineState));
	if (HasError())
		return false;
	microVU0.lastPipelineState = loaded[0];
	microVU1.lastPipelineState = loaded[1];
	return true;
}
