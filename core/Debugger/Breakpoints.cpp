/*
 * Keeps the debugger's breakpoints and memory checks for the EE and the IOP in two lists, and
 * decides what happens when one is hit. Most changes to a list end in ApplyChange, which discards
 * the compiled code of the CPU concerned so that it is rebuilt with the current checks. The hit
 * handlers count, log and apply the hit limit, and their result tells whether to break. A separate
 * skip record per CPU lets execution resume from a breakpoint: it is set, reported while the PC is
 * still there, marked as taken, then cleared.
 */
#include "core/Debugger/Breakpoints.h"

#include "common/Logging.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/EE/R5900OpcodeTables.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/vtlb.h"

#include <fmt/format.h>

#include <algorithm>

namespace
{
	// An address of 0 means that no skip is pending. The record stays after it has been taken,
	// until ClearTriggeredSkip removes it.
	struct SkipState
	{
		std::uint32_t address = 0;
		bool taken = false;
	};

	// The find functions return pointers into these vectors, so such a pointer must not be kept
	// across an addition or ClearAll.
	std::vector<BreakpointRecord> s_breakpoints;
	std::vector<MemCheckRecord> s_memChecks;
	SkipState s_skipEE;
	SkipState s_skipIOP;

	constexpr std::uint32_t CPU_BIT_EE = static_cast<std::uint32_t>(DebugCpu::EE);
	constexpr std::uint32_t CPU_BIT_IOP = static_cast<std::uint32_t>(DebugCpu::IOP);

	// The top of the address space (the kernel's and the debugger's) is kept as it is.
	constexpr std::uint32_t EE_UNMIRRORED_START = 0xFFFF8000;
	constexpr std::uint32_t EE_BIOS_WINDOW_MASK = 0xFFC00000;
	constexpr std::uint32_t EE_UNCACHED_BIOS = 0xBFC00000;
	constexpr std::uint32_t EE_PHYSICAL_MASK = 0x1FFFFFFF;
	constexpr std::uint32_t EE_MIRROR_SELECT = 0x60000000;
	constexpr std::uint32_t EE_UNCACHED_RAM = 0x20000000;
	constexpr std::uint32_t EE_RAM_MIRROR_MASK = 0x0FFFFFFF;
	constexpr std::uint32_t EE_KSEG_MASK = 0x7FFFFFFF;

	// EEMemcheckAtPc and IopMemcheckAtPc answer this for an access in a branch delay slot.
	constexpr int MEMCHECK_IN_DELAY_SLOT = 2;

	std::uint32_t Bits(DebugCpu cpu)
	{
		return static_cast<std::uint32_t>(cpu);
	}

	// Both sides are normalized because records keep the address as it was given: on the EE,
	// 0x80001000 and 0x00001000 match. IOP addresses must be identical.
	bool AddressesMatch(DebugCpu cpu, std::uint32_t a, std::uint32_t b)
	{
		if (cpu == DebugCpu::EE)
			return Breakpoints::NormalizeEeAddress(a) == Breakpoints::NormalizeEeAddress(b);
		return a == b;
	}

	// Without a value for temporary, either kind matches and the one added first is returned.
	BreakpointRecord* FindBreakpoint(DebugCpu cpu, std::uint32_t address, std::optional<bool> temporary)
	{
		for (BreakpointRecord& record : s_breakpoints)
		{
			if (record.cpu == cpu && AddressesMatch(cpu, record.address, address) &&
				(!temporary || record.temporary == *temporary))
				return &record;
		}
		return nullptr;
	}

	// The machine pauses around a change (when it ran) and the engines of the CPUs concerned drop
	// their compiled code, which carries the old checks.
	void ApplyChange(DebugCpu cpu)
	{
		// Remembered so that a machine the user had already paused is not set running by a change
		// to a breakpoint.
		const bool wasPaused = DebugInterface::CpuIsPaused();
		if (!wasPaused)
			DebugInterface::PauseCpuNow();
		if ((Bits(cpu) & CPU_BIT_EE) && ActiveEECpuProvider)
			ActiveEECpuProvider->Reset();
		if ((Bits(cpu) & CPU_BIT_IOP) && ActiveIopCpu)
			ActiveIopCpu->Reset();
		if (!wasPaused)
			DebugInterface::ResumeCpuNow();
	}

