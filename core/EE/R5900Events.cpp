#include "core/EE/R5900Events.h"

#include "common/Assertions.h"
#include "common/Logging.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Cop0.h"
#include "core/HW/EECounters.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/GifDma.h"
#include "core/HW/SifDma.h"
#include "core/HW/SprDma.h"
#include "core/IOP/R3000A.h"
#include "core/IPU/IpuDma.h"
#include "core/VIF/VifDma.h"
#include "core/VU/VUmicro.h"

#include <limits>

EEEventHandlerCallRecord EEEventHandlerCalls = {};

namespace
{
	// The event test runs at least this often.
	constexpr std::uint32_t EVENT_TEST_INTERVAL = 3072;
	// An interrupt that became deliverable is looked at within this many cycles.
	constexpr std::int32_t INTERRUPT_CHECK_DELAY = 4;
	// Events scheduled this close while the IOP runs a slice cut the slice short.
	constexpr std::int32_t IOP_BREAK_HORIZON = 29;
	// Scheduled below this inside the due-event pass: handled in the same event test.
	constexpr std::int32_t IMMEDIATE_EVENT_LIMIT = 4;
	// The EETimingHack game fix times every DMA event at this.
	constexpr std::int32_t TIMING_HACK_CYCLES = 8;
	constexpr std::uint32_t TIMING_HACK_EVENTS = 17;
	// Without an IOP event in reach, the next event test comes within this many cycles.
	constexpr std::int32_t IOP_IDLE_HORIZON = 48;
	// The COP0 timer fires while Count lies this close above Compare.
	constexpr std::uint32_t TIMER_WINDOW = 1000;

	// Status bits that must be exactly set or clear for each interrupt line: IE and EIE set, EXL and
	// ERL clear, plus the line's mask bit.
	constexpr std::uint32_t INTERRUPT_ENABLE_MASK = STATUS_EIE | STATUS_ERL | STATUS_EXL | STATUS_IE;
	constexpr std::uint32_t INTERRUPT_ENABLED = STATUS_EIE | STATUS_IE;

	// The events each part of a due-event pass visits, in order; the second part only runs while
	// one of its events is pending.
	// SIF2's EE side (7) completes beside the other SIF channels'.
	constexpr std::uint8_t FIRST_PASS_EVENTS[] = {20, 1, 2, 5, 6, 7};
	constexpr std::uint8_t SECOND_PASS_EVENTS[] = {0, 3, 4, 19, 8, 9, 10, 11, 17, 18};
	constexpr std::uint32_t SECOND_PASS_MASK = 0xe0f19;
	// DMA events: the instant mode's passes run until none of these is pending and unstalled.
	constexpr std::uint32_t DMA_EVENT_MASK = 0xfff;
	constexpr std::uint32_t EVENTS_BELOW_17 = 0x1ffff;

	using EventHandler = void (*)();
	constexpr EventHandler EVENT_HANDLERS[EE_EVENT_COUNT] = {
		&Vif0DmaInterrupt,
		&Vif1DmaInterrupt,
		&GifDmaInterrupt,
		&IpuFromIpuDmaEvent,
		&IpuToIpuDmaEvent,
		&Sif0EEComplete,
		&Sif1EEComplete,
		&Sif2EEComplete,
		&Spr0DmaInterrupt,
		&Spr1DmaInterrupt,
		&Vif1MfifoInterrupt,
		&GifMfifoInterrupt,
		nullptr,
		nullptr,
		nullptr,
		nullptr,
		nullptr,
		&Vif0VuFinishEvent,
		&Vif1VuFinishEvent,
		&IpuCommandEvent,
		&ClearVu1RunningByte,
	};

	// Cycle arithmetic is done on the low 32 bits, compared signed.
	std::int32_t CyclesSince(std::uint64_t start)
	{
		return static_cast<std::int32_t>(static_cast<std::uint32_t>(cpuRegs.cycle - start));
	}

	std::int32_t CyclesUntilNextEvent()
	{
		return static_cast<std::int32_t>(static_cast<std::uint32_t>(cpuRegs.nextEventCycle - cpuRegs.cycle));
	}

	void LowerNextEventTo(std::uint64_t due)
	{
		if (static_cast<std::int32_t>(static_cast<std::uint32_t>(due - cpuRegs.nextEventCycle)) < 0)
			cpuRegs.nextEventCycle = due;
	}

	// A running IOP slice returns early, so that the EE sees its event in time.
	void BreakIopSlice()
	{
		if (iopRegs.eeCycleBudget > 0)
		{
			iopRegs.breakCycles += iopRegs.eeCycleBudget;
			iopRegs.eeCycleBudget = 0;
		}
	}

	void InterruptBecamePending()
	{
		if (CyclesUntilNextEvent() >= INTERRUPT_CHECK_DELAY + 1)
			cpuRegs.nextEventCycle = cpuRegs.cycle + INTERRUPT_CHECK_DELAY;
		if (EEEventTestActive)
			BreakIopSlice();
	}

