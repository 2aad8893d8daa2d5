// The EE block compiler: finds where a block ends, analyses it, compiles it instruction by
// instruction and closes it with the cycle charge, the event check and the jump onward.

#include "core/x86/ix86-32/iR5900.h"
#include "core/x86/ix86-32/iR5900Cop2.h"

#include "common/Logging.h"
#include "common/emitter/x86Emitter.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900BootHooks.h"
#include "core/EE/R5900Events.h"
#include "core/EE/R5900Instructions.h"
#include "core/EE/R5900OpcodeTables.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/Patch/Patch.h"
#include "core/VMManager/TraceLog.h"
#include "core/VMManager/VMManager.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/ix86-32/iR5900Analysis.h"
#include "core/x86/ix86-32/iR5900Templates.h"

#include <algorithm>
#include <cstring>

using namespace x86Emitter;

// Guest code becomes host code one block at a time, with recRecompile as the driver and these
// globals as the state it shares with the instruction handlers. ScanBlock sets recBlockEnd and
// recBranchTarget, eeAnalyseBlock fills InstCache from them, and recCompileInstruction then moves
// eeRecPc and curInstRegInfo forward while adding raw costs to recBlockCycles. Branch handlers
// call back into recCompileInstruction for their delay slots and leave through recBranchToConstPc
// or recBranchToPcInEax, which set recBranchKind and so stop the loop. The scan must come first,
// because both the analysis and the eviction priorities depend on recBlockEnd.
std::uint32_t eeRecPc;
bool recInDelaySlot;
// 0 while the block is still open, 1 once its exits have been emitted, 2 after an interpreter call
// that may have changed pc, which leaves the exit to recRecompile.
std::int32_t recBranchKind;
bool recPcStored;
bool recCodeStored;
std::uint32_t recBlockStart;
std::uint32_t recBlockEnd;
std::uint32_t recBranchTarget;
// Raw cost not yet charged, in eighths of a cycle at the default rate. eeComputeBlockCycleCharge
// takes the whole cycles out and leaves the remainder here.
std::uint32_t recBlockCycles;

namespace
{
	// Stands both for "no branch found" and for an exit whose target is only known at run time. It
	// is not word-aligned, so it cannot equal a real code address.
	constexpr std::uint32_t NO_TARGET = 0xFFFFFFFF;
	// Blocks of this many bytes of guest code or more check for events at their end; shorter
	// ones jump straight on.
	constexpr std::uint32_t SHORT_BLOCK_LIMIT = 28;
	constexpr std::uint32_t ZERO_WORD_COST = 9;
	constexpr std::uint32_t SYSCALL_FAST_CYCLES = 5650;

	// The compile-time state that both ends of a conditional branch must start from. There is one
	// copy, so a second save before the restore overwrites the first.
	struct BranchState
	{
		std::uint32_t blockCycles;
		std::uint64_t constRegs[32];
		std::uint32_t constMask;
		std::uint32_t constStoredMask;
		InstRegInfo* info;
		XmmSlot xmm[XMM_SLOTS];
	};
	BranchState s_branchState;

	// Set when the scan stops at a page boundary or at the start of a block that already has code.
	// The block then has no branch of its own there and must be closed with a jump to the next
	// address.
	bool s_split = false;

	// The countdown loop "ADDI(U) r, r, -n; BNE r, r0, back; NOP" (zero words allowed) that the
	// scan finds, with its register; -1 once any word breaks the pattern.
	constexpr int NOT_A_TIMEOUT_LOOP = -1;
	constexpr int NO_TIMEOUT_REGISTER = 0;
	struct TimeoutLoopScan
	{
		bool holds = true;
		int reg = NO_TIMEOUT_REGISTER;

		// The first ADDI or ADDIU with a negative immediate fixes the register; a second one
		// breaks the pattern. The BNE is accepted only after that, and only with a zero word in
		// its delay slot, so "ADDIU r4, r4, -1; BNE r4, r0, back; NOP" holds while an added load
		// does not.
		void See(std::uint32_t w, std::uint32_t next)
		{
			if (w == 0)
				return;
			const std::uint32_t major = w >> 26;
			const int rs = static_cast<int>((w >> 21) & 31);
			const int rt = static_cast<int>((w >> 16) & 31);
			const bool negative = (w & 0x8000) != 0;
			if ((major == 8 || major == 9) && rs == rt && negative && reg == NO_TIMEOUT_REGISTER)
				reg = rt;
			else if (!(major == 5 && rs == reg && reg != NO_TIMEOUT_REGISTER && rt == 0 && next == 0))
				holds = false;
		}
	};
	// The timeout register of the block just scanned, or NOT_A_TIMEOUT_LOOP.
	int s_timeoutRegister = NOT_A_TIMEOUT_LOOP;
	// The block just scanned loops on itself computing only from what it loads: nothing it does
	// changes until an event does, so its branch back may move the counter to the next event.
	bool s_idleLoop = false;

	KVEX_MS_ABI void CallInterpreterBody(void (*body)()) noexcept
	{
		body();
	}

	// An address with no host memory behind it reads as 0, which the scan and the compiler take
	// for a NOP.
	std::uint32_t ReadCode(std::uint32_t address)
	{
		std::uint32_t word = 0;
		if (const void* host = vtlb_PhysToHostPtr(address & 0x1FFFFFFF))
			std::memcpy(&word, host, sizeof(word));
		return word;
	}

