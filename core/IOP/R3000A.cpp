#include "core/IOP/R3000A.h"

#include "common/Assertions.h"
#include "core/CDVD/Cdvd.h"
#include "core/CDVD/PsxCdrom.h"
#include "core/Debugger/Breakpoints.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/EE/R5900OpcodeTables.h"
#include "core/HW/SifDma.h"
#include "core/IOP/IopCounters.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHostFs.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/Ps1BiosConsole.h"
#include "core/SIO/Sio0.h"

#include <algorithm>
#include <cstring>
#include <limits>

IopRegisters iopRegs = {};
std::uint32_t IopClockHz = IOP_CLOCK_HZ;
bool IopEventRequested = false;
bool IopEventTestActive = false;
bool IopDelaySlotFlag = false;
bool IopBranchDone = false;
std::uint32_t IopBranchTarget = 0;

namespace
{
	// The longest stretch of IOP cycles between two event tests.
	constexpr std::uint32_t EVENT_TEST_INTERVAL = 384;
	constexpr std::uint64_t RESET_NEXT_EVENT = 4;
	// An interrupt that became deliverable inside the EE's event test is looked at within this
	// many IOP cycles; outside it, the EE's next event comes within this many EE cycles.
	constexpr std::int32_t INTERRUPT_TEST_IOP_CYCLES = 2;
	constexpr std::int32_t INTERRUPT_TEST_EE_CYCLES = 16;

	void Sio0Event()
	{
		Sio0::Interrupt();
	}

	using EventHandler = void (*)();
	constexpr EventHandler EVENT_HANDLERS[IOP_EVENT_COUNT] = {
		&Sif2Transfer,
		&CdvdActionInterrupt,
		&Sif0IopComplete,
		&Sif1IopComplete,
		&IopDma11Complete,
		&IopDma12Complete,
		&Sio0Event,
		&PsxCdromCommandInterrupt,
		&PsxCdromReadInterrupt,
		&CdvdReadInterrupt,
		&CdvdBufferEvent,
		&RaiseIopDev9Interrupt,
		&RaiseIopUsbInterrupt,
	};

	// The events in the order the event test visits them: the first group always, the second
	// only while one of its events is pending.
	constexpr std::uint8_t FIRST_GROUP[] = {IOP_EVENT_SIF0_DMA, IOP_EVENT_SIF1_DMA, IOP_EVENT_SIF2_DMA, IOP_EVENT_SIO0,
		IOP_EVENT_CDVD_READY, IOP_EVENT_CDVD_READ};
	constexpr std::uint8_t SECOND_GROUP[] = {IOP_EVENT_CDVD_ACTION, IOP_EVENT_SIO2_IN_DMA, IOP_EVENT_SIO2_OUT_DMA,
		IOP_EVENT_CDROM_COMMAND, IOP_EVENT_CDROM_READ, IOP_EVENT_DEV9, IOP_EVENT_USB};
	constexpr std::uint32_t SECOND_GROUP_MASK = []() {
		std::uint32_t mask = 0;
		for (const std::uint8_t n : SECOND_GROUP)
			mask |= 1u << n;
		return mask;
	}();
	static_assert(SECOND_GROUP_MASK == 0x19b2);

	// Cycle differences are taken in 32 bits and compared signed.
	std::int32_t CyclesSince(std::uint64_t start)
	{
		return static_cast<std::int32_t>(static_cast<std::uint32_t>(iopRegs.cycle) - static_cast<std::uint32_t>(start));
	}

	std::int32_t Distance(std::uint64_t from, std::uint64_t to)
	{
		return static_cast<std::int32_t>(static_cast<std::uint32_t>(to - from));
	}

	std::uint32_t& Cop0(std::uint32_t n)
	{
		return iopRegs.cp0[n];
	}

	// The common steps of every exception entry: the vector, and the mode stack pushed.
	void EnterVector()
	{
		iopRegs.pc = (Cop0(IOP_COP0_STATUS) & IOP_STATUS_BEV) ? IOP_BEV_VECTOR : IOP_RAM_VECTOR;
		const std::uint32_t status = Cop0(IOP_COP0_STATUS);
		Cop0(IOP_COP0_STATUS) = (status & ~IOP_STATUS_MODE_STACK) | ((status & 0xf) << 2);
	}