	void LogHit(DebugCpu cpu, const std::string& message)
	{
		const std::string line = Breakpoints::ExpandLogFormat(DebugInterfaceFor(cpu), message);
		// The line goes in as an argument, so a percent sign in the user's message is not read as
		// a format.
		Logging::InfoColourPrintf(cpu == DebugCpu::IOP ? ConsoleColour::Yellow : ConsoleColour::Cyan, "%s", line.c_str());
	}
} // namespace

std::optional<BreakpointCondition> BreakpointCondition::Compile(DebugInterface& cpu, std::string_view text, std::string& error)
{
	BreakpointCondition condition;
	if (!DebugInterface::CompileExpression(cpu, text, condition.expression, error))
		return std::nullopt;
	condition.debug = &cpu;
	condition.expression_text = std::string(text);
	return condition;
}

bool BreakpointCondition::Holds() const
{
	if (!debug)
		return false;
	std::uint64_t value = 0;
	std::string error;
	// A condition that cannot be evaluated does not hold, the same as one that yields 0.
	return DebugInterface::EvaluateCompiledExpression(*debug, expression, value, error) && value != 0;
}

std::uint32_t Breakpoints::NormalizeEeAddress(std::uint32_t address)
{
	if (address >= EE_UNMIRRORED_START)
		return address;
	// Must precede the mirror test: 0xBFC00100 becomes 0x1FC00100 here, while the test below would
	// match its bit 29 and cut it down to 0x0FC00100.
	if ((address & EE_BIOS_WINDOW_MASK) == EE_UNCACHED_BIOS)
		address &= EE_PHYSICAL_MASK;
	// Bit 29 set and bit 30 clear selects this case, so 0x20100000, 0x30100000 and 0xA0100000 all
	// become 0x00100000. Other addresses lose only the top bit: 0x80001000 becomes 0x00001000, and
	// 0x70000000 stays.
	if ((address & EE_MIRROR_SELECT) == EE_UNCACHED_RAM)
		return address & EE_RAM_MIRROR_MASK;
	return address & EE_KSEG_MASK;
}

void Breakpoints::AddBreakpoint(DebugCpu cpu, std::uint32_t address, bool temporary, bool enabled, bool stepping)
{
	// A temporary and a lasting breakpoint may share an address, so only one of the same kind
	// counts as existing. If disabled, it is enabled again without its condition; the enabled and
	// stepping arguments apply to new records only.
	if (BreakpointRecord* existing = FindBreakpoint(cpu, address, temporary))
	{
		if (existing->enabled)
			return;
		existing->enabled = true;
		existing->has_condition = false;
	}
	else
	{
		BreakpointRecord record;
		record.address = address;
		record.enabled = enabled;
		record.temporary = temporary;
		record.stepping = stepping;
		record.cpu = cpu;
		s_breakpoints.push_back(std::move(record));
	}
	ApplyChange(cpu);
}

void Breakpoints::SetBreakpointEnabled(DebugCpu cpu, std::uint32_t address, bool enabled)
{
	BreakpointRecord* record = FindBreakpoint(cpu, address, std::nullopt);
	if (!record)
		return;
	record->enabled = enabled;
	// Restarted in both directions, so a breakpoint that its hit limit disabled gets the full
	// number of hits once it is enabled again.
	record->hit_count = 0;
	ApplyChange(cpu);
}

void Breakpoints::UpdateBreakpoint(const BreakpointRecord& settings)
{
	// CPU, address and kind identify the record. Its enabled state and hit counts are left as they
	// are.
	BreakpointRecord* record = FindBreakpoint(settings.cpu, settings.address, settings.temporary);
	if (!record)
		return;
	record->has_condition = settings.has_condition;
	record->condition = settings.condition;
	record->hit_limit = settings.hit_limit;
	record->log = settings.log;
	record->log_format = settings.log_format;
	record->log_only = settings.log_only;
	record->description = settings.description;
	ApplyChange(settings.cpu);
}

