/*
 * Runs the EE's COP0 moves, condition branches, ERET, EI and DI, and keeps Count and the two
 * performance counters lazily. No counter is stepped per instruction: each has the cycle of its
 * last update, and a read adds what has passed since. Writes of Status and PCCR settle the
 * performance counters first, because the elapsed cycles belong to the old modes and events.
 * Changes that can let a pending interrupt through also ask for an event test 4 cycles ahead.
 */
#include "core/EE/R5900Cop0.h"

#include "common/Logging.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/EE/R5900Instructions.h"
#include "core/EE/R5900Interpreter.h"
#include "core/HW/EEHardwareRegisters.h"

namespace
{
	// PCCR: per counter, the modes it counts in (exception level, kernel, supervisor, user) and
	// its event; bit 31 enables both.
	constexpr std::uint32_t PCCR_ENABLE = 1u << 31;
	constexpr std::uint32_t PCCR_EVENT0_SHIFT = 5;
	constexpr std::uint32_t PCCR_EVENT1_SHIFT = 15;
	constexpr std::uint32_t PCCR_EXL0 = 1u << 1;
	constexpr std::uint32_t PCCR_K0 = 1u << 2;
	constexpr std::uint32_t PCCR_EXL1 = 1u << 11;
	constexpr std::uint32_t PCCR_K1 = 1u << 12;
	// The events that count (each counts EE cycles) and those reported as unsupported.
	constexpr std::uint32_t COUNTED_EVENTS = 0xf00e;
	constexpr std::uint32_t FIRST_UNSUPPORTED_EVENT = 7;
	constexpr std::uint32_t LAST_UNSUPPORTED_EVENT = 10;

	// MFC0 and MTC0 of the performance group: bit 0 picks a counter (bit 1: which), else PCCR.
	constexpr std::uint32_t PERF_COUNTER_SELECT = 1u << 0;
	constexpr std::uint32_t PERF_COUNTER1 = 1u << 1;
	constexpr std::uint32_t PERF_RESERVED_SELECT = 0x3e;

	std::uint32_t& Cp0(std::uint32_t n)
	{
		return cpuRegs.CP0[n];
	}

	// Cycles since the last update, but at least 1, so that two reads in one cycle differ.
	std::uint32_t ElapsedAtLeastOne(std::uint64_t last)
	{
		const std::uint32_t elapsed = static_cast<std::uint32_t>(cpuRegs.cycle - last);
		return elapsed != 0 ? elapsed : 1;
	}

	bool CountsEvent(std::uint32_t event)
	{
		// The event is 0-31, so the shift stays in range and 16-31 count nothing. Event 2 gives
		// 0xf00e >> 2 = 0x3c03, whose low bit is set; event 4 gives 0xf00, whose low bit is clear.
		return (COUNTED_EVENTS >> event) & 1;
	}

	std::uint32_t Event0()
	{
		return (cpuRegs.PCCR >> PCCR_EVENT0_SHIFT) & 31;
	}

	std::uint32_t Event1()
	{
		return (cpuRegs.PCCR >> PCCR_EVENT1_SHIFT) & 31;
	}

	void AdvanceCount()
	{
		Cp0(COP0_COUNT) += ElapsedAtLeastOne(cpuRegs.lastCountCycle);
		cpuRegs.lastCountCycle = cpuRegs.cycle;
	}

	// Some DMA channel enabled in D_PCR has not finished (its D_STAT bit is clear).
	bool DmaChannelsBusy()
	{
		// With no channel enabled in D_PCR nothing is busy, whatever D_STAT holds.
		return (EEHwRead32(D_PCR) & ~EEHwRead32(D_STAT) & D_PCR_CHANNELS) != 0;
	}

	void Cop0Branch(bool taken, bool likely)
	{
		// pc already points at the delay slot here. A likely branch at 0x1000 that is not taken
		// moves pc from 0x1004 to 0x1008, so its delay slot never runs.
		if (taken)
		{
			intCopBranchTo(BranchTarget());
			return;
		}
		if (likely)
			cpuRegs.pc += 4;
		intEventTest();
	}

	// EI and DI act in kernel mode and at the exception levels, or when EDI allows them elsewhere.
	bool InterruptEnableAllowed()
	{
		const std::uint32_t status = Cp0(COP0_STATUS);
		return (status & (STATUS_EXL | STATUS_ERL | STATUS_EDI)) != 0 || (status & STATUS_KSU_MASK) == 0;
	}
} // namespace

void WriteCP0Status(std::uint32_t value)
{
	AdvanceEEPerfCounters();
	Cp0(COP0_STATUS) = value;
	ScheduleEENextEventIn(4);
}

void WriteCP0Config(std::uint32_t value)
{
	// Bits 6-11 ignore the written value: 0xfff is stored as 0x47f.
	Cp0(COP0_CONFIG) = (value & ~CONFIG_FIXED_MASK) | CONFIG_FIXED_VALUE;
}

