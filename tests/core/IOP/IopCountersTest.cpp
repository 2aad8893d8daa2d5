// The IOP root counters: rates and prescalers, target and overflow interrupts in one-shot, repeat,
// toggle and pulse modes, TargetInFuture, horizontal-blank counting, the blank gates, the SPU2
// and USB ticks, and the "iopCounters" save-state section.

#include "core/CDVD/CdvdDrive.h"
#include "core/IOP/IopCounters.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"
#include "core/SPU2/Spu2.h"
#include "core/USB/UsbOhci.h"
#include "core/VMManager/SaveState.h"

#include "IopTest.h"
#include "LogCapture.h"

#include <cstring>

namespace
{
	using namespace kvex::test;

	// Register addresses of counter n.
	constexpr std::uint32_t CountRegister(std::uint32_t n)
	{
		return n < 3 ? 0x1f801100 + 0x10 * n : 0x1f801480 + 0x10 * (n - 3);
	}
	constexpr std::uint32_t ModeRegister(std::uint32_t n)
	{
		return CountRegister(n) + 4;
	}
	constexpr std::uint32_t TargetRegister(std::uint32_t n)
	{
		return CountRegister(n) + 8;
	}

	class IopCounters : public IopTest
	{
	protected:
		// The blank flags are the EE's video phase, which a counter reset leaves alone.
		void SetUp() override
		{
			IopTest::SetUp();
			hblankActive = 0;
			vblankActive = 0;
		}
		void TearDown() override
		{
			hblankActive = 0;
			vblankActive = 0;
		}

		static void Advance(std::uint64_t cycles) { iopRegs.cycle += cycles; }

		static void WriteMode(std::uint32_t n, std::uint32_t mode)
		{
			if (n < 3)
				IopMemory::Write16(ModeRegister(n), static_cast<std::uint16_t>(mode));
			else
				IopMemory::Write32(ModeRegister(n), mode);
		}

		static std::uint32_t ReadCount(std::uint32_t n)
		{
			return n < 3 ? IopMemory::Read16(CountRegister(n)) : IopMemory::Read32(CountRegister(n));
		}

		static std::uint32_t IStat() { return IopHwRead32(IOP_I_STAT); }
	};

	TEST_F(IopCounters, ResetValues)
	{
		const std::uint32_t interrupts[] = {0x10, 0x20, 0x40, 0x4000, 0x8000, 0x10000};
		for (std::uint32_t n = 0; n < IOP_COUNTERS; n++)
		{
			EXPECT_EQ(iopCounters[n].rate, 1u) << n;
			EXPECT_EQ(iopCounters[n].mode, 0x400u) << n;
			EXPECT_EQ(iopCounters[n].target, IOP_COUNTER_TARGET_IN_FUTURE) << n;
			EXPECT_EQ(iopCounters[n].interrupt, interrupts[n]) << n;
		}
		EXPECT_EQ(iopCounters[6].rate, 768u);
		EXPECT_EQ(iopCounters[6].deltaCycles, 768);
		EXPECT_EQ(iopCounters[6].mode, 8u);
		EXPECT_EQ(iopCounters[7].rate, 36864u);
		EXPECT_EQ(iopCounters[7].deltaCycles, 36864);
		EXPECT_EQ(nextCounterDelta, 1);
		EXPECT_EQ(nextCounterStart, iopRegs.cycle);
	}

	TEST_F(IopCounters, RatesAndPrescalers)
	{
		struct Case
		{
			std::uint32_t n;
			std::uint32_t mode;
			std::uint32_t rate;
		};
		const Case cases[] = {
			{2, 0x0000, 1},
			{2, 0x0200, 8},
			{4, 0x2000, 8},
			{4, 0x4000, 16},
			{5, 0x6000, 256},
			{3, 0x0000, 1},
		};
		for (const Case& c : cases)
		{
			SetUp();
			Advance(0x1003);
			WriteMode(c.n, c.mode);
			EXPECT_EQ(iopCounters[c.n].rate, c.rate) << c.n << " " << std::hex << c.mode;
			// The start is aligned to the rate, and the count advances once per rate cycles.
			EXPECT_EQ(iopCounters[c.n].startCycle, 0x1003u & ~(c.rate - 1));
			Advance(c.rate * 10 - (0x1003u & (c.rate - 1)));
			EXPECT_EQ(ReadCount(c.n), 10u) << c.n << " " << std::hex << c.mode;
			Advance(c.rate - 1);
			EXPECT_EQ(ReadCount(c.n), 10u);
			Advance(1);
			EXPECT_EQ(ReadCount(c.n), 11u);
		}
	}