	MemoryOperand CpuField(const void* field, std::uint32_t size)
	{
		return RecHomes::At(field, size);
	}

	constexpr std::uint32_t Major(std::uint32_t w) { return w >> 26; }
	constexpr std::uint32_t Rs(std::uint32_t w) { return (w >> 21) & 31; }
	constexpr std::uint32_t Rt(std::uint32_t w) { return (w >> 16) & 31; }
	constexpr std::uint32_t Rd(std::uint32_t w) { return (w >> 11) & 31; }
	constexpr std::uint32_t Funct(std::uint32_t w) { return w & 63; }

	bool IsBranchOrJump(std::uint32_t w)
	{
		const std::uint32_t major = Major(w);
		if ((major >= 2 && major <= 7) || (major >= 20 && major <= 23))
			return true;
		if (major == 0)
			return Funct(w) == 8 || Funct(w) == 9;
		if (major == 1)
			return Rt(w) <= 3 || (Rt(w) >= 16 && Rt(w) <= 19);
		return false;
	}

	// The jump is emitted with an empty displacement, and the address of that field goes to the
	// block list under the target's key. This way the target need not be compiled yet.
	void EmitLinkedJump(Condition condition, std::uint32_t target)
	{
		std::uint8_t* field = EmitJump32Field(condition, 0);
		recBlockList().LinkJump(recBlockKey(target), reinterpret_cast<std::uint64_t>(field));
	}

	void ClearNeededMarks()
	{
		_clearX86regsNeeded();
		_clearXMMregsNeeded();
	}

	// Registers needed sooner get a higher counter and are evicted later.
	void SetRegisterPriorities()
	{
		if (eeRecPc > recBlockEnd)
			return;
		// The look-ahead covers the rest of the block. The bounds check after it keeps the search
		// from reading past the end of InstCache.
		const int ahead = static_cast<int>((recBlockEnd - eeRecPc) / 4 + 1);
		const std::ptrdiff_t index = curInstRegInfo - InstCache.data();
		if (index < 0 || index + ahead > static_cast<std::ptrdiff_t>(InstCache.size()))
			return;
		for (X86Slot& slot : x86Slots)
		{
			if (!slot.inuse)
				continue;
			// A register next used 1 instruction ahead gets 999, one used 5 ahead gets 995, and
			// one without a positive distance gets 0, which makes it the first to go.
			const int n = _instDistanceToRegUse(curInstRegInfo, ahead, slot.type, slot.reg);
			slot.counter = static_cast<std::uint16_t>(n <= 0 ? 0 : 1000 - n);
		}
		for (XmmSlot& slot : xmmSlots)
		{
			if (!slot.inuse)
				continue;
			const int n = _instDistanceToRegUse(curInstRegInfo, ahead, slot.type, slot.reg);
			slot.counter = static_cast<std::uint16_t>(n <= 0 ? 0 : 1000 - n);
		}
	}

	// Where the scan ends the block after the word at i; 0 when it goes on.
	std::uint32_t ScanEnd(std::uint32_t start, std::uint32_t i, std::uint32_t w)
	{
		const std::uint32_t major = Major(w);
		if (major == 0)
		{
			// SYSCALL and BREAK have no delay slot, so the block ends right behind them; JR and
			// JALR take their delay slot along, hence i + 8.
			if (Funct(w) == 12 || Funct(w) == 13)
				return i + 4;
			if (Funct(w) == 8 || Funct(w) == 9)
				return i + 8;
			return 0;
		}
		if (major == 2 || major == 3)
		{
			recBranchTarget = ((i + 4) & 0xF0000000) | ((w & 0x03FFFFFF) << 2);
			return i + 8;
		}
		if (major == 16 && Rs(w) == 16 && Funct(w) == 24)
			return i + 4;
		const bool conditional = (major == 1 && (Rt(w) <= 3 || (Rt(w) >= 16 && Rt(w) <= 19))) || (major >= 4 && major <= 7) ||
								 (major >= 20 && major <= 23) || ((major == 16 || major == 17 || major == 18) && Rs(w) == 8);
		if (!conditional)
			return 0;
		recBranchTarget = i + 4 + (static_cast<std::uint32_t>(static_cast<std::int16_t>(w & 0xFFFF)) << 2);
		// A backward branch into the middle of the block cuts the block at its target, so that the
		// loop body gets a block of its own. With start 0x1000 and a branch at 0x1040 to 0x1020,
		// this block ends at 0x1020 and the branch is left for the next one.
		if (start < recBranchTarget && recBranchTarget < i)
			return recBranchTarget;
		return i + 8;
	}

