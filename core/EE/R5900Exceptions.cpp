/*
 * Delivers EE exceptions by rewriting the COP0 registers and pointing pc at a vector, and tells
 * the debugger which breakpoints or memory checks concern an instruction. A TLB miss enters
 * through the load or store entry point, which records it, fills in the address registers and then
 * passes an exception code to the common delivery. That delivery takes EPC from cpuRegs.pc as it
 * finds it, so a caller that wants the faulting instruction reported steps pc back by 4 first.
 */
#include "common/Logging.h"
#include "core/Debugger/Breakpoints.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/EE/R5900OpcodeTables.h"
#include "core/Memory/vtlb.h"

namespace
{
	// Vector bases: the boot ROM while the base-select bit is set, else kernel memory.
	constexpr std::uint32_t VECTOR_BASE_ROM = 0xbfc00200;
	constexpr std::uint32_t VECTOR_BASE_RAM = 0x80000000;

	// Level 1 offsets.
	constexpr std::uint32_t VECTOR_TLB_REFILL = 0x000;
	constexpr std::uint32_t VECTOR_COMMON = 0x180;
	constexpr std::uint32_t VECTOR_INTERRUPT = 0x200;
	// Level 2 (while ERL is set), by Cause & 0x38000.
	constexpr std::uint32_t LEVEL2_CLASS_MASK = 0x38000;
	constexpr std::uint32_t LEVEL2_RESET_LIMIT = 0x8000;
	constexpr std::uint32_t LEVEL2_CLASS_NMI = 0x10000;
	constexpr std::uint32_t LEVEL2_CLASS_PERF = 0x18000;
	constexpr std::uint32_t VECTOR_NMI = 0x080;
	constexpr std::uint32_t VECTOR_PERF = 0x100;

	constexpr std::uint32_t CAUSE_EXCCODE_MASK = 0x7c;

	void RecordTlbMiss(std::uint32_t address, std::uint32_t in_delay_slot, bool store)
	{
		EECpuCalls.tlb_misses++;
		EECpuCalls.last_miss_address = address;
		EECpuCalls.last_miss_in_delay_slot = in_delay_slot;
		EECpuCalls.last_miss_was_store = store;
	}

	// The word at an address, without raising a guest exception; 0 (a NOP) where nothing is.
	const R5900Opcode& PeekOpcode(std::uint32_t address)
	{
		bool valid;
		const std::uint32_t word = vtlb_PeekRam32(address, valid);
		return R5900FindOpcode(valid ? word : 0);
	}
} // namespace

void cpuException(std::uint32_t code, std::uint32_t in_delay_slot)
{
	std::uint32_t& status = cpuRegs.CP0[COP0_STATUS];
	std::uint32_t& cause = cpuRegs.CP0[COP0_CAUSE];

	cpuRegs.inBranch = 0;
	// The whole register is replaced by the low 16 bits of code. Bits 16 and 17 of the level 2
	// class are lost here, which is why the class is taken from code below and not from Cause.
	cause = code & 0xffff;

	const bool level2 = (status & STATUS_ERL) != 0;
	std::uint32_t offset;
	bool rom_base;
	if (level2)
	{
		Logging::InfoErrorPrintf("*OLVIX* FIX ME: Level 2 cpuException");
		const std::uint32_t kind = code & LEVEL2_CLASS_MASK;
		// Classes 0 and 0x8000 both land here. The return leaves Status and EPC as they were.
		if (kind <= LEVEL2_RESET_LIMIT)
		{
			Logging::InfoErrorPrintf("Reset request");
			cpuRegs.pc = EE_RESET_PC;
			return;
		}
		if (kind == LEVEL2_CLASS_NMI)
		{
			offset = VECTOR_NMI;
		}
		else if (kind == LEVEL2_CLASS_PERF)
		{
			offset = VECTOR_PERF;
		}
		else
		{
			Logging::InfoErrorPrintf("Unknown Level 2 Exception!! Cause %x", code);
			offset = 0;
		}
		rom_base = (status & STATUS_DEV) != 0;
	}
	else
	{
		const std::uint32_t exception_code = code & CAUSE_EXCCODE_MASK;
		if (exception_code == EXCEPTION_TLB_LOAD || exception_code == EXCEPTION_TLB_STORE)
			offset = VECTOR_TLB_REFILL;
		else if (exception_code == 0)
			offset = VECTOR_INTERRUPT;
		else
			offset = VECTOR_COMMON;
		rom_base = (status & STATUS_BEV) != 0;
	}

	// An exception inside an exception handler goes to the common vector and keeps the handler's
	// return address.
	if (status & STATUS_EXL)
	{
		// This overrides the offset chosen above, so a TLB miss inside a handler goes to 0x180 and
		// not to 0x000.
		offset = VECTOR_COMMON;
		if (level2)
			Logging::InfoErrorPrintf("cpuException: Status.EXL = 1 cause %x", code);
	}
	else
	{
		status |= STATUS_EXL;
		if (in_delay_slot)
		{
			Logging::VerbosePrintf("branch delay!!");
			// pc is at the delay slot, so EPC names the branch before it: returning there runs the
			// branch and its slot again.
			cpuRegs.CP0[COP0_EPC] = cpuRegs.pc - 4;
			cause |= CAUSE_BD;
		}
		else
		{
			cpuRegs.CP0[COP0_EPC] = cpuRegs.pc;
			cause &= ~CAUSE_BD;
		}
	}

	cpuRegs.pc = (rom_base ? VECTOR_BASE_ROM : VECTOR_BASE_RAM) + offset;
}

