/*
 * Runs the EE timers, the horizontal and vertical blank phases and the event schedule on one
 * clock, cpuRegs.cycle. A cycle-clocked timer is not stepped: it holds a count and the cycle up to
 * which time is accounted, and CatchUp turns the rest into counts when a register access or the
 * counter event needs them. Scanline-clocked timers count at the horizontal blank instead.
 * UpdateEECounters steps the vertical phase, the horizontal phase and the timers in that order,
 * then schedules the nearest deadline. UpdateVSyncRate derives the phase lengths from the video
 * mode.
 */
#include "core/HW/EECounters.h"

#include "common/Logging.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/GSPrivRegs.h"
#include "core/HW/GSVideoMode.h"
#include "core/HW/MTGS.h"
#include "core/IOP/IopCounters.h"
#include "core/IPU/Ipu.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/Memcard/MemcardSlots.h"
#include "core/VMManager/SaveState.h"
#include "core/VMManager/VMManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// As the reset leaves them, so that the counter event can run before the first reset.
EECounter EECounters[EE_COUNTERS] = {
	{0, 0, 0xffff, 0, 2, 9, 0},
	{0, 0, 0xffff, 0, 2, 10, 0},
	{0, 0, 0xffff, 0, 2, 11, 0},
	{0, 0, 0xffff, 0, 2, 12, 0},
};
SyncCounter EEHSyncCounter = {};
SyncCounter EEVSyncCounter = {};
VSyncTimingInfo EEVSyncTiming = {};
std::uint32_t EEFrameCount = 0;
EECounterScheduleWords EECounterSchedule = {0, std::numeric_limits<std::int32_t>::max()};
std::uint8_t EEVideoInterlaced = 0;

namespace
{
	using namespace EECounterMode;

	constexpr std::uint32_t COUNT_LIMIT = 0x10000;
	constexpr std::uint32_t COUNT_MASK = 0xffff;
	// Bits 0 to 9 are taken from a MODE write as given; the two flags above them can only be
	// cleared by one.
	constexpr std::uint32_t MODE_WRITABLE = 0x3ff;
	constexpr std::uint32_t MODE_FLAGS = EqualFlag | OverflowFlag;
	constexpr std::uint32_t RATES[3] = {2, 32, 512};
	// Used when a count already lies past its target or the 16-bit limit, so that the event soon
	// comes to fold it.
	constexpr std::int32_t RECHECK_CYCLES = 4;

	// Register offsets within a timer's 2 KB.
	constexpr std::uint32_t TIMER_STRIDE_SHIFT = 11;
	constexpr std::uint32_t TIMER_REGISTER_MASK = 0x7ff;
	constexpr std::uint32_t REG_COUNT = 0x00;
	constexpr std::uint32_t REG_MODE = 0x10;
	constexpr std::uint32_t REG_COMP = 0x20;
	constexpr std::uint32_t REG_HOLD = 0x30;

	// The EE clock, 294,912,000 Hz, in units of 1/10,000 cycle per second.
	constexpr double FRAME_UNITS = 2949120000000.0;
	constexpr std::uint64_t UNITS_PER_CYCLE = 10000;
	// The share of a scanline that is not blank (0x3F563A7B as a float).
	constexpr float HRENDER_SHARE = 0.83682984f;
	constexpr float NTSC_RATE = 59.94f;
	constexpr float PAL_RATE = 50.0f;
	// An FMV that has not fed the IPU for this long (about 0.2 s of EE time) has ended.
	constexpr std::int32_t FMV_TIMEOUT_CYCLES = 60000000;
	constexpr std::uint8_t FMV_DEINTERLACE_MODE = 8;
	constexpr std::uint32_t SMODE1_SINT = 1u << 17;

	bool s_fmvPlaying = false;

	std::uint32_t ClockOf(std::uint32_t mode)
	{
		return mode & ClockMask;
	}

	std::uint32_t GateModeOf(std::uint32_t mode)
	{
		return (mode & GateModeMask) >> GateModeShift;
	}

	bool ScanlineClocked(const EECounter& c)
	{
		return ClockOf(c.mode) == ClockScanline;
	}

	// With gate mode 0 a timer counts only while its signal is in the render phase; the other gate
	// modes restart the count at edges but never stop it. The answer follows the signal's present
	// mode, which is why gate edges are handled before that mode changes.
	bool Counts(const EECounter& c)
	{
		if (!(c.mode & Enable))
			return false;
		if (!(c.mode & Gate) || GateModeOf(c.mode) != 0)
			return true;
		const SyncCounter& source = (c.mode & GateVertical) ? EEVSyncCounter : EEHSyncCounter;
		return source.mode == SYNC_RENDER;
	}

