// The EE event scheduler and event test: the order of the due-event pass, events scheduled from a
// handler, the game fixes, the DMAC gates, interrupt delivery, the COP0 timer, the IOP slice, the
// next-event cycle and a deferred exit.

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/EE/R5900Interpreter.h"
#include "core/HW/EECounters.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/IOP/R3000A.h"
#include "core/VIF/Vif.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"

#include "EeTestRig.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fmt/format.h>
#include <functional>
#include <vector>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::mips;

	constexpr std::uint64_t NOW = 100000;

	// What a handler does when its event fires, for the test that set it.
	std::function<void(std::uint32_t)> s_onEvent;

	void CallTestAction(std::uint32_t event)
	{
		if (s_onEvent)
			s_onEvent(event);
	}

	void Nothing() {}
	void ClearNothing(std::uint32_t, std::uint32_t) {}
	std::int32_t FallBehind(std::int32_t)
	{
		return 5000;
	}
	const IopCpuProvider IOP_FALLING_BEHIND = {&Nothing, &Nothing, &FallBehind, &ClearNothing, &Nothing};

	class R5900Events : public testing::Test
	{
	protected:
		void SetUp() override
		{
			rig.Activate();
			cpuRegs.cycle = NOW;
			cpuRegs.lastCountCycle = NOW;
			EEIopLastSyncCycle = NOW;
			EEHwWrite32(D_CTRL, D_CTRL_DMAE);
			EEEventHandlerCalls.action = &CallTestAction;
			// The VIF units' handlers run for real: with no transfer in progress each ends at once.
			ResetVif0State();
			ResetVif1State();
			vif0State.transferDone = 1;
		}

		void TearDown() override { s_onEvent = nullptr; }

		static std::vector<std::uint32_t> Fired()
		{
			return std::vector<std::uint32_t>(EEEventHandlerCalls.events, EEEventHandlerCalls.events + EEEventHandlerCalls.count);
		}

		EeTestRig rig;
	};

	TEST_F(R5900Events, DuePassVisitsEventsInItsFixedOrder)
	{
		// Event 20 (the VU thread's time-out) comes first: it clears VU1's VPU-STAT byte, so the
		// VIF1 event after it sees VU1 stopped.
		VpuStat() = VPU_STAT_VU0_RUNNING | VPU_STAT_VU1_RUNNING | VPU_STAT_VU1_T_STOP;
		std::uint32_t vpu_stat_at_vif1 = 0;
		s_onEvent = [&](std::uint32_t event) {
			if (event == 1)
				vpu_stat_at_vif1 = VpuStat();
		};
		for (std::uint32_t n = 0; n <= 20; n++)
			ScheduleEEInterrupt(n, 0);
		RunEEEventTest();
		// The scratchpad channels, with nothing to move, come back within the pass to end.
		EXPECT_EQ(Fired(), (std::vector<std::uint32_t>{1, 2, 5, 6, 7, 0, 3, 4, 19, 8, 9, 10, 11, 17, 18, 8, 9}));
		EXPECT_EQ(vpu_stat_at_vif1, VPU_STAT_VU0_RUNNING);
		VpuStat() = 0;
		// Events without a handler stay pending and do nothing; VIF0 polls its running VU again.
		EXPECT_EQ(cpuRegs.pendingEvents, 0x1f000u | (1u << EE_EVENT_VIF0_VU_FINISH));
		EXPECT_EQ(EEEventPassState, 0u);
		EXPECT_EQ(EEEventTestActive, 0u);
	}

	TEST_F(R5900Events, OnlyDueEventsFireAndTheOthersBringTheNextTestForward)
	{
		// The IPU channel's handler fires once; the scratchpad channels' handlers would come back
		// within the pass with nothing to move.
		ScheduleEEInterrupt(2, 50);
		ScheduleEEInterrupt(3, 70);
		ScheduleEEInterrupt(6, 0);
		cpuRegs.cycle = NOW + 60;
		RunEEEventTest();
		EXPECT_EQ(Fired(), (std::vector<std::uint32_t>{2, 6}));
		EXPECT_EQ(cpuRegs.pendingEvents, 1u << 3);
		EXPECT_EQ(cpuRegs.nextEventCycle, NOW + 70);
		EXPECT_EQ(EEInterruptCyclesRemaining(3), 10);

		cpuRegs.cycle = NOW + 70;
		RunEEEventTest();
		EXPECT_EQ(Fired(), (std::vector<std::uint32_t>{2, 6, 3}));
		EXPECT_EQ(cpuRegs.pendingEvents, 0u);
	}

	// An event scheduled below 4 cycles from a handler runs in the same event test, even when it
	// comes earlier in the order; from 4 cycles on it waits.
	TEST_F(R5900Events, EventsScheduledDuringThePassBelowFourCyclesRunAtOnce)
	{
		struct Case
		{
			std::int32_t cycles;
			bool stalled;
			bool at_once;
		};
		const Case cases[] = {{0, false, true}, {3, false, true}, {4, false, false}, {2, true, false}};
		for (const Case& c : cases)
		{
			rig.Reset();
			SetUp();
			if (c.stalled)
				SetEEDmaStallFlag(1, true);
			bool scheduled = false;
			s_onEvent = [&](std::uint32_t event) {
				if (event == 5 && !scheduled)
				{
					scheduled = true;
					ScheduleEEInterrupt(1, c.cycles);
				}
			};
			ScheduleEEInterrupt(5, 0);
			RunEEEventTest();
			const std::string what = fmt::format("{} cycles{}", c.cycles, c.stalled ? ", stalled" : "");
			if (c.at_once)
			{
				EXPECT_EQ(Fired(), (std::vector<std::uint32_t>{5, 1})) << what;
				EXPECT_EQ(cpuRegs.pendingEvents, 0u) << what;
			}
			else
			{
				EXPECT_EQ(Fired(), (std::vector<std::uint32_t>{5})) << what;
				EXPECT_EQ(cpuRegs.pendingEvents, 1u << 1) << what;
				EXPECT_LE(cpuRegs.nextEventCycle, NOW + static_cast<std::uint64_t>(std::max(c.cycles, 4))) << what;
			}
		}
	}

	TEST_F(R5900Events, TimingHackShortensTheDmaEventsOnly)
	{
		CurrentConfig.Gamefixes.EETimingHack = true;
		ScheduleEEInterrupt(2, 1000);
		ScheduleEEInterrupt(16, 1000);
		ScheduleEEInterrupt(18, 1000);
		EXPECT_EQ(cpuRegs.eventDelta[2], 8);
		EXPECT_EQ(cpuRegs.eventDelta[16], 8);
		EXPECT_EQ(cpuRegs.eventDelta[18], 1000);
		cpuRegs.cycle = NOW + 8;
		RunEEEventTest();
		EXPECT_EQ(Fired(), (std::vector<std::uint32_t>{2}));
	}

	TEST_F(R5900Events, NothingFiresWhileTheDmacIsOffOrHeld)
	{
		struct Case
		{
			std::uint32_t d_ctrl;
			std::uint32_t d_enabler;
			bool instant;
			bool fires;
		};
		const Case cases[] = {
			{0, 0, false, false},
			{0, 0, true, false},
			{D_CTRL_DMAE, D_ENABLER_HOLD, false, false},
			{D_CTRL_DMAE, D_ENABLER_HOLD, true, false},
			{D_CTRL_DMAE, 0, false, true},
		};
		for (const Case& c : cases)
		{
			rig.Reset();
			SetUp();
			CurrentConfig.Gamefixes.InstantDMAHack = c.instant;
			EEHwWrite32(D_CTRL, c.d_ctrl);
			EEHwWrite32(D_ENABLER, c.d_enabler);
			for (const std::uint32_t n : {2u, 17u, 18u, 19u, 0u})
				ScheduleEEInterrupt(n, 0);
			RunEEEventTest();
			EXPECT_EQ(EEEventHandlerCalls.count, c.fires ? 5u : 0u) << c.d_ctrl << " " << c.d_enabler << " " << c.instant;
		}
		CurrentConfig.Gamefixes.InstantDMAHack = false;
	}

	TEST_F(R5900Events, InstantDmaRunsTransfersUntilNoneIsLeft)
	{
		CurrentConfig.Gamefixes.InstantDMAHack = true;
		int reschedules = 2;
		s_onEvent = [&](std::uint32_t event) {
			if (event == 2 && reschedules-- > 0)
				ScheduleEEInterrupt(2, 500);
			if (event == 9)
			{
				// A stalled transfer does not keep the passes going.
				ScheduleEEInterrupt(9, 500);
				SetEEDmaStallFlag(9, true);
			}
		};
		ScheduleEEInterrupt(2, 1000);
		ScheduleEEInterrupt(9, 1000);
		RunEEEventTest();
		// Instant mode fires every pending event, stalled or not; only the unstalled ones keep the
		// passes going.
		EXPECT_EQ(Fired(), (std::vector<std::uint32_t>{2, 9, 2, 9, 2, 9}));
		EXPECT_EQ(cpuRegs.pendingEvents, 1u << 9);
		CurrentConfig.Gamefixes.InstantDMAHack = false;
	}

	TEST_F(R5900Events, PendingInterruptsAreDeliveredAtTheEventTest)
	{
		struct Case
		{
			std::uint32_t intc_stat, intc_mask, d_stat, d_enabler;
			std::uint32_t status_extra;
			std::uint32_t cause;
		};
		const std::uint32_t on = STATUS_IE | STATUS_EIE | STATUS_IM2 | STATUS_IM3;
		const Case cases[] = {
			{1, 1, 0, 0, on, 0x400},
			{1, 2, 0, 0, on, 0},
			{0, 0, 0x00010001, 0, on, 0x800},
			// The bus error counts whatever its mask bit says.
			{0, 0, 0x00008000, 0, on, 0x800},
			{0, 0, 0x00010001, 0x00010000, on, 0},
			{4, 4, 0x00020002, 0, on, 0xc00},
			{4, 4, 0x00020002, 0, on & ~STATUS_IM3, 0xc00},
			{4, 4, 0x00020002, 0, on & ~(STATUS_IM2 | STATUS_IM3), 0},
			{4, 4, 0, 0, on & ~STATUS_EIE, 0},
			{4, 4, 0, 0, on | STATUS_EXL, 0},
		};
		for (const Case& c : cases)
		{
			rig.Reset();
			SetUp();
			cpuRegs.pc = 0x80012344;
			cpuRegs.CP0[COP0_STATUS] = EeTestRig::TEST_STATUS | c.status_extra;
			EEHwWrite32(INTC_STAT, c.intc_stat);
			EEHwWrite32(INTC_MASK, c.intc_mask);
			EEHwWrite32(D_STAT, c.d_stat);
			EEHwWrite32(D_ENABLER, c.d_enabler);
			RunEEEventTest();
			const std::string what = fmt::format("intc {:x}/{:x} dstat {:x} status {:x}", c.intc_stat, c.intc_mask, c.d_stat, c.status_extra);
			if (c.cause)
			{
				EXPECT_EQ(cpuRegs.pc, 0xbfc00400u) << what;
				EXPECT_EQ(cpuRegs.CP0[COP0_CAUSE], c.cause) << what;
				EXPECT_EQ(cpuRegs.CP0[COP0_EPC], 0x80012344u) << what;
			}
			else
			{
				EXPECT_EQ(cpuRegs.pc, 0x80012344u) << what;
			}
		}
	}

	TEST_F(R5900Events, InterruptChecksOfTheRegisterWritesAskForAnEarlyTest)
	{
		cpuRegs.CP0[COP0_STATUS] = EeTestRig::TEST_STATUS | STATUS_IE | STATUS_EIE | STATUS_IM2 | STATUS_IM3;
		cpuRegs.nextEventCycle = NOW + 1000;
		CheckIntcInterruptPending();
		EXPECT_EQ(cpuRegs.nextEventCycle, NOW + 1000);
		EEHwWrite32(INTC_STAT, 8);
		EEHwWrite32(INTC_MASK, 8);
		CheckIntcInterruptPending();
		EXPECT_EQ(cpuRegs.nextEventCycle, NOW + 4);

		cpuRegs.nextEventCycle = NOW + 1000;
		EEHwWrite32(D_STAT, 0x00040004);
		cpuRegs.CP0[COP0_STATUS] &= ~STATUS_IM3;
		CheckDmacInterruptPending();
		EXPECT_EQ(cpuRegs.nextEventCycle, NOW + 1000);
		cpuRegs.CP0[COP0_STATUS] |= STATUS_IM3;
		CheckDmacInterruptPending();
		EXPECT_EQ(cpuRegs.nextEventCycle, NOW + 4);
	}

	TEST_F(R5900Events, TimerInterruptFiresInItsWindowAboveCompare)
	{
		struct Case
		{
			std::uint32_t above;
			bool im7;
			bool fires;
		};
		const Case cases[] = {{0, true, true}, {999, true, true}, {1000, true, false}, {500, false, false}};
		for (const Case& c : cases)
		{
			rig.Reset();
			SetUp();
			cpuRegs.CP0[COP0_STATUS] = EeTestRig::TEST_STATUS | (c.im7 ? STATUS_IM7 : 0);
			cpuRegs.CP0[COP0_COMPARE] = 0x5000;
			cpuRegs.CP0[COP0_COUNT] = 0x5000 + c.above - 40;
			cpuRegs.lastCountCycle = NOW - 40;
			cpuRegs.pc = 0x80012344;
			LogCapture log;
			RunEEEventTest();
			EXPECT_EQ(cpuRegs.CP0[COP0_COUNT], 0x5000 + c.above);
			EXPECT_EQ(cpuRegs.lastCountCycle, NOW);
			if (c.fires)
			{
				EXPECT_EQ(cpuRegs.pc, 0xbfc00400u) << c.above;
				EXPECT_EQ(cpuRegs.CP0[COP0_CAUSE], 0x8000u) << c.above;
				EXPECT_EQ(log.text(), fmt::format("timr intr: {:x}, 5000\n", 0x5000 + c.above));
			}
			else
			{
				EXPECT_EQ(cpuRegs.pc, 0x80012344u) << c.above;
				EXPECT_EQ(log.text(), "");
			}
		}
	}

	TEST_F(R5900Events, IopSliceTakesTheDebtAndLeavesWhatItOverran)
	{
		const std::uint64_t iop_before = iopRegs.cycle;
		cpuRegs.cycle = NOW + 100;
		RunEEEventTest();
		// 100 EE cycles are 12.5 IOP cycles; the parked IOP runs whole blocks of its two-instruction
		// loop (16 EE cycles each): 7 blocks, 14 IOP cycles, and it owes the EE 12.
		EXPECT_EQ(iopRegs.cycle, iop_before + 14);
		EXPECT_EQ(EEIopCycleDebt, -12);
		EXPECT_EQ(EEIopLastSyncCycle, NOW + 100);
		EXPECT_FALSE(IopEventRequested);

		// While the IOP is ahead, it does not run.
		cpuRegs.cycle = NOW + 104;
		RunEEEventTest();
		EXPECT_EQ(iopRegs.cycle, iop_before + 14);
		EXPECT_EQ(EEIopCycleDebt, -8);

		// An event scheduled close while a slice runs cuts the slice short.
		iopRegs.eeCycleBudget = 50;
		iopRegs.breakCycles = 0;
		ScheduleEEInterrupt(3, 29);
		EXPECT_EQ(iopRegs.eeCycleBudget, 50);
		ScheduleEEInterrupt(3, 28);
		EXPECT_EQ(iopRegs.eeCycleBudget, 0);
		EXPECT_EQ(iopRegs.breakCycles, 50);
	}

	TEST_F(R5900Events, NextEventFollowsTheIopAndTheCounters)
	{
		// After its reset the IOP's counter event is due within one IOP cycle, 8 EE cycles.
		RunEEEventTest();
		EXPECT_EQ(cpuRegs.nextEventCycle, NOW + 8);
		EXPECT_EQ(cpuRegs.lastEventCycle, NOW);

		// Once it ran (one block of its loop, 16 EE cycles), its next event test is 384 IOP cycles
		// away: 3072 EE cycles and the 8 it ran ahead, beyond the EE's own interval.
		cpuRegs.cycle = NOW + 8;
		RunEEEventTest();
		EXPECT_EQ(EEIopCycleDebt, -8);
		EXPECT_EQ(iopRegs.nextEventCycle - iopRegs.cycle, 384u);
		EXPECT_EQ(cpuRegs.nextEventCycle, NOW + 8 + 3072);

		// An IOP that fell behind its next event: the next test comes within 48 cycles.
		ActiveIopCpu = &IOP_FALLING_BEHIND;
		cpuRegs.cycle = NOW + 200;
		RunEEEventTest();
		EXPECT_EQ(EEIopCycleDebt, 5000);
		EXPECT_EQ(cpuRegs.nextEventCycle, NOW + 200 + 48);

		// The counters' due cycle caps it.
		rig.Reset();
		SetUp();
		EECounterSchedule = {NOW - 50, 55};
		RunEEEventTest();
		EXPECT_EQ(cpuRegs.nextEventCycle, NOW + 5);
		EXPECT_EQ(EECounterSchedule.startCycle, NOW - 50) << "the counter event did not run";

		// A due counter event runs the counters, then the performance counters.
		cpuRegs.PCCR = (1u << 31) | (1u << 2) | (1u << 5);
		cpuRegs.lastPerfCycle[0] = NOW + 100;
		cpuRegs.cycle = NOW + 130;
		RunEEEventTest();
		EXPECT_EQ(EECounterSchedule.startCycle, NOW + 130) << "the counter event rescheduled itself";
		EXPECT_EQ(cpuRegs.PCR0, 30u);
	}

	// An engine that records the budgets it is given.
	class RecordingVuEngine final : public BaseVUmicroCPU
	{
	public:
		explicit RecordingVuEngine(std::int32_t unit) : BaseVUmicroCPU(unit, true) {}
		const char* GetShortName() const override { return "recording"; }
		const char* GetLongName() const override { return "recording"; }
		void Reset() override {}
		void Execute(std::uint32_t cycles) override { budgets.push_back(cycles); }
		void Step() override {}

		std::vector<std::uint32_t> budgets;
	};

	// Each event test runs both units for the EE cycles they are behind, at least 16; a unit
	// that is stopped or ahead does not run.
	TEST_F(R5900Events, VectorUnitsCatchUpAtEveryTest)
	{
		RecordingVuEngine vu0(0), vu1(1);
		CpuVU0 = &vu0;
		CpuVU1 = &vu1;
		VpuStat() = VPU_STAT_VU0_RUNNING | VPU_STAT_VU1_RUNNING;
		vu0Regs.cycle = NOW - 100;
		vu1Regs.cycle = NOW - 5;
		RunEEEventTest();
		vu0Regs.cycle = NOW + 10;
		RunEEEventTest();
		VpuStat() = 0;
		vu1Regs.cycle = NOW - 100;
		RunEEEventTest();
		EXPECT_EQ(vu0.budgets, (std::vector<std::uint32_t>{100}));
		EXPECT_EQ(vu1.budgets, (std::vector<std::uint32_t>{16, 16}));
		CpuVU0 = nullptr;
		CpuVU1 = nullptr;
		vu0Regs.cycle = 0;
		vu1Regs.cycle = 0;
	}

	TEST_F(R5900Events, SchedulingQueries)
	{
		ScheduleEEInterrupt(4, 300);
		EXPECT_EQ(EEInterruptCyclesRemaining(4), 300);
		cpuRegs.cycle = NOW + 400;
		EXPECT_EQ(EEInterruptCyclesRemaining(4), 1);
		// Event 20 counts down only while VU1 runs on its own thread.
		ScheduleEEInterrupt(20, 300);
		EXPECT_EQ(EEInterruptCyclesRemaining(20), 1);
		CurrentConfig.Cpu.Recompiler.EnableVU1 = true;
		CurrentConfig.Speedhacks.vuThread = true;
		EXPECT_EQ(EEInterruptCyclesRemaining(20), 300);
		CurrentConfig.Speedhacks.vu1Instant = true;
		EXPECT_EQ(EEInterruptCyclesRemaining(20), 1);

		EXPECT_TRUE(HasEECyclesElapsed(static_cast<std::uint32_t>(NOW), 400));
		EXPECT_FALSE(HasEECyclesElapsed(static_cast<std::uint32_t>(NOW), 401));

		cpuRegs.nextEventCycle = NOW + 1000;
		ScheduleEENextEventAt(NOW, 700);
		EXPECT_EQ(cpuRegs.nextEventCycle, NOW + 700);
		ScheduleEENextEventIn(400);
		EXPECT_EQ(cpuRegs.nextEventCycle, NOW + 700);
		ScheduleEENextEventIn(200);
		EXPECT_EQ(cpuRegs.nextEventCycle, NOW + 600);

		SetEEDmaStallFlag(4, true);
		EXPECT_EQ(cpuRegs.dmaStall, 1u << 4);
		ClearEEInterrupt(4);
		EXPECT_EQ(cpuRegs.dmaStall, 0u);
		EXPECT_EQ(cpuRegs.pendingEvents & (1u << 4), 0u);
	}

	// ExitExecution from an event handler takes effect when the whole event test has run.
	TEST_F(R5900Events, ExitFromAHandlerLeavesAfterTheWholeTest)
	{
		std::vector<std::uint32_t> seen_while_active;
		s_onEvent = [&](std::uint32_t event) {
			seen_while_active.push_back(EEEventTestActive);
			if (event == 1)
				ActiveEECpuProvider->ExitExecution();
		};
		ScheduleEEInterrupt(1, 0);
		ScheduleEEInterrupt(18, 0);
		cpuRegs.nextEventCycle = NOW;

		MipsAssembler a(EeTestRig::CODE_ADDRESS);
		const Label loop = a.NewLabel();
		a.Bind(loop);
		a.addiu(t0, t0, 1);
		a.b(loop);
		a.nop();
		const EeRunResult result = rig.Run(a.Finish());

		EXPECT_FALSE(result.exited);
		EXPECT_FALSE(result.timed_out);
		EXPECT_EQ(Fired(), (std::vector<std::uint32_t>{1, 18}));
		EXPECT_EQ(seen_while_active, (std::vector<std::uint32_t>{1, 1}));
		EXPECT_EQ(cpuRegs.GPR.r[8].UD[0], 1u);
		EXPECT_EQ(EEExitRequested, 0u);
		EXPECT_EQ(EEEventTestActive, 0u);
	}

	TEST_F(R5900Events, RunsEndAtTheCycleLimit)
	{
		rig.SetCycleLimit(5000);
		MipsAssembler a(EeTestRig::CODE_ADDRESS);
		const Label loop = a.NewLabel();
		a.Bind(loop);
		a.b(loop);
		a.nop();
		const EeRunResult result = rig.Run(a.Finish());
		EXPECT_TRUE(result.timed_out);
		EXPECT_FALSE(result.exited);
		EXPECT_GE(result.cycles, 5000u);
	}
} // namespace
