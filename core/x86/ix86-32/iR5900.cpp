// The EE recompiler's run-time frame: the code area, the page tables that lead a guest pc to its
// compiled code, the stubs at the start of the code area, and the CpuProvider operations.

#include "core/x86/ix86-32/iR5900.h"

#include "common/Assertions.h"
#include "common/ContextJump.h"
#include "common/HeapArray.h"
#include "common/Logging.h"
#include "common/emitter/x86Emitter.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900Events.h"
#include "core/Host.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlb.h"
#include "core/Memory/vtlbFastmem.h"
#include "core/VMManager/VMManager.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/ix86-32/recVTLB.h"

#include <fmt/format.h>

#include <algorithm>
#include <immintrin.h>
#include <cstring>

using namespace x86Emitter;

template <>
inline constexpr const char* HeapArrayElementName<BASEBLOCK> = "struct BASEBLOCK";

std::uint8_t* recCodePtr = nullptr;
std::uint8_t* recCodeEnd = nullptr;
std::uintptr_t recLUT[0x10000];
std::uint32_t recPhysLUT[0x10000];
std::uint8_t recNeedsReset = 0;
std::uint8_t recExitRequested = 0;
std::uint8_t recExecuting = 0;
std::uint32_t recHighWater = 0;
std::vector<EEInstInfo> InstCache;
RecStubs recStubs = {};
DynamicHeapArray<std::uint8_t, REC_SNAPSHOT_ALIGNMENT> recRamSnapshot;

namespace
{
	constexpr std::uint32_t PAGE_SHIFT = 16;
	constexpr std::uint32_t PAGE_ENTRIES = 0x4000;
	constexpr std::uint32_t ROM_PAGES = 64;
	constexpr std::uint32_t ROM_ENTRIES = 0x100000;
	constexpr std::uint32_t ROM_FIRST_PAGE = 0x1FC0;
	constexpr std::uint32_t ROM1_FIRST_PAGE = 0x1E00;
	constexpr std::uint32_t ROM2_FIRST_PAGE = 0x1E40;
	constexpr std::uint32_t ROM_AREA_ENTRIES = 3 * ROM_ENTRIES;

	// Segments (page-number high bits) that show EE RAM, and those that show the ROMs.
	constexpr std::uint32_t RAM_SEGMENTS[] = {0x0000, 0x2000, 0x3000, 0x8000, 0xA000, 0xB000, 0xC000, 0xD000};
	constexpr std::uint32_t ROM_SEGMENTS[] = {0x0000, 0x8000, 0xA000};

	constexpr int BAD_JUMP_UNMAPPED = 0;
	constexpr int BAD_JUMP_UNALIGNED = 1;
	constexpr int RESUME_EXIT = 1;
	// The host control register keeps its control bits (and the flags) in the low 16 bits.
	constexpr std::uint32_t MXCSR_CONTROL_BITS = 0xffff;

	// Page-aligned, as the tables of compiled code that every dispatch reads.
	constexpr std::size_t ENTRY_ARRAY_ALIGNMENT = 4096;
	DynamicHeapArray<BASEBLOCK, ENTRY_ARRAY_ALIGNMENT> s_entries;
	DynamicHeapArray<BASEBLOCK, ENTRY_ARRAY_ALIGNMENT> s_badJumpEntries;
	std::uint8_t s_lastRamSizeSetting = 0;
	bool s_tablesBuilt = false;
	// Whether the entry stub loads the fast-memory base, which compiled fast-memory accesses need.
	bool s_builtForFastmem = false;
	JumpContext s_jumpContext = {};
	BlockList s_blocks;

	void MapPages(std::uint32_t firstPage, std::uint32_t pages, const BASEBLOCK* first, std::uint32_t segment)
	{
		for (std::uint32_t i = 0; i < pages; i++)
		{
			const std::uint32_t page = segment + firstPage + i;
			recLUT[page] = reinterpret_cast<std::uintptr_t>(first) + static_cast<std::uintptr_t>(i) * PAGE_ENTRIES * sizeof(BASEBLOCK) -
						   static_cast<std::uintptr_t>(page) * PAGE_ENTRIES * sizeof(BASEBLOCK);
			recPhysLUT[page] = 0u - (segment << PAGE_SHIFT);
		}
	}

	// MOV eax, [pc]; MOV edx, eax; SHR eax, 16; MOV rcx, [recLUT + rax*8]; JMP [rcx + rdx*2].
	void EmitDispatch()
	{
		EmitMovLoad(eax, RecHomes::At(&cpuRegs.pc, 4));
		EmitMovRegReg(edx, eax);
		EmitShiftRegImm(SHR, eax, PAGE_SHIFT);
		const AddressOperand table = MakeHostAddressOperand(rcx, recLUT, AddressOperand{noReg, rax, 8, 0});
		EmitMovLoad(rcx, MakeIndirectFromParts(table.base, table.index, table.factor, table.displacement));
		JMP.EmitThroughMemory(MakeIndirectFromParts(rcx, rdx, 2, 0));
	}

	}