void AdvanceEEPerfCounters()
{
	const std::uint32_t status = Cp0(COP0_STATUS);
	// ERL stops both counters, whatever modes PCCR selects.
	if ((status & STATUS_ERL) == 0 && (cpuRegs.PCCR & PCCR_ENABLE) != 0)
	{
		const std::uint32_t ksu = (status & STATUS_KSU_MASK) >> STATUS_KSU_SHIFT;
		const bool exl = (status & STATUS_EXL) != 0;
		// KSU shifts the kernel bit to the current mode's bit: user mode (2) tests bit 4 for
		// counter 0 and bit 14 for counter 1. At exception level the EXL bit is accepted as well.
		const std::uint32_t modes0 = (PCCR_K0 << ksu) | (exl ? PCCR_EXL0 : 0);
		const std::uint32_t modes1 = (PCCR_K1 << ksu) | (exl ? PCCR_EXL1 : 0);
		if ((cpuRegs.PCCR & modes0) != 0 && CountsEvent(Event0()))
			cpuRegs.PCR0 += ElapsedAtLeastOne(cpuRegs.lastPerfCycle[0]);
		if ((cpuRegs.PCCR & modes1) != 0 && CountsEvent(Event1()))
			cpuRegs.PCR1 += ElapsedAtLeastOne(cpuRegs.lastPerfCycle[1]);
	}
	// Stamped even when nothing was counted, or the stopped time would be added once counting
	// resumes.
	cpuRegs.lastPerfCycle[0] = cpuRegs.cycle;
	cpuRegs.lastPerfCycle[1] = cpuRegs.cycle;
}

void ReportUnsupportedPerfEvent()
{
	const std::uint32_t event0 = Event0();
	if (event0 >= FIRST_UNSUPPORTED_EVENT && event0 <= LAST_UNSUPPORTED_EVENT)
		Logging::InfoWarningPrintf("PERF/PCR0 Unsupported Update Event Mode = 0x%x", event0);
	const std::uint32_t event1 = Event1();
	if (event1 >= FIRST_UNSUPPORTED_EVENT && event1 <= LAST_UNSUPPORTED_EVENT)
		Logging::InfoWarningPrintf("PERF/PCR1 Unsupported Update Event Mode = 0x%x", event1);
}

void R5900Interp_MFC0()
{
	const std::uint32_t rt = InstrRt();
	const std::uint32_t rd = InstrRd();
	// Reading Count advances it even when the value goes nowhere.
	if (rt == 0 && rd != COP0_COUNT)
		return;

	std::uint32_t value;
	switch (rd)
	{
		case COP0_COUNT:
			AdvanceCount();
			value = Cp0(COP0_COUNT);
			break;
		case COP0_STATUS:
			value = Cp0(COP0_STATUS) & COP0_STATUS_READ_MASK;
			break;
		case COP0_DEBUG:
			return;
		case COP0_PERF:
			if (cpuRegs.code & PERF_COUNTER_SELECT)
			{
				AdvanceEEPerfCounters();
				value = (cpuRegs.code & PERF_COUNTER1) ? cpuRegs.PCR1 : cpuRegs.PCR0;
			}
			else
			{
				value = cpuRegs.PCCR;
			}
			break;
		default:
			value = Cp0(rd);
			break;
	}
	// The 32-bit value is sign-extended into the low doubleword: 0x80000000 becomes
	// 0xffffffff80000000. The upper doubleword keeps its contents.
	if (rt != 0)
		cpuRegs.GPR.r[rt].SD[0] = static_cast<std::int32_t>(value);
}

void R5900Interp_MTC0()
{
	const std::uint32_t value = cpuRegs.GPR.r[InstrRt()].UL[0];
	const std::uint32_t rd = InstrRd();
	switch (rd)
	{
		case COP0_COUNT:
			// Restarts the interval, so the next read adds only cycles since this write.
			cpuRegs.lastCountCycle = cpuRegs.cycle;
			Cp0(COP0_COUNT) = value;
			break;
		case COP0_STATUS:
			WriteCP0Status(value);
			break;
		case COP0_CONFIG:
			WriteCP0Config(value);
			break;
		case COP0_DEBUG:
			break;
		case COP0_PERF:
			if (cpuRegs.code & PERF_COUNTER_SELECT)
			{
				const std::uint32_t counter = (cpuRegs.code & PERF_COUNTER1) ? 1 : 0;
				(counter ? cpuRegs.PCR1 : cpuRegs.PCR0) = value;
				cpuRegs.lastPerfCycle[counter] = cpuRegs.cycle;
			}
			else if ((cpuRegs.code & PERF_RESERVED_SELECT) == 0)
			{
				// Reached only when select bits 0-5 are all zero; other even selects write
				// nothing.
				AdvanceEEPerfCounters();
				cpuRegs.PCCR = value;
				ReportUnsupportedPerfEvent();
			}
			break;
		default:
			Cp0(rd) = value;
			break;
	}
}

void R5900Interp_BC0F()
{
	// The condition is true once every enabled channel has finished, so "false" means busy.
	Cop0Branch(DmaChannelsBusy(), false);
}

void R5900Interp_BC0T()
{
	Cop0Branch(!DmaChannelsBusy(), false);
}

void R5900Interp_BC0FL()
{
	Cop0Branch(DmaChannelsBusy(), true);
}

void R5900Interp_BC0TL()
{
	Cop0Branch(!DmaChannelsBusy(), true);
}

void R5900Interp_ERET()
{
	std::uint32_t& status = Cp0(COP0_STATUS);
	// ERL takes precedence. With both levels set, one ERET returns to ErrorPC and leaves EXL for
	// the next.
	if (status & STATUS_ERL)
	{
		cpuRegs.pc = Cp0(COP0_ERROR_PC);
		status &= ~STATUS_ERL;
	}
	else
	{
		cpuRegs.pc = Cp0(COP0_EPC);
		status &= ~STATUS_EXL;
	}
	ScheduleEENextEventIn(4);
}

void R5900Interp_EI()
{
	// Where EI is not allowed it does nothing and raises no exception.
	if (!InterruptEnableAllowed())
		return;
	Cp0(COP0_STATUS) |= STATUS_EIE;
	ScheduleEENextEventIn(4);
}

void R5900Interp_DI()
{
	// No event test is requested, since clearing EIE can only hold interrupts back.
	if (InterruptEnableAllowed())
		Cp0(COP0_STATUS) &= ~STATUS_EIE;
}