	// For the power-of-two rates, 0 - rate is a mask of the high bits: cycle 200 at rate 32 gives
	// 192.
	std::uint64_t AlignDown(std::uint64_t cycle, std::uint32_t rate)
	{
		return cycle & (0 - static_cast<std::uint64_t>(rate));
	}

	// Accounts whole counts only and leaves the remainder for next time: from cycle 64 to 200 at
	// rate 32, count grows by 4 and startCycle becomes 192, so 8 cycles carry over. A timer that
	// is stopped or gated still moves startCycle, or the idle time would be counted once it runs
	// again.
	void CatchUp(EECounter& c)
	{
		if (ScanlineClocked(c))
		{
			c.startCycle = cpuRegs.cycle;
			return;
		}
		// A cycle-clocked timer always has a rate: the resets, MODE writes and loads see to it.
		const std::uint64_t n = (cpuRegs.cycle - c.startCycle) / c.rate;
		c.startCycle = AlignDown(c.startCycle + c.rate * n, c.rate);
		if (Counts(c))
			c.count += static_cast<std::uint32_t>(n);
	}

	// Folds at most one overflow and one match per call. A count still beyond its target
	// afterwards gets another event through the short recheck in TimerDeadline.
	void TestOverflowAndTarget(EECounter& c)
	{
		if (c.count > COUNT_MASK)
		{
			// The flag also holds back the interrupt: until a MODE write clears it, further
			// overflows raise nothing.
			if ((c.mode & OverflowInterrupt) && !(c.mode & OverflowFlag))
			{
				c.mode |= OverflowFlag;
				RaiseIntcInterrupt(c.interrupt);
			}
			c.count -= COUNT_LIMIT;
			// Dropping bit 28 arms the target for the new lap. A count of 0x10005 with target 3
			// becomes 5, which is already past 3 and so matches in this same call.
			c.target &= COUNT_MASK;
			if (c.count < c.target)
				return;
		}
		// Bit 28 takes part: a reached target does not match again.
		if (c.count >= c.target)
		{
			if ((c.mode & CompareInterrupt) && !(c.mode & EqualFlag))
			{
				c.mode |= EqualFlag;
				RaiseIntcInterrupt(c.interrupt);
			}
			if (c.mode & ZeroReturn)
				c.count -= c.target;
			else
				c.target |= EE_COUNTER_TARGET_REACHED;
		}
	}