KVEX_MS_ABI void recEventTestHandler() noexcept
	{
		RunEEEventTest();
		if (recExitRequested)
		{
			recExitRequested = 0;
			JumpToSavedContext(&s_jumpContext, RESUME_EXIT);
		}
	}

KVEX_MS_ABI void recBadJumpHandler(std::uint32_t reason) noexcept
	{
		if (reason == BAD_JUMP_UNMAPPED)
			Host::ReportErrorAsync("R5900 Exception", fmt::format("Jump to unmapped recLUT page (PC: 0x{:08x})", cpuRegs.pc));
		else if (reason == BAD_JUMP_UNALIGNED)
			Host::ReportErrorAsync("R5900 Exception", fmt::format("Jump to unaligned address (PC: 0x{:08x})", cpuRegs.pc));
		VMManager::PauseOrResume(true);
		JumpToSavedContext(&s_jumpContext, RESUME_EXIT);
}

namespace
{
	KVEX_MS_ABI void RecompileEntry(std::uint32_t pc) noexcept
	{
		recRecompile(pc);
	}

	void EmitJumpToDispatcher()
	{
		EmitJumpToCodePointer(Condition::Always, recStubs.dispatcher);
	}

	void NoStep() {}
} // namespace

BlockList& recBlockList()
{
	return s_blocks;
}

void recAllocTables()
{
	const std::uint32_t ramSize = EERamSize();
	const std::size_t entryCount = (ramSize + 0xC00000) / 4;
	if (recRamSnapshot.size() != ramSize)
		recRamSnapshot.resize(ramSize);
	s_entries.resize(entryCount);
	// Always made anew.
	s_badJumpEntries.deallocate();
	s_badJumpEntries.resize(PAGE_ENTRIES);

	const BASEBLOCK* ram = s_entries.data();
	const BASEBLOCK* rom = ram + ramSize / 4;
	const BASEBLOCK* rom1 = rom + ROM_ENTRIES;
	const BASEBLOCK* rom2 = rom1 + ROM_ENTRIES;

	for (std::uint32_t page = 0; page < 0x10000; page++)
	{
		recLUT[page] = reinterpret_cast<std::uintptr_t>(s_badJumpEntries.data()) -
					   static_cast<std::uintptr_t>(page) * PAGE_ENTRIES * sizeof(BASEBLOCK);
		recPhysLUT[page] = 0u - (page << PAGE_SHIFT);
	}
	for (const std::uint32_t segment : RAM_SEGMENTS)
		MapPages(0, ramSize >> PAGE_SHIFT, ram, segment);
	for (const std::uint32_t segment : ROM_SEGMENTS)
	{
		MapPages(ROM_FIRST_PAGE, ROM_PAGES, rom, segment);
		MapPages(ROM1_FIRST_PAGE, ROM_PAGES, rom1, segment);
		MapPages(ROM2_FIRST_PAGE, ROM_PAGES, rom2, segment);
	}
	s_tablesBuilt = true;
}

void recReserve()
{
	recCodePtr = MemCodeRegionOffsetToPtr(0);
	recCodeEnd = recCodePtr ? MemCodeRegionOffsetToPtr(EE_CODE_AREA_SIZE - EE_CODE_HEADROOM) : nullptr;
	s_lastRamSizeSetting = GetEERamSizeSetting();
	recAllocTables();
	if (!InstCache.empty())
		ReportAssertionFailure(__FILE__, __LINE__, __func__, "InstCache not allocated");
	InstCache.assign(128, EEInstInfo{});
	recNeedsReset = 1;
}

void recRelease()
{
	recRamSnapshot.deallocate();
	s_entries.deallocate();
	s_blocks.Reset();
	InstCache = {};
	recCodePtr = nullptr;
	recCodeEnd = nullptr;
	recNeedsReset = 1;
}