void cpuTlbMiss(std::uint32_t address, std::uint32_t in_delay_slot, std::uint32_t code)
{
	if (ActiveEECpuProvider != &EEInterpreterProvider)
	{
		Logging::InfoErrorPrintf("cpuTlbMiss pc:%x, cycl:%llx, addr: %x, status=%x, code=%x", cpuRegs.pc,
			static_cast<unsigned long long>(cpuRegs.cycle), address, cpuRegs.CP0[COP0_STATUS], code);
	}

	cpuRegs.CP0[COP0_BAD_VADDR] = address;
	// Address bits 13-31 land in bits 4-22 and the rest of Context is kept: 0x00402000 >> 9 gives
	// 0x2010.
	cpuRegs.CP0[COP0_CONTEXT] = (cpuRegs.CP0[COP0_CONTEXT] & 0xff80000f) | ((address >> 9) & 0x7ffff0);
	cpuRegs.CP0[COP0_ENTRY_HI] = (cpuRegs.CP0[COP0_ENTRY_HI] & 0x1fff) | (address & 0xffffe000);
	// The faulting instruction is the one to report.
	cpuRegs.pc -= 4;
	cpuException(code, in_delay_slot);
}

void cpuTlbMissOnLoad(std::uint32_t address, std::uint32_t in_delay_slot)
{
	RecordTlbMiss(address, in_delay_slot, false);
	cpuTlbMiss(address, in_delay_slot, EXCEPTION_TLB_LOAD);
}

void cpuTlbMissOnStore(std::uint32_t address, std::uint32_t in_delay_slot)
{
	RecordTlbMiss(address, in_delay_slot, true);
	cpuTlbMiss(address, in_delay_slot, EXCEPTION_TLB_STORE);
}

// The result adds 1 for a breakpoint on the instruction and 2 for one in its delay slot, so 3
// means both.
int EEBreakpointAtPc(std::uint32_t pc)
{
	int result = Breakpoints::HasBreakpointAt(DebugCpu::EE, pc) ? 1 : 0;
	if (R5900HasDelaySlot(PeekOpcode(pc)) && Breakpoints::HasBreakpointAt(DebugCpu::EE, pc + 4))
		result += 2;
	return result;
}

// Returns 1 if the instruction at pc accesses memory, 2 if the one in its delay slot does, and 0
// otherwise or when no checks exist. The accessed address isn't compared here.
int EEMemcheckAtPc(std::uint32_t pc)
{
	if (Breakpoints::MemChecksForCpu(DebugCpu::EE).empty())
		return 0;
	int result = 1;
	const R5900Opcode* op = &PeekOpcode(pc);
	if (R5900HasDelaySlot(*op))
	{
		op = &PeekOpcode(pc + 4);
		result = 2;
	}
	return (op->flags & OpMemory) != 0 ? result : 0;
}