	// Sums of cycle distances that a loaded state may push past 64 bits stay at the limits.
	std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b)
	{
		std::int64_t sum;
		// An overflow needs two operands of the same sign, so the sign of b tells which limit was
		// passed.
		if (__builtin_add_overflow(a, b, &sum))
			return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
		return sum;
	}

	// base + counts x rate cycles; a loaded state's values may not fit.
	std::int64_t CountDeadline(std::uint32_t counts, std::uint32_t rate, std::int64_t base)
	{
		std::int64_t cycles;
		if (__builtin_mul_overflow(static_cast<std::int64_t>(counts), static_cast<std::int64_t>(rate), &cycles))
			cycles = std::numeric_limits<std::int64_t>::max();
		return SaturatingAdd(cycles, base);
	}

	// Cycles from start until the timer needs the counter event, or none when it needs none.
	bool TimerDeadline(const EECounter& c, std::uint64_t start, std::int64_t& deadline)
	{
		// Scanline-clocked timers advance at the horizontal blank, which has its own deadline, and
		// a timer with neither interrupts nor zero return has nothing that must happen on time.
		if (!Counts(c) || ScanlineClocked(c) || !(c.mode & (ZeroReturn | CompareInterrupt | OverflowInterrupt)))
			return false;
		if (c.count > COUNT_LIMIT || c.count > c.target)
		{
			deadline = RECHECK_CYCLES;
			return true;
		}
		// Zero or negative when the timer has uncounted cycles behind it, which shortens the wait.
		// With count 0xfff0, rate 2 and base 0, the overflow is 32 cycles away; a target of 0xfff8
		// is nearer, at 16.
		const std::int64_t base = static_cast<std::int64_t>(c.startCycle - start);
		deadline = CountDeadline(COUNT_LIMIT - c.count, c.rate, base);
		if (!(c.target & EE_COUNTER_TARGET_REACHED))
			deadline = std::min(deadline, CountDeadline(c.target - c.count, c.rate, base));
		return true;
	}

	void SetSchedule(std::uint64_t start, std::int64_t delta)
	{
		// An overdue deadline is negative and becomes 0, due at once. The upper limit keeps the
		// delta within the 32 bits the schedule stores.
		delta = std::clamp<std::int64_t>(delta, 0, std::numeric_limits<std::int32_t>::max());
		EECounterSchedule = {start, static_cast<std::int32_t>(delta)};
		ScheduleEENextEventAt(start, static_cast<std::int32_t>(delta));
	}

	std::int64_t PhaseEnd(const SyncCounter& s, std::uint64_t start)
	{
		return static_cast<std::int64_t>(s.startCycle + s.cycleLength - start);
	}

	// Both signals bound the wait, so the event keeps coming even when no timer asks for it.
	void Reschedule()
	{
		const std::uint64_t start = cpuRegs.cycle;
		std::int64_t delta = std::min(PhaseEnd(EEHSyncCounter, start), PhaseEnd(EEVSyncCounter, start));
		for (const EECounter& c : EECounters)
		{
			std::int64_t deadline;
			if (!TimerDeadline(c, start, deadline))
				continue;
			if (c.count > COUNT_LIMIT || c.count > c.target)
				delta = RECHECK_CYCLES;
			else
				delta = std::min(delta, deadline);
		}
		SetSchedule(start, delta);
	}

	// After a register write: the timer's own deadlines may bring the counter event forward.
	void ReexamineTimer(const EECounter& c)
	{
		const std::uint64_t start = cpuRegs.cycle;
		std::int64_t deadline;
		if (!TimerDeadline(c, start, deadline))
			return;
		// What is left of the present schedule: set at cycle 1000 with delta 500, it has 300 left
		// at cycle 1200. Only a nearer deadline replaces it; an event that comes too early finds
		// nothing due and reschedules.
		const std::int64_t current =
			SaturatingAdd(static_cast<std::int64_t>(EECounterSchedule.startCycle - start), EECounterSchedule.delta);
		if (deadline < current)
			SetSchedule(start, deadline);
	}

	std::uint32_t RateFor(std::uint32_t mode)
	{
		// Clock 3 has no entry in RATES: its rate is one whole line of the current video timing.
		const std::uint32_t clock = ClockOf(mode);
		return clock == ClockScanline ? EEVSyncTiming.hRender + EEVSyncTiming.hBlank : RATES[clock];
	}

	// GATM 1 and 3 at a blank edge, and GATM 2 and 3 at its end: the count starts again.
	void ResetGatedCount(EECounter& c, std::uint64_t signal_start)
	{
		// Cycles not yet counted are dropped with the old count, so no CatchUp comes first.
		// Clearing bit 28 lets the target match again in the new count.
		c.count = 0;
		c.target &= COUNT_MASK;
		c.startCycle = AlignDown(signal_start, c.rate);
	}

	// Call it before the signal's mode leaves SYNC_RENDER: for gate mode 0, CatchUp asks Counts,
	// which would otherwise see the blank and discard the counts earned up to the edge.
	void GateStart(bool vertical, std::uint64_t signal_start)
	{
		for (EECounter& c : EECounters)
		{
			if (!(c.mode & Gate) || ((c.mode & GateVertical) != 0) != vertical)
				continue;
			switch (GateModeOf(c.mode))
			{
				case 0:
					// The timer stops for the blank.
					if (!ScanlineClocked(c))
						CatchUp(c);
					c.startCycle = AlignDown(signal_start, c.rate);
					break;
				case 1:
				case 3:
					ResetGatedCount(c, signal_start);
					break;
				default:
					break;
			}
		}
	}

	void GateEnd(bool vertical, std::uint64_t signal_start)
	{
		for (EECounter& c : EECounters)
		{
			if (!(c.mode & Gate) || ((c.mode & GateVertical) != 0) != vertical)
				continue;
			switch (GateModeOf(c.mode))
			{
				case 0:
					// Counting resumes from the end of the blank, so that the blank itself adds
					// nothing.
					c.startCycle = AlignDown(signal_start, c.rate);
					break;
				case 2:
				case 3:
					ResetGatedCount(c, signal_start);
					break;
				default:
					break;
			}
		}
	}

	// While this bit is set the phases keep running and fields are still counted, but the
	// interrupts, the gate edges and the IOP counter calls are left out.
	bool SignalsSilenced()
	{
		return (EEGSPrivRegs.SMODE1.value.U64 & SMODE1_SINT) != 0;
	}

	void DetectFmv()
	{
		bool playing = s_fmvPlaying;
		if (IpuFmvState.starting)
		{
			Logging::VerbosePrintf("FMV started");
			IpuFmvState.starting = false;
			playing = true;
		}
		else if (IpuFmvState.active &&
				 static_cast<std::int32_t>(cpuRegs.cycle - IpuFmvState.lastVdecCycle) > FMV_TIMEOUT_CYCLES)
		{
			Logging::VerbosePrintf("FMV ended");
			IpuFmvState.active = false;
			playing = false;
		}
		// Only a change goes further, so the aspect ratio and the renderer are switched once at
		// the start and once at the end of a movie.
		if (playing == s_fmvPlaying)
			return;
		s_fmvPlaying = playing;
		const OlvixConfig::GraphicsOptions& gs = CurrentConfig.GS;
		// Any other setting leaves the active aspect ratio alone.
		if (gs.FMVAspectRatioSwitch >= 1 && gs.FMVAspectRatioSwitch <= 4)
			CurrentConfig.ActiveAspectRatio = playing ? gs.FMVAspectRatioSwitch : gs.AspectRatio;
		if (CurrentConfig.Gamefixes.SoftwareRendererFMVHack && gs.RendererIsHardware())
		{
			Logging::VerboseWarningPrintf("FMV Switch");
			MTGS::SetSoftwareRendering(playing, playing ? FMV_DEINTERLACE_MODE : gs.deinterlace_mode, false);
		}
	}

	// The status bit is set even when IMR masks the interrupt. While it stays set, later blanks
	// neither set it again nor interrupt.
	void RaiseGSBlankInterrupt(std::uint64_t status_bit, std::uint64_t mask_bit)
	{
		if (EEGSPrivRegs.CSR.value & status_bit)
			return;
		EEGSPrivRegs.CSR.value |= status_bit;
		if (!(EEGSPrivRegs.IMR.value & mask_bit))
			RaiseGSInterrupt();
	}

	void VerticalBlankStart(bool silenced)
	{
		// The start moves by the nominal length rather than to cpuRegs.cycle, so an event that
		// runs late does not delay the following phases.
		EEVSyncCounter.startCycle += EEVSyncTiming.render;
		EEVSyncCounter.cycleLength = EEVSyncTiming.gsBlank;
		DetectFmv();
		VMManager::OnVSyncCpuSide();
		if (!VMManager::IsCpuExitPending())
			VMManager::ThrottleFrame(true);
		// The GS gets its vsync once per field: here, or in VerticalBlankEnd when
		// AdvancedFrameDisplay is on.
		if (!CurrentConfig.GS.AdvancedFrameDisplay)
			GSPostVsync();
		VMManager::PollInputCpuSide();
		MemcardAutoEjectVsync();
		MemcardBusyTick();
		if (!silenced)
		{
			RaiseIntcInterrupt(INTC_VBLANK_START);
			GateStart(true, EEVSyncCounter.startCycle);
			IopCountersVblankStart();
		}
		if (VMManager::IsCpuExitPending() && ActiveEECpuProvider)
			ActiveEECpuProvider->ExitExecution();
		EEVSyncCounter.mode = SYNC_GS_BLANK;
		EEHSyncCounter.cycleLength += EEVSyncTiming.hSyncError;
	}

	void GSBlankEnd(bool silenced)
	{
		if (!silenced)
		{
			// Progressive output keeps the field bit set; otherwise it flips once per field.
			if (IsGSOutputProgressive())
				EEGSPrivRegs.CSR.value |= GSCsr::Field;
			else
				EEGSPrivRegs.CSR.value ^= GSCsr::Field;
			RaiseGSBlankInterrupt(GSCsr::VSInt, GSImr::VsMsk);
		}
		EEVSyncCounter.mode = SYNC_BLANK;
		// startCycle stays at the start of the vertical blank, so this length includes the GS
		// blank that has just ended. A field is therefore render + blank, not render + gsBlank +
		// blank.
		EEVSyncCounter.cycleLength = EEVSyncTiming.blank;
	}

	void VerticalBlankEnd(bool silenced)
	{
		EEVSyncCounter.startCycle += EEVSyncTiming.blank;
		EEVSyncCounter.cycleLength = EEVSyncTiming.render;
		VMManager::ThrottleFrame(false);
		if (CurrentConfig.GS.AdvancedFrameDisplay)
			GSPostVsync();
		EEFrameCount++;
		if (!silenced)
		{
			RaiseIntcInterrupt(INTC_VBLANK_END);
			IopCountersVblankEnd();
			GateEnd(true, EEVSyncCounter.startCycle);
		}
		EEVSyncCounter.mode = SYNC_RENDER;
	}

	void HorizontalBlankStart(bool silenced)
	{
		EEHSyncCounter.startCycle += EEVSyncTiming.hRender;
		EEHSyncCounter.cycleLength = EEVSyncTiming.hBlank;
		if (!silenced)
		{
			RaiseGSBlankInterrupt(GSCsr::HSInt, GSImr::HsMsk);
			for (EECounter& c : EECounters)
			{
				if (!(c.mode & Enable) || !ScanlineClocked(c))
					continue;
				// A scanline-clocked timer gated by the horizontal blank never counts.
				const bool counts = !(c.mode & Gate) ||
									((c.mode & GateVertical) && (GateModeOf(c.mode) != 0 || EEVSyncCounter.mode == SYNC_RENDER));
				if (!counts)
					continue;
				// One count per line, tested at once, since the timer loop in UpdateEECounters
				// skips scanline-clocked timers.
				c.count++;
				TestOverflowAndTarget(c);
			}
			GateStart(false, EEHSyncCounter.startCycle);
			IopCountersHblankTick();
		}
		EEHSyncCounter.mode = SYNC_BLANK;
	}

	void HorizontalBlankEnd(bool silenced)
	{
		EEHSyncCounter.startCycle += EEVSyncTiming.hBlank;
		EEHSyncCounter.cycleLength = EEVSyncTiming.hRender;
		if (!silenced)
		{
			GateEnd(false, EEHSyncCounter.startCycle);
			IopCounter0HblankGate();
		}
		EEHSyncCounter.mode = SYNC_RENDER;
	}

	// The signed comparison matters after Retime, which may place a start ahead of the present
	// cycle: the elapsed time is then negative and the phase goes on.
	bool PhaseEnded(const SyncCounter& s)
	{
		return static_cast<std::int32_t>(cpuRegs.cycle - s.startCycle) >= static_cast<std::int32_t>(s.cycleLength);
	}

	// The configured field rate may be anything a settings file holds; the timing divides by it.
	double UsableRefreshRate(double refresh, GSVideoMode mode)
	{
		// Rejects infinities, NaN, zero, negative rates and anything below 1 Hz, so the frame
		// length computed from the result stays finite.
		if (std::isfinite(refresh) && refresh >= 1.0)
			return refresh;
		const bool pal = mode == GSVideoMode::PAL || mode == GSVideoMode::DVD_PAL;
		const double standard = pal ? static_cast<double>(PAL_RATE) : static_cast<double>(NTSC_RATE);
		Logging::InfoWarningPrintf("Configured refresh rate %f is unusable, using %.02f Hz", refresh, standard);
		return standard;
	}

	// Moves a running phase's start so that its end stays where it was.
	void Retime(SyncCounter& s, std::uint32_t length)
	{
		// A phase from 1000 with length 500 ends at 1500; shortened to 300 it starts at 1200 and
		// still ends at 1500. A longer phase moves the start back, through unsigned wrap-around.
		s.startCycle += static_cast<std::uint64_t>(static_cast<std::int64_t>(s.cycleLength) - length);
		s.cycleLength = length;
	}
} // namespace