void recResetCodeArea()
{
	Logging::InfoColourPrintf(ConsoleColour::StrongBlack, "EE/iR5900 Recompiler Reset");
	if (InstCache.empty())
		recReserve();
	recCodeEnd = MemCodeRegionOffsetToPtr(EE_CODE_AREA_SIZE - EE_CODE_HEADROOM);
	if (!s_tablesBuilt || GetEERamSizeSetting() != s_lastRamSizeSetting)
	{
		s_lastRamSizeSetting = GetEERamSizeSetting();
		recAllocTables();
	}

	std::uint8_t* const area = MemCodeRegionOffsetToPtr(0);
	SetBaseRegisterAddress(reinterpret_cast<std::uint64_t>(&cpuRegs) + 144);
	SetOutputPointer(area);
	SetOutputEndPointer(area + EE_CODE_AREA_SIZE);

	recStubs.eventTest = GetOutputPointer();
	EmitHostCall(&recEventTestHandler);
	// Falls through into the dispatcher.
	recStubs.dispatcher = GetOutputPointer();
	EmitDispatch();

	recStubs.compile = GetOutputPointer();
	EmitHostCallMemArg(&RecompileEntry, RecHomes::At(&cpuRegs.pc, 4));
	EmitDispatch();

	recStubs.enter = GetOutputPointer();
	EmitAluRegImm(SUB, rsp, 40);
	if (GetBaseRegisterAddress() != 0)
		EmitLoadHostAddress(rbx, GetBaseRegisterAddress());
	const OlvixConfig::DynarecOptions& options = CurrentConfig.Cpu.Recompiler;
	s_builtForFastmem = options.EnableEE && options.EnableFastmem;
	if (s_builtForFastmem)
		EmitMovLoad(rbp, RecHomes::At(&vtlbdata.fastmem_base, 8));
	EmitJumpToDispatcher();

	// Both stubs take the block key in ecx (and the discard stub the size in edx) and then
	// dispatch the pc, which is still the start of the block that jumped here.
	recStubs.discardBlock = GetOutputPointer();
	EmitHostCall(&recDiscardManualBlock);
	EmitJumpToDispatcher();

	recStubs.resetPage = GetOutputPointer();
	EmitHostCall(&recResetCodePage);
	EmitJumpToDispatcher();

	recStubs.badJump = GetOutputPointer();
	EmitHostCallImmArg(&recBadJumpHandler, BAD_JUMP_UNMAPPED);

	s_blocks.recompiler = reinterpret_cast<std::uint64_t>(recStubs.compile);
	vtlbEmitDispatchers();
	recCodePtr = GetOutputPointer();

	const BASEBLOCK compile{reinterpret_cast<std::uintptr_t>(recStubs.compile)};
	std::fill(s_entries.begin(), s_entries.end(), compile);
	std::fill(s_badJumpEntries.begin(), s_badJumpEntries.end(), BASEBLOCK{reinterpret_cast<std::uintptr_t>(recStubs.badJump)});

	std::fill(recRamSnapshot.begin(), recRamSnapshot.end(), std::uint8_t{0});
	recHighWater = 0;
	std::fill(InstCache.begin(), InstCache.end(), EEInstInfo{});
	s_blocks.Reset();
	recResetInvalidation();
	vtlb_ClearFastmemRecords();
	recNeedsReset = 0;
}

std::uint8_t* recBeginThunk()
{
	// Thunks are made while running, so they may pass the end into the headroom; the area is
	// then reset at the next opportunity.
	if (recCodePtr >= recCodeEnd)
		recRequestReset();
	KVEX_ASSERT_MSG(recCodePtr + EE_MAX_THUNK_SIZE <= recCodeEnd + EE_CODE_HEADROOM, "thunk does not fit the headroom");
	SetBaseRegisterAddress(reinterpret_cast<std::uint64_t>(&cpuRegs) + 144);
	SetOutputPointer(recCodePtr);
	return recCodePtr;
}

void recEndThunk()
{
	recCodePtr = GetOutputPointer();
}

void recRunLoop()
{
	// Blocks compiled for the other fast-memory choice would address memory through a base
	// register the entry stub no longer loads (or the other way round): start afresh.
	const OlvixConfig::DynarecOptions& options = CurrentConfig.Cpu.Recompiler;
	if (recNeedsReset || !recCodeEnd || s_builtForFastmem != (options.EnableEE && options.EnableFastmem))
		recResetCodeArea();
	// Compiled code computes under the EE FPU's control word. It leaves only through the saved
	// context, whose restore reloads the control word saved with it: the EE's, whatever a VU
	// dispatcher or a host call left behind. The host's own word comes back afterwards.
	const std::uint32_t hostControlWord = _mm_getcsr();
	_mm_setcsr(CurrentConfig.Cpu.FpuControlWord & MXCSR_CONTROL_BITS);
	if (SaveJumpContext(&s_jumpContext) == 0)
	{
		recExecuting = 1;
		// The entry stub never returns: compiled code leaves through the saved context.
		reinterpret_cast<void (*)()>(const_cast<std::uint8_t*>(recStubs.enter))();
	}
	recExecuting = 0;
	_mm_setcsr(hostControlWord);
}

void recRequestExit()
{
	recExitRequested = 1;
	if (!EEEventTestActive)
	{
		cpuRegs.nextEventCycle = 0;
	}
	else if (iopRegs.eeCycleBudget > 0)
	{
		iopRegs.breakCycles += iopRegs.eeCycleBudget;
		iopRegs.eeCycleBudget = 0;
	}
}

void recRequestReset()
{
	if (recExecuting)
	{
		recNeedsReset = 1;
		recRequestExit();
		return;
	}
	recResetCodeArea();
}

void recCancelInstruction()
{
	ReportAssertionFailure(__FILE__, __LINE__, __func__, "recCancelInstruction() called, this should never happen!");
}

void recLeaveCompiledCode()
{
	JumpToSavedContext(&s_jumpContext, RESUME_EXIT);
}

const CpuProvider recCpu = {
	&recReserve,
	&recRelease,
	&recRequestReset,
	&NoStep,
	&recRunLoop,
	&recRequestExit,
	&recCancelInstruction,
	&recClearRange,
};