	void ScanBlock(std::uint32_t start)
	{
		s_timeoutRegister = NOT_A_TIMEOUT_LOOP;
		// The larger result is used as the block's length in instructions: 2 ends it at start + 8.
		// The early return leaves recBranchTarget at NO_TARGET, so such a block is not taken for
		// an idle or timeout loop.
		const int debug = std::max(EEBreakpointAtPc(start), EEMemcheckAtPc(start));
		if (debug != 0)
		{
			recBlockEnd = start + 4 * static_cast<std::uint32_t>(debug);
			return;
		}
		TimeoutLoopScan timeout;
		// Only a block that ends in its backward branch to its own start is a timeout loop.
		const auto finish = [&](std::uint32_t end) {
			recBlockEnd = end;
			if (timeout.holds && timeout.reg != NO_TIMEOUT_REGISTER && recBranchTarget == start)
				s_timeoutRegister = timeout.reg;
		};
		for (std::uint32_t i = start;; i += 4)
		{
			if (EEMemcheckAtPc(i) != 0 && i != start)
			{
				recBlockEnd = i;
				return;
			}
			// Blocks stop at 4 KB page boundaries. Only a delay slot can lie beyond one, because
			// ScanEnd returns i + 8 without coming back here.
			if (i != start && (i & 0xFFC) == 0)
			{
				recBlockEnd = i;
				s_split = true;
				if (ConsoleLogging.EErecPerf.Enabled)
					ConsoleLogging.EErecPerf.WriteLine("Pagesplit @ %08X : size=%d insts", start, static_cast<int>((i - start) / 4));
				return;
			}
			// An entry that no longer points at the compile stub already has code, so this block
			// stops there and jumps to it instead of compiling the same words twice.
			if (i != start && recEntryOf(i)->fnptr != reinterpret_cast<std::uintptr_t>(recStubs.compile))
			{
				recBlockEnd = i;
				s_split = true;
				return;
			}
			const std::uint32_t w = ReadCode(i);
			cpuRegs.code = w;
			timeout.See(w, ReadCode(i + 4));
			if (const std::uint32_t end = ScanEnd(start, i, w))
			{
				finish(end);
				return;
			}
			// Ending just before a breakpoint makes the next block start on it, where the check at
			// the top of the scan sees it.
			if (EEBreakpointAtPc(i + 4) != 0)
			{
				recBlockEnd = i + 4;
				return;
			}
		}
	}

	// Whether the block from start to end (its branch at end - 8) only loads and computes from
	// what it loaded: a register it reads before the loop writes it must keep its value, so one
	// that is read and then written fails.
	bool IsIdleLoop(std::uint32_t start, std::uint32_t end)
	{
		constexpr std::uint32_t MAJOR_SPECIAL = 0;
		constexpr std::uint32_t MAJOR_CACHE = 47;
		constexpr std::uint32_t FUNCT_SYNC = 15;
		const auto bit = [](std::uint32_t r) { return 1u << r; };
		// reads collects registers whose value comes from before the loop; loads collects those
		// rebuilt in each pass. r0 counts as rebuilt because it is constant. "LUI r2; LW r3,
		// 0(r2); ANDI r3, r3, 1" passes, since r2 and then r3 join loads. "ADDIU r4, r4, 1" fails:
		// r4 enters reads and is also the destination, so every pass would differ.
		std::uint32_t reads = 0;
		std::uint32_t loads = bit(0);
		for (std::uint32_t i = start; i < end; i += 4)
		{
			// The branch itself is skipped, but its delay slot at end - 4 is checked like the rest
			// of the body.
			if (i == end - 8)
				continue;
			const std::uint32_t w = ReadCode(i);
			const std::uint32_t major = w >> 26;
			const std::uint32_t funct = w & 0x3F;
			const std::uint32_t rs = (w >> 21) & 31;
			const std::uint32_t rt = (w >> 16) & 31;
			const std::uint32_t rd = (w >> 11) & 31;
			if (w == 0 || major == MAJOR_CACHE || (major == MAJOR_SPECIAL && funct == FUNCT_SYNC))
				continue;
			const bool immediate = (major >= 8 && major <= 15) || major == 24 || major == 25;
			const bool load = (major >= 32 && major <= 39) || major == 26 || major == 27 || major == 55;
			if (immediate || load)
			{
				if (loads & bit(rs))
				{
					loads |= bit(rt);
				}
				else
				{
					reads |= bit(rs);
					if (reads & bit(rt))
						return false;
				}
			}
			else if (major == MAJOR_SPECIAL && funct >= 0x20 && funct <= 0x2F && funct != 0x28 && funct != 0x29)
			{
				if ((loads & bit(rs)) && (loads & bit(rt)))
				{
					loads |= bit(rd);
				}
				else
				{
					reads |= bit(rs) | bit(rt);
					if (reads & bit(rd))
						return false;
				}
			}
			else if (major >= 16 && major <= 19 && rs < 4)
			{
				// A move from a coprocessor register counts as a load: its value comes from
				// outside the general registers.
				loads |= bit(rt);
			}
			else
			{
				// Whatever is not listed above ends the test, stores included, because they could
				// change what the next pass sees.
				return false;
			}
		}
		return true;
	}

