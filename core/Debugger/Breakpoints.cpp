#include "core/Debugger/Breakpoints.h"

#include <algorithm>
#include <utility>

namespace
{
	struct CpuLists
	{
		std::vector<Breakpoints::Breakpoint> breakpoints;
		std::vector<Breakpoints::MemoryCheck> memory_checks;
		bool triggered = false;
		std::uint32_t skip_first = 0;
	};

	Breakpoints::HitRecord s_lastHit;

	// The physical-memory segments of the EE's address space and their mirrors of RAM.
	constexpr std::uint32_t KSEG0 = 0x80000000;
	constexpr std::uint32_t KSEG2 = 0xC0000000;
	constexpr std::uint32_t PHYSICAL_MASK = 0x1FFFFFFF;
	constexpr std::uint32_t RAM_MIRROR_MASK = 0x0FFFFFFF;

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
		*existing = {address, temporary, enabled, existing->condition};
	else
		list.push_back({address, temporary, enabled});
}

const Breakpoints::Breakpoint* Breakpoints::LookupBreakpoint(BreakPointCpu cpu, std::uint32_t address)
{
	const std::vector<Breakpoint>& list = ListsOf(cpu).breakpoints;
	const auto it = std::find_if(list.begin(), list.end(), [address](const Breakpoint& b) { return b.enabled && b.address == address; });
	return it == list.end() ? nullptr : &*it;
}

void Breakpoints::SetBreakpointCondition(BreakPointCpu cpu, std::uint32_t address, DebugInterface::CompiledExpression condition)
{
	for (Breakpoint& b : ListsOf(cpu).breakpoints)
	{
		if (b.address == address)
			b.condition = std::move(condition);
	}
}

bool Breakpoints::CheckExecuteHit(BreakPointCpu cpu, std::uint32_t address)
{
	std::vector<Breakpoint>& list = ListsOf(cpu).breakpoints;
	const auto it = std::find_if(list.begin(), list.end(), [address](const Breakpoint& b) { return b.enabled && b.address == address; });
	if (it == list.end())
		return false;
	if (it->temporary)
		list.erase(it);
	return true;
}

const std::vector<Breakpoints::Breakpoint>& Breakpoints::ExecuteBreakpoints(BreakPointCpu cpu)
{
	return ListsOf(cpu).breakpoints;
}

const std::vector<Breakpoints::MemoryCheck>& Breakpoints::MemoryChecks(BreakPointCpu cpu)
{
	return ListsOf(cpu).memory_checks;
}

std::vector<Breakpoints::MemoryCheck> Breakpoints::MemChecksForCpu(BreakPointCpu cpu)
{
	return ListsOf(cpu).memory_checks;
}

void Breakpoints::AddMemoryCheck(BreakPointCpu cpu, std::uint32_t start, std::uint32_t end)
{
	ListsOf(cpu).memory_checks.push_back({start, end});
}

void Breakpoints::AddMemoryCheck(BreakPointCpu cpu, const MemoryCheck& check)
{
	ListsOf(cpu).memory_checks.push_back(check);
}

bool Breakpoints::HandleMemCheckHit(BreakPointCpu cpu, std::uint32_t start, std::uint32_t end)
{
	for (MemoryCheck& check : ListsOf(cpu).memory_checks)
	{
		if (check.start == start && check.end == end && (check.action & MEMCHECK_BREAK))
		{
			check.hits++;
			return true;
		}
	}
	return false;
}

std::uint32_t Breakpoints::NormalizeEeAddress(std::uint32_t address)
{
	if (address >= KSEG0 && address < KSEG2)
		return address & PHYSICAL_MASK;
	// The uncached and uncached-accelerated views of RAM.
	const std::uint32_t segment = address >> 28;
	if (segment == 2 || segment == 3)
		return address & RAM_MIRROR_MASK;
	return address;
}

void Breakpoints::SetSkipFirst(BreakPointCpu cpu, std::uint32_t address)
{
	ListsOf(cpu).skip_first = address;
}

std::uint32_t Breakpoints::ActiveSkipFirst(BreakPointCpu cpu)
{
	return ListsOf(cpu).skip_first;
}

void Breakpoints::ClearSkipFirst(BreakPointCpu cpu)
{
	ListsOf(cpu).skip_first = 0;
}

Breakpoints::HitRecord& Breakpoints::LastHit()
{
	return s_lastHit;
}

void Breakpoints::ClearAll()
{
	s_ee = {};
	s_iop = {};
	s_lastHit = {};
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