bool Breakpoints::HasBreakpointAt(DebugCpu cpu, std::uint32_t address)
{
	if (const BreakpointRecord* record = FindBreakpoint(cpu, address, std::nullopt); record && record->enabled)
		return true;
	// The first lookup may have found a disabled lasting breakpoint that hides an enabled
	// temporary one at the same address.
	const BreakpointRecord* temporary = FindBreakpoint(cpu, address, true);
	return temporary && temporary->enabled;
}

std::optional<BreakpointCondition> Breakpoints::LookupBreakpoint(DebugCpu cpu, std::uint32_t address)
{
	// A temporary breakpoint stops unconditionally, whatever condition a lasting one at the
	// address has. No value therefore means "no condition" or "no breakpoint"; HasBreakpointAt
	// tells them apart.
	if (FindBreakpoint(cpu, address, true))
		return std::nullopt;
	const BreakpointRecord* record = FindBreakpoint(cpu, address, false);
	if (!record || !record->has_condition)
		return std::nullopt;
	return record->condition;
}

bool Breakpoints::CheckExecuteHit(DebugCpu cpu, std::uint32_t address)
{
	if (FindBreakpoint(cpu, address, true))
		return true;
	BreakpointRecord* record = FindBreakpoint(cpu, address, false);
	if (!record)
		return false;
	record->hit_count++;
	record->total_hits++;
	const bool log = record->log;
	const bool logOnly = record->log_only;
	const std::string message = record->log_format.empty() ? std::string("Hit execute breakpoint @ {pc}") : record->log_format;
	// With a limit of 3, the third hit is still logged and answered like the others, and then the
	// breakpoint is disabled. A limit of 0 means no limit.
	const bool limitReached = record->hit_limit != 0 && record->hit_count >= record->hit_limit;
	if (log)
		LogHit(cpu, message);
	// Finds the record handled here, since a temporary one at this address has already been ruled
	// out. It also resets hit_count, while total_hits goes on.
	if (limitReached)
		SetBreakpointEnabled(cpu, address, false);
	return !(log && logOnly);
}

std::vector<BreakpointRecord> Breakpoints::GetBreakpoints()
{
	return s_breakpoints;
}

void Breakpoints::AddMemCheck(const MemCheckRecord& check)
{
	s_memChecks.push_back(check);
	ApplyChange(check.cpu);
}

const MemCheckRecord* Breakpoints::FindMemCheck(DebugCpu cpu, std::uint32_t start, std::uint32_t end)
{
	for (const MemCheckRecord& check : s_memChecks)
	{
		// Both ends have to match; a check that merely overlaps the range is not found.
		if (check.cpu == cpu && AddressesMatch(cpu, check.start, start) && AddressesMatch(cpu, check.end, end))
			return &check;
	}
	return nullptr;
}

bool Breakpoints::HandleMemCheckHit(DebugCpu cpu, std::uint32_t start, std::uint32_t end)
{
	// The cast is valid because the elements of s_memChecks are not const themselves.
	MemCheckRecord* check = const_cast<MemCheckRecord*>(FindMemCheck(cpu, start, end));
	if (!check)
		return false;
	check->hit_count++;
	check->total_hits++;
	const bool log = check->log;
	const bool logOnly = check->log_only;
	const std::string message = check->log_format.empty() ? DefaultMemCheckMessage(cpu) : check->log_format;
	if (log)
		LogHit(cpu, message);
	if (check->hit_limit != 0 && check->hit_count >= check->hit_limit)
	{
		// Only the break action is removed at the limit; the check stays in the list with its
		// other actions.
		check->actions &= ~MEMCHECK_BREAK;
		check->hit_count = 0;
		ApplyChange(cpu);
	}
	return !(log && logOnly);
}

std::string Breakpoints::DefaultMemCheckMessage(DebugCpu cpu)
{
	const bool iop = cpu == DebugCpu::IOP;
	const std::uint32_t pc = iop ? iopRegs.pc : cpuRegs.pc;
	const bool inDelaySlot = (iop ? IopMemcheckAtPc(pc) : EEMemcheckAtPc(pc)) == MEMCHECK_IN_DELAY_SLOT;
	// The PC is at the branch while the access is in the instruction after it: for a branch at
	// 0x00100000, the word at 0x00100004 is decoded. The returned text names the same place and is
	// expanded later by LogHit.
	const std::uint32_t at = inDelaySlot ? pc + 4 : pc;
	const std::uint32_t word = iop ? IopMemory::Read32(at) : vtlb_ReadVirtual32(at);
	const bool store = (R5900FindOpcode(word).flags & OpStore) != 0;
	return std::string(store ? "Hit write breakpoint @ " : "Hit read breakpoint @ ") + (inDelaySlot ? "{pc + 4}" : "{pc}");
}