	// The whole countdown loop as one jump of the cycle counter: each skipped iteration counts
	// 8 cycles, the counter stops at the next event, and the loop goes on after the event test
	// with the count that is left.
	void EmitTimeoutLoopSkip(std::uint32_t start, int reg)
	{
		Logging::VerbosePrintf("[EE] Skipping timeout loop at 0x%08X -> 0x%08X", recBlockKey(start), recBlockEnd);
		const MemoryOperand counter = RecHomes::EeGpr(reg, 4);
		EmitMovLoad(r12, CpuField(&cpuRegs.cycle, 8));
		EmitMovLoad(rcx, CpuField(&cpuRegs.nextEventCycle, 8));
		EmitAluRegReg(CMP, r12, rcx);
		EmitJumpToCodePointer(Condition::AE, recStubs.eventTest);
		EmitMovLoad(edx, counter);
		// rax becomes the cycle at which the loop would run out, and the CMOVB cuts it to the next
		// event. With cycle 1000, next event 1100 and count 50, the end 1400 is cut to 1100, so
		// 100 / 8 = 12 passes are taken off and 38 remain. With count 5 the end is 1040, 5 passes
		// come off and the count reaches 0.
		EmitLea(rax, MakeIndirectFromParts(r12, rdx, 8, 0), true);
		EmitAluRegReg(CMP, rcx, rax);
		EmitCmovRegReg(CMOVB, rax, rcx);
		EmitMovStore(CpuField(&cpuRegs.cycle, 8), rax);
		EmitAluRegReg(SUB, rax, r12);
		EmitShiftRegImm(SHR, rax, 3);
		EmitAluRegReg(SUB, rdx, rax);
		EmitMovStore(counter, edx);
		// The condition still comes from the SUB on the count, as a MOV leaves the flags alone. A
		// count other than 0 goes to the event test; 0 falls through to the code behind the loop.
		EmitJumpToCodePointer(Condition::NE, recStubs.eventTest);
		EmitMovStoreImm(CpuField(&cpuRegs.pc, 4), static_cast<std::int32_t>(recBlockEnd));
		EmitLinkedJump(Condition::Always, recBlockEnd);
		// Kind 1 and eeRecPc at the block's end keep recRecompile from compiling the loop's own
		// instructions after this.
		recBranchKind = 1;
		eeRecPc = recBlockEnd;
	}

	// sceMpegIsEnd: "LW r, 0x40(a0); JR ra; LW v0, 0(r)". With the SkipMPEGHack game fix the
	// function answers at once that the video has ended.
	bool IsMpegIsEndBlock(std::uint32_t start)
	{
		constexpr std::uint32_t JR_RA = 0x03E00008;
		constexpr std::uint32_t LW_FROM_A0_40 = 0x8C800040;
		constexpr std::uint32_t ANY_RT = 0xFFE0FFFF;
		constexpr std::uint32_t LW_V0_0 = 0x8C020000;
		if (!CurrentConfig.Gamefixes.SkipMPEGHack || recBlockEnd != start + 12)
			return false;
		const std::uint32_t first = ReadCode(start);
		// Shifting by 5 moves the first load's rt field into the base field, so the last load must
		// use the register the first one wrote. A first word of 0x8C830040 (rt = 3) requires
		// 0x8C620000 at start + 8.
		return ReadCode(start + 4) == JR_RA && (first & ANY_RT) == LW_FROM_A0_40 &&
			   ReadCode(start + 8) == (LW_V0_0 | ((first << 5) & 0x03E00000));
	}

	void EmitMpegIsEndSkip()
	{
		constexpr int V0 = 2;
		constexpr int RA = 31;
		EmitMovStoreImm(RecHomes::EeGpr(V0, 4), 1);
		// The upper half of v0 is cleared separately, so that the 64-bit result is exactly 1.
		EmitMovStoreImm(RecHomes::At(&cpuRegs.GPR.r[V0].UL[1], 4), 0);
		EmitMovLoad(eax, RecHomes::EeGpr(RA, 4));
		EmitMovStore(CpuField(&cpuRegs.pc, 4), eax);
		recEmitBlockEndTest(NO_TARGET);
		recBranchKind = 1;
		eeRecPc = recBlockEnd;
		Logging::InfoColourPrintf(ConsoleColour::StrongGreen, "sceMpegIsEnd pattern found! Recompiling skip video fix...");
	}

	// The GoemonTlbHack game fix: the game's TLB refill handler at these blocks.
	constexpr std::uint32_t GOEMON_PRELOAD_BLOCKS[] = {0x33AD48, 0x35060C};
	constexpr std::uint32_t GOEMON_UNLOAD_BLOCK = 0x3563B8;

	void EmitGoemonTlbHooks(std::uint32_t start)
	{
		if (!CurrentConfig.Gamefixes.GoemonTlbHack)
			return;
		if (start == GOEMON_PRELOAD_BLOCKS[0] || start == GOEMON_PRELOAD_BLOCKS[1])
		{
			EmitHostCall(&HostThunk<&GoemonPreloadTlb>::Call);
		}
		else if (start == GOEMON_UNLOAD_BLOCK)
		{
			constexpr int A0 = 4;
			// Makes the next recRecompile begin by resetting the code area.
			recNeedsReset = 1;
			EmitHostCallMemArg(&HostThunk<&GoemonUnloadTlb>::Call, RecHomes::EeGpr(A0, 4));
		}
	}

	// Compiled code has no per-instruction pc watch, so the loader's moments are hooked into the
	// blocks that start at them.
	void EmitBootHooks(std::uint32_t key)
	{
		// This search runs now, at compile time, while the host calls emitted below run whenever
		// the block is entered. An address of 0 means that the function has not been found.
		if (key == EELOAD_START)
			FindEeloadMain();
		if (EeloadMainAddress != 0 && key == recBlockKey(EeloadMainAddress))
		{
			EmitHostCall(&HostThunk<&eeloadHook>::Call);
			if (VMManager::IsFastBootRunning())
				FindEeloadExec("recRecompile");
		}
		if (EeloadExecAddress != 0 && key == recBlockKey(EeloadExecAddress))
			EmitHostCall(&HostThunk<&eeloadHook2>::Call);
	}

