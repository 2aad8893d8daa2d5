// The machine after its boot, on fake devices: the shutdown's order and what it keeps, the user
// reset and the reset the execution loop completes, pause and resume, the per-vblank work, the
// running time and the execution-interrupted answer.

#include "core/Achievements/Achievements.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/Config/OlvixConfig.h"
#include "core/GS/Dump/GSDumpReplayer.h"
#include "core/HW/EENeighbourCalls.h"
#include "core/HW/MTGS.h"
#include "core/Recording/InputRecording.h"
#include "core/VMManager/VMManager.h"
#include "core/VMManager/VMNeighbourCalls.h"

#include "common/Error.h"
#include "common/Timer.h"

#include "../HW/MTGSRecorder.h"
#include "LogCapture.h"
#include "SaveStateMachine.h"
#include "VmDeviceFakes.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kvex::test
{
	namespace
	{
		using Names = std::vector<std::string>;

		std::string Joined(const Names& names)
		{
			return fmt::format("{}", fmt::join(names, ", "));
		}

		std::size_t Count(const Names& names, std::string_view name)
		{
			return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
		}

		// Shared ground for the tests below: SetUp keeps the whole config, and TearDown ends a
		// machine that a test left behind, so a body that stops early at an ASSERT does not hand a
		// live machine to the next test.
		class VMLife : public testing::Test
		{
		protected:
			void SetUp() override
			{
				ASSERT_TRUE(SaveStateMachine::Shared().ready());
				m_savedConfig = CurrentConfig;
			}

			void TearDown() override
			{
				if (VMManager::CurrentState() != VMState::Shutdown)
					VMManager::Shutdown(false);
				VMManager::SetFrameAdvanceCounter(0);
				// The config goes back after the shutdown, because a shutdown applies the layered
				// settings as its last step and could otherwise overwrite what is restored here.
				CurrentConfig = m_savedConfig;
				VMManager::SetGameInfoForTest({});
			}

			// Boots with empty parameters and leaves the machine paused, so a test that needs it
			// running changes the state itself. It returns void because the ASSERT macros require
			// that.
			void BootPaused()
			{
				Error error;
				ASSERT_EQ(VMManager::BootVM({}, &error), VMManager::BootSucceeded) << error.GetDescription();
				ASSERT_EQ(VMManager::CurrentState(), VMState::Paused);
			}

			VmDeviceFakes m_fakes;
			OlvixConfig m_savedConfig;
		};

		// Serves both as the filter and as the expected result: calls that are not listed are
		// ignored, while a listed call that is missing, repeated or out of place makes the
		// comparison fail.
		const Names kShutdownOrder = {"VMManager::ClearGameInfo", "Achievements::OnGameChanged", "FullscreenUI::GameChanged",
			"VMManager::UpdateRichPresence", "VMManager::LoadGameSettingsLayer", "Patch::ClearAll", "CloseAllHleHostHandles",
			"vtlb_ClearFastmem", "UsbShutdownDevices", "Spu2DestroyOutputStream", "PadShutdownAll", "MemcardClearBusy",
			"DEV9close", "CdvdCloseSource", "FireWireShutdown", "MemcardShutdownFiles", "MTGS::CloseThread", "DEV9shutdown",
			"CdvdWriteNvramFile", "CdvdUnlockAccess", "FullscreenUI::OnVMDestroyed", "SaveStateSelectorUI::Clear",
			"VMManager::ApplyThreadPinning", "VMManager::ApplyLayeredSettings"};

		TEST_F(VMLife, ShutdownReleasesInOrderWithoutAResumeStateForAGameWithoutSerial)
		{
			BootPaused();
			VmDeviceFakes::ClearLog();
			// A resume state is asked for here, yet none may be written, since no game info with a
			// serial was set.
			VMManager::Shutdown(true);
			const Names calls = VmDeviceFakes::CallLog();
			Names filtered;
			for (const std::string& name : calls)
			{
				if (std::find(kShutdownOrder.begin(), kShutdownOrder.end(), name) != kShutdownOrder.end())
					filtered.push_back(name);
			}
			EXPECT_EQ(filtered, kShutdownOrder) << Joined(calls);
			EXPECT_EQ(Count(calls, "VMManager::WriteStateFile"), 0u);
			EXPECT_EQ(Count(calls, "GameList::AddPlayedSeconds"), 0u);
			EXPECT_EQ(VMManager::CurrentState(), VMState::Shutdown);
			EXPECT_FALSE(VMManager::IsFastBootPending());
			EXPECT_TRUE(std::filesystem::is_empty(m_fakes.saveStateFolder()));
		}

		TEST_F(VMLife, ShutdownAddsThePlayedTimeOfAGameWithASerial)
		{
			BootPaused();
			// The serial is what sets this test apart from the one before: with it, the shutdown
			// has a game to credit the time to.
			VMManager::SetGameInfoForTest({"SLUS-00000", "Title", "", 0x1A2B3C4D});
			// Two and a half seconds of running round away from zero.
			VMManager::RunStateForTest().running_ticks = Stopwatch::SecondsToTicks(2.5);
			VmDeviceFakes::ClearLog();
			VMManager::Shutdown(false);
			const std::vector<std::string_view> names = VMNeighbourCalls.Names();
			// The recorded call itself is looked up rather than its name alone, because its
			// arguments are checked next; the second one carries the seconds, 2.5 rounded to 3.
			const auto played = std::find_if(VMNeighbourCalls.calls.begin(), VMNeighbourCalls.calls.end(),
				[](const IopNeighbourCall& c) { return c.name == "GameList::AddPlayedSeconds"; });
			ASSERT_NE(played, VMNeighbourCalls.calls.end());
			EXPECT_EQ(played->args[1], 3u);
			EXPECT_EQ(m_fakes.playedSeconds, (std::vector<std::pair<std::string, std::uint64_t>>{{"SLUS-00000", 3}}));
			// The ticks are back to zero once they are credited, so the same time cannot be
			// counted for a later machine.
			EXPECT_EQ(VMManager::RunStateForTest().running_ticks, 0u);
			// No resume state was asked for.
			EXPECT_EQ(std::count(names.begin(), names.end(), "VMManager::WriteStateFile"), 0);
		}

		TEST_F(VMLife, ADumpReplayEndsWithoutResumeStatePlayedTimeOrNvram)
		{
			// The replay entry's seed: a selector byte, then a zstd-compressed dump.
			std::ifstream seed(std::string(KVEX_FUZZ_CORPUS_DIR) + "/gs_replay/sample_zst.bin", std::ios::binary);
			// The extra parentheses around the first iterator keep the line from being parsed as a
			// function declaration.
			const std::string bytes((std::istreambuf_iterator<char>(seed)), std::istreambuf_iterator<char>());
			// A seed that cannot be opened reads as an empty string and stops the test here; it
			// also guarantees that something follows the selector byte dropped below.
			ASSERT_GT(bytes.size(), 1u);
			const std::string dump = std::filesystem::path(m_fakes.saveStateFolder()) / "REPLAY.GS.ZST";
			// The temporary stream is destroyed at the end of this statement, so the dump is
			// flushed and closed before the boot opens it.
			std::ofstream(dump, std::ios::binary) << bytes.substr(1);

			Error error;
			ASSERT_EQ(VMManager::BootVM({.filename = dump}, &error), VMManager::BootSucceeded) << error.GetDescription();
			EXPECT_TRUE(GSDumpReplayer::IsActive());
			Names calls = VmDeviceFakes::CallLog();
			// A replay boots without a BIOS image, and hardcore mode is switched off exactly once
			// on the way.
			EXPECT_EQ(Count(calls, "LoadBiosImage"), 0u);
			EXPECT_EQ(Count(calls, "Achievements::TurnOffHardcore"), 1u);
			EXPECT_FALSE(VMManager::IsFastBootPending());
			EXPECT_FALSE(VMManager::RestoreStateFile(dump, &error));
			EXPECT_EQ(error.GetDescription(), "Cannot load state while replaying a GS dump.");

			// A serial and five seconds of running would earn played time in an ordinary shutdown,
			// so their absence from the log below is down to the replay.
			VMManager::SetGameInfoForTest({"SLUS-00000", "Title", "", 0x1A2B3C4D});
			VMManager::RunStateForTest().running_ticks = Stopwatch::SecondsToTicks(5.0);
			VmDeviceFakes::ClearLog();
			VMManager::Shutdown(true);
			calls = VmDeviceFakes::CallLog();
			EXPECT_EQ(Count(calls, "VMManager::WriteStateFile"), 0u);
			EXPECT_EQ(Count(calls, "GameList::AddPlayedSeconds"), 0u);
			EXPECT_TRUE(m_fakes.playedSeconds.empty());
			// An ordinary shutdown does write the NVRAM file, as kShutdownOrder lists; a replay
			// must leave it alone.
			EXPECT_EQ(Count(calls, "CdvdWriteNvramFile"), 0u);
			EXPECT_EQ(Count(calls, "GSDumpReplayer::StopReplay"), 1u);
			EXPECT_FALSE(GSDumpReplayer::IsActive());
			EXPECT_EQ(VMManager::CurrentState(), VMState::Shutdown);
		}

		TEST_F(VMLife, AGSThreadOpenBeforeTheBootStaysOpenWithItsQueueReset)
		{
			MTGSRecorder::Instance().Reset();
			// The recorder's front stands in for the real one, and it is set before the thread
			// starts so that the thread works against it from the beginning.
			MTGS::SetGSFrontForTest(MTGSRecorder::Front());
			ASSERT_TRUE(MTGS::StartThread());
			m_fakes.gsOpen = true;
			BootPaused();
			const Names boot = VmDeviceFakes::CallLog();
			// The boot found the thread open and did not start a second one.
			EXPECT_EQ(Count(boot, "MTGS::StartThread"), 0u);
			VmDeviceFakes::ClearLog();
			VMManager::Shutdown(false);
			const Names calls = VmDeviceFakes::CallLog();
			// Compare kShutdownOrder, where the thread is closed: here it was open before the
			// boot, so the shutdown resets it and tells it of the game change right after.
			EXPECT_EQ(Count(calls, "MTGS::CloseThread"), 0u);
			const auto reset = std::find(calls.begin(), calls.end(), "MTGS::ResetGS");
			ASSERT_NE(reset, calls.end()) << Joined(calls);
			EXPECT_EQ(*(reset + 1), "MTGS::GameChanged");
			EXPECT_TRUE(MTGS::IsOpen());
			// The shutdown left the thread to its opener, so the test ends it. The queue is
			// drained first, and the front is taken away only after the thread has closed.
			MTGS::WaitGS(false);
			MTGS::CloseThread();
			MTGS::SetGSFrontForTest(nullptr);
		}

		TEST_F(VMLife, AUserResetIsRefusedWhileAMemoryCardIsWritten)
		{
			BootPaused();
			m_fakes.memcardBusy = true;
			LogCapture log;
			VmDeviceFakes::ClearLog();
			EXPECT_FALSE(VMManager::ResetIfSafe());
			EXPECT_TRUE(log.contains(
				"OSD [RequestReset]: The memory card is busy, so the reset operation has been cancelled to prevent data loss."))
				<< log.text();
			// ResetEECpu marks a reset that really took place. The log is not cleared between the
			// two attempts, so the later count of one covers both: none from the refused, one from
			// the accepted.
			EXPECT_EQ(Count(VmDeviceFakes::CallLog(), "ResetEECpu"), 0u);
			m_fakes.memcardBusy = false;
			EXPECT_TRUE(VMManager::ResetIfSafe());
			EXPECT_EQ(Count(VmDeviceFakes::CallLog(), "ResetEECpu"), 1u);
			EXPECT_EQ(VMManager::CurrentState(), VMState::Paused);
		}

		TEST_F(VMLife, AResetWhileRunningIsCompletedByTheExecutionLoop)
		{
			BootPaused();
			VMManager::ChangeState(VMState::Running);
			VmDeviceFakes::ClearLog();
			VMManager::PerformReset();
			EXPECT_EQ(VMManager::CurrentState(), VMState::Resetting);
			// An empty log shows that the call did nothing but change the state; the devices are
			// untouched until the loop takes over.
			EXPECT_TRUE(VmDeviceFakes::CallLog().empty()) << Joined(VmDeviceFakes::CallLog());
			EXPECT_TRUE(VMManager::IsExecutionInterrupted());

			std::uint32_t steps = 0;
			// The loop first completes the pending reset and then still runs both steps it was
			// asked for.
			EXPECT_EQ(RunTestExecutionLoop(2, [&] { steps++; }), 2u);
			EXPECT_EQ(steps, 2u);
			EXPECT_EQ(VMManager::CurrentState(), VMState::Running);
			const Names calls = VmDeviceFakes::CallLog();
			EXPECT_EQ(Count(calls, "ResetEECpu"), 1u) << Joined(calls);
			EXPECT_EQ(Count(calls, "ResetEEHardware"), 1u);
			// The frame pacer has a base again by the time the machine is back to running.
			EXPECT_EQ(VMManager::RunStateForTest().frame_pacer_base != 0, true);
			EXPECT_FALSE(VMManager::IsExecutionInterrupted());
		}

		TEST_F(VMLife, ResetRefusalsAndHardcoreChanges)
		{
			BootPaused();
			// The achievements add-in refuses: nothing happens.
			m_fakes.allowReset = false;
			VmDeviceFakes::ClearLog();
			VMManager::PerformReset();
			// Comparing the whole log, not a count, proves that the refused reset stopped straight
			// after asking.
			EXPECT_EQ(VmDeviceFakes::CallLog(), Names{"Achievements::AllowSystemReset"});
			m_fakes.allowReset = true;

			// A change of hardcore mode applies the settings again before the reset.
			m_fakes.hardcoreChangedOnReset = true;
			// The counter is compared with its earlier value, because the boot has applied
			// settings already.
			const std::uint32_t applied = VMManager::RunStateForTest().settings_applied;
			VMManager::PerformReset();
			EXPECT_EQ(VMManager::RunStateForTest().settings_applied, applied + 1);
			EXPECT_EQ(VMManager::CurrentState(), VMState::Paused);
		}

		TEST_F(VMLife, PauseAndResumeOnlyActOnAMachineAndAreLogged)
		{
			// A request is counted even when there is no machine; only the state stays as it was.
			// The count is taken relative to whatever earlier tests left.
			const std::uint32_t before = VMManager::PauseRequests().count;
			VMManager::PauseOrResume(true);
			EXPECT_EQ(VMManager::PauseRequests().count, before + 1);
			EXPECT_EQ(VMManager::CurrentState(), VMState::Shutdown);

			BootPaused();
			LogCapture log;
			VMManager::PauseOrResume(false);
			EXPECT_EQ(VMManager::CurrentState(), VMState::Running);
			EXPECT_TRUE(log.contains("(VMManager) Resuming...")) << log.text();
			VMManager::PauseOrResume(true);
			EXPECT_EQ(VMManager::CurrentState(), VMState::Paused);
			EXPECT_TRUE(log.contains("(VMManager) Pausing...")) << log.text();
			EXPECT_TRUE(VMManager::PauseRequests().last_pause);
		}

		TEST_F(VMLife, TheVBlankWorkRunsInOrderAndAFrameAdvanceOfOnePausesAfterOneVBlank)
		{
			BootPaused();
			VMManager::ChangeState(VMState::Running);
			// With a counter of 1 the first vblank brings it to 0 and pauses, so the loop returns
			// 1 although it was allowed 5.
			VMManager::SetFrameAdvanceCounter(1);
			VmDeviceFakes::ClearLog();
			// Two logs are involved: the device calls and the EE-side calls, which hold the input
			// poll and the throttle. Both are cleared so that the counts cover this one vblank.
			EENeighbourCalls.Clear();
			EXPECT_EQ(RunTestExecutionLoop(5), 1u);
			EXPECT_EQ(VMManager::CurrentState(), VMState::Paused);
			EXPECT_EQ(VMManager::FrameAdvanceCounter(), 0u);
			const Names calls = VmDeviceFakes::CallLog();
			const Names expected = {"PadUpdateMacroButtons", "Patch::ApplyPatchesContinuous", "Achievements::ProcessFrame"};
			Names filtered;
			for (const std::string& name : calls)
			{
				if (std::find(expected.begin(), expected.end(), name) != expected.end())
					filtered.push_back(name);
			}
			EXPECT_EQ(filtered, expected) << Joined(calls);
			// The pause came between the frame-advance step and the achievements frame.
			const auto pause = std::find(calls.begin(), calls.end(), "Spu2SetStreamPaused");
			const auto patches = std::find(calls.begin(), calls.end(), "Patch::ApplyPatchesContinuous");
			const auto frame = std::find(calls.begin(), calls.end(), "Achievements::ProcessFrame");
			// The iterators compare by position in the log. If the pause had not been logged, it
			// would be the end iterator and the second comparison would fail.
			EXPECT_TRUE(patches < pause && pause < frame) << Joined(calls);
			const std::vector<std::string_view> ee = EENeighbourCalls.Names();
			EXPECT_EQ(std::count(ee.begin(), ee.end(), "VMManager::PollInputCpuSide"), 1);
			// Paused after the vblank: the early throttle was skipped, the late one ran.
			const auto throttles = std::count(ee.begin(), ee.end(), "VMManager::ThrottleFrame");
			EXPECT_EQ(throttles, 1);
		}

		TEST_F(VMLife, PollingFeedsTheRecordingOnlyWithTheRecordingTools)
		{
			// The recording counts as running in both passes, which leaves EnableRecordingTools as
			// the only difference between them.
			InputRecording::SetRunningForTest(true);
			for (const bool tools : {false, true})
			{
				SCOPED_TRACE(tools);
				CurrentConfig.EnableRecordingTools = tools;
				const std::uint32_t frames = g_InputRecording.FrameCounter();
				VMManager::PollInputCpuSide();
				EXPECT_EQ(g_InputRecording.FrameCounter(), tools ? frames + 1 : frames);
			}
			// The recording is global and the fixture does not restore it, so the test clears it
			// by hand.
			InputRecording::SetRunningForTest(false);
			g_InputRecording.ResetForTest();
		}

		TEST_F(VMLife, RunningTimeRoundsHalvesAwayFromZero)
		{
			struct Case
			{
				double seconds;
				std::uint64_t rounded;
			};
			// 0.5 and 2.5 tell this rounding from rounding to even, which would give 0 and 2
			// instead of 1 and 3; 0.49 and 2.4999 show that it does not simply round up.
			for (const Case c : {Case{0.0, 0}, Case{0.49, 0}, Case{0.5, 1}, Case{2.5, 3}, Case{2.4999, 2}, Case{59.5, 60}})
			{
				SCOPED_TRACE(c.seconds);
				VMManager::RunStateForTest().running_ticks = Stopwatch::SecondsToTicks(c.seconds);
				EXPECT_EQ(VMManager::RunningTimeSeconds(), c.rounded);
			}
			// TearDown does not clear the ticks, so they are zeroed here for the tests that
			// follow.
			VMManager::RunStateForTest().running_ticks = 0;
		}

		TEST_F(VMLife, ExecutionIsInterruptedUnlessRunningWithoutARestart)
		{
			for (const auto& [state, interrupted] :
				{std::pair{VMState::Shutdown, true}, std::pair{VMState::Initializing, true}, std::pair{VMState::Running, false},
					std::pair{VMState::Paused, true}, std::pair{VMState::Resetting, true}, std::pair{VMState::Stopping, true}})
			{
				// The state is written directly and no machine is booted, so the two answers are
				// tested on the state alone.
				VMManager::RunStateForTest().state = state;
				EXPECT_EQ(VMManager::IsExecutionInterrupted(), interrupted) << static_cast<int>(state);
				EXPECT_EQ(VMManager::IsCpuExitPending(), interrupted);
			}
			// Without this TearDown would find the last state, Stopping, and try to shut down a
			// machine that was never booted.
			VMManager::RunStateForTest().state = VMState::Shutdown;
		}
	} // namespace
} // namespace kvex::test