	void DeliverInterrupts()
	{
		const std::uint32_t pending = GetIntcCauseBits() | GetDmacCauseBits();
		const std::uint32_t status = cpuRegs.CP0[COP0_STATUS];
		if ((status & (STATUS_EIE | STATUS_ERL | STATUS_EXL | STATUS_IE)) == INTERRUPT_ENABLED && (status & pending) != 0)
			cpuException(pending, cpuRegs.inBranch);
	}

	void RunIopSlice()
	{
		EEIopCycleDebt += CyclesSince(EEIopLastSyncCycle);
		EEIopLastSyncCycle = cpuRegs.cycle;
		if (EEIopCycleDebt > 0 || IopEventRequested)
		{
			IopEventRequested = true;
			EEIopCycleDebt = ActiveIopCpu->ExecuteBlock(EEIopCycleDebt);
			IopEventRequested = false;
		}
		RunIopEventTest();
	}

	void RunCounters()
	{
		if (CyclesSince(EECounterSchedule.startCycle) >= EECounterSchedule.delta)
		{
			UpdateEECounters();
			AdvanceEEPerfCounters();
		}
	}

	void RunCop0Timer()
	{
		std::uint32_t& count = cpuRegs.CP0[COP0_COUNT];
		count += static_cast<std::uint32_t>(cpuRegs.cycle - cpuRegs.lastCountCycle);
		cpuRegs.lastCountCycle = cpuRegs.cycle;

		const std::uint32_t compare = cpuRegs.CP0[COP0_COMPARE];
		if ((cpuRegs.CP0[COP0_STATUS] & STATUS_IM7) && compare <= count && count < compare + TIMER_WINDOW)
		{
			Logging::InfoColourPrintf(ConsoleColour::Magenta, "timr intr: %x, %x", count, compare);
			cpuException(CAUSE_IP7, cpuRegs.inBranch);
		}
	}

	void VisitEvent(std::uint32_t n, bool instant)
	{
		const std::uint32_t bit = 1u << n;
		if ((cpuRegs.pendingEvents & bit) == 0)
			return;
		if (instant || cpuRegs.eventDelta[n] <= CyclesSince(cpuRegs.eventStart[n]))
		{
			cpuRegs.pendingEvents &= ~bit;
			cpuRegs.dmaStall &= ~bit;
			EVENT_HANDLERS[n]();
		}
		else
		{
			LowerNextEventTo(cpuRegs.eventStart[n] + static_cast<std::int64_t>(cpuRegs.eventDelta[n]));
		}
	}

	void RunDueEventPass(bool instant)
	{
		do
		{
			EEEventPassState = 1;
			for (const std::uint8_t n : FIRST_PASS_EVENTS)
				VisitEvent(n, instant);
			if (cpuRegs.pendingEvents & SECOND_PASS_MASK)
			{
				for (const std::uint8_t n : SECOND_PASS_EVENTS)
					VisitEvent(n, instant);
			}
		} while (EEEventPassState == 2);
		EEEventPassState = 0;
	}

	bool DmacRuns()
	{
		return (EEHwRead32(D_CTRL) & D_CTRL_DMAE) != 0;
	}

	bool DmaHeld()
	{
		return (EEHwRead32(D_ENABLER) & D_ENABLER_HOLD) != 0;
	}

	void RunDueEvents()
	{
		if (cpuRegs.pendingEvents == 0 || !DmacRuns())
			return;

		if (!CurrentConfig.Gamefixes.InstantDMAHack || (cpuRegs.pendingEvents & EVENTS_BELOW_17) == 0)
		{
			if (!DmaHeld())
				RunDueEventPass(false);
			return;
		}

		while (DmacRuns() && !DmaHeld())
		{
			RunDueEventPass(true);
			if ((cpuRegs.pendingEvents & ~cpuRegs.dmaStall & DMA_EVENT_MASK) == 0)
				break;
		}
	}

	void CatchUpVectorUnits()
	{
		if (CpuVU0)
			CpuVU0->ExecuteBlock(false);
		if (CpuVU1)
			CpuVU1->ExecuteBlock(false);
	}

	// The next event test: within reach of the IOP's next event, and of the counters'.
	void ScheduleNextEventTest()
	{
		const float ratio = static_cast<float>(EE_CLOCK_HZ) / static_cast<float>(IopClockHz);
		const float iop_distance = static_cast<float>(static_cast<std::int64_t>(iopRegs.nextEventCycle - iopRegs.cycle));
		const float ee_distance = ratio * iop_distance;
		if (static_cast<float>(EEIopCycleDebt) < ee_distance)
		{
			// Clamped before conversion: a float beyond the integer's range has no defined value.
			const float wait = ee_distance - static_cast<float>(EEIopCycleDebt);
			const std::int32_t d = wait >= 2147483520.0f ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(wait);
			LowerNextEventTo(cpuRegs.cycle + static_cast<std::uint32_t>(d));
		}
		else if (CyclesUntilNextEvent() > IOP_IDLE_HORIZON)
		{
			cpuRegs.nextEventCycle = cpuRegs.cycle + IOP_IDLE_HORIZON;
		}
		LowerNextEventTo(EECounterSchedule.startCycle + static_cast<std::int64_t>(EECounterSchedule.delta));
	}
} // namespace

