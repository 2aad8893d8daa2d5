// Frame pacing on a clock the test moves by hand: the limiter's speeds, the host-refresh edge
// cases with their log lines, the throttle's sleeps and frame mark, the presentation mode, frame
// advance, and the engine choice.

#include "core/Achievements/Achievements.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/GS/Renderers/Common/GSDeviceTypes.h"
#include "core/HW/EECounters.h"
#include "core/HW/EENeighbourCalls.h"
#include "core/HW/GSVideoMode.h"
#include "core/IOP/R3000A.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/VMManager/CpuProviders.h"
#include "core/VMManager/FramePacing.h"
#include "core/VMManager/VMManager.h"
#include "core/VMManager/VMNeighbourCalls.h"
#include "core/VU/VUmicro.h"
#include "core/VU/VUmicroInterp.h"
#include "core/x86/iR3000A.h"
#include "core/x86/ix86-32/iR5900.h"
#include "core/x86/microVU/microVU.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

namespace
{
	using kvex::test::LogCapture;

	// One tick per microsecond; a sleep moves the clock by its length, each read by one tick so
	// that the spin ends.
	constexpr std::uint64_t kFrequency = 1'000'000;
	// The clock, the sleep record and the host rate are file-level variables because the pacing
	// code calls plain functions, which cannot carry a fixture's state. SetUp resets all three for
	// each test.
	std::uint64_t s_now = 0;
	std::vector<std::uint32_t> s_sleeps;
	std::optional<float> s_hostRate;

	std::uint64_t FakeNow()
	{
		// Returns the tick and then advances, so the first read after setting s_now gives exactly
		// that value. It also means that an unchanged s_now proves the clock was not read at all.
		return s_now++;
	}

	void FakeSleep(std::uint32_t milliseconds)
	{
		s_sleeps.push_back(milliseconds);
		// At one tick per microsecond, a sleep of 13 ms moves the clock by 13000 ticks. No real
		// time passes.
		s_now += std::uint64_t{milliseconds} * 1000;
	}

	std::optional<float> FakeHostRate()
	{
		// An empty value plays the part of a host whose refresh rate cannot be queried.
		return s_hostRate;
	}

	// Installed by address, so it has to outlive every test that uses it.
	const VMManager::PacingClock kClock = {FakeNow, kFrequency, FakeSleep};

