// The IOP event scheduler, the event test with its interrupt delivery, the interrupt test, the
// execute-block loop's cycle conversion and the debugger queries.

#include "core/CDVD/PsxCdromState.h"
#include "core/CDVD/CdvdDrive.h"
#include "core/Debugger/Breakpoints.h"
#include "core/EE/R5900.h"
#include "core/HW/SifDma.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"

#include "IopTest.h"

#include <map>
#include <random>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::mips;

	constexpr std::uint64_t NOW = 5000;

	class R3000AEvents : public IopTest
	{
	protected:
		void SetUp() override
		{
			IopTest::SetUp();
			iopRegs.cycle = NOW;
			iopRegs.nextEventCycle = NOW + 384;
			// The counters out of the way.
			RunIopEventTest();
			IopEventRequested = false;
			EEEventTestActive = 0;
		}

		void TearDown() override { EEEventTestActive = 0; }

		static void EnableInterrupt(std::uint32_t line)
		{
			IopHwWrite32(IOP_I_STAT, 1u << line);
			IopHwWrite32(IOP_I_MASK, 1u << line);
			IopHwWrite32(IOP_I_CTRL, 1);
		}
	};

	TEST_F(R3000AEvents, DueEventsRunInTheirTwoGroupsOrder)
	{
		constexpr std::uint32_t ORDER[] = {2, 3, 0, 6, 10, 9, 1, 4, 5, 7, 8, 11, 12};
		// The CDVD drive's and the CD-ROM's events (1, 7-10) run the real devices; the others are
		// seen by name.
		// SIO0's event is seen by the line it raises, DEV9's by its recorded call.
		const std::map<std::string_view, std::uint32_t> handler_events = {{"Dev9InterruptPending", 11}};

		// Each handler sees the bits of the events before it, and its own, already cleared.
		static std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
		seen.clear();
		IopNeighbourCalls.answer = [&](const IopNeighbourCall& call) -> std::uint32_t {
			if (const auto it = handler_events.find(call.name); it != handler_events.end())
				seen.emplace_back(it->second, iopRegs.pendingEvents);
			return 0;
		};
		IopSignalWatcher.line_raised = [](std::uint32_t line) {
			if (line == IOP_IRQ_SIO0)
				seen.emplace_back(IOP_EVENT_SIO0, iopRegs.pendingEvents);
		};
		IopHwWrite32(IOP_DICR2, 0);
		// SIF2's event ends a finished transfer: its channel is no longer busy.
		ResetSif();
		sif2.iop.finished = true;
		IopHwWrite32(IopDmaChannelBase(2) + IOP_DMA_CHCR, IOP_CHCR_BUSY);
		// A drive with a full buffer and nothing to read schedules nothing more from its events.
		CdvdState.BufferedSectors = 16;
		CdvdState.SectorCount = 0;
		PsxCdrom.IrqType = 0;
		PsxCdrom.ReadingFlag = 0;
		for (std::uint32_t n = 0; n < IOP_EVENT_COUNT; n++)
			ScheduleIopInterrupt(n, 0);
		RunIopEventTest();

		std::uint32_t expected_pending = (1u << IOP_EVENT_COUNT) - 1;
		std::map<std::uint32_t, std::uint32_t> pending_at;
		for (const std::uint32_t n : ORDER)
		{
			expected_pending &= ~(1u << n);
			pending_at[n] = expected_pending;
			// SIO0's handler arms its event again.
			if (n == IOP_EVENT_SIO0)
				expected_pending |= 1u << n;
		}
		ASSERT_EQ(seen.size(), 2u);
		std::uint32_t previous = 0xffffffff;
		for (const auto& [event, pending] : seen)
		{
			EXPECT_EQ(pending, pending_at[event]) << "event " << event;
			EXPECT_LT(pending, previous) << "event " << event;
			previous = pending;
		}
		IopSignalWatcher.line_raised = nullptr;
		// SIO0's event arms itself again; every other one is done.
		EXPECT_EQ(iopRegs.pendingEvents, 1u << IOP_EVENT_SIO0);
		EXPECT_EQ(IopHwRead32(IopDmaChannelBase(2) + IOP_DMA_CHCR) & IOP_CHCR_BUSY, 0u);
		ResetSif();
		// The SIF completions raise DICR2 indices 2 and 3 whatever their enables; USB's line 22.
		EXPECT_EQ(IopHwRead32(IOP_DICR2) & 0x0c000000, 0x0c000000u);
		EXPECT_NE(IopHwRead32(IOP_I_STAT) & (1u << 22), 0u);
	}

	TEST_F(R3000AEvents, OnlyDueEventsFireAndTheOthersBringTheNextTestForward)
	{
		// SIO0's handler raises line 7 and arms its event again, 147 cycles on.
		auto sio0_raised = [] { return (IopHwRead32(IOP_I_STAT) & (1u << IOP_IRQ_SIO0)) != 0; };
		IopHwWrite32(IOP_I_STAT, 0);
		ScheduleIopInterrupt(IOP_EVENT_SIO0, 100);
		EXPECT_EQ(iopRegs.nextEventCycle, NOW + 100);
		RunIopEventTest();
		EXPECT_FALSE(sio0_raised());
		EXPECT_EQ(iopRegs.nextEventCycle, NOW + 100);
		EXPECT_EQ(IopInterruptCyclesRemaining(IOP_EVENT_SIO0), 100);

		iopRegs.cycle = NOW + 99;
		RunIopEventTest();
		EXPECT_FALSE(sio0_raised());
		EXPECT_EQ(IopInterruptCyclesRemaining(IOP_EVENT_SIO0), 1);

		iopRegs.cycle = NOW + 100;
		RunIopEventTest();
		EXPECT_TRUE(sio0_raised());
		EXPECT_EQ(IopInterruptCyclesRemaining(IOP_EVENT_SIO0), 147);
		EXPECT_EQ(iopRegs.nextEventCycle, NOW + 100 + 147);
		CancelIopInterrupt(IOP_EVENT_SIO0);
	}

	TEST_F(R3000AEvents, SchedulingAgainRestartsAndHandlersMayReschedule)
	{
		IopHwWrite32(IOP_I_STAT, 0);
		ScheduleIopInterrupt(IOP_EVENT_SIO0, 50);
		iopRegs.cycle = NOW + 40;
		ScheduleIopInterrupt(IOP_EVENT_SIO0, 50);
		iopRegs.cycle = NOW + 60;
		RunIopEventTest();
		EXPECT_EQ(IopHwRead32(IOP_I_STAT) & (1u << IOP_IRQ_SIO0), 0u);
		EXPECT_EQ(IopInterruptCyclesRemaining(IOP_EVENT_SIO0), 30);

		// A handler that schedules its own event again (SIO0's does) finds it pending after the
		// test.
		iopRegs.cycle = NOW + 90;
		RunIopEventTest();
		EXPECT_NE(IopHwRead32(IOP_I_STAT) & (1u << IOP_IRQ_SIO0), 0u);
		EXPECT_EQ(iopRegs.pendingEvents, 1u << IOP_EVENT_SIO0);
		EXPECT_EQ(iopRegs.eventStart[IOP_EVENT_SIO0], NOW + 90);
		EXPECT_EQ(iopRegs.eventDelta[IOP_EVENT_SIO0], static_cast<std::int32_t>(IOP_CLOCK_HZ / 250000));
		CancelIopInterrupt(IOP_EVENT_SIO0);
	}

	TEST_F(R3000AEvents, InterruptDeliveryComparesTheMaskedStatus)
	{
		struct Case
		{
			std::uint32_t status;
			std::uint32_t i_ctrl;
			bool delivers;
		};
		// Unsigned comparison of Status & 0xFE01 with 0x401: any mask bit from 11 up is enough,
		// bit 10 needs the enable bit 0.
		const Case cases[] = {
			{0x0000f800, 1, true},
			{0x00000201, 1, false},
			{0x00000401, 1, true},
			{0x00000400, 1, false},
			{0x00000801, 0, false},
			{0x00400801, 1, true},
		};
		for (const Case& c : cases)
		{
			SetUp();
			EnableInterrupt(9);
			IopHwWrite32(IOP_I_CTRL, c.i_ctrl);
			iopRegs.cp0[IOP_COP0_STATUS] = c.status;
			iopRegs.cp0[IOP_COP0_CAUSE] = 0x8000007c;
			iopRegs.pc = 0x80012344;
			IopEventRequested = false;
			RunIopEventTest();
			if (!c.delivers)
			{
				EXPECT_EQ(iopRegs.pc, 0x80012344u) << std::hex << c.status;
				continue;
			}
			EXPECT_EQ(iopRegs.pc, (c.status & IOP_STATUS_BEV) ? 0xbfc00180u : 0x80000080u) << std::hex << c.status;
			EXPECT_EQ(iopRegs.cp0[IOP_COP0_EPC], 0x80012344u);
			// Code 0; bit 31 untouched.
			EXPECT_EQ(iopRegs.cp0[IOP_COP0_CAUSE], 0x80000000u);
			EXPECT_EQ(iopRegs.cp0[IOP_COP0_STATUS] & 0x3f, (c.status & 0xf) << 2);
			EXPECT_TRUE(IopEventRequested);
		}

		// A masked line waits until I_MASK enables it; the I_MASK write tests again at once.
		SetUp();
		IopHwWrite32(IOP_I_CTRL, 1);
		iopRegs.cp0[IOP_COP0_STATUS] = 0x401;
		RaiseIopSpu2Interrupt();
		RunIopEventTest();
		EXPECT_EQ(IopHwRead32(IOP_I_STAT), 1u << 9);
		EXPECT_NE(iopRegs.pc, 0x80000080u);
		IopEventRequested = false;
		IopMemory::Write32(IOP_I_MASK, 1u << 9);
		EXPECT_TRUE(IopEventRequested);
		RunIopEventTest();
		EXPECT_EQ(iopRegs.pc, 0x80000080u);
	}

	TEST_F(R3000AEvents, InterruptTestInsideAndOutsideTheEEEventTest)
	{
		// Nothing deliverable: nothing changes.
		cpuRegs.cycle = 1000;
		cpuRegs.nextEventCycle = 5000;
		TestIopInterrupts();
		EXPECT_FALSE(IopEventRequested);
		EXPECT_EQ(cpuRegs.nextEventCycle, 5000u);

		// Outside the EE's event test: the EE looks within 16 cycles.
		EnableInterrupt(7);
		TestIopInterrupts();
		EXPECT_TRUE(IopEventRequested);
		EXPECT_EQ(cpuRegs.nextEventCycle, 1016u);

		// Inside it: the IOP's own next test comes within 2 cycles, unless it is that close already
		// or the IOP's event test runs.
		IopEventRequested = false;
		EEEventTestActive = 1;
		iopRegs.nextEventCycle = NOW + 3;
		TestIopInterrupts();
		EXPECT_EQ(iopRegs.nextEventCycle, NOW + 2);
		EXPECT_FALSE(IopEventRequested);
		iopRegs.nextEventCycle = NOW + 2;
		TestIopInterrupts();
		EXPECT_EQ(iopRegs.nextEventCycle, NOW + 2);
		iopRegs.nextEventCycle = NOW + 300;
		IopEventTestActive = true;
		TestIopInterrupts();
		IopEventTestActive = false;
		EXPECT_EQ(iopRegs.nextEventCycle, NOW + 300);
	}

	TEST_F(R3000AEvents, SchedulingTellsTheEEWhenToLookAtTheIop)
	{
		struct Case
		{
			const char* name;
			std::uint32_t clock;
			std::int64_t next_event_offset;
			std::int32_t budget;
			std::int32_t cycles;
			std::uint64_t expect_ee_next;
		};
		const Case cases[] = {
			// 10 IOP cycles are 80 EE cycles, past a budget of -1.
			{"normal clock", IOP_CLOCK_HZ, 384, -1, 10, 1000 + 81},
			// 294,912,000 / 33,868,800 in single precision, times 10, truncated: 87.
			{"PS1 clock", IOP_PS1_CLOCK_HZ, 384, -1, 10, 1000 + 88},
			// A slice still running with 100 cycles covers it: the EE is not asked.
			{"within the slice", IOP_CLOCK_HZ, 384, 100, 10, 5000},
			// A next event test already overdue counts as due now, not as 2^64 cycles away.
			{"overdue next test", IOP_CLOCK_HZ, -100, -1, 50, 1000 + 1},
		};
		for (const Case& c : cases)
		{
			SetUp();
			IopClockHz = c.clock;
			cpuRegs.cycle = 1000;
			cpuRegs.nextEventCycle = 5000;
			iopRegs.nextEventCycle = NOW + c.next_event_offset;
			iopRegs.eeCycleBudget = c.budget;
			ScheduleIopInterrupt(IOP_EVENT_CDROM_READ, c.cycles);
			EXPECT_EQ(cpuRegs.nextEventCycle, c.expect_ee_next) << c.name;
		}
		IopClockHz = IOP_CLOCK_HZ;
	}

	TEST_F(R3000AEvents, NextEventQueries)
	{
		ScheduleIopNextEventIn(100);
		EXPECT_EQ(iopRegs.nextEventCycle, NOW + 100);
		ScheduleIopNextEventIn(200);
		EXPECT_EQ(iopRegs.nextEventCycle, NOW + 100);
		ScheduleIopNextEventAt(NOW - 50, 120);
		EXPECT_EQ(iopRegs.nextEventCycle, NOW + 70);
		ScheduleIopNextEventAt(NOW + 10, 60);
		EXPECT_EQ(iopRegs.nextEventCycle, NOW + 70);

		ScheduleIopInterrupt(IOP_EVENT_CDVD_READY, 30);
		iopRegs.cycle = NOW + 40;
		EXPECT_EQ(IopInterruptCyclesRemaining(IOP_EVENT_CDVD_READY), -10);
		EXPECT_EQ(IopInterruptCyclesRemaining(IOP_EVENT_CDVD_READ), 0);
	}

	TEST_F(R3000AEvents, ZeroAndNegativeBudgetsReturnAtOnce)
	{
		for (const std::int32_t budget : {0, -1, -5000})
		{
			const std::uint64_t cycle = iopRegs.cycle;
			EXPECT_EQ(IopInterpExecuteBlock(budget), budget);
			EXPECT_EQ(iopRegs.cycle, cycle);
			EXPECT_EQ(iopRegs.eeCycleBudget, budget);
			EXPECT_EQ(iopRegs.breakCycles, 0);
		}
	}

	// A chain of blocks of random lengths: each block is some ALU instructions and a branch to the
	// next block; the last branches back to the first.
	MipsProgram RandomBlocks(std::mt19937& rng, std::uint32_t blocks)
	{
		MipsAssembler a(IopTestRig::CODE_ADDRESS);
		std::vector<Label> labels(blocks);
		for (Label& label : labels)
			label = a.NewLabel();
		for (std::uint32_t i = 0; i < blocks; i++)
		{
			a.Bind(labels[i]);
			const std::uint32_t length = rng() % 20;
			for (std::uint32_t k = 0; k < length; k++)
				a.addiu(t0, t0, 1);
			a.b(labels[(i + 1) % blocks]);
			a.nop();
		}
		return a.Finish();
	}

	TEST_F(R3000AEvents, CycleConversionOverRandomBlockSizes)
	{
		constexpr std::uint32_t SEED = 0x10b5eed;
		for (const bool ps1 : {false, true})
		{
			SCOPED_TRACE(testing::Message() << "seed 0x" << std::hex << SEED << (ps1 ? ", PS1 mode" : ", normal mode"));
			SetUp();
			std::mt19937 rng(SEED);
			const MipsProgram program = RandomBlocks(rng, 40);
			rig().Load(program);
			iopRegs.pc = program.entry;
			if (ps1)
				IopHwWrite32(IOP_CONFIG, IOP_CONFIG_PS1_MODE);

			const std::uint64_t start = iopRegs.cycle;
			std::int64_t charged = 0;
			for (int slice = 0; slice < 300; slice++)
			{
				const std::int32_t budget = 1 + static_cast<std::int32_t>(rng() % 400);
				charged += budget - IopInterpExecuteBlock(budget);
				// EE cycles are charged for every IOP cycle run, the PS1 mode's remainder carried, so
				// that 147 IOP cycles cost exactly 1280 EE cycles.
				const std::uint64_t spent = iopRegs.cycle - start;
				const std::int64_t expected = ps1 ? static_cast<std::int64_t>(spent * 1280 / 147) : static_cast<std::int64_t>(spent * 8);
				ASSERT_EQ(charged, expected) << "slice " << slice;
				if (ps1)
				{
					ASSERT_EQ(iopRegs.ps1CycleCarry, spent * 1280 % 147);
				}
			}
		}
	}

	TEST_F(R3000AEvents, Ps1BiosCallsAreHookedAtTheStartOfABlockInPs1Mode)
	{
		MipsAssembler a(0x800000a0);
		IopTestRig::EmitEnd(a);
		rig().Load(a.Finish());

		// putchar (A0:3C) of a0: outside PS1 mode the BIOS call is not watched.
		iopRegs.gpr[9] = 0x3c;
		iopRegs.gpr[4] = 'q';
		iopRegs.pc = 0x800000a0;
		IopInterpExecuteBlock(16);

		IopHwWrite32(IOP_CONFIG, IOP_CONFIG_PS1_MODE);
		for (const char c : {'h', 'o', 'o', 'k', '\n'})
		{
			iopRegs.gpr[4] = static_cast<std::uint8_t>(c);
			iopRegs.pc = 0xa00000a0;
			IopInterpExecuteBlock(16);
		}
		EXPECT_EQ(IopTestRig::ConsoleLines(), (std::vector<std::string>{"hook"}));
	}

	TEST_F(R3000AEvents, DebuggerQueries)
	{
		constexpr std::uint32_t BRANCH = 0x80020000;
		constexpr std::uint32_t PLAIN = 0x80020100;
		MipsAssembler a(BRANCH);
		a.beq(t0, t1, BRANCH + 0x40);
		a.lw(t2, 0, t3); // in the delay slot
		a.org(BRANCH + 0x20);
		a.bne(t0, t1, BRANCH + 0x40);
		a.addu(t2, t2, t3);
		a.org(PLAIN);
		a.addu(t2, t2, t3);
		a.sw(t2, 0, t3);
		rig().Load(a.Finish());

		EXPECT_EQ(IopBreakpointAtPc(BRANCH), 0);
		Breakpoints::AddBreakpoint(DebugCpu::IOP, BRANCH + 4, false, true);
		EXPECT_EQ(IopBreakpointAtPc(BRANCH), 2);
		Breakpoints::AddBreakpoint(DebugCpu::IOP, BRANCH, false, true);
		EXPECT_EQ(IopBreakpointAtPc(BRANCH), 3);
		Breakpoints::AddBreakpoint(DebugCpu::IOP, PLAIN + 4, false, true);
		EXPECT_EQ(IopBreakpointAtPc(PLAIN), 0);
		// The EE's breakpoints are not the IOP's.
		Breakpoints::AddBreakpoint(DebugCpu::EE, PLAIN, false, true);
		EXPECT_EQ(IopBreakpointAtPc(PLAIN), 0);

		EXPECT_EQ(IopMemcheckAtPc(BRANCH), 0);
		MemCheckRecord check;
		check.start = 0;
		check.end = 0x100;
		check.cpu = DebugCpu::IOP;
		Breakpoints::AddMemCheck(check);
		EXPECT_EQ(IopMemcheckAtPc(BRANCH), 2);
		EXPECT_EQ(IopMemcheckAtPc(BRANCH + 0x20), 0);
		EXPECT_EQ(IopMemcheckAtPc(PLAIN), 0);
		EXPECT_EQ(IopMemcheckAtPc(PLAIN + 4), 1);

		// A pc in a device window: the questions read nothing there (a read of I_CTRL clears it).
		IopHwWrite32(IOP_I_CTRL, 1);
		EXPECT_EQ(IopBreakpointAtPc(IOP_I_CTRL), 0);
		EXPECT_EQ(IopMemcheckAtPc(IOP_I_CTRL), 0);
		EXPECT_EQ(IopMemcheckAtPc(IOP_I_CTRL - 4), 0);
		EXPECT_EQ(IopHwRead32(IOP_I_CTRL) & 1, 1u) << "a debugger question cleared I_CTRL";
	}
} // namespace