	// A block that starts inside older blocks of EE RAM: when the guest code of one of them is no
	// longer what it was compiled from (a write the page protection did not see, as on manual
	// pages), the old code goes before anyone jumps into it. Then the snapshot takes this block's
	// code.
	void CheckOverlappedBlocks(std::uint32_t start, std::uint32_t end)
	{
		const std::uint32_t key = recBlockKey(start);
		const std::uint32_t endKey = recBlockKey(end);
		// The snapshot is indexed by physical RAM address, so a block that ends beyond EE RAM must
		// not reach it.
		if (endKey > EERamSize() || end == start)
			return;
		const BlockList& blocks = recBlockList();
		for (int i = blocks.FindLastIndex(endKey - 4); i >= 0 && i < blocks.blocks.Count(); i--)
		{
			const BlockRecord& block = blocks.blocks[i];
			// The block being compiled is already in the list and has to be passed over, as its
			// snapshot is not taken until the end of this function.
			if (block.startpc >= endKey || recEntryOf(block.startpc) == recCurrentEntry)
				continue;
			if (block.startpc + 4 * block.size <= key)
				break;
			if (std::memcmp(recRamSnapshot.data() + block.startpc, vtlb_PhysToHostPtr(block.startpc), 4 * block.size) != 0)
			{
				recClearRange(start, (end - start) / 4);
				break;
			}
		}
		std::memcpy(recRamSnapshot.data() + key, vtlb_PhysToHostPtr(key), end - start);
	}

	void CompileHandlerOrFallback(const R5900Opcode& op)
	{
		if (const RecHandler handler = recHandlerFor(op))
			handler();
		else if (op.interpret == &R5900Interp_SYSCALL)
			recCompileSyscall();
		else if (op.interpret == &R5900Interp_BREAK)
			recCompileBreak();
		else
			recCallInterpreterAndTestEvents(op.interpret);
	}
} // namespace

std::uint32_t recReadCodeWord(std::uint32_t address)
{
	return ReadCode(address);
}

// Turns raw cost into cycles, never fewer than 1. For c = 100, rate 0 gives 100 >> 3 = 12, rate 1
// gives 12 / 1.3 = 9, rate 2 gives 100 >> 4 = 6 and rate -1 gives 700 >> 5 = 21. Costs of 40 or
// less and rates outside -99..3 use the plain c >> 3.
std::uint32_t eeCycleChargeOf(std::uint32_t c)
{
	const std::int32_t r = CurrentConfig.Speedhacks.EECycleRate;
	std::uint32_t charge;
	if (r == 0 || c <= 40 || r < -99 || r > 3)
		charge = c >> 3;
	else if (r >= 2)
		charge = c >> (r + 2);
	else if (r == 1)
		charge = static_cast<std::uint32_t>(static_cast<float>(c >> 3) / 1.3f);
	else if (r == -1)
		charge = (c >= 81 && c <= 168) ? (c * 7) >> 5 : (c * 5) >> 5;
	else
		charge = (c * static_cast<std::uint32_t>(3 - 2 * r)) >> 5;
	return std::max<std::uint32_t>(charge, 1);
}

std::uint32_t eeComputeBlockCycleCharge()
{
	const std::uint32_t c = recBlockCycles;
	const std::int32_t r = CurrentConfig.Speedhacks.EECycleRate;
	const std::uint32_t charge = eeCycleChargeOf(c);
	// The mask matches the shift used for the charge, so no cost is lost: 100 at rate 2 charges 6
	// and keeps 4, and 6 * 16 + 4 = 100.
	if (c > 40 && r >= 2 && r <= 3)
		recBlockCycles = c & ((1u << (r + 2)) - 1);
	else
		recBlockCycles = c & 7;
	return charge;
}

void recEmitBlockEndTest(std::uint32_t target)
{
	const std::uint32_t charge = eeComputeBlockCycleCharge();
	if (CurrentConfig.Speedhacks.WaitLoop && s_idleLoop && target == recBranchTarget)
	{
		// The counter moves on to the next event when that is later than this pass's charge.
		EmitMovLoad(rax, CpuField(&cpuRegs.nextEventCycle, 8));
		EmitAluMemImm(ADD, CpuField(&cpuRegs.cycle, 8), static_cast<std::int32_t>(charge));
		EmitAluRegMem(CMP, rax, CpuField(&cpuRegs.cycle, 8));
		EmitCmovRegMem(CMOVS, rax, CpuField(&cpuRegs.cycle, 8));
		EmitMovStore(CpuField(&cpuRegs.cycle, 8), rax);
		// Always through the event test, since the counter now stands at or past the next event:
		// cycle 1000, charge 3 and next event 1200 give 1200.
		EmitJumpToCodePointer(Condition::Always, recStubs.eventTest);
		return;
	}
	EmitMovLoad(rax, CpuField(&cpuRegs.cycle, 8));
	EmitAluRegImm(ADD, rax, static_cast<std::int32_t>(charge));
	EmitMovStore(CpuField(&cpuRegs.cycle, 8), rax);
	// The sign of cycle minus nextEventCycle decides: negative means that no event is due and the
	// jump goes straight on, while 0 or more goes to the event test.
	EmitAluRegMem(SUB, rax, CpuField(&cpuRegs.nextEventCycle, 8));
	if (target == NO_TARGET)
		EmitJumpToCodePointer(Condition::S, recStubs.dispatcher);
	else
		EmitLinkedJump(Condition::S, target);
	EmitJumpToCodePointer(Condition::Always, recStubs.eventTest);
}

