/*
 * Turns the guest's refresh rate, the chosen speed and, when syncing is on, the host display's
 * rate into the length of one frame, then holds the caller until a frame is due. UpdateFramePacing
 * derives the values and ThrottleFrame spends them, so a new limiter mode or speed setting reaches
 * the throttle only after UpdateFramePacing has run. The two share s_pacing and the run state's
 * target_speed and frame_pacer_base. A target speed of 0 stands for no throttling.
 */
#include "core/VMManager/FramePacing.h"
#include "core/VMManager/VMManager.h"

#include "common/Logging.h"
#include "common/Timer.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"
#include "core/GS/GS.h"
#include "core/GS/Renderers/Common/GSDeviceTypes.h"
#include "core/HW/GSVideoMode.h"
#include "core/HW/MTGS.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/SPU2/Spu2.h"
#include "core/HW/EENeighbourCalls.h"
#include "core/VMManager/VMLifeInternal.h"
#include "core/VMManager/VMNeighbourCalls.h"

#include <algorithm>
#include <fmt/format.h>

namespace
{
	constexpr std::string_view IconWarning = "\xef\x81\xb1"; // U+F071
	// Within this far of the guest's refresh rate, the host's rate times the frames.
	constexpr double MinSyncRatio = 0.95;
	constexpr double MaxSyncRatio = 1.05;
	// The early call of a vertical blank waits for this share of the frame.
	constexpr double EarlyFrameShare = 0.9;

	void HostSleep(std::uint32_t milliseconds)
	{
		Threading::SleepMilliseconds(milliseconds);
	}

	const VMManager::PacingClock* s_testClock = nullptr;
	VMManager::HostRefreshRateQuery s_refreshQuery = nullptr;

	VMManager::LimiterModeType s_limiterMode = VMManager::LimiterModeType::Nominal;
	// Starts at one tick, not zero, because ThrottleFrame takes a remainder by this length.
	VMManager::PacingState s_pacing = {1, false, false, false};
	std::uint32_t s_frameAdvance = 0;

	std::uint64_t CounterNow()
	{
		return s_testClock ? s_testClock->now() : SystemInfo::CounterNow();
	}

	std::uint64_t CounterFrequency()
	{
		return s_testClock ? s_testClock->frequency : SystemInfo::CounterFrequency();
	}

	void Sleep(std::uint32_t milliseconds)
	{
		if (s_testClock)
			s_testClock->sleep_milliseconds(milliseconds);
		else
			HostSleep(milliseconds);
	}

	std::optional<float> HostRefreshRate()
	{
		return s_refreshQuery ? s_refreshQuery() : GSDeviceRefreshRate();
	}

	// The game's own ELF runs: its CRC is known and its entry point was reached.
	bool GameElfRunning()
	{
		return VMManager::ActiveCrc() != 0 && VMManager::HasGameElfStarted();
	}

	bool FastForwardBootRunning()
	{
		return CurrentConfig.EnableFastBootFastForward && VMManager::IsFastBootRunning() && !GameElfRunning();
	}

	bool MachineExists()
	{
		const VMState state = VMManager::CurrentState();
		return state != VMState::Shutdown && state != VMState::Stopping;
	}
} // namespace

void VMManager::SetPacingClockForTest(const PacingClock* clock)
{
	// Only the pointer is kept, so the clock must outlive its use here. ticks_per_frame keeps the
	// old clock's frequency until UpdateFramePacing runs again.
	s_testClock = clock;
}

void VMManager::SetHostRefreshRateQueryForTest(HostRefreshRateQuery query)
{
	s_refreshQuery = query;
}

VMManager::PacingState VMManager::CurrentPacing()
{
	return s_pacing;
}

std::uint32_t VMManager::FrameAdvanceRemaining()
{
	return s_frameAdvance;
}

void VMManager::SetFrameAdvanceRemaining(std::uint32_t frames)
{
	s_frameAdvance = frames;
}

VMManager::LimiterModeType VMManager::LimiterMode()
{
	return s_limiterMode;
}

