// The IOP recompiler's run-time frame (code area, page tables, block entries, the stubs, the
// IopCpuProvider operations) and its block compiler (block scan, idle-loop test, liveness walk,
// instruction loop, block end, cycle accounting), plus invalidation, jump errors, the debugger
// hooks and the boot hooks.

#include "core/x86/iR3000A.h"

#include "common/Assertions.h"
#include "common/HeapArray.h"
#include "common/Logging.h"
#include "common/emitter/x86Emitter.h"
#include "core/Config/OlvixConfig.h"
#include "core/Debugger/Breakpoints.h"
#include "core/Debugger/SymbolGuardian.h"
#include "core/EE/R5900Events.h"
#include "core/EE/R5900OpcodeTables.h"
#include "core/Host.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/Ps1BiosConsole.h"
#include "core/IOP/R3000AInterpreter.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/RamSize.h"
#include "core/VMManager/VMManager.h"
#include "core/x86/RecRegisterHomes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace x86Emitter;

// Next free byte of the code area, null until IopRecReserve and again after IopRecShutdown.
// IopRecRecompile moves it past a block only once the whole block is emitted.
std::uint8_t* iopRecCodePtr = nullptr;
// Soft limit that leaves IOP_CODE_HEADROOM free behind it. A block that starts below the limit may
// run into the headroom; a block that would start at or above it causes a reset first.
std::uint8_t* iopRecCodeEnd = nullptr;
// One biased pointer per 64 KB guest page: the entry of pc lies at iopRecLUT[pc >> 16] + pc * 2.
// The page's own share of pc * 2 is already subtracted, so the full pc serves as the index without
// masking.
std::uintptr_t iopRecLUT[0x10000];
// Added to a pc, with 32-bit wrap, this gives its block key, so the three segments name one block:
// 0xA0001000 + 0x60000000 = 0x00001000.
std::uint32_t iopRecHwLUT[0x10000];
// Upper bound of the guest RAM that holds compiled code, with the segment bits removed. It grows
// with each block and drops to 0 in a reset; ROM blocks leave it alone.
std::uint32_t iopRecMaxRecMem = 0;
IopRecStubs iopRecStubs = {};

std::uint32_t iopRecPc = 0;
std::int32_t iopRecBranchKind = IOP_BRANCH_NONE;
std::uint32_t iopRecBlockCycles = 0;
std::uint32_t iopRecCyclePenalty = 0;
std::uint32_t iopRecBlockEnd = 0;
std::uint32_t iopRecBranchTarget = 0;
bool iopRecIdleLoop = false;
bool iopRecInstInfoFailed = false;

namespace
{
	constexpr std::uint32_t PAGE_SHIFT = 16;
	constexpr std::uint32_t PAGE_ENTRIES = 0x4000;
	// 0x4000 entries of 8 bytes are 0x20000 bytes, twice the guest page. The factor 2 in
	// EmitDispatch and IopRecBlockEntry depends on this, so the size of BASEBLOCK cannot change
	// alone.
	constexpr std::uintptr_t PAGE_BYTES = PAGE_ENTRIES * sizeof(BASEBLOCK);
	constexpr std::uint32_t ROM_ENTRIES = 0x100000;
	constexpr std::uint32_t RAM_WINDOW_PAGES = 0x80;
	constexpr std::uint32_t ROM_PAGES = 64;
	constexpr std::uint32_t ROM2_PAGES = 8;
	constexpr std::uint32_t ROM_FIRST_PAGE = 0x1FC0;
	constexpr std::uint32_t ROM1_FIRST_PAGE = 0x1E00;
	constexpr std::uint32_t ROM2_FIRST_PAGE = 0x1E40;
	// The kuseg, kseg0 and kseg1 windows and the key offsets that bring them to one physical key.
	struct Window
	{
		std::uint32_t segment;
		std::uint32_t keyOffset;
	};
	constexpr Window WINDOWS[] = {{0x0000, 0}, {0x8000, 0x80000000}, {0xA000, 0x60000000}};

	// Also a marker outside the scan: IopRecChargeEECycles takes it as "the amount is already in
	// eax", and IopRecBranchTest as "the next pc is not known at compile time".
	constexpr std::uint32_t NO_TARGET = 0xFFFFFFFF;
	constexpr std::uint32_t JUMP_UNMAPPED = 0;
	constexpr std::uint32_t JUMP_UNALIGNED = 1;
	// EE cycles per IOP cycle: 8 normally, 1280/147 in PS1 mode.
	constexpr std::uint32_t EE_CYCLES_PER_IOP_CYCLE = 8;
	constexpr std::uint32_t PS1_NUMERATOR = 1280;
	constexpr std::uint32_t PS1_DENOMINATOR = 147;
	// Blocks never cross a 4 KB guest page, and a block is closed while the output still has this
	// much of the headroom left: no instruction emits more.
	constexpr std::uint32_t BLOCK_PAGE_MASK = 0xFFF;
	constexpr std::size_t INSTRUCTION_RESERVE = 0x1000;
	constexpr std::size_t INST_INFO_INITIAL = 128;
	constexpr std::size_t INST_INFO_SLACK = 10;
	// The PS1 BIOS call vectors (block keys).
	constexpr std::uint32_t PS1_BIOS_VECTORS[] = {0xA0, 0xB0, 0xC0};
	// Boot hooks by block start.
	constexpr std::uint32_t OPCODE_SPECIAL = 0;
	constexpr std::uint32_t OPCODE_REGIMM = 1;
	constexpr std::uint32_t FUNCT_JR = 8;
	constexpr std::uint32_t FUNCT_JALR = 9;
	constexpr std::uint32_t A0 = 4;
	// The low three bits of an opcode's flags are an index into ACCESS_BYTES: code 3 is a 4-byte
	// access, code 0 is no access.
	constexpr std::uint32_t ACCESS_SIZE_MASK = 7;
	constexpr std::uint32_t ACCESS_BYTES[] = {0, 1, 2, 4, 8};
	constexpr std::uint32_t BREAKPOINT_AT_PC = 1;
	constexpr std::uint32_t BREAKPOINT_IN_DELAY_SLOT = 2;

