#pragma once

#include <cstdint>

// The EE event scheduler and the event test. Up to 32 numbered events, each scheduled a number
// of EE cycles ahead by the DMA, VIF, GIF, IPU, SIF, scratchpad and VU code, are handled by the
// event test, which both execution engines run (the interpreter at every branch, the recompiler
// at block ends). The event test also delivers the INTC, DMAC and COP0 timer interrupts, hands
// time to the IOP, advances the EE counters, Count and the performance counters, and lets the
// VUs catch up. Every cycle difference is taken in 32 bits and compared signed.

// The event numbers with a handler; 12-16 have none: their pending bits stay and do nothing.
enum EEEvent : std::uint32_t
{
	EE_EVENT_VIF0_DMA = 0,
	EE_EVENT_VIF1_DMA = 1,
	EE_EVENT_GIF_DMA = 2,
	EE_EVENT_IPU_FROM_DMA = 3,
	EE_EVENT_IPU_TO_DMA = 4,
	EE_EVENT_SIF0_EE = 5,
	EE_EVENT_SIF1_EE = 6,
	EE_EVENT_SIF2 = 7,
	EE_EVENT_SPR0_DMA = 8,
	EE_EVENT_SPR1_DMA = 9,
	EE_EVENT_VIF1_MFIFO = 10,
	EE_EVENT_GIF_MFIFO = 11,
	EE_EVENT_VIF0_VU_FINISH = 17,
	EE_EVENT_VIF1_VU_FINISH = 18,
	EE_EVENT_IPU_COMMAND = 19,
	EE_EVENT_VU1_THREAD = 20,
};

// Schedules event n to be due `cycles` from now. Below 4 cycles inside the event test's due-event
// pass, it runs in the same event test.
void ScheduleEEInterrupt(std::uint32_t n, std::int32_t cycles);
// Forgets event n: its pending and stall bits are cleared.
void ClearEEInterrupt(std::uint32_t n);
void SetEEDmaStallFlag(std::uint32_t n, bool set);
// Cycles until event n is due, at least 1.
std::int32_t EEInterruptCyclesRemaining(std::uint32_t n);
bool HasEECyclesElapsed(std::uint32_t start, std::int32_t delta);
// Brings the next event test forward to start + delta when that is earlier.
void ScheduleEENextEventAt(std::uint64_t start, std::int32_t delta);
void ScheduleEENextEventIn(std::int32_t delta);

// Called by the INTC and DMAC register writes after a status or mask change: an interrupt the
// EE would take is looked at within 4 cycles.
void CheckIntcInterruptPending();
void CheckDmacInterruptPending();

// The event test.
void RunEEEventTest();

// Debugger queries of the recompiler and the debugger. EEBreakpointAtPc: 1 when an EE execute
// breakpoint is set at pc, plus 2 when pc holds a branch with a delay slot and one is set at
// pc + 4. EEMemcheckAtPc: 0 without memory checks or when the instruction at pc (or, after a
// branch, its delay slot) accesses no memory; 1 for the one at pc, 2 for the delay slot.
int EEBreakpointAtPc(std::uint32_t pc);
int EEMemcheckAtPc(std::uint32_t pc);

// The event handlers of the DMA channels, the VIF units and the IPU write their event here on
// entry, in order, before they do their work, and run the action a test put in, if any: tests
// read back which handlers an event test ran.
struct EEEventHandlerCallRecord
{
	static constexpr std::uint32_t CAPACITY = 256;
	std::uint32_t count;
	std::uint8_t events[CAPACITY];
	void (*action)(std::uint32_t event);
};
extern EEEventHandlerCallRecord EEEventHandlerCalls;
void RecordEEEventHandlerCall(std::uint32_t event);