void ResetEECounters()
{
	EEFrameCount = 0;
	std::memset(EECounters, 0, sizeof(EECounters));
	for (std::uint32_t n = 0; n < EE_COUNTERS; n++)
	{
		// The memset left a rate of 0, by which CatchUp would divide.
		EECounters[n].rate = RATES[0];
		EECounters[n].target = COUNT_MASK;
		EECounters[n].interrupt = INTC_TIMER0 + n;
		EECounters[n].startCycle = cpuRegs.cycle;
	}
	EEVSyncTiming = {};
	RestoreGSVideoMode(GSVideoMode::Uninitialized);
	EEVideoInterlaced = VMManager::IsFastBootRunning() ? 1 : 0;
	// The timing was cleared above, so unless restoring the video mode has filled it in, both
	// phases have length 0 and the counter event is due at once.
	EEHSyncCounter = {SYNC_RENDER, 0, cpuRegs.cycle, EEVSyncTiming.hRender, 0};
	EEVSyncCounter = {SYNC_RENDER, 0, cpuRegs.cycle, EEVSyncTiming.render, 0};
	Reschedule();
}

std::uint32_t EECounterCurrentCount(std::uint32_t index)
{
	EECounter& c = EECounters[index & 3];
	CatchUp(c);
	// The count may stand above 0xffff until the counter event folds it; the guest sees only 16
	// bits.
	return c.count & COUNT_MASK;
}