	DynamicHeapArray<BASEBLOCK, 4096> s_blockPtrs;
	// Every unmapped page shares this one page of entries, which all lead to the unmappedJump
	// stub. A write to one entry would therefore change many guest addresses at once.
	DynamicHeapArray<BASEBLOCK, 4096> s_badPage;
	BASEBLOCK* s_ram = nullptr;
	BASEBLOCK* s_rom = nullptr;
	BASEBLOCK* s_rom1 = nullptr;
	BASEBLOCK* s_rom2 = nullptr;
	// The RAM size setting the arrays were built for; IopRecReset compares it with the current one
	// and reallocates on a change.
	std::uint8_t s_sizedForSelection = 0xFF;
	// Record k belongs to word k of the block, and one more record behind the last word holds the
	// state at the block's end.
	std::vector<InstRegInfo> s_instInfo;
	BaseBlockIndex s_blocks;

	MemoryOperand Field(const void* field, std::uint32_t size)
	{
		return RecHomes::At(field, size);
	}

	MemoryOperand PcField() { return Field(&iopRegs.pc, 4); }
	MemoryOperand CycleField() { return Field(&iopRegs.cycle, 8); }
	MemoryOperand BudgetField() { return Field(&iopRegs.eeCycleBudget, 4); }

	std::uint64_t BaseRegisterAddress()
	{
		return reinterpret_cast<std::uint64_t>(&iopRegs.lo);
	}

	void MapPages(std::uint32_t firstPage, std::uint32_t count, const BASEBLOCK* area, std::uint32_t areaPages, std::uint32_t keyOffset)
	{
		for (std::uint32_t i = 0; i < count; i++)
		{
			const std::uint32_t page = firstPage + i;
			// The mask works as a modulo only if areaPages is a power of two. With 2 MB of RAM
			// (0x20 pages), page 0x21 of the window maps to m = 1, so the area repeats four times
			// in the 0x80 pages.
			const std::uint32_t m = i & (areaPages - 1);
			iopRecLUT[page] = reinterpret_cast<std::uintptr_t>(area) + m * PAGE_BYTES - static_cast<std::uintptr_t>(page) * PAGE_BYTES;
			iopRecHwLUT[page] = keyOffset;
		}
	}

	// MOV eax, [pc]; MOV edx, eax; SHR eax, 16; MOV rcx, [iopRecLUT + rax*8]; JMP [rcx + rdx*2].
	void EmitDispatch()
	{
		// Whoever jumps here must have stored iopRegs.pc. The sequence overwrites rax, rcx and
		// rdx.
		EmitMovLoad(eax, PcField());
		EmitMovRegReg(edx, eax);
		EmitShiftRegImm(SHR, eax, PAGE_SHIFT);
		const AddressOperand table = MakeHostAddressOperand(rcx, iopRecLUT, AddressOperand{noReg, rax, 8, 0});
		EmitMovLoad(rcx, MakeIndirectFromParts(table.base, table.index, table.factor, table.displacement));
		JMP.EmitThroughMemory(MakeIndirectFromParts(rcx, rdx, 2, 0));
	}

	KVEX_MS_ABI void RecompileEntry(std::uint32_t pc) noexcept
	{
		IopRecRecompile(pc);
	}

	void AllocBlockArrays()
	{
		const std::uint32_t ramSize = IopRamSize();
		const std::size_t count = (ramSize + 0xC00000) / 4;
		// The block entries are reallocated only when the RAM size changes their number: one entry
		// per word of RAM, then 4 MB of address space for each of the three ROM areas. IopRecReset
		// must refill the entries and rebuild the tables afterwards, because both page tables hold
		// values derived from these arrays.
		if (s_blockPtrs.size() != count)
		{
			s_blockPtrs.deallocate();
			s_blockPtrs.resize(count);
		}
		s_badPage.deallocate();
		s_badPage.resize(PAGE_ENTRIES);
		s_ram = s_blockPtrs.data();
		s_rom = s_ram + ramSize / 4;
		s_rom1 = s_rom + ROM_ENTRIES;
		s_rom2 = s_rom + 2 * ROM_ENTRIES;
		s_sizedForSelection = GetEERamSizeSetting();
	}

	void BuildTables()
	{
		for (std::uint32_t page = 0; page < 0x10000; page++)
		{
			// All pages start as unmapped, and the windows then overwrite their own.
			// IopRecIsMapped recognises an unmapped page by exactly this value.
			iopRecLUT[page] = reinterpret_cast<std::uintptr_t>(s_badPage.data()) - static_cast<std::uintptr_t>(page) * PAGE_BYTES;
			iopRecHwLUT[page] = 0u - (page << PAGE_SHIFT);
		}
		const std::uint32_t ramPages = IopRamSize() >> PAGE_SHIFT;
		for (const Window& w : WINDOWS)
		{
			MapPages(w.segment, RAM_WINDOW_PAGES, s_ram, ramPages, w.keyOffset);
			// The ROM windows take physical keys as the RAM windows do, so that a ROM block never
			// shares a key with a block in the first 64 KB of RAM.
			MapPages(w.segment + ROM_FIRST_PAGE, ROM_PAGES, s_rom, ROM_PAGES, w.keyOffset);
			MapPages(w.segment + ROM1_FIRST_PAGE, ROM_PAGES, s_rom1, ROM_PAGES, w.keyOffset);
			MapPages(w.segment + ROM2_FIRST_PAGE, ROM2_PAGES, s_rom2, ROM2_PAGES, w.keyOffset);
		}
	}