	TEST_F(IopCounters, StartCyclesAreMaskedWithTheNegatedRate)
	{
		LogCapture log;
		Advance(10);
		WriteMode(0, 0x0100);
		EXPECT_EQ(iopCounters[0].rate, 3u);
		EXPECT_EQ(iopCounters[0].startCycle, 8u);
		EXPECT_EQ(log.text(), "PSX Pixel clock set to time 0, sync may be incorrect\n");

		Advance(0x6003 - 10);
		WriteMode(1, 0x0100);
		EXPECT_EQ(iopCounters[1].rate, 0x2001u);
		EXPECT_EQ(iopCounters[1].startCycle, 0x4003u);
	}

	TEST_F(IopCounters, OneShotTargetFiresOnceUntilTheModeIsRead)
	{
		WriteMode(2, 0x0018); // reset on target, interrupt on target
		IopMemory::Write16(TargetRegister(2), 100);
		Advance(100);
		UpdateIopCounters();
		EXPECT_EQ(IStat(), 0x40u);
		EXPECT_NE(iopCounters[2].mode & IOP_COUNTER_TARGET_REACHED, 0u);
		EXPECT_EQ(iopCounters[2].count, 0u);

		IopHwWrite32(IOP_I_STAT, 0);
		Advance(100);
		UpdateIopCounters();
		EXPECT_EQ(IStat(), 0u);

		// The mode read returns the reached bit and clears it.
		EXPECT_NE(IopMemory::Read16(ModeRegister(2)) & IOP_COUNTER_TARGET_REACHED, 0u);
		EXPECT_EQ(iopCounters[2].mode & IOP_COUNTER_TARGET_REACHED, 0u);
		Advance(100);
		UpdateIopCounters();
		EXPECT_EQ(IStat(), 0x40u);
	}

	TEST_F(IopCounters, ToggleAndPulseModes)
	{
		// Toggle (repeat and toggle): the request bit flips at every target; an interrupt is raised
		// whenever it was set.
		WriteMode(2, 0x00d8);
		IopMemory::Write16(TargetRegister(2), 50);
		const bool request_after[] = {false, true, false, true};
		const bool raised[] = {true, false, true, false};
		for (int i = 0; i < 4; i++)
		{
			IopHwWrite32(IOP_I_STAT, 0);
			Advance(50);
			UpdateIopCounters();
			EXPECT_EQ((iopCounters[2].mode & IOP_COUNTER_IRQ_REQUEST) != 0, request_after[i]) << i;
			EXPECT_EQ(IStat() == 0x40, raised[i]) << i;
		}

		// Pulse (repeat without toggle): cleared at the event, set again at the next count update.
		SetUp();
		WriteMode(2, 0x0058);
		IopMemory::Write16(TargetRegister(2), 50);
		for (int i = 0; i < 3; i++)
		{
			IopHwWrite32(IOP_I_STAT, 0);
			Advance(50);
			UpdateIopCounters();
			EXPECT_EQ(iopCounters[2].mode & IOP_COUNTER_IRQ_REQUEST, 0u) << i;
			EXPECT_EQ(IStat(), 0x40u) << i;
			ReadCount(2);
			EXPECT_NE(iopCounters[2].mode & IOP_COUNTER_IRQ_REQUEST, 0u) << i;
		}
	}

	TEST_F(IopCounters, ModeWritesKeepTheLatchesOfAReachedEvent)
	{
		WriteMode(2, 0x0058);
		IopMemory::Write16(TargetRegister(2), 10);
		Advance(10);
		UpdateIopCounters();
		LogCapture log;
		WriteMode(2, 0x0098);
		EXPECT_EQ(iopCounters[2].repeatLatch, 1u);
		EXPECT_EQ(iopCounters[2].toggleLatch, 0u);
		EXPECT_EQ(log.text(), "Write to psxCounter[2] mode old repeat 1 new 0 old toggle 0 new 1\n");
	}