void ScheduleEEInterrupt(std::uint32_t n, std::int32_t cycles)
{
	KVEX_ASSERT_MSG(n < EE_EVENT_COUNT, "EE event number below 32");
	n &= EE_EVENT_COUNT - 1;
	const std::uint32_t bit = 1u << n;

	if (cycles < IMMEDIATE_EVENT_LIMIT && (cpuRegs.dmaStall & bit) == 0 && EEEventPassState != 0)
	{
		EEEventPassState = 2;
		cpuRegs.pendingEvents |= bit;
		cpuRegs.eventStart[n] = cpuRegs.cycle;
		cpuRegs.eventDelta[n] = 0;
		return;
	}

	if (n < TIMING_HACK_EVENTS && CurrentConfig.Gamefixes.EETimingHack)
		cycles = TIMING_HACK_CYCLES;
	cpuRegs.pendingEvents |= bit;
	cpuRegs.eventStart[n] = cpuRegs.cycle;
	cpuRegs.eventDelta[n] = cycles;

	if (cycles < IOP_BREAK_HORIZON)
		BreakIopSlice();
	if (cycles < CyclesUntilNextEvent())
		cpuRegs.nextEventCycle = cpuRegs.cycle + static_cast<std::int64_t>(cycles);
}

void ClearEEInterrupt(std::uint32_t n)
{
	const std::uint32_t bit = 1u << (n & (EE_EVENT_COUNT - 1));
	cpuRegs.pendingEvents &= ~bit;
	cpuRegs.dmaStall &= ~bit;
}

void SetEEDmaStallFlag(std::uint32_t n, bool set)
{
	const std::uint32_t bit = 1u << (n & (EE_EVENT_COUNT - 1));
	if (set)
		cpuRegs.dmaStall |= bit;
	else
		cpuRegs.dmaStall &= ~bit;
}

std::int32_t EEInterruptCyclesRemaining(std::uint32_t n)
{
	n &= EE_EVENT_COUNT - 1;
	if (n == EE_EVENT_VU1_THREAD)
	{
		const bool vu_thread = CurrentConfig.Cpu.Recompiler.EnableVU1 && CurrentConfig.Speedhacks.vuThread &&
							   !CurrentConfig.Speedhacks.vu1Instant;
		if (!vu_thread)
			return 1;
	}
	const std::int32_t left = static_cast<std::int32_t>(
		static_cast<std::uint32_t>(cpuRegs.eventStart[n] + static_cast<std::int64_t>(cpuRegs.eventDelta[n]) - cpuRegs.cycle));
	return left < 1 ? 1 : left;
}

bool HasEECyclesElapsed(std::uint32_t start, std::int32_t delta)
{
	return static_cast<std::int32_t>(static_cast<std::uint32_t>(cpuRegs.cycle) - start) >= delta;
}

void ScheduleEENextEventAt(std::uint64_t start, std::int32_t delta)
{
	if (delta < static_cast<std::int32_t>(static_cast<std::uint32_t>(cpuRegs.nextEventCycle - start)))
		cpuRegs.nextEventCycle = start + static_cast<std::int64_t>(delta);
}

void ScheduleEENextEventIn(std::int32_t delta)
{
	ScheduleEENextEventAt(cpuRegs.cycle, delta);
}

void CheckIntcInterruptPending()
{
	const std::uint32_t status = cpuRegs.CP0[COP0_STATUS];
	if ((status & (INTERRUPT_ENABLE_MASK | STATUS_IM2)) != (INTERRUPT_ENABLED | STATUS_IM2))
		return;
	if ((EEHwRead32(INTC_STAT) & EEHwRead32(INTC_MASK)) != 0)
		InterruptBecamePending();
}

void CheckDmacInterruptPending()
{
	const std::uint32_t status = cpuRegs.CP0[COP0_STATUS];
	if ((status & (INTERRUPT_ENABLE_MASK | STATUS_IM3)) != (INTERRUPT_ENABLED | STATUS_IM3))
		return;
	const std::uint32_t stat = EEHwRead32(D_STAT);
	if ((stat & 0xffff & ((stat >> 16) | D_STAT_BEIS)) != 0)
		InterruptBecamePending();
}

void RunEEEventTest()
{
	EEEventTestActive = 1;
	cpuRegs.nextEventCycle = cpuRegs.cycle + EVENT_TEST_INTERVAL;
	cpuRegs.lastEventCycle = cpuRegs.cycle;

	DeliverInterrupts();
	RunIopSlice();
	RunCounters();
	RunCop0Timer();
	RunDueEvents();
	CatchUpVectorUnits();
	ScheduleNextEventTest();

	EEEventTestActive = 0;
}

void RecordEEEventHandlerCall(std::uint32_t event)
{
	if (EEEventHandlerCalls.count < EEEventHandlerCallRecord::CAPACITY)
		EEEventHandlerCalls.events[EEEventHandlerCalls.count] = static_cast<std::uint8_t>(event);
	EEEventHandlerCalls.count++;
	if (EEEventHandlerCalls.action)
		EEEventHandlerCalls.action(event);
}