	void EmitStubs()
	{
		// The order matters: a stub's address must be known before another stub jumps to it. The
		// event entry has no jump of its own and runs on into the dispatcher.
		iopRecStubs.eventEntry = GetOutputPointer();
		EmitHostCall(&IopRecEventTestCall);
		iopRecStubs.dispatcher = GetOutputPointer();
		EmitDispatch();

		iopRecStubs.compile = GetOutputPointer();
		// IopRecRecompile changes the entry of pc, so the dispatch that follows reads it again and
		// lands in the new block.
		EmitHostCallMemArg(&RecompileEntry, PcField());
		EmitDispatch();

		iopRecStubs.enter = GetOutputPointer();
		{
			ScopedFrame frame(false, true, 0);
			EmitJumpToCodePointer(Condition::Always, iopRecStubs.dispatcher);
			// Taken inside the scope, so that the code that undoes the frame follows this address.
			// Blocks run within the frame set up by the enter stub, and they leave by jumping
			// here, never with a return of their own.
			iopRecStubs.exit = GetOutputPointer();
		}
		EmitRet();

		iopRecStubs.unmappedJump = GetOutputPointer();
		EmitHostCallImmArg(&IopRecJumpError, JUMP_UNMAPPED);
		EmitJumpToCodePointer(Condition::Always, iopRecStubs.exit);
	}

	// Stops the machine for the debugger and asks the EE engine to leave execution.
	void StopForDebugger()
	{
		VMManager::PauseOrResume(true);
		if (ActiveEECpuProvider)
			ActiveEECpuProvider->ExitExecution();
	}

	// True when a skip of the first hit is active: the caller then reports no hit, and the skip is
	// marked as triggered. The call to ClearTriggeredSkipIop, emitted behind the checks, ends that
	// state once execution has passed.
	bool PassingOnce()
	{
		if (Breakpoints::ActiveSkipFirst(DebugCpu::IOP) == 0)
			return false;
		Breakpoints::SetTriggered(DebugCpu::IOP);
		return true;
	}

	void ClearTriggeredSkipIop()
	{
		Breakpoints::ClearTriggeredSkip(DebugCpu::IOP);
	}

	void EmitMemcheck(std::uint32_t word)
	{
		const R5900Opcode& op = R5900FindOpcode(word);
		const std::uint32_t size = op.flags & ACCESS_SIZE_MASK;
		IopRecFlushForCall(IOPFLUSH_ALL);
		if (size < 1 || size > 4)
			return;
		const bool store = (op.flags & OpStore) != 0;
		const std::int32_t offset = static_cast<std::int16_t>(word & 0xFFFF);
		IopRecLoadGPRToReg(ecx, static_cast<int>((word >> 21) & 31), false);
		if (offset != 0)
			EmitAluRegImm(ADD, ecx, offset);
		// The access covers ecx up to but not including edx: a 4-byte load at 0x1000 gives ecx =
		// 0x1000 and edx = 0x1004.
		EmitLea(edx, MakeIndirectFromParts(noReg, rcx, 1, ACCESS_BYTES[size]), true);

		const std::vector<MemCheckRecord> checks = Breakpoints::MemChecksForCpu(DebugCpu::IOP);
		const std::uint32_t wanted = store ? MEMCHECK_WRITE : MEMCHECK_READ;
		for (std::uint32_t i = 0; i < checks.size(); i++)
		{
			const MemCheckRecord& check = checks[i];
			// Only stopping checks are compiled in.
			if ((check.actions & MEMCHECK_BREAK) == 0 || (check.access & wanted) == 0)
				continue;
			// Two compares skip the call unless the ranges overlap: the access must start before
			// check.end and must end after check.start. An access that ends exactly at the start
			// of the check does not count.
			EmitMovRegImm(eax, check.end);
			EmitAluRegReg(CMP, ecx, eax);
			std::uint8_t* const afterEnd = EmitJgeRel8();
			EmitMovRegImm(eax, check.start);
			EmitAluRegReg(CMP, eax, edx);
			std::uint8_t* const beforeStart = EmitJgeRel8();
			// The call leaves no argument register intact: the range is computed again.
			EmitHostCallImmArg(&IopRecCheckMemcheck, i);
			// A bool result defines only al, so the test must not look at the rest of eax.
			EmitTestRegReg(RegisterOperand{1, 0}, RegisterOperand{1, 0});
			EmitJumpToCodePointer(Condition::NZ, iopRecStubs.exit);
			IopRecLoadGPRToReg(ecx, static_cast<int>((word >> 21) & 31), false);
			if (offset != 0)
				EmitAluRegImm(ADD, ecx, offset);
			EmitLea(edx, MakeIndirectFromParts(noReg, rcx, 1, ACCESS_BYTES[size]), true);
			SetJump8Target(afterEnd);
			SetJump8Target(beforeStart);
		}
	}

	void EmitDebugHooks()
	{
		const int breakpoint = IopBreakpointAtPc(iopRecPc);
		if (breakpoint != 0)
		{
			// IopRecCheckBreakpoint reads iopRegs.pc, and a hit leaves through the exit stub, so
			// nothing may still be held only in host registers at this point.
			IopRecFlushForCall(IOPFLUSH_ALL);
			EmitHostCall(&IopRecCheckBreakpoint);
			EmitTestRegReg(RegisterOperand{1, 0}, RegisterOperand{1, 0});
			EmitJumpToCodePointer(Condition::NZ, iopRecStubs.exit);
		}
		else
		{
			const int memcheck = IopMemcheckAtPc(iopRecPc);
			if (memcheck == 0)
				return;
			// Result 1 means the instruction at pc itself makes the access; otherwise it is the
			// one in the delay slot, whose word lies 4 bytes further on.
			EmitMemcheck(IopMemory::Read32(memcheck == 1 ? iopRecPc : iopRecPc + 4));
		}
		EmitHostCall(&HostThunk<&ClearTriggeredSkipIop>::Call);
	}