void VMManager::SwitchLimiterMode(LimiterModeType mode)
{
	if (mode == s_limiterMode)
		return;
	s_limiterMode = mode;
	UpdateFramePacing();
}

float VMManager::TargetSpeedForLimiter()
{
	// Boot fast-forward outranks the limiter mode, and its 0 makes ThrottleFrame return at once.
	if (FastForwardBootRunning())
		return 0.0f;
	const OlvixConfig::SpeedLimitOptions& speeds = CurrentConfig.EmulationSpeed;
	switch (s_limiterMode)
	{
		case LimiterModeType::Turbo:
			return speeds.TurboScalar;
		case LimiterModeType::Slomo:
			return speeds.SlomoScalar;
		case LimiterModeType::Unlimited:
			return 0.0f;
		case LimiterModeType::Nominal:
		default:
			return speeds.NominalScalar;
	}
}

void VMManager::UpdateFramePacing()
{
	RecordVMNeighbourCall("VMManager::UpdateFramePacing");
	const double guest = GetVideoModeRefreshRate();
	const float speed = TargetSpeedForLimiter();
	const OlvixConfig::GraphicsOptions& gs = CurrentConfig.GS;

	PacingState pacing = {};
	double ratio = 1.0;
	if (CurrentConfig.EmulationSpeed.SyncToHostRefreshRate)
	{
		const std::optional<float> host = HostRefreshRate();
		if (!host.has_value())
		{
			Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "Failed to query host refresh rate.");
		}
		else
		{
			// A host at 60 Hz and a guest at 50 give 1.2, outside the window, so can_sync is
			// false; 60 against 59.94 gives about 1.001 and passes.
			ratio = static_cast<double>(*host) / guest;
			pacing.can_sync = ratio >= MinSyncRatio && ratio <= MaxSyncRatio;
			// The speed must equal 1.0 exactly; another speed leaves can_sync as it is, but frames
			// are then timed by that speed.
			pacing.use_host_rate = pacing.can_sync && speed == 1.0f;
			// Vsync can time the frames only if each one is presented, so skipping duplicates
			// rules it out.
			if (pacing.use_host_rate && !gs.SkipDuplicateFrames && gs.VsyncEnable)
				pacing.vsync_pacing = CurrentConfig.EmulationSpeed.UseVSyncForTiming;
			Logging::InfoPrintf("Refresh rate: Host=%fhz Guest=%fhz Ratio=%f - %s %s", static_cast<double>(*host), guest,
				ratio, pacing.can_sync ? "can sync" : "can't sync",
				pacing.vsync_pacing ? "and using vsync for pacing" : "and using sleep for pacing");
		}
	}

	const double rateFactor = pacing.use_host_rate ? ratio : static_cast<double>(speed);
	const double targetRate = rateFactor * guest;
	// The floor of 1.0 keeps a speed of 0 from dividing by zero. With a 10 MHz counter and 60
	// frames a second the result is 166,666 ticks, the fraction dropped.
	pacing.ticks_per_frame =
		static_cast<std::int64_t>(static_cast<double>(CounterFrequency()) / std::max(1.0, targetRate));
	Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::Default,
		"Frame rate: {}, target speed: {}, target frame rate: {}, ticks per frame: {}", guest, speed, targetRate,
		pacing.ticks_per_frame);

	s_pacing = pacing;
	RunState& run = Internal::MutableRunState();
	run.target_speed_synced_to_host = pacing.use_host_rate;
	run.frame_limiter_off = s_limiterMode == LimiterModeType::Unlimited;
	// The new frame length is already in force; an unchanged speed leaves the vsync mode, the
	// audio stream and the pacing mark alone.
	if (speed == run.target_speed)
		return;

	run.target_speed = speed;
	RecordVMNeighbourCall("MTGS::SetVSyncMode");
	if (MTGS::IsOpen())
		MTGS::SetVSyncMode();
	RecordVMNeighbourCall("Spu2UpdateStreamSpeed");
	Spu2UpdateStreamSpeed();
	// The grid restarts here, so the first frame at the new speed is not measured from a mark set
	// at the old one.
	run.frame_pacer_base = CounterNow();
}