	// Puts the pacing code on the fake clock and fake host rate, with the machine running at
	// nominal speed. The limiter mode, the run and boot states and the recorded calls are global,
	// so each test starts from the same pacing and an empty call list.
	class FramePacing : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved = CurrentConfig;
			s_now = 1'000'000;
			s_sleeps.clear();
			s_hostRate.reset();
			// The clock must be in place before UpdateFramePacing below, since the length of a
			// frame is computed from its frequency.
			VMManager::SetPacingClockForTest(&kClock);
			VMManager::SetHostRefreshRateQueryForTest(FakeHostRate);
			VMManager::RunStateForTest() = {};
			VMManager::RunStateForTest().state = VMState::Running;
			VMManager::BootStateForTest() = {};
			VMManager::SwitchLimiterMode(VMManager::LimiterModeType::Nominal);
			VMManager::UpdateFramePacing();
			// Forgets the calls made by the setup itself, so that a test sees just its own.
			VMNeighbourCalls.Clear();
		}
		void TearDown() override
		{
			// A mode change paces the frames anew, so it is done while the fake clock and host
			// rate are still installed.
			VMManager::SwitchLimiterMode(VMManager::LimiterModeType::Nominal);
			CurrentConfig = m_saved;
			VMManager::SetPacingClockForTest(nullptr);
			VMManager::SetHostRefreshRateQueryForTest(nullptr);
			VMManager::RunStateForTest() = {};
			VMManager::BootStateForTest() = {};
			VMManager::SetGameInfoForTest({});
			Achievements::SetHardcoreActiveForTest(false);
		}

		std::vector<std::string> Calls() const
		{
			std::vector<std::string> names;
			// Copied into strings so that the result does not depend on the record, which the
			// tests clear between steps, and compares directly with the expected lists.
			for (const std::string_view name : VMNeighbourCalls.Names())
				names.emplace_back(name);
			return names;
		}

		OlvixConfig m_saved;
	};

	TEST_F(FramePacing, TheLimiterModesSelectTheirSpeedsAndAFastForwardBootRunsUnlimited)
	{
		// Both scalars are exact in binary, so the speeds can be compared with plain equality.
		CurrentConfig.EmulationSpeed.TurboScalar = 2.5f;
		CurrentConfig.EmulationSpeed.SlomoScalar = 0.25f;
		struct Case
		{
			VMManager::LimiterModeType mode;
			float speed;
		};
		const Case cases[] = {
			{VMManager::LimiterModeType::Nominal, 1.0f},
			{VMManager::LimiterModeType::Turbo, 2.5f},
			{VMManager::LimiterModeType::Slomo, 0.25f},
			{VMManager::LimiterModeType::Unlimited, 0.0f},
		};
		for (const Case& c : cases)
		{
			VMManager::SwitchLimiterMode(c.mode);
			EXPECT_EQ(VMManager::TargetSpeedForLimiter(), c.speed);
			EXPECT_EQ(VMManager::TargetSpeed(), c.speed);
		}
		// Relies on the loop having ended with the Unlimited row, whose speed of 0 means no limit.
		EXPECT_TRUE(VMManager::IsFrameLimiterOff());

		VMManager::SwitchLimiterMode(VMManager::LimiterModeType::Nominal);
		CurrentConfig.EnableFastBootFastForward = true;
		// TargetSpeedForLimiter looks at the configuration and the boot state on each call, so no
		// UpdateFramePacing is needed between these checks.
		VMManager::BootStateForTest().fast_boot_running = true;
		EXPECT_EQ(VMManager::TargetSpeedForLimiter(), 0.0f);
		// The game's ELF started (known CRC, entry point reached): nominal again.
		VMManager::SetGameInfoForTest({.serial = "", .title = "", .english_title_search = "", .crc = 0, .active_crc = 0x1234});
		VMManager::BootStateForTest().game_elf_started = true;
		EXPECT_EQ(VMManager::TargetSpeedForLimiter(), 1.0f);
		// Fast boot is still marked as running and the game is back to not started; with the
		// option off, that alone no longer lifts the limit.
		CurrentConfig.EnableFastBootFastForward = false;
		VMManager::BootStateForTest().game_elf_started = false;
		EXPECT_EQ(VMManager::TargetSpeedForLimiter(), 1.0f);
	}

	TEST_F(FramePacing, TheGSThreadAndTheSoundHearOnlyOfASpeedChange)
	{
		// SetUp has already paced at this speed, so the repeated update records its own call and
		// tells nobody else.
		VMManager::UpdateFramePacing();
		EXPECT_EQ(Calls(), (std::vector<std::string>{"VMManager::UpdateFramePacing"}));
		VMNeighbourCalls.Clear();
		// A round value far from the start, so that the frame mark can be recognised as taken at
		// the moment of the change.
		s_now = 5'000'000;
		VMManager::SwitchLimiterMode(VMManager::LimiterModeType::Turbo);
		EXPECT_EQ(Calls(),
			(std::vector<std::string>{"VMManager::UpdateFramePacing", "MTGS::SetVSyncMode", "Spu2UpdateStreamSpeed"}));
		// The frame mark restarts at the change.
		EXPECT_EQ(VMManager::RunStateForTest().frame_pacer_base, 5'000'000u);
		VMNeighbourCalls.Clear();
		// Choosing the mode that is already set does nothing, not even a pacing update.
		VMManager::SwitchLimiterMode(VMManager::LimiterModeType::Turbo);
		EXPECT_TRUE(Calls().empty());
	}

	// The guest changing its video mode retimes the counters, which re-pace the frames at the
	// new field rate.
	TEST_F(FramePacing, AGuestRateChangeRepacesFramesAtTheNewRate)
	{
		const GSVideoMode savedMode = GetGSVideoMode();
		CurrentConfig.GS.FramerateNTSC = 59.94f;
		CurrentConfig.GS.FrameratePAL = 50.0f;
		RestoreGSVideoMode(GSVideoMode::NTSC);
		// Brings the counters in line with the NTSC start, so that the first mode in the loop is a
		// real change.
		UpdateVSyncRate(true);
		// Neighbouring entries differ, beginning with PAL after the NTSC start, because each step
		// has to be a change of mode.
		for (const GSVideoMode mode : {GSVideoMode::PAL, GSVideoMode::NTSC, GSVideoMode::HDTV_720P, GSVideoMode::DVD_PAL})
		{
			SCOPED_TRACE(static_cast<int>(mode));
			VMNeighbourCalls.Clear();
			SetGSVideoMode(mode);
			EXPECT_EQ(Calls(), std::vector<std::string>{"VMManager::UpdateFramePacing"});
			// The frame length is the clock frequency over the field rate, cut to whole ticks: 50
			// Hz gives 20000, and 59.94 Hz gives 16683.
			EXPECT_EQ(VMManager::CurrentPacing().ticks_per_frame,
				static_cast<std::int64_t>(static_cast<double>(kFrequency) / GetVideoModeRefreshRate()));
		}
		RestoreGSVideoMode(savedMode);
	}

	TEST_F(FramePacing, HostRefreshRatesDecideWhetherFramesFollowTheHost)
	{
		// With syncing and vsync switched on and mailbox allowed, the rows below differ just in
		// the host's rate and the limiter mode.
		CurrentConfig.EmulationSpeed.SyncToHostRefreshRate = true;
		CurrentConfig.GS.VsyncEnable = true;
		CurrentConfig.GS.DisableMailboxPresentation = false;
		struct Case
		{
			const char* what;
			std::optional<float> host;
			VMManager::LimiterModeType mode;
			// Whether the host's rate is close enough to the guest's. It can be true while useHost
			// is false, as in the turbo row, where the frames run at twice the guest's rate and
			// cannot follow the host.
			bool canSync;
			bool useHost;
			double frameRate;
			const char* line;
			GSVSyncMode present;
			bool throttled;
		};
		const double guest = GetVideoModeRefreshRate();
		// 60 Hz is near enough to the guest's rate and 75 Hz is not. The frames take the host's
		// rate only at nominal speed. When syncing is possible presentation uses FIFO, otherwise
		// Mailbox, and turbo is the one row that throttles it.
		const Case cases[] = {
			{"59.94 against 60", 60.0f, VMManager::LimiterModeType::Nominal, true, true, 60.0,
				"can sync and using sleep for pacing", GSVSyncMode::FIFO, false},
			{"turbo at 60", 60.0f, VMManager::LimiterModeType::Turbo, true, false, 2.0 * guest,
				"can sync and using sleep for pacing", GSVSyncMode::FIFO, true},
			{"75 Hz", 75.0f, VMManager::LimiterModeType::Nominal, false, false, guest,
				"can't sync and using sleep for pacing", GSVSyncMode::Mailbox, false},
			{"no host rate", std::nullopt, VMManager::LimiterModeType::Nominal, false, false, guest,
				"Failed to query host refresh rate.", GSVSyncMode::Mailbox, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			s_hostRate = c.host;
			VMManager::SwitchLimiterMode(c.mode);
			// Opened after the mode switch, which may pace and log on its own, so that the
			// captured lines come from the explicit update.
			LogCapture log;
			// Needed even after the switch: three of the rows use the same mode, so the switch may
			// do nothing, and a new host rate is noticed only when the pacing is computed again.
			VMManager::UpdateFramePacing();
			const VMManager::PacingState pacing = VMManager::CurrentPacing();
			EXPECT_EQ(pacing.can_sync, c.canSync);
			EXPECT_EQ(pacing.use_host_rate, c.useHost);
			EXPECT_EQ(VMManager::IsSyncedToHostRefresh(), c.useHost);
			// What the sound's time stretcher asks.
			EXPECT_EQ(VMManager::IsTargetSpeedSyncedToHost(), c.useHost);
			EXPECT_EQ(pacing.ticks_per_frame, static_cast<std::int64_t>(static_cast<double>(kFrequency) / c.frameRate));
			EXPECT_TRUE(log.contains(c.line)) << log.text();
			// The stored speed is the limiter's, even when the host's rate times the frames.
			EXPECT_EQ(VMManager::TargetSpeed(), VMManager::TargetSpeedForLimiter());
			EXPECT_EQ(VMManager::PresentSyncMode(), c.present);
			EXPECT_EQ(VMManager::IsPresentThrottled(), c.throttled);
		}

		s_hostRate = 60.0f;
		VMManager::SwitchLimiterMode(VMManager::LimiterModeType::Nominal);
		LogCapture log;
		VMManager::UpdateFramePacing();
		const double rate = GetVideoModeRefreshRate();
		// The ratio is host over guest; for a guest at 59.94 Hz it would be 60 / 59.94, about
		// 1.001.
		EXPECT_TRUE(log.contains(fmt::format(
			"Refresh rate: Host=60.000000hz Guest={:f}hz Ratio={:f} - can sync and using sleep for pacing", rate, 60.0 / rate)))
			<< log.text();
		// The target is the host's 60 Hz and not the guest's rate. One million ticks over 60 is
		// 16666.67, cut to 16666.
		EXPECT_TRUE(log.contains(fmt::format("Frame rate: {}, target speed: 1, target frame rate: 60, ticks per frame: 16666", rate)))
			<< log.text();
		CurrentConfig.GS.SkipDuplicateFrames = false;
		CurrentConfig.EmulationSpeed.UseVSyncForTiming = true;
		// Vsync can take over the pacing when the host rate is in use, the option is on and
		// duplicate frames are not skipped. The next step turns skipping on and loses it again.
		VMManager::UpdateFramePacing();
		EXPECT_TRUE(VMManager::CurrentPacing().vsync_pacing);
		CurrentConfig.GS.SkipDuplicateFrames = true;
		VMManager::UpdateFramePacing();
		EXPECT_FALSE(VMManager::CurrentPacing().vsync_pacing);
	}

	TEST_F(FramePacing, PresentationModeAndThrottleAsTables)
	{
		struct Case
		{
			VMState state;
			bool vsync;
			bool syncToHost;
			bool noMailbox;
			VMManager::LimiterModeType mode;
			GSVSyncMode present;
			bool throttled;
		};
		using M = VMManager::LimiterModeType;
		// Vsync off gives Disabled whatever the state. With vsync on, the mode is Mailbox unless
		// that is forbidden, and the Shutdown row with host sync requested gives FIFO. The
		// throttle is on for unlimited speed and for a machine that is stopping or shut down.
		const Case cases[] = {
			{VMState::Running, false, false, false, M::Nominal, GSVSyncMode::Disabled, false},
			{VMState::Running, true, false, false, M::Nominal, GSVSyncMode::Mailbox, false},
			{VMState::Running, true, false, true, M::Nominal, GSVSyncMode::FIFO, false},
			{VMState::Running, true, false, false, M::Unlimited, GSVSyncMode::Mailbox, true},
			{VMState::Shutdown, true, true, false, M::Nominal, GSVSyncMode::FIFO, true},
			{VMState::Stopping, true, false, false, M::Nominal, GSVSyncMode::Mailbox, true},
			{VMState::Shutdown, false, true, false, M::Nominal, GSVSyncMode::Disabled, true},
		};
		for (const Case& c : cases)
		{
			CurrentConfig.GS.VsyncEnable = c.vsync;
			CurrentConfig.GS.DisableMailboxPresentation = c.noMailbox;
			// No host rate: the flags stay clear whatever the switch says.
			CurrentConfig.EmulationSpeed.SyncToHostRefreshRate = c.syncToHost;
			VMManager::RunStateForTest().state = c.state;
			VMManager::SwitchLimiterMode(c.mode);
			// The switch does nothing when the mode is unchanged, so the new settings of a row
			// take effect through this call.
			VMManager::UpdateFramePacing();
			EXPECT_EQ(VMManager::PresentSyncMode(), c.present) << static_cast<int>(c.state) << c.vsync << c.syncToHost;
			EXPECT_EQ(VMManager::IsPresentThrottled(), c.throttled) << static_cast<int>(c.state);
		}
	}

	TEST_F(FramePacing, TheThrottleSleepsAMillisecondShortThenSpinsAndKeepsTheGrid)
	{
		// The expected marks and sleeps are worked out from this value, so the test holds for
		// whatever field rate the current video mode has.
		const std::int64_t ticks = VMManager::CurrentPacing().ticks_per_frame;
		ASSERT_EQ(ticks, static_cast<std::int64_t>(kFrequency / GetVideoModeRefreshRate()));
		VMManager::RunState& run = VMManager::RunStateForTest();
		const std::uint64_t mark = 1'000'000;
		run.frame_pacer_base = mark;

		// Early: 90 % of the frame, the mark stays.
		s_now = mark;
		VMManager::ThrottleFrame(true);
		// Uses double arithmetic and cuts to whole ticks at the end, so that the result matches to
		// the tick. With 16666 ticks a frame, 0.9 of it is 14999.4, and the target is 1014999.
		const std::uint64_t earlyTarget = static_cast<std::uint64_t>(static_cast<double>(mark) + 0.9 * ticks);
		ASSERT_EQ(s_sleeps.size(), 1u);
		// One millisecond is held back for the spin, as a sleep may end late. For a distance of
		// 14999 ticks the division gives 14 ms, so 13 are slept and clock reads cover the
		// remaining 2 ms or so.
		EXPECT_EQ(s_sleeps[0], static_cast<std::uint32_t>(((earlyTarget - mark) * 1000) / kFrequency - 1));
		EXPECT_GE(s_now, earlyTarget);
		EXPECT_EQ(run.frame_pacer_base, mark);

		// Late: the whole frame, and the mark moves to the target exactly. A tenth of a frame is
		// left, under 2 ms: only the spin.
		s_sleeps.clear();
		VMManager::ThrottleFrame(false);
		// The mark moves by one exact frame and not to the time the spin ended, so a small
		// overshoot does not add up over the frames.
		EXPECT_EQ(run.frame_pacer_base, mark + static_cast<std::uint64_t>(ticks));
		EXPECT_GE(s_now, run.frame_pacer_base);
		EXPECT_TRUE(s_sleeps.empty());

		// Less than 2 ms to wait: only the spin.
		s_sleeps.clear();
		// 1500 ticks before the target is 1.5 ms, under the 2 ms from which a sleep is worth its
		// risk.
		s_now = run.frame_pacer_base + static_cast<std::uint64_t>(ticks) - 1500;
		VMManager::ThrottleFrame(false);
		EXPECT_TRUE(s_sleeps.empty());

		// Slightly late: the mark stays on its grid.
		const std::uint64_t base = run.frame_pacer_base;
		s_now = base + static_cast<std::uint64_t>(ticks) + 100;
		VMManager::ThrottleFrame(false);
		// The clock was 100 ticks past the target, but the mark ignores them, so the next frame
		// has 100 ticks less to wait and the rhythm is kept.
		EXPECT_EQ(run.frame_pacer_base, base + static_cast<std::uint64_t>(ticks));
		EXPECT_TRUE(s_sleeps.empty());
	}

	TEST_F(FramePacing, AFrameThreeAndAHalfIntervalsLateSkipsThreeWithoutSleeping)
	{
		const std::int64_t ticks = VMManager::CurrentPacing().ticks_per_frame;
		VMManager::RunState& run = VMManager::RunStateForTest();
		const std::uint64_t mark = 2'000'000;
		for (const bool early : {false, true})
		{
			run.frame_pacer_base = mark;
			const std::uint64_t target = early ? static_cast<std::uint64_t>(mark + 0.9 * ticks) : mark + ticks;
			// Three and a half frames past the target. With 16666 ticks and a late call, the
			// target is 2016666 and the clock stands at 2074997.
			s_now = target + static_cast<std::uint64_t>(3.5 * ticks);
			VMManager::ThrottleFrame(early);
			// The mark jumps by whole frames, here to 2049998, so it stays on its grid and old
			// frames are not made up in a burst. The early call gives the same mark, although its
			// target lies at 0.9 of a frame.
			EXPECT_EQ(run.frame_pacer_base, mark + 3 * static_cast<std::uint64_t>(ticks)) << early;
			EXPECT_TRUE(s_sleeps.empty());
		}
	}

	TEST_F(FramePacing, SpeedZeroAndVsyncPacingReturnAtOnce)
	{
		VMManager::RunState& run = VMManager::RunStateForTest();
		run.frame_pacer_base = s_now + 1'000'000;
		VMManager::SwitchLimiterMode(VMManager::LimiterModeType::Unlimited);
		// Set again because the mode change has just restarted the mark. A mark one second ahead
		// would force a long wait if the throttle did not return at once.
		const std::uint64_t before = run.frame_pacer_base = s_now + 1'000'000;
		const std::uint64_t now = s_now;
		VMManager::ThrottleFrame(false);
		// Reading the fake clock advances it, so equality means that the throttle returned before
		// its first read.
		EXPECT_EQ(s_now, now);
		EXPECT_EQ(run.frame_pacer_base, before);

		VMManager::SwitchLimiterMode(VMManager::LimiterModeType::Nominal);
		CurrentConfig.EmulationSpeed.SyncToHostRefreshRate = true;
		CurrentConfig.EmulationSpeed.UseVSyncForTiming = true;
		CurrentConfig.GS.VsyncEnable = true;
		CurrentConfig.GS.SkipDuplicateFrames = false;
		s_hostRate = 60.0f;
		// None of the settings above acts by itself; the pacing state changes when it is computed
		// here.
		VMManager::UpdateFramePacing();
		ASSERT_TRUE(VMManager::CurrentPacing().vsync_pacing);
		run.frame_pacer_base = s_now + 1'000'000;
		const std::uint64_t now2 = s_now;
		VMManager::ThrottleFrame(true);
		// As with speed zero, the clock is not even read: presentation paces the frames, and a
		// second wait would slow them down.
		EXPECT_EQ(s_now, now2);
		EXPECT_TRUE(s_sleeps.empty());
	}

	TEST_F(FramePacing, FrameAdvanceIsRefusedInHardcoreModeAndEndFastBootRepaces)
	{
		VMManager::RunStateForTest().state = VMState::Paused;
		Achievements::SetHardcoreActiveForTest(true);
		(void)ImGuiManager::TakePendingOSDMessages();
		// The refusal leaves the machine paused and no frames to advance, and it tells the user
		// why in a notice.
		VMManager::StepOneFrame(1);
		EXPECT_EQ(VMManager::CurrentState(), VMState::Paused);
		EXPECT_EQ(VMManager::FrameAdvanceRemaining(), 0u);
		const auto messages = ImGuiManager::TakePendingOSDMessages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].key, "FrameAdvanceHardcoreBlocked");
		EXPECT_NE(messages[0].text.find("Cannot frame advance while RetroAchievements Hardcore Mode is active."),
			std::string::npos);
		EXPECT_EQ(messages[0].duration, 10.0f);

		// Shut down: nothing at all.
		VMManager::RunStateForTest().state = VMState::Shutdown;
		// The state is checked before anything is stored, so no frame count is left over for the
		// next machine.
		VMManager::StepOneFrame(2);
		EXPECT_EQ(VMManager::FrameAdvanceRemaining(), 0u);

		// Fast-forward boot: unlimited until the fast boot ends.
		CurrentConfig.EnableFastBootFastForward = true;
		VMManager::RunStateForTest().state = VMState::Running;
		VMManager::BootStateForTest().fast_boot_running = true;
		// Stores the unlimited speed, so that the return to 1.0 below can be credited to
		// EndFastBoot.
		VMManager::UpdateFramePacing();
		EXPECT_EQ(VMManager::TargetSpeed(), 0.0f);
		VMNeighbourCalls.Clear();
		VMManager::EndFastBoot();
		EXPECT_FALSE(VMManager::IsFastBootRunning());
		EXPECT_EQ(VMManager::TargetSpeed(), 1.0f);
		// Ending the fast boot has to pace anew by itself; otherwise the stored speed would stay
		// at 0 and the game would run without a limit.
		EXPECT_EQ(Calls().front(), "VMManager::UpdateFramePacing");
	}

	// The engines are picked from the recompiler switches into four global pointers, which are
	// compared by address with the one provider object each choice has.
	TEST(CpuProviders, TheSettingsChooseEachEngine)
	{
		const OlvixConfig saved = CurrentConfig;
		struct Case
		{
			bool ee, iop, vu0, vu1;
			const CpuProvider* eeProvider;
			const IopCpuProvider* iopProvider;
			BaseVUmicroCPU* vu0Engine;
			BaseVUmicroCPU* vu1Engine;
		};
		// The first two rows turn everything on or off. The other two are mixed, so that the EE
		// differs from the IOP and VU0 from VU1, which would expose a switch read for the wrong
		// processor.
		const Case cases[] = {
			{true, true, true, true, &recCpu, &IopRecompilerProvider, &CpuMicroVU0, &CpuMicroVU1},
			{false, false, false, false, &EEInterpreterProvider, &IopInterpreterProvider, &CpuIntVU0, &CpuIntVU1},
			{true, false, false, true, &recCpu, &IopInterpreterProvider, &CpuIntVU0, &CpuMicroVU1},
			{false, true, true, false, &EEInterpreterProvider, &IopRecompilerProvider, &CpuMicroVU0, &CpuIntVU1},
		};
		for (const Case& c : cases)
		{
			// A reference into the live configuration, so the four writes are what
			// SelectCpuProviders reads.
			OlvixConfig::DynarecOptions& rec = CurrentConfig.Cpu.Recompiler;
			rec.EnableEE = c.ee;
			rec.EnableIOP = c.iop;
			rec.EnableVU0 = c.vu0;
			rec.EnableVU1 = c.vu1;
			VMManager::SelectCpuProviders();
			EXPECT_EQ(ActiveEECpuProvider, c.eeProvider);
			EXPECT_EQ(ActiveIopCpu, c.iopProvider);
			EXPECT_EQ(CpuVU0, c.vu0Engine);
			EXPECT_EQ(CpuVU1, c.vu1Engine);
		}
		// Leaves no EE or IOP engine selected for the tests that follow.
		ActiveEECpuProvider = nullptr;
		ActiveIopCpu = nullptr;
		CurrentConfig = saved;
	}
} // namespace