	bool IsBranchWord(std::uint32_t w)
	{
		const std::uint32_t op = w >> 26;
		if (op == OPCODE_SPECIAL)
			return (w & 63) == FUNCT_JR || (w & 63) == FUNCT_JALR;
		return op >= OPCODE_REGIMM && op <= 7;
	}

	// Boot hooks that act at compile time on the block start.
	void RunBootHooks(std::uint32_t startpc)
	{
		if (startpc == IOP_RAM_SIZE_HOOK)
		{
			// The size goes into the register in megabytes: 2 MB (0x200000) becomes 2.
			iopRegs.gpr[A0] = IopRamSize() >> 20;
		}
		else if (startpc == IOP_MODULE_INJECTION_PC)
		{
			if (CurrentConfig.BiosExtensionModulePath.size() >= 4 &&
				IopMemory::Read32(IOP_MODULE_INJECTION_CHECK) == IOP_MODULE_INJECTION_CHECK_VALUE)
				IopMemory::Write32(IOP_MODULE_INJECTION_SLOT, IOP_MODULE_INJECTION_IMAGE);
		}
		else if (startpc == IOP_SYSMEM_RELOAD_HOOK)
		{
			Logging::VerboseColourPrintf(ConsoleColour::Gray, "R3000 Debugger: Branch to 0x890 (SYSMEM). Clearing modules.");
			R3000SymbolGuardian.ClearIrxModules();
		}
	}

	// Scans for the block's end; returns whether a branch ends it.
	void ScanBlock(std::uint32_t startpc)
	{
		iopRecBlockEnd = NO_TARGET;
		iopRecBranchTarget = NO_TARGET;
		for (std::uint32_t i = startpc;; i += 4)
		{
			// An entry that no longer holds the compile stub is the start of another block, or
			// belongs to an unmapped page. The first word is exempt, so that a block always has at
			// least one instruction.
			if (i != startpc && (IopRecBlockEntry(i)->fnptr != reinterpret_cast<std::uintptr_t>(iopRecStubs.compile) ||
									(i & BLOCK_PAGE_MASK) == 0))
			{
				iopRecBlockEnd = i;
				return;
			}
			const std::uint32_t w = IopMemory::Read32(i);
			iopRegs.code = w;
			const std::uint32_t op = w >> 26;
			if (op == OPCODE_SPECIAL && ((w & 63) == FUNCT_JR || (w & 63) == FUNCT_JALR))
			{
				iopRecBlockEnd = i + 8;
				return;
			}
			const std::uint32_t rt = (w >> 16) & 31;
			if ((op == OPCODE_REGIMM && (rt == 0 || rt == 1 || rt == 16 || rt == 17)) || (op >= 4 && op <= 7))
			{
				const std::uint32_t target = i + 4 + (static_cast<std::uint32_t>(static_cast<std::int16_t>(w & 0xFFFF)) << 2);
				iopRecBranchTarget = target;
				// A branch back into the middle of the block ends the block at its target, so the
				// loop body gets a block of its own. With a start at 0x1000 and a branch at 0x1020
				// to 0x1008, this block ends at 0x1008. In other cases the end lies behind the
				// delay slot.
				iopRecBlockEnd = (startpc < target && target < i) ? target : i + 8;
				return;
			}
			if (op == 2 || op == 3)
			{
				// The upper four bits come from the address of the delay slot: a field of 0x400 in
				// a jump at 0x80002000 gives 0x80001000.
				iopRecBranchTarget = ((i + 4) & 0xF0000000) | ((w & 0x3FFFFFF) << 2);
				iopRecBlockEnd = i + 8;
				return;
			}
		}
	}

	bool DetectIdleLoop(std::uint32_t startpc)
	{
		// A loop counts as idle only if it branches to its own start and every word except the
		// branch is zero, the delay slot included. For a block from 0x1000 to 0x100C, the branch
		// is at 0x1004 and the words at 0x1000 and 0x1008 must be zero.
		if (iopRecBranchTarget != startpc)
			return false;
		for (std::uint32_t j = startpc; j < iopRecBlockEnd; j += 4)
		{
			if (j != iopRecBlockEnd - 8 && IopMemory::Read32(j) != 0)
				return false;
		}
		return true;
	}

	bool AnalyzeBlock(std::uint32_t startpc)
	{
		const std::size_t n = (iopRecBlockEnd - startpc) / 4;
		// The comparison is >= because the walk needs n + 1 records: n words and the end state at
		// index n.
		if (n >= s_instInfo.size())
		{
			try
			{
				s_instInfo.assign(n + INST_INFO_SLACK, InstRegInfo{});
			}
			catch (const std::bad_alloc&)
			{
				ReportAssertionFailure(__FILE__, __LINE__, "IopRecRecompile", "Failed to allocate R3000 InstCache array.");
				s_instInfo.clear();
				return false;
			}
		}
		_clearInstRegInfo(&s_instInfo[n]);
		s_instInfo[n].flags = 0;
		for (std::uint32_t a = iopRecBlockEnd - 4;; a -= 4)
		{
			const std::size_t k = (a - startpc) / 4;
			iopRegs.code = IopMemory::Read32(a);
			// Each record starts as a copy of its successor, and the analysis then applies the
			// effect of word k. This is why the walk has to run from the last word to the first.
			s_instInfo[k] = s_instInfo[k + 1];
			IopRecAnalyzeInstruction(&s_instInfo[k], &s_instInfo[k + 1]);
			// The test comes before the decrement, since a block starting at address 0 would
			// otherwise wrap around.
			if (a == startpc)
				break;
		}
		return true;
	}

	// The output is close to the end of the headroom: the block closes before the next word.
	bool OutputNearlyFull()
	{
		return GetOutputPointer() + INSTRUCTION_RESERVE >= iopRecCodeEnd + IOP_CODE_HEADROOM;
	}
} // namespace

BaseBlockIndex& IopRecBlockIndex()
{
	return s_blocks;
}