bool VMManager::IsSyncedToHostRefresh()
{
	return s_pacing.use_host_rate;
}

void VMManager::ThrottleFrame(bool early)
{
	RecordEENeighbourCall("VMManager::ThrottleFrame", early ? 1 : 0);
	RunState& run = Internal::MutableRunState();
	if (run.target_speed == 0.0f || s_pacing.vsync_pacing)
		return;

	const std::int64_t ticks = s_pacing.ticks_per_frame;
	const double period = early ? EarlyFrameShare * static_cast<double>(ticks) : static_cast<double>(ticks);
	const std::uint64_t target = static_cast<std::uint64_t>(static_cast<double>(run.frame_pacer_base) + period);
	std::uint64_t now = CounterNow();
	// The unsigned difference read as signed is negative before the target and positive after it.
	const std::int64_t late = static_cast<std::int64_t>(now - target);
	// Less than one frame late still counts as on time. Beyond that, with 166,666-tick frames and
	// 400,000 ticks late, the mark moves by 333,332, two whole frames, and the call returns
	// without waiting.
	if (late < ticks)
	{
		// With a 10 MHz counter and 100,000 ticks to go, wait is 10 ms: 9 are slept and the loop
		// below spins out the rest, since a sleep may overrun. A late frame gives zero or less and
		// does neither.
		const std::int64_t wait = (-late * 1000) / static_cast<std::int64_t>(CounterFrequency());
		if (wait >= 2)
			Sleep(static_cast<std::uint32_t>(wait - 1));
		while (now < target)
			now = CounterNow();
		// The early call only waits; the mark moves once per frame, and a frame that is slightly
		// late stays on the grid.
		if (!early)
			run.frame_pacer_base = target;
		return;
	}
	// Whole frames behind: skip them instead of catching up.
	run.frame_pacer_base += static_cast<std::uint64_t>(late - late % ticks);
}

void VMManager::StepOneFrame(std::uint32_t frames)
{
	const VMState state = CurrentState();
	if (state != VMState::Running && state != VMState::Paused && state != VMState::Resetting)
		return;
	if (Achievements::HardcoreActive())
	{
		Host::QueueIconOSDMessage("FrameAdvanceHardcoreBlocked", IconWarning,
			Host::TranslatedView("VMManager", "Cannot frame advance while RetroAchievements Hardcore Mode is active."),
			10.0f);
		return;
	}
	s_frameAdvance = frames;
	ChangeState(VMState::Running);
}

GSVSyncMode VMManager::PresentSyncMode()
{
	const OlvixConfig::GraphicsOptions& gs = CurrentConfig.GS;
	if (!gs.VsyncEnable)
		return GSVSyncMode::Disabled;
	// can_sync is enough here, even at a speed other than 1.0; without a machine the sync setting
	// alone selects FIFO.
	if (s_pacing.can_sync || (!MachineExists() && CurrentConfig.EmulationSpeed.SyncToHostRefreshRate) ||
		gs.DisableMailboxPresentation)
	{
		return GSVSyncMode::FIFO;
	}
	return GSVSyncMode::Mailbox;
}

bool VMManager::IsPresentThrottled()
{
	if (!MachineExists())
		return true;
	return !s_pacing.use_host_rate && Internal::MutableRunState().target_speed != 1.0f;
}

void VMManager::EndFastBoot()
{
	BootState& boot = Internal::MutableBootState();
	// Remembered before the flags are cleared, and they are cleared before UpdateFramePacing,
	// which would otherwise still see the boot fast-forward and pick speed 0.
	const bool requested = boot.fast_boot_running || boot.fast_boot_pending;
	boot.fast_boot_running = false;
	boot.fast_boot_pending = false;
	if (requested && CurrentConfig.EnableFastBootFastForward && !HasGameElfStarted())
		UpdateFramePacing();
}