void UpdateEECounters()
{
	const bool silenced = SignalsSilenced();
	// The vertical phase goes first, so a line that starts on the same event is counted or gated
	// by the new vertical mode. Each signal moves one phase per event; if it is still overdue,
	// Reschedule makes the next event due immediately.
	if (PhaseEnded(EEVSyncCounter))
	{
		switch (EEVSyncCounter.mode)
		{
			case SYNC_RENDER:
				VerticalBlankStart(silenced);
				break;
			case SYNC_GS_BLANK:
				GSBlankEnd(silenced);
				break;
			default:
				VerticalBlankEnd(silenced);
				break;
		}
	}
	if (PhaseEnded(EEHSyncCounter))
	{
		if (EEHSyncCounter.mode == SYNC_RENDER)
			HorizontalBlankStart(silenced);
		else
			HorizontalBlankEnd(silenced);
	}
	for (EECounter& c : EECounters)
	{
		if (ScanlineClocked(c))
		{
			// Keeps the start current, so that a later switch to a cycle clock does not turn the
			// time spent here into counts.
			c.startCycle = cpuRegs.cycle;
			continue;
		}
		CatchUp(c);
		if (Counts(c))
			TestOverflowAndTarget(c);
	}
	Reschedule();
}

void UpdateVSyncRate(bool force)
{
	const GSVideoMode video_mode = GetGSVideoMode();
	const std::uint32_t mode = static_cast<std::uint32_t>(video_mode);
	const double refresh = UsableRefreshRate(GetVideoModeRefreshRate(), video_mode);
	const double fps = refresh * 0.5;
	// After a reset the stored framerate is 0, which no usable rate equals, so the first call
	// computes the timing.
	if (fps == EEVSyncTiming.framerate && mode == EEVSyncTiming.videoMode && !force)
		return;

	const std::uint32_t interlaced = EEVideoInterlaced & 1;
	std::uint32_t scanlines;
	bool custom_rate = false;
	switch (video_mode)
	{
		case GSVideoMode::Uninitialized:
			scanlines = refresh == 50.0 ? (interlaced ? 625 : 628) : (interlaced ? 525 : 526);
			break;
		case GSVideoMode::NTSC:
		case GSVideoMode::DVD_NTSC:
			// 525 lines per frame when interlaced, or 526, an even number that gives both fields
			// 263.
			scanlines = 526 - interlaced;
			custom_rate = CurrentConfig.GS.FramerateNTSC != NTSC_RATE;
			break;
		case GSVideoMode::PAL:
		case GSVideoMode::DVD_PAL:
			scanlines = interlaced ? 625 : 628;
			custom_rate = CurrentConfig.GS.FrameratePAL != PAL_RATE;
			break;
		case GSVideoMode::VESA:
		case GSVideoMode::SDTV_480P:
		case GSVideoMode::SDTV_576P:
		case GSVideoMode::HDTV_720P:
			scanlines = 525;
			break;
		case GSVideoMode::HDTV_1080I:
		case GSVideoMode::HDTV_1080P:
			scanlines = 1125;
			break;
		default:
			Logging::InfoErrorPrintf("OLVIX-Counters: Unknown video mode detected");
			scanlines = 526 - interlaced;
			break;
	}

	if (mode != 0 && mode != EEVSyncTiming.videoMode)
		EEGSPrivRegs.CSR.value |= GSCsr::Field;
	EEVSyncTiming.videoMode = mode;

	const bool ntsc = (video_mode == GSVideoMode::PAL || video_mode == GSVideoMode::DVD_PAL) ? false :
																								  (fps != 25.0 || mode != 0);
	const bool progressive = IsGSOutputProgressive();
	// Modes whose lines are not halved, and whose sync error counts every second line.
	const bool full_lines = video_mode == GSVideoMode::NTSC || video_mode == GSVideoMode::PAL ||
							video_mode == GSVideoMode::HDTV_1080I || video_mode == GSVideoMode::DVD_NTSC ||
							video_mode == GSVideoMode::DVD_PAL;

	// In units of 1/10,000 EE cycle, so that the remainders can be carried.
	const std::uint64_t frame = static_cast<std::uint64_t>(FRAME_UNITS / fps);
	// Two fields make a frame. PAL at 50 Hz with 625 lines gives 117,964,800,000 / 625 =
	// 188,743,680 units, or 18,874.368 cycles per line.
	const std::uint64_t scanline = frame / scanlines;
	const float extra = progressive ? (ntsc ? 0.5f : 1.5f) : 0.0f;
	const std::uint64_t gs_blank = static_cast<std::uint64_t>(static_cast<double>(scanline) * ((ntsc ? 3.5 : 3.0) + extra));
	const std::uint64_t blank =
		static_cast<std::uint64_t>(static_cast<float>(scanline) * ((ntsc ? 22.5f : 24.5f) + extra));
	const std::uint64_t render = frame / 2 - blank;
	std::uint64_t h_render = static_cast<std::uint64_t>(HRENDER_SHARE * static_cast<float>(scanline));
	std::uint64_t h_blank = scanline - h_render;
	if (!full_lines)
	{
		// The line length came from a two-field frame, but these modes run all their lines in each
		// field, so a line takes half as long.
		h_render >>= 1;
		h_blank >>= 1;
	}

	EEVSyncTiming.framerate = fps;
	EEVSyncTiming.gsBlank = static_cast<std::uint32_t>(gs_blank / UNITS_PER_CYCLE);
	EEVSyncTiming.blank = static_cast<std::uint32_t>(blank / UNITS_PER_CYCLE);
	// Adds back the cycle lost when both parts are truncated. In the PAL case without the
	// progressive extra, the remainders 9840 and 160 make one cycle: 5,435,818 + 462,422 =
	// 5,898,240, exactly a fiftieth of a second.
	EEVSyncTiming.render = static_cast<std::uint32_t>(render / UNITS_PER_CYCLE) +
						   ((render % UNITS_PER_CYCLE + blank % UNITS_PER_CYCLE) >= UNITS_PER_CYCLE ? 1 : 0);
	const std::uint64_t h_remainders = h_render % UNITS_PER_CYCLE + h_blank % UNITS_PER_CYCLE;
	EEVSyncTiming.hBlank = static_cast<std::uint32_t>(h_blank / UNITS_PER_CYCLE);
	EEVSyncTiming.hRender = static_cast<std::uint32_t>(h_render / UNITS_PER_CYCLE) + (h_remainders >= UNITS_PER_CYCLE ? 1 : 0);
	EEVSyncTiming.scanlines = scanlines;
	// The fraction of a cycle each line still loses, summed over a field: in the PAL case 312
	// lines x 3680 units give 114 cycles.
	EEVSyncTiming.hSyncError = static_cast<std::uint32_t>(
		((scanlines >> (full_lines ? 1 : 0)) * (h_remainders % UNITS_PER_CYCLE)) / UNITS_PER_CYCLE);

	if (mode != 0)
	{
		Logging::InfoColourPrintf(ConsoleColour::Green, "UpdateVSyncRate: Mode Changed to %s.", GetVideoModeName());
		if (custom_rate)
			Logging::InfoColourPrintf(ConsoleColour::StrongGreen, "  ... with user configured refresh rate: %.02f Hz", refresh);
	}

	// Runs after the new lengths are stored, and picks the one that belongs to the phase in
	// progress.
	Retime(EEHSyncCounter, EEHSyncCounter.mode == SYNC_BLANK ? EEVSyncTiming.hBlank : EEVSyncTiming.hRender);
	Retime(EEVSyncCounter, EEVSyncCounter.mode == SYNC_GS_BLANK ? EEVSyncTiming.gsBlank :
						   EEVSyncCounter.mode == SYNC_BLANK   ? EEVSyncTiming.blank :
																 EEVSyncTiming.render);
	Reschedule();
	VMManager::OnVSyncRateChanged();
}