bool IopRecIsMapped(std::uint32_t pc)
{
	const std::uint32_t page = pc >> PAGE_SHIFT;
	return iopRecLUT[page] != reinterpret_cast<std::uintptr_t>(s_badPage.data()) - static_cast<std::uintptr_t>(page) * PAGE_BYTES;
}

BASEBLOCK* IopRecBlockEntry(std::uint32_t pc)
{
	// For pc 0x80010008 and RAM at the start of the area, the result is s_ram + 0x4002, the entry
	// of the word at offset 0x10008. The pc must be a multiple of 4, or the pointer falls inside
	// an entry.
	return reinterpret_cast<BASEBLOCK*>(iopRecLUT[pc >> PAGE_SHIFT] + static_cast<std::uintptr_t>(pc) * 2);
}

std::uint32_t IopRecBlockKey(std::uint32_t pc)
{
	return pc + iopRecHwLUT[pc >> PAGE_SHIFT];
}

KVEX_MS_ABI void IopRecEventTestCall() noexcept
{
	RunEEEventTest();
}

KVEX_MS_ABI void IopRecJumpError(std::uint32_t kind) noexcept
{
	if (kind == JUMP_UNMAPPED)
		Host::ReportErrorAsync("R3000A Exception", fmt::format("Jump to unmapped recLUT page (PC: 0x{:08x})", iopRegs.pc));
	else
		Host::ReportErrorAsync("R3000A Exception", fmt::format("Jump to unaligned address (PC: 0x{:08x})", iopRegs.pc));
	VMManager::PauseOrResume(true);
	if (ActiveEECpuProvider)
		ActiveEECpuProvider->ExitExecution();
}

KVEX_MS_ABI bool IopRecCheckBreakpoint() noexcept
{
	if (PassingOnce())
		return false;
	const std::uint32_t pc = iopRegs.pc;
	const int at = IopBreakpointAtPc(pc);
	bool hit = false;
	for (const std::uint32_t address : {pc, pc + 4})
	{
		if (!(at & (address == pc ? BREAKPOINT_AT_PC : BREAKPOINT_IN_DELAY_SLOT)))
			continue;
		// A condition that fails to evaluate or yields 0 means no hit.
		const std::optional<BreakpointCondition> condition = Breakpoints::LookupBreakpoint(DebugCpu::IOP, address);
		if (!condition || condition->Holds())
			hit = Breakpoints::CheckExecuteHit(DebugCpu::IOP, address) || hit;
	}
	if (!hit)
		return false;
	StopForDebugger();
	return true;
}

KVEX_MS_ABI bool IopRecCheckMemcheck(std::uint32_t index) noexcept
{
	const std::vector<MemCheckRecord> checks = Breakpoints::MemChecksForCpu(DebugCpu::IOP);
	// The list is fetched anew at run time and may have become shorter since the block was
	// compiled.
	if (index >= checks.size())
		return false;
	const MemCheckRecord& check = checks[index];
	if (PassingOnce())
		return false;
	if (check.has_condition && !check.condition.Holds())
		return false;
	if (!Breakpoints::HandleMemCheckHit(DebugCpu::IOP, check.start, check.end))
		return false;
	StopForDebugger();
	return true;
}

void IopRecReserve()
{
	std::uint8_t* const area = MemCodeRegionOffsetToPtr(IOP_CODE_AREA_OFFSET);
	iopRecCodePtr = area;
	iopRecCodeEnd = area ? area + IOP_CODE_AREA_SIZE - IOP_CODE_HEADROOM : nullptr;
	AllocBlockArrays();
	if (!s_instInfo.empty())
		ReportAssertionFailure(__FILE__, __LINE__, "recReserve", "InstCache not allocated");
	s_instInfo.assign(INST_INFO_INITIAL, InstRegInfo{});
}

void IopRecReset()
{
	Logging::VerbosePrintf("iR3000A Recompiler reset.");
	if (s_blockPtrs.empty() || GetEERamSizeSetting() != s_sizedForSelection)
		AllocBlockArrays();
	std::uint8_t* const area = MemCodeRegionOffsetToPtr(IOP_CODE_AREA_OFFSET);
	KVEX_ASSERT_MSG(area != nullptr, "the IOP code area is not reserved");
	iopRecCodeEnd = area + IOP_CODE_AREA_SIZE - IOP_CODE_HEADROOM;

	SetBaseRegisterAddress(BaseRegisterAddress());
	SetOutputPointer(area);
	SetOutputEndPointer(area + IOP_CODE_AREA_SIZE);
	EmitStubs();
	s_blocks.recompiler = reinterpret_cast<std::uint64_t>(iopRecStubs.compile);
	iopRecCodePtr = GetOutputPointer();

	std::fill(s_blockPtrs.begin(), s_blockPtrs.end(), BASEBLOCK{reinterpret_cast<std::uintptr_t>(iopRecStubs.compile)});
	std::fill(s_badPage.begin(), s_badPage.end(), BASEBLOCK{reinterpret_cast<std::uintptr_t>(iopRecStubs.unmappedJump)});
	BuildTables();
	std::fill(s_instInfo.begin(), s_instInfo.end(), InstRegInfo{});
	s_blocks.Reset();
	iopRecMaxRecMem = 0;
	iopRecBranchKind = IOP_BRANCH_NONE;
}

std::int32_t IopRecExecuteBlock(std::int32_t eeCycles)
{
	// The first call after IopRecReserve or IopRecShutdown finds no stubs and builds them here.
	if (!iopRecStubs.enter || iopRecCodePtr == nullptr)
		IopRecReset();
	iopRegs.breakCycles = 0;
	iopRegs.eeCycleBudget = eeCycles;
	reinterpret_cast<void(KVEX_MS_ABI*)()>(const_cast<std::uint8_t*>(iopRecStubs.enter))();
	// A block is not cut off when the budget runs out, so the budget may end below zero. With 100
	// EE cycles given and 13 IOP cycles charged, 100 - 104 leaves -4, which is returned with
	// breakCycles added.
	return iopRegs.eeCycleBudget + iopRegs.breakCycles;
}

