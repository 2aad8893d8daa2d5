#pragma once

#include "core/Debugger/DebugInterface.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A compiled condition and the CPU it is evaluated against.
struct BreakpointCondition
{
	DebugInterface* debug = nullptr;
	PostfixExpression expression;
	std::string expression_text;

	// Compiles `text` for the CPU; false with the message when it does not compile.
	static std::optional<BreakpointCondition> Compile(DebugInterface& cpu, std::string_view text, std::string& error);
	// True only for a successful evaluation with a nonzero value.
	bool Holds() const;
};

struct BreakpointRecord
{
	// As given to AddBreakpoint; EE addresses match through NormalizeEeAddress.
	std::uint32_t address = 0;
	bool enabled = false;
	bool temporary = false;
	bool stepping = false;
	bool has_condition = false;
	BreakpointCondition condition;
	DebugCpu cpu = DebugCpu::EE;
	// 0: no limit.
	std::uint32_t hit_limit = 0;
	// Hits since the enabled state last changed.
	std::uint32_t hit_count = 0;
	std::uint32_t total_hits = 0;
	bool log = false;
	// Empty for the default line.
	std::string log_format;
	// With log set: log the hit and go on.
	bool log_only = false;
	std::string description;
};

// What a memory check watches and does.
inline constexpr std::uint32_t MEMCHECK_READ = 1;
inline constexpr std::uint32_t MEMCHECK_WRITE = 2;
inline constexpr std::uint32_t MEMCHECK_READWRITE = MEMCHECK_READ | MEMCHECK_WRITE;
inline constexpr std::uint32_t MEMCHECK_INACTIVE = 0;
// The engines check accesses only against records with this action.
inline constexpr std::uint32_t MEMCHECK_BREAK = 2;

struct MemCheckRecord
{
	// The covered range [start, end).
	std::uint32_t start = 0;
	std::uint32_t end = 0;
	bool has_condition = false;
	BreakpointCondition condition;
	std::uint32_t access = MEMCHECK_READWRITE;
	std::uint32_t actions = MEMCHECK_BREAK;
	DebugCpu cpu = DebugCpu::EE;
	std::string description;
	std::uint32_t hit_limit = 0;
	std::uint32_t hit_count = 0;
	std::uint32_t total_hits = 0;
	bool log = false;
	std::string log_format;
	bool log_only = false;
};

// The process-wide store of execute breakpoints and memory checks of both CPUs, with the per-CPU
// skip-first state that lets a CPU resume from the address it stopped at. No lock: it belongs to
// the thread that runs the CPUs. Every change pauses the machine around it and resets the engine
// of the CPU it concerns, so that compiled code picks the change up.
namespace Breakpoints
{
	// The cached, uncached and kernel mirrors of one EE location become one address.
	std::uint32_t NormalizeEeAddress(std::uint32_t address);

	// A new breakpoint, or the existing one of that kind at that address enabled again (its
	// condition dropped).
	void AddBreakpoint(DebugCpu cpu, std::uint32_t address, bool temporary, bool enabled, bool stepping = false);
	// The first record at the address of either kind; its hit count restarts.
	void SetBreakpointEnabled(DebugCpu cpu, std::uint32_t address, bool enabled);
	// Replaces the condition, hit limit, log settings and description of the record matching
	// (cpu, address, temporary); counters stay.
	void UpdateBreakpoint(const BreakpointRecord& settings);
	bool HasBreakpointAt(DebugCpu cpu, std::uint32_t address);
	// The condition to test before CheckExecuteHit; none for a temporary or unconditional one.
	std::optional<BreakpointCondition> LookupBreakpoint(DebugCpu cpu, std::uint32_t address);
	// A breakpoint was reached and its condition held: counts and logs the hit; whether to stop.
	bool CheckExecuteHit(DebugCpu cpu, std::uint32_t address);
	std::vector<BreakpointRecord> GetBreakpoints();

	void AddMemCheck(const MemCheckRecord& check);
	const MemCheckRecord* FindMemCheck(DebugCpu cpu, std::uint32_t start, std::uint32_t end);
	// A covered access whose condition held: counts and logs the hit; whether to stop.
	bool HandleMemCheckHit(DebugCpu cpu, std::uint32_t start, std::uint32_t end);
	// "Hit write breakpoint @ {pc}" or the read form, for the instruction that made the access.
	std::string DefaultMemCheckMessage(DebugCpu cpu);
	// Copies of the CPU's checks, in list order.
	std::vector<MemCheckRecord> MemChecksForCpu(DebugCpu cpu);
	MemCheckRecord CopyMemCheck(const MemCheckRecord& check);
	void DestroyMemCheck(MemCheckRecord& check);

	// "{expression}" replaced by its value in hexadecimal ("<err>" when it fails), "{{" and "}}"
	// by braces; an unmatched brace cuts the text there.
	std::string ExpandLogFormat(DebugInterface& cpu, std::string_view format);

	void SetSkipFirst(DebugCpu cpu, std::uint32_t address);
	// The skip-first address when the CPU stands on it, else 0.
	std::uint32_t ActiveSkipFirst(DebugCpu cpu);
	// The CPU passed its skip-first address; All is the EE reset's form and forgets the EE's.
	void SetTriggered(DebugCpu cpus);
	// After each instruction: a skip that was taken is used up.
	void ClearTriggeredSkip(DebugCpu cpus);

	// Forgets every record and skip state (tests, and a machine that starts over).
	void ClearAll();
} // namespace Breakpoints