	TEST_F(IopCounters, TargetInFutureWaitsForTheOverflow)
	{
		WriteMode(2, 0x0030); // interrupts on target and overflow
		Advance(500);
		IopMemory::Write16(TargetRegister(2), 300);
		EXPECT_EQ(iopCounters[2].target, 300 | IOP_COUNTER_TARGET_IN_FUTURE);
		Advance(1000);
		UpdateIopCounters();
		EXPECT_EQ(iopCounters[2].mode & (IOP_COUNTER_TARGET_REACHED | IOP_COUNTER_OVERFLOW_REACHED), 0u);
		EXPECT_EQ(IStat(), 0u);

		// The overflow clears the mark; the wrapped count is past the target at once.
		Advance(0x10000 - 1500 + 400);
		UpdateIopCounters();
		EXPECT_EQ(iopCounters[2].count, 400u);
		EXPECT_NE(iopCounters[2].mode & IOP_COUNTER_OVERFLOW_REACHED, 0u);
		EXPECT_NE(iopCounters[2].mode & IOP_COUNTER_TARGET_REACHED, 0u);
		EXPECT_EQ(iopCounters[2].target, 300 | IOP_COUNTER_TARGET_IN_FUTURE);
		EXPECT_EQ(IStat(), 0x40u);
	}

	TEST_F(IopCounters, CountersScheduleTheirNextEvent)
	{
		WriteMode(4, 0x0010);
		IopMemory::Write32(TargetRegister(4), 1000);
		// The next counter event comes when counter 4 reaches its target.
		UpdateIopCounters();
		EXPECT_EQ(nextCounterDelta, 768);
		Advance(900);
		iopRegs.nextEventCycle = iopRegs.cycle + 384;
		UpdateIopCounters();
		EXPECT_EQ(nextCounterDelta, 100);
		EXPECT_EQ(iopRegs.nextEventCycle, iopRegs.cycle + 100);
	}

	TEST_F(IopCounters, HorizontalBlankCounting)
	{
		WriteMode(1, 0x0100);
		WriteMode(3, 0x0100);
		Advance(100000);
		EXPECT_EQ(ReadCount(1), 0u);
		for (int i = 0; i < 3; i++)
		{
			IopCountersHblankTick();
			IopCounter0HblankGate();
		}
		EXPECT_EQ(ReadCount(1), 3u);
		EXPECT_EQ(ReadCount(3), 3u);
		// Never scheduled by time.
		nextCounterDelta = 1000;
		IopCounterCyclesToEvent(1);
		IopCounterCyclesToEvent(3);
		EXPECT_EQ(nextCounterDelta, 1000);
	}

	TEST_F(IopCounters, BlankGates)
	{
		// Gate mode 0: counts outside the blank, holds during it.
		WriteMode(0, 0x0001);
		Advance(40);
		IopCountersHblankTick();
		EXPECT_EQ(iopCounters[0].count, 40u);
		Advance(25);
		EXPECT_EQ(ReadCount(0), 40u);
		IopCounter0HblankGate();
		Advance(10);
		EXPECT_EQ(ReadCount(0), 50u);

		// Gate mode 2: stopped by the mode write until the blank begins, counts during the blank,
		// and the blank's end resets it.
		SetUp();
		WriteMode(0, 0x0005);
		EXPECT_NE(iopCounters[0].mode & IOP_COUNTER_STOPPED, 0u);
		Advance(100);
		EXPECT_EQ(ReadCount(0), 0u);
		IopCountersHblankTick();
		EXPECT_EQ(iopCounters[0].mode & IOP_COUNTER_STOPPED, 0u);
		Advance(50);
		EXPECT_EQ(ReadCount(0), 50u);
		IopCounter0HblankGate();
		EXPECT_EQ(iopCounters[0].count, 0u);
		Advance(30);
		EXPECT_EQ(ReadCount(0), 0u);

		// Gate mode 3 on counter 3 (vertical blank): stopped until the blank ends.
		SetUp();
		CdvdState.RtcTickAccumulator = 0.0;
		const double accumulator = CdvdState.RtcTickAccumulator;
		WriteMode(3, 0x0007);
		Advance(100);
		IopCountersVblankStart();
		Advance(100);
		EXPECT_EQ(ReadCount(3), 0u);
		IopCountersVblankEnd();
		Advance(20);
		EXPECT_EQ(ReadCount(3), 20u);
		// The vertical blank's edges raise lines 0 and 11 and step the CDVD.
		EXPECT_EQ(IStat(), (1u << 0) | (1u << 11));
		EXPECT_EQ(CdvdState.RtcTickAccumulator, accumulator + 1.0);
	}