	void VisitEvent(std::uint32_t n)
	{
		const std::uint32_t bit = 1u << n;
		if ((iopRegs.pendingEvents & bit) == 0)
			return;
		if (CyclesSince(iopRegs.eventStart[n]) >= iopRegs.eventDelta[n])
		{
			iopRegs.pendingEvents &= ~bit;
			EVENT_HANDLERS[n]();
		}
		else if (iopRegs.eventDelta[n] < Distance(iopRegs.eventStart[n], iopRegs.nextEventCycle))
		{
			iopRegs.nextEventCycle = iopRegs.eventStart[n] + static_cast<std::int64_t>(iopRegs.eventDelta[n]);
		}
	}

	bool InterruptPending()
	{
		return IopHwRead32(IOP_I_CTRL) != 0 && (IopHwRead32(IOP_I_STAT) & IopHwRead32(IOP_I_MASK)) != 0;
	}

	void DeliverInterrupt()
	{
		if (!InterruptPending() || (Cop0(IOP_COP0_STATUS) & IOP_STATUS_INTERRUPT_MASK) < IOP_STATUS_INTERRUPT_MIN)
			return;
		// Code 0; an interrupt leaves Cause bit 31 as it was.
		Cop0(IOP_COP0_CAUSE) &= ~IOP_CAUSE_CODE_MASK;
		Cop0(IOP_COP0_EPC) = iopRegs.pc;
		EnterVector();
		IopEventRequested = true;
	}

	void Nothing() {}
	void ClearNothing(std::uint32_t, std::uint32_t) {}
} // namespace

const IopCpuProvider IopInterpreterProvider = {
	&Nothing,
	&Nothing,
	&IopInterpExecuteBlock,
	&ClearNothing,
	&Nothing,
};
const IopCpuProvider* ActiveIopCpu = &IopInterpreterProvider;

void ResetIopCpu()
{
	std::memset(&iopRegs, 0, sizeof(iopRegs));
	iopRegs.pc = IOP_RESET_PC;
	Cop0(IOP_COP0_STATUS) = IOP_RESET_STATUS;
	Cop0(IOP_COP0_PRID) = IOP_PRID;
	iopRegs.eeCycleBudget = -1;
	iopRegs.nextEventCycle = RESET_NEXT_EVENT;
	ResetIopHardware();
	IopClockHz = IOP_CLOCK_HZ;
	CloseAllHleHostHandles();
	Ps1BiosConsoleFlush(true);
}

void RaiseIopException(std::uint32_t code, bool in_delay_slot)
{
	std::uint32_t& cause = Cop0(IOP_COP0_CAUSE);
	cause = (cause & ~IOP_CAUSE_CODE_MASK) | code;
	if (in_delay_slot)
	{
		cause |= IOP_CAUSE_BD;
		Cop0(IOP_COP0_EPC) = iopRegs.pc - 4;
	}
	else
	{
		Cop0(IOP_COP0_EPC) = iopRegs.pc;
	}
	EnterVector();
}

void ScheduleIopInterrupt(std::uint32_t n, std::int32_t cycles)
{
	KVEX_ASSERT_MSG(n < IOP_EVENT_COUNT, "IOP event number below 13");
	n &= IOP_EVENT_SLOTS - 1;
	iopRegs.pendingEvents |= 1u << n;
	iopRegs.eventStart[n] = iopRegs.cycle;
	iopRegs.eventDelta[n] = cycles;
	if (cycles < Distance(iopRegs.cycle, iopRegs.nextEventCycle))
		iopRegs.nextEventCycle = iopRegs.cycle + static_cast<std::int64_t>(cycles);

	// The EE looks at the IOP again by the time it reaches its next event. A next event test
	// already overdue counts as due now.
	const std::int64_t iop_distance = std::max<std::int64_t>(static_cast<std::int64_t>(iopRegs.nextEventCycle - iopRegs.cycle), 0);
	const float ratio = static_cast<float>(EE_CLOCK_HZ) / static_cast<float>(IopClockHz);
	const float ee_distance = ratio * static_cast<float>(iop_distance);
	// Clamped before the conversion: a float beyond the integer's range has no defined value.
	const std::int64_t e = ee_distance >= 2147483520.0f ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int64_t>(ee_distance);
	const std::int64_t wait = e - iopRegs.eeCycleBudget;
	if (wait > 0)
		ScheduleEENextEventIn(static_cast<std::int32_t>(std::min<std::int64_t>(wait, std::numeric_limits<std::int32_t>::max())));
}

