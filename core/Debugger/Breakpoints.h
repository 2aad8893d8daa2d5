#pragma once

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
	};

	// A memory range the debugger watches.
	struct MemoryCheck
	{
		std::uint32_t start;
		std::uint32_t end;
	};

	// Whether an enabled execute breakpoint exists at the address.
	bool HasBreakpointAt(BreakPointCpu cpu, std::uint32_t address);
	// Adds an execute breakpoint, or updates the one at that address.
	void AddBreakpoint(BreakPointCpu cpu, std::uint32_t address, bool temporary, bool enabled);
	const std::vector<Breakpoint>& ExecuteBreakpoints(BreakPointCpu cpu);

	const std::vector<MemoryCheck>& MemoryChecks(BreakPointCpu cpu);
	void AddMemoryCheck(BreakPointCpu cpu, std::uint32_t start, std::uint32_t end);

	// Empties every list of both processors.
	void ClearAll();

	// A processor stopped at a breakpoint.
	void MarkTriggered(BreakPointCpu cpu);
	// Clears the breakpoint-stop mark of the processors named (All: both).
	void SetTriggered(BreakPointCpu cpu);
	// Whether a processor stopped at a breakpoint and has not been told to go on.
	bool IsTriggered(BreakPointCpu cpu);
} // namespace Breakpoints