std::vector<MemCheckRecord> Breakpoints::MemChecksForCpu(DebugCpu cpu)
{
	std::vector<MemCheckRecord> checks;
	for (const MemCheckRecord& check : s_memChecks)
	{
		if (check.cpu == cpu)
			checks.push_back(CopyMemCheck(check));
	}
	return checks;
}

MemCheckRecord Breakpoints::CopyMemCheck(const MemCheckRecord& check)
{
	return check;
}

void Breakpoints::DestroyMemCheck(MemCheckRecord& check)
{
	check = {};
}

// Replaces each expression in braces by its value in hexadecimal: "at {pc}" gives "at 0x100000"
// when the PC is 0x00100000. Doubled braces stand for a single one, and an expression that fails
// to compile or evaluate gives "<err>".
std::string Breakpoints::ExpandLogFormat(DebugInterface& cpu, std::string_view format)
{
	std::string result;
	std::string pending;
	for (std::size_t i = 0; i < format.size(); i++)
	{
		const char c = format[i];
		if (c == '{' || c == '}')
		{
			if (i + 1 < format.size() && format[i + 1] == c)
			{
				pending += c;
				i++;
				continue;
			}
			// The first closing brace ends the expression, so an expression cannot contain one.
			const std::size_t close = c == '{' ? format.find('}', i + 1) : std::string_view::npos;
			if (close == std::string_view::npos)
				return result;
			result += pending;
			pending.clear();
			PostfixExpression expression;
			std::string error;
			std::uint64_t value = 0;
			if (DebugInterface::CompileExpression(cpu, format.substr(i + 1, close - i - 1), expression, error) &&
				DebugInterface::EvaluateCompiledExpression(cpu, expression, value, error))
				result += fmt::format("0x{:X}", value);
			else
				result += "<err>";
			i = close;
			continue;
		}
		pending += c;
	}
	result += pending;
	return result;
}

void Breakpoints::SetSkipFirst(DebugCpu cpu, std::uint32_t address)
{
	if (cpu == DebugCpu::EE)
		s_skipEE = {NormalizeEeAddress(address), false};
	else if (cpu == DebugCpu::IOP)
		s_skipIOP = {address, false};
}

std::uint32_t Breakpoints::ActiveSkipFirst(DebugCpu cpu)
{
	// Compared in normalized form on both sides: a CPU stopped in a kernel mirror resumes too.
	if (cpu == DebugCpu::EE)
		return s_skipEE.address == NormalizeEeAddress(R5900Debug.GetPC()) ? s_skipEE.address : 0;
	if (cpu == DebugCpu::IOP)
		return s_skipIOP.address == R3000Debug.GetPC() ? s_skipIOP.address : 0;
	return 0;
}

void Breakpoints::SetTriggered(DebugCpu cpus)
{
	if (cpus == DebugCpu::All)
	{
		// The EE reset: the EE starts with no skip pending; the IOP keeps its own.
		s_skipEE = {};
		return;
	}
	// Only marks the skip, so ActiveSkipFirst goes on reporting it until ClearTriggeredSkip is
	// called.
	if (Bits(cpus) & CPU_BIT_EE)
		s_skipEE.taken = true;
	else if (Bits(cpus) & CPU_BIT_IOP)
		s_skipIOP.taken = true;
}

void Breakpoints::ClearTriggeredSkip(DebugCpu cpus)
{
	// A skip that has been set but not yet taken is kept, so an early call does not lose it.
	if ((Bits(cpus) & CPU_BIT_EE) && s_skipEE.taken)
		s_skipEE = {};
	else if ((Bits(cpus) & CPU_BIT_IOP) && s_skipIOP.taken)
		s_skipIOP = {};
}

void Breakpoints::ClearAll()
{
	s_breakpoints.clear();
	s_memChecks.clear();
	s_skipEE = {};
	s_skipIOP = {};
}