void recBranchToConstPc(std::uint32_t target)
{
	recBranchKind = 1;
	recFlushRegistersForCall(FLUSH_EVERYTHING);
	// The jumps to the stubs carry no address, so pc must hold the target before the end test is
	// emitted.
	EmitMovStoreImm(CpuField(&cpuRegs.pc, 4), static_cast<std::int32_t>(target));
	recEmitBlockEndTest(target);
}

void recBranchToPcInEax()
{
	recBranchKind = 1;
	EmitMovStore(CpuField(&cpuRegs.pc, 4), eax);
	// Instruction addresses are multiples of 4. A target with either low bit set skips the normal
	// exit and goes to recBadJumpHandler.
	EmitTestRegImm(eax, 3);
	std::uint8_t* unaligned = EmitJnzRel32(0);
	recFlushRegistersForCall(FLUSH_EVERYTHING);
	recEmitBlockEndTest(NO_TARGET);
	SetJump32Target(unaligned);
	EmitHostCallImmArg(&recBadJumpHandler, 1);
}

// Has to run before the first path is compiled: that path uses up recBlockCycles and changes the
// known constants, and the second path must charge the full cost and start from the same
// constants.
void recSaveBranchState()
{
	s_branchState.blockCycles = recBlockCycles;
	std::memcpy(s_branchState.constRegs, eeConstRegs, sizeof(eeConstRegs));
	s_branchState.constMask = eeConstMask;
	s_branchState.constStoredMask = eeConstStoredMask;
	s_branchState.info = curInstRegInfo;
	std::memcpy(s_branchState.xmm, xmmSlots, sizeof(xmmSlots));
}

void recRestoreBranchState()
{
	recBlockCycles = s_branchState.blockCycles;
	std::memcpy(eeConstRegs, s_branchState.constRegs, sizeof(eeConstRegs));
	eeConstMask = s_branchState.constMask;
	eeConstStoredMask = s_branchState.constStoredMask;
	curInstRegInfo = s_branchState.info;
	std::memcpy(xmmSlots, s_branchState.xmm, sizeof(xmmSlots));
}

// Compiles the delay slot ahead of the compare when that cannot change the branch, so that one
// copy serves both paths. a and b are the registers the branch reads. "BNE r4, r0" followed by
// "ADDIU r5, r5, 1" can be moved; with "ADDIU r4, r4, 1" it cannot, because the compare would see
// the new r4. Returns true when the slot has been compiled, and the caller must then not compile
// it again.
bool recTryMoveDelaySlotBeforeBranch(std::uint32_t a, std::uint32_t b, std::uint32_t link, bool memory)
{
	if (recInDelaySlot)
		return false;
	const std::uint32_t w = ReadCode(eeRecPc);
	const std::uint32_t s = Rs(w);
	const std::uint32_t t = Rt(w);
	const std::uint32_t d = Rd(w);
	// Register 0 never conflicts, since writes to it have no effect.
	const auto conflicts = [&](std::uint32_t x) { return (a != 0 && a == x) || (b != 0 && b == x); };
	const bool readsLink = link != 0 && (link == s || link == t);
	const bool likeLui = !conflicts(t) && (link == 0 || link != t);

	bool movable = false;
	const std::uint32_t major = Major(w);
	if (w == 0)
	{
		movable = true;
	}
	else if (major == 0)
	{
		switch (Funct(w))
		{
			case 0: case 2: case 3: case 4: case 6: case 7: case 10: case 11: case 20: case 22: case 23:
			case 24: case 25: case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 42:
			case 43: case 44: case 45: case 46: case 47: case 56: case 58: case 59: case 60: case 62:
				movable = !conflicts(d) && !readsLink;
				break;
			case 15: case 26: case 27:
				movable = true;
				break;
			default:
				break;
		}
	}
	else if ((major >= 8 && major <= 14) || major == 24 || major == 25)
	{
		movable = !conflicts(t) && !readsLink;
	}
	else if (major == 15)
	{
		movable = likeLui;
	}
	else if (major == 26 || major == 27 || major == 30 || major == 31 || (major >= 32 && major <= 46) || major == 55 ||
			 major == 63)
	{
		// LDL, LDR, LQ, SQ, the loads and stores LB .. SWR, LD, SD.
		movable = memory && !conflicts(t) && !readsLink;
	}
	else if (major == 16)
	{
		if (s == 4 || s == 6)
			movable = true;
		else if (s == 0 || s == 2)
			movable = likeLui;
	}
	else if (major == 17)
	{
		// Arithmetic may go first, but C.EQ.S, C.LT.S and C.LE.S may not: they set the condition
		// bit that the BC1 branches test.
		if (s == 4 || s == 6)
			movable = true;
		else if (s == 16)
			movable = !(Funct(w) == 0x32 || Funct(w) == 0x34 || Funct(w) == 0x36);
		else if (s == 0 || s == 2)
			movable = likeLui;
		else if (s == 20)
			movable = true;
	}
	else if (major == 18)
	{
		if (s == 1 || s == 2)
			movable = likeLui;
		else
			movable = s != 8;
	}
	else if (major == 28)
	{
		const std::uint32_t f = Funct(w);
		const bool listed = f == 8 || f == 9 || f == 10 || f == 40 || f == 41 || f == 0x34 || f == 0x36 || f == 0x37 ||
							f == 0x3C || f == 0x3E || f == 0x3F;
		movable = listed && !conflicts(d) && (link == 0 || link != d);
	}
	else if (major == 49 || major == 54 || major == 57 || major == 62)
	{
		// LWC1, LQC2, SWC1 and SQC2 write no general register, so they cannot disturb the compare.
		movable = true;
	}

	if (!movable)
		return false;
	recCompileInstruction(true, true);
	return true;
}