void IopRecClear(std::uint32_t address, std::uint32_t words)
{
	// Every store to RAM lands here: most of them lie above all compiled code.
	if (address >= iopRecMaxRecMem || s_blockPtrs.empty() || !iopRecStubs.compile)
		return;
	const std::uintptr_t compile = reinterpret_cast<std::uintptr_t>(iopRecStubs.compile);
	const std::uint64_t end = std::uint64_t{address} + std::uint64_t{words} * 4;
	// The 64-bit counter lets a range reach the top of the address space without wrapping to 0 and
	// looping forever.
	for (std::uint64_t pc64 = address; pc64 < end;)
	{
		const std::uint32_t pc = static_cast<std::uint32_t>(pc64);
		std::uint64_t step = 4;
		if (pc < iopRecMaxRecMem && IopRecBlockEntry(pc)->fnptr != compile)
		{
			const std::uint32_t key = IopRecBlockKey(pc);
			std::uint32_t lower = key;
			std::uint32_t upper = key + 4;
			const auto contains = [&](int i) {
				const BASEBLOCKINFO& b = s_blocks.blocks[i];
				return b.startpc <= key && (b.size == 0 || key < b.startpc + b.size * 4);
			};
			int idx = s_blocks.FindLastIndex(key);
			// With no block around the key, only the entry of this one word is reset. That covers
			// an entry which IopRecRecompile pointed at the exit stub without adding a block.
			if (idx >= 0 && (idx >= s_blocks.blocks.Count() || !contains(idx)))
				idx = -1;
			if (idx >= 1)
			{
				while (idx > 0)
				{
					const BASEBLOCKINFO& before = s_blocks.blocks[idx - 1];
					// Blocks can overlap, since a jump into the middle of one starts another. With
					// block A at 0x1000 (4 words) and block B at 0x1008 (2 words), clearing 0x1008
					// finds B, steps back to A because A ends at 0x1010, and then removes both.
					if (before.startpc + before.size * 4 <= lower)
						break;
					lower = std::min(lower, before.startpc);
					idx--;
				}
			}
			const int first = idx;
			if (first >= 0)
			{
				int i = first;
				while (i < s_blocks.blocks.Count() && s_blocks.blocks[i].startpc < upper)
				{
					const BASEBLOCKINFO& b = s_blocks.blocks[i];
					lower = std::min(lower, b.startpc);
					upper = std::max(upper, b.startpc + b.size * 4);
					i++;
				}
				if (i > first)
				{
					// The removed blocks' code is dead: their own jumps wait for nothing any more.
					for (int j = first; j < i; j++)
					{
						const BASEBLOCKINFO& b = s_blocks.blocks[j];
						s_blocks.ForgetLinksWithin(b.fnptr, b.fnptr + b.x86size);
					}
					s_blocks.RemoveRange(first, i - 1);
				}
			}
			for (int i = 0; i < s_blocks.blocks.Count(); i++)
			{
				if (contains(i))
					Logging::VerboseErrorPrintf("[IOP] Impossible block clearing failure");
			}
			if (upper - lower >= 4)
			{
				// The entries of the cleared range, reached through the address that was cleared
				// (lower and upper are keys; the entries lie at the same distance from pc's).
				const std::uint32_t from = pc - (key - lower);
				for (std::uint32_t a = from; a != from + (upper - lower); a += 4)
				{
					// Unmapped pages share their entries, so a write there would send jumps to
					// other unmapped addresses to the compiler and not to the error stub.
					if (IopRecIsMapped(a))
						IopRecBlockEntry(a)->fnptr = compile;
				}
			}
			// The walk continues behind everything just cleared: with key 0x1008 and upper 0x1010
			// it moves on by 8.
			step = upper - key;
		}
		pc64 += step;
	}
}

void IopRecShutdown()
{
	s_blockPtrs.deallocate();
	s_instInfo = {};
	iopRecCodePtr = nullptr;
	iopRecCodeEnd = nullptr;
	iopRecStubs = {};
}

// The subtraction from the budget is the last instruction emitted on each path. IopRecBranchTest
// jumps on its flags directly afterwards, so nothing that changes flags may be added behind it.
void IopRecChargeEECycles(std::uint32_t cycles)
{
	if (!IopInPs1Mode())
	{
		if (cycles == NO_TARGET)
			EmitAluMemReg(SUB, BudgetField(), eax);
		else
			EmitAluMemImm(SUB, BudgetField(), static_cast<std::int32_t>(cycles * EE_CYCLES_PER_IOP_CYCLE));
		return;
	}
	if (cycles != NO_TARGET)
		EmitMovRegImm(eax, static_cast<std::int64_t>(cycles) * PS1_NUMERATOR);
	// The remainder of the division is carried over, so fractions are not lost. Ten IOP cycles
	// with no carry give 12800 / 147 = 87 EE cycles, and the remainder 11 is added to the next
	// charge. With NO_TARGET, eax must already hold the cycles times 1280.
	EmitAluRegMem(ADD, eax, Field(&iopRegs.ps1CycleCarry, 4));
	EmitMovRegImm(ecx, PS1_DENOMINATOR);
	EmitAluRegReg(XOR, edx, edx);
	EmitUnaryGroupReg(DIV, ecx);
	EmitMovStore(Field(&iopRegs.ps1CycleCarry, 4), edx);
	EmitAluMemReg(SUB, BudgetField(), eax);
}