void ScheduleIopNextEventIn(std::int32_t delta)
{
	ScheduleIopNextEventAt(iopRegs.cycle, delta);
}

void ScheduleIopNextEventAt(std::uint64_t start, std::int32_t delta)
{
	if (Distance(start, iopRegs.nextEventCycle) > delta)
		iopRegs.nextEventCycle = start + static_cast<std::int64_t>(delta);
}

void CancelIopInterrupt(std::uint32_t n)
{
	iopRegs.pendingEvents &= ~(1u << (n & (IOP_EVENT_SLOTS - 1)));
}

std::int32_t IopInterruptCyclesRemaining(std::uint32_t n)
{
	n &= IOP_EVENT_SLOTS - 1;
	if ((iopRegs.pendingEvents & (1u << n)) == 0)
		return 0;
	return Distance(iopRegs.cycle, iopRegs.eventStart[n] + static_cast<std::int64_t>(iopRegs.eventDelta[n]));
}

void RunIopEventTest()
{
	iopRegs.nextEventCycle = iopRegs.cycle + EVENT_TEST_INTERVAL;

	if (CyclesSince(nextCounterStart) >= nextCounterDelta)
	{
		UpdateIopCounters();
		IopEventRequested = true;
	}
	else if (nextCounterDelta < Distance(nextCounterStart, iopRegs.nextEventCycle))
	{
		iopRegs.nextEventCycle = nextCounterStart + static_cast<std::int64_t>(nextCounterDelta);
	}

	if (iopRegs.pendingEvents != 0)
	{
		IopEventTestActive = true;
		for (const std::uint8_t n : FIRST_GROUP)
			VisitEvent(n);
		if (iopRegs.pendingEvents & SECOND_GROUP_MASK)
		{
			for (const std::uint8_t n : SECOND_GROUP)
				VisitEvent(n);
		}
		IopEventTestActive = false;
	}

	DeliverInterrupt();
}

void TestIopInterrupts()
{
	if (!InterruptPending())
		return;
	if (EEEventTestActive)
	{
		if (!IopEventTestActive && Distance(iopRegs.cycle, iopRegs.nextEventCycle) >= INTERRUPT_TEST_IOP_CYCLES + 1)
			iopRegs.nextEventCycle = iopRegs.cycle + INTERRUPT_TEST_IOP_CYCLES;
		return;
	}
	ScheduleEENextEventIn(INTERRUPT_TEST_EE_CYCLES);
	IopEventRequested = true;
}

namespace
{
	// The word at a pc for the debugger's questions: through the memory tables only, so that a pc
	// in a device window (reading I_CTRL clears it) changes nothing; 0 where no table maps it.
	std::uint32_t PeekCodeWord(std::uint32_t pc)
	{
		std::uint32_t word = 0;
		if (!IopMemory::CopyFromMemory(pc, &word, sizeof(word)))
			return 0;
		return word;
	}
} // namespace

int IopBreakpointAtPc(std::uint32_t pc)
{
	int result = Breakpoints::HasBreakpointAt(DebugCpu::IOP, pc) ? 1 : 0;
	const R5900Opcode& op = R5900FindOpcode(PeekCodeWord(pc));
	if ((op.flags & OpBranch) != 0 && Breakpoints::HasBreakpointAt(DebugCpu::IOP, pc + 4))
		result += 2;
	return result;
}

int IopMemcheckAtPc(std::uint32_t pc)
{
	if (Breakpoints::MemChecksForCpu(DebugCpu::IOP).empty())
		return 0;
	int result = 1;
	const R5900Opcode* op = &R5900FindOpcode(PeekCodeWord(pc));
	if (op->flags & OpBranch)
	{
		op = &R5900FindOpcode(PeekCodeWord(pc + 4));
		result = 2;
	}
	return (op->flags & OpMemory) != 0 ? result : 0;
}