void recCallInterpreterFunc(void (*function)())
{
	recFlushRegistersForCall(FLUSH_INTERPRETER);
	EmitHostCallAddressArg(&CallInterpreterBody, reinterpret_cast<std::uint64_t>(function));
}

void recCallInterpreterAndTestEvents(void (*function)())
{
	// Setting the next event to the current cycle makes the end test find an event due as soon as
	// the block's charge is added, unless the called function moves it again.
	EmitMovLoad(rax, CpuField(&cpuRegs.cycle, 8));
	EmitMovStore(CpuField(&cpuRegs.nextEventCycle, 8), rax);
	recCallInterpreterFunc(function);
	recBranchKind = 2;
}

void recCompileSyscall()
{
	// Works only when r3 is known at compile time. For the two listed low bytes no call is emitted
	// and the block just pays the fixed cost, 5650 >> 3 = 706 cycles at the default rate.
	// recBranchKind stays 0, so the block runs on into the next address.
	if (eeIsConstGPR(3))
	{
		const std::uint8_t call = static_cast<std::uint8_t>(eeConstRegs[3]);
		if (call == 0x64 || call == 0x68)
		{
			recBlockCycles += SYSCALL_FAST_CYCLES;
			return;
		}
	}
	recFlushRegistersForCall(FLUSH_INTERPRETER);
	EmitHostCallAddressArg(&CallInterpreterBody, reinterpret_cast<std::uint64_t>(&R5900Interp_SYSCALL));
	recBranchKind = 2;
}

void recCompileBreak()
{
	recFlushRegistersForCall(FLUSH_INTERPRETER);
	EmitHostCallAddressArg(&CallInterpreterBody, reinterpret_cast<std::uint64_t>(&R5900Interp_BREAK));
	recBranchKind = 2;
}

// Compiles the word at eeRecPc. While a handler runs, eeRecPc is the address after an ordinary
// instruction, but still the instruction's own address in a delay slot. swapped means that the
// slot is compiled ahead of its branch, whose word and record are put back at the end so its
// handler can go on.
void recCompileInstruction(bool delaySlot, bool swapped)
{
	// A patch may rewrite the word before it is read.
	if (CurrentConfig.EnablePatches)
		Patch::RunDynamicPatchesOn(eeRecPc);
	if (delaySlot)
		ClearNeededMarks();
	else
		recCompileDebugHooks(eeRecPc);

	const std::uint32_t word = ReadCode(eeRecPc);
	const std::uint32_t savedCode = cpuRegs.code;
	InstRegInfo* const savedInfo = curInstRegInfo;
	cpuRegs.code = word;
	if (!delaySlot)
	{
		eeRecPc += 4;
		recPcStored = recCodeStored = false;
	}
	else
	{
		recInDelaySlot = true;
	}
	// Record 0 describes the state before the block, so stepping first lands on the record that
	// belongs to this instruction.
	curInstRegInfo++;
	SetRegisterPriorities();
	if (curInstRegInfo->flags & INSTF_VU0_RELEASE)
		_flushCOP2XMMregs();

	const R5900Opcode& op = R5900CurrentOpcode();
	// A branch in a delay slot emits no code; it is stepped over and the outer branch alone
	// decides where the block goes.
	if (delaySlot && IsBranchOrJump(word))
	{
		Logging::VerboseWarningPrintf("Branch %x in delay slot!", word);
		ClearNeededMarks();
		eeRecPc += 4;
		recPcStored = recCodeStored = false;
		recInDelaySlot = false;
		return;
	}

	// Costs count double unless the full-speed bit is set in the CP0 config register: a zero word
	// adds 18 instead of 9.
	const std::uint32_t scale = (cpuRegs.CP0[COP0_CONFIG] & CONFIG_FULL_SPEED) ? 1 : 2;
	if (word == 0)
	{
		recBlockCycles += ZERO_WORD_COST * scale;
	}
	else
	{
		recBlockCycles += (op.cycles & 0xFF) * scale;
		CompileHandlerOrFallback(op);
	}

	if (!swapped)
		ClearNeededMarks();
	if (delaySlot)
	{
		eeRecPc += 4;
		recPcStored = recCodeStored = false;
		recInDelaySlot = false;
	}
	recCheckCop2Hazards(word);
	// A branch handler compiles its delay slot through this same function, which leaves the slot's
	// word in cpuRegs.code.
	cpuRegs.code = word;
	if (swapped)
	{
		cpuRegs.code = savedCode;
		curInstRegInfo = savedInfo;
	}
}