void IopRecBranchTest(std::uint32_t newpc)
{
	// PS1 mode runs the normal test: the skip's conversion is the normal clock's.
	if (CurrentConfig.Speedhacks.WaitLoop && iopRecIdleLoop && newpc == iopRecBranchTarget && !IopInPs1Mode())
	{
		// An idle loop jumps ahead in one step, to the end of the budget or to the next event,
		// whichever comes first. A budget of 100 is rounded up to (100 + 7) >> 3 = 13 cycles; if
		// the event is only 5 cycles away, the clock stops there and 5 * 8 = 40 is charged.
		EmitMovLoad(rax, CycleField());
		EmitMovRegReg(rcx, rax);
		EmitMovLoad(edx, BudgetField());
		EmitAluRegImm(ADD, rdx, 7);
		EmitShiftRegImm(SHR, rdx, 3);
		EmitAluRegReg(ADD, rax, rdx);
		EmitMovRegReg(rdx, rax);
		EmitAluRegMem(SUB, rdx, Field(&iopRegs.nextEventCycle, 8));
		EmitCmovRegMem(CMOVNS, rax, Field(&iopRegs.nextEventCycle, 8));
		EmitMovStore(CycleField(), rax);
		EmitAluRegReg(SUB, rax, rcx);
		EmitShiftRegImm(SHL, rax, 3);
		IopRecChargeEECycles(NO_TARGET);
		EmitJumpToCodePointer(Condition::LE, iopRecStubs.exit);
		EmitHostCall(&HostThunk<&RunIopEventTest>::Call);
		if (newpc != NO_TARGET)
		{
			EmitAluMemImm(CMP, PcField(), static_cast<std::int32_t>(newpc));
			EmitJumpToCodePointer(Condition::NE, iopRecStubs.dispatcher);
		}
		return;
	}

	// The new cycle count is kept in r12 because the PS1 form of IopRecChargeEECycles overwrites
	// eax, ecx and edx before the event comparison below.
	EmitMovLoad(r12, CycleField());
	EmitAluRegImm(ADD, r12, static_cast<std::int32_t>(iopRecBlockCycles));
	EmitMovStore(CycleField(), r12);
	IopRecChargeEECycles(iopRecBlockCycles);
	EmitJumpToCodePointer(Condition::LE, iopRecStubs.exit);
	EmitAluRegMem(SUB, r12, Field(&iopRegs.nextEventCycle, 8));
	ForwardJump noEvent(4, Condition::S);
	EmitHostCall(&HostThunk<&RunIopEventTest>::Call);
	if (newpc != NO_TARGET)
	{
		// The event test may have changed the pc, for example by entering an exception handler.
		// The code that follows is valid only for newpc, so any other pc goes through the
		// dispatcher.
		EmitAluMemImm(CMP, PcField(), static_cast<std::int32_t>(newpc));
		EmitJumpToCodePointer(Condition::NE, iopRecStubs.dispatcher);
	}
	noEvent.SetTarget(4);
}

void IopRecCompileNextInstruction(bool delaySlot, bool swapped)
{
	const std::uint32_t savedCode = iopRegs.code;
	InstRegInfo* const savedInfo = curInstRegInfo;
	iopRecInDelaySlot = delaySlot;
	// A delay slot gets no debug hooks of its own, since those of the branch check both addresses.
	// The marks left by the branch are dropped so that the slot's instruction can evict those
	// registers.
	if (delaySlot)
		_clearX86regsNeeded();
	else
		EmitDebugHooks();

	const std::uint32_t w = IopMemory::Read32(iopRecPc);
	iopRecBlockCycles++;
	iopRecPc += 4;
	// The pointer moves before the handler runs, so the handler of word k sees record k + 1, the
	// second record that AnalyzeBlock passed for that word.
	curInstRegInfo++;
	iopRegs.code = w;
	iopRecCyclePenalty = 0;
	if (delaySlot && IsBranchWord(w))
	{
		// Its handler would end the block inside the outer branch's and overwrite the one saved
		// branch state.
		Logging::VerboseWarningPrintf("Branch %x in delay slot!", w);
	}
	else
	{
		iopRecOpcodeTable[w >> 26]();
	}
	iopRecBlockCycles += iopRecCyclePenalty;

	// After a slot compiled ahead of its branch, the branch handler continues with its own
	// instruction word and record. The compile position is not restored and stays behind the slot.
	if (swapped)
	{
		iopRegs.code = savedCode;
		curInstRegInfo = savedInfo;
	}
	else
	{
		_clearX86regsNeeded();
	}
}