std::uint32_t ReadEECounterRegister(std::uint32_t address)
{
	// Timers lie 0x800 apart: 0x10001810 is timer 3, offset 0x10, its MODE.
	EECounter& c = EECounters[(address >> TIMER_STRIDE_SHIFT) & 3];
	const std::uint32_t timer = (address >> TIMER_STRIDE_SHIFT) & 3;
	switch (address & TIMER_REGISTER_MASK)
	{
		case REG_COUNT:
			return EECounterCurrentCount(timer);
		case REG_MODE:
			return c.mode & COUNT_MASK;
		case REG_COMP:
			return c.target & COUNT_MASK;
		case REG_HOLD:
			// Timers 2 and 3 have no HOLD here; their reads fall through to the hardware block,
			// where the caller stored the write.
			if (timer < 2)
				return c.hold & COUNT_MASK;
			break;
		default:
			break;
	}
	return EEHwRead32(address) & COUNT_MASK;
}

bool WriteEECounterRegister(std::uint32_t address, const std::uint32_t* value)
{
	const std::uint32_t timer = (address >> TIMER_STRIDE_SHIFT) & 3;
	EECounter& c = EECounters[timer];
	const std::uint32_t v = *value;
	switch (address & TIMER_REGISTER_MASK)
	{
		case REG_COUNT:
			// Moves startCycle up to the present, or the time before the write would be added to
			// the new count.
			CatchUp(c);
			c.count = v & COUNT_MASK;
			c.target &= COUNT_MASK;
			// A count written at or past the target does not match now: with target 0x100, writing
			// 0x200 waits for the overflow to arm the target again.
			if (c.count >= c.target)
				c.target |= EE_COUNTER_TARGET_REACHED;
			ReexamineTimer(c);
			return false;
		case REG_MODE:
			// The time so far must be counted under the old mode and rate, before both are
			// replaced. With both flags set, writing 0x400 clears EQUF and leaves OVFF.
			CatchUp(c);
			// Writing 1 to EQUF or OVFF clears it; bits above 11 do not exist.
			c.mode = (v & MODE_WRITABLE) | (c.mode & MODE_FLAGS & ~v);
			c.rate = RateFor(c.mode);
			c.startCycle = AlignDown(cpuRegs.cycle, c.rate);
			ReexamineTimer(c);
			return false;
		case REG_COMP:
			c.target = v & COUNT_MASK;
			// The count must be current before the comparison, or a target already passed would
			// look as if it lay ahead.
			CatchUp(c);
			if (c.count >= c.target)
				c.target |= EE_COUNTER_TARGET_REACHED;
			ReexamineTimer(c);
			return false;
		case REG_HOLD:
			if (timer >= 2)
				return true;
			c.hold = v;
			return false;
		default:
			return true;
	}
}

