// The EE timers and the video timing: the timing rows of the video modes, the timers' target,
// overflow, flags, registers, scanline clock and gates, the counter event's walk through the
// blanks with its interrupts, FMV detection and the save state.

#include "EEHardwareFixture.h"
#include "IopTestRig.h"
#include "LogCapture.h"

#include "core/HW/EECounters.h"
#include "core/HW/GSPrivRegs.h"
#include "core/HW/GSVideoMode.h"
#include "core/IOP/IopHw.h"
#include "core/IPU/Ipu.h"
#include "core/SIO/Memcard/MemcardSlots.h"
#include "core/VMManager/SaveState.h"

#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <limits>

namespace
{
	using namespace kvex::test;
	using namespace EECounterMode;

	constexpr std::uint32_t T0_COUNT = 0x10000000;
	constexpr std::uint32_t T0_MODE = 0x10000010;
	constexpr std::uint32_t T0_COMP = 0x10000020;
	constexpr std::uint32_t T1_COUNT = 0x10000800;
	constexpr std::uint32_t T1_MODE = 0x10000810;
	constexpr std::uint32_t START = 1u << 24;

	class EECountersTest : public EEHardwareFixture
	{
	protected:
		void SetUp() override
		{
			EEHardwareFixture::SetUp();
			cpuRegs.cycle = START;
			ResetEECounters();
			CurrentConfig.GS.FramerateNTSC = 59.94f;
			CurrentConfig.GS.FrameratePAL = 50.0f;
			// After a reset both signals' first phases end at once; take those changes here.
			SetMode(GSVideoMode::NTSC, true, true);
			UpdateEECounters();
			// Start at the beginning of a line, well before the next signal change.
			RunUntil(EEHSyncCounter, SYNC_RENDER);
			Write32(INTC_STAT, 0xffffffff);
			ClearRecords();
		}

		// Sets the video mode, the interlace flag and whether the GS output is interlaced, and
		// retimes the video.
		static void SetMode(GSVideoMode mode, bool interlaced_flag, bool interlaced_output)
		{
			RestoreGSVideoMode(mode);
			EEVideoInterlaced = interlaced_flag ? 1 : 0;
			EEGSPrivRegs.SMODE1.value.CMOD = interlaced_output ? 2 : 0;
			EEGSPrivRegs.SYNCV.value.VFP0 = 1;
			UpdateVSyncRate(true);
		}

		// Runs the counter event at its next due cycle.
		static void RunNextEvent()
		{
			cpuRegs.cycle = EECounterSchedule.startCycle + static_cast<std::uint32_t>(EECounterSchedule.delta);
			UpdateEECounters();
		}

		static void Advance(std::uint64_t cycles)
		{
			cpuRegs.cycle += cycles;
			UpdateEECounters();
		}

		// Runs counter events until the signal changes into the mode.
		static void RunUntil(const SyncCounter& signal, std::uint32_t mode)
		{
			for (;;)
			{
				const std::uint32_t before = signal.mode;
				RunNextEvent();
				if (before != mode && signal.mode == mode)
					return;
			}
		}
	};