void IopRecRecompile(std::uint32_t startpc)
{
	RunBootHooks(startpc);
	// A jump into a page without code: the dispatch that follows lands on the unmapped stub.
	if (!IopRecIsMapped(startpc))
		return;
	// Control returns from here into the compile stub, which lies in the area being reset.
	// EmitStubs must therefore produce the same stub at the same address again.
	if (iopRecCodePtr >= iopRecCodeEnd)
		IopRecReset();

	// The base address and output pointers are emitter state that a block cannot assume to be as
	// the last one left them, so they are set for each block.
	SetBaseRegisterAddress(BaseRegisterAddress());
	SetOutputPointer(iopRecCodePtr);
	SetOutputEndPointer(iopRecCodeEnd + IOP_CODE_HEADROOM);
	std::uint8_t* const blockStart = iopRecCodePtr;

	BASEBLOCK* const entry = IopRecBlockEntry(startpc);
	const std::uint32_t key = IopRecBlockKey(startpc);
	BASEBLOCKINFO* record = nullptr;
	const int idx = s_blocks.FindLastIndex(key);
	if (idx >= 0 && idx < s_blocks.blocks.Count())
	{
		BASEBLOCKINFO& b = s_blocks.blocks[idx];
		if (b.startpc == key && b.startpc <= key && (b.size == 0 || key < b.startpc + b.size * 4))
			record = &b;
	}

	iopRecBranchKind = IOP_BRANCH_NONE;
	iopRecBlockCycles = 0;
	iopRecPc = startpc;
	// Bit 0 is register 0, a constant that never needs to be written back. All other guest
	// registers are in iopRegs when a block is entered.
	iopConstRegMask = 1;
	iopConstFlushedMask = 1;
	_resetX86regSlots();

	ScanBlock(startpc);
	iopRecIdleLoop = DetectIdleLoop(startpc);
	if (!AnalyzeBlock(startpc))
	{
		// Without liveness records nothing can be compiled: the dispatch that follows leaves
		// compiled code, and the machine stops.
		iopRecInstInfoFailed = true;
		entry->fnptr = reinterpret_cast<std::uintptr_t>(iopRecStubs.exit);
		VMManager::PauseOrResume(true);
		if (ActiveEECpuProvider)
			ActiveEECpuProvider->ExitExecution();
		return;
	}
	iopRecInstInfoFailed = false;

	if (!record)
		record = s_blocks.AddBlock(key, reinterpret_cast<std::uint64_t>(blockStart));
	entry->fnptr = reinterpret_cast<std::uintptr_t>(blockStart);

	if (IopInPs1Mode() && std::find(std::begin(PS1_BIOS_VECTORS), std::end(PS1_BIOS_VECTORS), key) != std::end(PS1_BIOS_VECTORS))
	{
		// The hook runs before any guest register is cached, so no flush is needed. A nonzero
		// result skips the block and continues at whatever pc the hook left.
		EmitHostCall(&HostThunk<&Ps1BiosCallHook>::Call);
		EmitTestRegReg(eax, eax);
		EmitJumpToCodePointer(Condition::NZ, iopRecStubs.dispatcher);
	}

	curInstRegInfo = s_instInfo.data();
	bool cut = false;
	while (iopRecBranchKind == IOP_BRANCH_NONE && iopRecPc < iopRecBlockEnd)
	{
		// At least one instruction is compiled before the block may close; otherwise an empty
		// block would jump to itself.
		if (iopRecPc != startpc && OutputNearlyFull())
		{
			iopRecBlockEnd = iopRecPc;
			cut = true;
			break;
		}
		IopRecCompileNextInstruction(false, false);
	}
	if (iopRecBranchKind == IOP_BRANCH_NONE)
		cut = true;

	// The record may have moved while the jumps of this block were linked.
	const int own = s_blocks.FindLastIndex(key);
	BASEBLOCKINFO& rec = s_blocks.blocks[own];
	rec.size = (iopRecPc - startpc) / 4;
	// ROM addresses have bit 28 set (0x1FC00000, 0x1E000000). Counting them would lift the bound
	// above all of RAM and defeat the quick return in IopRecClear.
	if (!(iopRecPc & 0x10000000))
		iopRecMaxRecMem = std::max(iopRecMaxRecMem, iopRecPc & ~0xA0000000u);

	if (iopRecBranchKind == IOP_BRANCH_DISPATCH)
	{
		// The branch has already set the pc, so the flush must not overwrite it. No comparison
		// with an expected pc is needed, as the dispatcher reads the field anyway.
		IopRecFlushForCall(IOPFLUSH_ALL_BUT_PC);
		IopRecBranchTest(NO_TARGET);
		EmitJumpToCodePointer(Condition::Always, iopRecStubs.dispatcher);
	}
	else if (cut)
	{
		// A block that ends without a branch charges its cycles but tests neither the budget nor
		// events; that happens in a later block that ends in a branch.
		EmitAluMemImm(ADD, CycleField(), static_cast<std::int32_t>(iopRecBlockCycles));
		IopRecChargeEECycles(iopRecBlockCycles);
		IopRecFlushForCall(IOPFLUSH_ALL_BUT_PC);
		// The pc is stored although the jump is linked directly, because the jump can lead to the
		// compile stub, which reads the pc from this field.
		EmitMovStoreImm(PcField(), static_cast<std::int32_t>(iopRecPc));
		std::uint8_t* const field = EmitJmpRel32();
		s_blocks.LinkJump(IopRecBlockKey(iopRecBlockEnd), reinterpret_cast<std::uint64_t>(field));
		iopRecBranchKind = IOP_BRANCH_LINKED;
	}

	rec.x86size = static_cast<std::uint32_t>(GetOutputPointer() - blockStart);
	iopRecCodePtr = GetOutputPointer();
}

namespace
{
	void CompileTrap(std::uint32_t code)
	{
		// The compile position has already moved on, so the trap's own address is one word back.
		const std::uint32_t own = iopRecPc - 4;
		EmitMovStoreImm(Field(&iopRegs.code, 4), static_cast<std::int32_t>(iopRegs.code));
		EmitMovStoreImm(PcField(), static_cast<std::int32_t>(own));
		IopRecFlushForCall(IOPFLUSH_FOR_HOST_CALL);
		// EPC names the branch when the trap sits in a delay slot, as in the interpreter.
		EmitHostCallImmImm(&HostThunk<&RaiseIopException>::Call, code, iopRecInDelaySlot ? 1 : 0);
		// An unchanged pc means no exception was entered, and execution continues behind the trap
		// in this block. A changed pc leaves the block early, so the cycles up to and including
		// the trap are charged here and not at the block's end.
		EmitAluMemImm(CMP, PcField(), static_cast<std::int32_t>(own));
		std::uint8_t* const unchanged = EmitJzRel8();
		EmitAluMemImm(ADD, CycleField(), static_cast<std::int32_t>(iopRecBlockCycles));
		IopRecChargeEECycles(iopRecBlockCycles);
		// The displacement counts from the end of the jump, which is 5 bytes long. The code from
		// the short jump above to this point must stay within that jump's reach of 127 bytes.
		EmitJmpRel32(static_cast<std::int32_t>(iopRecStubs.dispatcher - (GetOutputPointer() + 5)));
		SetJump8Target(unchanged);
	}
} // namespace

void IopRec_SYSCALL()
{
	CompileTrap(IOP_EXCEPTION_SYSCALL);
}

void IopRec_BREAK()
{
	CompileTrap(IOP_EXCEPTION_BREAK);
}

const IopCpuProvider IopRecompilerProvider = {
	&IopRecReserve,
	&IopRecReset,
	&IopRecExecuteBlock,
	&IopRecClear,
	&IopRecShutdown,
};
