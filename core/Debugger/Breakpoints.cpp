#include "core/Debugger/Breakpoints.h"

#include <algorithm>

namespace
{
	struct CpuLists
	{
		std::vector<Breakpoints::Breakpoint> breakpoints;
		std::vector<Breakpoints::MemoryCheck> memory_checks;
		bool triggered = false;
	};

	CpuLists s_ee;
	CpuLists s_iop;

	CpuLists& ListsOf(BreakPointCpu cpu)
	{
		return cpu == BreakPointCpu::IOP ? s_iop : s_ee;
	}
} // namespace

bool Breakpoints::HasBreakpointAt(BreakPointCpu cpu, std::uint32_t address)
{
	const std::vector<Breakpoint>& list = ListsOf(cpu).breakpoints;
	return std::any_of(list.begin(), list.end(), [address](const Breakpoint& b) { return b.enabled && b.address == address; });
}

void Breakpoints::AddBreakpoint(BreakPointCpu cpu, std::uint32_t address, bool temporary, bool enabled)
{
	std::vector<Breakpoint>& list = ListsOf(cpu).breakpoints;
	const auto existing = std::find_if(list.begin(), list.end(), [address](const Breakpoint& b) { return b.address == address; });
	if (existing != list.end())
		*existing = {address, temporary, enabled};
	else
		list.push_back({address, temporary, enabled});
}

const std::vector<Breakpoints::Breakpoint>& Breakpoints::ExecuteBreakpoints(BreakPointCpu cpu)
{
	return ListsOf(cpu).breakpoints;
}

const std::vector<Breakpoints::MemoryCheck>& Breakpoints::MemoryChecks(BreakPointCpu cpu)
{
	return ListsOf(cpu).memory_checks;
}

void Breakpoints::AddMemoryCheck(BreakPointCpu cpu, std::uint32_t start, std::uint32_t end)
{
	ListsOf(cpu).memory_checks.push_back({start, end});
}

void Breakpoints::ClearAll()
{
	s_ee = {};
	s_iop = {};
}

void Breakpoints::MarkTriggered(BreakPointCpu cpu)
{
	if (cpu != BreakPointCpu::IOP)
		s_ee.triggered = true;
	if (cpu != BreakPointCpu::EE)
		s_iop.triggered = true;
}

void Breakpoints::SetTriggered(BreakPointCpu cpu)
{
	if (cpu != BreakPointCpu::IOP)
		s_ee.triggered = false;
	if (cpu != BreakPointCpu::EE)
		s_iop.triggered = false;
}

bool Breakpoints::IsTriggered(BreakPointCpu cpu)
{
	return ListsOf(cpu).triggered;
}
