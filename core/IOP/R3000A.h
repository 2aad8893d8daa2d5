#pragma once

#include <cstddef>
#include <cstdint>

// The IOP processor (R3000A), as far as the EE drives it: its register record, its clock, the
// engine table through which the EE's event test hands it a budget of EE cycles, and its event
// test. The interpreter, the exceptions and the IOP's own events are not built yet: the
// interpreter's execute block spends its whole budget without running anything, and the event
// test only sets the time of the next one.

struct IopRegisters
{
	std::uint32_t gpr[32];
	std::uint32_t hi;
	std::uint32_t lo;
	std::uint32_t cp0[32];
	std::uint32_t gteData[32];
	std::uint32_t gteControl[32];
	std::uint32_t pc;
	std::uint32_t code;
	std::uint64_t cycle;
	std::uint32_t pendingEvents;
	std::uint32_t recompilerWord;
	std::uint64_t nextEventCycle;
	// EE cycles taken back from the slice when the EE cut it short.
	std::int32_t breakCycles;
	// EE cycles the current slice may still spend; 0 or less ends it.
	std::int32_t eeCycleBudget;
	std::uint32_t ps1CycleCarry;
	std::uint32_t reserved;
	std::uint64_t eventStart[32];
	std::int32_t eventDelta[32];
};
static_assert(sizeof(IopRegisters) == 952);
static_assert(offsetof(IopRegisters, pc) == 0x208 && offsetof(IopRegisters, cycle) == 0x210);
static_assert(offsetof(IopRegisters, nextEventCycle) == 0x220 && offsetof(IopRegisters, breakCycles) == 0x228);
static_assert(offsetof(IopRegisters, eventStart) == 0x238 && offsetof(IopRegisters, eventDelta) == 0x338);
extern IopRegisters iopRegs;

inline constexpr std::uint32_t IOP_CLOCK_HZ = 36864000;
inline constexpr std::uint32_t IOP_PS1_CLOCK_HZ = 33868800;
extern std::uint32_t IopClockHz;

// Set when the EE should run the IOP's slice and event test at its next event test.
extern bool IopEventRequested;

// An IOP execution engine. ExecuteBlock runs the IOP for a budget of EE cycles and returns the
// budget left (0 or less: the IOP ran that many EE cycles ahead).
struct IopCpuProvider
{
	void (*Reserve)();
	void (*Reset)();
	std::int32_t (*ExecuteBlock)(std::int32_t eeCycles);
	void (*Clear)(std::uint32_t address, std::uint32_t words);
	void (*Shutdown)();
};

extern const IopCpuProvider IopInterpreterProvider;
// The engine in use; the interpreter's until a virtual machine picks one.
extern const IopCpuProvider* ActiveIopCpu;

std::int32_t IopInterpExecuteBlock(std::int32_t eeCycles);

// Clears the record and sets its reset values (pc 0xBFC00000, Status BEV, PRId 0x1F) and the
// IOP clock.
void ResetIopCpu();

void RunIopEventTest();