bool FreezeEECounters(SaveStateBase& state)
{
	// Loading goes into copies first, and the live state is replaced only after the stream and the
	// rates have passed their checks. The order of the Freeze calls is the saved format.
	EECounter counters[EE_COUNTERS];
	SyncCounter hsync = EEHSyncCounter;
	SyncCounter vsync = EEVSyncCounter;
	std::int32_t delta = EECounterSchedule.delta;
	std::uint64_t start = EECounterSchedule.startCycle;
	VSyncTimingInfo timing = EEVSyncTiming;
	std::uint32_t video_mode = static_cast<std::uint32_t>(GetGSVideoMode());
	std::uint8_t interlaced = EEVideoInterlaced;
	std::memcpy(counters, EECounters, sizeof(counters));

	state.FreezeMem(counters, sizeof(counters));
	state.Freeze(hsync);
	state.Freeze(vsync);
	state.Freeze(delta);
	state.Freeze(start);
	state.Freeze(timing);
	state.Freeze(video_mode);
	state.Freeze(interlaced);
	if (state.HasError())
		return false;
	if (state.IsSaving())
		return true;

	for (const EECounter& c : counters)
	{
		// The catch-up divides by the rate of a cycle-clocked timer.
		if (!ScanlineClocked(c) && c.rate == 0)
		{
			Logging::InfoErrorPrintf("EE counter state damaged: a timer has no rate");
			return false;
		}
	}
	std::memcpy(EECounters, counters, sizeof(counters));
	EEHSyncCounter = hsync;
	EEVSyncCounter = vsync;
	EECounterSchedule = {start, delta};
	EEVSyncTiming = timing;
	RestoreGSVideoMode(static_cast<GSVideoMode>(video_mode));
	EEVideoInterlaced = interlaced;
	// Replaces the loaded schedule with one worked out from the restored phases and timers at the
	// present cpuRegs.cycle.
	Reschedule();
	return true;
}

bool EECountersFmvPlaying()
{
	return s_fmvPlaying;
}