void recRecompile(std::uint32_t start)
{
	// Room is checked only here, before a block starts. A block that begins just below recCodeEnd
	// runs on into the headroom given to the emitter.
	if (recCodePtr >= recCodeEnd)
		recNeedsReset = 1;
	if (recBlockKey(start) == VMManager::ActiveElfEntryPoint())
		VMManager::OnEntryPointReached();
	if (recNeedsReset)
		recResetCodeArea();
	recForgetDeadLinks();

	SetBaseRegisterAddress(reinterpret_cast<std::uint64_t>(&cpuRegs) + 144);
	SetOutputPointer(recCodePtr);
	SetOutputEndPointer(recCodeEnd + EE_CODE_HEADROOM);
	std::uint8_t* const blockStart = recCodePtr;
	BASEBLOCK* const entry = recEntryOf(start);
	const std::uint32_t key = recBlockKey(start);
	recBlockList().AddBlock(key, reinterpret_cast<std::uint64_t>(blockStart));
	recCurrentEntry = entry;
	EmitBootHooks(key);

	recBranchKind = 0;
	recBlockCycles = 0;
	recInDelaySlot = false;
	eeRecPc = start;
	recBlockStart = start;
	eeResetConstState();
	_resetX86regSlots();
	_resetXMMregSlots();
	recCop2ResetBlockState();
	EmitGoemonTlbHooks(start);
	recBlockEnd = NO_TARGET;
	recBranchTarget = NO_TARGET;
	s_split = false;

	// The scan and the analysis overwrite cpuRegs.code, which is guest state, so it is kept and
	// put back.
	const std::uint32_t savedCode = cpuRegs.code;
	ScanBlock(start);
	// The target equals start only when the scan ended at a jump or branch back to the block's
	// first word, which puts that branch at recBlockEnd - 8 as IsIdleLoop expects.
	s_idleLoop = recBranchTarget == start && IsIdleLoop(start, recBlockEnd);
	eeAnalyseBlock(start, recBlockEnd, InstCache);
	cpuRegs.code = savedCode;

	recProtectBlockCode(start, (recBlockEnd - start) / 4);

	curInstRegInfo = InstCache.data();
	if (IsMpegIsEndBlock(start))
		EmitMpegIsEndSkip();
	else if (CurrentConfig.Speedhacks.WaitLoop && s_timeoutRegister != NOT_A_TIMEOUT_LOOP)
		EmitTimeoutLoopSkip(start, s_timeoutRegister);
	while (recBranchKind == 0 && eeRecPc < recBlockEnd)
		recCompileInstruction(false, false);

	// The address behind the last word actually compiled. The block's size, the snapshot and the
	// fall-through jump go by this rather than by recBlockEnd.
	const std::uint32_t q = eeRecPc;
	BlockList& blocks = recBlockList();
	const int index = blocks.FindLastIndex(key);
	if (index >= 0 && blocks.blocks[index].startpc == key)
		blocks.blocks[index].size = (q - start) / 4;
	CheckOverlappedBlocks(start, q);
	// Set after the overlap check, because the clear in there is given this block's own range.
	entry->fnptr = reinterpret_cast<std::uintptr_t>(blockStart);
	if ((q & 0x10000000) == 0)
		recHighWater = std::max(recHighWater, q & 0x4FFFFFFF);

	// The interpreter has left the next address in pc, so pc is not written here and the exit goes
	// through the dispatcher.
	if (recBranchKind == 2)
	{
		recFlushRegistersForCall(FLUSH_EVERYTHING);
		recEmitBlockEndTest(NO_TARGET);
	}
	else if (recBranchKind != 1 || s_split)
	{
		recFlushRegistersForCall(FLUSH_EVERYTHING);
		// Six instructions are 24 bytes and jump straight on; seven are 28 and test for events.
		// The short form still adds its cycles, so a later test accounts for them.
		if (q - start >= SHORT_BLOCK_LIMIT)
		{
			recBranchKind = 1;
			EmitMovStoreImm(CpuField(&cpuRegs.pc, 4), static_cast<std::int32_t>(q));
			recEmitBlockEndTest(q);
		}
		else
		{
			EmitMovStoreImm(CpuField(&cpuRegs.pc, 4), static_cast<std::int32_t>(q));
			EmitAluMemImm(ADD, CpuField(&cpuRegs.cycle, 8), static_cast<std::int32_t>(eeComputeBlockCycleCharge()));
			EmitLinkedJump(Condition::Always, q);
		}
	}

	// The overlap check may have dropped blocks below this one and moved its record.
	const int closed = blocks.FindLastIndex(key);
	if (closed >= 0 && blocks.blocks[closed].startpc == key)
		blocks.blocks[closed].x86size = static_cast<std::uint32_t>(GetOutputPointer() - blockStart);
	recCodePtr = GetOutputPointer();
	recCurrentEntry = nullptr;
}
