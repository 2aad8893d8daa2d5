#pragma once

#include "core/Debugger/DebugInterface.h"

#include <cstdint>
#include <vector>

// The debugger's execute breakpoints and memory checks, one list of each per processor. So far
// the lists and the queries the processors make of them; the debugger that fills them is not
// built yet, so they stay empty unless a system call or a test adds to them.
enum class BreakPointCpu : std::uint32_t
{
	EE = 1,
	IOP = 2,
	// Both processors, for SetTriggered.
	All = 3,
};

namespace Breakpoints
{
	struct Breakpoint
	{
		std::uint32_t address;
		bool temporary;
		bool enabled;
		// Only a non-zero value of the condition, when there is one, stops.
		DebugInterface::CompiledExpression condition = {};
	};

	// What a memory check watches for and what it does then.
	inline constexpr std::uint32_t MEMCHECK_READ = 1;
	inline constexpr std::uint32_t MEMCHECK_WRITE = 2;
	inline constexpr std::uint32_t MEMCHECK_READWRITE = MEMCHECK_READ | MEMCHECK_WRITE;
	inline constexpr std::uint32_t MEMCHECK_INACTIVE = 0;
	inline constexpr std::uint32_t MEMCHECK_BREAK = 2;

	// A memory range [start, end) the debugger watches.
	struct MemoryCheck
	{
		std::uint32_t start;
		std::uint32_t end;
		std::uint32_t condition_bits = MEMCHECK_READWRITE;
		std::uint32_t action = MEMCHECK_BREAK;
		DebugInterface::CompiledExpression condition = {};
		// Accesses that stopped the processor.
		std::uint32_t hits = 0;
	};

	// Set when compiled code stopped the processor at a breakpoint or memory check.
	struct HitRecord
	{
		std::uint8_t hit = 0;
		BreakPointCpu cpu = BreakPointCpu::EE;
	};

	// Whether an enabled execute breakpoint exists at the address.
	bool HasBreakpointAt(BreakPointCpu cpu, std::uint32_t address);
	// Adds an execute breakpoint, or updates the one at that address.
	void AddBreakpoint(BreakPointCpu cpu, std::uint32_t address, bool temporary, bool enabled);
	const std::vector<Breakpoint>& ExecuteBreakpoints(BreakPointCpu cpu);

	// The enabled execute breakpoint at the address, or null.
	const Breakpoint* LookupBreakpoint(BreakPointCpu cpu, std::uint32_t address);
	// Sets a condition on the breakpoint at the address, if there is one.
	void SetBreakpointCondition(BreakPointCpu cpu, std::uint32_t address, DebugInterface::CompiledExpression condition);
	// The processor reached the breakpoint at the address: whether it stops there (a temporary
	// breakpoint goes once taken).
	bool CheckExecuteHit(BreakPointCpu cpu, std::uint32_t address);

	const std::vector<MemoryCheck>& MemoryChecks(BreakPointCpu cpu);
	// A copy, which stays valid while the lists change.
	std::vector<MemoryCheck> MemChecksForCpu(BreakPointCpu cpu);
	void AddMemoryCheck(BreakPointCpu cpu, std::uint32_t start, std::uint32_t end);
	void AddMemoryCheck(BreakPointCpu cpu, const MemoryCheck& check);
	// An access hit the check with this range: counts the hit; whether the processor stops.
	bool HandleMemCheckHit(BreakPointCpu cpu, std::uint32_t start, std::uint32_t end);
	// The EE address that memory checks compare: the kseg0, kseg1 and RAM mirror addresses of
	// physical memory become the physical address.
	std::uint32_t NormalizeEeAddress(std::uint32_t address);

	// Resuming from a breakpoint at `address` lets the processor pass it once.
	void SetSkipFirst(BreakPointCpu cpu, std::uint32_t address);
	// The address being passed once, 0 when none.
	std::uint32_t ActiveSkipFirst(BreakPointCpu cpu);
	void ClearSkipFirst(BreakPointCpu cpu);

	HitRecord& LastHit();

	// Empties every list of both processors.
	void ClearAll();

	// A processor stopped at a breakpoint.
	void MarkTriggered(BreakPointCpu cpu);
	// Clears the breakpoint-stop mark of the processors named (All: both).
	void SetTriggered(BreakPointCpu cpu);
	// Whether a processor stopped at a breakpoint and has not been told to go on.
	bool IsTriggered(BreakPointCpu cpu);
} // namespace Breakpoints