	TEST_F(EECountersTest, VideoTimingRows)
	{
		struct Case
		{
			GSVideoMode mode;
			bool interlaced;
			VSyncTimingInfo expected;
		};
		const Case cases[] = {
			{GSVideoMode::NTSC, true, {29.969999313354492, 2, 4498396, 421724, 65601, 82, 15685, 3058, 525}},
			{GSVideoMode::PAL, true, {25.0, 3, 5435818, 462422, 56623, 114, 15795, 3079, 625}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(GetVideoModeName());
			SetMode(c.mode, c.interlaced, c.interlaced);
			EXPECT_EQ(EEVSyncTiming.framerate, c.expected.framerate);
			EXPECT_EQ(EEVSyncTiming.videoMode, c.expected.videoMode);
			EXPECT_EQ(EEVSyncTiming.render, c.expected.render);
			EXPECT_EQ(EEVSyncTiming.blank, c.expected.blank);
			EXPECT_EQ(EEVSyncTiming.gsBlank, c.expected.gsBlank);
			EXPECT_EQ(EEVSyncTiming.hSyncError, c.expected.hSyncError);
			EXPECT_EQ(EEVSyncTiming.hRender, c.expected.hRender);
			EXPECT_EQ(EEVSyncTiming.hBlank, c.expected.hBlank);
			EXPECT_EQ(EEVSyncTiming.scanlines, c.expected.scanlines);
		}
		// VESA's lines are halved.
		SetMode(GSVideoMode::VESA, false, false);
		EXPECT_EQ(EEVSyncTiming.hRender, 7835u);
		EXPECT_EQ(EEVSyncTiming.hBlank, 1527u);
		EXPECT_EQ(EEVSyncTiming.scanlines, 525u);
		// 1080 lines, and the progressive PAL and NTSC line counts.
		SetMode(GSVideoMode::HDTV_1080I, true, true);
		EXPECT_EQ(EEVSyncTiming.scanlines, 1125u);
		SetMode(GSVideoMode::PAL, false, false);
		EXPECT_EQ(EEVSyncTiming.scanlines, 628u);
		SetMode(GSVideoMode::DVD_NTSC, false, false);
		EXPECT_EQ(EEVSyncTiming.scanlines, 526u);
	}

	TEST_F(EECountersTest, VideoTimingMessagesAndUnusableRates)
	{
		{
			LogCapture log;
			CurrentConfig.GS.FramerateNTSC = 60.0f;
			SetMode(GSVideoMode::NTSC, true, true);
			EXPECT_TRUE(log.contains("UpdateVSyncRate: Mode Changed to NTSC.")) << log.text();
			EXPECT_TRUE(log.contains("  ... with user configured refresh rate: 60.00 Hz")) << log.text();
			EXPECT_EQ(EEVSyncTiming.framerate, 30.0);
		}
		{
			LogCapture log;
			SetMode(GSVideoMode::Unknown, false, false);
			EXPECT_TRUE(log.contains("OLVIX-Counters: Unknown video mode detected")) << log.text();
			EXPECT_EQ(EEVSyncTiming.scanlines, 526u);
		}
		// A configured rate the timing cannot divide by times the mode at its standard rate.
		SetMode(GSVideoMode::NTSC, true, true);
		CurrentConfig.GS.FramerateNTSC = 59.94f;
		SetMode(GSVideoMode::NTSC, true, true);
		const VSyncTimingInfo standard = EEVSyncTiming;
		for (const float bad : {0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
		{
			LogCapture log;
			CurrentConfig.GS.FramerateNTSC = bad;
			SetMode(GSVideoMode::NTSC, true, true);
			EXPECT_EQ(std::memcmp(&EEVSyncTiming, &standard, sizeof(standard)), 0) << bad;
			EXPECT_TRUE(log.contains("unusable")) << log.text();
		}
		CurrentConfig.GS.FrameratePAL = 0.0f;
		SetMode(GSVideoMode::PAL, true, true);
		EXPECT_EQ(EEVSyncTiming.framerate, 25.0);
	}

	TEST_F(EECountersTest, TargetInterruptsWithZeroReturn)
	{
		const std::uint64_t base = cpuRegs.cycle & ~1ull;
		Write32(INTC_MASK, 1u << INTC_TIMER0);
		Write32(T0_COMP, 0x100);
		Write32(T0_MODE, Enable | CompareInterrupt | ZeroReturn);
		// The event comes when the count reaches the target.
		EXPECT_EQ(EECounterSchedule.startCycle + EECounterSchedule.delta, base + 0x200);
		cpuRegs.cycle = base;
		Advance(0x200 + 10);
		EXPECT_EQ(Read32(INTC_STAT), 1u << INTC_TIMER0);
		EXPECT_EQ(Read32(T0_COUNT), 5u) << "restarts from the excess";
		EXPECT_NE(Read32(T0_MODE) & EqualFlag, 0u);

		// A second match raises nothing while EQUF is set.
		Write32(INTC_STAT, 1u << INTC_TIMER0);
		Advance(0x200);
		EXPECT_EQ(Read32(INTC_STAT), 0u);
		// Writing MODE without bit 10 keeps EQUF; with it, EQUF clears and the next match raises.
		Write32(T0_MODE, Enable | CompareInterrupt | ZeroReturn);
		EXPECT_NE(Read32(T0_MODE) & EqualFlag, 0u);
		Write32(T0_MODE, Enable | CompareInterrupt | ZeroReturn | EqualFlag);
		EXPECT_EQ(Read32(T0_MODE) & EqualFlag, 0u);
		Advance(0x200);
		EXPECT_EQ(Read32(INTC_STAT), 1u << INTC_TIMER0);
	}

	TEST_F(EECountersTest, TargetWithoutZeroReturnMatchesOncePerOverflow)
	{
		Write32(T0_COMP, 0x100);
		Write32(T0_MODE, Enable | CompareInterrupt | OverflowInterrupt);
		Advance(0x300);
		EXPECT_EQ(Read32(T0_COUNT), 0x180u) << "runs on";
		EXPECT_EQ(EECounters[0].target, 0x100u | EE_COUNTER_TARGET_REACHED);
		EXPECT_EQ(Read32(T0_COMP), 0x100u) << "COMP reads never show bit 28";
		Write32(T0_MODE, Enable | CompareInterrupt | OverflowInterrupt | EqualFlag);
		Advance(0x100);
		EXPECT_EQ(Read32(T0_MODE) & EqualFlag, 0u) << "no second match before the overflow";
		// The overflow raises OVFF and re-arms the target.
		Advance(2 * (0x10000 - 0x200) + 0x200 + 2);
		EXPECT_NE(Read32(T0_MODE) & OverflowFlag, 0u);
		EXPECT_NE(Read32(T0_MODE) & EqualFlag, 0u);
	}

	TEST_F(EECountersTest, CountWritesRearmOrMarkTheTarget)
	{
		Write32(T0_COMP, 0x100);
		Write32(T0_MODE, Enable);
		Write32(T0_COUNT, 0x150);
		EXPECT_EQ(EECounters[0].target, 0x100u | EE_COUNTER_TARGET_REACHED);
		Write32(T0_COUNT, 0x50);
		EXPECT_EQ(EECounters[0].target, 0x100u);
		// Two reads without EE time between them agree.
		cpuRegs.cycle += 7;
		EXPECT_EQ(Read32(T0_COUNT), Read32(T0_COUNT));
		// Each clock source counts at its rate.
		for (const std::uint32_t clock : {0u, 1u, 2u})
		{
			cpuRegs.cycle = (cpuRegs.cycle + 4096) & ~511ull;
			Write32(T0_MODE, Enable | clock);
			Write32(T0_COUNT, 0);
			cpuRegs.cycle += 1024;
			EXPECT_EQ(Read32(T0_COUNT), 1024u / (clock == 0 ? 2 : clock == 1 ? 32 : 512)) << clock;
		}
	}

	TEST_F(EECountersTest, ScanlineClockAndGates)
	{
		SetMode(GSVideoMode::NTSC, true, true);
		const std::uint32_t line = EEVSyncTiming.hRender + EEVSyncTiming.hBlank;
		// Timer 1 counts horizontal blanks; timer 0, gated by the horizontal blank in mode 0,
		// counts only during the render part of each line.
		RunUntil(EEHSyncCounter, SYNC_RENDER);
		Write32(T1_MODE, Enable | ClockScanline);
		Write32(T0_MODE, Enable | Gate);
		for (int i = 0; i < 5; i++)
			RunUntil(EEHSyncCounter, SYNC_BLANK);
		EXPECT_EQ(Read32(T1_COUNT), 5u) << "five lines, five blanks";
		const std::uint32_t counted = Read32(T0_COUNT);
		EXPECT_LE(counted, (5 * EEVSyncTiming.hRender + EEVSyncTiming.hSyncError) / 2 + 10);
		EXPECT_GE(counted, 5 * EEVSyncTiming.hRender / 2 - 10);
		EXPECT_LT(counted, 5 * line / 2 - 1000) << "nothing counted in the blanks";

		// GATM 1 resets at the blank's start, 2 at its end, 3 at both; a scanline-clocked timer
		// gated by the horizontal blank never counts.
		struct Case
		{
			std::uint32_t gateMode;
			bool resetAtStart;
			bool resetAtEnd;
		};
		for (const Case& c : {Case{1, true, false}, Case{2, false, true}, Case{3, true, true}})
		{
			SCOPED_TRACE(c.gateMode);
			RunUntil(EEHSyncCounter, SYNC_RENDER);
			Write32(T0_MODE, Enable | Gate | (c.gateMode << GateModeShift));
			Write32(T0_COUNT, 0x1000);
			RunUntil(EEHSyncCounter, SYNC_BLANK);
			EXPECT_EQ(Read32(T0_COUNT) < 0x1000, c.resetAtStart);
			Write32(T0_COUNT, 0x1000);
			RunUntil(EEHSyncCounter, SYNC_RENDER);
			EXPECT_EQ(Read32(T0_COUNT) < 0x1000, c.resetAtEnd);
		}
		Write32(T1_MODE, Enable | ClockScanline | Gate);
		Write32(T1_COUNT, 0);
		for (int i = 0; i < 4; i++)
			RunUntil(EEHSyncCounter, SYNC_BLANK);
		EXPECT_EQ(Read32(T1_COUNT), 0u);
	}

	TEST_F(EECountersTest, TheCounterEventWalksTheBlanks)
	{
		RunUntil(EEVSyncCounter, SYNC_RENDER);
		EEGSPrivRegs.IMR.value = GSImr::HsMsk; // VSINT unmasked, HSINT masked
		EEGSPrivRegs.CSR.value = 0;
		Write32(INTC_MASK, 0xd);
		Write32(INTC_STAT, 0xffffffff);
		IopHwWrite32(IOP_I_STAT, 0);
		EENeighbourCalls.Clear();
		// The field's card work: one step of the busy counter and of a running eject countdown.
		MemcardResetSlotTable();
		MemcardMarkBusy();
		MemcardStartAutoEject(1, 2);

		std::vector<std::uint32_t> modes;
		std::uint32_t last = EEVSyncCounter.mode;
		const std::uint32_t frames = EEFrameCount;
		while (modes.size() < 3)
		{
			RunNextEvent();
			if (EEVSyncCounter.mode != last)
			{
				last = EEVSyncCounter.mode;
				modes.push_back(last);
				if (last == SYNC_GS_BLANK)
				{
					EXPECT_EQ(Read32(INTC_STAT) & 0xc, 0x4u) << "vertical blank start";
					EXPECT_NE(IopHwRead32(IOP_I_STAT) & (1u << IOP_IRQ_VBLANK_START), 0u);
				}
				if (last == SYNC_BLANK)
				{
					EXPECT_NE(EEGSPrivRegs.CSR.value & GSCsr::Field, 0u) << "toggled for interlaced output";
					EXPECT_NE(EEGSPrivRegs.CSR.value & GSCsr::VSInt, 0u);
					EXPECT_NE(Read32(INTC_STAT) & (1u << INTC_GS), 0u);
				}
			}
		}
		EXPECT_EQ(modes, (std::vector<std::uint32_t>{SYNC_GS_BLANK, SYNC_BLANK, SYNC_RENDER}));
		EXPECT_NE(Read32(INTC_STAT) & 0x8, 0u) << "vertical blank end";
		EXPECT_NE(IopHwRead32(IOP_I_STAT) & (1u << IOP_IRQ_VBLANK_END), 0u);
		EXPECT_NE(EEGSPrivRegs.CSR.value & GSCsr::HSInt, 0u);
		EXPECT_EQ(EEFrameCount, frames + 1);
		// The field's CPU-side work: once each, pacing twice (early at the start).
		const std::vector<IopNeighbourCall> throttles = EECalls("VMManager::ThrottleFrame");
		ASSERT_EQ(throttles.size(), 2u);
		EXPECT_EQ(throttles[0].args[0], 1u);
		EXPECT_EQ(throttles[1].args[0], 0u);
		EXPECT_EQ(EECalls("VMManager::OnVSyncCpuSide").size(), 1u);
		EXPECT_EQ(g_MemcardBusyCounter.load(), MemcardBusyFrames - 1);
		EXPECT_EQ(g_MemcardSlots[1][2].ejectCountdown, MemcardEjectFrames - 1);
		MemcardClearBusy();
		MemcardStopAutoEjectAll();

		// A masked VSINT raises no GS interrupt; the next GS blank end toggles FIELD back.
		EEGSPrivRegs.IMR.value = GSImr::HsMsk | GSImr::VsMsk;
		EEGSPrivRegs.CSR.value = GSCsr::Field;
		Write32(INTC_STAT, 0xffffffff);
		while (EEVSyncCounter.mode != SYNC_BLANK)
			RunNextEvent();
		EXPECT_EQ(Read32(INTC_STAT) & (1u << INTC_GS), 0u);
		EXPECT_EQ(EEGSPrivRegs.CSR.value & GSCsr::Field, 0u);
	}

	TEST_F(EECountersTest, SignalsSilencedByTheSint)
	{
		EEGSPrivRegs.SMODE1.value.U64 |= 1u << 17;
		EEGSPrivRegs.CSR.value = 0;
		EEGSPrivRegs.IMR.value = 0;
		Write32(INTC_STAT, 0xffffffff);
		std::uint32_t changes = 0;
		std::uint32_t last = EEVSyncCounter.mode;
		while (changes < 3)
		{
			RunNextEvent();
			if (EEVSyncCounter.mode != last)
			{
				last = EEVSyncCounter.mode;
				changes++;
			}
		}
		EXPECT_EQ(Read32(INTC_STAT), 0u);
		EXPECT_EQ(EEGSPrivRegs.CSR.value & (GSCsr::HSInt | GSCsr::VSInt | GSCsr::Field), 0u);
	}

	TEST_F(EECountersTest, LongDelaysAreAbsorbedOnePhaseAtATime)
	{
		ASSERT_EQ(EEVSyncCounter.mode, SYNC_GS_BLANK);
		ASSERT_EQ(EEHSyncCounter.mode, SYNC_RENDER);
		Advance(50ull * EEVSyncTiming.render);
		EXPECT_EQ(EEHSyncCounter.mode, SYNC_BLANK) << "one horizontal phase change per call";
		EXPECT_EQ(EEVSyncCounter.mode, SYNC_BLANK) << "one vertical phase change per call";
		EXPECT_EQ(EECounterSchedule.delta, 0) << "the rest comes at once";
		EXPECT_EQ(EECounterSchedule.startCycle, cpuRegs.cycle);
	}

	TEST_F(EECountersTest, FmvDetection)
	{
		CurrentConfig.GS.FMVAspectRatioSwitch = 3;
		CurrentConfig.GS.AspectRatio = 1;
		LogCapture log;
		IpuFmvState = {true, true, cpuRegs.cycle};
		RunUntil(EEVSyncCounter, SYNC_GS_BLANK);
		EXPECT_TRUE(EECountersFmvPlaying());
		EXPECT_FALSE(IpuFmvState.starting);
		EXPECT_EQ(CurrentConfig.ActiveAspectRatio, 3);
		EXPECT_TRUE(log.contains("FMV started"));
		// Within 60,000,000 cycles of the last VDEC the movie plays on; after them it has ended.
		const std::uint64_t last_vdec = cpuRegs.cycle;
		IpuFmvState.lastVdecCycle = last_vdec;
		int fields_playing = 0;
		for (;;)
		{
			RunUntil(EEVSyncCounter, SYNC_GS_BLANK);
			if (cpuRegs.cycle - last_vdec > 60000000)
				break;
			EXPECT_TRUE(EECountersFmvPlaying());
			fields_playing++;
		}
		EXPECT_GE(fields_playing, 10);
		EXPECT_FALSE(EECountersFmvPlaying());
		EXPECT_FALSE(IpuFmvState.active);
		EXPECT_EQ(CurrentConfig.ActiveAspectRatio, 1);
		EXPECT_TRUE(log.contains("FMV ended"));
	}

	TEST_F(EECountersTest, SaveStateLayoutAndRoundTrip)
	{
		SetMode(GSVideoMode::PAL, true, true);
		EXPECT_NE(EEGSPrivRegs.CSR.value & GSCsr::Field, 0u) << "a changed mode sets FIELD";
		Write32(T0_COMP, 0x1234);
		Write32(T0_MODE, Enable | CompareInterrupt | 1);
		Write32(0x10000030, 0xabcdef01);
		Advance(5000);
		std::vector<std::uint8_t> saved;
		memSavingState saver(saved);
		ASSERT_TRUE(FreezeEECounters(saver));
		ASSERT_EQ(saved.size(), 128u + 24 + 24 + 4 + 8 + 40 + 4 + 1);
		std::uint64_t start;
		std::memcpy(&start, saved.data() + 24, 8);
		EXPECT_EQ(start, EECounters[0].startCycle) << "startCycle at offset 24 of the first timer";
		std::uint32_t hold;
		std::memcpy(&hold, saved.data() + 12, 4);
		EXPECT_EQ(hold, 0xabcdef01u);
		std::uint32_t render;
		std::memcpy(&render, saved.data() + 128 + 48 + 12 + 12, 4);
		EXPECT_EQ(render, EEVSyncTiming.render);
		std::uint32_t mode;
		std::memcpy(&mode, saved.data() + saved.size() - 5, 4);
		EXPECT_EQ(mode, 3u);

		const EECounter before = EECounters[0];
		const VSyncTimingInfo timing = EEVSyncTiming;
		ResetEECounters();
		memLoadingState loader(saved);
		ASSERT_TRUE(FreezeEECounters(loader));
		EXPECT_EQ(std::memcmp(&EECounters[0], &before, sizeof(before)), 0);
		EXPECT_EQ(std::memcmp(&EEVSyncTiming, &timing, sizeof(timing)), 0);
		EXPECT_EQ(GetGSVideoMode(), GSVideoMode::PAL);

		// A damaged section with a cycle-clocked timer of rate 0 is refused and changes nothing.
		std::vector<std::uint8_t> damaged = saved;
		std::memset(damaged.data() + 32 + 16, 0, 4);
		Write32(T0_COMP, 0x77);
		memLoadingState bad(damaged);
		EXPECT_FALSE(FreezeEECounters(bad));
		EXPECT_EQ(Read32(T0_COMP), 0x77u);
		// A short one fails too.
		damaged.resize(100);
		memLoadingState short_state(damaged);
		EXPECT_FALSE(FreezeEECounters(short_state));
		EXPECT_EQ(Read32(T0_COMP), 0x77u);
	}
} // namespace