	TEST_F(IopCounters, Spu2AndUsbTicks)
	{
		Spu2LastSyncCycle = 1000;
		const std::uint32_t syncs = Spu2SyncCount;
		iopRegs.cycle = 2000;
		UpdateIopCounters();
		// On the SPU2's 768-cycle grid; the SPU2 runs up to now.
		EXPECT_EQ(iopCounters[6].startCycle, 2000u - 1000 % 768);
		EXPECT_EQ(Spu2SyncCount, syncs + 1);
		// One sample of 768 cycles was due: the SPU2's clock stands at its end.
		EXPECT_EQ(Spu2LastSyncCycle, 1768u);
		EXPECT_EQ(nextCounterDelta, 768);
		EXPECT_EQ(nextCounterStart, 2000u);

		// The USB tick: every millisecond (36,864 cycles) the controller advances by the elapsed
		// cycles, and the next tick stays on the millisecond grid.
		const std::uint64_t usb_cycles = UsbAdvancedCycles;
		iopRegs.cycle = 36864 + 5;
		UpdateIopCounters();
		EXPECT_EQ(UsbAdvancedCycles, usb_cycles + 36869);
		EXPECT_EQ(iopCounters[7].startCycle, 36864u);
		EXPECT_EQ(iopCounters[7].deltaCycles, 36864);
		iopRegs.cycle = 36864 + 100;
		UpdateIopCounters();
		EXPECT_EQ(UsbAdvancedCycles, usb_cycles + 36869);
	}

	TEST_F(IopCounters, SaveStateRoundTripAndDamagedSections)
	{
		WriteMode(2, 0x0258);
		WriteMode(5, 0x4010);
		IopMemory::Write32(TargetRegister(5), 12345);
		hblankActive = 1;
		Advance(777);
		// Twice, so that the SPU2 tick's grid starts at the SPU2's last sync, as after a load.
		UpdateIopCounters();
		UpdateIopCounters();

		std::vector<std::uint8_t> saved;
		memSavingState saver(saved);
		ASSERT_TRUE(FreezeIopCounters(saver));
		ASSERT_EQ(saved.size(), 32u + 384 + 4 + 8 + 1 + 1);
		EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.data())), "iopCounters");
		EXPECT_EQ(std::memcmp(saved.data() + 32, iopCounters, sizeof(iopCounters)), 0);

		IopCounter table[IOP_COUNTER_ENTRIES];
		std::memcpy(table, iopCounters, sizeof(table));
		const std::int32_t delta = nextCounterDelta;
		const std::uint64_t start = nextCounterStart;

		// A good section comes back, and the counter event runs once after it.
		ResetIopCounters();
		hblankActive = 0;
		const std::uint32_t syncs = Spu2SyncCount;
		memLoadingState loader(saved);
		ASSERT_TRUE(FreezeIopCounters(loader));
		EXPECT_EQ(std::memcmp(iopCounters, table, sizeof(table)), 0);
		EXPECT_EQ(nextCounterDelta, delta);
		EXPECT_EQ(nextCounterStart, start);
		EXPECT_EQ(hblankActive, 1);
		EXPECT_EQ(Spu2SyncCount, syncs + 1);

		// A rate of 0, a short section or another tag fail and change nothing.
		std::vector<std::uint8_t> zero_rate = saved;
		std::memset(zero_rate.data() + 32 + 48 * 4 + 16, 0, 4);
		std::vector<std::uint8_t> short_section(saved.begin(), saved.end() - 1);
		std::vector<std::uint8_t> other_tag = saved;
		other_tag[0] = 'x';
		for (const std::vector<std::uint8_t>* damaged : {&zero_rate, &short_section, &other_tag})
		{
			ResetIopCounters();
			IopCounter before[IOP_COUNTER_ENTRIES];
			std::memcpy(before, iopCounters, sizeof(before));
			const std::uint32_t syncs_before = Spu2SyncCount;
			LogCapture log;
			memLoadingState damaged_loader(*damaged);
			EXPECT_FALSE(FreezeIopCounters(damaged_loader));
			EXPECT_EQ(std::memcmp(iopCounters, before, sizeof(before)), 0);
			EXPECT_EQ(Spu2SyncCount, syncs_before);
			if (damaged == &zero_rate)
			{
				EXPECT_EQ(log.text(), "IOP counters: a saved counter has a rate of 0; the state is damaged\n");
			}
		}
	}
} // namespace
